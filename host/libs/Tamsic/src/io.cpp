/*
 * Turns Win32 reads and seeks on the caller's handle into status codes: 0 for success, otherwise
 * an error number. CvPRead seeks from the start of the file and then reads through CvRead, so it
 * leaves the shared file pointer moved.
 */
#include <Tamsic/Tamsic.h>

extern "C" {

int CvRead(HANDLE file, void* destination, uint32_t count) {
    DWORD got = 0;
    if (!ReadFile(file, destination, count, &got, nullptr)) {
        DWORD error = GetLastError();
        return error != 0 ? static_cast<int>(error) : ERROR_READ_FAULT;
    }
    // A short read fails although its bytes are already in `destination`: 10 bytes got of 16 asked
    // gives ERROR_HANDLE_EOF.
    return got == count ? 0 : ERROR_HANDLE_EOF;
}

int CvPRead(HANDLE file, void* destination, uint32_t count, const int64_t* offset) {
    if (offset == nullptr)
        return ERROR_INVALID_PARAMETER;
    int status = SetFilePointer64(file, offset, nullptr, FILE_BEGIN);
    return status != 0 ? status : CvRead(file, destination, count);
}

int SetFilePointer64(HANDLE file, const int64_t* distance, int64_t* newPosition, int method) {
    // Only the two methods the interface names; anything else would silently seek from the
    // start of the file.
    if (method != 0 && method != 1)
        return ERROR_INVALID_PARAMETER;
    LARGE_INTEGER move;
    // A null distance moves by 0, so with method 1 it just reports the current position.
    move.QuadPart = distance != nullptr ? *distance : 0;
    LARGE_INTEGER now;
    now.QuadPart = 0;
    if (!SetFilePointerEx(file, move, &now, method == 1 ? FILE_CURRENT : FILE_BEGIN)) {
        DWORD error = GetLastError();
        return error != 0 ? static_cast<int>(error) : ERROR_INVALID_PARAMETER;
    }
    if (newPosition != nullptr)
        *newPosition = now.QuadPart;
    return 0;
}

} // extern "C"
