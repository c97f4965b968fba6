// List files with one pitfall each, and clean ones, shared by the checker's
// tests: what the checker must say of each, and the ID texts to try on them.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "case_rows.h"
#include "id_lists.h"

struct ListFixture {
    const char *name;
    std::string bytes;  // the file, byte for byte
    size_t warnings;    // how many warnings the whole file earns
    int findingLine;    // the line the finding names (0: none)
    const char *kind;   // "warning" or "note"
    const char *phrase; // a phrase of that finding
    // A line where no such finding may show (0: none), so that a finding
    // given on too many lines is caught; with no phrase, no finding at all.
    int absentOn = 0;

    int ExpectedExit() const { return warnings == 0 ? 0 : 1; }
};

// Each table of rows below prints a failing row as its name.
using caserows::operator<<;

// A list file of count 17-digit IDs, 76561198000000000 first.
inline std::string IdLines(int count)
{
    return idlists::FileText(idlists::Numbered("", 76561198000000000ULL, count));
}

// text as UTF-16 code units, each ASCII byte widened with a zero byte.
inline std::string Utf16(const std::string &text, bool littleEndian)
{
    std::string out;
    for (char c : text) {
        out += littleEndian ? c : '\0';
        out += littleEndian ? '\0' : c;
    }
    return out;
}

// An old Mac list whose first line is longer than the host delivers.
inline std::string OldMacLongFirstLine()
{
    return "# " + std::string(270, '=') + "\r76561198000000001\r76561198000000002\r";
}

// The first 4096 bytes, which decide the encoding, as 2048 UTF-16 units:
// 1024 of them "1" (a NUL at the odd offset), the others "11" but for the
// last, then units "1" past them.
inline std::string NulUnitsInWindow(bool lastUnitHasNul)
{
    const std::string nul("1\0", 2);
    std::string bytes;
    for (int i = 0; i < 1024; i++)
        bytes += nul;
    for (int i = 1024; i < 2047; i++)
        bytes += "11";
    bytes += lastUnitHasNul ? nul : "11";
    for (int i = 0; i < 2048; i++)
        bytes += nul;
    return bytes + "\n";
}

