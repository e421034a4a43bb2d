// INTERIM, to be deleted when the file object and the Win32 file layer land: weak stand-ins
// so that the plug-in links meanwhile. They are never meant to run.
#include "fileio/cached_file.h"

#include <windows.h>

namespace sondrel {
__attribute__((weak)) ResultCode ReadRawFrames(CachedFile*, StreamDescriptor*, int64_t, int32_t,
                                               void*, uint32_t*) {
    return ResultIoError;
}
} // namespace sondrel

extern "C" {
__attribute__((weak)) BOOL WINAPI SetFilePointerEx(HANDLE, LARGE_INTEGER, PLARGE_INTEGER, DWORD) {
    return FALSE;
}
__attribute__((weak)) DWORD WINAPI SetFilePointer(HANDLE, LONG, PLONG, DWORD) {
    return INVALID_SET_FILE_POINTER;
}
}
