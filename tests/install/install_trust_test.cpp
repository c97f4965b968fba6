// The install's promises about trust and about lists never lost, one row for
// each way a hostile trial and an operator's trial broke them: the install
// run in-process with calls that a test watches or changes, or the program
// run as root and, through setpriv, as the server's account.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "case_rows.h"
#include "cli/exit_status.h"
#include "host_test_support.h"
#include "install/account_name.h"
#include "install/as_owner.h"
#include "install/install.h"
#include "install/safe_folder.h"
#include "list/list_rules.h"
#include "run_program.h"

namespace
{

// A failing row of a table prints as its name.
using caserows::operator<<;

namespace fs = std::filesystem;
using hosttest::FolderNames;
using hosttest::ReadFile;

const char kOld[] = "# the live list\n76561198000000001\n";
const char kNew[] = "# the edited copy\n76561198000000002\n";
const char kAncient[] = "76561198000000000\n";
const char kOther[] = "# put there by another program\n76561198000000009\n";
const char kWarned[] = "76561198000000002 # a comment after the ID\n";
// The account a game server runs as, and a third one.
constexpr uid_t kServer = hosttest::kServerAccount;
constexpr uid_t kDeploy = hosttest::kThirdAccount;

// The install refuses folders others may write; a umask of 002 would make
// the scratch folders so.
const mode_t kMask = umask(022);

// ---- the calls, watched ------------------------------------------------------

// Runs before each call with the call's name and the name it acts on.
std::function<void(const std::string &call, const char *name, unsigned flags)> before;
// What happened: the inode each fsync flushed, and the inode each rename or
// exchange put in place of DEST, in order.
std::vector<ino_t> flushed;
std::vector<std::pair<ino_t, bool>> putInPlace; // and whether it had been flushed
bool noExchange = false;                        // renameat2 refuses every flag (EINVAL), as on NFS
int leaseBreakSeconds = -1; // the kernel's lease-break time, as the install is told it

const listinstall::InstallOps &Real()
{
    return listinstall::SystemInstallOps();
}

void Before(const char *call, const char *name = "", unsigned flags = 0)
{
    if (before)
        before(call, name, flags);
}

ino_t InodeOf(int fd)
{
    struct stat info = {};
    fstat(fd, &info);
    return info.st_ino;
}

const listinstall::InstallOps watchedOps = {
    [](const char *p, int f, mode_t m) {
        Before("open", p);
        return Real().open(p, f, m);
    },
    [](int d, const char *p, int f, mode_t m) {
        Before("openat", p, static_cast<unsigned>(f));
        return Real().openat(d, p, f, m);
    },
    [](int fd, void *b, size_t n) { return Real().read(fd, b, n); },
    [](int fd, const void *b, size_t n) { return Real().write(fd, b, n); },
    [](int fd) {
        Before("fsync");
        flushed.push_back(InodeOf(fd));
        return Real().fsync(fd);
    },
    [](int fd, struct stat *s) { return Real().fstat(fd, s); },
    [](int d, const char *p, struct stat *s, int f) { return Real().fstatat(d, p, s, f); },
    [](int d, const char *p, char *b, size_t n) { return Real().readlinkat(d, p, b, n); },
    [](int fd, mode_t m) { return Real().fchmod(fd, m); },
    [](int fd, uid_t u, gid_t g) { return Real().fchown(fd, u, g); },
    [](int fd) { return Real().close(fd); },
    [](int fd, const char *from, int td, const char *to, int f) {
        return Real().linkat(fd, from, td, to, f);
    },
    [](int fd, const char *from, int td, const char *to, unsigned f) {
        Before("renameat2", to, f);
        if (noExchange && f != 0) {
            errno = EINVAL;
            return -1;
        }
        struct stat info = {};
        fstatat(fd, from, &info, AT_SYMLINK_NOFOLLOW);
        const bool wasFlushed =
            std::find(flushed.begin(), flushed.end(), info.st_ino) != flushed.end();
        const int result = Real().renameat2(fd, from, td, to, f);
        if (result == 0 && std::string(to) == "guidblocklist.txt")
            putInPlace.emplace_back(info.st_ino, wasFlushed);
        return result;
    },
    [](int d, const char *p, int f) { return Real().unlinkat(d, p, f); },
    [](int fd, int how) { return Real().flock(fd, how); },
    [](int fd, const char *n, void *v, size_t size) { return Real().fgetxattr(fd, n, v, size); },
    [](int fd, const char *n, const void *v, size_t size, int f) {
        return Real().fsetxattr(fd, n, v, size, f);
    },
    [](int fd, const char *n) { return Real().fremovexattr(fd, n); },
    [] { return leaseBreakSeconds >= 0 ? leaseBreakSeconds : Real().leaseBreakSeconds(); },
};

// ---- a server folder ---------------------------------------------------------

void GiveTo(uid_t uid, const std::vector<std::string> &paths)
{
    for (const std::string &path : paths)
        EXPECT_EQ(lchown(path.c_str(), uid, uid), 0) << path;
}

struct Scene {
    // A scene the server's account plays in goes where other accounts can
    // reach it, with a copy of the program that account may run.
    explicit Scene(hosttest::Reach reach = hosttest::Reach::TestOnly)
        : dir(reach), program(reach == hosttest::Reach::OtherAccounts
                                  ? dir.CopyProgram(hosttest::BuiltFile(KESTRAWL_CHECK_PATH))
                                  : KESTRAWL_CHECK_PATH)
    {
        server = dir.MakeDir("server");
        dest = dir.Write("server/guidblocklist.txt", kOld);
        dir.Write("server/guidblocklist.txt.previous", kAncient);
        file = dir.Write("edit/new.txt", kNew);
        chmod(dest.c_str(), 0640);
        before = nullptr;
        flushed.clear();
        putInPlace.clear();
        noExchange = false;
        leaseBreakSeconds = -1;
    }
    ~Scene() { before = nullptr; }

    listinstall::InstallReport Install(bool dryRun = false, bool force = false) const
    {
        listinstall::InstallRequest request;
        request.dest = dest;
        request.file = file;
        request.dryRun = dryRun;
        request.force = force;
        request.lockWaitMs = 0;
        return listinstall::Install(request, watchedOps);
    }

    // The program, as root or, through setpriv, as uid.
    ProgramResult Run(std::vector<std::string> args, uid_t uid = 0,
                      const std::string &shell = "") const
    {
        std::vector<std::string> argv;
        if (!shell.empty())
            argv = {"/bin/sh", "-c", shell};
        argv.push_back(program);
        argv.insert(argv.end(), args.begin(), args.end());
        if (uid != 0)
            argv = hosttest::AsAccount(uid, argv);
        ProgramSetup setup;
        setup.environment = hosttest::AccountEnvironment(dir);
        return RunProgram(argv, setup);
    }

    // DEST and DEST.previous as they were, and no file of the install's.
    void ExpectUntouched() const
    {
        EXPECT_EQ(ReadFile(dest), kOld);
        EXPECT_EQ(ReadFile(dest + ".previous"), kAncient);
        EXPECT_EQ(FolderNames(server),
                  (std::set<std::string>{"guidblocklist.txt", "guidblocklist.txt.previous"}));
    }

