// The host's buffers and block cache, through the suites as the importer reaches them.
#include <hostsdk/block_cache.h>
#include <hostsdk/host.h>

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <vector>

using namespace hostsdk;

namespace {

class BlockCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        cache.Clear();
        cache.ResetCounts();
        cache.SetBudget(BlockCache::kDefaultBudget);
        cache.SetNewBufferFill(BlockCache::kNewBufferFill);
    }
    void TearDown() override {
        cache.Clear();
        cache.SetBudget(BlockCache::kDefaultBudget);
    }
    uint32_t NewBuffer(uint32_t size = 1000) {
        uint32_t b = 0;
        EXPECT_GE(cache.CreateBuffer(&b, kBufferKindBlock, size, 16), 0);
        return b;
    }
    BlockCache& cache = BlockCache::Get();
};

TEST_F(BlockCacheTest, BuffersAreAlignedAsAskedAndBadRequestsRefused) {
    for (uint32_t alignment : {1u, 512u, 4096u, 65536u}) {
        uint32_t b = 0;
        ASSERT_GE(cache.CreateBuffer(&b, kBufferKindBlock, 1 << 20, alignment), 0);
        EXPECT_NE(b, 0u);
        void* data = nullptr;
        ASSERT_GE(cache.GetBufferData(b, kBufferAccessWrite, &data), 0);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % alignment, 0u) << alignment;
        // New buffers hold stale bytes, as a host's recycled ones do: never zeros.
        const auto* bytes = static_cast<const unsigned char*>(data);
        // Counted instead of asserted byte by byte, so a wrong fill gives one failure and not a
        // million.
        size_t stale = 0;
        for (size_t i = 0; i < (1u << 20); ++i)
            stale += bytes[i] == BlockCache::kNewBufferFill;
        EXPECT_EQ(stale, 1u << 20) << alignment;
        uint32_t size = 0;
        ASSERT_GE(cache.GetBufferSize(b, &size), 0);
        EXPECT_EQ(size, 1u << 20);
        cache.DisposeBuffer(b);
    }
    uint32_t b = 0;
    // Each case breaks one requirement and keeps the others valid. 24 is no power of two, and
    // 0xFFFFFFF0 + 4096 wraps to 4080 in 32 bits, which would pass for a small request.
    struct Case {
        const char* what;
        uint32_t* out;
        int32_t kind;
        uint32_t size, alignment;
    } cases[] = {
        {"other kind", &b, 1, 100, 16},
        {"no size", &b, kBufferKindBlock, 0, 16},
        {"odd alignment", &b, kBufferKindBlock, 100, 24},
        {"no alignment", &b, kBufferKindBlock, 100, 0},
        {"no handle slot", nullptr, kBufferKindBlock, 100, 16},
        {"size overflowing with its alignment", &b, kBufferKindBlock, 0xFFFFFFF0u, 4096},
    };
    for (const Case& c : cases)
        EXPECT_LT(cache.CreateBuffer(c.out, c.kind, c.size, c.alignment), 0) << c.what;
    // Zero shows both that the loop gave back its buffers and that no refused request left one
    // behind.
    EXPECT_EQ(cache.Counters().liveBuffers, 0u);
    // Unknown handles are refused by every function.
    void* data;
    uint32_t size;
    EXPECT_LT(cache.DisposeBuffer(12345), 0);
    EXPECT_LT(cache.GetBufferData(0, kBufferAccessRead, &data), 0);
    EXPECT_LT(cache.GetBufferSize(77, &size), 0);
    EXPECT_LT(cache.AddBlock(1, 77, 0), 0);
}

