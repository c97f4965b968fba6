// The install: the new list is written whole to a temporary file beside the
// one the server reads, flushed, checked, and exchanged with it.  An
// exchange within a folder is atomic, so a reader opens either file whole,
// and what came out is checked to be the file that was read before it
// becomes DEST.previous.
//
// Only a folder that root or the caller alone can change is written in, so
// nothing in it moves unless we move it; the folder is still opened once,
// following only the symbolic links nobody else could have planted, and every
// later step is made relative to that descriptor.
#include "install/install.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "install/list_file.h"
#include "install/replace.h"
#include "install/safe_folder.h"
#include "list/list_fix.h"
#include "text_escape.h"

namespace listinstall
{
namespace
{

// The texts of the entries of from that to lacks, letter case ignored, in
// from's order.
std::vector<std::string> TextsNotIn(const CheckedList &from, const CheckedList &to)
{
    std::vector<std::string> texts;
    for (const listcheck::LineText &entry : listcheck::EntriesNotIn(from.entries, to.entries))
        texts.push_back(entry.text);
    return texts;
}

// The install as the owner of a folder not to be trusted could run it, FILE
// handed over by the shell, so that it needs no right to read FILE.
std::string RunAs(const InstallRequest &request, const std::string &dest)
{
    const std::string command = "kestrawl-check --install - " + hostside::QuotedName(dest);
    return request.file == "-" ? command : command + " < " + hostside::QuotedName(request.file);
}

// Opens the operator's file, walked as DEST is, with the caller's own rights.
int OpenEdited(const InstallOps &ops, const std::string &path, std::string *error)
{
    Place place;
    if (!PathWalker(ops).Open(path, &place, error))
        return -1;
    Descriptor folder(ops, place.folder);
    struct stat info;
    return OpenRegular(ops, place.folder, place.leaf, path, &info, error);
}

class Installer
{
  public:
    Installer(const InstallRequest &request, const InstallOps &ops, const Preview &preview,
              InstallReport *report)
        : request_(request), ops_(ops), preview_(preview), report_(report),
          place_(ops, request.dest, "DEST", "the new list",
                 [&request](const std::string &dest) { return RunAs(request, dest); }),
          file_(ops)
    {
    }

    void Run();
    Replacement &Place() { return place_; }

  private:
    bool OpenFile();
    bool ReadCurrent(CheckedList *current);
    bool WriteNew();
    bool CheckNew(CheckedList *next, bool *same);
    void Describe(const CheckedList &current, const CheckedList &next);
    bool Previewed();
    bool Verdict(const CheckedList &next, bool same);
    void Replace();

    const InstallRequest &request_;
    const InstallOps &ops_;
    const Preview &preview_;
    InstallReport *report_;
    Replacement place_;
    Descriptor file_; // the operator's edited copy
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
    return CheckForInstall(place_.Current(), place_.ShownTarget(), listcheck::CheckRules(), current,
                           &error) ||
           place_.Fail("cannot read the current list: " + error, 0);
}

// Copies the edited file beside DEST, with DEST's owner, permissions and
// ACL, flushed to disk.  A dry run only tries that it could.
bool Installer::WriteNew()
{
    if (request_.dryRun)
        return place_.TryAttributes();
    return place_.CopyNew(file_.Get(), request_.file);
}

// What is checked is the copy about to go live, so that a file changed after
// the copy cannot slip through; and whether DEST holds it already.
bool Installer::CheckNew(CheckedList *next, bool *same)
{
    std::string error;
    const int fd = request_.dryRun ? file_.Get() : place_.NewFile();
    listcheck::CheckRules rules;
    rules.strict = request_.strict;
    return (CheckForInstall(fd, report_->file, rules, next, &error) || place_.Fail(error, 0)) &&
           place_.SameBytes(fd, report_->file, same);
}

void Installer::Describe(const CheckedList &current, const CheckedList &next)
{
    report_->warnings = next.firstWarnings;
    report_->warningCount = next.warnings;
    report_->added = TextsNotIn(next, current);
    report_->removed = TextsNotIn(current, next);
    report_->entries = next.entries.size();
    report_->previousEntries = current.entries.size();
    report_->newFile = !place_.Exists();
}

// The operator sees the change before it takes effect, or it does not.
bool Installer::Previewed()
{
    if (!preview_)
        return true;
    const std::string stop = preview_(*report_);
    return stop.empty() || place_.Fail(stop, 0);
}

// Whether the install goes on to replace DEST.
bool Installer::Verdict(const CheckedList &next, bool same)
{
    if (next.warnings != 0 && !request_.force) {
        report_->result = InstallResult::Refused;
        report_->error = std::string(request_.dryRun ? "dry run: " : "") +
                         "refused: " + hostside::QuotedName(report_->file) + " has " +
                         hostside::Plural(next.warnings, "warning", "warnings") + "; " +
                         place_.UnchangedState() + " (--force installs it anyway)";
        return false;
    }
    if (same)
        report_->result = InstallResult::Unchanged;
    else if (request_.dryRun)
        report_->result = InstallResult::WouldInstall;
    return !same && !request_.dryRun;
}

void Installer::Replace()
{
    report_->changed = place_.PutInPlace(true);
    if (!report_->changed) {
        report_->changed = place_.Replaced();
        return;
    }
    report_->result = InstallResult::Installed;
    if (place_.Exists())
        report_->previous = place_.ShownTarget() + ".previous";
}

void Installer::Run()
{
    const bool opened = place_.OpenFolder();
    report_->dest = place_.Path();
    if (!opened || !OpenFile() || !place_.LockAndOpen(request_.lockWaitMs, !request_.dryRun))
        return;
    CheckedList current;
    CheckedList next;
    bool same = false;
    if (!ReadCurrent(&current) || !WriteNew() || !CheckNew(&next, &same))
        return;
    Describe(current, next);
    if (Previewed() && Verdict(next, same))
        Replace();
}

class InPlaceFixer
{
  public:
    InPlaceFixer(const std::string &path, const InstallOps &ops, InstallReport *report)
        : path_(path), report_(report),
          place_(ops, path, "FILE", "the mended list", [](const std::string &file) {
              return "kestrawl-check --fix --in-place " + hostside::QuotedName(file);
          })
    {
    }

