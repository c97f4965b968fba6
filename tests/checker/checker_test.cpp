// kestrawl-check as an operator runs it: the finding each pitfall earns, its
// line, the exit status, the quiet mode and the --id verdicts.
#include <gtest/gtest.h>

#include <sstream>

#include "case_rows.h"
#include "host_test_support.h"
#include "list_fixtures.h"
#include "run_program.h"
#include "test_locale.h"

namespace
{

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class CheckerRun : public ::testing::Test
{
  protected:
    std::string Write(const std::string &bytes) { return dir_.Write("guidblocklist.txt", bytes); }

    static ProgramResult Check(std::vector<std::string> args, const std::string &input = "")
    {
        args.insert(args.begin(), KESTRAWL_CHECK_PATH);
        return RunProgram(args, input);
    }

    // The checker run with the environment of a server whose locale is the
    // Latin-1 one, or C.
    static ProgramResult CheckInLocale(std::vector<std::string> args, bool latin1)
    {
        args.insert(args.begin(), KESTRAWL_CHECK_PATH);
        ProgramSetup setup;
        setup.environment =
            latin1 ? testlocale::Environment() : std::vector<std::string>{"LC_ALL=C"};
        return RunProgram(args, setup);
    }

    hosttest::ScratchDir dir_;
};

class Pitfall : public CheckerRun, public ::testing::WithParamInterface<ListFixture>
{
};

TEST_P(Pitfall, NamesTheLineAndSetsTheExitStatus)
{
    const ListFixture &f = GetParam();
    std::string path = Write(f.bytes);

    ProgramResult run = Check({path});
    EXPECT_EQ(run.exitCode, f.ExpectedExit()) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    size_t warnings = 0;
    bool found = f.phrase == nullptr;
    // A finding on line n starts "FILE:n: KIND: ".
    auto on = [&path](int n, const std::string &kind) {
        return path + ":" + std::to_string(n) + ": " + kind + ": ";
    };
    for (const std::string &line : Lines(run.out)) {
        warnings += line.find(": warning: ") != std::string::npos;
        if (f.absentOn != 0) {
            const bool sameKind = f.kind == nullptr || line.rfind(on(f.absentOn, f.kind), 0) == 0;
            const bool anyFinding = line.rfind(on(f.absentOn, "warning"), 0) == 0 ||
                                    line.rfind(on(f.absentOn, "note"), 0) == 0;
            EXPECT_FALSE(anyFinding && sameKind &&
                         (f.phrase == nullptr || line.find(f.phrase) != std::string::npos))
                << "line " << f.absentOn << " has what it must not: " << line;
        }
        if (f.phrase == nullptr)
            continue;
        found = found || (line.rfind(on(f.findingLine, f.kind), 0) == 0 &&
                          line.find(f.phrase) != std::string::npos);
    }
    EXPECT_EQ(warnings, f.warnings) << run.out;
    EXPECT_TRUE(found) << "no " << f.kind << " '" << f.phrase << "' on line " << f.findingLine
                       << " in:\n"
                       << run.out;
}

// Quiet mode prints the warning lines of the full report, as they are, and
// the verdicts: no notes, no listing, no summary.
TEST_P(Pitfall, QuietModePrintsTheWarningsAndTheVerdictsAlone)
{
    const ListFixture &f = GetParam();
    std::string path = Write(f.bytes);
    std::vector<std::string> ids{"76561198000000001", "abc"};

    std::vector<std::string> full{path, "--id"};
    full.insert(full.end(), ids.begin(), ids.end());
    ProgramResult run = Check(full);
    std::string expected;
    for (const std::string &line : Lines(run.out)) {
        if (line.find(": warning: ") != std::string::npos || line.rfind("refused ", 0) == 0 ||
            line.rfind("allowed ", 0) == 0)
            expected += line + "\n";
    }
    ProgramResult quiet = Check({"-q", path, "--id", ids[0], ids[1]});
    EXPECT_EQ(quiet.exitCode, f.ExpectedExit());
    EXPECT_EQ(quiet.out, expected);
    EXPECT_EQ(Lines(quiet.out).size(), f.warnings + ids.size()) << quiet.out;
}

// The checker folds letter case as the C locale does, A to Z alone, so a
// server's locale in its environment changes no word of the report.
TEST_P(Pitfall, ReportIsTheSameInAnyLocale)
{
    std::string path = Write(GetParam().bytes);
    std::vector<std::string> args{path, "--id", "\xC9t\xC9", "\xE9t\xE9", "ABC"};
    ProgramResult inC = CheckInLocale(args, false);
    ProgramResult inLatin1 = CheckInLocale(args, true);
    EXPECT_EQ(inLatin1.exitCode, inC.exitCode);
    EXPECT_EQ(inLatin1.out, inC.out);
    EXPECT_EQ(inLatin1.err, inC.err);
}

// The JSON, read by Python's strict parser, says what the text says: every
// count, finding, entry and verdict, of the check and of the install's dry
// run (tests/checker/json_agrees.py).
ProgramResult JsonAgrees(const std::string &path, const std::string &dest)
{
    return RunProgram({PYTHON3_PATH, JSON_AGREES_SCRIPT, KESTRAWL_CHECK_PATH, path, dest});
}

TEST_P(Pitfall, JsonSaysWhatTheTextSays)
{
    const std::string path = Write(GetParam().bytes);
    ProgramResult run = JsonAgrees(path, dir_.MakeDir("live") + "/guidblocklist.txt");
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
}

// Standard input, from a pipe, is checked as the file would be, under the
// name given for it, as the next argument or after an '='.
TEST_P(Pitfall, StandardInputIsCheckedAsTheFile)
{
    const std::string path = Write(GetParam().bytes);
    ProgramResult file = Check({path, "--id", "76561198000000001"});
    ProgramResult piped =
        Check({"--stdin-filename", path, "-", "--id", "76561198000000001"}, GetParam().bytes);
    ProgramResult equals =
        Check({"--stdin-filename=" + path, "-", "--id=76561198000000001"}, GetParam().bytes);
    for (const ProgramResult *each : {&piped, &equals}) {
        EXPECT_EQ(each->exitCode, file.exitCode);
        EXPECT_EQ(each->out, file.out);
        EXPECT_EQ(each->err, file.err);
    }
    ProgramResult unnamed = Check({"-q", "-"}, GetParam().bytes);
    for (const std::string &line : Lines(unnamed.out))
        EXPECT_EQ(line.rfind("-:", 0), 0u) << line;
    // The mend of standard input is the file's, and -q keeps its changes
    // untold.
    ProgramResult fixFile = Check({"--fix", path});
    ProgramResult fixPiped = Check({"--fix", "--stdin-filename", path, "-"}, GetParam().bytes);
    EXPECT_EQ(fixPiped.exitCode, fixFile.exitCode);
    EXPECT_EQ(fixPiped.out, fixFile.out);
    EXPECT_EQ(fixPiped.err, fixFile.err);
    ProgramResult fixQuiet = Check({"--fix", "-q", "-"}, GetParam().bytes);
    EXPECT_EQ(fixQuiet.out, fixFile.out);
    EXPECT_EQ(fixQuiet.err, fixFile.exitCode == 0 ? "" : fixFile.err);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Pitfall, ::testing::ValuesIn(ListFixtures()),
                         caserows::ByName());

// Every byte value, in entries, comments and the file's name: the JSON stays
// strict UTF-8 and still says what the text says.
TEST_F(CheckerRun, JsonOfEveryByteSaysWhatTheTextSays)
{
    std::string list;
    for (int c = 0; c < 256; c++) {
        const std::string byte(1, static_cast<char>(c));
        list.append("7656").append(byte).append("1198\n# ").append(byte).append("\n");
        list.append(byte).append("\n");
    }
    const std::string path = dir_.Write("list \x01\xC3\x28\"\\'.txt", list);
    ProgramResult run = JsonAgrees(path, dir_.MakeDir("live\xFF") + "/guidblocklist.txt");
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
}

TEST_F(CheckerRun, ReportsEveryLineWithItsFindingsAndTheSummary)
{
    std::string path = Write("# list\r\n\r\n  AbC \r\n" + std::string(64, 'x') + "\n");
    ProgramResult run = Check({path, "--id", "abc", "ABCD", std::string(63, 'x')});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, path +
                           ": what the plugin loads\n"
                           "  line 1: skipped, comment\n"
                           "  line 2: skipped, blank\n"
                           "  line 3: entry \"AbC\"\n" +
                           path +
                           ":3: note: \"AbC\" is not an unsigned decimal 64-bit ID as the stand-in "
                           "host renders IDs; fine only if your server renders IDs this way\n"
                           "  line 4: entry \"" +
                           std::string(63, 'x') + "\" (cut at 63 characters)\n" + path +
                           ":4: warning: is longer than 63 characters and is cut to \"" +
                           std::string(63, 'x') +
                           "\", which no longer matches the full ID; shorten it\n"
                           "2 entries, 2 skipped, 0 unread; 1 warning, 1 note\n"
                           "refused \"abc\" by line 3\n"
                           "allowed \"ABCD\"\n"
                           "refused \"" +
                           std::string(63, 'x') + "\" by line 4\n");
}