TEST_F(BlockCacheTest, BlocksAreSharedByKeyAndCountedByReference) {
    uint32_t b = NewBuffer();
    ASSERT_GE(cache.AddBlock(7, b, 3), 0);
    EXPECT_EQ(cache.References(b), 2u) << "the cache holds a reference of its own";
    uint32_t found1 = 0, found2 = 0, other = 0;
    EXPECT_GE(cache.FindBlock(7, 3, &found1), 0);
    EXPECT_GE(cache.FindBlock(7, 3, &found2), 0);
    EXPECT_EQ(found1, b);
    EXPECT_EQ(found2, b);
    // One reference from the creator, one from the cache and one from each of the two finds.
    EXPECT_EQ(cache.References(b), 4u);
    EXPECT_LT(cache.FindBlock(8, 3, &other), 0) << "another key sees other blocks";
    EXPECT_LT(cache.FindBlock(7, 4, &other), 0);
    EXPECT_EQ(other, 0u);
    void* data;
    EXPECT_LT(cache.GetBufferData(b, kBufferAccessWrite, &data), 0)
        << "a cached block is shared: it is not filled again";
    EXPECT_GE(cache.GetBufferData(b, kBufferAccessRead, &data), 0);

    // A second fill of the same block leaves the first in place.
    uint32_t twin = NewBuffer();
    // Adding a block that is already there succeeds without taking a reference, so the caller's
    // single dispose frees the twin.
    EXPECT_GE(cache.AddBlock(7, twin, 3), 0);
    EXPECT_EQ(cache.References(twin), 1u);
    cache.DisposeBuffer(twin);

    // Four lookups, of which only the two for key 7, block 3 hit. The twin counts as no insertion,
    // and once disposed it holds no bytes.
    CacheCounters c = cache.Counters();
    EXPECT_EQ(c.lookups, 4u);
    EXPECT_EQ(c.hits, 2u);
    EXPECT_EQ(c.insertions, 1u);
    EXPECT_EQ(c.cachedBlocks, 1u);
    EXPECT_EQ(c.liveBuffers, 1u);
    EXPECT_EQ(c.bytesHeld, 1000u);
    // Gives back the creator's reference and those of the two finds, which leaves the cache's own.
    // Clear drops that one, and a handle that is gone reports 0 references.
    for (int i = 0; i < 3; ++i)
        cache.DisposeBuffer(b);
    EXPECT_EQ(cache.References(b), 1u);
    cache.Clear();
    EXPECT_EQ(cache.References(b), 0u);
    EXPECT_EQ(cache.Counters().liveBuffers, 0u);
    EXPECT_EQ(cache.Counters().bytesHeld, 0u);
}

TEST_F(BlockCacheTest, LeastRecentlyUsedBlocksGoPastTheBudgetButNeverHeldOnes) {
    // Room for exactly three buffers of 1000 bytes, so the fourth must push one out.
    cache.SetBudget(3000);
    uint32_t blocks[4];
    for (int i = 0; i < 3; ++i) {
        blocks[i] = NewBuffer();
        cache.AddBlock(1, blocks[i], i);
        if (i != 0)
            cache.DisposeBuffer(blocks[i]); // block 0 stays held by us
    }
    uint32_t touched;
    ASSERT_GE(cache.FindBlock(1, 1, &touched), 0); // block 1 is now more recent than block 2
    cache.DisposeBuffer(touched);

    // From oldest to newest the cache now holds 0, 2, 1. The new block brings it to 4000 bytes,
    // and as 0 is held, block 2 is the one to go.
    blocks[3] = NewBuffer();
    cache.AddBlock(1, blocks[3], 3);
    cache.DisposeBuffer(blocks[3]);
    uint32_t probe;
    EXPECT_GE(cache.FindBlock(1, 0, &probe), 0) << "held: kept although the oldest";
    cache.DisposeBuffer(probe);
    // A failed find hands out no reference, so there is nothing to dispose here.
    EXPECT_LT(cache.FindBlock(1, 2, &probe), 0) << "the least recently used free block goes";
    EXPECT_GE(cache.FindBlock(1, 1, &probe), 0);
    cache.DisposeBuffer(probe);
    EXPECT_EQ(cache.Counters().evictions, 1u);
    EXPECT_EQ(cache.Counters().cachedBytes, 3000u);

    // Over the budget while held: once the holder lets go, the block may go.
    cache.SetBudget(2000);
    // The probes touched 0 and then 1, which leaves block 3 the oldest. It goes, and the other two
    // fill the 2000 bytes exactly.
    EXPECT_EQ(cache.Counters().cachedBlocks, 2u);
    EXPECT_GE(cache.FindBlock(1, 0, &probe), 0);
    cache.DisposeBuffer(probe);
    // Block 0 now has only the cache's reference, but it fits the budget and stays.
    cache.DisposeBuffer(blocks[0]); // our own reference
    EXPECT_EQ(cache.Counters().cachedBytes, 2000u);
    EXPECT_EQ(cache.Counters().liveBuffers, 2u);
}

