// QueryTrim and TrimFile on hand-built WaveFileRecords and files made byte by byte: the
// exact file written, the passes of the copy, and what a failure leaves.
#include "services/services.h"

#include "entry/handlers.h"
#include "audio/wave_file_record.h"

#include "support/media.h"
#include "support/plugin_fixture.h"
#include "support/reference_files.h"

#include <hostsdk/records/trim.h>
#if !defined(_WIN32)
#include <platform_testing.h> // a read that fails on demand: our Win32 layer only
#endif

#include <gtest/gtest.h>

#include <string.h>
#if !defined(_WIN32)
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace testing_support;
using sondrel::StreamWindow;
using sondrel::WaveFileRecord;

namespace {

// A source file and the record GetFileInfo would have built for it.
struct Source {
    // Source writes the file on construction and describes it in `stream` and `record`, so a test
    // can change the stream's fields afterwards and make them disagree with the file on disk.
    std::string path;
    std::u16string widePath;
    Bytes bytes;
    std::unique_ptr<StreamWindow> stream = std::make_unique<StreamWindow>();
    WaveFileRecord record;

    // `after`: chunks after the tail chunk that follows the data.
    Source(const Bytes& format, uint32_t bytesPerSample, uint32_t channels, const Bytes& samples,
           int64_t frameCount = -1, const std::vector<RiffChunk>& after = {}) {
        // The fmt chunk comes first, so its body lies at offset 20 here as it does in a plain
        // copy. LIST before the data and tail after it keep the samples from being simply the rest
        // of the file.
        std::vector<RiffChunk> chunks = {
            RiffChunk::Data("fmt ", format), RiffChunk::Data("LIST", Bytes(6, 'L')),
            RiffChunk::Data("data", samples), RiffChunk::Data("tail", Bytes(8, 'T'))};
        chunks.insert(chunks.end(), after.begin(), after.end());
        bytes = WaveFile(chunks);
        path = TempDir() + "/source.wav";
        testing_support::WriteFile(path, bytes);
        widePath = hostsdk::Utf8ToUtf16(path);
        // One-byte samples are marked unsigned 8-bit and every other width SampleInt16, 24-bit
        // included. The tests with 9-byte frames therefore depend on bytesPerSample times
        // channels, not on the sample type.
        stream->bytesPerSample = bytesPerSample;
        stream->fileChannels = channels;
        stream->sampleType =
            bytesPerSample == 1 ? sondrel::SampleInt8Unsigned : sondrel::SampleInt16;
        stream->accessFlags = sondrel::kAccessRandom;
        // A negative frameCount means "derive it from the samples"; 400 bytes of 16-bit stereo
        // give 400 / (2 * 2) = 100 frames. A given count may claim more than the file holds.
        stream->frameCount =
            frameCount >= 0 ? frameCount : int64_t(samples.size() / (bytesPerSample * channels));
        // Adds the 12-byte RIFF header, the fmt header and body, the LIST header with its 6 bytes,
        // and the data header. A 16-byte format gives 12 + 8 + 16 + 8 + 6 + 8 = 58.
        stream->dataOffset = uint32_t(12 + 8 + format.size() + 8 + 6 + 8);
        record.stream = stream.get();
        record.formatSize = uint32_t(format.size());
        memcpy(record.format, format.data(), std::min<size_t>(format.size(), 1024));
    }
    // The unique_ptr owns the stream. This body runs before the members are destroyed, so the
    // record no longer points at the stream when its own destructor runs.
    ~Source() { record.stream = nullptr; }
    // Offsets count from the first sample byte, not from the start of the file, and both arguments
    // are in bytes: callers multiply frames by the frame size.
    Bytes Samples(uint64_t fromByte, uint64_t count) const {
        return Bytes(bytes.begin() + stream->dataOffset + fromByte,
                     bytes.begin() + stream->dataOffset + fromByte + count);
    }
};

// i * 13 alone repeats every 256 bytes; adding i / 256 shifts each block by one, so byte 0 is 0
// and byte 256 is 1. A copy displaced by 256 bytes is thus noticed.
Bytes Pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(i * 13 + i / 256);
    return b;
}

