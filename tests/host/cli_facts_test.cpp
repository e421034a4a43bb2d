// What `sondrel` shows of a broadcast take beside its audio (cue points and their labels,
// sampler loops, PEAK, every bext field, the iXML summary), the timecode ranges it cuts by,
// the split of a poly file into mono files, and the levels and waveform additions: a table of
// cases over a hand-made take and files made by sox, ffmpeg and libsndfile, and the facts
// checked against what sndfile-info, ffprobe and mediainfo say of the same files.
#include "support/media.h"
#include "support/plugin_fixture.h"

#include "ranges/timecode.h"
#include "facts/wave_facts.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>

using namespace testing_support;

namespace {

// One second of audio at this rate makes the numbers in the tests easy to check by hand. At 25
// frames a second a timecode frame is 48000 / 25 = 1920 samples, so frame 10 starts at sample
// 19200. Expected values throughout the tests depend on both constants.
constexpr uint32_t kTakeRate = 48000;
constexpr uint32_t kTakeFrames = 48000;
// 01:00:00:00 at 25 frames a second.
constexpr uint64_t kTakeReference = 3600ull * kTakeRate;

// A text field of fixed width: copied from the start, cut at `room` and filled up with zeros. A
// text that fills its room, such as the ten characters of "2026-12-31", has no terminating zero,
// so a reader has to stop at the field's width.
Bytes Text(const std::string& text, size_t room) {
    Bytes b(room, 0);
    memcpy(b.data(), text.data(), std::min(room, text.size()));
    return b;
}

// Adds to the end of `to` in place. The chunk builders below rely on this to lay fields out one
// after another, so the order of their calls is the byte layout.
void Append(Bytes& to, const Bytes& more) {
    to.insert(to.end(), more.begin(), more.end());
}

// The body of a version 2 bext chunk. The text fields take 256 + 32 + 32 + 10 + 8 = 338 bytes, so
// the time reference lies at 338, the version at 346, the UMID at 348, the loudness at 412 and the
// coding history at 602. TimeReference() and several tests use those offsets as bare numbers, so a
// field added or resized here breaks them.
Bytes BextV2(const std::string& history) {
    Bytes b;
    Append(b, Text("Scene 12 take 3", 256));
    Append(b, Text("FieldRec", 32));
    Append(b, Text("USREC0000000001", 32));
    Append(b, Text("2026-12-31", 10));
    Append(b, Text("13:45:10", 8));
    // The 64-bit sample count is stored as two 32-bit halves, low half first. 3600 * 48000 is
    // 172800000, which fits the low half, so the high one is zero here. The far.wav file of the
    // table test is what fills both halves.
    AppendLE32(b, uint32_t(kTakeReference));
    AppendLE32(b, uint32_t(kTakeReference >> 32));
    AppendLE16(b, 2);
    // The 64 bytes of the UMID: 32 rising values from 0x60 to 0x7F, then zeros. As the bytes
    // differ from each other, a copy that is shifted or cut shows up when a split file's bext is
    // compared with the take's.
    for (int i = 0; i < 64; ++i)
        b.push_back(uint8_t(i < 32 ? 0x60 + i : 0));
    // Loudness is held in hundredths, in the order value, range, maximum true peak, maximum
    // momentary, maximum short term. So -2312 reads as -23.12 LUFS and -2000 as -20.00, while
    // 0x7FFF in the momentary field stands for no measurement and is expected as null in JSON.
    for (int16_t v : {int16_t(-2312), int16_t(650), int16_t(-150), int16_t(0x7FFF), int16_t(-2000)})
        AppendLE16(b, uint16_t(v));
    // The loudness ends at byte 422. The zeros up to 602 are the reserved part, and without them
    // the history would start too early for a reader that looks for it at 602.
    b.resize(602, 0);
    Append(b, Bytes(history.begin(), history.end()));
    return b;
}

// A cue chunk: a count, then 24 bytes for each (id, position) pair. The position goes in twice, as
// the play order position and, in the last field, as the sample offset inside the data chunk. With
// one data chunk the two agree, and the chunk start and block start are zero.
Bytes Cue(const std::vector<std::pair<uint32_t, uint32_t>>& points) {
    Bytes b;
    AppendLE32(b, uint32_t(points.size()));
    for (const auto& [id, position] : points) {
        AppendLE32(b, id);
        AppendLE32(b, position);
        AppendFourCC(b, "data");
        AppendLE32(b, 0);
        AppendLE32(b, 0);
        AppendLE32(b, position);
    }
    return b;
}

// The body shared by `labl` and `note` entries: the cue id they belong to, then the text with its
// terminating zero. "Slate" takes 4 + 5 + 1 = 10 bytes.
Bytes Labelled(uint32_t id, const std::string& text) {
    Bytes b;
    AppendLE32(b, id);
    Append(b, Bytes(text.begin(), text.end()));
    b.push_back(0);
    return b;
}

// The body of an `ltxt` entry, which gives a cue point a length in frames. After the id, the
// length and the purpose come country, language, dialect and code page as four 16-bit zeros, so
// the text starts at byte 20.
Bytes RegionText(uint32_t id, uint32_t length, const std::string& text) {
    Bytes b;
    AppendLE32(b, id);
    AppendLE32(b, length);
    AppendFourCC(b, "rgn ");
    for (int i = 0; i < 4; ++i)
        AppendLE16(b, 0);
    Append(b, Bytes(text.begin(), text.end()));
    b.push_back(0);
    return b;
}

// A sampler chunk of nine header words and one loop of six. The header holds the sample period in
// nanoseconds, 1000000000 / 48000 = 20833, the MIDI unity note 60 and the loop count 1. The loop
// belongs to cue 1, runs forward from frame 100 to 47999, the last frame of the take, and its play
// count of 0 means endless.
Bytes Sampler() {
    Bytes b;
    for (uint32_t v : {0u, 0u, 20833u, 60u, 0u, 0u, 0u, 1u, 0u})
        AppendLE32(b, v);
    for (uint32_t v : {1u, 0u, 100u, 47999u, 0u, 0u})
        AppendLE32(b, v);
    return b;
}

// A PEAK chunk: version 1, a time stamp, then a value and a frame for each channel. Channel 0 gets
// 0.5 at frame 100 and channel 1 gets 0.25 at frame 200. These are not the peaks of the samples
// Take() writes, so a tool that measured the audio instead of reading the chunk would give other
// numbers.
Bytes Peak(uint16_t channels) {
    Bytes b;
    AppendLE32(b, 1);
    AppendLE32(b, 1234);
    for (uint16_t c = 0; c < channels; ++c) {
        const float value = 0.5f / float(1 << c);
        uint32_t bits;
        // The float's bits are copied into an integer so that AppendLE32 can write them; a plain
        // conversion would turn 0.5 into 0.
        memcpy(&bits, &value, 4);
        AppendLE32(b, bits);
        AppendLE32(b, 100u * (c + 1));
    }
    return b;
}

// Escapes the three characters that matter in XML element text, one input character at a time, so
// the "&" of an entity just written is not escaped again. "a/b:<c>" becomes "a/b:&lt;c&gt;".
std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text)
        out += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : std::string(1, c);
    return out;
}

// An iXML document with the given timecode rate and flag and one TRACK for each name. The note
// holds an entity and, after a space, an XML comment; the table test expects it back as "wind &
// rain", without the comment or that space.
std::string Ixml(const std::string& rate, const std::string& flag,
                 const std::vector<std::string>& tracks) {
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<BWFXML>\n"
                    "<IXML_VERSION>2.10</IXML_VERSION>\n<PROJECT>Night Shoot</PROJECT>\n"
                    "<SCENE>12</SCENE>\n<TAKE>3</TAKE>\n<TAPE>DAY01</TAPE>\n"
                    "<CIRCLED>TRUE</CIRCLED>\n<FILE_UID>FR2026123113451000</FILE_UID>\n"
                    "<NOTE>wind &amp; rain <!-- a comment --></NOTE>\n<SPEED>\n"
                    "<TIMECODE_RATE>" +
                    rate + "</TIMECODE_RATE>\n<TIMECODE_FLAG>" + flag +
                    "</TIMECODE_FLAG>\n</SPEED>\n<TRACK_LIST>\n<TRACK_COUNT>" +
                    std::to_string(tracks.size()) + "</TRACK_COUNT>\n";
    // Channel indexes start at 3 and interleave indexes at 1, so the two cannot be mixed up
    // unseen: "Boom" is recorder input 3 but position 1 in the file. A split into mono files has
    // to keep the first number and set the second to 1.
    for (size_t i = 0; i < tracks.size(); ++i)
        x += "<TRACK><CHANNEL_INDEX>" + std::to_string(i + 3) +
             "</CHANNEL_INDEX><INTERLEAVE_INDEX>" + std::to_string(i + 1) +
             "</INTERLEAVE_INDEX><NAME>" + Escaped(tracks[i]) + "</NAME></TRACK>\n";
    return x + "</TRACK_LIST>\n</BWFXML>\n";
}

// Two history lines, each ended by CR LF. The table test expects this text unchanged at the start
// of a split file's history, with one more line after it.
const char kHistory[] = "A=PCM,F=48000,W=24,M=stereo,T=FieldRec\r\n"
                        "A=PCM,F=48000,W=16,M=stereo,T=Edit\r\n";

