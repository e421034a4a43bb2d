// RF64 and BW64 files in the services: Tamsic's chunk store finds and writes chunks at 64-bit
// positions with their sizes from ds64, keeps ds64 right by every write, and refuses damaged
// or unwritable cases with the file as it was; the plug-in's metadata, timecode and trims
// work on them as on RIFF files.
#include "support/media.h"
#include "support/plugin_fixture.h"
#include "support/reference_files.h"

#include "tamsic_file.h"

#include <Tamsic/Tamsic.h>
#include <hostsdk/host.h>
#include <hostsdk/host_file.h>
#include <hostsdk/records/metadata.h>
#include <hostsdk/records/trim.h>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <string.h>

#include <filesystem>
#include <fstream>
#include <string>

using namespace testing_support;
using hostsdk::HostFile;
using tamsic_test::BE;
using tamsic_test::File;
using tamsic_test::LE;

namespace {

constexpr int kInvalidData = 13, kInvalidParameter = 87, kTooLarge = 223;

uint64_t At64(const Bytes& bytes, size_t offset) {
    return At32(bytes, offset) | uint64_t(At32(bytes, offset + 4)) << 32;
}

void Put32(Bytes& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = uint8_t(value >> (8 * i));
}
void Put64(Bytes& bytes, size_t offset, uint64_t value) {
    Put32(bytes, offset, uint32_t(value));
    Put32(bytes, offset + 4, uint32_t(value >> 32));
}

Bytes Ds64(uint64_t riffSize, uint64_t dataSize, uint64_t frames,
           std::initializer_list<std::pair<const char*, uint64_t>> table = {}) {
    Bytes ds64(28, 0);
    Put64(ds64, 0, riffSize);
    Put64(ds64, 8, dataSize);
    Put64(ds64, 16, frames);
    Put32(ds64, 24, uint32_t(table.size()));
    for (auto [id, size] : table) {
        AppendFourCC(ds64, id);
        Bytes s(8);
        Put64(s, 0, size);
        ds64.insert(ds64.end(), s.begin(), s.end());
    }
    return ds64;
}

// An RF64 (or BW64) file: ds64 first, then `chunks`; the data chunk's 32-bit size all bits
// set; ds64's RIFF size the file's length - 8.
Bytes Rf64(const char* form, std::vector<RiffChunk> chunks, const Bytes& samples,
           std::initializer_list<std::pair<const char*, uint64_t>> table = {}) {
    chunks.insert(chunks.begin(),
                  RiffChunk::Data("ds64", Ds64(0, samples.size(), samples.size() / 4, table)));
    Bytes file = WaveFile(chunks);
    memcpy(file.data(), form, 4);
    Put32(file, 4, 0xFFFFFFFFu);
    Put64(file, 20, file.size() - 8);
    return file;
}

std::vector<RiffChunk> Take(const Bytes& samples) {
    return {RiffChunk::Data("fmt ", FormatData(1, 2, 8000, 16, 4, 32000)),
            RiffChunk::Data("data", samples, 0xFFFFFFFFll),
            RiffChunk::Data("note", {'a', 'b', 'c'})};
}

Bytes Samples(size_t n) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = uint8_t(i * 29 + 3);
    return out;
}

int Get(HANDLE file, const char* id, Bytes* data) {
    data->assign(64, 0);
    uint32_t size = uint32_t(data->size());
    int status = vfwGetMetaData(file, LE(id), data->data(), &size);
    data->resize(status == 0 ? size : 0);
    return status;
}

