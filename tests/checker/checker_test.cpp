// kestrawl-check as an operator runs it: the warning each pitfall earns, its
// line, the exit status, the quiet mode and the --id verdicts.
#include <gtest/gtest.h>

#include "host_test_support.h"
#include "list_fixtures.h"
#include "run_program.h"

namespace
{

class CheckerRun : public ::testing::Test
{
  protected:
    std::string Write(const std::string &bytes) { return dir_.Write("guidblocklist.txt", bytes); }

    static ProgramResult Check(std::vector<std::string> args)
    {
        args.insert(args.begin(), KESTRAWL_CHECK_PATH);
        return RunProgram(args);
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
    EXPECT_EQ(run.exitCode, f.expectedExit) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    if (f.warningText != nullptr) {
        std::string prefix = path + ":" + std::to_string(f.warningLine) + ": warning: line " +
                             std::to_string(f.warningLine) + " ";
        bool found = false;
        for (size_t at = run.out.find(prefix); at != std::string::npos && !found;
             at = run.out.find(prefix, at + 1)) {
            std::string line = run.out.substr(at, run.out.find('\n', at) - at);
            found = line.find(f.warningText) != std::string::npos;
        }
        EXPECT_TRUE(found) << "no warning '" << f.warningText << "' on line " << f.warningLine
                           << " in:\n"
                           << run.out;
    } else {
        EXPECT_EQ(run.out.find(": warning: "), std::string::npos) << run.out;
    }

    ProgramResult quiet = Check({"-q", path});
    EXPECT_EQ(quiet.exitCode, f.expectedExit);
    for (size_t at = 0; at < quiet.out.size(); at = quiet.out.find('\n', at) + 1)
        EXPECT_EQ(quiet.out.compare(at, path.size() + 1, path + ":"), 0)
            << "quiet mode prints warnings alone:\n"
            << quiet.out;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Pitfall, ::testing::ValuesIn(ListFixtures()),
                         [](const auto &param) { return std::string(param.param.name); });

TEST_F(CheckerRun, ReportsEveryLineAndTheSummary)
{
    std::string path = Write("# list\r\n\r\n  AbC \r\n" + std::string(64, 'x') + "\n");
    ProgramResult run = Check({path, "--id", "abc", "ABCD", std::string(63, 'x')});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out,
              path +
                  ": what the plugin loads\n"
                  "  line 1: skipped, comment\n"
                  "  line 2: skipped, blank\n"
                  "  line 3: entry \"AbC\"\n"
                  "  line 4: entry \"" +
                  std::string(63, 'x') + "\" (cut at 63 characters)\n" + path +
                  ":3: note: line 3 \"AbC\" is not an unsigned decimal 64-bit ID as the stand-in "
                  "host renders IDs; fine only if your server renders IDs this way\n" +
                  path + ":4: warning: line 4 is longer than 63 characters and is cut to \"" +
                  std::string(63, 'x') + "\", which no longer matches the full ID; shorten it\n" +
                  path + ":4: note: line 4 \"" + std::string(63, 'x') +
                  "\" is not an unsigned decimal 64-bit ID as the stand-in host renders IDs; "
                  "fine only if your server renders IDs this way\n"
                  "2 entries, 2 skipped, 0 unread; 1 warnings, 2 notes\n"
                  "refused \"abc\" by line 3\n"
                  "allowed \"ABCD\"\n"
                  "refused \"" +
                  std::string(63, 'x') + "\" by line 4\n");
}

TEST_F(CheckerRun, LastLineOfBlanksWithoutLfIsBlank)
{
    std::string path = Write("1\n \t");
    ProgramResult run = Check({path});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, path + ": what the plugin loads\n"
                              "  line 1: entry \"1\"\n"
                              "  line 2: skipped, blank\n"
                              "1 entries, 1 skipped, 0 unread; 0 warnings, 0 notes\n");
}

TEST_F(CheckerRun, HelpShowsTheUsageAndNeedsNoFile)
{
    for (const char *option : {"-h", "--help"}) {
        ProgramResult run = Check({option, "--frobnicate"});
        EXPECT_EQ(run.exitCode, 0) << option;
        EXPECT_EQ(run.out, "usage: kestrawl-check [-q|--quiet] FILE [--id TEXT...]\n");
        EXPECT_EQ(run.err, "");
    }
}

TEST_F(CheckerRun, FullTableListsTheUnreadLines)
{
    std::string path = Write(IdLines(1030));
    ProgramResult run = Check({path, "--id", "76561198000001023", "76561198000001024"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find("  lines 1025 to 1030: never read, the table is full\n"),
              std::string::npos);
    EXPECT_NE(run.out.find("1024 entries, 0 skipped, 6 unread; 1 warnings, 0 notes\n"),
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

struct UsageCase {
    const char *name;
    std::vector<std::string> args;
    const char *message;
};

class CheckerUsage : public CheckerRun, public ::testing::WithParamInterface<UsageCase>
{
};

TEST_P(CheckerUsage, SaysWhyOnOneLineAndExitsWith2)
{
    std::vector<std::string> args = GetParam().args;
    for (std::string &arg : args) {
        if (arg == "DIR")
            arg = dir_.Path();
    }
    ProgramResult run = Check(args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind(std::string("kestrawl-check: ") + GetParam().message, 0), 0u)
        << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Mistakes, CheckerUsage,
    ::testing::Values(
        UsageCase{"NoFile", {}, "no list file given"},
        UsageCase{"Missing",
                  {"/nonexistent/guidblocklist.txt"},
                  "cannot open '/nonexistent/guidblocklist.txt': No such file or directory"},
        UsageCase{"Directory", {"DIR"}, "cannot open"},
        // A regular file whose first read fails: offset 0 of a process's
        // memory is never mapped.
        UsageCase{"ReadFails",
                  {"/proc/self/mem"},
                  "cannot read '/proc/self/mem' after line 0: Input/output error"},
        UsageCase{"UnknownOption", {"--frobnicate", "x"}, "unknown option '--frobnicate'"},
        UsageCase{"TwoFiles", {"a", "b"}, "one list file at a time"},
        UsageCase{"IdWithoutText", {"a", "--id"}, "--id needs at least one ID text"}),
    [](const auto &param) { return std::string(param.param.name); });

} // namespace
