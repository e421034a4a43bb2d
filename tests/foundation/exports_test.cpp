// The plug-in's dynamic symbol table defines one symbol: xImportEntry.
#include <gtest/gtest.h>

#include <elf.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<std::string> DefinedDynamicSymbols(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> names;
    if (image.size() < sizeof(Elf32_Ehdr))
        return names;
    Elf32_Ehdr header;
    memcpy(&header, image.data(), sizeof header);
    if (memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS32)
        return names;
    auto section = [&](size_t i) {
        Elf32_Shdr s;
        memcpy(&s, image.data() + header.e_shoff + i * header.e_shentsize, sizeof s);
        return s;
    };
    for (size_t i = 0; i < header.e_shnum; ++i) {
        Elf32_Shdr symtab = section(i);
        if (symtab.sh_type != SHT_DYNSYM)
            continue;
        Elf32_Shdr strtab = section(symtab.sh_link);
        for (size_t k = 1; k < symtab.sh_size / sizeof(Elf32_Sym); ++k) {
            Elf32_Sym sym;
            memcpy(&sym, image.data() + symtab.sh_offset + k * sizeof sym, sizeof sym);
            if (sym.st_shndx == SHN_UNDEF)
                continue;
            names.emplace_back(image.data() + strtab.sh_offset + sym.st_name);
        }
    }
    return names;
}

TEST(Exports, OnlyXImportEntryIsDefined) {
    std::vector<std::string> defined = DefinedDynamicSymbols(SONDREL_PLUGIN_PATH);
    ASSERT_EQ(defined.size(), 1u) << "first: " << (defined.empty() ? "none" : defined[0]);
    EXPECT_EQ(defined[0], "xImportEntry");
}

} // namespace
