// The request loop on a hand-built record: clamping, padding, continuing, refills, failures
// and the sequential position.
#include "fake_stream.h"

#include "entry/handlers.h"

#include <hostsdk/records/audio.h>
#include <support/plugin_fixture.h>

#include <gtest/gtest.h>

#include <math.h>

using namespace sondrel;
using testing_support::GuardedRecord;

namespace {

// Counting samples lie in [0, 1) and silence is 0, so a slot still at -9 was not written.
constexpr float kUntouched = -9.0f;

struct Import : ::testing::Test {
    void SetUp() override { Configure(2, 1000); }
    void Configure(uint32_t channels, int64_t frames) {
        chunk.bytes = fake::CountingInt16(channels, uint32_t(frames));
        fake::ConfigurePcm16(stream, channels, frames, &chunk);
        record.stream = &stream;
    }
    // Runs one request of `count` frames at `start` through `handler`.
    int32_t Request(int64_t start, uint32_t count, bool sequential = false) {
        buffers.assign(stream.presentedChannels, std::vector<float>(count + 4, kUntouched));
        pointers.clear();
        for (auto& b : buffers)
            pointers.push_back(b.data());
        AudioRequest::StartFrame::Put(request.data(), start);
        AudioRequest::FramesWanted::Put(request.data(), count);
        AudioRequest::ChannelBuffers::Put(request.data(), FromPointer(pointers.data()));
        AudioRequest::PrivateData::Put(request.data(), FromPointer(&record));
        uint32_t file = FromPointer(fake::AsFile(chunk));
        return sequential
                   ? ImportAudioSequential(FileHandle::Resolve(file),
                                           Ref<AudioRequest>(request.data()))
                   : ImportAudio(FileHandle::Resolve(file), Ref<AudioRequest>(request.data()));
    }
    // Buffer slots [from, to) of every channel hold frames first.. of the stream.
    void ExpectFrames(uint32_t from, uint32_t to, int64_t first) {
        for (uint32_t c = 0; c < buffers.size(); ++c)
            for (uint32_t k = from; k < to; ++k)
                ASSERT_EQ(buffers[c][k],
                          fake::CountingValue(stream.fileChannels, first + (k - from), c))
                    << "channel " << c << " slot " << k;
    }
    void ExpectAll(uint32_t from, uint32_t to, float value) {
        for (uint32_t c = 0; c < buffers.size(); ++c)
            for (uint32_t k = from; k < to; ++k)
                ASSERT_EQ(buffers[c][k], value) << "channel " << c << " slot " << k;
    }

