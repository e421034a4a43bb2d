// The buffered window of converted samples: the request operations of StreamWindow.
// Every fill of an uncompressed window takes its raw frames from the descriptor's frame
// source (chosen at set-up), converted where the source hands them over.
// Called on the host's thread within one audio request; no lock.
#include "audio/sample_conversion.h"
#include "fileio/cached_file.h"
#include "audio/stream_window.h"

#include <string.h>

namespace sondrel {

int64_t StreamWindow::ResolveStartFrame(int64_t requestedFrame) {
    int64_t start;
    if (accessFlags & kAccessSequentialOnly) {
        // Compressed streams only continue, or start again from frame 0.
        if (requestedFrame == 0)
            nextFrame = 0;
        start = nextFrame;
    } else {
        start = requestedFrame < 0 ? nextFrame : requestedFrame;
    }
    // Before the first request nextFrame is -1: there is no frame before the first one to
    // continue from, so such a request starts the stream.
    return start < 0 ? 0 : start;
}

void StreamWindow::PrepareSampleBuffer() {
    // clear() keeps the storage, so a window of the same size costs no allocation.
    sampleBuffer.clear();
    sampleBuffer.resize(bufferSamples, 0.0f);
}

namespace {

// Hands the bytes of one piece of the block cache to `use` in whole units of `unit` bytes (a
// sample, or a frame), at most two calls: a unit cut by a block boundary is put together in
// `partial` from its two pieces first, and the bytes of one left cut at the end wait there
// for the next piece.
template <class Use>
void TakeWholeUnits(uint8_t* partial, uint32_t* partialBytes, uint32_t unit, const uint8_t* bytes,
                    int32_t count, Use use) {
    size_t n = static_cast<size_t>(count);
    if (*partialBytes != 0) {
        size_t needed = unit - *partialBytes;
        size_t k = needed < n ? needed : n;
        memcpy(partial + *partialBytes, bytes, k);
        *partialBytes += static_cast<uint32_t>(k);
        bytes += k;
        n -= k;
        if (*partialBytes < unit)
            return;
        use(partial, 1);
        *partialBytes = 0;
    }
    const size_t whole = n / unit;
    if (whole != 0)
        use(bytes, whole);
    *partialBytes = static_cast<uint32_t>(n - whole * unit);
    memcpy(partial, bytes + whole * unit, *partialBytes);
}

// Converts raw samples as the block cache hands them over, straight into the window. A
// sample cut by a block boundary is put together from its two pieces first.
struct ConvertingSink {
    uint32_t sampleType;
    uint32_t width; // bytes of one sample, as wide as its rule (at most 8)
    float* out;
    size_t converted;
    uint8_t partial[8];
    uint32_t partialBytes;

    static void Take(void* context, const uint8_t* bytes, int32_t count) {
        auto& sink = *static_cast<ConvertingSink*>(context);
        TakeWholeUnits(sink.partial, &sink.partialBytes, sink.width, bytes, count,
                       [&](const uint8_t* whole, size_t units) {
                           ConvertSamples(sink.sampleType, sink.width, whole, units * sink.width,
                                          sink.out + sink.converted, units);
                           sink.converted += units;
                       });
    }
};

// One channel of many, for a record that presents just that one: each whole sample is
// counted as it comes, and only the channel's samples are converted, the first `direct`
// frames' straight into the host's buffer, the rest into the window at their place (the
// other channels' slots of the window are left as they were: nothing delivers from them).
// Converting every channel for each of a file's records would convert every sample once
// per record.
struct ChannelSink {
    uint32_t sampleType;
    uint32_t width; // bytes of one sample
    uint32_t channels;
    int32_t source; // the channel in a raw frame; negative: none is converted
    uint32_t direct;
    float* host; // the request's buffer at its next slot; null when direct is 0
    float* window;
    size_t samples; // whole samples taken so far
    uint8_t partial[8];
    uint32_t partialBytes;

    void Samples(const uint8_t* bytes, size_t units) {
        const size_t done = samples;
        samples += units;
        if (source < 0)
            return;
        // The first sample of the channel at or after sample `done`.
        const size_t lead = (size_t(source) + channels - done % channels) % channels;
        if (lead >= units)
            return;
        const size_t frame = (done + lead) / channels;
        const size_t count = (units - lead - 1) / channels + 1;
        const size_t stride = size_t(channels) * width;
        const uint8_t* at = bytes + lead * width;
        size_t d = frame < direct ? direct - frame : 0;
        if (d > count)
            d = count;
        if (d != 0)
            ConvertStrided(sampleType, at, stride, host + frame, 1, d);
        if (count > d)
            ConvertStrided(sampleType, at + d * stride, stride,
                           window + (frame + d) * channels + size_t(source), channels, count - d);
    }

