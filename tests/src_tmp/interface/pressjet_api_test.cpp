// The JPEG engine through fennic_Pressjet_* and the file functions of the
// built library: the life cycle and its refusals, strip encoding joined in
// order, output buffers, thumbnails and EXIF data. libjpeg-turbo decodes
// what the engine writes; exiftool extracts the thumbnails.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "interface/fennic_pressjet.h"

#ifdef FEN_TEST_WITH_LIBJPEG
#include "libjpeg_fixtures.h"
#endif

namespace {

constexpr fen_Result kOk = FEN_OK, kParam = FEN_ERROR_PARAM, kState = FEN_ERROR_STATE,
                     kUnsupported = FEN_ERROR_UNSUPPORTED, kIo = FEN_ERROR_IO, kNoRoom = 0xC0000000u;

// A smooth RGB888 picture with some texture: JPEG keeps it close.
std::vector<uint8_t> smoothRgb(int w, int h) {
  std::vector<uint8_t> p(size_t(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t *q = &p[(size_t(y) * w + x) * 3];
      q[0] = uint8_t(128 + 100 * sin(x * 0.05));
      q[1] = uint8_t(128 + 100 * cos(y * 0.04));
      q[2] = uint8_t((x + y) & 255);
    }
  return p;
}

std::vector<uint8_t> noise(size_t n, uint32_t seed) {
  std::vector<uint8_t> p(n);
  for (auto &v : p) {
    seed = seed * 1664525u + 1013904223u;
    v = uint8_t(seed >> 24);
  }
  return p;
}

// A caller's callback table over stdio, as a camera host writes one.
void *createCell(void *) { return calloc(1, sizeof(FILE *)); }
fen_Int32 freeCell(void *, void *p) {
  free(p);
  return 0;
}
fen_Int32 openFile(void *, const char *path, const char *mode, void *cell, fen_IntPtr) {
  *static_cast<FILE **>(cell) = fopen(path, mode);
  return *static_cast<FILE **>(cell) ? 0 : -1;
}
fen_Int32 closeFile(void *, void *cell) {
  if (*static_cast<FILE **>(cell)) fclose(*static_cast<FILE **>(cell));
  *static_cast<FILE **>(cell) = nullptr;
  return 0;
}
fen_Int32 readFile(void *, void *b, fen_Int32 n, void *cell) {
  return fen_Int32(fread(b, 1, size_t(n), *static_cast<FILE **>(cell)));
}
fen_Int32 writeFile(void *, const void *d, fen_Int32 n, void *cell) {
  return fen_Int32(fwrite(d, 1, size_t(n), *static_cast<FILE **>(cell)));
}
fen_Int32 seekFile(void *, void *cell, fen_Int32 off) { return fseek(*static_cast<FILE **>(cell), off, SEEK_SET); }
fen_Int32 tellFile(void *, void *cell) { return fen_Int32(ftell(*static_cast<FILE **>(cell))); }

fennic_PressjetCallbacks stdioTable() {
  fennic_PressjetCallbacks cb = {};
  cb.create = createCell;
  cb.free = freeCell;
  cb.open = openFile;
  cb.close = closeFile;
  cb.read = readFile;
  cb.write = writeFile;
  cb.seek = seekFile;
  cb.tell = tellFile;
  return cb;
}

std::string tempPath(const char *name) {
  const char *dir = getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/pressjet_" + std::to_string(getpid()) + "_" + name;
}

std::vector<uint8_t> readAll(const std::string &path) {
  std::vector<uint8_t> d;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return d;
  uint8_t buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) d.insert(d.end(), buf, buf + n);
  fclose(f);
  return d;
}

// One engine over its own buffer (the recommended size plus extra bytes),
// finalized and freed at the end.
struct Engine {
  std::vector<uint8_t> buffer;
  fennic_Pressjet h = nullptr;
  fennic_PressjetCallbacks cb = stdioTable();
  explicit Engine(const char *format = "RGB888", int w = 640, int h_ = 480, fen_Int32 function = 128,
                  const fennic_PressjetCallbacks *table = nullptr, long extra = 0) {
    if (table != nullptr) cb = *table;
    buffer.resize(size_t(long(fennic_Pressjet_getBufferSize(format, w, h_, w, h_, function)) + extra));
    EXPECT_EQ(fennic_Pressjet_initialize(&h, buffer.data(), fen_Uint32(buffer.size()), &cb), kOk);
  }
  ~Engine() {
    if (h) EXPECT_EQ(fennic_Pressjet_finalize(&h), kOk);
  }
};

// Binds an encode of pixels (format, w x h) with the given parameters.
void setUpEncode(Engine &e, const char *format, fennic_ImageBuffer *img, fen_Int32 function,
                 fennic_JpegEncodeParam param) {
  ASSERT_EQ(fennic_Pressjet_setImageFormat(&e.h, format), kOk);
  ASSERT_EQ(fennic_Pressjet_setEncodeParam(&e.h, &param), kOk);
  ASSERT_EQ(fennic_Pressjet_setFunction(&e.h, function), kOk);
  ASSERT_EQ(fennic_Pressjet_setInputImage(&e.h, img), kOk);
}

// Encodes into an engine-allocated buffer and hands the file over.
std::vector<uint8_t> encodeToMemory(Engine &e) {
  std::vector<uint8_t> out;
  EXPECT_EQ(fennic_Pressjet_setOutputData(&e.h, nullptr, 0), kOk);
  EXPECT_EQ(fennic_Pressjet_start(&e.h), kOk);
  EXPECT_EQ(fennic_Pressjet_process(&e.h), kOk);
  fen_Int32 size = 0;
  EXPECT_EQ(fennic_Pressjet_getOutputSize(&e.h, &size), kOk);
  out.resize(size_t(size));
  EXPECT_EQ(fennic_Pressjet_getOutputData(&e.h, out.data()), kOk);
  return out;
}

size_t countMarker(const std::vector<uint8_t> &d, uint8_t m) {
  size_t n = 0;
  for (size_t i = 0; i + 1 < d.size(); ++i) n += d[i] == 0xFF && d[i + 1] == m;
  return n;
}

#ifdef FEN_TEST_WITH_LIBJPEG
struct Decoded {
  int w = 0, h = 0, components = 0;
  std::vector<uint8_t> pixels;
  int warnings = 0;
  bool ok = false;
};

struct ErrorExit {
  jpeg_error_mgr mgr;
};
void onError(j_common_ptr c) { throw static_cast<int>(c->err->msg_code); }

Decoded decode(const std::vector<uint8_t> &jpeg) {
  Decoded d;
  jpeg_decompress_struct c{};
  ErrorExit err{};
  c.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = onError;
  try {
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, jpeg.data(), jpeg.size());
    jpeg_read_header(&c, TRUE);
    jpeg_start_decompress(&c);
    d.w = int(c.output_width), d.h = int(c.output_height), d.components = c.output_components;
    d.pixels.resize(size_t(d.w) * d.h * d.components);
    while (c.output_scanline < c.output_height) {
      JSAMPROW row = d.pixels.data() + size_t(c.output_scanline) * d.w * d.components;
      jpeg_read_scanlines(&c, &row, 1);
    }
    jpeg_finish_decompress(&c);
    d.warnings = int(err.mgr.num_warnings);
    d.ok = true;
  } catch (int) {
  }
  jpeg_destroy_decompress(&c);
  return d;
}

#endif

double psnr(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) se += double(a[i] - b[i]) * (a[i] - b[i]);
  return se == 0 ? 99.0 : 10 * log10(255.0 * 255.0 * a.size() / se);
}

// ---- Interface ------------------------------------------------------------

TEST(PressjetApi, BufferSizeFollowsFormatAndFunction) {
  const fen_Int32 isz = 640 * 480 * 3;
  struct Case {
    const char *format;
    fen_Int32 function;
    fen_Uint32 expected;
  } cases[] = {
      {"RGB565", 1, 640u * 44 * 3 + 0x40000 + 0x200000},  // RGB565 counts three bytes
      {"RGB888", 1, 640u * 44 * 3 + 0x40000 + 0x200000},
      {"RGB888", 64, 640u * 44 * 3 + 0x9B000 + 0x200000},
      {"RGB888", 128, 0x9B000u + isz + 0x200000},
      {"RGB888", 2, 0x40000u + isz + 0x200000},
      {"YUV420_PLANAR", 2, 0x40000u + 640 * 480 * 3 / 2 + 0x200000},
      {"YUV444_YVU", 1, 0xFFFFFFFFu},
      {"NV21", 2, 0xFFFFFFFFu},
  };
  for (const Case &c : cases)
    EXPECT_EQ(fennic_Pressjet_getBufferSize(c.format, 640, 480, 640, 480, c.function), c.expected) << c.format;
  EXPECT_STREQ(fennic_Pressjet_getVersion(), "Fennic Pressjet Ver1.0.0 2015/07/30");
}

TEST(PressjetApi, InitializeRefusesASmallBuffer) {
  std::vector<uint8_t> buf(FENNIC_PRESSJET_RECORD_SIZE - 1);
  fennic_Pressjet h = reinterpret_cast<fennic_Pressjet>(&buf);  // a sentinel
  EXPECT_EQ(fennic_Pressjet_initialize(&h, buf.data(), fen_Uint32(buf.size()), nullptr), kNoRoom);
  EXPECT_EQ(h, reinterpret_cast<fennic_Pressjet>(&buf));
  EXPECT_EQ(fennic_Pressjet_initialize(&h, nullptr, 1u << 20, nullptr), kNoRoom);
  EXPECT_EQ(fennic_Pressjet_initialize(nullptr, buf.data(), 1u << 20, nullptr), kNoRoom);
}

TEST(PressjetApi, SettersKeepTheirStatesAndRanges) {
  Engine e;
  fen_Int32 status = -1;
  EXPECT_EQ(fennic_Pressjet_getErrorStatus(&e.h, &status), kOk);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(fennic_Pressjet_setFunction(&e.h, 3), kUnsupported);
  EXPECT_EQ(fennic_Pressjet_setImageFormat(&e.h, "YUV444_YVU"), kUnsupported);
  EXPECT_EQ(fennic_Pressjet_setImageFormat(&e.h, nullptr), kParam);
  EXPECT_EQ(fennic_Pressjet_stop(&e.h), kState);

  char name[16];
  memset(name, 'x', sizeof name);
  EXPECT_EQ(fennic_Pressjet_getImageFormat(&e.h, name, 3), kOk);
  EXPECT_EQ(std::string(name, 4), "RGBx");
  EXPECT_EQ(fennic_Pressjet_getImageFormat(&e.h, name, 16), kOk);
  EXPECT_STREQ(name, "RGB888");

  fennic_JpegDecodeParam dp = {3, 2, 1, 7, 8, 9};
  EXPECT_EQ(fennic_Pressjet_setDecodeParam(&e.h, &dp), kOk);
  fennic_JpegDecodeParam got;
  EXPECT_EQ(fennic_Pressjet_getDecodeParam(&e.h, &got), kOk);
  EXPECT_EQ(got.fit_mode, 0);  // 3 is out of range
  EXPECT_EQ(got.rotation, 2);
  EXPECT_EQ(got.saturation, 9);
  fennic_JpegEncodeParam ep = {12, 16, 2, 0};
  EXPECT_EQ(fennic_Pressjet_setEncodeParam(&e.h, &ep), kOk);
  fennic_JpegEncodeParam eg;
  EXPECT_EQ(fennic_Pressjet_getEncodeParam(&e.h, &eg), kOk);
  EXPECT_EQ(eg.mcu_width, 8);
  EXPECT_EQ(eg.mcu_height, 16);
  EXPECT_EQ(eg.components, 3);
  EXPECT_EQ(eg.quality, 1);
  ep.quality = 1000;
  fennic_Pressjet_setEncodeParam(&e.h, &ep);
  fennic_Pressjet_getEncodeParam(&e.h, &eg);
  EXPECT_EQ(eg.quality, 256);

  // Decode bindings under a decode function only; negative sizes refused.
  uint8_t data[4] = {};
  EXPECT_EQ(fennic_Pressjet_setInputData(&e.h, data, 4), kState);
  ASSERT_EQ(fennic_Pressjet_setFunction(&e.h, 1), kOk);
  EXPECT_EQ(fennic_Pressjet_setInputData(&e.h, data, -1), kParam);
  EXPECT_EQ(fennic_Pressjet_setInputFile(&e.h, std::string(600, 'a').c_str(), 600), FEN_ERROR);
  EXPECT_EQ(fennic_Pressjet_setOutputData(&e.h, data, 4), kState);
  EXPECT_EQ(fennic_Pressjet_setTargetRect(&e.h, nullptr), kOk);
  ASSERT_EQ(fennic_Pressjet_setFunction(&e.h, FENNIC_PRESSJET_DECODE_HEADER), kOk);
  fen_RectInt32 r = {0, 0, 4, 4};
  EXPECT_EQ(fennic_Pressjet_setTargetRect(&e.h, &r), kState);

  ASSERT_EQ(fennic_Pressjet_setFunction(&e.h, FENNIC_PRESSJET_ENCODE_THUMBNAIL), kOk);
  EXPECT_EQ(fennic_Pressjet_setOutputData(&e.h, nullptr, 0), kParam);
  EXPECT_EQ(fennic_Pressjet_setOutputData(&e.h, data, -4), kParam);
  ASSERT_EQ(fennic_Pressjet_setFunction(&e.h, 2), kOk);
  EXPECT_EQ(fennic_Pressjet_setOutputData(&e.h, nullptr, 0), kOk);
  EXPECT_EQ(fennic_Pressjet_start(&e.h), kState);  // no input bound
  fen_Int32 size;
  EXPECT_EQ(fennic_Pressjet_getOutputSize(&e.h, &size), kState);
  fennic_Pressjet null_handle = nullptr;
  EXPECT_EQ(fennic_Pressjet_setFunction(&null_handle, 2), kParam);
  EXPECT_EQ(fennic_Pressjet_process(nullptr), kParam);
}

