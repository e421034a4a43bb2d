// The fmt chunk as the importer holds it: its fields by name, one reader that never reads
// past the bytes the file gave, and the one rule for its extension's size (cbSize). File
// info, the compressed path and trimmed copies all read the format through this.
#pragma once

#include <hostsdk/little_endian.h>

#include <stdint.h>
#include <string.h>

namespace sondrel {

// The fmt chunk's bytes are held in a fixed area; a larger chunk keeps its first bytes.
constexpr uint32_t kFormatAreaBytes = 1024;

// More channels than any real layout uses (the extensible format names 18 speakers; the
// largest production formats carry a few hundred). Such a format is still read when the file
// holds its audio, but refused when not one whole frame is there: offered one channel at a
// time, it would have the host describe each of its channels for no audio at all. A trimmed
// copy without a frame of such a format is refused for the same reason.
constexpr uint32_t kMaxChannelsWithoutAudio = 256;

// Format tags.
constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagMsAdpcm = 2;
constexpr uint16_t kTagIeeeFloat = 3;
constexpr uint16_t kTagImaAdpcm = 0x11;
constexpr uint16_t kTagGsm = 0x31;
constexpr uint16_t kTagMpeg = 0x50;
constexpr uint16_t kTagMpegLayer3 = 0x55;
constexpr uint16_t kTagExtensible = 0xFFFE;

// Byte offsets of the format's fields.
namespace fmt {
constexpr uint32_t kTag = 0;                   // 16 bits
constexpr uint32_t kChannels = 2;              // 16 bits
constexpr uint32_t kSamplesPerSecond = 4;      // 32 bits
constexpr uint32_t kAverageBytesPerSecond = 8; // 32 bits
constexpr uint32_t kBlockAlign = 12;           // 16 bits
constexpr uint32_t kBitsPerSample = 14;        // 16 bits
constexpr uint32_t kPlainBytes = 16;           // the fields above: a format without cbSize
constexpr uint32_t kExtensionSize = 16;        // 16 bits: cbSize, the bytes after the head
constexpr uint32_t kHeadBytes = 18;            // the fields above and cbSize
constexpr uint32_t kExtension = kHeadBytes;    // where the extension starts
// The extensible format's extension (cbSize 22).
constexpr uint32_t kChannelMask = 20; // 32 bits
constexpr uint32_t kSubFormat = 24;   // 16 bytes
constexpr uint32_t kSubFormatBytes = 16;
constexpr uint32_t kExtensibleBytes = 40; // head and the 22 bytes of the extension
// The ADPCM formats' extension.
constexpr uint32_t kSamplesPerBlock = 18;  // 16 bits
constexpr uint32_t kCoefficientCount = 20; // 16 bits, MS ADPCM
constexpr uint32_t kCoefficients = 22;     // MS ADPCM: pairs of signed 16-bit values
} // namespace fmt

// The most extension bytes the area holds after the head.
constexpr uint32_t kMaxExtensionBytes = kFormatAreaBytes - fmt::kHeadBytes;

// The format's bytes as held: reads that do not lie wholly within them yield 0, so no field
// of the extension can be taken from past what the file gave.
class FormatBytes {
public:
    FormatBytes(const uint8_t* bytes, uint32_t held) : bytes_(bytes), held_(held) {}
    // The area of a record: a chunk's declared size, cut to the area.
    static FormatBytes OfChunk(const uint8_t* area, uint32_t chunkSize) {
        return FormatBytes(area, chunkSize < kFormatAreaBytes ? chunkSize : kFormatAreaBytes);
    }
    uint32_t Held() const { return held_; }
    bool Holds(uint32_t offset, uint32_t count) const {
        return offset <= held_ && count <= held_ - offset;
    }
    uint32_t U16(uint32_t offset) const {
        return Holds(offset, 2) ? hostsdk::LE16(bytes_ + offset) : 0;
    }
    uint32_t U32(uint32_t offset) const {
        return Holds(offset, 4) ? U16(offset) | U16(offset + 2) << 16 : 0;
    }
    bool Equals(uint32_t offset, const uint8_t* expected, uint32_t count) const {
        return Holds(offset, count) && memcmp(bytes_ + offset, expected, count) == 0;
    }

    uint16_t Tag() const { return static_cast<uint16_t>(U16(fmt::kTag)); }
    // The extension's size as the format declares it (cbSize).
    uint32_t DeclaredExtension() const { return U16(fmt::kExtensionSize); }
    // The rule for cbSize: the extension is the cbSize bytes after the head. A format whose
    // held bytes do not hold all of them is not handed to a codec (HoldsExtension); what any
    // reader takes of the extension stops at the end of the area (ExtensionInArea).
    bool HoldsExtension() const {
        return DeclaredExtension() == 0 || Holds(fmt::kExtension, DeclaredExtension());
    }
    uint32_t ExtensionInArea() const {
        return DeclaredExtension() < kMaxExtensionBytes ? DeclaredExtension() : kMaxExtensionBytes;
    }

private:
    const uint8_t* bytes_;
    uint32_t held_;
};

} // namespace sondrel