    static void Take(void* context, const uint8_t* bytes, int32_t count) {
        auto& sink = *static_cast<ChannelSink*>(context);
        TakeWholeUnits(sink.partial, &sink.partialBytes, sink.width, bytes, count,
                       [&](const uint8_t* whole, size_t units) { sink.Samples(whole, units); });
    }
};

// Whether the window presents one channel of several, from a source channel of the frame or
// none: then only that channel is converted (ChannelSink).
bool PresentsOneOfMany(const StreamWindow& s) {
    return s.presentedChannels == 1 && s.fileChannels > 1 && s.channelMapInUse &&
           s.channelMap.size() == 1 && s.channelMap[0] < int32_t(s.fileChannels);
}

ChannelSink ChannelSinkFor(StreamWindow& s, uint32_t direct, float* host) {
    ChannelSink sink{};
    sink.sampleType = s.sampleType;
    sink.width = s.bytesPerSample;
    sink.channels = s.fileChannels;
    sink.source = s.channelMap[0];
    sink.direct = direct;
    sink.host = host;
    sink.window = s.sampleBuffer.data();
    return sink;
}

// Copies raw bytes as the source hands them over into rawBuffer, for samples whose rule
// reads them from a whole buffer (a width the block-wise conversion does not take).
struct CopyingSink {
    uint8_t* out;
    size_t capacity;
    size_t copied;

    static void Take(void* context, const uint8_t* bytes, int32_t count) {
        auto& sink = *static_cast<CopyingSink*>(context);
        size_t n = static_cast<size_t>(count);
        if (n > sink.capacity - sink.copied)
            n = sink.capacity - sink.copied;
        memcpy(sink.out + sink.copied, bytes, n);
        sink.copied += n;
    }
};

// Whether a fill converts the samples where the source hands them over (no rawBuffer).
bool ConvertsInPlace(const StreamWindow& s) {
    const uint32_t width = SampleRuleWidth(s.sampleType);
    return width != 0 && width == s.bytesPerSample;
}

// Sizes the window's buffers for a fill and returns its capacity in frames.
uint32_t PrepareFill(StreamWindow& s) {
    // Sized once: every fill overwrites the values it delivers from, so the window is
    // neither zeroed nor reallocated per fill (values beyond a short fill are left over).
    if (s.sampleBuffer.size() != s.bufferSamples)
        s.PrepareSampleBuffer();
    const uint32_t frameBytes = s.bytesPerSample * s.fileChannels;
    uint32_t capacity = s.fileChannels != 0 ? s.bufferSamples / s.fileChannels : 0;
    // Samples converted in place never pass through rawBuffer: a record that presents one
    // channel of many (made without one) never makes it then.
    if (ConvertsInPlace(s))
        return capacity;
    // A record that presents one channel of many makes its raw buffer here, at its first read.
    if (s.rawBuffer.size() < size_t(capacity) * frameBytes)
        s.rawBuffer.resize(size_t(capacity) * frameBytes, 0);
    // The read must land inside rawBuffer whatever the sizes say.
    if (frameBytes != 0 && capacity > s.rawBuffer.size() / frameBytes)
        capacity = static_cast<uint32_t>(s.rawBuffer.size() / frameBytes);
    return capacity;
}

// The frames of one window as the block cache hands them over: the first `direct` frames
// converted straight into the host's channel buffers (one, or two for stereo), the rest into
// the window at their place. A frame cut by a block boundary is put together first.
struct DirectSink {
    uint32_t sampleType;
    uint32_t width;      // bytes of one sample
    uint32_t frameBytes; // width times 1 or 2: at most 16
    uint32_t channels;
    uint32_t direct;
    float* first;  // the channel buffers at the request's next slot
    float* second; // null for mono
    float* window;
    uint32_t frame; // frames taken so far
    uint8_t partial[16];
    uint32_t partialBytes;