// A take as a field recorder writes it, with the facts editors look for: a stereo 16-bit
// file of one second at 48 kHz, at 01:00:00:00 (25 fps), labelled cue points (a marker-label
// list before an INFO list), a sampler loop and the peaks of each channel.
Bytes Take(const std::string& rate = "25/1", const std::string& flag = "NDF",
           std::vector<std::string> tracks = {"Boom", "Lav 1"}, uint16_t channels = 2) {
    // Two bytes for each sample, so the stereo take has 48000 * 2 * 2 = 192000 bytes of data, the
    // size the `meta list` row expects.
    Bytes samples(size_t(kTakeFrames) * 2 * channels);
    for (uint32_t f = 0; f < kTakeFrames; ++f)
        for (uint16_t c = 0; c < channels; ++c) {
            // A ramp that starts at -8000 and climbs 16 a frame in the first channel, 32 in the
            // second and so on, which lets a test tell the channels apart. It repeats every 1000
            // frames. With four channels the third and fourth climb past 32767 and the cast wraps
            // them; the split is compared with the stored samples, so the wrap does no harm there.
            int16_t v = int16_t((f % 1000) * 16 * (c + 1) - 8000);
            memcpy(&samples[(size_t(f) * channels + c) * 2], &v, 2);
        }
    std::string ixml = Ixml(rate, flag, tracks);
    // Six bytes with the terminating zero, which makes the INFO list 4 + 8 + 6 = 18 bytes long.
    Bytes info = {'F', 'i', 'e', 'l', 'd', 0};
    // The order and sizes of these chunks are part of the expected output. The adtl list is LIST
    // copy 0 and the INFO list copy 1, and the table names their places and sizes, 98 bytes at
    // 1452 and 18 bytes at 1558. The 98 are 4 for the list type plus entries of 18, 22, 18 and 36
    // bytes, each with its header and any pad byte. A longer label or iXML text means new numbers
    // there.
    return WaveFile({RiffChunk::Data("fmt ", FormatData(1, channels, kTakeRate, 16)),
                     RiffChunk::Data("bext", BextV2(kHistory)),
                     RiffChunk::Data("iXML", Bytes(ixml.begin(), ixml.end())),
                     RiffChunk::Data("cue ", Cue({{1, 0}, {2, 12000}, {3, 24000}})),
                     RiffChunk::List("LIST", "adtl",
                                     {RiffChunk::Data("labl", Labelled(1, "Slate")),
                                      RiffChunk::Data("labl", Labelled(2, "Line \"A\"")),
                                      RiffChunk::Data("note", Labelled(2, "noisy")),
                                      RiffChunk::Data("ltxt", RegionText(3, 4800, "Region"))}),
                     RiffChunk::List("LIST", "INFO", {RiffChunk::Data("IART", info)}),
                     RiffChunk::Data("smpl", Sampler()), RiffChunk::Data("PEAK", Peak(channels)),
                     RiffChunk::Data("data", samples)});
}

// The program's path in single quotes, ready to stand first in a shell command even when the path
// has spaces. The table's expansion must therefore not quote it a second time.
std::string Cli() {
    return std::string("'") + SONDREL_CLI_PATH + "'";
}

