// One fuzz input: four bytes of request shape, then the bytes of a WAVE file. The file is
// opened, described, read, trimmed and asked for metadata exactly as a host would, so that
// every path from file bytes to plug-in state is exercised. Crashes, sanitizer reports and
// hangs are the findings; results are not checked.
#include <hostsdk/host.h>
#include <hostsdk/records/audio.h>
#include <hostsdk/records/file_info.h>
#include <hostsdk/records/metadata.h>
#include <hostsdk/records/trim.h>

#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace hostsdk;

namespace {

struct Session {
    Plugin plugin;
    std::string dir;
    std::u16string input, output;
    uint32_t cacheKey = 0x10000;

    Session() {
        std::string error;
        if (!plugin.Load(DefaultPluginPath(), &error)) {
            fprintf(stderr, "wave_fuzz: %s\n", error.c_str());
            abort();
        }
        unsigned char startup[StartupRecord::kSize] = {};
        plugin.Call(kStartup, startup, nullptr);
        const char* tmp = getenv("TMPDIR");
        dir = std::string(tmp != nullptr ? tmp : "/tmp") + "/sondrel-fuzz-" +
              std::to_string(GetCurrentThreadId());
        std::filesystem::create_directories(dir);
        input = Utf8ToUtf16(dir + "/input.wav") + u'\0';
        output = Utf8ToUtf16(dir + "/trimmed.wav") + u'\0';
    }

    bool WriteInput(const uint8_t* data, size_t size) {
        std::string path = dir + "/input.wav";
        FILE* f = fopen(path.c_str(), "wb");
        if (f == nullptr)
            return false;
        bool ok = fwrite(data, 1, size, f) == size;
        return fclose(f) == 0 && ok;
    }
};

Session& TheSession() {
    static Session session;
    return session;
}

uint32_t Read16(const uint8_t* p) {
    return p[0] | p[1] << 8;
}

void Exercise(Session& s, uint32_t fileHandle, uint32_t record, uint32_t channels,
              const uint8_t* shape) {
    // Request shape: a frame count up to 64 Ki, a start frame, and whether to go on
    // sequentially.
    uint32_t frames = 1 + Read16(shape) % 65536;
    int64_t start = static_cast<int8_t>(shape[2]) * 997;
    if (channels == 0 || channels > 64)
        return;
    std::vector<std::vector<float>> buffers(channels, std::vector<float>(frames));
    std::vector<float*> pointers;
    for (auto& b : buffers)
        pointers.push_back(b.data());

    unsigned char request[AudioRequest::kSize] = {};
    AudioRequest::StartFrame::Put(request, start);
    AudioRequest::FramesWanted::Put(request, frames);
    AudioRequest::ChannelBuffers::Put(request, FromPointer(pointers.data()));
    AudioRequest::PrivateData::Put(request, record);
    s.plugin.Call(kImportAudio, fileHandle, FromPointer(request));
    AudioRequest::StartFrame::Put(request, -1);
    s.plugin.Call(kImportAudio, fileHandle, FromPointer(request));
    if (shape[3] & 1) {
        s.plugin.Call(kResetSequentialRead, 0u, FromPointer(request));
        for (int i = 0; i < 3; ++i)
            s.plugin.Call(kImportAudioSequential, fileHandle, FromPointer(request));
    }

    unsigned char query[TrimQuery::kSize] = {};
    TrimQuery::Record::Put(query, record);
    if (s.plugin.Call(kQueryTrim, query, nullptr) == ResultNoError && (shape[3] & 2)) {
        unsigned char source[FileAccessRecord::kSize] = {};
        FileAccessRecord::Path::Put(source, FromPointer(s.input.data()));
        unsigned char trim[TrimRequest::kSize] = {};
        TrimRequest::Record::Put(trim, record);
        TrimRequest::FirstFrame::Put(trim, static_cast<uint32_t>(shape[2]) * 31);
        TrimRequest::FrameCount::Put(trim, frames);
        TrimRequest::Destination::Put(trim, FromPointer(s.output.data()));
        s.plugin.Call(kTrimFile, source, trim);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Session& s = TheSession();
    uint8_t shape[4] = {0, 16, 0, 3};
    if (size >= 4) {
        for (int i = 0; i < 4; ++i)
            shape[i] = data[i];
        data += 4;
        size -= 4;
    }
    if (!s.WriteInput(data, size))
        return 0;

    unsigned char access[FileAccessRecord::kSize] = {};
    FileAccessRecord::Path::Put(access, FromPointer(s.input.data()));
    FileAccessRecord::AccessMode::Put(access, 0);
    // A key of its own per input: blocks cached for an earlier input must not be served.
    FileAccessRecord::CacheKey::Put(access, ++s.cacheKey);
    uint32_t slot = kClosedFileHandle;
    if (s.plugin.Call(kOpenFile, &slot, access) != ResultNoError)
        return 0;
    FileAccessRecord::FileHandle::Put(access, slot);

    for (int32_t index = 0; index < 8; ++index) {
        unsigned char info[FileInfoRecord::kSize] = {};
        FileInfoRecord::ChannelIndex::Put(info, index);
        int32_t result = s.plugin.Call(kGetFileInfo, access, info);
        uint32_t record = FileInfoRecord::PrivateData::Get(info);
        if (record == 0)
            break;
        char text[256];
        unsigned char warning[FileWarningRecord::kSize] = {};
        FileWarningRecord::PrivateData::Put(warning, record);
        FileWarningRecord::TextBuffer::Put(warning, FromPointer(text));
        s.plugin.Call(kGetFileWarning, 0u, FromPointer(warning));
        Exercise(s, slot, record, FileInfoRecord::PresentedChannels::Get(info), shape);
        uint32_t noFile = 0; // closes the record's decoding stream, not the file object
        s.plugin.Call(kDisposeFile, &noFile, AsPointer<void>(record));
        if (result != ResultMoreChannels)
            break;
    }

    unsigned char meta[MetadataRequest::kSize] = {};
    std::vector<unsigned char> metaBuffer(64);
    MetadataRequest::First::Put(meta, 1);
    MetadataRequest::Type::Put(meta, 0x5453494C); // "LIST"
    MetadataRequest::Size::Put(meta, static_cast<uint32_t>(metaBuffer.size()));
    MetadataRequest::Buffer::Put(meta, FromPointer(metaBuffer.data()));
    s.plugin.Call(kGetMetadata, slot, FromPointer(meta));
    unsigned char timecode[TimecodeRequest::kSize] = {};
    s.plugin.Call(kGetTimecode, slot, FromPointer(timecode));

    s.plugin.Call(kCloseFile, &slot, nullptr);
    return 0;
}
