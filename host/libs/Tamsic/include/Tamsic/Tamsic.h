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

// Metadata and timecode live in the file itself, as top-level RIFF chunks, so that other
// programs see them. The rules that every write keeps:
//   - reading takes the last chunk with the id asked for;
//   - a write replaces that chunk in place when the new data fits its padded size (a smaller
//     chunk leaves a JUNK chunk in the room it frees; when the room left would be 2, 4 or 6
//     bytes, too small for a JUNK header, the write counts as not fitting);
//   - otherwise the old chunk is renamed JUNK and the new one is appended at the end of the
//     file, with the RIFF size updated; bytes after the RIFF chunk that are no chunk (an ID3
//     tag: no four-character id, or a size past the end of the file) stay after it: the new
//     chunk goes at the RIFF chunk's end and they move behind it (up to 16 MiB of them);
//   - a LIST (of at least its four-byte list type) takes the place of the last LIST of the
//     same list type (INFO, adtl), and is appended when the file has none: the other lists
//     stay;
//   - the `fmt ` and `data` chunks cannot be written, and no byte of the audio ever moves;
//     nor can a LIST or RIFF chunk that holds one (at any depth), nor one whose data would;
//   - a handle that cannot write fails at the first write, before anything changed;
//   - the handle's file position is the same after the call as before it.
// RF64 and BW64 files (a ds64 chunk first, holding the 64-bit sizes) are read and written
// under the same rules, at any 64-bit position: a 32-bit size with all bits set takes its
// value from ds64 (the data size, or the table entry of that id), an append updates ds64's
// RIFF size (and the header's, where it holds a value rather than all bits set), and ds64
// itself or a chunk sized by its table cannot be written (ERROR_INVALID_PARAMETER). A file
// without a whole ds64 chunk is damaged: ERROR_INVALID_DATA, and nothing is written. A chunk
// whose data passes 32 bits cannot be read whole (ERROR_FILE_TOO_LARGE).
// Results are Win32 error codes: 0 on success; ERROR_NOT_FOUND (1168) when there is no such
// chunk; ERROR_INSUFFICIENT_BUFFER (122) for a buffer too small; ERROR_INVALID_PARAMETER (87)
// for a missing size or buffer, or an id that may not be written (or a list holding audio);
// ERROR_INVALID_DATA (13) for a file that is not RIFF (or RF64/BW64), a chunk that runs past the
// end of the file, or an append after such a chunk; ERROR_FILE_TOO_LARGE (223) when the file would
// outgrow the 32-bit RIFF size; otherwise the error of the failing Win32 call (ERROR_ACCESS_DENIED
// for a read-only handle).

// The metadata of `type` is the data of the last top-level RIFF chunk whose four-character id,
// read as a little-endian 32-bit value, equals `type` (its first character is the least
// significant byte). `*size` is in and out: on entry the capacity of `buffer` (a null buffer
// or 0 asks for the size alone), on exit the chunk's size. A buffer too small receives
// nothing, and the call answers ERROR_INSUFFICIENT_BUFFER with the chunk's size in `*size`.
// On any other failure `*size` is 0.
TAMSIC_API int vfwGetMetaData(HANDLE file, uint32_t type, void* buffer, uint32_t* size);

// Writes `size` bytes of `buffer` as the chunk for `type`. Here the first character of the id
// is the most significant byte of the value: the byte order of the reading call, reversed.
TAMSIC_API int vfwSetMetaData(HANDLE file, uint32_t type, const void* buffer, uint32_t size);

// The timecode is kept in a chunk of Tamsic's own, with the id "tmsc" (kTamsicTimecodeChunk):
// its data is the 392-byte timecode block as vfwAddTimeData received it, values little-endian:
//   offset   0: text (20 bytes)    20: value 1    24: value 2
//   offset  28: text (20 bytes)    48: value 3    52: value 4
//   offset  56: text (40 bytes)    96: text (40 bytes)    136: text (256 bytes)
// A shorter chunk reads as if zero-filled; a longer one's first 392 bytes are used.
constexpr char kTamsicTimecodeChunk[5] = "tmsc";
constexpr uint32_t kTamsicTimeDataBytes = 392;

// Reads the timecode block into nine places (texts of 20, 20, 40, 40 and 256 bytes, each
// ending in a zero byte within its room; null places are skipped). ERROR_NOT_FOUND, and
// nothing written, when the file holds no timecode.
TAMSIC_API int vfwGetTimeCode(HANDLE file, char* text1, int32_t* value1, int32_t* value2,
                              char* text2, int32_t* value3, int32_t* value4, char* text3,
                              char* text4, char* text5);

// Writes the 392-byte timecode block, under the same rules as vfwSetMetaData.
TAMSIC_API int vfwAddTimeData(HANDLE file, const void* timeDataBlock);

// One top-level chunk of a RIFF file.
struct TamsicChunk {
    char id[4];      // as stored, first character first
    uint32_t size;   // the declared size of its data
    int64_t offset;  // where its 8-byte header starts
    uint64_t size64; // the size in effect: `size`, or in RF64 the ds64 value it stands for
};

// Lists the top-level chunks in file order. `*count` is in and out like the size of
// vfwGetMetaData: on entry the room in `chunks` (null or 0 asks for the count alone), on exit
// the number of chunks; too little room receives nothing and gives ERROR_INSUFFICIENT_BUFFER.
TAMSIC_API int vfwListChunks(HANDLE file, TamsicChunk* chunks, uint32_t* count);

} // extern "C"
