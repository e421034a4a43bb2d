/*
 * Wraps malloc and free with a process-wide count of live blocks and a countdown that makes one
 * chosen allocation return null.
 */
#include <quorvcore/quorvcore.h>

#include <atomic>
#include <new>
#include <stdlib.h>

namespace quorvcore::utility {

static std::atomic<long> outstanding{0};
static std::atomic<long> allocationsBeforeFailure{0}; // 0: no failure armed

void* SmallBlockAllocator::Allocate(size_t bytes) {
    long armed = allocationsBeforeFailure.load();
    // A failed exchange reloads `armed`; a successful one leaves the value before the decrement.
    // Armed with 2, the first call takes 2 to 1 and allocates, the second takes 1 to 0 and fails.
    while (armed > 0 && !allocationsBeforeFailure.compare_exchange_weak(armed, armed - 1)) {
    }
    if (armed == 1)
        return nullptr;
    // malloc(0) may return null, which callers would take for exhaustion.
    void* block = malloc(bytes == 0 ? 1 : bytes);
    if (block == nullptr)
        return nullptr;
    ++outstanding;
    return block;
}

void SmallBlockAllocator::Dispose(void* block, size_t) {
    // Null was never counted, so it must not lower the count.
    if (block == nullptr)
        return;
    --outstanding;
    free(block);
}

long SmallBlockAllocator::OutstandingBlocks() {
    return outstanding.load();
}

void SmallBlockAllocator::TestFailAllocation(long nth) {
    allocationsBeforeFailure.store(nth > 0 ? nth : 0);
}

bool SmallBlockAllocator::TestAllocationFailurePending() {
    return allocationsBeforeFailure.load() > 0;
}

} // namespace quorvcore::utility