TEST_F(BlockCacheTest, SpareStorageIsReusedAndStillHandsOutStaleBytes) {
    cache.KeepSpareStorage(1, 8192);
    const uint64_t live = cache.Counters().liveBuffers;
    void* first = nullptr;
    uint32_t b = 0;
    ASSERT_GE(cache.CreateBuffer(&b, kBufferKindBlock, 4096, 4096), 0);
    ASSERT_GE(cache.GetBufferData(b, kBufferAccessWrite, &first), 0);
    // Zeroed so that the check of the last byte below can tell a fresh fill from what this buffer
    // left behind.
    memset(first, 0, 4096);
    // Too large for the spare piece (size and alignment): the system's storage instead.
    uint32_t large = 0;
    void* other = nullptr;
    ASSERT_GE(cache.CreateBuffer(&large, kBufferKindBlock, 8192, 16), 0);
    ASSERT_GE(cache.GetBufferData(large, kBufferAccessWrite, &other), 0);
    EXPECT_NE(other, first);
    ASSERT_GE(cache.DisposeBuffer(large), 0);
    ASSERT_GE(cache.DisposeBuffer(b), 0);
    // The piece comes back for the next buffer that fits, refilled like any new buffer.
    void* again = nullptr;
    ASSERT_GE(cache.CreateBuffer(&b, kBufferKindBlock, 4000, 4096), 0);
    ASSERT_GE(cache.GetBufferData(b, kBufferAccessWrite, &again), 0);
    EXPECT_EQ(again, first);
    EXPECT_EQ(static_cast<unsigned char*>(again)[3999], BlockCache::kNewBufferFill);
    ASSERT_GE(cache.DisposeBuffer(b), 0);
    EXPECT_EQ(cache.Counters().liveBuffers, live);
}

TEST_F(BlockCacheTest, FreedBlockStorageIsReusedWithinTheBudgetAndFilledOnlyWhenAsked) {
    constexpr uint32_t MiB = 1u << 20;
    cache.SetNewBufferFill(-1);
    auto create = [&](uint32_t size, void** data) {
        uint32_t b = 0;
        EXPECT_GE(cache.CreateBuffer(&b, kBufferKindBlock, size, 4096), 0);
        EXPECT_GE(cache.GetBufferData(b, kBufferAccessWrite, data), 0);
        return b;
    };
    // An evicted block's storage serves the next block as it is: no fill, no fresh mapping.
    void* first = nullptr;
    uint32_t b = create(MiB, &first);
    memset(first, 0x11, MiB);
    cache.AddBlock(1, b, 0);
    cache.DisposeBuffer(b);
    cache.Clear();
    EXPECT_EQ(cache.Counters().recycledBytes, MiB + 4096u);
    void* again = nullptr;
    b = create(MiB, &again);
    EXPECT_EQ(again, first);
    EXPECT_EQ(static_cast<unsigned char*>(again)[MiB - 1], 0x11) << "no fill unless asked";
    EXPECT_EQ(cache.Counters().recycledBytes, 0u);
    cache.DisposeBuffer(b);

    // A steady pass (a block made, cached, released, the oldest evicted) cycles a few pieces.
    cache.SetBudget(4 * MiB);
    std::vector<void*> seen;
    const uint64_t reused = cache.Counters().reuses;
    for (int32_t block = 0; block < 64; ++block) {
        void* data = nullptr;
        b = create(MiB, &data);
        if (std::find(seen.begin(), seen.end(), data) == seen.end())
            seen.push_back(data);
        cache.AddBlock(2, b, block);
        cache.DisposeBuffer(b);
        EXPECT_LE(cache.Counters().recycledBytes, 2 * (MiB + 4096u));
    }
    EXPECT_LE(seen.size(), 5u);
    EXPECT_GE(cache.Counters().reuses - reused, 60u) << "fresh storage per block";

    // Freed storage beyond the budget goes back to the system, and so does what a lower
    // budget no longer leaves room for; small buffers are left to malloc.
    cache.Clear();
    cache.SetBudget(3 * MiB);
    std::vector<uint32_t> held;
    for (int i = 0; i < 5; ++i) {
        void* data = nullptr;
        held.push_back(create(MiB, &data));
    }
    for (uint32_t h : held)
        cache.DisposeBuffer(h);
    EXPECT_EQ(cache.Counters().recycledBytes, 2 * (MiB + 4096u));
    cache.SetBudget(MiB);
    EXPECT_EQ(cache.Counters().recycledBytes, 0u);
    void* small = nullptr;
    cache.DisposeBuffer(create(1000, &small));
    EXPECT_EQ(cache.Counters().recycledBytes, 0u);

    // A test that asks for the pattern gets it in recycled storage too.
    cache.SetBudget(BlockCache::kDefaultBudget);
    void* data = nullptr;
    cache.DisposeBuffer(create(MiB, &data));
    cache.SetNewBufferFill(BlockCache::kNewBufferFill);
    b = create(MiB, &again);
    EXPECT_EQ(again, data);
    EXPECT_EQ(static_cast<unsigned char*>(again)[MiB - 1], BlockCache::kNewBufferFill);
    cache.DisposeBuffer(b);
    EXPECT_EQ(cache.Counters().liveBuffers, 0u);
}

