// INTERIM, to be deleted when the stream descriptor's configuration lands: a weak stand-in
// so that the plug-in links meanwhile. The real definition, when linked, replaces it.
#include "wave/stream_descriptor.h"

namespace sondrel {

__attribute__((weak)) void StreamDescriptor::SetBufferBytes(uint32_t byteCount) {
    rawBuffer.resize(byteCount, 0);
    bufferFrames = byteCount / (bytesPerSample * fileChannels);
    bufferSamples = bufferFrames * fileChannels;
    bufferStart = kEmptyWindowStart;
    nextFrame = -1;
}

} // namespace sondrel
