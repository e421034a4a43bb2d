// The file object: what the host holds as an open file. Its address is the file handle
// value of every later request on the file.
//
// Three handles on one file: two unbuffered read handles (synchronous, and overlapped for
// read-ahead through the process's completion port) that read 1 MiB blocks into host buffers
// shared through the host's block cache; and `plainHandle`, opened with the host's access
// mode, which the chunk reader, compressed-audio reads and metadata functions use directly.
#pragma once

#include "entry/results.h"
#include "hostlibs/host_libraries.h"

#include <windows.h>

#include <stdint.h>

namespace sondrel {

constexpr int32_t kBlockSize = 1048576; // bytes per cached block: 1 MiB

class CachedFile {
public:
    CachedFile();
    ~CachedFile();
    CachedFile(const CachedFile&) = delete;
    CachedFile& operator=(const CachedFile&) = delete;

    void Initialize(const HostString& path, uint32_t cacheKey, const void* cacheSuite,
                    const void* creatorSuite, const void* bufferSuite, const void* bufferInfoSuite,
                    int32_t blockSize);
    // 0; 99 when a direct or plain handle is already open; otherwise GetLastError().
    ResultCode Open(DWORD access, DWORD share);
    // Waits until no read-ahead of this file is pending, closes the handles; the last close
    // of the process stops the worker. Always 0.
    ResultCode Close();

    // Positioned read through the block cache: the result of the last GetBufferData when
    // all bytes came; 99 for no bytes or no open file; 4 when no buffer can be had; 22 when
    // the file cannot be positioned or read; else the host suite's negative code. Bytes past
    // the end of the file read as zeros. Not to be called by two threads at once.
    ResultCode Read(int64_t position, int32_t count, void* destination);
    // Issues an asynchronous read of one block, which the worker hands to the cache. 99 past
    // the end of the file; FindBlock's result when the block is cached already; 4 when no
    // request is free or no buffer can be had; 22 when the read cannot be started.
    ResultCode QueueReadAhead(int32_t blockIndex);

    // The synchronous handle that other parts read (and, for metadata, write) through.
    HANDLE PlainHandle() const { return plainHandle_; }
    int64_t FileSize() const { return fileSize_; }
    uint32_t CacheKey() const { return cacheKey_; }
    int32_t BlockSize() const { return blockSize_; }
    const void* CacheSuite() const { return cacheSuite_; }

private:
    friend struct CachedFileAccess; // tests

    HostString path_;
    HANDLE directHandle_ = INVALID_HANDLE_VALUE;
    HANDLE overlappedHandle_ = INVALID_HANDLE_VALUE;
    uint32_t transferSize_ = 0;
    int64_t fileSize_ = 0;
    HANDLE plainHandle_ = INVALID_HANDLE_VALUE;
    uint32_t cacheKey_ = 0;
    const void* cacheSuite_ = nullptr;
    const void* creatorSuite_ = nullptr;
    const void* bufferInfoSuite_ = nullptr;
    int32_t blockSize_ = kBlockSize;
    // This file's copy of the process-wide buffer suite, so that Read needs no lock.
    const void* bufferSuite_ = nullptr;
    bool counted_ = false; // counted among the open files (Open succeeded, Close not yet)
};

// The readFrames callback of uncompressed streams: `framesWanted` frames from the data chunk,
// through CachedFile::Read. Reports `framesWanted` as delivered whatever the result.
ResultCode ReadRawFrames(CachedFile* file, struct StreamDescriptor* stream, int64_t firstFrame,
                         int32_t framesWanted, void* destination, uint32_t* framesDelivered);

} // namespace sondrel
