// Lists longer than a table can spell out: numbered IDs, as file lines or a
// file's text, for the tests, the fuzzers and the benchmarks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kestrawl/plugin_limits.h"

namespace idlists
{

// The number of entries the plugin's table holds.
constexpr int kTableSize = MAX_BLOCKED_GUIDS;

// count texts: prefix followed by first, first + 1, ... in decimal.
inline std::vector<std::string> Numbered(const std::string &prefix, uint64_t first, int count)
{
    std::vector<std::string> texts;
    for (int i = 0; i < count; i++)
        texts.push_back(prefix + std::to_string(first + static_cast<uint64_t>(i)));
    return texts;
}

// Each text with its line feed, as the host reads a list file out.
inline std::vector<std::string> WithLineFeeds(const std::vector<std::string> &texts)
{
    std::vector<std::string> lines;
    for (const std::string &text : texts)
        lines.push_back(text + "\n");
    return lines;
}

// A list file holding these texts, one a line.
inline std::string FileText(const std::vector<std::string> &texts)
{
    std::string file;
    for (const std::string &text : texts)
        file += text + "\n";
    return file;
}

} // namespace idlists
