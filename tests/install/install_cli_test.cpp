// kestrawl-check --install as an operator runs it: the change it shows, the
// verdict, --force and --dry-run, and the one line each mistake earns.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "case_rows.h"
#include "host_test_support.h"
#include "run_program.h"

namespace
{

// A failing row of a table prints as its name.
using caserows::operator<<;

namespace fs = std::filesystem;
using hosttest::FolderNames;
using hosttest::ReadFile;

bool EndsWith(const std::string &text, const std::string &tail)
{
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// One text of parts: the expected lines that loops here build.
std::string Joined(std::initializer_list<std::string> parts)
{
    std::string text;
    for (const std::string &part : parts)
        text += part;
    return text;
}

const char kLive[] = "# live\n76561198000000001\nSTEAM_0:1:12345\n76561198000000002\n";
const char kEdited[] = "# edited\r\n76561198000000002\r\nsteam_0:1:12345\r\n"
                       "76561198000000003\r\n76561198000000004\r\n";
const char kWithWarnings[] = "76561198000000002\n76561198000000005 # cheater\n";
// A spreadsheet row: one entry to the plugin, which refuses nobody by it.
const char kRow[] = "76561198000000002\nxXsniperXx;76561198000000021;aimbot\n";

class InstallRun : public ::testing::Test
{
  protected:
    explicit InstallRun(hosttest::Reach reach = hosttest::Reach::TestOnly) : dir_(reach) {}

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
    dir_.MakeDir("second");
    const std::string fresh = dir_.Path() + "/second/guidblocklist.txt";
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
// comes after it, not before; it comes before anything is written.
TEST_F(InstallRun, ChangeShownBeforeAFailureOnOnePipe)
{
    const std::string file = dir_.Write("edit/guidblocklist.txt", kEdited);
    dir_.Write("server/guidblocklist.txt.previous/in-the-way", "");
    ProgramResult apart = Check({"--install", file, dest_});
    dir_.Write("server/guidblocklist.txt", kLive);
    ProgramSetup setup;
    setup.mergeStreams = true;
    ProgramResult merged = RunProgram({KESTRAWL_CHECK_PATH, "--install", file, dest_}, setup);
    EXPECT_EQ(merged.exitCode, 2);
    EXPECT_EQ(apart.exitCode, 2);
    EXPECT_EQ(apart.out.rfind(dest_ + ": 2 added, 1 removed; 4 entries (was 3)\n", 0), 0u)
        << apart.out;
    EXPECT_EQ(apart.err.rfind("kestrawl-check: cannot keep the old list as", 0), 0u) << apart.err;
    EXPECT_EQ(merged.out.rfind(apart.out + "kestrawl-check: cannot keep the old list as", 0), 0u)
        << merged.out;
    EXPECT_EQ(ReadFile(dest_), kLive);
}

// The keys kestrawl-check(1) names for an install's JSON, in its order: the
// words set in bold on a line of their own in the paragraph that starts
// "An install and a dry run".
std::vector<std::string> ManualInstallKeys()
{
    std::istringstream page(ReadFile(KESTRAWL_SOURCE_DIR "/man/kestrawl-check.1"));
    std::vector<std::string> keys;
    bool in = false;
    const std::regex bold(R"(^\.BR? ([A-Za-z]+)( ,)?$)");
    for (std::string line; std::getline(page, line);) {
        if (line.rfind("An install and a dry run", 0) == 0)
            in = true;
        else if (in && line == ".PP")
            break;
        std::smatch key;
        if (in && std::regex_match(line, key, bold))
            keys.push_back(key[1]);
    }
    return keys;
}

// The keys of a JSON object's own members, in order.
std::vector<std::string> TopLevelKeys(const std::string &json)
{
    std::vector<std::string> keys;
    int depth = 0;
    for (size_t at = 0; at < json.size(); at++) {
        const char c = json[at];
        if (c == '{' || c == '[')
            depth++;
        else if (c == '}' || c == ']')
            depth--;
        if (c != '"')
            continue;
        size_t end = at + 1;
        while (end < json.size() && json[end] != '"')
            end += json[end] == '\\' ? 2 : 1;
        if (depth == 1 && end + 1 < json.size() && json[end + 1] == ':')
            keys.push_back(json.substr(at + 1, end - at - 1));
        at = end;
    }
    return keys;
}

// The install's JSON holds each key by the name kestrawl-check(1) gives it,
// in the page's order, for an install that keeps a backup, a refusal and a
// failure: a script reads previousEntries, and the change comes before the
// result.
TEST_F(InstallRun, JsonKeysAreNamedAndOrderedAsTheManualGivesThem)
{
    const std::vector<std::string> manual = ManualInstallKeys();
    ASSERT_EQ(manual.size(), 17u) << ::testing::PrintToString(manual);
    const std::string file = dir_.Write("edit/guidblocklist.txt", kEdited);
    const std::string warned = dir_.Write("edit/warned.txt", kWithWarnings);
    const std::vector<std::vector<std::string>> runs = {
        {"--json", "--install", file, dest_},
        {"--json", "--install", warned, dest_},
        {"--json", "--install", file, dir_.Path() + "/missing/guidblocklist.txt"},
        {"--json", "--install", file, dest_, "--max-removed", "5"}};
    std::set<std::string> seen;
    for (const std::vector<std::string> &args : runs) {
        SCOPED_TRACE(args[2] + " " + args[3]);
        dir_.Write("server/guidblocklist.txt", kLive);
        const std::vector<std::string> keys = TopLevelKeys(Check(args).out);
        std::vector<std::string> expected;
        for (const std::string &key : manual) {
            if (std::find(keys.begin(), keys.end(), key) != keys.end())
                expected.push_back(key);
        }
        EXPECT_EQ(keys, expected) << "a key the page does not name, or out of its order";
        seen.insert(keys.begin(), keys.end());
    }
    EXPECT_EQ(seen, std::set<std::string>(manual.begin(), manual.end()));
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
                    ":3: warning: \"steam_0:1:12345\" is a Steam ID"},
        // An ID inside a row is a warning: the install refuses the row, as
        // the gate does, unless forced, and still names the ID it installs over.
        VerdictCase{"IdInARowRefused", kRow, {}, 1, false, "refused: "},
        VerdictCase{"IdInARowDryRunRefused", kRow, {"--dry-run"}, 1, false, "dry run: refused: "},
        VerdictCase{"IdInARowQuietForced",
                    kRow,
                    {"-q", "--force"},
                    0,
                    true,
                    ":2: warning: holds the ID \"76561198000000021\" inside other text"}),
    caserows::ByName());

// The plugin acts on its table, not on the bytes: a list that gives it the
// same entries as DEST (letter case ignored) still replaces DEST, but asks
// for no restart and leaves DEST.previous, the list before the last change
// of the table, as it was; in the text, in JSON and in the dry run alike.
std::string Ids(int from, int count)
{
    std::string ids;
    for (int i = from; i < from + count; i++)
        ids += std::to_string(76561198000000000ULL + static_cast<unsigned>(i)) + "\n";
    return ids;
}

struct TableCase {
    const char *name;
    std::string live;
    std::string list;
    bool restart;
    std::vector<std::string> options = {};
};

class InstallTable : public InstallRun, public ::testing::WithParamInterface<TableCase>
{
};

TEST_P(InstallTable, RestartAndBackupFollowTheTable)
{
    const TableCase &c = GetParam();
    const char kAncient[] = "76561198000000099\n";
    const std::string file = dir_.Write("edit/new.txt", c.list);
    const std::string done = c.restart ? "restart the plugin to apply it"
                                       : "the plugin stores the same entries as before, so it "
                                         "needs no restart (the backup stays as it was)";
    for (const char *form : {"text", "json", "dry run"}) {
        SCOPED_TRACE(form);
        dir_.Write("server/guidblocklist.txt", c.live);
        dir_.Write("server/guidblocklist.txt.previous", kAncient);
        const bool json = form != std::string("text");
        const bool dry = form == std::string("dry run");
        std::vector<std::string> args = {"--install", file, dest_};
        args.insert(args.end(), c.options.begin(), c.options.end());
        if (json)
            args.insert(args.begin(), "--json");
        if (dry)
            args.insert(args.begin(), "--dry-run");
        ProgramResult run = Check(args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        if (json) {
            EXPECT_NE(run.out.find(std::string("\"restart\":") + (c.restart ? "true" : "false")),
                      std::string::npos)
                << run.out;
            EXPECT_NE(run.out.find(std::string("\"changed\":") + (dry ? "false" : "true")),
                      std::string::npos)
                << run.out;
            EXPECT_EQ(run.out.find("maxRemoved"), std::string::npos) << "only with --max-removed";
            EXPECT_EQ(run.out.find("\"previous\""),
                      c.restart && !dry ? run.out.find("\"previous\"") : std::string::npos)
                << "DEST.previous is named only where it now holds the replaced list";
        } else {
            const std::string previous =
                c.restart ? Joined({"; the old list is '", dest_, ".previous'"}) : "";
            EXPECT_NE(run.out.find(Joined({"\ninstalled '", file, "' as '", dest_, "'", previous,
                                           "; ", done, "\n"})),
                      std::string::npos)
                << run.out;
        }
        EXPECT_EQ(ReadFile(dest_), dry ? c.live : c.list);
        EXPECT_EQ(ReadFile(dest_ + ".previous"), c.restart && !dry ? c.live : kAncient);
        EXPECT_EQ(FolderNames(server_),
                  (std::set<std::string>{"guidblocklist.txt", "guidblocklist.txt.previous"}));
    }
}

const std::string kLong63 = std::string(60, '7') + "123";

INSTANTIATE_TEST_SUITE_P(
    Tables, InstallTable,
    ::testing::Values(
        TableCase{"CommentsOnly", kLive,
                  "# edited\n76561198000000001\n\n// a note\nSTEAM_0:1:12345\n76561198000000002\n",
                  false},
        TableCase{"LetterCaseOrderAndBlanks", kLive,
                  "  76561198000000002\t\r\nsteam_0:1:12345\n76561198000000001\n", false},
        // What lies past the 63 characters the plugin keeps of an entry.
        TableCase{"PastTheCutOfAnEntry", kLong63 + "4\n", kLong63 + "5\n", false, {"--force"}},
        // Lines past the 1024 entries the table holds are never read.
        TableCase{"PastTheTable",
                  Ids(0, 1024) + "76561199000000001\n",
                  Ids(0, 1024) + "76561199000000002\n",
                  false,
                  {"--force"}},
        TableCase{"EntryAdded", kLive, std::string(kLive) + "76561198000000003\n", true},
        TableCase{"EntryRemoved", kLive, "76561198000000001\nSTEAM_0:1:12345\n", true},
        TableCase{"EntryChangedBeyondLetterCase", kLive,
                  "76561198000000001\nSTEAM_0:1:12346\n76561198000000002\n", true}),
    caserows::ByName());

// A new DEST is a change of the table (from none); a list DEST already holds
// is none.
TEST_F(InstallRun, RestartInJsonForANewDestAndForNoChange)
{
    const std::string file = dir_.Write("edit/new.txt", kLive);
    dir_.MakeDir("second");
    const std::string fresh = dir_.Path() + "/second/guidblocklist.txt";
    for (const auto &[dest, restart] :
         std::vector<std::pair<std::string, bool>>{{fresh, true}, {dest_, false}}) {
        for (bool dry : {true, false}) {
            std::vector<std::string> args = {"--json", "--install", file, dest};
            if (dry)
                args.push_back("--dry-run");
            ProgramResult run = Check(args);
            EXPECT_EQ(run.exitCode, 0) << run.err;
            EXPECT_NE(run.out.find(std::string("\"restart\":") + (restart ? "true" : "false")),
                      std::string::npos)
                << dest << (dry ? " (dry run): " : ": ") << run.out;
        }
    }
    EXPECT_EQ(ReadFile(fresh), kLive);
}

// DEST must be named guidblocklist.txt, the only name the plugin reads; the
// name given counts, a link's included.  1.x took the names the other way
// round, and the line says so where FILE bears the list's name.
TEST_F(InstallRun, DestNotNamedAsThePluginReadsIsRefused)
{
    const std::string edited = dir_.Write("edit/new.txt", kEdited);
    fs::create_symlink("guidblocklist.txt", server_ + "/live.txt");
    struct Case {
        std::string file, dest, message;
    };
    const std::vector<Case> cases = {
        {edited, server_ + "/live.txt",
         "'" + server_ +
             "/live.txt' is not named guidblocklist.txt, the only name the "
             "plugin reads; name the list file guidblocklist.txt, or its folder; '" +
             server_ + "/live.txt' is unchanged"},
        {edited, server_ + "/other.txt",
         "'" + server_ +
             "/other.txt' is not named guidblocklist.txt, the only name the "
             "plugin reads; name the list file guidblocklist.txt, or its folder; '" +
             server_ + "/other.txt' was not created"},
        {dest_, edited,
         "'" + edited +
             "' is not named guidblocklist.txt, the only name the plugin reads; "
             "the order is FILE DEST, as in cp: kestrawl-check --install '" +
             edited + "' '" + dest_ + "'; '" + edited + "' is unchanged"}};
    for (const Case &c : cases) {
        for (const char *option : {"--force", "--dry-run"}) {
            SCOPED_TRACE(c.file + " " + c.dest + " " + option);
            ProgramResult run = Check({"--install", c.file, c.dest, option});
            EXPECT_EQ(run.exitCode, 2) << run.out;
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, "kestrawl-check: " + c.message + "\n");
        }
    }
    EXPECT_EQ(ReadFile(dest_), kLive);
    EXPECT_EQ(ReadFile(edited), kEdited);
    EXPECT_EQ(FolderNames(server_), (std::set<std::string>{"guidblocklist.txt", "live.txt"}));
    EXPECT_EQ(FolderNames(dir_.Path() + "/edit"), std::set<std::string>{"new.txt"});
}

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
    // Run by an account that owns the server folder, made 0555, and so may
    // not write it: the caller, or the server's account when that is root.
    bool folderNotWritable;
    std::vector<std::string> options = {};
    mode_t folderMode = 0; // the server folder's, when not 0755
    uid_t folderOwner = 0; // the server folder's, given by root, when not 0
};

