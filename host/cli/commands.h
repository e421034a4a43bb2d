// The command-line host's commands and what they share: one argument parser, one message
// format, one set of exit statuses, one progress bar, one way to stop on a signal, one way
// to open the input (through hostsdk::HostFile, as an editing host does) and one way to
// write an output (through a temporary file beside it, renamed at the end).
#pragma once

#include "facts/wave_scan.h"

#include <hostsdk/host.h>
#include <hostsdk/host_file.h>

#include <stdint.h>
#include <stdio.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#if defined(_WIN32)
#define CLI_PRINTF_FORMAT __attribute__((format(gnu_printf, 1, 2)))
#else
#define CLI_PRINTF_FORMAT __attribute__((format(printf, 1, 2)))
#endif

namespace cli {

using Arguments = std::vector<std::string>;

// Exit statuses, one per class of failure (listed by `sondrel --help` and the README).
enum Exit : int {
    kExitOk = 0,
    kExitFailure = 1,       // anything not below: out of memory, an internal fault
    kExitUsage = 2,         // unknown option, missing or extra argument, bad value
    kExitCannotOpen = 3,    // the input does not exist or cannot be read
    kExitNotSupported = 4,  // the input is not a WAVE file, or its format cannot be decoded
    kExitDamaged = 5,       // the input is damaged: unreadable header, failed decode
    kExitCannotWrite = 6,   // the output cannot be written, or it is the input
    kExitFailsDelivery = 7, // check: a file was read and breaks a rule of the delivery
    kExitInterrupted = 128, // + the signal's number: 129 SIGHUP, 130 SIGINT, 143 SIGTERM
};

struct Command {
    const char* name;
    const char* synopsis; // after "sondrel "
    const char* help;     // what `sondrel NAME --help` says after the synopsis
    int (*run)(hostsdk::Plugin& plugin, const Arguments& args);
};

// Every command, in the order `sondrel help` lists them.
const std::vector<Command>& Commands();
const Command& CommandNamed(const char* name);

// -- arguments

struct OptionRule {
    const char* name; // "--start", "-o"
    bool takesValue;
};

struct Parsed {
    std::vector<std::string> positional;
    std::map<std::string, std::string> values; // the options given ("" for a flag); last wins
    bool Has(const std::string& name) const { return values.count(name) != 0; }
    std::string Value(const std::string& name) const;
};

// Parses `args` against `options` (every command also knows -h/--help). "--name=value" is
// "--name value"; "--" ends the options; "-" alone is an argument. Answers -1 when the
// command goes on, else the exit status: 0 after printing the help, kExitUsage after saying
// what is wrong (unknown option, missing value, too few or too many arguments).
int ParseArguments(const Command& command, const Arguments& args,
                   const std::vector<OptionRule>& options, size_t minPositional,
                   size_t maxPositional, Parsed* out);

// A usage error of `command`: the message, the synopsis and where the help is. kExitUsage.
int UsageError(const Command& command, const std::string& message);

// A count of frames ("48000") or a time ("1:02.5", "62.5s", "1:00:00"), in frames at `rate`.
bool ParsePosition(const std::string& text, double rate, int64_t* frames);
bool ParseUnsigned(const std::string& text, uint64_t limit, uint64_t* value);

// -- messages: "sondrel COMMAND: FILE: WHAT: WHY [ResultName]" on stderr

// While one of several files runs on a thread of its own, what it prints and says is kept
// here and written out in the order the files were given.
struct Capture {
    std::string out, err;
};
// Sends this thread's Print, Error and Warning to `capture` for its lifetime.
class CaptureScope {
public:
    explicit CaptureScope(Capture* capture);
    ~CaptureScope();
    CaptureScope(const CaptureScope&) = delete;
    CaptureScope& operator=(const CaptureScope&) = delete;

private:
    Capture* previous_;
};

// printf to standard output, or to the thread's capture.
void Print(const char* format, ...) CLI_PRINTF_FORMAT;
// Writes `line` to stderr, or to the thread's capture.
void ToStderr(const std::string& line);
// Writes `bytes` to standard output as they are.
void WriteStdout(const std::string& bytes);
// Standard output could not be written: the first such errno is kept, and the program
// exits with kExitCannotWrite and the system's reason once the command is done.
void NoteStdoutError(int error);
int StdoutError();

void Error(const char* command, const std::string& text);
void Warning(const char* command, const std::string& text);
// " [ResultName]", or " [result N]" for a code that is not ours.
std::string ResultTag(int32_t code);
// "ResultNoError (0)", or the bare number for a code that is not ours.
std::string DescribeResult(int32_t code);
// The system's words for errno `error` ("No such file or directory").
std::string SystemError(int error);
// An output as messages name it: "standard output" for "-", else the path.
std::string OutputName(const std::string& path);
std::string JsonString(const std::string& text);
// The length of the well-formed UTF-8 sequence at `s` (at most `n` bytes), or 0 when the
// bytes there are not one.
size_t Utf8SequenceAt(const unsigned char* s, size_t n);
// "1:02:03.456"
std::string DurationText(double seconds);

// -- the plug-in and files

// Loads the plug-in and calls Startup; prints the reason and returns false on failure.
bool StartPlugin(hostsdk::Plugin& plugin);
// fopen for a UTF-8 path: on Windows through the path's UTF-16 form.
FILE* OpenFileUtf8(const std::string& path, const char* mode);
bool RemoveFileUtf8(const std::string& path);
// A new empty file of ours in the system's temporary folder, named for `path`; "" with
// errno set when none can be made. A process that cannot remove it leaves it to be removed
// as stale by a later run.
std::string CreateStagingFile(const std::string& path);

// The input: what the host read of its header, and the file opened through the importer and
// described (every record), as an editing host opens it.
// A file of ours that is removed when it goes (after the file object that reads it).
struct StagedFile {
    std::string path;
    StagedFile() = default;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile() {
        if (!path.empty())
            RemoveFileUtf8(path);
    }
};

struct Input {
    explicit Input(const hostsdk::Plugin& plugin) : file(plugin) {}
    std::string path;
    WaveScan scan;
    // decode and trim --past-stated-end: a take whose header was last updated before the
    // recording stopped is read from a copy whose sizes count the whole frames after it.
    bool readPastStatedEnd = false;
    StagedFile staged; // declared before `file`, which closes it first
    hostsdk::HostFile file;
    int32_t describeCode = 0; // GetFileInfo's last answer
    uint32_t channels = 0;    // presented channels of every record
    int64_t frames = 0;
    double rate = 0;
    bool sequentialOnly = false;
};

// Opens and describes `path` for `command`. On failure says why in words and answers the
// exit status; kExitOk otherwise. The header's warnings (a truncated data chunk, sizes that
// disagree) are printed unless `quiet`.
int OpenInput(const char* command, const std::string& path, int32_t accessMode, bool quiet,
              Input* in);

// A file that holds audio bytes of which the importer reads no frame is not read as an
// empty take: says why and answers kExitDamaged. Answers -1 for a file with frames, or
// whose data is truly empty.
int RefuseNoFramesFromAudio(const char* command, const Input& in);

// Writes `channelMask` into the extensible fmt chunk of the trimmed copy at `copy`, found by
// its chunks (after the ds64 of an RF64 copy). True when done, or nothing was to be done.
bool RestoreChannelMask(const std::string& copy, uint32_t channelMask);

// The range options that decode and trim share, --start and --frames: CheckRangeOptions
// before the input is opened (their syntax alone), ResolveRange once its rate and length are
// known. Each answers -1 when the command goes on, else the exit status after the message. A
// range reaching past the end ends at the end; a start past the end is a usage error.
int CheckRangeOptions(const Command& command, const Parsed& p);
int ResolveRange(const Command& command, const Parsed& p, const Input& in, int64_t* start,
                 int64_t* frames);

// Moves `f` to `offset` from its start (64-bit on every build); false on failure.
bool SeekTo(FILE* f, int64_t offset);
// Writes `bytes` at `offset` of `f` (a header mended once the frames are known); false on
// failure, with errno set.
bool WriteAt(FILE* f, int64_t offset, const std::vector<unsigned char>& bytes);
// An output header's rate in whole hertz: the nearest that its 32 bits hold. A file may
// declare 2^32 - 1 Hz, which rounds past them.
uint32_t WholeHertz(double rate);

// Where a writing command puts its bytes. A regular file (or a new one) is written as a
// temporary file in the same folder and renamed over the output at the end, so the output
// is whole or untouched; anything else (a FIFO, a device) is written in place, never
// replaced; "-" is standard output.
// --no-clobber: outputs that exist are kept, refused with kExitCannotWrite; set by the
// command before it prepares any output.
void SetNoClobber(bool keep);

class Output {
public:
    Output() = default;
    ~Output() { Abandon(); }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // Refuses an output that is the input (`input`, also through links); creates the
    // temporary file. With `staged`, a device or FIFO output is also written to a temporary
    // file first (in the system's temporary folder) and copied in at Commit: for writers
    // that seek back, such as the importer's trimmed copy; `stagedBytes`, when known, is
    // checked against the room there first. Answers kExitOk or, having said why,
    // kExitCannotWrite.
    int Prepare(const char* command, const std::string& path, const std::string& input,
                bool staged = false, uint64_t stagedBytes = 0);
    // The path the bytes go to now: the temporary file, or the output itself.
    const std::string& WritePath() const { return writePath_; }
    bool IsStdout() const { return path_ == "-"; }
    // The bytes are staged and go into a device, FIFO or standard output at the end.
    bool CopiesOut() const { return copyOut_; }
    // Opens WritePath() for writing (standard output for "-"); null, having said why for
    // `command`, on failure.
    FILE* OpenStream(const char* command);
    // A staged output's device, FIFO or standard output, opened for writing on the first call
    // (null, errno set, when it cannot be).
    FILE* Target();
    // The caller sent the staged bytes into Target() as they landed: Commit only closes it.
    void MarkStreamed() { streamed_ = true; }
    // Closes the stream (when open) and puts the temporary file in place of the output.
    // Answers kExitOk or, having said why, kExitCannotWrite.
    int Commit(const char* command);
    // Closes the stream and removes the temporary file; the output is left as it was.
    void Abandon();

private:
    std::string path_, writePath_;
    bool temporary_ = false;
    bool copyOut_ = false; // a temporary file whose bytes go into a device, FIFO or stdout
    bool streamed_ = false;
    FILE* target_ = nullptr;
    int keptMode_ = -1; // the permissions of the regular file replaced, or -1
    FILE* stream_ = nullptr;
};

// -- many files: info, peaks and meta list over several files and folders at once

struct FileList {
    std::vector<std::string> files;   // in the order given; a folder's files sorted by name
    size_t filesSkipped = 0;          // in folders: hidden files, files neither named nor made WAVE
    size_t foldersSkipped = 0;        // in folders without -r, hidden ones, links back up
    std::vector<std::string> skipped; // each passed over, "PATH (why)", for --verbose
    // Entries of `files` that fail before any command runs on them, by index: a folder that
    // cannot be listed, a folder that holds no WAVE file. Their exit status and words.
    std::map<size_t, std::pair<int, std::string>> refused;
    bool many = false; // more than one file, or a folder: the summary is printed

