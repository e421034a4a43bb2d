/*
 * Serves blocks from malloc and tracks how many are still out in an atomic counter of its own; the
 * size given on return is ignored, and exhaustion throws std::bad_alloc.
 */
#include <quorvcore/quorvcore.h>

#include <atomic>
#include <new>
#include <stdlib.h>

namespace quorvcore::utility {

static std::atomic<long> outstanding{0};

void* SmallBlockAllocator::Allocate(size_t bytes) {
    void* block = malloc(bytes == 0 ? 1 : bytes);
    if (block == nullptr)
        throw std::bad_alloc();
    ++outstanding;
    return block;
}

void SmallBlockAllocator::Dispose(void* block, size_t) {
    if (block == nullptr)
        return;
    --outstanding;
    free(block);
}

long SmallBlockAllocator::OutstandingBlocks() {
    return outstanding.load();
}

} // namespace quorvcore::utility
