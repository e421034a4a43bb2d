// `sondrel trim`, `sondrel meta` and `sondrel timecode`: a file opened through the plug-in as
// an editing host opens it, then the trim, metadata and timecode selectors.
#include "commands.h"

#include <Tamsic/Tamsic.h>
#include <hostsdk/records/file_info.h>
#include <hostsdk/records/metadata.h>
#include <hostsdk/records/trim.h>

#include <windows.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <io.h>
#define SONDREL_ISATTY(fd) _isatty(fd)
#define SONDREL_FILENO(f) _fileno(f)
#else
#include <unistd.h>
#define SONDREL_ISATTY(fd) isatty(fd)
#define SONDREL_FILENO(f) fileno(f)
#endif

#include <string>
#include <vector>

namespace cli {
namespace {

using hostsdk::FromPointer;

// A file opened through the plug-in (OpenFile, then GetFileInfo when asked), closed and
// disposed of at the end of the scope as a host does.
class OpenedFile {
public:
    explicit OpenedFile(hostsdk::Plugin& plugin) : plugin_(plugin) {}
    ~OpenedFile() {
        if (opened_)
            plugin_.Call(hostsdk::kDisposeFile, FromPointer(&slot_), record_);
    }
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;

    // Opens `path` for reading, or for reading and writing. Prints why on failure.
    bool Open(const std::string& path, bool writable) {
        path_ = hostsdk::Utf8ToUtf16(path);
        hostsdk::FileAccessRecord::Path::Put(access_, FromPointer(path_.c_str()));
        hostsdk::FileAccessRecord::AccessMode::Put(access_, writable ? 1 : 0);
        hostsdk::FileAccessRecord::CacheKey::Put(access_, 1);
        int32_t result = plugin_.Call(hostsdk::kOpenFile, &slot_, access_);
        if (result != hostsdk::ResultNoError) {
            fprintf(stderr, "sondrel: cannot open %s: OpenFile answered %s\n", path.c_str(),
                    DescribeResult(result).c_str());
            return false;
        }
        opened_ = true;
        hostsdk::FileAccessRecord::FileHandle::Put(access_, slot_);
        return true;
    }

    // The file's information; its private data is what trimming needs.
    bool Describe() {
        unsigned char info[hostsdk::FileInfoRecord::kSize] = {};
        int32_t result = plugin_.Call(hostsdk::kGetFileInfo, access_, info);
        record_ = hostsdk::FileInfoRecord::PrivateData::Get(info);
        if (result != hostsdk::ResultNoError && result != hostsdk::ResultMoreChannels &&
            result != hostsdk::ResultLastChannel) {
            fprintf(stderr, "sondrel: GetFileInfo answered %s\n", DescribeResult(result).c_str());
            return false;
        }
        return true;
    }

