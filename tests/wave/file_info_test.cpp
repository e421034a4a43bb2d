// GetFileInfo and GetFileWarning through xImportEntry on files built byte by byte: every
// field written is checked, and every byte around them is shown untouched.
#include "file_info_harness.h"
#include "support/seek_table_access.h"

#if !defined(_WIN32)
#include <platform_testing.h> // counts the reads that reach a file: our Win32 layer only
#endif

#include <string.h>

#include <filesystem>
#include <fstream>

namespace wave_test {
namespace {

using sondrel::StreamWindow;
using testing_support::AppendFourCC;
using testing_support::AppendLE16;
using testing_support::AppendLE32;
using testing_support::ExtensibleFormatData;
using testing_support::FormatData;
using testing_support::RiffChunk;
using testing_support::WaveFile;

Bytes Wave(const Bytes& format, uint32_t dataBytes) {
    return WaveFile(
        {RiffChunk::Data("fmt ", format), RiffChunk::Data("data", Bytes(dataBytes, 0))});
}

std::vector<int32_t> Map(const StreamWindow& d) {
    return std::vector<int32_t>(d.channelMap.begin(), d.channelMap.end());
}

// A complete answer: the fields, the marker, the private data, and nothing else.
void ExpectComplete(const InfoResult& r, uint32_t presented, float rate, uint32_t type,
                    int64_t frames, int32_t access, bool indexGiven = false) {
    const unsigned char* info = r.info->data();
    ASSERT_NE(r.record, nullptr);
    EXPECT_EQ(info[0], 0);
    EXPECT_EQ(info[1], 1);
    EXPECT_EQ(FileInfoRecord::PresentedChannels::Get(info), presented);
    EXPECT_EQ(FileInfoRecord::SampleRate::Get(info), rate);
    EXPECT_EQ(FileInfoRecord::SampleType::Get(info), type);
    EXPECT_EQ(FileInfoRecord::FrameCount::Get(info), frames);
    EXPECT_EQ(FileInfoRecord::AccessFlags::Get(info), access);
    EXPECT_TRUE(WroteOnlyInfoFields(*r.info, indexGiven));
    ASSERT_NE(r.record->stream, nullptr);
    EXPECT_EQ(r.record->stream->frameCount, frames);
    EXPECT_EQ(r.record->stream->presentedChannels, presented);
    EXPECT_EQ(r.record->stream->accessFlags, access);
}

TEST_F(FileInfoTest, UncompressedFormats) {
    struct Case {
        const char* name;
        Bytes format;
        uint32_t dataBytes;
        uint32_t channels;
        uint32_t reportedType;
        uint32_t descriptorType;
        uint32_t bytesPerSample;
        int64_t frames;
    } cases[] = {
        {"16-bit stereo", FormatData(1, 2, 44100, 16), 400, 2, 3, 3, 2, 100},
        {"8-bit mono", FormatData(1, 1, 8000, 8), 50, 1, 2, 2, 1, 50},
        {"24-bit stereo", FormatData(1, 2, 48000, 24), 600, 2, 4, 4, 3, 100},
        {"32-bit integer", FormatData(1, 1, 96000, 32), 400, 1, 5, 5, 4, 100},
        {"40-bit: other, descriptor left 16-bit", FormatData(1, 1, 44100, 40), 500, 1, 14, 3, 5,
         100},
        {"partial frame not counted", FormatData(1, 2, 44100, 16), 403, 2, 3, 3, 2, 100},
        // Widths between whole bytes are stored in the next whole byte, left-justified.
        {"12-bit in 16-bit samples", FormatData(1, 2, 44100, 12), 400, 2, 3, 3, 2, 100},
        {"20-bit in 24-bit samples", FormatData(1, 1, 48000, 20), 300, 1, 4, 4, 3, 100},
        {"float 32", FormatData(3, 2, 44100, 32), 800, 2, 6, 6, 4, 100},
        {"float 64: host told other", FormatData(3, 1, 44100, 64), 800, 1, 14, 7, 8, 100},
        {"extensible stereo float", ExtensibleFormatData(2, 44100, 32, 3, 3), 800, 2, 6, 6, 4, 100},
        {"extensible stereo pcm 24", ExtensibleFormatData(2, 44100, 24, 3, 1), 600, 2, 4, 4, 3,
         100},
        {"extensible 5.1", ExtensibleFormatData(6, 48000, 16, 63, 1), 1200, 6, 3, 3, 2, 100},
        {"extensible mono, centre mask", ExtensibleFormatData(1, 48000, 16, 4, 1), 200, 1, 3, 3, 2,
         100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InfoResult r = InfoOf(Wave(c.format, c.dataBytes));
        EXPECT_EQ(r.code, hostsdk::ResultNoError);
        uint32_t rate = c.format[4] | c.format[5] << 8 | c.format[6] << 16;
        ExpectComplete(r, c.channels, static_cast<float>(rate), c.reportedType, c.frames, 4);
        if (r.record == nullptr)
            continue;
        const StreamWindow& d = *r.record->stream;
        EXPECT_EQ(d.sampleType, c.descriptorType);
        EXPECT_EQ(d.bytesPerSample, c.bytesPerSample);
        EXPECT_EQ(d.fileChannels, c.channels);
        EXPECT_EQ(d.dataOffset, 12u + 8 + c.format.size() + 8);
        // The raw buffer is made at the first read: a file only described costs no fill.
        EXPECT_EQ(d.rawBuffer.size(), 0u);
        EXPECT_EQ(d.bufferFrames, 32768u / (c.bytesPerSample * c.channels));
        EXPECT_EQ(d.bufferStart, 2147483647);
        EXPECT_NE(d.frameSource, nullptr); // the data chunk's frames
        EXPECT_EQ(r.record->formatSize, c.format.size());
        // As stored, but for an extensible mask that places no channels (mono's centre).
        Bytes held(r.record->format, r.record->format + c.format.size());
        if (c.name == std::string("extensible mono, centre mask")) {
            EXPECT_EQ(held[20], 0);
            held[20] = c.format[20];
        }
        EXPECT_EQ(held, c.format);
        EXPECT_FALSE(sondrel::SeekTableAccess::IsMade(r.record->seekTable));
        EXPECT_EQ(sondrel::SeekTableAccess::Capacity(r.record->seekTable), 0);
        EXPECT_EQ(r.record->channelWarning, 0);
        EXPECT_EQ(r.record->acmStreamIsOpen, 0);
        EXPECT_EQ(r.record->sequentialPosition, 0);
    }
}

// A data chunk cut short by the end of the file (a recording stopped, a stream's placeholder
// size) is as long as the frames that the file holds, not its declared size.
TEST_F(FileInfoTest, LengthCountsTheFramesTheFileHolds) {
    struct Case {
        int64_t declared;
        uint32_t held;
        int64_t frames;
    } cases[] = {{-1, 400, 100}, {1000, 400, 100}, {0xFFFFFFFF, 400, 100}, {0xFFFFFFFF, 402, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.declared);
        InfoResult r = InfoOf(
            testing_support::WaveFile({RiffChunk::Data("fmt ", FormatData(1, 2, 44100, 16)),
                                       RiffChunk::Data("data", Bytes(c.held, 0x11), c.declared)}));
        ASSERT_EQ(r.code, hostsdk::ResultNoError);
        EXPECT_EQ(FileInfoRecord::FrameCount::Get(r.info->data()), c.frames);
        EXPECT_EQ(r.record->stream->frameCount, c.frames);
    }
}

TEST_F(FileInfoTest, ExtensibleMasks) {
    // 5.1 keeps the identity map and is presented whole; stereo masks place channels.
    InfoResult six = InfoOf(Wave(ExtensibleFormatData(6, 48000, 16, 63), 1200));
    ASSERT_EQ(six.code, hostsdk::ResultNoError);
    EXPECT_EQ(Map(*six.record->stream), (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(six.record->stream->channelMapInUse, 0);

    // The first channel is the right speaker; the second, named by no bit, takes the left.
    InfoResult right = InfoOf(Wave(ExtensibleFormatData(2, 48000, 16, 2), 400));
    ASSERT_EQ(right.code, hostsdk::ResultNoError);
    EXPECT_EQ(Map(*right.record->stream), (std::vector<int32_t>{1, 0}));
    EXPECT_EQ(right.record->stream->channelMapInUse, 1);
    // A side pair has no slot of its own: it takes the two free ones, not silence.
    InfoResult sidePair = InfoOf(Wave(ExtensibleFormatData(2, 48000, 16, 0x600), 400));
    ASSERT_EQ(sidePair.code, hostsdk::ResultNoError);
    EXPECT_EQ(Map(*sidePair.record->stream), (std::vector<int32_t>{0, 1}));

    // Side speakers on six channels: the mask is dropped (also in the format held) and the
    // channels are offered one at a time.
    int32_t index = 0;
    InfoResult side = InfoOf(Wave(ExtensibleFormatData(6, 48000, 16, 0x60F), 1200), &index);
    EXPECT_EQ(side.code, hostsdk::ResultMoreChannels);
    ExpectComplete(side, 1, 48000.0f, 3, 100, 4, true);
    uint32_t mask = 0xFFFFFFFF;
    memcpy(&mask, side.record->format + 20, 4);
    EXPECT_EQ(mask, 0u);

    InfoResult unknown =
        InfoOf(Wave(ExtensibleFormatData(2, 48000, 16, 3, /*subFormatTag=*/0x55), 400));
    EXPECT_EQ(unknown.code, hostsdk::ResultUnsupportedFormat);
    EXPECT_EQ(unknown.record, nullptr);
    // What was written before the refusal stays; the marker, length and record never come.
    EXPECT_TRUE(unknown.info->UntouchedExcept({{178, 4}, {194, 4}}));
}

TEST_F(FileInfoTest, ChannelsOfferedOneAtATime) {
    Bytes file = Wave(FormatData(1, 4, 44100, 16), 800);
    struct Case {
        int32_t index;
        int32_t code;
        int32_t source;
        bool warning;
    } cases[] = {{0, 18, 0, true},   {1, 18, 1, true},
                 {2, 18, 2, true},   {3, 19, 3, false},
                 {4, 19, -1, false}, {1000, 19, -1, false},
                 {-1, 18, -1, true}, {INT32_MIN, 18, INT32_MIN, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        InfoResult r = InfoOf(file, &c.index);
        EXPECT_EQ(r.code, c.code);
        ExpectComplete(r, 1, 44100.0f, 3, 100, 4, true);
        if (r.record == nullptr)
            continue;
        EXPECT_EQ(FileInfoRecord::ChannelIndex::Get(r.info->data()), c.index); // only read
        const StreamWindow& d = *r.record->stream;
        EXPECT_EQ(d.fileChannels, 4u);
        EXPECT_EQ(Map(d), (std::vector<int32_t>{c.source}));
        EXPECT_EQ(d.channelMapInUse, 1);
        EXPECT_EQ(r.record->channelWarning, c.warning ? 1 : 0);
        EXPECT_EQ(r.record->warningChannelCount, c.warning ? 4u : 0u);

        std::unique_ptr<GuardedRecord> text;
        EXPECT_EQ(Warning(r.record, &text), hostsdk::ResultNoError);
        if (c.warning) {
            const char expected[] = "Source image contains 4 channels of audio.";
            EXPECT_STREQ(reinterpret_cast<const char*>(text->data()), expected);
            EXPECT_TRUE(text->UntouchedExcept({{0, sizeof expected}}));
        } else {
            EXPECT_TRUE(text->ChangedOffsets().empty());
        }
    }
}

TEST_F(FileInfoTest, WarningWithoutARecordWritesNothing) {
    std::unique_ptr<GuardedRecord> text;
    EXPECT_EQ(Warning(nullptr, &text), hostsdk::ResultNoError);
    EXPECT_TRUE(text->ChangedOffsets().empty());
}

TEST_F(FileInfoTest, RefusedBeforeAnyFieldIsWritten) {
    Bytes noData = WaveFile({RiffChunk::Data("fmt ", FormatData(1, 2, 44100, 16))});
    Bytes noFormat = WaveFile({RiffChunk::Data("data", Bytes(8, 0))});
    struct Case {
        const char* name;
        Bytes file;
        int32_t code;
    } cases[] = {
        {"no data chunk", noData, 29},
        {"no fmt chunk", noFormat, 29},
        {"not RIFF", Bytes(64, 'x'), 29},
        {"sample rate 0", Wave(FormatData(1, 2, 0, 16), 400), 34},
        {"no channels", Wave(FormatData(1, 0, 44100, 16, 4), 400), 30},
        {"4-bit PCM: no frame size", Wave(FormatData(1, 2, 44100, 4, 1), 400), 30},
        {"4-bit float", Wave(FormatData(3, 2, 44100, 4, 1), 400), 30},
        {"compressed without channels", Wave(FormatData(6, 0, 8000, 8, 1), 400), 30},
        {"fmt data beyond the file",
         WaveFile({RiffChunk::Data("data", Bytes(4, 0)),
                   RiffChunk::Data("fmt ", FormatData(1, 2, 44100, 16), 40)}),
         33},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InfoResult r = InfoOf(c.file);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.record, nullptr);
        EXPECT_TRUE(r.info->ChangedOffsets().empty());
    }
}

TEST_F(FileInfoTest, FormatLargerThanItsAreaKeepsItsFirstBytes) {
    Bytes format = ExtensibleFormatData(2, 44100, 16, 3);
    format.resize(3000, 0x5A);
    InfoResult r = InfoOf(Wave(format, 400));
    EXPECT_EQ(r.code, hostsdk::ResultNoError);
    ExpectComplete(r, 2, 44100.0f, 3, 100, 4);
    ASSERT_NE(r.record, nullptr);
    EXPECT_EQ(r.record->formatSize, 3000u);
    EXPECT_EQ(memcmp(r.record->format, format.data(), sizeof r.record->format), 0);
    // The data chunk after it is found at its real place.
    EXPECT_EQ(r.record->stream->dataOffset, 12u + 8 + 3000 + 8);
}

TEST_F(FileInfoTest, ExtensionFieldsBeyondTheBytesHeldReadAsAbsent) {
    // An extensible fmt chunk cut after its mask: the sub-format is not there, so the format
    // is refused rather than compared with bytes the file never gave.
    Bytes cut = ExtensibleFormatData(2, 44100, 16, 3);
    cut.resize(30);
    EXPECT_EQ(InfoOf(Wave(cut, 400)).code, hostsdk::ResultUnsupportedFormat);
}

#if !defined(_WIN32)
TEST_F(FileInfoTest, ReadsChunkHeadersAndTheFormatOnly) {
    // Ten chunks ahead of 4 MiB of audio: the scan reads headers and seeks over data, and the
    // fmt chunk's data is the only data read.
    std::vector<RiffChunk> chunks;
    for (int i = 0; i < 10; ++i)
        chunks.push_back(RiffChunk::Data("junk", Bytes(100000, 0)));
    chunks.push_back(RiffChunk::Data("fmt ", FormatData(1, 2, 44100, 16)));
    chunks.push_back(RiffChunk::Data("data", Bytes(4 << 20, 0)));
    uint32_t handle = Open(WriteTemp(WaveFile(chunks), "many_chunks.wav"));
    unsigned long before = PlatformTestReadCount();
    InfoResult r = Info(handle);
    unsigned long reads = PlatformTestReadCount() - before;
    EXPECT_EQ(r.code, hostsdk::ResultNoError);
    // RIFF: id, size, form type; 12 chunks: id and size; fmt data. At the file's end the
    // walk stops without a read.
    EXPECT_EQ(reads, 3u + 12 * 2 + 1);
}
#endif

TEST_F(FileInfoTest, AudioBeyondFourGibibytesIsReadFromItsPlace) {
    // A first RIFF chunk of almost 4 GiB (sparse on disk), then a second one whose data
    // chunk starts past 2^32: the descriptor keeps its whole 64-bit position.
    Bytes head;
    AppendFourCC(head, "RIFF");
    AppendLE32(head, 0xFFFFFFF0);
    AppendFourCC(head, "WAVE");
    AppendFourCC(head, "JUNK");
    AppendLE32(head, 0xFFFFFFE4);
    Bytes tail = WaveFile({RiffChunk::Data("fmt ", FormatData(1, 2, 44100, 16)),
                           RiffChunk::Data("data", Bytes(400, 0))});
    const uint64_t tailAt = 0xFFFFFFF8ull;
    std::string path = testing_support::TempDir() + "/beyond4g.wav";
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(head.data()), head.size());
        out.seekp(static_cast<std::streamoff>(tailAt));
        out.write(reinterpret_cast<const char*>(tail.data()), tail.size());
        ASSERT_TRUE(out.good());
    }
    InfoResult r = Info(Open(path));
    ASSERT_EQ(r.code, hostsdk::ResultNoError);
    ASSERT_NE(r.record, nullptr);
    EXPECT_EQ(r.record->stream->dataOffset, tailAt + tail.size() - 400);
    EXPECT_EQ(FileInfoRecord::FrameCount::Get(r.info->data()), 100);
    // On Windows the file, still open here without delete sharing, stays until the clean-up
    // of the temporary folder at exit.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

TEST_F(FileInfoTest, NoOpenFile) {
    for (uint32_t handle : {0u, hostsdk::kClosedFileHandle}) {
        InfoResult r = Info(handle);
        EXPECT_EQ(r.code, hostsdk::ResultBadFile);
        EXPECT_TRUE(r.info->ChangedOffsets().empty());
    }
}

} // namespace
} // namespace wave_test
