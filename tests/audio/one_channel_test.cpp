// A record that presents one channel of many converts only that channel: what it delivers,
// through its window and straight into the host's buffer, must be exactly what converting
// every channel and picking its one gives, for every sample type, with samples and frames cut
// between the source's pieces.
#include "audio/sample_conversion.h"
#include "fake_stream.h"

#include <gtest/gtest.h>

#include <string.h>

using namespace sondrel;

namespace {

struct Layout {
    uint32_t channels, bytesPerSample, sampleType, pieceBytes;
    int32_t channel;
};

void Configure(StreamWindow& d, const Layout& c, fake::DataChunk& chunk, int64_t frames) {
    d.frameCount = frames;
    d.bytesPerSample = c.bytesPerSample;
    d.sampleType = c.sampleType;
    d.accessFlags = kAccessRandom;
    d.frameSource = &chunk;
    d.SetChannels(c.channels, c.channels);
    d.SizeWindow(32768);
    d.SelectSingleChannel(c.channel);
}

// Frames [first, first + count) of channel `channel`, from a conversion of every sample.
std::vector<float> Expected(const Layout& c, const fake::DataChunk& chunk, int64_t first,
                            uint32_t count) {
    std::vector<float> all(chunk.bytes.size() / c.bytesPerSample);
    ConvertSamples(c.sampleType, c.bytesPerSample, chunk.bytes.data(), chunk.bytes.size(),
                   all.data(), all.size());
    std::vector<float> want(count, 0.0f);
    for (uint32_t k = 0; k < count && c.channel >= 0 && uint32_t(c.channel) < c.channels; ++k)
        want[k] = all[size_t(first + k) * c.channels + size_t(c.channel)];
    return want;
}

TEST(OneChannelOfMany, DeliversWhatConvertingEveryChannelGives) {
    const Layout cases[] = {
        {8, 3, SampleInt24, 1001, 5},     {8, 3, SampleInt24, 7, 0},
        {8, 3, SampleInt24, 65536, 7},    {3, 2, SampleInt16, 1001, 2},
        {5, 1, SampleInt8Unsigned, 3, 1}, {4, 4, SampleInt32, 5, 3},
        {6, 4, SampleFloat32, 1001, 4},   {3, 8, SampleFloat64, 11, 1},
        {8, 3, SampleInt24, 1001, -1}, // a silent channel
    };
    for (const Layout& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "channel " << c.channel << " of " << c.channels << ", " << c.bytesPerSample
                     << " bytes, pieces of " << c.pieceBytes);
        fake::DataChunk chunk;
        const uint32_t frames = 20000;
        chunk.bytes.resize(size_t(frames) * c.channels * c.bytesPerSample);
        for (size_t i = 0; i < chunk.bytes.size(); ++i)
            chunk.bytes[i] = uint8_t(i * 7 + i / 251);
        chunk.pieceBytes = c.pieceBytes;
        const int64_t first = 1234;
        const uint32_t count = 3000;
        const std::vector<float> want = Expected(c, chunk, first, count);

        // Through the window: a fill, then deliveries from it until the count is reached.
        StreamWindow windowed;
        Configure(windowed, c, chunk, frames);
        std::vector<float> got(count, -9.0f);
        float* out = got.data();
        int64_t at = first;
        uint32_t remaining = count, produced = 0;
        while (remaining > 0) {
            ASSERT_EQ(windowed.FillWindow(at, fake::AsFile(chunk)), ResultNoError);
            windowed.DeliverFrames(&out, at, remaining, produced);
        }
        EXPECT_EQ(0, memcmp(got.data(), want.data(), count * sizeof(float)));

        // Straight into the host's buffer, the rest of the window kept for a later request.
        StreamWindow direct;
        Configure(direct, c, chunk, frames);
        got.assign(count, -9.0f);
        out = got.data();
        at = first, remaining = count, produced = 0;
        if (c.channel < 0) {
            EXPECT_FALSE(direct.CanDeliverDirect(&out));
            continue;
        }
        ASSERT_TRUE(direct.CanDeliverDirect(&out));
        while (remaining > 0)
            ASSERT_EQ(direct.DeliverDirect(&out, fake::AsFile(chunk), at, remaining, produced),
                      ResultNoError);
        EXPECT_EQ(0, memcmp(got.data(), want.data(), count * sizeof(float)));
        const int64_t windowEnd = direct.bufferStart + direct.bufferFrames;
        if (windowEnd > at) {
            const uint32_t rest = uint32_t(windowEnd - at);
            const std::vector<float> wantRest = Expected(c, chunk, at, rest);
            std::vector<float> gotRest(rest, -9.0f);
            float* restOut = gotRest.data();
            uint32_t left = rest, moved = 0;
            direct.DeliverFrames(&restOut, at, left, moved);
            ASSERT_EQ(moved, rest);
            EXPECT_EQ(0, memcmp(gotRest.data(), wantRest.data(), rest * sizeof(float)));
        }
        // The frames delivered straight are pending in the window (a request of several
        // windows leaves it over the last of them): asked for again, they are converted into
        // it then.
        const int64_t last = first + count - 1;
        ASSERT_GE(last, direct.bufferStart);
        ASSERT_LT(last, direct.bufferStart + direct.pendingFrames);
        ASSERT_EQ(direct.CompleteWindow(last, fake::AsFile(chunk)), ResultNoError);
        float again = -9.0f;
        float* againOut = &again;
        int64_t from = last;
        uint32_t one = 1, moved = 0;
        direct.DeliverFrames(&againOut, from, one, moved);
        ASSERT_EQ(moved, 1u);
        EXPECT_EQ(again, want[count - 1]);
        // The record never needs a raw buffer of its own: its samples are converted in place.
        EXPECT_TRUE(direct.rawBuffer.empty());
    }
}

} // namespace
