// The frames of an uncompressed stream as bytes of its file: where a run of frames lies in
// the data chunk, read through the file object's block reads.
#include "fileio/cached_file.h"
#include "audio/raw_frames.h"

#include <stdint.h>

namespace sondrel {

namespace {

// Where `framesWanted` raw frames from `firstFrame` lie in the file: 0 with the byte range
// set, or the code that refuses them.
ResultCode RawFrameRange(const CachedFile* file, const StreamWindow* stream, int64_t firstFrame,
                         int32_t framesWanted, int64_t* position, int32_t* bytes) {
    const uint64_t frameSize = uint64_t(stream->bytesPerSample) * stream->fileChannels;
    // The byte count must fit Read's signed 32 bits: a wrapped product would deliver fewer
    // bytes than the caller's buffer expects, or others.
    const int64_t byteCount = static_cast<int64_t>(framesWanted) * static_cast<int64_t>(frameSize);
    if (file == nullptr || frameSize == 0 || frameSize > INT32_MAX || byteCount > INT32_MAX)
        return ResultReadRejected;
    // Before the start, or beyond any file: Read would refuse the position; the sum with the
    // data chunk's 64-bit position must not wrap on the way.
    if (firstFrame < 0 ||
        firstFrame > (INT64_MAX - int64_t(UINT32_MAX)) / static_cast<int64_t>(frameSize) ||
        stream->dataOffset > uint64_t(INT64_MAX) - uint64_t(firstFrame) * frameSize)
        return ResultIoError;
    *position =
        static_cast<int64_t>(stream->dataOffset) + firstFrame * static_cast<int64_t>(frameSize);
    *bytes = static_cast<int32_t>(byteCount);
    return ResultNoError;
}

} // namespace

ResultCode VisitRawFrames(CachedFile* file, StreamWindow* stream, int64_t firstFrame,
                          int32_t framesWanted, BlockBytesFunction use, void* context) {
    int64_t position = 0;
    int32_t bytes = 0;
    ResultCode result = RawFrameRange(file, stream, firstFrame, framesWanted, &position, &bytes);
    return result != ResultNoError ? result : file->VisitBlocks(position, bytes, use, context);
}

namespace {

class FileFramesSource final : public FrameSource {
public:
    ResultCode VisitFrames(CachedFile* file, StreamWindow* stream, int64_t firstFrame,
                           int32_t frames, BlockBytesFunction use, void* context) const override {
        return VisitRawFrames(file, stream, firstFrame, frames, use, context);
    }
    int64_t FileBytes(CachedFile* file) const override {
        return file != nullptr ? file->FileSize() : 0;
    }
};

} // namespace

const FrameSource& FileFrames() {
    static const FileFramesSource source;
    return source;
}

} // namespace sondrel