// Holds what the callback was told, in call order. It is reached through the request's context
// value, so it must outlive the run.
struct Progress {
    std::vector<std::pair<uint32_t, uint32_t>> calls;
    int stopAt = -1; // the call (counted from 0) that answers 0
};
// The context is a 32-bit value turned back into a pointer, which needs the Progress object to lie
// at an address that fits in 32 bits.
int32_t RecordProgress(uint32_t copied, uint32_t total, uint32_t context) {
    Progress* p = reinterpret_cast<Progress*>(uintptr_t(context));
    p->calls.emplace_back(copied, total);
    // The call is recorded before this line, so size - 1 is its index from 0. With stopAt at -1 no
    // index matches and each call answers 1, which lets the copy go on.
    return int(p->calls.size()) - 1 == p->stopAt ? 0 : 1;
}

// The two records hold addresses of strings and of the source's record, not the objects
// themselves. The Source and this Trim must therefore stay alive and in place until Run returns.
struct Trim {
    unsigned char access[hostsdk::FileAccessRecord::kSize] = {};
    unsigned char request[hostsdk::TrimRequest::kSize] = {};
    std::string outPath;
    std::u16string wideOut;

    Trim(Source& source, uint32_t first, uint32_t count, Progress* progress = nullptr) {
        outPath = TempDir() + "/out.wav";
        wideOut = hostsdk::Utf8ToUtf16(outPath);
        hostsdk::FileAccessRecord::Path::Put(access, hostsdk::FromPointer(source.widePath.c_str()));
        hostsdk::TrimRequest::Record::Put(request, hostsdk::FromPointer(&source.record));
        hostsdk::TrimRequest::FirstFrame::Put(request, first);
        hostsdk::TrimRequest::FrameCount::Put(request, count);
        hostsdk::TrimRequest::Destination::Put(request, hostsdk::FromPointer(wideOut.c_str()));
        // Without a Progress both the callback and its context stay zero from the arrays'
        // initializers. With one, both are set, since a callback without a context is not called.
        if (progress != nullptr) {
            hostsdk::TrimRequest::Progress::Put(
                request, uint32_t(reinterpret_cast<uintptr_t>(&RecordProgress)));
            hostsdk::TrimRequest::Context::Put(request, hostsdk::FromPointer(progress));
        }
    }
    int32_t Run() {
        return sondrel::TrimFile(hostsdk::Ref<hostsdk::FileAccessRecord>(access),
                                 hostsdk::Ref<hostsdk::TrimRequest>(request));
    }
    Bytes Output() const { return ReadFile(outPath); }
};

// The copy is a consistent file: sizes agree with its length, the pad byte is there, and its
// samples are `expected`.
void ExpectCopy(const Bytes& out, uint32_t formatSize, const Bytes& expected) {
    uint32_t pad = formatSize & 1;
    // 28 is the 12-byte RIFF header plus the 8-byte headers of fmt and data. A 16-byte format puts
    // the samples at 44; a 41-byte one needs a pad byte and puts them at 28 + 41 + 1 = 70.
    size_t dataStart = 28 + formatSize + pad;
    // Guards the header reads below. A failed ASSERT returns from this helper only; the calling
    // test carries on.
    ASSERT_GE(out.size(), dataStart);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(out.begin() + 8, out.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(At32(out, 16), formatSize);
    EXPECT_EQ(std::string(out.begin() + dataStart - 8, out.begin() + dataStart - 4), "data");
    // The data size leaves the pad byte out, while the file length and the RIFF size count it: 77
    // bytes of samples give a data size of 77, a file of 122 bytes and a RIFF size of 114.
    EXPECT_EQ(At32(out, dataStart - 4), expected.size()) << "data size";
    EXPECT_EQ(out.size(), dataStart + expected.size() + (expected.size() & 1)) << "file length";
    EXPECT_EQ(At32(out, 4), out.size() - 8) << "RIFF size";
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin() + dataStart))
        << "samples differ";
    if (expected.size() & 1) {
        EXPECT_EQ(out.back(), 0) << "pad byte";
    }
}

