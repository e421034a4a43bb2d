// sondrel.dll as a Windows host sees the file: a PE32 i386 DLL with one undecorated export,
// imports from the system, the C runtime and the host's libraries only, and its resources.
// Read by our own parser, so that the check does not rest on the loader it is about.
#include "support/media.h"
#include "support/plugin_fixture.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testing_support::Bytes;

// A PE image read from its file. Every read is bounds-checked: a damaged or truncated file
// makes `ok` false instead of reading past the end.
class PeImage {
public:
    // The bytes are moved into file_ first and parsed in the body, so Parse sees the whole file
    // and the default values of the members below.
    explicit PeImage(Bytes file) : file_(std::move(file)) { Parse(); }

    // Parse sets this as its last act. The header fields below are filled on the way there, so
    // they can hold values while ok is still false; the tests assert ok before they look at
    // anything else.
    bool ok = false;
    uint16_t machine = 0;
    uint16_t characteristics = 0;
    uint16_t magic = 0;

    // These take file offsets, not addresses relative to the image base; an address must pass
    // through Offset first. Past the end of the file they yield 0.
    uint16_t U16(size_t at) const { return static_cast<uint16_t>(U(at, 2)); }
    uint32_t U32(size_t at) const { return static_cast<uint32_t>(U(at, 4)); }

    // The file offset of an address relative to the image base, or nullopt outside every
    // section's raw data.
    std::optional<size_t> Offset(uint32_t rva, uint32_t length = 1) const {
        for (const Section& s : sections_) {
            // The order of the three tests keeps the unsigned subtractions from wrapping. With a
            // section at 0x1000 of 0x200 raw bytes, address 0x11FC and length 4 fit (0x1FC in, 4
            // bytes left), while length 5 is refused. The span has to lie within one section.
            if (rva >= s.rva && rva - s.rva < s.rawSize && length <= s.rawSize - (rva - s.rva))
                return static_cast<size_t>(s.rawOffset) + (rva - s.rva);
        }
        return std::nullopt;
    }
    // Data directory `index`: {rva, size}, or {0, 0} when there is none.
    std::pair<uint32_t, uint32_t> Directory(unsigned index) const {
        // The count stays 0 until Parse reaches it, so an image that failed earlier reports no
        // directories.
        if (index >= directoryCount_)
            return {0, 0};
        size_t at = directories_ + index * 8;
        return {U32(at), U32(at + 4)};
    }
    // An address outside the sections gives an empty string, the same as a string of no
    // characters. Text without a terminator ends at the end of the file or after 512 characters.
    std::string AsciiAt(uint32_t rva) const {
        std::string out;
        std::optional<size_t> at = Offset(rva);
        if (!at)
            return out;
        for (size_t i = *at; i < file_.size() && file_[i] != 0 && out.size() < 512; ++i)
            out.push_back(static_cast<char>(file_[i]));
        return out;
    }
    Bytes BytesAt(uint32_t rva, uint32_t size) const {
        std::optional<size_t> at = Offset(rva, size);
        if (!at)
            return {};
        // Offset has shown that the span lies in one section, and Parse keeps a section only when
        // its raw data lies in the file, so the end iterator cannot pass file_.end(). A span that
        // overruns its section returned empty above, not shortened.
        return Bytes(file_.begin() + *at, file_.begin() + *at + size);
    }
    // Compared by subtraction, because at + length could wrap around and pass. An empty span at
    // the very end of the file counts as inside.
    bool InFile(size_t at, size_t length) const {
        return at <= file_.size() && length <= file_.size() - at;
    }

private:
    // Where the section is loaded, how many of its bytes the file supplies, and where in the file
    // they begin.
    struct Section {
        uint32_t rva, rawSize, rawOffset;
    };

    // Little-endian, put together byte by byte, so neither the alignment nor the byte order of the
    // machine running the test matters: 4C 01 reads as 0x014C. A read that does not fit gives 0,
    // which a caller cannot tell from a stored 0.
    uint64_t U(size_t at, size_t width) const {
        if (!InFile(at, width))
            return 0;
        uint64_t v = 0;
        for (size_t i = 0; i < width; ++i)
            v |= static_cast<uint64_t>(file_[at + i]) << (8 * i);
        return v;
    }