// Letters above 0x7F are told apart by their case in any locale, in the
// repeat rule and in the --id verdicts alike.
TEST_F(CheckerRun, LettersAboveAsciiKeepTheirCaseInTheServersLocale)
{
    std::string path = Write("\xC9\n\xE9\nAbC\nabc\n");
    ProgramResult run = CheckInLocale({"-q", path, "--id", "\xE9", "\xC9", "ABC"}, true);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, path + ":4: warning: repeats the entry of line 3 (letter case "
                              "ignored); remove one of them\n"
                              "refused \"\\xE9\" by line 2\n"
                              "refused \"\\xC9\" by line 1\n"
                              "refused \"ABC\" by line 3\n");
}

// Needs the checker's note on bytes above 0x7F: an entry that holds any is
// told that a server in another locale may fold them, the others are not.
TEST_F(CheckerRun, NotesEntriesWithBytesAboveAsciiInAnyLocale)
{
    std::string path = Write("\xC9\n# caf\xE9\nAbC\nx\xE9y\n");
    for (bool latin1 : {false, true}) {
        ProgramResult run = CheckInLocale({path}, latin1);
        std::vector<int> noted;
        for (const std::string &line : Lines(run.out)) {
            if (line.find("holds bytes above 0x7F") == std::string::npos)
                continue;
            size_t number = path.size() + 1;
            ASSERT_EQ(line.rfind(path + ":", 0), 0u) << line;
            noted.push_back(std::stoi(line.substr(number)));
            EXPECT_NE(line.find(": note: "), std::string::npos) << line;
        }
        EXPECT_EQ(noted, (std::vector<int>{1, 4}))
            << (latin1 ? "in Latin-1:\n" : "in C:\n") << run.out;
        EXPECT_EQ(run.exitCode, 0) << run.out;
    }
}

