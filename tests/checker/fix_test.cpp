// kestrawl-check --fix: the mended list on standard output, each change told
// on standard error, and the mended list as clean of what it mends as can
// be: re-checked, no mended pitfall is left, and mending it again changes
// nothing.
#include <gtest/gtest.h>

#include <algorithm>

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

std::string Repeated(const std::string &text, int count)
{
    std::string out;
    for (int i = 0; i < count; i++)
        out += text;
    return out;
}

std::vector<FixCase> FixCases()
{
    const std::string ids = "76561198000000001\r\n76561198000000002\r\n";
    const std::string lastEntry = IdLines(1024);
    return {
        {"ByteOrderMark",
         "\xEF\xBB\xBF" + ids,
         ids,
         {"1: fixed: removed the UTF-8 byte-order mark; the plugin now stores "
          "\"76561198000000001\" in place of \"\\xEF\\xBB\\xBF76561198000000001\""}},
        {"Utf16LittleEndian",
         "\xFF\xFE" + Utf16(ids, true),
         ids,
         {"1: fixed: converted the file from UTF-16 (little-endian) to UTF-8; the plugin now "
          "stores \"76561198000000001\" in place of \"\\xFF\\xFE7\"",
          "2: fixed: comes into force with the mends above: the plugin now stores "
          "\"76561198000000002\", which it did not store before"}},
        {"Utf16BigEndianNoBom",
         Utf16("1\n2", false),
         "1\n2",
         {"1: fixed: converted the file from UTF-16 (big-endian) to UTF-8; the plugin now stores "
          "\"1\", which it did not store before",
          "2: fixed: comes into force with the mends above: the plugin now stores \"2\", which it "
          "did not store before"}},
        {"Utf8MarkBeforeUtf16",
         "\xEF\xBB\xBF\xFF\xFE" + Utf16("1\n", true),
         "1\n",
         {"1: fixed: converted the file from UTF-16 (little-endian) to UTF-8; the plugin now "
          "stores \"1\" in place of \"\\xEF\\xBB\\xBF\\xFF\\xFE1\""}},
        {"Utf16NulCharacters",
         "\xFF\xFE" + Utf16("1\0\n2"s, true),
         "1\n2",
         {"1: fixed: converted the file from UTF-16 (little-endian) to UTF-8",
          "1: fixed: dropped the NUL characters of the UTF-16 text; the plugin now stores \"1\" in "
          "place of \"\\xFF\\xFE1\"",
          "2: fixed: comes into force with the mends above: the plugin now stores \"2\", which it "
          "did not store before"}},
        // Beyond ASCII: a pair of surrogates, lone ones, each length's first
        // and last character, and a last odd byte.
        {"Utf16BeyondAscii",
         "\xFF\xFE\xE9\x00\x3D\xD8\x00\xDE\x00\xDC\x00\xD8\x31\x00\x0A\x00\x7F\x00\x80\x00\xFF\x07\x00\x08\x41"s,
         "\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBD\xEF\xBF\xBD"
         "1\n\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBD",
         {"1: fixed: converted the file from UTF-16 (little-endian) to UTF-8; the plugin now "
          "stores \"\\xC3\\xA9\\xF0\\x9F\\x98\\x80\\xEF\\xBF\\xBD\\xEF\\xBF\\xBD1\" in "
          "place of \"\\xFF\\xFE\\xE9\"",
          "2: fixed: comes into force with the mends above: the plugin now stores "
          "\"\\x7F\\xC2\\x80\\xDF\\xBF\\xE0\\xA0\\x80\\xEF\\xBF\\xBD\", which it did not store "
          "before"}},
        {"CrPastTheTable",
         lastEntry + "1\r2\n",
         lastEntry + "1\n2\n",
         {"1025: fixed: turned line ends of a CR alone into LF, from this line on"},
         true},
        {"CrOnlyLineEnds",
         "# blocked\r76561198000000001\r 76561198000000002 \r",
         "# blocked\n76561198000000001\n 76561198000000002 \n",
         {"1: fixed: turned line ends of a CR alone into LF, from this line on",
          "2: fixed: comes into force with the mends above: the plugin now stores "
          "\"76561198000000001\", which it did not store before",
          "3: fixed: comes into force with the mends above: the plugin now stores "
          "\"76561198000000002\", which it did not store before"}},
        {"CrOnlyAmongCrLf",
         "1\r\n2\r3\r\n",
         "1\r\n2\n3\r\n",
         {"2: fixed: turned line ends of a CR alone into LF, from this line on; the plugin now "
          "stores \"2\" in place of \"2\\r3\"",
          "3: fixed: comes into force with the mends above: the plugin now stores \"3\", which it "
          "did not store before"}},
        {"CommentsAfterIds",
         "76561198000000001 # cheater\r\n 76561198000000002//x\n3;y",
         "# cheater\r\n76561198000000001\r\n//x\n76561198000000002\n#y\n3",
         {"1: fixed: moved the comment after the ID onto a line of its own above it; the "
          "plugin now stores \"76561198000000001\" in place of \"76561198000000001 # cheater\"",
          "2: fixed: moved the comment after the ID onto a line of its own above it; the "
          "plugin now stores \"76561198000000002\" in place of \"76561198000000002//x\"",
          "3: fixed: moved the comment after the ID onto a line of its own above it; the "
          "plugin now stores \"3\" in place of \"3;y\""}},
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
         {"1: fixed: moved the comment after the ID onto a line of its own above it; the "
          "plugin now stores \"1\" in place of \"1 # first\"",
          "2: fixed: made the entry a comment, as it repeats the entry of line 1"}},
        // No one reading of these is sure, so they stay, warned about.
        {"LeftAlone",
         "7656 119\n12\0 # x\n"s + std::string(250, ' ') + "123 # c\n" + std::string(70, '7') +
             "\n;x\n# " + std::string(300, '-') + "\0x\n"s,
         "7656 119\n12\0 # x\n"s + std::string(250, ' ') + "123 # c\n" + std::string(70, '7') +
             "\n;x\n# " + std::string(300, '-') + "\0x\n"s,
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
         {"2: fixed: made the entry a comment, as it repeats the entry of line 1",
          "1025: fixed: comes into force, as the mends above free a slot in the table of 1024 "
          "entries: the plugin now reads the line and stores \"76561198000001023\""},
         true},
        // Lines split off an old Mac line take the last slots of the table.
        {"CrSplitFillsTheTable",
         "1\r2\n" + lastEntry.substr(lastEntry.find('\n') + 1),
         "1\n2\n" + lastEntry.substr(lastEntry.find('\n') + 1),
         {"1: fixed: turned line ends of a CR alone into LF, from this line on; the plugin now "
          "stores \"1\" in place of \"1\\r2\"",
          "2: fixed: comes into force with the mends above: the plugin now stores \"2\", which it "
          "did not store before",
          "1025: fixed: falls out of force, as the mends above fill the table of 1024 entries "
          "before it: the plugin no longer reads the line, nor stores \"76561198000001023\""},
         true},
        // The lists of careful operators, each mended so that the plugin
        // loads every ID in it.
        {"OldMacLongFirstLine",
         OldMacLongFirstLine(),
         "# " + std::string(270, '=') + "\n76561198000000001\n76561198000000002\n",
         {"1: fixed: turned line ends of a CR alone into LF, from this line on",
          "2: fixed: comes into force with the mends above: the plugin now stores "
          "\"76561198000000001\", which it did not store before",
          "3: fixed: comes into force with the mends above: the plugin now stores "
          "\"76561198000000002\", which it did not store before"}},
        {"MarkOfAJoinedFile",
         "1\n\xEF\xBB\xBF"
         "2\n\xEF\xBB\xBF# c\n\xEF\xBB\xBF",
         "1\n2\n# c\n",
         {"2: fixed: removed a byte-order mark; the plugin now stores \"2\" in place of "
          "\"\\xEF\\xBB\\xBF2\"",
          "3: fixed: removed a byte-order mark; the plugin no longer stores \"\\xEF\\xBB\\xBF# c\"",
          "4: fixed: removed a byte-order mark; the plugin no longer stores \"\\xEF\\xBB\\xBF\""}},
        // A NUL right after the mark: the mark is the whole entry.
        {"MarkBeforeANul",
         "1\n\xEF\xBB\xBF\0"
         "2\n"s,
         "1\n\0"
         "2\n"s,
         {"2: fixed: removed a byte-order mark; the plugin no longer stores \"\\xEF\\xBB\\xBF\""},
         true},
        // Marks that removing others brings together go too.
        {"MarksInsideAMark",
         "1\xEF\xEF\xBB\xBF\xBB\xBF\n",
         "1\n",
         {"1: fixed: removed a byte-order mark; the plugin now stores \"1\" in place of "
          "\"1\\xEF\\xEF\\xBB\\xBF\\xBB\\xBF\""}},
        // A mark assembled from a run of 4094 of its first bytes and as
        // many of its others is removed too; longer runs pass as they are,
        // to keep memory bounded.
        {"MarksInsideALongRun",
         "1" + std::string(4094, '\xEF') + Repeated("\xBB\xBF", 4094) + "\n",
         "1\n",
         {"1: fixed: removed a byte-order mark; the plugin now stores \"1\" in place of \"1" +
          Repeated("\\xEF", 62) + "\""}},
        {"JoinedUtf16Files",
         "\xFF\xFE"s + Utf16("1\n", true) + "\xFF\xFE" + Utf16("2\n", true),
         "1\n2\n",
         {"1: fixed: converted the file from UTF-16 (little-endian) to UTF-8; the plugin now "
          "stores \"1\" in place of \"\\xFF\\xFE1\"",
          "2: fixed: removed a byte-order mark; the plugin now stores \"2\", which it did not "
          "store before"}},
        {"Utf16NoMarkShortFirstLine",
         Utf16("1\n22\n", true),
         "1\n22\n",
         {"1: fixed: converted the file from UTF-16 (little-endian) to UTF-8",
          "2: fixed: comes into force with the mends above: the plugin now stores \"22\", which "
          "it did not store before"}},
        {"Utf16MarkAfterANul",
         "\xFF\xFE\0\0\xFF\xFE"s + Utf16("1\n", true),
         "1\n",
         {"1: fixed: converted the file from UTF-16 (little-endian) to UTF-8",
          "1: fixed: dropped the NUL characters of the UTF-16 text; the plugin now stores \"1\" in "
          "place of \"\\xFF\\xFE\""}},
        {"MarkThenCrJustPastTheCut",
         "\xEF\xBB\xBF#" + std::string(251, '-') + "\r76561198000000001\n",
         "#" + std::string(251, '-') + "\n76561198000000001\n",
         {"1: fixed: removed the UTF-8 byte-order mark",
          "1: fixed: turned line ends of a CR alone into LF, from this line on; the plugin no "
          "longer stores \"\\xEF\\xBB\\xBF#" +
              std::string(59, '-') + "\"",
          "2: fixed: comes into force with the mends above: the plugin now stores "
          "\"76561198000000001\", which it did not store before"}},
        // The host delivers 255 bytes: a comment is moved from a line that
        // fits them with its LF past them, and left on a longer one.
        {"CommentAfterIdOn255Bytes",
         "1 #" + std::string(252, '-') + "\n",
         "#" + std::string(252, '-') + "\n1\n",
         {"1: fixed: moved the comment after the ID onto a line of its own above it; the "
          "plugin now stores \"1\" in place of \"1 #" +
          std::string(60, '-') + "\""}},
        {"CommentAfterIdOn256Bytes",
         "1 #" + std::string(253, '-') + "\n",
         "1 #" + std::string(253, '-') + "\n",
         {},
         true},
        {"Clean", "# list\n\n76561198000000001\n", "# list\n\n76561198000000001\n", {}},
    };
}