class InstallMistake : public InstallRun, public ::testing::WithParamInterface<MistakeCase>
{
  protected:
    InstallMistake()
        : InstallRun(AsServer() ? hosttest::Reach::OtherAccounts : hosttest::Reach::TestOnly)
    {
    }

    // Root writes to any folder, so it plays the server's account.
    static bool AsServer() { return GetParam().folderNotWritable && geteuid() == 0; }
};

TEST_P(InstallMistake, OneLineAndNothingWritten)
{
    const MistakeCase &c = GetParam();
    const std::string missing = AsServer() ? hosttest::MissingForOtherAccounts() : "";
    if (!missing.empty())
        GTEST_SKIP() << missing;
    const std::string edit = dir_.Write("edit/guidblocklist.txt", kEdited);
    fs::create_symlink(dir_.Path() + "/nowhere.txt", server_ + "/dangling.txt");
    mkfifo((dir_.Path() + "/fifo").c_str(), 0600);
    mkfifo((server_ + "/fifo").c_str(), 0600);
    // What is not a list, under the one name an install accepts.
    mkfifo((dir_.MakeDir("server/pipe") + "/guidblocklist.txt").c_str(), 0600);
    fs::create_symlink("/dev/full", dir_.MakeDir("server/dev") + "/guidblocklist.txt");
    fs::create_symlink("/proc/self/mem", dir_.MakeDir("server/mem") + "/guidblocklist.txt");
    // A folder anyone may write, as /tmp, with a link in it.
    const std::string open = dir_.MakeDir("open");
    chmod(open.c_str(), 01777);
    fs::create_symlink(edit, open + "/link.txt");
    auto expand = [&](const std::string &text) { return Expand(text, server_, edit, dir_.Path()); };
    if (c.folderNotWritable)
        chmod(server_.c_str(), 0555);
    if (AsServer()) {
        for (const std::string &path : {server_, dest_})
            EXPECT_EQ(lchown(path.c_str(), hosttest::kServerAccount, hosttest::kServerAccount), 0);
    }
    if (c.folderMode != 0)
        chmod(server_.c_str(), c.folderMode);
    if (c.folderOwner != 0 && geteuid() != 0)
        GTEST_SKIP() << "only root can give a folder away";
    if (c.folderOwner != 0) {
        EXPECT_EQ(lchown(server_.c_str(), c.folderOwner, c.folderOwner), 0);
    }
    const std::set<std::string> before = FolderNames(server_);

    std::vector<std::string> args = {"--install", expand(c.file), expand(c.dest)};
    args.insert(args.end(), c.options.begin(), c.options.end());
    if (AsServer())
        args.insert(args.begin(), dir_.CopyProgram(hosttest::BuiltFile(KESTRAWL_CHECK_PATH)));
    ProgramSetup asServer;
    asServer.environment = hosttest::AccountEnvironment(dir_);
    ProgramResult run =
        AsServer() ? RunProgram(hosttest::AsAccount(hosttest::kServerAccount, args), asServer)
                   : Check(args);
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
        MistakeCase{"DestIsADevice", "SERVER/dev/guidblocklist.txt", "EDIT",
                    "'/dev/full' is not a regular file", false},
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
        MistakeCase{"DestCannotBeRead", "SERVER/mem/guidblocklist.txt", "EDIT",
                    "/mem': Input/output error; 'SERVER/mem/guidblocklist.txt' is unchanged",
                    false},
        // Opened without waiting for a writer, and refused at once.
        MistakeCase{"FileIsAFifo", "SERVER/guidblocklist.txt", "DIR/fifo",
                    "'DIR/fifo' is not a regular file; 'SERVER/guidblocklist.txt' is unchanged",
                    false},
        MistakeCase{"DestIsAFifo", "SERVER/pipe/guidblocklist.txt", "EDIT",
                    "'SERVER/pipe/guidblocklist.txt' is not a regular file", false},
        MistakeCase{"FileNameBreaksNoLine", "SERVER/guidblocklist.txt", "DIR/edit/new\nline.txt",
                    "cannot open 'DIR/edit/new\\x0Aline.txt': No such file or directory", false},
        MistakeCase{"FolderItsGroupMayWrite",
                    "SERVER/guidblocklist.txt",
                    "EDIT",
                    " and its group may write it, so the list could be swapped during the change; "
                    "take their write permission away (chmod go-w 'SERVER'); "
                    "'SERVER/guidblocklist.txt' is unchanged",
                    false,
                    {},
                    0775},
        MistakeCase{"FolderOthersMayWrite",
                    "SERVER/guidblocklist.txt",
                    "EDIT",
                    " and others may write it, so the list could be swapped during the change; "
                    "take their write permission away (chmod go-w 'SERVER'); "
                    "'SERVER/guidblocklist.txt' is unchanged",
                    false,
                    {},
                    0757},
        // Root's hint for an account without a name, whose groups
        // --as-owner cannot tell.
        MistakeCase{"FolderOfAnAccountWithoutAName",
                    "SERVER/guidblocklist.txt",
                    "EDIT",
                    "the folder 'SERVER' belongs to uid 12345, so the list could be swapped "
                    "during the change; give the folder to root (chown -h root 'SERVER'); "
                    "'SERVER/guidblocklist.txt' is unchanged",
                    false,
                    {},
                    0,
                    hosttest::kThirdAccount},
        MistakeCase{"FolderItsGroupAndOthersMayWrite",
                    "SERVER/guidblocklist.txt",
                    "EDIT",
                    " and its group and others may write it, so the list could be swapped",
                    false,
                    {},
                    0777},
        // Sticky, as the system's temporary folder: trusted on the way, but
        // not to hold the list, and its mode is not to be changed.
        MistakeCase{"DestsFolderSticky",
                    "SERVER/guidblocklist.txt",
                    "EDIT",
                    "the folder 'SERVER' is a sticky folder that others may write, where anyone "
                    "could take the names of the files beside 'SERVER/guidblocklist.txt'; keep "
                    "the list in a folder of its own that only root or you may write; "
                    "'SERVER/guidblocklist.txt' is unchanged",
                    false,
                    {},
                    01777},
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
    caserows::ByName());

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
        SCOPED_TRACE(::testing::PrintToString(args));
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
    dir_.MakeDir("second");
    const std::string fresh = dir_.Path() + "/second/guidblocklist.txt";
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

