// `sondrel check`: delivery rules read from presets and JSON files (every mistake named by its
// line or key), file-name patterns matched in bounded time, each rule's verdict on a table of
// facts, and the command end to end on files made by sox, with its exit statuses.
#include "support/media.h"
#include "support/plugin_fixture.h"

#include "io/json_reader.h"
#include "measure/delivery.h"
#include "measure/name_pattern.h"

#include <gtest/gtest.h>

#include <string.h>

#include <chrono>
#include <functional>
#include <set>

using namespace testing_support;

namespace {

// Each row is parsed into a fresh spec. A row with an error text must be refused with a message
// that contains it; the others must parse, and their verify then looks at the values.
TEST(CheckSpec, RulesAreReadAndEveryMistakeIsNamedByItsLineOrKey) {
    struct Row {
        const char* name;
        std::string json;
        const char* error; // "" when the rules are read
        // Left null by the rows that expect an error, and tested before it is called.
        std::function<void(const cli::DeliverySpec&)> verify = nullptr;
    };
    const std::vector<Row> rows = {
        {"every rule",
         R"({"name": "house", "sampleRates": [48000, 96000], "sampleTypes": ["pcm24"],
             "bitDepths": 24, "channels": [2, 6], "layout": "FL+FR", "container": ["RIFF", "RF64"],
             "duration": {"min": 1.5, "max": "1:00:00"}, "loudness": {"target": -24, "tolerance": 1},
             "truePeakMax": -2, "samplePeakMax": -1, "loudnessRangeMax": 15,
             "clippedSamplesMax": 0, "dcOffsetMax": 0.001,
             "bext": {"fields": ["originator", "timeReference"]}, "bextLoudness": {"tolerance": 0.5},
             "ixml": {"fields": ["scene", "take", "tape"], "trackNames": true},
             "timecodeOnFrame": true, "fileName": {"regex": "[A-Z]+_\\d{3}\\.wav"},
             "noWarnings": true})",
         "",
         [](const cli::DeliverySpec& s) {
             EXPECT_EQ(s.name, "house");
             EXPECT_EQ(s.sampleRates, (std::vector<double>{48000, 96000}));
             // The rule was given as a bare 24, not a list; a single value is read as a list of
             // one.
             EXPECT_EQ(s.bitDepths, (std::vector<uint32_t>{24}));
             EXPECT_EQ(s.containers.size(), 2u);
             EXPECT_EQ(s.minDuration, 1.5);
             // "1:00:00" is hours, minutes and seconds, so 3600 seconds, while the plain number
             // given for min is already in seconds.
             EXPECT_EQ(s.maxDuration, 3600);
             EXPECT_EQ(s.loudnessTarget, -24);
             EXPECT_EQ(s.bextFields, (std::vector<std::string>{"originator", "timeReference"}));
             // The file has no key for bextRequired: giving the "bext" rule at all asks for the
             // chunk.
             EXPECT_TRUE(s.bextRequired && s.ixmlTrackNames && s.timecodeOnFrame && s.noWarnings);
             EXPECT_TRUE(s.namePattern.Matches("ABC_012.wav"));
             // \d{3} wants exactly three digits, and "12" has two.
             EXPECT_FALSE(s.namePattern.Matches("ABC_12.wav"));
         }},
        {"a preset changed by the file, wherever its key stands",
         R"({"truePeakMax": -2, "preset": "ebu-r128"})", "",
         [](const cli::DeliverySpec& s) {
             // The preset fills in what the file leaves out. truePeakMax stands before "preset" in
             // the text and still wins with -2 over the preset's -1, so the preset must not be
             // applied simply where its key is met.
             EXPECT_EQ(s.loudnessTarget, -23);
             EXPECT_EQ(s.loudnessTolerance, 0.5);
             EXPECT_EQ(s.truePeakMax, -2);
         }},
        {"escapes in strings, to UTF-8",
         R"({"name": "tab\tquote\" \u00e9 \ud83c\udfac", "fileName": "caf\u00e9_*.wav"})", "",
         [](const cli::DeliverySpec& s) {
             EXPECT_EQ(s.name, "tab\tquote\" \xC3\xA9 \xF0\x9F\x8E\xAC");
             // The pattern's escape and the name's raw bytes must meet in the same form, here the
             // two bytes C3 A9.
             EXPECT_TRUE(s.namePattern.Matches("caf\xC3\xA9_1.wav"));
         }},
        {"not JSON", "{\n  \"truePeakMax\": -1,\n}", "line 3: expected a key in double quotes"},
        {"a string cut by the line's end", "{\"name\": \"a\nb\"}",
         "line 1: a string is not closed"},
        {"text after the object", "{} x", "unexpected text after the value"},
        {"not an object", "[1]", "line 1: expected an object of rules"},
        {"an unknown rule",
         "{\n\"loudness\": {\"target\": -23, \"tolerance\": 1},\n\"lufs\": -23\n}",
         "line 3: unknown rule \"lufs\""},
        {"a value of the wrong kind", "{\"truePeakMax\": \"-1\"}",
         "line 1: \"truePeakMax\": expected a number, not a string"},
        {"a loudness without its tolerance", "{\"loudness\": {\"target\": -23}}",
         "\"loudness\": expected {\"target\": LUFS, \"tolerance\": LU}"},
        {"an unknown iXML field", "{\"ixml\": {\n\"fields\": [\"scene\", \"mood\"]}}",
         "line 2: \"ixml.fields\": takes field names: project, scene"},
        {"an unknown key inside a rule", "{\"duration\": {\"least\": 3}}",
         "\"duration\": unknown key \"least\""},
        {"an empty list allows nothing", "{\"sampleRates\": []}", "an empty list allows nothing"},
        {"a count beyond any channel count", "{\"channels\": [2, 1e300]}",
         "\"channels\": not a value this rule takes"},
        {"a duration of digits alone is seconds", "{\"duration\": {\"min\": \"90\"}}", "",
         [](const cli::DeliverySpec& s) { EXPECT_EQ(s.minDuration, 90); }},
        {"an unknown preset", "{\"preset\": \"r128\"}", "\"preset\": no such preset"},
        {"a regular expression that cannot be used", "{\"fileName\": {\"regex\": \"(ab\"}}",
         "the pattern cannot be used: a group is not closed"},
        {"nesting beyond the bound", "{\"name\": " + std::string(100, '[') + "}",
         "nested more than 64 deep"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // New for every row, so that a rule read by one row cannot satisfy the checks of the next.
        cli::DeliverySpec spec;
        std::string why;
        const bool ok = cli::ParseDeliverySpec(row.json, &spec, &why);
        if (row.error[0] == 0) {
            EXPECT_TRUE(ok) << why;
            if (row.verify)
                row.verify(spec);
        } else {
            EXPECT_FALSE(ok);
            // A search, not a comparison, so a row may quote just the part of the message that
            // matters, such as the line number or the key.
            EXPECT_NE(why.find(row.error), std::string::npos) << why;
        }
    }
}

