// A folder checked as a delivery: every file named as a take is run, whatever its bytes, and
// one that is not WAVE fails saying what it is; what is skipped is counted (and named with
// --verbose); the summary counts the takes that warned, by kind; --strict fails them; a
// folder of no take fails; `info --brief` is a line a file; a terminal shows the progress.
#include "support/media.h"
#include "support/plugin_fixture.h"

#include <gtest/gtest.h>

#include <string.h>

#include <vector>

using namespace testing_support;

namespace {

std::string Cli() {
    return std::string("'") + SONDREL_CLI_PATH + "'";
}

struct Ran {
    int status = -1;
    std::string out, err;
};

// `command` with {cli} and {d} (the delivery folder, quoted) put in.
Ran Sondrel(const std::string& command, const std::string& d) {
    std::string text = command;
    for (size_t at; (at = text.find("{cli}")) != std::string::npos;)
        text.replace(at, 5, Cli());
    for (size_t at; (at = text.find("{d}")) != std::string::npos;)
        text.replace(at, 3, "'" + d + "'");
    const std::string errPath = TempDir() + "/folders-stderr.txt";
    Ran r;
    r.status = RunWithOutput("{ " + text + " ; } 2>'" + errPath + "'", &r.out);
    const Bytes e = ReadFile(errPath);
    r.err.assign(e.begin(), e.end());
    return r;
}

void Poke32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}

// A delivery as it arrives: a take by sox, one cut short by a failed copy, one whose
// recorder never came back for its sizes, an MP3 and a Wave64 file named as takes, an empty
// file from a copy that failed at once, a hidden copy, notes, a folder, a link to it and,
// inside it, a link back up.
std::string MakeDelivery(const std::string& d) {
    const std::string take =
        ToolFile("folders-take.wav", "sox -n -r 48000 -c 2 -b 24 {out} synth 0.2 sine 440");
    const std::string mp3 = ToolFile("folders-song.mp3", "ffmpeg -v error -y -f lavfi -i "
                                                         "sine=d=0.3 -f mp3 {out}");
    const std::string w64 =
        ToolFile("folders-take.w64", "sox -n -r 8000 -c 1 -b 16 -t w64 {out} synth 0.1 sine");
    if (take.empty() || mp3.empty() || w64.empty())
        return "";
    EXPECT_EQ(testing_support::Run("rm -rf '" + d + "' && mkdir -p '" + d + "/sub' '" + d +
                                   "/../nothing' && ln -s sub '" + d + "/linked' && ln -s .. '" +
                                   d + "/sub/up'"),
              0);
    const Bytes wave = ReadFile(take);
    WriteFile(d + "/take.wav", wave);
    WriteFile(d + "/trunc.wav", Bytes(wave.begin(), wave.begin() + ptrdiff_t(wave.size() / 2)));
    Bytes unfinished = wave;
    // The RIFF and data sizes a recorder that lost power leaves: 0.
    const std::string text(wave.begin(), wave.end());
    const size_t data = text.find("data", 12);
    EXPECT_NE(data, std::string::npos);
    Poke32(unfinished, 4, 0);
    Poke32(unfinished, data + 4, 0);
    WriteFile(d + "/unfinished.wav", unfinished);
    WriteFile(d + "/song.wav", ReadFile(mp3));
    WriteFile(d + "/w64.bwf", ReadFile(w64));
    WriteFile(d + "/empty.WAV", Bytes());
    WriteFile(d + "/.hidden.wav", wave);
    WriteFile(d + "/notes.txt", Bytes(40, 'n'));
    WriteFile(d + "/sub/deep.wav", wave);
    return d;
}

struct Case {
    const char* name;
    const char* command;
    int exit;
    std::vector<const char*> stderrHas;
    std::vector<const char*> stderrHasNot = {};
};

// Removes the delivery with the shell's rm, which does not follow its links: the process's
// own clean-up of its temporary folder would follow the link back up (under Wine, forever).
struct RemovedAtEnd {
    std::string path;
    ~RemovedAtEnd() { testing_support::Run("rm -rf '" + path + "'"); }
};

