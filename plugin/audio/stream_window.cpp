// The descriptor's configuration, used by GetFileInfo. The window and request operations
// live with the audio path.
#include "audio/stream_window.h"

namespace sondrel {
namespace {

// The speaker bits of an extensible channel mask that place channels: front left, front
// right, front centre, low frequency, back left, back right.
constexpr int kPlacedSpeakerBits = 6;

} // namespace

void StreamWindow::SetChannels(uint32_t fileChannelCount, uint32_t presentedChannelCount) {
    fileChannels = fileChannelCount;
    presentedChannels = presentedChannelCount;
    channelMap.assign(presentedChannelCount, -1);
    channelMapInUse = 0;
}

void StreamWindow::ApplyChannelMask(uint32_t speakerMask) {
    const size_t slots = channelMap.size();
    if (speakerMask == 0) {
        for (size_t i = 0; i < slots; ++i)
            channelMap[i] = static_cast<int32_t>(i);
        return;
    }
    for (int32_t& entry : channelMap)
        entry = -1;

    // The file's channels name the mask's speakers in bit order. A channel whose speaker has a
    // slot goes there. Every other one (its speaker lies beyond the presented channels, as
    // side or back speakers of a stereo file do, or the mask names fewer speakers than the
    // file has channels) takes the first slot left free, in file order: no channel is lost
    // while a slot is free, and nothing is written past the map.
    uint32_t placedSources = 0; // bit n: channel n has its speaker's slot (n < 6)
    uint32_t source = 0;
    for (int bit = 0; bit < kPlacedSpeakerBits && source < fileChannels; ++bit) {
        if ((speakerMask & (1u << bit)) == 0)
            continue;
        if (static_cast<size_t>(bit) < slots) {
            channelMap[bit] = static_cast<int32_t>(source);
            placedSources |= 1u << source;
        }
        ++source;
    }
    size_t freeSlot = 0;
    for (uint32_t c = 0; c < fileChannels; ++c) {
        if (c < kPlacedSpeakerBits && (placedSources & (1u << c)) != 0)
            continue;
        while (freeSlot < slots && channelMap[freeSlot] >= 0)
            ++freeSlot;
        if (freeSlot == slots)
            break;
        channelMap[freeSlot] = static_cast<int32_t>(c);
    }

    for (size_t i = 0; i < slots; ++i) {
        if (channelMap[i] != static_cast<int32_t>(i)) {
            channelMapInUse = 1;
            break;
        }
    }
}

void StreamWindow::SelectSingleChannel(int32_t channelIndex) {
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

uint32_t StreamWindow::SelectIntegerSampleType() {
    static const uint32_t kByWidth[] = {SampleInt8Unsigned, SampleInt16, SampleInt24, SampleInt32};
    if (bytesPerSample < 1 || bytesPerSample > 4)
        return SampleOther;
    sampleType = kByWidth[bytesPerSample - 1];
    return sampleType;
}

void StreamWindow::SetBufferBytes(uint32_t byteCount) {
    rawBuffer.resize(byteCount, 0);
    SizeWindow(byteCount);
}

void StreamWindow::SizeWindow(uint32_t byteCount) {
    // GetFileInfo refuses formats whose frame is 0 bytes; the guard keeps this safe anyway.
    uint32_t frameBytes = bytesPerSample * fileChannels;
    bufferFrames = frameBytes != 0 ? byteCount / frameBytes : 0;
    bufferSamples = bufferFrames * fileChannels;
    bufferStart = kEmptyWindowStart;
    pendingFrames = 0;
    nextFrame = -1;
}

} // namespace sondrel