    void Refuse(const std::string& path, int status, const std::string& why);
};

// The files that `arguments` name: a file as it is; a folder's files named .wav or .bwf (any
// case) whatever their bytes, and its other files whose bytes are WAVE (hidden files passed
// over); its folders, and links to folders, too with `recursive` (never a link back into a
// folder being listed). A folder that holds no WAVE file is refused (kExitNotSupported).
FileList ExpandInputs(const std::vector<std::string>& arguments, bool recursive);
// "-j N": files at once, 1 to 256; the default is the CPUs this process may run on.
bool ParseJobs(const Command& command, const Parsed& parsed, unsigned* jobs, int* status);

// How RunEach runs the files: `strict` fails a file that warned (kExitDamaged); `verbose`
// names every file and folder skipped; `progress` draws files done of total, MB/s and the
// time left on a terminal's stderr while many files run.
struct RunOptions {
    bool strict = false;
    bool verbose = false;
    bool progress = true;
};
// --strict and --verbose as the command was given them.
RunOptions RunOptionsOf(const Parsed& parsed);

// Runs `one` over every file, `jobs` at a time, each on a thread of its own with its own
// capture, and writes each file's output and messages in the order of the list. A single
// file runs on this thread, uncaptured. With many, a last line on stderr counts the files,
// the failures by exit status and the files that warned, by kind. Answers the highest exit
// status of the files (128 + N after signal N).
int RunEach(const char* command, const FileList& list, unsigned jobs,
            const std::function<int(const std::string& path)>& one,
            const RunOptions& options = RunOptions());

// -- signals: SIGINT, SIGTERM and SIGHUP (where there is one) stop writing commands at the
// next frame boundary.

void CatchInterrupts();
int InterruptSignal(); // the signal that arrived, 0 for none

// -- progress: one bar on stderr, only while stderr is a terminal, redrawn at most ten times a
// second, never with --quiet or --json.

class Progress {
public:
    Progress(int64_t total, bool enabled);
    ~Progress() { Finish(); }
    void Update(int64_t done);
    void Finish();
    static bool Terminal();

private:
    int64_t total_;
    bool enabled_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point last_{};
};

// The one block-cache budget option of the commands that decode ("--cache MiB").
constexpr uint64_t kDefaultCacheMiB = 16;
bool ApplyCacheBudget(const Command& command, const Parsed& parsed, int* status);

// What the media library's Win32 answer to a metadata write means, in words.
std::string MetadataWriteFailure(int32_t code);
// Why a GetMetadata failed, in words (the importer's code is a system error).
std::string MetadataReadFailure(int32_t code);
// The same for a write to `in`, which says why a recording never finalized is refused.
std::string MetadataWriteFailure(int32_t code, const Input& in);

int DescribeCommand(hostsdk::Plugin& plugin, const Arguments& args);
int InfoCommand(hostsdk::Plugin& plugin, const Arguments& args);
int DecodeCommand(hostsdk::Plugin& plugin, const Arguments& args);
int TrimCommand(hostsdk::Plugin& plugin, const Arguments& args);
int MetaCommand(hostsdk::Plugin& plugin, const Arguments& args);
int TimecodeCommand(hostsdk::Plugin& plugin, const Arguments& args);
int PeaksCommand(hostsdk::Plugin& plugin, const Arguments& args);
int WaveformCommand(hostsdk::Plugin& plugin, const Arguments& args);
int CheckCommand(hostsdk::Plugin& plugin, const Arguments& args);
int ReportCommand(hostsdk::Plugin& plugin, const Arguments& args);
int LoudnessCommand(hostsdk::Plugin& plugin, const Arguments& args);

} // namespace cli
