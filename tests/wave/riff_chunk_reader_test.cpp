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
    // FourCC codes hold their first character in the lowest byte, so the shifts give the letters
    // back in file order. Zero prints as "-", which stands both for a top-level entry and for a
    // child of a form whose type field is itself zero; the "form type 0" case relies on that.
    auto code = [](uint32_t v) {
        if (v == 0)
            return std::string("-");
        // The string ends at the first zero byte, so an id with zero bytes in it prints shortened:
        // the id 0x00000018 comes out as the single character "\x18".
        char s[5] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24), 0};
        return std::string(s);
    };
    // For a plain chunk, the position is that of its first data byte, just past the 8-byte header.
    // For a descended list, the form type is left out of both numbers: a RIFF of size 44 at the
    // start of a file prints as "RIFF:40@12/-", its position being 8 + 4 and its size 44 - 4.
    return code(e.id) + ":" + std::to_string(e.size) + "@" + std::to_string(e.position) + "/" +
           code(e.listType);
}

// Writes the bytes to a temporary file, scans it through a real handle and returns the entries in
// the order the reader holds them. What Scan itself returns is not looked at: a file that is
// refused shows up as an empty list.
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

// The filler is not zero, so audio bytes mistaken for a chunk header are easy to spot in the
// results: four of them make the id "\x11\x11\x11\x11", and as a size they read 0x11111111 =
// 286331153.
Bytes Fill(size_t n) {
    return Bytes(n, 0x11);
}

// The entries are compared as a whole list, so an extra, absent or misplaced entry fails the case
// just as a wrong size does. Every position in a row depends on the chunks before it: changing one
// chunk's length moves all the later ones.
struct ScanCase {
    const char* name;
    Bytes file;
    std::vector<std::string> entries;
};

