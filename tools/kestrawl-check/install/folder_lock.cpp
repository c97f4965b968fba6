// Taking the replace's lock, and letting it go.
#include "install/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>

#include "install/safe_folder.h"
#include "text_escape.h"

namespace listinstall
{
FolderLock::~FolderLock()
{
    if (!name_.empty())
        ops_.unlinkat(folder_, name_.c_str(), 0);
    if (fd_.Get() >= 0)
        fd_.Close();
}

// A lock that is not there yet fails as any file made in the folder would:
// the caller may not write the folder, which is what it needs to hear.
bool FolderLock::FailedOpen(const Target &target, const std::string &name, int error,
                            Outcome *outcome) const
{
    struct stat named;
    if (ops_.fstatat(target.place.folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 &&
        errno == ENOENT)
        return outcome->Fail(
            "cannot create a file in " + hostside::QuotedName(target.place.shownFolder), error);
    return outcome->Fail("cannot lock " + hostside::QuotedName(target.InFolder(name)), error);
}

// The lock is a file of its own that only root or the caller may open:
// any account that may open the folder could hold a lock on the folder.
bool FolderLock::Open(const Target &target, const std::string &name, Outcome *outcome)
{
    *fd_.Out() = ops_.openat(target.place.folder, name.c_str(),
                             O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd_.Get() < 0)
        return FailedOpen(target, name, errno, outcome);
    const std::string shown = hostside::QuotedName(target.InFolder(name));
    struct stat info;
    if (ops_.fstat(fd_.Get(), &info) != 0)
        return outcome->Fail("cannot look up " + shown, errno);
    if (S_ISREG(info.st_mode) && RootOrCaller(info.st_uid) && (info.st_mode & 077) == 0)
        return true;
    return outcome->Fail(shown + " is no lock of this program's (it is not a file of " +
                             "root's or yours that only its owner may open); remove it",
                         0);
}

// Whether the lock held is still the file under its name, in *named: the
// install that held it before removed the name as it ended.
bool FolderLock::StillNamed(const Target &target, const std::string &name, bool *named,
                            Outcome *outcome) const
{
    const std::string shown = hostside::QuotedName(target.InFolder(name));
    struct stat held;
    struct stat now;
    if (ops_.fstat(fd_.Get(), &held) != 0)
        return outcome->Fail("cannot look up " + shown, errno);
    const bool found =
        ops_.fstatat(target.place.folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
    if (!found && errno != ENOENT)
        return outcome->Fail("cannot look up " + shown, errno);
    *named = found && SameFile(held, now);
    return true;
}

bool FolderLock::Take(const Target &target, int waitMs, Outcome *outcome)
{
    const std::string name = "." + target.place.leaf + ".lock";
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (fd_.Get() < 0 && !Open(target, name, outcome))
            return false;
        if (ops_.flock(fd_.Get(), LOCK_EX | LOCK_NB) == 0) {
            bool named = false;
            if (!StillNamed(target, name, &named, outcome))
                return false;
            if (named) {
                folder_ = target.place.folder;
                name_ = name;
                return true;
            }
            fd_.Close();
            continue;
        }
        if (errno != EWOULDBLOCK)
            return outcome->Fail("cannot lock " + hostside::QuotedName(target.InFolder(name)),
                                 errno);
        if (MillisecondsSince(start) >= waitMs)
            return outcome->Fail("another install holds the list in " +
                                     hostside::QuotedName(target.place.shownFolder) +
                                     "; try again once it has ended",
                                 0);
        struct timespec pause = {0, 20 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

} // namespace listinstall
