/*
 * Replaces the program's global new and delete with versions over malloc and free that can fail on
 * demand and keep a count of live blocks. Each form of new here ends in Allocate and each form of
 * delete in Dispose, so the countdown and the count are each kept in one place.
 */
#include "support/faults/operator_new.h"

#include <stdlib.h>

#include <atomic>
#include <new>

namespace {

thread_local long failCountdown = 0; // 0: nothing armed on this thread
std::atomic<long> liveBlocks{0};

void* Allocate(size_t bytes) noexcept {
    // With 3 armed, two calls succeed (3 to 2 to 1) and the third reaches 0 and fails, which also
    // disarms the hook.
    if (failCountdown > 0 && --failCountdown == 0)
        return nullptr;
    // malloc(0) may return null, which would read as a failure here.
    void* block = malloc(bytes == 0 ? 1 : bytes);
    if (block != nullptr)
        ++liveBlocks;
    return block;
}

void Dispose(void* block) noexcept {
    if (block == nullptr)
        return;
    --liveBlocks;
    free(block);
}

} // namespace

namespace testing_support {

void FailNthNewOnThisThread(long nth) {
    failCountdown = nth > 0 ? nth : 0;
}

bool NewFailurePendingOnThisThread() {
    return failCountdown > 0;
}

long LiveNewBlocks() {
    return liveBlocks.load();
}

} // namespace testing_support

void* operator new(size_t bytes) {
    void* block = Allocate(bytes);
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}
void* operator new[](size_t bytes) {
    return operator new(bytes);
}
void* operator new(size_t bytes, const std::nothrow_t&) noexcept {
    return Allocate(bytes);
}
void* operator new[](size_t bytes, const std::nothrow_t&) noexcept {
    return Allocate(bytes);
}
void operator delete(void* block) noexcept {
    Dispose(block);
}
void operator delete[](void* block) noexcept {
    Dispose(block);
}
void operator delete(void* block, size_t) noexcept {
    Dispose(block);
}
void operator delete[](void* block, size_t) noexcept {
    Dispose(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    Dispose(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    Dispose(block);
}
