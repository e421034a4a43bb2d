// The file object: OpenFile, the shared worker, access modes, and block reads through the
// host's cache.
#include "fileio/fileio_fixture.h"

#include "audio/raw_frames.h"

#include <vector>

using namespace fileio_test;
using sondrel::CachedFile;
using sondrel::CurrentReadAheadState;

namespace {

// The tests open pattern files and follow what each open, read and close does to the state that
// files share: the read-ahead worker with its count of open files, and the host's block cache.
// Open puts a handle into a slot, FileOf turns the slot into the CachedFile, and Close ends it. A
// Read is split into blocks of 1 MiB, each looked up by cache key and block index and filled from
// disk only on a miss. Disk reads are counted directly except on Windows, where the cache's
// counters alone must show them.
constexpr int64_t MiB = 1 << 20;

TEST_F(FileIoTest, FilesShareOneWorkerAndTheLastCloseStopsIt) {
    std::string a = MakePatternFile("a.bin", 1000), b = MakePatternFile("b.bin", 1000);
    // Taken before the first open and compared as a difference, since the process may run other
    // threads.
    const int threadsBefore = ProcessThreads();
#if !defined(_WIN32)
    const LONG liveBefore = PlatformTestLiveThreads();
#endif
    // Holds only if earlier tests closed their files: one left open would keep the worker alive.
    ASSERT_EQ(CurrentReadAheadState().workerThread, nullptr);

    uint32_t slotA = 0, slotB = 0, slotC = 0;
    ASSERT_EQ(Open(a, 0, 1, slotA), hostsdk::ResultNoError);
    // Kept only to compare with later states. After the last close it must not be used as a
    // handle.
    HANDLE worker = CurrentReadAheadState().workerThread;
    ASSERT_NE(worker, nullptr);
    EXPECT_EQ(GetThreadPriority(worker), THREAD_PRIORITY_BELOW_NORMAL);
    EXPECT_EQ(ProcessThreads(), threadsBefore + 1);
    ASSERT_EQ(Open(b, 0, 2, slotB), hostsdk::ResultNoError);
    EXPECT_EQ(CurrentReadAheadState().workerThread, worker) << "one worker for both files";
    EXPECT_EQ(CurrentReadAheadState().openFiles, 2);

    Close(slotA);
    EXPECT_EQ(slotA, hostsdk::kClosedFileHandle);
    EXPECT_EQ(CurrentReadAheadState().workerThread, worker);
    Close(slotB);
    EXPECT_EQ(CurrentReadAheadState().workerThread, nullptr);
    EXPECT_EQ(CurrentReadAheadState().openFiles, 0);
    EXPECT_EQ(ProcessThreads(), threadsBefore) << "the worker is gone, not just told to stop";
#if !defined(_WIN32)
    EXPECT_EQ(PlatformTestLiveThreads(), liveBefore);
#endif

    ASSERT_EQ(Open(a, 0, 1, slotC), hostsdk::ResultNoError);
    EXPECT_NE(CurrentReadAheadState().workerThread, nullptr) << "a later open starts a new one";
    EXPECT_EQ(ProcessThreads(), threadsBefore + 1);
    Close(slotC);
    EXPECT_EQ(ProcessThreads(), threadsBefore);
}

TEST_F(FileIoTest, AccessModesDecideThePlainHandleAndItsSharing) {
    std::string path = MakePatternFile("modes.bin", 1000);
    uint32_t reader = 0, writer = 0, second = 0;
    ASSERT_EQ(Open(path, 0, 1, reader), hostsdk::ResultNoError);
    DWORD n = 0;
    EXPECT_FALSE(WriteFile(FileOf(reader)->PlainHandle(), "x", 1, &n, nullptr))
        << "any mode but 1 reads only";
    // Asked for before another platform call can replace the thread's last error.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(Open(path, 0, 1, second), hostsdk::ResultNoError) << "same mode opens again";
    writer = 0xABCD;
    // The open readers share no writing, so a writer is kept out as long as one of them lives.
    // That is why both are closed before the next part.
    EXPECT_EQ(Open(path, 1, 1, writer), hostsdk::ResultCannotOpen);
    EXPECT_EQ(writer, 0xABCDu) << "a failed open leaves the slot alone";
    Close(reader);
    Close(second);

    ASSERT_EQ(Open(path, 1, 1, writer), hostsdk::ResultNoError);
    EXPECT_TRUE(WriteFile(FileOf(writer)->PlainHandle(), "x", 1, &n, nullptr));
    uint32_t writer2 = 0;
    // Writers do share writing with each other, unlike readers with writers.
    EXPECT_EQ(Open(path, 1, 1, writer2), hostsdk::ResultNoError);
    EXPECT_EQ(Open(path, 0, 1, reader), hostsdk::ResultCannotOpen)
        << "a read-only open shares no writing with the writers";
    Close(writer);
    Close(writer2);
    EXPECT_EQ(CurrentReadAheadState().openFiles, 0);
}

TEST_F(FileIoTest, FailedOpensOpenNothing) {
    const unsigned handlesBefore = OpenHandles();
    ASSERT_NE(handlesBefore, ~0u);
    // An arbitrary mark: no failed open below may change it.
    uint32_t slot = 0x1234;
    EXPECT_EQ(Open(testing_support::TempDir() + "/missing.wav", 0, 1, slot),
              hostsdk::ResultCannotOpen);
    EXPECT_EQ(slot, 0x1234u);
    EXPECT_EQ(CurrentReadAheadState().workerThread, nullptr);
    EXPECT_EQ(CurrentReadAheadState().openFiles, 0);

    // Without suites no block could ever be read: nothing is acquired or opened.
    std::string path = MakePatternFile("nosuites.bin", 100);
    hostsdk::Host::Get().SetSuitesAvailable(false);
    // Empties the list so that it shows only what the next open acquires.
    hostsdk::Host::Get().ClearAcquiredSuites();
    EXPECT_EQ(Open(path, 0, 1, slot), hostsdk::ResultCannotOpen);
    EXPECT_TRUE(hostsdk::Host::Get().AcquiredSuites().empty());
    hostsdk::Host::Get().SetSuitesAvailable(true);
    // A host that lacks one of the four is no better.
    hostsdk::Host::Get().RegisterSuite(hostsdk::CacheSuite::kName, hostsdk::CacheSuite::kVersion,
                                       nullptr);
    // The cache suite is now registered as null, so the open must fail even though the other three
    // suites are there.
    EXPECT_EQ(Open(path, 0, 1, slot), hostsdk::ResultCannotOpen);
    // Puts the real cache suite back, for the open below and for later tests.
    hostsdk::RegisterDefaultSuites(hostsdk::Host::Get());
    EXPECT_EQ(slot, 0x1234u);
    // Checked after all three failed opens, so a handle leaked by any of them would show.
    EXPECT_EQ(OpenHandles(), handlesBefore);
    EXPECT_EQ(CurrentReadAheadState().workerThread, nullptr);

    // The suites are acquired in the host's order.
    hostsdk::Host::Get().ClearAcquiredSuites();
    ASSERT_EQ(Open(path, 0, 1, slot), hostsdk::ResultNoError);
    EXPECT_EQ(hostsdk::Host::Get().AcquiredSuites(),
              (std::vector<std::string>{"Corvane Vandel Creator 2 Suite", "Corvane Vandel Suite",
                                        "Corvane Vandel 2 Suite", "Corvane Vandel Cache Suite"}));
    EXPECT_EQ(FileOf(slot)->FileSize(), 100);
    EXPECT_GT(OpenHandles(), handlesBefore) << "the count sees an open file's handles";
    EXPECT_EQ(FileOf(slot)->Open(GENERIC_READ, FILE_SHARE_READ), hostsdk::ResultReadRejected)
        << "an open object is not opened twice";
    Close(slot);
}

TEST_F(FileIoTest, ReadsTouchTheBlocksTheyCover) {
    const int64_t size = 3 * MiB + 100;
    std::string path = MakePatternFile("blocks.bin", size);
    struct Case {
        const char* what;
        int64_t position;
        int32_t count;
        uint64_t blocks;
    } cases[] = {
        {"one whole block", 0, static_cast<int32_t>(MiB), 1},
        {"one byte more", 0, static_cast<int32_t>(MiB) + 1, 2},
        {"two bytes across a boundary", MiB - 1, 2, 2},
        {"inside the last block", 3 * MiB + 10, 50, 1},
        {"three blocks and a bit", 10, static_cast<int32_t>(3 * MiB), 4},
    };
    uint32_t key = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t slot = 0;
        ASSERT_EQ(Open(path, 0, ++key, slot), hostsdk::ResultNoError);
        // The Read's own blocks: a forward reading would also queue the next ones ahead.
        sondrel::CachedFileAccess::SetReadAheadDepth(*FileOf(slot), 0);
        hostsdk::BlockCache::Get().ResetCounts();
#if !defined(_WIN32)
        const unsigned long readsBefore = PlatformTestReadCount();
#endif
        std::vector<uint8_t> out(static_cast<size_t>(c.count), 0xEE);
        EXPECT_EQ(ReadBlocks(FileOf(slot), c.position, c.count, out.data()), 0);
#if !defined(_WIN32)
        EXPECT_EQ(PlatformTestReadCount() - readsBefore, c.blocks);
#endif
        EXPECT_EQ(Counters().lookups, c.blocks);
        EXPECT_EQ(Counters().insertions, c.blocks);
        for (int32_t i = 0; i < c.count; ++i)
            if (out[static_cast<size_t>(i)] != PatternByte(c.position + i)) {
                ADD_FAILURE() << "byte " << i << " differs";
                break;
            }
        // The same range again comes from the cache alone.
        hostsdk::BlockCache::Get().ResetCounts();
        std::vector<uint8_t> again(static_cast<size_t>(c.count));
        EXPECT_EQ(ReadBlocks(FileOf(slot), c.position, c.count, again.data()), 0);
#if !defined(_WIN32)
        EXPECT_EQ(PlatformTestReadCount() - readsBefore, c.blocks) << "no second disk read";
#endif
        // Every block found and none filled again: no block was read from the disk.
        EXPECT_EQ(Counters().lookups, c.blocks);
        EXPECT_EQ(Counters().hits, c.blocks);
        EXPECT_EQ(Counters().insertions, 0u);
        EXPECT_EQ(again, out);
        Close(slot);
    }
    // Every block is held by the cache alone once the files are closed.
    EXPECT_EQ(Counters().liveBuffers, Counters().cachedBlocks);
}

