// Putting one file in place of another inside a folder held by descriptor:
// locked, written beside it and exchanged with it, with every signal that can
// be held held until it is done.  Prints nothing: a failure is kept as the
// one line that tells it, for the install to show.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "install/install_ops.h"
#include "install/safe_folder.h"

namespace listinstall
{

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
// folder held by descriptor and locked, the new file put in place by one
// exchange, and what came out checked to be the file that was read.  The
// install and the in-place mend both go through it.
class Replacement
{
  public:
    // given is the path as the operator gave it, role what the command line
    // calls it; newWhat says what the new file holds, and runAs is the
    // command line that the owner of a folder not to be trusted could run
    // instead, for the lines.
    Replacement(const InstallOps &ops, const std::string &given, const char *role,
                const char *newWhat, const std::string &runAs);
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
    // Takes the lock, and clears what killed runs left unless it is to write
    // nothing.
    bool Settle(int lockWaitMs, bool writes);
    bool OpenCurrent();
    bool CreateTemp(std::string *name, int *fd);
    bool WriteAll(int fd, const char *data, size_t size, const std::string &name);
    bool Copy(int from, const std::string &fromName, int to, const std::string &toName);
    bool KeepAttributes(int fd, const std::string &name);
    // Whether a new file could be made and given the attributes.
    bool TryAttributes();
    bool Flush(int fd, const std::string &name);
    bool CloseWritten(Descriptor *fd, const std::string &name);
    // Whether the file open at fd holds the very bytes of the current one.
    bool SameBytes(int fd, const std::string &name, bool *same);
    // Puts temp in place of the file; with keepPrevious the file it replaces
    // becomes NAME.previous.
    bool Replace(const std::string &temp, bool keepPrevious);
    // Removes the files of ours still there; false, with the failure kept,
    // when one cannot be.
    bool Tidy();

    bool Exists() const { return current_.Get() >= 0; }
    bool Missing() const { return place_.missing; }
    int Current() const { return current_.Get(); }
    // The file replaced: the path as given, or where its link led.
    std::string ShownTarget() const { return place_.viaLink ? InFolder(place_.leaf) : given_; }
    // How a refusal or a dry run says where the file stands.
    std::string Untouched() const;

  private:
    std::string InFolder(const std::string &name) const;
    std::string SiblingName(const char *kind, int attempt) const;
    bool Distrusted(const Distrust &distrust);
    bool Lock(int lockWaitMs);
    bool IsLeftover(const std::string &name) const;
    void RemoveLeftovers();
    bool KeepAcl(int fd, const std::string &name);
    bool KeepOld(std::string *kept);
    bool CopyOld(std::string *kept);
    bool IsTheCurrentFile(const std::string &name) const;
    bool Swap(const std::string &temp);
    bool Rename(const std::string &from, const std::string &to, unsigned flags);
    void Forget(const std::string &name);
    std::string Where() const;

    const InstallOps &ops_;
    const std::string given_;
    const char *role_;
    const char *newWhat_;
    const std::string runAs_;
    mode_t mask_ = 0;
    Place place_;
    Descriptor current_; // the file to be replaced, as read and checked
    struct stat info_ = {};
    std::vector<std::string> ours_; // files of ours still to be renamed or removed
    std::string failure_;
    std::string oldAt_; // where the replaced file is, when not where it should be
    bool changedByOther_ = false;
    bool replaced_ = false;
    bool flushed_ = false;
};

} // namespace listinstall
