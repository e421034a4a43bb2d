// Argument parsing and the option values that several commands share (the cache budget).
#include "commands.h"

#include <hostsdk/block_cache.h>

#include <errno.h>
#include <stdlib.h>

#include <algorithm>

namespace cli {

// An absent option and one given without a value both answer "", so a caller that must tell them
// apart asks Has first.
std::string Parsed::Value(const std::string& name) const {
    auto it = values.find(name);
    return it == values.end() ? std::string() : it->second;
}

int UsageError(const Command& command, const std::string& message) {
    ToStderr(std::string("sondrel ") + command.name + ": " + message + "\nusage: sondrel " +
             command.synopsis + "\n(sondrel " + command.name + " --help says more)\n");
    return kExitUsage;
}

int ParseArguments(const Command& command, const Arguments& args,
                   const std::vector<OptionRule>& options, size_t minPositional,
                   size_t maxPositional, Parsed* out) {
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string a = args[i];
        // The size test makes "-" and an empty argument positional. A value such as "-5" standing
        // alone is looked up as an option, unless "--" came before it.
        if (optionsEnded || a.size() < 2 || a[0] != '-') {
            out->positional.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        // Answers at once, before the positional count is checked, so help needs no file; an error
        // in an earlier argument is still reported first.
        if (a == "-h" || a == "--help") {
            Print("usage: sondrel %s\n\n%s", command.synopsis, command.help);
            return kExitOk;
        }
        std::string value;
        bool inlineValue = false;
        size_t equals = a.find('=');
        // Only "--" names split, at the first '=': "--a=b=c" gives "--a" the value "b=c", while
        // "-o=x" stays whole and matches no rule named "-o".
        if (a.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = a.substr(equals + 1);
            a = a.substr(0, equals);
            inlineValue = true;
        }
        const OptionRule* rule = nullptr;
        for (const OptionRule& o : options)
            if (a == o.name)
                rule = &o;
        if (rule == nullptr)
            return UsageError(command, "unknown option " + a);
        if (rule->takesValue && !inlineValue) {
            if (i + 1 >= args.size())
                return UsageError(command, a + " needs a value");
            // The next argument is taken whatever it looks like, even "--" or "--help".
            value = args[++i];
        } else if (!rule->takesValue && inlineValue) {
            return UsageError(command, a + " takes no value");
        }
        out->values[a] = value;
    }
    if (out->positional.size() < minPositional)
        return UsageError(command, "missing argument");
    if (out->positional.size() > maxPositional)
        return UsageError(command, "unexpected argument '" + out->positional[maxPositional] + "'");
    return -1;
}

bool ParseUnsigned(const std::string& text, uint64_t limit, uint64_t* value) {
    // strtoull itself accepts leading spaces and a sign, and would turn "-1" into a huge number,
    // so the first character must be a digit.
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return false;
    // strtoull sets errno on overflow but never clears it, so an older error would reject a good
    // number.
    errno = 0;
    char* end = nullptr;
    unsigned long long v = strtoull(text.c_str(), &end, 10);
    if (*end != 0 || errno != 0 || v > limit)
        return false;
    *value = v;
    return true;
}

bool ApplyCacheBudget(const Command& command, const Parsed& parsed, int* status) {
    uint64_t mib = kDefaultCacheMiB;
    if (parsed.Has("--cache") && !ParseUnsigned(parsed.Value("--cache"), 4096, &mib)) {
        *status = UsageError(command, "--cache takes a budget in MiB, 0 to 4096");
        return false;
    }
    // MiB to bytes in 64 bits: 16 becomes 16777216, and the limit of 4096 becomes 2^32.
    hostsdk::BlockCache::Get().SetBudget(mib << 20);
    return true;
}

} // namespace cli
