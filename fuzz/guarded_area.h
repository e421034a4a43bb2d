// Buffers that end exactly at an inaccessible page, for fuzz targets that hand buffers to
// code under test: a read or write one byte past the end faults at once, also in a build
// without sanitizers; under ASan the bytes before the buffer are poisoned as well.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define SONDREL_FUZZ_ASAN 1
#endif
#endif

namespace fuzzing {

class GuardedArea {
public:
    // Reserves room for buffers of up to `capacity` bytes, once: placing a buffer costs no
    // system call, so a target can place several per input.
    explicit GuardedArea(size_t capacity) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        size_ = (capacity + page - 1) / page * page;
        void* base =
            mmap(nullptr, size_ + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED || mprotect(static_cast<uint8_t*>(base) + size_, page, PROT_NONE)) {
            fprintf(stderr, "fuzz: cannot map a guarded area of %zu bytes\n", size_);
            abort();
        }
        base_ = static_cast<uint8_t*>(base);
    }
    GuardedArea(const GuardedArea&) = delete;
    GuardedArea& operator=(const GuardedArea&) = delete;

    size_t Capacity() const { return size_; }

    // A buffer of `n` bytes (n <= Capacity()) whose last byte is the last before the guard.
    // The previous buffer placed in this area is gone.
    uint8_t* Place(size_t n) {
        if (n > size_)
            abort();
        uint8_t* at = base_ + size_ - n;
#if defined(SONDREL_FUZZ_ASAN)
        // A red zone just before the buffer (poisoning the whole area costs too much per input).
        ASAN_UNPOISON_MEMORY_REGION(redZone_, redZoneSize_);
        redZoneSize_ = std::min(kRedZone, size_ - n);
        redZone_ = at - redZoneSize_;
        ASAN_POISON_MEMORY_REGION(redZone_, redZoneSize_);
#endif
        return at;
    }

private:
    static constexpr size_t kRedZone = 256;
    uint8_t* base_ = nullptr;
    size_t size_ = 0;
#if defined(SONDREL_FUZZ_ASAN)
    uint8_t* redZone_ = nullptr;
    size_t redZoneSize_ = 0;
#endif
};

} // namespace fuzzing
