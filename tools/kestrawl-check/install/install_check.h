// What the install needs to know of a list file, by the checker's rules: the
// entries the plugin loads and the warnings the checker gives.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "line_reader.h"
#include "list/list_rules.h"

namespace listinstall
{

// The warnings shown before a verdict; the rest are counted.
constexpr size_t kShownWarnings = 10;

struct CheckedList {
    std::vector<listcheck::StoredEntry> entries; // as the plugin stores them, in file order
    size_t warnings = 0;
    std::vector<listcheck::Finding> firstWarnings; // at most kShownWarnings
};

// The file open at fd read from its first byte, through a descriptor of its
// own, so that fd stays open when the reader goes.  On failure says why in
// *error.
std::unique_ptr<hostside::InputFile> ReadFromStart(int fd, std::string *error);

// Reads and checks the list file open at fd from its start, naming it shownAs
// in findings and errors.  On failure says why in *error.
bool CheckForInstall(int fd, const std::string &shownAs, CheckedList *list, std::string *error);

} // namespace listinstall
