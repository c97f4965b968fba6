// The owner, mode and ACL a replacing file takes from the one it replaces.
#include "install/keep_attributes.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "install/account_name.h"
#include "text_escape.h"

namespace listinstall
{
namespace
{

const char kAclName[] = "system.posix_acl_access";

} // namespace

Attributes::Attributes(const Target &target, const CurrentFile &current, Outcome *outcome)
    : target_(target), current_(current), outcome_(outcome)
{
    mask_ = umask(0);
    umask(mask_);
}

// A list of another account's in the caller's folder (as a copy made as root
// leaves it) cannot be replaced with its owner kept.  No command is printed
// for root to mend it: a chown of a name in the caller's folder would act on
// whatever the caller put there by then.  --as-owner makes the new list the
// caller's, as root asked.
bool Attributes::OwnerKeepable() const
{
    if (!current_.Exists() || geteuid() == 0 || current_.info.st_uid == geteuid() ||
        target_.asOwner)
        return true;
    return outcome_->Fail(hostside::QuotedName(target_.Shown()) + " belongs to " +
                              AccountName(current_.info.st_uid) + ", not to you (" +
                              AccountName(geteuid()) + "), and only root can give " +
                              target_.newWhat + " that owner; have root install it with " +
                              "--as-owner, which makes " + target_.newWhat + " yours",
                          0);
}

// The owner and group the new file is to have: those of the file replaced,
// or, where root became the folder's owner and the file replaced is another
// account's, the caller's, in the old file's group where the caller is in it.
void Attributes::Owner(uid_t *uid, gid_t *gid) const
{
    const struct stat &old = current_.info;
    *uid = old.st_uid;
    *gid = old.st_gid;
    if (!target_.asOwner || old.st_uid == geteuid())
        return;
    *uid = geteuid();
    if (old.st_gid == getegid())
        return;
    std::vector<gid_t> groups(static_cast<size_t>(NGROUPS_MAX));
    const int count = getgroups(static_cast<int>(groups.size()), groups.data());
    groups.resize(count < 0 ? 0 : static_cast<size_t>(count));
    if (std::find(groups.begin(), groups.end(), old.st_gid) == groups.end())
        *gid = getegid();
}

// The owner first, since giving a file away clears its set-group-ID bit.
bool Attributes::KeepOn(int fd, const std::string &name) const
{
    const InstallOps &ops = target_.ops;
    const std::string shown = hostside::QuotedName(target_.InFolder(name));
    const std::string given = hostside::QuotedName(target_.given);
    if (!current_.Exists())
        return ops.fchmod(fd, 0666 & ~mask_) == 0 ||
               outcome_->Fail("cannot set the permissions of " + shown, errno);
    const struct stat &old = current_.info;
    struct stat info;
    if (ops.fstat(fd, &info) != 0)
        return outcome_->Fail("cannot look up " + shown, errno);
    uid_t uid = 0;
    gid_t gid = 0;
    Owner(&uid, &gid);
    if ((info.st_uid != uid || info.st_gid != gid) && ops.fchown(fd, uid, gid) != 0)
        return outcome_->Fail(std::string("cannot give ") + target_.newWhat + " the owner of " +
                                  given + " (run as that account or as root)",
                              errno);
    if (ops.fchmod(fd, old.st_mode & 07777) != 0)
        return outcome_->Fail(
            "cannot give " + std::string(target_.newWhat) + " the permissions of " + given, errno);
    return KeepAcl(fd, name);
}

// The ACL of the file replaced, or none where it had none, even when the
// folder's default ACL gave the new file one.
bool Attributes::KeepAcl(int fd, const std::string &name) const
{
    const InstallOps &ops = target_.ops;
    const std::string given = hostside::QuotedName(target_.given);
    // However large the ACL: it is asked for its size, and again should it
    // grow in between.
    std::vector<char> acl;
    ssize_t size = 0;
    do {
        size = ops.fgetxattr(current_.fd.Get(), kAclName, nullptr, 0);
        if (size < 0)
            break;
        acl.resize(static_cast<size_t>(size) + 1);
        size = ops.fgetxattr(current_.fd.Get(), kAclName, acl.data(), acl.size());
    } while (size < 0 && errno == ERANGE);
    if (size >= 0)
        return ops.fsetxattr(fd, kAclName, acl.data(), static_cast<size_t>(size), 0) == 0 ||
               outcome_->Fail(
                   "cannot give " + std::string(target_.newWhat) + " the ACL of " + given, errno);
    if (errno != ENODATA && errno != EOPNOTSUPP)
        return outcome_->Fail("cannot read the ACL of " + given, errno);
    return ops.fremovexattr(fd, kAclName) == 0 || errno == ENODATA || errno == EOPNOTSUPP ||
           outcome_->Fail("cannot remove the ACL that " +
                              hostside::QuotedName(target_.InFolder(name)) + " got from its folder",
                          errno);
}

} // namespace listinstall
