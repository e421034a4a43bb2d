#include <hostsdk/block_cache.h>
#include <hostsdk/host.h>

#include <stdlib.h>
#include <string.h>

#include <list>
#include <map>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define HOSTSDK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HOSTSDK_ASAN 1
#endif
#endif
#ifdef HOSTSDK_ASAN
#include <sanitizer/asan_interface.h>
// Spare pieces are poisoned while they wait, so use through a pointer kept after disposal is
// reported, as it would be for freed memory.
#define HOSTSDK_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define HOSTSDK_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define HOSTSDK_POISON(p, n) ((void)(p), (void)(n))
#define HOSTSDK_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace hostsdk {
namespace {

using BlockKey = std::pair<uint32_t, int32_t>; // (cache key, block index)

struct Buffer {
    void* storage = nullptr; // what malloc gave; data lies inside it, aligned
    size_t storageBytes = 0; // its length
    unsigned char* data = nullptr;
    uint32_t size = 0;
    uint32_t references = 0;
    bool cached = false;
    bool spare = false; // its storage is one of KeepSpareStorage's pieces
};

// Storage of a freed buffer, waiting for the next buffer that fits in it.
struct Piece {
    void* storage;
    size_t bytes;
    bool spare; // one of KeepSpareStorage's: never given back to the system
};

// Buffers smaller than this are left to malloc, which keeps small storage well itself; a
// block-size buffer is an mmap of its own, and a fresh one costs a page fault per page.
constexpr size_t kRecycledMinimum = 64 * 1024;

} // namespace

struct BlockCache::State {
    mutable std::mutex lock;
    uint64_t budget = kDefaultBudget;
    CacheCounters counters;
    uint32_t nextHandle = 0x100;
    std::unordered_map<uint32_t, Buffer> buffers;
    // Least recently used first. Each cached block's entry points at its place here.
    std::list<BlockKey> recency;
    struct Entry {
        uint32_t buffer;
        std::list<BlockKey>::iterator place;
    };
    std::map<BlockKey, Entry> blocks;
    int fill = -1; // SetNewBufferFill
    // Storage of freed buffers, most recently freed last (its pages are the likeliest to be
    // still in the processor's caches). KeepSpareStorage's pieces wait here too.
    std::vector<Piece> pieces;
    uint64_t recycledBytes = 0; // of the pieces that are not spares
    uint32_t spareBytes = 0;
    size_t sparePieces = 0; // made so far: waiting here or lent to a buffer

    Buffer* Find(uint32_t handle) {
        auto it = buffers.find(handle);
        return it == buffers.end() ? nullptr : &it->second;
    }

    void Release(uint32_t handle, Buffer& b) {
        if (--b.references > 0)
            return;
        counters.liveBuffers -= 1;
        counters.bytesHeld -= b.size;
        // Kept for the next buffer while what waits here stays within the budget. The cache
        // is usually full when a block is evicted, to make room for the one just added, so
        // the bound is on the kept storage alone: at most the budget beside the cached
        // blocks, and in a steady pass only the few pieces between an eviction and the
        // next new block.
        if (b.spare) {
            KeepPiece(Piece{b.storage, b.storageBytes, true});
        } else if (b.storageBytes >= kRecycledMinimum && recycledBytes + b.storageBytes <= budget) {
            if (KeepPiece(Piece{b.storage, b.storageBytes, false}))
                recycledBytes += b.storageBytes;
            counters.recycledBytes = recycledBytes;
        } else {
            free(b.storage);
        }
        buffers.erase(handle);
    }

    // Poisoned for AddressSanitizer while it waits, so that a use after the free is seen.
    // A piece that cannot be listed (no memory for the list) goes back to the system: false.
    bool KeepPiece(const Piece& piece) {
        try {
            pieces.push_back(piece);
        } catch (const std::bad_alloc&) {
            free(piece.storage);
            if (piece.spare)
                sparePieces -= 1;
            return false;
        }
        HOSTSDK_POISON(piece.storage, piece.bytes);
        counters.recycledBytes = recycledBytes;
        return true;
    }

