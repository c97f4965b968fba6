// The install under failing file systems and under attack: every call it
// makes failing in turn, the failures operators meet named one by one, the
// folder changed by another program between two calls, a signal or a second
// install arriving at each call, and a reader that keeps opening the live
// list while installs run.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "case_rows.h"
#include "cli/exit_status.h"
#include "host_test_support.h"
#include "install/install.h"
#include "install/replace.h"
#include "list/list_rules.h"

namespace
{

// A failing row of a table prints as its name.
using caserows::operator<<;

namespace fs = std::filesystem;
using hosttest::FolderNames;
using hosttest::ReadFile;

enum class Op {
    Open,
    Openat,
    Read,
    Write,
    Fsync,
    Fstat,
    Fstatat,
    Readlinkat,
    Fchmod,
    Fchown,
    Close,
    Linkat,
    Rename,
    Unlinkat,
    Flock,
    Getxattr,
    Setxattr,
    Removexattr
};

bool EndsWith(const std::string &text, const std::string &tail)
{
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

const char *OpName(Op op)
{
    static const char *const names[] = {
        "open",      "openat",     "read",   "write",     "fsync",     "fstat",
        "fstatat",   "readlinkat", "fchmod", "fchown",    "close",     "linkat",
        "renameat2", "unlinkat",   "flock",  "fgetxattr", "fsetxattr", "fremovexattr"};
    return names[static_cast<int>(op)];
}

// Which call fails: the N-th of all (failAt), or the N-th of one kind
// (failOp, failOpAt), counting only calls on names that start with failName
// when it is set.
// Counted from 1 since the last reset.
struct OpPlan {
    int failAt = 0;
    Op failOp = Op::Open;
    int failOpAt = 0;
    std::string failName;
    int failErrno = EIO;
    ssize_t failedWriteReturns = -1; // 0: a write that puts nothing
    int shortWriteAt = 0;            // the N-th write puts only half its bytes
    int linkErrno = 0;               // every hard link fails so, as on some file systems
    std::string takenKind;           // "new" or "old": the first takenCount names are taken
    int takenCount = 0;
    std::string rootIs;      // the first open of "/" opens this folder instead
    bool noExchange = false; // renameat2 refuses every flag (EINVAL), as on NFS
    // Run before the call numbered 1, 2, ...: another program at work.
    std::function<void(int call)> before;
    // The same, told which call it is and the name it acts on.
    std::function<void(Op op, const char *name)> beforeOp;
    // What happened.
    int calls = 0;
    std::map<Op, int> perOp;
    int failedCall = 0;
    std::set<mode_t> writtenModes; // the mode of each file when it was written
    // A failed close of a file only read loses nothing, and a failed look-up
    // of DEST.previous only means it is made again, so the install may go on.
    std::set<int> readOnly;
    std::set<int> written; // and one never written loses nothing either
    bool failureHarmless = false;
    std::string unremoved; // a file of the install's that it could not remove
    std::string appendTo;  // a file another program adds to, for beforeOp
    bool lockLeft = false; // the lock's name could not be removed, which harms nothing
    int firstNewFile = 0;  // the call that created the first new file
    // DEST's ACL, as the file system would give it, when not 0; and the size
    // of the ACL the new file was given.
    ssize_t aclSize = 0;
    ssize_t aclGiven = -1;
};

OpPlan plan;

bool Fails(Op op, const char *name = nullptr)
{
    plan.calls++;
    if (plan.before)
        plan.before(plan.calls);
    if (plan.beforeOp)
        plan.beforeOp(op, name);
    bool named = plan.failName.empty() ||
                 (name != nullptr && std::string(name).rfind(plan.failName, 0) == 0);
    int nth = named ? ++plan.perOp[op] : 0;
    if (plan.calls != plan.failAt && !(op == plan.failOp && named && nth == plan.failOpAt))
        return false;
    plan.failedCall = plan.calls;
    if (getenv("DEBUGOPS"))
        fprintf(stderr, "DEBUG fail %d %s %s\n", plan.calls, OpName(op), name ? name : "");
    errno = plan.failErrno;
    return true;
}

const listinstall::InstallOps &Real()
{
    return listinstall::SystemInstallOps();
}

bool Taken(const char *name)
{
    if (plan.takenCount == 0 || std::strstr(name, ("." + plan.takenKind + "-").c_str()) == nullptr)
        return false;
    plan.takenCount--;
    errno = EEXIST;
    return true;
}

ssize_t FaultyWrite(int fd, const void *b, size_t n)
{
    struct stat info = {};
    fstat(fd, &info);
    plan.writtenModes.insert(info.st_mode & 07777);
    if (Fails(Op::Write)) {
        if (plan.failedWriteReturns == 0)
            return 0;
        return -1;
    }
    if (plan.perOp[Op::Write] == plan.shortWriteAt && n > 1)
        n /= 2;
    plan.written.insert(fd);
    return Real().write(fd, b, n);
}

const listinstall::InstallOps faultyOps = {
    [](const char *p, int f, mode_t m) {
        if (Fails(Op::Open))
            return -1;
        if (!plan.rootIs.empty() && std::strcmp(p, "/") == 0) {
            std::string root = plan.rootIs;
            plan.rootIs.clear();
            int fd = Real().open(root.c_str(), f, m);
            plan.readOnly.insert(fd);
            return fd;
        }
        int fd = Real().open(p, f, m);
        plan.readOnly.insert(fd);
        return fd;
    },
    [](int d, const char *p, int f, mode_t m) {
        if (Fails(Op::Openat, p)) {
            // Leftovers not looked for are looked for next time.
            plan.failureHarmless = std::strcmp(p, ".") == 0;
            return -1;
        }
        if ((f & O_CREAT) != 0 && Taken(p))
            return -1;
        if ((f & O_CREAT) != 0 && std::strstr(p, ".new-") != nullptr && plan.firstNewFile == 0)
            plan.firstNewFile = plan.calls;
        int fd = Real().openat(d, p, f, m);
        // The folder's listing is closed by closedir, not through the ops; a
        // lock file is never written.
        if (fd >= 0 && ((f & O_ACCMODE) == O_RDONLY || EndsWith(p, ".lock")) &&
            std::strcmp(p, ".") != 0)
            plan.readOnly.insert(fd);
        return fd;
    },
    [](int fd, void *b, size_t n) -> ssize_t {
        return Fails(Op::Read) ? -1 : Real().read(fd, b, n);
    },
    FaultyWrite,
    [](int fd) { return Fails(Op::Fsync) ? -1 : Real().fsync(fd); },
    [](int fd, struct stat *s) { return Fails(Op::Fstat) ? -1 : Real().fstat(fd, s); },
    [](int d, const char *p, struct stat *s, int f) {
        if (!Fails(Op::Fstatat, p))
            return Real().fstatat(d, p, s, f);
        // The backup's names are looked up only to save work, and a
        // leftover that cannot be looked up is kept until the next time.
        const std::string name = p;
        plan.failureHarmless =
            name.find(".old-") != std::string::npos ||
            (name.size() > 9 && name.compare(name.size() - 9, 9, ".previous") == 0);
        return -1;
    },
    [](int d, const char *p, char *b, size_t n) -> ssize_t {
        return Fails(Op::Readlinkat, p) ? -1 : Real().readlinkat(d, p, b, n);
    },
    [](int fd, mode_t m) { return Fails(Op::Fchmod) ? -1 : Real().fchmod(fd, m); },
    [](int fd, uid_t u, gid_t g) { return Fails(Op::Fchown) ? -1 : Real().fchown(fd, u, g); },
    [](int fd) {
        // The descriptor is gone whatever close says, as on Linux.
        bool fail = Fails(Op::Close);
        const bool readOnly = plan.readOnly.erase(fd) != 0;
        const bool written = plan.written.erase(fd) != 0;
        int result = Real().close(fd);
        if (fail)
            plan.failureHarmless = readOnly || !written;
        return fail ? -1 : result;
    },
    [](int fd, const char *from, int td, const char *to, int f) {
        if (Fails(Op::Linkat, to) || Taken(to))
            return -1;
        if (plan.linkErrno != 0) {
            errno = plan.linkErrno;
            return -1;
        }
        return Real().linkat(fd, from, td, to, f);
    },
    [](int fd, const char *from, int td, const char *to, unsigned f) {
        if (Fails(Op::Rename, to))
            return -1;
        if (plan.noExchange && f != 0) {
            errno = EINVAL;
            return -1;
        }
        return Real().renameat2(fd, from, td, to, f);
    },
    [](int d, const char *p, int f) {
        if (!Fails(Op::Unlinkat, p))
            return Real().unlinkat(d, p, f);
        // A lock file left is the next install's lock.
        plan.lockLeft = EndsWith(p, ".lock");
        plan.failureHarmless = plan.lockLeft;
        if (!plan.lockLeft)
            plan.unremoved = p;
        return -1;
    },
    [](int fd, int how) { return Fails(Op::Flock) ? -1 : Real().flock(fd, how); },
    [](int fd, const char *n, void *v, size_t size) -> ssize_t {
        if (Fails(Op::Getxattr))
            return -1;
        if (plan.aclSize == 0)
            return Real().fgetxattr(fd, n, v, size);
        if (size != 0 && size < static_cast<size_t>(plan.aclSize)) {
            errno = ERANGE;
            return -1;
        }
        if (size != 0)
            std::memset(v, 'a', static_cast<size_t>(plan.aclSize));
        return plan.aclSize;
    },
    [](int fd, const char *n, const void *v, size_t size, int f) {
        if (Fails(Op::Setxattr))
            return -1;
        if (plan.aclSize == 0)
            return Real().fsetxattr(fd, n, v, size, f);
        plan.aclGiven = static_cast<ssize_t>(size);
        return 0;
    },
    [](int fd, const char *n) { return Fails(Op::Removexattr) ? -1 : Real().fremovexattr(fd, n); },
    [] { return Real().leaseBreakSeconds(); },
};

mode_t ModeOf(const std::string &path)
{
    struct stat info = {};
    stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// The descriptors the process has open.
std::set<std::string> OpenDescriptors()
{
    return FolderNames("/proc/self/fd");
}

const char kOld[] = "# the live list\n76561198000000001\n76561198000000002\n";
const char kNew[] = "# the edited copy\n76561198000000002\n76561198000000003\n";
const char kAncient[] = "76561198000000000\n";
// The account a game server runs as, here the one that attacks.
constexpr uid_t kAttacker = 65534;
const char kSecret[] = "root:$6$only-root-may-read-this:19000:0:99999:7:::\n";

// An output stream that drops everything.
class NullStream
{
  public:
    NullStream() : stream_(std::fopen("/dev/null", "w")) {}
    ~NullStream() { std::fclose(stream_); }
    NullStream(const NullStream &) = delete;
    NullStream &operator=(const NullStream &) = delete;
    std::FILE *Stream() { return stream_; }

  private:
    std::FILE *stream_;
};

// The install, its failure line written to err as the command line writes
// it; returns the exit status.
int InstallTelling(const listinstall::InstallRequest &request, const listinstall::InstallOps &ops,
                   std::FILE *err, listinstall::InstallReport *kept = nullptr)
{
    listinstall::InstallReport report = listinstall::Install(request, ops);
    if (!report.error.empty())
        std::fprintf(err, "kestrawl-check: %s\n", report.error.c_str());
    if (kept != nullptr)
        *kept = report;
    return listinstall::StatusOf(report);
}

// The same for the mend in place.
int FixTelling(const std::string &file, const listinstall::InstallOps &ops, std::FILE *err,
               listinstall::InstallReport *kept = nullptr)
{
    listinstall::InstallRequest request;
    request.file = file;
    request.lockWaitMs = 0;
    listinstall::InstallReport report = listinstall::FixInPlace(request, ops);
    if (!report.error.empty())
        std::fprintf(err, "kestrawl-check: %s\n", report.error.c_str());
    if (kept != nullptr)
        *kept = report;
    return listinstall::StatusOf(report);
}

// How DEST stands before the install.
enum class Dest {
    Missing,
    Plain,
    Linked,
    PlainWithoutHardLinks,
    InTheRootFolder,
    PlainWithoutExchange
};

std::string DestName(Dest dest)
{
    static const char *const names[] = {"Missing",         "Plain",
                                        "Linked",          "PlainWithoutHardLinks",
                                        "InTheRootFolder", "PlainWithoutExchange"};
    return names[static_cast<int>(dest)];
}

void PrintTo(Dest dest, std::ostream *os)
{
    *os << DestName(dest);
}

void ResetPlan(Dest dest)
{
    plan = OpPlan{};
    plan.linkErrno = dest == Dest::PlainWithoutHardLinks ? EPERM : 0;
    plan.noExchange = dest == Dest::PlainWithoutExchange;
}

// A server folder, the operator's edited copy, DEST as the scenario wants,
// and beside them what an attacker would reach for: a root-only file and a
// folder of other lists.
class InstallScene
{
  public:
    explicit InstallScene(Dest dest) : dest_(dest)
    {
        file_ = dir_.Write("edit/new.txt", kNew);
        server_ = dir_.MakeDir("server");
        lists_ = dir_.MakeDir("lists");
        secret_ = dir_.Write("secret.txt", kSecret);
        chmod(secret_.c_str(), 0600);
        destPath_ = server_ + "/guidblocklist.txt";
        target_ = dest == Dest::Linked ? lists_ + "/main.txt" : destPath_;
        if (dest == Dest::InTheRootFolder) {
            // The server folder stands for "/": DEST is named from there.
            destPath_ = "/guidblocklist.txt";
            plan.rootIs = server_;
        }
        if (dest == Dest::Missing)
            return;
        dir_.Write(fs::relative(target_, dir_.Path()).string(), kOld);
        dir_.Write(fs::relative(target_ + ".previous", dir_.Path()).string(), kAncient);
        chmod(target_.c_str(), 0640);
        if (dest == Dest::Linked)
            fs::create_symlink("../lists/main.txt", destPath_);
    }

    listinstall::InstallRequest Request() const
    {
        listinstall::InstallRequest request;
        request.dest = destPath_;
        request.file = file_;
        request.lockWaitMs = 0;
        return request;
    }

    // The failure line goes to err; the report to *report when given.
    int Install(std::FILE *err, listinstall::InstallReport *report = nullptr)
    {
        return InstallTelling(Request(), faultyOps, err, report);
    }

    // DEST.previous as the install's lines name it.
    std::string ShownPrevious() const
    {
        if (dest_ == Dest::Linked)
            return server_ + "/../lists/main.txt.previous";
        return destPath_ + ".previous";
    }

    // The name the install gives its attempt-th temporary file of kind.
    std::string TempName(const std::string &kind, int attempt) const
    {
        return fs::path(target_).parent_path().string() + "/." +
               fs::path(target_).filename().string() + "." + kind + "-" + std::to_string(getpid()) +
               "-" + std::to_string(attempt);
    }

    // Nothing outside the server folder and the list's own changed, and
    // nothing of the secret leaked into a file.
    void ExpectNothingOutsideChanged() const
    {
        EXPECT_EQ(ReadFile(secret_), kSecret);
        EXPECT_EQ(ModeOf(secret_), 0600u);
        EXPECT_EQ(FolderNames(dir_.Path()),
                  (std::set<std::string>{"edit", "lists", "secret.txt", "server"}));
        EXPECT_EQ(FolderNames(dir_.Path() + "/edit"), std::set<std::string>{"new.txt"});
        EXPECT_EQ(ReadFile(file_), kNew);
        for (const std::string &folder : {server_, lists_}) {
            for (const std::string &name : FolderNames(folder)) {
                const std::string path = folder + "/";
                EXPECT_EQ(ReadFile(path + name).find("only-root"), std::string::npos)
                    << name << " holds the secret";
            }
        }
    }

    // DEST, its backup and the folders, whatever the outcome: DEST and its
    // backup each whole, one of the files they could hold, and no file of
    // the install's left anywhere but the one the failure line names: the
    // old list where it could not become DEST.previous, or a file that
    // could not be removed.
    void ExpectWholeAndTidy(int status, const std::string &errors = "") const
    {
        const bool existed = dest_ != Dest::Missing;
        const bool present = fs::exists(target_);
        const std::string now = ReadFile(target_);
        const std::string folder = fs::path(target_).parent_path().string() + "/";
        std::string oldAt;
        const size_t named = errors.find("; the old list is '");
        if (named != std::string::npos) {
            const size_t from = named + 19;
            oldAt = fs::path(errors.substr(from, errors.find('\'', from) - from)).filename();
            EXPECT_EQ(status, 3);
            EXPECT_EQ(ReadFile(folder + oldAt), kOld);
        }
        if (status == 0 || status == 3) {
            EXPECT_EQ(now, kNew);
        } else if (existed) {
            EXPECT_TRUE(now == kOld || now == kNew) << now;
        } else {
            EXPECT_TRUE(!present || now == kNew) << now;
        }
        if (existed && now == kNew) {
            EXPECT_EQ(ReadFile(target_ + ".previous"), oldAt.empty() ? kOld : kAncient);
            EXPECT_EQ(ModeOf(target_), 0640u);
        }
        if (existed && now == kOld) {
            const std::string previous = ReadFile(target_ + ".previous");
            EXPECT_TRUE(previous == kAncient || previous == kOld) << previous;
        }
        if (dest_ == Dest::Linked) {
            EXPECT_TRUE(fs::is_symlink(destPath_)) << "the link was replaced";
        }

        // Only the list and its backup, wherever the target lives.
        std::set<std::string> inServer;
        std::set<std::string> inLists;
        if (dest_ == Dest::Linked) {
            inServer = {"guidblocklist.txt"};
            inLists = {"main.txt", "main.txt.previous"};
        } else if (existed) {
            inServer = {"guidblocklist.txt", "guidblocklist.txt.previous"};
        } else if (present) {
            inServer = {"guidblocklist.txt"};
        }
        // The lock file stays where it could not be locked or removed; the
        // next install takes it as its lock.
        const std::string lock = "." + fs::path(target_).filename().string() + ".lock";
        const bool lockLeft = plan.lockLeft || errors.find(lock + "'") != std::string::npos;
        for (const std::string &left : {oldAt, plan.unremoved, lockLeft ? lock : ""}) {
            if (!left.empty() && fs::exists(folder + left))
                (dest_ == Dest::Linked ? inLists : inServer).insert(left);
        }
        EXPECT_EQ(FolderNames(server_), inServer);
        EXPECT_EQ(FolderNames(lists_), inLists);
        ExpectNothingOutsideChanged();
    }
    Dest dest_;
    hosttest::ScratchDir dir_;
    std::string file_;
    std::string server_;
    std::string lists_;
    std::string secret_;
    std::string destPath_;
    std::string target_;
};

class EveryCallFailing : public ::testing::TestWithParam<Dest>
{
};

// The N-th call of the install fails, for every N: DEST is the old list or
// the new one, byte for byte, the exit status and the one error line tell
// which, and nothing of the install's is left behind, not a file and not a
// descriptor.
TEST_P(EveryCallFailing, LeavesDestWholeAndNoFileBehind)
{
    ResetPlan(GetParam());
    {
        InstallScene clean(GetParam());
        hosttest::CapturedStream err;
        listinstall::InstallReport report;
        ASSERT_EQ(clean.Install(err.Stream(), &report), 0) << err.Text();
        clean.ExpectWholeAndTidy(0);
        EXPECT_EQ(report.previous, GetParam() != Dest::Missing ? clean.ShownPrevious() : "");
    }
    const OpPlan cleanRun = plan;
    for (Op op : {Op::Open, Op::Openat, Op::Write, Op::Fsync, Op::Close, Op::Rename, Op::Fstatat,
                  Op::Flock})
        EXPECT_GT(cleanRun.perOp.count(op), 0u) << OpName(op) << " is never called";
    if (GetParam() != Dest::Missing) {
        EXPECT_GT(cleanRun.perOp.count(Op::Linkat), 0u);
    }
    // Until it gets DEST's permissions, nobody else may read the new file;
    // a new DEST gets what the umask leaves of 0666.
    EXPECT_EQ(cleanRun.writtenModes, std::set<mode_t>{0600});
    if (GetParam() == Dest::Missing) {
        const mode_t mask = umask(0);
        umask(mask);
        InstallScene scene(Dest::Missing);
        ResetPlan(Dest::Missing);
        hosttest::CapturedStream err;
        ASSERT_EQ(scene.Install(err.Stream()), 0) << err.Text();
        EXPECT_EQ(ModeOf(scene.target_), 0666 & ~mask);
    }

    for (int n = 1; n <= cleanRun.calls + 1; n++) {
        SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(cleanRun.calls) +
                     " fails");
        ResetPlan(GetParam());
        plan.failAt = n;
        InstallScene scene(GetParam());
        hosttest::CapturedStream err;
        const std::set<std::string> descriptors = OpenDescriptors();
        const int status = scene.Install(err.Stream());
        EXPECT_EQ(OpenDescriptors(), descriptors);
        const std::string errors = err.Text();

        scene.ExpectWholeAndTidy(status, errors);
        if (n > cleanRun.calls || plan.failureHarmless) {
            EXPECT_EQ(status, 0) << errors;
            EXPECT_EQ(errors, "");
            continue;
        }
        if (!plan.unremoved.empty() && status == 0) {
            EXPECT_TRUE(EndsWith(errors, plan.unremoved + "': Input/output error; remove it by "
                                                          "hand\n"))
                << errors;
            continue;
        }
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors.find('\n'), errors.size() - 1) << "one line: " << errors;
        // The line ends by saying where DEST stands, and says it truly, and
        // so does the status.  Until DEST is looked up, a missing one is
        // merely unchanged.
        if (ReadFile(scene.target_) == kNew) {
            EXPECT_EQ(status, 3);
            EXPECT_NE(errors.find("' holds the new list"), std::string::npos) << errors;
        } else if (GetParam() == Dest::Missing) {
            EXPECT_EQ(status, 2);
            EXPECT_TRUE(EndsWith(errors, "was not created\n") || EndsWith(errors, "is unchanged\n"))
                << errors;
        } else {
            EXPECT_EQ(status, 2);
            EXPECT_TRUE(EndsWith(errors, "is unchanged\n")) << errors;
        }
    }
}

// A dry run takes the install's steps on files of its own: whichever call
// fails, DEST and its backup stay as they were and nothing of it is left;
// the line says what failed and that DEST is unchanged, and a failure that
// harms nothing leaves the dry run a success.
TEST_P(EveryCallFailing, InADryRunChangesNothing)
{
    ResetPlan(GetParam());
    int calls = 0;
    {
        InstallScene clean(GetParam());
        listinstall::InstallRequest request = clean.Request();
        request.dryRun = true;
        hosttest::CapturedStream err;
        ASSERT_EQ(InstallTelling(request, faultyOps, err.Stream()), 0) << err.Text();
        calls = plan.calls;
    }
    for (int n = 1; n <= calls; n++) {
        SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(calls) + " fails");
        ResetPlan(GetParam());
        plan.failAt = n;
        InstallScene scene(GetParam());
        listinstall::InstallRequest request = scene.Request();
        request.dryRun = true;
        const std::set<std::string> server = FolderNames(scene.server_);
        const std::set<std::string> descriptors = OpenDescriptors();
        hosttest::CapturedStream err;
        const int status = InstallTelling(request, faultyOps, err.Stream());
        const std::string errors = err.Text();
        EXPECT_EQ(OpenDescriptors(), descriptors);
        if (GetParam() == Dest::Missing) {
            EXPECT_FALSE(fs::exists(scene.target_));
        } else {
            EXPECT_EQ(ReadFile(scene.target_), kOld);
            EXPECT_EQ(ReadFile(scene.target_ + ".previous"), kAncient);
        }
        std::set<std::string> left = server;
        const std::string lock = "." + fs::path(scene.target_).filename().string() + ".lock";
        // A lock that was made but not held is the next install's lock.
        const bool lockLeft = plan.lockLeft || errors.find(lock + "'") != std::string::npos;
        for (const std::string &name : {plan.unremoved, lockLeft ? lock : ""}) {
            if (!name.empty() && fs::exists(scene.server_ + "/" + name))
                left.insert(name);
        }
        if (GetParam() != Dest::Linked) {
            EXPECT_EQ(FolderNames(scene.server_), left);
        }
        scene.ExpectNothingOutsideChanged();
        if (plan.failureHarmless && plan.unremoved.empty()) {
            EXPECT_EQ(status, 0) << errors;
            EXPECT_EQ(errors, "");
            continue;
        }
        EXPECT_EQ(status, 2) << errors;
        EXPECT_EQ(errors.find('\n'), errors.size() - 1) << "one line: " << errors;
        EXPECT_TRUE(EndsWith(errors, "is unchanged\n") || EndsWith(errors, "was not created\n") ||
                    EndsWith(errors, "; remove it by hand\n"))
            << errors;
    }
}

