// The chunks of a take that a trimmed copy carries after its data chunk: the broadcast
// extension and iXML with their time references moved to the copy's first frame, the ADM
// chunks (axml and chna) with axml's times fitted to the range where they can be (else
// neither), the INFO list, and the cue points, their labels and the sampler loops that lie in
// the frames copied, moved with them. A list keeps only children of its own kind: a chunk
// inside it that a reader could take for the copy's format or audio is not carried.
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
constexpr uint32_t kLabl = FourCC("labl");
constexpr uint32_t kNote = FourCC("note");
// iXML's time reference: samples since midnight in two 32-bit halves, counted at its own
// sample rate where it names one.
constexpr char kIxmlStampHigh[] = "TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI";
constexpr char kIxmlStampLow[] = "TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO";
constexpr char kIxmlStampRate[] = "TIMESTAMP_SAMPLE_RATE";

// The order the chunks take in the copy.
constexpr uint32_t kChna = FourCC("chna");
constexpr uint32_t kCarriedOrder[] = {kBext, kIxml, kAxml, kChna, kInfo, kCue, kAdtl, kSmpl};

// A LIST is carried as its form type only when that is INFO or adtl: a LIST of form "axml" is
// no axml chunk (carried whole, the children it holds, a data chunk among them, would be read
// as the copy's), and a plain chunk named INFO or adtl is no list. Neither is carried.
uint32_t KindOf(const CarriedChunk& chunk) {
    if (chunk.id == kList)
        return chunk.formType == kInfo || chunk.formType == kAdtl ? chunk.formType : kList;
    return chunk.id == kInfo || chunk.id == kAdtl ? kList : chunk.id;
}

bool Inside(uint64_t frame, uint64_t first, uint64_t frames) {
    return frame >= first && frame - first < frames;
}

// A cue point of the copy: its frame in the source, and where it lands in the copy.
struct KeptPoint {
    uint32_t id;
    uint32_t sourceFrame;
};

// Visits a list's children (the data after its form type) in order with their id, bytes
// (header first) and size; a child cut short ends the list.
template <typename Visit> void ForEachChild(const HostVector<uint8_t>& list, Visit visit) {
    for (size_t at = 0; at + 8 <= list.size();) {
        const uint32_t size = LE32(list.data() + at + 4);
        if (size > list.size() - at - 8)
            break;
        visit(LE32(list.data() + at), list.data() + at, size);
        const uint64_t next = at + 8 + uint64_t(size) + (size & 1);
        at = next > list.size() ? list.size() : size_t(next);
    }
}

// Whether a region of `length` frames from `frame` reaches into the copy from before it.
bool RegionReachesIn(uint32_t frame, uint32_t length, uint64_t first, uint64_t frames) {
    return frame < first && uint64_t(frame) + length > first && frames > 0;
}

// Whether the adtl list gives point `id` a region that starts before the copy and ends in it.
bool HasRegionReachingIn(const HostVector<uint8_t>& adtl, uint32_t id, uint32_t frame,
                         uint64_t first, uint64_t frames) {
    bool reaches = false;
    ForEachChild(adtl, [&](uint32_t kind, const uint8_t* child, uint32_t size) {
        if (kind == kLtxt && size >= 8 && LE32(child + 8) == id &&
            RegionReachesIn(frame, LE32(child + 12), first, frames))
            reaches = true;
    });
    return reaches;
}

// The points whose frame lies in the copy, moved to it, and those whose region reaches into
// it from before, moved to its first frame; they go to `*kept`.
void FitCuePoints(HostVector<uint8_t>& cue, const HostVector<uint8_t>& adtl, uint64_t first,
                  uint64_t frames, HostVector<KeptPoint>* kept) {
    const uint32_t declared = cue.size() >= 4 ? LE32(cue.data()) : 0;
    const uint32_t held = cue.size() >= 4 ? uint32_t((cue.size() - 4) / kCuePointBytes) : 0;
    const uint32_t points = std::min(declared, held);
    HostVector<uint8_t> out(4);
    for (uint32_t i = 0; i < points; ++i) {
        const uint8_t* point = cue.data() + 4 + i * kCuePointBytes;
        const uint32_t frame = LE32(point + kCueSampleOffset);
        const bool inside = Inside(frame, first, frames);
        if (!inside && !HasRegionReachingIn(adtl, LE32(point), frame, first, frames))
            continue;
        uint8_t moved[kCuePointBytes];
        memcpy(moved, point, kCuePointBytes);
        const uint32_t shift = uint32_t(first);
        const uint32_t at = inside ? frame - shift : 0;
        PutLE32(moved + kCueSampleOffset, at);
        // The play-order position follows the point where it can; the block start counts
        // bytes of compressed blocks and is 0 for the formats a copy is made of.
        const uint32_t position = LE32(point + kCuePosition);
        PutLE32(moved + kCuePosition, inside && position >= shift ? position - shift : at);
        PutLE32(moved + kCueBlockStart, 0);
        out.insert(out.end(), moved, moved + kCuePointBytes);
        kept->push_back({LE32(point), frame});
    }
    PutLE32(out.data(), uint32_t((out.size() - 4) / kCuePointBytes));
    cue.swap(out);
}

