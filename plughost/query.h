// Ban queries as the stand-in host reads them: "PLAYERID STEAMID NAME".
#pragma once

#include <cstdint>
#include <string>

namespace plughost
{

struct Query {
    uint64_t playerId = 0;
    uint64_t steamId = 0;
    std::string name;
};

enum class QueryLine { Query, Skip, Error };

// Parses one query: blanks (spaces, tabs) before each ID, an unsigned decimal
// 64-bit player ID, blanks, the Steam ID alike, blanks, and the player's name,
// the rest of the line as it is (it may be empty or hold blanks).  A final LF
// or CR LF is not part of it.  Blank lines and lines whose first non-blank is
// '#' give Skip; a malformed one gives Error with the reason in *error.
QueryLine ParseQuery(const std::string &line, Query *query, std::string *error);

} // namespace plughost
