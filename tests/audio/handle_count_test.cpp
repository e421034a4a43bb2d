// The process's handles after many files have been opened, read and disposed of: each cycle
// opens three file handles, maybe a worker thread and its port (the first open file starts
// them, the last close stops them) and, for compressed files, a decoding stream. Counted as
// an outside host counts them (the system's count on Windows and under Wine), after one
// cycle of each file so that what a first use keeps for the process (a codec driver the
// codec manager loads once) is in the count before it starts.
#include <hostsdk/host_file.h>

#include <support/media.h>
#include <support/plugin_fixture.h>
#include <support/process_counts.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace testing_support;

namespace {

struct HandleCount : PluginTest {};

// Opens, describes, reads 3000 frames of every record, and disposes of the file.
void Cycle(const hostsdk::Plugin& plugin, const std::string& path) {
    hostsdk::HostFile file(plugin);
    ASSERT_EQ(file.Open(path), hostsdk::ResultNoError) << path;
    ASSERT_EQ(file.Describe(), hostsdk::ResultNoError) << path;
    for (const hostsdk::HostFile::Record& record : file.Records()) {
        std::vector<std::vector<float>> channels(record.presentedChannels,
                                                 std::vector<float>(3000));
        std::vector<float*> buffers;
        for (auto& c : channels)
            buffers.push_back(c.data());
        ASSERT_EQ(file.Import(record, 0, 3000, buffers.data()), hostsdk::ResultNoError) << path;
    }
    file.Dispose();
}

TEST_F(HandleCount, TwoHundredCyclesOverFiveFilesLeaveNoHandle) {
    const std::string dir = TempDir();
    auto write = [&](const char* name, const Bytes& bytes) {
        const std::string path = dir + "/" + name;
        WriteFile(path, bytes);
        return path;
    };
    const std::vector<std::string> files = {
        write("pcm.wav", PcmWave(2, 44100, 16, 5000)),
        write("float.wav", WaveFile({RiffChunk::Data("fmt ", FormatData(3, 1, 48000, 32)),
                                     RiffChunk::Data("data", Bytes(4 * 5000, 0))})),
        write("ima.wav", WaveFile({RiffChunk::Data("fmt ", FormatData(0x11, 1, 8000, 4, 256, 4055,
                                                                      true, {0xF9, 0x01})),
                                   RiffChunk::Data("data", Bytes(256 * 8, 0x11))})),
        write("alaw.wav",
              WaveFile({RiffChunk::Data("fmt ", FormatData(6, 2, 8000, 8, 2, 16000, true)),
                        RiffChunk::Data("data", Bytes(2 * 5000, 0xD5))})),
        ToolFile("handles_mp3.wav", "ffmpeg -v error -y -f lavfi -i sine=f=440:d=0.5:r=44100 "
                                    "-c:a libmp3lame -b:a 64k -f wav {out}"),
    };
    for (const std::string& path : files) {
        ASSERT_FALSE(path.empty());
        Cycle(plugin_, path);
    }
    // Two batches: a handle of ours left behind by a cycle (a file, the worker's thread or
    // port, a decoding stream) shows in each. The one kind of handle allowed to appear is an
    // Event, and only in the first batch: the plug-in makes no event, but the C++ runtime's
    // mutex (MinGW's winpthreads) makes one the first time two threads contend for it (the
    // host's thread and the read-ahead worker, for the process-wide lock of the read-ahead
    // machinery) and keeps it for the mutex's life. Whether that contention happens in a run
    // is up to the scheduler, which is why a count of handles alone moved by one in some runs
    // under Wine and in none on Linux.
    const unsigned before = OpenHandles();
    ASSERT_NE(before, ~0u) << "the process's handles cannot be counted here";
#if defined(_WIN32)
    const auto listBefore = SystemHandleList();
#endif
    auto batch = [&] {
        for (int cycle = 0; cycle < 200 && !HasFatalFailure(); ++cycle)
            Cycle(plugin_, files[cycle % files.size()]);
    };
    batch();
    const unsigned afterFirst = OpenHandles();
    batch();
    const unsigned afterSecond = OpenHandles();
    EXPECT_EQ(afterSecond, afterFirst) << "handles drift from batch to batch";
#if defined(_WIN32)
    unsigned events = 0;
    for (const auto& entry : SystemHandleList()) {
        bool old = false;
        for (const auto& was : listBefore)
            old |= was.first == entry.first;
        if (old)
            continue;
        const std::string type = HandleTypeName(entry.first);
        if (type == "Event")
            ++events;
        else
            ADD_FAILURE() << "a handle of type " << type << " (" << int(entry.second)
                          << ") was left behind";
    }
    EXPECT_LE(events, 1u);
    EXPECT_EQ(afterFirst, before + events);
#else
    EXPECT_EQ(afterFirst, before);
#endif
}

} // namespace
