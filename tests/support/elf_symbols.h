// Reads the dynamic symbol table and flags of an ELF64 shared library, so
// tests can check what a library exports on any target.
#pragma once

#include <elf.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace fen_test {

struct ElfExports {
  bool ok = false;
  bool symbolic = false;          // DT_SYMBOLIC or DF_SYMBOLIC
  std::set<std::string> defined;  // global or weak, defined in the library
};

inline ElfExports readElfExports(const std::string &path) {
  ElfExports out;
  std::ifstream f(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (bytes.size() < sizeof(Elf64_Ehdr)) return out;
  auto *eh = reinterpret_cast<const Elf64_Ehdr *>(bytes.data());
  if (eh->e_ident[EI_CLASS] != ELFCLASS64 || eh->e_shoff + eh->e_shnum * sizeof(Elf64_Shdr) > bytes.size())
    return out;
  auto *sh = reinterpret_cast<const Elf64_Shdr *>(bytes.data() + eh->e_shoff);
  for (int i = 0; i < eh->e_shnum; ++i) {
    if (sh[i].sh_type == SHT_DYNSYM) {
      const Elf64_Shdr &strtab = sh[sh[i].sh_link];
      auto *syms = reinterpret_cast<const Elf64_Sym *>(bytes.data() + sh[i].sh_offset);
      size_t n = sh[i].sh_size / sizeof(Elf64_Sym);
      for (size_t k = 1; k < n; ++k) {
        int bind = ELF64_ST_BIND(syms[k].st_info);
        if (syms[k].st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK)) continue;
        out.defined.insert(bytes.data() + strtab.sh_offset + syms[k].st_name);
      }
    } else if (sh[i].sh_type == SHT_DYNAMIC) {
      auto *dyn = reinterpret_cast<const Elf64_Dyn *>(bytes.data() + sh[i].sh_offset);
      for (size_t k = 0; k < sh[i].sh_size / sizeof(Elf64_Dyn) && dyn[k].d_tag != DT_NULL; ++k) {
        if (dyn[k].d_tag == DT_SYMBOLIC) out.symbolic = true;
        if (dyn[k].d_tag == DT_FLAGS && (dyn[k].d_un.d_val & DF_SYMBOLIC)) out.symbolic = true;
      }
    }
  }
  out.ok = true;
  return out;
}

// The directory the build writes its shared libraries to.
inline std::string libraryDir() {
  const char *dir = getenv("FEN_TEST_BINARY_DIR");
  return std::string(dir ? dir : ".") + "/lib/";
}

}  // namespace fen_test
