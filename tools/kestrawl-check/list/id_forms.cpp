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

// The decimal the stand-in host renders for an all-digit text, leading
// zeros or not, or "".
std::string DecimalAccount(const std::string &text)
{
    uint64_t id;
    if (!hostside::ParseIdText(text.c_str(), &id))
        return "";
    return std::to_string(id);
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
        return std::to_string(kIndividualBase + 2 * z + y);
    at = 0;
    if (ReadLiteral(text, &at, "[U:1:") && ReadNumber(text, &at, 0xFFFFFFFF, &z) &&
        ReadLiteral(text, &at, "]") && at == text.size())
        return std::to_string(kIndividualBase + z);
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
    const std::string decimal = DecimalAccount(text);
    return (!decimal.empty() && decimal == text) || !SteamIdAsDecimal(text).empty();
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
    for (const std::string &cell : Split(text, kRowSeparators)) {
        const std::vector<std::string> parts =
            IsLink(cell) ? Split(cell, kLinkSeparators) : std::vector<std::string>{cell};
        for (const std::string &part : parts) {
            if (HasIdForm(part) && seen.insert(LowerCase(part)).second)
                ids.push_back(part);
        }
    }
    return ids;
}

} // namespace listcheck