    uint32_t handle() const { return slot_; }
    uint32_t record() const { return record_; }
    const void* access() const { return access_; }

private:
    hostsdk::Plugin& plugin_;
    std::u16string path_;
    unsigned char access_[hostsdk::FileAccessRecord::kSize] = {};
    uint32_t slot_ = hostsdk::kClosedFileHandle;
    uint32_t record_ = 0;
    bool opened_ = false;
};

// Options as "--name value" pairs after the positional arguments. Returns false, having
// said why, for an unknown option or one without its value.
bool ParseOptions(const Arguments& args, size_t from, const std::vector<std::string>& known,
                  std::vector<std::string>* positional,
                  std::vector<std::pair<std::string, std::string>>* options) {
    for (size_t i = from; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.size() < 2 || a[0] != '-') {
            positional->push_back(a);
            continue;
        }
        bool found = false;
        for (const std::string& k : known)
            found = found || k == a;
        if (!found) {
            fprintf(stderr, "sondrel: unknown option %s\n", a.c_str());
            return false;
        }
        if (i + 1 >= args.size()) {
            fprintf(stderr, "sondrel: %s needs a value\n", a.c_str());
            return false;
        }
        options->emplace_back(a, args[++i]);
    }
    return true;
}

bool ParseUnsigned(const std::string& text, uint32_t* value) {
    if (text.empty() || text[0] == '-' || text[0] == '+')
        return false;
    char* end = nullptr;
    unsigned long long v = strtoull(text.c_str(), &end, 10);
    if (*end != 0 || v > 0xFFFFFFFFull)
        return false;
    *value = uint32_t(v);
    return true;
}

// A metadata type: exactly four characters, as the RIFF chunk id they name.
bool ParseType(const std::string& text, uint32_t* code) {
    if (text.size() != 4) {
        fprintf(stderr, "sondrel: a metadata type is four characters, such as bext or LIST\n");
        return false;
    }
    // The request holds the characters in order, the first at the lowest address.
    memcpy(code, text.data(), 4);
    return true;
}

bool ReadWholeFile(const std::string& path, std::vector<unsigned char>* bytes) {
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    unsigned char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes->insert(bytes->end(), chunk, chunk + n);
    bool ok = ferror(f) == 0;
    fclose(f);
    return ok;
}

// -- trim --

volatile sig_atomic_t gInterrupted = 0;
void OnInterrupt(int) {
    gInterrupted = 1;
}

struct TrimProgressState {
    bool bar;
    uint32_t lastShown;
};

int32_t TrimProgress(uint32_t copied, uint32_t total, uint32_t context) {
    TrimProgressState* state = hostsdk::AsPointer<TrimProgressState>(context);
    if (state->bar && total > 0) {
        const int width = 40;
        int filled = int(uint64_t(copied) * width / total);
        fprintf(stderr, "\r[%.*s%*s] %3d%%  %u / %u frames", filled,
                "########################################", width - filled, "",
                int(uint64_t(copied) * 100 / total), copied, total);
        fflush(stderr);
    }
    state->lastShown = copied;
    return gInterrupted ? 0 : 1;
}

} // namespace

int TrimCommand(hostsdk::Plugin& plugin, const Arguments& args) {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> options;
    if (!ParseOptions(args, 0, {"--start", "--frames", "-o"}, &positional, &options))
        return 2;
    uint32_t start = 0, frames = 0;
    bool haveFrames = false;
    std::string out;
    for (auto& [name, value] : options) {
        uint32_t* target = name == "--start" ? &start : name == "--frames" ? &frames : nullptr;
        if (target != nullptr && !ParseUnsigned(value, target)) {
            fprintf(stderr, "sondrel: %s takes a frame number from 0 to 4294967295\n",
                    name.c_str());
            return 2;
        }
        haveFrames = haveFrames || name == "--frames";
        if (name == "-o")
            out = value;
    }
    if (positional.size() != 1 || out.empty() || !haveFrames) {
        fprintf(stderr, "usage: sondrel trim FILE --start N --frames M -o OUT\n");
        return 2;
    }
    OpenedFile file(plugin);
    if (!file.Open(positional[0], false) || !file.Describe())
        return 1;
    unsigned char query[hostsdk::TrimQuery::kSize] = {};
    hostsdk::TrimQuery::Record::Put(query, file.record());
    int32_t result = plugin.Call(hostsdk::kQueryTrim, query, nullptr);
    if (result != hostsdk::ResultNoError) {
        fprintf(stderr, "sondrel: this file cannot be trimmed (QueryTrim answered %s)\n",
                DescribeResult(result).c_str());
        return 1;
    }

    std::u16string destination = hostsdk::Utf8ToUtf16(out);
    TrimProgressState state = {SONDREL_ISATTY(SONDREL_FILENO(stderr)) != 0, 0};
    unsigned char request[hostsdk::TrimRequest::kSize] = {};
    hostsdk::TrimRequest::Record::Put(request, file.record());
    hostsdk::TrimRequest::FirstFrame::Put(request, start);
    hostsdk::TrimRequest::FrameCount::Put(request, frames);
    hostsdk::TrimRequest::Destination::Put(request, FromPointer(destination.c_str()));
    hostsdk::TrimRequest::Progress::Put(request,
                                        uint32_t(reinterpret_cast<uintptr_t>(&TrimProgress)));
    hostsdk::TrimRequest::Context::Put(request, FromPointer(&state));

    // Ctrl-C asks the copy to stop through its callback; the file written so far is valid.
    gInterrupted = 0;
    void (*previous)(int) = signal(SIGINT, OnInterrupt);
    result = plugin.Call(hostsdk::kTrimFile, file.access(), request);
    signal(SIGINT, previous);
    if (state.bar)
        fprintf(stderr, "\n");
    if (result != hostsdk::ResultNoError) {
        fprintf(stderr, "sondrel: TrimFile answered %s\n", DescribeResult(result).c_str());
        return 1;
    }
    if (gInterrupted) {
        fprintf(stderr, "sondrel: interrupted; %s holds the first %u frames\n", out.c_str(),
                state.lastShown);
        return 130;
    }
    return 0;
}