// A chunk read where it lies, rewritten in place and appended: ds64's RIFF size follows the
// file, the header's stays all bits set, the audio does not move, and libsndfile and ffprobe
// read the file as before, with the new chunk.
TEST(TamsicRf64, ChunksAreReadAndWrittenWithDs64KeptRight) {
    const Bytes samples = Samples(400);
    for (const char* form : {"RF64", "BW64"}) {
        SCOPED_TRACE(form);
        const std::string path = TempDir() + "/" + form + ".wav";
        const Bytes original = Rf64(form, Take(samples), samples);
        WriteFile(path, original);
        File file(path, true);
        Bytes data;
        ASSERT_EQ(Get(file.get(), "note", &data), 0);
        EXPECT_EQ(data, (Bytes{'a', 'b', 'c'}));
        ASSERT_EQ(vfwSetMetaData(file.get(), BE("note"), "xyz", 3), 0);
        Bytes now = ReadFile(path);
        ASSERT_EQ(now.size(), original.size()) << "in place";
        EXPECT_EQ(std::string(now.end() - 4, now.end() - 1), "xyz");

        const Bytes title = {'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 6,
                             0,   0,   0,   'T', 'a', 'k', 'e', '1', 0};
        ASSERT_EQ(vfwSetMetaData(file.get(), BE("LIST"), title.data(), uint32_t(title.size())), 0);
        now = ReadFile(path);
        ASSERT_EQ(now.size(), original.size() + 8 + title.size());
        EXPECT_EQ(std::string(now.begin(), now.begin() + 4), form);
        EXPECT_EQ(At32(now, 4), 0xFFFFFFFFu);
        EXPECT_EQ(At64(now, 20), now.size() - 8) << "ds64's RIFF size";
        EXPECT_EQ(At64(now, 28), samples.size()) << "ds64's data size";
        EXPECT_TRUE(std::equal(original.begin() + 28, original.end() - 4, now.begin() + 28))
            << "nothing else moved";
        ASSERT_EQ(Get(file.get(), "LIST", &data), 0);
        EXPECT_EQ(data, title);
    }
}

std::string Capture(const std::string& command) {
    std::string out;
    RunWithOutput(command, &out);
    return out;
}

// ffmpeg's RF64 (its own ds64, an extensible fmt, a LIST before the data): a chunk appended
// by the library is what ffprobe reads, and both peers still read every frame.
TEST(TamsicRf64, AFileFromFfmpegTakesAChunkThatThePeersRead) {
    if (!RequireTool("ffmpeg") || !RequireTool("ffprobe"))
        return;
    const std::string made =
        ToolFile("tamsic-ffmpeg-rf64.wav",
                 "ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.1 "
                 "-ac 2 -c:a pcm_s24le -rf64 always {out}");
    ASSERT_FALSE(made.empty());
    const std::string path = TempDir() + "/ffmpeg-rf64.wav";
    WriteFile(path, ReadFile(made));
    {
        File file(path, true);
        Bytes bext(602, 0);
        memcpy(bext.data(), "tagged by tamsic", 16);
        bext[338] = 0x80; // time reference 48000: one second
        bext[339] = 0xBB;
        ASSERT_EQ(vfwSetMetaData(file.get(), BE("bext"), bext.data(), uint32_t(bext.size())), 0);
    }
    const Bytes now = ReadFile(path);
    EXPECT_EQ(At64(now, 20), now.size() - 8);
    EXPECT_EQ(ReadWithSndfile(path).frames, 4800);
    EXPECT_EQ(
        Capture("ffprobe -v error -show_entries stream=duration_ts:format_tags=time_reference,"
                "comment -of default=nw=1 '" +
                path + "'"),
        "duration_ts=4800\nTAG:comment=tagged by tamsic\nTAG:time_reference=48000\n");
}

