// The four metadata and timecode selectors and the trim selectors through xImportEntry, on
// files opened as a host opens them, with outside programs (libsndfile, sox) as witnesses.
#include "support/media.h"
#include "support/plugin_fixture.h"
#include "support/reference_files.h"
#include "audio/wave_file_record.h"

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

std::vector<float> Decode(const HostFile& file, uint32_t channels, int64_t first, uint32_t count);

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

// Offset 12 of a metadata request: the host may state its buffer's capacity there, and is
// then never overrun; a host that leaves 0 there (as the request's layout has it: the size is
// written by the call) gets its data all the same.
// Offset 12 is GetMetadata's output only: a host that reuses its request after reading a
// smaller chunk (its size left there) gets the data it asks next, as the protocol (the size
// first, then a buffer of that size) promises.
TEST_F(ServicesTest, GetMetadataFillsTheBufferWhateverOffset12Holds) {
    std::string path = TempDir() + "/capacity.wav";
    const Bytes note = {'n', 'o', 't', 'e', ' ', 't', 'e', 'x', 't', '!'};
    testing_support::WriteFile(
        path, WaveFile({RiffChunk::Data("fmt ", FormatData(1, 1, 8000, 16)),
                        RiffChunk::Data("data", Bytes(200, 3)), RiffChunk::Data("note", note)}));
    HostFile file(plugin_);
    Open(file, path, 0);
    if (HasFatalFailure())
        return;
    struct Case {
        const char* name;
        uint32_t capacity;
        bool buffer;
        int32_t expected;
        bool filled;
    };
    const Case cases[] = {
        {"0: not stated", 0, true, 0, true},
        {"the size a first call gave", 10, true, 0, true},
        {"more than the size", 4096, true, 0, true},
        {"a smaller chunk's size left there", 9, true, 0, true},
        {"no buffer: the size alone", 0, false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GuardedRecord buffer(16);
        GuardedRecord request(MetadataRequest::kSize);
        MetadataRequest::First::Put(request.data(), 1);
        memcpy(request.data() + 8, "note", 4);
        MetadataRequest::Size::Put(request.data(), c.capacity);
        MetadataRequest::Buffer::Put(request.data(), c.buffer ? buffer.address() : 0);
        EXPECT_EQ(plugin_.Call(hostsdk::kGetMetadata, file.FileHandle(), request.address()),
                  c.expected);
        EXPECT_EQ(MetadataRequest::Size::Get(request.data()), note.size());
        EXPECT_TRUE(request.UntouchedExcept({{0, 4}, {8, 4}, {12, 4}, {16, 4}}));
        if (c.filled) {
            EXPECT_TRUE(std::equal(note.begin(), note.end(), buffer.data()));
            EXPECT_TRUE(buffer.UntouchedExcept({{0, note.size()}}));
        } else {
            EXPECT_TRUE(buffer.UntouchedExcept({}));
        }
    }
    file.Dispose();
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

    // No request at all, on an open file: each handler refuses it.
    std::string path = TempDir() + "/null_request.wav";
    testing_support::WriteFile(path, PcmWave(1, 8000, 16, 100));
    HostFile file(plugin_);
    Open(file, path, 0);
    if (HasFatalFailure())
        return;
    EXPECT_EQ(plugin_.Call(hostsdk::kGetMetadata, file.FileHandle(), 0u), 5);
    EXPECT_EQ(plugin_.Call(hostsdk::kSetMetadata, file.FileHandle(), 0u), 5);
    EXPECT_EQ(plugin_.Call(hostsdk::kGetTimecode, file.FileHandle(), 0u), 1);
    EXPECT_EQ(plugin_.Call(hostsdk::kSetTimecode, file.FileHandle(), 0u), 1);
    file.Dispose();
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

// A write never changes what the importer decodes: where the only place for it would be a
// chunk that holds the audio (the data chunk nested in a LIST, as the regression file has
// it), its data would bring audio of its own, or the file's growth or new RIFF size would
// give the importer other chunks or other audio bytes, it is refused and the file stays as
// it was. A timecode that cannot be written is answered 1, not 0.
TEST_F(ServicesTest, AWriteNeverChangesTheAudio) {
    Bytes regression =
        ReadFile(std::string(SONDREL_SOURCE_DIR) + "/tests/fuzz/wave/list-holding-data.bin");
    ASSERT_GT(regression.size(), 4u);
    Bytes pcm(400);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = uint8_t(i * 13);
    auto fmt = [] { return RiffChunk::Data("fmt ", FormatData(1, 2, 8000, 16, 4, 32000)); };
    auto data = [&] { return RiffChunk::Data("data", pcm); };
    Bytes listWithData = RiffChunk::List("LIST", "wavl", {data()}).Serialize();
    listWithData.erase(listWithData.begin(), listWithData.begin() + 8); // the chunk's data
    Bytes nestedDeeper =
        RiffChunk::List("LIST", "INFO", {RiffChunk::List("LIST", "deep", {fmt()})}).Serialize();
    nestedDeeper.erase(nestedDeeper.begin(), nestedDeeper.begin() + 8);
    auto riffSized = [](Bytes file, uint32_t size) {
        for (int i = 0; i < 4; ++i)
            file[4 + i] = uint8_t(size >> (8 * i));
        return file;
    };
    auto overlong = [&] {
        Bytes chunk = data().Serialize();
        chunk[4] += 2; // 402 bytes declared, 400 held
        return RiffChunk::Raw(chunk);
    };
    auto plus = [](Bytes file, const Bytes& more) {
        file.insert(file.end(), more.begin(), more.end());
        return file;
    };
    struct Case {
        const char* name;
        Bytes file;
        Bytes list; // the LIST written
        bool written;
        bool timecodeWritten = true;
        const char* type = "LIST"; // the chunk written
    };
    // A LIST whose last 4 bytes start a data chunk's header: the importer reads that chunk's
    // audio from after the list, where the library sees a chunk "zzzz" (the data's size
    // bytes as its id). Only the check that the chunk replaced holds no audio refuses it.
    // Its audio begins with bytes that a walk taking the data chunk's size as 0 reads as a
    // whole chunk to the end of the file: id 01 02 03 04, size 392.
    Bytes chained = pcm;
    memcpy(chained.data(), "\x01\x02\x03\x04\x88\x01\x00\x00", 8);
    Bytes neverWritten = riffSized(WaveFile({fmt(), RiffChunk::Data("data", chained, 0)}), 0);
    Bytes straddling =
        WaveFile({fmt(), RiffChunk::Data("LIST", {'w', 'a', 'v', 'l', 'd', 'a', 't', 'a'}),
                  RiffChunk::Raw({'z', 'z', 'z', 'z', 144, 1, 0, 0})});
    straddling.insert(straddling.end(), pcm.begin(), pcm.end());
    for (int i = 0; i < 4; ++i)
        straddling[4 + i] = uint8_t((straddling.size() - 8) >> (8 * i));
    Bytes wavlList =
        RiffChunk::List("LIST", "wavl", {RiffChunk::Data("note", Bytes(4, 1))}).Serialize();
    wavlList.erase(wavlList.begin(), wavlList.begin() + 8);
    const Case cases[] = {
        // An INFO list takes the place of an INFO list only: the lists holding the audio stay.
        {"the regression file: data in the only LIST",
         Bytes(regression.begin() + 4, regression.end()), InfoList(), true},
        {"fmt in a LIST", WaveFile({RiffChunk::List("LIST", "wavl", {fmt()}), data()}), InfoList(),
         true},
        {"data in the last of two LISTs",
         WaveFile({fmt(), RiffChunk::List("LIST", "INFO", {}),
                   RiffChunk::List("LIST", "wavl", {data()})}),
         InfoList(), true},
        {"data in the LIST of the type written",
         WaveFile({fmt(), RiffChunk::List("LIST", "wavl", {data()})}), wavlList, false},
        {"a LIST whose data holds a data chunk", WaveFile({fmt(), data()}), listWithData, false},
        {"a LIST whose data holds fmt two lists down", WaveFile({fmt(), data()}), nestedDeeper,
         false},
        // A LIST of metadata is written as before, in place or after the audio.
        {"data in an earlier LIST than the one written",
         WaveFile({fmt(), RiffChunk::List("LIST", "wavl", {data()}),
                   RiffChunk::List("LIST", "INFO", {})}),
         InfoList(), true},
        {"a plain file", WaveFile({fmt(), data()}), InfoList(), true},
        // The importer reads the first RIFF chunk only as far as its size: a RIFF size that
        // ends before the data hides it, and the size that an appended chunk brings would
        // show it (a size of 0 to 3 is a placeholder, read as the whole file).
        {"a RIFF size that ends before a later data chunk",
         plus(WaveFile({fmt(), data()}), {'d', 'a', 't', 'a', 4, 0, 0, 0, 1, 2, 3, 4}), InfoList(),
         false, false},
        {"a RIFF size of 0", riffSized(WaveFile({fmt(), data()}), 0), InfoList(), true},
        // Writers that leave the last pad byte out of the RIFF size: nothing hidden.
        {"a RIFF size without the last pad byte",
         riffSized(WaveFile({fmt(), RiffChunk::Data("data", Bytes(401, 7))}), 4 + 24 + 8 + 401),
         InfoList(), true},
        // A data chunk that declares more than the file holds, inside a whole LIST: every
        // appended byte would be audio.
        {"data in a LIST declaring more than the file holds",
         WaveFile({fmt(), RiffChunk::List("LIST", "wavl", {overlong()})}), InfoList(), false,
         false},
        // A plain chunk after the RIFF chunk (a tag some writers add) is read as nothing once
        // the RIFF size covers it.
        {"a plain chunk after the RIFF chunk",
         plus(WaveFile({fmt(), data()}), {'i', 'd', '3', ' ', 4, 0, 0, 0, 'T', 'A', 'G', 0}),
         InfoList(), true},
        // An ID3 tag after the RIFF chunk: the new chunk goes before it, inside the RIFF chunk.
        {"an ID3 tag after the RIFF chunk",
         plus(WaveFile({fmt(), data()}), {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 4, 'T', 'A', 'G', 0}),
         InfoList(), true},
        {"a chunk the importer reads as audio after the list its header starts in", straddling,
         Bytes(400, 0x11), false, false, "zzzz"},
        // A recording never finalized: data and RIFF size 0, the audio to the end of the file.
        // The library sees chunk headers in the audio; every byte appended would be audio.
        {"a data chunk whose size was never written", neverWritten, InfoList(), false, false},
        {"the same, the chunk its audio holds", neverWritten, Bytes(392, 1), false, false,
         "\x01\x02\x03\x04"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = TempDir() + "/keeps-audio" + std::to_string(++n) + ".wav";
        testing_support::WriteFile(path, c.file);
        HostFile before(plugin_);
        Open(before, path, 0, true);
        if (HasFatalFailure())
            return;
        std::vector<float> audio = Decode(before, 2, 0, 100);
        const int64_t frames =
            hostsdk::AsPointer<sondrel::WaveFileRecord>(RecordOf(before))->stream->frameCount;
        before.Dispose();

        HostFile file(plugin_);
        Open(file, path, 1);
        if (HasFatalFailure())
            return;
        int32_t result = SetMetadata(file.FileHandle(), c.type, c.list);
        // Timecode goes in a chunk of its own, appended: the audio stays where it is.
        unsigned char timecode[TimecodeRequest::kSize] = {};
        TimecodeRequest::First::Put(timecode, 1);
        memcpy(TimecodeRequest::Text1::Address(timecode), "01:00:00:00", 11);
        EXPECT_EQ(plugin_.Call(hostsdk::kSetTimecode, file.FileHandle(), FromPointer(timecode)),
                  c.timecodeWritten ? 0 : 1);
        file.Dispose();
        if (c.written) {
            EXPECT_EQ(result, 0);
        } else {
            EXPECT_EQ(result, 87); // ERROR_INVALID_PARAMETER: a chunk that may not be written
            Bytes now = ReadFile(path);
            if (c.timecodeWritten) {
                ASSERT_GE(now.size(), c.file.size());
                EXPECT_TRUE(std::equal(c.file.begin() + 8, c.file.end(), now.begin() + 8))
                    << "only the timecode was added";
            } else {
                EXPECT_EQ(now, c.file) << "nothing was written";
            }
        }
        HostFile after(plugin_);
        Open(after, path, 0, true);
        if (HasFatalFailure())
            return;
        EXPECT_EQ(Decode(after, 2, 0, 100), audio);
        auto* record = hostsdk::AsPointer<sondrel::WaveFileRecord>(RecordOf(after));
        EXPECT_EQ(record->stream->frameCount, frames);
        after.Dispose();
    }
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

// A timecode that does not reach the file is no success: a read-only file and a file that
// is no RIFF file (the 3-byte regression file) answer 1 and stay as they were.
TEST_F(ServicesTest, ATimecodeThatCannotBeWrittenIsNotASuccess) {
    Bytes regression = ReadFile(std::string(SONDREL_SOURCE_DIR) +
                                "/tests/fuzz/services/set-timecode-success-without-write.bin");
    ASSERT_GT(regression.size(), 4u);
    const struct {
        const char* name;
        Bytes file;
        int32_t mode;
    } cases[] = {{"a read-only file", PcmWave(1, 8000, 16, 100), 0},
                 {"no RIFF file", Bytes(regression.begin() + 4, regression.end()), 1}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = TempDir() + "/unwritten" + std::to_string(++n) + ".wav";
        testing_support::WriteFile(path, c.file);
        HostFile file(plugin_);
        Open(file, path, c.mode);
        if (HasFatalFailure())
            return;
        unsigned char set[TimecodeRequest::kSize] = {};
        TimecodeRequest::First::Put(set, 1);
        memcpy(TimecodeRequest::Text1::Address(set), "01:00:00:00", 11);
        EXPECT_EQ(plugin_.Call(hostsdk::kSetTimecode, file.FileHandle(), FromPointer(set)), 1);
        file.Dispose();
        EXPECT_EQ(ReadFile(path), c.file);
    }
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

// Decoded frames [first, first + count) of every presented channel, channel after channel.
std::vector<float> Decode(const HostFile& file, uint32_t channels, int64_t first, uint32_t count) {
    std::vector<float> out(size_t(channels) * count, 9.0f);
    std::vector<float*> pointers;
    for (uint32_t c = 0; c < channels; ++c)
        pointers.push_back(out.data() + size_t(c) * count);
    EXPECT_EQ(file.Import(file.Records().front(), first, count, pointers.data()), 0);
    return out;
}

// Extensible formats whose cbSize does not match the bytes the fmt chunk holds: the copy of a
// success must import as the source's range, and open in libsndfile, whatever the source said.
TEST_F(ServicesTest, EveryCopyCalledASuccessImportsAsTheSourceRange) {
    Bytes samples;
    for (int i = 0; i < 600; ++i)
        AppendLE16(samples, uint32_t(i * 97 - 20000));
    auto extensible = [&](uint16_t cbSize, size_t extra, uint16_t subFormat) {
        Bytes format = ExtensibleFormatData(2, 44100, 16, 3, subFormat);
        format[16] = uint8_t(cbSize);
        format[17] = uint8_t(cbSize >> 8);
        format.insert(format.end(), extra, 0x5A);
        return format;
    };
    Bytes regression = ReadFile(std::string(SONDREL_SOURCE_DIR) +
                                "/tests/fuzz/wave/trim-extensible-short-cbsize.bin");
    ASSERT_GT(regression.size(), 4u);
    struct Case {
        const char* name;
        Bytes file;
    };
    const Case cases[] = {
        {"the regression file", Bytes(regression.begin() + 4, regression.end())},
        {"extensible, cbSize 22", WaveFile({RiffChunk::Data("fmt ", extensible(22, 0, 1)),
                                            RiffChunk::Data("data", samples)})},
        {"extensible, cbSize 6", WaveFile({RiffChunk::Data("fmt ", extensible(6, 0, 1)),
                                           RiffChunk::Data("data", samples)})},
        {"extensible, cbSize 0 and 8 bytes more",
         WaveFile(
             {RiffChunk::Data("fmt ", extensible(0, 8, 1)), RiffChunk::Data("data", samples)})},
        {"extensible, cbSize past the chunk",
         WaveFile(
             {RiffChunk::Data("fmt ", extensible(900, 0, 1)), RiffChunk::Data("data", samples)})},
    };
    const uint32_t first = 17, count = 101;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = TempDir() + "/trim-source" + std::to_string(++n) + ".wav";
        std::string out = TempDir() + "/trim-copy" + std::to_string(n) + ".wav";
        testing_support::WriteFile(path, c.file);
        HostFile source(plugin_);
        Open(source, path, 0, true);
        if (HasFatalFailure())
            return;
        std::u16string wideOut = hostsdk::Utf8ToUtf16(out);
        unsigned char request[hostsdk::TrimRequest::kSize] = {};
        hostsdk::TrimRequest::Record::Put(request, RecordOf(source));
        hostsdk::TrimRequest::FirstFrame::Put(request, first);
        hostsdk::TrimRequest::FrameCount::Put(request, count);
        hostsdk::TrimRequest::Destination::Put(request, FromPointer(wideOut.c_str()));
        ASSERT_EQ(plugin_.Call(hostsdk::kTrimFile, source.AccessRecord(), request), 0);
        std::vector<float> expected = Decode(source, 2, first, count);
        source.Dispose();

        HostFile copy(plugin_);
        Open(copy, out, 0, true);
        if (HasFatalFailure())
            return;
        auto* record = hostsdk::AsPointer<sondrel::WaveFileRecord>(RecordOf(copy));
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->stream->frameCount, int64_t(count));
        EXPECT_EQ(Decode(copy, 2, 0, count), expected);
        copy.Dispose();
        SndfileFacts facts = ReadWithSndfile(out);
        EXPECT_TRUE(facts.ok);
        EXPECT_EQ(facts.frames, int64_t(count));
        EXPECT_EQ(facts.channels, 2);
    }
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

// A file without a data chunk takes no LIST holding one: written, it would give the file
// audio of the list's bytes, as on a readable file. The last case is a data chunk's id at
// the list's end, whose size the importer reads from the JUNK header that the write leaves
// after it (found by fuzzing: the file then described as audio, 33 in place of 29).
TEST_F(ServicesTest, AListHoldingAudioIsRefusedAlsoWhereTheFileHasNoData) {
    auto listOf = [](const char* type, std::vector<RiffChunk> children) {
        Bytes list = RiffChunk::List("LIST", type, std::move(children)).Serialize();
        return Bytes(list.begin() + 8, list.end());
    };
    struct Case {
        const char* name;
        Bytes list;
    };
    const Case cases[] = {
        {"data", listOf("INFO", {RiffChunk::Data("data", Bytes(8, 0))})},
        {"fmt", listOf("wavl", {RiffChunk::Data("fmt ", FormatData(1, 1, 8000, 8, 1, 8000))})},
        {"a data id cut by the list's end", {'I', 'N', 'F', 'O', 'd', 'a', 't', 'a'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = TempDir() + "/no-data.wav";
        const Bytes before =
            WaveFile({RiffChunk::Data("fmt ", FormatData(1, 2, 8000, 16, 4, 32000)),
                      RiffChunk::List("LIST", "INFO", {RiffChunk::Data("INAM", Bytes(4, 'n'))})});
        testing_support::WriteFile(path, before);
        HostFile file(plugin_);
        Open(file, path, 1);
        if (HasFatalFailure())
            return;
        EXPECT_EQ(SetMetadata(file.FileHandle(), "LIST", c.list), 87);
        file.Dispose();
        EXPECT_EQ(ReadFile(path), before);
        HostFile again(plugin_);
        ASSERT_EQ(again.Open(path, 0), 0);
        EXPECT_EQ(again.DescribeChannel(0).code, 29);
    }
}
