// The install: the new list is written whole to a temporary file beside the
// one the server reads, flushed, checked, and renamed over it.  A rename
// within a folder is atomic, so a reader opens either file whole; the old
// one stays reachable as DEST.previous through a second rename.
//
// The folder may belong to the account the server runs as, which can change
// it while root installs.  So the folder is opened once, following only the
// symbolic links nobody else could have planted, every later step is made
// relative to that descriptor with names that are never followed, and in a
// folder of another account the steps are made as that account.
#include "install.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "account_name.h"
#include "install_check.h"
#include "list_fix.h"
#include "replace.h"
#include "safe_folder.h"

namespace listinstall
{
namespace
{

int SystemOpen(const char *path, int flags, mode_t mode)
{
    return ::open(path, flags, mode);
}

int SystemOpenat(int dir, const char *name, int flags, mode_t mode)
{
    return ::openat(dir, name, flags, mode);
}

const InstallOps systemOps = {SystemOpen, SystemOpenat, ::read,       ::write,    ::fsync,
                              ::fstat,    ::fstatat,    ::readlinkat, ::fchmod,   ::fchown,
                              ::close,    ::linkat,     ::renameat2,  ::unlinkat, ::flock};

// The entries of from that to lacks, letter case ignored, in from's order.
std::vector<std::string> Missing(const std::vector<std::string> &from,
                                 const std::vector<std::string> &to)
{
    std::set<std::string> present;
    for (const std::string &entry : to)
        present.insert(listcheck::LowerCase(entry));
    std::vector<std::string> missing;
    for (const std::string &entry : from) {
        if (present.insert(listcheck::LowerCase(entry)).second)
            missing.push_back(entry);
    }
    return missing;
}

// Opens the operator's file, walked as DEST is; in a folder of another
// account it is opened as that account, so that a link or a hard link planted
// there cannot make root read what that account could not.
int OpenEdited(const InstallOps &ops, const std::string &path, std::string *error)
{
    Place place;
    if (!Walk(ops).Open(path, &place, error))
        return -1;
    Descriptor folder(ops);
    *folder.Out() = place.folder;
    struct stat info;
    if (ops.fstat(place.folder, &info) != 0) {
        *error = "cannot look up the folder " + Quote(place.shownFolder) + Reason(errno);
        return -1;
    }
    ActingAs owner;
    if (!RootOrCaller(info.st_uid) && geteuid() == 0 && !owner.Become(info.st_uid, info.st_gid)) {
        *error = "cannot act as " + AccountName(info.st_uid) + ", who owns " +
                 Quote(place.shownFolder) + Reason(errno);
        return -1;
    }
    return OpenRegular(ops, place.folder, place.leaf, path, &info, error);
}

class Installer
{
  public:
    Installer(const InstallRequest &request, const InstallOps &ops, const Preview &preview,
              InstallReport *report)
        : request_(request), ops_(ops), preview_(preview), report_(report),
          place_(ops, &report->error, request.dest, "DEST", "the new list"), file_(ops),
          current_(ops), new_(ops)
    {
    }

    int Run();

  private:
    bool OpenFile();
    bool ReadCurrent(CheckedList *current);
    bool WriteNew();
    bool CheckNew(CheckedList *next);
    bool LinkBackup(std::string *backup);
    bool CopyBackup(std::string *backup);
    bool KeepPrevious();
    void Describe(const CheckedList &current, const CheckedList &next);
    int Verdict(const CheckedList &next);
    bool Previewed();

