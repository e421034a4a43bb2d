// Opening files through OpenFile as the host does, inside the test process, so that a test
// can look at the file object, the read-ahead machinery and the host's block cache.
#pragma once

#include "audio/raw_frames.h"
#include "fileio/cached_file.h"
#include "fileio/read_requests.h"
#include "entry/handlers.h"
#include "support/media.h"
#include "support/plugin_fixture.h"
#include "support/process_counts.h"

#include <hostsdk/block_cache.h>
#include <hostsdk/host.h>

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <platform_testing.h>
#endif

#include <string.h>

#include <fstream>
#include <string>
#include <vector>

namespace sondrel {
// Reaches into the file object where a test must set what a host cannot.
struct CachedFileAccess {
    static void SetReadAheadDepth(CachedFile& file, int32_t depth) { file.aheadDepth_ = depth; }
};
} // namespace sondrel

namespace fileio_test {

using testing_support::OpenHandles;

// A copying reader over the file object's block visits, as a test needs one: the bytes that
// VisitBlocks hands over, in order, at `destination`.
inline void CopyVisited(void* context, const uint8_t* bytes, int32_t count) {
    auto** at = static_cast<uint8_t**>(context);
    memcpy(*at, bytes, static_cast<size_t>(count));
    *at += count;
}
inline sondrel::ResultCode ReadBlocks(sondrel::CachedFile* file, int64_t position, int32_t count,
                                      void* destination) {
    auto* at = static_cast<uint8_t*>(destination);
    return file->VisitBlocks(position, count, CopyVisited, &at);
}
// `framesWanted` raw frames of `stream`'s data chunk, copied; reports `framesWanted` as
// delivered whatever the result.
inline sondrel::ResultCode ReadRawFrames(sondrel::CachedFile* file, sondrel::StreamWindow* stream,
                                         int64_t firstFrame, int32_t framesWanted,
                                         void* destination, uint32_t* framesDelivered) {
    *framesDelivered = static_cast<uint32_t>(framesWanted);
    auto* at = static_cast<uint8_t*>(destination);
    return sondrel::VisitRawFrames(file, stream, firstFrame, framesWanted, CopyVisited, &at);
}
using testing_support::ProcessThreads;

// Byte i of every test file: a pattern that differs between neighbouring blocks.
inline uint8_t PatternByte(int64_t i) {
    return static_cast<uint8_t>((i % 251) ^ (i >> 20));
}

inline std::string MakePatternFile(const std::string& name, int64_t bytes) {
    std::string path = testing_support::TempDir() + "/" + name;
    testing_support::Bytes data(static_cast<size_t>(bytes));
    for (int64_t i = 0; i < bytes; ++i)
        data[static_cast<size_t>(i)] = PatternByte(i);
    testing_support::WriteFile(path, data);
    return path;
}

// A FileAccessRecord for OpenFile, with the path it points to.
struct AccessRecord {
    AccessRecord(const std::string& path, int32_t mode, uint32_t cacheKey)
        : wide(hostsdk::Utf8ToUtf16(path)) {
        hostsdk::FileAccessRecord::Path::Put(bytes, hostsdk::FromPointer(wide.c_str()));
        hostsdk::FileAccessRecord::AccessMode::Put(bytes, mode);
        hostsdk::FileAccessRecord::CacheKey::Put(bytes, cacheKey);
    }
    std::u16string wide;
    unsigned char bytes[hostsdk::FileAccessRecord::kSize] = {};
};

inline int32_t Open(const std::string& path, int32_t mode, uint32_t cacheKey, uint32_t& slot) {
    AccessRecord record(path, mode, cacheKey);
    return sondrel::OpenFile(
        hostsdk::Ref<hostsdk::StandardParameters>(hostsdk::Host::Get().StandardParametersRecord()),
        &slot, hostsdk::Ref<hostsdk::FileAccessRecord>(record.bytes));
}

inline sondrel::CachedFile* FileOf(uint32_t slot) {
    return hostsdk::AsPointer<sondrel::CachedFile>(slot);
}

inline void Close(uint32_t& slot) {
    sondrel::CloseFile(&slot, nullptr);
}

// Each test starts with an empty cache, the default suites and no held-back completions.
class FileIoTest : public ::testing::Test {
protected:
    void SetUp() override {
        hostsdk::Host::Get().SetSuitesAvailable(true);
        hostsdk::RegisterDefaultSuites(hostsdk::Host::Get());
        hostsdk::BlockCache::Get().Clear();
        hostsdk::BlockCache::Get().ResetCounts();
        // Bytes a read leaves unwritten show as the pattern, not as a fresh page's zeros.
        hostsdk::BlockCache::Get().SetNewBufferFill(hostsdk::BlockCache::kNewBufferFill);
#if !defined(_WIN32)
        PlatformTestSetCompletionDelay(0);
#endif
    }
    void TearDown() override {
#if !defined(_WIN32)
        PlatformTestSetCompletionDelay(0);
#endif
        hostsdk::BlockCache::Get().Clear();
    }
    static hostsdk::CacheCounters Counters() {
        return hostsdk::BlockCache::Get().Counters();
    }
};

} // namespace fileio_test
