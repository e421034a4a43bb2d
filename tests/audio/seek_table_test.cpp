// Locating compressed blocks through the seek table, and the table's growth.
#include "audio/seek_table.h"
#include "support/seek_table_access.h"

#include <gtest/gtest.h>

#include <string.h>

#include <vector>

using namespace sondrel;

namespace {

// A table of a stream whose new blocks read 256 bytes and decode into 2020.
struct SeekTableTest : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(table.Make()); }
    int32_t LocateBlock(uint64_t decodedOffset, BlockLocation* at) {
        return table.Locate(decodedOffset, 256, 2020, at);
    }
    int32_t BlockAt(int32_t block, BlockLocation* at) {
        return table.BlockAt(block, 256, 2020, at);
    }
    std::vector<SeekEntry> Entries() const {
        std::vector<SeekEntry> entries;
        for (int32_t i = 0; i < sondrel::SeekTableAccess::Capacity(table); ++i)
            entries.push_back(sondrel::SeekTableAccess::Entry(table, i));
        return entries;
    }
    // Records `count` blocks of 256 compressed bytes, 2020 decoded bytes each (block i's
    // consumed count is 256 + i so that the sums tell blocks apart).
    void Record(int count) {
        for (int i = 0; i < count; ++i)
            table.Record(i, uint32_t(256 + i), 2020);
    }
    uint32_t CompressedBefore(int block) { return uint32_t(256 * block + block * (block - 1) / 2); }
    SeekTable table;
};

TEST_F(SeekTableTest, AnEmptyTableAnswersItsFirstEntry) {
    BlockLocation at;
    EXPECT_EQ(LocateBlock(0, &at), 0);
    EXPECT_EQ(at.compressedOffset, 0u);
    EXPECT_EQ(at.bytesToRead, 256u);
    EXPECT_EQ(at.decodedBufferSize, 2020u);
}

TEST_F(SeekTableTest, RecordedBlocksAreFoundWithTheirRecordedSize) {
    Record(10);
    BlockLocation at;
    struct Case {
        uint32_t decodedOffset;
        int32_t block;
    };
    for (Case c : {Case{0, 0}, Case{2019, 0}, Case{2020, 1}, Case{5 * 2020 + 7, 5},
                   Case{10 * 2020 - 1, 9}}) {
        ASSERT_EQ(LocateBlock(c.decodedOffset, &at), c.block) << c.decodedOffset;
        EXPECT_EQ(at.compressedOffset, CompressedBefore(c.block));
        EXPECT_EQ(at.bytesToRead, uint32_t(256 + c.block)); // exactly what it consumed
        EXPECT_EQ(at.decodedStart, 2020u * uint32_t(c.block));
        EXPECT_TRUE(at.recorded);
        EXPECT_EQ(at.decodedBufferSize, 2020u);
    }
    // The first offset past them: the next unrecorded entry, read at full size after them.
    ASSERT_EQ(LocateBlock(10 * 2020, &at), 10);
    EXPECT_EQ(at.compressedOffset, CompressedBefore(10));
    EXPECT_EQ(at.bytesToRead, 256u);
    EXPECT_EQ(at.decodedStart, 10u * 2020u);
    EXPECT_FALSE(at.recorded);
    EXPECT_EQ(sondrel::SeekTableAccess::Capacity(table), kSeekTableGrowth);
}

TEST_F(SeekTableTest, GrowsBySixtyEntriesWhenFull) {
    Record(60);
    const std::vector<SeekEntry> before = Entries();
    BlockLocation at;
    ASSERT_EQ(LocateBlock(60 * 2020, &at), 60);
    EXPECT_EQ(sondrel::SeekTableAccess::Capacity(table), 120);
    EXPECT_EQ(0, memcmp(Entries().data(), before.data(), 60 * sizeof(SeekEntry)));
    for (int i = 60; i < 120; ++i)
        EXPECT_EQ(sondrel::SeekTableAccess::Entry(table, i).consumed, 0u) << i;
    EXPECT_EQ(at.compressedOffset, CompressedBefore(60));
    EXPECT_EQ(at.bytesToRead, 256u);

    // Recording the 61st block and asking for the one after it does not grow again.
    table.Record(60, 300, 2020);
    ASSERT_EQ(LocateBlock(61 * 2020, &at), 61);
    EXPECT_EQ(sondrel::SeekTableAccess::Capacity(table), 120);
    EXPECT_EQ(at.compressedOffset, CompressedBefore(60) + 300);
    // A restart finds block 0 where it always was.
    ASSERT_EQ(LocateBlock(0, &at), 0);
    EXPECT_EQ(at.compressedOffset, 0u);
    EXPECT_EQ(at.bytesToRead, 256u);
}

TEST(SeekTable, NoTableBeforeItIsMade) {
    SeekTable table;
    BlockLocation at;
    EXPECT_EQ(table.Locate(0, 256, 2020, &at), -1);
    EXPECT_EQ(table.BlockAt(0, 256, 2020, &at), -1);
    table.Record(0, 256, 2020);
    EXPECT_EQ(sondrel::SeekTableAccess::Recorded(table), 0);
}

