// Becoming the owner of DEST's folder, with no way back.
#include "install/as_owner.h"

#include <grp.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <vector>

#include "install/safe_folder.h"
#include "text_escape.h"

namespace listinstall
{
namespace
{

// Whether the process holds any capability still, in any of its sets.
bool AnyCapability()
{
    // Version 3 splits each capability set into 32-bit halves, so data has two elements and both
    // must be zero. Pid 0 means the calling thread.
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    // A failed query counts as holding a capability, so NoWayBack fails rather than assumes.
    if (syscall(SYS_capget, &header, data) != 0)
        return true;
    return std::any_of(std::begin(data), std::end(data), [](const __user_cap_data_struct &part) {
        return part.effective != 0 || part.permitted != 0 || part.inheritable != 0;
    });
}

// The process's other groups are the account's, and no more.
bool OnlyItsGroups(const Account &account)
{
    // One slot more than expected lets a surplus group show. With two groups listed there are
    // three slots: three held give a count of 3, not 2, and four held make getgroups fail. It also
    // avoids a size of 0, for which getgroups only counts.
    std::vector<gid_t> groups(account.groups.size() + 1);
    const int count = getgroups(static_cast<int>(groups.size()), groups.data());
    if (count < 0 || static_cast<size_t>(count) != account.groups.size())
        return false;
    groups.resize(static_cast<size_t>(count));
    // The kernel need not return the groups in the order of the file. The counts are equal by now,
    // which this form of is_permutation relies on.
    return std::is_permutation(groups.begin(), groups.end(), account.groups.begin());
}

// Every user and group ID the process has is the account's, and neither
// root's user nor its group can be taken back.
bool NoWayBack(const Account &account)
{
    uid_t ruid = 0;
    uid_t euid = 0;
    uid_t suid = 0;
    gid_t rgid = 0;
    gid_t egid = 0;
    gid_t sgid = 0;
    if (getresuid(&ruid, &euid, &suid) != 0 || getresgid(&rgid, &egid, &sgid) != 0)
        return false;
    const bool users = ruid == account.uid && euid == account.uid && suid == account.uid;
    const bool groups = rgid == account.gid && egid == account.gid && sgid == account.gid;
    // These are real attempts to regain root, so they come after the IDs are read: one that worked
    // would change them.
    const bool rootUser = setuid(0) == 0 || seteuid(0) == 0;
    // An account whose own group is 0 may rightly set it, so the attempt would prove nothing.
    const bool rootGroup = account.gid != 0 && (setgid(0) == 0 || setegid(0) == 0);
    return users && groups && OnlyItsGroups(account) && !rootUser && !rootGroup && !AnyCapability();
}

} // namespace

bool FolderOwner(const InstallOps &ops, const std::string &path, const char *fileInFolder,
                 uid_t *owner, std::string *error)
{
    Place place;
    if (!PathWalker(ops, nullptr, fileInFolder).Open(path, &place, error))
        return false;
    Descriptor folder(ops, place.folder);
    struct stat info;
    // Asks the descriptor the walk opened, not the path again, so the owner is that of the folder
    // reached.
    if (ops.fstat(folder.Get(), &info) != 0) {
        *error =
            "cannot look up the folder " + hostside::QuotedName(place.shownFolder) + Reason(errno);
        return false;
    }
    *owner = info.st_uid;
    return true;
}

bool BecomeAccount(const Account &account, std::string *error)
{
    const std::string who = AccountName(account.uid);
    // The user goes last, because setgroups and setgid need the privilege that setuid gives up. A
    // failure midway leaves the earlier steps in force.
    if (setgroups(account.groups.size(), account.groups.data()) != 0 || setgid(account.gid) != 0 ||
        setuid(account.uid) != 0) {
        *error = "cannot become " + who + Reason(errno);
        return false;
    }
    if (NoWayBack(account))
        return true;
    *error = "became " + who + ", but a way back to root is left; nothing was done as " + who;
    return false;
}

bool BecomeFolderOwner(const InstallOps &ops, const std::string &path, const char *fileInFolder,
                       std::string *error)
{
    uid_t owner = 0;
    if (!FolderOwner(ops, path, fileInFolder, &owner, error))
        return false;
    // Comes before the root check, so a caller who owns the folder needs no root.
    if (RootOrCaller(owner))
        return true;
    const std::string who = AccountName(owner);
    if (geteuid() != 0) {
        *error = "--as-owner is for root: the folder of " + hostside::QuotedName(path) +
                 " belongs to " + who + ", and only root can become another account";
        return false;
    }
    Account account;
    if (!FindAccount(owner, &account)) {
        *error = "the folder of " + hostside::QuotedName(path) + " belongs to " + who +
                 ", which has no line in /etc/passwd, so --as-owner cannot tell its groups";
        return false;
    }
    return BecomeAccount(account, error);
}

} // namespace listinstall
