// VeskFoundation: the host's foundation library. Module objects and their counted
// references, the foundation allocator, 8-bit string conversion and substitution, and the
// disk transfer size.
#pragma once

#include <quorvcore/quorvcore.h>

#include <windows.h>

#include <stdint.h>

#include <string>
#include <vector>

#if defined(_WIN32)
#if defined(VESK_BUILD)
#define VESK_API __declspec(dllexport)
#else
#define VESK_API __declspec(dllimport)
#endif
#else
#define VESK_API __attribute__((visibility("default")))
#endif

namespace Vesk {

class VESK_API Allocator {
public:
    static void* Allocate(size_t bytes);
    static void Dispose(void* block, size_t bytes);
    static long OutstandingBlocks();
};

// Tag type: the reference count is changed only by atomic increment and decrement.
struct AtomicValue {};

// A counted reference: a pointer to a shared 32-bit count (4 bytes from Vesk::Allocator)
// and a pointer to the object, in that order. An empty reference has both null. The holder
// that drops the count to 0 destroys the object through its virtual destructor and returns
// the count's storage.
template <class T, class Counter = AtomicValue> class ObjectPtr {
public:
    ObjectPtr() = default;
    ObjectPtr(const ObjectPtr& other) : ObjectPtr() { *this = other; }
    ~ObjectPtr() { Release(count_, object_); }

    ObjectPtr& operator=(const ObjectPtr& source) {
        // Count the source first, so that assigning a reference to itself cannot free it.
        if (source.count_ != nullptr)
            InterlockedIncrement(source.count_);
        LONG volatile* oldCount = count_;
        T* oldObject = object_;
        count_ = source.count_;
        object_ = source.object_;
        Release(oldCount, oldObject);
        return *this;
    }

    // Takes over a new object with a fresh count of 1 (what Create functions use).
    void Adopt(T* object) {
        auto* count = static_cast<LONG volatile*>(Allocator::Allocate(sizeof(LONG)));
        *count = 1;
        ObjectPtr fresh;
        fresh.count_ = count;
        fresh.object_ = object;
        *this = fresh; // fresh's own release then drops the count back to 1
    }

    T* Get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    // The current count, for tests; 0 for an empty reference.
    LONG UseCount() const { return count_ != nullptr ? *count_ : 0; }

private:
    static void Release(LONG volatile* count, T* object) {
        if (count == nullptr)
            return;
        if (InterlockedDecrement(count) == 0) {
            delete object; // virtual destructor
            Allocator::Dispose(const_cast<LONG*>(count), sizeof(LONG));
        }
    }

    LONG volatile* count_ = nullptr;
    T* object_ = nullptr;
};

// A loaded library as the host sees it: finds that library's resources.
class VESK_API Module {
public:
    virtual ~Module();

    // Fills `out` with a module object for the library `instance`, counted once for `out`.
    // Returns 0 on success, a negative value when no object could be made.
    static int Create(HINSTANCE instance, ObjectPtr<Module, AtomicValue>& out);

    // The bytes of resource `id` of type `type` in this library, with `*length` set to their
    // size; null (and `*length` untouched) when there is no such resource.
    void* LoadResourceData(int id, const quorvcore::UTF16String& type, uint32_t* length);
    void ReleaseResourceData(void* data);

    // Module objects alive in the process, and created so far: for lifetime tests.
    static long LiveCount();
    static long CreatedCount();

private:
    explicit Module(HINSTANCE instance);
    HINSTANCE instance_;
};

// The same text as an 8-bit (UTF-8) string.
VESK_API std::string MakeStdString(const quorvcore::UTF16String& text);

// `text` with every "%1" .. "%9" replaced by the parameter of that number (a missing one by
// nothing), written to `out`, which may be `text` itself. Returns 0.
VESK_API int ParseStdString(const std::string& text, const std::vector<std::string>& parameters,
                            std::string& out);

namespace DiskUtils {
// The transfer size the file's disk prefers, a power of two of at least 512. Negative when
// the path cannot be examined.
VESK_API int GetEfficientDiskBufferSizeFromPath(const quorvcore::UTF16String& path, uint32_t* size);
} // namespace DiskUtils

} // namespace Vesk
