// `sondrel info` end to end: the command-line host opens the file through the plug-in and
// prints what a host learns, per channel for files offered one at a time.
#include "support/media.h"
#include "support/reference_files.h"
#include "wave_test_util.h"

#include <gtest/gtest.h>

namespace wave_test {
namespace {

// Runs the built command-line program through a shell and searches what it printed. Each test
// joins quoted paths and flags into one argument string, and RunInfo hands back the exit status
// with the text of both output streams. Checks are mostly substring searches for exact spelling
// and spacing, so a change in the program's wording or column layout fails here. The tests share
// no state and can run in any order.
struct Output {
    int status = -1;
    std::string text;
};

// The arguments reach the shell as they are, so a caller must quote paths itself. 2>&1 folds error
// messages into the text, which lets failure tests read them the same way as normal output.
Output RunInfo(const std::string& arguments) {
    Output out;
    std::string command = std::string("'") + SONDREL_CLI_PATH + "' info " + arguments + " 2>&1";
    out.status = testing_support::RunWithOutput(command, &out.text);
    return out;
}

// Single quotes keep spaces and shell characters literal; a path that itself holds a single quote
// would end the quoting early.
std::string Quote(const std::string& path) {
    return "'" + path + "'";
}

const testing_support::ReferenceFile& Reference(const std::string& name) {
    for (const auto& f : testing_support::ReferenceFiles())
        if (f.name == name)
            return f;
    // Static, so that the reference returned stays valid. ADD_FAILURE does not stop the test: the
    // caller goes on with this default entry.
    static testing_support::ReferenceFile none;
    ADD_FAILURE() << "no reference file " << name;
    return none;
}

TEST(InfoCommand, StereoPcmAsJson) {
    // The expected numbers follow from each other: 2 channels of 16 bits make a 4-byte block,
    // 44100 x 4 gives 176400 bytes per second, and 22050 frames / 44100 give 0.5 seconds.
    const auto& f = Reference("sndfile_pcm16_stereo.wav");
    Output out = RunInfo(Quote(f.path) + " --json");
    EXPECT_EQ(out.status, 0) << out.text;
    // Every key is there for every file; what the file lacks is null.
    for (const char* field :
         {"\"resultCode\": 0, \"resultName\": \"ResultNoError\"", "\"container\": \"RIFF\"",
          "\"formatTag\": 1, \"formatName\": \"PCM\", \"subFormatTag\": null",
          "\"sampleRate\": 44100, \"fileChannels\": 2, \"presentedChannels\": 2, "
          "\"channelMask\": null, \"channelLayout\": null, \"sampleType\": 3",
          "\"bitsPerSample\": 16, \"validBitsPerSample\": null, \"blockAlign\": 4, "
          "\"byteRate\": 176400",
          "\"frameCount\": 22050, \"duration\": 0.500000, \"durationText\": \"0:00:00.500\", "
          "\"accessFlags\": 4, \"sequentialOnly\": false",
          "\"bext\": null, \"cues\": [], \"sampler\": null, \"peak\": null, \"ixml\": null, "
          "\"warnings\": [], \"channels\": null}\n"})
        EXPECT_NE(out.text.find(field), std::string::npos) << field << "\n" << out.text;
}

TEST(InfoCommand, EveryChannelOfAFileOfferedOneAtATime) {
    const auto& f = Reference("ffmpeg_ext_quad.wav");
    Output out = RunInfo(Quote(f.path) + " --json");
    EXPECT_EQ(out.status, 0) << out.text;
    // Includes the JSON quotes, because it is spliced in below as a complete string value.
    const std::string warning = "\"Source image contains 4 channels of audio.\"";
    // No channel is asked for, and the top-level result equals that of index 0. Code 18 still goes
    // with exit status 0, so it is not a failure.
    EXPECT_NE(out.text.find("\"resultCode\": 18, \"resultName\": \"ResultMoreChannels\""),
              std::string::npos)
        << out.text;
    EXPECT_NE(out.text.find("\"fileChannels\": 4, \"presentedChannels\": 1"), std::string::npos);
    // Matching the whole array as one string also fixes its order and length: indices 0 to 2 give
    // 18, the last gives 19 with an empty warning.
    EXPECT_NE(
        out.text.find("\"channels\": [{\"index\": 0, \"resultCode\": 18, \"warning\": " + warning +
                      "}, {\"index\": 1, \"resultCode\": 18, \"warning\": " + warning +
                      "}, {\"index\": 2, \"resultCode\": 18, \"warning\": " + warning +
                      "}, {\"index\": 3, \"resultCode\": 19, \"warning\": \"\"}]}"),
        std::string::npos)
        << out.text;

    // The host's codes, one line a channel, with --verbose only; in plain words the channels
    // and the importer's message about them (a note: the file is fine) are said once.
    Output plain = RunInfo(Quote(f.path));
    EXPECT_EQ(plain.status, 0);
    EXPECT_NE(plain.text.find("presented channels: 1, offered one channel at a time (4 channels, "
                              "FL+FR+BL+BR)\n"),
              std::string::npos)
        << plain.text;
    EXPECT_EQ(plain.text.find("Result"), std::string::npos) << plain.text;
    EXPECT_EQ(plain.text.find("channel 2:"), std::string::npos) << plain.text;
    const std::string once = "note:               Source image contains 4 channels of audio.\n";
    size_t first = plain.text.find(once);
    EXPECT_NE(first, std::string::npos) << plain.text;
    // Looks for the shorter "Source image" so that a repeat in another layout is caught too. If
    // the note was not found, first is npos and the sum wraps to once.size() - 1, still a valid
    // start.
    EXPECT_EQ(plain.text.find("Source image", first + once.size()), std::string::npos)
        << "said once";

    // Channels count from 0, so 3 is the last of the four and yields 19, while the verbose listing
    // still covers the others.
    Output text = RunInfo(Quote(f.path) + " --channel 3 --verbose");
    EXPECT_EQ(text.status, 0);
    EXPECT_NE(text.text.find("result:             ResultLastChannel (19)"), std::string::npos)
        << text.text;
    EXPECT_NE(text.text.find("channel 2:          ResultMoreChannels (18), warning: Source image "
                             "contains 4 channels of audio."),
              std::string::npos);
}

TEST(InfoCommand, CompressedFileAsText) {
    const auto& f = Reference("sox_msadpcm_stereo.wav");
    Output out = RunInfo(Quote(f.path));
    EXPECT_EQ(out.status, 0) << out.text;
    // Labels are padded to 20 characters. The newline after "compressed" proves that no type name
    // or number follows it without --verbose.
    for (const char* line :
         {"sample rate:        22050 Hz\n", "file channels:      2\n", "presented channels: 2\n",
          "sample type:        compressed\n", "access:             sequential only\n"})
        EXPECT_NE(out.text.find(line), std::string::npos) << line << "\n" << out.text;
    Output verbose = RunInfo(Quote(f.path) + " --verbose");
    EXPECT_EQ(verbose.status, 0) << verbose.text;
    for (const char* line :
         {"sample type:        compressed (SampleCompressed, 12)\n",
          "access flags:       5 (sequential only)\n", "result:             ResultNoError (0)\n"})
        EXPECT_NE(verbose.text.find(line), std::string::npos) << line << "\n" << verbose.text;
}

TEST(InfoCommand, UnreadableFilesExitNonZeroWithTheCodeAndAReason) {
    std::string junk = WriteTemp(Bytes(100, 'j'), "junk.wav");
    Output out = RunInfo(Quote(junk));
    EXPECT_NE(out.status, 0);
    // Compares the whole text, so any extra line on either stream fails.
    EXPECT_EQ(out.text, "sondrel info: " + junk +
                            ": cannot read: not a RIFF/WAVE file [ResultMissingChunk]\n");
    // With --json a failed read still prints its result name, alongside the non-zero status.
    Output json = RunInfo(Quote(junk) + " --json");
    EXPECT_NE(json.status, 0);
    EXPECT_NE(json.text.find("\"resultName\": \"ResultMissingChunk\""), std::string::npos);

    Output missing = RunInfo(Quote(testing_support::TempDir() + "/absent.wav"));
    EXPECT_NE(missing.status, 0);
    EXPECT_NE(missing.text.find(": cannot open: No such file or directory"), std::string::npos)
        << missing.text;

    // Misuse of the command line, here no file or a channel that is not a number, has its own exit
    // status of 2.
    EXPECT_EQ(RunInfo("").status, 2);
    EXPECT_EQ(RunInfo(Quote(junk) + " --channel x").status, 2);
}

} // namespace
} // namespace wave_test
