// What the install needs to know of a list file, by the checker's rules: the
// entries the plugin loads and the warnings the checker gives.
#pragma once

#include <string>
#include <vector>

#include "list_rules.h"

namespace listcheck
{

struct ListSummary {
    std::vector<std::string> entries; // as the plugin stores them, in file order
    size_t warnings = 0;
    std::vector<Finding> firstWarnings; // at most kShownWarnings of them
};

constexpr size_t kShownWarnings = 10;

// Reads and checks the list file at path.  On failure says why in *error.
bool SummarizeList(const std::string &path, ListSummary *summary, std::string *error);

} // namespace listcheck
