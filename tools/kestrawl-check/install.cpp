// The install: the new list is written whole to a temporary file beside the
// one the server reads, flushed, checked, and renamed over it.  A rename
// within a folder is atomic, so a reader opens either file whole; the old
// one stays reachable as DEST.previous through a second rename.
//
// The folder may belong to the account the server runs as, which can change
// it while root installs.  So the folder is opened once, following only the
// symbolic links nobody else could have planted, every later step is made
// relative to that descriptor with names that are never followed, and in a
// folder of another account the steps are made as that account.
#include "install.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <deque>
#include <set>
#include <vector>

#include "install_check.h"
#include "list_fix.h"

namespace listinstall
{
namespace
{

// A path as the install's lines show it, in quotes: as given, but with every
// byte that is not printable ASCII escaped, so that no name can break a line.
std::string Quote(const std::string &path)
{
    return "'" + plughost::Escaped(path) + "'";
}

std::string Reason(int error)
{
    return error != 0 ? std::string(": ") + std::strerror(error) : "";
}

int SystemOpen(const char *path, int flags, mode_t mode)
{
    return ::open(path, flags, mode);
}

int SystemOpenat(int dir, const char *name, int flags, mode_t mode)
{
    return ::openat(dir, name, flags, mode);
}

const InstallOps systemOps = {SystemOpen, SystemOpenat, ::read,       ::write,    ::fsync,
                              ::fstat,    ::fstatat,    ::readlinkat, ::fchmod,   ::fchown,
                              ::close,    ::linkat,     ::renameat2,  ::unlinkat, ::flock};

// The entries of from that to lacks, letter case ignored, in from's order.
std::vector<std::string> Missing(const std::vector<std::string> &from,
                                 const std::vector<std::string> &to)
{
    std::set<std::string> present;
    for (const std::string &entry : to)
        present.insert(listcheck::LowerCase(entry));
    std::vector<std::string> missing;
    for (const std::string &entry : from) {
        if (present.insert(listcheck::LowerCase(entry)).second)
            missing.push_back(entry);
    }
    return missing;
}

bool SameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether users other than a folder's owner may create and rename files in it.
bool OthersMayWrite(const struct stat &folder)
{
    return (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

bool RootOrCaller(uid_t uid)
{
    return uid == 0 || uid == geteuid();
}

// Keeps the signals that end a program from cutting a replace short, so that
// it always gets to remove its temporary files; they take effect once it is
// done or undone.  A reader of the output going away and a file-size limit
// become failed writes instead.  The faults a bad instruction raises
// (SIGSEGV and its kind) cannot be held, nor can SIGKILL.
class SignalHold
{
  public:
    SignalHold()
    {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
                        SIGPROF, SIGIO, SIGXCPU, SIGSTKFLT, SIGPWR})
            sigaddset(&set, sig);
        for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++)
            sigaddset(&set, sig);
        pthread_sigmask(SIG_BLOCK, &set, &savedMask_);
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, &savedPipe_);
        sigaction(SIGXFSZ, &ignore, &savedFileSize_);
    }
    ~SignalHold()
    {
        sigaction(SIGXFSZ, &savedFileSize_, nullptr);
        sigaction(SIGPIPE, &savedPipe_, nullptr);
        pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
    }
    SignalHold(const SignalHold &) = delete;
    SignalHold &operator=(const SignalHold &) = delete;

  private:
    sigset_t savedMask_;
    struct sigaction savedPipe_ = {};
    struct sigaction savedFileSize_ = {};
};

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
    bool Become(uid_t uid, gid_t gid)
    {
        int count = getgroups(0, nullptr);
        groups_.resize(count > 0 ? static_cast<size_t>(count) : 0);
        if (count < 0 || getgroups(count, groups_.data()) != count)
            return false;
        uid_ = geteuid();
        gid_ = getegid();
        acting_ = true;
        if (setgroups(1, &gid) == 0 && setegid(gid) == 0 && seteuid(uid) == 0)
            return true;
        int error = errno;
        Restore();
        errno = error;
        return false;
    }

    void Restore()
    {
        if (!acting_)
            return;
        acting_ = false;
        // The saved set-user-ID is still root's, so these cannot fail; the
        // user comes back first, since only root may set the groups.
        bool restored = seteuid(uid_) == 0 && setegid(gid_) == 0 &&
                        setgroups(groups_.size(), groups_.data()) == 0;
        static_cast<void>(restored);
    }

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

// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;

