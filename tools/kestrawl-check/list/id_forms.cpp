// The ID forms the checker knows.
#include "list/id_forms.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <unordered_set>

#include "id_text.h"
#include "list/list_rules.h"

namespace listcheck
{
namespace
{

// What splits the cells of a table's row, and what else splits a link.
const char kRowSeparators[] = " \t,;\"'";
const char kLinkSeparators[] = "/?#&=";

// A web address: a scheme ("https://"), or a host name with a dot before
// the first "/" ("steamcommunity.com/profiles/..."), as an address bar
// copies it.  A slash elsewhere ("12/34") splits nothing.
bool IsLink(const std::string &cell)
{
    const size_t slash = cell.find('/');
    return cell.find("://") != std::string::npos ||
           (slash != std::string::npos && cell.find('.') < slash);
}

// The parts of text between separators, empty ones included.
std::vector<std::string> Split(const std::string &text, const char *separators)
{
    std::vector<std::string> parts;
    size_t at = 0;
    for (size_t end; (end = text.find_first_of(separators, at)) != std::string::npos; at = end + 1)
        parts.push_back(text.substr(at, end - at));
    parts.push_back(text.substr(at));
    return parts;
}

// Reads the digits of text from *at on, at most maxValue; false unless
// there is at least one.
bool ReadNumber(const std::string &text, size_t *at, uint64_t maxValue, uint64_t *value)
{
    const size_t begin = *at;
    *value = 0;
    for (; *at < text.size() && std::isdigit(static_cast<unsigned char>(text[*at])); ++*at) {
        *value = *value * 10 + static_cast<uint64_t>(text[*at] - '0');
        if (*value > maxValue)
            return false;
    }
    return *at > begin;
}

// True when text continues at *at with literal, letter case ignored.
bool ReadLiteral(const std::string &text, size_t *at, const char *literal)
{
    const size_t length = std::strlen(literal);
    if (text.size() - *at < length || LowerCase(text.substr(*at, length)) != LowerCase(literal))
        return false;
    *at += length;
    return true;
}

// id as the stand-in host renders it.
std::string Rendered(uint64_t id)
{
    char text[21];
    hostside::RenderIdText(id, text, sizeof text);
    return text;
}

// The decimal the stand-in host renders for an all-digit text, leading
// zeros or not, or "".
std::string DecimalAccount(const std::string &text)
{
    uint64_t id;
    if (!hostside::ParseIdText(text.c_str(), &id))
        return "";
    return Rendered(id);
}

// The Unicode blanks and invisible characters that chat and web pages put
// around a pasted ID, in UTF-8.  Blanks become spaces; the others go.
struct Invisible {
    const char *bytes;
    const char *name;
    bool blank;
};

const Invisible kInvisibles[] = {
    {"\xC2\xA0", "a no-break space (U+00A0)", true},
    {"\xE2\x80\xAF", "a narrow no-break space (U+202F)", true},
    {"\xE2\x80\x8B", "a zero-width space (U+200B)", false},
    {"\xE2\x80\x8C", "a zero-width non-joiner (U+200C)", false},
    {"\xE2\x80\x8D", "a zero-width joiner (U+200D)", false},
    {"\xE2\x81\xA0", "a word joiner (U+2060)", false},
};

// The invisible character that text holds at at, or null.
const Invisible *InvisibleAt(const std::string &text, size_t at)
{
    for (const Invisible &invisible : kInvisibles) {
        if (text.compare(at, std::strlen(invisible.bytes), invisible.bytes) == 0)
            return &invisible;
    }
    return nullptr;
}

bool IsDigit(char c)
{
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

bool IsWordCharacter(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

size_t SkipDigits(const std::string &text, size_t at)
{
    while (at < text.size() && IsDigit(text[at]))
        at++;
    return at;
}

// The length of the number in scientific notation that starts at at:
// digits, perhaps a decimal point or comma and digits, "E+", digits; or 0.
size_t ScientificLength(const std::string &text, size_t at)
{
    size_t end = SkipDigits(text, at);
    if (end == at)
        return 0;
    if (end + 1 < text.size() && (text[end] == '.' || text[end] == ',') && IsDigit(text[end + 1]))
        end = SkipDigits(text, end + 1);
    if (end + 2 >= text.size() || (text[end] != 'E' && text[end] != 'e') || text[end + 1] != '+' ||
        !IsDigit(text[end + 2]))
        return 0;
    end = SkipDigits(text, end + 2);
    return end < text.size() && IsWordCharacter(text[end]) ? 0 : end - at;
}

std::string WithoutBlanks(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (c != ' ' && c != '\t')
            out += c;
    }
    return out;
}

} // namespace

std::string SteamIdAsDecimal(const std::string &text)
{
    constexpr uint64_t kIndividualBase = 76561197960265728ULL;
    size_t at = 0;
    uint64_t x;
    uint64_t y;
    uint64_t z;
    if (ReadLiteral(text, &at, "STEAM_") && ReadNumber(text, &at, 9, &x) &&
        ReadLiteral(text, &at, ":") && ReadNumber(text, &at, 1, &y) &&
        ReadLiteral(text, &at, ":") && ReadNumber(text, &at, 0x7FFFFFFF, &z) && at == text.size())
        return Rendered(kIndividualBase + 2 * z + y);
    // [U:1:Z], and U:1:Z as it is often copied without its brackets.
    at = 0;
    const bool bracketed = ReadLiteral(text, &at, "[");
    if (ReadLiteral(text, &at, "U:1:") && ReadNumber(text, &at, 0xFFFFFFFF, &z) &&
        (!bracketed || ReadLiteral(text, &at, "]")) && at == text.size())
        return Rendered(kIndividualBase + z);
    return "";
}

std::string WithoutLeadingZeros(const std::string &text)
{
    if (text.size() < 2 || text[0] != '0')
        return "";
    return DecimalAccount(text);
}

bool HasIdForm(const std::string &text)
{
    return !AccountOf(text).empty();
}

std::string AccountOf(const std::string &text)
{
    const std::string decimal = DecimalAccount(text);
    return decimal.empty() ? SteamIdAsDecimal(text) : decimal;
}

bool HasIdFormBlanksAside(const std::string &text)
{
    return HasIdForm(WithoutBlanks(text));
}

std::vector<std::string> IdsInsideText(const std::string &text)
{
    return HasIdFormBlanksAside(text) ? std::vector<std::string>() : IdsIn(text);
}

std::vector<std::string> IdsIn(const std::string &text)
{
    std::vector<std::string> ids;
    std::unordered_set<std::string> seen;
    for (const std::string &cell : Split(WithoutInvisibles(text), kRowSeparators)) {
        const std::vector<std::string> parts =
            IsLink(cell) ? Split(cell, kLinkSeparators) : std::vector<std::string>{cell};
        for (const std::string &part : parts) {
            if (HasIdForm(part) && seen.insert(LowerCase(part)).second)
                ids.push_back(part);
        }
    }
    return ids;
}

std::string ScientificNumberIn(const std::string &text)
{
    for (size_t at = 0; at < text.size(); at++) {
        if (at > 0 && (IsWordCharacter(text[at - 1]) || text[at - 1] == '.'))
            continue;
        const size_t length = ScientificLength(text, at);
        if (length != 0)
            return text.substr(at, length);
    }
    return "";
}

std::string InvisibleIn(const std::string &text)
{
    for (size_t at = text.find_first_of("\xC2\xE2"); at != std::string::npos;
         at = text.find_first_of("\xC2\xE2", at + 1)) {
        const Invisible *invisible = InvisibleAt(text, at);
        if (invisible != nullptr)
            return invisible->name;
    }
    return "";
}

std::string WithoutInvisibles(const std::string &text)
{
    std::string out;
    for (size_t at = 0; at < text.size();) {
        const Invisible *invisible = InvisibleAt(text, at);
        if (invisible == nullptr) {
            out += text[at++];
            continue;
        }
        out += invisible->blank ? " " : "";
        at += std::strlen(invisible->bytes);
    }
    return out;
}

std::string VanityNameIn(const std::string &text)
{
    for (const std::string &cell : Split(text, kRowSeparators)) {
        if (!IsLink(cell))
            continue;
        const std::vector<std::string> parts = Split(cell, kLinkSeparators);
        for (size_t i = 0; i + 1 < parts.size(); i++) {
            if (LowerCase(parts[i]) == "id" && !parts[i + 1].empty())
                return parts[i + 1];
        }
    }
    return "";
}

std::string CommandIdIn(const std::string &trimmed, std::string *command)
{
    size_t end = 1;
    while (end < trimmed.size() && IsWordCharacter(trimmed[end]))
        end++;
    if (trimmed.size() < 2 || trimmed[0] != '/' ||
        !std::isalpha(static_cast<unsigned char>(trimmed[1])) || end == trimmed.size() ||
        (trimmed[end] != ' ' && trimmed[end] != '\t'))
        return "";
    const size_t begin = trimmed.find_first_not_of(" \t", end);
    std::string id = trimmed.substr(begin, trimmed.find_first_of(" \t", begin) - begin);
    if (!HasIdForm(id))
        return "";
    *command = trimmed.substr(0, end);
    return id;
}

} // namespace listcheck
