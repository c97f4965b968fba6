// kestrawl-check --install as an operator runs it: the change it shows, the
// verdict, --force and --dry-run, and the one line each mistake earns.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <thread>

#include "host_test_support.h"
#include "run_program.h"

namespace
{

namespace fs = std::filesystem;
using hosttest::FolderNames;
using hosttest::ReadFile;

const char kLive[] = "# live\n76561198000000001\nSTEAM_0:1:12345\n76561198000000002\n";
const char kEdited[] = "# edited\r\n76561198000000002\r\nsteam_0:1:12345\r\n"
                       "76561198000000003\r\n76561198000000004\r\n";
const char kWithWarnings[] = "76561198000000002\n76561198000000005 # cheater\n";

class InstallRun : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        server_ = dir_.MakeDir("server");
        dest_ = dir_.Write("server/guidblocklist.txt", kLive);
        chmod(dest_.c_str(), 0640);
    }

    static ProgramResult Check(std::vector<std::string> args)
    {
        args.insert(args.begin(), KESTRAWL_CHECK_PATH);
        return RunProgram(args);
    }

    hosttest::ScratchDir dir_;
    std::string server_;
    std::string dest_;
};

TEST_F(InstallRun, CleanListGoesInPlaceAndTheChangeIsShown)
{
    const std::string file = dir_.Write("edit/guidblocklist.txt", kEdited);
    ProgramResult run = Check({"--install", file, dest_});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, dest_ +
                           ": 2 added, 1 removed; 4 entries (was 3)\n"
                           "  added \"76561198000000003\"\n"
                           "  added \"76561198000000004\"\n"
                           "  removed \"76561198000000001\"\n"
                           "installed '" +
                           file + "' as '" + dest_ + "'; the old list is '" + dest_ +
                           ".previous'; restart the plugin to apply it\n");
    EXPECT_EQ(ReadFile(dest_), kEdited);
    EXPECT_EQ(ReadFile(dest_ + ".previous"), kLive);
    struct stat info = {};
    ASSERT_EQ(stat(dest_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u) << "DEST keeps its permissions";
    EXPECT_EQ(FolderNames(server_),
              (std::set<std::string>{"guidblocklist.txt", "guidblocklist.txt.previous"}));

    // Again, with the list just installed: nothing is written, the backup
    // stays, and there is nothing to restart for.
    struct stat before = {};
    ASSERT_EQ(stat(dest_.c_str(), &before), 0);
    run = Check({"--install", file, dest_});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, dest_ + ": 0 added, 0 removed; 4 entries (was 4)\n'" + dest_ +
                           "' already holds what '" + file + "' holds; nothing written\n");
    EXPECT_EQ(ReadFile(dest_ + ".previous"), kLive);
    struct stat after = {};
    ASSERT_EQ(stat(dest_.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "DEST was written again";
    EXPECT_EQ(FolderNames(server_),
              (std::set<std::string>{"guidblocklist.txt", "guidblocklist.txt.previous"}));
}

TEST_F(InstallRun, NewDestIsCreated)
{
    const std::string file = dir_.Write("edit/guidblocklist.txt", kEdited);
    const std::string fresh = server_ + "/other.txt";
    // The options may come before --install too.
    ProgramResult run = Check({"--dry-run", "--install", "--", file, fresh});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_FALSE(fs::exists(fresh));
    run = Check({"--install", file, fresh});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out.rfind(fresh + ": 4 added, 0 removed; 4 entries (a new file)\n", 0), 0u)
        << run.out;
    EXPECT_EQ(ReadFile(fresh), kEdited);
    EXPECT_FALSE(fs::exists(fresh + ".previous"));
}

