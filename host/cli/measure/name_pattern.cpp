/*
 * Compiles a regular expression into a program of small ops and runs names through it, or matches
 * a glob straight from its text. CompileGlob and CompileRegex set glob_, by which Matches picks
 * GlobMatches or the compiled program. The compiler descends through alternatives, sequences and
 * atoms, joining pieces of program that each fall off their end into whatever is appended next;
 * one kMatch closes the whole. A class op holds only an index into sets_, so program_ and sets_
 * are cleared and filled together. Both matchers work on single bytes and change no member.
 */
#include "measure/name_pattern.h"

#include <algorithm>

namespace cli {
namespace {

using Op = NamePattern::Op;
using Program = std::vector<Op>;
using Set = std::vector<bool>;

// Groups nested deeper, and programs longer, are refused: the compiler recurses once per
// group, and the matcher's work is the program's length for every character of the name.
constexpr int kMaxGroupDepth = 32;
// Checked after each joining step as well as at the end, so no piece handed to a later step is
// longer than this. The limit on one repeat count is not enough alone, since repeats multiply:
// a{100}{100} makes 10000 ops and passes, while a{100}{100}{3} makes 30000 and is refused.
constexpr size_t kMaxProgram = 20000;
constexpr int kMaxRepeat = 100;

// Jump targets are absolute within a piece, so a copy placed behind `base` ops has its targets
// moved by as much. A class op's x is a set index, not a target, and must stay as it is; copies
// made by a repeat therefore share one set.
void Append(Program* to, const Program& piece) {
    const int base = int(to->size());
    for (Op op : piece) {
        if (op.kind == Op::kSplit || op.kind == Op::kJump) {
            op.x += base;
            op.y += base;
        }
        to->push_back(op);
    }
}

Op Make(Op::Kind kind, int x = 0, int y = 0) {
    Op op;
    op.kind = kind;
    op.x = x;
    op.y = y;
    return op;
}

// Adds to the set rather than replacing it, so that [\d_] can gather several members. The ranges
// are spelled out in ASCII, which keeps the result independent of the locale; '\t' to '\r' covers
// the five control characters that count as space. The set must already have its 256 flags.
void AddShorthand(char c, Set* set) {
    for (int v = 0; v < 256; ++v) {
        const bool digit = v >= '0' && v <= '9';
        const bool word = digit || (v >= 'a' && v <= 'z') || (v >= 'A' && v <= 'Z') || v == '_';
        const bool space = v == ' ' || (v >= '\t' && v <= '\r');
        if ((c == 'd' && digit) || (c == 'w' && word) || (c == 's' && space))
            (*set)[size_t(v)] = true;
    }
}

// One compiler serves one pattern: at_ only moves forward and the first error stays. Each parsing
// method leaves at_ just behind what it took and answers false once Fail has been called. The
// pattern is held by reference and has to outlive the compiler.
class RegexCompiler {
public:
    RegexCompiler(const std::string& p, std::vector<Set>* sets) : p_(p), sets_(sets) {}

    bool Compile(Program* out, std::string* why) {
        // Alternation at depth 0 also stops at a ')' that no group opened, so text left over here
        // means exactly that. An empty pattern is accepted: its program is kMatch alone, which
        // only an empty name satisfies.
        if (!Alternation(out, 0) || (at_ < p_.size() && Fail("unbalanced ')'")) ||
            (out->size() > kMaxProgram && Fail("the pattern is too large"))) {
            *why = error_;
            return false;
        }
        out->push_back(Make(Op::kMatch));
        return true;
    }

private:
    // Answers true so that a caller can fail inside a condition or with `return !Fail(...)`. Only
    // the first message is kept, since the outer methods may fail again on the way out with a less
    // exact one.
    bool Fail(const std::string& what) {
        if (error_.empty())
            error_ = what + " at character " + std::to_string(at_ + 1);
        return true;
    }
    bool More() const { return at_ < p_.size(); }

    bool Alternation(Program* out, int depth) {
        Program left;
        if (!Sequence(&left, depth))
            return false;
        while (More() && p_[at_] == '|') {
            ++at_;
            Program right;
            if (!Sequence(&right, depth))
                return false;
            Program both;
            // For a|b the program is 0: split to 1 or 3, 1: a, 2: jump to 4, 3: b, with 4 the
            // first op after it. The jump keeps the left side from running into the right one. For
            // a|b|c the whole of a|b becomes the left side of the next round. An empty side is
            // allowed and matches nothing at all, so "a|" takes "a" or "".
            both.push_back(Make(Op::kSplit, 1, int(left.size()) + 2));
            Append(&both, left);
            both.push_back(Make(Op::kJump, int(left.size() + right.size()) + 2));
            Append(&both, right);
            left.swap(both);
            if (left.size() > kMaxProgram)
                return !Fail("the pattern is too large");
        }
        Append(out, left);
        return true;
    }

