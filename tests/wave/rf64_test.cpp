// RF64 and BW64 files: made by ffmpeg and libsndfile, and made here over 4 GiB (sparse: the
// data chunk mostly a hole, so the tests stay fast). Lengths and samples are libsndfile's,
// read at the same positions, also past the 4 GiB position; under Wine too.
#include <hostsdk/host_file.h>

#include <support/media.h>
#include <support/plugin_fixture.h>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <fstream>

namespace {

using namespace testing_support;
using hostsdk::HostFile;

class Rf64Test : public PluginTest {};

// Frames [start, start + count) of `record` through ImportAudio, interleaved.
std::vector<float> Import(const HostFile& file, const HostFile::Record& record, int64_t start,
                          uint32_t count) {
    std::vector<std::vector<float>> channels(record.presentedChannels,
                                             std::vector<float>(count, -9.0f));
    std::vector<float*> buffers;
    for (auto& c : channels)
        buffers.push_back(c.data());
    EXPECT_EQ(file.Import(record, start, count, buffers.data()), 0);
    std::vector<float> out;
    for (uint32_t i = 0; i < count; ++i)
        for (const auto& c : channels)
            out.push_back(c[i]);
    return out;
}

// libsndfile's reading of the same frames.
std::vector<float> SndfileFrames(const std::string& path, int64_t start, int64_t count) {
    SF_INFO info = {};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr) {
        ADD_FAILURE() << "libsndfile cannot open " << path << ": " << sf_strerror(nullptr);
        return {};
    }
    std::vector<float> out(size_t(count) * info.channels);
    EXPECT_EQ(sf_seek(f, start, SEEK_SET), start);
    sf_count_t got = sf_readf_float(f, out.data(), count);
    out.resize(size_t(got) * info.channels);
    sf_close(f);
    return out;
}

// Every record of `file` against libsndfile's frames [start, start + count): one record of
// all channels, or one record per channel of a file offered one channel at a time.
void ExpectSameFrames(const HostFile& file, const std::vector<float>& theirs, int64_t start,
                      uint32_t count) {
    const auto& records = file.Records();
    ASSERT_FALSE(records.empty());
    const size_t channels = records.size() == 1 ? records[0].presentedChannels : records.size();
    ASSERT_EQ(theirs.size(), size_t(count) * channels);
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        std::vector<float> ours = Import(file, records[i], start, count);
        std::vector<float> expected = theirs;
        if (records.size() > 1) {
            expected.clear();
            for (uint32_t f = 0; f < count; ++f)
                expected.push_back(theirs[f * channels + i]);
        }
        EXPECT_TRUE(ours == expected);
    }
}

int64_t SndfileLength(const std::string& path, int* format = nullptr) {
    SF_INFO info = {};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr)
        return -1;
    sf_close(f);
    if (format != nullptr)
        *format = info.format;
    return info.frames;
}

void AppendLE64(Bytes& out, uint64_t value) {
    AppendLE32(out, uint32_t(value));
    AppendLE32(out, uint32_t(value >> 32));
}

// A sample byte of frame `frame`, channel byte `b`: different at every position that the
// tests read, and never the hole's 0.
uint8_t PatternByte(uint64_t frame, uint32_t b) {
    uint64_t x = (frame * 0x9E3779B97F4A7C15ull + b * 0x632BE59BD9B4E019ull) >> 40;
    return uint8_t(x | 1);
}

// An RF64 file (or BW64) of `frames` frames of `channels` x `bits`, written sparse: only the
// frames in `runs` (first frame, count) hold bytes, the rest is a hole and reads as zeros.
// Returns the data chunk's position.
uint64_t WriteSparseRf64(const std::string& path, const char* form, uint16_t channels,
                         uint16_t bits, uint64_t frames,
                         const std::vector<std::pair<uint64_t, uint32_t>>& runs, uint16_t tag = 1) {
    const uint32_t frameBytes = channels * bits / 8u;
    const uint64_t dataBytes = frames * frameBytes;
    Bytes head;
    AppendFourCC(head, form);
    AppendLE32(head, 0xFFFFFFFF);
    AppendFourCC(head, "WAVE");
    AppendFourCC(head, "ds64");
    AppendLE32(head, 28);
    // PCM's fmt chunk holds 16 bytes; any other tag's has its cbSize too, and a rate that
    // every system codec takes.
    const Bytes format = tag == 1 ? FormatData(tag, channels, 48000, bits)
                                  : FormatData(tag, channels, 8000, bits, 0, 0, true);
    const uint64_t dataAt = 12 + 36 + 8 + format.size() + 8;
    AppendLE64(head, dataAt - 8 + dataBytes + (dataBytes & 1)); // RIFF size
    AppendLE64(head, dataBytes);
    AppendLE64(head, frames);
    AppendLE32(head, 0);
    AppendFourCC(head, "fmt ");
    AppendLE32(head, uint32_t(format.size()));
    head.insert(head.end(), format.begin(), format.end());
    AppendFourCC(head, "data");
    AppendLE32(head, 0xFFFFFFFF);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(head.data()), std::streamsize(head.size()));
    for (const auto& run : runs) {
        Bytes bytes;
        for (uint64_t f = run.first; f < run.first + run.second; ++f)
            for (uint32_t b = 0; b < frameBytes; ++b)
                bytes.push_back(PatternByte(f, b));
        out.seekp(std::streamoff(dataAt + run.first * frameBytes));
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // The last byte makes the file its whole length.
    out.seekp(std::streamoff(dataAt + dataBytes + (dataBytes & 1) - 1));
    out.put(0);
    EXPECT_TRUE(out.good());
    return dataAt;
}

