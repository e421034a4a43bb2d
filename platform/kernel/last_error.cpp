#include <windows.h>

// The last error is per thread, as on Windows.
static thread_local DWORD lastError = ERROR_SUCCESS;

WINBASEAPI DWORD WINAPI GetLastError(void) {
    return lastError;
}

WINBASEAPI void WINAPI SetLastError(DWORD dwErrCode) {
    lastError = dwErrCode;
}
