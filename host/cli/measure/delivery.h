// A delivery's rules, as a preset or a JSON file names them, and the judgement of one file
// against them: every rule a file breaks, with what was expected and what was found.
#pragma once

#include "measure/name_pattern.h"

#include <math.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace cli {

struct Command;

struct DeliverySpec {
    std::string name; // the preset's name, or the file's "name", or the file's path
    std::vector<double> sampleRates;
    std::vector<std::string> sampleTypes; // "pcm16", "float32", ...
    std::vector<uint32_t> bitDepths;
    std::vector<uint32_t> channels;
    std::string layout;                                   // "FL+FR"; "" for any
    std::vector<std::string> containers;                  // "RIFF", "RF64", "BW64"
    double minDuration = NAN, maxDuration = NAN;          // seconds
    double loudnessTarget = NAN, loudnessTolerance = NAN; // LUFS, LU
    double truePeakMax = NAN, samplePeakMax = NAN, loudnessRangeMax = NAN;
    double clippedSamplesMax = NAN, dcOffsetMax = NAN; // a count; a fraction of full scale
    bool bextRequired = false;
    std::vector<std::string> bextFields;
    double bextLoudnessTolerance = NAN; // the bext loudness beside the measurement
    std::vector<std::string> ixmlFields;
    bool ixmlTrackNames = false;
    bool timecodeOnFrame = false;
    bool haveNamePattern = false;
    NamePattern namePattern;
    std::string namePatternText;
    bool noWarnings = false;

    // Whether judging needs the loudness meter (a pass over the audio is needed anyway for
    // the levels).
    bool NeedsLoudness() const;
};

// The built-in specifications ("ebu-r128", "ebu-r128-live", "atsc-a85"), by name.
const std::vector<std::string>& DeliveryPresetNames();
bool DeliveryPreset(const std::string& name, DeliverySpec* spec);

// Reads `text` (a JSON object of rules, from `source`) into `spec`. False with `why` naming
// the line, or the key of an unknown rule or a bad value ("line 4: unknown rule \"lufs\"").
bool ParseDeliverySpec(const std::string& text, DeliverySpec* spec, std::string* why);

// The rules --spec names: a preset's name, else a JSON file of rules (at most 1 MiB). False
// after a usage error of `command` that names the file's line or key, with `*status` set.
bool LoadDeliverySpec(const Command& command, const std::string& value, DeliverySpec* spec,
                      int* status);

// What judging a file takes: its format and facts, and the measures of one pass.
struct DeliveryFacts {
    std::string fileName; // the last part of its path
    std::string container;
    double sampleRate = 0;
    std::string sampleType; // "pcm24", "float32", "mu-law", ...
    uint32_t bitsPerSample = 0;
    uint32_t channels = 0;
    uint32_t channelMask = 0;
    double duration = 0; // seconds
    // Measures (NaN where there is no value: silence for loudness)
    double integrated = NAN, loudnessRange = NAN, truePeak = NAN, samplePeak = NAN;
    double maxMomentary = NAN, maxShortTerm = NAN;
    uint64_t clippedSamples = 0;
    double dcOffset = 0; // the largest mean over the channels, absolute
    bool haveBext = false;
    std::vector<std::pair<std::string, std::string>> bextFields; // name, text ("" unset)
    bool bextLoudnessKnown[5] = {};
    double bextLoudness[5] = {}; // value, range, true peak, momentary, short-term
    bool haveIxml = false;
    std::vector<std::pair<std::string, std::string>> ixmlFields;
    std::vector<std::string> trackNames; // one per file channel, "" when the iXML has none
    bool haveTimeReference = false;
    uint64_t timeReference = 0;
    std::string timecodeRate; // the iXML's, as written
    std::vector<std::string> warnings;
};

struct RuleFailure {
    std::string rule, expected, found;
};

std::vector<RuleFailure> JudgeDelivery(const DeliverySpec& spec, const DeliveryFacts& facts);

} // namespace cli