// The table settles what matches. After it come inputs chosen for their cost: long names that must
// be rejected quickly, and patterns that must be refused when compiled.
TEST(CheckSpec, NamePatternsMatchTheWholeNameInBoundedTime) {
    struct Row {
        const char* pattern;
        // Chooses the compiler: true for a regular expression, false for a glob. The same
        // character can mean different things in the two, as * and ? do.
        bool regex;
        const char* name;
        bool matches;
    };
    const Row rows[] = {
        {"*_T[0-9][0-9][0-9].wav", false, "SC12_T003.wav", true},
        {"*_T[0-9][0-9][0-9].wav", false, "SC12_T03.wav", false},
        {"*.wav", false, "a.WAV", false},
        {"take?.wav", false, "take1.wav", true},
        {"[!.]*", false, ".hidden", false},
        {"a\\*b", false, "a*b", true},
        {"a\\*b", false, "axb", false},
        {"[A-Z]{2,3}_\\d+\\.wav", true, "AB_1.wav", true},
        {"[A-Z]{2,3}_\\d+\\.wav", true, "ABCD_1.wav", false},
        {"(take|tk)_[0-9]+(_alt)?\\.wav", true, "tk_12_alt.wav", true},
        {"(take|tk)_[0-9]+(_alt)?\\.wav", true, "take_.wav", false},
        {"[^_]+", true, "no_underscore", false},
        {"a.c", true, "abc.wav", false}, // the whole name, not a part of it
        {"^abc$", true, "abc", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.pattern) + " on " + r.name);
        cli::NamePattern p;
        std::string why;
        // A pattern that does not compile ends the test here, since a result from Matches would
        // then say nothing about the row.
        ASSERT_TRUE(r.regex ? p.CompileRegex(r.pattern, &why) : p.CompileGlob(r.pattern, &why))
            << why;
        EXPECT_EQ(p.Matches(r.name), r.matches);
    }
    // Patterns that make backtracking matchers run for ages or recurse once per character.
    const std::string as(100000, 'a');
    // A steady clock does not jump when the system time is set. The time measured covers compiling
    // both patterns as well as matching.
    const auto begin = std::chrono::steady_clock::now();
    cli::NamePattern nested, stars;
    std::string why;
    ASSERT_TRUE(nested.CompileRegex("(a*)*b", &why)) << why;
    // The name has no b, so the answer is no, but a backtracking matcher would first try the
    // countless ways to split 100000 letters between the inner and the outer star.
    EXPECT_FALSE(nested.Matches(as));
    ASSERT_TRUE(stars.CompileGlob("*a*a*a*a*a*b", &why)) << why;
    // Five letters to place among 5000 positions: trying each combination grows with about the
    // fifth power of the length, so even this shorter name would take far too long that way.
    EXPECT_FALSE(stars.Matches(as.substr(0, 5000)));
    // A loose limit: it leaves room for slow machines and unoptimised builds, yet exponential
    // matching could not come near it.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
    // Sizes that could exhaust the compiler's stack or the matcher's memory are refused.
    EXPECT_FALSE(nested.CompileRegex(std::string(40, '(') + "a" + std::string(40, ')'), &why));
    // The message is checked as well, so that the refusal is known to come from the depth of 40
    // groups and not from some other complaint.
    EXPECT_NE(why.find("nested too deep"), std::string::npos) << why;
    // Plain length counts too: 600 letters without a group or a repeat are already more than the
    // compiler takes.
    EXPECT_FALSE(nested.CompileRegex(std::string(600, 'a'), &why));
    // A short text that stands for 100 * 100 * 100 = 1000000 letters once its repeats are written
    // out, so a limit on the length of the text alone would let it through.
    EXPECT_FALSE(nested.CompileRegex("((a{100}){100}){100}", &why));
    EXPECT_NE(why.find("too large"), std::string::npos) << why;
    // The lower bound of the repeat is above the upper one.
    EXPECT_FALSE(nested.CompileRegex("a{5,2}", &why));
    // A star with nothing before it to repeat. As a glob the same text would be fine.
    EXPECT_FALSE(nested.CompileRegex("*a", &why));
}