// A path's names, the empty ones and "." left out.
std::deque<std::string> Names(const std::string &path)
{
    std::deque<std::string> names;
    for (size_t at = 0; at < path.size();) {
        size_t end = path.find('/', at);
        if (end == std::string::npos)
            end = path.size();
        std::string name = path.substr(at, end - at);
        if (!name.empty() && name != ".")
            names.push_back(name);
        at = end + 1;
    }
    return names;
}

// Who, other than root and the caller, could have planted a symbolic link
// found in a folder; "" when nobody could.  This is the kernel's
// fs.protected_symlinks rule made strict: the link and its folder are root's
// or the caller's, and nobody else may write the folder.
std::string CouldHavePlanted(const struct stat &link, const struct stat &folder)
{
    if (!RootOrCaller(link.st_uid))
        return "it belongs to user " + std::to_string(link.st_uid);
    if (!RootOrCaller(folder.st_uid))
        return "its folder belongs to user " + std::to_string(folder.st_uid);
    if (OthersMayWrite(folder))
        return "users other than its folder's owner may write that folder";
    return "";
}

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

bool Walk::Open(const std::string &path, Place *place, std::string *error)
{
    std::deque<std::string> pending = Names(path);
    if (pending.empty() || pending.back() == "..") {
        *error = Quote(path) + " names a folder; name the list file in it";
        return false;
    }
    if (!Start(path[0] == '/', error))
        return false;
    for (;;) {
        const std::string name = pending.front();
        pending.pop_front();
        const bool last = pending.empty();
        struct stat info;
        if (ops_.fstatat(fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (!last || errno != ENOENT) {
                // A missing folder holds no file.
                place->missing = errno == ENOENT;
                return LookupFailed(name, errno, error);
            }
            if (place->viaLink) {
                *error = Quote(path) + " is a symbolic link that does not lead to a file";
                return false;
            }
            place->missing = true;
        } else if (S_ISLNK(info.st_mode)) {
            if (!Follow(name, info, &pending, error))
                return false;
            place->viaLink = place->viaLink || last;
            continue;
        }
        if (last) {
            place->leaf = name;
            break;
        }
        if (!S_ISDIR(info.st_mode)) {
            *error = Quote(walked_ + name) + " is not a folder";
            return false;
        }
        if (!Descend(name, error))
            return false;
    }
    place->shownFolder = Here();
    place->folder = fd_;
    fd_ = -1;
    return true;
}

bool Walk::Start(bool fromRoot, std::string *error)
{
    if (fd_ >= 0)
        ops_.close(fd_);
    walked_ = fromRoot ? "/" : "";
    fd_ = ops_.open(fromRoot ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd_ >= 0)
        return true;
    *error = "cannot open the folder " + Quote(Here()) + Reason(errno);
    return false;
}

bool Walk::Descend(const std::string &name, std::string *error)
{
    // O_NOFOLLOW: a folder swapped for a link since it was looked up is refused.
    int next = ops_.openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (next < 0)
        return LookupFailed(name, errno, error);
    ops_.close(fd_);
    fd_ = next;
    walked_ += name + "/";
    return true;
}

bool Walk::Follow(const std::string &name, const struct stat &link,
                  std::deque<std::string> *pending, std::string *error)
{
    const std::string shown = Quote(walked_ + name);
    if (++links_ > kMaxLinks) {
        *error = "cannot follow " + shown + Reason(ELOOP);
        return false;
    }
    struct stat folder;
    if (ops_.fstat(fd_, &folder) != 0) {
        *error = "cannot look up the folder " + Quote(Here()) + Reason(errno);
        return false;
    }
    const std::string planter = CouldHavePlanted(link, folder);
    if (!planter.empty()) {
        *error = "refused to follow the symbolic link " + shown +
                 ", which another user could have planted: " + planter +
                 "; name the file it leads to instead";
        return false;
    }
    char target[PATH_MAX];
    ssize_t size = ops_.readlinkat(fd_, name.c_str(), target, sizeof target);
    if (size <= 0 || static_cast<size_t>(size) >= sizeof target) {
        *error = "cannot read the symbolic link " + shown + Reason(size < 0 ? errno : ENAMETOOLONG);
        return false;
    }
    const std::string to(target, static_cast<size_t>(size));
    std::deque<std::string> names = Names(to);
    pending->insert(pending->begin(), names.begin(), names.end());
    if (pending->empty()) {
        *error = shown + " leads to a folder; name the list file in it";
        return false;
    }
    return to[0] != '/' || Start(true, error);
}

bool Walk::LookupFailed(const std::string &name, int error, std::string *message) const
{
    const std::string shown = Quote(walked_ + name);
    if (error == ENOENT)
        *message = "the folder " + shown + " does not exist";
    else if (error == ENOTDIR)
        *message = shown + " is not a folder";
    else
        *message = "cannot open the folder " + shown + Reason(error);
    return false;
}

// Opens name in folder for reading, never through a link and never waiting
// on a FIFO, and refuses what is not a regular file, so that a device cannot
// fill the server's disk; -1 with the reason in *error.
int OpenRegular(const InstallOps &ops, int folder, const std::string &name,
                const std::string &shown, struct stat *info, std::string *error)
{
    int fd = ops.openat(folder, name.c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
    if (fd < 0) {
        *error = "cannot open " + Quote(shown) + Reason(errno);
        return -1;
    }
    if (ops.fstat(fd, info) != 0)
        *error = "cannot look up " + Quote(shown) + Reason(errno);
    else if (S_ISDIR(info->st_mode))
        *error = Quote(shown) + " is a directory; name the list file in it";
    else if (!S_ISREG(info->st_mode))
        *error = Quote(shown) + " is not a regular file";
    else
        return fd;
    ops.close(fd);
    return -1;
}

// Opens the operator's file, walked as DEST is; in a folder of another
// account it is opened as that account, so that a link or a hard link planted
// there cannot make root read what that account could not.
int OpenEdited(const InstallOps &ops, const std::string &path, std::string *error)
{
    Place place;
    if (!Walk(ops).Open(path, &place, error))
        return -1;
    Descriptor folder(ops);
    *folder.Out() = place.folder;
    struct stat info;
    if (ops.fstat(place.folder, &info) != 0) {
        *error = "cannot look up the folder " + Quote(place.shownFolder) + Reason(errno);
        return -1;
    }
    ActingAs owner;
    if (!RootOrCaller(info.st_uid) && geteuid() == 0 && !owner.Become(info.st_uid, info.st_gid)) {
        *error = "cannot act as user " + std::to_string(info.st_uid) + ", who owns " +
                 Quote(place.shownFolder) + Reason(errno);
        return -1;
    }
    return OpenRegular(ops, place.folder, place.leaf, path, &info, error);
}

// Names tried for a temporary file before giving up.
constexpr int kAttempts = 100;

bool AllDigits(const std::string &text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Replacing one file in a folder others may change: the folder held by
// descriptor and locked, the work done as the account the folder asks for,
// and the new file put in place by one rename.  The install and the
// in-place mend both go through it.
class Replacement
{
  public:
    // given is the path as the operator gave it, role what the command line
    // calls it; newWhat says what the new file holds, for the lines.
    Replacement(const InstallOps &ops, std::FILE *err, const std::string &given, const char *role,
                const char *newWhat)
        : ops_(ops), err_(err), given_(given), role_(role), newWhat_(newWhat)
    {
        mask_ = umask(0);
        umask(mask_);
    }
    ~Replacement();
    Replacement(const Replacement &) = delete;
    Replacement &operator=(const Replacement &) = delete;

    // Says what failed and where the file stands, on one line; always false.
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
    std::FILE *err_;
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

Replacement::~Replacement()
{
    for (const std::string &name : ours_) {
        if (ops_.unlinkat(place_.folder, name.c_str(), 0) != 0)
            std::fprintf(err_, "kestrawl-check: cannot remove %s%s; remove it by hand\n",
                         Quote(InFolder(name)).c_str(), Reason(errno).c_str());
    }
    owner_.Restore();
    if (place_.folder >= 0)
        ops_.close(place_.folder);
}

std::string Replacement::Where() const
{
    const std::string target = Quote(given_);
    if (replaced_ && flushed_)
        return target + " holds " + newWhat_;
    if (replaced_)
        return target + " holds " + newWhat_ + ", but a crash now could still lose it";
    if (changedByOther_)
        return target + " stays as the other program left it";
    return Untouched();
}

bool Replacement::Fail(const std::string &what, int error)
{
    std::fprintf(err_, "kestrawl-check: %s%s; %s\n", what.c_str(), Reason(error).c_str(),
                 Where().c_str());
    return false;
}

bool Replacement::OpenFolder()
{
    if (given_.empty())
        return Fail(std::string("an empty ") + role_ + " names no file", 0);
    std::string error;
    if (!Walk(ops_).Open(given_, &place_, &error))
        return Fail(error, 0);
    return given_.back() != '/' ||
           Fail(Quote(given_) + " names a folder; name the list file in it", 0);
}

// In a folder only root or the caller can change, the install acts as itself.
// In a folder of another account it acts as that account, which needs root.
// A folder of root's or the caller's that others may write is refused: there
// is nobody to act as whose rights would bound what they could plant.
bool Replacement::ActAsTheFolderAsks(const struct stat &folder)
{
    const std::string shown = Quote(place_.shownFolder);
    if (RootOrCaller(folder.st_uid)) {
        return !OthersMayWrite(folder) ||
               Fail("users other than its owner may write the folder " + shown +
                        ", so they could swap its files during the change; take their write "
                        "permission away (chmod go-w)",
                    0);
    }
    const std::string user = "user " + std::to_string(folder.st_uid);
    if (geteuid() != 0)
        return Fail("the folder " + shown + " belongs to " + user + "; run as that user or as root",
                    0);
    if (!owner_.Become(folder.st_uid, folder.st_gid))
        return Fail("cannot act as " + user + ", who owns the folder " + shown, errno);
    actingFor_ = folder.st_uid;
    return true;
}

bool Replacement::Lock(int lockWaitMs)
{
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (ops_.flock(place_.folder, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK)
            return Fail("cannot lock the folder " + Quote(place_.shownFolder), errno);
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long waited =
            (now.tv_sec - start.tv_sec) * 1000L + (now.tv_nsec - start.tv_nsec) / 1000000L;
        if (waited >= lockWaitMs)
            return Fail("another install holds the list in " + Quote(place_.shownFolder) +
                            "; try again once it has ended",
                        0);
        struct timespec pause = {0, 20 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

// The names our temporary files take: ".NAME.new-PID-N" and ".NAME.old-PID-N".
bool Replacement::IsLeftover(const std::string &name) const
{
    const std::string prefix = SiblingPrefix();
    if (name.compare(0, prefix.size(), prefix) != 0)
        return false;
    const std::string kind = name.substr(prefix.size(), 4);
    if (kind != "new-" && kind != "old-")
        return false;
    const std::string numbers = name.substr(prefix.size() + 4);
    const size_t dash = numbers.find('-');
    return dash != std::string::npos && AllDigits(numbers.substr(0, dash)) &&
           AllDigits(numbers.substr(dash + 1));
}

// Under the lock no change of ours runs in the folder, so a temporary file of
// ours is one a kill or a power cut left.  One that cannot be removed now is
// tried again next time.
void Replacement::RemoveLeftovers()
{
    int fd = ::openat(place_.folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    DIR *dir = fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return;
    }
    // readdir is safe on a stream nobody else reads; readdir_r is deprecated.
    // cppcheck-suppress readdirCalled
    while (const dirent *entry = readdir(dir)) {
        if (IsLeftover(entry->d_name))
            ops_.unlinkat(place_.folder, entry->d_name, 0);
    }
    closedir(dir);
}

// Decides who acts in the folder, takes the lock, and clears what killed runs
// left, unless it is to write nothing.
bool Replacement::Settle(int lockWaitMs, bool writes)
{
    struct stat folder;
    if (ops_.fstat(place_.folder, &folder) != 0)
        return Fail("cannot look up the folder " + Quote(place_.shownFolder), errno);
    if (!ActAsTheFolderAsks(folder) || !Lock(lockWaitMs))
        return false;
    if (writes)
        RemoveLeftovers();
    return true;
}

// Opens the file to be replaced, unless there is none yet.
bool Replacement::OpenCurrent(int *fd)
{
    if (place_.missing)
        return true;
    std::string error;
    *fd = OpenRegular(ops_, place_.folder, place_.leaf, ShownTarget(), &info_, &error);
    if (*fd < 0)
        return Fail(error, 0);
    exists_ = true;
    return true;
}

// Creates a file of ours beside the target, never one that exists.  Until it
// gets the permissions it is to have, only we may read it.
bool Replacement::CreateTemp(const char *kind, std::string *name, int *fd)
{
    for (int attempt = 0; attempt < kAttempts; attempt++) {
        std::string candidate = SiblingName(kind, attempt);
        *fd = ops_.openat(place_.folder, candidate.c_str(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (*fd >= 0) {
            *name = candidate;
            Adopt(candidate);
            return true;
        }
        if (errno != EEXIST)
            return Fail("cannot create a file in " + Quote(place_.shownFolder), errno);
    }
    return Fail("cannot create a file in " + Quote(place_.shownFolder), EEXIST);
}

bool Replacement::WriteAll(int fd, const char *data, size_t size, const std::string &name)
{
    for (size_t done = 0; done < size;) {
        ssize_t put = ops_.write(fd, data + done, size - done);
        if (put < 0 && errno == EINTR)
            continue;
        // A write that puts nothing would put nothing again.
        if (put <= 0)
            return Fail("cannot write the new file " + Quote(InFolder(name)),
                        put < 0 ? errno : EIO);
        done += static_cast<size_t>(put);
    }
    return true;
}

// Copies the whole file open at from into to, in bounded pieces.
bool Replacement::Copy(int from, const std::string &fromName, int to, const std::string &toName)
{
    if (lseek(from, 0, SEEK_SET) != 0)
        return Fail("cannot read " + Quote(fromName), errno);
    char buffer[16384];
    for (;;) {
        ssize_t got = ops_.read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return Fail("cannot read " + Quote(fromName), errno);
        if (got == 0)
            return true;
        if (!WriteAll(to, buffer, static_cast<size_t>(got), toName))
            return false;
    }
}

bool Replacement::KeepOwnerAndMode(int fd, const std::string &name)
{
    if (!exists_ && ops_.fchmod(fd, 0666 & ~mask_) != 0)
        return Fail("cannot set the permissions of " + Quote(InFolder(name)), errno);
    if (!exists_)
        return true;
    struct stat info;
    if (ops_.fstat(fd, &info) != 0)
        return Fail("cannot look up " + Quote(InFolder(name)), errno);
    // A list the server cannot read is an empty list: the owner goes with the
    // permissions, or nothing is replaced.  The owner first, since giving a
    // file away clears its set-group-ID bit.
    if ((info.st_uid != info_.st_uid || info.st_gid != info_.st_gid) &&
        ops_.fchown(fd, info_.st_uid, info_.st_gid) != 0) {
        const std::string hint =
            actingFor_ != 0 ? " (in a folder of user " + std::to_string(actingFor_) +
                                  " the change is made as that user, who cannot give files away)"
                            : " (run as that user or as root)";
        return Fail(std::string("cannot give ") + newWhat_ + " the owner of " + Quote(given_) +
                        hint,
                    errno);
    }
    if (ops_.fchmod(fd, info_.st_mode & 07777) != 0)
        return Fail("cannot give " + std::string(newWhat_) + " the permissions of " + Quote(given_),
                    errno);
    return true;
}

bool Replacement::Flush(int fd, const std::string &name)
{
    return ops_.fsync(fd) == 0 || Fail("cannot flush " + Quote(InFolder(name)) + " to disk", errno);
}

bool Replacement::CloseWritten(Descriptor *fd, const std::string &name)
{
    return fd->Close() || Fail("cannot write " + Quote(InFolder(name)), errno);
}

bool Replacement::IsTheCurrentFile(const std::string &name) const
{
    struct stat info;
    return ops_.fstatat(place_.folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           SameFile(info, info_);
}

// The name still leads to the file that was read and checked.
bool Replacement::StillInPlace()
{
    if (!exists_)
        return true;
    struct stat info;
    const bool found =
        ops_.fstatat(place_.folder, place_.leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    if (!found && errno != ENOENT)
        return Fail("cannot look up " + Quote(ShownTarget()), errno);
    if (found && SameFile(info, info_))
        return true;
    changedByOther_ = true;
    return Fail(Quote(given_) + " was changed by another program during the change", 0);
}

bool Replacement::Rename(const std::string &from, const std::string &to, unsigned flags)
{
    if (ops_.renameat2(place_.folder, from.c_str(), place_.folder, to.c_str(), flags) != 0)
        return false;
    for (auto it = ours_.begin(); it != ours_.end(); ++it) {
        if (*it == from) {
            ours_.erase(it);
            break;
        }
    }
    return true;
}

// Renames temp over the file, or into the name no file had (never over a file
// made since), then makes the rename durable.
bool Replacement::PutInPlace(const std::string &temp)
{
    if (!Rename(temp, place_.leaf, exists_ ? 0 : RENAME_NOREPLACE)) {
        if (errno != EEXIST)
            return Fail("cannot put " + std::string(newWhat_) + " in place of " +
                            Quote(ShownTarget()),
                        errno);
        changedByOther_ = true;
        return Fail(Quote(given_) + " was created by another program during the change", 0);
    }
    replaced_ = true;
    // The renames are on disk only once the folder is.
    if (ops_.fsync(place_.folder) != 0)
        return Fail("cannot flush the folder " + Quote(place_.shownFolder) + " to disk", errno);
    flushed_ = true;
    return true;
}

class Installer
{
  public:
    Installer(const InstallRequest &request, const InstallOps &ops, std::FILE *out, std::FILE *err)
        : request_(request), ops_(ops), out_(out),
          place_(ops, err, request.dest, "DEST", "the new list"), file_(ops), current_(ops),
          new_(ops)
    {
    }

    int Run();

  private:
    bool OpenFile();
    bool ReadCurrent(CheckedList *current);
    bool WriteNew();
    bool CheckNew(CheckedList *next);
    bool LinkBackup(std::string *backup);
    bool CopyBackup(std::string *backup);
    bool KeepPrevious();
    bool FlushOut();
    void Report(const CheckedList &current, const CheckedList &next);
    int Verdict(const CheckedList &next);

    const InstallRequest &request_;
    const InstallOps &ops_;
    std::FILE *out_;
    // Declared first, so that the files are closed before it removes them.
    Replacement place_;
    Descriptor file_;    // the operator's edited copy
    Descriptor current_; // DEST as read and checked
    Descriptor new_;     // the new file, until it is closed
    std::string newName_;
};

bool Installer::OpenFile()
{
    std::string error;
    *file_.Out() = OpenEdited(ops_, request_.file, &error);
    return file_.Get() >= 0 || place_.Fail(error, 0);
}

bool Installer::ReadCurrent(CheckedList *current)
{
    if (!place_.Exists())
        return true;
    std::string error;
    return CheckForInstall(current_.Get(), place_.ShownTarget(), current, &error) ||
           place_.Fail("cannot read the current list: " + error, 0);
}

// Copies the edited file beside DEST, with DEST's owner and permissions,
// flushed to disk.
bool Installer::WriteNew()
{
    return place_.CreateTemp("new", &newName_, new_.Out()) &&
           place_.Copy(file_.Get(), request_.file, new_.Get(), newName_) &&
           place_.KeepOwnerAndMode(new_.Get(), newName_) && place_.Flush(new_.Get(), newName_);
}

// What is checked is the copy about to go live, so that a file changed after
// the check cannot slip through.
bool Installer::CheckNew(CheckedList *next)
{
    std::string error;
    const int fd = request_.dryRun ? file_.Get() : new_.Get();
    return CheckForInstall(fd, request_.file, next, &error) || place_.Fail(error, 0);
}

// A hard link to the checked DEST, when the folder's file system makes one;
// *backup stays empty when it does not, or when DEST's name led elsewhere by
// the time of the link.
bool Installer::LinkBackup(std::string *backup)
{
    const int folder = place_.Folder();
    for (int attempt = 0; attempt < kAttempts; attempt++) {
        const std::string candidate = place_.SiblingName("old", attempt);
        if (ops_.linkat(folder, place_.Leaf().c_str(), folder, candidate.c_str(), 0) == 0) {
            place_.Adopt(candidate);
            if (place_.IsTheCurrentFile(candidate))
                *backup = candidate;
            return true;
        }
        if (errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK || errno == ENOSYS)
            return true;
        if (errno != EEXIST)
            break;
    }
    return place_.Fail(
        "cannot keep the current list as " + Quote(place_.ShownTarget() + ".previous"), errno);
}

// The same bytes as the checked DEST, read from its descriptor, written and
// flushed.
bool Installer::CopyBackup(std::string *backup)
{
    Descriptor out(ops_);
    return place_.CreateTemp("old", backup, out.Out()) &&
           place_.Copy(current_.Get(), place_.ShownTarget(), out.Get(), *backup) &&
           place_.KeepOwnerAndMode(out.Get(), *backup) && place_.Flush(out.Get(), *backup) &&
           place_.CloseWritten(&out, *backup);
}

// DEST.previous becomes the list about to be replaced; it is only ever
// replaced whole, by a rename.
bool Installer::KeepPrevious()
{
    if (!place_.Exists())
        return place_.StillInPlace();
    const std::string previous = place_.Leaf() + ".previous";
    // A kill between the two renames leaves DEST.previous as DEST itself.
    if (place_.IsTheCurrentFile(previous))
        return place_.StillInPlace();
    std::string backup;
    if (!LinkBackup(&backup) || (backup.empty() && !CopyBackup(&backup)) || !place_.StillInPlace())
        return false;
    return place_.Rename(backup, previous, 0) ||
           place_.Fail("cannot keep the current list as " +
                           Quote(place_.ShownTarget() + ".previous"),
                       errno);
}

bool Installer::FlushOut()
{
    errno = 0;
    if (std::fflush(out_) == 0 && std::ferror(out_) == 0)
        return true;
    return place_.Fail("cannot write standard output", errno != 0 ? errno : EIO);
}

void Installer::Report(const CheckedList &current, const CheckedList &next)
{
    const std::string file = listcheck::ShownPath(request_.file);
    for (const listcheck::Finding &f : next.firstWarnings)
        std::fprintf(out_, "%s:%" PRId64 ": warning: line %" PRId64 " %s\n", file.c_str(), f.line,
                     f.line, f.message.c_str());
    if (next.warnings > next.firstWarnings.size())
        std::fprintf(out_, "%s: %s; kestrawl-check %s shows them all\n", file.c_str(),
                     listcheck::Plural(next.warnings - next.firstWarnings.size(), "more warning",
                                       "more warnings")
                         .c_str(),
                     file.c_str());

    std::vector<std::string> added = Missing(next.entries, current.entries);
    std::vector<std::string> removed = Missing(current.entries, next.entries);
    std::fprintf(out_, "%s: %zu added, %zu removed; %s", plughost::Escaped(request_.dest).c_str(),
                 added.size(), removed.size(),
                 listcheck::Plural(next.entries.size(), "entry", "entries").c_str());
    if (place_.Exists())
        std::fprintf(out_, " (was %zu)\n", current.entries.size());
    else
        std::fprintf(out_, " (a new file)\n");
    for (const std::string &entry : added)
        std::fprintf(out_, "  added %s\n", listcheck::Quoted(entry).c_str());
    for (const std::string &entry : removed)
        std::fprintf(out_, "  removed %s\n", listcheck::Quoted(entry).c_str());
}

int Installer::Verdict(const CheckedList &next)
{
    const std::string file = listcheck::ShownPath(request_.file);
    const char *dryRun = request_.dryRun ? "dry run: " : "";
    if (next.warnings != 0 && !request_.force) {
        std::fprintf(out_, "%srefused: %s has %s; %s (--force installs it anyway)\n", dryRun,
                     file.c_str(), listcheck::Plural(next.warnings, "warning", "warnings").c_str(),
                     place_.Untouched().c_str());
        return kRefused;
    }
    if (request_.dryRun)
        std::fprintf(out_, "dry run: %s would be installed as %s; nothing written\n", file.c_str(),
                     plughost::Escaped(request_.dest).c_str());
    return kInstalled;
}

int Installer::Run()
{
    if (!place_.OpenFolder() || !OpenFile() ||
        !place_.Settle(request_.lockWaitMs, !request_.dryRun))
        return kCannotInstall;
    CheckedList current;
    if (!place_.OpenCurrent(current_.Out()) || !ReadCurrent(&current))
        return kCannotInstall;
    CheckedList next;
    if ((!request_.dryRun && !WriteNew()) || !CheckNew(&next))
        return kCannotInstall;
    Report(current, next);
    const int verdict = Verdict(next);
    // The operator sees the change before it takes effect, or it does not.
    if (!FlushOut())
        return kCannotInstall;
    if (verdict != kInstalled || request_.dryRun)
        return verdict;
    if (!place_.CloseWritten(&new_, newName_) || !KeepPrevious() || !place_.PutInPlace(newName_))
        return place_.Status();
    std::fprintf(out_, "installed %s as %s", plughost::Escaped(request_.file).c_str(),
                 plughost::Escaped(request_.dest).c_str());
    if (place_.Exists())
        std::fprintf(out_, "; the old list is %s.previous",
                     plughost::Escaped(place_.ShownTarget()).c_str());
    std::fprintf(out_, "; restart the plugin to apply it\n");
    return FlushOut() ? kInstalled : kReplacedButFailed;
}

// Where the mend goes: the temporary file, each failed write told once.
class TempSink : public listcheck::ByteSink
{
  public:
    TempSink(Replacement &place, int fd, const std::string &name)
        : place_(place), fd_(fd), name_(name)
    {
    }
    bool Write(const char *data, size_t size) override
    {
        failed_ = failed_ || !place_.WriteAll(fd_, data, size, name_);
        return !failed_;
    }
    bool Failed() const { return failed_; }

  private:
    Replacement &place_;
    int fd_;
    const std::string &name_;
    bool failed_ = false;
};

// Bytes that go nowhere, for a mend that only counts.
class NullSink : public listcheck::ByteSink
{
  public:
    bool Write(const char * /*data*/, size_t /*size*/) override { return true; }
};

class InPlaceFixer
{
  public:
    InPlaceFixer(const std::string &path, const InstallOps &ops, std::FILE *err)
        : path_(path), err_(err), place_(ops, err, path, "FILE", "the mended list"), current_(ops),
          new_(ops)
    {
    }

    int Run(int lockWaitMs);

  private:
    bool Mend(listcheck::ByteSink *out, const listcheck::MendLog &log);
    bool WriteMended();

    const std::string &path_;
    std::FILE *err_;
    Replacement place_;
    Descriptor current_;
    Descriptor new_;
    std::string newName_;
    listcheck::ListSummary checked_;
};

// One pass of the mend over the file as it was opened.
bool InPlaceFixer::Mend(listcheck::ByteSink *out, const listcheck::MendLog &log)
{
    std::string error;
    std::unique_ptr<plughost::InputFile> in = ReadFromStart(current_.Get(), &error);
    if (in && listcheck::FixList(*in, checked_, out, log, &error))
        return true;
    const TempSink *sink = dynamic_cast<const TempSink *>(out);
    return (sink != nullptr && sink->Failed()) ||
           place_.Fail("cannot read " + Quote(path_) + ": " + error, 0);
}

bool InPlaceFixer::WriteMended()
{
    if (!place_.CreateTemp("new", &newName_, new_.Out()))
        return false;
    TempSink sink(place_, new_.Get(), newName_);
    const std::string shown = listcheck::ShownPath(path_);
    auto tell = [this, &shown](const listcheck::Mend &mend) { TellMend(err_, shown, mend); };
    return Mend(&sink, tell) && !sink.Failed() && place_.KeepOwnerAndMode(new_.Get(), newName_) &&
           place_.Flush(new_.Get(), newName_) && place_.CloseWritten(&new_, newName_);
}

int InPlaceFixer::Run(int lockWaitMs)
{
    if (!place_.OpenFolder() || !place_.Settle(lockWaitMs, true))
        return kCannotInstall;
    if (place_.Missing()) {
        place_.Fail("cannot open " + Quote(path_) + Reason(ENOENT), 0);
        return kCannotInstall;
    }
    std::string error;
    if (!place_.OpenCurrent(current_.Out()))
        return kCannotInstall;
    std::unique_ptr<plughost::InputFile> in = ReadFromStart(current_.Get(), &error);
    if (!in || !listcheck::CheckList(*in, path_, nullptr, &checked_, &error)) {
        place_.Fail("cannot read " + Quote(path_) + ": " + error, 0);
        return kCannotInstall;
    }
    // A file that needs no mend is not written at all.
    NullSink nowhere;
    int mends = 0;
    if (!Mend(&nowhere, [&mends](const listcheck::Mend &) { mends++; }))
        return kCannotInstall;
    if (mends == 0)
        return kInstalled;
    if (!WriteMended() || !place_.StillInPlace() || !place_.PutInPlace(newName_))
        return place_.Status();
    return kInstalled;
}

} // namespace

const char kInstallUsage[] = "usage: kestrawl-check --install DEST FILE [--force] [--dry-run]\n";

const InstallOps &SystemInstallOps()
{
    return systemOps;
}

void TellMend(std::FILE *err, const std::string &shownPath, const listcheck::Mend &mend)
{
    std::fprintf(err, "%s:%" PRId64 ": fixed: %s\n", shownPath.c_str(), mend.line,
                 mend.what.c_str());
}

int Install(const InstallRequest &request, const InstallOps &ops, std::FILE *out, std::FILE *err)
{
    SignalHold hold;
    return Installer(request, ops, out, err).Run();
}

int FixInPlace(const std::string &path, const InstallOps &ops, std::FILE *err, int lockWaitMs)
{
    SignalHold hold;
    return InPlaceFixer(path, ops, err).Run(lockWaitMs);
}

bool WantsInstall(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--install") == 0)
            return true;
        if (std::strcmp(argv[i], "--id") == 0 || std::strcmp(argv[i], "--") == 0)
            return false;
    }
    return false;
}

int InstallMain(int argc, char **argv)
{
    InstallRequest request;
    std::vector<std::string> paths;
    bool optionsEnded = false;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (optionsEnded || arg.empty() || arg[0] != '-') {
            paths.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--force") {
            request.force = true;
        } else if (arg == "--dry-run") {
            request.dryRun = true;
        } else if (arg != "--install") {
            std::fprintf(stderr, "kestrawl-check: unknown option %s with --install\n%s",
                         listcheck::Quoted(arg).c_str(), kInstallUsage);
            return kCannotInstall;
        }
    }
    if (paths.size() != 2) {
        std::fprintf(stderr, "kestrawl-check: --install needs DEST and FILE\n%s", kInstallUsage);
        return kCannotInstall;
    }
    request.dest = paths[0];
    request.file = paths[1];
    // The output goes on after the install: a reader gone is an error there too.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    const int status = Install(request, SystemInstallOps(), stdout, stderr);
    // Install flushed and checked every line; what is left is the close.
    if (std::fclose(stdout) == 0 || status != kInstalled)
        return status;
    std::fprintf(stderr, "kestrawl-check: cannot write standard output: %s\n",
                 std::strerror(errno));
    return request.dryRun ? kCannotInstall : kReplacedButFailed;
}

} // namespace listinstall