// The list is read whole before its first line is checked, so a list that
// cannot be read gets its complaint alone, without the report's heading,
// on one pipe as on an operator's terminal.  Reading /proc/self/mem, which
// opens as a regular file, fails at its first byte.
TEST_F(CheckerRun, ReadErrorIsTheOnlyLine)
{
    const std::vector<std::string> argv{KESTRAWL_CHECK_PATH, "/proc/self/mem"};
    ProgramResult apart = RunProgram(argv);
    ProgramSetup setup;
    setup.mergeStreams = true;
    ProgramResult merged = RunProgram(argv, setup);
    EXPECT_EQ(merged.exitCode, 2);
    EXPECT_EQ(apart.out, "");
    EXPECT_EQ(apart.err.rfind("kestrawl-check: cannot read '/proc/self/mem'", 0), 0u) << apart.err;
    EXPECT_EQ(merged.out, apart.err);
}

// --json writes its object whatever happens to the list, so that a script
// that reads it sees the error: a file that cannot be opened, or read.
TEST_F(CheckerRun, JsonHoldsTheErrorWhenTheListCannotBeRead)
{
    const struct {
        std::string path;
        const char *error;
    } cases[] = {
        {dir_.Path() + "/missing.txt", "cannot open '"},
        {"/proc/self/mem", "cannot read '/proc/self/mem': "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        ProgramResult run = Check({"--json", c.path});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.err.rfind(std::string("kestrawl-check: ") + c.error, 0), 0u) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        ProgramResult read = RunProgram(
            {PYTHON3_PATH, "-c",
             "import json, sys\n"
             "o = json.load(sys.stdin)\n"
             "print(o['error'], o['entries'], o['warnings'], o['notes'], o['listed'], sep='|')"},
            run.out);
        EXPECT_EQ(read.exitCode, 0) << run.out << read.err;
        EXPECT_EQ(read.out, run.err.substr(16, run.err.size() - 17) + "|0|[]|[]|[]\n") << run.out;
    }
}

