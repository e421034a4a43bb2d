// Threads and handles of this process, as an outside observer counts them: our Win32 layer's
// own counts on Linux, the system's on Windows (and under Wine).
#pragma once

#include <windows.h>

#if defined(_WIN32)
#include <tlhelp32.h>
#else
#include <platform_testing.h>
#endif

#include <string.h>

#include <fstream>
#include <string>
#include <vector>

namespace testing_support {

// Threads of the whole process, as the kernel counts them.
inline int ProcessThreads() {
#if defined(_WIN32)
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;
    const DWORD self = GetCurrentProcessId();
    THREADENTRY32 entry;
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == self)
            ++count;
    CloseHandle(snapshot);
    return count;
#else
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    return -1;
#endif
}

#if defined(_WIN32)
// The process's handles in the system's list (NtQuerySystemInformation, class 16: a count,
// then 16-byte entries: owner's process id, type number, flags, 16-bit handle value, object,
// access), as value and type number. Empty when the list cannot be had.
inline std::vector<std::pair<uint16_t, uint8_t>> SystemHandleList() {
    std::vector<std::pair<uint16_t, uint8_t>> mine;
    using QuerySystem = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);
    auto query = reinterpret_cast<QuerySystem>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    if (query == nullptr)
        return mine;
    constexpr ULONG kHandleList = 16, kEntryBytes = 16;
    constexpr LONG kTooSmall = static_cast<LONG>(0xC0000004);
    std::vector<uint8_t> list(1 << 16);
    LONG status;
    while ((status = query(kHandleList, list.data(), static_cast<ULONG>(list.size()), nullptr)) ==
           kTooSmall)
        list.resize(list.size() * 2);
    if (status != 0)
        return mine;
    ULONG entries = 0;
    memcpy(&entries, list.data(), 4);
    const DWORD self = GetCurrentProcessId();
    for (ULONG i = 0; i < entries && 4 + (i + 1) * kEntryBytes <= list.size(); ++i) {
        const uint8_t* entry = list.data() + 4 + i * kEntryBytes;
        ULONG owner = 0;
        uint16_t value = 0;
        memcpy(&owner, entry, 4);
        memcpy(&value, entry + 6, 2);
        if (owner == self)
            mine.emplace_back(value, entry[4]);
    }
    return mine;
}

// The type name of a handle of this process ("Event", "Thread", "File", ...), or "?".
inline std::string HandleTypeName(uint16_t value) {
    using QueryObject = LONG(WINAPI*)(HANDLE, ULONG, void*, ULONG, ULONG*);
    auto query = reinterpret_cast<QueryObject>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
    alignas(8) uint8_t info[1024] = {};
    if (query == nullptr ||
        query(reinterpret_cast<HANDLE>(uintptr_t(value)), 2, info, sizeof info, nullptr) != 0)
        return "?";
    uint16_t bytes = 0;
    const wchar_t* name = nullptr;
    memcpy(&bytes, info, 2);
    memcpy(&name, info + 4, sizeof name);
    std::string out;
    for (uint16_t k = 0; name != nullptr && k < bytes / 2; ++k)
        out += static_cast<char>(name[k]);
    return out.empty() ? "?" : out;
}
#endif

// Handles open in the process: our layer's own count, or the kernel's on Windows. Wine's
// GetProcessHandleCount answers 0 whatever is open; there the system's handle list
// (NtQuerySystemInformation, class 16: a count, then 16-byte entries that begin with the
// owner's process id) is counted instead. ~0u when neither can tell.
inline unsigned OpenHandles() {
#if defined(_WIN32)
    DWORD count = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &count) && count != 0)
        return count;
    using QuerySystem = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);
    auto query = reinterpret_cast<QuerySystem>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    if (query == nullptr)
        return ~0u;
    constexpr ULONG kHandleList = 16, kEntryBytes = 16;
    constexpr LONG kTooSmall = static_cast<LONG>(0xC0000004);
    std::vector<uint8_t> list(1 << 16);
    LONG status;
    while ((status = query(kHandleList, list.data(), static_cast<ULONG>(list.size()), nullptr)) ==
           kTooSmall)
        list.resize(list.size() * 2);
    if (status != 0)
        return ~0u;
    ULONG entries = 0;
    memcpy(&entries, list.data(), 4);
    const DWORD self = GetCurrentProcessId();
    unsigned mine = 0;
    for (ULONG i = 0; i < entries && 4 + (i + 1) * kEntryBytes <= list.size(); ++i) {
        ULONG owner = 0;
        memcpy(&owner, list.data() + 4 + i * kEntryBytes, 4);
        mine += owner == self;
    }
    return mine;
#else
    return PlatformTestOpenHandles();
#endif
}

} // namespace testing_support
