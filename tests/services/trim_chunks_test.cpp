// Trimmed copies of takes: the chunks after the data (time reference, iXML, axml, INFO, cue
// points with their labels, sampler loops) fitted to the range, and copies of A-law and
// mu-law files. Through xImportEntry on files opened as a host opens them, with libsndfile,
// ffprobe and sox as witnesses.
#include "support/media.h"
#include "support/plugin_fixture.h"
#include "support/reference_files.h"
#include "audio/wave_file_record.h"
#include "services/services.h"

#include <hostsdk/host_file.h>
#include <hostsdk/records/trim.h>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <string.h>

#include <string>
#include <vector>

using namespace testing_support;
using hostsdk::FromPointer;
using hostsdk::HostFile;

namespace {

std::string Capture(const std::string& command) {
    std::string out;
    RunWithOutput(command, &out);
    return out;
}

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

Bytes Le32s(std::initializer_list<uint32_t> values) {
    Bytes out;
    for (uint32_t v : values)
        AppendLE32(out, v);
    return out;
}

// A broadcast extension of 602 bytes with its time reference (frames since midnight).
Bytes Bext(uint64_t timeReference) {
    Bytes bext(602, 0);
    memcpy(bext.data(), "take 1", 6);
    memcpy(bext.data() + 320, "2026-12-22", 10);
    for (int i = 0; i < 8; ++i)
        bext[338 + i] = uint8_t(timeReference >> (8 * i));
    bext[346] = 1; // version
    return bext;
}

struct Point {
    uint32_t id, frame;
};
Bytes Cue(std::initializer_list<Point> points) {
    Bytes cue = Le32s({uint32_t(points.size())});
    for (const Point& p : points) {
        Bytes entry = Le32s({p.id, p.frame, 0, 0, 0, p.frame});
        memcpy(entry.data() + 8, "data", 4);
        cue.insert(cue.end(), entry.begin(), entry.end());
    }
    return cue;
}

RiffChunk Label(const char* id, uint32_t point, const std::string& text) {
    Bytes data = Le32s({point});
    data.insert(data.end(), text.begin(), text.end());
    data.push_back(0);
    return RiffChunk::Data(id, data);
}
RiffChunk Region(uint32_t point, uint32_t length) {
    Bytes data = Le32s({point, length});
    AppendFourCC(data, "rgn ");
    data.insert(data.end(), 8, 0); // country, language, dialect, code page
    return RiffChunk::Data("ltxt", data);
}

struct Loop {
    uint32_t id, start, end;
};
Bytes Smpl(std::initializer_list<Loop> loops) {
    Bytes smpl = Le32s({0, 0, 20833, 60, 0, 0, 0, uint32_t(loops.size()), 4});
    for (const Loop& l : loops) {
        Bytes entry = Le32s({l.id, 0, l.start, l.end, 0, 0});
        smpl.insert(smpl.end(), entry.begin(), entry.end());
    }
    AppendFourCC(smpl, "SMPD"); // the sampler's own data
    return smpl;
}

Bytes Frames(uint32_t first, uint32_t count) {
    Bytes out;
    for (uint32_t f = first; f < first + count; ++f) {
        AppendLE16(out, f * 7);
        AppendLE16(out, 0x8000 + f);
    }
    return out;
}

const Bytes kIxml = Text("<BWFXML><PROJECT>p</PROJECT></BWFXML>"); // odd: a pad byte
const Bytes kAxml = Text("<ebuCoreMain/>\n");

RiffChunk Info() {
    return RiffChunk::List("LIST", "INFO",
                           {RiffChunk::Data("INAM", Text(std::string("Take1\0", 6)))});
}

// A take: metadata before and after its 1000 frames, and chunks a copy does not carry.
Bytes Take() {
    return WaveFile({
        RiffChunk::Data("fmt ", FormatData(1, 2, 48000, 16, 4, 192000)),
        RiffChunk::Data("bext", Bext(172800000)),
        Info(),
        RiffChunk::Data("JUNK", Bytes(20, 0)),
        RiffChunk::Data("data", Frames(0, 1000)),
        RiffChunk::Data("iXML", kIxml),
        RiffChunk::Data("axml", kAxml),
        RiffChunk::Data("cue ", Cue({{1, 50}, {2, 100}, {3, 300}, {4, 700}, {5, 999}})),
        RiffChunk::List("LIST", "adtl",
                        {Label("labl", 1, "before"), Label("labl", 2, "start"),
                         Label("labl", 3, "middle"), Label("note", 3, "a note"), Region(3, 1000),
                         Label("labl", 4, "after"), Label("labl", 5, "last")}),
        RiffChunk::Data("smpl", Smpl({{1, 150, 250}, {2, 500, 800}, {3, 10, 40}, {4, 100, 699}})),
        RiffChunk::Data("tail", Bytes(6, 'T')),
    });
}

class TrimChunksTest : public PluginTest {
protected:
    // Opens `path`, asks QueryTrim, and trims [first, first + count) to `out`.
    void Trim(const std::string& path, uint32_t first, uint32_t count, const std::string& out,
              int32_t* queryAnswer, int32_t* trimAnswer) {
        HostFile file(plugin_);
        ASSERT_EQ(file.Open(path, 0), 0) << path;
        // 18: a file of many channels is offered one at a time; channel 0's record copies all.
        const int32_t described = file.DescribeChannel(0).code;
        ASSERT_TRUE(described == 0 || described == 18) << path << ": " << described;
        const uint32_t record = file.Records().front().privateData;
        unsigned char query[hostsdk::TrimQuery::kSize] = {};
        hostsdk::TrimQuery::Record::Put(query, record);
        *queryAnswer = plugin_.Call(hostsdk::kQueryTrim, FromPointer(query), 0u);
        std::u16string wideOut = hostsdk::Utf8ToUtf16(out);
        unsigned char request[hostsdk::TrimRequest::kSize] = {};
        hostsdk::TrimRequest::Record::Put(request, record);
        hostsdk::TrimRequest::FirstFrame::Put(request, first);
        hostsdk::TrimRequest::FrameCount::Put(request, count);
        hostsdk::TrimRequest::Destination::Put(request, FromPointer(wideOut.c_str()));
        *trimAnswer = plugin_.Call(hostsdk::kTrimFile, file.AccessRecord(), request);
        file.Dispose();
    }
};

// The copy of frames 100 to 699, byte for byte: fmt and data where a plain copy has them,
// then the time reference advanced by 100, iXML, axml and INFO as they were, the points at
// 100 and 300 moved to 0 and 200 with their labels (the region cut at the copy's end), and
// the one loop that lies wholly in the range, moved.
TEST_F(TrimChunksTest, ACopyOfATakeCarriesItsChunksFittedToTheRange) {
    const std::string path = TempDir() + "/take.wav", out = TempDir() + "/take-copy.wav";
    WriteFile(path, Take());
    int32_t query = -1, trimmed = -1;
    Trim(path, 100, 600, out, &query, &trimmed);
    ASSERT_EQ(query, 0);
    ASSERT_EQ(trimmed, 0);
    const Bytes expected = WaveFile({
        RiffChunk::Data("fmt ", FormatData(1, 2, 48000, 16, 4, 192000)),
        RiffChunk::Data("data", Frames(100, 600)),
        RiffChunk::Data("bext", Bext(172800100)),
        RiffChunk::Data("iXML", kIxml),
        RiffChunk::Data("axml", kAxml),
        Info(),
        RiffChunk::Data("cue ", Cue({{2, 0}, {3, 200}})),
        RiffChunk::List("LIST", "adtl",
                        {Label("labl", 2, "start"), Label("labl", 3, "middle"),
                         Label("note", 3, "a note"), Region(3, 400)}),
        RiffChunk::Data("smpl", Smpl({{1, 50, 150}, {4, 0, 599}})),
    });
    const Bytes copy = ReadFile(out);
    EXPECT_EQ(copy, expected);

    // What other programs read of it.
    if (!RequireTool("sndfile-info") || !RequireTool("ffprobe"))
        return;
    const std::string broadcast = Capture("sndfile-info --broadcast '" + out + "'");
    EXPECT_NE(broadcast.find("Time ref                 : 0x00a4cb864"), std::string::npos)
        << broadcast;
    EXPECT_NE(broadcast.find("Description              : take 1"), std::string::npos) << broadcast;
    const std::string log = Capture("sndfile-info '" + out + "'");
    for (const char* line :
         {"  Count : 2\n   Cue ID :  2  Pos :     0", "Cue ID :  3  Pos :   200",
          "Loop Count   : 2\n    Cue ID :  1  Type :  0  Start :    50  End :   150"})
        EXPECT_NE(log.find(line), std::string::npos) << line << " in\n" << log;
    EXPECT_EQ(ReadWithSndfile(out).frames, 600);
    if (RequireTool("mediainfo")) {
        // The delay of the take's first sample, in milliseconds: 172800100 / 48 kHz.
        EXPECT_EQ(Capture("mediainfo --Inform='Audio;%Delay%|%Delay_Source%' '" + out + "'"),
                  "3600002.083333|Container (bext)\n");
    }
    EXPECT_EQ(Capture("ffprobe -v error -show_entries format_tags=time_reference,title -of "
                      "default=nw=1 '" +
                      out + "'"),
              "TAG:time_reference=172800100\nTAG:title=Take1\n");
}

#if !defined(_WIN32) // libsndfile's writing calls: the Windows build reads through a shim
// A take that libsndfile writes (its bext, cue and smpl chunks, in its own layout and order):
// libsndfile reads the copy's time reference, points and loops as the range moved them.
TEST_F(TrimChunksTest, ATakeWrittenByLibsndfileReadsBackMovedInIt) {
    const std::string path = TempDir() + "/sndfile-take.wav", out = TempDir() + "/sndfile-copy.wav";
    {
        SF_INFO info = {};
        info.samplerate = 48000;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
        SF_BROADCAST_INFO bext = {};
        strcpy(bext.description, "sndfile take");
        bext.time_reference_low = 0xFFFFFFC0u; // the high half takes the carry
        bext.time_reference_high = 2;
        ASSERT_EQ(sf_command(file, SFC_SET_BROADCAST_INFO, &bext, sizeof bext), SF_TRUE);
        SF_CUES cues = {};
        cues.cue_count = 3;
        const uint32_t at[3] = {50, 400, 900};
        for (uint32_t i = 0; i < 3; ++i) {
            cues.cue_points[i].indx = int32_t(i + 1);
            cues.cue_points[i].position = at[i];
            cues.cue_points[i].fcc_chunk = 0x61746164; // "data"
            cues.cue_points[i].sample_offset = at[i];
        }
        ASSERT_EQ(sf_command(file, SFC_SET_CUE, &cues, sizeof cues), SF_TRUE);
        SF_INSTRUMENT instrument = {};
        instrument.basenote = 60;
        instrument.velocity_hi = instrument.key_hi = 127;
        instrument.loop_count = 2;
        instrument.loops[0] = {SF_LOOP_FORWARD, 200, 300, 0};
        instrument.loops[1] = {SF_LOOP_FORWARD, 10, 20, 0};
        ASSERT_EQ(sf_command(file, SFC_SET_INSTRUMENT, &instrument, sizeof instrument), SF_TRUE);
        std::vector<short> frames(2000);
        for (size_t i = 0; i < frames.size(); ++i)
            frames[i] = short(i * 11);
        ASSERT_EQ(sf_writef_short(file, frames.data(), 1000), 1000);
        sf_close(file);
    }
    int32_t query = -1, trimmed = -1;
    Trim(path, 100, 600, out, &query, &trimmed);
    ASSERT_EQ(trimmed, 0);

    SF_INFO info = {};
    SNDFILE* copy = sf_open(out.c_str(), SFM_READ, &info);
    ASSERT_NE(copy, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.frames, 600);
    SF_BROADCAST_INFO bext = {};
    ASSERT_EQ(sf_command(copy, SFC_GET_BROADCAST_INFO, &bext, sizeof bext), SF_TRUE);
    EXPECT_EQ(bext.time_reference_low, 100u - 0x40u);
    EXPECT_EQ(bext.time_reference_high, 3u);
    EXPECT_STREQ(bext.description, "sndfile take");
    SF_CUES cues = {};
    ASSERT_EQ(sf_command(copy, SFC_GET_CUE, &cues, sizeof cues), SF_TRUE);
    ASSERT_EQ(cues.cue_count, 1u);
    EXPECT_EQ(cues.cue_points[0].indx, 2);
    EXPECT_EQ(cues.cue_points[0].sample_offset, 300u);
    SF_INSTRUMENT instrument = {};
    ASSERT_EQ(sf_command(copy, SFC_GET_INSTRUMENT, &instrument, sizeof instrument), SF_TRUE);
    EXPECT_EQ(instrument.basenote, 60);
    ASSERT_EQ(instrument.loop_count, 1);
    EXPECT_EQ(instrument.loops[0].start, 100u);
    EXPECT_EQ(instrument.loops[0].end, 200u);
    sf_close(copy);
}
#endif

// Which points and loops a range keeps: a point at the first frame is in, one at the frame
// after the last is out, unless its region reaches into the copy; a loop must lie wholly in
// the copy. A copy without a point has no
// cue chunk and no labels; the sampler chunk stays with the loops it keeps.
TEST_F(TrimChunksTest, RangesKeepThePointsAndLoopsInside) {
    struct Case {
        const char* name;
        uint32_t first, count;
        std::vector<uint32_t> points; // ids kept
        std::vector<uint32_t> loops;
        uint64_t timeReference;
    };
    const Case cases[] = {
        {"the whole take", 0, 1000, {1, 2, 3, 4, 5}, {1, 2, 3, 4}, 172800000},
        // Point 3's region (from 300, 1000 frames) reaches into every range that starts
        // after it: the point is kept at the copy's first frame.
        {"a range past the end", 900, 500, {3, 5}, {}, 172800900},
        {"from the last frame", 999, 1, {3, 5}, {}, 172800999},
        {"between two points", 301, 300, {3}, {}, 172800301},
        {"a start past the end copies no frame", 5000, 10, {}, {}, 172805000},
        {"one loop's frames exactly", 150, 101, {}, {1}, 172800150},
        {"one frame short of it", 150, 100, {}, {}, 172800150},
    };
    const std::string path = TempDir() + "/take.wav", out = TempDir() + "/range-copy.wav";
    WriteFile(path, Take());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t query = -1, trimmed = -1;
        Trim(path, c.first, c.count, out, &query, &trimmed);
        ASSERT_EQ(trimmed, 0);
        const Bytes copy = ReadFile(out);
        ASSERT_EQ(At32(copy, 4), copy.size() - 8);
        std::vector<uint32_t> points, loops, labels;
        uint64_t timeReference = 0;
        for (size_t at = 12; at + 8 <= copy.size();) {
            const std::string id(copy.begin() + at, copy.begin() + at + 4);
            const uint32_t size = At32(copy, at + 4);
            const size_t data = at + 8;
            if (id == "cue ")
                for (uint32_t i = 0; i < At32(copy, data); ++i)
                    points.push_back(At32(copy, data + 4 + 24 * i));
            if (id == "smpl")
                for (uint32_t i = 0; i < At32(copy, data + 28); ++i)
                    loops.push_back(At32(copy, data + 36 + 24 * i));
            if (id == "bext")
                timeReference = At32(copy, data + 338) | uint64_t(At32(copy, data + 342)) << 32;
            if (id == "LIST" && memcmp(&copy[data], "adtl", 4) == 0)
                for (size_t l = data + 4; l + 12 <= data + size;
                     l += 8 + ((At32(copy, l + 4) + 1) & ~1u))
                    labels.push_back(At32(copy, l + 8));
            at = data + size + (size & 1);
        }
        EXPECT_EQ(points, c.points);
        EXPECT_EQ(loops, c.loops);
        EXPECT_EQ(timeReference, c.timeReference);
        for (uint32_t label : labels)
            EXPECT_NE(std::find(points.begin(), points.end(), label), points.end())
                << "a label of point " << label << ", which the copy does not have";
    }
}

