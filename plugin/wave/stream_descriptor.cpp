// The descriptor's configuration, used by GetFileInfo. The window and request operations
// live with the audio path.
#include "wave/stream_descriptor.h"

namespace sondrel {
namespace {

// The speaker bits of an extensible channel mask that place channels: front left, front
// right, front centre, low frequency, back left, back right.
constexpr int kPlacedSpeakerBits = 6;

} // namespace

void StreamDescriptor::SetChannels(uint32_t fileChannelCount, uint32_t presentedChannelCount) {
    fileChannels = fileChannelCount;
    presentedChannels = presentedChannelCount;
    channelMap.assign(presentedChannelCount, -1);
    channelMapInUse = 0;
}

void StreamDescriptor::ApplyChannelMask(uint32_t speakerMask) {
    const size_t slots = channelMap.size();
    if (speakerMask == 0) {
        for (size_t i = 0; i < slots; ++i)
            channelMap[i] = static_cast<int32_t>(i);
        return;
    }
    for (int32_t& entry : channelMap)
        entry = -1;

    // A speaker whose position lies beyond the presented channels (a stereo file that names
    // other speakers than front left and right) must not write past the map; its channel
    // takes the first slot left free instead, so that no placed channel is lost.
    int32_t unplaced[kPlacedSpeakerBits];
    int unplacedCount = 0;
    auto place = [&](uint32_t source, int position) {
        if (static_cast<size_t>(position) < slots)
            channelMap[position] = static_cast<int32_t>(source);
        else
            unplaced[unplacedCount++] = static_cast<int32_t>(source);
    };
    uint32_t placed = 0;
    for (int bit = 0; bit < kPlacedSpeakerBits; ++bit) {
        if ((speakerMask & (1u << bit)) == 0 || placed >= fileChannels)
            continue;
        place(placed, bit);
        ++placed;
    }
    for (int i = 0; i < unplacedCount; ++i) {
        for (int32_t& entry : channelMap) {
            if (entry < 0) {
                entry = unplaced[i];
                break;
            }
        }
    }

    for (size_t i = 0; i < slots; ++i) {
        if (channelMap[i] != static_cast<int32_t>(i)) {
            channelMapInUse = 1;
            break;
        }
    }
}

void StreamDescriptor::SelectSingleChannel(int32_t channelIndex) {
    // An index at or beyond the file's channels names no sample of a raw frame: it is stored
    // as none, so the presented channel is silent and nothing is read for it. A negative
    // index already means none and is kept as the host gave it.
    if (channelIndex >= 0 && static_cast<uint32_t>(channelIndex) >= fileChannels)
        channelIndex = -1;
    presentedChannels = 1;
    // A file offered one channel at a time has a record per channel: each keeps a map of its
    // one entry, not storage for every channel of the file, and makes its raw buffer (a whole
    // frame) at its first read. Describing every channel then costs in proportion to the
    // channels, not to their square.
    HostVector<int32_t>(1, channelIndex).swap(channelMap);
    HostVector<uint8_t>().swap(rawBuffer);
    channelMapInUse = 1;
}

uint32_t StreamDescriptor::SelectIntegerSampleType() {
    static const uint32_t kByWidth[] = {SampleInt8Unsigned, SampleInt16, SampleInt24, SampleInt32};
    if (bytesPerSample < 1 || bytesPerSample > 4)
        return SampleOther;
    sampleType = kByWidth[bytesPerSample - 1];
    return sampleType;
}

void StreamDescriptor::SetBufferBytes(uint32_t byteCount) {
    rawBuffer.resize(byteCount, 0);
    // GetFileInfo refuses formats whose frame is 0 bytes; the guard keeps this safe anyway.
    uint32_t frameBytes = bytesPerSample * fileChannels;
    bufferFrames = frameBytes != 0 ? byteCount / frameBytes : 0;
    bufferSamples = bufferFrames * fileChannels;
    bufferStart = kEmptyWindowStart;
    nextFrame = -1;
}

} // namespace sondrel
