// I/O completion ports: a queue of completion packets that threads wait on. Overlapped
// transfers on an associated file queue their outcome here (files.cpp).
#include "io.h"

#include <algorithm>
#include <new>

namespace platform {

bool AssociateFileWithPort(HANDLE fileHandle, std::shared_ptr<PortObject> port, ULONG_PTR key);

void PortObject::OnClose() {
    {
        std::lock_guard<std::mutex> guard(lock);
        closed = true;
        queue.clear();
        ready.notify_all(); // waiters return with ERROR_ABANDONED_WAIT_0
    }
    // Transfers already submitted still run (their buffers are written as promised); their
    // completions are dropped by the closed port.
    EndTransfers();
}

PortObject::~PortObject() {
    // A port whose handle was never closed.
    EndTransfers();
}

void PortObject::EndTransfers() {
    std::vector<std::thread> ending;
    {
        std::lock_guard<std::mutex> guard(transferLock);
        transfersEnding = true;
        transferReady.notify_all();
        ending.swap(ioThreads);
    }
    for (std::thread& thread : ending) {
        // The port's last reference may go on one of its own threads (a transfer held the
        // file, the file held the port): that thread cannot wait for itself.
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else
            thread.join();
    }
}

void PortObject::Submit(std::function<Completion()> transfer) {
    std::unique_lock<std::mutex> guard(transferLock);
    if (transfersEnding) {
        // The port is closing: nothing will run later, so the transfer runs now.
        guard.unlock();
        transfer()();
        return;
    }
    // A transfer is queued whole or not at all: one that no thread would ever run would leave
    // its caller waiting for its completion for ever.
    transfers.emplace_back(submitted, std::move(transfer));
    if (idleThreads == 0 && ioThreads.size() < kIoThreads) {
        try {
            ioThreads.emplace_back([this] { RunTransfers(); });
        } catch (...) {
            // The threads there are run it in their turn; with none, it is refused.
            if (ioThreads.empty()) {
                transfers.pop_back();
                throw;
            }
        }
    }
    ++submitted;
    transferReady.notify_one();
}

void PortObject::RunTransfers() {
    std::unique_lock<std::mutex> guard(transferLock);
    for (;;) {
        ++idleThreads;
        transferReady.wait(guard, [this] { return transfersEnding || !transfers.empty(); });
        --idleThreads;
        if (transfers.empty())
            return; // ending, and nothing left to run
        const uint64_t sequence = transfers.front().first;
        std::function<Completion()> transfer = std::move(transfers.front().second);
        transfers.pop_front();
        guard.unlock();
        Completion complete = transfer();
        transfer = nullptr;
        guard.lock();
        turnReady.wait(guard, [&] { return completedUpTo == sequence; });
        guard.unlock();
        complete();
        complete = nullptr; // what it held goes before the lock is taken again
        guard.lock();
        ++completedUpTo;
        turnReady.notify_all();
    }
}

void PortObject::Post(const CompletionPacket& packet) {
    std::lock_guard<std::mutex> guard(lock);
    if (closed)
        return;
    queue.push_back(packet);
    ready.notify_one();
}

TestHooks& Hooks() {
    static auto* hooks = new TestHooks;
    return *hooks;
}

} // namespace platform

using namespace platform;

WINBASEAPI HANDLE WINAPI CreateIoCompletionPort(HANDLE FileHandle, HANDLE ExistingCompletionPort,
                                                ULONG_PTR CompletionKey,
                                                DWORD NumberOfConcurrentThreads) {
    if (FileHandle == INVALID_HANDLE_VALUE) {
        if (ExistingCompletionPort != nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        std::shared_ptr<PortObject> port;
        // A want of memory is an error of the call, as on Windows.
        try {
            port = std::make_shared<PortObject>();
        } catch (const std::bad_alloc&) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        port->concurrency = NumberOfConcurrentThreads;
        return InsertHandle(port);
    }
    std::shared_ptr<PortObject> port;
    HANDLE result = ExistingCompletionPort;
    if (ExistingCompletionPort != nullptr) {
        port = Lookup<PortObject>(ExistingCompletionPort);
        if (!port)
            return nullptr;
    } else {
        port = std::make_shared<PortObject>();
        port->concurrency = NumberOfConcurrentThreads;
    }
    if (!AssociateFileWithPort(FileHandle, port, CompletionKey))
        return nullptr;
    if (result == nullptr)
        result = InsertHandle(port);
    return result;
}

WINBASEAPI BOOL WINAPI GetQueuedCompletionStatus(HANDLE CompletionPort,
                                                 LPDWORD lpNumberOfBytesTransferred,
                                                 ULONG_PTR* lpCompletionKey,
                                                 LPOVERLAPPED* lpOverlapped, DWORD dwMilliseconds) {
    if (lpOverlapped != nullptr)
        *lpOverlapped = nullptr;
    auto port = Lookup<PortObject>(CompletionPort);
    if (!port)
        return FALSE;
    if (lpNumberOfBytesTransferred == nullptr || lpCompletionKey == nullptr ||
        lpOverlapped == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::time_point::max();
    if (dwMilliseconds != INFINITE)
        deadline = Clock::now() + std::chrono::milliseconds(dwMilliseconds);

    std::unique_lock<std::mutex> guard(port->lock);
    for (;;) {
        if (port->closed) {
            SetLastError(ERROR_ABANDONED_WAIT_0);
            return FALSE;
        }
        // The first packet in queue order that is ready (a test may hold completions back).
        auto now = Clock::now();
        auto earliest = Clock::time_point::max();
        for (auto it = port->queue.begin(); it != port->queue.end(); ++it) {
            if (it->readyAt <= now) {
                CompletionPacket packet = *it;
                port->queue.erase(it);
                *lpNumberOfBytesTransferred = packet.bytes;
                *lpCompletionKey = packet.key;
                *lpOverlapped = packet.overlapped;
                if (packet.error != 0) {
                    // A failed transfer: FALSE, but the packet is delivered.
                    SetLastError(packet.error);
                    return FALSE;
                }
                return TRUE;
            }
            earliest = std::min(earliest, it->readyAt);
        }
        auto until = std::min(earliest, deadline);
        if (now >= deadline) {
            SetLastError(WAIT_TIMEOUT);
            return FALSE;
        }
        if (until == Clock::time_point::max())
            port->ready.wait(guard);
        else
            port->ready.wait_until(guard, until);
    }
}

WINBASEAPI BOOL WINAPI PostQueuedCompletionStatus(HANDLE CompletionPort,
                                                  DWORD dwNumberOfBytesTransferred,
                                                  ULONG_PTR dwCompletionKey,
                                                  LPOVERLAPPED lpOverlapped) {
    auto port = Lookup<PortObject>(CompletionPort);
    if (!port)
        return FALSE;
    DWORD injected;
    {
        std::lock_guard<std::mutex> guard(Hooks().lock);
        injected = Hooks().failNextPostError;
        Hooks().failNextPostError = 0;
    }
    if (injected != 0) {
        SetLastError(injected);
        return FALSE;
    }
    // A packet that cannot be queued is the call's failure, as on Windows, not an exception.
    try {
        port->Post(CompletionPacket{dwNumberOfBytesTransferred, dwCompletionKey, lpOverlapped, 0,
                                    std::chrono::steady_clock::now()});
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    return TRUE;
}
