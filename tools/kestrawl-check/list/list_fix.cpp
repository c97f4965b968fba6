// Mending a list.
#include "list/list_fix.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "list/id_forms.h"
#include "text_escape.h"

namespace listcheck
{
namespace
{

const char kMark[] = "\xEF\xBB\xBF";

bool IsUtf16(Encoding encoding)
{
    return encoding == Encoding::Utf16Le || encoding == Encoding::Utf16Be;
}

const char *Endianness(Encoding encoding)
{
    return encoding == Encoding::Utf16Le ? "little" : "big";
}

void AppendUtf8(std::string *text, unsigned long code)
{
    auto put = [text](unsigned long byte) { *text += static_cast<char>(byte); };
    if (code < 0x80) {
        put(code);
    } else if (code < 0x800) {
        put(0xC0 | code >> 6);
        put(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        put(0xE0 | code >> 12);
        put(0x80 | (code >> 6 & 0x3F));
        put(0x80 | (code & 0x3F));
    } else {
        put(0xF0 | code >> 18);
        put(0x80 | (code >> 12 & 0x3F));
        put(0x80 | (code >> 6 & 0x3F));
        put(0x80 | (code & 0x3F));
    }
}

// The list's text as UTF-8, a line at a time: the marks the file starts with
// dropped, UTF-16 decoded (its own mark and its NUL characters dropped, as
// UTF-8 would make NUL bytes of them), and, in UTF-16 or a file that has
// them, line ends of a CR alone turned into LF.  On the way it counts the
// lines the host splits the file into at LF bytes, so that every line of
// the text is told at the host's line that holds its start.
class Decoder
{
  public:
    Decoder(const std::string &raw, const ListSummary &checked)
        : raw_(raw), utf16_(IsUtf16(checked.encoding)),
          littleEndian_(checked.encoding == Encoding::Utf16Le),
          convertCr_(utf16_ || checked.crOnlyLineEnds)
    {
        while (raw_.compare(at_, 3, kMark) == 0)
            at_ += 3;
        if (utf16_ && at_ + 1 < raw_.size() && Unit(at_) == 0xFEFF)
            at_ += 2;
    }

    // The next line, its line end included; false at the end of the text.
    bool Next(std::string *line)
    {
        convertedCr_ = false;
        droppedNul_ = false;
        if (at_ >= raw_.size())
            return false;
        lineStart_ = fileLine_;
        if (utf16_)
            NextUtf16(line);
        else
            NextPlain(line);
        return true;
    }

    // Of the line last given: the host's line that holds its start.
    int64_t FileLine() const { return lineStart_; }
    bool ConvertedCr() const { return convertedCr_; }
    bool DroppedNul() const { return droppedNul_; }

  private:
    void NextPlain(std::string *line)
    {
        size_t end = at_;
        bool ends = false;
        while (end < raw_.size() && !ends) {
            const char c = raw_[end++];
            ends = c == '\n' || (c == '\r' && convertCr_ && !LfAt(end));
        }
        line->assign(raw_, at_, end - at_);
        convertedCr_ = ends && line->back() == '\r';
        if (convertedCr_)
            line->back() = '\n';
        CountLines(at_, end);
        at_ = end;
    }

    bool LfAt(size_t at) const { return at < raw_.size() && raw_[at] == '\n'; }

    // A character at a time, each at the line it ends up on.
    void NextUtf16(std::string *line)
    {
        line->clear();
        bool ends = false;
        while (at_ < raw_.size() && !ends) {
            const size_t from = at_;
            const unsigned long code = TakeCharacter();
            if (code == 0) {
                droppedNul_ = true;
            } else if (code == '\r' && !LfFollows()) {
                *line += '\n';
                convertedCr_ = true;
                ends = true;
            } else {
                AppendUtf8(line, code);
                ends = code == '\n';
            }
            CountLines(from, at_);
        }
    }

    // The code unit at at; a lone last byte, or none, reads as U+FFFD.
    unsigned long Unit(size_t at) const
    {
        if (at + 1 >= raw_.size())
            return 0xFFFD;
        const unsigned long a = static_cast<unsigned char>(raw_[at]);
        const unsigned long b = static_cast<unsigned char>(raw_[at + 1]);
        return littleEndian_ ? a | b << 8 : a << 8 | b;
    }

    // A surrogate that is not one of a pair reads as U+FFFD.
    unsigned long TakeCharacter()
    {
        const unsigned long unit = Unit(at_);
        at_ = std::min(at_ + 2, raw_.size());
        if (unit >= 0xD800 && unit < 0xDC00) {
            const unsigned long low = Unit(at_);
            if (low >= 0xDC00 && low < 0xE000) {
                at_ += 2;
                return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            }
        }
        return unit >= 0xD800 && unit < 0xE000 ? 0xFFFD : unit;
    }

    // Whether LF comes next, once NUL characters are dropped.
    bool LfFollows() const
    {
        size_t at = at_;
        while (Unit(at) == 0)
            at += 2;
        return Unit(at) == '\n';
    }

    // The host's lines that the LF bytes in raw_[from, to) end.
    void CountLines(size_t from, size_t to)
    {
        fileLine_ += std::count(raw_.begin() + static_cast<std::ptrdiff_t>(from),
                                raw_.begin() + static_cast<std::ptrdiff_t>(to), '\n');
    }

    const std::string &raw_;
    const bool utf16_;
    const bool littleEndian_;
    const bool convertCr_;
    int64_t fileLine_ = 1;  // the host's line at at_
    int64_t lineStart_ = 0; // the host's line of the line last given
    size_t at_ = 0;         // in raw_
    bool convertedCr_ = false;
    bool droppedNul_ = false;
};

// Removes every UTF-8 byte-order mark from line, also those that removing
// others brings together ("\xEF" "\xEF\xBB\xBF" "\xBB\xBF"); a mark never
// spans lines, as LF is no part of one.  Returns whether one was removed
// past the start of the text, which the marks the file starts with are not.
bool RemoveMarks(std::string *line, bool startsText)
{
    size_t kept = 0;
    bool removed = false;
    for (size_t i = 0; i < line->size(); i++) {
        (*line)[kept++] = (*line)[i];
        if (kept >= 3 && line->compare(kept - 3, 3, kMark) == 0) {
            kept -= 3;
            removed = removed || kept > 0 || !startsText;
        }
    }
    line->resize(kept);
    return removed;
}

// The line end of a line: CR LF, LF, or none at the end of the text.
std::string LineEnd(const std::string &line)
{
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0)
        return "\r\n";
    return !line.empty() && line.back() == '\n' ? "\n" : "";
}

// Keeps the entries the checker lists, at the line the mend is on.
class EntryListing : public ListObserver
{
  public:
    EntryListing(const int64_t &line, std::vector<LineText> *entries)
        : line_(line), entries_(entries)
    {
    }

