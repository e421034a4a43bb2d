// Metadata: the data of top-level RIFF chunks, read and written through the chunk store.
#include "chunk_store.h"

#include <Tamsic/Tamsic.h>

namespace {

struct ChunkList {
    TamsicChunk* chunks;
    uint32_t room;
    uint32_t count;
};

void Collect(void* context, const TamsicChunk& chunk) {
    ChunkList* list = static_cast<ChunkList*>(context);
    // Counting goes on past the room: with room for 2 and 5 chunks, the first 2 are stored and
    // `count` ends at 5.
    if (list->chunks != nullptr && list->count < list->room)
        list->chunks[list->count] = chunk;
    if (list->count < 0xFFFFFFFFu)
        ++list->count;
}

} // namespace

extern "C" {

int vfwGetMetaData(HANDLE file, uint32_t type, void* buffer, uint32_t* size) {
    // The id's first character is the low byte here but the high byte in vfwSetMetaData: "Abcd" is
    // 0x64636241 here and 0x41626364 there.
    return tamsic::GetChunk(file, tamsic::IdFromLittleEndian(type), buffer, size);
}

int vfwSetMetaData(HANDLE file, uint32_t type, const void* buffer, uint32_t size) {
    return tamsic::SetChunk(file, tamsic::IdFromBigEndian(type), buffer, size);
}

int vfwListChunks(HANDLE file, TamsicChunk* chunks, uint32_t* count) {
    if (count == nullptr)
        return ERROR_INVALID_PARAMETER;
    // The room must be taken from `*count` before it is zeroed; a failed walk then reports 0
    // chunks.
    ChunkList list = {chunks, *count, 0};
    *count = 0;
    if (int status = tamsic::VisitChunks(file, Collect, &list))
        return status;
    *count = list.count;
    // A null array or zero room is a size query and succeeds with the full count.
    if (chunks != nullptr && list.room != 0 && list.room < list.count)
        return ERROR_INSUFFICIENT_BUFFER;
    return 0;
}

} // extern "C"