inline std::vector<ListFixture> ListFixtures()
{
    using namespace std::string_literals;
    const std::string twoIds = "76561198000000001\r\n76561198000000002\r\n";
    return {
        {"Clean", "# blocked players\r\n76561198000000001\r\n\r\n  76561198000000002\t\n// old\n",
         0, 0, nullptr, nullptr},
        // A list that stores nothing blocks nobody, whatever its lines.
        {"Empty", "", 1, 1, "warning",
         "holds no entry, as every line is blank or a comment, so "
         "the plugin blocks nobody"},
        {"AllCommentedOut", "# 76561198000000001\n// 76561198000000002\n\n", 1, 1, "warning",
         "so the plugin blocks nobody"},
        {"BlanksBeforeLineEnd", "  \t\r\n76561198000000001\n \n", 0, 0, nullptr, nullptr},
        {"ByteOrderMark",
         "\xEF\xBB\xBF"
         "76561198000000001\n76561198000000002\n",
         1, 1, "warning", "byte-order mark"},
        {"HashComment", "76561198000000001\n76561198000000002# cheater\n", 1, 2, "warning",
         "\"#\" after", 1},
        {"SlashComment", "76561198000000002 //cheater\n", 1, 1, "warning", "\"//\" after"},
        {"SemicolonComment", "1\n2\n76561198000000002;cheater\n", 1, 3, "warning", "\";\" after",
         2},
        // Meant as a comment, but an entry; the marker at its start is not
        // one "after the ID".
        {"LeadingSemicolon", ";banned-by-admin\n76561198000000001\n", 1, 1, "warning",
         "starts with \";\""},
        {"InnerSpace", "7656119800 0000002\n", 1, 1, "warning", "space or tab inside"},
        {"InnerTab", "x\n7656119800\t0000002\n", 1, 2, "warning", "space or tab inside"},
        {"VerticalTab", "76561198000000002\v\n", 1, 1, "warning", "vertical tab or form feed"},
        {"FormFeed", "\f76561198000000002\n", 1, 1, "warning", "vertical tab or form feed"},
        {"CutAt63", "1\n" + std::string(70, '7') + "\n", 1, 2, "warning", "cut to"},
        {"Exactly63", "1\n" + std::string(63, '7') + "\n", 0, 2, "note", "not an unsigned"},
        {"TableFull", IdLines(1030), 1, 1025, "warning",
         "never read, nor are the 5 lines after it: the table of 1024 entries is full, so 6 "
         "entries are lost"},
        {"TableFullOneLost", IdLines(1025) + "# end\n", 1, 1025, "warning",
         "nor are the 1 line after it: the table of 1024 entries is full, so 1 entry is lost"},
        {"TableFullThenComment", IdLines(1024) + "\n# end\n", 0, 0, nullptr, nullptr},
        {"Duplicate", "AbC\n1\nabc\n", 1, 3, "warning", "repeats the entry of line 1", 1},
        // E acute as a capital and a small letter in Latin-1: two entries by
        // the checker's rule, A to Z alone, whatever the locale.
        {"Latin1CapitalAndSmall", "\xC9t\xC9\n\xE9T\xE9\nAbC\nabc\n", 1, 4, "warning",
         "repeats the entry of line 3"},
        {"LongComment", "# " + std::string(300, '-') + "\n1\n", 0, 0, nullptr, nullptr},
        {"LongLine", std::string(250, ' ') + "76561198000000001\n", 1, 1, "warning",
         "the host delivers only its first 255"},
        // The host drops only the LF of a 256-byte line, or the last digit of
        // one without an LF.
        {"LfJustPastBuffer", std::string(238, ' ') + "76561198000000001\n1\n", 0, 0, nullptr,
         nullptr},
        {"DigitJustPastBuffer", "1\n" + std::string(239, ' ') + "76561198000000001", 1, 2,
         "warning", "the host delivers only its first 255"},
        {"NulByte",
         "7656119800\0"s
         "0000002\n",
         1, 1, "warning", "NUL byte"},
        // The NUL already ends what the plugin keeps, so the host's cut
        // changes nothing.
        {"NulBeforeTheHostCut", "76561198000000001\0"s + std::string(300, 'x') + "\n", 1, 1,
         "warning", "NUL byte"},
        {"Utf16LittleEndian", "\xFF\xFE"s + Utf16(twoIds, true), 1, 1, "warning",
         "UTF-16 (little-endian)"},
        {"Utf16BigEndianNoBom", Utf16(twoIds, false), 1, 1, "warning", "UTF-16 (big-endian)"},
        {"Utf16BigEndian", "\xFE\xFF"s + Utf16(twoIds, false), 1, 1, "warning",
         "UTF-16 (big-endian)"},
        {"Utf16LittleEndianNoBom", Utf16(twoIds, true), 1, 1, "warning", "UTF-16 (little-endian)"},
        {"HostCutHidesAnEntry", std::string(300, ' ') + "76561198000000001\n", 1, 1, "warning",
         "the host delivers only its first 255"},
        {"HostCutHidesAComment", std::string(300, ' ') + "# old\n1\n", 0, 0, nullptr, nullptr},
        {"SlashInsideEntry", "12/34\n", 0, 1, "note", "not an unsigned"},
        {"SteamTextOutOfRange", "STEAM_0:1:99999999999\n", 0, 1, "note", "not an unsigned"},
        {"CrOnlyLineEnds", "# blocked\r76561198000000001\r 76561198000000002 \r", 1, 1, "warning",
         "line ends of a CR alone"},
        {"CrOnlyAfterCleanLines", "1\n2\r3\r4\n\r5\n", 2, 2, "warning",
         "line ends of a CR alone (old Mac style), the first at byte 2; the host splits lines at "
         "LF only, so it reads them as one line, of which the plugin stores the entry "
         "\"2\\r3\\r4\""},
        // The lists of careful operators: old editors, files joined with cat,
        // mends in a hurry.
        {"OldMacLongFirstLine", OldMacLongFirstLine(), 1, 1, "warning",
         "the first at byte 273, past the 255 bytes the host delivers; the host splits lines at "
         "LF only, so it reads them as one line, of which the plugin stores nothing: it reads a "
         "comment, \"# ======================================\"..."},
        {"CrInTheDroppedTail", "1\n# " + std::string(260, '=') + "\r76561198000000003\n", 1, 2,
         "warning", "the first at byte 263, past the 255 bytes the host delivers"},
        {"MarkOfAJoinedFile",
         "76561198000000001\n\xEF\xBB\xBF"
         "76561198000000002\n",
         1, 2, "warning",
         "holds a UTF-8 byte-order mark at byte 1, as joining files with cat leaves, which stays "
         "glued to the ID (the plugin stores the entry \"\\xEF\\xBB\\xBF76561198000000002\", "
         "which never matches it)"},
        {"MarkAfterAnId",
         "76561198000000001\xEF\xBB\xBF"
         "76561198000000002\n",
         1, 1, "warning", "holds a UTF-8 byte-order mark at byte 18, as joining"},
        {"MarkInAComment",
         "# a\xEF\xBB\xBF\n"
         "1\n",
         0, 1, "note", "holds a UTF-8 byte-order mark at byte 4, which the plugin does not store"},
        // The cut takes only the mark: the plugin stores the whole ID.
        {"MarkPast63Characters", std::string(63, '7') + "\xEF\xBB\xBF\n", 0, 1, "note",
         "holds a UTF-8 byte-order mark at byte 64, which the plugin does not store"},
        {"MarkPastTheCut", "#" + std::string(260, ' ') + "\xEF\xBB\xBF\n1\n", 0, 1, "note",
         "byte-order mark at byte 262, which the plugin does not store"},
        {"JoinedUtf16Files", "\xFF\xFE"s + Utf16("1\n", true) + "\xFF\xFE" + Utf16("2\n", true), 1,
         1, "warning", "UTF-16 (little-endian)"},
        {"Utf16NoMarkShortFirstLine", Utf16("1\n22\n", true), 1, 1, "warning",
         "begins a UTF-16 (little-endian) file, which the plugin reads as junk (of this line it "
         "stores the entry \"1\")"},
        {"Utf16MarkAfterANul", "\xFF\xFE\0\0\xFF\xFE"s + Utf16("1\n", true), 1, 1, "warning",
         "UTF-16 (little-endian)"},
        {"TwoUtf8MarksBeforeUtf16",
         "\xEF\xBB\xBF\xEF\xBB\xBF"s + Utf16("76561198000000001\n", false), 1, 1, "warning",
         "UTF-16 (big-endian)"},
        {"MarkThenCrJustPastTheCut",
         "\xEF\xBB\xBF#" + std::string(251, '-') + "\r76561198000000001\n", 2, 1, "warning",
         "the first at byte 256, past the 255 bytes the host delivers"},
        // Without a mark, UTF-16 is told by the NUL bytes of the first 4096
        // bytes: more than half of the odd ones, and no byte past them.
        {"HalfNulsInTheWindow", NulUnitsInWindow(false), 1, 1, "warning", "NUL byte"},
        {"MostNulsInTheWindow", NulUnitsInWindow(true), 1, 1, "warning", "UTF-16 (little-endian)"},
        // What a comment shows of itself is cut at 40 bytes.
        {"CommentShownWhole39", "#" + std::string(36, '-') + "\r1\n", 1, 1, "warning",
         "comment, \"#------------------------------------\\r1\"; save"},
        {"CommentShownWhole40", "#" + std::string(37, '-') + "\r1\n", 1, 1, "warning",
         "comment, \"#-------------------------------------\\r1\"; save"},
        {"CommentShownCut41", "#" + std::string(38, '-') + "\r1\n", 1, 1, "warning",
         "comment, \"#--------------------------------------\\r\"...; save"},
        // An entry whose line the host cuts: 62, 63 and 64 characters
        // delivered, and more on the line.
        {"HostCutsAfter62", std::string(193, ' ') + std::string(62, '7') + "8\n", 1, 1, "warning",
         "the host delivers only its first 255"},
        {"HostCutsAfter63", std::string(192, ' ') + std::string(63, '7') + "8\n", 1, 1, "warning",
         "is longer than 63 characters and is cut to"},
        {"HostCutsAfter64", std::string(191, ' ') + std::string(64, '7') + "8\n", 1, 1, "warning",
         "is longer than 63 characters and is cut to"},
        // One cause, one finding: a mark before a comment makes it an entry,
        // and nothing else is said of that entry; a comment after an ID
        // brings its blanks; a line meant as a comment is said to be one.
        {"MarkBeforeAComment", "\xEF\xBB\xBF# from notepad\n", 1, 1, "warning",
         "starts with a UTF-8 byte-order mark, which makes the comment an entry: the plugin "
         "stores the entry \"\\xEF\\xBB\\xBF# from notepad\""},
        {"MarkBeforeACommentOfAJoinedFile", "76561198000000001\n\xEF\xBB\xBF# part two\n", 1, 2,
         "warning", "as joining files with cat leaves, which makes the comment an entry"},
        {"MarkBeforeABlank", "\xEF\xBB\xBF  \n76561198000000001\n", 1, 1, "warning",
         "which makes the blank line an entry"},
        {"MarkBeforeAnIdWithAComment",
         "\xEF\xBB\xBF"
         "76561198000000001 # c\n",
         2, 1, "warning", "\"#\" after the ID"},
        {"SemicolonLineWithBlanks", "; banned by the admin\n76561198000000001\n", 1, 1, "warning",
         "starts with \";\""},
        {"CommentAfterALongId", "76561198000000001 # " + std::string(60, 'c') + "\n", 1, 1,
         "warning", "\"#\" after the ID"},
        {"BlankInsideAndAComment", "7656119800 0000002 # c\n", 2, 1, "warning",
         "space or tab inside"},
        {"BytesAbove7F", "caf\xC3\xA9\n", 0, 1, "note",
         "holds bytes above 0x7F in its entry; the checker folds letter case as the C locale does "
         "(A to Z only), but a server running in another locale may fold those bytes too, so it "
         "may refuse other letter cases of the entry and see repeats the checker does not"},
        {"Bytes7FAndBelow", "cafe\x7F\n", 0, 1, "note", "not an unsigned"},
        {"LeadingZeros", "076561198000000021\n", 0, 1, "note",
         "leading zero, which the stand-in host never renders; it renders this ID as "
         "\"76561198000000021\""},
        // A note is given on its own line only: not on the IDs around it.
        {"NoteBetweenIds", "76561198000000001\nsteam_0:1:12345\n76561198000000002\n", 0, 2, "note",
         "Steam ID the stand-in host renders", 3},
        {"NothingOnAnIdAfterAMark",
         "\xEF\xBB\xBF"
         "76561198000000001\n76561198000000002\n",
         1, 1, "warning", "byte-order mark", 2},
        {"SteamText", "steam_0:1:12345\n", 0, 1, "note",
         "Steam ID the stand-in host renders as \"76561197960290419\""},
        {"SteamBracketed", "[U:1:24691]\n", 0, 1, "note",
         "Steam ID the stand-in host renders as \"76561197960290419\""},
        // The shortest IDs: "0" is rendered so, "00" is the ID 0 with a
        // leading zero.
        {"LoneZero", "0\n", 0, 0, nullptr, nullptr},
        {"DoubleZero", "00\n", 0, 1, "note", "it renders this ID as \"0\""},
        // Rows and links as they come from spreadsheets and browsers: the
        // plugin compares whole lines, so these refuse nobody.
        {"IdInARow", "xXsniperXx;76561198000000021;aimbot\r\n", 1, 1, "warning",
         "holds the ID \"76561198000000021\" inside other text; the plugin compares whole "
         "lines, so that ID never matches; put it on a line of its own, or move it there with "
         "kestrawl-check --fix"},
        {"QuotedId", "\"76561198000000004\"\n", 1, 1, "warning",
         "holds the ID \"76561198000000004\" inside"},
        {"ProfileLink", "https://steamcommunity.com/profiles/76561198000000007\n", 1, 1, "warning",
         "holds the ID \"76561198000000007\" inside"},
        {"TwoIdsInARow", "76561198000000010,STEAM_0:1:12345\n", 1, 1, "warning",
         "holds the IDs \"76561198000000010\", \"STEAM_0:1:12345\" inside other text; the "
         "plugin compares whole lines, so those IDs never match; put each on a line of its own"},
        // A header alone, above no row of IDs, is a name with a comment.
        {"HeaderAlone", "Name;SteamID64;Reason\n", 1, 1, "warning",
         "has \";\" after text that is not an ID, which stays part of the entry"},
        // An export's header row, above rows that hold IDs, in each
        // separator a spreadsheet writes; one warning, not one for its
        // marker or its blanks.
        {"HeaderRowOfCommas", "Name,SteamID64,Reason\nalice,76561198000000021,aimbot\n", 2, 1,
         "warning",
         "is the header row of an export, above rows that hold IDs, which the plugin stores as "
         "the entry \"Name,SteamID64,Reason\"; make it a comment with \"#\", or let "
         "kestrawl-check --fix do it",
         2},
        {"HeaderRowOfSemicolons", "Name;SteamID64\r\n\r\nalice;76561198000000021\r\n", 2, 1,
         "warning", "is the header row of an export"},
        {"HeaderRowOfTabs", "Name\tSteamID64\n76561198000000021\n", 1, 1, "warning",
         "is the header row of an export", 2},
        // Not the first line: a row like any other.
        {"HeaderRowBelowAnId", "76561198000000021\nName,SteamID64\n76561198000000022\n", 0, 2,
         "note", "is not an unsigned"},
        // Spreadsheets write a column of IDs taken for numbers as 7.65612E+16,
        // in the decimal comma of the locale too: the digits are gone.
        {"ScientificIdInARow", "BadGuy,7.65612E+16\n", 1, 1, "warning",
         "holds \"7.65612E+16\", an ID that a spreadsheet wrote in scientific notation: its last "
         "digits are lost, so no ID can be read back from it; export the column as text, and "
         "list the IDs again"},
        {"ScientificIdWithADecimalComma", "BadGuy;7,65612E+16\n", 1, 1, "warning",
         "holds \"7,65612E+16\", an ID that a spreadsheet wrote in scientific notation"},
        {"ScientificIdAlone", "76561198000000021\n7.65612E+16\r\n", 1, 2, "warning",
         "in scientific notation", 1},
        // Characters no one sees, which chat and web pages put around a
        // pasted ID; and one that makes a comment an entry.
        {"NoBreakSpaceBeforeAnId",
         "\xC2\xA0"
         "76561198000000021\n",
         1, 1, "warning",
         "holds a no-break space (U+00A0), which no one sees but the plugin keeps in the entry "
         "\"\\xC2\\xA076561198000000021\", so it never matches the ID meant; remove it, or mend it "
         "with kestrawl-check --fix"},
        {"NarrowNoBreakSpaceAfterAnId", "76561198000000021\xE2\x80\xAF\n", 1, 1, "warning",
         "holds a narrow no-break space (U+202F)"},
        {"ZeroWidthSpaceAfterAnId", "76561198000000021\xE2\x80\x8B\n", 1, 1, "warning",
         "holds a zero-width space (U+200B)"},
        {"ZeroWidthNonJoinerInARow",
         "alice;\xE2\x80\x8C"
         "76561198000000021\n",
         1, 1, "warning", "holds a zero-width non-joiner (U+200C)"},
        {"ZeroWidthJoinerBeforeAComment", "76561198000000021\xE2\x80\x8D # x\n", 1, 1, "warning",
         "holds a zero-width joiner (U+200D)"},
        {"WordJoinerBeforeAnId", "\xE2\x81\xA0[U:1:5]\n", 1, 1, "warning",
         "holds a word joiner (U+2060)"},
        {"ZeroWidthSpaceBeforeAComment", "\xE2\x80\x8B# banned\n76561198000000021\n", 1, 1,
         "warning", "so the comment is an entry"},
        // A no-break space in a name is no ID's: a note of its bytes alone.
        {"NoBreakSpaceInAName", "Bad\xC2\xA0Guy\n76561198000000021\n", 0, 1, "note",
         "holds bytes above 0x7F"},
        // A chat command pasted into the list is a comment to the plugin.
        {"BanCommand", "/ban 76561199938029328 see ticket #4521\n", 1, 1, "warning",
         "is read as a comment, as it starts with \"/\", yet it holds the ID "
         "\"76561199938029328\" after the command \"/ban\", so the plugin blocks nobody by it; "
         "put the ID on a line of its own, or move it there with kestrawl-check --fix"},
        {"KickCommand", "76561198000000021\n/kick STEAM_0:1:12345\n", 1, 2, "warning",
         "after the command \"/kick\", so the plugin blocks nobody by it; if the player is to be "
         "blocked, put the ID on a line of its own",
         1},
        // Commented-out IDs and comments stay comments.
        {"CommentedOutIds",
         "76561198000000021\n// 76561198000000001\n//ban 76561198000000002\n# /ban "
         "76561198000000003\n/76561198000000004\n/ 76561198000000005\n",
         0, 0, nullptr, nullptr},
        // A vanity link holds a name: no "//" comment, and no ID.
        {"VanityLink", "https://steamcommunity.com/id/xXsniperXx/\n", 1, 1, "warning",
         "is a profile link that holds the name \"xXsniperXx\", not an ID, and the plugin "
         "compares IDs, so it blocks nobody"},
        {"VanityLinkInARow", "alice;steamcommunity.com/id/alice;aimbot\n", 1, 1, "warning",
         "holds the name \"alice\", not an ID"},
        // One ID text, one treatment: a leading zero is an ID alone, before a
        // comment, in a row and in a link.
        {"LeadingZeroBeforeAComment", "076561198805976479 # ban evasion\n", 1, 1, "warning",
         "has \"#\" after the ID"},
        {"LeadingZeroInARow", "alice;076561198805976479;aimbot\n", 1, 1, "warning",
         "holds the ID \"076561198805976479\" inside other text"},
        {"LeadingZeroInALink", "https://steamcommunity.com/profiles/076561198805976479\n", 1, 1,
         "warning", "holds the ID \"076561198805976479\" inside other text"},
        // A "//" inside a row is two bytes: what follows is another ID.
        {"DoubleSlashBeforeAnotherId", "76561198000000001 //76561198000000002\n", 1, 1, "warning",
         "holds the IDs \"76561198000000001\", \"76561198000000002\" inside other text"},
        // The ID before a comment comes first, then those after it.
        {"IdsBeforeAndAfterAComment", "76561198000000002 # 76561198000000001\n", 1, 1, "warning",
         "holds the IDs \"76561198000000002\", \"76561198000000001\" inside other text"},
        {"SteamIdWithoutBrackets", "U:1:24691\n", 0, 1, "note",
         "Steam ID the stand-in host renders as \"76561197960290419\""},
        // A slash outside a link splits nothing: no ID stands inside.
        {"SlashOutsideALink", "12/34\n", 0, 1, "note", "not an unsigned"},
        // An ID with a stray blank is warned of for the blank alone.
        {"BlankInsideAnId", "1 2\n", 1, 1, "warning", "space or tab inside"},
        // The host's lines, as --fix numbers them too.
        {"RepeatAfterAnOldMacLine", "a\rb\nc\nc\n", 2, 3, "warning", "repeats the entry of line 2"},
        {"SameAccountInTwoForms", "STEAM_0:1:12345\n76561197960290419\n", 0, 2, "note",
         "\"76561197960290419\" names the same account as \"STEAM_0:1:12345\" on line 1, which "
         "the stand-in host renders as \"76561197960290419\"; keep the one form your server "
         "renders"},
        {"SameAccountAfterAnOldMacLine", "a\rb\n[U:1:24691]\nSTEAM_0:1:12345\n", 1, 3, "note",
         "names the same account as \"[U:1:24691]\" on line 2"},
    };
}

