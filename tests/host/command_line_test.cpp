// plughost's command line as the parser reads it: every form an option's
// value may take, options among the operands, and each kind of mistake.
#include <gtest/gtest.h>

#include <cctype>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "case_rows.h"
#include "command_line.h"
#include "host_test_support.h"

namespace
{

// A failing row of a table prints as its name.
using caserows::operator<<;

struct LineCase {
    const char *name;
    std::vector<std::string> args; // after the program's name
    std::string error;             // empty: parsed, into the fields below
    std::string root = ".";
    int32_t reasonSize = plughost::kDefaultReasonSize;
    long timeoutMs = plughost::kDefaultTimeoutMs;
    std::string plugin;
    std::vector<std::string> queries = {};
    bool help = false;
    bool version = false;
};

class CommandLine : public ::testing::TestWithParam<LineCase>
{
};

bool Parse(const std::vector<std::string> &args, plughost::Options *options, std::string *error)
{
    std::vector<const char *> argv = {"plughost"};
    for (const std::string &arg : args)
        argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    return plughost::ParseCommandLine(static_cast<int>(argv.size() - 1), argv.data(), options,
                                      error);
}

TEST_P(CommandLine, ParsesOrSaysWhy)
{
    const LineCase &c = GetParam();
    plughost::Options options;
    std::string error;
    bool parsed = Parse(c.args, &options, &error);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(parsed, c.error.empty());
    if (!parsed)
        return;
    EXPECT_EQ(options.root, c.root);
    EXPECT_EQ(options.reasonSize, c.reasonSize);
    EXPECT_EQ(options.timeoutMs, c.timeoutMs);
    EXPECT_EQ(options.pluginPath, c.plugin);
    EXPECT_EQ(options.queries, c.queries);
    EXPECT_EQ(options.help, c.help);
    EXPECT_EQ(options.version, c.version);
}

LineCase Parsed(const char *name, std::vector<std::string> args, std::string root,
                int32_t reasonSize, long timeoutMs, std::string plugin,
                std::vector<std::string> queries)
{
    return {name,
            std::move(args),
            "",
            std::move(root),
            reasonSize,
            timeoutMs,
            std::move(plugin),
            std::move(queries),
            false,
            false};
}

LineCase Refused(const char *name, std::vector<std::string> args, std::string error)
{
    LineCase c = Parsed(name, std::move(args), ".", plughost::kDefaultReasonSize,
                        plughost::kDefaultTimeoutMs, "", {});
    c.error = std::move(error);
    return c;
}

const long kTen = plughost::kDefaultTimeoutMs;
const int32_t kSize = plughost::kDefaultReasonSize;

INSTANTIATE_TEST_SUITE_P(
    Forms, CommandLine,
    ::testing::Values(
        Parsed("PluginAlone", {"k.so"}, ".", kSize, kTen, "k.so", {}),
        Parsed("OptionsThenQueries",
               {"--root", "ex", "--reason-size", "10", "k.so", "1 2 A", "3 4 B"}, "ex", 10, kTen,
               "k.so", {"1 2 A", "3 4 B"}),
        Parsed("OptionAfterAQuery", {"k.so", "1 2 A", "--reason-size", "1048576"}, ".", 1048576,
               kTen, "k.so", {"1 2 A"}),
        Parsed("PluginNamedLikeAnOption", {"--", "-k.so", "--root"}, ".", kSize, kTen, "-k.so",
               {"--root"}),
        Parsed("DashAsThePlugin", {"-"}, ".", kSize, kTen, "-", {}),
        Parsed("RootAfterEquals", {"--root=ex", "k.so"}, "ex", kSize, kTen, "k.so", {}),
        Parsed("ValuesAsNextArguments",
               {"--root", "r", "--reason-size", "12", "--timeout", "3", "p.so", "1 2 A"}, "r", 12,
               3000, "p.so", {"1 2 A"}),
        Parsed("ValuesAfterEquals",
               {"--root=r", "--reason-size=12", "--timeout=3", "p.so", "1 2 A"}, "r", 12, 3000,
               "p.so", {"1 2 A"}),
        // Only the first '=' ends the name; the value is the rest, even empty.
        Parsed("ValueHoldingEquals", {"--root=a=b", "p.so"}, "a=b", kSize, kTen, "p.so", {}),
        Parsed("EmptyValueAfterEquals", {"--root=", "p.so"}, "", kSize, kTen, "p.so", {}),
        Parsed("ValueThatLooksLikeAnOption", {"--root", "--timeout", "p.so"}, "--timeout", kSize,
               kTen, "p.so", {}),
        Parsed("OptionsAmongOperands", {"p.so", "--root", "r", "1 2 A", "--timeout=0", "3 4 B"},
               "r", kSize, 0, "p.so", {"1 2 A", "3 4 B"}),
        Parsed("LastOptionWins", {"--root", "a", "--root=b", "p.so"}, "b", kSize, kTen, "p.so", {}),
        Parsed("DashIsAnOperand", {"-", "-"}, ".", kSize, kTen, "-", {"-"}),
        Parsed("DoubleDashEndsOptions", {"--root", "r", "--", "--help", "--root=x", "-h"}, "r",
               kSize, kTen, "--help", {"--root=x", "-h"}),
        Parsed("TimeoutDecimals", {"--timeout", "0.25", "p.so"}, ".", kSize, 250, "p.so", {}),
        Parsed("TimeoutLongest", {"--timeout=86400.000", "p.so"}, ".", kSize, 86400000, "p.so", {}),
        Parsed("TimeoutOneDecimal", {"--timeout=1.5", "p.so"}, ".", kSize, 1500, "p.so", {}),
        Parsed("TimeoutOneMillisecond", {"--timeout=0.001", "p.so"}, ".", kSize, 1, "p.so", {}),
        Parsed("ReasonSizeBounds", {"--reason-size=1048576", "p.so"}, ".", 1048576, kTen, "p.so",
               {})),
    [](const auto &each) { return std::string(each.param.name); });

LineCase Answers(const char *name, std::vector<std::string> args, bool help, bool version)
{
    LineCase c = Parsed(name, std::move(args), ".", plughost::kDefaultReasonSize,
                        plughost::kDefaultTimeoutMs, "", {});
    c.help = help;
    c.version = version;
    return c;
}

INSTANTIATE_TEST_SUITE_P(Answers, CommandLine,
                         ::testing::Values(Answers("Help", {"--help"}, true, false),
                                           Answers("ShortHelp", {"-h"}, true, false),
                                           Answers("HelpTwiceInOneArgument", {"-hh"}, true, false),
                                           Answers("HelpAfterOperands", {"p.so", "1 2 A", "--help"},
                                                   true, false),
                                           Answers("Version", {"--version"}, false, true)),
                         [](const auto &each) { return std::string(each.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Mistakes, CommandLine,
    ::testing::Values(
        Refused("Nothing", {}, "no plugin given"),
        Refused("OptionsOnly", {"--root", "r"}, "no plugin given"),
        Refused("UnknownShortV", {"-v", "k.so"}, "unknown option \"-v\""),
        Refused("RootWithoutValue", {"k.so", "--root"}, "--root needs a value"),
        Refused("ReasonSizeNegative", {"--reason-size", "-5", "k.so"},
                "--reason-size takes a number of bytes from 1 to 1048576, not \"-5\""),
        Refused("ReasonSizeWithUnit", {"--reason-size", "12k", "k.so"},
                "--reason-size takes a number of bytes from 1 to 1048576, not \"12k\""),
        Refused("ReasonSizeEmpty", {"--reason-size", "", "k.so"},
                "--reason-size takes a number of bytes from 1 to 1048576, not \"\""),
        Refused("UnknownLongOption", {"--verbose", "p.so"}, "unknown option \"--verbose\""),
        Refused("UnknownLongOptionWithValue", {"--verbose=2", "p.so"},
                "unknown option \"--verbose=2\""),
        Refused("UnknownShortOption", {"p.so", "-x"}, "unknown option \"-x\""),
        Refused("UnknownShortAfterHelp", {"-hx", "p.so"}, "unknown option \"-x\""),
        // A unique start of a name would break scripts once a later option
        // shares it; a start that is not unique is unknown to getopt too.
        Refused("Abbreviated", {"--roo", "r", "p.so"},
                "unknown option \"--roo\"; options are written in full, as --root"),
        Refused("AbbreviatedWithEquals", {"--time=3", "p.so"},
                "unknown option \"--time=3\"; options are written in full, as --timeout"),
        Refused("AbbreviatedHelp", {"--he"},
                "unknown option \"--he\"; options are written in full, as --help"),
        Refused("AbbreviatedAmbiguously", {"--r", "x", "p.so"}, "unknown option \"--r\""),
        Refused("LongerThanTheName", {"--roots", "r", "p.so"}, "unknown option \"--roots\""),
        Refused("SingleDashLongName", {"-root", "r", "p.so"}, "unknown option \"-r\""),
        // A start of a name is told as such before its value is looked at.
        Refused("AbbreviatedWithoutItsValue", {"p.so", "--roo"},
                "unknown option \"--roo\"; options are written in full, as --root"),
        Refused("AbbreviatedWithAValue", {"--he=1"},
                "unknown option \"--he=1\"; options are written in full, as --help"),
        // An argument may be of any size; the line shows its start.
        Refused("UnknownLongOptionCut", {"--" + std::string(200, 'x'), "p.so"},
                "unknown option \"--" + std::string(38, 'x') + "\"..."),
        Refused("MissingValue", {"p.so", "--root"}, "--root needs a value"),
        Refused("MissingTimeout", {"p.so", "--timeout"}, "--timeout needs a value"),
        Refused("ValueForHelp", {"--help=yes"}, "--help takes no value"),
        Refused("ValueForVersion", {"--version=", "p.so"}, "--version takes no value"),
        Refused("ReasonSizeZero", {"--reason-size=0", "p.so"},
                "--reason-size takes a number of bytes from 1 to 1048576, not \"0\""),
        Refused("ReasonSizeTooBig", {"--reason-size", "1048577", "p.so"},
                "--reason-size takes a number of bytes from 1 to 1048576, not \"1048577\""),
        Refused("TimeoutTooLong", {"--timeout=86400.001", "p.so"},
                "--timeout takes a number of seconds from 0 to 86400, with at most 3 decimals, "
                "not \"86400.001\""),
        Refused("TimeoutFourDecimals", {"--timeout=0.0001", "p.so"},
                "--timeout takes a number of seconds from 0 to 86400, with at most 3 decimals, "
                "not \"0.0001\""),
        Refused("TimeoutWithoutWholeSeconds", {"--timeout=.5", "p.so"},
                "--timeout takes a number of seconds from 0 to 86400, with at most 3 decimals, "
                "not \".5\""),
        Refused("TimeoutEndingInADot", {"--timeout=5.", "p.so"},
                "--timeout takes a number of seconds from 0 to 86400, with at most 3 decimals, "
                "not \"5.\""),
        Refused("TimeoutNegative", {"--timeout=-1", "p.so"},
                "--timeout takes a number of seconds from 0 to 86400, with at most 3 decimals, "
                "not \"-1\""),
        Refused("TimeoutWithUnit", {"--timeout", "5s", "p.so"},
                "--timeout takes a number of seconds from 0 to 86400, with at most 3 decimals, "
                "not \"5s\""),
        Refused("TimeoutTwoDots", {"--timeout", "1.2.3", "p.so"},
                "--timeout takes a number of seconds from 0 to 86400, with at most 3 decimals, "
                "not \"1.2.3\"")),
    [](const auto &each) { return std::string(each.param.name); });

// getopt_long keeps its place in globals: a second command line in the same
// process is read from its own start.
TEST(CommandLineTwice, SecondLineReadAfresh)
{
    plughost::Options options;
    std::string error;
    ASSERT_TRUE(Parse({"--root", "a", "p.so", "1 2 A"}, &options, &error)) << error;
    ASSERT_TRUE(Parse({"q.so"}, &options, &error)) << error;
    EXPECT_EQ(options.root, ".");
    EXPECT_EQ(options.pluginPath, "q.so");
    EXPECT_EQ(options.queries, std::vector<std::string>{});
}

// "--root dir", "-h": each option as the manual page's list tags it, from
// the lines after each .TP of its OPTIONS section.
std::set<std::string> PageOptions(const std::string &page)
{
    std::istringstream lines(page);
    std::string line;
    while (std::getline(lines, line) && line != ".SH OPTIONS") {
    }
    std::set<std::string> options;
    const std::regex name(R"re((--?[a-z][a-z-]*)( " ([a-z]+)")?)re");
    bool tag = false;
    while (std::getline(lines, line) && line.rfind(".SH ", 0) != 0) {
        for (size_t at = line.find("\\-"); at != std::string::npos; at = line.find("\\-", at))
            line.erase(at, 1);
        if (tag) {
            for (std::sregex_iterator it(line.begin(), line.end(), name), end; it != end; ++it)
                options.insert((*it)[1].str() + ((*it)[3].matched ? " " + (*it)[3].str() : ""));
        }
        tag = line == ".TP";
    }
    return options;
}

std::string Lower(std::string text)
{
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The page is written by hand: every option of the table is in its list,
// with the value it takes, and it lists no option the table lacks.
TEST(OptionTable, ManualPageListsTheSameOptions)
{
    std::set<std::string> fromTable;
    for (const plughost::OptionRow &row : plughost::OptionTable()) {
        fromTable.insert("--" + std::string(row.longName) +
                         (row.value != nullptr ? " " + Lower(row.value) : ""));
        if (row.shortName != '\0')
            fromTable.insert(std::string{'-', row.shortName});
    }
    EXPECT_EQ(PageOptions(hosttest::ReadFile(KESTRAWL_SOURCE_DIR "/man/plughost.1")), fromTable);
}

// --help lays the table's rows out as it always has: names in a column of
// their own, each further line of the words indented to where they start.
TEST(OptionTable, HelpLaysOutTheRows)
{
    const std::string help = plughost::UsageText();
    for (const char *lines :
         {"\n  --root DIR         the plugin's file system: its file names resolve\n"
          "                     inside DIR (default: the current directory)\n",
          "\n  --timeout SECONDS  how long each call of the plugin may take, up to 86400,\n",
          "\n  -h, --help         show this text\n",
          "\n  --version          show the version and the commit it was built from\n"})
        EXPECT_NE(help.find(lines), std::string::npos) << lines;
    size_t rows = 0;
    for (size_t at = help.find("\n  -"); at != std::string::npos; at = help.find("\n  -", at + 1))
        rows++;
    EXPECT_EQ(rows, plughost::OptionTable().size());
}

} // namespace
