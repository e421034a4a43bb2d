// Read-ahead: asynchronous block reads that the worker completes into the cache, and what
// happens to requests that fail, that no one waits for, or that cannot be had.
#include "fileio/fileio_fixture.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace fileio_test;
using sondrel::CurrentReadAheadState;

namespace {

constexpr int64_t MiB = 1 << 20;

// Waits (a bounded while) until no request is pending.
bool AllRetired() {
    for (int i = 0; i < 2000; ++i) {
        if (CurrentReadAheadState().pendingRequests == 0)
            return true;
        Sleep(1);
    }
    return false;
}

TEST_F(FileIoTest, ReadAheadFillsTheCacheThroughTheWorker) {
    std::string path = MakePatternFile("ahead.bin", 2 * MiB + 10);
    uint32_t slot = 0;
    ASSERT_EQ(Open(path, 0, 11, slot), hostsdk::ResultNoError);
    auto* file = FileOf(slot);
    EXPECT_GE(file->QueueReadAhead(2), 0);
    ASSERT_TRUE(AllRetired());
    EXPECT_EQ(CurrentReadAheadState().freeRequests, size_t(sondrel::kReadRequestCount));
    EXPECT_EQ(Counters().cachedBlocks, 1u);

#if !defined(_WIN32)
    const unsigned long reads = PlatformTestReadCount();
#endif
    hostsdk::BlockCache::Get().ResetCounts();
    // The whole of the last block: a read from disk may fill the rest of its last sector
    // with zeros itself, so only the bytes beyond that sector show who zero-filled the block.
    std::vector<uint8_t> out(static_cast<size_t>(MiB), 0xEE);
    EXPECT_EQ(ReadBlocks(file, 2 * MiB, static_cast<int32_t>(MiB), out.data()), 0);
#if !defined(_WIN32)
    EXPECT_EQ(PlatformTestReadCount(), reads) << "served from the block the worker cached";
#endif
    EXPECT_EQ(Counters().hits, 1u) << "served from the block the worker cached";
    EXPECT_EQ(Counters().insertions, 0u);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(out[static_cast<size_t>(i)], PatternByte(2 * MiB + i));
    size_t nonZero = 0;
    for (size_t i = 10; i < out.size(); ++i)
        nonZero += out[i] != 0;
    EXPECT_EQ(nonZero, 0u) << "zeros past the end, as in a direct read";

    // A cached block issues no read and leaves the pool alone; no block past the end.
    EXPECT_GE(file->QueueReadAhead(2), 0);
#if !defined(_WIN32)
    EXPECT_EQ(PlatformTestReadCount(), reads);
#endif
    EXPECT_EQ(CurrentReadAheadState().pendingRequests, 0u);
    EXPECT_EQ(CurrentReadAheadState().freeRequests, size_t(sondrel::kReadRequestCount));
    EXPECT_EQ(Counters().hits, 2u);
    EXPECT_EQ(file->QueueReadAhead(3), hostsdk::ResultReadRejected);
    EXPECT_EQ(file->QueueReadAhead(-1), hostsdk::ResultReadRejected);
    Close(slot);
    EXPECT_EQ(Counters().liveBuffers, Counters().cachedBlocks) << "no reference left behind";
}

TEST_F(FileIoTest, CloseWaitsForItsFilesPendingReads) {
    // Our layer holds the completions back, so that the reads are surely pending when Close
    // runs; Windows cannot be made to, and there they may or may not have completed by then.
    std::string path = MakePatternFile("slow.bin", 3 * MiB);
    uint32_t slot = 0, other = 0;
    ASSERT_EQ(Open(path, 0, 12, slot), hostsdk::ResultNoError);
    ASSERT_EQ(Open(path, 0, 13, other), hostsdk::ResultNoError);
#if !defined(_WIN32)
    PlatformTestSetCompletionDelay(150);
#endif
    EXPECT_GE(FileOf(slot)->QueueReadAhead(0), 0);
    EXPECT_GE(FileOf(slot)->QueueReadAhead(1), 0);
    EXPECT_GE(FileOf(other)->QueueReadAhead(2), 0);
#if !defined(_WIN32)
    EXPECT_EQ(CurrentReadAheadState().pendingRequests, 3u);
#endif
    Close(slot);
    // Close returned only once the worker had retired this file's requests; cancelled, their
    // blocks never reached the cache.
    EXPECT_LE(CurrentReadAheadState().pendingRequests, 1u) << "only the other file's read";
    uint32_t probe = 0;
#if !defined(_WIN32)
    EXPECT_LT(hostsdk::BlockCache::Get().FindBlock(12, 0, &probe), 0);
    EXPECT_LT(hostsdk::BlockCache::Get().FindBlock(12, 1, &probe), 0);
#endif
    ASSERT_TRUE(AllRetired());
    EXPECT_GE(hostsdk::BlockCache::Get().FindBlock(13, 2, &probe), 0) << "the other file's block";
    hostsdk::BlockCache::Get().DisposeBuffer(probe);
    Close(other);
    EXPECT_EQ(CurrentReadAheadState().freeRequests, size_t(sondrel::kReadRequestCount));
    EXPECT_EQ(Counters().liveBuffers, Counters().cachedBlocks);
}

TEST_F(FileIoTest, FailedReadAheadsAreRetiredAndNotCached) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs reads failed on demand, which only our Win32 layer can do";
#else
    std::string path = MakePatternFile("failing.bin", 2 * MiB);
    uint32_t slot = 0;
    ASSERT_EQ(Open(path, 0, 14, slot), hostsdk::ResultNoError);
    // A read that cannot start: no completion will come for it.
    PlatformTestFailNextRead(ERROR_READ_FAULT, FALSE);
    EXPECT_EQ(FileOf(slot)->QueueReadAhead(0), hostsdk::ResultIoError);
    EXPECT_EQ(CurrentReadAheadState().pendingRequests, 0u);
    EXPECT_EQ(CurrentReadAheadState().freeRequests, size_t(sondrel::kReadRequestCount));
    EXPECT_EQ(Counters().liveBuffers, 0u);
    // A read whose completion reports the failure.
    PlatformTestFailNextRead(ERROR_READ_FAULT, TRUE);
    EXPECT_GE(FileOf(slot)->QueueReadAhead(1), 0);
    ASSERT_TRUE(AllRetired());
    EXPECT_EQ(Counters().cachedBlocks, 0u);
    EXPECT_EQ(Counters().liveBuffers, 0u);
    EXPECT_EQ(CurrentReadAheadState().freeRequests, size_t(sondrel::kReadRequestCount));
    Close(slot); // returns: nothing of this file is pending
    EXPECT_EQ(CurrentReadAheadState().workerThread, nullptr);
#endif
}

