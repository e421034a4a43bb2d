// Compressed files through the loaded plug-in, as a host reads them: the seek table as it
// fills and grows, a restart at frame 0, and the end of the compressed data.
#include "wave/wave_file_record.h"

#include <hostsdk/host_file.h>

#include <support/media.h>
#include <support/plugin_fixture.h>

#include <gtest/gtest.h>

#include <string.h>

using namespace testing_support;
using sondrel::SeekEntry;
using sondrel::WaveFileRecord;

namespace {

struct Compressed : PluginTest {
    // The file's records go back to the plug-in before it is unloaded.
    void TearDown() override {
        file.reset();
        PluginTest::TearDown();
    }
    // An IMA ADPCM mono file of 159 blocks of 256 bytes (505 frames each).
    std::string ImaFile() {
        return ToolFile("ima_long.wav", "sox -n -r 8000 -c 1 -e ima-adpcm {out} synth 10 "
                                        "sine 300-3000");
    }
    bool Open(const std::string& path) {
        file = std::make_unique<hostsdk::HostFile>(plugin_);
        EXPECT_EQ(file->Open(path), hostsdk::ResultNoError) << path;
        EXPECT_EQ(file->Describe(), hostsdk::ResultNoError) << path;
        if (file->Records().empty())
            return false;
        stream = file->Records().front();
        record = hostsdk::AsPointer<WaveFileRecord>(stream.privateData);
        return true;
    }
    std::vector<float> Read(int64_t start, uint32_t frames, int32_t* result) {
        std::vector<float> out(frames, -9.0f);
        float* channel = out.data();
        *result = file->Import(stream, start, frames, &channel);
        return out;
    }
    std::vector<SeekEntry> Table() {
        return std::vector<SeekEntry>(record->seekTable,
                                      record->seekTable + record->seekTableCapacity);
    }
    std::unique_ptr<hostsdk::HostFile> file;
    hostsdk::HostFile::Record stream;
    WaveFileRecord* record = nullptr;
};

TEST_F(Compressed, TheSeekTableRecordsEveryBlockInOrderAndGrowsBySixty) {
    ASSERT_TRUE(Open(ImaFile()));
    ASSERT_EQ(record->seekTableCapacity, 60);
    std::vector<SeekEntry> atGrowth;
    int32_t result = 0;
    for (int64_t at = 0; at < stream.frameCount; at += 4096) {
        Read(at, 4096, &result);
        ASSERT_EQ(result, 0);
        if (atGrowth.empty() && record->seekTableCapacity == 120)
            atGrowth = Table();
    }
    ASSERT_EQ(atGrowth.size(), 120u);
    std::vector<SeekEntry> table = Table();
    EXPECT_EQ(record->seekTableCapacity, 180);
    // The first 60 entries came through the growth unchanged, and every block is recorded
    // once, in order: 256 compressed bytes to 505 frames each.
    EXPECT_EQ(0, memcmp(atGrowth.data(), table.data(), 60 * sizeof(SeekEntry)));
    size_t recorded = 0;
    uint64_t consumed = 0;
    while (recorded < table.size() && table[recorded].consumed != 0) {
        EXPECT_EQ(table[recorded].consumed, 256u) << recorded;
        EXPECT_EQ(table[recorded].produced, 1010u) << recorded;
        consumed += table[recorded].consumed;
        ++recorded;
    }
    EXPECT_EQ(recorded, 159u);
    EXPECT_EQ(consumed, 159u * 256u);
    for (size_t i = recorded; i < table.size(); ++i)
        EXPECT_EQ(table[i].consumed, 0u) << i;
}

TEST_F(Compressed, ARestartAtFrameZeroDecodesTheFirstBlockAgain) {
    ASSERT_TRUE(Open(ImaFile()));
    int32_t result = 0;
    std::vector<float> first = Read(0, 3000, &result);
    ASSERT_EQ(result, 0);
    Read(-1, 20000, &result); // on to the middle
    ASSERT_EQ(result, 0);
    std::vector<SeekEntry> before = Table();
    // A random position is not honoured on a compressed stream: it continues.
    Read(500, 10, &result);
    EXPECT_EQ(record->stream->nextFrame, 23010);
    std::vector<float> again = Read(0, 3000, &result);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(0, memcmp(first.data(), again.data(), first.size() * sizeof(float)));
    EXPECT_EQ(0, memcmp(before.data(), Table().data(), before.size() * sizeof(SeekEntry)));
    EXPECT_EQ(record->stream->nextFrame, 3000);
}

TEST_F(Compressed, TheStreamEndsWithTheDataChunk) {
    // The byte rate halved makes the computed length twice what the blocks hold, and a chunk
    // of non-zero bytes follows the data: neither may be decoded as audio.
    Bytes bytes = ReadFile(ImaFile());
    ASSERT_FALSE(bytes.empty());
    size_t at = 12;
    while (at + 8 <= bytes.size() && memcmp(&bytes[at], "data", 4) != 0) {
        uint32_t size = At32(bytes, at + 4);
        if (memcmp(&bytes[at], "fmt ", 4) == 0) {
            uint32_t avg = At32(bytes, at + 16) / 2;
            memcpy(&bytes[at + 16], &avg, 4);
        }
        at += 8 + size + (size & 1);
    }
    uint32_t dataSize = At32(bytes, at + 4);
    bytes.resize(at + 8 + dataSize);
    AppendFourCC(bytes, "junk");
    AppendLE32(bytes, 4096);
    for (int i = 0; i < 4096; ++i)
        bytes.push_back(uint8_t(0x11 + i * 13));
    uint32_t riff = uint32_t(bytes.size() - 8);
    memcpy(&bytes[4], &riff, 4);
    std::string path = TempDir() + "/ima_trailing_chunk.wav";
    WriteFile(path, bytes);

    ASSERT_TRUE(Open(path));
    const int64_t decodedFrames = 159 * 505;
    ASSERT_GT(stream.frameCount, decodedFrames + 1000);
    int32_t result = 0;
    Read(0, uint32_t(decodedFrames - 10), &result);
    ASSERT_EQ(result, 0);
    std::vector<float> tail = Read(-1, 20, &result);
    EXPECT_EQ(result, 0);
    for (int k = 10; k < 20; ++k)
        EXPECT_EQ(tail[size_t(k)], 0.0f) << k;
    EXPECT_EQ(record->stream->frameCount, decodedFrames);
    EXPECT_EQ(record->stream->nextFrame, decodedFrames);
    // Later requests are clamped to the new length.
    Read(0, 10, &result);
    std::vector<float> past = Read(-1, decodedFrames, &result);
    EXPECT_EQ(result, 0);
    for (int64_t k = decodedFrames - 10; k < decodedFrames; ++k)
        ASSERT_EQ(past[size_t(k)], 0.0f) << k;
}

TEST_F(Compressed, AShortLastBlockEndsTheStreamOrDecodesZeroFilled) {
    // Half a block cut off the end of the data chunk. IMA ADPCM converts nothing of a short
    // block (the stream ends with the whole blocks); MS ADPCM takes it zero-filled at full
    // size. Either way the request completes.
    struct Case {
        const char* encoding;
        int64_t endsAt; // 0: where the stream's computed length says
    };
    for (Case c : {Case{"ima-adpcm", 158 * 505}, Case{"ms-adpcm", 0}}) {
        SCOPED_TRACE(c.encoding);
        Bytes bytes = ReadFile(ToolFile(std::string("short_") + c.encoding + ".wav",
                                        std::string("sox -n -r 8000 -c 1 -e ") + c.encoding +
                                            " {out} synth 10 sine 300-3000"));
        ASSERT_FALSE(bytes.empty());
        size_t at = 12;
        uint32_t blockAlign = 0;
        while (at + 8 <= bytes.size() && memcmp(&bytes[at], "data", 4) != 0) {
            uint32_t size = At32(bytes, at + 4);
            if (memcmp(&bytes[at], "fmt ", 4) == 0)
                blockAlign = At16(bytes, at + 20);
            at += 8 + size + (size & 1);
        }
        uint32_t size = At32(bytes, at + 4) - blockAlign / 2;
        memcpy(&bytes[at + 4], &size, 4);
        bytes.resize(at + 8 + size);
        uint32_t riff = uint32_t(bytes.size() - 8);
        memcpy(&bytes[4], &riff, 4);
        std::string path = TempDir() + "/short_" + c.encoding + ".wav";
        WriteFile(path, bytes);

        ASSERT_TRUE(Open(path));
        int32_t result = -1;
        for (int64_t done = 0; done < stream.frameCount + 4096; done += 4096) {
            Read(-1, 4096, &result);
            ASSERT_EQ(result, 0);
        }
        EXPECT_EQ(record->stream->frameCount, c.endsAt != 0 ? c.endsAt : stream.frameCount);
        file.reset();
    }
}

} // namespace