// Sanitizer runtimes take descriptors of their own (a pipe to probe memory
// they report on), which four leave them none: only the checker as shipped
// is run so.
#ifdef KESTRAWL_CHECK_STATIC
// The notes of a JSON check wait in a temporary file; without one they
// cannot be kept, and a list of notes alone, which would pass, is no
// success: the object holds the error, standard error says it, and the
// status is 2.  Four descriptors leave none for the file past the list's,
// once those the test inherits are closed.
TEST_F(CheckerRun, JsonCheckFailsWhenItsNotesCannotBeKept)
{
    const std::string path = Write("STEAM_0:1:5\n76561198000000001\n");
    ASSERT_EQ(Check({"--json", path}).exitCode, 0);
    const char *const shell =
        "for fd in /proc/$$/fd/*; do n=${fd##*/}; [ \"$n\" -le 2 ] || eval \"exec $n>&-\"; done; "
        "ulimit -n 4 && exec \"$0\" \"$@\"";
    ProgramResult run = RunProgram({"/bin/bash", "-c", shell, KESTRAWL_CHECK_PATH, "--json", path});
    EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
    EXPECT_EQ(run.err, "kestrawl-check: cannot make a temporary file for the notes: Too many open "
                       "files\n");
    EXPECT_NE(run.out.find(",\"notes\":[],"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(",\"error\":\"cannot make a temporary file for the notes: "),
              std::string::npos)
        << run.out;
}
#endif

TEST_F(CheckerRun, CountsAreSingularWhenOne)
{
    std::string path = Write("abc\n");
    EXPECT_EQ(Lines(Check({path}).out).back(), "1 entry, 0 skipped, 0 unread; 0 warnings, 1 note");
    path = Write(IdLines(1025));
    ProgramResult run = Check({path});
    EXPECT_NE(run.out.find("  line 1025: never read, the table is full\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(":1025: warning: is never read: the table of 1024 entries "
                           "is full, so 1 entry is lost"),
              std::string::npos)
        << run.out;
}

TEST_F(CheckerRun, LastLineOfBlanksWithoutLfIsBlank)
{
    std::string path = Write("1\n \t");
    ProgramResult run = Check({path});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, path + ": what the plugin loads\n"
                              "  line 1: entry \"1\"\n"
                              "  line 2: skipped, blank\n"
                              "1 entry, 1 skipped, 0 unread; 0 warnings, 0 notes\n");
}