TEST_F(FileIoTest, ReadAheadWithoutAFreeRequestIsRefused) {
    std::string path = MakePatternFile("busy.bin", MiB);
    uint32_t slot = 0;
    ASSERT_EQ(Open(path, 0, 15, slot), hostsdk::ResultNoError);
    // Every request in flight, as far as QueueReadAhead can tell.
    sondrel::RequestList taken;
    sondrel::ioMutex.Lock(nullptr);
    taken.splice(taken.end(), sondrel::freeRequests);
    sondrel::ioMutex.Unlock();
#if !defined(_WIN32)
    const unsigned long reads = PlatformTestReadCount();
#endif
    EXPECT_EQ(FileOf(slot)->QueueReadAhead(0), hostsdk::ResultOutOfMemory);
#if !defined(_WIN32)
    EXPECT_EQ(PlatformTestReadCount(), reads);
#endif
    EXPECT_EQ(CurrentReadAheadState().pendingRequests, 0u);
    EXPECT_EQ(Counters().liveBuffers, 0u);
    sondrel::ioMutex.Lock(nullptr);
    sondrel::freeRequests.splice(sondrel::freeRequests.end(), taken);
    sondrel::ioMutex.Unlock();
    Close(slot);
}

// The last close stops the worker even when its stop packet cannot be posted (no memory for
// it): waiting for the thread regardless would wait for ever.
TEST_F(FileIoTest, TheLastCloseEndsTheWorkerWhenItsStopPacketCannotBePosted) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs a post failed on demand, which only our Win32 layer can do";
#else
    std::string path = MakePatternFile("unposted.bin", MiB);
    const int threadsBefore = ProcessThreads();
    const unsigned handlesBefore = PlatformTestOpenHandles();
    uint32_t slot = 0;
    ASSERT_EQ(Open(path, 0, 16, slot), hostsdk::ResultNoError);
    ASSERT_NE(CurrentReadAheadState().workerThread, nullptr);
    // The worker is waiting on its port by then (one that has not begun would see its stop
    // without a packet).
    Sleep(100);
    PlatformTestFailNextPost(ERROR_NOT_ENOUGH_MEMORY);
    std::mutex lock;
    std::condition_variable changed;
    bool closed = false;
    std::thread closer([&] {
        Close(slot);
        std::lock_guard<std::mutex> guard(lock);
        closed = true;
        changed.notify_all();
    });
    {
        std::unique_lock<std::mutex> held(lock);
        if (!changed.wait_for(held, std::chrono::seconds(20), [&] { return closed; })) {
            fprintf(stderr, "HUNG: the last close did not return\n");
            abort();
        }
    }
    closer.join();
    EXPECT_EQ(CurrentReadAheadState().workerThread, nullptr);
    EXPECT_EQ(ProcessThreads(), threadsBefore);
    EXPECT_EQ(PlatformTestOpenHandles(), handlesBefore);