// A-law and mu-law copy as PCM does: the bytes of the range, the fmt chunk with its cbSize,
// and a fact chunk with the copy's frames; sox decodes the copy as it decodes the range.
// ADPCM and GSM still cannot be trimmed.
TEST_F(TrimChunksTest, G711FilesAreTrimmedAsTheyLie) {
    if (!RequireTool("sox") || !RequireTool("ffprobe"))
        return;
    struct Case {
        const char* name;
        const char* encoding;
        int32_t query;
    };
    const Case cases[] = {
        {"alaw.wav", "a-law", 0},
        {"ulaw.wav", "u-law", 0},
        {"ima.wav", "ima-adpcm", 20},
        {"gsm.wav", "gsm-full-rate", 20},
    };
    const uint32_t first = 1001, count = 2999;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string channels = std::string(c.encoding) == "gsm-full-rate" ? "1" : "2";
        const std::string path =
            ToolFile(std::string("trim-") + c.name, "sox -n -r 8000 -c " + channels + " -e " +
                                                        c.encoding + " {out} synth 1 sine 440");
        const std::string out = TempDir() + "/copy-" + c.name;
        int32_t query = -1, trimmed = -1;
        Trim(path, first, count, out, &query, &trimmed);
        EXPECT_EQ(query, c.query);
        if (c.query != 0) {
            EXPECT_EQ(trimmed, 20);
            continue;
        }
        ASSERT_EQ(trimmed, 0);
        const StoredChunks source = ReadStoredChunks(path);
        const Bytes sourceBytes = ReadFile(path), copy = ReadFile(out);
        ASSERT_EQ(copy.size(), 58u + 2 * count);
        EXPECT_EQ(At32(copy, 4), copy.size() - 8);
        EXPECT_EQ(At32(copy, 16), 18u) << "fmt size";
        EXPECT_TRUE(std::equal(copy.begin() + 20, copy.begin() + 36, source.format.begin()));
        EXPECT_EQ(At16(copy, 36), 0u) << "cbSize";
        EXPECT_EQ(std::string(copy.begin() + 38, copy.begin() + 42), "fact");
        EXPECT_EQ(At32(copy, 46), count);
        EXPECT_EQ(std::string(copy.begin() + 50, copy.begin() + 54), "data");
        EXPECT_EQ(At32(copy, 54), 2 * count);
        EXPECT_TRUE(std::equal(copy.begin() + 58, copy.end(),
                               sourceBytes.begin() + source.dataOffset + 2 * first));
        EXPECT_EQ(Capture("sox '" + out + "' -t s16 - | md5sum"),
                  Capture("sox '" + path + "' -t s16 - trim " + std::to_string(first) + "s " +
                          std::to_string(count) + "s | md5sum"));
        EXPECT_EQ(Capture("ffprobe -v error -show_entries stream=duration_ts -of "
                          "default=nw=1:nk=1 '" +
                          out + "'"),
                  std::to_string(count) + "\n");
        // And the importer reads back what it wrote.
        HostFile copyFile(plugin_);
        ASSERT_EQ(copyFile.Open(out, 0), 0);
        ASSERT_EQ(copyFile.DescribeChannel(0).code, 0);
        EXPECT_EQ(copyFile.Records().front().frameCount, int64_t(count));
        copyFile.Dispose();
    }
}

