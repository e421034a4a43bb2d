// `sondrel` and the metadata that must stay true in what it writes: the iXML of split mono
// files (named by the same reading of the track list that names the files, the timestamp at
// the range's first frame, valid XML whatever the names hold), and iXML edits that keep the
// rest of the document.
#include "support/media.h"
#include "support/plugin_fixture.h"

#include "facts/ixml_edit.h"

#include <gtest/gtest.h>

#include <string.h>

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
        const std::string first = split + "/" + std::string(c.files, strchr(c.files, '\n'));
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
