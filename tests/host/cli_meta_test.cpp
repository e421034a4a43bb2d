// `sondrel` and the metadata that must stay true in what it writes: the iXML of split mono
// files (named by the same reading of the track list that names the files, the timestamp at
// the range's first frame, valid XML whatever the names hold), and iXML edits that keep the
// rest of the document.
#include "support/media.h"
#include "support/plugin_fixture.h"

#include "facts/ixml_edit.h"

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

std::string Cli() {
    return std::string("'") + SONDREL_CLI_PATH + "'";
}

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Two channels of 16-bit PCM at 48 kHz, 2000 frames, with `ixml` as its iXML chunk.
Bytes TwoTrackTake(const std::string& ixml) {
    Bytes samples;
    for (uint32_t f = 0; f < 2000; ++f) {
        AppendLE16(samples, f);
        AppendLE16(samples, 0x8000 + f);
    }
    return WaveFile({RiffChunk::Data("fmt ", FormatData(1, 2, 48000, 16, 4, 192000)),
                     RiffChunk::Data("data", samples), RiffChunk::Data("iXML", Text(ixml))});
}

// The data of the first chunk `id` of a WAVE file.
std::string ChunkText(const Bytes& file, const char* id) {
    for (size_t at = 12; at + 8 <= file.size();) {
        const uint32_t size = At32(file, at + 4);
        if (memcmp(&file[at], id, 4) == 0)
            return std::string(file.begin() + at + 8, file.begin() + at + 8 + size);
        at += 8 + size + (size & 1);
    }
    return std::string();
}

// What Python's XML reader finds in `xml`: each track's NAME, one per line, then the two
// halves of the timestamp; "invalid" when the document is not well-formed.
std::string ReadByPython(const std::string& xml) {
    const std::string path = TempDir() + "/mono-ixml.xml";
    WriteFile(path, Text(xml));
    std::string out;
    RunWithOutput("python3 -c \"import sys, xml.etree.ElementTree as E\n"
                  "try:\n r = E.parse(sys.argv[1]).getroot()\n"
                  "except Exception:\n print('invalid'); sys.exit(0)\n"
                  "[print(t.findtext('NAME')) for t in r.iter('TRACK')]\n"
                  "print(r.findtext('SPEED/TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI'), "
                  "r.findtext('SPEED/TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO'))\" '" +
                      path + "'",
                  &out);
    return out;
}

std::string Track(const std::string& index, const std::string& name) {
    return "<TRACK><CHANNEL_INDEX>" + index + "</CHANNEL_INDEX><INTERLEAVE_INDEX>" + index +
           "</INTERLEAVE_INDEX><NAME>" + name + "</NAME></TRACK>";
}

const std::string kSpeed = "<SPEED><TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>0"
                           "</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI><TIMESTAMP_SAMPLES_SINCE_"
                           "MIDNIGHT_LO>4294966296</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO></SPEED>";

} // namespace

