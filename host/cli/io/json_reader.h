// A small JSON reader for the files a user hands the commands (delivery specifications): every
// value keeps the line it starts on, so that a complaint can say where. The text is outside
// input: nesting and size are bounded, and nothing is read past its end.
#pragma once

#include <stddef.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace cli {

struct JsonValue {
    enum Kind { kNull, kBool, kNumber, kString, kArray, kObject };
    Kind kind = kNull;
    bool boolean = false;
    double number = 0;
    std::string text;                                       // a string's value (UTF-8)
    std::vector<JsonValue> items;                           // an array's values
    std::vector<std::pair<std::string, JsonValue>> members; // an object's, in file order
    std::vector<size_t> memberLines;                        // the line of each member's key
    size_t line = 1;                                        // where the value starts

    // The member named `key`, or null (the last one when a key is repeated).
    const JsonValue* Member(const std::string& key) const;
};

// Deeper nesting than any specification needs; a bound, so that hostile input cannot
// exhaust the stack of the recursive reader.
constexpr int kJsonMaxDepth = 64;

// Parses `text` as one JSON value (surrounding white space allowed). False with `why`
// ("line 3: expected ',' or '}'") when it is not JSON.
bool ParseJson(const std::string& text, JsonValue* out, std::string* why);

// "string", "number", ... for messages.
const char* JsonKindName(JsonValue::Kind kind);

} // namespace cli