    bool Sequence(Program* out, int depth) {
        while (More() && p_[at_] != '|' && p_[at_] != ')') {
            Program atom;
            if (!Atom(&atom, depth) || !Repeats(&atom))
                return false;
            Append(out, atom);
            if (out->size() > kMaxProgram)
                return !Fail("the pattern is too large");
        }
        return true;
    }

    bool Atom(Program* out, int depth) {
        const char c = p_[at_++];
        if (c == '(') {
            if (depth >= kMaxGroupDepth)
                return !Fail("groups nested too deep");
            // Nothing is captured, so (?:x) and (x) compile alike. Other (?...) forms are refused,
            // as the '?' left standing finds nothing to repeat.
            if (at_ + 1 < p_.size() && p_[at_] == '?' && p_[at_ + 1] == ':')
                at_ += 2;
            if (!Alternation(out, depth + 1))
                return false;
            if (!More() || p_[at_] != ')')
                return !Fail("a group is not closed");
            ++at_;
            return true;
        }
        if (c == '*' || c == '+' || c == '?' || c == '{')
            return !Fail("nothing to repeat");
        if (c == '[')
            return Class(out);
        if (c == '.' || c == '^' || c == '$') {
            out->push_back(Make(c == '.' ? Op::kAny : c == '^' ? Op::kStart : Op::kEnd));
            return true;
        }
        unsigned char literal = static_cast<unsigned char>(c);
        if (c == '\\') {
            if (!More())
                return !Fail("a pattern ends in '\\'");
            const char e = p_[at_++];
            if (e == 'd' || e == 'w' || e == 's') {
                Set set(256, false);
                AddShorthand(e, &set);
                return Push(set, out);
            }
            literal = static_cast<unsigned char>(e);
        }
        Op op = Make(Op::kChar);
        op.c = literal;
        out->push_back(op);
        return true;
    }

    bool Push(const Set& set, Program* out) {
        Op op = Make(Op::kClass, int(sets_->size()));
        sets_->push_back(set);
        out->push_back(op);
        return true;
    }

    bool Class(Program* out) {
        Set set(256, false);
        const bool negate = More() && p_[at_] == '^';
        if (negate)
            ++at_;
        bool first = true;
        // A ']' in first place is a member, not the end: []a] holds ']' and 'a'. The same goes
        // after '^'.
        while (More() && (p_[at_] != ']' || first)) {
            first = false;
            unsigned char lo = static_cast<unsigned char>(p_[at_++]);
            if (lo == '\\' && More()) {
                const char e = p_[at_++];
                if (e == 'd' || e == 'w' || e == 's') {
                    AddShorthand(e, &set);
                    continue;
                }
                lo = static_cast<unsigned char>(e);
            }
            unsigned char hi = lo;
            // A '-' makes a range only with a member behind it; in [a-] it stands for itself. The
            // length test comes first, as both following characters are read.
            if (at_ + 1 < p_.size() && p_[at_] == '-' && p_[at_ + 1] != ']') {
                hi = static_cast<unsigned char>(p_[at_ + 1]);
                at_ += 2;
                if (hi < lo)
                    return !Fail("a range runs backwards");
            }
            // The counter is wider than a byte: an unsigned char would wrap from 255 to 0 and
            // never pass a `hi` of 255.
            for (unsigned v = lo; v <= hi; ++v)
                set[v] = true;
        }
        if (!More())
            return !Fail("a set is not closed");
        ++at_;
        if (negate)
            set.flip();
        return Push(set, out);
    }

    bool Count(int* value) {
        if (!More() || p_[at_] < '0' || p_[at_] > '9')
            return false;
        *value = 0;
        while (More() && p_[at_] >= '0' && p_[at_] <= '9') {
            *value = *value * 10 + (p_[at_++] - '0');
            // Tested at each digit, so the value never exceeds 100 * 10 + 9 and a long run of
            // digits cannot overflow it.
            if (*value > kMaxRepeat)
                return !Fail("a repeat count above " + std::to_string(kMaxRepeat));
        }
        return true;
    }

