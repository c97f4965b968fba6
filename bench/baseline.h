// What the plugin's two timed jobs cost when written plainly over libc, with
// the same host services: the yardsticks of the benchmark's ratios.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "declarations.h"

namespace bench
{

// Fills the baseline's own table as the loader would: each text cut to 63
// characters.
void SetBaselineList(const std::vector<std::string> &entries);

// The ban hook with a strcasecmp() scan of the baseline's table: both IDs
// rendered through the host, and on a hit the refusal copied and logged
// through the host, exactly the host calls the plugin makes.
void BaselineBanHook(baninfo_t *baninfo, char *message, int32_t len);

// OnInit's host calls alone: opens the list file, reads up to 1024 lines into
// a 256-byte buffer, closes it and prints three lines, keeping nothing.
// Returns the number of lines read.
int32_t BaselineReadOnlyInit();

} // namespace bench