TEST(QueryTrim, AnswersForEachKindOfRecord) {
    struct Case {
        const char* name;
        uint32_t sampleType;
        int32_t accessFlags;
        int32_t expected;
        Bytes format = {};
    };
    // The first three cases have no format bytes, so the sample type and access flags alone
    // decide. For SampleCompressed the format decides: one-byte samples in blocks of one frame get
    // 0, the others here 20.
    const Case cases[] = {
        {"16-bit PCM", sondrel::SampleInt16, 4, 0},
        {"32-bit float", sondrel::SampleFloat32, 4, 0},
        {"64-bit float", sondrel::SampleFloat64, 4, 0},
        {"compressed", sondrel::SampleCompressed, 5, 20},
        {"sequential only", sondrel::SampleInt16, 5, 20},
        // A-law and mu-law frames are bytes as they lie: a copy is made as of PCM.
        {"A-law stereo", sondrel::SampleCompressed, 5, 0, FormatData(6, 2, 8000, 8, 2, 16000)},
        {"mu-law mono", sondrel::SampleCompressed, 5, 0, FormatData(7, 1, 8000, 8, 1, 8000)},
        {"mu-law, blocks of two frames", sondrel::SampleCompressed, 5, 20,
         FormatData(7, 1, 8000, 8, 2, 8000)},
        {"A-law of 16 bits", sondrel::SampleCompressed, 5, 20, FormatData(6, 1, 8000, 16, 1, 8000)},
        {"IMA ADPCM", sondrel::SampleCompressed, 5, 20, FormatData(0x11, 1, 8000, 4, 256, 4055)},
        {"GSM", sondrel::SampleCompressed, 5, 20, FormatData(0x31, 1, 8000, 0, 65, 1625)},
        {"MPEG layer 3", sondrel::SampleCompressed, 5, 20, FormatData(0x55, 2, 44100, 0, 1, 16000)},
        {"MS ADPCM", sondrel::SampleCompressed, 5, 20, FormatData(2, 1, 8000, 4, 256, 4096)},
    };
    for (const Case& c : cases) {
        StreamWindow stream;
        stream.sampleType = c.sampleType;
        stream.accessFlags = c.accessFlags;
        WaveFileRecord record;
        record.stream = &stream;
        // data() of an empty vector may be null, and memcpy must not be given a null pointer even
        // for zero bytes.
        if (!c.format.empty())
            memcpy(record.format, c.format.data(), c.format.size());
        record.formatSize = uint32_t(c.format.size());
        GuardedRecord query(hostsdk::TrimQuery::kSize);
        hostsdk::TrimQuery::Record::Put(query.data(), hostsdk::FromPointer(&record));
        EXPECT_EQ(sondrel::QueryTrim({}, hostsdk::Ref<hostsdk::TrimQuery>(query.data())),
                  c.expected)
            << c.name;
        // Bytes 0 to 3 hold the record reference the test put there; a change anywhere else in the
        // query would mean that QueryTrim wrote to its input.
        EXPECT_TRUE(query.UntouchedExcept({{0, 4}}));
        record.stream = nullptr;
    }
    // Four zero bytes make a query whose record is null. It is answered with 20, whereas TrimFile
    // answers 0 for a null record.
    unsigned char empty[4] = {};
    EXPECT_EQ(sondrel::QueryTrim({}, hostsdk::Ref<hostsdk::TrimQuery>(empty)), 20);
}

TEST(TrimPlan, FormatSizeAndDataStart) {
    struct Case {
        const char* name;
        Bytes format;
        uint32_t formatSize, dataStart;
    };
    // The extension really has 22 bytes, but its size field is raised to 2000. 18 + 2000 = 2018
    // exceeds the 1024 bytes of the format area, so the plan stops at 1024 and the data starts at
    // 28 + 1024 = 1052.
    Bytes hugeExtension = FormatData(0xFFFE, 2, 8000, 16, 4, 32000, true, Bytes(22, 0));
    hugeExtension[16] = 0xD0, hugeExtension[17] = 0x07; // cbSize 2000
    const Case cases[] = {
        {"PCM", FormatData(1, 2, 8000, 16), 16, 44},
        {"PCM with cbSize", FormatData(1, 2, 8000, 16, 4, 32000, true, Bytes(4, 9)), 16, 44},
        {"float", FormatData(3, 1, 8000, 32), 16, 44},
        {"extensible, cbSize 22", ExtensibleFormatData(2, 8000, 16, 3), 40, 68},
        {"extensible, cbSize 23", FormatData(0xFFFE, 2, 8000, 16, 4, 32000, true, Bytes(23, 0)), 41,
         70},
        {"extensible, cbSize past the area", hugeExtension, 1024, 1052},
    };
    for (const Case& c : cases) {
        // The record's formatSize is not set, so the differing sizes expected here can come only
        // from the format bytes. PCM and float are cut to 16 bytes even where a cbSize follows.
        WaveFileRecord record;
        StreamWindow stream;
        stream.fileChannels = 2;
        stream.frameCount = 10;
        record.stream = &stream;
        memcpy(record.format, c.format.data(), std::min<size_t>(c.format.size(), 1024));
        sondrel::TrimLayout layout = sondrel::PlanTrim(record, 0, 5);
        EXPECT_EQ(layout.formatSize, c.formatSize) << c.name;
        EXPECT_EQ(layout.dataStart, c.dataStart) << c.name;
        record.stream = nullptr;
    }
}