// --max-removed N refuses a change that takes more than N entries out of
// the table DEST gives the plugin, counted as the plugin compares them, with
// nothing written, --force or not: as text, in a dry run and in JSON alike.
struct MaxRemovedCase {
    const char *name;
    std::optional<std::string> live; // DEST's list; none: there is no DEST
    std::string list;
    const char *most; // N
    std::vector<std::string> options;
    // The refusal after "kestrawl-check: " and any "dry run: ", EDIT standing
    // for FILE and SERVER for DEST's folder; nullptr: the list goes in.
    const char *refusal;
    bool over; // JSON's overMaxRemoved
};

class InstallMaxRemoved : public InstallRun, public ::testing::WithParamInterface<MaxRemovedCase>
{
};

TEST_P(InstallMaxRemoved, RefusesTakingMoreThanNOut)
{
    const MaxRemovedCase &c = GetParam();
    const std::string file = dir_.Write("edit/new.txt", c.list);
    for (const std::string form : {"text", "dry run", "json"}) {
        SCOPED_TRACE(form);
        if (c.live)
            dir_.Write("server/guidblocklist.txt", *c.live);
        else
            fs::remove(dest_);
        fs::remove(dest_ + ".previous");
        const std::set<std::string> before = FolderNames(server_);
        std::vector<std::string> args = {"--install", file, dest_, "--max-removed", c.most};
        args.insert(args.end(), c.options.begin(), c.options.end());
        if (form == "dry run")
            args.push_back("--dry-run");
        if (form == "json")
            args.push_back("--json");
        ProgramResult run = Check(args);

        const bool written = c.refusal == nullptr && form != "dry run";
        EXPECT_EQ(run.exitCode, c.refusal == nullptr ? 0 : 1) << run.out << run.err;
        EXPECT_EQ(run.err, c.refusal == nullptr
                               ? ""
                               : Joined({"kestrawl-check: ", form == "dry run" ? "dry run: " : "",
                                         Expand(c.refusal, server_, file, dir_.Path()), "\n"}));
        if (form == "json") {
            EXPECT_NE(run.out.find(Joined({",\"maxRemoved\":", c.most, ",\"overMaxRemoved\":",
                                           c.over ? "true" : "false", ",\"warnings\":"})),
                      std::string::npos)
                << run.out;
        }
        if (!written) {
            EXPECT_EQ(FolderNames(server_), before) << "a file was left or written";
        }
        if (c.live) {
            EXPECT_EQ(ReadFile(dest_), written ? c.list : *c.live);
        } else {
            EXPECT_EQ(fs::exists(dest_), written);
        }
    }
}

