// The install under failing file systems: every call it makes failing in
// turn, the failures operators meet named one by one, and a reader that
// keeps opening the live list while installs run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "host_test_support.h"
#include "install.h"

namespace
{

namespace fs = std::filesystem;
using hosttest::FolderNames;
using hosttest::ReadFile;

enum class Op {
    Open,
    Read,
    Write,
    Fsync,
    Fstat,
    Fchmod,
    Fchown,
    Close,
    Lstat,
    Realpath,
    Link,
    Rename,
    Unlink
};

const char *OpName(Op op)
{
    static const char *const names[] = {"open",   "read",   "write", "fsync", "fstat",
                                        "fchmod", "fchown", "close", "lstat", "realpath",
                                        "link",   "rename", "unlink"};
    return names[static_cast<int>(op)];
}

// Which call fails: the N-th of all (failAt), or the N-th of one kind
// (failOp, failOpAt).  Counted from 1 since the last reset.
struct OpPlan {
    int failAt = 0;
    Op failOp = Op::Open;
    int failOpAt = 0;
    int failErrno = EIO;
    bool noHardLinks = false; // every link fails as on a file system without them
    // What happened.
    int calls = 0;
    std::map<Op, int> perOp;
    int failedCall = 0;
    // A failed close of a file only read loses nothing, so the install may
    // go on; these are the descriptors it opened read-only.
    std::set<int> readOnly;
    bool failureHarmless = false;
};

OpPlan plan;

bool Fails(Op op)
{
    plan.calls++;
    int nth = ++plan.perOp[op];
    if (plan.calls != plan.failAt && !(op == plan.failOp && nth == plan.failOpAt))
        return false;
    plan.failedCall = plan.calls;
    errno = plan.failErrno;
    return true;
}

const listinstall::InstallOps &Real()
{
    return listinstall::SystemInstallOps();
}

const listinstall::InstallOps faultyOps = {
    [](const char *p, int f, mode_t m) {
        if (Fails(Op::Open))
            return -1;
        int fd = Real().open(p, f, m);
        if (fd >= 0 && (f & O_ACCMODE) == O_RDONLY)
            plan.readOnly.insert(fd);
        return fd;
    },
    [](int fd, void *b, size_t n) -> ssize_t {
        return Fails(Op::Read) ? -1 : Real().read(fd, b, n);
    },
    [](int fd, const void *b, size_t n) -> ssize_t {
        return Fails(Op::Write) ? -1 : Real().write(fd, b, n);
    },
    [](int fd) { return Fails(Op::Fsync) ? -1 : Real().fsync(fd); },
    [](int fd, struct stat *s) { return Fails(Op::Fstat) ? -1 : Real().fstat(fd, s); },
    [](int fd, mode_t m) { return Fails(Op::Fchmod) ? -1 : Real().fchmod(fd, m); },
    [](int fd, uid_t u, gid_t g) { return Fails(Op::Fchown) ? -1 : Real().fchown(fd, u, g); },
    [](int fd) {
        // The descriptor is gone whatever close says, as on Linux.
        bool fail = Fails(Op::Close);
        bool readOnly = plan.readOnly.erase(fd) != 0;
        int result = Real().close(fd);
        if (fail)
            plan.failureHarmless = readOnly;
        return fail ? -1 : result;
    },
    [](const char *p, struct stat *s) { return Fails(Op::Lstat) ? -1 : Real().lstat(p, s); },
    [](const char *p, char *r) { return Fails(Op::Realpath) ? nullptr : Real().realpath(p, r); },
    [](const char *from, const char *to) {
        if (Fails(Op::Link))
            return -1;
        if (plan.noHardLinks) {
            errno = EPERM;
            return -1;
        }
        return Real().link(from, to);
    },
    [](const char *from, const char *to) {
        return Fails(Op::Rename) ? -1 : Real().rename(from, to);
    },
    [](const char *p) { return Fails(Op::Unlink) ? -1 : Real().unlink(p); },
};

mode_t ModeOf(const std::string &path)
{
    struct stat info = {};
    stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

const char kOld[] = "# the live list\n76561198000000001\n76561198000000002\n";
const char kNew[] = "# the edited copy\n76561198000000002\n76561198000000003\n";
const char kAncient[] = "76561198000000000\n";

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

// How DEST stands before the install.
enum class Dest { Missing, Plain, Linked, PlainWithoutHardLinks };

std::string DestName(Dest dest)
{
    static const char *const names[] = {"Missing", "Plain", "Linked", "PlainWithoutHardLinks"};
    return names[static_cast<int>(dest)];
}

// A server folder, the operator's edited copy, and DEST as the scenario wants.
class InstallScene
{
  public:
    explicit InstallScene(Dest dest) : dest_(dest)
    {
        file_ = dir_.Write("edit/new.txt", kNew);
        server_ = dir_.MakeDir("server");
        lists_ = dir_.MakeDir("lists");
        destPath_ = server_ + "/guidblocklist.txt";
        target_ = dest == Dest::Linked ? lists_ + "/main.txt" : destPath_;
        if (dest == Dest::Missing)
            return;
        dir_.Write(fs::relative(target_, dir_.Path()).string(), kOld);
        dir_.Write(fs::relative(target_ + ".previous", dir_.Path()).string(), kAncient);
        chmod(target_.c_str(), 0640);
        if (dest == Dest::Linked)
            fs::create_symlink("../lists/main.txt", destPath_);
    }

    // out drops everything unless given.
    int Install(std::FILE *err, std::FILE *out = nullptr)
    {
        NullStream dropped;
        listinstall::InstallRequest request;
        request.dest = destPath_;
        request.file = file_;
        return listinstall::Install(request, faultyOps, out != nullptr ? out : dropped.Stream(),
                                    err);
    }

    // The name the install gives its attempt-th temporary file of kind.
    std::string TempName(const std::string &kind, int attempt) const
    {
        return fs::path(target_).parent_path().string() + "/." +
               fs::path(target_).filename().string() + "." + kind + "-" + std::to_string(getpid()) +
               "-" + std::to_string(attempt);
    }

    // DEST, its backup and the folders, whatever the outcome: DEST and its
    // backup each whole, one of the files they could hold, and no file of
    // the install's left anywhere.
    void ExpectWholeAndTidy(int status) const
    {
        const bool existed = dest_ != Dest::Missing;
        const bool present = fs::exists(target_);
        const std::string now = ReadFile(target_);
        if (status == 0) {
            EXPECT_EQ(now, kNew);
        } else if (existed) {
            EXPECT_TRUE(now == kOld || now == kNew) << now;
        } else {
            EXPECT_TRUE(!present || now == kNew) << now;
        }
        if (existed && now == kNew) {
            EXPECT_EQ(ReadFile(target_ + ".previous"), kOld);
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
        EXPECT_EQ(FolderNames(server_), inServer);
        EXPECT_EQ(FolderNames(lists_), inLists);
        EXPECT_EQ(ReadFile(file_), kNew);
    }
    Dest dest_;
    hosttest::ScratchDir dir_;
    std::string file_;
    std::string server_;
    std::string lists_;
    std::string destPath_;
    std::string target_;
};

void ResetPlan(Dest dest)
{
    plan = OpPlan{};
    plan.noHardLinks = dest == Dest::PlainWithoutHardLinks;
}

class EveryCallFailing : public ::testing::TestWithParam<Dest>
{
};

// The N-th call of the install fails, for every N: DEST is the old list or
// the new one, byte for byte, the exit status and the one error line tell
// which, and nothing of the install's is left behind.
TEST_P(EveryCallFailing, LeavesDestWholeAndNoFileBehind)
{
    ResetPlan(GetParam());
    {
        InstallScene clean(GetParam());
        hosttest::CapturedStream err;
        ASSERT_EQ(clean.Install(err.Stream()), 0) << err.Text();
        clean.ExpectWholeAndTidy(0);
    }
    const OpPlan cleanRun = plan;
    for (Op op : {Op::Open, Op::Write, Op::Fsync, Op::Close, Op::Rename, Op::Lstat})
        EXPECT_GT(cleanRun.perOp.count(op), 0u) << OpName(op) << " is never called";
    if (GetParam() != Dest::Missing) {
        EXPECT_GT(cleanRun.perOp.count(Op::Link), 0u);
    }

    for (int n = 1; n <= cleanRun.calls + 1; n++) {
        SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(cleanRun.calls) +
                     " fails");
        ResetPlan(GetParam());
        plan.failAt = n;
        InstallScene scene(GetParam());
        hosttest::CapturedStream err;
        const int status = scene.Install(err.Stream());
        const std::string errors = err.Text();

        scene.ExpectWholeAndTidy(status);
        if (n > cleanRun.calls || plan.failureHarmless) {
            EXPECT_EQ(status, 0) << errors;
            EXPECT_EQ(errors, "");
            continue;
        }
        EXPECT_EQ(status, 2);
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors.find('\n'), errors.size() - 1) << "one line: " << errors;
        // The line ends by saying where DEST stands, and says it truly.  Until
        // DEST is looked up, a missing one is merely unchanged.
        auto endsWith = [&](const std::string &tail) {
            return errors.size() >= tail.size() &&
                   errors.compare(errors.size() - tail.size(), tail.size(), tail) == 0;
        };
        if (ReadFile(scene.target_) == kNew)
            EXPECT_TRUE(endsWith("a crash now could still lose it\n")) << errors;
        else if (GetParam() == Dest::Missing)
            EXPECT_TRUE(endsWith("was not created\n") || endsWith("is unchanged\n")) << errors;
        else
            EXPECT_TRUE(endsWith("is unchanged\n")) << errors;
    }
}

INSTANTIATE_TEST_SUITE_P(Dests, EveryCallFailing,
                         ::testing::Values(Dest::Missing, Dest::Plain, Dest::Linked,
                                           Dest::PlainWithoutHardLinks),
                         [](const auto &param) { return DestName(param.param); });

// The failures an operator meets, each named on its one line.  The calls are
// counted in the order an install of an existing DEST makes them: opens of
// the folder, the edited copy, then the new file; fsyncs of the new file,
// then the folder; renames of the backup, then the new file.
struct NamedFailure {
    const char *name;
    Op op;
    int nth;
    int error;
    const char *message;
    bool destIsNew;
    bool showsReason = true; // the line ends with strerror(error)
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
    plan.failErrno = f.error;
    InstallScene scene(Dest::Plain);
    hosttest::CapturedStream err;
    EXPECT_EQ(scene.Install(err.Stream()), 2);
    EXPECT_NE(plan.failedCall, 0) << "the planned call never came";
    const std::string errors = err.Text();
    EXPECT_EQ(errors.rfind("kestrawl-check: ", 0), 0u) << errors;
    EXPECT_NE(errors.find(f.message), std::string::npos) << errors;
    if (f.showsReason) {
        EXPECT_NE(errors.find(std::strerror(f.error)), std::string::npos) << errors;
    }
    EXPECT_EQ(ReadFile(scene.target_), f.destIsNew ? kNew : kOld);
    scene.ExpectWholeAndTidy(2);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, NamedFailures,
    ::testing::Values(
        NamedFailure{"DiskFull", Op::Write, 1, ENOSPC, "cannot write the new file in", false},
        NamedFailure{"DiskQuota", Op::Write, 1, EDQUOT, "cannot write the new file in", false},
        NamedFailure{"NoPermissionToCreate", Op::Open, 3, EACCES, "cannot create a file in", false},
        NamedFailure{"ReadOnlyFileSystem", Op::Open, 3, EROFS, "cannot create a file in", false},
        NamedFailure{"NewFileFlushFails", Op::Fsync, 1, EIO, "cannot flush", false},
        NamedFailure{"CloseReportsLostWrite", Op::Close, 1, EIO, "cannot write", false},
        NamedFailure{"BackupRenameFails", Op::Rename, 1, EIO, "cannot keep the current list",
                     false},
        NamedFailure{"RenameFails", Op::Rename, 2, EXDEV, "cannot put the new list in place",
                     false},
        NamedFailure{"FolderFlushFails", Op::Fsync, 2, EIO, "cannot flush the folder", true},
        NamedFailure{"NoPermissionForTheFolder", Op::Open, 1, EACCES, "cannot open the folder",
                     false},
        // The folder was replaced by a file after DEST was looked up.
        NamedFailure{"FolderBecameAFile", Op::Open, 1, ENOTDIR, "/server' is not a folder; '",
                     false, false}),
    [](const auto &param) { return std::string(param.param.name); });

// A read or a write cut short by a signal is made again, not taken for a
// failure.
TEST(InstallInterrupted, ReadsAndWritesAreMadeAgain)
{
    for (Op op : {Op::Read, Op::Write}) {
        SCOPED_TRACE(OpName(op));
        ResetPlan(Dest::Plain);
        plan.failOp = op;
        plan.failOpAt = 1;
        plan.failErrno = EINTR;
        InstallScene scene(Dest::Plain);
        hosttest::CapturedStream err;
        EXPECT_EQ(scene.Install(err.Stream()), 0);
        EXPECT_EQ(err.Text(), "");
        EXPECT_NE(plan.failedCall, 0) << "the interrupted call never came";
        scene.ExpectWholeAndTidy(0);
    }
}

// A temporary file that cannot be removed is named, so that the operator
// can remove it; the refusal it came with still stands.
TEST(InstallCleanup, NamesATemporaryFileItCannotRemove)
{
    ResetPlan(Dest::Plain);
    plan.failOp = Op::Unlink;
    plan.failOpAt = 1;
    InstallScene scene(Dest::Plain);
    const char warned[] = "76561198000000002 # a comment after the ID\n";
    scene.dir_.Write("edit/new.txt", warned);
    hosttest::CapturedStream err;
    EXPECT_EQ(scene.Install(err.Stream()), 1);
    const std::string left = scene.TempName("new", 0);
    EXPECT_EQ(err.Text(), "kestrawl-check: cannot remove '" + left +
                              "': Input/output error; remove it by hand\n");
    EXPECT_EQ(ReadFile(left), warned);
    EXPECT_EQ(ReadFile(scene.target_), kOld);
    EXPECT_EQ(ReadFile(scene.target_ + ".previous"), kAncient);
}

// The names the install tries for a temporary file, taken by files of
// others: it goes on to the next name, never touching those files, and gives
// up with one line once all 100 are taken, DEST and its backup unchanged.
TEST(InstallNames, TriesEveryNameThenGivesUp)
{
    for (const auto &[kind, message] : std::vector<std::pair<std::string, std::string>>{
             {"new", "cannot create a file in 'SERVER': File exists"},
             {"old", "cannot keep the current list as 'SERVER/guidblocklist.txt.previous': "
                     "File exists"}}) {
        for (int taken : {99, 100}) {
            SCOPED_TRACE(kind + ", " + std::to_string(taken) + " names taken");
            ResetPlan(Dest::Plain);
            InstallScene scene(Dest::Plain);
            for (int attempt = 0; attempt < taken; attempt++)
                scene.dir_.Write(fs::relative(scene.TempName(kind, attempt), scene.dir_.Path()),
                                 "");
            std::set<std::string> after = FolderNames(scene.server_);
            hosttest::CapturedStream err;
            const int status = scene.Install(err.Stream());
            const std::string errors = err.Text();
            EXPECT_EQ(ReadFile(scene.TempName(kind, 0)), "");
            EXPECT_EQ(ReadFile(scene.TempName(kind, taken - 1)), "");
            EXPECT_EQ(FolderNames(scene.server_), after);
            if (taken < 100) {
                EXPECT_EQ(status, 0) << errors;
                EXPECT_EQ(ReadFile(scene.target_), kNew);
                EXPECT_EQ(ReadFile(scene.target_ + ".previous"), kOld);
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
        }
    }
}

// The operator sees the change before it takes effect: when it cannot be
// shown, nothing is installed.
TEST(InstallOutput, NothingIsInstalledWhenTheChangeCannotBeShown)
{
    ResetPlan(Dest::Plain);
    InstallScene scene(Dest::Plain);
    std::FILE *full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    hosttest::CapturedStream err;
    EXPECT_EQ(scene.Install(err.Stream(), full), 2);
    std::fclose(full);
    EXPECT_EQ(err.Text(), "kestrawl-check: cannot write standard output: No space left on "
                          "device; '" +
                              scene.destPath_ + "' is unchanged\n");
    EXPECT_EQ(ReadFile(scene.target_), kOld);
    scene.ExpectWholeAndTidy(2);
}

// Installing as root over a list another user owns: the server may run as that
// user, so the new list must stay theirs, or not be installed at all.
TEST(InstallOwner, KeepsTheOwnerOrInstallsNothing)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    for (bool chownFails : {false, true}) {
        SCOPED_TRACE(chownFails ? "fchown fails" : "fchown works");
        ResetPlan(Dest::Plain);
        plan.failOp = Op::Fchown;
        plan.failOpAt = chownFails ? 1 : 0;
        plan.failErrno = EPERM;
        InstallScene scene(Dest::Plain);
        ASSERT_EQ(chown(scene.target_.c_str(), 12345, 23456), 0);
        hosttest::CapturedStream err;
        EXPECT_EQ(scene.Install(err.Stream()), chownFails ? 2 : 0) << err.Text();
        struct stat info = {};
        ASSERT_EQ(stat(scene.target_.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 12345u);
        EXPECT_EQ(info.st_gid, 23456u);
        EXPECT_EQ(ReadFile(scene.target_), chownFails ? kOld : kNew);
        scene.ExpectWholeAndTidy(chownFails ? 2 : 0);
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
        failed += listinstall::Install(request, Real(), out.Stream(), err.Stream()) != 0;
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
