// Global memory. A GMEM_FIXED block is its own handle (a pointer), as on Windows; a
// GMEM_MOVEABLE block is named by a handle-table value that is not a pointer, so code that
// uses the handle where it should use GlobalLock's pointer fails instead of working by luck.
#include "handles.h"

#include <stdlib.h>
#include <string.h>

#include <map>
#include <mutex>

namespace platform {
namespace {

struct GlobalBlock : KernelObject {
    static constexpr ObjectKind kKind = ObjectKind::Global;
    ObjectKind Kind() const override { return kKind; }
    ~GlobalBlock() override { free(data); }
    void* data = nullptr;
    SIZE_T size = 0;
    LONG locks = 0; // guarded by MemoryLock
};

std::mutex& MemoryLock() {
    static auto* lock = new std::mutex;
    return *lock;
}
// Fixed blocks by address, and the handles of movable blocks by their data address.
std::map<const void*, SIZE_T>& FixedBlocks() {
    static auto* blocks = new std::map<const void*, SIZE_T>;
    return *blocks;
}
std::map<const void*, HGLOBAL>& MovableByData() {
    static auto* blocks = new std::map<const void*, HGLOBAL>;
    return *blocks;
}

void* AllocateData(SIZE_T bytes, bool zero) {
    // At least one byte, so that a zero-sized block still has an address of its own.
    void* data = malloc(bytes == 0 ? 1 : bytes);
    if (data != nullptr && zero)
        memset(data, 0, bytes);
    return data;
}

} // namespace
} // namespace platform

using namespace platform;

WINBASEAPI HGLOBAL WINAPI GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
    constexpr UINT kKnown = GMEM_MOVEABLE | GMEM_ZEROINIT | GMEM_DDESHARE;
    if ((uFlags & ~kKnown) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    void* data = AllocateData(dwBytes, (uFlags & GMEM_ZEROINIT) != 0);
    if (data == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(MemoryLock());
    if (!(uFlags & GMEM_MOVEABLE)) {
        FixedBlocks()[data] = dwBytes;
        return data;
    }
    auto block = std::make_shared<GlobalBlock>();
    block->data = data;
    block->size = dwBytes;
    HGLOBAL handle = InsertHandle(block);
    if (handle == nullptr)
        return nullptr; // the block frees its data
    MovableByData()[data] = handle;
    return handle;
}

WINBASEAPI LPVOID WINAPI GlobalLock(HGLOBAL hMem) {
    std::lock_guard<std::mutex> guard(MemoryLock());
    if (FixedBlocks().count(hMem) != 0)
        return hMem;
    auto block = Lookup<GlobalBlock>(hMem);
    if (!block)
        return nullptr;
    ++block->locks;
    return block->data;
}

WINBASEAPI BOOL WINAPI GlobalUnlock(HGLOBAL hMem) {
    std::lock_guard<std::mutex> guard(MemoryLock());
    if (FixedBlocks().count(hMem) != 0) {
        SetLastError(ERROR_NOT_LOCKED); // fixed blocks have no lock count
        return FALSE;
    }
    auto block = Lookup<GlobalBlock>(hMem);
    if (!block)
        return FALSE;
    if (block->locks == 0) {
        SetLastError(ERROR_NOT_LOCKED);
        return FALSE;
    }
    if (--block->locks > 0)
        return TRUE;
    SetLastError(NO_ERROR); // FALSE with no error: the last lock is gone
    return FALSE;
}

WINBASEAPI HGLOBAL WINAPI GlobalHandle(LPCVOID pMem) {
    std::lock_guard<std::mutex> guard(MemoryLock());
    if (FixedBlocks().count(pMem) != 0)
        return const_cast<void*>(pMem);
    auto it = MovableByData().find(pMem);
    if (it == MovableByData().end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return it->second;
}

WINBASEAPI HGLOBAL WINAPI GlobalFree(HGLOBAL hMem) {
    if (hMem == nullptr)
        return nullptr;
    std::shared_ptr<KernelObject> removed;
    {
        std::lock_guard<std::mutex> guard(MemoryLock());
        auto fixed = FixedBlocks().find(hMem);
        if (fixed != FixedBlocks().end()) {
            FixedBlocks().erase(fixed);
            free(hMem);
            return nullptr;
        }
        removed = RemoveHandle(hMem, ObjectKind::Global, false);
        if (!removed)
            return hMem; // ERROR_INVALID_HANDLE is set
        MovableByData().erase(static_cast<GlobalBlock*>(removed.get())->data);
    }
    return nullptr; // the block's data goes with its last reference
}

WINBASEAPI SIZE_T WINAPI GlobalSize(HGLOBAL hMem) {
    std::lock_guard<std::mutex> guard(MemoryLock());
    auto fixed = FixedBlocks().find(hMem);
    if (fixed != FixedBlocks().end())
        return fixed->second;
    auto block = Lookup<GlobalBlock>(hMem);
    return block ? block->size : 0;
}
