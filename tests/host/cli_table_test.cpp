// `sondrel` as a user meets it, one row per case: the command, its exit status, what it says,
// and the state of its output and of its input afterwards. The input is never changed; an
// output is whole, absent or left as it was, never half-written.
#include "support/media.h"
#include "support/plugin_fixture.h"

#include "commands.h"
#include "io/float_wave.h"
#include "facts/wave_scan.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <stdio.h>
#include <string.h>
#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <functional>
#include <sstream>

using namespace testing_support;

namespace {

// Runs the command line program once per table row and compares its exit status, messages, output
// file and input file with what the row expects. The table test builds its input files once in a
// shared folder, then takes the rows in order: clean up, set up, run, check, verify. Rows with a
// pending signal start the program directly through fork and exec, while the others go through a
// shell. Further tests check the float WAVE header against libsndfile, the printed levels against
// sox, and the waveform drawing against the decoded samples.
enum class Out {
    kAbsent,    // no output file
    kUntouched, // the file that was there holds what it held
    kEmpty,     // an empty file
    kFrames,    // a valid WAVE file of exactly `frames` frames
    kSomeFrames // a valid WAVE file of more than 0 and fewer than `frames` frames
};

using Hook = std::function<std::string(const std::string& dir)>; // "" or why a row is skipped
using Check = std::function<void(const std::string& dir)>;

struct Row {
    // The defaults describe a command that leaves no output file and whose stdout is not compared,
    // so a plain error row needs only its first four values.
    Row(const char* name, std::string command, int exit, std::string stderrHas,
        Out out = Out::kAbsent, int64_t frames = 0, std::string stdoutIs = "\x01",
        int pendingSignal = 0, Hook setup = nullptr, Check verify = nullptr)
        : name(name), command(std::move(command)), exit(exit), stderrHas(std::move(stderrHas)),
          out(out), frames(frames), stdoutIs(std::move(stdoutIs)), pendingSignal(pendingSignal),
          setup(std::move(setup)), verify(std::move(verify)) {}
    const char* name;
    std::string command; // {cli}, {dir}, {in}, {out}, {big}, {trunc}, {junk}, {surround}
    // For a pipeline this is the status of its last command, so a row ending in grep expects 0
    // when grep finds its line. A command stopped by a signal gives 128 plus the signal number:
    // 129 for SIGHUP, 130 for SIGINT, 143 for SIGTERM.
    int exit;
    // A part of stderr, not the whole. Left empty with exit 0 it demands that stderr be empty;
    // left empty with another status it matches whatever was said.
    std::string stderrHas;
    Out out;
    // The exact count for kFrames and an upper bound, itself excluded, for kSomeFrames. The other
    // outcomes ignore it.
    int64_t frames;
    std::string stdoutIs; // "\x01": not checked
    int pendingSignal;    // started with this signal blocked and pending
    // Runs after the shared clean-up and before the command, so files it makes are there when the
    // command starts.
    Hook setup;
    // Runs last, after the shared checks, for what the other fields cannot express.
    Check verify;
};

std::string Replace(std::string text, const std::string& key, const std::string& value) {
    // The search starts again from the front after each replacement, so a value that contains its
    // own key, or an empty key, would loop forever.
    for (size_t at; (at = text.find(key)) != std::string::npos;)
        text.replace(at, key.size(), value);
    return text;
}

// The frames of a valid WAVE file at `path` (its RIFF size and data size agree with its
// length, and the data is whole frames), or -1.
int64_t WaveFrames(const std::string& path) {
    Bytes b = ReadFile(path);
    // The length test comes first because the later ones read the first 8 bytes. The RIFF size
    // leaves out its own 8-byte header, hence the 8 added.
    if (b.size() < 12 || memcmp(b.data(), "RIFF", 4) != 0 || At32(b, 4) + 8u != b.size())
        return -1;
    // Stays 0 until a fmt chunk is met, so a data chunk that comes before it makes the file
    // invalid.
    uint32_t blockAlign = 0;
    for (size_t at = 12; at + 8 <= b.size();) {
        uint32_t size = At32(b, at + 4);
        // Block align sits 12 bytes into the fmt body, which starts 8 bytes after the chunk id: 8
        // + 12 = 20.
        if (memcmp(&b[at], "fmt ", 4) == 0)
            blockAlign = At16(b, at + 20);
        if (memcmp(&b[at], "data", 4) == 0) {
            // The data chunk, with its pad byte if the size is odd, has to end exactly at the end
            // of the file. Trailing chunks or missing samples therefore give -1. A 16-bit stereo
            // file with 400 data bytes and block align 4 gives 100 frames.
            if (blockAlign == 0 || at + 8 + size + (size & 1) != b.size() || size % blockAlign)
                return -1;
            return size / blockAlign;
        }
        // Chunks start at even offsets, so an odd size is followed by one pad byte that the size
        // does not count.
        at += 8 + size + (size & 1);
    }
    return -1;
}

#if !defined(_WIN32)
// Runs the command line host with `argv` (split at spaces), `signal` blocked and pending,
// so it arrives the moment the command lets it; answers the exit status.
int RunWithPendingSignal(int signal, const std::string& args, std::string* err) {
    // There is no shell here, so quotes would be passed on as characters and a path with a space
    // would fall apart into two arguments.
    std::vector<std::string> words;
    std::istringstream in(args);
    for (std::string w; in >> w;)
        words.push_back(w);
    std::string errPath = TempDir() + "/pending.err";
    pid_t child = fork();
    if (child == 0) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, signal);
        // Blocking has to come before raise, or the signal would end the child at once. Both the
        // blocked mask and the pending signal survive execv, so the command starts with the signal
        // already waiting.
        sigprocmask(SIG_BLOCK, &set, nullptr);
        raise(signal);
        int fd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 2);
        // The pointers refer to the strings in words, which stay alive and unchanged until execv
        // replaces the process.
        std::vector<char*> argv;
        for (std::string& w : words)
            argv.push_back(&w[0]);
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied
        // from the test process, which would otherwise run or print twice; 127 is the shell's
        // status for a command that cannot be found.
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    Bytes e = ReadFile(errPath);
    err->assign(e.begin(), e.end());
    // A child ended by the signal gives the same number a shell would report, so a row's expected
    // status reads the same for both ways of running.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
#endif

Bytes Surround51() {
    // 6 channels of 2 bytes over 300 frames, 3600 bytes in all.
    Bytes data(6 * 2 * 300);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 7);
    // Mask 0x60F is front left and right, centre and low frequency (0x00F) plus the two side
    // speakers (0x600).
    return WaveFile({RiffChunk::Data("fmt ", ExtensibleFormatData(6, 48000, 16, 0x60F)),
                     RiffChunk::Data("data", data)});
}

// `wave` as a recorder that lost power leaves it: the form's size and the data chunk's left
// at 0 (for RF64 and BW64, those in ds64; the 32-bit fields stay 0xFFFFFFFF).
Bytes NeverFinalized(Bytes wave) {
    auto zero = [&](size_t at, size_t n) { std::fill_n(wave.begin() + long(at), n, 0); };
    const bool wide = memcmp(wave.data(), "RIFF", 4) != 0;
    if (wide)
        zero(20, 24); // ds64: RIFF size, data size, sample count
    else
        zero(4, 4);
    for (size_t at = 12; at + 8 <= wave.size();
         at += 8 + At32(wave, at + 4) + (At32(wave, at + 4) & 1)) {
        if (memcmp(&wave[at], "data", 4) == 0) {
            if (!wide)
                zero(at + 4, 4);
            break;
        }
    }
    return wave;
}

// The speaker mask of the extensible fmt chunk of `path`, or -1.
int64_t ChannelMask(const std::string& path) {
    Bytes b = ReadFile(path);
    for (size_t at = 12; at + 8 <= b.size();) {
        uint32_t size = At32(b, at + 4);
        // The mask lies 20 bytes into the fmt body, so 28 from the chunk's start. It exists only
        // under tag 0xFFFE with a body of at least 40 bytes; a plain fmt chunk answers -1, the
        // same as no fmt chunk at all.
        if (memcmp(&b[at], "fmt ", 4) == 0)
            return At16(b, at + 8) == 0xFFFE && size >= 40 ? int64_t(At32(b, at + 28)) : -1;
        at += 8 + size + (size & 1);
    }
    return -1;
}

// The lines of an NDJSON file, each as the name of its file (and " exitCode N" for a
// failure), so that a row can say which files came out, in which order. Each object names
// its schema first.
std::vector<std::string> Lines(const std::string& path) {
    Bytes b = ReadFile(path);
    std::istringstream in(std::string(b.begin(), b.end()));
    std::vector<std::string> names;
    for (std::string line; std::getline(in, line);) {
        const std::string key = "{\"schema\": \"sondrel-info/2\", \"file\": \"";
        if (line.compare(0, key.size(), key) != 0 || line.back() != '}') {
            names.push_back("not an object: " + line);
            continue;
        }
        std::string file = line.substr(key.size(), line.find('"', key.size()) - key.size());
        std::string name = file.substr(file.find_last_of("/\\") + 1);
        size_t code = line.find("\"exitCode\": ");
        if (code != std::string::npos && line[code + 12] != '0')
            name += " exitCode " + line.substr(code + 12, 1);
        names.push_back(name);
    }
    return names;
}