TEST(TrimFile, WritesTheRangeAsAValidFile) {
    struct Case {
        const char* name;
        uint32_t bits, channels, frames, first, count;
        uint32_t expectedFrames;
    };
    // Ranges are clipped to the stream: start 90 with count 50 of 100 frames leaves 10, and start
    // 200 leaves none. An empty range is still a success that writes the bare header.
    const Case cases[] = {
        {"no frames: a 44-byte file", 16, 2, 100, 10, 0, 0},
        {"odd count of 8-bit frames gets a pad byte", 8, 1, 101, 3, 77, 77},
        {"16-bit frames need no pad", 16, 1, 101, 3, 77, 77},
        {"a range past the end copies the frames there are", 16, 2, 100, 90, 50, 10},
        {"a start past the end copies none", 16, 2, 100, 200, 5, 0},
        {"the whole file", 24, 3, 1000, 0, 0xFFFFFFFFu, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t bps = c.bits / 8;
        Source source(FormatData(1, uint16_t(c.channels), 8000, uint16_t(c.bits)), bps, c.channels,
                      Pattern(size_t(c.frames) * bps * c.channels));
        Progress progress;
        Trim trim(source, c.first, c.count, &progress);
        ASSERT_EQ(trim.Run(), 0);
        Bytes out = trim.Output();
        // Widened to 64 bits so that the products with the first frame and the count are taken in
        // 64 bits. The 24-bit case with 3 channels has frames of 9 bytes, 9000 in all.
        uint64_t frameSize = bps * c.channels;
        ExpectCopy(out, 16, source.Samples(c.first * frameSize, c.expectedFrames * frameSize));
        EXPECT_TRUE(std::equal(out.begin() + 20, out.begin() + 36, source.bytes.begin() + 20))
            << "format head";
        // The callback reports finished passes, and a copy of no frames has none.
        if (c.expectedFrames == 0) {
            EXPECT_TRUE(progress.calls.empty());
        }
    }
}

TEST(TrimFile, ExtensibleFormatsKeepTheirExtensionAndPadAnOddOne) {
    for (uint16_t cbSize : {22, 23}) {
        Bytes format = cbSize == 22 ? ExtensibleFormatData(2, 8000, 16, 3)
                                    : FormatData(0xFFFE, 2, 8000, 16, 4, 32000, true, Bytes(23, 7));
        // Frames are 4 bytes, so the range from frame 1 with 5 frames is bytes 4 to 23 of the
        // samples.
        Source source(format, 2, 2, Pattern(400));
        Trim trim(source, 1, 5);
        ASSERT_EQ(trim.Run(), 0);
        Bytes out = trim.Output();
        // 18 bytes come before the extension: 16 of basic format and the 2-byte cbSize. The cases
        // give 40 and 41, and the odd one has its pad byte at 20 + 41 = 61.
        uint32_t formatSize = cbSize + 18u;
        ExpectCopy(out, formatSize, source.Samples(4, 20));
        EXPECT_TRUE(std::equal(format.begin(), format.end(), out.begin() + 20));
        if (formatSize & 1) {
            EXPECT_EQ(out[20 + formatSize], 0) << "pad byte after the format";
        }
    }
}

TEST(TrimFile, CopiesInPassesOf65536FramesAndReportsEach) {
    Source source(FormatData(1, 1, 8000, 16), 2, 1, Pattern(2 * 120000));
    Progress progress;
    Trim trim(source, 5000, 100000, &progress);
    ASSERT_EQ(trim.Run(), 0);
    // The first value is a running total, not the size of the pass: 65536 frames, then the other
    // 34464, reported as 100000.
    EXPECT_EQ(progress.calls,
              (std::vector<std::pair<uint32_t, uint32_t>>{{65536, 100000}, {100000, 100000}}));
    ExpectCopy(trim.Output(), 16, source.Samples(10000, 200000));

    // Without a context value the callback is not called.
    Trim quiet(source, 0, 100000, &progress);
    hostsdk::TrimRequest::Context::Put(quiet.request, 0);
    progress.calls.clear();
    ASSERT_EQ(quiet.Run(), 0);
    EXPECT_TRUE(progress.calls.empty());
}

TEST(TrimFile, ACallbackThatStopsLeavesTheFramesCopiedSoFar) {
    Source source(FormatData(1, 2, 8000, 16), 2, 2, Pattern(4 * 100000));
    Progress progress;
    progress.stopAt = 0;
    Trim trim(source, 0, 100000, &progress);
    // A stop by the callback is no failure: the answer is 0, and the header's sizes are those of
    // the one finished pass, 65536 * 4 = 262144 bytes, instead of the range asked for.
    ASSERT_EQ(trim.Run(), 0);
    EXPECT_EQ(progress.calls.size(), 1u);
    ExpectCopy(trim.Output(), 16, source.Samples(0, 4 * 65536));
}

TEST(TrimFile, AnExistingDestinationIsReplaced) {
    Source source(FormatData(1, 1, 8000, 8), 1, 1, Pattern(50));
    Trim trim(source, 0, 10);
    // The old file is much longer than the copy of 44 + 10 = 54 bytes. The exact length check in
    // ExpectCopy would fail if any of its 5000 bytes were left at the end.
    testing_support::WriteFile(trim.outPath, Bytes(5000, 0xEE));
    ASSERT_EQ(trim.Run(), 0);
    ExpectCopy(trim.Output(), 16, source.Samples(0, 10));
}

TEST(TrimFile, ASourceThatEndsEarlyEndsTheCopyWith22) {
    // The data chunk claims more frames than the file holds.
    Bytes samples = Pattern(1000);
    Source source(FormatData(1, 2, 8000, 16), 2, 2, samples, 100000);
    // The cut leaves 998 bytes of samples: 249 whole frames of 4 bytes and 2 bytes over. The copy
    // keeps 249 * 4 = 996 and drops the partial frame.
    Bytes truncated(source.bytes.begin(), source.bytes.begin() + source.stream->dataOffset + 998);
    testing_support::WriteFile(source.path, truncated);
    Progress progress;
    Trim trim(source, 0, 90000, &progress);
    EXPECT_EQ(trim.Run(), 22);
    ExpectCopy(trim.Output(), 16, Bytes(samples.begin(), samples.begin() + 996));
}

TEST(TrimFile, RefusesWhatItCannotWriteBeforeTouchingTheDestination) {
    struct Case {
        const char* name;
        uint32_t bytesPerSample, channels;
        int64_t frameCount;
        uint32_t first, count;
        uint32_t sampleType;
        int32_t expected;
    };
    const Case cases[] = {
        {"a compressed stream", 2, 2, 100, 0, 10, sondrel::SampleCompressed, 20},
        // A file the importer would refuse: so many channels and not one frame.
        {"no frame of 259 channels", 4, 259, 1, 1778, 1, sondrel::SampleInt16, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Source source(FormatData(1, 2, 8000, 16), 2, 2, Pattern(400));
        // Only the stream's fields change; the file on disk stays an ordinary stereo one that
        // could be copied. The answer 20 must therefore come from the record.
        source.stream->bytesPerSample = c.bytesPerSample;
        source.stream->fileChannels = c.channels;
        source.stream->frameCount = c.frameCount;
        source.stream->sampleType = c.sampleType;
        Trim trim(source, c.first, c.count);
        // Three bytes that no copy would produce. Finding them unchanged shows that the
        // destination was neither emptied nor written before the refusal.
        testing_support::WriteFile(trim.outPath, Bytes(3, 0xEE));
        EXPECT_EQ(trim.Run(), c.expected);
        EXPECT_EQ(trim.Output(), Bytes(3, 0xEE));
    }
}

// A copy whose sizes do not fit in 32 bits is an RF64 file: its sizes in the ds64 chunk, the
// 32-bit fields all bits set, fmt after ds64. The records here claim more frames than the
// source holds, so each copy ends early (22) as a complete file of the bytes there were.
TEST(TrimFile, ACopyPast32BitsIsAnRf64File) {
    struct Case {
        const char* name;
        uint32_t bytesPerSample, channels;
        int64_t frameCount;
        uint32_t count;
    };
    // The second case is over by one: 0xFFFFFFDB data bytes are odd, so with 36 header bytes and a
    // pad byte the RIFF size is 0x100000000. The first has 0x7FFFFFFF * 4 bytes, too many for the
    // data size itself.
    const Case cases[] = {
        {"8 GiB of frames", 2, 2, 0x7FFFFFFFll, 0x7FFFFFFFu},
        {"just past the RIFF size", 1, 1, 0x100000000ll, 0xFFFFFFDBu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Source source(FormatData(1, 2, 8000, 16), 2, 2, Pattern(400));
        source.stream->bytesPerSample = c.bytesPerSample;
        source.stream->fileChannels = c.channels;
        source.stream->frameCount = c.frameCount;
        Trim trim(source, 0, c.count);
        EXPECT_EQ(trim.Run(), 22);
        const Bytes out = trim.Output();
        const uint32_t frameSize = c.bytesPerSample * c.channels;
        // The record claims that the data goes on, so the tail chunk is copied as samples too: 400
        // bytes plus its 8-byte header and 8-byte body make 416, whole frames for both frame
        // sizes.
        const size_t held = source.bytes.size() - source.stream->dataOffset;
        const size_t dataBytes = held - held % frameSize;
        // 80 is 12 for the file header, 36 for ds64, 24 for fmt and 8 for the data header. The
        // form follows from the range planned, so it stays RF64 although the bytes actually copied
        // would fit in 32 bits.
        ASSERT_EQ(out.size(), 80 + dataBytes + (dataBytes & 1));
        EXPECT_EQ(std::string(out.begin(), out.begin() + 4), "RF64");
        EXPECT_EQ(At32(out, 4), 0xFFFFFFFFu);
        EXPECT_EQ(std::string(out.begin() + 8, out.begin() + 16), "WAVEds64");
        EXPECT_EQ(At32(out, 16), 28u);
        // The ds64 sizes are 64-bit values, low half first, and describe what was really copied.
        // With 416 bytes the low halves carry the numbers.
        EXPECT_EQ(At32(out, 20), out.size() - 8) << "RIFF size";
        EXPECT_EQ(At32(out, 24), 0u);
        EXPECT_EQ(At32(out, 28), dataBytes) << "data size";
        EXPECT_EQ(At32(out, 36), dataBytes / frameSize) << "frames";
        EXPECT_EQ(At32(out, 44), 0u) << "no table";
        EXPECT_EQ(std::string(out.begin() + 48, out.begin() + 52), "fmt ");
        EXPECT_EQ(std::string(out.begin() + 72, out.begin() + 76), "data");
        EXPECT_EQ(At32(out, 76), 0xFFFFFFFFu);
        EXPECT_TRUE(std::equal(out.begin() + 80, out.begin() + 80 + dataBytes,
                               source.bytes.begin() + source.stream->dataOffset));
        // In the other case the stream has 1-byte frames while the fmt chunk still says 4, so a
        // reader would count 104 frames where the copy counted 416.
        if (frameSize == 4) { // the frames of the fmt chunk: libsndfile reads the copy
            SndfileFacts facts = ReadWithSndfile(trim.outPath);
            EXPECT_TRUE(facts.ok);
            EXPECT_EQ(facts.frames, int64_t(dataBytes / 4));
        }
    }
}

// The callback's second argument is the count asked for, also when the data holds fewer
// frames; the first counts the frames copied.
TEST(TrimFile, TheCallbackIsToldTheCountAskedFor) {
    Source source(FormatData(1, 2, 8000, 16), 2, 2, Pattern(4 * 100));
    Progress progress;
    Trim trim(source, 90, 50, &progress);
    ASSERT_EQ(trim.Run(), 0);
    // Only 10 frames remain from frame 90 on, so the last call is {10, 50}. A callback cannot take
    // equal arguments as the sign that the copy is done.
    EXPECT_EQ(progress.calls, (std::vector<std::pair<uint32_t, uint32_t>>{{10, 50}}));
    ExpectCopy(trim.Output(), 16, source.Samples(4 * 90, 4 * 10));
}

// Large frames still move 65,536 to a pass, as long as the buffer can be had: 300 channels
// of 64-bit samples (2,400-byte frames) copy 10,000 frames in one pass.
TEST(TrimFile, LargeFramesStillCopyInPassesOf65536) {
    Source source(FormatData(1, 2, 8000, 16), 2, 2, Pattern(400));
    source.stream->bytesPerSample = 8;
    source.stream->fileChannels = 300;
    source.stream->frameCount = 10000;
    // The frames are a hole in a sparse file: the source needs no 24 MB of writes.
    std::filesystem::resize_file(source.path, source.stream->dataOffset + 2400ull * 10000);
    Progress progress;
    Trim trim(source, 0, 10000, &progress);
    ASSERT_EQ(trim.Run(), 0);
    // A pass limited by bytes rather than frames could split this into several calls; one call
    // with 10000 shows that it did not.
    EXPECT_EQ(progress.calls, (std::vector<std::pair<uint32_t, uint32_t>>{{10000, 10000}}));
    EXPECT_EQ(At32(trim.Output(), 40), 2400u * 10000);
}

TEST(TrimFile, AnswersForMissingRecordSourceAndDestination) {
    Source source(FormatData(1, 1, 8000, 8), 1, 1, Pattern(50));
    {
        // A request without a record is answered with 0 and does nothing: no destination file
        // appears.
        Trim trim(source, 0, 10);
        hostsdk::TrimRequest::Record::Put(trim.request, 0);
        EXPECT_EQ(trim.Run(), 0);
        EXPECT_FALSE(std::filesystem::exists(trim.outPath));
    }
    {
        Trim trim(source, 0, 10);
        std::u16string missing = hostsdk::Utf8ToUtf16(TempDir() + "/missing.wav");
        hostsdk::FileAccessRecord::Path::Put(trim.access, hostsdk::FromPointer(missing.c_str()));
        // A source that cannot be opened gives 31, and the destination is not created. A
        // destination that cannot be created gives 22, as a later block checks.
        EXPECT_EQ(trim.Run(), 31);
        EXPECT_FALSE(std::filesystem::exists(trim.outPath));
    }
    {
        // Missing, with a range no copy could hold: the source is judged first.
        source.stream->frameCount = 0x7FFFFFFFll;
        Trim trim(source, 0, 0x7FFFFFFFu);
        std::u16string missing = hostsdk::Utf8ToUtf16(TempDir() + "/missing.wav");
        hostsdk::FileAccessRecord::Path::Put(trim.access, hostsdk::FromPointer(missing.c_str()));
        EXPECT_EQ(trim.Run(), 31);
        EXPECT_FALSE(std::filesystem::exists(trim.outPath));
        // The blocks share one source, so the real count of 50 frames is put back for those that
        // follow.
        source.stream->frameCount = 50;
    }
    {
        Trim trim(source, 0, 10);
        std::u16string nowhere = hostsdk::Utf8ToUtf16(TempDir() + "/no/such/dir/out.wav");
        hostsdk::TrimRequest::Destination::Put(trim.request, hostsdk::FromPointer(nowhere.c_str()));
        EXPECT_EQ(trim.Run(), 22);
    }
    {
        // The host holds the source open for writing: the copy's read handle, which shares
        // reading only, cannot open it.
        HANDLE writer =
            CreateFileW(reinterpret_cast<LPCWSTR>(source.widePath.c_str()),
                        GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        // This handle shares both reading and writing, so it would not itself keep a reader out.
        // The refusal comes from the copy's own share mode, which does not allow a writer.
        ASSERT_NE(writer, INVALID_HANDLE_VALUE);
        Trim trim(source, 0, 10);
        EXPECT_EQ(trim.Run(), 31);
        // The handle must be closed before the next block, which needs the source to open:
        // otherwise it would get 31 instead of 22.
        CloseHandle(writer);
    }
    {
        // Onto itself: the source, open for the copy, cannot be replaced.
        Trim trim(source, 0, 10);
        hostsdk::TrimRequest::Destination::Put(trim.request,
                                               hostsdk::FromPointer(source.widePath.c_str()));
        // 22 rather than 31 shows that the source was opened and the destination then failed. The
        // bytes compared next must be unchanged.
        EXPECT_EQ(trim.Run(), 22);
        EXPECT_EQ(ReadFile(source.path), source.bytes);
    }
}

// Failures on demand: a read through our Win32 layer's hook, a write past a file size limit
// in a child process. Neither exists on Windows.
#if !defined(_WIN32)
int32_t FailTheNextRead(uint32_t, uint32_t, uint32_t) {
    PlatformTestFailNextRead(ERROR_READ_FAULT, FALSE);
    return 1;
}

TEST(TrimFile, AFailingReadLeavesAConsistentFileAndAnswers22) {
    Source source(FormatData(1, 2, 8000, 16), 2, 2, Pattern(4 * 100000));
    Trim trim(source, 0, 100000);
    hostsdk::TrimRequest::Progress::Put(trim.request,
                                        uint32_t(reinterpret_cast<uintptr_t>(&FailTheNextRead)));
    // The callback ignores its context, but it is called only when the context is not zero.
    hostsdk::TrimRequest::Context::Put(trim.request, 1);
    EXPECT_EQ(trim.Run(), 22);
    // The first pass is kept whole, so the copy holds 65536 frames and its sizes say so, even
    // though the answer reports a failure.
    ExpectCopy(trim.Output(), 16, source.Samples(0, 4 * 65536));
}

// A process whose files may not grow past `limit` bytes: the copy's writes fail where the
// limit cuts them, and the file written so far must still be consistent.
TEST(TrimFile, AFailingWriteLeavesAConsistentFileAndAnswers22) {
    // 40 cuts inside the 44-byte header. 44 + 1001 cuts inside a frame, with room for 250 frames
    // and one byte over. 44 + 70000 ends exactly after 17500 frames but within the first pass.
    for (off_t limit : {off_t(40), off_t(44 + 1001), off_t(44 + 70000)}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        Source source(FormatData(1, 2, 8000, 16), 2, 2, Pattern(4 * 100000));
        Trim trim(source, 0, 100000);
        // Output still buffered at the fork would exist in both processes and could be printed
        // twice.
        fflush(nullptr);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            signal(SIGXFSZ, SIG_IGN); // the write fails with EFBIG instead of a signal
            // Set in the child only. The parent could not raise a lowered hard limit again without
            // privileges, and it still has files to write.
            struct rlimit rl = {rlim_t(limit), rlim_t(limit)};
            setrlimit(RLIMIT_FSIZE, &rl);
            // The exit status carries TrimFile's answer to the parent; 22 fits its 8 bits. _exit
            // skips the exit handlers and the rest of the test run, which belong to the parent.
            _exit(trim.Run());
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 22);
        Bytes out = trim.Output();
        // With no room for a full header there are no sizes to check, so only the length is
        // tested.
        if (limit < 44) {
            EXPECT_LE(out.size(), size_t(limit));
            continue;
        }
        // The expected length is taken from the copy's own data size at offset 40. The check is
        // that the file agrees with itself and its samples are the source's first ones, however
        // many were written.
        uint32_t dataBytes = At32(out, 40);
        EXPECT_EQ(dataBytes % 4, 0u) << "whole frames only";
        EXPECT_LE(out.size(), size_t(limit));
        ExpectCopy(out, 16, source.Samples(0, dataBytes));
    }
}

// The frames fit but the take's bext after them does not: the copy ends with its data, whole,
// and the answer is 22, since the copy lacks what the take carries.
TEST(TrimFile, AChunkAfterTheDataThatCannotBeWrittenIsCutOffAndAnswers22) {
    Source source(FormatData(1, 2, 8000, 16), 2, 2, Pattern(4 * 100), -1,
                  {RiffChunk::Data("bext", Bytes(602, 'b'))});
    Trim trim(source, 0, 100);
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        // The limit of 744 leaves 300 bytes after the header and the 400 bytes of samples, but the
        // bext chunk needs 8 + 602 = 610. It can be written only in part, and ExpectCopy accepts
        // no remains of it.
        struct rlimit rl = {rlim_t(44 + 400 + 300), rlim_t(44 + 400 + 300)};
        setrlimit(RLIMIT_FSIZE, &rl);
        _exit(trim.Run());
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 22);
    ExpectCopy(trim.Output(), 16, source.Samples(0, 400));

    // Without the limit the same copy carries the bext.
    ASSERT_EQ(trim.Run(), 0);
    // 1054 bytes are header, samples and bext; the sum leaves no room for the source's LIST and
    // tail chunks.
    EXPECT_EQ(trim.Output().size(), 44u + 400 + 8 + 602);
}
#endif

} // namespace
