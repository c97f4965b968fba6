// Opening the folder of a replace, judging it, and reading the file in it.
#include "install/replace_folder.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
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

// Who besides the owner may write a folder, as the line says it.
std::string WhoElseWrites(const UntrustedFolder &untrusted)
{
    if (untrusted.groupMayWrite && untrusted.othersMayWrite)
        return "its group and others may write it";
    return untrusted.groupMayWrite ? "its group may write it" : "others may write it";
}

// A command in a line, for whoever is to paste it.  The rule, for every
// command a line prints: it acts on no path that another account than the
// one who pastes it could change, and runs no program by a path.  So it is
// printed only where the folder's name leads to it alone unless root or the
// caller changes that, and only for root or the caller to paste; anywhere
// else the line says what to do, and prints no command.
std::string Command(const UntrustedFolder &untrusted, bool forCaller, const std::string &command)
{
    if (!untrusted.nameFixed || !(forCaller || geteuid() == 0))
        return "";
    return " (" + command + " " + ShellQuote(untrusted.folder) + ")";
}

// Whoever else may change a folder on the way could swap the file or the
// folder between any two steps, so the change is made only by one who alone
// may: the folder's owner, once nobody else may write it; root becomes that
// account with --as-owner.  A sticky folder keeps its mode: others are
// meant to write there.  ownsDestsFolder: the folder's owner owns the folder
// that holds the file too; change says what --as-owner would do.
std::string UntrustedLine(const UntrustedFolder &untrusted, const std::string &given,
                          bool ownsDestsFolder, const char *change)
{
    const std::string folder = hostside::QuotedName(untrusted.folder);
    if (untrusted.holdsTheFile)
        return "the folder " + folder + " is a sticky folder that others may write, where " +
               "anyone could take the names of the files beside " + hostside::QuotedName(given) +
               "; keep the list in a folder of its own that only root or you may write";
    std::string line = "the folder " + folder + " belongs to " + AccountName(untrusted.owner);
    const bool othersWrite = untrusted.groupMayWrite || untrusted.othersMayWrite;
    if (othersWrite)
        line += " and " + WhoElseWrites(untrusted);
    line += ", so the list could be swapped during the change; ";
    // --as-owner takes an account's groups from the group file.
    Account account;
    std::string asOwner;
    if (ownsDestsFolder && FindAccount(untrusted.owner, &account))
        asOwner = std::string(geteuid() == 0 ? "" : "have root ") + change +
                  " as its owner with --as-owner, or ";
    asOwner += "give the folder to root" + Command(untrusted, false, "chown -h root");
    const std::string closeIt = "take their write permission away" +
                                Command(untrusted, untrusted.owner == geteuid(), "chmod go-w");
    if (!othersWrite || untrusted.sticky)
        return line + asOwner;
    if (RootOrCaller(untrusted.owner))
        return line + closeIt;
    return line + closeIt + ", and " + asOwner;
}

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

// Whether the folder that holds the file belongs to owner, as the walk
// that judges nothing reaches it; *probe is that walk's place.
bool FolderOf(const Target &target, const char *fileInFolder, uid_t owner, Place *probe)
{
    std::string error;
    if (!PathWalker(target.ops, nullptr, fileInFolder).Open(target.given, probe, &error))
        return false;
    struct stat info;
    const bool owns = target.ops.fstat(probe->folder, &info) == 0 && info.st_uid == owner;
    target.ops.close(probe->folder);
    return owns;
}

bool OpenFolder(Target *target, Outcome *outcome)
{
    if (target->given.empty())
        return outcome->Fail(std::string("an empty ") + target->role + " names no file", 0);
    std::string error;
    UntrustedFolder untrusted;
    const char *fileInFolder = std::strcmp(target->role, "DEST") == 0 ? kListName : nullptr;
    const std::string given = target->given;
    const bool walked =
        PathWalker(target->ops, &untrusted, fileInFolder).Open(given, &target->place, &error);
    target->given = target->place.path;
    if (!walked) {
        if (!error.empty())
            return outcome->Fail(error, 0);
        // For the line alone: whether there is a file that stays unchanged,
        // and whether --as-owner would do.
        Place probe;
        target->given = given;
        const bool owns = FolderOf(*target, fileInFolder, untrusted.owner, &probe);
        target->place.absent = probe.absent;
        target->given = probe.path.empty() ? target->place.path : probe.path;
        const char *change = fileInFolder != nullptr ? "install" : "mend it";
        return outcome->Fail(UntrustedLine(untrusted, target->given, owns, change), 0);
    }
    return target->given.back() != '/' ||
           outcome->Fail(hostside::QuotedName(target->given) +
                             " names a folder; name the list file in it",
                         0);
}

bool Movable(const Target &target, const CurrentFile &current, Outcome *outcome)
{
    const std::string shownFolder = hostside::QuotedName(target.place.shownFolder);
    if (Pinned(target.place.folder))
        return outcome->Fail(target.CannotPut() + ": its folder " + shownFolder +
                                 " is immutable or append-only (lsattr -d)",
                             0);
    if (!current.Exists())
        return true;
    struct stat folder;
    if (target.ops.fstat(target.place.folder, &folder) != 0)
        return outcome->Fail("cannot look up the folder " + shownFolder, errno);
    if (folder.st_dev != current.info.st_dev || MountedOver(current.fd.Get()))
        return outcome->Fail(target.CannotPut() + ": it is a mount point", 0);
    if (Pinned(current.fd.Get()))
        return outcome->Fail(target.CannotPut() + ": it is immutable or append-only (lsattr)", 0);
    return true;
}

bool ReadCapped(const InstallOps &ops, int fd, const std::string &shown, std::string *bytes,
                bool *whole, Outcome *outcome)
{
    bytes->clear();
    *whole = true;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ops.read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return outcome->Fail("cannot read " + hostside::QuotedName(shown), errno);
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

bool ReadCurrent(Target *target, CurrentFile *current, Outcome *outcome)
{
    if (current->Exists())
        current->fd.Close();
    current->bytes.clear();
    current->whole = true;
    const InstallOps &ops = target->ops;
    Place &place = target->place;
    struct stat info;
    if (ops.fstatat(place.folder, place.leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            return outcome->Fail("cannot look up " + hostside::QuotedName(target->Shown()), errno);
        place.absent = true;
        return true;
    }
    place.absent = false;
    std::string error;
    *current->fd.Out() =
        OpenRegular(ops, place.folder, place.leaf, target->Shown(), &current->info, &error);
    if (!current->Exists())
        return outcome->Fail(error, 0);
    if (ReadCapped(ops, current->fd.Get(), target->Shown(), &current->bytes, &current->whole,
                   outcome))
        return true;
    outcome->Within("cannot read the current list: ");
    return false;
}

} // namespace listinstall
