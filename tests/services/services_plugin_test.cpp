// The four metadata and timecode selectors and the trim selectors through xImportEntry, on
// files opened as a host opens them, with outside programs (libsndfile, sox) as witnesses.
#include "support/media.h"
#include "support/plugin_fixture.h"
#include "support/reference_files.h"

#include <Tamsic/Tamsic.h>
#include <hostsdk/host_file.h>
#include <hostsdk/records/file_info.h>
#include <hostsdk/records/metadata.h>
#include <hostsdk/records/trim.h>

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

using namespace testing_support;
using hostsdk::FromPointer;
using hostsdk::HostFile;
using hostsdk::MetadataRequest;
using hostsdk::TimecodeRequest;

namespace {

// The data chunk's bytes.
Bytes Audio(const Bytes& file) {
    for (size_t at = 12; at + 8 <= file.size();) {
        uint32_t size = At32(file, at + 4);
        if (memcmp(&file[at], "data", 4) == 0)
            return Bytes(file.begin() + at + 8,
                         file.begin() + std::min<size_t>(file.size(), at + 8 + size));
        at += 8 + size + (size & 1);
    }
    return {};
}

std::string Capture(const std::string& command) {
    std::string out;
    RunWithOutput(command, &out);
    return out;
}

class ServicesTest : public PluginTest {
protected:
    // OpenFile with `mode`, and GetFileInfo when `describe`.
    void Open(HostFile& file, const std::string& path, int32_t mode, bool describe = false) {
        ASSERT_EQ(file.Open(path, mode), 0) << path;
        if (describe) {
            int32_t described = file.DescribeChannel(0).code;
            // Files offered one channel at a time still hand over their record.
            ASSERT_TRUE(described == 0 || described == hostsdk::ResultMoreChannels ||
                        described == hostsdk::ResultLastChannel)
                << path << ": " << described;
            ASSERT_EQ(file.Records().size(), 1u);
        }
    }
    static uint32_t RecordOf(const HostFile& file) { return file.Records().front().privateData; }

