// The hidden files of a replace, from their creation to their removal.
#include "install/our_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "text_escape.h"

namespace listinstall
{
namespace
{

bool AllDigits(const std::string &text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

} // namespace

std::string OurFiles::Name(const char *kind, int attempt) const
{
    return "." + target_.place.leaf + "." + kind + "-" + std::to_string(getpid()) + "-" +
           std::to_string(attempt);
}

bool OurFiles::Create(const char *kind, std::string *name, Descriptor *fd)
{
    for (int attempt = 0; attempt < kAttempts; attempt++) {
        const std::string candidate = Name(kind, attempt);
        *fd->Out() = target_.ops.openat(target_.place.folder, candidate.c_str(),
                                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd->Get() >= 0) {
            *name = candidate;
            names_.push_back(candidate);
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    errno = EEXIST;
    return false;
}

bool OurFiles::CreateNew(std::string *name, Descriptor *fd)
{
    return Create("new", name, fd) ||
           outcome_->Fail(
               "cannot create a file in " + hostside::QuotedName(target_.place.shownFolder), errno);
}

void OurFiles::Forget(const std::string &name)
{
    const auto it = std::find(names_.begin(), names_.end(), name);
    if (it != names_.end())
        names_.erase(it);
}

bool OurFiles::Write(int fd, const char *data, size_t size, const std::string &name)
{
    for (size_t done = 0; done < size;) {
        const ssize_t put = target_.ops.write(fd, data + done, size - done);
        if (put < 0 && errno == EINTR)
            continue;
        // A write that puts nothing would put nothing again.
        if (put <= 0)
            return outcome_->Fail("cannot write the new file " +
                                      hostside::QuotedName(target_.InFolder(name)),
                                  put < 0 ? errno : EIO);
        done += static_cast<size_t>(put);
    }
    return true;
}

bool OurFiles::FlushAndClose(Descriptor *fd, const std::string &name)
{
    const std::string shown = hostside::QuotedName(target_.InFolder(name));
    if (target_.ops.fsync(fd->Get()) != 0)
        return outcome_->Fail("cannot flush " + shown + " to disk", errno);
    return fd->Close() || outcome_->Fail("cannot write " + shown, errno);
}

bool OurFiles::Rename(const std::string &from, const std::string &to, unsigned flags)
{
    const int folder = target_.place.folder;
    if (target_.ops.renameat2(folder, from.c_str(), folder, to.c_str(), flags) != 0)
        return false;
    Forget(from);
    return true;
}

// The names our temporary files take: ".NAME.new-PID-N" and ".NAME.old-PID-N".
bool OurFiles::IsLeftover(const std::string &name) const
{
    const std::string prefix = "." + target_.place.leaf + ".";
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

bool OurFiles::IsSameFile(const std::string &name, const std::string &other) const
{
    struct stat info;
    return target_.ops.fstatat(target_.place.folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) ==
               0 &&
           target_.Names(other, info);
}

// Under the lock no change of ours runs in the folder, so a file of ours is
// one a kill or a power cut left.  The new ones go; an old one goes only when
// it is DEST or DEST.previous under another name, since a kill after the
// exchange, or a failed rename that a line named, leaves the only copy of the
// replaced list there, whatever links to it elsewhere.  One that cannot be
// removed now is tried again next time.
void OurFiles::RemoveLeftovers()
{
    const InstallOps &ops = target_.ops;
    const int folder = target_.place.folder;
    const int fd = ops.openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    DIR *dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        if (fd >= 0)
            ops.close(fd);
        return;
    }
    std::vector<std::string> old;
    // readdir is safe on a stream nobody else reads; readdir_r is deprecated.
    // cppcheck-suppress readdirCalled
    while (const dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (!IsLeftover(name))
            continue;
        if (name.compare(target_.place.leaf.size() + 2, 4, "new-") == 0)
            ops.unlinkat(folder, name.c_str(), 0);
        else
            old.push_back(name);
    }
    closedir(dir);
    const std::string previous = target_.place.leaf + ".previous";
    for (const std::string &name : old) {
        if (IsSameFile(name, target_.place.leaf) || IsSameFile(name, previous))
            ops.unlinkat(folder, name.c_str(), 0);
    }
}

bool OurFiles::RemoveAll()
{
    bool tidy = true;
    for (const std::string &name : names_) {
        if (target_.ops.unlinkat(target_.place.folder, name.c_str(), 0) == 0)
            continue;
        outcome_->Unremoved(name, errno);
        tidy = false;
    }
    names_.clear();
    return tidy;
}

} // namespace listinstall
