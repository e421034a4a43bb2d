// Every request that allocates, through xImportEntry, with each of its allocations failing in
// turn: first each allocation of the host's small-block allocator (on any thread, so also on
// the read-ahead worker), then each operator new of the host's thread (Linux only: a Windows
// DLL keeps its own runtime's operator new, support/faults/operator_new.h). Each failure must
// be an answer (4, or the request's own failure code), within a deadline: no hang, no abort.
// Afterwards nothing is left behind (blocks of either allocator, handles, host buffers), the
// host's record is as it was, and the next request works.
#include "support/faults/operator_new.h"
#include "support/media.h"
#include "support/plugin_fixture.h"

#include <hostsdk/block_cache.h>
#include <hostsdk/host.h>
#include <hostsdk/records/audio.h>
#include <hostsdk/records/entry.h>
#include <hostsdk/records/file_info.h>
#include <hostsdk/records/metadata.h>
#include <hostsdk/records/selectors.h>
#include <hostsdk/records/trim.h>
#include <quorvcore/quorvcore.h>

#if !defined(_WIN32)
#include <platform_testing.h>
#endif

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using hostsdk::FromPointer;
using quorvcore::utility::SmallBlockAllocator;
using testing_support::GuardedRecord;

namespace {

enum class Allocator { SmallBlock, OperatorNew };

const char* NameOf(Allocator which) {
    return which == Allocator::SmallBlock ? "small-block allocation" : "operator new";
}

void Arm(Allocator which, long nth) {
    if (which == Allocator::SmallBlock)
        SmallBlockAllocator::TestFailAllocation(nth);
    else
        testing_support::FailNthNewOnThisThread(nth);
}

bool Pending(Allocator which) {
    return which == Allocator::SmallBlock ? SmallBlockAllocator::TestAllocationFailurePending()
                                          : testing_support::NewFailurePendingOnThisThread();
}

// What a request may leave behind.
struct Counts {
    long smallBlocks;
    long newBlocks;
    uint64_t hostBuffers;
    unsigned handles;

    static Counts Now() {
#if defined(_WIN32)
        const unsigned handles = 0;
#else
        const unsigned handles = PlatformTestOpenHandles();
#endif
        return {SmallBlockAllocator::OutstandingBlocks(), testing_support::LiveNewBlocks(),
                hostsdk::BlockCache::Get().Counters().liveBuffers, handles};
    }
};

std::string Difference(const Counts& before, const Counts& after) {
    std::string out;
    auto note = [&](const char* what, long long was, long long is) {
        if (was != is)
            out +=
                std::string(what) + " " + std::to_string(was) + " -> " + std::to_string(is) + "; ";
    };
    note("small blocks", before.smallBlocks, after.smallBlocks);
    note("operator new blocks", before.newBlocks, after.newBlocks);
    note("host buffers", static_cast<long long>(before.hostBuffers),
         static_cast<long long>(after.hostBuffers));
    note("handles", before.handles, after.handles);
    return out;
}

// Ends the process when one case takes longer than its deadline: a request that hangs fails
// the test at once instead of holding CI until CTest's own limit.
class Watchdog {
public:
    static constexpr int kDeadlineSeconds = 30;
    Watchdog() : thread_([this] { Watch(); }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            ending_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    // Called with nothing armed (the label is copied).
    void Start(const std::string& label) {
        std::lock_guard<std::mutex> guard(lock_);
        label_ = label;
        running_ = true;
        ++serial_;
        changed_.notify_all();
    }
    void Stop() {
        std::lock_guard<std::mutex> guard(lock_);
        running_ = false;
        changed_.notify_all();
    }

private:
    void Watch() {
        std::unique_lock<std::mutex> held(lock_);
        while (!ending_) {
            if (!running_) {
                changed_.wait(held);
                continue;
            }
            const unsigned serial = serial_;
            if (!changed_.wait_for(held, std::chrono::seconds(kDeadlineSeconds),
                                   [&] { return ending_ || !running_ || serial_ != serial; })) {
                fprintf(stderr, "HUNG: %s did not answer within %d s\n", label_.c_str(),
                        kDeadlineSeconds);
                fflush(stderr);
                abort();
            }
        }
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::string label_;
    bool running_ = false;
    bool ending_ = false;
    unsigned serial_ = 0;
    std::thread thread_;
};

// One request under test. Prepare and Finish run with nothing armed; Request is the one call
// that runs armed, and must itself allocate nothing (it only calls the plug-in).
struct Scenario {
    const char* name;
    std::function<void()> prepare;
    std::function<int32_t()> request;
    int32_t success;                 // what the request answers when nothing fails
    std::set<int32_t> ownFailures;   // its own failure codes, besides 4
    std::function<void()> untouched; // the host's records are as they were (after a failure)
    std::function<void()> next;      // the next request works (after a failure)
    std::function<void()> finish;    // closes everything
};

// A 16-bit stereo file of 6 MiB (six cache blocks): forward reading keeps blocks in flight.
constexpr uint32_t kFrames = 6 * 262144;
constexpr uint32_t kChunkFrames = 600000; // a request that spans three blocks

class AllocationFaultTest : public testing_support::PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        hostsdk::Host::Get().SetSuitesAvailable(true);
        hostsdk::RegisterDefaultSuites(hostsdk::Host::Get());
        hostsdk::BlockCache::Get().Clear();
        path_ = testing_support::TempDir() + "/faults.wav";
        testing_support::WriteFile(path_, testing_support::PcmWave(2, 44100, 16, kFrames));
        wide_ = hostsdk::Utf8ToUtf16(path_);
        // The host logs the suites that each OpenFile asks for in a ring of strings: once it
        // is full, each entry keeps its storage and the counts below stay still.
        for (size_t i = 0; i < hostsdk::Host::kAcquisitionLogCapacity / 4; ++i) {
            OpenRaw();
            DisposeRaw();
        }
    }
    void TearDown() override {
#if !defined(_WIN32)
        PlatformTestSetCompletionDelay(0);
#endif
        PluginTest::TearDown();
    }