TEST_F(FileIoTest, BytesPastTheEndReadAsZerosAndFilesWithOneKeyShareBlocks) {
    std::string path = MakePatternFile("short.bin", 1000);
    uint32_t first = 0, second = 0;
    ASSERT_EQ(Open(path, 0, 42, first), hostsdk::ResultNoError);
    ASSERT_EQ(Open(path, 0, 42, second), hostsdk::ResultNoError);
    std::vector<uint8_t> out(2000, 0xEE);
    EXPECT_EQ(ReadBlocks(FileOf(first), 500, 2000, out.data()), 0);
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(out[static_cast<size_t>(i)], PatternByte(500 + i)) << i;
    for (int i = 500; i < 2000; ++i)
        ASSERT_EQ(out[static_cast<size_t>(i)], 0) << i;
    // A block wholly beyond the end is zeros, and cached like any other.
    std::vector<uint8_t> beyond(16, 0xEE);
    EXPECT_EQ(ReadBlocks(FileOf(first), 5 * MiB, 16, beyond.data()), 0);
    EXPECT_EQ(beyond, std::vector<uint8_t>(16, 0));

#if !defined(_WIN32)
    const unsigned long reads = PlatformTestReadCount();
#endif
    hostsdk::BlockCache::Get().ResetCounts();
    std::vector<uint8_t> viaSecond(2000, 0xEE);
    EXPECT_EQ(ReadBlocks(FileOf(second), 500, 2000, viaSecond.data()), 0);
    EXPECT_EQ(ReadBlocks(FileOf(second), 5 * MiB, 16, beyond.data()), 0);
#if !defined(_WIN32)
    EXPECT_EQ(PlatformTestReadCount(), reads) << "the same cache key sees the same blocks";
#endif
    EXPECT_EQ(Counters().hits, 2u) << "the same cache key sees the same blocks";
    EXPECT_EQ(Counters().insertions, 0u);
    EXPECT_EQ(viaSecond, out);
    Close(first);
    Close(second);
}

