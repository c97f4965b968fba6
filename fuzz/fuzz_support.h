// What the fuzz targets share: the plugin loaded once into the fake host, a
// check that keeps the input when an expectation fails, and the oracles' own
// reading of the list file's rules.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "fake_host.h"
#include "plugin_loader.h"

namespace fuzzsupport
{

// The plugin, loaded on first use and kept for the life of the process, so
// that its coverage counters stay where libFuzzer first found them.
const hostside::LoadedPlugin &Plugin();

// True when the ban hook refuses a player whose player ID renders as text
// (and whose Steam ID renders empty).
bool Refused(const std::string &text);

// Reports a failed expectation and aborts; libFuzzer then saves the input.
[[noreturn]] void Fail(const char *file, int line, const char *expectation);

#define FUZZ_CHECK(expectation)                                                                    \
    ((expectation) ? (void)0 : fuzzsupport::Fail(__FILE__, __LINE__, #expectation))

// ---- The list file's rules, read a second time -----------------------------
// Written from the rules as an operator reads them, not from the plugin's
// code, so that the two can disagree.

struct ListOutcome {
    std::vector<std::string> entries; // in force after the load, in file order
    size_t reads = 0;                 // read calls the loader makes
    bool readError = false;
};

// What loading a file read through this script gives; resultAfterScript is 0
// or -1, what the host answers once the script is used up.
ListOutcome PredictList(const std::vector<fakehost::ReadStep> &script, int32_t resultAfterScript);

// The text a host service leaves in a buffer of size bytes: up to its first
// NUL and at most size - 1 bytes.
std::string HandedOver(const std::string &text, size_t size);

// True when text is not empty and equals an entry, ignoring the case of A-Z.
bool Listed(const std::vector<std::string> &entries, const std::string &text);

} // namespace fuzzsupport
