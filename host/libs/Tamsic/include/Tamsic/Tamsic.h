// Tamsic: the host's media utility library. Reads on Win32 file handles, and the metadata
// and timecode that it keeps in the file itself, as RIFF chunks, so other programs see them.
// The first argument is always a Win32 file handle opened by the caller.
#pragma once

#include <windows.h>

#include <stdint.h>

#if defined(_WIN32)
#if defined(TAMSIC_BUILD)
#define TAMSIC_API __declspec(dllexport)
#else
#define TAMSIC_API __declspec(dllimport)
#endif
#else
#define TAMSIC_API __attribute__((visibility("default")))
#endif

extern "C" {

// Reads `count` bytes at the handle's position and moves it on. 0 on success; otherwise the
// Win32 error (or ERROR_HANDLE_EOF when fewer bytes than asked were there).
TAMSIC_API int CvRead(HANDLE file, void* destination, uint32_t count);

// Reads `count` bytes at `*offset` (absolute). 0 on success, as CvRead otherwise.
TAMSIC_API int CvPRead(HANDLE file, void* destination, uint32_t count, const int64_t* offset);

// Moves the position by `*distance` (null: 0) from the start (method 0) or the current
// position (method 1) and reports the new position in `*newPosition` when not null.
// 0 on success, the Win32 error otherwise.
TAMSIC_API int SetFilePointer64(HANDLE file, const int64_t* distance, int64_t* newPosition,
                                int method);

// The metadata of `type` is the data of the last RIFF chunk whose four-character id, read
// as a little-endian 32-bit value, equals `type`. `*size` is in and out: on entry the
// capacity of `buffer` (a null buffer or 0 asks for the size alone), on exit the chunk's
// size. A buffer too small receives nothing. 0 on success, nonzero otherwise.
TAMSIC_API int vfwGetMetaData(HANDLE file, uint32_t type, void* buffer, uint32_t* size);

// Writes the chunk for `type`, whose first character is the most significant byte of the
// value. Replaced in place when it fits the old chunk's padded size; otherwise the old
// chunk becomes JUNK and the new one is appended. Audio bytes are never moved.
TAMSIC_API int vfwSetMetaData(HANDLE file, uint32_t type, const void* buffer, uint32_t size);

// Reads the timecode block into nine places (texts of 20, 20, 40, 40 and 256 bytes).
TAMSIC_API int vfwGetTimeCode(HANDLE file, char* text1, int32_t* value1, int32_t* value2,
                              char* text2, int32_t* value3, int32_t* value4, char* text3,
                              char* text4, char* text5);

// Writes the 392-byte timecode block.
TAMSIC_API int vfwAddTimeData(HANDLE file, const void* timeDataBlock);

} // extern "C"