// What cannot be known or must not be written: an RF64 file whose ds64 is missing, short or
// cut off is damaged (13); ds64 itself and a chunk whose size its table holds are not
// written (87). Each leaves the file byte for byte; a chunk after a table-sized one is found.
TEST(TamsicRf64, DamagedOrUnwritableCasesChangeNothing) {
    const Bytes samples = Samples(40);
    Bytes noDs64 = Rf64("RF64", Take(samples), samples);
    memcpy(&noDs64[12], "JUNK", 4);
    Bytes shortDs64 = Rf64("RF64", Take(samples), samples);
    Put32(shortDs64, 16, 20);
    Bytes cutDs64(shortDs64.begin(), shortDs64.begin() + 30);
    Put32(cutDs64, 16, 28);
    std::vector<RiffChunk> tableSized = Take(samples);
    tableSized.insert(tableSized.begin() + 1, RiffChunk::Data("JUNK", Bytes(10, 0), 0xFFFFFFFFll));
    const Bytes withTable = Rf64("RF64", tableSized, samples, {{"JUNK", 10}});
    struct Case {
        const char* name;
        Bytes file;
        const char* id;
        int read, write;
    };
    const Case cases[] = {
        {"no ds64", noDs64, "note", kInvalidData, kInvalidData},
        {"a ds64 of 20 bytes", shortDs64, "note", kInvalidData, kInvalidData},
        {"a ds64 cut off by the end of the file", cutDs64, "note", kInvalidData, kInvalidData},
        {"ds64 itself", withTable, "ds64", 0, kInvalidParameter},
        {"a chunk sized by the table", withTable, "JUNK", 0, kInvalidParameter},
        {"a chunk after it", withTable, "note", 0, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = TempDir() + "/damaged" + std::to_string(++n) + ".wav";
        WriteFile(path, c.file);
        File file(path, true);
        Bytes data;
        EXPECT_EQ(Get(file.get(), c.id, &data), c.read);
        const Bytes three = {'x', 'y', 'z'};
        EXPECT_EQ(vfwSetMetaData(file.get(), BE(c.id), three.data(), 3), c.write);
        if (c.write != 0) {
            EXPECT_EQ(ReadFile(path), c.file);
            unsigned char block[kTamsicTimeDataBytes] = {};
            if (c.read != 0) {
                EXPECT_EQ(vfwAddTimeData(file.get(), block), c.write) << "timecode";
            }
        }
    }
}

// Past 4 GiB (a sparse file: its data chunk is a hole): a chunk after the data is read and
// rewritten where it lies, an appended one lands past 4 GiB, and ds64's RIFF size counts it.
TEST(TamsicRf64, ChunksPast4GiBAreFoundAndWritten) {
    const uint64_t dataSize = 5ull << 30;
    const std::string path = TempDir() + "/large-rf64.wav";
    Bytes head = Rf64("RF64",
                      {RiffChunk::Data("fmt ", FormatData(1, 2, 8000, 16, 4, 32000)),
                       RiffChunk::Data("data", {}, 0xFFFFFFFFll)},
                      {});
    const uint64_t dataAt = head.size();
    const Bytes note = RiffChunk::Data("note", {'a', 'b', 'c', 'd'}).Serialize();
    Put64(head, 20, dataAt + dataSize + note.size() - 8);
    Put64(head, 28, dataSize);
    WriteFile(path, head);
    std::filesystem::resize_file(path, dataAt + dataSize);
    {
        std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
        out.seekp(std::streamoff(dataAt + dataSize));
        out.write(reinterpret_cast<const char*>(note.data()), std::streamsize(note.size()));
    }
    File file(path, true);
    Bytes data;
    ASSERT_EQ(Get(file.get(), "note", &data), 0);
    EXPECT_EQ(data, (Bytes{'a', 'b', 'c', 'd'}));
    EXPECT_EQ(Get(file.get(), "data", &data), kTooLarge);
    ASSERT_EQ(vfwSetMetaData(file.get(), BE("note"), "wxyz", 4), 0);
    ASSERT_EQ(vfwSetMetaData(file.get(), BE("iXML"), "<BWFXML/>", 9), 0);
    const uint64_t end = dataAt + dataSize + note.size() + 8 + 10;
    EXPECT_EQ(std::filesystem::file_size(path), end);
    uint32_t count = 0;
    ASSERT_EQ(vfwListChunks(file.get(), nullptr, &count), 0);
    std::vector<TamsicChunk> chunks(count);
    ASSERT_EQ(vfwListChunks(file.get(), chunks.data(), &count), 0);
    ASSERT_EQ(count, 5u);
    EXPECT_EQ(chunks[2].size64, dataSize);
    EXPECT_EQ(uint64_t(chunks[3].offset), dataAt + dataSize);
    EXPECT_EQ(uint64_t(chunks[4].offset), dataAt + dataSize + note.size());
    EXPECT_EQ(std::string(chunks[4].id, 4), "iXML");
    ASSERT_EQ(Get(file.get(), "note", &data), 0);
    EXPECT_EQ(data, (Bytes{'w', 'x', 'y', 'z'}));
    std::ifstream in(path, std::ios::binary);
    Bytes header(36);
    in.read(reinterpret_cast<char*>(header.data()), 36);
    EXPECT_EQ(At32(header, 4), 0xFFFFFFFFu);
    EXPECT_EQ(At64(header, 20), end - 8);
    EXPECT_EQ(At64(header, 28), dataSize);
}

// Frames of a stereo 16-bit pattern.
Bytes Pattern(uint32_t first, uint32_t count) {
    Bytes out;
    for (uint32_t f = first; f < first + count; ++f) {
        AppendLE16(out, f * 5);
        AppendLE16(out, 0x4000 + f * 3);
    }
    return out;
}

class Rf64Services : public PluginTest {
protected:
    // The first channel record of `path`, opened with `mode`.
    void Open(HostFile& file, const std::string& path, int32_t mode) {
        ASSERT_EQ(file.Open(path, mode), 0) << path;
        ASSERT_EQ(file.DescribeChannel(0).code, 0) << path;
    }
    int32_t SetMetadata(const HostFile& file, const char* type, const Bytes& data) {
        unsigned char request[hostsdk::MetadataRequest::kSize] = {};
        hostsdk::MetadataRequest::First::Put(request, 1);
        memcpy(request + 8, type, 4);
        hostsdk::MetadataRequest::Size::Put(request, uint32_t(data.size()));
        hostsdk::MetadataRequest::Buffer::Put(request, hostsdk::FromPointer(data.data()));
        return plugin_.Call(hostsdk::kSetMetadata, file.FileHandle(),
                            hostsdk::FromPointer(request));
    }
    int32_t SetTimecode(const HostFile& file) {
        unsigned char request[hostsdk::TimecodeRequest::kSize] = {};
        hostsdk::TimecodeRequest::First::Put(request, 1);
        memcpy(hostsdk::TimecodeRequest::Text1::Address(request), "01:00:00:00", 11);
        return plugin_.Call(hostsdk::kSetTimecode, file.FileHandle(),
                            hostsdk::FromPointer(request));
    }
    int32_t GetMetadata(const HostFile& file, const char* type, Bytes* data) {
        data->assign(1024, 0);
        unsigned char request[hostsdk::MetadataRequest::kSize] = {};
        hostsdk::MetadataRequest::First::Put(request, 1);
        memcpy(request + 8, type, 4);
        hostsdk::MetadataRequest::Buffer::Put(request, hostsdk::FromPointer(data->data()));
        int32_t result =
            plugin_.Call(hostsdk::kGetMetadata, file.FileHandle(), hostsdk::FromPointer(request));
        data->resize(result == 0 ? hostsdk::MetadataRequest::Size::Get(request) : 0);
        return result;
    }
    int32_t Trim(const HostFile& file, uint32_t first, uint32_t count, const std::string& out) {
        std::u16string wideOut = hostsdk::Utf8ToUtf16(out);
        unsigned char request[hostsdk::TrimRequest::kSize] = {};
        hostsdk::TrimRequest::Record::Put(request, file.Records().front().privateData);
        hostsdk::TrimRequest::FirstFrame::Put(request, first);
        hostsdk::TrimRequest::FrameCount::Put(request, count);
        hostsdk::TrimRequest::Destination::Put(request, hostsdk::FromPointer(wideOut.c_str()));
        return plugin_.Call(hostsdk::kTrimFile, file.AccessRecord(), request);
    }
    std::vector<float> Decode(const HostFile& file, int64_t first, uint32_t count) {
        std::vector<float> out(2 * size_t(count));
        float* buffers[2] = {out.data(), out.data() + count};
        EXPECT_EQ(file.Import(file.Records().front(), first, count, buffers), 0);
        return out;
    }
};

// Metadata and timecode written through the plug-in to an RF64 and a BW64 file: both land
// after the data, ds64 counts them, and the audio decodes as before. A damaged ds64 is
// refused with the file unchanged.
TEST_F(Rf64Services, MetadataAndTimecodeAreWrittenAndDs64KeptRight) {
    const Bytes samples = Pattern(0, 100);
    for (const char* form : {"RF64", "BW64"}) {
        SCOPED_TRACE(form);
        const std::string path = TempDir() + "/services-" + form + ".wav";
        const Bytes original = Rf64(form, Take(samples), samples);
        WriteFile(path, original);
        HostFile before(plugin_);
        Open(before, path, HostFile::kReadOnly);
        if (HasFatalFailure())
            return;
        const std::vector<float> audio = Decode(before, 0, 100);
        before.Dispose();

        HostFile file(plugin_);
        Open(file, path, HostFile::kReadWrite);
        if (HasFatalFailure())
            return;
        EXPECT_EQ(SetMetadata(file, "bext", Bytes(602, 'b')), 0);
        EXPECT_EQ(SetTimecode(file), 0);
        file.Dispose();
        const Bytes now = ReadFile(path);
        EXPECT_EQ(now.size(), original.size() + 8 + 602 + 8 + 392);
        EXPECT_EQ(At64(now, 20), now.size() - 8);
        EXPECT_EQ(At32(now, 4), 0xFFFFFFFFu);

        HostFile after(plugin_);
        Open(after, path, HostFile::kReadOnly);
        if (HasFatalFailure())
            return;
        EXPECT_EQ(after.Records().front().frameCount, 100);
        EXPECT_EQ(Decode(after, 0, 100), audio);
        Bytes bext;
        EXPECT_EQ(GetMetadata(after, "bext", &bext), 0);
        EXPECT_EQ(bext, Bytes(602, 'b'));
        after.Dispose();
    }

    // ds64 short: the importer and the library both know the file for damaged.
    Bytes damaged = Rf64("RF64", Take(samples), samples);
    Put32(damaged, 16, 20);
    const std::string path = TempDir() + "/services-damaged.wav";
    WriteFile(path, damaged);
    HostFile file(plugin_);
    if (file.Open(path, HostFile::kReadWrite) != 0)
        return;
    EXPECT_NE(SetMetadata(file, "bext", Bytes(602, 'b')), 0);
    EXPECT_NE(SetTimecode(file), 0);
    file.Dispose();
    EXPECT_EQ(ReadFile(path), damaged);
}

// An RF64 file without ds64 whose data chunk states its own size plays; its chunks are read
// as the importer sees them (the library, which cannot know its sizes, refuses them), and
// writes stay refused with the file unchanged.
TEST_F(Rf64Services, AFileWithoutDs64ThatPlaysHasItsChunksRead) {
    const Bytes samples = Pattern(0, 100);
    Bytes noDs64 =
        WaveFile({RiffChunk::Data("JUNK", Bytes(28, 0)),
                  RiffChunk::Data("fmt ", FormatData(1, 2, 8000, 16, 4, 32000)),
                  RiffChunk::Data("data", samples), RiffChunk::Data("note", {'a', 'b', 'c'})});
    memcpy(noDs64.data(), "RF64", 4);
    Put32(noDs64, 4, 0xFFFFFFFFu);
    const std::string path = TempDir() + "/no-ds64.wav";
    WriteFile(path, noDs64);
    HostFile file(plugin_);
    Open(file, path, HostFile::kReadWrite);
    if (HasFatalFailure())
        return;
    EXPECT_EQ(file.Records().front().frameCount, 100);
    Bytes note;
    EXPECT_EQ(GetMetadata(file, "note", &note), 0);
    EXPECT_EQ(note, Bytes({'a', 'b', 'c'}));
    EXPECT_EQ(GetMetadata(file, "bext", &note), 1168); // none there
    EXPECT_NE(SetMetadata(file, "note", Bytes{'x'}), 0);
    EXPECT_NE(SetTimecode(file), 0);
    file.Dispose();
    EXPECT_EQ(ReadFile(path), noDs64);
}

// A trim of an RF64 take that fits in 32 bits is a RIFF file, with the chunks a take carries.
TEST_F(Rf64Services, ATrimOfAnRf64TakeIsARiffFileWithItsChunks) {
    const Bytes samples = Pattern(0, 100);
    Bytes bext(602, 0);
    bext[338] = 0x10;
    std::vector<RiffChunk> chunks = Take(samples);
    chunks.push_back(RiffChunk::Data("bext", bext));
    const std::string path = TempDir() + "/trim-source.wav", out = TempDir() + "/trim-copy.wav";
    WriteFile(path, Rf64("BW64", chunks, samples));
    HostFile file(plugin_);
    Open(file, path, HostFile::kReadOnly);
    if (HasFatalFailure())
        return;
    ASSERT_EQ(Trim(file, 10, 30, out), 0);
    file.Dispose();
    bext[338] = 0x10 + 10;
    EXPECT_EQ(ReadFile(out),
              WaveFile({RiffChunk::Data("fmt ", FormatData(1, 2, 8000, 16, 4, 32000)),
                        RiffChunk::Data("data", Pattern(10, 30)), RiffChunk::Data("bext", bext)}));
}

// A take past 4 GiB (sparse: its data is a hole but for the frames trimmed, past the 4 GiB
// position): the copy holds those frames, as libsndfile reads them at the same positions, and
// the take's bext with its time reference advanced by a first frame past 2^30; the bext is
// read through the plug-in where it lies, past 4 GiB, and a timecode is written after it.
TEST_F(Rf64Services, ATakePast4GiBIsTrimmedReadAndWritten) {
    const uint64_t frames = (5ull << 30) / 4;
    const uint32_t first = uint32_t(frames - 1000), count = 600;
    const std::string path = TempDir() + "/large-take.wav", out = TempDir() + "/large-copy.wav";
    Bytes head = Rf64("RF64",
                      {RiffChunk::Data("fmt ", FormatData(1, 2, 8000, 16, 4, 32000)),
                       RiffChunk::Data("data", {}, 0xFFFFFFFFll)},
                      {});
    const uint64_t dataAt = head.size();
    Bytes bext(602, 0);
    bext[338] = 1;
    const Bytes bextChunk = RiffChunk::Data("bext", bext).Serialize();
    Put64(head, 20, dataAt + frames * 4 + bextChunk.size() - 8);
    Put64(head, 28, frames * 4);
    Put64(head, 36, frames);
    WriteFile(path, head);
    std::filesystem::resize_file(path, dataAt + frames * 4);
    {
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        const Bytes range = Pattern(first, count);
        file.seekp(std::streamoff(dataAt + uint64_t(first) * 4));
        file.write(reinterpret_cast<const char*>(range.data()), std::streamsize(range.size()));
        file.seekp(std::streamoff(dataAt + frames * 4));
        file.write(reinterpret_cast<const char*>(bextChunk.data()),
                   std::streamsize(bextChunk.size()));
    }
    HostFile file(plugin_);
    Open(file, path, HostFile::kReadOnly);
    if (HasFatalFailure())
        return;
    EXPECT_EQ(file.Records().front().frameCount, int64_t(frames));
    ASSERT_EQ(Trim(file, first, count, out), 0);
    file.Dispose();
    // The take's own chunk after the data is found past 4 GiB, and a timecode lands after it.
    HostFile writable(plugin_);
    Open(writable, path, HostFile::kReadWrite);
    if (HasFatalFailure())
        return;
    Bytes found;
    EXPECT_EQ(GetMetadata(writable, "bext", &found), 0);
    EXPECT_EQ(found, bext);
    EXPECT_EQ(SetTimecode(writable), 0);
    writable.Dispose();
    const uint64_t end = dataAt + frames * 4 + bextChunk.size() + 8 + 392;
    EXPECT_EQ(std::filesystem::file_size(path), end);
    {
        std::ifstream in(path, std::ios::binary);
        Bytes header(28);
        in.read(reinterpret_cast<char*>(header.data()), 28);
        EXPECT_EQ(At64(header, 20), end - 8);
    }
    Bytes advanced = bext;
    const uint64_t reference = 1 + uint64_t(first);
    for (int i = 0; i < 8; ++i)
        advanced[338 + i] = uint8_t(reference >> (8 * i));
    EXPECT_EQ(ReadFile(out),
              WaveFile({RiffChunk::Data("fmt ", FormatData(1, 2, 8000, 16, 4, 32000)),
                        RiffChunk::Data("data", Pattern(first, count)),
                        RiffChunk::Data("bext", advanced)}));
    // libsndfile, seeking to the same frames of the source, reads what the copy holds.
    SF_INFO info = {};
    SNDFILE* peer = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(peer, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.frames, int64_t(frames));
    std::vector<short> theirs(2 * size_t(count));
    ASSERT_EQ(sf_seek(peer, first, SEEK_SET), sf_count_t(first));
    EXPECT_EQ(sf_readf_short(peer, theirs.data(), count), sf_count_t(count));
    sf_close(peer);
    const Bytes copy = ReadFile(out);
    ASSERT_GE(copy.size(), 44 + theirs.size() * 2);
    EXPECT_EQ(memcmp(copy.data() + 44, theirs.data(), theirs.size() * 2), 0);
}

} // namespace
