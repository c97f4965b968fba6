// A strict reader of JSON (RFC 8259) in UTF-8, written for the oracles: it
// refuses whatever the standard does not allow, so that output it accepts
// is output any parser accepts, and gives back the values to compare.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace fuzzsupport
{

struct JsonValue {
    enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
    bool boolean = false;
    std::string text; // a number as written, or a string decoded to UTF-8
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> members; // a repeated name is refused

    const JsonValue &operator[](const std::string &name) const;
};

// Reads text as one JSON value with nothing but blanks around it; false with
// where and why in *error.
bool ReadJson(const std::string &text, JsonValue *value, std::string *error);

} // namespace fuzzsupport
