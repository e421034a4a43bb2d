// The command-line host's commands on fuzzed files, run in-process through the same command
// table as the `sondrel` program: four bytes of options (the seeds' request-shape bytes, of
// which the first two are used), then a WAVE file.
//   info FILE --json   must print one valid JSON object, with the same keys in the same order
//                      for every file that describes (the reference: a plain PCM file) and
//                      those of the documented failure object for every file that does not;
//                      the exit status is 0 exactly when the file describes;
//   decode FILE -o OUT [--raw] [--sequential] [--request N] [--start S --frames F]
//                      must end with a documented status; on success OUT holds exactly the
//                      frames asked for (as info reported them) as a float WAVE file or raw
//                      floats; on failure OUT does not exist; either way no temporary file
//                      is left in its folder.
//   decode FILE --split -o FOLDER [--start S --frames F]
//                      the same statuses; on success FOLDER holds one mono float WAVE file
//                      per channel with the frames asked for, whatever the iXML names its
//                      tracks, and nothing is written outside FOLDER; on failure it is empty.
// First byte: bit 0 --raw, bit 1 --sequential, bit 2 --request of (bits 4-7) + 1 frames,
// bit 3 --start 3 --frames 50 (for the split too). Second byte: bit 2 the split as well.
#include "fuzz_session.h"

#include <commands.h>
#include <hostsdk/little_endian.h>

#include <ctype.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char* kTarget = "cli_fuzz";

// Sanitizer reports go where stderr went before the commands' own messages were silenced.
extern "C" __attribute__((weak)) void __sanitizer_set_report_fd(void* fd);

// stdout goes to a file and stderr to nowhere while a command runs: the commands' messages
// are not findings, and a long run must not drown in them.
class Silenced {
public:
    explicit Silenced(const std::string& stdoutPath) {
        KeepStderr();
        fflush(stdout);
        fflush(stderr);
        savedOut_ = dup(1);
        int out = open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int null = open("/dev/null", O_WRONLY);
        dup2(out, 1);
        dup2(null, 2);
        close(out);
        close(null);
    }
    ~Silenced() { Restore(); }
    static void Restore() {
        if (savedOut_ < 0)
            return;
        fflush(stdout);
        fflush(stderr);
        dup2(savedOut_, 1);
        // savedErr_ is set whenever savedOut_ is.
        dup2(savedErr_, 2);
        close(savedOut_);
        savedOut_ = -1;
    }
    // Once per process: a copy of the real stderr that outlives every silenced command.
    static void KeepStderr() {
        if (savedErr_ >= 0)
            return;
        savedErr_ = dup(2);
        if (__sanitizer_set_report_fd != nullptr)
            __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(savedErr_)));
    }

private:
    static int savedOut_;
    static int savedErr_;
};
int Silenced::savedOut_ = -1;
int Silenced::savedErr_ = -1;

[[noreturn]] void Violation(const char* invariant, const std::string& detail = "") {
    Silenced::Restore();
    if (!detail.empty())
        fprintf(stderr, "%s: %s\n", kTarget, detail.c_str());
    fuzzing::Violation(kTarget, invariant);
}

// -- a small JSON reader: enough to tell valid JSON and to list an object's keys in order

struct Json {
    enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
    std::string text; // a string's value
    double number = 0;
    std::vector<Json> items;                           // an array's
    std::vector<std::pair<std::string, Json>> members; // an object's, in order
    const Json* Member(const char* key) const {
        for (const auto& m : members)
            if (m.first == key)
                return &m.second;
        return nullptr;
    }
    std::vector<std::string> Keys() const {
        std::vector<std::string> keys;
        for (const auto& m : members)
            keys.push_back(m.first);
        return keys;
    }
};

