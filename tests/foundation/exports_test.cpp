// The plug-in's dynamic symbol table defines one symbol: xImportEntry; and its static
// constructors end with the loader's attach.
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

// The address that the last .init_array entry holds, and the address of the local symbol
// `wanted` (0 for either when absent). Entries of a shared library are relocated relative to
// its base, so the stored value is the function's link-time address.
void LastConstructorAndSymbol(const std::string& path, const char* wanted, uint32_t* last,
                              uint32_t* symbol) {
    *last = 0;
    *symbol = 0;
    std::ifstream in(path, std::ios::binary);
    std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (image.size() < sizeof(Elf32_Ehdr))
        return;
    Elf32_Ehdr header;
    memcpy(&header, image.data(), sizeof header);
    auto section = [&](size_t i) {
        Elf32_Shdr s;
        memcpy(&s, image.data() + header.e_shoff + i * header.e_shentsize, sizeof s);
        return s;
    };
    for (size_t i = 0; i < header.e_shnum; ++i) {
        Elf32_Shdr s = section(i);
        if (s.sh_type == SHT_INIT_ARRAY && s.sh_size >= 4)
            memcpy(last, image.data() + s.sh_offset + s.sh_size - 4, 4);
        if (s.sh_type != SHT_SYMTAB)
            continue;
        Elf32_Shdr strtab = section(s.sh_link);
        for (size_t k = 1; k < s.sh_size / sizeof(Elf32_Sym); ++k) {
            Elf32_Sym sym;
            memcpy(&sym, image.data() + s.sh_offset + k * sizeof sym, sizeof sym);
            if (strcmp(image.data() + strtab.sh_offset + sym.st_name, wanted) == 0)
                *symbol = sym.st_value;
        }
    }
}

// The attach runs from dll_glue.cpp's constructor; it must be the module's last one, so that
// DllMain never sees a static object that is not built yet (the link order decides it).
TEST(Exports, TheLoadersAttachIsTheLastStaticConstructor) {
    uint32_t last = 0, glue = 0;
    LastConstructorAndSymbol(SONDREL_PLUGIN_PATH, "_GLOBAL__sub_I_dll_glue.cpp", &last, &glue);
    ASSERT_NE(glue, 0u) << "no constructor of dll_glue.cpp in the symbol table";
    EXPECT_EQ(last, glue);
}

TEST(Exports, OnlyXImportEntryIsDefined) {
    std::vector<std::string> defined = DefinedDynamicSymbols(SONDREL_PLUGIN_PATH);
    ASSERT_EQ(defined.size(), 1u) << "first: " << (defined.empty() ? "none" : defined[0]);
    EXPECT_EQ(defined[0], "xImportEntry");
}

} // namespace