    // Walks the DOS header, the PE signature, the file header, the optional header and the section
    // table in file order, since each one tells where the next begins. An early return leaves ok
    // false.
    void Parse() {
        if (!InFile(0, 64) || file_[0] != 'M' || file_[1] != 'Z')
            return;
        size_t pe = U32(0x3C);
        // 24 bytes are the 4 of the signature and the 20 of the file header, so the four reads
        // that follow are all in range.
        if (!InFile(pe, 24) || memcmp(&file_[pe], "PE\0\0", 4) != 0)
            return;
        machine = U16(pe + 4);
        uint16_t sectionCount = U16(pe + 6);
        uint16_t optionalSize = U16(pe + 20);
        characteristics = U16(pe + 22);
        size_t optional = pe + 24;
        magic = U16(optional);
        // In PE32 the data directories begin 96 bytes into the optional header; PE32+ puts them
        // elsewhere. The lower bound also keeps optionalSize - 96 below from going negative.
        if (magic != 0x10B || optionalSize < 96 || !InFile(optional, optionalSize))
            return;
        // The smaller of the stated count and what the header has room for: a size of 224 leaves
        // (224 - 96) / 8 = 16 entries.
        directoryCount_ = std::min<uint32_t>(U32(optional + 92), (optionalSize - 96) / 8);
        directories_ = optional + 96;
        // The table starts where the file header says the optional header ends, so a header of
        // unusual size is still followed correctly.
        size_t table = optional + optionalSize;
        if (!InFile(table, sectionCount * size_t{40}))
            return;
        for (size_t i = 0; i < sectionCount; ++i) {
            size_t s = table + i * 40;
            // Raw data is padded to the file alignment, so the virtual size caps it: 0x1234
            // virtual and 0x1400 raw count as 0x1234. A virtual size of 0 falls back to the raw
            // size, and a section with no raw data gets 0, which Offset never matches.
            Section section{U32(s + 12),
                            std::min(U32(s + 8) ? U32(s + 8) : U32(s + 16), U32(s + 16)),
                            U32(s + 20)};
            if (!InFile(section.rawOffset, section.rawSize))
                return;
            sections_.push_back(section);
        }
        ok = true;
    }

    Bytes file_;
    std::vector<Section> sections_;
    size_t directories_ = 0;
    uint32_t directoryCount_ = 0;
};

// Positions in the data directory table, fixed by the PE format.
constexpr unsigned kExportDirectory = 0, kImportDirectory = 1, kResourceDirectory = 2,
                   kDelayImportDirectory = 13;

// functionCount is the length of the address table, which also covers exports that have an ordinal
// but no name. Those would make it larger than names.
struct Exports {
    uint32_t functionCount = 0;
    std::vector<std::string> names;
};

Exports ReadExports(const PeImage& pe) {
    Exports out;
    auto [rva, size] = pe.Directory(kExportDirectory);
    std::optional<size_t> at = pe.Offset(rva, 40);
    if (size == 0 || !at)
        return out;
    // Offsets 20, 24 and 32 of the export directory hold the length of the address table, the
    // number of names and the address of the name table.
    out.functionCount = pe.U32(*at + 20);
    uint32_t nameCount = pe.U32(*at + 24);
    uint32_t namesRva = pe.U32(*at + 32);
    // The cap ends the loop early when a damaged header states a huge count.
    for (uint32_t i = 0; i < nameCount && i < 1000; ++i) {
        std::optional<size_t> name = pe.Offset(namesRva + 4 * i, 4);
        if (!name)
            break;
        // Two steps: the table entry holds the address of the text. A name that leads nowhere is
        // kept as an empty string, so it still upsets the comparison with the expected list.
        out.names.push_back(pe.AsciiAt(pe.U32(*name)));
    }
    return out;
}

// Windows ignores case in library names and import tables spell them in various ways, so names are
// lowered before they meet the lower-case allowed list. ASCII letters alone change, whatever the
// locale.
std::string Lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return s;
}

std::vector<std::string> ImportedLibraries(const PeImage& pe) {
    std::vector<std::string> out;
    auto [rva, size] = pe.Directory(kImportDirectory);
    if (size == 0)
        return out;
    // Descriptors are 20 bytes long, and the one whose name address (offset 12) is 0 ends the
    // table; the directory's size is used just to see whether there is one. The limit stops a
    // table without an end after 101 names.
    for (uint32_t entry = rva;; entry += 20) {
        std::optional<size_t> at = pe.Offset(entry, 20);
        if (!at || pe.U32(*at + 12) == 0 || out.size() > 100)
            break;
        out.push_back(Lower(pe.AsciiAt(pe.U32(*at + 12))));
    }
    return out;
}

