// GetFileInfo (selector 37): param1 the FileAccessRecord (entry.h), param2 the
// FileInfoRecord. GetFileWarning (selector 12): param2 the FileWarningRecord.
#pragma once

#include "../packed.h"

namespace hostsdk {

// What the importer tells the host about one file. Packed, so several fields lie at odd
// offsets (207); the bytes that no field names are the host's and are never touched.
struct FileInfoRecord {
    static constexpr size_t kSize = 211;
    // out: 256 (byte 0 = 0, byte 1 = 1), written only once the private data has been
    // handed over, so a host that sees it knows the record is complete.
    using CompleteMarker = Field<FileInfoRecord, 0, uint16_t>;
    using PresentedChannels = Field<FileInfoRecord, 174, uint32_t>; // out: channels delivered
    using SampleRate = Field<FileInfoRecord, 178, float>;           // out: hertz
    using SampleType = Field<FileInfoRecord, 182, uint32_t>;        // out: sample type code
    // out: length in frames; like CompleteMarker, written only once the record is handed over.
    using FrameCount = Field<FileInfoRecord, 186, int64_t>;
    using AccessFlags = Field<FileInfoRecord, 194, int32_t>;  // out: 4 random access, 5 compressed
    using PrivateData = Field<FileInfoRecord, 198, uint32_t>; // out: the importer's per-file record
    // in: the channel the host asks about, read only for files offered one channel at a time.
    using ChannelIndex = Field<FileInfoRecord, 207, int32_t>;
};

constexpr uint16_t kFileInfoComplete = 256;

struct FileWarningRecord {
    static constexpr size_t kSize = 16;
    using PrivateData = Field<FileWarningRecord, 0, uint32_t>; // in: the per-file record
    using TextBuffer = Field<FileWarningRecord, 12, uint32_t>; // in: host buffer for the text
};

// The host's warning buffer holds this many bytes, the terminating zero included.
constexpr size_t kFileWarningTextCapacity = 256;

} // namespace hostsdk
