// The list file's rules, as the plugin applies them to the lines its host
// delivers: what each line becomes, and the pitfalls an operator should hear
// about.  This is the checker's one model of the plugin's loader.
//
// The rules work on a list's bytes, read once, whole, into memory, up to
// kMaxListBytes: far more than any list the plugin can use, and what bounds
// the checker's memory.  Lines and findings go to a ListObserver as they are
// found; only the at most 1024 entries the plugin stores are kept.  Nothing
// here reads a file or prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "kestrawl/plugin_limits.h"

namespace listcheck
{

// The plugin's limits.
constexpr size_t kMaxEntries = MAX_BLOCKED_GUIDS;
constexpr size_t kMaxEntryLength = GUID_FIELD_SIZE - 1;
constexpr size_t kLineBufferSize = LINE_BUFFER_SIZE;
// What the host delivers of a line into that buffer, before its NUL.
constexpr size_t kDeliveredBytes = kLineBufferSize - 1;
// The largest list the checker reads.  The plugin stores at most 1024
// entries of 63 bytes, and a list of 100,000 lines takes about 2 MB.
constexpr size_t kMaxListBytes = size_t{16} << 20;

// Makes room in *text for size bytes (at most kMaxListBytes), doubling from
// a power of two, so that a text at the cap takes no more than the cap.
void MakeRoom(std::string *text, size_t size);
// How much of the start of a file decides whether it is UTF-16.
constexpr size_t kEncodingWindow = 4096;

// One line as the host puts it into the plugin's line buffer, and what the
// whole line holds past the cut.  Offsets count bytes from the line's start.
struct DeliveredLine {
    std::string bytes;       // what the buffer holds before its terminating NUL
    uint64_t offset = 0;     // where the line starts in the file
    uint64_t fileLength = 0; // bytes the line takes in the file, its LF included
    bool cutByHost = false;
    // The first byte the host dropped that is not a space, tab, CR or LF, or
    // -1 when it dropped nothing else.
    int firstDroppedText = -1;
    // The first CR with text after it on the line (a line end of an old Mac
    // file, which the host does not split at), or -1.
    int64_t crAloneAt = -1;
    // The first UTF-8 byte-order mark that is not one of those the file
    // starts with, or -1.
    int64_t markAt = -1;
};

// Utf8Bom: one or more UTF-8 byte-order marks before a text that is not
// UTF-16.  Utf16Le, Utf16Be: UTF-16, with or without its own mark, perhaps
// after UTF-8 ones.
enum class Encoding { Plain, Utf8Bom, Utf16Le, Utf16Be };

// The encoding of a file that starts with bytes (at most kEncodingWindow of
// them are looked at).  Without a mark, a text is UTF-16 when more than half
// of the bytes at odd offsets (little-endian) or at even offsets (big-endian)
// are NUL, and more of them than at the other offsets.
Encoding DetectEncoding(const std::string &bytes);

// The lines of a list's bytes, one at a time, as the host delivers each to
// the plugin's buffer, with what the whole line holds past the cut.
class LineSplitter
{
  public:
    explicit LineSplitter(const std::string &bytes);

    // The line after the last one, its LF included; false when the bytes
    // end.  Bytes appended since are met, so a growing text can be split.
    bool Next(DeliveredLine *line);

  private:
    const std::string &bytes_;
    size_t at_ = 0;
    size_t leadingMarks_; // bytes of the marks the file starts with, a last part of one included
};

enum class LineKind { Entry, Blank, Comment, Unread };

struct LineVerdict {
    int64_t number = 0; // 1-based line number in the file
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

// What an entry holds besides an ID, by the one rule that the check warns by
// and the mend mends by.
enum class Extra {
    None,
    LeadingSemicolon, // a line meant as a comment, which is an entry
    ScientificId,     // a number a spreadsheet wrote as 7.65612E+16
    Invisible,        // invisible characters around an ID or before a comment
    CommentAfterId,   // a comment marker after a text of an ID form
    IdsInText,        // IDs inside other text: a table's row, a link
    VanityLink,       // a profile link that holds a name in place of an ID
    CommentAfterText, // a comment marker after a text of no ID form
};

struct EntryExtra {
    Extra extra = Extra::None;
    size_t commentAt = std::string::npos; // in the entry, for a comment
    std::vector<std::string> ids;         // for IDs in text, each once
    std::string text; // the number, the invisible character's name, or the link's name
};

// The extra of an entry the plugin stores from verdict's line.  The IDs are
// looked for in the whole trimmed line, also past the cut at 63 characters.
EntryExtra ExtraOf(const LineVerdict &verdict);

// Whether verdict's line may be the header row of an export: an entry of
// cells split by ",", ";" or a tab, none of them an ID.
bool IsHeaderRow(const LineVerdict &verdict);

// Finds the header row of an export among a list's lines, given one at a
// time: the first line that is not blank, when it may be one and a later
// line holds an ID.  The check gives it the host's lines, the mend the
// lines it mends, so that a header the mend brings to light is mended too.
class HeaderFinder
{
  public:
    // Takes the next line; true once the header row is known, or known to
    // be none.
    bool Add(const LineVerdict &verdict);
    // The header row's place among the lines given, from 1, or 0.
    int64_t Row() const { return row_; }

