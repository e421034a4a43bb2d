// The handlers of xImportEntry's selectors, one function each. The dispatch (entry.cpp) turns
// the host's 32-bit parameters into these arguments once: a record's address into a
// Ref<Record> of that record, so that only its own fields can be read through it and two
// records passed in the wrong order do not compile; a file handle value into a FileHandle,
// resolved by FileHandle::Resolve, the one place that tells an open file from the slot's
// other values. No handler converts a raw value itself.
//
// Every handler runs on the host's calling thread. Records are host memory and are touched
// only at the fields that their layout headers name.
#pragma once

#include "results.h"

#include <hostsdk/records/audio.h>
#include <hostsdk/records/entry.h>
#include <hostsdk/records/file_info.h>
#include <hostsdk/records/format.h>
#include <hostsdk/records/metadata.h>
#include <hostsdk/records/trim.h>

namespace sondrel {

class CachedFile;
struct WaveFileRecord;

// A file handle value as OpenFile left it in the host's slot: the file's CachedFile while it
// is open, kClosedFileHandle once CloseFile has run, and 0 for a slot that holds no file
// object. Only an open file has anything to read from or write to.
class FileHandle {
public:
    static FileHandle Resolve(uint32_t value) {
        if (value == kClosedFileHandle)
            return FileHandle(kClosed, nullptr);
        if (value == 0)
            return FileHandle(kEmpty, nullptr);
        return FileHandle(kOpen, AsPointer<CachedFile>(value));
    }
    bool IsOpen() const { return state_ == kOpen; }
    bool IsClosed() const { return state_ == kClosed; } // CloseFile has run on this slot
    CachedFile* File() const { return file_; }          // null unless open

private:
    enum State { kEmpty, kClosed, kOpen };
    FileHandle(State state, CachedFile* file) : state_(state), file_(file) {}
    State state_;
    CachedFile* file_;
};

ResultCode Startup(Ref<StartupRecord> startupRecord);
ResultCode Shutdown();
ResultCode GetFormatDescription(uint32_t formatIndex, Ref<FormatDescriptionRecord> record);

ResultCode OpenFile(Ref<StandardParameters> standardParameters, uint32_t* fileHandleSlot,
                    Ref<FileAccessRecord> fileAccessRecord);
// `fileHandleSlot` is the host's slot itself: both write kClosedFileHandle into it.
ResultCode CloseFile(uint32_t* fileHandleSlot, WaveFileRecord* record);
ResultCode DisposeFile(uint32_t* fileHandleSlot, WaveFileRecord* record);

// `file` is the handle value that the FileAccessRecord names.
ResultCode GetFileInfo(FileHandle file, Ref<FileInfoRecord> fileInfoRecord);
ResultCode GetFileWarning(Ref<FileWarningRecord> fileWarningRecord);

ResultCode ImportAudio(FileHandle file, Ref<AudioRequest> audioRequest);
ResultCode ImportAudioSequential(FileHandle file, Ref<AudioRequest> audioRequest);
ResultCode ResetSequentialRead(Ref<AudioRequest> audioRequest);

ResultCode GetMetadata(FileHandle file, Ref<MetadataRequest> metadataRequest);
ResultCode SetMetadata(FileHandle file, Ref<MetadataRequest> metadataRequest);
ResultCode GetTimecode(FileHandle file, Ref<TimecodeRequest> timecodeRequest);
ResultCode SetTimecode(FileHandle file, Ref<TimecodeRequest> timecodeRequest);

ResultCode QueryTrim(Ref<StandardParameters> standardParameters, Ref<TrimQuery> trimQuery);
ResultCode TrimFile(Ref<FileAccessRecord> fileAccessRecord, Ref<TrimRequest> trimRequest);

} // namespace sondrel