    void OnLine(const LineVerdict &verdict, const DeliveredLine & /*line*/) override
    {
        if (verdict.kind == LineKind::Entry)
            entries_->push_back({line_, verdict.entry});
    }

  private:
    const int64_t &line_;
    std::vector<LineText> *entries_;
};

const char kMovedComment[] = "moved the comment after the ID onto a line of its own above it";

// Mends the decoded text line by line.  Each line it writes goes straight
// through the checker, so that the listing of the mended list is the
// checker's own, and at the line of the list it came from.
class Mender
{
  public:
    Mender(const std::string &list, const ListSummary &checked, const CheckRules &rules,
           const MendLog &log, MendedList *mended)
        : list_(list), checked_(checked), rules_(rules), log_(log), mended_(mended),
          decoder_(list, checked), listing_(line_, &mended->after),
          after_(&listing_, Encoding::Plain), written_(mended->bytes)
    {
    }

    bool Run(std::string *error)
    {
        TellEncoding();
        std::string line;
        FindHeaderRow();
        for (bool first = true; decoder_.Next(&line); first = false) {
            lineIndex_++;
            line_ = decoder_.FileLine();
            TellConversions(RemoveMarks(&line, first));
            MendLine(line);
            if (tooLarge_) {
                *error = "cannot mend the list: the mended list would hold more than " +
                         std::to_string(kMaxListBytes >> 20) + " MiB, the most the checker reads";
                return false;
            }
        }
        after_.Finish();
        const Encoding encoding = DetectEncoding(mended_->bytes);
        if (!IsUtf16(encoding))
            return true;
        *error = std::string("the mended list would read as UTF-16 (") + Endianness(encoding) +
                 "-endian), as its NUL bytes would stand at every other offset; remove the NUL "
                 "bytes, then mend the list";
        return false;
    }

  private:
    // A first pass over the lines to mend, as they are once decoded and
    // their marks removed.
    void FindHeaderRow()
    {
        Decoder lines(list_, checked_);
        HeaderFinder finder;
        std::string line;
        for (bool first = true; lines.Next(&line); first = false) {
            RemoveMarks(&line, first);
            if (finder.Add(ClassifyText(PluginView(line))))
                break;
        }
        headerRow_ = finder.Row();
    }

    void Tell(std::string what) { TellAt(line_, std::move(what)); }