    hosttest::ScratchDir dir;
    std::string program;
    std::string server, dest, file;
};

// Another program renames from over to just before the install's exchange.
void ReplaceAtTheExchange(const std::string &from, const std::string &to)
{
    before = [from, to](const std::string &call, const char *, unsigned flags) {
        if (call == "renameat2" && (flags & RENAME_EXCHANGE) != 0 && fs::exists(from))
            fs::rename(from, to);
    };
}

bool EndsWith(const std::string &text, const std::string &tail)
{
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Another program makes a folder at DEST.previous just before the rename
// that would put the old list there, which then fails as an immutable
// file, EIO or a full disk would.
void FolderAtThePreviousName(const Scene &s)
{
    const std::string previous = s.dest + ".previous";
    before = [previous](const std::string &call, const char *name, unsigned) {
        if (call == "renameat2" && EndsWith(name, ".previous") && !fs::is_directory(previous)) {
            fs::remove(previous);
            fs::create_directory(previous);
            std::ofstream(previous + "/keep");
        }
    };
}

struct TrialCase {
    const char *name;
    void (*run)(Scene &scene);
    bool needsAccounts = false;
};

class Trial : public ::testing::TestWithParam<TrialCase>
{
};

TEST_P(Trial, SoundResultOrARefusalNamingItsCause)
{
    const bool accounts = GetParam().needsAccounts;
    const std::string missing = accounts ? hosttest::MissingForOtherAccounts() : "";
    if (!missing.empty())
        GTEST_SKIP() << missing;
    Scene scene(accounts ? hosttest::Reach::OtherAccounts : hosttest::Reach::TestOnly);
    chmod(scene.dir.Path().c_str(), 0755);
    GetParam().run(scene);
}

// 1. Standard output closed, as cron runs programs: nothing lands in the
// list; a clean install under -q, which prints nothing, goes in whole.
void StdoutClosed(Scene &s)
{
    ProgramResult run = s.Run({"--install", s.file, s.dest}, 0, "exec \"$0\" \"$@\" >&-");
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_EQ(run.err, "kestrawl-check: cannot write standard output: Bad file descriptor; '" +
                           s.dest + "' is unchanged\n");
    s.ExpectUntouched();
    run = s.Run({"-q", "--install", s.file, s.dest}, 0, "exec \"$0\" \"$@\" >&-");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadFile(s.dest), kNew);
    EXPECT_EQ(ReadFile(s.dest + ".previous"), kOld);
}

// 2. --fix --in-place with standard output closed: the status is the
// replace's, and a standard output lost after it is 3, never 2.
void FixInPlaceStdoutClosed(Scene &s)
{
    s.dir.Write("server/guidblocklist.txt", kWarned);
    ProgramResult run = s.Run({"--fix", "--in-place", s.dest}, 0, "exec \"$0\" \"$@\" >&-");
    EXPECT_EQ(run.exitCode, 3) << run.err;
    EXPECT_TRUE(EndsWith(run.err, "'" + s.dest + "' holds the mended list\n")) << run.err;
    EXPECT_EQ(ReadFile(s.dest), "# a comment after the ID\n76561198000000002\n");
    run = s.Run({"-q", "--fix", "--in-place", s.dest}, 0, "exec \"$0\" \"$@\" >&-");
    EXPECT_EQ(run.exitCode, 0) << run.err;
}

// 3. The last rename fails: DEST holds the new list, DEST.previous is as it
// was, and the line names where the old list is.
void FinalRenameFails(Scene &s)
{
    FolderAtThePreviousName(s);
    listinstall::InstallReport report = s.Install();
    before = nullptr;
    EXPECT_EQ(listinstall::StatusOf(report), 3);
    EXPECT_TRUE(report.changed);
    EXPECT_EQ(ReadFile(s.dest), kNew);
    const std::string said = "; the old list is '" + s.server + "/";
    const size_t at = report.error.find(said);
    ASSERT_NE(at, std::string::npos) << report.error;
    const std::string kept =
        report.error.substr(at + said.size(), report.error.size() - at - said.size() - 1);
    EXPECT_EQ(ReadFile(s.server + "/" + kept), kOld) << report.error;
    EXPECT_EQ(report.error.rfind("cannot keep the old list as '" + s.dest + ".previous'", 0), 0u);
    // The next install keeps that file: it is the only copy of a list.
    fs::remove_all(s.dest + ".previous");
    s.dir.Write("edit/new.txt", kOther);
    EXPECT_EQ(listinstall::StatusOf(s.Install()), 0);
    EXPECT_EQ(ReadFile(s.server + "/" + kept), kOld);
}

// 4. DEST's ACL goes with the new file: root:root 0600 plus user:gamesrv:r
// stays so, and the server can still read its list.
void AclKept(Scene &s)
{
    chmod(s.dest.c_str(), 0600);
    const std::string grant = "u:" + std::to_string(kServer) + ":r";
    if (RunProgram({"/usr/bin/setfacl", "-m", grant, s.dest}).exitCode != 0)
        GTEST_SKIP() << "the file system keeps no ACL here";
    char acl[512];
    const ssize_t size = getxattr(s.dest.c_str(), "system.posix_acl_access", acl, sizeof acl);
    ASSERT_GT(size, 0);
    EXPECT_EQ(listinstall::StatusOf(s.Install()), 0);
    char now[512];
    ASSERT_EQ(getxattr(s.dest.c_str(), "system.posix_acl_access", now, sizeof now), size);
    EXPECT_EQ(std::memcmp(acl, now, static_cast<size_t>(size)), 0);
    struct stat info = {};
    stat(s.dest.c_str(), &info);
    EXPECT_EQ(info.st_mode & 07777, 0640u) << "the ACL's mask shows in the group bits";
    EXPECT_EQ(ReadFile(s.dest), kNew);
}

// The commands a line gives in parentheses, as an operator pastes them:
// each "(" that a command starts, up to its ")" outside quotes, without a
// trailing ", as root".
std::vector<std::string> CommandsIn(const std::string &line)
{
    std::vector<std::string> commands;
    for (size_t at = line.find('('); at != std::string::npos; at = line.find('(', at + 1)) {
        const std::string rest = line.substr(at + 1);
        bool command = false;
        for (const char *word : {"chmod ", "chown ", "runuser ", "sudo ", "setpriv ", "kestrawl"})
            command = command || rest.rfind(word, 0) == 0;
        if (!command)
            continue;
        bool quoted = false;
        size_t end = 0;
        while (end < rest.size() && (quoted || rest[end] != ')'))
            quoted = rest[end++] == '\'' ? !quoted : quoted;
        std::string text = rest.substr(0, end);
        if (EndsWith(text, ", as root"))
            text.resize(text.size() - 9);
        commands.push_back(text);
    }
    return commands;
}

// Every command of line pasted as root into a shell in folder, the checker
// found on the PATH, after another account had its chance to plant a link.
void PasteAll(const std::string &line, const std::string &folder)
{
    const std::string bin = fs::path(KESTRAWL_CHECK_PATH).parent_path();
    for (const std::string &command : CommandsIn(line)) {
        SCOPED_TRACE(command);
        std::string shell = "cd '" + folder + "' && PATH='";
        shell += bin;
        shell += "':$PATH " + command;
        RunProgram({"/bin/sh", "-c", shell});
    }
}

// Runs a shell command line as the account, as it would plant a link.
void AsTheAccount(const std::string &command)
{
    RunProgram(hosttest::AsAccount(kServer, {"/bin/sh", "-c", command}));
}

mode_t ModeOf(const std::string &path)
{
    struct stat info = {};
    lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

uid_t OwnerOf(const std::string &path)
{
    struct stat info = {};
    lstat(path.c_str(), &info);
    return info.st_uid;
}

// A root-only file, as the shadow file is.
std::string Secret(const Scene &s)
{
    std::string secret = s.dir.Write("secret", "root:$6$only-root-may-read-this:19000::\n");
    chmod(secret.c_str(), 0600);
    return secret;
}

// 5. Root in a folder the server's account owns: refused, naming the folder,
// its owner and --as-owner, with no command that runs a program or reads a
// path for the account; nothing is made there as root or as that account.
// With --as-owner, root reads FILE where the account cannot (from the
// program where the account cannot reach it either), whatever its name
// holds, and the list goes in as the account's, its backup too.  The chown
// the line gives, pasted once the account tried to swap the folder, acts on
// the folder alone.
void FolderOfTheServersAccount(Scene &s)
{
    const std::string closed = s.dir.MakeDir("root-only");
    chmod(closed.c_str(), 0700);
    for (const char *name : {"new.txt", "it's $(touch pwned) `touch pwned`.txt"}) {
        SCOPED_TRACE(name);
        s.dir.Write("server/guidblocklist.txt", kOld);
        s.dir.Write("server/guidblocklist.txt.previous", kAncient);
        GiveTo(kServer, {s.server, s.dest, s.dest + ".previous"});
        const std::string file = s.dir.Write(std::string("root-only/") + name, kNew);
        ProgramResult run = s.Run({"--install", file, s.dest});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err,
                  "kestrawl-check: the folder '" + s.server + "' belongs to " +
                      listinstall::AccountName(kServer) +
                      ", so the list could be swapped during the change; install as its "
                      "owner with --as-owner, or give the folder to root (chown -h root '" +
                      s.server + "'); '" + s.dest + "' is unchanged\n");
        s.ExpectUntouched();
        ProgramSetup setup;
        setup.environment = hosttest::AccountEnvironment(s.dir);
        run = RunProgram(
            {hosttest::BuiltFile(KESTRAWL_CHECK_PATH), "--install", "--as-owner", file, s.dest},
            setup);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(ReadFile(s.dest), kNew);
        EXPECT_EQ(ReadFile(s.dest + ".previous"), kOld);
        for (const std::string &left : FolderNames(s.server))
            EXPECT_EQ(OwnerOf(s.server + "/" + left), kServer) << left;
        EXPECT_FALSE(fs::exists(s.dir.Path() + "/pwned"));
        EXPECT_FALSE(fs::exists(closed + "/pwned"));
    }
    s.dir.Write("server/guidblocklist.txt", kOld);
    const ProgramResult run = s.Run({"--install", s.file, s.dest});
    const std::string decoy = s.dir.MakeDir("decoy");
    AsTheAccount("mv '" + s.server + "' '" + s.server + ".gone'; ln -s '" + decoy + "' '" +
                 s.server + "'");
    PasteAll(run.err, s.dir.Path());
    EXPECT_EQ(OwnerOf(s.server), 0u);
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(s.server))) << "the account moved it";
}

