// The chunks of a take that a trimmed copy carries after its data chunk: the broadcast
// extension with its time reference moved to the copy's first frame, iXML and axml as they
// are, the INFO list, and the cue points, their labels and the sampler loops that lie in the
// frames copied, moved with them.
#include "services/services.h"

#include "services/trim_io.h"
#include "wave/riff_chunk_reader.h"

#include <string.h>

#include <algorithm>

namespace sondrel {
namespace {

using trim::LE32;
using trim::LE64;
using trim::PutLE32;
using trim::PutLE64;

constexpr uint32_t kBext = FourCC("bext");
constexpr uint32_t kIxml = FourCC("iXML");
constexpr uint32_t kAxml = FourCC("axml");
constexpr uint32_t kList = FourCC("LIST");
constexpr uint32_t kInfo = FourCC("INFO");
constexpr uint32_t kAdtl = FourCC("adtl");
constexpr uint32_t kCue = FourCC("cue ");
constexpr uint32_t kSmpl = FourCC("smpl");
constexpr uint32_t kWave = FourCC("WAVE");

// The broadcast extension's time reference: the first sample's count since midnight, 64 bits.
constexpr uint32_t kBextTimeReference = 338;
// A cue chunk: the point count, then 24 bytes a point: id, position, chunk id, chunk start,
// block start, sample offset (the frame the point marks in the data chunk).
constexpr uint32_t kCuePointBytes = 24;
constexpr uint32_t kCuePosition = 4, kCueBlockStart = 16, kCueSampleOffset = 20;
// A sampler chunk: nine 32-bit fields (the loop count at 28), then 24 bytes a loop: id, type,
// first frame, last frame (inclusive), fraction, play count; then the sampler's own data.
constexpr uint32_t kSmplHeadBytes = 36, kSmplLoopCount = 28;
constexpr uint32_t kSmplLoopBytes = 24, kSmplLoopStart = 8, kSmplLoopEnd = 12;
// A labelled text (ltxt) of the adtl list: cue point id, then the region's length in frames.
constexpr uint32_t kLtxt = FourCC("ltxt");

// The order the chunks take in the copy.
constexpr uint32_t kCarriedOrder[] = {kBext, kIxml, kAxml, kInfo, kCue, kAdtl, kSmpl};

uint32_t KindOf(const CarriedChunk& chunk) {
    return chunk.id == kList ? chunk.formType : chunk.id;
}

bool Inside(uint64_t frame, uint64_t first, uint64_t frames) {
    return frame >= first && frame - first < frames;
}

// The points whose frame lies in the copy, moved to it; their ids go to `*kept`.
void FitCuePoints(HostVector<uint8_t>& cue, uint64_t first, uint64_t frames,
                  HostVector<uint32_t>* kept) {
    const uint32_t declared = cue.size() >= 4 ? LE32(cue.data()) : 0;
    const uint32_t held = cue.size() >= 4 ? uint32_t((cue.size() - 4) / kCuePointBytes) : 0;
    const uint32_t points = std::min(declared, held);
    HostVector<uint8_t> out(4);
    for (uint32_t i = 0; i < points; ++i) {
        const uint8_t* point = cue.data() + 4 + i * kCuePointBytes;
        const uint32_t frame = LE32(point + kCueSampleOffset);
        if (!Inside(frame, first, frames))
            continue;
        uint8_t moved[kCuePointBytes];
        memcpy(moved, point, kCuePointBytes);
        const uint32_t shift = uint32_t(first);
        PutLE32(moved + kCueSampleOffset, frame - shift);
        // The play-order position follows the point where it can; the block start counts
        // bytes of compressed blocks and is 0 for the formats a copy is made of.
        const uint32_t position = LE32(point + kCuePosition);
        PutLE32(moved + kCuePosition, position >= shift ? position - shift : frame - shift);
        PutLE32(moved + kCueBlockStart, 0);
        out.insert(out.end(), moved, moved + kCuePointBytes);
        kept->push_back(LE32(point));
    }
    PutLE32(out.data(), uint32_t((out.size() - 4) / kCuePointBytes));
    cue.swap(out);
}

// The adtl list's labels, notes and texts of the points kept; a region's length ends with
// the copy.
void FitLabels(HostVector<uint8_t>& list, const HostVector<uint32_t>& kept, uint64_t frames,
               const HostVector<uint8_t>& cue) {
    HostVector<uint8_t> out;
    for (size_t at = 0; at + 8 <= list.size();) {
        const uint32_t id = LE32(list.data() + at);
        const uint32_t size = LE32(list.data() + at + 4);
        if (size > list.size() - at - 8)
            break; // a child cut short ends the list
        const uint64_t next = at + 8 + uint64_t(size) + (size & 1);
        const uint32_t pointId = size >= 4 ? LE32(list.data() + at + 8) : 0;
        if (size >= 4 && std::find(kept.begin(), kept.end(), pointId) != kept.end()) {
            const size_t start = out.size();
            out.insert(out.end(), list.begin() + at, list.begin() + at + 8 + size);
            if (size & 1)
                out.push_back(0);
            if (id == kLtxt && size >= 8) {
                // The point's frame in the copy, from the fitted cue chunk.
                uint32_t frame = 0;
                for (size_t p = 4; p + kCuePointBytes <= cue.size(); p += kCuePointBytes)
                    if (LE32(cue.data() + p) == pointId)
                        frame = LE32(cue.data() + p + kCueSampleOffset);
                const uint64_t room = frames - frame;
                const uint32_t length = LE32(out.data() + start + 12);
                if (length > room)
                    PutLE32(out.data() + start + 12, uint32_t(room));
            }
        }
        at = next > list.size() ? list.size() : size_t(next);
    }
    list.swap(out);
}

// The loops that lie wholly in the copy, moved to it; the sampler's own data stays.
void FitLoops(HostVector<uint8_t>& smpl, uint64_t first, uint64_t frames) {
    if (smpl.size() < kSmplHeadBytes)
        return; // no loop table to fit: the chunk stays as it is
    const uint32_t declared = LE32(smpl.data() + kSmplLoopCount);
    const uint32_t held = uint32_t((smpl.size() - kSmplHeadBytes) / kSmplLoopBytes);
    const uint32_t loops = std::min(declared, held);
    HostVector<uint8_t> out(smpl.begin(), smpl.begin() + kSmplHeadBytes);
    uint32_t keptLoops = 0;
    for (uint32_t i = 0; i < loops; ++i) {
        const uint8_t* loop = smpl.data() + kSmplHeadBytes + i * kSmplLoopBytes;
        const uint32_t start = LE32(loop + kSmplLoopStart), end = LE32(loop + kSmplLoopEnd);
        if (end < start || !Inside(start, first, frames) || !Inside(end, first, frames))
            continue;
        const size_t at = out.size();
        out.insert(out.end(), loop, loop + kSmplLoopBytes);
        PutLE32(out.data() + at + kSmplLoopStart, start - uint32_t(first));
        PutLE32(out.data() + at + kSmplLoopEnd, end - uint32_t(first));
        ++keptLoops;
    }
    out.insert(out.end(), smpl.begin() + kSmplHeadBytes + size_t(loops) * kSmplLoopBytes,
               smpl.end());
    PutLE32(out.data() + kSmplLoopCount, keptLoops);
    smpl.swap(out);
}

} // namespace

uint64_t CarriedChunk::FileBytes() const {
    const uint64_t data = (formType != 0 ? 4 : 0) + uint64_t(DataBytes());
    return 8 + data + (data & 1);
}

uint32_t CarriedChunk::DataBytes() const {
    return edited ? uint32_t(bytes.size()) : size;
}

HostVector<CarriedChunk> FindCarriedChunks(HANDLE source) {
    RiffChunkReader reader;
    reader.Scan(source);
    HostVector<CarriedChunk> found;
    for (const ChunkEntry& entry : reader.Entries()) {
        // Nested, cut short by the end of the file, or (in RF64) past what a chunk of
        // metadata can be.
        if (entry.listType != kWave || reader.HeldBytes(entry) < entry.size ||
            entry.size > 0xFFFFFFFBu)
            continue;
        CarriedChunk chunk;
        chunk.id = entry.id;
        chunk.position = entry.position;
        chunk.size = uint32_t(entry.size);
        if (entry.id == kList) {
            uint8_t form[4];
            if (entry.position < 4 || !trim::ReadAt(source, entry.position - 4, form, 4))
                continue;
            chunk.formType = LE32(form);
        }
        const uint32_t kind = KindOf(chunk);
        if (std::find(std::begin(kCarriedOrder), std::end(kCarriedOrder), kind) ==
            std::end(kCarriedOrder))
            continue;
        // The last of each kind, as every reader takes it.
        found.erase(std::remove_if(found.begin(), found.end(),
                                   [&](const CarriedChunk& c) { return KindOf(c) == kind; }),
                    found.end());
        found.push_back(std::move(chunk));
    }
    // Chunks whose data the range changes are read now; one too large to hold is left out.
    HostVector<CarriedChunk> carried;
    for (uint32_t kind : kCarriedOrder) {
        for (CarriedChunk& chunk : found) {
            if (KindOf(chunk) != kind)
                continue;
            if (kind == kBext || kind == kCue || kind == kAdtl || kind == kSmpl) {
                if (chunk.size > kEditedChunkLimit)
                    break;
                chunk.bytes.resize(chunk.size);
                if (chunk.size > 0 &&
                    !trim::ReadAt(source, chunk.position, chunk.bytes.data(), chunk.size))
                    break;
                chunk.edited = true;
            }
            carried.push_back(std::move(chunk));
            break;
        }
    }
    return carried;
}

void FitCarriedChunks(HostVector<CarriedChunk>& chunks, uint32_t firstFrame, uint64_t frames) {
    HostVector<uint32_t> keptPoints;
    const HostVector<uint8_t>* cue = nullptr;
    static const HostVector<uint8_t> noCue;
    for (CarriedChunk& chunk : chunks) {
        switch (KindOf(chunk)) {
        case kBext:
            if (chunk.bytes.size() >= kBextTimeReference + 8) {
                uint8_t* reference = chunk.bytes.data() + kBextTimeReference;
                PutLE64(reference, LE64(reference) + firstFrame);
            }
            break;
        case kCue:
            FitCuePoints(chunk.bytes, firstFrame, frames, &keptPoints);
            cue = &chunk.bytes;
            break;
        case kAdtl:
            FitLabels(chunk.bytes, keptPoints, frames, cue ? *cue : noCue);
            break;
        case kSmpl:
            FitLoops(chunk.bytes, firstFrame, frames);
            break;
        default:
            break;
        }
    }
    // A cue chunk without a point, and a label list without a label, say nothing.
    chunks.erase(std::remove_if(chunks.begin(), chunks.end(),
                                [](const CarriedChunk& c) {
                                    const uint32_t kind = KindOf(c);
                                    return (kind == kCue && c.bytes.size() <= 4) ||
                                           (kind == kAdtl && c.bytes.empty());
                                }),
                 chunks.end());
}

bool WriteCarriedChunks(HANDLE source, HANDLE destination, const HostVector<CarriedChunk>& chunks,
                        uint8_t* buffer, uint32_t bufferBytes) {
    for (const CarriedChunk& chunk : chunks) {
        uint8_t header[12];
        memcpy(header, &chunk.id, 4);
        const uint32_t listBytes = chunk.formType != 0 ? 4 : 0;
        PutLE32(header + 4, listBytes + chunk.DataBytes());
        memcpy(header + 8, &chunk.formType, 4);
        if (!trim::Write(destination, header, 8 + listBytes))
            return false;
        if (chunk.edited) {
            if (!chunk.bytes.empty() &&
                !trim::Write(destination, chunk.bytes.data(), uint32_t(chunk.bytes.size())))
                return false;
        } else {
            if (!trim::Seek(source, chunk.position))
                return false;
            for (uint32_t left = chunk.size; left > 0;) {
                const uint32_t want = std::min(left, bufferBytes);
                DWORD got = 0;
                if (!ReadFile(source, buffer, want, &got, nullptr) || got != want ||
                    !trim::Write(destination, buffer, want))
                    return false;
                left -= want;
            }
        }
        if ((listBytes + chunk.DataBytes()) & 1) {
            const uint8_t zero = 0;
            if (!trim::Write(destination, &zero, 1))
                return false;
        }
    }
    return true;
}

} // namespace sondrel