TEST_F(FileIoTest, ReadRefusesWhatItCannotServe) {
    std::string path = MakePatternFile("refuse.bin", 5000);
    uint32_t slot = 0;
    ASSERT_EQ(Open(path, 0, 7, slot), hostsdk::ResultNoError);
    CachedFile* file = FileOf(slot);
    uint8_t out[16] = {};
#if !defined(_WIN32)
    const unsigned long reads = PlatformTestReadCount();
#endif
    EXPECT_EQ(ReadBlocks(file, 0, 0, out), hostsdk::ResultReadRejected);
    EXPECT_EQ(ReadBlocks(file, 0, -5, out), hostsdk::ResultReadRejected);
    EXPECT_EQ(ReadBlocks(file, -1, 4, out), hostsdk::ResultIoError);
    EXPECT_EQ(ReadBlocks(file, int64_t(INT32_MAX) * MiB + MiB, 4, out), hostsdk::ResultIoError)
        << "a block index beyond 32 bits would name another block";
#if !defined(_WIN32)
    EXPECT_EQ(PlatformTestReadCount(), reads);
#endif
    EXPECT_EQ(Counters().lookups, 0u);
    EXPECT_EQ(Counters().liveBuffers, 0u) << "no buffer: nothing could have been read";

#if !defined(_WIN32) // Windows cannot be made to fail a read on demand
    PlatformTestFailNextRead(ERROR_READ_FAULT, FALSE);
    EXPECT_EQ(ReadBlocks(file, 0, 4, out), hostsdk::ResultIoError);
    EXPECT_EQ(Counters().cachedBlocks, 0u) << "a failed block is not cached";
    EXPECT_EQ(Counters().liveBuffers, 0u) << "and its buffer is released";
#endif

    // A host that cannot give a buffer.
    static int32_t (*refuse)(uint32_t*, int32_t, uint32_t, uint32_t) =
        [](uint32_t*, int32_t, uint32_t, uint32_t) -> int32_t { return -7; };
    unsigned char creator[hostsdk::BufferCreatorSuite::kSize] = {};
    hostsdk::BufferCreatorSuite::CreateBuffer::Put(
        creator, hostsdk::FromPointer(reinterpret_cast<void*>(refuse)));
    hostsdk::Host::Get().RegisterSuite(hostsdk::BufferCreatorSuite::kName,
                                       hostsdk::BufferCreatorSuite::kVersion, creator);
    uint32_t starved = 0;
    ASSERT_EQ(Open(path, 0, 8, starved), hostsdk::ResultNoError);
    EXPECT_EQ(ReadBlocks(FileOf(starved), 0, 4, out), hostsdk::ResultOutOfMemory);
    hostsdk::RegisterDefaultSuites(hostsdk::Host::Get());
    Close(starved);

    // A host whose GetBufferData answers a positive success code: the bytes are delivered
    // and Read passes the code on, as its callers judge it.
    static int32_t (*dispose)(uint32_t) = [](uint32_t b) -> int32_t {
        return hostsdk::BlockCache::Get().DisposeBuffer(b);
    };
    static int32_t (*dataWithCode)(uint32_t, int32_t, void**) = [](uint32_t b, int32_t access,
                                                                   void** data) -> int32_t {
        int32_t result = hostsdk::BlockCache::Get().GetBufferData(b, access, data);
        return result < 0 ? result : 3;
    };
    unsigned char buffers[hostsdk::BufferSuite::kSize] = {};
    hostsdk::BufferSuite::DisposeBuffer::Put(
        buffers, hostsdk::FromPointer(reinterpret_cast<void*>(dispose)));
    hostsdk::BufferSuite::GetBufferData::Put(
        buffers, hostsdk::FromPointer(reinterpret_cast<void*>(dataWithCode)));
    hostsdk::Host::Get().RegisterSuite(hostsdk::BufferSuite::kName, hostsdk::BufferSuite::kVersion,
                                       buffers);
    uint32_t coded = 0;
    ASSERT_EQ(Open(path, 0, 10, coded), hostsdk::ResultNoError);
    uint8_t codedOut[16] = {};
    EXPECT_EQ(ReadBlocks(FileOf(coded), 4990, 16, codedOut), 3);
    EXPECT_EQ(codedOut[9], PatternByte(4999));
    EXPECT_EQ(codedOut[10], 0) << "past the end";
    Close(coded);

    // A host whose buffer is not aligned as asked: an unbuffered read into it would be
    // refused by the system, so none is issued and nothing is cached.
    static int32_t (*skewed)(uint32_t, int32_t, void**) = [](uint32_t b, int32_t access,
                                                             void** data) -> int32_t {
        int32_t result = hostsdk::BlockCache::Get().GetBufferData(b, access, data);
        if (result >= 0 && access == hostsdk::kBufferAccessWrite)
            *data = static_cast<uint8_t*>(*data) + 8;
        return result;
    };
    hostsdk::BufferSuite::GetBufferData::Put(buffers,
                                             hostsdk::FromPointer(reinterpret_cast<void*>(skewed)));
    uint32_t misaligned = 0;
    const hostsdk::CacheCounters was = Counters();
    ASSERT_EQ(Open(path, 0, 12, misaligned), hostsdk::ResultNoError);
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(ReadBlocks(FileOf(misaligned), 0, 16, codedOut), hostsdk::ResultIoError);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS)) << "the system was asked, and refused";
    EXPECT_EQ(Counters().cachedBlocks, was.cachedBlocks);
    EXPECT_EQ(Counters().liveBuffers, was.liveBuffers);
    Close(misaligned);
    hostsdk::RegisterDefaultSuites(hostsdk::Host::Get());

    // Another component's block of 64 bytes under this file's key: what lies in it is copied,
    // what lies past its end is refused, never read from beyond the buffer.
    {
        hostsdk::BlockCache& cache = hostsdk::BlockCache::Get();
        uint32_t small = 0;
        ASSERT_EQ(cache.CreateBuffer(&small, hostsdk::kBufferKindBlock, 64, 16), 0);
        void* bytes = nullptr;
        ASSERT_GE(cache.GetBufferData(small, hostsdk::kBufferAccessWrite, &bytes), 0);
        memset(bytes, 0xAB, 64);
        uint32_t shared = 0;
        ASSERT_EQ(Open(path, 0, 9, shared), hostsdk::ResultNoError);
        ASSERT_EQ(cache.AddBlock(9, small, 0), 0);
        cache.DisposeBuffer(small);
        uint8_t got[16] = {};
        EXPECT_EQ(ReadBlocks(FileOf(shared), 48, 16, got), 0);
        EXPECT_EQ(got[0], 0xAB);
        EXPECT_EQ(got[15], 0xAB);
        EXPECT_EQ(ReadBlocks(FileOf(shared), 64, 4, got), hostsdk::ResultIoError);
        EXPECT_EQ(ReadBlocks(FileOf(shared), 60, 8, got), hostsdk::ResultIoError)
            << "runs past its end";
        Close(shared);
        cache.Clear();
    }

    file->Close();
    EXPECT_EQ(ReadBlocks(file, 0, 4, out), hostsdk::ResultReadRejected)
        << "closed: nothing to read";
    EXPECT_EQ(file->Close(), 0) << "a second close changes nothing";
    EXPECT_EQ(CurrentReadAheadState().openFiles, 0);
    Close(slot);
}

