// Judging one file against a delivery specification: each rule says what it expected and
// what the file holds, in words a person reads in a report.
#include "measure/delivery.h"

#include "commands.h"
#include "facts/wave_scan.h"
#include "ranges/timecode.h"

#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <numeric>

namespace cli {
namespace {

// Compares the facts of one file with a DeliverySpec and collects a RuleFailure for each rule that
// does not hold. JudgeDelivery runs the groups of Judge in a fixed order; they share only the
// spec, the facts and the growing list of failures, and the helpers above Judge word the numbers.
// A rule counts as unset when its list is empty, its flag is false or its limit is NaN.
// Comparisons with measured values are written with NaN in mind, because a silent or very short
// file may have no value.
std::string Fixed(double v, const char* unit, int decimals = 1) {
    if (v != v)
        return "no value (silent, or too short to measure)";
    if (std::isinf(v)) // a float file's infinite samples
        return std::string(v > 0 ? "+inf" : "-inf") + (*unit ? " " : "") + unit;
    char text[64];
    snprintf(text, sizeof text, "%.*f%s%s", decimals, v, *unit ? " " : "", unit);
    return text;
}

// %g drops trailing zeros, so rates and limits read as a person writes them: 48000, 0.5.
std::string Plain(double v) {
    char text[32];
    snprintf(text, sizeof text, "%g", v);
    return text;
}

// Three rates give "44100 Hz, 48000 Hz or 96000 Hz"; a single value stands alone. `text` turns one
// value into words.
template <typename T, typename F> std::string OneOf(const std::vector<T>& values, F text) {
    std::string out;
    for (size_t i = 0; i < values.size(); ++i)
        out += (i == 0 ? "" : i + 1 == values.size() ? " or " : ", ") + text(values[i]);
    return out;
}

// Holds references only, so the spec and the facts must outlive it.
struct Judge {
    const DeliverySpec& spec;
    const DeliveryFacts& f;
    std::vector<RuleFailure> failures;

    void Fail(const std::string& rule, const std::string& expected, const std::string& found) {
        failures.push_back({rule, expected, found});
    }

    void Format() {
        // An empty list is no rule; otherwise the file's value must equal one entry exactly. The
        // four similar checks below work the same way.
        if (!spec.sampleRates.empty() && std::find(spec.sampleRates.begin(), spec.sampleRates.end(),
                                                   f.sampleRate) == spec.sampleRates.end())
            Fail("sampleRate", OneOf(spec.sampleRates, [](double r) { return Plain(r) + " Hz"; }),
                 Plain(f.sampleRate) + " Hz");
        if (!spec.sampleTypes.empty() && std::find(spec.sampleTypes.begin(), spec.sampleTypes.end(),
                                                   f.sampleType) == spec.sampleTypes.end())
            Fail("sampleType", OneOf(spec.sampleTypes, [](const std::string& s) { return s; }),
                 f.sampleType);
        if (!spec.bitDepths.empty() && std::find(spec.bitDepths.begin(), spec.bitDepths.end(),
                                                 f.bitsPerSample) == spec.bitDepths.end())
            Fail("bitDepth",
                 OneOf(spec.bitDepths, [](uint32_t b) { return std::to_string(b) + " bits"; }),
                 std::to_string(f.bitsPerSample) + " bits");
        if (!spec.channels.empty() && std::find(spec.channels.begin(), spec.channels.end(),
                                                f.channels) == spec.channels.end())
            Fail("channels", OneOf(spec.channels, [](uint32_t c) { return std::to_string(c); }),
                 std::to_string(f.channels));
        const std::string layout = ChannelLayoutName(f.channelMask);
        // Compared as whole text, so the same speakers in another order do not match.
        if (!spec.layout.empty() && layout != spec.layout)
            Fail("layout", spec.layout, layout.empty() ? "no speaker layout" : layout);
        if (!spec.containers.empty() && std::find(spec.containers.begin(), spec.containers.end(),
                                                  f.container) == spec.containers.end())
            Fail("container", OneOf(spec.containers, [](const std::string& s) { return s; }),
                 f.container);
        // Both limits are inclusive: with a minimum of 30, exactly 30 seconds passes. A limit that
        // is NaN never fails a file, and the text below names only the limits that are set.
        const bool shortOne = spec.minDuration == spec.minDuration && f.duration < spec.minDuration;
        const bool longOne = spec.maxDuration == spec.maxDuration && f.duration > spec.maxDuration;
        if (shortOne || longOne)
            Fail("duration",
                 spec.minDuration != spec.minDuration ? "at most " + DurationText(spec.maxDuration)
                 : spec.maxDuration != spec.maxDuration
                     ? "at least " + DurationText(spec.minDuration)
                     : DurationText(spec.minDuration) + " to " + DurationText(spec.maxDuration),
                 DurationText(f.duration));
    }