TEST_F(BlockCacheTest, TheHostHandsOutTheSuitesAtTheirSlots) {
    Host& host = Host::Get();
    RegisterDefaultSuites(host);
    // The suites are reached as a plug-in reaches them: from the standard record to the callbacks,
    // to the utility callbacks, to the function that returns the suite access, and from there to
    // AcquireSuite. Each step reads a pointer out of the record found by the one before.
    void* standard = host.StandardParametersRecord();
    void* callbacks = AsPointer<void>(StandardParameters::HostCallbacksPointer::Get(standard));
    void* utility = AsPointer<void>(HostCallbacks::UtilityCallbacksPointer::Get(callbacks));
    auto getAccess = reinterpret_cast<GetSuiteAccessFunction>(
        AsPointer<void>(UtilityCallbacks::GetSuiteAccess::Get(utility)));
    auto acquire = reinterpret_cast<AcquireSuiteFunction>(
        AsPointer<void>(SuiteAccess::AcquireSuite::Get(getAccess())));
    uint32_t creator = 0, buffers = 0, info = 0, cacheSuite = 0;
    acquire(BufferCreatorSuite::kName, 3, &creator);
    acquire(BufferSuite::kName, 1, &buffers);
    acquire(BufferInfoSuite::kName, 3, &info);
    acquire(CacheSuite::kName, 6, &cacheSuite);
    // A suite that was not handed out is 0, and reading a slot from it would go through a null
    // pointer.
    ASSERT_TRUE(creator && buffers && info && cacheSuite);
    // The field argument carries no data. It only names the type whose static Get reads the slot
    // from the suite's record.
    auto slot = [](uint32_t suite, auto field) {
        return AsPointer<void>(decltype(field)::Get(AsPointer<void>(suite)));
    };
    auto create =
        reinterpret_cast<CreateBufferFunction>(slot(creator, BufferCreatorSuite::CreateBuffer{}));
    auto dispose =
        reinterpret_cast<DisposeBufferFunction>(slot(buffers, BufferSuite::DisposeBuffer{}));
    auto getData =
        reinterpret_cast<GetBufferDataFunction>(slot(buffers, BufferSuite::GetBufferData{}));
    auto getSize =
        reinterpret_cast<GetBufferSizeFunction>(slot(info, BufferInfoSuite::GetBufferSize{}));
    auto add = reinterpret_cast<AddBlockFunction>(slot(cacheSuite, CacheSuite::AddBlock{}));
    auto find = reinterpret_cast<FindBlockFunction>(slot(cacheSuite, CacheSuite::FindBlock{}));
    uint32_t b = 0, size = 0, again = 0;
    void* data = nullptr;
    ASSERT_GE(create(&b, kBufferKindBlock, 4096, 4096), 0);
    ASSERT_GE(getData(b, kBufferAccessWrite, &data), 0);
    ASSERT_GE(getSize(b, &size), 0);
    EXPECT_EQ(size, 4096u);
    add(99, b, 0);
    EXPECT_GE(find(99, 0, &again), 0);
    EXPECT_EQ(again, b);
    // One dispose for the find and one for the creation. The cache's own reference remains until
    // TearDown clears it.
    dispose(again);
    dispose(b);
    // A version the host does not have gives nothing.
    uint32_t none = 123;
    // Starts from 123 so that the 0 must have been written by the refused request.
    acquire(CacheSuite::kName, 5, &none);
    EXPECT_EQ(none, 0u);
}

} // namespace