// One resource: type (a name such as "TYPE", or a number as text), name, language, bytes.
struct Resource {
    std::string type, name;
    unsigned language;
    Bytes data;
};

// Walks the resource tree, which has three levels: type, name, language. It keeps a reference to
// the image, so the image must outlive the reader.
class ResourceReader {
public:
    explicit ResourceReader(const PeImage& pe) : pe_(pe) {
        std::tie(base_, size_) = pe.Directory(kResourceDirectory);
    }

    std::vector<Resource> All() {
        std::vector<Resource> out;
        if (size_ == 0)
            return out;
        for (auto& [type, typeDir] : Entries(0, true))
            for (auto& [name, nameDir] : Entries(typeDir, true))
                for (auto& [language, dataEntry] : Entries(nameDir, false)) {
                    // The 16-byte data entry is found relative to the resource directory, but the
                    // address stored in it is relative to the image base. That is why base_ is
                    // added here and not in the BytesAt call.
                    std::optional<size_t> at = pe_.Offset(base_ + dataEntry, 16);
                    if (!at)
                        continue;
                    out.push_back(Resource{type, name, static_cast<unsigned>(std::stoul(language)),
                                           pe_.BytesAt(pe_.U32(*at), pe_.U32(*at + 4))});
                }
        return out;
    }

private:
    // The entries of the directory at `offset` (relative to the section): each an id as
    // text or a name, with the offset of what it leads to. `wantDirectories` says whether
    // the entries must be subdirectories (types and names) or data (languages).
    std::vector<std::pair<std::string, uint32_t>> Entries(uint32_t offset, bool wantDirectories) {
        std::vector<std::pair<std::string, uint32_t>> out;
        std::optional<size_t> at = pe_.Offset(base_ + offset, 16);
        // visited_ counts directories over the reader's whole life, which bounds the walk even
        // where entries point back to directories already read.
        if (!at || ++visited_ > 1000)
            return out;
        // Named entries and numbered entries have separate counts but stand in one array right
        // after the 16-byte header. For a directory at 0x40 the third entry is at 0x40 + 16 + 2 *
        // 8 = 0x60.
        unsigned count = pe_.U16(*at + 12) + pe_.U16(*at + 14);
        for (unsigned i = 0; i < count && i < 1000; ++i) {
            std::optional<size_t> e = pe_.Offset(base_ + offset + 16 + 8 * i, 8);
            if (!e)
                break;
            uint32_t id = pe_.U32(*e), target = pe_.U32(*e + 4);
            // The top bit marks a subdirectory and the rest is its offset: 0x80000018 is the
            // directory at 0x18. Entries of the other kind than the level calls for are passed
            // over.
            bool isDirectory = (target & 0x80000000u) != 0;
            if (isDirectory != wantDirectories)
                continue;
            out.emplace_back((id & 0x80000000u) ? NameAt(id & 0x7FFFFFFFu) : std::to_string(id),
                             target & 0x7FFFFFFFu);
        }
        return out;
    }
    // Names are UTF-16 with a length in front and no terminator. Keeping the low byte of each unit
    // is enough for ASCII names such as "TYPE".
    std::string NameAt(uint32_t offset) {
        std::string out;
        std::optional<size_t> at = pe_.Offset(base_ + offset, 2);
        if (!at)
            return out;
        unsigned length = pe_.U16(*at);
        for (unsigned i = 0; i < length; ++i)
            out.push_back(static_cast<char>(pe_.U16(*at + 2 + 2 * i)));
        return out;
    }

    const PeImage& pe_;
    uint32_t base_ = 0, size_ = 0;
    unsigned visited_ = 0;
};

// The file is read and parsed once for the suite; the tests share that image and see it as const.
class PluginImage : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        image_ = new PeImage(testing_support::ReadFile(SONDREL_PLUGIN_PATH));
    }
    static void TearDownTestSuite() {
        delete image_;
        image_ = nullptr;
    }
    const PeImage& pe() { return *image_; }
    // Fills resources_ anew and returns a pointer into it, so a result is valid until the next
    // Find on the same fixture. Numbered types and names are passed as decimal text, such as "16".
    const Resource* Find(const std::string& type, const std::string& name) {
        resources_ = ResourceReader(pe()).All();
        for (const Resource& r : resources_)
            if (r.type == type && r.name == name)
                return &r;
        return nullptr;
    }

    static PeImage* image_;
    std::vector<Resource> resources_;
};
PeImage* PluginImage::image_ = nullptr;

