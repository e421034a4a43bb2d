#include "audio/compressed_audio.h"

#include "audio/sample_conversion.h"
#include "fileio/cached_file.h"

#include <stdlib.h>
#include <string.h>

namespace sondrel {
namespace {

// Block buffers and the conversion header come from global memory, as codec drivers expect
// of the buffers they are handed; each lives for one block only.
class GlobalBlock {
public:
    explicit GlobalBlock(uint32_t size) {
        HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, size);
        if (handle == nullptr)
            return;
        data_ = static_cast<uint8_t*>(GlobalLock(handle));
        if (data_ == nullptr)
            GlobalFree(handle);
    }
    ~GlobalBlock() {
        if (data_ == nullptr)
            return;
        HGLOBAL handle = GlobalHandle(data_);
        GlobalUnlock(handle);
        GlobalFree(handle);
    }
    GlobalBlock(const GlobalBlock&) = delete;
    GlobalBlock& operator=(const GlobalBlock&) = delete;
    uint8_t* data() const { return data_; }

private:
    uint8_t* data_ = nullptr;
};

constexpr DWORD kConvertWholeBlock =
    ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END;
static_assert(kConvertWholeBlock == 0x34, "block-aligned, start and end of stream");

// The fmt chunk's extension, as far as the format area holds it.
constexpr uint16_t kMaxExtensionBytes = kFormatAreaBytes - sizeof(WAVEFORMATEX);

ResultCode EndOfData(StreamDescriptor* stream, int64_t startFrame) {
    stream->frameCount = startFrame;
    stream->bufferStart = startFrame;
    stream->bufferFrames = 0;
    return ResultEndOfData;
}

} // namespace

ResultCode OpenDecoder(WaveFileRecord* record) {
    // A driver reads cbSize extension bytes after the WAVEFORMATEX; a declared extension
    // longer than the format area is cut to what the area holds, so no driver reads past it.
    alignas(4) uint8_t source[kFormatAreaBytes];
    memcpy(source, record->format, sizeof source);
    WAVEFORMATEX head;
    memcpy(&head, source, sizeof head);
    if (head.cbSize > kMaxExtensionBytes) {
        head.cbSize = kMaxExtensionBytes;
        memcpy(source, &head, sizeof head);
    }
    return static_cast<ResultCode>(
        acmStreamOpen(&record->acmStream, nullptr, reinterpret_cast<LPWAVEFORMATEX>(source),
                      &record->decodedFormat, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME));
}

int32_t LocateBlock(WaveFileRecord* record, uint32_t decodedOffset, BlockLocation* location) {
    if (record->seekTable == nullptr)
        return -1;
    // 64-bit sums: a table whose sums pass 32 bits is out of reach, not wrapped around.
    uint64_t decodedSum = 0, compressedSum = 0;
    int32_t answer = -1;
    int32_t i = 0;
    for (; i < record->seekTableCapacity; ++i) {
        const SeekEntry& entry = record->seekTable[i];
        decodedSum += entry.produced;
        compressedSum += entry.consumed;
        if (decodedOffset < decodedSum) {
            location->compressedOffset = static_cast<uint32_t>(compressedSum - entry.consumed);
            location->bytesToRead = entry.consumed;
            location->decodedBufferSize = record->acmDestBytes;
            location->decodedStart = decodedSum - entry.produced;
            location->recorded = true;
            return i;
        }
        if (entry.consumed == 0) {
            answer = i;
            break;
        }
    }
    if (compressedSum > 0xFFFFFFFFu)
        return kBlockOutOfReach;
    if (answer < 0) {
        // Every entry is recorded: grow, keeping the recorded entries.
        const int32_t capacity = record->seekTableCapacity;
        if (capacity > INT32_MAX - kSeekTableGrowth)
            return -1;
        const size_t entries = size_t(capacity) + kSeekTableGrowth;
        auto* grown = static_cast<SeekEntry*>(malloc(entries * sizeof(SeekEntry)));
        if (grown == nullptr)
            return -1;
        memcpy(grown, record->seekTable, size_t(capacity) * sizeof(SeekEntry));
        memset(grown + capacity, 0, kSeekTableGrowth * sizeof(SeekEntry));
        free(record->seekTable);
        record->seekTable = grown;
        record->seekTableCapacity = capacity + kSeekTableGrowth;
        answer = capacity;
    }
    location->compressedOffset = static_cast<uint32_t>(compressedSum);
    location->bytesToRead = record->acmSourceBytes;
    location->decodedBufferSize = record->acmDestBytes;
    location->decodedStart = decodedSum;
    location->recorded = false;
    return answer;
}