const char kOverOne[] =
    "refused: 'EDIT' takes 2 entries out of the table 'SERVER/guidblocklist.txt' gives the "
    "plugin, more than --max-removed 1 allows; 'SERVER/guidblocklist.txt' is unchanged (--force "
    "does not lift it; a larger --max-removed does)";
const char kOneOverZero[] =
    "refused: 'EDIT' takes 1 entry out of the table 'SERVER/guidblocklist.txt' gives the plugin, "
    "more than --max-removed 0 allows; 'SERVER/guidblocklist.txt' is unchanged (--force does not "
    "lift it; a larger --max-removed does)";
const char kThreeOverOne[] =
    "refused: 'EDIT' takes 3 entries out of the table 'SERVER/guidblocklist.txt' gives the "
    "plugin, more than --max-removed 1 allows; 'SERVER/guidblocklist.txt' is unchanged (--force "
    "does not lift it; a larger --max-removed does)";
const std::string kWithCheater = std::string(kLive) + "76561198000000005 # cheater\n";
// A first entry more pushes the table's last one past it, with a warning.
const std::string kPushed = "76561199000000001\n" + Ids(0, 1024);

INSTANTIATE_TEST_SUITE_P(
    Limits, InstallMaxRemoved,
    ::testing::Values(
        MaxRemovedCase{"UnderTheLimit", kLive, "76561198000000001\n", "3", {}, nullptr, false},
        MaxRemovedCase{"AtTheLimit", kLive, "76561198000000001\n", "2", {}, nullptr, false},
        MaxRemovedCase{"OverTheLimit", kLive, "76561198000000001\n", "1", {}, kOverOne, true},
        MaxRemovedCase{"ZeroLetsEntriesIn",
                       kLive,
                       std::string(kLive) + "76561198000000003\n",
                       "0",
                       {},
                       nullptr,
                       false},
        MaxRemovedCase{"ZeroRefusesOneOut",
                       kLive,
                       "76561198000000001\nSTEAM_0:1:12345\n",
                       "0",
                       {},
                       kOneOverZero,
                       true},
        // The plugin compares letter case ignored: steam_ for STEAM_ takes
        // nothing out of its table.
        MaxRemovedCase{"LetterCaseTakesNothingOut",
                       kLive,
                       "76561198000000001\nsteam_0:1:12345\n76561198000000002\n",
                       "0",
                       {},
                       nullptr,
                       false},
        // A repeat, in any letter case, is one entry out.
        MaxRemovedCase{"RepeatsAreOneOut",
                       "76561198000000002\nSTEAM_0:1:1\nsteam_0:1:1\n",
                       "76561198000000002\n",
                       "1",
                       {},
                       nullptr,
                       false},
        MaxRemovedCase{"RepeatsOverZero",
                       "76561198000000002\nSTEAM_0:1:1\nsteam_0:1:1\n",
                       "76561198000000002\n",
                       "0",
                       {},
                       kOneOverZero,
                       true},
        // Only the 1024 entries of the table count: a line past it was never
        // in, and an entry pushed past it is out.
        MaxRemovedCase{"PastTheTableTakesNothingOut",
                       Ids(0, 1024) + "76561199000000002\n",
                       Ids(0, 1024),
                       "0",
                       {},
                       nullptr,
                       false},
        MaxRemovedCase{
            "PushedPastTheTableIsOut", Ids(0, 1024), kPushed, "1", {"--force"}, nullptr, false},
        MaxRemovedCase{"PushedPastTheTableForcedOverZero",
                       Ids(0, 1024),
                       kPushed,
                       "0",
                       {"--force"},
                       kOneOverZero,
                       true},
        MaxRemovedCase{"NoDestTakesNothingOut", std::nullopt, kLive, "0", {}, nullptr, false},
        // Warnings still refuse the list, unless forced, under the limit;
        // over it, the line is the limit's, which --force does not lift.
        MaxRemovedCase{"WarningsUnderTheLimit",
                       kLive,
                       kWithCheater,
                       "0",
                       {},
                       "refused: 'EDIT' has 1 warning; 'SERVER/guidblocklist.txt' is unchanged "
                       "(--force installs it anyway)",
                       false},
        MaxRemovedCase{
            "WarningsForcedUnderTheLimit", kLive, kWithCheater, "0", {"--force"}, nullptr, false},
        MaxRemovedCase{"WarningsOverTheLimit",
                       kLive,
                       "76561198000000001 # cheater\n",
                       "1",
                       {},
                       kThreeOverOne,
                       true},
        MaxRemovedCase{"WarningsForcedOverTheLimit",
                       kLive,
                       "76561198000000001 # cheater\n",
                       "1",
                       {"--force"},
                       kThreeOverOne,
                       true}),
    caserows::ByName());