// The change is shown before the replace is tried, so on one pipe, as on an
// operator's terminal, the complaint about a backup that cannot be kept
// comes after it, not before.
TEST_F(InstallRun, ChangeShownBeforeAFailureOnOnePipe)
{
    const std::string file = dir_.Write("edit/guidblocklist.txt", kEdited);
    dir_.Write("server/guidblocklist.txt.previous/in-the-way", "");
    ProgramResult apart = Check({"--install", file, dest_});
    dir_.Write("server/guidblocklist.txt", kLive);
    ProgramSetup setup;
    setup.mergeStreams = true;
    ProgramResult merged = RunProgram({KESTRAWL_CHECK_PATH, "--install", file, dest_}, setup);
    EXPECT_EQ(merged.exitCode, 3);
    EXPECT_EQ(apart.exitCode, 3);
    EXPECT_EQ(apart.out.rfind(dest_ + ": 2 added, 1 removed; 4 entries (was 3)\n", 0), 0u)
        << apart.out;
    EXPECT_EQ(apart.err.rfind("kestrawl-check: cannot keep the old list as", 0), 0u) << apart.err;
    EXPECT_EQ(merged.out.rfind(apart.out + "kestrawl-check: cannot keep the old list as", 0), 0u)
        << merged.out;
    EXPECT_EQ(ReadFile(dest_), kEdited);
}

// A list with warnings, and each way of asking about it: refused and DEST
// untouched, a dry run that writes nothing either way, and --force.
struct VerdictCase {
    const char *name;
    const char *list;
    std::vector<std::string> options;
    int exitCode;
    bool installed;
    const char *verdict; // on standard output, or, for a refusal, standard error
};

class InstallVerdict : public InstallRun, public ::testing::WithParamInterface<VerdictCase>
{
};