// Each mono file of a split is named by its track, and its iXML says that track alone, also
// where the track list is left open, written in lower case, or followed by a zero byte and
// junk; a control character in a name stays out of the XML. The timestamp moves with the
// range (--start 1000 reaches 2^32 exactly: HI 1, LO 0).
TEST(CliMeta, SplitMonosSayTheTrackTheyAreNamedFor) {
    struct Case {
        const char* name;
        std::string ixml;
        const char* files;      // the folder's listing
        const char* boomTracks; // what Python reads of the first file's iXML
    };
    const std::string tracks = Track("1", "Boom") + Track("2", "Lav");
    const Case cases[] = {
        {"a closed list", "<BWFXML>" + kSpeed + "<TRACK_LIST>" + tracks + "</TRACK_LIST></BWFXML>",
         "take_Boom.wav\ntake_Lav.wav\n", "Boom\n1 0"},
        {"a list never closed", "<BWFXML>" + kSpeed + "<TRACK_LIST>" + tracks + "</BWFXML>",
         "take_Boom.wav\ntake_Lav.wav\n", "Boom\n1 0"},
        {"in lower case", "<BWFXML>" + kSpeed + "<track_list>" + tracks + "</track_list></BWFXML>",
         "take_Boom.wav\ntake_Lav.wav\n", "Boom\n1 0"},
        {"a zero byte and junk after the document",
         "<BWFXML>" + kSpeed + "<TRACK_LIST>" + tracks + "</TRACK_LIST></BWFXML>" +
             std::string(1, '\0') + "<TRACK_LIST>junk",
         "take_Boom.wav\ntake_Lav.wav\n", "Boom\n1 0"},
        {"a control character in a name",
         "<BWFXML>" + kSpeed + "<TRACK_LIST>" + Track("1", "Bo\x01om") + Track("2", "Lav") +
             "</TRACK_LIST></BWFXML>",
         "take_Bo_om.wav\ntake_Lav.wav\n", "Bo om\n1 0"},
    };
    const std::string dir = TempDir() + "/cli-meta", split = dir + "/split";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(testing_support::Run("rm -rf '" + dir + "' && mkdir -p '" + split + "'"), 0);
        WriteFile(dir + "/take.wav", TwoTrackTake(c.ixml));
        ASSERT_EQ(testing_support::Run(Cli() + " decode '" + dir +
                                       "/take.wav' --split --start 1000 --quiet -o '" + split +
                                       "'"),
                  0);
        std::string listing;
        RunWithOutput("ls '" + split + "'", &listing);
        ASSERT_EQ(listing, c.files);
        const std::string files = c.files, first = split + "/" + files.substr(0, files.find('\n'));
        EXPECT_EQ(ReadByPython(ChunkText(ReadFile(first), "iXML")),
                  std::string(c.boomTracks) + "\n");
        EXPECT_EQ(ReadByPython(ChunkText(ReadFile(split + "/take_Lav.wav"), "iXML")), "Lav\n1 0\n");
    }
}

// The iXML edits keep every other byte: an element's text replaced (escaped) or added at the
// end of its parent; the timestamp moved at the file's rate or iXML's own, both halves.
TEST(CliMeta, IxmlEditsKeepTheRestOfTheDocument) {
    std::string doc = "<?xml version=\"1.0\"?>\n<BWFXML><SCENE>12</SCENE>\n<speed>"
                      "<TIMESTAMP_SAMPLE_RATE>96000</TIMESTAMP_SAMPLE_RATE>"
                      "<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO> 4294967295 </TIMESTAMP_SAMPLES_SINCE_"
                      "MIDNIGHT_LO><TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>2</TIMESTAMP_SAMPLES_SINCE_"
                      "MIDNIGHT_HI></speed><NOTE/></BWFXML>";
    ASSERT_TRUE(cli::SetIxmlText(&doc, nullptr, "SCENE", "12A & B"));
    ASSERT_TRUE(cli::SetIxmlText(&doc, nullptr, "TAKE", "<3>"));
    ASSERT_TRUE(cli::SetIxmlText(&doc, nullptr, "NOTE", "wind"));
    ASSERT_TRUE(cli::MoveIxmlTimestamp(&doc, 1, 48000)); // 2 samples at 96 kHz
    EXPECT_EQ(doc, "<?xml version=\"1.0\"?>\n<BWFXML><SCENE>12A &amp; B</SCENE>\n<speed>"
                   "<TIMESTAMP_SAMPLE_RATE>96000</TIMESTAMP_SAMPLE_RATE>"
                   "<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>1</TIMESTAMP_SAMPLES_SINCE_"
                   "MIDNIGHT_LO><TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>3</TIMESTAMP_SAMPLES_SINCE_"
                   "MIDNIGHT_HI></speed><NOTE>wind</NOTE><TAKE>&lt;3&gt;</TAKE></BWFXML>");
    std::string none = "<BWFXML><SPEED><TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>5"
                       "</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO></SPEED></BWFXML>";
    const std::string before = none;
    EXPECT_FALSE(cli::MoveIxmlTimestamp(&none, 100, 48000));
    EXPECT_EQ(none, before);
    std::string notIxml = "<other/>";
    EXPECT_FALSE(cli::SetIxmlText(&notIxml, nullptr, "SCENE", "1"));
}

