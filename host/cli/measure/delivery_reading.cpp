// Reading a delivery specification: a preset by name, or a JSON object whose keys are rules.
// Every key must be a rule this system knows, so that a misspelt rule is never passed over
// as if it held.
#include "measure/delivery.h"

#include "io/json_reader.h"
#include "commands.h"

#include <errno.h>
#include <stdlib.h>
#include <stdio.h>

#include <algorithm>
#include <functional>
#include <map>

namespace cli {
namespace {

// Turns the value of --spec into a DeliverySpec. LoadDeliverySpec compares the value with the
// preset names first, and otherwise reads it as a file and hands the text to ParseDeliverySpec.
// That applies the "preset" key before all others, then looks each remaining key up in the Rules
// table, whose readers check one JSON value through Key and write it into the spec. A reader that
// refuses its value returns false with the reason in `why`, and the first refusal ends the
// reading. A numeric limit that is NaN stands for a rule that is not set.
const char* const kSampleTypes[] = {"pcm8",     "pcm16",     "pcm24",     "pcm32",
                                    "float32",  "float64",   "mu-law",    "a-law",
                                    "ms-adpcm", "ima-adpcm", "compressed"};
// When a file is judged, these names are compared with the names in its facts, so the spelling
// must agree on both sides. "loudness" is the exception: the judge tests a flag for it, not a
// text.
const char* const kBextFields[] = {
    "description",   "originator", "originatorReference", "originationDate", "originationTime",
    "timeReference", "umid",       "codingHistory",       "loudness"};
const char* const kIxmlFields[] = {"project", "scene",   "take",         "tape",        "note",
                                   "circled", "fileUid", "timecodeRate", "timecodeFlag"};

// The array's length is part of its type, so N follows the list when a name is added. The match is
// exact, case included: "PCM16" is not "pcm16".
template <size_t N> bool Known(const char* const (&names)[N], const std::string& name) {
    return std::find_if(names, names + N, [&](const char* n) { return name == n; }) != names + N;
}

// Built from the same arrays that Known searches, so a message names exactly what is accepted.
template <size_t N> std::string Listed(const char* const (&names)[N]) {
    std::string out;
    for (const char* n : names)
        out += (out.empty() ? "" : ", ") + std::string(n);
    return out;
}

// One rule's value being read: its key and line, for every complaint about it.
struct Key {
    std::string name;
    size_t line;
    // A reference into the parsed document: a Key must not outlive the JsonValue it was made from.
    const JsonValue& value;

