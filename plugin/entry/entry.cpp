// The plug-in's one export. It keeps no state: it routes a selector to its handler and
// returns the handler's code unchanged. No C++ exception may cross it: the host calls a C
// function and cannot unwind our frames, so an exception escaping would end the host.
#include "entry/handlers.h"

#include <windows.h>

#include <string.h>

namespace sondrel {
namespace {

template <class T> T* View(uint32_t value) {
    return AsPointer<T>(value);
}

template <class Record> Ref<Record> RecordAt(uint32_t value) {
    return Ref<Record>::FromValue(value);
}

FileHandle FileOf(uint32_t value) {
    return FileHandle::Resolve(value);
}

// GetFileInfo's file is the handle value its FileAccessRecord names; without a record there is
// no file.
FileHandle FileNamedBy(Ref<FileAccessRecord> access) {
    return FileHandle::Resolve(access.IsNull() ? 0 : FileAccessRecord::FileHandle::Get(access));
}

ResultCode Dispatch(uint32_t selector, void* standard, uint32_t param1, uint32_t param2) {
    const Ref<StandardParameters> parameters(standard);
    switch (selector) {
    case kStartup:
        return Startup(RecordAt<StartupRecord>(param1));
    case kShutdown:
        return Shutdown();
    case kCloseFile:
        return CloseFile(View<uint32_t>(param1), View<WaveFileRecord>(param2));
    case kDisposeFile:
        return DisposeFile(View<uint32_t>(param1), View<WaveFileRecord>(param2));
    case kGetFileWarning:
        return GetFileWarning(RecordAt<FileWarningRecord>(param2));
    case kGetFormatDescription:
        return GetFormatDescription(param1, RecordAt<FormatDescriptionRecord>(param2));
    case kGetMetadata:
        return GetMetadata(FileOf(param1), RecordAt<MetadataRequest>(param2));
    case kSetMetadata:
        return SetMetadata(FileOf(param1), RecordAt<MetadataRequest>(param2));
    case kImportAudio:
        return ImportAudio(FileOf(param1), RecordAt<AudioRequest>(param2));
    case kSelector28:
        return ResultDone;
    case kResetSequentialRead:
        return ResetSequentialRead(RecordAt<AudioRequest>(param2));
    case kImportAudioSequential:
        return ImportAudioSequential(FileOf(param1), RecordAt<AudioRequest>(param2));
    case kSelector36:
        return ResultDoneOther;
    case kGetFileInfo:
        // The handler writes the host's record only once it answers (audio/file_info.cpp).
        return GetFileInfo(FileNamedBy(RecordAt<FileAccessRecord>(param1)),
                           RecordAt<FileInfoRecord>(param2));
    case kOpenFile:
        return OpenFile(parameters, View<uint32_t>(param1), RecordAt<FileAccessRecord>(param2));
    case kQueryTrim:
        return QueryTrim(parameters, RecordAt<TrimQuery>(param1));
    case kTrimFile:
        return TrimFile(RecordAt<FileAccessRecord>(param1), RecordAt<TrimRequest>(param2));
    case kGetTimecode:
        return GetTimecode(FileOf(param1), RecordAt<TimecodeRequest>(param2));
    case kSetTimecode:
        return SetTimecode(FileOf(param1), RecordAt<TimecodeRequest>(param2));
    default:
        return ResultUnsupportedSelector;
    }
}

} // namespace

ResultCode Startup(Ref<StartupRecord> startupRecord) {
    StartupRecord::Field68::Put(startupRecord, 1);
    StartupRecord::Field72::Put(startupRecord, 1);
    return ResultStartupDone;
}

} // namespace sondrel

#if defined(_WIN32)
#define SONDREL_EXPORT __declspec(dllexport)
#else
#define SONDREL_EXPORT __attribute__((visibility("default")))
#endif

// A plain C function: exported under its undecorated name.
extern "C" SONDREL_EXPORT int32_t xImportEntry(uint32_t selector, void* standardParameters,
                                               uint32_t param1, uint32_t param2) {
    // What the handlers can throw is an allocation failure of a container or new (a length
    // error is a request for more than can be had): the host hears of it as out of memory.
    // Handlers keep what they own in objects that release it, so nothing leaks on the way.
    try {
        return sondrel::Dispatch(selector, standardParameters, param1, param2);
    } catch (...) {
        return sondrel::ResultOutOfMemory;
    }
}