// Facts of a take that passes every rule of `House()`.
cli::DeliveryFacts GoodTake() {
    // Clipped samples, DC offset and warnings are not set below. Their defaults have to satisfy
    // the limits in House(), or the row "a take that passes" fails.
    cli::DeliveryFacts f;
    f.fileName = "SC12_T003.wav";
    f.container = "RIFF";
    f.sampleRate = 48000;
    f.sampleType = "pcm24";
    f.bitsPerSample = 24;
    f.channels = 2;
    // Bit 0 is front left and bit 1 front right, so 3 is the FL+FR that House() asks for.
    f.channelMask = 3;
    f.duration = 30;
    // 0.2 LU below the target of -23, inside the tolerance of 0.5.
    f.integrated = -23.2;
    f.loudnessRange = 6;
    f.truePeak = -1.5;
    f.samplePeak = -2;
    f.maxMomentary = -18;
    f.maxShortTerm = -20;
    f.haveBext = true;
    // RuleRows() changes these by position: bextFields[0] is the originator and ixmlFields[2] the
    // tape. Reordering either list would make those rows test another field.
    f.bextFields = {{"originator", "FieldRec"}, {"timeReference", "176176000"}};
    f.bextLoudnessKnown[0] = true; // the others "not measured"
    // Has to stay within 0.5 LU of integrated, because the bextLoudness rule compares the two; at
    // present they are 0.2 apart.
    f.bextLoudness[0] = -23.0;
    f.haveIxml = true;
    f.ixmlFields = {{"scene", "12"}, {"take", "3"}, {"tape", "DAY01"}};
    // One name for each of the two channels, as the trackNames rule wants.
    f.trackNames = {"Boom", "Lav"};
    f.haveTimeReference = true;
    f.timeReference = 176176000; // 22000 frames at 30000/1001
    f.timecodeRate = "30000/1001";
    return f;
}

