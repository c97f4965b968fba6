// List files with one pitfall each, and clean ones, shared by the checker's
// tests: what the checker must say of each, and the ID texts to try on them.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "id_lists.h"

struct ListFixture {
    const char *name;
    std::string bytes;       // the file, byte for byte
    int expectedExit;        // 0 clean, 1 warnings
    int warningLine;         // the line the warning names (0: none)
    const char *warningText; // a phrase of that warning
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

inline std::vector<ListFixture> ListFixtures()
{
    using namespace std::string_literals;
    return {
        {"Clean", "# blocked players\r\n76561198000000001\r\n\r\n  76561198000000002\t\n// old\n",
         0, 0, nullptr},
        {"CleanEmpty", "", 0, 0, nullptr},
        {"ByteOrderMark",
         "\xEF\xBB\xBF"
         "76561198000000001\n76561198000000002\n",
         1, 1, "byte-order mark"},
        {"HashComment", "76561198000000001\n76561198000000002# cheater\n", 1, 2, "\"#\" after"},
        {"SlashComment", "76561198000000002 //cheater\n", 1, 1, "\"//\" after"},
        {"SemicolonComment", "1\n2\n76561198000000002;cheater\n", 1, 3, "\";\" after"},
        {"InnerSpace", "7656119800 0000002\n", 1, 1, "space or tab inside"},
        {"InnerTab", "x\n7656119800\t0000002\n", 1, 2, "space or tab inside"},
        {"LeadingCr", "\r76561198000000002\n", 1, 1, "CR, vertical tab or form feed"},
        {"VerticalTab", "76561198000000002\v\n", 1, 1, "CR, vertical tab or form feed"},
        {"FormFeed", "\f76561198000000002\n", 1, 1, "CR, vertical tab or form feed"},
        {"CutAt63", "1\n" + std::string(70, '7') + "\n", 1, 2, "cut to"},
        {"TableFull", IdLines(1030), 1, 1025, "never read, nor are the 5 lines"},
        {"Duplicate", "AbC\n1\nabc\n", 1, 3, "repeats the entry of line 1"},
        {"LongLine", "# " + std::string(300, '-') + "\n1\n", 1, 1, "the host delivers only"},
        {"NulByte",
         "7656119800\0"s
         "0000002\n",
         1, 1, "NUL byte"},
    };
}
