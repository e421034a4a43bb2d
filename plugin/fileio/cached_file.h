// The file object: what the host holds as an open file. Its address is the file handle
// value of every later request on the file.
//
// Three handles on one file: two read handles (synchronous, and overlapped for read-ahead
// through the process's completion port) that read 1 MiB blocks into host buffers shared
// through the host's block cache; and `plainHandle`, opened with the host's access
// mode, which the chunk reader, compressed-audio reads and metadata functions use directly.
//
// STATES OF A FILE
//
//   not open   Made by OpenFile (the constructor lists the request pool once, under
//              ioMutex) and given its path and suites by Initialize. No handle is open.
//   open and   Open has opened the three handles and AttachToWorker has bound the
//   counted    overlapped one to the current worker's port and counted the file, both under
//              ioMutex (worker.cpp). VisitBlocks and QueueReadAhead run on the host's
//              thread, one at a time; they take ioMutex only to move a request between the
//              free and pending lists. An Open that fails part way leaves the file not
//              counted, with whatever handles it opened.
//   closing    Close marks the file's pending read-aheads cancelled under ioMutex and waits
//              on RequestRetired (which lets the lock go while it waits) until the worker
//              has retired them all; then closes the handles
//              and, for a counted file, DetachFromWorker uncounts it under ioMutex. The file
//              is then not open again (CloseFile deletes it; the destructor closes a file
//              still open).
//
// STATES OF THE WORKER (one per process at a time; worker.cpp)
//
//   none       No file is counted; currentWorker is null.
//   running    The first AttachToWorker starts it (StartWorker, ioMutex held; the Worker
//              itself is made before the lock): a completion port and a thread, which retires
//              each completed read-ahead under ioMutex. The completions are posted by the
//              system (on POSIX, by the platform's I/O threads).
//   stopping   The last DetachFromWorker (or an AttachToWorker whose binding failed with no
//              file counted) takes it from currentWorker under ioMutex; StopWorker then,
//              without the lock, clears its running flag (briefly under ioMutex), posts the
//              stop packet (or, when it cannot be posted, closes the port, which ends the
//              worker's wait), waits for the thread and frees the port. An Open meanwhile
//              starts a new worker rather than binding to the one that is stopping.
//
// READ-AHEAD REQUESTS
//
//   free -> pending  QueueReadAhead takes a request (held in a list of its own, given back
//                    on every way out) and a new host buffer, lists it pending (ioMutex),
//                    then issues the read. A read that cannot start is retired there.
//   pending -> free  The worker's Retire (ioMutex held) hands the block to the cache unless
//                    the read failed or the file is closing, and frees the request whatever
//                    the hand-over did.
//   Every move is a splice of the request's list node, which allocates nothing: no move can
//   fail for want of memory, and ioMutex is only ever held by scoped locks.
//
// Each host buffer reference (a FindBlock or CreateBuffer result) is held by one
// HostBufferReference (read_requests.h), which gives it back on every way out; a pending
// request holds its buffer's reference until Retire.
#pragma once

#include "results.h"
#include "hostlibs/host_libraries.h"

#include <hostsdk/records/suites.h>

#include <windows.h>

#include <stdint.h>

namespace sondrel {

constexpr int32_t kBlockSize = 1048576; // bytes per cached block: 1 MiB
// The smallest sector in use: unbuffered reads start, end and land on multiples of it.
constexpr uint32_t kSectorSize = 512;
// Blocks kept in flight ahead of a forward reading. A few keep the disk busy while the host
// converts (more buys nothing once the disk never waits) and stay far below what a host's
// block cache holds; a cache found too small for them lowers the number (CachedFile).
constexpr int32_t kReadAheadDepth = 4;
// How far back a reading may step (in blocks behind the furthest it has read) and still be
// the same forward reading: a host that reads a file's channels as records of their own
// reads each stretch once per record (a few blocks each); further back is a jump.
constexpr int32_t kStepBackBlocks = 16;

// Receives `count` bytes of a block where the block cache holds them; valid only during the
// call.
using BlockBytesFunction = void (*)(void* context, const uint8_t* bytes, int32_t count);

// The four host suites that block reads call, as OpenFile acquired them. The host keeps each
// table alive while any file is open; the plug-in only reads their function slots.
struct HostSuites {
    Ref<hostsdk::CacheSuite> cache;
    Ref<BufferCreatorSuite> creator;
    Ref<BufferSuite> buffer;
    Ref<BufferInfoSuite> bufferInfo;
};

class CachedFile {
public:
    CachedFile();
    ~CachedFile();
    CachedFile(const CachedFile&) = delete;
    CachedFile& operator=(const CachedFile&) = delete;

