// The list file's rules, as the plugin applies them.
#include "list/list_rules.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_set>

#include "id_text.h"
#include "list/id_forms.h"
#include "text_escape.h"

namespace listcheck
{
namespace
{

// Three bytes and the closing NUL, so sizeof gives 4. WithoutMarks subtracts that one, and
// LineSplitter's constructor indexes the array modulo 3.
const char kUtf8ByteOrderMark[] = "\xEF\xBB\xBF";

// The two ends differ: only spaces and tabs go at the front, while CR and LF go at the back too. A
// CR in front of text therefore stays in the result, and so do vertical tabs and form feeds at
// either end, which CheckEntry looks for. For a line of "  \r\n", begin is 2 but the search from
// the back finds nothing, so the result is empty.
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
    // A byte above 0x7F falls outside A to Z whether char is signed or not, so the bytes of a
    // UTF-8 character pass through unchanged.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Folds with the same FoldCase as LowerCase, so this comparison and the lower-cased map keys agree
// on which entries are equal. The sizes must be compared first, as the loop indexes b by the
// length of a.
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
    // On a text shorter than two bytes compare finds a difference instead of failing, so empty
    // input goes on to the counting below and ends as Plain.
    if (bytes.compare(0, 2, "\xFF\xFE") == 0)
        return Encoding::Utf16Le;
    if (bytes.compare(0, 2, "\xFE\xFF") == 0)
        return Encoding::Utf16Be;
    // An odd last byte belongs to no unit and is not counted. ASCII digits in little-endian order
    // put their NUL at odd offsets: the four bytes '7', NUL, '6', NUL make 2 units with odd at 2
    // and even at 0, and 4 > 2 gives Utf16Le. Exactly half the units is not enough.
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
    // Only text past the cut can matter. Blanks there leave nothing to store, and when the first
    // dropped character is a NUL its value is 0, which counts as no text, since the plugin would
    // stop at it.
    if (!line.cutByHost || line.firstDroppedText <= 0)
        return false;
    // A NUL within the delivered bytes ends what the plugin reads before the cut is reached, so
    // the dropped bytes would not have been stored anyway.
    if (line.bytes.find('\0') != std::string::npos)
        return false;
    switch (verdict.kind) {
    case LineKind::Blank:
        // The delivered part was all blank, so the first dropped character would have decided the
        // kind of the line. With "#" or "/" it would be a comment, and nothing is stored either
        // way.
        return line.firstDroppedText != '#' && line.firstDroppedText != '/';
    case LineKind::Entry:
        // An entry that already fills the plugin's limit would not grow with more bytes. One of
        // exactly that length is told as a cut entry instead, through HostHidesMoreOfEntry.
        return verdict.trimmed.size() < kMaxEntryLength;
    default:
        return false;
    }
}

// An entry of exactly 63 characters whose line goes on past the host's cut
// is cut all the same: the line holds a longer ID than the plugin stores.
bool HostHidesMoreOfEntry(const LineVerdict &verdict, const DeliveredLine &line)
{
    // ClassifyText sees only the delivered bytes, so it finds 63 characters and no cut. Add and
    // Unmarked use this result to set the cut flag that ClassifyText could not.
    return verdict.kind == LineKind::Entry && verdict.trimmed.size() == kMaxEntryLength &&
           line.firstDroppedText > 0 && line.bytes.find('\0') == std::string::npos;
}

// text without its UTF-8 byte-order marks.
std::string WithoutMarks(const std::string &text)
{
    std::string out = text;
    // The search starts over from the front after each removal, because taking a mark out can join
    // the bytes around it into a new one: EF, then EF BB BF, then BB BF. Each round shortens the
    // text by three bytes, so the loop ends.
    for (size_t at; (at = out.find(kUtf8ByteOrderMark)) != std::string::npos;)
        out.erase(at, sizeof kUtf8ByteOrderMark - 1);
    return out;
}

// What a mark that ends up in the stored entry does, for the one warning
// about it: the checks of the entry look at the line without the mark.
std::string MarkEffect(const LineVerdict &verdict, const LineVerdict &unmarked)
{
    // The stored text comes from the line with its mark, the kind from the line without it. For a
    // mark followed by "# note", the first byte is 0xEF, so verdict is an entry while unmarked is
    // a comment, and the first case applies.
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
    // commentAt is at least 1, as InlineCommentAt starts its search there, so the subtraction
    // cannot wrap. For "765 # x" it is 4; the search back from 3 stops at 2, and the ID is "765".
    const size_t end = entry.find_last_not_of(" \t", commentAt - 1);
    return end == std::string::npos ? "" : entry.substr(0, end + 1);
}

} // namespace

