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
#include <optional>
#include <vector>

#include "install/as_owner.h"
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

// The last name of a path as given.
std::string LastName(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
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
          place_(ops, request.dest, "DEST", "the new list", request.asOwner)
    {
    }

    void Run();
    Replacement &Place() { return place_; }

  private:
    bool NamedForThePlugin();
    bool ReadFile();
    bool BecomeOwner();
    bool Compare();
    size_t Removed() const;
    bool OverMaxRemoved() const;
    std::string Refusal() const;
    void Describe();
    bool Previewed();
    bool Verdict();
    void Replace();

    const InstallRequest &request_;
    const InstallOps &ops_;
    const Preview &preview_;
    InstallReport *report_;
    // Taken once the change is shown, and let go only after the files of the
    // replace are removed.
    std::optional<SignalHold> hold_;
    Replacement place_;
    std::string bytes_; // FILE, as read once
    CheckedList next_;
    CheckedList current_;
    bool same_ = false;         // DEST holds these very bytes
    bool tableChanged_ = false; // the plugin stores other entries from the new list
};

// The plugin reads one name only, so a list put under another is no list of
// the server's; most often it is the 1.x order of the names, typed by habit,
// which would put the live list in place of the operator's new one.
bool Installer::NamedForThePlugin()
{
    if (LastName(place_.Path()) == kListName)
        return true;
    std::string line = hostside::QuotedName(place_.Path()) + " is not named " + kListName +
                       ", the only name the plugin reads; ";
    if (LastName(request_.file) == kListName)
        line += "the order is FILE DEST, as in cp: kestrawl-check --install " +
                ShellQuote(place_.Path()) + " " + ShellQuote(request_.file);
    else
        line += std::string("name the list file ") + kListName + ", or its folder";
    return place_.Fail(line, 0);
}

// FILE is read once, whole, into memory, before anything is written: the
// bytes checked are the bytes that go live, and a huge or growing FILE costs
// no more than the cap.
bool Installer::ReadFile()
{
    std::string error;
    Descriptor file(ops_);
    if (request_.file == "-")
        *file.Out() = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
    else
        *file.Out() = OpenEdited(ops_, request_.file, &error);
    if (file.Get() < 0)
        return request_.file == "-" ? place_.Fail("cannot read standard input", errno)
                                    : place_.Fail(error, 0);
    bool whole = true;
    if (!place_.ReadCapped(file.Get(), report_->file, &bytes_, &whole))
        return false;
    if (!whole)
        return place_.Fail(TooLarge(report_->file), 0);
    next_ = CheckBytes(bytes_, request_.rules);
    return true;
}

// FILE is read by root's rules before root becomes the folder's owner,
// since the account may be unable to reach it.
bool Installer::BecomeOwner()
{
    std::string error;
    return BecomeFolderOwner(ops_, request_.dest, kListName, &error) || place_.Fail(error, 0);
}

// DEST read and compared in memory.  A DEST larger than any list is not
// compared, and is replaced all the same: it cannot stop an install.
bool Installer::Compare()
{
    if (!place_.ReadCurrent())
        return false;
    current_ = place_.CurrentWhole() ? CheckBytes(place_.CurrentBytes(), listcheck::CheckRules())
                                     : CheckedList();
    same_ = place_.Exists() && place_.CurrentWhole() && place_.CurrentBytes() == bytes_;
    return true;
}

// The entries of the table DEST gives the plugin that the new list lacks,
// as the plugin compares them: letter case ignored, a repeat once, and only
// the entries that its table holds.
size_t Installer::Removed() const
{
    return TextsNotIn(current_, next_).size();
}

// A DEST not read whole cannot be counted, so it is over any limit: the
// limit is there so that no change takes bans out unseen.
bool Installer::OverMaxRemoved() const
{
    return request_.maxRemoved && (!place_.CurrentWhole() || Removed() > *request_.maxRemoved);
}

