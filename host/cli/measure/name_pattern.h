// A file-name pattern from a delivery specification: a glob ("*_T[0-9][0-9][0-9].wav") or a
// regular expression, matched against the whole name. Patterns are outside input, so both
// are matched without recursion and in time bounded by the lengths of the pattern and the
// name (the regular expression as a set of states stepped over the name, never by
// backtracking), and their sizes are bounded.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace cli {

// Longer patterns are refused: no delivery names its files with more.
constexpr size_t kNamePatternMaxLength = 512;

class NamePattern {
public:
    // False with `why` for a pattern that cannot be used.
    bool CompileGlob(const std::string& pattern, std::string* why);
    bool CompileRegex(const std::string& pattern, std::string* why);
    bool Matches(const std::string& name) const;

    struct Op {
        enum Kind { kChar, kAny, kClass, kSplit, kJump, kMatch, kStart, kEnd } kind = kMatch;
        unsigned char c = 0;
        int x = 0, y = 0; // kSplit: both; kJump: x; kClass: the index of its set
    };

private:
    bool glob_ = true;
    std::string pattern_;
    std::vector<Op> program_;
    std::vector<std::vector<bool>> sets_; // 256 flags each
};

// The glob on its own: '*' any run of characters, '?' one, [abc] [a-z] [!x] one of a set;
// '\' takes the next character as it is.
bool GlobMatches(const std::string& pattern, const std::string& name);

} // namespace cli