// A UTF-8 byte-order mark, repeated by careless conversions, may even stand
// before a UTF-16 text, which is then what matters.
Encoding DetectEncoding(const std::string &bytes)
{
    // Only the first kEncodingWindow bytes are judged, so the cost does not grow with the file,
    // and NUL bytes further on do not count.
    const std::string window = bytes.substr(0, kEncodingWindow);
    size_t at = 0;
    while (window.compare(at, 3, kUtf8ByteOrderMark) == 0)
        at += 3;
    // The marks must be gone before the NUL bytes are counted. Each is three bytes long, so one
    // mark left in front would swap odd and even offsets and, with them, the two byte orders; it
    // would also hide a UTF-16 mark behind it.
    Encoding utf16 = DetectUtf16(window.substr(at));
    if (utf16 != Encoding::Plain)
        return utf16;
    return at > 0 ? Encoding::Utf8Bom : Encoding::Plain;
}

// Capacity grows by doubling from 4096, so 5000 bytes ask for 8192. A text built up by many small
// appends, as Mender::Write does, is then moved only a few times. Neither the content nor the
// length changes.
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
    // Counts bytes, not whole marks, so a broken mark after whole ones is included: EF BB BF EF BB
    // followed by a digit gives 5. Next only uses the count to tell where a mark inside the text
    // may end.
    while (leadingMarks_ < bytes.size() &&
           bytes[leadingMarks_] == kUtf8ByteOrderMark[leadingMarks_ % 3])
        leadingMarks_++;
}

// Gives one line per call, its LF included, and a last line without LF as it stands. At the end of
// the bytes it returns false and moves nothing, which Mender relies on when it writes a line and
// then reads it back through the same splitter.
bool LineSplitter::Next(DeliveredLine *line)
{
    if (at_ >= bytes_.size())
        return false;
    const size_t lf = bytes_.find('\n', at_);
    const size_t end = lf == std::string::npos ? bytes_.size() : lf + 1;
    // A view, so that a very long line is not copied whole: only the first kDeliveredBytes of it
    // go into line->bytes, while the searches below still see all of it.
    const std::string_view whole = std::string_view(bytes_).substr(at_, end - at_);
    *line = DeliveredLine();
    line->offset = at_;
    line->fileLength = whole.size();
    line->bytes = std::string(whole.substr(0, kDeliveredBytes));
    line->cutByHost = whole.size() > kDeliveredBytes;
    if (line->cutByHost) {
        // The search starts at the first byte the host drops. The cast keeps a byte above 0x7F
        // positive where char is signed; a negative value would read as no dropped text in
        // HostCutChangesEntry.
        const size_t text = whole.find_first_not_of(" \t\r\n", kDeliveredBytes);
        if (text != std::string_view::npos)
            line->firstDroppedText = static_cast<unsigned char>(whole[text]);
    }
    // Looking at the first CR is enough: if text follows a later one, it follows the first too. In
    // "a\r\n" only line end characters come after it, so nothing is recorded; in "a\rb\n" the
    // offset is 1.
    const size_t cr = whole.find('\r');
    if (cr != std::string_view::npos &&
        whole.find_first_not_of(" \t\r\n", cr) != std::string_view::npos)
        line->crAloneAt = static_cast<int64_t>(cr);
    // The earliest offset in this line at which a mark would end past the leading ones. With 3
    // leading bytes at the first line it is 3 - 0 - 2 = 1, which skips the mark at 0. Adding 2
    // inside max before subtracting it keeps the unsigned result from wrapping: with no leading
    // marks, or on a later line, it is 0.
    const size_t marksEnd = std::max(leadingMarks_, at_ + 2) - at_ - 2;
    const size_t mark = whole.find(kUtf8ByteOrderMark, marksEnd);
    if (mark != std::string_view::npos)
        line->markAt = static_cast<int64_t>(mark);
    at_ = end;
    return true;
}

// Starts at 1, since a marker in first place decides the whole line elsewhere. A single "/" is
// passed over: in "a/b // c" the one at 1 is skipped and the result is 4. The "//" of a link
// counts as a marker too, so callers must look at what stands before it. The offset also holds in
// trimmed, of which entry is the front part.
size_t InlineCommentAt(const std::string &entry)
{
    size_t at = entry.find_first_of("#;/", 1);
    while (at != std::string::npos && entry[at] == '/' && entry.compare(at, 2, "//") != 0)
        at = entry.find_first_of("#;/", at + 1);
    return at;
}