#endif
}

TEST_F(FileIoTest, AfterTheLastCloseNoThreadAndNoBufferReferenceRemain) {
    std::string a = MakePatternFile("last-a.wav", 3 << 20), b = MakePatternFile("last-b.wav", 5000);
    const int threadsBefore = ProcessThreads();
    uint32_t slotA = 0, slotB = 0;
    ASSERT_EQ(Open(a, 0, 21, slotA), 0);
    ASSERT_EQ(Open(b, 0, 22, slotB), 0);
    EXPECT_EQ(ProcessThreads(), threadsBefore + 1);
    std::vector<uint8_t> out(1 << 20);
    EXPECT_EQ(ReadBlocks(FileOf(slotA), 1000, 2 << 20, std::vector<uint8_t>(2 << 20).data()), 0);
    EXPECT_EQ(ReadBlocks(FileOf(slotB), 0, 5000, out.data()), 0);
    EXPECT_EQ(FileOf(slotA)->QueueReadAhead(0), 0) << "cached already";
    EXPECT_GE(FileOf(slotA)->QueueReadAhead(2), 0);
    EXPECT_EQ(sondrel::CloseFile(&slotA, nullptr), 0);
    EXPECT_EQ(sondrel::DisposeFile(&slotB, nullptr), 0);
    EXPECT_EQ(ProcessThreads(), threadsBefore);
    hostsdk::CacheCounters c = hostsdk::BlockCache::Get().Counters();
    EXPECT_EQ(c.liveBuffers, c.cachedBlocks) << "only the cache's own references are left";
    hostsdk::BlockCache::Get().Clear();
    EXPECT_EQ(hostsdk::BlockCache::Get().Counters().liveBuffers, 0u);
    EXPECT_EQ(hostsdk::BlockCache::Get().Counters().bytesHeld, 0u);
}

// The read-ahead that Read keeps up while a file is read forward. On our layer the
// completions are held back, so that what is in flight can be seen.
struct ForwardReading : FileIoTest {
    static constexpr int64_t kBlocks = 9;
    static constexpr int64_t kSize = (kBlocks - 1) * MiB + 10; // the last block is short
    void SetUp() override {
        FileIoTest::SetUp();
        path = MakePatternFile("forward.bin", kSize);
        ASSERT_EQ(Open(path, 0, 31, slot), hostsdk::ResultNoError);
        file = FileOf(slot);
    }
    void TearDown() override {
        if (slot != hostsdk::kClosedFileHandle)
            Close(slot);
        hostsdk::BlockCache::Get().SetBudget(hostsdk::BlockCache::kDefaultBudget);
        FileIoTest::TearDown();
    }
    // Reads `count` bytes at `position` and checks them.
    void ReadChecked(int64_t position, int32_t count) {
        std::vector<uint8_t> out(static_cast<size_t>(count), 0xEE);
        ASSERT_EQ(ReadBlocks(file, position, count, out.data()), 0) << "at " << position;
        for (int32_t i = 0; i < count; ++i) {
            const uint8_t expected = position + i < kSize ? PatternByte(position + i) : 0;
            ASSERT_EQ(out[static_cast<size_t>(i)], expected) << "byte " << position + i;
        }
    }
    std::string path;
    uint32_t slot = 0;
    sondrel::CachedFile* file = nullptr;
};