// -h, --help and --version answer whatever else the line holds, even with
// --install, and read no file; after "--" or in the --id list they are a file
// name and an ID text like any other.
TEST_F(CheckerRun, HelpAndVersionAnswerBeforeAnythingElse)
{
    const std::string help = Check({"--help"}).out;
    const std::string version = hosttest::ExpectedVersionText("kestrawl-check");
    const std::string path = Write("1\n");
    const struct {
        std::vector<std::string> args;
        const std::string *answer; // null: neither help nor version
    } cases[] = {
        {{"-h"}, &help},
        {{"--help", "--frobnicate"}, &help},
        {{"--install", "a", "--help"}, &help},
        {{"--version"}, &version},
        {{"/nonexistent", "--version", "--help"}, &version},
        {{"--install", "a", "b", "--version"}, &version},
        {{"--fix", "--version", "/nonexistent"}, &version},
        {{"--", "--version"}, nullptr},
        {{path, "--id", "--help", "--version"}, nullptr},
    };
    for (const auto &c : cases) {
        ProgramResult run = Check(c.args);
        std::string shown = ::testing::PrintToString(c.args);
        if (c.answer != nullptr) {
            EXPECT_EQ(run.exitCode, 0) << shown;
            EXPECT_EQ(run.out, *c.answer) << shown;
            EXPECT_EQ(run.err, "") << shown;
        } else {
            EXPECT_EQ(run.out.find(version), std::string::npos) << shown;
            EXPECT_EQ(run.out.find("usage: "), std::string::npos) << shown;
        }
    }
    EXPECT_EQ(Check({"--", "--version"}).exitCode, 2);
    // Nor is the program's own name an option, whatever it is called.
    ProgramResult named = RunProgram(
        {"/bin/bash", "-c", "exec -a --version \"$0\" \"$@\"", KESTRAWL_CHECK_PATH, path});
    EXPECT_EQ(named.exitCode, 0) << named.err;
    EXPECT_EQ(named.out.rfind(path + ": what the plugin loads\n", 0), 0u) << named.out;
}