// Rows as lists really come: pasted from a spreadsheet export, a browser's
// address bar, a forum post.  Each is the whole list file.
struct ExportRow {
    const char *name;
    std::string list;
    std::string mended;               // what --fix writes
    int gateBefore;                   // kestrawl-check -q on the list
    int gateAfter;                    // and on the mended list
    int strictAfter;                  // kestrawl-check -q --strict on the mended list
    std::vector<std::string> ids;     // the decimal IDs the row names
    std::vector<std::string> refused; // of them, those the plugin refuses once mended
};

inline std::vector<ExportRow> ExportRows()
{
    const std::string id21 = "76561198000000021";
    return {
        {"Semicolons",
         "xXsniperXx;" + id21 + ";aimbot\r\n",
         "# xXsniperXx;" + id21 + ";aimbot\r\n" + id21 + "\r\n",
         1,
         0,
         0,
         {id21},
         {id21}},
        {"Commas",
         "76561198000000031,speedhack,alice\n",
         "# 76561198000000031,speedhack,alice\n76561198000000031\n",
         1,
         0,
         0,
         {"76561198000000031"},
         {"76561198000000031"}},
        {"Tabs",
         "alice\t76561198000000032\twallhack\t2026-12-01\n",
         "# alice\t76561198000000032\twallhack\t2026-12-01\n76561198000000032\n",
         1,
         0,
         0,
         {"76561198000000032"},
         {"76561198000000032"}},
        {"QuotedId",
         "  \"76561198000000004\"  \n",
         "# \"76561198000000004\"\n76561198000000004\n",
         1,
         0,
         0,
         {"76561198000000004"},
         {"76561198000000004"}},
        {"QuotedCells",
         "\"alice\",\"76561198000000005\",\"wallhack\"\n",
         "# \"alice\",\"76561198000000005\",\"wallhack\"\n76561198000000005\n",
         1,
         0,
         0,
         {"76561198000000005"},
         {"76561198000000005"}},
        {"ProfileLink",
         "https://steamcommunity.com/profiles/76561198000000007\n",
         "# https://steamcommunity.com/profiles/76561198000000007\n76561198000000007\n",
         1,
         0,
         0,
         {"76561198000000007"},
         {"76561198000000007"}},
        {"ProfileLinkWithAQuery",
         "alice;steamcommunity.com/profiles/76561198000000008/?l=english;aimbot\n",
         "# alice;steamcommunity.com/profiles/76561198000000008/?l=english;aimbot\n"
         "76561198000000008\n",
         1,
         0,
         0,
         {"76561198000000008"},
         {"76561198000000008"}},
        // The header row of an export is made a comment; the row under it
        // is mended.
        {"HeaderRow",
         "Name;SteamID64;Reason\n76561198000000009;wallhack\n",
         "# Name;SteamID64;Reason\n#wallhack\n76561198000000009\n",
         1,
         0,
         0,
         {"76561198000000009"},
         {"76561198000000009"}},
        {"HeaderRowOfCommas",
         "Name,SteamID64,Reason\r\nalice,76561198000000031,aimbot\r\n",
         "# Name,SteamID64,Reason\r\n# alice,76561198000000031,aimbot\r\n76561198000000031\r\n",
         1,
         0,
         0,
         {"76561198000000031"},
         {"76561198000000031"}},
        {"HeaderRowOfTabs",
         "Name\tSteamID64\nalice\t76561198000000032\n",
         "# Name\tSteamID64\n# alice\t76561198000000032\n76561198000000032\n",
         1,
         0,
         0,
         {"76561198000000032"},
         {"76561198000000032"}},
        // Which of two IDs is meant is not sure: the row stays, warned about.
        {"TwoIds",
         "76561198000000010;76561198000000011;alt account\n",
         "76561198000000010;76561198000000011;alt account\n",
         1,
         1,
         1,
         {"76561198000000010", "76561198000000011"},
         {}},
        // A name alone is an entry of no ID form: a note, which --strict
        // makes a warning.
        {"NameAlone", "xXsniperXx\n", "xXsniperXx\n", 0, 0, 1, {}, {}},
        // A comment after a name is not moved, as it would leave the name.
        {"CommentAfterAName", "xXsniperXx # aimbot\n", "xXsniperXx # aimbot\n", 1, 1, 1, {}, {}},
        {"CommentAfterADecimalId",
         "76561198000000002 # cheater\n",
         "# cheater\n76561198000000002\n",
         1,
         0,
         0,
         {"76561198000000002"},
         {"76561198000000002"}},
        // The stand-in host renders IDs in decimal, so it refuses no Steam
        // ID; --strict says so.
        {"CommentAfterASteamId",
         "STEAM_0:1:12345 ; old\n",
         "# old\nSTEAM_0:1:12345\n",
         1,
         0,
         1,
         {"76561197960290419"},
         {}},
        {"SteamIdInARow",
         "alice,STEAM_0:1:12345,aimbot\n",
         "# alice,STEAM_0:1:12345,aimbot\nSTEAM_0:1:12345\n",
         1,
         0,
         1,
         {"76561197960290419"},
         {}},
        // A row whose ID is listed already: the ID it leaves is a repeat.
        {"RowOfAListedId",
         id21 + "\nalice;" + id21 + "\n",
         id21 + "\n# alice;" + id21 + "\n# repeats \"" + id21 + "\": " + id21 + "\n",
         1,
         0,
         0,
         {id21},
         {id21}},
    };
}