INSTANTIATE_TEST_SUITE_P(Dests, EveryCallFailing,
                         ::testing::Values(Dest::Missing, Dest::Plain, Dest::Linked,
                                           Dest::PlainWithoutHardLinks, Dest::InTheRootFolder,
                                           Dest::PlainWithoutExchange),
                         [](const auto &param) { return DestName(param.param); });

// The failures an operator meets, each named on its one line.
struct NamedFailure {
    const char *name;
    Op op;
    int nth;
    int error;
    const char *message;
    bool destIsNew;
    const char *onName = ""; // count only the calls on this name
    bool showsReason = true; // the line ends with strerror(error)
    ssize_t writeReturns = -1;
    const char *reason = nullptr; // the reason the line gives instead, whatever errno says
};

class NamedFailures : public ::testing::TestWithParam<NamedFailure>
{
};

TEST_P(NamedFailures, SayWhatFailedAndWhereDestStands)
{
    const NamedFailure &f = GetParam();
    ResetPlan(Dest::Plain);
    plan.failOp = f.op;
    plan.failOpAt = f.nth;
    plan.failName = f.onName;
    plan.failErrno = f.error;
    plan.failedWriteReturns = f.writeReturns;
    InstallScene scene(Dest::Plain);
    hosttest::CapturedStream err;
    const std::set<std::string> descriptors = OpenDescriptors();
    EXPECT_EQ(scene.Install(err.Stream()), f.destIsNew ? 3 : 2);
    EXPECT_EQ(OpenDescriptors(), descriptors);
    EXPECT_NE(plan.failedCall, 0) << "the planned call never came";
    const std::string errors = err.Text();
    EXPECT_EQ(errors.rfind("kestrawl-check: ", 0), 0u) << errors;
    EXPECT_NE(errors.find(f.message), std::string::npos) << errors;
    if (f.showsReason) {
        EXPECT_NE(errors.find(std::strerror(f.error)), std::string::npos) << errors;
    }
    if (f.reason != nullptr) {
        EXPECT_NE(errors.find(std::string("': ") + f.reason + "; '"), std::string::npos) << errors;
    }
    EXPECT_EQ(ReadFile(scene.target_), f.destIsNew ? kNew : kOld);
    scene.ExpectWholeAndTidy(f.destIsNew ? 3 : 2, errors);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, NamedFailures,
    ::testing::Values(
        NamedFailure{"DiskFull", Op::Write, 1, ENOSPC, "cannot write the new file", false},
        NamedFailure{"DiskQuota", Op::Write, 1, EDQUOT, "cannot write the new file", false},
        // A write that puts nothing would put nothing for ever; it sets no
        // errno, so what an earlier call left there is not its reason.
        NamedFailure{"WritePutsNothing", Op::Write, 1, ENOSPC, "cannot write the new file", false,
                     "", false, 0, "Input/output error"},
        NamedFailure{"FileTooLarge", Op::Write, 1, EFBIG, "cannot write the new file", false},
        NamedFailure{"NoPermissionToCreate", Op::Openat, 1, EACCES, "cannot create a file in",
                     false, ".guidblocklist.txt.new-"},
        NamedFailure{"ReadOnlyFileSystem", Op::Openat, 1, EROFS, "cannot create a file in", false,
                     ".guidblocklist.txt.new-"},
        // The lock is the first file the install makes in the folder.
        NamedFailure{"NoPermissionToCreateTheLock", Op::Openat, 1, EACCES,
                     "cannot create a file in", false, ".guidblocklist.txt.lock"},
        NamedFailure{"NoLocks", Op::Flock, 1, ENOLCK, "cannot lock '", false},
        NamedFailure{"NewFileFlushFails", Op::Fsync, 1, EIO, "cannot flush", false},
        NamedFailure{"ExchangeFails", Op::Rename, 1, EXDEV, "cannot put the new list in place",
                     false},
        // DEST holds the new list; the old one is kept where the line says.
        NamedFailure{"FinalRenameFails", Op::Rename, 2, EIO, "cannot keep the old list as '", true},
        NamedFailure{"BackupLinkFails", Op::Linkat, 1, EIO, "cannot keep the current list as '",
                     false},
        NamedFailure{"FolderFlushFails", Op::Fsync, 2, EIO, "cannot flush the folder", true},
        NamedFailure{"NoPermissionForTheTop", Op::Open, 1, EACCES,
                     "kestrawl-check: cannot open the folder '/': Permission denied; '", false},
        NamedFailure{"NoPermissionForTheFolder", Op::Openat, 1, EACCES, "cannot open the folder",
                     false, "server"},
        // The folder was replaced by a file after its name was looked up.
        NamedFailure{"FolderBecameAFile", Op::Openat, 1, ENOTDIR, "/server' is not a folder; '",
                     false, "server", false},
        NamedFailure{"FolderBecameALink", Op::Openat, 1, ELOOP, "cannot open the folder", false,
                     "server"}),
    caserows::ByName());