TEST_F(ForwardReading, KeepsABoundedNumberInFlightAndNonePastTheEnd) {
#if !defined(_WIN32)
    PlatformTestSetCompletionDelay(30);
    const unsigned long readsBefore = PlatformTestReadCount();
#endif
    // 32 KiB pieces from the start to the end, as a first pass reads.
    size_t mostInFlight = 0;
    for (int64_t at = 0; at < kSize; at += 32768) {
        ReadChecked(at, static_cast<int32_t>(std::min<int64_t>(32768, kSize - at)));
        mostInFlight = std::max(mostInFlight, CurrentReadAheadState().pendingRequests);
        EXPECT_LE(file->QueuedThrough(), kBlocks - 1) << "never past the end";
        ASSERT_LE(CurrentReadAheadState().pendingRequests, size_t(sondrel::kReadAheadDepth));
    }
#if !defined(_WIN32)
    EXPECT_EQ(mostInFlight, size_t(sondrel::kReadAheadDepth)) << "the disk kept busy";
    // Every block came from the disk once: the blocks in flight were waited for, not read
    // a second time.
    EXPECT_EQ(PlatformTestReadCount() - readsBefore, static_cast<unsigned long>(kBlocks));
#endif
    EXPECT_EQ(file->QueuedThrough(), kBlocks - 1);
    EXPECT_EQ(file->ReadAheadDepth(), sondrel::kReadAheadDepth) << "the cache held them all";
    ASSERT_TRUE(AllRetired());
    EXPECT_EQ(Counters().cachedBlocks, static_cast<uint64_t>(kBlocks));
}

#if !defined(_WIN32)
double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}
double WallSeconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// A reader that needs a block in flight sleeps until the worker has it, and so does Close:
// with every completion late, the reading thread uses a small part of the time it takes.
TEST_F(ForwardReading, WaitingForLateBlocksTakesNoProcessorTime) {
    PlatformTestSetCompletionDelay(40);
    std::vector<uint8_t> out(65536);
    const double wall0 = WallSeconds(), cpu0 = ThreadCpuSeconds();
    for (int64_t at = 0; at < kSize; at += 65536)
        ASSERT_EQ(ReadBlocks(file, at, 65536, out.data()), 0) << at;
    ReadChecked(0, 4096); // a jump back, so that blocks are in flight when Close comes
    Close(slot);
    slot = hostsdk::kClosedFileHandle;
    const double wall = WallSeconds() - wall0, cpu = ThreadCpuSeconds() - cpu0;
    EXPECT_GE(wall, 0.04) << "the completions came late";
    EXPECT_LT(cpu, wall / 4) << "cpu " << cpu << " s, wall " << wall << " s: a busy wait";
}
#endif

// A file offered one channel at a time: each channel's record reads the same stretch in
// turn, so the reading steps back at every record while the blocks ahead are in flight.
// Each of those is waited for (and never queued again), so every block comes from the disk
// once.
TEST_F(ForwardReading, ABlockInFlightIsNeverReadTwice) {
#if !defined(_WIN32)
    PlatformTestSetCompletionDelay(60);
    const unsigned long readsBefore = PlatformTestReadCount();
#endif
    const int64_t stretch = 3 * MiB / 2;
    for (int64_t from = 0; from < kSize; from += stretch)
        for (int record = 0; record < 4; ++record)
            for (int64_t at = from; at < std::min(kSize, from + stretch); at += 32768)
                ReadChecked(at, static_cast<int32_t>(std::min<int64_t>(32768, kSize - at)));
#if !defined(_WIN32)
    EXPECT_EQ(PlatformTestReadCount() - readsBefore, static_cast<unsigned long>(kBlocks));
#endif
    EXPECT_EQ(file->ReadAheadDepth(), sondrel::kReadAheadDepth) << "the cache held them all";
    ASSERT_TRUE(AllRetired());
    EXPECT_EQ(Counters().cachedBlocks, static_cast<uint64_t>(kBlocks));
}

TEST_F(ForwardReading, ARandomPatternQueuesNothing) {
#if !defined(_WIN32)
    const unsigned long readsBefore = PlatformTestReadCount();
#endif
    for (int64_t block : {5, 2, 7, 3, 1, 8, 4}) {
        ReadChecked(block * MiB + 100, 1000);
        EXPECT_EQ(CurrentReadAheadState().pendingRequests, 0u) << "block " << block;
    }
#if !defined(_WIN32)
    EXPECT_EQ(PlatformTestReadCount() - readsBefore, 7u) << "the blocks asked for, no more";
#endif
    EXPECT_EQ(Counters().cachedBlocks, 7u);
}

