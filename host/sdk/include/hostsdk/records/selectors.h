// The selectors that a host passes to xImportEntry, compared as unsigned 32-bit values.
#pragma once

#include <stdint.h>

namespace hostsdk {

enum Selector : uint32_t {
    kStartup = 0,
    kShutdown = 1,
    kCloseFile = 8,
    kDisposeFile = 9,
    kGetFileWarning = 12,
    kGetFormatDescription = 14,
    kGetMetadata = 23,
    kSetMetadata = 24,
    kImportAudio = 25,
    kSelector28 = 28,
    kResetSequentialRead = 29,
    kImportAudioSequential = 30,
    kSelector36 = 36,
    kGetFileInfo = 37,
    kOpenFile = 39,
    kQueryTrim = 43,
    kTrimFile = 44,
    kGetTimecode = 52,
    kSetTimecode = 53,
};

// xImportEntry(selector, StandardParameters*, param1, param2) -> result code.
using ImportEntry = int32_t (*)(uint32_t selector, void* standardParameters, uint32_t param1,
                                uint32_t param2);

} // namespace hostsdk
