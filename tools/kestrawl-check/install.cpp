// The install: the new list is written whole to a temporary file beside the
// one the server reads, flushed, checked, and renamed over it.  A rename
// within a folder is atomic, so a reader opens either file whole; the old
// one stays reachable as DEST.previous through a second rename.
#include "install.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "install_check.h"

namespace listinstall
{
namespace
{

// A path as the install's lines show it: as given, but with every byte that
// is not printable ASCII escaped, so that no name can break a line.
std::string Shown(const std::string &path)
{
    return plughost::Escaped(path);
}

int SystemOpen(const char *path, int flags, mode_t mode)
{
    return ::open(path, flags, mode);
}

const InstallOps systemOps = {SystemOpen, ::read,   ::write, ::fsync, ::fstat,
                              ::fchmod,   ::fchown, ::close, ::lstat, ::realpath,
                              ::link,     ::rename, ::unlink};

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

// Keeps the signals that end a program from cutting an install short, so
// that it always gets to remove its temporary files.
class SignalBlock
{
  public:
    SignalBlock()
    {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM})
            sigaddset(&set, sig);
        pthread_sigmask(SIG_BLOCK, &set, &saved_);
    }
    ~SignalBlock() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    SignalBlock(const SignalBlock &) = delete;
    SignalBlock &operator=(const SignalBlock &) = delete;

  private:
    sigset_t saved_;
};

// Names tried for a temporary file before giving up.
constexpr int kAttempts = 100;

class Installer
{
  public:
    Installer(const InstallRequest &request, const InstallOps &ops, std::FILE *out, std::FILE *err)
        : request_(request), ops_(ops), out_(out), err_(err)
    {
    }
    ~Installer();
    Installer(const Installer &) = delete;
    Installer &operator=(const Installer &) = delete;

    int Run();

  private:
    bool Fail(const std::string &what, int error);
    bool ResolveTarget();
    bool OpenFolder();
    bool ReadCurrent(CheckedList *current);
    std::string SiblingName(const char *kind, int attempt) const
    {
        return siblingPrefix_ + kind + "-" + std::to_string(getpid()) + "-" +
               std::to_string(attempt);
    }
    bool CreateTemp(const char *kind, mode_t mode, std::string *name, int *fd);
    bool Copy(int from, const std::string &fromName, int to, const std::string &toName);
    bool OpenList(const std::string &path, int *fd);
    bool CopyBeside(const std::string &from, const char *kind, std::string *name);
    bool KeepOwnerAndMode(int fd, const std::string &name);
    bool FlushAndClose(int *fd, const std::string &name);
    bool KeepPrevious();
    bool Replace();
    void Report(const CheckedList &current, const CheckedList &next);
    int Verdict(const CheckedList &next);

    const InstallRequest &request_;
    const InstallOps &ops_;
    std::FILE *out_;
    std::FILE *err_;

    std::string target_; // the regular file replaced: DEST, or where its link leads
    std::string folder_;
    std::string siblingPrefix_; // names our temporary files beside the target
    bool destExists_ = false;
    bool destMissing_ = false; // known not to exist, rather than not yet looked up
    struct stat destInfo_ = {};
    int folderFd_ = -1;
    std::string temp_; // a file of ours that is still to be renamed or removed
    std::string backupTemp_;
    bool replaced_ = false;
};

Installer::~Installer()
{
    for (const std::string *name : {&temp_, &backupTemp_}) {
        if (!name->empty() && ops_.unlink(name->c_str()) != 0)
            std::fprintf(err_, "kestrawl-check: cannot remove '%s': %s; remove it by hand\n",
                         Shown(*name).c_str(), std::strerror(errno));
    }
    if (folderFd_ >= 0)
        ops_.close(folderFd_);
}

