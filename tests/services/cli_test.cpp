// `sondrel trim`, `meta` and `timecode` as a person runs them.
#include "support/media.h"
#include "support/plugin_fixture.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/wait.h>

#include <string>

using namespace testing_support;

namespace {

// Runs the command line host; returns its exit status and its standard output.
int Sondrel(const std::string& args, std::string* out = nullptr) {
    // The shell parses this line, so callers put paths in single quotes. Error output is dropped
    // and never reaches the captured text.
    std::string command = std::string(SONDREL_CLI_PATH) + " " + args + " 2>/dev/null";
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr)
        return -1;
    std::string text;
    char buffer[4096];
    size_t n;
    // Reads to the end before pclose, so the child is not cut off while still writing.
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        text.append(buffer, n);
    int status = pclose(p);
    if (out != nullptr)
        *out = text;
    // Exit statuses run from 0 to 255, so -1 can only mean that the program did not start or did
    // not exit normally.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ServicesCli, TrimMetaAndTimecode) {
    std::string dir = TempDir();
    std::string path = dir + "/in.wav";
    Bytes original = PcmWave(2, 8000, 16, 5000);
    testing_support::WriteFile(path, original);

    EXPECT_EQ(Sondrel("trim '" + path + "' --start 100 --frames 250 -o '" + dir + "/out.wav'"), 0);
    Bytes out = ReadFile(dir + "/out.wav");
    // A frame is 2 channels of 2 bytes, so 250 frames take 1000 bytes after the 44-byte header.
    ASSERT_EQ(out.size(), 44u + 1000u);
    // Frame 100 starts 100 * 4 = 400 bytes into the audio.
    EXPECT_TRUE(std::equal(out.begin() + 44, out.end(), original.begin() + 44 + 400));

    testing_support::WriteFile(dir + "/note.txt", Bytes{'h', 'e', 'l', 'l', 'o'});
    EXPECT_EQ(Sondrel("meta set '" + path + "' note '" + dir + "/note.txt'"), 0);
    std::string text;
    EXPECT_EQ(Sondrel("meta get '" + path + "' note", &text), 0);
    EXPECT_EQ(text, "hello");
    EXPECT_EQ(Sondrel("meta get '" + path + "' note -o '" + dir + "/back.txt'"), 0);
    EXPECT_EQ(ReadFile(dir + "/back.txt"), (Bytes{'h', 'e', 'l', 'l', 'o'}));
    // A chunk that is absent gives 1, while arguments that are refused give 2, as at the end of
    // this test.
    EXPECT_EQ(Sondrel("meta get '" + path + "' none"), 1);
    EXPECT_EQ(Sondrel("meta list '" + path + "'", &text), 0);
    EXPECT_NE(text.find("note"), std::string::npos) << text;
    EXPECT_NE(text.find("data"), std::string::npos) << text;

    EXPECT_EQ(Sondrel("timecode set '" + path + "' --text1 01:00:00:00 --text4 reel"), 0);
    // Sets one text only; the listing below shows that text1 and text4 from the earlier call
    // survive.
    EXPECT_EQ(Sondrel("timecode set '" + path + "' --text2 25"), 0);
    EXPECT_EQ(Sondrel("timecode get '" + path + "'", &text), 0);
    EXPECT_EQ(text, "text1: 01:00:00:00\ntext2: 25\ntext3: \ntext4: reel\ntext5: \n");

    EXPECT_EQ(Sondrel("trim '" + path + "' --start -1 --frames 5 -o x.wav"), 2);
    // Chunk ids have four characters, and this one has seven.
    EXPECT_EQ(Sondrel("meta get '" + path + "' toolong"), 2);
}

} // namespace
