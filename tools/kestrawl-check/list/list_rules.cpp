// The list file's rules, as the plugin applies them.
#include "list/list_rules.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>
#include <unordered_set>

#include "id_text.h"
#include "text_escape.h"

namespace listcheck
{
namespace
{

const char kUtf8ByteOrderMark[] = "\xEF\xBB\xBF";

std::string Trim(const std::string &text)
{
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return "";
    size_t end = text.find_last_not_of(" \t\r\n");
    return end == std::string::npos || end < begin ? "" : text.substr(begin, end - begin + 1);
}

// The C locale's letter case: A to Z, and no other byte, whatever locale
// the process may be in.
char FoldCase(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualIgnoringCase(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++) {
        if (FoldCase(a[i]) != FoldCase(b[i]))
            return false;
    }
    return true;
}

bool IsUtf16(Encoding encoding)
{
    return encoding == Encoding::Utf16Le || encoding == Encoding::Utf16Be;
}

// A UTF-16 text starts with its byte-order mark, or else holds a NUL in
// the other byte of every ASCII character: a share of NUL bytes at odd or
// even offsets that no text meant as UTF-8 has, whatever its lines' lengths.
Encoding DetectUtf16(const std::string &bytes)
{
    if (bytes.compare(0, 2, "\xFF\xFE") == 0)
        return Encoding::Utf16Le;
    if (bytes.compare(0, 2, "\xFE\xFF") == 0)
        return Encoding::Utf16Be;
    const size_t units = bytes.size() / 2;
    size_t even = 0;
    size_t odd = 0;
    for (size_t i = 0; i < 2 * units; i++) {
        if (bytes[i] == '\0')
            (i % 2 == 0 ? even : odd)++;
    }
    if (2 * odd > units && odd > even)
        return Encoding::Utf16Le;
    if (2 * even > units && even > odd)
        return Encoding::Utf16Be;
    return Encoding::Plain;
}

// A CR with text after it on a line that the host ends at LF, or the first
// CR of an old Mac file.
bool HasCrOnlyLineEnds(const DeliveredLine &line)
{
    return line.crAloneAt >= 0;
}

// The host's cut at 255 bytes matters only when the whole line would have
// given the plugin something else to store.
bool HostCutChangesEntry(const LineVerdict &verdict, const DeliveredLine &line)
{
    if (!line.cutByHost || line.firstDroppedText <= 0)
        return false;
    if (line.bytes.find('\0') != std::string::npos)
        return false;
    switch (verdict.kind) {
    case LineKind::Blank:
        return line.firstDroppedText != '#' && line.firstDroppedText != '/';
    case LineKind::Entry:
        return verdict.trimmed.size() < kMaxEntryLength;
    default:
        return false;
    }
}

// An entry of exactly 63 characters whose line goes on past the host's cut
// is cut all the same: the line holds a longer ID than the plugin stores.
bool HostHidesMoreOfEntry(const LineVerdict &verdict, const DeliveredLine &line)
{
    return verdict.kind == LineKind::Entry && verdict.trimmed.size() == kMaxEntryLength &&
           line.firstDroppedText > 0 && line.bytes.find('\0') == std::string::npos;
}

// text without its UTF-8 byte-order marks.
std::string WithoutMarks(const std::string &text)
{
    std::string out = text;
    for (size_t at; (at = out.find(kUtf8ByteOrderMark)) != std::string::npos;)
        out.erase(at, sizeof kUtf8ByteOrderMark - 1);
    return out;
}

// What a mark that ends up in the stored entry does, for the one warning
// about it: the checks of the entry look at the line without the mark.
std::string MarkEffect(const LineVerdict &verdict, const LineVerdict &unmarked)
{
    const std::string stored = "the plugin stores " + StoredText(verdict);
    switch (unmarked.kind) {
    case LineKind::Comment:
        return "which makes the comment an entry: " + stored;
    case LineKind::Blank:
        return "which makes the blank line an entry: " + stored;
    default:
        return "which stays glued to the ID (" + stored + ", which never matches it)";
    }
}

// The part of an entry that is meant as the ID: all of it, or what stands
// before a comment marker, without the blanks before it.
std::string IdPart(const std::string &entry, size_t commentAt)
{
    if (commentAt == std::string::npos)
        return entry;
    const size_t end = entry.find_last_not_of(" \t", commentAt - 1);
    return end == std::string::npos ? "" : entry.substr(0, end + 1);
}

// Reads the digits of text from *at on, at most maxValue; false unless
// there is at least one.
bool ReadNumber(const std::string &text, size_t *at, uint64_t maxValue, uint64_t *value)
{
    size_t begin = *at;
    *value = 0;
    for (; *at < text.size() && std::isdigit(static_cast<unsigned char>(text[*at])); ++*at) {
        *value = *value * 10 + static_cast<uint64_t>(text[*at] - '0');
        if (*value > maxValue)
            return false;
    }
    return *at > begin;
}

// True when text continues at *at with literal, letter case ignored.
bool ReadLiteral(const std::string &text, size_t *at, const char *literal)
{
    size_t length = std::strlen(literal);
    if (text.size() - *at < length ||
        !EqualIgnoringCase(text.substr(*at, length), std::string(literal)))
        return false;
    *at += length;
    return true;
}

// The 64-bit decimal ID that the stand-in host renders for a Steam ID
// written as STEAM_X:Y:Z or [U:1:Z], or "" when text is neither.
std::string SteamIdAsDecimal(const std::string &text)
{
    constexpr uint64_t kIndividualBase = 76561197960265728ULL;
    size_t at = 0;
    uint64_t x;
    uint64_t y;
    uint64_t z;
    if (ReadLiteral(text, &at, "STEAM_") && ReadNumber(text, &at, 9, &x) &&
        ReadLiteral(text, &at, ":") && ReadNumber(text, &at, 1, &y) &&
        ReadLiteral(text, &at, ":") && ReadNumber(text, &at, 0x7FFFFFFF, &z) && at == text.size())
        return std::to_string(kIndividualBase + 2 * z + y);
    at = 0;
    if (ReadLiteral(text, &at, "[U:1:") && ReadNumber(text, &at, 0xFFFFFFFF, &z) &&
        ReadLiteral(text, &at, "]") && at == text.size())
        return std::to_string(kIndividualBase + z);
    return "";
}

// The form the stand-in host renders for an all-digit text with leading
// zeros, or "" when there is none.
std::string WithoutLeadingZeros(const std::string &text)
{
    if (text.size() < 2 || text[0] != '0' ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return "";
    size_t first = text.find_first_not_of('0');
    std::string rest = first == std::string::npos ? "0" : text.substr(first);
    uint64_t id;
    return hostside::ParseIdText(rest.c_str(), &id) ? rest : "";
}

} // namespace

// A UTF-8 byte-order mark, repeated by careless conversions, may even stand
// before a UTF-16 text, which is then what matters.
Encoding DetectEncoding(const std::string &bytes)
{
    const std::string window = bytes.substr(0, kEncodingWindow);
    size_t at = 0;
    while (window.compare(at, 3, kUtf8ByteOrderMark) == 0)
        at += 3;
    Encoding utf16 = DetectUtf16(window.substr(at));
    if (utf16 != Encoding::Plain)
        return utf16;
    return at > 0 ? Encoding::Utf8Bom : Encoding::Plain;
}

void MakeRoom(std::string *text, size_t size)
{
    if (size <= text->capacity())
        return;
    size_t room = 4096;
    while (room < size)
        room *= 2;
    text->reserve(room);
}

// The marks at the start are those the host's view of the file begins
// with; a mark only counts as one inside the text where it ends past them.
LineSplitter::LineSplitter(const std::string &bytes) : bytes_(bytes), leadingMarks_(0)
{
    while (leadingMarks_ < bytes.size() &&
           bytes[leadingMarks_] == kUtf8ByteOrderMark[leadingMarks_ % 3])
        leadingMarks_++;
}

bool LineSplitter::Next(DeliveredLine *line)
{
    if (at_ >= bytes_.size())
        return false;
    const size_t lf = bytes_.find('\n', at_);
    const size_t end = lf == std::string::npos ? bytes_.size() : lf + 1;
    const std::string_view whole = std::string_view(bytes_).substr(at_, end - at_);
    *line = DeliveredLine();
    line->offset = at_;
    line->fileLength = whole.size();
    line->bytes = std::string(whole.substr(0, kDeliveredBytes));
    line->cutByHost = whole.size() > kDeliveredBytes;
    if (line->cutByHost) {
        const size_t text = whole.find_first_not_of(" \t\r\n", kDeliveredBytes);
        if (text != std::string_view::npos)
            line->firstDroppedText = static_cast<unsigned char>(whole[text]);
    }
    const size_t cr = whole.find('\r');
    if (cr != std::string_view::npos &&
        whole.find_first_not_of(" \t\r\n", cr) != std::string_view::npos)
        line->crAloneAt = static_cast<int64_t>(cr);
    const size_t marksEnd = std::max(leadingMarks_, at_ + 2) - at_ - 2;
    const size_t mark = whole.find(kUtf8ByteOrderMark, marksEnd);
    if (mark != std::string_view::npos)
        line->markAt = static_cast<int64_t>(mark);
    at_ = end;
    return true;
}

size_t InlineCommentAt(const std::string &entry)
{
    size_t at = entry.find_first_of("#;/", 1);
    while (at != std::string::npos && entry[at] == '/' && entry.compare(at, 2, "//") != 0)
        at = entry.find_first_of("#;/", at + 1);
    return at;
}

std::string LowerCase(const std::string &text)
{
    std::string lower = text;
    for (char &c : lower)
        c = FoldCase(c);
    return lower;
}

std::string StoredText(const LineVerdict &verdict)
{
    switch (verdict.kind) {
    case LineKind::Entry:
        return "the entry " + hostside::Quoted(verdict.entry);
    case LineKind::Comment:
        return "nothing: it reads a comment, " +
               hostside::QuotedStart(verdict.trimmed, hostside::kShownBytes);
    case LineKind::Blank:
        return "nothing: it reads a blank line";
    default:
        return "nothing: it never reads the line";
    }
}

std::string PluginView(const std::string &line)
{
    const std::string delivered = line.substr(0, kDeliveredBytes);
    return std::string(delivered.c_str(), std::strlen(delivered.c_str()));
}

std::string PluginView(const DeliveredLine &line)
{
    return PluginView(line.bytes);
}

LineVerdict ClassifyText(const std::string &text)
{
    LineVerdict verdict;
    verdict.trimmed = Trim(text);
    if (verdict.trimmed.empty()) {
        verdict.kind = LineKind::Blank;
    } else if (verdict.trimmed[0] == '#' || verdict.trimmed[0] == '/') {
        verdict.kind = LineKind::Comment;
    } else {
        verdict.kind = LineKind::Entry;
        verdict.entry = verdict.trimmed.substr(0, kMaxEntryLength);
        verdict.cut = verdict.trimmed.size() > kMaxEntryLength;
    }
    return verdict;
}

ListChecker::ListChecker(ListObserver *observer, Encoding encoding) : observer_(observer)
{
    summary_.encoding = encoding;
}

void ListChecker::Report(int64_t line, Severity severity, std::string message)
{
    (severity == Severity::Warning ? summary_.warnings : summary_.notes)++;
    if (observer_ != nullptr)
        observer_->OnFinding({line, severity, std::move(message)});
}

void ListChecker::Add(const DeliveredLine &line)
{
    LineVerdict verdict = ClassifyText(PluginView(line));
    verdict.number = static_cast<int64_t>(++summary_.lines);
    verdict.cut = verdict.cut || HostHidesMoreOfEntry(verdict, line);
    // Not all read, so not all warned about; but a mend must leave none.
    if (!IsUtf16(summary_.encoding)) {
        summary_.crOnlyLineEnds = summary_.crOnlyLineEnds || HasCrOnlyLineEnds(line);
        summary_.innerMarks = summary_.innerMarks || line.markAt >= 0;
    }
    if (summary_.entries.size() == kMaxEntries) {
        AddUnread(verdict, line);
        return;
    }
    if (verdict.kind == LineKind::Entry)
        summary_.entries.push_back({verdict.number, verdict.entry});
    else
        summary_.skipped++;
    if (observer_ != nullptr)
        observer_->OnLine(verdict, line);

    // Every check of the entry looks at the line without its byte-order
    // marks, so that a mark is one finding, its own.
    const LineVerdict unmarked = Unmarked(verdict, line);
    CheckFileForm(verdict, unmarked, line);
    // In a UTF-16 file or on a line that holds several lines of an old Mac
    // file, every other finding follows from that one.
    if (IsUtf16(summary_.encoding) || HasCrOnlyLineEnds(line))
        return;
    CheckMark(verdict, unmarked, line);
    CheckDelivery(verdict, line);
    if (verdict.kind != LineKind::Entry)
        return;
    if (unmarked.kind == LineKind::Entry)
        CheckEntry(unmarked);
    CheckRepeat(verdict);
}

void ListChecker::AddUnread(const LineVerdict &verdict, const DeliveredLine &line)
{
    summary_.unread++;
    if (summary_.firstUnread == 0)
        summary_.firstUnread = verdict.number;
    if (verdict.kind == LineKind::Entry)
        summary_.lostEntries++;
    if (observer_ == nullptr)
        return;
    LineVerdict unread;
    unread.number = verdict.number;
    unread.kind = LineKind::Unread;
    observer_->OnLine(unread, line);
}

LineVerdict ListChecker::Unmarked(const LineVerdict &verdict, const DeliveredLine &line) const
{
    const bool fileMark = verdict.number == 1 && summary_.encoding == Encoding::Utf8Bom;
    if (!fileMark && line.markAt < 0)
        return verdict;
    LineVerdict unmarked = ClassifyText(WithoutMarks(PluginView(line)));
    unmarked.number = verdict.number;
    unmarked.cut = unmarked.cut || HostHidesMoreOfEntry(verdict, line);
    return unmarked;
}

void ListChecker::CheckFileForm(const LineVerdict &verdict, const LineVerdict &unmarked,
                                const DeliveredLine &line)
{
    if (verdict.number == 1 && summary_.encoding == Encoding::Utf8Bom)
        Report(1, Severity::Warning,
               "starts with a UTF-8 byte-order mark, " + MarkEffect(verdict, unmarked) +
                   "; save the file as UTF-8 without BOM, or mend it with kestrawl-check --fix");
    else if (verdict.number == 1 && IsUtf16(summary_.encoding))
        Report(1, Severity::Warning,
               std::string("begins a UTF-16 (") +
                   (summary_.encoding == Encoding::Utf16Le ? "little" : "big") +
                   "-endian) file, which the plugin reads as junk (of this line it stores " +
                   StoredText(verdict) +
                   "); save it as UTF-8 without BOM, or convert it with kestrawl-check --fix");
    if (IsUtf16(summary_.encoding) || !HasCrOnlyLineEnds(line))
        return;
    std::string where = "the first at byte " + std::to_string(line.crAloneAt + 1);
    if (line.crAloneAt >= static_cast<int64_t>(kDeliveredBytes))
        where += ", past the " + std::to_string(kDeliveredBytes) + " bytes the host delivers";
    Report(verdict.number, Severity::Warning,
           "holds line ends of a CR alone (old Mac style), " + where +
               "; the host splits lines at LF only, so it reads them as one line, of which the "
               "plugin stores " +
               StoredText(verdict) +
               "; save the file with LF or CR LF line ends, or convert it with kestrawl-check "
               "--fix");
}

// A byte-order mark past the file's start, as joining files with cat
// leaves, matters where it sticks to an entry.
void ListChecker::CheckMark(const LineVerdict &verdict, const LineVerdict &unmarked,
                            const DeliveredLine &line)
{
    if (line.markAt < 0)
        return;
    const std::string view = PluginView(line);
    const size_t at = static_cast<size_t>(line.markAt);
    const std::string mark = "a UTF-8 byte-order mark at byte " + std::to_string(at + 1);
    if (verdict.kind == LineKind::Entry && at < view.size() &&
        at < view.find_first_not_of(" \t") + verdict.entry.size())
        Report(verdict.number, Severity::Warning,
               "holds " + mark + ", as joining files with cat leaves, " +
                   MarkEffect(verdict, unmarked) + "; mend it with kestrawl-check --fix");
    else
        Report(verdict.number, Severity::Note,
               "holds " + mark +
                   ", which the plugin does not store; kestrawl-check --fix "
                   "removes it");
}

// Findings about the bytes the host delivers, whatever the line became.
void ListChecker::CheckDelivery(const LineVerdict &verdict, const DeliveredLine &line)
{
    if (HostCutChangesEntry(verdict, line))
        Report(verdict.number, Severity::Warning,
               "takes " + std::to_string(line.fileLength) + " bytes; the host delivers only " +
                   "its first " + std::to_string(kDeliveredBytes) +
                   ", so the plugin stores less of it than the line holds; shorten it");
    if (line.bytes.find('\0') != std::string::npos)
        Report(verdict.number, Severity::Warning,
               "contains a NUL byte; the plugin ignores everything from it on; remove it");
}

// Findings about an entry the plugin stores.
void ListChecker::CheckEntry(const LineVerdict &verdict)
{
    const std::string &entry = verdict.entry;
    const int64_t n = verdict.number;
    // A line meant as a comment: its blanks and its form follow from that.
    if (entry[0] == ';') {
        Report(n, Severity::Warning,
               "starts with \";\", which does not make a comment: the line is an entry; "
               "start comments with \"#\"");
        return;
    }
    const size_t at = InlineCommentAt(entry);
    if (at != std::string::npos)
        Report(n, Severity::Warning,
               "has \"" + std::string(entry[at] == '/' ? "//" : entry.substr(at, 1)) +
                   "\" after the ID, which stays part of the entry, so the plain ID never "
                   "matches; put comments on a line of their own, or move them with "
                   "kestrawl-check --fix");
    // The rest is about the ID alone, before any comment.
    const std::string id = IdPart(entry, at);
    if (id.empty())
        return;
    if (id.find_first_of(" \t") != std::string::npos)
        Report(n, Severity::Warning,
               "has a space or tab inside the entry, so it matches only an ID with the same "
               "blanks; remove them");
    if (id.find_first_of("\v\f") != std::string::npos)
        Report(n, Severity::Warning,
               "has a vertical tab or form feed inside the entry, which the plugin keeps; "
               "remove it");
    if (std::any_of(id.begin(), id.end(), [](char c) { return (c & 0x80) != 0; }))
        Report(n, Severity::Note,
               "holds bytes above 0x7F in its entry; the checker folds letter case as the C "
               "locale does (A to Z only), but a server running in another locale may fold "
               "those bytes too, so it may refuse other letter cases of the entry and see "
               "repeats the checker does not");
    // A cut entry, or one with a comment, never matches; its form is moot.
    if (verdict.cut && at == std::string::npos) {
        Report(n, Severity::Warning,
               "is longer than " + std::to_string(kMaxEntryLength) + " characters and is cut to " +
                   hostside::Quoted(entry) + ", which no longer matches the full ID; shorten it");
        return;
    }
    CheckIdForm(n, id);
}

void ListChecker::CheckIdForm(int64_t n, const std::string &entry)
{
    uint64_t id;
    if (hostside::ParseIdText(entry.c_str(), &id)) {
        std::string rendered = WithoutLeadingZeros(entry);
        if (!rendered.empty())
            Report(n, Severity::Note,
                   hostside::Quoted(entry) +
                       " has a leading zero, which the stand-in host never renders; " +
                       "it renders this ID as " + hostside::Quoted(rendered) +
                       "; fine only if your server renders IDs this way");
        return;
    }
    std::string steam = SteamIdAsDecimal(entry);
    if (!steam.empty())
        Report(n, Severity::Note,
               hostside::Quoted(entry) + " is a Steam ID the stand-in host renders as " +
                   hostside::Quoted(steam) + "; fine only if your server renders IDs in this form");
    else
        Report(n, Severity::Note,
               hostside::Quoted(entry) +
                   " is not an unsigned decimal 64-bit ID as the stand-in host renders IDs; "
                   "fine only if your server renders IDs this way");
}

void ListChecker::CheckRepeat(const LineVerdict &verdict)
{
    auto first = firstSeen_.emplace(LowerCase(verdict.entry), verdict.number);
    if (!first.second)
        Report(verdict.number, Severity::Warning,
               "repeats the entry of line " + std::to_string(first.first->second) +
                   " (letter case ignored); remove one of them");
}

const ListSummary &ListChecker::Finish()
{
    if (summary_.lostEntries == 0)
        return summary_;
    std::string others = summary_.unread == 1
                             ? ""
                             : ", nor are the " +
                                   hostside::Plural(summary_.unread - 1, "line", "lines") +
                                   " after it";
    Report(summary_.firstUnread, Severity::Warning,
           "is never read" + others + ": the table of " + std::to_string(kMaxEntries) +
               " entries is full, so " +
               hostside::Plural(summary_.lostEntries, "entry is", "entries are") +
               " lost; prune the list");
    return summary_;
}

ListSummary CheckText(const std::string &bytes, ListObserver *observer)
{
    ListChecker checker(observer, DetectEncoding(bytes));
    LineSplitter lines(bytes);
    DeliveredLine line;
    while (lines.Next(&line))
        checker.Add(line);
    return checker.Finish();
}

int64_t FindRefusingLine(const ListSummary &summary, const std::string &idText)
{
    if (idText.empty())
        return 0;
    for (const LineText &entry : summary.entries) {
        if (EqualIgnoringCase(entry.text, idText))
            return entry.line;
    }
    return 0;
}

std::vector<LineText> EntriesNotIn(const std::vector<LineText> &from,
                                   const std::vector<LineText> &to)
{
    std::unordered_set<std::string> named;
    for (const LineText &entry : to)
        named.insert(LowerCase(entry.text));
    std::vector<LineText> missing;
    for (const LineText &entry : from) {
        if (named.insert(LowerCase(entry.text)).second)
            missing.push_back(entry);
    }
    return missing;
}

} // namespace listcheck
