// One typed handler per selector. xImportEntry looks the selector up, casts its parameters
// once into these views and hands off; handlers never see the raw 32-bit values.
//
// Every handler runs on the host's calling thread. Records are host memory and are touched
// only at the fields that their layout headers name.
#pragma once

#include "entry/results.h"

namespace sondrel {

class CachedFile;
struct WaveFileRecord;

ResultCode Startup(void* startupRecord);
ResultCode Shutdown();
ResultCode GetFormatDescription(uint32_t formatIndex, void* formatDescriptionRecord);

ResultCode OpenFile(void* standardParameters, uint32_t* fileHandleSlot, void* fileAccessRecord);
ResultCode CloseFile(uint32_t* fileHandleSlot, WaveFileRecord* record);
ResultCode DisposeFile(uint32_t* fileHandleSlot, WaveFileRecord* record);

ResultCode GetFileInfo(void* fileAccessRecord, void* fileInfoRecord);
ResultCode GetFileWarning(void* fileWarningRecord);

// `fileHandle` is the value OpenFile stored in the host's slot: a CachedFile, or 0 / -1.
ResultCode ImportAudio(uint32_t fileHandle, void* audioRequest);
ResultCode ImportAudioSequential(uint32_t fileHandle, void* audioRequest);
ResultCode ResetSequentialRead(void* audioRequest);

ResultCode GetMetadata(uint32_t fileHandle, void* metadataRequest);
ResultCode SetMetadata(uint32_t fileHandle, void* metadataRequest);
ResultCode GetTimecode(uint32_t fileHandle, void* timecodeRequest);
ResultCode SetTimecode(uint32_t fileHandle, void* timecodeRequest);

ResultCode QueryTrim(void* standardParameters, void* trimQuery);
ResultCode TrimFile(void* fileAccessRecord, void* trimRequest);

} // namespace sondrel
