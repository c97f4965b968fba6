// A folder held by descriptor: reached from a path name by name, following
// only the symbolic links nobody else could have planted, and worked in as its
// owner when that is another account; with the way the lines name a path.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <deque>
#include <string>
#include <vector>

#include "install.h"

namespace listinstall
{

// A path as the install's lines show it, in quotes: as given, but with every
// byte that is not printable ASCII escaped, so that no name can break a line.
std::string Quote(const std::string &path);

std::string Reason(int error);

bool SameFile(const struct stat &a, const struct stat &b);

// Whether users other than a folder's owner may create and rename files in it.
bool OthersMayWrite(const struct stat &folder);

bool RootOrCaller(uid_t uid);

// Acting as another account, so that in that account's folder the install can
// do only what the account could do itself.
class ActingAs
{
  public:
    ActingAs() = default;
    ~ActingAs() { Restore(); }
    ActingAs(const ActingAs &) = delete;
    ActingAs &operator=(const ActingAs &) = delete;

    // Becomes uid, with gid its only group; false with errno.
    bool Become(uid_t uid, gid_t gid);
    void Restore();

  private:
    bool acting_ = false;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    std::vector<gid_t> groups_;
};

// A descriptor, closed through the ops when it goes.
class Descriptor
{
  public:
    explicit Descriptor(const InstallOps &ops) : ops_(ops) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ops_.close(fd_);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    int Get() const { return fd_; }
    int *Out() { return &fd_; }
    int Release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // False with errno when the close reports a lost write.
    bool Close() { return ops_.close(Release()) == 0; }

  private:
    const InstallOps &ops_;
    int fd_ = -1;
};

// A folder held open, and the name of a file in it.
struct Place {
    int folder = -1;
    std::string shownFolder; // as the lines name it
    std::string leaf;
    bool viaLink = false; // the last name was reached through a symbolic link
    bool missing = false; // no file has the name yet
};

// Walks a path name by name from "/" or ".", by descriptor, so that what is
// checked is what is used.
class Walk
{
  public:
    explicit Walk(const InstallOps &ops) : ops_(ops) {}
    ~Walk()
    {
        if (fd_ >= 0)
            ops_.close(fd_);
    }
    Walk(const Walk &) = delete;
    Walk &operator=(const Walk &) = delete;

    // Opens the folder that holds path's last name.  Each symbolic link on the
    // way, and the last name when it is one, is followed only where
    // CouldHavePlanted() finds nobody.  On failure says why in *error.
    bool Open(const std::string &path, Place *place, std::string *error);

  private:
    bool Start(bool fromRoot, std::string *error);
    bool Descend(const std::string &name, std::string *error);
    bool Follow(const std::string &name, const struct stat &link, std::deque<std::string> *pending,
                std::string *error);
    bool LookupFailed(const std::string &name, int error, std::string *message) const;
    std::string Here() const
    {
        if (walked_.empty())
            return ".";
        return walked_.size() == 1 ? walked_ : walked_.substr(0, walked_.size() - 1);
    }

    const InstallOps &ops_;
    int fd_ = -1;
    std::string walked_; // the path of fd_ as walked, ending in "/" unless empty
    int links_ = 0;
};

// Opens name in folder for reading, never through a link and never waiting
// on a FIFO, and refuses what is not a regular file, so that a device cannot
// fill the server's disk; -1 with the reason in *error.
int OpenRegular(const InstallOps &ops, int folder, const std::string &name,
                const std::string &shown, struct stat *info, std::string *error);

} // namespace listinstall