// Standard output that fails: a full disk, or a reader that has gone as
// `| head` leaves it, before the change is shown.  One line says so, the
// status is 2 and not a signal's, and nothing is written; in JSON as in
// text, since the JSON tells the change before it is made too, and in the
// dry run as in the install.
TEST_F(InstallRun, FailingOutputIsOneLineAndNoSignal)
{
    const std::string file = dir_.Write("edit/guidblocklist.txt", kEdited);
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    close(ends[0]);
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    dir_.MakeDir("second");
    const std::string fresh = dir_.Path() + "/second/guidblocklist.txt";
    for (const auto &[fd, reason] : std::vector<std::pair<int, std::string>>{
             {full, "No space left on device"}, {ends[1], "Broken pipe"}}) {
        for (const std::vector<std::string> &options : std::vector<std::vector<std::string>>{
                 {}, {"--json"}, {"--dry-run"}, {"--json", "--dry-run"}}) {
            for (const std::string &dest : {dest_, fresh}) {
                SCOPED_TRACE(Joined({reason, " ", ::testing::PrintToString(options), " ", dest}));
                ProgramSetup setup;
                setup.stdoutFd = fd;
                std::vector<std::string> args = {KESTRAWL_CHECK_PATH, "--install", file, dest};
                args.insert(args.end(), options.begin(), options.end());
                ProgramResult run = RunProgram(args, setup);
                EXPECT_EQ(run.signal, 0);
                EXPECT_EQ(run.exitCode, 2);
                EXPECT_EQ(
                    run.err,
                    Joined({"kestrawl-check: cannot write standard output: ", reason, "; '", dest,
                            "' ", dest == fresh ? "was not created" : "is unchanged", "\n"}));
            }
            EXPECT_EQ(ReadFile(dest_), kLive);
            EXPECT_EQ(FolderNames(server_), std::set<std::string>{"guidblocklist.txt"});
            EXPECT_EQ(FolderNames(dir_.Path() + "/second"), std::set<std::string>{});
        }
    }
    close(full);
    close(ends[1]);
}

