// Result codes of xImportEntry: signed 32-bit, 0 for success. Codes of the host's suites
// and libraries pass through unchanged and may coincide with these numbers.
#pragma once

#include <stdint.h>

namespace hostsdk {

enum Result : int32_t {
    ResultNoError = 0,
    ResultCannotServe = 1,
    ResultUnsupportedSelector = 3,
    ResultOutOfMemory = 4,
    ResultEmptyMetadataRequest = 5,
    ResultDecoderFailure = 11,
    ResultMoreChannels = 18,
    ResultLastChannel = 19,
    ResultCannotTrim = 20,
    ResultIoError = 22,
    ResultMissingChunk = 29,
    ResultUnsupportedFormat = 30,
    ResultCannotOpen = 31,
    ResultBadFile = 33,
    ResultBadSampleRate = 34,
    ResultNoFrames = 38,
    ResultReadRejected = 99,
    ResultDone = 100,
    ResultDoneOther = 101,
    ResultNoMoreFormats = 301,
    ResultStartupDone = 400,
};

// The name of a code ("ResultNoError"), or null for a number that is not ours.
const char* ResultName(int32_t code);

} // namespace hostsdk
