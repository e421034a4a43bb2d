// Completion ports and threads of the Win32 layer.
#include "platform/platform_test_util.h"
#include "support/media.h"
#include "support/plugin_fixture.h"

#include <platform_testing.h>

#include <stdlib.h>

#include <gtest/gtest.h>

#include <atomic>

using namespace platform_test;
using testing_support::TempDir;

namespace {

// Exercises completion ports with posted packets, overlapped reads and a close under a waiting
// thread, then thread creation, suspension and waits. The thread tests run Record, which writes
// into a Probe on the test's own stack, so a test has to see its threads end before it returns.
// Reads follow the same rule: their buffer and OVERLAPPED must stay alive until the port hands
// back the completion.
TEST(PlatformPorts, PostedPacketsComeOutInOrderAndWaitsTimeOut) {
    Handle port(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1));
    ASSERT_TRUE(port.valid());
    OVERLAPPED ov = {};
    ASSERT_TRUE(PostQueuedCompletionStatus(port.h, 7, 11, &ov));
    // A packet may carry a null OVERLAPPED, so a null pointer alone does not mean that the wait
    // failed.
    ASSERT_TRUE(PostQueuedCompletionStatus(port.h, 0, 0, nullptr));
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    LPOVERLAPPED got = nullptr;
    ASSERT_TRUE(GetQueuedCompletionStatus(port.h, &bytes, &key, &got, INFINITE));
    EXPECT_EQ(bytes, 7u);
    EXPECT_EQ(key, 11u);
    EXPECT_EQ(got, &ov);
    ASSERT_TRUE(GetQueuedCompletionStatus(port.h, &bytes, &key, &got, INFINITE));
    EXPECT_EQ(got, nullptr);
    // The queue is empty now. FALSE with a null OVERLAPPED means no packet was taken, unlike a
    // failed transfer, which returns FALSE with its OVERLAPPED set.
    EXPECT_FALSE(GetQueuedCompletionStatus(port.h, &bytes, &key, &got, 10));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(got, nullptr);
}

TEST(PlatformPorts, OverlappedReadsCompleteThroughThePortWithTheFileKey) {
    std::string path = TempDir() + "/port.bin";
    testing_support::WriteFile(path, testing_support::Bytes(3000, 0x5A));
    Handle file(Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                     FILE_FLAG_OVERLAPPED | FILE_FLAG_NO_BUFFERING));
    Handle port(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1));
    ASSERT_TRUE(file.valid() && port.valid());
    // Binding returns the existing port, not a second handle, so there is nothing more to close.
    EXPECT_EQ(CreateIoCompletionPort(file.h, port.h, 0xBEEF, 1), port.h);
    EXPECT_EQ(CreateIoCompletionPort(file.h, port.h, 0xBEEF, 1), nullptr)
        << "a file is bound to one port once";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // FILE_FLAG_NO_BUFFERING requires an aligned buffer, and offsets and lengths in whole sectors.
    auto* buffer = static_cast<uint8_t*>(aligned_alloc(4096, 4096));
    OVERLAPPED ok = {}, failing = {};
    ok.Offset = 2048;
    // FALSE with ERROR_IO_PENDING means the read was accepted; its outcome arrives at the port.
    EXPECT_FALSE(ReadFile(file.h, buffer, 4096, nullptr, &ok));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    // A read whose failure is reported by its completion.
    PlatformTestFailNextRead(ERROR_READ_FAULT, TRUE);
    EXPECT_FALSE(ReadFile(file.h, buffer, 512, nullptr, &failing));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));

    DWORD bytes = 0;
    ULONG_PTR key = 0;
    LPOVERLAPPED got = nullptr;
    ASSERT_TRUE(GetQueuedCompletionStatus(port.h, &bytes, &key, &got, 1000));
    EXPECT_EQ(got, &ok);
    EXPECT_EQ(key, 0xBEEFu);
    // The file holds 3000 bytes and the read starts at 2048, so 3000 - 2048 = 952 arrive of the
    // 4096 asked for.
    EXPECT_EQ(bytes, 952u);
    EXPECT_EQ(buffer[0], 0x5A);
    EXPECT_FALSE(GetQueuedCompletionStatus(port.h, &bytes, &key, &got, 1000));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_READ_FAULT));
    EXPECT_EQ(got, &failing) << "a failed transfer still names its OVERLAPPED";
    // Both completions have been taken from the port, so no read can still write here.
    free(buffer);
}

TEST(PlatformPorts, DelayedCompletionsAreHeldBack) {
    std::string path = TempDir() + "/late.bin";
    testing_support::WriteFile(path, testing_support::Bytes(512, 1));
    Handle file(Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_OVERLAPPED));
    // With a file and no existing port, one call creates the port and binds the file to it under
    // key 3.
    Handle port(CreateIoCompletionPort(file.h, nullptr, 3, 1));
    ASSERT_TRUE(file.valid() && port.valid());
    // The delay is in force only around ReadFile. Setting it back to 0 does not hurry the read
    // already issued, as the empty poll below shows.
    PlatformTestSetCompletionDelay(200);
    uint8_t byte;
    OVERLAPPED ov = {};
    EXPECT_FALSE(ReadFile(file.h, &byte, 1, nullptr, &ov));
    PlatformTestSetCompletionDelay(0);
    DWORD bytes;
    ULONG_PTR key;
    LPOVERLAPPED got;
    EXPECT_FALSE(GetQueuedCompletionStatus(port.h, &bytes, &key, &got, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(WAIT_TIMEOUT));
    // This wait also keeps byte and ov in scope until the read has finished with them.
    ASSERT_TRUE(GetQueuedCompletionStatus(port.h, &bytes, &key, &got, INFINITE));
    EXPECT_EQ(got, &ov);
    EXPECT_EQ(key, 3u);
}

