// Writing JSON as it is produced.
#include "json_writer.h"

#include <cinttypes>

#include "text_escape.h"

namespace hostside
{

void JsonWriter::Put(const char *text)
{
    std::fputs(text, out_);
}

void JsonWriter::Separate()
{
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (empty_.empty())
        return;
    if (!empty_.back())
        Put(",");
    empty_.back() = false;
}

void JsonWriter::Open(char bracket)
{
    Separate();
    std::fputc(bracket, out_);
    empty_.push_back(true);
}

void JsonWriter::Close(char bracket)
{
    empty_.pop_back();
    std::fputc(bracket, out_);
}

void JsonWriter::OutsideText(const std::string &text)
{
    String(Escaped(text));
}

void JsonWriter::Key(const std::string &name)
{
    String(name);
    Put(":");
    afterKey_ = true;
}

void JsonWriter::String(const std::string &text)
{
    BeginString();
    StringPart(text.data(), text.size());
    EndString();
}

void JsonWriter::BeginString()
{
    Separate();
    Put("\"");
}

void JsonWriter::StringPart(const char *data, size_t size)
{
    for (size_t i = 0; i < size; i++) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        if (c == '"' || c == '\\') {
            std::fputc('\\', out_);
            std::fputc(c, out_);
        } else if (c < 0x20 || c > 0x7E) {
            std::fprintf(out_, "\\u%04X", c);
        } else {
            std::fputc(c, out_);
        }
    }
}

void JsonWriter::EndString()
{
    Put("\"");
}

void JsonWriter::Number(uint64_t value)
{
    Separate();
    std::fprintf(out_, "%" PRIu64, value);
}

void JsonWriter::Number(int64_t value)
{
    Separate();
    std::fprintf(out_, "%" PRId64, value);
}

void JsonWriter::Bool(bool value)
{
    Separate();
    Put(value ? "true" : "false");
}

void JsonWriter::Copy(std::FILE *in)
{
    Separate();
    char buffer[4096];
    std::rewind(in);
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
        std::fwrite(buffer, 1, got, out_);
}

} // namespace hostside
