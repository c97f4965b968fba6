// The list file's rules, as the plugin applies them to the lines its host
// delivers: what each line becomes, and the pitfalls an operator should hear
// about.  This is the checker's one model of the plugin's loader.
//
// A file is read as a stream: the checker keeps the at most 1024 entries the
// plugin stores and counts the rest, so its memory stays bounded whatever the
// file's size.  Lines and findings go to a ListObserver as they are found.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "line_reader.h"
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
    // The first byte the host dropped that is not a space, tab, CR or LF, or
    // -1 when it dropped nothing else.
    int firstDroppedText = -1;
};

// Reads the next line of file as the stand-in host delivers it to the
// plugin's 256-byte buffer.  Returns 1 for a line, 0 at end of file and -1
// when a read fails.
int ReadDeliveredLine(plughost::InputFile &file, DeliveredLine *line);

enum class LineKind { Entry, Blank, Comment, Unread };

struct LineVerdict {
    int number = 0; // 1-based line number in the file
    LineKind kind = LineKind::Blank;
    std::string entry;   // as stored, for an Entry
    std::string trimmed; // the text after trimming
    bool cut = false;    // the entry lost characters past 63
};

// What the plugin makes of the text in its line buffer (up to the first NUL).
LineVerdict ClassifyText(const std::string &text);

// Where a comment marker ("#", "//" or ";") stands in an entry after its
// first character, or npos; the plugin keeps it as part of the entry.
size_t InlineCommentAt(const std::string &entry);

// text with every byte mapped through tolower(), as the plugin compares.
std::string LowerCase(const std::string &text);

// count and the word for it: one when count is 1, else many ("2 entries").
std::string Plural(size_t count, const char *one, const char *many);
// Entries and IDs are shown as the stand-in host shows texts from outside.
using plughost::Quoted;

// The text the plugin works on: the delivered bytes up to their first NUL.
std::string PluginView(const DeliveredLine &line);

enum class Severity { Warning, Note };

struct Finding {
    int line;
    Severity severity;
    std::string message;
};

// Utf8Bom: one or more UTF-8 byte-order marks before a text that is not
// UTF-16.  Utf16Le, Utf16Be: UTF-16, with or without its own mark, perhaps
// after UTF-8 ones.
enum class Encoding { Plain, Utf8Bom, Utf16Le, Utf16Be };

// Told of every line, in file order, and of every finding when it is made.
class ListObserver
{
  public:
    virtual ~ListObserver() = default;
    virtual void OnLine(const LineVerdict & /*verdict*/, const DeliveredLine & /*line*/) {}
    virtual void OnFinding(const Finding & /*finding*/) {}
};

// Keeps everything it is told, for callers that check small lists and want
// the whole picture at the end.
class ListRecorder : public ListObserver
{
  public:
    void OnLine(const LineVerdict &verdict, const DeliveredLine &line) override
    {
        verdicts.push_back(verdict);
        lines.push_back(line);
    }
    void OnFinding(const Finding &finding) override { findings.push_back(finding); }

    std::vector<LineVerdict> verdicts;
    std::vector<DeliveredLine> lines;
    std::vector<Finding> findings;
};

struct StoredEntry {
    int line;
    std::string text;
};

struct ListSummary {
    std::vector<StoredEntry> entries; // as the plugin stores them, in file order
    size_t lines = 0;
    size_t skipped = 0;     // blank and comment lines the plugin reads
    size_t unread = 0;      // lines past the full table
    size_t lostEntries = 0; // unread lines that would have been entries
    int firstUnread = 0;
    size_t warnings = 0;
    size_t notes = 0;
    Encoding encoding = Encoding::Plain;
    bool crOnlyLineEnds = false; // some line, read or not, holds a CR alone between lines
};

// Applies the loader's rules to lines given one at a time, in file order.
class ListChecker
{
  public:
    explicit ListChecker(ListObserver *observer);
    void Add(const DeliveredLine &line);
    // Ends the list: the findings about the file as a whole.
    const ListSummary &Finish();

  private:
    void Report(int line, Severity severity, std::string message);
    void AddUnread(const LineVerdict &verdict, const DeliveredLine &line);
    void CheckFileForm(const LineVerdict &verdict, const DeliveredLine &line);
    void CheckDelivery(const LineVerdict &verdict, const DeliveredLine &line);
    void CheckEntry(const LineVerdict &verdict);
    void CheckRepeat(const LineVerdict &verdict);

    ListObserver *observer_;
    ListSummary summary_;
    std::map<std::string, int> firstSeen_; // each entry lower-cased, and its line
};

// Checks the list in file, told as path in messages.  On a read failure says
// why in *error and returns false; *summary then covers the lines before it.
bool CheckList(plughost::InputFile &file, const std::string &path, ListObserver *observer,
               ListSummary *summary, std::string *error);

// Opens and checks the list file at path.
bool CheckListFile(const std::string &path, ListObserver *observer, ListSummary *summary,
                   std::string *error);

// The line number of the first entry the plugin would match idText against,
// or 0 when it would let the ID pass.
int FindRefusingLine(const ListSummary &summary, const std::string &idText);

} // namespace listcheck
