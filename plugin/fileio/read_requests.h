// The process-wide read-ahead machinery shared by every CachedFile: the request pool, the
// completion port and its one worker thread, the count of open files and the buffer suite.
//
// ioMutex (module/process_state.h) guards the two request lists, the current worker, and
// the worker's handling of one completion. It is never held while waiting, and it is taken
// only by scoped locks (IoLock) around work that allocates nothing: requests move between
// the lists by splicing their nodes, so an allocation failure can never leave it held.
#pragma once

#include "fileio/cached_file.h"
#include "module/process_state.h"

#include <hostsdk/records/suites.h>

#include <windows.h>

#include <stdint.h>

#include <condition_variable>

namespace sondrel {

// One asynchronous block read. The worker recognises a completion by the address of
// `overlapped`.
struct ReadRequest {
    uint32_t buffer;    // host buffer that receives the block; 0 once released
    int32_t blockIndex; // the block being read
    OVERLAPPED overlapped;
    CachedFile* owner;
    uint8_t cancelled; // set by Close: the block must not reach the cache
};

constexpr int kReadRequestCount = 2048;

// The worker of one completion port. A worker that is being stopped is no longer the
// current one, so an Open that runs meanwhile starts a new worker and a new port instead
// of binding its file to the port being closed.
struct Worker {
    HANDLE completionPort = nullptr;
    HANDLE workerThread = nullptr;
    // Set before the thread starts; cleared (before the stop packet is posted) to end it.
    // Guarded by ioMutex once the thread runs.
    uint8_t workerRunning = 0;
};

// Open: makes sure a worker runs and binds `overlappedHandle` to its port with `file` as
// the completion key; counts the file as open. 0, or a Windows error code (nothing counted).
DWORD AttachToWorker(CachedFile* file, HANDLE overlappedHandle);
// Close: uncounts a file; the last one stops the worker and waits for its thread to end.
void DetachFromWorker();

// ioMutex as a lock that the standard waits take. Nothing that waits may hold ioMutex
// already: a wait lets go of one level of it only.
struct IoLock {
    void lock() { ioMutex.Lock(nullptr); }
    void unlock() { ioMutex.Unlock(); }
};
// Notified, with ioMutex held, whenever a request goes back to the free list: a reader
// that needs a block in flight, and Close, wait on it (with an IoLock) instead of polling,
// so that they take no processor time from the worker and the system's I/O.
std::condition_variable_any& RequestRetired();

// The buffer suite is held once for the process; guarded by ioMutex.
void StoreBufferSuite(Ref<BufferSuite> bufferSuite);

// For tests: the state of the machinery.
struct ReadAheadState {
    size_t freeRequests;
    size_t pendingRequests;
    LONG openFiles;
    HANDLE workerThread; // null when no worker runs
    HANDLE completionPort;
};
ReadAheadState CurrentReadAheadState();

// Calls into the host suites, refusing a missing table or slot instead of jumping to null.
namespace suites {
int32_t AddBlock(Ref<hostsdk::CacheSuite> cacheSuite, uint32_t cacheKey, uint32_t buffer,
                 int32_t blockIndex);
int32_t FindBlock(Ref<hostsdk::CacheSuite> cacheSuite, uint32_t cacheKey, int32_t blockIndex,
                  uint32_t* buffer);
int32_t CreateBuffer(Ref<BufferCreatorSuite> creatorSuite, uint32_t* buffer, uint32_t size,
                     uint32_t alignment);
int32_t DisposeBuffer(Ref<BufferSuite> bufferSuite, uint32_t buffer);
int32_t GetBufferData(Ref<BufferSuite> bufferSuite, uint32_t buffer, int32_t access, void** data);
int32_t GetBufferSize(Ref<BufferInfoSuite> bufferInfoSuite, uint32_t buffer, uint32_t* size);
} // namespace suites

// One reference to a host buffer, given back (DisposeBuffer) when it goes out of scope, unless
// it has been handed on. Slot() is where a suite function writes a new reference.
class HostBufferReference {
public:
    explicit HostBufferReference(Ref<BufferSuite> bufferSuite, uint32_t buffer = 0)
        : bufferSuite_(bufferSuite), buffer_(buffer) {}
    ~HostBufferReference() {
        if (buffer_ != 0)
            suites::DisposeBuffer(bufferSuite_, buffer_);
    }
    HostBufferReference(const HostBufferReference&) = delete;
    HostBufferReference& operator=(const HostBufferReference&) = delete;

    uint32_t* Slot() { return &buffer_; }
    uint32_t Get() const { return buffer_; }
    // The reference is no longer this holder's to give back: handed on to whoever now holds
    // Get()'s value, or never made (a suite call that failed).
    void Release() { buffer_ = 0; }

private:
    Ref<BufferSuite> bufferSuite_;
    uint32_t buffer_;
};

} // namespace sondrel