    // The most recently freed piece that holds `need` bytes and is not more than twice
    // that (a large piece stays for a large buffer); its storage, or null.
    Piece TakePiece(size_t need) {
        for (size_t i = pieces.size(); i-- > 0;) {
            Piece piece = pieces[i];
            if (piece.bytes < need || (!piece.spare && piece.bytes / 2 > need))
                continue;
            pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(i));
            if (!piece.spare)
                recycledBytes -= piece.bytes;
            counters.recycledBytes = recycledBytes;
            counters.reuses += 1;
            HOSTSDK_UNPOISON(piece.storage, piece.bytes);
            return piece;
        }
        return Piece{nullptr, 0, false};
    }

    // Kept storage beyond the budget goes back to the system, oldest first.
    void TrimPieces() {
        for (size_t i = 0; i < pieces.size() && recycledBytes > budget;) {
            if (pieces[i].spare) {
                ++i;
                continue;
            }
            recycledBytes -= pieces[i].bytes;
            HOSTSDK_UNPOISON(pieces[i].storage, pieces[i].bytes);
            free(pieces[i].storage);
            pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(i));
        }
        counters.recycledBytes = recycledBytes;
    }

    // Removes a block from the index and gives up the cache's reference. A buffer that someone
    // still holds lives on, uncached, under the same handle.
    void Drop(std::map<BlockKey, Entry>::iterator it) {
        uint32_t handle = it->second.buffer;
        recency.erase(it->second.place);
        blocks.erase(it);
        Buffer& b = buffers.at(handle);
        b.cached = false;
        counters.cachedBlocks -= 1;
        counters.cachedBytes -= b.size;
        Release(handle, b);
    }

    // Oldest first, skipping blocks whose buffers someone else still holds.
    void Evict() {
        // With a budget of 100 and blocks A, B and C of 60 bytes, A still held: A is passed over,
        // B goes (120 left), then C (60 left). If all are held, the cache stays over budget.
        auto place = recency.begin();
        while (counters.cachedBytes > budget && place != recency.end()) {
            auto it = blocks.find(*place);
            // Step on first, since Drop erases this list node.
            ++place;
            // A count of 1 is the cache's own reference; dropping a held block would free no
            // memory yet.
            if (buffers.at(it->second.buffer).references > 1)
                continue;
            Drop(it);
            // Counted here and not in Drop, so Clear adds no evictions.
            counters.evictions += 1;
        }
    }
};

// Built once, even when threads race for it, and never deleted, so late static destructors can
// still release buffers.
BlockCache& BlockCache::Get() {
    static BlockCache* cache = new BlockCache; // used until the very end of the process
    return *cache;
}

BlockCache::BlockCache() : state_(new State) {}

void BlockCache::SetBudget(uint64_t bytes) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->budget = bytes;
    state_->Evict();
    state_->TrimPieces();
}

void BlockCache::SetNewBufferFill(int fill) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->fill = fill < 0 ? -1 : (fill & 0xFF);
}

uint64_t BlockCache::Budget() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->budget;
}

CacheCounters BlockCache::Counters() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->counters;
}

// Clears only the event counts. The others mirror what exists now, and Evict compares cachedBytes
// with the budget.
void BlockCache::ResetCounts() {
    std::lock_guard<std::mutex> guard(state_->lock);
    CacheCounters& c = state_->counters;
    c.lookups = c.hits = c.insertions = c.evictions = 0;
}

void BlockCache::Clear() {
    std::lock_guard<std::mutex> guard(state_->lock);
    while (!state_->blocks.empty())
        state_->Drop(state_->blocks.begin());
}

uint32_t BlockCache::References(uint32_t buffer) const {
    std::lock_guard<std::mutex> guard(state_->lock);
    auto it = state_->buffers.find(buffer);
    return it == state_->buffers.end() ? 0 : it->second.references;
}

void BlockCache::KeepSpareStorage(uint32_t count, uint32_t bytes) {
    std::lock_guard<std::mutex> guard(state_->lock);
    // Pieces of another size would not fit what the buffers in use expect back.
    if (state_->sparePieces != 0 && bytes != state_->spareBytes)
        return;
    state_->spareBytes = bytes;
    // Room for every piece up front: giving one back then never allocates.
    state_->pieces.reserve(state_->pieces.size() + count);
    while (state_->sparePieces < count) {
        void* piece = malloc(bytes);
        if (piece == nullptr)
            return;
        state_->KeepPiece(Piece{piece, bytes, true});
        state_->sparePieces += 1;
    }
}

