// Mending a list file.
#include "list_fix.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <unordered_map>

namespace listcheck
{
namespace
{

constexpr int kEnd = plughost::InputFile::kEnd;
constexpr int kError = plughost::InputFile::kError;

bool IsUtf16(Encoding encoding)
{
    return encoding == Encoding::Utf16Le || encoding == Encoding::Utf16Be;
}

// A byte of the mended text, and what of the file it stands for.
struct Piece {
    char byte = 0;
    int rawLineEnds = 0;    // LF bytes of the file read for it, as the host splits there
    bool afterMark = false; // a byte-order mark was removed just before it
    bool afterNul = false;  // NUL characters of UTF-16 were dropped just before it

    void Carry(const Piece &removed)
    {
        rawLineEnds += removed.rawLineEnds;
        afterMark = afterMark || removed.afterMark;
        afterNul = afterNul || removed.afterNul;
    }
};

// The file's characters as UTF-8: UTF-16 decoded (its own mark and NUL
// characters dropped, and the UTF-8 marks before it), other files byte for
// byte.
class Decoder
{
  public:
    Decoder(plughost::InputFile &file, Encoding encoding)
        : file_(file), utf16_(IsUtf16(encoding)), littleEndian_(encoding == Encoding::Utf16Le),
          skipMarks_(utf16_)
    {
    }

    // The next piece: 0, kEnd or kError.
    int Next(Piece *piece)
    {
        if (skipMarks_) {
            skipMarks_ = false;
            SkipUtf8Marks();
        }
        if (!utf16_) {
            int c = RawByte();
            if (c < 0)
                return c;
            *piece = Piece();
            piece->byte = static_cast<char>(c);
            piece->rawLineEnds = c == '\n';
            return 0;
        }
        if (at_ == utf8_.size()) {
            int status = DecodeCharacter();
            if (status != 0)
                return status;
        }
        *piece = utf8_[at_++];
        return 0;
    }

    // Whether NUL characters were dropped after the last piece.
    bool DroppedNulAtEnd() const { return droppedNul_; }

  private:
    // A byte of the file, those read ahead first.
    int RawByte()
    {
        if (rawAt_ < raw_.size())
            return static_cast<unsigned char>(raw_[rawAt_++]);
        return file_.NextByte();
    }

    // Leaves in raw_ the bytes read after the last mark.  The end of the
    // file and a failed read stay, so the next read meets them again.
    void SkipUtf8Marks()
    {
        do {
            raw_.clear();
            for (int i = 0; i < 3; i++) {
                int c = file_.NextByte();
                if (c < 0)
                    return;
                raw_ += static_cast<char>(c);
            }
        } while (raw_ == "\xEF\xBB\xBF");
    }

    // One UTF-16 code unit, kEnd or kError; a lone last byte reads as 0xFFFD.
    int Unit()
    {
        int a = RawByte();
        if (a < 0)
            return a;
        unitLineEnds_ += a == '\n';
        int b = RawByte();
        if (b == kError)
            return kError;
        if (b == kEnd)
            return 0xFFFD;
        unitLineEnds_ += b == '\n';
        return littleEndian_ ? a | b << 8 : a << 8 | b;
    }

    // Decodes the next character into utf8_; 0, or kEnd or kError.  The
    // file's own mark is dropped, and so are NUL characters, which no UTF-16
    // text holds and which UTF-8 would turn into NUL bytes.
    int DecodeCharacter()
    {
        utf8_.clear();
        at_ = 0;
        while (utf8_.empty()) {
            int unit = heldUnit_ >= 0 ? heldUnit_ : Unit();
            heldUnit_ = -1;
            if (unit < 0)
                return unit;
            if (atStart_ && unit == 0xFEFF) {
                atStart_ = false;
                continue;
            }
            atStart_ = false;
            if (unit == 0) {
                droppedNul_ = true;
                continue;
            }
            int status = AppendCharacter(unit);
            if (status != 0)
                return status;
        }
        utf8_.front().afterNul = droppedNul_;
        droppedNul_ = false;
        utf8_.back().rawLineEnds = unitLineEnds_;
        unitLineEnds_ = 0;
        return 0;
    }

