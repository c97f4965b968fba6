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
// folder held by descriptor and locked, the new file put in place by one
// exchange, and what came out checked to be the file that was read.  The
// install and the in-place mend both go through it.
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
    // The file holds the new one, whatever failed after.
    bool Replaced() const { return replaced_; }

    // Opens the folder that holds the file.
    bool OpenFolder();
    // Takes the lock, clears what killed runs left unless it is to write
    // nothing, and opens the file to be replaced, unless there is none yet.
    bool LockAndOpen(int lockWaitMs, bool writes);
    // Writes a new file beside the one to be replaced, with its owner,
    // permissions and ACL, flushed to disk: bytes, or what the file open at
    // from (fromName in the lines) holds.  The new file stays open, at
    // NewFile(), until it is put in place.
    bool WriteNew(const std::string &bytes);
    bool CopyNew(int from, const std::string &fromName);
    int NewFile() const { return new_.Get(); }
    // Whether a new file could be made and given the attributes.
    bool TryAttributes();
    // Whether the file open at fd holds the very bytes of the current one.
    bool SameBytes(int fd, const std::string &name, bool *same);
    // Puts the new file in place of the file; with keepPrevious the file it
    // replaces becomes NAME.previous.
    bool PutInPlace(bool keepPrevious);
    // Removes the files of ours still there, and gives the failure line:
    // the one that stopped the replace and any file it could not remove.
    const std::string &Finish();

    // Whether there is a file to replace: once opened and locked, it is open
    // at Current().
    bool Exists() const { return current_.Get() >= 0; }
    int Current() const { return current_.Get(); }
    // The path as given, with the list file's name added when it named a
    // folder.
    const std::string &Path() const { return given_; }
    // The file replaced: the path, or where its link led.
    std::string ShownTarget() const { return place_.viaLink ? InFolder(place_.leaf) : given_; }
    // How a refusal or a dry run says where the file stands.
    std::string UnchangedState() const;

  private:
    bool OpenCurrent();
    bool CreateTemp(std::string *name, int *fd);
    bool WriteAll(int fd, const char *data, size_t size, const std::string &name);
    bool Copy(int from, const std::string &fromName, int to, const std::string &toName);
    bool KeepAttributes(int fd, const std::string &name);
    bool Flush(int fd, const std::string &name);
    bool CloseWritten(Descriptor *fd, const std::string &name);
    bool Replace(const std::string &temp, bool keepPrevious);
    bool RemoveOurFiles();
    std::string InFolder(const std::string &name) const;
    std::string SiblingName(const char *kind, int attempt) const;
    bool RefuseUntrusted(const UntrustedFolder &untrusted);
    bool Lock(int lockWaitMs);
    bool IsLeftover(const std::string &name) const;
    void RemoveLeftovers();
    bool KeepAcl(int fd, const std::string &name);
    bool KeepOld(std::string *kept);
    bool CopyOld(std::string *kept);
    bool IsTheCurrentFile(const std::string &name) const;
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
    Descriptor new_;     // the new file, until it is closed
    std::string newName_;
    struct stat info_ = {};
    std::vector<std::string> ours_; // files of ours still to be renamed or removed
    std::string failure_;
    std::string oldAt_; // where the replaced file is, when not where it should be
    bool changedByOther_ = false;
    bool replaced_ = false;
    bool flushed_ = false;
};

} // namespace listinstall