namespace {

// A 602-byte bext with its description, time reference and one line of coding history.
Bytes TakeBext(uint64_t reference) {
    Bytes b(602, 0);
    memcpy(b.data(), "take 1", 6);
    for (int i = 0; i < 8; ++i)
        b[338 + i] = uint8_t(reference >> (8 * i));
    b[346] = 1;
    const std::string history = "A=PCM,F=48000,W=16,M=stereo\r\n";
    b.insert(b.end(), history.begin(), history.end());
    return b;
}

const std::string kTakeIxml = "<BWFXML><SCENE>12</SCENE><SPEED><TIMECODE_RATE>25/1</TIMECODE_RATE>"
                              "<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>0</TIMESTAMP_SAMPLES_SINCE_"
                              "MIDNIGHT_HI><TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>172800000</"
                              "TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO></SPEED><TRACK_LIST>" +
                              Track("1", "Boom") + Track("2", "Lav") + "</TRACK_LIST></BWFXML>";

Bytes BroadcastTake() {
    return WaveFile({RiffChunk::Data("fmt ", FormatData(1, 2, 48000, 16, 4, 192000)),
                     RiffChunk::Data("bext", TakeBext(172800000)),
                     RiffChunk::Data("iXML", Text(kTakeIxml)),
                     RiffChunk::Data("data", Bytes(4000, 7))});
}

std::string Capture(const std::string& command) {
    std::string out;
    RunWithOutput("{ " + command + " ; } 2>&1", &out);
    return out;
}

} // namespace

// One field at a time, through the importer's SetMetadata: the field changes as the peers
// read it, a time reference moves iXML's timestamp with it, the coding history gains a line,
// and nothing else in the file changes (the chunk keeps its size: it is rewritten in place).
TEST(CliMeta, FieldSettersChangeOneFieldAndNothingElse) {
    if (!RequireTool("sndfile-info") || !RequireTool("ffprobe"))
        return;
    struct Case {
        const char* name;
        const char* field;
        std::string value;
        std::vector<std::string> peerHas; // in sndfile-info --broadcast and ffprobe's tags
        std::string ixmlHas;              // in the file's iXML afterwards
    };
    const Case cases[] = {
        {"description",
         "bext.description",
         "Scene 5 take 2",
         {"Description              : Scene 5 take 2", "time_reference=172800000"},
         "<SCENE>12</SCENE>"},
        {"originator",
         "bext.originator",
         "FieldRec 8",
         {"Originator               : FieldRec 8"},
         ""},
        {"the origination date",
         "bext.originationDate",
         "2027-01-05",
         {"Origination date         : 2027-01-05"},
         ""},
        {"a time reference in samples",
         "bext.timeReference",
         "48000",
         {"time_reference=48000"},
         "<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>48000</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>"},
        {"a time of day at the iXML rate",
         "bext.timeReference",
         "@01:00:01:12",
         {"time_reference=172871040"},
         "<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>172871040</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>"},
        {"a coding history line",
         "bext.codingHistory",
         "A=PCM,F=48000,W=16,M=mono,T=sondrel",
         {"Coding history           : A=PCM,F=48000,W=16,M=stereo\r\nA=PCM,F=48000,W=16,M=mono,"
          "T=sondrel"},
         ""},
        {"the scene",
         "ixml.scene",
         "12A & B",
         {"Description              : take 1"},
         "<SCENE>12A &amp; B</SCENE>"},
        {"a track's name",
         "ixml.track.2.name",
         "Lav 2",
         {},
         "<INTERLEAVE_INDEX>2</INTERLEAVE_INDEX><NAME>Lav 2</NAME>"},
        {"the take, added", "ixml.take", "3", {}, "</TRACK_LIST><TAKE>3</TAKE></BWFXML>"},
    };
    const std::string path = TempDir() + "/field-take.wav";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes before = BroadcastTake();
        WriteFile(path, before);
        ASSERT_EQ(testing_support::Run(Cli() + " meta set '" + path + "' " + c.field + " '" +
                                       c.value + "'"),
                  0);
        const Bytes after = ReadFile(path);
        const std::string peers =
            Capture("sndfile-info --broadcast '" + path + "'") +
            Capture("ffprobe -v error -show_entries format_tags=time_reference -of default=nw=1 '" +
                    path + "'");
        for (const std::string& has : c.peerHas) {
            EXPECT_NE(peers.find(has), std::string::npos) << has << " in\n" << peers;
        }
        const std::string ixml = ChunkText(after, "iXML");
        if (!c.ixmlHas.empty()) {
            EXPECT_NE(ixml.find(c.ixmlHas), std::string::npos) << ixml;
        }
        // Everything but the one chunk written is as it was, and where it was.
        const std::string written = std::string(c.field).compare(0, 5, "bext") == 0 &&
                                            std::string(c.field) != "bext.timeReference"
                                        ? "bext"
                                    : std::string(c.field).compare(0, 4, "ixml") == 0 ? "iXML"
                                                                                      : "";
        if (written == "bext") {
            EXPECT_EQ(ChunkText(after, "iXML"), kTakeIxml);
        }
        if (written == "iXML") {
            EXPECT_EQ(ChunkText(after, "bext"), ChunkText(before, "bext"));
        }
        EXPECT_EQ(ChunkText(after, "data"), ChunkText(before, "data"));
        EXPECT_EQ(ChunkText(after, "fmt "), ChunkText(before, "fmt "));
    }
}

