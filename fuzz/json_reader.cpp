// The oracles' strict JSON reader.
#include "json_reader.h"

#include <cstdint>

namespace fuzzsupport
{
namespace
{

// Deeper nesting than any output of ours, so that a runaway stays bounded.
constexpr int kMaxDepth = 64;

// Recursive descent over one shared cursor, at_: each reading method starts at it, moves it past
// what it accepts and returns false on the first fault. A false goes straight up through the
// callers, so nothing is read after a fault and at_ stays where reading stopped.
class Reader
{
  public:
    // Only a reference is kept, so text must outlive the reader.
    explicit Reader(const std::string &text) : text_(text) {}

    bool Document(JsonValue *value)
    {
        Blanks();
        if (!Value(value, 0))
            return false;
        Blanks();
        // A value followed by more is refused here: "1 2" reads the 1, skips the blank and fails
        // at byte 2.
        return at_ == text_.size() || Fail("text after the value");
    }

    std::string Error() const { return "at byte " + std::to_string(at_) + ": " + error_; }

  private:
    bool Fail(const char *why)
    {
        // The first reason wins. When String fails inside Object, Object calls Fail again with a
        // vaguer reason, which must not replace the exact one.
        if (error_.empty())
            error_ = why;
        return false;
    }

    // The cast keeps bytes from 0x80 up positive, so that -1 can only mean the end of the text and
    // 0xFF is not taken for it.
    int Peek() const { return at_ < text_.size() ? static_cast<unsigned char>(text_[at_]) : -1; }

    void Blanks()
    {
        while (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')
            at_++;
    }

    // Stops right after the word, without looking at what follows: the x of "nullx" is left for
    // the caller to refuse.
    bool Literal(const char *word)
    {
        for (const char *c = word; *c != '\0'; c++, at_++) {
            if (Peek() != *c)
                return Fail("not a value");
        }
        return true;
    }

    // Needs a fresh *value: null sets nothing and false sets only the kind, both relying on the
    // defaults of JsonValue.
    bool Value(JsonValue *value, int depth)
    {
        // The outermost value has depth 0, so a number inside 64 arrays is read and one inside 65
        // is refused. Checking before the switch bounds the recursion through Object and Array.
        if (depth > kMaxDepth)
            return Fail("nested too deep");
        switch (Peek()) {
        case '{':
            value->kind = JsonValue::Kind::Object;
            return Object(value, depth);
        case '[':
            value->kind = JsonValue::Kind::Array;
            return Array(value, depth);
        case '"':
            value->kind = JsonValue::Kind::String;
            return String(&value->text);
        case 't':
            value->kind = JsonValue::Kind::Bool;
            value->boolean = true;
            return Literal("true");
        case 'f':
            value->kind = JsonValue::Kind::Bool;
            return Literal("false");
        case 'n':
            return Literal("null");
        // Whatever starts no other value lands here, the end of the text included, and Number
        // refuses it unless it begins a number.
        default:
            value->kind = JsonValue::Kind::Number;
            return Number(&value->text);
        }
    }

    bool Object(JsonValue *value, int depth)
    {
        at_++;
        Blanks();
        if (Peek() == '}') {
            at_++;
            return true;
        }
        for (;;) {
            std::string name;
            Blanks();
            // The quote is tested first because String skips its first byte unseen.
            if (Peek() != '"' || !String(&name))
                return Fail("an object member needs a name");
            Blanks();
            if (Peek() != ':')
                return Fail("no ':' after a member name");
            at_++;
            Blanks();
            JsonValue member;
            if (!Value(&member, depth + 1))
                return false;
            if (!value->members.emplace(name, member).second)
                return Fail("a member name repeated");
            Blanks();
            if (Peek() == '}') {
                at_++;
                return true;
            }
            if (Peek() != ',')
                return Fail("no ',' or '}' after a member");
            // The loop now demands a name, which refuses a comma before the closing brace.
            at_++;
        }
    }

    bool Array(JsonValue *value, int depth)
    {
        at_++;
        Blanks();
        if (Peek() == ']') {
            at_++;
            return true;
        }
        for (;;) {
            Blanks();
            value->items.emplace_back();
            // The pointer to the new item stays good during the call, since nested values grow
            // that item's own vectors and not this one.
            if (!Value(&value->items.back(), depth + 1))
                return false;
            Blanks();
            if (Peek() == ']') {
                at_++;
                return true;
            }
            if (Peek() != ',')
                return Fail("no ',' or ']' after an item");
            at_++;
        }
    }

    bool Digits()
    {
        const size_t from = at_;
        while (Peek() >= '0' && Peek() <= '9')
            at_++;
        return at_ > from;
    }

    // Checks the form only and keeps the spelling, so no precision is lost, and 1 and 1.0 give
    // different texts.
    bool Number(std::string *text)
    {
        const size_t from = at_;
        if (Peek() == '-')
            at_++;
        // A leading zero stands alone: of "01" only the 0 is taken, and the caller then refuses
        // the 1.
        if (Peek() == '0')
            at_++;
        else if (!Digits())
            return Fail("not a value");
        if (Peek() == '.') {
            at_++;
            if (!Digits())
                return Fail("no digit after '.'");
        }
        if (Peek() == 'e' || Peek() == 'E') {
            at_++;
            if (Peek() == '+' || Peek() == '-')
                at_++;
            if (!Digits())
                return Fail("no digit in the exponent");
        }
        *text = text_.substr(from, at_ - from);
        return true;
    }

    bool Hex4(uint32_t *unit)
    {
        *unit = 0;
        for (int i = 0; i < 4; i++, at_++) {
            const int c = Peek();
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0)
                return Fail("a \\u escape needs four hex digits");
            *unit = *unit * 16 + static_cast<uint32_t>(digit);
        }
        return true;
    }