TEST(CliTable, EveryCommandKeepsItsInputAndLeavesItsOutputWholeOrAsItWas) {
    const std::string dir = TempDir() + "/table";
    ASSERT_EQ(testing_support::Run("mkdir -p '" + dir + "'"), 0);
    const std::string in = dir + "/in.wav", out = dir + "/out.wav";
    const Bytes input = PcmWave(2, 8000, 16, 5000);
    WriteFile(in, input);
    WriteFile(dir + "/big.wav", PcmWave(1, 8000, 16, 4000000));
    Bytes truncated = PcmWave(2, 8000, 16, 5000);
    truncated.resize(44 + 4 * 1200);
    WriteFile(dir + "/trunc.wav", truncated);
    WriteFile(dir + "/junk.wav", Bytes(100, 'j'));
    WriteFile(dir + "/surround.wav", Surround51());
    Bytes unknown = WaveFile({RiffChunk::Data("fmt ", FormatData(0x1234, 1, 8000, 16, 2, 16000)),
                              RiffChunk::Data("data", Bytes(100, 0))});
    WriteFile(dir + "/unknown.wav", unknown);
    const Bytes precious = {'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'};
    // Sizes as the importer reads them: recordings never finalized, damaged ds64 chunks, and
    // audio bytes of which no frame can be read.
    const std::string ffmpegMono = ToolFile(
        "cli-sizes-ffmpeg.wav", "ffmpeg -v error -y -f lavfi -i sine=r=8000:d=0.1 -bitexact {out}");
    const std::string ffmpegRf64 =
        ToolFile("cli-sizes-ffmpeg-rf64.wav",
                 "ffmpeg -v error -y -f lavfi -i sine=r=8000:d=0.1 -bitexact -rf64 always {out}");
    ASSERT_FALSE(ffmpegMono.empty() || ffmpegRf64.empty());
    WriteFile(dir + "/never.wav", NeverFinalized(ReadFile(ffmpegMono)));
    WriteFile(dir + "/never64.wav", NeverFinalized(ReadFile(ffmpegRf64)));
    WriteFile(dir + "/never4.wav",
              NeverFinalized(WaveFile({RiffChunk::Data("fmt ", FormatData(1, 4, 8000, 16)),
                                       RiffChunk::Data("data", Bytes(8 * 100, 0x21))})));
    {
        const RiffChunk format = RiffChunk::Data("fmt ", FormatData(1, 2, 8000, 16));
        const RiffChunk audio = RiffChunk::Data("data", Bytes(4 * 100, 0x21));
        Bytes late = Rf64File({format, audio}); // ds64 after fmt: not where it must be
        Bytes ds64(late.begin() + 12, late.begin() + 48);
        late.erase(late.begin() + 12, late.begin() + 48);
        late.insert(late.begin() + 36, ds64.begin(), ds64.end());
        WriteFile(dir + "/ds64-late.wav", late);
        Bytes shortDs64 = Rf64File({format, audio});
        shortDs64[16] = 16; // declared 16 bytes: no room for its three sizes
        shortDs64.erase(shortDs64.begin() + 36, shortDs64.begin() + 48);
        WriteFile(dir + "/ds64-short.wav", shortDs64);
        Bytes huge = Rf64File({format, audio});
        huge[35] = 0x80; // a data size past 2^63
        WriteFile(dir + "/ds64-huge.wav", huge);
        Bytes sized = WaveFile({format, audio});
        memcpy(sized.data(), "RF64", 4); // no ds64, but the data chunk states its size
        WriteFile(dir + "/ds64-none-sized.wav", sized);
        WriteFile(dir + "/subframe.wav",
                  WaveFile({format, RiffChunk::Data("data", Bytes{1, 2, 3})}));
        WriteFile(dir + "/empty-data.wav", WaveFile({format, RiffChunk::Data("data", {})}));
        Bytes lost = WaveFile({format, RiffChunk::Data("data", {})});
        const Bytes samples = PcmWave(2, 8000, 16, 1000);
        lost.insert(lost.end(), samples.begin() + 44, samples.end());
        lost[4] = uint8_t(lost.size() - 8); // the form counts the bytes; the data chunk not
        lost[5] = uint8_t((lost.size() - 8) >> 8);
        WriteFile(dir + "/lost-data.wav", lost);
        Bytes stray = WaveFile({format, RiffChunk::Data("data", {}), RiffChunk::Raw({0, 0})});
        WriteFile(dir + "/stray-bytes.wav", stray); // less than a frame after the data: no audio
        // IMA ADPCM, 505 frames a 256-byte block, and 100 bytes of a block.
        WriteFile(dir + "/ima-part.wav",
                  WaveFile({RiffChunk::Data("fmt ", FormatData(0x11, 1, 8000, 4, 256, 4055, true,
                                                               {0xF9, 0x01})),
                            RiffChunk::Data("data", Bytes(100, 0x11))}));
        // 3 bytes: not even a block's header.
        WriteFile(dir + "/ima-crumb.wav",
                  WaveFile({RiffChunk::Data("fmt ", FormatData(0x11, 1, 8000, 4, 256, 4055, true,
                                                               {0xF9, 0x01})),
                            RiffChunk::Data("data", Bytes(3, 0x11))}));
    }
    // A folder of WAVE files made by sox, ffmpeg and libsndfile, beside a text file, a
    // hidden WAVE file and a folder holding one more.
    Hook makeMany = [&](const std::string& d) {
        const std::string m = d + "/many";
        if (testing_support::Run("rm -rf '" + m + "' && mkdir -p '" + m + "/sub'") != 0)
            return std::string("no folder");
        const std::string sox = ToolFile("cli-many-sox.wav", "sox -n -r 8000 -c 1 -b 16 {out} "
                                                             "synth 0.1 sine 300");
        const std::string ffmpeg =
            ToolFile("cli-many-ffmpeg.wav", "ffmpeg -v error -y -f lavfi -i sine=r=8000:d=0.1 "
                                            "-c:a pcm_s24le {out}");
        const std::string sndfile =
            sox.empty()
                ? ""
                : ToolFile("cli-many-sndfile.wav", "sndfile-convert -float32 '" + sox + "' {out}");
        if (sox.empty() || ffmpeg.empty() || sndfile.empty())
            return std::string("a tool failed"); // ToolFile has failed the test
        WriteFile(m + "/sox.wav", ReadFile(sox));
        WriteFile(m + "/ffmpeg.wav", ReadFile(ffmpeg));
        WriteFile(m + "/sndfile.wav", ReadFile(sndfile));
        WriteFile(m + "/.hidden.wav", ReadFile(sox));
        WriteFile(m + "/notes.txt", Bytes(40, 'n'));
        WriteFile(m + "/sub/deep.wav", input);
        return std::string();
    };

    std::vector<Row> rows = {
        // 1: never onto the input, whatever the name
        {"decode onto its input", "{cli} decode {in} -o {in}", 6, "it is the input file"},
        {"meta get onto its input", "{cli} meta get {in} 'fmt ' -o {in}", 6,
         "it is the input file"},
        {"waveform onto its input", "{cli} waveform {in} -o {in}", 6, "it is the input file"},
        // 6: ranges are clamped to the end, and given as frames or times
        {"decode --frames past the end", "{cli} decode {in} --start 4000 --frames 99999 -o {out}",
         0, "", Out::kFrames, 1000},
        {"decode with times", "{cli} decode {in} --start 0:00.25 --frames 0.125s -o {out}", 0, "",
         Out::kFrames, 1000},
        {"trim with a time, past the end", "{cli} trim {in} --start 0.25 --frames 1:00 -o {out}", 0,
         "", Out::kFrames, 3000},
        {"decode --start past the end", "{cli} decode {in} --start 5001 -o {out}", 2,
         "lies beyond the end (5000 frames)"},
        // 7: a truncated file decodes with a warning
        {"decode of a truncated file", "{cli} decode {trunc} -o {out}", 0,
         "warning: " + dir +
             "/trunc.wav: truncated: the data chunk declares 5000 frames but the "
             "file holds 1200",
         Out::kFrames, 1200},
        {"info of a truncated file", "{cli} info {trunc} | grep '^warning:'", 0, "truncated",
         Out::kAbsent, 0,
         "warning:            truncated: the data chunk declares 5000 frames but the file "
         "holds 1200; its length is what it holds\n"},
        // 8: the speaker layout goes with the samples
        {"decode keeps the 5.1 mask", "{cli} decode {surround} -o {out}", 0, "", Out::kFrames, 300,
         "\x01", 0, nullptr, [&](const std::string&) { EXPECT_EQ(ChannelMask(out), 0x60F); }},
        {"trim keeps the 5.1 mask", "{cli} trim {surround} --frames 100 -o {out}", 0, "",
         Out::kFrames, 100, "\x01", 0, nullptr,
         [&](const std::string&) { EXPECT_EQ(ChannelMask(out), 0x60F); }},
        // 9: help, version, usage; unknown options and extra arguments are errors
        {"no arguments", "{cli}", 2, "usage: sondrel COMMAND"},
        {"--version", "{cli} --version", 0, "", Out::kAbsent, 0, "sondrel 8.0.0\n"},
        {"info -h", "{cli} info -h | head -1", 0, "", Out::kAbsent, 0,
         "usage: sondrel info FILE... [-r] [-j N] [--channel N] [--verbose] [--json]\n"},
        {"help lists exit statuses", "{cli} --help | grep -c '^  [0-9]'", 0, "", Out::kAbsent, 0,
         "9\n"},
        {"describe --bogus", "{cli} describe --bogus", 2, "unknown option --bogus"},
        {"decode with an extra argument", "{cli} decode {in} {in} -o {out}", 2,
         "unexpected argument"},
        {"decode without -o", "{cli} decode {in}", 2, "-o OUT is needed"},
        {"timecode get --text1", "{cli} timecode get {in} --text1 x", 2, "takes no --text"},
        {"unknown command", "{cli} bogus", 2, "unknown command 'bogus'"},
        // 13: the format's name says what it is
        {"info names MPEG layer 2", "{cli} info {dir}/mp2.wav | grep '^format:'", 0, "",
         Out::kAbsent, 0, "format:             MPEG layer 1/2 (tag 0x0050)\n", 0,
         [&](const std::string& d) {
             std::string made = ToolFile("cli-mp2.wav", "ffmpeg -v error -y -f lavfi -i "
                                                        "sine=r=48000:d=0.2 -c:a mp2 {out}");
             if (made.empty())
                 return std::string("no MPEG layer 2 file"); // ToolFile has failed the test
             WriteFile(d + "/mp2.wav", ReadFile(made));
             return std::string();
         }},
        // 10, 11: errors in words, one exit status per class
        {"info of a missing file", "{cli} info {dir}/absent.wav", 3,
         "sondrel info: " + dir + "/absent.wav: cannot open: No such file or directory"},
        {"info of a file that is not WAVE", "{cli} info {junk}", 4,
         "sondrel info: " + dir +
             "/junk.wav: cannot read: not a RIFF/WAVE file [ResultMissingChunk]"},
        {"info of a Wave64 file", "{cli} info {dir}/take.w64", 4,
         "take.w64: cannot read: a Wave64 (W64) file, not a RIFF/WAVE file", Out::kAbsent, 0,
         "\x01", 0,
         [&](const std::string& d) {
             const Bytes w64 = {'r',  'i',  'f',  'f',  0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6,
                                0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00, 40,   0,    0,    0,
                                0,    0,    0,    0,    'w',  'a',  'v',  'e',  0xF3, 0xAC,
                                0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
             WriteFile(d + "/take.w64", w64);
             return std::string();
         }},
        // The walk stops at the RIFF chunk's end. Whole frames after a data chunk that ends it
        // are counted (a header last updated before the recording stopped); other bytes are
        // bytes, an ID3 tag named as one.
        {"info of a stale header", "{cli} info {dir}/stale.wav | grep '^warning:'", 0,
         "stale header", Out::kAbsent, 0,
         "warning:            stale header: 600 frames (0.075 s) follow the data chunk's stated "
         "end, not read (decode and trim read them with --past-stated-end)\n",
         0,
         [&](const std::string& d) {
             Bytes stale = PcmWave(2, 8000, 16, 1000);
             const uint32_t data = 400 * 4, riff = 36 + data;
             memcpy(&stale[4], &riff, 4);
             memcpy(&stale[40], &data, 4);
             WriteFile(d + "/stale.wav", stale);
             return std::string();
         }},
        {"decode --past-stated-end of a stale header",
         "{cli} decode {dir}/stale.wav --past-stated-end -o {out}", 0,
         "the 600 frames after the data chunk's stated end are read (--past-stated-end)",
         Out::kFrames, 1000},
        {"trim --past-stated-end of a stale header",
         "{cli} trim {dir}/stale.wav --past-stated-end --start 900 -o {out}", 0,
         "are read (--past-stated-end)", Out::kFrames, 100},
        {"info of a file with an ID3 tag after it", "{cli} info {dir}/id3.wav | grep '^warning:'",
         0, "an ID3 tag", Out::kAbsent, 0,
         "warning:            20 bytes after the RIFF chunk, not read (an ID3 tag)\n", 0,
         [&](const std::string& d) {
             Bytes tagged = PcmWave(2, 8000, 16, 1000);
             const Bytes id3 = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 10};
             tagged.insert(tagged.end(), id3.begin(), id3.end());
             tagged.insert(tagged.end(), 10, 0);
             WriteFile(d + "/id3.wav", tagged);
             return std::string();
         }},
        {"decode of a format without a decoder", "{cli} decode {dir}/unknown.wav -o {out}", 4,
         "unknown (tag 0x1234): the codec manager cannot decode it [ResultDecoderFailure]"},
        {"decode of junk keeps an existing output", "{cli} decode {junk} -o {dir}/old.wav", 4,
         "not a RIFF/WAVE file", Out::kUntouched},
        {"decode into a missing folder", "{cli} decode {in} -o {dir}/none/x.wav", 6,
         "/none/x.wav: cannot write: No such file or directory"},
        // 12: timecode
        {"timecode get without timecode", "{cli} timecode get {in}", 0, "", Out::kAbsent, 0,
         in + ": no timecode\n"},
        {"timecode get of a file that is not WAVE", "{cli} timecode get {junk}", 4,
         "not a RIFF/WAVE file [ResultMissingChunk]"},
        // 15: no progress bar on a piped stderr
        {"decode says nothing on a pipe", "{cli} decode {in} -o {out}", 0, "", Out::kFrames, 5000},
        // Many files per call: a folder stands for its WAVE files (by their bytes), in name
        // order; the summary counts what was skipped and what failed, and the exit status is
        // the worst of the files'.
        {"info of a folder", "{cli} info {dir}/many --json > {dir}/many.json", 0,
         "sondrel info: 3 files, 0 failed; skipped in folders: 2 files (not WAVE, or hidden), "
         "1 folder (-r descends)\n",
         Out::kAbsent, 0, "", 0, makeMany,
         [&](const std::string& d) {
             EXPECT_EQ(Lines(d + "/many.json"),
                       (std::vector<std::string>{"ffmpeg.wav", "sndfile.wav", "sox.wav"}));
         }},
        {"info -r over folders and files, two at once",
         "{cli} info -r -j 2 {dir}/many {dir}/absent.wav {junk} --json > {dir}/many.json", 4,
         "sondrel info: 6 files, 2 failed: 1 cannot open (3), 1 not supported (4); skipped in "
         "folders: 2 files (not WAVE, or hidden)\n",
         Out::kAbsent, 0, "", 0, makeMany,
         [&](const std::string& d) {
             EXPECT_EQ(Lines(d + "/many.json"),
                       (std::vector<std::string>{"ffmpeg.wav", "sndfile.wav", "sox.wav", "deep.wav",
                                                 "absent.wav exitCode 3", "junk.wav exitCode 4"}));
         }},
        {"info: one file at a time prints what many at once print",
         "{cli} info -r -j 1 {dir}/many > {dir}/one.txt && {cli} info -r -j 16 {dir}/many "
         "> {dir}/sixteen.txt && cmp {dir}/one.txt {dir}/sixteen.txt && grep -c '^file:' "
         "{dir}/one.txt",
         0, "4 files, 0 failed", Out::kAbsent, 0, "4\n", 0, makeMany},
        {"peaks of two files", "{cli} peaks {in} {surround} | grep '^file:'", 0,
         "sondrel peaks: 2 files, 0 failed\n", Out::kAbsent, 0,
         "file: " + in + "\nfile: " + dir + "/surround.wav\n"},
        {"meta list of two files, one not WAVE", "{cli} meta list {in} {junk}", 4,
         "sondrel meta: 2 files, 1 failed: 1 not supported (4)\n"},
        {"-j 0", "{cli} info -j 0 {in}", 2, "-j takes 1 to 256 files at once"},
        // Plain words: channels offered one at a time said once, types and rates in words.
        {"info of 64 channels", "{cli} info {dir}/c64.wav | grep -c 'channel'", 0, "", Out::kAbsent,
         0, "3\n", 0,
         [&](const std::string& d) {
             std::string made = ToolFile("cli-c64.wav", "sox -n -r 44100 -c 64 -b 16 {out} "
                                                        "synth 0.05 sine 300");
             if (made.empty())
                 return std::string("no 64-channel file");
             WriteFile(d + "/c64.wav", ReadFile(made));
             return std::string();
         }},
        {"info of 64 channels, presented", "{cli} info {dir}/c64.wav | grep '^presented'", 0, "",
         Out::kAbsent, 0,
         "presented channels: 1, offered one channel at a time (64 channels, no speaker "
         "layout)\n"},
        {"info of 64-bit floats at 1411200 Hz",
         "{cli} info {dir}/f64.wav | grep '^sample \\(type\\|rate\\)'", 0, "", Out::kAbsent, 0,
         "sample rate:        1411200 Hz\nsample type:        64-bit float\n", 0,
         [&](const std::string& d) {
             std::string made =
                 ToolFile("cli-f64.wav", "sox -n -r 1411200 -c 1 -e floating-point -b 64 {out} "
                                         "synth 0.01 sine 300");
             if (made.empty())
                 return std::string("no 64-bit float file");
             WriteFile(d + "/f64.wav", ReadFile(made));
             return std::string();
         }},
        {"info of IMA ADPCM whose byte rate disagrees with its blocks",
         "{cli} info {dir}/ima.wav > /dev/null", 0,
         "ima.wav: the byte rate is 16000, not 24082 as the sample rate, block align and "
         "samples per block make it",
         Out::kAbsent, 0, "", 0,
         [&](const std::string& d) {
             std::string made =
                 ToolFile("cli-ffmpeg-ima.wav", "ffmpeg -v error -y -f lavfi -i sine=r=48000:d=0.3 "
                                                "-c:a adpcm_ima_wav {out}");
             if (made.empty())
                 return std::string("no IMA ADPCM file");
             WriteFile(d + "/ima.wav", ReadFile(made));
             return std::string();
         }},
        {"info of a streamed file", "{cli} info {dir}/streamed.wav | grep '^frames'", 0,
         "streamed.wav: streamed: the data chunk's size was never written (0xFFFFFFFF)",
         Out::kAbsent, 0, "frames:             800\n", 0,
         [&](const std::string& d) {
             std::string made = ToolFile("cli-ffmpeg-piped.wav",
                                         "ffmpeg -v error -f lavfi -i sine=r=8000:d=0.1 -f wav - "
                                         "| (cat > {out})");
             if (made.empty())
                 return std::string("no streamed file");
             WriteFile(d + "/streamed.wav", ReadFile(made));
             return std::string();
         }},
        // The container by name, with its ds64 sizes (ffmpeg's RF64; the same bytes as BW64).
        {"info of an RF64 file", "{cli} info {dir}/rf64.wav | grep -A1 '^container'", 0, "",
         Out::kAbsent, 0,
         "container:          RF64 (ds64: RIFF size 57706, data size 57600, sample count "
         "14400)\nfile size:          57714 bytes\n",
         0,
         [&](const std::string& d) {
             std::string made =
                 ToolFile("cli-rf64.wav", "ffmpeg -v error -y -f lavfi -i sine=r=48000:d=0.3 -ac "
                                          "2 -rf64 always {out}");
             if (made.empty())
                 return std::string("no RF64 file");
             WriteFile(d + "/rf64.wav", ReadFile(made));
             Bytes bw64 = ReadFile(made);
             memcpy(bw64.data(), "BW64", 4);
             WriteFile(d + "/bw64.wav", bw64);
             return std::string();
         }},
        {"info --json of a BW64 file",
         "{cli} info --json {dir}/bw64.wav | grep -o '\"container\": \"BW64\".*\"streamed\"'", 0,
         "", Out::kAbsent, 0,
         "\"container\": \"BW64\", \"resultCode\": 0, \"resultName\": \"ResultNoError\", "
         "\"ds64\": {\"riffSize\": 57706, \"dataSize\": 57600, \"sampleCount\": 14400}, "
         "\"streamed\"\n"},
        {"decode of a BW64 file", "{cli} decode {dir}/bw64.wav -o {out}", 0, "", Out::kFrames,
         14400},
        // A recording never finalized is read to the end of the file, with a warning; its
        // audio is the data chunk's, not a chunk of its own.
        {"decode of a recording never finalized", "{cli} decode {dir}/never.wav -o {out}", 0,
         "never.wav: never written: the RIFF and data sizes are 0 (a recording not finished); "
         "the audio runs to the end of the file, 800 frames",
         Out::kFrames, 800},
        {"decode of an RF64 recording never finalized", "{cli} decode {dir}/never64.wav -o {out}",
         0, "never written: the ds64 RIFF and data sizes are 0", Out::kFrames, 800},
        {"info lists a never-finalized data chunk as running to the end",
         "{cli} info {dir}/never.wav | grep '^  \\|^warning'", 0, "never written", Out::kAbsent, 0,
         "  fmt            16  at 12\n"
         "  data         1600  at 36 (size never written: to the end of the file)\n"
         "warning:            The size of the audio data was never written (a recording not "
         "finished): the audio is read to the end of the file.\n"},
        // The size warning of a file offered one channel at a time is said in every form.
        {"info --json of a never-finalized file offered one channel at a time",
         "{cli} info --json {dir}/never4.wav | grep -o '\"sizeNeverWritten\": [a-z]*\\|"
         "\"warnings\": \\[[^]]*\\]'",
         0, "", Out::kAbsent, 0,
         "\"sizeNeverWritten\": true\n\"warnings\": [\"The size of the audio data was never "
         "written (a recording not finished): the audio is read to the end of the file.\"]\n"},
        {"info --verbose of a never-finalized file offered one channel at a time",
         "{cli} info --verbose {dir}/never4.wav | grep '^warning'", 0, "never written",
         Out::kAbsent, 0,
         "warning:            The size of the audio data was never written (a recording not "
         "finished): the audio is read to the end of the file.\n"},
        // The channels' message is a note: the file is fine; its size is the warning.
        {"info of a never-finalized file offered one channel at a time",
         "{cli} info {dir}/never4.wav | grep '^warning\\|^note'", 0, "never written", Out::kAbsent,
         0,
         "note:               Source image contains 4 channels of audio.\n"
         "warning:            The size of the audio data was never written (a recording not "
         "finished): the audio is read to the end of the file.\n"},
        // A damaged ds64 is named, not taken for a damaged fmt chunk.
        {"decode of an RF64 file whose ds64 is not first",
         "{cli} decode {dir}/ds64-late.wav -o {out}", 5,
         "ds64-late.wav: cannot read: the RF64 file has no ds64 chunk (it must come first), and "
         "the data chunk's size is kept there (0xFFFFFFFF) [ResultBadFile]"},
        {"info of an RF64 file whose ds64 is too short", "{cli} info {dir}/ds64-short.wav", 5,
         "cannot read: the ds64 chunk is 16 bytes, too short for its 64-bit sizes (28 bytes), "
         "and the data chunk's size is kept there (0xFFFFFFFF) [ResultBadFile]"},
        {"info of an RF64 file whose ds64 holds a size past any file",
         "{cli} info {dir}/ds64-huge.wav", 5,
         "cannot read: the ds64 chunk declares a size larger than any file"},
        {"info of an RF64 file without ds64 whose data states its size",
         "{cli} info {dir}/ds64-none-sized.wav | grep '^warning\\|^frames'", 0,
         "ds64-none-sized.wav: the RF64 file has no ds64 chunk (it must come first): the audio "
         "is read by the sizes of its chunks",
         Out::kAbsent, 0,
         "frames:             100\nwarning:            The file's ds64 chunk is missing or "
         "damaged: the audio is read by the sizes of its chunks.\n"},
        // Audio bytes of which the importer reads no frame are not decoded to an empty file;
        // a data chunk that is truly empty is.
        {"decode of less than one frame", "{cli} decode {dir}/subframe.wav -o {out}", 5,
         "subframe.wav: cannot decode: the data chunk holds 3 bytes, less than one 4-byte frame"},
        // A block cut short decodes to the frames it holds: its header's and 8 for every 4
        // bytes after it.
        {"decode of part of an ADPCM block", "{cli} decode {dir}/ima-part.wav -o {out}", 0, "",
         Out::kFrames, 193},
        {"decode of less than an ADPCM block's header", "{cli} decode {dir}/ima-crumb.wav -o {out}",
         5, "cannot decode: the data chunk holds 3 bytes, less than one 256-byte block"},
        {"decode of audio after an empty data chunk", "{cli} decode {dir}/lost-data.wav -o {out}",
         5,
         "cannot decode: the data chunk declares 0 bytes, and the 4000 bytes after it are no "
         "chunk"},
        {"peaks of less than one frame", "{cli} peaks {dir}/subframe.wav {in}", 5,
         "subframe.wav: cannot decode: the data chunk holds 3 bytes, less than one 4-byte frame"},
        {"waveform of less than one frame", "{cli} waveform {dir}/subframe.wav -o {out}", 5,
         "less than one 4-byte frame"},
        {"decode of an empty data chunk and two stray bytes",
         "{cli} decode {dir}/stray-bytes.wav -o {out}", 0, "", Out::kFrames, 0},
        {"decode of a data chunk that is truly empty", "{cli} decode {dir}/empty-data.wav -o {out}",
         0, "", Out::kFrames, 0},
        {"decode of less than one frame keeps an existing output",
         "{cli} decode {dir}/subframe.wav -o {dir}/old.wav", 5, "less than one 4-byte frame",
         Out::kUntouched},
        // A trim refusal says why: blocks that cannot be cut as bytes.
        {"trim of IMA ADPCM", "{cli} trim {dir}/ima-part.wav --frames 1 -o {out}", 4,
         "cannot trim: IMA ADPCM (tag 0x0011) is coded in blocks (as ADPCM, GSM and MPEG are): "
         "its frames cannot be cut out as bytes [ResultCannotTrim]"},
        // A refusal says its reason, not "no decoder" for every format.
        {"decode of 300 channels without a frame", "{cli} decode {dir}/wide.wav -o {out}", 4,
         "PCM (tag 0x0001): 300 channels and not one whole frame of audio "
         "[ResultUnsupportedFormat]",
         Out::kAbsent, 0, "\x01", 0,
         [&](const std::string& d) {
             WriteFile(
                 d + "/wide.wav",
                 WaveFile({RiffChunk::Data("fmt ", FormatData(1, 300, 8000, 16, 600, 4800000)),
                           RiffChunk::Data("data", Bytes(10, 0))}));
             return std::string();
         }},
        {"info of 16-bit floats", "{cli} info {dir}/half.wav", 4,
         "IEEE float (tag 0x0003): 16-bit floats are not supported (32 and 64 bits are) "
         "[ResultUnsupportedFormat]",
         Out::kAbsent, 0, "\x01", 0,
         [&](const std::string& d) {
             WriteFile(d + "/half.wav",
                       WaveFile({RiffChunk::Data("fmt ", FormatData(3, 1, 8000, 16, 2, 16000)),
                                 RiffChunk::Data("data", Bytes(100, 0))}));
             return std::string();
         }},
    };
#if !defined(_WIN32)
    // Signals, links, FIFOs and device nodes are POSIX matters.
    const int64_t bigChunk = (2ll << 30) + 4096; // past 2 GiB
    std::vector<Row> posixRows = {
        {"decode onto a link to its input", "{cli} decode {in} -o {dir}/link.wav", 6,
         "it is the input file", Out::kAbsent, 0, "\x01", 0,
         [&](const std::string& d) {
             return testing_support::Run("ln -sf in.wav '" + d + "/link.wav'") == 0 ? ""
                                                                                    : "no symlink";
         }},
        {"trim onto a hard link to its input", "{cli} trim {in} --frames 10 -o {dir}/hard.wav", 6,
         "it is the input file", Out::kAbsent, 0, "\x01", 0,
         [&](const std::string& d) {
             return testing_support::Run("ln -f '" + d + "/in.wav' '" + d + "/hard.wav'") == 0
                        ? ""
                        : "no link";
         }},
        // 2: a FIFO and a device node are written in place, never replaced
        {"trim into a FIFO",
         "(cat {dir}/fifo > {dir}/captured &); {cli} trim {in} --frames 100 -o {dir}/fifo", 0, "",
         Out::kAbsent, 0, "\x01", 0,
         [&](const std::string& d) {
             return testing_support::Run("rm -f '" + d + "/fifo' && mkfifo '" + d + "/fifo'") == 0
                        ? ""
                        : "no FIFO";
         },
         [&](const std::string& d) {
             struct stat st;
             ASSERT_EQ(stat((d + "/fifo").c_str(), &st), 0);
             EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
             // The reader finishes after the command; a loaded machine may take its time.
             for (int i = 0; i < 1000 && ReadFile(d + "/captured").size() < 444; ++i)
                 usleep(10000);
             Bytes got = ReadFile(d + "/captured");
             ASSERT_EQ(got.size(), 444u) << "a whole trimmed copy passes through the FIFO";
             EXPECT_EQ(At32(got, 40), 400u);
             EXPECT_TRUE(std::equal(got.begin() + 44, got.end(), input.begin() + 44));
         }},
        {"trim into a device node", "{cli} trim {in} -o {dir}/null", 0, "", Out::kAbsent, 0, "\x01",
         0,
         [&](const std::string& d) {
             unlink((d + "/null").c_str());
             if (mknod((d + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
                 return std::string("mknod is not permitted here (") + strerror(errno) + ")";
             return std::string();
         },
         [&](const std::string& d) {
             struct stat st;
             ASSERT_EQ(stat((d + "/null").c_str(), &st), 0);
             EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device node was replaced";
         }},
        {"decode into a device node", "{cli} decode {in} -o {dir}/null", 0, "", Out::kAbsent, 0,
         "\x01", 0, nullptr,
         [&](const std::string& d) {
             struct stat st;
             ASSERT_EQ(stat((d + "/null").c_str(), &st), 0);
             EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device node was replaced";
         }},
        // 3: a signal stops at a frame boundary and leaves a valid file that says so
        {"decode, SIGTERM at the start", "{cli} decode {in} -o {out}", 143, "interrupted",
         Out::kFrames, 0, "\x01", SIGTERM},
        {"decode, SIGINT at the start", "{cli} decode {in} -o {out} --raw", 130, "interrupted",
         Out::kEmpty, 0, "\x01", SIGINT},
        {"trim, SIGHUP at the start", "{cli} trim {big} -o {out}", 129,
         "holds the first 65536 of 4000000 frames", Out::kFrames, 65536, "\x01", SIGHUP},
        {"trim, SIGTERM at the start", "{cli} trim {big} -o {out}", 143, "interrupted",
         Out::kFrames, 65536, "\x01", SIGTERM},
        {"decode, SIGTERM part-way",
         "{cli} decode {big} -o {out} --request 1 & pid=$!; "
         "i=0; until [ -s \"$(ls {dir}/.out.wav.sondrel-* 2>/dev/null)\" ] || [ $i -ge 1000 ]; "
         "do sleep 0.01; i=$((i+1)); done; "
         "kill -TERM $pid; wait $pid",
         143, "interrupted", Out::kSomeFrames, 4000000},
        // 3: the commands that write into their input finish the write, then stop
        {"meta set, SIGTERM at the start", "{cli} meta set {dir}/edit.wav note {dir}/note.bin", 143,
         "interrupted: the write was completed first", Out::kAbsent, 0, "\x01", SIGTERM,
         [&](const std::string& d) {
             WriteFile(d + "/edit.wav", input);
             WriteFile(d + "/note.bin", precious);
             return "";
         },
         [&](const std::string& d) {
             Bytes b = ReadFile(d + "/edit.wav");
             ASSERT_GE(b.size(), input.size() + 8 + precious.size());
             EXPECT_EQ(At32(b, 4) + 8u, b.size()) << "the RIFF size is the file's";
             EXPECT_TRUE(std::equal(precious.begin(), precious.end(), b.end() - precious.size()));
         }},
        {"timecode set, SIGINT at the start", "{cli} timecode set {dir}/edit.wav --text1 01:00",
         130, "interrupted: the write was completed first", Out::kAbsent, 0, "\x01", SIGINT,
         [&](const std::string& d) {
             WriteFile(d + "/edit.wav", input);
             return "";
         },
         [&](const std::string& d) {
             std::string text;
             EXPECT_EQ(RunWithOutput(std::string(SONDREL_CLI_PATH) + " timecode get " + d +
                                         "/edit.wav | head -1",
                                     &text),
                       0);
             EXPECT_EQ(text, "text1: 01:00\n");
         }},
        {"decode --split, SIGTERM at the start", "{cli} decode {in} --split -o {dir}/split", 143,
         "interrupted: no file of the split was written (0 of 5000 frames", Out::kAbsent, 0, "\x01",
         SIGTERM,
         [&](const std::string& d) {
             return testing_support::Run("rm -rf '" + d + "/split' && mkdir '" + d + "/split'") == 0
                        ? ""
                        : "no folder";
         },
         [&](const std::string& d) {
             // No mono that looks finished: the folder is as it was, empty.
             std::string listing;
             RunWithOutput("ls -A '" + d + "/split'", &listing);
             EXPECT_EQ(listing, "");
         }},
        {"waveform, SIGTERM at the start", "{cli} waveform {big} -o {dir}/old.wav", 143,
         "interrupted", Out::kUntouched, 0, "\x01", SIGTERM},
        {"peaks, SIGHUP at the start", "{cli} peaks {big}", 129, "interrupted", Out::kAbsent, 0, "",
         SIGHUP},
        {"info of two files, SIGTERM at the start", "{cli} info {in} {big}", 143,
         "sondrel info: 2 files, 0 failed, 2 not reached\n", Out::kAbsent, 0, "\x01", SIGTERM},
        {"peaks of two files, SIGINT at the start", "{cli} peaks {in} {big}", 130,
         "sondrel peaks: 2 files, 0 failed, 2 not reached\n", Out::kAbsent, 0, "\x01", SIGINT},
        // 4: a chunk past 2 GiB is copied in pieces
        {"meta get of a chunk past 2 GiB", "{cli} meta get {dir}/sparse.wav 'big ' | wc -c", 0, "",
         Out::kAbsent, 0, std::to_string(bigChunk) + "\n", 0,
         [&](const std::string& d) {
             Bytes head = PcmWave(1, 8000, 16, 10);
             AppendFourCC(head, "big ");
             AppendLE32(head, uint32_t(bigChunk));
             uint32_t riff = uint32_t(head.size() - 8 + bigChunk);
             memcpy(&head[4], &riff, 4);
             std::string path = d + "/sparse.wav";
             WriteFile(path, head);
             return truncate(path.c_str(), off_t(head.size()) + bigChunk) == 0 ? "" : "no sparse";
         }},
    };
    // Standard output that cannot be written is a failure to write, whatever the command.
    for (const char* command : {"info --json {in}", "info {dir}/many", "describe", "--help",
                                "peaks {in}", "meta list {in}", "timecode get {in}"})
        posixRows.push_back({"to /dev/full", std::string("{cli} ") + command + " > /dev/full", 6,
                             "standard output: cannot write: No space left on device", Out::kAbsent,
                             0, "\x01", 0, makeMany});
    posixRows.push_back({"decode -o - to /dev/full", "{cli} decode {in} -o - > /dev/full", 6,
                         "sondrel decode: standard output: cannot write: No space left on device"});
    // The importer seeks in its file: a stream as input is refused before anything reads it.
    posixRows.push_back({"info of standard input", "{cli} info - < {in}", 3,
                         "sondrel info: standard input: cannot open: the importer needs a "
                         "seekable file (save the stream to a file first)"});
    posixRows.push_back(
        {"decode of a FIFO",
         "rm -f {dir}/fifo.wav && mkfifo {dir}/fifo.wav && "
         "{cli} decode {dir}/fifo.wav -o {out}; s=$?; rm -f {dir}/fifo.wav; exit $s",
         3, "fifo.wav (a FIFO): cannot open: the importer needs a seekable file", Out::kAbsent});
    // A temporary file of ours is removed by the next write beside it once its process is
    // gone and it is old; a live process's file, and a recent one, stay.
    posixRows.push_back(
        {"stale temporary files", "{cli} decode {in} -o {dir}/stale/x.wav", 0, "", Out::kAbsent, 0,
         "\x01", 0,
         [&](const std::string& d) {
             const std::string s = d + "/stale/";
             const std::string me = std::to_string(getpid());
             return testing_support::Run(
                        "rm -rf '" + s + "' && mkdir '" + s + "' && cd '" + s +
                        "' && touch .a.wav.sondrel-99999999-0.part "
                        ".b.wav.sondrel-99999999-1.part .c.wav.sondrel-" +
                        me +
                        "-0.part b.wav.sondrel-99999999-0.part && touch -d '20 minutes ago' "
                        ".a.wav.sondrel-99999999-0.part .c.wav.sondrel-" +
                        me + "-0.part b.wav.sondrel-99999999-0.part") == 0
                        ? ""
                        : "no touch -d";
         },
         [&](const std::string& d) {
             std::string left;
             EXPECT_EQ(RunWithOutput("cd '" + d + "/stale' && ls -A", &left), 0);
             EXPECT_EQ(left, ".b.wav.sondrel-99999999-1.part\n.c.wav.sondrel-" +
                                 std::to_string(getpid()) +
                                 "-0.part\nb.wav.sondrel-99999999-0.part\nx.wav\n");
             testing_support::Run("rm -rf '" + d + "/stale'");
         }});
    // A file name that is not UTF-8 opens, is escaped in JSON as its lone surrogate, and
    // names an output as well.
    posixRows.push_back({"info --json of a name that is not UTF-8",
                         "{cli} info --json '{dir}/caf\xe9.wav' | grep -c '/caf\\\\udce9.wav\", "
                         "\"exitCode\": 0, \"fileSize\": 20044'",
                         0, "", Out::kAbsent, 0, "1\n", 0, [&](const std::string& d) {
                             WriteFile(d + "/caf\xe9.wav", input);
                             return std::string();
                         }});
    posixRows.push_back({"trim between names that are not UTF-8",
                         "{cli} trim '{dir}/caf\xe9.wav' --frames 10 -o '{dir}/t\xff.wav' && "
                         "{cli} decode '{dir}/t\xff.wav' -o {out} && rm '{dir}/t\xff.wav'",
                         0, "", Out::kFrames, 10});
    // A trim onto a full disk says so (a 64 KiB file system, where one can be mounted).
    posixRows.push_back(
        {"trim onto a full disk", "{cli} trim {big} -o {dir}/small/t.wav", 6,
         "small/t.wav: cannot write the trimmed copy: No space left on device [ResultIoError]",
         Out::kAbsent, 0, "\x01", 0,
         [&](const std::string& d) {
             return testing_support::Run("mkdir -p '" + d +
                                         "/small' && mount -t tmpfs -o size=64k "
                                         "tmpfs '" +
                                         d + "/small' 2>/dev/null") == 0
                        ? ""
                        : "no tmpfs can be mounted here";
         },
         [&](const std::string& d) {
             std::string left;
             RunWithOutput("ls -A '" + d + "/small'", &left);
             EXPECT_EQ(left, "") << "nothing is left on the full disk";
             testing_support::Run("umount '" + d + "/small'");
         }});
    // A copy for a FIFO is staged in the temporary folder and sent as it lands: the folder
    // needs room for about two passes (65536 frames each), which is said before anything
    // is written; with that room a copy far larger than the folder passes through.
    posixRows.push_back(
        {"trim into a FIFO with a small temporary folder",
         "TMPDIR={dir}/tmpsmall {cli} trim {big} -o {dir}/fifo2", 6,
         "staged in " + dir + "/tmpsmall/, which has 65536 bytes free of the 327696 it needs",
         Out::kAbsent, 0, "\x01", 0,
         [&](const std::string& d) {
             return testing_support::Run("rm -f '" + d + "/fifo2' && mkfifo '" + d +
                                         "/fifo2' && mkdir -p '" + d +
                                         "/tmpsmall' && mount -t tmpfs -o size=64k tmpfs '" + d +
                                         "/tmpsmall' 2>/dev/null") == 0
                        ? ""
                        : "no tmpfs can be mounted here";
         },
         [&](const std::string& d) {
             testing_support::Run("umount '" + d + "/tmpsmall'; rm -f '" + d + "/fifo2'");
         }});
    posixRows.push_back(
        {"trim into a FIFO streams through a temporary folder smaller than the copy",
         "(cat {dir}/fifo4 > {dir}/streamed &); TMPDIR={dir}/tmp512k {cli} trim {big} -o "
         "{dir}/fifo4",
         0, "", Out::kAbsent, 0, "\x01", 0,
         [&](const std::string& d) {
             return testing_support::Run("rm -f '" + d + "/fifo4' && mkfifo '" + d +
                                         "/fifo4' && mkdir -p '" + d +
                                         "/tmp512k' && mount -t tmpfs -o size=512k tmpfs '" + d +
                                         "/tmp512k' 2>/dev/null") == 0
                        ? ""
                        : "no tmpfs can be mounted here";
         },
         [&](const std::string& d) {
             std::string left;
             RunWithOutput("ls -A '" + d + "/tmp512k'", &left);
             EXPECT_EQ(left, "") << "the staged copy is removed";
             testing_support::Run("umount '" + d + "/tmp512k'; rm -f '" + d + "/fifo4'");
             const Bytes big = ReadFile(d + "/big.wav");
             for (int i = 0; i < 1000 && ReadFile(d + "/streamed").size() < big.size(); ++i)
                 usleep(10000);
             const Bytes got = ReadFile(d + "/streamed");
             ASSERT_EQ(got.size(), big.size());
             EXPECT_EQ(At32(got, 4), 0xFFFFFFFFu) << "a streamed form's size";
             EXPECT_EQ(At32(got, 40), 8000000u) << "the data's exact size, sent first";
             EXPECT_TRUE(std::equal(got.begin() + 44, got.end(), big.begin() + 44));
         }});
    // A signal stops a streamed copy short of the size its header already gave.
    posixRows.push_back(
        {"trim into a FIFO, SIGTERM at the start", "{cli} trim {big} -o {dir}/fifo5", 143,
         "interrupted: " + dir +
             "/fifo5 holds the first 65536 of 4000000 frames, but its header, already sent, "
             "says 4000000",
         Out::kAbsent, 0, "\x01", SIGTERM,
         [&](const std::string& d) {
             return testing_support::Run("rm -f '" + d + "/fifo5' && mkfifo '" + d +
                                         "/fifo5' && (cat '" + d + "/fifo5' > '" + d +
                                         "/cut' &)") == 0
                        ? ""
                        : "no FIFO";
         },
         [&](const std::string& d) {
             for (int i = 0; i < 1000 && ReadFile(d + "/cut").size() < 44 + 131072; ++i)
                 usleep(10000);
             const Bytes got = ReadFile(d + "/cut");
             ASSERT_EQ(got.size(), 44u + 131072u);
             EXPECT_EQ(At32(got, 40), 8000000u);
         }});
    // Standard output gets the copy as a FIFO does; readers we did not write read it back
    // with its frames and its bext (ffmpeg's file; 160000 frames, so several passes).
    const std::string withBext =
        ToolFile("cli-trim-bext.wav", "ffmpeg -v error -y -f lavfi -i sine=r=8000:d=20 -bitexact "
                                      "-write_bext 1 -metadata description=streamed "
                                      "-metadata time_reference=800 {out}");
    ASSERT_FALSE(withBext.empty());
    WriteFile(dir + "/bext.wav", ReadFile(withBext));
    posixRows.push_back(
        {"trim to standard output, read by sox",
         "{cli} trim {dir}/bext.wav --start 8000 --quiet -o - | tee {dir}/piped.wav | sox -t wav "
         "- -t raw - | wc -c",
         0, "", Out::kAbsent, 0, "304000\n", 0, nullptr, [&](const std::string& d) {
             const Bytes got = ReadFile(d + "/piped.wav");
             ASSERT_GE(got.size(), 12u);
             EXPECT_EQ(At32(got, 4), 0xFFFFFFFFu);
             std::string text;
             // libsndfile reads it from a pipe; ffmpeg finds the bext after the data only
             // where it can seek, in the file that the pipe filled.
             ASSERT_EQ(RunWithOutput("sndfile-info /dev/stdin < '" + d +
                                         "/piped.wav'; sndfile-info --broadcast /dev/stdin < '" +
                                         d + "/piped.wav'",
                                     &text),
                       0);
             EXPECT_NE(text.find("Frames      : 152000"), std::string::npos) << text;
             EXPECT_NE(text.find("Description              : streamed"), std::string::npos) << text;
             ASSERT_EQ(RunWithOutput("ffprobe -v error -show_entries stream=duration_ts "
                                     "-show_entries format_tags=time_reference -of compact '" +
                                         d + "/piped.wav'",
                                     &text),
                       0);
             EXPECT_NE(text.find("duration_ts=152000"), std::string::npos) << text;
             EXPECT_NE(text.find("time_reference=8800"), std::string::npos) << text;
         }});
    // A replaced output keeps its permissions, whichever command writes it.
    for (const char* command :
         {"decode {in} -o {dir}/mode.out", "decode {in} --raw -o {dir}/mode.out",
          "trim {in} --frames 10 -o {dir}/mode.out", "waveform {in} -o {dir}/mode.out",
          "meta get {in} 'fmt ' -o {dir}/mode.out",
          "trim {surround} --frames 10 -o {dir}/mode.out"})
        posixRows.push_back({"a 0600 output stays 0600", std::string("{cli} ") + command, 0, "",
                             Out::kAbsent, 0, "\x01", 0,
                             [&](const std::string& d) {
                                 WriteFile(d + "/mode.out", precious);
                                 return chmod((d + "/mode.out").c_str(), 0600) == 0 ? ""
                                                                                    : "no chmod";
                             },
                             [&](const std::string& d) {
                                 struct stat st;
                                 ASSERT_EQ(stat((d + "/mode.out").c_str(), &st), 0);
                                 EXPECT_EQ(st.st_mode & 07777, 0600u);
                                 EXPECT_NE(ReadFile(d + "/mode.out"), precious)
                                     << "the output was not replaced";
                             }});
    rows.insert(rows.end(), posixRows.begin(), posixRows.end());
#endif

    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        testing_support::Run("rm -f '" + out + "' '" + dir + "'/.out.wav.sondrel-*");
        WriteFile(dir + "/old.wav", precious);
        if (row.setup) {
            std::string skipped = row.setup(dir);
            if (!skipped.empty()) {
                printf("[  SKIPPED ] row \"%s\": %s\n", row.name, skipped.c_str());
                continue;
            }
        }
        auto expand = [&](std::string text) {
            text = Replace(text, "{cli}", std::string("'") + SONDREL_CLI_PATH + "'");
            text = Replace(text, "{in}", in);
            text = Replace(text, "{out}", out);
            text = Replace(text, "{big}", dir + "/big.wav");
            text = Replace(text, "{trunc}", dir + "/trunc.wav");
            text = Replace(text, "{junk}", dir + "/junk.wav");
            text = Replace(text, "{surround}", dir + "/surround.wav");
            return Replace(text, "{dir}", dir);
        };
        int status = -1;
        std::string stdoutText, stderrText;
        if (row.pendingSignal != 0) {
#if !defined(_WIN32)
            std::string args = Replace(expand(row.command), "'", "");
            status = RunWithPendingSignal(row.pendingSignal, args, &stderrText);
#endif
        } else {
            const std::string errPath = dir + "/stderr.txt";
            status =
                RunWithOutput("{ " + expand(row.command) + " ; } 2>'" + errPath + "'", &stdoutText);
            Bytes e = ReadFile(errPath);
            stderrText.assign(e.begin(), e.end());
        }
        EXPECT_EQ(status, row.exit) << stderrText;
        if (row.stderrHas.empty() && row.exit == 0) {
            EXPECT_EQ(stderrText, "") << "nothing said (and no progress bar) on a pipe";
        } else {
            EXPECT_NE(stderrText.find(row.stderrHas), std::string::npos) << stderrText;
        }
        if (row.stdoutIs != "\x01") {
            EXPECT_EQ(stdoutText, row.stdoutIs);
        }
        EXPECT_EQ(ReadFile(in), input) << "the input changed";
        switch (row.out) {
        case Out::kAbsent:
            EXPECT_EQ(testing_support::Run("test -e '" + out + "'"), 1) << "an output was left";
            break;
        case Out::kEmpty:
            EXPECT_EQ(testing_support::Run("test -f '" + out + "' -a ! -s '" + out + "'"), 0);
            break;
        case Out::kUntouched:
            EXPECT_EQ(ReadFile(dir + "/old.wav"), precious);
            break;
        case Out::kFrames:
            EXPECT_EQ(WaveFrames(out), row.frames);
            break;
        case Out::kSomeFrames: {
            int64_t frames = WaveFrames(out);
            EXPECT_GT(frames, 0);
            EXPECT_LT(frames, row.frames);
            break;
        }
        }
        EXPECT_NE(testing_support::Run("ls '" + dir + "'/.*.sondrel-* >/dev/null 2>&1"), 0)
            << "a temporary file was left";
        if (row.verify)
            row.verify(dir);
    }
}

// The CLI's own header scan names the container and reads the ds64 sizes as libsndfile
// does: an ffmpeg RF64 file, the same bytes signed BW64, and a plain RIFF file.
TEST(CliWaveScan, Rf64AndBw64ContainersWithTheirDs64Sizes) {
    if (!RequireTool("sndfile-info"))
        return;
    const std::string rf64 = ToolFile("cli-scan-rf64.wav", "ffmpeg -v error -y -f lavfi -i "
                                                           "sine=r=48000:d=0.3 -ac 2 -rf64 "
                                                           "always {out}");
    ASSERT_FALSE(rf64.empty());
    std::string told;
    ASSERT_EQ(RunWithOutput("sndfile-info '" + rf64 + "'", &told), 0);
    auto field = [&](const std::string& label) {
        size_t at = told.find(label);
        return at == std::string::npos
                   ? std::string("absent")
                   : told.substr(at + label.size(), told.find('\n', at) - at - label.size());
    };
    Bytes bw64 = ReadFile(rf64);
    memcpy(bw64.data(), "BW64", 4);
    const std::string bw64Path = TempDir() + "/scan-bw64.wav";
    WriteFile(bw64Path, bw64);
    const std::string riffPath = TempDir() + "/scan-riff.wav";
    WriteFile(riffPath, PcmWave(2, 48000, 16, 100));
    struct Case {
        std::string path, container;
        bool ds64;
    } cases[] = {{rf64, "RF64", true}, {bw64Path, "BW64", true}, {riffPath, "RIFF", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.container);
        cli::WaveScan s = cli::ScanWave(c.path);
        EXPECT_EQ(s.container, c.container);
        EXPECT_EQ(s.haveDs64, c.ds64);
        if (c.ds64) {
            EXPECT_EQ(std::to_string(s.ds64RiffSize), field("Riff size : "));
            EXPECT_EQ(std::to_string(s.ds64DataSize), field("Data size : "));
            EXPECT_EQ(std::to_string(s.ds64SampleCount), field("Frames    : "));
            EXPECT_EQ(s.riffSize, s.ds64RiffSize) << "the 32-bit size defers to ds64";
            EXPECT_EQ(s.dataDeclared, s.ds64DataSize);
        }
        EXPECT_TRUE(s.warnings.empty()) << s.warnings.front();
    }
}

// A trimmed copy gets its source's speaker mask back wherever its fmt chunk lies: first in
// a RIFF copy, after the ds64 of an RF64 one. Nothing else of the copy changes.
TEST(CliTrimCopy, TheSpeakerMaskIsRestoredInRiffAndRf64Copies) {
    const std::vector<RiffChunk> chunks = {
        RiffChunk::Data("fmt ", ExtensibleFormatData(6, 48000, 16, 0)),
        RiffChunk::Data("data", Bytes(12 * 10, 0x33))};
    const Bytes plain = WaveFile({RiffChunk::Data("fmt ", FormatData(1, 6, 48000, 16)),
                                  RiffChunk::Data("data", Bytes(12 * 10, 0x33))});
    struct Case {
        const char* name;
        Bytes copy;
        size_t maskAt; // 0: no mask to write
    } cases[] = {{"RIFF", WaveFile(chunks), 40},
                 {"RF64", Rf64File(chunks), 40 + 36},
                 {"BW64", Rf64File(chunks, "BW64"), 40 + 36},
                 {"not extensible", plain, 0}};
    const std::string path = TempDir() + "/mask-copy.wav";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(path, c.copy);
        ASSERT_TRUE(cli::RestoreChannelMask(path, 0x60F));
        Bytes expected = c.copy;
        if (c.maskAt != 0) {
            ASSERT_EQ(At32(expected, c.maskAt), 0u) << "the fixture's mask is where it is read";
            expected[c.maskAt] = 0x0F;
            expected[c.maskAt + 1] = 0x06;
        }
        EXPECT_EQ(ReadFile(path), expected);
    }
}

// Past 4 GiB a float WAVE output is RF64, whose sizes libsndfile reads; below, plain RIFF.
TEST(CliFloatWave, Rf64PastTheRiffSizeAndReadableByLibsndfile) {
    cli::FloatWaveLayout stereo;
    stereo.channels = 2;
    stereo.sampleRate = 48000;
    // The RIFF size covers the 58-byte header less its first 8 bytes, plus 8 bytes per stereo
    // float frame. That gives 536870905 frames: 50 + 8 * 536870905 = 4294967290 still fits in 32
    // bits, and one frame more makes 4294967298, which does not.
    const uint64_t limit = (0xFFFFFFFFull - (58 - 8)) / 8; // frames that still fit
    EXPECT_FALSE(cli::NeedsRf64(stereo, limit));
    EXPECT_TRUE(cli::NeedsRf64(stereo, limit + 1));
    cli::FloatWaveLayout wide = stereo;
    wide.extensible = true;
    wide.channelMask = 3;
    EXPECT_TRUE(cli::NeedsRf64(wide, limit)) << "the extensible header is larger";
    EXPECT_EQ(cli::FloatWaveHeader(stereo, 10).size(), 58u);
    EXPECT_EQ(cli::FloatWaveHeader(wide, 10).size(), 80u);

    for (bool extensible : {false, true}) {
        cli::FloatWaveLayout l = extensible ? wide : stereo;
        // Set by hand so that the RF64 layout can be read back from a file of 100 frames, with no
        // need for one past 4 GiB.
        l.rf64 = true;
        Bytes file = cli::FloatWaveHeader(l, 100);
        // Each header is 36 bytes longer than its plain form (58 to 94, 80 to 116), the size of a
        // ds64 chunk with its 8-byte header and 28-byte body.
        EXPECT_EQ(file.size(), extensible ? 116u : 94u);
        for (int i = 0; i < 200; ++i) {
            // Multiples of 1/256 are exact in a float, so the value read back can be compared for
            // equality.
            float v = float(i) / 256;
            const uint8_t* p = reinterpret_cast<const uint8_t*>(&v);
            file.insert(file.end(), p, p + 4);
        }
        std::string path = TempDir() + "/rf64.wav";
        WriteFile(path, file);
        // libsndfile wants the format field to be 0 when it opens a file for reading, unless the
        // file is raw.
        SF_INFO info = {};
        SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
        EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_RF64);
        EXPECT_EQ(info.frames, 100);
        EXPECT_EQ(info.channels, 2);
        float frame[2];
        // Reading the last frame shows that the data starts where the header says and is complete.
        // Its second sample is number 99 * 2 + 1 = 199.
        sf_seek(f, 99, SEEK_SET);
        EXPECT_EQ(sf_readf_float(f, frame, 1), 1);
        EXPECT_EQ(frame[1], 199.f / 256);
        sf_close(f);
    }
}

