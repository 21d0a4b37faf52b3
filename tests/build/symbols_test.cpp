// What each imaging library exports: the base under its build's prefix, the
// products' fennic_ interfaces, and nothing else.
#include <gtest/gtest.h>

#include <dlfcn.h>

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

enum class Prefix { Plain, Mstab6, Jio, Product, Other };

Prefix classify(const std::string &s) {
  // The lens library's version text is exported as "_fennic_rectiline_version".
  if (startsWith(s, "fennic_") || startsWith(s, "_fennic_")) return Prefix::Product;
  if (startsWith(s, "fen_mstab6_")) return Prefix::Mstab6;
  if (startsWith(s, "fen_jio_")) return Prefix::Jio;
  if (startsWith(s, "fen_")) return Prefix::Plain;
  return Prefix::Other;
}

struct LibraryCase {
  const char *file;
  bool plain, mstab6, jio;  // which base prefixes it may export
};

const LibraryCase kLibraries[] = {
    {"libfennic_rectiline.so", true, false, false},
    {"libfennic_virore.so", true, false, false},
    {"libfennic_movie_stabilizer6.so", false, true, false},
    {"libfennic_zoomlane.so", true, false, true},
};

TEST(LibrarySymbols, PrefixesPerLibrary) {
  for (const LibraryCase &c : kLibraries) {
    auto exports = readElfExports(fen_test::libraryDir() + c.file);
    ASSERT_TRUE(exports.ok) << c.file;
    EXPECT_TRUE(exports.symbolic) << c.file << " must bind to its own definitions";
    int base = 0;
    for (const std::string &s : exports.defined) {
      if (isLinkerSymbol(s)) continue;
      switch (classify(s)) {
        case Prefix::Plain: EXPECT_TRUE(c.plain) << c.file << ": " << s; ++base; break;
        case Prefix::Mstab6: EXPECT_TRUE(c.mstab6) << c.file << ": " << s; ++base; break;
        case Prefix::Jio: EXPECT_TRUE(c.jio) << c.file << ": " << s; ++base; break;
        case Prefix::Product: break;
        case Prefix::Other: ADD_FAILURE() << c.file << " exports " << s;
      }
    }
    EXPECT_GT(base, 0) << c.file << " exports no base function";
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

// The lens and face libraries carry the same ImageProc rank filters.
TEST(LibrarySymbols, RankFiltersInLensAndFaceLibraries) {
  for (const char *file : {"libfennic_rectiline.so", "libfennic_virore.so"}) {
    auto exports = readElfExports(fen_test::libraryDir() + file);
    ASSERT_TRUE(exports.ok) << file;
    for (const char *name : {"fen_ImageProc_filterMax3x3", "fen_ImageProc_filterMin3x3",
                             "fen_ImageProc_filterMedian3x3", "fen_ImageProc_filterMedianCross"})
      EXPECT_TRUE(exports.defined.count(name)) << file << ": " << name;
  }
}

}  // namespace
