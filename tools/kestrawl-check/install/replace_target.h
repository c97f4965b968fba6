// What the parts of a replace share: the file to be replaced, where it stands
// and how the lines name it; what was read of it; and how far the replace
// got, told as the one line of its first failure.
#pragma once

#include <sys/stat.h>

#include <string>

#include "install/install_ops.h"
#include "install/safe_folder.h"

namespace listinstall
{

// The name the plugin reads its list from, which a folder as DEST stands for.
constexpr const char kListName[] = "guidblocklist.txt";

// The file to be replaced, with its folder once that is held (and closed
// with it).
struct Target {
    // givenPath is the path as the operator gave it, roleName what the
    // command line calls it, newFile what the new file holds; asOwnerGiven
    // is --as-owner.
    Target(const InstallOps &fileOps, std::string givenPath, const char *roleName,
           const char *newFile, bool asOwnerGiven);
    ~Target();
    Target(const Target &) = delete;
    Target &operator=(const Target &) = delete;

    // A name in the folder, as the lines name it.
    std::string InFolder(const std::string &name) const;
    // The file replaced: the path as given, or where its link led.
    std::string Shown() const { return place.viaLink ? InFolder(place.leaf) : given; }
    // Whether name in the folder is the file described by file.
    bool Names(const std::string &name, const struct stat &file) const;
    // The first words of a line about the exchange that failed.
    std::string CannotPut() const;

    const InstallOps &ops;
    std::string given; // as given, then as walked: with the list's name added to a folder
    const char *role;
    const char *newWhat;
    // Root became the owner of the folder (--as-owner), whose new file is
    // that account's, whoever owned the one it replaces.
    const bool asOwner;
    Place place;
};

// The file to be replaced as it was opened, checked and read.
struct CurrentFile {
    explicit CurrentFile(const InstallOps &ops) : fd(ops) {}
    bool Exists() const { return fd.Get() >= 0; }

    Descriptor fd;
    struct stat info = {};
    std::string bytes;
    bool whole = true; // false when it held more than kMaxListBytes
};

// How far the replace got, and its first failure, kept as one line that ends
// by saying where the file stands.
class Outcome
{
  public:
    explicit Outcome(const Target &target) : target_(target) {}

    // Keeps the first failure, with where the file stands; always false.
    bool Fail(const std::string &what, int error);
    // Puts context before the failure just kept.
    void Within(const std::string &context) { failure_ = context + failure_; }
    // Adds to the line a file of ours that could not be removed.
    void Unremoved(const std::string &name, int error);
    const std::string &Line() const { return failure_; }
    // How a refusal or a dry run says where the file stands.
    std::string UnchangedState() const;

    bool replaced = false;       // the file holds the new one
    bool flushed = false;        // and the folder is on disk
    bool changedByOther = false; // another program changed the file meanwhile
    std::string oldAt;           // where the replaced file is, when not where it should be

  private:
    std::string FileState() const;

    const Target &target_;
    std::string failure_;
};

} // namespace listinstall
