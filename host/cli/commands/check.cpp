// sondrel check: each file judged against a delivery's rules (a preset or a JSON file of
// them), from the importer's own decode in one pass for every measure.
#include "commands.h"
#include "measure/delivery.h"
#include "io/strict.h"
#include "measure/delivery_pass.h"

#include <algorithm>
#include <mutex>

namespace cli {
namespace {

std::string Measure(double v, const char* unit) {
    if (!std::isfinite(v))
        return "null";
    char text[48];
    snprintf(text, sizeof text, "%.2f", v);
    return std::string(text) + unit;
}

void PrintJson(const std::string& path, int status, const DeliveryMeasure* m,
               const std::vector<RuleFailure>& failures) {
    Print("{\"file\": %s, \"exitCode\": %d, \"pass\": %s, \"failures\": [",
          JsonString(path).c_str(), status,
          m == nullptr                            ? "null"
          : failures.empty() && status == kExitOk ? "true"
                                                  : "false");
    for (size_t i = 0; i < failures.size(); ++i)
        Print("%s{\"rule\": %s, \"expected\": %s, \"found\": %s}", i ? ", " : "",
              JsonString(failures[i].rule).c_str(), JsonString(failures[i].expected).c_str(),
              JsonString(failures[i].found).c_str());
    Print("], \"warnings\": [");
    if (m != nullptr)
        for (size_t i = 0; i < m->facts.warnings.size(); ++i)
            Print("%s%s", i ? ", " : "", JsonString(m->facts.warnings[i]).c_str());
    Print("], \"measures\": ");
    if (m == nullptr) {
        Print("null}\n");
        return;
    }
    const DeliveryFacts& f = m->facts;
    Print("{\"duration\": %s, \"integratedLufs\": %s, \"loudnessRangeLu\": %s, \"truePeakDbtp\": "
          "%s, \"samplePeakDbfs\": %s, \"clippedSamples\": %llu}}\n",
          JsonNumber(f.duration).c_str(), Measure(f.integrated, "").c_str(),
          Measure(f.loudnessRange, "").c_str(), Measure(f.truePeak, "").c_str(),
          Measure(f.samplePeak, "").c_str(), static_cast<unsigned long long>(f.clippedSamples));
}

int CheckOne(hostsdk::Plugin& plugin, const DeliverySpec& spec, bool json, bool strict,
             const std::string& path) {
    DeliveryMeasure m;
    const int status = MeasureForDelivery(plugin, "check", path, spec.NeedsLoudness(), 0, &m);
    if (status != kExitOk) {
        if (json)
            PrintJson(path, status, nullptr, {});
        else
            Print("%s: cannot check (exit %d)\n", path.c_str(), status);
        return status;
    }
    const std::vector<RuleFailure> failures = JudgeDelivery(spec, m.facts);
    int verdict = failures.empty() ? kExitOk : kExitFailsDelivery;
    // --strict: a file that warned fails as every command fails it under --strict (5), a
    // status above a broken rule's, whatever its rules say.
    const bool refused = strict && !m.facts.warnings.empty();
    if (refused) {
        verdict = kExitDamaged;
        Error("check", path + ": fails under --strict: " + m.facts.warnings.front());
    }
    if (json) {
        PrintJson(path, verdict, &m, failures);
        return verdict;
    }
    Print("%s: %s\n", path.c_str(),
          refused            ? "FAIL (--strict: it warned)"
          : failures.empty() ? "pass"
                             : "FAIL");
    for (const RuleFailure& r : failures)
        Print("  %s: expected %s, found %s\n", r.rule.c_str(), r.expected.c_str(), r.found.c_str());
    // What the header or the importer warned of, said whatever the verdict (--strict or the
    // noWarnings rule make it one).
    if (!spec.noWarnings)
        for (const std::string& w : m.facts.warnings)
            Print("  warning: %s\n", w.c_str());
    return verdict;
}

// The highest status of the entries that `list` refuses before any command runs on them (a
// folder that cannot be listed), where the list says so; no call of CheckOne comes for them.
template <typename List>
auto RefusedStatus(const List& list, int) -> decltype(list.refused.begin(), 0) {
    int worst = kExitOk;
    for (const auto& entry : list.refused)
        worst = std::max(worst, entry.second.first);
    return worst;
}
template <typename List> int RefusedStatus(const List&, long) {
    return kExitOk;
}

} // namespace

int CheckCommand(hostsdk::Plugin& plugin, const Arguments& args) {
    const Command& command = CommandNamed("check");
    Parsed p;
    int status = ParseArguments(command, args,
                                {{"--spec", true},
                                 {"--json", false},
                                 kStrictOption,
                                 {"--cache", true},
                                 {"-r", false},
                                 {"-j", true}},
                                1, SIZE_MAX, &p);
    if (status >= 0)
        return status;
    if (!p.Has("--spec"))
        return UsageError(command, "--spec SPEC is needed (a preset or a JSON file of rules)");
    DeliverySpec spec;
    if (!LoadDeliverySpec(command, p.Value("--spec"), &spec, &status))
        return status;
    if (!ApplyCacheBudget(command, p, &status))
        return status;
    unsigned jobs = 1;
    if (!ParseJobs(command, p, &jobs, &status))
        return status;
    const bool json = p.Has("--json");
    const FileList list = ExpandInputs(p.positional, p.Has("-r"));
    // A file that could not be read at all says more than one that was read and fails a
    // rule: its status is the answer, whatever the others.
    std::mutex lock;
    int unread = RefusedStatus(list, 0);
    const int worst = RunEach(command.name, list, jobs, [&](const std::string& path) {
        const int one = CheckOne(plugin, spec, json, Strict(p), path);
        std::lock_guard<std::mutex> guard(lock);
        if (one != kExitFailsDelivery)
            unread = std::max(unread, one);
        return one;
    });
    // Above 7 only a signal; below it, no file failed a rule and the highest status stands.
    if (worst != kExitFailsDelivery)
        return worst;
    return unread != kExitOk ? unread : kExitFailsDelivery;
}

} // namespace cli
