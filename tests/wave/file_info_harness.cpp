#include "file_info_harness.h"

#include <hostsdk/host.h>

namespace wave_test {

FileInfoTest::FileInfoTest() = default;
FileInfoTest::~FileInfoTest() = default;

void FileInfoTest::TearDown() {
    // As a host: every record handed over goes back through DisposeFile, which closes the
    // file with the last of them (a file without records is disposed of with none).
    for (auto& file : open_) {
        file->Dispose();
        EXPECT_FALSE(file->IsOpen());
    }
    open_.clear();
    PluginTest::TearDown();
}

uint32_t FileInfoTest::Open(const std::string& path) {
    auto file = std::make_unique<hostsdk::HostFile>(plugin_);
    int32_t code = file->Open(path);
    EXPECT_EQ(code, hostsdk::ResultNoError) << path;
    if (code != hostsdk::ResultNoError)
        return 0;
    open_.push_back(std::move(file));
    return open_.back()->FileHandle();
}

hostsdk::HostFile* FileInfoTest::FileOf(uint32_t fileHandle) {
    for (auto& file : open_)
        if (file->FileHandle() == fileHandle)
            return file.get();
    return nullptr;
}

InfoResult FileInfoTest::Info(uint32_t fileHandle, const int32_t* channelIndex) {
    InfoResult result;
    result.info = std::make_unique<GuardedRecord>(FileInfoRecord::kSize);
    if (channelIndex != nullptr)
        FileInfoRecord::ChannelIndex::Put(result.info->data(), *channelIndex);
    hostsdk::HostFile* file = FileOf(fileHandle);
    if (file == nullptr) {
        // No file of ours (a failed Open): the call as a host would make it all the same.
        unsigned char access[hostsdk::FileAccessRecord::kSize] = {};
        hostsdk::FileAccessRecord::FileHandle::Put(access, fileHandle);
        result.code =
            Call(hostsdk::kGetFileInfo, hostsdk::FromPointer(access), result.info->address());
        return result;
    }
    // The private data is the host's to keep only when the record was handed over.
    hostsdk::HostFile::Record r = file->DescribeInto(result.info->data());
    result.code = r.code;
    result.record = hostsdk::AsPointer<sondrel::WaveFileRecord>(r.privateData);
    return result;
}

InfoResult FileInfoTest::InfoOf(const testing_support::Bytes& bytes, const int32_t* channelIndex) {
    static int counter = 0;
    std::string path = WriteTemp(bytes, "info" + std::to_string(++counter) + ".wav");
    return Info(Open(path), channelIndex);
}

int32_t FileInfoTest::Warning(sondrel::WaveFileRecord* record,
                              std::unique_ptr<GuardedRecord>* buffer) {
    *buffer = std::make_unique<GuardedRecord>(hostsdk::kFileWarningTextCapacity);
    hostsdk::HostFile::Record r;
    r.privateData = hostsdk::FromPointer(record);
    // Any record, ours or not (null included), is asked about as a host would ask.
    hostsdk::HostFile asker(plugin_);
    return asker.Warning(r, (*buffer)->data());
}

::testing::AssertionResult WroteOnlyInfoFields(const GuardedRecord& info, bool indexGiven) {
    if (indexGiven)
        return info.UntouchedExcept(
            {{0, 2}, {174, 4}, {178, 4}, {182, 4}, {186, 8}, {194, 4}, {198, 4}, {207, 4}});
    return info.UntouchedExcept(
        {{0, 2}, {174, 4}, {178, 4}, {182, 4}, {186, 8}, {194, 4}, {198, 4}});
}

} // namespace wave_test
