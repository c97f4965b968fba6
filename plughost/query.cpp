// Ban queries as the stand-in host reads them.
#include "query.h"

#include <algorithm>

#include "declarations.h"
#include "id_text.h"
#include "text_escape.h"

namespace plughost
{
namespace
{

// The record's playername has 33 bytes; the last is kept for the NUL, which leaves 32 for the
// name.
constexpr size_t kMaxNameBytes = sizeof(baninfo_t{}.playername) - 1;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

size_t SkipBlanks(const std::string &text, size_t pos)
{
    while (pos < text.size() && IsBlank(text[pos]))
        pos++;
    return pos;
}

// The field starting at *pos, up to the next blank; *pos moves past it.
std::string TakeField(const std::string &text, size_t *pos)
{
    size_t end = *pos;
    while (end < text.size() && !IsBlank(text[end]))
        end++;
    std::string field = text.substr(*pos, end - *pos);
    *pos = end;
    return field;
}

// Turns one field into an ID; what names the field in the reason. An empty field means the line
// ended before this ID, so it is reported as missing, not as malformed.
bool ParseId(const std::string &field, const char *what, uint64_t *id, std::string *error)
{
    if (field.empty()) {
        *error = std::string("no ") + what + " (a query is PLAYERID STEAMID NAME)";
        return false;
    }
    // ParseIdText takes a C string and so cannot see past a NUL inside the field; the find refuses
    // such a field.
    if (hostside::ParseIdText(field.c_str(), id) && field.find('\0') == std::string::npos)
        return true;
    // Picks the reason: 18446744073709551616, which is 2^64, is all digits and gets the 64-bit
    // one, while "12x" or "-5" gets the other.
    bool digitsOnly = field.find_first_not_of("0123456789") == std::string::npos;
    *error = std::string(what) + " " + hostside::QuotedStart(field, hostside::kShownBytes) + " " +
             (digitsOnly ? "does not fit in 64 bits" : "is not an unsigned decimal number");
    return false;
}

// Takes off at most one LF and then one CR. The CR goes even without an LF, because ReadQueryLine
// has already dropped the LF of a CR LF line.
std::string WithoutLineEnd(const std::string &line)
{
    size_t end = line.size();
    if (end > 0 && line[end - 1] == '\n')
        end--;
    if (end > 0 && line[end - 1] == '\r')
        end--;
    return line.substr(0, end);
}

bool IsControlByte(char c)
{
    // Where char is signed, the bytes of a UTF-8 name from 0x80 up are negative and would pass for
    // control bytes below 0x20.
    unsigned char byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == 0x7F;
}

bool CheckName(const std::string &name, std::string *error)
{
    if (name.size() > kMaxNameBytes) {
        *error = "the player name has " + std::to_string(name.size()) + " bytes; at most " +
                 std::to_string(kMaxNameBytes) + " fit in the ban record";
        return false;
    }
    if (std::any_of(name.begin(), name.end(), IsControlByte)) {
        *error = "the player name " + hostside::Quoted(name) +
                 " holds a control byte, which no player name has";
        return false;
    }
    return true;
}

} // namespace

QueryLine ParseQuery(const std::string &line, Query *query, std::string *error)
{
    std::string text = WithoutLineEnd(line);
    // Comes before the test for comments, so an overlong comment line is an Error too, not a Skip.
    if (text.size() > kMaxQueryBytes) {
        *error = "too long, over " + std::to_string(kMaxQueryBytes) +
                 " bytes: " + hostside::QuotedStart(text, hostside::kShownBytes);
        return QueryLine::Error;
    }
    size_t pos = SkipBlanks(text, 0);
    if (pos == text.size() || text[pos] == '#')
        return QueryLine::Skip;

    Query parsed;
    // For "7 42  Ann B" the fields are "7" and "42" and the name is "Ann B". For "7" alone
    // steamField and the name come out empty, and ParseId then reports the missing Steam ID.
    std::string playerField = TakeField(text, &pos);
    pos = SkipBlanks(text, pos);
    std::string steamField = TakeField(text, &pos);
    pos = SkipBlanks(text, pos);
    parsed.name = text.substr(pos);
    // The checks stop at the first failure, so *error holds the leftmost problem, and *query is
    // left untouched unless all three pass.
    if (!ParseId(playerField, "player ID", &parsed.playerId, error) ||
        !ParseId(steamField, "Steam ID", &parsed.steamId, error) || !CheckName(parsed.name, error))
        return QueryLine::Error;
    *query = parsed;
    return QueryLine::Query;
}

bool ReadQueryLine(std::FILE *in, std::string *line)
{
    line->clear();
    bool any = false;
    // An int, so that EOF stays distinct from a 0xFF byte.
    int c;
    while ((c = std::getc(in)) != EOF && c != '\n') {
        any = true;
        // Lets the line grow to 4097 bytes: the extra one marks a text as too long, or holds the
        // CR of a CR LF line with exactly 4096 bytes of text.
        if (line->size() <= kMaxQueryBytes)
            line->push_back(static_cast<char>(c));
    }
    // An empty line counts because its LF was read, and a last line without LF because it had
    // bytes. After a read error the partial line is given up.
    return (any || c == '\n') && !std::ferror(in);
}

} // namespace plughost
