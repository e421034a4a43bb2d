// GetMetadata (23) and SetMetadata (24): param1 the file handle value, param2 a
// MetadataRequest. GetTimecode (52) and SetTimecode (53): param1 the file handle value, param2
// a TimecodeRequest. The plug-in moves these fields to and from the host's media library,
// which keeps metadata and timecode in the file.
#pragma once

#include "../packed.h"

namespace hostsdk {

struct MetadataRequest {
    static constexpr size_t kSize = 20;
    // in: must not be 0; a request whose first field is 0 is refused. Not otherwise used.
    using First = Field<MetadataRequest, 0, uint32_t>;
    // in: four 8-bit characters, the first at offset 8. GetMetadata passes them to the library
    // as a little-endian value (first character least significant), SetMetadata byte-reversed
    // (first character most significant); the library reads each call in its own order.
    using Type = Field<MetadataRequest, 8, uint32_t>;
    // GetMetadata: out the size of the metadata. In: the capacity of Buffer when not 0; a
    // capacity too small answers 122 (ERROR_INSUFFICIENT_BUFFER) with the size needed and
    // nothing in Buffer. 0 states no capacity: Buffer receives the data (or, when null, the
    // call gives the size alone).
    // SetMetadata: in the number of bytes to write.
    using Size = Field<MetadataRequest, 12, uint32_t>;
    // in: the data buffer, filled by GetMetadata, written out by SetMetadata.
    using Buffer = Field<MetadataRequest, 16, uint32_t>;
};

// Five zero-terminated 8-bit texts. Only the first field and the texts are touched.
struct TimecodeRequest {
    static constexpr size_t kSize = 396;
    // in (SetTimecode): must not be 0. GetTimecode does not read it.
    using First = Field<TimecodeRequest, 0, uint32_t>;
    using Text1 = Area<TimecodeRequest, 8, 26>;
    using Text2 = Area<TimecodeRequest, 34, 26>;
    using Text3 = Area<TimecodeRequest, 60, 40>;
    using Text4 = Area<TimecodeRequest, 100, 40>;
    using Text5 = Area<TimecodeRequest, 140, 256>;
};

// The 392-byte block that SetTimecode builds for the library: zero but for the five texts.
// The 8 bytes after each of the first two texts are two 32-bit values of the library's,
// left 0.
struct TimeDataBlock {
    static constexpr size_t kSize = 392;
    using Text1 = Area<TimeDataBlock, 0, 20>;
    using Text2 = Area<TimeDataBlock, 28, 20>;
    using Text3 = Area<TimeDataBlock, 56, 40>;
    using Text4 = Area<TimeDataBlock, 96, 40>;
    using Text5 = Area<TimeDataBlock, 136, 256>;
};

// The most characters of each text that reach the block; longer texts are cut, never refused.
constexpr size_t kTimecodeTextLimits[5] = {17, 17, 39, 39, 255};

} // namespace hostsdk