// A coverage build writes its counts as the program ends, and under a
// file-size limit says on standard error that it could not: that is the
// build's, not the program's.
std::string WithoutCoverageCounts(const std::string &err)
{
    std::string kept;
    for (size_t start = 0; start < err.size();) {
        const size_t end = std::min(err.find('\n', start), err.size() - 1) + 1;
        if (err.compare(start, 24, "libgcov profiling error:") != 0)
            kept += err.substr(start, end - start);
        start = end;
    }
    return kept;
}

// Standard output that takes the change but not the verdict after it (a
// file-size limit that falls between them): the install stands, the status
// is 3, and the line says that DEST holds the new list, a new DEST as an
// existing one, in text as in JSON.
TEST_F(InstallRun, OutputLostAfterTheReplaceIsStatusThree)
{
    const std::string file = dir_.Write("edit/guidblocklist.txt", kEdited);
    const std::string fresh = dir_.MakeDir("second") + "/guidblocklist.txt";
    const std::string out = dir_.Path() + "/out.txt";
    for (bool json : {false, true}) {
        for (const std::string &dest : {dest_, fresh}) {
            SCOPED_TRACE((json ? "json " : "text ") + dest);
            fs::remove(fresh);
            dir_.Write("server/guidblocklist.txt", kLive);
            std::vector<std::string> args = {KESTRAWL_CHECK_PATH, "--install", file, dest};
            if (json)
                args.push_back("--json");
            // What is shown before the change: the dry run's output, but its verdict.
            std::vector<std::string> dry = args;
            dry.push_back("--dry-run");
            const std::string shown = RunProgram(dry).out;
            const size_t change = json ? shown.find(",\"result\":") : shown.rfind("dry run: ");
            ASSERT_NE(change, std::string::npos) << shown;
            args.insert(args.begin(),
                        {"/usr/bin/prlimit", "--fsize=" + std::to_string(change), "--"});
            const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ProgramSetup setup;
            setup.stdoutFd = fd;
            ProgramResult run = RunProgram(args, setup);
            close(fd);
            EXPECT_EQ(run.exitCode, 3) << run.err;
            EXPECT_EQ(WithoutCoverageCounts(run.err),
                      "kestrawl-check: cannot write standard output: File too large; '" + dest +
                          "' holds the new list\n");
            EXPECT_EQ(ReadFile(out), shown.substr(0, change));
            EXPECT_EQ(ReadFile(dest), kEdited);
        }
    }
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

// Hidden files of the install's, apart from a lock file, which a kill may
// leave for the next install to take.
std::set<std::string> HiddenFiles(const std::string &folder)
{
    std::set<std::string> hidden;
    for (const std::string &name : FolderNames(folder)) {
        if (name[0] == '.' && name != ".guidblocklist.txt.lock")
            hidden.insert(name);
    }
    return hidden;
}

// FILE is read once, into memory, under the 16 MiB cap, before anything is
// written: a larger one, a file or standard input, is refused with nothing
// written, however large it is; the dry run says the same.
TEST_F(InstallRun, FileOverTheCapIsRefusedBeforeAnythingIsWritten)
{
    const std::string huge = dir_.Path() + "/huge.txt";
    {
        std::FILE *file = std::fopen(huge.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs("76561198000000001\n", file);
        ASSERT_EQ(std::fseek(file, 1L << 30, SEEK_CUR), 0); // a hole, read as NUL bytes
        std::fputs("\n", file);
        ASSERT_EQ(std::fclose(file), 0);
    }
    const std::string refusal =
        "': it holds more than 16 MiB, the most the checker reads; no list the plugin can use "
        "is that large, as it stores at most 1024 entries; '" +
        dest_ + "' is unchanged\n";
    for (bool dry : {false, true}) {
        SCOPED_TRACE(dry ? "dry run" : "install");
        std::vector<std::string> args = {KESTRAWL_CHECK_PATH, "--install", huge, dest_};
        if (dry)
            args.push_back("--dry-run");
        ProgramResult run = RunProgram(args);
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_EQ(run.err, Joined({"kestrawl-check: cannot check '", huge, refusal}));
        ProgramSetup setup;
        setup.pattern = "76561198000000001\n";
        setup.inputBytes = (16LL << 20) + 1;
        args[2] = "-";
        run = RunProgram(args, setup);
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_EQ(run.err, "kestrawl-check: cannot check '-" + refusal);
        EXPECT_EQ(ReadFile(dest_), kLive);
        EXPECT_EQ(FolderNames(server_), std::set<std::string>{"guidblocklist.txt"});
    }
}

// A live list over the cap cannot veto a checked install: it is not
// compared, and the line says so, but it is replaced and kept.  Under
// --max-removed, though, what the change takes out of it cannot be counted,
// and the install is refused, however large N, with nothing written.
TEST_F(InstallRun, LiveListOverTheCapIsReplacedUncompared)
{
    {
        std::FILE *file = std::fopen(dest_.c_str(), "w");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fseek(file, 17L << 20, SEEK_SET), 0);
        std::fputs("76561198000000001\n", file);
        ASSERT_EQ(std::fclose(file), 0);
    }
    const std::string file = dir_.Write("edit/new.txt", kEdited);
    for (const char *form : {"", "--dry-run", "--json"}) {
        SCOPED_TRACE(form);
        std::vector<std::string> args = {"--install",     file,     dest_, "--max-removed",
                                         "1000000000000", "--force"};
        if (form[0] != '\0')
            args.emplace_back(form);
        ProgramResult limited = Check(args);
        EXPECT_EQ(limited.exitCode, 1) << limited.err;
        const std::string uncounted = "' holds more than 16 MiB and is not compared, so "
                                      "--max-removed cannot count the entries '";
        EXPECT_EQ(limited.err,
                  Joined({"kestrawl-check: ", form == std::string("--dry-run") ? "dry run: " : "",
                          "refused: '", dest_, uncounted, file, "' takes out of it; '", dest_,
                          "' is unchanged (without --max-removed, it is replaced uncompared)\n"}));
        if (form == std::string("--json")) {
            EXPECT_NE(limited.out.find("\"compared\":false,\"maxRemoved\":1000000000000,"
                                       "\"overMaxRemoved\":true,"),
                      std::string::npos)
                << limited.out;
        }
        EXPECT_EQ(fs::file_size(dest_), (17U << 20) + 18);
        EXPECT_EQ(FolderNames(server_), std::set<std::string>{"guidblocklist.txt"});
    }
    ProgramResult run = Check({"--install", file, dest_});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out.rfind(dest_ + ": 4 added, 0 removed; 4 entries (the file it replaces holds "
                                    "more than 16 MiB, far more than any list, and is not "
                                    "compared)\n",
                            0),
              0u)
        << run.out;
    EXPECT_NE(run.out.find("restart the plugin to apply it"), std::string::npos) << run.out;
    EXPECT_EQ(ReadFile(dest_), kEdited);
    EXPECT_EQ(fs::file_size(dest_ + ".previous"), (17U << 20) + 18);
    run = Check({"--json", "--install", dest_ + ".previous", dest_, "--dry-run"});
    EXPECT_EQ(run.exitCode, 2) << run.out;
}

