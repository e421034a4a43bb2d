// Compressed files through the loaded plug-in, as a host reads them: the seek table as it
// fills and grows, a restart at frame 0, and the end of the compressed data.
#include "audio/wave_file_record.h"
#include "support/seek_table_access.h"

#include <hostsdk/host_file.h>

#include <support/media.h>
#include <support/plugin_fixture.h>
#include <support/reference_files.h>

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <platform_testing.h>
#endif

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
    // The whole stream in requests of `step` frames, each continuing the last.
    std::vector<float> ReadAll(uint32_t step) {
        std::vector<float> all;
        int32_t result = 0;
        for (int64_t at = 0; at < stream.frameCount; at += step) {
            std::vector<float> part = Read(at == 0 ? 0 : -1, step, &result);
            EXPECT_EQ(result, 0) << at;
            all.insert(all.end(), part.begin(), part.end());
        }
        all.resize(size_t(stream.frameCount));
        return all;
    }
    std::vector<SeekEntry> Table() {
        std::vector<SeekEntry> entries;
        for (int32_t i = 0; i < sondrel::SeekTableAccess::Capacity(record->seekTable); ++i)
            entries.push_back(sondrel::SeekTableAccess::Entry(record->seekTable, i));
        return entries;
    }
    std::unique_ptr<hostsdk::HostFile> file;
    hostsdk::HostFile::Record stream;
    WaveFileRecord* record = nullptr;
};