// The shapes moderators' lists come in, each the whole list file, and the
// IDs its moderator meant to block.  Mended by --fix and passed by -q, a
// list must refuse each of them in the stand-in host; or the gate must fail.
struct ModeratorShape {
    const char *name;
    std::string list;
    std::vector<std::string> intended; // as the stand-in host renders them
    // The IDs stand in a form the stand-in host does not render: only
    // --strict, which says the server renders decimal IDs, converts them.
    bool otherForm;
    bool strictGateFails; // once mended by --fix --strict
};

inline void PrintTo(const ModeratorShape &shape, std::ostream *os)
{
    *os << shape.name;
}

inline std::vector<ModeratorShape> ModeratorShapes()
{
    const std::string id = "76561198805976479";
    return {
        {"ChatBan",
         "/ban 76561199938029328 see ticket #4521\n",
         {"76561199938029328"},
         false,
         false},
        {"ChatKick", "/kick " + id + "\n", {id}, false, true},
        {"NoBreakSpaces",
         "\xC2\xA0" + id + "\xC2\xA0\n76561198000000022\xE2\x80\xAF # alt\n",
         {id, "76561198000000022"},
         false,
         false},
        {"ZeroWidthSpace", id + "\xE2\x80\x8B\n", {id}, false, false},
        {"ZeroWidthInARow",
         "BadGuy,\xE2\x80\x8B" + id + "\xE2\x81\xA0,aimbot\n",
         {id},
         false,
         false},
        {"ScientificRow",
         "Name,SteamID64\nBadGuy,7.65612E+16\n",
         {"76561200000000000"},
         false,
         true},
        {"CommaExport", "Name,SteamID64,Reason\nBadGuy," + id + ",aimbot\n", {id}, false, false},
        {"SemicolonExport",
         "Name;SteamID64;Reason\r\nBadGuy;" + id + ";aimbot\r\n",
         {id},
         false,
         false},
        {"TabExport",
         "Name\tSteamID64\tReason\nBadGuy\t" + id + "\twallhack\n",
         {id},
         false,
         false},
        {"AllCommentedOut", "# " + id + "\n// 76561198000000022\n", {id}, false, true},
        {"EmptyFile", "", {id}, false, true},
        {"VanityLink", "https://steamcommunity.com/id/BadGuy/\n", {id}, false, true},
        {"ProfileLink", "https://steamcommunity.com/profiles/" + id + "/\n", {id}, false, false},
        {"LeadingZero", "0" + id + "\n", {id}, true, false},
        {"LeadingZeroBeforeAComment", "0" + id + " # ban evasion\n", {id}, true, false},
        {"LeadingZeroInARow", "BadGuy;0" + id + ";aimbot\n", {id}, true, false},
        {"LeadingZeroInALink",
         "https://steamcommunity.com/profiles/0" + id + "\n",
         {id},
         true,
         false},
        {"SteamText",
         "STEAM_0:1:12345\nsteam_1:0:7 // alt\n",
         {"76561197960290419", "76561197960265742"},
         true,
         false},
        {"SteamBracketed", "[U:1:24691]\n", {"76561197960290419"}, true, false},
        {"SteamWithoutBrackets",
         "BadGuy,U:1:24691\nU:1:5\n",
         {"76561197960290419", "76561197960265733"},
         true,
         false},
        // The decimal is listed already: the Steam ID converted repeats it.
        {"OneAccountInTwoForms",
         "STEAM_0:1:12345\n76561197960290419\n",
         {"76561197960290419"},
         false,
         false},
    };
}

