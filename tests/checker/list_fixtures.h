// List files with one pitfall each, and clean ones, shared by the checker's
// tests: what the checker must say of each, and the ID texts to try on them.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "id_lists.h"

struct ListFixture {
    const char *name;
    std::string bytes;  // the file, byte for byte
    size_t warnings;    // how many warnings the whole file earns
    int findingLine;    // the line the finding names (0: none)
    const char *kind;   // "warning" or "note"
    const char *phrase; // a phrase of that finding

    int ExpectedExit() const { return warnings == 0 ? 0 : 1; }
};

inline void PrintTo(const ListFixture &fixture, std::ostream *os)
{
    *os << fixture.name;
}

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

inline std::vector<ListFixture> ListFixtures()
{
    using namespace std::string_literals;
    const std::string twoIds = "76561198000000001\r\n76561198000000002\r\n";
    return {
        {"Clean", "# blocked players\r\n76561198000000001\r\n\r\n  76561198000000002\t\n// old\n",
         0, 0, nullptr, nullptr},
        {"CleanEmpty", "", 0, 0, nullptr, nullptr},
        {"BlanksBeforeLineEnd", "  \t\r\n76561198000000001\n \n", 0, 0, nullptr, nullptr},
        {"ByteOrderMark",
         "\xEF\xBB\xBF"
         "76561198000000001\n76561198000000002\n",
         1, 1, "warning", "byte-order mark"},
        {"HashComment", "76561198000000001\n76561198000000002# cheater\n", 2, 2, "warning",
         "\"#\" after"},
        {"SlashComment", "76561198000000002 //cheater\n", 2, 1, "warning", "\"//\" after"},
        {"SemicolonComment", "1\n2\n76561198000000002;cheater\n", 1, 3, "warning", "\";\" after"},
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
        {"Duplicate", "AbC\n1\nabc\n", 1, 3, "warning", "repeats the entry of line 1"},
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
        {"CrOnlyAfterCleanLines", "1\n2\r3\r4\n\r5\n", 1, 2, "warning", "line ends of a CR alone"},
        {"LeadingZeros", "076561198000000021\n", 0, 1, "note",
         "leading zero, which the stand-in host never renders; it renders this ID as "
         "\"76561198000000021\""},
        {"SteamText", "steam_0:1:12345\n", 0, 1, "note",
         "Steam ID the stand-in host renders as \"76561197960290419\""},
        {"SteamBracketed", "[U:1:24691]\n", 0, 1, "note",
         "Steam ID the stand-in host renders as \"76561197960290419\""},
    };
}
