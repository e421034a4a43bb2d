// Files of absurd shapes, as a fuzzing campaign found them (the inputs are kept in
// tests/fuzz/wave/): what a host can make the plug-in keep, and how much work one
// request can cost, must follow what the file holds and what the host asked for, not what
// the file's header claims.
#include "file_info_harness.h"

#include <hostsdk/block_cache.h>
#include <hostsdk/records/audio.h>

#include <vector>

namespace wave_test {
namespace {

using hostsdk::AudioRequest;
using hostsdk::FromPointer;
using testing_support::AppendLE16;
using testing_support::FormatData;
using testing_support::RiffChunk;
using testing_support::WaveFile;

// A regression input: four bytes of request shape, then the file.
Bytes RegressionFile(const char* name) {
    Bytes input =
        testing_support::ReadFile(std::string(SONDREL_SOURCE_DIR) + "/tests/fuzz/wave/" + name);
    EXPECT_GT(input.size(), 4u) << name;
    return input.size() > 4 ? Bytes(input.begin() + 4, input.end()) : Bytes();
}

Bytes Pcm(uint16_t tag, uint16_t channels, uint16_t bits, Bytes data, int64_t declared = -1) {
    return WaveFile({RiffChunk::Data("fmt ", FormatData(tag, channels, 8000, bits)),
                     RiffChunk::Data("data", std::move(data), declared)});
}

class ShapeBoundsTest : public FileInfoTest {
protected:
    // ImportAudio of `frames` frames at `start` into one buffer per presented channel.
    int32_t Import(uint32_t file, sondrel::WaveFileRecord* record, int64_t start, uint32_t frames,
                   std::vector<std::vector<float>>* out) {
        out->assign(record->stream->presentedChannels, std::vector<float>(frames, 7.0f));
        std::vector<float*> pointers;
        for (auto& b : *out)
            pointers.push_back(b.data());
        unsigned char request[AudioRequest::kSize] = {};
        AudioRequest::StartFrame::Put(request, start);
        AudioRequest::FramesWanted::Put(request, frames);
        AudioRequest::ChannelBuffers::Put(request, FromPointer(pointers.data()));
        AudioRequest::PrivateData::Put(request, FromPointer(record));
        return Call(hostsdk::kImportAudio, file, FromPointer(request));
    }
};

// A file of 65535 channels and no data, offered one channel at a time, had the host make a
// record per channel, each holding storage for every channel: 4 GB before the host was done.
TEST_F(ShapeBoundsTest, AbsurdChannelCountsWithoutAWholeFrameAreRefusedUpFront) {
    struct Case {
        const char* name;
        Bytes file;
        int32_t code; // for channel index 0
    };
    const Case cases[] = {
        {"the 44-byte regression file", RegressionFile("oom-65535-channels-no-data.bin"), 30},
        {"257 channels, no data", Pcm(1, 257, 16, {}), 30},
        {"65535 channels, a frame less one byte", Pcm(1, 65535, 8, Bytes(65534, 0x80)), 30},
        {"65535 channels claimed, the file holds less than a frame",
         Pcm(1, 65535, 8, Bytes(1000, 0x80), 0xFFFFFFFF), 30},
        {"float of 16384 channels claimed, nothing held",
         RegressionFile("hang-float-16384-channels-claimed-data.bin"), 30},
        // Shapes that real files have are described as before.
        {"256 channels, no data", Pcm(1, 256, 16, {}), 18},
        {"65535 channels, one whole frame", Pcm(1, 65535, 8, Bytes(65535, 0x80)), 18},
        {"stereo, no data", Pcm(1, 2, 16, {}), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t index = 0;
        InfoResult r = InfoOf(c.file, &index);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.record != nullptr, c.code != 30);
    }
}

TEST_F(ShapeBoundsTest, ARecordOfOneChannelKeepsNothingForTheOthers) {
    // 2048 channels of 8 bits, 3 frames: sample value = channel + frame (mod 256).
    const uint32_t channels = 2048;
    Bytes data;
    for (uint32_t frame = 0; frame < 3; ++frame)
        for (uint32_t c = 0; c < channels; ++c)
            data.push_back(uint8_t(c + frame));
    uint32_t file = Open(WriteTemp(Pcm(1, channels, 8, data), "many.wav"));
    ASSERT_NE(file, 0u);

    // Described channel by channel, with every record kept, as a host that lists them does.
    std::vector<sondrel::WaveFileRecord*> records;
    for (int32_t index = 0; index < int32_t(channels); ++index) {
        InfoResult r = Info(file, &index);
        ASSERT_EQ(r.code, index + 1 < int32_t(channels) ? 18 : 19) << index;
        ASSERT_NE(r.record, nullptr);
        const sondrel::StreamWindow& d = *r.record->stream;
        ASSERT_EQ(d.channelMap.capacity(), 1u) << index;
        ASSERT_EQ(d.rawBuffer.capacity(), 0u) << index;
        records.push_back(r.record);
    }
    // Each reads its own channel once asked (its raw buffer made then).
    for (uint32_t c : {0u, 1u, 1000u, channels - 1}) {
        std::vector<std::vector<float>> out;
        ASSERT_EQ(Import(file, records[c], 0, 4, &out), 0);
        ASSERT_EQ(out.size(), 1u);
        for (uint32_t frame = 0; frame < 3; ++frame)
            EXPECT_FLOAT_EQ(out[0][frame], (int(uint8_t(c + frame)) - 128) / 128.0f)
                << "channel " << c << " frame " << frame;
        EXPECT_EQ(out[0][3], 0.0f); // past frameCount: padded
    }
}

// Block lookups made by one request: the work of reading, which must not follow a data size
// that the file does not hold.
uint64_t Lookups() {
    return hostsdk::BlockCache::Get().Counters().lookups;
}

TEST_F(ShapeBoundsTest, FramesClaimedPastTheFileCostNoReads) {
    struct Case {
        const char* name;
        Bytes file;
        uint32_t frames; // a request of this many frames at frame 0 reaches past the file
    };
    const Case cases[] = {
        // 32 channels of 3117-byte samples: frames of 99744 bytes, 43060 frames claimed and
        // 1024 bytes held.
        {"24932-bit samples", RegressionFile("hang-24932-bit-samples.bin"), 43060},
        // 8192 channels of 4-byte floats, one frame held and 131071 frames claimed.
        {"float of 8192 channels", Pcm(3, 8192, 32, Bytes(8192 * 4, 0), 0xFFFFFFFF), 65536},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t file = Open(WriteTemp(c.file, "claimed" + std::to_string(++n) + ".wav"));
        ASSERT_NE(file, 0u);
        int32_t index = 0;
        InfoResult r = Info(file, &index);
        ASSERT_EQ(r.code, 18);
        std::vector<std::vector<float>> out;
        uint64_t before = Lookups();
        ASSERT_EQ(Import(file, r.record, 0, c.frames, &out), 0);
        // The file spans one block; a window for each claimed frame would ask once per frame.
        EXPECT_LE(Lookups() - before, 2u);
        for (uint32_t k = 1; k < c.frames; ++k)
            ASSERT_EQ(out[0][k], 0.0f) << k;
        // Continuing further past the file reads nothing either.
        before = Lookups();
        ASSERT_EQ(Import(file, r.record, -1, c.frames, &out), 0);
        EXPECT_EQ(Lookups() - before, 0u);
    }
}

// The stream ends with the last whole frame the file holds: a frame cut short and every
// frame the data chunk claims beyond it are silence, whatever the sample type (an 8-bit zero
// byte would be -1.0).
TEST_F(ShapeBoundsTest, FramesPastTheFileAreSilence) {
    // Stereo 16-bit, 5 bytes held: frame 0 whole, frame 1 holds only the low byte of its left.
    uint32_t file = Open(WriteTemp(Pcm(1, 2, 16, {0, 0x40, 0, 0xC0, 0x7F}, 4000), "s16.wav"));
    ASSERT_NE(file, 0u);
    InfoResult r = Info(file);
    ASSERT_EQ(r.code, 0);
    std::vector<std::vector<float>> out;
    ASSERT_EQ(Import(file, r.record, 0, 1000, &out), 0);
    EXPECT_EQ(out[0][0], 0.5f);
    EXPECT_EQ(out[1][0], -0.5f);
    for (uint32_t k = 1; k < 1000; ++k)
        ASSERT_TRUE(out[0][k] == 0.0f && out[1][k] == 0.0f) << k;

    uint32_t bytes = Open(WriteTemp(Pcm(1, 1, 8, {0xFF, 0x80}, 100), "u8.wav"));
    ASSERT_NE(bytes, 0u);
    r = Info(bytes);
    ASSERT_EQ(r.code, 0);
    ASSERT_EQ(Import(bytes, r.record, 0, 100, &out), 0);
    EXPECT_EQ(out[0][0], 127 / 128.0f);
    for (uint32_t k = 1; k < 100; ++k) // frame 1 is 0x80, the rest lies past the file
        ASSERT_EQ(out[0][k], 0.0f) << k;
}

} // namespace
} // namespace wave_test