class JsonReader {
public:
    explicit JsonReader(const std::string& s) : s_(s) {}
    // The whole text is one value, with nothing after it but white space.
    bool ReadDocument(Json* out) {
        if (!Value(out, 0))
            return false;
        Space();
        return at_ == s_.size();
    }

private:
    void Space() {
        while (at_ < s_.size() && strchr(" \t\r\n", s_[at_]) != nullptr)
            ++at_;
    }
    bool Literal(const char* word) {
        size_t n = strlen(word);
        if (s_.compare(at_, n, word) != 0)
            return false;
        at_ += n;
        return true;
    }
    bool String(std::string* out) {
        if (at_ >= s_.size() || s_[at_] != '"')
            return false;
        ++at_;
        while (at_ < s_.size()) {
            unsigned char c = static_cast<unsigned char>(s_[at_++]);
            if (c == '"')
                return true;
            if (c < 0x20)
                return false; // control characters must be escaped
            if (c != '\\') {
                out->push_back(char(c));
                continue;
            }
            if (at_ >= s_.size())
                return false;
            char e = s_[at_++];
            if (e == 'u') {
                if (at_ + 4 > s_.size())
                    return false;
                for (int i = 0; i < 4; ++i)
                    if (!isxdigit(static_cast<unsigned char>(s_[at_ + i])))
                        return false;
                out->append(s_, at_ - 2, 6);
                at_ += 4;
            } else if (strchr("\"\\/bfnrt", e) != nullptr) {
                out->push_back(e);
            } else {
                return false;
            }
        }
        return false;
    }
    bool Number(double* out) {
        size_t start = at_;
        if (at_ < s_.size() && s_[at_] == '-')
            ++at_;
        if (at_ >= s_.size() || !isdigit(static_cast<unsigned char>(s_[at_])))
            return false;
        if (s_[at_] == '0')
            ++at_;
        else
            while (at_ < s_.size() && isdigit(static_cast<unsigned char>(s_[at_])))
                ++at_;
        if (at_ < s_.size() && s_[at_] == '.') {
            ++at_;
            if (at_ >= s_.size() || !isdigit(static_cast<unsigned char>(s_[at_])))
                return false;
            while (at_ < s_.size() && isdigit(static_cast<unsigned char>(s_[at_])))
                ++at_;
        }
        if (at_ < s_.size() && (s_[at_] == 'e' || s_[at_] == 'E')) {
            ++at_;
            if (at_ < s_.size() && (s_[at_] == '+' || s_[at_] == '-'))
                ++at_;
            if (at_ >= s_.size() || !isdigit(static_cast<unsigned char>(s_[at_])))
                return false;
            while (at_ < s_.size() && isdigit(static_cast<unsigned char>(s_[at_])))
                ++at_;
        }
        *out = strtod(s_.substr(start, at_ - start).c_str(), nullptr);
        return true;
    }
    bool Value(Json* out, int depth) {
        if (depth > 32)
            return false;
        Space();
        if (at_ >= s_.size())
            return false;
        char c = s_[at_];
        if (c == '{') {
            out->kind = Json::kObject;
            ++at_;
            Space();
            if (at_ < s_.size() && s_[at_] == '}')
                return ++at_, true;
            for (;;) {
                Space();
                std::string key;
                if (!String(&key))
                    return false;
                Space();
                if (at_ >= s_.size() || s_[at_++] != ':')
                    return false;
                Json value;
                if (!Value(&value, depth + 1))
                    return false;
                out->members.emplace_back(std::move(key), std::move(value));
                Space();
                if (at_ >= s_.size())
                    return false;
                if (s_[at_] == '}')
                    return ++at_, true;
                if (s_[at_++] != ',')
                    return false;
            }
        }
        if (c == '[') {
            out->kind = Json::kArray;
            ++at_;
            Space();
            if (at_ < s_.size() && s_[at_] == ']')
                return ++at_, true;
            for (;;) {
                Json value;
                if (!Value(&value, depth + 1))
                    return false;
                out->items.push_back(std::move(value));
                Space();
                if (at_ >= s_.size())
                    return false;
                if (s_[at_] == ']')
                    return ++at_, true;
                if (s_[at_++] != ',')
                    return false;
            }
        }
        if (c == '"') {
            out->kind = Json::kString;
            return String(&out->text);
        }
        if (Literal("null")) {
            out->kind = Json::kNull;
            return true;
        }
        if (Literal("true") || Literal("false")) {
            out->kind = Json::kBool;
            return true;
        }
        out->kind = Json::kNumber;
        return Number(&out->number);
    }