// The help is the whole command line: each way to run the checker, each
// option and each exit status.
TEST_F(CheckerRun, HelpNamesEveryWayToRunItEveryOptionAndStatus)
{
    ProgramResult run = Check({"--help"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(
        run.out.rfind("usage: kestrawl-check [-q] [--json] [--strict] [--] FILE [--id TEXT...]\n"
                      "       kestrawl-check --fix [--in-place [--as-owner]] [-q] [--json] "
                      "[--strict]\n"
                      "                      [--] FILE\n"
                      "       kestrawl-check --install [--force] [--dry-run] [--as-owner] "
                      "[--strict]\n"
                      "                      [-q] [--json] FILE DEST\n"
                      "       kestrawl-check --help | --version\n",
                      0),
        0u)
        << run.out;
    for (const char *option :
         {"  -q, --quiet ", "  --id TEXT... ", "  --in-place ", "  --force ", "  --dry-run ",
          "  --as-owner ", "  --json ", "  --strict ", "  --stdin-filename NAME\n", "  -- ",
          "  -h, --help ", "  --version "}) {
        EXPECT_NE(run.out.find(option), std::string::npos) << option;
    }
    for (const char *status : {"\nExit status:\n  0  ", "\n  1  ", "\n  2  ", "\n  3  "})
        EXPECT_NE(run.out.find(status), std::string::npos) << status;
    EXPECT_NE(run.out.find("C locale"), std::string::npos);
    for (const std::string &line : Lines(run.out))
        EXPECT_LE(line.size(), 80u) << line;
}

TEST_F(CheckerRun, FullTableListsTheUnreadLines)
{
    std::string path = Write(IdLines(1030));
    ProgramResult run = Check({path, "--id", "76561198000001023", "76561198000001024"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find("  lines 1025 to 1030: never read, the table is full\n" + path +
                           ":1025: warning: is never read"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("1024 entries, 0 skipped, 6 unread; 1 warning, 0 notes\n"),
              std::string::npos);
    EXPECT_NE(run.out.find("refused \"76561198000001023\" by line 1024\nallowed "
                           "\"76561198000001024\"\n"),
              std::string::npos);
}

TEST_F(CheckerRun, EscapesBytesThatAreNotPrintable)
{
    std::string path = Write("\xEF\xBB\xBF"
                             "1\t2\"\\\x7F\n");
    ProgramResult run = Check({path});
    EXPECT_NE(run.out.find("  line 1: entry \"\\xEF\\xBB\\xBF1\\t2\\\"\\\\\\x7F\"\n"),
              std::string::npos)
        << run.out;
}

// A file's name starts the checker's lines; one that holds an LF must not
// make a line of its own.
TEST_F(CheckerRun, EscapesTheFileNameInItsLines)
{
    dir_.Write("x\n1: warning: y", "abc\nabc\n");
    ProgramResult run = RunProgram({KESTRAWL_CHECK_PATH, "x\n1: warning: y"}, "", dir_.Path());
    EXPECT_EQ(run.exitCode, 1);
    for (const std::string &line : Lines(run.out)) {
        if (line.rfind("  line ", 0) != 0 && line.rfind("2 entries", 0) != 0) {
            EXPECT_EQ(line.rfind("x\\x0A1: warning: y", 0), 0u) << line;
        }
    }
    ProgramResult fix =
        RunProgram({KESTRAWL_CHECK_PATH, "--fix", "x\n1: warning: y"}, "", dir_.Path());
    EXPECT_EQ(fix.err, "x\\x0A1: warning: y:2: fixed: made the entry a comment, as it repeats "
                       "the entry of line 1\n");
}

// A name of printable ASCII alone is printed as given, quotes and
// backslashes too, so that editors and CI systems find the file.
TEST_F(CheckerRun, PrintsAPrintableFileNameAsGiven)
{
    const std::string name = "my\"li\\st.txt";
    dir_.Write(name, "abc\nabc\n");
    ProgramResult run = RunProgram({KESTRAWL_CHECK_PATH, "-q", name}, "", dir_.Path());
    EXPECT_EQ(run.out.rfind(name + ":2: warning: repeats", 0), 0u) << run.out;
    ProgramResult fix = RunProgram({KESTRAWL_CHECK_PATH, "--fix", name}, "", dir_.Path());
    EXPECT_EQ(fix.err.rfind(name + ":2: fixed: ", 0), 0u) << fix.err;
}

TEST_F(CheckerRun, DoubleDashEndsTheOptions)
{
    dir_.Write("-q", "76561198000000001\n");
    ProgramResult run =
        RunProgram({KESTRAWL_CHECK_PATH, "--", "-q", "--id", "76561198000000001"}, "", dir_.Path());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out.rfind("-q: what the plugin loads\n", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("refused \"76561198000000001\" by line 1\n"), std::string::npos);
}

} // namespace

namespace
{

// The README's checker examples, run as written from the folder that holds
// examples/, print what the README shows.
TEST(Readme, CheckerExamplesPrintWhatTheReadmeShows)
{
    std::vector<std::string> blocks =
        hosttest::ReadmeTextBlocks(std::string(KESTRAWL_SOURCE_DIR) + "/README.md");
    auto starting = [&blocks](const std::string &start) {
        for (size_t i = 0; i < blocks.size(); i++) {
            if (blocks[i].rfind(start, 0) == 0)
                return i;
        }
        ADD_FAILURE() << "no README block starts with " << start;
        return blocks.size();
    };
    size_t report = starting("examples/pitfalls.txt: what the plugin loads\n");
    size_t told = starting("examples/pitfalls.txt:3: fixed: ");
    ASSERT_LT(report, blocks.size());
    ASSERT_LT(told + 1, blocks.size());

    ProgramResult check =
        RunProgram({KESTRAWL_CHECK_PATH, "examples/pitfalls.txt"}, "", KESTRAWL_SOURCE_DIR);
    EXPECT_EQ(check.out, blocks[report]);
    EXPECT_EQ(check.exitCode, 1);
    ProgramResult fix =
        RunProgram({KESTRAWL_CHECK_PATH, "--fix", "--strict", "examples/pitfalls.txt"}, "",
                   KESTRAWL_SOURCE_DIR);
    EXPECT_EQ(fix.err, blocks[told]);
    EXPECT_EQ(fix.out, blocks[told + 1]);
}

} // namespace
