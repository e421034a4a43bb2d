// The completion port and its worker thread: started by the first file that opens, stopped
// by the last that closes. The worker hands completed read-aheads to the block cache and
// returns their requests to the free list.
#include "fileio/read_requests.h"

#include <string.h>

#include <memory>
#include <mutex>
#include <new>

namespace sondrel {
namespace {

// All guarded by ioMutex.
Worker* currentWorker = nullptr;
LONG openFileCount = 0;
Ref<BufferSuite> bufferSuite;

// Hands a completed block to the cache unless the read failed or the file is closing; the
// request's buffer reference is given back either way, also when a host function throws.
// Called with ioMutex held.
void HandOver(ReadRequest* request, bool succeeded, DWORD bytes) {
    CachedFile* owner = request->owner;
    const HostBufferReference buffer(bufferSuite, request->buffer);
    request->buffer = 0;
    if (!succeeded || buffer.Get() == 0)
        return;
    void* data = nullptr;
    // Bytes past the end of the file read as zeros, as in a synchronous block read.
    DWORD blockBytes = owner != nullptr ? static_cast<DWORD>(owner->BlockSize()) : 0;
    if (bytes < blockBytes &&
        suites::GetBufferData(bufferSuite, buffer.Get(), kBufferAccessWrite, &data) >= 0)
        memset(static_cast<uint8_t*>(data) + bytes, 0, blockBytes - bytes);
    if (!request->cancelled && owner != nullptr)
        suites::AddBlock(owner->CacheSuite(), owner->CacheKey(), buffer.Get(), request->blockIndex);
}

// Retires the pending request that `overlapped` belongs to, if any: whatever the hand-over
// does, the request goes back to the free list, or Close and a reader waiting for its block
// would wait for ever. The move is a splice, which allocates nothing. Called with ioMutex
// held.
void Retire(const OVERLAPPED* overlapped, bool succeeded, DWORD bytes) {
    auto it = pendingRequests.begin();
    while (it != pendingRequests.end() && &(*it)->overlapped != overlapped)
        ++it;
    if (it == pendingRequests.end())
        return;
    try {
        HandOver(*it, succeeded, bytes);
    } catch (...) {
        // Only a host function can throw here; the block is simply not cached.
    }
    freeRequests.splice(freeRequests.end(), pendingRequests, it);
    RequestRetired().notify_all();
}

bool StillRunning(const Worker* worker) {
    IoLock lock;
    std::lock_guard<IoLock> held(lock);
    return worker->workerRunning != 0;
}

DWORD WINAPI WorkerLoop(LPVOID parameter) {
    auto* worker = static_cast<Worker*>(parameter);
    if (!StillRunning(worker))
        return 0;
    for (;;) {
        DWORD bytes = 0;
        ULONG_PTR key = 0;
        LPOVERLAPPED overlapped = nullptr;
        BOOL ok =
            GetQueuedCompletionStatus(worker->completionPort, &bytes, &key, &overlapped, INFINITE);
        // A failed transfer still names its OVERLAPPED and must be retired like any other;
        // the stop packet and a failed wait name none.
        if (overlapped != nullptr) {
            IoLock lock;
            std::lock_guard<IoLock> held(lock);
            Retire(overlapped, ok != FALSE && key != 0, bytes);
        } else if (!ok) {
            // The port itself is gone: nothing more can arrive, so waiting again would spin.
            DWORD error = GetLastError();
            if (error == ERROR_INVALID_HANDLE || error == ERROR_ABANDONED_WAIT_0)
                return 0;
        }
        if (!StillRunning(worker))
            return 0;
    }
}

// The worker that is no longer current, stopped and freed. Called without ioMutex.
void StopWorker(Worker* worker) {
    {
        // Under the lock: the worker may be looking at the flag after some other completion.
        IoLock lock;
        std::lock_guard<IoLock> held(lock);
        worker->workerRunning = 0;
    }
    // Without its stop packet (a post can fail for want of memory) the worker would wait on
    // the port for ever, and so would this wait for the thread: the port is closed instead,
    // which ends the worker's wait with an error that it takes as the end.
    const bool posted = PostQueuedCompletionStatus(worker->completionPort, 0, 0, nullptr) != FALSE;
    if (!posted)
        CloseHandle(worker->completionPort);
    WaitForMultipleObjects(1, &worker->workerThread, TRUE, INFINITE);
    CloseHandle(worker->workerThread);
    if (posted)
        CloseHandle(worker->completionPort);
    delete worker;
}

// Gives `worker` (made by the caller, before the lock) its port and thread and makes it the
// current one. Called with ioMutex held. 0, or the Windows error of the port or the thread,
// with `worker` left to the caller.
DWORD StartWorker(std::unique_ptr<Worker>& worker) {
    worker->workerRunning = 1;
    worker->completionPort = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    if (worker->completionPort == nullptr) {
        DWORD error = GetLastError();
        return error != 0 ? error : ERROR_GEN_FAILURE;
    }
    worker->workerThread =
        CreateThread(nullptr, 0, WorkerLoop, worker.get(), CREATE_SUSPENDED, nullptr);
    if (worker->workerThread == nullptr) {
        DWORD error = GetLastError();
        CloseHandle(worker->completionPort);
        return error != 0 ? error : ERROR_GEN_FAILURE;
    }
    SetThreadPriority(worker->workerThread, THREAD_PRIORITY_BELOW_NORMAL);
    ResumeThread(worker->workerThread);
    currentWorker = worker.release();
    return 0;
}

} // namespace

std::condition_variable_any& RequestRetired() {
    static std::condition_variable_any retired;
    return retired;
}

DWORD AttachToWorker(CachedFile* file, HANDLE overlappedHandle) {
    // The worker that this Open may have to start, made before the lock and without
    // throwing: nothing that can fail for want of memory happens while the lock is held.
    std::unique_ptr<Worker> made(new (std::nothrow) Worker);
    Worker* idle = nullptr;
    DWORD error = 0;
    {
        // Starting the worker, counting the file and binding it to the port happen under
        // one lock, and the last Close takes the worker away under the same lock: a file is
        // only ever bound to the port of a worker that stays until that file closes.
        IoLock lock;
        std::lock_guard<IoLock> held(lock);
        if (currentWorker == nullptr) {
            if (made == nullptr)
                return ERROR_NOT_ENOUGH_MEMORY;
            error = StartWorker(made);
            if (error != 0)
                return error;
        }
        if (CreateIoCompletionPort(overlappedHandle, currentWorker->completionPort,
                                   reinterpret_cast<ULONG_PTR>(file), 1) != nullptr) {
            InterlockedIncrement(&openFileCount);
            return 0;
        }
        error = GetLastError();
        if (openFileCount == 0) {
            idle = currentWorker;
            currentWorker = nullptr;
        }
    }
    if (idle != nullptr)
        StopWorker(idle);
    return error != 0 ? error : ERROR_GEN_FAILURE;
}

void DetachFromWorker() {
    Worker* stopping = nullptr;
    {
        IoLock lock;
        std::lock_guard<IoLock> held(lock);
        if (InterlockedDecrement(&openFileCount) == 0) {
            stopping = currentWorker;
            currentWorker = nullptr;
        }
    }
    // Stopped outside the lock: the worker may need it to finish its last completion.
    if (stopping != nullptr)
        StopWorker(stopping);
}

void StoreBufferSuite(Ref<BufferSuite> suite) {
    IoLock lock;
    std::lock_guard<IoLock> held(lock);
    bufferSuite = suite;
}

ReadAheadState CurrentReadAheadState() {
    IoLock lock;
    std::lock_guard<IoLock> held(lock);
    return ReadAheadState{freeRequests.size(), pendingRequests.size(), openFileCount,
                          currentWorker != nullptr ? currentWorker->workerThread : nullptr,
                          currentWorker != nullptr ? currentWorker->completionPort : nullptr};
}

namespace suites {
namespace {
template <class Slot, class Function, class Suite> Function SlotOf(Ref<Suite> suite) {
    if (suite.IsNull())
        return nullptr;
    return reinterpret_cast<Function>(AsPointer<void>(Slot::Get(suite)));
}
} // namespace

int32_t AddBlock(Ref<hostsdk::CacheSuite> cacheSuite, uint32_t cacheKey, uint32_t buffer,
                 int32_t blockIndex) {
    auto f = SlotOf<hostsdk::CacheSuite::AddBlock, AddBlockFunction>(cacheSuite);
    return f != nullptr ? f(cacheKey, buffer, blockIndex) : SuiteBadArgument;
}
int32_t FindBlock(Ref<hostsdk::CacheSuite> cacheSuite, uint32_t cacheKey, int32_t blockIndex,
                  uint32_t* buffer) {
    auto f = SlotOf<hostsdk::CacheSuite::FindBlock, FindBlockFunction>(cacheSuite);
    return f != nullptr ? f(cacheKey, blockIndex, buffer) : SuiteBadArgument;
}
int32_t CreateBuffer(Ref<BufferCreatorSuite> creatorSuite, uint32_t* buffer, uint32_t size,
                     uint32_t alignment) {
    auto f = SlotOf<BufferCreatorSuite::CreateBuffer, CreateBufferFunction>(creatorSuite);
    return f != nullptr ? f(buffer, kBufferKindBlock, size, alignment) : SuiteBadArgument;
}
int32_t DisposeBuffer(Ref<BufferSuite> bufferSuite, uint32_t buffer) {
    auto f = SlotOf<BufferSuite::DisposeBuffer, DisposeBufferFunction>(bufferSuite);
    return f != nullptr ? f(buffer) : SuiteBadArgument;
}
int32_t GetBufferData(Ref<BufferSuite> bufferSuite, uint32_t buffer, int32_t access, void** data) {
    auto f = SlotOf<BufferSuite::GetBufferData, GetBufferDataFunction>(bufferSuite);
    return f != nullptr ? f(buffer, access, data) : SuiteBadArgument;
}
int32_t GetBufferSize(Ref<BufferInfoSuite> bufferInfoSuite, uint32_t buffer, uint32_t* size) {
    auto f = SlotOf<BufferInfoSuite::GetBufferSize, GetBufferSizeFunction>(bufferInfoSuite);
    return f != nullptr ? f(buffer, size) : SuiteBadArgument;
}
} // namespace suites

} // namespace sondrel
