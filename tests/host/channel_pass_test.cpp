// A pass over a file offered one channel at a time, as a host makes it: every channel's record
// reads the same stretch in turn. The blocks are each read once (none is read again while it
// is in flight or still cached), and what the pass holds stays within the host's cache budget
// and the few blocks the read-ahead keeps in flight.
#include "support/media.h"
#include "support/plugin_fixture.h"

#include <hostsdk/block_cache.h>
#include <hostsdk/host_file.h>

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <platform_testing.h>
#endif

#include <algorithm>
#include <memory>
#include <vector>

using namespace testing_support;
using hostsdk::HostFile;

namespace {

constexpr uint64_t MiB = 1 << 20;

class ChannelPass : public PluginTest {
protected:
    void TearDown() override {
#if !defined(_WIN32)
        PlatformTestSetCompletionDelay(0);
#endif
        file.reset();
        hostsdk::BlockCache::Get().SetBudget(hostsdk::BlockCache::kDefaultBudget);
        PluginTest::TearDown();
    }
    std::unique_ptr<HostFile> file;
};

TEST_F(ChannelPass, ReadsEachBlockOnceWithinTheCacheBudget) {
    constexpr uint16_t kChannels = 8;
    constexpr uint32_t kFrames = 1 << 20; // 24 MiB of 24-bit frames: 25 blocks
    const std::string path = TempDir() + "/eight.wav";
    WriteFile(path, PcmWave(kChannels, 48000, 24, kFrames));
    const uint64_t blocks = (44 + uint64_t(kFrames) * kChannels * 3 + MiB - 1) / MiB;

    hostsdk::BlockCache& cache = hostsdk::BlockCache::Get();
    const uint64_t budget = 12 * MiB;
    cache.Clear();
    cache.SetBudget(budget);
    file = std::make_unique<HostFile>(plugin_);
    ASSERT_EQ(file->Open(path), hostsdk::ResultNoError);
    ASSERT_EQ(file->Describe(), hostsdk::ResultNoError);
    ASSERT_EQ(file->Records().size(), size_t(kChannels));
    cache.ResetCounts();
#if !defined(_WIN32)
    // Read-aheads complete late, as from a disk: the records reach blocks still in flight.
    PlatformTestSetCompletionDelay(2);
#endif

    const uint32_t request = 16384;
    std::vector<float> plane(request);
    float* buffers[] = {plane.data()};
    uint64_t mostHeld = 0;
    for (uint32_t at = 0; at < kFrames; at += request) {
        for (const HostFile::Record& r : file->Records()) {
            ASSERT_EQ(file->Import(r, at, request, buffers), hostsdk::ResultNoError) << at;
            mostHeld = std::max(mostHeld, cache.Counters().bytesHeld);
        }
    }
    // One insertion per block: a block read twice would be stored twice.
    EXPECT_EQ(cache.Counters().insertions, blocks) << cache.Counters().evictions << " evictions";
    EXPECT_LE(cache.Counters().cachedBytes, budget);
    // The cache's blocks, those in flight and the one in use.
    EXPECT_LE(mostHeld, budget + (4 + 2) * MiB);
    file->Close();
}

} // namespace
