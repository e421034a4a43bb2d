// The chunk scan on files built byte by byte: what it records, in which order, with which
// sizes and positions, and where it stops.
#include "wave/riff_chunk_reader.h"
#include "wave_test_util.h"

#include <gtest/gtest.h>

#include <string.h>

namespace sondrel {
namespace {

using testing_support::AppendFourCC;
using testing_support::AppendLE32;
using testing_support::Bytes;
using testing_support::RiffChunk;
using testing_support::WaveFile;

// One recorded entry as text: "id:size@position/listType" ("-" for a top-level chunk).
std::string Describe(const ChunkEntry& e) {
    // An id holds its first character in the lowest byte, so shifting up by 8 bits at a time gives
    // the text in file order. Zero becomes "-", both for a top-level chunk and for children of a
    // list whose form type is 0.
    auto code = [](uint32_t v) {
        if (v == 0)
            return std::string("-");
        char s[5] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24), 0};
        return std::string(s);
    };
    return code(e.id) + ":" + std::to_string(e.size) + "@" + std::to_string(e.position) + "/" +
           code(e.listType);
}

// Runs one scan over a real file on disk, since the reader takes a file handle and not a buffer.
// The handle is checked with EXPECT, so a file that fails to open is reported and the scan still
// runs.
std::vector<std::string> ScanBytes(const Bytes& bytes) {
    std::string path = wave_test::WriteTemp(bytes);
    wave_test::ReadHandle file(path);
    EXPECT_NE(file.h, INVALID_HANDLE_VALUE);
    RiffChunkReader reader;
    reader.Scan(file.h);
    std::vector<std::string> out;
    for (const ChunkEntry& e : reader.Entries())
        out.push_back(Describe(e));
    return out;
}

// Payload of n bytes of 0x11. A scan that strayed into it would record an id of such bytes, which
// matches none of the expected entries.
Bytes Fill(size_t n) {
    return Bytes(n, 0x11);
}

struct ScanCase {
    const char* name;
    Bytes file;
    std::vector<std::string> entries;
};