// A reader of the output that stalls, with the change not yet shown whole:
// SIGTERM still ends the install, with nothing replaced and no file of the
// install's left.
TEST_F(InstallRun, TermEndsAnInstallWhoseOutputStalls)
{
    // Far more than a pipe holds: 2048 lines of the change.
    std::string live;
    std::string edited;
    for (int i = 0; i < 1024; i++) {
        live += std::string(50, 'a') + std::to_string(100000 + i) + "\n";
        edited += std::string(50, 'b') + std::to_string(100000 + i) + "\n";
    }
    dir_.Write("server/guidblocklist.txt", live);
    const std::string file = dir_.Write("edit/new.txt", edited);
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    ProgramSetup setup;
    setup.stdoutFd = ends[1];
    // timeout sends SIGTERM after a second, and SIGKILL three seconds later.
    ProgramResult run = RunProgram({"/usr/bin/timeout", "-k", "3", "-s", "TERM", "1",
                                    KESTRAWL_CHECK_PATH, "--install", file, dest_},
                                   setup);
    close(ends[0]);
    close(ends[1]);
    EXPECT_EQ(run.exitCode, 124) << "not ended by SIGTERM: " << run.err;
    EXPECT_EQ(ReadFile(dest_), live);
    EXPECT_EQ(HiddenFiles(server_), std::set<std::string>{});
    EXPECT_FALSE(fs::exists(dest_ + ".previous"));
}

// DEST given relative is the one below the folder the command runs in.
TEST_F(InstallRun, RelativeDestStartsFromTheCurrentFolder)
{
    const std::string file = dir_.Write("edit/new.txt", kEdited);
    dir_.MakeDir("elsewhere/server");
    const std::string decoy = dir_.Write("elsewhere/server/guidblocklist.txt", kLive);
    for (const std::string &dest : {std::string("server/guidblocklist.txt"), std::string("server"),
                                    std::string("./server/")}) {
        SCOPED_TRACE(dest);
        dir_.Write("server/guidblocklist.txt", kLive);
        ProgramResult run =
            RunProgram({KESTRAWL_CHECK_PATH, "--install", file, dest}, "", dir_.Path());
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(ReadFile(dest_), kEdited);
        EXPECT_EQ(ReadFile(decoy), kLive);
    }
}

// Every spelling of DEST is judged on the whole real path from "/": a
// folder that others may write above the current one refuses a relative
// DEST as it refuses the absolute one; a sticky one, as the system's
// temporary folder, is trusted above DEST's own folder in both.
TEST_F(InstallRun, EverySpellingOfDestIsJudgedFromTheRoot)
{
    const std::string file = dir_.Write("edit/new.txt", kEdited);
    const std::string top = fs::canonical(dir_.Path());
    struct Spelling {
        std::string cwd, dest, shown; // shown: how the line names the folder
    };
    const std::vector<Spelling> spellings = {
        {"", dest_, top},
        {dir_.Path(), "server/guidblocklist.txt", "."},
        {server_, "guidblocklist.txt", top},
        {server_, "./guidblocklist.txt", top},
        {dir_.Path() + "/edit", "../server/guidblocklist.txt", top}};
    for (mode_t mode : {0757, 01777}) {
        chmod(dir_.Path().c_str(), mode);
        for (const Spelling &spelling : spellings) {
            SCOPED_TRACE(std::to_string(mode) + " " + spelling.cwd + " " + spelling.dest);
            dir_.Write("server/guidblocklist.txt", kLive);
            ProgramResult run = RunProgram({KESTRAWL_CHECK_PATH, "--install", file, spelling.dest},
                                           "", spelling.cwd);
            if (mode == 01777) {
                EXPECT_EQ(run.exitCode, 0) << run.err;
                EXPECT_EQ(ReadFile(dest_), kEdited);
                continue;
            }
            EXPECT_EQ(run.exitCode, 2);
            // A command is printed only for a name no other account could
            // change: not for "." nor for a folder above it, whose own
            // folder was never judged.
            const std::string command =
                spelling.cwd.empty() ? " (chmod go-w '" + spelling.shown + "')" : "";
            EXPECT_EQ(run.err, "kestrawl-check: the folder '" + spelling.shown +
                                   "' belongs to root (uid 0) and others may write it, so the "
                                   "list could be swapped during the change; take their write "
                                   "permission away" +
                                   command + "; '" + spelling.dest + "' is unchanged\n");
            EXPECT_EQ(ReadFile(dest_), kLive);
        }
    }
    chmod(dir_.Path().c_str(), 0700);
}

