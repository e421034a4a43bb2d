// The file object's life: construction, Initialize, Open, Close, destruction.
#include "fileio/cached_file.h"
#include "fileio/read_requests.h"

#include <mutex>

namespace sondrel {
namespace {

ReadRequest requestPool[kReadRequestCount];
bool poolListed = false; // guarded by ioMutex

// A failure always gives a nonzero code, even from a call that left the last error alone.
DWORD LastErrorOrFailure() {
    DWORD error = GetLastError();
    return error != 0 ? error : ERROR_GEN_FAILURE;
}

} // namespace

CachedFile::CachedFile() {
    IoLock lock;
    {
        std::lock_guard<IoLock> held(lock);
        if (poolListed)
            return;
    }
    // The list's nodes are made without the lock and spliced in whole: an allocation that
    // throws part way leaves the free list, the flag and the lock as they were, and the next
    // file lists the pool again rather than listing its first requests twice.
    RequestList pool;
    for (ReadRequest& request : requestPool)
        pool.push_back(&request);
    std::lock_guard<IoLock> held(lock);
    if (!poolListed) {
        freeRequests.splice(freeRequests.end(), pool);
        poolListed = true;
    }
}

CachedFile::~CachedFile() {
    if (directHandle_ != INVALID_HANDLE_VALUE)
        Close();
}

void CachedFile::Initialize(const HostString& path, uint32_t cacheKey, const HostSuites& suites,
                            int32_t blockSize) {
    path_ = path;
    cacheKey_ = cacheKey;
    cacheSuite_ = suites.cache;
    creatorSuite_ = suites.creator;
    bufferInfoSuite_ = suites.bufferInfo;
    blockSize_ = blockSize;
    bufferSuite_ = suites.buffer;
    StoreBufferSuite(suites.buffer);
}

ResultCode CachedFile::Open(DWORD access, DWORD share) {
    if (directHandle_ != INVALID_HANDLE_VALUE || plainHandle_ != INVALID_HANDLE_VALUE)
        return ResultReadRejected;
    auto* path = reinterpret_cast<LPCWSTR>(path_.c_str());
    // The two block handles only read, and share reading and writing so that the plain
    // handle can be opened with either access beside them. They are unbuffered: the host's
    // block cache takes the system cache's place, so a file's bytes are not cached twice.
    // Their reads are whole blocks at block offsets into buffers aligned to the transfer
    // size, as unbuffered reads must be (checked before each read, read.cpp).
    directHandle_ = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_NO_BUFFERING, nullptr);
    if (directHandle_ == INVALID_HANDLE_VALUE)
        return static_cast<ResultCode>(LastErrorOrFailure());
    overlappedHandle_ =
        CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OVERLAPPED | FILE_FLAG_NO_BUFFERING, nullptr);
    if (overlappedHandle_ == INVALID_HANDLE_VALUE)
        return static_cast<ResultCode>(LastErrorOrFailure());
    uint32_t transferSize = 0;
    SetLastError(0);
    // Block buffers are aligned to this; a size that is not a power of two could not serve,
    // nor one below a sector or above a block (unbuffered reads would be refused).
    if (Vesk::DiskUtils::GetEfficientDiskBufferSizeFromPath(path_, &transferSize) < 0 ||
        transferSize < kSectorSize || (transferSize & (transferSize - 1)) != 0 ||
        transferSize > static_cast<uint32_t>(blockSize_) ||
        static_cast<uint32_t>(blockSize_) % transferSize != 0)
        return static_cast<ResultCode>(LastErrorOrFailure());
    transferSize_ = transferSize;
    plainHandle_ =
        CreateFileW(path, access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (plainHandle_ == INVALID_HANDLE_VALUE)
        return static_cast<ResultCode>(LastErrorOrFailure());
    DWORD error = AttachToWorker(this, overlappedHandle_);
    if (error != 0)
        return static_cast<ResultCode>(error);
    counted_ = true;
    DWORD high = 0;
    DWORD low = GetFileSize(overlappedHandle_, &high);
    fileSize_ = static_cast<int64_t>((uint64_t(high) << 32) | low);
    return ResultNoError;
}

ResultCode CachedFile::Close() {
    // Wait until the worker has retired every read-ahead of this file: each is marked so
    // that its block is released instead of cached. The worker notifies each retirement.
    {
        IoLock lock;
        std::unique_lock<IoLock> held(lock);
        for (;;) {
            int pending = 0;
            for (ReadRequest* request : pendingRequests) {
                if (request->owner == this) {
                    request->cancelled = 1;
                    ++pending;
                }
            }
            if (pending == 0)
                break;
            RequestRetired().wait(held);
        }
    }
    bool wasOpen = directHandle_ != INVALID_HANDLE_VALUE;
    if (directHandle_ != INVALID_HANDLE_VALUE)
        CloseHandle(directHandle_);
    if (overlappedHandle_ != INVALID_HANDLE_VALUE)
        CloseHandle(overlappedHandle_);
    directHandle_ = INVALID_HANDLE_VALUE;
    overlappedHandle_ = INVALID_HANDLE_VALUE;
    if (plainHandle_ != INVALID_HANDLE_VALUE) {
        CloseHandle(plainHandle_);
        plainHandle_ = INVALID_HANDLE_VALUE;
    }
    // Only an object that Open counted is uncounted, so a second Close changes nothing.
    if (wasOpen && counted_) {
        counted_ = false;
        DetachFromWorker();
    }
    return ResultNoError;
}

} // namespace sondrel