    const InstallRequest &request_;
    const InstallOps &ops_;
    const Preview &preview_;
    InstallReport *report_;
    // Declared first, so that the files are closed before it removes them.
    Replacement place_;
    Descriptor file_;    // the operator's edited copy
    Descriptor current_; // DEST as read and checked
    Descriptor new_;     // the new file, until it is closed
    std::string newName_;
};

// Standard input is by now a copy of what it held, which the command line
// made so that it can be read from its start like a file.
bool Installer::OpenFile()
{
    std::string error;
    if (request_.file == "-") {
        *file_.Out() = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
        return file_.Get() >= 0 || place_.Fail("cannot read standard input", errno);
    }
    *file_.Out() = OpenEdited(ops_, request_.file, &error);
    return file_.Get() >= 0 || place_.Fail(error, 0);
}

bool Installer::ReadCurrent(CheckedList *current)
{
    if (!place_.Exists())
        return true;
    std::string error;
    return CheckForInstall(current_.Get(), place_.ShownTarget(), current, &error) ||
           place_.Fail("cannot read the current list: " + error, 0);
}

// Copies the edited file beside DEST, with DEST's owner and permissions,
// flushed to disk.
bool Installer::WriteNew()
{
    return place_.CreateTemp("new", &newName_, new_.Out()) &&
           place_.Copy(file_.Get(), request_.file, new_.Get(), newName_) &&
           place_.KeepOwnerAndMode(new_.Get(), newName_) && place_.Flush(new_.Get(), newName_);
}

// What is checked is the copy about to go live, so that a file changed after
// the check cannot slip through.
bool Installer::CheckNew(CheckedList *next)
{
    std::string error;
    const int fd = request_.dryRun ? file_.Get() : new_.Get();
    return CheckForInstall(fd, report_->file, next, &error) || place_.Fail(error, 0);
}

// A hard link to the checked DEST, when the folder's file system makes one;
// *backup stays empty when it does not, or when DEST's name led elsewhere by
// the time of the link.
bool Installer::LinkBackup(std::string *backup)
{
    const int folder = place_.Folder();
    for (int attempt = 0; attempt < kAttempts; attempt++) {
        const std::string candidate = place_.SiblingName("old", attempt);
        if (ops_.linkat(folder, place_.Leaf().c_str(), folder, candidate.c_str(), 0) == 0) {
            place_.Adopt(candidate);
            if (place_.IsTheCurrentFile(candidate))
                *backup = candidate;
            return true;
        }
        if (errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK || errno == ENOSYS)
            return true;
        if (errno != EEXIST)
            break;
    }
    return place_.Fail(
        "cannot keep the current list as " + Quote(place_.ShownTarget() + ".previous"), errno);
}

// The same bytes as the checked DEST, read from its descriptor, written and
// flushed.
bool Installer::CopyBackup(std::string *backup)
{
    Descriptor out(ops_);
    return place_.CreateTemp("old", backup, out.Out()) &&
           place_.Copy(current_.Get(), place_.ShownTarget(), out.Get(), *backup) &&
           place_.KeepOwnerAndMode(out.Get(), *backup) && place_.Flush(out.Get(), *backup) &&
           place_.CloseWritten(&out, *backup);
}

// DEST.previous becomes the list about to be replaced; it is only ever
// replaced whole, by a rename.
bool Installer::KeepPrevious()
{
    if (!place_.Exists())
        return place_.StillInPlace();
    const std::string previous = place_.Leaf() + ".previous";
    // A kill between the two renames leaves DEST.previous as DEST itself.
    if (place_.IsTheCurrentFile(previous))
        return place_.StillInPlace();
    std::string backup;
    if (!LinkBackup(&backup) || (backup.empty() && !CopyBackup(&backup)) || !place_.StillInPlace())
        return false;
    return place_.Rename(backup, previous, 0) ||
           place_.Fail("cannot keep the current list as " +
                           Quote(place_.ShownTarget() + ".previous"),
                       errno);
}

void Installer::Describe(const CheckedList &current, const CheckedList &next)
{
    report_->warnings = next.firstWarnings;
    report_->warningCount = next.warnings;
    report_->added = Missing(next.entries, current.entries);
    report_->removed = Missing(current.entries, next.entries);
    report_->entries = next.entries.size();
    report_->previousEntries = current.entries.size();
    report_->newFile = !place_.Exists();
    if (place_.Exists())
        report_->previous = place_.ShownTarget() + ".previous";
}

int Installer::Verdict(const CheckedList &next)
{
    if (next.warnings != 0 && !request_.force) {
        report_->result = InstallResult::Refused;
        report_->error = std::string(request_.dryRun ? "dry run: " : "") +
                         "refused: " + Quote(report_->file) + " has " +
                         listcheck::Plural(next.warnings, "warning", "warnings") + "; " +
                         place_.Untouched() + " (--force installs it anyway)";
        return kRefused;
    }
    if (request_.dryRun)
        report_->result = InstallResult::WouldInstall;
    return kInstalled;
}

// The operator sees the change before it takes effect, or it does not.
bool Installer::Previewed()
{
    if (!preview_)
        return true;
    const std::string stop = preview_(*report_);
    return stop.empty() || place_.Fail(stop, 0);
}

int Installer::Run()
{
    if (!place_.OpenFolder() || !OpenFile() ||
        !place_.Settle(request_.lockWaitMs, !request_.dryRun))
        return kCannotInstall;
    CheckedList current;
    if (!place_.OpenCurrent(current_.Out()) || !ReadCurrent(&current))
        return kCannotInstall;
    CheckedList next;
    if ((!request_.dryRun && !WriteNew()) || !CheckNew(&next))
        return kCannotInstall;
    Describe(current, next);
    if (!Previewed())
        return kCannotInstall;
    const int verdict = Verdict(next);
    if (verdict != kInstalled || request_.dryRun)
        return verdict;
    if (!place_.CloseWritten(&new_, newName_) || !KeepPrevious() || !place_.PutInPlace(newName_)) {
        report_->changed = place_.Status() == kReplacedButFailed;
        return place_.Status();
    }
    report_->changed = true;
    report_->result = InstallResult::Installed;
    return kInstalled;
}

class InPlaceFixer
{
  public:
    InPlaceFixer(const std::string &path, const InstallOps &ops, InstallReport *report)
        : path_(path), report_(report),
          place_(ops, &report->error, path, "FILE", "the mended list"), current_(ops), new_(ops)
    {
    }

