// Whole files written by sox and ffmpeg, decoded block by block as the plug-in decodes them,
// against the decoders that the system's codec manager matches: sox for IMA ADPCM, ffmpeg
// for MS ADPCM, both for G.711. Equal sample for sample; only the lengths may differ where
// the tools trim to the fact chunk or decode a last partial block that a codec manager does
// not (IMA) or decodes zero-filled (MS ADPCM).
#include "acm_helpers.h"

#include "support/media.h"
#include "support/plugin_fixture.h"

#include <gtest/gtest.h>

#include <string.h>

using namespace acm_test;
using testing_support::Run;
using testing_support::ToolFile;

namespace {

enum class Oracle { Sox, Ffmpeg, Both };

std::string Quote(const std::string& path) {
    return "'" + path + "'";
}

// The tool's decode of `path` to 16-bit PCM, as raw samples.
std::vector<int16_t> ToolDecode(const std::string& path, Oracle tool) {
    std::string out = path + (tool == Oracle::Sox ? ".sox.raw" : ".ffmpeg.raw");
    std::string command =
        tool == Oracle::Sox
            ? "sox -D " + Quote(path) + " -t raw -e signed-integer -b 16 " + Quote(out)
            : "ffmpeg -nostdin -loglevel error -y -i " + Quote(path) + " -f s16le -c:a pcm_s16le " +
                  Quote(out);
    if (!testing_support::RequireTool(tool == Oracle::Sox ? "sox" : "ffmpeg"))
        return {};
    EXPECT_EQ(testing_support::Run(command + " >/dev/null 2>&1"), 0) << command;
    return ReadRaw16(out);
}

// A sweep in one channel and pink noise (loud enough to clip now and then) in the other.
std::string SourceFile(uint32_t rate, int channels) {
    std::string name = "source_" + std::to_string(rate) + "_" + std::to_string(channels) + ".wav";
    return ToolFile(name, "sox -D -n -r " + std::to_string(rate) + " -c " +
                              std::to_string(channels) +
                              " -b 16 {out} synth 2.3 sine 100-8000 pinknoise gain -0.5");
}

struct Decoded {
    std::vector<int16_t> samples;
    uint16_t channels = 0, tag = 0;
    uint32_t blockAlign = 0, framesPerBlock = 0;
    size_t dataBytes = 0;
};

// Decodes a WAVE file through the codec manager as the plug-in does.
Decoded DecodeFile(const std::string& path) {
    Decoded d;
    WaveParts parts;
    if (!ReadWave(path, parts)) {
        ADD_FAILURE() << "cannot read " << path;
        return d;
    }
    Format format = MakeFormat(parts.format);
    WAVEFORMATEX pcm{};
    pcm.wFormatTag = WAVE_FORMAT_PCM;
    pcm.wBitsPerSample = 16;
    EXPECT_EQ(acmFormatSuggest(nullptr, format.get(), &pcm, 16, 0x90000), 0u);
    StreamHandle stream;
    MMRESULT opened = stream.Open(format, pcm);
    if (opened != 0) {
        ADD_FAILURE() << "open answered " << opened;
        return d;
    }
    d.channels = format.get()->nChannels;
    d.tag = format.get()->wFormatTag;
    d.blockAlign = format.get()->nBlockAlign;
    d.dataBytes = parts.data.size();
    DWORD blockBytes = 0, decodedBytes = 0;
    if (d.tag == WAVE_FORMAT_ADPCM || d.tag == WAVE_FORMAT_IMA_ADPCM) {
        blockBytes = d.blockAlign;
        EXPECT_EQ(acmStreamSize(stream.handle, blockBytes, &decodedBytes, ACM_STREAMSIZEF_SOURCE),
                  0u);
        d.framesPerBlock = decodedBytes / (2 * d.channels);
    } else {
        decodedBytes = 4002; // an odd number of stereo frames per conversion
        EXPECT_EQ(
            acmStreamSize(stream.handle, decodedBytes, &blockBytes, ACM_STREAMSIZEF_DESTINATION),
            0u);
    }
    d.samples = DecodeLikePlugin(stream.handle, parts.data, blockBytes, decodedBytes);
    return d;
}

// Our decode against a tool's: equal where both have samples; our length is whole blocks.
void ExpectMatches(const Decoded& ours, const std::vector<int16_t>& theirs, const char* tool) {
    SCOPED_TRACE(tool);
    ASSERT_FALSE(theirs.empty());
    size_t expected = ours.dataBytes; // G.711: every byte
    size_t slack = 0;
    if (ours.tag == WAVE_FORMAT_IMA_ADPCM) // a short block converts to nothing
        expected = ours.dataBytes / ours.blockAlign * ours.framesPerBlock * ours.channels;
    if (ours.tag == WAVE_FORMAT_ADPCM) // a short block is zero-filled to a whole one
        expected = (ours.dataBytes + ours.blockAlign - 1) / ours.blockAlign * ours.framesPerBlock *
                   ours.channels;
    if (ours.tag == WAVE_FORMAT_ADPCM || ours.tag == WAVE_FORMAT_IMA_ADPCM)
        slack = ours.framesPerBlock * ours.channels;
    EXPECT_EQ(ours.samples.size(), expected);
    size_t common = std::min(ours.samples.size(), theirs.size());
    EXPECT_GE(common + slack, std::max(ours.samples.size(), theirs.size()))
        << "ours " << ours.samples.size() << ", theirs " << theirs.size();
    for (size_t i = 0; i < common; ++i)
        ASSERT_EQ(ours.samples[i], theirs[i])
            << "sample " << i << " (frame " << i / ours.channels << ")";
}

struct ToolCase {
    const char* name;
    std::function<std::string()> make;
    Oracle oracle;
};

std::string SoxFile(const char* name, uint32_t rate, int channels, const char* encoding) {
    return ToolFile(name,
                    "sox -D " + Quote(SourceFile(rate, channels)) + " -e " + encoding + " {out}");
}

std::string FfmpegFile(const char* name, uint32_t rate, int channels, const std::string& codec) {
    return ToolFile(name, "ffmpeg -nostdin -y -i " + Quote(SourceFile(rate, channels)) + " -c:a " +
                              codec + " {out}");
}

const ToolCase kToolFiles[] = {
    {"sox IMA mono 22050", [] { return SoxFile("sox_ima_1.wav", 22050, 1, "ima-adpcm"); },
     Oracle::Sox},
    {"sox IMA stereo 44100", [] { return SoxFile("sox_ima_2.wav", 44100, 2, "ima-adpcm"); },
     Oracle::Sox},
    {"sox IMA stereo 8000", [] { return SoxFile("sox_ima_2_8k.wav", 8000, 2, "ima-adpcm"); },
     Oracle::Sox},
    {"ffmpeg IMA mono, 32-byte blocks",
     [] { return FfmpegFile("ff_ima_1_32.wav", 22050, 1, "adpcm_ima_wav -block_size 32"); },
     Oracle::Sox},
    {"ffmpeg IMA stereo", [] { return FfmpegFile("ff_ima_2.wav", 44100, 2, "adpcm_ima_wav"); },
     Oracle::Sox},
    {"ffmpeg IMA stereo, 8192-byte blocks",
     [] { return FfmpegFile("ff_ima_2_8192.wav", 48000, 2, "adpcm_ima_wav -block_size 8192"); },
     Oracle::Sox},
    {"ffmpeg MS ADPCM mono, 256-byte blocks",
     [] { return FfmpegFile("ff_ms_1_256.wav", 22050, 1, "adpcm_ms -block_size 256"); },
     Oracle::Ffmpeg},
    {"ffmpeg MS ADPCM stereo", [] { return FfmpegFile("ff_ms_2.wav", 44100, 2, "adpcm_ms"); },
     Oracle::Ffmpeg},
    {"ffmpeg MS ADPCM stereo, 32-byte blocks",
     [] { return FfmpegFile("ff_ms_2_32.wav", 8000, 2, "adpcm_ms -block_size 32"); },
     Oracle::Ffmpeg},
    {"sox MS ADPCM mono", [] { return SoxFile("sox_ms_1.wav", 22050, 1, "ms-adpcm"); },
     Oracle::Ffmpeg},
    {"sox MS ADPCM stereo", [] { return SoxFile("sox_ms_2.wav", 44100, 2, "ms-adpcm"); },
     Oracle::Ffmpeg},
    {"sox A-law stereo", [] { return SoxFile("sox_alaw_2.wav", 8000, 2, "a-law"); }, Oracle::Both},
    {"sox mu-law mono", [] { return SoxFile("sox_ulaw_1.wav", 8000, 1, "u-law"); }, Oracle::Both},
    {"ffmpeg A-law mono", [] { return FfmpegFile("ff_alaw_1.wav", 22050, 1, "pcm_alaw"); },
     Oracle::Both},
    {"ffmpeg mu-law stereo", [] { return FfmpegFile("ff_ulaw_2.wav", 44100, 2, "pcm_mulaw"); },
     Oracle::Both},
};

void CheckAgainstOracle(const std::string& path, Oracle oracle) {
    Decoded ours = DecodeFile(path);
    ASSERT_FALSE(ours.samples.empty());
    if (oracle != Oracle::Ffmpeg)
        ExpectMatches(ours, ToolDecode(path, Oracle::Sox), "sox");
    if (oracle != Oracle::Sox)
        ExpectMatches(ours, ToolDecode(path, Oracle::Ffmpeg), "ffmpeg");
}

TEST(ReferenceDecode, ToolFilesDecodeBitExact) {
    for (const ToolCase& c : kToolFiles) {
        SCOPED_TRACE(c.name);
        std::string path = c.make();
        ASSERT_FALSE(path.empty());
        CheckAgainstOracle(path, c.oracle);
    }
}

// Files derived from tool files: every block cut to an unusual size (each block still
// decodes on its own, fewer frames per block), or the data cut inside a block.
struct DerivedCase {
    const char* name;
    std::function<std::string()> make;
    uint32_t blockAlign; // the new block size, or 0 to keep it
    uint32_t dataBytes;  // the new data size in bytes, or 0 to keep all
    Oracle oracle;
};

std::string Derive(const DerivedCase& c) {
    WaveParts parts;
    std::string from = c.make();
    if (from.empty() || !ReadWave(from, parts))
        return {};
    std::vector<uint8_t> format = parts.format, data = parts.data;
    uint16_t tag = format[0] | (format[1] << 8), channels = format[2] | (format[3] << 8);
    uint32_t oldAlign = format[12] | (format[13] << 8);
    if (c.blockAlign != 0) {
        std::vector<uint8_t> cut;
        for (size_t at = 0; at + oldAlign <= data.size(); at += oldAlign)
            cut.insert(cut.end(), data.begin() + at, data.begin() + at + c.blockAlign);
        data = cut;
        uint32_t frames = tag == WAVE_FORMAT_IMA_ADPCM
                              ? 1 + (c.blockAlign - 4 * channels) * 2 / channels
                              : 2 + (c.blockAlign - 7 * channels) * 2 / channels;
        format[12] = static_cast<uint8_t>(c.blockAlign);
        format[13] = static_cast<uint8_t>(c.blockAlign >> 8);
        format[18] = static_cast<uint8_t>(frames);
        format[19] = static_cast<uint8_t>(frames >> 8);
    }
    if (c.dataBytes != 0)
        data.resize(c.dataBytes);
    std::string path = testing_support::TempDir() + "/" +
                       std::to_string(std::hash<std::string>()(c.name)) + ".wav";
    WriteWave(path, format, data);
    return path;
}

TEST(ReferenceDecode, OddBlockSizesAndShortLastBlocks) {
    auto imaMono = [] {
        return SoxFile("sox_ima_1.wav", 22050, 1, "ima-adpcm");
    }; // 256-byte blocks
    auto imaStereo = [] { return SoxFile("sox_ima_2.wav", 44100, 2, "ima-adpcm"); }; // 512
    // sox's MS ADPCM encoder picks among all seven predictors (ffmpeg's uses only the first).
    auto msMono = [] { return SoxFile("sox_ms_1.wav", 22050, 1, "ms-adpcm"); };   // 512
    auto msStereo = [] { return SoxFile("sox_ms_2.wav", 44100, 2, "ms-adpcm"); }; // 2048
    const DerivedCase cases[] = {
        {"IMA mono, 132-byte blocks", imaMono, 132, 0, Oracle::Sox},
        {"IMA mono, 20-byte blocks", imaMono, 20, 0, Oracle::Sox},
        {"IMA stereo, 264-byte blocks", imaStereo, 264, 0, Oracle::Sox},
        {"IMA mono, data cut inside a block", imaMono, 0, 256 * 7 + 77, Oracle::Sox},
        {"IMA stereo, data cut inside a block", imaStereo, 0, 512 * 13 + 488, Oracle::Sox},
        {"MS ADPCM mono, 255-byte blocks", msMono, 255, 0, Oracle::Ffmpeg},
        {"MS ADPCM stereo, 301-byte blocks", msStereo, 301, 0, Oracle::Ffmpeg},
        {"MS ADPCM stereo, 15-byte blocks", msStereo, 15, 0, Oracle::Ffmpeg},
        {"MS ADPCM mono, data cut inside a block", msMono, 0, 512 * 9 + 100, Oracle::Ffmpeg},
        {"MS ADPCM stereo, data cut inside a block", msStereo, 0, 2048 * 2 + 15, Oracle::Ffmpeg},
    };
    for (const DerivedCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = Derive(c);
        ASSERT_FALSE(path.empty());
        CheckAgainstOracle(path, c.oracle);
    }
}

// All 256 codes of each G.711 law, against both tools.
TEST(ReferenceDecode, G711EveryCode) {
    std::string dir = testing_support::TempDir();
    std::vector<uint8_t> codes(256);
    for (int i = 0; i < 256; ++i)
        codes[i] = static_cast<uint8_t>(i);
    std::string raw = dir + "/codes.raw";
    testing_support::WriteFile(raw, codes);
    for (auto [tag, soxName, ffmpegName] : {std::tuple{WAVE_FORMAT_ALAW, "a-law", "alaw"},
                                            std::tuple{WAVE_FORMAT_MULAW, "u-law", "mulaw"}}) {
        SCOPED_TRACE(soxName);
        Format format = G711Format(tag, 1, 8000);
        StreamHandle stream;
        ASSERT_EQ(stream.Open(format, Pcm(1, 8000)), 0u);
        std::vector<int16_t> ours = DecodeLikePlugin(stream.handle, codes, 256, 512);
        ASSERT_EQ(ours.size(), 256u);
        ASSERT_TRUE(testing_support::RequireTool("sox"));
        ASSERT_TRUE(testing_support::RequireTool("ffmpeg"));
        std::string bySox = dir + "/" + ffmpegName + ".sox.raw",
                    byFfmpeg = dir + "/" + ffmpegName + ".ff.raw";
        ASSERT_EQ(testing_support::Run("sox -D -t raw -r 8000 -c 1 -e " + std::string(soxName) +
                                       " -b 8 " + Quote(raw) + " -t raw -e signed-integer -b 16 " +
                                       Quote(bySox)),
                  0);
        ASSERT_EQ(testing_support::Run("ffmpeg -nostdin -loglevel error -y -f " +
                                       std::string(ffmpegName) + " -ar 8000 -ac 1 -i " +
                                       Quote(raw) + " -f s16le " + Quote(byFfmpeg)),
                  0);
        EXPECT_EQ(ours, ReadRaw16(bySox));
        EXPECT_EQ(ours, ReadRaw16(byFfmpeg));
    }
}

} // namespace

