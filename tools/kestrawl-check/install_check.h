// What the install needs to know of a list file, by the checker's rules: the
// entries the plugin loads and the warnings the checker gives.
#pragma once

#include <string>
#include <vector>

#include "list_rules.h"

namespace listinstall
{

// The warnings shown before a verdict; the rest are counted.
constexpr size_t kShownWarnings = 10;

struct CheckedList {
    std::vector<std::string> entries; // as the plugin stores them, in file order
    size_t warnings = 0;
    std::vector<listcheck::Finding> firstWarnings; // at most kShownWarnings
};

// Reads and checks the list file at path, naming it shownAs in findings and
// errors.  On failure says why in *error.
bool CheckForInstall(const std::string &path, const std::string &shownAs, CheckedList *list,
                     std::string *error);

} // namespace listinstall
