// Lines the host prints of its own accord, tagged so that they stand apart
// from a plugin's console lines in the same output.
#pragma once

#include <cstdio>
#include <string>

namespace plughost
{

constexpr char kHostTag[] = "plughost: ";

// Prints kHostTag, text and a newline to stream, and flushes it so that the
// host's lines and the plugin's keep their order when both go to one file.
void HostLine(std::FILE *stream, const std::string &text);

// Flushes stream, and remembers why when that or a write before it failed,
// for CloseOutput.
void Flush(std::FILE *stream);

// Flushes and closes stream; false, with the reason, when anything written
// to it since the start was lost.
bool CloseOutput(std::FILE *stream, std::string *error);

} // namespace plughost
