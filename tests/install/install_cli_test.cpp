// kestrawl-check --install as an operator runs it: the change it shows, the
// verdict, --force and --dry-run, and the one line each mistake earns.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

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
    ProgramResult run = Check({"--install", dest_, file});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, dest_ +
                           ": 2 added, 1 removed; 4 entries (was 3)\n"
                           "  added \"76561198000000003\"\n"
                           "  added \"76561198000000004\"\n"
                           "  removed \"76561198000000001\"\n"
                           "installed " +
                           file + " as " + dest_ + "; the old list is " + dest_ +
                           ".previous; restart the plugin to apply it\n");
    EXPECT_EQ(ReadFile(dest_), kEdited);
    EXPECT_EQ(ReadFile(dest_ + ".previous"), kLive);
    struct stat info = {};
    ASSERT_EQ(stat(dest_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u) << "DEST keeps its permissions";
    EXPECT_EQ(FolderNames(server_),
              (std::set<std::string>{"guidblocklist.txt", "guidblocklist.txt.previous"}));

    // Again, with the list just installed: nothing changes, and the backup
    // is replaced by the list that was live.
    run = Check({"--install", dest_, file});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out.rfind(dest_ + ": 0 added, 0 removed; 4 entries (was 4)\ninstalled ", 0), 0u)
        << run.out;
    EXPECT_EQ(ReadFile(dest_ + ".previous"), kEdited);
}

TEST_F(InstallRun, NewDestIsCreated)
{
    const std::string file = dir_.Write("edit/guidblocklist.txt", kEdited);
    const std::string fresh = server_ + "/other.txt";
    ProgramResult run = Check({"--install", "--dry-run", "--", fresh, file});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_FALSE(fs::exists(fresh));
    run = Check({"--install", fresh, file});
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
    ProgramResult apart = Check({"--install", dest_, file});
    ProgramSetup setup;
    setup.mergeStreams = true;
    ProgramResult merged = RunProgram({KESTRAWL_CHECK_PATH, "--install", dest_, file}, setup);
    EXPECT_EQ(merged.exitCode, 2);
    EXPECT_EQ(apart.exitCode, 2);
    EXPECT_EQ(apart.out.rfind(dest_ + ": 2 added, 1 removed; 4 entries (was 3)\n", 0), 0u)
        << apart.out;
    EXPECT_EQ(apart.err.rfind("kestrawl-check: cannot keep the current list", 0), 0u) << apart.err;
    EXPECT_EQ(merged.out, apart.out + apart.err);
    EXPECT_EQ(ReadFile(dest_), kLive);
}

// A list with warnings, and each way of asking about it: refused and DEST
// untouched, a dry run that writes nothing either way, and --force.
struct VerdictCase {
    const char *name;
    const char *list;
    std::vector<std::string> options;
    int exitCode;
    bool installed;
    const char *verdict;
};

class InstallVerdict : public InstallRun, public ::testing::WithParamInterface<VerdictCase>
{
};

TEST_P(InstallVerdict, WritesOnlyWhenTheVerdictAllows)
{
    const VerdictCase &c = GetParam();
    const std::string file = dir_.Write("edit/guidblocklist.txt", c.list);
    std::vector<std::string> args = {"--install", dest_, file};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ProgramResult run = Check(args);

    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find(c.verdict), std::string::npos) << run.out;
    EXPECT_EQ(ReadFile(dest_), c.installed ? c.list : kLive);
    std::set<std::string> expected = {"guidblocklist.txt"};
    if (c.installed)
        expected.insert("guidblocklist.txt.previous");
    EXPECT_EQ(FolderNames(server_), expected);
    if (c.list == std::string(kWithWarnings)) {
        EXPECT_EQ(run.out.rfind(file + ":2: warning: line 2 has \"#\" after the ID", 0), 0u)
            << "the warnings come first, named as the checker names them:\n"
            << run.out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Verdicts, InstallVerdict,
    ::testing::Values(
        VerdictCase{"WarningsRefused", kWithWarnings, {}, 1, false, "\nrefused: "},
        VerdictCase{"WarningsForced", kWithWarnings, {"--force"}, 0, true, "\ninstalled "},
        VerdictCase{
            "DryRunWouldRefuse", kWithWarnings, {"--dry-run"}, 1, false, "\ndry run: refused: "},
        VerdictCase{
            "DryRunWouldInstall", kEdited, {"--dry-run"}, 0, false, "would be installed as"},
        VerdictCase{"DryRunForced",
                    kWithWarnings,
                    {"--dry-run", "--force"},
                    0,
                    false,
                    "would be installed as"}),
    [](const auto &param) { return std::string(param.param.name); });

