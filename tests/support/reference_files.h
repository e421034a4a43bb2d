// A shared set of WAVE files made at test time by sox, ffmpeg and libsndfile's
// sndfile-convert, with the properties each recipe asks for, and libsndfile's own reading of
// a file as an independent oracle. Every file is made once per test process.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace testing_support {

struct ReferenceFile {
    std::string name; // file name in the shared fixtures folder, e.g. "sox_pcm16_stereo.wav"
    std::string path; // "" when the tool failed (the test has already been failed)
    std::string tool; // "sox", "ffmpeg" or "sndfile-convert"
    // What the recipe asks the tool to write. For an extensible file `formatTag` is 0xFFFE
    // and `subFormat` the sub-format's tag (1 PCM, 3 float); otherwise `subFormat` is 0.
    uint16_t formatTag;
    uint16_t subFormat;
    uint16_t channels;
    uint32_t sampleRate;
    uint16_t bitsPerSample; // as stored in the fmt chunk (4 for the ADPCM codecs)
    uint32_t channelMask;   // extensible files only; 0 otherwise
    bool compressed;        // decoded through the codec manager
    // Chunks the file carries besides fmt and data ("LIST", "bext", "fact"), and whether
    // one of its chunks has an odd size (so a pad byte follows it).
    std::vector<std::string> extraChunks;
    bool oddSizedChunk;
};

// The whole set, made on first use. Tools missing or failing fail the calling test.
const std::vector<ReferenceFile>& ReferenceFiles();

// What libsndfile reports for a file (sf_open / sf_info). `ok` false when it cannot open it.
struct SndfileFacts {
    bool ok = false;
    int64_t frames = 0;
    int sampleRate = 0;
    int channels = 0;
    int format = 0; // SF_FORMAT_* bits
};
SndfileFacts ReadWithSndfile(const std::string& path);

// The fmt and data chunks of a file as stored, found by a plain walk of the top level
// (independent of the plug-in's reader). Sizes are 0 when the chunk was not found.
struct StoredChunks {
    std::vector<uint8_t> format; // the fmt chunk's data
    uint32_t dataSize = 0;
    uint64_t dataOffset = 0;
};
StoredChunks ReadStoredChunks(const std::string& path);

// GSM 6.10 and MPEG audio files (made by sox and ffmpeg) with damaged streams: cut inside a
// frame, garbage between frames, frames at another rate than the fmt chunk's, noise. Each
// decodes what can be decoded. Made on first use; a tool that fails fails the calling test.
struct DamagedStream {
    std::string name;
    std::vector<uint8_t> file; // a whole WAVE file
};
const std::vector<DamagedStream>& DamagedStreams();

} // namespace testing_support