TEST_F(Compressed, TheSeekTableRecordsEveryBlockInOrderAndGrowsBySixty) {
    ASSERT_TRUE(Open(ImaFile()));
    ASSERT_EQ(sondrel::SeekTableAccess::Capacity(record->seekTable), 60);
    std::vector<SeekEntry> atGrowth;
    int32_t result = 0;
    for (int64_t at = 0; at < stream.frameCount; at += 4096) {
        Read(at, 4096, &result);
        ASSERT_EQ(result, 0);
        if (atGrowth.empty() && sondrel::SeekTableAccess::Capacity(record->seekTable) == 120)
            atGrowth = Table();
    }
    ASSERT_EQ(atGrowth.size(), 120u);
    std::vector<SeekEntry> table = Table();
    EXPECT_EQ(sondrel::SeekTableAccess::Capacity(record->seekTable), 180);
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
    // A stored length twice what the blocks hold, and a chunk of non-zero bytes after the
    // data: neither may be decoded as audio. The length is held to the blocks from the start.
    Bytes bytes = ReadFile(ImaFile());
    ASSERT_FALSE(bytes.empty());
    size_t at = 12;
    while (at + 8 <= bytes.size() && memcmp(&bytes[at], "data", 4) != 0) {
        uint32_t size = At32(bytes, at + 4);
        if (memcmp(&bytes[at], "fmt ", 4) == 0) {
            // The length trailer follows the extension, which ends the chunk here.
            ASSERT_EQ(size, 18u + (bytes[at + 24] | bytes[at + 25] << 8));
            Bytes trailer;
            AppendFourCC(trailer, "CvMr");
            AppendLE32(trailer, 2 * 159 * 505);
            bytes.insert(bytes.begin() + long(at + 8 + size), trailer.begin(), trailer.end());
            size += 8;
            memcpy(&bytes[at + 4], &size, 4);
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
    ASSERT_EQ(stream.frameCount, decodedFrames);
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

TEST_F(Compressed, AShortLastBlockDecodesWhatItHolds) {
    // Half a block cut off the end of the data chunk: its frames are read as the decoder
    // that our codec matches bit for bit reads them (IMA: sox; MS ADPCM: ffmpeg), none lost
    // and none of the zero fill's.
    struct Case {
        const char* encoding;
        const char* peer; // {in} and {out}: 16-bit raw samples
    };
    for (Case c : {Case{"ima-adpcm", "sox -D '{in}' -t s16 '{out}'"},
                   Case{"ms-adpcm", "ffmpeg -nostdin -v error -y -i '{in}' -f s16le '{out}'"}}) {
        SCOPED_TRACE(c.encoding);
        if (!RequireTool("sox") || !RequireTool("ffmpeg"))
            return;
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
        const std::string path = TempDir() + "/short_" + c.encoding + ".wav";
        WriteFile(path, bytes);
        std::string command = c.peer;
        const std::string raw = path + ".s16";
        command.replace(command.find("{in}"), 4, path);
        command.replace(command.find("{out}"), 5, raw);
        ASSERT_EQ(testing_support::Run(command), 0);
        const Bytes theirs = ReadFile(raw);

        ASSERT_TRUE(Open(path));
        ASSERT_EQ(stream.frameCount, int64_t(theirs.size() / 2));
        int32_t result = -1;
        const std::vector<float> ours = Read(0, uint32_t(stream.frameCount) + 100, &result);
        ASSERT_EQ(result, 0);
        for (size_t i = 0; i < theirs.size() / 2; ++i)
            ASSERT_EQ(ours[i], int16_t(theirs[2 * i] | theirs[2 * i + 1] << 8) / 32768.0f) << i;
        for (size_t i = theirs.size() / 2; i < ours.size(); ++i)
            ASSERT_EQ(ours[i], 0.0f) << i; // past the end: silence
        file.reset();
    }
}

// Codecs whose state runs across blocks, through the plug-in as a host reads them, against
// a decoder we did not write: a straight decode, and every restart and request shape giving
// the samples of the straight decode. GSM 6.10 is libgsm's on both sides (sox's own copy),
// so the samples are the same. MPEG is mpg123's rounded to 16 bits against ffmpeg's
// decoder, whose synthesis filters round differently: measured up to 1 step of 16 bits on
// Linux and 3 with the Windows build's codec under Wine; 4 is allowed. A decoder state
// carried wrongly across blocks shows errors as large as the signal.
struct StatefulCodecFile {
    const char* name;
    const char* recipe;
    const char* peer; // the peer's command, {in} and {out} (16-bit little-endian PCM)
    float tolerance;
};
const StatefulCodecFile kStatefulCodecFiles[] = {
    {"gsm_sweep.wav", "sox -n -r 8000 -c 1 -e gsm-full-rate {out} synth 5 sine 300-3000",
     "sox -D {in} -t raw -e signed-integer -b 16 {out}", 0.0f},
    {"mp3_noise_stereo.wav",
     "ffmpeg -v error -y -f lavfi -i anoisesrc=d=4:c=pink:r=44100:a=0.3:s=7 -ac 2 "
     "-c:a libmp3lame -b:a 128k -f wav {out}",
     "ffmpeg -v error -y -i {in} -f s16le -acodec pcm_s16le {out}", 4.0f / 32768},
    // VBR: ffmpeg stores a byte rate of 0 and the length in the fact chunk.
    {"mp3_vbr_noise_stereo.wav",
     "ffmpeg -v error -y -f lavfi -i anoisesrc=d=4:c=pink:r=44100:a=0.3:s=8 -ac 2 "
     "-c:a libmp3lame -q:a 4 -f wav {out}",
     "ffmpeg -v error -y -i {in} -f s16le -acodec pcm_s16le {out}", 4.0f / 32768},
    {"mp2_noise_stereo.wav",
     "ffmpeg -v error -y -f lavfi -i anoisesrc=d=4:c=pink:r=48000:a=0.3:s=9 -ac 2 "
     "-c:a mp2 -b:a 192k -f wav {out}",
     "ffmpeg -v error -y -i {in} -f s16le -acodec pcm_s16le {out}", 4.0f / 32768},
};

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

TEST_F(Compressed, StatefulCodecsDecodeAsTheirPeersAndRestartsChangeNothing) {
    for (const StatefulCodecFile& c : kStatefulCodecFiles) {
        SCOPED_TRACE(c.name);
        const std::string path = ToolFile(c.name, c.recipe);
        ASSERT_FALSE(path.empty());
        const std::string raw = TempDir() + "/stateful_peer.raw";
        const std::string command =
            Replace(Replace(c.peer, "{in}", "'" + path + "'"), "{out}", "'" + raw + "'");
        ASSERT_TRUE(RequireTool(c.peer[0] == 's' ? "sox" : "ffmpeg"));
        ASSERT_EQ(testing_support::Run(command), 0) << command;
        const Bytes peerBytes = ReadFile(raw);

        ASSERT_TRUE(Open(path));
        const uint32_t channels = stream.presentedChannels;
        ASSERT_GT(channels, 0u);
        // Channel by channel: the host's buffers are one per channel.
        auto readAll = [&](uint32_t step) {
            std::vector<std::vector<float>> all(channels);
            int32_t result = 0;
            for (int64_t at = 0; at < stream.frameCount; at += step) {
                std::vector<std::vector<float>> part(channels, std::vector<float>(step, -9.0f));
                std::vector<float*> buffers;
                for (auto& p : part)
                    buffers.push_back(p.data());
                result = file->Import(stream, at == 0 ? 0 : -1, step, buffers.data());
                EXPECT_EQ(result, 0) << at;
                for (uint32_t ch = 0; ch < channels; ++ch)
                    all[ch].insert(all[ch].end(), part[ch].begin(), part[ch].end());
            }
            for (auto& a : all)
                a.resize(size_t(stream.frameCount));
            return all;
        };
        const std::vector<std::vector<float>> straight = readAll(4096);
        const size_t peerFrames = peerBytes.size() / 2 / channels;
        // The length is what the data decodes to: every frame the peer decodes, no more.
        EXPECT_EQ(int64_t(peerFrames), stream.frameCount);
        const size_t common =
            peerFrames < size_t(stream.frameCount) ? peerFrames : size_t(stream.frameCount);
        float worst = 0.0f;
        for (size_t f = 0; f < common; ++f) {
            for (uint32_t ch = 0; ch < channels; ++ch) {
                const size_t i = 2 * (f * channels + ch);
                const float peer = float(int16_t(peerBytes[i] | (peerBytes[i + 1] << 8))) / 32768;
                const float d =
                    straight[ch][f] > peer ? straight[ch][f] - peer : peer - straight[ch][f];
                worst = d > worst ? d : worst;
            }
        }
        EXPECT_LE(worst, c.tolerance);

        // Restarts at frame 0 from the middle and from the end, odd request sizes, and a
        // position in between (which only continues): the straight decode's samples.
        std::vector<float> out(10007);
        float* channel0[8] = {};
        std::vector<std::vector<float>> scratch(channels, std::vector<float>(10007));
        for (uint32_t ch = 0; ch < channels && ch < 8; ++ch)
            channel0[ch] = ch == 0 ? out.data() : scratch[ch].data();
        ASSERT_EQ(file->Import(stream, 0, 10007, channel0), 0);
        ASSERT_EQ(file->Import(stream, 0, 3333, channel0), 0);
        EXPECT_EQ(0, memcmp(out.data(), straight[0].data(), 3333 * sizeof(float)));
        ASSERT_EQ(file->Import(stream, 55555, 10007, channel0), 0); // continues at 3333
        EXPECT_EQ(0, memcmp(out.data(), straight[0].data() + 3333, 10007 * sizeof(float)));
        const std::vector<std::vector<float>> again = readAll(777);
        for (uint32_t ch = 0; ch < channels; ++ch)
            EXPECT_EQ(0, memcmp(again[ch].data(), straight[ch].data(),
                                straight[ch].size() * sizeof(float)))
                << "channel " << ch;
        file.reset();
    }
}

TEST_F(Compressed, AVbrMp3WithoutByteRateOrFactChunkIsRefusedBeforeAnySizeQuery) {
    // ffmpeg's VBR MP3 stores a byte rate of 0, by which the system's codec divides in a size
    // query (under Wine the process dies). Its fact chunk gives the length; without one,
    // nothing can size the stream and the file is refused with 11 on both builds.
    Bytes bytes = ReadFile(ToolFile("vbr_no_fact.wav", "ffmpeg -v error -y -f lavfi -i "
                                                       "sine=f=440:r=44100:d=1 -ac 2 -c:a "
                                                       "libmp3lame -q:a 4 -f wav {out}"));
    ASSERT_FALSE(bytes.empty());
    size_t fact = 0;
    for (size_t at = 12; at + 8 <= bytes.size(); at += 8 + At32(bytes, at + 4)) {
        if (memcmp(&bytes[at], "fmt ", 4) == 0) {
            ASSERT_EQ(At32(bytes, at + 16), 0u) << "byte rate";
        }
        if (memcmp(&bytes[at], "fact", 4) == 0)
            fact = at;
    }
    ASSERT_NE(fact, 0u);
    memcpy(&bytes[fact], "junk", 4);
    const std::string path = TempDir() + "/vbr_no_fact.wav";
    WriteFile(path, bytes);
    hostsdk::HostFile f(plugin_);
    ASSERT_EQ(f.Open(path), hostsdk::ResultNoError);
    EXPECT_EQ(f.Describe(), hostsdk::ResultDecoderFailure);
}

#if !defined(_WIN32)
// The bytes of a file's data chunk.
Bytes DataChunkOf(const Bytes& bytes) {
    for (size_t at = 12; at + 8 <= bytes.size();) {
        uint32_t size = At32(bytes, at + 4);
        if (memcmp(&bytes[at], "data", 4) == 0)
            return Bytes(bytes.begin() + at + 8, bytes.begin() + at + 8 + size);
        at += 8 + size + (size & 1);
    }
    return Bytes();
}

// A codec whose stream has state, over the IMA driver's conversions: the first conversion of
// a stream (START) takes its block and yields nothing yet, as a decoder's delay or an MPEG
// bit reservoir does, and every later conversion must be handed the bytes that follow the
// ones the stream took last. It notes every break of that rule and every conversion's flags.
struct StatefulCodec {
    Bytes data;
    uint64_t next = 0;
    bool started = false;
    int breaks = 0;
    std::vector<DWORD> flags;
    std::vector<uint64_t> offsets;
};
StatefulCodec g_codec;

void StatefulConvert(HACMSTREAM, LPACMSTREAMHEADER header, DWORD flags) {
    StatefulCodec& c = g_codec;
    const bool start = (flags & ACM_STREAMCONVERTF_START) != 0;
    const uint64_t at = start ? 0 : c.next;
    if (!start && !c.started)
        ++c.breaks; // a stream continued that was never begun
    const DWORD used = header->cbSrcLengthUsed;
    if (at + used > c.data.size() || memcmp(header->pbSrc, c.data.data() + at, used) != 0)
        ++c.breaks; // not the bytes that follow what the stream took last
    c.flags.push_back(flags);
    c.offsets.push_back(at);
    c.next = at + used;
    c.started = true;
    if (start)
        header->cbDstLengthUsed = 0;
}

struct StatefulStream : Compressed {
    void SetUp() override {
        Compressed::SetUp();
        path = ImaFile();
        ASSERT_FALSE(path.empty());
        // The IMA driver's own decode, to which the stateful codec's is one block late.
        ASSERT_TRUE(Open(path));
        plain = ReadAll(4096);
        file.reset();
        g_codec = StatefulCodec();
        g_codec.data = DataChunkOf(ReadFile(path));
        ASSERT_EQ(g_codec.data.size(), 159u * 256u);
        PlatformTestSetConvertFilter(StatefulConvert);
        ASSERT_TRUE(Open(path));
    }
    void TearDown() override {
        PlatformTestSetConvertFilter(nullptr);
        Compressed::TearDown();
    }
    // Frame f of the stateful stream: the IMA decode's frame f + 505 (block 0 yields nothing).
    float Expected(int64_t frame) const {
        return frame + 505 < int64_t(plain.size()) ? plain[size_t(frame + 505)] : 0.0f;
    }
    void ExpectFrames(const std::vector<float>& got, int64_t first) {
        for (size_t k = 0; k < got.size(); ++k)
            ASSERT_EQ(got[k], Expected(first + int64_t(k))) << "frame " << first + int64_t(k);
    }
    std::string path;
    std::vector<float> plain;
};

TEST_F(StatefulStream, AStraightDecodeIsOneStreamStartedOnceAndEndedAtTheLastBlock) {
    const std::vector<float> all = ReadAll(4096);
    ExpectFrames(all, 0);
    EXPECT_EQ(g_codec.breaks, 0);
    ASSERT_EQ(g_codec.flags.size(), 159u);
    for (size_t i = 0; i < g_codec.flags.size(); ++i) {
        const DWORD wanted = ACM_STREAMCONVERTF_BLOCKALIGN |
                             (i == 0 ? ACM_STREAMCONVERTF_START : 0) |
                             (i == 158 ? ACM_STREAMCONVERTF_END : 0);
        ASSERT_EQ(g_codec.flags[i], wanted) << "conversion " << i;
        ASSERT_EQ(g_codec.offsets[i], 256u * i) << "conversion " << i;
    }
    // The block that yielded nothing is recorded as such, and did not end the stream.
    EXPECT_EQ(sondrel::SeekTableAccess::Entry(record->seekTable, 0).consumed, 256u);
    EXPECT_EQ(sondrel::SeekTableAccess::Entry(record->seekTable, 0).produced, 0u);
    EXPECT_EQ(sondrel::SeekTableAccess::Entry(record->seekTable, 1).produced, 1010u);
    EXPECT_EQ(record->stream->frameCount, 158 * 505); // the data ended a block early
}

TEST_F(StatefulStream, RestartsAtFrameZeroStartTheStreamAgainAndGiveTheSameSamples) {
    int32_t result = 0;
    // Restarts from the middle, from the end, and from within the first decoded block; a
    // random position in between only continues.
    struct Case {
        uint32_t readFirst;
        int64_t jumpTo; // -1: none
    };
    for (Case c : {Case{30000, -1}, Case{uint32_t(stream.frameCount), -1}, Case{300, -1},
                   Case{20000, 700}}) {
        SCOPED_TRACE(c.readFirst);
        Read(0, c.readFirst, &result);
        ASSERT_EQ(result, 0);
        if (c.jumpTo >= 0) {
            std::vector<float> continued = Read(c.jumpTo, 1000, &result);
            ASSERT_EQ(result, 0);
            ExpectFrames(continued, c.readFirst);
        }
        const size_t conversions = g_codec.flags.size();
        std::vector<float> again = Read(0, 3000, &result);
        ASSERT_EQ(result, 0);
        ExpectFrames(again, 0);
        std::vector<float> on = Read(-1, 4000, &result);
        ASSERT_EQ(result, 0);
        ExpectFrames(on, 3000);
        EXPECT_EQ(g_codec.breaks, 0);
        // A restart served from the window converts nothing; any other converts block 0
        // first, with START, and continues without.
        for (size_t i = conversions; i < g_codec.flags.size(); ++i) {
            const bool first = i == conversions && c.readFirst > 505;
            EXPECT_EQ((g_codec.flags[i] & ACM_STREAMCONVERTF_START) != 0, first) << i;
        }
    }
}

// A read of a compressed block that fails answers 22, keeps the length, and the same
// request succeeds when asked again, with the samples of a straight decode.
TEST_F(Compressed, AFailedBlockReadAnswers22AndTheNextRequestReadsAgain) {
    ASSERT_TRUE(Open(ImaFile()));
    const std::vector<float> straight = ReadAll(4096);
    const int64_t frames = record->stream->frameCount;
    for (int64_t failAt : {int64_t(0), int64_t(30000)}) {
        SCOPED_TRACE(failAt);
        int32_t result = 0;
        if (failAt > 0) {
            Read(0, uint32_t(failAt), &result);
            ASSERT_EQ(result, 0);
        }
        PlatformTestFailNextRead(ERROR_READ_FAULT, FALSE);
        Read(failAt == 0 ? 0 : -1, 4000, &result);
        EXPECT_EQ(result, 22);
        EXPECT_EQ(record->stream->frameCount, frames);
        std::vector<float> again = Read(failAt == 0 ? 0 : -1, 4000, &result);
        ASSERT_EQ(result, 0);
        EXPECT_EQ(0, memcmp(again.data(), straight.data() + failAt, again.size() * sizeof(float)));
        EXPECT_EQ(record->stream->frameCount, frames);
    }
}

// A codec that produces without consuming would have the same block decoded again for ever:
// the data ends where it first does so, and the request ends there with silence.
int g_conversions = 0;
void ConsumesNothingAfterTwoBlocks(HACMSTREAM, LPACMSTREAMHEADER header, DWORD) {
    if (++g_conversions > 2)
        header->cbSrcLengthUsed = 0;
}

TEST_F(Compressed, ACodecThatProducesWithoutConsumingEndsTheData) {
    ASSERT_TRUE(Open(ImaFile()));
    const std::vector<float> straight = ReadAll(4096);
    file.reset();
    g_conversions = 0;
    PlatformTestSetConvertFilter(ConsumesNothingAfterTwoBlocks);
    struct Unset {
        ~Unset() { PlatformTestSetConvertFilter(nullptr); }
    } unset;
    ASSERT_TRUE(Open(ImaFile()));
    int32_t result = -1;
    const std::vector<float> got = Read(0, 4000, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(record->stream->frameCount, 2 * 505);
    for (size_t k = 0; k < got.size(); ++k)
        ASSERT_EQ(got[k], k < 2 * 505 ? straight[k] : 0.0f) << k;
}
#endif

} // namespace

// Damaged GSM and MPEG streams decode what can be decoded to the end of the data, and the
// rest of a request is silence: no failure, no hang, no read beyond the buffers.
TEST_F(Compressed, DamagedGsmAndMpegStreamsDecodeToTheEnd) {
    const std::vector<DamagedStream>& streams = DamagedStreams();
    ASSERT_EQ(streams.size(), 15u);
    for (const DamagedStream& d : streams) {
        SCOPED_TRACE(d.name);
        std::string path = TempDir() + "/damaged.wav";
        WriteFile(path, d.file);
        ASSERT_TRUE(Open(path));
        int32_t result = -1;
        const uint32_t frames = 4096;
        int64_t at = 0;
        // One buffer per channel (the fixture's Read serves mono files only).
        std::vector<std::vector<float>> out(stream.presentedChannels, std::vector<float>(frames));
        std::vector<float*> channels;
        for (std::vector<float>& channel : out)
            channels.push_back(channel.data());
        for (int block = 0; block < 200 && at < 400000; ++block, at += frames) {
            result = file->Import(stream, at, frames, channels.data());
            ASSERT_EQ(result, 0) << "at frame " << at;
            for (const std::vector<float>& channel : out)
                for (float v : channel)
                    ASSERT_TRUE(v >= -1.0f && v <= 1.0f) << "at frame " << at;
        }
        file.reset();
    }
}