TEST_F(PluginImage, IsAPe32DllForI386) {
    ASSERT_TRUE(pe().ok) << SONDREL_PLUGIN_PATH << " is not a PE image";
    EXPECT_EQ(pe().machine, 0x014C) << "IMAGE_FILE_MACHINE_I386";
    EXPECT_EQ(pe().magic, 0x010B) << "PE32, not PE32+";
    EXPECT_TRUE(pe().characteristics & 0x2000) << "IMAGE_FILE_DLL";
    EXPECT_TRUE(pe().characteristics & 0x0100) << "IMAGE_FILE_32BIT_MACHINE";
}

TEST_F(PluginImage, ExportsXImportEntryAloneUndecorated) {
    ASSERT_TRUE(pe().ok);
    Exports exports = ReadExports(pe());
    EXPECT_EQ(exports.names, std::vector<std::string>{"xImportEntry"})
        << "not _xImportEntry, not xImportEntry@16, and nothing else";
    EXPECT_EQ(exports.functionCount, 1u) << "no export by ordinal alone either";
}

TEST_F(PluginImage, ImportsOnlyTheSystemTheRuntimeAndTheHostLibraries) {
    ASSERT_TRUE(pe().ok);
    const std::set<std::string> allowed = {"kernel32.dll",  "msacm32.dll",        "msvcrt.dll",
                                           "quorvcore.dll", "veskfoundation.dll", "tamsic.dll",
                                           "lumaq.dll"};
    std::vector<std::string> imported = ImportedLibraries(pe());
    // An empty import list would go through the loop below without a single check; this
    // expectation makes it fail.
    EXPECT_NE(std::find(imported.begin(), imported.end(), "kernel32.dll"), imported.end());
    for (const std::string& library : imported)
        EXPECT_TRUE(allowed.count(library)) << "imports " << library;
    EXPECT_EQ(pe().Directory(kDelayImportDirectory).second, 0u) << "no delay-loaded imports";
}

TEST_F(PluginImage, CustomResourcesHoldTheirExactBytesInTheNeutralLanguage) {
    ASSERT_TRUE(pe().ok);
    struct Case {
        const char* type;
        const char* name;
        Bytes bytes;
    };
    for (const Case& c : {Case{"TYPE", "1000", {0x00, 0x00, 0x54, 0x50, 0x4D, 0x49}},
                          Case{"IMPT", "1000", {0x00, 0x00, 0x45, 0x56, 0x41, 0x57}},
                          Case{"TEXT", "10000", {'w', 'a', 'v', 0, 'b', 'w', 'f', 0, 0}}}) {
        // r points into resources_, which the next turn's Find replaces, so it must not be kept
        // beyond this turn.
        const Resource* r = Find(c.type, c.name);
        ASSERT_NE(r, nullptr) << c.type << " " << c.name;
        EXPECT_EQ(r->language, 0u) << c.type;
        EXPECT_EQ(r->data, c.bytes) << c.type;
    }
}

