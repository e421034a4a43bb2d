#include "audio/compressed_audio.h"

#include "audio/sample_conversion.h"
#include "fileio/cached_file.h"

#include <string.h>

namespace sondrel {
namespace {

bool EnsureBlockBuffers(WaveFileRecord* record, uint32_t compressedBytes, uint32_t decodedBytes) {
    BlockBuffers& buffers = record->blockBuffers;
    // Sized for a whole new block at once, so that recorded blocks never reallocate.
    if (compressedBytes < record->acmSourceBytes)
        compressedBytes = record->acmSourceBytes;
    return buffers.header.Ensure(sizeof(ACMSTREAMHEADER)) &&
           buffers.compressed.Ensure(compressedBytes) && buffers.decoded.Ensure(decodedBytes);
}

constexpr DWORD kConvertBlock = ACM_STREAMCONVERTF_BLOCKALIGN;
static_assert(ACM_STREAMCONVERTF_START == 0x10 && ACM_STREAMCONVERTF_END == 0x20,
              "the codec manager's start and end of stream");

ResultCode EndOfData(StreamWindow* stream, int64_t startFrame) {
    stream->frameCount = startFrame;
    stream->bufferStart = startFrame;
    stream->bufferFrames = 0;
    return ResultEndOfData;
}

ResultCode OpenDecoderAgain(WaveFileRecord* record);

// A new block is read in whole source blocks: a codec that converts any byte count (G.711)
// would otherwise end a block inside a frame, and every later block would start mid-frame.
void ReadWholeSourceBlocks(const WaveFileRecord* record, BlockLocation* location) {
    if (location->recorded)
        return;
    const uint32_t blockAlign = FormatBytes(record->format, kFormatAreaBytes).U16(fmt::kBlockAlign);
    if (blockAlign > 1 && location->bytesToRead >= blockAlign)
        location->bytesToRead -= location->bytesToRead % blockAlign;
}

// Makes the window hold the `frames` whole frames of a decoded block that begins at frame
// `windowStart`.
void HoldInWindow(StreamWindow* stream, const DecodedBlock& decoded, int64_t windowStart,
                  uint32_t frames) {
    const uint32_t samples = decoded.produced / 2;
    if (stream->sampleBuffer.size() < samples) {
        if (stream->bufferSamples < samples)
            stream->SetBufferBytes(2 * decoded.produced);
        stream->PrepareSampleBuffer();
    }
    stream->bufferStart = windowStart;
    stream->bufferFrames = frames;
    ConvertInt16Samples(decoded.samples, stream->sampleBuffer.data(),
                        samples <= stream->sampleBuffer.size() ? samples
                                                               : stream->sampleBuffer.size());
}

} // namespace

ResultCode OpenDecoder(WaveFileRecord* record) {
    // A driver reads cbSize extension bytes after the WAVEFORMATEX; a declared extension
    // longer than the format area is cut to what the area holds, so no driver reads past it.
    alignas(4) uint8_t source[kFormatAreaBytes];
    memcpy(source, record->format, sizeof source);
    const FormatBytes format(source, kFormatAreaBytes);
    if (format.DeclaredExtension() != format.ExtensionInArea()) {
        const uint32_t cbSize = format.ExtensionInArea();
        source[fmt::kExtensionSize] = static_cast<uint8_t>(cbSize);
        source[fmt::kExtensionSize + 1] = static_cast<uint8_t>(cbSize >> 8);
    }
    record->decoderState = kDecoderFresh;
    record->decoderNextBlock = 0;
    return static_cast<ResultCode>(
        acmStreamOpen(&record->acmStream, nullptr, reinterpret_cast<LPWAVEFORMATEX>(source),
                      &record->decodedFormat, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME));
}

namespace {

// A new stream, not only START: some codecs keep their state across START (GSM 6.10's
// filters on Windows), and a restart must decode as the first pass did.
ResultCode OpenDecoderAgain(WaveFileRecord* record) {
    acmStreamClose(record->acmStream, 0); // its result changes nothing here
    record->acmStream = nullptr;
    record->acmStreamIsOpen = 0;
    if (ResultCode opened = OpenDecoder(record))
        return opened;
    record->acmStreamIsOpen = 1;
    return ResultNoError;
}

} // namespace

ResultCode DecodeBlock(WaveFileRecord* record, HANDLE plainHandle, const BlockLocation& location,
                       bool startsStream, DecodedBlock* out) {
    *out = DecodedBlock();
    const uint32_t bytesToRead = location.bytesToRead;
    const uint32_t decodedBufferSize = location.decodedBufferSize;
    if (!EnsureBlockBuffers(record, bytesToRead, decodedBufferSize))
        return ResultOutOfMemory;
    BlockBuffers& buffers = record->blockBuffers;
    uint8_t* compressed = buffers.compressed.Data();

    // The compressed data ends with the data chunk: what follows it is other chunks.
    const uint64_t dataBytes = record->stream->dataBytes;
    const uint64_t compressedOffset = location.compressedOffset;
    if (compressedOffset >= dataBytes)
        return ResultEndOfData;
    uint32_t wanted = bytesToRead;
    if (wanted > dataBytes - compressedOffset)
        wanted = static_cast<uint32_t>(dataBytes - compressedOffset);

    const uint64_t position = record->stream->dataOffset + compressedOffset;
    LONG high = static_cast<LONG>(position >> 32);
    SetLastError(NO_ERROR);
    DWORD low = SetFilePointer(plainHandle, static_cast<LONG>(static_cast<uint32_t>(position)),
                               &high, FILE_BEGIN);
    // Reading from wherever the handle happened to be would decode the wrong bytes.
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR)
        return ResultIoError;
    DWORD bytesRead = 0;
    // A read that fails is no end of the data: the length stays, and the next request
    // reads the block again.
    if (!ReadFile(plainHandle, compressed, wanted, &bytesRead, nullptr))
        return ResultIoError;
    if (bytesRead > wanted)
        bytesRead = wanted;
    if (bytesRead == 0)
        return ResultEndOfData;

