// The read path: four bytes of request shape, then the bytes of a WAVE file. The file is
// opened for writing (as a host opens a file whose metadata it may change), every channel
// record is described, read at random and sequentially, trimmed, and asked for metadata
// and timecode, exactly as a host drives it, through hostsdk::HostFile. Crashes, sanitizer
// reports, leaks and hangs are the findings.
//
// Work per input is bounded by the input's size, not by what the file claims: the audio
// asked for in all comes to at most kSamplesPerByte samples per input byte (and a floor),
// however many channels or frames the header declares.
#include "fuzz_session.h"

#include <hostsdk/records/audio.h>
#include <hostsdk/records/file_info.h>
#include <hostsdk/records/metadata.h>
#include <hostsdk/records/trim.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace hostsdk;

namespace {

constexpr uint64_t kSamplesPerByte = 16;
constexpr uint64_t kSampleFloor = 1 << 16;

struct Shape {
    uint32_t frames;    // frames per request, 1 to 65536
    int64_t start;      // first frame of the random-access request
    bool sequential;    // also read sequentially
    bool trim;          // also write a trimmed copy
    bool writeTimecode; // write back the timecode that was read
};

Shape ShapeOf(const uint8_t* b) {
    return {1u + (b[0] | b[1] << 8), static_cast<int8_t>(b[2]) * 997, (b[3] & 1) != 0,
            (b[3] & 2) != 0, (b[3] & 4) != 0};
}

void Exercise(const fuzzing::Session& s, const HostFile& file, const HostFile::Record& record,
              const Shape& shape, uint64_t& budget) {
    const uint32_t channels = record.presentedChannels;
    if (channels == 0 || budget < channels)
        return;
    // Up to five requests of `frames` frames each.
    const uint32_t frames =
        static_cast<uint32_t>(std::min<uint64_t>(shape.frames, budget / channels / 5 + 1));
    budget -= std::min<uint64_t>(budget, uint64_t(frames) * channels * 5);
    std::vector<std::vector<float>> buffers(channels, std::vector<float>(frames));
    std::vector<float*> pointers;
    for (auto& b : buffers)
        pointers.push_back(b.data());
    file.Import(record, shape.start, frames, pointers.data());
    file.Import(record, -1, frames, pointers.data());
    if (shape.sequential) {
        file.ResetSequential(record);
        for (int i = 0; i < 3; ++i)
            file.ImportSequential(record, frames, pointers.data());
    }

    unsigned char query[TrimQuery::kSize] = {};
    TrimQuery::Record::Put(query, record.privateData);
    if (shape.trim && s.Plugin().Call(kQueryTrim, query, nullptr) == ResultNoError) {
        std::u16string destination = Utf8ToUtf16(s.Path("trimmed.wav")) + u'\0';
        unsigned char trim[TrimRequest::kSize] = {};
        TrimRequest::Record::Put(trim, record.privateData);
        TrimRequest::FirstFrame::Put(trim, static_cast<uint32_t>(shape.start & 0xFFFF));
        TrimRequest::FrameCount::Put(trim, frames);
        TrimRequest::Destination::Put(trim, FromPointer(destination.data()));
        s.Plugin().Call(kTrimFile, file.AccessRecord(), trim);
    }
}

void MetadataAndTimecode(const fuzzing::Session& s, const HostFile& file, const Shape& shape) {
    unsigned char meta[MetadataRequest::kSize] = {};
    MetadataRequest::First::Put(meta, 1);
    MetadataRequest::Type::Put(meta, 0x5453494C); // "LIST"
    MetadataRequest::Size::Put(meta, 0);          // the size alone, then the data
    if (s.Plugin().Call(kGetMetadata, file.FileHandle(), FromPointer(meta)) == ResultNoError) {
        std::vector<unsigned char> data(
            std::min<uint32_t>(MetadataRequest::Size::Get(meta), 1 << 16));
        MetadataRequest::Size::Put(meta, static_cast<uint32_t>(data.size()));
        MetadataRequest::Buffer::Put(meta, FromPointer(data.data()));
        s.Plugin().Call(kGetMetadata, file.FileHandle(), FromPointer(meta));
    }
    unsigned char timecode[TimecodeRequest::kSize] = {};
    int32_t read = s.Plugin().Call(kGetTimecode, file.FileHandle(), FromPointer(timecode));
    if (shape.writeTimecode && read == ResultNoError) {
        TimecodeRequest::First::Put(timecode, 1);
        s.Plugin().Call(kSetTimecode, file.FileHandle(), FromPointer(timecode));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::Session::Get();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::Session& s = fuzzing::Session::Get();
    uint8_t shapeBytes[4] = {0, 16, 0, 3};
    if (size >= 4) {
        std::copy(data, data + 4, shapeBytes);
        data += 4;
        size -= 4;
    }
    const Shape shape = ShapeOf(shapeBytes);
    const std::string input = s.Path("input.wav");
    if (!fuzzing::Session::WriteFile(input, data, size))
        return 0;

    {
        HostFile file(s.Plugin());
        if (file.Open(input, HostFile::kReadWrite) == ResultNoError) {
            file.Describe();
            uint64_t budget = kSampleFloor + kSamplesPerByte * size;
            for (const HostFile::Record& record : file.Records()) {
                file.Warning(record);
                Exercise(s, file, record, shape, budget);
            }
            MetadataAndTimecode(s, file, shape);
        }
    }
    s.EndInput();
    return 0;
}