// A way a DEST cannot be taken out of its place: an attribute set on DEST or
// its folder with chattr, or, with no flag, a file bound over DEST.
struct PinnedCase {
    const char *name;
    const char *flag;   // chattr's letter, or "" for the bind mount
    bool onFolder;      // on DEST's folder rather than DEST
    bool newDest;       // DEST does not exist yet
    const char *reason; // how the line ends before where DEST stands
};

bool SetAttribute(char sign, const char *flag, const std::string &path)
{
    return RunProgram({"/usr/bin/chattr", std::string(1, sign) + flag, path}).exitCode == 0;
}

// Whether a process here can have mounts of its own, private to it, to bind
// a file over DEST without the rest of the machine seeing it.
bool MountsOfItsOwn()
{
    return RunProgram({"/usr/bin/unshare", "-m", "/bin/true"}).exitCode == 0;
}

// The install of file as DEST with option ("--dry-run", "--force" or ""),
// in DEST's pinned state; every path quoted, wherever the checkout lives.
ProgramResult InstallPinned(const PinnedCase &c, const std::string &file, const std::string &dest,
                            const std::string &over, const char *option)
{
    std::string command =
        Joined({"'", KESTRAWL_CHECK_PATH, "' --install '", file, "' '", dest, "' ", option});
    if (*c.flag != '\0')
        return RunProgram({"/bin/sh", "-c", command});
    command = Joined({"mount --bind '", over, "' '", dest, "' && ", command});
    return RunProgram({"/usr/bin/unshare", "-m", "/bin/sh", "-c", command});
}

// --dry-run takes the install's steps up to the exchange, so it fails
// wherever the install does, with the same line: a DEST that is immutable,
// append-only or a mount point, a folder that is immutable or append-only,
// for a change of the table (which keeps a backup) and for one of comments
// alone; --force does not get past them.  Nothing is left behind.
TEST_F(InstallRun, DryRunFailsWhereTheInstallDoes)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can set a file's attributes or mount one";
    const std::string table = dir_.Write("edit/table.txt", kEdited);
    const std::string comments = dir_.Write("edit/comments.txt", std::string("# new\n") + kLive);
    const std::string over = dir_.Write("over.txt", kLive);
    const char *const pinned = "it is immutable or append-only (lsattr)";
    const char *const folderPinned = "is immutable or append-only (lsattr -d)";
    const std::vector<PinnedCase> cases = {
        {"immutable DEST", "i", false, false, pinned},
        {"append-only DEST", "a", false, false, pinned},
        {"append-only folder", "a", true, false, folderPinned},
        {"append-only folder, new DEST", "a", true, true, folderPinned},
        {"DEST a mount point", "", false, false, "it is a mount point"}};
    for (const PinnedCase &c : cases) {
        for (const std::string &file : {table, comments}) {
            SCOPED_TRACE(Joined({c.name, ", ", file}));
            fs::remove(dest_ + ".previous");
            if (c.newDest)
                fs::remove(dest_);
            else
                dir_.Write("server/guidblocklist.txt", kLive);
            const std::string target = c.onFolder ? server_ : dest_;
            if (*c.flag != '\0' && !SetAttribute('+', c.flag, target))
                GTEST_SKIP() << "the file system keeps no attributes here";
            if (*c.flag == '\0' && !MountsOfItsOwn())
                GTEST_SKIP() << "no mount namespace of its own can be made here "
                                "(a chroot whose top is no mount point)";
            const ProgramResult dry = InstallPinned(c, file, dest_, over, "--dry-run");
            const ProgramResult real = InstallPinned(c, file, dest_, over, "");
            const ProgramResult forced = InstallPinned(c, file, dest_, over, "--force");
            if (*c.flag != '\0')
                SetAttribute('-', c.flag, target);
            const std::string where =
                Joined({c.reason, "; '", dest_, "' ",
                        c.newDest ? "was not created" : "is unchanged", "\n"});
            EXPECT_EQ(dry.exitCode, 2) << dry.out;
            EXPECT_EQ(real.exitCode, 2) << real.out;
            EXPECT_EQ(dry.err, real.err) << "the dry run and the install agree";
            EXPECT_EQ(forced.exitCode, 2) << "--force forces past warnings alone";
            EXPECT_EQ(forced.err, real.err);
            EXPECT_TRUE(EndsWith(real.err, where)) << real.err;
            EXPECT_EQ(FolderNames(server_), c.newDest ? std::set<std::string>{}
                                                      : std::set<std::string>{"guidblocklist.txt"});
            EXPECT_EQ(ReadFile(dest_), c.newDest ? "" : kLive);
        }
    }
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
        InPlaceCase{"NamesAFolder",
                    "",
                    {"--fix", "--in-place", "server/"},
                    2,
                    "'server/' names a folder; name the list file in it; 'server/' is unchanged"},
        InPlaceCase{"InPlaceWithoutFix",
                    "76561198000000002 # cheater\n",
                    {"--in-place", "FILE"},
                    2,
                    "--in-place goes with --fix"}),
    caserows::ByName());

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
    ProgramResult fix = run({"--fix", "--strict", "examples/pitfalls.txt"});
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