TEST(RiffChunkReader, ScanRecordsEveryChunkInFileOrder) {
    Bytes riffThenMore = WaveFile({RiffChunk::Data("data", Fill(4))});
    // The second RIFF holds 14 bytes after its size field but declares 100. It starts at byte 24,
    // where the first ends, so its entry is "RIFF:96@36/-": 100 - 4 is kept as declared although
    // the file ends long before, whereas the first RIFF chunk is cut to the file.
    Bytes second =
        RiffChunk::List("RIFF", "WAVE", {RiffChunk::Data("fmt ", Fill(2))}, 100).Serialize();
    riffThenMore.insert(riffThenMore.end(), second.begin(), second.end());

    // Sound in everything but its signature, so an empty result can come only from the refusal of
    // RIFX. The seven bytes below it are one short of a chunk header.
    Bytes notRiff = RiffChunk::List("RIFX", "WAVE", {RiffChunk::Data("data", Fill(4))}).Serialize();
    Bytes tooShort = {'R', 'I', 'F', 'F', 4, 0, 0};

    // Every level is descended, however deep; the chunk after the lists is found too.
    const int depth = 10000;
    // Each list adds 12 bytes (id, size, form type) around the innermost data chunk of 10, so the
    // block is 12 * 10000 + 10 = 120010 bytes. A depth like this also shows that the scan's stack
    // use does not grow dangerously with the nesting.
    Bytes deep =
        testing_support::NestedLists(depth, "deep", RiffChunk::Data("data", Fill(2)).Serialize());
    // The fmt chunk after the lists is found only if the scan climbs back out of all the levels to
    // the RIFF form. Its 10 bytes are the "+ 10" in the expected RIFF size.
    Bytes deepFile =
        RiffChunk::List("RIFF", "WAVE", {RiffChunk::Raw(deep), RiffChunk::Data("fmt ", Fill(2))})
            .Serialize();
    std::vector<std::string> deepEntries = {"RIFF:" + std::to_string(deep.size() + 10) + "@12/-"};
    // Starts as the position of the outermost list's header, right after the 12 bytes of the RIFF
    // form's own header.
    uint64_t at = 12;
    for (int level = 1; level <= depth; ++level) {
        at += 12;
        // What remains inside the list at this level, its own 12 bytes and those of its parents
        // taken off. Level 1 gives 120010 - 12 = 119998, and level 10000 gives 10, just the data
        // chunk.
        uint64_t size = deep.size() - 12 * level;
        // An entry names the form type of its parent, not its own: the outermost list lies in
        // WAVE, every other one in a "deep" list.
        deepEntries.push_back("LIST:" + std::to_string(size) + "@" + std::to_string(at) + "/" +
                              (level == 1 ? "WAVE" : "deep"));
    }
    deepEntries.push_back("data:2@" + std::to_string(at + 8) + "/deep");
    // After the loop, `at` is 120012, where the data chunk's header begins. That chunk takes 8 + 2
    // bytes, so the fmt header is at `at` + 10 and its data at `at` + 18 = 120030.
    deepEntries.push_back("fmt :2@" + std::to_string(at + 18) + "/WAVE");

    // A streaming writer's placeholder sizes for the first RIFF chunk: read as unknown.
    auto riffOfSize = [](uint32_t size, bool zeroFormType = false) {
        Bytes b =
            RiffChunk::List("RIFF", "WAVE",
                            {RiffChunk::Data("fmt ", Fill(4)), RiffChunk::Data("data", Fill(4))})
                .Serialize();
        // Overwrites the size field alone, after serializing, so the chunks stay intact whatever
        // the header claims. The true value would be 28 (form type 4, two chunks of 12); 0 and 3
        // are too small to hold even the form type.
        memcpy(b.data() + 4, &size, 4);
        if (zeroFormType)
            memset(b.data() + 8, 0, 4);
        return b;
    };

    // Two rows worth tracing. Odd chunk: junk's 3 bytes begin at 20, the pad byte is at 23, the
    // data header at 24 and its bytes at 32; the entry still says 3, without the pad. The movi
    // list is not descended and is recorded differently from other lists: its id is the form type,
    // its size 18 still counts the form type (4 + 8 + 6), and its position 38 is where the list
    // ends.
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

// An RF64 file with ds64 values of the test's choosing (no table unless given).
Bytes Rf64WithDs64(const char* form, const Bytes& ds64, std::vector<RiffChunk> chunks) {
    // The vector is taken by value, so putting ds64 in front leaves the caller's list as it was
    // and the same `plain` can serve many rows. ds64 has to come first to be used; its data is
    // therefore at byte 20 in every file built here.
    chunks.insert(chunks.begin(), RiffChunk::Data("ds64", ds64));
    return RiffChunk::List(form, "WAVE", chunks, 0xFFFFFFFF).Serialize();
}

// A file whose sizes were never written: RIFF size 0, data size 0, then `after`.
Bytes NeverFinalized(const Bytes& after) {
    // The header, the fmt chunk and the empty data chunk's header take 12 + 12 + 8 = 32 bytes, so
    // `after` begins exactly where the data chunk's contents would. Whether those bytes look like
    // a chunk decides if the data is extended to the end of the file or stays empty.
    Bytes b = WaveFile({RiffChunk::Data("fmt ", Fill(4)), RiffChunk::Data("data", {})}, 0);
    b.insert(b.end(), after.begin(), after.end());
    return b;
}

TEST(RiffChunkReader, RF64SizesComeFromDs64AndNeverWrittenSizesFromTheFile) {
    using testing_support::Ds64Data;
    // The data chunk really holds 8 bytes but stores 0xFFFFFFFF, the RF64 mark for "the size is in
    // ds64". An expected size of 8 thus proves the value came from ds64, and 4294967295 that ds64
    // was not applied.
    const std::vector<RiffChunk> plain = {RiffChunk::Data("fmt ", Fill(4)),
                                          RiffChunk::Data("data", Fill(8), 0xFFFFFFFF)};
    // 12 + ds64 (8 + 28) + fmt (12) + data (16) = 76 bytes.
    const Bytes sound = Ds64Data(68, 8, 2);
    std::vector<RiffChunk> withJunk = plain;
    // Goes before fmt, and ds64 is later put before it. If the table's size of 6 were not applied
    // to this chunk, the scan would step by 0xFFFFFFFF and find neither fmt nor data.
    withJunk.insert(withJunk.begin(), RiffChunk::Data("JUNK", Fill(6), 0xFFFFFFFF));
    Bytes listed = Ds64Data(94, 8, 2, {{"JUNK", 6}});
    Bytes pcmAfter = Fill(10); // audio bytes: not a chunk header
    Bytes listAfter =
        RiffChunk::List("LIST", "INFO", {RiffChunk::Data("INAM", Fill(2))}).Serialize();
    // The RIFF size here is 30, not 0, so this is not a never-finalized file: the data chunk's
    // zero is believed, and the audio bytes that follow are read as a chunk header.
    Bytes zeroDataThenAudio =
        WaveFile({RiffChunk::Data("fmt ", Fill(4)), RiffChunk::Data("data", {})}, 30);
    zeroDataThenAudio.insert(zeroDataThenAudio.end(), pcmAfter.begin(), pcmAfter.end());
    // Two JUNK chunks whose sizes are in the table; the second stands last, after the data.
    std::vector<RiffChunk> twoJunks = withJunk;
    // It stores 0xFFFFFFFF as the first JUNK does, and being last it shows which table entry was
    // left for it: 2 if a second one is used, the stored 4294967295 if there is none.
    twoJunks.push_back(RiffChunk::Data("JUNK", Fill(2), 0xFFFFFFFF));
    // A table that claims two entries where its chunk holds one: the second would be read
    // from the next chunk's header ("JUNK", 0xFFFFFFFF, then its first data bytes).
    Bytes overlong = Ds64Data(104, 8, 2, {{"JUNK", 6}});
    // Byte 24 is the low byte of the entry count, after three 64-bit values. The chunk's 40 bytes
    // hold 28 fixed ones and one entry of 12. The false second entry would have a size below 2^63
    // and so would pass the range check; only the check against the chunk's length keeps it off
    // the last JUNK.
    overlong[24] = 2;

    // The last row, traced: the outer list's size field is at 16 and declares 8, so it ends at 28.
    // The inner list's header starts at 24 and is recorded, but the scan resumes at 28, on that
    // list's size field. Its value 24 is read as the id "\x18", and the letters "innr" as the size
    // 1919839849. In the row with a data size beyond 32 bits, the form is cut to the file's 64
    // bytes while the data size is kept as ds64 gives it.
    const ScanCase cases[] = {
        {"RF64: the form and data sizes from ds64",
         Rf64WithDs64("RF64", sound, plain),
         {"RF64:64@12/-", "ds64:28@20/WAVE", "fmt :4@56/WAVE", "data:8@68/WAVE"}},
        {"BW64: the same form, another chunk's size from the table",
         Rf64WithDs64("BW64", listed, withJunk),
         {"BW64:90@12/-", "ds64:40@20/WAVE", "JUNK:6@68/WAVE", "fmt :4@82/WAVE", "data:8@94/WAVE"}},
        {"RF64: a data size beyond 32 bits is kept whole",
         Rf64WithDs64("RF64", Ds64Data(0x100000020ull, 0x100000000ull, 0), plain),
         {"RF64:64@12/-", "ds64:28@20/WAVE", "fmt :4@56/WAVE", "data:4294967296@68/WAVE"}},
        {"RF64 without ds64: 0xFFFFFFFF stays as stored",
         RiffChunk::List("RF64", "WAVE", plain, 0xFFFFFFFF).Serialize(),
         {"RF64:28@12/-", "fmt :4@20/WAVE", "data:4294967295@32/WAVE"}},
        {"RF64 with a short ds64: the same",
         Rf64WithDs64("RF64", Bytes(sound.begin(), sound.begin() + 16), plain),
         {"RF64:52@12/-", "ds64:16@20/WAVE", "fmt :4@44/WAVE", "data:4294967295@56/WAVE"}},
        {"BW64: two table entries of one id go to its chunks in file order",
         Rf64WithDs64("BW64", Ds64Data(116, 8, 2, {{"JUNK", 6}, {"JUNK", 2}}), twoJunks),
         {"BW64:112@12/-", "ds64:52@20/WAVE", "JUNK:6@80/WAVE", "fmt :4@94/WAVE", "data:8@106/WAVE",
          "JUNK:2@122/WAVE"}},
        {"BW64: a table longer than its chunk: the entries past the chunk are not read",
         Rf64WithDs64("BW64", overlong, twoJunks),
         {"BW64:100@12/-", "ds64:40@20/WAVE", "JUNK:6@68/WAVE", "fmt :4@82/WAVE", "data:8@94/WAVE",
          "JUNK:4294967295@110/WAVE"}},
        {"BW64: a table entry past 63 bits is passed over",
         Rf64WithDs64("BW64", Ds64Data(106, 8, 2, {{"JUNK", 0x8000000000000000ull}, {"JUNK", 6}}),
                      withJunk),
         {"BW64:102@12/-", "ds64:52@20/WAVE", "JUNK:6@80/WAVE", "fmt :4@94/WAVE",
          "data:8@106/WAVE"}},
        {"RF64 with a size past 63 bits: ds64 is not used",
         Rf64WithDs64("RF64", Ds64Data(68, 0x8000000000000000ull, 0), plain),
         {"RF64:64@12/-", "ds64:28@20/WAVE", "fmt :4@56/WAVE", "data:4294967295@68/WAVE"}},
        {"RF64 never finalized: ds64 sizes of 0, the data runs to the end",
         Rf64WithDs64(
             "RF64", Ds64Data(0, 0, 0),
             {RiffChunk::Data("fmt ", Fill(4)),
              RiffChunk::Raw({'d', 'a', 't', 'a', 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6})}),
         {"RF64:62@12/-", "ds64:28@20/WAVE", "fmt :4@56/WAVE", "data:6@68/WAVE"}},
        {"RIFF never finalized: the data runs to the end of the file",
         NeverFinalized(pcmAfter),
         {"RIFF:30@12/-", "fmt :4@20/WAVE", "data:10@32/WAVE"}},
        {"RIFF never finalized, an odd count of bytes: all of them",
         NeverFinalized(Fill(7)),
         {"RIFF:27@12/-", "fmt :4@20/WAVE", "data:7@32/WAVE"}},
        {"RIFF size 0, a zero-length data chunk followed by a chunk: stays zero-length",
         NeverFinalized(listAfter),
         {"RIFF:42@12/-", "fmt :4@20/WAVE", "data:0@32/WAVE", "LIST:10@44/WAVE", "INAM:2@52/INFO"}},
        // As every RIFF file is read: what follows is taken for a chunk.
        {"RIFF size written, zero-length data chunk: stays zero-length",
         zeroDataThenAudio,
         {"RIFF:26@12/-", "fmt :4@20/WAVE", "data:0@32/WAVE",
          "\x11\x11\x11\x11:286331153@40/WAVE"}},
        // A nested list declared smaller than its children: the walk goes on at the outer
        // list's declared end, inside the inner list's child, and finds no data chunk there
        // (GetFileInfo answers 29), as libsndfile, ffmpeg and sox refuse such a file.
        {"nested LIST declared smaller than its children",
         WaveFile({RiffChunk::List(
                       "LIST", "outr",
                       {RiffChunk::List("LIST", "innr", {RiffChunk::Data("INAM", Fill(12))})}, 8),
                   RiffChunk::Data("data", Fill(2))}),
         {"RIFF:54@12/-", "LIST:4@24/WAVE", "LIST:20@36/outr", "\x18:1919839849@36/WAVE"}},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ScanBytes(c.file), c.entries);
    }
}