// Every scalar of a JSON document as "path=value" lines (strings as they are, with "\n" for
// a line end; other values as JSON writes them), by Python's own JSON reader.
std::map<std::string, std::string> Flattened(const std::string& command) {
    // The script is written on the first call and its path kept in a static, so later calls in the
    // same process reuse it.
    static const std::string script = [] {
        const std::string path = TempDir() + "/flatten.py";
        const std::string code = "import json, sys\n"
                                 "def walk(p, v):\n"
                                 "    if isinstance(v, dict):\n"
                                 "        [walk(p + [k], x) for k, x in v.items()]\n"
                                 "    elif isinstance(v, list):\n"
                                 "        [walk(p + [str(i)], x) for i, x in enumerate(v)]\n"
                                 "    else:\n"
                                 "        s = v if isinstance(v, str) else json.dumps(v)\n"
                                 "        print('.'.join(p) + '=' + s.replace('\\n', '\\\\n'))\n"
                                 "walk([], json.load(sys.stdin))\n";
        WriteFile(path, Bytes(code.begin(), code.end()));
        return path;
    }();
    std::string text;
    // The status of a shell pipeline is that of its last command, here Python. A command that
    // prints nothing or prints broken JSON makes the reader fail, and the expectation then names
    // the command.
    EXPECT_EQ(RunWithOutput(command + " | python3 '" + script + "'", &text), 0)
        << command << " gave no valid JSON";
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // The line is split at its first "=", as values may hold more of them.
        // "bext.codingHistory=A=PCM,F=48000" gives the key "bext.codingHistory" and the whole rest
        // as its value. A null arrives as the text "null", and an empty list or object gives no
        // line at all.
        size_t equals = line.find('=');
        if (equals != std::string::npos)
            values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

// "Key : value" lines of sndfile-info --broadcast; the coding history runs on to a blank line.
std::map<std::string, std::string> BroadcastFields(const std::string& path) {
    // Reads the tool's report line by line while `key` remembers the last field seen, since the
    // coding history is the one field whose later lines carry no key of their own.
    std::string text;
    EXPECT_EQ(RunWithOutput("sndfile-info --broadcast '" + path + "'", &text), 0);
    std::map<std::string, std::string> fields;
    std::istringstream lines(text);
    std::string key;
    for (std::string line; std::getline(lines, line);) {
        // Carriage returns are dropped first, because the history's CR LF line ends would
        // otherwise stay in the values and differ from what Flattened() gives.
        line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
        size_t colon = line.find(" : ");
        // A line without " : " after the coding history belongs to it. It is joined with a
        // backslash and an "n" as two characters, the form in which Flattened() prints a line end,
        // so that both sides compare as plain strings. Blank lines add nothing.
        if (key == "Coding history" && colon == std::string::npos) {
            if (!line.empty())
                fields[key] += "\\n" + line;
            continue;
        }
        if (colon == std::string::npos)
            continue;
        // Keys are padded with spaces to line up the colons. The search runs backwards from the
        // separator to the last character that is not a space and keeps all up to it, so spaces
        // inside a key such as "Time ref" stay.
        key = line.substr(0, line.find_last_not_of(' ', colon) + 1);
        std::string value = line.substr(colon + 3);
        // When the value is all spaces the search finds nothing and returns npos, and erasing that
        // many characters leaves an empty string.
        value.erase(0, value.find_first_not_of(' '));
        fields[key] = value;
    }
    return fields;
}

// Empty text becomes NaN, which fails a nearness check rather than passing as zero. Text that is
// no number, such as "null", makes std::stod throw, so callers deal with null before they come
// here.
double Number(const std::string& text) {
    return text.empty() ? NAN : std::stod(text);
}

// Paths of the input files. `take` and `dropTake` are built byte by byte in this test; the other
// four come from sox, ffmpeg and libsndfile's tools, so the facts are also read from chunks that
// other writers laid out.
struct Fixtures {
    std::string dir, take, dropTake, plain, surround, libsndfileBext, ffmpegBext;
};

// Builds the files on first use and hands the same set to each test in the process. The tests
// share them, so none may write to them; the table test compares the take with its first contents
// after every row. Tests that need a tool-made file assert that its path is not empty.
const Fixtures& Files() {
    static Fixtures f = [] {
        Fixtures x;
        x.dir = TempDir() + "/facts";
        EXPECT_EQ(testing_support::Run("mkdir -p '" + x.dir + "'"), 0);
        x.take = x.dir + "/take.wav";
        WriteFile(x.take, Take());
        x.dropTake = x.dir + "/take-df.wav";
        WriteFile(x.dropTake, Take("30000/1001", "DF"));
        // Half a second at 8000 Hz is 4000 frames, the length the split by number expects. The
        // channels carry different tones, 300 and 500 Hz, so a swapped channel is noticed.
        x.plain = ToolFile("facts-plain.wav", "sox -D -n -r 8000 -c 2 -b 16 {out} synth 0.5 sine "
                                              "300 sine 500");
        // The layout is 5.1 with side speakers, so the split is expected to name its files SL and
        // SR for the surround pair.
        x.surround =
            ToolFile("facts-51.wav",
                     "ffmpeg -v error -y -f lavfi -i sine=r=48000:d=0.1 -af "
                     "'pan=5.1(side)|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0' -c:a pcm_s16le {out}");
        // The tool copies a source file and adds the metadata to the copy, so sox first writes an
        // intermediate file beside the final one. All five loudness values are given, unlike in
        // the hand-made take, where one is marked as not measured.
        x.libsndfileBext = ToolFile(
            "facts-libsndfile-bext.wav",
            "sox -n -r 48000 -c 2 -b 24 {out}.src.wav synth 0.5 sine 440 && "
            "sndfile-metadata-set --bext-description 'sf take' --bext-originator sfrec "
            "--bext-orig-ref REF42 --bext-orig-date 2026-02-03 --bext-orig-time 04:05:06 "
            "--bext-time-ref 12345678 --bext-coding-hist A=PCM,F=48000,W=24,M=stereo "
            "--bext-loudness-value -23.5 --bext-loudness-range 7.25 --bext-max-truepeak -1.0 "
            "--bext-max-momentary -18.75 --bext-max-shortterm -20.5 {out}.src.wav {out}");
        // A mono file whose bext chunk ffmpeg writes, which it does when asked with -write_bext.
        // Its time reference of 90000 samples is less than two seconds at 48 kHz.
        x.ffmpegBext = ToolFile(
            "facts-ffmpeg-bext.wav",
            "ffmpeg -v error -y -f lavfi -i sine=r=48000:d=0.3 -c:a pcm_s24le -write_bext 1 "
            "-metadata description='ffmpeg take' -metadata originator=ffrec -metadata "
            "origination_date=2026-01-02 -metadata origination_time=10:11:12 -metadata "
            "time_reference=90000 -metadata coding_history=A=PCM,F=48000,W=24,M=mono {out}");
        return x;
    }();
    return f;
}

// Timecode both ways: every frame of the first twenty minutes turned into the sample position
// of its start (at 48 kHz, and at rates whose frames are not whole samples and hold fewer than
// a thousand), written as text and read back, is the same frame; with the counts that
// drop-frame timecode is known by.
TEST(CliTimecode, EveryFrameRoundTripsAndDropFrameSkipsWhereItShould) {
    struct Case {
        const char* rate;
        bool drop;
        uint64_t sampleRate;
    };
    // The rates cover whole ones (25, 24), fractional ones given as decimals or as a fraction, and
    // drop-frame at 29.97 and 59.94. The low sample rates make a frame short and uneven: at 11025
    // Hz and 30000/1001 a frame is 367.8675 samples, so the start of nearly every frame has to be
    // rounded.
    for (const Case& c : {Case{"25", false, kTakeRate}, Case{"23.976", false, kTakeRate},
                          Case{"29.97", true, kTakeRate}, Case{"30000/1001", false, kTakeRate},
                          Case{"59.94", true, kTakeRate}, Case{"24/1", false, kTakeRate},
                          Case{"119.88", false, 44100}, Case{"29.97", false, 8000},
                          Case{"29.97", true, 11025}, Case{"29.97", false, 11025}}) {
        SCOPED_TRACE(std::string(c.rate) + " at " + std::to_string(c.sampleRate));
        cli::FrameRate rate;
        ASSERT_TRUE(cli::ParseFrameRate(c.rate, &rate));
        // Counts real frames at the nominal rate, 30 * 60 * 20 = 36000 for 29.97. In drop-frame
        // two blocks of ten minutes take 2 * 17982 = 35964 of them, so the loop passes both kinds
        // of minute, those that skip numbers and the tenth ones that do not.
        const uint64_t frames = uint64_t(rate.nominal) * 60 * 20;
        // The start of a frame is count * den * sampleRate / num, rounded to the nearest sample by
        // doubling both parts and adding num. Frame 1 at 30000/1001 and 11025 Hz starts at
        // 367.8675 and is written as sample 368. Cutting it to 367 would put the position inside
        // frame 0, and the round trip would give back 0.
        for (uint64_t count = 0; count < frames; ++count) {
            // The first sample of the frame, rounded as a recorder writes it.
            const uint64_t samples =
                (count * rate.den * c.sampleRate * 2 + rate.num) / (2 * uint64_t(rate.num));
            const std::string text = cli::TimecodeText(samples, double(c.sampleRate), rate, c.drop);
            cli::Timecode tc;
            uint64_t back = 0;
            std::string why;
            // The way back: text to fields, then fields to a frame count. Asserts stop the test at
            // the first bad frame, as one wrong formula would otherwise report tens of thousands
            // of failures.
            ASSERT_TRUE(cli::ParseTimecode(text, &tc)) << text;
            // The text itself has to say whether it is drop-frame, by ";" before the frames, since
            // the parser gets nothing else to tell it.
            ASSERT_EQ(tc.drop, c.drop) << text;
            ASSERT_TRUE(cli::TimecodeFrameCount(tc, rate, &back, &why)) << text << ": " << why;
            ASSERT_EQ(back, count) << text;
        }
    }
    // A time reference anywhere in 64 bits is shown round the clock, computed in integers: at
    // 25 frames a second and 48 kHz a day is a whole number of samples.
    cli::FrameRate pal;
    ASSERT_TRUE(cli::ParseFrameRate("25", &pal));
    // A day at 48 kHz is 86400 * 48000 = 4147200000 samples, so the value and its remainder must
    // show the same time. Near 2^64 neighbouring doubles lie 2048 samples apart, more than the
    // 1920 of one frame, so arithmetic in doubles could land in the wrong frame.
    for (uint64_t samples : {UINT64_MAX, UINT64_MAX - 47999, uint64_t(1) << 63}) {
        const uint64_t day = 86400ull * 48000;
        EXPECT_EQ(cli::TimecodeText(samples, 48000, pal, false),
                  cli::TimecodeText(samples % day, 48000, pal, false))
            << samples;
    }
    cli::FrameRate ntsc;
    ASSERT_TRUE(cli::ParseFrameRate("30000/1001", &ntsc));
    // Drop-frame skips numbers 0 and 1 at the start of each minute except every tenth. 00:00:59;29
    // is 59 * 30 + 29 = 1799 and the next frame is called 00:01:00;02. Ten minutes hold 18000 - 9
    // * 2 = 17982 frames, an hour 6 * 17982 = 107892, and the last frame of a day is 24 * 107892 -
    // 1 = 2589407.
    const std::pair<const char*, uint64_t> known[] = {{"00:00:59;29", 1799},
                                                      {"00:01:00;02", 1800},
                                                      {"00:10:00;00", 17982},
                                                      {"01:00:00;00", 107892},
                                                      {"23:59:59;29", 2589407}};
    for (const auto& [text, count] : known) {
        cli::Timecode tc;
        uint64_t got = 0;
        std::string why;
        ASSERT_TRUE(cli::ParseTimecode(text, &tc));
        EXPECT_TRUE(cli::TimecodeFrameCount(tc, ntsc, &got, &why)) << text;
        EXPECT_EQ(got, count) << text;
    }
    // Each text breaks one rule of the form: a field missing or empty, minutes or seconds of 60, a
    // time of day at 24 hours, stray characters, a sign.
    for (const char* bad : {"1:2:3", "00:60:00:00", "00:00:60:00", "@24:00:00:00",
                            "00:00:00:", "::00:00", "00:00:00:1x", "-1:00:00:00"}) {
        cli::Timecode tc;
        EXPECT_FALSE(cli::ParseTimecode(bad, &tc)) << bad;
    }
    // A zero rate, a zero denominator and a text that is no number are refused, and so are
    // well-formed numbers out of range or, as 29.9, close to a known rate without being one.
    for (const char* bad : {"0", "1/0", "x", "1001/1000000", "29.9", "2000"}) {
        cli::FrameRate r;
        EXPECT_FALSE(cli::ParseFrameRate(bad, &r)) << bad;
    }
}

// Chunk bytes as a damaged or hostile file holds them: each parser reads only what it is
// given, keeps what it could read and says what was wrong.
TEST(CliFacts, DamagedChunksAreReadWithinTheirBytes) {
    // Writes 32-bit words in a row, so that the damaged chunks below can be given as lists of
    // their fields.
    auto le32 = [](std::initializer_list<uint32_t> values) {
        Bytes b;
        for (uint32_t v : values)
            AppendLE32(b, v);
        return b;
    };
    // One damaged input: `parse` runs a parser over its bytes into fresh facts, and `expect` looks
    // at what was kept and what was warned of.
    struct Case {
        const char* name;
        std::function<void(cli::WaveFacts*)> parse;
        std::function<void(const cli::WaveFacts&)> expect;
    };
    const Bytes cueOfOne = Cue({{7, 99}});
    // The count's lowest byte is changed from 1 to 5 while the chunk still holds 4 + 24 bytes, one
    // point. The parser has to go by the bytes present and not by the count.
    Bytes cueClaimsFive = cueOfOne;
    cueClaimsFive[0] = 5;
    // An entry that declares 1000 bytes but has 7 left: the cue id 7 and "cut" with no terminating
    // zero. The label is expected to end where the list ends, and cue 7 comes into being from its
    // label alone, as no cue chunk was read.
    Bytes labelPastTheEnd = {'a', 'd', 't', 'l', 'l', 'a', 'b', 'l'};
    Append(labelPastTheEnd, le32({1000, 7}));
    Append(labelPastTheEnd, Bytes{'c', 'u', 't'});
    // Two entries that end too early. The `labl` has 2 bytes, less than a cue id. The `ltxt` has
    // 10: id 7, length 4800 and half of the purpose code, so its cue is known but no region text
    // may be claimed for it.
    Bytes shortEntries = {'a', 'd', 't', 'l', 'l', 'a', 'b', 'l'};
    Append(shortEntries, le32({2}));
    Append(shortEntries, Bytes{7, 0, 'l', 't', 'x', 't'});
    Append(shortEntries, le32({10, 7, 4800}));
    Append(shortEntries, Bytes{'r', 'g'});
    // Nine header words with a loop count of 1000000 in the eighth, then the six words of a single
    // loop from 10 to 20. Space reserved by the claimed count would be far more than the 60 bytes
    // here can justify.
    Bytes loopsClaimed = le32({0, 0, 0, 60, 0, 0, 0, 1000000, 0, 1, 0, 10, 20, 0, 0});
    // The version at byte 346 says 2, but the five loudness values need bytes 412 to 422 and the
    // chunk stops at 420. The last value is missing, and the test expects the loudness as a whole
    // to be reported as absent while the rest of the chunk is still used.
    Bytes bext420(420, 0);
    bext420[346] = 2;
    // 100000 elements opened inside each other and not closed. A parser that called itself for
    // each level would need as many nested calls, so the case passes only when depth does not use
    // up the stack.
    const std::string deep = "<BWFXML>" + [] {
        std::string x;
        for (int i = 0; i < 100000; ++i)
            x += "<a>";
        return x;
    }();
    // References to real characters are decoded, "&#x41;" to A and "&#66;" to B. Those that name
    // no character (0 and the surrogate D800), an unknown name and an "&amp" without its semicolon
    // stay as written, while the "&lt;" right after it is still decoded. CDATA text is taken
    // literally, and the unclosed TAKE keeps its text up to the end of the input.
    const std::string entities =
        "<BWFXML><PROJECT>&#x41;&#66;&#0;&#xD800;&bogus;&amp&lt;</PROJECT><SCENE><![CDATA[<&>]]>"
        "</SCENE><TAKE>open";
    // The lambdas refer to the byte arrays above, which outlive the loop that runs them. Some
    // cases compare the warning's exact words, so rewording a message in the parsers means
    // changing it here as well.
    const std::vector<Case> cases = {
        {"a cue chunk that claims more points than it holds",
         [&](cli::WaveFacts* f) { cli::ParseCueChunk(cueClaimsFive, f); },
         [](const cli::WaveFacts& f) {
             ASSERT_EQ(f.cues.size(), 1u);
             EXPECT_EQ(f.cues[0].position, 99u);
             ASSERT_EQ(f.warnings.size(), 1u);
             EXPECT_EQ(f.warnings[0], "the cue chunk declares 5 points but holds 1");
         }},
        {"a cue chunk too short for its count",
         [&](cli::WaveFacts* f) {
             cli::ParseCueChunk(Bytes{1, 0}, f);
         },
         [](const cli::WaveFacts& f) {
             EXPECT_FALSE(f.haveCues);
             EXPECT_EQ(f.warnings.size(), 1u);
         }},
        {"a label that runs past its list",
         [&](cli::WaveFacts* f) { cli::ParseAdtlList(labelPastTheEnd, f); },
         [](const cli::WaveFacts& f) {
             ASSERT_EQ(f.cues.size(), 1u);
             EXPECT_EQ(f.cues[0].label, "cut");
         }},
        {"entries too short for a cue id or a region",
         [&](cli::WaveFacts* f) { cli::ParseAdtlList(shortEntries, f); },
         [](const cli::WaveFacts& f) {
             // The one cue has id 7 and comes from the ltxt entry; the two-byte labl must add
             // neither a cue nor a label.
             ASSERT_EQ(f.cues.size(), 1u) << "the ltxt names cue 7; the labl is too short";
             EXPECT_FALSE(f.cues[0].haveText) << "10 bytes hold no region";
         }},
        {"a sampler that claims a million loops",
         [&](cli::WaveFacts* f) { cli::ParseSamplerChunk(loopsClaimed, f); },
         [](const cli::WaveFacts& f) {
             ASSERT_TRUE(f.haveSampler);
             ASSERT_EQ(f.sampler.loops.size(), 1u) << "the one whole loop after the header";
             EXPECT_EQ(f.sampler.loops[0].end, 20u);
             EXPECT_EQ(f.warnings.size(), 1u);
         }},
        {"a PEAK chunk with fewer peaks than channels",
         [&](cli::WaveFacts* f) { cli::ParsePeakChunk(Peak(2), 6, f); },
         [](const cli::WaveFacts& f) {
             EXPECT_EQ(f.peak.channels.size(), 2u);
             ASSERT_EQ(f.warnings.size(), 1u);
             EXPECT_EQ(f.warnings[0], "the PEAK chunk holds 2 peaks for 6 channels");
         }},
        {"a version 2 bext too short for its loudness",
         [&](cli::WaveFacts* f) { cli::ParseBextExtra(bext420, f); },
         [](const cli::WaveFacts& f) {
             EXPECT_TRUE(f.haveBextExtra);
             EXPECT_FALSE(f.bext.haveLoudness);
         }},
        {"iXML nested past any depth",
         [&](cli::WaveFacts* f) { cli::ParseIxml(Bytes(deep.begin(), deep.end()), f); },
         [](const cli::WaveFacts& f) { EXPECT_TRUE(f.haveIxml); }},
        {"iXML entities, CDATA and an unclosed element",
         [&](cli::WaveFacts* f) { cli::ParseIxml(Bytes(entities.begin(), entities.end()), f); },
         [](const cli::WaveFacts& f) {
             EXPECT_EQ(f.ixml.project, "AB&#0;&#xD800;&bogus;&amp<");
             EXPECT_EQ(f.ixml.scene, "<&>");
             EXPECT_EQ(f.ixml.take, "open");
         }},
        {"iXML without its document",
         [&](cli::WaveFacts* f) {
             cli::ParseIxml(Bytes{'<', 'x', '>'}, f);
         },
         [](const cli::WaveFacts& f) {
             EXPECT_FALSE(f.haveIxml);
             EXPECT_EQ(f.warnings.size(), 1u);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh facts for each case, so a warning or cue left by one cannot satisfy or spoil the
        // checks of the next.
        cli::WaveFacts facts;
        c.parse(&facts);
        c.expect(facts);
        // Every key stays in the JSON, whatever was missing.
        const std::string json = cli::FactsJsonMembers(facts);
        for (const char* key : {"\"cues\": ", "\"sampler\": ", "\"peak\": ", "\"ixml\": "})
            EXPECT_NE(json.find(key), std::string::npos) << key;
    }
}

// The bext fields as sndfile-info and mediainfo read them, against ours, for a take of our
// making and files whose bext libsndfile and ffmpeg wrote.
// The README's table of `info --json` keys is the order the command writes them in, so that a
// reader of the table reads the real document.
TEST(CliFacts, InfoJsonKeysComeInTheReadmesOrder) {
    if (!RequireTool("python3"))
        return;
    const Bytes readme = ReadFile(std::string(SONDREL_SOURCE_DIR) + "/README.md");
    const std::string doc(readme.begin(), readme.end());
    // The table is found by its heading. If the heading is reworded, the test stops here rather
    // than comparing with an empty list.
    const size_t section = doc.find("### `info --json`");
    ASSERT_NE(section, std::string::npos);
    std::vector<std::string> documented;
    std::istringstream lines(doc.substr(section));
    bool inTable = false;
    for (std::string line; std::getline(lines, line);) {
        // A row with a key starts with a bar, a space and a backquote. The table's header and
        // separator lines do not, so they are passed over before the first row, and the first
        // other line after a row ends the table.
        if (line.compare(0, 3, "| `") != 0) {
            if (inTable)
                break;
            continue;
        }
        inTable = true;
        // Takes the first cell alone, from after the "| " to the next " |", so names quoted in the
        // description column are not counted as keys.
        const std::string cell = line.substr(2, line.find(" |", 2) - 2);
        // One cell may name several keys, each between its own pair of backquotes, and they are
        // collected from left to right. The search goes on after the closing quote, as otherwise
        // that quote would be taken for the start of another name.
        for (size_t at = cell.find('`'); at != std::string::npos;) {
            const size_t end = cell.find('`', at + 1);
            documented.push_back(cell.substr(at + 1, end - at - 1));
            at = cell.find('`', end + 1);
        }
    }
    std::string keys;
    // Python's JSON reader keeps an object's members in the order they stand in the text, and
    // iterating over the result gives its top-level keys. Sorting or a reader without that order
    // would make the comparison below meaningless.
    ASSERT_EQ(RunWithOutput(Cli() + " info --json '" + Files().take +
                                "' | python3 -c 'import json, sys; "
                                "print(\"\\n\".join(json.load(sys.stdin)))'",
                            &keys),
              0);
    std::vector<std::string> written;
    std::istringstream in(keys);
    for (std::string key; std::getline(in, key);)
        written.push_back(key);
    // Whole lists are compared, so a key that is missing on either side fails as well as one out
    // of place.
    EXPECT_EQ(written, documented);
}

TEST(CliFacts, BextAgreesWithSndfileInfoAndMediainfo) {
    if (!RequireTool("sndfile-info") || !RequireTool("mediainfo") || !RequireTool("python3"))
        return;
    const Fixtures& f = Files();
    // For each file the same fields are read three ways: from the command's JSON, from
    // sndfile-info's text and from mediainfo's JSON. Asking for a key that a report lacks gives an
    // empty string, which differs from any value the command does print.
    for (const std::string& path : {f.take, f.libsndfileBext, f.ffmpegBext}) {
        SCOPED_TRACE(path);
        ASSERT_FALSE(path.empty());
        auto ours = Flattened(Cli() + " info --json '" + path + "'");
        auto theirs = BroadcastFields(path);
        EXPECT_EQ(ours["bext.description"], theirs["Description"]);
        EXPECT_EQ(ours["bext.originator"], theirs["Originator"]);
        EXPECT_EQ(ours["bext.originatorReference"], theirs["Origination ref"]);
        EXPECT_EQ(ours["bext.originationDate"], theirs["Origination date"]);
        EXPECT_EQ(ours["bext.originationTime"], theirs["Origination time"]);
        EXPECT_EQ(ours["bext.version"], theirs["BWF version"]);
        // sndfile-info prints the time reference in hexadecimal and the JSON has it in decimal, so
        // both are turned into numbers before they are compared.
        EXPECT_EQ(std::stoull(ours["bext.timeReference"]),
                  std::stoull(theirs["Time ref"], nullptr, 16));
        EXPECT_EQ(ours["bext.codingHistory"], theirs["Coding history"]);
        const std::pair<const char*, const char*> loudness[] = {
            {"loudnessValue", "Loudness value"},
            {"loudnessRange", "Loudness range"},
            {"maxTruePeakLevel", "Max. true peak level"},
            {"maxMomentaryLoudness", "Max. momentary loudness"},
            {"maxShortTermLoudness", "Max. short term loudness"}};
        auto media = Flattened("mediainfo --Output=JSON '" + path + "'");
        EXPECT_EQ(ours["bext.description"], media["media.track.0.Description"]);
        EXPECT_EQ(ours["bext.originator"], media["media.track.0.Producer"]);
        std::string history = ours["bext.codingHistory"];
        // mediainfo joins the history lines with " / ". The line ends stand as two characters, a
        // backslash and an "n", so two are replaced each time until none is left.
        for (size_t at; (at = history.find("\\n")) != std::string::npos;)
            history.replace(at, 2, " / ");
        EXPECT_EQ(history, media["media.track.0.Encoded_Library_Settings"]);
        for (const auto& [key, label] : loudness) {
            SCOPED_TRACE(key);
            const std::string value = ours[std::string("bext.") + key];
            // mediainfo's names for these values are ours with a capital first letter. Taking 32
            // from a lower-case ASCII letter gives its capital, so "loudnessValue" is looked up as
            // "LoudnessValue".
            const std::string mediainfo = media[std::string("media.track.1.extra.") +
                                                (char(key[0] - 32) + std::string(key + 1))];
            // Loudness came with version 2 of the chunk, so for another version the command must
            // print null and there is nothing to compare.
            if (ours["bext.version"] != "2") {
                EXPECT_EQ(value, "null");
                continue;
            }
            // 0x7FFF is "not measured": mediainfo leaves it out, libsndfile prints 327.67.
            if (value == "null") {
                EXPECT_EQ(mediainfo, "");
                EXPECT_EQ(theirs[label].substr(0, 6), "327.67");
                continue;
            }
            // sndfile-info puts a unit after the number, which is cut off at the first space. The
            // values are whole hundredths, so a tolerance of 0.005 allows for rounding in print
            // but not for a neighbouring value.
            EXPECT_NEAR(Number(value), Number(theirs[label].substr(0, theirs[label].find(' '))),
                        0.005);
            EXPECT_NEAR(Number(value), Number(mediainfo), 0.005);
        }
    }
}

// Cue points, their labels, the sampler loop and the PEAK chunk of the hand-made take, as
// sndfile-info and ffprobe (its chapters) read them.
TEST(CliFacts, CuesLoopsAndPeaksAgreeWithSndfileInfoAndFfprobe) {
    if (!RequireTool("sndfile-info") || !RequireTool("ffprobe") || !RequireTool("python3"))
        return;
    const std::string take = Files().take;
    auto ours = Flattened(Cli() + " info --json '" + take + "'");
    std::string info, chapters;
    // Two views of one file are gathered before parsing: sndfile-info's report for cues, loops,
    // labels and peaks, and ffprobe's chapters as rows of id, start and title.
    ASSERT_EQ(RunWithOutput("sndfile-info '" + take + "'", &info), 0);
    ASSERT_EQ(RunWithOutput("ffprobe -v error -show_entries chapter=id,start:chapter_tags=title "
                            "-of csv=p=0 '" +
                                take + "'",
                            &chapters),
              0);
    std::istringstream lines(info);
    int cues = 0, loops = 0, peaks = 0;
    bool inPeak = false;
    for (std::string line; std::getline(lines, line);) {
        unsigned id, position, offset, type, start, end;
        char chunk[8];
        // Cue points and sampler loops are both printed on lines that begin with "Cue ID". The
        // words after the number tell them apart: on a loop line this pattern matches the id and
        // then fails at "Pos", so the result is not 4. Fields marked %*u are read but neither
        // stored nor counted, which leaves four.
        if (sscanf(line.c_str(),
                   " Cue ID : %u Pos : %u Chunk : %4s Chk Start : %*u Blk Start : "
                   "%*u Offset : %u",
                   &id, &position, chunk, &offset) == 4) {
            const std::string at = "cues." + std::to_string(cues++) + ".";
            EXPECT_EQ(ours[at + "id"], std::to_string(id));
            // Our position is compared with the cue's sample offset, its last field, and not with
            // the play order position that is read along with it.
            EXPECT_EQ(ours[at + "position"], std::to_string(offset));
        } else if (sscanf(line.c_str(), " Cue ID : %u Type : %u Start : %u End : %u", &id, &type,
                          &start, &end) == 4) {
            const std::string at = "sampler.loops." + std::to_string(loops++) + ".";
            EXPECT_EQ(ours[at + "cuePointId"], std::to_string(id));
            EXPECT_EQ(ours[at + "type"], std::to_string(type));
            EXPECT_EQ(ours[at + "start"], std::to_string(start));
            EXPECT_EQ(ours[at + "end"], std::to_string(end));
        } else if (line.compare(0, 4, "PEAK") == 0) {
            // The peak table has no keyword on its rows, so a flag marks the lines between the
            // "PEAK" heading and the line of the data chunk. Rows of three numbers inside are
            // peaks, and headings in between fail the pattern and are passed over.
            inPeak = true;
        } else if (inPeak) {
            unsigned channel;
            double value;
            if (sscanf(line.c_str(), " %u %u %lf", &channel, &position, &value) == 3) {
                const std::string at = "peak.channels." + std::to_string(peaks++) + ".";
                EXPECT_EQ(ours[at + "position"], std::to_string(position));
                EXPECT_DOUBLE_EQ(Number(ours[at + "value"]), value);
            } else if (line.compare(0, 4, "data") == 0) {
                inPeak = false;
            }
        } else if (sscanf(line.c_str(), " labl : %u : ", &id) == 1) {
            // The take's cue ids are 1, 2 and 3 in file order, so id - 1 is the index in our list.
            // Cues with other ids would need a search by id here.
            EXPECT_NE(line.find(ours["cues." + std::to_string(id - 1) + ".label"]),
                      std::string::npos)
                << line;
        }
    }
    // The loop checks just the lines it recognises. These counts make sure that it did recognise
    // them, as a change in the tool's wording would otherwise let the test pass without comparing
    // anything.
    EXPECT_EQ(cues, 3);
    EXPECT_EQ(loops, 1);
    EXPECT_EQ(peaks, 2);
    EXPECT_EQ(ours["sampler.midiUnityNote"], "60");
    EXPECT_EQ(ours["sampler.samplePeriod"], "20833");
    // ffprobe: one chapter per cue point, from its sample offset, titled by its label
    std::istringstream rows(chapters);
    int n = 0;
    for (std::string row; std::getline(rows, row); ++n) {
        const std::string at = "cues." + std::to_string(n) + ".";
        std::string expected = ours[at + "id"] + "," + ours[at + "position"];
        std::string label = ours[at + "label"];
        // Cue 3 has a region but no label, so its chapter has no title and the row ends after the
        // start.
        if (!label.empty()) {
            // Quoting as CSV does it: a quote inside the text is doubled, and the field is put in
            // quotes. The label Line "A" has to appear as "Line ""A""".
            std::string quoted;
            for (char c : label)
                quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
            expected += "," + (quoted != label ? "\"" + quoted + "\"" : label);
        }
        EXPECT_EQ(row, expected);
    }
    EXPECT_EQ(n, 3);
}

// The data of the first `id` chunk of `bytes`, or empty.
Bytes ChunkData(const Bytes& bytes, const char* id) {
    // Walks the chunks from byte 12, after "RIFF", the size and "WAVE". The size counts the data
    // alone, so each step adds the 8 bytes of the header and, after data of odd length, one pad
    // byte. A chunk that claims to run past the end of the file is not returned.
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const uint32_t size = At32(bytes, at + 4);
        if (memcmp(&bytes[at], id, 4) == 0 && at + 8 + size <= bytes.size())
            return Bytes(bytes.begin() + at + 8, bytes.begin() + at + 8 + size);
        at += 8 + size + (size & 1);
    }
    return Bytes();
}

// A file's frames as libsndfile reads them, interleaved; `channels` set, empty when it fails.
std::vector<float> Samples(const std::string& path, int* channels) {
    // libsndfile wants this structure zeroed before a file is opened for reading, and fills it in
    // itself.
    SF_INFO info = {};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr)
        return {};
    std::vector<float> v(size_t(info.frames) * info.channels);
    // The buffer is made for the number of frames the header promises and then cut to what was
    // really read, so a short file shows as a short result and not as trailing silence.
    v.resize(size_t(sf_readf_float(f, v.data(), info.frames)) * info.channels);
    sf_close(f);
    *channels = info.channels;
    return v;
}

// The C locale sorts by byte value, so capitals come before "_" and "_" before small letters
// whatever the machine's settings, and the expected listings depend on that. With -A hidden files
// are listed too, so a temporary file left in the folder would show.
std::string Listing(const std::string& dir) {
    std::string text;
    RunWithOutput("LC_ALL=C ls -A '" + dir + "'", &text);
    return text;
}

// Each mono file of a split holds the source's channel `c` from frame `start`, exactly (the
// 16-bit source's samples are exact in float).
void ExpectChannel(const std::string& source, const std::string& mono, int c, int64_t start,
                   int64_t frames) {
    int sourceChannels = 0, monoChannels = 0;
    std::vector<float> all = Samples(source, &sourceChannels), one = Samples(mono, &monoChannels);
    // Sizes are checked before the loop, which indexes both vectors without a bounds check. An
    // assert here leaves this helper alone, and the calling test goes on with its other checks.
    ASSERT_GE(int64_t(all.size()), (start + frames) * sourceChannels) << source;
    ASSERT_EQ(monoChannels, 1) << mono;
    ASSERT_EQ(int64_t(one.size()), frames) << mono;
    // Frames are interleaved, so channel c of frame n lies at n * channels + c. For channel 1 of a
    // stereo source from frame 1000, the first sample compared is number 2001.
    for (int64_t k = 0; k < frames; ++k)
        ASSERT_EQ(one[size_t(k)], all[size_t(start + k) * sourceChannels + c])
            << mono << " frame " << k;
}

uint64_t TimeReference(const Bytes& bext) {
    // Puts together the eight bytes from 338, lowest first, the counterpart of what BextV2 writes
    // there. A chunk too short to hold them gives 0.
    uint64_t v = 0;
    for (int i = 0; i < 8 && bext.size() >= 346; ++i)
        v |= uint64_t(bext[338 + i]) << (8 * i);
    return v;
}

// One run of the command and what must come of it. Empty `stderrHas` demands silence on standard
// error, while a non-empty one has to be found somewhere in it; each fragment of `stdoutHas` has
// to be found in the output. The constructor's defaults let a row stop after its exit status or
// its message.
struct Row {
    Row(const char* name, std::string command, int exit, std::string stderrHas = "",
        std::vector<std::string> stdoutHas = {},
        std::function<void(const std::string& dir)> verify = nullptr)
        : name(name), command(std::move(command)), exit(exit), stderrHas(std::move(stderrHas)),
          stdoutHas(std::move(stdoutHas)), verify(std::move(verify)) {}
    const char* name;
    std::string command; // {cli} {take} {df} {wild} {plain} {surround} {levels} {full} {dir} {out}
    int exit;
    std::string stderrHas;              // "": nothing said
    std::vector<std::string> stdoutHas; // fragments of standard output
    std::function<void(const std::string& dir)> verify;
};

// The new options, one row per case: exit status, what is said, what is written.
TEST(CliFacts, TableOfTheTakesFactsRangesSplitsAndLevels) {
    if (!RequireTool("python3"))
        return;
    const Fixtures& f = Files();
    ASSERT_FALSE(f.plain.empty());
    ASSERT_FALSE(f.surround.empty());
    // `out` and `split` are the two places a row may write to. Both are cleared before each row,
    // and the checks below refer to them by name.
    const std::string dir = f.dir, out = dir + "/out.wav", split = dir + "/split";
    // Track names that must not steer a file out of its folder, nor collide.
    const std::string wild = dir + "/wild.wav";
    // Two names hold path separators and two differ in case alone, which would be one file on a
    // file system that ignores case. Four names need four channels, and "Boom" as the last one
    // belongs to channel index 3.
    WriteFile(wild, Take("25/1", "NDF", {"../../evil", "a/b:<c>", "boom", "Boom"}, 4));
    // Levels: a float file past full scale, a 16-bit file at both ends of its range.
    const std::string levels = dir + "/levels.wav", fullScale = dir + "/full.wav";
    {
        Bytes data;
        // Worked out by hand: the largest magnitude is 2.0 at frame 4, which is 6.02 dBFS. Four
        // samples reach 1.0 or more. The sum is 1.0 over 8 samples, an offset of 0.125, and the
        // mean square is 9.125 / 8, an RMS of 0.57 dBFS. Changing a value changes all of these.
        for (float v : {0.5f, 1.0f, 1.5f, -1.0f, -2.0f, 0.0f, 0.25f, 0.75f}) {
            uint32_t bits;
            memcpy(&bits, &v, 4);
            AppendLE32(data, bits);
        }
        WriteFile(levels, WaveFile({RiffChunk::Data("fmt ", FormatData(3, 1, 8000, 32)),
                                    RiffChunk::Data("data", data)}));
        Bytes ints;
        // Both -32768 and 32767 count as clipped, 32766 does not, so two are expected. The peak is
        // the -32768 at frame 1, exactly full scale and so 0.00 dBFS, and the mean is 32865 / 4 /
        // 32768 = 0.2507.
        for (int v : {100, -32768, 32767, 32766})
            AppendLE16(ints, uint16_t(int16_t(v)));
        WriteFile(fullScale, WaveFile({RiffChunk::Data("fmt ", FormatData(1, 1, 8000, 16)),
                                       RiffChunk::Data("data", ints)}));
        // Given as bit patterns, so the file surely holds these exact values. JSON has no way to
        // write infinity or NaN, so the figures they spoil are expected as null, while the two
        // infinities still count as clipped samples.
        Bytes odd;
        for (uint32_t bits : {0x3F000000u, 0x7F800000u, 0x7FC00000u, 0xFF800000u})
            AppendLE32(odd, bits); // 0.5, infinity, NaN, -infinity
        WriteFile(dir + "/odd.wav", WaveFile({RiffChunk::Data("fmt ", FormatData(3, 1, 8000, 32)),
                                              RiffChunk::Data("data", odd)}));
    }
    // A time reference at the top of 64 bits: shown as what it is, computed in integers.
    {
        Bytes bext = BextV2(kHistory);
        // Sets the eight bytes of the time reference to 0xFF, the value 18446744073709551615. At
        // 48 kHz that is 106751991167 hours, 18 minutes and 2.325 seconds. The hours leave 23 when
        // divided by 24, and 0.325 seconds is frame 8 at 25 a second, hence 23:18:02:08.
        std::fill(bext.begin() + 338, bext.begin() + 346, 0xFF);
        const std::string ixml = Ixml("25/1", "NDF", {"Boom"});
        WriteFile(dir + "/far.wav",
                  WaveFile({RiffChunk::Data("fmt ", FormatData(1, 1, kTakeRate, 16)),
                            RiffChunk::Data("bext", bext),
                            RiffChunk::Data("iXML", Bytes(ixml.begin(), ixml.end())),
                            RiffChunk::Data("data", Bytes(9600, 0))}));
    }
    // The take as it was before the first row ran. Each row is followed by a comparison with these
    // bytes, and the split checks take the expected bext from them.
    const Bytes take = ReadFile(f.take);
    const Bytes takeBext = ChunkData(take, "bext");
    // Makes the check for a split of the take from `start`. The returned function runs later from
    // the table, so it copies `start` and `frames`, which are gone by then, and refers to the
    // test's own variables for the rest.
    auto splitOfTake = [&](int64_t start, int64_t frames) {
        return [&, start, frames](const std::string&) {
            EXPECT_EQ(Listing(split), "take_Boom.wav\ntake_Lav 1.wav\n");
            const char* const names[2] = {"Boom", "Lav 1"};
            for (int c = 0; c < 2; ++c) {
                const std::string mono = split + "/take_" + names[c] + ".wav";
                ExpectChannel(f.take, mono, c, start, frames);
                Bytes b = ReadFile(mono);
                Bytes bext = ChunkData(b, "bext");
                // The take's bext whole, its history with a line for what the mono holds.
                const std::string line =
                    "A=PCM,F=48000,W=32,M=mono,T=sondrel split (IEEE float)\r\n";
                ASSERT_GT(bext.size(), 602 + line.size());
                EXPECT_EQ(std::string(bext.end() - line.size(), bext.end()), line);
                // A cut from frame 1000 begins 1000 samples later in the day than the take does,
                // so the reference must move with it or the mono files would lose sync with other
                // recordings.
                EXPECT_EQ(TimeReference(bext), kTakeReference + uint64_t(start))
                    << "the time reference of the first sample";
                // Bytes 346 to 602, the version, UMID, loudness and reserved part, must come over
                // from the take unchanged.
                EXPECT_TRUE(
                    std::equal(bext.begin() + 346, bext.begin() + 602, takeBext.begin() + 346));
                // The take's history is read up to a zero byte, if there is one, and has to stand
                // at the start of the mono file's history, before the line that the split adds.
                const std::string history(takeBext.begin() + 602, takeBext.end());
                const std::string held = history.substr(0, history.find('\0'));
                EXPECT_EQ(std::string(bext.begin() + 602, bext.begin() + 602 + held.size()), held);
                Bytes x = ChunkData(b, "iXML");
                std::string ixml(x.begin(), x.end());
                // A mono file's iXML keeps the facts of the take but describes a single track: one
                // TRACK, position 1, its own name, and the recorder input it came from, 3 for
                // "Boom" and 4 for "Lav 1".
                for (const std::string& has :
                     {std::string("<PROJECT>Night Shoot</PROJECT>"),
                      std::string("<TIMECODE_RATE>25/1</TIMECODE_RATE>"),
                      std::string("<TRACK_COUNT>1</TRACK_COUNT>"),
                      std::string("<CHANNEL_INDEX>") + std::to_string(c + 3) + "</CHANNEL_INDEX>",
                      std::string("<INTERLEAVE_INDEX>1</INTERLEAVE_INDEX>"),
                      std::string("<NAME>") + names[c] + "</NAME>"})
                    EXPECT_NE(ixml.find(has), std::string::npos) << has << " in\n" << ixml;
                EXPECT_EQ(ixml.find(names[1 - c]), std::string::npos) << "the other track";
            }
        };
    };
    // Makes a check that a decoded range starts at the right frame and has the right length. A
    // frame of the stereo 16-bit take is 4 bytes, so frame 19200 lies at byte 76800, and dividing
    // by 32768 gives the float that libsndfile reads. The first channel's first sample stands for
    // the position.
    auto firstSampleIs = [&](int64_t sourceFrame, int64_t frames) {
        return [&, sourceFrame, frames](const std::string&) {
            int channels = 0;
            std::vector<float> got = Samples(out, &channels);
            ASSERT_EQ(channels, 2);
            ASSERT_EQ(int64_t(got.size()), frames * 2);
            int16_t v;
            Bytes data = ChunkData(take, "data");
            memcpy(&v, &data[size_t(sourceFrame) * 4], 2);
            EXPECT_EQ(got[0], v / 32768.f) << "frame " << sourceFrame << " of the take first";
        };
    };

    // Status 2 goes with arguments or ranges that cannot be used, 1 with a chunk copy the file
    // lacks and 6 with a split destination that will not do. Range rows can be checked by hand:
    // @01:00:00:10 is ten frames after the take's start, 10 * 1920 = sample 19200, and 00:00:00;10
    // at 30000/1001 is 10 * 1601.6 = 16016.
    const std::vector<Row> rows = {
        // the facts, in words and in JSON
        {"info of the take",
         "{cli} info {take}",
         0,
         "",
         {"bext time ref TC:   01:00:00:00 at 25/1\n", "max momentary:      not measured\n",
          "loudness:           -23.12 LUFS\n",
          "coding history:\n  A=PCM,F=48000,W=24,M=stereo,"
          "T=FieldRec\n  A=PCM,F=48000,W=16,M=stereo,T=Edit\n",
          "iXML note:          wind & rain\n",
          "iXML tracks:        position 1: Boom (input 3)\n"
          "                    position 2: Lav 1 (input 4)\n",
          "cue 2               at 12000 (0:00:00.250) \"Line \"A\"\", note: noisy\n",
          "cue 3               at 24000 (0:00:00.500), 4800 frames, rgn: Region\n",
          "loop 1              forward, 100 to 47999, endless\n",
          "PEAK channel 2      0.25 (-12.04 dBFS) at frame 200\n"}},
        {"info --json of the take",
         "{cli} info --json {take}",
         0,
         "",
         {"\"maxMomentaryLoudness\": null, \"maxShortTermLoudness\": -20.00, "
          "\"timeReferenceTimecode\": \"01:00:00:00\"}",
          "{\"id\": 2, \"position\": 12000, \"label\": \"Line \\\"A\\\"\", \"note\": \"noisy\", "
          "\"length\": null, \"purpose\": null, \"text\": null}",
          "{\"id\": 3, \"position\": 24000, \"label\": \"\", \"note\": \"\", \"length\": 4800, "
          "\"purpose\": \"rgn \", \"text\": \"Region\"}",
          "\"loops\": [{\"cuePointId\": 1, \"type\": 0, \"start\": 100, \"end\": 47999, "
          "\"fraction\": 0, \"playCount\": 0}]",
          "\"peak\": {\"version\": 1, \"timeStamp\": 1234, \"channels\": [{\"index\": 0, "
          "\"value\": 0.5, \"position\": 100}",
          "\"note\": \"wind & rain\", \"circled\": true, \"timecodeRate\": \"25/1\", "
          "\"timecodeFlag\": \"NDF\", \"fileUid\": \"FR2026123113451000\", \"tracks\": "
          "[{\"channelIndex\": 3, \"interleaveIndex\": 1, \"name\": \"Boom\"}"}},
        {"info --json without any of them",
         "{cli} info --json {plain}",
         0,
         "",
         {"\"bext\": null, \"cues\": [], \"sampler\": null, \"peak\": null, \"ixml\": null, "}},
        {"the time reference as drop-frame timecode",
         "{cli} info --json {df}",
         0,
         "",
         {"\"timeReferenceTimecode\": \"01:00:00;00\"", "\"timecodeFlag\": \"DF\""}},
        {"a time reference of all ones",
         "{cli} info {dir}/far.wav",
         0,
         "",
         {"18446744073709551615 samples (106751991167:18:02.325)\n",
          "bext time ref TC:   23:18:02:08 at 25/1\n"}},
        {"a time of day before a time reference of all ones",
         "{cli} decode {dir}/far.wav --start @00:00:01:00 -o {out}", 2,
         "lies before the take's start at 23:18:02:08 (its bext time reference)"},
        // every copy of a chunk
        {"meta list numbers the copies",
         "{cli} meta list {take}",
         0,
         "",
         {"LIST         98  at 1452  #0\nLIST         18  at 1558  #1\n", "data     192000"}},
        {"meta get --index 0",
         "{cli} meta get {take} LIST --index 0 | head -c 9",
         0,
         "",
         {"adtllabl"}},
        {"meta get --index 1",
         "{cli} meta get {take} LIST --index 1 -o {out}",
         0,
         "",
         {},
         [&](const std::string&) {
             // The output is the chunk's data without its 8-byte header, so it begins with the
             // list type and is as long as `meta list` says, 18 bytes.
             Bytes got = ReadFile(out);
             EXPECT_EQ(std::string(got.begin(), got.begin() + 4), "INFO");
             EXPECT_EQ(got.size(), 18u);
         }},
        {"meta get --index past the copies", "{cli} meta get {take} LIST --index 2 -o {out}", 1,
         "no LIST chunk #2 (the file has 2)"},
        {"meta get --index of nothing", "{cli} meta get {take} --index x LIST", 2,
         "--index takes the copy's number"},
        {"meta list --index", "{cli} meta list {take} --index 1", 2,
         "--index goes with meta get and meta set"},
        // timecode ranges
        {"decode from a time of day, for a timecode length",
         "{cli} decode {take} --start @01:00:00:10 --frames 00:00:00:05 -o {out}",
         0,
         "",
         {},
         firstSampleIs(19200, 9600)},
        {"decode at a drop-frame --fps, which overrides the take's rate",
         "{cli} decode {take} --start '00:00:00;10' --fps 29.97 --frames 100 -o {out}",
         0,
         "warning: --fps 29.97 overrides the file's iXML timecode rate 25\n",
         {},
         firstSampleIs(16016, 100)},
        {"a timecode past the end that is a time of day inside the take",
         "{cli} decode {take} --start 01:00:00:10 -o {out}", 2,
         "lies beyond the end (48000 frames); as a time of day it lies inside the take: use "
         "@01:00:00:10 (the take runs from @01:00:00:00 to @01:00:01:00)"},
        {"a non-drop timecode on a drop-frame take is read as written, and said",
         "{cli} decode {df} --start 00:00:00:10 --frames 100 -o {out}", 0,
         "00:00:00:10 is read as non-drop-frame timecode, but the take's timecode is drop-frame: "
         "write 00:00:00;10 for its drop-frame count"},
        {"trim between two times of day",
         "{cli} trim {take} --start @01:00:00:12 --frames @01:00:00:24 -o {out}",
         0,
         "",
         {},
         [&](const std::string&) {
             // From frame 12 to frame 24 is 12 * 1920 = 23040 sample frames, times two channels.
             // The second time of day is the end of the range and is not itself included.
             int channels = 0;
             EXPECT_EQ(Samples(out, &channels).size(), 2u * 23040);
         }},
        {"peaks over a timecode range",
         "{cli} peaks --json {take} --start 00:00:00:10 --fps 25 --frames 1000",
         0,
         "",
         {"\"frameCount\": 1000, \"start\": 19200, "}},
        {"a timecode frame past the rate", "{cli} decode {take} --start 00:00:00:25 -o {out}", 2,
         "--start 00:00:00:25 at the iXML timecode rate: frame 25 does not exist at 25 frames a "
         "second"},
        {"a drop-frame number that does not exist",
         "{cli} peaks {take} --start '00:01:00;01' --fps 30000/1001", 2,
         "drop-frame timecode skips frames 0 to 1 at the start of this minute"},
        {"drop-frame at a rate without it", "{cli} peaks {take} --start '00:00:01;00'", 2,
         "exists only at 30000/1001 and 60000/1001"},
        {"a timecode without a rate", "{cli} peaks {plain} --start 00:00:00:10", 2,
         "give its rate with --fps (the file has no iXML timecode rate)"},
        {"a time of day without a time reference",
         "{cli} peaks {plain} --start @00:00:00:10 --fps 25", 2,
         "the file has no bext time reference"},
        {"a time of day before the take", "{cli} waveform {take} --start @00:59:59:00 -o {out}", 2,
         "lies before the take's start at 01:00:00:00 (its bext time reference)"},
        {"a time of day after the take", "{cli} trim {take} --start @01:00:01:01 -o {out}", 2,
         "lies beyond the end (48000 frames)"},
        {"a length ending before its start",
         "{cli} decode {take} --start @01:00:00:10 --frames @01:00:00:05 -o {out}", 2,
         "ends before the range's start"},
        {"a bad --fps", "{cli} decode {take} --fps 0 -o {out}", 2, "--fps takes a timecode rate"},
        {"a bad timecode", "{cli} decode {take} --start 1:2:3:x -o {out}", 2,
         "--start takes a timecode as hh:mm:ss:ff"},
        // poly to mono
        {"split the take",
         "{cli} decode {take} --split -o {dir}/split",
         0,
         "",
         {},
         splitOfTake(0, kTakeFrames)},
        {"split a range of the take",
         "{cli} decode {take} --split --start 1000 --frames 500 -o {dir}/split",
         0,
         "",
         {},
         splitOfTake(1000, 500)},
        {"split with track names that are no file names",
         "{cli} decode {wild} --split -o {dir}/split",
         0,
         "",
         {},
         [&](const std::string& d) {
             // Separators and the other characters unfit for file names become "_", and the
             // leading dots of "../../evil" are gone. "boom" came first and keeps its name, so
             // "Boom" is told apart by "_2".
             EXPECT_EQ(Listing(split),
                       "wild_Boom_2.wav\nwild__.._evil.wav\nwild_a_b__c_.wav\nwild_boom.wav\n");
             EXPECT_EQ(Listing(d).find("evil"), std::string::npos) << "outside the folder";
             // The renamed file has to hold the fourth channel, which shows that the new name did
             // not get mixed up with the audio of "boom".
             ExpectChannel(wild, split + "/wild_Boom_2.wav", 3, 0, kTakeFrames);
         }},
        {"split by speaker",
         "{cli} decode {surround} --split -o {dir}/split",
         0,
         "",
         {},
         [&](const std::string&) {
             // With no track names in the file, the speaker positions of the 5.1 layout name the
             // mono files.
             EXPECT_EQ(Listing(split), "facts-51_FC.wav\nfacts-51_FL.wav\nfacts-51_FR.wav\n"
                                       "facts-51_LFE.wav\nfacts-51_SL.wav\nfacts-51_SR.wav\n");
         }},
        {"split by number, nothing to keep",
         "{cli} decode {plain} --split -o {dir}/split",
         0,
         "",
         {},
         [&](const std::string&) {
             // With neither track names nor other speaker names to go by, the files are numbered
             // from 1, so "_2" holds channel index 1. As the source has no bext or iXML, none may
             // be made up for the mono files.
             EXPECT_EQ(Listing(split), "facts-plain_1.wav\nfacts-plain_2.wav\n");
             ExpectChannel(f.plain, split + "/facts-plain_2.wav", 1, 0, 4000);
             Bytes b = ReadFile(split + "/facts-plain_1.wav");
             EXPECT_TRUE(ChunkData(b, "bext").empty());
             EXPECT_TRUE(ChunkData(b, "iXML").empty());
         }},
        {"split into a file", "{cli} decode {take} --split -o {take}", 6, "not a folder"},
        {"split into no folder", "{cli} decode {take} --split -o {dir}/none", 6,
         "none: cannot write: No such file or directory (no such folder"},
        {"split --raw", "{cli} decode {take} --split --raw -o {dir}/split", 2,
         "--split writes WAVE files"},
        // levels and the waveform
        {"peaks past full scale",
         "{cli} peaks --json {levels}",
         0,
         "",
         {"\"peak\": 2, \"peakDbfs\": 6.02, \"rmsDbfs\": 0.57, \"peakFrame\": 4, "
          "\"clippedSamples\": 4, \"dcOffset\": 0.125}"}},
        {"peaks at 16-bit full scale",
         "{cli} peaks {full}",
         0,
         "",
         {"      1        0.00       -1.25              1            2    2.507e-01  -\n"}},
        {"peaks of silence",
         "{cli} peaks --json {plain} --frames 0",
         0,
         "",
         {"\"peakDbfs\": null, \"rmsDbfs\": null, \"peakFrame\": null, \"clippedSamples\": 0, "
          "\"dcOffset\": 0}"}},
        {"peaks of infinities and NaN are JSON",
         "{cli} peaks --json {dir}/odd.wav | python3 -c 'import json, sys; "
         "print(json.load(sys.stdin)[\"channels\"][0])'",
         0,
         "",
         {"'peak': None, 'peakDbfs': None, 'rmsDbfs': None, 'peakFrame': 1, 'clippedSamples': 2, "
          "'dcOffset': None}"}},
        {"a waveform of NaN draws no NaN",
         "{cli} waveform {dir}/odd.wav -o {out} && ! grep -qi nan {out} && test -s {out}", 0},
        {"waveform of the take",
         "{cli} waveform {wild} --frames 00:00:00:12 --width 300 -o {out}",
         0,
         "",
         {},
         [&](const std::string&) {
             std::string svg;
             // A real XML parser reads the drawing, so the track name "a/b:<c>" passes only if it
             // was escaped in the file and comes back in its first form.
             ASSERT_EQ(RunWithOutput("python3 -c \"import sys, xml.etree.ElementTree as E\n"
                                     "r = E.parse(sys.argv[1]).getroot()\n"
                                     "[print(t.text) for t in r.iter('{http://www.w3.org/2000/"
                                     "svg}text')]\" '" +
                                         out + "'",
                                     &svg),
                       0)
                 << "not well-formed";
             // Lanes numbered from 1; the take's time reference and rate make the axis
             // timecode; -20 dBFS has no room for its label on a lane of 120 pixels.
             for (const char* has :
                  {"1 ../../evil\n", "2 a/b:<c>\n", "4 Boom\n", "-6 dBFS\n", "-12 dBFS\n",
                   "01:00:00:00\n", "01:00:00:05\n", "01:00:00:10\n"})
                 EXPECT_NE(svg.find(has), std::string::npos) << has << " in\n" << svg;
             for (const char* hasNot : {"0 ../../evil\n", "-20 dBFS\n", "0:00.200\n"})
                 EXPECT_EQ(svg.find(hasNot), std::string::npos) << hasNot << " in\n" << svg;
         }},
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Removes what the row before wrote and makes an empty folder for splits, so each row
        // starts alike and a file found afterwards is its own.
        testing_support::Run("rm -rf '" + out + "' '" + split + "' && mkdir '" + split + "'");
        // Puts paths in place of the braced names. Each path gets single quotes, so "{dir}/split"
        // becomes a quoted part followed by a plain one, which the shell joins into one word. The
        // loop repeats until a name is gone from the text, so a path that contained such a name
        // would keep it from ending.
        auto expand = [&](std::string text) {
            const std::pair<const char*, std::string> keys[] = {
                {"{cli}", Cli()},     {"{take}", f.take},    {"{df}", f.dropTake},
                {"{wild}", wild},     {"{plain}", f.plain},  {"{surround}", f.surround},
                {"{levels}", levels}, {"{full}", fullScale}, {"{out}", out},
                {"{dir}", dir}};
            for (const auto& [key, value] : keys)
                for (size_t at; (at = text.find(key)) != std::string::npos;)
                    text.replace(at, strlen(key),
                                 key == std::string("{cli}") ? value : "'" + value + "'");
            return text;
        };
        const std::string errPath = TempDir() + "/facts-stderr.txt";
        std::string output;
        // The braces group the whole command, so the standard error of each part of a pipeline or
        // "&&" chain goes to the file, not just that of the last. The status is that of the
        // command line as a whole; for the row ending in `head`, that means the status of `head`.
        const int status =
            RunWithOutput("{ " + expand(row.command) + " ; } 2>'" + errPath + "'", &output);
        Bytes e = ReadFile(errPath);
        const std::string err(e.begin(), e.end());
        EXPECT_EQ(status, row.exit) << err;
        if (row.stderrHas.empty()) {
            EXPECT_EQ(err, "");
        } else {
            EXPECT_NE(err.find(row.stderrHas), std::string::npos) << err;
        }
        for (const std::string& has : row.stdoutHas)
            EXPECT_NE(output.find(has), std::string::npos) << has << "\nin\n" << output;
        // A row that expects failure must leave neither an output file nor anything in the split
        // folder, partly written files included. `test -e` gives 1 when the path does not exist.
        if (row.exit != 0) {
            EXPECT_EQ(testing_support::Run("test -e '" + out + "'"), 1)
                << "a failure leaves no output";
            EXPECT_EQ(Listing(split), "") << "a failure leaves no output";
        }
        // Checked after every row, which matters most for the one that names the take itself as
        // its output.
        EXPECT_EQ(ReadFile(f.take), take) << "the input changed";
        // `grep -q .` gives 1 when `find` printed nothing. The pattern is that of the hidden
        // temporary names, looked for in the whole folder, as one could be left beside the output
        // as well as inside `split`.
        EXPECT_EQ(testing_support::Run("find '" + dir + "' -name '.*.sondrel-*' | grep -q ."), 1)
            << "a temporary file was left";
        // Runs last, while this row's files still exist; the next row starts by deleting them.
        if (row.verify)
            row.verify(dir);
    }
}

} // namespace