    void Initialize(const HostString& path, uint32_t cacheKey, const HostSuites& suites,
                    int32_t blockSize);
    // 0; 99 when a direct or plain handle is already open; otherwise GetLastError().
    ResultCode Open(DWORD access, DWORD share);
    // Waits until no read-ahead of this file is pending, closes the handles; the last close
    // of the process stops the worker. Always 0.
    ResultCode Close();

    // Positioned read through the block cache, without a copy: hands `use` the bytes in
    // place, block by block in file order (a range that spans blocks comes in more than one
    // piece). The result of the last GetBufferData when all bytes came; 99 for no bytes or no
    // open file; 4 when no buffer can be had; 22 when the file cannot be positioned or read;
    // else the host suite's negative code. Bytes past the end of the file read as zeros. Not
    // to be called by two threads at once.
    ResultCode VisitBlocks(int64_t position, int32_t count, BlockBytesFunction use, void* context);
    // Issues an asynchronous read of one block, which the worker hands to the cache. 99 past
    // the end of the file; 0 when this file has it in flight already (it is not read
    // twice); FindBlock's result when the block is cached already; 4 when no
    // request is free or no buffer can be had; 22 when the read cannot be started.
    ResultCode QueueReadAhead(int32_t blockIndex);

    // The synchronous handle that other parts read (and, for metadata, write) through.
    HANDLE PlainHandle() const { return plainHandle_; }
    int64_t FileSize() const { return fileSize_; }
    uint32_t CacheKey() const { return cacheKey_; }
    int32_t BlockSize() const { return blockSize_; }
    Ref<hostsdk::CacheSuite> CacheSuite() const { return cacheSuite_; }

    // Read-ahead of this file as VisitBlocks sees it (host thread, like VisitBlocks).
    int32_t ReadAheadDepth() const { return aheadDepth_; }
    int32_t QueuedThrough() const { return queuedThrough_; }

private:
    friend struct CachedFileAccess; // tests

    // FindBlock, but a block that this file's read-ahead has in flight is waited for (the
    // worker hands it to the cache and notifies RequestRetired) instead of being read a
    // second time, wherever the reading stands.
    int32_t FindOrAwaitBlock(int32_t blockIndex, uint32_t* buffer);
    // Whether a read-ahead of this file's block is pending. ioMutex held.
    bool HasReadInFlight(int32_t blockIndex) const;
    // Called for each block that VisitBlocks uses: while the file is read forward (two steps to the
    // block after the furthest one read, or a start at block 0; steps back of up to
    // kStepBackBlocks between them do not end it), keeps the next ReadAheadDepth() blocks
    // (up to the end of the file) queued; a jump queues none.
    void ReadAheadAfter(int32_t blockIndex);
    bool AlignedForUnbufferedRead(const void* data) const {
        return reinterpret_cast<uintptr_t>(data) % transferSize_ == 0;
    }

    HostString path_;
    HANDLE directHandle_ = INVALID_HANDLE_VALUE; // synchronous block reads
    HANDLE overlappedHandle_ = INVALID_HANDLE_VALUE;
    uint32_t transferSize_ = 0;
    int64_t fileSize_ = 0;
    HANDLE plainHandle_ = INVALID_HANDLE_VALUE;
    uint32_t cacheKey_ = 0;
    Ref<hostsdk::CacheSuite> cacheSuite_;
    Ref<BufferCreatorSuite> creatorSuite_;
    Ref<BufferInfoSuite> bufferInfoSuite_;
    int32_t blockSize_ = kBlockSize;
    // This file's copy of the process-wide buffer suite, so that VisitBlocks needs no lock.
    Ref<BufferSuite> bufferSuite_;
    bool counted_ = false; // counted among the open files (Open succeeded, Close not yet)
    // Read-ahead state, touched only by VisitBlocks's thread.
    int32_t lastBlock_ = -1;     // the block of the last VisitBlocks step
    int32_t furthestBlock_ = -1; // the furthest block of the reading since its last jump
    int32_t forwardSteps_ = 0;   // steps to the block after the furthest, since the last jump
    int32_t queuedThrough_ = -1; // the last block queued ahead of the reading
    int32_t aheadDepth_ = kReadAheadDepth;
};

} // namespace sondrel
