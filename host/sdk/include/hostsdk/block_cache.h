// The host's buffers and block cache, behind the four suites of records/suites.h.
//
// Buffers are reference counted; their data is aligned as asked. The cache keeps blocks
// under (cache key, block index), each with a reference of its own, and evicts the least
// recently used blocks once the bytes it keeps exceed its budget, but never a block whose
// buffer someone else still holds (it is evicted later, when that reference is gone).
//
// Threading: every call may come from any thread; one lock serialises them.
#pragma once

#include "records/suites.h"

#include <stdint.h>

namespace hostsdk {

class Host;

struct CacheCounters {
    uint64_t lookups = 0;       // FindBlock calls
    uint64_t hits = 0;          // FindBlock calls that found the block
    uint64_t insertions = 0;    // AddBlock calls that stored a block
    uint64_t evictions = 0;     // blocks dropped to stay within the budget
    uint64_t liveBuffers = 0;   // buffers not yet freed (cached or held by anyone)
    uint64_t bytesHeld = 0;     // bytes of those buffers
    uint64_t cachedBlocks = 0;  // blocks in the cache
    uint64_t cachedBytes = 0;   // bytes of those blocks
    uint64_t recycledBytes = 0; // storage of freed buffers kept for new ones (spares aside)
    uint64_t reuses = 0;        // new buffers made in such storage (spares included)
};

class BlockCache {
public:
    // The process's cache: the suites are plain functions, so their state is process-wide.
    static BlockCache& Get();

    // The pattern that tests ask new buffers to be filled with (SetNewBufferFill), so that an
    // importer that leaves part of a block unwritten is seen, not hidden by zeros.
    static constexpr unsigned char kNewBufferFill = 0xA5;
    // Every byte of each new buffer is set to `fill` (0-255), or, for a negative value (the
    // default), left as its storage holds it: another block's bytes in recycled storage, zeros
    // in fresh. A host never pays for a fill; tests that must see unwritten bytes ask for one.
    void SetNewBufferFill(int fill);

    // Freed buffers of 64 KiB or more leave their storage here for the next buffer that fits
    // (a steady pass reuses the same few pieces instead of mapping fresh memory for every
    // block), up to the budget's worth of storage (beside the cached blocks, which have
    // their own budget).
    static constexpr uint64_t kDefaultBudget = 256ull << 20;
    // Also gives back kept storage beyond what the new budget leaves.
    void SetBudget(uint64_t bytes);
    uint64_t Budget() const;
    CacheCounters Counters() const;
    // Sets lookups, hits, insertions and evictions back to 0 (the rest are states, not counts).
    void ResetCounts();
    // Gives back every cached block's reference (buffers that others hold live on).
    void Clear();
    // References on `buffer` (the cache's included); 0 for an unknown handle.
    uint32_t References(uint32_t buffer) const;
    // Sets aside `count` pieces of storage of `bytes` each, made now, that new buffers which
    // fit (size plus alignment) take before asking the system, and that go back here when
    // those buffers are freed, as a long-running host reuses its buffers. A program that
    // opens and closes files by the thousand (a fuzz target) is then spared a fresh mapping
    // of every block; each piece keeps its size and is never freed. Spare storage is
    // poisoned for AddressSanitizer while it waits, so a use after the free is still seen.
    void KeepSpareStorage(uint32_t count, uint32_t bytes);

    // The suite functions' work; the same contracts as records/suites.h.
    int32_t CreateBuffer(uint32_t* buffer, int32_t kind, uint32_t size, uint32_t alignment);
    int32_t DisposeBuffer(uint32_t buffer);
    int32_t GetBufferData(uint32_t buffer, int32_t access, void** data);
    int32_t GetBufferSize(uint32_t buffer, uint32_t* size);
    int32_t AddBlock(uint32_t cacheKey, uint32_t buffer, int32_t blockIndex);
    int32_t FindBlock(uint32_t cacheKey, int32_t blockIndex, uint32_t* buffer);

private:
    BlockCache();
    ~BlockCache() = delete; // lives until the process ends
    struct State;
    State* state_;
};

// The four suite tables over BlockCache::Get(), laid out as records/suites.h says.
const void* DefaultCacheSuite();
const void* DefaultBufferCreatorSuite();
const void* DefaultBufferSuite();
const void* DefaultBufferInfoSuite();
// Registers the four tables with `host` (Host does this for itself when it is made).
void RegisterDefaultSuites(Host& host);

} // namespace hostsdk