// ---- Decode look-ahead arithmetic (the codec build's own exports) ------------

struct Fit {
  fen_Int32 width, height, offset_x, offset_y;
};
extern "C" fen_Result fen_jio_Pressjet_fitSize(fen_Int32, fen_Int32, const fen_RectInt32 *, fen_Int32, fen_Int32,
                                               fen_Int32, fen_Int32, fen_Int32, fen_Int32, Fit *);
extern "C" fen_Int32 fen_jio_Pressjet_decodeAreaRatio(fen_Int32, fen_Int32, fen_Int32, fen_Int32, fen_Int32,
                                                      fen_Int32, fen_Int32, fen_Int32, fen_Int64, fen_Int64,
                                                      fen_Int32, const fen_RectInt32 *);

// Worked by hand from the rules: the scale rounded to nearest, the reduced
// frame, the centring offsets rounded down to even and the far edges.
TEST(PressjetFit, FitSizeCentresThePicture) {
  constexpr fen_Int32 kRgb888 = 9, kYuv420 = 47;  // ids of the shared format table
  struct Case {
    fen_Int32 w, h, rotation, format, box_w, box_h;
    fen_RectInt32 target;
    Fit expected;
  } cases[] = {
      {640, 480, 0, kRgb888, 320, 240, {0, 0, 0, 0}, {320, 240, 0, 0}},
      {640, 480, 0, kRgb888, 320, 320, {0, 0, 0, 0}, {320, 240, 0, 40}},    // letterboxed
      {640, 480, 1, kRgb888, 240, 320, {0, 0, 0, 0}, {240, 320, 0, 0}},     // a quarter turn
      {101, 75, 0, kRgb888, 50, 50, {0, 0, 0, 0}, {50, 37, 0, 6}},
      {101, 75, 0, kYuv420, 50, 50, {0, 0, 0, 0}, {50, 38, 0, 6}},          // even sides for 4:2:0
      {640, 480, 0, kRgb888, 320, 240, {-8, -8, 320, 240}, {320, 240, 0, 0}},  // the rectangle, clamped
  };
  for (const Case &c : cases) {
    Fit f = {};
    ASSERT_EQ(fen_jio_Pressjet_fitSize(c.w, c.h, &c.target, c.rotation, c.format, c.box_w, c.box_h, c.box_w,
                                       c.box_h, &f),
              kOk);
    EXPECT_EQ(f.width, c.expected.width) << c.w << "x" << c.h << " in " << c.box_w << "x" << c.box_h;
    EXPECT_EQ(f.height, c.expected.height) << c.w << "x" << c.h << " in " << c.box_w << "x" << c.box_h;
    EXPECT_EQ(f.offset_x, c.expected.offset_x) << c.w << "x" << c.h << " in " << c.box_w << "x" << c.box_h;
    EXPECT_EQ(f.offset_y, c.expected.offset_y) << c.w << "x" << c.h << " in " << c.box_w << "x" << c.box_h;
  }
  Fit f;
  const fen_RectInt32 empty = {700, 0, 800, 100};
  EXPECT_EQ(fen_jio_Pressjet_fitSize(640, 480, &empty, 0, kRgb888, 32, 32, 32, 32, &f), kParam);
  EXPECT_EQ(fen_jio_Pressjet_fitSize(640, 480, nullptr, 0, kRgb888, 0, 32, 32, 32, &f), kParam);
}

TEST(PressjetFit, DecodeAreaRatioCountsTheUsedMcus) {
  struct Case {
    fen_Int32 out_w, out_h, scale, rotation;
    fen_RectInt32 rect;
    fen_Int32 expected;
  } cases[] = {
      {640, 480, 0x8000, 0, {0, 0, 640, 480}, 32768},   // the whole frame
      {320, 480, 0x8000, 0, {0, 0, 320, 480}, 16384},   // its left half
      {320, 240, 0x4000, 0, {0, 0, 320, 240}, 32768},   // halved: reduced MCUs
      {480, 640, 0x8000, 90, {0, 0, 640, 480}, 32768},  // turned
      {240, 640, 0x8000, 90, {0, 0, 640, 240}, 16384},
      {640, 480, 0x8000, 0, {0, 0, 16, 16}, 27},        // one MCU of 1200
  };
  for (const Case &c : cases)
    EXPECT_EQ(fen_jio_Pressjet_decodeAreaRatio(c.out_w, c.out_h, 640, 480, 16, 16, c.scale, c.scale, 0, 0,
                                               c.rotation, &c.rect),
              c.expected)
        << c.out_w << "x" << c.out_h << " at " << c.scale;
}

// ---- Encoding -------------------------------------------------------------

TEST(PressjetEncode, FourStripsJoinInOrderWithRestartMarkers) {
  const int w = 640, h = 480;
  std::vector<uint8_t> pixels = smoothRgb(w, h);
  fennic_ImageBuffer img = {w, h, {pixels.data(), nullptr, nullptr}};
  std::vector<uint8_t> owned, caller, file;
  {
    Engine e("RGB888", w, h, 2);
    setUpEncode(e, "RGB888", &img, 2, {8, 8, 3, 200});
    owned = encodeToMemory(e);
    // The blocks were handed over: a second call reads nothing freed.
    std::vector<uint8_t> again(owned.size());
    EXPECT_EQ(fennic_Pressjet_getOutputData(&e.h, again.data()), kState);
    EXPECT_EQ(fennic_Pressjet_process(&e.h), kState);
    EXPECT_EQ(fennic_Pressjet_stop(&e.h), kOk);
    // After stop the format and parameters stay and a new round may begin.
    fennic_JpegEncodeParam ep;
    fennic_Pressjet_getEncodeParam(&e.h, &ep);
    EXPECT_EQ(ep.quality, 200);
    ASSERT_EQ(fennic_Pressjet_setFunction(&e.h, 2), kOk);
    ASSERT_EQ(fennic_Pressjet_setInputImage(&e.h, &img), kOk);
    caller.resize(owned.size() + 16);
    ASSERT_EQ(fennic_Pressjet_setOutputData(&e.h, caller.data(), fen_Int32(caller.size())), kOk);
    ASSERT_EQ(fennic_Pressjet_start(&e.h), kOk);
    EXPECT_EQ(fennic_Pressjet_start(&e.h), kState);
    ASSERT_EQ(fennic_Pressjet_process(&e.h), kOk);
    fen_Int32 size = 0;
    EXPECT_EQ(fennic_Pressjet_getOutputSize(&e.h, &size), kOk);
    caller.resize(size_t(size));
    EXPECT_EQ(fennic_Pressjet_stop(&e.h), kOk);
    const std::string path = tempPath("strips.jpg");
    ASSERT_EQ(fennic_Pressjet_setFunction(&e.h, 2), kOk);
    ASSERT_EQ(fennic_Pressjet_setInputImage(&e.h, &img), kOk);
    ASSERT_EQ(fennic_Pressjet_setOutputFile(&e.h, path.c_str(), fen_Int32(path.size())), kOk);
    ASSERT_EQ(fennic_Pressjet_start(&e.h), kOk);
    ASSERT_EQ(fennic_Pressjet_process(&e.h), kOk);
    EXPECT_EQ(fennic_Pressjet_stop(&e.h), kOk);
    file = readAll(path);
    unlink(path.c_str());
  }
  // 80 x 60 MCUs: 4 strips of 15 rows, restart interval 1200, RST0 to RST2.
  EXPECT_EQ(owned, caller);
  EXPECT_EQ(owned, file);
  ASSERT_GT(owned.size(), 4u);
  EXPECT_EQ(countMarker(owned, 0xD0), 1u);
  EXPECT_EQ(countMarker(owned, 0xD1), 1u);
  EXPECT_EQ(countMarker(owned, 0xD2), 1u);
  EXPECT_EQ(countMarker(owned, 0xD3), 0u);
  for (size_t i = 0; i + 5 < owned.size(); ++i)
    if (owned[i] == 0xFF && owned[i + 1] == 0xDD) EXPECT_EQ(owned[i + 4] * 256 + owned[i + 5], 1200);
  EXPECT_EQ(owned[owned.size() - 2], 0xFF);
  EXPECT_EQ(owned.back(), 0xD9);
#ifdef FEN_TEST_WITH_LIBJPEG
  const Decoded d = decode(owned);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.warnings, 0);
  EXPECT_EQ(d.w, w);
  EXPECT_EQ(d.h, h);
  EXPECT_GT(psnr(d.pixels, pixels), 30.0);
#endif
}

#ifdef FEN_TEST_WITH_LIBJPEG
// Strips of every MCU shape, grey and colour, sizes that leave partial MCUs
// and a strip with no rows: the joined file decodes like the picture.
TEST(PressjetEncode, StripsDecodeForEveryShape) {
  struct Case {
    int w, h;
    fennic_JpegEncodeParam p;
  } cases[] = {
      {201, 75, {16, 16, 3, 220}}, {201, 75, {16, 8, 3, 220}}, {99, 130, {8, 16, 3, 220}},
      {130, 99, {16, 16, 1, 220}}, {65, 17, {8, 8, 1, 220}},   {40, 40, {16, 16, 3, 220}},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> pixels = smoothRgb(c.w, c.h);
    fennic_ImageBuffer img = {c.w, c.h, {pixels.data(), nullptr, nullptr}};
    Engine e("RGB888", c.w, c.h, 2);
    setUpEncode(e, "RGB888", &img, 2, c.p);
    const std::vector<uint8_t> jpeg = encodeToMemory(e);
    const Decoded d = decode(jpeg);
    ASSERT_TRUE(d.ok) << c.w << "x" << c.h;
    EXPECT_EQ(d.warnings, 0) << c.w << "x" << c.h;
    EXPECT_EQ(d.w, c.w);
    EXPECT_EQ(d.components, c.p.components);
    if (c.p.components == 3) EXPECT_GT(psnr(d.pixels, pixels), 30.0) << c.w << "x" << c.h;
  }
}
#endif

TEST(PressjetEncode, OutputThatDoesNotFitIsAnError) {
  const int w = 160, h = 120;
  std::vector<uint8_t> pixels = noise(size_t(w) * h * 3, 7);
  fennic_ImageBuffer img = {w, h, {pixels.data(), nullptr, nullptr}};
  Engine e("RGB888", w, h, 2);
  setUpEncode(e, "RGB888", &img, 2, {8, 8, 3, 256});
  std::vector<uint8_t> small(4096);
  ASSERT_EQ(fennic_Pressjet_setOutputData(&e.h, small.data(), fen_Int32(small.size())), kOk);
  ASSERT_EQ(fennic_Pressjet_start(&e.h), kOk);
  EXPECT_EQ(fennic_Pressjet_process(&e.h) & kIo, kIo);
  EXPECT_EQ(fennic_Pressjet_stop(&e.h), kOk);
}

// Encoding into the engine's own output buffer over the recommended work
// buffer: pictures of 1280 x 960 and more, and noise at the highest
// qualities, whose strips outgrow their share of the output buffer (or the
// whole of it) and continue in further chunks, give the bytes a caller's
// ample buffer receives, for functions 2 and 128. Only a file larger than
// the work buffer can hold is refused.
TEST(PressjetEncode, EngineOwnedOutputHoldsEveryFile) {
  struct Case {
    int w, h;
    bool noisy;
    fen_Int32 mcu, quality, function;
    bool thumbnail;  // the DCF thumbnail in the EXIF segment
  } cases[] = {
      {1280, 960, false, 16, 220, 2, false}, {1280, 960, false, 8, 256, 128, true},
      {2048, 1536, false, 16, 256, 2, false}, {64, 64, true, 8, 256, 2, false},
      {100, 60, true, 8, 255, 2, false},      {333, 257, true, 8, 256, 128, false},
      {640, 480, true, 8, 256, 2, false},     {640, 480, true, 16, 256, 128, true},
      {1280, 960, true, 16, 200, 128, false}, {16, 16, false, 16, 200, 128, true},
  };
  for (const Case &c : cases) {
    const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + (c.noisy ? " noise" : "") + " MCU " +
                             std::to_string(c.mcu) + " q" + std::to_string(c.quality) + " function " +
                             std::to_string(c.function);
    std::vector<uint8_t> pixels = c.noisy ? noise(size_t(c.w) * c.h * 3, 5) : smoothRgb(c.w, c.h);
    fennic_ImageBuffer img = {c.w, c.h, {pixels.data(), nullptr, nullptr}};
    std::vector<uint8_t> caller(pixels.size() * 2 + 65536);
    {
      Engine e("RGB888", c.w, c.h, c.function);
      setUpEncode(e, "RGB888", &img, c.function, {c.mcu, c.mcu, 3, c.quality});
      if (c.thumbnail) ASSERT_EQ(fennic_Pressjet_setDcfThumbnail(&e.h), kOk);
      ASSERT_EQ(fennic_Pressjet_setOutputData(&e.h, caller.data(), fen_Int32(caller.size())), kOk);
      ASSERT_EQ(fennic_Pressjet_start(&e.h), kOk);
      ASSERT_EQ(fennic_Pressjet_process(&e.h), kOk) << what;
      fen_Int32 size = 0;
      ASSERT_EQ(fennic_Pressjet_getOutputSize(&e.h, &size), kOk);
      caller.resize(size_t(size));
    }
    Engine e("RGB888", c.w, c.h, c.function);
    setUpEncode(e, "RGB888", &img, c.function, {c.mcu, c.mcu, 3, c.quality});
    if (c.thumbnail) ASSERT_EQ(fennic_Pressjet_setDcfThumbnail(&e.h), kOk);
    const std::vector<uint8_t> owned = encodeToMemory(e);
    EXPECT_TRUE(owned == caller) << what << ": " << owned.size() << " bytes, " << caller.size() << " expected";
#ifdef FEN_TEST_WITH_LIBJPEG
    const Decoded d = decode(owned);
    EXPECT_TRUE(d.ok && d.warnings == 0 && d.w == c.w && d.h == c.h) << what;
#endif
  }
  // Noise at the highest quality codes to about 1.1 times the picture's
  // bytes: at 4000 x 3000 pixels that is more than the work buffer holds,
  // and the refusal leaves nothing behind.
  const int w = 4000, h = 3000;
  std::vector<uint8_t> pixels = noise(size_t(w) * h * 3, 6);
  fennic_ImageBuffer img = {w, h, {pixels.data(), nullptr, nullptr}};
  Engine e("RGB888", w, h, 2);
  setUpEncode(e, "RGB888", &img, 2, {8, 8, 3, 256});
  ASSERT_EQ(fennic_Pressjet_setOutputData(&e.h, nullptr, 0), kOk);
  ASSERT_EQ(fennic_Pressjet_start(&e.h), kOk);
  EXPECT_EQ(fennic_Pressjet_process(&e.h) & kIo, kIo);
  EXPECT_EQ(fennic_Pressjet_stop(&e.h), kOk);
}