// Says what failed and whether DEST changed; always false.
bool Installer::Fail(const std::string &what, int error)
{
    std::string reason = error != 0 ? std::string(": ") + std::strerror(error) : "";
    if (replaced_)
        std::fprintf(err_,
                     "kestrawl-check: %s%s; '%s' holds the new list, but a crash now could "
                     "still lose it\n",
                     what.c_str(), reason.c_str(), Shown(request_.dest).c_str());
    else
        std::fprintf(err_, "kestrawl-check: %s%s; '%s' %s\n", what.c_str(), reason.c_str(),
                     Shown(request_.dest).c_str(),
                     destMissing_ ? "was not created" : "is unchanged");
    return false;
}

bool Installer::ResolveTarget()
{
    const std::string &dest = request_.dest;
    if (dest.empty())
        return Fail("an empty DEST names no file", 0);
    target_ = dest;
    if (ops_.lstat(dest.c_str(), &destInfo_) != 0) {
        if (errno != ENOENT)
            return Fail("cannot look up '" + Shown(dest) + "'", errno);
        destMissing_ = true;
    } else if (S_ISLNK(destInfo_.st_mode)) {
        // The link is the operator's way of pointing the server at a list kept
        // elsewhere: it stays, and the file it leads to is replaced.
        char resolved[PATH_MAX];
        if (ops_.realpath(dest.c_str(), resolved) == nullptr)
            return Fail("'" + Shown(dest) + "' is a symbolic link that does not lead to a file",
                        errno);
        target_ = resolved;
        if (ops_.lstat(target_.c_str(), &destInfo_) != 0)
            return Fail("cannot look up '" + Shown(target_) + "'", errno);
        destExists_ = true;
    } else {
        destExists_ = true;
    }
    if (destExists_ && S_ISDIR(destInfo_.st_mode))
        return Fail("'" + Shown(dest) + "' is a directory; name the list file in it", 0);
    if (destExists_ && !S_ISREG(destInfo_.st_mode))
        return Fail("'" + Shown(dest) + "' is not a regular file", 0);
    if (target_.back() == '/')
        return Fail("'" + Shown(dest) + "' names a folder; name the list file in it", 0);
    size_t slash = target_.rfind('/');
    folder_ = slash == std::string::npos ? "." : slash == 0 ? "/" : target_.substr(0, slash);
    size_t baseAt = slash == std::string::npos ? 0 : slash + 1;
    siblingPrefix_ = target_.substr(0, baseAt) + "." + target_.substr(baseAt) + ".";
    return true;
}

bool Installer::OpenFolder()
{
    folderFd_ = ops_.open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (folderFd_ >= 0)
        return true;
    if (errno == ENOENT)
        return Fail("the folder '" + Shown(folder_) + "' does not exist", 0);
    if (errno == ENOTDIR)
        return Fail("'" + Shown(folder_) + "' is not a folder", 0);
    return Fail("cannot open the folder '" + Shown(folder_) + "'", errno);
}

bool Installer::ReadCurrent(CheckedList *current)
{
    if (!destExists_)
        return true;
    std::string error;
    if (!CheckForInstall(target_, target_, current, &error))
        return Fail("cannot read the current list: " + error, 0);
    return true;
}

// Creates a file of ours beside the target, never one that exists.
bool Installer::CreateTemp(const char *kind, mode_t mode, std::string *name, int *fd)
{
    for (int attempt = 0; attempt < kAttempts; attempt++) {
        std::string candidate = SiblingName(kind, attempt);
        *fd = ops_.open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                        mode);
        if (*fd >= 0) {
            *name = candidate;
            return true;
        }
        if (errno != EEXIST)
            return Fail("cannot create a file in '" + Shown(folder_) + "'", errno);
    }
    return Fail("cannot create a file in '" + Shown(folder_) + "'", EEXIST);
}

