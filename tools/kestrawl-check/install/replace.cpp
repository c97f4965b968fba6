// The replace step the install and the in-place mend share.
#include "install/replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "install/account_name.h"
#include "list/list_rules.h"
#include "text_escape.h"

namespace listinstall
{
namespace
{

const char kAclName[] = "system.posix_acl_access";

bool AllDigits(const std::string &text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// The account's name as runuser and sudo take it; "" where it has none.
std::string PlainName(uid_t uid)
{
    const std::string account = AccountName(uid);
    const size_t number = account.find(" (uid ");
    return number != std::string::npos ? account.substr(0, number) : "";
}

bool SudoInstalled()
{
    return access("/usr/bin/sudo", X_OK) == 0 || access("/bin/sudo", X_OK) == 0;
}

// command as the account uid would run it: root through runuser, which
// every Debian has (setpriv for an account without a name), anyone else
// through sudo where it is installed, and otherwise by asking root to.
std::string AsAccount(uid_t uid, const std::string &command)
{
    const std::string name = PlainName(uid);
    if (geteuid() != 0 && SudoInstalled())
        return "sudo -u " +
               (name.empty() ? ShellQuote("#" + std::to_string(uid)) : ShellQuote(name)) + " " +
               command;
    const std::string asRoot = geteuid() == 0 ? "" : "as root, ";
    if (name.empty())
        return asRoot + "setpriv --reuid=" + std::to_string(uid) +
               " --regid=" + std::to_string(uid) + " --clear-groups -- " + command;
    return asRoot + "runuser -u " + ShellQuote(name) + " -- " + command;
}

// Who besides the owner may write a folder, as the line says it.
std::string WhoElseWrites(const UntrustedFolder &untrusted)
{
    if (untrusted.groupMayWrite && untrusted.othersMayWrite)
        return "its group and others may write it";
    return untrusted.groupMayWrite ? "its group may write it" : "others may write it";
}

// Fills buffer from fd unless the file ends first; the bytes read, or -1.
ssize_t ReadFull(const InstallOps &ops, int fd, char *buffer, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t got = ops.read(fd, buffer + done, size - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

} // namespace

SignalHold::SignalHold()
{
    sigset_t set;
    sigfillset(&set);
    // Ignored instead: one raised meanwhile would otherwise wait, and end the
    // program once let through.
    sigdelset(&set, SIGPIPE);
    sigdelset(&set, SIGXFSZ);
    pthread_sigmask(SIG_BLOCK, &set, &savedMask_);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &savedPipe_);
    sigaction(SIGXFSZ, &ignore, &savedFileSize_);
}

SignalHold::~SignalHold()
{
    sigaction(SIGXFSZ, &savedFileSize_, nullptr);
    sigaction(SIGPIPE, &savedPipe_, nullptr);
    pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
}

Replacement::Replacement(const InstallOps &ops, const std::string &given, const char *role,
                         const char *newWhat, std::function<std::string(const std::string &)> runAs)
    : ops_(ops), given_(given), role_(role), newWhat_(newWhat), runAs_(std::move(runAs)),
      current_(ops), lock_(ops)
{
    mask_ = umask(0);
    umask(mask_);
}

Replacement::~Replacement()
{
    RemoveOurFiles();
    if (Exists())
        current_.Close();
    // The name goes while the lock is still held, so that no install can
    // take a lock on a file that is no longer under the name.  Only the
    // holder removes it: one left by a kill, or by a failure before the lock
    // was held, is the next install's lock, and goes at its end.
    if (!lockName_.empty())
        ops_.unlinkat(place_.folder, lockName_.c_str(), 0);
    if (lock_.Get() >= 0)
        lock_.Close();
    if (place_.folder >= 0)
        ops_.close(place_.folder);
}

std::string Replacement::InFolder(const std::string &name) const
{
    if (place_.shownFolder == ".")
        return name;
    return place_.shownFolder + (place_.shownFolder == "/" ? "" : "/") + name;
}

std::string Replacement::SiblingName(const char *kind, int attempt) const
{
    return "." + place_.leaf + "." + kind + "-" + std::to_string(getpid()) + "-" +
           std::to_string(attempt);
}

std::string Replacement::UnchangedState() const
{
    const bool created = place_.absent && std::strcmp(role_, "DEST") == 0;
    return hostside::QuotedName(given_) + (created ? " was not created" : " is unchanged");
}

std::string Replacement::FileState() const
{
    if (!replaced_)
        return changedByOther_
                   ? hostside::QuotedName(given_) + " stays as the other program left it"
                   : UnchangedState();
    std::string where = hostside::QuotedName(given_) + " holds " + newWhat_;
    if (!flushed_)
        where += ", but a crash now could still lose it";
    if (!oldAt_.empty())
        where += "; the old list is " + hostside::QuotedName(oldAt_);
    return where;
}

bool Replacement::Fail(const std::string &what, int error)
{
    if (failure_.empty())
        failure_ = what + Reason(error) + "; " + FileState();
    return false;
}

bool Replacement::OpenFolder()
{
    if (given_.empty())
        return Fail(std::string("an empty ") + role_ + " names no file", 0);
    std::string error;
    UntrustedFolder untrusted;
    const char *fileInFolder = std::strcmp(role_, "DEST") == 0 ? kListName : nullptr;
    const std::string given = given_;
    const bool walked = PathWalker(ops_, &untrusted, fileInFolder).Open(given, &place_, &error);
    given_ = place_.path;
    if (!walked) {
        if (!error.empty())
            return Fail(error, 0);
        // For the line alone: whether there is a file that stays unchanged.
        Place probe;
        if (PathWalker(ops_, nullptr, fileInFolder).Open(given, &probe, &error))
            ops_.close(probe.folder);
        place_.absent = probe.absent;
        given_ = probe.path.empty() ? given_ : probe.path;
        return RefuseUntrusted(untrusted);
    }
    return given_.back() != '/' ||
           Fail(hostside::QuotedName(given_) + " names a folder; name the list file in it", 0);
}

// Whoever else may change a folder on the way could swap the file or the
// folder between any two steps, so the change is made only by one who alone
// may: the folder's owner, once nobody else may write it.  A sticky folder
// keeps its mode: others are meant to write there.
bool Replacement::RefuseUntrusted(const UntrustedFolder &untrusted)
{
    const std::string folder = hostside::QuotedName(untrusted.folder);
    if (untrusted.holdsTheFile)
        return Fail("the folder " + folder + " is a sticky folder that others may write, where " +
                        "anyone could take the names of the files beside " +
                        hostside::QuotedName(given_) +
                        "; keep the list in a folder of its own that only root or you may write",
                    0);
    std::string line = "the folder " + folder + " belongs to " + AccountName(untrusted.owner);
    const bool othersWrite = untrusted.groupMayWrite || untrusted.othersMayWrite;
    if (othersWrite)
        line += " and " + WhoElseWrites(untrusted);
    line += ", so the list could be swapped during the change; ";
    const std::string runAs = "run as its owner (" + AsAccount(untrusted.owner, runAs_(given_)) +
                              "), or give the folder to root (chown root " +
                              ShellQuote(untrusted.folder) + ")";
    const std::string closeIt =
        "take their write permission away (chmod go-w " + ShellQuote(untrusted.folder) + ")";
    if (!othersWrite || untrusted.sticky)
        line += runAs;
    else if (RootOrCaller(untrusted.owner))
        line += closeIt;
    else
        line += closeIt + " and " + runAs;
    return Fail(line, 0);
}

// The lock is a file of its own that only root or the caller may open:
// any account that may open the folder could hold a lock on the folder.
bool Replacement::OpenLock(const std::string &name)
{
    *lock_.Out() = ops_.openat(place_.folder, name.c_str(),
                               O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (lock_.Get() < 0)
        return Fail("cannot lock " + hostside::QuotedName(InFolder(name)), errno);
    struct stat info;
    if (ops_.fstat(lock_.Get(), &info) != 0)
        return Fail("cannot look up " + hostside::QuotedName(InFolder(name)), errno);
    if (S_ISREG(info.st_mode) && RootOrCaller(info.st_uid) && (info.st_mode & 077) == 0)
        return true;
    return Fail(hostside::QuotedName(InFolder(name)) +
                    " is no lock of this program's (it is not a file of " +
                    "root's or yours that only its owner may open); remove it",
                0);
}

bool Replacement::Lock(int lockWaitMs)
{
    const std::string name = "." + place_.leaf + ".lock";
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (lock_.Get() < 0 && !OpenLock(name))
            return false;
        if (ops_.flock(lock_.Get(), LOCK_EX | LOCK_NB) == 0) {
            // The install that held it before removed its name as it ended.
            struct stat held;
            struct stat named;
            if (ops_.fstat(lock_.Get(), &held) != 0)
                return Fail("cannot look up " + hostside::QuotedName(InFolder(name)), errno);
            const bool found =
                ops_.fstatat(place_.folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0;
            if (found && SameFile(held, named)) {
                lockName_ = name;
                return true;
            }
            if (!found && errno != ENOENT)
                return Fail("cannot look up " + hostside::QuotedName(InFolder(name)), errno);
            lock_.Close();
            continue;
        }
        if (errno != EWOULDBLOCK)
            return Fail("cannot lock " + hostside::QuotedName(InFolder(name)), errno);
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long waited =
            (now.tv_sec - start.tv_sec) * 1000L + (now.tv_nsec - start.tv_nsec) / 1000000L;
        if (waited >= lockWaitMs)
            return Fail("another install holds the list in " +
                            hostside::QuotedName(place_.shownFolder) +
                            "; try again once it has ended",
                        0);
        struct timespec pause = {0, 20 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

// The names our temporary files take: ".NAME.new-PID-N" and ".NAME.old-PID-N".
bool Replacement::IsLeftover(const std::string &name) const
{
    const std::string prefix = "." + place_.leaf + ".";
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

// Under the lock no change of ours runs in the folder, so a file of ours is
// one a kill or a power cut left.  The new ones go; an old one goes only when
// it is DEST or DEST.previous under another name, since a kill after the
// exchange, or a failed rename that a line named, leaves the only copy of the
// replaced list there, whatever links to it elsewhere.  One that cannot be
// removed now is tried again next time.
void Replacement::RemoveLeftovers()
{
    int fd = ops_.openat(place_.folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    DIR *dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        if (fd >= 0)
            ops_.close(fd);
        return;
    }
    std::vector<std::string> old;
    // readdir is safe on a stream nobody else reads; readdir_r is deprecated.
    // cppcheck-suppress readdirCalled
    while (const dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (!IsLeftover(name))
            continue;
        if (name.compare(place_.leaf.size() + 2, 4, "new-") == 0)
            ops_.unlinkat(place_.folder, name.c_str(), 0);
        else
            old.push_back(name);
    }
    closedir(dir);
    const std::string previous = place_.leaf + ".previous";
    for (const std::string &name : old) {
        if (IsSameFile(name, place_.leaf) || IsSameFile(name, previous))
            ops_.unlinkat(place_.folder, name.c_str(), 0);
    }
}

bool Replacement::ReadCapped(int fd, const std::string &shown, std::string *bytes, bool *whole)
{
    bytes->clear();
    *whole = true;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ops_.read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return Fail("cannot read " + hostside::QuotedName(shown), errno);
        if (got == 0)
            return true;
        // A file that grows as it is read is read no further than the cap.
        if (bytes->size() + static_cast<size_t>(got) > listcheck::kMaxListBytes) {
            *whole = false;
            return true;
        }
        listcheck::MakeRoom(bytes, bytes->size() + static_cast<size_t>(got));
        bytes->append(buffer, static_cast<size_t>(got));
    }
}

// Opens the file to be replaced, unless there is none, and reads it whole;
// again under the lock, when another install may have replaced it since.
bool Replacement::ReadCurrent()
{
    if (Exists())
        current_.Close();
    currentBytes_.clear();
    currentWhole_ = true;
    struct stat info;
    if (ops_.fstatat(place_.folder, place_.leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            return Fail("cannot look up " + hostside::QuotedName(ShownTarget()), errno);
        place_.absent = true;
        return true;
    }
    place_.absent = false;
    std::string error;
    *current_.Out() = OpenRegular(ops_, place_.folder, place_.leaf, ShownTarget(), &info_, &error);
    if (!Exists())
        return Fail(error, 0);
    if (ReadCapped(current_.Get(), ShownTarget(), &currentBytes_, &currentWhole_))
        return true;
    failure_ = "cannot read the current list: " + failure_;
    return false;
}

// Creates a file of ours beside the target, never one that exists.  Until it
// gets the permissions it is to have, only we may read it.
bool Replacement::CreateTemp(std::string *name, int *fd)
{
    for (int attempt = 0; attempt < kAttempts; attempt++) {
        std::string candidate = SiblingName("new", attempt);
        *fd = ops_.openat(place_.folder, candidate.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (*fd >= 0) {
            *name = candidate;
            ours_.push_back(candidate);
            return true;
        }
        if (errno != EEXIST)
            return Fail("cannot create a file in " + hostside::QuotedName(place_.shownFolder),
                        errno);
    }
    return Fail("cannot create a file in " + hostside::QuotedName(place_.shownFolder), EEXIST);
}

bool Replacement::WriteAll(int fd, const char *data, size_t size, const std::string &name)
{
    for (size_t done = 0; done < size;) {
        ssize_t put = ops_.write(fd, data + done, size - done);
        if (put < 0 && errno == EINTR)
            continue;
        // A write that puts nothing would put nothing again.
        if (put <= 0)
            return Fail("cannot write the new file " + hostside::QuotedName(InFolder(name)),
                        put < 0 ? errno : EIO);
        done += static_cast<size_t>(put);
    }
    return true;
}

// Copies the whole file open at from into to, in bounded pieces.
bool Replacement::Copy(int from, const std::string &fromName, int to, const std::string &toName)
{
    if (lseek(from, 0, SEEK_SET) != 0)
        return Fail("cannot read " + hostside::QuotedName(fromName), errno);
    char buffer[16384];
    for (;;) {
        ssize_t got = ReadFull(ops_, from, buffer, sizeof buffer);
        if (got < 0)
            return Fail("cannot read " + hostside::QuotedName(fromName), errno);
        if (got == 0)
            return true;
        if (!WriteAll(to, buffer, static_cast<size_t>(got), toName))
            return false;
    }
}

// A list the server cannot read is an empty list: the owner, the mode and
// the ACL go with the new file, or nothing is replaced.  The owner first,
// since giving a file away clears its set-group-ID bit.
bool Replacement::KeepAttributes(int fd, const std::string &name)
{
    if (!Exists() && ops_.fchmod(fd, 0666 & ~mask_) != 0)
        return Fail("cannot set the permissions of " + hostside::QuotedName(InFolder(name)), errno);
    if (!Exists())
        return true;
    struct stat info;
    if (ops_.fstat(fd, &info) != 0)
        return Fail("cannot look up " + hostside::QuotedName(InFolder(name)), errno);
    if ((info.st_uid != info_.st_uid || info.st_gid != info_.st_gid) &&
        ops_.fchown(fd, info_.st_uid, info_.st_gid) != 0)
        return Fail(std::string("cannot give ") + newWhat_ + " the owner of " +
                        hostside::QuotedName(given_) + " (run as that account or as root)",
                    errno);
    if (ops_.fchmod(fd, info_.st_mode & 07777) != 0)
        return Fail("cannot give " + std::string(newWhat_) + " the permissions of " +
                        hostside::QuotedName(given_),
                    errno);
    return KeepAcl(fd, name);
}

// The ACL of the file replaced, or none where it had none, even when the
// folder's default ACL gave the new file one.
bool Replacement::KeepAcl(int fd, const std::string &name)
{
    // However large the ACL: it is asked for its size, and again should it
    // grow in between.
    std::vector<char> acl;
    ssize_t size = 0;
    do {
        size = ops_.fgetxattr(current_.Get(), kAclName, nullptr, 0);
        if (size < 0)
            break;
        acl.resize(static_cast<size_t>(size) + 1);
        size = ops_.fgetxattr(current_.Get(), kAclName, acl.data(), acl.size());
    } while (size < 0 && errno == ERANGE);
    if (size >= 0) {
        return ops_.fsetxattr(fd, kAclName, acl.data(), static_cast<size_t>(size), 0) == 0 ||
               Fail("cannot give " + std::string(newWhat_) + " the ACL of " +
                        hostside::QuotedName(given_),
                    errno);
    }
    if (errno != ENODATA && errno != EOPNOTSUPP)
        return Fail("cannot read the ACL of " + hostside::QuotedName(given_), errno);
    return ops_.fremovexattr(fd, kAclName) == 0 || errno == ENODATA || errno == EOPNOTSUPP ||
           Fail("cannot remove the ACL that " + hostside::QuotedName(InFolder(name)) +
                    " got from its folder",
                errno);
}

bool Replacement::Flush(int fd, const std::string &name)
{
    return ops_.fsync(fd) == 0 ||
           Fail("cannot flush " + hostside::QuotedName(InFolder(name)) + " to disk", errno);
}

bool Replacement::CloseWritten(Descriptor *fd, const std::string &name)
{
    return fd->Close() || Fail("cannot write " + hostside::QuotedName(InFolder(name)), errno);
}

bool Replacement::IsTheCurrentFile(const std::string &name) const
{
    struct stat info;
    return ops_.fstatat(place_.folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           SameFile(info, info_);
}

bool Replacement::IsSameFile(const std::string &name, const std::string &other) const
{
    struct stat a;
    struct stat b;
    return ops_.fstatat(place_.folder, name.c_str(), &a, AT_SYMLINK_NOFOLLOW) == 0 &&
           ops_.fstatat(place_.folder, other.c_str(), &b, AT_SYMLINK_NOFOLLOW) == 0 &&
           SameFile(a, b);
}

// What is about to be taken out, or was just taken out, of the file's place
// still holds the bytes that were read and compared: another account that may
// write the file could have added to it in place meanwhile, which would
// otherwise leave its change in the backup alone, unmentioned.
// On a failed read, *error is its errno; 0 when the bytes differ.
bool Replacement::StillAsRead(int *error)
{
    *error = 0;
    struct stat now;
    if (ops_.fstat(current_.Get(), &now) != 0 || lseek(current_.Get(), 0, SEEK_SET) != 0) {
        *error = errno;
        return false;
    }
    if (!currentWhole_)
        return now.st_size == info_.st_size;
    std::string again;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ops_.read(current_.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            *error = errno;
            return false;
        }
        if (got == 0)
            return again == currentBytes_;
        again.append(buffer, static_cast<size_t>(got));
        if (again.size() > currentBytes_.size())
            return false;
    }
}

// A hidden name for the file about to be replaced: a hard link to it, or,
// where the file system makes none or the name led elsewhere by then, a copy
// read from the file that was checked.
bool Replacement::KeepOld(std::string *kept)
{
    for (int attempt = 0; attempt < kAttempts; attempt++) {
        const std::string candidate = SiblingName("old", attempt);
        if (ops_.linkat(place_.folder, place_.leaf.c_str(), place_.folder, candidate.c_str(), 0) ==
            0) {
            ours_.push_back(candidate);
            if (!IsTheCurrentFile(candidate))
                return CopyOld(kept);
            *kept = candidate;
            return true;
        }
        if (errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK || errno == ENOSYS)
            return CopyOld(kept);
        if (errno != EEXIST)
            break;
    }
    return Fail("cannot keep the current list as " +
                    hostside::QuotedName(ShownTarget() + ".previous"),
                errno);
}

bool Replacement::CopyOld(std::string *kept)
{
    for (int attempt = 0; attempt < kAttempts; attempt++) {
        const std::string candidate = SiblingName("old", attempt);
        Descriptor out(ops_,
                       ops_.openat(place_.folder, candidate.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (out.Get() < 0 && errno == EEXIST)
            continue;
        if (out.Get() < 0)
            break;
        ours_.push_back(candidate);
        *kept = candidate;
        const bool copied =
            currentWhole_
                ? WriteAll(out.Get(), currentBytes_.data(), currentBytes_.size(), candidate)
                : Copy(current_.Get(), ShownTarget(), out.Get(), candidate);
        return copied && KeepAttributes(out.Get(), candidate) && Flush(out.Get(), candidate) &&
               CloseWritten(&out, candidate);
    }
    return Fail("cannot keep the current list as " +
                    hostside::QuotedName(ShownTarget() + ".previous"),
                errno);
}

void Replacement::NoLongerOurs(const std::string &name)
{
    for (auto it = ours_.begin(); it != ours_.end(); ++it) {
        if (*it == name) {
            ours_.erase(it);
            return;
        }
    }
}

bool Replacement::Rename(const std::string &from, const std::string &to, unsigned flags)
{
    if (ops_.renameat2(place_.folder, from.c_str(), place_.folder, to.c_str(), flags) != 0)
        return false;
    NoLongerOurs(from);
    return true;
}

// Exchanges temp with the file, so that the name is never missing and what
// came out can be checked: when it is not the file that was read, another
// program put it there, and it gets its place back.  Where the file system
// has no exchange, the name is checked just before the rename instead.
bool Replacement::Swap(const std::string &temp)
{
    const int folder = place_.folder;
    const char *leaf = place_.leaf.c_str();
    if (ops_.renameat2(folder, temp.c_str(), folder, leaf, RENAME_EXCHANGE) == 0) {
        replaced_ = true;
        struct stat out;
        bool lookedUp = ops_.fstatat(folder, temp.c_str(), &out, AT_SYMLINK_NOFOLLOW) == 0;
        int error = lookedUp ? 0 : errno;
        if (lookedUp && SameFile(out, info_)) {
            if (StillAsRead(&error))
                return true;
            lookedUp = error == 0;
        }
        if (ops_.renameat2(folder, temp.c_str(), folder, leaf, RENAME_EXCHANGE) != 0) {
            NoLongerOurs(temp);
            return Fail(hostside::QuotedName(given_) +
                            " was changed by another program during the change, and " +
                            "what it put there is left as " + hostside::QuotedName(InFolder(temp)),
                        errno);
        }
        replaced_ = false;
        if (!lookedUp)
            return Fail("cannot look up " + hostside::QuotedName(InFolder(temp)), error);
        changedByOther_ = true;
        return Fail(
            hostside::QuotedName(given_) + " was changed by another program during the change", 0);
    }
    if (errno != EINVAL)
        return Fail("cannot put " + std::string(newWhat_) + " in place of " +
                        hostside::QuotedName(ShownTarget()),
                    errno);
    struct stat now;
    const bool found = ops_.fstatat(folder, leaf, &now, AT_SYMLINK_NOFOLLOW) == 0;
    if (!found && errno != ENOENT)
        return Fail("cannot look up " + hostside::QuotedName(ShownTarget()), errno);
    int error = 0;
    if (!found || !SameFile(now, info_) || !StillAsRead(&error)) {
        if (error != 0)
            return Fail("cannot read " + hostside::QuotedName(ShownTarget()), error);
        changedByOther_ = true;
        return Fail(
            hostside::QuotedName(given_) + " was changed by another program during the change", 0);
    }
    if (!Rename(temp, place_.leaf, 0))
        return Fail("cannot put " + std::string(newWhat_) + " in place of " +
                        hostside::QuotedName(ShownTarget()),
                    errno);
    replaced_ = true;
    return true;
}

bool Replacement::Replace(const std::string &temp, bool keepPrevious)
{
    if (!Exists()) {
        // Never over a file another program made in the meantime.
        if (!Rename(temp, place_.leaf, RENAME_NOREPLACE)) {
            if (errno != EEXIST)
                return Fail("cannot put " + std::string(newWhat_) + " in place of " +
                                hostside::QuotedName(ShownTarget()),
                            errno);
            changedByOther_ = true;
            return Fail(hostside::QuotedName(given_) +
                            " was created by another program during the change",
                        0);
        }
        replaced_ = true;
    } else {
        const std::string previous = place_.leaf + ".previous";
        // DEST.previous may already be DEST itself.
        keepPrevious = keepPrevious && !IsTheCurrentFile(previous);
        std::string kept;
        if ((keepPrevious && !KeepOld(&kept)) || !Swap(temp))
            return false;
        if (keepPrevious && !Rename(kept, previous, 0)) {
            const int error = errno;
            oldAt_ = InFolder(kept);
            NoLongerOurs(kept);
            flushed_ = ops_.fsync(place_.folder) == 0;
            return Fail("cannot keep the old list as " +
                            hostside::QuotedName(ShownTarget() + ".previous"),
                        error);
        }
    }
    // The renames are on disk only once the folder is.
    if (ops_.fsync(place_.folder) != 0)
        return Fail("cannot flush the folder " + hostside::QuotedName(place_.shownFolder) +
                        " to disk",
                    errno);
    flushed_ = true;
    return true;
}

// Only root may give a file away, so a list of another account's in the
// caller's folder (as a copy made as root leaves it) cannot be replaced
// with its owner kept.  Root would be refused in that folder, so the line
// names the chown that mends it.
bool Replacement::OwnerKeepable()
{
    if (!Exists() || geteuid() == 0 || info_.st_uid == geteuid())
        return true;
    const std::string you = PlainName(geteuid());
    return Fail(hostside::QuotedName(ShownTarget()) + " belongs to " + AccountName(info_.st_uid) +
                    ", not to you (" + AccountName(geteuid()) + "), and only root can give " +
                    newWhat_ + " that owner; give it to you (chown " +
                    (you.empty() ? std::to_string(geteuid()) : ShellQuote(you)) + " " +
                    ShellQuote(ShownTarget()) + ", as root) and run again",
                0);
}

bool Replacement::Put(const std::string &bytes, bool keepPrevious, bool dryRun)
{
    if (!OwnerKeepable())
        return false;
    RemoveLeftovers();
    std::string temp;
    Descriptor out(ops_);
    if (!CreateTemp(&temp, out.Out()) || !WriteAll(out.Get(), bytes.data(), bytes.size(), temp) ||
        !KeepAttributes(out.Get(), temp) || !Flush(out.Get(), temp) || !CloseWritten(&out, temp))
        return false;
    return dryRun ? CouldReplace(temp, keepPrevious) : Replace(temp, keepPrevious);
}

namespace
{

// Immutable or append-only: a name in such a folder, or such a file, cannot
// be renamed or removed.  A file system without these flags has neither.
bool Pinned(int fd)
{
    int flags = 0;
    return ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
           (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
}

// A file bound over a name of the same file system has the folder's device:
// only the kernel's mark of a mount's root tells it.
bool MountedOver(int fd)
{
    struct statx info = {};
    return statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &info) == 0 &&
           (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
           (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

} // namespace

bool Replacement::Movable()
{
    const std::string line = "cannot put " + std::string(newWhat_) + " in place of " +
                             hostside::QuotedName(ShownTarget());
    if (Pinned(place_.folder))
        return Fail(line + ": its folder " + hostside::QuotedName(place_.shownFolder) +
                        " is immutable or append-only (lsattr -d)",
                    0);
    if (!Exists())
        return true;
    struct stat folder;
    if (ops_.fstat(place_.folder, &folder) != 0)
        return Fail("cannot look up the folder " + hostside::QuotedName(place_.shownFolder), errno);
    if (folder.st_dev != info_.st_dev || MountedOver(current_.Get()))
        return Fail(line + ": it is a mount point", 0);
    if (Pinned(current_.Get()))
        return Fail(line + ": it is immutable or append-only (lsattr)", 0);
    return true;
}

// The steps of Replace short of the exchange, on files of ours alone: the
// old file's second name, and an exchange (or, where the file system has
// none, the rename the install then makes) of the new file with a file of
// ours in DEST's stead, which the folder must allow; and the backup's name
// free for a file.
bool Replacement::CouldReplace(const std::string &temp, bool keepPrevious)
{
    const std::string previous = place_.leaf + ".previous";
    keepPrevious = Exists() && keepPrevious && !IsTheCurrentFile(previous);
    std::string standIn;
    Descriptor standInFd(ops_);
    if (keepPrevious ? !KeepOld(&standIn) : !CreateTemp(&standIn, standInFd.Out()))
        return false;
    const std::string line = "cannot put " + std::string(newWhat_) + " in place of " +
                             hostside::QuotedName(ShownTarget());
    if (ops_.renameat2(place_.folder, temp.c_str(), place_.folder, standIn.c_str(),
                       RENAME_EXCHANGE) != 0 &&
        (errno != EINVAL || !Rename(temp, standIn, 0)))
        return Fail(line, errno);
    struct stat info;
    if (keepPrevious &&
        ops_.fstatat(place_.folder, previous.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(info.st_mode))
        return Fail("cannot keep the old list as " +
                        hostside::QuotedName(ShownTarget() + ".previous"),
                    EISDIR);
    return true;
}

bool Replacement::RemoveOurFiles()
{
    bool tidy = true;
    for (const std::string &name : ours_) {
        if (ops_.unlinkat(place_.folder, name.c_str(), 0) == 0)
            continue;
        failure_ += (failure_.empty() ? "" : "; ") +
                    ("cannot remove " + hostside::QuotedName(InFolder(name))) + Reason(errno) +
                    "; remove it by hand";
        tidy = false;
    }
    ours_.clear();
    return tidy;
}

} // namespace listinstall
