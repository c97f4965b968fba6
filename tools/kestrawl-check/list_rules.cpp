// The list file's rules, as the plugin applies them.
#include "list_rules.h"

#include <cctype>
#include <cstring>

#include "id_text.h"

namespace listcheck
{
namespace
{

// One of the 256 buffer bytes goes to the terminating NUL, so at most 255 bytes of a line arrive.
constexpr size_t kDelivered = kLineBufferSize - 1;
const char kUtf8ByteOrderMark[] = "\xEF\xBB\xBF";

bool IsBlankOrLineEnd(int c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string Trim(const std::string &text)
{
    // Only spaces and tabs come off the front, while CR and LF come off the end as well. For "
    // \r\n" begin is 1 but the search from the end finds nothing, so npos has to count as empty
    // too.
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return "";
    size_t end = text.find_last_not_of(" \t\r\n");
    return end == std::string::npos || end < begin ? "" : text.substr(begin, end - begin + 1);
}

// Equal after mapping every byte through tolower(), as the plugin compares.
bool EqualIgnoringCase(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++) {
        // tolower() is defined only for EOF and values that fit an unsigned char, so a byte above
        // 0x7F must be cast before the call.
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

bool IsUtf16(Encoding encoding)
{
    return encoding == Encoding::Utf16Le || encoding == Encoding::Utf16Be;
}

// A UTF-16 text of ID lines starts with its byte-order mark or with an
// ASCII character, whose other byte is zero.
Encoding DetectUtf16(const std::string &bytes)
{
    if (bytes.compare(0, 2, "\xFF\xFE") == 0)
        return Encoding::Utf16Le;
    if (bytes.compare(0, 2, "\xFE\xFF") == 0)
        return Encoding::Utf16Be;
    // Without a mark, two characters in a row must show the pattern: '7' 0 '6' 0 is little-endian,
    // 0 '7' 0 '6' big-endian. Fewer than four bytes are too few to tell and stay Plain.
    if (bytes.size() >= 4 && bytes[0] != '\0' && bytes[1] == '\0' && bytes[2] != '\0' &&
        bytes[3] == '\0')
        return Encoding::Utf16Le;
    if (bytes.size() >= 4 && bytes[0] == '\0' && bytes[1] != '\0' && bytes[2] == '\0' &&
        bytes[3] != '\0')
        return Encoding::Utf16Be;
    return Encoding::Plain;
}

// A UTF-8 byte-order mark, repeated by careless conversions, may even stand
// before a UTF-16 text, which is then what matters.
Encoding DetectEncoding(const std::string &bytes)
{
    size_t at = 0;
    // at grows only after a full match of three bytes, so it never passes the end and substr()
    // below cannot throw. Two marks in a row leave it at 6.
    while (bytes.compare(at, 3, kUtf8ByteOrderMark) == 0)
        at += 3;
    Encoding utf16 = DetectUtf16(bytes.substr(at));
    if (utf16 != Encoding::Plain)
        return utf16;
    return at > 0 ? Encoding::Utf8Bom : Encoding::Plain;
}

// Old Mac files end lines with a CR alone, which the host does not split
// at; trimming only takes CRs off a line's end, so any CR that survives it
// stands between two lines of such a file.
bool HasCrOnlyLineEnds(const LineVerdict &verdict)
{
    return verdict.trimmed.find('\r') != std::string::npos;
}

// The host's cut at 255 bytes matters only when the whole line would have
// given the plugin something else to store.
bool HostCutChangesEntry(const LineVerdict &verdict, const DeliveredLine &line)
{
    // -1 means that only blanks and line ends were dropped, which trimming would remove anyway; 0
    // means that a NUL came first among the dropped text, where the plugin's text would have
    // ended.
    if (!line.cutByHost || line.firstDroppedText <= 0)
        return false;
    // The plugin's text ends at a NUL it already received, so what the host dropped behind it
    // could not have mattered.
    if (line.bytes.find('\0') != std::string::npos)
        return false;
    switch (verdict.kind) {
    case LineKind::Blank:
        // After 255 blanks, a dropped "#" or "/" would have made the line a comment, which stores
        // nothing either way; other text would have been an entry.
        return line.firstDroppedText != '#' && line.firstDroppedText != '/';
    case LineKind::Entry:
        // With 63 characters or more in hand the stored entry is already settled. A 10-character
        // ID followed by 245 blanks and then more text is not: the whole line would have stored a
        // longer entry.
        return verdict.trimmed.size() < kMaxEntryLength;
    default:
        return false;
    }
}

// Reads the digits of text from *at on, at most maxValue; false unless
// there is at least one.
bool ReadNumber(const std::string &text, size_t *at, uint64_t maxValue, uint64_t *value)
{
    size_t begin = *at;
    *value = 0;
    for (; *at < text.size() && std::isdigit(static_cast<unsigned char>(text[*at])); ++*at) {
        *value = *value * 10 + static_cast<uint64_t>(text[*at] - '0');
        // Checking after each digit keeps the product from overflowing, since the value before the
        // next step is at most maxValue and the callers pass no more than 32 bits.
        if (*value > maxValue)
            return false;
    }
    return *at > begin;
}

// True when text continues at *at with literal, letter case ignored.
bool ReadLiteral(const std::string &text, size_t *at, const char *literal)
{
    size_t length = std::strlen(literal);
    // *at must not lie past the end of text, or the unsigned subtraction would wrap. It moves on
    // only when the literal matches.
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
    // x must be a number up to 9 but does not enter the result. STEAM_0:1:5 adds 2 * 5 + 1 = 11 to
    // the base and gives 76561197960265739, the same as [U:1:11]. The limit on z keeps 2 * z + y
    // within 32 bits, and the test of at refuses trailing text.
    if (ReadLiteral(text, &at, "STEAM_") && ReadNumber(text, &at, 9, &x) &&
        ReadLiteral(text, &at, ":") && ReadNumber(text, &at, 1, &y) &&
        ReadLiteral(text, &at, ":") && ReadNumber(text, &at, 0x7FFFFFFF, &z) && at == text.size())
        return std::to_string(kIndividualBase + 2 * z + y);
    // A failed first attempt may have moved at partway into the text, so the second form starts
    // again from the beginning.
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
    // "007" becomes "7", and a text of zeros alone becomes a single "0" rather than nothing.
    size_t first = text.find_first_not_of('0');
    std::string rest = first == std::string::npos ? "0" : text.substr(first);
    uint64_t id;
    // Digits that ParseIdText refuses have no rendered form to offer, so they give "" as well.
    return plughost::ParseIdText(rest.c_str(), &id) ? rest : "";
}

} // namespace

std::string Plural(size_t count, const char *one, const char *many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Reads up to and including the LF even when the buffer is full, so the next call starts at a true
// line start and line numbers agree with the file.
int ReadDeliveredLine(plughost::InputFile &file, DeliveredLine *line)
{
    *line = DeliveredLine();
    for (;;) {
        int c = file.NextByte();
        if (c == plughost::InputFile::kError)
            return -1;
        // A last line without an LF still counts as a line; only an end before any byte means that
        // the list is over.
        if (c == plughost::InputFile::kEnd)
            return line->fileLength > 0 ? 1 : 0;
        if (line->fileLength < SIZE_MAX)
            line->fileLength++;
        if (line->bytes.size() < kDelivered) {
            line->bytes += static_cast<char>(c);
        } else {
            // The LF needs room too: a line of 255 bytes and its LF sets cutByHost, yet
            // firstDroppedText stays -1 and HostCutChangesEntry finds nothing lost.
            line->cutByHost = true;
            if (line->firstDroppedText < 0 && !IsBlankOrLineEnd(c))
                line->firstDroppedText = c;
        }
        if (c == '\n')
            return 1;
    }
}

size_t InlineCommentAt(const std::string &entry)
{
    // The search starts at 1 because ClassifyText and CheckEntry deal with a marker in first
    // place. A single slash is passed over: in "12/3//x" the one at 2 is skipped and 4 is
    // returned.
    size_t at = entry.find_first_of("#;/", 1);
    while (at != std::string::npos && entry[at] == '/' && entry.compare(at, 2, "//") != 0)
        at = entry.find_first_of("#;/", at + 1);
    return at;
}

std::string LowerCase(const std::string &text)
{
    std::string lower = text;
    for (char &c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

std::string PluginView(const DeliveredLine &line)
{
    return std::string(line.bytes.c_str(), std::strlen(line.bytes.c_str()));
}

LineVerdict ClassifyText(const std::string &text)
{
    LineVerdict verdict;
    verdict.trimmed = Trim(text);
    // The first character is judged after trimming, so an indented "#" still makes a comment. One
    // "/" is enough here, unlike inside an entry, and ";" falls through to Entry.
    if (verdict.trimmed.empty()) {
        verdict.kind = LineKind::Blank;
    } else if (verdict.trimmed[0] == '#' || verdict.trimmed[0] == '/') {
        verdict.kind = LineKind::Comment;
    } else {
        verdict.kind = LineKind::Entry;
        verdict.entry = verdict.trimmed.substr(0, kMaxEntryLength);
        // Exactly 63 characters fit uncut; the 64th is the first to be lost.
        verdict.cut = verdict.trimmed.size() > kMaxEntryLength;
    }
    return verdict;
}

ListChecker::ListChecker(ListObserver *observer) : observer_(observer) {}

// Counts the finding even when there is no observer, so the summary's totals do not depend on who
// listens.
void ListChecker::Report(int line, Severity severity, std::string message)
{
    (severity == Severity::Warning ? summary_.warnings : summary_.notes)++;
    if (observer_ != nullptr)
        observer_->OnFinding({line, severity, std::move(message)});
}

// Takes one line through the whole check. Lines must come in file order, since numbering, the
// encoding, the filling of the table and the search for repeats all build on the lines before.
void ListChecker::Add(const DeliveredLine &line)
{
    LineVerdict verdict = ClassifyText(PluginView(line));
    verdict.number = static_cast<int>(++summary_.lines);
    // Tested before the kind of the line, so once 1024 entries are stored even blanks and comments
    // count as unread.
    if (summary_.entries.size() == kMaxEntries) {
        AddUnread(verdict, line);
        return;
    }
    // A repeated entry is stored like any other and takes up a slot of its own.
    if (verdict.kind == LineKind::Entry)
        summary_.entries.push_back({verdict.number, verdict.entry});
    else
        summary_.skipped++;
    // The observer hears of the line before any finding about it.
    if (observer_ != nullptr)
        observer_->OnLine(verdict, line);

    CheckFileForm(verdict, line);
    // In a UTF-16 file or on a line that holds several lines of an old Mac
    // file, every other finding follows from that one.
    if (IsUtf16(summary_.encoding) || HasCrOnlyLineEnds(verdict))
        return;
    // Runs for blanks and comments too, since a NUL or the host's cut can be the very reason why a
    // line holds no entry.
    CheckDelivery(verdict, line);
    if (verdict.kind != LineKind::Entry)
        return;
    CheckEntry(verdict);
    CheckRepeat(verdict);
}

void ListChecker::AddUnread(const LineVerdict &verdict, const DeliveredLine &line)
{
    summary_.unread++;
    // Lines are numbered from 1, so 0 can stand for "none yet".
    if (summary_.firstUnread == 0)
        summary_.firstUnread = verdict.number;
    if (verdict.kind == LineKind::Entry)
        summary_.lostEntries++;
    // Not read, so not warned about; but a mend of the line ends must not
    // leave some behind.
    if (HasCrOnlyLineEnds(verdict) && !IsUtf16(summary_.encoding))
        summary_.crOnlyLineEnds = true;
    if (observer_ == nullptr)
        return;
    // The observer gets a fresh verdict with just the number and kind, so the text of a line the
    // plugin does not read cannot pass for an entry.
    LineVerdict unread;
    unread.number = verdict.number;
    unread.kind = LineKind::Unread;
    observer_->OnLine(unread, line);
}

void ListChecker::CheckFileForm(const LineVerdict &verdict, const DeliveredLine &line)
{
    if (verdict.number == 1) {
        summary_.encoding = DetectEncoding(line.bytes);
        if (summary_.encoding == Encoding::Utf8Bom)
            Report(1, Severity::Warning,
                   "starts with a UTF-8 byte-order mark, which stays glued to the first ID; "
                   "save the file as UTF-8 without BOM, or mend it with kestrawl-check --fix");
        else if (summary_.encoding != Encoding::Plain)
            Report(1, Severity::Warning,
                   std::string("begins a UTF-16 (") +
                       (summary_.encoding == Encoding::Utf16Le ? "little" : "big") +
                       "-endian) file, which the plugin reads as junk; save it as UTF-8 "
                       "without BOM, or convert it with kestrawl-check --fix");
    }
    if (IsUtf16(summary_.encoding))
        return;
    // Reported at the first such line only; the flag also stays in the summary.
    if (HasCrOnlyLineEnds(verdict) && !summary_.crOnlyLineEnds) {
        summary_.crOnlyLineEnds = true;
        Report(verdict.number, Severity::Warning,
               "holds line ends of a CR alone (old Mac style), but the host splits lines at "
               "LF only, so it reads several lines as one; save the file with LF or CR LF "
               "line ends, or convert it with kestrawl-check --fix");
    }
}

// Findings about the bytes the host delivers, whatever the line became.
void ListChecker::CheckDelivery(const LineVerdict &verdict, const DeliveredLine &line)
{
    if (HostCutChangesEntry(verdict, line))
        Report(verdict.number, Severity::Warning,
               "takes " + std::to_string(line.fileLength) + " bytes; the host delivers only " +
                   "its first " + std::to_string(kDelivered) +
                   ", so the plugin stores less of it than the line holds; shorten it");
    // Looks at the delivered bytes because the verdict was made from the text before the NUL and
    // cannot show it.
    if (line.bytes.find('\0') != std::string::npos)
        Report(verdict.number, Severity::Warning,
               "contains a NUL byte; the plugin ignores everything from it on; remove it");
}

// Findings about an entry the plugin stores.
void ListChecker::CheckEntry(const LineVerdict &verdict)
{
    // The checks work on the stored text, at most 63 characters, so a marker or blank beyond the
    // cut is not reported. The warnings are independent: "123 # x" gets one for the marker and one
    // for the blanks.
    const std::string &entry = verdict.entry;
    const int n = verdict.number;
    if (entry[0] == ';')
        Report(n, Severity::Warning,
               "starts with \";\", which does not make a comment: the line is an entry; "
               "start comments with \"#\"");
    size_t at = InlineCommentAt(entry);
    if (at != std::string::npos)
        Report(n, Severity::Warning,
               "has \"" + std::string(entry[at] == '/' ? "//" : entry.substr(at, 1)) +
                   "\" after the ID, which stays part of the entry, so the plain ID never "
                   "matches; put comments on a line of their own, or move them with "
                   "kestrawl-check --fix");
    if (entry.find_first_of(" \t") != std::string::npos)
        Report(n, Severity::Warning,
               "has a space or tab inside the entry, so it matches only an ID with the same "
               "blanks; remove them");
    // Trim leaves these two characters alone, so they can stand at either end of the entry as
    // well.
    if (entry.find_first_of("\v\f") != std::string::npos)
        Report(n, Severity::Warning,
               "has a vertical tab or form feed inside the entry, which the plugin keeps; "
               "remove it");
    if (verdict.cut)
        Report(n, Severity::Warning,
               "is longer than " + std::to_string(kMaxEntryLength) + " characters and is cut to " +
                   Quoted(entry) + ", which no longer matches the full ID; shorten it");
    uint64_t id;
    // An ID that parses gets at most the note on leading zeros and is done; the value in id itself
    // is not used.
    if (plughost::ParseIdText(entry.c_str(), &id)) {
        std::string rendered = WithoutLeadingZeros(entry);
        if (!rendered.empty())
            Report(n, Severity::Note,
                   Quoted(entry) + " has a leading zero, which the stand-in host never renders; " +
                       "it renders this ID as " + Quoted(rendered) +
                       "; fine only if your server renders IDs this way");
        return;
    }
    std::string steam = SteamIdAsDecimal(entry);
    if (!steam.empty())
        Report(n, Severity::Note,
               Quoted(entry) + " is a Steam ID the stand-in host renders as " + Quoted(steam) +
                   "; fine only if your server renders IDs in this form");
    else
        Report(n, Severity::Note,
               Quoted(entry) +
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

// Call it once, after the last Add: with lost entries, each call would report and count the
// warning again. The reference points into the checker and lives no longer than it does.
const ListSummary &ListChecker::Finish()
{
    // Unread blanks and comments cost the operator nothing, so they alone give no warning.
    if (summary_.lostEntries == 0)
        return summary_;
    // The warning stands at the first unread line, so the rest are counted without it: 3 unread
    // lines give "nor are the 2 lines after it".
    std::string others =
        summary_.unread == 1
            ? ""
            : ", nor are the " + Plural(summary_.unread - 1, "line", "lines") + " after it";
    Report(summary_.firstUnread, Severity::Warning,
           "is never read" + others + ": the table of " + std::to_string(kMaxEntries) +
               " entries is full, so " + Plural(summary_.lostEntries, "entry is", "entries are") +
               " lost; prune the list");
    return summary_;
}

bool CheckList(plughost::InputFile &file, const std::string &path, ListObserver *observer,
               ListSummary *summary, std::string *error)
{
    ListChecker checker(observer);
    DeliveredLine line;
    int got;
    // Stops at the end of the file and at a failed read alike; got tells them apart afterwards.
    // The summary is copied out in both cases, since the checker ends with this function.
    while ((got = ReadDeliveredLine(file, &line)) > 0)
        checker.Add(line);
    *summary = checker.Finish();
    if (got == 0)
        return true;
    *error = "cannot read " + Quoted(path) + " after line " + std::to_string(summary->lines) +
             ": " + std::strerror(file.Error());
    return false;
}

bool CheckListFile(const std::string &path, ListObserver *observer, ListSummary *summary,
                   std::string *error)
{
    std::unique_ptr<plughost::InputFile> file =
        plughost::OpenInputFile(path, plughost::SystemFileOps(), error);
    // OpenInputFile has left its reason in *error, which is kept behind the path. *summary is not
    // touched.
    if (!file) {
        *error = "cannot open " + Quoted(path) + ": " + *error;
        return false;
    }
    return CheckList(*file, path, observer, summary, error);
}

int FindRefusingLine(const ListSummary &summary, const std::string &idText)
{
    if (idText.empty())
        return 0;
    // The whole ID is compared with the stored text, so an ID of 64 characters does not match its
    // own entry cut to 63. Among repeats the earliest line is returned.
    for (const StoredEntry &entry : summary.entries) {
        if (EqualIgnoringCase(entry.text, idText))
            return entry.line;
    }
    return 0;
}

} // namespace listcheck