TEST_F(FileIoTest, ReadRawFramesAddressesFramesFromTheDataChunk) {
    std::string path = MakePatternFile("frames.bin", 10000);
    uint32_t slot = 0;
    ASSERT_EQ(Open(path, 0, 9, slot), hostsdk::ResultNoError);
    sondrel::StreamWindow stream;
    stream.bytesPerSample = 2;
    stream.fileChannels = 2;
    stream.dataOffset = 44;
    std::vector<uint8_t> out(40);
    uint32_t delivered = 0;
    EXPECT_EQ(ReadRawFrames(FileOf(slot), &stream, 10, 10, out.data(), &delivered), 0);
    EXPECT_EQ(delivered, 10u);
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(out[static_cast<size_t>(i)], PatternByte(44 + 40 + i)) << i;
    EXPECT_EQ(ReadRawFrames(FileOf(slot), &stream, 0, 1, out.data(), &delivered), 0);
    EXPECT_EQ(out[0], PatternByte(44));
    // A byte count beyond 32 bits is refused, not wrapped; frames are reported anyway. (At
    // 0x8001 channels the 32 bits left would be 0x20000 bytes, a read that could be served.)
    stream.fileChannels = 0x8001;
    delivered = 0;
    EXPECT_EQ(ReadRawFrames(FileOf(slot), &stream, 0, 0x10000, out.data(), &delivered),
              hostsdk::ResultReadRejected);
    EXPECT_EQ(delivered, 0x10000u);
    // A frame of no bytes (no channel) names no position.
    stream.fileChannels = 0;
    EXPECT_EQ(ReadRawFrames(FileOf(slot), &stream, 1, 1, out.data(), &delivered),
              hostsdk::ResultReadRejected);
    // A position that the data chunk's 64 bits and the frames' offset would carry past the
    // signed range, or before the start, is refused, not wrapped.
    stream.fileChannels = 2;
    stream.dataOffset = uint64_t(INT64_MAX) - 100;
    EXPECT_EQ(ReadRawFrames(FileOf(slot), &stream, 100, 1, out.data(), &delivered),
              hostsdk::ResultIoError);
    stream.dataOffset = 44;
    EXPECT_EQ(ReadRawFrames(FileOf(slot), &stream, -1, 1, out.data(), &delivered),
              hostsdk::ResultIoError);
    Close(slot);
}

