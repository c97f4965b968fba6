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
#include "install.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "install_check.h"
#include "list_fix.h"
#include "replace.h"
#include "safe_folder.h"

namespace listinstall
{
namespace
{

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

// The install as the owner of a folder not to be trusted could run it, FILE
// handed over by the shell, so that it needs no right to read FILE.
std::string RunAs(const InstallRequest &request)
{
    const std::string command = "kestrawl-check --install - " + Quote(request.dest);
    return request.file == "-" ? command : command + " < " + Quote(request.file);
}

// Opens the operator's file, walked as DEST is, with the caller's own rights.
int OpenEdited(const InstallOps &ops, const std::string &path, std::string *error)
{
    Place place;
    if (!Walk(ops).Open(path, &place, error))
        return -1;
    Descriptor folder(ops, place.folder);
    struct stat info;
    return OpenRegular(ops, place.folder, place.leaf, path, &info, error);
}

class Installer
{
  public:
    Installer(const InstallRequest &request, const InstallOps &ops, std::FILE *out)
        : request_(request), ops_(ops), out_(out),
          place_(ops, request.dest, "DEST", "the new list", RunAs(request)), file_(ops), new_(ops)
    {
    }

    int Run();
    std::string Failure() const { return place_.Failure(); }
    bool Tidy() { return place_.Tidy(); }

  private:
    bool OpenFile();
    bool ReadCurrent(CheckedList *current);
    bool WriteNew();
    bool CheckNew(CheckedList *next, bool *same);
    bool FlushOut();
    void Report(const CheckedList &current, const CheckedList &next);
    int Verdict(const CheckedList &next, bool same);
    int Replace();