    // A measure at most `limit` (NaN: no rule). A measure without a value (silence) is no
    // breach of a maximum.
    void AtMost(const char* rule, double limit, double value, const char* unit, int decimals) {
        // The full value is compared; only the words are rounded. With a limit of -1, a true peak
        // of -0.5 gives "at most -1.0 dBTP" against "-0.5 dBTP".
        if (limit == limit && value == value && value > limit)
            Fail(rule, "at most " + Fixed(limit, unit, decimals), Fixed(value, unit, decimals));
    }

    void Levels() {
        if (spec.loudnessTarget == spec.loudnessTarget) {
            // For a target of -23 and a tolerance of 0.5, -22.5 is 0.5 off and passes, while -22.4
            // fails. The added 1e-9 absorbs rounding: -23.1 minus -23 comes out slightly beyond
            // 0.1 in a double.
            const double off = f.integrated - spec.loudnessTarget;
            // Silence has no programme loudness: that is no delivery at the target either.
            if (!(fabs(off) <= spec.loudnessTolerance + 1e-9))
                Fail("loudness",
                     Fixed(spec.loudnessTarget, "LUFS") + " +-" +
                         Fixed(spec.loudnessTolerance, "LU"),
                     Fixed(f.integrated, "LUFS"));
        }
        AtMost("truePeak", spec.truePeakMax, f.truePeak, "dBTP", 1);
        AtMost("samplePeak", spec.samplePeakMax, f.samplePeak, "dBFS", 2);
        AtMost("loudnessRange", spec.loudnessRangeMax, f.loudnessRange, "LU", 1);
        if (spec.clippedSamplesMax == spec.clippedSamplesMax &&
            double(f.clippedSamples) > spec.clippedSamplesMax)
            Fail("clippedSamples", "at most " + Plain(spec.clippedSamplesMax),
                 std::to_string(f.clippedSamples));
        // Negated so that an offset without a value fails, unlike the maxima in AtMost.
        if (spec.dcOffsetMax == spec.dcOffsetMax && !(f.dcOffset <= spec.dcOffsetMax))
            Fail("dcOffset", "at most " + Plain(spec.dcOffsetMax), Plain(f.dcOffset));
    }

    void Bext() {
        // A missing chunk that is required is reported once, and the field and loudness checks are
        // skipped, so one cause does not fill the report.
        if (spec.bextRequired && !f.haveBext) {
            Fail("bext", "a bext chunk", "none");
            return;
        }
        for (const std::string& field : spec.bextFields) {
            if (!f.haveBext)
                break;
            // Loudness is judged by whether the chunk's first loudness value is known, not by a
            // text.
            if (field == "loudness") {
                if (!f.bextLoudnessKnown[0])
                    Fail("bext.loudness", "a measured loudness value (bext version 2)",
                         "not measured");
                continue;
            }
            // A field fails only when the facts list it with an empty text, so the facts must
            // carry an entry for each name a spec may ask for.
            for (const auto& [name, text] : f.bextFields)
                if (name == field && text.empty())
                    Fail("bext." + field, "set", "empty");
        }
        const double tolerance = spec.bextLoudnessTolerance;
        if (tolerance != tolerance)
            return;
        // Asking for a loudness comparison makes the chunk's first value mandatory, even where the
        // chunk itself was not required.
        if (!f.haveBext || !f.bextLoudnessKnown[0]) {
            Fail("bextLoudness", "the loudness in the bext chunk",
                 f.haveBext ? "not measured" : "no bext chunk");
            return;
        }
        // The values the chunk states, each beside the same measure of the audio.
        static const char* const names[5] = {"value", "range", "maxTruePeak", "maxMomentary",
                                             "maxShortTerm"};
        static const char* const units[5] = {"LUFS", "LU", "dBTP", "LUFS", "LUFS"};
        // Names, units, measures and the facts' bextLoudness share one index, so their order must
        // change together.
        const double measured[5] = {f.integrated, f.loudnessRange, f.truePeak, f.maxMomentary,
                                    f.maxShortTerm};
        for (int i = 0; i < 5; ++i) {
            // Values after the first are optional: one the chunk does not state is passed over.
            if (!f.bextLoudnessKnown[i])
                continue;
            // A stated -23 against a measured -22.4 with a tolerance of 0.5 is 0.6 apart and
            // fails. The audio is the expected side and the chunk the found one. A measure that is
            // NaN fails as well.
            if (!(fabs(f.bextLoudness[i] - measured[i]) <= tolerance + 1e-9))
                Fail(std::string("bextLoudness.") + names[i],
                     Fixed(measured[i], units[i], 2) + " +-" + Fixed(tolerance, "LU", 2) +
                         " (measured)",
                     Fixed(f.bextLoudness[i], units[i], 2));
        }
    }