// 5g. --fix --in-place as root in the account's folder: refused the same
// way, and with --as-owner mended as the account.
void MendInTheAccountsFolder(Scene &s)
{
    s.dir.Write("server/guidblocklist.txt", kWarned);
    GiveTo(kServer, {s.server, s.dest, s.dest + ".previous"});
    ProgramResult run = s.Run({"--fix", "--in-place", s.dest});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err, "kestrawl-check: the folder '" + s.server + "' belongs to " +
                           listinstall::AccountName(kServer) +
                           ", so the list could be swapped during the change; mend it as its "
                           "owner with --as-owner, or give the folder to root (chown -h root '" +
                           s.server + "'); '" + s.dest + "' is unchanged\n");
    run = s.Run({"--fix", "--in-place", "--as-owner", s.dest});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadFile(s.dest), "# a comment after the ID\n76561198000000002\n");
    EXPECT_EQ(OwnerOf(s.dest), kServer);
}

// 5b. An account other than root in a folder of a third account without a
// line in the password file: no command for root to paste, and no
// --as-owner, which could not tell that account's groups.
void FolderOfAThirdAccountForTheAccount(Scene &s)
{
    GiveTo(kDeploy, {s.server});
    ProgramResult run = s.Run({"--install", s.file, s.dest}, kServer);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err, "kestrawl-check: the folder '" + s.server +
                           "' belongs to uid 12345, so the list could be swapped during the "
                           "change; give the folder to root; '" +
                           s.dest + "' is unchanged\n");
    s.ExpectUntouched();
    run = s.Run({"--install", "--as-owner", s.file, s.dest});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err, "kestrawl-check: the folder of '" + s.dest +
                           "' belongs to uid 12345, which has no line in /etc/passwd, so "
                           "--as-owner cannot tell its groups; '" +
                           s.dest + "' is unchanged\n");
    run = s.Run({"--install", "--as-owner", s.file, s.dest}, kServer);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err, "kestrawl-check: --as-owner is for root: the folder of '" + s.dest +
                           "' belongs to uid 12345, and only root can become another account; '" +
                           s.dest + "' is unchanged\n");
    s.ExpectUntouched();
}

// 5c. The account over a list of root's in its own folder, as a sudo cp
// leaves it: the line names --as-owner and no chown, so the account's link
// in DEST's place, planted between the refusal and the paste, gives it no
// file of root's, and --as-owner, which finds the folder's owner by root's
// rules, does not follow it.  Without the link, --as-owner installs the list
// as the account's, with DEST's mode.
void RootsListInTheAccountsFolder(Scene &s)
{
    GiveTo(kServer, {s.server, s.dest + ".previous"});
    chmod(s.dest.c_str(), 0644);
    const std::string secret = Secret(s);
    ProgramResult run = s.Run({"--install", s.file, s.dest}, kServer);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err, "kestrawl-check: '" + s.dest + "' belongs to root (uid 0), not to you (" +
                           listinstall::AccountName(kServer) +
                           "), and only root can give the new list that owner; have root install "
                           "it with --as-owner, which makes the new list yours; '" +
                           s.dest + "' is unchanged\n");
    s.ExpectUntouched();
    AsTheAccount("mv '" + s.dest + "' '" + s.dest + ".kept' && ln -s '" + secret + "' '" + s.dest +
                 "'");
    PasteAll(run.err, s.server);
    EXPECT_EQ(OwnerOf(secret), 0u);
    EXPECT_EQ(ModeOf(secret), 0600u);
    run = s.Run({"--install", "--as-owner", s.file, s.dest});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err.rfind("kestrawl-check: refused to follow the symbolic link '" + s.dest +
                                "', which another user could have planted",
                            0),
              0u)
        << run.err;
    EXPECT_EQ(ReadFile(secret), "root:$6$only-root-may-read-this:19000::\n");
    fs::remove(s.dest);
    fs::rename(s.dest + ".kept", s.dest);
    run = s.Run({"--install", "--as-owner", s.file, s.dest});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadFile(s.dest), kNew);
    EXPECT_EQ(OwnerOf(s.dest), kServer);
    EXPECT_EQ(ModeOf(s.dest), 0644u);
    EXPECT_EQ(ReadFile(s.dest + ".previous"), kOld);
}

// 5d. Root, FILE in a folder the account may write: the line hands the
// account no redirect for root's shell to open, so a link planted in FILE's
// place reads it nothing; and --as-owner, which reads FILE by root's rules,
// refuses to follow the account's link.
void FileWhereTheAccountMayWrite(Scene &s)
{
    GiveTo(kServer, {s.server, s.dest, s.dest + ".previous"});
    const std::string drop = s.dir.MakeDir("drop");
    GiveTo(kServer, {drop});
    const std::string file = s.dir.Write("drop/guidblocklist.txt", kNew);
    const std::string secret = Secret(s);
    ProgramResult run = s.Run({"--install", file, s.dest});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err.find(" < "), std::string::npos) << run.err;
    AsTheAccount("rm '" + file + "' && ln -s '" + secret + "' '" + file + "'");
    PasteAll(run.err, s.dir.Path());
    EXPECT_EQ(ReadFile(s.dest), kOld);
    run = s.Run({"--install", "--as-owner", file, s.dest});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err.rfind("kestrawl-check: refused to follow the symbolic link '" + file +
                                "', which another user could have planted: it belongs to " +
                                listinstall::AccountName(kServer),
                            0),
              0u)
        << run.err;
    s.ExpectUntouched();
}

// 5e. A relative DEST below a folder of the account's in a sticky folder, as
// the system's temporary folder is: the account may rename its folder and
// put a link to the sticky folder in its place, so the line prints no
// command that names it; pasted, nothing changes the sticky folder.
void RelativeDestBelowTheAccountsFolder(Scene &s)
{
    const std::string sticky = s.dir.MakeDir("tmp");
    chmod(sticky.c_str(), 01777);
    const std::string mine = s.dir.MakeDir("tmp/mine");
    const std::string work = s.dir.MakeDir("tmp/mine/work");
    s.dir.Write("tmp/mine/work/guidblocklist.txt", kOld);
    GiveTo(kServer, {mine});
    chmod(mine.c_str(), 0757);
    ProgramSetup setup;
    setup.cwd = work;
    setup.environment = hosttest::AccountEnvironment(s.dir);
    ProgramResult run = RunProgram({s.program, "--install", s.file, "guidblocklist.txt"}, setup);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err, "kestrawl-check: the folder '" + fs::canonical(mine).string() +
                           "' belongs to " + listinstall::AccountName(kServer) +
                           " and others may write it, so the list could be swapped during the "
                           "change; take their write permission away, and give the folder to "
                           "root; 'guidblocklist.txt' is unchanged\n");
    AsTheAccount("mv '" + mine + "' '" + mine + ".gone' && ln -s . '" + mine + "'");
    // The shell the line was given in stays in the folder moved; the
    // paste is made from one that still has a name.
    PasteAll(run.err, s.dir.Path());
    EXPECT_EQ(ModeOf(sticky), 01777u);
    EXPECT_EQ(OwnerOf(sticky), 0u);
}

// 5f. A sticky folder that others may write is trusted on the way only when
// it is root's or the caller's: one of another account's could have the
// next folder renamed by its owner.
void StickyFolderOfAnotherAccountOnTheWay(Scene &s)
{
    const std::string sticky = s.dir.MakeDir("shared");
    const std::string server = s.dir.MakeDir("shared/server");
    const std::string dest = s.dir.Write("shared/server/guidblocklist.txt", kOld);
    GiveTo(kServer, {sticky});
    chmod(sticky.c_str(), 01777);
    ProgramResult run = s.Run({"--install", s.file, dest});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err.rfind("kestrawl-check: the folder '" + sticky + "' belongs to " +
                                listinstall::AccountName(kServer) +
                                " and its group and others may write it",
                            0),
              0u)
        << run.err;
    EXPECT_EQ(ReadFile(dest), kOld);
    EXPECT_EQ(FolderNames(server), std::set<std::string>{"guidblocklist.txt"});
}

// 6. The same folder the other way: its account replaces its own DEST, as it
// could by hand, reading the list from the standard input root hands it.
void TheAccountInItsOwnFolder(Scene &s)
{
    GiveTo(kServer, {s.server, s.dest, s.dest + ".previous"});
    ProgramResult run =
        s.Run({"--install", "-", s.dest}, kServer, "exec \"$0\" \"$@\" < '" + s.file + "'");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadFile(s.dest), kNew);
    EXPECT_EQ(ReadFile(s.dest + ".previous"), kOld);
    for (const std::string &name : FolderNames(s.server)) {
        struct stat info = {};
        ASSERT_EQ(lstat((s.server + "/" + name).c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, kServer) << name;
    }
}

