// Global memory of the Win32 layer: movable handles that are not pointers, and the way back
// from a locked pointer to its handle.
#include <windows.h>

#include <gtest/gtest.h>

#include <string.h>

namespace {

// Checks the two kinds of global memory block: movable ones, whose handle differs from the address
// GlobalLock returns, and fixed ones, where handle and address are one value. The first test takes
// a single block through locking, unlocking and freeing, then goes on using the dead handle, so
// its steps depend on their order.
TEST(PlatformGlobalMemory, MovableBlocksAreHandlesNotPointers) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 100);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GlobalSize(h), 100u);
    auto* p = static_cast<unsigned char*>(GlobalLock(h));
    ASSERT_NE(p, nullptr);
    EXPECT_NE(static_cast<void*>(p), h);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(p[i], 0) << i;
    memset(p, 0x77, 100);
    EXPECT_EQ(GlobalHandle(p), h);
    EXPECT_EQ(GlobalLock(h), p) << "locking again gives the same bytes";
    EXPECT_TRUE(GlobalUnlock(h)) << "one lock is still held";
    // A planted value shows that GlobalUnlock itself sets NO_ERROR. FALSE alone cannot tell the
    // last unlock, count 1 to 0, from a failure.
    SetLastError(1234);
    EXPECT_FALSE(GlobalUnlock(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NO_ERROR)) << "the last lock went";
    EXPECT_FALSE(GlobalUnlock(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_LOCKED));
    EXPECT_FALSE(CloseHandle(h)) << "memory handles are not kernel objects to close";
    EXPECT_EQ(GlobalFree(h), nullptr);
    // Every use of the freed handle is refused.
    EXPECT_EQ(GlobalLock(h), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(GlobalSize(h), 0u);
    // The old address is only looked up here, not read through.
    EXPECT_EQ(GlobalHandle(p), nullptr);
    EXPECT_EQ(GlobalFree(h), h) << "a second free fails and returns the handle";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(PlatformGlobalMemory, FixedBlocksAreTheirOwnHandles) {
    HGLOBAL h = GlobalAlloc(GPTR, 16);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GlobalLock(h), h);
    EXPECT_EQ(GlobalHandle(h), h);
    EXPECT_EQ(GlobalSize(h), 16u);
    memset(h, 1, 16);
    EXPECT_EQ(GlobalFree(h), nullptr);
    int onStack = 0;
    // GlobalFree reports failure by returning its argument, and success by returning null.
    EXPECT_EQ(GlobalFree(&onStack), static_cast<HGLOBAL>(&onStack));
    EXPECT_EQ(GlobalHandle(&onStack), nullptr);
    EXPECT_EQ(GlobalAlloc(0x8000, 4), nullptr) << "unknown flags";
    HGLOBAL empty = GlobalAlloc(GMEM_MOVEABLE, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(GlobalSize(empty), 0u);
    GlobalFree(empty);
}

} // namespace