// Past the first ten warnings, the count of the others and how to see them.
TEST_F(InstallRun, WarningsPastTheTenthAreCounted)
{
    std::string list;
    for (int i = 1; i <= 12; i++)
        list += std::to_string(76561198000000000ULL + static_cast<unsigned>(i)) + "#noted\n";
    const std::string file = dir_.Write("edit/guidblocklist.txt", list);
    ProgramResult run = Check({"--install", "--dry-run", dest_, file});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    std::vector<std::string> lines;
    for (size_t at = 0; at < run.out.size(); at = run.out.find('\n', at) + 1)
        lines.push_back(run.out.substr(at, run.out.find('\n', at) - at));
    ASSERT_GE(lines.size(), 12u) << run.out;
    for (int i = 1; i <= 10; i++) {
        const std::string n = std::to_string(i);
        std::string start = file;
        start.append(":").append(n).append(": warning: line ").append(n).append(" has \"#\"");
        EXPECT_EQ(lines[i - 1].rfind(start, 0), 0u) << lines[i - 1];
    }
    EXPECT_EQ(lines[10], file + ": 2 more warnings; kestrawl-check " + file + " shows them all");
    EXPECT_EQ(lines[11].rfind(dest_ + ": 12 added, 3 removed;", 0), 0u) << lines[11];
    EXPECT_EQ(ReadFile(dest_), kLive);
}

// Mistakes: one line on standard error, exit status 2, nothing written.
struct MistakeCase {
    const char *name;
    std::string dest; // SERVER stands for the server folder, DIR for the scratch one
    std::string file; // EDIT stands for a clean edited copy
    const char *message;
    bool needsNonRoot;
    std::vector<std::string> options = {};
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
    auto expand = [&](std::string text) {
        for (const auto &[word, path] : {std::pair<std::string, std::string>{"SERVER", server_},
                                         {"EDIT", edit},
                                         {"DIR", dir_.Path()}}) {
            for (size_t at = text.find(word); at != std::string::npos;
                 at = text.find(word, at + path.size()))
                text.replace(at, word.size(), path);
        }
        return text;
    };
    if (c.needsNonRoot)
        chmod(server_.c_str(), 0555);
    const std::set<std::string> before = FolderNames(server_);

    std::vector<std::string> args = {"--install", expand(c.dest), expand(c.file)};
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
        MistakeCase{"DestIsADirectory", "SERVER", "EDIT", "'SERVER' is a directory", false},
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
        MistakeCase{"DestEndsInASlash", "SERVER/lists/", "EDIT",
                    "'SERVER/lists/' names a folder; name the list file in it; 'SERVER/lists/' "
                    "was not created",
                    false},
        // Offset 0 of a process's memory is never mapped, so the first read of
        // this regular file fails.
        MistakeCase{"DestCannotBeRead", "/proc/self/mem", "EDIT",
                    "cannot read the current list: cannot read \"/proc/self/mem\" after line 0: "
                    "Input/output error; '/proc/self/mem' is unchanged",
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
                    "cannot read \"/proc/self/mem\" after line 0: Input/output error; "
                    "'SERVER/guidblocklist.txt' is unchanged",
                    false,
                    {"--dry-run"}}),
    [](const auto &param) { return std::string(param.param.name); });

TEST_F(InstallRun, BadCommandLinesSayWhy)
{
    for (const auto &[args, message] :
         std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--install", dest_}, "--install needs DEST and FILE"},
             {{"--install", dest_, "a", "b"}, "--install needs DEST and FILE"},
             {{"--install", dest_, "a", "-q"}, "unknown option \"-q\" with --install"}}) {
        ProgramResult run = Check(args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("kestrawl-check: " + message + "\nusage: ", 0), 0u) << run.err;
    }
    EXPECT_EQ(ReadFile(dest_), kLive);
}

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

    ProgramResult first = run({"--install", dest, "examples/guidblocklist.txt"});
    EXPECT_EQ(first.out, blocks[created]);
    EXPECT_EQ(first.exitCode, 0);
    ProgramResult second = run({"--install", dest, "examples/pitfalls.txt"});
    EXPECT_EQ(second.out, blocks[refused]);
    EXPECT_EQ(second.exitCode, 1);
    ProgramResult fix = run({"--fix", "examples/pitfalls.txt"});
    ASSERT_EQ(fix.exitCode, 0) << fix.err;
    top.Write("my-list.txt", fix.out);
    ProgramResult third = run({"--install", dest, "my-list.txt"});
    EXPECT_EQ(third.out, blocks[mended]);
    EXPECT_EQ(third.exitCode, 0);

    EXPECT_EQ(ReadFile(top.Path() + "/" + dest), fix.out);
    EXPECT_EQ(ReadFile(top.Path() + "/" + dest + ".previous"),
              ReadFile(top.Path() + "/examples/guidblocklist.txt"));
}

} // namespace