TEST(PressjetEncode, ExpectedSizeIsCloseToTheOutput) {
  const int w = 640, h = 480;
  std::vector<uint8_t> pixels = smoothRgb(w, h);
  fennic_ImageBuffer img = {w, h, {pixels.data(), nullptr, nullptr}};
  for (int quality : {64, 200}) {
    Engine e("RGB888", w, h, 2);
    setUpEncode(e, "RGB888", &img, 2, {16, 16, 3, quality});
    ASSERT_EQ(fennic_Pressjet_setOutputData(&e.h, nullptr, 0), kOk);
    ASSERT_EQ(fennic_Pressjet_start(&e.h), kOk);
    fen_Int32 expected = 0, size = 0;
    EXPECT_EQ(fennic_Pressjet_getExpectedOutputSize(&e.h, &expected), kOk);
    ASSERT_EQ(fennic_Pressjet_process(&e.h), kOk);
    EXPECT_EQ(fennic_Pressjet_getOutputSize(&e.h, &size), kOk);
    EXPECT_GT(expected, size / 2) << quality;
    EXPECT_LT(expected, size * 2) << quality;
  }
}

// Application segments of a test: the provider hands out segment i.
struct AppSegments {
  std::vector<std::vector<uint8_t>> segments;
};
fen_Int32 provideSegment(void *context, void *buffer, fen_Int32 *length, fen_Int32 index) {
  const std::vector<uint8_t> &s = static_cast<AppSegments *>(context)->segments.at(size_t(index));
  if (*length < fen_Int32(s.size())) return fen_Int32(FEN_ERROR_PARAM);
  memcpy(buffer, s.data(), s.size());
  *length = fen_Int32(s.size());
  return 0;
}

// count segments of bytes each, APP0 to APP15 in turn, filled with a
// pattern of their index.
AppSegments makeSegments(int count, int bytes) {
  AppSegments a;
  for (int i = 0; i < count; ++i) {
    std::vector<uint8_t> s(static_cast<size_t>(bytes));
    s[0] = 0xFF, s[1] = uint8_t(0xE0 + i % 16), s[2] = uint8_t((bytes - 2) >> 8), s[3] = uint8_t(bytes - 2);
    for (size_t k = 4; k < s.size(); ++k) s[k] = uint8_t(i * 7 + k * 13);
    a.segments.push_back(s);
  }
  return a;
}

// The APPn segments of a file's header in their order, found by walking its
// markers from SOI to SOS; the EXIF segment (with its thumbnail) is left out.
std::vector<std::vector<uint8_t>> headerSegments(const std::vector<uint8_t> &f) {
  std::vector<std::vector<uint8_t>> found;
  if (f.size() < 4 || f[0] != 0xFF || f[1] != 0xD8) return found;
  for (size_t i = 2; i + 4 <= f.size() && f[i] == 0xFF && f[i + 1] != 0xDA;) {
    const size_t end = i + 2 + (size_t(f[i + 2]) << 8 | f[i + 3]);
    if (end > f.size()) break;
    const bool exif = f[i + 1] == 0xE1 && end - i > 8 && memcmp(&f[i + 4], "Exif", 4) == 0;
    if ((f[i + 1] & 0xF0) == 0xE0 && !exif) found.emplace_back(f.begin() + long(i), f.begin() + long(end));
    i = end;
  }
  return found;
}

// Application segments, 0 to 100 of them and of up to 60000 bytes, reach a
// file in the engine's own output buffer over the recommended work buffer:
// a header larger than that buffer continues in further chunks. The file
// holds every segment in order and is the file a caller's ample buffer
// receives.
TEST(PressjetEncode, EngineOwnedOutputHoldsEveryAppSegment) {
  struct Case {
    int w, h, count, bytes;
    fen_Int32 function;
    bool thumbnail;
  } cases[] = {
      {64, 48, 0, 200, 2, false},   {64, 48, 33, 200, 2, false},  {64, 48, 40, 200, 2, false},
      {64, 48, 100, 200, 128, false}, {640, 480, 100, 200, 2, false}, {640, 480, 100, 200, 128, true},
      {16, 16, 100, 200, 128, true},  {333, 257, 7, 65535, 2, false}, {64, 48, 20, 60000, 128, true},
  };
  for (const Case &c : cases) {
    const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + ", " + std::to_string(c.count) +
                             " segments of " + std::to_string(c.bytes) + " bytes, function " +
                             std::to_string(c.function);
    AppSegments segments = makeSegments(c.count, c.bytes);
    fennic_PressjetCallbacks table = stdioTable();
    table.context = &segments;
    table.provideAppSegment = provideSegment;
    std::vector<uint8_t> pixels = smoothRgb(c.w, c.h);
    fennic_ImageBuffer img = {c.w, c.h, {pixels.data(), nullptr, nullptr}};
    std::vector<uint8_t> caller(pixels.size() + size_t(c.count) * size_t(c.bytes) + 200000);
    for (bool owned : {false, true}) {
      Engine e("RGB888", c.w, c.h, c.function, &table, owned ? 0 : 16L << 20);
      setUpEncode(e, "RGB888", &img, c.function, {16, 16, 3, 200});
      if (c.thumbnail) ASSERT_EQ(fennic_Pressjet_setDcfThumbnail(&e.h), kOk);
      ASSERT_EQ(fennic_Pressjet_setAppSegment(&e.h, c.count), kOk);
      if (owned) {
        const std::vector<uint8_t> file = encodeToMemory(e);
        EXPECT_TRUE(file == caller) << what << ": " << file.size() << " bytes, " << caller.size() << " expected";
        continue;
      }
      ASSERT_EQ(fennic_Pressjet_setOutputData(&e.h, caller.data(), fen_Int32(caller.size())), kOk);
      ASSERT_EQ(fennic_Pressjet_start(&e.h), kOk) << what;
      ASSERT_EQ(fennic_Pressjet_process(&e.h), kOk) << what;
      fen_Int32 size = 0;
      ASSERT_EQ(fennic_Pressjet_getOutputSize(&e.h, &size), kOk);
      caller.resize(size_t(size));
    }
    EXPECT_TRUE(headerSegments(caller) == segments.segments) << what;
#ifdef FEN_TEST_WITH_LIBJPEG
    const Decoded d = decode(caller);
    EXPECT_TRUE(d.ok && d.warnings == 0 && d.w == c.w && d.h == c.h) << what;
    EXPECT_GT(psnr(d.pixels, pixels), 30.0) << what;
#endif
  }
}

// A failed encode hands nothing over: after a file too large for the work
// buffer (noise at the highest quality over a buffer without the usual
// allowance) or for the caller's buffer, or a provider's bad segment, the
// output size is 0 and no byte reaches the caller.
TEST(PressjetEncode, FailedEncodeLeavesNoOutput) {
  const int w = 640, h = 480;
  std::vector<uint8_t> pixels = noise(size_t(w) * h * 3, 9);
  fennic_ImageBuffer img = {w, h, {pixels.data(), nullptr, nullptr}};
  AppSegments segments = makeSegments(2, 200);
  segments.segments[1][3] ^= 1;  // a length that does not cover the segment
  fennic_PressjetCallbacks table = stdioTable();
  table.context = &segments;
  table.provideAppSegment = provideSegment;
  struct Case {
    const char *what;
    size_t caller;  // bytes of the caller's output buffer; 0: the engine's own
    long extra;     // bytes beyond the recommended work buffer
    fen_Int32 app_count;
    fen_Result error;
  } cases[] = {
      {"file larger than the work buffer", 0, -(2L << 20), 0, kIo},
      {"file larger than the caller's buffer", 4096, 0, 0, kIo},
      {"bad application segment, engine's buffer", 0, 0, 2, kParam},
      {"bad application segment, caller's buffer", pixels.size() * 2, 0, 2, kParam},
  };
  for (const Case &c : cases) {
    Engine e("RGB888", w, h, 2, &table, c.extra);
    setUpEncode(e, "RGB888", &img, 2, {8, 8, 3, 256});
    ASSERT_EQ(fennic_Pressjet_setAppSegment(&e.h, c.app_count), kOk);
    std::vector<uint8_t> caller(c.caller);
    ASSERT_EQ(fennic_Pressjet_setOutputData(&e.h, c.caller ? caller.data() : nullptr, fen_Int32(c.caller)), kOk);
    ASSERT_EQ(fennic_Pressjet_start(&e.h), kOk) << c.what;
    EXPECT_EQ(fennic_Pressjet_process(&e.h) & c.error, c.error) << c.what;
    fen_Int32 size = -1;
    ASSERT_EQ(fennic_Pressjet_getOutputSize(&e.h, &size), kOk);
    EXPECT_EQ(size, 0) << c.what;
    if (c.caller == 0) {
      std::vector<uint8_t> handed(pixels.size() * 2, 0xA5);
      EXPECT_EQ(fennic_Pressjet_getOutputData(&e.h, handed.data()), kOk);
      EXPECT_TRUE(std::all_of(handed.begin(), handed.end(), [](uint8_t v) { return v == 0xA5; })) << c.what;
    }
    EXPECT_EQ(fennic_Pressjet_stop(&e.h), kOk);
  }
}

// A caller's output (memory or file) may take a file larger than the work
// buffer: strips whose arena blocks run out are coded again once the strips
// before them are written and their blocks freed. Over work buffers of less
// than the file, down to one that holds a single strip, the bytes are those
// of an ample buffer.
TEST(PressjetEncode, CallerOutputOutgrowsTheWorkBuffer) {
  const int w = 1280, h = 960;
  std::vector<uint8_t> pixels = noise(size_t(w) * h * 3, 4);
  fennic_ImageBuffer img = {w, h, {pixels.data(), nullptr, nullptr}};
  const long recommended = long(fennic_Pressjet_getBufferSize("RGB888", w, h, w, h, 2));
  const std::string path = tempPath("outgrow.jpg");
  // The file of a work buffer `extra` bytes off the recommended size; empty
  // when the encode fails.
  auto encode = [&](long extra, bool to_file) {
    std::vector<uint8_t> out(pixels.size() * 2);
    Engine e("RGB888", w, h, 2, nullptr, extra);
    setUpEncode(e, "RGB888", &img, 2, {8, 8, 3, 256});
    if (to_file)
      EXPECT_EQ(fennic_Pressjet_setOutputFile(&e.h, path.c_str(), fen_Int32(path.size())), kOk);
    else
      EXPECT_EQ(fennic_Pressjet_setOutputData(&e.h, out.data(), fen_Int32(out.size())), kOk);
    fen_Int32 size = 0;
    if (fennic_Pressjet_start(&e.h) != kOk || fennic_Pressjet_process(&e.h) != kOk ||
        fennic_Pressjet_getOutputSize(&e.h, &size) != kOk)
      size = 0;
    EXPECT_EQ(fennic_Pressjet_stop(&e.h), kOk);
    out.resize(size_t(size));
    if (to_file && size > 0) out = readAll(path);
    return out;
  };
  const std::vector<uint8_t> ample = encode(16L << 20, false);
  ASSERT_GT(ample.size(), pixels.size());
  for (long extra = -(2L << 20);; extra -= 1L << 20) {
    const std::vector<uint8_t> memory = encode(extra, false);
    if (memory.empty()) {
      // Refused only where the arena cannot hold one strip's quarter of the file.
      EXPECT_LT(recommended + extra, long(ample.size() / 2)) << extra;
      break;
    }
    EXPECT_TRUE(memory == ample) << extra;
    if (recommended + extra < long(ample.size())) EXPECT_TRUE(encode(extra, true) == ample) << extra;
  }
  unlink(path.c_str());
}

