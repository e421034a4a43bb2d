// OpenFile, CloseFile and DisposeFile through the plug-in's entry point, as the host calls
// them.
#include "fileio/fileio_fixture.h"

#include "audio/wave_file_record.h"

#include <hostsdk/records/audio.h>
#include <hostsdk/records/file_info.h>
#include <hostsdk/records/selectors.h>

#include <stdlib.h>

using namespace fileio_test;
using testing_support::PluginTest;

namespace {

#if defined(_WIN32)
// Wine's msacm32 takes a stream handle for the stream's address and follows it, so a made-up
// handle would crash it: under Windows each case gets a real stream (16-bit to 8-bit PCM).
HACMSTREAM OpenPcmStream() {
    WAVEFORMATEX from{};
    from.wFormatTag = WAVE_FORMAT_PCM;
    from.nChannels = 1;
    from.nSamplesPerSec = 8000;
    from.wBitsPerSample = 16;
    from.nBlockAlign = 2;
    from.nAvgBytesPerSec = 16000;
    WAVEFORMATEX to = from;
    to.wBitsPerSample = 8;
    to.nBlockAlign = 1;
    to.nAvgBytesPerSec = 8000;
    HACMSTREAM stream = nullptr;
    return acmStreamOpen(&stream, nullptr, &from, &to, nullptr, 0, 0,
                         ACM_STREAMOPENF_NONREALTIME) == 0
               ? stream
               : nullptr;
}
#endif

class CloseFileTest : public PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        hostsdk::Host::Get().SetSuitesAvailable(true);
        hostsdk::RegisterDefaultSuites(hostsdk::Host::Get());
        hostsdk::BlockCache::Get().Clear();
    }
    int32_t OpenThroughEntry(const std::string& path, uint32_t& slot, uint32_t key = 5) {
        AccessRecord record(path, 0, key);
        return Call(hostsdk::kOpenFile, hostsdk::FromPointer(&slot),
                    hostsdk::FromPointer(record.bytes));
    }
};

TEST_F(CloseFileTest, CloseAndDisposeFollowTheSlot) {
    std::string path = MakePatternFile("close.wav", 100);
#if defined(_WIN32)
    // GoogleTest's Windows thread-locals (SCOPED_TRACE below) start a watcher thread for each
    // thread that first uses them: it is here before the count, not counted against the plug-in.
    { SCOPED_TRACE("warm-up"); }
#endif
    const int threadsBefore = ProcessThreads();
    struct Case {
        const char* what;
        bool nullSlot;
        uint32_t slotValue; // kOpen: a file opened for the case
        bool streamOpen;
        uint32_t slotAfter;
        bool streamOpenAfter;
    };
    constexpr uint32_t kOpen = 0x7EADBEEF;
    const Case cases[] = {
        {"no slot", true, 0, true, 0, true},
        {"closed slot", false, hostsdk::kClosedFileHandle, true, hostsdk::kClosedFileHandle, true},
        {"slot without a file object", false, 0, true, hostsdk::kClosedFileHandle, false},
        {"open file", false, kOpen, true, hostsdk::kClosedFileHandle, false},
    };
    for (uint32_t selector : {hostsdk::kCloseFile, hostsdk::kDisposeFile}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << ", selector " << selector);
            uint32_t slot = c.slotValue;
            if (c.slotValue == kOpen) {
                ASSERT_EQ(OpenThroughEntry(path, slot), 0);
            }
            auto* record = new sondrel::WaveFileRecord;
#if defined(_WIN32)
            HACMSTREAM stream = OpenPcmStream();
            ASSERT_NE(stream, nullptr);
            record->acmStream = stream; // DisposeFile closes it on every path
#else
            // A stream handle that is nobody's: closing it is refused, and that goes unnoticed.
            record->acmStream = reinterpret_cast<HACMSTREAM>(0x4321);
#endif
            record->acmStreamIsOpen = c.streamOpen;
            record->stream = new sondrel::StreamWindow;
            record->stream->rawBuffer.resize(64);
            ASSERT_TRUE(record->seekTable.Make());
            uint32_t slotArg = c.nullSlot ? 0u : hostsdk::FromPointer(&slot);
            EXPECT_EQ(Call(selector, slotArg, hostsdk::FromPointer(record)), 0);
            if (!c.nullSlot) {
                EXPECT_EQ(slot, c.slotAfter);
            }
            if (selector == hostsdk::kCloseFile) {
                EXPECT_EQ(record->acmStreamIsOpen != 0, c.streamOpenAfter);
                EXPECT_EQ(record->acmStream == nullptr, !c.streamOpenAfter);
                // What DisposeFile frees, here after the close (memcheck and ASan see leaks).
                EXPECT_EQ(Call(hostsdk::kDisposeFile, hostsdk::FromPointer(&slot),
                               hostsdk::FromPointer(record)),
                          0);
            }
        }
    }
    EXPECT_EQ(Call(hostsdk::kDisposeFile, 0u, 0u), 0) << "no slot and no record";
    uint32_t slot = hostsdk::kClosedFileHandle;
    EXPECT_EQ(Call(hostsdk::kDisposeFile, hostsdk::FromPointer(&slot), 0u), 0);
    auto* bare = new sondrel::WaveFileRecord; // no stream, no seek table
    EXPECT_EQ(Call(hostsdk::kDisposeFile, hostsdk::FromPointer(&slot), hostsdk::FromPointer(bare)),
              0);
    EXPECT_EQ(ProcessThreads(), threadsBefore);
}

