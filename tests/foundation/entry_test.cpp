// xImportEntry as a host sees it: the loaded plug-in, records with guard bytes.
#include "support/plugin_fixture.h"

#include <hostsdk/records/file_info.h>
#include <hostsdk/records/format.h>
#include <hostsdk/records/selectors.h>

#include "hostlibs/host_libraries.h"
#include "support/media.h"

#include <vector>

using hostsdk::FormatDescriptionRecord;
using testing_support::GuardedRecord;
using testing_support::PluginTest;

namespace {

// Adds nothing to PluginTest beyond a suite name of its own. The tests hand Call a selector and
// two parameters, each either the address of a guarded record or a plain number.
class EntryTest : public PluginTest {};

TEST_F(EntryTest, SelectorsWithoutACaseAnswer3AndTouchNothing) {
    // The list mixes small selectors with 0xFFFFFFFF, which would pass for -1 if it were compared
    // as a signed number.
    for (uint32_t selector : {2u, 13u, 54u, 1000u, 0xFFFFFFFFu}) {
        GuardedRecord p1(64), p2(64);
        EXPECT_EQ(Call(selector, p1.address(), p2.address()), hostsdk::ResultUnsupportedSelector)
            << "selector " << selector;
        EXPECT_TRUE(p1.ChangedOffsets().empty()) << "selector " << selector;
        EXPECT_TRUE(p2.ChangedOffsets().empty()) << "selector " << selector;
    }
}

TEST_F(EntryTest, StartupWritesOnlyOffsets68And72) {
    // Asks for 32 bytes beyond the record's own size, so that a write a little past its end still
    // lands in watched memory.
    GuardedRecord startup(hostsdk::StartupRecord::kSize + 32);
    EXPECT_EQ(Call(hostsdk::kStartup, startup.address(), 0), hostsdk::ResultStartupDone);
    EXPECT_EQ(hostsdk::StartupRecord::Field68::Get(startup.data()), 1u);
    EXPECT_EQ(hostsdk::StartupRecord::Field72::Get(startup.data()), 1u);
    // Each pair is an offset and a length, so bytes 68 to 75 may change and no others.
    EXPECT_TRUE(startup.UntouchedExcept({{68, 4}, {72, 4}}));
}

TEST_F(EntryTest, FixedAnswersTouchNoParameter) {
    struct Case {
        uint32_t selector;
        int32_t expected;
    };
    for (Case c : {Case{28, hostsdk::ResultDone}, Case{36, hostsdk::ResultDoneOther}}) {
        GuardedRecord p1(64), p2(64);
        EXPECT_EQ(Call(c.selector, p1.address(), p2.address()), c.expected);
        EXPECT_TRUE(p1.ChangedOffsets().empty());
        EXPECT_TRUE(p2.ChangedOffsets().empty());
    }
}

TEST_F(EntryTest, FormatDescriptionOfIndex0) {
    using R = FormatDescriptionRecord;
    GuardedRecord record(R::kSize);
    ASSERT_EQ(Call(hostsdk::kGetFormatDescription, 0, record.address()), hostsdk::ResultNoError);
    const unsigned char* d = record.data();
    // The bytes of 0x57415645 in little-endian order, low byte first.
    const unsigned char wave[] = {0x45, 0x56, 0x41, 0x57};
    EXPECT_EQ(0, memcmp(d, wave, 4));
    EXPECT_EQ(R::Flags::Get(d), 0xE604u);
    EXPECT_STREQ(reinterpret_cast<const char*>(d + 12), "Windows WAVE audio file");
    EXPECT_STREQ(reinterpret_cast<const char*>(d + 268), "Windows Waveform");
    // Each extension ends with a zero and one more zero closes the list: 4 + 4 + 1 = 9 bytes. A
    // string comparison would stop after the first extension, hence memcmp.
    const unsigned char extensions[] = {'w', 'a', 'v', 0, 'b', 'w', 'f', 0, 0};
    EXPECT_EQ(0, memcmp(d + 300, extensions, sizeof extensions));
    // Offset 8 is never written; each text ends at its zero byte.
    EXPECT_TRUE(record.UntouchedExcept({{0, 8}, {12, 24}, {268, 17}, {300, 9}}));

    // Asked again, the same bytes again.
    std::vector<unsigned char> first(d, d + R::kSize);
    // The second call fills the same record, and d still points into it; the first answer was
    // therefore copied out beforehand.
    ASSERT_EQ(Call(hostsdk::kGetFormatDescription, 0, record.address()), hostsdk::ResultNoError);
    EXPECT_EQ(first, std::vector<unsigned char>(d, d + R::kSize));
}

TEST_F(EntryTest, FormatDescriptionOfAnyOtherIndexWritesNothing) {
    // Index 0xFFFFFFFF would slip through a signed "less than 1" check as -1.
    for (uint32_t index : {1u, 2u, 0xFFFFFFFFu}) {
        GuardedRecord record(FormatDescriptionRecord::kSize);
        EXPECT_EQ(Call(hostsdk::kGetFormatDescription, index, record.address()),
                  hostsdk::ResultNoMoreFormats);
        EXPECT_TRUE(record.ChangedOffsets().empty());
    }
}

// A translated text cut to its field never ends inside a UTF-8 sequence.
TEST(CopyTextToField, CutsAtCharacterBoundaries) {
    // The capacity includes the terminating zero. With capacity 5, "ab" and a four-byte character
    // have room for 4 bytes; "ab" takes 2, so the character is dropped whole. With 7 it fits and
    // only the "c" goes. That literal is split in two because "\xB5c" would be read as one longer
    // hex escape.
    struct Case {
        const char* text;
        size_t capacity;
        const char* expected;
    } cases[] = {
        {"abc", 10, "abc"},
        {"abcdef", 4, "abc"},
        {"a\xC3\xA9", 4, "a\xC3\xA9"},   // fits whole
        {"a\xC3\xA9", 3, "a"},           // the cut would split the second byte off
        {"\xE2\x82\xACx", 3, ""},        // nothing of the three-byte sign fits
        {"ab\xF0\x9F\x8E\xB5", 5, "ab"}, // four-byte character, two bytes of room
        {"ab\xF0\x9F\x8E\xB5"
         "c",
         7, "ab\xF0\x9F\x8E\xB5"},
        {"abc", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Must stay larger than the largest capacity in the table, 10, so that bytes remain behind
        // the field to show an overrun.
        unsigned char field[16];
        memset(field, 0xEE, sizeof field);
        sondrel::CopyTextToField(c.text, field, c.capacity);
        EXPECT_STREQ(reinterpret_cast<const char*>(field), c.expected);
        for (size_t i = c.capacity; i < sizeof field; ++i)
            ASSERT_EQ(field[i], 0xEE) << "written past the field at " << i;
    }
}

// An allocation that fails inside a handler is an exception that must not reach the host: the
// export answers 4 and the handler's way out frees what it had made. Every allocation of the
// host's small-block allocator during OpenFile and GetFileInfo is made to fail in turn, on an
// uncompressed and a compressed file: each answers 4, leaves the host's record (and slot) as
// it was, and leaves no block behind.
TEST_F(EntryTest, AnAllocationFailureAnywhereAnswers4AndLeavesNothingBehind) {
    using hostsdk::FileAccessRecord;
    using hostsdk::FileInfoRecord;
    using quorvcore::utility::SmallBlockAllocator;
    using testing_support::FormatData;
    using testing_support::RiffChunk;
    const struct {
        const char* name;
        testing_support::Bytes bytes;
    } files[] = {
        {"PCM", testing_support::PcmWave(2, 44100, 16, 1000)},
        {"IMA ADPCM",
         testing_support::WaveFile(
             {RiffChunk::Data("fmt ", FormatData(0x11, 1, 8000, 4, 256, 4055, true, {0xF9, 0x01})),
              RiffChunk::Data("data", testing_support::Bytes(2048, 0x11))})},
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        const std::string path = testing_support::TempDir() + "/faults.wav";
        testing_support::WriteFile(path, file.bytes);
        const quorvcore::UTF16String path16(path.begin(), path.end());
        unsigned char access[FileAccessRecord::kSize] = {};
        FileAccessRecord::Path::Put(access, hostsdk::FromPointer(path16.c_str()));
        FileAccessRecord::CacheKey::Put(access, 7);

        // OpenFile, failing at its first, second, ... allocation until it makes none more.
        // The first file of the process lists the read-ahead requests, whose nodes stay
        // for the process: after a failure the blocks are those of before, or those of
        // before and the listed pool (measured once the file is closed again).
        uint32_t slot = 0;
        const long blocksBefore = SmallBlockAllocator::OutstandingBlocks();
        std::vector<long> leftAfterFailure;
        for (long nth = 1;; ++nth) {
            slot = 0xA5A5A5A5u;
            SmallBlockAllocator::TestFailAllocation(nth);
            const int32_t code = plugin_.Call(hostsdk::kOpenFile, &slot, access);
            const bool struck = !SmallBlockAllocator::TestAllocationFailurePending();
            SmallBlockAllocator::TestFailAllocation(0);
            if (!struck) {
                ASSERT_EQ(code, hostsdk::ResultNoError);
                break;
            }
            ASSERT_EQ(code, hostsdk::ResultOutOfMemory) << "OpenFile, allocation " << nth;
            ASSERT_EQ(slot, 0xA5A5A5A5u) << "OpenFile, allocation " << nth;
            leftAfterFailure.push_back(SmallBlockAllocator::OutstandingBlocks() - blocksBefore);
            ASSERT_LT(nth, 10000) << "OpenFile never stopped allocating";
        }
        ASSERT_EQ(Call(hostsdk::kCloseFile, hostsdk::FromPointer(&slot), 0),
                  hostsdk::ResultNoError);
        const long pool = SmallBlockAllocator::OutstandingBlocks() - blocksBefore;
        for (size_t i = 0; i < leftAfterFailure.size(); ++i) {
            EXPECT_TRUE(leftAfterFailure[i] == 0 || leftAfterFailure[i] == pool)
                << "OpenFile failing at allocation " << i + 1 << " left " << leftAfterFailure[i]
                << " blocks (the request pool: " << pool << ")";
        }
        slot = 0;
        ASSERT_EQ(plugin_.Call(hostsdk::kOpenFile, &slot, access), hostsdk::ResultNoError);
        FileAccessRecord::FileHandle::Put(access, slot);

        // GetFileInfo likewise, on the file now open.
        uint32_t privateData = 0;
        for (long nth = 1;; ++nth) {
            SCOPED_TRACE(testing::Message() << "GetFileInfo, allocation " << nth);
            const long blocks = SmallBlockAllocator::OutstandingBlocks();
            GuardedRecord info(FileInfoRecord::kSize);
            SmallBlockAllocator::TestFailAllocation(nth);
            const int32_t code =
                Call(hostsdk::kGetFileInfo, hostsdk::FromPointer(access), info.address());
            const bool struck = !SmallBlockAllocator::TestAllocationFailurePending();
            SmallBlockAllocator::TestFailAllocation(0);
            if (!struck) {
                ASSERT_EQ(code, hostsdk::ResultNoError);
                privateData = FileInfoRecord::PrivateData::Get(info.data());
                break;
            }
            ASSERT_EQ(code, hostsdk::ResultOutOfMemory);
            EXPECT_TRUE(info.ChangedOffsets().empty());
            EXPECT_EQ(SmallBlockAllocator::OutstandingBlocks(), blocks);
            ASSERT_LT(nth, 1000) << "GetFileInfo never stopped allocating";
        }
        EXPECT_NE(privateData, 0u);
        EXPECT_EQ(Call(hostsdk::kDisposeFile, hostsdk::FromPointer(&slot), privateData),
                  hostsdk::ResultNoError);
    }
}

TEST_F(EntryTest, ShutdownTwiceAnswers100Both) {
    EXPECT_EQ(Call(hostsdk::kShutdown, 0, 0), hostsdk::ResultDone);
    // By now the first call has given up the module object, so this one has nothing left to
    // release.
    EXPECT_EQ(Call(hostsdk::kShutdown, 0, 0), hostsdk::ResultDone);
}

} // namespace
