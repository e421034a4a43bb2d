// The file operations of a trimmed copy: whole writes, positioned writes and the handle that
// closes itself. Shared by the copy (trim.cpp) and the chunks it carries (trim_chunks.cpp).
#pragma once

#include <windows.h>

#include <hostsdk/little_endian.h>

#include <stdint.h>

namespace sondrel {
namespace trim {

// Closes its handle at the end of the scope, on every path.
class OwnedHandle {
public:
    OwnedHandle() = default;
    explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
    ~OwnedHandle() {
        if (valid())
            CloseHandle(handle_);
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    void reset(HANDLE handle) {
        if (valid())
            CloseHandle(handle_);
        handle_ = handle;
    }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

inline bool Seek(HANDLE file, uint64_t offset) {
    LARGE_INTEGER move;
    move.QuadPart = static_cast<int64_t>(offset);
    return SetFilePointerEx(file, move, nullptr, FILE_BEGIN) != 0;
}

// A write that stores fewer bytes than asked counts as failed; `*put` says how many it did.
inline bool Write(HANDLE file, const void* bytes, uint32_t count, uint32_t* put = nullptr) {
    DWORD done = 0;
    BOOL ok = WriteFile(file, bytes, count, &done, nullptr);
    if (put != nullptr)
        *put = done;
    return ok && done == count;
}

inline bool WriteAt(HANDLE file, uint64_t offset, const void* bytes, uint32_t count) {
    return Seek(file, offset) && Write(file, bytes, count);
}

// Reads exactly `count` bytes at `offset`.
inline bool ReadAt(HANDLE file, uint64_t offset, void* bytes, uint32_t count) {
    DWORD got = 0;
    return Seek(file, offset) && ReadFile(file, bytes, count, &got, nullptr) && got == count;
}

using hostsdk::LE32;
using hostsdk::LE64;
using hostsdk::PutLE32;
using hostsdk::PutLE64;

} // namespace trim
} // namespace sondrel
