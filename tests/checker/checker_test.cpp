// kestrawl-check as an operator runs it: the finding each pitfall earns, its
// line, the exit status, the quiet mode and the --id verdicts.
#include <gtest/gtest.h>

#include <sstream>

#include "host_test_support.h"
#include "list_fixtures.h"
#include "run_program.h"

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
    for (const std::string &line : Lines(run.out)) {
        warnings += line.find(": warning: ") != std::string::npos;
        if (f.phrase == nullptr)
            continue;
        std::string prefix = path + ":" + std::to_string(f.findingLine) + ": " + f.kind +
                             ": line " + std::to_string(f.findingLine) + " ";
        found = found || (line.rfind(prefix, 0) == 0 && line.find(f.phrase) != std::string::npos);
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

INSTANTIATE_TEST_SUITE_P(Fixtures, Pitfall, ::testing::ValuesIn(ListFixtures()),
                         [](const auto &param) { return std::string(param.param.name); });

TEST_F(CheckerRun, ReportsEveryLineWithItsFindingsAndTheSummary)
{
    std::string path = Write("# list\r\n\r\n  AbC \r\n" + std::string(64, 'x') + "\n");
    ProgramResult run = Check({path, "--id", "abc", "ABCD", std::string(63, 'x')});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out,
              path +
                  ": what the plugin loads\n"
                  "  line 1: skipped, comment\n"
                  "  line 2: skipped, blank\n"
                  "  line 3: entry \"AbC\"\n" +
                  path +
                  ":3: note: line 3 \"AbC\" is not an unsigned decimal 64-bit ID as the stand-in "
                  "host renders IDs; fine only if your server renders IDs this way\n"
                  "  line 4: entry \"" +
                  std::string(63, 'x') + "\" (cut at 63 characters)\n" + path +
                  ":4: warning: line 4 is longer than 63 characters and is cut to \"" +
                  std::string(63, 'x') + "\", which no longer matches the full ID; shorten it\n" +
                  path + ":4: note: line 4 \"" + std::string(63, 'x') +
                  "\" is not an unsigned decimal 64-bit ID as the stand-in host renders IDs; "
                  "fine only if your server renders IDs this way\n"
                  "2 entries, 2 skipped, 0 unread; 1 warning, 2 notes\n"
                  "refused \"abc\" by line 3\n"
                  "allowed \"ABCD\"\n"
                  "refused \"" +
                  std::string(63, 'x') + "\" by line 4\n");
}

TEST_F(CheckerRun, CountsAreSingularWhenOne)
{
    std::string path = Write("abc\n");
    EXPECT_EQ(Lines(Check({path}).out).back(), "1 entry, 0 skipped, 0 unread; 0 warnings, 1 note");
    path = Write(IdLines(1025));
    ProgramResult run = Check({path});
    EXPECT_NE(run.out.find("  line 1025: never read, the table is full\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(":1025: warning: line 1025 is never read: the table of 1024 entries "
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

TEST_F(CheckerRun, HelpShowsTheUsageAndNeedsNoFile)
{
    for (const char *option : {"-h", "--help"}) {
        ProgramResult run = Check({option, "--frobnicate"});
        EXPECT_EQ(run.exitCode, 0) << option;
        EXPECT_EQ(run.out, "usage: kestrawl-check [-q|--quiet] [--fix] [--] FILE [--id TEXT...]\n"
                           "usage: kestrawl-check --install DEST FILE [--force] [--dry-run]\n");
        EXPECT_EQ(run.err, "");
    }
}

TEST_F(CheckerRun, FullTableListsTheUnreadLines)
{
    std::string path = Write(IdLines(1030));
    ProgramResult run = Check({path, "--id", "76561198000001023", "76561198000001024"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find("  lines 1025 to 1030: never read, the table is full\n" + path +
                           ":1025: warning: line 1025 is never read"),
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
    EXPECT_EQ(run.out.rfind(name + ":2: warning: line 2 repeats", 0), 0u) << run.out;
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
    ProgramResult fix = RunProgram({KESTRAWL_CHECK_PATH, "--fix", "examples/pitfalls.txt"}, "",
                                   KESTRAWL_SOURCE_DIR);
    EXPECT_EQ(fix.err, blocks[told]);
    EXPECT_EQ(fix.out, blocks[told + 1]);
}

} // namespace
