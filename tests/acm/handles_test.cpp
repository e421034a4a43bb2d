// Stream handles: closed and made-up handles are refused without being followed, and the
// stream table holds up under threads opening, converting and closing at once.
#include "acm_helpers.h"

#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <thread>

using namespace acm_test;

namespace {

void ExpectEveryCallRefuses(HACMSTREAM handle) {
    ACMSTREAMHEADER header{};
    header.cbStruct = sizeof header;
    DWORD out = 0;
    EXPECT_EQ(acmStreamSize(handle, 256, &out, 0), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(acmStreamPrepareHeader(handle, &header, 0), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(acmStreamConvert(handle, &header, 0x34), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(acmStreamUnprepareHeader(handle, &header, 0), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(acmStreamClose(handle, 0), MMSYSERR_INVALHANDLE);
}

TEST(StreamHandles, ClosedAndMadeUpHandlesAreRefused) {
    Format format = ImaFormat(1, 22050, 256, 505);
    HACMSTREAM handle = nullptr;
    WAVEFORMATEX pcm = Pcm(1, 22050);
    ASSERT_EQ(acmStreamOpen(&handle, nullptr, format.get(), &pcm, nullptr, 0, 0,
                            ACM_STREAMOPENF_NONREALTIME),
              0u);
    EXPECT_EQ(acmStreamClose(handle, 1), MMSYSERR_INVALFLAG);
    ASSERT_EQ(acmStreamClose(handle, 0), 0u);
    {
        SCOPED_TRACE("closed");
        ExpectEveryCallRefuses(handle);
    }
    // Values that a pointer-based handle table would follow: null, small numbers, the address
    // of some memory, and of memory that is no longer there.
    auto* block = new char[64];
    volatile uintptr_t freed = reinterpret_cast<uintptr_t>(block); // kept as a number only
    delete[] block;
    char local[64] = {};
    const HACMSTREAM madeUp[] = {nullptr, reinterpret_cast<HACMSTREAM>(1),
                                 reinterpret_cast<HACMSTREAM>(0xFFFFFFFF),
                                 reinterpret_cast<HACMSTREAM>(local),
                                 reinterpret_cast<HACMSTREAM>(static_cast<uintptr_t>(freed))};
    for (HACMSTREAM h : madeUp) {
        SCOPED_TRACE(reinterpret_cast<uintptr_t>(h));
        ExpectEveryCallRefuses(h);
    }
}

TEST(StreamHandles, HandlesAreNotReusedAfterClose) {
    Format format = G711Format(WAVE_FORMAT_ALAW, 1, 8000);
    WAVEFORMATEX pcm = Pcm(1, 8000);
    HACMSTREAM first = nullptr, second = nullptr;
    ASSERT_EQ(acmStreamOpen(&first, nullptr, format.get(), &pcm, nullptr, 0, 0, 4), 0u);
    ASSERT_EQ(acmStreamClose(first, 0), 0u);
    ASSERT_EQ(acmStreamOpen(&second, nullptr, format.get(), &pcm, nullptr, 0, 0, 4), 0u);
    EXPECT_NE(first, second) << "a stale handle would reach the new stream";
    ExpectEveryCallRefuses(first);
    EXPECT_EQ(acmStreamClose(second, 0), 0u);
}

// Threads open, convert and close their own streams while others convert on one shared
// stream with headers of their own, each checking every result against a single-threaded
// decode. Run under valgrind --tool=helgrind to check the locking itself.
TEST(StreamHandles, ThreadsShareTheTable) {
    Format format = MsAdpcmFormat(2, 22050, 512, 500);
    WAVEFORMATEX pcm = Pcm(2, 22050);
    std::vector<uint8_t> block(512);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(i * 37 + 11);
    block[0] = 1, block[1] = 4;

    auto decode = [&](HACMSTREAM stream, std::vector<uint8_t>& src, std::vector<uint8_t>& dst) {
        ACMSTREAMHEADER header{};
        header.cbStruct = sizeof header;
        header.pbSrc = src.data();
        header.cbSrcLength = static_cast<DWORD>(src.size());
        header.pbDst = dst.data();
        header.cbDstLength = static_cast<DWORD>(dst.size());
        MMRESULT r = acmStreamPrepareHeader(stream, &header, 0);
        if (r == 0)
            r = acmStreamConvert(stream, &header, 0x34);
        if (acmStreamUnprepareHeader(stream, &header, 0) != 0 && r == 0)
            r = 1;
        return r == 0 && header.cbDstLengthUsed == dst.size() ? 0 : 1;
    };
    HACMSTREAM shared = nullptr;
    ASSERT_EQ(acmStreamOpen(&shared, nullptr, format.get(), &pcm, nullptr, 0, 0, 4), 0u);
    std::vector<uint8_t> expected(2000), src = block;
    ASSERT_EQ(decode(shared, src, expected), 0);

    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            std::vector<uint8_t> mySrc = block, dst(2000);
            for (int i = 0; i < 50; ++i) {
                HACMSTREAM own = shared;
                if (t % 2 == 0) {
                    if (acmStreamOpen(&own, nullptr, format.get(), &pcm, nullptr, 0, 0, 4) != 0) {
                        ++failures;
                        continue;
                    }
                }
                if (decode(own, mySrc, dst) != 0 || dst != expected)
                    ++failures;
                if (own != shared && acmStreamClose(own, 0) != 0)
                    ++failures;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(acmStreamClose(shared, 0), 0u);
}

} // namespace
