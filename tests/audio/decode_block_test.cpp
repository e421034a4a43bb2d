// One compressed block through the codec manager: whole blocks, short last blocks, and the
// end of the data chunk, on files that sox wrote.
#include "audio/compressed_audio.h"

#include <hostsdk/host.h>
#include <support/media.h>
#include <support/plugin_fixture.h>

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

using namespace sondrel;
using namespace testing_support;

namespace {

// A compressed file opened the way file information leaves it, without the chunk reader:
// the fmt chunk in the format area, the suggested PCM format, the decoding stream.
struct CompressedFile {
    explicit CompressedFile(const std::string& path, const Bytes& bytes) {
        for (size_t at = 12; at + 8 <= bytes.size();) {
            uint32_t size = At32(bytes, at + 4);
            if (memcmp(&bytes[at], "fmt ", 4) == 0)
                memcpy(record.format, &bytes[at + 8], size < kFormatAreaBytes ? size : 1024);
            if (memcmp(&bytes[at], "data", 4) == 0) {
                stream.dataOffset = uint32_t(at + 8);
                dataSize = size;
                break;
            }
            at += 8 + size + (size & 1);
        }
        record.stream = &stream;
        record.decodedFormat.wFormatTag = WAVE_FORMAT_PCM;
        record.decodedFormat.wBitsPerSample = 16;
        EXPECT_EQ(acmFormatSuggest(nullptr, reinterpret_cast<LPWAVEFORMATEX>(record.format),
                                   &record.decodedFormat, 16, 0x90000),
                  0u);
        EXPECT_EQ(OpenDecoder(&record), 0);
        WAVEFORMATEX source;
        memcpy(&source, record.format, sizeof source);
        blockAlign = source.nBlockAlign;
        std::u16string wide = hostsdk::Utf8ToUtf16(path);
        handle = CreateFileW(reinterpret_cast<LPCWSTR>(wide.c_str()), GENERIC_READ, FILE_SHARE_READ,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(handle, INVALID_HANDLE_VALUE);
    }
    ~CompressedFile() {
        ReleaseBlockBuffers(&record);
        acmStreamClose(record.acmStream, 0);
        CloseHandle(handle);
    }
    ResultCode Decode(uint32_t offset, uint32_t toRead, uint32_t* consumed, uint32_t* produced) {
        BlockLocation at;
        at.compressedOffset = offset;
        at.bytesToRead = toRead;
        at.decodedBufferSize = destBytes;
        // The block buffers as a previous block left them: bytes that must not survive.
        if (record.blockBuffers.compressed.Data() != nullptr)
            memset(record.blockBuffers.compressed.Data(), 0xEE,
                   record.blockBuffers.compressed.Size());
        DecodedBlock out;
        ResultCode result = DecodeBlock(&record, handle, at, true, &out);
        *consumed = out.consumed;
        *produced = out.produced;
        return result;
    }
    const uint8_t* Compressed() const { return record.blockBuffers.compressed.Data(); }
    StreamWindow stream;
    WaveFileRecord record;
    HANDLE handle = INVALID_HANDLE_VALUE;
    uint32_t dataSize = 0, blockAlign = 0, destBytes = 65536;
};

// A sox file whose data chunk ends `cut` bytes into a block and is followed by a chunk of
// non-zero bytes that must never be decoded as audio.
std::string ShortLastBlockFile(const char* name, const char* encoding, uint32_t* cutBlockAt) {
    std::string source =
        ToolFile(std::string(name) + "_source.wav",
                 std::string("sox -n -r 8000 -c 1 -e ") + encoding + " {out} synth 0.5 sine 440");
    if (source.empty())
        return "";
    Bytes bytes = ReadFile(source);
    size_t at = 12, dataAt = 0;
    uint32_t dataSize = 0, blockAlign = 0;
    while (at + 8 <= bytes.size()) {
        uint32_t size = At32(bytes, at + 4);
        if (memcmp(&bytes[at], "fmt ", 4) == 0)
            blockAlign = At16(bytes, at + 8 + 12);
        if (memcmp(&bytes[at], "data", 4) == 0) {
            dataAt = at;
            dataSize = size;
            break;
        }
        at += 8 + size + (size & 1);
    }
    uint32_t blocks = dataSize / blockAlign;
    uint32_t cut = (blocks - 1) * blockAlign + blockAlign / 2; // half a last block
    Bytes out(bytes.begin(), bytes.begin() + dataAt + 8 + cut);
    out[dataAt + 4] = uint8_t(cut);
    out[dataAt + 5] = uint8_t(cut >> 8);
    out[dataAt + 6] = uint8_t(cut >> 16);
    out[dataAt + 7] = uint8_t(cut >> 24);
    AppendFourCC(out, "junk");
    AppendLE32(out, 4 * blockAlign);
    for (uint32_t i = 0; i < 4 * blockAlign; ++i)
        out.push_back(uint8_t(0x5A + i * 7));
    uint32_t riff = uint32_t(out.size() - 8);
    memcpy(&out[4], &riff, 4);
    std::string path = testing_support::TempDir() + "/" + name + "_short.wav";
    WriteFile(path, out);
    *cutBlockAt = (blocks - 1) * blockAlign;
    return path;
}

TEST(DecodeBlock, AWholeBlockDecodesToItsSamples) {
    for (const char* encoding : {"ima-adpcm", "ms-adpcm"}) {
        SCOPED_TRACE(encoding);
        std::string path = ToolFile(std::string("block_") + encoding + ".wav",
                                    std::string("sox -n -r 8000 -c 2 -e ") + encoding +
                                        " {out} synth 0.5 sine 440");
        ASSERT_FALSE(path.empty());
        Bytes bytes = ReadFile(path);
        CompressedFile f(path, bytes);
        uint32_t consumed = 0, produced = 0;
        ASSERT_EQ(f.Decode(f.blockAlign, f.blockAlign, &consumed, &produced), ResultNoError);
        EXPECT_EQ(consumed, f.blockAlign);
        EXPECT_GT(produced, 0u);
        EXPECT_EQ(produced % 4, 0u); // whole stereo frames
        // Bytes of the data chunk beyond its end are never read: past it is the end.
        EXPECT_EQ(f.Decode(f.dataSize, f.blockAlign, &consumed, &produced), ResultEndOfData);
        EXPECT_EQ(consumed, 0u);
        f.stream.dataBytes = f.blockAlign;
        EXPECT_EQ(f.Decode(f.blockAlign, f.blockAlign, &consumed, &produced), ResultEndOfData);
    }
}

TEST(DecodeBlock, AShortLastBlock) {
    // A block cut short by the end of the data goes in zero-filled, at full size: MS ADPCM
    // refuses a shorter header and IMA converts nothing of one, and the frames the cut block
    // holds come first in the full block's output.
    for (const char* encoding : {"ms-adpcm", "ima-adpcm"}) {
        SCOPED_TRACE(encoding);
        uint32_t lastBlock = 0;
        std::string path = ShortLastBlockFile(encoding, encoding, &lastBlock);
        ASSERT_FALSE(path.empty());
        Bytes bytes = ReadFile(path);
        CompressedFile f(path, bytes);
        f.stream.dataBytes = f.dataSize;
        uint32_t consumed = 0, produced = 0;
        ASSERT_EQ(f.Decode(lastBlock, f.blockAlign, &consumed, &produced), ResultNoError);
        EXPECT_EQ(consumed, f.blockAlign);
        EXPECT_GT(produced, 0u);
        // The bytes after the data chunk were not read: the tail went in as zeros.
        for (uint32_t i = f.dataSize - lastBlock; i < f.blockAlign; ++i)
            ASSERT_EQ(f.Compressed()[i], 0) << i;
    }
}

} // namespace
