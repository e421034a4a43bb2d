#include "support/plugin_fixture.h"

#include <hostsdk/block_cache.h>

#include <stdio.h>
#include <stdlib.h>
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <filesystem>
#include <mutex>

namespace testing_support {

std::vector<long> GuardedRecord::ChangedOffsets() const {
    std::vector<long> changed;
    for (size_t i = 0; i < bytes_.size(); ++i)
        if (bytes_[i] != kPattern)
            changed.push_back(static_cast<long>(i) - static_cast<long>(kGuard));
    return changed;
}

::testing::AssertionResult GuardedRecord::UntouchedExcept(
    std::initializer_list<std::pair<size_t, size_t>> writtenRanges) const {
    for (long offset : ChangedOffsets()) {
        bool allowed = false;
        for (auto [start, count] : writtenRanges)
            if (offset >= static_cast<long>(start) && offset < static_cast<long>(start + count))
                allowed = true;
        if (!allowed)
            return ::testing::AssertionFailure() << "byte at offset " << offset << " was written";
    }
    return ::testing::AssertionSuccess();
}

void PluginTest::SetUp() {
    // Bytes the importer leaves unwritten in a block show as the pattern, not as zeros.
    hostsdk::BlockCache::Get().SetNewBufferFill(hostsdk::BlockCache::kNewBufferFill);
    std::string error;
    ASSERT_TRUE(plugin_.Load(SONDREL_PLUGIN_PATH, &error)) << error;
    unsigned char startup[hostsdk::StartupRecord::kSize] = {};
    ASSERT_EQ(plugin_.Call(hostsdk::kStartup, hostsdk::FromPointer(startup), 0u),
              hostsdk::ResultStartupDone);
}

void PluginTest::TearDown() {
    if (plugin_.Loaded())
        plugin_.Call(hostsdk::kShutdown, 0u, 0u);
    plugin_.Unload();
}

namespace {

// A new folder of our own under /tmp. On Windows (under Wine) a path that starts with '/'
// lies on the current drive, Z:, which is the Unix root: the same text names the same file
// for the plug-in and for the native tools that tests run, as on Linux.
std::string MakeRootFolder() {
#if defined(_WIN32)
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
        std::string path = "/tmp/sondrel-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                           std::to_string(GetTickCount() + attempt);
        std::error_code error;
        if (std::filesystem::create_directory(path, error))
            return path;
    }
    return std::string();
#else
    char pattern[] = "/tmp/sondrel-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    return made != nullptr ? made : std::string();
#endif
}

} // namespace

std::string TempDir() {
    static std::string root;
    static std::once_flag once;
    std::call_once(once, [] {
        root = MakeRootFolder();
        // The folder is removed with everything in it at exit: never fall back on a shared one.
        if (root.empty()) {
            fprintf(stderr, "cannot make a temporary folder under /tmp\n");
            abort();
        }
        atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(root, ignored);
        });
    });
    static int counter = 0;
    std::string dir = root + "/" + std::to_string(++counter);
    std::filesystem::create_directories(dir);
    return dir;
}

} // namespace testing_support
