// Helpers shared by the Win32 layer's tests.
#pragma once

#include <hostsdk/host.h>

#include <windows.h>

#include <string>

namespace platform_test {

// Turns UTF-8 paths into the UTF-16 that wide Win32 calls take, and opens files and closes handles
// for the tests.
inline std::u16string Wide(const std::string& utf8) {
    return hostsdk::Utf8ToUtf16(utf8);
}
// The result points into the string, which must outlive it.
inline LPCWSTR W(const std::u16string& s) {
    return reinterpret_cast<LPCWSTR>(s.c_str());
}

inline HANDLE Open(const std::string& path, DWORD access, DWORD share,
                   DWORD disposition = OPEN_EXISTING, DWORD flags = FILE_ATTRIBUTE_NORMAL) {
    std::u16string wide = Wide(path);
    return CreateFileW(W(wide), access, share, nullptr, disposition, flags, nullptr);
}

// Closes the handle at the end of a scope.
struct Handle {
    HANDLE h;
    explicit Handle(HANDLE value) : h(value) {}
    ~Handle() {
        // Both values mean failure: CreateFileW returns INVALID_HANDLE_VALUE, CreateThread returns
        // null.
        if (h != INVALID_HANDLE_VALUE && h != nullptr)
            CloseHandle(h);
    }
    // A copy would close the same handle twice.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool valid() const { return h != INVALID_HANDLE_VALUE && h != nullptr; }
};

} // namespace platform_test
