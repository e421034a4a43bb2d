// hostsdk::HostFile over the loaded plug-in: the records it is handed and gives back, the
// requests it makes with them, and that a disposed file leaves nothing open.
#include "support/media.h"
#include "support/plugin_fixture.h"

#include <hostsdk/host_file.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <string.h>

#include <memory>

using namespace testing_support;
using hostsdk::HostFile;

namespace {

// Keeps at most one HostFile, made by Opened() and destroyed in TearDown() while plugin_ can still
// take its records back. Tests that need several files at once, or one per case, build their own
// HostFile on the stack from the same plugin_.
class HostFileTest : public PluginTest {
protected:
    void TearDown() override {
        file.reset(); // the records go back before the plug-in is unloaded
        PluginTest::TearDown();
    }
    std::string Write(const Bytes& bytes) {
        std::string path = TempDir() + "/file.wav";
        WriteFile(path, bytes);
        return path;
    }
    // Replaces the file of an earlier call, which is destroyed only after the new object exists. A
    // failed open is recorded as an EXPECT failure and the reference is returned all the same, so
    // callers that depend on the open check it themselves.
    HostFile& Opened(const std::string& path) {
        file = std::make_unique<HostFile>(plugin_);
        EXPECT_EQ(file->Open(path), hostsdk::ResultNoError) << path;
        return *file;
    }
    std::unique_ptr<HostFile> file;
};

// True when nobody else holds the file: an open that shares nothing succeeds.
bool Released(const std::string& path) {
    // Share mode 0 makes CreateFileW fail while another handle has the file open for reading or
    // writing. A missing file gives false too, so the path must exist.
    std::u16string wide = hostsdk::Utf8ToUtf16(path);
    HANDLE h = CreateFileW(reinterpret_cast<LPCWSTR>(wide.c_str()), GENERIC_READ | GENERIC_WRITE, 0,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    // The probe's own handle would block every later open of the path.
    CloseHandle(h);
    return true;
}

// Sample `channel` of frame `frame` of PcmWave(channels, ..., 16, ...), as the host gets it.
float PcmSample(const Bytes& wave, uint32_t channels, uint32_t frame, uint32_t channel) {
    // The samples start after a 44-byte header and take 2 bytes each. Frame 95, channel 1 of a
    // stereo file is at 44 + (95 * 2 + 1) * 2 = 426.
    size_t at = 44 + (size_t(frame) * channels + channel) * 2;
    // Little-endian; the cast restores the sign, so bytes 00 80 become -32768 and then -1.0f.
    int16_t s = int16_t(wave[at] | wave[at + 1] << 8);
    return float(s) / 32768.0f;
}

TEST_F(HostFileTest, DescribesImportsAndGivesBackAWholeFile) {
    const Bytes wave = PcmWave(2, 8000, 16, 100);
    const std::string path = Write(wave);
    HostFile& f = Opened(path);
    ASSERT_TRUE(f.IsOpen());
    EXPECT_EQ(hostsdk::FileAccessRecord::FileHandle::Get(f.AccessRecord()), f.FileHandle());
    EXPECT_FALSE(Released(path)) << "the open file is held";

    ASSERT_EQ(f.Describe(), hostsdk::ResultNoError);
    ASSERT_EQ(f.Records().size(), 1u);
    const HostFile::Record r = f.Records()[0];
    EXPECT_EQ(r.code, hostsdk::ResultNoError);
    EXPECT_TRUE(r.HandedOver());
    EXPECT_EQ(r.presentedChannels, 2u);
    EXPECT_EQ(r.sampleRate, 8000.0f);
    EXPECT_EQ(r.sampleType, 3u);
    EXPECT_EQ(r.frameCount, 100);
    EXPECT_EQ(r.accessFlags, 4);
    EXPECT_FALSE(r.SequentialOnly());
    EXPECT_EQ(f.Warning(r), "");

    // No 16-bit sample converts to -9, so an element that Import left unwritten shows up in the
    // comparison.
    std::vector<float> left(12, -9.0f), right(12, -9.0f);
    float* buffers[] = {left.data(), right.data()};
    // Frames 95 to 99 exist, so the first 5 elements carry samples and the other 7 must be written
    // as zeros.
    ASSERT_EQ(f.Import(r, 95, 12, buffers), hostsdk::ResultNoError);
    for (uint32_t k = 0; k < 12; ++k) {
        // Frames past the end are silence.
        EXPECT_EQ(left[k], k < 5 ? PcmSample(wave, 2, 95 + k, 0) : 0.0f) << k;
        EXPECT_EQ(right[k], k < 5 ? PcmSample(wave, 2, 95 + k, 1) : 0.0f) << k;
    }
    // The sequential position starts again at frame 0, so the 3 frames read next are 0, 1 and 2.
    ASSERT_EQ(f.ResetSequential(), hostsdk::ResultNoError);
    ASSERT_EQ(f.ImportSequential(r, 3, buffers), hostsdk::ResultNoError);
    EXPECT_EQ(left[2], PcmSample(wave, 2, 2, 0));

    f.Dispose();
    EXPECT_FALSE(f.IsOpen());
    EXPECT_TRUE(f.Records().empty());
    EXPECT_TRUE(Released(path));
    f.Dispose(); // repeatable: nothing is given back twice
}

TEST_F(HostFileTest, AFileOfferedOneChannelAtATimeGivesARecordPerChannel) {
    const Bytes wave = PcmWave(4, 22050, 16, 50);
    const std::string path = Write(wave);
    HostFile& f = Opened(path);
    ASSERT_EQ(f.Describe(), hostsdk::ResultNoError);
    ASSERT_EQ(f.Records().size(), 4u);
    for (int32_t i = 0; i < 4; ++i) {
        const HostFile::Record& r = f.Records()[size_t(i)];
        SCOPED_TRACE(i);
        EXPECT_EQ(r.channelIndex, i);
        EXPECT_EQ(r.code, i < 3 ? hostsdk::ResultMoreChannels : hostsdk::ResultLastChannel);
        EXPECT_EQ(r.presentedChannels, 1u);
        EXPECT_EQ(f.Warning(r), i < 3 ? "Source image contains 4 channels of audio." : "");
        float sample = -9.0f;
        float* buffer = &sample;
        // The record presents one channel, so the buffer list has one entry. For i = 2 the
        // expected sample lies at 44 + (7 * 4 + 2) * 2 = 104.
        ASSERT_EQ(f.Import(r, 7, 1, &buffer), hostsdk::ResultNoError);
        EXPECT_EQ(sample, PcmSample(wave, 4, 7, uint32_t(i)));
    }
    // One record given back early; the file stays open for the others.
    const HostFile::Record second = f.Records()[1];
    f.DisposeRecord(second);
    ASSERT_EQ(f.Records().size(), 3u);
    // Channels 0, 2 and 3 remain, and the later records move down one place.
    EXPECT_EQ(f.Records()[1].channelIndex, 2);
    EXPECT_TRUE(f.IsOpen());
    EXPECT_FALSE(Released(path));

    // One more call for a channel: a record of its own, given back with the rest.
    HostFile::Record again = f.DescribeChannel(0);
    EXPECT_EQ(again.code, hostsdk::ResultMoreChannels);
    EXPECT_EQ(f.Records().size(), 4u);
    f.Close();
    EXPECT_FALSE(f.IsOpen());
    EXPECT_TRUE(Released(path)) << "closed, though its records are not disposed of yet";
    EXPECT_EQ(f.Warning(again), "Source image contains 4 channels of audio.")
        << "a closed file's records stay valid until they are disposed of";
    f.Dispose();
    EXPECT_TRUE(f.Records().empty());
}

TEST_F(HostFileTest, RefusedFilesHandNothingOver) {
    // `described` is the code expected from Describe() and from DescribeChannel() alike.
    struct Case {
        const char* what;
        Bytes bytes;
        int32_t described;
    };
    Bytes noRate = PcmWave(1, 8000, 16, 10);
    // Bytes 24 to 27 of the header hold the sample rate; the rest stays as PcmWave wrote it.
    memset(&noRate[24], 0, 4);
    const Case cases[] = {
        {"not a RIFF file", Bytes(64, 'x'), hostsdk::ResultMissingChunk},
        {"no data chunk", WaveFile({RiffChunk::Data("fmt ", FormatData(1, 1, 8000, 16))}),
         hostsdk::ResultMissingChunk},
        {"sample rate 0", noRate, hostsdk::ResultBadSampleRate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = Write(c.bytes);
        HostFile f(plugin_);
        // Opening does not judge the content: even 64 bytes of 'x' open, and the refusal comes
        // from describing.
        ASSERT_EQ(f.Open(path), hostsdk::ResultNoError);
        EXPECT_EQ(f.Describe(), c.described);
        EXPECT_TRUE(f.Records().empty());
        HostFile::Record r = f.DescribeChannel(0);
        EXPECT_EQ(r.code, c.described);
        EXPECT_FALSE(r.HandedOver());
        f.Dispose();
        EXPECT_TRUE(Released(path)) << "a file without records is closed all the same";
    }

    HostFile missing(plugin_);
    EXPECT_EQ(missing.Open(TempDir() + "/none.wav"), hostsdk::ResultCannotOpen);
    EXPECT_FALSE(missing.IsOpen());
    // A failed open must leave the closed value here, not a handle that looks usable.
    EXPECT_EQ(missing.FileHandle(), hostsdk::kClosedFileHandle);

    HostFile twice(plugin_);
    const std::string path = Write(PcmWave(1, 8000, 16, 10));
    ASSERT_EQ(twice.Open(path), hostsdk::ResultNoError);
    EXPECT_EQ(twice.Open(path), hostsdk::ResultCannotServe) << "one file per HostFile";
}

} // namespace