// Grey pictures with 16 x 16 MCUs count their restart intervals in blocks:
// at 4096 x 4096 four strips would need 65536 of them, one more than the DRI
// segment holds, so the picture is cut into more strips. The file decodes
// like the picture, into the engine's buffer and a caller's alike.
TEST(PressjetEncode, GreyBlockIntervalsFitTheRestartSegment) {
  const int w = 4096, h = 4096;
  std::vector<uint8_t> pixels(size_t(w) * h * 3 / 2, 128);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) pixels[size_t(y) * w + x] = uint8_t(128 + 90 * sin(x * 0.01) * cos(y * 0.013));
  uint8_t *uv = pixels.data() + size_t(w) * h;
  fennic_ImageBuffer img = {w, h, {pixels.data(), uv, nullptr}};
  std::vector<uint8_t> files[2];
  for (bool owned : {true, false}) {
    Engine e("YUV420_SEMIPLANAR", w, h, 2);
    setUpEncode(e, "YUV420_SEMIPLANAR", &img, 2, {16, 16, 1, 200});
    std::vector<uint8_t> &file = files[owned];
    if (owned) {
      file = encodeToMemory(e);
      continue;
    }
    file.resize(size_t(w) * h);
    ASSERT_EQ(fennic_Pressjet_setOutputData(&e.h, file.data(), fen_Int32(file.size())), kOk);
    ASSERT_EQ(fennic_Pressjet_start(&e.h), kOk);
    ASSERT_EQ(fennic_Pressjet_process(&e.h), kOk);
    fen_Int32 size = 0;
    ASSERT_EQ(fennic_Pressjet_getOutputSize(&e.h, &size), kOk);
    file.resize(size_t(size));
  }
  EXPECT_TRUE(files[0] == files[1]);
  const std::vector<uint8_t> &file = files[1];
  // The DRI value counts the blocks of whole MCU rows, every strip but the
  // last ends in a restart marker.
  int interval = 0, markers = 0;
  for (size_t i = 0; i + 5 < file.size(); ++i)
    if (file[i] == 0xFF && file[i + 1] == 0xDD) interval = file[i + 4] << 8 | file[i + 5];
  for (uint8_t m = 0xD0; m <= 0xD7; ++m) markers += int(countMarker(file, m));
  ASSERT_GT(interval, 0);
  EXPECT_EQ(interval % (2 * (w / 8)), 0);
  EXPECT_EQ(markers, (h / 8 * (w / 8) - 1) / interval);
#ifdef FEN_TEST_WITH_LIBJPEG
  const Decoded d = decode(file);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.warnings, 0);
  EXPECT_EQ(d.components, 1);
  EXPECT_EQ(d.w, w);
  EXPECT_EQ(d.h, h);
  ASSERT_EQ(d.pixels.size(), size_t(w) * h);
  EXPECT_GT(psnr(d.pixels, std::vector<uint8_t>(pixels.begin(), pixels.begin() + long(w) * h)), 40.0);
#endif
}

// ---- Thumbnails and EXIF ------------------------------------------------------

TEST(PressjetExif, WritingCallsKeepTheirRules) {
  Engine e;
  const fen_Uint32 v = 1;
  const double dv = 1.0;
  EXPECT_EQ(fennic_Pressjet_setExifTagAscii(&e.h, 0, 271, "x", 2), kState);  // state 1
  ASSERT_EQ(fennic_Pressjet_setFunction(&e.h, 2), kOk);
  EXPECT_EQ(fennic_Pressjet_setExifTagAscii(&e.h, 0, 271, "x", 2), kState);  // function 2
  EXPECT_EQ(fennic_Pressjet_setAppSegment(&e.h, 1), kOk);
  ASSERT_EQ(fennic_Pressjet_setFunction(&e.h, 128), kOk);
  EXPECT_EQ(fennic_Pressjet_setAppSegment(&e.h, -1), kParam);
  EXPECT_EQ(fennic_Pressjet_setExifTagUint32(&e.h, 4, 513, &v, 1), kParam);
  EXPECT_EQ(fennic_Pressjet_setExifTagDouble(&e.h, 4, 513, &dv, 1), kOk);  // passed on
  EXPECT_EQ(fennic_Pressjet_setExifTagUint32(&e.h, 5, 256, &v, 1), kParam);
  EXPECT_EQ(fennic_Pressjet_setExifTagUint32(&e.h, 0, 256, nullptr, 1), kParam);
  EXPECT_EQ(fennic_Pressjet_setTiffEndian(&e.h, 2), kParam);
  EXPECT_EQ(fennic_Pressjet_setExifThumbnail(&e.h, 321, 240), kParam);
  EXPECT_EQ(fennic_Pressjet_setExifThumbnail(&e.h, 3, 100), kParam);
  EXPECT_EQ(fennic_Pressjet_setExifThumbnail(&e.h, 100, 3), kParam);
  EXPECT_EQ(fennic_Pressjet_setExifThumbnail(&e.h, 320, 240), kOk);
  EXPECT_EQ(fennic_Pressjet_setDcfThumbnail(&e.h), kOk);
  // Tags are 16 bits in the file: a wider one would be written as another.
  const fen_Uint16 s = 1;
  EXPECT_EQ(fennic_Pressjet_setExifTagUint16(&e.h, 0, 0x10000 + 274, &s, 1), kParam);
  EXPECT_EQ(fennic_Pressjet_setExifTagDouble(&e.h, 4, 0x10000 + 513, &dv, 1), kParam);
  EXPECT_EQ(fennic_Pressjet_setExifTagUint16(&e.h, 0, -1, &s, 1), kParam);
  EXPECT_EQ(fennic_Pressjet_setExifTagUint16(&e.h, 0, 65535, &s, 1), kOk);
  fen_Int32 count = 0;
  EXPECT_EQ(fennic_Pressjet_getExifTagCount(&e.h, 4, &count), kState);  // a reading call
}

// Reads an engine's file from memory with function 64 up to start.
struct ExifReader {
  Engine e{"RGB888", 64, 64, 64};
  explicit ExifReader(const std::vector<uint8_t> &file) {
    EXPECT_EQ(fennic_Pressjet_setFunction(&e.h, 64), kOk);
    EXPECT_EQ(fennic_Pressjet_setInputData(&e.h, file.data(), fen_Int32(file.size())), kOk);
    EXPECT_EQ(fennic_Pressjet_start(&e.h), kOk);
  }
  ~ExifReader() { EXPECT_EQ(fennic_Pressjet_stop(&e.h), kOk); }
  fen_Uint32 u32(fen_Int32 ifd, fen_Int32 tag) {
    const fen_Uint32 *v = nullptr;
    fen_Int32 n = 0;
    EXPECT_EQ(fennic_Pressjet_getExifTagUint32(&e.h, ifd, tag, &v, &n), kOk) << tag;
    return v != nullptr && n == 1 ? *v : 0;
  }
};

// The byte order a reader reports is the file's, whichever the encode
// chose; a file without EXIF data reports big-endian.
TEST(PressjetExif, ReadingCallsGiveTheFilesByteOrder) {
  const int w = 16, h = 8;
  std::vector<uint8_t> pixels = smoothRgb(w, h);
  fennic_ImageBuffer img = {w, h, {pixels.data(), nullptr, nullptr}};
  for (fen_Int32 function : {128, 2}) {
    for (fen_Int32 order : {0, 1}) {
      std::vector<uint8_t> file;
      {
        Engine e("RGB888", w, h, function);
        setUpEncode(e, "RGB888", &img, function, {8, 8, 3, 200});
        if (function == 128) ASSERT_EQ(fennic_Pressjet_setTiffEndian(&e.h, order), kOk);
        file = encodeToMemory(e);
      }
      ExifReader r(file);
      fen_Int32 got = -1;
      EXPECT_EQ(fennic_Pressjet_getTiffEndian(&r.e.h, &got), kOk);
      EXPECT_EQ(got, function == 128 ? order : 1) << function << " " << order;
    }
  }
}

// A picture far from the thumbnail box's aspect keeps a pixel on its thin
// side: the encode succeeds and the file's thumbnail is that small JPEG.
TEST(PressjetExif, ThinPicturesGetAThumbnailOfOnePixelAcross) {
  struct Case {
    int w, h, box_w, box_h, thumb_w, thumb_h;
  } cases[] = {{64, 1, 4, 4, 4, 1}, {1, 64, 4, 4, 1, 4}, {60, 2, 8, 4, 8, 1}};
  for (const Case &c : cases) {
    std::vector<uint8_t> pixels = smoothRgb(c.w, c.h);
    fennic_ImageBuffer img = {c.w, c.h, {pixels.data(), nullptr, nullptr}};
    std::vector<uint8_t> file;
    {
      Engine e("RGB888", c.w, c.h, 128);
      setUpEncode(e, "RGB888", &img, 128, {8, 8, 3, 200});
      ASSERT_EQ(fennic_Pressjet_setExifThumbnail(&e.h, c.box_w, c.box_h), kOk);
      file = encodeToMemory(e);
    }
    ASSERT_FALSE(file.empty()) << c.w << "x" << c.h;
    ExifReader r(file);
    // The offset counts from the TIFF header behind SOI, APP1 and "Exif\0\0".
    const size_t at = 12 + r.u32(4, 513), length = r.u32(4, 514);
    ASSERT_LE(at + length, file.size());
    const std::vector<uint8_t> thumb(file.begin() + long(at), file.begin() + long(at + length));
    Engine t("RGB888", 64, 64, 1);
    ASSERT_EQ(fennic_Pressjet_setFunction(&t.h, 1), kOk);
    ASSERT_EQ(fennic_Pressjet_setInputData(&t.h, thumb.data(), fen_Int32(thumb.size())), kOk);
    ASSERT_EQ(fennic_Pressjet_start(&t.h), kOk);
    fen_Int32 tw = 0, th = 0;
    EXPECT_EQ(fennic_Pressjet_getImageSize(&t.h, &tw, &th), kOk);
    EXPECT_EQ(tw, c.thumb_w) << c.w << "x" << c.h;
    EXPECT_EQ(th, c.thumb_h) << c.w << "x" << c.h;
    EXPECT_EQ(fennic_Pressjet_stop(&t.h), kOk);
  }
}

#if defined(FEN_TEST_WITH_LIBJPEG) && defined(FEN_TEST_EXIFTOOL)
std::string run(const std::string &cmd) {
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// The thumbnail exiftool extracts from the file.
std::vector<uint8_t> extractedThumbnail(const std::string &path) {
  const std::string out = run(std::string(FEN_TEST_EXIFTOOL) + " -b -ThumbnailImage '" + path + "'");
  return std::vector<uint8_t>(out.begin(), out.end());
}

// The first luma quantiser of a file's first DQT segment: it falls as the
// quality rises.
int firstQuantiser(const std::vector<uint8_t> &jpeg) {
  for (size_t i = 0; i + 5 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDB) return jpeg[i + 5];
  return -1;
}

TEST(PressjetExif, ThumbnailsAndTagsReachTheFile) {
  struct Case {
    int w, h, box_w, box_h;  // box 0 x 0: the DCF thumbnail
    const char *format;
    int thumb_w, thumb_h;
    bool noisy;  // too large at the first quality: coded again lower
  } cases[] = {
      {640, 480, 0, 0, "RGB888", 160, 120, false},
      {480, 640, 0, 0, "YUV420_PLANAR", 160, 120, false},
      {480, 640, 160, 120, "RGB888", 90, 120, false},
      {100, 60, 320, 240, "RGB888", 320, 192, false},  // enlarged
      {320, 240, 320, 240, "YUV444_YUV", 320, 240, true},  // the input itself
  };
  int first_quality_quantiser = -1;
  for (const Case &c : cases) {
    std::vector<uint8_t> pixels = c.noisy ? noise(size_t(c.w) * c.h * 3, 3) : smoothRgb(c.w, c.h);
    if (std::string(c.format) == "YUV420_PLANAR") {
      pixels.resize(size_t(c.w) * c.h * 3 / 2);
      memset(pixels.data() + size_t(c.w) * c.h, 128, size_t(c.w) * c.h / 2);
    }
    uint8_t *u = pixels.data() + size_t(c.w) * c.h;
    fennic_ImageBuffer img = {c.w, c.h, {pixels.data(), u, u + size_t(c.w) * c.h / 4}};
    const std::string path = tempPath("thumb.jpg");
    fen_Int32 expected = 0;
    {
      Engine e(c.format, c.w, c.h, 128);
      const fen_Int32 mcu = c.noisy ? 8 : 16;  // 4:4:4 makes the noisy thumbnail too large
      setUpEncode(e, c.format, &img, 128, {mcu, mcu, 3, 180});
      ASSERT_EQ(fennic_Pressjet_setTiffEndian(&e.h, 0), kOk);
      ASSERT_EQ(fennic_Pressjet_setExifTagAscii(&e.h, 0, 271, "Fennic", 7), kOk);
      if (c.box_w == 0)
        ASSERT_EQ(fennic_Pressjet_setDcfThumbnail(&e.h), kOk);
      else
        ASSERT_EQ(fennic_Pressjet_setExifThumbnail(&e.h, c.box_w, c.box_h), kOk);
      ASSERT_EQ(fennic_Pressjet_setOutputFile(&e.h, path.c_str(), fen_Int32(path.size())), kOk);
      ASSERT_EQ(fennic_Pressjet_start(&e.h), kOk);
      EXPECT_EQ(fennic_Pressjet_getExpectedOutputSize(&e.h, &expected), kOk);
      ASSERT_EQ(fennic_Pressjet_process(&e.h), kOk) << c.w << "x" << c.h;
      EXPECT_EQ(fennic_Pressjet_stop(&e.h), kOk);
    }
    const std::vector<uint8_t> file = readAll(path);
    if (!c.noisy) {  // the noisy thumbnail is coded again at lower qualities than the estimate's
      EXPECT_GT(size_t(expected), file.size() / 2) << c.w << "x" << c.h;
      EXPECT_LT(size_t(expected), file.size() * 2) << c.w << "x" << c.h;
    }
    const Decoded main = decode(file);
    ASSERT_TRUE(main.ok);
    EXPECT_EQ(main.warnings, 0);
    EXPECT_EQ(main.w, c.w);
    const std::vector<uint8_t> thumb = extractedThumbnail(path);
    const Decoded t = decode(thumb);
    ASSERT_TRUE(t.ok) << c.w << "x" << c.h << " box " << c.box_w;
    EXPECT_LE(thumb.size(), 65535u);
    // A noisy thumbnail too large at the first quality is coded again lower.
    if (c.noisy)
      EXPECT_GT(firstQuantiser(thumb), first_quality_quantiser) << thumb.size();
    else
      first_quality_quantiser = firstQuantiser(thumb);
    EXPECT_EQ(t.w, c.thumb_w);
    EXPECT_EQ(t.h, c.thumb_h);
    EXPECT_NE(run(std::string(FEN_TEST_EXIFTOOL) + " -s3 -Make '" + path + "'").find("Fennic"), std::string::npos);
    if (c.box_w == 0 && c.h > c.w) {
      // Letterboxed in black: the left and right columns are dark.
      EXPECT_LT(t.pixels[(60 * size_t(t.w) + 2) * 3], 20);
      EXPECT_LT(t.pixels[(60 * size_t(t.w) + t.w - 3) * 3], 20);
    }
    unlink(path.c_str());
  }
}

TEST(PressjetEncode, ThumbnailOnlyKeepsTheAspect) {
  struct Case {
    int w, h, tw, th;
  } cases[] = {{640, 480, 160, 120}, {480, 640, 90, 120}, {160, 120, 160, 120}};
  for (const Case &c : cases) {
    std::vector<uint8_t> pixels = smoothRgb(c.w, c.h);
    fennic_ImageBuffer img = {c.w, c.h, {pixels.data(), nullptr, nullptr}};
    Engine e("RGB888", c.w, c.h, FENNIC_PRESSJET_ENCODE_THUMBNAIL);
    setUpEncode(e, "RGB888", &img, FENNIC_PRESSJET_ENCODE_THUMBNAIL, {8, 8, 3, 200});
    std::vector<uint8_t> out(200000);
    ASSERT_EQ(fennic_Pressjet_setOutputData(&e.h, out.data(), fen_Int32(out.size())), kOk);
    ASSERT_EQ(fennic_Pressjet_start(&e.h), kOk);
    ASSERT_EQ(fennic_Pressjet_process(&e.h), kOk);
    fen_Int32 size = 0;
    ASSERT_EQ(fennic_Pressjet_getOutputSize(&e.h, &size), kOk);
    out.resize(size_t(size));
    const Decoded d = decode(out);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.w, c.tw);
    EXPECT_EQ(d.h, c.th);
  }
}
#endif