// -- meta --

int MetaCommand(hostsdk::Plugin& plugin, const Arguments& args) {
    using R = hostsdk::MetadataRequest;
    const char* usage = "usage: sondrel meta get FILE TYPE [-o DATAFILE]\n"
                        "       sondrel meta set FILE TYPE DATAFILE\n"
                        "       sondrel meta list FILE\n";
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> options;
    if (args.empty() || !ParseOptions(args, 1, {"-o"}, &positional, &options)) {
        fputs(usage, stderr);
        return 2;
    }
    const std::string& verb = args[0];

    if (verb == "list" && positional.size() == 1 && options.empty()) {
        // Listing is the host's own walk over the file, through its media library.
        std::u16string path = hostsdk::Utf8ToUtf16(positional[0]);
        HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            fprintf(stderr, "sondrel: cannot open %s\n", positional[0].c_str());
            return 1;
        }
        uint32_t count = 0;
        int status = vfwListChunks(handle, nullptr, &count);
        std::vector<TamsicChunk> chunks(count);
        if (status == 0 && count > 0)
            status = vfwListChunks(handle, chunks.data(), &count);
        CloseHandle(handle);
        if (status != 0) {
            fprintf(stderr, "sondrel: cannot list the chunks of %s (error %d)\n",
                    positional[0].c_str(), status);
            return 1;
        }
        for (const TamsicChunk& c : chunks) {
            std::string id;
            for (char ch : c.id)
                id += (ch >= 32 && ch < 127) ? ch : '?';
            printf("%s %10u  at %lld\n", id.c_str(), c.size, static_cast<long long>(c.offset));
        }
        return 0;
    }

    uint32_t type = 0;
    if (verb == "get" && positional.size() == 2) {
        if (!ParseType(positional[1], &type))
            return 2;
        OpenedFile file(plugin);
        if (!file.Open(positional[0], false))
            return 1;
        unsigned char request[R::kSize] = {};
        R::First::Put(request, 1);
        R::Type::Put(request, type);
        R::Size::Put(request, 0); // capacity 0: the size alone
        int32_t result = plugin.Call(hostsdk::kGetMetadata, file.handle(), FromPointer(request));
        std::vector<unsigned char> data;
        if (result == 0 && R::Size::Get(request) > 0) {
            data.resize(R::Size::Get(request));
            R::Size::Put(request, uint32_t(data.size()));
            R::Buffer::Put(request, FromPointer(data.data()));
            result = plugin.Call(hostsdk::kGetMetadata, file.handle(), FromPointer(request));
        }
        if (result != 0) {
            fprintf(stderr, "sondrel: no %s metadata in %s (GetMetadata answered %s)\n",
                    positional[1].c_str(), positional[0].c_str(), DescribeResult(result).c_str());
            return 1;
        }
        data.resize(R::Size::Get(request));
        std::string out;
        for (auto& [name, value] : options)
            out = value;
        FILE* f = out.empty() ? stdout : fopen(out.c_str(), "wb");
        if (f == nullptr) {
            fprintf(stderr, "sondrel: cannot write %s\n", out.c_str());
            return 1;
        }
        bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
        ok = (f == stdout ? fflush(f) : fclose(f)) == 0 && ok;
        return ok ? 0 : 1;
    }

    if (verb == "set" && positional.size() == 3 && options.empty()) {
        if (!ParseType(positional[1], &type))
            return 2;
        std::vector<unsigned char> data;
        if (!ReadWholeFile(positional[2], &data)) {
            fprintf(stderr, "sondrel: cannot read %s\n", positional[2].c_str());
            return 1;
        }
        OpenedFile file(plugin);
        if (!file.Open(positional[0], true))
            return 1;
        unsigned char request[R::kSize] = {};
        R::First::Put(request, 1);
        R::Type::Put(request, type);
        R::Size::Put(request, uint32_t(data.size()));
        R::Buffer::Put(request, FromPointer(data.data()));
        int32_t result = plugin.Call(hostsdk::kSetMetadata, file.handle(), FromPointer(request));
        if (result != 0) {
            fprintf(stderr, "sondrel: SetMetadata answered %s\n", DescribeResult(result).c_str());
            return 1;
        }
        return 0;
    }
    fputs(usage, stderr);
    return 2;
}

