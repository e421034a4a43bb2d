// Eight threads opening, reading and closing their own files 200 times each; four of them
// read copies of one file under one shared cache key. Run natively and under Helgrind
// (tests/fileio/CMakeLists.txt): the worker starts and stops over and over as the count of
// open files passes through zero, read-aheads are cancelled by closes, and the cache is
// emptied now and then so that blocks are read, shared and evicted concurrently.
#include "fileio/fileio_fixture.h"

#include <thread>
#include <vector>

using namespace fileio_test;

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 200;
constexpr int64_t kFileBytes = 2 * (1 << 20) + 3000; // three blocks, the last one short
constexpr uint32_t kSharedKey = 900;

struct Worker {
    std::string path;
    uint32_t cacheKey;
    int failures = 0;
    std::string firstFailure;
};

void RunRounds(Worker& w, int index, int rounds = kRounds) {
    std::vector<uint8_t> out(6000);
    for (int round = 0; round < rounds; ++round) {
        uint32_t slot = 0;
        int32_t result = Open(w.path, 0, w.cacheKey, slot);
        if (result != 0) {
            if (w.failures++ == 0)
                w.firstFailure = "open answered " + std::to_string(result);
            continue;
        }
        sondrel::CachedFile* file = FileOf(slot);
        // Positions that walk over both block boundaries and the end of the file.
        const int64_t position = (int64_t(round) * 7919 * (index + 1)) % (kFileBytes + 2000);
        const int32_t count = 1 + (round * 131 + index) % 5999;
        result = ReadBlocks(file, position, count, out.data());
        for (int32_t i = 0; result == 0 && i < count; ++i) {
            const int64_t at = position + i;
            const uint8_t expected = at < kFileBytes ? PatternByte(at) : 0;
            if (out[static_cast<size_t>(i)] != expected) {
                result = -1000;
                break;
            }
        }
        if (result != 0 && w.failures++ == 0)
            w.firstFailure =
                "read at " + std::to_string(position) + " answered " + std::to_string(result);
        file->QueueReadAhead((round + index) % 3);
        if (round % 50 == 25)
            hostsdk::BlockCache::Get().Clear();
        Close(slot);
    }
}

TEST_F(FileIoTest, StressEightThreadsOpenReadAndClose) {
    std::vector<Worker> workers(kThreads);
    for (int i = 0; i < kThreads; ++i) {
        workers[i].path = MakePatternFile("stress" + std::to_string(i) + ".bin", kFileBytes);
        workers[i].cacheKey = i < 4 ? kSharedKey : kSharedKey + 1 + i;
    }
    // One round on this thread first: the layers' lazily made statics (locks, tables) come
    // into being here, before the threads exist. Their initialisation is thread-safe, but
    // valgrind's race detectors do not see the guard that makes it so.
    Worker warmUp;
    warmUp.path = workers[0].path;
    warmUp.cacheKey = kSharedKey + 100;
    RunRounds(warmUp, 0, 1);
    hostsdk::BlockCache::Get().Clear();

    const int threadsBefore = ProcessThreads();
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&workers, i] { RunRounds(workers[i], i); });
    for (std::thread& t : threads)
        t.join();
    for (const Worker& w : workers)
        EXPECT_EQ(w.failures, 0) << w.path << ": " << w.firstFailure;

    sondrel::ReadAheadState state = sondrel::CurrentReadAheadState();
    EXPECT_EQ(state.openFiles, 0);
    EXPECT_EQ(state.workerThread, nullptr);
    EXPECT_EQ(state.pendingRequests, 0u);
    EXPECT_EQ(state.freeRequests, size_t(sondrel::kReadRequestCount));
    EXPECT_EQ(ProcessThreads(), threadsBefore);
    hostsdk::CacheCounters c = Counters();
    EXPECT_EQ(c.liveBuffers, c.cachedBlocks) << "no reference outside the cache";
    EXPECT_GT(c.hits, 0u);
}

} // namespace