TEST_F(PluginImage, VersionResourceIs8000AndProduct800InUSEnglish) {
    ASSERT_TRUE(pe().ok);
    // Type 16 is RT_VERSION.
    const Resource* r = Find("16", "1");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->language, 1033u);
    const Bytes& v = r->data;
    // 92 is the 40 bytes before VS_FIXEDFILEINFO plus its own 52, so the fixed reads below stay
    // inside the data.
    ASSERT_GE(v.size(), 92u);
    auto u32 = [&](size_t at) {
        return uint32_t(v[at]) | uint32_t(v[at + 1]) << 8 | uint32_t(v[at + 2]) << 16 |
               uint32_t(v[at + 3]) << 24;
    };
    // VS_FIXEDFILEINFO follows the 6-byte header and "VS_VERSION_INFO", padded to 40 bytes.
    EXPECT_EQ(u32(40), 0xFEEF04BDu);
    // A version is two 32-bit words of two 16-bit numbers each, high half first: 0x00080000 is 8
    // and 0, and the next word holds the last two.
    EXPECT_EQ(u32(48), 0x00080000u) << "file version 8.0";
    EXPECT_EQ(u32(52), 0x00000000u) << "file version .0.0";
    EXPECT_EQ(u32(56), 0x00080000u) << "product version 8.0";
    EXPECT_EQ(u32(60), 0x00000000u) << "product version .0";
    std::u16string text;
    // The whole block is taken as UTF-16 units. Its strings begin at even offsets, so they come
    // out intact, and the binary fields between them are units the searches do not match.
    for (size_t i = 0; i + 1 < v.size(); i += 2)
        text.push_back(static_cast<char16_t>(v[i] | v[i + 1] << 8));
    EXPECT_NE(text.find(u"040904b0"), std::u16string::npos) << "US English, UTF-16 strings";
    // A string value follows its zero-terminated key after padding to 4 bytes.
    auto value = [&](const std::u16string& key) {
        // The zero belongs to the search, so that a longer key that merely begins with this one is
        // not taken for it.
        size_t at = text.find(key + u'\0');
        if (at == std::u16string::npos)
            return std::u16string(u"(missing)");
        at += key.size();
        while (at < text.size() && text[at] == 0)
            ++at;
        // From the first non-zero unit up to the next zero; if there is none, the rest of the text
        // is taken.
        return text.substr(at, text.find(u'\0', at) - at);
    };
    EXPECT_TRUE(value(u"ProductVersion") == u"8.0.0");
    EXPECT_TRUE(value(u"FileVersion") == u"8.0.0.0");
    // The translation table: language 0x0409, code page 1200.
    const uint8_t translation[] = {0x09, 0x04, 0xB0, 0x04};
    EXPECT_NE(std::search(v.begin(), v.end(), translation, translation + 4), v.end());
}

TEST_F(PluginImage, ManifestIsId2AsInvokerWithoutUIAccess) {
    ASSERT_TRUE(pe().ok);
    // Type 24 is RT_MANIFEST. Id 2 is the one meant for a DLL, whereas an executable's own
    // manifest has id 1.
    const Resource* r = Find("24", "2");
    ASSERT_NE(r, nullptr);
    std::string text(r->data.begin(), r->data.end());
    EXPECT_NE(text.find("level=\"asInvoker\""), std::string::npos);
    EXPECT_NE(text.find("uiAccess=\"false\""), std::string::npos);
}

// The POSIX build embeds what scripts/rc2cpp.py makes of the resource script; windres made
// the resources of this file. Both must carry the same bytes under the same type, name and
// language, so that the two builds describe the same plug-in.
TEST_F(PluginImage, ResourcesAreTheBytesThePosixBuildCarries) {
    ASSERT_TRUE(pe().ok);
    ASSERT_TRUE(testing_support::RequireTool("python3"));
    std::string out = testing_support::TempDir() + "/resources.txt";
    // Single quotes around the paths let directories with spaces through the shell.
    std::string command = std::string("python3 '") + SONDREL_SOURCE_DIR +
                          "/scripts/rc2cpp.py' --dump '" + SONDREL_SOURCE_DIR +
                          "/plugin/registration/sondrel.rc' >'" + out + "'";
    ASSERT_EQ(testing_support::Run(command), 0) << command;
    std::ifstream in(out);
    std::vector<Resource> all = ResourceReader(pe()).All();
    std::string type, name, hex;
    unsigned language = 0, count = 0;
    while (in >> type >> name >> language >> hex) {
        ++count;
        Bytes expected;
        // Two hex digits make one byte: "4D49" becomes 0x4D, 0x49.
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            expected.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
        // Looked up by all three keys, so the order in which the two sides list their resources
        // does not matter.
        auto found = std::find_if(all.begin(), all.end(), [&](const Resource& r) {
            return r.type == type && r.name == name && r.language == language;
        });
        ASSERT_NE(found, all.end()) << type << " " << name << " " << language;
        EXPECT_EQ(found->data, expected) << type << " " << name << " " << language;
    }
    // Without a fixed count, an empty dump would skip the loop and pass. Together with the size
    // check below, it makes the comparison hold in both directions.
    EXPECT_EQ(count, 5u) << "TYPE, IMPT, TEXT, the version and the manifest";
    EXPECT_EQ(all.size(), count) << "the DLL carries no resource the script does not list";
}

} // namespace
