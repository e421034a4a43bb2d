#include <hostsdk/host_file.h>
#include <hostsdk/records/audio.h>
#include <hostsdk/records/file_info.h>

#include <algorithm>
#include <atomic>

namespace hostsdk {
namespace {

// Keys of files opened without one of their own choosing. They start far above the small
// numbers that callers pick by hand, so the two never name the same blocks.
uint32_t NewCacheKey() {
    static std::atomic<uint32_t> next{0x80000000u};
    uint32_t key = next.fetch_add(1);
    // Skips the one value that Open takes as a request for a new key.
    return key == HostFile::kOwnCacheKey ? next.fetch_add(1) : key;
}

// Answers after which the info record is read. A record handed over with ResultOutOfMemory is thus
// still collected, and later disposed of.
bool AnswerMayHandOver(int32_t code) {
    return code == ResultNoError || code == ResultOutOfMemory || code == ResultMoreChannels ||
           code == ResultLastChannel;
}

// The file a HostFile of this thread left open for the next Open (HandOverScope).
struct HeldFile {
    bool scope = false; // a HandOverScope lives on this thread
    const Plugin* plugin = nullptr;
    uint32_t slot = kClosedFileHandle;
    std::vector<HostFile::Record> records;
};
thread_local HeldFile held;

} // namespace

HandOverScope::HandOverScope() : owner_(!held.scope) {
    held.scope = true;
}

HandOverScope::~HandOverScope() {
    if (!owner_)
        return;
    Release();
    held.scope = false;
}

void HandOverScope::Release() {
    if (held.plugin == nullptr)
        return;
    const Plugin* plugin = held.plugin;
    held.plugin = nullptr;
    HostFile::DisposeOf(*plugin, held.slot, held.records);
    held.slot = kClosedFileHandle;
}

int32_t HostFile::Open(const std::string& path, int32_t accessMode, uint32_t cacheKey) {
    if (opened_)
        return ResultCannotServe;
    path_ = PathToUtf16(path);
    FileAccessRecord::Path::Put(access_, FromPointer(path_.c_str()));
    FileAccessRecord::AccessMode::Put(access_, accessMode);
    FileAccessRecord::CacheKey::Put(access_, cacheKey == kOwnCacheKey ? NewCacheKey() : cacheKey);
    if (accessMode != kReadOnly)
        HandOverScope::Release();
    int32_t result = plugin_.Call(kOpenFile, &slot_, access_);
    HandOverScope::Release();
    if (result != ResultNoError) {
        // A failed OpenFile leaves the slot alone; whatever it holds is no file of ours.
        slot_ = kClosedFileHandle;
        return result;
    }
    opened_ = true;
    FileAccessRecord::FileHandle::Put(access_, slot_);
    return ResultNoError;
}

// Asks for channels 0, 1, 2 and so on while each answer is ResultMoreChannels with a record. If
// channel 1 answers ResultLastChannel, two calls were made and the result is ResultNoError; other
// codes are returned unchanged.
int32_t HostFile::Describe() {
    for (int32_t index = 0; index < kMaxChannelsAsked; ++index) {
        Record r = DescribeChannel(index);
        if (r.code == ResultMoreChannels && r.HandedOver())
            continue;
        return r.code == ResultLastChannel ? ResultNoError : r.code;
    }
    return ResultMoreChannels; // the importer never said which channel is the last
}

HostFile::Record HostFile::DescribeChannel(int32_t index) {
    unsigned char info[FileInfoRecord::kSize] = {};
    FileInfoRecord::ChannelIndex::Put(info, index);
    return DescribeInto(info);
}

// Unless the code allows it and the completeness marker is set, only channelIndex and code are
// filled in.
HostFile::Record HostFile::DescribeInto(unsigned char* info) {
    Record r;
    // Read before the call, since the plugin can write to the record.
    r.channelIndex = FileInfoRecord::ChannelIndex::Get(info);
    r.code = plugin_.Call(kGetFileInfo, access_, info);
    if (!AnswerMayHandOver(r.code) ||
        FileInfoRecord::CompleteMarker::Get(info) != kFileInfoComplete)
        return r;
    r.privateData = FileInfoRecord::PrivateData::Get(info);
    r.presentedChannels = FileInfoRecord::PresentedChannels::Get(info);
    r.sampleRate = FileInfoRecord::SampleRate::Get(info);
    r.sampleType = FileInfoRecord::SampleType::Get(info);
    r.frameCount = FileInfoRecord::FrameCount::Get(info);
    r.accessFlags = FileInfoRecord::AccessFlags::Get(info);
    // Order matters: Close and Dispose pass the last record together with the file's own slot.
    if (r.HandedOver())
        records_.push_back(r);
    return r;
}

// The buffer starts zeroed, so a plugin that writes nothing gives an empty string; its result code
// is dropped.
std::string HostFile::Warning(const Record& record) const {
    char text[kFileWarningTextCapacity] = {};
    Warning(record, text);
    text[sizeof text - 1] = 0; // whatever the importer wrote, the text ends in the buffer
    return std::string(text);
}

// No length goes into the request, so the buffer must have room for what the plugin writes.
int32_t HostFile::Warning(const Record& record, void* textBuffer) const {
    unsigned char request[FileWarningRecord::kSize] = {};
    FileWarningRecord::PrivateData::Put(request, record.privateData);
    FileWarningRecord::TextBuffer::Put(request, FromPointer(textBuffer));
    return plugin_.Call(kGetFileWarning, 0u, FromPointer(request));
}

// Passes the slot by value, whereas opening, closing and disposing pass its address, through which
// the plugin can change it.
int32_t HostFile::Request(uint32_t selector, const Record& record, int64_t start, uint32_t frames,
                          float* const* buffers) const {
    unsigned char request[AudioRequest::kSize] = {};
    AudioRequest::StartFrame::Put(request, start);
    AudioRequest::FramesWanted::Put(request, frames);
    AudioRequest::ChannelBuffers::Put(request, FromPointer(buffers));
    AudioRequest::PrivateData::Put(request, record.privateData);
    return plugin_.Call(selector, slot_, FromPointer(request));
}

int32_t HostFile::Import(const Record& record, int64_t start, uint32_t frames,
                         float* const* buffers) const {
    return Request(kImportAudio, record, start, frames, buffers);
}

int32_t HostFile::ImportSequential(const Record& record, uint32_t frames,
                                   float* const* buffers) const {
    return Request(kImportAudioSequential, record, 0, frames, buffers);
}

int32_t HostFile::ResetSequential(const Record& record) const {
    return Request(kResetSequentialRead, record, 0, 0, nullptr);
}

// Stops at the first failure, leaving the records after it without a reset.
int32_t HostFile::ResetSequential() const {
    for (const Record& r : records_) {
        int32_t result = ResetSequential(r);
        if (result != ResultNoError)
            return result;
    }
    return ResultNoError;
}

// With records A, B and C, A and B are closed with a slot holding 0 and C with the file's slot. A
// second call finds the slot closed and does nothing.
void HostFile::Close() {
    if (slot_ == kClosedFileHandle || !plugin_.Loaded())
        return;
    // Each record's stream with a slot of its own holding 0; the last record's with the file.
    for (size_t i = 0; i + 1 < records_.size(); ++i) {
        uint32_t noFile = 0;
        plugin_.Call(kCloseFile, &noFile, AsPointer<void>(records_[i].privateData));
    }
    uint32_t last = records_.empty() ? 0 : records_.back().privateData;
    plugin_.Call(kCloseFile, &slot_, AsPointer<void>(last));
    slot_ = kClosedFileHandle;
}

// Matches by private data and removes the record, so Dispose does not pass it again. If it was the
// last, the one before it then goes with the file's slot.
void HostFile::DisposeRecord(const Record& record) {
    auto it = std::find_if(records_.begin(), records_.end(),
                           [&](const Record& r) { return r.privateData == record.privateData; });
    if (it == records_.end() || !plugin_.Loaded())
        return;
    uint32_t noFile = 0; // closes the record's decoding stream, not the file object
    plugin_.Call(kDisposeFile, &noFile, AsPointer<void>(it->privateData));
    records_.erase(it);
}

void HostFile::Dispose() {
    // An importer unloaded before its files were disposed of cannot take them back.
    if (!plugin_.Loaded())
        return;
    if (held.scope && slot_ != kClosedFileHandle &&
        FileAccessRecord::AccessMode::Get(access_) == kReadOnly) {
        HandOverScope::Release(); // a second file disposed of with no Open between
        held.plugin = &plugin_;
        held.slot = slot_;
        held.records.swap(records_);
    } else {
        DisposeOf(plugin_, slot_, records_);
    }
    records_.clear();
    slot_ = kClosedFileHandle;
}

void HostFile::DisposeOf(const Plugin& plugin, uint32_t slot, std::vector<Record>& records) {
    if (!plugin.Loaded())
        return;
    if (records.empty()) {
        if (slot != kClosedFileHandle)
            plugin.Call(kDisposeFile, &slot, static_cast<const void*>(nullptr));
    } else {
        for (size_t i = 0; i + 1 < records.size(); ++i) {
            uint32_t noFile = 0;
            plugin.Call(kDisposeFile, &noFile, AsPointer<void>(records[i].privateData));
        }
        plugin.Call(kDisposeFile, &slot, AsPointer<void>(records.back().privateData));
    }
    records.clear();
}

} // namespace hostsdk
