// Takes written to a pipe past 4 GiB: the writer cannot come back for the sizes, and leaves
// RIFF and data at 0xFFFFFFFF (or an RF64 header whose ds64 stays all zero). The files are
// made sparse here; ffmpeg, which reads such a data chunk to the end of the file, says how
// long they are and what their last frames hold.
#include <hostsdk/host_file.h>

#include <support/media.h>
#include <support/plugin_fixture.h>

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>

namespace {

using namespace testing_support;
using hostsdk::HostFile;

class StreamedTest : public PluginTest {};

void AppendLE64(Bytes& out, uint64_t value) {
    AppendLE32(out, uint32_t(value));
    AppendLE32(out, uint32_t(value >> 32));
}

// A take of `frames` frames of `channels` x 24 bits at 48 kHz, as a writer to a pipe leaves
// it: every size a placeholder. Its last `tail` frames hold a pattern, the rest is a hole.
void WriteStreamedTake(const std::string& path, const char* form, uint16_t channels,
                       uint64_t frames, uint32_t tail) {
    const uint32_t frameBytes = channels * 3u;
    Bytes head;
    AppendFourCC(head, form);
    AppendLE32(head, 0xFFFFFFFF);
    AppendFourCC(head, "WAVE");
    if (strcmp(form, "RF64") == 0) { // ds64 as written first, never patched
        AppendFourCC(head, "ds64");
        AppendLE32(head, 28);
        for (int i = 0; i < 3; ++i)
            AppendLE64(head, 0);
        AppendLE32(head, 0);
    }
    const Bytes format = FormatData(1, channels, 48000, 24);
    AppendFourCC(head, "fmt ");
    AppendLE32(head, uint32_t(format.size()));
    head.insert(head.end(), format.begin(), format.end());
    AppendFourCC(head, "data");
    AppendLE32(head, 0xFFFFFFFF);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(head.data()), std::streamsize(head.size()));
    Bytes pattern;
    for (uint32_t i = 0; i < tail * frameBytes; ++i)
        pattern.push_back(uint8_t(i * 37 + 11));
    out.seekp(std::streamoff(head.size() + (frames - tail) * frameBytes));
    out.write(reinterpret_cast<const char*>(pattern.data()), std::streamsize(pattern.size()));
    EXPECT_TRUE(out.good());
}

// ffmpeg's decode of the frames from `seconds` on, as interleaved floats.
std::vector<float> FfmpegFramesFrom(const std::string& path, const char* seconds) {
    const std::string raw = path + ".f32";
    EXPECT_EQ(Run(std::string("ffmpeg -nostdin -v error -y -ss ") + seconds + " -i '" + path +
                  "' -f f32le -c:a pcm_f32le '" + raw + "'"),
              0);
    const Bytes bytes = ReadFile(raw);
    std::vector<float> out(bytes.size() / 4);
    if (!out.empty())
        memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

TEST_F(StreamedTest, APipedTakePastFourGibibytesReadsToTheEndOfTheFile) {
    if (!RequireTool("ffmpeg") || !RequireTool("ffprobe"))
        return;
    // 4.84 GB: a 32-bit data size would stop it at 178,956,970 frames.
    const uint16_t channels = 8;
    const uint64_t frames = 201600000;
    const uint32_t tail = 48; // the last millisecond
    const std::string path = TempDir() + "/streamed.wav";
    // ffmpeg reads the RIFF form (it scans an RF64 of zero sizes for ever): the same bytes
    // under the RF64 header must read the same.
    WriteStreamedTake(path, "RIFF", channels, frames, tail);
    std::string length;
    ASSERT_EQ(RunWithOutput("ffprobe -v error -show_entries stream=duration_ts -of csv=p=0 '" +
                                path + "'",
                            &length),
              0);
    ASSERT_EQ(strtoull(length.c_str(), nullptr, 10), frames);
    const std::vector<float> theirs = FfmpegFramesFrom(path, "4199.999");
    ASSERT_EQ(theirs.size(), size_t(tail) * channels);
    for (const char* form : {"RIFF", "RF64"}) {
        SCOPED_TRACE(form);
        WriteStreamedTake(path, form, channels, frames, tail);
        HostFile file(plugin_);
        ASSERT_EQ(file.Open(path), 0);
        ASSERT_EQ(file.Describe(), 0);
        ASSERT_EQ(file.Records().size(), size_t(channels)); // offered one at a time
        for (size_t c = 0; c < channels; ++c) {
            SCOPED_TRACE(c);
            const HostFile::Record& r = file.Records()[c];
            EXPECT_EQ(r.frameCount, int64_t(frames));
            std::vector<float> ours(tail, -9.0f);
            float* buffers[1] = {ours.data()};
            ASSERT_EQ(file.Import(r, int64_t(frames - tail), tail, buffers), 0);
            for (uint32_t f = 0; f < tail; ++f)
                ASSERT_EQ(ours[f], theirs[f * channels + c]) << f;
        }
    }
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

} // namespace