TEST(RiffChunkReader, FormAndDs64State) {
    using testing_support::Ds64Data;
    const std::vector<RiffChunk> plain = {RiffChunk::Data("fmt ", Fill(4)),
                                          RiffChunk::Data("data", Fill(8), 0xFFFFFFFF)};
    // With no further chunks the file is 12 + 8 + 28 = 48 bytes. Cut to 40, it keeps 20 of the 28
    // bytes that the ds64 header still declares, so the state must come from what can be read, not
    // from the declared size.
    Bytes cut = Rf64WithDs64("RF64", Ds64Data(68, 8, 2), {});
    cut.resize(40); // the ds64 chunk's sizes run past the end of the file
    // `samples` is -1 in every row whose ds64 is not Sound, including those where the stored count
    // itself is fine and another field is out of range. The limit is tested from both sides:
    // INT64_MAX is accepted, one more is Impossible. The 27-byte row is one byte under the 28
    // fixed ones.
    struct Case {
        const char* name;
        Bytes file;
        Container form;
        Ds64State ds64;
        int64_t samples;
    } cases[] = {
        {"RIFF", WaveFile(plain), Container::Riff, Ds64State::NotNeeded, -1},
        {"RF64", Rf64WithDs64("RF64", Ds64Data(68, 8, 2), plain), Container::Rf64, Ds64State::Sound,
         2},
        {"BW64", Rf64WithDs64("BW64", Ds64Data(68, 8, 5000000000ull), plain), Container::Bw64,
         Ds64State::Sound, 5000000000ll},
        {"RF64 without ds64", RiffChunk::List("RF64", "WAVE", plain, 0xFFFFFFFF).Serialize(),
         Container::Rf64, Ds64State::Missing, -1},
        {"RF64, ds64 not first",
         RiffChunk::List(
             "RF64", "WAVE",
             {RiffChunk::Data("fmt ", Fill(4)), RiffChunk::Data("ds64", Ds64Data(68, 8, 2))},
             0xFFFFFFFF)
             .Serialize(),
         Container::Rf64, Ds64State::Missing, -1},
        {"RF64, ds64 of 27 bytes", Rf64WithDs64("RF64", Fill(27), plain), Container::Rf64,
         Ds64State::Short, -1},
        {"RF64, ds64 cut by the end of the file", cut, Container::Rf64, Ds64State::Short, -1},
        {"RF64, a RIFF size past 63 bits", Rf64WithDs64("RF64", Ds64Data(~0ull, 8, 2), plain),
         Container::Rf64, Ds64State::Impossible, -1},
        {"RF64, a sample count past 63 bits",
         Rf64WithDs64("RF64", Ds64Data(68, 8, 0x8000000000000000ull), plain), Container::Rf64,
         Ds64State::Impossible, -1},
        {"RF64, the largest sample count", Rf64WithDs64("RF64", Ds64Data(68, 8, INT64_MAX), plain),
         Container::Rf64, Ds64State::Sound, INT64_MAX},
        {"not a RIFF file", Bytes(16, 'x'), Container::None, Ds64State::NotNeeded, -1},
        {"a LIST first", RiffChunk::List("LIST", "WAVE", plain).Serialize(), Container::None,
         Ds64State::NotNeeded, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = wave_test::WriteTemp(c.file);
        wave_test::ReadHandle file(path);
        RiffChunkReader reader;
        reader.Scan(file.h);
        EXPECT_EQ(reader.Form(), c.form);
        EXPECT_EQ(reader.Ds64(), c.ds64);
        EXPECT_EQ(reader.Ds64SampleCount(), c.samples);
    }
}

TEST(RiffChunkReader, FindChunkReturnsTheLastMatchAndReadsItsData) {
    // The two fmt chunks differ in length, 4 and 3, so the size of a found entry tells which one
    // it is. The odd length also puts a pad byte after the second.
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
    // A list type of 0 matches any parent, so both fmt chunks qualify and the later one in the
    // file, inside INFO, is returned.
    ASSERT_TRUE(reader.FindChunk(FourCC("fmt "), 0, &entry));
    EXPECT_EQ(entry.size, 3u);
    EXPECT_EQ(entry.listType, FourCC("INFO"));
    // Exactly as long as the entry found: the data is read without its pad byte.
    uint8_t got[3] = {};
    ASSERT_TRUE(reader.ReadChunkData(entry, got));
    EXPECT_EQ(Bytes(got, got + 3), second);

    // Naming the parent picks out the earlier fmt chunk, which the search by id alone passes over.
    ASSERT_TRUE(reader.FindChunk(FourCC("fmt "), FourCC("WAVE"), &entry));
    EXPECT_EQ(entry.size, 4u);
    // An id of 0 is a wildcard as well; INFO has a single child, so the answer is unambiguous.
    ASSERT_TRUE(reader.FindChunk(0, FourCC("INFO"), &entry));
    EXPECT_EQ(entry.id, FourCC("fmt "));

    ChunkEntry untouched;
    // A marker value: after two failed searches it must still be there, so a caller's entry
    // survives a search that finds nothing.
    untouched.size = 77;
    EXPECT_FALSE(reader.FindChunk(FourCC("FMT "), 0, &untouched)); // ids are not case-folded
    // The id exists in the file but under no such list, so id and list type must both match.
    EXPECT_FALSE(reader.FindChunk(FourCC("fmt "), FourCC("adtl"), &untouched));
    EXPECT_EQ(untouched.size, 77u);

    // A copy of a real entry, so its position is good and the size alone is at fault. The whole
    // file is 58 bytes; a read that comes up short has to be reported as a failure.
    ChunkEntry beyond = entry;
    beyond.size = 1000; // more than the file holds
    uint8_t big[1000];
    EXPECT_FALSE(reader.ReadChunkData(beyond, big));

    // A second scan starts again from an empty list.
    reader.Scan(file.h);
    // RIFF, fmt, LIST, the inner fmt and data. Entries kept from the first scan would make it 10.
    EXPECT_EQ(reader.Entries().size(), 5u);
}

} // namespace
} // namespace sondrel