    void Ixml() {
        // The chunk is only demanded when some iXML rule is set, and its absence is then the
        // single failure of this group.
        const bool wanted = !spec.ixmlFields.empty() || spec.ixmlTrackNames;
        if (wanted && !f.haveIxml) {
            Fail("ixml", "an iXML chunk", "none");
            return;
        }
        for (const std::string& field : spec.ixmlFields)
            for (const auto& [name, text] : f.ixmlFields)
                if (name == field && text.empty())
                    Fail("ixml." + field, "set", "empty");
        if (spec.ixmlTrackNames) {
            std::string unnamed;
            // Channels are counted from 1 in the report: the names "Boom", "", "" give "no name
            // for channels 2, 3". The comma in the joined text decides the plural.
            for (size_t c = 0; c < f.trackNames.size(); ++c)
                if (f.trackNames[c].empty())
                    unnamed += (unnamed.empty() ? "" : ", ") + std::to_string(c + 1);
            if (!unnamed.empty())
                Fail("ixml.trackNames", "a name for every track",
                     "no name for channel" +
                         std::string(unnamed.find(',') != std::string::npos ? "s " : " ") +
                         unnamed);
        }
    }

    void Timecode() {
        if (!spec.timecodeOnFrame)
            return;
        FrameRate rate;
        // Both the bext time reference and the iXML rate are needed. Either one missing is a
        // failure, since the rule cannot then be shown to hold.
        if (!f.haveTimeReference) {
            Fail("timecodeOnFrame", "a time reference on a frame boundary",
                 "no bext time reference");
            return;
        }
        if (!ParseFrameRate(f.timecodeRate, &rate)) {
            Fail("timecodeOnFrame", "a time reference on a frame boundary",
                 f.timecodeRate.empty() ? "no iXML timecode rate"
                                        : "an iXML timecode rate of \"" + f.timecodeRate + "\"");
            return;
        }
        // The start lies on a frame when reference x num / (sampleRate x den) is whole; in
        // integers, so that 48000 Hz at 30000/1001 is judged exactly.
        const uint64_t rateHz = uint64_t(f.sampleRate + 0.5);
        // per | reference x num exactly when per / gcd(per, num) divides the reference.
        const uint64_t per = rateHz * rate.den;
        // At 48000 Hz and 25/1, per is 48000, the gcd 25 and the step 1920 samples, one frame. At
        // 30000/1001, per is 48048000, the gcd 6000 and the step 8008, which is five frames of
        // 1601.6 samples. Dividing first avoids the product with the reference, which could
        // overflow.
        const uint64_t step = per == 0 ? 0 : per / std::gcd(per, uint64_t(rate.num));
        // The test for 0 must come first, because a remainder by 0 is undefined.
        if (step == 0 || f.timeReference % step != 0)
            Fail("timecodeOnFrame",
                 "a time reference on a frame boundary at " + FrameRateText(rate),
                 std::to_string(f.timeReference) + " samples (" +
                     TimecodeText(f.timeReference, f.sampleRate, rate, false) + " and a part)");
    }

    void Others() {
        // The pattern is consulted only when a "fileName" rule has compiled one.
        if (spec.haveNamePattern && !spec.namePattern.Matches(f.fileName))
            Fail("fileName", "a name matching " + spec.namePatternText, f.fileName);
        // All warnings go into one failure, joined by "; ".
        if (spec.noWarnings && !f.warnings.empty()) {
            std::string all;
            for (const std::string& w : f.warnings)
                all += (all.empty() ? "" : "; ") + w;
            Fail("noWarnings", "no warnings", all);
        }
    }
};

} // namespace

// An empty result means that every rule set in the spec holds. The order of the calls is the order
// of the failures in the report.
std::vector<RuleFailure> JudgeDelivery(const DeliverySpec& spec, const DeliveryFacts& facts) {
    Judge j{spec, facts, {}};
    j.Format();
    j.Levels();
    j.Bext();
    j.Ixml();
    j.Timecode();
    j.Others();
    return j.failures;
}

} // namespace cli
