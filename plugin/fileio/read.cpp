// Block reads through the host's cache, and read-ahead.
#include "fileio/read_requests.h"

#include <string.h>

#include <mutex>

namespace sondrel {

ResultCode CachedFile::VisitBlocks(int64_t position, int32_t count, BlockBytesFunction use,
                                   void* context) {
    // A negative count is as empty as 0: there is nothing that could be delivered.
    if (count <= 0)
        return ResultReadRejected;
    // Before the start there is nothing to read, and a block index must fit its 32 bits, or
    // a far position would name (and copy) some other block.
    if (position < 0 || position / blockSize_ > INT32_MAX)
        return ResultIoError;
    int32_t lastDataResult = 0;
    while (count > 0) {
        if (directHandle_ == INVALID_HANDLE_VALUE)
            return ResultReadRejected;
        const int64_t blockSize = blockSize_;
        const int32_t blockIndex = static_cast<int32_t>(position / blockSize);
        const int64_t blockStart = static_cast<int64_t>(blockIndex) * blockSize;
        const int64_t offsetInBlock = position % blockSize;

        HostBufferReference buffer(bufferSuite_);
        if (FindOrAwaitBlock(blockIndex, buffer.Slot()) < 0) {
            if (suites::CreateBuffer(creatorSuite_, buffer.Slot(),
                                     static_cast<uint32_t>(blockSize_), transferSize_) < 0) {
                buffer.Release();
                return ResultOutOfMemory;
            }
            void* data = nullptr;
            int32_t result =
                suites::GetBufferData(bufferSuite_, buffer.Get(), kBufferAccessWrite, &data);
            if (result < 0)
                return result;
            // The unbuffered handle takes only a buffer aligned as asked; the system would
            // refuse the read, so a host that gave another is refused here on every build.
            if (!AlignedForUnbufferedRead(data))
                return ResultIoError;
            LONG high = static_cast<LONG>(static_cast<uint64_t>(blockStart) >> 32);
            DWORD low =
                SetFilePointer(directHandle_, static_cast<LONG>(blockStart), &high, FILE_BEGIN);
            DWORD got = 0;
            bool positioned = !(low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR);
            if (!positioned ||
                !ReadFile(directHandle_, data, static_cast<DWORD>(blockSize_), &got, nullptr))
                return ResultIoError;
            // Bytes past the end of the file read as zeros.
            if (got < static_cast<DWORD>(blockSize_))
                memset(static_cast<uint8_t*>(data) + got, 0, blockSize_ - got);
            // The cache takes a reference of its own; this one is still ours to give back.
            suites::AddBlock(cacheSuite_, cacheKey_, buffer.Get(), blockIndex);
        }
        // The disk fetches what comes next while this block is used.
        ReadAheadAfter(blockIndex);

        uint32_t bufferSize = 0;
        int32_t result = suites::GetBufferSize(bufferInfoSuite_, buffer.Get(), &bufferSize);
        void* data = nullptr;
        if (result >= 0)
            result = suites::GetBufferData(bufferSuite_, buffer.Get(), kBufferAccessRead, &data);
        if (result < 0)
            return result;
        lastDataResult = result;
        // A buffer smaller than its block (another component's block under our key) holds
        // nothing at this offset: refused rather than copied from beyond its end.
        int64_t available = static_cast<int64_t>(bufferSize) - offsetInBlock;
        if (available <= 0)
            return ResultIoError;
        int32_t n = available < count ? static_cast<int32_t>(available) : count;
        use(context, static_cast<const uint8_t*>(data) + offsetInBlock, n);
        position += n;
        count -= n;
    }
    return lastDataResult;
}

bool CachedFile::HasReadInFlight(int32_t blockIndex) const {
    for (const ReadRequest* request : pendingRequests)
        if (request->owner == this && request->blockIndex == blockIndex)
            return true;
    return false;
}

int32_t CachedFile::FindOrAwaitBlock(int32_t blockIndex, uint32_t* buffer) {
    // Any block of this file in flight is waited for, wherever the reading stands: the read
    // under way finishes sooner than a second one, and a second would fetch it twice (a file
    // offered one channel at a time is read once per channel record, each a step back).
    // Asked before the cache is, as the worker hands a block to the cache before it stops
    // being pending. Not a wait for ever: the worker retires every request, also a failed
    // one.
    bool waited = false;
    {
        IoLock lock;
        std::unique_lock<IoLock> held(lock);
        RequestRetired().wait(held, [&] {
            if (!HasReadInFlight(blockIndex))
                return true;
            waited = true;
            return false;
        });
    }
    const int32_t found = suites::FindBlock(cacheSuite_, cacheKey_, blockIndex, buffer);
    // Read ahead and gone before its use: the host's cache cannot hold this many blocks
    // beside the ones in use (or the read failed). Fewer from now on; none at the last.
    const bool queuedAhead = blockIndex > lastBlock_ && blockIndex <= queuedThrough_;
    if (found < 0 && (waited || queuedAhead))
        aheadDepth_ /= 2;
    return found;
}

void CachedFile::ReadAheadAfter(int32_t blockIndex) {
    if (blockIndex == lastBlock_)
        return;
    const int32_t previous = lastBlock_;
    lastBlock_ = blockIndex;
    if (blockIndex == furthestBlock_ + 1) {
        ++forwardSteps_;
        furthestBlock_ = blockIndex;
    } else if (blockIndex <= furthestBlock_ && furthestBlock_ - blockIndex <= kStepBackBlocks &&
               previous >= 0) {
        // A step back into what was just read: another of the file's records reading the
        // same stretch (a file offered one channel at a time), or the host reading a little
        // again. The reading still goes forward from the furthest block; nothing new to queue.
        return;
    } else {
        // A jump: what was queued ahead of the old place is not waited for.
        forwardSteps_ = 0;
        queuedThrough_ = blockIndex;
        furthestBlock_ = blockIndex;
    }
    // Two steps forward make a forward reading; so does the first step when it is at the
    // file's first block, where a host's first pass begins.
    const bool forward = forwardSteps_ >= 2 || (forwardSteps_ == 1 && blockIndex == 0);
    if (!forward || aheadDepth_ <= 0)
        return;
    const int64_t lastWanted = static_cast<int64_t>(blockIndex) + aheadDepth_;
    const int64_t lastInFile = fileSize_ > 0 ? (fileSize_ - 1) / blockSize_ : -1;
    const int64_t through = lastWanted < lastInFile ? lastWanted : lastInFile;
    for (int64_t next = (queuedThrough_ > blockIndex ? queuedThrough_ : blockIndex) + 1;
         next <= through; ++next) {
        // 0: queued, or cached already. Anything else (no free request, no buffer, a read
        // that cannot start): VisitBlocks fetches that block itself when it gets there.
        if (QueueReadAhead(static_cast<int32_t>(next)) != ResultNoError)
            break;
        queuedThrough_ = static_cast<int32_t>(next);
    }
}

namespace {

// A request taken off the free list for one read-ahead, kept in a list of its own until it
// is listed pending or, on any way out before that, given back. Every move is a splice,
// which allocates nothing, so no move can fail while ioMutex is held.
class TakenRequest {
public:
    TakenRequest() {
        IoLock lock;
        std::lock_guard<IoLock> held(lock);
        if (!freeRequests.empty())
            held_.splice(held_.end(), freeRequests, freeRequests.begin());
    }
    ~TakenRequest() {
        if (held_.empty())
            return;
        IoLock lock;
        std::lock_guard<IoLock> held(lock);
        held_.front()->buffer = 0;
        freeRequests.splice(freeRequests.end(), held_);
    }
    TakenRequest(const TakenRequest&) = delete;
    TakenRequest& operator=(const TakenRequest&) = delete;