// What a field setter refuses, with the file unchanged; and a take without bext gains one.
TEST(CliMeta, FieldSettersRefuseWhatTheFieldCannotHold) {
    struct Case {
        const char* name;
        std::string args;
        int exit;
        const char* says;
    };
    const Case cases[] = {
        {"a description of 257 characters", "bext.description " + std::string(257, 'd'), 2,
         "holds at most 256 characters"},
        {"no such bext field", "bext.loudness 1", 2, "is no bext field"},
        {"no such iXML field", "ixml.mood calm", 1, "is no iXML field"},
        {"no such track", "ixml.track.9.name X", 1, "has no track 9"},
        {"a timecode without a rate", "bext.timeReference @01:00:00:00 --fps x", 2,
         "bext.timeReference @01:00:00:00"},
    };
    const std::string path = TempDir() + "/field-refusals.wav";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes before = BroadcastTake();
        WriteFile(path, before);
        const std::string out = Capture(Cli() + " meta set '" + path + "' " + c.args);
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        EXPECT_EQ(
            testing_support::Run(Cli() + " meta set '" + path + "' " + c.args + " 2>/dev/null"),
            c.exit);
        EXPECT_EQ(ReadFile(path), before);
    }
    const Bytes plain = WaveFile({RiffChunk::Data("fmt ", FormatData(1, 1, 8000, 16, 2, 16000)),
                                  RiffChunk::Data("data", Bytes(200, 1))});
    WriteFile(path, plain);
    ASSERT_EQ(testing_support::Run(Cli() + " meta set '" + path + "' bext.originator Sondrel"), 0);
    const std::string bext = ChunkText(ReadFile(path), "bext");
    ASSERT_EQ(bext.size(), 602u);
    EXPECT_EQ(bext.substr(256, 8), std::string("Sondrel\0", 8));
    EXPECT_EQ(ChunkText(ReadFile(path), "data"), std::string(200, '\1'));
}

