// Kernel objects shared between files, completion ports and the test hooks.
#pragma once

#include "handles.h"

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace platform {

struct CompletionPacket {
    DWORD bytes;
    ULONG_PTR key;
    LPOVERLAPPED overlapped;
    DWORD error; // 0, or the Win32 error of a failed transfer
    std::chrono::steady_clock::time_point readyAt;
};

struct PortObject : KernelObject {
    static constexpr ObjectKind kKind = ObjectKind::Port;
    ObjectKind Kind() const override { return kKind; }
    void OnClose() override;
    // Queues a packet unless the port is closed (a closed port drops completions).
    void Post(const CompletionPacket& packet);

    std::mutex lock;
    std::condition_variable ready;
    std::deque<CompletionPacket> queue;
    bool closed = false;
    DWORD concurrency = 0;
};

// How overlapped transfers record their outcome in OVERLAPPED::Internal: our own encoding
// (Windows keeps an NTSTATUS there; nothing outside kernel32 reads it).
constexpr ULONG_PTR kStatusPending = 0x103;
inline ULONG_PTR StatusFromError(DWORD error) {
    return error == 0 ? 0 : 0xC0000000u | error;
}
inline DWORD ErrorFromStatus(ULONG_PTR status) {
    return status == 0 ? 0 : static_cast<DWORD>(status & 0xFFFF);
}

// Test hooks (platform_testing.h), read by the file code.
struct TestHooks {
    std::mutex lock;
    unsigned long reads = 0;
    DWORD failNextReadError = 0;
    bool failAtCompletion = false;
    DWORD completionDelayMs = 0;
};
TestHooks& Hooks();

} // namespace platform
