// The exchange of the new file with the one it replaces, and what a dry run
// checks of it.
#include "install/exchange.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <unistd.h>

#include <cerrno>

#include "text_escape.h"

namespace listinstall
{

std::string Exchange::CannotKeepOld() const
{
    return "cannot keep the old list as " + hostside::QuotedName(target_.Shown() + ".previous");
}

// DEST.previous may already be DEST itself.
bool Exchange::KeepsPrevious(bool keepPrevious) const
{
    return keepPrevious && current_.Exists() &&
           !target_.Names(target_.place.leaf + ".previous", current_.info);
}

bool Exchange::Replace(const std::string &temp, bool keepPrevious)
{
    if (!current_.Exists())
        return PutNew(temp) && FlushFolder();
    const bool keep = KeepsPrevious(keepPrevious);
    std::string kept;
    if ((keep && !old_->Keep(&kept)) || !Swap(temp))
        return false;
    if (keep && !files_->Rename(kept, target_.place.leaf + ".previous", 0))
        return OldListLeft(kept);
    return FlushFolder();
}

// Never over a file another program made in the meantime.
bool Exchange::PutNew(const std::string &temp)
{
    if (!files_->Rename(temp, target_.place.leaf, RENAME_NOREPLACE)) {
        if (errno != EEXIST)
            return outcome_->Fail(target_.CannotPut(), errno);
        outcome_->changedByOther = true;
        return outcome_->Fail(hostside::QuotedName(target_.given) +
                                  " was created by another program during the change",
                              0);
    }
    outcome_->replaced = true;
    return true;
}

// The file replaced stays under our hidden name, which the line gives.
bool Exchange::OldListLeft(const std::string &kept)
{
    const int error = errno;
    outcome_->oldAt = target_.InFolder(kept);
    files_->Forget(kept);
    outcome_->flushed = target_.ops.fsync(target_.place.folder) == 0;
    return outcome_->Fail(CannotKeepOld(), error);
}

// The renames are on disk only once the folder is.
bool Exchange::FlushFolder()
{
    if (target_.ops.fsync(target_.place.folder) != 0)
        return outcome_->Fail("cannot flush the folder " +
                                  hostside::QuotedName(target_.place.shownFolder) + " to disk",
                              errno);
    outcome_->flushed = true;
    return true;
}

bool Exchange::ChangedByOther()
{
    outcome_->changedByOther = true;
    return outcome_->Fail(hostside::QuotedName(target_.given) +
                              " was changed by another program during the change",
                          0);
}

// Exchanges temp with the file; where the file system has no exchange, the
// rename after a check stands in for it.
bool Exchange::Swap(const std::string &temp)
{
    const int folder = target_.place.folder;
    const char *leaf = target_.place.leaf.c_str();
    if (target_.ops.renameat2(folder, temp.c_str(), folder, leaf, RENAME_EXCHANGE) == 0) {
        outcome_->replaced = true;
        return CameOutAsRead(temp);
    }
    if (errno == EINVAL)
        return RenameChecked(temp);
    return outcome_->Fail(target_.CannotPut(), errno);
}

// What the exchange took out is the file that was read, or else another
// program put it there, and it gets its place back.
bool Exchange::CameOutAsRead(const std::string &temp)
{
    struct stat out;
    bool lookedUp =
        target_.ops.fstatat(target_.place.folder, temp.c_str(), &out, AT_SYMLINK_NOFOLLOW) == 0;
    int error = lookedUp ? 0 : errno;
    if (lookedUp && SameFile(out, current_.info)) {
        if (StillAsRead(&error))
            return true;
        lookedUp = error == 0;
    }
    return GiveBack(temp, lookedUp, error);
}

// Exchanges the file back; error is that of a failed look-up of what came
// out, when lookedUp is false.
bool Exchange::GiveBack(const std::string &temp, bool lookedUp, int error)
{
    const int folder = target_.place.folder;
    const char *leaf = target_.place.leaf.c_str();
    if (target_.ops.renameat2(folder, temp.c_str(), folder, leaf, RENAME_EXCHANGE) != 0) {
        files_->Forget(temp);
        return outcome_->Fail(hostside::QuotedName(target_.given) +
                                  " was changed by another program during the change, and " +
                                  "what it put there is left as " +
                                  hostside::QuotedName(target_.InFolder(temp)),
                              errno);
    }
    outcome_->replaced = false;
    if (!lookedUp)
        return outcome_->Fail("cannot look up " + hostside::QuotedName(target_.InFolder(temp)),
                              error);
    return ChangedByOther();
}

// Without an exchange the name is checked just before the rename over it.
bool Exchange::RenameChecked(const std::string &temp)
{
    const std::string shown = hostside::QuotedName(target_.Shown());
    struct stat now;
    const bool found = target_.ops.fstatat(target_.place.folder, target_.place.leaf.c_str(), &now,
                                           AT_SYMLINK_NOFOLLOW) == 0;
    if (!found && errno != ENOENT)
        return outcome_->Fail("cannot look up " + shown, errno);
    int error = 0;
    if (!found || !SameFile(now, current_.info) || !StillAsRead(&error)) {
        if (error != 0)
            return outcome_->Fail("cannot read " + shown, error);
        return ChangedByOther();
    }
    if (!files_->Rename(temp, target_.place.leaf, 0))
        return outcome_->Fail(target_.CannotPut(), errno);
    outcome_->replaced = true;
    return true;
}

// What is about to be taken out, or was just taken out, of the file's place
// still holds the bytes that were read and compared: another account that may
// write the file could have added to it in place meanwhile, which would
// otherwise leave its change in the backup alone, unmentioned.
// On a failed read, *error is its errno; 0 when the bytes differ.
bool Exchange::StillAsRead(int *error)
{
    const int fd = current_.fd.Get();
    *error = 0;
    struct stat now;
    if (target_.ops.fstat(fd, &now) != 0 || lseek(fd, 0, SEEK_SET) != 0) {
        *error = errno;
        return false;
    }
    if (!current_.whole)
        return now.st_size == current_.info.st_size;
    std::string again;
    char buffer[16384];
    for (;;) {
        const ssize_t got = target_.ops.read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            *error = errno;
            return false;
        }
        if (got == 0)
            return again == current_.bytes;
        again.append(buffer, static_cast<size_t>(got));
        if (again.size() > current_.bytes.size())
            return false;
    }
}

// The old file's second name, and an exchange (or, where the file system has
// none, the rename the install then makes) of the new file with a file of
// ours in DEST's stead, which the folder must allow; and the backup's name
// free for a file.
bool Exchange::CouldReplace(const std::string &temp, bool keepPrevious)
{
    const std::string previous = target_.place.leaf + ".previous";
    const bool keep = KeepsPrevious(keepPrevious);
    std::string standIn;
    Descriptor standInFd(target_.ops);
    if (keep ? !old_->Keep(&standIn) : !files_->CreateNew(&standIn, &standInFd))
        return false;
    const int folder = target_.place.folder;
    if (target_.ops.renameat2(folder, temp.c_str(), folder, standIn.c_str(), RENAME_EXCHANGE) !=
            0 &&
        (errno != EINVAL || !files_->Rename(temp, standIn, 0)))
        return outcome_->Fail(target_.CannotPut(), errno);
    struct stat info;
    if (keep && target_.ops.fstatat(folder, previous.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(info.st_mode))
        return outcome_->Fail(CannotKeepOld(), EISDIR);
    return true;
}

} // namespace listinstall
