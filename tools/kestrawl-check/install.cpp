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
        *error = "cannot act as user " + std::to_string(info.st_uid) + ", who owns " +
                 Quote(place.shownFolder) + Reason(errno);
        return -1;
    }
    return OpenRegular(ops, place.folder, place.leaf, path, &info, error);
}

class Installer
{
  public:
    Installer(const InstallRequest &request, const InstallOps &ops, std::FILE *out, std::FILE *err)
        : request_(request), ops_(ops), out_(out),
          place_(ops, err, request.dest, "DEST", "the new list"), file_(ops), current_(ops),
          new_(ops)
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
    bool FlushOut();
    void Report(const CheckedList &current, const CheckedList &next);
    int Verdict(const CheckedList &next);

    const InstallRequest &request_;
    const InstallOps &ops_;
    std::FILE *out_;
    // Declared first, so that the files are closed before it removes them.
    Replacement place_;
    Descriptor file_;    // the operator's edited copy
    Descriptor current_; // DEST as read and checked
    Descriptor new_;     // the new file, until it is closed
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
    return CheckForInstall(fd, request_.file, next, &error) || place_.Fail(error, 0);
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

int Installer::Verdict(const CheckedList &next)
{
    const std::string file = listcheck::ShownPath(request_.file);
    const char *dryRun = request_.dryRun ? "dry run: " : "";
    if (next.warnings != 0 && !request_.force) {
        std::fprintf(out_, "%srefused: %s has %s; %s (--force installs it anyway)\n", dryRun,
                     file.c_str(), listcheck::Plural(next.warnings, "warning", "warnings").c_str(),
                     place_.Untouched().c_str());
        return kRefused;
    }
    if (request_.dryRun)
        std::fprintf(out_, "dry run: %s would be installed as %s; nothing written\n", file.c_str(),
                     plughost::Escaped(request_.dest).c_str());
    return kInstalled;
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
    Report(current, next);
    const int verdict = Verdict(next);
    // The operator sees the change before it takes effect, or it does not.
    if (!FlushOut())
        return kCannotInstall;
    if (verdict != kInstalled || request_.dryRun)
        return verdict;
    if (!place_.CloseWritten(&new_, newName_) || !KeepPrevious() || !place_.PutInPlace(newName_))
        return place_.Status();
    std::fprintf(out_, "installed %s as %s", plughost::Escaped(request_.file).c_str(),
                 plughost::Escaped(request_.dest).c_str());
    if (place_.Exists())
        std::fprintf(out_, "; the old list is %s.previous",
                     plughost::Escaped(place_.ShownTarget()).c_str());
    std::fprintf(out_, "; restart the plugin to apply it\n");
    return FlushOut() ? kInstalled : kReplacedButFailed;
}

class InPlaceFixer
{
  public:
    InPlaceFixer(const std::string &path, const InstallOps &ops, std::FILE *err)
        : path_(path), err_(err), place_(ops, err, path, "FILE", "the mended list"), current_(ops),
          new_(ops)
    {
    }

    int Run(int lockWaitMs);

  private:
    bool Mend(listcheck::MendedList *mended);
    bool WriteMended(const std::string &bytes);

    const std::string &path_;
    std::FILE *err_;
    Replacement place_;
    Descriptor current_;
    Descriptor new_;
    std::string newName_;
};

// The one read of the file as it was opened, and its mend; each change is
// told as --fix tells it.
bool InPlaceFixer::Mend(listcheck::MendedList *mended)
{
    std::string error;
    std::string bytes;
    std::unique_ptr<plughost::InputFile> in = ReadFromStart(current_.Get(), &error);
    if (!in)
        return place_.Fail("cannot read " + Quote(path_) + ": " + error, 0);
    if (!listcheck::ReadList(*in, path_, &bytes, &error))
        return place_.Fail(error, 0);
    const std::string shown = listcheck::ShownPath(path_);
    auto tell = [this, &shown](const listcheck::Mend &mend) {
        listcheck::TellMend(err_, shown, mend);
    };
    if (!listcheck::MendList(bytes, tell, mended, &error))
        return place_.Fail(error, 0);
    listcheck::TellTableChanges(err_, shown, *mended);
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
    if (mended.mends == 0)
        return kInstalled;
    if (!WriteMended(mended.bytes) || !place_.StillInPlace() || !place_.PutInPlace(newName_))
        return place_.Status();
    return kInstalled;
}

} // namespace

const char kInstallUsage[] = "usage: kestrawl-check --install DEST FILE [--force] [--dry-run]\n";

const InstallOps &SystemInstallOps()
{
    return systemOps;
}

int Install(const InstallRequest &request, const InstallOps &ops, std::FILE *out, std::FILE *err)
{
    SignalHold hold;
    return Installer(request, ops, out, err).Run();
}

int FixInPlace(const std::string &path, const InstallOps &ops, std::FILE *err, int lockWaitMs)
{
    SignalHold hold;
    return InPlaceFixer(path, ops, err).Run(lockWaitMs);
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
