// Ban queries as the stand-in host reads them: "PLAYERID STEAMID NAME", and
// the rest of the record and the answer expected, if the query gives them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "declarations.h"

namespace plughost
{

// What the query expects of the plugin, if anything: "=> refused" or
// "=> allowed" at its end.
enum class Answer { Any, Refused, Allowed };

// One "key=value" field of a query, as given.
struct QueryField {
    std::string key;
    std::string value;
};

struct Query {
    uint64_t playerId = 0;
    uint64_t steamId = 0;
    std::string name;
    // The rest of the ban record, set by the query's fields; zero where the
    // query gives none.  The port is in network byte order, as the host
    // keeps it.
    netadr_t adr{};
    std::string adminName;
    uint64_t adminSteamId = 0;
    int32_t expire = 0;
    uint32_t duration = 0;
    int32_t created = 0;
    std::vector<QueryField> fields; // in the order given
    Answer expected = Answer::Any;
};

enum class QueryLine { Query, Skip, Init, Error };

// The longest query text, its final LF or CR LF not counted.  A real query is
// under 80 bytes; the cap keeps a stream without line ends in bounded memory.
constexpr size_t kMaxQueryBytes = 4096;

// Parses one query: blanks (spaces, tabs) before each ID, an unsigned decimal
// 64-bit player ID, blanks, the Steam ID alike, blanks, and the player's name,
// the rest of the line as it is (it may be empty or hold blanks).  A final LF
// or CR LF is not part of it.  The end of the line may hold, each after
// blanks, fields of the record "key=value" (adr, adminname, adminsteamid,
// expire, duration, created), and last "=> refused" or "=> allowed": the
// name is then what comes before them, without its trailing blanks.  A line
// whose only word is "init" gives Init: start the plugin again.  Blank lines
// and lines whose first non-blank is '#' give Skip; a malformed one gives
// Error with the reason in *error, which shows what it quotes of the line cut
// and escaped.  A text longer than kMaxQueryBytes is an Error, and so is a
// name holding a control byte other than a tab: a player name has none, and
// the name goes raw into the plugin's console lines, where an LF would start
// a line of its own.
QueryLine ParseQuery(const std::string &line, Query *query, std::string *error);

// Reads the next line of in into *line, without its LF; false at the end of
// the input or on a read error.  A line longer than a query may be keeps only
// its first kMaxQueryBytes + 1 bytes, enough for ParseQuery to call it too
// long, and the rest is read past, so that no input, even one without an
// end, takes more memory than that.
bool ReadQueryLine(std::FILE *in, std::string *line);

} // namespace plughost
