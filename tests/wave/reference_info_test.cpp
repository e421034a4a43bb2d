// GetFileInfo on the shared set of files made by sox, ffmpeg and sndfile-convert: rate,
// channels and frame count agree with libsndfile for PCM and float; compressed files get the
// length computed from the stored byte rate, never beyond what ADPCM blocks hold.
#include "file_info_harness.h"

#include "support/reference_files.h"

#include <math.h>

namespace wave_test {
namespace {

using testing_support::ReferenceFile;

// The sample type code a record should carry, worked out from the recipe alone. Compression is
// tested first, so a compressed file gives 12 whatever its tag or bit depth; only then is float
// told from integer, by the tag itself or, under 0xFFFE, by the sub-format.
uint32_t ExpectedType(const ReferenceFile& f) {
    if (f.compressed)
        return 12;
    bool isFloat = f.formatTag == 3 || (f.formatTag == 0xFFFE && f.subFormat == 3);
    if (isFloat)
        return f.bitsPerSample == 32 ? 6 : 14;
    return f.bitsPerSample / 8 + 1; // 8 -> 2, 16 -> 3, 24 -> 4, 32 -> 5
}

TEST_F(FileInfoTest, ReferenceFilesAgreeWithLibsndfile) {
    for (const ReferenceFile& f : testing_support::ReferenceFiles()) {
        SCOPED_TRACE(f.name);
        ASSERT_FALSE(f.path.empty());
        testing_support::SndfileFacts facts = testing_support::ReadWithSndfile(f.path);
        ASSERT_TRUE(facts.ok);
        testing_support::StoredChunks stored = testing_support::ReadStoredChunks(f.path);

        int64_t frames = facts.frames;
        if (f.compressed) {
            // Samples per second x data bytes / average bytes per second, rounded.
            double avg = testing_support::At32(stored.format, 8);
            frames = static_cast<int64_t>(f.sampleRate * (stored.dataSize / avg) + 0.5);
            // ADPCM blocks decode to the extension's samples per block each. A byte rate that
            // is not true to them (ffmpeg stores the bit rate / 8) gives way to the blocks,
            // which is what libsndfile counts too, within the last partial block.
            if (f.formatTag == 2 || f.formatTag == 0x11) {
                const int64_t perBlock = testing_support::At16(stored.format, 18);
                const int64_t blocks =
                    stored.dataSize / testing_support::At16(stored.format, 12) * perBlock;
                // Nor does the byte rate promise frames beyond the blocks (sox and libsndfile
                // store one that gives two or three more): libsndfile counts the blocks.
                if (frames > blocks + perBlock || blocks > frames + perBlock || frames > blocks)
                    frames = blocks;
                EXPECT_NEAR(double(frames), double(facts.frames), double(perBlock));
                if (f.tool != "ffmpeg") {
                    EXPECT_EQ(frames, facts.frames);
                }
            }
        }
        bool whole = f.channels <= 2 || (f.channels == 6 && f.channelMask == 0x3F);
        int channelsAsked = whole ? 1 : f.channels;
        uint32_t handle = Open(f.path);
        for (int32_t index = 0; index < channelsAsked; ++index) {
            SCOPED_TRACE(index);
            InfoResult r = Info(handle, whole ? nullptr : &index);
            int32_t code = whole ? 0 : (index < f.channels - 1 ? 18 : 19);
            ASSERT_EQ(r.code, code);
            ASSERT_NE(r.record, nullptr);
            const unsigned char* info = r.info->data();
            EXPECT_EQ(FileInfoRecord::SampleRate::Get(info), static_cast<float>(facts.sampleRate));
            EXPECT_EQ(FileInfoRecord::PresentedChannels::Get(info), whole ? f.channels : 1u);
            EXPECT_EQ(r.record->stream->fileChannels, static_cast<uint32_t>(facts.channels));
            EXPECT_EQ(FileInfoRecord::FrameCount::Get(info), frames);
            EXPECT_EQ(FileInfoRecord::SampleType::Get(info), ExpectedType(f));
            EXPECT_EQ(FileInfoRecord::AccessFlags::Get(info), f.compressed ? 5 : 4);
            EXPECT_EQ(r.record->stream->dataOffset, stored.dataOffset);
            EXPECT_TRUE(WroteOnlyInfoFields(*r.info, !whole));
            if (!whole) {
                EXPECT_EQ(r.record->stream->channelMap[0], index);
            }
            if (f.compressed) {
                EXPECT_GT(r.record->acmSourceBytes, 0u);
                EXPECT_GT(r.record->acmDestBytes, 0u);
                if (f.formatTag == 2 || f.formatTag == 0x11) { // one block per step
                    EXPECT_EQ(r.record->acmSourceBytes, testing_support::At16(stored.format, 12));
                }
            }
        }
    }
}

} // namespace
} // namespace wave_test