// Carried chunks that their own bytes contradict: a broadcast extension too short to hold
// its time reference, a cue chunk that declares more points than it holds, and a last chunk
// cut by the end of the file. Each copy is made (0) from the bytes there are, never past
// them (the sanitizer build reads and writes every one of these).
TEST_F(TrimChunksTest, DamagedCarriedChunksAreFittedWithinTheirBytes) {
    Bytes shortBext = Bext(172800000);
    shortBext.resize(344); // ends inside the time reference (338 to 345)
    Bytes exactBext = Bext(172800000);
    exactBext.resize(346); // ends with it
    Bytes overDeclared = Cue({{1, 150}, {2, 900}});
    overDeclared[0] = 5;
    Bytes overDeclaredLoops = Smpl({{1, 200, 300}});
    overDeclaredLoops[28] = 3; // declares 3 loops; holds 1 and the sampler's own 4 bytes
    overDeclaredLoops.resize(overDeclaredLoops.size() - 4);
    struct Case {
        const char* name;
        std::vector<RiffChunk> after; // after the data chunk
        size_t cutBy;                 // bytes cut off the end of the file
        std::vector<std::string> ids; // the copy's chunks after its data
        Bytes bext;                   // the copy's bext, when it has one
        std::vector<uint32_t> cueFrames;
        std::vector<uint32_t> loopStarts = {};
    };
    Bytes exactMoved = exactBext;
    for (int i = 0; i < 8; ++i)
        exactMoved[338 + i] = uint8_t((172800000ull + 100) >> (8 * i));
    const Case cases[] = {
        {"bext shorter than its time reference: copied as it is",
         {RiffChunk::Data("bext", shortBext)},
         0,
         {"bext"},
         shortBext,
         {}},
        {"bext that ends with its time reference: advanced",
         {RiffChunk::Data("bext", exactBext)},
         0,
         {"bext"},
         exactMoved,
         {}},
        {"cue that declares 5 points and holds 2: the one in the range",
         {RiffChunk::Data("cue ", overDeclared)},
         0,
         {"cue "},
         {},
         {50}},
        {"smpl that declares 3 loops and holds 1: that one, moved",
         {RiffChunk::Data("smpl", overDeclaredLoops)},
         0,
         {"smpl"},
         {},
         {},
         {100}},
        {"a label list whose last child runs past it: the labels before it",
         {RiffChunk::Data("cue ", Cue({{1, 150}})),
          RiffChunk::List("LIST", "adtl",
                          {Label("labl", 1, "kept"),
                           RiffChunk::Raw({'l', 'a', 'b', 'l', 200, 0, 0, 0, 1, 0, 0, 0})})},
         0,
         {"cue ", "LIST"},
         {},
         {50}},
        {"last chunk cut by the end of the file: left out",
         {RiffChunk::Data("axml", kAxml), RiffChunk::Data("iXML", kIxml)},
         10,
         {"axml"},
         {},
         {}},
    };
    const std::string path = TempDir() + "/damaged.wav", out = TempDir() + "/damaged-copy.wav";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<RiffChunk> chunks = {RiffChunk::Data("fmt ", FormatData(1, 2, 48000, 16)),
                                         RiffChunk::Data("data", Frames(0, 1000))};
        chunks.insert(chunks.end(), c.after.begin(), c.after.end());
        Bytes file = WaveFile(chunks);
        file.resize(file.size() - c.cutBy);
        WriteFile(path, file);
        int32_t query = -1, trimmed = -1;
        Trim(path, 100, 600, out, &query, &trimmed);
        ASSERT_EQ(trimmed, 0);
        const Bytes copy = ReadFile(out);
        ASSERT_EQ(At32(copy, 4), copy.size() - 8);
        std::vector<std::string> ids;
        std::vector<uint32_t> cueFrames, loopStarts;
        for (size_t at = 12; at + 8 <= copy.size();) {
            const std::string id(copy.begin() + at, copy.begin() + at + 4);
            const uint32_t size = At32(copy, at + 4);
            ASSERT_LE(at + 8 + size, copy.size()) << id;
            const Bytes data(copy.begin() + at + 8, copy.begin() + at + 8 + size);
            if (id != "fmt " && id != "data")
                ids.push_back(id);
            if (id == "bext") {
                EXPECT_EQ(data, c.bext);
            }
            if (id == "cue ") {
                ASSERT_EQ(data.size(), 4 + 24 * size_t(At32(data, 0)));
                for (uint32_t i = 0; i < At32(data, 0); ++i)
                    cueFrames.push_back(At32(data, 4 + 24 * i + 20));
            }
            if (id == "smpl") {
                ASSERT_EQ(data.size(), 36 + 24 * size_t(At32(data, 28)));
                for (uint32_t i = 0; i < At32(data, 28); ++i)
                    loopStarts.push_back(At32(data, 36 + 24 * i + 8));
            }
            at += 8 + size + (size & 1);
        }
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(cueFrames, c.cueFrames);
        EXPECT_EQ(loopStarts, c.loopStarts);
    }
}

} // namespace