// The rules go through the real parser. The loudness target of -23, its tolerance of 0.5 and the
// true peak limit of -1 come from the preset and are not repeated in the text.
cli::DeliverySpec House() {
    cli::DeliverySpec s;
    std::string why;
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot be
    // used in a function that returns one.
    EXPECT_TRUE(cli::ParseDeliverySpec(
        R"({"preset": "ebu-r128", "sampleRates": [48000], "sampleTypes": ["pcm24", "float32"],
            "channels": [2], "layout": "FL+FR", "container": "RIFF",
            "duration": {"min": 10, "max": 60}, "samplePeakMax": -1, "loudnessRangeMax": 20,
            "clippedSamplesMax": 0, "dcOffsetMax": 0.001,
            "bext": {"fields": ["originator", "timeReference", "loudness"]},
            "bextLoudness": {"tolerance": 0.5},
            "ixml": {"fields": ["scene", "take", "tape"], "trackNames": true},
            "timecodeOnFrame": true, "fileName": "SC*_T[0-9][0-9][0-9].wav", "noWarnings": true})",
        &s, &why))
        << why;
    return s;
}

// A change to make to GoodTake() and the failure that should follow. The texts are compared in
// full, so units, signs and decimals belong to the expectation.
struct RuleRow {
    const char* name;
    std::function<void(cli::DeliveryFacts&)> change;
    std::string rule, expected, found; // the first failure; rule "" for none
    // With 1 as the default, a row also proves that its change trips no other rule. Silence is the
    // one row that sets 2.
    size_t count = 1;                  // how many rules fail
};

