// Files of the Win32 layer: handles, errors, share modes, positions, unbuffered and
// overlapped transfers, as a Windows caller sees them.
#include "platform/platform_test_util.h"
#include "support/media.h"
#include "support/plugin_fixture.h"

#include <platform_testing.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace platform_test;
using testing_support::Bytes;
using testing_support::TempDir;

namespace {

// Byte i of the file is the low 8 bits of i * 7 + 3, so a test can work out what any offset must
// hold: offset 0 gives 3, offset 1 gives 10, offset 100 gives 703 mod 256 = 191. The pattern
// repeats every 256 bytes, so reads that start at a multiple of 256 all begin with 3.
std::string MakeFile(const std::string& name, size_t bytes) {
    std::string path = TempDir() + "/" + name;
    Bytes data(bytes);
    for (size_t i = 0; i < bytes; ++i)
        data[i] = static_cast<uint8_t>(i * 7 + 3);
    testing_support::WriteFile(path, data);
    return path;
}

// A buffer whose start is `misalign` bytes past a 4096-byte boundary.
struct AlignedBuffer {
    // The extra 4096 bytes keep `bytes` usable past a skewed start, as long as `misalign` is no
    // more than 4096. The callers pass multiples of 4096, which keeps the total a multiple of the
    // alignment for aligned_alloc.
    explicit AlignedBuffer(size_t bytes, size_t misalign = 0) {
        storage = static_cast<uint8_t*>(aligned_alloc(4096, bytes + 4096));
        memset(storage, 0, bytes + 4096);
        data = storage + misalign;
    }
    // Frees `storage` and not `data`: with a misalign of 8, `data` is not the address that
    // aligned_alloc returned.
    ~AlignedBuffer() { free(storage); }
    uint8_t* storage;
    uint8_t* data;
};

// Closes a handle, opens the same file again, and then tries the old value and several made-up
// ones while the new handle is live. Each must fail with ERROR_INVALID_HANDLE in a read, a size
// query and a close alike.
TEST(PlatformHandles, ClosedStaleAndForgedHandlesAreRefused) {
    std::string path = MakeFile("a.bin", 100);
    HANDLE h = Open(path, GENERIC_READ, FILE_SHARE_READ);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    int onStack = 0;
    ASSERT_TRUE(CloseHandle(h));
    // The slot is reused by later opens; the old value must still be refused.
    Handle reopened(Open(path, GENERIC_READ, FILE_SHARE_READ));
    ASSERT_TRUE(reopened.valid());
    EXPECT_NE(reopened.h, h);

    // The last two values are a live handle moved by 4 and by 1, so a lookup that rounds a value
    // or takes a near match would let them through.
    for (HANDLE bad : {h, static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE,
                       reinterpret_cast<HANDLE>(0x12345678), static_cast<HANDLE>(&onStack),
                       reinterpret_cast<HANDLE>(reinterpret_cast<uintptr_t>(reopened.h) + 4),
                       reinterpret_cast<HANDLE>(reinterpret_cast<uintptr_t>(reopened.h) + 1)}) {
        SCOPED_TRACE(testing::Message() << "handle " << bad);
        char byte;
        DWORD n = 0;
        // The last error is cleared before each call, so the code checked afterwards comes from
        // that call and not from the one before it.
        SetLastError(0);
        EXPECT_FALSE(ReadFile(bad, &byte, 1, &n, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        SetLastError(0);
        EXPECT_EQ(GetFileSize(bad, nullptr), INVALID_FILE_SIZE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        SetLastError(0);
        EXPECT_FALSE(CloseHandle(bad));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
    // A handle is not the address of anything the process owns: the heap and the stack
    // never hold a live handle value.
    EXPECT_NE(static_cast<void*>(&onStack), reopened.h);
}

// Each row must fail to open and leave its own Win32 code. The first two rows differ only in where
// the path breaks: a missing last part is ERROR_FILE_NOT_FOUND, a missing folder on the way is
// ERROR_PATH_NOT_FOUND.
TEST(PlatformFiles, OpenErrorsAreWindowsCodes) {
    std::string dir = TempDir();
    std::string existing = MakeFile("there.bin", 10);
    struct Case {
        const char* what;
        std::string path;
        DWORD access;
        DWORD disposition;
        DWORD error;
    } cases[] = {
        {"missing file", dir + "/nothing.wav", GENERIC_READ, OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
        {"missing folder", dir + "/no/such/file.wav", GENERIC_READ, OPEN_EXISTING,
         ERROR_PATH_NOT_FOUND},
        {"folder as file", dir, GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
        {"empty path", "", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        {"create new over a file", existing, GENERIC_WRITE, CREATE_NEW, ERROR_FILE_EXISTS},
        {"unknown disposition", existing, GENERIC_READ, 9, ERROR_INVALID_PARAMETER},
        {"truncate without write access", existing, GENERIC_READ, TRUNCATE_EXISTING,
         ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetLastError(0);
        HANDLE h = Open(c.path, c.access, FILE_SHARE_READ, c.disposition);
        EXPECT_EQ(h, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
    }
    // Three rows name this file with CREATE_NEW, an unknown disposition and TRUNCATE_EXISTING. Its
    // 10 bytes must survive, so arguments have to be checked before anything is emptied.
    EXPECT_EQ(testing_support::ReadFile(existing).size(), 10u) << "failed opens change nothing";
}

// File names are bytes: one that is not UTF-8 is reached through lone surrogates U+DC80 +
// byte in its UTF-16 path, and only a path that maps back to itself is taken, so that no
// escaped name stands for another file.
TEST(PlatformFiles, NamesThatAreNotUtf8TravelAsLoneSurrogates) {
    const std::string dir = TempDir() + "/names";
    ASSERT_EQ(testing_support::Run("mkdir -p '" + dir + "'"), 0);
    // The last name is the file that the escapes DCC3 DCA9 would reach if they were turned into
    // bytes. It has to exist, or the refusal of that row would prove no more than a missing file.
    for (const char* name : {"caf\xe9.wav", "\xff", "caf\xc3\xa9.wav", "\xc3\xa9"})
        testing_support::WriteFile(dir + "/" + name, Bytes(3, 1));
    // An escape carries its byte in its low half: U+DCE9 minus U+DC00 is 0xE9, the byte in the
    // first file's name. U+DC41 would stand for 0x41, a plain ASCII letter that needs no escape,
    // so it is refused.
    struct Case {
        const char* what;
        std::u16string name;
        bool opens;
    } cases[] = {
        {"a Latin-1 byte", u"caf\xDCE9.wav", true},
        {"a lone 0xFF", u"\xDCFF", true},
        {"valid UTF-8 as it is", u"caf\u00E9.wav", true},
        {"escapes that would join into UTF-8", u"\xDCC3\xDCA9", false},
        {"a surrogate below the escapes", u"caf\xDC41.wav", false},
        {"a lone high surrogate", u"caf\xD800.wav", false},
    };
    // Widens each byte on its own, which gives the right UTF-16 only while the folder's path is
    // ASCII.
    std::u16string prefix(dir.begin(), dir.end());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::u16string path = prefix + u"/" + c.name;
        SetLastError(0);
        // Calls CreateFileW directly, because the Open used elsewhere takes the path as bytes and
        // could not spell these names.
        HANDLE h = CreateFileW(reinterpret_cast<LPCWSTR>(path.c_str()), GENERIC_READ,
                               FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        // A refused name must report ERROR_PATH_NOT_FOUND below. ERROR_FILE_NOT_FOUND would mean
        // that the name had been accepted and looked up.
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens) << GetLastError();
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        else
            EXPECT_EQ(GetLastError(), c.opens ? 0u : DWORD(ERROR_PATH_NOT_FOUND));
    }
}

// CREATE_ALWAYS succeeds in both halves, and only the last error tells them apart:
// ERROR_ALREADY_EXISTS when a file was emptied, ERROR_SUCCESS when one was made. The code must
// therefore be read before another call can change it.
TEST(PlatformFiles, CreateAlwaysEmptiesAnExistingFileAndSaysSo) {
    std::string path = MakeFile("old.bin", 300);
    Handle h(Open(path, GENERIC_WRITE, 0, CREATE_ALWAYS));
    ASSERT_TRUE(h.valid());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(GetFileSize(h.h, nullptr), 0u);
    Handle fresh(Open(TempDir() + "/new.bin", GENERIC_WRITE, 0, CREATE_ALWAYS));
    ASSERT_TRUE(fresh.valid());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
}

// Two opens agree only if each one's access is covered by the other's share mode, so the check
// runs in both directions. In the third row the second open asks only to read, which the first
// allows, yet it fails because it does not share the writing that the first already has.
TEST(PlatformFiles, ShareModesAreCheckedAgainstEveryOpenHandle) {
    constexpr DWORD R = GENERIC_READ, W = GENERIC_WRITE, SR = FILE_SHARE_READ,
                    SW = FILE_SHARE_WRITE;
    struct Case {
        DWORD firstAccess, firstShare, secondAccess, secondShare;
        bool allowed;
    } cases[] = {
        {R, SR, R, SR, true},
        {R, SR, R | W, SR | SW, false}, // the first does not share writing
        {R | W, SR | SW, R, SR, false}, // the second does not share the first's writing
        {R | W, SR | SW, R | W, SR | SW, true},
        {R, SR | SW, R, SR, true},
        {R, SR | SW, W, SR | SW, true},
        {R, 0, R, SR, false}, // the first shares nothing
        {R, SR, 0, 0, true},  // no data access: no check at all
        {W, SW, R, SR | SW, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << "first " << c.firstAccess << "/" << c.firstShare << ", second "
                     << c.secondAccess << "/" << c.secondShare);
        std::string path = MakeFile("shared.bin", 10);
        // `first` stays in scope while the second open is tried; the result depends on it still
        // being held.
        Handle first(Open(path, c.firstAccess, c.firstShare));
        ASSERT_TRUE(first.valid());
        SetLastError(0);
        Handle second(Open(path, c.secondAccess, c.secondShare));
        EXPECT_EQ(second.valid(), c.allowed);
        if (!c.allowed) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        }
    }
}

// A hard link and a path with "/./" in it both lead to the same file. Sharing keyed on the path
// text would miss the conflict, so the identity has to come from the file itself.
TEST(PlatformFiles, SharingFollowsTheFileNotItsName) {
    std::string path = MakeFile("name.bin", 10);
    std::string link = path + ".link";
    ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
    Handle first(Open(path, GENERIC_READ, FILE_SHARE_READ));
    ASSERT_TRUE(first.valid());
    std::string dir = path.substr(0, path.rfind('/'));
    for (const std::string& other : {link, dir + "/./name.bin"}) {
        SCOPED_TRACE(other);
        // This open shares reading and writing, so only the first handle's refusal to share
        // writing can turn it down.
        HANDLE h = Open(other, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
        EXPECT_EQ(h, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    }
    // Closing the handle releases its sharing.
    CloseHandle(first.h);
    // The handle is already closed, so the wrapper is given the invalid value and no longer
    // carries a stale one.
    first.h = INVALID_HANDLE_VALUE;
    // Asks for write access and shares nothing, which succeeds only if no sharing entry of the
    // closed handle is left on the file, here reached by its other name.
    Handle writer(Open(link, GENERIC_READ | GENERIC_WRITE, 0));
    EXPECT_TRUE(writer.valid());
}

TEST(PlatformFiles, CreateAlwaysAndDeleteRespectOpenHandles) {
    std::string path = MakeFile("held.bin", 64);
    {
        // This handle shares reading but not deletion, so both the emptying open and the delete
        // must fail. Its block ends before the next one because a holder like this would also
        // refuse the delete there.
        Handle reader(Open(path, GENERIC_READ, FILE_SHARE_READ));
        ASSERT_TRUE(reader.valid());
        EXPECT_EQ(Open(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        // The order inside the open matters: the sharing check has to come before the truncation,
        // or a refused call would still have destroyed the 64 bytes.
        EXPECT_EQ(testing_support::ReadFile(path).size(), 64u) << "a refused CREATE_ALWAYS "
                                                                  "must not truncate";
        std::u16string wide = Wide(path);
        EXPECT_FALSE(DeleteFileW(W(wide)));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    }
    {
        Handle sharer(Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE));
        ASSERT_TRUE(sharer.valid());
        std::u16string wide = Wide(path);
        EXPECT_TRUE(DeleteFileW(W(wide))) << "a holder that shares deletion lets it happen";
        char byte;
        DWORD n = 0;
        // The name is gone but the open handle still reads the file's data, as an unlinked file
        // does on POSIX.
        EXPECT_TRUE(ReadFile(sharer.h, &byte, 1, &n, nullptr));
        EXPECT_EQ(n, 1u);
        // The second delete finds no name, although `sharer` still holds the file open.
        EXPECT_FALSE(DeleteFileW(W(wide)));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    }
}

// A FIFO or a device node is never replaced by a file: CREATE_ALWAYS opens it in place and
// DeleteFileW refuses it, as Windows refuses to delete a device. Private nodes in a
// temporary folder only, never the system's own.
TEST(PlatformFiles, CreateAlwaysAndDeleteLeaveFifosAndDevicesInPlace) {
    std::string fifo = TempDir() + "/fifo", device = TempDir() + "/null";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    std::vector<std::string> nodes = {fifo};
    // Making a device node usually needs privileges. Where it is refused, the test goes on with
    // the FIFO alone and prints why.
    if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0)
        nodes.push_back(device);
    else
        printf("[  SKIPPED ] the device node: mknod is not permitted here (%s)\n", strerror(errno));
    for (const std::string& path : nodes) {
        SCOPED_TRACE(path);
        std::u16string wide = Wide(path);
        EXPECT_FALSE(DeleteFileW(W(wide)));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        // A plain POSIX open of a FIFO for writing waits until a reader comes. There is no reader
        // here, so this open has to return without one.
        Handle h(Open(path, GENERIC_WRITE, 0, CREATE_ALWAYS));
        ASSERT_TRUE(h.valid()) << GetLastError();
        // Only the device is written to; the FIFO has no reader to take the bytes.
        if (path == device) {
            DWORD n = 0;
            EXPECT_TRUE(WriteFile(h.h, "abc", 3, &n, nullptr));
            EXPECT_EQ(n, 3u);
        }
        // lstat looks at the node itself after both the delete and the CREATE_ALWAYS, so a regular
        // file put in its place would show up here.
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(path == fifo ? S_ISFIFO(st.st_mode) : S_ISCHR(st.st_mode));
    }
}

TEST(PlatformFiles, ReadWriteAndAccessRights) {
    std::string path = TempDir() + "/rw.bin";
    Handle w(Open(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS));
    ASSERT_TRUE(w.valid());
    const char text[] = "0123456789";
    DWORD n = 0;
    // Writes the 10 digits without the string's terminating zero, so the later reads meet the end
    // of the file at offset 10.
    ASSERT_TRUE(WriteFile(w.h, text, 10, &n, nullptr));
    EXPECT_EQ(n, 10u);
    char byte;
    // `w` was opened with GENERIC_WRITE alone, so reading is refused even though the file has
    // data.
    EXPECT_FALSE(ReadFile(w.h, &byte, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    // `w` is still open for writing, so both readers must share writing or they would fail with a
    // sharing violation.
    Handle r1(Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE));
    Handle r2(Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE));
    ASSERT_TRUE(r1.valid() && r2.valid());
    EXPECT_FALSE(WriteFile(r1.h, text, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    char a[4] = {}, b[4] = {};
    // The first read takes bytes 0 to 3 and the second overwrites them with bytes 4 to 7. `r2`
    // then still starts at 0, and the third read of `r1` finds only bytes 8 and 9.
    ASSERT_TRUE(ReadFile(r1.h, a, 4, &n, nullptr));
    ASSERT_TRUE(ReadFile(r1.h, a, 4, &n, nullptr));
    ASSERT_TRUE(ReadFile(r2.h, b, 4, &n, nullptr));
    EXPECT_EQ(std::string(a, 4), "4567") << "each handle has its own position";
    EXPECT_EQ(std::string(b, 4), "0123");
    ASSERT_TRUE(ReadFile(r1.h, a, 4, &n, nullptr));
    EXPECT_EQ(n, 2u) << "a read that reaches the end delivers what is there";
    ASSERT_TRUE(ReadFile(r1.h, a, 4, &n, nullptr));
    EXPECT_EQ(n, 0u) << "a synchronous read at the end succeeds with 0 bytes";
    // With neither a count nor an OVERLAPPED there is nowhere to report the length, so the call is
    // refused.
    EXPECT_FALSE(ReadFile(r1.h, a, 4, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(PlatformFiles, SetFilePointerFollowsTheWin32Contract) {
    std::string path = MakeFile("seek.bin", 1000);
    Handle h(Open(path, GENERIC_READ, FILE_SHARE_READ));
    ASSERT_TRUE(h.valid());
    // The rows share one handle and run in order, so a relative move starts where the row before
    // it ended: 100, then 120, then 100 again. A refused move leaves the position alone: -2000
    // from 999 would be -1001, and the handle stays at 999. Adding or reordering rows changes the
    // expected values after them.
    struct Case {
        const char* what;
        LONG low;
        bool withHigh;
        LONG high;
        DWORD method;
        DWORD result;    // low part, or INVALID_SET_FILE_POINTER
        LONG highResult; // when withHigh
        DWORD error;
        int64_t position; // where the handle is afterwards
    } cases[] = {
        {"from the start", 100, false, 0, FILE_BEGIN, 100, 0, NO_ERROR, 100},
        {"forward", 20, false, 0, FILE_CURRENT, 120, 0, NO_ERROR, 120},
        {"negative 32-bit distance", -20, false, 0, FILE_CURRENT, 100, 0, NO_ERROR, 100},
        {"from the end", -1, false, 0, FILE_END, 999, 0, NO_ERROR, 999},
        {"before the start", -2000, false, 0, FILE_CURRENT, INVALID_SET_FILE_POINTER, 0,
         ERROR_NEGATIVE_SEEK, 999},
        {"past 2 GiB without high part", 0x7FFFFFFF, false, 0, FILE_END, 0x7FFFFFFFu + 1000u, 0,
         NO_ERROR, 0x7FFFFFFFll + 1000},
        {"beyond 32 bits without high part", 0x7FFFFFFF, false, 0, FILE_CURRENT,
         INVALID_SET_FILE_POINTER, 0, ERROR_INVALID_PARAMETER, 0x7FFFFFFFll + 1000},
        {"with a high part", 5, true, 1, FILE_BEGIN, 5, 1, NO_ERROR, (1ll << 32) + 5},
        {"low part all ones is a position", -1, true, 0, FILE_BEGIN, 0xFFFFFFFFu, 0, NO_ERROR,
         0xFFFFFFFFll},
        {"bad method", 0, false, 0, 7, INVALID_SET_FILE_POINTER, 0, ERROR_INVALID_PARAMETER,
         0xFFFFFFFFll},
    };
    // The limit without a high part is 32 unsigned bits. From the end, 1000 + 2147483647 =
    // 2147484647 still fits; the same distance again gives 4294968294, more than 4294967295, and
    // is refused without moving.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A copy, because the call writes the new high part back through this pointer and the
        // table is const.
        LONG high = c.high;
        // A non-zero start value shows that success resets the last error to NO_ERROR. Callers
        // depend on that: the result 0xFFFFFFFF is both a real low part and
        // INVALID_SET_FILE_POINTER, and only the last error tells which.
        SetLastError(12345);
        DWORD result = SetFilePointer(h.h, c.low, c.withHigh ? &high : nullptr, c.method);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(GetLastError(), c.error);
        if (c.withHigh && c.error == NO_ERROR) {
            EXPECT_EQ(high, c.highResult);
        }
        // A move by zero from the current position reads the position back without changing it, so
        // it can follow each row.
        LARGE_INTEGER zero, now;
        zero.QuadPart = 0;
        ASSERT_TRUE(SetFilePointerEx(h.h, zero, &now, FILE_CURRENT));
        EXPECT_EQ(now.QuadPart, c.position);
    }
    // The moves went far beyond the end, yet the size is still 1000: positioning alone does not
    // extend a file.
    LARGE_INTEGER size;
    ASSERT_TRUE(GetFileSizeEx(h.h, &size));
    EXPECT_EQ(size.QuadPart, 1000);
    // The start value 77 shows that the high part is really written, also when it is 0.
    DWORD sizeHigh = 77;
    EXPECT_EQ(GetFileSize(h.h, &sizeHigh), 1000u);
    EXPECT_EQ(sizeHigh, 0u);
}

// Offset, length and buffer address must each be aligned; three rows break one of them at a time.
// The last row is aligned but passes the end of the 5000 bytes, so it succeeds and delivers 5000 -
// 4608 = 392.
TEST(PlatformFiles, UnbufferedHandlesRefuseMisalignedTransfers) {
    std::string path = MakeFile("sectors.bin", 5000);
    Handle h(Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_NO_BUFFERING));
    ASSERT_TRUE(h.valid());
    AlignedBuffer aligned(8192), skewed(8192, 8);
    struct Case {
        const char* what;
        LONG offset;
        DWORD length;
        uint8_t* buffer;
        bool ok;
        DWORD delivered;
    } cases[] = {
        {"aligned", 512, 1024, aligned.data, true, 1024},
        {"misaligned offset", 100, 512, aligned.data, false, 0},
        {"misaligned length", 0, 1000, aligned.data, false, 0},
        {"misaligned buffer", 0, 512, skewed.data, false, 0},
        {"aligned read across the end", 4608, 4096, aligned.data, true, 392},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The pointer itself may be set to a misaligned offset such as 100; the refusal comes at
        // the read.
        ASSERT_NE(SetFilePointer(h.h, c.offset, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
        DWORD n = 12345;
        SetLastError(0);
        EXPECT_EQ(ReadFile(h.h, c.buffer, c.length, &n, nullptr) != FALSE, c.ok);
        if (c.ok) {
            EXPECT_EQ(n, c.delivered);
            EXPECT_EQ(c.buffer[0], static_cast<uint8_t>(c.offset * 7 + 3));
        } else {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        }
    }
    // A read across the end fills whole pages up to the end; beyond them the buffer keeps
    // what it held, as on Windows (a direct read of the whole length would zero it all).
    ASSERT_NE(SetFilePointer(h.h, 4096, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    // The read starts at 4096, so 5000 - 4096 = 904 bytes arrive in the buffer's first page. The
    // second page lies wholly past the end, and its last byte must still hold the fill value.
    memset(aligned.data, 0xA5, 8192);
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(h.h, aligned.data, 8192, &got, nullptr));
    EXPECT_EQ(got, 904u);
    EXPECT_EQ(aligned.data[8191], 0xA5) << "beyond the page of the end: untouched";
    // Writes follow the same rules.
    Handle w(Open(TempDir() + "/w.bin", GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_FLAG_NO_BUFFERING));
    ASSERT_TRUE(w.valid());
    DWORD n;
    EXPECT_FALSE(WriteFile(w.h, aligned.data, 100, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(WriteFile(w.h, aligned.data, 4096, &n, nullptr));
    // A size of exactly 4096 also shows that the refused write of 100 bytes stored nothing.
    EXPECT_EQ(GetFileSize(w.h, nullptr), 4096u);
}

// One flag per page of the file: in the system's file cache or not.
std::vector<bool> ResidentPages(const std::string& path) {
    // Maps the file and asks mincore about the mapping without touching its bytes, so looking does
    // not itself bring pages in. The file must exist and not be empty, since mmap refuses a length
    // of zero.
    int fd = open(path.c_str(), O_RDONLY);
    struct stat st {};
    fstat(fd, &st);
    const size_t length = static_cast<size_t>(st.st_size);
    // Rounded up, so a partial last page gets its entry too: 5000 bytes need (5000 + 4095) / 4096
    // = 2 entries. mincore writes one byte per page, which fits here for pages of 4096 bytes.
    std::vector<unsigned char> pages((length + 4095) / 4096);
    void* map = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    EXPECT_NE(map, MAP_FAILED);
    EXPECT_EQ(mincore(map, length, pages.data()), 0);
    munmap(map, length);
    close(fd);
    std::vector<bool> resident(pages.size());
    // Only the lowest bit of each mincore byte tells residency; the others are masked out.
    for (size_t i = 0; i < pages.size(); ++i)
        resident[i] = (pages[i] & 1) != 0;
    return resident;
}

// The residency a handle drops by is learned as its reads come, a stretch ahead of each: an
// open that reads the start of a cached file leaves all of it cached (also the part it never
// learned of), and reads that jump across a cold one leave none of what they brought in.
TEST(PlatformFiles, UnbufferedReadsLearnTheCacheWhereTheyRead) {
    constexpr size_t MiB = 1 << 20, kSize = 72 * MiB;
    const std::string path = MakeFile("learn.bin", kSize);
    auto evict = [&] {
        int fd = open(path.c_str(), O_RDONLY);
        // POSIX_FADV_DONTNEED leaves dirty pages in the cache, so the freshly written data has to
        // reach the disk first.
        fdatasync(fd);
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        close(fd);
    };
    evict();
    // If pages remain right after the eviction, a cold cache cannot be set up here and the
    // comparisons below would mean nothing, so the test is skipped.
    std::vector<bool> none = ResidentPages(path);
    if (std::count(none.begin(), none.end(), true) != 0)
        GTEST_SKIP() << "this file system keeps the pages of " << TempDir() << " (tmpfs?)";
    struct Case {
        const char* what;
        size_t cachedFrom;          // the bytes from here on are read through the cache first
        std::vector<size_t> blocks; // the 1 MiB blocks read, in order
    } cases[] = {
        {"cached, its first block read", 0, {0}},
        {"its end cached, its first block read", 48 * MiB, {0}},
        {"cached, its start and its end read", 0, {0, 1, 70, 71}},
        {"cold, its start and its end read", kSize, {0, 1, 70, 71}},
        {"cold, read backwards from the end", kSize, {71, 60, 40, 20, 0}},
    };
    AlignedBuffer buffer(MiB);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        evict();
        // A `cachedFrom` equal to the file's size means that nothing is loaded and the file stays
        // cold.
        if (c.cachedFrom < kSize) {
            int fd = open(path.c_str(), O_RDONLY);
            std::vector<char> piece(MiB);
            for (size_t at = c.cachedFrom; at < kSize; at += MiB)
                ASSERT_GT(pread(fd, piece.data(), MiB, off_t(at)), 0);
            close(fd);
        }
        // Taken once the system's read-ahead of that load has settled.
        std::vector<bool> before = ResidentPages(path);
        // Compares snapshots 20 ms apart until two agree, for at most 50 rounds or about a second.
        // Pages arriving after the snapshot would otherwise be counted as added by the handle.
        for (int i = 0; i < 50; ++i) {
            Sleep(20);
            std::vector<bool> again = ResidentPages(path);
            if (again == before)
                break;
            before = again;
        }
        {
            // The handle lives in its own block so that it is closed before the cache is looked at
            // again; what it drops at its close is counted as well.
            Handle h(
                Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_NO_BUFFERING));
            ASSERT_TRUE(h.valid());
            for (size_t block : c.blocks) {
                LONG high = 0;
                SetFilePointer(h.h, LONG(block * MiB), &high, FILE_BEGIN);
                DWORD n = 0;
                ASSERT_TRUE(ReadFile(h.h, buffer.data, MiB, &n, nullptr));
                ASSERT_EQ(n, MiB);
            }
        }
        const std::vector<bool> after = ResidentPages(path);
        // Adding a bool counts it as 0 or 1, so these are numbers of pages. Pages in the same
        // state before and after count in neither.
        size_t lost = 0, added = 0;
        for (size_t i = 0; i < before.size(); ++i) {
            lost += before[i] && !after[i];
            added += !before[i] && after[i];
        }
        EXPECT_EQ(lost, 0u) << "pages resident before stay";
        // Allows 2 MiB / 4096 = 512 pages of leftovers. The cold rows read 4 or 5 MiB, that is
        // 1024 or 1280 pages, so a handle that kept all it read would fail. The rows that read a
        // single block bring in at most about 256 and rest mainly on `lost`.
        EXPECT_LE(added, 2 * MiB / 4096) << "what the reads brought in goes";
    }
}

// A read-only unbuffered handle adds nothing to the system's file cache: the pages its reads
// bring in are dropped behind them, and the pages that were there before stay.
TEST(PlatformFiles, UnbufferedReadsLeaveTheSystemCacheAsTheyFoundIt) {
    constexpr size_t MiB = 1 << 20, kSize = 24 * MiB + 1000; // a short last block
    const std::string path = MakeFile("cache.bin", kSize);
    auto evict = [&] {
        int fd = open(path.c_str(), O_RDONLY);
        fdatasync(fd);
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        close(fd);
    };
    evict();
    const std::vector<bool> none = ResidentPages(path);
    if (std::count(none.begin(), none.end(), true) != 0)
        GTEST_SKIP() << "this file system keeps the pages of " << TempDir() << " (tmpfs?)";
    struct Case {
        const char* what;
        size_t cachedBefore; // bytes from the start read through the cache first
        bool overlapped;
    } cases[] = {
        {"cold", 0, false},
        {"cold, overlapped", 0, true},
        {"the first half cached", 12 * MiB, false},
        {"all cached", kSize, true},
    };
    AlignedBuffer buffer(MiB);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        evict();
        if (c.cachedBefore != 0) {
            // The system's read-ahead may bring in more: `before` is what counts.
            int fd = open(path.c_str(), O_RDONLY);
            std::vector<char> piece(MiB);
            // Reads from the start up to `cachedBefore`. With the whole file cached, the 25th read
            // gets the last 1000 bytes, which still counts as more than 0.
            for (size_t at = 0; at < c.cachedBefore; at += MiB)
                ASSERT_GT(pread(fd, piece.data(), MiB, off_t(at)), 0);
            close(fd);
        }
        // The system's read-ahead of that load may still be bringing pages in: `before` is
        // taken once it has settled, so that the handle's own view at its open is the same.
        std::vector<bool> before = ResidentPages(path);
        for (int i = 0; i < 50; ++i) {
            Sleep(20);
            std::vector<bool> again = ResidentPages(path);
            if (again == before)
                break;
            before = again;
        }
        {
            Handle h(Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                          FILE_FLAG_NO_BUFFERING | (c.overlapped ? FILE_FLAG_OVERLAPPED : 0)));
            ASSERT_TRUE(h.valid());
            // An overlapped row collects its completions from this port; the other rows need none
            // and leave it null.
            HANDLE port = c.overlapped ? CreateIoCompletionPort(h.h, nullptr, 1, 1) : nullptr;
            for (size_t at = 0; at < kSize; at += MiB) {
                DWORD n = 0;
                if (c.overlapped) {
                    // The system uses this structure until the read is complete. It may live in
                    // the loop body because its completion is taken from the port in the same
                    // pass.
                    OVERLAPPED ov = {};
                    ov.Offset = static_cast<DWORD>(at);
                    // Queued reads return FALSE; the byte count comes with the completion instead.
                    ASSERT_FALSE(ReadFile(h.h, buffer.data, MiB, nullptr, &ov));
                    ULONG_PTR key = 0;
                    LPOVERLAPPED done = nullptr;
                    ASSERT_TRUE(GetQueuedCompletionStatus(port, &n, &key, &done, 5000));
                } else {
                    ASSERT_TRUE(ReadFile(h.h, buffer.data, MiB, &n, nullptr));
                }
                // Each read asks for a full MiB to keep the length aligned. The last one starts at
                // 24 MiB and delivers min(1 MiB, 1000) = 1000 bytes.
                ASSERT_EQ(n, std::min(MiB, kSize - at));
                // Checks the last byte delivered, which catches data from a wrong offset or a
                // short transfer. In the last block it lies 999 bytes past a multiple of 256, so
                // it is (999 * 7 + 3) mod 256 = 84.
                ASSERT_EQ(buffer.data[n - 1], static_cast<uint8_t>((at + n - 1) * 7 + 3));
            }
            if (port != nullptr)
                CloseHandle(port);
        }
        const std::vector<bool> after = ResidentPages(path);
        size_t kept = 0, lost = 0, added = 0;
        for (size_t i = 0; i < before.size(); ++i) {
            kept += before[i] && after[i];
            lost += before[i] && !after[i];
            added += !before[i] && after[i];
        }
        EXPECT_EQ(lost, 0u) << "pages resident before stay";
        EXPECT_LE(added, 2 * MiB / 4096) << "of " << before.size() << " pages, kept " << kept;
        // Without this, an empty `before` would make the check for lost pages pass without testing
        // anything.
        if (c.cachedBefore != 0) {
            EXPECT_GT(kept, 0u);
        }
    }
    // A handle that can write still bypasses the cache where the file system allows.
    int probe = open(path.c_str(), O_RDONLY | O_DIRECT);
    const bool fileSystemAllows = probe >= 0;
    if (probe >= 0)
        close(probe);
    Handle w(Open(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING,
                  FILE_FLAG_NO_BUFFERING));
    ASSERT_TRUE(w.valid());
    EXPECT_EQ(PlatformTestIsDirect(w.h) != FALSE, fileSystemAllows);
}

TEST(PlatformFiles, OverlappedReadsNeedAnOverlappedAndFailAtTheEnd) {
    std::string path = MakeFile("ov.bin", 2048);
    Handle h(Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                  FILE_FLAG_OVERLAPPED | FILE_FLAG_NO_BUFFERING));
    ASSERT_TRUE(h.valid());
    AlignedBuffer buffer(4096);
    DWORD n = 0;
    // A handle opened with FILE_FLAG_OVERLAPPED has no position to read from, so a call without an
    // OVERLAPPED is refused.
    EXPECT_FALSE(ReadFile(h.h, buffer.data, 512, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    OVERLAPPED ov = {};
    ov.Offset = 1024;
    unsigned long readsBefore = PlatformTestReadCount();
    // Starts at 1024 in a file of 2048 bytes and asks for 4096, so the read is accepted as pending
    // and later completes with the 1024 bytes that are left.
    EXPECT_FALSE(ReadFile(h.h, buffer.data, 4096, nullptr, &ov));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    // The read is counted by the time the call returns, before its result is waited for.
    EXPECT_EQ(PlatformTestReadCount(), readsBefore + 1);
    ASSERT_TRUE(GetOverlappedResult(h.h, &ov, &n, TRUE));
    EXPECT_EQ(n, 1024u);
    EXPECT_EQ(buffer.data[0], static_cast<uint8_t>(1024 * 7 + 3));

    // The offset equals the file's size, so nothing can be delivered. The overlapped call fails
    // with ERROR_HANDLE_EOF, unlike a synchronous read at the end, which succeeds with 0 bytes.
    OVERLAPPED atEnd = {};
    atEnd.Offset = 2048;
    EXPECT_FALSE(ReadFile(h.h, buffer.data, 512, nullptr, &atEnd));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HANDLE_EOF));
}

TEST(PlatformFiles, InjectedReadFailuresReachTheCaller) {
    std::string path = MakeFile("fail.bin", 100);
    Handle h(Open(path, GENERIC_READ, FILE_SHARE_READ));
    ASSERT_TRUE(h.valid());
    // The failure is used up by the next read, so nothing may read between this line and the call
    // under test.
    PlatformTestFailNextRead(ERROR_READ_FAULT, FALSE);
    char bytes[10];
    DWORD n = 0;
    EXPECT_FALSE(ReadFile(h.h, bytes, 10, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_READ_FAULT));
    EXPECT_TRUE(ReadFile(h.h, bytes, 10, &n, nullptr)) << "only the next read fails";
    EXPECT_EQ(n, 10u);
}

} // namespace

namespace {

// Writes 3 bytes just past 5 GiB, then checks that size, seek and read all carry the part above 32
// bits.
TEST(PlatformFiles, PositionsAndSizesPastFourGibibytes) {
    std::string path = TempDir() + "/huge.bin";
    Handle h(Open(path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS));
    ASSERT_TRUE(h.valid());
    LARGE_INTEGER at;
    at.QuadPart = (5ll << 30) + 7; // sparse: nothing before it is stored
    ASSERT_TRUE(SetFilePointerEx(h.h, at, nullptr, FILE_BEGIN));
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h.h, "xyz", 3, &n, nullptr));
    DWORD high = 0;
    // The size is 5 GiB + 7 + 3. As 5 GiB is 4 GiB + 1 GiB, the high part is 1 and the low part is
    // (1 << 30) + 10.
    EXPECT_EQ(GetFileSize(h.h, &high), static_cast<DWORD>((1u << 30) + 10));
    EXPECT_EQ(high, 1u);
    // With a high part of 1 this is 4 GiB + 1 GiB + 8, one byte past where the write began, so the
    // read returns "yz". If the high part were dropped, the read would land in the hole and return
    // zeros.
    LONG moveHigh = 1;
    EXPECT_EQ(SetFilePointer(h.h, (1 << 30) + 8, &moveHigh, FILE_BEGIN),
              static_cast<DWORD>((1u << 30) + 8));
    char back[2] = {};
    ASSERT_TRUE(ReadFile(h.h, back, 2, &n, nullptr));
    EXPECT_EQ(std::string(back, 2), "yz");
}

} // namespace
