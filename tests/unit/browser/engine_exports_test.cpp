// The built engine exports exactly the table's names and its documented extensions,
// read from the library's dynamic symbol table.

#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

// The names a shared library defines for others (global or weak, not undefined).
std::set<std::string> DefinedDynamicSymbols(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::set<std::string> names;
    if (bytes.size() < sizeof(Elf64_Ehdr))
        return names;
    const auto* header = reinterpret_cast<const Elf64_Ehdr*>(bytes.data());
    if (std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 ||
        header->e_ident[EI_CLASS] != ELFCLASS64)
        return names;
    const auto* sections = reinterpret_cast<const Elf64_Shdr*>(bytes.data() + header->e_shoff);
    for (int i = 0; i < header->e_shnum; ++i) {
        if (sections[i].sh_type != SHT_DYNSYM)
            continue;
        const Elf64_Shdr& strings = sections[sections[i].sh_link];
        const auto* symbols =
            reinterpret_cast<const Elf64_Sym*>(bytes.data() + sections[i].sh_offset);
        size_t count = sections[i].sh_size / sizeof(Elf64_Sym);
        for (size_t k = 0; k < count; ++k) {
            unsigned bind = ELF64_ST_BIND(symbols[k].st_info);
            if (symbols[k].st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK))
                continue;
            names.insert(bytes.data() + strings.sh_offset + symbols[k].st_name);
        }
    }
    return names;
}

TEST(EngineExports, ExactlyTheTableAndTheExtensions) {
    std::set<std::string> expected = {"wkeInitializeEx", "wkeInitialize", "wkeOnJsCall",
                                      "wkeGetCommittedURL", "wkeSetCaFile"};
#define NAME(family, ret, name, params) expected.insert(#name);
#define WKE_REAL NAME
#define WKE_NOOP NAME
#include "engine/wke_functions.h"
#undef WKE_REAL
#undef WKE_NOOP
#undef NAME
    ASSERT_EQ(expected.size(), 384u);

    std::set<std::string> exported = DefinedDynamicSymbols(NODE_SO_PATH);

    std::vector<std::string> extra, missing;
    for (const auto& name : exported)
        if (!expected.count(name))
            extra.push_back(name);
    for (const auto& name : expected)
        if (!exported.count(name))
            missing.push_back(name);
    EXPECT_TRUE(extra.empty()) << "first unexpected export: " << extra.front();
    EXPECT_TRUE(missing.empty()) << "first missing export: " << missing.front();
}

}  // namespace