// Calls that do part of their work, or none because of a signal, are made
// again for the rest, not taken for failures: the whole new list goes in.
struct PartialCall {
    const char *name;
    Op op;
    int error;        // EINTR, or 0 for a short write
    int shortWriteAt; // the write that puts half
    int nth = 1;      // the call interrupted; counted from the last of a clean run when below 0
};

class PartialCalls : public ::testing::TestWithParam<PartialCall>
{
};

TEST_P(PartialCalls, AreMadeAgainForTheRest)
{
    const PartialCall &c = GetParam();
    int nth = c.nth;
    if (nth < 0) {
        ResetPlan(Dest::Plain);
        InstallScene clean(Dest::Plain);
        hosttest::CapturedStream err;
        ASSERT_EQ(clean.Install(err.Stream()), 0) << err.Text();
        nth += plan.perOp[c.op] + 1;
    }
    ResetPlan(Dest::Plain);
    if (c.error != 0) {
        plan.failOp = c.op;
        plan.failOpAt = nth;
        plan.failErrno = c.error;
    }
    plan.shortWriteAt = c.shortWriteAt;
    InstallScene scene(Dest::Plain);
    hosttest::CapturedStream err;
    EXPECT_EQ(scene.Install(err.Stream()), 0);
    EXPECT_EQ(err.Text(), "");
    EXPECT_GE(plan.perOp[c.op], 2) << "the call was not made again";
    scene.ExpectWholeAndTidy(0);
}

