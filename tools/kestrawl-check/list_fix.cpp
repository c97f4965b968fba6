// Mending a list file.
#include "list_fix.h"

#include <cstring>
#include <map>
#include <memory>

namespace listcheck
{
namespace
{

constexpr int kEnd = plughost::InputFile::kEnd;
constexpr int kError = plughost::InputFile::kError;

// The file's bytes as UTF-8 with the line ends the host splits at: leading
// UTF-8 byte-order marks dropped, UTF-16 decoded, and, when asked, every CR
// that is not followed by LF turned into LF.
class MendedBytes
{
  public:
    MendedBytes(plughost::InputFile &file, Encoding encoding, bool crToLf)
        : file_(file), utf16_(encoding == Encoding::Utf16Le || encoding == Encoding::Utf16Be),
          littleEndian_(encoding == Encoding::Utf16Le), crToLf_(crToLf),
          skipMarks_(encoding != Encoding::Plain)
    {
    }

    // The next byte, kEnd or kError.
    int Next()
    {
        int c = Peek();
        peeked_ = kNone;
        if (c != '\r' || !crToLf_ || Peek() == '\n')
            return c;
        convertedCr_ = true;
        return '\n';
    }

    int Peek()
    {
        if (peeked_ == kNone)
            peeked_ = Decoded();
        return peeked_;
    }

    // True once a CR has been turned into LF, or a NUL character of UTF-16
    // dropped; cleared by asking.
    bool TakeConvertedCr() { return Take(&convertedCr_); }
    bool TakeDroppedNul() { return Take(&droppedNul_); }

  private:
    static constexpr int kNone = -100;

    static bool Take(bool *flag)
    {
        bool was = *flag;
        *flag = false;
        return was;
    }

    int Decoded()
    {
        if (skipMarks_) {
            skipMarks_ = false;
            SkipUtf8Marks();
        }
        if (!utf16_)
            return RawByte();
        if (at_ == utf8_.size()) {
            int status = DecodeCharacter();
            if (status != 0)
                return status;
        }
        return static_cast<unsigned char>(utf8_[at_++]);
    }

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
        int b = RawByte();
        if (b == kError)
            return kError;
        if (b == kEnd)
            return 0xFFFD;
        return littleEndian_ ? a | b << 8 : a << 8 | b;
    }

    // Decodes the next character into utf8_; 0, or kEnd or kError.  Marks
    // at the start are dropped, and so are NUL characters, which no UTF-16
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
            if (atStart_ && unit == 0xFEFF)
                continue;
            atStart_ = false;
            if (unit == 0) {
                droppedNul_ = true;
                continue;
            }
            int status = AppendCharacter(unit);
            if (status != 0)
                return status;
        }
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

    void AppendUtf8(unsigned long code)
    {
        if (code < 0x80) {
            utf8_ += static_cast<char>(code);
        } else if (code < 0x800) {
            utf8_ += static_cast<char>(0xC0 | code >> 6);
            utf8_ += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            utf8_ += static_cast<char>(0xE0 | code >> 12);
            utf8_ += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            utf8_ += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            utf8_ += static_cast<char>(0xF0 | code >> 18);
            utf8_ += static_cast<char>(0x80 | (code >> 12 & 0x3F));
            utf8_ += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            utf8_ += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    plughost::InputFile &file_;
    const bool utf16_;
    const bool littleEndian_;
    const bool crToLf_;
    bool skipMarks_;
    bool atStart_ = true;
    bool convertedCr_ = false;
    bool droppedNul_ = false;
    int peeked_ = kNone;
    int heldUnit_ = -1;
    std::string raw_; // bytes read ahead of the decoding
    size_t rawAt_ = 0;
    std::string utf8_; // the character being handed out
    size_t at_ = 0;
};

bool IsUtf16(Encoding encoding)
{
    return encoding == Encoding::Utf16Le || encoding == Encoding::Utf16Be;
}

// The line ending of a line read whole.
std::string LineEnd(const std::string &line)
{
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0)
        return "\r\n";
    return !line.empty() && line.back() == '\n' ? "\n" : "";
}

class Mender
{
  public:
    Mender(MendedBytes &in, ByteSink *out, const MendLog &log) : in_(in), out_(out), log_(log) {}

    // Mends every line; 0 when done, kError on a failed read, 1 on a failed
    // write.
    int Run()
    {
        for (;;) {
            int status = ReadHead();
            if (status <= 0)
                return status;
            if (!MendLine())
                return 1;
        }
    }

  private:
    // Reads the line up to what the host delivers and one byte more, so
    // that a line whose LF alone is cut is still read whole.
    int ReadHead()
    {
        head_.clear();
        for (;;) {
            int c = in_.Next();
            if (c == kError)
                return kError;
            if (c == kEnd)
                break;
            head_ += static_cast<char>(c);
            if (c == '\n' || head_.size() == kLineBufferSize)
                break;
        }
        if (head_.empty())
            return 0;
        number_++;
        if (in_.TakeConvertedCr() && !toldCr_) {
            toldCr_ = true;
            log_({number_, "turned line ends of a CR alone into LF, from this line on"});
        }
        if (in_.TakeDroppedNul())
            log_({number_, "dropped the NUL characters of the UTF-16 text"});
        whole_ = head_.back() == '\n' || in_.Peek() < 0;
        return 1;
    }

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
        log_({number_, "moved the comment after the ID onto a line of its own above it"});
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
            return Pass("");
        }
        log_({number_, "made the entry a comment, as it repeats the entry of line " +
                           std::to_string(first->second.inputLine)});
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

    // Read through the map's iterators, which cppcheck does not follow.
    struct Seen {
        // cppcheck-suppress unusedStructMember
        int inputLine;
        // cppcheck-suppress unusedStructMember
        size_t outputLine;
    };

    MendedBytes &in_;
    ByteSink *out_;
    const MendLog &log_;
    std::string head_;
    bool whole_ = false;
    bool toldCr_ = false;
    int number_ = 0;
    size_t written_ = 0; // line ends written so far
    size_t kept_ = 0;    // entries of the mended list
    std::map<std::string, Seen> firstSeen_;
};

} // namespace

bool FixList(plughost::InputFile &file, const ListSummary &checked, ByteSink *out,
             const MendLog &log, std::string *error)
{
    if (checked.encoding == Encoding::Utf8Bom)
        log({1, "removed the UTF-8 byte-order mark"});
    if (IsUtf16(checked.encoding))
        log({1, std::string("converted the file from UTF-16 (") +
                    (checked.encoding == Encoding::Utf16Le ? "little" : "big") +
                    "-endian) to UTF-8"});
    MendedBytes in(file, checked.encoding, checked.crOnlyLineEnds || IsUtf16(checked.encoding));
    Mender mender(in, out, log);
    int status = mender.Run();
    if (status == kError)
        *error = std::string("cannot read the list again: ") + std::strerror(file.Error());
    else if (status == 1)
        *error = "cannot write the mended list";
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
        *error = "cannot open " + Quoted(path) + " again: " + *error;
        return false;
    }
    return FixList(*file, checked, out, log, error);
}

} // namespace listcheck