namespace {

std::string Ixml(const std::string& speed) {
    return "<?xml version=\"1.0\"?><BWFXML><PROJECT>p</PROJECT><SPEED>" + speed +
           "</SPEED></BWFXML>";
}

std::string Stamp(uint32_t hi, uint32_t lo) {
    return "<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>" + std::to_string(hi) +
           "</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI><TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>" +
           std::to_string(lo) + "</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>";
}

// The data of the copy's top-level chunk `id` (a list: `id` "LIST" and its form type).
Bytes ChunkOf(const Bytes& file, const std::string& id, const char* formType = nullptr) {
    for (size_t at = 12; at + 8 <= file.size();) {
        const uint32_t size = At32(file, at + 4);
        if (std::string(file.begin() + at, file.begin() + at + 4) == id &&
            (formType == nullptr || memcmp(&file[at + 8], formType, 4) == 0))
            return Bytes(file.begin() + at + 8, file.begin() + at + 8 + size);
        at += 8 + size + (size & 1);
    }
    return {};
}

} // namespace

// iXML's samples since midnight move with bext's time reference: both halves (the high one
// takes the carry past 2^32), at iXML's own rate where it names another; an iXML without
// them is copied as it was. No peer reads iXML's timestamp: the bytes are the witness.
TEST_F(TrimChunksTest, TheIxmlTimestampMovesWithTheRange) {
    struct Case {
        const char* name;
        std::string ixml, expected;
    };
    const Case cases[] = {
        {"the file's rate", Ixml(Stamp(0, 172800000)), Ixml(Stamp(0, 172800100))},
        {"across 2^32", Ixml(Stamp(2, 4294967246u)), Ixml(Stamp(3, 50))},
        {"at 96 kHz", Ixml("<TIMESTAMP_SAMPLE_RATE>96000</TIMESTAMP_SAMPLE_RATE>" + Stamp(0, 1000)),
         Ixml("<TIMESTAMP_SAMPLE_RATE>96000</TIMESTAMP_SAMPLE_RATE>" + Stamp(0, 1200))},
        {"at 44.1 kHz, to the nearest sample (91.875)",
         Ixml("<TIMESTAMP_SAMPLE_RATE>44100</TIMESTAMP_SAMPLE_RATE>" + Stamp(0, 1000)),
         Ixml("<TIMESTAMP_SAMPLE_RATE>44100</TIMESTAMP_SAMPLE_RATE>" + Stamp(0, 1092))},
        {"low half first, with spaces",
         Ixml("<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO> 9 </TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>"
              "<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>0</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>"),
         Ixml("<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO> 109 </TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>"
              "<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>0</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>")},
        {"no timestamp", Ixml("<TIMECODE_RATE>25/1</TIMECODE_RATE>"),
         Ixml("<TIMECODE_RATE>25/1</TIMECODE_RATE>")},
        {"only the low half",
         Ixml("<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>5"
              "</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>"),
         Ixml("<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>5</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>")},
        {"a half that is no count",
         Ixml(Stamp(0, 7)).replace(Ixml("").find("</SPEED>") + 37, 1, "0x0"),
         Ixml(Stamp(0, 7)).replace(Ixml("").find("</SPEED>") + 37, 1, "0x0")},
    };
    const std::string path = TempDir() + "/ixml-take.wav", out = TempDir() + "/ixml-copy.wav";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(path, WaveFile({RiffChunk::Data("fmt ", FormatData(1, 2, 48000, 16, 4, 192000)),
                                  RiffChunk::Data("data", Frames(0, 1000)),
                                  RiffChunk::Data("bext", Bext(172800000)),
                                  RiffChunk::Data("iXML", Text(c.ixml))}));
        int32_t query = -1, trimmed = -1;
        Trim(path, 100, 500, out, &query, &trimmed);
        ASSERT_EQ(trimmed, 0);
        const Bytes copy = ReadFile(out);
        const Bytes ixml = ChunkOf(copy, "iXML");
        EXPECT_EQ(std::string(ixml.begin(), ixml.end()), c.expected);
        EXPECT_EQ(At32(copy, 4), copy.size() - 8);
    }
}