// Real decoding streams, opened by audio requests on an A-law file. Two records of one file
// (GetFileInfo asked twice) are disposed with the slot the first DisposeFile left (-1), or
// with 0, and a request after CloseFile: no stream may outlive its record, and none is
// opened for a closed file.
TEST_F(CloseFileTest, NoRecordGoesWithItsDecodingStreamOpen) {
    const std::string path = testing_support::TempDir() + "/dispose_alaw.wav";
    testing_support::WriteFile(
        path, testing_support::WaveFile(
                  {testing_support::RiffChunk::Data(
                       "fmt ", testing_support::FormatData(6, 1, 8000, 8, 1, 8000, true)),
                   testing_support::RiffChunk::Data("data", testing_support::Bytes(4000, 0x55))}));
#if !defined(_WIN32)
    const unsigned streamsBefore = PlatformTestOpenAcmStreams();
#endif
    auto info = [&](uint32_t slot) {
        AccessRecord access(path, 0, 5);
        hostsdk::FileAccessRecord::FileHandle::Put(access.bytes, slot);
        testing_support::GuardedRecord record(hostsdk::FileInfoRecord::kSize);
        EXPECT_EQ(Call(hostsdk::kGetFileInfo, hostsdk::FromPointer(access.bytes), record.address()),
                  0);
        return hostsdk::AsPointer<sondrel::WaveFileRecord>(
            hostsdk::FileInfoRecord::PrivateData::Get(record.data()));
    };
    auto import = [&](uint32_t slot, sondrel::WaveFileRecord* record) {
        std::vector<float> samples(100);
        float* channels[1] = {samples.data()};
        testing_support::GuardedRecord request(hostsdk::AudioRequest::kSize);
        hostsdk::AudioRequest::StartFrame::Put(request.data(), 0);
        hostsdk::AudioRequest::FramesWanted::Put(request.data(), 100);
        hostsdk::AudioRequest::ChannelBuffers::Put(request.data(), hostsdk::FromPointer(channels));
        hostsdk::AudioRequest::PrivateData::Put(request.data(), hostsdk::FromPointer(record));
        return Call(hostsdk::kImportAudio, slot, request.address());
    };

    for (uint32_t secondSlot : {hostsdk::kClosedFileHandle, 0u}) {
        SCOPED_TRACE(secondSlot);
        uint32_t slot = 0;
        ASSERT_EQ(OpenThroughEntry(path, slot), 0);
        sondrel::WaveFileRecord* first = info(slot);
        sondrel::WaveFileRecord* second = info(slot);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(import(slot, first), 0);
        EXPECT_EQ(import(slot, second), 0);
        EXPECT_TRUE(first->acmStreamIsOpen && second->acmStreamIsOpen);
#if !defined(_WIN32)
        EXPECT_EQ(PlatformTestOpenAcmStreams(), streamsBefore + 2);
#endif
        EXPECT_EQ(
            Call(hostsdk::kDisposeFile, hostsdk::FromPointer(&slot), hostsdk::FromPointer(first)),
            0);
        EXPECT_EQ(slot, hostsdk::kClosedFileHandle);
        slot = secondSlot;
        EXPECT_EQ(
            Call(hostsdk::kDisposeFile, hostsdk::FromPointer(&slot), hostsdk::FromPointer(second)),
            0);
#if !defined(_WIN32)
        EXPECT_EQ(PlatformTestOpenAcmStreams(), streamsBefore);
#endif
    }

    // A request after CloseFile opens no decoder: it has no file to decode from.
    uint32_t slot = 0;
    ASSERT_EQ(OpenThroughEntry(path, slot), 0);
    sondrel::WaveFileRecord* record = info(slot);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(Call(hostsdk::kCloseFile, hostsdk::FromPointer(&slot), 0u), 0);
    EXPECT_EQ(import(slot, record), hostsdk::ResultCannotServe);
    EXPECT_EQ(record->acmStreamIsOpen, 0);
#if !defined(_WIN32)
    EXPECT_EQ(PlatformTestOpenAcmStreams(), streamsBefore);
#endif
    EXPECT_EQ(
        Call(hostsdk::kDisposeFile, hostsdk::FromPointer(&slot), hostsdk::FromPointer(record)), 0);
}

TEST_F(CloseFileTest, OpenFileThroughTheEntryPoint) {
    uint32_t slot = 0x55;
    EXPECT_EQ(OpenThroughEntry(testing_support::TempDir() + "/none.wav", slot),
              hostsdk::ResultCannotOpen);
    EXPECT_EQ(slot, 0x55u);
    hostsdk::Host::Get().SetSuitesAvailable(false);
    std::string path = MakePatternFile("entry.wav", 10);
    EXPECT_EQ(OpenThroughEntry(path, slot), hostsdk::ResultCannotOpen);
    hostsdk::Host::Get().SetSuitesAvailable(true);
    ASSERT_EQ(OpenThroughEntry(path, slot), hostsdk::ResultNoError);
    EXPECT_NE(slot, 0x55u);
    EXPECT_NE(FileOf(slot)->PlainHandle(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(Call(hostsdk::kCloseFile, hostsdk::FromPointer(&slot), 0u), 0);
    EXPECT_EQ(slot, hostsdk::kClosedFileHandle);
    EXPECT_EQ(Call(hostsdk::kCloseFile, hostsdk::FromPointer(&slot), 0u), 0) << "repeatable";
}

} // namespace