TEST(RiffChunkReader, ScanRecordsEveryChunkInFileOrder) {
    // The first RIFF takes 24 bytes, so the second starts at 24 and its children at 36. It claims
    // 100 bytes but holds 14; its entry keeps the claim, 100 less 4 for the form type, because
    // only the first RIFF is held to the file.
    Bytes riffThenMore = WaveFile({RiffChunk::Data("data", Fill(4))});
    Bytes second =
        RiffChunk::List("RIFF", "WAVE", {RiffChunk::Data("fmt ", Fill(2))}, 100).Serialize();
    riffThenMore.insert(riffThenMore.end(), second.begin(), second.end());

    Bytes notRiff = RiffChunk::List("RIFX", "WAVE", {RiffChunk::Data("data", Fill(4))}).Serialize();
    // Seven bytes, one short of the eight that an id and a size need.
    Bytes tooShort = {'R', 'I', 'F', 'F', 4, 0, 0};

    // Every level is descended, however deep; the chunk after the lists is found too.
    const int depth = 10000;
    // Each level adds 12 bytes (id, size, form type) around a 10-byte data chunk, so deep is
    // 120010 bytes long. The fmt chunk after it adds 10 more, which gives the RIFF entry its size
    // of deep.size() + 10.
    Bytes deep =
        testing_support::NestedLists(depth, "deep", RiffChunk::Data("data", Fill(2)).Serialize());
    Bytes deepFile =
        RiffChunk::List("RIFF", "WAVE", {RiffChunk::Raw(deep), RiffChunk::Data("fmt ", Fill(2))})
            .Serialize();
    std::vector<std::string> deepEntries = {"RIFF:" + std::to_string(deep.size() + 10) + "@12/-"};
    uint64_t at = 12;
    for (int level = 1; level <= depth; ++level) {
        // A list's position lies just past its form type, 12 bytes beyond that of the list around
        // it, and its size leaves the form type out. Level 1 is thus 119998 bytes at 24, and the
        // innermost level is 10 bytes, exactly the data chunk.
        at += 12;
        uint64_t size = deep.size() - 12 * level;
        deepEntries.push_back("LIST:" + std::to_string(size) + "@" + std::to_string(at) + "/" +
                              (level == 1 ? "WAVE" : "deep"));
    }
    // After the loop, at is where the innermost list's content begins. The data chunk's header
    // takes 8 bytes; its 2 bytes of payload and the next header put the fmt payload at 18.
    deepEntries.push_back("data:2@" + std::to_string(at + 8) + "/deep");
    deepEntries.push_back("fmt :2@" + std::to_string(at + 18) + "/WAVE");

    // A streaming writer's placeholder sizes for the first RIFF chunk: read as unknown.
    auto riffOfSize = [](uint32_t size, bool zeroFormType = false) {
        // Builds a 36-byte file whose true RIFF size is 28, then overwrites the size at byte 4
        // and, if asked, the form type at byte 8. A size of 0 or 3 cannot even cover the form
        // type; the entry then gets 36 - 12 = 24 bytes, all that follows the form type.
        Bytes b =
            RiffChunk::List("RIFF", "WAVE",
                            {RiffChunk::Data("fmt ", Fill(4)), RiffChunk::Data("data", Fill(4))})
                .Serialize();
        memcpy(b.data() + 4, &size, 4);
        if (zeroFormType)
            memset(b.data() + 8, 0, 4);
        return b;
    };

    // Positions point at payloads, past the 8-byte header, and an odd payload is followed by a pad
    // byte: junk of 3 bytes at 20 ends at 23, the next header is at 24 and its payload at 32. An
    // ordinary chunk keeps the size it claims even when that runs past its list or the file; only
    // where the scan resumes is limited. The movi entry differs from other lists: its id is the
    // form type, its size of 18 includes that type, and its position, 38, is the end of the list.
    const ScanCase cases[] = {
        {"plain file",
         WaveFile({RiffChunk::Data("fmt ", Fill(16)), RiffChunk::Data("data", Fill(8))}),
         {"RIFF:40@12/-", "fmt :16@20/WAVE", "data:8@44/WAVE"}},
        {"odd chunk skipped with its pad byte",
         WaveFile({RiffChunk::Data("junk", Fill(3)), RiffChunk::Data("data", Fill(2))}),
         {"RIFF:22@12/-", "junk:3@20/WAVE", "data:2@32/WAVE"}},
        {"LIST of size 4 has no children",
         WaveFile({RiffChunk::List("LIST", "INFO", {}), RiffChunk::Data("data", Fill(2))}),
         {"RIFF:22@12/-", "LIST:0@24/WAVE", "data:2@32/WAVE"}},
        {"LIST children carry its form type",
         WaveFile({RiffChunk::List("LIST", "INFO", {RiffChunk::Data("INAM", Fill(5))}),
                   RiffChunk::Data("data", Fill(2))}),
         {"RIFF:36@12/-", "LIST:14@24/WAVE", "INAM:5@32/INFO", "data:2@46/WAVE"}},
        {"RIFF larger than the file is held to it",
         WaveFile({RiffChunk::Data("data", Fill(4))}, 1000),
         {"RIFF:12@12/-", "data:4@20/WAVE"}},
        {"RIFF of 0xFFFFFFFF is held to the file",
         WaveFile({RiffChunk::Data("data", Fill(4))}, 0xFFFFFFFF),
         {"RIFF:12@12/-", "data:4@20/WAVE"}},
        {"RIFF claims less than it holds: the rest is not scanned",
         WaveFile({RiffChunk::Data("fmt ", Fill(4)), RiffChunk::Data("data", Fill(4))}, 16),
         {"RIFF:12@12/-", "fmt :4@20/WAVE"}},
        {"two RIFF chunks, only the first held to the file",
         riffThenMore,
         {"RIFF:12@12/-", "data:4@20/WAVE", "RIFF:96@36/-", "fmt :2@44/WAVE"}},
        {"movi list is one entry",
         WaveFile({RiffChunk::List("LIST", "movi", {RiffChunk::Data("00wb", Fill(6))}),
                   RiffChunk::Data("data", Fill(2))}),
         {"RIFF:36@12/-", "movi:18@38/WAVE", "data:2@46/WAVE"}},
        {"chunk larger than the file",
         WaveFile({RiffChunk::Data("data", Fill(4), 0xFFFFFFFF)}),
         {"RIFF:12@12/-", "data:4294967295@20/WAVE"}},
        {"list too small for its form type is an ordinary chunk",
         WaveFile({RiffChunk::Raw({'L', 'I', 'S', 'T', 2, 0, 0, 0, 'a', 'b'}),
                   RiffChunk::Data("data", Fill(2))}),
         {"RIFF:20@12/-", "LIST:2@20/WAVE", "data:2@30/WAVE"}},
        {"child running past its list: the scan goes on at the list's end",
         WaveFile({RiffChunk::List("LIST", "INFO", {RiffChunk::Data("INAM", Fill(4), 40)}, 16),
                   RiffChunk::Data("data", Fill(2))}),
         {"RIFF:34@12/-", "LIST:12@24/WAVE", "INAM:40@32/INFO", "data:2@44/WAVE"}},
        {"child running past two lists: the scan goes on after the outer one",
         WaveFile({RiffChunk::List(
                       "LIST", "outr",
                       {RiffChunk::List("LIST", "innr", {RiffChunk::Data("junk", Fill(2), 90)})}),
                   RiffChunk::Data("data", Fill(2))}),
         {"RIFF:44@12/-", "LIST:22@24/WAVE", "LIST:10@36/outr", "junk:90@44/innr",
          "data:2@54/WAVE"}},
        {"RIFF of size 0 is unknown: held to the file and scanned",
         riffOfSize(0),
         {"RIFF:24@12/-", "fmt :4@20/WAVE", "data:4@32/WAVE"}},
        {"RIFF of size 3 is unknown too",
         riffOfSize(3),
         {"RIFF:24@12/-", "fmt :4@20/WAVE", "data:4@32/WAVE"}},
        {"RIFF of form type 0 is descended",
         riffOfSize(28, true),
         {"RIFF:24@12/-", "fmt :4@20/-", "data:4@32/-"}},
        {"data chunk inside a list",
         WaveFile({RiffChunk::List("LIST", "wavl", {RiffChunk::Data("data", Fill(4))})}),
         {"RIFF:24@12/-", "LIST:12@24/WAVE", "data:4@32/wavl"}},
        {"truncated header ends the scan",
         WaveFile({RiffChunk::Data("data", Fill(2)), RiffChunk::Raw({'f', 'm', 't', ' ', 1})}),
         {"RIFF:15@12/-", "data:2@20/WAVE"}},
        {"not a RIFF file", notRiff, {}},
        {"shorter than a header", tooShort, {}},
        {"empty file", Bytes(), {}},
        {"lists 10000 deep", deepFile, deepEntries},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ScanBytes(c.file), c.entries);
    }
}

