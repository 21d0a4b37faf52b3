// Reads the dynamic symbol table and flags of an ELF64 shared library, so
// tests can check what a library exports on any target.
#pragma once

#include <elf.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace fen_test {

struct ElfExports {
  bool ok = false;
  bool symbolic = false;          // DT_SYMBOLIC or DF_SYMBOLIC
  std::set<std::string> defined;  // global or weak, defined in the library
};

// An ELF64 file's bytes and section headers; sections is null when the file
// is missing or not ELF64.
struct ElfFile {
  std::vector<char> bytes;
  const Elf64_Shdr *sections = nullptr;
  int num_sections = 0;

  explicit ElfFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    if (!f) return;
    bytes.resize(static_cast<size_t>(f.tellg()));
    f.seekg(0);
    if (!f.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return;
    if (bytes.size() < sizeof(Elf64_Ehdr)) return;
    auto *eh = reinterpret_cast<const Elf64_Ehdr *>(bytes.data());
    if (eh->e_ident[EI_CLASS] != ELFCLASS64 || eh->e_shoff + eh->e_shnum * sizeof(Elf64_Shdr) > bytes.size())
      return;
    sections = reinterpret_cast<const Elf64_Shdr *>(bytes.data() + eh->e_shoff);
    num_sections = eh->e_shnum;
  }
};

inline ElfExports readElfExports(const std::string &path) {
  ElfExports out;
  ElfFile file(path);
  const std::vector<char> &bytes = file.bytes;
  const Elf64_Shdr *sh = file.sections;
  if (sh == nullptr) return out;
  for (int i = 0; i < file.num_sections; ++i) {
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

struct ElfSymbol {
  std::string name;
  int bind;        // STB_*
  int visibility;  // STV_*
  bool defined;
};

// The full symbol table (.symtab) of an object or a library that was not
// stripped, and how many COMDAT groups the file has.
struct ElfSymbolTable {
  bool ok = false;
  int groups = 0;
  std::vector<ElfSymbol> symbols;
};

inline ElfSymbolTable readElfSymbolTable(const std::string &path) {
  ElfSymbolTable out;
  ElfFile file(path);
  const Elf64_Shdr *sh = file.sections;
  if (sh == nullptr) return out;
  const char *base = file.bytes.data();
  for (int i = 0; i < file.num_sections; ++i) {
    if (sh[i].sh_type == SHT_GROUP) {
      ++out.groups;
    } else if (sh[i].sh_type == SHT_SYMTAB) {
      const char *names = base + sh[sh[i].sh_link].sh_offset;
      auto *syms = reinterpret_cast<const Elf64_Sym *>(base + sh[i].sh_offset);
      for (size_t k = 1; k < sh[i].sh_size / sizeof(Elf64_Sym); ++k) {
        out.symbols.push_back({names + syms[k].st_name, ELF64_ST_BIND(syms[k].st_info),
                               ELF64_ST_VISIBILITY(syms[k].st_other), syms[k].st_shndx != SHN_UNDEF});
      }
      out.ok = true;
    }
  }
  return out;
}

// The directory the build writes its shared libraries to.
inline std::string libraryDir() {
  const char *dir = getenv("FEN_TEST_BINARY_DIR");
  return std::string(dir ? dir : ".") + "/lib/";
}

}  // namespace fen_test
