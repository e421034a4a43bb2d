#include "file_info_harness.h"

#include <hostsdk/host.h>

namespace wave_test {

// One file opened through OpenFile: the host's slot, the path the access record points to,
// and the records GetFileInfo handed over for it.
struct FileInfoTest::OpenFileState {
    uint32_t slot = hostsdk::kClosedFileHandle;
    uint32_t handle = 0;
    std::u16string path;
    std::vector<sondrel::WaveFileRecord*> records;
};

FileInfoTest::FileInfoTest() = default;
FileInfoTest::~FileInfoTest() = default;

void FileInfoTest::TearDown() {
    // As a host: DisposeFile for every record; the first also closes the file, and a file
    // without records is disposed of with none.
    for (auto& state : open_) {
        for (sondrel::WaveFileRecord* record : state->records)
            EXPECT_EQ(Call(hostsdk::kDisposeFile, hostsdk::FromPointer(&state->slot),
                           hostsdk::FromPointer(record)),
                      hostsdk::ResultNoError);
        if (state->records.empty())
            Call(hostsdk::kDisposeFile, hostsdk::FromPointer(&state->slot), 0u);
        EXPECT_EQ(state->slot, hostsdk::kClosedFileHandle);
    }
    open_.clear();
    PluginTest::TearDown();
}

uint32_t FileInfoTest::Open(const std::string& path) {
    static uint32_t cacheKey = 0;
    auto state = std::make_unique<OpenFileState>();
    state->path = hostsdk::Utf8ToUtf16(path);
    unsigned char access[hostsdk::FileAccessRecord::kSize] = {};
    hostsdk::FileAccessRecord::Path::Put(access, hostsdk::FromPointer(state->path.c_str()));
    hostsdk::FileAccessRecord::AccessMode::Put(access, 0);
    hostsdk::FileAccessRecord::CacheKey::Put(access, ++cacheKey);
    int32_t code =
        Call(hostsdk::kOpenFile, hostsdk::FromPointer(&state->slot), hostsdk::FromPointer(access));
    EXPECT_EQ(code, hostsdk::ResultNoError) << path;
    if (code != hostsdk::ResultNoError)
        return 0;
    state->handle = state->slot;
    open_.push_back(std::move(state));
    return open_.back()->handle;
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
            if (state->handle == fileHandle)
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
