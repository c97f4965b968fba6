// Mending a list: every pitfall that has one clear meaning is put right in a
// copy of the list, and each change is told.  The list is read once, whole,
// as the check reads it; the mend works on that text in memory.
//
// What the mend changes in the plugin's table is not told mend by mend: it
// is found by comparing the checker's listing of the list with its listing
// of the mended list, so no mix of mends can change an entry untold.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "list/list_rules.h"

namespace listcheck
{

// Told of each change made, at the line of the list as the host numbers it,
// split at LF bytes, as the check numbers it too.  Every line number of a
// mend counts so, also where the mend splits one of the host's lines into
// several.
using MendLog = std::function<void(const LineText &)>;

struct MendedList {
    std::string bytes;
    size_t mends = 0; // changes told
    // The entries the plugin stores from the list and from the mended list,
    // in file order, each at its line.
    std::vector<LineText> before;
    std::vector<LineText> after;
    // The entries that leave the table and those that enter it, letter case
    // ignored as the plugin compares: each at the first line that held it.
    std::vector<LineText> removed;
    std::vector<LineText> added;
};

// Mends list, the bytes of a list file: every byte-order mark removed, UTF-16
// turned into UTF-8, line ends of a CR alone into LF, the invisible
// characters around an ID removed, an export's header row made a comment, a
// comment after an ID moved onto its own line above the entry, the one ID of
// a table's row, of a link or of a "/ban ID" moved onto a line of its own
// below the line made a comment, and a later repeat of an entry made a
// comment that names the entry it repeats.  Under rules.strict, for servers
// that render decimal IDs alone, an entry in another ID form is converted to
// the decimal the stand-in host renders.  Lines past the table are copied as
// they are.  Every change is told to log, in line order.  False, with the
// reason in *error, when the mended list would read as UTF-16 or hold more
// than the checker reads; nothing is then to be written.
bool MendList(const std::string &list, const MendLog &log, MendedList *mended, std::string *error,
              const CheckRules &rules = CheckRules());

// What the mend changes of the entries in force, one line per line of the
// list that loses or gains an entry, in line order.
std::vector<LineText> TableChanges(const MendedList &mended);

} // namespace listcheck
