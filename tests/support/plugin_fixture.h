// The plug-in loaded as a host loads it, and host records with guard bytes around them.
#pragma once

#include <hostsdk/host.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace testing_support {

// A host record of `size` bytes in the middle of a larger buffer, filled with a pattern, so
// that a test can check which bytes a call wrote and that nothing around it was touched.
class GuardedRecord {
public:
    static constexpr size_t kGuard = 64;
    static constexpr unsigned char kPattern = 0xA5;

    explicit GuardedRecord(size_t size) : size_(size), bytes_(size + 2 * kGuard, kPattern) {}
    unsigned char* data() { return bytes_.data() + kGuard; }
    const unsigned char* data() const { return bytes_.data() + kGuard; }
    size_t size() const { return size_; }
    uint32_t address() const { return hostsdk::FromPointer(data()); }

    // Offsets (relative to data()) whose byte is no longer the pattern, guards included
    // (negative offsets lie before the record).
    std::vector<long> ChangedOffsets() const;
    // True when exactly the bytes in [offset, offset + count) of the listed fields changed
    // is too strict (a field may be written with the pattern); this checks the opposite:
    // every byte outside the listed ranges still holds the pattern.
    ::testing::AssertionResult
    UntouchedExcept(std::initializer_list<std::pair<size_t, size_t>> writtenRanges) const;

private:
    size_t size_;
    std::vector<unsigned char> bytes_;
};

// Loads the built plug-in and calls Startup; unloads it (after Shutdown) at the end.
class PluginTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    int32_t Call(uint32_t selector, uint32_t param1, uint32_t param2) {
        return plugin_.Call(selector, param1, param2);
    }
    hostsdk::Plugin plugin_;
};

// A fresh, empty folder for one test, removed with its contents at the end of the process.
std::string TempDir();

} // namespace testing_support
