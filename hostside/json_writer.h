// Writing JSON (RFC 8259) as it is produced, so that a listing of any length
// goes out in bounded memory.  Only ASCII is written: every byte of a string
// outside printable ASCII is escaped, so the output is UTF-8 whatever bytes
// the strings hold.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace hostside
{

// How a string member is written: as given (the tool's own texts), or as a
// text from outside (see JsonWriter::OutsideText).
enum class JsonText { Plain, Outside };

// A member whose value is known whole when the object is written, as a
// report's are: the report is named as a list of these, in order, and
// JsonWriter::Members writes the list in one go.
class JsonField
{
  public:
    JsonField(const char *key, JsonText how, std::string text);
    // An array of texts from outside.
    JsonField(const char *key, std::vector<std::string> texts);
    JsonField(const char *key, uint64_t value);
    JsonField(const char *key, int64_t value);
    JsonField(const char *key, bool value);
    // Not a Bool: a string says how it is written.
    JsonField(const char *key, const char *text) = delete;
    // An array of objects, each given by its members.
    JsonField(const char *key, std::vector<std::vector<JsonField>> objects);

  private:
    friend class JsonWriter;
    enum class Kind { String, Unsigned, Signed, Bool, Array, Object, OutsideText };
    // An element of an array: no key.
    JsonField(Kind kind, std::vector<JsonField> parts);

    const char *key_;
    Kind kind_;
    std::string text_;
    uint64_t unsigned_ = 0;
    int64_t signed_ = 0;
    bool bool_ = false;
    std::vector<JsonField> parts_; // an array's elements, an object's members
};

class JsonWriter
{
  public:
    explicit JsonWriter(std::FILE *out) : out_(out) {}

    void BeginObject() { Open('{'); }
    void EndObject() { Close('}'); }
    void BeginArray() { Open('['); }
    void EndArray() { Close(']'); }
    // The name of the next member of the object being written.
    void Key(const std::string &name);
    void String(const std::string &text);
    // A text from outside (a file name, an entry, an ID text) as a string,
    // escaped first as the tools' lines show it (hostside::Escaped), so that
    // the JSON and the lines give it alike.
    void OutsideText(const std::string &text);
    // A string written in pieces: BeginString, any number of StringPart,
    // EndString.
    void BeginString();
    void StringPart(const char *data, size_t size);
    void EndString();
    void Number(uint64_t value);
    void Number(int64_t value);
    void Bool(bool value);
    // A value written elsewhere by another JsonWriter, copied from in.
    void Copy(std::FILE *in);
    // Each field as a member of the object being written, in order.
    void Members(const std::vector<JsonField> &fields);

  private:
    void Open(char bracket);
    void Close(char bracket);
    // The comma before a value that is not the first of its array or object.
    void Separate();
    void Put(const char *text);
    void Value(const JsonField &field);

    std::FILE *out_;
    std::vector<bool> empty_; // per open array or object: nothing in it yet
    bool afterKey_ = false;
};

} // namespace hostside