TEST(PlatformPorts, ClosingThePortReleasesItsWaiters) {
    // A plain HANDLE, because the test closes the port midway and the Handle wrapper would close
    // it again.
    HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    ASSERT_NE(port, nullptr);
    // The fields start out as a success, so the checks fail unless the thread really records a
    // failed wait.
    struct Waiter {
        HANDLE port;
        DWORD error = 0;
        BOOL result = TRUE;
    } waiter{port};
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            auto* w = static_cast<Waiter*>(p);
            DWORD bytes;
            ULONG_PTR key;
            LPOVERLAPPED ov;
            w->result = GetQueuedCompletionStatus(w->port, &bytes, &key, &ov, INFINITE);
            w->error = GetLastError();
            return 0;
        },
        &waiter, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // Gives the thread time to block in its wait. A slow start is still possible, so two errors
    // are accepted below: abandoned if it was waiting, invalid handle if the close came first.
    Sleep(20);
    ASSERT_TRUE(CloseHandle(port));
    // The thread writes to waiter without atomics, so its fields may be read only after it has
    // ended.
    ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    CloseHandle(thread);
    EXPECT_FALSE(waiter.result);
    EXPECT_TRUE(waiter.error == ERROR_ABANDONED_WAIT_0 || waiter.error == ERROR_INVALID_HANDLE)
        << waiter.error;
    EXPECT_FALSE(PostQueuedCompletionStatus(port, 0, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

struct Probe {
    std::atomic<int> ran{0};
    DWORD id = 0;
};

DWORD WINAPI Record(LPVOID p) {
    auto* probe = static_cast<Probe*>(p);
    probe->id = GetCurrentThreadId();
    // Counted after id is stored, so whoever sees the new count also sees the id.
    probe->ran.fetch_add(1);
    return 0;
}

TEST(PlatformThreads, SuspendedThreadsRunOnlyOnceResumed) {
    // Later counts are compared with this one, so threads that already exist do not matter.
    LONG before = PlatformTestLiveThreads();
    Probe probe;
    DWORD id = 0;
    HANDLE t = CreateThread(nullptr, 0, Record, &probe, CREATE_SUSPENDED, &id);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, GetCurrentThreadId());
    EXPECT_EQ(PlatformTestLiveThreads(), before + 1);
    EXPECT_TRUE(SetThreadPriority(t, THREAD_PRIORITY_BELOW_NORMAL));
    EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_BELOW_NORMAL);
    EXPECT_FALSE(SetThreadPriority(t, 9));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(WaitForSingleObject(t, 50), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(probe.ran.load(), 0);
    // ResumeThread returns the suspend count from before the call: 1 here, 0 once the thread has
    // ended, and -1 for a closed handle.
    EXPECT_EQ(ResumeThread(t), 1u);
    EXPECT_EQ(WaitForMultipleObjects(1, &t, TRUE, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(probe.ran.load(), 1);
    EXPECT_EQ(probe.id, id);
    EXPECT_EQ(PlatformTestLiveThreads(), before);
    EXPECT_EQ(ResumeThread(t), 0u);
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0) << "an ended thread stays signalled";
    EXPECT_TRUE(CloseHandle(t));
    EXPECT_EQ(ResumeThread(t), static_cast<DWORD>(-1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(PlatformThreads, WaitForMultipleObjectsAnyAndAll) {
    Probe a, b;
    HANDLE threads[2] = {CreateThread(nullptr, 0, Record, &a, CREATE_SUSPENDED, nullptr),
                         CreateThread(nullptr, 0, Record, &b, CREATE_SUSPENDED, nullptr)};
    ResumeThread(threads[1]);
    // Only the second thread can end, so the result names index 1.
    EXPECT_EQ(WaitForMultipleObjects(2, threads, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
    // Waiting for all times out: thread 1 stays signalled, but thread 0 is still suspended.
    EXPECT_EQ(WaitForMultipleObjects(2, threads, TRUE, 20), static_cast<DWORD>(WAIT_TIMEOUT));
    ResumeThread(threads[0]);
    EXPECT_EQ(WaitForMultipleObjects(2, threads, TRUE, INFINITE), WAIT_OBJECT_0);
    // A wait for all refuses an array that names one object twice.
    HANDLE twice[2] = {threads[0], threads[0]};
    EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForMultipleObjects(0, threads, TRUE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    HANDLE forged = reinterpret_cast<HANDLE>(0x1234);
    EXPECT_EQ(WaitForSingleObject(forged, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseHandle(threads[0]);
    CloseHandle(threads[1]);
}

TEST(PlatformThreads, ClosingTheHandleDoesNotStopTheThread) {
    LONG before = PlatformTestLiveThreads();
    Probe probe;
    HANDLE t = CreateThread(nullptr, 0, Record, &probe, CREATE_SUSPENDED, nullptr);
    ResumeThread(t);
    CloseHandle(t);
    // With the handle closed there is nothing to wait on, so the live count is polled, for 500
    // rounds of 2 ms or about a second.
    for (int i = 0; i < 500 && PlatformTestLiveThreads() != before; ++i)
        Sleep(2);
    EXPECT_EQ(probe.ran.load(), 1);
    EXPECT_EQ(PlatformTestLiveThreads(), before);
}

} // namespace