// ---- Decoding ---------------------------------------------------------------------

// Decodes jpeg from memory through the engine into an RGB888 out_w x out_h
// image with fit mode 1 and the given rotation; the process result.
fen_Result engineDecode(const std::vector<uint8_t> &jpeg, int out_w, int out_h, std::vector<uint8_t> *rgb,
                        fen_Int32 rotation = 0, const fen_RectInt32 *target = nullptr) {
  Engine e("RGB888", out_w, out_h, 1);
  const fennic_JpegDecodeParam p = {1, rotation, 1, 0, 0, 0};
  EXPECT_EQ(fennic_Pressjet_setDecodeParam(&e.h, &p), kOk);
  EXPECT_EQ(fennic_Pressjet_setFunction(&e.h, 1), kOk);
  if (target != nullptr) EXPECT_EQ(fennic_Pressjet_setTargetRect(&e.h, target), kOk);
  EXPECT_EQ(fennic_Pressjet_setInputData(&e.h, jpeg.data(), fen_Int32(jpeg.size())), kOk);
  EXPECT_EQ(fennic_Pressjet_start(&e.h), kOk);
  rgb->assign(size_t(out_w) * out_h * 3, 0);
  fennic_ImageBuffer out = {out_w, out_h, {rgb->data(), nullptr, nullptr}};
  EXPECT_EQ(fennic_Pressjet_setOutputImage(&e.h, &out), kOk);
  const fen_Result r = fennic_Pressjet_process(&e.h);
  EXPECT_EQ(fennic_Pressjet_stop(&e.h), kOk);
  return r;
}

// The engine's own file of an RGB888 picture.
std::vector<uint8_t> ownJpeg(std::vector<uint8_t> &pixels, int w, int h) {
  fennic_ImageBuffer img = {w, h, {pixels.data(), nullptr, nullptr}};
  Engine enc("RGB888", w, h, 2);
  setUpEncode(enc, "RGB888", &img, 2, {16, 16, 3, 220});
  return encodeToMemory(enc);
}

// The engine's own files (four strips with restart markers) decode in
// strips, half size and turned, on every build.
TEST(PressjetDecode, OwnFilesRoundTrip) {
  const int w = 320, h = 256;
  std::vector<uint8_t> pixels = smoothRgb(w, h);
  const std::vector<uint8_t> jpeg = ownJpeg(pixels, w, h);
  std::vector<uint8_t> full, half, turned;
  ASSERT_EQ(engineDecode(jpeg, w, h, &full), kOk);
  EXPECT_GT(psnr(full, pixels), 30.0);
  ASSERT_EQ(engineDecode(jpeg, w / 2, h / 2, &half), kOk);
  ASSERT_EQ(engineDecode(jpeg, w, h, &turned, 2), kOk);
  std::vector<uint8_t> expected(turned.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      memcpy(&expected[(size_t(y) * w + x) * 3], &full[(size_t(h - 1 - y) * w + (w - 1 - x)) * 3], 3);
  EXPECT_GT(psnr(turned, expected), 40.0);
}

// A target rectangle of wild values is no source rectangle: the frame is
// decoded (its extent was once taken in 32 bits and overflowed).
TEST(PressjetDecode, WildTargetRectangleDecodesTheFrame) {
  const int w = 64, h = 48;
  std::vector<uint8_t> pixels = smoothRgb(w, h);
  const std::vector<uint8_t> jpeg = ownJpeg(pixels, w, h);
  const fen_Int32 kMin = std::numeric_limits<fen_Int32>::min(), kMax = std::numeric_limits<fen_Int32>::max();
  for (const fen_RectInt32 &target : {fen_RectInt32{kMin, 0, 15, 10}, fen_RectInt32{0, kMin, 10, 15},
                                      fen_RectInt32{kMin, kMin, kMax, kMax}}) {
    std::vector<uint8_t> rgb;
    EXPECT_EQ(engineDecode(jpeg, w, h, &rgb, 0, &target), kOk);
    EXPECT_GT(psnr(rgb, pixels), 30.0);
  }
}

#ifdef FEN_TEST_WITH_LIBJPEG

// A libjpeg-turbo file of an RGB picture: 4:2:0, optionally with a restart
// marker every restart_rows MCU rows or progressive.
std::vector<uint8_t> peerJpeg(const std::vector<uint8_t> &rgb, int w, int h, int restart_rows, bool progressive) {
  return fen_jpeg_test::encodeJpeg(rgb.data(), w, h, 3, [&](jpeg_compress_struct *c) {
    jpeg_set_quality(c, 90, TRUE);
    c->restart_in_rows = restart_rows;
    if (progressive) jpeg_simple_progression(c);
  });
}

TEST(PressjetDecode, StripsAtRestartPointsDecodeLikeOnePass) {
  const int w = 320, h = 256;  // 20 x 16 MCUs: 16 strips of one MCU row
  const std::vector<uint8_t> pixels = smoothRgb(w, h);
  std::vector<uint8_t> plain, strips, progressive;
  ASSERT_EQ(engineDecode(peerJpeg(pixels, w, h, 0, false), w, h, &plain), kOk);
  // The same coefficients decoded in one pass or in 4, 8 or 16 strips.
  for (int rows : {4, 2, 1}) {
    ASSERT_EQ(engineDecode(peerJpeg(pixels, w, h, rows, false), w, h, &strips), kOk) << rows;
    EXPECT_EQ(plain, strips) << rows;
  }
  ASSERT_EQ(engineDecode(peerJpeg(pixels, w, h, 1, true), w, h, &progressive), kOk);
  EXPECT_GT(psnr(plain, pixels), 30.0);
  EXPECT_GT(psnr(progressive, pixels), 30.0);
  // A file of the engine's own four strips.
  fennic_ImageBuffer img = {w, h, {const_cast<uint8_t *>(pixels.data()), nullptr, nullptr}};
  Engine enc("RGB888", w, h, 2);
  setUpEncode(enc, "RGB888", &img, 2, {16, 16, 3, 200});
  const std::vector<uint8_t> own = encodeToMemory(enc);
  std::vector<uint8_t> back;
  ASSERT_EQ(engineDecode(own, w, h, &back), kOk);
  EXPECT_GT(psnr(back, decode(own).pixels), 30.0);
}

TEST(PressjetDecode, HeaderQueriesAndReducedDecodes) {
  const int w = 640, h = 480;
  const std::vector<uint8_t> pixels = smoothRgb(w, h);
  const std::vector<uint8_t> jpeg = peerJpeg(pixels, w, h, 0, false);
  {
    Engine e("RGB888", w, h, 1);
    const fennic_JpegDecodeParam fit = {1, 0, 1, 0, 0, 0};
    ASSERT_EQ(fennic_Pressjet_setDecodeParam(&e.h, &fit), kOk);
    ASSERT_EQ(fennic_Pressjet_setFunction(&e.h, 1), kOk);
    fen_Int32 iw = 0, ih = 0, fw = 0, fh = 0, fx = -1, fy = -1;
    EXPECT_EQ(fennic_Pressjet_getImageSize(&e.h, &iw, &ih), kState);
    ASSERT_EQ(fennic_Pressjet_setInputData(&e.h, jpeg.data(), fen_Int32(jpeg.size())), kOk);
    ASSERT_EQ(fennic_Pressjet_start(&e.h), kOk);
    EXPECT_EQ(fennic_Pressjet_getImageSize(&e.h, &iw, &ih), kOk);
    EXPECT_EQ(iw, w);
    EXPECT_EQ(ih, h);
    std::vector<uint8_t> half(320 * 240 * 3);
    fennic_ImageBuffer out = {320, 240, {half.data(), nullptr, nullptr}};
    ASSERT_EQ(fennic_Pressjet_setOutputImage(&e.h, &out), kOk);
    EXPECT_EQ(fennic_Pressjet_getFitSize(&e.h, 320, 240, &fw, &fh, &fx, &fy), kOk);
    EXPECT_EQ(fw, 320);
    EXPECT_EQ(fh, 240);
    EXPECT_EQ(fx, 0);
    EXPECT_EQ(fy, 0);
    fen_Int32 status = -1;
    EXPECT_EQ(fennic_Pressjet_getErrorStatus(&e.h, &status), kOk);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(fennic_Pressjet_process(&e.h), kOk);
    EXPECT_EQ(fennic_Pressjet_process(&e.h), kState);
  }
  // Halved and eighth-size direct decodes against the full decode averaged.
  std::vector<uint8_t> full, small;
  ASSERT_EQ(engineDecode(jpeg, w, h, &full), kOk);
  for (int f : {2, 4}) {
    ASSERT_EQ(engineDecode(jpeg, w / f, h / f, &small), kOk) << f;
    std::vector<uint8_t> mean(small.size());
    for (int y = 0; y < h / f; ++y)
      for (int x = 0; x < w / f; ++x)
        for (int c = 0; c < 3; ++c) {
          int sum = 0;
          for (int j = 0; j < f; ++j)
            for (int i = 0; i < f; ++i) sum += full[((size_t(y) * f + j) * w + x * f + i) * 3 + c];
          mean[(size_t(y) * (w / f) + x) * 3 + c] = uint8_t((sum + f * f / 2) / (f * f));
        }
    EXPECT_GT(psnr(small, mean), f == 2 ? 30.0 : 26.0) << f;
  }
  // Clockwise quarter turns through the drawer: the full decode turned the same way.
  for (int r = 1; r < 4; ++r) {
    const int ow = r == 2 ? w : h, oh = r == 2 ? h : w;
    std::vector<uint8_t> turned;
    ASSERT_EQ(engineDecode(jpeg, ow, oh, &turned, r), kOk) << r;
    std::vector<uint8_t> expected(turned.size());
    for (int y = 0; y < oh; ++y)
      for (int x = 0; x < ow; ++x) {
        // Output (x, y) shows source (sx, sy) for a clockwise turn of r quarters.
        const int sx = r == 1 ? y : r == 2 ? w - 1 - x : w - 1 - y;
        const int sy = r == 1 ? h - 1 - x : r == 2 ? h - 1 - y : x;
        memcpy(&expected[(size_t(y) * ow + x) * 3], &full[(size_t(sy) * w + sx) * 3], 3);
      }
    EXPECT_GT(psnr(turned, expected), 40.0) << r;
  }
  // A free scale (0.78) through the drawer: the full decode sampled there.
  const int fw = 500, fh = 375;
  ASSERT_EQ(engineDecode(jpeg, fw, fh, &small), kOk);
  std::vector<uint8_t> sampled(small.size());
  for (int y = 0; y < fh; ++y)
    for (int x = 0; x < fw; ++x)
      memcpy(&sampled[(size_t(y) * fw + x) * 3], &full[(size_t(y * h / fh) * w + x * w / fw) * 3], 3);
  EXPECT_GT(psnr(small, sampled), 25.0);
  // Garbage is a format error.
  std::vector<uint8_t> junk(100, 0x55);
  Engine e;
  ASSERT_EQ(fennic_Pressjet_setFunction(&e.h, 1), kOk);
  ASSERT_EQ(fennic_Pressjet_setInputData(&e.h, junk.data(), fen_Int32(junk.size())), kOk);
  EXPECT_EQ(fennic_Pressjet_start(&e.h) & kIo, kIo);
  EXPECT_EQ(fennic_Pressjet_stop(&e.h), kOk);
}
#endif

// ---- File functions -------------------------------------------------------------

TEST(PressjetFile, WriteJpegRefusesAndWrites) {
  const std::string path = tempPath("file.jpg");
  std::vector<uint8_t> px = smoothRgb(1, 1);
  fennic_ImageBuffer one = {1, 1, {px.data(), nullptr, nullptr}};
  struct Case {
    const fennic_ImageBuffer *image;
    const char *path, *format;
    fen_Result expected;
  } cases[] = {
      {&one, nullptr, "RGB888", kParam},
      {&one, path.c_str(), nullptr, kParam},
      {&one, path.c_str(), "NV21", kUnsupported},
      {&one, "/no/such/dir/x.jpg", "RGB888", kIo},
      {&one, path.c_str(), "RGB888", kOk},
  };
  for (const Case &c : cases) {
    const fen_Result r = fennic_write_jpeg(c.image, c.path, c.format);
    if (c.expected == kIo)
      EXPECT_EQ(r & kIo, kIo);
    else
      EXPECT_EQ(r, c.expected);
  }
#ifdef FEN_TEST_WITH_LIBJPEG
  const Decoded d = decode(readAll(path));
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.w, 1);
  EXPECT_EQ(d.h, 1);
#endif
  // Application segments: a good one is written, an over-long one left out.
  std::vector<uint8_t> good = {0xFF, 0xE5, 0x00, 0x06, 'F', 'e', 'n', 'c'};
  std::vector<uint8_t> big(70000, 0);
  fennic_JpegAppSegment segs[2] = {{5, good.data(), fen_Int32(good.size())}, {5, big.data(), fen_Int32(big.size())}};
  std::vector<uint8_t> pixels = smoothRgb(64, 48);
  fennic_ImageBuffer img = {64, 48, {pixels.data(), nullptr, nullptr}};
  EXPECT_EQ(fennic_write_jpeg_app(&img, path.c_str(), "RGB888", &segs[1]), kOk);
  EXPECT_EQ(countMarker(readAll(path), 0xE5), 0u);
  const fen_Result r = fennic_write_jpeg_apps(&img, path.c_str(), "RGB888", segs, 2);
  EXPECT_EQ(r, kOk);  // the provider's refusal is the segment's only
  const std::vector<uint8_t> file = readAll(path);
  EXPECT_EQ(countMarker(file, 0xE5), 1u);
#ifdef FEN_TEST_WITH_LIBJPEG
  const Decoded d2 = decode(file);
  ASSERT_TRUE(d2.ok);
  EXPECT_GT(psnr(d2.pixels, pixels), 30.0);
#endif
  unlink(path.c_str());
}

