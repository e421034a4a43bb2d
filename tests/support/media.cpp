/*
 * Builds WAVE and RF64 images in memory, with true or false declared sizes, and runs outside
 * command-line tools. Format and sample bytes become RiffChunk trees, which Serialize flattens and
 * WaveFile and Rf64File wrap in the outer chunk. ToolFile checks for its tool, makes a file
 * through Run and keeps it for later calls. An out-of-range read or a missing tool is a non-fatal
 * test failure, so the caller carries on with the returned value.
 */
#include "support/media.h"
#include "support/plugin_fixture.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#endif

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

namespace testing_support {

void AppendLE16(Bytes& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void AppendLE32(Bytes& out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Goes from the last byte down, so {0x34, 0x12} gives 0x1234. A width above 4 would push the high
// bytes out of the result.
uint32_t LittleEndian(const uint8_t* p, size_t width) {
    uint32_t value = 0;
    for (size_t i = width; i-- > 0;)
        value = value << 8 | p[i];
    return value;
}

namespace {

uint32_t LittleEndianAt(const Bytes& bytes, size_t offset, size_t width) {
    // The size is subtracted rather than added to the offset, so a huge offset cannot wrap round
    // and pass the test.
    if (offset > bytes.size() || bytes.size() - offset < width) {
        ADD_FAILURE() << "a " << width << "-byte value at " << offset << " lies past the end of "
                      << bytes.size() << " bytes";
        return 0;
    }
    return LittleEndian(bytes.data() + offset, width);
}

} // namespace

uint32_t At16(const Bytes& bytes, size_t offset) {
    return LittleEndianAt(bytes, offset, 2);
}

uint32_t At32(const Bytes& bytes, size_t offset) {
    return LittleEndianAt(bytes, offset, 4);
}

// Takes exactly four characters and does not look for a terminator, so shorter ids must come
// padded, as "fmt " is.
void AppendFourCC(Bytes& out, const char* fourcc) {
    out.insert(out.end(), fourcc, fourcc + 4);
}

RiffChunk RiffChunk::Data(const char* id, Bytes data, int64_t declaredSize) {
    RiffChunk c;
    c.id = id;
    c.data = std::move(data);
    c.declaredSize = declaredSize;
    return c;
}

RiffChunk RiffChunk::List(const char* id, const char* formType, std::vector<RiffChunk> children,
                          int64_t declaredSize) {
    RiffChunk c;
    c.id = id;
    c.formType = formType;
    c.children = std::move(children);
    c.declaredSize = declaredSize;
    c.isList = true;
    return c;
}

RiffChunk RiffChunk::Raw(Bytes bytes) {
    RiffChunk c;
    c.data = std::move(bytes);
    c.isRaw = true;
    return c;
}

Bytes RiffChunk::Serialize() const {
    if (isRaw)
        return data;
    Bytes body;
    if (isList) {
        AppendFourCC(body, formType.c_str());
        for (const RiffChunk& child : children) {
            Bytes b = child.Serialize();
            body.insert(body.end(), b.begin(), b.end());
        }
    } else {
        body = data;
    }
    Bytes out;
    AppendFourCC(out, id.c_str());
    // A declared size of 0 or more is written even when it disagrees with the body, which still
    // goes out whole; a negative one asks for the real size.
    AppendLE32(out, declaredSize >= 0 ? static_cast<uint32_t>(declaredSize)
                                      : static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    // The pad byte keeps the next chunk on an even offset and is not part of the size: 3 bytes of
    // data declare 3 but take up 12 with the header. A list needs none unless a raw child has an
    // odd length.
    if (!isList && (body.size() & 1))
        out.push_back(0);
    return out;
}

Bytes NestedLists(int depth, const char* formType, const Bytes& inner) {
    Bytes out;
    out.reserve(static_cast<size_t>(depth) * 12 + inner.size());
    for (int level = 0; level < depth; ++level) {
        AppendFourCC(out, "LIST");
        // Each size covers its own form type, the 12-byte headers still to come and the inner
        // bytes. With depth 3 and 10 inner bytes the sizes are 38, 26 and 14.
        AppendLE32(out, static_cast<uint32_t>(4 + 12 * (depth - 1 - level) + inner.size()));
        AppendFourCC(out, formType);
    }
    out.insert(out.end(), inner.begin(), inner.end());
    return out;
}

Bytes WaveFile(const std::vector<RiffChunk>& chunks, int64_t riffDeclaredSize) {
    return RiffChunk::List("RIFF", "WAVE", chunks, riffDeclaredSize).Serialize();
}

namespace {
void AppendLE64(Bytes& out, uint64_t value) {
    AppendLE32(out, static_cast<uint32_t>(value));
    AppendLE32(out, static_cast<uint32_t>(value >> 32));
}
} // namespace

Bytes Ds64Data(uint64_t riffSize, uint64_t dataSize, uint64_t sampleCount,
               const std::vector<Ds64Size>& table) {
    Bytes out;
    AppendLE64(out, riffSize);
    AppendLE64(out, dataSize);
    AppendLE64(out, sampleCount);
    AppendLE32(out, static_cast<uint32_t>(table.size()));
    for (const Ds64Size& entry : table) {
        AppendFourCC(out, entry.id);
        AppendLE64(out, entry.size);
    }
    return out;
}

Bytes Rf64File(const std::vector<RiffChunk>& chunks, const char* form, int64_t dataSize,
               uint64_t sampleCount) {
    std::vector<RiffChunk> children = chunks;
    uint64_t data = 0;
    for (RiffChunk& c : children) {
        if (c.id == "data" && !c.isList && !c.isRaw) {
            // The size moves to ds64, and the chunk's own field becomes all ones, the RF64 sign to
            // look there. With several data chunks the last one counts; a dataSize of 0 or more
            // overrides them.
            data = c.declaredSize >= 0 ? uint64_t(c.declaredSize) : c.data.size();
            c.declaredSize = 0xFFFFFFFF;
        }
    }
    if (dataSize >= 0)
        data = uint64_t(dataSize);
    // ds64 must be the first child, as the patch below relies on its place. Its RIFF size is 0
    // until the total is known.
    children.insert(children.begin(), RiffChunk::Data("ds64", Ds64Data(0, data, sampleCount)));
    Bytes out = RiffChunk::List(form, "WAVE", children, 0xFFFFFFFF).Serialize();
    const uint64_t riffSize = out.size() - 8;
    // Offset 20 is the 12-byte outer header plus the 8-byte ds64 chunk header; the 64-bit RIFF
    // size begins there, low byte first.
    for (int i = 0; i < 8; ++i)
        out[20 + i] = static_cast<uint8_t>(riffSize >> (8 * i));
    return out;
}

Bytes FormatData(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint16_t blockAlign,
                 uint32_t avgBytes, bool withCbSize, const Bytes& extension) {
    // Zero means derive: 2 channels of 24 bits give 2 * 3 = 6, and 12 bits round up to 2 bytes a
    // sample. The byte rate builds on the result, so 48000 Hz gives 288000.
    if (blockAlign == 0)
        blockAlign = static_cast<uint16_t>(channels * ((bits + 7) / 8));
    if (avgBytes == 0)
        avgBytes = rate * blockAlign;
    Bytes out;
    AppendLE16(out, tag);
    AppendLE16(out, channels);
    AppendLE32(out, rate);
    AppendLE32(out, avgBytes);
    AppendLE16(out, blockAlign);
    AppendLE16(out, bits);
    if (withCbSize) {
        AppendLE16(out, static_cast<uint32_t>(extension.size()));
        out.insert(out.end(), extension.begin(), extension.end());
    }
    return out;
}

// The extension comes to 22 bytes, which makes the block 40 with the 18 before it. The outer tag
// only says extensible; the actual format is the first field of the GUID.
Bytes ExtensibleFormatData(uint16_t channels, uint32_t rate, uint16_t bits, uint32_t mask,
                           uint16_t subFormatTag) {
    Bytes ext;
    AppendLE16(ext, bits); // valid bits
    AppendLE32(ext, mask);
    // The standard sub-format GUIDs: {tag}-0000-0010-8000-00aa00389b71, stored little-endian.
    AppendLE32(ext, subFormatTag);
    AppendLE16(ext, 0x0000);
    AppendLE16(ext, 0x0010);
    const uint8_t tail[] = {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    ext.insert(ext.end(), tail, tail + 8);
    return FormatData(0xFFFE, channels, rate, bits, 0, 0, true, ext);
}

Bytes PcmWave(uint16_t channels, uint32_t rate, uint16_t bits, uint32_t frames) {
    uint32_t bytesPerSample = (bits + 7) / 8;
    Bytes samples(static_cast<size_t>(frames) * channels * bytesPerSample);
    // Steps of 7 alone would repeat every 256 bytes; adding i / 251 breaks that, so byte 256 is 1
    // where byte 0 is 0, and data shifted by 256 bytes does not match.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return WaveFile({RiffChunk::Data("fmt ", FormatData(1, channels, rate, bits)),
                     RiffChunk::Data("data", samples)});
}

void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool RequireTool(const char* tool) {
    std::string probe = std::string("command -v ") + tool + " >/dev/null 2>&1";
    if (Run(probe) == 0)
        return true;
    ADD_FAILURE() << tool << " is not installed: run scripts/setup.sh";
    return false;
}

#if defined(_WIN32)

// Under Wine the tools are the native Unix programs, run by the native shell. Wine starts a
// Unix program from CreateProcess but hands back nothing to wait on and no exit code, so
// the command runs from a script, and the shell that runs it then writes the exit status
// into a file, renamed into place so that it is never seen half-written; we wait for that
// file. Wine splits the command line as Windows does and passes the words on as they are:
// the outer quotes are double, the shell's own single.
int Run(const std::string& command) {
    constexpr ULONGLONG kTimeoutMs = 600 * 1000; // as long as CTest gives a test
    static const std::string dir = TempDir();
    static std::atomic<unsigned> counter{0};
    std::string base = dir + "/run-" + std::to_string(++counter);
    std::string script = base + ".sh", status = base + ".status";
    {
        // The block closes the stream, so the script is written out before the shell starts on it.
        std::ofstream out(script, std::ios::binary | std::ios::trunc);
        out << command << "\n";
        if (!out)
            return -1;
    }
    std::string line = "/bin/sh -c \"/bin/sh '" + script + "'; echo $? >'" + status +
                       ".part'; mv '" + status + ".part' '" + status + "'\"";
    // CreateProcessW may write into its command line, so it gets a buffer of its own. UTF-16 takes
    // no more units than UTF-8 takes bytes, so this size is enough.
    std::vector<WCHAR> wide(line.size() + 1);
    MultiByteToWideChar(CP_UTF8, 0, line.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, wide.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process))
        return -1;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    int result = -1;
    // Only the status file tells that the command ended. If it does not show up in time, result
    // stays -1, as for a failed start.
    for (ULONGLONG start = GetTickCount64(); GetTickCount64() - start < kTimeoutMs;) {
        if (std::filesystem::exists(status)) {
            std::ifstream in(status);
            if (!(in >> result))
                result = -1;
            break;
        }
        Sleep(2);
    }
    std::error_code ignored;
    std::filesystem::remove(status, ignored);
    std::filesystem::remove(script, ignored);
    return result;
}

#else

int Run(const std::string& command) {
    int status = system(command.c_str());
    if (status == -1)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

#endif

int RunWithOutput(const std::string& command, std::string* output) {
    static const std::string dir = TempDir();
    static std::atomic<unsigned> counter{0};
    std::string file = dir + "/output-" + std::to_string(++counter);
    // The parentheses send the output of the whole text to the file, and the newlines keep a
    // trailing comment from swallowing the closing one. stderr is not captured.
    int status = Run("(\n" + command + "\n) >'" + file + "'");
    Bytes bytes = ReadFile(file);
    if (output != nullptr)
        output->assign(bytes.begin(), bytes.end());
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    return status;
}

// The name is the cache key: a later call with the same name returns the existing file whatever
// its recipe. The lock is held throughout, so two threads cannot make one file at once.
std::string ToolFile(const std::string& name, const std::string& recipe) {
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    static const std::string dir = TempDir();
    std::string path = dir + "/" + name;
    if (std::filesystem::exists(path))
        return path;
    std::string command = recipe;
    for (size_t at; (at = command.find("{out}")) != std::string::npos;)
        command.replace(at, 5, "'" + path + "'");
    std::string tool = command.substr(0, command.find(' '));
    if (!RequireTool(tool.c_str()))
        return std::string();
    if (Run(command + " >/dev/null 2>&1") != 0 || !std::filesystem::exists(path)) {
        ADD_FAILURE() << "could not make " << name << ": " << command;
        // A half-made file left here would pass the next call's exists check as finished.
        std::filesystem::remove(path);
        return std::string();
    }
    return path;
}

} // namespace testing_support
