// QueryTrim and TrimFile: a new RIFF/WAVE file with the source's format and a range of its
// frames, copied as they lie in the source through the plug-in's own file handles (the
// file object and its block cache are not used).
#include "services/services.h"

#include "entry/handlers.h"
#include "wave/format_area.h"
#include "wave/wave_file_record.h"

#include <hostsdk/records/trim.h>

#include <windows.h>

#include <string.h>

namespace sondrel {
namespace {

constexpr uint64_t kLargestRiffSize = 0xFFFFFFFFull;

// Closes its handle at the end of the scope, on every path.
class OwnedHandle {
public:
    explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
    ~OwnedHandle() {
        if (valid())
            CloseHandle(handle_);
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

bool Seek(HANDLE file, uint64_t offset) {
    LARGE_INTEGER move;
    move.QuadPart = static_cast<int64_t>(offset);
    return SetFilePointerEx(file, move, nullptr, FILE_BEGIN) != 0;
}

// A write that stores fewer bytes than asked counts as failed; `*put` says how many it did.
bool Write(HANDLE file, const void* bytes, uint32_t count, uint32_t* put = nullptr) {
    DWORD done = 0;
    BOOL ok = WriteFile(file, bytes, count, &done, nullptr);
    if (put != nullptr)
        *put = done;
    return ok && done == count;
}

bool WriteAt(HANDLE file, uint64_t offset, const void* bytes, uint32_t count) {
    return Seek(file, offset) && Write(file, bytes, count);
}

void PutLE32(unsigned char* at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<unsigned char>(value >> (8 * i));
}

} // namespace

TrimLayout PlanTrim(const WaveFileRecord& record, uint32_t firstFrame, uint32_t frameCount) {
    TrimLayout layout = {};
    const StreamDescriptor& stream = *record.stream;
    layout.formatSize = fmt::kPlainBytes;
    // The whole area (bytes past the chunk's are 0), and the bytes the chunk gave.
    const FormatBytes area(record.format, kFormatAreaBytes);
    const uint32_t formatHeld = FormatBytes::OfChunk(record.format, record.formatSize).Held();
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
    }
    layout.formatPad = layout.formatSize & 1;
    layout.dataStart = 28 + layout.formatSize + layout.formatPad;
    layout.frameSize = stream.bytesPerSample * stream.fileChannels;
    // Only frames of the data chunk are copied: a range that runs past them copies the
    // frames there are, and a start at or past the end copies none.
    int64_t held = stream.frameCount > int64_t(firstFrame) ? stream.frameCount - firstFrame : 0;
    layout.frames = held < int64_t(frameCount) ? uint32_t(held) : frameCount;
    layout.sampleBytes = uint64_t(layout.frames) * layout.frameSize;
    return layout;
}

ResultCode QueryTrim(Ref<StandardParameters>, Ref<TrimQuery> trimQuery) {
    if (trimQuery.IsNull())
        return ResultCannotTrim;
    const WaveFileRecord* record = AsPointer<WaveFileRecord>(TrimQuery::Record::Get(trimQuery));
    if (record == nullptr || record->stream == nullptr)
        return ResultCannotTrim;
    const StreamDescriptor& stream = *record->stream;
    if (stream.sampleType == SampleCompressed || (stream.accessFlags & kAccessSequentialOnly))
        return ResultCannotTrim;
    return ResultNoError;
}

ResultCode TrimFile(Ref<FileAccessRecord> fileAccessRecord, Ref<TrimRequest> trimRequest) {
    if (trimRequest.IsNull())
        return ResultNoError;
    const WaveFileRecord* record = AsPointer<WaveFileRecord>(TrimRequest::Record::Get(trimRequest));
    if (record == nullptr)
        return ResultNoError;
    // The frames of a compressed stream are decoded frames: copying their byte count from the
    // compressed data would copy the wrong bytes, and bytes from beyond the data chunk.
    if (record->stream == nullptr || record->stream->sampleType == SampleCompressed)
        return ResultCannotTrim;
    // The source is opened first: a source that is missing is that, whatever the range.
    const WCHAR* sourcePath =
        !fileAccessRecord.IsNull()
            ? AsPointer<const WCHAR>(FileAccessRecord::Path::Get(fileAccessRecord))
            : nullptr;
    if (sourcePath == nullptr)
        return ResultCannotOpen;
    OwnedHandle source(CreateFileW(sourcePath, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!source.valid())
        return ResultCannotOpen;

    const uint32_t firstFrame = TrimRequest::FirstFrame::Get(trimRequest);
    const uint32_t frameCount = TrimRequest::FrameCount::Get(trimRequest);
    const TrimLayout layout = PlanTrim(*record, firstFrame, frameCount);
    // A copy whose RIFF size could not be written in 32 bits is refused before anything is
    // written; this also refuses every range of 4 GiB or more.
    if (layout.frameSize == 0 || layout.dataStart - 8 + layout.sampleBytes + 1 > kLargestRiffSize)
        return ResultIoError;
    // A copy of so many channels without a frame is a file the importer refuses: no success.
    if (layout.frames == 0 && record->stream->fileChannels > kMaxChannelsWithoutAudio)
        return ResultCannotTrim;

    const WCHAR* destinationPath =
        AsPointer<const WCHAR>(TrimRequest::Destination::Get(trimRequest));
    if (destinationPath == nullptr)
        return ResultIoError;
    // An existing destination is replaced, never appended to.
    DeleteFileW(destinationPath);
    OwnedHandle destination(CreateFileW(destinationPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!destination.valid())
        return ResultIoError;

    // The header, with both sizes 0 until the copy is done.
    unsigned char header[28 + kFormatAreaBytes + 1 + 8] = {};
    memcpy(header, "RIFF", 4);
    memcpy(header + 8, "WAVEfmt ", 8);
    PutLE32(header + 16, layout.formatSize);
    memcpy(header + 20, record->format, layout.formatSize);
    if (layout.formatSize >= fmt::kHeadBytes) {
        const uint32_t cbSize = layout.formatSize - fmt::kHeadBytes;
        header[20 + fmt::kExtensionSize] = static_cast<unsigned char>(cbSize);
        header[20 + fmt::kExtensionSize + 1] = static_cast<unsigned char>(cbSize >> 8);
    }
    memcpy(header + layout.dataStart - 8, "data", 4);
    if (!Write(destination.get(), header, layout.dataStart))
        return ResultIoError;

    ResultCode result = ResultNoError;
    uint64_t written = 0;
    if (layout.frames > 0) {
        // Whole frames per pass, the buffer bounded for very large frames; a frame larger
        // than the bound is copied in parts.
        uint32_t framesPerPass = kTrimFramesPerPass;
        if (uint64_t(layout.frameSize) * framesPerPass > kTrimBufferLimit)
            framesPerPass = kTrimBufferLimit / layout.frameSize;
        const uint32_t bufferBytes =
            framesPerPass > 0 ? framesPerPass * layout.frameSize : kTrimBufferLimit;
        HostVector<uint8_t> buffer(bufferBytes);

        const auto progress = reinterpret_cast<TrimProgressFunction>(
            static_cast<uintptr_t>(TrimRequest::Progress::Get(trimRequest)));
        const uint32_t context = TrimRequest::Context::Get(trimRequest);
        const uint64_t sourceStart =
            uint64_t(record->stream->dataOffset) + uint64_t(firstFrame) * layout.frameSize;
        if (!Seek(source.get(), sourceStart))
            result = ResultIoError;
        bool stop = false;
        while (result == ResultNoError && !stop && written < layout.sampleBytes) {
            uint64_t left = layout.sampleBytes - written;
            uint32_t want = left < bufferBytes ? uint32_t(left) : bufferBytes;
            DWORD got = 0;
            if (!ReadFile(source.get(), buffer.data(), want, &got, nullptr)) {
                result = ResultIoError;
                break;
            }
            uint32_t put = 0;
            if (got > 0 && !Write(destination.get(), buffer.data(), got, &put))
                result = ResultIoError;
            written += put;
            // A source that ends early ends the copy: a read that delivers less than asked
            // will deliver nothing more.
            if (got < want)
                result = ResultIoError;
            if (result != ResultNoError)
                break;
            if (progress != nullptr && context != 0)
                stop = progress(uint32_t(written / layout.frameSize), layout.frames, context) == 0;
        }
    }

    // After a failure the copy keeps whole frames only, and the file is cut where they end:
    // a failed write may have stored bytes that it did not report.
    uint64_t dataBytes = written - written % layout.frameSize;
    if (dataBytes != written || result != ResultNoError) {
        if (Seek(destination.get(), layout.dataStart + dataBytes) &&
            SetEndOfFile(destination.get()))
            written = dataBytes;
        else
            dataBytes = written;
    }
    uint32_t pad = 0;
    uint64_t end = layout.dataStart + dataBytes;
    if (end & 1) {
        const unsigned char zero = 0;
        if (WriteAt(destination.get(), end, &zero, 1))
            pad = 1;
        else
            result = ResultIoError;
    }
    unsigned char size[4];
    PutLE32(size, uint32_t(dataBytes));
    if (!WriteAt(destination.get(), layout.dataStart - 4, size, 4))
        result = ResultIoError;
    PutLE32(size, uint32_t(layout.dataStart - 8 + dataBytes + pad));
    if (!WriteAt(destination.get(), 4, size, 4))
        result = ResultIoError;
    return result;
}

} // namespace sondrel
