/*
 * Drives the plug-in's file selectors by filling fixed-size byte records and passing them to
 * Plugin::Call. Open obtains the handle in slot_ and collects one Stream per record the plug-in
 * hands out; reads then send that handle together with the record of the chosen stream. The
 * destructor gives every record back, so the plug-in must outlive the object. Open has to succeed
 * before anything is read.
 */
#include "open_file.h"

#include <hostsdk/records/audio.h>
#include <hostsdk/records/file_info.h>

#include <string.h>

namespace cli {

using FileInfo = hostsdk::FileInfoRecord;

bool HostFile::Open(const std::string& path, std::string* error, uint32_t cacheKey) {
    using hostsdk::FileAccessRecord;
    path_ = hostsdk::Utf8ToUtf16(path);
    // The terminator goes in before data() is taken, since push_back may move the buffer. The text
    // is a member, so the address in the access record outlives this call.
    path_.push_back(u'\0');
    unsigned char access[FileAccessRecord::kSize] = {};
    FileAccessRecord::Path::Put(access, hostsdk::FromPointer(path_.data()));
    FileAccessRecord::AccessMode::Put(access, 0);
    FileAccessRecord::CacheKey::Put(access, cacheKey);
    int32_t result = plugin_.Call(hostsdk::kOpenFile, &slot_, access);
    if (result != hostsdk::ResultNoError) {
        // Whatever the failed call left in the slot is dropped, so the destructor passes the
        // closed value.
        slot_ = hostsdk::kClosedFileHandle;
        *error = "OpenFile answered " + std::to_string(result);
        return false;
    }
    FileAccessRecord::FileHandle::Put(access, slot_);
    // A file offered as two mono streams answers index 0 with ResultMoreChannels and index 1 with
    // a final result, leaving two entries in streams_.
    for (int32_t index = 0;; ++index) {
        // Zeroed each round, so that a record of an earlier round is not taken for a new one.
        unsigned char info[hostsdk::FileInfoRecord::kSize] = {};
        FileInfo::ChannelIndex::Put(info, index);
        result = plugin_.Call(hostsdk::kGetFileInfo, access, info);
        Stream s;
        s.record = FileInfo::PrivateData::Get(info);
        // Stored before the result is judged: even when the call fails, a record handed out
        // reaches the destructor.
        if (s.record != 0) {
            s.channels = FileInfo::PresentedChannels::Get(info);
            s.sampleRate = FileInfo::SampleRate::Get(info);
            s.sampleType = FileInfo::SampleType::Get(info);
            s.frames = FileInfo::FrameCount::Get(info);
            s.accessFlags = FileInfo::AccessFlags::Get(info);
            streams_.push_back(s);
        }
        // Going on requires a record. An answer of more channels without one ends as an error
        // instead of looping without end.
        if (result == hostsdk::ResultMoreChannels && s.record != 0)
            continue;
        if (result == hostsdk::ResultNoError || result == hostsdk::ResultLastChannel)
            return true;
        *error = "GetFileInfo answered " + std::to_string(result);
        return false;
    }
}

int32_t HostFile::Request(uint32_t selector, const Stream& stream, int64_t start, uint32_t frames,
                          float* const* buffers) {
    using hostsdk::AudioRequest;
    unsigned char request[AudioRequest::kSize] = {};
    AudioRequest::StartFrame::Put(request, start);
    AudioRequest::FramesWanted::Put(request, frames);
    AudioRequest::ChannelBuffers::Put(request, hostsdk::FromPointer(buffers));
    AudioRequest::PrivateData::Put(request, stream.record);
    return plugin_.Call(selector, slot_, hostsdk::FromPointer(request));
}

int32_t HostFile::Import(const Stream& stream, int64_t start, uint32_t frames,
                         float* const* buffers) {
    return Request(hostsdk::kImportAudio, stream, start, frames, buffers);
}

int32_t HostFile::ImportSequential(const Stream& stream, uint32_t frames, float* const* buffers) {
    // The start is 0 in each request, as the caller has no position to give; ResetSequential is
    // the way back to the beginning.
    return Request(hostsdk::kImportAudioSequential, stream, 0, frames, buffers);
}

int32_t HostFile::ResetSequential() {
    for (const Stream& s : streams_) {
        int32_t result = Request(hostsdk::kResetSequentialRead, s, 0, 0, nullptr);
        // Stops at the first failure: streams before it are restarted, those after it are not.
        if (result != hostsdk::ResultNoError)
            return result;
    }
    return hostsdk::ResultNoError;
}

HostFile::~HostFile() {
    // Every record but the last is disposed of with a slot of its own holding 0, which
    // closes the record's decoding stream but not the file object; the last one closes it.
    for (size_t i = 0; i + 1 < streams_.size(); ++i) {
        uint32_t noFile = 0;
        plugin_.Call(hostsdk::kDisposeFile, &noFile, hostsdk::AsPointer<void>(streams_[i].record));
    }
    // Without any stream the call still goes out with record 0, so a file that opened but gave no
    // record is closed too.
    uint32_t last = streams_.empty() ? 0 : streams_.back().record;
    plugin_.Call(hostsdk::kDisposeFile, &slot_, hostsdk::AsPointer<void>(last));
}

} // namespace cli