    void Run(int lockWaitMs);
    Replacement &Place() { return place_; }

  private:
    bool Mend(listcheck::MendedList *mended);

    const std::string &path_;
    InstallReport *report_;
    Replacement place_;
};

// The one read of the file as it was opened, and its mend, told in the
// report as --fix tells it.
bool InPlaceFixer::Mend(listcheck::MendedList *mended)
{
    std::string error;
    std::string bytes;
    std::unique_ptr<hostside::InputFile> in = ReadFromStart(place_.Current(), &error);
    if (!in)
        return place_.Fail("cannot read " + hostside::QuotedName(path_) + ": " + error, 0);
    if (!ReadList(*in, path_, &bytes, &error))
        return place_.Fail(error, 0);
    auto keep = [this](const listcheck::LineText &mend) { report_->mends.push_back(mend); };
    if (!listcheck::MendList(bytes, keep, mended, &error))
        return place_.Fail(error, 0);
    report_->tableChanges = listcheck::TableChanges(*mended);
    for (const listcheck::LineText &entry : mended->added)
        report_->added.push_back(entry.text);
    for (const listcheck::LineText &entry : mended->removed)
        report_->removed.push_back(entry.text);
    report_->entries = mended->after.size();
    report_->previousEntries = mended->before.size();
    return true;
}

void InPlaceFixer::Run(int lockWaitMs)
{
    if (!place_.OpenFolder() || !place_.LockAndOpen(lockWaitMs, true))
        return;
    if (!place_.Exists()) {
        place_.Fail("cannot open " + hostside::QuotedName(path_) + Reason(ENOENT), 0);
        return;
    }
    listcheck::MendedList mended;
    if (!Mend(&mended))
        return;
    // A file that needs no mend is not written at all.
    if (mended.mends == 0) {
        report_->result = InstallResult::Unchanged;
        return;
    }
    report_->changed = place_.WriteNew(mended.bytes) && place_.PutInPlace(false);
    if (!report_->changed) {
        report_->changed = place_.Replaced();
        return;
    }
    report_->result = InstallResult::Installed;
}

// The failure line of a replace, once its files are removed: the one that
// stopped it, and any file it could not remove.
void Finish(Replacement &place, InstallReport *report)
{
    const std::string &failure = place.Finish();
    if (report->error.empty())
        report->error = failure;
    else if (!failure.empty())
        report->error += "; " + failure;
}

} // namespace

InstallReport Install(const InstallRequest &request, const InstallOps &ops, const Preview &preview)
{
    // Held until the last descriptor is closed, so that the folder stays
    // locked for as long as the install runs.
    SignalHold hold;
    InstallReport report;
    report.file = request.shownAs.empty() ? request.file : request.shownAs;
    report.dest = request.dest;
    Installer installer(request, ops, preview, &report);
    installer.Run();
    Finish(installer.Place(), &report);
    return report;
}

InstallReport FixInPlace(const std::string &path, const InstallOps &ops, int lockWaitMs)
{
    SignalHold hold;
    InstallReport report;
    report.file = path;
    report.dest = path;
    InPlaceFixer fixer(path, ops, &report);
    fixer.Run(lockWaitMs);
    Finish(fixer.Place(), &report);
    return report;
}

} // namespace listinstall
