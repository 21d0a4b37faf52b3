// Encodes of pictures whose last MCU column or row has luma blocks wholly
// outside the picture: those blocks take no pixels, so the file must not
// depend on what the engine coded before (a thumbnail, another picture, a
// size estimate) nor on where it goes (the engine's buffer, a caller's
// buffer, a file).
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "image/fen_if.h"
#include "interface/fennic_pressjet.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr fen_Result kOk = FEN_OK;
constexpr fen_Int32 kPlain = 2, kExif = 128;

void *createCell(void *) { return calloc(1, sizeof(FILE *)); }
fen_Int32 freeCell(void *, void *p) {
  free(p);
  return 0;
}
FILE *&fileOf(void *cell) { return *static_cast<FILE **>(cell); }
fen_Int32 openFile(void *, const char *path, const char *mode, void *cell, fen_IntPtr) {
  return (fileOf(cell) = fopen(path, mode)) != nullptr ? 0 : -1;
}
fen_Int32 closeFile(void *, void *cell) {
  if (fileOf(cell) != nullptr) fclose(fileOf(cell));
  fileOf(cell) = nullptr;
  return 0;
}
fen_Int32 writeFile(void *, const void *d, fen_Int32 n, void *cell) {
  return fen_Int32(fwrite(d, 1, size_t(n), fileOf(cell)));
}
fen_Int32 seekFile(void *, void *cell, fen_Int32 off) { return fseek(fileOf(cell), off, SEEK_SET); }
fen_Int32 tellFile(void *, void *cell) { return fen_Int32(ftell(fileOf(cell))); }

// A picture of any encoder format, its planes laid out by the image model
// and filled with noise of the seed.
struct Picture {
  const char *format;
  int w, h;
  Bytes planes[3];
  Picture(const char *f, int w_, int h_, uint32_t seed) : format(f), w(w_), h(h_) {
    const fen_Int32 sizes[3] = {fen_IF_getImageSizeY(w, h, f), fen_IF_getImageSizeU(w, h, f),
                                fen_IF_getImageSizeV(w, h, f)};
    for (int p = 0; p < 3; ++p) planes[p].resize(size_t(sizes[p]));
    if (planes[1].empty()) planes[1].resize(size_t(fen_IF_getImageSizeUV(w, h, f)));
    for (Bytes &plane : planes)
      for (uint8_t &v : plane) v = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
  }
};

enum class Output { kEngine, kCaller, kFile };

struct Encode {
  fennic_JpegEncodeParam param;
  fen_Int32 function;  // kExif: with the DCF thumbnail
};

// One engine over the buffer recommended for the largest picture it codes,
// serving several encodes in turn.
struct Engine {
  Bytes buffer;
  fennic_Pressjet h = nullptr;
  fennic_PressjetCallbacks cb = {};
  Engine(const char *format, int w, int h_) {
    cb.create = createCell, cb.free = freeCell, cb.open = openFile, cb.close = closeFile;
    cb.write = writeFile, cb.seek = seekFile, cb.tell = tellFile;
    buffer.resize(fennic_Pressjet_getBufferSize(format, w, h_, w, h_, kExif));
    EXPECT_EQ(fennic_Pressjet_initialize(&h, buffer.data(), fen_Uint32(buffer.size()), &cb), kOk);
  }
  ~Engine() {
    if (h != nullptr) EXPECT_EQ(fennic_Pressjet_finalize(&h), kOk);
  }
  void bind(Picture &p, const Encode &e) {
    fennic_ImageBuffer img = {p.w, p.h, {p.planes[0].data(), p.planes[1].data(), p.planes[2].data()}};
    ASSERT_EQ(fennic_Pressjet_setImageFormat(&h, p.format), kOk);
    ASSERT_EQ(fennic_Pressjet_setEncodeParam(&h, &e.param), kOk);
    ASSERT_EQ(fennic_Pressjet_setFunction(&h, e.function), kOk);
    ASSERT_EQ(fennic_Pressjet_setInputImage(&h, &img), kOk);
    if (e.function == kExif) ASSERT_EQ(fennic_Pressjet_setDcfThumbnail(&h), kOk);
  }
  // The file of one encode, empty when a call failed.
  Bytes encode(Picture &p, const Encode &e, Output out) {
    bind(p, e);
    Bytes file(size_t(p.w) * p.h * 8 + 131072);
    const std::string path = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/pressjet_edges_" +
                             std::to_string(getpid()) + ".jpg";
    fen_Result r = out == Output::kEngine   ? fennic_Pressjet_setOutputData(&h, nullptr, 0)
                   : out == Output::kCaller ? fennic_Pressjet_setOutputData(&h, file.data(), fen_Int32(file.size()))
                                            : fennic_Pressjet_setOutputFile(&h, path.c_str(), fen_Int32(path.size()));
    if (r == kOk) r = fennic_Pressjet_start(&h);
    if (r == kOk) r = fennic_Pressjet_process(&h);
    fen_Int32 size = 0;
    EXPECT_EQ(fennic_Pressjet_getOutputSize(&h, &size), kOk);
    if (r == kOk && out == Output::kEngine) EXPECT_EQ(fennic_Pressjet_getOutputData(&h, file.data()), kOk);
    EXPECT_EQ(fennic_Pressjet_stop(&h), kOk);
    if (r != kOk) return {};
    if (out == Output::kFile) {
      FILE *f = fopen(path.c_str(), "rb");
      file.assign(size_t(size), 0);
      if (f == nullptr || fread(file.data(), 1, file.size(), f) != file.size()) file.clear();
      if (f != nullptr) fclose(f);
      unlink(path.c_str());
    } else {
      file.resize(size_t(size));
    }
    return file;
  }
};