// 7. Signals sent from outside, those that usually mean a fault included,
// wait until the install is done: no stray file, and then they take effect.
std::atomic<int> deliveries{0};

void Count(int /*sig*/)
{
    deliveries++;
}

void FaultSignalsHeld(Scene &s)
{
    for (int sig : {SIGABRT, SIGTRAP, SIGSYS, SIGSEGV, SIGBUS}) {
        SCOPED_TRACE(sigabbrev_np(sig));
        struct sigaction count = {};
        count.sa_handler = Count;
        struct sigaction saved = {};
        sigaction(sig, &count, &saved);
        deliveries = 0;
        int seenDuring = -1;
        before = [sig, &seenDuring](const std::string &call, const char *, unsigned) {
            if (call == "fsync" && seenDuring < 0) {
                kill(getpid(), sig);
                seenDuring = deliveries;
            }
        };
        EXPECT_EQ(listinstall::StatusOf(s.Install()), 0);
        before = nullptr;
        EXPECT_EQ(seenDuring, 0);
        EXPECT_EQ(deliveries.load(), 1);
        sigaction(sig, &saved, nullptr);
        EXPECT_EQ(FolderNames(s.server),
                  (std::set<std::string>{"guidblocklist.txt", "guidblocklist.txt.previous"}));
        // The next one installs something else.
        s.dir.Write("edit/new.txt", ReadFile(s.file) == kNew ? kOther : kNew);
    }
}

// 8. Another program puts a DEST in place just before the exchange: what
// came out is not the DEST that was checked, so it is put back; nothing is
// lost, and the line says so.
void DestReplacedAtTheExchange(Scene &s)
{
    const std::string other = s.dir.Write("server/other.txt", kOther);
    ReplaceAtTheExchange(other, s.dest);
    listinstall::InstallReport report = s.Install();
    EXPECT_EQ(listinstall::StatusOf(report), 2);
    EXPECT_FALSE(report.changed);
    EXPECT_EQ(report.error, "'" + s.dest + "' was changed by another program during the change; '" +
                                s.dest + "' stays as the other program left it");
    EXPECT_EQ(ReadFile(s.dest), kOther);
    EXPECT_EQ(ReadFile(s.dest + ".previous"), kAncient);
    EXPECT_EQ(FolderNames(s.server),
              (std::set<std::string>{"guidblocklist.txt", "guidblocklist.txt.previous"}));
}

// 9. A folder of root's below one the account owns (a ~/.cache that sudo
// left): every folder on the way counts, not only the last.
void RootsFolderInTheAccountsTree(Scene &s)
{
    const std::string home = s.dir.MakeDir("home");
    const std::string cache = s.dir.MakeDir("home/.cache");
    GiveTo(kServer, {home});
    const std::string dest = cache + "/guidblocklist.txt";
    ProgramResult run = s.Run({"--install", s.file, dest});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err.rfind("kestrawl-check: the folder '" + home + "' belongs to " +
                                listinstall::AccountName(kServer) + ", ",
                            0),
              0u)
        << run.err;
    // A DEST that does not exist was not created, wherever the walk stopped.
    EXPECT_TRUE(EndsWith(run.err, "'" + dest + "' was not created\n")) << run.err;
    EXPECT_EQ(FolderNames(cache), std::set<std::string>{});
}

// 10. A folder of another account that a third one may write, as
// deploy:gamesrv 2775: refused, and the line says that running as its owner
// is not enough.
void FolderAThirdAccountMayWrite(Scene &s)
{
    GiveTo(kDeploy, {s.server});
    EXPECT_EQ(lchown(s.server.c_str(), kDeploy, kServer), 0);
    chmod(s.server.c_str(), 02775);
    ProgramResult run = s.Run({"--install", s.file, s.dest});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("belongs to uid 12345 and its group may write it, so the list could be "
                           "swapped during the change; take their write permission away (chmod "
                           "go-w '" +
                           s.server + "'), and give the folder to root (chown -h root '" +
                           s.server + "')"),
              std::string::npos)
        << run.err;
    s.ExpectUntouched();
}

// 11. Installing what DEST already holds writes nothing: DEST.previous, the
// way back, stays; the result says unchanged, and no restart is asked for.
void SameListAgain(Scene &s)
{
    s.dir.Write("edit/new.txt", kOld);
    struct stat was = {};
    stat(s.dest.c_str(), &was);
    ProgramResult run = s.Run({"--json", "--install", s.file, s.dest});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("\"result\":\"unchanged\""), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"changed\":false"), std::string::npos) << run.out;
    run = s.Run({"--install", s.file, s.dest});
    EXPECT_EQ(run.out.find("restart"), std::string::npos) << run.out;
    struct stat now = {};
    stat(s.dest.c_str(), &now);
    EXPECT_EQ(now.st_ino, was.st_ino);
    EXPECT_EQ(ReadFile(s.dest + ".previous"), kAncient);
    EXPECT_EQ(FolderNames(s.server),
              (std::set<std::string>{"guidblocklist.txt", "guidblocklist.txt.previous"}));
}

