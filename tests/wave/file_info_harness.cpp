#include "file_info_harness.h"

#include "fileio/cached_file.h"

#include <hostsdk/host.h>

namespace sondrel {
// Until the host can open files through the plug-in, a file object is stood in for by one
// whose plain handle the test opened itself: GetFileInfo reads nothing else of it.
struct CachedFileAccess {
    static void SetPlainHandle(CachedFile* file, HANDLE h) { file->plainHandle_ = h; }
};
} // namespace sondrel

namespace wave_test {

struct FileInfoTest::OpenFileState {
    alignas(sondrel::CachedFile) unsigned char object[sizeof(sondrel::CachedFile)] = {};
    std::unique_ptr<ReadHandle> handle;
    std::vector<sondrel::WaveFileRecord*> records;
};

FileInfoTest::FileInfoTest() = default;
FileInfoTest::~FileInfoTest() = default;

void FileInfoTest::TearDown() {
    for (auto& state : open_) {
        for (sondrel::WaveFileRecord* record : state->records) {
            // The file object is the test's own: only the record is the plug-in's to free.
            uint32_t slot = hostsdk::kClosedFileHandle;
            int32_t code = Call(hostsdk::kDisposeFile, hostsdk::FromPointer(&slot),
                                hostsdk::FromPointer(record));
            if (code == hostsdk::ResultUnsupportedSelector) {
                delete record->stream;
                free(record->seekTable);
                delete record;
            }
        }
    }
    open_.clear();
    PluginTest::TearDown();
}

uint32_t FileInfoTest::Open(const std::string& path) {
    auto state = std::make_unique<OpenFileState>();
    state->handle = std::make_unique<ReadHandle>(path);
    EXPECT_NE(state->handle->h, INVALID_HANDLE_VALUE) << path;
    sondrel::CachedFileAccess::SetPlainHandle(reinterpret_cast<sondrel::CachedFile*>(state->object),
                                              state->handle->h);
    uint32_t value = hostsdk::FromPointer(state->object);
    open_.push_back(std::move(state));
    return value;
}

InfoResult FileInfoTest::Info(uint32_t fileHandle, const int32_t* channelIndex) {
    InfoResult result;
    unsigned char access[hostsdk::FileAccessRecord::kSize] = {};
    hostsdk::FileAccessRecord::FileHandle::Put(access, fileHandle);
    result.info = std::make_unique<GuardedRecord>(FileInfoRecord::kSize);
    if (channelIndex != nullptr)
        FileInfoRecord::ChannelIndex::Put(result.info->data(), *channelIndex);
    result.code = Call(hostsdk::kGetFileInfo, hostsdk::FromPointer(access), result.info->address());
    // The private data is the host's to keep only when the call wrote it.
    bool written = false;
    for (long offset : result.info->ChangedOffsets())
        if (offset >= 198 && offset < 202)
            written = true;
    if (written) {
        result.record = hostsdk::AsPointer<sondrel::WaveFileRecord>(
            FileInfoRecord::PrivateData::Get(result.info->data()));
        for (auto& state : open_)
            if (hostsdk::FromPointer(state->object) == fileHandle)
                state->records.push_back(result.record);
    }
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
    unsigned char request[hostsdk::FileWarningRecord::kSize] = {};
    hostsdk::FileWarningRecord::PrivateData::Put(request, hostsdk::FromPointer(record));
    hostsdk::FileWarningRecord::TextBuffer::Put(request, (*buffer)->address());
    return Call(hostsdk::kGetFileWarning, 0u, hostsdk::FromPointer(request));
}

::testing::AssertionResult WroteOnlyInfoFields(const GuardedRecord& info, bool indexGiven) {
    if (indexGiven)
        return info.UntouchedExcept(
            {{0, 2}, {174, 4}, {178, 4}, {182, 4}, {186, 8}, {194, 4}, {198, 4}, {207, 4}});
    return info.UntouchedExcept(
        {{0, 2}, {174, 4}, {178, 4}, {182, 4}, {186, 8}, {194, 4}, {198, 4}});
}

} // namespace wave_test
