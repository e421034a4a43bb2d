// QueryTrim (43): param1 a TrimQuery. TrimFile (44): param1 the source's FileAccessRecord
// (only its path is read), param2 a TrimRequest. TrimFile writes a new RIFF/WAVE file holding
// the source's format and a range of its frames.
#pragma once

#include "../packed.h"

namespace hostsdk {

struct TrimQuery {
    static constexpr size_t kSize = 4;
    using Record = Field<TrimQuery, 0, uint32_t>; // in: the file's WaveFileRecord, or null
};

// Progress of a trimmed copy: (frames copied so far, frames to copy in all, context). A result
// of 0 asks the copy to stop; the file written so far stays a valid WAVE file.
using TrimProgressFunction = int32_t (*)(uint32_t framesCopied, uint32_t framesInAll,
                                         uint32_t context);

struct TrimRequest {
    static constexpr size_t kSize = 44;
    using Record = Field<TrimRequest, 0, uint32_t>; // in: the file's WaveFileRecord, or null
    // in: the first frame to copy, unsigned: a start at or past the end copies no frames.
    using FirstFrame = Field<TrimRequest, 8, uint32_t>;
    // in: frames to copy; a range that runs past the end copies the frames there are.
    using FrameCount = Field<TrimRequest, 12, uint32_t>;
    using Destination = Field<TrimRequest, 24, uint32_t>; // in: zero-terminated UTF-16 path
    using Progress = Field<TrimRequest, 36, uint32_t>;    // in: TrimProgressFunction, or null
    // in: handed to Progress, which is called only while this is not 0.
    using Context = Field<TrimRequest, 40, uint32_t>;
};

} // namespace hostsdk