// One row per rule: the change to a passing take, and the failure it makes.
std::vector<RuleRow> RuleRows() {
    using F = cli::DeliveryFacts;
    return {
        {"a take that passes", [](F&) {}, "", "", ""},
        {"loudness at the edge of its tolerance", [](F& f) { f.integrated = -22.5; }, "", "", ""},
        {"loudness out of tolerance",
         [](F& f) {
             // The loudness stated in the bext chunk moves along with the measured one. Left at
             // -23.0 it would be 0.6 LU away, over the 0.5 allowed, and bextLoudness would fail as
             // a second rule.
             f.integrated = -22.4;
             f.bextLoudness[0] = -22.4;
         },
         "loudness", "-23.0 LUFS +-0.5 LU", "-22.4 LUFS"},
        {"silence has no loudness to deliver", [](F& f) { f.integrated = NAN; }, "loudness",
         "-23.0 LUFS +-0.5 LU", "no value (silent, or too short to measure)",
         2}, // and the loudness the bext chunk states is not the measurement's
        {"a true peak over the limit", [](F& f) { f.truePeak = -0.3; }, "truePeak",
         "at most -1.0 dBTP", "-0.3 dBTP"},
        {"an infinite sample", [](F& f) { f.samplePeak = INFINITY; }, "samplePeak",
         "at most -1.00 dBFS", "+inf dBFS"},
        {"a sample peak over the limit", [](F& f) { f.samplePeak = -0.5; }, "samplePeak",
         "at most -1.00 dBFS", "-0.50 dBFS"},
        {"a wide loudness range", [](F& f) { f.loudnessRange = 21.5; }, "loudnessRange",
         "at most 20.0 LU", "21.5 LU"},
        {"clipped samples", [](F& f) { f.clippedSamples = 3; }, "clippedSamples", "at most 0", "3"},
        {"a DC offset", [](F& f) { f.dcOffset = 0.01; }, "dcOffset", "at most 0.001", "0.01"},
        {"another rate", [](F& f) { f.sampleRate = 96000; }, "sampleRate", "48000 Hz", "96000 Hz"},
        {"another sample type", [](F& f) { f.sampleType = "pcm16"; }, "sampleType",
         "pcm24 or float32", "pcm16"},
        {"another channel count", [](F& f) { f.channels = 6; }, "channels", "2", "6"},
        {"no speaker layout", [](F& f) { f.channelMask = 0; }, "layout", "FL+FR",
         "no speaker layout"},
        {"RF64 where RIFF is asked", [](F& f) { f.container = "RF64"; }, "container", "RIFF",
         "RF64"},
        {"too short", [](F& f) { f.duration = 9.5; }, "duration", "0:00:10.000 to 0:01:00.000",
         "0:00:09.500"},
        {"no bext chunk", [](F& f) { f.haveBext = false; }, "bext", "a bext chunk", "none"},
        {"an empty originator", [](F& f) { f.bextFields[0].second = ""; }, "bext.originator", "set",
         "empty"},
        {"bext loudness away from the measurement",
         [](F& f) {
             // Index 2 is the maximum true peak. It becomes known here with -3, which is 1.5 dB
             // from the measured -1.5 and so beyond the 0.5 allowed.
             f.bextLoudnessKnown[2] = true;
             f.bextLoudness[2] = -3;
         },
         "bextLoudness.maxTruePeak", "-1.50 dBTP +-0.50 LU (measured)", "-3.00 dBTP"},
        {"no iXML chunk", [](F& f) { f.haveIxml = false; }, "ixml", "an iXML chunk", "none"},
        {"an empty tape", [](F& f) { f.ixmlFields[2].second = ""; }, "ixml.tape", "set", "empty"},
        {"a track without a name",
         [](F& f) {
             // The second name is the empty one, and the message counts channels from 1.
             f.trackNames = {"Boom", ""};
         },
         "ixml.trackNames", "a name for every track", "no name for channel 2"},
        // At 30000/1001 a frame is 1601.6 samples at 48 kHz: 5 frames are 8008 samples.
        {"a start on a frame at 29.97", [](F& f) { f.timeReference = 8008; }, "", "", ""},
        {"a start between frames", [](F& f) { f.timeReference = 8009; }, "timecodeOnFrame",
         "a time reference on a frame boundary at 30000/1001",
         "8009 samples (00:00:00:05 and a part)"},
        {"no timecode rate", [](F& f) { f.timecodeRate = ""; }, "timecodeOnFrame",
         "a time reference on a frame boundary", "no iXML timecode rate"},
        {"a name off the pattern", [](F& f) { f.fileName = "scene12.wav"; }, "fileName",
         "a name matching glob SC*_T[0-9][0-9][0-9].wav", "scene12.wav"},
        {"warnings",
         [](F& f) {
             // Two warnings, to show that they are joined with "; " into one text.
             f.warnings = {"the data chunk is cut", "streamed"};
         },
         "noWarnings", "no warnings", "the data chunk is cut; streamed"},
    };
}

