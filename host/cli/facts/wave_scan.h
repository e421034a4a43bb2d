// What the command-line host reads of a WAVE file's header by itself, beside what the
// importer tells it: the chunk list, the format as written, the bext and INFO texts, and the
// header's inconsistencies as warnings. It reads only headers, never the audio.
//
// This is the host's own chunk walk, beside the importer's chunk reader and the metadata
// library's chunk store. It stays because neither can serve here: the importer's reader
// lives inside the plug-in, which exports nothing but its entry point, and reports only
// what its requests carry; the metadata library lists top-level chunks by their stored sizes
// and refuses a file whose chunk runs past its end, which is just the truncated, streamed or
// never-finalized take that the host must describe (with ds64 damage, the bytes after the
// form, a stale header). The walk follows the importer's rules for sizes, so that what it
// reports is what the importer reads.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace cli {

struct WaveChunk {
    std::string id; // four characters, those outside printable ASCII as '?'
    uint64_t size = 0;
    int64_t offset = 0;            // of its 8-byte header
    bool sizeNeverWritten = false; // a data chunk of a recording never finalized: to the end
};

struct BextFields {
    std::string description, originator, originatorReference, originationDate, originationTime,
        umid; // umid: hex, empty when absent or all zero
    uint64_t timeReference = 0;
    uint32_t version = 0;
};

struct WaveScan {
    bool opened = false;
    int openError = 0; // errno when not opened
    bool isDirectory = false;
    int64_t fileSize = 0;
    std::string container; // "RIFF", "RF64" or "BW64" when the file is a WAVE file, else empty
    bool wave64 = false;   // a Wave64 (W64) file: its chunks are named by GUIDs, not read here
    uint64_t riffSize = 0; // the ds64's for RF64 and BW64 when the 32-bit size defers to it
    // An RF64 or BW64 file's ds64 chunk, read as the importer reads it: the form's first
    // chunk, with its three 64-bit sizes whole and within the range of file positions.
    bool haveDs64 = false;
    uint64_t ds64RiffSize = 0, ds64DataSize = 0, ds64SampleCount = 0;
    // Why an RF64 or BW64 file's ds64 cannot be used, in words ("" when it can, or for RIFF).
    std::string ds64Damage;
    bool dataSizeInDs64 = false; // the data chunk's 32-bit size defers to ds64 (0xFFFFFFFF)
    // A recording never finalized: form and data sizes left at 0, the audio after the data
    // header running to the end of the file (as the importer reads it).
    bool sizeNeverWritten = false;
    // Bytes after a data chunk declared empty that no chunk holds, at least a frame's worth:
    // audio whose sizes were lost, though not as a recorder leaves them. 0 otherwise.
    uint64_t bytesAfterEmptyData = 0;
    bool streamed = false;         // a RIFF data size of 0xFFFFFFFF: written to a stream, never set
    bool dataSizeStreamed = false; // the first data chunk's RIFF size is 0xFFFFFFFF
    // Whole frames after a data chunk that ends the form, the form's end being the file's
    // before them: a header last updated before the recording stopped. 0 otherwise.
    uint64_t framesPastStatedEnd = 0;
    std::vector<WaveChunk> chunks;

    bool haveFormat = false;
    uint16_t formatTag = 0, channels = 0, blockAlign = 0, bitsPerSample = 0;
    uint32_t sampleRate = 0, byteRate = 0;
    bool extensible = false;
    uint16_t validBits = 0;
    uint32_t channelMask = 0;
    uint16_t subFormatTag = 0;
    std::vector<unsigned char> formatBytes; // the fmt chunk's data (its first 1024 bytes)

    bool haveData = false;
    int64_t dataOffset = 0;    // of the data chunk's first byte
    uint64_t dataDeclared = 0; // its declared size
    uint64_t dataPresent = 0;  // the bytes of it that the file holds

    bool haveBext = false;
    BextFields bext;
    std::vector<std::pair<std::string, std::string>> infoTexts; // LIST/INFO: id, text
    bool haveTimecode = false;                                  // a "tmsc" chunk
    std::vector<std::string> warnings;
    // Of the warnings, the one about the sizes that the importer warns of too (never
    // written, ds64 damaged), or "".
    std::string sizeWarning;
};

// Reads `path`'s header. Never fails: what could not be read is absent from the result.
WaveScan ScanWave(const std::string& path);

// "PCM", "IEEE float", "MS ADPCM", ... or "unknown".
std::string FormatTagName(uint16_t tag);
// "FL+FR+FC+LFE+BL+BR" for a speaker mask, "" for 0.
std::string ChannelLayoutName(uint32_t mask);
// The format in words: "GSM 6.10 (tag 0x0031)", "extensible, IEEE float (tag 0xFFFE)".
std::string FormatDescription(const WaveScan& scan);

} // namespace cli
