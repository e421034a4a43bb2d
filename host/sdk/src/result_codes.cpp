/*
 * Maps a result code to the spelling of its constant, or to null for a code not listed.
 */
#include <hostsdk/records/result_codes.h>

namespace hostsdk {

// The names are string literals, so callers free nothing, but they must handle null.
const char* ResultName(int32_t code) {
    switch (code) {
// Makes the case and its text from one word, so they cannot differ: ResultDone returns
// "ResultDone". Two listed constants with equal values would not compile.
#define NAME(c)                                                                                    \
    case c:                                                                                        \
        return #c;
        NAME(ResultNoError)
        NAME(ResultCannotServe)
        NAME(ResultUnsupportedSelector)
        NAME(ResultOutOfMemory)
        NAME(ResultEmptyMetadataRequest)
        NAME(ResultDecoderFailure)
        NAME(ResultMoreChannels)
        NAME(ResultLastChannel)
        NAME(ResultCannotTrim)
        NAME(ResultIoError)
        NAME(ResultMissingChunk)
        NAME(ResultUnsupportedFormat)
        NAME(ResultCannotOpen)
        NAME(ResultBadFile)
        NAME(ResultBadSampleRate)
        NAME(ResultNoFrames)
        NAME(ResultReadRejected)
        NAME(ResultDone)
        NAME(ResultDoneOther)
        NAME(ResultNoMoreFormats)
        NAME(ResultStartupDone)
#undef NAME
    default:
        return nullptr;
    }
}

} // namespace hostsdk