namespace
{

// Whether the line, once its invisible characters are gone, is a comment or
// names one ID: what they hide then has one meaning.
bool NamesAnIdOrIsAComment(const LineVerdict &cleaned)
{
    if (cleaned.kind == LineKind::Comment)
        return true;
    if (cleaned.kind != LineKind::Entry)
        return false;
    // ExtraOf and this function call each other. It ends after one round, because the line given
    // here has had its invisible characters removed and so cannot reach the invisible branch
    // again.
    const EntryExtra extra = ExtraOf(cleaned);
    return extra.extra == Extra::CommentAfterId ||
           (extra.extra == Extra::IdsInText && extra.ids.size() == 1) ||
           (extra.extra == Extra::None && HasIdFormBlanksAside(cleaned.entry));
}

// The extras told by the whole line, before its comment and its IDs.
EntryExtra LineExtraOf(const LineVerdict &verdict)
{
    // The order decides which single finding a line gets. A leading ";" comes first, as the line
    // is then meant as a comment whatever it holds. The caller makes sure that entry is not empty
    // before its first character is read.
    EntryExtra extra;
    if (verdict.entry[0] == ';') {
        extra.extra = Extra::LeadingSemicolon;
        return extra;
    }
    // Searches trimmed, not entry, so that a number past the 63 characters the plugin stores is
    // still found.
    extra.text = ScientificNumberIn(verdict.trimmed);
    if (!extra.text.empty()) {
        extra.extra = Extra::ScientificId;
        return extra;
    }
    extra.text = InvisibleIn(verdict.trimmed);
    // An invisible character is told only where removing it leaves one clear meaning. A no-break
    // space after an ID qualifies; one between two words of other text does not, and then text is
    // cleared so that later steps start without a leftover name.
    if (!extra.text.empty() &&
        NamesAnIdOrIsAComment(ClassifyText(WithoutInvisibles(verdict.trimmed))))
        extra.extra = Extra::Invisible;
    else
        extra.text.clear();
    return extra;
}

} // namespace

// Gives the one reason why an entry is more than a plain ID, which the checker words and Mender
// acts on. The tests run from the surest to the loosest, and the first that fits wins. Blank lines
// and comments have an empty entry and get the default result.
EntryExtra ExtraOf(const LineVerdict &verdict)
{
    const std::string &entry = verdict.entry;
    if (entry.empty())
        return EntryExtra();
    EntryExtra extra = LineExtraOf(verdict);
    if (extra.extra != Extra::None)
        return extra;
    extra.commentAt = InlineCommentAt(entry);
    // An ID with a stray blank keeps its own warning, and its comment is
    // moved as any ID's; but a comment that holds an ID too makes a row of
    // IDs, of which no one is sure to be meant.
    const std::string id = IdPart(entry, extra.commentAt);
    if (extra.commentAt != std::string::npos && HasIdFormBlanksAside(id)) {
        // The comment is read from trimmed, so an ID in it is found even past the 63-character
        // cut. The marker takes two characters for "//" and one for "#" or ";".
        const size_t marker = extra.commentAt + (entry[extra.commentAt] == '/' ? 2 : 1);
        extra.ids = IdsIn(verdict.trimmed.substr(marker));
        if (extra.ids.empty()) {
            extra.extra = Extra::CommentAfterId;
            return extra;
        }
        extra.extra = Extra::IdsInText;
        // The ID before the marker joins the list unless the comment repeats it. "12 # see 34"
        // gives 12 and 34, which Mender leaves alone; "12 # 12" gives one ID, which it can move.
        if (std::none_of(extra.ids.begin(), extra.ids.end(), [&id](const std::string &other) {
                return LowerCase(other) == LowerCase(id);
            }))
            extra.ids.insert(extra.ids.begin(), id);
        return extra;
    }
    // A plain ID yields an empty list here and so ends with Extra::None. Coming before the vanity
    // test, this also means that a link with an ID in it is told for the ID, not for a name.
    extra.ids = IdsInsideText(verdict.trimmed);
    if (!extra.ids.empty()) {
        extra.extra = Extra::IdsInText;
        return extra;
    }
    extra.text = VanityNameIn(verdict.trimmed);
    if (!extra.text.empty())
        extra.extra = Extra::VanityLink;
    else if (extra.commentAt != std::string::npos)
        extra.extra = Extra::CommentAfterText;
    return extra;
}

// A header is a row with a separator and no ID in it. Extra::CommentAfterText must be allowed as
// well: in "name;steamid" the ";" at offset 4 looks like a comment marker, though it only
// separates columns.
bool IsHeaderRow(const LineVerdict &verdict)
{
    if (verdict.kind != LineKind::Entry ||
        verdict.trimmed.find_first_of(",;\t") == std::string::npos ||
        !IdsIn(verdict.trimmed).empty())
        return false;
    const Extra extra = ExtraOf(verdict).extra;
    return extra == Extra::None || extra == Extra::CommentAfterText;
}

namespace
{

// Whether a line holds an ID, what is left of one, or one that the mend
// brings to light: glued to a comment marker, hidden by invisible
// characters, or after "/ban" in a comment.
bool HoldsAnId(const LineVerdict &verdict)
{
    if (verdict.kind != LineKind::Entry)
        return CommandIdOf(verdict).bans;
    const Extra extra = ExtraOf(verdict).extra;
    // Judges the line as it is once cleaned. The call goes one level deep, since no invisible
    // character is left to lead back here.
    if (extra == Extra::Invisible)
        return HoldsAnId(ClassifyText(WithoutInvisibles(verdict.trimmed)));
    // Extra::CommentAfterId needs its own test because IdsIn does not split at "#" outside a link:
    // in "12#note" it finds no ID, although 12 is one.
    return extra == Extra::CommentAfterId || !IdsIn(verdict.trimmed).empty() ||
           !ScientificNumberIn(verdict.trimmed).empty();
}

} // namespace

