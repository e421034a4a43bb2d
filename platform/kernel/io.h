// Kernel objects shared between files, completion ports and the test hooks.
#pragma once

#include "handles.h"

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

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
    ~PortObject() override;
    // Drops queued packets, wakes the waiters, and ends the I/O thread once it has run the
    // transfers already submitted.
    void OnClose() override;
    // Queues a packet unless the port is closed (a closed port drops completions).
    void Post(const CompletionPacket& packet);
    // Runs an overlapped transfer of a file bound to this port on the port's I/O thread, so
    // that ReadFile returns while the disk works, as on Windows. The thread starts with the
    // first transfer and ends when the port is closed; transfers run in submission order.
    void Submit(std::function<void()> transfer);

    std::mutex lock;
    std::condition_variable ready;
    std::deque<CompletionPacket> queue;
    bool closed = false;
    DWORD concurrency = 0;

private:
    void RunTransfers();
    std::mutex transferLock; // guards the three below
    std::condition_variable transferReady;
    std::deque<std::function<void()>> transfers;
    bool transfersEnding = false;
    std::thread ioThread;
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
