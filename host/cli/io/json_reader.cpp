/*
 * Parses JSON by recursive descent over a borrowed string, with one cursor and one line counter
 * shared by all the parsing methods. Value looks at the next byte and hands over to the method for
 * that kind, and Object and Array call Value again one level deeper. Each method leaves the cursor
 * just after what it read; on failure it returns false with a message in error_, which its callers
 * pass up untouched until Document adds the line number. ParseJson resets the result first, but a
 * failed parse can leave it partly filled.
 */
#include "io/json_reader.h"

#include <stdlib.h>

namespace cli {
namespace {

class Reader {
public:
    explicit Reader(const std::string& text) : s_(text) {}

    bool Document(JsonValue* out, std::string* why) {
        if (!Value(out, 0))
            return Fail(why);
        // Trailing white space has to be skipped first, or a final newline would count as
        // unexpected text.
        Space();
        if (at_ < s_.size()) {
            error_ = "unexpected text after the value";
            return Fail(why);
        }
        return true;
    }

private:
    // The line is the one where the cursor stopped, which can be later than the start of the
    // value: a missing comma is reported at the next token, as Space has already passed the line
    // breaks.
    bool Fail(std::string* why) const {
        *why = "line " + std::to_string(line_) + ": " + error_;
        return false;
    }
    // Returns false so that a caller can report and fail in one statement. The first message
    // stays, as it is the closest to the cause.
    bool Error(const std::string& what) {
        if (error_.empty())
            error_ = what;
        return false;
    }
    // Gives -1 at or past the end, which no byte can equal: the cast turns 0xFF into 255, where a
    // signed char would give -1 and look like the end.
    int Peek() const { return at_ < s_.size() ? static_cast<unsigned char>(s_[at_]) : -1; }
    // The one place that counts lines. That is enough because a raw line break is accepted only
    // between tokens; String refuses it.
    void Space() {
        while (at_ < s_.size()) {
            const char c = s_[at_];
            if (c == '\n')
                ++line_;
            else if (c != ' ' && c != '\t' && c != '\r')
                return;
            ++at_;
        }
    }
    // Compares the whole word before moving the cursor. What follows is left to the caller, so
    // "nullx" matches here and then fails on the "x".
    bool Literal(const char* word) {
        for (size_t i = 0; word[i] != 0; ++i)
            if (at_ + i >= s_.size() || s_[at_ + i] != word[i])
                return Error("expected a value");
        for (size_t i = 0; word[i] != 0; ++i)
            ++at_;
        return true;
    }

    bool Value(JsonValue* out, int depth) {
        Space();
        out->line = line_;
        const int c = Peek();
        if (c == '{' || c == '[') {
            // The outermost value has depth 0, so 64 lists or objects inside one another are
            // accepted and the 65th is refused before the recursion goes on.
            if (depth >= kJsonMaxDepth)
                return Error("nested more than " + std::to_string(kJsonMaxDepth) + " deep");
            return c == '{' ? Object(out, depth) : Array(out, depth);
        }
        if (c == '"') {
            out->kind = JsonValue::kString;
            return String(&out->text);
        }
        if (c == 't' || c == 'f') {
            out->kind = JsonValue::kBool;
            out->boolean = c == 't';
            return Literal(c == 't' ? "true" : "false");
        }
        if (c == 'n') {
            out->kind = JsonValue::kNull;
            return Literal("null");
        }
        if (c == '-' || (c >= '0' && c <= '9'))
            return Number(out);
        return Error(c < 0 ? "the text ends where a value was expected" : "expected a value");
    }

    bool Object(JsonValue* out, int depth) {
        out->kind = JsonValue::kObject;
        ++at_;
        Space();
        if (Peek() == '}') {
            ++at_;
            return true;
        }
        for (;;) {
            Space();
            if (Peek() != '"')
                return Error("expected a key in double quotes");
            // Taken before the value is read, which may start on a later line and keeps its own
            // number.
            const size_t keyLine = line_;
            std::string key;
            if (!String(&key))
                return false;
            Space();
            if (Peek() != ':')
                return Error("expected ':' after the key \"" + key + "\"");
            ++at_;
            JsonValue value;
            if (!Value(&value, depth + 1))
                return false;
            // Added only once the value is complete, and together with its line, so that members
            // and memberLines share their indexes. A repeated key is added again, not replaced.
            out->members.emplace_back(std::move(key), std::move(value));
            out->memberLines.push_back(keyLine);
            Space();
            if (Peek() == ',') {
                ++at_;
                // The loop then insists on a key, so a comma before the closing brace is an error.
                continue;
            }
            if (Peek() == '}') {
                ++at_;
                return true;
            }
            return Error("expected ',' or '}'");
        }
    }

    bool Array(JsonValue* out, int depth) {
        out->kind = JsonValue::kArray;
        ++at_;
        Space();
        if (Peek() == ']') {
            ++at_;
            return true;
        }
        for (;;) {
            JsonValue value;
            if (!Value(&value, depth + 1))
                return false;
            out->items.push_back(std::move(value));
            Space();
            if (Peek() == ',') {
                ++at_;
                // Value comes next without a look for ']', so "[1,]" fails with "expected a
                // value".
                continue;
            }
            if (Peek() == ']') {
                ++at_;
                return true;
            }
            return Error("expected ',' or ']'");
        }
    }

