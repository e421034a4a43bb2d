// QueryTrim and TrimFile: a new RIFF/WAVE file with the source's format and a range of its
// frames, copied as they lie in the source through the plug-in's own file handles (the
// file object and its block cache are not used), followed by the chunks that describe the
// take (trim_chunks.cpp).
#include "services/services.h"

#include "entry/handlers.h"
#include "services/trim_io.h"
#include "wave/format_area.h"
#include "audio/wave_file_record.h"

#include <hostsdk/records/trim.h>

#include <windows.h>

#include <string.h>

#include <memory>
#include <new>

namespace sondrel {
namespace {

using trim::OwnedHandle;
using trim::PutLE32;
using trim::PutLE64;

constexpr uint64_t kLargestRiffSize = 0xFFFFFFFFull;
constexpr uint16_t kTagALaw = 6;
constexpr uint16_t kTagMuLaw = 7;
constexpr uint32_t kDs64Bytes = 8 + 28; // header; RIFF size, data size, frames, table length 0
constexpr uint32_t kFactBytes = 8 + 4;
constexpr uint32_t kNoSize = 0xFFFFFFFFu; // an RF64 size field whose value is in ds64
// The smallest copy buffer: the carried chunks of a copy without frames go through it too.
constexpr uint32_t kSmallestBuffer = 64u << 10;

// Everything one TrimFile call works with.
struct TrimJob {
    const WaveFileRecord* record = nullptr;
    uint32_t firstFrame = 0;
    uint32_t frameCount = 0; // as the host asked: the callback's second argument
    TrimLayout layout = {};
    OwnedHandle source, destination;
    std::unique_ptr<uint8_t[]> buffer;
    uint32_t bufferBytes = 0;
    uint32_t passBytes = 0; // whole frames per pass, or a part of one frame
    HostVector<CarriedChunk> carried;
    uint64_t written = 0; // sample bytes the copy stored
};

// The whole frames of a byte-coded data chunk, or -1 where its size is not known in 32 bits
// (it runs to the end of the file, or past 4 GiB): the frame count then stands.
int64_t FramesOfData(const StreamWindow& stream, const TrimLayout& layout) {
    if (!layout.byteCoded || stream.dataBytes == 0xFFFFFFFFu)
        return -1;
    return stream.dataBytes / layout.frameSize;
}

// The buffer holds 65,536 frames, or the range when it is shorter; it is made smaller only
// where that cannot be allocated.
ResultCode MakeBuffer(TrimJob& job) {
    const uint32_t frameSize = job.layout.frameSize;
    uint32_t frames =
        job.layout.frames < kTrimFramesPerPass ? job.layout.frames : kTrimFramesPerPass;
    while (frames > 0 && uint64_t(frames) * frameSize > kTrimBufferLimit)
        frames /= 2;
    for (; frames > 0; frames /= 2) {
        uint32_t bytes = frames * frameSize;
        bytes = bytes < kSmallestBuffer ? kSmallestBuffer : bytes;
        job.buffer.reset(new (std::nothrow) uint8_t[bytes]);
        if (job.buffer) {
            job.bufferBytes = bytes;
            job.passBytes = frames * frameSize;
            return ResultNoError;
        }
    }
    // Not one whole frame fits (or there are no frames): parts of a frame per pass.
    for (uint32_t bytes = 1u << 20; bytes >= kSmallestBuffer; bytes /= 2) {
        job.buffer.reset(new (std::nothrow) uint8_t[bytes]);
        if (job.buffer) {
            job.bufferBytes = job.passBytes = bytes;
            return ResultNoError;
        }
    }
    return ResultOutOfMemory;
}

ResultCode OpenSource(Ref<FileAccessRecord> fileAccessRecord, OwnedHandle* source) {
    const WCHAR* sourcePath =
        !fileAccessRecord.IsNull()
            ? AsPointer<const WCHAR>(FileAccessRecord::Path::Get(fileAccessRecord))
            : nullptr;
    if (sourcePath == nullptr)
        return ResultCannotOpen;
    source->reset(CreateFileW(sourcePath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    return source->valid() ? ResultNoError : ResultCannotOpen;
}

ResultCode CreateDestination(Ref<TrimRequest> trimRequest, OwnedHandle* destination) {
    const WCHAR* destinationPath =
        AsPointer<const WCHAR>(TrimRequest::Destination::Get(trimRequest));
    if (destinationPath == nullptr)
        return ResultIoError;
    // An existing destination is replaced, never appended to.
    DeleteFileW(destinationPath);
    destination->reset(CreateFileW(destinationPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    return destination->valid() ? ResultNoError : ResultIoError;
}

// The header, with every size 0 (RF64: all bits set, and ds64 zero) until the copy is done.
ResultCode WriteHeader(const TrimJob& job) {
    const TrimLayout& layout = job.layout;
    unsigned char header[kDs64Bytes + 28 + kFormatAreaBytes + 1 + kFactBytes + 8] = {};
    memcpy(header, layout.rf64 ? "RF64" : "RIFF", 4);
    memcpy(header + 8, "WAVE", 4);
    if (layout.rf64) {
        PutLE32(header + 4, kNoSize);
        memcpy(header + 12, "ds64", 4);
        PutLE32(header + 16, kDs64Bytes - 8);
    }
    unsigned char* format = header + layout.formatAt;
    memcpy(format, "fmt ", 4);
    PutLE32(format + 4, layout.formatSize);
    memcpy(format + 8, job.record->format, layout.formatSize);
    if (layout.formatSize >= fmt::kHeadBytes) {
        const uint32_t cbSize = layout.formatSize - fmt::kHeadBytes;
        format[8 + fmt::kExtensionSize] = static_cast<unsigned char>(cbSize);
        format[8 + fmt::kExtensionSize + 1] = static_cast<unsigned char>(cbSize >> 8);
    }
    if (layout.factAt != 0) {
        memcpy(header + layout.factAt, "fact", 4);
        PutLE32(header + layout.factAt + 4, 4);
    }
    memcpy(header + layout.dataStart - 8, "data", 4);
    if (layout.rf64)
        PutLE32(header + layout.dataStart - 4, kNoSize);
    return trim::Write(job.destination.get(), header, layout.dataStart) ? ResultNoError
                                                                        : ResultIoError;
}

// The frames of the range, a pass at a time, with the host's callback after each pass.
ResultCode CopyFrames(TrimJob& job, Ref<TrimRequest> trimRequest) {
    const TrimLayout& layout = job.layout;
    if (layout.frames == 0)
        return ResultNoError;
    const auto progress = reinterpret_cast<TrimProgressFunction>(
        static_cast<uintptr_t>(TrimRequest::Progress::Get(trimRequest)));
    const uint32_t context = TrimRequest::Context::Get(trimRequest);
    const uint64_t sourceStart =
        uint64_t(job.record->stream->dataOffset) + uint64_t(job.firstFrame) * layout.frameSize;
    if (!trim::Seek(job.source.get(), sourceStart))
        return ResultIoError;
    while (job.written < layout.sampleBytes) {
        const uint64_t left = layout.sampleBytes - job.written;
        const uint32_t want = left < job.passBytes ? uint32_t(left) : job.passBytes;
        DWORD got = 0;
        if (!ReadFile(job.source.get(), job.buffer.get(), want, &got, nullptr))
            return ResultIoError;
        uint32_t put = 0;
        const bool stored =
            got == 0 || trim::Write(job.destination.get(), job.buffer.get(), got, &put);
        job.written += put;
        // A source that ends early ends the copy: a read that delivers less than asked
        // will deliver nothing more.
        if (!stored || got < want)
            return ResultIoError;
        // The second argument is the count the host asked for, also where the data holds
        // fewer frames: the copy itself stops at the data's end.
        if (progress != nullptr && context != 0 &&
            progress(uint32_t(job.written / layout.frameSize), job.frameCount, context) == 0)
            break;
    }
    return ResultNoError;
}

// After a failure the copy keeps whole frames only, and the file is cut where they end:
// a failed write may have stored bytes that it did not report. Returns the data's bytes.
uint64_t KeepWholeFrames(TrimJob& job, ResultCode result) {
    const uint64_t dataBytes = job.written - job.written % job.layout.frameSize;
    if (dataBytes == job.written && result == ResultNoError)
        return dataBytes;
    if (trim::Seek(job.destination.get(), job.layout.dataStart + dataBytes) &&
        SetEndOfFile(job.destination.get()))
        job.written = dataBytes;
    return job.written;
}

// After the data, its pad byte and the carried chunks; the sizes last. A carried chunk that
// cannot be written is cut off again, so that the file ends with the data.
ResultCode FinishFile(TrimJob& job, ResultCode result) {
    const TrimLayout& layout = job.layout;
    HANDLE destination = job.destination.get();
    const uint64_t dataBytes = KeepWholeFrames(job, result);
    const uint64_t frames = dataBytes / layout.frameSize;
    uint64_t end = layout.dataStart + dataBytes;
    bool padded = true;
    if (end & 1) {
        const unsigned char zero = 0;
        padded = trim::WriteAt(destination, end, &zero, 1);
        end += padded ? 1 : 0;
        if (!padded)
            result = ResultIoError;
    }
    if (padded && !job.carried.empty()) {
        const bool wholeTake =
            job.firstFrame == 0 && int64_t(frames) >= job.record->stream->frameCount;
        FitCarriedChunks(
            job.carried, job.firstFrame, frames,
            FormatBytes(job.record->format, kFormatAreaBytes).U32(fmt::kSamplesPerSecond),
            wholeTake);
        uint64_t carried = 0;
        for (const CarriedChunk& chunk : job.carried)
            carried += chunk.FileBytes();
        // The plan counted them before they were fitted, which only makes them smaller.
        const bool fits = layout.rf64 || end - 8 + carried <= kLargestRiffSize;
        if (fits && trim::Seek(destination, end) &&
            WriteCarriedChunks(job.source.get(), destination, job.carried, job.buffer.get(),
                               job.bufferBytes)) {
            end += carried;
        } else {
            // A copy without the take's chunks has lost what the take carries: no success.
            result = ResultIoError;
            if (trim::Seek(destination, end))
                SetEndOfFile(destination);
        }
    }
    unsigned char size[8];
    if (layout.rf64) {
        unsigned char ds64[24];
        PutLE64(ds64, end - 8);
        PutLE64(ds64 + 8, dataBytes);
        PutLE64(ds64 + 16, frames);
        if (!trim::WriteAt(destination, 20, ds64, sizeof ds64))
            result = ResultIoError;
    } else {
        PutLE32(size, uint32_t(dataBytes));
        if (!trim::WriteAt(destination, layout.dataStart - 4, size, 4))
            result = ResultIoError;
        PutLE32(size, uint32_t(end - 8));
        if (!trim::WriteAt(destination, 4, size, 4))
            result = ResultIoError;
    }
    if (layout.factAt != 0) {
        PutLE32(size, frames > kNoSize ? kNoSize : uint32_t(frames));
        if (!trim::WriteAt(destination, layout.factAt + 8, size, 4))
            result = ResultIoError;
    }
    return result;
}

} // namespace

bool IsByteCodedFormat(const uint8_t* format, uint32_t formatSize) {
    const FormatBytes bytes = FormatBytes::OfChunk(format, formatSize);
    const uint16_t tag = bytes.Tag();
    const uint32_t channels = bytes.U16(fmt::kChannels);
    return (tag == kTagALaw || tag == kTagMuLaw) && bytes.U16(fmt::kBitsPerSample) == 8 &&
           channels > 0 && bytes.U16(fmt::kBlockAlign) == channels;
}

TrimLayout PlanTrim(const WaveFileRecord& record, uint32_t firstFrame, uint32_t frameCount,
                    uint64_t carriedBytes) {
    TrimLayout layout = {};
    const StreamWindow& stream = *record.stream;
    layout.formatSize = fmt::kPlainBytes;
    // The whole area (bytes past the chunk's are 0), and the bytes the chunk gave.
    const FormatBytes area(record.format, kFormatAreaBytes);
    const uint32_t formatHeld = FormatBytes::OfChunk(record.format, record.formatSize).Held();
    layout.byteCoded = stream.sampleType == SampleCompressed &&
                       IsByteCodedFormat(record.format, record.formatSize);
    if (area.Tag() == kTagExtensible) {
        // The importer read the mask and sub-format from the bytes the chunk held, whatever
        // its cbSize said: the copy carries at least those 40 bytes, and at most the bytes
        // held, with a cbSize that matches them (written by TrimFile), so that every reader
        // finds the format the source was read with.
        uint32_t size = fmt::kHeadBytes + area.ExtensionInArea();
        if (size < fmt::kExtensibleBytes)
            size = fmt::kExtensibleBytes;
        if (size > formatHeld && formatHeld >= fmt::kExtensibleBytes)
            size = formatHeld;
        layout.formatSize = size;
    } else if (layout.byteCoded) {
        layout.formatSize = fmt::kHeadBytes; // a format other than PCM states its cbSize (0)
    }
    layout.formatPad = layout.formatSize & 1;
    layout.frameSize =
        layout.byteCoded ? area.U16(fmt::kBlockAlign) : stream.bytesPerSample * stream.fileChannels;
    // Only frames of the data chunk are copied: a range that runs past them copies the
    // frames there are, and a start at or past the end copies none.
    int64_t held = stream.frameCount;
    const int64_t inData = FramesOfData(stream, layout);
    if (inData >= 0 && inData < held)
        held = inData;
    held = held > int64_t(firstFrame) ? held - firstFrame : 0;
    layout.frames = held < int64_t(frameCount) ? uint32_t(held) : frameCount;
    layout.sampleBytes = uint64_t(layout.frames) * layout.frameSize;

    const uint32_t beforeFormat = 12;
    const uint32_t fact = layout.byteCoded ? kFactBytes : 0;
    const uint64_t riffSize = 4 + 8 + layout.formatSize + layout.formatPad + fact + 8 +
                              layout.sampleBytes + 1 + carriedBytes;
    layout.rf64 = riffSize > kLargestRiffSize;
    layout.formatAt = beforeFormat + (layout.rf64 ? kDs64Bytes : 0);
    layout.factAt = fact != 0 ? layout.formatAt + 8 + layout.formatSize + layout.formatPad : 0;
    layout.dataStart = layout.formatAt + 8 + layout.formatSize + layout.formatPad + fact + 8;
    return layout;
}

ResultCode QueryTrim(Ref<StandardParameters>, Ref<TrimQuery> trimQuery) {
    if (trimQuery.IsNull())
        return ResultCannotTrim;
    const WaveFileRecord* record = AsPointer<WaveFileRecord>(TrimQuery::Record::Get(trimQuery));
    if (record == nullptr || record->stream == nullptr)
        return ResultCannotTrim;
    const StreamWindow& stream = *record->stream;
    // A-law and mu-law are decoded sequentially, but their frames are bytes in the file that
    // can be copied as PCM frames are.
    if (stream.sampleType == SampleCompressed)
        return IsByteCodedFormat(record->format, record->formatSize) ? ResultNoError
                                                                     : ResultCannotTrim;
    if (stream.accessFlags & kAccessSequentialOnly)
        return ResultCannotTrim;
    return ResultNoError;
}

ResultCode TrimFile(Ref<FileAccessRecord> fileAccessRecord, Ref<TrimRequest> trimRequest) {
    if (trimRequest.IsNull())
        return ResultNoError;
    TrimJob job;
    job.record = AsPointer<WaveFileRecord>(TrimRequest::Record::Get(trimRequest));
    if (job.record == nullptr)
        return ResultNoError;
    // The frames of a compressed stream are decoded frames: copying their byte count from the
    // compressed data would copy the wrong bytes, and bytes from beyond the data chunk.
    if (job.record->stream == nullptr ||
        (job.record->stream->sampleType == SampleCompressed &&
         !IsByteCodedFormat(job.record->format, job.record->formatSize)))
        return ResultCannotTrim;
    // The source is opened first: a source that is missing is that, whatever the range.
    if (ResultCode status = OpenSource(fileAccessRecord, &job.source))
        return status;

    job.firstFrame = TrimRequest::FirstFrame::Get(trimRequest);
    job.frameCount = TrimRequest::FrameCount::Get(trimRequest);
    job.carried = FindCarriedChunks(job.source.get());
    uint64_t carriedBytes = 0;
    for (const CarriedChunk& chunk : job.carried)
        carriedBytes += chunk.FileBytes();
    job.layout = PlanTrim(*job.record, job.firstFrame, job.frameCount, carriedBytes);
    if (job.layout.frameSize == 0)
        return ResultIoError;
    // A copy of so many channels without a frame is a file the importer refuses: no success.
    if (job.layout.frames == 0 && job.record->stream->fileChannels > kMaxChannelsWithoutAudio)
        return ResultCannotTrim;
    if (ResultCode status = MakeBuffer(job))
        return status;

    if (ResultCode status = CreateDestination(trimRequest, &job.destination))
        return status;
    if (ResultCode status = WriteHeader(job))
        return status;
    return FinishFile(job, CopyFrames(job, trimRequest));
}

} // namespace sondrel
