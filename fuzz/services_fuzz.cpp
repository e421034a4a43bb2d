// The writing services with invariants: four bytes of operation, then a WAVE file. The file
// is first described and decoded in full (the reference), then one service runs on it:
//   byte 0 % 3 == 0  SetMetadata of a chunk type picked by byte 1, its data the file's last
//                    bytes (byte 2 of them, so the fuzzer controls both)
//   byte 0 % 3 == 1  SetTimecode with texts cut from the file's bytes
//   byte 0 % 3 == 2  TrimFile of the first record from frame byte 1 * 7, byte 2 * 13 frames
// Invariants (each violation aborts naming it):
//   - a failed write leaves the file byte for byte as it was;
//   - after a successful write the importer describes and decodes exactly what it did
//     before, and the written chunk or timecode reads back;
//   - a copy that TrimFile calls a success imports, with the source's channels and rate,
//     and (for sample formats that need no codec) exactly the source's frames of the range.
#include "fuzz_session.h"

#include <hostsdk/little_endian.h>
#include <hostsdk/records/audio.h>
#include <hostsdk/records/file_info.h>
#include <hostsdk/records/metadata.h>
#include <hostsdk/records/trim.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace hostsdk;

namespace {

constexpr const char* kTarget = "services_fuzz";
// Files whose audio would exceed this many samples are described but not decoded.
constexpr uint64_t kMaxSamples = 1 << 20;
// DecodeFile cuts its requests by this same size before and after a write, so the two lists of
// codes line up entry by entry.
constexpr uint32_t kRequestFrames = 4096;
// A first record of this sample type is excused from the frame by frame comparison in Trim.
constexpr uint32_t kSampleCompressed = 12;

// Everything the importer tells a host about a file: each record's description and the
// answer and samples of every request that decodes it.
struct Decoded {
    // When the open fails, everything after openCode keeps its default, so two opens refused with
    // the same code compare as equal.
    int32_t openCode = 0, describeCode = 0;
    std::vector<HostFile::Record> records;
    // One entry per request, in record order. A failed request is the last entry of its record,
    // and a record without frames adds none.
    std::vector<int32_t> codes;
    std::vector<std::vector<float>> samples; // per record, channel after channel
    // False when the file is over kMaxSamples; codes and samples are then empty.
    bool audioCompared = true;