    // Read-aheads stay in flight for a while after they are issued.
    static void HoldCompletions() {
#if !defined(_WIN32)
        PlatformTestSetCompletionDelay(50);
#endif
    }

    // The raw calls of one open file, made without the host helpers, so that the armed call
    // is the plug-in's alone.
    void OpenRaw(int32_t mode = 0) {
        memset(access_, 0, sizeof access_);
        hostsdk::FileAccessRecord::Path::Put(access_, FromPointer(wide_.c_str()));
        hostsdk::FileAccessRecord::AccessMode::Put(access_, mode);
        hostsdk::FileAccessRecord::CacheKey::Put(access_, 11);
        slot_ = 0;
        ASSERT_EQ(Call(hostsdk::kOpenFile, FromPointer(&slot_), FromPointer(access_)), 0);
        hostsdk::FileAccessRecord::FileHandle::Put(access_, slot_);
        unsigned char info[hostsdk::FileInfoRecord::kSize] = {};
        ASSERT_EQ(Call(hostsdk::kGetFileInfo, FromPointer(access_), FromPointer(info)), 0);
        record_ = hostsdk::FileInfoRecord::PrivateData::Get(info);
        ASSERT_NE(record_, 0u);
    }
    void DisposeRaw() {
        if (slot_ != 0 || record_ != 0)
            Call(hostsdk::kDisposeFile, FromPointer(&slot_), record_);
        slot_ = 0;
        record_ = 0;
        hostsdk::BlockCache::Get().Clear();
    }
    // An audio request record for frames [first, first + kChunkFrames) into samples_.
    void PrepareAudioRequest(GuardedRecord& request, int64_t first) {
        samples_.assign(2 * size_t(kChunkFrames), 0.0f);
        channels_[0] = samples_.data();
        channels_[1] = samples_.data() + kChunkFrames;
        hostsdk::AudioRequest::StartFrame::Put(request.data(), first);
        hostsdk::AudioRequest::FramesWanted::Put(request.data(), kChunkFrames);
        hostsdk::AudioRequest::ChannelBuffers::Put(request.data(), FromPointer(channels_));
        hostsdk::AudioRequest::PrivateData::Put(request.data(), record_);
    }
    int32_t Import(uint32_t selector, int64_t first) {
        GuardedRecord request(hostsdk::AudioRequest::kSize);
        PrepareAudioRequest(request, first);
        return Call(selector, slot_, request.address());
    }

