// The frames of an uncompressed stream as bytes of its file: where a run of frames lies in
// the data chunk, read through the file object's block reads.
#pragma once

#include "audio/stream_window.h"
#include "fileio/cached_file.h"

#include <stdint.h>

namespace sondrel {

// `framesWanted` frames from the data chunk, handed over in place (CachedFile::VisitBlocks).
ResultCode VisitRawFrames(CachedFile* file, StreamWindow* stream, int64_t firstFrame,
                          int32_t framesWanted, BlockBytesFunction use, void* context);

// The frame source of every uncompressed stream that GetFileInfo sets up: the data chunk's
// frames through VisitRawFrames, in a file of CachedFile::FileSize() bytes.
const FrameSource& FileFrames();

} // namespace sondrel
