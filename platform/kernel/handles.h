// The process's handle table. A HANDLE is a number that names a table slot, never the
// address of the object: a closed, stale or made-up value is refused with
// ERROR_INVALID_HANDLE and nothing behind it is touched.
//
// Values lie in an address range that is reserved and never mapped, so no pointer that the
// process holds (a GMEM_FIXED block, say) can equal a live handle, and code that wrongly
// dereferences a handle faults at once instead of reading someone else's memory.
#pragma once

#include <windows.h>

#include <memory>

namespace platform {

enum class ObjectKind { File, Port, Thread, Global };

struct KernelObject {
    virtual ~KernelObject() = default;
    virtual ObjectKind Kind() const = 0;
    // The handle is gone from the table; the object may live on while a call that looked it
    // up is still running (a read on another thread, a thread that has not ended).
    virtual void OnClose() {}
};

// Adds `object` to the table; null (ERROR_NOT_ENOUGH_MEMORY) when the table is full.
HANDLE InsertHandle(std::shared_ptr<KernelObject> object);
// The object behind `handle` if it is live and of `kind`; otherwise null, with
// ERROR_INVALID_HANDLE set.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle, ObjectKind kind);
template <class T> std::shared_ptr<T> Lookup(HANDLE handle) {
    return std::static_pointer_cast<T>(LookupHandle(handle, T::kKind));
}
// Takes `handle` out of the table (any kind but `except`) and returns its object; null with
// ERROR_INVALID_HANDLE when it is not live.
std::shared_ptr<KernelObject> RemoveHandle(HANDLE handle, ObjectKind kind, bool anyKindBut);
// True when `value` lies in the range that handle values come from.
bool IsHandleValue(const void* value);
// Live handles, for tests.
unsigned LiveHandleCount();

} // namespace platform
