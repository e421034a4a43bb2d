// Internals of the metadata, timecode and trim handlers that tests reach directly.
#pragma once

#include "results.h"

#include "hostlibs/host_libraries.h"

#include <hostsdk/records/metadata.h>

#include <windows.h>

#include <stdint.h>

namespace sondrel {

struct WaveFileRecord;

// The 392-byte block for the media library: zero but for the request's five texts, each cut
// at its limit (17, 17, 39, 39, 255 characters) and followed by a zero.
void BuildTimeDataBlock(Ref<TimecodeRequest> timecodeRequest, unsigned char* block);

// The frames per pass of a trimmed copy, and the largest copy buffer tried for them: a frame
// so large that 65,536 of them pass it (more than 4 KiB: over 500 channels of 64-bit samples)
// is copied in fewer frames per pass, as is one whose buffer cannot be allocated.
constexpr uint32_t kTrimFramesPerPass = 65536;
constexpr uint32_t kTrimBufferLimit = 256u << 20;

// A format whose samples are one byte per channel and whose frames are its blocks (G.711
// A-law and mu-law): its frames can be copied as they lie, as PCM frames are.
bool IsByteCodedFormat(const uint8_t* format, uint32_t formatSize);

// What a trim of `record` writes before the samples. The copy is a RIFF file; an RF64 file,
// with its sizes in a ds64 chunk, when the RIFF size could not hold them in 32 bits.
struct TrimLayout {
    uint32_t formatSize;  // F: 16; extensible: cbSize + 18, from 40 to the bytes held (1024)
    uint32_t formatPad;   // 1 when F is odd: RIFF pads every chunk to an even length
    bool rf64;            // the form is RF64, with a ds64 chunk after the form type
    bool byteCoded;       // A-law or mu-law: F 18, and a fact chunk with the copy's frames
    uint32_t formatAt;    // the fmt chunk's header: 12, or 48 after the ds64 chunk
    uint32_t factAt;      // the fact chunk's header, 0 without one
    uint32_t dataStart;   // where the first sample byte lands: 28 + F + formatPad for PCM
    uint32_t frameSize;   // bytes per source frame
    uint32_t frames;      // the frames of the range that the source's data chunk holds
    uint64_t sampleBytes; // frames * frameSize
};
// `carriedBytes`: what the chunks after the data chunk take, which the RIFF size counts.
TrimLayout PlanTrim(const WaveFileRecord& record, uint32_t firstFrame, uint32_t frameCount,
                    uint64_t carriedBytes = 0);

// A chunk of the source that a trimmed copy carries after its data chunk: the last top-level
// bext, iXML, axml, chna, LIST INFO, cue, LIST adtl and smpl that the source holds whole.
struct CarriedChunk {
    uint32_t id = 0;       // as stored
    uint32_t formType = 0; // a list's form type (INFO, adtl), written before its data; else 0
    uint64_t position = 0; // the source offset of its data (a list's: after the form type)
    uint32_t size = 0;     // bytes of its data in the source (a list's: after the form type)
    bool edited = false;   // written from `bytes`, which the range changes, not copied
    HostVector<uint8_t> bytes;
    uint32_t DataBytes() const;
    uint64_t FileBytes() const; // header, form type, data and pad byte
};
// The chunks a take's copy carries whose data the range may change (all but chna) are read
// in whole, up to this size; a larger one is left out.
constexpr uint32_t kEditedChunkLimit = 16u << 20;
// Finds them in `source`, in the order the copy writes them. Moves the handle's position.
HostVector<CarriedChunk> FindCarriedChunks(HANDLE source);
// Fits them to the copy of `frames` frames from `firstFrame` of a file of `sampleRate`: the
// time references (bext's, iXML's) advanced by `firstFrame`; cue points in the copy and loops
// wholly in it kept and moved, and a point whose region reaches into the copy kept at its
// first frame with the region cut to it; the labels of the points dropped go with them; the
// lists keep only children of their kind; a cue chunk or list left empty is dropped.
// axml and chna go together, and only where the copy is the whole take (`wholeTake`) or the
// axml states no times.
void FitCarriedChunks(HostVector<CarriedChunk>& chunks, uint32_t firstFrame, uint64_t frames,
                      uint32_t sampleRate, bool wholeTake);
// Fits an ADM document's times to a copy of `frames` frames from `first` of a file of
// `sampleRate`: the programme's start and end and the objects' durations cut to the copy,
// timed block formats moved to it and cut (those outside it removed). Only where every object
// starts at the take's start and every time parses; otherwise the document is left as it was
// (false).
bool FitAdmTimes(HostVector<uint8_t>& axml, uint64_t first, uint64_t frames, uint32_t sampleRate);
// Advances iXML's samples-since-midnight (both halves) by `frames` of a file of `sampleRate`,
// scaled to the timestamp's own rate where it names a different one. An iXML without both
// halves is left as it is (false).
bool MoveIxmlTimestamp(HostVector<uint8_t>& xml, uint64_t frames, uint32_t sampleRate);
// Writes them at the destination's position, copying the unchanged ones through `buffer`.
bool WriteCarriedChunks(HANDLE source, HANDLE destination, const HostVector<CarriedChunk>& chunks,
                        uint8_t* buffer, uint32_t bufferBytes);

} // namespace sondrel