#ifdef FEN_TEST_WITH_LIBJPEG
TEST(PressjetFile, ReadJpegFitsAndCopiesSegments) {
  const std::string path = tempPath("read.jpg");
  const int w = 640, h = 480;
  std::vector<uint8_t> pixels = smoothRgb(w, h);
  fennic_ImageBuffer src = {w, h, {pixels.data(), nullptr, nullptr}};
  ASSERT_EQ(fennic_write_jpeg(&src, path.c_str(), "RGB888"), kOk);
  fen_Int32 jw = -1, jh = -1;
  EXPECT_EQ(fennic_getJpegSize(path.c_str(), &jw, &jh), kOk);
  EXPECT_EQ(jw, w);
  EXPECT_EQ(jh, h);
  jw = jh = -1;
  EXPECT_EQ(fennic_getJpegSize("/no/such/file.jpg", &jw, &jh) & kIo, kIo);
  EXPECT_EQ(jw, -1);  // untouched
  // A full-size read into RGB888 is the picture.
  std::vector<uint8_t> rgb(size_t(w) * h * 3);
  fennic_ImageBuffer out = {w, h, {rgb.data(), nullptr, nullptr}};
  EXPECT_EQ(fennic_read_jpeg(&out, path.c_str(), "RGB888"), kOk);
  EXPECT_GT(psnr(rgb, pixels), 30.0);
  // 320 x 240 semiplanar with its second plane left to the engine.
  std::vector<uint8_t> yuv(320 * 240 * 3 / 2, 0);
  fennic_ImageBuffer half = {320, 240, {yuv.data(), nullptr, nullptr}};
  EXPECT_EQ(fennic_read_jpeg(&half, path.c_str(), "YUV420_SEMIPLANAR"), kOk);
  EXPECT_EQ(half.planes[1], yuv.data() + 76800);
  double mean = 0;
  for (size_t i = 0; i < 76800; ++i) mean += yuv[i];
  EXPECT_GT(mean / 76800, 40.0);  // the picture was written
  EXPECT_EQ(fennic_read_jpeg(nullptr, path.c_str(), "RGB888"), kParam);
  fennic_ImageBuffer no_pixels = {w, h, {nullptr, nullptr, nullptr}};
  EXPECT_EQ(fennic_read_jpeg(&no_pixels, path.c_str(), "RGB888"), kParam);
  // Two APP1 records for a file with one: the first is filled, the second empty.
  std::vector<uint8_t> a(70000), b(70000);
  fennic_JpegAppSegment segs[2] = {{1, a.data(), fen_Int32(a.size())}, {1, b.data(), fen_Int32(b.size())}};
  EXPECT_EQ(fennic_read_jpeg_apps(&out, path.c_str(), "RGB888", segs, 2), kOk);
  ASSERT_GT(segs[0].size, 4);
  EXPECT_EQ(a[0], 0xFF);
  EXPECT_EQ(a[1], 0xE1);
  EXPECT_EQ(segs[0].size, a[2] * 256 + a[3] + 2);
  EXPECT_EQ(segs[1].size, 0);
  unlink(path.c_str());
}

TEST(PressjetExif, ReadingCallsFindTheTags) {
  const int w = 64, h = 48;
  std::vector<uint8_t> pixels = smoothRgb(w, h);
  fennic_ImageBuffer img = {w, h, {pixels.data(), nullptr, nullptr}};
  std::vector<uint8_t> file;
  {
    Engine e("RGB888", w, h, 128);
    setUpEncode(e, "RGB888", &img, 128, {16, 16, 3, 200});
    const fen_Uint32 v = 7;
    ASSERT_EQ(fennic_Pressjet_setExifTagAscii(&e.h, 0, 271, "Fennic", 7), kOk);
    ASSERT_EQ(fennic_Pressjet_setExifTagUint32(&e.h, 1, 34855, &v, 1), kOk);
    file = encodeToMemory(e);
  }
  Engine e("RGB888", w, h, 64);
  ASSERT_EQ(fennic_Pressjet_setFunction(&e.h, 64), kOk);
  ASSERT_EQ(fennic_Pressjet_setInputData(&e.h, file.data(), fen_Int32(file.size())), kOk);
  ASSERT_EQ(fennic_Pressjet_start(&e.h), kOk);
  const char *make = nullptr;
  const fen_Uint16 *u16 = nullptr;
  const fen_Uint32 *u32 = nullptr;
  fen_Int32 count = 0;
  ASSERT_EQ(fennic_Pressjet_getExifTagAscii(&e.h, 0, 271, &make, &count), kOk);
  EXPECT_STREQ(make, "Fennic");
  EXPECT_EQ(fennic_Pressjet_getExifTagUint32(&e.h, 1, 34855, &u32, &count), kOk);
  EXPECT_EQ(*u32, 7u);
  EXPECT_EQ(fennic_Pressjet_getExifTagUint16(&e.h, 1, 34855, &u16, &count), kParam);  // stored as LONG
  EXPECT_EQ(fennic_Pressjet_getExifTagUint16(&e.h, 0, 272, &u16, &count), FEN_ERROR_NOTFOUND);
  fen_Int32 order = -1;
  EXPECT_EQ(fennic_Pressjet_getTiffEndian(&e.h, &order), kOk);
  EXPECT_EQ(order, 1);
  fennic_ExifTagInfo info[2];
  EXPECT_EQ(fennic_Pressjet_getExifTagsInfo(&e.h, 0, info, 1), kOk);
  EXPECT_EQ(info[0].tag, 271);
  EXPECT_EQ(info[0].count, 7);
  fen_Int32 counts[16];
  ASSERT_EQ(fennic_Pressjet_getAppSegmentInfo(&e.h, counts), kOk);
  EXPECT_EQ(counts[1], 1);
  std::vector<uint8_t> seg(70000);
  fen_Int32 size = fen_Int32(seg.size());
  ASSERT_EQ(fennic_Pressjet_getAppSegmentPartial(&e.h, 1, 0, seg.data(), &size, 0), kOk);
  EXPECT_EQ(size, seg[2] * 256 + seg[3] + 2);
  EXPECT_EQ(std::vector<uint8_t>(seg.begin(), seg.begin() + size),
            std::vector<uint8_t>(file.begin() + 2, file.begin() + 2 + size));
  EXPECT_EQ(fennic_Pressjet_getAppSegmentPartial(&e.h, 1, 1, seg.data(), &size, 0), kState);
  EXPECT_EQ(fennic_Pressjet_stop(&e.h), kOk);
}
#endif


#ifdef FEN_TEST_WITH_LIBJPEG

// ---- Damaged and unsupported files ----------------------------------------------

// A decode from memory into an RGB888 out_w x out_h image (fit mode 1) on an
// engine whose buffer serves buffer_side x buffer_side: start's and
// process's results and the error status after process.
struct StatusDecode {
  fen_Result start = 0, process = 0;
  fen_Int32 status = -1;
  std::vector<uint8_t> rgb;
};
StatusDecode decodeWithStatus(const std::vector<uint8_t> &jpeg, int out_w, int out_h, fen_Int32 rotation = 0,
                              int buffer_side = 0, const fen_RectInt32 *target = nullptr) {
  StatusDecode d;
  Engine e("RGB888", buffer_side > 0 ? buffer_side : out_w, buffer_side > 0 ? buffer_side : out_h, 1);
  const fennic_JpegDecodeParam p = {1, rotation, 1, 0, 0, 0};
  EXPECT_EQ(fennic_Pressjet_setDecodeParam(&e.h, &p), kOk);
  EXPECT_EQ(fennic_Pressjet_setFunction(&e.h, 1), kOk);
  if (target != nullptr) EXPECT_EQ(fennic_Pressjet_setTargetRect(&e.h, target), kOk);
  EXPECT_EQ(fennic_Pressjet_setInputData(&e.h, jpeg.data(), fen_Int32(jpeg.size())), kOk);
  d.start = fennic_Pressjet_start(&e.h);
  d.rgb.assign(size_t(out_w) * out_h * 3, 0);
  fennic_ImageBuffer out = {out_w, out_h, {d.rgb.data(), nullptr, nullptr}};
  if (d.start == kOk) {
    EXPECT_EQ(fennic_Pressjet_setOutputImage(&e.h, &out), kOk);
    d.process = fennic_Pressjet_process(&e.h);
  }
  EXPECT_EQ(fennic_Pressjet_getErrorStatus(&e.h, &d.status), kOk);
  fennic_Pressjet_stop(&e.h);
  return d;
}

bool writeAll(const std::string &path, const std::vector<uint8_t> &bytes) {
  FILE *f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

// The file offsets at which the restart intervals of a file's first scan begin.
std::vector<size_t> intervalStarts(const std::vector<uint8_t> &f) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 < f.size(); ++i) {
    if (f[i] != 0xFF) continue;
    if (f[i + 1] == 0xDA && starts.empty()) starts.push_back(i + 2 + ((size_t(f[i + 2]) << 8) | f[i + 3]));
    if (f[i + 1] >= 0xD0 && f[i + 1] <= 0xD7) starts.push_back(i + 2);
  }
  return starts;
}

// The byte in the middle of restart interval k (0: the first) of a file,
// chosen so that the damage leaves the byte stuffing as it is.
size_t middleOfInterval(const std::vector<uint8_t> &f, int k) {
  const std::vector<size_t> starts = intervalStarts(f);
  size_t m = (starts[size_t(k)] + starts[size_t(k) + 1]) / 2;
  while (f[m] == 0xFF || f[m - 1] == 0xFF || (f[m] ^ 0x55) == 0xFF) ++m;
  return m;
}

// Output bands of `band` rows (or columns) in which two pictures differ.
std::vector<int> bandsThatDiffer(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, int w, int h, int band,
                                 bool columns) {
  std::vector<int> bands;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t i = (size_t(y) * w + x) * 3;
      if (memcmp(&a[i], &b[i], 3) == 0) continue;
      const int k = (columns ? x : y) / band;
      if (std::find(bands.begin(), bands.end(), k) == bands.end()) bands.push_back(k);
    }
  std::sort(bands.begin(), bands.end());
  return bands;
}

