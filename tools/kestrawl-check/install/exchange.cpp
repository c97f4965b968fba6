// The exchange of the new file with the one it replaces, and what a dry run
// checks of it.
#include "install/exchange.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>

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

// Whatever refuses the backup refuses it before anything is written or
// replaced, in the dry run as in the install.
bool Exchange::Prepare(bool keepPrevious, std::string *kept)
{
    kept->clear();
    return !KeepsPrevious(keepPrevious) || (PreviousFree() && old_->Keep(kept));
}

// A folder at NAME.previous would take no file (a link is replaced, not
// followed).
bool Exchange::PreviousFree()
{
    struct stat info;
    const std::string previous = target_.place.leaf + ".previous";
    if (target_.ops.fstatat(target_.place.folder, previous.c_str(), &info, AT_SYMLINK_NOFOLLOW) ==
            0 &&
        S_ISDIR(info.st_mode))
        return outcome_->Fail(CannotKeepOld(), EISDIR);
    return true;
}

bool Exchange::Replace(const std::string &temp, const std::string &kept)
{
    if (!current_.Exists())
        return PutNew(temp) && FlushFolder();
    if (!Swap(temp))
        return false;
    if (!kept.empty() && !files_->Rename(kept, target_.place.leaf + ".previous", 0))
        return OldListLeft(kept);
    return FlushFolder();
}

// The one rename strategy of the install and of its dry run: one renameat2
// with flags, and, where the file system takes none (it answers EINVAL), a
// plain rename once check() passes.  0, the errno of the rename that failed,
// or -1 when check() refused, its line kept.
int Exchange::Move(const std::string &from, const std::string &to, unsigned flags,
                   const std::function<bool()> &check)
{
    const int folder = target_.place.folder;
    // Exchanged, from names the file taken out, still ours to remove.
    const bool exchanged =
        (flags & RENAME_EXCHANGE) != 0
            ? target_.ops.renameat2(folder, from.c_str(), folder, to.c_str(), flags) == 0
            : files_->Rename(from, to, flags);
    if (exchanged)
        return 0;
    if (errno != EINVAL)
        return errno;
    if (!check())
        return -1;
    return files_->Rename(from, to, 0) ? 0 : errno;
}

// Whether no file has name, looked up just before a plain rename onto it:
// in a folder that only root or the caller may change, nothing else makes
// one in between.  *lookup is EEXIST, or the look-up's errno.
bool Exchange::NameFree(const std::string &name, int *lookup) const
{
    struct stat info;
    *lookup =
        target_.ops.fstatat(target_.place.folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0
            ? EEXIST
            : errno;
    return *lookup == ENOENT;
}

// Never over a file another program made in the meantime.
bool Exchange::PutNew(const std::string &temp)
{
    int lookup = 0;
    int error = Move(temp, target_.place.leaf, RENAME_NOREPLACE,
                     [this, &lookup] { return NameFree(target_.place.leaf, &lookup); });
    if (error < 0)
        error = lookup;
    if (error == EEXIST) {
        outcome_->changedByOther = true;
        return outcome_->Fail(hostside::QuotedName(target_.given) +
                                  " was created by another program during the change",
                              0);
    }
    if (error != 0)
        return outcome_->Fail(target_.CannotPut(), error);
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
    bool plain = false;
    const int error = Move(temp, target_.place.leaf, RENAME_EXCHANGE, [this, &plain] {
        plain = true;
        return StillTheFileRead();
    });
    if (error != 0)
        return error < 0 ? false : outcome_->Fail(target_.CannotPut(), error);
    outcome_->replaced = true;
    return plain || CameOutAsRead(temp);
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
bool Exchange::StillTheFileRead()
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
    // A file larger than any list was read no further than the cap: its
    // size and those first bytes are what can be compared.
    if (!current_.whole && now.st_size != current_.info.st_size)
        return false;
    std::string again;
    char buffer[16384];
    for (;;) {
        const size_t wanted = std::min(sizeof buffer, current_.bytes.size() + 1 - again.size());
        const ssize_t got = target_.ops.read(fd, buffer, wanted);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            *error = errno;
            return false;
        }
        again.append(buffer, static_cast<size_t>(got));
        if (got == 0 || again.size() > current_.bytes.size())
            break;
    }
    if (!current_.whole)
        again.resize(std::min(again.size(), current_.bytes.size()));
    return again == current_.bytes;
}

// The rename the install makes, with the same fallback, of the new file
// with a file of ours in DEST's stead: the old list's second name, or a new
// file; or, where there is no DEST, onto a free name of ours.
bool Exchange::CouldReplace(const std::string &temp, const std::string &kept)
{
    std::string standIn = kept;
    Descriptor standInFd(target_.ops);
    if (!current_.Exists())
        return PutFree(temp);
    if (standIn.empty() && !files_->CreateNew(&standIn, &standInFd))
        return false;
    const int error = Move(temp, standIn, RENAME_EXCHANGE, [] { return true; });
    return error == 0 || outcome_->Fail(target_.CannotPut(), error);
}

// A new DEST's rename, onto a name of ours that no file has, which the next
// install removes should this one be killed.
bool Exchange::PutFree(const std::string &temp)
{
    for (int attempt = 0; attempt < kAttempts; attempt++) {
        const std::string free = files_->Name("new", attempt);
        int lookup = 0;
        int error = Move(temp, free, RENAME_NOREPLACE,
                         [this, &free, &lookup] { return NameFree(free, &lookup); });
        if (error < 0)
            error = lookup;
        if (error == 0)
            files_->Add(free);
        if (error != EEXIST)
            return error == 0 || outcome_->Fail(target_.CannotPut(), error);
    }
    return outcome_->Fail(target_.CannotPut(), EEXIST);
}

} // namespace listinstall
