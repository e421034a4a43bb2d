// libsndfile's reading calls for the tests under Wine (see sndfile.h in this folder): each
// file is read by the native sndfile-dump, once for its facts at sf_open and once for each
// sample type that the test reads; reads and seeks are then served from those samples.
#include <sndfile.h>

#include "support/media.h"
#include "support/plugin_fixture.h"

#include <string.h>

#include <atomic>
#include <map>
#include <string>

// An open file is its facts, its path and a frame position; no native handle is held. The position
// is one for all sample kinds, so 100 frames read as short and then a read as float continue at
// frame 100.
struct SNDFILE_tag {
    SF_INFO info;
    std::string path;
    sf_count_t position = 0;
    int error = SF_ERR_NO_ERROR;
    // Each entry holds a whole dump with its header removed, filled by the first read of that kind
    // and kept until sf_close.
    std::map<char, testing_support::Bytes> samples; // by kind: 's', 'i', 'f', 'd'
};

namespace {

// The dump's head: a 64-bit frame count, then five 32-bit fields, 28 bytes in all. Sample dumps
// start with a head of the same length, which ReadFrames skips.
constexpr size_t kHeaderBytes = 8 + 5 * 4;
// sf_error(nullptr) compares this text with "No Error." to tell whether an open has failed, so the
// two literals must stay the same.
std::string lastOpenError = "No Error.";

// Makes one shell word of `text`. A single quote cannot be escaped inside single quotes, so each
// one closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A file whose samples of one kind take more than this is read in ranges, each read its own
// dump, rather than held whole (a file of gigabytes, most of it a hole).
constexpr uint64_t kWholeDumpBytes = 64u << 20;

// Runs sndfile-dump KIND on `path` (`range`: " START COUNT", or ""); on success `out` holds
// its whole output.
bool Dump(const char* kind, const std::string& path, testing_support::Bytes& out,
          std::string& message, const std::string& range = "") {
    static const std::string dir = testing_support::TempDir();
    static std::atomic<unsigned> counter{0};
    std::string file = dir + "/dump-" + std::to_string(++counter);
    int status = testing_support::Run(Quoted(SONDREL_SNDFILE_DUMP) + " " + kind + " " +
                                      Quoted(path) + " " + Quoted(file) + range);
    // Read before the status is checked, because on exit status 1 these bytes are the error
    // message.
    out = testing_support::ReadFile(file);
    remove(file.c_str());
    // The length check lets callers copy the head and subtract kHeaderBytes without checking
    // again.
    if (status == 0 && out.size() >= kHeaderBytes)
        return true;
    message =
        status == 1 ? std::string(out.begin(), out.end()) : "sndfile-dump could not read " + path;
    return false;
}

// `kind` and T must agree: `kind` picks the dump and the cache entry, while sizeof(T) sets the
// frame size used to index it. A failed dump returns 0 and leaves the position where it was.
template <class T> sf_count_t ReadFrames(SNDFILE* file, char kind, T* frames, sf_count_t count) {
    if (file == nullptr || frames == nullptr || count <= 0 || file->info.channels <= 0)
        return 0;
    static const char* const names[] = {"short", "int", "float", "double"};
    const char* name = kind == 's'   ? names[0]
                       : kind == 'i' ? names[1]
                       : kind == 'f' ? names[2]
                                     : names[3];
    const size_t frameBytes = sizeof(T) * static_cast<size_t>(file->info.channels);
    // Multiplied in 64 bits, so that a file of gigabytes does not wrap where size_t has 32. The
    // choice depends on the kind: 5,000,000 stereo frames take 20,000,000 bytes as short and are
    // held whole, but 80,000,000 as double and are read in ranges.
    if (uint64_t(file->info.frames) * frameBytes > kWholeDumpBytes) {
        testing_support::Bytes bytes;
        std::string message;
        if (!Dump(name, file->path, bytes, message,
                  " " + std::to_string(file->position) + " " + std::to_string(count))) {
            file->error = SF_ERR_SYSTEM;
            return 0;
        }
        // Counted from the bytes that came back, so a range that runs past the end gives a short
        // read.
        const sf_count_t n = static_cast<sf_count_t>((bytes.size() - kHeaderBytes) / frameBytes);
        memcpy(frames, bytes.data() + kHeaderBytes, static_cast<size_t>(n) * frameBytes);
        file->position += n;
        return n;
    }
    auto it = file->samples.find(kind);
    if (it == file->samples.end()) {
        testing_support::Bytes bytes;
        std::string message;
        if (!Dump(name, file->path, bytes, message)) {
            file->error = SF_ERR_SYSTEM;
            return 0;
        }
        bytes.erase(bytes.begin(), bytes.begin() + kHeaderBytes);
        it = file->samples.emplace(kind, std::move(bytes)).first;
    }
    sf_count_t available = static_cast<sf_count_t>(it->second.size() / frameBytes);
    if (file->position >= available)
        return 0;
    // With 10 frames available and the position at 8, a request for 5 gives 2.
    sf_count_t n = count < available - file->position ? count : available - file->position;
    memcpy(frames, it->second.data() + static_cast<size_t>(file->position) * frameBytes,
           static_cast<size_t>(n) * frameBytes);
    file->position += n;
    return n;
}

// Counts in items around ReadFrames: in a stereo file 6 items are 3 frames and return 6, while 7
// are refused with the error set and the position unchanged.
template <class T> sf_count_t ReadItems(SNDFILE* file, char kind, T* items, sf_count_t count) {
    if (file == nullptr || file->info.channels <= 0)
        return 0;
    if (count % file->info.channels != 0) { // libsndfile refuses a part of a frame
        file->error = SF_ERR_SYSTEM;
        return 0;
    }
    return ReadFrames(file, kind, items, count / file->info.channels) * file->info.channels;
}

} // namespace