// A byte damaged inside the fifth restart interval of a libjpeg-turbo file
// costs at most two intervals (MCU rows) of the picture, decoded directly in
// strips or through the drawer, and the error status reports it; so does a
// truncated file. A sound file reports nothing.
TEST(PressjetDecode, DamageIsContainedAndReported) {
  // Noise: in a smooth picture damage may stay in step with the codes and
  // change a few coefficients only, which no decoder can tell.
  const int w = 320, h = 256;
  const std::vector<uint8_t> pixels = noise(size_t(w) * h * 3, 9);
  for (int rows : {1, 2}) {  // 16 MCU rows: one pass, or 8 strips on clones
    const std::vector<uint8_t> file = peerJpeg(pixels, w, h, rows, false);
    std::vector<uint8_t> bad = file;
    bad[middleOfInterval(file, 4)] ^= 0x55;
    for (fen_Int32 rotation : {0, 1}) {
      const int ow = rotation == 0 ? w : h, oh = rotation == 0 ? h : w;
      const StatusDecode clean = decodeWithStatus(file, ow, oh, rotation);
      const StatusDecode damaged = decodeWithStatus(bad, ow, oh, rotation);
      ASSERT_EQ(clean.process, kOk);
      EXPECT_EQ(damaged.process, kOk) << "damage is no error of the call";
      EXPECT_EQ(clean.status, 0);
      EXPECT_EQ(damaged.status, FENNIC_PRESSJET_ERROR_DAMAGED) << rows << " " << rotation;
      // Rotated by the drawer, the bilinear expander reaches one pixel
      // into the neighbouring bands.
      const std::vector<int> bands = bandsThatDiffer(clean.rgb, damaged.rgb, ow, oh, 16, rotation != 0);
      ASSERT_FALSE(bands.empty());
      EXPECT_LE(bands.back() - bands.front() + 1, rotation == 0 ? 2 * rows : 2 * rows + 2)
          << "rows per interval " << rows << ", rotation " << rotation << ": bands " << bands.front() << " to "
          << bands.back();
    }
  }
  const std::vector<uint8_t> file = peerJpeg(pixels, w, h, 0, false);
  const std::vector<uint8_t> cut(file.begin(), file.begin() + long(file.size() / 2));
  const StatusDecode truncated = decodeWithStatus(cut, w, h);
  EXPECT_EQ(truncated.process, kOk);
  EXPECT_EQ(truncated.status, FENNIC_PRESSJET_ERROR_DAMAGED);
  // The file functions report the same, beside their unchanged result.
  const std::string path = tempPath("cut.jpg");
  ASSERT_TRUE(writeAll(path, cut));
  std::vector<uint8_t> rgb(size_t(w) * h * 3);
  fennic_ImageBuffer out = {w, h, {rgb.data(), nullptr, nullptr}};
  EXPECT_EQ(fennic_read_jpeg(&out, path.c_str(), "RGB888"), kOk);
  EXPECT_EQ(fennic_read_jpeg_getErrorStatus(), FENNIC_PRESSJET_ERROR_DAMAGED);
  ASSERT_TRUE(writeAll(path, file));
  EXPECT_EQ(fennic_read_jpeg(&out, path.c_str(), "RGB888"), kOk);
  EXPECT_EQ(fennic_read_jpeg_getErrorStatus(), 0);
  unlink(path.c_str());
}

// A crop of a progressive file cut short either equals the crop of the
// whole file or reports the damage: scans that the cut left out reach every
// part of the picture, the cut scan the parts behind the cut.
TEST(PressjetDecode, CropsOfACutProgressiveFileReportWhatTheyMiss) {
  const int w = 160, h = 128;
  const std::vector<uint8_t> file = peerJpeg(noise(size_t(w) * h * 3, 12), w, h, 0, true);
  const fen_RectInt32 crops[] = {{0, 0, 64, 32}, {48, 40, 112, 88}, {96, 96, 160, 128}};
  int differ = 0;
  for (const fen_RectInt32 &crop : crops) {
    const int cw = crop.right - crop.left, ch = crop.bottom - crop.top;
    const StatusDecode clean = decodeWithStatus(file, cw, ch, 0, w, &crop);
    ASSERT_EQ(clean.process, kOk);
    EXPECT_EQ(clean.status, 0);
    for (int percent = 30; percent < 100; percent += 7) {
      const std::vector<uint8_t> cut(file.begin(), file.begin() + long(file.size() * size_t(percent) / 100));
      const StatusDecode part = decodeWithStatus(cut, cw, ch, 0, w, &crop);
      ASSERT_EQ(part.start, kOk) << percent;
      ASSERT_EQ(part.process, kOk) << percent;
      if (part.rgb == clean.rgb) continue;
      ++differ;
      EXPECT_EQ(part.status, FENNIC_PRESSJET_ERROR_DAMAGED) << "cut at " << percent << "%, crop at " << crop.left << ","
                                                            << crop.top;
    }
  }
  EXPECT_GT(differ, 0);
}

// Pictures a few pixels thin decode into boxes a pixel or two wide at every
// turn: the transform scale that the fit asks for would leave them no pixel
// across, so a finer one serves.
TEST(PressjetDecode, ThinPicturesDecodeIntoTinyBoxes) {
  const int pictures[][2] = {{3, 8}, {3, 100}, {1, 5}, {8, 3}, {9, 1}, {2, 9}, {5, 5}};
  const int boxes[][2] = {{1, 1}, {1, 3}, {3, 1}, {2, 2}};
  for (const auto &p : pictures) {
    const std::vector<uint8_t> file = peerJpeg(smoothRgb(p[0], p[1]), p[0], p[1], 0, false);
    for (const auto &b : boxes)
      for (fen_Int32 rotation = 0; rotation < 4; ++rotation) {
        const StatusDecode d = decodeWithStatus(file, b[0], b[1], rotation);
        EXPECT_EQ(d.start, kOk);
        EXPECT_EQ(d.process, kOk) << p[0] << "x" << p[1] << " into " << b[0] << "x" << b[1] << ", turn " << rotation;
        EXPECT_EQ(d.status, 0);
        // The picture (no black in it) reaches the box.
        EXPECT_NE(std::count(d.rgb.begin(), d.rgb.end(), 0), long(d.rgb.size()))
            << p[0] << "x" << p[1] << " into " << b[0] << "x" << b[1] << ", turn " << rotation;
      }
  }
}

// A camera's file with a restart marker every MCU row, cut inside its data
// or whole but without its end marker, decodes at full and half size in
// strips (30 intervals: tasks of two; behind the cut 21 intervals, the
// last task's running to the end), through the engine and through
// fennic_read_jpeg: the call succeeds and reports the damage, the rows
// before the cut are the whole file's and every row behind it is written.
TEST(PressjetDecode, CutRestartFilesShowWhatTheyHold) {
  const int w = 640, h = 480;
  const std::vector<uint8_t> pixels = smoothRgb(w, h);
  const std::vector<uint8_t> file = peerJpeg(pixels, w, h, 1, false);
  ASSERT_EQ(intervalStarts(file).size(), 30u);
  ASSERT_EQ(file.back(), 0xD9);
  const std::vector<uint8_t> no_end(file.begin(), file.end() - 2);
  const std::vector<uint8_t> cut(file.begin(), file.begin() + long(middleOfInterval(file, 20)));
  const std::string path = tempPath("cut_restart.jpg");
  for (int f : {1, 2}) {
    const int ow = w / f, oh = h / f;
    const size_t band = size_t(16 / f) * size_t(ow) * 3;  // the bytes of one MCU row
    const StatusDecode whole = decodeWithStatus(file, ow, oh);
    ASSERT_EQ(whole.process, kOk);
    ASSERT_EQ(whole.status, 0);
    for (const std::vector<uint8_t> *damaged : {&no_end, &cut}) {
      const char *what = damaged == &no_end ? "no end marker" : "cut in interval 20";
      const StatusDecode d = decodeWithStatus(*damaged, ow, oh);
      EXPECT_EQ(d.process, kOk) << what << ", 1/" << f;
      EXPECT_EQ(d.status, FENNIC_PRESSJET_ERROR_DAMAGED) << what << ", 1/" << f;
      const size_t good = damaged == &no_end ? d.rgb.size() : 20 * band;
      EXPECT_TRUE(std::equal(d.rgb.begin(), d.rgb.begin() + long(good), whole.rgb.begin())) << what << ", 1/" << f;
      if (damaged == &cut)
        EXPECT_EQ(size_t(std::count(d.rgb.begin() + long(21 * band), d.rgb.end(), 128)), d.rgb.size() - 21 * band)
            << "behind the cut the picture is flat grey, 1/" << f;
      if (f != 1) continue;
      ASSERT_TRUE(writeAll(path, *damaged));
      std::vector<uint8_t> rgb(d.rgb.size(), 0);
      fennic_ImageBuffer out = {w, h, {rgb.data(), nullptr, nullptr}};
      EXPECT_EQ(fennic_read_jpeg(&out, path.c_str(), "RGB888"), kOk) << what;
      EXPECT_EQ(fennic_read_jpeg_getErrorStatus(), FENNIC_PRESSJET_ERROR_DAMAGED) << what;
      EXPECT_EQ(rgb, d.rgb) << what;
    }
  }
  unlink(path.c_str());
}

// The offsets at which the file callbacks were asked to read, from any thread.
struct ReadLog {
  std::mutex lock;
  std::vector<long> offsets;
};
bool readFrom(ReadLog &log, size_t offset) {
  return std::find(log.offsets.begin(), log.offsets.end(), long(offset)) != log.offsets.end();
}
fen_Int32 loggedRead(void *context, void *b, fen_Int32 n, void *cell) {
  FILE *f = *static_cast<FILE **>(cell);
  ReadLog *log = static_cast<ReadLog *>(context);
  {
    std::lock_guard<std::mutex> hold(log->lock);
    log->offsets.push_back(ftell(f));
  }
  return fen_Int32(fread(b, 1, size_t(n), f));
}

// A decode of jpeg at its own size into RGB888, or RGB565 dithered, over
// the recommended work buffer plus extra bytes; from memory, or from path
// through the stdio table with a read log.
struct BufferDecode {
  fen_Result ready = kNoRoom, process = kNoRoom;  // initialize and start; process
  fen_Int32 status = -1;                          // the error status after process
  std::vector<uint8_t> out;
};
BufferDecode decodeOver(const std::vector<uint8_t> &jpeg, int w, int h, bool rgb565, long extra,
                        const std::string *path = nullptr, ReadLog *log = nullptr) {
  BufferDecode d;
  const char *format = rgb565 ? "RGB565" : "RGB888";
  fennic_PressjetCallbacks table = stdioTable();
  table.context = log;
  if (log != nullptr) table.read = loggedRead;
  std::vector<uint8_t> buffer(size_t(long(fennic_Pressjet_getBufferSize(format, w, h, w, h, 1)) + extra));
  fennic_Pressjet e = nullptr;
  d.ready = fennic_Pressjet_initialize(&e, buffer.data(), fen_Uint32(buffer.size()), &table);
  if (d.ready != kOk) return d;
  const fennic_JpegDecodeParam p = {1, 0, 1, rgb565 ? 200 : 0, 0, 0};
  EXPECT_EQ(fennic_Pressjet_setImageFormat(&e, format), kOk);
  EXPECT_EQ(fennic_Pressjet_setDecodeParam(&e, &p), kOk);
  EXPECT_EQ(fennic_Pressjet_setFunction(&e, 1), kOk);
  if (path != nullptr)
    EXPECT_EQ(fennic_Pressjet_setInputFile(&e, path->c_str(), fen_Int32(path->size())), kOk);
  else
    EXPECT_EQ(fennic_Pressjet_setInputData(&e, jpeg.data(), fen_Int32(jpeg.size())), kOk);
  d.ready = fennic_Pressjet_start(&e);
  d.out.assign(size_t(w) * h * (rgb565 ? 2 : 3), 0);
  fennic_ImageBuffer out = {w, h, {d.out.data(), nullptr, nullptr}};
  if (d.ready == kOk) {
    EXPECT_EQ(fennic_Pressjet_setOutputImage(&e, &out), kOk);
    if (log != nullptr) log->offsets.clear();
    d.process = fennic_Pressjet_process(&e);
    EXPECT_EQ(fennic_Pressjet_getErrorStatus(&e, &d.status), kOk);
  }
  fennic_Pressjet_stop(&e);
  EXPECT_EQ(fennic_Pressjet_finalize(&e), kOk);
  return d;
}

// Restart files with a marker every MCU row decode in strips with the work
// buffer getBufferSize recommends, as fennic_read_jpeg sizes it: from a
// file, each task's decoder starts reading at its task's restart point.
// The bytes do not depend on the buffer: 16 MB more, or too little for any
// strip decoder, give the same picture, dithered RGB565 included.
TEST(PressjetDecode, RecommendedBufferHoldsTheStrips) {
  const std::string path = tempPath("strips_buffer.jpg");
  for (const std::pair<int, int> &size : {std::make_pair(100, 75), std::make_pair(333, 257),
                                          std::make_pair(1024, 768), std::make_pair(64, 2048)}) {
    const int w = size.first, h = size.second;
    const std::vector<uint8_t> file = peerJpeg(noise(size_t(w) * h * 3, 11), w, h, 1, false);
    ASSERT_TRUE(writeAll(path, file));
    const std::vector<size_t> starts = intervalStarts(file);
    const int c = int(starts.size()), k = c <= 16 ? 1 : (c + 15) / 16, n = (c + k - 1) / k;
    for (bool rgb565 : {false, true}) {
      const std::string what = std::to_string(w) + "x" + std::to_string(h) + (rgb565 ? " RGB565" : " RGB888");
      const BufferDecode more = decodeOver(file, w, h, rgb565, 16L << 20);
      ASSERT_EQ(more.process, kOk) << what;
      const BufferDecode recommended = decodeOver(file, w, h, rgb565, 0);
      EXPECT_EQ(recommended.process, kOk) << what;
      EXPECT_TRUE(recommended.out == more.out) << what;
      ReadLog log;
      const BufferDecode from_file = decodeOver(file, w, h, rgb565, 0, &path, &log);
      EXPECT_EQ(from_file.process, kOk) << what;
      EXPECT_TRUE(from_file.out == more.out) << what;
      // The points of the first 16 KiB lie in the block a stream's first read takes.
      for (int t = 1; t < n; ++t)
        if (starts[size_t(t * k)] > 20000) EXPECT_TRUE(readFrom(log, starts[size_t(t * k)])) << what << ": task " << t;
    }
  }
  // Smaller and smaller buffers: once the strip decoders no longer fit, the
  // decode takes one pass on the caller's thread, to the same bytes, until
  // not even that fits.
  const int w = 640, h = 480;
  const std::vector<uint8_t> file = peerJpeg(noise(size_t(w) * h * 3, 12), w, h, 1, false);
  ASSERT_TRUE(writeAll(path, file));
  const size_t second = intervalStarts(file)[2];  // the restart point of the second task
  const BufferDecode more = decodeOver(file, w, h, true, 16L << 20);
  ASSERT_EQ(more.process, kOk);
  int one_pass = 0;
  for (long less = 0;; less += 16384) {
    ReadLog log;
    const BufferDecode d = decodeOver(file, w, h, true, -less, &path, &log);
    if (d.ready != kOk || d.process != kOk) break;
    EXPECT_TRUE(d.out == more.out) << less << " bytes less";
    one_pass += !readFrom(log, second);
  }
  EXPECT_GT(one_pass, 0) << "some buffer held no strip decoders";
  unlink(path.c_str());
}

