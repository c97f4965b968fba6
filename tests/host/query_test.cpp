// The stand-in host's input: ban query lines and the command line.
#include <arpa/inet.h>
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
    // Handed to ParseQuery as it stands, with its line terminator if the row has one.
    std::string line;
    QueryLine kind;
    // Both IDs are compared in Query rows alone; the zeros in the other rows are fillers.
    uint64_t playerId;
    uint64_t steamId;
    // The parsed name for a Query row, the full error text for an Error row, and empty for a Skip
    // row, which must report nothing.
    std::string nameOrError;
};

// Repeats a whole text, which std::string's count constructor cannot do; an escaped LF, for one,
// is the four characters \x0A.
std::string Repeat(const std::string &text, size_t times)
{
    std::string out;
    for (size_t i = 0; i < times; i++)
        out += text;
    return out;
}

// Builds the table at run time because many rows are put together from repeated text. The string
// literals namespace is there for the row with a NUL in its name: without the s suffix the text
// would end at that NUL and the row would test the name "a".
std::vector<QueryCase> QueryCases()
{
    using namespace std::string_literals;
    const std::string name32(32, 'n');
    // The long rows sit on the edges of the limits. "1 2 " and 4092 letters make 4096 bytes, so
    // only the name is refused, and a CR LF after them does not count; one more letter makes 4097
    // and the line itself is too long. Error texts show at most 40 bytes of the input, counted
    // before escaping: "1 2 " and 36 letters, or "#" and 39 LFs. That last row also shows that the
    // length is checked before a comment is skipped.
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

// GoogleTest finds this by its name and argument type and uses it to print a row. The size tells
// apart rows with the same start: the three with 4092 letters or more after "1 2 " print as 4096,
// 4098 and 4097 bytes.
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
    // A marker that no row expects as a name, so that a parser that writes to the query before it
    // has accepted the line is caught below.
    query.name = "untouched";
    std::string error;
    // ASSERT, since the checks that follow are chosen by the expected kind and would mean nothing
    // for another one.
    ASSERT_EQ(plughost::ParseQuery(c.line, &query, &error), c.kind);
    if (c.kind == QueryLine::Query) {
        EXPECT_EQ(query.playerId, c.playerId);
        EXPECT_EQ(query.steamId, c.steamId);
        EXPECT_EQ(query.name, c.nameOrError);
    } else {
        EXPECT_EQ(query.name, "untouched") << "only a good line fills the query";
        // A skipped line comes here too: its row holds an empty text, so error must still be
        // empty.
        EXPECT_EQ(error, c.nameOrError);
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, QueryParsing, ::testing::ValuesIn(QueryCases()));

// ---- The rest of the record, the answer expected, and init --------------------------

// A parsed query's name, answer and record fields as one text, or the error.
std::string Described(const std::string &line)
{
    // Starts from a fresh query on each call, so fields that the line does not give show their
    // defaults, such as "any" and "times 0 0 0".
    plughost::Query query;
    std::string error;
    switch (plughost::ParseQuery(line, &query, &error)) {
    case QueryLine::Skip:
        return "skip";
    case QueryLine::Init:
        return "init";
    case QueryLine::Error:
        return "error: " + error;
    case QueryLine::Query:
        break;
    }
    // Room for the longest IPv6 text, which takes 46 bytes with its NUL. It starts empty so that
    // it is a valid string even when nothing is rendered into it.
    char address[64] = "";
    // Both families are read from ip6. For AF_INET inet_ntop takes only the first four bytes, so
    // this relies on an IPv4 address lying at the start of that same storage.
    if (query.adr.type == NA_IP || query.adr.type == NA_IP6)
        inet_ntop(query.adr.type == NA_IP ? AF_INET : AF_INET6, query.adr.ip6, address,
                  sizeof address);
    // Indexed by the numeric value of query.expected, so the order must follow that enum: 0 is
    // any, 1 refused, 2 allowed.
    const char *answers[] = {"any", "refused", "allowed"};
    std::string text = "[" + query.name + "] " + answers[static_cast<int>(query.expected)];
    // The type is printed as its number, 4 for IPv4 and 5 for IPv6 in the rows below. The port is
    // kept in network byte order, hence ntohs; an address given without one shows port 0.
    if (query.adr.type != NA_BAD)
        text += " adr " + std::to_string(query.adr.type) + " " + address + " port " +
                std::to_string(ntohs(query.adr.port));
    // An empty admin name leaves this part out, so "adminname=" shows only in the list of fields
    // at the end.
    if (!query.adminName.empty())
        text += " admin [" + query.adminName + "]";
    if (query.adminSteamId != 0)
        text += " adminsteamid " + std::to_string(query.adminSteamId);
    // Always printed, in the order expire, duration, created, whatever order the line gave them
    // in.
    text += " times " + std::to_string(query.expire) + " " + std::to_string(query.duration) + " " +
            std::to_string(query.created);
    // The fields as they were written, in the order of the line, next to the values parsed from
    // them above: "adr=[::1]" gives the address ::1 but is kept here with its brackets.
    for (const plughost::QueryField &field : query.fields)
        text += " {" + field.key + "=" + field.value + "}";
    return text;
}

TEST(QueryTail, ReadsFieldsAndTheAnswerOffTheEnd)
{
    // The numeric rows come in pairs around a limit: expire and created are signed, so 2147483648
    // and -2147483649 are each one too far, while duration is unsigned and takes 4294967295 but
    // neither 4294967296 nor -1. A port may be left out, but a colon with nothing after it is an
    // error.
    const std::pair<std::string, std::string> cases[] = {
        {"1 2 Alice => refused", "[Alice] refused times 0 0 0"},
        {"1 2 Alice\t=>\tallowed  \r\n", "[Alice] allowed times 0 0 0"},
        {"1 2 => allowed", "[] allowed times 0 0 0"},
        {"1 2 Bob Smith adr=1.2.3.4:28960 adminname=Root adminsteamid=18446744073709551615 "
         "expire=-2147483648 duration=4294967295 created=2147483647 => refused",
         "[Bob Smith] refused adr 4 1.2.3.4 port 28960 admin [Root] adminsteamid "
         "18446744073709551615 times -2147483648 4294967295 2147483647 {adr=1.2.3.4:28960} "
         "{adminname=Root} {adminsteamid=18446744073709551615} {expire=-2147483648} "
         "{duration=4294967295} {created=2147483647}"},
        {"1 2 A adr=1.2.3.4", "[A] any adr 4 1.2.3.4 port 0 times 0 0 0 {adr=1.2.3.4}"},
        {"1 2 A adr=::1", "[A] any adr 5 ::1 port 0 times 0 0 0 {adr=::1}"},
        {"1 2 A adr=[fe80::2]:65535", "[A] any adr 5 fe80::2 port 65535 times 0 0 0 "
                                      "{adr=[fe80::2]:65535}"},
        {"1 2 adminname=", "[] any times 0 0 0 {adminname=}"},
        // Only known fields at the very end count; the rest is the name.
        {"1 2 A adr=1.2.3.4 B", "[A adr=1.2.3.4 B] any times 0 0 0"},
        {"1 2 a=b", "[a=b] any times 0 0 0"},
        {"1 2 A => refused x", "[A => refused x] any times 0 0 0"},
        {"1 2 A  ", "[A  ] any times 0 0 0"},
        {"init", "init"},
        {" \tinit \r\n", "init"},
        {"init 2 A", "error: player ID \"init\" is not an unsigned decimal number"},
        {"1 2 A => maybe",
         "error: an expected answer is \"=> refused\" or \"=> allowed\", not \"maybe\""},
        {"1 2 A =>", "error: \"=>\" needs the answer expected, refused or allowed"},
        {"1 2 A expire=1 expire=2", "error: expire is given twice"},
        {"1 2 A adr=1.2.3", "error: adr \"1.2.3\" is not an IPv4 or IPv6 address with an optional "
                            "port"},
        {"1 2 A adr=1.2.3.4:65536", "error: adr \"1.2.3.4:65536\" is not an IPv4 or IPv6 address "
                                    "with an optional port"},
        {"1 2 A adr=1.2.3.4:", "error: adr \"1.2.3.4:\" is not an IPv4 or IPv6 address with an "
                               "optional port"},
        {"1 2 A adr=[::1]", "[A] any adr 5 ::1 port 0 times 0 0 0 {adr=[::1]}"},
        {"1 2 A adr=[::1]:", "error: adr \"[::1]:\" is not an IPv4 or IPv6 address with an "
                             "optional port"},
        {"1 2 A adr=[::1]x", "error: adr \"[::1]x\" is not an IPv4 or IPv6 address with an "
                             "optional port"},
        {"1 2 A expire=2147483648", "error: expire \"2147483648\" is not a decimal 32-bit number"},
        {"1 2 A created=-2147483649",
         "error: created \"-2147483649\" is not a decimal 32-bit number"},
        {"1 2 A duration=-1", "error: duration \"-1\" is not an unsigned decimal 32-bit number"},
        {"1 2 A duration=4294967296",
         "error: duration \"4294967296\" is not an unsigned decimal 32-bit number"},
        {"1 2 A adminsteamid=x", "error: adminsteamid \"x\" is not an unsigned decimal 64-bit "
                                 "number"},
        {"1 2 A adminname=" + std::string(33, 'a'),
         "error: the admin name has 33 bytes; at most 32 fit in the ban record"},
        {"1 2 A adminname=a\x01", "error: the admin name \"a\\x01\" holds a control byte, which "
                                  "no player name has"},
        {"1 2 " + std::string(33, 'n') + " => allowed",
         "error: the player name has 33 bytes; at most 32 fit in the ban record"},
    };
    // Each row runs even after another has failed, and the input line is printed with the
    // mismatch.
    for (const auto &[line, described] : cases)
        EXPECT_EQ(Described(line), described) << line;
}

// ---- ID texts as the host renders them ---------------------------------------------

TEST(RenderIdText, CutsToTheBufferAndWritesNothingPastIt)
{
    struct Case {
        // The buffer size told to RenderIdText, which may be zero or negative; the real buffer is
        // larger in every row.
        int32_t size;
        std::string expected; // the buffer's first max(size, 0) bytes after the call
    };
    // The ID has 17 digits, so 18 bytes hold it whole with its NUL, 17 lose the last digit, 6
    // leave "76561", and 1 has room for the NUL alone. At 0 and below not even a NUL may be
    // written. The lengths are passed to std::string explicitly because the NUL is part of what is
    // compared.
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
        // Longer than the largest size in the table and filled with a character that is neither a
        // digit nor NUL, so a stray write past the given size shows up.
        std::vector<char> buffer(32, '#');
        hostside::RenderIdText(76561198000000002ULL, buffer.data(), c.size);
        const size_t written = c.expected.size();
        EXPECT_EQ(std::string(buffer.data(), written), c.expected);
        // The rest of the buffer must still be all filler; for the sizes 0 and -1 that is all 32
        // bytes.
        EXPECT_EQ(std::string(buffer.begin() + static_cast<long>(written), buffer.end()),
                  std::string(32 - written, '#'));
    }
    hostside::RenderIdText(1, nullptr, 8); // must not crash
}

} // namespace