TEST_F(ForwardReading, CloseWithReadsInFlightCancelsThem) {
#if !defined(_WIN32)
    PlatformTestSetCompletionDelay(150);
#endif
    ReadChecked(0, 4096); // the first pass starts: blocks 1 to 4 go in flight
    EXPECT_EQ(file->QueuedThrough(), sondrel::kReadAheadDepth);
#if !defined(_WIN32)
    EXPECT_EQ(CurrentReadAheadState().pendingRequests, size_t(sondrel::kReadAheadDepth));
#endif
    Close(slot);
    slot = hostsdk::kClosedFileHandle;
    EXPECT_EQ(CurrentReadAheadState().pendingRequests, 0u) << "Close waited for them";
    EXPECT_EQ(CurrentReadAheadState().freeRequests, size_t(sondrel::kReadRequestCount));
#if !defined(_WIN32)
    EXPECT_EQ(Counters().cachedBlocks, 1u) << "cancelled blocks never reach the cache";
#endif
    EXPECT_EQ(Counters().liveBuffers, Counters().cachedBlocks) << "no reference left behind";
}

TEST_F(ForwardReading, ASmallCacheStillServesAndLowersTheDepth) {
    // Room for two blocks: four read ahead evict one another before they are used.
    hostsdk::BlockCache::Get().SetBudget(2 * MiB);
    for (int64_t at = 0; at < kSize; at += 65536)
        ReadChecked(at, static_cast<int32_t>(std::min<int64_t>(65536, kSize - at)));
    EXPECT_LT(file->ReadAheadDepth(), sondrel::kReadAheadDepth);
    ASSERT_TRUE(AllRetired());
    EXPECT_LE(Counters().cachedBytes, uint64_t(2 * MiB));
    // Read again from the start: the same bytes.
    for (int64_t at = 0; at < kSize; at += 65536)
        ReadChecked(at, static_cast<int32_t>(std::min<int64_t>(65536, kSize - at)));
}

// A host buffer not aligned as the unbuffered handle needs: the read-ahead is refused before
// the system is asked (which would refuse it too), and its request and buffer go back.
TEST_F(FileIoTest, AReadAheadIntoAMisalignedBufferIsNeverIssued) {
    std::string path = MakePatternFile("skewed-ahead.bin", 2 * MiB + 10);
    static int32_t (*dispose)(uint32_t) = [](uint32_t b) -> int32_t {
        return hostsdk::BlockCache::Get().DisposeBuffer(b);
    };
    static int32_t (*skewed)(uint32_t, int32_t, void**) = [](uint32_t b, int32_t access,
                                                             void** data) -> int32_t {
        int32_t result = hostsdk::BlockCache::Get().GetBufferData(b, access, data);
        if (result >= 0 && access == hostsdk::kBufferAccessWrite)
            *data = static_cast<uint8_t*>(*data) + 8;
        return result;
    };
    unsigned char buffers[hostsdk::BufferSuite::kSize] = {};
    hostsdk::BufferSuite::DisposeBuffer::Put(
        buffers, hostsdk::FromPointer(reinterpret_cast<void*>(dispose)));
    hostsdk::BufferSuite::GetBufferData::Put(buffers,
                                             hostsdk::FromPointer(reinterpret_cast<void*>(skewed)));
    hostsdk::Host::Get().RegisterSuite(hostsdk::BufferSuite::kName, hostsdk::BufferSuite::kVersion,
                                       buffers);
    uint32_t slot = 0;
    ASSERT_EQ(Open(path, 0, 13, slot), hostsdk::ResultNoError);
    const hostsdk::CacheCounters was = Counters();
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(FileOf(slot)->QueueReadAhead(1), hostsdk::ResultIoError);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS)) << "the system was asked, and refused";
    EXPECT_EQ(CurrentReadAheadState().pendingRequests, 0u);
    EXPECT_EQ(CurrentReadAheadState().freeRequests, size_t(sondrel::kReadRequestCount));
    EXPECT_EQ(Counters().cachedBlocks, was.cachedBlocks);
    EXPECT_EQ(Counters().liveBuffers, was.liveBuffers);
    Close(slot);
    hostsdk::RegisterDefaultSuites(hostsdk::Host::Get());
}

} // namespace
