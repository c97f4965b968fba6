// Reading a list file: its one read, whole and capped at kMaxListBytes, its
// check by the list's rules, and what the install needs to know of a list,
// the entries the plugin loads and the warnings the checker gives.
#pragma once

#include <string>
#include <vector>

#include "line_reader.h"
#include "list/list_rules.h"

namespace listinstall
{

// The refusal of a list larger than kMaxListBytes, named path.
std::string TooLarge(const std::string &path);

// Reads what is left of file, whole, into *bytes.  On a failed read, or
// when file holds more than kMaxListBytes, says why in *error, naming the
// file as path, and returns false.
bool ReadList(hostside::InputFile &file, const std::string &path, std::string *bytes,
              std::string *error);

// Reads the list in file, told as path in messages, and checks it by rules.
// On a failed read says why in *error and returns false.
bool CheckList(hostside::InputFile &file, const std::string &path,
               listcheck::ListObserver *observer, listcheck::ListSummary *summary,
               std::string *error, const listcheck::CheckRules &rules = listcheck::CheckRules());

// The warnings shown before a verdict; the rest are counted.
constexpr size_t kShownWarnings = 10;

struct CheckedList {
    std::vector<listcheck::LineText> entries; // as the plugin stores them, in file order
    size_t warnings = 0;
    std::vector<listcheck::Finding> firstWarnings; // at most kShownWarnings
};

// The list in bytes, checked by rules.
CheckedList CheckBytes(const std::string &bytes, const listcheck::CheckRules &rules);

} // namespace listinstall