INSTANTIATE_TEST_SUITE_P(Calls, PartialCalls,
                         ::testing::Values(PartialCall{"InterruptedRead", Op::Read, EINTR, 0},
                                           // The check that what the exchange took out is
                                           // the file read, the last two reads.
                                           PartialCall{"InterruptedReadOfWhatCameOut", Op::Read,
                                                       EINTR, 0, -2},
                                           PartialCall{"InterruptedWrite", Op::Write, EINTR, 0},
                                           PartialCall{"ShortWrite", Op::Write, 0, 1}),
                         caserows::ByName());

// A temporary file that cannot be removed is named, so that the operator
// can remove it; the failure it came with still stands, and a dry run that
// leaves one is no success.
TEST(InstallCleanup, NamesATemporaryFileItCannotRemove)
{
    for (bool dryRun : {false, true}) {
        SCOPED_TRACE(dryRun ? "dry run" : "install");
        ResetPlan(Dest::Plain);
        plan.failOp = Op::Unlinkat;
        plan.failOpAt = 1;
        plan.failName = ".guidblocklist.txt.new-";
        // Without an exchange, DEST added to just before the rename: the
        // install stops after the new file is written.
        plan.noExchange = !dryRun;
        plan.beforeOp = [](Op op, const char *) {
            if (op == Op::Rename && plan.noExchange && plan.perOp[Op::Rename] == 0)
                std::ofstream(plan.appendTo, std::ios::app) << "76561198000000009\n";
        };
        InstallScene scene(Dest::Plain);
        plan.appendTo = scene.target_;
        listinstall::InstallRequest request = scene.Request();
        request.dryRun = dryRun;
        hosttest::CapturedStream err;
        EXPECT_EQ(InstallTelling(request, faultyOps, err.Stream()), 2);
        const std::string left = scene.TempName("new", 0);
        // One line: the failure, if any, then the file to remove.
        EXPECT_EQ(err.Text().rfind(dryRun ? "kestrawl-check: cannot remove '"
                                          : "kestrawl-check: '" + scene.destPath_ +
                                                "' was changed by another program",
                                   0),
                  0u)
            << err.Text();
        EXPECT_TRUE(EndsWith(err.Text(), "cannot remove '" + left +
                                             "': Input/output error; remove it by hand\n"))
            << err.Text();
        // The dry run tries the exchange on its own two files, so the name
        // may hold the second name of the old list by then.
        const std::string kept = ReadFile(left);
        EXPECT_TRUE(kept == kNew || (dryRun && kept == kOld)) << kept;
        EXPECT_EQ(ReadFile(scene.target_), kOld + std::string(dryRun ? "" : "76561198000000009\n"));
        EXPECT_EQ(ReadFile(scene.target_ + ".previous"), kAncient);
        fs::remove(left);
    }
}