// The line that refuses the list, or "" when it may go in.  --max-removed
// comes first, as --force does not lift it: --force answers for the list's
// warnings, and a change that takes out many bans means a larger limit.
std::string Installer::Refusal() const
{
    const std::string file = hostside::QuotedName(report_->file);
    const std::string dest = hostside::QuotedName(place_.Path());
    const std::string state = place_.UnchangedState();
    if (OverMaxRemoved() && !place_.CurrentWhole())
        return "refused: " + dest + " holds more than " +
               std::to_string(listcheck::kMaxListBytes >> 20) +
               " MiB and is not compared, so --max-removed cannot count the entries " + file +
               " takes out of it; " + state + " (without --max-removed, it is replaced uncompared)";
    if (OverMaxRemoved())
        return "refused: " + file + " takes " + hostside::Plural(Removed(), "entry", "entries") +
               " out of the table " + dest + " gives the plugin, more than --max-removed " +
               std::to_string(*request_.maxRemoved) + " allows; " + state +
               " (--force does not lift it; a larger --max-removed does)";
    if (next_.warnings != 0 && !request_.force)
        return "refused: " + file + " has " +
               hostside::Plural(next_.warnings, "warning", "warnings") + "; " + state +
               " (--force installs it anyway)";
    return "";
}

void Installer::Describe()
{
    report_->warnings = next_.firstWarnings;
    report_->warningCount = next_.warnings;
    report_->added = TextsNotIn(next_, current_);
    report_->removed = TextsNotIn(current_, next_);
    report_->entries = next_.entries.size();
    report_->previousEntries = current_.entries.size();
    report_->newFile = !place_.Exists();
    report_->compared = place_.CurrentWhole();
    report_->maxRemoved = request_.maxRemoved;
    report_->overMaxRemoved = OverMaxRemoved();
    // The plugin compares letter case ignored, and a repeat or the order of
    // the entries changes nothing it refuses.
    tableChanged_ = !place_.Exists() || !place_.CurrentWhole() || !report_->added.empty() ||
                    !report_->removed.empty();
}

// The operator sees the change before it takes effect, or it does not.
bool Installer::Previewed()
{
    if (!preview_)
        return true;
    const std::string stop = preview_(*report_);
    return stop.empty() || place_.Fail(stop, 0);
}

// Whether the install goes on to replace DEST (or, in a dry run, to take
// the steps up to the exchange).
bool Installer::Verdict()
{
    const std::string refusal = Refusal();
    if (!refusal.empty()) {
        report_->result = InstallResult::Refused;
        report_->error = (request_.dryRun ? "dry run: " : "") + refusal;
        return false;
    }
    if (same_)
        report_->result = InstallResult::Unchanged;
    else if (request_.dryRun)
        report_->result = InstallResult::WouldInstall;
    report_->restart = !same_ && tableChanged_;
    return !same_;
}

// DEST.previous is the way back to the last list the plugin refused
// differently by, so a change of comments alone does not use it up.
void Installer::Replace()
{
    if (!place_.Put(bytes_, tableChanged_, request_.dryRun)) {
        report_->result = InstallResult::Failed;
        report_->changed = place_.Replaced();
        report_->restart = report_->restart && report_->changed;
        return;
    }
    if (request_.dryRun)
        return;
    report_->changed = true;
    report_->result = InstallResult::Installed;
    if (place_.Exists() && tableChanged_)
        report_->previous = place_.ShownTarget() + ".previous";
}

// A list refused, for its warnings or by --max-removed, or one DEST already
// holds, is settled without the lock and without writing a byte.  Otherwise
// DEST is read again under the lock, since another install may have replaced
// it meanwhile, and judged again, and the change is shown before the signals
// are held, so that a reader of the output that stalls cannot keep an
// install from being ended.
void Installer::Run()
{
    const bool asOwner = request_.asOwner;
    if (asOwner && (!ReadFile() || !BecomeOwner()))
        return;
    const bool opened = place_.OpenFolder();
    report_->dest = place_.Path();
    if (!opened || !NamedForThePlugin() || (!asOwner && !ReadFile()) || !Compare())
        return;
    const bool settled = same_ || !Refusal().empty();
    if (!settled && (!place_.Movable() || !place_.Lock(request_.lockWaitMs) || !Compare()))
        return;
    Describe();
    if (!Previewed() || !Verdict())
        return;
    hold_.emplace();
    Replace();
}

