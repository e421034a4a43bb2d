// The buffered window: fills, strided delivery through channel maps, and what a failed fill
// leaves behind.
#include "fake_stream.h"

#include <gtest/gtest.h>

#include <string.h>

using namespace sondrel;

namespace {

struct Window : ::testing::Test {
    void Configure(uint32_t channels, int64_t frames) {
        chunk.bytes = fake::CountingInt16(channels, uint32_t(frames));
        fake::ConfigurePcm16(stream, channels, frames, &chunk);
    }
    // Delivers `count` frames at `start` into one buffer per presented channel.
    std::vector<std::vector<float>> Deliver(int64_t& start, uint32_t count, uint32_t* moved) {
        std::vector<std::vector<float>> buffers(stream.presentedChannels,
                                                std::vector<float>(count, -9.0f));
        std::vector<float*> pointers;
        for (auto& b : buffers)
            pointers.push_back(b.data());
        uint32_t remaining = count, produced = 0;
        stream.DeliverFrames(pointers.data(), start, remaining, produced);
        *moved = produced;
        EXPECT_EQ(remaining + produced, count);
        return buffers;
    }
    fake::DataChunk chunk;
    StreamWindow stream;
};

TEST_F(Window, FillHoldsOneRawBufferOfFramesFromItsStart) {
    Configure(2, 100000);
    const int64_t F = 1000;
    ASSERT_EQ(stream.FillWindow(F, fake::AsFile(chunk)), ResultNoError);
    EXPECT_EQ(stream.bufferStart, F);
    EXPECT_EQ(stream.bufferFrames, 8192u); // 8192 stereo 16-bit frames fill 32768 bytes
    // Counted in samples, not frames: 8192 frames of 2 channels.
    EXPECT_EQ(stream.sampleBuffer.size(), 16384u);

    // The window covers frames 1000 to 9191, so a request for 10 frames from 9190 finds two, and
    // start moves on by those two.
    int64_t start = F + 8190;
    uint32_t moved = 0;
    auto out = Deliver(start, 10, &moved);
    EXPECT_EQ(moved, 2u);
    EXPECT_EQ(start, F + 8192);
    EXPECT_EQ(out[0][0], fake::CountingValue(2, F + 8190, 0));
    EXPECT_EQ(out[1][1], fake::CountingValue(2, F + 8191, 1));
    EXPECT_EQ(out[0][2], -9.0f); // beyond what the window held: untouched

    // The window's end is exclusive. A request that starts one frame before the window gets
    // nothing either, although its later frames are held.
    start = F + 8192;
    Deliver(start, 10, &moved);
    EXPECT_EQ(moved, 0u);
    start = F - 1;
    Deliver(start, 10, &moved);
    EXPECT_EQ(moved, 0u);
}

TEST_F(Window, TwentyFourBitStereoWindowSpans5461Frames) {
    chunk.bytes.assign(3 * 2 * 6000, 0);
    stream.bytesPerSample = 3;
    stream.sampleType = SampleInt24;
    stream.fileChannels = stream.presentedChannels = 2;
    stream.channelMap.assign(2, -1);
    stream.frameSource = &chunk;
    stream.SetBufferBytes(32768);
    ASSERT_EQ(stream.FillWindow(0, fake::AsFile(chunk)), ResultNoError);
    EXPECT_EQ(stream.bufferFrames, 5461u);
}

TEST_F(Window, ChannelMaps) {
    struct Case {
        uint32_t fileChannels;
        std::vector<int32_t> map;
        std::vector<int32_t> expectedSource; // -1: silence
    };
    const Case cases[] = {
        {2, {-1, 0}, {-1, 0}},                  // left silent, file channel 0 to the right
        {2, {0, -1}, {0, -1}}, {4, {2}, {2}},   // one channel of four
        {4, {4}, {-1}},                         // beyond the file's channels: silence, nothing read
        {2, {1, 7}, {1, -1}},  {3, {-5}, {-1}}, // any negative entry is silent
    };
    for (const Case& c : cases) {
        Configure(c.fileChannels, 50000);
        // Set after Configure so that the number of output buffers follows the map and not the
        // file. The map's index is the output channel and its value the file channel.
        stream.presentedChannels = uint32_t(c.map.size());
        stream.channelMap.assign(c.map.begin(), c.map.end());
        stream.channelMapInUse = 1;
        ASSERT_EQ(stream.FillWindow(100, fake::AsFile(chunk)), ResultNoError);
        int64_t start = 100;
        uint32_t moved = 0;
        // 300 frames fit every case: even four 16-bit channels leave room for 4096 frames in the
        // buffer.
        auto out = Deliver(start, 300, &moved);
        ASSERT_EQ(moved, 300u);
        for (size_t p = 0; p < c.map.size(); ++p)
            for (uint32_t k = 0; k < 300; ++k) {
                float expected = c.expectedSource[p] < 0
                                     ? 0.0f
                                     : fake::CountingValue(c.fileChannels, 100 + k,
                                                           uint32_t(c.expectedSource[p]));
                ASSERT_EQ(out[p][k], expected) << "map entry " << c.map[p] << " frame " << k;
            }
    }
}

TEST_F(Window, WithoutAMapChannelsPassOneForOne) {
    Configure(3, 20000);
    // If the map were applied, all three outputs would carry file channel 2 and the checks on
    // channels 0 and 1 would fail.
    stream.channelMap.assign(3, 2); // ignored while the map is not in use
    ASSERT_EQ(stream.FillWindow(0, fake::AsFile(chunk)), ResultNoError);
    int64_t start = 5;
    uint32_t moved = 0;
    auto out = Deliver(start, 64, &moved);
    for (uint32_t c = 0; c < 3; ++c)
        for (uint32_t k = 0; k < 64; ++k)
            ASSERT_EQ(out[c][k], fake::CountingValue(3, 5 + k, c));
}

TEST_F(Window, AFailedFillLeavesTheWindowEmpty) {
    Configure(2, 100000);
    ASSERT_EQ(stream.FillWindow(0, fake::AsFile(chunk)), ResultNoError);
    chunk.failWith = 22;
    EXPECT_EQ(stream.FillWindow(8192, fake::AsFile(chunk)), 22);
    // The position where the failed fill would have placed its window.
    int64_t start = 8192;
    uint32_t moved = 1;
    Deliver(start, 4, &moved);
    EXPECT_EQ(moved, 0u);
    start = 0; // nor does the old window answer: it was replaced
    Deliver(start, 4, &moved);
    EXPECT_EQ(moved, 0u);

    chunk.failWith = -3; // a negative code passes through as well
    EXPECT_EQ(stream.FillWindow(0, fake::AsFile(chunk)), -3);
    chunk.failWith = 0;
    // No error code this time, but no frames either: the fill must report that instead of passing
    // as a success.
    chunk.deliverNothing = true;
    EXPECT_EQ(stream.FillWindow(0, fake::AsFile(chunk)), ResultNoFrames);
}

// Mono and stereo as stored go from the source's pieces straight into the host's buffers
// (DeliverDirect); the values are those of a fill and a delivery from the window, whatever
// the sample width and wherever the pieces cut samples and frames, and the frames taken
// straight come back from the window once it is completed.
TEST_F(Window, DirectDeliveryMatchesDeliveryFromTheWindow) {
    struct Case {
        uint32_t channels, bytesPerSample, sampleType, pieceBytes;
    } const cases[] = {
        {1, 2, SampleInt16, 1001},     {2, 2, SampleInt16, 1001},  {2, 2, SampleInt16, 7},
        {2, 3, SampleInt24, 1001},     {1, 3, SampleInt24, 65536}, {2, 4, SampleFloat32, 5},
        {2, 1, SampleInt8Unsigned, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels of " << c.bytesPerSample
                                        << " bytes, pieces of " << c.pieceBytes);
        const uint32_t frames = 20000;
        chunk.bytes.resize(size_t(frames) * c.channels * c.bytesPerSample);
        for (size_t i = 0; i < chunk.bytes.size(); ++i)
            chunk.bytes[i] = uint8_t(i * 7 + i / 251);
        chunk.pieceBytes = c.pieceBytes;
        auto configure = [&](StreamWindow& d) {
            d.frameCount = frames;
            d.bytesPerSample = c.bytesPerSample;
            d.sampleType = c.sampleType;
            d.accessFlags = kAccessRandom;
            d.frameSource = &chunk;
            d.SetChannels(c.channels, c.channels);
            d.SetBufferBytes(32768);
        };
        StreamWindow reference;
        configure(reference);
        configure(stream);
        const int64_t first = 1234;
        const uint32_t count = 3000;
        std::vector<std::vector<float>> want(c.channels, std::vector<float>(count)),
            got(c.channels, std::vector<float>(count, -9.0f));
        std::vector<float*> wantPointers, gotPointers;
        for (uint32_t ch = 0; ch < c.channels; ++ch) {
            wantPointers.push_back(want[ch].data());
            gotPointers.push_back(got[ch].data());
        }
        ASSERT_EQ(reference.FillWindow(first, fake::AsFile(chunk)), ResultNoError);
        int64_t at = first;
        uint32_t remaining = count, produced = 0;
        reference.DeliverFrames(wantPointers.data(), at, remaining, produced);
        ASSERT_EQ(produced, count);

        ASSERT_TRUE(stream.CanDeliverDirect(gotPointers.data()));
        at = first, remaining = count, produced = 0;
        ASSERT_EQ(
            stream.DeliverDirect(gotPointers.data(), fake::AsFile(chunk), at, remaining, produced),
            ResultNoError);
        ASSERT_EQ(produced, count);
        EXPECT_EQ(at, first + count);
        EXPECT_EQ(stream.pendingFrames, count);
        for (uint32_t ch = 0; ch < c.channels; ++ch)
            ASSERT_EQ(0, memcmp(got[ch].data(), want[ch].data(), count * sizeof(float)))
                << "channel " << ch;
        // The rest of the window went into it; the frames taken straight are not in it until
        // it is completed, then they are.
        uint32_t moved = 0;
        int64_t start = first + count;
        auto rest = Deliver(start, 10, &moved);
        EXPECT_EQ(moved, 10u);
        start = first;
        Deliver(start, 10, &moved);
        EXPECT_EQ(moved, 0u);
        ASSERT_EQ(stream.CompleteWindow(first, fake::AsFile(chunk)), ResultNoError);
        start = first;
        auto again = Deliver(start, count, &moved);
        ASSERT_EQ(moved, count);
        for (uint32_t ch = 0; ch < c.channels; ++ch)
            ASSERT_EQ(0, memcmp(again[ch].data(), want[ch].data(), count * sizeof(float)));
    }
}

TEST_F(Window, NothingIsDeliveredFromAWindowNeverFilled) {
    // Marked empty at 2^31 - 1 with a full window's frames but no samples yet.
    fake::ConfigurePcm16(stream, 2, 3000000000LL, &chunk);
    int64_t start = kEmptyWindowStart + 1;
    uint32_t moved = 1;
    Deliver(start, 16, &moved);
    EXPECT_EQ(moved, 0u);
}

TEST_F(Window, PrepareZeroesToExactlyBufferSamples) {
    Configure(2, 100);
    // Resizing a vector keeps its old elements, so the three 5s would survive at the front unless
    // the buffer is cleared as well.
    stream.sampleBuffer.assign(3, 5.0f);
    stream.PrepareSampleBuffer();
    ASSERT_EQ(stream.sampleBuffer.size(), 16384u);
    for (float f : stream.sampleBuffer)
        ASSERT_EQ(f, 0.0f);
}

TEST_F(Window, ResolveStartFrame) {
    Configure(2, 100000);
    // Random access: a negative request continues, any other is taken as it is.
    stream.nextFrame = 4096;
    EXPECT_EQ(stream.ResolveStartFrame(-5), 4096);
    EXPECT_EQ(stream.ResolveStartFrame(77), 77);
    // Before any request there is nothing to continue from: the stream starts at 0.
    stream.nextFrame = -1;
    EXPECT_EQ(stream.ResolveStartFrame(-5), 0);

    // Sequential-only (compressed): only continuing or starting again from 0.
    stream.accessFlags = kAccessCompressed;
    stream.nextFrame = 2000;
    EXPECT_EQ(stream.ResolveStartFrame(500), 2000);
    EXPECT_EQ(stream.ResolveStartFrame(-1), 2000);
    EXPECT_EQ(stream.ResolveStartFrame(0), 0);
    // Starting again also rewinds nextFrame, so a negative request after it continues from 0 and
    // not from 2000.
    EXPECT_EQ(stream.nextFrame, 0);
    stream.nextFrame = -1;
    EXPECT_EQ(stream.ResolveStartFrame(123), 0);
}

} // namespace

