// The chunk store behind Tamsic's metadata and timecode: top-level RIFF chunks read and
// written in place on a Win32 file handle, without moving any other byte of the file.
#pragma once

#include <Tamsic/Tamsic.h>

#include <stdint.h>

#ifndef ERROR_NOT_FOUND
#define ERROR_NOT_FOUND 1168L
#endif
#ifndef ERROR_FILE_TOO_LARGE
#define ERROR_FILE_TOO_LARGE 223L
#endif

namespace tamsic {

// Four characters in file order.
struct ChunkId {
    char bytes[4];
};

// The id whose first character is the least significant byte of `type`.
ChunkId IdFromLittleEndian(uint32_t type);
// The id whose first character is the most significant byte of `type`.
ChunkId IdFromBigEndian(uint32_t type);
ChunkId IdFromText(const char* fourCharacters);

// Reads the data of the last chunk `id` into `buffer`, under vfwGetMetaData's size contract.
int GetChunk(HANDLE file, ChunkId id, void* buffer, uint32_t* size);

// Reads the first min(chunk size, `capacity`) bytes of the last chunk `id` and reports how
// many in `*got`. 0, ERROR_NOT_FOUND, or an error as GetChunk.
int GetChunkPrefix(HANDLE file, ChunkId id, void* buffer, uint32_t capacity, uint32_t* got);

// Writes `size` bytes as the chunk `id`, under the rules in Tamsic.h.
int SetChunk(HANDLE file, ChunkId id, const void* data, uint32_t size);

// Calls `visit(context, chunk)` for every top-level chunk in file order.
int VisitChunks(HANDLE file, void (*visit)(void* context, const TamsicChunk& chunk), void* context);

} // namespace tamsic