TEST(CliFolders, ADeliveryPassesNoBadFile) {
    RemovedAtEnd removed{TempDir() + "/delivery"};
    const std::string d = MakeDelivery(removed.path);
    ASSERT_FALSE(d.empty());
    const Case cases[] = {
        {"every file named as a take is run; the bad ones fail saying what they are",
         "{cli} info {d} > /dev/null",
         4,
         {"/empty.WAV: cannot read: not a RIFF/WAVE file: empty (0 bytes) [",
          "/song.wav: cannot read: not a RIFF/WAVE file: an MPEG audio stream (ID3 tag) [",
          "/w64.bwf: cannot read: a Wave64 (W64) file, not a RIFF/WAVE file [",
          "sondrel info: 6 files, 3 failed: 3 not supported (4); 2 with warnings: 1 truncated, 1 "
          "never finalized; skipped in folders: 2 files (not WAVE, or hidden), 2 folders (-r "
          "descends)\n"},
         {"skipped: "}},
        {"--verbose names what was skipped, a link to a folder as a folder",
         "{cli} info --verbose {d} > /dev/null",
         4,
         {"/.hidden.wav (hidden)\n", "/notes.txt (not named .wav or .bwf, and not WAVE)\n",
          "skipped: ", "/linked (a folder: -r descends)\n", "/sub (a folder: -r descends)\n"}},
        {"-r descends links to folders, never a link back up",
         "{cli} info -r --verbose {d} > /dev/null",
         4,
         {"sondrel info: 8 files, 3 failed", "/sub/up (a link back into a folder being listed)\n",
          "/linked/up (a link back into a folder being listed)\n"}},
        {"--strict fails a take that warned",
         "{cli} info --strict {d}/take.wav {d}/trunc.wav "
         "{d}/unfinished.wav > /dev/null",
         5,
         {"/trunc.wav: fails under --strict: truncated: the data chunk declares ",
          "/unfinished.wav: fails under --strict: never written: ",
          "sondrel info: 3 files, 2 failed: 2 damaged (5)\n"}},
        {"peaks --strict too",
         "{cli} peaks --strict {d}/trunc.wav > /dev/null",
         5,
         {"fails under --strict: truncated"}},
        {"without --strict a warned take passes",
         "{cli} peaks {d}/trunc.wav > /dev/null",
         0,
         {"truncated"}},
        {"decode --strict writes nothing",
         "{cli} decode --strict {d}/trunc.wav -o {d}/../out.wav; s=$?; test ! -e {d}/../out.wav "
         "&& exit $s",
         5,
         {"fails under --strict: truncated"}},
        {"a folder with no take fails",
         "{cli} info {d}/../nothing {d}/take.wav > /dev/null",
         4,
         {"/nothing: no WAVE file in it\n",
          "sondrel info: 2 files, 1 failed: 1 not supported (4)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Ran r = Sondrel(c.command, d);
        EXPECT_EQ(r.status, c.exit) << r.err;
        for (const char* has : c.stderrHas)
            EXPECT_NE(r.err.find(has), std::string::npos) << "wanted: " << has << "\n" << r.err;
        for (const char* hasNot : c.stderrHasNot)
            EXPECT_EQ(r.err.find(hasNot), std::string::npos) << "unwanted: " << hasNot << "\n"
                                                             << r.err;
    }
    // Each file that failed still has its line in the JSON stream.
    const Ran json = Sondrel("{cli} info --json {d} | grep -c '\"exitCode\": 4'", d);
    EXPECT_EQ(json.out, "3\n") << json.err;
}

Bytes Bext(uint64_t timeReference) {
    Bytes b(602, 0);
    memcpy(b.data(), "Scene 12 take 3", 15);
    Poke32(b, 338, uint32_t(timeReference));
    Poke32(b, 342, uint32_t(timeReference >> 32));
    return b;
}

TEST(CliFolders, BriefIsALineAFile) {
    const std::string d = TempDir() + "/brief";
    ASSERT_EQ(testing_support::Run("rm -rf '" + d + "' && mkdir -p '" + d + "'"), 0);
    const std::string ixml = "<?xml version=\"1.0\"?><BWFXML><SCENE>12</SCENE><TAKE>3</TAKE>"
                             "<SPEED><TIMECODE_RATE>25/1</TIMECODE_RATE><TIMECODE_FLAG>NDF"
                             "</TIMECODE_FLAG></SPEED></BWFXML>";
    WriteFile(d + "/a.wav", WaveFile({RiffChunk::Data("fmt ", FormatData(1, 2, 48000, 24)),
                                      RiffChunk::Data("bext", Bext(3600ull * 48000)),
                                      // The iXML across the first 16 KiB, which the header
                                      // scan reads at once: read whole all the same.
                                      RiffChunk::Data("JUNK", Bytes(15600, 0)),
                                      RiffChunk::Data("iXML", Bytes(ixml.begin(), ixml.end())),
                                      RiffChunk::Data("data", Bytes(6 * 24000, 0))}));
    // Cut short: its first warning ends the line.
    WriteFile(d + "/b.wav", WaveFile({RiffChunk::Data("fmt ", FormatData(1, 1, 8000, 16)),
                                      RiffChunk::Data("data", Bytes(800, 0), 1600)}));
    const Ran r = Sondrel("{cli} info --brief {d}", d);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "a.wav  PCM  48000 Hz/24-bit/2 ch  0:00:00.500  TC 01:00:00:00  scene 12 "
                     "take 3  -\n"
                     "b.wav  PCM  8000 Hz/16-bit/1 ch  0:00:00.050  -  -  warning: truncated: "
                     "the data chunk declares 800 frames but the file holds 400; its length is "
                     "what it holds\n");
    EXPECT_NE(r.err.find("2 files, 0 failed, 1 with warnings: 1 truncated\n"), std::string::npos)
        << r.err;
}

// On a terminal (script(1) gives the run one), a run over many files shows files done of
// total, and erases it before the summary.
TEST(CliFolders, ATerminalShowsFilesDone) {
#if defined(_WIN32)
    GTEST_SKIP() << "under Wine a pseudo-terminal is no console: stderr is not a terminal";
#endif
    ASSERT_TRUE(RequireTool("script"));
    const std::string d = TempDir() + "/progress";
    ASSERT_EQ(testing_support::Run("rm -rf '" + d + "' && mkdir -p '" + d + "'"), 0);
    for (int i = 0; i < 40; ++i)
        WriteFile(d + "/f" + std::to_string(i) + ".wav", PcmWave(2, 48000, 16, 48000));
    std::string out;
    ASSERT_EQ(
        RunWithOutput("script -qec \"" + Cli() + " peaks -j 2 '" + d + "' > /dev/null\" /dev/null",
                      &out),
        0);
    EXPECT_NE(out.find("/40 files"), std::string::npos) << out;
    EXPECT_NE(out.find("\rsondrel peaks: 40 files, 0 failed"), std::string::npos) << out;
}

} // namespace