    ReadRequest* Get() const { return held_.empty() ? nullptr : held_.front(); }
    // Lists the request pending (the worker retires it from there); its place in that list.
    RequestList::iterator ListPending() {
        IoLock lock;
        std::lock_guard<IoLock> held(lock);
        auto place = held_.begin();
        pendingRequests.splice(pendingRequests.end(), held_);
        return place;
    }

private:
    RequestList held_;
};

} // namespace

ResultCode CachedFile::QueueReadAhead(int32_t blockIndex) {
    const int64_t blockStart = static_cast<int64_t>(blockIndex) * blockSize_;
    if (blockIndex < 0 || blockStart >= fileSize_ || overlappedHandle_ == INVALID_HANDLE_VALUE)
        return ResultReadRejected;
    // A block this file has in flight counts as queued: a second read would fetch it twice.
    // Asked before the cache, which the worker hands it to before it stops being pending.
    bool inFlight = false;
    {
        IoLock lock;
        std::lock_guard<IoLock> held(lock);
        inFlight = HasReadInFlight(blockIndex);
    }
    if (inFlight)
        return ResultNoError;
    {
        HostBufferReference cached(bufferSuite_);
        const int32_t found = suites::FindBlock(cacheSuite_, cacheKey_, blockIndex, cached.Slot());
        if (found >= 0)
            return found;
    }
    TakenRequest taken;
    ReadRequest* request = taken.Get();
    // Every request is in flight: refused, as no request can be taken.
    if (request == nullptr)
        return ResultOutOfMemory;
    HostBufferReference block(bufferSuite_);
    if (suites::CreateBuffer(creatorSuite_, block.Slot(), static_cast<uint32_t>(blockSize_),
                             transferSize_) < 0) {
        block.Release();
        return ResultOutOfMemory;
    }
    void* data = nullptr;
    int32_t dataResult =
        suites::GetBufferData(bufferSuite_, block.Get(), kBufferAccessWrite, &data);
    if (dataResult < 0)
        return dataResult;
    if (!AlignedForUnbufferedRead(data))
        return ResultIoError;
    request->buffer = block.Get();
    request->blockIndex = blockIndex;
    memset(&request->overlapped, 0, sizeof request->overlapped);
    request->overlapped.Offset = static_cast<DWORD>(static_cast<uint64_t>(blockStart));
    request->overlapped.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(blockStart) >> 32);
    request->owner = this;
    request->cancelled = 0;
    // Pending before the read is issued, so that the worker always finds it.
    const RequestList::iterator place = taken.ListPending();
    if (!ReadFile(overlappedHandle_, data, static_cast<DWORD>(blockSize_), nullptr,
                  &request->overlapped) &&
        GetLastError() != ERROR_IO_PENDING) {
        // No completion will come for a read that did not start: retired here, or Close
        // would wait for it for ever. Its buffer is given back with `block`.
        IoLock lock;
        std::lock_guard<IoLock> held(lock);
        request->buffer = 0;
        freeRequests.splice(freeRequests.end(), pendingRequests, place);
        RequestRetired().notify_all();
        return ResultIoError;
    }
    // The request holds the reference now; the worker's Retire gives it back.
    block.Release();
    return dataResult;
}

} // namespace sondrel
