// kestrawl-check --fix: the mended list on standard output, each change told
// on standard error, and the mended list as clean of what it mends as can
// be: re-checked, no mended pitfall is left, and mending it again changes
// nothing.
#include <gtest/gtest.h>

#include "host_test_support.h"
#include "list_fixtures.h"
#include "run_program.h"
#include "test_locale.h"

namespace
{

using namespace std::string_literals;

struct FixCase {
    const char *name;
    std::string input;
    std::string mended;
    std::vector<std::string> told; // "LINE: fixed: ...", after the file's name and a colon
    bool keepsWarnings = false;    // holds pitfalls that --fix leaves, warned about
};

void PrintTo(const FixCase &c, std::ostream *os)
{
    *os << c.name;
}

// The warnings that --fix removes; any of them in a mended list is a fault.
const char *const kMendedWarnings[] = {"byte-order mark", "UTF-16", "line ends of a CR alone",
                                       "after the ID", "repeats the entry"};

class Fix : public ::testing::TestWithParam<FixCase>
{
  protected:
    // With latin1, in the environment of a server whose locale is the
    // Latin-1 one.
    ProgramResult RunFix(const std::string &name, const std::string &bytes, bool latin1 = false)
    {
        ProgramSetup setup;
        if (latin1)
            setup.environment = testlocale::Environment();
        return RunProgram({KESTRAWL_CHECK_PATH, "--fix", dir_.Write(name, bytes)}, setup);
    }

    hosttest::ScratchDir dir_;
};

// In the test's locale and in a server's Latin-1 one alike: --fix folds
// letter case as the C locale does, whatever its environment says.
TEST_P(Fix, WritesTheMendedListAndTellsEachChange)
{
    const FixCase &c = GetParam();
    std::string told;
    for (const std::string &line : c.told)
        told += dir_.Path() + "/guidblocklist.txt:" + line + "\n";
    for (bool latin1 : {false, true}) {
        SCOPED_TRACE(latin1 ? "in Latin-1" : "in the test's locale");
        ProgramResult run = RunFix("guidblocklist.txt", c.input, latin1);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, c.mended);
        EXPECT_EQ(run.err, told);
    }
    EXPECT_EQ(dir_.Write("unchanged", c.input), dir_.Path() + "/unchanged");
}

TEST_P(Fix, MendedListIsCleanOfWhatItMendsAndStaysAsItIs)
{
    ProgramResult first = RunFix("guidblocklist.txt", GetParam().input);
    std::string path = dir_.Write("mended.txt", first.out);
    ProgramResult check = RunProgram({KESTRAWL_CHECK_PATH, "-q", path});
    EXPECT_EQ(check.exitCode, GetParam().keepsWarnings ? 1 : 0) << check.out;
    for (const char *warning : kMendedWarnings) {
        if (!GetParam().keepsWarnings) {
            EXPECT_EQ(check.out.find(warning), std::string::npos) << check.out;
        }
    }

    ProgramResult again = RunFix("mended.txt", first.out);
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(again.out, first.out);
    EXPECT_EQ(again.err, "");
}