// A region (ltxt) that starts before the range and ends inside it is kept, its point at the
// copy's first frame and its length cut to the range; one that ends where the range starts
// is not. A LIST holding a data chunk (fuzzed files have them) keeps only its own
// kind of children, so that the copy's audio is its data chunk and nothing inside a list.
TEST_F(TrimChunksTest, RegionsReachingInAreCutAndListsKeepOnlyTheirKind) {
    Bytes fakeData(8, 0);
    memcpy(fakeData.data(), Le32s({2}).data(), 4); // a label's point id, as the first field
    // The lists come before the data chunk, so that the source's audio is its data chunk.
    const Bytes source = WaveFile({
        RiffChunk::Data("fmt ", FormatData(1, 2, 48000, 16, 4, 192000)),
        RiffChunk::List("LIST", "INFO",
                        {RiffChunk::Data("INAM", Text(std::string("Take1\0", 6))),
                         RiffChunk::Data("data", Bytes(8, 0))}),
        RiffChunk::Data("cue ", Cue({{1, 10}, {2, 20}, {3, 50}, {4, 150}})),
        RiffChunk::List("LIST", "adtl",
                        {Region(1, 50), Region(2, 200), Label("labl", 2, "long"), Region(3, 50),
                         RiffChunk::Data("data", fakeData), Label("labl", 4, "in")}),
        RiffChunk::Data("data", Frames(0, 1000)),
    });
    const std::string path = TempDir() + "/region-take.wav", out = TempDir() + "/region-copy.wav";
    WriteFile(path, source);
    {
        // The importer takes the last data chunk (libsndfile the first, inside the list).
        HostFile take(plugin_);
        ASSERT_EQ(take.Open(path, 0), 0);
        ASSERT_EQ(take.DescribeChannel(0).frameCount, 1000);
    }
    int32_t query = -1, trimmed = -1;
    Trim(path, 100, 500, out, &query, &trimmed);
    ASSERT_EQ(trimmed, 0);
    const Bytes copy = ReadFile(out);
    EXPECT_EQ(ChunkOf(copy, "cue "), Cue({{2, 0}, {4, 50}}));
    const Bytes labels =
        RiffChunk::List("LIST", "adtl",
                        {Region(2, 120), Label("labl", 2, "long"), Label("labl", 4, "in")})
            .Serialize();
    EXPECT_EQ(ChunkOf(copy, "LIST", "adtl"), Bytes(labels.begin() + 8, labels.end()));
    const Bytes info =
        RiffChunk::List("LIST", "INFO", {RiffChunk::Data("INAM", Text(std::string("Take1\0", 6)))})
            .Serialize();
    EXPECT_EQ(ChunkOf(copy, "LIST", "INFO"), Bytes(info.begin() + 8, info.end()));

    // The importer reads the copy's 500 frames, as libsndfile does.
    HostFile file(plugin_);
    ASSERT_EQ(file.Open(out, 0), 0);
    const auto record = file.DescribeChannel(0);
    EXPECT_EQ(record.code, 0);
    EXPECT_EQ(record.frameCount, 500);
    EXPECT_EQ(ReadWithSndfile(out).frames, 500);
}