// A buffer this many bytes below the recommended one holds no strip
// decoders for file (at w x h), but still the one-pass decode: the first
// step of 16 KiB (found by halving) at which the last task no longer reads
// from its restart point.
long lessThanStrips(const std::vector<uint8_t> &file, int w, int h, const std::string &path) {
  EXPECT_TRUE(writeAll(path, file));
  const std::vector<size_t> starts = intervalStarts(file);
  const int c = int(starts.size()), k = c <= 16 ? 1 : (c + 15) / 16, n = (c + k - 1) / k;
  const size_t last = starts[size_t((n - 1) * k)];
  auto strips = [&](long less) {
    ReadLog log;
    const BufferDecode d = decodeOver(file, w, h, false, -less, &path, &log);
    return d.process == kOk && readFrom(log, last);
  };
  // Strips below `low` steps, none from `high` on.
  long low = 0, high = long(fennic_Pressjet_getBufferSize("RGB888", w, h, w, h, 1)) / 16384;
  while (high - low > 1) {
    const long mid = (low + high) / 2;
    (strips(16384 * mid) ? low : high) = mid;
  }
  EXPECT_EQ(decodeOver(file, w, h, false, -16384 * high).process, kOk) << "one pass at " << 16384 * high << " less";
  return strips(16384 * low) ? 16384 * high : 0;
}

// Every restart marker of a camera's file with a marker every MCU row (30
// intervals: 15 tasks of two), damaged one at a time: a bit of its code
// byte flipped (it becomes a data byte, or another interval's marker), a
// bit of its 0xFF flipped, or the marker deleted. The strips
// would start behind it at the wrong intervals; the decode takes one pass
// instead, so the recommended buffer and one too small for strips give the
// same bytes, fennic_read_jpeg too; the picture differs from the sound
// file's in the two intervals beside the marker at most, and the damage is
// reported.
TEST(PressjetDecode, ADamagedRestartMarkerCostsTheIntervalsBesideIt) {
  const int w = 640, h = 480;
  const std::vector<uint8_t> file = peerJpeg(smoothRgb(w, h), w, h, 1, false);
  const std::vector<size_t> starts = intervalStarts(file);
  ASSERT_EQ(starts.size(), 30u);
  const std::string path = tempPath("restart_damage.jpg");
  const long less = lessThanStrips(file, w, h, path);
  ASSERT_GT(less, 0);
  const BufferDecode clean = decodeOver(file, w, h, false, 0);
  ASSERT_EQ(clean.process, kOk);
  ASSERT_EQ(clean.status, 0);
  struct Damage {
    const char *what;
    int at;  // byte of the marker: 0 its 0xFF, 1 its code; -1 both deleted
    uint8_t flip;
  };
  const Damage damages[] = {
      {"code bit 7", 1, 0x80}, {"code bit 0", 1, 0x01}, {"0xFF bit 7", 0, 0x80}, {"deleted", -1, 0}};
  int differ = 0;
  for (size_t m = 1; m < starts.size(); ++m)
    for (const Damage &d : damages) {
      const std::string what = std::string(d.what) + ", marker " + std::to_string(m);
      std::vector<uint8_t> bad = file;
      const size_t marker = starts[m] - 2;
      if (d.at < 0)
        bad.erase(bad.begin() + long(marker), bad.begin() + long(marker) + 2);
      else
        bad[marker + size_t(d.at)] ^= d.flip;
      const BufferDecode recommended = decodeOver(bad, w, h, false, 0), small = decodeOver(bad, w, h, false, -less);
      ASSERT_EQ(recommended.process, kOk) << what;
      ASSERT_EQ(small.process, kOk) << what;
      EXPECT_EQ(recommended.status, FENNIC_PRESSJET_ERROR_DAMAGED) << what;
      EXPECT_EQ(small.status, FENNIC_PRESSJET_ERROR_DAMAGED) << what;
      EXPECT_TRUE(recommended.out == small.out) << what;
      const std::vector<int> bands = bandsThatDiffer(clean.out, recommended.out, w, h, 16, false);
      differ += !bands.empty();
      if (!bands.empty())
        EXPECT_TRUE(bands.front() >= int(m) - 1 && bands.back() <= int(m))
            << what << ": rows " << 16 * bands.front() << " to " << 16 * bands.back() + 15;
      ASSERT_TRUE(writeAll(path, bad));
      std::vector<uint8_t> rgb(recommended.out.size(), 0);
      fennic_ImageBuffer out = {w, h, {rgb.data(), nullptr, nullptr}};
      EXPECT_EQ(fennic_read_jpeg(&out, path.c_str(), "RGB888"), kOk) << what;
      EXPECT_EQ(fennic_read_jpeg_getErrorStatus(), FENNIC_PRESSJET_ERROR_DAMAGED) << what;
      EXPECT_TRUE(rgb == recommended.out) << what;
    }
  EXPECT_GT(differ, 0) << "a lost marker loses its interval";
  unlink(path.c_str());
}

// The stream offset of a file's SOF0 marker.
size_t sofAt(const std::vector<uint8_t> &f) {
  for (size_t i = 0; i + 1 < f.size(); ++i)
    if (f[i] == 0xFF && f[i + 1] == 0xC0) return i;
  return 0;
}

// Files the codec cannot decode soundly are refused where the header is
// read, with their sizes left unreported; a frame of 65500 x 65500 whose
// data runs out early decodes flat and quickly, and reports the damage.
TEST(PressjetDecode, UnsupportedFilesAreRefused) {
  const int w = 64, h = 48;
  const std::vector<uint8_t> pixels = smoothRgb(w, h);
  const std::vector<uint8_t> plain = peerJpeg(pixels, w, h, 0, false);
  auto with = [&](void (*configure)(jpeg_compress_struct *)) {
    return fen_jpeg_test::encodeJpeg(pixels.data(), w, h, 3, configure);
  };
  std::vector<uint8_t> twelve = plain, huge = plain, deep = peerJpeg(pixels, w, h, 0, true);
  twelve[sofAt(twelve) + 1] = 0xC1, twelve[sofAt(twelve) + 4] = 12;  // extended sequential, 12-bit samples
  for (size_t k : {5, 6, 7, 8}) huge[sofAt(huge) + k] = 0xFF;         // 65535 x 65535
  for (size_t i = 0; i + 3 < deep.size(); ++i)  // the first scan's Al becomes 14
    if (deep[i] == 0xFF && deep[i + 1] == 0xDA) {
      deep[i + 2 + ((size_t(deep[i + 2]) << 8) | deep[i + 3]) - 1] = 0x0E;
      break;
    }
  struct Case {
    const char *what;
    std::vector<uint8_t> file;
    fen_Int32 status;
  } cases[] = {
      {"precision 12", twelve, 0},
      {"65535 x 65535", huge, 0},
      {"progressive Al 14", deep, 0},
      {"RGB with Adobe's segment",
       with([](jpeg_compress_struct *c) { jpeg_set_colorspace(c, JCS_RGB); }), FENNIC_PRESSJET_ERROR_COMPONENTS},
      {"R G B identifiers alone",
       with([](jpeg_compress_struct *c) {
         jpeg_set_colorspace(c, JCS_RGB);
         c->write_Adobe_marker = FALSE;
       }),
       FENNIC_PRESSJET_ERROR_COMPONENTS},
  };
  const std::string path = tempPath("refused.jpg");
  for (const Case &c : cases) {
    const StatusDecode d = decodeWithStatus(c.file, w, h);
    EXPECT_EQ(d.start & kIo, kIo) << c.what;
    EXPECT_EQ(d.status, c.status) << c.what;
    ASSERT_TRUE(writeAll(path, c.file));
    fen_Int32 jw = -1, jh = -1;
    EXPECT_EQ(fennic_getJpegSize(path.c_str(), &jw, &jh) & kIo, kIo) << c.what;
    EXPECT_EQ(jw, -1) << c.what;
    EXPECT_EQ(jh, -1) << c.what;
  }
  unlink(path.c_str());
  // 65500 on each side, the data of 256 x 256 pixels: a 64 x 48 box.
  const std::vector<uint8_t> noisy = noise(256 * 256 * 3, 3);
  std::vector<uint8_t> large = peerJpeg(noisy, 256, 256, 0, false);
  for (size_t k : {5, 7}) large[sofAt(large) + k] = 0xFF, large[sofAt(large) + k + 1] = 0xDC;
  const StatusDecode d = decodeWithStatus(large, 64, 48, 0, 65500);  // the buffer follows the frame width
  EXPECT_EQ(d.process, kOk);
  EXPECT_EQ(d.status, FENNIC_PRESSJET_ERROR_DAMAGED);
  // The picture fills the middle 48 columns; the letterbox stays black.
  int grey = 0, other = 0;
  for (size_t i = 32 * 64 * 3; i < d.rgb.size(); ++i) grey += d.rgb[i] == 128, other += d.rgb[i] != 128 && d.rgb[i] != 0;
  EXPECT_GE(grey, 16 * 46 * 3) << "below the data the picture is flat";
  EXPECT_EQ(other, 0);
}

// Planar records whose U and V planes the file functions place behind the
// luma plane decode to the planes an explicit three-plane record receives.
TEST(PressjetFile, ReadJpegPlacesTheChromaPlanes) {
  const std::string path = tempPath("planes.jpg");
  const int w = 96, h = 64;
  std::vector<uint8_t> pixels = smoothRgb(w, h);
  fennic_ImageBuffer src = {w, h, {pixels.data(), nullptr, nullptr}};
  ASSERT_EQ(fennic_write_jpeg(&src, path.c_str(), "RGB888"), kOk);
  const std::vector<uint8_t> file = readAll(path);
  for (const char *format : {"YUV420_PLANAR", "YUV422_PLANAR"}) {
    const size_t y = size_t(w) * h, c = strstr(format, "420") != nullptr ? y / 4 : y / 2;
    std::vector<uint8_t> one(y + 2 * c, 0), planes[3] = {std::vector<uint8_t>(y), std::vector<uint8_t>(c),
                                                          std::vector<uint8_t>(c)};
    fennic_ImageBuffer rec = {w, h, {one.data(), nullptr, nullptr}};
    ASSERT_EQ(fennic_read_jpeg(&rec, path.c_str(), format), kOk) << format;
    EXPECT_EQ(rec.planes[1], one.data() + y) << format;
    EXPECT_EQ(rec.planes[2], one.data() + y + c) << format;
    Engine e(format, w, h, 1);
    const fennic_JpegDecodeParam p = {1, 0, 1, 0, 0, 0};
    ASSERT_EQ(fennic_Pressjet_setImageFormat(&e.h, format), kOk);
    ASSERT_EQ(fennic_Pressjet_setDecodeParam(&e.h, &p), kOk);
    ASSERT_EQ(fennic_Pressjet_setFunction(&e.h, 1), kOk);
    ASSERT_EQ(fennic_Pressjet_setInputData(&e.h, file.data(), fen_Int32(file.size())), kOk);
    ASSERT_EQ(fennic_Pressjet_start(&e.h), kOk);
    fennic_ImageBuffer out = {w, h, {planes[0].data(), planes[1].data(), planes[2].data()}};
    ASSERT_EQ(fennic_Pressjet_setOutputImage(&e.h, &out), kOk);
    ASSERT_EQ(fennic_Pressjet_process(&e.h), kOk);
    EXPECT_EQ(fennic_Pressjet_stop(&e.h), kOk);
    EXPECT_TRUE(std::equal(planes[0].begin(), planes[0].end(), one.begin())) << format << " Y";
    EXPECT_TRUE(std::equal(planes[1].begin(), planes[1].end(), one.begin() + long(y))) << format << " U";
    EXPECT_TRUE(std::equal(planes[2].begin(), planes[2].end(), one.begin() + long(y + c))) << format << " V";
    EXPECT_NE(planes[1], planes[2]) << format << ": the picture has colour";
  }
  unlink(path.c_str());
}

#ifdef FEN_TEST_EXIFTOOL
// write_jpeg's EXIF segment carries the 0th IFD entries EXIF requires.
TEST(PressjetFile, WrittenExifPassesValidation) {
  const std::string path = tempPath("valid.jpg");
  std::vector<uint8_t> pixels = smoothRgb(64, 48);
  fennic_ImageBuffer img = {64, 48, {pixels.data(), nullptr, nullptr}};
  ASSERT_EQ(fennic_write_jpeg(&img, path.c_str(), "RGB888"), kOk);
  const std::string v = run(std::string(FEN_TEST_EXIFTOOL) + " -validate -warning -a '" + path + "' 2>&1");
  EXPECT_NE(v.find("Validate"), std::string::npos) << v;
  EXPECT_EQ(v.find("Missing required"), std::string::npos) << v;
  EXPECT_EQ(v.find("out of sequence"), std::string::npos) << v;
  const std::string t = run(std::string(FEN_TEST_EXIFTOOL) + " -n -s -XResolution -YResolution -ResolutionUnit "
                            "-YCbCrPositioning '" + path + "' 2>&1");
  EXPECT_NE(t.find("XResolution                     : 72"), std::string::npos) << t;
  EXPECT_NE(t.find("ResolutionUnit                  : 2"), std::string::npos) << t;
  EXPECT_NE(t.find("YCbCrPositioning                : 1"), std::string::npos) << t;
  unlink(path.c_str());
}
#endif

#endif  // FEN_TEST_WITH_LIBJPEG

}  // namespace