namespace {

TEST_F(Window, FloatSamplesKeepTheirBitsThroughFillAndDelivery) {
    const uint32_t patterns[] = {0x7F800001u, 0xFFC00001u, 0x7F800000u, 0xFF800000u,
                                 0x80000000u, 0x00000001u, 0x3FC00000u, 0xC0400000u};
    for (int frame = 0; frame < 4000; ++frame)
        for (int c = 0; c < 2; ++c) {
            uint32_t bits = patterns[(frame * 2 + c) % 8];
            for (int b = 0; b < 4; ++b)
                chunk.bytes.push_back(uint8_t(bits >> (8 * b)));
        }
    stream.frameCount = 4000;
    stream.bytesPerSample = 4;
    stream.sampleType = SampleFloat32;
    stream.fileChannels = stream.presentedChannels = 2;
    stream.channelMap.assign(2, -1);
    stream.frameSource = &chunk;
    stream.SetBufferBytes(32768);
    ASSERT_EQ(stream.FillWindow(0, fake::AsFile(chunk)), ResultNoError);
    int64_t start = 3;
    uint32_t moved = 0;
    auto out = Deliver(start, 1000, &moved);
    ASSERT_EQ(moved, 1000u);
    for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t k = 0; k < 1000; ++k) {
            uint32_t bits;
            memcpy(&bits, &out[c][k], 4);
            ASSERT_EQ(bits, patterns[((3 + k) * 2 + c) % 8]) << "channel " << c << " frame " << k;
        }
}

} // namespace
