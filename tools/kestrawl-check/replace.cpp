// The replace step the install and the in-place mend share.
#include "replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <time.h>

#include <cerrno>

#include "account_name.h"

namespace listinstall
{
namespace
{

bool AllDigits(const std::string &text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

} // namespace

SignalHold::SignalHold()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
                    SIGIO, SIGXCPU, SIGSTKFLT, SIGPWR})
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

SignalHold::~SignalHold()
{
    sigaction(SIGXFSZ, &savedFileSize_, nullptr);
    sigaction(SIGPIPE, &savedPipe_, nullptr);
    pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
}

Replacement::~Replacement()
{
    for (const std::string &name : ours_) {
        if (ops_.unlinkat(place_.folder, name.c_str(), 0) != 0)
            *error_ += (error_->empty() ? "" : "; ") + ("cannot remove " + Quote(InFolder(name))) +
                       Reason(errno) + "; remove it by hand";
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
    if (error_->empty())
        *error_ = what + Reason(error) + "; " + Where();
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
    const std::string user = AccountName(folder.st_uid);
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
            actingFor_ != 0 ? " (in a folder of " + AccountName(actingFor_) +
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

} // namespace listinstall