// The picture's scan: from the last SOS to the end (a thumbnail's scan
// sits inside the EXIF segment, before it).
Bytes lastScan(const Bytes &f) {
  for (size_t i = f.size() - 1; i-- > 0;)
    if (f[i] == 0xFF && f[i + 1] == 0xDA) return Bytes(f.begin() + long(i), f.end());
  return {};
}

// Where two files first differ, for the failure message.
std::string firstDifference(const Bytes &a, const Bytes &b) {
  const size_t n = std::min(a.size(), b.size());
  size_t at = 0;
  while (at < n && a[at] == b[at]) ++at;
  return std::to_string(a.size()) + " vs " + std::to_string(b.size()) + " bytes, first difference at " +
         std::to_string(at);
}

// Each picture is coded alone on a fresh engine into the engine's buffer;
// that file is the reference. The same picture then goes to every output,
// on a fresh engine, after another picture (with its thumbnail) on the
// same engine, and after a size estimate; and with its own thumbnail to
// every output, fresh and after another picture, where its scan must be
// the reference's. One case has no block outside.
TEST(PressjetEncodeEdges, BlocksOutsideThePictureCodeAlikeWhateverRanBefore) {
  struct Case {
    const char *format;
    int w, h, mcu_w, mcu_h;
  } cases[] = {
      {"RGB565", 169, 1, 16, 16},           {"RGB565", 7, 40, 16, 8},
      {"RGB888", 200, 8, 16, 16},           {"ARGB8888", 40, 71, 8, 16},
      {"YUV420_SEMIPLANAR", 72, 24, 16, 16}, {"YUV422_YUYV", 8, 169, 16, 16},
      {"YUV444_YUV", 33, 65, 16, 16},       {"YVU420_SEMIPLANAR", 90, 60, 16, 16},
  };
  for (const Case &c : cases)
    for (const fen_Int32 quality : {90, 256}) {
      const std::string what = std::string(c.format) + " " + std::to_string(c.w) + "x" + std::to_string(c.h) +
                               " MCU " + std::to_string(c.mcu_w) + "x" + std::to_string(c.mcu_h) + " q" +
                               std::to_string(quality);
      Picture p(c.format, c.w, c.h, uint32_t(c.w * 1000 + c.h));
      Picture other(c.format, 96, 72, 7);  // leaves its samples in every block
      const Encode plain = {{c.mcu_w, c.mcu_h, 3, quality}, kPlain}, exif = {plain.param, kExif};
      const Encode before = {{16, 16, 3, 256}, kExif};
      const int w = std::max(c.w, 96), h = std::max(c.h, 72);
      Bytes ref;
      {
        Engine e(c.format, w, h);
        ref = e.encode(p, plain, Output::kEngine);
      }
      ASSERT_FALSE(ref.empty()) << what;
      Bytes thumbnailed;
      {
        Engine e(c.format, w, h);
        thumbnailed = e.encode(p, exif, Output::kEngine);
      }
      ASSERT_FALSE(thumbnailed.empty()) << what;
      EXPECT_TRUE(lastScan(thumbnailed) == lastScan(ref)) << what << ": the scan behind a thumbnail";
      for (const Output out : {Output::kEngine, Output::kCaller, Output::kFile}) {
        const std::string to =
            what + (out == Output::kEngine ? ", engine buffer" : out == Output::kCaller ? ", caller buffer" : ", file");
        {
          Engine e(c.format, w, h);
          const Bytes f = e.encode(p, plain, out);
          EXPECT_TRUE(f == ref) << to << ", fresh: " << firstDifference(f, ref);
          const Bytes t = e.encode(p, exif, out);
          EXPECT_TRUE(t == thumbnailed) << to << ", with thumbnail: " << firstDifference(t, thumbnailed);
        }
        {
          Engine e(c.format, w, h);
          ASSERT_FALSE(e.encode(other, before, Output::kCaller).empty()) << to;
          const Bytes f = e.encode(p, plain, out);
          EXPECT_TRUE(f == ref) << to << ", after another picture: " << firstDifference(f, ref);
          ASSERT_FALSE(e.encode(other, before, Output::kEngine).empty()) << to;
          const Bytes t = e.encode(p, exif, out);
          EXPECT_TRUE(t == thumbnailed) << to << ", with thumbnail after another picture: "
                                        << firstDifference(t, thumbnailed);
        }
        {
          Engine e(c.format, w, h);
          e.bind(p, plain);
          fen_Int32 estimate = 0;
          ASSERT_EQ(fennic_Pressjet_getExpectedOutputSize(&e.h, &estimate), kOk) << to;
          const Bytes f = e.encode(p, plain, out);
          EXPECT_TRUE(f == ref) << to << ", after an estimate: " << firstDifference(f, ref);
        }
      }
    }
}

}  // namespace