    auto* header = buffers.Header();
    memset(header, 0, sizeof *header);
    header->cbStruct = sizeof(ACMSTREAMHEADER);
    header->pbSrc = compressed;
    header->cbSrcLength = bytesRead;
    header->pbDst = buffers.decoded.Data();
    header->cbDstLength = decodedBufferSize;

    HACMSTREAM stream = record->acmStream;
    // A short last block reaches the codec at full size, its missing bytes zero: ADPCM
    // codecs convert nothing of a block shorter than its alignment (or refuse it), and the
    // frames the cut block holds come first in the full block's output.
    const uint16_t tag = FormatBytes(record->format, kFormatAreaBytes).Tag();
    const bool blockCodec = tag == kTagImaAdpcm || tag == kTagMsAdpcm;
    if (bytesRead < bytesToRead &&
        (blockCodec || acmStreamPrepareHeader(stream, header, 0) != MMSYSERR_NOERROR)) {
        header->cbSrcLength = bytesToRead;
        memset(compressed + bytesRead, 0, bytesToRead - bytesRead);
    }
    if (acmStreamPrepareHeader(stream, header, 0) != MMSYSERR_NOERROR)
        return ResultDecoderFailure;
    DWORD flags = kConvertBlock;
    if (startsStream)
        flags |= ACM_STREAMCONVERTF_START;
    // The last bytes of the data, or of a file that ends before its data chunk does.
    if (bytesRead < wanted || compressedOffset + wanted >= dataBytes)
        flags |= ACM_STREAMCONVERTF_END;
    ResultCode result = ResultDecoderFailure;
    if (acmStreamConvert(stream, header, flags) == MMSYSERR_NOERROR) {
        // A driver never reports more than it was given; should one, the counts are cut to
        // the buffers so that nothing beyond them is converted or recorded.
        out->consumed = header->cbSrcLengthUsed <= header->cbSrcLength ? header->cbSrcLengthUsed
                                                                       : header->cbSrcLength;
        out->produced = header->cbDstLengthUsed <= decodedBufferSize ? header->cbDstLengthUsed
                                                                     : decodedBufferSize;
        out->samples = buffers.decoded.Data();
        result = ResultNoError;
    }
    acmStreamUnprepareHeader(stream, header, 0);
    return result;
}

