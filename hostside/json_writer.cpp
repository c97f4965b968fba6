// Writing JSON as it is produced.
#include "json_writer.h"

#include <cinttypes>
#include <utility>

#include "text_escape.h"

namespace hostside
{

JsonField::JsonField(const char *key, JsonText how, std::string text)
    : key_(key), kind_(how == JsonText::Outside ? Kind::OutsideText : Kind::String),
      text_(std::move(text))
{
}

JsonField::JsonField(const char *key, std::vector<std::string> texts)
    : key_(key), kind_(Kind::Array)
{
    for (std::string &text : texts)
        parts_.emplace_back(nullptr, JsonText::Outside, std::move(text));
}

JsonField::JsonField(const char *key, uint64_t value)
    : key_(key), kind_(Kind::Unsigned), unsigned_(value)
{
}

JsonField::JsonField(const char *key, int64_t value)
    : key_(key), kind_(Kind::Signed), signed_(value)
{
}

JsonField::JsonField(const char *key, bool value) : key_(key), kind_(Kind::Bool), bool_(value) {}

JsonField::JsonField(const char *key, std::vector<std::vector<JsonField>> objects)
    : key_(key), kind_(Kind::Array)
{
    for (std::vector<JsonField> &members : objects)
        parts_.push_back(JsonField(Kind::Object, std::move(members)));
}

JsonField::JsonField(Kind kind, std::vector<JsonField> parts)
    : key_(nullptr), kind_(kind), parts_(std::move(parts))
{
}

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

void JsonWriter::Members(const std::vector<JsonField> &fields)
{
    for (const JsonField &field : fields) {
        Key(field.key_);
        Value(field);
    }
}

void JsonWriter::Value(const JsonField &field)
{
    switch (field.kind_) {
    case JsonField::Kind::String:
        String(field.text_);
        return;
    case JsonField::Kind::Unsigned:
        Number(field.unsigned_);
        return;
    case JsonField::Kind::Signed:
        Number(field.signed_);
        return;
    case JsonField::Kind::Bool:
        Bool(field.bool_);
        return;
    case JsonField::Kind::Array:
        BeginArray();
        for (const JsonField &element : field.parts_)
            Value(element);
        EndArray();
        return;
    case JsonField::Kind::Object:
        BeginObject();
        Members(field.parts_);
        EndObject();
        return;
    case JsonField::Kind::OutsideText:
        OutsideText(field.text_);
        return;
    }
}

} // namespace hostside
