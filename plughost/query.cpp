// Ban queries as the stand-in host reads them.
#include "query.h"

#include <arpa/inet.h>

#include <algorithm>
#include <iterator>

#include "declarations.h"
#include "id_text.h"
#include "text_escape.h"

namespace plughost
{
namespace
{

// One byte of the playername array is kept for the NUL, so that the longest name accepted still
// ends properly once it is copied into a zeroed record.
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

bool ParseId(const std::string &field, const char *what, uint64_t *id, std::string *error)
{
    if (field.empty()) {
        *error = std::string("no ") + what + " (a query is PLAYERID STEAMID NAME)";
        return false;
    }
    // ParseIdText gets a C string and so sees no further than a NUL; the second test refuses a
    // field of "12", a NUL and "x", which could otherwise pass as 12.
    if (hostside::ParseIdText(field.c_str(), id) && field.find('\0') == std::string::npos)
        return true;
    bool digitsOnly = field.find_first_not_of("0123456789") == std::string::npos;
    *error = std::string(what) + " " + hostside::QuotedStart(field, hostside::kShownBytes) + " " +
             (digitsOnly ? "does not fit in 64 bits" : "is not an unsigned decimal number");
    return false;
}

std::string WithoutLineEnd(const std::string &line)
{
    // Takes off one LF, then one CR, so "a\r\n" gives "a". A CR without an LF goes too, since
    // ReadQueryLine has already dropped the LF of a CR LF line.
    size_t end = line.size();
    if (end > 0 && line[end - 1] == '\n')
        end--;
    if (end > 0 && line[end - 1] == '\r')
        end--;
    return line.substr(0, end);
}

bool IsControlByte(char c)
{
    // Plain char may be signed: without the cast a UTF-8 byte such as 0xC3 would be -61, below
    // 0x20, and count as a control byte.
    unsigned char byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == 0x7F;
}

// A name of the record's, what names it in a complaint: at most
// kMaxNameBytes, and no control byte, which no name of a player has.
bool CheckName(const std::string &name, const char *what, std::string *error)
{
    if (name.size() > kMaxNameBytes) {
        *error = std::string(what) + " has " + std::to_string(name.size()) + " bytes; at most " +
                 std::to_string(kMaxNameBytes) + " fit in the ban record";
        return false;
    }
    if (std::any_of(name.begin(), name.end(), IsControlByte)) {
        *error = std::string(what) + " " + hostside::Quoted(name) +
                 " holds a control byte, which no player name has";
        return false;
    }
    return true;
}

size_t SkipBlanksBack(const std::string &text, size_t end)
{
    while (end > 0 && IsBlank(text[end - 1]))
        end--;
    return end;
}

// The last word of text[0, *end), after its trailing blanks; *end moves to
// the word's start.
std::string TakeLastWord(const std::string &text, size_t *end)
{
    // Gives "" with *end at 0 when only blanks are left; that ends ParseTail's backward scan, as
    // "" is no field.
    size_t wordEnd = SkipBlanksBack(text, *end);
    size_t start = wordEnd;
    while (start > 0 && !IsBlank(text[start - 1]))
        start--;
    *end = start;
    return text.substr(start, wordEnd - start);
}

// Its result is false for every field, so that a caller can set the reason and fail in one
// expression, as in parse || Invalid(...).
bool Invalid(const QueryField &field, const char *what, std::string *error)
{
    *error = field.key + " " + hostside::QuotedStart(field.value, hostside::kShownBytes) +
             " is not " + what;
    return false;
}

// A decimal number from low to high, with a '-' when low is below 0.
bool ParseNumber(const std::string &text, int64_t low, int64_t high, int64_t *number)
{
    // A '-' is taken as a sign only where the range allows negative values; for a port or a
    // duration it stays in the text given to ParseIdText.
    bool negative = !text.empty() && text[0] == '-' && low < 0;
    // The magnitude is held against the limit on its own side: in the int32 range "-2147483648"
    // gives 2147483648, equal to -low, and passes, while the same digits without the sign exceed
    // high. Negating low in 64 bits keeps INT32_MIN from overflowing.
    uint64_t magnitude = 0;
    if (!hostside::ParseIdText(text.c_str() + (negative ? 1 : 0), &magnitude) ||
        text.find('\0') != std::string::npos ||
        magnitude > static_cast<uint64_t>(negative ? -low : high))
        return false;
    *number = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

// "1.2.3.4", "1.2.3.4:28960", "::1" or "[::1]:28960" into adr.
bool ParseAddress(const std::string &text, netadr_t *adr)
{
    std::string host = text;
    std::string port;
    size_t colon = text.rfind(':');
    // In "[::1]:28960" the ']' is at 4, so host is "::1" and the port starts at 6. After the
    // bracket the text must end or go on with ':' and a port.
    if (!text.empty() && text[0] == '[') {
        size_t close = text.find(']');
        if (close == std::string::npos || (close + 1 < text.size() && text[close + 1] != ':'))
            return false;
        host = text.substr(1, close - 1);
        port = close + 1 < text.size() ? text.substr(close + 2) : "";
        if (close + 2 == text.size())
            return false;
    } else if (colon != std::string::npos && text.find(':') == colon) {
        // A single colon divides host from port; "::1" has more than one, so it skips this branch
        // and is tried whole as the host, with port 0.
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (port.empty())
            return false;
    }
    netadr_t parsed{};
    int64_t portNumber = 0;
    if (!port.empty() && !ParseNumber(port, 0, UINT16_MAX, &portNumber))
        return false;
    parsed.port = htons(static_cast<uint16_t>(portNumber));
    if (inet_pton(AF_INET, host.c_str(), parsed.ip) == 1)
        parsed.type = NA_IP;
    else if (inet_pton(AF_INET6, host.c_str(), parsed.ip6) == 1)
        parsed.type = NA_IP6;
    else
        return false;
    *adr = parsed;
    return true;
}

template <typename T>
bool ParseIntegerField(const QueryField &field, int64_t low, int64_t high, const char *what, T *out,
                       std::string *error)
{
    int64_t number = 0;
    if (!ParseNumber(field.value, low, high, &number))
        return Invalid(field, what, error);
    *out = static_cast<T>(number);
    return true;
}

// Sets the field of the record that field names; false with the reason when
// its value is not one the field takes.
bool SetField(const QueryField &field, Query *query, std::string *error)
{
    if (field.key == "adr")
        return ParseAddress(field.value, &query->adr) ||
               Invalid(field, "an IPv4 or IPv6 address with an optional port", error);
    if (field.key == "adminname") {
        query->adminName = field.value;
        return CheckName(field.value, "the admin name", error);
    }
    if (field.key == "adminsteamid")
        return (hostside::ParseIdText(field.value.c_str(), &query->adminSteamId) &&
                field.value.find('\0') == std::string::npos) ||
               Invalid(field, "an unsigned decimal 64-bit number", error);
    if (field.key == "duration")
        return ParseIntegerField(field, 0, UINT32_MAX, "an unsigned decimal 32-bit number",
                                 &query->duration, error);
    const char *signed32 = "a decimal 32-bit number";
    if (field.key == "expire")
        return ParseIntegerField(field, INT32_MIN, INT32_MAX, signed32, &query->expire, error);
    // The key left over is created, as AsField accepts no key outside kFieldKeys. A key added to
    // that list needs a branch of its own above, or its value would land in query->created.
    return ParseIntegerField(field, INT32_MIN, INT32_MAX, signed32, &query->created, error);
}

const char *const kFieldKeys[] = {"adr",      "adminname", "adminsteamid",
                                  "duration", "expire",    "created"};

// The field that word gives, if it is one: a known key, '=' and a value.
bool AsField(const std::string &word, QueryField *field)
{
    size_t equals = word.find('=');
    if (equals == std::string::npos)
        return false;
    // Splits at the first '=', so the value may hold others. The field is overwritten even when
    // the key turns out to be unknown, so it means something only after a true result.
    field->key = word.substr(0, equals);
    field->value = word.substr(equals + 1);
    return std::find(std::begin(kFieldKeys), std::end(kFieldKeys), field->key) !=
           std::end(kFieldKeys);
}

// Reads the expected answer and the fields off the end of rest, the text
// after the IDs, into *query, and leaves the name in query->name.
bool ParseTail(const std::string &rest, Query *query, std::string *error)
{
    size_t end = rest.size();
    size_t at = end;
    std::string answer = TakeLastWord(rest, &at);
    size_t arrowAt = at;
    if (TakeLastWord(rest, &arrowAt) == "=>") {
        if (answer != "refused" && answer != "allowed") {
            *error = "an expected answer is \"=> refused\" or \"=> allowed\", not " +
                     hostside::QuotedStart(answer, hostside::kShownBytes);
            return false;
        }
        query->expected = answer == "refused" ? Answer::Refused : Answer::Allowed;
        end = arrowAt;
    } else if (answer == "=>") {
        *error = "\"=>\" needs the answer expected, refused or allowed";
        return false;
    }
    std::vector<QueryField> fields;
    QueryField field;
    at = end;
    while (AsField(TakeLastWord(rest, &at), &field)) {
        if (std::any_of(fields.begin(), fields.end(),
                        [&](const QueryField &f) { return f.key == field.key; })) {
            *error = field.key + " is given twice";
            return false;
        }
        if (!SetField(field, query, error))
            return false;
        // The scan meets the last field first, so inserting in front restores the order given.
        fields.insert(fields.begin(), field);
        end = at;
    }
    query->fields = fields;
    bool tailTaken = end != rest.size();
    // Blanks before a tail are separators and go; without a tail, trailing blanks belong to the
    // name and stay.
    query->name = rest.substr(0, tailTaken ? SkipBlanksBack(rest, end) : end);
    return CheckName(query->name, "the player name", error);
}

} // namespace

QueryLine ParseQuery(const std::string &line, Query *query, std::string *error)
{
    std::string text = WithoutLineEnd(line);
    if (text.size() > kMaxQueryBytes) {
        *error = "too long, over " + std::to_string(kMaxQueryBytes) +
                 " bytes: " + hostside::QuotedStart(text, hostside::kShownBytes);
        return QueryLine::Error;
    }
    size_t pos = SkipBlanks(text, 0);
    if (pos == text.size() || text[pos] == '#')
        return QueryLine::Skip;

    // Filled apart from the caller's query, which stays as it was when the line is malformed.
    Query parsed;
    std::string playerField = TakeField(text, &pos);
    if (playerField == "init" && SkipBlanks(text, pos) == text.size())
        return QueryLine::Init;
    pos = SkipBlanks(text, pos);
    std::string steamField = TakeField(text, &pos);
    pos = SkipBlanks(text, pos);
    if (!ParseId(playerField, "player ID", &parsed.playerId, error) ||
        !ParseId(steamField, "Steam ID", &parsed.steamId, error) ||
        !ParseTail(text.substr(pos), &parsed, error))
        return QueryLine::Error;
    *query = parsed;
    return QueryLine::Query;
}

bool ReadQueryLine(std::FILE *in, std::string *line)
{
    line->clear();
    bool any = false;
    int c;
    while ((c = std::getc(in)) != EOF && c != '\n') {
        any = true;
        if (line->size() <= kMaxQueryBytes)
            line->push_back(static_cast<char>(c));
    }
    // An empty line counts because of its LF, and a last line without an LF because of its bytes.
    // A read error gives false even after some bytes, so a line cut short by it is not answered.
    return (any || c == '\n') && !std::ferror(in);
}

} // namespace plughost