namespace {

// chna of a 7.1.4 bed and two objects: 14 tracks, each tied to its track UID.
Bytes Chna() {
    Bytes chna;
    AppendLE16(chna, 14);
    AppendLE16(chna, 14);
    for (uint32_t t = 1; t <= 14; ++t) {
        AppendLE16(chna, t);
        char entry[38] = {};
        snprintf(entry, sizeof entry, "ATU_%08X", t);
        snprintf(entry + 12, 15, "AT_%08X_01", t <= 12 ? 0x00011000u + t : 0x00031000u + t);
        snprintf(entry + 26, 12, "AP_%08X", t <= 12 ? 0x0001000Cu : 0x00031001u + (t - 13));
        chna.insert(chna.end(), entry, entry + 38);
    }
    return chna;
}

// An ADM document: a 7.1.4 bed and two objects, one block format with a position; `timed`:
// the programme's start and end, the objects' start and duration and the block's rtime and
// duration are stated (`duration`, `end`, `block` the lengths given).
std::string Adm(bool timed, const std::string& duration = "00:00:00.00250",
                const std::string& end = "00:00:00.00250",
                const std::string& block = "00:00:00.00250",
                const std::string& objectStart = "00:00:00.00000") {
    const std::string object =
        timed ? " start=\"" + objectStart + "\" duration=\"" + duration + "\"" : "";
    const std::string programme = timed ? " start=\"00:00:00.00000\" end=\"" + end + "\"" : "";
    const std::string blockTimes =
        timed ? " rtime=\"00:00:00.00000\" duration=\"" + block + "\"" : "";
    return "<ebuCoreMain><coreMetadata><format><audioFormatExtended>"
           "<audioProgramme audioProgrammeID=\"APR_1001\" audioProgrammeName=\"Mix\"" +
           programme +
           "><audioContentIDRef>ACO_1001</audioContentIDRef></audioProgramme>"
           "<audioObject audioObjectID=\"AO_1001\" audioObjectName=\"Bed 7.1.4\"/>"
           "<audioObject audioObjectID=\"AO_1002\" audioObjectName=\"Object 1\"" +
           object + "/><audioObject audioObjectID=\"AO_1003\" audioObjectName=\"Object 2\"" +
           object +
           "/><audioChannelFormat audioChannelFormatID=\"AC_00031001\"><audioBlockFormat "
           "audioBlockFormatID=\"AB_00031001_00000001\"" +
           blockTimes +
           "><position coordinate=\"azimuth\">30</position></audioBlockFormat>"
           "</audioChannelFormat></audioFormatExtended></format></coreMetadata></ebuCoreMain>";
}

} // namespace