    const InstallRequest &request_;
    const InstallOps &ops_;
    std::FILE *out_;
    // Declared first, so that the files are closed before it removes them.
    Replacement place_;
    Descriptor file_; // the operator's edited copy
    Descriptor new_;  // the new file, until it is closed
    std::string newName_;
};

bool Installer::OpenFile()
{
    std::string error;
    *file_.Out() = OpenEdited(ops_, request_.file, &error);
    return file_.Get() >= 0 || place_.Fail(error, 0);
}

bool Installer::ReadCurrent(CheckedList *current)
{
    if (!place_.Exists())
        return true;
    std::string error;
    return CheckForInstall(place_.Current(), place_.ShownTarget(), current, &error) ||
           place_.Fail("cannot read the current list: " + error, 0);
}

// Copies the edited file beside DEST, with DEST's owner, permissions and
// ACL, flushed to disk.  A dry run only checks that it could.
bool Installer::WriteNew()
{
    if (request_.dryRun)
        return place_.CouldKeepAttributes();
    return place_.CreateTemp(&newName_, new_.Out()) &&
           place_.Copy(file_.Get(), request_.file, new_.Get(), newName_) &&
           place_.KeepAttributes(new_.Get(), newName_) && place_.Flush(new_.Get(), newName_);
}

// What is checked is the copy about to go live, so that a file changed after
// the copy cannot slip through; and whether DEST holds it already.
bool Installer::CheckNew(CheckedList *next, bool *same)
{
    std::string error;
    const int fd = request_.dryRun ? file_.Get() : new_.Get();
    return (CheckForInstall(fd, request_.file, next, &error) || place_.Fail(error, 0)) &&
           place_.SameBytes(fd, request_.file, same);
}

bool Installer::FlushOut()
{
    errno = 0;
    if (std::fflush(out_) == 0 && std::ferror(out_) == 0)
        return true;
    return place_.Fail("cannot write standard output", errno != 0 ? errno : EIO);
}

void Installer::Report(const CheckedList &current, const CheckedList &next)
{
    const std::string file = listcheck::ShownPath(request_.file);
    for (const listcheck::Finding &f : next.firstWarnings)
        std::fprintf(out_, "%s:%" PRId64 ": warning: line %" PRId64 " %s\n", file.c_str(), f.line,
                     f.line, f.message.c_str());
    if (next.warnings > next.firstWarnings.size())
        std::fprintf(out_, "%s: %s; kestrawl-check %s shows them all\n", file.c_str(),
                     listcheck::Plural(next.warnings - next.firstWarnings.size(), "more warning",
                                       "more warnings")
                         .c_str(),
                     file.c_str());

    std::vector<std::string> added = Missing(next.entries, current.entries);
    std::vector<std::string> removed = Missing(current.entries, next.entries);
    std::fprintf(out_, "%s: %zu added, %zu removed; %s", plughost::Escaped(request_.dest).c_str(),
                 added.size(), removed.size(),
                 listcheck::Plural(next.entries.size(), "entry", "entries").c_str());
    if (place_.Exists())
        std::fprintf(out_, " (was %zu)\n", current.entries.size());
    else
        std::fprintf(out_, " (a new file)\n");
    for (const std::string &entry : added)
        std::fprintf(out_, "  added %s\n", listcheck::Quoted(entry).c_str());
    for (const std::string &entry : removed)
        std::fprintf(out_, "  removed %s\n", listcheck::Quoted(entry).c_str());
}

int Installer::Verdict(const CheckedList &next, bool same)
{
    const std::string file = listcheck::ShownPath(request_.file);
    const char *dryRun = request_.dryRun ? "dry run: " : "";
    if (next.warnings != 0 && !request_.force) {
        std::fprintf(out_, "%srefused: %s has %s; %s (--force installs it anyway)\n", dryRun,
                     file.c_str(), listcheck::Plural(next.warnings, "warning", "warnings").c_str(),
                     place_.Untouched().c_str());
        return kRefused;
    }
    if (same)
        std::fprintf(out_, "%sunchanged: %s already holds %s; nothing written\n", dryRun,
                     plughost::Escaped(request_.dest).c_str(), file.c_str());
    else if (request_.dryRun)
        std::fprintf(out_, "dry run: %s would be installed as %s; nothing written\n", file.c_str(),
                     plughost::Escaped(request_.dest).c_str());
    return kInstalled;
}

int Installer::Replace()
{
    if (!place_.CloseWritten(&new_, newName_) || !place_.Replace(newName_, true))
        return place_.Replaced() ? kReplacedButFailed : kCannotInstall;
    std::fprintf(out_, "installed %s as %s", plughost::Escaped(request_.file).c_str(),
                 plughost::Escaped(request_.dest).c_str());
    if (place_.Exists())
        std::fprintf(out_, "; the old list is %s.previous",
                     plughost::Escaped(place_.ShownTarget()).c_str());
    std::fprintf(out_, "; restart the plugin to apply it\n");
    return FlushOut() ? kInstalled : kReplacedButFailed;
}

int Installer::Run()
{
    if (!place_.OpenFolder() || !OpenFile() ||
        !place_.Settle(request_.lockWaitMs, !request_.dryRun) || !place_.OpenCurrent())
        return kCannotInstall;
    CheckedList current;
    CheckedList next;
    bool same = false;
    if (!ReadCurrent(&current) || !WriteNew() || !CheckNew(&next, &same))
        return kCannotInstall;
    Report(current, next);
    const int verdict = Verdict(next, same);
    // The operator sees the change before it takes effect, or it does not.
    if (!FlushOut())
        return kCannotInstall;
    if (verdict != kInstalled || request_.dryRun || same)
        return verdict;
    return Replace();
}

// Where the mend goes: the temporary file, each failed write told once.
class TempSink : public listcheck::ByteSink
{
  public:
    TempSink(Replacement &place, int fd, const std::string &name)
        : place_(place), fd_(fd), name_(name)
    {
    }
    bool Write(const char *data, size_t size) override
    {
        failed_ = failed_ || !place_.WriteAll(fd_, data, size, name_);
        return !failed_;
    }
    bool Failed() const { return failed_; }

  private:
    Replacement &place_;
    int fd_;
    const std::string &name_;
    bool failed_ = false;
};

// Bytes that go nowhere, for a mend that only counts.
class NullSink : public listcheck::ByteSink
{
  public:
    bool Write(const char * /*data*/, size_t /*size*/) override { return true; }
};

class InPlaceFixer
{
  public:
    InPlaceFixer(const std::string &path, const InstallOps &ops, std::FILE *err)
        : path_(path), err_(err), place_(ops, path, "FILE", "the mended list",
                                         "kestrawl-check --fix --in-place " + Quote(path)),
          new_(ops)
    {
    }

    int Run(int lockWaitMs);
    std::string Failure() const { return place_.Failure(); }
    bool Tidy() { return place_.Tidy(); }

  private:
    bool Mend(listcheck::ByteSink *out, const listcheck::MendLog &log);
    bool WriteMended();

