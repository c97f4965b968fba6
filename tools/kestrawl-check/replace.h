// Putting one file in place of another inside a folder held by descriptor:
// locked, written beside it and renamed over it, with the signals that end a
// program held until it is done.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "install.h"
#include "safe_folder.h"

namespace listinstall
{

// Names tried for a temporary file before giving up.
constexpr int kAttempts = 100;

// Keeps the signals that end a program from cutting a replace short, so that
// it always gets to remove its temporary files; they take effect once it is
// done or undone.  A reader of the output going away and a file-size limit
// become failed writes instead.  The faults a bad instruction raises
// (SIGSEGV and its kind) cannot be held, nor can SIGKILL.
class SignalHold
{
  public:
    SignalHold();
    ~SignalHold();
    SignalHold(const SignalHold &) = delete;
    SignalHold &operator=(const SignalHold &) = delete;

  private:
    sigset_t savedMask_;
    struct sigaction savedPipe_ = {};
    struct sigaction savedFileSize_ = {};
};

// Replacing one file in a folder others may change: the folder held by
// descriptor and locked, the work done as the account the folder asks for,
// and the new file put in place by one rename.  The install and the
// in-place mend both go through it.
class Replacement
{
  public:
    // given is the path as the operator gave it, role what the command line
    // calls it; newWhat says what the new file holds, for the lines.
    // The failure line goes to *error.
    Replacement(const InstallOps &ops, std::string *error, const std::string &given,
                const char *role, const char *newWhat)
        : ops_(ops), error_(error), given_(given), role_(role), newWhat_(newWhat)
    {
        mask_ = umask(0);
        umask(mask_);
    }
    ~Replacement();
    Replacement(const Replacement &) = delete;
    Replacement &operator=(const Replacement &) = delete;

    // Says what failed and where the file stands, on one line; always false.
    // The first failure is the one told.
    bool Fail(const std::string &what, int error);
    int Status() const { return replaced_ ? kReplacedButFailed : kCannotInstall; }

    bool OpenFolder();
    bool Settle(int lockWaitMs, bool writes);
    bool OpenCurrent(int *fd);
    bool CreateTemp(const char *kind, std::string *name, int *fd);
    // Takes a file made without CreateTemp as one to remove unless renamed.
    void Adopt(const std::string &name) { ours_.push_back(name); }
    bool WriteAll(int fd, const char *data, size_t size, const std::string &name);
    bool Copy(int from, const std::string &fromName, int to, const std::string &toName);
    bool KeepOwnerAndMode(int fd, const std::string &name);
    bool Flush(int fd, const std::string &name);
    bool CloseWritten(Descriptor *fd, const std::string &name);
    bool IsTheCurrentFile(const std::string &name) const;
    bool StillInPlace();
    bool Rename(const std::string &from, const std::string &to, unsigned flags);
    bool PutInPlace(const std::string &temp);

    bool Exists() const { return exists_; }
    bool Missing() const { return place_.missing; }
    int Folder() const { return place_.folder; }
    const std::string &Leaf() const { return place_.leaf; }
    // The file replaced: the path as given, or where its link led.
    std::string ShownTarget() const { return place_.viaLink ? InFolder(place_.leaf) : given_; }
    std::string InFolder(const std::string &name) const
    {
        if (place_.shownFolder == ".")
            return name;
        return place_.shownFolder + (place_.shownFolder == "/" ? "" : "/") + name;
    }
    std::string SiblingName(const char *kind, int attempt) const
    {
        return SiblingPrefix() + kind + "-" + std::to_string(getpid()) + "-" +
               std::to_string(attempt);
    }
    // How a refusal or a dry run says where the file stands.  Only DEST may
    // be new.
    std::string Untouched() const
    {
        const bool created = place_.missing && std::strcmp(role_, "DEST") == 0;
        return Quote(given_) + (created ? " was not created" : " is unchanged");
    }

  private:
    std::string SiblingPrefix() const { return "." + place_.leaf + "."; }
    bool ActAsTheFolderAsks(const struct stat &folder);
    bool Lock(int lockWaitMs);
    bool IsLeftover(const std::string &name) const;
    void RemoveLeftovers();
    std::string Where() const;

    const InstallOps &ops_;
    std::string *error_;
    const std::string given_;
    const char *role_;
    const char *newWhat_;
    mode_t mask_ = 0;
    Place place_;
    ActingAs owner_;
    uid_t actingFor_ = 0; // the folder's owner, once acted as
    bool exists_ = false;
    struct stat info_ = {};
    std::vector<std::string> ours_; // files of ours still to be renamed or removed
    bool changedByOther_ = false;
    bool replaced_ = false;
    bool flushed_ = false;
};

} // namespace listinstall