  private:
    int64_t lines_ = 0;
    int64_t candidate_ = 0;
    int64_t row_ = 0;
    bool done_ = false;
};

// The ID that a comment line names after a chat command ("/ban ID ..."),
// which the plugin never reads; bans: the command is "/ban", so that the
// ID is surely meant to be blocked.
struct CommandId {
    std::string command;
    std::string id; // "" when the line is no such command
    bool bans = false;
};
CommandId CommandIdOf(const LineVerdict &verdict);

// text with A to Z mapped to a to z, as the plugin compares in the C
// locale; the checker never sets another.
std::string LowerCase(const std::string &text);

// What the plugin stores of a line it reads, in words for a message.
std::string StoredText(const LineVerdict &verdict);

// The text the plugin works on: what the host delivers of a line (its first
// kDeliveredBytes bytes) up to the first NUL.
std::string PluginView(const std::string &line);
std::string PluginView(const DeliveredLine &line);

enum class Severity { Warning, Note };

// Every kind of finding, one for each cause.
enum class Kind {
    BomAtStart,
    Utf16,
    CrLineEnds,
    BomInEntry,
    BomUnstored,
    HostCut,
    NulByte,
    LeadingSemicolon,
    ScientificId,
    InvisibleChar,
    HeaderRow,
    CommandId,
    CommentAfterId,
    CommentAfterText,
    IdInText,
    VanityLink,
    BlankInside,
    ControlInside,
    EntryCut,
    HighBytes,
    LeadingZero,
    SteamForm,
    NotDecimal,
    Repeat,
    SameAccount,
    NoEntries,
    TableFull,
};

// A kind's stable short code, which scripts match on, its severity and what
// it means, in a few words for --help.
struct KindInfo {
    Kind kind;
    const char *code;
    Severity severity;
    const char *meaning;
};

// Every kind, in the order above.
const std::vector<KindInfo> &FindingKinds();
const KindInfo &InfoOf(Kind kind);

struct Finding {
    int64_t line;
    Severity severity; // the kind's, or a warning for every kind under --strict
    Kind kind;
    std::string message;
};

// How strictly a list is judged.  Strict: every note counts as a warning,
// for operators who know that their server renders only the decimal form.
struct CheckRules {
    bool strict = false;
};

// Told of every line, in file order, and of every finding when it is made.
class ListObserver
{
  public:
    virtual ~ListObserver() = default;
    virtual void OnLine(const LineVerdict & /*verdict*/, const DeliveredLine & /*line*/) {}
    virtual void OnFinding(const Finding & /*finding*/) {}
};

// A line of the list and a text that belongs to it: the entry the plugin
// stores from the line, or a change a mend makes there.
struct LineText {
    int64_t line;
    std::string text;
};

struct ListSummary {
    std::vector<LineText> entries; // as the plugin stores them, in file order
    uint64_t lines = 0;
    uint64_t skipped = 0;     // blank and comment lines the plugin reads
    uint64_t unread = 0;      // lines past the full table
    uint64_t lostEntries = 0; // unread lines that would have been entries
    int64_t firstUnread = 0;
    size_t warnings = 0;
    size_t notes = 0;
    Encoding encoding = Encoding::Plain;
    bool crOnlyLineEnds = false; // some line, read or not, holds a CR alone between lines
    bool innerMarks = false;     // some line holds a byte-order mark past the file's start
    int64_t headerRow = 0;       // the line of an export's header row, or 0
};

// Applies the loader's rules to lines given one at a time, in file order.
class ListChecker
{
  public:
    // headerRow: the line of an export's header row, found beforehand, or 0.
    ListChecker(ListObserver *observer, Encoding encoding, const CheckRules &rules = CheckRules(),
                int64_t headerRow = 0);
    void Add(const DeliveredLine &line);
    // Ends the list: the findings about the file as a whole.
    const ListSummary &Finish();

  private:
    void Report(int64_t line, Kind kind, std::string message);
    void AddUnread(const LineVerdict &verdict, const DeliveredLine &line);
    LineVerdict Unmarked(const LineVerdict &verdict, const DeliveredLine &line) const;
    void CheckFileForm(const LineVerdict &verdict, const LineVerdict &unmarked,
                       const DeliveredLine &line);
    void CheckMark(const LineVerdict &verdict, const LineVerdict &unmarked,
                   const DeliveredLine &line);
    void CheckDelivery(const LineVerdict &verdict, const DeliveredLine &line);
    void CheckEntry(const LineVerdict &verdict);
    void CheckCommand(const LineVerdict &verdict);
    // The findings of an extra that tell all there is to say of the entry;
    // false for the others.
    bool ReportWhole(int64_t n, const EntryExtra &extra, const std::string &entry);
    void ReportIdsInside(int64_t n, const std::vector<std::string> &ids);
    void ReportComment(int64_t n, const EntryExtra &extra, const std::string &entry);
    // The notes on an ID's form, as servers render IDs.
    void CheckIdForm(int64_t n, const std::string &entry);
    void CheckRepeat(const LineVerdict &verdict);

    struct Seen {
        int64_t line;
        std::string entry;
    };

    ListObserver *observer_;
    CheckRules rules_;
    ListSummary summary_;
    size_t causes_ = 0; // findings whose kind is a warning, whatever the rules
    std::unordered_map<std::string, int64_t> firstSeen_; // each entry lower-cased, and its line
    std::unordered_map<std::string, Seen> accounts_;     // the first entry of each account
};

// Checks the list whose bytes are given, telling observer (which may be
// null) of each line and finding.
ListSummary CheckText(const std::string &bytes, ListObserver *observer,
                      const CheckRules &rules = CheckRules());

// The line number of the first entry the plugin would match idText against,
// or 0 when it would let the ID pass.
int64_t FindRefusingLine(const ListSummary &summary, const std::string &idText);

// The entries of from whose text, letter case ignored as the plugin compares,
// to lacks, each once, at its first line.
std::vector<LineText> EntriesNotIn(const std::vector<LineText> &from,
                                   const std::vector<LineText> &to);

} // namespace listcheck