TEST_P(InstallVerdict, WritesOnlyWhenTheVerdictAllows)
{
    const VerdictCase &c = GetParam();
    const std::string file = dir_.Write("edit/guidblocklist.txt", c.list);
    std::vector<std::string> args = {"--install", file, dest_};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ProgramResult run = Check(args);

    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    // A refusal is a failure: its one line on standard error, and no verdict
    // on standard output.
    if (c.exitCode == 1) {
        EXPECT_EQ(run.err.rfind(std::string("kestrawl-check: ") + c.verdict, 0), 0u) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        EXPECT_EQ(run.out.find("refused"), std::string::npos) << run.out;
    } else {
        EXPECT_EQ(run.err, "");
        EXPECT_NE(run.out.find(c.verdict), std::string::npos) << run.out;
    }
    EXPECT_EQ(ReadFile(dest_), c.installed ? c.list : kLive);
    std::set<std::string> expected = {"guidblocklist.txt"};
    if (c.installed)
        expected.insert("guidblocklist.txt.previous");
    EXPECT_EQ(FolderNames(server_), expected);
    if (c.list == std::string(kWithWarnings)) {
        EXPECT_EQ(run.out.rfind(file + ":2: warning: has \"#\" after the ID", 0), 0u)
            << "the warnings come first, named as the checker names them:\n"
            << run.out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Verdicts, InstallVerdict,
    ::testing::Values(
        VerdictCase{"WarningsRefused", kWithWarnings, {}, 1, false, "refused: "},
        VerdictCase{"WarningsForced", kWithWarnings, {"--force"}, 0, true, "\ninstalled "},
        VerdictCase{
            "DryRunWouldRefuse", kWithWarnings, {"--dry-run"}, 1, false, "dry run: refused: "},
        VerdictCase{
            "DryRunWouldInstall", kEdited, {"--dry-run"}, 0, false, "would be installed as"},
        VerdictCase{"DryRunForced",
                    kWithWarnings,
                    {"--dry-run", "--force"},
                    0,
                    false,
                    "would be installed as"},
        // Quiet, the warnings it installs over are still shown.
        VerdictCase{"QuietForcedShowsTheWarnings",
                    kWithWarnings,
                    {"-q", "--force"},
                    0,
                    true,
                    ":2: warning: has \"#\" after the ID"},
        // kEdited's Steam ID is a note, which --strict makes a warning.
        VerdictCase{"NoteInstalled", kEdited, {}, 0, true, "\ninstalled "},
        VerdictCase{"StrictRefusesANote", kEdited, {"--strict"}, 1, false, "refused: "},
        VerdictCase{"StrictQuietShowsTheNote",
                    kEdited,
                    {"--strict", "-q", "--force"},
                    0,
                    true,
                    ":3: warning: \"steam_0:1:12345\" is a Steam ID"}),
    [](const auto &param) { return std::string(param.param.name); });

// Past the first ten warnings, the count of the others and how to see them.
TEST_F(InstallRun, WarningsPastTheTenthAreCounted)
{
    std::string list;
    for (int i = 1; i <= 12; i++)
        list += std::to_string(76561198000000000ULL + static_cast<unsigned>(i)) + "#noted\n";
    const std::string file = dir_.Write("edit/guidblocklist.txt", list);
    ProgramResult run = Check({"--install", "--dry-run", file, dest_});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    std::vector<std::string> lines;
    for (size_t at = 0; at < run.out.size(); at = run.out.find('\n', at) + 1)
        lines.push_back(run.out.substr(at, run.out.find('\n', at) - at));
    ASSERT_GE(lines.size(), 12u) << run.out;
    for (int i = 1; i <= 10; i++) {
        const std::string n = std::to_string(i);
        std::string start = file;
        start.append(":").append(n).append(": warning: has \"#\"");
        EXPECT_EQ(lines[i - 1].rfind(start, 0), 0u) << lines[i - 1];
    }
    EXPECT_EQ(lines[10], file + ": 2 more warnings; kestrawl-check " + file + " shows them all");
    EXPECT_EQ(lines[11].rfind(dest_ + ": 12 added, 3 removed;", 0), 0u) << lines[11];
    EXPECT_EQ(ReadFile(dest_), kLive);
}

// Mistakes: one line on standard error, exit status 2, nothing written.
// A case's text with SERVER, EDIT and DIR replaced by the paths they stand
// for.
std::string Expand(std::string text, const std::string &server, const std::string &edit,
                   const std::string &dir)
{
    for (const auto &[word, path] :
         {std::pair<std::string, std::string>{"SERVER", server}, {"EDIT", edit}, {"DIR", dir}}) {
        for (size_t at = text.find(word); at != std::string::npos;
             at = text.find(word, at + path.size()))
            text.replace(at, word.size(), path);
    }
    return text;
}

struct MistakeCase {
    const char *name;
    std::string dest; // SERVER stands for the server folder, DIR for the scratch one
    std::string file; // EDIT stands for a clean edited copy
    const char *message;
    bool needsNonRoot;
    std::vector<std::string> options = {};
    mode_t folderMode = 0; // the server folder's, when not 0755
};

void PrintTo(const MistakeCase &c, std::ostream *os)
{
    *os << c.name;
}

class InstallMistake : public InstallRun, public ::testing::WithParamInterface<MistakeCase>
{
};

TEST_P(InstallMistake, OneLineAndNothingWritten)
{
    const MistakeCase &c = GetParam();
    if (c.needsNonRoot && geteuid() == 0)
        GTEST_SKIP() << "root writes to any folder; the permission case is covered by "
                        "injected EACCES in the fault tests";
    const std::string edit = dir_.Write("edit/guidblocklist.txt", kEdited);
    fs::create_symlink(dir_.Path() + "/nowhere.txt", server_ + "/dangling.txt");
    mkfifo((dir_.Path() + "/fifo").c_str(), 0600);
    mkfifo((server_ + "/fifo").c_str(), 0600);
    // A folder anyone may write, as /tmp, with a link in it.
    const std::string open = dir_.MakeDir("open");
    chmod(open.c_str(), 01777);
    fs::create_symlink(edit, open + "/link.txt");
    auto expand = [&](const std::string &text) { return Expand(text, server_, edit, dir_.Path()); };
    if (c.needsNonRoot)
        chmod(server_.c_str(), 0555);
    if (c.folderMode != 0)
        chmod(server_.c_str(), c.folderMode);
    const std::set<std::string> before = FolderNames(server_);

    std::vector<std::string> args = {"--install", expand(c.file), expand(c.dest)};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ProgramResult run = Check(args);
    chmod(server_.c_str(), 0755);
    EXPECT_EQ(run.exitCode, 2) << run.out;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("kestrawl-check: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(expand(c.message)), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    EXPECT_EQ(FolderNames(server_), before);
    EXPECT_EQ(ReadFile(dest_), kLive);
}

INSTANTIATE_TEST_SUITE_P(
    Mistakes, InstallMistake,
    ::testing::Values(
        MistakeCase{"MissingFolder", "DIR/nofolder/guidblocklist.txt", "EDIT",
                    "the folder 'DIR/nofolder' does not exist; 'DIR/nofolder/guidblocklist.txt' "
                    "was not created",
                    false},
        MistakeCase{"FolderNameBreaksNoLine", "DIR/no\nfolder/guidblocklist.txt", "EDIT",
                    "the folder 'DIR/no\\x0Afolder' does not exist", false},
        MistakeCase{"DestIsADevice", "/dev/full", "EDIT", "'/dev/full' is not a regular file",
                    false},
        MistakeCase{"DestLinksNowhere", "SERVER/dangling.txt", "EDIT",
                    "is a symbolic link that does not lead to a file", false},
        MistakeCase{"FileMissing", "SERVER/guidblocklist.txt", "DIR/edit/missing.txt",
                    "cannot open 'DIR/edit/missing.txt': No such file or directory", false},
        MistakeCase{"FileIsADirectory", "SERVER/guidblocklist.txt", "DIR/edit",
                    "'DIR/edit' is a directory", false},
        MistakeCase{"FileIsADevice", "SERVER/guidblocklist.txt", "/dev/zero",
                    "'/dev/zero' is not a regular file", false},
        MistakeCase{"EmptyDest", "", "EDIT", "an empty DEST names no file", false},
        MistakeCase{"NoPermission", "SERVER/guidblocklist.txt", "EDIT",
                    "cannot create a file in 'SERVER': Permission denied", true},
        MistakeCase{"DestIsAMissingFolder", "SERVER/lists/", "EDIT",
                    "the folder 'SERVER/lists' does not exist; "
                    "'SERVER/lists/guidblocklist.txt' was not created",
                    false},
        // Offset 0 of a process's memory is never mapped, so the first read of
        // this regular file fails.
        MistakeCase{"DestCannotBeRead", "/proc/self/mem", "EDIT",
                    "cannot read the current list: cannot read '/proc/self/mem': "
                    "Input/output error; '/proc/self/mem' is unchanged",
                    false},
        // Opened without waiting for a writer, and refused at once.
        MistakeCase{"FileIsAFifo", "SERVER/guidblocklist.txt", "DIR/fifo",
                    "'DIR/fifo' is not a regular file; 'SERVER/guidblocklist.txt' is unchanged",
                    false},
        MistakeCase{"DestIsAFifo", "SERVER/fifo", "EDIT", "'SERVER/fifo' is not a regular file",
                    false},
        MistakeCase{"FileNameBreaksNoLine", "SERVER/guidblocklist.txt", "DIR/edit/new\nline.txt",
                    "cannot open 'DIR/edit/new\\x0Aline.txt': No such file or directory", false},
        MistakeCase{"FolderOthersMayWrite",
                    "SERVER/guidblocklist.txt",
                    "EDIT",
                    " and others may write it, so the list could be swapped during the change; "
                    "take their write permission away (chmod go-w 'SERVER'); "
                    "'SERVER/guidblocklist.txt' is unchanged",
                    false,
                    {},
                    0775},
        MistakeCase{"FileLinkInAFolderAnyoneMayWrite", "SERVER/guidblocklist.txt",
                    "DIR/open/link.txt",
                    "refused to follow the symbolic link 'DIR/open/link.txt', which another user "
                    "could have planted: users other than its folder's owner may write that "
                    "folder; name the file it leads to instead",
                    false},
        MistakeCase{"DryRunFileMissing",
                    "SERVER/guidblocklist.txt",
                    "DIR/edit/missing.txt",
                    "cannot open 'DIR/edit/missing.txt': No such file or directory; "
                    "'SERVER/guidblocklist.txt' is unchanged",
                    false,
                    {"--dry-run"}},
        MistakeCase{"DryRunFileCannotBeRead",
                    "SERVER/guidblocklist.txt",
                    "/proc/self/mem",
                    "cannot read '/proc/self/mem': Input/output error; "
                    "'SERVER/guidblocklist.txt' is unchanged",
                    false,
                    {"--dry-run"}}),
    [](const auto &param) { return std::string(param.param.name); });

TEST_F(InstallRun, BadCommandLinesSayWhy)
{
    for (const auto &[args, message] :
         std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--install", dest_},
              "--install takes FILE and DEST, in that order, and 1 name "
              "was given; kestrawl-check --help shows how to run it"},
             {{"--install", dest_, "a", "b"},
              "--install takes FILE and DEST, in that order, and "
              "3 names were given; kestrawl-check --help shows "
              "how to run it"},
             {{"--install", "a", dest_, "-x"},
              "unknown option \"-x\"; kestrawl-check --help shows how to run it"}}) {
        ProgramResult run = Check(args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "kestrawl-check: " + message + "\n");
    }
    EXPECT_EQ(ReadFile(dest_), kLive);
}

