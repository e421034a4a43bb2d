// The shared reference set is what its recipes say: each file exists, libsndfile opens it,
// and its stored fmt chunk has the tag, channels, rate, bits and mask the recipe asked for.
#include "support/media.h"
#include "support/reference_files.h"

#include <gtest/gtest.h>

namespace testing_support {
namespace {

TEST(ReferenceSet, FilesMatchTheirRecipes) {
    const auto& files = ReferenceFiles();
    ASSERT_GE(files.size(), 30u);
    for (const ReferenceFile& f : files) {
        SCOPED_TRACE(f.name);
        ASSERT_FALSE(f.path.empty());
        SndfileFacts facts = ReadWithSndfile(f.path);
        ASSERT_TRUE(facts.ok);
        EXPECT_EQ(facts.channels, f.channels);
        EXPECT_EQ(facts.sampleRate, static_cast<int>(f.sampleRate));
        EXPECT_GT(facts.frames, 0);
        StoredChunks chunks = ReadStoredChunks(f.path);
        ASSERT_GE(chunks.format.size(), 16u);
        EXPECT_EQ(At16(chunks.format, 0), f.formatTag);
        EXPECT_EQ(At16(chunks.format, 2), f.channels);
        EXPECT_EQ(At32(chunks.format, 4), f.sampleRate);
        EXPECT_EQ(At16(chunks.format, 14), f.bitsPerSample);
        if (f.formatTag == 0xFFFE) {
            EXPECT_EQ(At32(chunks.format, 20), f.channelMask);
            EXPECT_EQ(At16(chunks.format, 24), f.subFormat);
        }
        if (f.oddSizedChunk) {
            EXPECT_EQ(chunks.dataSize & 1, 1u);
        }
        EXPECT_GT(chunks.dataSize, 0u);
    }
}

} // namespace
} // namespace testing_support