// A LIST written as a whole takes the place of the LIST of its own list type: a label list
// set on a take leaves its INFO list as it was.
TEST(CliMeta, AListSetKeepsTheListsOfOtherTypes) {
    const std::string path = TempDir() + "/lists.wav", adtl = TempDir() + "/adtl.bin";
    Bytes labels = RiffChunk::List("LIST", "adtl",
                                   {RiffChunk::Data("labl", Text(std::string("\1\0\0\0cue", 8)))})
                       .Serialize();
    labels.erase(labels.begin(), labels.begin() + 8);
    WriteFile(adtl, labels);
    const RiffChunk info =
        RiffChunk::List("LIST", "INFO", {RiffChunk::Data("INAM", Text(std::string("Take1\0", 6)))});
    WriteFile(path, WaveFile({RiffChunk::Data("fmt ", FormatData(1, 1, 8000, 16, 2, 16000)), info,
                              RiffChunk::Data("data", Bytes(200, 1))}));
    ASSERT_EQ(testing_support::Run(Cli() + " meta set '" + path + "' LIST '" + adtl + "'"), 0);
    const Bytes after = ReadFile(path);
    const Bytes infoBytes = info.Serialize();
    EXPECT_NE(std::search(after.begin(), after.end(), infoBytes.begin(), infoBytes.end()),
              after.end())
        << "the INFO list is as it was";
    EXPECT_NE(std::search(after.begin(), after.end(), labels.begin(), labels.end()), after.end());
    if (RequireTool("ffprobe")) {
        EXPECT_EQ(Capture("ffprobe -v error -show_entries format_tags=title -of default=nw=1 '" +
                          path + "'"),
                  "TAG:title=Take1\n");
    }
    // --index N names the chunk meant: the label list is LIST #1 now; #0, the INFO list, is
    // not what the importer writes, and is refused with the file as it was.
    EXPECT_EQ(
        testing_support::Run(Cli() + " meta set '" + path + "' LIST '" + adtl + "' --index 1"), 0);
    const Bytes kept = ReadFile(path);
    const std::string refused =
        Capture(Cli() + " meta set '" + path + "' LIST '" + adtl + "' --index 0; echo exit $?");
    EXPECT_NE(refused.find("cannot write LIST #0: the importer writes LIST #1 (the last of its "
                           "list type) and no other"),
              std::string::npos)
        << refused;
    EXPECT_NE(refused.find("exit 4"), std::string::npos) << refused;
    EXPECT_EQ(ReadFile(path), kept);
}

// decode --split --pcm: each mono in the source's format, its samples the bytes of its channel
// as they lie (sox's own channel of a 24-bit file it made, byte for byte), with a coding-history
// line that says so; a source whose frames are no bytes per channel is refused, nothing written.
TEST(CliMeta, SplitsInTheSourceFormatKeepTheSamplesAsTheyLie) {
    if (!RequireTool("sox"))
        return;
    const std::string dir = TempDir() + "/cli-pcm", split = dir + "/split";
    ASSERT_EQ(testing_support::Run("rm -rf '" + dir + "' && mkdir -p '" + split +
                                   "' && sox -n -r "
                                   "48000 -b 24 -c 3 '" +
                                   dir +
                                   "/sox.wav' synth 0.1 sine 440 sine "
                                   "660 sine 880 gain -3"),
              0);
    ASSERT_EQ(testing_support::Run(Cli() + " decode '" + dir +
                                   "/sox.wav' --split --pcm --start 100 "
                                   "--quiet -o '" +
                                   split + "'"),
              0);
    for (int c = 1; c <= 3; ++c) {
        SCOPED_TRACE(c);
        const Bytes mono = ReadFile(split + "/sox_" + std::to_string(c) + ".wav");
        const std::string fmt = ChunkText(mono, "fmt ");
        ASSERT_GE(fmt.size(), 16u);
        EXPECT_EQ(At16(Text(fmt), 0), 1u);   // PCM
        EXPECT_EQ(At16(Text(fmt), 2), 1u);   // mono
        EXPECT_EQ(At16(Text(fmt), 14), 24u); // 24-bit stays 24-bit
        const std::string channel = dir + "/channel.raw";
        ASSERT_EQ(testing_support::Run("sox '" + dir + "/sox.wav' -t raw '" + channel + "' remix " +
                                       std::to_string(c) + " trim 100s"),
                  0);
        const Bytes expected = ReadFile(channel);
        const std::string data = ChunkText(mono, "data");
        EXPECT_EQ(data.size(), expected.size());
        EXPECT_TRUE(Text(data) == expected) << "the channel's bytes as they lie";
    }

    // A take with a bext: the history gains the mono's line, at its width.
    Bytes samples;
    for (uint32_t f = 0; f < 300; ++f)
        for (uint32_t b : {f, f >> 8, 0x11u, f + 1, 0x22u, 0x33u})
            samples.push_back(uint8_t(b));
    WriteFile(
        dir + "/take.wav",
        WaveFile({RiffChunk::Data("fmt ", FormatData(1, 2, 48000, 24, 6, 288000)),
                  RiffChunk::Data("bext", TakeBext(1000)), RiffChunk::Data("data", samples)}));
    ASSERT_EQ(testing_support::Run("rm -f '" + split + "'/* && " + Cli() + " decode '" + dir +
                                   "/take.wav' --split --pcm --quiet -o '" + split + "'"),
              0);
    const Bytes mono = ReadFile(split + "/take_2.wav");
    const std::string bext = ChunkText(mono, "bext");
    EXPECT_NE(bext.find("A=PCM,F=48000,W=16,M=stereo\r\nA=PCM,F=48000,W=24,M=mono,T=sondrel "
                        "split\r\n"),
              std::string::npos)
        << bext.substr(602);
    const std::string data = ChunkText(mono, "data");
    ASSERT_EQ(data.size(), 900u);
    EXPECT_EQ(data.substr(0, 6), std::string("\x01\x22\x33\x02\x22\x33", 6));

    // What --pcm cannot copy as it lies.
    ASSERT_EQ(testing_support::Run("sox -n -r 8000 -e ima-adpcm -c 2 '" + dir +
                                   "/adpcm.wav' synth 0.1 sine 440"),
              0);
    const std::string out = Capture(Cli() + " decode '" + dir + "/adpcm.wav' --split --pcm -o '" +
                                    split + "'; echo exit $?");
    EXPECT_NE(out.find("--pcm copies integer PCM and float samples as they lie"), std::string::npos)
        << out;
    EXPECT_NE(out.find("exit 4"), std::string::npos) << out;
    EXPECT_EQ(Capture("ls '" + split + "' | grep adpcm"), "");
    const std::string usage = Capture(Cli() + " decode '" + dir + "/take.wav' --pcm -o '" + dir +
                                      "/x.wav'; echo exit $?");
    EXPECT_NE(usage.find("--pcm goes with --split"), std::string::npos) << usage;
    EXPECT_NE(usage.find("exit 2"), std::string::npos) << usage;
}