int32_t BlockCache::CreateBuffer(uint32_t* buffer, int32_t kind, uint32_t size,
                                 uint32_t alignment) {
    if (buffer == nullptr || kind != kBufferKindBlock || size == 0 || alignment == 0 ||
        (alignment & (alignment - 1)) != 0 || alignment > (1u << 20))
        return SuiteBadArgument;
    // Room for the alignment, checked before it is added.
    if (size > UINT32_MAX - alignment)
        return SuiteOutOfMemory;
    const size_t need = size_t(size) + alignment;
    Piece piece{nullptr, need, false};
    int fill;
    {
        std::lock_guard<std::mutex> guard(state_->lock);
        fill = state_->fill;
        if (need >= kRecycledMinimum || state_->sparePieces != 0)
            piece = state_->TakePiece(need);
    }
    if (piece.storage == nullptr) {
        piece = Piece{malloc(need), need, false};
        if (piece.storage == nullptr)
            return SuiteOutOfMemory;
    }
    auto address = reinterpret_cast<uintptr_t>(piece.storage);
    auto* data =
        reinterpret_cast<unsigned char*>((address + alignment - 1) & ~uintptr_t(alignment - 1));
    // A recycled buffer holds another block's bytes, a fresh one zeros; a test that must
    // see every byte an importer leaves unwritten asks for a pattern instead.
    if (fill >= 0)
        memset(data, fill, size);

    std::lock_guard<std::mutex> guard(state_->lock);
    uint32_t handle = state_->nextHandle++;
    if (state_->nextHandle == 0)
        state_->nextHandle = 0x100;
    // The suites are plain functions: a want of memory is their answer, never an exception.
    Buffer* made = nullptr;
    try {
        made = &state_->buffers[handle];
    } catch (const std::bad_alloc&) {
        if (piece.spare)
            state_->KeepPiece(piece);
        else
            free(piece.storage);
        return SuiteOutOfMemory;
    }
    Buffer& b = *made;
    b.storage = piece.storage;
    b.storageBytes = piece.bytes;
    b.data = data;
    b.size = size;
    b.references = 1;
    b.spare = piece.spare;
    state_->counters.liveBuffers += 1;
    state_->counters.bytesHeld += size;
    *buffer = handle;
    return SuiteOk;
}

int32_t BlockCache::DisposeBuffer(uint32_t buffer) {
    std::lock_guard<std::mutex> guard(state_->lock);
    Buffer* b = state_->Find(buffer);
    if (b == nullptr)
        return SuiteBadArgument;
    state_->Release(buffer, *b);
    // A block that could not be evicted while it was held may go now.
    state_->Evict();
    return SuiteOk;
}

// The pointer outlives the lock, so the caller must keep its reference for as long as it uses the
// bytes. A writer fills the buffer before AddBlock, which ends write access.
int32_t BlockCache::GetBufferData(uint32_t buffer, int32_t access, void** data) {
    if (data == nullptr || (access != kBufferAccessRead && access != kBufferAccessWrite))
        return SuiteBadArgument;
    std::lock_guard<std::mutex> guard(state_->lock);
    Buffer* b = state_->Find(buffer);
    // A cached block is shared by every file with its key: it is read, never refilled.
    if (b == nullptr || (access == kBufferAccessWrite && b->cached))
        return SuiteBadArgument;
    *data = b->data;
    return SuiteOk;
}

int32_t BlockCache::GetBufferSize(uint32_t buffer, uint32_t* size) {
    if (size == nullptr)
        return SuiteBadArgument;
    std::lock_guard<std::mutex> guard(state_->lock);
    Buffer* b = state_->Find(buffer);
    if (b == nullptr)
        return SuiteBadArgument;
    *size = b->size;
    return SuiteOk;
}

int32_t BlockCache::AddBlock(uint32_t cacheKey, uint32_t buffer, int32_t blockIndex) {
    std::lock_guard<std::mutex> guard(state_->lock);
    Buffer* b = state_->Find(buffer);
    if (b == nullptr)
        return SuiteBadArgument;
    BlockKey key(cacheKey, blockIndex);
    auto existing = state_->blocks.find(key);
    if (existing != state_->blocks.end()) {
        // Two readers filled the same block at once: the first one stays, so that what
        // others already hold and what later lookups get are the same bytes.
        state_->recency.splice(state_->recency.end(), state_->recency, existing->second.place);
        return SuiteOk;
    }
    if (b->cached)
        return SuiteBadArgument; // one buffer is one block
    // Both entries are made before the buffer counts as cached: a want of memory leaves the
    // cache as it was and is the call's answer.
    std::list<BlockKey>::iterator place;
    try {
        place = state_->recency.insert(state_->recency.end(), key);
    } catch (const std::bad_alloc&) {
        return SuiteOutOfMemory;
    }
    try {
        state_->blocks.emplace(key, State::Entry{buffer, place});
    } catch (const std::bad_alloc&) {
        state_->recency.erase(place);
        return SuiteOutOfMemory;
    }
    b->references += 1;
    b->cached = true;
    state_->counters.insertions += 1;
    state_->counters.cachedBlocks += 1;
    state_->counters.cachedBytes += b->size;
    state_->Evict();
    return SuiteOk;
}