// 12. --dry-run fails where the install fails: on DEST's owner, on the
// folder's trust, on the lock.
void DryRunFailsWhereTheInstallWould(Scene &s)
{
    GiveTo(kServer, {s.server, s.dest + ".previous"});
    chmod(s.dest.c_str(), 0644);
    ProgramResult dry = s.Run({"--dry-run", "--install", s.file, s.dest}, kServer);
    ProgramResult real = s.Run({"--install", s.file, s.dest}, kServer);
    EXPECT_EQ(dry.exitCode, 2) << dry.out;
    EXPECT_EQ(real.exitCode, 2) << real.out;
    // The account cannot give a file away, and root is refused in its
    // folder: the line names DEST's owner and --as-owner.
    const std::string owner = "'" + s.dest + "' belongs to root (uid 0), not to you (" +
                              listinstall::AccountName(kServer) +
                              "), and only root can give the new list that owner; have root " +
                              "install it with --as-owner, which makes the new list yours; '" +
                              s.dest + "' is unchanged";
    EXPECT_NE(dry.err.find(owner), std::string::npos) << dry.err;
    EXPECT_NE(real.err.find(owner), std::string::npos) << real.err;
    s.ExpectUntouched();
    EXPECT_EQ(lchown(s.dest.c_str(), kServer, kServer), 0);
    dry = s.Run({"--dry-run", "--install", s.file, s.dest});
    EXPECT_EQ(dry.exitCode, 2);
    EXPECT_NE(dry.err.find("' belongs to " + listinstall::AccountName(kServer) + ", "),
              std::string::npos)
        << dry.err;
    GiveTo(0, {s.server, s.dest});
    const int holder =
        open((s.server + "/.guidblocklist.txt.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_EQ(flock(holder, LOCK_EX), 0);
    // --force forces past warnings, never past the lock.
    for (bool force : {false, true}) {
        SCOPED_TRACE(force ? "--force" : "--dry-run");
        listinstall::InstallReport report = s.Install(!force, force);
        EXPECT_EQ(listinstall::StatusOf(report), 2);
        EXPECT_EQ(report.error.rfind("another install holds the list in '" + s.server + "'", 0), 0u)
            << report.error;
    }
    close(holder);
    fs::remove(s.server + "/.guidblocklist.txt.lock");
    s.ExpectUntouched();
}

// ---- a local account against the install: the fourth hostile trial ---------

// 13. Any account that may open the folder holds a lock on it: that no
// longer stops an install.  The lock is a file of its own, 0600, that
// only root or the caller may open, gone once the install is.
void FolderLockedByAnother(Scene &s)
{
    const int holder = open(s.server.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    // What stood at the lock's name at the first flush, under the lock.
    auto lock = std::make_shared<struct stat>();
    const std::string name = s.server + "/.guidblocklist.txt.lock";
    before = [name, lock](const std::string &call, const char *, unsigned) {
        if (call == "fsync" && lock->st_ino == 0) {
            EXPECT_EQ(lstat(name.c_str(), lock.get()), 0);
        }
    };
    listinstall::InstallReport report = s.Install();
    before = nullptr;
    close(holder);
    EXPECT_EQ(listinstall::StatusOf(report), 0) << report.error;
    EXPECT_TRUE(S_ISREG(lock->st_mode));
    EXPECT_EQ(lock->st_mode & 07777, 0600u);
    EXPECT_EQ(lock->st_uid, geteuid());
    EXPECT_EQ(ReadFile(s.dest), kNew);
    EXPECT_EQ(FolderNames(s.server),
              (std::set<std::string>{"guidblocklist.txt", "guidblocklist.txt.previous"}));
}

// 14. What stands at the lock's name and is no lock of ours: a link is not
// followed, and a file others may open is not taken.
void LockNameTaken(Scene &s)
{
    const std::string lock = s.server + "/.guidblocklist.txt.lock";
    const std::string aside = s.dir.Write("aside.txt", "");
    // A link that leads nowhere is still a link: the line is about the
    // lock, not about a folder where no file could be made.
    for (const std::string &link : {aside, s.dir.Path() + "/nowhere", std::string()}) {
        SCOPED_TRACE(link.empty() ? "a file others may open" : "a link to " + link);
        fs::remove(lock);
        if (!link.empty()) {
            fs::create_symlink(link, lock);
        } else {
            s.dir.Write("server/.guidblocklist.txt.lock", "");
            chmod(lock.c_str(), 0644);
        }
        listinstall::InstallReport report = s.Install();
        EXPECT_EQ(listinstall::StatusOf(report), 2);
        EXPECT_EQ(report.error.rfind(!link.empty() ? "cannot lock '" + lock + "': Too many levels"
                                                   : "'" + lock + "' is no lock of this program's",
                                     0),
                  0u)
            << report.error;
        EXPECT_EQ(ReadFile(s.dest), kOld);
        EXPECT_EQ(ReadFile(s.dest + ".previous"), kAncient);
    }
    EXPECT_EQ(ReadFile(aside), "");
    EXPECT_FALSE(fs::exists(s.dir.Path() + "/nowhere"));
}

// 15. The server's account appends a ban to DEST in place during the
// install: what the exchange takes out no longer holds what was read and
// compared, so nothing is replaced, and the ban stays where it went.
void DestAppendedInPlace(Scene &s)
{
    const std::string dest = s.dest;
    // A ban appended; an ID changed in place, the length kept; the same in
    // a DEST larger than any list, read only up to the cap.
    const std::string large = std::string(listcheck::kMaxListBytes + 1, '#') + "\n";
    struct Change {
        const char *name;
        std::string before;
        long at; // where the bytes go; -1 for the end
        const char *bytes;
    };
    for (const Change &change : {Change{"appended", kOld, -1, "76561198000000077\n"},
                                 Change{"the length kept", kOld, 16, "76561198000000077"},
                                 Change{"past the cap", large, 1, "76561198000000077"}}) {
        for (bool exchange : {true, false}) {
            SCOPED_TRACE(std::string(change.name) +
                         (exchange ? ", by exchange" : ", by rename, where there is no exchange"));
            s.dir.Write("server/guidblocklist.txt", change.before);
            noExchange = !exchange;
            auto changed = std::make_shared<bool>(false);
            before = [dest, changed, &change](const std::string &call, const char *,
                                              unsigned flags) {
                if (call != "renameat2" || *changed || (flags & RENAME_EXCHANGE) == 0)
                    return;
                std::fstream out(dest, std::ios::in | std::ios::out | std::ios::binary);
                if (change.at < 0)
                    out.seekp(0, std::ios::end);
                else
                    out.seekp(change.at);
                out << change.bytes;
                *changed = true;
            };
            listinstall::InstallReport report = s.Install();
            before = nullptr;
            EXPECT_EQ(listinstall::StatusOf(report), 2);
            EXPECT_FALSE(report.changed);
            EXPECT_EQ(report.error, "'" + s.dest +
                                        "' was changed by another program during the change; '" +
                                        s.dest + "' stays as the other program left it");
            std::string now = change.before;
            if (change.at < 0)
                now += change.bytes;
            else
                now.replace(static_cast<size_t>(change.at), std::strlen(change.bytes),
                            change.bytes);
            EXPECT_TRUE(ReadFile(s.dest) == now) << "DEST is not as the other program left it";
            EXPECT_EQ(ReadFile(s.dest + ".previous"), kAncient);
            EXPECT_EQ(FolderNames(s.server),
                      (std::set<std::string>{"guidblocklist.txt", "guidblocklist.txt.previous"}));
        }
    }
}

// 16. An unchanged rerun writes nothing: no lock file, no new file, no
// flush, so it succeeds on a read-only mount or a full disk; and so does
// its dry run, which says unchanged.
void UnchangedRerunWritesNothing(Scene &s)
{
    s.dir.Write("edit/new.txt", kOld);
    for (bool dry : {false, true}) {
        SCOPED_TRACE(dry ? "dry run" : "install");
        auto writes = std::make_shared<std::vector<std::string>>();
        before = [writes](const std::string &call, const char *name, unsigned flags) {
            if (call == "fsync" || call == "renameat2" ||
                (call == "openat" && (flags & O_CREAT) != 0))
                writes->push_back(call + " " + name);
        };
        listinstall::InstallReport report = s.Install(dry);
        before = nullptr;
        EXPECT_EQ(listinstall::StatusOf(report), 0) << report.error;
        EXPECT_EQ(report.result, listinstall::InstallResult::Unchanged);
        EXPECT_FALSE(report.restart);
        EXPECT_EQ(*writes, std::vector<std::string>{});
        s.ExpectUntouched();
    }
}

// 17. The new DEST is on disk only once its folder is: the folder is
// flushed after the rename that made it.
void NewDestsFolderFlushed(Scene &s)
{
    fs::remove(s.dest);
    struct stat folder = {};
    ASSERT_EQ(stat(s.server.c_str(), &folder), 0);
    EXPECT_EQ(listinstall::StatusOf(s.Install()), 0);
    ASSERT_EQ(putInPlace.size(), 1u);
    ASSERT_FALSE(flushed.empty());
    EXPECT_EQ(flushed.back(), folder.st_ino) << "the folder is not flushed last";
    EXPECT_EQ(ReadFile(s.dest), kNew);
}

// 18. A DEST with no ACL, in a folder whose default ACL would give a new
// file one: the new list gets none, and stays as readable as DEST was.
void NoAclFromTheFoldersDefault(Scene &s)
{
    const std::string grant = "d:u:" + std::to_string(kDeploy) + ":rw";
    if (RunProgram({"/usr/bin/setfacl", "-m", grant, s.server}).exitCode != 0)
        GTEST_SKIP() << "the file system keeps no ACL here";
    EXPECT_EQ(listinstall::StatusOf(s.Install()), 0);
    char acl[512];
    EXPECT_LT(getxattr(s.dest.c_str(), "system.posix_acl_access", acl, sizeof acl), 0);
    EXPECT_EQ(errno, ENODATA);
    struct stat info = {};
    stat(s.dest.c_str(), &info);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

// 19. FILE named through a link in a folder of the server's account, which
// that account could point at a file only root may read: refused, and
// nothing of that file is read into the list.
void FileThroughAnAccountsLink(Scene &s)
{
    const std::string secret = s.dir.Write("secret.txt", "76561198000000666\n");
    chmod(secret.c_str(), 0600);
    const std::string theirs = s.dir.MakeDir("theirs");
    fs::create_symlink(secret, theirs + "/list.txt");
    GiveTo(kServer, {theirs, theirs + "/list.txt"});
    ProgramResult run = s.Run({"--install", theirs + "/list.txt", s.dest});
    EXPECT_EQ(run.exitCode, 2) << run.out;
    EXPECT_NE(run.err.find("refused to follow the symbolic link '" + theirs +
                           "/list.txt', which another user could have planted"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.out.find("76561198000000666"), std::string::npos) << run.out;
    s.ExpectUntouched();
}

// 20. --dry-run fails wherever the install would, as it takes the same
// steps up to the exchange, and only there: DEST.previous a folder, before
// anything is written, when a backup is due, and nothing when none is; a
// name too long for the hidden files.
void DryRunTakesTheInstallsSteps(Scene &s)
{
    fs::remove(s.dest + ".previous");
    s.dir.Write("server/guidblocklist.txt.previous/keep", "");
    for (bool dryRun : {true, false}) {
        SCOPED_TRACE(dryRun ? "dry run" : "install");
        listinstall::InstallReport report = s.Install(dryRun);
        EXPECT_EQ(listinstall::StatusOf(report), 2);
        EXPECT_FALSE(report.changed);
        EXPECT_EQ(report.error, "cannot keep the old list as '" + s.dest +
                                    ".previous': Is a directory; '" + s.dest + "' is unchanged");
        EXPECT_EQ(ReadFile(s.dest), kOld);
        EXPECT_EQ(FolderNames(s.server),
                  (std::set<std::string>{"guidblocklist.txt", "guidblocklist.txt.previous"}));
    }
    // A change of comments alone keeps no backup: the folder is no matter.
    s.dir.Write("edit/new.txt", std::string("# reworded\n") + (kOld + 15));
    for (bool dryRun : {true, false}) {
        SCOPED_TRACE(dryRun ? "no backup due, dry run" : "no backup due, install");
        listinstall::InstallReport report = s.Install(dryRun);
        EXPECT_EQ(listinstall::StatusOf(report), 0) << report.error;
        EXPECT_EQ(ReadFile(s.dest), dryRun ? kOld : "# reworded\n" + std::string(kOld + 15));
    }
    fs::remove_all(s.dest + ".previous");
    s.dir.Write("server/guidblocklist.txt", kOld);

    // DEST a link to a file whose name leaves no room for the hidden names.
    const std::string lists = s.dir.MakeDir("lists");
    const std::string target = lists + "/" + std::string(248, 'l');
    s.dir.Write("lists/" + std::string(248, 'l'), kOld);
    fs::remove(s.dest);
    fs::create_symlink(target, s.dest);
    for (bool dryRun : {true, false}) {
        listinstall::InstallReport report = s.Install(dryRun);
        EXPECT_EQ(listinstall::StatusOf(report), 2) << dryRun;
        EXPECT_EQ(report.error.rfind("cannot create a file in '", 0), 0u) << report.error;
        EXPECT_NE(report.error.find("File name too long"), std::string::npos) << report.error;
    }
    EXPECT_EQ(ReadFile(target), kOld);
    EXPECT_EQ(FolderNames(lists), std::set<std::string>{std::string(248, 'l')});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Trial,
    ::testing::Values(
        TrialCase{"StdoutClosed", StdoutClosed},
        TrialCase{"FixInPlaceStdoutClosed", FixInPlaceStdoutClosed},
        TrialCase{"FinalRenameFails", FinalRenameFails}, TrialCase{"AclKept", AclKept},
        TrialCase{"FolderOfTheServersAccount", FolderOfTheServersAccount, true},
        TrialCase{"FolderOfAThirdAccountForTheAccount", FolderOfAThirdAccountForTheAccount, true},
        TrialCase{"RootsListInTheAccountsFolder", RootsListInTheAccountsFolder, true},
        TrialCase{"MendInTheAccountsFolder", MendInTheAccountsFolder, true},
        TrialCase{"FileWhereTheAccountMayWrite", FileWhereTheAccountMayWrite, true},
        TrialCase{"RelativeDestBelowTheAccountsFolder", RelativeDestBelowTheAccountsFolder, true},
        TrialCase{"StickyFolderOfAnotherAccountOnTheWay", StickyFolderOfAnotherAccountOnTheWay,
                  true},
        TrialCase{"TheAccountInItsOwnFolder", TheAccountInItsOwnFolder, true},
        TrialCase{"FaultSignalsHeld", FaultSignalsHeld},
        TrialCase{"DestReplacedAtTheExchange", DestReplacedAtTheExchange},
        TrialCase{"RootsFolderInTheAccountsTree", RootsFolderInTheAccountsTree, true},
        TrialCase{"FolderAThirdAccountMayWrite", FolderAThirdAccountMayWrite, true},
        TrialCase{"SameListAgain", SameListAgain},
        TrialCase{"DryRunFailsWhereTheInstallWould", DryRunFailsWhereTheInstallWould, true},
        TrialCase{"FolderLockedByAnother", FolderLockedByAnother},
        TrialCase{"LockNameTaken", LockNameTaken},
        TrialCase{"DestAppendedInPlace", DestAppendedInPlace},
        TrialCase{"UnchangedRerunWritesNothing", UnchangedRerunWritesNothing},
        TrialCase{"NewDestsFolderFlushed", NewDestsFolderFlushed},
        TrialCase{"NoAclFromTheFoldersDefault", NoAclFromTheFoldersDefault},
        TrialCase{"FileThroughAnAccountsLink", FileThroughAnAccountsLink, true},
        TrialCase{"DryRunTakesTheInstallsSteps", DryRunTakesTheInstallsSteps}),
    caserows::ByName());

// ---- slips a planted fault once got past -----------------------------------

// The file exchanged into DEST is the one flushed, and flushed before.
// A name in a hint's command, pasted into a shell, is the one word it was,
// whatever it holds: quotes, a command substitution, a line break, a byte
// that is no text.  Printable names take plain single quotes, which any
// shell reads.
TEST(InstallHints, QuotedNameReadsBackAsTheSameWord)
{
    const std::vector<std::string> words = {"/srv/game/guidblocklist.txt",
                                            "it's",
                                            "'",
                                            "$(touch pwned) `touch pwned` ${HOME}",
                                            "a\\b\\'c",
                                            "new\nline\ttab",
                                            std::string("\xFF\x01'", 3),
                                            "-n"};
    for (const std::string &word : words) {
        const std::string quoted = listinstall::ShellQuote(word);
        SCOPED_TRACE(quoted);
        const bool plain = quoted[0] == '\'';
        for (const char *shell : {"/bin/bash", "/bin/sh"}) {
            if (!plain && std::string(shell) == "/bin/sh")
                continue; // $'...' is bash's, zsh's and ksh's
            ProgramResult run = RunProgram({shell, "-c", "printf '%s' " + quoted});
            EXPECT_EQ(run.exitCode, 0) << shell << ": " << run.err;
            EXPECT_EQ(run.out, word) << shell;
        }
        EXPECT_EQ(quoted.find('\n'), std::string::npos) << "a quoted name breaks no line";
    }
}

TEST(InstallSlips, FileThatGoesLiveIsFlushedFirst)
{
    for (bool exchange : {true, false}) {
        SCOPED_TRACE(exchange ? "by exchange" : "by rename, where there is no exchange");
        Scene s;
        noExchange = !exchange;
        EXPECT_EQ(listinstall::StatusOf(s.Install()), 0);
        ASSERT_EQ(putInPlace.size(), 1u);
        struct stat info = {};
        stat(s.dest.c_str(), &info);
        EXPECT_EQ(putInPlace[0].first, info.st_ino);
        EXPECT_TRUE(putInPlace[0].second) << "renamed into DEST before it was flushed";
        EXPECT_EQ(ReadFile(s.dest), kNew);
        EXPECT_EQ(ReadFile(s.dest + ".previous"), kOld);
    }
}

// FILE rewritten once it is copied: what is checked is the copy that goes
// live, both ways round.
TEST(InstallSlips, WhatIsCheckedIsTheCopy)
{
    for (bool warnedFirst : {true, false}) {
        SCOPED_TRACE(warnedFirst ? "warned, then clean" : "clean, then warned");
        Scene s;
        s.dir.Write("edit/new.txt", warnedFirst ? kWarned : kNew);
        const std::string file = s.file;
        const char *rewritten = warnedFirst ? kNew : kWarned;
        before = [file, rewritten](const std::string &call, const char *, unsigned) {
            if (call == "fsync" && flushed.empty())
                std::ofstream(file, std::ios::trunc) << rewritten;
        };
        listinstall::InstallReport report = s.Install();
        EXPECT_EQ(listinstall::StatusOf(report), warnedFirst ? 1 : 0) << report.error;
        EXPECT_EQ(ReadFile(s.dest), warnedFirst ? kOld : kNew);
    }
}

// A name with a control byte is escaped on the success line too.
TEST(InstallSlips, ControlByteEscapedOnTheSuccessLine)
{
    Scene s;
    const std::string file = s.dir.Write("edit/new\x1b]0;owned\x07.txt", kNew);
    ProgramResult run = s.Run({"--install", file, s.dest});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("installed '" + s.dir.Path() + "/edit/new\\x1B]0;owned\\x07.txt' as '"),
              std::string::npos)
        << run.out;
}

// A walked name swapped for a link just before its final open: refused with
// its own line, and nothing shown before it.
TEST(InstallSlips, SwapBeforeTheFinalOpenIsRefused)
{
    for (const char *name : {"new.txt", "guidblocklist.txt"}) {
        SCOPED_TRACE(name);
        Scene s;
        const std::string path = std::string(name) == "new.txt" ? s.file : s.dest;
        const std::string aside = s.dir.Write("aside.txt", ReadFile(path));
        bool swapped = false;
        before = [&](const std::string &call, const char *opened, unsigned flags) {
            if (call == "openat" && std::string(opened) == name && (flags & O_CREAT) == 0 &&
                !swapped) {
                fs::remove(path);
                fs::create_symlink(aside, path);
                swapped = true;
            }
        };
        listinstall::InstallRequest request;
        request.dest = s.dest;
        request.file = s.file;
        request.lockWaitMs = 0;
        int shown = 0;
        listinstall::InstallReport report =
            listinstall::Install(request, watchedOps, [&shown](const listinstall::InstallReport &) {
                shown++;
                return std::string();
            });
        EXPECT_EQ(listinstall::StatusOf(report), 2);
        EXPECT_EQ(shown, 0);
        EXPECT_EQ(report.error.rfind("'" + path +
                                         "' became a symbolic link while it was opened; it was "
                                         "not followed; '",
                                     0),
                  0u)
            << report.error;
        EXPECT_TRUE(fs::is_symlink(path));
        EXPECT_EQ(ReadFile(s.dest + ".previous"), kAncient);
    }
}

// ---- what the manual promises ------------------------------------------------

// Hard links in a folder others may write are left to the kernel: with
// fs.protected_hardlinks, the account cannot link a file it may not read.
TEST(InstallManual, HardLinksAreLeftToTheKernel)
{
    const std::string missing = hosttest::MissingForOtherAccounts();
    if (!missing.empty())
        GTEST_SKIP() << missing;
    if (ReadFile("/proc/sys/fs/protected_hardlinks") != "1\n")
        GTEST_SKIP() << "fs.protected_hardlinks is off here";
    Scene s(hosttest::Reach::OtherAccounts);
    chmod(s.dir.Path().c_str(), 0755);
    const std::string secret = s.dir.Write("secret.txt", "root only\n");
    chmod(secret.c_str(), 0600);
    GiveTo(kServer, {s.server});
    ProgramResult link =
        RunProgram(hosttest::AsAccount(kServer, {"/bin/ln", secret, s.server + "/planted"}));
    EXPECT_NE(link.exitCode, 0);
    EXPECT_NE(link.err.find("Operation not permitted"), std::string::npos) << link.err;
    EXPECT_FALSE(fs::exists(s.server + "/planted"));
}

// The new file keeps DEST's owner, group and every mode bit (its ACL: see
// the trials); other extended attributes are not kept.
TEST(InstallManual, NewFileKeepsOwnerGroupAndMode)
{
    Scene s;
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can give DEST away";
    EXPECT_EQ(chown(s.dest.c_str(), kServer, kDeploy), 0);
    EXPECT_EQ(chmod(s.dest.c_str(), 02640), 0);
    const bool noted = setxattr(s.dest.c_str(), "user.note", "x", 1, 0) == 0;
    EXPECT_EQ(listinstall::StatusOf(s.Install()), 0);
    struct stat info = {};
    ASSERT_EQ(stat(s.dest.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, kServer);
    EXPECT_EQ(info.st_gid, kDeploy);
    EXPECT_EQ(info.st_mode & 07777, 02640u);
    if (noted) {
        char value[8];
        EXPECT_LT(getxattr(s.dest.c_str(), "user.note", value, sizeof value), 0);
    }
}

// Where the file system has no exchange, the rename over DEST is the
// replace: a later step that fails is status 3 and names the old list.
TEST(InstallManual, WithoutExchangeALaterFailureStillSaysDestChanged)
{
    Scene s;
    noExchange = true;
    FolderAtThePreviousName(s);
    listinstall::InstallReport report = s.Install();
    EXPECT_EQ(listinstall::StatusOf(report), 3);
    EXPECT_TRUE(report.changed);
    EXPECT_NE(report.error.find("' holds the new list; the old list is '"), std::string::npos)
        << report.error;
    EXPECT_EQ(ReadFile(s.dest), kNew);
}

// Where renameat2 takes no flags, a new DEST is made by a rename after a
// look-up, and the dry run, which takes the same rename, says so only where
// the install goes in.
TEST(InstallManual, WithoutFlagsANewDestIsCreated)
{
    Scene s;
    noExchange = true;
    fs::remove(s.dest);
    for (bool dryRun : {true, false}) {
        SCOPED_TRACE(dryRun ? "dry run" : "install");
        listinstall::InstallReport report = s.Install(dryRun);
        EXPECT_EQ(listinstall::StatusOf(report), 0) << report.error;
        EXPECT_EQ(report.result, dryRun ? listinstall::InstallResult::WouldInstall
                                        : listinstall::InstallResult::Installed);
        EXPECT_EQ(fs::exists(s.dest), !dryRun);
        std::set<std::string> names = {"guidblocklist.txt", "guidblocklist.txt.previous"};
        if (dryRun)
            names.erase("guidblocklist.txt");
        EXPECT_EQ(FolderNames(s.server), names);
    }
    EXPECT_EQ(ReadFile(s.dest), kNew);
}

// A lease on DEST (F_SETLEASE, which its owner may take) is no veto: the
// install's open asks the holder to let go and goes in once it has; a lease
// kept past the lease-break time (here told as 0 seconds, while the kernel
// waits its own) stops it with a line that names the lease.
std::atomic<int> leased{-1};

void LetGo(int /*sig*/)
{
    fcntl(leased, F_SETLEASE, F_UNLCK);
}

TEST(InstallLease, IsNoVeto)
{
    Scene s;
    for (bool letsGo : {true, false}) {
        SCOPED_TRACE(letsGo ? "the holder lets go" : "the holder keeps it");
        s.dir.Write("server/guidblocklist.txt", kOld);
        leased = open(s.dest.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(leased, 0);
        signal(SIGIO, letsGo ? LetGo : SIG_IGN);
        ASSERT_EQ(fcntl(leased, F_SETLEASE, F_WRLCK), 0) << std::strerror(errno);
        leaseBreakSeconds = letsGo ? -1 : 0;
        const auto start = std::chrono::steady_clock::now();
        listinstall::InstallReport report = s.Install();
        const auto took = std::chrono::steady_clock::now() - start;
        fcntl(leased, F_SETLEASE, F_UNLCK);
        close(leased);
        signal(SIGIO, SIG_DFL);
        if (letsGo) {
            EXPECT_EQ(listinstall::StatusOf(report), 0) << report.error;
            EXPECT_EQ(ReadFile(s.dest), kNew);
            EXPECT_LT(took, std::chrono::seconds(5));
            continue;
        }
        EXPECT_EQ(listinstall::StatusOf(report), 2);
        EXPECT_EQ(report.error, "cannot open '" + s.dest +
                                    "': another program holds a lease on it, and kept it past "
                                    "the kernel's lease-break time (fs.lease-break-time); '" +
                                    s.dest + "' is unchanged");
        EXPECT_EQ(ReadFile(s.dest), kOld);
        EXPECT_GE(took, std::chrono::seconds(1));
    }
}

// An empty DEST names nothing, and the line says only that.
TEST(InstallWalk, EmptyDestNamesNoFile)
{
    Scene s;
    listinstall::InstallRequest request;
    request.file = s.file;
    EXPECT_EQ(listinstall::Install(request, watchedOps).error,
              "an empty DEST names no file; '' is unchanged");
}

// A DEST that names a folder stands for the list file in it, as the walk
// finds it: a folder, one named with a slash, and a symbolic link to one,
// which is followed by the walk's rule like any other link.
TEST(InstallWalk, FolderAsDestNamesTheListInIt)
{
    struct Case {
        const char *dest; // SERVER and LINK stand for the server's folder and a link to it
        std::string named;
        std::string installed; // under the server's folder
    };
    for (const Case &c : std::vector<Case>{
             {"SERVER", "SERVER/guidblocklist.txt", "guidblocklist.txt"},
             {"SERVER/", "SERVER/guidblocklist.txt", "guidblocklist.txt"},
             {"LINK", "LINK/guidblocklist.txt", "guidblocklist.txt"},
             {"LINK/", "LINK/guidblocklist.txt", "guidblocklist.txt"},
         }) {
        SCOPED_TRACE(c.dest);
        Scene s;
        const std::string link = s.dir.Path() + "/link";
        fs::create_symlink(s.server, link);
        auto expand = [&](std::string text) {
            const bool viaLink = text.rfind("LINK", 0) == 0;
            return text.replace(0, viaLink ? 4 : 6, viaLink ? link : s.server);
        };
        listinstall::InstallRequest request;
        request.dest = expand(c.dest);
        request.file = s.file;
        listinstall::InstallReport report = listinstall::Install(request, watchedOps);
        EXPECT_EQ(listinstall::StatusOf(report), 0) << report.error;
        EXPECT_EQ(report.dest, expand(c.named));
        EXPECT_EQ(ReadFile(s.server + "/" + c.installed), kNew);
        EXPECT_TRUE(fs::is_symlink(link));
    }
}

// A folder named with a slash that does not exist holds no list.
TEST(InstallWalk, MissingFolderAsDestIsNamed)
{
    Scene s;
    listinstall::InstallRequest request;
    request.dest = s.dir.Path() + "/no/such/";
    request.file = s.file;
    listinstall::InstallReport report = listinstall::Install(request, watchedOps);
    EXPECT_EQ(listinstall::StatusOf(report), 2);
    EXPECT_EQ(report.dest, s.dir.Path() + "/no/such/guidblocklist.txt");
    EXPECT_EQ(report.error.rfind("the folder '" + s.dir.Path() + "/no' does not exist; '", 0), 0u)
        << report.error;
}

// A link that leads back to itself is followed only as far as the kernel
// would follow one, and refused.
TEST(InstallWalk, LinkLoopIsRefused)
{
    Scene s;
    fs::create_symlink("loop", s.server + "/loop");
    listinstall::InstallRequest request;
    request.dest = s.server + "/loop/guidblocklist.txt";
    request.file = s.file;
    listinstall::InstallReport report = listinstall::Install(request, watchedOps);
    EXPECT_EQ(listinstall::StatusOf(report), 2);
    EXPECT_EQ(report.error.rfind("cannot follow '" + s.server +
                                     "/loop': Too many levels of "
                                     "symbolic links; '",
                                 0),
              0u)
        << report.error;
}

// Where the file system has no exchange, DEST is checked just before a plain
// rename: the change of another program made before then is still found.
TEST(InstallManual, WithoutExchangeTheRenameIsCheckedFirst)
{
    Scene s;
    noExchange = true;
    const std::string other = s.dir.Write("server/other.txt", kOther);
    ReplaceAtTheExchange(other, s.dest);
    listinstall::InstallReport report = s.Install();
    EXPECT_EQ(listinstall::StatusOf(report), 2);
    EXPECT_NE(report.error.find("was changed by another program"), std::string::npos)
        << report.error;
    EXPECT_EQ(ReadFile(s.dest), kOther);
    EXPECT_EQ(ReadFile(s.dest + ".previous"), kAncient);
}

// ---- --as-owner with an account of its own -----------------------------------

// A throwaway account and a second group it is in, removed when it goes.
class ThrowawayAccount
{
  public:
    ThrowawayAccount()
        : name_("kestrawl-u" + std::to_string(getpid())),
          group_("kestrawl-g" + std::to_string(getpid()))
    {
        RunProgram({"/usr/sbin/groupadd", "--system", group_});
        made_ =
            RunProgram({"/usr/sbin/useradd", "--system", "--no-create-home", "--home-dir",
                        "/nonexistent", "--shell", "/usr/sbin/nologin", "--groups", group_, name_})
                .exitCode == 0;
    }
    ~ThrowawayAccount()
    {
        RunProgram({"/usr/sbin/userdel", name_});
        RunProgram({"/usr/sbin/groupdel", group_});
    }
    ThrowawayAccount(const ThrowawayAccount &) = delete;
    ThrowawayAccount &operator=(const ThrowawayAccount &) = delete;

    bool Made() const { return made_; }
    const std::string &Name() const { return name_; }
    const std::string &Group() const { return group_; }

  private:
    std::string name_, group_;
    bool made_ = false;
};

// Root becomes the folder's owner with that account's other groups too: a
// list of root's in one of them stays in it, readable by its group as
// before, and the new list is the account's.
TEST(InstallAccounts, AsOwnerTakesTheAccountsGroups)
{
    const std::string missing = hosttest::MissingForOtherAccounts(true);
    if (!missing.empty())
        GTEST_SKIP() << missing;
    ThrowawayAccount account;
    ASSERT_TRUE(account.Made());
    Scene s(hosttest::Reach::OtherAccounts);
    struct passwd user = {};
    struct group second = {};
    struct passwd *foundUser = nullptr;
    struct group *foundGroup = nullptr;
    char userLines[4096];
    char groupLines[4096];
    ASSERT_EQ(getpwnam_r(account.Name().c_str(), &user, userLines, sizeof userLines, &foundUser),
              0);
    ASSERT_EQ(
        getgrnam_r(account.Group().c_str(), &second, groupLines, sizeof groupLines, &foundGroup),
        0);
    ASSERT_NE(foundUser, nullptr);
    ASSERT_NE(foundGroup, nullptr);
    const uid_t uid = user.pw_uid;
    const gid_t gid = second.gr_gid;
    ASSERT_EQ(lchown(s.server.c_str(), uid, user.pw_gid), 0);
    ASSERT_EQ(lchown(s.dest.c_str(), 0, gid), 0);
    ProgramResult run = s.Run({"--install", "--as-owner", s.file, s.dest});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    struct stat info = {};
    ASSERT_EQ(lstat(s.dest.c_str(), &info), 0);
    EXPECT_EQ(ReadFile(s.dest), kNew);
    EXPECT_EQ(info.st_uid, uid);
    EXPECT_EQ(info.st_gid, gid) << "the account's second group was not taken";
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

// What becoming an account leaves a child process, as the bits of its exit
// status: 1 BecomeAccount failed, 2 an ID is not the account's, 4 a group
// of root's is left, 8 it could become root again.
int BecomeInAChild(const listinstall::Account &account, std::string *error)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        std::string why;
        int status = listinstall::BecomeAccount(account, &why) ? 0 : 1;
        uid_t r = 0;
        uid_t e = 0;
        uid_t saved = 0;
        getresuid(&r, &e, &saved);
        status |= r != account.uid || e != account.uid || saved != account.uid ? 2 : 0;
        gid_t groups[64];
        const int count = getgroups(64, groups);
        status |= count != static_cast<int>(account.groups.size()) ? 4 : 0;
        status |= setuid(0) == 0 ? 8 : 0;
        if (write(pipeFds[1], why.data(), why.size()) < 0)
            status |= 16;
        _exit(status);
    }
    close(pipeFds[1]);
    char buffer[512];
    const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
    close(pipeFds[0]);
    *error = got > 0 ? std::string(buffer, static_cast<size_t>(got)) : "";
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The drop leaves the account's IDs alone and no way back; one that would
// leave root's (becoming root itself) is told, and nothing done after it.
TEST(InstallAccounts, BecomingTheOwnerLeavesNoWayBack)
{
    const std::string missing = hosttest::MissingForOtherAccounts();
    if (!missing.empty())
        GTEST_SKIP() << missing;
    listinstall::Account server;
    ASSERT_TRUE(listinstall::FindAccount(kServer, &server));
    std::string error;
    EXPECT_EQ(BecomeInAChild(server, &error), 0) << error;
    EXPECT_EQ(error, "");
    const listinstall::Account root{"root", 0, 0, {}};
    EXPECT_EQ(BecomeInAChild(root, &error), 1 | 8);
    EXPECT_EQ(error, "became root (uid 0), but a way back to root is left; nothing was done as "
                     "root (uid 0)");
}

// ---- wherever the checkout lives ---------------------------------------------

// The rows that act as the server's account, run as root from a copy of this
// build tree's programs under a folder closed to others, as a checkout in
// root's home folder is: every one runs and passes, none skips.
TEST(InstallAccounts, RowsRunFromATreeUnderAClosedFolder)
{
    const std::string missing = hosttest::MissingForOtherAccounts();
    if (!missing.empty())
        GTEST_SKIP() << missing;
    hosttest::ScratchDir closed;
    ASSERT_EQ(chmod(closed.Path().c_str(), 0700), 0);
    auto copy = [&closed](const fs::path &path) {
        const fs::path to =
            closed.Path() / fs::path("build") / path.lexically_relative(KESTRAWL_BINARY_DIR);
        fs::create_directories(to.parent_path());
        fs::copy_file(path, to);
        return to.string();
    };
    const std::string tests = copy(fs::read_symlink("/proc/self/exe"));
    copy(KESTRAWL_CHECK_PATH);
    ProgramSetup setup;
    // The copy makes its scratch folder beside itself, under the closed one.
    setup.environment = {"TEST_TMPDIR="};
    ProgramResult run = RunProgram(
        {tests, "--gtest_filter=Cases/Trial.*:InstallManual.*:Mistakes/InstallMistake.*"}, setup);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("[  SKIPPED ]"), std::string::npos) << run.out;
    for (const std::string row :
         {"Cases/Trial.SoundResultOrARefusalNamingItsCause/FolderOfTheServersAccount",
          "Cases/Trial.SoundResultOrARefusalNamingItsCause/TheAccountInItsOwnFolder",
          "Cases/Trial.SoundResultOrARefusalNamingItsCause/RootsListInTheAccountsFolder",
          "Cases/Trial.SoundResultOrARefusalNamingItsCause/FileWhereTheAccountMayWrite",
          "Cases/Trial.SoundResultOrARefusalNamingItsCause/RelativeDestBelowTheAccountsFolder",
          "Cases/Trial.SoundResultOrARefusalNamingItsCause/RootsFolderInTheAccountsTree",
          "Cases/Trial.SoundResultOrARefusalNamingItsCause/FolderAThirdAccountMayWrite",
          "Cases/Trial.SoundResultOrARefusalNamingItsCause/DryRunFailsWhereTheInstallWould",
          "InstallManual.HardLinksAreLeftToTheKernel",
          "Mistakes/InstallMistake.OneLineAndNothingWritten/NoPermission"})
        EXPECT_NE(run.out.find("[       OK ] " + row + " "), std::string::npos) << row;
}

} // namespace
