// hostsdk::HandOverScope: a file disposed of on a thread in a scope stays open until that
// thread's next Open is answered, never past a writer's Open, and never past the scope.
#include "support/media.h"
#include "support/plugin_fixture.h"

#include <hostsdk/host_file.h>

#include <gtest/gtest.h>

#include <windows.h>

using namespace testing_support;
using hostsdk::HostFile;

namespace {

using HandOverTest = PluginTest;

// True when nobody holds the file: an open that shares nothing succeeds.
bool Released(const std::string& path) {
    std::u16string wide = hostsdk::Utf8ToUtf16(path);
    HANDLE h = CreateFileW(reinterpret_cast<LPCWSTR>(wide.c_str()), GENERIC_READ | GENERIC_WRITE, 0,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(h);
    return true;
}

void OpenDescribeDispose(const hostsdk::Plugin& plugin, const std::string& path) {
    HostFile file(plugin);
    ASSERT_EQ(file.Open(path), hostsdk::ResultNoError);
    ASSERT_EQ(file.Describe(), hostsdk::ResultNoError);
}

TEST_F(HandOverTest, HeldUntilTheNextOpenAndNoLonger) {
    const std::string a = TempDir() + "/a.wav", b = TempDir() + "/b.wav";
    WriteFile(a, PcmWave(2, 8000, 16, 100));
    WriteFile(b, PcmWave(1, 8000, 16, 100));
    {
        hostsdk::HandOverScope scope;
        OpenDescribeDispose(plugin_, a);
        EXPECT_FALSE(Released(a)) << "a file disposed of in a scope stays open";
        {
            HostFile next(plugin_);
            ASSERT_EQ(next.Open(b), hostsdk::ResultNoError);
            EXPECT_TRUE(Released(a)) << "the next Open lets it go";
            ASSERT_EQ(next.Describe(), hostsdk::ResultNoError);
        }
        EXPECT_FALSE(Released(b));
        // A refused Open lets it go too.
        HostFile missing(plugin_);
        EXPECT_NE(missing.Open(TempDir() + "/absent.wav"), hostsdk::ResultNoError);
        EXPECT_TRUE(Released(b));

        // A writer of the file held opens it: the held file goes first.
        OpenDescribeDispose(plugin_, a);
        HostFile writer(plugin_);
        EXPECT_EQ(writer.Open(a, HostFile::kReadWrite), hostsdk::ResultNoError);
        writer.Dispose();
        EXPECT_TRUE(Released(a)) << "a file opened for writing is never held";

        OpenDescribeDispose(plugin_, b);
    }
    EXPECT_TRUE(Released(b)) << "the scope's end lets the last file go";
}

TEST_F(HandOverTest, WithoutAScopeADisposedFileIsClosedAtOnce) {
    const std::string a = TempDir() + "/a.wav";
    WriteFile(a, PcmWave(2, 8000, 16, 100));
    OpenDescribeDispose(plugin_, a);
    EXPECT_TRUE(Released(a));
}

} // namespace