    // Returns false in every case, so a reader can complain and fail in one expression, as in
    // `check || Bad(...)`. It overwrites `why`, so when an outer reader complains after an inner
    // one, the outer text is what the user sees.
    bool Bad(std::string* why, const std::string& what) const {
        *why = "line " + std::to_string(line) + ": \"" + name + "\": " + what;
        return false;
    }
    // `out` is written only when the kind is right, so a refused value leaves the spec's limit as
    // it was.
    bool Number(double* out, std::string* why) const {
        if (value.kind != JsonValue::kNumber)
            return Bad(why, std::string("expected a number, not ") + JsonKindName(value.kind));
        *out = value.number;
        return true;
    }
    bool Flag(bool* out, std::string* why) const {
        if (value.kind != JsonValue::kBool)
            return Bad(why, "expected true or false");
        *out = value.boolean;
        return true;
    }
    // A value or a list of values, each through `one`.
    bool List(std::string* why, const std::function<bool(const JsonValue&)>& one) const {
        // A lone value counts as a list of one: "channels": 2 reads like "channels": [2].
        if (value.kind != JsonValue::kArray)
            return one(value) || Bad(why, "not a value this rule takes");
        // An empty list in the spec means "no rule" to the judge, so accepting [] would lift the
        // rule instead of forbidding everything.
        if (value.items.empty())
            return Bad(why, "an empty list allows nothing");
        for (const JsonValue& v : value.items)
            if (!one(v))
                return Bad(why, "not a value this rule takes");
        return true;
    }
};

// A duration: seconds, or a time such as "1:30", "1:00:00", "90s".
bool Seconds(const JsonValue& v, double* out) {
    // A number is taken as seconds, and a negative one is refused.
    if (v.kind == JsonValue::kNumber) {
        *out = v.number;
        return v.number >= 0;
    }
    if (v.kind != JsonValue::kString)
        return false;
    // Digits alone are seconds here, as a number is (a position would read them as frames).
    if (!v.text.empty() && v.text.find_first_not_of("0123456789.") == std::string::npos) {
        // strtod must use up the whole text: "1.5" gives 1.5, while "1.2.3" stops at the second
        // point and is refused.
        char* end = nullptr;
        *out = strtod(v.text.c_str(), &end);
        return *end == 0;
    }
    // At a rate of 1000 one frame is one millisecond, so "1:30" gives 90000 here and 90 seconds
    // below.
    int64_t ms = 0;
    if (!ParsePosition(v.text, 1000, &ms))
        return false;
    *out = double(ms) / 1000;
    return true;
}

bool ReadDuration(const Key& k, DeliverySpec* spec, std::string* why) {
    if (k.value.kind != JsonValue::kObject)
        return k.Bad(why, "expected {\"min\": ..., \"max\": ...}");
    // Both keys are optional. One that is not given leaves its limit in the spec untouched, so
    // {"min": 30} sets no maximum.
    for (const auto& [name, v] : k.value.members) {
        double* to = name == "min"   ? &spec->minDuration
                     : name == "max" ? &spec->maxDuration
                                     : nullptr;
        if (to == nullptr)
            return k.Bad(why, "unknown key \"" + name + "\" (min, max)");
        if (!Seconds(v, to))
            return k.Bad(why, "\"" + name + "\" takes seconds or a time such as 1:30:00");
    }
    return true;
}

// Both members are required, and the count of exactly two keeps out a further, perhaps misspelt
// key. A negative tolerance is refused because no distance from the target could ever lie within
// it.
bool ReadLoudness(const Key& k, DeliverySpec* spec, std::string* why) {
    const JsonValue* target = k.value.Member("target");
    const JsonValue* tolerance = k.value.Member("tolerance");
    if (k.value.kind != JsonValue::kObject || target == nullptr ||
        target->kind != JsonValue::kNumber || tolerance == nullptr ||
        tolerance->kind != JsonValue::kNumber || tolerance->number < 0 ||
        k.value.members.size() != 2)
        return k.Bad(why, "expected {\"target\": LUFS, \"tolerance\": LU}");
    spec->loudnessTarget = target->number;
    spec->loudnessTolerance = tolerance->number;
    return true;
}

// Serves both "bext" and "ixml" and tells them apart by the key's name, so it must be registered
// under exactly those two rules.
bool ReadFields(const Key& k, DeliverySpec* spec, std::string* why) {
    // "bext": true, or {"fields": [...]}; "ixml": {"fields": [...], "trackNames": true}
    const bool bext = k.name == "bext";
    if (bext && k.value.kind == JsonValue::kBool)
        return k.Flag(&spec->bextRequired, why);
    if (k.value.kind != JsonValue::kObject)
        return k.Bad(why, bext ? "expected true or {\"fields\": [...]}"
                               : "expected {\"fields\": [...], \"trackNames\": true}");
    // The object form asks for the chunk by itself: even "bext": {} makes a file without one fail.
    if (bext)
        spec->bextRequired = true;
    // Walked by index because memberLines runs parallel to members and gives each inner key its
    // own line.
    for (size_t i = 0; i < k.value.members.size(); ++i) {
        const auto& [name, v] = k.value.members[i];
        // The dotted name makes a complaint point at the inner key, such as "bext.fields".
        const Key inner{k.name + "." + name, k.value.memberLines[i], v};
        if (!bext && name == "trackNames") {
            if (!inner.Flag(&spec->ixmlTrackNames, why))
                return false;
            continue;
        }
        if (name != "fields")
            return inner.Bad(why,
                             bext ? "unknown key (fields)" : "unknown key (fields, trackNames)");
        std::vector<std::string>& to = bext ? spec->bextFields : spec->ixmlFields;
        // The list given replaces one the spec already held; it does not add to it.
        to.clear();
        // List's general complaint is replaced below by one that lists the accepted names.
        if (!inner.List(why, [&](const JsonValue& f) {
                if (f.kind != JsonValue::kString ||
                    !(bext ? Known(kBextFields, f.text) : Known(kIxmlFields, f.text)))
                    return false;
                to.push_back(f.text);
                return true;
            }))
            return inner.Bad(why, std::string("takes field names: ") +
                                      (bext ? Listed(kBextFields) : Listed(kIxmlFields)));
    }
    return true;
}

bool ReadNamePattern(const Key& k, DeliverySpec* spec, std::string* why) {
    const JsonValue* glob = k.value.Member("glob");
    const JsonValue* regex = k.value.Member("regex");
    // A bare string is a glob. In an object "glob" is looked for before "regex", and the check for
    // a single member refuses an object that gives both.
    const JsonValue* text = k.value.kind == JsonValue::kString ? &k.value : glob ? glob : regex;
    if (text == nullptr || text->kind != JsonValue::kString ||
        (k.value.kind == JsonValue::kObject && k.value.members.size() != 1))
        return k.Bad(why, "expected a glob, {\"glob\": ...} or {\"regex\": ...}");
    // Compiled here, once, so that a bad pattern is reported with its line before any file is
    // judged.
    std::string wrong;
    const bool ok = regex != nullptr ? spec->namePattern.CompileRegex(text->text, &wrong)
                                     : spec->namePattern.CompileGlob(text->text, &wrong);
    if (!ok)
        return k.Bad(why, "the pattern cannot be used: " + wrong);
    spec->haveNamePattern = true;
    spec->namePatternText = (regex != nullptr ? "regex " : "glob ") + text->text;
    return true;
}

bool ReadName(const Key& k, DeliverySpec* s, std::string* why) {
    if (k.value.kind != JsonValue::kString)
        return k.Bad(why, "expected a string");
    s->name = k.value.text;
    return true;
}

bool ReadPreset(const Key& k, DeliverySpec* s, std::string* why) {
    // DeliveryPreset replaces the whole spec, name included, so a name set earlier is saved and
    // put back.
    const std::string keep = s->name;
    if (k.value.kind != JsonValue::kString || !DeliveryPreset(k.value.text, s))
        return k.Bad(why, "no such preset (ebu-r128, ebu-r128-live, atsc-a85)");
    if (!keep.empty())
        s->name = keep;
    return true;
}

// Rates stay doubles and must be above 0. The judge compares them for exact equality, so 44100
// does not admit 44099.9.
bool ReadRates(const Key& k, DeliverySpec* s, std::string* why) {
    s->sampleRates.clear();
    return k.List(why, [&](const JsonValue& v) {
        s->sampleRates.push_back(v.number);
        return v.kind == JsonValue::kNumber && v.number > 0;
    });
}

// The second Bad replaces whatever List complained of, so the user reads the accepted types even
// for an empty list.
bool ReadSampleTypes(const Key& k, DeliverySpec* s, std::string* why) {
    s->sampleTypes.clear();
    return k.List(why, [&](const JsonValue& v) {
        s->sampleTypes.push_back(v.text);
        return v.kind == JsonValue::kString && Known(kSampleTypes, v.text);
    }) || k.Bad(why, "takes " + Listed(kSampleTypes));
}

// A whole number from 1 to `most`, or a list of them, into `to`.
template <uint32_t most> bool Counts(const Key& k, std::vector<uint32_t>* to, std::string* why) {
    to->clear();
    // The last comparison refuses fractions: 16.5 converts to 16, which is not 16.5. The range
    // test is written as a negation so that NaN is refused too.
    return k.List(why, [&](const JsonValue& v) {
        // Compared before the conversion: a double out of range has no uint32_t value.
        if (v.kind != JsonValue::kNumber || !(v.number >= 1 && v.number <= most) ||
            v.number != double(uint32_t(v.number)))
            return false;
        to->push_back(uint32_t(v.number));
        return true;
    });
}

bool ReadBitDepths(const Key& k, DeliverySpec* s, std::string* why) {
    return Counts<64>(k, &s->bitDepths, why);
}

bool ReadChannels(const Key& k, DeliverySpec* s, std::string* why) {
    return Counts<65535>(k, &s->channels, why);
}

// The text is kept as given and later compared whole with the file's layout name, so the order of
// the speakers counts.
bool ReadLayout(const Key& k, DeliverySpec* s, std::string* why) {
    if (k.value.kind != JsonValue::kString || k.value.text.empty())
        return k.Bad(why, "expected speakers such as \"FL+FR+FC+LFE+BL+BR\"");
    s->layout = k.value.text;
    return true;
}

// Container names are matched in capitals only: "riff" is refused.
bool ReadContainers(const Key& k, DeliverySpec* s, std::string* why) {
    s->containers.clear();
    return k.List(why, [&](const JsonValue& v) {
        s->containers.push_back(v.text);
        return v.kind == JsonValue::kString &&
               (v.text == "RIFF" || v.text == "RF64" || v.text == "BW64");
    }) || k.Bad(why, "takes RIFF, RF64, BW64");
}

// A limit; `atLeastZero` for a count or a fraction, which cannot be negative.
template <double DeliverySpec::*member, bool atLeastZero = false>
bool Limit(const Key& k, DeliverySpec* s, std::string* why) {
    // Number has stored the value before the sign is checked. A negative count therefore reaches
    // the spec, but false ends the reading and the caller must not use it.
    return k.Number(&(s->*member), why) &&
           (!atLeastZero || s->*member >= 0 || k.Bad(why, "expected a number of at least 0"));
}

// The single member is required. A tolerance of 0 is allowed and asks the chunk to agree with the
// measurement almost exactly.
bool ReadBextLoudness(const Key& k, DeliverySpec* s, std::string* why) {
    const JsonValue* t = k.value.Member("tolerance");
    if (k.value.kind != JsonValue::kObject || t == nullptr || t->kind != JsonValue::kNumber ||
        t->number < 0 || k.value.members.size() != 1)
        return k.Bad(why, "expected {\"tolerance\": LU}");
    s->bextLoudnessTolerance = t->number;
    return true;
}

template <bool DeliverySpec::*member> bool Flag(const Key& k, DeliverySpec* s, std::string* why) {
    return k.Flag(&(s->*member), why);
}

using Reader = bool (*)(const Key&, DeliverySpec*, std::string*);

// Every rule a file may name, and how its value is read.
const std::map<std::string, Reader>& Rules() {
    // Built once, on the first call. A key missing here is refused by ParseDeliverySpec as
    // unknown, so a new rule needs an entry as well as a reader.
    static const std::map<std::string, Reader> rules = {
        {"name", ReadName},
        {"preset", ReadPreset},
        {"sampleRates", ReadRates},
        {"sampleTypes", ReadSampleTypes},
        {"bitDepths", ReadBitDepths},
        {"channels", ReadChannels},
        {"layout", ReadLayout},
        {"container", ReadContainers},
        {"duration", ReadDuration},
        {"loudness", ReadLoudness},
        {"truePeakMax", Limit<&DeliverySpec::truePeakMax>},
        {"samplePeakMax", Limit<&DeliverySpec::samplePeakMax>},
        {"loudnessRangeMax", Limit<&DeliverySpec::loudnessRangeMax>},
        {"clippedSamplesMax", Limit<&DeliverySpec::clippedSamplesMax, true>},
        {"dcOffsetMax", Limit<&DeliverySpec::dcOffsetMax, true>},
        {"bext", ReadFields},
        {"bextLoudness", ReadBextLoudness},
        {"ixml", ReadFields},
        {"timecodeOnFrame", Flag<&DeliverySpec::timecodeOnFrame>},
        {"fileName", ReadNamePattern},
        {"noWarnings", Flag<&DeliverySpec::noWarnings>},
    };
    return rules;
}

} // namespace

// A comparison with itself is false only for NaN, so each term asks whether that limit is set. The
// bext tolerance counts because the chunk's values are checked against the meter's. Sample peak,
// clipping and DC offset are not asked about here. A build option that assumes there are no NaNs
// would break these tests.
bool DeliverySpec::NeedsLoudness() const {
    return loudnessTarget == loudnessTarget || truePeakMax == truePeakMax ||
           loudnessRangeMax == loudnessRangeMax || bextLoudnessTolerance == bextLoudnessTolerance;
}

// Each name here must also be handled by DeliveryPreset: LoadDeliverySpec returns that call's
// answer directly, and a false there would leave `status` unset.
const std::vector<std::string>& DeliveryPresetNames() {
    static const std::vector<std::string> names = {"ebu-r128", "ebu-r128-live", "atsc-a85"};
    return names;
}

// Filled in a local spec and copied at the end, so an unknown name leaves `*spec` alone. On
// success every earlier rule in `*spec` is lost.
bool DeliveryPreset(const std::string& name, DeliverySpec* spec) {
    DeliverySpec s;
    s.name = name;
    if (name == "ebu-r128" || name == "ebu-r128-live") {
        // Programme loudness -23 LUFS, +-0.5 LU (+-1 LU for live programmes, where the
        // level cannot be set after the fact); true peak at most -1 dBTP.
        s.loudnessTarget = -23;
        s.loudnessTolerance = name == "ebu-r128" ? 0.5 : 1.0;
        s.truePeakMax = -1;
    } else if (name == "atsc-a85") {
        s.loudnessTarget = -24;
        s.loudnessTolerance = 2;
        s.truePeakMax = -2;
    } else {
        return false;
    }
    *spec = s;
    return true;
}

// On failure `spec` may already hold some of the rules, so it is only usable after true.
bool ParseDeliverySpec(const std::string& text, DeliverySpec* spec, std::string* why) {
    JsonValue root;
    if (!ParseJson(text, &root, why))
        return false;
    if (root.kind != JsonValue::kObject) {
        *why = "line " + std::to_string(root.line) + ": expected an object of rules";
        return false;
    }
    // A preset is the base the other rules change, wherever the key stands.
    if (const JsonValue* preset = root.Member("preset")) {
        // Must run before the other rules, since a preset overwrites the whole spec. With
        // "truePeakMax": -3 written above "preset": "ebu-r128", the result is still -3, not the
        // preset's -1.
        for (size_t i = 0; i < root.members.size(); ++i)
            if (root.members[i].first == "preset" &&
                !Rules().at("preset")(Key{"preset", root.memberLines[i], *preset}, spec, why))
                return false;
    }
    for (size_t i = 0; i < root.members.size(); ++i) {
        const auto& [name, value] = root.members[i];
        if (name == "preset")
            continue;
        // An unknown key ends the reading with its line number.
        auto rule = Rules().find(name);
        if (rule == Rules().end()) {
            *why =
                "line " + std::to_string(root.memberLines[i]) + ": unknown rule \"" + name + "\"";
            return false;
        }
        if (!rule->second(Key{name, root.memberLines[i], value}, spec, why))
            return false;
    }
    return true;
}

// `status` is written only when the answer is false, and then holds the exit status for the
// command.
bool LoadDeliverySpec(const Command& command, const std::string& value, DeliverySpec* spec,
                      int* status) {
    // Presets win over files: a file called "atsc-a85" in the working directory needs a path such
    // as ./atsc-a85 to be read.
    for (const std::string& name : DeliveryPresetNames())
        if (value == name)
            return DeliveryPreset(name, spec);
    constexpr size_t kMaxBytes = 1 << 20; // no list of rules is larger
    FILE* f = OpenFileUtf8(value, "rb");
    if (f == nullptr) {
        *status = UsageError(command, "--spec " + value + ": not a preset (" +
                                          "ebu-r128, ebu-r128-live, atsc-a85), and cannot read: " +
                                          SystemError(errno));
        return false;
    }
    std::string text;
    char buffer[65536];
    size_t n;
    // The size test stops a huge file early. The text can pass the limit by at most one buffer,
    // which is enough for the check below to refuse it.
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0 && text.size() <= kMaxBytes)
        text.append(buffer, n);
    // Asked before fclose, after which the stream may no longer be used.
    const bool failed = ferror(f) != 0;
    fclose(f);
    std::string why;
    if (failed)
        why = "cannot read it";
    else if (text.size() > kMaxBytes)
        why = "larger than 1 MiB";
    else if (ParseDeliverySpec(text, spec, &why)) {
        // A spec without "name" or "preset" is called by its path, so a report has something to
        // show.
        if (spec->name.empty())
            spec->name = value;
        return true;
    }
    *status = UsageError(command, "--spec " + value + ": " + why);
    return false;
}

} // namespace cli