std::vector<FixCase> FixCases()
{
    const std::string ids = "76561198000000001\r\n76561198000000002\r\n";
    const std::string lastEntry = IdLines(1024);
    return {
        {"ByteOrderMark",
         "\xEF\xBB\xBF" + ids,
         ids,
         {"1: fixed: removed the UTF-8 byte-order mark"}},
        {"Utf16LittleEndian",
         "\xFF\xFE" + Utf16(ids, true),
         ids,
         {"1: fixed: converted the file from UTF-16 (little-endian) to UTF-8"}},
        {"Utf16BigEndianNoBom",
         Utf16("1\n2", false),
         "1\n2",
         {"1: fixed: converted the file from UTF-16 (big-endian) to UTF-8"}},
        {"Utf8MarkBeforeUtf16",
         "\xEF\xBB\xBF\xFF\xFE" + Utf16("1\n", true),
         "1\n",
         {"1: fixed: converted the file from UTF-16 (little-endian) to UTF-8"}},
        {"Utf16NulCharacters",
         "\xFF\xFE" + Utf16("1\0\n2"s, true),
         "1\n2",
         {"1: fixed: converted the file from UTF-16 (little-endian) to UTF-8",
          "1: fixed: dropped the NUL characters of the UTF-16 text"}},
        // Beyond ASCII: a pair of surrogates, lone ones and a last odd byte.
        {"Utf16BeyondAscii",
         "\xFF\xFE\xE9\x00\x3D\xD8\x00\xDE\x00\xDC\x00\xD8\x31\x00\x0A\x00\x41"s,
         "\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBD\xEF\xBF\xBD"
         "1\n\xEF\xBF\xBD",
         {"1: fixed: converted the file from UTF-16 (little-endian) to UTF-8"}},
        {"CrPastTheTable",
         lastEntry + "1\r2\n",
         lastEntry + "1\n2\n",
         {"1025: fixed: turned line ends of a CR alone into LF, from this line on"},
         true},
        {"CrOnlyLineEnds",
         "# blocked\r76561198000000001\r 76561198000000002 \r",
         "# blocked\n76561198000000001\n 76561198000000002 \n",
         {"1: fixed: turned line ends of a CR alone into LF, from this line on"}},
        {"CrOnlyAmongCrLf",
         "1\r\n2\r3\r\n",
         "1\r\n2\n3\r\n",
         {"2: fixed: turned line ends of a CR alone into LF, from this line on"}},
        {"CommentsAfterIds",
         "76561198000000001 # cheater\r\n 76561198000000002//x\n3;y",
         "# cheater\r\n76561198000000001\r\n//x\n76561198000000002\n#y\n3",
         {"1: fixed: moved the comment after the ID onto a line of its own above it",
          "2: fixed: moved the comment after the ID onto a line of its own above it",
          "3: fixed: moved the comment after the ID onto a line of its own above it"}},
        {"Repeats",
         "# list\nAbC\n1\nabc\n  ABC # again\n",
         "# list\nAbC\n1\n# repeats line 2: abc\n# again\n# repeats line 2: ABC\n",
         {"4: fixed: made the entry a comment, as it repeats the entry of line 2",
          "5: fixed: moved the comment after the ID onto a line of its own above it",
          "5: fixed: made the entry a comment, as it repeats the entry of line 2"}},
        // Other cases of a letter above 0x7F are no repeat, even to a server
        // whose locale folds them.
        {"Latin1CapitalAndSmall",
         "\xC9\n\xE9\nAbC\nabc # x\n",
         "\xC9\n\xE9\nAbC\n# x\n# repeats line 3: abc\n",
         {"4: fixed: moved the comment after the ID onto a line of its own above it",
          "4: fixed: made the entry a comment, as it repeats the entry of line 3"}},
        {"RepeatAfterMovedComment",
         "1 # first\n1\n",
         "# first\n1\n# repeats line 2: 1\n",
         {"1: fixed: moved the comment after the ID onto a line of its own above it",
          "2: fixed: made the entry a comment, as it repeats the entry of line 1"}},
        // No one reading of these is sure, so they stay, warned about.
        {"LeftAlone",
         "7656 119\n12\0 # x\n"s + std::string(250, ' ') + "123 # c\n" + std::string(70, '7') +
             "\n;x\n",
         "7656 119\n12\0 # x\n"s + std::string(250, ' ') + "123 # c\n" + std::string(70, '7') +
             "\n;x\n",
         {},
         true},
        {"PastTheTable",
         lastEntry + "76561198000000000 # x\n",
         lastEntry + "76561198000000000 # x\n",
         {},
         true},
        {"RepeatFreesRoomInTheTable",
         "76561198000000000\n" + lastEntry + "1 # x\n",
         "76561198000000000\n# repeats line 1: 76561198000000000\n" +
             lastEntry.substr(lastEntry.find('\n') + 1) + "1 # x\n",
         {"2: fixed: made the entry a comment, as it repeats the entry of line 1"},
         true},
        {"Clean", "# list\n\n76561198000000001\n", "# list\n\n76561198000000001\n", {}},
    };
}

INSTANTIATE_TEST_SUITE_P(Cases, Fix, ::testing::ValuesIn(FixCases()),
                         [](const auto &param) { return std::string(param.param.name); });

} // namespace