// Counts of one are said in the singular, and a refused list for a DEST that
// does not exist yet says that it was not created.
TEST_F(InstallRun, OneOfAThingIsSingular)
{
    std::string eleven;
    for (int i = 1; i <= 11; i++)
        eleven += std::to_string(76561198000000000ULL + static_cast<unsigned>(i)) + "#noted\n";
    const std::string fresh = server_ + "/new.txt";
    struct Case {
        std::string list;
        std::string dest;
        std::vector<std::string> lines; // FILE and DEST stand for the paths
    };
    for (const Case &c : std::vector<Case>{
             {"76561198000000001\n",
              dest_,
              {"DEST: 0 added, 2 removed; 1 entry (was 3)",
               "dry run: 'FILE' would be installed as 'DEST'; nothing written"}},
             {"76561198000000001#x\n",
              fresh,
              {"DEST: 1 added, 0 removed; 1 entry (a new file)",
               "kestrawl-check: dry run: refused: 'FILE' has 1 warning; 'DEST' was not created "
               "(--force installs it anyway)"}},
             {eleven, dest_, {"FILE: 1 more warning; kestrawl-check FILE shows them all"}}}) {
        const std::string file = dir_.Write("edit/list.txt", c.list);
        ProgramResult run = Check({"--install", "--dry-run", file, c.dest});
        for (std::string line : c.lines) {
            for (const auto &[word, path] :
                 {std::pair<std::string, std::string>{"FILE", file}, {"DEST", c.dest}}) {
                for (size_t at; (at = line.find(word)) != std::string::npos;)
                    line.replace(at, word.size(), path);
            }
            EXPECT_NE(("\n" + run.out + run.err).find("\n" + line + "\n"), std::string::npos)
                << line << " in\n"
                << run.out << run.err;
        }
    }
    EXPECT_FALSE(fs::exists(fresh));
    EXPECT_EQ(ReadFile(dest_), kLive);
}