    const std::string &path_;
    std::FILE *err_;
    Replacement place_;
    Descriptor new_;
    std::string newName_;
    listcheck::ListSummary checked_;
};

// One pass of the mend over the file as it was opened.
bool InPlaceFixer::Mend(listcheck::ByteSink *out, const listcheck::MendLog &log)
{
    std::string error;
    std::unique_ptr<plughost::InputFile> in = ReadFromStart(place_.Current(), &error);
    if (in && listcheck::FixList(*in, checked_, out, log, &error))
        return true;
    const TempSink *sink = dynamic_cast<const TempSink *>(out);
    return (sink != nullptr && sink->Failed()) ||
           place_.Fail("cannot read " + Quote(path_) + ": " + error, 0);
}

bool InPlaceFixer::WriteMended()
{
    if (!place_.CreateTemp(&newName_, new_.Out()))
        return false;
    TempSink sink(place_, new_.Get(), newName_);
    const std::string shown = listcheck::ShownPath(path_);
    auto tell = [this, &shown](const listcheck::Mend &mend) { TellMend(err_, shown, mend); };
    return Mend(&sink, tell) && !sink.Failed() && place_.KeepAttributes(new_.Get(), newName_) &&
           place_.Flush(new_.Get(), newName_) && place_.CloseWritten(&new_, newName_);
}

int InPlaceFixer::Run(int lockWaitMs)
{
    if (!place_.OpenFolder() || !place_.Settle(lockWaitMs, true))
        return kCannotInstall;
    if (place_.Missing()) {
        place_.Fail("cannot open " + Quote(path_) + Reason(ENOENT), 0);
        return kCannotInstall;
    }
    std::string error;
    if (!place_.OpenCurrent())
        return kCannotInstall;
    std::unique_ptr<plughost::InputFile> in = ReadFromStart(place_.Current(), &error);
    if (!in || !listcheck::CheckList(*in, path_, nullptr, &checked_, &error)) {
        place_.Fail("cannot read " + Quote(path_) + ": " + error, 0);
        return kCannotInstall;
    }
    // A file that needs no mend is not written at all.
    NullSink nowhere;
    int mends = 0;
    if (!Mend(&nowhere, [&mends](const listcheck::Mend &) { mends++; }))
        return kCannotInstall;
    if (mends == 0)
        return kInstalled;
    if (!WriteMended() || !place_.Replace(newName_, false))
        return place_.Replaced() ? kReplacedButFailed : kCannotInstall;
    return kInstalled;
}

// Shows the one failure line of a replace, once its files are removed.
template <typename Step> int Finish(Step &step, int status, std::FILE *err)
{
    step.Tidy();
    if (!step.Failure().empty())
        std::fprintf(err, "kestrawl-check: %s\n", step.Failure().c_str());
    return status;
}

} // namespace

const char kInstallUsage[] = "usage: kestrawl-check --install DEST FILE [--force] [--dry-run]\n";

void TellMend(std::FILE *err, const std::string &shownPath, const listcheck::Mend &mend)
{
    std::fprintf(err, "%s:%" PRId64 ": fixed: %s\n", shownPath.c_str(), mend.line,
                 mend.what.c_str());
}

int Install(const InstallRequest &request, const InstallOps &ops, std::FILE *out, std::FILE *err)
{
    // Held until the last descriptor is closed, so that the folder stays
    // locked for as long as the install runs.
    SignalHold hold;
    Installer installer(request, ops, out);
    return Finish(installer, installer.Run(), err);
}

int FixInPlace(const std::string &path, const InstallOps &ops, std::FILE *err, int lockWaitMs)
{
    SignalHold hold;
    InPlaceFixer fixer(path, ops, err);
    return Finish(fixer, fixer.Run(lockWaitMs), err);
}

bool WantsInstall(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--install") == 0)
            return true;
        if (std::strcmp(argv[i], "--id") == 0 || std::strcmp(argv[i], "--") == 0)
            return false;
    }
    return false;
}

int InstallMain(int argc, char **argv)
{
    InstallRequest request;
    std::vector<std::string> paths;
    bool optionsEnded = false;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (optionsEnded || arg.empty() || arg[0] != '-') {
            paths.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--force") {
            request.force = true;
        } else if (arg == "--dry-run") {
            request.dryRun = true;
        } else if (arg != "--install") {
            std::fprintf(stderr, "kestrawl-check: unknown option %s with --install\n%s",
                         listcheck::Quoted(arg).c_str(), kInstallUsage);
            return kCannotInstall;
        }
    }
    if (paths.size() != 2) {
        std::fprintf(stderr, "kestrawl-check: --install needs DEST and FILE\n%s", kInstallUsage);
        return kCannotInstall;
    }
    request.dest = paths[0];
    request.file = paths[1];
    // The output goes on after the install: a reader gone is an error there too.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    const int status = Install(request, SystemInstallOps(), stdout, stderr);
    // Install flushed and checked every line; what is left is the close.
    if (std::fclose(stdout) == 0 || status != kInstalled)
        return status;
    std::fprintf(stderr, "kestrawl-check: cannot write standard output: %s\n",
                 std::strerror(errno));
    return request.dryRun ? kCannotInstall : kReplacedButFailed;
}

} // namespace listinstall