// The numbers that follow `label` on the line that starts with it in `text`.
std::vector<std::string> Words(const std::string& text, const std::string& label) {
    std::vector<std::string> words;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // The label must match from the first character, leading spaces included. Words from
        // several matching lines are gathered in one list, and no match gives an empty one.
        if (line.compare(0, label.size(), label) != 0)
            continue;
        std::istringstream in(line.substr(label.size()));
        for (std::string w; in >> w;)
            words.push_back(w);
    }
    return words;
}

// Levels in dB as printed with two decimals, "-inf" for silence; both sides print the same
// rounding of the same samples, so they may differ by one step in the last place at most.
void ExpectSameLevel(const std::string& ours, const std::string& theirs) {
    // Silence is compared as text, because the difference of two infinities is not a number and
    // would fail the check below.
    if (ours == "-inf" || theirs == "-inf") {
        EXPECT_EQ(ours, theirs);
        return;
    }
    // Slightly more than one step of 0.01, since two parsed decimals can differ by a hair over it.
    EXPECT_NEAR(std::stod(ours), std::stod(theirs), 0.0101) << ours << " against " << theirs;
}

// `peaks` against sox's own statistics of the same file: peak and RMS level per channel.
TEST(CliLevels, PeakAndRmsPerChannelAgreeWithSoxStats) {
    if (!RequireTool("sox"))
        return;
    struct Case {
        const char* name;
        const char* recipe;
        int channels;
    };
    const Case cases[] = {
        {"levels-s16.wav",
         "sox -n -r 44100 -c 2 -b 16 {out} synth 1 sine 440 sine 1000 remix 1v0.5 2v0.25", 2},
        {"levels-s24.wav", "sox -n -r 48000 -c 1 -b 24 {out} synth 0.7 sine 300 remix 1v0.8", 1},
        {"levels-f32.wav",
         "sox -n -r 48000 -c 3 -b 32 -e floating-point {out} synth 0.5 sine 300 pinknoise "
         "square 50 remix 1v0.9 2v0.3 3v0.1",
         3},
        {"levels-silent.wav", "sox -D -n -r 8000 -c 2 -b 16 {out} synth 0.5 sine 300 remix 1v0.5 0",
         2},
        {"levels-alaw.wav", "sox -n -r 8000 -c 1 -e a-law {out} synth 0.5 sine 300", 1},
        {"levels-ima.wav",
         "sox -n -r 22050 -c 2 -e ima-adpcm {out} synth 0.5 sine 300 pinknoise remix 1v0.7 2v0.2",
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = ToolFile(c.name, c.recipe);
        ASSERT_FALSE(path.empty());
        std::string stats, ours;
        ASSERT_EQ(RunWithOutput("sox '" + path + "' -n stats 2>&1", &stats), 0);
        ASSERT_EQ(
            RunWithOutput(std::string("'") + SONDREL_CLI_PATH + "' peaks '" + path + "'", &ours),
            0);
        std::vector<std::string> peak = Words(stats, "Pk lev dB"), rms = Words(stats, "RMS lev dB");
        if (c.channels > 1) { // sox puts the whole file's level first
            peak.erase(peak.begin());
            rms.erase(rms.begin());
        }
        ASSERT_EQ(peak.size(), size_t(c.channels)) << stats;
        ASSERT_EQ(rms.size(), size_t(c.channels)) << stats;
        for (int ch = 0; ch < c.channels; ++ch) {
            // Channels are numbered from 1.
            std::vector<std::string> row = Words(ours, "      " + std::to_string(ch + 1) + " ");
            // peak, RMS, peak's frame, clipped, DC offset, name
            ASSERT_EQ(row.size(), 6u) << ours;
            ExpectSameLevel(row[0], peak[ch]);
            ExpectSameLevel(row[1], rms[ch]);
        }
    }
}

// `waveform`: a well-formed SVG (read by Python's XML parser) with one envelope per
// channel, whose columns reach exactly the lowest and highest sample of their frames as
// libsndfile decodes them.
TEST(CliLevels, WaveformEnvelopeIsEachColumnsMinimumAndMaximum) {
    if (!RequireTool("sox") || !RequireTool("python3"))
        return;
    const int width = 64, height = 1024, per = 50, channels = 2; // 50 frames a column
    // A slow sine (whole columns above or below zero) and louder noise.
    std::string path =
        ToolFile("waveform-source.wav", "sox -D -n -r 8000 -c 2 -b 16 {out} synth 0.4 sine 37 "
                                        "whitenoise remix 1v0.6 2v0.9");
    ASSERT_FALSE(path.empty());
    std::string svg = TempDir() + "/waveform.svg";
    testing_support::Run("rm -f '" + svg + "'");
    ASSERT_EQ(testing_support::Run(std::string("'") + SONDREL_CLI_PATH + "' waveform '" + path +
                                   "' -o '" + svg + "' --width " + std::to_string(width) +
                                   " --height " + std::to_string(height)),
              0);
    std::string parsed;
    ASSERT_EQ(RunWithOutput("python3 -c \"import sys, xml.etree.ElementTree as E\n"
                            "n = '{http://www.w3.org/2000/svg}'\n"
                            "r = E.parse(sys.argv[1]).getroot()\n"
                            "assert r.tag == n + 'svg', r.tag\n"
                            "print(r.get('width'), r.get('height'))\n"
                            "[print(p.get('d')) for p in r.iter(n + 'path')]\" '" +
                                svg + "'",
                            &parsed),
              0)
        << "not well-formed";
    std::istringstream lines(parsed);
    std::string size, d;
    std::getline(lines, size);
    EXPECT_EQ(size, std::to_string(width) + " " + std::to_string(height * channels + 24))
        << "the lanes and the time axis below them";
    std::vector<std::string> envelopes;
    while (std::getline(lines, d))
        envelopes.push_back(d);
    ASSERT_EQ(envelopes.size(), size_t(channels)) << "one envelope per channel";

    SF_INFO info = {};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    ASSERT_EQ(info.frames, width * per);
    std::vector<float> samples(size_t(info.frames) * channels);
    ASSERT_EQ(sf_readf_float(f, samples.data(), info.frames), info.frames);
    sf_close(f);

    for (int c = 0; c < channels; ++c) {
        SCOPED_TRACE("channel " + std::to_string(c));
        // "M0 y" then "Lx y" along the highs left to right and the lows back, then "Z".
        std::istringstream in(envelopes[c]);
        std::string word;
        in >> word;
        ASSERT_EQ(word, "M0");
        double y;
        in >> y;
        std::vector<std::pair<int, double>> points;
        while (in >> word && word[0] == 'L') {
            in >> y;
            points.emplace_back(std::stoi(word.substr(1)), y);
        }
        EXPECT_EQ(word, "Z");
        ASSERT_EQ(points.size(), size_t(2 * width));
        const double middle = (c + 0.5) * height, half = height / 2.0;
        bool sawColumnAboveZero = false;
        for (int x = 0; x < width; ++x) {
            float lo = 1, hi = -1;
            for (int k = x * per; k < (x + 1) * per; ++k) {
                lo = std::min(lo, samples[size_t(k) * channels + c]);
                hi = std::max(hi, samples[size_t(k) * channels + c]);
            }
            sawColumnAboveZero |= lo > 0.01f;
            const auto& top = points[x];
            const auto& bottom = points[2 * width - 1 - x];
            ASSERT_EQ(top.first, x);
            ASSERT_EQ(bottom.first, x);
            // The SVG gives a tenth of a pixel.
            EXPECT_NEAR(top.second, middle - hi * half, 0.051) << "column " << x;
            EXPECT_NEAR(bottom.second, middle - lo * half, 0.051) << "column " << x;
        }
        if (c == 0) {
            EXPECT_TRUE(sawColumnAboveZero) << "the sine should have columns above zero";
        }
    }
}

} // namespace
