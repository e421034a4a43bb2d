/*
 * Gives the commands their common ground: parsing arguments and ranges, wording messages, opening
 * the input, writing outputs, catching signals and showing progress. Parsing and range checks
 * answer -1 to go on and an exit status to stop, while opening and output steps answer kExitOk to
 * go on. An input is scanned, opened and described in that order, so that a failure can be
 * explained from the scan. An output goes through Prepare, OpenStream and then Commit or Abandon;
 * a regular file is written under a temporary name and replaces its target only at Commit. Signals
 * merely set a number that the long loops poll, so a stopped command can still clean up.
 */
#include "commands.h"
#include "timecode.h"
#include "wave_facts.h"

#include <hostsdk/block_cache.h>

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#include <process.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <memory>

namespace cli {

const Command& CommandNamed(const char* name) {
    for (const Command& c : Commands())
        if (strcmp(c.name, name) == 0)
            return c;
    abort(); // every caller names one of ours
}

// -- arguments

std::string Parsed::Value(const std::string& name) const {
    // An absent option and an empty value both answer "", so a caller that must tell them apart
    // asks Has first.
    auto it = values.find(name);
    return it == values.end() ? std::string() : it->second;
}

// Answers the exit status, so that a caller can report and leave in one return statement.
int UsageError(const Command& command, const std::string& message) {
    fprintf(stderr, "sondrel %s: %s\nusage: sondrel %s\n(sondrel %s --help says more)\n",
            command.name, message.c_str(), command.synopsis, command.name);
    return kExitUsage;
}

// Fills `out` and answers -1 to go on; otherwise the command ends with the status answered,
// kExitOk after --help. Arguments are taken from left to right, so an unknown option before --help
// is reported and the help is not printed.
int ParseArguments(const Command& command, const Arguments& args,
                   const std::vector<OptionRule>& options, size_t minPositional,
                   size_t maxPositional, Parsed* out) {
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string a = args[i];
        // A lone "-" is an ordinary argument, not an option, and so is everything after "--",
        // which lets a file name begin with a dash.
        if (optionsEnded || a.size() < 2 || a[0] != '-') {
            out->positional.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        if (a == "-h" || a == "--help") {
            printf("usage: sondrel %s\n\n%s", command.synopsis, command.help);
            return kExitOk;
        }
        std::string value;
        bool inlineValue = false;
        size_t equals = a.find('=');
        // Only long options take a value after "=", split at the first one: "--fps=25" is "--fps"
        // with "25". "-o=x" is looked up whole and refused as unknown.
        if (a.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = a.substr(equals + 1);
            a = a.substr(0, equals);
            inlineValue = true;
        }
        const OptionRule* rule = nullptr;
        for (const OptionRule& o : options)
            if (a == o.name)
                rule = &o;
        if (rule == nullptr)
            return UsageError(command, "unknown option " + a);
        // The next argument is the value whatever it looks like: "-o -" gives "-", and "--start
        // --quiet" gives "--quiet" to --start.
        if (rule->takesValue && !inlineValue) {
            if (i + 1 >= args.size())
                return UsageError(command, a + " needs a value");
            value = args[++i];
        } else if (!rule->takesValue && inlineValue) {
            return UsageError(command, a + " takes no value");
        }
        // A flag is stored with an empty value, so that its key is there to be found. When an
        // option is repeated, the last value wins.
        out->values[a] = value;
    }
    if (out->positional.size() < minPositional)
        return UsageError(command, "missing argument");
    if (out->positional.size() > maxPositional)
        return UsageError(command, "unexpected argument '" + out->positional[maxPositional] + "'");
    return -1;
}

// Accepts decimal digits alone, up to and including `limit`; on failure `*value` keeps what it
// held, which callers use for their defaults.
bool ParseUnsigned(const std::string& text, uint64_t limit, uint64_t* value) {
    // strtoull would itself skip leading blanks and take a sign, turning "-1" into a huge number,
    // so the first character must be a digit.
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = strtoull(text.c_str(), &end, 10);
    // `*end` refuses trailing text as in "12x", and errno refuses a number too large for the type,
    // which strtoull otherwise answers as its maximum.
    if (*end != 0 || errno != 0 || v > limit)
        return false;
    *value = v;
    return true;
}

// Reads a plain number as frames and a text with ":", "." or "s" as a time. At 48000 Hz, "48000"
// is 48000 frames, "1.5" is 72000, and "1:30" is 90 seconds or 4320000 frames. `*frames` is
// written only on success.
bool ParsePosition(const std::string& text, double rate, int64_t* frames) {
    const bool time = text.find_first_of(":.s") != std::string::npos;
    if (!time) {
        uint64_t v = 0;
        if (!ParseUnsigned(text, uint64_t(INT64_MAX), &v))
            return false;
        *frames = int64_t(v);
        return true;
    }
    // [[h:]m:]s[.fraction][s]
    std::string body = text;
    if (!body.empty() && body.back() == 's')
        body.pop_back();
    double seconds = 0;
    size_t at = 0;
    int fields = 0;
    while (true) {
        size_t colon = body.find(':', at);
        std::string part = body.substr(at, colon == std::string::npos ? colon : colon - at);
        if (part.empty() || part[0] < '0' || part[0] > '9')
            return false;
        char* end = nullptr;
        double v = strtod(part.c_str(), &end);
        // Only the last field may have a fraction: "1:02.5" is read, "1.5:00" is refused. The
        // negated comparison refuses NaN as well.
        if (*end != 0 || !(v >= 0) || (colon != std::string::npos && part.find('.') != part.npos))
            return false;
        // Each further field moves the earlier ones up by 60: "1:02:03" goes 1, 62, 3723 seconds.
        // Fields are not held below 60, so "90:00" is an hour and a half.
        seconds = seconds * 60 + v;
        if (++fields > 3)
            return false;
        if (colon == std::string::npos)
            break;
        at = colon + 1;
    }
    // Rounded to the nearest frame. The bound lies below INT64_MAX, so the conversion that follows
    // is defined; infinity fails it too, and NaN fails the first test.
    double f = floor(seconds * rate + 0.5);
    if (!(f >= 0) || f > 9e18)
        return false;
    *frames = int64_t(f);
    return true;
}

// -- messages

void Error(const char* command, const std::string& text) {
    // Messages go to stderr, since stdout may be carrying the output itself when the path is "-".
    fprintf(stderr, "sondrel %s: %s\n", command, text.c_str());
}

void Warning(const char* command, const std::string& text) {
    fprintf(stderr, "sondrel %s: warning: %s\n", command, text.c_str());
}

// Begins with a space, so that it can be appended directly to a message; a code without a name
// shows as " [result 7]".
std::string ResultTag(int32_t code) {
    const char* name = hostsdk::ResultName(code);
    return name != nullptr ? std::string(" [") + name + "]"
                           : " [result " + std::to_string(code) + "]";
}

// The form with the number: "NAME (7)", or "(7)" where the code has no name.
std::string DescribeResult(int32_t code) {
    const char* name = hostsdk::ResultName(code);
    return (name != nullptr ? std::string(name) + " (" : std::string("(")) + std::to_string(code) +
           ")";
}

std::string SystemError(int error) {
    switch (error) {
    // The same words from every C library, so that both builds say the same.
    case ENOENT:
        return "No such file or directory";
    case EACCES:
        return "Permission denied";
    case EISDIR:
        return "Is a directory";
    case ENOSPC:
        return "No space left on device";
    case EROFS:
        return "Read-only file system";
    case EEXIST:
        return "File exists";
    default:
        return strerror(error);
    }
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Rounds to whole milliseconds before splitting into fields, so that a carry reaches them all:
// 59.9996 seconds is 60000 ms and reads 0:01:00.000, not 0:00:60.000. Hours are not wrapped at 24.
std::string DurationText(double seconds) {
    long long ms = llround(seconds * 1000);
    char text[48];
    snprintf(text, sizeof text, "%lld:%02lld:%02lld.%03lld", ms / 3600000, ms / 60000 % 60,
             ms / 1000 % 60, ms % 1000);
    return text;
}

// -- the plug-in and files

bool StartPlugin(hostsdk::Plugin& plugin) {
    // The startup call may come only after the load has succeeded. No command name stands in the
    // message, as none is passed in.
    std::string error;
    if (!plugin.Load(hostsdk::DefaultPluginPath(), &error)) {
        fprintf(stderr, "sondrel: cannot load the importer: %s\n", error.c_str());
        return false;
    }
    unsigned char startup[hostsdk::StartupRecord::kSize] = {};
    plugin.Call(hostsdk::kStartup, startup, nullptr);
    return true;
}

// The narrow fopen of Windows reads a path in the active code page, so the UTF-8 is converted and
// the wide call used; wchar_t has 16 bits there, which is what the casts rest on. Answers null on
// failure, for the caller to report.
FILE* OpenFileUtf8(const std::string& path, const char* mode) {
#if defined(_WIN32)
    std::u16string widePath = hostsdk::Utf8ToUtf16(path);
    std::u16string wideMode = hostsdk::Utf8ToUtf16(mode);
    return _wfopen(reinterpret_cast<const wchar_t*>(widePath.c_str()),
                   reinterpret_cast<const wchar_t*>(wideMode.c_str()));
#else
    return fopen(path.c_str(), mode);
#endif
}

bool RemoveFileUtf8(const std::string& path) {
#if defined(_WIN32)
    std::u16string wide = hostsdk::Utf8ToUtf16(path);
    return _wremove(reinterpret_cast<const wchar_t*>(wide.c_str())) == 0;
#else
    return remove(path.c_str()) == 0;
#endif
}

namespace {

// Turns the importer's code into a message and an exit status, using the scan to say more than the
// code does: a missing chunk may mean no WAVE file at all, no fmt chunk or no data chunk.
int DescribeFailure(const char* command, const Input& in, int32_t code) {
    const std::string& path = in.path;
    const WaveScan& s = in.scan;
    const std::string tag = ResultTag(code);
    switch (code) {
    case hostsdk::ResultMissingChunk:
        if (s.container.empty()) {
            Error(command, path + ": cannot read: not a RIFF/WAVE file" + tag);
        } else {
            Error(command, path + ": cannot read: " +
                               (s.haveFormat ? "no data chunk" : "no fmt chunk") + tag);
        }
        // Of the three cases only a WAVE file without a fmt chunk counts as damaged; the other two
        // are answered as not supported.
        return s.container.empty() || s.haveFormat ? kExitNotSupported : kExitDamaged;
    case hostsdk::ResultUnsupportedFormat:
    case hostsdk::ResultDecoderFailure:
        Error(command, path + ": cannot decode: " +
                           (s.haveFormat ? FormatDescription(s) : std::string("the format")) +
                           (code == hostsdk::ResultUnsupportedFormat
                                ? ": no decoder installed"
                                : ": the codec manager cannot decode it") +
                           tag);
        return kExitNotSupported;
    case hostsdk::ResultBadFile:
        Error(command, path + ": cannot read: the fmt chunk is damaged" + tag);
        return kExitDamaged;
    case hostsdk::ResultBadSampleRate:
        Error(command, path + ": cannot read: the sample rate is 0" + tag);
        return kExitDamaged;
    case hostsdk::ResultOutOfMemory:
        Error(command, path + ": cannot read: out of memory" + tag);
        return kExitFailure;
    default:
        Error(command, path + ": cannot read: the importer refused the file" + tag);
        return kExitNotSupported;
    }
}

} // namespace

// Expects a fresh Input, because the channels are added to what it holds. `quiet` silences the
// scan's warnings alone; errors are still printed. `describeCode` is kept on failure too, so a
// caller can read the code besides the exit status.
int OpenInput(const char* command, const std::string& path, int32_t accessMode, bool quiet,
              Input* in) {
    in->path = path;
    // The scan comes first: it supplies the system's reason when the file cannot be opened, and
    // DescribeFailure later words its message from it.
    in->scan = ScanWave(path);
    if (!in->scan.opened) {
        in->describeCode = hostsdk::ResultCannotOpen;
        Error(command, path + ": cannot open: " + SystemError(in->scan.openError));
        return kExitCannotOpen;
    }
    int32_t code = in->file.Open(path, accessMode);
    if (code != hostsdk::ResultNoError) {
        in->describeCode = code;
        Error(command, path + ": cannot open: " +
                           (accessMode == hostsdk::HostFile::kReadWrite
                                ? "the file cannot be opened for writing (it may be read-only or "
                                  "in use)"
                                : "the importer cannot open it") +
                           ResultTag(code));
        return kExitCannotOpen;
    }
    in->describeCode = in->file.Describe();
    // A description that succeeds but lists no records is a failure as well: the code below reads
    // the first record. It is reported as ResultCannotServe, which ends in DescribeFailure's
    // default message.
    if (in->describeCode != hostsdk::ResultNoError || in->file.Records().empty())
        return DescribeFailure(command, *in,
                               in->describeCode == hostsdk::ResultNoError
                                   ? hostsdk::ResultCannotServe
                                   : in->describeCode);
    const auto& records = in->file.Records();
    in->frames = records.front().frameCount;
    in->rate = records.front().sampleRate;
    // Frames and rate come from the first record, but channels are summed: records presenting 6
    // and 2 channels make 8. One record that can only be read in order makes the whole input so.
    for (const auto& r : records) {
        in->channels += r.presentedChannels;
        in->sequentialOnly = in->sequentialOnly || r.SequentialOnly();
    }
    if (!quiet)
        for (const std::string& w : in->scan.warnings)
            Warning(command, path + ": " + w);
    return kExitOk;
}

// -- output

namespace {

// Compares what the file system says the files are, not their names, so that links and other
// spellings of one path match. False when either does not exist, as with a new output.
bool SameFile(const std::string& a, const std::string& b) {
#if defined(_WIN32)
    auto identity = [](const std::string& path, BY_HANDLE_FILE_INFORMATION* info) {
        std::u16string wide = hostsdk::Utf8ToUtf16(path);
        // An access of 0 asks for attributes only and all sharing is allowed, so a file open
        // elsewhere can still be identified. The backup flag is what lets a folder be opened.
        HANDLE h = CreateFileW(reinterpret_cast<LPCWSTR>(wide.c_str()), 0,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return false;
        BOOL ok = GetFileInformationByHandle(h, info);
        CloseHandle(h);
        return ok != FALSE;
    };
    BY_HANDLE_FILE_INFORMATION x, y;
    return identity(a, &x) && identity(b, &y) && x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
           x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
#else
    struct stat x, y;
    return stat(a.c_str(), &x) == 0 && stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev &&
           x.st_ino == y.st_ino;
#endif
}

// True when `path` names something other than a regular file or nothing: a device, a FIFO.
bool IsSpecial(const std::string& path) {
#if defined(_WIN32)
    std::string lower;
    for (char c : path)
        lower += char(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return lower == "nul" || lower.rfind("\\\\.\\", 0) == 0;
#else
    // stat follows links, so a link to a device counts as the device. A path that does not exist
    // yet is not special.
    struct stat st;
    return stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
#endif
}

// The result ends in a separator on both systems, because CreateTemporaryBeside joins folder and
// name without adding one. An empty TMPDIR counts as unset.
std::string SystemTemporaryFolder() {
#if defined(_WIN32)
    wchar_t folder[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, folder);
    if (n == 0 || n > MAX_PATH)
        return ".\\";
    return hostsdk::Utf16ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(folder), n));
#else
    const char* folder = getenv("TMPDIR");
    return std::string(folder != nullptr && *folder != 0 ? folder : "/tmp") + "/";
#endif
}

// A new file named for `path` in its folder (or in `folder` when one is given), made
// exclusively; its name, or empty with errno set.
std::string CreateTemporaryBeside(const std::string& path, std::string folder = std::string()) {
    size_t slash = path.find_last_of(
#if defined(_WIN32)
        "/\\"
#else
        "/"
#endif
    );
    // The folder keeps its slash: "out/a.svg" gives "out/" and "a.svg", hence
    // "out/.a.svg.sondrel-1234-0.part" for process 1234. Without a slash the folder is empty,
    // meaning the current one. Staying in the target's folder normally keeps both names on one
    // file system, which rename needs.
    if (folder.empty())
        folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Shared by all outputs of the process, so that two of them never try the same name; the
    // process id keeps apart commands running at once.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = folder + "." + name + ".sondrel-" + std::to_string(getpid()) + "-" +
                                std::to_string(counter++) + ".part";
#if defined(_WIN32)
        std::u16string wide = hostsdk::Utf8ToUtf16(candidate);
        int fd = _wopen(reinterpret_cast<const wchar_t*>(wide.c_str()),
                        _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (fd >= 0) {
            _close(fd);
            return candidate;
        }
#else
        // O_EXCL makes creation fail if the name is there already, even as a link, so no existing
        // file is ever truncated.
        int fd = open(candidate.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0) {
            // The output keeps the permissions of the file it replaces.
            struct stat st;
            if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                fchmod(fd, st.st_mode & 07777);
            close(fd);
            return candidate;
        }
#endif
        // Only a name already taken is worth another try; any other error, such as a missing
        // folder, would recur and is left in errno for the caller.
        if (errno != EEXIST)
            return std::string();
    }
    return std::string();
}

bool RenameOver(const std::string& from, const std::string& to) {
#if defined(_WIN32)
    std::u16string a = hostsdk::Utf8ToUtf16(from), b = hostsdk::Utf8ToUtf16(to);
    if (MoveFileExW(reinterpret_cast<LPCWSTR>(a.c_str()), reinterpret_cast<LPCWSTR>(b.c_str()),
                    MOVEFILE_REPLACE_EXISTING) != FALSE)
        return true;
    // Commit words its message from errno, which MoveFileExW does not set.
    errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
    return false;
#else
    // Replaces the target in one step: whoever opens it finds the old file or the new one, not a
    // part.
    return rename(from.c_str(), to.c_str()) == 0;
#endif
}

// Copies the file `from` into the device or FIFO `to`, stopping on a signal.
bool CopyInto(const std::string& from, const std::string& to) {
    std::unique_ptr<FILE, int (*)(FILE*)> in(OpenFileUtf8(from, "rb"), fclose);
    if (!in)
        return false;
    std::unique_ptr<FILE, int (*)(FILE*)> out(OpenFileUtf8(to, "wb"), fclose);
    if (!out)
        return false;
    std::vector<unsigned char> piece(1 << 20);
    size_t n;
    // A write that fails once a signal has come answers true, so that Commit prints no write error
    // for a deliberate stop; InterruptSignal still tells of it.
    while (InterruptSignal() == 0 && (n = fread(piece.data(), 1, piece.size(), in.get())) > 0)
        if (fwrite(piece.data(), 1, n, out.get()) != n)
            return InterruptSignal() != 0;
    // Closing flushes the last buffered bytes, so its result decides too. The pointer is released
    // first, or the stream would be closed twice.
    return !ferror(in.get()) && fclose(out.release()) == 0;
}

} // namespace

// Chooses where the bytes go. "-" means stdout; a device or FIFO is written directly unless
// `staged`, and then through a temporary file; anything else gets a temporary file beside the
// target. Comes before OpenStream, which opens the path chosen here.
int Output::Prepare(const char* command, const std::string& path, const std::string& input,
                    bool staged) {
    path_ = path;
    writePath_ = path;
    // From here a signal stops the command, which then leaves no temporary file behind.
    CatchInterrupts();
    if (path == "-")
        return kExitOk;
    // Must come before anything is created: committing would put the output in the place of the
    // input that is still being read.
    if (!input.empty() && SameFile(path, input)) {
        Error(command, path + ": cannot write: it is the input file (give another output)");
        return kExitCannotWrite;
    }
    const bool special = IsSpecial(path);
    // `writePath_` is still the device itself and `temporary_` is not set, so Commit only closes
    // the stream and Abandon removes nothing.
    if (special && !staged)
        return kExitOk;
    errno = 0;
    // A device or FIFO gets the bytes copied from a file of the system's temporary folder,
    // never a file beside it (in /dev, say).
    writePath_ = special ? CreateTemporaryBeside(path, SystemTemporaryFolder())
                         : CreateTemporaryBeside(path);
    copyOut_ = special;
    if (writePath_.empty()) {
        Error(command, path + ": cannot write: " + SystemError(errno != 0 ? errno : EIO));
        return kExitCannotWrite;
    }
    // Set only once the file exists; it is what permits Commit to move the file and Abandon to
    // delete it.
    temporary_ = true;
    return kExitOk;
}

// The stream stays the Output's own: Commit or Abandon closes it, not the caller. Opening the
// temporary file again keeps the permissions it was created with.
FILE* Output::OpenStream(const char* command) {
    if (path_ == "-") {
        stream_ = stdout;
        return stream_;
    }
    stream_ = OpenFileUtf8(writePath_, "wb");
    if (stream_ == nullptr) {
        Error(command, path_ + ": cannot write: " + SystemError(errno));
        return nullptr;
    }
    // Has to precede the first write to the stream. With a buffer of 1 MiB, a failed write may
    // come to light only at a later write or at the close.
    setvbuf(stream_, nullptr, _IOFBF, 1 << 20);
    return stream_;
}

// Closes first and replaces the target only if that succeeded, so that a file whose last bytes did
// not reach the disk never takes the target's place. Windows also refuses to rename a file opened
// this way.
int Output::Commit(const char* command) {
    bool ok = true;
    errno = 0;
    if (stream_ == stdout)
        ok = fflush(stdout) == 0;
    else if (stream_ != nullptr)
        ok = fclose(stream_) == 0;
    // Cleared even when the close failed, as the stream is gone either way and Abandon must not
    // close it again.
    stream_ = nullptr;
    if (ok && temporary_ && copyOut_)
        ok = CopyInto(writePath_, path_);
    else if (ok && temporary_)
        ok = RenameOver(writePath_, path_);
    // The message is made before Abandon, whose own calls could change errno. An errno still at 0
    // is reported as EIO rather than as success.
    if (!ok) {
        Error(command, path_ + ": cannot write: " + SystemError(errno != 0 ? errno : EIO));
        Abandon();
        return kExitCannotWrite;
    }
    // A rename has used up the temporary file; a copy has left it behind.
    if (copyOut_)
        RemoveFileUtf8(writePath_);
    temporary_ = false;
    return kExitOk;
}

// Can be called more than once, and does nothing after a Commit, because both clear the two
// members it looks at. stdout is not closed, since it belongs to the process.
void Output::Abandon() {
    if (stream_ != nullptr && stream_ != stdout)
        fclose(stream_);
    stream_ = nullptr;
    if (temporary_)
        RemoveFileUtf8(writePath_);
    temporary_ = false;
}

// -- signals

namespace {

// volatile sig_atomic_t is the type that a handler may portably write while the main program reads
// it.
volatile sig_atomic_t gSignal = 0;

// Does nothing but note the number, because little else is allowed in a handler; closing and
// deleting files is left to the code that polls InterruptSignal. A later signal overwrites an
// earlier one.
void OnSignal(int number) {
    gSignal = number;
}

} // namespace

// May be called again, as by each Prepare of a split: it installs the same handlers and leaves a
// signal already noted as it is.
void CatchInterrupts() {
#if defined(_WIN32)
    signal(SIGINT, OnSignal);
    signal(SIGTERM, OnSignal);
#else
    // No SA_RESTART: a write blocked on a pipe returns, and the command stops.
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigset_t set;
    sigemptyset(&set);
    for (int number : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(number, &action, nullptr);
        sigaddset(&set, number);
    }
    // A command started with these blocked stops on them all the same.
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
#endif
}

// 0 until a signal has come, then its number; it is not reset.
int InterruptSignal() {
    return gSignal;
}

// -- progress

bool Progress::Terminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

// Nothing is drawn when stderr goes to a file or pipe. Requiring a positive total also keeps
// Update from dividing by zero.
Progress::Progress(int64_t total, bool enabled)
    : total_(total), enabled_(enabled && total > 0 && Terminal()) {}

void Progress::Update(int64_t done) {
    if (!enabled_)
        return;
    auto now = std::chrono::steady_clock::now();
    // Redraws at most every 100 ms, but the first call and the one that reaches the total get
    // through at once.
    if (shown_ && now - last_ < std::chrono::milliseconds(100) && done < total_)
        return;
    last_ = now;
    shown_ = true;
    // The bar has 40 places: 30 of 120 frames give 25% and 10 marks, padded with 30 blanks. The
    // carriage return draws each state over the last.
    int percent = int(done * 100 / total_);
    int filled = int(done * 40 / total_);
    fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "########################################",
            40 - filled, "", percent);
    fflush(stderr);
}

void Progress::Finish() {
    // The drawn line is 47 characters wide: 42 for the bar with its brackets, a space and 4 for
    // the percentage. Blanks of that width wipe it, so that a following message starts on a clean
    // line.
    if (enabled_ && shown_)
        fprintf(stderr, "\r%*s\r", 47, "");
    shown_ = false;
    enabled_ = false;
}

// Sets the budget also when --cache is absent, to the default. `*status` is written only when the
// answer is false. The shift turns MiB into bytes, 4096 becoming 4 GiB in 64 bits.
bool ApplyCacheBudget(const Command& command, const Parsed& parsed, int* status) {
    uint64_t mib = kDefaultCacheMiB;
    if (parsed.Has("--cache") && !ParseUnsigned(parsed.Value("--cache"), 4096, &mib)) {
        *status = UsageError(command, "--cache takes a budget in MiB, 0 to 4096");
        return false;
    }
    hostsdk::BlockCache::Get().SetBudget(mib << 20);
    return true;
}

// Lets a mistyped range fail before any file is opened. Answers -1 to go on.
int CheckRangeOptions(const Command& command, const Parsed& p) {
    FrameRate rate;
    if (p.Has("--fps") && !ParseFrameRate(p.Value("--fps"), &rate))
        return UsageError(command, "--fps takes a timecode rate such as 25, 29.97 or 30000/1001");
    for (const char* option : {"--start", "--frames"}) {
        if (!p.Has(option))
            continue;
        // The syntax alone: a timecode's rate and reference come with the input.
        const std::string text = p.Value(option);
        Timecode tc;
        int64_t check = 0;
        // The rate of 1 is a placeholder, as only whether the text parses matters; `check` is
        // thrown away.
        if (LooksLikeTimecode(text) ? ParseTimecode(text, &tc) : ParsePosition(text, 1, &check))
            continue;
        std::string why;
        // Called for the wording in `why` alone, so that a syntax error reads the same here as in
        // ResolveRange.
        ResolvePosition(text, RangeContext(), false, 0, &check, &why);
        return UsageError(command, std::string(option) + " " + why);
    }
    return -1;
}

// Answers -1 with a range that lies within the file, else the exit status after the message.
// Without options the range is the whole file.
int ResolveRange(const Command& command, const Parsed& p, const Input& in, int64_t* start,
                 int64_t* frames) {
    *start = 0;
    *frames = in.frames;
    RangeContext context;
    context.sampleRate = in.rate;
    context.frames = in.frames;
    context.haveReference = in.scan.haveBext;
    context.timeReference = in.scan.bext.timeReference;
    // --fps overrides the file's own rate. The facts are read only when a timecode was typed,
    // since frames and plain times need no timecode rate.
    if (p.Has("--fps")) {
        context.haveRate = ParseFrameRate(p.Value("--fps"), &context.rate);
        context.rateSource = "--fps " + p.Value("--fps");
    } else if (LooksLikeTimecode(p.Value("--start")) || LooksLikeTimecode(p.Value("--frames"))) {
        const WaveFacts facts = ReadFacts(in.path, in.scan);
        context.haveRate = facts.haveIxml && ParseFrameRate(facts.ixml.timecodeRate, &context.rate);
        context.rateSource = "the iXML timecode rate";
    }
    std::string why;
    if (p.Has("--start") && !ResolvePosition(p.Value("--start"), context, false, 0, start, &why))
        return UsageError(command, "--start " + p.Value("--start") + " " + why);
    // A start exactly at the end is accepted and gives a range of 0 frames.
    if (*start > in.frames)
        return UsageError(command, "--start " + p.Value("--start") + " lies beyond the end (" +
                                       std::to_string(in.frames) + " frames)");
    // Resolved after the start, which it is given. The length is then cut to what remains: 500
    // frames from 900 in a file of 1000 become 100, and the whole-file default is shortened in the
    // same way.
    if (p.Has("--frames") &&
        !ResolvePosition(p.Value("--frames"), context, true, *start, frames, &why))
        return UsageError(command, "--frames " + p.Value("--frames") + " " + why);
    *frames = std::min(*frames, in.frames - *start);
    return -1;
}

} // namespace cli
