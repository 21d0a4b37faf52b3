// What each imaging library exports: the base under its build's prefix, the
// products' fennic_ interfaces, and nothing else.
#include <gtest/gtest.h>

#include <ctype.h>
#include <dlfcn.h>
#include <stdlib.h>

#include <set>
#include <string>

#include "elf_symbols.h"

namespace {

using fen_test::readElfExports;

bool startsWith(const std::string &s, const char *p) { return s.rfind(p, 0) == 0; }

// Linker-made symbols every shared library has.
bool isLinkerSymbol(const std::string &s) {
  // AddressSanitizer adds one "__odr_asan." marker per exported object.
  return s == "_init" || s == "_fini" || s == "_edata" || s == "_end" || s == "__bss_start" ||
         startsWith(s, "__odr_asan.");
}

// Instrumented clang builds export a few names of their own: typeinfo of
// function types (-fsanitize=function), the coverage sections' bounds, and
// standard-library template instances the instrumentation keeps out of line.
bool isInstrumentationSymbol(const std::string &s) {
#if defined(__clang__) && defined(__has_feature)
#if __has_feature(address_sanitizer)
  for (const char *p : {"_ZTIF", "_ZTSF", "__start___sancov_", "__stop___sancov_", "_ZSt", "_ZNSt", "_ZNKSt"})
    if (startsWith(s, p)) return true;
#endif
#endif
  return false;
}

enum class Prefix { Plain, Mstab6, Jio, Product, Other };

Prefix classify(const std::string &s) {
  // The lens library's version text is exported as "_fennic_rectiline_version".
  if (startsWith(s, "fennic_") || startsWith(s, "_fennic_")) return Prefix::Product;
  // The stabiliser's overloaded entry points: _Z<length>fennic_...
  if (startsWith(s, "_Z")) {
    const size_t name = s.find_first_not_of("0123456789", 2);
    if (name != 2 && name != std::string::npos && startsWith(s.substr(name), "fennic_")) return Prefix::Product;
  }
  if (startsWith(s, "fen_mstab6_")) return Prefix::Mstab6;
  if (startsWith(s, "fen_jio_")) return Prefix::Jio;
  if (startsWith(s, "fen_")) return Prefix::Plain;
  return Prefix::Other;
}

struct LibraryCase {
  const char *file;
  bool plain, mstab6, jio;  // which base prefixes it may export
  std::set<std::string> unprefixed;  // interface names without a prefix
};

const LibraryCase kLibraries[] = {
    {"libfennic_rectiline.so", true, false, false, {}},
    // The face corrector's distortion functions.
    {"libfennic_virore.so", true, false, false,
     {"dcfunc", "dcfuncinv", "dcfunc_param4", "dcfunc_param4_inv", "dcfunc_table_inv"}},
    {"libfennic_movie_stabilizer6.so", false, true, false, {}},
    {"libfennic_zoomlane.so", true, false, true, {}},
};

TEST(LibrarySymbols, PrefixesPerLibrary) {
  for (const LibraryCase &c : kLibraries) {
    auto exports = readElfExports(fen_test::libraryDir() + c.file);
    ASSERT_TRUE(exports.ok) << c.file;
    EXPECT_TRUE(exports.symbolic) << c.file << " must bind to its own definitions";
    int base = 0;
    for (const std::string &s : exports.defined) {
      if (isLinkerSymbol(s) || isInstrumentationSymbol(s) || c.unprefixed.count(s)) continue;
      switch (classify(s)) {
        case Prefix::Plain: EXPECT_TRUE(c.plain) << c.file << ": " << s; ++base; break;
        case Prefix::Mstab6: EXPECT_TRUE(c.mstab6) << c.file << ": " << s; ++base; break;
        case Prefix::Jio: EXPECT_TRUE(c.jio) << c.file << ": " << s; ++base; break;
        case Prefix::Product: break;
        case Prefix::Other: ADD_FAILURE() << c.file << " exports " << s;
      }
    }
    EXPECT_GT(base, 0) << c.file << " exports no base function";
    for (const std::string &name : c.unprefixed) EXPECT_TRUE(exports.defined.count(name)) << c.file << ": " << name;
    // The arena is in every build.
    const char *heap = c.mstab6 ? "fen_mstab6_Heap2_malloc" : "fen_Heap2_malloc";
    EXPECT_TRUE(exports.defined.count(heap)) << c.file;
  }
}

// The zoom library carries two builds: every name of the JPEG codec's base
// build stands beside the plain build's name, under its own prefix.
TEST(LibrarySymbols, ZoomlaneCarriesBothBuilds) {
  auto z = readElfExports(fen_test::libraryDir() + "libfennic_zoomlane.so");
  ASSERT_TRUE(z.ok);
  int jio = 0;
  for (const std::string &s : z.defined)
    if (startsWith(s, "fen_jio_")) ++jio;
  EXPECT_GT(jio, 0);
  EXPECT_TRUE(z.defined.count("fen_jio_Heap2_malloc"));
  EXPECT_TRUE(z.defined.count("fen_Heap2_malloc"));
}

// Names the compiler, the linker and the runtimes make (__dso_handle,
// _GLOBAL_OFFSET_TABLE_, __start_ and __stop_ section bounds, ...); mangled
// C++ names (_Z...) are ours.
bool isImplementationName(const std::string &s) {
  return startsWith(s, "__") || (s.size() > 1 && s[0] == '_' && isupper((unsigned char)s[1]) && s[1] != 'Z');
}

struct RenamedCase {
  const char *object;   // the renamed build, linked into the library as one object
  const char *library;
};

const RenamedCase kRenamed[] = {
    {"fen_jio_objects.o", "libfennic_zoomlane.so"},
    {"fen_mstab6_objects.o", "libfennic_movie_stabilizer6.so"},
};

// A renamed build keeps its code to itself: the final link must not bind any
// of its references to another build of the same library, nor the other
// build's references to it. That can only happen through a name the object
// leaves open: a non-exported definition that is still global (an inline
// function or variable, a template instance: the final link keeps one copy
// for both builds), a COMDAT group (merged by name), or a reference to a
// name that something else in the library defines.
TEST(LibrarySymbols, RenamedBuildsKeepTheirCodeToThemselves) {
  const char *dir = getenv("FEN_TEST_BINARY_DIR");
  for (const RenamedCase &c : kRenamed) {
    auto object = fen_test::readElfSymbolTable(std::string(dir ? dir : ".") + "/renamed/" + c.object);
    auto library = fen_test::readElfSymbolTable(fen_test::libraryDir() + c.library);
    ASSERT_TRUE(object.ok) << c.object;
    ASSERT_TRUE(library.ok) << c.library;
    EXPECT_EQ(object.groups, 0) << c.object << " has COMDAT groups";
    std::set<std::string> in_library;
    for (const auto &s : library.symbols)
      if (s.defined) in_library.insert(s.name);
    for (const auto &s : object.symbols) {
      if (s.bind == STB_LOCAL || s.name.empty()) continue;
      if (s.defined) {
        // Exports (default visibility) are checked above.
        EXPECT_EQ(s.visibility, STV_DEFAULT) << c.object << " leaves " << s.name << " open to the library's other objects";
      } else if (!isImplementationName(s.name) && in_library.count(s.name)) {
        ADD_FAILURE() << c.object << " calls " << s.name << " defined elsewhere in " << c.library;
      }
    }
  }
}

// Loaded together into one process, each library still uses its own arena
// code: calls resolve inside the library that makes them.
TEST(LibrarySymbols, AllLoadTogether) {
  std::vector<void *> handles;
  for (const LibraryCase &c : kLibraries) {
    void *h = dlopen((fen_test::libraryDir() + c.file).c_str(), RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(h, nullptr) << dlerror();
    handles.push_back(h);
  }
  void *plain = dlsym(handles[0], "fen_Heap2_malloc");
  void *in_virore = dlsym(handles[1], "fen_Heap2_malloc");
  void *mstab6 = dlsym(handles[2], "fen_mstab6_Heap2_malloc");
  EXPECT_NE(plain, nullptr);
  EXPECT_NE(mstab6, nullptr);
  EXPECT_NE(plain, in_virore);  // two copies, neither interposing the other
  EXPECT_EQ(dlsym(handles[2], "fen_Heap2_malloc") == nullptr || dlsym(handles[2], "fen_Heap2_malloc") != mstab6,
            true);
  for (void *h : handles) dlclose(h);
}

// Only the face library's base serves its object and string calls from the
// library's own helpers (fen_custom_*); the other libraries neither define
// nor call them, under any prefix.
TEST(LibrarySymbols, OnlyTheFaceLibraryCarriesItsOwnStringHelpers) {
  for (const LibraryCase &c : kLibraries) {
    const bool face = std::string(c.file) == "libfennic_virore.so";
    auto table = fen_test::readElfSymbolTable(fen_test::libraryDir() + c.file);
    ASSERT_TRUE(table.ok) << c.file;
    std::set<std::string> helpers;
    for (const auto &s : table.symbols)
      if (s.name.find("_custom_") != std::string::npos) helpers.insert(s.name);
    if (!face) {
      for (const std::string &name : helpers) ADD_FAILURE() << c.file << " carries " << name;
      continue;
    }
    auto exports = readElfExports(fen_test::libraryDir() + c.file);
    for (const char *name : {"fen_custom_memcpy", "fen_custom_memset", "fen_custom_memcmp", "fen_custom_strlen",
                             "fen_custom_strcmp", "fen_custom_stricmp", "fen_custom_strcpy", "fen_custom_strchr",
                             "fen_custom_strrchr"})
      EXPECT_TRUE(exports.defined.count(name)) << name;
  }
}

// The lens and face libraries carry the same ImageProc rank filters.
TEST(LibrarySymbols, RankFiltersInLensAndFaceLibraries) {
  for (const char *file : {"libfennic_rectiline.so", "libfennic_virore.so"}) {
    auto exports = readElfExports(fen_test::libraryDir() + file);
    ASSERT_TRUE(exports.ok) << file;
    for (const char *name : {"fen_ImageProc_filterMax3x3", "fen_ImageProc_filterMin3x3",
                             "fen_ImageProc_filterMedian3x3", "fen_ImageProc_filterMedianCross",
                             "fen_ImageProc_filterRankMax3x3", "fen_ImageProc_filterRankMin3x3",
                             "fen_ImageProc_filterRankMax5x5", "fen_ImageProc_filterRank_getBufferSize"})
      EXPECT_TRUE(exports.defined.count(name)) << file << ": " << name;
  }
}

// The stabiliser library carries the ImageProc2 3x3 maximum and minimum.
TEST(LibrarySymbols, ImageProc2RankFiltersInTheStabiliser) {
  auto exports = readElfExports(fen_test::libraryDir() + "libfennic_movie_stabilizer6.so");
  ASSERT_TRUE(exports.ok);
  for (const char *name : {"fen_mstab6_ImageProc2_filterMax3x3", "fen_mstab6_ImageProc2_filterMin3x3"})
    EXPECT_TRUE(exports.defined.count(name)) << name;
}

}  // namespace