    const std::string& s_;
    size_t at_ = 0;
};

// -- running commands

struct Run {
    int status = 0;
    std::string out; // what it printed on stdout
};

std::string Join(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words)
        out += (out.empty() ? "" : " ") + w;
    return out;
}

Run RunCommand(fuzzing::Session& s, const char* name, const cli::Arguments& args) {
    const std::string outPath = s.Path("stdout.txt");
    Run run;
    // The commands catch SIGINT and SIGTERM to stop at a frame boundary; the engine's own
    // handlers come back after each command.
    struct sigaction oldInt, oldTerm, oldHup;
    sigaction(SIGINT, nullptr, &oldInt);
    sigaction(SIGTERM, nullptr, &oldTerm);
    sigaction(SIGHUP, nullptr, &oldHup);
    {
        Silenced quiet(outPath);
        run.status = cli::CommandNamed(name).run(s.MutablePlugin(), args);
    }
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    sigaction(SIGHUP, &oldHup, nullptr);
    std::vector<uint8_t> bytes = fuzzing::Session::ReadFile(outPath);
    run.out.assign(bytes.begin(), bytes.end());
    return run;
}

// The key orders every file shares: a plain PCM file's answer, and a missing file's.
struct References {
    std::vector<std::string> described, failed;
};

Json InfoJson(fuzzing::Session& s, const std::string& path, int* status) {
    Run run = RunCommand(s, "info", {path, "--json"});
    *status = run.status;
    Json json;
    if (!JsonReader(run.out).ReadDocument(&json) || json.kind != Json::kObject)
        Violation("info --json printed no valid JSON object", "info " + path + ": " + run.out);
    return json;
}

const References& Reference(fuzzing::Session& s) {
    static const References refs = [&] {
        References r;
        const std::string path = s.Path("reference.wav");
        // 16-bit stereo PCM at 8 kHz, 4 frames.
        const uint8_t wave[] = {'R',  'I',  'F', 'F', 52, 0,    0,  0,  'W', 'A', 'V', 'E',
                                'f',  'm',  't', ' ', 16, 0,    0,  0,  1,   0,   2,   0,
                                0x40, 0x1F, 0,   0,   0,  0x7D, 0,  0,  4,   0,   16,  0,
                                'd',  'a',  't', 'a', 16, 0,    0,  0,  1,   2,   3,   4,
                                5,    6,    7,   8,   9,  10,   11, 12, 13,  14,  15,  16};
        fuzzing::Session::WriteFile(path, wave, sizeof wave);
        int status = 0;
        r.described = InfoJson(s, path, &status).Keys();
        if (status != 0)
            Violation("the reference file does not describe");
        r.failed = InfoJson(s, s.Path("missing.wav"), &status).Keys();
        if (status == 0)
            Violation("a missing file describes");
        return r;
    }();
    return refs;
}

void CheckObjects(const Json* list, const std::vector<std::string>& keys, const char* what) {
    if (list == nullptr || list->kind != Json::kArray)
        Violation("info --json: a list is missing or no list", what);
    for (const Json& item : list->items)
        if (item.kind != Json::kObject || item.Keys() != keys)
            Violation("info --json: a list entry has other keys", what);
}

int64_t Integer(const Json* value) {
    return value != nullptr && value->kind == Json::kNumber ? int64_t(value->number) : -1;
}

uint32_t LE32(const std::vector<uint8_t>& b, size_t at) {
    return hostsdk::LE32(b.data() + at);
}