    bool SameAs(const Decoded& o) const {
        if (openCode != o.openCode || describeCode != o.describeCode ||
            records.size() != o.records.size() || codes != o.codes)
            return false;
        for (size_t i = 0; i < records.size(); ++i) {
            // The rate is compared by its bytes, not with ==.
            const HostFile::Record &a = records[i], &b = o.records[i];
            if (a.code != b.code || a.presentedChannels != b.presentedChannels ||
                memcmp(&a.sampleRate, &b.sampleRate, sizeof a.sampleRate) != 0 ||
                a.sampleType != b.sampleType || a.frameCount != b.frameCount ||
                a.accessFlags != b.accessFlags)
                return false;
        }
        if (!audioCompared || !o.audioCompared)
            return true;
        // Equal record counts and decoded audio on both sides mean one entry per record in each
        // list, so index i is valid in both. Comparing bytes lets a NaN sample equal itself, which
        // == on floats would not; the empty test keeps null pointers away from memcmp.
        for (size_t i = 0; i < samples.size(); ++i)
            if (samples[i].size() != o.samples[i].size() ||
                (!samples[i].empty() &&
                 memcmp(samples[i].data(), o.samples[i].data(), samples[i].size() * 4) != 0))
                return false;
        return true;
    }
};

// Appends exactly one entry to out.samples, even for a record with no frames or a failed first
// request. SameAs relies on that to pair samples with records.
void DecodeRecord(const HostFile& file, const HostFile::Record& r, Decoded& out) {
    const uint32_t channels = r.presentedChannels;
    std::vector<std::vector<float>> buffers(channels, std::vector<float>(kRequestFrames));
    std::vector<std::vector<float>> decoded(channels);
    std::vector<float*> pointers;
    for (auto& b : buffers)
        pointers.push_back(b.data());
    // ImportSequential takes no frame position, so the record has to be put back to its start
    // before the loop.
    if (r.SequentialOnly())
        file.ResetSequential(r);
    // 10000 frames become requests of 4096, 4096 and 1808. A count of zero or less makes no
    // request.
    for (int64_t at = 0; at < r.frameCount; at += kRequestFrames) {
        const uint32_t n =
            static_cast<uint32_t>(std::min<int64_t>(kRequestFrames, r.frameCount - at));
        int32_t code = r.SequentialOnly() ? file.ImportSequential(r, n, pointers.data())
                                          : file.Import(r, at, n, pointers.data());
        // Stored before the test below, so the failing code itself takes part in the comparison.
        out.codes.push_back(code);
        if (code != ResultNoError)
            break;
        // Only the first n frames are taken: after a short last request the rest of the buffer is
        // not part of the answer.
        for (uint32_t ch = 0; ch < channels; ++ch)
            decoded[ch].insert(decoded[ch].end(), buffers[ch].begin(), buffers[ch].begin() + n);
    }
    // When every request succeeded, channel ch starts at ch * frameCount. Trim computes its
    // offsets from this layout.
    std::vector<float> all; // channel after channel
    for (const auto& d : decoded)
        all.insert(all.end(), d.begin(), d.end());
    out.samples.push_back(std::move(all));
}

// The HostFile is local and gone on return, so the service that runs next opens the path by
// itself. The result holds its own copy of the samples.
Decoded DecodeFile(const fuzzing::Session& s, const std::string& path) {
    Decoded out;
    HostFile file(s.Plugin());
    out.openCode = file.Open(path, HostFile::kReadOnly);
    if (out.openCode != ResultNoError)
        return out;
    out.describeCode = file.Describe();
    out.records = file.Records();
    uint64_t samples = 0;
    for (const HostFile::Record& r : out.records)
        samples += uint64_t(std::max<int64_t>(r.frameCount, 0)) * r.presentedChannels;
    // The limit covers the sum over all records, a negative frame count adding zero. One stereo
    // record of 524288 frames is exactly at the limit and is decoded; one frame more and it is
    // only described.
    out.audioCompared = samples <= kMaxSamples;
    if (out.audioCompared)
        for (const HostFile::Record& r : out.records)
            DecodeRecord(file, r, out);
    return out;
}

// Reads four bytes, the first one lowest, so id must point to at least four.
uint32_t FourCC(const char* id) {
    return hostsdk::LE32(reinterpret_cast<const unsigned char*>(id));
}

// A write through an open read-write file; answers the service's code.
int32_t Write(const fuzzing::Session& s, const std::string& path, uint32_t selector,
              void* request) {
    HostFile file(s.Plugin());
    // The -1 reaches CheckWrite as a failed write, so the file must be unchanged in this case too.
    if (file.Open(path, HostFile::kReadWrite) != ResultNoError)
        return -1;
    return s.Plugin().Call(selector, file.FileHandle(), FromPointer(request));
}

// bytesBefore must be read before the write. A successful write may change the bytes, so there the
// check is on what the importer reports, by a second full decode.
void CheckWrite(const fuzzing::Session& s, const std::string& path, const Decoded& before,
                const std::vector<uint8_t>& bytesBefore, int32_t code) {
    if (code != ResultNoError) {
        if (fuzzing::Session::ReadFile(path) != bytesBefore)
            fuzzing::Violation(kTarget, "a failed write changed the file");
        return;
    }
    if (!DecodeFile(s, path).SameAs(before))
        fuzzing::Violation(kTarget, "a write changed what the importer describes or decodes");
}

void SetMetadata(const fuzzing::Session& s, const std::string& path, const uint8_t* op,
                 const uint8_t* file, size_t size, const Decoded& before) {
    // The list includes the chunks that carry format and audio. The service may refuse or accept
    // them; CheckWrite holds it to its rule either way.
    static const char* const kTypes[] = {"LIST", "bext", "JUNK", "iXML", "cue ", "smpl",
                                         "data", "fmt ", "fact", "RIFF", "ds64", "abcd"};
    const uint32_t type = FourCC(kTypes[op[1] % (sizeof kTypes / sizeof *kTypes)]);
    // At most 255 bytes, fewer when the file is shorter, and possibly none.
    const size_t n = std::min<size_t>(op[2], size);
    std::vector<uint8_t> data(file + size - n, file + size);
    const std::vector<uint8_t> bytesBefore = fuzzing::Session::ReadFile(path);
    unsigned char request[MetadataRequest::kSize] = {};
    MetadataRequest::First::Put(request, 1);
    MetadataRequest::Type::Put(request, type);
    MetadataRequest::Size::Put(request, static_cast<uint32_t>(data.size()));
    MetadataRequest::Buffer::Put(request, FromPointer(data.data()));
    int32_t code = Write(s, path, kSetMetadata, request);
    CheckWrite(s, path, before, bytesBefore, code);
    if (code != ResultNoError)
        return;
    HostFile reopened(s.Plugin());
    if (reopened.Open(path, HostFile::kReadOnly) != ResultNoError)
        fuzzing::Violation(kTarget, "a file cannot be opened after a successful write");
    // One byte more than was written, so a longer chunk can show in the returned size, and the
    // buffer is never empty.
    std::vector<uint8_t> back(data.size() + 1);
    unsigned char get[MetadataRequest::kSize] = {};
    MetadataRequest::First::Put(get, 1);
    MetadataRequest::Type::Put(get, type);
    MetadataRequest::Size::Put(get, static_cast<uint32_t>(back.size()));
    MetadataRequest::Buffer::Put(get, FromPointer(back.data()));
    // Size goes in as the buffer's length and must come back as the chunk's, one less, so a call
    // that leaves the field untouched is caught.
    if (s.Plugin().Call(kGetMetadata, reopened.FileHandle(), FromPointer(get)) != ResultNoError ||
        MetadataRequest::Size::Get(get) != data.size() ||
        !std::equal(data.begin(), data.end(), back.begin()))
        fuzzing::Violation(kTarget, "a chunk written with success does not read back");
}

void SetTimecode(const fuzzing::Session& s, const std::string& path, const uint8_t* file,
                 size_t size, const Decoded& before) {
    unsigned char request[TimecodeRequest::kSize] = {};
    // These point into request itself: filling a text fills the request, and its offset finds the
    // same field in the answer later.
    unsigned char* texts[5] = {
        TimecodeRequest::Text1::Address(request), TimecodeRequest::Text2::Address(request),
        TimecodeRequest::Text3::Address(request), TimecodeRequest::Text4::Address(request),
        TimecodeRequest::Text5::Address(request)};
    // Texts of the file's last bytes: any byte but 0, up to each text's limit.
    size_t at = size;
    // Cuts backwards from the end: the first text gets the last bytes, the second those just
    // before. Once at reaches 0 the remaining texts stay empty.
    for (int i = 0; i < 5; ++i) {
        size_t n = std::min(kTimecodeTextLimits[i], at);
        at -= n;
        // A zero would end the text early and hide the bytes after it from the strncmp below.
        for (size_t k = 0; k < n; ++k)
            texts[i][k] = file[at + k] != 0 ? file[at + k] : ' ';
    }
    TimecodeRequest::First::Put(request, 1);
    const std::vector<uint8_t> bytesBefore = fuzzing::Session::ReadFile(path);
    int32_t code = Write(s, path, kSetTimecode, request);
    CheckWrite(s, path, before, bytesBefore, code);
    if (code != ResultNoError)
        return;
    HostFile reopened(s.Plugin());
    unsigned char back[TimecodeRequest::kSize] = {};
    if (reopened.Open(path, HostFile::kReadOnly) != ResultNoError ||
        s.Plugin().Call(kGetTimecode, reopened.FileHandle(), FromPointer(back)) != ResultNoError)
        fuzzing::Violation(kTarget, "a timecode written with success cannot be read");
    for (int i = 0; i < 5; ++i)
        if (strncmp(reinterpret_cast<char*>(texts[i]),
                    reinterpret_cast<char*>(back) + (texts[i] - request),
                    kTimecodeTextLimits[i]) != 0)
            fuzzing::Violation(kTarget, "a timecode written with success does not read back");
}

void Trim(const fuzzing::Session& s, const std::string& path, const uint8_t* op,
          const Decoded& before) {
    // Opened anew because the request needs privateData and an access record from a file that is
    // open now; the one behind before is gone.
    HostFile source(s.Plugin());
    if (source.Open(path, HostFile::kReadOnly) != ResultNoError || source.Describe() != 0 ||
        source.Records().empty())
        return;
    const HostFile::Record& record = source.Records().front();
    unsigned char query[TrimQuery::kSize] = {};
    TrimQuery::Record::Put(query, record.privateData);
    if (s.Plugin().Call(kQueryTrim, query, nullptr) != ResultNoError)
        return;
    // first is 0 to 1785 and count 1 to 3316, never zero. Bytes 3 and 2 give first 21 and count
    // 27. The range may pass the source's end.
    const uint32_t first = op[1] * 7u, count = op[2] * 13u + 1;
    const std::string copy = s.Path("trimmed.wav");
    // The request holds only the address of this text, so the string must outlive the call.
    std::u16string destination = Utf8ToUtf16(copy) + u'\0';
    unsigned char trim[TrimRequest::kSize] = {};
    TrimRequest::Record::Put(trim, record.privateData);
    TrimRequest::FirstFrame::Put(trim, first);
    TrimRequest::FrameCount::Put(trim, count);
    TrimRequest::Destination::Put(trim, FromPointer(destination.data()));
    if (s.Plugin().Call(kTrimFile, source.AccessRecord(), trim) != ResultNoError)
        return;
    Decoded out = DecodeFile(s, copy);
    if (out.openCode != ResultNoError || out.describeCode != ResultNoError || out.records.empty())
        fuzzing::Violation(kTarget, "a copy that TrimFile wrote with success cannot be imported");
    const HostFile::Record &c = out.records.front(), &b = before.records.front();
    if (c.presentedChannels != b.presentedChannels ||
        memcmp(&c.sampleRate, &b.sampleRate, sizeof c.sampleRate) != 0)
        fuzzing::Violation(kTarget, "a trimmed copy has other channels or another rate");
    // All codes being 0 also proves that samples holds every frame of every channel, which the
    // indexing below needs.
    if (b.sampleType == kSampleCompressed || before.records.size() != 1 || !before.audioCompared ||
        !out.audioCompared || out.codes != std::vector<int32_t>(out.codes.size(), 0) ||
        before.codes != std::vector<int32_t>(before.codes.size(), 0))
        return;
    // The copy's frames are the source's from `first` on, channel by channel.
    const int64_t frames = c.frameCount;
    // A shorter copy is accepted. With 100 source frames, first 21 and count 90, a copy of 79
    // frames passes and one of 80 does not.
    if (frames > count || (frames > 0 && first + frames > b.frameCount))
        fuzzing::Violation(kTarget, "a trimmed copy holds frames outside the range asked for");
    // With no frames the vectors may be empty, and indexing them below would be invalid.
    if (frames == 0)
        return;
    const std::vector<float>& src = before.samples.front();
    const std::vector<float>& dst = out.samples.front();
    // With 100 source frames, 79 copied and first 21, channel 1 compares the copy from sample 79
    // with the source from sample 121.
    for (uint32_t ch = 0; ch < c.presentedChannels; ++ch)
        if (memcmp(&dst[size_t(ch * frames)], &src[size_t(ch * b.frameCount + first)],
                   size_t(frames) * 4) != 0)
            fuzzing::Violation(kTarget, "a trimmed copy's audio is not the source's range");
}

} // namespace

// Loads and starts the plug-in before the first input, so no input bears that cost.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::Session::Get();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4)
        return 0;
    fuzzing::Session& s = fuzzing::Session::Get();
    const uint8_t* op = data;
    data += 4;
    size -= 4;
    const std::string path = s.Path("services.wav");
    if (!fuzzing::Session::WriteFile(path, data, size))
        return 0;
    // The reference must be taken before any service runs, since a write changes this same file.
    const Decoded before = DecodeFile(s, path);
    if (before.openCode == ResultNoError) {
        switch (op[0] % 3) {
        case 0:
            SetMetadata(s, path, op, data, size, before);
            break;
        case 1:
            SetTimecode(s, path, data, size, before);
            break;
        default:
            // Trim reads the first record of before without testing for one.
            if (!before.records.empty())
                Trim(s, path, op, before);
            break;
        }
    }
    // Stands after the switch so that early returns inside the services still reach it, with their
    // files already gone.
    s.EndInput();
    return 0;
}
