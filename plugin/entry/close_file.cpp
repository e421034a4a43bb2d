// CloseFile (selector 8) and DisposeFile (selector 9): the end of what the plug-in made for
// one file. Both always answer 0 and are safe to repeat on the same slot.
#include "audio/compressed_audio.h"
#include "entry/handlers.h"
#include "fileio/cached_file.h"
#include "audio/wave_file_record.h"

#include <stdlib.h>

namespace sondrel {

ResultCode CloseFile(uint32_t* fileHandleSlot, WaveFileRecord* record) {
    if (fileHandleSlot == nullptr)
        return ResultNoError;
    const FileHandle handle = FileHandle::Resolve(*fileHandleSlot);
    if (handle.IsClosed())
        return ResultNoError; // closed already; an open decoding stream stays as it is
    if (record != nullptr && record->acmStreamIsOpen) {
        acmStreamClose(record->acmStream, 0); // its result changes nothing here
        record->acmStreamIsOpen = 0;
        record->acmStream = nullptr;
    }
    // A slot without a file object (0) has no file to close.
    if (CachedFile* file = handle.File()) {
        // A closed file still answers from its window: frames a request took straight from
        // the blocks are put into it while they can be read. A failed read leaves it empty.
        if (record != nullptr && record->stream != nullptr)
            record->stream->CompleteWindow(record->stream->bufferStart, file);
        file->Close(); // waits for the file's read-aheads; the last close stops the worker
        delete file;
    }
    *fileHandleSlot = kClosedFileHandle;
    return ResultNoError;
}

ResultCode DisposeFile(uint32_t* fileHandleSlot, WaveFileRecord* record) {
    CloseFile(fileHandleSlot, record);
    if (record == nullptr)
        return ResultNoError;
    // CloseFile leaves the stream of a slot closed already (a second record of the file, or
    // no slot at all); the record must not go with its stream still open.
    if (record->acmStreamIsOpen) {
        acmStreamClose(record->acmStream, 0);
        record->acmStreamIsOpen = 0;
        record->acmStream = nullptr;
    }
    delete record->stream;
    record->stream = nullptr;
    ReleaseBlockBuffers(record);
    delete record; // with its seek table
    return ResultNoError;
}

} // namespace sondrel