namespace {

// GSM 6.10 and MPEG audio, decoded as one continuing stream (their decoders' state runs
// across blocks). GSM is bit-exact with sox's decode (the same libgsm arithmetic). MPEG is
// compared with ffmpeg's float decoder rounded to 16 bits: libmpg123's integer output
// rounds differently by at most 1 step; the system's codec manager under Wine (its own
// build of libmpg123) by at most 3. Neither trims the encoder's delay, so the samples line
// up from the first one and the lengths are equal.
struct StreamCase {
    const char* name;
    std::function<std::string()> make;
    Oracle oracle;
};

#ifdef _WIN32
constexpr int kMpegTolerance = 3;
#else
constexpr int kMpegTolerance = 1;
#endif

TEST(ReferenceDecode, GsmAndMpegDecodeAsOneStream) {
    const StreamCase cases[] = {
        {"sox GSM", [] { return SoxFile("sox_gsm.wav", 8000, 1, "gsm-full-rate"); }, Oracle::Sox},
        {"sndfile-convert GSM",
         [] {
             return ToolFile("sndfile_gsm.wav",
                             "sndfile-convert -gsm610 " + Quote(SourceFile(8000, 1)) + " {out}");
         },
         Oracle::Sox},
        {"ffmpeg MP3 stereo 128k",
         [] { return FfmpegFile("ff_mp3_2.wav", 44100, 2, "libmp3lame -b:a 128k -f wav"); },
         Oracle::Ffmpeg},
        {"ffmpeg MP3 VBR mono 22050",
         [] { return FfmpegFile("ff_mp3_vbr_1.wav", 22050, 1, "libmp3lame -q:a 2 -f wav"); },
         Oracle::Ffmpeg},
        {"ffmpeg MP3 mono 8000",
         [] { return FfmpegFile("ff_mp3_1_8k.wav", 8000, 1, "libmp3lame -b:a 24k -f wav"); },
         Oracle::Ffmpeg},
        {"ffmpeg MPEG layer 2 stereo 192k",
         [] { return FfmpegFile("ff_mp2_2.wav", 48000, 2, "mp2 -b:a 192k -f wav"); },
         Oracle::Ffmpeg},
        {"ffmpeg MPEG layer 2 mono 32000",
         [] { return FfmpegFile("ff_mp2_1.wav", 32000, 1, "mp2 -b:a 64k -f wav"); },
         Oracle::Ffmpeg},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = c.make();
        ASSERT_FALSE(path.empty());
        WaveParts parts;
        ASSERT_TRUE(ReadWave(path, parts));
        Format format = MakeFormat(parts.format);
        WAVEFORMATEX pcm{};
        pcm.wFormatTag = WAVE_FORMAT_PCM;
        pcm.wBitsPerSample = 16;
        ASSERT_EQ(acmFormatSuggest(nullptr, format.get(), &pcm, 16, 0x90000), 0u);
        StreamHandle stream;
        ASSERT_EQ(stream.Open(format, pcm), 0u);
        const bool gsm = format.get()->wFormatTag == WAVE_FORMAT_GSM610;
        // The plug-in's pieces: one block for GSM, what one second decodes from for MPEG.
        // ffmpeg writes a VBR stream with a byte rate of 0, which sizes nothing: 4096 bytes.
        DWORD piece = gsm ? 65 : 0, decoded = gsm ? 640 : pcm.nAvgBytesPerSec;
        if (!gsm &&
            (acmStreamSize(stream.handle, decoded, &piece, ACM_STREAMSIZEF_DESTINATION) != 0 ||
             piece == 0))
            piece = 4096;
        std::vector<int16_t> ours = DecodeAsStream(stream.handle, parts.data, piece, decoded);
        std::vector<int16_t> theirs = ToolDecode(path, c.oracle);
        ASSERT_FALSE(theirs.empty());
        if (gsm) {
            // A last partial block decodes to nothing here; sox decodes it zero-filled.
            EXPECT_EQ(ours.size(), parts.data.size() / 65 * 320);
            ASSERT_LE(ours.size(), theirs.size());
            theirs.resize(ours.size());
            EXPECT_TRUE(ours == theirs) << "GSM differs from sox's decode";
            continue;
        }
        ASSERT_EQ(ours.size(), theirs.size());
        int largest = 0;
        for (size_t i = 0; i < ours.size(); ++i)
            largest = std::max(largest, std::abs(ours[i] - theirs[i]));
        EXPECT_LE(largest, kMpegTolerance);
    }
}

} // namespace
