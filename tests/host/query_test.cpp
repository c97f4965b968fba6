// The stand-in host's input: ban query lines and the command line.
#include <gtest/gtest.h>

#include <vector>

#include "command_line.h"
#include "id_text.h"
#include "query.h"

namespace
{

using plughost::QueryLine;

// ---- Query lines -----------------------------------------------------------------

struct QueryCase {
    std::string line;
    QueryLine kind;
    uint64_t playerId;
    uint64_t steamId;
    std::string nameOrError;
};

std::string Repeat(const std::string &text, size_t times)
{
    std::string out;
    for (size_t i = 0; i < times; i++)
        out += text;
    return out;
}

std::vector<QueryCase> QueryCases()
{
    using namespace std::string_literals;
    const std::string name32(32, 'n');
    return {
        {"1 2 Alice", QueryLine::Query, 1, 2, "Alice"},
        {"  18446744073709551615\t0\t\tBob Smith  ", QueryLine::Query, UINT64_MAX, 0,
         "Bob Smith  "},
        {"1 2 Alice\r\n", QueryLine::Query, 1, 2, "Alice"},
        {"1 2 Alice\n", QueryLine::Query, 1, 2, "Alice"},
        {"1 2 \tx # y", QueryLine::Query, 1, 2, "x # y"},
        {"1 2", QueryLine::Query, 1, 2, ""},
        {"1 2  \r\n", QueryLine::Query, 1, 2, ""},
        {"007 2 " + name32, QueryLine::Query, 7, 2, name32},
        {"", QueryLine::Skip, 0, 0, ""},
        {"\n", QueryLine::Skip, 0, 0, ""},
        {" \t\r\n", QueryLine::Skip, 0, 0, ""},
        {"# 1 2 Alice", QueryLine::Skip, 0, 0, ""},
        {"   #", QueryLine::Skip, 0, 0, ""},
        {"12x 2 A", QueryLine::Error, 0, 0, "player ID \"12x\" is not an unsigned decimal number"},
        {"+1 2 A", QueryLine::Error, 0, 0, "player ID \"+1\" is not an unsigned decimal number"},
        {"1,2,A", QueryLine::Error, 0, 0, "player ID \"1,2,A\" is not an unsigned decimal number"},
        {"1 -2 A", QueryLine::Error, 0, 0, "Steam ID \"-2\" is not an unsigned decimal number"},
        {"1 0x2 A", QueryLine::Error, 0, 0, "Steam ID \"0x2\" is not an unsigned decimal number"},
        {"18446744073709551616 2 A", QueryLine::Error, 0, 0,
         "player ID \"18446744073709551616\" does not fit in 64 bits"},
        {"1 99999999999999999999 A", QueryLine::Error, 0, 0,
         "Steam ID \"99999999999999999999\" does not fit in 64 bits"},
        {"1", QueryLine::Error, 0, 0, "no Steam ID (a query is PLAYERID STEAMID NAME)"},
        {"1 \r\n", QueryLine::Error, 0, 0, "no Steam ID (a query is PLAYERID STEAMID NAME)"},
        {"1 2 " + name32 + "n", QueryLine::Error, 0, 0,
         "the player name has 33 bytes; at most 32 fit in the ban record"},
        {"1 2 a\0b"s, QueryLine::Error, 0, 0,
         "the player name \"a\\x00b\" holds a control byte, which no player name has"},
        // A name goes raw into the plugin's console line: an LF would forge a
        // line of the host's own.
        {"1 2 a\nplughost: allowed", QueryLine::Error, 0, 0,
         "the player name \"a\\x0Aplughost: allowed\" holds a control byte, which no player "
         "name has"},
        {"1 2 a\rb", QueryLine::Error, 0, 0,
         "the player name \"a\\rb\" holds a control byte, which no player name has"},
        {"1 2 \x1b[2J\x7f", QueryLine::Error, 0, 0,
         "the player name \"\\x1B[2J\\x7F\" holds a control byte, which no player name has"},
        {"1 2 a\tb \xc3\xa9", QueryLine::Query, 1, 2, "a\tb \xc3\xa9"},
        // Fields are shown escaped and cut, whatever their size.
        {"1\x01\"\\ 2 A", QueryLine::Error, 0, 0,
         "player ID \"1\\x01\\\"\\\\\" is not an unsigned decimal number"},
        {std::string(4000, '9') + " 2 A", QueryLine::Error, 0, 0,
         "player ID \"" + std::string(40, '9') + "\"... does not fit in 64 bits"},
        {"1 2 " + std::string(4092, 'n'), QueryLine::Error, 0, 0,
         "the player name has 4092 bytes; at most 32 fit in the ban record"},
        {"1 2 " + std::string(4092, 'n') + "\r\n", QueryLine::Error, 0, 0,
         "the player name has 4092 bytes; at most 32 fit in the ban record"},
        {"1 2 " + std::string(4092, 'n') + "x", QueryLine::Error, 0, 0,
         "too long, over 4096 bytes: \"1 2 " + std::string(36, 'n') + "\"..."},
        {"#" + std::string(5000, '\n'), QueryLine::Error, 0, 0,
         "too long, over 4096 bytes: \"#" + Repeat("\\x0A", 39) + "\"..."},
    };
}

void PrintTo(const QueryCase &c, std::ostream *os)
{
    // Long lines are named by their start and size, to keep test names apart.
    if (c.line.size() <= 60)
        *os << ::testing::PrintToString(c.line);
    else
        *os << ::testing::PrintToString(c.line.substr(0, 12)) << " of " << c.line.size()
            << " bytes";
}

class QueryParsing : public ::testing::TestWithParam<QueryCase>
{
};

TEST_P(QueryParsing, ReadsTheFieldsOrSaysWhatIsWrong)
{
    const QueryCase &c = GetParam();
    plughost::Query query;
    query.name = "untouched";
    std::string error;
    ASSERT_EQ(plughost::ParseQuery(c.line, &query, &error), c.kind);
    if (c.kind == QueryLine::Query) {
        EXPECT_EQ(query.playerId, c.playerId);
        EXPECT_EQ(query.steamId, c.steamId);
        EXPECT_EQ(query.name, c.nameOrError);
    } else {
        EXPECT_EQ(query.name, "untouched") << "only a good line fills the query";
        EXPECT_EQ(error, c.nameOrError);
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, QueryParsing, ::testing::ValuesIn(QueryCases()));

// ---- ID texts as the host renders them ---------------------------------------------

TEST(RenderIdText, CutsToTheBufferAndWritesNothingPastIt)
{
    struct Case {
        int32_t size;
        std::string expected; // the buffer's first max(size, 0) bytes after the call
    };
    const Case cases[] = {
        {-1, ""},
        {0, ""},
        {1, std::string(1, '\0')},
        {6, std::string("76561\0", 6)},
        {17, std::string("7656119800000000\0", 17)},
        {18, std::string("76561198000000002\0", 18)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        std::vector<char> buffer(32, '#');
        hostside::RenderIdText(76561198000000002ULL, buffer.data(), c.size);
        const size_t written = c.expected.size();
        EXPECT_EQ(std::string(buffer.data(), written), c.expected);
        EXPECT_EQ(std::string(buffer.begin() + static_cast<long>(written), buffer.end()),
                  std::string(32 - written, '#'));
    }
    hostside::RenderIdText(1, nullptr, 8); // must not crash
}

} // namespace