    // The code must be at most 0x10FFFF and no surrogate, which Unicode ensures. For example, 0xE9
    // becomes the bytes C3 A9.
    static void PutUtf8(uint32_t code, std::string *out)
    {
        if (code < 0x80) {
            *out += static_cast<char>(code);
        } else if (code < 0x800) {
            *out += static_cast<char>(0xC0 | (code >> 6));
            *out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            *out += static_cast<char>(0xE0 | (code >> 12));
            *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            *out += static_cast<char>(0xF0 | (code >> 18));
            *out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    // A \u escape, a surrogate pair as one character.
    bool Unicode(std::string *out)
    {
        uint32_t unit;
        if (!Hex4(&unit))
            return false;
        if (unit >= 0xDC00 && unit <= 0xDFFF)
            return Fail("a low surrogate alone");
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            uint32_t low;
            // The order matters: each step moves on only if the one before matched, and low is
            // compared only after Hex4 has set it.
            if (Peek() != '\\' || (at_++, Peek()) != 'u' || (at_++, !Hex4(&low)) || low < 0xDC00 ||
                low > 0xDFFF)
                return Fail("a high surrogate alone");
            // Each half carries ten bits above 0x10000: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600.
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        PutUtf8(unit, out);
        return true;
    }

    bool Escape(std::string *out)
    {
        at_++;
        const int c = Peek();
        at_++;
        switch (c) {
        case '"':
        case '\\':
        case '/':
            *out += static_cast<char>(c);
            return true;
        case 'b':
            *out += '\b';
            return true;
        case 'f':
            *out += '\f';
            return true;
        case 'n':
            *out += '\n';
            return true;
        case 'r':
            *out += '\r';
            return true;
        case 't':
            *out += '\t';
            return true;
        case 'u':
            return Unicode(out);
        default:
            return Fail("an unknown escape");
        }
    }

    // One UTF-8 character of two to four bytes, well formed and shortest.
    bool Utf8(std::string *out)
    {
        const int lead = Peek();
        // C0 and C1 could only begin overlong forms, and F5 upwards only codes past 0x10FFFF, so
        // they get length 0.
        const int length = lead >= 0xC2 && lead <= 0xDF   ? 2
                           : lead >= 0xE0 && lead <= 0xEF ? 3
                           : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                          : 0;
        // The length is checked before the loop below indexes text_ directly.
        if (length == 0 || at_ + static_cast<size_t>(length) > text_.size())
            return Fail("a byte that is not UTF-8");
        // The mask keeps the lead byte's payload: 0x1F for two bytes, 0x0F for three, 0x07 for
        // four.
        uint32_t code = static_cast<uint32_t>(lead) & (0x7F >> length);
        for (int i = 1; i < length; i++) {
            const int c = static_cast<unsigned char>(text_[at_ + static_cast<size_t>(i)]);
            if ((c & 0xC0) != 0x80)
                return Fail("a byte that is not UTF-8");
            code = (code << 6) | (static_cast<uint32_t>(c) & 0x3F);
        }
        const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        // Refuses what the lead byte alone does not show: E0 80 80 decodes to 0, below the 0x800
        // that three bytes need, and ED A0 80 to the surrogate 0xD800.
        if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return Fail("a byte that is not UTF-8");
        out->append(text_, at_, static_cast<size_t>(length));
        // The cursor moves only after every check, so an error points at the lead byte.
        at_ += static_cast<size_t>(length);
        return true;
    }

    // Starts on the opening quote and appends to *out, which the callers pass empty.
    bool String(std::string *out)
    {
        at_++;
        for (;;) {
            const int c = Peek();
            // Must come before the control byte test, which -1 would also meet.
            if (c < 0)
                return Fail("a string without its end");
            if (c == '"') {
                at_++;
                return true;
            }
            if (c < 0x20)
                return Fail("a control byte in a string");
            if (c == '\\') {
                if (!Escape(out))
                    return false;
            } else if (c >= 0x80) {
                if (!Utf8(out))
                    return false;
            } else {
                *out += static_cast<char>(c);
                at_++;
            }
        }
    }

    const std::string &text_;
    size_t at_ = 0;
    std::string error_;
};

} // namespace

// An absent name, or a value that is no object, gives a shared Null value with empty text and
// items, so lookups can be chained without checks.
const JsonValue &JsonValue::operator[](const std::string &name) const
{
    static const JsonValue missing;
    auto found = members.find(name);
    return found == members.end() ? missing : found->second;
}

// On failure *value may hold the part read so far; on success *error is left as it was.
bool ReadJson(const std::string &text, JsonValue *value, std::string *error)
{
    Reader reader(text);
    *value = JsonValue();
    if (reader.Document(value))
        return true;
    *error = reader.Error();
    return false;
}

} // namespace fuzzsupport