// The data bytes of a float WAVE file as the decoder wrote it, or -1 when it is none.
int64_t FloatWaveDataBytes(const std::vector<uint8_t>& b, uint32_t channels) {
    if (b.size() < 12 || memcmp(b.data(), "RIFF", 4) != 0 || memcmp(b.data() + 8, "WAVE", 4) != 0)
        return -1;
    bool formatSeen = false;
    for (size_t at = 12; at + 8 <= b.size();) {
        const uint32_t size = LE32(b, at + 4);
        if (memcmp(b.data() + at, "fmt ", 4) == 0) {
            if (size < 16 || at + 8 + 16 > b.size())
                return -1;
            const uint16_t tag = hostsdk::LE16(&b[at + 8]);
            const uint16_t ch = hostsdk::LE16(&b[at + 10]);
            const uint16_t bits = hostsdk::LE16(&b[at + 22]);
            if ((tag != 3 && tag != 0xFFFE) || ch != channels || bits != 32)
                return -1;
            formatSeen = true;
        } else if (memcmp(b.data() + at, "data", 4) == 0) {
            if (!formatSeen || at + 8 + uint64_t(size) > b.size())
                return -1;
            return size;
        }
        at += 8 + uint64_t(size) + (size & 1);
    }
    return -1;
}

bool OnlyFiles(const fuzzing::Session& s, std::initializer_list<const char*> names) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(s.Path(""), error)) {
        const std::string name = entry.path().filename().string();
        bool known = false;
        for (const char* n : names)
            known = known || name == n;
        if (!known)
            return false;
    }
    return true;
}

// decode --split: one mono file per channel in its folder, named from the file's own iXML,
// and never a file anywhere else; a failure leaves the folder empty.
void CheckSplit(fuzzing::Session& s, const std::string& path, const Json& info, bool described,
                bool ranged) {
    const std::string folder = s.Path("split");
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::filesystem::create_directory(folder, ignored);
    cli::Arguments args = {path, "--split", "-o", folder, "--quiet"};
    if (ranged)
        args.insert(args.end(), {"--start", "3", "--frames", "50"});
    const int status = RunCommand(s, "decode", args).status;
    if (!OnlyFiles(s, {"input.wav", "stdout.txt", "reference.wav", "split"}))
        Violation("decode --split wrote beside its folder");
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ignored)) {
        if (!entry.is_regular_file() || entry.path().parent_path() != folder)
            Violation("decode --split made something other than files in its folder",
                      entry.path().string());
        files.push_back(entry.path().string());
    }
    switch (status) {
    case cli::kExitOk: {
        if (!described)
            Violation("decode --split succeeded on a file that info cannot describe");
        const int64_t frames = Integer(info.Member("frameCount"));
        const int64_t channels = info.Member("channels")->kind == Json::kArray
                                     ? Integer(info.Member("fileChannels"))
                                     : Integer(info.Member("presentedChannels"));
        const int64_t expected = ranged ? std::min<int64_t>(50, frames - 3) : frames;
        if (int64_t(files.size()) != channels)
            Violation("decode --split made other than one file per channel",
                      std::to_string(files.size()) + " files for " + std::to_string(channels) +
                          " channels");
        for (const std::string& f : files)
            if (f.size() < 4 || f.compare(f.size() - 4, 4, ".wav") != 0 ||
                FloatWaveDataBytes(fuzzing::Session::ReadFile(f), 1) != expected * 4)
                Violation("a split file does not hold the frames asked for", f);
        break;
    }
    case cli::kExitUsage:
        if (!ranged || !described || Integer(info.Member("frameCount")) >= 3)
            Violation("decode --split answered a usage error", Join(args));
        [[fallthrough]];
    case cli::kExitNotSupported:
    case cli::kExitDamaged:
        if (!files.empty())
            Violation("a split that failed left files", files.front());
        break;
    default:
        Violation("decode --split ended with a status of no fuzzed file's making",
                  Join(args) + ": " + std::to_string(status));
    }
    std::filesystem::remove_all(folder, ignored);
}