// The ADM chunks of a BW64 take go together: chna ties the data's tracks to axml's track
// UIDs. A copy of the whole take carries both byte for byte; a copy of part of it carries an
// axml that states no times as it is, and one whose objects start with the take with its
// times moved and cut; one that cannot be rewritten is left out with its chna. A chna
// without axml is not carried.
TEST_F(TrimChunksTest, AdmChunksGoTogetherWhereTheirTimesHold) {
    struct Case {
        const char* name;
        std::string axml; // empty: none
        uint32_t first, count;
        std::string carried; // the copy's axml; empty: none (and no chna)
    };
    // 120 frames at 48 kHz are 0.0025 s; frames 10 to 59, 50 frames, 0.00104 s.
    const std::string cut = Adm(true, "00:00:00.00104", "00:00:00.00104", "00:00:00.00104");
    const Case cases[] = {
        {"the whole take, timed", Adm(true), 0, 120, Adm(true)},
        {"part of it, timed: moved and cut", Adm(true), 10, 50, cut},
        {"part of it, no times", Adm(false), 10, 50, Adm(false)},
        {"an object that does not start with the take",
         Adm(true, "00:00:00.00100", "00:00:00.00250", "00:00:00.00250", "00:00:00.00100"), 10, 50,
         ""},
        {"a time that does not parse", Adm(true, "soon"), 10, 50, ""},
        {"chna alone", "", 0, 120, ""},
    };
    const std::string path = TempDir() + "/adm.wav", out = TempDir() + "/adm-copy.wav";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<RiffChunk> chunks = {
            RiffChunk::Data("fmt ", FormatData(1, 14, 48000, 16, 28, 48000 * 28)),
            RiffChunk::Data("data", Bytes(28 * 120, 5), 0xFFFFFFFFll)};
        if (!c.axml.empty())
            chunks.push_back(RiffChunk::Data("axml", Text(c.axml)));
        chunks.push_back(RiffChunk::Data("chna", Chna()));
        WriteFile(path, Rf64File(chunks, "BW64", 28 * 120, 120));
        int32_t query = -1, trimmed = -1;
        Trim(path, c.first, c.count, out, &query, &trimmed);
        ASSERT_EQ(trimmed, 0);
        const Bytes copy = ReadFile(out);
        const Bytes axml = ChunkOf(copy, "axml");
        EXPECT_EQ(std::string(axml.begin(), axml.end()), c.carried);
        EXPECT_EQ(ChunkOf(copy, "chna"), c.carried.empty() ? Bytes() : Chna());
        EXPECT_EQ(At32(copy, 4), copy.size() - 8);
    }
}