ResultCode DecodeBlock(WaveFileRecord* record, HANDLE plainHandle, uint32_t compressedOffset,
                       HACMSTREAM stream, uint8_t* compressed, uint8_t* decoded,
                       uint32_t bytesToRead, uint32_t decodedBufferSize, uint32_t* consumed,
                       uint32_t* produced) {
    *consumed = 0;
    *produced = 0;
    GlobalBlock headerBlock(sizeof(ACMSTREAMHEADER));
    if (headerBlock.data() == nullptr)
        return ResultOutOfMemory;

    // The compressed data ends with the data chunk: what follows it is other chunks.
    const uint32_t dataBytes = record->stream->dataBytes;
    if (compressedOffset >= dataBytes)
        return ResultEndOfData;
    uint32_t wanted = bytesToRead;
    if (wanted > dataBytes - compressedOffset)
        wanted = dataBytes - compressedOffset;

    const uint64_t position = uint64_t(record->stream->dataOffset) + compressedOffset;
    LONG high = static_cast<LONG>(position >> 32);
    SetLastError(NO_ERROR);
    DWORD low = SetFilePointer(plainHandle, static_cast<LONG>(static_cast<uint32_t>(position)),
                               &high, FILE_BEGIN);
    // Reading from wherever the handle happened to be would decode the wrong bytes.
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR)
        return ResultIoError;
    DWORD bytesRead = 0;
    ReadFile(plainHandle, compressed, wanted, &bytesRead, nullptr);
    if (bytesRead > wanted)
        bytesRead = wanted;
    if (bytesRead == 0)
        return ResultEndOfData;

    auto* header = reinterpret_cast<ACMSTREAMHEADER*>(headerBlock.data());
    memset(header, 0, sizeof *header);
    header->cbStruct = sizeof(ACMSTREAMHEADER);
    header->pbSrc = compressed;
    header->cbSrcLength = bytesRead;
    header->pbDst = decoded;
    header->cbDstLength = decodedBufferSize;

    if (acmStreamPrepareHeader(stream, header, 0) != MMSYSERR_NOERROR && bytesRead < bytesToRead) {
        // A short last block reaches the codec at full size, its missing bytes zero.
        header->cbSrcLength = bytesToRead;
        memset(compressed + bytesRead, 0, bytesToRead - bytesRead);
    }
    if (acmStreamPrepareHeader(stream, header, 0) != MMSYSERR_NOERROR)
        return ResultDecoderFailure;
    ResultCode result = ResultDecoderFailure;
    if (acmStreamConvert(stream, header, kConvertWholeBlock) == MMSYSERR_NOERROR) {
        // A driver never reports more than it was given; should one, the counts are cut to
        // the buffers so that nothing beyond them is converted or recorded.
        *consumed = header->cbSrcLengthUsed <= header->cbSrcLength ? header->cbSrcLengthUsed
                                                                   : header->cbSrcLength;
        *produced = header->cbDstLengthUsed <= decodedBufferSize ? header->cbDstLengthUsed
                                                                 : decodedBufferSize;
        result = ResultNoError;
    }
    acmStreamUnprepareHeader(stream, header, 0);
    return result;
}

ResultCode DecodeIntoWindow(WaveFileRecord* record, int64_t startFrame, CachedFile* file) {
    StreamDescriptor* stream = record->stream;
    const uint32_t frameBytes = 2 * stream->fileChannels;
    if (frameBytes == 0)
        return ResultDecoderFailure;
    // Decoded offsets are 32-bit: a frame whose offset does not fit lies beyond what the seek
    // table can address, and the stream ends there rather than wrapping to an early block.
    if (startFrame < 0 || uint64_t(startFrame) * frameBytes > 0xFFFFFFFFu)
        return EndOfData(stream, startFrame);
    const uint32_t decodedOffset = static_cast<uint32_t>(startFrame) * frameBytes;

    BlockLocation location;
    const int32_t block = LocateBlock(record, decodedOffset, &location);
    if (block == kBlockOutOfReach)
        return EndOfData(stream, startFrame);
    if (block < 0)
        return ResultOutOfMemory;
    if (!location.recorded) {
        // A new block is read in whole source blocks: a codec that converts any byte count
        // (G.711) would otherwise end a block inside a frame, and every later block would
        // start mid-frame.
        WAVEFORMATEX source;
        memcpy(&source, record->format, sizeof source);
        if (source.nBlockAlign > 1 && location.bytesToRead >= source.nBlockAlign)
            location.bytesToRead -= location.bytesToRead % source.nBlockAlign;
    }
    if (location.bytesToRead == 0 || location.decodedBufferSize == 0)
        return EndOfData(stream, startFrame);
    // The window begins with the block. A start inside it (a block that was cut short of
    // a whole frame earlier) is served from the block's first frame when that is a frame
    // boundary; otherwise no frame of it can be delivered as stored, and the data ends.
    if ((decodedOffset - location.decodedStart) % frameBytes != 0 ||
        location.decodedStart % frameBytes != 0)
        return EndOfData(stream, startFrame);
    const int64_t windowStart = int64_t(location.decodedStart / frameBytes);

    GlobalBlock compressed(location.bytesToRead);
    GlobalBlock decoded(location.decodedBufferSize);
    if (compressed.data() == nullptr || decoded.data() == nullptr)
        return ResultOutOfMemory;

    uint32_t consumed = 0, produced = 0;
    ResultCode result =
        DecodeBlock(record, file->PlainHandle(), location.compressedOffset, record->acmStream,
                    compressed.data(), decoded.data(), location.bytesToRead,
                    location.decodedBufferSize, &consumed, &produced);
    if (result == ResultEndOfData)
        return EndOfData(stream, startFrame);
    if (result != ResultNoError)
        return result;
    // A block that uses no byte, or yields no whole frame, would be located and decoded
    // again at the same place for ever: the compressed data ends there.
    const uint32_t frames = produced / frameBytes;
    if (consumed == 0 || frames == 0 || windowStart + int64_t(frames) <= startFrame)
        return EndOfData(stream, startFrame);
    if (produced > 0x7FFFFFFFu) // the window's byte count below must not wrap
        return ResultDecoderFailure;
    if (block < record->seekTableCapacity)
        record->seekTable[block] = SeekEntry{consumed, produced};

    const uint32_t samples = produced / 2;
    if (stream->sampleBuffer.size() < samples) {
        if (stream->bufferSamples < samples)
            stream->SetBufferBytes(2 * produced);
        stream->PrepareSampleBuffer();
    }
    stream->bufferStart = windowStart;
    stream->bufferFrames = frames;
    ConvertInt16Samples(decoded.data(), stream->sampleBuffer.data(),
                        samples <= stream->sampleBuffer.size() ? samples
                                                               : stream->sampleBuffer.size());
    return ResultNoError;
}

} // namespace sondrel