// Standard output that fails: a full disk, or a reader that has gone as
// `| head` leaves it, before the change is shown.  One line says so, the
// status is 2 and not a signal's, and nothing is written.
TEST_F(InstallRun, FailingOutputIsOneLineAndNoSignal)
{
    const std::string file = dir_.Write("edit/guidblocklist.txt", kEdited);
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    close(ends[0]);
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    for (const auto &[fd, reason] : std::vector<std::pair<int, std::string>>{
             {full, "No space left on device"}, {ends[1], "Broken pipe"}}) {
        SCOPED_TRACE(reason);
        ProgramSetup setup;
        setup.stdoutFd = fd;
        ProgramResult run = RunProgram({KESTRAWL_CHECK_PATH, "--install", file, dest_}, setup);
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.err, "kestrawl-check: cannot write standard output: " + reason + "; '" +
                               dest_ + "' is unchanged\n");
        EXPECT_EQ(ReadFile(dest_), kLive);
        EXPECT_EQ(FolderNames(server_), std::set<std::string>{"guidblocklist.txt"});
    }
    close(full);
    close(ends[1]);
}

// With --json nothing is shown before the replace, so a standard output
// that fails loses the report after it: status 3, and the line says that
// DEST holds the new list.
TEST_F(InstallRun, LostJsonAfterTheReplaceIsStatusThree)
{
    const std::string file = dir_.Write("edit/guidblocklist.txt", kEdited);
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ProgramSetup setup;
    setup.stdoutFd = full;
    ProgramResult run =
        RunProgram({KESTRAWL_CHECK_PATH, "--json", "--install", file, dest_}, setup);
    close(full);
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.err, "kestrawl-check: cannot write standard output: No space left on device; '" +
                           dest_ + "' holds the new list\n");
    EXPECT_EQ(ReadFile(dest_), kEdited);
}

