// The second name of the list about to be replaced: a link, or a copy.
#include "install/keep_old.h"

#include <unistd.h>

#include <cerrno>

#include "text_escape.h"

namespace listinstall
{
namespace
{

// Fills buffer from fd unless the file ends first; the bytes read, or -1.
ssize_t ReadFull(const InstallOps &ops, int fd, char *buffer, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t got = ops.read(fd, buffer + done, size - done);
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

bool OldList::Fail(int error)
{
    return outcome_->Fail("cannot keep the current list as " +
                              hostside::QuotedName(target_.Shown() + ".previous"),
                          error);
}

bool OldList::Keep(std::string *kept)
{
    const int folder = target_.place.folder;
    for (int attempt = 0; attempt < kAttempts; attempt++) {
        const std::string candidate = files_->Name("old", attempt);
        if (target_.ops.linkat(folder, target_.place.leaf.c_str(), folder, candidate.c_str(), 0) ==
            0) {
            files_->Add(candidate);
            if (!target_.Names(candidate, current_.info))
                return KeepCopy(kept);
            *kept = candidate;
            return true;
        }
        if (errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK || errno == ENOSYS)
            return KeepCopy(kept);
        if (errno != EEXIST)
            break;
    }
    return Fail(errno);
}

bool OldList::KeepCopy(std::string *kept)
{
    Descriptor out(target_.ops);
    if (!files_->Create("old", kept, &out))
        return Fail(errno);
    const bool copied = current_.whole ? files_->Write(out.Get(), current_.bytes.data(),
                                                       current_.bytes.size(), *kept)
                                       : CopyInto(out.Get(), *kept);
    return copied && attributes_.KeepOn(out.Get(), *kept) && files_->FlushAndClose(&out, *kept);
}

// Copies the whole file that was checked, in bounded pieces.
bool OldList::CopyInto(int to, const std::string &toName)
{
    const int from = current_.fd.Get();
    const std::string fromName = hostside::QuotedName(target_.Shown());
    if (lseek(from, 0, SEEK_SET) != 0)
        return outcome_->Fail("cannot read " + fromName, errno);
    char buffer[16384];
    for (;;) {
        const ssize_t got = ReadFull(target_.ops, from, buffer, sizeof buffer);
        if (got < 0)
            return outcome_->Fail("cannot read " + fromName, errno);
        if (got == 0)
            return true;
        if (!files_->Write(to, buffer, static_cast<size_t>(got), toName))
            return false;
    }
}

} // namespace listinstall