TEST(CheckRules, EachRuleSaysWhatItExpectedAndWhatItFound) {
    const std::vector<RuleRow> rows = RuleRows();
    const cli::DeliverySpec spec = House();
    for (const RuleRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from a fresh passing take, so changes do not add up; the spec is never
        // altered and is shared by all rows.
        cli::DeliveryFacts f = GoodTake();
        row.change(f);
        const std::vector<cli::RuleFailure> failures = cli::JudgeDelivery(spec, f);
        if (row.rule.empty()) {
            // Every unexpected failure is reported with its texts, which tells more than a wrong
            // count would.
            for (const auto& r : failures)
                ADD_FAILURE() << r.rule << ": expected " << r.expected << ", found " << r.found;
            // The list should be empty here, so the checks of failures[0] below must be skipped.
            continue;
        }
        // An assertion, because the lines below index the first element and an empty list would
        // have none.
        ASSERT_EQ(failures.size(), row.count);
        // This relies on the order in which failures are listed: for silence, loudness must come
        // before the complaint about the bext chunk.
        EXPECT_EQ(failures[0].rule, row.rule);
        EXPECT_EQ(failures[0].expected, row.expected);
        EXPECT_EQ(failures[0].found, row.found);
    }
    // The presets' limits.
    for (const auto& [preset, target, tolerance, peak] :
         {std::tuple<const char*, double, double, double>{"ebu-r128", -23, 0.5, -1},
          {"ebu-r128-live", -23, 1, -1},
          {"atsc-a85", -24, 2, -2}}) {
        cli::DeliverySpec s;
        // An unknown preset stops the test at once, as the limits compared below would mean
        // nothing.
        ASSERT_TRUE(cli::DeliveryPreset(preset, &s));
        EXPECT_EQ(s.loudnessTarget, target) << preset;
        EXPECT_EQ(s.loudnessTolerance, tolerance) << preset;
        EXPECT_EQ(s.truePeakMax, peak) << preset;
    }
}

// In single quotes, so that the shell takes a path with spaces as one word.
std::string Cli() {
    return std::string("'") + SONDREL_CLI_PATH + "'";
}