// The adtl list's labels, notes and texts of the points kept (nothing else: a list's other
// children are no labels); a region is cut to the frames of the copy.
void FitLabels(HostVector<uint8_t>& list, const HostVector<KeptPoint>& kept, uint64_t first,
               uint64_t frames) {
    HostVector<uint8_t> out;
    ForEachChild(list, [&](uint32_t kind, const uint8_t* child, uint32_t size) {
        if ((kind != kLabl && kind != kNote && kind != kLtxt) || size < 4)
            return;
        const uint32_t pointId = LE32(child + 8);
        const auto point = std::find_if(kept.begin(), kept.end(),
                                        [&](const KeptPoint& p) { return p.id == pointId; });
        if (point == kept.end())
            return;
        const size_t start = out.size();
        out.insert(out.end(), child, child + 8 + size);
        if (size & 1)
            out.push_back(0);
        if (kind == kLtxt && size >= 8) {
            const uint64_t begin = std::max<uint64_t>(point->sourceFrame, first);
            const uint64_t end =
                std::min<uint64_t>(uint64_t(point->sourceFrame) + LE32(child + 12), first + frames);
            PutLE32(out.data() + start + 12, end > begin ? uint32_t(end - begin) : 0);
        }
    });
    list.swap(out);
}

// The INFO list's text chunks (ids beginning with I), without anything else a list may hold.
void KeepInfoTexts(HostVector<uint8_t>& list) {
    HostVector<uint8_t> out;
    ForEachChild(list, [&](uint32_t kind, const uint8_t* child, uint32_t size) {
        if ((kind & 0xFF) != 'I')
            return;
        out.insert(out.end(), child, child + 8 + size);
        if (size & 1)
            out.push_back(0);
    });
    list.swap(out);
}

// The digits of the first <TAG>digits</TAG> in `xml`: their span and value; false where the
// element is missing or holds anything but a 32-bit count (spaces around it allowed).
bool FindCount(const HostVector<uint8_t>& xml, const char* tag, size_t* begin, size_t* end,
               uint32_t* value) {
    const std::string open = std::string("<") + tag + ">", close = std::string("</") + tag + ">";
    const auto from = std::search(xml.begin(), xml.end(), open.begin(), open.end());
    if (from == xml.end())
        return false;
    const auto to = std::search(from + open.size(), xml.end(), close.begin(), close.end());
    if (to == xml.end())
        return false;
    size_t b = size_t(from - xml.begin()) + open.size(), e = size_t(to - xml.begin());
    while (b < e && (xml[b] == ' ' || xml[b] == '\t' || xml[b] == '\n' || xml[b] == '\r'))
        ++b;
    while (e > b &&
           (xml[e - 1] == ' ' || xml[e - 1] == '\t' || xml[e - 1] == '\n' || xml[e - 1] == '\r'))
        --e;
    uint64_t n = 0;
    for (size_t i = b; i < e; ++i) {
        if (xml[i] < '0' || xml[i] > '9' || (n = n * 10 + (xml[i] - '0')) > 0xFFFFFFFFu)
            return false;
    }
    if (b == e)
        return false;
    *begin = b;
    *end = e;
    *value = uint32_t(n);
    return true;
}

void ReplaceDigits(HostVector<uint8_t>& xml, size_t begin, size_t end, uint32_t value) {
    const std::string digits = std::to_string(value);
    xml.erase(xml.begin() + begin, xml.begin() + end);
    xml.insert(xml.begin() + begin, digits.begin(), digits.end());
}

// Whether an ADM document (axml) states times: programme, object or block start, end,
// duration or rtime, which a copy of part of the take would have to move and cut.
bool StatesTimes(const HostVector<uint8_t>& axml) {
    for (const char* attribute : {"start=", "end=", "duration=", "rtime="}) {
        for (char space : {' ', '\t', '\n', '\r'}) {
            char pattern[16] = {space};
            memcpy(pattern + 1, attribute, strlen(attribute));
            const size_t n = 1 + strlen(attribute);
            if (std::search(axml.begin(), axml.end(), pattern, pattern + n) != axml.end())
                return true;
        }
    }
    return false;
}

} // namespace

