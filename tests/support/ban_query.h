// Asking the ban hook about a player through the fake host, and what its
// reason buffer must hold afterwards: for the tests, the fuzzers and the
// benchmarks alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "declarations.h"
#include "plugin_loader.h"

namespace banquery
{

// The IDs of the player that AskHook asks about.
constexpr uint64_t kPlayerId = 76561198000000001ULL;
constexpr uint64_t kSteamId = 76561198000000002ULL;

// A ban record as hosts fill it: this name (cut to fit) and these IDs, all
// else zero.
baninfo_t MakeBanInfo(const char *name, uint64_t playerId = kPlayerId, uint64_t steamId = kSteamId);

// The reason buffer of len bytes (at least 1) after the bounded copy of the
// refusal text: as much of the text as fits before the last byte, then NULs.
std::vector<char> RefusalIn(size_t len);

// Asks hook about the player kPlayerId and kSteamId, whose IDs the fake host
// renders as these texts, with a reason buffer of len bytes filled with fill.
// Returns the buffer as the hook left it.
std::vector<char> AskHook(hostside::OnPlayerGetBanStatusFn hook, const std::string &guidText,
                          const std::string &steamText, const char *name = "Player",
                          int32_t len = 64, char fill = '\x5a');

// The number of console lines hook prints when asked about a player whose
// player ID renders as idText and whose Steam ID renders empty.  The console
// is cleared before and after.
size_t LinesPrintedFor(hostside::OnPlayerGetBanStatusFn hook, const std::string &idText);

} // namespace banquery
