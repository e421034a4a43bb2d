// ImportAudio (selector 25), ResetSequentialRead (29) and ImportAudioSequential (30):
// param1 the file handle value (unused by 29), param2 this record.
#pragma once

#include "../packed.h"

namespace hostsdk {

// One request for a run of frames as 32-bit floats, one buffer per presented channel.
struct AudioRequest {
    static constexpr size_t kSize = 20;
    // in: the first frame wanted; a negative value continues where the previous request
    // ended. out (selector 30 only): replaced by the file's sequential position.
    using StartFrame = Field<AudioRequest, 0, int64_t>;
    // in: how many frames each channel buffer has room for and receives.
    using FramesWanted = Field<AudioRequest, 8, uint32_t>;
    // in: the address of an array of one float* per presented channel.
    using ChannelBuffers = Field<AudioRequest, 12, uint32_t>;
    // in: the plug-in's private data for the file (the private-data slot's value).
    using PrivateData = Field<AudioRequest, 16, uint32_t>;
};

} // namespace hostsdk
