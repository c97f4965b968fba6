// Texts that come from outside (a list file, a query, a command line, a
// plugin) shown inside the tools' own lines: escaped, so that no input can
// break a line or pass for a line of the tool's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace hostside
{

// text with every byte that is not printable ASCII escaped: \r and \t by
// name, the others as \xHH; '"' and '\' get a backslash.
std::string Escaped(const std::string &text);

// Escaped(text) in double quotes: how lines show an entry, an ID or any
// other text from outside.
std::string Quoted(const std::string &text);

// A file's name inside a line: escaped, in single quotes, as every line of
// the tools quotes file names (entries and IDs take double quotes).
std::string QuotedName(const std::string &path);

// A file's name as it starts the checker's "FILE:LINE:" lines: bare, as
// compilers name files, and as given when every byte is printable ASCII, so
// that editors find the file, else escaped as inside a line.
std::string ShownPath(const std::string &path);

// count and the word for it: one when count is 1, else many ("2 entries").
std::string Plural(uint64_t count, const char *one, const char *many);

// How much of a text of any size, such as a bad field, a line shows.
constexpr size_t kShownBytes = 40;

// Quoted() of the first limit bytes of text, followed by "..." when text is
// longer, for texts that may be of any size.
std::string QuotedStart(const std::string &text, size_t limit);

} // namespace hostside
