// Following a symbolic link is safe only where nobody else could have
// planted it, and replacing a file only in a folder nobody else can change;
// everything past the folder is then done by descriptor.
#include "install/safe_folder.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <utility>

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

// The folder that holds a folder shown as path, for the lines.
std::string ParentOf(const std::string &path)
{
    if (path == "." || path.compare(0, 2, "..") == 0)
        return path == "." ? ".." : path + "/..";
    const size_t slash = path.find_last_of('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

bool Printable(const std::string &text)
{
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return c >= 0x20 && c < 0x7F; });
}

} // namespace

// Single quotes hold every byte but the quote itself, which is closed,
// escaped and opened again.  A name with bytes that cannot stand in a line
// takes the $'...' form, whose escapes bash, zsh and ksh read back.
std::string ShellQuote(const std::string &word)
{
    static const char kHex[] = "0123456789ABCDEF";
    const bool plain = Printable(word);
    std::string quoted = plain ? "'" : "$'";
    for (unsigned char c : word) {
        if (c == '\'' && plain)
            quoted += "'\\''";
        else if ((c == '\'' || c == '\\') && !plain)
            quoted += std::string("\\") + static_cast<char>(c);
        else if (c < 0x20 || c >= 0x7F)
            quoted += std::string("\\x") + kHex[c >> 4] + kHex[c & 15];
        else
            quoted += static_cast<char>(c);
    }
    return quoted + "'";
}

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
    const bool fromRoot = !path.empty() && path[0] == '/';
    if (!NamesFile(path, place, &pending, error) || !Start(fromRoot, error) ||
        (!fromRoot && !TrustedAbove(error)))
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
    if (!HoldsTheFile(error))
        return false;
    place->shownFolder = Here();
    place->folder = fd_;
    fd_ = -1;
    return true;
}

// A sticky folder is trusted on the way only: anyone may create names in
// it, and so the names of the hidden files and of DEST.previous.
bool PathWalker::HoldsTheFile(std::string *error)
{
    if (untrusted_ == nullptr || !sticky_)
        return true;
    struct stat info;
    if (ops_.fstat(fd_, &info) != 0) {
        *error = "cannot look up the folder " + hostside::QuotedName(Here()) + Reason(errno);
        return false;
    }
    *untrusted_ = UntrustedFolder{
        Here(), info.st_uid, (info.st_mode & S_IWGRP) != 0, (info.st_mode & S_IWOTH) != 0,
        true,   true};
    return false;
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
    // "." is named by a path whose folders are judged only later.
    if (fd_ >= 0)
        return Trusted(fromRoot, error);
    *error = "cannot open the folder " + hostside::QuotedName(Here()) + Reason(errno);
    return false;
}

// The folder just opened, when folders are to be trusted: one that someone
// else could change could have its files swapped, or itself moved, between
// any two steps.
bool PathWalker::Trusted(bool nameFixed, std::string *error)
{
    if (untrusted_ == nullptr)
        return true;
    struct stat info;
    if (ops_.fstat(fd_, &info) != 0) {
        *error = "cannot look up the folder " + hostside::QuotedName(Here()) + Reason(errno);
        return false;
    }
    if (Judged(info, Here()))
        return true;
    untrusted_->nameFixed = nameFixed;
    return false;
}

// Nobody but root and the caller may rename or remove what is in a folder of
// theirs that nobody else may write; nor in a sticky one, such as the
// system's temporary folder, save the names others made there, and the next
// folder on the way is judged in its turn.
bool PathWalker::Judged(const struct stat &info, const std::string &shown)
{
    sticky_ = false;
    if (RootOrCaller(info.st_uid) && !OthersMayWrite(info))
        return true;
    if (RootOrCaller(info.st_uid) && (info.st_mode & S_ISVTX) != 0) {
        sticky_ = true;
        return true;
    }
    *untrusted_ = UntrustedFolder{shown,
                                  info.st_uid,
                                  (info.st_mode & S_IWGRP) != 0,
                                  (info.st_mode & S_IWOTH) != 0,
                                  (info.st_mode & S_ISVTX) != 0,
                                  false};
    return false;
}

// A relative path starts in the current folder, which is only as safe as
// the folders above it: whoever may rename one of them could move the
// current folder between two steps.  So each is judged, up to "/", as the
// same path given from "/" would be.
bool PathWalker::TrustedAbove(std::string *error)
{
    if (untrusted_ == nullptr)
        return true;
    char cwd[PATH_MAX];
    std::string shown = getcwd(cwd, sizeof cwd) != nullptr && cwd[0] == '/' ? cwd : ".";
    struct stat root;
    struct stat here;
    if (ops_.fstatat(AT_FDCWD, "/", &root, 0) != 0 || ops_.fstat(fd_, &here) != 0) {
        *error = "cannot look up the folder " + hostside::QuotedName(shown) + Reason(errno);
        return false;
    }
    const bool sticky = sticky_;
    Descriptor up(ops_, ops_.openat(fd_, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    while (!SameFile(here, root)) {
        shown = ParentOf(shown);
        struct stat parent;
        if (up.Get() < 0 || ops_.fstat(up.Get(), &parent) != 0) {
            *error = "cannot open the folder " + hostside::QuotedName(shown) + Reason(errno);
            return false;
        }
        if (!Judged(parent, shown))
            return false;
        if (SameFile(parent, here))
            break; // the top of a file system seen through no mount
        here = parent;
        Descriptor next(ops_, ops_.openat(up.Get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
        std::swap(*up.Out(), *next.Out());
    }
    sticky_ = sticky;
    return true;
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
    // In a sticky folder, the owner of a name may rename it.
    return Trusted(!sticky_, error);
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

long MillisecondsSince(const struct timespec &start)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) * 1000L + (now.tv_nsec - start.tv_nsec) / 1000000L;
}

// An open that must not wait, of a file under a lease (F_SETLEASE, which
// its owner may take), fails with EWOULDBLOCK and tells the holder to let
// go; the kernel takes the lease away once its lease-break time has passed,
// so the open is made again until then, and a little after.
int OpenBreakingLease(const InstallOps &ops, int folder, const std::string &name, int flags)
{
    const long most = ops.leaseBreakSeconds() * 1000L + 1000L;
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        const int fd = ops.openat(folder, name.c_str(), flags, 0);
        if (fd >= 0 || errno != EWOULDBLOCK || MillisecondsSince(start) >= most)
            return fd;
        struct timespec pause = {0, 20 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

int OpenRegular(const InstallOps &ops, int folder, const std::string &name,
                const std::string &shown, struct stat *info, std::string *error)
{
    int fd = OpenBreakingLease(ops, folder, name,
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == EWOULDBLOCK) {
        *error = "cannot open " + hostside::QuotedName(shown) +
                 ": another program holds a lease on it, and kept it past the kernel's " +
                 "lease-break time (fs.lease-break-time)";
        return -1;
    }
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
