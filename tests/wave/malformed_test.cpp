// Malformed and hostile files: each gets its expected code, the host's record is complete
// exactly when a private-data record is handed over, and nothing crashes or leaks (the
// sanitizer build runs the same table).
#include "file_info_harness.h"

#include <support/reference_files.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>

namespace wave_test {
namespace {

using testing_support::AppendFourCC;
using testing_support::AppendLE16;
using testing_support::AppendLE32;
using testing_support::ExtensibleFormatData;
using testing_support::FormatData;
using testing_support::RiffChunk;
using testing_support::WaveFile;

RiffChunk Fmt(Bytes data = FormatData(1, 2, 44100, 16), int64_t declared = -1) {
    return RiffChunk::Data("fmt ", std::move(data), declared);
}
RiffChunk DataChunk(uint32_t bytes = 400, int64_t declared = -1) {
    return RiffChunk::Data("data", Bytes(bytes, 0x22), declared);
}

// FormatData fills in a block alignment of 0; this makes it 0 again, so that the format is
// the one the case names (a system codec manager accepts the filled-in 1).
Bytes WithoutBlockAlign(Bytes format) {
    format[12] = format[13] = 0;
    return format;
}

Bytes Nested(int depth, std::vector<RiffChunk> inner) {
    Bytes bytes;
    for (const RiffChunk& c : inner) {
        Bytes b = c.Serialize();
        bytes.insert(bytes.end(), b.begin(), b.end());
    }
    return testing_support::NestedLists(depth, "nest", bytes);
}

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes Garbage(size_t n) {
    Bytes out(n);
    uint32_t x = 12345;
    for (auto& b : out) {
        x = x * 1103515245 + 12345;
        b = static_cast<uint8_t>(x >> 16);
    }
    return out;
}

#if defined(_WIN32)
// The system's codec manager suggests no PCM format at a rate of a gigahertz.
constexpr int32_t kGigahertzG711 = 30;
#else
constexpr int32_t kGigahertzG711 = 0;
#endif

struct Malformed {
    const char* name;
    Bytes file;
    int32_t code;
    int64_t frames = -1;           // the length handed over; -1: not checked
    const char* warning = nullptr; // a word of GetFileWarning's text; null: not checked
};

// An RF64 file whose ds64 chunk is `ds64`, the data chunk's size 0xFFFFFFFF unless given.
Bytes Rf64Ds64(const Bytes& ds64, int64_t dataDeclared = 0xFFFFFFFF, const char* form = "RF64") {
    return RiffChunk::List(form, "WAVE",
                           {RiffChunk::Data("ds64", ds64), Fmt(), DataChunk(400, dataDeclared)},
                           0xFFFFFFFF)
        .Serialize();
}

std::vector<Malformed> Cases() {
    Bytes riffHeader = {'R', 'I', 'F', 'F', 0xFF, 0xFF, 0xFF, 0xFF, 'W', 'A', 'V', 'E'};
    Bytes fmt14 = FormatData(1, 2, 44100, 16);
    fmt14.resize(14);
    Bytes shortExtensible = ExtensibleFormatData(2, 44100, 16, 3);
    shortExtensible.resize(18);
    Bytes hugeCbPcm = FormatData(1, 2, 44100, 16, 0, 0, true);
    hugeCbPcm[16] = hugeCbPcm[17] = 0xFF;
    Bytes hugeCbAdpcm = FormatData(2, 1, 8000, 4, 256, 4000, true, Bytes(32, 0));
    hugeCbAdpcm[16] = hugeCbAdpcm[17] = 0xFF;
    // A-law takes any extension: only the guard on cbSize stands between it and the codec.
    Bytes hugeCbAlaw = FormatData(6, 1, 8000, 8, 1, 8000, true);
    hugeCbAlaw[16] = hugeCbAlaw[17] = 0xFF;
    Bytes odd = FormatData(1, 2, 44100, 16, 0, 0, true, {0x00});
    Bytes tinyList = {'L', 'I', 'S', 'T', 2, 0, 0, 0, 'a', 'b'};
    Bytes innerListHeader = {'L', 'I', 'S', 'T', 100, 0, 0, 0};
    Bytes zeroFormType = WaveFile({Fmt(), DataChunk()});
    memset(zeroFormType.data() + 8, 0, 4);
    using testing_support::Ds64Data;
    using testing_support::Rf64File;
    // A recorder that lost power: RIFF and data sizes never written, 100 frames and a byte.
    Bytes neverWritten = Concat(WaveFile({Fmt(), DataChunk(0)}, 0), Bytes(401, 0x22));
    Bytes zeroDataThenList =
        Concat(WaveFile({Fmt(), DataChunk(0)}, 0),
               RiffChunk::List("LIST", "INFO", {RiffChunk::Data("INAM", {'a', 0})}).Serialize());
    Bytes rf64NeverWritten = Concat(
        RiffChunk::List("RF64", "WAVE", {RiffChunk::Data("ds64", Ds64Data(0, 0, 0)), Fmt()}, 0)
            .Serialize(),
        Concat(Bytes{'d', 'a', 't', 'a', 0xFF, 0xFF, 0xFF, 0xFF}, Bytes(400, 0x22)));
    Bytes shortDs64 = Ds64Data(472, 400, 100);
    shortDs64.resize(16);
    // A-law whose byte rate gives one frame at 1.1 GHz: its conversion step is sized by the
    // one byte of data, not by a second at that rate (2.2 GB).
    Bytes gigahertzAlaw =
        WaveFile({Fmt(FormatData(6, 1, 1100000000, 8, 1, 1100000000, true)), DataChunk(1)});
    Bytes gigahertzMulaw =
        WaveFile({Fmt(FormatData(7, 1, 1100000000, 8, 1, 1100000000, true)), DataChunk(1)});

    // A VBR MP3 (no byte rate) as RF64, its fact count all ones: the length is ds64's sample
    // count, which also gives the rate the stream is sized by.
    Bytes mp3 = FormatData(0x55, 2, 44100, 0, 418, 1, true,
                           {1, 0, 2, 0, 0, 0, 0xA2, 0x01, 1, 0, 0x71, 0x05});
    memset(mp3.data() + 8, 0, 4);
    Bytes rf64Mp3 = Rf64File({Fmt(mp3), RiffChunk::Data("fact", {0xFF, 0xFF, 0xFF, 0xFF}),
                              RiffChunk::Data("data", Bytes(4180, 0))},
                             "RF64", -1, 11520);
    // Its rate is the data's bytes over the fact count's duration: a count of 0 gives none.
    Bytes zeroFactMp3 = WaveFile(
        {Fmt(mp3), RiffChunk::Data("fact", {0, 0, 0, 0}), RiffChunk::Data("data", Bytes(4180, 0))});

    return {
        {"empty file", {}, 29},
        {"RIFF alone", {'R', 'I', 'F', 'F'}, 29},
        {"truncated RIFF header", {'R', 'I', 'F', 'F', 20, 0, 0, 0, 'W', 'A', 'V'}, 29},
        {"truncated fmt header", Concat(riffHeader, {'f', 'm', 't', ' ', 16, 0}), 29},
        {"garbage after RIFF", Concat(riffHeader, Garbage(4096)), 29},
        {"not RIFF", RiffChunk::List("RIFX", "WAVE", {Fmt(), DataChunk()}).Serialize(), 29},
        {"a LIST where RIFF belongs",
         RiffChunk::List("LIST", "WAVE", {Fmt(), DataChunk()}).Serialize(), 29},
        {"RF64 as a later top-level chunk",
         Concat(WaveFile({Fmt()}), testing_support::Rf64File({DataChunk()})), 29},
        // A streaming writer's placeholder: the size is unknown, the chunks are all there.
        {"RIFF size 0", WaveFile({Fmt(), DataChunk()}, 0), 0},
        {"RIFF size 3", WaveFile({Fmt(), DataChunk()}, 3), 0},
        {"RIFF of form type 0", zeroFormType, 0},
        {"RIFF size 0xFFFFFFFF", WaveFile({Fmt(), DataChunk()}, 0xFFFFFFFF), 0},
        {"RIFF size beyond the file", WaveFile({Fmt(), DataChunk()}, 100000), 0},
        {"fmt size 0xFFFFFFFF, last",
         WaveFile({DataChunk(), Fmt(FormatData(1, 2, 44100, 16), 0xFFFFFFFF)}), 33},
        {"fmt size 0xFFFFFFFF hides data",
         WaveFile({Fmt(FormatData(1, 2, 44100, 16), 0xFFFFFFFF), DataChunk()}), 33},
        {"fmt beyond the file", WaveFile({DataChunk(), Fmt(FormatData(1, 2, 44100, 16), 2000)}),
         33},
        {"data size 0xFFFFFFFF", WaveFile({Fmt(), DataChunk(400, 0xFFFFFFFF)}), 0},
        {"zero-size fmt", WaveFile({Fmt({}), DataChunk()}), 34},
        {"fmt of 2 bytes", WaveFile({Fmt({1, 0}), DataChunk()}), 34},
        {"fmt of 14 bytes: no bits", WaveFile({Fmt(fmt14), DataChunk()}), 30},
        {"odd-sized fmt", WaveFile({Fmt(odd), DataChunk()}), 0},
        {"huge cbSize, PCM ignores it", WaveFile({Fmt(hugeCbPcm), DataChunk()}), 0},
        {"huge cbSize, compressed", WaveFile({Fmt(hugeCbAdpcm), DataChunk()}), 30},
        {"huge cbSize, A-law", WaveFile({Fmt(hugeCbAlaw), DataChunk()}), 30},
        {"extensible cut before its mask", WaveFile({Fmt(shortExtensible), DataChunk()}), 30},
        {"extensible without channels",
         WaveFile({Fmt(ExtensibleFormatData(0, 44100, 16, 3)), DataChunk()}), 30},
        {"float of 0 bits", WaveFile({Fmt(FormatData(3, 2, 44100, 0, 8)), DataChunk()}), 30},
        // Half-precision floats have no conversion: refused, not read as 16-bit integers.
        {"float of 16 bits", WaveFile({Fmt(FormatData(3, 2, 44100, 16, 4)), DataChunk()}), 30},
        {"extensible float of 16 bits",
         WaveFile({Fmt(ExtensibleFormatData(2, 44100, 16, 3, 3)), DataChunk()}), 30},
        {"float of 24 bits", WaveFile({Fmt(FormatData(3, 1, 44100, 24, 3)), DataChunk()}), 30},
        {"compressed at rate 0", WaveFile({Fmt(FormatData(6, 1, 0, 8)), DataChunk()}), 34},
        {"IMA ADPCM block alignment 0",
         WaveFile(
             {Fmt(WithoutBlockAlign(FormatData(0x11, 1, 8000, 4, 0, 4000, true, {0xF9, 0x01}))),
              DataChunk()}),
         30},
        {"lists nested 50 deep hold the chunks",
         RiffChunk::List("RIFF", "WAVE", {RiffChunk::Raw(Nested(50, {Fmt(), DataChunk()}))})
             .Serialize(),
         0},
        {"lists nested a million deep hold the chunks",
         RiffChunk::List("RIFF", "WAVE", {RiffChunk::Raw(Nested(1000000, {Fmt(), DataChunk()}))})
             .Serialize(),
         0},
        {"lists nested 10000 deep, chunks after them",
         RiffChunk::List("RIFF", "WAVE",
                         {RiffChunk::Raw(Nested(10000, {DataChunk(8)})), Fmt(), DataChunk()})
             .Serialize(),
         0},
        {"list child runs past the list, data after it",
         WaveFile({Fmt(), RiffChunk::List("LIST", "INFO", {RiffChunk::Data("INAM", {'a', 0}, 400)}),
                   DataChunk()}),
         0},
        // The inner list's form type would be the first 4 bytes after the outer list.
        {"list header runs past its parent, data after the parent",
         WaveFile({Fmt(), RiffChunk::List("LIST", "INFO", {RiffChunk::Raw(innerListHeader)}),
                   DataChunk()}),
         0},
        {"list claims more than its parent",
         WaveFile({RiffChunk::List("LIST", "wavl", {Fmt(), DataChunk()}, 100000)}), 0},
        {"list claims more and swallows what follows",
         WaveFile({RiffChunk::List("LIST", "INFO", {Fmt()}, 5000), DataChunk()}), 0},
        {"data inside a list", WaveFile({Fmt(), RiffChunk::List("LIST", "wavl", {DataChunk()})}),
         0},
        {"fmt inside a movi list is not seen",
         WaveFile({RiffChunk::List("LIST", "movi", {Fmt()}), DataChunk()}), 29},
        {"list too small for its form type",
         WaveFile({RiffChunk::Raw(tinyList), Fmt(), DataChunk()}), 0},
        {"last fmt wins, and it is bad",
         WaveFile({Fmt(), Fmt(FormatData(1, 2, 0, 16)), DataChunk()}), 34},
        {"data before fmt", WaveFile({DataChunk(), Fmt()}), 0},
        {"garbage after data", Concat(WaveFile({Fmt(), DataChunk()}), Garbage(333)), 0},
        {"chunk sizes that run past each other",
         WaveFile({RiffChunk::Data("junk", Bytes(4, 0), 0xFFFFFFF0), Fmt(), DataChunk()}), 29},
        {"frame of more than 1 MiB", WaveFile({Fmt(FormatData(1, 65535, 8000, 256)), DataChunk()}),
         30},
        {"65535 channels: one frame outgrows the buffer",
         WaveFile({Fmt(FormatData(1, 65535, 8000, 16, 0xFFFE, 0)), DataChunk(262140)}), 18},
        // A nested list declared smaller than its children hides the data chunk, as
        // libsndfile, ffmpeg and sox find too.
        {"nested list declared smaller than its children",
         WaveFile(
             {Fmt(),
              RiffChunk::List(
                  "LIST", "outr",
                  {RiffChunk::List("LIST", "innr", {RiffChunk::Data("INAM", Bytes(12, 1))})}, 8),
              DataChunk()}),
         29},
        {"RF64", Rf64File({Fmt(), DataChunk()}), 0, 100},
        {"BW64", Rf64File({Fmt(), DataChunk()}, "BW64"), 0, 100},
        {"RF64 A-law, no fact chunk: the byte rate's length",
         Rf64File({Fmt(FormatData(6, 1, 8000, 8, 1, 8000, true)), DataChunk()}), 0, 400},
        {"RF64 with a ds64 table", Rf64Ds64(Ds64Data(496, 400, 100, {{"JUNK", 8}, {"LIST", 0}})), 0,
         100},
        {"RF64, ds64 data size beyond the file: the frames it holds",
         Rf64Ds64(Ds64Data(472, 0x200000000ull, 0)), 0, 100},
        {"RF64 without ds64: the data size has no value",
         RiffChunk::List("RF64", "WAVE", {Fmt(), DataChunk(400, 0xFFFFFFFF)}, 0xFFFFFFFF)
             .Serialize(),
         33},
        {"RF64 without ds64, the data chunk sized: read by it, with a warning",
         RiffChunk::List("RF64", "WAVE", {Fmt(), DataChunk()}, 0xFFFFFFFF).Serialize(), 0, 100,
         "ds64"},
        {"RF64, ds64 of 16 bytes", Rf64Ds64(shortDs64), 33},
        {"BW64, ds64 of 16 bytes, the data chunk sized", Rf64Ds64(Bytes(16, 0), 400, "BW64"), 0,
         100, "ds64"},
        {"RF64, ds64 data size past 63 bits", Rf64Ds64(Ds64Data(472, ~0ull, 0)), 33},
        {"RF64, ds64 RIFF size past 63 bits", Rf64Ds64(Ds64Data(~0ull, 400, 0)), 33},
        {"RF64 MP3 without a byte rate, fact all ones: ds64's sample count", rf64Mp3, 0, 11520},
        {"MP3 without a byte rate, a fact count of 0", zeroFactMp3, 11},
        {"RIFF and data sizes never written", neverWritten, 0, 100, "never written"},
        {"RF64 sizes never written", rf64NeverWritten, 0, 100, "never written"},
        {"RIFF size 0, a zero-length data chunk before a LIST", zeroDataThenList, 0, 0},
        {"A-law, one frame at 1.1 GHz", gigahertzAlaw, kGigahertzG711, 1},
        {"mu-law, one frame at 1.1 GHz", gigahertzMulaw, kGigahertzG711, 1},
    };
}

TEST_F(FileInfoTest, MalformedFiles) {
    std::vector<Malformed> cases = Cases();
    // Damaged GSM and MPEG streams: the format is sound, so the information is complete
    // (decoding them is checked with the compressed imports).
    for (const testing_support::DamagedStream& d : testing_support::DamagedStreams())
        cases.push_back({d.name.c_str(), d.file, 0});
    // The fuzzers' seeds include these files (scripts/make-fuzz-seeds.sh asks for them).
    if (const char* dir = getenv("SONDREL_WRITE_MALFORMED")) {
        for (size_t i = 0; i < cases.size(); ++i) {
            std::string path = std::string(dir) + "/malformed-" + std::to_string(i) + ".wav";
            FILE* f = fopen(path.c_str(), "wb");
            ASSERT_NE(f, nullptr) << path;
            fwrite(cases[i].file.data(), 1, cases[i].file.size(), f);
            fclose(f);
        }
    }
    for (const Malformed& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t index = 0;
        InfoResult r = InfoOf(c.file, &index);
        EXPECT_EQ(r.code, c.code);
        bool handedOver = c.code == 0 || c.code == 18 || c.code == 19;
        EXPECT_EQ(r.record != nullptr, handedOver);
        const unsigned char* info = r.info->data();
        if (handedOver && r.record != nullptr) {
            EXPECT_TRUE(WroteOnlyInfoFields(*r.info, true));
            EXPECT_EQ(info[1], 1);
            const sondrel::StreamWindow& d = *r.record->stream;
            // Every read of the window delivers at least one whole frame (a record of one
            // channel of many makes its raw buffer, of that size, at its first read).
            EXPECT_GE(size_t(d.bufferSamples) * d.bytesPerSample,
                      size_t(d.bytesPerSample) * d.fileChannels);
            EXPECT_GE(d.bufferFrames, 1u);
            if (c.frames >= 0) {
                EXPECT_EQ(FileInfoRecord::FrameCount::Get(info), c.frames);
            }
            if (c.warning != nullptr) {
                std::unique_ptr<testing_support::GuardedRecord> text;
                EXPECT_EQ(Warning(r.record, &text), 0);
                EXPECT_NE(std::string(reinterpret_cast<const char*>(text->data())).find(c.warning),
                          std::string::npos);
            }
        } else {
            EXPECT_TRUE(
                r.info->UntouchedExcept({{174, 4}, {178, 4}, {182, 4}, {194, 4}, {207, 4}}));
            EXPECT_EQ(info[1], testing_support::GuardedRecord::kPattern);
        }
    }
}

} // namespace
} // namespace wave_test