bool HeaderFinder::Add(const LineVerdict &verdict)
{
    // Blank lines are counted too, so that the row is a line number in the caller's own count.
    lines_++;
    if (done_ || verdict.kind == LineKind::Blank)
        return done_;
    if (candidate_ == 0) {
        candidate_ = IsHeaderRow(verdict) ? lines_ : 0;
        done_ = candidate_ == 0;
        return done_;
    }
    const bool holdsAnId = HoldsAnId(verdict);
    if (holdsAnId)
        row_ = candidate_;
    done_ = holdsAnId;
    return done_;
}

// id may be set while bans is not: "/unban 12" names an ID, which CheckCommand reports, but only
// "/ban", in whatever letter case, lets Mender move it. CommandIdIn has to run first, as it fills
// in the command that is compared.
CommandId CommandIdOf(const LineVerdict &verdict)
{
    CommandId command;
    if (verdict.kind != LineKind::Comment)
        return command;
    command.id = CommandIdIn(verdict.trimmed, &command.command);
    command.bans = !command.id.empty() && LowerCase(command.command) == "/ban";
    return command;
}

// InfoOf uses a Kind's value as the index into this table, so the rows must stand in the order of
// the enumeration, one for each value. A row added, dropped or moved on one side alone gives
// findings another kind's name and severity. The table is built at the first call, and the
// reference stays valid after it.
const std::vector<KindInfo> &FindingKinds()
{
    static const std::vector<KindInfo> kinds = {
        {Kind::BomAtStart, "bom-at-start", Severity::Warning,
         "a UTF-8 byte-order mark starts the file"},
        {Kind::Utf16, "utf16", Severity::Warning, "the file is UTF-16"},
        {Kind::CrLineEnds, "cr-line-ends", Severity::Warning, "line ends of a CR alone"},
        {Kind::BomInEntry, "bom-in-entry", Severity::Warning,
         "a byte-order mark further on sticks to an entry"},
        {Kind::BomUnstored, "bom-unstored", Severity::Note,
         "a byte-order mark the plugin does not store"},
        {Kind::HostCut, "host-cut", Severity::Warning,
         "the host's cut at 255 bytes changes the entry"},
        {Kind::NulByte, "nul-byte", Severity::Warning, "a NUL byte hides the rest of the line"},
        {Kind::LeadingSemicolon, "leading-semicolon", Severity::Warning,
         "a line starting with \";\" is an entry"},
        {Kind::ScientificId, "scientific-id", Severity::Warning,
         "an ID a spreadsheet wrote as a number, 7.65612E+16"},
        {Kind::InvisibleChar, "invisible-char", Severity::Warning,
         "a no-break or zero-width space by an ID"},
        {Kind::HeaderRow, "header-row", Severity::Warning,
         "the header row of an export, above rows of IDs"},
        {Kind::CommandId, "command-id", Severity::Warning,
         "a comment that holds a chat command's ID, /ban ID"},
        {Kind::CommentAfterId, "comment-after-id", Severity::Warning,
         "#, // or ; after an ID stays in the entry"},
        {Kind::CommentAfterText, "comment-after-text", Severity::Warning,
         "#, // or ; after text that is not an ID"},
        {Kind::IdInText, "id-in-text", Severity::Warning,
         "an ID inside other text (a row, a link)"},
        {Kind::VanityLink, "vanity-link", Severity::Warning,
         "a profile link that holds a name, not an ID"},
        {Kind::BlankInside, "blank-inside", Severity::Warning, "a space or tab inside an entry"},
        {Kind::ControlInside, "control-inside", Severity::Warning,
         "a vertical tab or form feed in an entry"},
        {Kind::EntryCut, "entry-cut", Severity::Warning, "an entry cut at 63 characters"},
        {Kind::HighBytes, "high-bytes", Severity::Note,
         "bytes above 0x7F, whose case a locale may fold"},
        {Kind::LeadingZero, "leading-zero", Severity::Note, "a decimal ID with a leading zero"},
        {Kind::SteamForm, "steam-form", Severity::Note,
         "a Steam ID, STEAM_X:Y:Z, [U:1:Z] or U:1:Z"},
        {Kind::NotDecimal, "not-decimal", Severity::Note, "an entry in no ID form"},
        {Kind::Repeat, "repeat", Severity::Warning, "the same entry twice, case ignored"},
        {Kind::SameAccount, "same-account", Severity::Note,
         "one account in two forms on two lines"},
        {Kind::NoEntries, "no-entries", Severity::Warning,
         "no entry at all: the plugin blocks nobody"},
        {Kind::TableFull, "table-full", Severity::Warning,
         "entries lost past the 1024-entry table"},
    };
    return kinds;
}

