// Timecode: one 392-byte block kept in Tamsic's own chunk (layout in Tamsic.h).
#include "chunk_store.h"

#include <Tamsic/Tamsic.h>

#include <string.h>

namespace {

// Where each of the nine places lies in the block.
constexpr size_t kText1 = 0, kValue1 = 20, kValue2 = 24;
constexpr size_t kText2 = 28, kValue3 = 48, kValue4 = 52;
constexpr size_t kText3 = 56, kText4 = 96, kText5 = 136;
constexpr size_t kShortText = 20, kMiddleText = 40, kLongText = 256;
static_assert(kText5 + kLongText == kTamsicTimeDataBytes, "the block ends with the last text");

// A text from the file may lack its zero: it is cut so that one fits its room.
void TakeText(char* place, const unsigned char* block, size_t offset, size_t room) {
    if (place == nullptr)
        return;
    memcpy(place, block + offset, room - 1);
    place[room - 1] = 0;
}

void TakeValue(int32_t* place, const unsigned char* block, size_t offset) {
    if (place == nullptr)
        return;
    const unsigned char* b = block + offset;
    *place = static_cast<int32_t>(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
                                  uint32_t(b[3]) << 24);
}

} // namespace

extern "C" {

int vfwGetTimeCode(HANDLE file, char* text1, int32_t* value1, int32_t* value2, char* text2,
                   int32_t* value3, int32_t* value4, char* text3, char* text4, char* text5) {
    // A shorter chunk reads as zero-filled; of a longer one (a later layout) the first 392
    // bytes are used.
    unsigned char block[kTamsicTimeDataBytes] = {};
    uint32_t got = 0;
    int status = tamsic::GetChunkPrefix(file, tamsic::IdFromText(kTamsicTimecodeChunk), block,
                                        sizeof block, &got);
    if (status == 0) {
        TakeText(text1, block, kText1, kShortText);
        TakeValue(value1, block, kValue1);
        TakeValue(value2, block, kValue2);
        TakeText(text2, block, kText2, kShortText);
        TakeValue(value3, block, kValue3);
        TakeValue(value4, block, kValue4);
        TakeText(text3, block, kText3, kMiddleText);
        TakeText(text4, block, kText4, kMiddleText);
        TakeText(text5, block, kText5, kLongText);
    }
    return status;
}

int vfwAddTimeData(HANDLE file, const void* timeDataBlock) {
    if (timeDataBlock == nullptr)
        return ERROR_INVALID_PARAMETER;
    return tamsic::SetChunk(file, tamsic::IdFromText(kTamsicTimecodeChunk), timeDataBlock,
                            kTamsicTimeDataBytes);
}

} // extern "C"