// Copies everything from can read into to, in bounded pieces.
bool Installer::Copy(int from, const std::string &fromName, int to, const std::string &toName)
{
    char buffer[16384];
    for (;;) {
        ssize_t got = ops_.read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return Fail("cannot read '" + Shown(fromName) + "'", errno);
        if (got == 0)
            return true;
        for (ssize_t done = 0; done < got;) {
            ssize_t put = ops_.write(to, buffer + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                return Fail("cannot write the new file in '" + Shown(folder_) + "' (" + toName +
                                ")",
                            put < 0 ? errno : EIO);
            done += put;
        }
    }
}

bool Installer::KeepOwnerAndMode(int fd, const std::string &name)
{
    if (!destExists_)
        return true; // created with the mode the umask gives a new file
    struct stat info;
    if (ops_.fstat(fd, &info) != 0)
        return Fail("cannot look up '" + Shown(name) + "'", errno);
    // A list the server cannot read is an empty list: the owner goes with the
    // permissions, or nothing is installed.
    if ((info.st_uid != destInfo_.st_uid || info.st_gid != destInfo_.st_gid) &&
        ops_.fchown(fd, destInfo_.st_uid, destInfo_.st_gid) != 0)
        return Fail("cannot give the new list the owner of '" + Shown(request_.dest) +
                        "' (run as that user or as root)",
                    errno);
    if (ops_.fchmod(fd, destInfo_.st_mode & 07777) != 0)
        return Fail("cannot give the new list the permissions of '" + Shown(request_.dest) + "'",
                    errno);
    return true;
}

bool Installer::FlushAndClose(int *fd, const std::string &name)
{
    int flushed = ops_.fsync(*fd);
    int flushError = errno;
    int closed = ops_.close(*fd);
    int closeError = errno;
    *fd = -1;
    if (flushed != 0)
        return Fail("cannot flush '" + Shown(name) + "' to disk", flushError);
    if (closed != 0)
        return Fail("cannot write '" + Shown(name) + "'", closeError);
    return true;
}

// Opens a list to copy.  A list is a regular file, as the checker reads it;
// a device could fill the server's disk before it ends.
bool Installer::OpenList(const std::string &path, int *fd)
{
    *fd = ops_.open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY, 0);
    if (*fd < 0)
        return Fail("cannot open '" + Shown(path) + "'", errno);
    struct stat info;
    if (ops_.fstat(*fd, &info) != 0)
        return Fail("cannot look up '" + Shown(path) + "'", errno);
    if (S_ISDIR(info.st_mode))
        return Fail("'" + Shown(path) + "' is a directory", 0);
    if (!S_ISREG(info.st_mode))
        return Fail("'" + Shown(path) + "' is not a regular file", 0);
    return true;
}

// Writes a copy of the file at from beside the target, with DEST's owner and
// permissions, flushed to disk; *name is set as soon as the file exists.
bool Installer::CopyBeside(const std::string &from, const char *kind, std::string *name)
{
    int in = -1;
    int out = -1;
    // Until its owner and mode are set, only we may read the new file.
    bool ok = OpenList(from, &in) && CreateTemp(kind, destExists_ ? 0600 : 0666, name, &out) &&
              Copy(in, from, out, *name) && KeepOwnerAndMode(out, *name) &&
              FlushAndClose(&out, *name);
    if (in >= 0)
        ops_.close(in);
    if (out >= 0)
        ops_.close(out);
    return ok;
}

// DEST.previous becomes the list about to be replaced; it is only ever
// replaced whole, by a rename.
bool Installer::KeepPrevious()
{
    if (!destExists_)
        return true;
    bool linked = false;
    for (int attempt = 0; attempt < kAttempts && !linked; attempt++) {
        std::string candidate = SiblingName("old", attempt);
        if (ops_.link(target_.c_str(), candidate.c_str()) == 0) {
            backupTemp_ = candidate;
            linked = true;
        } else if (errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK || errno == ENOSYS) {
            // No hard links here: the same bytes, written and flushed.
            if (!CopyBeside(target_, "old", &backupTemp_))
                return false;
            linked = true;
        } else if (errno != EEXIST) {
            return Fail("cannot keep the current list as '" + Shown(target_) + ".previous'", errno);
        }
    }
    if (!linked)
        return Fail("cannot keep the current list as '" + Shown(target_) + ".previous'", EEXIST);
    const std::string previous = target_ + ".previous";
    if (ops_.rename(backupTemp_.c_str(), previous.c_str()) != 0)
        return Fail("cannot keep the current list as '" + Shown(previous) + "'", errno);
    backupTemp_.clear();
    return true;
}

