// kestrawl-check --fix: the mended list on standard output, each change told
// on standard error, and the mended list as clean of what it mends as can
// be: re-checked, no mended pitfall is left, and mending it again changes
// nothing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <utility>

#include "case_rows.h"
#include "host_test_support.h"
#include "list_fixtures.h"
#include "run_program.h"
#include "test_locale.h"

namespace
{

// A failing row of a table prints as its name.
using caserows::operator<<;

using namespace std::string_literals;

struct FixCase {
    const char *name;
    std::string input;
    std::string mended;
    // "LINE: what" of each change, told as "FILE:LINE: fixed: what" as it is
    // made; then "LINE: the plugin ..." of each line whose entry leaves or
    // enters the table.
    std::vector<std::string> fixed;
    std::vector<std::string> table;
    bool keepsWarnings = false; // holds pitfalls that --fix leaves, warned about
};

// The warnings that --fix removes; any of them in a mended list is a fault,
// and so is any finding that still advises --fix.
const char *const kMendedWarnings[] = {
    "byte-order mark",   "UTF-16",       "line ends of a CR alone",
    "repeats the entry", "after the ID", "--fix"};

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
    for (const std::string &line : c.fixed) {
        const size_t colon = line.find(": ");
        told += dir_.Path() + "/guidblocklist.txt:" + line.substr(0, colon) +
                ": fixed: " + line.substr(colon + 2) + "\n";
    }
    for (const std::string &line : c.table)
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
    ProgramResult check = RunProgram({KESTRAWL_CHECK_PATH, path});
    EXPECT_EQ(check.exitCode, GetParam().keepsWarnings ? 1 : 0) << check.out;
    for (const char *warning : kMendedWarnings) {
        for (const char *kind : {": warning: ", ": note: "}) {
            for (size_t at = check.out.find(kind); at != std::string::npos;
                 at = check.out.find(kind, at + 1)) {
                const std::string finding = check.out.substr(at, check.out.find('\n', at) - at);
                EXPECT_EQ(finding.find(warning), std::string::npos) << finding;
            }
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

// "LINE: removed WHAT ...", as the mend of invisible characters tells it.
std::string Removed(int line, const char *what)
{
    return std::to_string(line) + ": removed " + what +
           " and every other invisible character of the line";
}

std::vector<FixCase> FixCases()
{
    const std::string ids = "76561198000000001\r\n76561198000000002\r\n";
    const std::string lastEntry = IdLines(1024);
    const std::string allButFirst = lastEntry.substr(lastEntry.find('\n') + 1);
    return {
        {"ByteOrderMark",
         "\xEF\xBB\xBF" + ids,
         ids,
         {"1: removed the UTF-8 byte-order mark"},
         {"1: the plugin now stores \"76561198000000001\" in place of "
          "\"\\xEF\\xBB\\xBF76561198000000001\""}},
        {"Utf16LittleEndian",
         "\xFF\xFE" + Utf16(ids, true),
         ids,
         {"1: converted the file from UTF-16 (little-endian) to UTF-8"},
         {"1: the plugin now stores \"76561198000000001\" in place of \"\\xFF\\xFE7\"",
          "2: the plugin now stores \"76561198000000002\", which it did not store before"}},
        {"Utf16BigEndianNoBom",
         Utf16("1\n2", false),
         "1\n2",
         {"1: converted the file from UTF-16 (big-endian) to UTF-8"},
         {"1: the plugin now stores \"1\", which it did not store before",
          "2: the plugin now stores \"2\", which it did not store before"}},
        {"Utf8MarkBeforeUtf16",
         "\xEF\xBB\xBF\xFF\xFE" + Utf16("1\n", true),
         "1\n",
         {"1: converted the file from UTF-16 (little-endian) to UTF-8"},
         {"1: the plugin now stores \"1\" in place of \"\\xEF\\xBB\\xBF\\xFF\\xFE1\""}},
        {"Utf16NulCharacters",
         "\xFF\xFE" + Utf16("1\0\n2"s, true),
         "1\n2",
         {"1: converted the file from UTF-16 (little-endian) to UTF-8",
          "1: dropped the NUL characters of the UTF-16 text"},
         {"1: the plugin now stores \"1\" in place of \"\\xFF\\xFE1\"",
          "2: the plugin now stores \"2\", which it did not store before"}},
        // Beyond ASCII: a pair of surrogates, lone ones, each length's first
        // and last character, and a last odd byte.
        {"Utf16BeyondAscii",
         "\xFF\xFE\xE9\x00\x3D\xD8\x00\xDE\x00\xDC\x00\xD8\x31\x00\x0A\x00\x7F\x00\x80\x00\xFF\x07"
         "\x00\x08"
         "\x00\xD8\x00\xDC\xFF\xDB\xFF\xDF\x00\xDC\x00\xDC\x41"s,
         "\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBD\xEF\xBF\xBD"
         "1\n\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF\xEF\xBF\xBD\xEF\xBF"
         "\xBD\xEF\xBF\xBD",
         {"1: converted the file from UTF-16 (little-endian) to UTF-8"},
         {"1: the plugin now stores "
          "\"\\xC3\\xA9\\xF0\\x9F\\x98\\x80\\xEF\\xBF\\xBD\\xEF\\xBF\\xBD1\" "
          "in place of \"\\xFF\\xFE\\xE9\"",
          "2: the plugin now stores "
          "\"\\x7F\\xC2\\x80\\xDF\\xBF\\xE0\\xA0\\x80\\xF0\\x90\\x80\\x80\\xF4"
          "\\x8F\\xBF\\xBF\\xEF\\xBF\\xBD\\xEF\\xBF\\xBD\\xEF\\xBF\\xBD\", which it did not store "
          "before"}},
        {"Utf16CrOnlyLineEnds",
         "\xFF\xFE" + Utf16("1\r2\r", true),
         "1\n2\n",
         {"1: converted the file from UTF-16 (little-endian) to UTF-8",
          "1: turned line ends of a CR alone into LF, from this line on"},
         {"1: the plugin now stores \"1\", \"2\" in place of \"\\xFF\\xFE1\""}},
        {"CrPastTheTable",
         lastEntry + "1\r2\n",
         lastEntry + "1\n2\n",
         {"1025: turned line ends of a CR alone into LF, from this line on"},
         {},
         true},
        {"CrOnlyLineEnds",
         "# blocked\r76561198000000001\r 76561198000000002 \r",
         "# blocked\n76561198000000001\n 76561198000000002 \n",
         {"1: turned line ends of a CR alone into LF, from this line on"},
         {"1: the plugin now stores \"76561198000000001\", \"76561198000000002\", which it did "
          "not store before"}},
        {"CrOnlyAmongCrLf",
         "1\r\n2\r3\r\n",
         "1\r\n2\n3\r\n",
         {"2: turned line ends of a CR alone into LF, from this line on"},
         {"2: the plugin now stores \"2\", \"3\" in place of \"2\\r3\""}},
        {"CommentsAfterIds",
         "76561198000000001 # cheater\r\n 76561198000000002//x\n3;y",
         "# cheater\r\n76561198000000001\r\n//x\n76561198000000002\n#y\n3",
         {"1: moved the comment after the ID onto a line of its own above it",
          "2: moved the comment after the ID onto a line of its own above it",
          "3: moved the comment after the ID onto a line of its own above it"},
         {"1: the plugin now stores \"76561198000000001\" in place of \"76561198000000001 # "
          "cheater\"",
          "2: the plugin now stores \"76561198000000002\" in place of \"76561198000000002//x\"",
          "3: the plugin now stores \"3\" in place of \"3;y\""}},
        // A repeat made a comment changes nothing the plugin refuses; the
        // entry a mend changed first, and then made a comment, is named.
        // The comment a repeat becomes names the entry it repeats, as it
        // stands in the list.
        {"Repeats",
         "# list\nSTEAM_0:1:7\n1\nsteam_0:1:7\n  Steam_0:1:7 # again\n",
         "# list\nSTEAM_0:1:7\n1\n# repeats \"STEAM_0:1:7\": steam_0:1:7\n# again\n# repeats "
         "\"STEAM_0:1:7\": Steam_0:1:7\n",
         {"4: made the entry a comment, as it repeats the entry of line 2",
          "5: moved the comment after the ID onto a line of its own above it",
          "5: made the entry a comment, as it repeats the entry of line 2"},
         {"5: the plugin no longer stores \"Steam_0:1:7 # again\""}},
        {"RepeatOfAMovedComment",
         "1\n1 #c\n",
         "1\n#c\n# repeats \"1\": 1\n",
         {"2: moved the comment after the ID onto a line of its own above it",
          "2: made the entry a comment, as it repeats the entry of line 1"},
         {"2: the plugin no longer stores \"1 #c\""}},
        // Lines are the host's: the line split off an old Mac one is told at
        // the line that holds it.
        {"RepeatSplitOffAnOldMacLine",
         "X\nX\rY\n",
         "X\n# repeats \"X\": X\nY\n",
         {"2: turned line ends of a CR alone into LF, from this line on",
          "2: made the entry a comment, as it repeats the entry of line 1"},
         {"2: the plugin now stores \"Y\" in place of \"X\\rY\""}},
        {"RepeatAfterAnOldMacLine",
         "a\rb\nc\nc\n",
         "a\nb\nc\n# repeats \"c\": c\n",
         {"1: turned line ends of a CR alone into LF, from this line on",
          "3: made the entry a comment, as it repeats the entry of line 2"},
         {"1: the plugin now stores \"a\", \"b\" in place of \"a\\rb\""}},
        {"RepeatOfAMarkedEntry",
         "1\n\xEF\xBB\xBF"
         "1\n",
         "1\n# repeats \"1\": 1\n",
         {"2: removed a byte-order mark",
          "2: made the entry a comment, as it repeats the entry of line 1"},
         {"2: the plugin no longer stores \"\\xEF\\xBB\\xBF1\""}},
        // The letter case of the entry that stays does not matter.
        {"RepeatInAnotherCase",
         "steam_0:1:7 # x\nSTEAM_0:1:7\n",
         "# x\nsteam_0:1:7\n# repeats \"steam_0:1:7\": STEAM_0:1:7\n",
         {"1: moved the comment after the ID onto a line of its own above it",
          "2: made the entry a comment, as it repeats the entry of line 1"},
         {"1: the plugin no longer stores \"steam_0:1:7 # x\""}},
        // Other cases of a letter above 0x7F are no repeat, even to a server
        // whose locale folds them.
        {"Latin1CapitalAndSmall",
         "\xC9\n\xE9\nSTEAM_0:1:7\nsteam_0:1:7 # x\n",
         "\xC9\n\xE9\nSTEAM_0:1:7\n# x\n# repeats \"STEAM_0:1:7\": steam_0:1:7\n",
         {"4: moved the comment after the ID onto a line of its own above it",
          "4: made the entry a comment, as it repeats the entry of line 3"},
         {"4: the plugin no longer stores \"steam_0:1:7 # x\""}},
        {"RepeatAfterMovedComment",
         "1 # first\n1\n",
         "# first\n1\n# repeats \"1\": 1\n",
         {"1: moved the comment after the ID onto a line of its own above it",
          "2: made the entry a comment, as it repeats the entry of line 1"},
         {"1: the plugin no longer stores \"1 # first\""}},
        // No one reading of these is sure, so they stay, warned about.
        {"LeftAlone",
         "7656 119\n12\0 # x\n"s + std::string(70, '7') + "\n;x\n# " + std::string(300, '-') +
             "\0x\n"s,
         "7656 119\n12\0 # x\n"s + std::string(70, '7') + "\n;x\n# " + std::string(300, '-') +
             "\0x\n"s,
         {},
         {},
         true},
        // The last slot of the table is mended as any other.
        {"CommentOnTheLastEntryOfTheTable",
         IdLines(1023) + "76561198000001023 # x\n",
         IdLines(1023) + "# x\n76561198000001023\n",
         {"1024: moved the comment after the ID onto a line of its own above it"},
         {"1024: the plugin now stores \"76561198000001023\" in place of \"76561198000001023 # "
          "x\""}},
        {"PastTheTable",
         lastEntry + "76561198000000000 # x\n",
         lastEntry + "76561198000000000 # x\n",
         {},
         {},
         true},
        {"RepeatFreesRoomInTheTable",
         "76561198000000000\n" + lastEntry + "1 # x\n",
         "76561198000000000\n# repeats \"76561198000000000\": 76561198000000000\n" + allButFirst +
             "1 # x\n",
         {"2: made the entry a comment, as it repeats the entry of line 1"},
         {"1025: the plugin now stores \"76561198000001023\", which it did not store before"},
         true},
        // Lines split off an old Mac line take the last slots of the table.
        {"CrSplitFillsTheTable",
         "1\r2\n" + allButFirst,
         "1\n2\n" + allButFirst,
         {"1: turned line ends of a CR alone into LF, from this line on"},
         {"1: the plugin now stores \"1\", \"2\" in place of \"1\\r2\"",
          "1024: the plugin no longer stores \"76561198000001023\""},
         true},
        // The lists of careful operators, each mended so that the plugin
        // loads every ID in it.
        {"OldMacLongFirstLine",
         OldMacLongFirstLine(),
         "# " + std::string(270, '=') + "\n76561198000000001\n76561198000000002\n",
         {"1: turned line ends of a CR alone into LF, from this line on"},
         {"1: the plugin now stores \"76561198000000001\", \"76561198000000002\", which it did "
          "not store before"}},
        {"MarkOfAJoinedFile",
         "1\n\xEF\xBB\xBF"
         "2\n\xEF\xBB\xBF# c\n\xEF\xBB\xBF",
         "1\n2\n# c\n",
         {"2: removed a byte-order mark", "3: removed a byte-order mark",
          "4: removed a byte-order mark"},
         {"2: the plugin now stores \"2\" in place of \"\\xEF\\xBB\\xBF2\"",
          "3: the plugin no longer stores \"\\xEF\\xBB\\xBF# c\"",
          "4: the plugin no longer stores \"\\xEF\\xBB\\xBF\""}},
        // A NUL right after the mark: the mark is the whole entry.
        {"MarkBeforeANul",
         "1\n\xEF\xBB\xBF\0"
         "2\n"s,
         "1\n\0"
         "2\n"s,
         {"2: removed a byte-order mark"},
         {"2: the plugin no longer stores \"\\xEF\\xBB\\xBF\""},
         true},
        // Marks that removing others brings together go too, however long
        // the run of them.
        {"MarksInsideAMark",
         "1\xEF\xEF\xBB\xBF\xBB\xBF\n",
         "1\n",
         {"1: removed a byte-order mark"},
         {"1: the plugin now stores \"1\" in place of \"1\\xEF\\xEF\\xBB\\xBF\\xBB\\xBF\""}},
        {"MarksInsideALongRun",
         "1" + std::string(5000, '\xEF') + Repeated("\xBB\xBF", 5000) + "\n",
         "1\n",
         {"1: removed a byte-order mark"},
         {"1: the plugin now stores \"1\" in place of \"1" + Repeated("\\xEF", 62) + "\""}},
        {"JoinedUtf16Files",
         "\xFF\xFE"s + Utf16("1\n", true) + "\xFF\xFE" + Utf16("2\n", true),
         "1\n2\n",
         {"1: converted the file from UTF-16 (little-endian) to UTF-8",
          "2: removed a byte-order mark"},
         {"1: the plugin now stores \"1\" in place of \"\\xFF\\xFE1\"",
          "2: the plugin now stores \"2\", which it did not store before"}},
        {"Utf16NoMarkShortFirstLine",
         Utf16("1\n22\n", true),
         "1\n22\n",
         {"1: converted the file from UTF-16 (little-endian) to UTF-8"},
         {"2: the plugin now stores \"22\", which it did not store before"}},
        {"Utf16MarkAfterANul",
         "\xFF\xFE\0\0\xFF\xFE"s + Utf16("1\n", true),
         "1\n",
         {"1: converted the file from UTF-16 (little-endian) to UTF-8",
          "1: dropped the NUL characters of the UTF-16 text"},
         {"1: the plugin now stores \"1\" in place of \"\\xFF\\xFE\""}},
        {"MarkThenCrJustPastTheCut",
         "\xEF\xBB\xBF#" + std::string(251, '-') + "\r76561198000000001\n",
         "#" + std::string(251, '-') + "\n76561198000000001\n",
         {"1: removed the UTF-8 byte-order mark",
          "1: turned line ends of a CR alone into LF, from this line on"},
         {"1: the plugin now stores \"76561198000000001\" in place of \"\\xEF\\xBB\\xBF#" +
          std::string(59, '-') + "\""}},
        // The host delivers 255 bytes, but the comment runs to the end of
        // the line: it is moved whole from a line of any length, and from a
        // line with a NUL byte, which stays in the comment.
        {"CommentAfterIdOn255Bytes",
         "1 #" + std::string(252, '-') + "\n",
         "#" + std::string(252, '-') + "\n1\n",
         {"1: moved the comment after the ID onto a line of its own above it"},
         {"1: the plugin now stores \"1\" in place of \"1 #" + std::string(60, '-') + "\""}},
        {"CommentAfterIdPastTheCut",
         "7 #c" + std::string(252, 'x') + "\n",
         "#c" + std::string(252, 'x') + "\n7\n",
         {"1: moved the comment after the ID onto a line of its own above it"},
         {"1: the plugin now stores \"7\" in place of \"7 #c" + std::string(59, 'x') + "\""}},
        {"CommentAfterIdAtTheCut",
         std::string(250, ' ') + "123 # c\n",
         "# c\n123\n",
         {"1: moved the comment after the ID onto a line of its own above it"},
         {"1: the plugin now stores \"123\" in place of \"123 #\""}},
        {"CommentAfterIdBeforeANul",
         "7 #c\0z\n"s,
         "#c\0z\n7\n"s,
         {"1: moved the comment after the ID onto a line of its own above it"},
         {"1: the plugin now stores \"7\" in place of \"7 #c\""},
         true},
        // The one ID of a row or a link goes on a line of its own, below
        // the whole row made a comment; a row of no ID or of several stays.
        {"OneIdOfARow",
         "alice;76561198000000021;aimbot\r\n  \"[U:1:5]\"\t\nsteamcommunity.com/profiles/7",
         "# alice;76561198000000021;aimbot\r\n76561198000000021\r\n# \"[U:1:5]\"\n[U:1:5]\n"
         "# steamcommunity.com/profiles/7\n7",
         {"1: moved the ID \"76561198000000021\" onto a line of its own, below the line made a "
          "comment",
          "2: moved the ID \"[U:1:5]\" onto a line of its own, below the line made a comment",
          "3: moved the ID \"7\" onto a line of its own, below the line made a comment"},
         {"1: the plugin now stores \"76561198000000021\" in place of "
          "\"alice;76561198000000021;aimbot\"",
          "2: the plugin now stores \"[U:1:5]\" in place of \"\\\"[U:1:5]\\\"\"",
          "3: the plugin now stores \"7\" in place of \"steamcommunity.com/profiles/7\""}},
        {"RowsThatStay",
         "1;2\nName;SteamID64;Reason\nalice # aimbot\n1 # and 2\n",
         "1;2\nName;SteamID64;Reason\nalice # aimbot\n1 # and 2\n",
         {},
         {},
         true},
        // Invisible characters go, and what is left is mended as any line:
        // an ID, a comment after one, a row, a comment.
        {"InvisibleCharacters",
         "\xC2\xA0"
         "1\xC2\xA0\r\n2\xE2\x80\xAF# x\nalice,\xE2\x80\x8B"
         "3\xE2\x80\x8C\n\xE2\x80\x8D"
         "\xE2\x81\xA0# c\n",
         "1\r\n# x\n2\n# alice,3\n3\n# c\n",
         {Removed(1, "a no-break space (U+00A0)"), Removed(2, "a narrow no-break space (U+202F)"),
          "2: moved the comment after the ID onto a line of its own above it",
          Removed(3, "a zero-width space (U+200B)"),
          "3: moved the ID \"3\" onto a line of its own, below the line made a comment",
          Removed(4, "a zero-width joiner (U+200D)")},
         {"1: the plugin now stores \"1\" in place of \"\\xC2\\xA01\\xC2\\xA0\"",
          "2: the plugin now stores \"2\" in place of \"2\\xE2\\x80\\xAF# x\"",
          "3: the plugin now stores \"3\" in place of "
          "\"alice,\\xE2\\x80\\x8B3\\xE2\\x80\\x8C\"",
          "4: the plugin no longer stores \"\\xE2\\x80\\x8D\\xE2\\x81\\xA0# c\""}},
        // An export's header row, in each separator, becomes a comment; a
        // first row above no ID, or a row below the first line, does not.
        {"HeaderRows",
         "Name;SteamID64;Reason\r\nalice;76561198000000021;aimbot\r\n",
         "# Name;SteamID64;Reason\r\n# alice;76561198000000021;aimbot\r\n76561198000000021\r\n",
         {"1: made the header row of the export a comment",
          "2: moved the ID \"76561198000000021\" onto a line of its own, below the line made a "
          "comment"},
         {"1: the plugin no longer stores \"Name;SteamID64;Reason\"",
          "2: the plugin now stores \"76561198000000021\" in place of "
          "\"alice;76561198000000021;aimbot\""}},
        {"HeaderRowOfTabsAfterBlankLines",
         "\n \nName\tSteamID64\n\n1\n",
         "\n \n# Name\tSteamID64\n\n1\n",
         {"3: made the header row of the export a comment"},
         {"3: the plugin no longer stores \"Name\\tSteamID64\""}},
        // A header is found in the lines the mend mends: those of an old Mac
        // line, and above an ID the mend frees of a comment marker.
        {"HeaderRowOfAnOldMacFile",
         "Name,ID\r1\r",
         "# Name,ID\n1\n",
         {"1: turned line ends of a CR alone into LF, from this line on",
          "1: made the header row of the export a comment"},
         {"1: the plugin now stores \"1\" in place of \"Name,ID\\r1\""}},
        {"HeaderRowAboveAGluedComment",
         "a,b\n1#\n",
         "# a,b\n#\n1\n",
         {"1: made the header row of the export a comment",
          "2: moved the comment after the ID onto a line of its own above it"},
         {"1: the plugin no longer stores \"a,b\"",
          "2: the plugin now stores \"1\" in place of \"1#\""}},
        // Invisible characters hide an ID, or a comment, from the header's
        // finder no more than from the mend.
        {"HeaderRowAboveAHiddenId",
         "a,b\n1#\u200B\n",
         "# a,b\n#\n1\n",
         {"1: made the header row of the export a comment",
          Removed(2, "a zero-width space (U+200B)"),
          "2: moved the comment after the ID onto a line of its own above it"},
         {"1: the plugin no longer stores \"a,b\"",
          "2: the plugin now stores \"1\" in place of \"1#\\xE2\\x80\\x8B\""}},
        {"NoHeaderRowAboveAHiddenComment",
         "a,b\n\u200B# 1\n",
         "a,b\n# 1\n",
         {Removed(2, "a zero-width space (U+200B)")},
         {"2: the plugin no longer stores \"\\xE2\\x80\\x8B# 1\""}},
        {"NoHeaderRowAboveNoId",
         "Name,Reason\nalice,aimbot\n",
         "Name,Reason\nalice,aimbot\n",
         {},
         {}},
        {"NoHeaderRowBelowAnId", "1\nName,SteamID64\n2\n", "1\nName,SteamID64\n2\n", {}, {}},
        // The ID of "/ban ID" goes on a line of its own; of another command,
        // it stays, warned about, as a kick or an unban is no ban.
        {"ChatCommands",
         "/ban 76561199938029328 see ticket #4521\n/BAN\t2\n/unban 3\n// 4\n# /ban 5\n",
         "# /ban 76561199938029328 see ticket #4521\n76561199938029328\n# /BAN\t2\n2\n/unban "
         "3\n// 4\n# /ban 5\n",
         {"1: moved the ID \"76561199938029328\" of the command \"/ban\" onto a line of its own, "
          "below the command made a \"#\" comment",
          "2: moved the ID \"2\" of the command \"/BAN\" onto a line of its own, below the "
          "command made a \"#\" comment"},
         {"1: the plugin now stores \"76561199938029328\", which it did not store before",
          "2: the plugin now stores \"2\", which it did not store before"},
         true},
        // A leading-zero ID is mended as any ID, before a comment, in a row
        // and in a link; without --strict its form stays.
        {"LeadingZeros",
         "076561198805976479 # ban evasion\nalice;007\nx.example/p/0012\n",
         "# ban evasion\n076561198805976479\n# alice;007\n007\n# x.example/p/0012\n0012\n",
         {"1: moved the comment after the ID onto a line of its own above it",
          "2: moved the ID \"007\" onto a line of its own, below the line made a comment",
          "3: moved the ID \"0012\" onto a line of its own, below the line made a comment"},
         {"1: the plugin now stores \"076561198805976479\" in place of \"076561198805976479 # ban "
          "evasion\"",
          "2: the plugin now stores \"007\" in place of \"alice;007\"",
          "3: the plugin now stores \"0012\" in place of \"x.example/p/0012\""}},
        // Nothing has one meaning: digits lost, a name, nothing at all.
        {"NoMend",
         "BadGuy,7.65612E+16\nhttps://steamcommunity.com/id/alice/\n",
         "BadGuy,7.65612E+16\nhttps://steamcommunity.com/id/alice/\n",
         {},
         {},
         true},
        {"Clean", "# list\n\n76561198000000001\n", "# list\n\n76561198000000001\n", {}, {}},
    };
}

INSTANTIATE_TEST_SUITE_P(Cases, Fix, ::testing::ValuesIn(FixCases()), caserows::ByName());

// A mend that would leave a list the checker cannot take back is refused,
// with nothing written: NUL bytes that removing marks brings to every other
// offset, which would read as UTF-16, and a mended list above the 16 MiB the
// checker reads.
TEST(FixRefusal, WritesNothingOfAMendedListItCouldNotReadAgain)
{
    const struct {
        const char *name;
        std::string list;
        const char *why;
    } cases[] = {
        {"ReadsAsUtf16",
         Repeated("\xEF\xBB\xBF"
                  "1\0"s,
                  2000),
         "the mended list would read as UTF-16 (little-endian), as its NUL bytes would stand at "
         "every other offset; remove the NUL bytes, then mend the list"},
        {"AboveTheCap", Repeated(std::string(63, '7') + "\n", 1 << 18),
         "cannot mend the list: the mended list would hold more than 16 MiB, the most the "
         "checker reads"},
    };
    hosttest::ScratchDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Write("guidblocklist.txt", c.list);
        ProgramResult check = RunProgram({KESTRAWL_CHECK_PATH, "-q", path});
        EXPECT_EQ(check.err, "") << "the list itself is one the checker reads";
        // The refusal alone: no line of a mend it does not make.
        for (const char *quiet : {"-q", "--"}) {
            ProgramResult fix = RunProgram({KESTRAWL_CHECK_PATH, "--fix", quiet, path});
            EXPECT_EQ(fix.exitCode, 2);
            EXPECT_EQ(fix.out, "");
            EXPECT_EQ(fix.err, std::string("kestrawl-check: ") + c.why + "\n");
        }
        // Its JSON holds the error, and no mend or change beside it.
        ProgramResult json = RunProgram({KESTRAWL_CHECK_PATH, "--fix", "--json", path});
        EXPECT_EQ(json.exitCode, 2);
        EXPECT_EQ(json.out, "{\"file\":\"" + path +
                                "\",\"list\":\"\",\"fixed\":[],\"table\":[],\"added\":[],"
                                "\"removed\":[],\"error\":\"" +
                                c.why + "\"}\n");
        // In place, the same: the file stays, and no mend is told.
        ProgramResult inPlace = RunProgram({KESTRAWL_CHECK_PATH, "--fix", "--in-place", path});
        EXPECT_EQ(inPlace.exitCode, 2);
        EXPECT_EQ(inPlace.out, "");
        ProgramResult inPlaceJson =
            RunProgram({KESTRAWL_CHECK_PATH, "--fix", "--in-place", "--json", path});
        EXPECT_NE(inPlaceJson.out.find(",\"fixed\":[],\"table\":[],"), std::string::npos)
            << inPlaceJson.out;
        EXPECT_EQ(hosttest::ReadFile(path), c.list);
    }
}

// --fix --strict, for servers that render decimal IDs alone: every entry in
// another ID form that is its whole line becomes the decimal the stand-in
// host renders, each change named; a repeat it makes is made a comment.
// Without --strict nothing is converted.  --in-place writes the same.
TEST(FixStrict, ConvertsEachOtherFormToTheDecimalAndNamesIt)
{
    const std::string list = "STEAM_0:1:12345\n[U:1:5] # alt\nalice;u:1:6\n007\n0\n"
                             "76561197960265733\n7656 1198\n" +
                             std::string(242, ' ') + "STEAM_0:1:7777\n";
    const std::string mended =
        "76561197960290419\n# alt\n76561197960265733\n# alice;u:1:6\n76561197960265734\n7\n0\n"
        "# repeats \"76561197960265733\": 76561197960265733\n7656 1198\n" +
        std::string(242, ' ') + "STEAM_0:1:7777\n";
    auto converted = [](int line, const char *from, const char *to) {
        return ":" + std::to_string(line) + ": fixed: converted \"" + from + "\" to \"" + to +
               "\", the decimal form the stand-in host renders\n";
    };
    hosttest::ScratchDir dir;
    const std::string path = dir.Write("guidblocklist.txt", list);
    ProgramResult fix = RunProgram({KESTRAWL_CHECK_PATH, "--fix", "--strict", path});
    EXPECT_EQ(fix.exitCode, 0) << fix.err;
    EXPECT_EQ(fix.out, mended);
    for (const std::string &told :
         {converted(1, "STEAM_0:1:12345", "76561197960290419"),
          converted(2, "[U:1:5]", "76561197960265733"), converted(3, "u:1:6", "76561197960265734"),
          converted(4, "007", "7"),
          std::string(":6: fixed: made the entry a comment, as it repeats the entry of line 2\n")})
        EXPECT_NE(fix.err.find(path + told), std::string::npos) << told << fix.err;
    EXPECT_EQ(fix.err.find("\"0\" to"), std::string::npos) << fix.err;
    EXPECT_EQ(fix.err.find(":8: fixed:"), std::string::npos) << fix.err;

    ProgramResult plain = RunProgram({KESTRAWL_CHECK_PATH, "--fix", path});
    EXPECT_EQ(plain.err.find("converted"), std::string::npos) << plain.err;
    EXPECT_EQ(plain.out.rfind("STEAM_0:1:12345\n", 0), 0u) << plain.out;

    ProgramResult inPlace =
        RunProgram({KESTRAWL_CHECK_PATH, "--fix", "--in-place", "--strict", path});
    EXPECT_EQ(inPlace.exitCode, 0) << inPlace.err;
    EXPECT_EQ(hosttest::ReadFile(path), mended);
}

// Every finding that advises --fix is one that --fix mends: a list that
// earns it, mended, earns no finding that advises --fix again.
TEST(FixAdvice, EveryFindingThatNamesFixIsMendedByIt)
{
    const std::pair<const char *, std::string> cases[] = {
        {"starts with a UTF-8 byte-order mark", "\xEF\xBB\xBF"
                                                "1\n"},
        {"begins a UTF-16", "\xFF\xFE" + Utf16("1\n", true)},
        {"holds line ends of a CR alone", "1\r2\r"},
        {"holds a UTF-8 byte-order mark at byte 2, as joining", "1\xEF\xBB\xBF\n"},
        {"holds a UTF-8 byte-order mark at byte 3, which the plugin does not store",
         "#x\xEF\xBB\xBF\n"},
        {"has \"#\" after the ID", "1 #c\n"},
        {"has \"#\" after the ID", "7 #c" + std::string(252, 'x') + "\n"},
        {"has \"#\" after the ID", "7 #c\0z\n"s},
        {"has \"//\" after the ID", std::string(250, ' ') + "1 //c\n"},
        {"has \";\" after the ID", "1;c\n"},
        {"holds a no-break space (U+00A0)", "\xC2\xA0"
                                            "1\n"},
        {"holds a zero-width space (U+200B)", "\xE2\x80\x8B# c\n1\n"},
        {"is the header row of an export", "Name,SteamID64\nalice,1\n"},
        {"after the command \"/ban\"", "/ban 1 aimbot\n"},
    };
    hosttest::ScratchDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        const std::string path = dir.Write("guidblocklist.txt", c.second);
        ProgramResult check = RunProgram({KESTRAWL_CHECK_PATH, path});
        const size_t at = check.out.find(c.first);
        ASSERT_NE(at, std::string::npos) << check.out;
        EXPECT_NE(check.out.find("--fix", at), std::string::npos) << check.out;
        ProgramResult fix = RunProgram({KESTRAWL_CHECK_PATH, "--fix", path});
        ASSERT_EQ(fix.exitCode, 0) << fix.err;
        ProgramResult again = RunProgram({KESTRAWL_CHECK_PATH, dir.Write("mended.txt", fix.out)});
        EXPECT_EQ(again.out.find("--fix"), std::string::npos) << again.out;
        EXPECT_EQ(again.out.find(c.first), std::string::npos) << again.out;
    }
}

// The shell opens standard output before the checker reads the list: for
// ">" it has emptied the list already, for ">>" the mended list would grow
// it without end.  Either way nothing may be written, also when FILE or the
// output is named through a symbolic link: the files are compared, not the
// names.
struct OntoItself {
    const char *name;
    const char *redirect; // how bash opens standard output
    bool emptied;         // by the shell, before the checker starts
    const char *why;
};

TEST(FixOntoItsInput, RefusesBeforeWritingAnything)
{
    const OntoItself cases[] = {
        {"Truncated", ">", true,
         "itself, which the shell emptied before the checker could read it; nothing was "
         "written; look for a copy in '"},
        {"Appended", ">>", false,
         "itself, opened to append, so the mended list would grow it without end; nothing was "
         "written"},
        {"ReadAndWrite", "1<>", false,
         "itself, so the mended list would overwrite the list as it is read; nothing was "
         "written"},
    };
    const std::string list = "76561198000000001 # cheater\n";
    for (const OntoItself &c : cases) {
        for (const char *linked : {"", "FILE", "output"}) {
            SCOPED_TRACE(std::string(c.name) + (*linked != '\0' ? ", through a link: " : "") +
                         linked);
            hosttest::ScratchDir dir;
            const std::string path = dir.Write("guidblocklist.txt", list);
            const std::string link = dir.Path() + "/link.txt";
            ASSERT_EQ(symlink("guidblocklist.txt", link.c_str()), 0);
            const std::string file = std::string(linked) == "FILE" ? link : path;
            const std::string output = std::string(linked) == "output" ? link : path;
            const std::string shell =
                std::string("exec \"$0\" --fix \"$1\" ") + c.redirect + " \"$2\"";
            ProgramResult run =
                RunProgram({"/bin/bash", "-c", shell, KESTRAWL_CHECK_PATH, file, output});
            EXPECT_EQ(run.exitCode, 2);
            EXPECT_EQ(
                run.err.rfind("kestrawl-check: standard output is '" + file + "' " + c.why, 0), 0u)
                << run.err;
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
            EXPECT_EQ(hosttest::ReadFile(path), c.emptied ? "" : list);
        }
    }
    // The same holds for standard input: the file the shell opened for "<".
    for (const OntoItself &c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", from standard input");
        hosttest::ScratchDir dir;
        const std::string path = dir.Write("guidblocklist.txt", list);
        const std::string shell =
            std::string("exec \"$0\" --fix - < \"$1\" ") + c.redirect + " \"$1\"";
        ProgramResult run = RunProgram({"/bin/bash", "-c", shell, KESTRAWL_CHECK_PATH, path});
        EXPECT_EQ(run.exitCode, 2);
        // No FILE.previous to point to: the line ends with version control.
        const std::string why = std::string(c.why).substr(0, std::string(c.why).find("; look"));
        EXPECT_EQ(run.err.rfind("kestrawl-check: standard output is '-' " + why, 0), 0u) << run.err;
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