    // Runs `s` once with nothing armed, then with each allocation of `which` failing in turn
    // until a run meets no allocation to fail.
    void Sweep(const Scenario& s, Allocator which);
    void SweepBoth(const Scenario& s) {
        Sweep(s, Allocator::SmallBlock);
#if defined(_WIN32)
        // The DLL's operator new is its own runtime's: the hook cannot reach it.
#else
        Sweep(s, Allocator::OperatorNew);
#endif
    }

    std::string path_;
    std::u16string wide_;
    unsigned char access_[hostsdk::FileAccessRecord::kSize] = {};
    uint32_t slot_ = 0;
    uint32_t record_ = 0;
    std::vector<float> samples_;
    float* channels_[2] = {};
    Watchdog watchdog_;
};

void AllocationFaultTest::Sweep(const Scenario& s, Allocator which) {
    // Once through with nothing failing: what the first run makes for good (the request
    // pool, the host's tables and its kept buffer storage) is there before anything is
    // counted.
    s.prepare();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(s.request(), s.success) << s.name;
    s.next();
    s.finish();
    for (long nth = 1;; ++nth) {
        const std::string label =
            std::string(s.name) + ", " + NameOf(which) + " " + std::to_string(nth) + " failing";
        SCOPED_TRACE(label);
        watchdog_.Start(label);
        const Counts before = Counts::Now();
        s.prepare();
        ASSERT_FALSE(HasFatalFailure());
        Arm(which, nth);
        const int32_t code = s.request();
        const bool struck = !Pending(which);
        Arm(which, 0);
        if (struck) {
            EXPECT_TRUE(code == s.success || code == hostsdk::ResultOutOfMemory ||
                        s.ownFailures.count(code) != 0)
                << "answered " << code;
            if (code != s.success)
                s.untouched();
            s.next();
        } else {
            EXPECT_EQ(code, s.success);
        }
        s.finish();
        watchdog_.Stop();
        const Counts after = Counts::Now();
        EXPECT_EQ(Difference(before, after), "");
        if (!struck || HasFatalFailure())
            break;
        ASSERT_LT(nth, 5000) << "never stopped allocating";
    }
}

TEST_F(AllocationFaultTest, OpenFileAndGetFileInfo) {
    uint32_t slot = 0xA5A5A5A5u;
    SweepBoth({"OpenFile",
               [&] {
                   memset(access_, 0, sizeof access_);
                   hostsdk::FileAccessRecord::Path::Put(access_, FromPointer(wide_.c_str()));
                   slot = 0xA5A5A5A5u;
               },
               [&] { return Call(hostsdk::kOpenFile, FromPointer(&slot), FromPointer(access_)); },
               0,
               {hostsdk::ResultCannotOpen},
               [&] { EXPECT_EQ(slot, 0xA5A5A5A5u); },
               [&] {
                   OpenRaw();
                   DisposeRaw();
               },
               [&] {
                   if (slot != 0xA5A5A5A5u)
                       Call(hostsdk::kCloseFile, FromPointer(&slot), 0u);
               }});

    GuardedRecord info(hostsdk::FileInfoRecord::kSize);
    SweepBoth({"GetFileInfo",
               [&] {
                   OpenRaw();
                   info = GuardedRecord(hostsdk::FileInfoRecord::kSize);
               },
               [&] { return Call(hostsdk::kGetFileInfo, FromPointer(access_), info.address()); },
               0,
               {},
               [&] { EXPECT_TRUE(info.ChangedOffsets().empty()); },
               [&] {
                   GuardedRecord again(hostsdk::FileInfoRecord::kSize);
                   EXPECT_EQ(Call(hostsdk::kGetFileInfo, FromPointer(access_), again.address()), 0);
                   uint32_t slot = 0;
                   Call(hostsdk::kDisposeFile, FromPointer(&slot),
                        hostsdk::FileInfoRecord::PrivateData::Get(again.data()));
               },
               [&] {
                   if (hostsdk::FileInfoRecord::CompleteMarker::Get(info.data()) ==
                       hostsdk::kFileInfoComplete) {
                       uint32_t slot = 0;
                       Call(hostsdk::kDisposeFile, FromPointer(&slot),
                            hostsdk::FileInfoRecord::PrivateData::Get(info.data()));
                   }
                   DisposeRaw();
               }});
}

// The import requests, while read-aheads of the file are in flight.
TEST_F(AllocationFaultTest, ImportsWithReadAheadInFlight) {
    // The samples of frames [4096, 4096 + kChunkFrames), read with nothing failing.
    OpenRaw();
    ASSERT_EQ(Import(hostsdk::kImportAudio, 4096), 0);
    const std::vector<float> expected = samples_;
    DisposeRaw();

    GuardedRecord request(hostsdk::AudioRequest::kSize);
    std::vector<unsigned char> sent; // the request's bytes as they were sent
    for (uint32_t selector :
         {uint32_t(hostsdk::kImportAudio), uint32_t(hostsdk::kImportAudioSequential)}) {
        const bool sequential = selector == hostsdk::kImportAudioSequential;
        SweepBoth({sequential ? "ImportAudioSequential" : "ImportAudio",
                   [&] {
                       OpenRaw();
                       HoldCompletions();
                       // A reading from the first block on: the blocks after it are queued.
                       ASSERT_EQ(Import(selector, 0), 0);
                       request = GuardedRecord(hostsdk::AudioRequest::kSize);
                       PrepareAudioRequest(request, sequential ? -1 : 4096);
                       if (sequential)
                           memset(request.data(), GuardedRecord::kPattern, 8);
                       sent.assign(request.data(), request.data() + request.size());
                   },
                   [&] { return Call(selector, slot_, request.address()); },
                   0,
                   {},
                   [&] {
                       // The sequential request's first frame is the reading's position,
                       // written before the frames are read, whatever comes of it.
                       const size_t from = sequential ? 8 : 0;
                       EXPECT_TRUE(
                           std::equal(sent.begin() + from, sent.end(), request.data() + from));
                   },
                   [&] {
                       // The same frames again; a sequential reading goes on from where it is.
                       EXPECT_EQ(Import(selector, sequential ? -1 : 4096), 0);
                       if (!sequential) {
                           EXPECT_TRUE(samples_ == expected) << "the next request's samples differ";
                       }
                   },
                   [&] { DisposeRaw(); }});
    }
}

TEST_F(AllocationFaultTest, CloseFileWithReadsInFlight) {
    uint32_t slot = 0;
    SweepBoth({"CloseFile",
               [&] {
                   OpenRaw();
                   HoldCompletions();
                   ASSERT_EQ(Import(hostsdk::kImportAudio, 0), 0);
                   slot = slot_;
               },
               [&] { return Call(hostsdk::kCloseFile, FromPointer(&slot), record_); },
               0,
               {},
               [&] { EXPECT_EQ(slot, slot_); },
               [&] { EXPECT_EQ(Call(hostsdk::kCloseFile, FromPointer(&slot), record_), 0); },
               [&] {
                   slot_ = slot;
                   DisposeRaw();
               }});
}

TEST_F(AllocationFaultTest, MetadataAndTimecode) {
    const testing_support::Bytes comment = {'I', 'N', 'F', 'O', 'I', 'C', 'M', 'T',
                                            4,   0,   0,   0,   'a', 'b', 'c', 0};
    unsigned char request[hostsdk::MetadataRequest::kSize];
    testing_support::Bytes got(256);
    auto metadata = [&](uint32_t capacity, const void* data) {
        memset(request, 0, sizeof request);
        hostsdk::MetadataRequest::First::Put(request, 1);
        memcpy(request + 8, "LIST", 4);
        hostsdk::MetadataRequest::Size::Put(request, capacity);
        hostsdk::MetadataRequest::Buffer::Put(request, FromPointer(data));
    };
    auto setComment = [&] {
        metadata(uint32_t(comment.size()), comment.data());
        return Call(hostsdk::kSetMetadata, slot_, FromPointer(request));
    };
    auto getComment = [&] {
        metadata(uint32_t(got.size()), got.data());
        const int32_t code = Call(hostsdk::kGetMetadata, slot_, FromPointer(request));
        if (code == 0) {
            EXPECT_TRUE(std::equal(comment.begin(), comment.end(), got.begin()));
        }
        return code;
    };
    unsigned char before[hostsdk::MetadataRequest::kSize];
    auto untouched = [&] { EXPECT_EQ(memcmp(before, request, sizeof request), 0); };
    SweepBoth({"SetMetadata",
               [&] {
                   OpenRaw(1);
                   metadata(uint32_t(comment.size()), comment.data());
                   memcpy(before, request, sizeof request);
               },
               [&] { return Call(hostsdk::kSetMetadata, slot_, FromPointer(request)); },
               0,
               {},
               untouched,
               [&] {
                   EXPECT_EQ(setComment(), 0);
                   EXPECT_EQ(getComment(), 0);
               },
               [&] { DisposeRaw(); }});
    SweepBoth({"GetMetadata",
               [&] {
                   OpenRaw(1);
                   ASSERT_EQ(setComment(), 0);
                   metadata(uint32_t(got.size()), got.data());
                   memcpy(before, request, sizeof request);
               },
               [&] { return Call(hostsdk::kGetMetadata, slot_, FromPointer(request)); },
               0,
               {},
               untouched,
               [&] { EXPECT_EQ(getComment(), 0); },
               [&] { DisposeRaw(); }});

    GuardedRecord timecode(hostsdk::TimecodeRequest::kSize);
    auto setTimecode = [&] {
        timecode = GuardedRecord(hostsdk::TimecodeRequest::kSize);
        memset(timecode.data(), 0, hostsdk::TimecodeRequest::kSize);
        hostsdk::TimecodeRequest::First::Put(timecode.data(), 1);
        memcpy(hostsdk::TimecodeRequest::Text1::Address(timecode.data()), "01:00:00:00", 11);
        memcpy(hostsdk::TimecodeRequest::Text2::Address(timecode.data()), "25", 2);
    };
    SweepBoth({"SetTimecode",
               [&] {
                   OpenRaw(1);
                   setTimecode();
               },
               [&] { return Call(hostsdk::kSetTimecode, slot_, timecode.address()); },
               0,
               {},
               [] {},
               [&] {
                   setTimecode();
                   EXPECT_EQ(Call(hostsdk::kSetTimecode, slot_, timecode.address()), 0);
               },
               [&] { DisposeRaw(); }});
    SweepBoth({"GetTimecode",
               [&] {
                   OpenRaw(1);
                   setTimecode();
                   ASSERT_EQ(Call(hostsdk::kSetTimecode, slot_, timecode.address()), 0);
                   timecode = GuardedRecord(hostsdk::TimecodeRequest::kSize);
               },
               [&] { return Call(hostsdk::kGetTimecode, slot_, timecode.address()); },
               0,
               {},
               [&] { EXPECT_TRUE(timecode.ChangedOffsets().empty()); },
               [&] {
                   EXPECT_EQ(Call(hostsdk::kGetTimecode, slot_, timecode.address()), 0);
                   EXPECT_STREQ(reinterpret_cast<const char*>(timecode.data() + 8), "01:00:00:00");
               },
               [&] { DisposeRaw(); }});
}

TEST_F(AllocationFaultTest, TrimFile) {
    const std::string out = testing_support::TempDir() + "/faults-trimmed.wav";
    const std::u16string wideOut = hostsdk::Utf8ToUtf16(out);
    GuardedRecord request(hostsdk::TrimRequest::kSize);
    auto prepareRequest = [&] {
        request = GuardedRecord(hostsdk::TrimRequest::kSize);
        memset(request.data(), 0, hostsdk::TrimRequest::kSize);
        hostsdk::TrimRequest::Record::Put(request.data(), record_);
        hostsdk::TrimRequest::FirstFrame::Put(request.data(), 1000);
        hostsdk::TrimRequest::FrameCount::Put(request.data(), 300000);
        hostsdk::TrimRequest::Destination::Put(request.data(), FromPointer(wideOut.c_str()));
    };
    // 8 bytes of header and 36 of format before the data chunk's 8.
    const size_t trimmedSize = 44 + 300000 * 4;
    SweepBoth({"TrimFile",
               [&] {
                   remove(out.c_str());
                   OpenRaw();
                   prepareRequest();
               },
               [&] { return Call(hostsdk::kTrimFile, FromPointer(access_), request.address()); },
               0,
               // The source or the copy that cannot be opened (its handle not made, for want
               // of memory, as a system answers).
               {hostsdk::ResultCannotOpen, hostsdk::ResultIoError},
               [] {},
               [&] {
                   prepareRequest();
                   EXPECT_EQ(Call(hostsdk::kTrimFile, FromPointer(access_), request.address()), 0);
                   EXPECT_EQ(testing_support::ReadFile(out).size(), trimmedSize);
               },
               [&] {
                   DisposeRaw();
                   remove(out.c_str());
               }});
}

} // namespace
