// GetFormatDescription (selector 14): param1 the format index, param2 this record.
#pragma once

#include "../packed.h"

namespace hostsdk {

struct FormatDescriptionRecord {
    static constexpr size_t kSize = 309 + 64; // the extension list is as long as the resource
    using FourCC = Field<FormatDescriptionRecord, 0, uint32_t>; // out: 'WAVE' = 0x57415645
    using Flags = Field<FormatDescriptionRecord, 4, uint32_t>;  // out: kFormatFlags
    using DisplayName = Area<FormatDescriptionRecord, 12, 256>; // out: zero-terminated 8-bit
    using ShortName = Area<FormatDescriptionRecord, 268, 32>;   // out: zero-terminated 8-bit
    using Extensions = Area<FormatDescriptionRecord, 300, 64>;  // out: the TEXT 10000 bytes
};

// The format's flags: bits 2, 9, 10, 13, 14 and 15. What each means is the host's.
constexpr uint32_t kFormatFlags =
    (1u << 2) | (1u << 9) | (1u << 10) | (1u << 13) | (1u << 14) | (1u << 15);
static_assert(kFormatFlags == 0xE604, "format flags");

constexpr uint32_t kWaveFourCC = 0x57415645; // 'WAVE', first letter most significant

} // namespace hostsdk
