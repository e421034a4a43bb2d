// A file opened through the plug-in as an editing host opens it: OpenFile, then GetFileInfo
// once per record (a file offered one channel at a time gives one record per channel), and
// CloseFile/DisposeFile of every record at the end.
#pragma once

#include <hostsdk/host.h>

#include <string>
#include <vector>

namespace cli {

class HostFile {
public:
    struct Stream {
        uint32_t record = 0; // the plug-in's private data for this stream
        uint32_t channels = 0;
        float sampleRate = 0;
        uint32_t sampleType = 0;
        int64_t frames = 0;
        int32_t accessFlags = 0;
    };

    explicit HostFile(hostsdk::Plugin& plugin) : plugin_(plugin) {}
    ~HostFile();
    HostFile(const HostFile&) = delete;
    HostFile& operator=(const HostFile&) = delete;

    // Opens `path` (UTF-8) and gathers its streams. False with `error` set on failure.
    // `cacheKey` names the file's blocks in the host's block cache.
    bool Open(const std::string& path, std::string* error, uint32_t cacheKey = 1);
    const std::vector<Stream>& Streams() const { return streams_; }

    int32_t Import(const Stream& stream, int64_t start, uint32_t frames, float* const* buffers);
    int32_t ImportSequential(const Stream& stream, uint32_t frames, float* const* buffers);
    // Restarts the sequential reading of every stream.
    int32_t ResetSequential();

private:
    int32_t Request(uint32_t selector, const Stream& stream, int64_t start, uint32_t frames,
                    float* const* buffers);

    hostsdk::Plugin& plugin_;
    std::u16string path_;
    uint32_t slot_ = hostsdk::kClosedFileHandle;
    std::vector<Stream> streams_;
};

} // namespace cli
