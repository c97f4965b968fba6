// What the plugin's two timed jobs cost when written plainly over libc, with
// the same host services, and what the least work any version of them could
// do costs: the yardsticks of the benchmark's ratios.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "declarations.h"

namespace bench
{

// Fills the baselines' own table as the loader would: each text cut to 63
// characters, the rest of its 64 bytes zero.
void SetBaselineList(const std::vector<std::string> &entries);

// The ban hook with a strcasecmp() scan of the baselines' table: both IDs
// rendered through the host, and on a hit the refusal copied and logged
// through the host, exactly the host calls the plugin makes.
void BaselineBanHook(baninfo_t *baninfo, char *message, int32_t len);

// The same hook around the least a scan can do: each ID text padded to 64
// bytes once, then every entry compared with it as raw bytes, four at a time,
// up to the first word that differs.  It ignores letter case nowhere, so it
// answers wrongly for a text listed in another case; it measures only the
// reading that any correct scan must do.
void TouchOnlyBanHook(baninfo_t *baninfo, char *message, int32_t len);

// OnInit's host calls alone: opens the list file, reads up to 1024 lines into
// a 256-byte buffer, closes it and prints three lines, keeping nothing.
// Returns the number of lines read.
int32_t BaselineReadOnlyInit();

// OnInit as a C programmer would write it with libc, into the baselines'
// table: the same host calls and the same entries as the plugin, with
// strspn() past the leading blanks, strlen() and a backward walk for the
// trailing ones, and strncpy() into the 64-byte field.  Returns the number of
// entries stored.
int32_t BaselineLibcLoaderInit();

} // namespace bench