const KindInfo &InfoOf(Kind kind)
{
    return FindingKinds()[static_cast<size_t>(kind)];
}

// Makes the key under which repeats are found, here and in Mender. Both must use it, or the mend
// and the check would disagree on what repeats.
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

// The order matters: the host's cut comes first, then the plugin's stop at the first NUL among
// what was delivered. strlen finds that NUL, so the bytes "12", NUL, "34" become "12". Without a
// NUL the terminator of c_str ends the text.
std::string PluginView(const std::string &line)
{
    const std::string delivered = line.substr(0, kDeliveredBytes);
    return std::string(delivered.c_str(), std::strlen(delivered.c_str()));
}

std::string PluginView(const DeliveredLine &line)
{
    return PluginView(line.bytes);
}

// One "/" at the front is enough for a comment, unlike inside an entry, where InlineCommentAt asks
// for two. trimmed keeps the full text even when entry is cut, so the other checks can see what
// the plugin loses. The line number is left for the caller to set.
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

ListChecker::ListChecker(ListObserver *observer, Encoding encoding, const CheckRules &rules,
                         int64_t headerRow)
    : observer_(observer), rules_(rules)
{
    summary_.encoding = encoding;
    summary_.headerRow = headerRow;
}

void ListChecker::Report(int64_t line, Kind kind, std::string message)
{
    // Counts by the kind's own severity, before strict raises notes to warnings. Finish relies on
    // this: a mere note must not silence its finding about an empty list just because strict is
    // on.
    causes_ += InfoOf(kind).severity == Severity::Warning;
    const Severity severity = rules_.strict ? Severity::Warning : InfoOf(kind).severity;
    (severity == Severity::Warning ? summary_.warnings : summary_.notes)++;
    // Without an observer the counts are still kept, which is how MendList gets its summary of the
    // list before mending.
    if (observer_ != nullptr)
        observer_->OnFinding({line, severity, kind, std::move(message)});
}

// Lines must come in file order, one call each, as numbers, repeats and the full table all build
// on the earlier ones. The observer gets a line before the findings about it.
void ListChecker::Add(const DeliveredLine &line)
{
    LineVerdict verdict = ClassifyText(PluginView(line));
    verdict.number = static_cast<int64_t>(++summary_.lines);
    verdict.cut = verdict.cut || HostHidesMoreOfEntry(verdict, line);
    // Not all read, so not all warned about; but a mend must leave none.
    if (!IsUtf16(summary_.encoding)) {
        // UTF-16 is left out because its line ends would mislead: the NUL between CR and LF counts
        // as text after the CR, so a normal line end would look like a CR alone.
        summary_.crOnlyLineEnds = summary_.crOnlyLineEnds || HasCrOnlyLineEnds(line);
        summary_.innerMarks = summary_.innerMarks || line.markAt >= 0;
    }
    // Tested before anything is stored, so the table never grows past kMaxEntries. From then on
    // every line is unread, blank lines and comments included.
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
    // Given the line without its marks, so that a "/ban" command behind a byte-order mark is still
    // seen as a comment with an ID.
    CheckCommand(unmarked);
    if (verdict.kind != LineKind::Entry)
        return;
    if (unmarked.kind == LineKind::Entry)
        CheckEntry(unmarked);
    // Uses the entry with its mark, because that is what the plugin stores and compares: an ID and
    // the same ID behind a mark are two entries, not a repeat.
    CheckRepeat(verdict);
}

void ListChecker::AddUnread(const LineVerdict &verdict, const DeliveredLine &line)
{
    summary_.unread++;
    if (summary_.firstUnread == 0)
        summary_.firstUnread = verdict.number;
    // Only entries count as lost. A full table followed by nothing but blank lines and comments
    // gives no warning in Finish.
    if (verdict.kind == LineKind::Entry)
        summary_.lostEntries++;
    if (observer_ == nullptr)
        return;
    // The observer gets a fresh verdict without text, so one that collects entries, such as
    // EntryListing, cannot take up a line the plugin never reads.
    LineVerdict unread;
    unread.number = verdict.number;
    unread.kind = LineKind::Unread;
    observer_->OnLine(unread, line);
}

LineVerdict ListChecker::Unmarked(const LineVerdict &verdict, const DeliveredLine &line) const
{
    // The mark that starts the file is not in markAt, as LineSplitter skips the leading ones, so
    // it has to be recognised by line number and encoding.
    const bool fileMark = verdict.number == 1 && summary_.encoding == Encoding::Utf8Bom;
    if (!fileMark && line.markAt < 0)
        return verdict;
    // The view is cut first and the marks are removed after, as the host counts their bytes in its
    // 255. The number has to be copied over, since ClassifyText does not set it.
    LineVerdict unmarked = ClassifyText(WithoutMarks(PluginView(line)));
    unmarked.number = verdict.number;
    unmarked.cut = unmarked.cut || HostHidesMoreOfEntry(verdict, line);
    return unmarked;
}