    void TellAt(int64_t line, std::string what)
    {
        mended_->mends++;
        log_({line, std::move(what)});
    }

    void TellEncoding()
    {
        if (checked_.encoding == Encoding::Utf8Bom)
            TellAt(1, "removed the UTF-8 byte-order mark");
        if (IsUtf16(checked_.encoding))
            TellAt(1, std::string("converted the file from UTF-16 (") +
                          Endianness(checked_.encoding) + "-endian) to UTF-8");
    }

    // The changes to the bytes of the line, told before those to its text.
    void TellConversions(bool removedMark)
    {
        if (decoder_.ConvertedCr() && !toldCr_) {
            toldCr_ = true;
            Tell("turned line ends of a CR alone into LF, from this line on");
        }
        if (removedMark)
            Tell("removed a byte-order mark");
        if (decoder_.DroppedNul())
            Tell("dropped the NUL characters of the UTF-16 text");
    }

    void MendLine(const std::string &line)
    {
        const LineVerdict verdict = ClassifyText(PluginView(line));
        // Past the table nothing is read, so nothing there has a sure meaning.
        if (kept_ == kMaxEntries || verdict.kind == LineKind::Blank) {
            Write(line);
        } else if (verdict.kind == LineKind::Comment) {
            MendComment(line, verdict);
        } else if (lineIndex_ == headerRow_) {
            Tell("made the header row of the export a comment");
            CommentOut(line);
        } else {
            MendEntry(line, verdict);
        }
    }

    void MendEntry(const std::string &line, const LineVerdict &verdict)
    {
        const EntryExtra extra = ExtraOf(verdict);
        if (extra.extra == Extra::Invisible)
            RemoveInvisibles(line, extra.text);
        else if (extra.extra == Extra::CommentAfterId)
            MoveComment(line, verdict, extra.commentAt);
        else if (extra.extra == Extra::IdsInText && extra.ids.size() == 1)
            MoveId(line, extra.ids[0],
                   "moved the ID " + hostside::Quoted(extra.ids[0]) +
                       " onto a line of its own, below the line made a "
                       "comment");
        else
            Keep(verdict.entry, line);
    }

    // The ID of a "/ban ID" pasted from chat, which is surely to be blocked.
    void MendComment(const std::string &line, const LineVerdict &verdict)
    {
        const CommandId command = CommandIdOf(verdict);
        if (!command.bans) {
            Write(line);
            return;
        }
        MoveId(line, command.id,
               "moved the ID " + hostside::Quoted(command.id) + " of the command " +
                   hostside::Quoted(command.command) +
                   " onto a line of its own, below the command made a \"#\" comment");
    }

    // The line as it is meant once no invisible character is left, and
    // mended as such.
    void RemoveInvisibles(const std::string &line, const std::string &first)
    {
        Tell("removed " + first + " and every other invisible character of the line");
        const std::string end = LineEnd(line);
        const LineVerdict cleaned =
            ClassifyText(WithoutInvisibles(line.substr(0, line.size() - end.size())));
        MendLine(cleaned.trimmed + end);
    }

    // The whole line made a comment, on the line end of the original.
    void CommentOut(const std::string &line)
    {
        const std::string end = LineEnd(line);
        const std::string_view text(line);
        const size_t begin = text.find_first_not_of(" \t");
        const std::string_view whole = text.substr(
            begin, text.find_last_not_of(" \t\r", line.size() - end.size() - 1) + 1 - begin);
        Write("# ", whole, end.empty() ? "\n" : end);
    }

    // The one ID of a row, a link or a command goes on a line of its own,
    // below the whole line made a comment, on the line end of the original.
    void MoveId(const std::string &line, const std::string &id, std::string told)
    {
        Tell(std::move(told));
        CommentOut(line);
        Keep(id, id + LineEnd(line));
    }

    // The comment goes on a line of its own, then the ID, on the line end
    // of the original.  The comment runs to the end of the line, past what
    // the host delivers and past a NUL byte too.
    void MoveComment(const std::string &line, const LineVerdict &verdict, size_t at)
    {
        const std::string end = LineEnd(line);
        const std::string_view text(line);
        const size_t marker = text.find_first_not_of(" \t") + at;
        const std::string_view comment = text.substr(
            marker + 1, text.find_last_not_of(" \t\r", line.size() - end.size() - 1) - marker);
        const std::string id =
            verdict.trimmed.substr(0, verdict.trimmed.find_last_not_of(" \t", at - 1) + 1);
        Tell(kMovedComment);
        Write(line[marker] == ';' ? "#" : text.substr(marker, 1), comment,
              end.empty() ? "\n" : end);
        Keep(ClassifyText(id).entry, id + end);
    }