bool Installer::Replace()
{
    if (ops_.rename(temp_.c_str(), target_.c_str()) != 0)
        return Fail("cannot put the new list in place of '" + Shown(target_) + "'", errno);
    temp_.clear();
    replaced_ = true;
    // The renames are on disk only once the folder is.
    if (ops_.fsync(folderFd_) != 0)
        return Fail("cannot flush the folder '" + Shown(folder_) + "' to disk", errno);
    return true;
}

void Installer::Report(const CheckedList &current, const CheckedList &next)
{
    const std::string file = Shown(request_.file);
    for (const listcheck::Finding &f : next.firstWarnings)
        std::fprintf(out_, "%s:%" PRId64 ": warning: line %" PRId64 " %s\n", file.c_str(), f.line,
                     f.line, f.message.c_str());
    if (next.warnings > next.firstWarnings.size())
        std::fprintf(out_, "%s: %zu more warnings; kestrawl-check %s shows them all\n",
                     file.c_str(), next.warnings - next.firstWarnings.size(), file.c_str());

    std::vector<std::string> added = Missing(next.entries, current.entries);
    std::vector<std::string> removed = Missing(current.entries, next.entries);
    std::fprintf(out_, "%s: %zu added, %zu removed; %zu entries", Shown(request_.dest).c_str(),
                 added.size(), removed.size(), next.entries.size());
    if (destExists_)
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
    const std::string shownDest = Shown(request_.dest);
    const std::string shownFile = Shown(request_.file);
    const char *dest = shownDest.c_str();
    const char *file = shownFile.c_str();
    if (next.warnings != 0 && !request_.force) {
        std::fprintf(out_,
                     "%srefused: %s has %zu warnings; '%s' is unchanged (--force installs "
                     "it anyway)\n",
                     request_.dryRun ? "dry run: " : "", file, next.warnings, dest);
        return kRefused;
    }
    if (request_.dryRun)
        std::fprintf(out_, "dry run: %s would be installed as %s; nothing written\n", file, dest);
    return kInstalled;
}

int Installer::Run()
{
    if (!ResolveTarget() || !OpenFolder())
        return kCannotInstall;
    CheckedList current;
    if (!ReadCurrent(&current))
        return kCannotInstall;

    // What is checked is the copy about to go live, so that a file changed
    // after the check cannot slip through.
    CheckedList next;
    std::string error;
    if (!request_.dryRun && !CopyBeside(request_.file, "new", &temp_))
        return kCannotInstall;
    if (!CheckForInstall(request_.dryRun ? request_.file : temp_, request_.file, &next, &error)) {
        Fail(error, 0);
        return kCannotInstall;
    }
    Report(current, next);
    int verdict = Verdict(next);
    if (verdict != kInstalled || request_.dryRun)
        return verdict;

    // The operator sees the change before it takes effect, or it does not.
    if (std::fflush(out_) != 0 || std::ferror(out_) != 0) {
        Fail("cannot write standard output", errno != 0 ? errno : EIO);
        return kCannotInstall;
    }
    if (!KeepPrevious() || !Replace())
        return kCannotInstall;
    std::fprintf(out_, "installed %s as %s", Shown(request_.file).c_str(),
                 Shown(request_.dest).c_str());
    if (destExists_)
        std::fprintf(out_, "; the old list is %s.previous", Shown(target_).c_str());
    std::fprintf(out_, "; restart the plugin to apply it\n");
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
    SignalBlock block;
    Installer installer(request, ops, out, err);
    int status = installer.Run();
    std::fflush(out);
    return status;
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
    return Install(request, SystemInstallOps(), stdout, stderr);
}

} // namespace listinstall