// The times of an ADM document fitted to a range: the programme's end and the objects'
// durations cut, timed blocks moved and cut, those outside removed, each time written as it
// was (decimals or samples); a document that cannot be rewritten stays as it was.
TEST(AdmTimes, TimesAreMovedAndCutOrTheDocumentStays) {
    auto fit = [](const std::string& doc, uint64_t first, uint64_t frames, bool* fitted) {
        sondrel::HostVector<uint8_t> bytes(doc.begin(), doc.end());
        *fitted = sondrel::FitAdmTimes(bytes, first, frames, 48000);
        return std::string(bytes.begin(), bytes.end());
    };
    auto block = [](const std::string& id, const std::string& rtime, const std::string& length) {
        return "<audioBlockFormat audioBlockFormatID=\"" + id + "\" rtime=\"" + rtime +
               "\" duration=\"" + length + "\"><gain>1</gain></audioBlockFormat>";
    };
    const std::string doc =
        "<audioProgramme start=\"00:00:00.00000\" end=\"00:00:01.00000\"/><audioObject start=\""
        "00:00:00.00000\" duration=\"00:00:01.00000\"/>" +
        block("AB_1", "00:00:00.00000", "00:00:00.25000") +
        block("AB_2", "00:00:00.25000", "00:00:00.25000") +
        block("AB_3", "00:00:00.50000", "00:00:00.50000") +
        "<audioBlockFormat audioBlockFormatID=\"AB_4\"/>";
    bool fitted = false;
    // 0.375 s to 0.625 s: the first block lies before it, the second is cut at its start.
    EXPECT_EQ(fit(doc, 18000, 12000, &fitted),
              "<audioProgramme start=\"00:00:00.00000\" end=\"00:00:00.25000\"/><audioObject "
              "start=\"00:00:00.00000\" duration=\"00:00:00.25000\"/>" +
                  block("AB_2", "00:00:00.00000", "00:00:00.12500") +
                  block("AB_3", "00:00:00.12500", "00:00:00.12500") +
                  "<audioBlockFormat audioBlockFormatID=\"AB_4\"/>");
    EXPECT_TRUE(fitted);
    // Samples at 48 kHz: 00:00:00.48000S48000 is one second.
    const std::string samples = "<audioObject start=\"00:00:00.00000S48000\" duration=\"00:00:"
                                "00.48000S48000\"/>";
    EXPECT_EQ(fit(samples, 12000, 96000, &fitted),
              "<audioObject start=\"00:00:00.00000S48000\" duration=\"00:00:00.36000S48000\"/>");
    EXPECT_TRUE(fitted);
    for (const std::string& kept :
         {std::string("<audioObject start=\"00:00:01.00000\" duration=\"00:00:01.00000\"/>"),
          std::string("<audioObject start=\"00:00:00.00000\" duration=\"00:00:00.10000\"/>"),
          std::string("<audioObject start=\"0\"/>"), block("AB_5", "00:00:00.00000", "later")}) {
        SCOPED_TRACE(kept);
        EXPECT_EQ(fit(kept, 24000, 24000, &fitted), kept);
        EXPECT_FALSE(fitted);
    }
}