    // Writes the line text holding entry, made a comment when it repeats an
    // entry of the table.
    void Keep(const std::string &entry, const std::string &text)
    {
        const std::string decimal = Converted(entry, text);
        if (!decimal.empty()) {
            Tell("converted " + hostside::Quoted(entry) + " to " + hostside::Quoted(decimal) +
                 ", the decimal form the stand-in host renders");
            Keep(decimal, decimal + LineEnd(text));
            return;
        }
        const std::string key = LowerCase(entry);
        auto first = firstSeen_.find(key);
        if (first == firstSeen_.end()) {
            firstSeen_.emplace(key, Seen{line_, entry});
            kept_++;
            Write(text);
            return;
        }
        Tell("made the entry a comment, as it repeats the entry of line " +
             std::to_string(first->second.line));
        Write("# repeats " + hostside::Quoted(first->second.entry) + ": ", text);
    }

    // Under --strict, where the server renders decimal IDs alone: the
    // decimal of an entry in another ID form that is the whole line, or "".
    std::string Converted(const std::string &entry, const std::string &text) const
    {
        if (!rules_.strict || ClassifyText(text).trimmed != entry)
            return "";
        const std::string decimal = AccountOf(entry);
        return decimal == entry ? "" : decimal;
    }

    // Writes one line of the mended list, in parts, and checks it; none once
    // the mended list would hold more than the checker reads.
    void Write(std::string_view a, std::string_view b = {}, std::string_view c = {})
    {
        std::string &out = mended_->bytes;
        const size_t size = a.size() + b.size() + c.size();
        tooLarge_ = tooLarge_ || size > kMaxListBytes - out.size();
        if (size == 0 || tooLarge_)
            return;
        MakeRoom(&out, out.size() + size);
        out.append(a).append(b).append(c);
        DeliveredLine line;
        while (written_.Next(&line))
            after_.Add(line);
    }

    // Read through the map's iterators, which cppcheck does not follow.
    struct Seen {
        // cppcheck-suppress unusedStructMember
        int64_t line;
        // cppcheck-suppress unusedStructMember
        std::string entry;
    };

    const std::string &list_;
    const ListSummary &checked_;
    const CheckRules &rules_;
    const MendLog &log_;
    MendedList *mended_;
    Decoder decoder_;
    int64_t line_ = 0;      // the host's line of the list that the line being mended starts on
    int64_t lineIndex_ = 0; // of the lines being mended, from 1
    int64_t headerRow_ = 0; // among them, or 0
    EntryListing listing_;
    ListChecker after_;
    LineSplitter written_;
    size_t kept_ = 0; // entries of the mended list
    bool toldCr_ = false;
    bool tooLarge_ = false;
    std::unordered_map<std::string, Seen> firstSeen_; // each entry lower-cased
};

std::string QuotedList(const std::vector<std::string> &texts)
{
    std::string out;
    for (const std::string &text : texts)
        out += (out.empty() ? "" : ", ") + hostside::Quoted(text);
    return out;
}

// The change of what the plugin stores from a line, in words.
std::string ForceChange(const std::vector<std::string> &gone, const std::vector<std::string> &came)
{
    if (gone.empty())
        return "the plugin now stores " + QuotedList(came) + ", which it did not store before";
    if (came.empty())
        return "the plugin no longer stores " + QuotedList(gone);
    return "the plugin now stores " + QuotedList(came) + " in place of " + QuotedList(gone);
}

} // namespace

bool MendList(const std::string &list, const MendLog &log, MendedList *mended, std::string *error,
              const CheckRules &rules)
{
    *mended = MendedList();
    const ListSummary checked = CheckText(list, nullptr);
    mended->before = checked.entries;
    if (!Mender(list, checked, rules, log, mended).Run(error)) {
        *mended = MendedList();
        return false;
    }
    mended->removed = EntriesNotIn(mended->before, mended->after);
    mended->added = EntriesNotIn(mended->after, mended->before);
    return true;
}

std::vector<LineText> TableChanges(const MendedList &mended)
{
    std::map<int64_t, std::pair<std::vector<std::string>, std::vector<std::string>>> byLine;
    for (const LineText &entry : mended.removed)
        byLine[entry.line].first.push_back(entry.text);
    for (const LineText &entry : mended.added)
        byLine[entry.line].second.push_back(entry.text);
    std::vector<LineText> changes;
    for (const auto &change : byLine)
        changes.push_back({change.first, ForceChange(change.second.first, change.second.second)});
    return changes;
}

} // namespace listcheck
