// The audio requests: a run of frames at a position (ImportAudio), a run that continues the
// file's sequential reading (ImportAudioSequential), and the restart of that reading
// (ResetSequentialRead). Host's calling thread; one request per file at a time; no lock.
#include "audio/compressed_audio.h"
#include "entry/handlers.h"
#include "fileio/cached_file.h"
#include "audio/wave_file_record.h"

#include <hostsdk/records/audio.h>

namespace sondrel {
namespace {

WaveFileRecord* RecordOf(Ref<AudioRequest> audioRequest) {
    return AsPointer<WaveFileRecord>(AudioRequest::PrivateData::Get(audioRequest));
}

// Slots [produced, framesWanted) of every channel buffer: silence past the stream's end.
void PadWithSilence(float* const* channelBuffers, uint32_t channels, uint32_t produced,
                    uint32_t framesWanted) {
    if (channelBuffers == nullptr)
        return;
    for (uint32_t c = 0; c < channels; ++c) {
        float* out = channelBuffers[c];
        if (out == nullptr)
            continue;
        for (uint32_t k = produced; k < framesWanted; ++k)
            out[k] = 0.0f;
    }
}

} // namespace

ResultCode ImportAudio(FileHandle fileHandle, Ref<AudioRequest> audioRequest) {
    WaveFileRecord* record = RecordOf(audioRequest);
    if (record == nullptr || record->stream == nullptr)
        return ResultCannotServe;
    StreamWindow* stream = record->stream;
    CachedFile* file = fileHandle.File();
    const uint32_t framesWanted = AudioRequest::FramesWanted::Get(audioRequest);
    float* const* channelBuffers =
        AsPointer<float* const>(AudioRequest::ChannelBuffers::Get(audioRequest));
    if (channelBuffers == nullptr && framesWanted != 0 && stream->presentedChannels != 0)
        return ResultCannotServe;

    const bool compressed = stream->sampleType == SampleCompressed;
    // A file that is not open has nothing to read from.
    const bool closed = !fileHandle.IsOpen();
    // Nor is a decoder opened for it: CloseFile would never see that stream.
    if (compressed && !record->acmStreamIsOpen && !closed) {
        ResultCode opened = OpenDecoder(record);
        if (opened != ResultNoError)
            return opened; // the next request tries again
        record->acmStreamIsOpen = 1;
    }

    int64_t start = stream->ResolveStartFrame(AudioRequest::StartFrame::Get(audioRequest));
    // Compared, never summed: a start near the largest frame plus the count would overflow.
    if (start > stream->frameCount)
        return ResultCannotServe;
    uint32_t remaining = framesWanted;
    bool pad = false;
    if (int64_t(framesWanted) >= stream->frameCount - start) {
        remaining = static_cast<uint32_t>(stream->frameCount - start);
        pad = true;
    }

    uint32_t produced = 0;
    while (remaining > 0) {
        // Frames that an earlier request took straight from the blocks are asked for again:
        // the window gets them now, as it would have had them from its fill.
        if (!compressed && !closed) {
            ResultCode completed = stream->CompleteWindow(start, file);
            if (completed != ResultNoError)
                return completed;
        }
        stream->DeliverFrames(channelBuffers, start, remaining, produced);
        if (remaining == 0)
            break;
        if (closed)
            return ResultCannotServe;
        if (!compressed) {
            if (stream->DeliverPastFile(channelBuffers, file, start, remaining, produced))
                break;
            // Mono, stereo as stored and one channel of many skip the window for the frames
            // the request takes.
            ResultCode filled =
                stream->CanDeliverDirect(channelBuffers)
                    ? stream->DeliverDirect(channelBuffers, file, start, remaining, produced)
                    : stream->FillWindow(start, file);
            if (filled != ResultNoError)
                return filled;
            continue;
        }
        ResultCode decoded = DecodeIntoWindow(record, start, file);
        if (decoded == ResultEndOfData) {
            // frameCount now ends here; the rest of the request is silence.
            remaining = 0;
            pad = true;
        } else if (decoded != ResultNoError) {
            return decoded;
        }
    }
    if (pad)
        PadWithSilence(channelBuffers, stream->presentedChannels, produced, framesWanted);
    stream->nextFrame = start;
    return ResultNoError;
}

ResultCode ImportAudioSequential(FileHandle fileHandle, Ref<AudioRequest> audioRequest) {
    WaveFileRecord* record = RecordOf(audioRequest);
    if (record == nullptr || record->stream == nullptr)
        return ResultCannotServe;
    AudioRequest::StartFrame::Put(audioRequest, record->sequentialPosition);
    ResultCode result = ImportAudio(fileHandle, audioRequest);
    record->sequentialPosition = record->stream->nextFrame;
    return result;
}

ResultCode ResetSequentialRead(Ref<AudioRequest> audioRequest) {
    WaveFileRecord* record = RecordOf(audioRequest);
    if (record == nullptr)
        return ResultCannotServe;
    record->sequentialPosition = 0;
    return ResultNoError;
}

} // namespace sondrel