INSTANTIATE_TEST_SUITE_P(Cases, Fix, ::testing::ValuesIn(FixCases()),
                         [](const auto &param) { return std::string(param.param.name); });

// The shell opens standard output before the checker reads the list: for
// ">" it has emptied the list already, for ">>" the mended list would grow
// it without end.  Either way nothing may be written.
struct OntoItself {
    const char *name;
    const char *shell; // runs "$0" "$@" with the list as "$2"
    bool emptied;      // by the shell, before the checker starts
    const char *why;
};

TEST(FixOntoItsInput, RefusesBeforeWritingAnything)
{
    const OntoItself cases[] = {
        {"Truncated", "exec \"$0\" \"$@\" > \"$2\"", true,
         "itself, which the shell emptied before the checker could read it; nothing was "
         "written; look for a copy in '"},
        {"Appended", "exec \"$0\" \"$@\" >> \"$2\"", false,
         "itself, opened to append, so the mended list would grow it without end; nothing was "
         "written"},
        {"ReadAndWrite", "exec \"$0\" \"$@\" 1<> \"$2\"", false,
         "itself, so the mended list would overwrite the list as it is read; nothing was "
         "written"},
    };
    const std::string list = "76561198000000001 # cheater\n";
    for (const OntoItself &c : cases) {
        SCOPED_TRACE(c.name);
        hosttest::ScratchDir dir;
        const std::string path = dir.Write("guidblocklist.txt", list);
        ProgramResult run =
            RunProgram({"/bin/bash", "-c", c.shell, KESTRAWL_CHECK_PATH, "--fix", path});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.err.rfind("kestrawl-check: standard output is '" + path + "' " + c.why, 0),
                  0u)
            << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(hosttest::ReadFile(path), c.emptied ? "" : list);
    }
    // Another file is fine, even in the same folder.
    hosttest::ScratchDir dir;
    const std::string path = dir.Write("guidblocklist.txt", list);
    ProgramResult run = RunProgram(
        {"/bin/bash", "-c", "exec \"$0\" \"$@\" > \"$2.new\"", KESTRAWL_CHECK_PATH, "--fix", path});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(hosttest::ReadFile(path + ".new"), "# cheater\n76561198000000001\n");
}

} // namespace
