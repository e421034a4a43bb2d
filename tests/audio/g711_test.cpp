// A-law and mu-law through the loaded plug-in against ffmpeg's decode: short files of either
// channel count, with byte rates true to the data or not, the extensible form of both laws,
// and a stored length that the data cannot back.
#include <hostsdk/host_file.h>

#include <support/media.h>
#include <support/plugin_fixture.h>

#include <gtest/gtest.h>

#include <string.h>

namespace {

using namespace testing_support;
using hostsdk::HostFile;

class G711 : public PluginTest {
protected:
    // ffmpeg's decode of every byte value, once per law: G.711 decodes byte by byte.
    static const std::vector<float>& Table(uint16_t tag) {
        static std::vector<float> tables[2];
        std::vector<float>& table = tables[tag == 7];
        if (table.empty() && RequireTool("ffmpeg")) {
            Bytes all;
            for (int b = 0; b < 256; ++b)
                all.push_back(uint8_t(b));
            const std::string in = TempDir() + "/bytes.raw", out = TempDir() + "/bytes.f32";
            WriteFile(in, all);
            EXPECT_EQ(testing_support::Run(std::string("ffmpeg -nostdin -v error -y -f ") +
                                           (tag == 7 ? "mulaw" : "alaw") + " -ar 8000 -ac 1 -i '" +
                                           in + "' -f f32le '" + out + "'"),
                      0);
            const Bytes decoded = ReadFile(out);
            table.resize(decoded.size() / 4);
            memcpy(table.data(), decoded.data(), table.size() * 4);
        }
        return table;
    }