ResultCode DecodeIntoWindow(WaveFileRecord* record, int64_t startFrame, CachedFile* file) {
    StreamWindow* stream = record->stream;
    const uint32_t frameBytes = 2 * stream->fileChannels;
    if (frameBytes == 0)
        return ResultDecoderFailure;
    // Decoded offsets are 64-bit, as the seek table's positions: long takes are read whole.
    if (startFrame < 0 || uint64_t(startFrame) > 0x7FFFFFFFFFFFFFFFull / frameBytes)
        return EndOfData(stream, startFrame);
    const uint64_t decodedOffset = uint64_t(startFrame) * frameBytes;

    BlockLocation location;
    SeekTable& table = record->seekTable;
    const int32_t target =
        table.Locate(decodedOffset, record->acmSourceBytes, record->acmDestBytes, &location);
    if (target == kBlockOutOfReach)
        return EndOfData(stream, startFrame);
    if (target < 0)
        return ResultOutOfMemory;
    // The decoder goes on with the block after the one it converted last. A block before
    // that one is reached by starting the stream again at block 0 and decoding up to it:
    // the codec's state at a block is what the blocks before it left.
    bool start = record->decoderState != kDecoderRunning || target < record->decoderNextBlock;
    if (start && record->decoderState != kDecoderFresh) {
        if (ResultCode opened = OpenDecoderAgain(record))
            return opened; // the next request opens it again
    }
    // Each turn consumes at least one byte of the data chunk, so the walk ends with it.
    for (int32_t block = start ? 0 : record->decoderNextBlock;; ++block) {
        const int32_t found =
            table.BlockAt(block, record->acmSourceBytes, record->acmDestBytes, &location);
        if (found == kBlockOutOfReach)
            return EndOfData(stream, startFrame);
        if (found < 0)
            return ResultOutOfMemory;
        ReadWholeSourceBlocks(record, &location);
        if (location.bytesToRead == 0 || location.decodedBufferSize == 0)
            return EndOfData(stream, startFrame);

        DecodedBlock decoded;
        ResultCode result = DecodeBlock(record, file->PlainHandle(), location, start, &decoded);
        if (result == ResultEndOfData)
            return EndOfData(stream, startFrame);
        if (result == ResultDecoderFailure)
            record->decoderState = kDecoderUnknown; // the next request starts afresh
        if (result != ResultNoError)
            return result;
        record->decoderState = kDecoderRunning;
        record->decoderNextBlock = block + 1;
        start = false;
        // A block that uses no byte would be decoded again at the same place for ever: the
        // compressed data ends there.
        if (decoded.consumed == 0)
            return EndOfData(stream, startFrame);
        if (decoded.produced > 0x7FFFFFFFu) // the window's byte count below must not wrap
            return ResultDecoderFailure;
        table.Record(block, decoded.consumed, decoded.produced);
        // Input taken with nothing out yet (a decoder's delay, MPEG's bit reservoir) is no
        // end: the samples come with the blocks that follow.
        if (decoded.produced == 0)
            continue;
        const uint32_t frames = decoded.produced / frameBytes;
        if (frames == 0)
            return EndOfData(stream, startFrame);
        if (location.decodedStart + decoded.produced <= decodedOffset)
            continue; // a block before the one wanted
        // The window begins with the block. A block that does not begin on a frame boundary
        // (one before it was cut short of a whole frame) has no frame that can be delivered
        // as stored, and the data ends.
        if (location.decodedStart % frameBytes != 0)
            return EndOfData(stream, startFrame);
        const int64_t windowStart = int64_t(location.decodedStart / frameBytes);
        // The request goes on only once the window holds its frame: a block whose whole
        // frames end before it (its output ends inside a frame) leaves nothing to deliver,
        // and decoding it again would return the same window for ever.
        if (windowStart + int64_t(frames) <= startFrame)
            return EndOfData(stream, startFrame);
        HoldInWindow(stream, decoded, windowStart, frames);
        return ResultNoError;
    }
}

void ReleaseBlockBuffers(WaveFileRecord* record) {
    record->blockBuffers = BlockBuffers();
    record->seekTable.ForgetPositions();
}

} // namespace sondrel
