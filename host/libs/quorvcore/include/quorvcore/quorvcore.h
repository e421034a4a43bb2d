// quorvcore: the host's core library. Small-block allocator, localizer, recursive mutex and
// the UTF-16 string type that crosses the host's interfaces.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <new>
#include <string>

#if defined(_WIN32)
#if defined(QUORVCORE_BUILD)
#define QUORVCORE_API __declspec(dllexport)
#else
#define QUORVCORE_API __declspec(dllimport)
#endif
#else
#define QUORVCORE_API __attribute__((visibility("default")))
#endif

namespace quorvcore {
namespace utility {

// The host's allocator for small, short-lived blocks (strings, arrays, list nodes). A block
// is returned with the byte count it was allocated with.
class QUORVCORE_API SmallBlockAllocator {
public:
    // A block of `bytes` bytes, or null when none can be had. It never throws: an exception
    // cannot unwind out of this library into a caller built apart from it (each MinGW DLL
    // links its own unwinder), so StdAllocator throws std::bad_alloc in the caller's own code.
    static void* Allocate(size_t bytes);
    static void Dispose(void* block, size_t bytes);
    // Blocks handed out and not yet returned: lets tests see that nothing leaks.
    static long OutstandingBlocks();
    // Test hook: the `nth` allocation from now (1: the next one) fails as an exhausted heap
    // does (null); 0 disarms. Process-wide, for single-threaded tests.
    static void TestFailAllocation(long nth);
    // Whether the armed failure is still to come (false once it has struck, or disarmed).
    static bool TestAllocationFailurePending();
};

// A standard-library allocator over SmallBlockAllocator, for the containers whose storage
// must live in the host's small-block allocator.
template <class T> struct StdAllocator {
    using value_type = T;
    StdAllocator() noexcept = default;
    template <class U> StdAllocator(const StdAllocator<U>&) noexcept {}
    T* allocate(size_t n) {
        if (n > size_t(-1) / sizeof(T))
            throw std::bad_array_new_length();
        void* block = SmallBlockAllocator::Allocate(n * sizeof(T));
        if (block == nullptr)
            throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    void deallocate(T* p, size_t n) noexcept { SmallBlockAllocator::Dispose(p, n * sizeof(T)); }
    template <class U> bool operator==(const StdAllocator<U>&) const noexcept { return true; }
    template <class U> bool operator!=(const StdAllocator<U>&) const noexcept { return false; }
};

} // namespace utility

// The host's UTF-16 string: 16-bit code units in the small-block allocator.
using UTF16String =
    std::basic_string<char16_t, std::char_traits<char16_t>, utility::StdAllocator<char16_t>>;

namespace utility {
// The same characters as a UTF-16 string; `length` characters of 7-bit text.
QUORVCORE_API UTF16String AsciiToUTF16(const char* text, size_t length);
} // namespace utility

namespace config {

// The process-wide localizer. Keys are whole strings: a key path, "=", and the English text.
class QUORVCORE_API Localizer {
public:
    static Localizer* Get();
    // The text to show for `key`. This host ships only English: the text after the first '='
    // (the whole key when it has none).
    UTF16String LookupLocalizedString(const char* key) const;

private:
    Localizer() = default;
};

} // namespace config

namespace threads {

// A mutex that the thread holding it may lock again. `tag` names the caller for diagnostics
// and may be null.
class QUORVCORE_API RecursiveMutex {
public:
    RecursiveMutex();
    ~RecursiveMutex();
    RecursiveMutex(const RecursiveMutex&) = delete;
    RecursiveMutex& operator=(const RecursiveMutex&) = delete;
    void Lock(const char* tag);
    void Unlock();

private:
    void* impl_;
};

} // namespace threads
} // namespace quorvcore
