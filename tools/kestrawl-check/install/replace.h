// Putting one file in place of another inside a folder held by descriptor:
// locked, written beside it and exchanged with it, with every signal that can
// be held held until it is done.  Prints nothing: a failure is kept as the
// one line that tells it, for the install to show.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "install/install_ops.h"
#include "install/safe_folder.h"

namespace listinstall
{

// The name the plugin reads its list from, which a folder as DEST stands for.
constexpr const char kListName[] = "guidblocklist.txt";

// Names tried for a temporary file before giving up.
constexpr int kAttempts = 100;

// Keeps every signal that can be held from cutting a replace short, so that
// it always gets to remove its temporary files; they take effect once it is
// done or undone.  A reader of the output going away and a file-size limit
// become failed writes instead.  A fault of the program itself (SIGSEGV and
// its kind, abort()) still ends it, as SIGKILL does; the next install cleans
// up after it.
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

// Replacing one file in a folder that only root or the caller can change: the
// folder held by descriptor, the file read whole into memory, the new bytes
// written beside it under a lock, put in place by one exchange, and what came
// out checked to still hold the bytes that were read.  The install and the
// in-place mend both take these steps.
class Replacement
{
  public:
    // given is the path as the operator gave it, role what the command line
    // calls it; newWhat says what the new file holds, and runAs gives the
    // command line that the owner of a folder not to be trusted could run
    // instead, for the path walked, for the lines.  A DEST that names a
    // folder stands for the list file in it.
    Replacement(const InstallOps &ops, const std::string &given, const char *role,
                const char *newWhat, std::function<std::string(const std::string &)> runAs);
    ~Replacement();
    Replacement(const Replacement &) = delete;
    Replacement &operator=(const Replacement &) = delete;

    // Keeps the first failure, with where the file stands, as one line;
    // always false.
    bool Fail(const std::string &what, int error);
    const std::string &Failure() const { return failure_; }
    // The file holds the new one, whatever failed after.
    bool Replaced() const { return replaced_; }

    bool OpenFolder();
    // Reads the file open at fd from where it stands into *bytes, at most
    // kMaxListBytes of it; *whole is false when it holds more.
    bool ReadCapped(int fd, const std::string &shown, std::string *bytes, bool *whole);
    // Opens the file to be replaced, unless there is none, and reads it.
    bool ReadCurrent();
    // Whether the file, as read, can be taken out of its place at all: not
    // in an immutable or append-only folder, nor when it is such a file or
    // a mount point.  Checked before the lock, whose file could not go.
    bool Movable();
    // Locks the file to be replaced against every other install, waiting up
    // to lockWaitMs for one that holds it.
    bool Lock(int lockWaitMs);
    // Writes bytes beside the file, with its attributes, flushed, and puts
    // them in its place; with keepPrevious the file replaced becomes
    // NAME.previous.  A dry run takes every step up to the exchange, and
    // then only checks what the exchange and the rename after it need.
    bool Put(const std::string &bytes, bool keepPrevious, bool dryRun);
    // Removes the files of ours still there; false, with the failure kept,
    // when one cannot be.
    bool RemoveOurFiles();

    bool Exists() const { return current_.Get() >= 0; }
    bool Absent() const { return place_.absent; }
    // The path as given, with the list file's name added when it named a
    // folder.
    const std::string &Path() const { return given_; }
    // The file to be replaced as it was read, whole unless it held more than
    // kMaxListBytes.
    const std::string &CurrentBytes() const { return currentBytes_; }
    bool CurrentWhole() const { return currentWhole_; }
    // The file replaced: the path as given, or where its link led.
    std::string ShownTarget() const { return place_.viaLink ? InFolder(place_.leaf) : given_; }
    // How a refusal or a dry run says where the file stands.
    std::string UnchangedState() const;

  private:
    std::string InFolder(const std::string &name) const;
    std::string SiblingName(const char *kind, int attempt) const;
    bool RefuseUntrusted(const UntrustedFolder &untrusted);
    bool OwnerKeepable();
    bool OpenLock(const std::string &name);
    bool IsLeftover(const std::string &name) const;
    void RemoveLeftovers();
    bool CreateTemp(std::string *name, int *fd);
    bool WriteAll(int fd, const char *data, size_t size, const std::string &name);
    bool Copy(int from, const std::string &fromName, int to, const std::string &toName);
    bool KeepAttributes(int fd, const std::string &name);
    bool KeepAcl(int fd, const std::string &name);
    bool Flush(int fd, const std::string &name);
    bool CloseWritten(Descriptor *fd, const std::string &name);
    bool KeepOld(std::string *kept);
    bool CopyOld(std::string *kept);
    bool IsTheCurrentFile(const std::string &name) const;
    bool IsSameFile(const std::string &name, const std::string &other) const;
    bool StillAsRead(int *error);
    bool Replace(const std::string &temp, bool keepPrevious);
    bool CouldReplace(const std::string &temp, bool keepPrevious);
    bool Swap(const std::string &temp);
    bool Rename(const std::string &from, const std::string &to, unsigned flags);
    void NoLongerOurs(const std::string &name);
    std::string FileState() const;

    const InstallOps &ops_;
    std::string given_;
    const char *role_;
    const char *newWhat_;
    const std::function<std::string(const std::string &)> runAs_;
    mode_t mask_ = 0;
    Place place_;
    Descriptor current_; // the file to be replaced, as read and checked
    struct stat info_ = {};
    std::string currentBytes_;
    bool currentWhole_ = true;
    Descriptor lock_;
    std::string lockName_;          // while the lock is held
    std::vector<std::string> ours_; // files of ours still to be renamed or removed
    std::string failure_;
    std::string oldAt_; // where the replaced file is, when not where it should be
    bool changedByOther_ = false;
    bool replaced_ = false;
    bool flushed_ = false;
};

} // namespace listinstall
