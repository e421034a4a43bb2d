// The audio stream of one opened file: its length and layout, where its samples start, the
// read buffers and the buffered window of converted floats, and the channel map.
//
// Set up by GetFileInfo (stream_window.cpp: channels, mask, sample type, window size, and
// where the window's raw frames come from), then served by the audio requests (window.cpp).
// The data source is chosen once, at set-up: the file's data chunk (audio/raw_frames.h), a test's
// frames (any FrameSource), or none for a compressed stream, whose window the codec manager
// fills with decoded blocks (compressed_audio.h). Every uncompressed window runs the same
// fill and delivery code whatever its source.
//
// Owned by the file's WaveFileRecord; created by GetFileInfo (with new), deleted by
// DisposeFile. Touched only by the host's calls on that file, one at a time; no lock.
#pragma once

#include "results.h"
#include "fileio/cached_file.h"
#include "hostlibs/host_libraries.h"

#include <stdint.h>

namespace sondrel {

class CachedFile;
struct StreamWindow;

// Sample type codes: the descriptor's raw samples, and the type reported to the host.
enum SampleType : uint32_t {
    SampleInt8Unsigned = 2,
    SampleInt16 = 3,
    SampleInt24 = 4,
    SampleInt32 = 5,
    SampleFloat32 = 6,
    SampleFloat64 = 7, // descriptor only: the host is told SampleOther
    SampleCompressed = 12,
    SampleOther = 14, // host only: never stored in the descriptor
};

// Access flags. Bit 0 makes audio requests continue rather than seek and refuses trimming.
constexpr int32_t kAccessSequentialOnly = 1 << 0;
constexpr int32_t kAccessRandom = 4;     // PCM, IEEE float, extensible
constexpr int32_t kAccessCompressed = 5; // decoded through the codec manager

// The empty-window marker of SetBufferBytes: 2^31 - 1, neither -1 nor the 64-bit maximum.
constexpr int64_t kEmptyWindowStart = 2147483647;

// Where an uncompressed window's raw frames come from.
class FrameSource {
public:
    // Hands the raw bytes of `frames` frames of `stream` from `firstFrame` on to `use`, in
    // order, in one piece or more (a piece may end inside a frame); bytes past the data read
    // as zeros. 0 once all are handed over, or the code that stopped it. `file` is the
    // request's open file.
    virtual ResultCode VisitFrames(CachedFile* file, StreamWindow* stream, int64_t firstFrame,
                                   int32_t frames, BlockBytesFunction use, void* context) const = 0;
    // Bytes of the file that holds the frames: frames wholly past them read as zero bytes
    // (StreamWindow::DeliverPastFile).
    virtual int64_t FileBytes(CachedFile* file) const = 0;

protected:
    ~FrameSource() = default;
};

struct StreamWindow {
    int64_t frameCount = -1; // frames of the stream; -1: not yet set
    uint32_t fileChannels = 0;
    uint32_t presentedChannels = 0;
    uint32_t bytesPerSample = 2;
    uint32_t sampleType = SampleInt16;
    int32_t accessFlags = -1;
    // The data chunk's position, all 64 bits: RF64 and BW64 files place it anywhere.
    uint64_t dataOffset = 0xFFFFFFFFFFFFFFFFull;
    // Declared size of the data chunk, all 64 bits. Compressed reads stop there, so that the
    // chunks that follow it are never decoded as audio.
    uint64_t dataBytes = 0xFFFFFFFFu;
    uint32_t bufferFrames = 0xFFFFFFFFu;
    uint32_t bufferSamples = 0xFFFFFFFFu;
    int64_t bufferStart = -1;
    // The window's first frames whose samples sampleBuffer does not hold: a request that took
    // them all went from the file's blocks straight into the host's buffers (DeliverDirect).
    // They are converted into the window only when a later request asks for them again
    // (CompleteWindow), or before the file is closed. 0 for every other window.
    uint32_t pendingFrames = 0;
    int64_t nextFrame = -1;
    // One entry per presented channel: the source channel in a raw frame, or negative for a
    // channel that stays silent.
    HostVector<int32_t> channelMap;
    uint8_t channelMapInUse = 0;
    // The window's raw frames, chosen at set-up; null for a compressed stream.
    const FrameSource* frameSource = nullptr;
    HostVector<uint8_t> rawBuffer;
    HostVector<float> sampleBuffer;

    // -- Configuration, by GetFileInfo (stream_window.cpp) --
    void SetChannels(uint32_t fileChannelCount, uint32_t presentedChannelCount);
    void ApplyChannelMask(uint32_t speakerMask);
    void SelectSingleChannel(int32_t channelIndex);
    uint32_t SelectIntegerSampleType();
    void SetBufferBytes(uint32_t byteCount);
    // SetBufferBytes without making rawBuffer: for a record whose raw buffer is made at its
    // first read (PrepareFill).
    void SizeWindow(uint32_t byteCount);

    // -- The buffered window and requests, by ImportAudio (window.cpp) --
    int64_t ResolveStartFrame(int64_t requestedFrame);
    void PrepareSampleBuffer();
    ResultCode FillWindow(int64_t startFrame, CachedFile* file);
    void DeliverFrames(float* const* channelBuffers, int64_t& startFrame, uint32_t& remaining,
                       uint32_t& produced);
    // Whether DeliverDirect can serve these buffers: raw frames from a frame source whose
    // samples convert as stored, mono, or stereo presented as stored, each channel with a
    // buffer of its own, or one channel of many presented alone.
    bool CanDeliverDirect(float* const* channelBuffers) const;
    // FillWindow(startFrame) and DeliverFrames in one pass: the frames the request takes go
    // from the cached blocks straight into the channel buffers, the rest of the window into
    // sampleBuffer; the window is left as FillWindow leaves it, its delivered frames pending.
    // On failure the window is empty, nothing counts as delivered (the buffers past
    // `produced` may have been written), and the read's code is returned.
    ResultCode DeliverDirect(float* const* channelBuffers, CachedFile* file, int64_t& startFrame,
                             uint32_t& remaining, uint32_t& produced);
    // When `startFrame` lies among the window's pending frames, fills the window where it
    // stands (FillWindow(bufferStart)), so that it holds them; otherwise 0 and nothing done.
    ResultCode CompleteWindow(int64_t startFrame, CachedFile* file);
    // When `startFrame` lies at or past the first frame with no byte in the frame source's
    // file, delivers all `remaining` frames as the zero bytes they read as, without reading,
    // and returns true; otherwise changes nothing and returns false.
    bool DeliverPastFile(float* const* channelBuffers, CachedFile* file, int64_t& startFrame,
                         uint32_t& remaining, uint32_t& produced);
};

} // namespace sondrel
