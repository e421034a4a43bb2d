// The descriptor's configuration operations, on descriptors built directly.
#include "audio/stream_window.h"

#include <gtest/gtest.h>

#include <vector>

namespace sondrel {
namespace {

// Copies the map into a plain vector of int32_t, so that a whole map can be compared with a
// literal and a failure prints every entry.
std::vector<int32_t> Map(const StreamWindow& d) {
    return std::vector<int32_t>(d.channelMap.begin(), d.channelMap.end());
}

// The signed -1 and the unsigned all-ones values are what a descriptor holds until it is
// configured; later tests rely on them to tell a field that was written from one left alone.
TEST(StreamWindow, ConstructorValues) {
    StreamWindow d;
    EXPECT_EQ(d.frameCount, -1);
    EXPECT_EQ(d.bytesPerSample, 2u);
    EXPECT_EQ(d.sampleType, static_cast<uint32_t>(SampleInt16));
    EXPECT_EQ(d.accessFlags, -1);
    EXPECT_EQ(d.dataOffset, 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(d.bufferFrames, 0xFFFFFFFFu);
    EXPECT_EQ(d.bufferStart, -1);
    EXPECT_EQ(d.nextFrame, -1);
    EXPECT_TRUE(d.channelMap.empty());
    EXPECT_EQ(d.frameSource, nullptr);
}

TEST(StreamWindow, SetChannelsGivesAnUnusedMapOfNone) {
    StreamWindow d;
    // Raised beforehand, so that the 0 expected below can only come from SetChannels.
    d.channelMapInUse = 1;
    d.SetChannels(2, 2);
    EXPECT_EQ(Map(d), (std::vector<int32_t>{-1, -1}));
    EXPECT_EQ(d.channelMapInUse, 0);
    EXPECT_EQ(d.fileChannels, 2u);
    EXPECT_EQ(d.presentedChannels, 2u);
}

// `channels` serves as both the file and the presented count. `inUse` is 1 just where `map`
// differs from the order 0, 1, 2 and so on.
struct MaskCase {
    uint32_t channels;
    uint32_t mask;
    std::vector<int32_t> map;
    uint8_t inUse;
};

// A map index is an output slot and its entry the file channel played there. Mask bits are taken
// from the lowest up, one per file channel. With 2 channels and mask 0x6, channel 0 takes bit 1
// and so slot 1; channel 1 gets bit 2, which a map of two lacks, and falls to free slot 0, giving
// {1, 0}.
TEST(StreamWindow, ApplyChannelMask) {
    const MaskCase cases[] = {
        {6, 63, {0, 1, 2, 3, 4, 5}, 0},
        {2, 3, {0, 1}, 0},
        // A channel the mask names no speaker for takes the slot left free: none is silent.
        {2, 1, {0, 1}, 0},
        {2, 2, {1, 0}, 1}, // the file's first channel goes to the right
        {2, 0, {0, 1}, 0},
        {6, 0, {0, 1, 2, 3, 4, 5}, 0},
        // Speakers beyond a stereo map never write past it: their channels take free slots.
        {2, 0x30, {0, 1}, 0},
        {2, 0x5, {0, 1}, 0},
        {2, 0x6, {1, 0}, 1},
        {2, 0x4, {0, 1}, 0},
        // Speakers above the six placed ones (side, top, all) take the free slots too.
        {2, 0x600, {0, 1}, 0},
        {2, 0x3000, {0, 1}, 0},
        {2, 0x80000000u, {0, 1}, 0},
        {2, 0x201, {0, 1}, 0},
        {2, 0x202, {1, 0}, 1},
        // More bits than file channels: only as many channels as the file holds are placed.
        {1, 0x3, {0}, 0},
    };
    for (const MaskCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.channels << " channels, mask " << c.mask);
        StreamWindow d;
        d.SetChannels(c.channels, c.channels);
        d.ApplyChannelMask(c.mask);
        EXPECT_EQ(Map(d), c.map);
        EXPECT_EQ(d.channelMapInUse, c.inUse);
    }
}

TEST(StreamWindow, ApplyChannelMaskZeroKeepsTheInUseFlag) {
    StreamWindow d;
    d.SetChannels(2, 2);
    // Must follow SetChannels, which clears the flag.
    d.channelMapInUse = 1;
    d.ApplyChannelMask(0);
    EXPECT_EQ(Map(d), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(d.channelMapInUse, 1);
}

// Only the upper end is bounded: with 4 file channels, index 4 becomes -1, while -7 is stored as
// it is. The map shrinks to one entry and is marked in use even for channel 0, but the file's
// channel count stays.
TEST(StreamWindow, SelectSingleChannel) {
    struct Case {
        int32_t index;
        int32_t entry;
    } cases[] = {{2, 2}, {0, 0}, {3, 3}, {4, -1}, {1000, -1}, {-1, -1}, {-7, -7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        StreamWindow d;
        d.SetChannels(4, 4);
        d.SelectSingleChannel(c.index);
        EXPECT_EQ(d.presentedChannels, 1u);
        EXPECT_EQ(Map(d), (std::vector<int32_t>{c.entry}));
        EXPECT_EQ(d.channelMapInUse, 1);
        EXPECT_EQ(d.fileChannels, 4u);
    }
}

TEST(StreamWindow, SelectIntegerSampleType) {
    const uint32_t expected[] = {SampleOther, SampleInt8Unsigned, SampleInt16, SampleInt24,
                                 SampleInt32, SampleOther,        SampleOther};
    for (uint32_t bytes = 0; bytes < 7; ++bytes) {
        SCOPED_TRACE(bytes);
        StreamWindow d;
        d.bytesPerSample = bytes;
        EXPECT_EQ(d.SelectIntegerSampleType(), expected[bytes]);
        // An unsupported width leaves the constructor's SampleInt16 in place, so only the return
        // value tells a caller that nothing was selected.
        EXPECT_EQ(d.sampleType, expected[bytes] == SampleOther ? static_cast<uint32_t>(SampleInt16)
                                                               : expected[bytes]);
    }
}

// Only whole frames count: 3 bytes by 2 channels is 6 a frame, 32768 / 6 gives 5461 frames and
// 10922 samples, and the last 2 bytes stay unused in the buffer.
TEST(StreamWindow, SetBufferBytes) {
    struct Case {
        uint32_t bytesPerSample, channels, bytes, frames, samples;
    } cases[] = {{2, 2, 32768, 8192, 16384},
                 {3, 2, 32768, 5461, 10922},
                 {8, 6, 32768, 682, 4092},
                 {1, 1, 32768, 32768, 32768},
                 {4, 9000, 36000, 1, 9000}};
    for (const Case& c : cases) {
        StreamWindow d;
        d.bytesPerSample = c.bytesPerSample;
        d.SetChannels(c.channels, c.channels);
        // Any value but -1 would do: it shows that resizing drops the read position.
        d.nextFrame = 5;
        d.SetBufferBytes(c.bytes);
        EXPECT_EQ(d.rawBuffer.size(), c.bytes);
        EXPECT_EQ(d.bufferFrames, c.frames);
        EXPECT_EQ(d.bufferSamples, c.samples);
        EXPECT_EQ(d.bufferStart, 2147483647);
        EXPECT_EQ(d.nextFrame, -1);
    }
    StreamWindow empty; // no channels: no division, an empty window
    empty.SetBufferBytes(64);
    // The constructor leaves all ones here, so 0 shows that the field was set.
    EXPECT_EQ(empty.bufferFrames, 0u);
}

} // namespace
} // namespace sondrel
