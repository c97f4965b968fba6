// Texts from outside, shown escaped.
#include "text_escape.h"

#include <cstdio>

namespace hostside
{

std::string Escaped(const std::string &text)
{
    std::string out;
    // Taken as unsigned char, a byte such as 0xE9 stays positive and prints as \xE9, without sign
    // extension.
    for (unsigned char c : text) {
        // The backslash is escaped too, so that a typed \x41 shows as \\x41 and differs from an
        // escaped byte.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string Quoted(const std::string &text)
{
    return "\"" + Escaped(text) + "\"";
}

std::string QuotedName(const std::string &path)
{
    return "'" + Escaped(path) + "'";
}

std::string ShownPath(const std::string &path)
{
    for (unsigned char c : path) {
        if (c < 0x20 || c >= 0x7F)
            return Escaped(path);
    }
    return path;
}

std::string Plural(uint64_t count, const char *one, const char *many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string QuotedStart(const std::string &text, size_t limit)
{
    if (text.size() <= limit)
        return Quoted(text);
    // The cut comes before the escaping, so limit counts raw bytes: 40 of them may show as 160
    // characters. The dots stay outside the quotes, apart from the text.
    return Quoted(text.substr(0, limit)) + "...";
}

} // namespace hostside