TEST_F(Rf64Test, SparseFilesOverFourGibibytesReadAsLibsndfileReadsThem) {
    struct Case {
        const char* name;
        uint16_t channels, bits;
        uint64_t frames;
    } cases[] = {
        // More than 2^32 frames: the length's high half is 1.
        {"8-bit mono, 2^32 + 65536 frames", 1, 8, (1ull << 32) + 65536},
        {"24-bit stereo", 2, 24, ((1ull << 32) + 600000) / 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t frameBytes = c.channels * c.bits / 8u;
        const uint64_t dataAt = 80;
        // The frame that holds the byte at 4 GiB, and the last frames.
        const uint64_t at4g = ((1ull << 32) - dataAt) / frameBytes;
        const std::vector<std::pair<uint64_t, uint32_t>> runs = {
            {0, 4096}, {at4g - 3000, 6000}, {c.frames - 4096, 4096}};
        const std::string path = TempDir() + "/sparse.rf64.wav";
        WriteSparseRf64(path, "RF64", c.channels, c.bits, c.frames, runs);
        EXPECT_EQ(SndfileLength(path), int64_t(c.frames));
        // Each run, and stretches of the hole: on either side of the middle run, and midway.
        const std::vector<std::pair<uint64_t, uint32_t>> reads = {
            {0, 4096}, {at4g - 3100, 6200}, {c.frames - 4096, 4096}, {c.frames / 2, 100}};
        std::vector<std::vector<float>> theirs;
        for (const auto& read : reads)
            theirs.push_back(SndfileFrames(path, int64_t(read.first), int64_t(read.second)));
        // libsndfile knows no BW64: the same bytes under that signature read the same.
        for (const char* form : {"RF64", "BW64"}) {
            SCOPED_TRACE(form);
            {
                std::fstream sign(path, std::ios::binary | std::ios::in | std::ios::out);
                sign.write(form, 4);
            }
            HostFile file(plugin_);
            ASSERT_EQ(file.Open(path), 0);
            ASSERT_EQ(file.Describe(), 0);
            ASSERT_EQ(file.Records().size(), 1u);
            const HostFile::Record& r = file.Records()[0];
            EXPECT_EQ(r.frameCount, int64_t(c.frames));
            EXPECT_EQ(r.presentedChannels, c.channels);
            for (size_t i = 0; i < reads.size(); ++i) {
                SCOPED_TRACE(reads[i].first);
                ExpectSameFrames(file, theirs[i], int64_t(reads[i].first), reads[i].second);
            }
            // Past the end: silence, as for RIFF.
            std::vector<float> past = Import(file, r, int64_t(c.frames), 10);
            EXPECT_EQ(past, std::vector<float>(past.size(), 0.0f));
        }
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
}

// An RF64 IMA ADPCM file (mono, 8 kHz, 256-byte blocks of 505 frames) of `dataBytes` bytes of
// data, all a hole but for its last byte: IMA blocks of zeros decode to silence.
void WriteSparseImaRf64(const std::string& path, uint64_t dataBytes) {
    Bytes head;
    AppendFourCC(head, "RF64");
    AppendLE32(head, 0xFFFFFFFF);
    AppendFourCC(head, "WAVE");
    AppendFourCC(head, "ds64");
    AppendLE32(head, 28);
    const Bytes format = FormatData(0x11, 1, 8000, 4, 256, 4055, true, {0xF9, 0x01});
    const uint64_t dataAt = 12 + 36 + 8 + format.size() + 8;
    AppendLE64(head, dataAt - 8 + dataBytes + (dataBytes & 1));
    AppendLE64(head, dataBytes);
    AppendLE64(head, 0);
    AppendLE32(head, 0);
    AppendFourCC(head, "fmt ");
    AppendLE32(head, uint32_t(format.size()));
    head.insert(head.end(), format.begin(), format.end());
    AppendFourCC(head, "data");
    AppendLE32(head, 0xFFFFFFFF);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(head.data()), std::streamsize(head.size()));
    out.seekp(std::streamoff(dataAt + dataBytes + (dataBytes & 1) - 1));
    out.put(0);
    EXPECT_TRUE(out.good());
}

// Compressed takes have 64-bit lengths and positions, as PCM has: data past 4 GiB is read
// (ffmpeg reads it), and a length past 2^31 - 1 frames is not cut there.
TEST_F(Rf64Test, CompressedTakesPastFourGibibytesAreReadWhole) {
    const std::string path = TempDir() + "/compressed-over-4g.wav";
    // A-law: 4 GiB and more of data, one frame a byte; libsndfile's length and first frames.
    for (uint64_t frames : {uint64_t(1) << 28, (uint64_t(1) << 32) + 10}) {
        SCOPED_TRACE(frames);
        WriteSparseRf64(path, "RF64", 1, 8, frames, {{0, 4096}}, 6);
        EXPECT_EQ(SndfileLength(path), int64_t(frames));
        const std::vector<float> theirs = SndfileFrames(path, 0, 4096);
        HostFile file(plugin_);
        ASSERT_EQ(file.Open(path), 0);
        ASSERT_EQ(file.Describe(), 0);
        ASSERT_EQ(file.Records().size(), 1u);
        EXPECT_EQ(file.Records()[0].frameCount, int64_t(frames));
        ExpectSameFrames(file, theirs, 0, 4096);
    }
    // IMA ADPCM of 4,185,644,021 frames: 8,288,404 whole blocks and a cut one holding its
    // header's frame (2 GB of data, and more frames than 2^31).
    WriteSparseImaRf64(path, 8288404ull * 256 + 4);
    {
        HostFile file(plugin_);
        ASSERT_EQ(file.Open(path), 0);
        ASSERT_EQ(file.Describe(), 0);
        ASSERT_EQ(file.Records().size(), 1u);
        EXPECT_EQ(file.Records()[0].frameCount, 4185644021ll);
        ExpectSameFrames(file, std::vector<float>(1000, 0.0f), 0, 1000);
    }
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

TEST_F(Rf64Test, ToolFilesReadAsLibsndfileReadsThem) {
    if (!RequireTool("ffmpeg") || !RequireTool("sndfile-convert"))
        return;
    const std::string ff = "ffmpeg -nostdin -v error -y -f lavfi -i ";
    struct Case {
        const char* name;
        const char* recipe;
        int64_t frames;
    } cases[] = {
        {"ffmpeg_rf64_always.wav",
         "sine=f=440:r=48000:d=3 -af aformat=channel_layouts=stereo -c:a pcm_s24le -rf64 always "
         "{out}",
         144000},
        {"ffmpeg_rf64_bext.wav",
         "sine=f=440:r=48000:d=1 -af aformat=channel_layouts=7.1 -c:a pcm_s24le -rf64 always "
         "-write_bext 1 -metadata time_reference=48000 {out}",
         48000},
        // Small enough for RIFF: ffmpeg writes RIFF with a JUNK chunk where ds64 would go.
        {"ffmpeg_rf64_auto.wav", "sine=f=440:r=44100:d=1 -c:a pcm_s16le -rf64 auto {out}", 44100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string recipe = ff + c.recipe;
        const std::string path = ToolFile(c.name, recipe);
        ASSERT_FALSE(path.empty());
        HostFile file(plugin_);
        ASSERT_EQ(file.Open(path), 0);
        ASSERT_EQ(file.Describe(), 0);
        const HostFile::Record& r = file.Records()[0];
        EXPECT_EQ(r.frameCount, c.frames);
        EXPECT_EQ(SndfileLength(path), c.frames);
        ExpectSameFrames(file, SndfileFrames(path, 0, c.frames), 0, uint32_t(c.frames));
    }
    // libsndfile's own RF64 writer.
    const std::string source = ToolFile("rf64_source.wav", ff + "sine=f=330:r=44100:d=2 -ac 2 "
                                                                "-c:a pcm_s16le {out}");
    const std::string sndfileRf64 = TempDir() + "/sndfile.rf64";
    ASSERT_EQ(testing_support::Run("sndfile-convert -pcm24 '" + source + "' '" + sndfileRf64 + "'"),
              0);
    int format = 0;
    EXPECT_EQ(SndfileLength(sndfileRf64, &format), 88200);
    EXPECT_EQ(format & SF_FORMAT_TYPEMASK, SF_FORMAT_RF64);
    HostFile file(plugin_);
    ASSERT_EQ(file.Open(sndfileRf64), 0);
    ASSERT_EQ(file.Describe(), 0);
    EXPECT_EQ(file.Records()[0].frameCount, 88200);
    ExpectSameFrames(file, SndfileFrames(sndfileRf64, 0, 88200), 0, 88200);
}

} // namespace

namespace {

std::string Quote(const std::string& path) {
    return "'" + path + "'";
}

// ffmpeg's -rf64 auto turns its RIFF header into RF64 once the file passes 4 GiB: the 7.1
// take of 4.38 GB that a user brings (written whole, and deleted at once).
TEST_F(Rf64Test, FfmpegAutoPastFourGibibytes) {
    if (!RequireTool("ffmpeg"))
        return;
    const std::string path = TempDir() + "/ffmpeg-auto-over-4g.wav";
    ASSERT_EQ(testing_support::Run("ffmpeg -nostdin -v error -y -f lavfi -i "
                                   "anullsrc=r=48000:cl=7.1 -t 3800 -c:a pcm_s24le -rf64 auto " +
                                   Quote(path)),
              0);
    char form[4] = {};
    std::ifstream(path, std::ios::binary).read(form, 4);
    EXPECT_EQ(std::string(form, 4), "RF64");
    EXPECT_EQ(SndfileLength(path), 182400000);
    {
        HostFile file(plugin_);
        ASSERT_EQ(file.Open(path), 0);
        ASSERT_EQ(file.Describe(), 0);
        ASSERT_EQ(file.Records().size(), 8u); // 7.1 is offered one channel at a time
        for (const HostFile::Record& r : file.Records())
            EXPECT_EQ(r.frameCount, 182400000);
        ExpectSameFrames(file, SndfileFrames(path, 182400000 - 1000, 1000), 182400000 - 1000, 1000);
    }
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// The CLI writes RF64 where a decode passes 4 GiB; what it wrote reads back, with `info`,
// `decode` and through the importer, as the source's frames.
TEST_F(Rf64Test, DecodeOverFourGibibytesReadsBack) {
    const uint64_t frames = (1ull << 30) + 100000; // 8-bit mono: float32 output over 4 GiB
    const uint64_t at4g = (1ull << 30) - 100;      // about where the output passes 4 GiB
    const std::string source = TempDir() + "/sparse-source.wav";
    const std::string output = TempDir() + "/decoded-over-4g.wav";
    const std::string part = TempDir() + "/decoded-part.raw";
    WriteSparseRf64(source, "RF64", 1, 8, frames,
                    {{0, 4096}, {at4g - 3000, 6000}, {frames - 4096, 4096}});
    const std::string cli = Quote(SONDREL_CLI_PATH);
    ASSERT_EQ(testing_support::Run(cli + " decode " + Quote(source) + " -o " + Quote(output) +
                                   " --quiet"),
              0);
    char form[4] = {};
    std::ifstream(output, std::ios::binary).read(form, 4);
    EXPECT_EQ(std::string(form, 4), "RF64");
    std::string text;
    EXPECT_EQ(RunWithOutput(cli + " info " + Quote(output) + " --json", &text), 0) << text;
    EXPECT_NE(text.find("\"frameCount\": " + std::to_string(frames)), std::string::npos) << text;
    {
        HostFile in(plugin_), out(plugin_);
        ASSERT_EQ(in.Open(source), 0);
        ASSERT_EQ(in.Describe(), 0);
        ASSERT_EQ(out.Open(output), 0);
        ASSERT_EQ(out.Describe(), 0);
        EXPECT_EQ(out.Records()[0].frameCount, int64_t(frames));
        for (uint64_t start : {uint64_t(0), at4g - 3100, frames - 4096}) {
            SCOPED_TRACE(start);
            EXPECT_TRUE(Import(out, out.Records()[0], int64_t(start), 4096) ==
                        Import(in, in.Records()[0], int64_t(start), 4096));
        }
        // `decode` of the copy past its 4 GiB position: the source's samples.
        ASSERT_EQ(testing_support::Run(cli + " decode " + Quote(output) + " --raw --start " +
                                       std::to_string(at4g - 3000) + " --frames 6000 -o " +
                                       Quote(part) + " --quiet"),
                  0);
        Bytes raw = ReadFile(part);
        std::vector<float> decoded(raw.size() / 4);
        memcpy(decoded.data(), raw.data(), decoded.size() * 4);
        EXPECT_TRUE(decoded == Import(in, in.Records()[0], int64_t(at4g - 3000), 6000));
    }
    std::error_code ignored;
    for (const std::string& path : {source, output, part})
        std::filesystem::remove(path, ignored);
}

} // namespace