// loudness --json: one object with every key whatever the file, each figure a number or null
// (never a word such as -inf), and a status of the file's making.
void CheckLoudness(fuzzing::Session& s, const std::string& path) {
    const Run run = RunCommand(s, "loudness", {path, "--json", "--quiet"});
    Json json;
    if (!JsonReader(run.out).ReadDocument(&json) || json.kind != Json::kObject)
        Violation("loudness --json printed no valid JSON object", run.out);
    for (const char* key : {"loudnessValue", "loudnessRange", "maxTruePeakLevel",
                            "maxMomentaryLoudness", "maxShortTermLoudness", "samplePeak"}) {
        const Json* v = json.Member(key);
        if (v == nullptr || (v->kind != Json::kNumber && v->kind != Json::kNull))
            Violation("loudness --json has no figure for one of its measures",
                      key + (": " + run.out));
    }
    if (json.Member("channels") == nullptr || json.Member("channels")->kind != Json::kArray)
        Violation("loudness --json has no channel list", run.out);
    if (run.status != 0 && run.status != cli::kExitNotSupported &&
        run.status != cli::kExitDamaged && run.status != cli::kExitCannotOpen)
        Violation("loudness ended with a status of no fuzzed file's making",
                  std::to_string(run.status));
}

// info --json: the same keys as every other file's, and every object with its own.
Json CheckInfo(fuzzing::Session& s, const References& refs, const std::string& path,
               bool* describedOut) {
    int infoStatus = 0;
    Json info = InfoJson(s, path, &infoStatus);
    const bool described = infoStatus == cli::kExitOk;
    if (info.Keys() != (described ? refs.described : refs.failed))
        Violation("info --json: the keys differ from every other file's",
                  "status " + std::to_string(infoStatus) + ": " + Join(info.Keys()));
    if (described) {
        CheckObjects(info.Member("chunks"), {"id", "size", "offset"}, "chunks");
        CheckObjects(info.Member("info"), {"id", "text"}, "info");
        const Json* bext = info.Member("bext");
        if (bext->kind != Json::kNull &&
            (bext->kind != Json::kObject ||
             bext->Keys() !=
                 std::vector<std::string>{
                     "description", "originator", "originatorReference", "originationDate",
                     "originationTime", "timeReference", "timeReferenceText", "version", "umid",
                     "codingHistory", "loudnessValue", "loudnessRange", "maxTruePeakLevel",
                     "maxMomentaryLoudness", "maxShortTermLoudness", "timeReferenceTimecode"}))
            Violation("info --json: bext has other keys");
        CheckObjects(info.Member("cues"),
                     {"id", "position", "label", "note", "length", "purpose", "text"}, "cues");
        auto checkObject = [](const Json* object, const std::vector<std::string>& keys,
                              const char* what) {
            if (object->kind != Json::kNull &&
                (object->kind != Json::kObject || object->Keys() != keys))
                Violation("info --json: an object has other keys", what);
        };
        const Json* sampler = info.Member("sampler");
        checkObject(sampler,
                    {"manufacturer", "product", "samplePeriod", "midiUnityNote",
                     "midiPitchFraction", "smpteFormat", "smpteOffset", "loops"},
                    "sampler");
        if (sampler->kind == Json::kObject)
            CheckObjects(sampler->Member("loops"),
                         {"cuePointId", "type", "start", "end", "fraction", "playCount"}, "loops");
        const Json* peak = info.Member("peak");
        checkObject(peak, {"version", "timeStamp", "channels"}, "peak");
        if (peak->kind == Json::kObject)
            CheckObjects(peak->Member("channels"), {"index", "value", "position"}, "peak");
        const Json* ixml = info.Member("ixml");
        checkObject(ixml,
                    {"project", "scene", "take", "tape", "note", "circled", "timecodeRate",
                     "timecodeFlag", "fileUid", "tracks"},
                    "ixml");
        if (ixml->kind == Json::kObject)
            CheckObjects(ixml->Member("tracks"), {"channelIndex", "interleaveIndex", "name"},
                         "tracks");
        const Json* channels = info.Member("channels");
        if (channels->kind != Json::kNull)
            CheckObjects(channels, {"index", "resultCode", "warning"}, "channels");
    }
    *describedOut = described;
    return info;
}

