// Tamsic's reads on Win32 handles: sequential, positioned, and the 64-bit seek.
#include "wave_test_util.h"

#include <Tamsic/Tamsic.h>
#include <platform_testing.h>

#include <gtest/gtest.h>

namespace wave_test {
namespace {

// The tests read a temporary file of 100 bytes in which each byte equals its own offset, so a
// value read back tells where it came from. The file is written and opened anew for each test,
// which therefore starts at position 0 whatever another test did to its handle. Position asks the
// handle through SetFilePointer64 itself, with no distance and method 1, so the checks of the read
// functions also lean on that call.
class TamsicIo : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 100; ++i)
            bytes_.push_back(static_cast<uint8_t>(i));
        path_ = WriteTemp(bytes_, "tamsic.bin");
        handle_.reset(new ReadHandle(path_));
        // A fatal failure in SetUp keeps the test body from running, so no test reads through a
        // handle that did not open.
        ASSERT_NE(handle_->h, INVALID_HANDLE_VALUE);
    }
    HANDLE h() { return handle_->h; }
    int64_t Position() {
        // No file position is -1, so a call that reports success without writing the position
        // still shows up.
        int64_t at = -1;
        EXPECT_EQ(SetFilePointer64(h(), nullptr, &at, 1), 0);
        return at;
    }
    Bytes bytes_;
    std::string path_;
    std::unique_ptr<ReadHandle> handle_;
};

TEST_F(TamsicIo, CvReadReadsAtThePositionAndMovesOn) {
    uint8_t got[4] = {};
    ASSERT_EQ(CvRead(h(), got, 4), 0);
    EXPECT_EQ(got[0], 0);
    EXPECT_EQ(got[3], 3);
    ASSERT_EQ(CvRead(h(), got, 4), 0);
    EXPECT_EQ(got[0], 4);
    EXPECT_EQ(Position(), 8);
    EXPECT_EQ(CvRead(h(), got, 0), 0);
    EXPECT_EQ(Position(), 8);
}

TEST_F(TamsicIo, CvReadShortOfTheEndIsAnError) {
    // Two of the four bytes asked for are left, 98 and 99.
    int64_t at = 98;
    ASSERT_EQ(SetFilePointer64(h(), &at, nullptr, 0), 0);
    uint8_t got[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(CvRead(h(), got, 4), ERROR_HANDLE_EOF);
    EXPECT_EQ(got[0], 98); // what was there arrived
    EXPECT_EQ(CvRead(h(), got, 4), ERROR_HANDLE_EOF);
}

TEST_F(TamsicIo, CvReadPassesTheReadErrorOn) {
    uint8_t got[4];
    PlatformTestFailNextRead(ERROR_READ_FAULT, FALSE);
    EXPECT_EQ(CvRead(h(), got, 4), ERROR_READ_FAULT);
    EXPECT_EQ(CvRead(INVALID_HANDLE_VALUE, got, 4), ERROR_INVALID_HANDLE);
}

TEST_F(TamsicIo, CvPReadReadsAtTheOffsetGiven) {
    uint8_t got[4] = {};
    int64_t at = 50;
    ASSERT_EQ(CvPRead(h(), got, 4, &at), 0);
    EXPECT_EQ(got[0], 50);
    EXPECT_EQ(got[3], 53);
    at = 10;
    ASSERT_EQ(CvPRead(h(), got, 2, &at), 0);
    EXPECT_EQ(got[0], 10);
    EXPECT_EQ(at, 10); // the offset is read, not moved

    // From 97 only three bytes are left and 1000 lies past the end; both give the same error, so a
    // partial read and an empty one look alike to the caller.
    at = 97;
    EXPECT_EQ(CvPRead(h(), got, 4, &at), ERROR_HANDLE_EOF);
    at = 1000;
    EXPECT_EQ(CvPRead(h(), got, 4, &at), ERROR_HANDLE_EOF);
    at = -4;
    EXPECT_EQ(CvPRead(h(), got, 4, &at), ERROR_NEGATIVE_SEEK);
    EXPECT_EQ(CvPRead(h(), got, 4, nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(TamsicIo, SetFilePointer64MovesFromTheStartOrTheCurrentPosition) {
    int64_t distance = 30;
    int64_t now = -1;
    ASSERT_EQ(SetFilePointer64(h(), &distance, &now, 0), 0);
    EXPECT_EQ(now, 30);
    distance = -10;
    ASSERT_EQ(SetFilePointer64(h(), &distance, &now, 1), 0);
    EXPECT_EQ(now, 20);
    ASSERT_EQ(SetFilePointer64(h(), nullptr, &now, 1), 0); // null distance: 0
    EXPECT_EQ(now, 20);
    ASSERT_EQ(SetFilePointer64(h(), nullptr, nullptr, 0), 0);
    EXPECT_EQ(Position(), 0);

    distance = int64_t(1) << 33; // beyond 32 bits, past the end: allowed, as on Windows
    ASSERT_EQ(SetFilePointer64(h(), &distance, &now, 0), 0);
    EXPECT_EQ(now, distance);
    distance = -1;
    EXPECT_EQ(SetFilePointer64(h(), &distance, nullptr, 0), ERROR_NEGATIVE_SEEK);
}

TEST_F(TamsicIo, SetFilePointer64RefusesAnUnknownMethod) {
    int64_t distance = 30;
    ASSERT_EQ(SetFilePointer64(h(), &distance, nullptr, 0), 0);
    int64_t back = 4;
    int64_t now = -1;
    // Any method but 0 and 1 would otherwise be taken as "from the start".
    EXPECT_EQ(SetFilePointer64(h(), &back, &now, 2), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(SetFilePointer64(h(), &back, &now, -1), ERROR_INVALID_PARAMETER);
    // A refused call writes no position and moves nothing: 30 stays, where a move from the start
    // would have given 4.
    EXPECT_EQ(now, -1);
    EXPECT_EQ(Position(), 30);
}

} // namespace
} // namespace wave_test
