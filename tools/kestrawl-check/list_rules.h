// The list file's rules, as the plugin applies them to the lines its host
// delivers: what each line becomes, and the pitfalls an operator should hear
// about.  This is the checker's one model of the plugin's loader.
#pragma once

#include <string>
#include <vector>

#include "text_escape.h"

namespace listcheck
{

// The plugin's limits.
constexpr size_t kMaxEntries = 1024;
constexpr size_t kMaxEntryLength = 63;
constexpr size_t kLineBufferSize = 256;

// One line as the host puts it into the plugin's line buffer.
struct DeliveredLine {
    std::string bytes;     // what the buffer holds before its terminating NUL
    size_t fileLength = 0; // bytes the line takes in the file, its LF included
    bool cutByHost = false;
};

enum class LineKind { Entry, Blank, Comment, Unread };

struct LineVerdict {
    int number = 0; // 1-based line number in the file
    LineKind kind = LineKind::Blank;
    std::string entry;   // as stored, for an Entry
    std::string trimmed; // the text after trimming
    bool cut = false;    // the entry lost characters past 63
};

struct ListModel {
    std::vector<LineVerdict> lines;
    size_t entries = 0;
    size_t skipped = 0;
    size_t unread = 0;
};

// Reads every line of the file at path as the stand-in host delivers it to
// the plugin.  On failure says why in *error.
bool ReadListFile(const std::string &path, std::vector<DeliveredLine> *lines, std::string *error);

// Entries and IDs are shown as the stand-in host shows texts from outside.
using plughost::Quoted;

// Applies the loader's rules to the delivered lines, in file order.
ListModel ApplyListRules(const std::vector<DeliveredLine> &lines);

// The line number of the first entry the plugin would match idText against,
// or 0 when it would let the ID pass.
int FindRefusingLine(const ListModel &model, const std::string &idText);

enum class Severity { Warning, Note };

struct Finding {
    int line;
    Severity severity;
    std::string message;
};

// Everything the plugin accepts silently but an operator rarely means.
std::vector<Finding> FindPitfalls(const ListModel &model, const std::vector<DeliveredLine> &lines);

} // namespace listcheck
