// Helpers for the codec manager's tests: source formats as bytes, a minimal WAVE reader for
// files that tools wrote, and a decode loop that drives the codec manager as the plug-in does.
#pragma once

#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <msacm.h>

#include <stdint.h>

#include <string>
#include <vector>

namespace acm_test {

// A source format: a WAVEFORMATEX and its extension bytes, in an 8-aligned buffer.
struct Format {
    std::vector<uint64_t> storage;
    size_t size = 0;
    WAVEFORMATEX* get() { return reinterpret_cast<WAVEFORMATEX*>(storage.data()); }
    uint8_t* bytes() { return reinterpret_cast<uint8_t*>(storage.data()); }
};

Format MakeFormat(const std::vector<uint8_t>& bytes);
// IMA ADPCM (tag 0x11, 4 bits) with its 2-byte extension holding wSamplesPerBlock.
Format ImaFormat(uint16_t channels, uint32_t rate, uint16_t blockAlign, uint16_t samplesPerBlock);
// MS ADPCM (tag 2, 4 bits) with the standard coefficient table unless `coefficients` is given
// (pairs flattened: c1, c2, c1, c2 ...). `cbSize` < 0 computes it; 0 makes a format without
// extension.
Format MsAdpcmFormat(uint16_t channels, uint32_t rate, uint16_t blockAlign,
                     uint16_t samplesPerBlock, std::vector<int16_t> coefficients = {},
                     int cbSize = -1);
// G.711 (tag 6 or 7): 8 bits, block alignment = channels.
Format G711Format(uint16_t tag, uint16_t channels, uint32_t rate);
// GSM 6.10 (tag 0x31): 65-byte blocks of 320 samples, as sox and libsndfile write it.
Format GsmFormat(uint16_t channels = 1, uint32_t rate = 8000, uint16_t blockAlign = 65,
                 uint16_t samplesPerBlock = 320, uint16_t cbSize = 2);
// MPEG layer 3 (tag 0x55) with the 12-byte extension ffmpeg writes (wID 1, flags 2,
// nBlockSize = blockAlign, one frame per block, codec delay 1393).
Format Mp3Format(uint16_t channels, uint32_t rate, uint32_t bitRate, uint16_t blockAlign = 1152,
                 uint16_t cbSize = 12);
// MPEG layers 1 and 2 (tag 0x50) with the 22-byte extension (fwHeadLayer 1, 2 or 4 for
// layers 1, 2, 3; the stereo mode; MPEG-1 flag).
Format MpegFormat(uint16_t channels, uint32_t rate, uint32_t bitRate, uint16_t layerFlag = 2,
                  uint16_t blockAlign = 576, uint16_t cbSize = 22);
// Any tag with the given fields and no extension.
Format RawFormat(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t blockAlign, uint16_t bits,
                 uint16_t cbSize = 0);

// The PCM format that the plug-in asks for: tag 1, 16 bits, same channels and rate.
WAVEFORMATEX Pcm(uint16_t channels, uint32_t rate, uint16_t bits = 16);

// An open stream, closed at the end of scope.
struct StreamHandle {
    HACMSTREAM handle = nullptr;
    MMRESULT Open(Format& source, WAVEFORMATEX destination);
    ~StreamHandle();
};

// The fmt chunk data and the data chunk bytes of a WAVE file.
struct WaveParts {
    std::vector<uint8_t> format;
    std::vector<uint8_t> data;
};
bool ReadWave(const std::string& path, WaveParts& parts);
// Writes a WAVE file with exactly this format data and these data bytes.
void WriteWave(const std::string& path, const std::vector<uint8_t>& format,
               const std::vector<uint8_t>& data);

// Decodes data the way the plug-in does: one conversion per block with BLOCKALIGN, START and
// END, each block read with `blockBytes` bytes (the last one short and, when prepare refuses
// it, zero-filled to full size), until a conversion uses or produces nothing. Adds a test
// failure and returns what it has on an unexpected code.
std::vector<int16_t> DecodeLikePlugin(HACMSTREAM stream, const std::vector<uint8_t>& data,
                                      DWORD blockBytes, DWORD decodedBytes);

// Decodes data as one continuing stream, as stateful codecs need it: pieces of `pieceBytes`
// with BLOCKALIGN (START on the first), each next piece starting at the first byte not
// used, then empty conversions until the codec gives nothing more.
std::vector<int16_t> DecodeAsStream(HACMSTREAM stream, const std::vector<uint8_t>& data,
                                    DWORD pieceBytes, DWORD decodedBytes);

// Reads a file of raw little-endian 16-bit samples.
std::vector<int16_t> ReadRaw16(const std::string& path);

} // namespace acm_test