// decode: a success holds the frames asked for, a failure leaves no output.
void CheckDecode(fuzzing::Session& s, const std::string& path, uint8_t options, const Json& info,
                 bool described) {
    const std::string out = s.Path("decoded.wav");
    cli::Arguments args = {path, "-o", out, "--quiet"};
    if (options & 1)
        args.push_back("--raw");
    if (options & 2)
        args.push_back("--sequential");
    if (options & 4)
        args.insert(args.end(), {"--request", std::to_string((options >> 4) + 1)});
    const bool ranged = (options & 8) != 0;
    if (ranged)
        args.insert(args.end(), {"--start", "3", "--frames", "50"});
    const int status = RunCommand(s, "decode", args).status;
    if (!OnlyFiles(s, {"input.wav", "decoded.wav", "stdout.txt", "reference.wav"}))
        Violation("decode left a file behind");
    const bool exists = std::filesystem::exists(out);
    switch (status) {
    case cli::kExitOk: {
        if (!described)
            Violation("decode succeeded on a file that info cannot describe");
        const int64_t frames = Integer(info.Member("frameCount"));
        const Json* perChannel = info.Member("channels");
        const int64_t channels = perChannel->kind == Json::kArray
                                     ? Integer(info.Member("fileChannels"))
                                     : Integer(info.Member("presentedChannels"));
        int64_t expected = frames;
        if (ranged)
            expected = std::min<int64_t>(50, frames - 3);
        const std::vector<uint8_t> bytes = fuzzing::Session::ReadFile(out);
        const int64_t dataBytes =
            (options & 1) ? int64_t(bytes.size()) : FloatWaveDataBytes(bytes, uint32_t(channels));
        if (!exists || dataBytes != expected * channels * 4)
            Violation("a decode that succeeded does not hold the frames asked for",
                      Join(args) + ": " + std::to_string(dataBytes) + " bytes for " +
                          std::to_string(expected) + " frames of " + std::to_string(channels) +
                          " channels");
        break;
    }
    case cli::kExitUsage:
        // Only a start past the end is the input's doing.
        if (!ranged || !described || Integer(info.Member("frameCount")) >= 3)
            Violation("decode answered a usage error", Join(args));
        [[fallthrough]];
    case cli::kExitNotSupported:
    case cli::kExitDamaged:
        if (exists)
            Violation("a decode that failed left an output");
        break;
    default:
        Violation("decode ended with a status of no fuzzed file's making",
                  Join(args) + ": " + std::to_string(status));
    }
    std::error_code ignored;
    std::filesystem::remove(out, ignored);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Silenced::KeepStderr();
    fuzzing::Session& s = fuzzing::Session::Get();
    Reference(s);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4)
        return 0;
    fuzzing::Session& s = fuzzing::Session::Get();
    const References& refs = Reference(s);
    const uint8_t options = data[0];
    const std::string path = s.Path("input.wav");
    if (!fuzzing::Session::WriteFile(path, data + 4, size - 4))
        return 0;

    bool described = false;
    const Json info = CheckInfo(s, refs, path, &described);
    CheckDecode(s, path, options, info, described);
    // The seeds' second byte is 4: each of them is split as well.
    if (data[1] & 4)
        CheckSplit(s, path, info, described, (options & 8) != 0);
    CheckLoudness(s, path);
    s.EndInput();
    return 0;
}
