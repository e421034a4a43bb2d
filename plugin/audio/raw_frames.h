// The frames of an uncompressed stream as bytes of its file: where a run of frames lies in
// the data chunk, read through the file object's block reads.
#pragma once

#include "audio/stream_window.h"
#include "fileio/cached_file.h"

#include <stdint.h>

namespace sondrel {

// `framesWanted` frames from the data chunk, through CachedFile::Read. Reports
// `framesWanted` as delivered whatever the result.
ResultCode ReadRawFrames(CachedFile* file, StreamWindow* stream, int64_t firstFrame,
                         int32_t framesWanted, void* destination, uint32_t* framesDelivered);
// The same frames, handed over in place (CachedFile::VisitBlocks) instead of copied.
ResultCode VisitRawFrames(CachedFile* file, StreamWindow* stream, int64_t firstFrame,
                          int32_t framesWanted, BlockBytesFunction use, void* context);

// The frame source of every uncompressed stream that GetFileInfo sets up: the data chunk's
// frames through VisitRawFrames, in a file of CachedFile::FileSize() bytes.
const FrameSource& FileFrames();

} // namespace sondrel
