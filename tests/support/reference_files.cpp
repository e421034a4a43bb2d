/*
 * Has sox, ffmpeg and libsndfile's converter write a fixed set of WAVE files, and pairs each path
 * with the header values expected in it. ReferenceFiles walks the recipe table once, fills in the
 * shared source path and leaves the output path to ToolFile, which runs the command. The expected
 * values come from the table and are not read back from the files. ReadWithSndfile and
 * ReadStoredChunks are two separate ways to look at a finished file: one through libsndfile, the
 * other by walking the chunks directly.
 */
#include "support/reference_files.h"

#include "support/media.h"

#include <sndfile.h>

#include <string.h>

namespace testing_support {
namespace {

// One command and what its output should contain. The table fills these fields by position, so a
// field added or moved here has to be added or moved in every row too.
struct Recipe {
    // Also the file name given to ToolFile, which caches by name, so two rows with the same name
    // would share the first one's file.
    const char* name;
    std::string command; // {out} is the output path, {src} the shared 16-bit stereo source
    // subFormat is 0 unless formatTag is 0xFFFE; then it holds 1 for PCM or 3 for float.
    uint16_t formatTag, subFormat, channels;
    uint32_t sampleRate;
    // Bits per sample as the header states them: 4 for the ADPCM rows and 8 for A-law and mu-law,
    // not the width after decoding.
    uint16_t bits;
    // Zero for rows without an extensible header. In the others the number of set bits equals the
    // channel count.
    uint32_t mask;
    // Set for ADPCM, A-law and mu-law; PCM and float rows leave it false.
    bool compressed;
    // Chunks expected besides "fmt " and "data".
    std::vector<std::string> extraChunks;
    // Marks a file with a chunk of odd size, where a reader must step over the pad byte to find
    // the next chunk.
    bool oddSizedChunk;
};

// Half a second of a 440 Hz tone. The source is mono, so rows with more channels have to ask for
// them in the command.
constexpr const char* kSine = "-f lavfi -i sine=f=440:r=44100:d=0.5";

std::vector<Recipe> Recipes() {
    std::string ff = std::string("ffmpeg -v error -y ") + kSine + " ";
    // Builds an ffmpeg command that copies the one source channel into each output channel: "quad"
    // with 4 channels becomes pan=quad|c0=c0|c1=c0|c2=c0|c3=c0. The single quotes keep the shell
    // from treating the bars, or the parentheses in "5.1(side)", as its own syntax. The channel
    // count must match the layout name.
    auto pan = [&](const char* layout, int channels, const char* codec) {
        std::string p = ff + "-af 'pan=" + layout;
        for (int c = 0; c < channels; ++c)
            p += "|c" + std::to_string(c) + "=c0";
        return p + "' -c:a " + codec + " {out}";
    };
    // Two rows show how values are chosen. ffmpeg_u8_odd trims to 1001 mono samples of one byte
    // each, which makes an odd data size of 1001. The two six-channel 16-bit and 24-bit layouts
    // differ in their masks: 0x3F sets the six lowest bits, while 0x60F sets the four lowest and
    // two higher ones, still six in all.
    return {
        // sox: plain PCM up to 16 bits, extensible beyond, fact chunks on non-PCM.
        {"sox_pcm16_stereo.wav",
         "sox -n -r 44100 -c 2 -b 16 {out} synth 0.5 sine 440",
         1,
         0,
         2,
         44100,
         16,
         0,
         false,
         {},
         false},
        {"sox_pcm24_stereo.wav",
         "sox -n -r 48000 -c 2 -b 24 {out} synth 0.5 sine 440",
         0xFFFE,
         1,
         2,
         48000,
         24,
         0x3,
         false,
         {"fact"},
         false},
        {"sox_pcm32_mono.wav",
         "sox -n -r 48000 -c 1 -b 32 -e signed-integer {out} synth 0.5 sine 440",
         0xFFFE,
         1,
         1,
         48000,
         32,
         0x4,
         false,
         {"fact"},
         false},
        {"sox_float32_stereo.wav",
         "sox -n -r 44100 -c 2 -b 32 -e floating-point {out} synth 0.5 sine 440",
         3,
         0,
         2,
         44100,
         32,
         0,
         false,
         {"fact"},
         false},
        {"sox_float64_mono.wav",
         "sox -n -r 96000 -c 1 -b 64 -e floating-point {out} synth 0.5 sine 440",
         3,
         0,
         1,
         96000,
         64,
         0,
         false,
         {"fact"},
         false},
        {"sox_ext4.wav",
         "sox -n -r 48000 -c 4 -b 16 {out} synth 0.5 sine 440",
         0xFFFE,
         1,
         4,
         48000,
         16,
         0x33,
         false,
         {"fact"},
         false},
        {"sox_msadpcm_stereo.wav",
         "sox -n -r 22050 -c 2 -e ms-adpcm {out} synth 0.5 sine 440",
         2,
         0,
         2,
         22050,
         4,
         0,
         true,
         {"fact"},
         false},
        {"sox_ima_mono.wav",
         "sox -n -r 8000 -c 1 -e ima-adpcm {out} synth 0.3 sine 440",
         0x11,
         0,
         1,
         8000,
         4,
         0,
         true,
         {"fact"},
         false},
        {"sox_alaw_mono.wav",
         "sox -n -r 8000 -c 1 -e a-law {out} synth 0.3 sine 440",
         6,
         0,
         1,
         8000,
         8,
         0,
         true,
         {"fact"},
         false},
        {"sox_ulaw_stereo.wav",
         "sox -n -r 8000 -c 2 -e u-law {out} synth 0.3 sine 440",
         7,
         0,
         2,
         8000,
         8,
         0,
         true,
         {"fact"},
         false},
        // ffmpeg: LIST/INFO on every file, bext on request, extensible layouts with masks.
        {"ffmpeg_pcm16_info_bext.wav",
         (ff + "-metadata title=abc -metadata artist=xy -write_bext 1 -c:a pcm_s16le {out}"),
         1,
         0,
         1,
         44100,
         16,
         0,
         false,
         {"bext", "LIST"},
         false},
        {"ffmpeg_u8_odd.wav",
         "ffmpeg -v error -y -f lavfi -i sine=f=440:r=11025:d=0.1 -af atrim=end_sample=1001 "
         "-c:a pcm_u8 {out}",
         1,
         0,
         1,
         11025,
         8,
         0,
         false,
         {"LIST"},
         true},
        {"ffmpeg_ext_quad.wav",
         (pan("quad", 4, "pcm_s16le")),
         0xFFFE,
         1,
         4,
         44100,
         16,
         0x33,
         false,
         {"LIST"},
         false},
        {"ffmpeg_ext_51.wav",
         (pan("5.1", 6, "pcm_s24le")),
         0xFFFE,
         1,
         6,
         44100,
         24,
         0x3F,
         false,
         {"LIST"},
         false},
        {"ffmpeg_ext_51side.wav",
         (pan("5.1(side)", 6, "pcm_s16le")),
         0xFFFE,
         1,
         6,
         44100,
         16,
         0x60F,
         false,
         {"LIST"},
         false},
        {"ffmpeg_ext_71.wav",
         (pan("7.1", 8, "pcm_s32le")),
         0xFFFE,
         1,
         8,
         44100,
         32,
         0x63F,
         false,
         {"LIST"},
         false},
        {"ffmpeg_ext_51_float.wav",
         (pan("5.1", 6, "pcm_f32le")),
         0xFFFE,
         3,
         6,
         44100,
         32,
         0x3F,
         false,
         {"fact", "LIST"},
         false},
        {"ffmpeg_float64_mono.wav",
         (ff + "-c:a pcm_f64le {out}"),
         0xFFFE,
         3,
         1,
         44100,
         64,
         0x4,
         false,
         {"fact", "LIST"},
         false},
        {"ffmpeg_msadpcm_mono.wav",
         (ff + "-c:a adpcm_ms {out}"),
         2,
         0,
         1,
         44100,
         4,
         0,
         true,
         {"fact", "LIST"},
         false},
        {"ffmpeg_ima_stereo.wav",
         (ff + "-ac 2 -c:a adpcm_ima_wav {out}"),
         0x11,
         0,
         2,
         44100,
         4,
         0,
         true,
         {"fact", "LIST"},
         false},
        {"ffmpeg_alaw_mono.wav",
         (ff + "-c:a pcm_alaw {out}"),
         6,
         0,
         1,
         44100,
         8,
         0,
         true,
         {"fact", "LIST"},
         false},
        {"ffmpeg_mulaw_mono.wav",
         (ff + "-c:a pcm_mulaw {out}"),
         7,
         0,
         1,
         44100,
         8,
         0,
         true,
         {"fact", "LIST"},
         false},
        // libsndfile: plain tags throughout, PEAK chunks on float.
        {"sndfile_u8_stereo.wav",
         "sndfile-convert -pcmu8 {src} {out}",
         1,
         0,
         2,
         44100,
         8,
         0,
         false,
         {},
         false},
        {"sndfile_pcm16_stereo.wav",
         "sndfile-convert -pcm16 {src} {out}",
         1,
         0,
         2,
         44100,
         16,
         0,
         false,
         {},
         false},
        {"sndfile_pcm24_stereo.wav",
         "sndfile-convert -pcm24 {src} {out}",
         1,
         0,
         2,
         44100,
         24,
         0,
         false,
         {},
         false},
        {"sndfile_pcm32_stereo.wav",
         "sndfile-convert -pcm32 {src} {out}",
         1,
         0,
         2,
         44100,
         32,
         0,
         false,
         {},
         false},
        {"sndfile_float32_stereo.wav",
         "sndfile-convert -float32 {src} {out}",
         3,
         0,
         2,
         44100,
         32,
         0,
         false,
         {"fact"},
         false},
        {"sndfile_float64_stereo.wav",
         "sndfile-convert -float64 {src} {out}",
         3,
         0,
         2,
         44100,
         64,
         0,
         false,
         {"fact"},
         false},
        {"sndfile_msadpcm_stereo.wav",
         "sndfile-convert -ms-adpcm {src} {out}",
         2,
         0,
         2,
         44100,
         4,
         0,
         true,
         {"fact"},
         false},
        {"sndfile_ima_stereo.wav",
         "sndfile-convert -ima-adpcm {src} {out}",
         0x11,
         0,
         2,
         44100,
         4,
         0,
         true,
         {"fact"},
         false},
        {"sndfile_alaw_stereo.wav",
         "sndfile-convert -alaw {src} {out}",
         6,
         0,
         2,
         44100,
         8,
         0,
         true,
         {"fact"},
         false},
        {"sndfile_ulaw_stereo.wav",
         "sndfile-convert -ulaw {src} {out}",
         7,
         0,
         2,
         44100,
         8,
         0,
         true,
         {"fact"},
         false},
    };
}

} // namespace

const std::vector<ReferenceFile>& ReferenceFiles() {
    // The lambda runs on the first call only, and C++ makes concurrent first callers wait for it.
    // That call pays for running the tools, and failures are reported to the test that made it;
    // later tests get the same list with no new failure. The returned reference stays valid until
    // static objects are destroyed at exit.
    static const std::vector<ReferenceFile> files = [] {
        std::vector<ReferenceFile> out;
        // Made before the loop because the sndfile-convert rows read it as {src}. It is 16-bit
        // stereo at 44100 Hz, which is why those rows expect two channels at that rate.
        std::string source = ToolFile(
            "reference_source.wav", "sox -n -r 44100 -c 2 -b 16 {out} synth 0.5 sine 440 sine 660");
        for (const Recipe& r : Recipes()) {
            std::string command = r.command;
            // Only {src} is replaced here; {out} stays in the text for ToolFile, which alone knows
            // the output folder. The quotes keep the path a single shell word.
            for (size_t at; (at = command.find("{src}")) != std::string::npos;)
                command.replace(at, 5, "'" + source + "'");
            ReferenceFile f;
            f.name = r.name;
            f.tool = command.substr(0, command.find(' '));
            // Empty when the tool is absent or its command failed. The entry is still added with
            // its expected values, so a caller should check the path before opening it.
            f.path = ToolFile(r.name, command);
            f.formatTag = r.formatTag;
            f.subFormat = r.subFormat;
            f.channels = r.channels;
            f.sampleRate = r.sampleRate;
            f.bitsPerSample = r.bits;
            f.channelMask = r.mask;
            f.compressed = r.compressed;
            f.extraChunks = r.extraChunks;
            f.oddSizedChunk = r.oddSizedChunk;
            out.push_back(std::move(f));
        }
        return out;
    }();
    return files;
}

SndfileFacts ReadWithSndfile(const std::string& path) {
    SndfileFacts facts;
    SF_INFO info;
    // libsndfile requires the format field to be zero when opening a file for reading, except for
    // raw data.
    memset(&info, 0, sizeof info);
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    // On failure the facts keep their initial values, since ok is set only after a successful
    // open.
    if (file == nullptr)
        return facts;
    facts.ok = true;
    facts.frames = info.frames;
    facts.sampleRate = info.samplerate;
    facts.channels = info.channels;
    facts.format = info.format;
    sf_close(file);
    return facts;
}

StoredChunks ReadStoredChunks(const std::string& path) {
    StoredChunks chunks;
    Bytes bytes = ReadFile(path);
    // The first 12 bytes are "RIFF", the size and "WAVE". They are skipped without being checked,
    // and a shorter file gives the initial StoredChunks.
    if (bytes.size() < 12)
        return chunks;
    // A chunk header takes 8 bytes, so the loop stops when fewer remain. This also keeps the At32
    // below from running past the end and failing the test.
    for (size_t at = 12; at + 8 <= bytes.size();) {
        uint32_t size = At32(bytes, at + 4);
        size_t start = at + 8;
        // The format bytes are copied only if the declared size fits in the file; otherwise format
        // is left as it was.
        if (memcmp(&bytes[at], "fmt ", 4) == 0 && start + size <= bytes.size())
            chunks.format.assign(bytes.begin() + start, bytes.begin() + start + size);
        // The size is recorded as declared, without comparing it with the bytes present. If there
        // are several data chunks, the last one found wins.
        if (memcmp(&bytes[at], "data", 4) == 0) {
            chunks.dataSize = size;
            chunks.dataOffset = start;
        }
        // Odd sizes are followed by a pad byte that the size does not count. Data starting at 44
        // with size 1001 puts the next header at 44 + 1001 + 1 = 1046.
        at = start + size + (size & 1);
    }
    return chunks;
}

} // namespace testing_support