    int Run(int lockWaitMs);

  private:
    bool Mend(listcheck::MendedList *mended);
    bool WriteMended(const std::string &bytes);

    const std::string &path_;
    InstallReport *report_;
    Replacement place_;
    Descriptor current_;
    Descriptor new_;
    std::string newName_;
};

// The one read of the file as it was opened, and its mend, told in the
// report as --fix tells it.
bool InPlaceFixer::Mend(listcheck::MendedList *mended)
{
    std::string error;
    std::string bytes;
    std::unique_ptr<hostside::InputFile> in = ReadFromStart(current_.Get(), &error);
    if (!in)
        return place_.Fail("cannot read " + Quote(path_) + ": " + error, 0);
    if (!listcheck::ReadList(*in, path_, &bytes, &error))
        return place_.Fail(error, 0);
    auto keep = [this](const listcheck::Mend &mend) { report_->mends.push_back(mend); };
    if (!listcheck::MendList(bytes, keep, mended, &error))
        return place_.Fail(error, 0);
    report_->tableChanges = listcheck::TableChanges(*mended);
    for (const listcheck::StoredEntry &entry : mended->added)
        report_->added.push_back(entry.text);
    for (const listcheck::StoredEntry &entry : mended->removed)
        report_->removed.push_back(entry.text);
    report_->entries = mended->after.size();
    report_->previousEntries = mended->before.size();
    return true;
}

bool InPlaceFixer::WriteMended(const std::string &bytes)
{
    return place_.CreateTemp("new", &newName_, new_.Out()) &&
           place_.WriteAll(new_.Get(), bytes.data(), bytes.size(), newName_) &&
           place_.KeepOwnerAndMode(new_.Get(), newName_) && place_.Flush(new_.Get(), newName_) &&
           place_.CloseWritten(&new_, newName_);
}

int InPlaceFixer::Run(int lockWaitMs)
{
    if (!place_.OpenFolder() || !place_.Settle(lockWaitMs, true))
        return kCannotInstall;
    if (place_.Missing()) {
        place_.Fail("cannot open " + Quote(path_) + Reason(ENOENT), 0);
        return kCannotInstall;
    }
    listcheck::MendedList mended;
    if (!place_.OpenCurrent(current_.Out()) || !Mend(&mended))
        return kCannotInstall;
    // A file that needs no mend is not written at all.
    if (mended.mends == 0) {
        report_->result = InstallResult::Unchanged;
        return kInstalled;
    }
    if (!WriteMended(mended.bytes) || !place_.StillInPlace() || !place_.PutInPlace(newName_)) {
        report_->changed = place_.Status() == kReplacedButFailed;
        return place_.Status();
    }
    report_->changed = true;
    report_->result = InstallResult::Installed;
    return kInstalled;
}

} // namespace

const InstallOps &SystemInstallOps()
{
    return systemOps;
}

InstallReport Install(const InstallRequest &request, const InstallOps &ops, const Preview &preview)
{
    SignalHold hold;
    InstallReport report;
    report.file = request.shownAs.empty() ? request.file : request.shownAs;
    report.dest = request.dest;
    // The installer's destructor may still add to the report's error.
    report.status = Installer(request, ops, preview, &report).Run();
    return report;
}

InstallReport FixInPlace(const std::string &path, const InstallOps &ops, int lockWaitMs)
{
    SignalHold hold;
    InstallReport report;
    report.file = path;
    report.dest = path;
    report.status = InPlaceFixer(path, ops, &report).Run(lockWaitMs);
    return report;
}

} // namespace listinstall