// Lists where one mend changes a line's entry and a second one then makes it
// a comment, as a repeat, and their kin: what --fix says of the plugin's
// table, the lines after those of its mends.  No list here stores an entry
// twice, before or after the mend, so the count the plugin prints changes
// by the entries named.
struct TableChangeList {
    const char *name;
    std::string bytes;
    std::vector<std::string> told; // "LINE: the plugin ..."
};

inline std::vector<TableChangeList> TableChangeLists()
{
    using namespace std::string_literals;
    return {
        {"CommentThenRepeat",
         "STEAM_0:0:1\nSTEAM_0:0:1 #c\n",
         {"2: the plugin no longer stores \"STEAM_0:0:1 #c\""}},
        // Lines are the host's, which an old Mac line above does not move.
        {"CrThenRepeat", "X\nX\rY\n", {"2: the plugin now stores \"Y\" in place of \"X\\rY\""}},
        {"CommentThenRepeatAfterAnOldMacLine",
         "#a\r#b\n1 #c\n1\n",
         {"2: the plugin no longer stores \"1 #c\""}},
        {"IdCommentThenRepeat", "1\n1 #c\n2\n", {"2: the plugin no longer stores \"1 #c\""}},
        {"IdCrThenRepeat", "1\n1\r2\n", {"2: the plugin now stores \"2\" in place of \"1\\r2\""}},
        {"MarkThenRepeat",
         "1\n\xEF\xBB\xBF"
         "1\n",
         {"2: the plugin no longer stores \"\\xEF\\xBB\\xBF1\""}},
        {"CrSplitsARepeat", "1\r1\n", {"1: the plugin now stores \"1\" in place of \"1\\r1\""}},
        {"CommentAndCrThenRepeat",
         "2 #c\r2\n",
         {"1: the plugin now stores \"2\" in place of \"2 #c\\r2\""}},
        {"Utf16ThenRepeat",
         "\xFF\xFE" + Utf16("1\n1\n", true),
         {"1: the plugin now stores \"1\" in place of \"\\xFF\\xFE1\""}},
        {"RepeatInAnotherCase",
         "steam_0:0:1 # x\nSTEAM_0:0:1\n",
         {"1: the plugin no longer stores \"steam_0:0:1 # x\""}},
        {"CommentPastTheCutThenRepeat",
         "1\n1 #" + std::string(260, '-') + "\n",
         {"2: the plugin no longer stores \"1 #" + std::string(60, '-') + "\""}},
        {"CommentBeforeANulThenRepeat", "1\n1 #\0c\n"s, {"2: the plugin no longer stores \"1 #\""}},
    };
}
