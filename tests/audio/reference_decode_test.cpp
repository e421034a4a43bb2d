// `sondrel decode --raw` on files that sox, ffmpeg and libsndfile wrote, against decodes we
// did not write: PCM and float computed here from the stored bytes by plain arithmetic; IMA
// ADPCM against sox, MS ADPCM against ffmpeg, G.711 against both.
#include <hostsdk/host_file.h>

#include <support/media.h>
#include <support/plugin_fixture.h>
#include <support/reference_files.h>

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

using namespace testing_support;

namespace {

std::vector<float> ReadFloats(const std::string& path) {
    Bytes bytes = ReadFile(path);
    std::vector<float> out(bytes.size() / 4);
    memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

// The samples as stored, by the arithmetic of each sample layout (independent of the
// plug-in's loops).
std::vector<float> FromStoredBytes(const ReferenceFile& f) {
    StoredChunks chunks = ReadStoredChunks(f.path);
    Bytes file = ReadFile(f.path);
    const uint8_t* fmt = chunks.format.data();
    uint16_t tag = uint16_t(LittleEndian(fmt, 2));
    const uint16_t bits = uint16_t(LittleEndian(fmt + 14, 2));
    if (tag == 0xFFFE)
        tag = uint16_t(LittleEndian(fmt + 24, 2)); // the sub-format GUID starts with its tag
    const uint32_t width = bits / 8;
    const uint32_t frameBytes = width * f.channels;
    const size_t samples = chunks.dataSize / frameBytes * f.channels;
    std::vector<float> out(samples);
    const uint8_t* p = file.data() + chunks.dataOffset;
    for (size_t i = 0; i < samples; ++i, p += width) {
        if (tag == 3 && width == 4) {
            memcpy(&out[i], p, 4);
        } else if (tag == 3 && width == 8) {
            double d;
            memcpy(&d, p, 8);
            out[i] = float(d);
        } else if (width == 1) {
            out[i] = float(ldexp(double(p[0]) - 128.0, -7));
        } else {
            // Signed integer of `width` bytes, scaled to +-1.0 in double, rounded once.
            int64_t v = LittleEndian(p, width);
            if (v & (int64_t(1) << (bits - 1)))
                v -= int64_t(1) << bits;
            out[i] = float(ldexp(double(v), -int(bits - 1)));
        }
    }
    return out;
}

// A peer's decode to 16-bit PCM, as floats.
std::vector<float> PeerDecode(const std::string& tool, const std::string& input) {
    std::string raw = TempDir() + "/peer.raw";
    std::string command =
        tool == "sox"
            ? "sox -D '" + input + "' -t raw -e signed-integer -b 16 '" + raw + "'"
            : "ffmpeg -v error -y -i '" + input + "' -f s16le -acodec pcm_s16le '" + raw + "'";
    if (!RequireTool(tool.c_str()) || Run(command) != 0) {
        ADD_FAILURE() << "could not run " << command;
        return {};
    }
    Bytes bytes = ReadFile(raw);
    std::vector<float> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = float(int16_t(LittleEndian(&bytes[2 * i], 2))) / 32768.0f;
    return out;
}

std::vector<float> SondrelDecode(const std::string& input, const std::string& extra = "") {
    std::string raw = TempDir() + "/sondrel.raw";
    std::string command = std::string("'") + SONDREL_CLI_PATH + "' decode --raw '" + input +
                          "' -o '" + raw + "' " + extra;
    EXPECT_EQ(Run(command), 0) << command;
    return ReadFloats(raw);
}

::testing::AssertionResult SameBits(const std::vector<float>& got,
                                    const std::vector<float>& expected, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (memcmp(&got[i], &expected[i], 4) != 0)
            return ::testing::AssertionFailure()
                   << "sample " << i << ": got " << got[i] << ", expected " << expected[i];
    }
    return ::testing::AssertionSuccess();
}

TEST(DecodeAgainstPeers, UncompressedFilesBitForBit) {
    for (const ReferenceFile& f : ReferenceFiles()) {
        if (f.compressed || f.path.empty())
            continue;
        SCOPED_TRACE(f.name);
        std::vector<float> expected = FromStoredBytes(f);
        std::vector<float> got = SondrelDecode(f.path);
        ASSERT_EQ(got.size(), expected.size());
        EXPECT_TRUE(SameBits(got, expected, got.size()));
    }
}

TEST(DecodeAgainstPeers, SamplesCutByABlockBoundaryBitForBit) {
    // Files of several 1 MiB blocks whose frames do not divide a block: some samples begin
    // in one cached block and end in the next, and are converted from both pieces.
    // Stereo float and 32-bit frames (8 bytes) after sox's headers are cut as well.
    struct Case {
        const char* name;
        const char* recipe;
        uint16_t channels;
        uint16_t bits;
    } cases[] = {
        {"long_pcm24_stereo.wav", "sox -n -r 48000 -c 2 -b 24 {out} synth 12 sine 440 sine 661", 2,
         24},
        {"long_pcm24_mono.wav", "sox -n -r 48000 -c 1 -b 24 {out} synth 20 sine 440", 1, 24},
        {"long_float_stereo.wav",
         "sox -n -r 48000 -c 2 -e floating-point -b 32 {out} synth 8 sine 440 sine 661", 2, 32},
        {"long_pcm32_stereo.wav", "sox -n -r 48000 -c 2 -b 32 {out} synth 8 sine 440 sine 661", 2,
         32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReferenceFile f{c.name, ToolFile(c.name, c.recipe),
                        "sox",  1,
                        0,      c.channels,
                        48000,  c.bits,
                        0,      false,
                        {},     false};
        ASSERT_FALSE(f.path.empty());
        std::vector<float> expected = FromStoredBytes(f);
        ASSERT_GT(expected.size() * 3, size_t(2) << 20); // two block boundaries at least
        std::vector<float> got = SondrelDecode(f.path);
        ASSERT_EQ(got.size(), expected.size());
        EXPECT_TRUE(SameBits(got, expected, got.size()));
    }
}

// In process, as a host asks: requests that take whole windows (converted straight from the
// cached blocks into the host's buffers), then requests back into the last window, which
// must answer them as a filled window does, also once the file is closed.
struct WindowRevisited : PluginTest {};

TEST_F(WindowRevisited, FramesAskedForAgainAndAfterCloseKeepTheirSamples) {
    struct Case {
        const char* name;
        const char* recipe;
        uint16_t channels, bits;
        uint32_t windowFrames; // the window: 32768 bytes of frames
    } cases[] = {
        {"revisit_pcm16_stereo.wav", "sox -n -r 48000 -c 2 -b 16 {out} synth 3 sine 440 sine 661",
         2, 16, 8192},
        {"revisit_float_stereo.wav",
         "sox -n -r 48000 -c 2 -e floating-point -b 32 {out} synth 3 sine 440 sine 661", 2, 32,
         4096},
        {"revisit_pcm24_mono.wav", "sox -n -r 48000 -c 1 -b 24 {out} synth 3 sine 440", 1, 24,
         10922},
        {"revisit_pcm8_stereo.wav", "sox -n -r 48000 -c 2 -b 8 {out} synth 3 sine 440 sine 661", 2,
         8, 16384},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReferenceFile f{c.name, ToolFile(c.name, c.recipe),
                        "sox",  1,
                        0,      c.channels,
                        48000,  c.bits,
                        0,      false,
                        {},     false};
        ASSERT_FALSE(f.path.empty());
        const std::vector<float> stored = FromStoredBytes(f);
        hostsdk::HostFile file(plugin_);
        ASSERT_EQ(file.Open(f.path), hostsdk::ResultNoError);
        ASSERT_EQ(file.Describe(), hostsdk::ResultNoError);
        const hostsdk::HostFile::Record& r = file.Records().front();
        ASSERT_EQ(r.presentedChannels, c.channels);
        // Frames [start, start + count) through ImportAudio, checked against the bytes.
        auto expectRequest = [&](int64_t start, uint32_t count, int32_t expected) {
            std::vector<std::vector<float>> out(c.channels, std::vector<float>(count, -9.0f));
            std::vector<float*> pointers;
            for (auto& o : out)
                pointers.push_back(o.data());
            ASSERT_EQ(file.Import(r, start, count, pointers.data()), expected) << start;
            if (expected != 0)
                return;
            for (uint32_t ch = 0; ch < c.channels; ++ch)
                for (uint32_t k = 0; k < count; ++k)
                    ASSERT_EQ(0, memcmp(&out[ch][k], &stored[(start + k) * c.channels + ch], 4))
                        << "channel " << ch << " frame " << start + k;
        };
        const uint32_t w = c.windowFrames;
        expectRequest(0, 2 * w, 0);         // two whole windows, the second one left pending
        expectRequest(w + 5, 100, 0);       // back into it
        expectRequest(3 * w, w, 0);         // a whole window again
        expectRequest(2 * w + 7, w + 9, 0); // the window before it, then into that one
        expectRequest(5 * w, w, 0);
        file.Close();
        expectRequest(5 * w + 1, w - 1, 0); // a closed file still answers from its window
        expectRequest(6 * w, 10, 1);        // but reads nothing
    }
}

TEST(DecodeAgainstPeers, CompressedFilesMatchTheirReferenceDecoders) {
    for (const ReferenceFile& f : ReferenceFiles()) {
        if (!f.compressed || f.path.empty())
            continue;
        SCOPED_TRACE(f.name);
        std::vector<std::string> peers;
        if (f.formatTag == 0x11)
            peers = {"sox"};
        else if (f.formatTag == 2)
            peers = {"ffmpeg"};
        else
            peers = {"sox", "ffmpeg"};
        std::vector<float> got = SondrelDecode(f.path);
        for (const std::string& peer : peers) {
            SCOPED_TRACE(peer);
            std::vector<float> expected = PeerDecode(peer, f.path);
            ASSERT_FALSE(expected.empty());
            // The stream's length is computed from the byte rate, which a writer may state
            // loosely: past the decoded data the importer delivers silence (its stream
            // ended there); short of it, at most the tail of one block may be missing.
            size_t common = got.size() < expected.size() ? got.size() : expected.size();
            size_t blockSamples = 2048 * f.channels;
            EXPECT_LT(expected.size(), got.size() + blockSamples);
            EXPECT_TRUE(SameBits(got, expected, common));
            for (size_t i = common; i < got.size(); ++i)
                ASSERT_EQ(got[i], 0.0f) << "sample " << i << " past the decoded data";
        }
    }
}

TEST(DecodeAgainstPeers, RequestShapesDoNotChangeTheSamples) {
    // Odd request sizes, a start inside the file, and sequential requests deliver the same
    // samples as the default run, for one uncompressed and one compressed file.
    for (const ReferenceFile& f : ReferenceFiles()) {
        if (f.name != "sox_pcm24_stereo.wav" && f.name != "sox_ima_mono.wav")
            continue;
        SCOPED_TRACE(f.name);
        std::vector<float> whole = SondrelDecode(f.path);
        ASSERT_FALSE(whole.empty());
        EXPECT_TRUE(SameBits(SondrelDecode(f.path, "--request 1"), whole, whole.size()));
        EXPECT_TRUE(SameBits(SondrelDecode(f.path, "--request 777"), whole, whole.size()));
        EXPECT_TRUE(
            SameBits(SondrelDecode(f.path, "--sequential --request 1000"), whole, whole.size()));
        const size_t start = 1234, frames = 555;
        std::vector<float> part = SondrelDecode(
            f.path, "--start 1234 --frames 555" + std::string(f.compressed ? " --sequential" : ""));
        ASSERT_EQ(part.size(), frames * f.channels);
        std::vector<float> slice(whole.begin() + start * f.channels,
                                 whole.begin() + (start + frames) * f.channels);
        EXPECT_TRUE(SameBits(part, slice, part.size()));
    }
}

} // namespace

namespace {

std::string Cli() {
    return std::string("'") + SONDREL_CLI_PATH + "' decode ";
}

TEST(DecodeCli, AProgressBarOnlyOnATerminal) {
    std::string input =
        ToolFile("long_tone.wav", "sox -n -r 8000 -c 1 -b 16 {out} synth 40 sine 440");
    ASSERT_FALSE(input.empty());
    std::string dir = TempDir();
    // Piped: nothing but the file.
    ASSERT_EQ(testing_support::Run(Cli() + "'" + input + "' -o '" + dir + "/a.wav' 2>'" + dir +
                                   "/err.txt'"),
              0);
    EXPECT_TRUE(testing_support::ReadFile(dir + "/err.txt").empty());
    // On a terminal (script gives the command one): the bar reaches 100%.
    ASSERT_TRUE(testing_support::RequireTool("script"));
    ASSERT_EQ(testing_support::Run("script -qec \"" + Cli() + "'" + input + "' -o '" + dir +
                                   "/b.wav'\" '" + dir + "/tty.txt' >/dev/null"),
              0);
    Bytes tty = testing_support::ReadFile(dir + "/tty.txt");
    // What a terminal shows, without its control sequences (Wine's console draws each
    // character between cursor commands).
    std::string shown;
    for (size_t i = 0; i < tty.size(); ++i) {
        if (tty[i] == 0x1B && i + 1 < tty.size() && tty[i + 1] == '[') {
            for (i += 2; i < tty.size() &&
                         !((tty[i] >= 'A' && tty[i] <= 'Z') || (tty[i] >= 'a' && tty[i] <= 'z'));)
                ++i;
            continue;
        }
        shown.push_back(static_cast<char>(tty[i]));
    }
    EXPECT_NE(shown.find("100%"), std::string::npos);
    EXPECT_EQ(testing_support::ReadFile(dir + "/a.wav"), testing_support::ReadFile(dir + "/b.wav"));
}

TEST(DecodeCli, FloatWaveOutputAndRefusals) {
    std::string input =
        ToolFile("cli_pcm16.wav", "sox -n -r 44100 -c 2 -b 16 {out} synth 0.2 sine 440");
    ASSERT_FALSE(input.empty());
    std::string dir = TempDir();
    ASSERT_EQ(testing_support::Run(Cli() + "'" + input + "' -o '" + dir + "/out.wav'"), 0);
    // libsndfile reads what we wrote as 32-bit float with the file's rate and channels.
    SndfileFacts facts = ReadWithSndfile(dir + "/out.wav");
    ASSERT_TRUE(facts.ok);
    EXPECT_EQ(facts.channels, 2);
    EXPECT_EQ(facts.sampleRate, 44100);
    EXPECT_EQ(facts.frames, 8820);
    EXPECT_EQ(facts.format & 0xFFFF, 0x0006); // SF_FORMAT_FLOAT

    EXPECT_EQ(testing_support::Run(Cli() + "'" + input + "' -o '" + dir +
                                   "/x.raw' --request 0 2>/dev/null"),
              2);
    EXPECT_EQ(testing_support::Run(Cli() + "'" + input + "' -o '" + dir +
                                   "/x.raw' --start -3 2>/dev/null"),
              2);
    EXPECT_EQ(testing_support::Run(Cli() + "'" + input + "' 2>/dev/null"), 2);
    // A start beyond the end is a usage error, and no file is left; a missing input is one
    // that cannot be opened.
    EXPECT_EQ(testing_support::Run(Cli() + "'" + input + "' -o '" + dir +
                                   "/y.wav' --start 9000 2>/dev/null"),
              2);
    EXPECT_TRUE(testing_support::ReadFile(dir + "/y.wav").empty());
    EXPECT_EQ(testing_support::Run(Cli() + "'" + dir + "/missing.wav' -o '" + dir +
                                   "/z.wav' 2>/dev/null"),
              3);
}

} // namespace
