// Locating compressed blocks through the seek table, and the table's growth.
#include "audio/compressed_audio.h"

#include <gtest/gtest.h>

#include <stdlib.h>

using namespace sondrel;

namespace {

struct SeekTable : ::testing::Test {
    void SetUp() override {
        record.acmSourceBytes = 256;
        record.acmDestBytes = 2020;
        record.seekTable = static_cast<SeekEntry*>(calloc(kSeekTableGrowth, sizeof(SeekEntry)));
        record.seekTableCapacity = kSeekTableGrowth;
    }
    void TearDown() override { free(record.seekTable); }
    // Records `count` blocks of 256 compressed bytes, 2020 decoded bytes each (block i's
    // consumed count is 256 + i so that the sums tell blocks apart).
    void Record(int count) {
        for (int i = 0; i < count; ++i)
            record.seekTable[i] = SeekEntry{uint32_t(256 + i), 2020};
    }
    uint32_t CompressedBefore(int block) { return uint32_t(256 * block + block * (block - 1) / 2); }
    WaveFileRecord record;
};

TEST_F(SeekTable, AnEmptyTableAnswersItsFirstEntry) {
    BlockLocation at;
    EXPECT_EQ(LocateBlock(&record, 0, &at), 0);
    EXPECT_EQ(at.compressedOffset, 0u);
    EXPECT_EQ(at.bytesToRead, 256u);
    EXPECT_EQ(at.decodedBufferSize, 2020u);
}

TEST_F(SeekTable, RecordedBlocksAreFoundWithTheirRecordedSize) {
    Record(10);
    BlockLocation at;
    struct Case {
        uint32_t decodedOffset;
        int32_t block;
    };
    for (Case c : {Case{0, 0}, Case{2019, 0}, Case{2020, 1}, Case{5 * 2020 + 7, 5},
                   Case{10 * 2020 - 1, 9}}) {
        ASSERT_EQ(LocateBlock(&record, c.decodedOffset, &at), c.block) << c.decodedOffset;
        EXPECT_EQ(at.compressedOffset, CompressedBefore(c.block));
        EXPECT_EQ(at.bytesToRead, uint32_t(256 + c.block)); // exactly what it consumed
        EXPECT_EQ(at.decodedStart, 2020u * uint32_t(c.block));
        EXPECT_TRUE(at.recorded);
        EXPECT_EQ(at.decodedBufferSize, 2020u);
    }
    // The first offset past them: the next unrecorded entry, read at full size after them.
    ASSERT_EQ(LocateBlock(&record, 10 * 2020, &at), 10);
    EXPECT_EQ(at.compressedOffset, CompressedBefore(10));
    EXPECT_EQ(at.bytesToRead, 256u);
    EXPECT_EQ(at.decodedStart, 10u * 2020u);
    EXPECT_FALSE(at.recorded);
    EXPECT_EQ(record.seekTableCapacity, kSeekTableGrowth);
}

TEST_F(SeekTable, GrowsBySixtyEntriesWhenFull) {
    Record(60);
    SeekEntry before[60];
    memcpy(before, record.seekTable, sizeof before);
    BlockLocation at;
    ASSERT_EQ(LocateBlock(&record, 60 * 2020, &at), 60);
    EXPECT_EQ(record.seekTableCapacity, 120);
    EXPECT_EQ(0, memcmp(record.seekTable, before, sizeof before));
    for (int i = 60; i < 120; ++i)
        EXPECT_EQ(record.seekTable[i].consumed, 0u) << i;
    EXPECT_EQ(at.compressedOffset, CompressedBefore(60));
    EXPECT_EQ(at.bytesToRead, 256u);

    // Recording the 61st block and asking for the one after it does not grow again.
    record.seekTable[60] = SeekEntry{300, 2020};
    ASSERT_EQ(LocateBlock(&record, 61 * 2020, &at), 61);
    EXPECT_EQ(record.seekTableCapacity, 120);
    EXPECT_EQ(at.compressedOffset, CompressedBefore(60) + 300);
    // A restart finds block 0 where it always was.
    ASSERT_EQ(LocateBlock(&record, 0, &at), 0);
    EXPECT_EQ(at.compressedOffset, 0u);
    EXPECT_EQ(at.bytesToRead, 256u);
}

TEST_F(SeekTable, NoTable) {
    free(record.seekTable);
    record.seekTable = nullptr;
    BlockLocation at;
    EXPECT_EQ(LocateBlock(&record, 0, &at), -1);
}

TEST_F(SeekTable, SumsBeyondThirtyTwoBitsAreOutOfReach) {
    for (int i = 0; i < 60; ++i)
        record.seekTable[i] = SeekEntry{0x7FFFFFFFu, 16};
    BlockLocation at;
    EXPECT_EQ(LocateBlock(&record, 16, &at), 1); // still reachable
    EXPECT_EQ(at.compressedOffset, 0x7FFFFFFFu);
    EXPECT_EQ(LocateBlock(&record, 60 * 16, &at), kBlockOutOfReach);
    EXPECT_EQ(record.seekTableCapacity, 60); // not grown for a block it cannot reach
}

} // namespace
