// Following a symbolic link is safe only where nobody else could have
// planted it, and replacing a file only in a folder nobody else can change;
// everything past the folder is then done by descriptor.
#include "install/safe_folder.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>

#include "install/account_name.h"
#include "text_escape.h"

namespace listinstall
{
namespace
{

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

// Whether users other than a folder's owner may create and rename files in
// it.  With an ACL, the group bits of the mode are its mask, which bounds
// every entry but the owner's: no group write bit, no entry that grants write.
bool OthersMayWrite(const struct stat &folder)
{
    return (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Who, other than root and the caller, could have planted a symbolic link
// found in a folder; "" when nobody could.  This is the kernel's
// fs.protected_symlinks rule made strict: the link and its folder are root's
// or the caller's, and nobody else may write the folder.
std::string CouldHavePlanted(const struct stat &link, const struct stat &folder)
{
    if (!RootOrCaller(link.st_uid))
        return "it belongs to " + AccountName(link.st_uid);
    if (!RootOrCaller(folder.st_uid))
        return "its folder belongs to " + AccountName(folder.st_uid);
    if (OthersMayWrite(folder))
        return "users other than its folder's owner may write that folder";
    return "";
}

} // namespace

std::string Reason(int error)
{
    return error != 0 ? std::string(": ") + std::strerror(error) : "";
}

bool SameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool RootOrCaller(uid_t uid)
{
    return uid == 0 || uid == geteuid();
}

// The names of path still to walk, in *pending; a path that names a folder
// by its form stands for the file in it, and without one names no file.
bool PathWalker::NamesFile(const std::string &path, Place *place, std::deque<std::string> *pending,
                           std::string *error) const
{
    place->path = path;
    const bool namesFolder = pending->empty() || pending->back() == ".." || path.back() == '/';
    if (fileInFolder_ != nullptr && !path.empty() && namesFolder)
        EnterFolder(place, pending);
    if (pending->empty() || pending->back() == "..") {
        *error = hostside::QuotedName(path) + " names a folder; name the list file in it";
        return false;
    }
    return true;
}

// A name that could not be looked up: only the last may be missing, as the
// file to be made, and not where a link leads.
bool PathWalker::NameAbsent(const std::string &path, const std::string &name, bool last,
                            int lookupError, Place *place, std::string *error) const
{
    if (!last || lookupError != ENOENT) {
        // A missing folder holds no file.
        place->absent = lookupError == ENOENT;
        return LookupFailed(name, lookupError, error);
    }
    if (place->viaLink) {
        *error = hostside::QuotedName(path) + " is a symbolic link that does not lead to a file";
        return false;
    }
    place->absent = true;
    return true;
}

bool PathWalker::Open(const std::string &path, Place *place, std::string *error)
{
    std::deque<std::string> pending = Names(path);
    if (!NamesFile(path, place, &pending, error) || !Start(path[0] == '/', error))
        return false;
    for (;;) {
        const std::string name = pending.front();
        pending.pop_front();
        const bool last = pending.empty();
        struct stat info;
        if (ops_.fstatat(fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (!NameAbsent(path, name, last, errno, place, error))
                return false;
        } else if (S_ISLNK(info.st_mode)) {
            if (!Follow(name, info, &pending, error))
                return false;
            place->viaLink = place->viaLink || last;
            continue;
        }
        if (last && fileInFolder_ != nullptr && !place->absent && S_ISDIR(info.st_mode))
            EnterFolder(place, &pending);
        else if (last) {
            place->leaf = name;
            break;
        }
        if (!S_ISDIR(info.st_mode)) {
            *error = hostside::QuotedName(walked_ + name) + " is not a folder";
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

// The file is then named in the folder the path led to, even when a link
// led there.
void PathWalker::EnterFolder(Place *place, std::deque<std::string> *pending) const
{
    place->path += std::string(place->path.back() == '/' ? "" : "/") + fileInFolder_;
    place->viaLink = false;
    pending->push_back(fileInFolder_);
}

bool PathWalker::Start(bool fromRoot, std::string *error)
{
    if (fd_ >= 0)
        ops_.close(fd_);
    walked_ = fromRoot ? "/" : "";
    fd_ = ops_.open(fromRoot ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd_ >= 0)
        return Trusted(error);
    *error = "cannot open the folder " + hostside::QuotedName(Here()) + Reason(errno);
    return false;
}

// The folder just opened, when folders are to be trusted: one that someone
// else could change could have its files swapped, or itself moved, between
// any two steps.
bool PathWalker::Trusted(std::string *error)
{
    if (untrusted_ == nullptr)
        return true;
    struct stat info;
    if (ops_.fstat(fd_, &info) != 0) {
        *error = "cannot look up the folder " + hostside::QuotedName(Here()) + Reason(errno);
        return false;
    }
    if (RootOrCaller(info.st_uid) && !OthersMayWrite(info))
        return true;
    *untrusted_ = UntrustedFolder{Here(), info.st_uid, OthersMayWrite(info)};
    return false;
}

bool PathWalker::Descend(const std::string &name, std::string *error)
{
    // O_NOFOLLOW: a folder swapped for a link since it was looked up is refused.
    int next = ops_.openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (next < 0)
        return LookupFailed(name, errno, error);
    ops_.close(fd_);
    fd_ = next;
    walked_ += name + "/";
    return Trusted(error);
}

bool PathWalker::Follow(const std::string &name, const struct stat &link,
                        std::deque<std::string> *pending, std::string *error)
{
    const std::string shown = hostside::QuotedName(walked_ + name);
    if (++links_ > kMaxLinks) {
        *error = "cannot follow " + shown + Reason(ELOOP);
        return false;
    }
    struct stat folder;
    if (ops_.fstat(fd_, &folder) != 0) {
        *error = "cannot look up the folder " + hostside::QuotedName(Here()) + Reason(errno);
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

bool PathWalker::LookupFailed(const std::string &name, int error, std::string *message) const
{
    const std::string shown = hostside::QuotedName(walked_ + name);
    if (error == ENOENT)
        *message = "the folder " + shown + " does not exist";
    else if (error == ENOTDIR)
        *message = shown + " is not a folder";
    else
        *message = "cannot open the folder " + shown + Reason(error);
    return false;
}

int OpenRegular(const InstallOps &ops, int folder, const std::string &name,
                const std::string &shown, struct stat *info, std::string *error)
{
    int fd = ops.openat(folder, name.c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
    // The name was looked up as no link on the way here: one now is a swap.
    if (fd < 0 && errno == ELOOP) {
        *error = hostside::QuotedName(shown) +
                 " became a symbolic link while it was opened; it was not followed";
        return -1;
    }
    if (fd < 0) {
        *error = "cannot open " + hostside::QuotedName(shown) + Reason(errno);
        return -1;
    }
    if (ops.fstat(fd, info) != 0)
        *error = "cannot look up " + hostside::QuotedName(shown) + Reason(errno);
    else if (S_ISDIR(info->st_mode))
        *error = hostside::QuotedName(shown) + " is a directory; name the list file in it";
    else if (!S_ISREG(info->st_mode))
        *error = hostside::QuotedName(shown) + " is not a regular file";
    else
        return fd;
    ops.close(fd);
    return -1;
}

} // namespace listinstall