    // {m}, {m,}, {m,n}: as m copies and then n - m optional ones (or a star).
    bool Braces(int* low, int* high) {
        ++at_;
        if (!Count(low))
            return !Fail("expected a repeat count");
        *high = *low;
        if (More() && p_[at_] == ',') {
            ++at_;
            *high = -1;
            if (More() && p_[at_] != '}' && !Count(high))
                return !Fail("expected a repeat count");
        }
        // A Count that failed on too large a number has left its message in error_, so that case
        // is caught here too. A high of -1 means no upper limit and is kept out of the comparison
        // with low.
        if (!error_.empty() || !More() || p_[at_] != '}' || (*high >= 0 && *high < *low))
            return !Fail("a bad repeat {m,n}");
        ++at_;
        return true;
    }

    // Rewrites the atom in place, once for each repeat sign that follows it, so a second sign
    // repeats the result of the first. With low and high both 0, as in a{0}, the atom becomes an
    // empty program, which matches the empty string.
    bool Repeats(Program* atom) {
        while (More() && (p_[at_] == '*' || p_[at_] == '+' || p_[at_] == '?' || p_[at_] == '{')) {
            int low = 0, high = -1;
            const char c = p_[at_];
            if (c == '{') {
                if (!Braces(&low, &high))
                    return false;
            } else {
                ++at_;
                low = c == '+' ? 1 : 0;
                high = c == '?' ? 1 : -1;
            }
            Program result;
            for (int i = 0; i < low; ++i)
                Append(&result, *atom);
            const int size = int(atom->size());
            if (high < 0) {
                // a* becomes 0: split to 1 or 3, 1: a, 2: jump to 0. The copies for `low` stand
                // before the loop, so a+ is one plain a followed by this. Both targets are counted
                // from the result's size before the split is added.
                result.push_back(
                    Make(Op::kSplit, int(result.size()) + 1, int(result.size()) + size + 2));
                const int loop = int(result.size()) - 1;
                Append(&result, *atom);
                result.push_back(Make(Op::kJump, loop));
            } else {
                // Each optional copy has its own split that skips just that copy. a{1,3} gives 0:
                // a, 1: split to 2 or 3, 2: a, 3: split to 4 or 5, 4: a, so one, two or three are
                // taken.
                for (int i = low; i < high; ++i) {
                    result.push_back(
                        Make(Op::kSplit, int(result.size()) + 1, int(result.size()) + 1 + size));
                    Append(&result, *atom);
                }
            }
            if (result.size() > kMaxProgram)
                return !Fail("the pattern is too large");
            atom->swap(result);
        }
        return true;
    }