    // Checks the grammar by hand and leaves only the conversion to strtod, which alone would also
    // take "inf", "nan" and hex. "1.5e3" gives 1500; "1." and "2e" are refused.
    bool Number(JsonValue* out) {
        const size_t start = at_;
        if (Peek() == '-')
            ++at_;
        auto digits = [&] {
            size_t n = 0;
            while (Peek() >= '0' && Peek() <= '9') {
                ++at_;
                ++n;
            }
            return n;
        };
        if (digits() == 0)
            return Error("expected a digit");
        if (Peek() == '.') {
            ++at_;
            if (digits() == 0)
                return Error("expected a digit after '.'");
        }
        if (Peek() == 'e' || Peek() == 'E') {
            ++at_;
            if (Peek() == '+' || Peek() == '-')
                ++at_;
            if (digits() == 0)
                return Error("expected a digit in the exponent");
        }
        out->kind = JsonValue::kNumber;
        out->number = strtod(s_.substr(start, at_ - start).c_str(), nullptr);
        return true;
    }

    bool Hex4(uint32_t* value) {
        *value = 0;
        for (int i = 0; i < 4; ++i, ++at_) {
            const int c = Peek();
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0)
                return Error("expected four hex digits after \\u");
            *value = *value * 16 + uint32_t(digit);
        }
        return true;
    }

    // Splits the code point into groups of six bits behind a lead byte that tells the length:
    // U+20AC becomes E2 82 AC.
    static void AppendUtf8(std::string* out, uint32_t cp) {
        if (cp < 0x80) {
            *out += char(cp);
        } else if (cp < 0x800) {
            *out += char(0xC0 | (cp >> 6));
            *out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            *out += char(0xE0 | (cp >> 12));
            *out += char(0x80 | ((cp >> 6) & 0x3F));
            *out += char(0x80 | (cp & 0x3F));
        } else {
            *out += char(0xF0 | (cp >> 18));
            *out += char(0x80 | ((cp >> 12) & 0x3F));
            *out += char(0x80 | ((cp >> 6) & 0x3F));
            *out += char(0x80 | (cp & 0x3F));
        }
    }

    // Called with the cursor just after the backslash. If the text ends there, Peek gives -1 and
    // the default case reports it; the cursor then lies past the end, which Peek tolerates.
    bool Escape(std::string* out) {
        const int c = Peek();
        ++at_;
        switch (c) {
        case '"':
        case '\\':
        case '/':
            *out += char(c);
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
            break;
        default:
            return Error("unknown escape in a string");
        }
        uint32_t cp = 0;
        if (!Hex4(&cp))
            return false;
        if (cp >= 0xD800 && cp < 0xDC00 && at_ + 1 < s_.size() && s_[at_] == '\\' &&
            s_[at_ + 1] == 'u') {
            const size_t back = at_;
            at_ += 2;
            uint32_t low = 0;
            if (!Hex4(&low))
                return false;
            if (low >= 0xDC00 && low < 0xE000)
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            else
                at_ = back;
        }
        AppendUtf8(out, cp);
        return true;
    }

    // Appends to `out`, which must start empty. Bytes from 0x80 up are copied unchanged, without a
    // check that they form UTF-8.
    bool String(std::string* out) {
        ++at_; // the opening quote
        for (;;) {
            const int c = Peek();
            if (c < 0)
                return Error("a string is not closed");
            ++at_;
            if (c == '"')
                return true;
            if (c < 0x20)
                return Error(c == '\n' ? "a string is not closed on its line"
                                       : "a control character in a string");
            if (c == '\\') {
                if (!Escape(out))
                    return false;
            } else {
                *out += char(c);
            }
        }
    }

    // A reference, so the text must outlive the reader; ParseJson uses the reader within a single
    // expression.
    const std::string& s_;
    size_t at_ = 0;
    size_t line_ = 1;
    std::string error_;
};

} // namespace

// Walks the whole list without stopping at a match, which is what lets the last of several equal
// keys win. The pointer leads into `members` and is lost when that vector changes.
const JsonValue* JsonValue::Member(const std::string& key) const {
    const JsonValue* found = nullptr;
    for (const auto& [name, value] : members)
        if (name == key)
            found = &value;
    return found;
}

bool ParseJson(const std::string& text, JsonValue* out, std::string* why) {
    *out = JsonValue();
    return Reader(text).Document(out, why);
}

const char* JsonKindName(JsonValue::Kind kind) {
    switch (kind) {
    case JsonValue::kNull:
        return "null";
    case JsonValue::kBool:
        return "true or false";
    case JsonValue::kNumber:
        return "a number";
    case JsonValue::kString:
        return "a string";
    case JsonValue::kArray:
        return "a list";
    default:
        return "an object";
    }
}

} // namespace cli