// The names the install tries for a temporary file, taken: it goes on to the
// next name, and gives up with one line once all 100 are taken, DEST and its
// backup unchanged.
TEST(InstallNames, TriesEveryNameThenGivesUp)
{
    for (const auto &[kind, message] : std::vector<std::pair<std::string, std::string>>{
             {"new", "cannot create a file in 'SERVER': File exists"},
             {"old", "cannot keep the current list as 'SERVER/guidblocklist.txt.previous': "
                     "File exists"}}) {
        for (int taken : {99, 100}) {
            SCOPED_TRACE(kind + ", " + std::to_string(taken) + " names taken");
            ResetPlan(Dest::Plain);
            plan.takenKind = kind;
            plan.takenCount = taken;
            InstallScene scene(Dest::Plain);
            hosttest::CapturedStream err;
            const int status = scene.Install(err.Stream());
            const std::string errors = err.Text();
            if (taken < 100) {
                EXPECT_EQ(status, 0) << errors;
                scene.ExpectWholeAndTidy(0);
                continue;
            }
            EXPECT_EQ(status, 2);
            std::string expected =
                "kestrawl-check: " + message + "; 'SERVER/guidblocklist.txt' is unchanged\n";
            for (size_t at; (at = expected.find("SERVER")) != std::string::npos;)
                expected.replace(at, 6, scene.server_);
            EXPECT_EQ(errors, expected);
            EXPECT_EQ(ReadFile(scene.target_), kOld);
            EXPECT_EQ(ReadFile(scene.target_ + ".previous"), kAncient);
            scene.ExpectWholeAndTidy(2);
        }
    }
}

// What killed installs left beside DEST is gone after the next one, and
// after a dry run, which takes the same steps: but for a hidden old list
// that is the only copy of a list (a kill after the exchange, or the failed
// rename an exit-3 line names, leaves one), whatever its link count; files
// that only look like it stay.
TEST(InstallLeftovers, KilledInstallsFilesAreRemovedUnderTheLock)
{
    const std::vector<std::pair<std::string, bool>> planted = {
        {".guidblocklist.txt.new-4242-0", true}, {".guidblocklist.txt.old-77-99", false},
        {".guidblocklist.txt.new-1-0", true},    {".guidblocklist.txt.new-4242", false},
        {".guidblocklist.txt.new--1-0", false},  {".guidblocklist.txt.new-42a-0", false},
        {".guidblocklist.txt.tmp-1-0", false},   {".other.txt.new-1-0", false},
        {"guidblocklist.txt.new-1-0", false}};
    ResetPlan(Dest::Plain);
    InstallScene scene(Dest::Plain);
    std::set<std::string> expected = {"guidblocklist.txt", "guidblocklist.txt.previous"};
    for (const auto &[name, removed] : planted) {
        scene.dir_.Write("server/" + name, std::string(100000, 'x'));
        if (!removed)
            expected.insert(name);
    }
    // The hidden links a kill before the exchange, or between the two
    // renames, leaves: DEST or DEST.previous still holds them.
    fs::create_hard_link(scene.target_, scene.server_ + "/.guidblocklist.txt.old-5-0");
    fs::create_hard_link(scene.target_ + ".previous",
                         scene.server_ + "/.guidblocklist.txt.old-5-1");
    // The only copy of a list, that a second name elsewhere does not make
    // any less so.
    const std::string only = scene.dir_.Write("server/.guidblocklist.txt.old-6-0", kAncient);
    fs::create_hard_link(only, scene.dir_.Path() + "/lists/second-name");
    expected.insert(".guidblocklist.txt.old-6-0");
    listinstall::InstallRequest dryRun = scene.Request();
    dryRun.dryRun = true;
    NullStream out;
    hosttest::CapturedStream err;
    EXPECT_EQ(InstallTelling(dryRun, faultyOps, err.Stream()), 0) << err.Text();
    EXPECT_EQ(FolderNames(scene.server_), expected);
    EXPECT_EQ(ReadFile(scene.target_), kOld);
    EXPECT_EQ(scene.Install(err.Stream()), 0) << err.Text();
    EXPECT_EQ(FolderNames(scene.server_), expected);
    EXPECT_EQ(ReadFile(scene.target_), kNew);
    EXPECT_EQ(ReadFile(only), kAncient);
}

// A kill between the two renames leaves DEST.previous as a hard link to
// DEST: the next install keeps that file as the backup and leaves nothing.
TEST(InstallLeftovers, PreviousThatIsDestLeavesNoOldFile)
{
    ResetPlan(Dest::Plain);
    InstallScene scene(Dest::Plain);
    fs::remove(scene.target_ + ".previous");
    fs::create_hard_link(scene.target_, scene.target_ + ".previous");
    hosttest::CapturedStream err;
    EXPECT_EQ(scene.Install(err.Stream()), 0) << err.Text();
    scene.ExpectWholeAndTidy(0);
}

// An ACL of any size goes with the new file: one over 4 KiB no longer
// stops every install.
TEST(InstallAcl, OfAnySizeIsKept)
{
    for (ssize_t size : {ssize_t{28}, ssize_t{4096}, ssize_t{70000}}) {
        SCOPED_TRACE(size);
        ResetPlan(Dest::Plain);
        plan.aclSize = size;
        InstallScene scene(Dest::Plain);
        hosttest::CapturedStream err;
        EXPECT_EQ(scene.Install(err.Stream()), 0) << err.Text();
        EXPECT_EQ(plan.aclGiven, size);
        EXPECT_EQ(ReadFile(scene.target_), kNew);
    }
}

// An ACL that cannot be given to the new file stops the install: the server
// could not read the list without it.
TEST(InstallAcl, ThatCannotBeGivenInstallsNothing)
{
    ResetPlan(Dest::Plain);
    plan.aclSize = 28;
    plan.failOp = Op::Setxattr;
    plan.failOpAt = 1;
    InstallScene scene(Dest::Plain);
    hosttest::CapturedStream err;
    EXPECT_EQ(scene.Install(err.Stream()), 2);
    EXPECT_EQ(err.Text(), "kestrawl-check: cannot give the new list the ACL of '" +
                              scene.destPath_ + "': Input/output error; '" + scene.destPath_ +
                              "' is unchanged\n");
    scene.ExpectWholeAndTidy(2);
}

// A DEST larger than any list (here sparse, as an account that may write it
// can make it as large as the disk) is kept as DEST.previous by a second
// link; where none can be made, it is not copied: the install and its dry
// run refuse with one line, having written not a byte.  A DEST within the
// cap is copied from the bytes read.
TEST(InstallLargeDest, IsNeverCopied)
{
    constexpr uintmax_t kSparse = uintmax_t{64} * 1024 * 1024 * 1024;
    for (bool dryRun : {false, true}) {
        for (int linkErrno : {EMLINK, EPERM}) {
            SCOPED_TRACE(std::string(dryRun ? "dry run, " : "install, ") + strerror(linkErrno));
            ResetPlan(Dest::PlainWithoutHardLinks);
            plan.linkErrno = linkErrno;
            InstallScene scene(Dest::PlainWithoutHardLinks);
            ASSERT_EQ(truncate(scene.target_.c_str(), static_cast<off_t>(kSparse)), 0);
            listinstall::InstallRequest request = scene.Request();
            request.dryRun = dryRun;
            hosttest::CapturedStream err;
            EXPECT_EQ(InstallTelling(request, faultyOps, err.Stream()), 2);
            EXPECT_EQ(err.Text(), std::string("kestrawl-check: ") +
                                      "cannot keep the current list as '" + scene.destPath_ +
                                      ".previous': the file system makes no second link to it, "
                                      "and it holds more than 16 MiB, which no list does, so it "
                                      "is not copied; move it away by hand; '" +
                                      scene.destPath_ + "' is unchanged\n");
            EXPECT_EQ(plan.perOp[Op::Write], 0);
            EXPECT_EQ(plan.firstNewFile, 0) << "a file was made";
            EXPECT_EQ(fs::file_size(scene.target_), kSparse);
            EXPECT_EQ(ReadFile(scene.target_ + ".previous"), kAncient);
            EXPECT_EQ(FolderNames(scene.server_),
                      (std::set<std::string>{"guidblocklist.txt", "guidblocklist.txt.previous"}));
        }
    }
    ResetPlan(Dest::PlainWithoutHardLinks);
    plan.linkErrno = EMLINK;
    InstallScene scene(Dest::PlainWithoutHardLinks);
    hosttest::CapturedStream err;
    EXPECT_EQ(scene.Install(err.Stream()), 0) << err.Text();
    EXPECT_EQ(ReadFile(scene.target_ + ".previous"), kOld);
    EXPECT_EQ(ModeOf(scene.target_ + ".previous"), 0640u);
}