TEST(RiffChunkReader, FindChunkReturnsTheLastMatchAndReadsItsData) {
    Bytes first = {1, 2, 3, 4};
    Bytes second = {5, 6, 7};
    std::string path = wave_test::WriteTemp(
        WaveFile({RiffChunk::Data("fmt ", first),
                  RiffChunk::List("LIST", "INFO", {RiffChunk::Data("fmt ", second)}),
                  RiffChunk::Data("data", Fill(2))}));
    wave_test::ReadHandle file(path);
    RiffChunkReader reader;
    reader.Scan(file.h);

    ChunkEntry entry;
    // A zero list type matches chunks in any list. Both fmt chunks qualify, and the later one,
    // inside INFO, is returned; naming WAVE further down reaches the earlier one.
    ASSERT_TRUE(reader.FindChunk(FourCC("fmt "), 0, &entry));
    EXPECT_EQ(entry.size, 3u);
    EXPECT_EQ(entry.listType, FourCC("INFO"));
    uint8_t got[3] = {};
    // No handle or length is passed: the call relies on the earlier Scan, and the buffer must have
    // room for entry.size bytes. The pad byte after the three is not part of the data.
    ASSERT_TRUE(reader.ReadChunkData(entry, got));
    EXPECT_EQ(Bytes(got, got + 3), second);

    ASSERT_TRUE(reader.FindChunk(FourCC("fmt "), FourCC("WAVE"), &entry));
    EXPECT_EQ(entry.size, 4u);
    // A zero id is a wildcard too, so this finds the last chunk of the INFO list whatever its id.
    ASSERT_TRUE(reader.FindChunk(0, FourCC("INFO"), &entry));
    EXPECT_EQ(entry.id, FourCC("fmt "));

    // The marker 77 shows that a failed lookup leaves the caller's entry as it was.
    ChunkEntry untouched;
    untouched.size = 77;
    EXPECT_FALSE(reader.FindChunk(FourCC("FMT "), 0, &untouched)); // ids are not case-folded
    EXPECT_FALSE(reader.FindChunk(FourCC("fmt "), FourCC("adtl"), &untouched));
    EXPECT_EQ(untouched.size, 77u);

    // The buffer is large enough for the claimed 1000 bytes, so the failure comes from the file's
    // end: a short read counts as failure, not as partial success.
    ChunkEntry beyond = entry;
    beyond.size = 1000; // more than the file holds
    uint8_t big[1000];
    EXPECT_FALSE(reader.ReadChunkData(beyond, big));

    // A second scan starts again from an empty list.
    reader.Scan(file.h);
    // RIFF, the outer fmt, LIST, its inner fmt and data make five; entries kept from the first
    // scan would make ten.
    EXPECT_EQ(reader.Entries().size(), 5u);
}

} // namespace
} // namespace sondrel