// -- timecode --

int TimecodeCommand(hostsdk::Plugin& plugin, const Arguments& args) {
    using T = hostsdk::TimecodeRequest;
    const char* usage = "usage: sondrel timecode get FILE\n"
                        "       sondrel timecode set FILE [--text1 T] [--text2 T] [--text3 T] "
                        "[--text4 T] [--text5 T]\n";
    const std::vector<std::string> names = {"--text1", "--text2", "--text3", "--text4", "--text5"};
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> options;
    if (args.empty() || !ParseOptions(args, 1, names, &positional, &options) ||
        positional.size() != 1 || (args[0] != "get" && args[0] != "set") ||
        (args[0] == "get" && !options.empty())) {
        fputs(usage, stderr);
        return 2;
    }
    unsigned char* fields[5] = {};
    size_t rooms[5] = {T::Text1::kSize, T::Text2::kSize, T::Text3::kSize, T::Text4::kSize,
                       T::Text5::kSize};
    unsigned char request[T::kSize] = {};
    fields[0] = T::Text1::Address(request), fields[1] = T::Text2::Address(request);
    fields[2] = T::Text3::Address(request), fields[3] = T::Text4::Address(request);
    fields[4] = T::Text5::Address(request);

    OpenedFile file(plugin);
    if (!file.Open(positional[0], args[0] == "set"))
        return 1;
    if (args[0] == "get") {
        int32_t result = plugin.Call(hostsdk::kGetTimecode, file.handle(), FromPointer(request));
        if (result != 0) {
            fprintf(stderr, "sondrel: GetTimecode answered %s\n", DescribeResult(result).c_str());
            return 1;
        }
        for (int i = 0; i < 5; ++i)
            printf("text%d: %.*s\n", i + 1,
                   int(strnlen(reinterpret_cast<char*>(fields[i]), rooms[i])),
                   reinterpret_cast<char*>(fields[i]));
        return 0;
    }
    // Texts not given keep what the file holds.
    plugin.Call(hostsdk::kGetTimecode, file.handle(), FromPointer(request));
    for (auto& [name, value] : options) {
        int i = name[6] - '1';
        size_t n = value.size() < rooms[i] - 1 ? value.size() : rooms[i] - 1;
        memset(fields[i], 0, rooms[i]);
        memcpy(fields[i], value.data(), n);
        if (value.size() > hostsdk::kTimecodeTextLimits[i])
            fprintf(stderr, "sondrel: %s is cut to its first %zu characters\n", name.c_str(),
                    hostsdk::kTimecodeTextLimits[i]);
    }
    T::First::Put(request, 1);
    int32_t result = plugin.Call(hostsdk::kSetTimecode, file.handle(), FromPointer(request));
    if (result != 0) {
        fprintf(stderr, "sondrel: SetTimecode answered %s\n", DescribeResult(result).c_str());
        return 1;
    }
    // The plug-in does not report whether the write reached the file: read it back.
    unsigned char check[T::kSize] = {};
    plugin.Call(hostsdk::kGetTimecode, file.handle(), FromPointer(check));
    for (int i = 0; i < 5; ++i) {
        size_t limit = hostsdk::kTimecodeTextLimits[i];
        if (strncmp(reinterpret_cast<char*>(fields[i]),
                    reinterpret_cast<char*>(check) + (fields[i] - request), limit) != 0) {
            fprintf(stderr, "sondrel: the timecode could not be written to %s\n",
                    positional[0].c_str());
            return 1;
        }
    }
    return 0;
}

} // namespace cli