TEST_F(FileIoTest, DataChunksFromTwoGibibytesOnAreReadWhereTheyAre) {
    // A sparse file: the data chunk starts past 2 GiB, where a signed 32-bit offset would
    // turn negative.
    std::string path = testing_support::TempDir() + "/far.bin";
    const int64_t dataOffset = 0x80000010;
    {
        std::u16string wide = hostsdk::Utf8ToUtf16(path);
        HANDLE h = CreateFileW(reinterpret_cast<LPCWSTR>(wide.c_str()), GENERIC_WRITE, 0, nullptr,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        LARGE_INTEGER at;
        at.QuadPart = dataOffset;
        ASSERT_TRUE(SetFilePointerEx(h, at, nullptr, FILE_BEGIN));
        const uint8_t bytes[4] = {1, 2, 3, 4};
        DWORD n = 0;
        ASSERT_TRUE(WriteFile(h, bytes, 4, &n, nullptr));
        CloseHandle(h);
    }
    uint32_t slot = 0;
    ASSERT_EQ(Open(path, 0, 10, slot), hostsdk::ResultNoError);
    sondrel::StreamWindow stream;
    stream.bytesPerSample = 2;
    stream.fileChannels = 1;
    stream.dataOffset = static_cast<uint64_t>(dataOffset);
    uint8_t out[4] = {};
    uint32_t delivered = 0;
    EXPECT_EQ(ReadRawFrames(FileOf(slot), &stream, 0, 2, out, &delivered), 0);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[3], 4);
    Close(slot);
}

} // namespace