// Two takes made by sox (at -23 and -18 dBFS), one cut short, one with libsndfile's bext
// chunk, and three files of rules.
void MakeDeliveryFiles(const std::string& dir) {
    // Starts from an empty directory, so that leftovers of an earlier run cannot change the file
    // counts the folder rows expect. An ASSERT in this helper leaves just the helper; the caller
    // has to ask HasFatalFailure().
    ASSERT_EQ(testing_support::Run("rm -rf '" + dir + "' && mkdir -p '" + dir + "/delivery' '" +
                                   dir + "/bad'"),
              0);
    const std::string good = dir + "/delivery/good.wav", loud = dir + "/delivery/loud.wav";
    // Ten seconds of 1 kHz in two channels at 24 bits, with dither turned off by -D so that
    // nothing is added to the tone.
    ASSERT_EQ(testing_support::Run("sox -D -n -r 48000 -c 2 -b 24 '" + good +
                                   "' synth 10 sine 1000 gain -23"),
              0);
    // 5 dB louder than the first, so it measures -18 LUFS and misses -23 by ten times the
    // tolerance of ebu-r128.
    ASSERT_EQ(testing_support::Run("sox -D -n -r 48000 -c 2 -b 24 '" + loud +
                                   "' synth 10 sine 1000 gain -18"),
              0);
    // Not audio: it is the one file that the folder row expects to see skipped and counted.
    WriteFile(dir + "/delivery/notes.txt", Bytes{'h', 'i'});
    // Cut inside its data chunk: read with a warning, which --strict counts.
    Bytes cut = ReadFile(good);
    // A stereo frame of 24-bit samples is 6 bytes and 1001 is not a multiple of 6, so the file
    // ends in the middle of a frame. Nearly all of the ten seconds remain, so the loudness still
    // passes.
    cut.resize(cut.size() - 1001);
    WriteFile(dir + "/bad/cut.wav", cut);
    WriteFile(dir + "/spec.json", [] {
        const std::string s = "{\n  \"preset\": \"ebu-r128\",\n  \"sampleRates\": [44100],\n"
                              "  \"lufs\": -23\n}\n";
        return Bytes(s.begin(), s.end());
    }());
    // A bext chunk written by libsndfile's own tool, read by our facts for the rules.
    ASSERT_EQ(testing_support::Run("sndfile-metadata-set --bext-originator sfrec --bext-time-ref "
                                   "12345678 '" +
                                   good + "' '" + dir + "/bad/bext.wav'"),
              0);
    WriteFile(dir + "/fields.json", [] {
        // The ixml rule names no fields. Asking for track names is enough to require the chunk,
        // and the rows expect its absence to be reported as such.
        const std::string s = "{\"bext\": {\"fields\": [\"originator\", \"timeReference\"]},"
                              " \"ixml\": {\"trackNames\": true}}";
        return Bytes(s.begin(), s.end());
    }());
    WriteFile(dir + "/rate.json", [] {
        // One rule that the 48 kHz file breaks and one that it meets, so that the JSON row sees
        // the broken one listed alone.
        const std::string s = "{\"sampleRates\": [44100], \"bitDepths\": [24]}";
        return Bytes(s.begin(), s.end());
    }());
}

// A shell command line with the exit status and the pieces of output it must produce.
struct CommandRow {
    const char* name;
    std::string command;
    // The status of the last command in the line. In the rows, 0 is a pass, 2 a spec that is
    // missing or cannot be used, 3 a file that cannot be opened, 5 a warning under --strict and 7
    // a failed delivery. In the JSON row it is python's own 0, and the 7 of the check is found in
    // the printed text.
    int exit;
    std::vector<std::string> stdoutHas;
    // When empty, stderr is not looked at; it does not mean that stderr must be empty.
    std::string stderrHas;
};

