/*
 * Hands out malloc blocks and keeps an atomic count of those not yet disposed; a request for 0
 * bytes still gets a block, and disposing null leaves the count alone.
 */
#include <VeskFoundation/VeskFoundation.h>

#include <atomic>
#include <new>
#include <stdlib.h>

namespace Vesk {

static std::atomic<long> outstanding{0};

void* Allocator::Allocate(size_t bytes) {
    void* block = malloc(bytes == 0 ? 1 : bytes);
    if (block == nullptr)
        throw std::bad_alloc();
    ++outstanding;
    return block;
}

void Allocator::Dispose(void* block, size_t) {
    if (block == nullptr)
        return;
    --outstanding;
    free(block);
}

long Allocator::OutstandingBlocks() {
    return outstanding.load();
}

} // namespace Vesk