// A hit gives the caller a reference, which keeps the block from eviction until DisposeBuffer.
int32_t BlockCache::FindBlock(uint32_t cacheKey, int32_t blockIndex, uint32_t* buffer) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->counters.lookups += 1;
    auto it = state_->blocks.find(BlockKey(cacheKey, blockIndex));
    // A null output counts as a miss and takes no reference, since the caller would have no handle
    // to release.
    if (it == state_->blocks.end() || buffer == nullptr)
        return SuiteNotCached;
    state_->counters.hits += 1;
    state_->recency.splice(state_->recency.end(), state_->recency, it->second.place);
    state_->buffers.at(it->second.buffer).references += 1;
    *buffer = it->second.buffer;
    return SuiteOk;
}

namespace {

// A table slot holds a plain function's address, with no object attached, so these forward to the
// one shared cache.
int32_t SuiteAddBlock(uint32_t cacheKey, uint32_t buffer, int32_t blockIndex) {
    return BlockCache::Get().AddBlock(cacheKey, buffer, blockIndex);
}
int32_t SuiteFindBlock(uint32_t cacheKey, int32_t blockIndex, uint32_t* buffer) {
    return BlockCache::Get().FindBlock(cacheKey, blockIndex, buffer);
}
int32_t SuiteCreateBuffer(uint32_t* buffer, int32_t kind, uint32_t size, uint32_t alignment) {
    return BlockCache::Get().CreateBuffer(buffer, kind, size, alignment);
}
int32_t SuiteDisposeBuffer(uint32_t buffer) {
    return BlockCache::Get().DisposeBuffer(buffer);
}
int32_t SuiteGetBufferData(uint32_t buffer, int32_t access, void** data) {
    return BlockCache::Get().GetBufferData(buffer, access, data);
}
int32_t SuiteGetBufferSize(uint32_t buffer, uint32_t* size) {
    return BlockCache::Get().GetBufferSize(buffer, size);
}

// A table of 32-bit function pointers with the named slots filled in.
template <class Suite> struct Table {
    alignas(4) unsigned char bytes[Suite::kSize] = {};
    // F is deduced and cast away, so nothing checks a function's signature against its slot; the
    // two must be matched by hand.
    template <class Slot, class F> void Put(F function) {
        Slot::Put(bytes, FromPointer(reinterpret_cast<void*>(function)));
    }
};

// Built on first use and kept in place, since RegisterSuite stores the address of these bytes and
// not a copy. The other tables work the same way.
const Table<CacheSuite>& CacheTable() {
    static const Table<CacheSuite> table = [] {
        Table<CacheSuite> t;
        t.Put<CacheSuite::AddBlock>(&SuiteAddBlock);
        t.Put<CacheSuite::FindBlock>(&SuiteFindBlock);
        return t;
    }();
    return table;
}
const Table<BufferCreatorSuite>& CreatorTable() {
    static const Table<BufferCreatorSuite> table = [] {
        Table<BufferCreatorSuite> t;
        t.Put<BufferCreatorSuite::CreateBuffer>(&SuiteCreateBuffer);
        return t;
    }();
    return table;
}
const Table<BufferSuite>& BufferTable() {
    static const Table<BufferSuite> table = [] {
        Table<BufferSuite> t;
        t.Put<BufferSuite::DisposeBuffer>(&SuiteDisposeBuffer);
        t.Put<BufferSuite::GetBufferData>(&SuiteGetBufferData);
        return t;
    }();
    return table;
}
const Table<BufferInfoSuite>& InfoTable() {
    static const Table<BufferInfoSuite> table = [] {
        Table<BufferInfoSuite> t;
        t.Put<BufferInfoSuite::GetBufferSize>(&SuiteGetBufferSize);
        return t;
    }();
    return table;
}

} // namespace

const void* DefaultCacheSuite() {
    return CacheTable().bytes;
}
const void* DefaultBufferCreatorSuite() {
    return CreatorTable().bytes;
}
const void* DefaultBufferSuite() {
    return BufferTable().bytes;
}
const void* DefaultBufferInfoSuite() {
    return InfoTable().bytes;
}

// Takes the host as an argument because the Host constructor calls this while the static in
// Host::Get is still being built.
void RegisterDefaultSuites(Host& host) {
    host.RegisterSuite(BufferCreatorSuite::kName, BufferCreatorSuite::kVersion,
                       DefaultBufferCreatorSuite());
    host.RegisterSuite(BufferSuite::kName, BufferSuite::kVersion, DefaultBufferSuite());
    host.RegisterSuite(BufferInfoSuite::kName, BufferInfoSuite::kVersion, DefaultBufferInfoSuite());
    host.RegisterSuite(CacheSuite::kName, CacheSuite::kVersion, DefaultCacheSuite());
}

} // namespace hostsdk
