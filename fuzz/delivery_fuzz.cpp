// Delivery rules as outside input: the JSON reader and the rules' reader over fuzzed text, and
// file-name patterns (glob and regular expression) compiled from fuzzed text and matched
// against a fuzzed name, then judged. Whatever the bytes: no read outside them, no unbounded
// recursion, a bounded time per input.
//
// One input:
//   up to the first NUL   the rules as JSON text (read, and judged against a take when read)
//   the rest              a pattern and a name, split at the next NUL: compiled both as a
//                         glob and as a regular expression, each matched against the name
#include "io/json_reader.h"
#include "measure/delivery.h"
#include "measure/name_pattern.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

void Abort(const char* what) {
    fprintf(stderr, "delivery_fuzz: %s\n", what);
    abort();
}

void JudgeOne(const cli::DeliverySpec& spec, const std::string& name) {
    cli::DeliveryFacts f;
    f.fileName = name;
    f.sampleRate = 48000;
    f.sampleType = "pcm24";
    f.channels = 2;
    f.trackNames = {"", "Lav"};
    f.haveBext = f.haveTimeReference = true;
    f.timeReference = 1234567;
    f.timecodeRate = name;
    for (const cli::RuleFailure& r : cli::JudgeDelivery(spec, f))
        if (r.rule.empty())
            Abort("a failure without its rule");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16))
        return 0;
    const std::string all(reinterpret_cast<const char*>(data), size);
    const size_t cut = all.find('\0');
    const std::string json = all.substr(0, cut);
    const std::string rest = cut == std::string::npos ? std::string() : all.substr(cut + 1);
    const size_t split = rest.find('\0');
    const std::string pattern = rest.substr(0, split);
    const std::string name = split == std::string::npos ? std::string() : rest.substr(split + 1);

    cli::JsonValue value;
    std::string why;
    if (!cli::ParseJson(json, &value, &why) && why.rfind("line ", 0) != 0)
        Abort("a JSON error that names no line");
    cli::DeliverySpec spec;
    if (cli::ParseDeliverySpec(json, &spec, &why))
        JudgeOne(spec, name);
    else if (why.empty())
        Abort("rules refused without a reason");

    cli::NamePattern glob, regex;
    if (glob.CompileGlob(pattern, &why))
        (void)glob.Matches(name);
    if (regex.CompileRegex(pattern, &why))
        (void)regex.Matches(name);
    else if (why.empty())
        Abort("a pattern refused without a reason");
    return 0;
}