// Another program puts its own file in DEST's place just before the
// exchange, and the exchange that would give it its place back fails: DEST
// holds the new list, and the line names the file where the other program's
// now is, which stays.
TEST(InstallExchange, ThatCannotBeUndoneNamesWhereTheOtherFileIs)
{
    ResetPlan(Dest::Plain);
    InstallScene scene(Dest::Plain);
    const std::string other = scene.dir_.Write("server/other.txt", kAncient);
    int renames = 0;
    plan.beforeOp = [&](Op op, const char *) {
        if (op == Op::Rename && ++renames == 1)
            fs::rename(other, scene.target_);
    };
    plan.failOp = Op::Rename;
    plan.failOpAt = 2;
    hosttest::CapturedStream err;
    EXPECT_EQ(scene.Install(err.Stream()), 3);
    const std::string left = scene.TempName("new", 0);
    EXPECT_EQ(err.Text(), "kestrawl-check: '" + scene.destPath_ +
                              "' was changed by another program during the change, and what it "
                              "put there is left as '" +
                              left + "': Input/output error; '" + scene.destPath_ +
                              "' holds the new list, but a crash now could still lose it\n");
    EXPECT_EQ(ReadFile(scene.target_), kNew);
    EXPECT_EQ(ReadFile(left), kAncient);
    EXPECT_EQ(ReadFile(scene.target_ + ".previous"), kAncient);
    EXPECT_EQ(FolderNames(scene.server_),
              (std::set<std::string>{"guidblocklist.txt", "guidblocklist.txt.previous",
                                     fs::path(left).filename()}));
}

// The operator sees the change before it takes effect: a preview that cannot
// be shown stops the install before anything is replaced, and the line says
// why and that DEST is as it was.
TEST(InstallPreview, FailingPreviewInstallsNothing)
{
    for (bool dryRun : {false, true}) {
        SCOPED_TRACE(dryRun ? "dry run" : "install");
        ResetPlan(Dest::Plain);
        InstallScene scene(Dest::Plain);
        listinstall::InstallRequest request = scene.Request();
        request.dryRun = dryRun;
        int previews = 0;
        const listinstall::InstallReport report =
            listinstall::Install(request, faultyOps, [&](const listinstall::InstallReport &seen) {
                previews++;
                EXPECT_EQ(seen.added, std::vector<std::string>{"76561198000000003"});
                EXPECT_FALSE(seen.changed);
                return std::string("cannot write standard output: No space left on device");
            });
        EXPECT_EQ(previews, 1);
        EXPECT_EQ(listinstall::StatusOf(report), 2);
        EXPECT_EQ(report.result, listinstall::InstallResult::Failed);
        EXPECT_FALSE(report.changed);
        EXPECT_EQ(report.error, "cannot write standard output: No space left on device; '" +
                                    scene.destPath_ + "' is unchanged");
        scene.ExpectWholeAndTidy(2);
    }
}

// Installing as root over a list another user owns: the server may run as that
// user, so the new list must stay theirs, with every permission bit, or not
// be installed at all.
TEST(InstallOwner, KeepsTheOwnerAndModeOrInstallsNothing)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    // Another user and group, another user in root's group, root in another
    // group: the new file, made as root, differs in the user, the group or
    // both, and each must be given back.
    const std::pair<uid_t, gid_t> owners[] = {{12345, 23456}, {12345, 0}, {0, 23456}};
    for (const auto &[uid, gid] : owners) {
        for (mode_t mode : {0640, 02640, 01604, 06755}) {
            for (bool chownFails : {false, true}) {
                SCOPED_TRACE(std::to_string(uid) + ":" + std::to_string(gid) + ", mode " +
                             std::to_string(mode) + (chownFails ? ", fchown fails" : ""));
                ResetPlan(Dest::Plain);
                plan.failOp = Op::Fchown;
                plan.failOpAt = chownFails ? 1 : 0;
                plan.failErrno = EPERM;
                InstallScene scene(Dest::Plain);
                ASSERT_EQ(chown(scene.target_.c_str(), uid, gid), 0);
                ASSERT_EQ(chmod(scene.target_.c_str(), mode), 0);
                hosttest::CapturedStream err;
                EXPECT_EQ(scene.Install(err.Stream()), chownFails ? 2 : 0) << err.Text();
                struct stat info = {};
                ASSERT_EQ(stat(scene.target_.c_str(), &info), 0);
                EXPECT_EQ(info.st_uid, uid);
                EXPECT_EQ(info.st_gid, gid);
                EXPECT_EQ(info.st_mode & 07777, mode);
                EXPECT_EQ(ReadFile(scene.target_), chownFails ? kOld : kNew);
            }
        }
    }
}

// Another program at work in the server folder, between two calls of the
// install, for every call: a program of root's, since nobody else may write
// the folder, but one that plants links of another account's.  What it does
// to the folder is its own doing, but nothing outside the folder changes,
// nothing of the root-only file leaks, and DEST.previous holds the list that
// DEST held.
struct Attack {
    const char *name;
    void (*act)(const InstallScene &scene);
    int linkErrno;
    Dest dest = Dest::Plain;
    std::vector<std::string> someRunSays = {}; // what one of the runs at least says
};

const char kPlanted[] = "76561198000000666\n";

// Puts a symbolic link of the attacker's in place of path.
void PlantLink(const std::string &to, const std::string &path)
{
    fs::create_symlink(to, path);
    EXPECT_EQ(lchown(path.c_str(), kAttacker, kAttacker), 0);
}

void SwapDestForLink(const InstallScene &scene)
{
    fs::remove(scene.target_);
    PlantLink(scene.secret_, scene.target_);
}

void SwapPreviousForLink(const InstallScene &scene)
{
    fs::remove(scene.target_ + ".previous");
    PlantLink(scene.secret_, scene.target_ + ".previous");
}

void CreateDest(const InstallScene &scene)
{
    if (!fs::exists(scene.target_))
        scene.dir_.Write("server/guidblocklist.txt", kPlanted);
}

void SwapFolderForLink(const InstallScene &scene)
{
    fs::rename(scene.server_, scene.dir_.Path() + "/moved");
    PlantLink(scene.lists_, scene.server_);
}

class Attacks : public ::testing::TestWithParam<Attack>
{
};

