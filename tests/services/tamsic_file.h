// What the tests of Tamsic's chunk store share: a Win32 handle on a test file, and chunk ids
// as the library's calls take them.
#pragma once

#include <hostsdk/host.h>

#include <windows.h>

#include <stdint.h>

#include <string>

namespace tamsic_test {

// A Win32 handle on a test file, closed at the end of the test.
class File {
public:
    File(const std::string& path, bool writable) {
        std::u16string wide = hostsdk::Utf8ToUtf16(path);
        handle_ =
            CreateFileW(reinterpret_cast<LPCWSTR>(wide.c_str()),
                        writable ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    ~File() {
        if (handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

// A chunk id as stored (little-endian) and as written in text order (big-endian).
inline uint32_t LE(const char* id) {
    return uint32_t(uint8_t(id[0])) | uint32_t(uint8_t(id[1])) << 8 |
           uint32_t(uint8_t(id[2])) << 16 | uint32_t(uint8_t(id[3])) << 24;
}
inline uint32_t BE(const char* id) {
    return __builtin_bswap32(LE(id));
}

} // namespace tamsic_test