    // Every frame of `path` through ImportAudio in one request, interleaved; the length in
    // `*frames`.
    std::vector<float> ImportAll(const std::string& path, int64_t* frames) {
        HostFile file(plugin_);
        *frames = -1;
        EXPECT_EQ(file.Open(path), 0);
        EXPECT_EQ(file.Describe(), 0);
        if (file.Records().size() != 1)
            return {};
        const HostFile::Record& r = file.Records()[0];
        *frames = r.frameCount;
        const uint32_t channels = r.presentedChannels;
        std::vector<std::vector<float>> planes(channels, std::vector<float>(r.frameCount, -9));
        std::vector<float*> buffers;
        for (auto& p : planes)
            buffers.push_back(p.data());
        EXPECT_EQ(file.Import(r, 0, uint32_t(r.frameCount), buffers.data()), 0);
        std::vector<float> out;
        for (int64_t f = 0; f < r.frameCount; ++f)
            for (const auto& p : planes)
                out.push_back(p[f]);
        return out;
    }
};

// The data's bytes: a pattern that reaches every byte value.
Bytes Samples(size_t count) {
    Bytes out;
    for (size_t i = 0; i < count; ++i)
        out.push_back(uint8_t(i * 37 + 11));
    return out;
}

// A G.711 file (tag 6 or 7) with a fact chunk of the frames the data holds.
Bytes G711File(uint16_t tag, uint16_t channels, uint32_t rate, uint32_t byteRate, const Bytes& data,
               const Bytes& formatTail = {}) {
    Bytes format = FormatData(tag, channels, rate, 8, channels, byteRate, true);
    format.insert(format.end(), formatTail.begin(), formatTail.end());
    Bytes fact;
    AppendLE32(fact, uint32_t(data.size() / channels));
    return WaveFile({RiffChunk::Data("fmt ", format), RiffChunk::Data("fact", fact),
                     RiffChunk::Data("data", data)});
}

TEST_F(G711, ShortFilesOfEitherChannelCountDecodeAsFfmpegDecodesThem) {
    for (uint16_t tag : {6, 7}) {
        const std::vector<float>& table = Table(tag);
        ASSERT_EQ(table.size(), 256u);
        for (uint16_t channels : {1, 2}) {
            // The byte rate as the rate and block align make it, and twice and half that.
            for (uint32_t byteRate : {8000u * channels, 16000u * channels, 4000u * channels}) {
                for (uint32_t frames = 1; frames <= 39; ++frames) {
                    SCOPED_TRACE(testing::Message()
                                 << "tag " << tag << ", " << channels << " channels, " << byteRate
                                 << " B/s, " << frames << " frames");
                    const Bytes data = Samples(size_t(frames) * channels);
                    const std::string path = TempDir() + "/short.wav";
                    WriteFile(path, G711File(tag, channels, 8000, byteRate, data));
                    int64_t length = 0;
                    const std::vector<float> ours = ImportAll(path, &length);
                    ASSERT_EQ(length, int64_t(frames));
                    ASSERT_EQ(ours.size(), data.size());
                    for (size_t i = 0; i < data.size(); ++i)
                        ASSERT_EQ(ours[i], table[data[i]]) << i;
                }
            }
        }
    }
}

// A rate of 6 Hz with 16,000 bytes a second: the byte rate gives a length of 2 frames for
// data of 2,854.
TEST_F(G711, AByteRateFarFromTheDataStillDecodesEveryFrame) {
    const std::vector<float>& table = Table(7);
    ASSERT_EQ(table.size(), 256u);
    const Bytes data = Samples(2 * 2854);
    const std::string path = TempDir() + "/slow.wav";
    WriteFile(path, G711File(7, 2, 6, 16000, data));
#if defined(_WIN32)
    {
        // The system's codec manager suggests no PCM format at 6 Hz: refused, never silence.
        HostFile file(plugin_);
        ASSERT_EQ(file.Open(path), 0);
        if (file.Describe() == hostsdk::ResultUnsupportedFormat)
            return;
    }
#endif
    int64_t length = 0;
    const std::vector<float> ours = ImportAll(path, &length);
    ASSERT_EQ(length, 2854);
    ASSERT_EQ(ours.size(), data.size());
    for (size_t i = 0; i < data.size(); ++i)
        ASSERT_EQ(ours[i], table[data[i]]) << i;
}

// A trim of 2 or 3 frames of a stereo take is such a short file: it reads as the frames
// the trim copied.
TEST_F(G711, ShortTrimsOfAStereoTakeReadAsTheirFrames) {
    for (uint16_t tag : {6, 7}) {
        const std::vector<float>& table = Table(tag);
        ASSERT_EQ(table.size(), 256u);
        const Bytes data = Samples(2 * 8000);
        const std::string take = TempDir() + "/take.wav", copy = TempDir() + "/copy.wav";
        WriteFile(take, G711File(tag, 2, 8000, 16000, data));
        for (uint32_t frames : {2u, 3u}) {
            SCOPED_TRACE(testing::Message() << "tag " << tag << ", " << frames << " frames");
            ASSERT_EQ(testing_support::Run(std::string("'") + SONDREL_CLI_PATH + "' trim '" + take +
                                           "' --start 1000 --frames " + std::to_string(frames) +
                                           " -o '" + copy + "'"),
                      0);
            int64_t length = 0;
            const std::vector<float> ours = ImportAll(copy, &length);
            ASSERT_EQ(length, int64_t(frames));
            ASSERT_EQ(ours.size(), size_t(2 * frames));
            for (size_t i = 0; i < ours.size(); ++i)
                ASSERT_EQ(ours[i], table[data[2000 + i]]) << i;
        }
    }
}

// WAVE_FORMAT_EXTENSIBLE with the A-law or mu-law sub-format, as libsndfile, sox and ffmpeg
// read it: the same frames as the plain format.
TEST_F(G711, ExtensibleLawsReadAsThePlainOnes) {
    for (uint16_t tag : {6, 7}) {
        const std::vector<float>& table = Table(tag);
        ASSERT_EQ(table.size(), 256u);
        for (uint16_t channels : {1, 2}) {
            SCOPED_TRACE(testing::Message() << "tag " << tag << ", " << channels << " channels");
            Bytes format = ExtensibleFormatData(channels, 8000, 8, channels == 2 ? 3 : 4, tag);
            const Bytes data = Samples(size_t(301) * channels);
            Bytes fact;
            AppendLE32(fact, 301);
            const std::string path = TempDir() + "/extensible.wav";
            WriteFile(path,
                      WaveFile({RiffChunk::Data("fmt ", format), RiffChunk::Data("fact", fact),
                                RiffChunk::Data("data", data)}));
            std::string probed;
            ASSERT_EQ(RunWithOutput("ffprobe -v error -show_entries stream=codec_name -of "
                                    "csv=p=0 '" +
                                        path + "'",
                                    &probed),
                      0);
            EXPECT_EQ(probed.substr(0, 9), tag == 6 ? "pcm_alaw\n" : "pcm_mulaw");
            int64_t length = 0;
            const std::vector<float> ours = ImportAll(path, &length);
            ASSERT_EQ(length, 301);
            ASSERT_EQ(ours.size(), data.size());
            for (size_t i = 0; i < data.size(); ++i)
                ASSERT_EQ(ours[i], table[data[i]]) << i;
        }
    }
}

} // namespace