TEST_F(SeekTableTest, SumsBeyondThirtyTwoBitsAreReachedAtTheirPositions) {
    // Blocks of 2 GiB that decode to 3 GiB each: compressed and decoded positions pass 32
    // bits after the second block, and are kept whole (never their low 32 bits).
    for (int i = 0; i < 60; ++i)
        table.Record(i, 0x80000000u, 0xC0000000u);
    BlockLocation at;
    EXPECT_EQ(LocateBlock(0xC0000000u, &at), 1);
    EXPECT_EQ(at.compressedOffset, 0x80000000u);
    EXPECT_EQ(LocateBlock(3 * 0xC0000000ull + 5, &at), 3);
    EXPECT_EQ(at.compressedOffset, 3 * 0x80000000ull);
    EXPECT_EQ(at.decodedStart, 3 * 0xC0000000ull);
    EXPECT_EQ(LocateBlock(59 * 0xC0000000ull, &at), 59);
    EXPECT_EQ(at.compressedOffset, 59 * 0x80000000ull);
    // The first block past them, as the table grows to hold it.
    EXPECT_EQ(LocateBlock(60 * 0xC0000000ull, &at), 60);
    EXPECT_EQ(at.compressedOffset, 60 * 0x80000000ull);
    EXPECT_FALSE(at.recorded);
    EXPECT_EQ(sondrel::SeekTableAccess::Capacity(table), 120);
    EXPECT_EQ(sondrel::SeekTableAccess::Recorded(table), 60);
}

// Any order of lookups finds what a walk over the table from its start finds, blocks that
// decoded to nothing (a decoder's delay) included: they hold no decoded byte.
TEST_F(SeekTableTest, LookupsInAnyOrderAgreeWithAWalkFromTheStart) {
    const int kBlocks = 250; // grows the table four times
    for (int i = 0; i < kBlocks; ++i) {
        BlockLocation at;
        ASSERT_EQ(BlockAt(i, &at), i);
        const uint32_t produced = i % 7 == 0 ? 0 : i % 5 == 0 ? 2 : 2020 + 4 * (i % 3);
        table.Record(i, uint32_t(100 + i), produced);
    }
    ASSERT_EQ(sondrel::SeekTableAccess::Capacity(table), 300);
    auto walk = [&](uint32_t offset, BlockLocation* at) {
        uint64_t decoded = 0, compressed = 0;
        for (int i = 0; i < kBlocks; ++i) {
            const SeekEntry& e = sondrel::SeekTableAccess::Entry(table, i);
            if (offset < decoded + e.produced) {
                *at = BlockLocation{i, uint32_t(compressed), e.consumed, 2020, decoded, true};
                return i;
            }
            decoded += e.produced;
            compressed += e.consumed;
        }
        *at = BlockLocation{kBlocks, uint32_t(compressed), 256, 2020, decoded, false};
        return kBlocks;
    };
    uint64_t end = 0;
    for (int i = 0; i < kBlocks; ++i)
        end += sondrel::SeekTableAccess::Entry(table, i).produced;
    std::vector<uint32_t> offsets;
    for (uint32_t o = 0; o < end + 3000; o += 997) // forward, a step shorter than a block
        offsets.push_back(o);
    for (uint32_t k = 0; k < 400; ++k) // then jumps all over
        offsets.push_back(uint32_t((uint64_t(k) * 2654435761u) % (end + 3000)));
    offsets.push_back(0);
    offsets.push_back(uint32_t(end - 1));
    offsets.push_back(uint32_t(end));
    for (uint32_t offset : offsets) {
        BlockLocation expected, at;
        const int32_t block = walk(offset, &expected);
        ASSERT_EQ(LocateBlock(offset, &at), block) << offset;
        EXPECT_EQ(at.block, block);
        EXPECT_EQ(at.compressedOffset, expected.compressedOffset) << offset;
        EXPECT_EQ(at.bytesToRead, expected.bytesToRead) << offset;
        EXPECT_EQ(at.decodedStart, expected.decodedStart) << offset;
        EXPECT_EQ(at.recorded, expected.recorded) << offset;
    }
}

TEST_F(SeekTableTest, ABlockThatDecodesDifferentlyForgetsTheBlocksAfterIt) {
    Record(10);
    table.Record(4, 256 + 4, 2020); // the same counts again: nothing changes
    EXPECT_EQ(sondrel::SeekTableAccess::Recorded(table), 10);
    table.Record(4, 300, 1000);
    EXPECT_EQ(sondrel::SeekTableAccess::Recorded(table), 5);
    for (int i = 5; i < 10; ++i)
        EXPECT_EQ(sondrel::SeekTableAccess::Entry(table, i).consumed, 0u) << i;
    BlockLocation at;
    ASSERT_EQ(LocateBlock(4 * 2020 + 1000, &at), 5);
    EXPECT_FALSE(at.recorded);
    EXPECT_EQ(at.compressedOffset, CompressedBefore(4) + 300);
    EXPECT_EQ(at.decodedStart, 4u * 2020u + 1000u);
    // Only a recorded block or the first unrecorded one can be reached or recorded.
    EXPECT_EQ(BlockAt(6, &at), -1);
    table.Record(7, 256, 2020);
    EXPECT_EQ(sondrel::SeekTableAccess::Recorded(table), 5);
    EXPECT_EQ(sondrel::SeekTableAccess::Entry(table, 7).consumed, 0u);
}

} // namespace