    fake::DataChunk chunk;
    StreamWindow stream;
    WaveFileRecord record;
    GuardedRecord request{AudioRequest::kSize};
    std::vector<std::vector<float>> buffers;
    std::vector<float*> pointers;
};

TEST_F(Import, ClampedAtTheEndAndPaddedWithSilence) {
    // 990 + 20 passes the end at 1000: ten frames are real, ten are silence, and the position
    // stops at 1000, not 1010.
    EXPECT_EQ(Request(990, 20), ResultNoError);
    ExpectFrames(0, 10, 990);
    ExpectAll(10, 20, 0.0f);
    ExpectAll(20, 24, kUntouched); // nothing beyond the frames wanted
    EXPECT_EQ(stream.nextFrame, 1000);
}

TEST_F(Import, AtTheEndIsSilenceAndBeyondItIsRefused) {
    EXPECT_EQ(Request(1000, 5), ResultNoError);
    ExpectAll(0, 5, 0.0f);
    EXPECT_EQ(stream.nextFrame, 1000);

    // An arbitrary position, set so that a refused request that moved it would show.
    stream.nextFrame = 321;
    EXPECT_EQ(Request(1001, 5), ResultCannotServe);
    ExpectAll(0, 9, kUntouched);
    EXPECT_EQ(stream.nextFrame, 321);
}

// Starts whose sum with the count would pass the largest 64-bit frame: refused, never summed.
TEST_F(Import, StartsNearTheLargestFrameAreRefusedWithoutOverflow) {
    // The last start is 2^62: adding the count still fits in 64 bits, but multiplying by the 4
    // bytes of a stereo frame would not.
    for (int64_t start : {INT64_MAX, INT64_MAX - 1, INT64_MAX - 5, INT64_MAX / 2 + 1}) {
        SCOPED_TRACE(start);
        stream.nextFrame = 321;
        EXPECT_EQ(Request(start, 0xFFFFFFFFu >> 8), ResultCannotServe);
        ExpectAll(0, 4, kUntouched);
        EXPECT_EQ(stream.nextFrame, 321);
    }
    // The largest count at the last frame is clamped, not summed past the end.
    EXPECT_EQ(Request(999, 0xFFFFFu), ResultNoError);
    ExpectFrames(0, 1, 999);
    EXPECT_EQ(stream.nextFrame, 1000);
}

TEST_F(Import, NoFramesWantedWritesNothing) {
    EXPECT_EQ(Request(10, 0), ResultNoError);
    ExpectAll(0, 4, kUntouched);
    // The position still moves to the start asked for, plus zero frames.
    EXPECT_EQ(stream.nextFrame, 10);
    EXPECT_TRUE(chunk.reads.empty());
}

TEST_F(Import, ANegativeStartContinues) {
    Configure(2, 100000);
    ASSERT_EQ(Request(0, 4096), ResultNoError);
    // Any negative start means "go on from nextFrame"; the -5 is not an offset. 4096 + 100 gives
    // 4196.
    EXPECT_EQ(Request(-5, 100), ResultNoError);
    ExpectFrames(0, 100, 4096);
    EXPECT_EQ(stream.nextFrame, 4196);
}

TEST_F(Import, TheFirstRequestNeverReachesBeforeFrameZero) {
    Configure(2, 100000);
    EXPECT_EQ(Request(-5, 100), ResultNoError);
    ExpectFrames(0, 100, 0);
    ASSERT_FALSE(chunk.reads.empty());
    EXPECT_EQ(chunk.reads.front(), 0);
}

TEST_F(Import, RefillsOnlyWhenTheWindowRunsOut) {
    Configure(2, 100000);
    EXPECT_EQ(Request(0, 20000), ResultNoError);
    EXPECT_EQ(chunk.reads, (std::vector<int64_t>{0, 8192, 16384}));
    ExpectFrames(0, 20000, 0);
    // Frames already in the window cost no read.
    EXPECT_EQ(Request(21000, 500), ResultNoError);
    EXPECT_EQ(chunk.reads.size(), 3u);
    ExpectFrames(0, 500, 21000);
    // The frames the first request took straight from the blocks (16384 to 19999 of the last
    // window) are not in it: asked for again, they cost one fill of the window where it is.
    EXPECT_EQ(Request(17000, 500), ResultNoError);
    EXPECT_EQ(chunk.reads, (std::vector<int64_t>{0, 8192, 16384, 16384}));
    ExpectFrames(0, 500, 17000);
}

TEST_F(Import, AFailedFillEndsTheRequestAndTheNextOneReadsAgain) {
    Configure(2, 100000);
    ASSERT_EQ(Request(0, 100), ResultNoError);
    chunk.failWith = 22;
    // The window holds frames 0 to 8191, so 8000 to 8191 are served from it, 192 frames, before
    // the refill fails. The callback's own code comes back unchanged.
    EXPECT_EQ(Request(8000, 400), 22);
    ExpectFrames(0, 192, 8000);       // delivered before the failure: kept
    ExpectAll(192, 400, kUntouched);  // not padded
    EXPECT_EQ(stream.nextFrame, 100); // not moved on
    chunk.failWith = 0;
    size_t reads = chunk.reads.size();
    EXPECT_EQ(Request(8192, 10), ResultNoError);
    // The failed fill must not leave the window marked as holding frame 8192, or this request
    // would be answered without a read.
    EXPECT_EQ(chunk.reads.size(), reads + 1);
    ExpectFrames(0, 10, 8192);

    // The callback now succeeds but reports zero frames, which has its own result; without it the
    // loop could make no progress.
    chunk.deliverNothing = true;
    EXPECT_EQ(Request(50000, 10), ResultNoFrames);
}

TEST_F(Import, WithoutARecord) {
    AudioRequest::PrivateData::Put(request.data(), 0);
    EXPECT_EQ(ImportAudio(FileHandle::Resolve(0), Ref<AudioRequest>(request.data())),
              ResultCannotServe);

    GuardedRecord bare(AudioRequest::kSize);
    AudioRequest::PrivateData::Put(bare.data(), 0);
    EXPECT_EQ(ImportAudioSequential(FileHandle::Resolve(0), Ref<AudioRequest>(bare.data())),
              ResultCannotServe);
    EXPECT_EQ(ResetSequentialRead(Ref<AudioRequest>(bare.data())), ResultCannotServe);
    // The four bytes excepted are the test's own write. A refused sequential request must not
    // store a start frame.
    EXPECT_TRUE(bare.UntouchedExcept({{AudioRequest::PrivateData::kOffset, 4}}));
}

TEST_F(Import, SequentialReadsContinueFromTheRecord) {
    Configure(2, 100000);
    ASSERT_EQ(Request(5000, 10), ResultNoError);
    // A value unlike both 0 and nextFrame, so the reset to 0 below is visible.
    record.sequentialPosition = 777;
    AudioRequest::PrivateData::Put(request.data(), FromPointer(&record));
    EXPECT_EQ(ResetSequentialRead(Ref<AudioRequest>(request.data())), ResultNoError);
    EXPECT_EQ(record.sequentialPosition, 0);
    EXPECT_EQ(stream.nextFrame, 5010); // the descriptor is left as it was

    // The caller's 4444 is ignored: the handler overwrites the request's start with the record's
    // position, first 0, then 100.
    EXPECT_EQ(Request(4444, 100, true), ResultNoError);
    ExpectFrames(0, 100, 0);
    EXPECT_EQ(AudioRequest::StartFrame::Get(request.data()), 0);
    EXPECT_EQ(Request(4444, 100, true), ResultNoError);
    EXPECT_EQ(AudioRequest::StartFrame::Get(request.data()), 100);
    ExpectFrames(0, 100, 100);
    EXPECT_EQ(record.sequentialPosition, 200);

    // A failed sequential request still stores where the descriptor stands.
    chunk.failWith = 22;
    // 10000 frames exceed one window of 8192, so a refill is needed and fails. The descriptor did
    // not move on, so 200 is stored again.
    EXPECT_EQ(Request(0, 10000, true), 22);
    EXPECT_EQ(record.sequentialPosition, 200);
}

TEST_F(Import, OneChannelOfFourThroughItsMap) {
    Configure(4, 3000);
    stream.presentedChannels = 1;
    // Presented channel 0 takes file channel 2: frame 2990 must hold (2990 * 4 + 2) / 32768.
    stream.channelMap.assign(1, 2);
    stream.channelMapInUse = 1;
    EXPECT_EQ(Request(2990, 20), ResultNoError);
    for (uint32_t k = 0; k < 10; ++k)
        ASSERT_EQ(buffers[0][k], fake::CountingValue(4, 2990 + k, 2));
    ExpectAll(10, 20, 0.0f);
}

TEST_F(Import, NullChannelBuffers) {
    // Filled in by hand because Request supplies a buffer array itself.
    AudioRequest::StartFrame::Put(request.data(), 0);
    AudioRequest::FramesWanted::Put(request.data(), 10);
    AudioRequest::ChannelBuffers::Put(request.data(), 0);
    AudioRequest::PrivateData::Put(request.data(), FromPointer(&record));
    EXPECT_EQ(ImportAudio(FileHandle::Resolve(FromPointer(fake::AsFile(chunk))),
                          Ref<AudioRequest>(request.data())),
              ResultCannotServe);
}

TEST_F(Import, AClosedFileIsNotRead) {
    Configure(2, 100000);
    ASSERT_EQ(Request(0, 100), ResultNoError);
    // What CloseFile does before it closes: the frames taken straight from the blocks are
    // put into the window.
    ASSERT_EQ(stream.CompleteWindow(stream.bufferStart, fake::AsFile(chunk)), ResultNoError);
    AudioRequest::StartFrame::Put(request.data(), 50);
    // Frames already in the window are still served; a refill is refused.
    EXPECT_EQ(
        ImportAudio(FileHandle::Resolve(kClosedFileHandle), Ref<AudioRequest>(request.data())),
        ResultNoError);
    AudioRequest::StartFrame::Put(request.data(), 9000);
    EXPECT_EQ(
        ImportAudio(FileHandle::Resolve(kClosedFileHandle), Ref<AudioRequest>(request.data())),
        ResultCannotServe);
    EXPECT_EQ(ImportAudio(FileHandle::Resolve(0), Ref<AudioRequest>(request.data())),
              ResultCannotServe);
    EXPECT_EQ(chunk.reads.size(), 2u);
}

} // namespace
