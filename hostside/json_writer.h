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

  private:
    void Open(char bracket);
    void Close(char bracket);
    // The comma before a value that is not the first of its array or object.
    void Separate();
    void Put(const char *text);

    std::FILE *out_;
    std::vector<bool> empty_; // per open array or object: nothing in it yet
    bool afterKey_ = false;
};

} // namespace hostside