// DEST may be a folder, which stands for FOLDER/guidblocklist.txt as cp puts
// a file into a folder; FILE may be -, standard input through a pipe, which
// is copied into the new file and checked there.  -q leaves nothing of a
// clean install.
TEST_F(InstallRun, FolderAsDestAndStandardInputAsFile)
{
    struct Case {
        const char *name;
        std::vector<std::string> args; // FILE and SERVER stand for the paths
        std::string installedAs;       // as the success line names FILE
        bool quiet = false;
    };
    const std::string file = dir_.Write("edit/new.txt", kEdited);
    for (const Case &c :
         std::vector<Case>{{"folder", {"--install", "FILE", "SERVER"}, "FILE"},
                           {"folder with a slash", {"--install", "FILE", "SERVER/"}, "FILE"},
                           {"standard input", {"--install", "-", "SERVER/guidblocklist.txt"}, "-"},
                           {"standard input, named",
                            {"--stdin-filename", "edit.txt", "--install", "-", "SERVER/"},
                            "edit.txt"},
                           {"quiet", {"-q", "--install", "-", "SERVER"}, "", true}}) {
        SCOPED_TRACE(c.name);
        dir_.Write("server/guidblocklist.txt", kLive);
        std::vector<std::string> args = {KESTRAWL_CHECK_PATH};
        for (const std::string &arg : c.args)
            args.push_back(arg == "FILE" ? file : Expand(arg, server_, file, dir_.Path()));
        ProgramSetup setup;
        setup.pattern = kEdited;
        ProgramResult run = RunProgram(args, setup);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(ReadFile(dest_), kEdited);
        EXPECT_EQ(ReadFile(dest_ + ".previous"), kLive);
        if (c.quiet) {
            EXPECT_EQ(run.out, "");
            continue;
        }
        const std::string shown = c.installedAs == std::string("FILE") ? file : c.installedAs;
        EXPECT_NE(run.out.find("\ninstalled '" + shown + "' as '" + dest_ + "'; "),
                  std::string::npos)
            << run.out;
    }
    EXPECT_EQ(FolderNames(server_),
              (std::set<std::string>{"guidblocklist.txt", "guidblocklist.txt.previous"}));
}

// What is checked is what was read from standard input: a list with
// warnings is refused under its given name, and a dry run reads it too.
TEST_F(InstallRun, StandardInputIsCheckedAsAFile)
{
    for (const std::vector<std::string> &options :
         {std::vector<std::string>{}, std::vector<std::string>{"--dry-run"}}) {
        std::vector<std::string> args = {KESTRAWL_CHECK_PATH, "--install", "--stdin-filename",
                                         "new.txt",           "-",         dest_};
        args.insert(args.end(), options.begin(), options.end());
        ProgramSetup setup;
        setup.pattern = kWithWarnings;
        ProgramResult run = RunProgram(args, setup);
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_EQ(run.out.rfind("new.txt:2: warning: has \"#\" after the ID", 0), 0u) << run.out;
        EXPECT_NE(run.err.find("refused: 'new.txt' has 1 warning"), std::string::npos) << run.err;
        EXPECT_EQ(ReadFile(dest_), kLive);
        EXPECT_EQ(FolderNames(server_), std::set<std::string>{"guidblocklist.txt"});
    }
}

// A file-size limit smaller than the list: the write fails, no SIGXFSZ ends
// the program, and no file is left.
TEST_F(InstallRun, FileSizeLimitIsAFailedWrite)
{
    std::string big;
    for (int i = 0; i < 200; i++)
        big += std::to_string(76561198000000000ULL + static_cast<unsigned>(i)) + "\n";
    const std::string file = dir_.Write("edit/guidblocklist.txt", big);
    ProgramResult run = RunProgram(
        {"/usr/bin/prlimit", "--fsize=1000", KESTRAWL_CHECK_PATH, "--install", file, dest_});
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_NE(run.err.find("File too large; '" + dest_ + "' is unchanged\n"), std::string::npos)
        << run.err;
    EXPECT_EQ(ReadFile(dest_), kLive);
    EXPECT_EQ(FolderNames(server_), std::set<std::string>{"guidblocklist.txt"});
}

