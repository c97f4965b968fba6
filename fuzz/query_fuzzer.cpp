// The stand-in host's query input: the input is a stream of query lines, split
// as the host splits standard input and parsed as it parses each line.
//
// Properties: no line kept is longer than the cap allows, and the lines are
// the stream's own; every complaint is one line of bounded size with every
// byte from the input escaped; a parsed query agrees with a second reading of
// the query rules written here, and rendered back into a line parses to the
// same query; a skipped line is blank or a comment.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "query.h"

namespace
{

using plughost::kMaxQueryBytes;
using plughost::Query;
using plughost::QueryLine;

// Field quotes of 40 bytes at four characters a byte, a 32-byte name alike,
// and the words around them.
const size_t kMaxErrorBytes = 400;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool IsPrintable(char c)
{
    return c >= 0x20 && c < 0x7F;
}

// A final LF or CR LF is not part of a query.
std::string WithoutLineEnd(std::string line)
{
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// The query rules once more: blanks, digits, blanks, digits, blanks, the name.
bool ReadDigits(const std::string &text, size_t *pos, uint64_t *value)
{
    size_t start = *pos;
    *value = 0;
    for (; *pos < text.size() && text[*pos] >= '0' && text[*pos] <= '9'; ++*pos) {
        uint64_t digit = static_cast<uint64_t>(text[*pos] - '0');
        if (*value > (UINT64_MAX - digit) / 10)
            return false;
        *value = *value * 10 + digit;
    }
    return *pos > start && (*pos == text.size() || IsBlank(text[*pos]));
}

bool SecondReading(const std::string &text, Query *query)
{
    size_t pos = 0;
    while (pos < text.size() && IsBlank(text[pos]))
        pos++;
    if (!ReadDigits(text, &pos, &query->playerId))
        return false;
    while (pos < text.size() && IsBlank(text[pos]))
        pos++;
    if (!ReadDigits(text, &pos, &query->steamId))
        return false;
    while (pos < text.size() && IsBlank(text[pos]))
        pos++;
    query->name = text.substr(pos);
    if (query->name.size() > 32)
        return false;
    // Printable ASCII, tabs and bytes from 0x80 up make a name; nothing else.
    return std::all_of(query->name.begin(), query->name.end(), [](char c) {
        return IsPrintable(c) || c == '\t' || static_cast<unsigned char>(c) >= 0x80;
    });
}

void CheckLine(const std::string &line)
{
    Query query;
    std::string error;
    QueryLine kind = plughost::ParseQuery(line, &query, &error);
    std::string text = WithoutLineEnd(line);
    Query expected;
    bool valid = text.size() <= kMaxQueryBytes && SecondReading(text, &expected);

    if (kind == QueryLine::Error) {
        FUZZ_CHECK(!valid);
        FUZZ_CHECK(!error.empty() && error.size() <= kMaxErrorBytes);
        for (char c : error)
            FUZZ_CHECK(IsPrintable(c));
        return;
    }
    if (kind == QueryLine::Skip) {
        size_t first = text.find_first_not_of(" \t");
        FUZZ_CHECK(first == std::string::npos || text[first] == '#');
        return;
    }
    FUZZ_CHECK(valid);
    FUZZ_CHECK(query.playerId == expected.playerId && query.steamId == expected.steamId);
    FUZZ_CHECK(query.name == expected.name);

    std::string rendered =
        std::to_string(query.playerId) + " " + std::to_string(query.steamId) + " " + query.name;
    Query again;
    FUZZ_CHECK(plughost::ParseQuery(rendered, &again, &error) == QueryLine::Query);
    FUZZ_CHECK(again.playerId == query.playerId && again.steamId == query.steamId &&
               again.name == query.name);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string input(reinterpret_cast<const char *>(data), size);
    // The whole input is also one QUERY argument, LF bytes and all.
    CheckLine(input);

    std::FILE *in = fmemopen(const_cast<char *>(input.data()), input.size(), "r");
    if (in == nullptr)
        return 0; // an empty input has no stream
    size_t start = 0;
    std::string line;
    while (plughost::ReadQueryLine(in, &line)) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos)
            end = input.size();
        const std::string whole = input.substr(start, end - start);
        FUZZ_CHECK(line.size() <= kMaxQueryBytes + 1);
        FUZZ_CHECK(line == whole.substr(0, kMaxQueryBytes + 1));
        CheckLine(line);
        start = end + 1;
    }
    FUZZ_CHECK(start >= input.size());
    std::fclose(in);
    return 0;
}