// Fetches only the facts; samples wait for the first read. On failure `*info` is left as it was.
// The caller owns the handle and ends it with sf_close.
SNDFILE* sf_open(const char* path, int mode, SF_INFO* info) {
    if (path == nullptr || info == nullptr || mode != SFM_READ) {
        lastOpenError = "Only reading is available in the Windows build's tests.";
        return nullptr;
    }
    testing_support::Bytes bytes;
    std::string message;
    if (!Dump("info", path, bytes, message)) {
        lastOpenError = message;
        return nullptr;
    }
    auto* file = new SNDFILE_tag;
    memcpy(&file->info.frames, bytes.data(), 8);
    int32_t fields[5];
    // The order of the fields is the dump program's, and must change together with it.
    memcpy(fields, bytes.data() + 8, sizeof fields);
    file->info.samplerate = fields[0];
    file->info.channels = fields[1];
    file->info.format = fields[2];
    file->info.sections = fields[3];
    file->info.seekable = fields[4];
    // Later reads run the dump on this path again, so the file must stay in place while the handle
    // is in use.
    file->path = path;
    *info = file->info;
    return file;
}

int sf_close(SNDFILE* file) {
    delete file;
    return 0;
}

int sf_error(SNDFILE* file) {
    return file != nullptr ? file->error : (lastOpenError == "No Error." ? 0 : SF_ERR_SYSTEM);
}

const char* sf_strerror(SNDFILE* file) {
    if (file == nullptr)
        return lastOpenError.c_str();
    return file->error == SF_ERR_NO_ERROR ? "No Error." : "Read failed.";
}

// Moves only the stored position, with no dump. An unknown `whence` gives base -1 and fails. The
// end itself is allowed: in 100 frames, SEEK_END with 0 gives 100, and with -10 gives 90. A
// refused seek keeps the old position.
sf_count_t sf_seek(SNDFILE* file, sf_count_t frames, int whence) {
    if (file == nullptr)
        return -1;
    sf_count_t base = whence == SEEK_SET   ? 0
                      : whence == SEEK_CUR ? file->position
                      : whence == SEEK_END ? file->info.frames
                                           : -1;
    if (base < 0 || base + frames < 0 || base + frames > file->info.frames)
        return -1;
    file->position = base + frames;
    return file->position;
}

sf_count_t sf_readf_short(SNDFILE* file, short* frames, sf_count_t count) {
    return ReadFrames(file, 's', frames, count);
}
sf_count_t sf_readf_int(SNDFILE* file, int* frames, sf_count_t count) {
    return ReadFrames(file, 'i', frames, count);
}
sf_count_t sf_readf_float(SNDFILE* file, float* frames, sf_count_t count) {
    return ReadFrames(file, 'f', frames, count);
}
sf_count_t sf_readf_double(SNDFILE* file, double* frames, sf_count_t count) {
    return ReadFrames(file, 'd', frames, count);
}
sf_count_t sf_read_short(SNDFILE* file, short* items, sf_count_t count) {
    return ReadItems(file, 's', items, count);
}
sf_count_t sf_read_int(SNDFILE* file, int* items, sf_count_t count) {
    return ReadItems(file, 'i', items, count);
}
sf_count_t sf_read_float(SNDFILE* file, float* items, sf_count_t count) {
    return ReadItems(file, 'f', items, count);
}
sf_count_t sf_read_double(SNDFILE* file, double* items, sf_count_t count) {
    return ReadItems(file, 'd', items, count);
}
