// The plugin's start-up console lines as the host prints them, for the tests
// and fuzzers that check the console of the fake host, and the reason it
// gives a refused player.
#pragma once

#include <cstddef>
#include <string>

namespace consolelines
{

inline const char kNotFound[] = "[Kestrawl] Blocklist file 'guidblocklist.txt' not found. Create "
                                "it and add GUIDs (one per line).\n";
inline const char kLoading[] = "[Kestrawl] Loading blocklist from 'guidblocklist.txt'...\n";
inline const char kError[] = "[Kestrawl] Error reading blocklist file\n";
inline const char kReady[] =
    "[Kestrawl] Plugin loaded. Add GUIDs to 'guidblocklist.txt' (one per line)\n";

inline const char kRefusal[] = "You are blocked from this server.";

inline std::string CountLine(size_t count)
{
    return "[Kestrawl] Loaded " + std::to_string(count) + " blocked GUIDs\n";
}

} // namespace consolelines
