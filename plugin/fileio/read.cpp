// Block reads through the host's cache, the stream's readFrames callback, and read-ahead.
#include "fileio/read_requests.h"
#include "wave/stream_descriptor.h"

#include <string.h>

namespace sondrel {

ResultCode CachedFile::Read(int64_t position, int32_t count, void* destination) {
    // A negative count is as empty as 0: there is nothing that could be delivered.
    if (count <= 0)
        return ResultReadRejected;
    // Before the start there is nothing to read, and a block index must fit its 32 bits, or
    // a far position would name (and copy) some other block.
    if (position < 0 || position / blockSize_ > INT32_MAX)
        return ResultIoError;
    auto* out = static_cast<uint8_t*>(destination);
    int32_t lastDataResult = 0;
    while (count > 0) {
        if (directHandle_ == INVALID_HANDLE_VALUE)
            return ResultReadRejected;
        const int64_t blockSize = blockSize_;
        const int32_t blockIndex = static_cast<int32_t>(position / blockSize);
        const int64_t blockStart = static_cast<int64_t>(blockIndex) * blockSize;
        const int64_t offsetInBlock = position % blockSize;

        uint32_t buffer = 0;
        if (suites::FindBlock(cacheSuite_, cacheKey_, blockIndex, &buffer) < 0) {
            if (suites::CreateBuffer(creatorSuite_, &buffer, static_cast<uint32_t>(blockSize_),
                                     transferSize_) < 0)
                return ResultOutOfMemory;
            void* data = nullptr;
            int32_t result = suites::GetBufferData(bufferSuite_, buffer, kBufferAccessWrite, &data);
            if (result < 0) {
                suites::DisposeBuffer(bufferSuite_, buffer);
                return result;
            }
            LONG high = static_cast<LONG>(static_cast<uint64_t>(blockStart) >> 32);
            DWORD low =
                SetFilePointer(directHandle_, static_cast<LONG>(blockStart), &high, FILE_BEGIN);
            DWORD got = 0;
            bool positioned = !(low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR);
            if (!positioned ||
                !ReadFile(directHandle_, data, static_cast<DWORD>(blockSize_), &got, nullptr)) {
                suites::DisposeBuffer(bufferSuite_, buffer);
                return ResultIoError;
            }
            // Bytes past the end of the file read as zeros.
            if (got < static_cast<DWORD>(blockSize_))
                memset(static_cast<uint8_t*>(data) + got, 0, blockSize_ - got);
            suites::AddBlock(cacheSuite_, cacheKey_, buffer, blockIndex);
        }

        uint32_t bufferSize = 0;
        int32_t result = suites::GetBufferSize(bufferInfoSuite_, buffer, &bufferSize);
        void* data = nullptr;
        if (result >= 0)
            result = suites::GetBufferData(bufferSuite_, buffer, kBufferAccessRead, &data);
        if (result < 0) {
            suites::DisposeBuffer(bufferSuite_, buffer);
            return result;
        }
        lastDataResult = result;
        // A buffer smaller than its block (another component's block under our key) holds
        // nothing at this offset: refused rather than copied from beyond its end.
        int64_t available = static_cast<int64_t>(bufferSize) - offsetInBlock;
        if (available <= 0) {
            suites::DisposeBuffer(bufferSuite_, buffer);
            return ResultIoError;
        }
        int32_t n = available < count ? static_cast<int32_t>(available) : count;
        LQ_CopyMemory(out, static_cast<const uint8_t*>(data) + offsetInBlock,
                      static_cast<size_t>(n));
        position += n;
        out += n;
        count -= n;
        suites::DisposeBuffer(bufferSuite_, buffer);
    }
    return lastDataResult;
}

ResultCode ReadRawFrames(CachedFile* file, StreamDescriptor* stream, int64_t firstFrame,
                         int32_t framesWanted, void* destination, uint32_t* framesDelivered) {
    if (framesDelivered != nullptr)
        *framesDelivered = static_cast<uint32_t>(framesWanted);
    const uint64_t frameSize = uint64_t(stream->bytesPerSample) * stream->fileChannels;
    // The byte count must fit Read's signed 32 bits: a wrapped product would deliver fewer
    // bytes than the caller's buffer expects, or others.
    const int64_t byteCount = static_cast<int64_t>(framesWanted) * static_cast<int64_t>(frameSize);
    if (file == nullptr || frameSize == 0 || frameSize > INT32_MAX || byteCount > INT32_MAX)
        return ResultReadRejected;
    if (firstFrame > (INT64_MAX - int64_t(UINT32_MAX)) / static_cast<int64_t>(frameSize))
        return ResultIoError; // no file reaches that far
    // dataOffset holds the low 32 bits of the data chunk's position; a RIFF file is smaller
    // than 4 GiB, so read unsigned it is the whole position, also from 2 GiB on.
    const int64_t position =
        static_cast<int64_t>(stream->dataOffset) + firstFrame * static_cast<int64_t>(frameSize);
    return file->Read(position, static_cast<int32_t>(byteCount), destination);
}

ResultCode CachedFile::QueueReadAhead(int32_t blockIndex) {
    const int64_t blockStart = static_cast<int64_t>(blockIndex) * blockSize_;
    if (blockIndex < 0 || blockStart >= fileSize_ || overlappedHandle_ == INVALID_HANDLE_VALUE)
        return ResultReadRejected;
    uint32_t cached = 0;
    int32_t found = suites::FindBlock(cacheSuite_, cacheKey_, blockIndex, &cached);
    if (found >= 0) {
        suites::DisposeBuffer(bufferSuite_, cached);
        return found;
    }
    ioMutex.Lock(nullptr);
    ReadRequest* request = nullptr;
    if (!freeRequests.empty()) {
        request = freeRequests.front();
        freeRequests.pop_front();
    }
    ioMutex.Unlock();
    // Every request is in flight: refused, as no request can be taken.
    if (request == nullptr)
        return ResultOutOfMemory;
    auto giveBack = [&] {
        ioMutex.Lock(nullptr);
        request->buffer = 0;
        freeRequests.push_back(request);
        ioMutex.Unlock();
    };
    if (suites::CreateBuffer(creatorSuite_, &request->buffer, static_cast<uint32_t>(blockSize_),
                             transferSize_) < 0) {
        giveBack();
        return ResultOutOfMemory;
    }
    void* data = nullptr;
    int32_t dataResult =
        suites::GetBufferData(bufferSuite_, request->buffer, kBufferAccessWrite, &data);
    if (dataResult < 0) {
        suites::DisposeBuffer(bufferSuite_, request->buffer);
        giveBack();
        return dataResult;
    }
    request->blockIndex = blockIndex;
    memset(&request->overlapped, 0, sizeof request->overlapped);
    request->overlapped.Offset = static_cast<DWORD>(static_cast<uint64_t>(blockStart));
    request->overlapped.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(blockStart) >> 32);
    request->owner = this;
    request->cancelled = 0;

    // Pending before the read is issued, so that the worker always finds it.
    ioMutex.Lock(nullptr);
    pendingRequests.push_back(request);
    ioMutex.Unlock();
    if (!ReadFile(overlappedHandle_, data, static_cast<DWORD>(blockSize_), nullptr,
                  &request->overlapped) &&
        GetLastError() != ERROR_IO_PENDING) {
        // No completion will come for a read that did not start: retired here, or Close
        // would wait for it for ever.
        ioMutex.Lock(nullptr);
        pendingRequests.remove(request);
        suites::DisposeBuffer(bufferSuite_, request->buffer);
        request->buffer = 0;
        freeRequests.push_back(request);
        ioMutex.Unlock();
        return ResultIoError;
    }
    return dataResult;
}

} // namespace sondrel