void ListChecker::CheckFileForm(const LineVerdict &verdict, const LineVerdict &unmarked,
                                const DeliveredLine &line)
{
    if (verdict.number == 1 && summary_.encoding == Encoding::Utf8Bom)
        Report(1, Kind::BomAtStart,
               "starts with a UTF-8 byte-order mark, " + MarkEffect(verdict, unmarked) +
                   "; save the file as UTF-8 without BOM, or mend it with kestrawl-check --fix");
    else if (verdict.number == 1 && IsUtf16(summary_.encoding))
        Report(1, Kind::Utf16,
               std::string("begins a UTF-16 (") +
                   (summary_.encoding == Encoding::Utf16Le ? "little" : "big") +
                   "-endian) file, which the plugin reads as junk (of this line it stores " +
                   StoredText(verdict) +
                   "); save it as UTF-8 without BOM, or convert it with kestrawl-check --fix");
    if (IsUtf16(summary_.encoding) || !HasCrOnlyLineEnds(line))
        return;
    std::string where = "the first at byte " + std::to_string(line.crAloneAt + 1);
    // Offsets count from 0, so the offset equal to kDeliveredBytes is already the first byte the
    // host drops; hence >=, while the message shows the offset plus one.
    if (line.crAloneAt >= static_cast<int64_t>(kDeliveredBytes))
        where += ", past the " + std::to_string(kDeliveredBytes) + " bytes the host delivers";
    Report(verdict.number, Kind::CrLineEnds,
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
    // The sum is the end of the stored entry within the line. With 2 leading blanks and an entry
    // of 12 bytes it is 14, so a mark at 13 sticks to the entry and one at 14 does not. Comparing
    // with view.size() rules out a mark past the host's cut or behind a NUL.
    if (verdict.kind == LineKind::Entry && at < view.size() &&
        at < view.find_first_not_of(" \t") + verdict.entry.size())
        Report(verdict.number, Kind::BomInEntry,
               "holds " + mark + ", as joining files with cat leaves, " +
                   MarkEffect(verdict, unmarked) + "; mend it with kestrawl-check --fix");
    else
        Report(verdict.number, Kind::BomUnstored,
               "holds " + mark +
                   ", which the plugin does not store; kestrawl-check --fix "
                   "removes it");
}

// Findings about the bytes the host delivers, whatever the line became.
void ListChecker::CheckDelivery(const LineVerdict &verdict, const DeliveredLine &line)
{
    // The two findings here exclude each other, since HostCutChangesEntry is false when a NUL
    // stands in the delivered bytes.
    if (HostCutChangesEntry(verdict, line))
        Report(verdict.number, Kind::HostCut,
               "takes " + std::to_string(line.fileLength) + " bytes; the host delivers only " +
                   "its first " + std::to_string(kDeliveredBytes) +
                   ", so the plugin stores less of it than the line holds; shorten it");
    if (line.bytes.find('\0') != std::string::npos)
        Report(verdict.number, Kind::NulByte,
               "contains a NUL byte; the plugin ignores everything from it on; remove it");
}

// Findings about an entry the plugin stores.
void ListChecker::CheckEntry(const LineVerdict &verdict)
{
    const std::string &entry = verdict.entry;
    const int64_t n = verdict.number;
    // A headerRow of 0 means none and matches no line, as numbers start at 1.
    if (n == summary_.headerRow) {
        Report(n, Kind::HeaderRow,
               "is the header row of an export, above rows that hold IDs, which the plugin "
               "stores as the entry " +
                   hostside::Quoted(entry) +
                   "; make it a comment with \"#\", or let kestrawl-check --fix do it");
        return;
    }
    const EntryExtra extra = ExtraOf(verdict);
    // Findings that explain the whole line end the checks here. Otherwise their consequences, such
    // as the blanks in a table's row, would be told as separate problems. The checks after this
    // one may add several findings to one line.
    if (ReportWhole(n, extra, entry))
        return;
    const size_t at = extra.commentAt;
    if (at != std::string::npos)
        ReportComment(n, extra, entry);
    // The rest is about the ID alone, before any comment.
    const std::string id = IdPart(entry, at);
    if (id.empty())
        return;
    if (id.find_first_of(" \t") != std::string::npos)
        Report(n, Kind::BlankInside,
               "has a space or tab inside the entry, so it matches only an ID with the same "
               "blanks; remove them");
    if (id.find_first_of("\v\f") != std::string::npos)
        Report(n, Kind::ControlInside,
               "has a vertical tab or form feed inside the entry, which the plugin keeps; "
               "remove it");
    if (std::any_of(id.begin(), id.end(), [](char c) { return (c & 0x80) != 0; }))
        Report(n, Kind::HighBytes,
               "holds bytes above 0x7F in its entry; the checker folds letter case as the C "
               "locale does (A to Z only), but a server running in another locale may fold "
               "those bytes too, so it may refuse other letter cases of the entry and see "
               "repeats the checker does not");
    // A cut entry, or one with a comment, never matches; its form is moot.
    if (verdict.cut && at == std::string::npos) {
        Report(n, Kind::EntryCut,
               "is longer than " + std::to_string(kMaxEntryLength) + " characters and is cut to " +
                   hostside::Quoted(entry) + ", which no longer matches the full ID; shorten it");
        return;
    }
    CheckIdForm(n, id);
}

// A line meant as a comment, a number that lost its digits, characters
// that no one sees, a row or a link: the entry never matches as a whole,
// and what else it holds follows from that.
bool ListChecker::ReportWhole(int64_t n, const EntryExtra &extra, const std::string &entry)
{
    switch (extra.extra) {
    case Extra::LeadingSemicolon:
        Report(n, Kind::LeadingSemicolon,
               "starts with \";\", which does not make a comment: the line is an entry; "
               "start comments with \"#\"");
        return true;
    case Extra::ScientificId:
        Report(n, Kind::ScientificId,
               "holds " + hostside::Quoted(extra.text) +
                   ", an ID that a spreadsheet wrote in scientific notation: its last digits "
                   "are lost, so no ID can be read back from it; export the column as text, "
                   "and list the IDs again");
        return true;
    // The entry is classified again without its invisible characters to pick the wording: a
    // zero-width space before "# note" turns a comment into an entry, while one beside an ID only
    // spoils the match.
    case Extra::Invisible:
        Report(n, Kind::InvisibleChar,
               "holds " + extra.text + ", which no one sees but the plugin keeps in the entry " +
                   hostside::Quoted(entry) +
                   (ClassifyText(WithoutInvisibles(entry)).kind == LineKind::Comment
                        ? ", so the comment is an entry"
                        : ", so it never matches the ID meant") +
                   "; remove it, or mend it with kestrawl-check --fix");
        return true;
    case Extra::IdsInText:
        ReportIdsInside(n, extra.ids);
        return true;
    case Extra::VanityLink:
        Report(n, Kind::VanityLink,
               "is a profile link that holds the name " + hostside::Quoted(extra.text) +
                   ", not an ID, and the plugin compares IDs, so it blocks nobody; list the "
                   "player's ID, which the profile's link under /profiles/ holds");
        return true;
    default:
        return false;
    }
}

// A chat command pasted into the list, which the plugin reads as a comment.
void ListChecker::CheckCommand(const LineVerdict &verdict)
{
    const CommandId command = CommandIdOf(verdict);
    // CommandIdOf leaves the ID empty for lines that are not comments, so the kind needs no test
    // of its own.
    if (command.id.empty())
        return;
    const std::string says = "is read as a comment, as it starts with \"/\", yet it holds the ID " +
                             hostside::Quoted(command.id) + " after the command " +
                             hostside::Quoted(command.command) +
                             ", so the plugin blocks nobody by it; ";
    Report(verdict.number, Kind::CommandId,
           says + (command.bans ? "put the ID on a line of its own, or move it there with "
                                  "kestrawl-check --fix"
                                : "if the player is to be blocked, put the ID on a line of "
                                  "its own"));
}

void ListChecker::ReportIdsInside(int64_t n, const std::vector<std::string> &ids)
{
    // Only a line with one ID is promised a fix, matching Mender::MendEntry, which moves an ID
    // when it is the only one found.
    if (ids.size() == 1) {
        Report(n, Kind::IdInText,
               "holds the ID " + hostside::Quoted(ids[0]) +
                   " inside other text; the plugin compares whole lines, so that ID never "
                   "matches; put it on a line of its own, or move it there with kestrawl-check "
                   "--fix");
        return;
    }
    std::string listed;
    for (const std::string &id : ids)
        listed += (listed.empty() ? "" : ", ") + hostside::Quoted(id);
    Report(n, Kind::IdInText,
           "holds the IDs " + listed +
               " inside other text; the plugin compares whole lines, so those IDs never match; "
               "put each on a line of its own");
}

void ListChecker::ReportComment(int64_t n, const EntryExtra &extra, const std::string &entry)
{
    const size_t at = extra.commentAt;
    // A "/" found by InlineCommentAt is the first of two, so it is shown as "//"; the other
    // markers are a single character.
    const std::string marker = "has \"" + (entry[at] == '/' ? "//" : entry.substr(at, 1)) + "\"";
    if (extra.extra == Extra::CommentAfterId)
        Report(n, Kind::CommentAfterId,
               marker + " after the ID, which stays part of the entry, so the plain ID never "
                        "matches; put comments on a line of their own, or move them with "
                        "kestrawl-check --fix");
    else
        Report(n, Kind::CommentAfterText,
               marker + " after text that is not an ID, which stays part of the entry, as does all "
                        "that follows it; put comments on a line of their own");
}

// Reports at most one finding, and none for a decimal without leading zeros. "0012" parses and is
// told with "12" as its rendered form. Only whether the text parses matters here; the number
// itself is not used.
void ListChecker::CheckIdForm(int64_t n, const std::string &entry)
{
    uint64_t id;
    if (hostside::ParseIdText(entry.c_str(), &id)) {
        std::string rendered = WithoutLeadingZeros(entry);
        if (!rendered.empty())
            Report(n, Kind::LeadingZero,
                   hostside::Quoted(entry) +
                       " has a leading zero, which the stand-in host never renders; " +
                       "it renders this ID as " + hostside::Quoted(rendered) +
                       "; fine only if your server renders IDs this way");
        return;
    }
    std::string steam = SteamIdAsDecimal(entry);
    if (!steam.empty())
        Report(n, Kind::SteamForm,
               hostside::Quoted(entry) + " is a Steam ID the stand-in host renders as " +
                   hostside::Quoted(steam) + "; fine only if your server renders IDs in this form");
    else
        Report(n, Kind::NotDecimal,
               hostside::Quoted(entry) +
                   " is not an unsigned decimal 64-bit ID as the stand-in host renders IDs; "
                   "fine only if your server renders IDs this way");
}

void ListChecker::CheckRepeat(const LineVerdict &verdict)
{
    // emplace leaves an existing key alone, so every later repeat names the first line that held
    // the entry.
    auto first = firstSeen_.emplace(LowerCase(verdict.entry), verdict.number);
    if (!first.second) {
        Report(verdict.number, Kind::Repeat,
               "repeats the entry of line " + std::to_string(first.first->second) +
                   " (letter case ignored); remove one of them");
        return;
    }
    const std::string account = AccountOf(verdict.entry);
    if (account.empty())
        return;
    auto same = accounts_.emplace(account, Seen{verdict.number, verdict.entry});
    if (!same.second)
        Report(verdict.number, Kind::SameAccount,
               hostside::Quoted(verdict.entry) + " names the same account as " +
                   hostside::Quoted(same.first->second.entry) + " on line " +
                   std::to_string(same.first->second.line) +
                   ", which the stand-in host renders as " + hostside::Quoted(account) +
                   "; keep the one form your server renders");
}

const ListSummary &ListChecker::Finish()
{
    // A list left empty by a pitfall already told is told once.
    if (summary_.entries.empty() && causes_ == 0)
        Report(1, Kind::NoEntries,
               "holds no entry, as every line is blank or a comment, so the plugin blocks "
               "nobody; list the IDs to block, one to a line");
    if (summary_.lostEntries == 0)
        return summary_;
    // The message already names the first unread line, so the rest are counted without it. A lost
    // entry implies that firstUnread is set.
    std::string others = summary_.unread == 1
                             ? ""
                             : ", nor are the " +
                                   hostside::Plural(summary_.unread - 1, "line", "lines") +
                                   " after it";
    Report(summary_.firstUnread, Kind::TableFull,
           "is never read" + others + ": the table of " + std::to_string(kMaxEntries) +
               " entries is full, so " +
               hostside::Plural(summary_.lostEntries, "entry is", "entries are") +
               " lost; prune the list");
    return summary_;
}

namespace
{

// The line of an export's header row, as the host numbers the lines; 0 when
// there is none, or when an old Mac line comes first, whose parts only the
// mend tells apart.
int64_t FindHeaderRow(const std::string &bytes, Encoding encoding)
{
    if (IsUtf16(encoding))
        return 0;
    HeaderFinder finder;
    LineSplitter lines(bytes);
    DeliveredLine line;
    // Next must come first in the condition, as it fills in the line whose crAloneAt is read.
    while (lines.Next(&line) && line.crAloneAt < 0) {
        // The marks are removed because one glued to an ID would hide the very row that confirms
        // the header, and one before "#" would make a comment look like an entry.
        if (finder.Add(ClassifyText(WithoutMarks(PluginView(line)))))
            break;
    }
    return finder.Row();
}

} // namespace

// Reads the bytes twice: a header row is only confirmed by a line below it, yet the checker needs
// its number when it gets there. The summary is returned by value, as Finish refers to a member of
// the local checker.
ListSummary CheckText(const std::string &bytes, ListObserver *observer, const CheckRules &rules)
{
    const Encoding encoding = DetectEncoding(bytes);
    ListChecker checker(observer, encoding, rules, FindHeaderRow(bytes, encoding));
    LineSplitter lines(bytes);
    DeliveredLine line;
    while (lines.Next(&line))
        checker.Add(line);
    return checker.Finish();
}

// Returns the first line whose stored entry equals the whole ID text, or 0 for none. An entry cut
// at 63 characters is compared as cut, so it does not match the longer ID it came from.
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