bool MoveIxmlTimestamp(HostVector<uint8_t>& xml, uint64_t frames, uint32_t sampleRate) {
    size_t hiBegin, hiEnd, loBegin, loEnd;
    uint32_t hi, lo;
    if (!FindCount(xml, kIxmlStampHigh, &hiBegin, &hiEnd, &hi) ||
        !FindCount(xml, kIxmlStampLow, &loBegin, &loEnd, &lo))
        return false;
    // Counted at iXML's own rate where it names one that differs: rounded to its nearest sample.
    size_t rateBegin, rateEnd;
    uint32_t rate = 0;
    uint64_t shift = frames;
    if (FindCount(xml, kIxmlStampRate, &rateBegin, &rateEnd, &rate) && rate != 0 &&
        sampleRate != 0 && rate != sampleRate && frames <= 0xFFFFFFFFu)
        shift = (frames * rate + sampleRate / 2) / sampleRate;
    const uint64_t stamp = (uint64_t(hi) << 32 | lo) + shift;
    // The later element first, so that the earlier one's span stays where it was found.
    if (hiBegin > loBegin) {
        ReplaceDigits(xml, hiBegin, hiEnd, uint32_t(stamp >> 32));
        ReplaceDigits(xml, loBegin, loEnd, uint32_t(stamp));
    } else {
        ReplaceDigits(xml, loBegin, loEnd, uint32_t(stamp));
        ReplaceDigits(xml, hiBegin, hiEnd, uint32_t(stamp >> 32));
    }
    return true;
}

namespace {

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
            if (kind != kChna) {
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

void FitCarriedChunks(HostVector<CarriedChunk>& chunks, uint32_t firstFrame, uint64_t frames,
                      uint32_t sampleRate, bool wholeTake) {
    // The ADM chunks go together: chna ties the data's tracks to axml's track UIDs. An axml
    // whose times the copy of part of the take moves is rewritten where it can be; where it
    // cannot, both are left out rather than carried with times of another range.
    const auto axml = std::find_if(chunks.begin(), chunks.end(),
                                   [](const CarriedChunk& c) { return c.id == kAxml; });
    const bool keepAdm =
        axml != chunks.end() && (wholeTake || !StatesTimes(axml->bytes) ||
                                 FitAdmTimes(axml->bytes, firstFrame, frames, sampleRate));
    chunks.erase(std::remove_if(chunks.begin(), chunks.end(),
                                [&](const CarriedChunk& c) {
                                    return (c.id == kAxml || c.id == kChna) && !keepAdm;
                                }),
                 chunks.end());
    HostVector<KeptPoint> keptPoints;
    static const HostVector<uint8_t> noLabels;
    const HostVector<uint8_t>* adtl = &noLabels;
    for (const CarriedChunk& chunk : chunks)
        if (KindOf(chunk) == kAdtl)
            adtl = &chunk.bytes;
    // The labels are fitted after the cue points, whose fitting reads the regions first.
    for (CarriedChunk& chunk : chunks) {
        switch (KindOf(chunk)) {
        case kBext:
            if (chunk.bytes.size() >= kBextTimeReference + 8) {
                uint8_t* reference = chunk.bytes.data() + kBextTimeReference;
                PutLE64(reference, LE64(reference) + firstFrame);
            }
            break;
        case kIxml:
            if (firstFrame != 0)
                MoveIxmlTimestamp(chunk.bytes, firstFrame, sampleRate);
            break;
        case kInfo:
            KeepInfoTexts(chunk.bytes);
            break;
        case kCue:
            FitCuePoints(chunk.bytes, *adtl, firstFrame, frames, &keptPoints);
            break;
        case kAdtl:
            FitLabels(chunk.bytes, keptPoints, firstFrame, frames);
            break;
        case kSmpl:
            FitLoops(chunk.bytes, firstFrame, frames);
            break;
        default:
            break;
        }
    }
    // A cue chunk without a point, and a list without a child, say nothing.
    chunks.erase(std::remove_if(chunks.begin(), chunks.end(),
                                [](const CarriedChunk& c) {
                                    const uint32_t kind = KindOf(c);
                                    return (kind == kCue && c.bytes.size() <= 4) ||
                                           ((kind == kAdtl || kind == kInfo) && c.bytes.empty());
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