TEST_P(Attacks, NothingOutsideTheFolderChanges)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "links of another account's take root to plant";
    const Attack &attack = GetParam();
    ResetPlan(attack.dest);
    plan.linkErrno = attack.linkErrno;
    int calls = 0;
    std::string said;
    {
        InstallScene clean(attack.dest);
        hosttest::CapturedStream err;
        ASSERT_EQ(clean.Install(err.Stream()), 0) << err.Text();
        calls = plan.calls;
    }
    for (int n = 1; n <= calls; n++) {
        SCOPED_TRACE("before call " + std::to_string(n));
        ResetPlan(attack.dest);
        plan.linkErrno = attack.linkErrno;
        InstallScene scene(attack.dest);
        plan.before = [&scene, &attack, n](int call) {
            if (call == n)
                attack.act(scene);
        };
        hosttest::CapturedStream err;
        const int status = scene.Install(err.Stream());
        plan.before = nullptr;
        const std::string errors = err.Text();
        said += errors;
        EXPECT_TRUE(status == 0 || status == 2) << status << errors;
        EXPECT_EQ(status == 0, errors.empty()) << errors;

        // Wherever the server folder is now, DEST is whole and its backup
        // is the list it held, unless the attacker's link stands there.
        std::string folder = scene.server_;
        if (fs::exists(scene.dir_.Path() + "/moved"))
            folder = scene.dir_.Path() + "/moved";
        const std::string dest = folder + "/guidblocklist.txt";
        const std::string now = ReadFile(dest);
        if (fs::is_symlink(dest)) {
            // The attacker's own doing, after the install or instead of it.
        } else if (status == 0) {
            EXPECT_EQ(now, kNew);
        } else if (fs::exists(dest)) {
            EXPECT_TRUE(now == kOld || now == kPlanted) << now;
        }
        if (!fs::is_symlink(dest + ".previous") && fs::exists(dest + ".previous")) {
            const std::string previous = ReadFile(dest + ".previous");
            EXPECT_TRUE(previous == kOld || previous == kPlanted ||
                        (status != 0 && previous == kAncient))
                << previous;
        }
        for (const std::string &name : FolderNames(folder))
            EXPECT_EQ(name.rfind(".guidblocklist.txt.", 0), std::string::npos) << name;
        EXPECT_EQ(FolderNames(scene.lists_), std::set<std::string>{});
        EXPECT_EQ(ReadFile(scene.secret_), kSecret);
        EXPECT_EQ(ModeOf(scene.secret_), 0600u);
        EXPECT_EQ(ReadFile(scene.file_), kNew);
    }
    for (const std::string &line : attack.someRunSays)
        EXPECT_NE(said.find(line), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(Attacks, Attacks,
                         ::testing::Values(Attack{"DestBecomesALink",
                                                  SwapDestForLink,
                                                  0,
                                                  Dest::Plain,
                                                  {"' stays as the other program left it\n"}},
                                           Attack{"DestBecomesALinkWithoutExchange",
                                                  SwapDestForLink,
                                                  0,
                                                  Dest::PlainWithoutExchange,
                                                  {"was changed by another program during the "
                                                   "change; ",
                                                   "' stays as the other program left it\n"}},
                                           Attack{"DestBecomesALinkWithoutHardLinks",
                                                  SwapDestForLink,
                                                  EMLINK,
                                                  Dest::Plain,
                                                  {"was changed by another program during the "
                                                   "change"}},
                                           Attack{"NewDestAppears",
                                                  CreateDest,
                                                  0,
                                                  Dest::Missing,
                                                  {"was created by another program during the "
                                                   "change; ",
                                                   "' stays as the other program left it\n"}},
                                           Attack{"PreviousBecomesALink", SwapPreviousForLink, 0},
                                           Attack{"FolderBecomesALink", SwapFolderForLink, EMLINK}),
                         caserows::ByName());

// A second install of another list starting at each call of the first: it
// waits for the lock and is refused with its own line, or ran before the
// first took it; both lists are accounted for either way.
TEST(InstallLock, SecondInstallAtEveryCallIsRefusedOrComesFirst)
{
    ResetPlan(Dest::Plain);
    int calls = 0;
    {
        InstallScene clean(Dest::Plain);
        hosttest::CapturedStream err;
        ASSERT_EQ(clean.Install(err.Stream()), 0) << err.Text();
        calls = plan.calls;
    }
    const char other[] = "76561198000000009\n";
    for (int n = 1; n <= calls; n++) {
        SCOPED_TRACE("second install before call " + std::to_string(n));
        ResetPlan(Dest::Plain);
        InstallScene scene(Dest::Plain);
        const std::string otherFile = scene.dir_.Write("other.txt", other);
        hosttest::CapturedStream secondErr;
        int second = -1;
        plan.before = [&](int call) {
            if (call != n)
                return;
            listinstall::InstallRequest request = scene.Request();
            request.file = otherFile;
            NullStream out;
            second = InstallTelling(request, Real(), secondErr.Stream());
        };
        hosttest::CapturedStream err;
        EXPECT_EQ(scene.Install(err.Stream()), 0) << err.Text();
        plan.before = nullptr;
        fs::remove(otherFile);
        if (second == 0) {
            // It ran before the first took the lock, or once the first had
            // let it go.
            EXPECT_EQ((std::set<std::string>{ReadFile(scene.target_),
                                             ReadFile(scene.target_ + ".previous")}),
                      (std::set<std::string>{kNew, other}));
            continue;
        }
        EXPECT_EQ(ReadFile(scene.target_), kNew);
        EXPECT_EQ(second, 2);
        EXPECT_EQ(secondErr.Text(), "kestrawl-check: another install holds the list in '" +
                                        scene.server_ + "'; try again once it has ended; '" +
                                        scene.destPath_ + "' is unchanged\n");
        scene.ExpectWholeAndTidy(0);
    }
}

// The wait for the lock is bounded, and an install that ends within it lets
// the waiting one go on.
TEST(InstallLock, WaitsForTheHolderUpToTheBound)
{
    for (int holdMs : {50, -1}) {
        SCOPED_TRACE(holdMs < 0 ? "held for good" : "held for 50 ms");
        ResetPlan(Dest::Plain);
        InstallScene scene(Dest::Plain);
        const std::string lock = scene.server_ + "/.guidblocklist.txt.lock";
        int holder = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_EQ(flock(holder, LOCK_EX), 0);
        std::thread release([&] {
            if (holdMs >= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
                flock(holder, LOCK_UN);
            }
        });
        listinstall::InstallRequest request = scene.Request();
        request.lockWaitMs = 2000;
        if (holdMs < 0)
            request.lockWaitMs = 100;
        NullStream out;
        hosttest::CapturedStream err;
        const auto start = std::chrono::steady_clock::now();
        const int status = InstallTelling(request, faultyOps, err.Stream());
        const auto waited = std::chrono::steady_clock::now() - start;
        release.join();
        close(holder);
        fs::remove(lock);
        EXPECT_EQ(status, holdMs < 0 ? 2 : 0) << err.Text();
        EXPECT_GE(waited, std::chrono::milliseconds(holdMs < 0 ? 100 : 50));
        EXPECT_LT(waited, std::chrono::milliseconds(1500));
        scene.ExpectWholeAndTidy(status);
    }
}

// --max-removed is judged on DEST as read before the lock, so that a
// refused change takes no lock and writes nothing, and again on DEST as read
// under it, since another install may have changed DEST meanwhile.  kNew
// takes one entry out of kOld.
TEST(InstallMaxRemoved, JudgedBeforeTheLockAndAgainUnderIt)
{
    struct Case {
        const char *name;
        uint64_t most;
        const char *meanwhile; // DEST as another install leaves it before the lock
        int status;
        int locks; // flock calls
    };
    for (const Case &c : std::vector<Case>{
             {"refused on the first read", 0, nullptr, 1, 0},
             {"let through", 1, nullptr, 0, 1},
             {"refused under the lock", 1, "76561198000000001\n76561198000000009\n", 1, 1}}) {
        SCOPED_TRACE(c.name);
        ResetPlan(Dest::Plain);
        InstallScene scene(Dest::Plain);
        plan.beforeOp = [&](Op op, const char *) {
            if (op == Op::Flock && c.meanwhile != nullptr && plan.perOp[Op::Flock] == 0)
                scene.dir_.Write("server/guidblocklist.txt", c.meanwhile);
        };
        listinstall::InstallRequest request = scene.Request();
        request.maxRemoved = c.most;
        listinstall::InstallReport report;
        hosttest::CapturedStream err;
        EXPECT_EQ(InstallTelling(request, faultyOps, err.Stream(), &report), c.status)
            << err.Text();
        plan.beforeOp = nullptr;
        EXPECT_EQ(plan.perOp[Op::Flock], c.locks);
        EXPECT_EQ(report.overMaxRemoved, c.status == 1);
        EXPECT_EQ(report.removed.size(), c.meanwhile != nullptr ? 2u : 1u);
        EXPECT_EQ(ReadFile(scene.target_), c.status == 0            ? kNew
                                           : c.meanwhile != nullptr ? c.meanwhile
                                                                    : kOld);
        if (c.locks == 0) {
            EXPECT_EQ(plan.perOp[Op::Write], 0) << "a refused change wrote";
        }
    }
}

// Signals raised at each call of the install: from before the new file is
// written on, those that end a program wait until it is done and then take
// effect, and a reader going away and a file-size limit are ignored, the
// install's writes failing instead.  Before, while the change is shown,
// nothing is written yet, and they take effect at once.
std::atomic<int> delivered{0};
std::atomic<int> deliveredAtCall{0};

void CountDelivery(int /*sig*/)
{
    delivered++;
    deliveredAtCall = plan.calls;
}

struct HeldSignal {
    int sig;
    bool takesEffect;
};

// SIGTERM as TERM; a real-time signal, which has no name, as RT and its number.
std::string SignalName(int sig)
{
    return sigabbrev_np(sig) != nullptr ? sigabbrev_np(sig) : "RT" + std::to_string(sig);
}

void PrintTo(const HeldSignal &s, std::ostream *os)
{
    *os << SignalName(s.sig);
}

class HeldSignals : public ::testing::TestWithParam<HeldSignal>
{
};

TEST_P(HeldSignals, WaitUntilTheInstallIsDone)
{
    const HeldSignal &s = GetParam();
    struct sigaction count = {};
    count.sa_handler = CountDelivery;
    sigemptyset(&count.sa_mask);
    struct sigaction saved = {};
    ASSERT_EQ(sigaction(s.sig, &count, &saved), 0);
    ResetPlan(Dest::Plain);
    int calls = 0;
    {
        InstallScene clean(Dest::Plain);
        hosttest::CapturedStream err;
        ASSERT_EQ(clean.Install(err.Stream()), 0);
        calls = plan.calls;
    }
    for (int n = 1; n <= calls; n++) {
        SCOPED_TRACE("raised before call " + std::to_string(n));
        ResetPlan(Dest::Plain);
        InstallScene scene(Dest::Plain);
        delivered = 0;
        plan.before = [n, &s](int call) {
            if (call == n)
                raise(s.sig);
        };
        hosttest::CapturedStream err;
        const int status = scene.Install(err.Stream());
        plan.before = nullptr;
        EXPECT_EQ(status, 0) << err.Text();
        ASSERT_NE(plan.firstNewFile, 0);
        const bool atOnce = delivered.load() == 1 && deliveredAtCall.load() == n;
        if (n >= plan.firstNewFile || !atOnce) {
            EXPECT_EQ(delivered.load(), s.takesEffect ? 1 : 0);
            if (s.takesEffect) {
                EXPECT_EQ(deliveredAtCall.load(), plan.calls) << "delivered before the last call";
            }
        }
        scene.ExpectWholeAndTidy(status);
    }
    sigaction(s.sig, &saved, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Signals, HeldSignals,
                         ::testing::Values(HeldSignal{SIGTERM, true}, HeldSignal{SIGINT, true},
                                           HeldSignal{SIGHUP, true}, HeldSignal{SIGQUIT, true},
                                           HeldSignal{SIGUSR1, true}, HeldSignal{SIGUSR2, true},
                                           HeldSignal{SIGALRM, true}, HeldSignal{SIGVTALRM, true},
                                           HeldSignal{SIGPROF, true}, HeldSignal{SIGIO, true},
                                           HeldSignal{SIGXCPU, true}, HeldSignal{SIGPWR, true},
                                           HeldSignal{SIGRTMIN, true}, HeldSignal{SIGRTMAX, true},
                                           HeldSignal{SIGPIPE, false}, HeldSignal{SIGXFSZ, false}),
                         [](const auto &param) { return SignalName(param.param.sig); });

// The in-place mend replaces FILE through the install's own steps: the N-th
// call failing, for every N, leaves FILE the old list or the mended one
// whole, with its permissions, and nothing else.
TEST(FixInPlaceFailing, LeavesFileWholeAndNoFileBehind)
{
    const char unmended[] = "76561198000000002 # cheater\n76561198000000003\n";
    hosttest::ScratchDir dir;
    std::string mended;
    {
        ResetPlan(Dest::Plain);
        const std::string file = dir.Write("server/list.txt", unmended);
        chmod(file.c_str(), 0604);
        hosttest::CapturedStream err;
        listinstall::InstallReport report;
        ASSERT_EQ(FixTelling(file, faultyOps, err.Stream(), &report), 0) << err.Text();
        mended = ReadFile(file);
        ASSERT_NE(mended, unmended);
        EXPECT_EQ(ModeOf(file), 0604u);
        ASSERT_FALSE(report.mends.empty());
        EXPECT_EQ(report.mends[0].line, 1);
        EXPECT_TRUE(report.changed);
        EXPECT_EQ(report.result, listinstall::InstallResult::Installed);
    }
    const int calls = plan.calls;
    for (int n = 1; n <= calls; n++) {
        SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(calls) + " fails");
        ResetPlan(Dest::Plain);
        plan.failAt = n;
        const std::string file = dir.Write("server/list.txt", unmended);
        chmod(file.c_str(), 0604);
        hosttest::CapturedStream err;
        const std::set<std::string> descriptors = OpenDescriptors();
        const int status = FixTelling(file, faultyOps, err.Stream());
        EXPECT_EQ(OpenDescriptors(), descriptors);
        const std::string now = ReadFile(file);
        const std::string errors = err.Text();
        std::set<std::string> names = {"list.txt"};
        if (!plan.unremoved.empty())
            names.insert(plan.unremoved);
        // The lock file stays where it could not be locked or removed.
        if ((plan.lockLeft || errors.find(".list.txt.lock'") != std::string::npos) &&
            fs::exists(dir.Path() + "/server/.list.txt.lock"))
            names.insert(".list.txt.lock");
        EXPECT_EQ(FolderNames(dir.Path() + "/server"), names);
        fs::remove(dir.Path() + "/server/.list.txt.lock");
        EXPECT_EQ(ModeOf(file), 0604u);
        if (plan.failureHarmless) {
            EXPECT_EQ(status, 0) << errors;
            continue;
        }
        if (!plan.unremoved.empty() && status == 0) {
            EXPECT_TRUE(EndsWith(errors, "remove it by hand\n")) << errors;
            fs::remove(dir.Path() + "/server/" + plan.unremoved);
            continue;
        }
        EXPECT_EQ(status, now == mended ? 3 : 2) << errors;
        EXPECT_TRUE(now == mended || now == unmended) << now;
        std::string tail = "'" + file;
        tail += now == mended ? "' holds the mended list, but a crash now could still lose it\n"
                              : "' is unchanged\n";
        EXPECT_TRUE(EndsWith(errors, tail)) << errors;
    }
}

// count IDs, each under a comment line as operators note why, so that the
// file is long while the check stays quick.
std::string NotedIdList(int count, int first)
{
    std::string text;
    for (int i = 0; i < count; i++)
        text += "# banned for cheating, reported by a moderator, see the forum thread\n" +
                std::to_string(76561198000000000ULL + static_cast<unsigned>(first + i)) + "\n";
    return text;
}

// A server that restarts at any moment: a reader opening DEST over and over
// while installs swap two lists of different lengths (the longer one, 26 KB,
// takes more than one write) sees one of the two whole, every time.  The run
// ends on counts, not on a clock: 60 installs, and 1000 reads at least.
TEST(InstallUnderReader, ReaderSeesOnlyWholeLists)
{
    hosttest::ScratchDir dir;
    const std::string lists[2] = {NotedIdList(100, 0), NotedIdList(300, 5000)};
    const std::string files[2] = {dir.Write("a.txt", lists[0]), dir.Write("b.txt", lists[1])};
    const std::string dest = dir.Write("server/guidblocklist.txt", lists[0]);

    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    int torn = 0;
    int missing = 0;
    // Reads as the host does: open, read to the end, close.
    std::thread reader([&] {
        char buffer[4096];
        while (!stop.load()) {
            int fd = open(dest.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                missing++;
                continue;
            }
            std::string text;
            for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
                text.append(buffer, static_cast<size_t>(n));
            close(fd);
            reads++;
            torn += text != lists[0] && text != lists[1];
        }
    });

    NullStream out;
    hosttest::CapturedStream err;
    int installs = 0;
    int failed = 0;
    while (installs < 60 || reads.load() < 1000) {
        listinstall::InstallRequest request;
        request.dest = dest;
        request.file = files[(installs + 1) % 2];
        failed += InstallTelling(request, Real(), err.Stream()) != 0;
        installs++;
    }
    stop = true;
    reader.join();

    EXPECT_EQ(failed, 0) << err.Text();
    EXPECT_EQ(torn, 0) << "of " << reads << " reads during " << installs << " installs";
    EXPECT_EQ(missing, 0) << "DEST was missing for a moment";
    EXPECT_EQ(FolderNames(dir.Path() + "/server"),
              (std::set<std::string>{"guidblocklist.txt", "guidblocklist.txt.previous"}));
}

} // namespace
