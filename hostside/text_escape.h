// Texts that come from outside (a list file, a query, a command line, a
// plugin) shown inside the tools' own lines: escaped, so that no input can
// break a line or pass for a line of the tool's own.
#pragma once

#include <cstddef>
#include <string>

namespace hostside
{

// text with every byte that is not printable ASCII escaped: \r and \t by
// name, the others as \xHH; '"' and '\' get a backslash.
std::string Escaped(const std::string &text);

// Escaped(text) in double quotes.
std::string Quoted(const std::string &text);

// How much of a text of any size, such as a bad field, a line shows.
constexpr size_t kShownBytes = 40;

// Quoted() of the first limit bytes of text, followed by "..." when text is
// longer, for texts that may be of any size.
std::string QuotedStart(const std::string &text, size_t limit);

} // namespace hostside