// Two installs started together: the second waits for the first, so both
// lists are accounted for, one in DEST and the other in DEST.previous.
TEST_F(InstallRun, TwoInstallsAtOnceKeepBothLists)
{
    const std::string lists[2] = {"76561198000000011\n", "76561198000000022\n"};
    const std::string files[2] = {dir_.Write("edit/a.txt", lists[0]),
                                  dir_.Write("edit/b.txt", lists[1])};
    for (int round = 0; round < 5; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        ProgramResult first;
        std::thread other([&] { first = Check({"--install", files[0], dest_}); });
        ProgramResult second = Check({"--install", files[1], dest_});
        other.join();
        EXPECT_EQ(first.exitCode, 0) << first.err;
        EXPECT_EQ(second.exitCode, 0) << second.err;
        EXPECT_EQ((std::set<std::string>{ReadFile(dest_), ReadFile(dest_ + ".previous")}),
                  (std::set<std::string>{lists[0], lists[1]}));
        EXPECT_EQ(FolderNames(server_),
                  (std::set<std::string>{"guidblocklist.txt", "guidblocklist.txt.previous"}));
    }
}

// --fix --in-place: the mended list replaces FILE as the install replaces
// DEST, and the lines --fix gives on standard error, which tell the change,
// come on standard output; a FILE that needs no mend is not written, and the
// mistakes are one line with status 2.
struct InPlaceCase {
    const char *name;
    std::string content;           // "" for no file
    std::vector<std::string> args; // FILE stands for the file's path
    int exitCode;
    const char *message; // on standard error, or "" when the lines are --fix's
    bool fifo = false;
};

void PrintTo(const InPlaceCase &c, std::ostream *os)
{
    *os << c.name;
}

class FixInPlace : public InstallRun, public ::testing::WithParamInterface<InPlaceCase>
{
};

TEST_P(FixInPlace, ReplacesFileOnlyWhenItNeedsAMend)
{
    const InPlaceCase &c = GetParam();
    const std::string path = server_ + "/list.txt";
    if (c.fifo)
        mkfifo(path.c_str(), 0600);
    if (!c.content.empty()) {
        dir_.Write("server/list.txt", c.content);
        chmod(path.c_str(), 0604);
        if (geteuid() == 0) {
            ASSERT_EQ(chown(path.c_str(), 12345, 23456), 0);
        }
    }
    // What plain --fix prints and writes, from a copy under the same name.
    std::string expectedErr;
    std::string mended = c.content;
    if (!c.content.empty()) {
        hosttest::ScratchDir copy;
        copy.Write("server/list.txt", c.content);
        ProgramResult plain =
            RunProgram({KESTRAWL_CHECK_PATH, "--fix", "server/list.txt"}, "", copy.Path());
        ASSERT_EQ(plain.exitCode, 0) << plain.err;
        expectedErr = plain.err;
        mended = plain.out;
    }
    struct stat before = {};
    stat(path.c_str(), &before);
    std::vector<std::string> args;
    for (const std::string &arg : c.args)
        args.push_back(arg == "FILE" ? "server/list.txt" : arg);
    args.insert(args.begin(), KESTRAWL_CHECK_PATH);
    ProgramResult run = RunProgram(args, "", dir_.Path());

    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    if (std::string(c.message).empty()) {
        EXPECT_EQ(run.out, expectedErr);
        EXPECT_EQ(run.err, "");
    } else {
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, std::string("kestrawl-check: ") + c.message + "\n");
    }
    std::set<std::string> names = {"guidblocklist.txt"};
    if (!c.content.empty() || c.fifo)
        names.insert("list.txt");
    EXPECT_EQ(FolderNames(server_), names);
    if (c.content.empty())
        return;
    EXPECT_EQ(ReadFile(path), c.exitCode == 0 ? mended : c.content);
    struct stat after = {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0604u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    // Untouched when there was nothing to mend: the very same file.
    EXPECT_EQ(after.st_ino == before.st_ino, c.exitCode != 0 || mended == c.content);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FixInPlace,
    ::testing::Values(
        InPlaceCase{"Mends",
                    "76561198000000002 # cheater\nSTEAM_0:1:1\nsteam_0:1:1\n",
                    {"--fix", "--in-place", "FILE"},
                    0,
                    ""},
        InPlaceCase{"MendsWithOptionsAfter",
                    "\xEF\xBB\xBF"
                    "76561198000000002\r76561198000000003\r",
                    {"--in-place", "--fix", "--", "FILE"},
                    0,
                    ""},
        InPlaceCase{"NeedsNoMend", "76561198000000002\n", {"--fix", "--in-place", "FILE"}, 0, ""},
        InPlaceCase{"Missing",
                    "",
                    {"--fix", "--in-place", "FILE"},
                    2,
                    "cannot open 'server/list.txt': No such file or directory; 'server/list.txt' "
                    "is unchanged"},
        InPlaceCase{"Fifo",
                    "",
                    {"--fix", "--in-place", "FILE"},
                    2,
                    "'server/list.txt' is not a regular file; 'server/list.txt' is unchanged",
                    true},
        InPlaceCase{"InPlaceWithoutFix",
                    "76561198000000002 # cheater\n",
                    {"--in-place", "FILE"},
                    2,
                    "--in-place goes with --fix"}),
    [](const auto &param) { return std::string(param.param.name); });

