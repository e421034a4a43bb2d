// Tamsic's chunk store on real files: what a write leaves in the file, byte for byte, and
// that the audio never moves.
#include "support/media.h"
#include "support/plugin_fixture.h"

#include "tamsic_file.h"

#include <Tamsic/Tamsic.h>
#include <hostsdk/host.h>

#include <gtest/gtest.h>

#include <string.h>
#if !defined(_WIN32)
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <map>
#include <string>

using namespace testing_support;
using tamsic_test::BE;
using tamsic_test::File;
using tamsic_test::LE;

namespace {

constexpr int kNotFound = 1168;

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// The file's top-level chunks as "id:size" in order, from the bytes themselves.
std::string Chunks(const Bytes& file) {
    std::string out;
    // Starts after the 12 bytes of "RIFF", the RIFF size and "WAVE", and stops when less than an
    // 8-byte chunk header remains.
    for (size_t at = 12; at + 8 <= file.size();) {
        uint32_t size = At32(file, at + 4);
        out += (out.empty() ? "" : " ") + std::string(file.begin() + at, file.begin() + at + 4) +
               ":" + std::to_string(size);
        // An odd chunk is followed by a pad byte that its size does not count: sizes 11 and 12
        // both advance by 20.
        at += 8 + size + (size & 1);
    }
    return out;
}

// The data chunk's bytes and where they lie.
std::pair<size_t, Bytes> Audio(const Bytes& file) {
    for (size_t at = 12; at + 8 <= file.size();) {
        uint32_t size = At32(file, at + 4);
        // Returning the offset with the bytes lets one comparison catch audio that moved as well
        // as audio that changed.
        if (memcmp(&file[at], "data", 4) == 0)
            return {at + 8, Bytes(file.begin() + at + 8, file.begin() + at + 8 + size)};
        at += 8 + size + (size & 1);
    }
    return {0, {}};
}

std::string Make(const Bytes& bytes) {
    std::string path = TempDir() + "/file.wav";
    testing_support::WriteFile(path, bytes);
    return path;
}

// Lays out 464 bytes: fmt at 12, note at 36, data at 56 with its samples from 64 to the end.
// Because note lies before data, it cannot grow where it is without pushing the audio along.
Bytes Base() {
    return WaveFile({RiffChunk::Data("fmt ", FormatData(1, 2, 8000, 16)),
                     RiffChunk::Data("note", Text("0123456789ab")),
                     RiffChunk::Data("data", Bytes(400, 0x5A))});
}

TEST(TamsicMetadata, ReadsTheLastChunkOfTheTypeUnderTheSizeContract) {
    Bytes bytes = WaveFile(
        {RiffChunk::Data("fmt ", FormatData(1, 1, 8000, 8)), RiffChunk::Data("note", Text("first")),
         RiffChunk::Data("data", Bytes(10, 1)), RiffChunk::Data("note", Text("second"))});
    File file(Make(bytes), false);
    uint32_t size = 0;
    EXPECT_EQ(vfwGetMetaData(file.get(), LE("note"), nullptr, &size), 0);
    EXPECT_EQ(size, 6u);

    char buffer[16];
    memset(buffer, '#', sizeof buffer);
    size = 5; // too small: nothing is written, the size is reported
    EXPECT_EQ(vfwGetMetaData(file.get(), LE("note"), buffer, &size), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(buffer[0], '#');

    size = 0; // a buffer with capacity 0 also asks for the size alone
    EXPECT_EQ(vfwGetMetaData(file.get(), LE("note"), buffer, &size), 0);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(buffer[0], '#');

    // On input size is the capacity, on output the length. The text comes back without a
    // terminating zero, which is why byte 6 still holds its '#'.
    size = sizeof buffer;
    EXPECT_EQ(vfwGetMetaData(file.get(), LE("note"), buffer, &size), 0);
    EXPECT_EQ(std::string(buffer, size), "second");
    EXPECT_EQ(buffer[6], '#');

    size = sizeof buffer;
    EXPECT_EQ(vfwGetMetaData(file.get(), LE("none"), buffer, &size), kNotFound);
    EXPECT_EQ(size, 0u);
    // The reading call takes the first character as the least significant byte.
    size = sizeof buffer;
    EXPECT_EQ(vfwGetMetaData(file.get(), BE("note"), buffer, &size), kNotFound);
    EXPECT_EQ(vfwGetMetaData(file.get(), LE("note"), buffer, nullptr), ERROR_INVALID_PARAMETER);
}

TEST(TamsicMetadata, WritesReplaceInPlaceOrRelocateAsTheyFit) {
    struct Case {
        const char* name;
        std::string data;
        const char* chunks; // the file's chunks after the write
    };
    // The old note has 12 bytes of room. A new payload, padded to even, goes there if it fills the
    // room or leaves at least the 8 bytes of a JUNK header: 4 bytes leave 8, so JUNK:0, and 0
    // bytes leave 12, so JUNK:4. Ten bytes leave 2, too few, so the whole old chunk becomes JUNK
    // and the note goes to the end, as it does when it needs more than 12.
    const Case cases[] = {
        {"same size", "ABCDEFGHIJKL", "fmt :16 note:12 data:400"},
        {"odd size in the same padded room", "ABCDEFGHIJK", "fmt :16 note:11 data:400"},
        {"room for a JUNK header", "ABCD", "fmt :16 note:4 JUNK:0 data:400"},
        {"empty", "", "fmt :16 note:0 JUNK:4 data:400"},
        {"room too small for JUNK", "ABCDEFGHIJ", "fmt :16 JUNK:12 data:400 note:10"},
        {"larger", "ABCDEFGHIJKLMN", "fmt :16 JUNK:12 data:400 note:14"},
        {"odd and larger", "ABCDEFGHIJKLMNO", "fmt :16 JUNK:12 data:400 note:15"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes before = Base();
        std::string path = Make(before);
        {
            File file(path, true);
            EXPECT_EQ(vfwSetMetaData(file.get(), BE("note"), c.data.data(), c.data.size()), 0);
            char buffer[32] = {};
            uint32_t size = sizeof buffer;
            EXPECT_EQ(vfwGetMetaData(file.get(), LE("note"), buffer, &size), 0);
            EXPECT_EQ(std::string(buffer, size), c.data);
        }
        Bytes after = ReadFile(path);
        EXPECT_EQ(Chunks(after), c.chunks);
        EXPECT_EQ(after.size() % 2, 0u);
        // The RIFF size counts what follows the first 8 bytes. A 14-byte note appended to the 464
        // bytes adds 22, giving a length of 486 and a size of 478.
        EXPECT_EQ(At32(after, 4), after.size() - 8) << "RIFF size";
        EXPECT_EQ(Audio(after), Audio(before)) << "the audio moved or changed";
    }
}

// A LIST write replaces the last LIST of the list type it carries, in place or by a JUNK and
// an append, and is appended beside the others when the file has none of its type; a LIST
// too short to carry a list type replaces the last LIST.
TEST(TamsicMetadata, AListReplacesTheListOfItsOwnType) {
    // A list's data as written: its form type and children, without the LIST header.
    auto listData = [](const char* type, std::vector<RiffChunk> children) {
        const Bytes list = RiffChunk::List("LIST", type, std::move(children)).Serialize();
        return Bytes(list.begin() + 8, list.end());
    };
    const Bytes info = listData("INFO", {RiffChunk::Data("INAM", Text(std::string("Take1\0", 6)))});
    const Bytes adtl =
        listData("adtl", {RiffChunk::Data("labl", Text(std::string("\1\0\0\0cue", 8)))});
    struct Case {
        const char* name;
        Bytes written;
        const char* chunks;
        size_t untouched; // the index of a list left as it was (0: INFO, 1: adtl)
    };
    const Case cases[] = {
        {"adtl replaces adtl",
         listData("adtl", {RiffChunk::Data("note", Text(std::string("\2\0\0\0", 4)))}),
         "fmt :16 LIST:18 JUNK:20 data:400 LIST:16", 0},
        {"INFO in place",
         listData("INFO", {RiffChunk::Data("INAM", Text(std::string("Take2\0", 6)))}),
         "fmt :16 LIST:18 LIST:20 data:400", 1},
        {"a type the file lacks is appended",
         listData("exif", {RiffChunk::Data("ever", Text("1234"))}),
         "fmt :16 LIST:18 LIST:20 data:400 LIST:16", 0},
        {"too short for a type: the last LIST", Text("IN"),
         "fmt :16 LIST:18 LIST:2 JUNK:10 data:400", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes before = WaveFile({RiffChunk::Data("fmt ", FormatData(1, 2, 8000, 16)),
                                       RiffChunk::Data("LIST", info), RiffChunk::Data("LIST", adtl),
                                       RiffChunk::Data("data", Bytes(400, 0x5A))});
        const std::string path = Make(before);
        {
            File file(path, true);
            ASSERT_EQ(vfwSetMetaData(file.get(), BE("LIST"), c.written.data(), c.written.size()),
                      0);
        }
        const Bytes after = ReadFile(path);
        EXPECT_EQ(Chunks(after), c.chunks);
        EXPECT_EQ(At32(after, 4), after.size() - 8) << "RIFF size";
        EXPECT_EQ(Audio(after), Audio(before));
        const Bytes& kept = c.untouched == 0 ? info : adtl;
        EXPECT_NE(std::search(after.begin(), after.end(), kept.begin(), kept.end()), after.end())
            << "the other list is as it was";
    }
}

// An ID3 tag after the RIFF chunk (tag editors add one there): a write that grows the file
// goes at the RIFF chunk's end, the tag moves behind it byte for byte, and the RIFF size
// counts the new chunk; a read-only handle changes nothing. A chunk appended past a RIFF size
// that lies (a whole chunk with an id) is still walked as a chunk.
TEST(TamsicMetadata, BytesAfterTheRiffChunkStayAfterIt) {
    Bytes tag = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 10};
    tag.insert(tag.end(), {'T', 'I', 'T', '2', 0, 0, 0, 3, 0, 0, 0, 'h', 'i'});
    tag.insert(tag.end(), 7, 0);
    Bytes before = Base();
    const size_t riffBytes = before.size();
    before.insert(before.end(), tag.begin(), tag.end());
    const std::string path = Make(before);
    {
        File readOnly(path, false);
        EXPECT_NE(vfwSetMetaData(readOnly.get(), BE("bext"), "b", 1), 0);
    }
    EXPECT_EQ(ReadFile(path), before);
    {
        File file(path, true);
        ASSERT_EQ(vfwSetMetaData(file.get(), BE("bext"), "bext data", 9), 0);
        ASSERT_EQ(vfwSetMetaData(file.get(), BE("note"), "a longer note than before", 25), 0);
        char buffer[64];
        uint32_t size = sizeof buffer;
        ASSERT_EQ(vfwGetMetaData(file.get(), LE("note"), buffer, &size), 0);
        EXPECT_EQ(std::string(buffer, size), "a longer note than before");
    }
    const Bytes after = ReadFile(path);
    ASSERT_GT(after.size(), tag.size());
    EXPECT_TRUE(std::equal(tag.begin(), tag.end(), after.end() - tag.size()))
        << "the tag moved whole";
    const Bytes riff(after.begin(), after.end() - tag.size());
    EXPECT_EQ(Chunks(riff), "fmt :16 JUNK:12 data:400 bext:9 note:25");
    EXPECT_EQ(At32(after, 4), riff.size() - 8);
    EXPECT_EQ(Audio(riff), Audio(Bytes(before.begin(), before.begin() + riffBytes)));

    // A data chunk past the RIFF size and cut by the end of the file is no tag to move: the
    // write is refused as before, the file unchanged.
    Bytes cut = Base();
    const Bytes cutData = {'d', 'a', 't', 'a', 100, 0, 0, 0, 1, 2, 3, 4};
    cut.insert(cut.end(), cutData.begin(), cutData.end());
    const std::string cutPath = Make(cut);
    {
        File file(cutPath, true);
        EXPECT_EQ(vfwSetMetaData(file.get(), BE("bext"), "bext data", 9), ERROR_INVALID_DATA);
    }
    EXPECT_EQ(ReadFile(cutPath), cut);

    // A whole chunk past a RIFF size that leaves it out is a chunk, not a tag.
    Bytes lying = Base();
    const Bytes late = RiffChunk::Data("bext", Text("late")).Serialize();
    lying.insert(lying.end(), late.begin(), late.end());
    const std::string lyingPath = Make(lying);
    File file(lyingPath, true);
    char buffer[16];
    uint32_t size = sizeof buffer;
    EXPECT_EQ(vfwGetMetaData(file.get(), LE("bext"), buffer, &size), 0);
    EXPECT_EQ(std::string(buffer, size), "late");
}

TEST(TamsicMetadata, AJunkChunkRewrittenSmallerIsStillTheOneThatReadsBack) {
    std::string path = Make(Base());
    File file(path, true);
    ASSERT_EQ(vfwSetMetaData(file.get(), BE("JUNK"), "ABCDEFGHIJKL", 12), 0);
    // Shrinking to nothing leaves 12 bytes to cover. A JUNK filler there would be the last chunk
    // of that type and would be read back in place of the empty one, so the filler has to carry
    // another id, "PAD ".
    ASSERT_EQ(vfwSetMetaData(file.get(), BE("JUNK"), "", 0), 0);
    char buffer[32] = {};
    uint32_t size = sizeof buffer;
    EXPECT_EQ(vfwGetMetaData(file.get(), LE("JUNK"), buffer, &size), 0);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(Chunks(ReadFile(path)), "fmt :16 note:12 data:400 JUNK:0 PAD :4");
}

// The chunks tile the file exactly, from the RIFF header to its last byte.
bool Tiles(const Bytes& file) {
    size_t at = 12;
    while (at + 8 <= file.size()) {
        uint32_t size = At32(file, at + 4);
        at += 8 + size + (size & 1);
    }
    // A last chunk that claims too much leaves at beyond the end, and 1 to 7 stray bytes leave it
    // short, so only an exact fit passes.
    return at == file.size() && At32(file, 4) == file.size() - 8;
}

// Random sequences of writes of every size against a model of what each type holds: after
// each one the file tiles, every type reads back its last write, and the audio is as before.
TEST(TamsicMetadata, ManyWritesNeverTouchTheAudio) {
    Bytes before = Base();
    std::string path = Make(before);
    File file(path, true);
    const char* types[] = {"note", "bext", "LIST", "iXML"};
    std::map<std::string, std::string> model = {{"note", "0123456789ab"}};
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    for (int round = 0; round < 300; ++round) {
        const char* type = types[next() % 4];
        std::string data(size_t(next() % 70), char('a' + round % 26));
        // A LIST takes the place of the list of its own type: the model's lists are all INFO.
        if (strcmp(type, "LIST") == 0)
            data.replace(0, std::min<size_t>(4, data.size()), "INFO");
        ASSERT_EQ(vfwSetMetaData(file.get(), BE(type), data.data(), data.size()), 0);
        model[type] = data;
        if (round % 7 == 0) {
            char block[392] = {};
            snprintf(block, 20, "%02d:00:00:00", round % 100);
            ASSERT_EQ(vfwAddTimeData(file.get(), block), 0);
        }
        Bytes now = ReadFile(path);
        ASSERT_TRUE(Tiles(now)) << "round " << round << ": " << Chunks(now);
        for (const auto& [t, expected] : model) {
            char buffer[128];
            uint32_t size = sizeof buffer;
            ASSERT_EQ(vfwGetMetaData(file.get(), LE(t.c_str()), buffer, &size), 0);
            ASSERT_EQ(std::string(buffer, size), expected) << "round " << round << " " << t;
        }
    }
    EXPECT_EQ(Audio(ReadFile(path)), Audio(before));
}

TEST(TamsicMetadata, AReadOnlyHandleFailsAndChangesNothing) {
    Bytes before = Base();
    std::string path = Make(before);
    {
        File file(path, false);
        // The 12 bytes would be written in place and the 100 appended, so both ways of writing
        // meet the read-only handle.
        for (std::string data : {std::string("ABCDEFGHIJKL"), std::string(100, 'x')})
            EXPECT_EQ(vfwSetMetaData(file.get(), BE("note"), data.data(), data.size()),
                      ERROR_ACCESS_DENIED);
        char block[392] = "01:00:00:00";
        EXPECT_EQ(vfwAddTimeData(file.get(), block), ERROR_ACCESS_DENIED);
    }
    EXPECT_EQ(ReadFile(path), before);
}

// An append that the file system cuts short (a file-size limit on the process) is undone:
// the file is as it was, and the call answers the write's error.
// A write past a file size limit, in a child process: POSIX only.
#if !defined(_WIN32)
TEST(TamsicMetadata, AFailedAppendLeavesTheFileAsItWas) {
    Bytes before = Base();
    // The append needs 48 bytes, 8 of header and 40 of data. The limits leave room for none of
    // them, for part of the header, or for the header and 22 bytes of data.
    for (size_t room : {size_t(0), size_t(5), size_t(30)}) {
        SCOPED_TRACE("room " + std::to_string(room));
        std::string path = Make(before);
        fflush(nullptr);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // By default SIGXFSZ would kill the child at the limit; once ignored, it lets the
            // write fail and the call undo its work.
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit rl = {rlim_t(before.size() + room), rlim_t(before.size() + room)};
            setrlimit(RLIMIT_FSIZE, &rl);
            File file(path, true);
            std::string data(40, 'z');
            // _exit ends the child without running the exit handlers it shares with the parent's
            // test run. The status is inverted: 0 means the call reported an error, 1 that it
            // claimed success.
            _exit(vfwSetMetaData(file.get(), BE("note"), data.data(), data.size()) != 0 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "answered an error";
        Bytes after = ReadFile(path);
        EXPECT_EQ(after.size(), before.size());
        EXPECT_EQ(Chunks(after), Chunks(before));
        EXPECT_EQ(after, before);
    }
}
#endif

TEST(TamsicMetadata, RefusedWritesChangeNothing) {
    struct Case {
        const char* name;
        Bytes file;
        const char* type;
        uint32_t size;
        int expected;
    };
    // The last argument is the size the header claims: the data chunk announces 100000 bytes while
    // the file holds 10, so there is no telling where a next chunk would start.
    Bytes truncatedAudio = WaveFile({RiffChunk::Data("fmt ", FormatData(1, 1, 8000, 8)),
                                     RiffChunk::Data("data", Bytes(10, 1), 100000)});
    const Case cases[] = {
        {"the audio chunk", Base(), "data", 4, ERROR_INVALID_PARAMETER},
        {"the format chunk", Base(), "fmt ", 4, ERROR_INVALID_PARAMETER},
        {"after a chunk that runs past the end", truncatedAudio, "note", 4, ERROR_INVALID_DATA},
        {"not a RIFF file", Text("RIFX\x10\0\0\0WAVEdata\0\0\0\0"), "note", 4, ERROR_INVALID_DATA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = Make(c.file);
        {
            File file(path, true);
            EXPECT_EQ(vfwSetMetaData(file.get(), BE(c.type), "abcd", c.size), c.expected);
        }
        EXPECT_EQ(ReadFile(path), c.file);
    }
    File file(Make(Base()), true);
    EXPECT_EQ(vfwSetMetaData(file.get(), BE("note"), nullptr, 4), ERROR_INVALID_PARAMETER);
}

TEST(TamsicMetadata, AppendingAfterAnUnpaddedLastChunkPadsIt) {
    Bytes bytes = WaveFile(
        {RiffChunk::Data("fmt ", FormatData(1, 1, 8000, 8)), RiffChunk::Data("data", Bytes(9, 3))});
    bytes.pop_back(); // the writer left out the pad byte
    // One byte is enough: the file is 53 bytes long, so its RIFF size is 45 and the upper three
    // size bytes are zero already.
    bytes[4] = uint8_t(bytes.size() - 8);
    std::string path = Make(bytes);
    {
        File file(path, true);
        ASSERT_EQ(vfwSetMetaData(file.get(), BE("note"), "xyz", 3), 0);
    }
    Bytes after = ReadFile(path);
    EXPECT_EQ(Chunks(after), "fmt :16 data:9 note:3");
    // The first new byte, at index 53, is the missing pad, which puts the note's header on the
    // even offset 54.
    EXPECT_EQ(after[bytes.size()], 0) << "pad byte";
    EXPECT_EQ(At32(after, 4), after.size() - 8);
    // The comparison starts at 8 because the size at offset 4 has to change, from 45 to 58.
    EXPECT_TRUE(std::equal(bytes.begin() + 8, bytes.end(), after.begin() + 8));
}

TEST(TamsicMetadata, CallsLeaveTheHandlePositionWhereItWas) {
    File file(Make(Base()), true);
    LARGE_INTEGER at, now;
    at.QuadPart = 21;
    ASSERT_TRUE(SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN));
    ASSERT_EQ(vfwSetMetaData(file.get(), BE("bext"), "12345", 5), 0);
    uint32_t size = 0;
    ASSERT_EQ(vfwGetMetaData(file.get(), LE("bext"), nullptr, &size), 0);
    // Moving by 0 from the current position changes nothing and reports where the pointer is.
    at.QuadPart = 0;
    ASSERT_TRUE(SetFilePointerEx(file.get(), at, &now, FILE_CURRENT));
    EXPECT_EQ(now.QuadPart, 21);
}

TEST(TamsicMetadata, ListsEveryChunkWithItsSize) {
    File file(Make(Base()), false);
    uint32_t count = 0;
    ASSERT_EQ(vfwListChunks(file.get(), nullptr, &count), 0);
    ASSERT_EQ(count, 3u);
    TamsicChunk chunks[3];
    count = 2;
    EXPECT_EQ(vfwListChunks(file.get(), chunks, &count), ERROR_INSUFFICIENT_BUFFER);
    count = 3;
    ASSERT_EQ(vfwListChunks(file.get(), chunks, &count), 0);
    EXPECT_EQ(std::string(chunks[1].id, 4), "note");
    EXPECT_EQ(chunks[1].size, 12u);
    // The offset is that of the chunk's header, not its data: 12 bytes of file header plus 24 of
    // fmt chunk.
    EXPECT_EQ(chunks[1].offset, 36);
    EXPECT_EQ(std::string(chunks[2].id, 4), "data");
}

TEST(TamsicTimecode, KeepsTheBlockInItsOwnChunk) {
    std::string path = Make(Base());
    File file(path, true);
    char text1[20], text2[20], text3[40], text4[40], text5[256];
    // The 7s and the '#' are sentinels: a lookup that finds no block must leave the outputs alone.
    int32_t v[4] = {7, 7, 7, 7};
    memset(text1, '#', sizeof text1);
    EXPECT_EQ(
        vfwGetTimeCode(file.get(), text1, &v[0], &v[1], text2, &v[2], &v[3], text3, text4, text5),
        kNotFound);
    EXPECT_EQ(text1[0], '#');
    EXPECT_EQ(v[0], 7);

    // The texts begin at 0, 28, 56, 96 and 136, and the last has 256 bytes, which ends the block
    // at 392. Two 32-bit values follow text 1 and two follow text 2, stored low byte first.
    unsigned char block[392] = {};
    memcpy(block, "01:02:03:04", 12);
    block[20] = 0x78, block[21] = 0x56, block[22] = 0x34, block[23] = 0x12; // value 1
    block[55] = 0x80;                                                       // value 4, negative
    memcpy(block + 28, "25", 3);
    // These 40 bytes reach right up to offset 96, where the next text starts, so an unbounded read
    // would run on into "reel 7".
    memset(block + 56, 'c', 40); // a text without its zero is cut to fit its room
    memcpy(block + 96, "reel 7", 7);
    memset(block + 136, 'e', 255);
    ASSERT_EQ(vfwAddTimeData(file.get(), block), 0);
    ASSERT_EQ(
        vfwGetTimeCode(file.get(), text1, &v[0], &v[1], text2, &v[2], &v[3], text3, text4, text5),
        0);
    EXPECT_STREQ(text1, "01:02:03:04");
    EXPECT_STREQ(text2, "25");
    EXPECT_EQ(std::string(text3), std::string(39, 'c'));
    EXPECT_STREQ(text4, "reel 7");
    EXPECT_EQ(std::string(text5), std::string(255, 'e'));
    EXPECT_EQ(v[0], 0x12345678);
    EXPECT_EQ(v[1], 0);
    EXPECT_EQ(v[3], int32_t(0x80000000u));

    Bytes after = ReadFile(path);
    EXPECT_EQ(Chunks(after), "fmt :16 note:12 data:400 tmsc:392");
    EXPECT_TRUE(std::equal(block, block + 392, after.end() - 392));
    // A null place is skipped.
    EXPECT_EQ(vfwGetTimeCode(file.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, text5),
              0);
}

} // namespace
