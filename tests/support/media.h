// Test media: WAVE files built byte by byte (for exact and malformed layouts), and files made
// by tools we did not write (sox, ffmpeg, libsndfile's programs) as independent references.
#pragma once

#include <stdint.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace testing_support {

using Bytes = std::vector<uint8_t>;

void AppendLE16(Bytes& out, uint32_t value);
void AppendLE32(Bytes& out, uint32_t value);
void AppendFourCC(Bytes& out, const char* fourcc);
// The tests' one little-endian reader: the value of the `width` bytes (1 to 4) at `p`.
uint32_t LittleEndian(const uint8_t* p, size_t width);
// The 16-bit and 32-bit values at `offset` of `bytes`. A value that does not fit in `bytes`
// fails the calling test (ADD_FAILURE) and reads as 0.
uint32_t At16(const Bytes& bytes, size_t offset);
uint32_t At32(const Bytes& bytes, size_t offset);

// RIFF structure, built as bytes. Sizes are computed unless given explicitly, so that a test
// can state a size that lies (larger than the data, 0xFFFFFFFF, ...).
struct RiffChunk {
    // An ordinary chunk: id, data, and an optional declared size in place of data.size().
    static RiffChunk Data(const char* id, Bytes data, int64_t declaredSize = -1);
    // A RIFF or LIST chunk with its form type and children.
    static RiffChunk List(const char* id, const char* formType, std::vector<RiffChunk> children,
                          int64_t declaredSize = -1);
    // Raw bytes placed as they are (garbage, truncated headers).
    static RiffChunk Raw(Bytes bytes);

    Bytes Serialize() const; // pads odd-sized data with one zero byte

    std::string id, formType;
    Bytes data;
    std::vector<RiffChunk> children;
    int64_t declaredSize = -1;
    bool isList = false, isRaw = false;
};

// `inner` wrapped in `depth` LIST chunks of form type `formType`, one inside the other. Built
// in one pass: deep nesting through RiffChunk::List would copy the bytes at every level.
Bytes NestedLists(int depth, const char* formType, const Bytes& inner);

// "RIFF" size "WAVE" followed by `chunks`.
Bytes WaveFile(const std::vector<RiffChunk>& chunks, int64_t riffDeclaredSize = -1);

// ds64 chunk data: the 64-bit RIFF size, data size and sample count, then the table of
// other chunks' 64-bit sizes.
struct Ds64Size {
    const char* id;
    uint64_t size;
};
Bytes Ds64Data(uint64_t riffSize, uint64_t dataSize, uint64_t sampleCount,
               const std::vector<Ds64Size>& table = {});

// An RF64 file (`form` "RF64" or "BW64") as its writers make it: form size 0xFFFFFFFF, a
// ds64 chunk first with the true RIFF size, the data chunk's size (its bytes' count unless
// `dataSize` is given) and `sampleCount`, then `chunks`, the data chunk's size field set to
// 0xFFFFFFFF.
Bytes Rf64File(const std::vector<RiffChunk>& chunks, const char* form = "RF64",
               int64_t dataSize = -1, uint64_t sampleCount = 0);

// fmt chunk data: the 16-byte head of a WAVEFORMATEX, plus cbSize and `extension` when
// `withCbSize`.
Bytes FormatData(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                 uint16_t blockAlign = 0, uint32_t avgBytes = 0, bool withCbSize = false,
                 const Bytes& extension = {});
// An extensible fmt chunk's data (40 bytes) with a PCM (1) or float (3) sub-format.
Bytes ExtensibleFormatData(uint16_t channels, uint32_t rate, uint16_t bits, uint32_t mask,
                           uint16_t subFormatTag = 1);

// A plain PCM file with `frames` frames of a counting pattern.
Bytes PcmWave(uint16_t channels, uint32_t rate, uint16_t bits, uint32_t frames);

void WriteFile(const std::string& path, const Bytes& bytes);
Bytes ReadFile(const std::string& path);

// Fails the calling test (ADD_FAILURE) when `tool` is not on PATH: tests that compare with
// outside tools must not pass quietly without them.
bool RequireTool(const char* tool);

// Runs a shell command; returns its exit status (-1 if it could not run). The command line
// is the test's own, never built from file contents. On Windows (under Wine) the command
// runs in the native shell, so the tools are the same as on Linux; paths under TempDir()
// name the same files on both sides, and SONDREL_CLI_PATH is a native script that runs
// sondrel.exe under Wine.
int Run(const std::string& command);
// Runs a shell command as Run does and gives its standard output in `*output`.
int RunWithOutput(const std::string& command, std::string* output);

// A file made by a command, built once per test run and shared: `recipe` is a shell
// command with {out} where the output path goes; `name` is the file's name in the shared
// fixtures folder. Returns the path, or "" (after ADD_FAILURE) when the command fails.
std::string ToolFile(const std::string& name, const std::string& recipe);

} // namespace testing_support
