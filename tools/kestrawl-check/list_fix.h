// Mending a list file: every pitfall that has one clear meaning is put right
// in a copy of the list, and each change is told.  The input file is only
// read.  Like the check, the mend streams the file in bounded memory.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "line_reader.h"
#include "list_rules.h"

namespace listcheck
{

// Where the mended list goes.
class ByteSink
{
  public:
    virtual ~ByteSink() = default;
    // False when the bytes could not be written.
    virtual bool Write(const char *data, size_t size) = 0;
};

// One change, at the line of the input (as an editor numbers it, once the
// encoding and the line ends are put right).  A change of what the plugin
// stores names the entries it takes out of force and brings into force,
// whether a mend of the line did it or one of the lines above (a slot of
// the table freed or taken).
struct Mend {
    int64_t line;
    std::string what;
    std::vector<std::string> gone; // entries the plugin stored from the input
    std::vector<std::string> came; // entries it stores from the mended list
};

using MendLog = std::function<void(const Mend &)>;

// Writes the list in file to out, mended: every byte-order mark removed,
// UTF-16 turned into UTF-8, line ends of a CR alone into LF, a comment after
// an ID moved onto its own line above the entry, and a later repeat of an
// entry made a comment that names the line it repeats.  Lines past the
// table are copied as they are.  Every change is told to log, in line
// order, and so is every line whose entry comes into or falls out of force
// because of a change.  checked is what checking the same file found.  On a
// read or write failure says why in *error and returns false.
bool FixList(hostside::InputFile &file, const ListSummary &checked, ByteSink *out,
             const MendLog &log, std::string *error);

// Checks the list file at path, then reads it again to mend it.
bool FixListFile(const std::string &path, ByteSink *out, const MendLog &log, std::string *error);

} // namespace listcheck