// The README's install examples, run as written from a copy of the tarball's
// examples/, print what the README shows, and leave what it says.
TEST(Readme, InstallExamplesPrintWhatTheReadmeShows)
{
    const std::vector<std::string> blocks =
        hosttest::ReadmeTextBlocks(std::string(KESTRAWL_SOURCE_DIR) + "/README.md");
    auto starting = [&blocks](const std::string &start, size_t from) {
        for (size_t i = from; i < blocks.size(); i++) {
            if (blocks[i].rfind(start, 0) == 0)
                return i;
        }
        ADD_FAILURE() << "no README block starts with " << start;
        return blocks.size();
    };
    const size_t created = starting("server/guidblocklist.txt: 3 added", 0);
    const size_t refused = starting("examples/pitfalls.txt:3: warning: ", created);
    const size_t mended = starting("server/guidblocklist.txt: ", refused + 1);
    ASSERT_LT(mended, blocks.size());

    hosttest::ScratchDir top;
    for (const char *name : {"guidblocklist.txt", "pitfalls.txt"})
        top.Write(std::string("examples/") + name,
                  ReadFile(std::string(KESTRAWL_SOURCE_DIR) + "/examples/" + name));
    top.MakeDir("server");
    auto run = [&top](std::vector<std::string> args) {
        args.insert(args.begin(), KESTRAWL_CHECK_PATH);
        return RunProgram(args, "", top.Path());
    };
    const std::string dest = "server/guidblocklist.txt";

    ProgramResult first = run({"--install", "examples/guidblocklist.txt", dest});
    EXPECT_EQ(first.out, blocks[created]);
    EXPECT_EQ(first.exitCode, 0);
    ProgramResult second = run({"--install", "examples/pitfalls.txt", dest});
    EXPECT_EQ(second.out, blocks[refused]);
    EXPECT_EQ(second.exitCode, 1);
    ProgramResult fix = run({"--fix", "examples/pitfalls.txt"});
    ASSERT_EQ(fix.exitCode, 0) << fix.err;
    top.Write("my-list.txt", fix.out);
    ProgramResult third = run({"--install", "my-list.txt", dest});
    EXPECT_EQ(third.out, blocks[mended]);
    EXPECT_EQ(third.exitCode, 0);

    EXPECT_EQ(ReadFile(top.Path() + "/" + dest), fix.out);
    EXPECT_EQ(ReadFile(top.Path() + "/" + dest + ".previous"),
              ReadFile(top.Path() + "/examples/guidblocklist.txt"));
}

} // namespace