    int AppendCharacter(int unit)
    {
        unsigned long code = static_cast<unsigned long>(unit);
        if (unit >= 0xD800 && unit < 0xDC00) {
            int low = Unit();
            if (low == kError)
                return kError;
            if (low >= 0xDC00 && low < 0xE000) {
                code = 0x10000 + ((code - 0xD800) << 10) + static_cast<unsigned long>(low - 0xDC00);
            } else {
                code = 0xFFFD;
                heldUnit_ = low;
            }
        } else if (unit >= 0xDC00 && unit < 0xE000) {
            code = 0xFFFD;
        }
        AppendUtf8(code);
        return 0;
    }

    void Append(unsigned long byte)
    {
        Piece piece;
        piece.byte = static_cast<char>(byte);
        utf8_.push_back(piece);
    }

    void AppendUtf8(unsigned long code)
    {
        if (code < 0x80) {
            Append(code);
        } else if (code < 0x800) {
            Append(0xC0 | code >> 6);
            Append(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            Append(0xE0 | code >> 12);
            Append(0x80 | (code >> 6 & 0x3F));
            Append(0x80 | (code & 0x3F));
        } else {
            Append(0xF0 | code >> 18);
            Append(0x80 | (code >> 12 & 0x3F));
            Append(0x80 | (code >> 6 & 0x3F));
            Append(0x80 | (code & 0x3F));
        }
    }

    plughost::InputFile &file_;
    const bool utf16_;
    const bool littleEndian_;
    bool skipMarks_;
    bool atStart_ = true;
    bool droppedNul_ = false;
    int unitLineEnds_ = 0;
    int heldUnit_ = -1;
    std::string raw_; // bytes read ahead of the decoding
    size_t rawAt_ = 0;
    std::vector<Piece> utf8_; // the character being handed out
    size_t at_ = 0;
};

// The decoded text with every UTF-8 byte-order mark removed, also those
// that removing others brings together ("\xEF" "\xEF\xBB\xBF" "\xBB\xBF"), so
// that the mended list holds none.  Bytes that may still become part of a
// mark wait: they are always a run of "\xEF" and "\xEF\xBB", which a byte
// that fits no mark ends.
class MarkRemover
{
  public:
    explicit MarkRemover(Decoder &decoder) : decoder_(decoder) {}

    int Next(Piece *piece)
    {
        // Most bytes are no part of a mark and pass straight through.
        if (ready_.empty() && waiting_.empty()) {
            int status = decoder_.Next(piece);
            if (status == kError)
                return kError;
            if (status == kEnd)
                return Ended(piece);
            const unsigned char c = static_cast<unsigned char>(piece->byte);
            if (c != 0xEF && c != 0xBB && c != 0xBF) {
                piece->Carry(carry_);
                carry_ = Piece();
                released_ = true;
                return 0;
            }
            Push(*piece);
        }
        while (ready_.empty()) {
            Piece next;
            int status = decoder_.Next(&next);
            if (status == kError)
                return kError;
            if (status == kEnd)
                return Ended(piece);
            Push(next);
        }
        return Take(piece);
    }

    // What was removed after the last piece.
    const Piece &CarriedAtEnd() const { return carry_; }

  private:
    int Ended(Piece *piece)
    {
        Release();
        return Take(piece);
    }

    int Take(Piece *piece)
    {
        if (ready_.empty())
            return kEnd;
        *piece = ready_.front();
        ready_.pop_front();
        return 0;
    }

    // Longer runs are let through, so that memory stays bounded.
    static constexpr size_t kMaxWaiting = 4096;

