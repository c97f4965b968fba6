// The replace step the install and the in-place mend share.
#include "install/replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "install/account_name.h"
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

// How sudo is told the account: by name, or by number where it has none.
std::string SudoName(uid_t uid)
{
    const std::string account = AccountName(uid);
    const size_t number = account.find(" (uid ");
    return number != std::string::npos ? account.substr(0, number)
                                       : "'#" + std::to_string(uid) + "'";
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
      current_(ops), new_(ops)
{
    mask_ = umask(0);
    umask(mask_);
}

Replacement::~Replacement()
{
    // The new file is closed before it is removed.
    if (new_.Get() >= 0)
        ops_.close(new_.Release());
    RemoveOurFiles();
    // The lock goes with the folder's descriptor, last.
    if (Exists())
        current_.Close();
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
    const bool dest = std::strcmp(role_, "DEST") == 0;
    const bool walked =
        PathWalker(ops_, &untrusted, dest ? kListName : nullptr).Open(given_, &place_, &error);
    given_ = place_.path;
    if (!walked)
        return error.empty() ? RefuseUntrusted(untrusted) : Fail(error, 0);
    return given_.back() != '/' ||
           Fail(hostside::QuotedName(given_) + " names a folder; name the list file in it", 0);
}

// Whoever else may change a folder on the way could swap the file or the
// folder between any two steps, so the change is made only by one who alone
// may: the folder's owner, once nobody else may write it.
bool Replacement::RefuseUntrusted(const UntrustedFolder &untrusted)
{
    const std::string folder = hostside::QuotedName(untrusted.folder);
    std::string line = "the folder " + folder + " belongs to " + AccountName(untrusted.owner);
    if (untrusted.othersMayWrite)
        line += " and others may write it";
    line += ", so the list could be swapped during the change; ";
    const std::string runAs = "run as its owner (sudo -u " + SudoName(untrusted.owner) + " " +
                              runAs_(given_) + "), or give the folder to root (chown root " +
                              folder + ")";
    if (!untrusted.othersMayWrite)
        line += runAs;
    else if (RootOrCaller(untrusted.owner))
        line += "take their write permission away (chmod go-w " + folder + ")";
    else
        line += "take their write permission away (chmod go-w " + folder + ") and " + runAs;
    return Fail(line, 0);
}

bool Replacement::Lock(int lockWaitMs)
{
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (ops_.flock(place_.folder, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK)
            return Fail("cannot lock the folder " + hostside::QuotedName(place_.shownFolder),
                        errno);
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
// one a kill or a power cut left.  The new ones go first; an old one goes
// only when another name still holds it, since a kill after the exchange
// leaves the only copy of the replaced list there.  One that cannot be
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
    for (const std::string &name : old) {
        struct stat info;
        if (ops_.fstatat(place_.folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            info.st_nlink > 1)
            ops_.unlinkat(place_.folder, name.c_str(), 0);
    }
}

bool Replacement::LockAndOpen(int lockWaitMs, bool writes)
{
    if (!Lock(lockWaitMs))
        return false;
    if (writes)
        RemoveLeftovers();
    return OpenCurrent();
}

bool Replacement::WriteNew(const std::string &bytes)
{
    return CreateTemp(&newName_, new_.Out()) &&
           WriteAll(new_.Get(), bytes.data(), bytes.size(), newName_) &&
           KeepAttributes(new_.Get(), newName_) && Flush(new_.Get(), newName_);
}

bool Replacement::CopyNew(int from, const std::string &fromName)
{
    return CreateTemp(&newName_, new_.Out()) && Copy(from, fromName, new_.Get(), newName_) &&
           KeepAttributes(new_.Get(), newName_) && Flush(new_.Get(), newName_);
}

bool Replacement::PutInPlace(bool keepPrevious)
{
    return CloseWritten(&new_, newName_) && Replace(newName_, keepPrevious);
}

const std::string &Replacement::Finish()
{
    RemoveOurFiles();
    return failure_;
}

// Opens the file to be replaced, unless there is none yet.
bool Replacement::OpenCurrent()
{
    if (place_.absent)
        return true;
    std::string error;
    *current_.Out() = OpenRegular(ops_, place_.folder, place_.leaf, ShownTarget(), &info_, &error);
    return Exists() || Fail(error, 0);
}

// Creates a file of ours beside the target, never one that exists.  Until it
// gets the permissions it is to have, only we may read it.
bool Replacement::CreateTemp(std::string *name, int *fd)
{
    for (int attempt = 0; attempt < kAttempts; attempt++) {
        std::string candidate = SiblingName("new", attempt);
        *fd = ops_.openat(place_.folder, candidate.c_str(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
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
    char acl[4096];
    const ssize_t size = ops_.fgetxattr(current_.Get(), kAclName, acl, sizeof acl);
    if (size >= 0) {
        return ops_.fsetxattr(fd, kAclName, acl, static_cast<size_t>(size), 0) == 0 ||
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

// The new file's steps short of writing, on a file with no name, which goes
// when it is closed; where the file system makes none, on a hidden one.
bool Replacement::TryAttributes()
{
    Descriptor probe(ops_, ops_.openat(place_.folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (probe.Get() >= 0)
        return KeepAttributes(probe.Get(), ".");
    if (errno != EOPNOTSUPP && errno != EISDIR)
        return Fail("cannot create a file in " + hostside::QuotedName(place_.shownFolder), errno);
    std::string name;
    return CreateTemp(&name, probe.Out()) && KeepAttributes(probe.Get(), name);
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

bool Replacement::SameBytes(int fd, const std::string &name, bool *same)
{
    *same = false;
    struct stat info;
    if (Exists() && ops_.fstat(fd, &info) != 0)
        return Fail("cannot look up " + hostside::QuotedName(name), errno);
    // A list read from a pipe cannot be read again: it is written.
    if (!Exists() || info.st_size != info_.st_size || lseek(fd, 0, SEEK_SET) != 0 ||
        lseek(current_.Get(), 0, SEEK_SET) != 0)
        return true;
    char mine[8192];
    char theirs[sizeof mine];
    for (;;) {
        const ssize_t got = ReadFull(ops_, fd, mine, sizeof mine);
        if (got < 0)
            return Fail("cannot read " + hostside::QuotedName(name), errno);
        const ssize_t had = ReadFull(ops_, current_.Get(), theirs, sizeof theirs);
        if (had < 0)
            return Fail("cannot read " + hostside::QuotedName(ShownTarget()), errno);
        if (got != had || std::memcmp(mine, theirs, static_cast<size_t>(got)) != 0)
            return true;
        if (got == 0)
            break;
    }
    *same = true;
    return true;
}

bool Replacement::IsTheCurrentFile(const std::string &name) const
{
    struct stat info;
    return ops_.fstatat(place_.folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           SameFile(info, info_);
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
        return Copy(current_.Get(), ShownTarget(), out.Get(), candidate) &&
               KeepAttributes(out.Get(), candidate) && Flush(out.Get(), candidate) &&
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
        const bool lookedUp = ops_.fstatat(folder, temp.c_str(), &out, AT_SYMLINK_NOFOLLOW) == 0;
        const int error = errno;
        if (lookedUp && SameFile(out, info_))
            return true;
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
    if (!found || !SameFile(now, info_)) {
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
