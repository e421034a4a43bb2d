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
#include <vector>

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
    // Runs an overlapped transfer of a file bound to this port on the port's I/O threads, so
    // that ReadFile returns while the disk works, as on Windows. `transfer` does the I/O and
    // returns what completes it; transfers run side by side (up to kIoThreads, so that the
    // disk sees several requests at once, as Windows queues them), their completions run in
    // submission order. The threads start with the transfers and end when the port is closed.
    using Completion = std::function<void()>;
    void Submit(std::function<Completion()> transfer);
    static constexpr size_t kIoThreads = 4;

    std::mutex lock;
    std::condition_variable ready;
    std::deque<CompletionPacket> queue;
    bool closed = false;
    DWORD concurrency = 0;

private:
    void RunTransfers();
    void EndTransfers();
    std::mutex transferLock; // guards everything below
    std::condition_variable transferReady;
    std::condition_variable turnReady; // a completion may run now
    std::deque<std::pair<uint64_t, std::function<Completion()>>> transfers;
    uint64_t submitted = 0;     // sequence number of the next transfer
    uint64_t completedUpTo = 0; // transfers whose completion has run
    size_t idleThreads = 0;
    bool transfersEnding = false;
    std::vector<std::thread> ioThreads;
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
    DWORD failNextPostError = 0;
};
TestHooks& Hooks();

} // namespace platform