    void Push(Piece piece)
    {
        piece.Carry(carry_);
        carry_ = Piece();
        const unsigned char c = static_cast<unsigned char>(piece.byte);
        const unsigned char last =
            waiting_.empty() ? 0 : static_cast<unsigned char>(waiting_.back().byte);
        if (c == 0xBF && last == 0xBB) {
            Remove(piece);
            return;
        }
        waiting_.push_back(piece);
        if ((c != 0xEF && (c != 0xBB || last != 0xEF)) || waiting_.size() >= kMaxWaiting)
            Release();
    }

    // Drops the mark that piece ends; what its bytes stood for goes on with
    // the next piece.  The marks the file starts with are told apart.
    void Remove(const Piece &piece)
    {
        carry_ = piece;
        carry_.byte = 0;
        for (int i = 0; i < 2; i++) {
            carry_.Carry(waiting_.back());
            waiting_.pop_back();
        }
        carry_.afterMark = carry_.afterMark || released_ || !waiting_.empty();
    }

    void Release()
    {
        released_ = released_ || !waiting_.empty();
        ready_.insert(ready_.end(), waiting_.begin(), waiting_.end());
        waiting_.clear();
    }

    Decoder &decoder_;
    std::vector<Piece> waiting_;
    std::deque<Piece> ready_;
    Piece carry_;
    bool released_ = false; // some byte has gone out
};

// The mended text as the mender reads it: marks removed and, when asked,
// every CR that is not followed by LF turned into LF.  It counts the lines
// of the file, as the host splits them, that begin in what it has handed
// out.
class MendedBytes
{
  public:
    MendedBytes(plughost::InputFile &file, Encoding encoding, bool crToLf)
        : decoder_(file, encoding), marks_(decoder_), crToLf_(crToLf)
    {
    }

    // The next byte, kEnd or kError.
    int Next()
    {
        int c = Peek();
        peeked_ = kNone;
        if (c < 0)
            return c;
        if (rawLineEnds_ >= hostLinesBegun_)
            hostLinesBegun_ = rawLineEnds_ + 1;
        rawLineEnds_ += next_.rawLineEnds;
        removedMark_ = removedMark_ || next_.afterMark;
        droppedNul_ = droppedNul_ || next_.afterNul;
        if (c != '\r' || !crToLf_ || Peek() == '\n')
            return c;
        convertedCr_ = true;
        return '\n';
    }

    int Peek()
    {
        if (peeked_ != kNone)
            return peeked_;
        Piece piece;
        int status = marks_.Next(&piece);
        if (status != 0)
            return peeked_ = status;
        next_ = piece;
        return peeked_ = static_cast<unsigned char>(piece.byte);
    }

    // The lines of the file that begin in the bytes handed out so far.
    int64_t HostLinesBegun() const { return hostLinesBegun_; }

    // True once a CR has been turned into LF, a mark removed or NUL
    // characters of UTF-16 dropped; cleared by asking.
    bool TakeConvertedCr() { return Take(&convertedCr_); }
    bool TakeRemovedMark() { return Take(&removedMark_); }
    bool TakeDroppedNul() { return Take(&droppedNul_); }

    // Once the end is met: what was dropped after the last byte counts as
    // dropped within it.
    void End()
    {
        removedMark_ = removedMark_ || marks_.CarriedAtEnd().afterMark;
        droppedNul_ = droppedNul_ || marks_.CarriedAtEnd().afterNul || decoder_.DroppedNulAtEnd();
    }

  private:
    static constexpr int kNone = -100;

    static bool Take(bool *flag)
    {
        bool was = *flag;
        *flag = false;
        return was;
    }

