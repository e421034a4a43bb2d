// Helpers of the WAVE tests: files written to a temporary folder and opened as Win32 handles.
#pragma once

#include "support/media.h"
#include "support/plugin_fixture.h"

#include <hostsdk/host.h>

#include <windows.h>

#include <string>

namespace wave_test {

using testing_support::Bytes;

// Writes `bytes` to a new file in a temporary folder; returns its path.
inline std::string WriteTemp(const Bytes& bytes, const std::string& name = "file.wav") {
    std::string path = testing_support::TempDir() + "/" + name;
    testing_support::WriteFile(path, bytes);
    return path;
}

// A Win32 read handle on a path, closed at the end of the scope.
struct ReadHandle {
    HANDLE h = INVALID_HANDLE_VALUE;
    explicit ReadHandle(const std::string& path) {
        std::u16string wide = hostsdk::Utf8ToUtf16(path);
        h = CreateFileW(reinterpret_cast<LPCWSTR>(wide.c_str()), GENERIC_READ, FILE_SHARE_READ,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    ~ReadHandle() {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
    ReadHandle(const ReadHandle&) = delete;
    ReadHandle& operator=(const ReadHandle&) = delete;
};

} // namespace wave_test