    int32_t SetMetadata(uint32_t handle, const char* type, const Bytes& data) {
        unsigned char request[MetadataRequest::kSize] = {};
        MetadataRequest::First::Put(request, 1);
        memcpy(request + 8, type, 4);
        MetadataRequest::Size::Put(request, uint32_t(data.size()));
        MetadataRequest::Buffer::Put(request, FromPointer(data.data()));
        return plugin_.Call(hostsdk::kSetMetadata, handle, FromPointer(request));
    }
    int32_t GetMetadata(uint32_t handle, const char* type, Bytes* data) {
        unsigned char request[MetadataRequest::kSize] = {};
        MetadataRequest::First::Put(request, 1);
        memcpy(request + 8, type, 4);
        data->assign(4096, 0);
        MetadataRequest::Size::Put(request, uint32_t(data->size()));
        MetadataRequest::Buffer::Put(request, FromPointer(data->data()));
        int32_t result = plugin_.Call(hostsdk::kGetMetadata, handle, FromPointer(request));
        data->resize(std::min<size_t>(data->size(), MetadataRequest::Size::Get(request)));
        return result;
    }
};

// A LIST/INFO chunk with a comment and a title, as RIFF INFO lists are laid out.
Bytes InfoList() {
    Bytes list = {'I', 'N', 'F', 'O'};
    for (auto [id, text] : {std::pair<const char*, std::string>{"ICMT", "written by sondrel"},
                            {"INAM", "Test tone"}}) {
        AppendFourCC(list, id);
        AppendLE32(list, uint32_t(text.size() + 1));
        list.insert(list.end(), text.begin(), text.end());
        list.push_back(0);
        if ((text.size() + 1) & 1)
            list.push_back(0);
    }
    return list;
}

// A broadcast extension chunk: description, originator, its reference, date and time.
Bytes BextChunk() {
    Bytes bext(602, 0);
    const char* description = "sondrel bext";
    memcpy(bext.data(), description, strlen(description));
    memcpy(bext.data() + 256, "Sondrel", 7);
    memcpy(bext.data() + 320, "2026-12-22", 10);
    memcpy(bext.data() + 330, "16:30:00", 8);
    return bext;
}

TEST_F(ServicesTest, MetadataWrittenThroughTheHostIsSeenByOtherPrograms) {
    if (!RequireTool("sndfile-info") || !RequireTool("sox") || !RequireTool("ffprobe"))
        return;
    std::string source =
        ToolFile("services-tone.wav", "sox -n -r 44100 -c 2 -b 16 {out} synth 0.5 sine 440");
    ASSERT_FALSE(source.empty());
    std::string path = TempDir() + "/tagged.wav";
    testing_support::WriteFile(path, ReadFile(source));
    Bytes audioBefore = Audio(ReadFile(path));

    HostFile file(plugin_);
    Open(file, path, 1);
    if (HasFatalFailure())
        return;
    ASSERT_EQ(SetMetadata(file.FileHandle(), "LIST", InfoList()), 0);
    ASSERT_EQ(SetMetadata(file.FileHandle(), "bext", BextChunk()), 0);
    Bytes back;
    ASSERT_EQ(GetMetadata(file.FileHandle(), "LIST", &back), 0);
    EXPECT_EQ(back, InfoList());
    ASSERT_EQ(GetMetadata(file.FileHandle(), "bext", &back), 0);
    EXPECT_EQ(back, BextChunk());
    file.Dispose();

    std::string info = Capture("sndfile-info '" + path + "' 2>&1");
    EXPECT_NE(info.find("written by sondrel"), std::string::npos) << info;
    EXPECT_NE(info.find("bext : 602"), std::string::npos) << info;
    // sox stops reading at the audio, so ffmpeg witnesses the broadcast extension's fields.
    std::string probe = Capture("ffprobe -hide_banner '" + path + "' 2>&1");
    EXPECT_NE(probe.find("sondrel bext"), std::string::npos) << probe;
    EXPECT_NE(probe.find("Sondrel"), std::string::npos) << probe;

    // The audio decodes as before, through sox as through the bytes.
    EXPECT_EQ(Audio(ReadFile(path)), audioBefore);
    EXPECT_EQ(Capture("sox '" + path + "' -t raw - | md5sum"),
              Capture("sox '" + source + "' -t raw - | md5sum"));
}

TEST_F(ServicesTest, TheTwoCallsOrderTheTypeCodeDifferentlyYetNameOneChunk) {
    std::string path = TempDir() + "/order.wav";
    testing_support::WriteFile(path, PcmWave(1, 8000, 16, 100));
    HostFile file(plugin_);
    Open(file, path, 1);
    if (HasFatalFailure())
        return;
    ASSERT_EQ(SetMetadata(file.FileHandle(), "abcd", Bytes{1, 2, 3}), 0);
    Bytes back;
    ASSERT_EQ(GetMetadata(file.FileHandle(), "abcd", &back), 0);
    EXPECT_EQ(back, (Bytes{1, 2, 3}));
    file.Dispose();
    Bytes bytes = ReadFile(path);
    EXPECT_EQ(std::string(bytes.end() - 12, bytes.end() - 8), "abcd") << "the id as stored";
}

TEST_F(ServicesTest, RequestsWithoutDataOrFileAreRefused) {
    // A first field of 0 is refused before anything else, and offset 12 is left alone.
    for (uint32_t selector : {hostsdk::kGetMetadata, hostsdk::kSetMetadata}) {
        GuardedRecord request(MetadataRequest::kSize);
        MetadataRequest::First::Put(request.data(), 0);
        EXPECT_EQ(plugin_.Call(selector, 0u, request.address()), 5);
        EXPECT_TRUE(request.UntouchedExcept({{0, 4}}));
    }
    // Without an open file the library answers for the invalid handle.
    Bytes data;
    EXPECT_EQ(GetMetadata(hostsdk::kClosedFileHandle, "note", &data), ERROR_INVALID_HANDLE);
    EXPECT_EQ(data.size(), 0u);
    EXPECT_EQ(SetMetadata(0, "note", Bytes{1}), ERROR_INVALID_HANDLE);

    for (uint32_t closed : {0u, hostsdk::kClosedFileHandle}) {
        GuardedRecord none(TimecodeRequest::kSize);
        EXPECT_EQ(plugin_.Call(hostsdk::kGetTimecode, closed, none.address()), 33);
        EXPECT_TRUE(none.ChangedOffsets().empty());
        GuardedRecord set(TimecodeRequest::kSize);
        TimecodeRequest::First::Put(set.data(), 1);
        EXPECT_EQ(plugin_.Call(hostsdk::kSetTimecode, closed, set.address()), 33);
        TimecodeRequest::First::Put(set.data(), 0);
        EXPECT_EQ(plugin_.Call(hostsdk::kSetTimecode, closed, set.address()), 1);
    }
}

TEST_F(ServicesTest, MetadataRequestsAnswerAsTheLibraryDoes) {
    std::string path = TempDir() + "/codes.wav";
    testing_support::WriteFile(path, PcmWave(1, 8000, 16, 100));
    HostFile file(plugin_);
    Open(file, path, 0);
    if (HasFatalFailure())
        return;
    Bytes data;
    EXPECT_EQ(GetMetadata(file.FileHandle(), "none", &data), 1168) << "not found";
    // A read-only file: the library's own code, and nothing changes.
    EXPECT_EQ(SetMetadata(file.FileHandle(), "note", Bytes{1, 2}), ERROR_ACCESS_DENIED);
    EXPECT_EQ(ReadFile(path), PcmWave(1, 8000, 16, 100));
    file.Dispose();
}

TEST_F(ServicesTest, TimecodeRoundTripsWithItsTextsCut) {
    std::string path = TempDir() + "/timecode.wav";
    Bytes original = PcmWave(2, 8000, 16, 1000);
    testing_support::WriteFile(path, original);
    HostFile file(plugin_);
    Open(file, path, 1);
    if (HasFatalFailure())
        return;

    GuardedRecord get(TimecodeRequest::kSize);
    EXPECT_EQ(plugin_.Call(hostsdk::kGetTimecode, file.FileHandle(), get.address()), 0);
    EXPECT_EQ(get.data()[8], 0) << "no timecode yet: empty texts";

    unsigned char set[TimecodeRequest::kSize] = {};
    TimecodeRequest::First::Put(set, 1);
    memset(TimecodeRequest::Text1::Address(set), '1', 18);
    memcpy(TimecodeRequest::Text2::Address(set), "25", 2);
    memset(TimecodeRequest::Text5::Address(set), '5', 256); // no zero in its field at all
    EXPECT_EQ(plugin_.Call(hostsdk::kSetTimecode, file.FileHandle(), FromPointer(set)), 0);

    GuardedRecord back(TimecodeRequest::kSize);
    EXPECT_EQ(plugin_.Call(hostsdk::kGetTimecode, file.FileHandle(), back.address()), 0);
    auto text = [&](size_t offset) {
        return std::string(reinterpret_cast<const char*>(back.data() + offset));
    };
    EXPECT_EQ(text(8), std::string(17, '1'));
    EXPECT_EQ(text(34), "25");
    EXPECT_EQ(text(60), "");
    EXPECT_EQ(text(140), std::string(255, '5'));
    EXPECT_TRUE(back.UntouchedExcept({{8, 18}, {34, 3}, {60, 1}, {100, 1}, {140, 256}}));

    TimecodeRequest::First::Put(set, 0);
    EXPECT_EQ(plugin_.Call(hostsdk::kSetTimecode, file.FileHandle(), FromPointer(set)), 1);
    file.Dispose();
    EXPECT_EQ(Audio(ReadFile(path)), Audio(original));
}

// Every PCM and float file of the shared reference set: the trimmed copy opens in sox and
// libsndfile with the frames asked for, and its samples are the source's range byte for byte.
TEST_F(ServicesTest, TrimmedCopiesOfTheReferenceFilesOpenElsewhere) {
    if (!RequireTool("sox") || !RequireTool("soxi"))
        return;
    int tried = 0;
    for (const ReferenceFile& ref : ReferenceFiles()) {
        if (ref.compressed || ref.path.empty())
            continue;
        SCOPED_TRACE(ref.name);
        ++tried;
        SndfileFacts facts = ReadWithSndfile(ref.path);
        ASSERT_TRUE(facts.ok);
        const uint32_t frameSize = uint32_t(ref.bitsPerSample / 8) * ref.channels;
        const uint32_t first = uint32_t(facts.frames / 5);
        const uint32_t frames = uint32_t(facts.frames / 2) | 1; // odd: 8-bit mono needs a pad
        HostFile file(plugin_);
        Open(file, ref.path, 0, true);
        if (HasFatalFailure())
            return;
        unsigned char query[hostsdk::TrimQuery::kSize] = {};
        hostsdk::TrimQuery::Record::Put(query, RecordOf(file));
        EXPECT_EQ(plugin_.Call(hostsdk::kQueryTrim, FromPointer(query), 0u), 0);
        std::string out = TempDir() + "/trimmed-" + ref.name;
        std::u16string wideOut = hostsdk::Utf8ToUtf16(out);
        unsigned char request[hostsdk::TrimRequest::kSize] = {};
        hostsdk::TrimRequest::Record::Put(request, RecordOf(file));
        hostsdk::TrimRequest::FirstFrame::Put(request, first);
        hostsdk::TrimRequest::FrameCount::Put(request, frames);
        hostsdk::TrimRequest::Destination::Put(request, FromPointer(wideOut.c_str()));
        EXPECT_EQ(plugin_.Call(hostsdk::kTrimFile, file.AccessRecord(), request), 0);
        file.Dispose();

        StoredChunks source = ReadStoredChunks(ref.path);
        StoredChunks copy = ReadStoredChunks(out);
        Bytes sourceBytes = ReadFile(ref.path), copyBytes = ReadFile(out);
        ASSERT_EQ(copy.dataSize, uint64_t(frames) * frameSize);
        EXPECT_EQ(copyBytes.size() % 2, 0u);
        EXPECT_EQ(At32(copyBytes, 4), copyBytes.size() - 8);
        EXPECT_TRUE(
            std::equal(copyBytes.begin() + copy.dataOffset,
                       copyBytes.begin() + copy.dataOffset + copy.dataSize,
                       sourceBytes.begin() + source.dataOffset + uint64_t(first) * frameSize))
            << "samples differ from the source's range";
        EXPECT_EQ(ReadWithSndfile(out).frames, int64_t(frames));
        EXPECT_EQ(Capture("soxi -s '" + out + "' 2>/dev/null"), std::to_string(frames) + "\n");
        // sox decodes the copy exactly as it decodes that range of the source.
        EXPECT_EQ(Capture("sox '" + out + "' -t f32 - | md5sum"),
                  Capture("sox '" + ref.path + "' -t f32 - trim " + std::to_string(first) + "s " +
                          std::to_string(frames) + "s | md5sum"));
    }
    EXPECT_GT(tried, 5);
}

// The host holds the file open for writing: the copy's read handle, which shares reading
// only, cannot open it.
TEST_F(ServicesTest, ASourceOpenForWritingCannotBeTrimmed) {
    std::string path = TempDir() + "/held.wav";
    testing_support::WriteFile(path, PcmWave(1, 8000, 16, 100));
    HostFile file(plugin_);
    Open(file, path, 1, true);
    if (HasFatalFailure())
        return;
    std::u16string out = hostsdk::Utf8ToUtf16(TempDir() + "/held-copy.wav");
    unsigned char request[hostsdk::TrimRequest::kSize] = {};
    hostsdk::TrimRequest::Record::Put(request, RecordOf(file));
    hostsdk::TrimRequest::FrameCount::Put(request, 10);
    hostsdk::TrimRequest::Destination::Put(request, FromPointer(out.c_str()));
    EXPECT_EQ(plugin_.Call(hostsdk::kTrimFile, file.AccessRecord(), request), 31);
    file.Dispose();
}

} // namespace