class InPlaceFixer
{
  public:
    InPlaceFixer(const InstallRequest &request, const InstallOps &ops, InstallReport *report)
        : path_(request.file), rules_(request.rules), ops_(ops), asOwner_(request.asOwner),
          report_(report), place_(ops, request.file, "FILE", "the mended list", request.asOwner)
    {
    }

    void Run(int lockWaitMs);
    Replacement &Place() { return place_; }

  private:
    bool Mend(listcheck::MendedList *mended);

    const std::string &path_;
    listcheck::CheckRules rules_;
    const InstallOps &ops_;
    const bool asOwner_;
    InstallReport *report_;
    std::optional<SignalHold> hold_;
    Replacement place_;
};

// The one read of the file, and its mend, told in the report as --fix tells
// it.
bool InPlaceFixer::Mend(listcheck::MendedList *mended)
{
    if (!place_.ReadCurrent())
        return false;
    if (place_.Absent())
        return place_.Fail("cannot open " + hostside::QuotedName(path_) + Reason(ENOENT), 0);
    if (!place_.CurrentWhole())
        return place_.Fail(TooLarge(path_), 0);
    *mended = listcheck::MendedList();
    report_->mends.clear();
    report_->added.clear();
    report_->removed.clear();
    std::string error;
    auto keep = [this](const listcheck::LineText &mend) { report_->mends.push_back(mend); };
    if (!listcheck::MendList(place_.CurrentBytes(), keep, mended, &error, rules_)) {
        report_->mends.clear();
        return place_.Fail(error, 0);
    }
    report_->tableChanges = listcheck::TableChanges(*mended);
    for (const listcheck::LineText &entry : mended->added)
        report_->added.push_back(entry.text);
    for (const listcheck::LineText &entry : mended->removed)
        report_->removed.push_back(entry.text);
    report_->entries = mended->after.size();
    report_->previousEntries = mended->before.size();
    return true;
}

// As the install: a file that needs no mend is settled without the lock and
// without writing; otherwise it is read and mended again under the lock.
void InPlaceFixer::Run(int lockWaitMs)
{
    listcheck::MendedList mended;
    std::string error;
    if (asOwner_ && !BecomeFolderOwner(ops_, path_, nullptr, &error)) {
        place_.Fail(error, 0);
        return;
    }
    if (!place_.OpenFolder() || !Mend(&mended))
        return;
    if (mended.mends != 0 && (!place_.Movable() || !place_.Lock(lockWaitMs) || !Mend(&mended)))
        return;
    if (mended.mends == 0) {
        report_->result = InstallResult::Unchanged;
        return;
    }
    hold_.emplace();
    if (!place_.Put(mended.bytes, false, false)) {
        report_->changed = place_.Replaced();
        return;
    }
    report_->changed = true;
    report_->result = InstallResult::Installed;
}

// The failure line of a replace, once its files are removed: the one that
// stopped it, and any file it could not remove.
void Finish(Replacement &place, InstallReport *report)
{
    // A file left behind by a run that changed nothing is no success; one
    // left by an install that went in is named, and the install stands.
    if (!place.RemoveOurFiles() && report->result == InstallResult::WouldInstall)
        report->result = InstallResult::Failed;
    const std::string &failure = place.Failure();
    if (report->error.empty())
        report->error = failure;
    else if (!failure.empty())
        report->error += "; " + failure;
}

} // namespace

InstallReport Install(const InstallRequest &request, const InstallOps &ops, const Preview &preview)
{
    InstallReport report;
    report.file = request.shownAs.empty() ? request.file : request.shownAs;
    report.dest = request.dest;
    Installer installer(request, ops, preview, &report);
    installer.Run();
    Finish(installer.Place(), &report);
    return report;
}

InstallReport FixInPlace(const InstallRequest &request, const InstallOps &ops)
{
    InstallReport report;
    report.file = request.file;
    report.dest = request.file;
    InPlaceFixer fixer(request, ops, &report);
    fixer.Run(request.lockWaitMs);
    Finish(fixer.Place(), &report);
    return report;
}

} // namespace listinstall