    const std::string& p_;
    std::vector<Set>* sets_;
    size_t at_ = 0;
    std::string error_;
};

// The glob's set at `p[*at]` (just after '['), or false when it is not closed.
bool GlobSet(const std::string& p, size_t* at, unsigned char c, bool* hit) {
    size_t i = *at;
    const bool negate = i < p.size() && (p[i] == '!' || p[i] == '^');
    if (negate)
        ++i;
    bool found = false, first = true;
    while (i < p.size() && (p[i] != ']' || first)) {
        first = false;
        unsigned char lo = static_cast<unsigned char>(p[i++]);
        unsigned char hi = lo;
        if (i + 1 < p.size() && p[i] == '-' && p[i + 1] != ']') {
            hi = static_cast<unsigned char>(p[i + 1]);
            i += 2;
        }
        // A range that runs backwards holds nothing here, where the regular expression's set
        // refuses it. The loop goes on after a hit because it still has to find the closing ']'.
        found = found || (c >= lo && c <= hi);
    }
    if (i >= p.size())
        return false;
    *at = i + 1;
    *hit = found != negate;
    return true;
}

} // namespace

bool GlobMatches(const std::string& p, const std::string& name) {
    // The classic matcher: on a mismatch, go back to the last '*' and let it take one more
    // character. No recursion, at most (pattern x name) steps.
    size_t pi = 0, ni = 0, starP = std::string::npos, starN = 0;
    // "*b" on "abb": the star first takes nothing, 'a' is not 'b', so the star takes 'a' and the
    // first 'b' matches. The pattern is then used up with a 'b' left, so the star takes "ab" and
    // the last 'b' matches. Going back to the latest star is enough, since a longer run for an
    // earlier one gains nothing that the latest cannot take.
    while (ni < name.size()) {
        const unsigned char c = static_cast<unsigned char>(name[ni]);
        bool step = false;
        size_t next = pi + 1;
        if (pi < p.size()) {
            if (p[pi] == '*') {
                starP = pi++;
                starN = ni;
                continue;
            }
            if (p[pi] == '?') {
                step = true;
            } else if (p[pi] == '[') {
                size_t at = pi + 1;
                bool hit = false;
                if (GlobSet(p, &at, c, &hit)) {
                    step = hit;
                    next = at;
                } else {
                    step = c == '['; // an unclosed '[' is itself
                }
            } else if (p[pi] == '\\' && pi + 1 < p.size()) {
                step = static_cast<unsigned char>(p[pi + 1]) == c;
                next = pi + 2;
            } else {
                step = static_cast<unsigned char>(p[pi]) == c;
            }
        }
        if (step) {
            pi = next;
            ++ni;
        } else if (starP != std::string::npos) {
            pi = starP + 1;
            ni = ++starN;
        } else {
            return false;
        }
    }
    // With the name used up, only stars can still match, each taking nothing.
    while (pi < p.size() && p[pi] == '*')
        ++pi;
    return pi == p.size();
}

// Length is the only ground for refusal, as every text has a meaning as a glob. A refused pattern
// leaves the object as it was.
bool NamePattern::CompileGlob(const std::string& pattern, std::string* why) {
    if (pattern.size() > kNamePatternMaxLength) {
        *why = "longer than " + std::to_string(kNamePatternMaxLength) + " characters";
        return false;
    }
    glob_ = true;
    pattern_ = pattern;
    return true;
}

// A pattern refused for its length changes nothing, but one refused by the compiler has already
// replaced the earlier pattern. It leaves a program without kMatch, so Matches then answers false
// for every name.
bool NamePattern::CompileRegex(const std::string& pattern, std::string* why) {
    if (pattern.size() > kNamePatternMaxLength) {
        *why = "longer than " + std::to_string(kNamePatternMaxLength) + " characters";
        return false;
    }
    glob_ = false;
    program_.clear();
    sets_.clear();
    return RegexCompiler(pattern, &sets_).Compile(&program_, why);
}

bool NamePattern::Matches(const std::string& name) const {
    if (glob_)
        return GlobMatches(pattern_, name);
    // The states reached after each character, each at most once (Pike's simulation).
    const size_t n = program_.size();
    std::vector<int> current, next, stack;
    std::vector<size_t> seen(n, SIZE_MAX);
    // Follows the ops that take no character and lists the states that wait for one, or kMatch.
    // `seen` holds the step at which a state was last reached, so it needs no clearing between
    // characters. It also ends loops that take nothing, as in (a*)*, which would otherwise go
    // round forever.
    auto add = [&](std::vector<int>* list, int pc, size_t at, size_t step) {
        stack.assign(1, pc);
        while (!stack.empty()) {
            const int s = stack.back();
            stack.pop_back();
            if (s < 0 || size_t(s) >= n || seen[size_t(s)] == step)
                continue;
            seen[size_t(s)] = step;
            const Op& op = program_[size_t(s)];
            if (op.kind == Op::kJump)
                stack.push_back(op.x);
            else if (op.kind == Op::kSplit) {
                stack.push_back(op.y);
                stack.push_back(op.x);
            } else if (op.kind == Op::kStart) {
                if (at == 0)
                    stack.push_back(s + 1);
            } else if (op.kind == Op::kEnd) {
                if (at == name.size())
                    stack.push_back(s + 1);
            } else
                list->push_back(s);
        }
    };
    add(&current, 0, 0, 0);
    for (size_t i = 0; i < name.size() && !current.empty(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        next.clear();
        for (int s : current) {
            const Op& op = program_[size_t(s)];
            const bool step = (op.kind == Op::kChar && op.c == c) || op.kind == Op::kAny ||
                              (op.kind == Op::kClass && sets_[size_t(op.x)][c]);
            if (step)
                add(&next, s + 1, i + 1, i + 1);
        }
        current.swap(next);
    }
    // kMatch takes no character, so it drops out of the list if the name goes on. Finding it here
    // means that the whole name was used, with or without '^' and '$' in the pattern.
    for (int s : current)
        if (program_[size_t(s)].kind == Op::kMatch)
            return true;
    return false;
}

} // namespace cli