    void Frames(const uint8_t* bytes, uint32_t count) {
        uint32_t d = frame < direct ? direct - frame : 0;
        if (d > count)
            d = count;
        if (d != 0) {
            if (second != nullptr)
                ConvertStereo(sampleType, bytes, first + frame, second + frame, d);
            else
                ConvertSamples(sampleType, width, bytes, size_t(d) * width, first + frame, d);
        }
        if (count > d)
            ConvertSamples(sampleType, width, bytes + size_t(d) * frameBytes,
                           size_t(count - d) * frameBytes, window + size_t(frame + d) * channels,
                           size_t(count - d) * channels);
        frame += count;
    }

    static void Take(void* context, const uint8_t* bytes, int32_t count) {
        auto& sink = *static_cast<DirectSink*>(context);
        TakeWholeUnits(sink.partial, &sink.partialBytes, sink.frameBytes, bytes, count,
                       [&](const uint8_t* whole, size_t units) {
                           sink.Frames(whole, static_cast<uint32_t>(units));
                       });
    }
};

// DeliverDirect's end: the window holds the `frames` frames whose every sample came, of which
// the request takes up to `n` (pending); on a failure, or with none, it is empty.
ResultCode TakeDirectResult(StreamWindow& s, ResultCode result, uint32_t frames, uint32_t n,
                            int64_t& startFrame, uint32_t& remaining, uint32_t& produced) {
    // Only frames whose every sample came count; with none, nothing is delivered.
    if (result == ResultNoError && frames == 0)
        result = ResultNoFrames;
    if (result != ResultNoError) {
        s.bufferFrames = 0;
        s.pendingFrames = 0;
        return result;
    }
    const uint32_t delivered = frames < n ? frames : n;
    s.bufferFrames = frames;
    s.pendingFrames = delivered;
    remaining -= delivered;
    startFrame += delivered;
    produced += delivered;
    return ResultNoError;
}

// The raw bytes one direct delivery of one channel of many reads at most: far more than a
// window (a file's channel records would each visit the blocks for every window of every
// request), still a bounded visit whatever the host asks for.
constexpr uint64_t kChannelSpanBytes = 4u << 20;

// DeliverDirect for one channel of many. A request shorter than the window takes its first
// frames, as for mono and stereo. A longer one takes all it can of its frames (up to
// kChannelSpanBytes of raw frames) in one visit of the source, straight into the host's
// buffer: the window then stands over the last of them, all pending, as if it had been
// filled there and delivered from.
ResultCode DeliverChannelDirect(StreamWindow& s, float* out, CachedFile* file, uint32_t capacity,
                                int64_t& startFrame, uint32_t& remaining, uint32_t& produced) {
    const uint64_t frameBytes = uint64_t(s.bytesPerSample) * s.fileChannels;
    uint64_t most = kChannelSpanBytes / frameBytes;
    if (most < capacity)
        most = capacity;
    const uint32_t span = remaining <= capacity ? capacity
                          : remaining < most    ? remaining
                                                : static_cast<uint32_t>(most);
    const uint32_t n = remaining < span ? remaining : span;
    const int64_t first = startFrame;
    s.bufferStart = first;
    ChannelSink sink = ChannelSinkFor(s, n, out + produced);
    ResultCode result = s.frameSource->VisitFrames(file, &s, first, static_cast<int32_t>(span),
                                                   &ChannelSink::Take, &sink);
    result = TakeDirectResult(s, result, static_cast<uint32_t>(sink.samples / s.fileChannels), n,
                              startFrame, remaining, produced);
    if (result == ResultNoError && span > capacity) {
        const uint32_t delivered = s.pendingFrames;
        const uint32_t held = delivered < capacity ? delivered : capacity;
        s.bufferStart = first + int64_t(delivered - held);
        s.bufferFrames = held;
        s.pendingFrames = held;
    }
    return result;
}

} // namespace

ResultCode StreamWindow::FillWindow(int64_t startFrame, CachedFile* file) {
    bufferStart = startFrame;
    pendingFrames = 0;
    bufferFrames = 0; // what a failure leaves: the same request reads again next time
    if (frameSource == nullptr)
        return ResultNoFrames; // a compressed window is filled by its decoder
    const uint32_t capacity = PrepareFill(*this);
    const uint32_t width = SampleRuleWidth(sampleType);
    const uint32_t frameBytes = bytesPerSample * fileChannels;
    if (width != 0 && width == bytesPerSample && capacity != 0 && PresentsOneOfMany(*this)) {
        ChannelSink sink = ChannelSinkFor(*this, 0, nullptr);
        ResultCode result = frameSource->VisitFrames(
            file, this, startFrame, static_cast<int32_t>(capacity), &ChannelSink::Take, &sink);
        if (result != ResultNoError)
            return result;
        bufferFrames = static_cast<uint32_t>(sink.samples / fileChannels);
        return bufferFrames != 0 ? ResultNoError : ResultNoFrames;
    }
    if (width != 0 && width == bytesPerSample && capacity != 0) {
        // Converted where the source holds the bytes (the cache's blocks), without the copy
        // into rawBuffer.
        ConvertingSink sink{sampleType, width, sampleBuffer.data(), 0, {}, 0};
        ResultCode result = frameSource->VisitFrames(
            file, this, startFrame, static_cast<int32_t>(capacity), &ConvertingSink::Take, &sink);
        if (result != ResultNoError)
            return result;
        // Only frames whose every sample came count.
        bufferFrames = static_cast<uint32_t>(sink.converted / fileChannels);
        return bufferFrames != 0 ? ResultNoError : ResultNoFrames;
    }
    CopyingSink sink{rawBuffer.data(), size_t(capacity) * frameBytes, 0};
    ResultCode result = frameSource->VisitFrames(
        file, this, startFrame, static_cast<int32_t>(capacity), &CopyingSink::Take, &sink);
    if (result != ResultNoError)
        return result;
    const uint32_t frames = frameBytes != 0 ? static_cast<uint32_t>(sink.copied / frameBytes) : 0;
    if (frames == 0)
        return ResultNoFrames;
    bufferFrames = frames;
    ConvertSamples(sampleType, bytesPerSample, rawBuffer.data(), rawBuffer.size(),
                   sampleBuffer.data(), size_t(bufferFrames) * fileChannels);
    return ResultNoError;
}

void StreamWindow::DeliverFrames(float* const* channelBuffers, int64_t& startFrame,
                                 uint32_t& remaining, uint32_t& produced) {
    // Only frames whose samples sampleBuffer really holds count: SetBufferBytes marks a
    // window of bufferFrames frames at frame 2^31 - 1 before any fill has run.
    uint32_t held = bufferFrames;
    if (fileChannels == 0 || held > sampleBuffer.size() / fileChannels)
        held = fileChannels == 0 ? 0 : static_cast<uint32_t>(sampleBuffer.size() / fileChannels);
    const int64_t windowEnd = bufferStart + int64_t(held);
    // Pending frames have no samples in sampleBuffer yet (CompleteWindow converts them).
    if (startFrame < bufferStart + int64_t(pendingFrames) || startFrame >= windowEnd)
        return;
    uint32_t n = remaining;
    if (int64_t(n) > windowEnd - startFrame)
        n = static_cast<uint32_t>(windowEnd - startFrame);
    const float* first = sampleBuffer.data() + size_t(startFrame - bufferStart) * fileChannels;
    // Stereo delivered as it is stored: both channels in one pass over the window.
    if (fileChannels == 2 && presentedChannels == 2 && channelBuffers[0] != nullptr &&
        channelBuffers[1] != nullptr && channelBuffers[0] != channelBuffers[1] &&
        (!channelMapInUse ||
         (channelMap.size() >= 2 && channelMap[0] == 0 && channelMap[1] == 1))) {
        DeinterleaveStereo(first, channelBuffers[0] + produced, channelBuffers[1] + produced, n);
        remaining -= n;
        startFrame += n;
        produced += n;
        return;
    }
    for (uint32_t c = 0; c < presentedChannels; ++c) {
        float* out = channelBuffers[c];
        if (out == nullptr)
            continue;
        out += produced;
        int64_t source = c;
        if (channelMapInUse)
            source = c < channelMap.size() ? channelMap[c] : -1;
        // A negative entry is a silent channel; an entry beyond the frame has no sample.
        if (source < 0 || source >= int64_t(fileChannels)) {
            for (uint32_t k = 0; k < n; ++k)
                out[k] = 0.0f;
        } else {
            CopyStrided(first + source, fileChannels, out, n);
        }
    }
    remaining -= n;
    startFrame += n;
    produced += n;
}

bool StreamWindow::CanDeliverDirect(float* const* channelBuffers) const {
    const uint32_t width = SampleRuleWidth(sampleType);
    if (frameSource == nullptr || width == 0 || width != bytesPerSample ||
        channelBuffers == nullptr)
        return false;
    // One channel of many: its samples go straight into the one buffer.
    if (PresentsOneOfMany(*this))
        return channelMap[0] >= 0 && channelBuffers[0] != nullptr;
    if (fileChannels != presentedChannels)
        return false;
    for (uint32_t c = 0; c < presentedChannels; ++c) {
        if (channelBuffers[c] == nullptr)
            return false;
        if (channelMapInUse && (c >= channelMap.size() || channelMap[c] != int32_t(c)))
            return false;
    }
    return fileChannels == 1 || (fileChannels == 2 && channelBuffers[0] != channelBuffers[1]);
}

ResultCode StreamWindow::DeliverDirect(float* const* channelBuffers, CachedFile* file,
                                       int64_t& startFrame, uint32_t& remaining,
                                       uint32_t& produced) {
    const uint32_t capacity = PrepareFill(*this);
    if (capacity == 0 || !CanDeliverDirect(channelBuffers)) {
        ResultCode filled = FillWindow(startFrame, file);
        if (filled == ResultNoError)
            DeliverFrames(channelBuffers, startFrame, remaining, produced);
        return filled;
    }
    // The window FillWindow(startFrame) would make; the request takes its first n frames.
    bufferStart = startFrame;
    const uint32_t n = remaining < capacity ? remaining : capacity;
    if (PresentsOneOfMany(*this))
        return DeliverChannelDirect(*this, channelBuffers[0], file, capacity, startFrame, remaining,
                                    produced);
    const uint32_t width = bytesPerSample;
    DirectSink sink{sampleType,
                    width,
                    width * fileChannels,
                    fileChannels,
                    n,
                    channelBuffers[0] + produced,
                    fileChannels == 2 ? channelBuffers[1] + produced : nullptr,
                    sampleBuffer.data(),
                    0,
                    {},
                    0};
    ResultCode result = frameSource->VisitFrames(
        file, this, startFrame, static_cast<int32_t>(capacity), &DirectSink::Take, &sink);
    return TakeDirectResult(*this, result, sink.frame, n, startFrame, remaining, produced);
}

ResultCode StreamWindow::CompleteWindow(int64_t startFrame, CachedFile* file) {
    if (pendingFrames == 0 || startFrame < bufferStart ||
        startFrame >= bufferStart + int64_t(pendingFrames))
        return ResultNoError;
    return FillWindow(bufferStart, file);
}

bool StreamWindow::DeliverPastFile(float* const* channelBuffers, CachedFile* file,
                                   int64_t& startFrame, uint32_t& remaining, uint32_t& produced) {
    // A data chunk may claim far more than the file holds (0xFFFFFFFF of a writer that never
    // finished). Its frames past the file read as zero bytes; filling and converting a window
    // for each of them would make a request's work follow the claim (a window of one frame
    // of thousands of channels per frame delivered) instead of the file and the request.
    const int64_t frameBytes = int64_t(bytesPerSample) * fileChannels;
    if (frameBytes == 0 || remaining == 0 || frameSource == nullptr)
        return false;
    const int64_t inFile = frameSource->FileBytes(file) - int64_t(dataOffset);
    const int64_t framesTouched = inFile > 0 ? (inFile + frameBytes - 1) / frameBytes : 0;
    if (startFrame < framesTouched)
        return false;
    // The value a sample of zero bytes converts to (not 0.0 for 8-bit unsigned samples).
    static const uint8_t kZeros[8] = {};
    const uint32_t probe = bytesPerSample < sizeof kZeros ? bytesPerSample : sizeof kZeros;
    float zeroSample = 0.0f;
    ConvertSamples(sampleType, probe, kZeros, probe, &zeroSample, 1);
    for (uint32_t c = 0; c < presentedChannels; ++c) {
        float* out = channelBuffers[c];
        if (out == nullptr)
            continue;
        int64_t source = c;
        if (channelMapInUse)
            source = c < channelMap.size() ? channelMap[c] : -1;
        const float value = source < 0 || source >= int64_t(fileChannels) ? 0.0f : zeroSample;
        for (uint32_t k = 0; k < remaining; ++k)
            out[produced + k] = value;
    }
    startFrame += remaining;
    produced += remaining;
    remaining = 0;
    return true;
}

} // namespace sondrel