// A trim to a pipe sends the chunks a reader needs before the audio (bext, iXML with their
// time references moved) ahead of the data, and the range's cue points after it, once each;
// a reader of the stream (ffprobe on a pipe) finds the time reference. Copied in one pass
// (and every copy on Windows, sent whole), the stream's sizes are exact; streamed while
// copied, the form's size says "streamed".
TEST(CliMeta, StreamedTrimsSendTheTimeReferenceBeforeTheData) {
    if (!RequireTool("ffprobe"))
        return;
    Bytes cue;
    AppendLE32(cue, 1);
    for (uint32_t v : {1u, 150000u, 0x61746164u, 0u, 0u, 150000u})
        AppendLE32(cue, v);
    Bytes samples(4 * 200000);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = uint8_t(i * 7);
    const std::string dir = TempDir() + "/cli-stream", take = dir + "/take.wav";
    ASSERT_EQ(testing_support::Run("rm -rf '" + dir + "' && mkdir -p '" + dir + "'"), 0);
    WriteFile(
        take,
        WaveFile({RiffChunk::Data("fmt ", FormatData(1, 2, 48000, 16, 4, 192000)),
                  RiffChunk::Data("bext", TakeBext(172800000)), RiffChunk::Data("data", samples),
                  RiffChunk::Data("iXML", Text(kTakeIxml)), RiffChunk::Data("cue ", cue)}));
    struct Case {
        const char* name;
        uint32_t start, frames;
        const char* chunks;
        bool exactSize;
    };
    const Case cases[] = {
        {"one pass", 100, 9000, "fmt  bext iXML data ", true},
        {"streamed", 100000, 90000, "fmt  bext iXML data cue  ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string trim = Cli() + " trim '" + take + "' --start " + std::to_string(c.start) +
                                 " --frames " + std::to_string(c.frames) + " -o - --quiet";
        ASSERT_EQ(testing_support::Run(trim + " | cat > '" + dir + "/out.wav'"), 0);
        const Bytes out = ReadFile(dir + "/out.wav");
        std::string chunks;
        for (size_t at = 12; at + 8 <= out.size();
             at += 8 + At32(out, at + 4) + (At32(out, at + 4) & 1))
            chunks += std::string(out.begin() + at, out.begin() + at + 4) + " ";
        EXPECT_EQ(chunks, c.chunks);
#if defined(_WIN32)
        const bool exact = true;
#else
        const bool exact = c.exactSize;
#endif
        EXPECT_EQ(At32(out, 4), exact ? uint32_t(out.size() - 8) : 0xFFFFFFFFu);
        const std::string data = ChunkText(out, "data");
        EXPECT_TRUE(data == std::string(samples.begin() + 4 * c.start,
                                        samples.begin() + 4 * (c.start + c.frames)));
        EXPECT_NE(ChunkText(out, "iXML").find("_LO>" + std::to_string(172800000 + c.start) + "<"),
                  std::string::npos);
        // ffprobe stops reading once it has the header: the writer's complaint is not its.
        EXPECT_EQ(
            Capture(trim +
                    " 2>/dev/null | ffprobe -v error -show_entries format_tags=time_reference -of "
                    "default=nw=1 -i -"),
            "TAG:time_reference=" + std::to_string(172800000 + c.start) + "\n");
    }
    // An A-law copy is sent whole (it has a fact count to set at the end): reordered as well.
    WriteFile(dir + "/alaw.wav",
              WaveFile({RiffChunk::Data("fmt ", FormatData(6, 1, 8000, 8, 1, 8000, true)),
                        RiffChunk::Data("fact", Bytes{0xA0, 0x0F, 0, 0}),
                        RiffChunk::Data("data", Bytes(4000, 0xD5)),
                        RiffChunk::Data("bext", TakeBext(8000))}));
    ASSERT_EQ(testing_support::Run(Cli() + " trim '" + dir +
                                   "/alaw.wav' --start 100 -o - --quiet "
                                   "| cat > '" +
                                   dir + "/alaw-out.wav'"),
              0);
    const Bytes alaw = ReadFile(dir + "/alaw-out.wav");
    std::string order;
    for (size_t at = 12; at + 8 <= alaw.size();
         at += 8 + At32(alaw, at + 4) + (At32(alaw, at + 4) & 1))
        order += std::string(alaw.begin() + at, alaw.begin() + at + 4) + " ";
    EXPECT_EQ(order, "fmt  fact bext data ");
    EXPECT_EQ(At32(alaw, 4), alaw.size() - 8);
    EXPECT_EQ(ChunkText(alaw, "data"), std::string(3900, '\xD5'));
}

// A write to a recording never finalized is refused (it would change the audio), and the
// message says why and what makes a writable copy; the file stays as it was.
TEST(CliMeta, WritesToARecordingNeverFinalizedSayWhatToDo) {
    const std::string path = TempDir() + "/never.wav", note = TempDir() + "/note.bin";
    const Bytes never = WaveFile({RiffChunk::Data("fmt ", FormatData(1, 1, 8000, 16, 2, 16000)),
                                  RiffChunk::Data("data", Bytes(4000, 3), 0)},
                                 0);
    WriteFile(note, Text("a note"));
    for (const std::string& args :
         {std::string("meta set '") + path + "' bext.description X",
          std::string("meta set '") + path + "' note '" + note + "'",
          std::string("timecode set '") + path + "' --text1 01:00:00:00"}) {
        SCOPED_TRACE(args);
        WriteFile(path, never);
        const std::string out = Capture(Cli() + " " + args + "; echo exit $?");
        EXPECT_NE(out.find("never finalized"), std::string::npos) << out;
        EXPECT_NE(out.find("'sondrel trim " + path + " -o COPY' makes a finished copy"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("exit 6"), std::string::npos) << out;
        EXPECT_EQ(ReadFile(path), never);
    }
}

// --no-clobber keeps every output that exists, a split's monos included: the command is
// refused (6) before it writes, and nothing else of its outputs is left.
TEST(CliMeta, NoClobberKeepsEveryOutputThatExists) {
    const std::string dir = TempDir() + "/cli-keep", take = dir + "/take.wav";
    ASSERT_EQ(testing_support::Run("rm -rf '" + dir + "' && mkdir -p '" + dir + "/split'"), 0);
    WriteFile(take, BroadcastTake());
    const Bytes kept = Text("keep me");
    struct Case {
        const char* name;
        std::string command, existing;
    };
    const Case cases[] = {
        {"decode", "decode '" + take + "' -o '" + dir + "/out.wav'", dir + "/out.wav"},
        {"trim", "trim '" + take + "' --frames 10 -o '" + dir + "/out.wav'", dir + "/out.wav"},
        {"meta get", "meta get '" + take + "' bext -o '" + dir + "/out.bin'", dir + "/out.bin"},
        {"waveform", "waveform '" + take + "' -o '" + dir + "/out.svg'", dir + "/out.svg"},
        {"a split's second mono", "decode '" + take + "' --split -o '" + dir + "/split'",
         dir + "/split/take_Lav.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(testing_support::Run("rm -f '" + dir + "'/out.* '" + dir + "'/split/*"), 0);
        WriteFile(c.existing, kept);
        const std::string out =
            Capture(Cli() + " " + c.command + " --no-clobber --quiet; echo exit $?");
        EXPECT_NE(out.find("File exists (--no-clobber keeps it)"), std::string::npos) << out;
        EXPECT_NE(out.find("exit 6"), std::string::npos) << out;
        EXPECT_EQ(ReadFile(c.existing), kept);
        EXPECT_EQ(Capture("ls -A '" + dir + "/split' | grep -v take_Lav.wav; ls -A '" + dir +
                          "' | grep -v '^take.wav$' | grep -v '^split$' | grep -v '^out\\.'"),
                  "")
            << "nothing else was left";
        // Without it the output is replaced, as before.
        EXPECT_EQ(testing_support::Run(Cli() + " " + c.command + " --quiet"), 0);
        EXPECT_NE(ReadFile(c.existing), kept);
    }
}

// trim says when the copy of part of a take leaves its ADM metadata out (times the importer
// cannot rewrite: an object that starts after the take), and says nothing for a copy of all
// of it.
TEST(CliMeta, TrimSaysWhenTheAdmMetadataIsLeftOut) {
    const std::string dir = TempDir() + "/cli-adm", take = dir + "/adm.wav";
    ASSERT_EQ(testing_support::Run("rm -rf '" + dir + "' && mkdir -p '" + dir + "'"), 0);
    const std::string axml = "<ebuCoreMain><audioObject audioObjectID=\"AO_1002\" start=\"00:00:"
                             "00.00100\" duration=\"00:00:00.10000\"/></ebuCoreMain>";
    WriteFile(take, WaveFile({RiffChunk::Data("fmt ", FormatData(1, 2, 48000, 16, 4, 192000)),
                              RiffChunk::Data("data", Bytes(4000, 7)),
                              RiffChunk::Data("axml", Text(axml)),
                              RiffChunk::Data("chna", Bytes(44, 1))}));
    const std::string part =
        Capture(Cli() + " trim '" + take + "' --start 10 -o '" + dir + "/part.wav'");
    EXPECT_NE(part.find("the copy leaves out the take's ADM metadata"), std::string::npos) << part;
    EXPECT_EQ(ChunkText(ReadFile(dir + "/part.wav"), "axml"), "");
    EXPECT_EQ(ChunkText(ReadFile(dir + "/part.wav"), "chna"), "");
    EXPECT_EQ(Capture(Cli() + " trim '" + take + "' -o '" + dir + "/all.wav'"), "");
    EXPECT_EQ(ChunkText(ReadFile(dir + "/all.wav"), "axml"), axml);
    EXPECT_EQ(ChunkText(ReadFile(dir + "/all.wav"), "chna"), std::string(44, '\1'));
}