// Each row a command line over the files MakeDeliveryFiles makes in `dir`.
std::vector<CommandRow> CommandRows(const std::string& dir) {
    // The quotes close before the rest of the path, and the shell joins both parts into one word:
    // '/tmp/x'/delivery/good.wav.
    const std::string d = "'" + dir + "'";
    return {
        {"a file that passes",
         Cli() + " check " + d + "/delivery/good.wav --spec ebu-r128",
         0,
         {"delivery/good.wav: pass\n"},
         ""},
        {"a file that fails",
         Cli() + " check " + d + "/delivery/loud.wav --spec ebu-r128",
         7,
         {"loud.wav: FAIL\n  loudness: expected -23.0 LUFS +-0.5 LU, found -18.0 LUFS\n"},
         ""},
        {"atsc-a85 is 2 LU wide around -24",
         Cli() + " check " + d + "/delivery/good.wav --spec atsc-a85",
         0,
         {": pass\n"},
         ""},
        {"a folder: each file, the others skipped and counted",
         Cli() + " check " + d + "/delivery --spec ebu-r128 -j 2",
         7,
         {"good.wav: pass\n", "loud.wav: FAIL\n"},
         "sondrel check: 2 files, 1 failed: 1 fails delivery (7); skipped in folders: 1 file"},
        {"a file that cannot be read outranks one that fails",
         Cli() + " check " + d + "/delivery " + d + "/none.wav --spec ebu-r128",
         3,
         {"loud.wav: FAIL\n", "none.wav: cannot check (exit 3)\n"},
         "1 cannot open (3), 1 fails delivery (7)"},
        {"JSON: every failed rule as rule, expected and found",
         Cli() + " check --json " + d + "/delivery/loud.wav --spec " + d +
             "/rate.json | python3 -c 'import json, sys; o = json.load(sys.stdin); "
             "print(o[\"exitCode\"], o[\"pass\"], [(f[\"rule\"], f[\"expected\"], f[\"found\"]) "
             "for f in o[\"failures\"]])'",
         0,
         {"7 False [('sampleRate', '44100 Hz', '48000 Hz')]"},
         ""},
        // --strict fails a file that warned with 5, as every command does; the noWarnings rule
        // is the spec's own way to say it (7).
        {"a warning passes, but not with --strict",
         Cli() + " check " + d + "/bad/cut.wav --spec atsc-a85; echo $?; " + Cli() + " check " + d +
             "/bad/cut.wav --spec atsc-a85 --strict",
         5,
         {"cut.wav: pass\n  warning: ", "\n0\n", "cut.wav: FAIL (--strict: it warned)\n"},
         ""},
        {"bext fields from libsndfile's chunk, and no iXML",
         Cli() + " check " + d + "/bad/bext.wav " + d + "/delivery/good.wav --spec " + d +
             "/fields.json",
         7,
         {"bext.wav: FAIL\n  ixml: expected an iXML chunk, found none\n/",
          "good.wav: FAIL\n  bext: expected a bext chunk, found none\n  ixml: expected an iXML "
          "chunk, found none\n"},
         ""},
        {"an unknown rule names its line",
         Cli() + " check " + d + "/delivery --spec " + d + "/spec.json",
         2,
         {},
         "spec.json: line 4: unknown rule \"lufs\""},
        {"no such preset or file",
         Cli() + " check " + d + "/delivery --spec r128",
         2,
         {},
         "--spec r128: not a preset (ebu-r128, ebu-r128-live, atsc-a85), and cannot read"},
        {"--spec is needed", Cli() + " check " + d + "/delivery", 2, {}, "--spec SPEC is needed"},
    };
}

// The command end to end over files made by sox: a 1 kHz stereo sine at -23 dBFS is -23 LUFS
// (the meter's reference), so it passes the broadcast presets that one at -18 dBFS fails.
TEST(CheckCommand, VerdictsAndExitStatusesOverFilesAndFolders) {
    // The inputs are made by sox and sndfile-metadata-set, and python3 reads the JSON, so without
    // one of them there is nothing to run.
    if (!RequireTool("sox") || !RequireTool("python3") || !RequireTool("sndfile-metadata-set"))
        return;
    const std::string dir = TempDir() + "/check";
    MakeDeliveryFiles(dir);
    // A failed ASSERT in MakeDeliveryFiles does not end this test by itself. Without this return,
    // the rows would run over files that are missing and bury the real cause.
    if (HasFatalFailure())
        return;
    const std::vector<CommandRow> rows = CommandRows(dir);
    for (const CommandRow& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string errPath = dir + "/stderr.txt";
        std::string out;
        // The braces make the redirection cover the whole row, including rows with several
        // commands or a pipe; otherwise it would apply to the last command alone. The shell needs
        // the semicolon before the closing brace.
        const int status = RunWithOutput("{ " + row.command + " ; } 2>'" + errPath + "'", &out);
        // The file is overwritten by each row, so it has to be read before the next command runs.
        const Bytes e = ReadFile(errPath);
        const std::string err(e.begin(), e.end());
        EXPECT_EQ(status, row.exit) << out << err;
        // Each piece is searched from the start of the output, so the order of the pieces is not
        // checked. That suits the folder row, where two jobs run side by side.
        for (const std::string& has : row.stdoutHas)
            EXPECT_NE(out.find(has), std::string::npos) << has << "\nin\n" << out;
        if (!row.stderrHas.empty()) {
            EXPECT_NE(err.find(row.stderrHas), std::string::npos) << err;
        }
    }
}

} // namespace
