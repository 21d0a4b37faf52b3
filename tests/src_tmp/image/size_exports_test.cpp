// Each imaging library loaded as a host loads it: the exported size queries
// are there by name exactly in the libraries that export them, and each
// answers with its own build's format names.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

#include "elf_symbols.h"

namespace {

using SizeFn = int32_t (*)(int32_t, int32_t, const char *);

const char *const kPlain[] = {"fennic_getImageSize", "fennic_getImageSizeY", "fennic_getImageSizeU",
                              "fennic_getImageSizeV", "fennic_getImageSizeUV"};
const char *const kPitched[] = {"fennic_getImageSizeWithPitchNonplanar", "fennic_getImageSizeYWithPitch",
                                "fennic_getImageSizeUWithPitch", "fennic_getImageSizeVWithPitch",
                                "fennic_getImageSizeUVWithPitch"};

struct Library {
  const char *file;
  bool plain, pitched;
  bool zoom_names;  // the zoom build's names: aliases and the 16-bit 4:2:0 formats
};

const Library kLibraries[] = {
    {"libfennic_zoomlane.so", true, true, true},
    {"libfennic_movie_stabilizer6.so", true, true, false},
    {"libfennic_virore.so", true, false, false},
    {"libfennic_rectiline.so", false, false, false},
};

struct Query {
  const char *fn;
  int32_t a, b;
  const char *format;
  int32_t want_zoom, want_other;  // answers of the zoom build and of the others
};

const Query kQueries[] = {
    {"fennic_getImageSize", 1920, 1080, "YUV420_SEMIPLANAR", 3110400, 3110400},
    {"fennic_getImageSizeY", 1920, 1080, "YUV420_SEMIPLANAR", 2073600, 2073600},
    {"fennic_getImageSizeUV", 1920, 1080, "YUV420_SEMIPLANAR", 1036800, 1036800},
    {"fennic_getImageSizeU", 1920, 1080, "YUV420_PLANAR", 518400, 518400},
    {"fennic_getImageSizeV", 1921, 1081, "YUV420_PLANAR", 961 * 541, 961 * 541},
    {"fennic_getImageSize", 1921, 1081, "NV21", 3119406, 0},
    {"fennic_getImageSize", 64, 64, "YUV16B420_SEMIPLANAR", 12288, 0},
    {"fennic_getImageSize", 64, 64, "YUV9_44_UV", 0, 0},
    {"fennic_getImageSize", 64, 64, "no such format", 0, 0},
    {"fennic_getImageSizeUVWithPitch", 2048, 1080, "YUV420_SEMIPLANAR", 1105920, 1105920},
    {"fennic_getImageSizeWithPitchNonplanar", 100, 10, "UINT8", 1000, 1000},
    {"fennic_getImageSizeYWithPitch", 2048, 1081, "YUV420_SEMIPLANAR", 2048 * 1082, 2048 * 1082},
    {"fennic_getImageSizeUWithPitch", 64, 9, "YUV420_PLANAR", 320, 320},
    {"fennic_getImageSizeVWithPitch", 64, 9, "YUV422_PLANAR", 576, 576},
    {"fennic_getImageSizeUVWithPitch", -64, 10, "YUV420_SEMIPLANAR", 0, 0},
    {"fennic_getImageSizeYWithPitch", 65536, 65536, "UINT8", 0, 0},
};

bool isPitched(const std::string &name) { return name.find("WithPitch") != std::string::npos; }

TEST(ImageSizeExports, EachLibraryAnswersByName) {
  for (const Library &lib : kLibraries) {
    void *h = dlopen((fen_test::libraryDir() + lib.file).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    for (const char *name : kPlain) EXPECT_EQ(dlsym(h, name) != nullptr, lib.plain) << lib.file << " " << name;
    for (const char *name : kPitched) EXPECT_EQ(dlsym(h, name) != nullptr, lib.pitched) << lib.file << " " << name;
    for (const Query &q : kQueries) {
      auto fn = reinterpret_cast<SizeFn>(dlsym(h, q.fn));
      if (!(isPitched(q.fn) ? lib.pitched : lib.plain)) continue;
      ASSERT_NE(fn, nullptr);
      EXPECT_EQ(fn(q.a, q.b, q.format), lib.zoom_names ? q.want_zoom : q.want_other)
          << lib.file << " " << q.fn << "(" << q.a << ", " << q.b << ", " << q.format << ")";
    }
    dlclose(h);
  }
}

}  // namespace