    Decoder decoder_;
    MarkRemover marks_;
    const bool crToLf_;
    int peeked_ = kNone;
    Piece next_;
    int64_t rawLineEnds_ = 0;
    int64_t hostLinesBegun_ = 0;
    bool convertedCr_ = false;
    bool removedMark_ = false;
    bool droppedNul_ = false;
};

// The line ending of a line read whole.
std::string LineEnd(const std::string &line)
{
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0)
        return "\r\n";
    return !line.empty() && line.back() == '\n' ? "\n" : "";
}

std::string QuotedList(const std::vector<std::string> &texts)
{
    std::string out;
    for (const std::string &text : texts)
        out += (out.empty() ? "" : ", ") + Quoted(text);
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

const char kMovedComment[] = "moved the comment after the ID onto a line of its own above it";
// A repeat made a comment changes nothing that the plugin refuses, as its
// words say.
const char kMadeComment[] = "made the entry a comment, as it repeats the entry of line ";

bool SaysItsChange(const std::string &what)
{
    return what.rfind(kMadeComment, 0) == 0;
}

class Mender
{
  public:
    Mender(MendedBytes &in, const ListSummary &checked, ByteSink *out, const MendLog &log,
           std::vector<Mend> firstMends)
        : in_(in), checked_(checked), out_(out), log_(log), told_(std::move(firstMends))
    {
    }

    // Mends every line; 0 when done, kError on a failed read, 1 on a failed
    // write.
    int Run()
    {
        for (;;) {
            int status = ReadHead();
            if (status < 0)
                return status;
            if (status == 0)
                break;
            if (!MendLine())
                return 1;
            TellLine(false);
        }
        // What the end of the file held besides: a mark, NUL characters,
        // perhaps an entry of its own.
        in_.End();
        number_++;
        firstOfLine_ = 0;
        TellLine(true);
        return 0;
    }

  private:
    // Reads the line up to what the host delivers and one byte more, so
    // that a line whose LF alone is cut is still read whole.
    int ReadHead()
    {
        head_.clear();
        firstOfLine_ = told_.size();
        for (;;) {
            int c = in_.Next();
            if (c == kError)
                return kError;
            if (c == kEnd)
                break;
            if (head_.empty())
                hostLine_ = in_.HostLinesBegun();
            head_ += static_cast<char>(c);
            if (c == '\n' || head_.size() == kLineBufferSize)
                break;
        }
        if (head_.empty())
            return 0;
        number_++;
        whole_ = head_.back() == '\n' || in_.Peek() < 0;
        return 1;
    }

    // The changes to the bytes of the line, told before those to its text.
    void TellConversions()
    {
        std::vector<Mend> conversions;
        if (in_.TakeConvertedCr() && !toldCr_) {
            toldCr_ = true;
            conversions.push_back(
                {number_, "turned line ends of a CR alone into LF, from this line on", {}, {}});
        }
        if (in_.TakeRemovedMark())
            conversions.push_back({number_, "removed a byte-order mark", {}, {}});
        if (in_.TakeDroppedNul())
            conversions.push_back(
                {number_, "dropped the NUL characters of the UTF-16 text", {}, {}});
        told_.insert(told_.begin() + static_cast<std::ptrdiff_t>(firstOfLine_), conversions.begin(),
                     conversions.end());
    }

    void Tell(std::string what) { told_.push_back({number_, std::move(what), {}, {}}); }

    bool MendLine()
    {
        DeliveredLine delivered;
        delivered.bytes = head_.substr(0, kLineBufferSize - 1);
        LineVerdict verdict = ClassifyText(PluginView(delivered));
        // Past the table nothing is read, so nothing there has a sure meaning.
        if (verdict.kind != LineKind::Entry || kept_ == kMaxEntries)
            return Pass("");
        bool clean = whole_ && head_.find('\0') == std::string::npos;
        size_t at = InlineCommentAt(verdict.entry);
        if (clean && at != std::string::npos)
            return MoveComment(verdict.trimmed, at);
        return Keep(verdict.entry);
    }

    // The comment goes on its own line, then the ID, on the line end of the
    // original.
    bool MoveComment(const std::string &text, size_t at)
    {
        std::string id = text.substr(0, text.find_last_not_of(" \t", at - 1) + 1);
        std::string comment = text.substr(at);
        if (comment[0] == ';')
            comment[0] = '#';
        Tell(kMovedComment);
        std::string end = LineEnd(head_);
        if (!Write(comment + (end.empty() ? "\n" : end)))
            return false;
        head_ = id + end;
        return Keep(ClassifyText(id).entry);
    }

    // Writes the line holding entry, made a comment when it repeats an
    // entry of the table.
    bool Keep(const std::string &entry)
    {
        std::string key = LowerCase(entry);
        auto first = firstSeen_.find(key);
        if (first == firstSeen_.end()) {
            firstSeen_[key] = {number_, written_ + 1};
            kept_++;
            came_.push_back(entry);
            return Pass("");
        }
        Tell(kMadeComment + std::to_string(first->second.inputLine));
        return Pass("# repeats line " + std::to_string(first->second.outputLine) + ": ");
    }

    // Writes prefix and the line, copying what lies past the head.
    bool Pass(const std::string &prefix)
    {
        if (!Write(prefix + head_))
            return false;
        if (whole_)
            return true;
        std::string chunk;
        for (int c = in_.Next(); c >= 0; c = in_.Next()) {
            chunk += static_cast<char>(c);
            if (c == '\n')
                break;
            if (chunk.size() == 4096 && !Write(chunk))
                return false;
            if (chunk.size() == 4096)
                chunk.clear();
        }
        return Write(chunk);
    }

    bool Write(const std::string &bytes)
    {
        for (char c : bytes)
            written_ += c == '\n';
        return bytes.empty() || out_->Write(bytes.data(), bytes.size());
    }

    // The entries the plugin stored from the lines of the file that begin
    // in this line of the mended text, or from all lines left at the end.
    std::vector<std::string> Gone(bool atEnd)
    {
        std::vector<std::string> gone;
        const int64_t last = in_.HostLinesBegun();
        for (; inputAt_ < checked_.entries.size() &&
               (atEnd || checked_.entries[inputAt_].line <= last);
             inputAt_++)
            gone.push_back(checked_.entries[inputAt_].text);
        return gone;
    }

    // Tells the mends of the line, and what they change of the entries in
    // force, or how the line comes into or falls out of force.
    void TellLine(bool atEnd)
    {
        TellConversions();
        std::vector<std::string> gone = Gone(atEnd);
        std::vector<std::string> came = came_;
        came_.clear();
        for (auto it = gone.begin(); it != gone.end();) {
            auto same = std::find(came.begin(), came.end(), *it);
            if (same == came.end()) {
                ++it;
                continue;
            }
            came.erase(same);
            it = gone.erase(it);
        }
        if (!gone.empty() || !came.empty())
            AddForceChange(std::move(gone), std::move(came));
        for (const Mend &mend : told_)
            log_(mend);
        told_.clear();
    }

    void AddForceChange(std::vector<std::string> gone, std::vector<std::string> came)
    {
        if (told_.empty()) {
            told_.push_back({number_, ForceWords(gone, came), {}, {}});
        } else if (!SaysItsChange(told_.back().what)) {
            told_.back().what += "; " + ForceChange(gone, came);
        }
        told_.back().gone = std::move(gone);
        told_.back().came = std::move(came);
    }

    // Why an entry comes into or falls out of force on a line no mend
    // touched: the table of entries freed or filled above it, or the
    // mends of the encoding and the line ends that split the file anew.
    std::string ForceWords(const std::vector<std::string> &gone,
                           const std::vector<std::string> &came) const
    {
        const std::string table = "the table of " + std::to_string(kMaxEntries) + " entries";
        if (gone.empty() && checked_.firstUnread != 0 && hostLine_ >= checked_.firstUnread)
            return "comes into force, as the mends above free a slot in " + table +
                   ": the plugin now reads the line and stores " + QuotedList(came);
        if (came.empty() && kept_ == kMaxEntries)
            return "falls out of force, as the mends above fill " + table +
                   " before it: the plugin no longer reads the line, nor stores " +
                   QuotedList(gone);
        return std::string(gone.empty()   ? "comes into force"
                           : came.empty() ? "falls out of force"
                                          : "changes") +
               " with the mends above: " + ForceChange(gone, came);
    }

    // Read through the map's iterators, which cppcheck does not follow.
    struct Seen {
        // cppcheck-suppress unusedStructMember
        int64_t inputLine;
        // cppcheck-suppress unusedStructMember
        uint64_t outputLine;
    };

    MendedBytes &in_;
    const ListSummary &checked_;
    ByteSink *out_;
    const MendLog &log_;
    std::vector<Mend> told_; // the mends of the line, told once it is written
    std::string head_;
    bool whole_ = false;
    bool toldCr_ = false;
    int64_t number_ = 0;
    int64_t hostLine_ = 0;   // the line of the file that holds the line's start
    size_t firstOfLine_ = 0; // where the line's mends start in told_
    size_t inputAt_ = 0;     // the first entry of the input not yet met
    std::vector<std::string> came_;
    uint64_t written_ = 0; // line ends written so far
    size_t kept_ = 0;      // entries of the mended list
    std::unordered_map<std::string, Seen> firstSeen_;
};

// Holds back the start of the mended list until it shows the list reads as
// UTF-8: a file whose NUL bytes the mends move to every other offset would
// read as UTF-16, and a second mend would then convert it.  Nothing is
// written of such a list.
class WindowedSink : public ByteSink
{
  public:
    explicit WindowedSink(ByteSink *out) : out_(out) {}

    bool Write(const char *data, size_t size) override
    {
        if (passing_)
            return out_->Write(data, size);
        window_.append(data, size);
        return window_.size() < kEncodingWindow || Finish();
    }

    // Writes what is held back; false when it may not or cannot be.
    bool Finish()
    {
        if (passing_)
            return true;
        Encoding encoding = DetectEncoding(window_);
        if (IsUtf16(encoding)) {
            refusal = std::string("the mended list would read as UTF-16 (") +
                      (encoding == Encoding::Utf16Le ? "little" : "big") +
                      "-endian), as its NUL bytes would stand at every other offset; remove the "
                      "NUL bytes, then mend the list";
            return false;
        }
        passing_ = true;
        return window_.empty() || out_->Write(window_.data(), window_.size());
    }

    std::string refusal;

  private:
    ByteSink *out_;
    std::string window_;
    bool passing_ = false;
};

} // namespace

bool FixList(plughost::InputFile &file, const ListSummary &checked, ByteSink *out,
             const MendLog &log, std::string *error)
{
    std::vector<Mend> first;
    if (checked.encoding == Encoding::Utf8Bom)
        first.push_back({1, "removed the UTF-8 byte-order mark", {}, {}});
    if (IsUtf16(checked.encoding))
        first.push_back({1,
                         std::string("converted the file from UTF-16 (") +
                             (checked.encoding == Encoding::Utf16Le ? "little" : "big") +
                             "-endian) to UTF-8",
                         {},
                         {}});
    MendedBytes in(file, checked.encoding, checked.crOnlyLineEnds || IsUtf16(checked.encoding));
    WindowedSink windowed(out);
    Mender mender(in, checked, &windowed, log, std::move(first));
    int status = mender.Run();
    if (status == 0 && !windowed.Finish())
        status = 1;
    if (status == kError)
        *error = std::string("cannot read the list again: ") + std::strerror(file.Error());
    else if (status == 1)
        *error = windowed.refusal.empty() ? "cannot write the mended list" : windowed.refusal;
    return status == 0;
}

bool FixListFile(const std::string &path, ByteSink *out, const MendLog &log, std::string *error)
{
    ListSummary checked;
    if (!CheckListFile(path, nullptr, &checked, error))
        return false;
    std::unique_ptr<plughost::InputFile> file =
        plughost::OpenInputFile(path, plughost::SystemFileOps(), error);
    if (!file) {
        *error = "cannot open " + QuotedName(path) + " again: " + *error;
        return false;
    }
    return FixList(*file, checked, out, log, error);
}

} // namespace listcheck
