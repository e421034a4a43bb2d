// Drives GetFileInfo, GetFileWarning and DisposeFile through xImportEntry on files built in
// the test (through hostsdk::HostFile), with the FileInfoRecord held in guard bytes.
#pragma once

#include "audio/wave_file_record.h"
#include "wave_test_util.h"

#include <hostsdk/host_file.h>
#include <hostsdk/records/entry.h>
#include <hostsdk/records/file_info.h>
#include <hostsdk/records/selectors.h>

#include <gtest/gtest.h>

#include <memory>

namespace wave_test {

using hostsdk::FileInfoRecord;
using testing_support::GuardedRecord;

// What one GetFileInfo call answered.
struct InfoResult {
    int32_t code = -1;
    std::unique_ptr<GuardedRecord> info;
    sondrel::WaveFileRecord* record = nullptr; // the private data handed over, or null
};

class FileInfoTest : public testing_support::PluginTest {
protected:
    FileInfoTest();
    ~FileInfoTest() override;
    void TearDown() override;

    // Opens `path` as a host does (OpenFile); the handle value, or 0 after a test failure.
    uint32_t Open(const std::string& path);
    // GetFileInfo on an open file; `channelIndex` is placed at offset 207 when given.
    InfoResult Info(uint32_t fileHandle, const int32_t* channelIndex = nullptr);
    // Opens `bytes` as a file and asks for its information.
    InfoResult InfoOf(const testing_support::Bytes& bytes, const int32_t* channelIndex = nullptr);
    // GetFileWarning into a guarded 256-byte buffer; returns the code and the buffer.
    int32_t Warning(sondrel::WaveFileRecord* record, std::unique_ptr<GuardedRecord>* buffer);

private:
    hostsdk::HostFile* FileOf(uint32_t fileHandle);
    std::vector<std::unique_ptr<hostsdk::HostFile>> open_;
};

// The fields that a complete GetFileInfo writes.
::testing::AssertionResult WroteOnlyInfoFields(const GuardedRecord& info, bool indexGiven);

} // namespace wave_test
