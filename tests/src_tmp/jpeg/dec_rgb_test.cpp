// The decoder's colour kernels and RGB-type pixel writers against models
// written from their per-lane and per-pixel definitions: every kernel on
// noise blocks and luma tables that drive both clamps, every family and
// byte order over samplings, scales and clipped MCU rectangles (fast and
// general writers, dither order and state), and the clears.
#include <gtest/gtest.h>

#include <string>

#include "dec_pixels_fixtures.h"
#include "image_size_fixtures.h"
#include "jpeg/fen_jpeg_dec_func_neon.h"
#include "jpeg/fen_jpeg_dec_image_func_rgb.h"

namespace {

using namespace fen_jpeg_test;

enum class Family { kRgb565, kRgb565Dither, kRgb888, kUint8888 };

// Byte positions of R, G, B, A in a pixel, from the letters of the name.
struct PixelLayout {
  int bytes, r, g, b, a = -1;
  explicit PixelLayout(const std::string &f) {
    if (f == "RGB565") {
      bytes = 2, r = g = b = 0;
      return;
    }
    bytes = f.size() == 6 ? 3 : 4;  // "RGB888", "BGR888" or "ARGB8888"
    r = int(f.find('R')), g = int(f.find('G')), b = int(f.find('B'));
    if (bytes == 4) a = int(f.find('A'));
  }
  void put(fen_Uint8 *p, int R, int G, int B) const {
    if (bytes == 2) {
      const int w = (R >> 3) << 11 | (G >> 2) << 5 | (B >> 3);
      p[0] = fen_Uint8(w & 0xFF), p[1] = fen_Uint8(w >> 8);
      return;
    }
    p[r] = fen_Uint8(R), p[g] = fen_Uint8(G), p[b] = fen_Uint8(B);
    if (a >= 0) p[a] = 255;
  }
};

int clamp255(int64_t v) { return int(std::clamp<int64_t>(v, 0, 255)); }
uint32_t step(uint32_t s) { return s * 69069u + 1u; }

// ---- Kernel model ------------------------------------------------------------------

enum { k444, k422H, k422V, k420 };

// One 8 x 8 block by the kernels' lane definition into `canvas` (the image's
// plane 0 bytes).
void modelKernel(int sampling, std::vector<fen_Uint8> &canvas, int64_t pitch, const PixelLayout &px,
                 const fen_Uint8 *yb, const fen_Uint8 *cb, const fen_Uint8 *cr, int x, int y, const fen_Int32 *lut,
                 bool dither, uint32_t noise_scale, uint32_t *state) {
  const bool half_h = sampling == k422H || sampling == k420, half_v = sampling == k422V || sampling == k420;
  for (int r = 0; r < 8; ++r) {
    int64_t noise[8] = {};
    if (dither) {
      for (int p = 0; p < 4; ++p) noise[p] = int64_t((state[p] >> 24) * noise_scale);
      for (int j = 0; j < 4; ++j) state[j] = step(state[j]);
      for (int p = 0; p < 4; ++p) noise[4 + p] = int64_t((state[p] >> 24) * noise_scale);
      for (int j = 0; j < 4; ++j) state[j] = step(state[j]);
    }
    for (int p = 0; p < 8; ++p) {
      const int ci = (half_v ? r >> 1 : r) * 8 + (half_h ? p >> 1 : p);
      const int64_t Y = lut[yb[8 * r + p]], Cb = cb[ci], Cr = cr[ci];
      const int R = clamp255((Y + 45941 * Cr - 5880414 + noise[p]) >> 15);
      const int G = clamp255((Y - 11272 * Cb - 23396 * Cr + 4437574 + noise[p]) >> 15);
      const int B = clamp255((Y + 58065 * Cb - 7432307 + noise[p]) >> 15);
      px.put(canvas.data() + (y + r) * pitch + int64_t(x + p) * px.bytes, R, G, B);
    }
  }
}

// The scalar writers' pixel: RL[index] is the index clamped to 0..255.
void modelPixel(fen_Uint8 *p, const PixelLayout &px, int64_t Y, int64_t Cb, int64_t Cr, bool dither, uint32_t *s,
                int64_t k) {
  if (!dither) {
    px.put(p, clamp255((Y + 45941 * Cr - 5880448) >> 15), clamp255((Y - 11272 * Cb - 23396 * Cr + 4437504) >> 15),
           clamp255((Y + 58065 * Cb - 7432320) >> 15));
    return;
  }
  const int64_t noise = int64_t(*s >> 24) * k;
  *s = step(*s);
  px.put(p, clamp255((Y + 45941 * Cr - 5880448 + noise) >> 15),
         clamp255((Y - 11272 * Cb - 23396 * Cr + 4437504 + (noise >> 1)) >> 15),
         clamp255((Y + 58065 * Cb - 7432320 + noise) >> 15));
}

struct Kernel {
  int sampling;
  Family family;
};

fen_Result runKernel(const Kernel &k, fen_Image *im, const fen_Uint8 *yb, const fen_Uint8 *cb, const fen_Uint8 *cr,
                     int x, int y, const fen_Int32 *lut, const PixelLayout &px, uint32_t scale, uint32_t *state) {
  using Plain = fen_Result (*)(fen_Image *, const fen_Uint8 *, const fen_Uint8 *, const fen_Uint8 *, fen_Int32,
                               fen_Int32, const fen_Int32 *);
  using Dith = fen_Result (*)(fen_Image *, const fen_Uint8 *, const fen_Uint8 *, const fen_Uint8 *, fen_Int32,
                              fen_Int32, const fen_Int32 *, fen_Uint32, fen_Uint32 *);
  using Three = fen_Result (*)(fen_Image *, const fen_Uint8 *, const fen_Uint8 *, const fen_Uint8 *, fen_Int32,
                               fen_Int32, fen_Int32, fen_Int32, fen_Int32, const fen_Int32 *);
  using Four = fen_Result (*)(fen_Image *, const fen_Uint8 *, const fen_Uint8 *, const fen_Uint8 *, fen_Int32,
                              fen_Int32, fen_Int32, fen_Int32, fen_Int32, fen_Int32, const fen_Int32 *);
  static const Plain k565[] = {fen_JpegDecFunc_Yuv444toImageRgb565_NEON, fen_JpegDecFunc_Yuv422HtoImageRgb565_NEON,
                               fen_JpegDecFunc_Yuv422VtoImageRgb565_NEON, fen_JpegDecFunc_Yuv420toImageRgb565_NEON};
  static const Dith kDith[] = {
      fen_JpegDecFunc_Yuv444toImageRgb565WithDither_NEON, fen_JpegDecFunc_Yuv422HtoImageRgb565WithDither_NEON,
      fen_JpegDecFunc_Yuv422VtoImageRgb565WithDither_NEON, fen_JpegDecFunc_Yuv420toImageRgb565WithDither_NEON};
  static const Three k888[] = {fen_JpegDecFunc_Yuv444toImageRgb888_NEON, fen_JpegDecFunc_Yuv422HtoImageRgb888_NEON,
                               fen_JpegDecFunc_Yuv422VtoImageRgb888_NEON, fen_JpegDecFunc_Yuv420toImageRgb888_NEON};
  static const Four k8888[] = {fen_JpegDecFunc_Yuv444toImageUint8888_NEON, fen_JpegDecFunc_Yuv422HtoImageUint8888_NEON,
                               fen_JpegDecFunc_Yuv422VtoImageUint8888_NEON, fen_JpegDecFunc_Yuv420toImageUint8888_NEON};
  switch (k.family) {
    case Family::kRgb565:
      return k565[k.sampling](im, yb, cb, cr, x, y, lut);
    case Family::kRgb565Dither:
      return kDith[k.sampling](im, yb, cb, cr, x, y, lut, scale, state);
    case Family::kRgb888:
      return k888[k.sampling](im, yb, cb, cr, x, y, px.r, px.g, px.b, lut);
    default:
      return k8888[k.sampling](im, yb, cb, cr, x, y, px.r, px.g, px.b, px.a, lut);
  }
}

// Luma tables: the identity in Q15 (tone 0), or noise reaching 270 levels
// past both ends (every clamp is hit, the range-limit indexes stay inside).
std::vector<fen_Int32> lumaTable(std::mt19937 &rng, bool noise) {
  std::vector<fen_Int32> t(256);
  for (int i = 0; i < 256; ++i)
    t[size_t(i)] = noise ? fen_Int32(int64_t(rng() % (2 * 270 * 32768 + 1)) - 270 * 32768) : i * 32768;
  return t;
}

TEST(JpegDecColourKernels, IdentityTableHoldsTheQ15Identity) {
  for (int i = 0; i < 256; ++i) ASSERT_EQ(fen_JpegDecFunc_identityLumaQ15[i], i * 32768) << i;
}

TEST(JpegDecColourKernels, MatchTheLaneDefinition) {
  std::mt19937 rng(46);
  const char *kFormats[] = {"RGB565",   "RGB565",   "RGB888",   "BGR888",   "RGBA8888", "ARGB8888",
                            "BGRA8888", "GBRA8888", "ABRG8888", "AGRB8888", "RBGA8888", "GRBA8888",
                            "BRGA8888", "ABGR8888", "AGBR8888", "ARBG8888"};
  for (int fi = 0; fi < 16; ++fi) {
    const std::string f = kFormats[fi];
    const Family family = fi == 0   ? Family::kRgb565
                          : fi == 1 ? Family::kRgb565Dither
                          : fi < 4  ? Family::kRgb888
                                    : Family::kUint8888;
    const PixelLayout px(f);
    for (int sampling = 0; sampling < 4; ++sampling)
      for (int iter = 0; iter < 12; ++iter) {
        Image im(19, 13, f.c_str(), true, 2);
        im.random(rng);
        McuBlocks b(rng);
        const std::vector<fen_Int32> table = lumaTable(rng, iter % 3 != 0);
        // Every sixth case passes the library's identity table itself, which
        // the kernels recognise and serve without look-ups.
        const fen_Int32 *lut = iter % 6 == 0 ? fen_JpegDecFunc_identityLumaQ15 : table.data();
        // The chroma part of a right-hand or lower luma block.
        const int off = (sampling == k422H || sampling == k420 ? 4 * int(rng() % 2) : 0) +
                        (sampling == k422V || sampling == k420 ? 32 * int(rng() % 2) : 0);
        const int x = int(rng() % 12), y = int(rng() % 6);
        uint32_t state[4] = {uint32_t(rng()), uint32_t(rng()), uint32_t(rng()), uint32_t(rng())};
        uint32_t model_state[4] = {state[0], state[1], state[2], state[3]};
        const uint32_t scale = iter % 4 == 0 ? 0 : iter % 4 == 1 ? 1020 : uint32_t(rng() % 1021);
        std::vector<fen_Uint8> want = im.mem[0];
        modelKernel(sampling, want, im.pitch(0), px, b.ptr[0][0], b.ptr[1][0] + off, b.ptr[2][0] + off, x, y,
                    lut, family == Family::kRgb565Dither, scale, model_state);
        ASSERT_EQ(runKernel({sampling, family}, &im.img, b.ptr[0][0], b.ptr[1][0] + off, b.ptr[2][0] + off, x, y,
                            lut, px, scale, state),
                  FEN_OK);
        ASSERT_EQ(im.mem[0], want) << f << " sampling " << sampling << " iter " << iter;
        for (int j = 0; j < 4; ++j) ASSERT_EQ(state[j], model_state[j]) << f << " sampling " << sampling;
      }
  }
}

fen_Result runPair(bool rows2, Family family, fen_Image *im, const fen_Uint8 *yl, const fen_Uint8 *yr,
                   const fen_Uint8 *cb, const fen_Uint8 *cr, int x, int y, const fen_Int32 *lut, const PixelLayout &px) {
  switch (family) {
    case Family::kRgb565:
      return (rows2 ? fen_JpegDecFunc_Yuv420toImageRgb565Pair_NEON : fen_JpegDecFunc_Yuv422HtoImageRgb565Pair_NEON)(
          im, yl, yr, cb, cr, x, y, lut);
    case Family::kRgb888:
      return (rows2 ? fen_JpegDecFunc_Yuv420toImageRgb888Pair_NEON : fen_JpegDecFunc_Yuv422HtoImageRgb888Pair_NEON)(
          im, yl, yr, cb, cr, x, y, px.r, px.g, px.b, lut);
    default:
      return (rows2 ? fen_JpegDecFunc_Yuv420toImageUint8888Pair_NEON
                    : fen_JpegDecFunc_Yuv422HtoImageUint8888Pair_NEON)(im, yl, yr, cb, cr, x, y, px.r, px.g, px.b,
                                                                       px.a, lut);
  }
}

// A pair kernel writes what the lane definition gives for its two blocks:
// the left one with the chroma as passed, the right one 4 samples in.
TEST(JpegDecColourKernels, PairsMatchTheLaneDefinitionOfTheirTwoBlocks) {
  std::mt19937 rng(47);
  const char *kFormats[] = {"RGB565",   "RGB888",   "BGR888",   "RGBA8888", "ARGB8888", "BGRA8888",
                            "GBRA8888", "ABRG8888", "AGRB8888", "RBGA8888", "ABGR8888", "ARBG8888"};
  for (const char *name : kFormats) {
    const std::string f = name;
    const Family family = f == "RGB565" ? Family::kRgb565 : f.size() == 6 ? Family::kRgb888 : Family::kUint8888;
    const PixelLayout px(f);
    for (int sampling : {k422H, k420})
      for (int iter = 0; iter < 12; ++iter) {
        Image im(31, 13, f.c_str(), true, 2);
        im.random(rng);
        McuBlocks b(rng);
        const std::vector<fen_Int32> table = lumaTable(rng, iter % 3 != 0);
        const fen_Int32 *lut = iter % 2 == 0 ? fen_JpegDecFunc_identityLumaQ15 : table.data();
        const int off = sampling == k420 ? 32 * int(rng() % 2) : 0;  // the lower block row
        const int x = int(rng() % 12), y = int(rng() % 6);
        uint32_t unused[4] = {};
        std::vector<fen_Uint8> want = im.mem[0];
        modelKernel(sampling, want, im.pitch(0), px, b.ptr[0][0], b.ptr[1][0] + off, b.ptr[2][0] + off, x, y, lut,
                    false, 0, unused);
        modelKernel(sampling, want, im.pitch(0), px, b.ptr[0][1], b.ptr[1][0] + off + 4, b.ptr[2][0] + off + 4, x + 8,
                    y, lut, false, 0, unused);
        ASSERT_EQ(runPair(sampling == k420, family, &im.img, b.ptr[0][0], b.ptr[0][1], b.ptr[1][0] + off,
                          b.ptr[2][0] + off, x, y, lut, px),
                  FEN_OK);
        ASSERT_EQ(im.mem[0], want) << f << " sampling " << sampling << " iter " << iter;
      }
  }
}

// With the tone parameter 0 and luma 128, the kernels' constant terms move
// G by one level for 136 of the 65,536 chroma pairs and never move R or B.
TEST(JpegDecColourKernels, DifferFromTheScalarWritersOnlyInG) {
  std::vector<fen_Int32> lut(256);
  for (int i = 0; i < 256; ++i) lut[size_t(i)] = i * 32768;
  const RangeLimit rl;
  std::vector<fen_Uint8> yb(64, 128), cb(64), cr(64);
  int g_diffs = 0;
  for (int c0 = 0; c0 < 256; ++c0)
    for (int c1 = 0; c1 < 256; c1 += 64) {
      for (int i = 0; i < 64; ++i) cb[size_t(i)] = fen_Uint8(c0), cr[size_t(i)] = fen_Uint8(c1 + i);
      Image vec(8, 8, "RGB888", true, 0), sca(8, 8, "RGB888", true, 0);
      ASSERT_EQ(fen_JpegDecFunc_Yuv444toImageRgb888_NEON(&vec.img, yb.data(), cb.data(), cr.data(), 0, 0, 0, 1, 2,
                                                         lut.data()),
                FEN_OK);
      const fen_Uint8 *yp[4] = {yb.data()}, *cbp[4] = {cb.data()}, *crp[4] = {cr.data()};
      const fen_RectInt32 rect{0, 0, 8, 8};
      ASSERT_EQ(fen_JpegDecImageFuncRgb888_toImageAll(&sca.img, yp, cbp, crp, &rect, 1, 1, 1, 1, 1, 1, 0, rl.zero(),
                                                      lut.data(), 0, nullptr),
                FEN_OK);
      for (size_t i = 0; i < vec.mem[0].size(); ++i) {
        const int d = int(vec.mem[0][i]) - int(sca.mem[0][i]);
        if (i % 3 == 1) {
          ASSERT_TRUE(d == 0 || d == 1);
          g_diffs += d;
        } else {
          ASSERT_EQ(d, 0);
        }
      }
    }
  EXPECT_EQ(g_diffs, 136);
  // Y = 0, Cb = 3, Cr = 128: G is 42 on the scalar path and 43 in a kernel;
  // both pack to the same RGB565 field.
  std::fill(yb.begin(), yb.end(), 0), std::fill(cb.begin(), cb.end(), 3), std::fill(cr.begin(), cr.end(), 128);
  Image k(8, 8, "RGB565", true, 0), s(8, 8, "RGB565", true, 0), k888(8, 8, "RGB888", true, 0);
  fen_JpegDecFunc_Yuv444toImageRgb565_NEON(&k.img, yb.data(), cb.data(), cr.data(), 0, 0, lut.data());
  fen_JpegDecFunc_Yuv444toImageRgb888_NEON(&k888.img, yb.data(), cb.data(), cr.data(), 0, 0, 0, 1, 2, lut.data());
  const fen_Uint8 *yp[4] = {yb.data()}, *cbp[4] = {cb.data()}, *crp[4] = {cr.data()};
  const fen_RectInt32 rect{0, 0, 8, 8};
  fen_JpegDecImageFuncRgb565_toImageAll(&s.img, yp, cbp, crp, &rect, 1, 1, 1, 1, 1, 1, 0, rl.zero(), lut.data(), 0,
                                        nullptr);
  EXPECT_EQ(k888.mem[0][1], 43);
  EXPECT_EQ(k.mem[0], s.mem[0]);
  EXPECT_EQ(((s.mem[0][1] << 8 | s.mem[0][0]) >> 5) & 63, 42 >> 2);
}

TEST(JpegDecColourKernels, Clears) {
  Image a(21, 5, "RGB565", true, 4);
  for (auto &v : a.mem[0]) v = 0x5A;
  const fen_RectInt32 r{3, 1, 16, 4};  // 13 pixels
  ASSERT_EQ(fen_JpegDecFunc_clearImageRgb565_NEON(&a.img, &r), FEN_OK);
  for (int y = 0; y < 5; ++y)
    for (int i = 0; i < int(a.pitch(0)); ++i)
      EXPECT_EQ(a.row(0, y)[i], y >= 1 && y < 4 && i >= 6 && i < 32 ? 0 : 0x5A) << y << " " << i;
  for (const char *f : {"ARGB8888", "BGRA8888", "RGBA8888", "GBRA8888"}) {
    Image b(9, 3, f, true, 4);
    for (auto &v : b.mem[0]) v = 0x5A;
    const fen_RectInt32 r6{2, 0, 8, 3};  // 6 pixels
    ASSERT_EQ(fen_JpegDecFunc_clearImageUint8888_NEON(&b.img, &r6), FEN_OK);
    const PixelLayout px(f);
    for (int y = 0; y < 3; ++y)
      for (int i = 0; i < int(b.pitch(0)); ++i) {
        const bool in = i >= 8 && i < 32;
        EXPECT_EQ(b.row(0, y)[i], !in ? 0x5A : (i % 4 == px.a ? 255 : 0)) << f << " " << y << " " << i;
      }
    // The writer family's clear cuts the rectangle to the image.
    const fen_RectInt32 wide{-4, -2, 30, 9};
    ASSERT_EQ(fen_JpegDecImageFuncUint8888_clearImage(&b.img, &wide), FEN_OK);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 9; ++x) EXPECT_EQ(b.row(0, y)[4 * x + px.a], 255);
  }
}

// ---- Writers -----------------------------------------------------------------------

struct Call {
  Family family;
  std::string format;
  Factors f;
  int shift;
  fen_RectInt32 rect;
  bool fast;
  int strength;
};

// The model of one writer call on `canvas` (plane 0 of a w x h image).
void modelWrite(const Call &c, std::vector<fen_Uint8> &canvas, int64_t pitch, int64_t w, int64_t h, const McuBlocks &b,
                const fen_Int32 *lut, uint32_t *state) {
  const PixelLayout px(c.format);
  const bool dither = c.family == Family::kRgb565Dither;
  const int64_t k = int64_t(c.strength) * 4;
  const int n = 8 >> c.shift;
  const fen_RectInt32 &r = c.rect;
  const int64_t x_limit = std::min<int64_t>(w, r.right), y_limit = std::min<int64_t>(h, r.bottom);
  auto pixel = [&](int64_t x, int64_t y) {
    const int64_t u = x - r.left, v = y - r.top;
    modelPixel(canvas.data() + y * pitch + x * px.bytes, px, lut[ruleSample(b, c.f, n, 0, u, v)],
               ruleSample(b, c.f, n, 1, u, v), ruleSample(b, c.f, n, 2, u, v), dither, &state[0], k);
  };
  const int rows = c.fast ? c.f.v[0] : c.f.vMax(), cols = c.fast ? c.f.h[0] : c.f.hMax();
  if (c.fast && c.shift == 3) {
    for (int i = 0; i < std::min(rows, r.bottom - r.top); ++i)
      for (int j = 0; j < std::min(cols, r.right - r.left); ++j) {
        const int64_t x = r.left + j, y = r.top + i;
        if (x < 0 || y < 0 || x >= w || y >= h) continue;
        modelPixel(canvas.data() + y * pitch + x * px.bytes, px, lut[b.ptr[0][i * c.f.h[0] + j][0]], b.ptr[1][0][0],
                   b.ptr[2][0][0], dither, &state[0], k);
      }
    return;
  }
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) {
      const int64_t bx = r.left + int64_t(j) * n, by = r.top + int64_t(i) * n;
      const int64_t x0 = std::max<int64_t>(bx, 0), x1 = std::min(bx + n, x_limit);
      const int64_t y0 = std::max<int64_t>(by, 0), y1 = std::min(by + n, y_limit);
      if (x0 >= x1 || y0 >= y1) continue;
      const bool whole = c.shift == 0 && x0 == bx && y0 == by && x1 == bx + 8 && y1 == by + 8;
      const int room = c.family == Family::kRgb888 ? 11 : 8;
      if (c.fast && whole && w - bx >= room && h - by >= room) {
        const int sampling = (c.f.h[0] == 2 ? 1 : 0) + (c.f.v[0] == 2 ? 2 : 0);
        const int off = 4 * j + 32 * i;
        modelKernel(sampling, canvas, pitch, px, b.ptr[0][i * c.f.h[0] + j], b.ptr[1][0] + off, b.ptr[2][0] + off,
                    int(bx), int(by), lut, dither, uint32_t(k), state);
      } else if (c.fast && c.f.h[0] == 2 && (y1 - y0) % 2 == 0 && (x1 - x0) % 2 == 0) {
        for (int64_t y = y0; y < y1; y += 2)
          for (int64_t x = x0; x < x1; x += 2) pixel(x, y), pixel(x + 1, y), pixel(x, y + 1), pixel(x + 1, y + 1);
      } else {
        for (int64_t y = y0; y < y1; ++y)
          for (int64_t x = x0; x < x1; ++x) pixel(x, y);
      }
    }
}

fen_JpegDecImageFunc_ToImage writerOf(Family f, bool fast) {
  static const fen_JpegDecImageFunc_ToImage kAll[] = {
      fen_JpegDecImageFuncRgb565_toImageAll, fen_JpegDecImageFuncRgb565WithDither_toImageAll,
      fen_JpegDecImageFuncRgb888_toImageAll, fen_JpegDecImageFuncUint8888_toImageAll};
  static const fen_JpegDecImageFunc_ToImage kFast[] = {
      fen_JpegDecImageFuncRgb565_toImageFast, fen_JpegDecImageFuncRgb565WithDither_toImageFast,
      fen_JpegDecImageFuncRgb888_toImageFast, fen_JpegDecImageFuncUint8888_toImageFast};
  return (fast ? kFast : kAll)[int(f)];
}

const Factors kSamplings[] = {{{1, 1, 1}, {1, 1, 1}}, {{2, 1, 1}, {1, 1, 1}}, {{1, 1, 1}, {2, 1, 1}},
                              {{2, 1, 1}, {2, 1, 1}}, {{1, 0, 0}, {1, 0, 0}}, {{2, 0, 0}, {2, 0, 0}},
                              {{4, 1, 1}, {1, 1, 1}}, {{1, 1, 1}, {4, 1, 1}}, {{3, 1, 1}, {1, 1, 1}},
                              {{1, 2, 1}, {1, 2, 1}}, {{2, 1, 2}, {1, 2, 1}}, {{2, 4, 1}, {2, 1, 1}},
                              {{2, 3, 1}, {2, 1, 1}}};

TEST(JpegDecRgbWriters, MatchTheModelOnEverySamplingScaleAndRectangle) {
  struct Fmt {
    Family family;
    const char *format;
  } const kFormats[] = {{Family::kRgb565, "RGB565"},     {Family::kRgb565Dither, "RGB565"},
                        {Family::kRgb888, "RGB888"},     {Family::kRgb888, "BGR888"},
                        {Family::kUint8888, "ARGB8888"}, {Family::kUint8888, "RBGA8888"}};
  const RangeLimit rl;
  std::mt19937 rng(460);
  const int kW = 37, kH = 29;
  // MCU corners: at the origin, inside, left of and above the image, at odd
  // positions, low enough that RGB888 blocks lack their 11 rows, past the
  // right and bottom edges.
  const int kCorners[][2] = {{0, 0}, {16, 8}, {-3, -5}, {5, 3}, {8, 20}, {30, 24}, {-9, 14}};
  int count = 0;
  for (const Fmt &fmt : kFormats)
    for (const Factors &f : kSamplings)
      for (int shift = 0; shift < 4; ++shift)
        for (const fen_RectInt32 &rect : mcuRects(f, shift, kCorners))
          for (int fast = 0; fast < 2; ++fast) {
            if (fast && !f.fast()) continue;
            const Call c{fmt.family, fmt.format, f, shift, rect, fast != 0, int(rng() % 256)};
            Image im(kW, kH, fmt.format, true, 3);
            im.random(rng);
            McuBlocks b(rng);
            const std::vector<fen_Int32> table = lumaTable(rng, count % 2 == 0);
            // Every fourth case passes the library's identity table itself.
            const fen_Int32 *lut = count % 4 == 1 ? fen_JpegDecFunc_identityLumaQ15 : table.data();
            uint32_t state[4] = {uint32_t(rng()), uint32_t(rng()), uint32_t(rng()), uint32_t(rng())};
            uint32_t model_state[4] = {state[0], state[1], state[2], state[3]};
            std::vector<fen_Uint8> want = im.mem[0];
            modelWrite(c, want, im.pitch(0), kW, kH, b, lut, model_state);
            ASSERT_EQ(
                writerOf(c.family, c.fast)(&im.img, b.ptr[0], b.ptr[1], b.ptr[2], &c.rect, f.h[0], f.v[0], f.h[1],
                                           f.v[1], f.h[2], f.v[2], shift, rl.zero(), lut, c.strength, state),
                FEN_OK);
            ASSERT_EQ(im.mem[0], want) << fmt.format << (fmt.family == Family::kRgb565Dither ? " dither" : "")
                                       << (fast ? " fast" : " all") << " H0 " << f.h[0] << " V0 " << f.v[0] << " H1 "
                                       << f.h[1] << " V1 " << f.v[1] << " shift " << shift << " rect " << c.rect.left
                                       << "," << c.rect.top << "," << c.rect.right << "," << c.rect.bottom;
            for (int j = 0; j < 4; ++j) ASSERT_EQ(state[j], model_state[j]) << "dither state word " << j;
            ++count;
          }
}

TEST(JpegDecRgbWriters, GreyNeutralAndEdgeCases) {
  const RangeLimit rl;
  std::vector<fen_Int32> lut(256);
  for (int i = 0; i < 256; ++i) lut[size_t(i)] = i * 32768;
  std::mt19937 rng(9);
  McuBlocks b(rng);
  // A grey MCU (chroma blocks of 128, factors 0) gives R = G = B = Y on the
  // vector and the scalar paths.
  std::vector<fen_Uint8> neutral(64, 128);
  const fen_Uint8 *grey[4] = {neutral.data(), neutral.data(), neutral.data(), neutral.data()};
  for (int fast = 0; fast < 2; ++fast)
    for (fen_RectInt32 r : {fen_RectInt32{0, 0, 8, 8}, fen_RectInt32{-1, 0, 7, 8}}) {
      Image im(7, 8, "RGB888", true, 0);
      writerOf(Family::kRgb888, fast)(&im.img, b.ptr[0], grey, grey, &r, 1, 1, 0, 0, 0, 0, 0, rl.zero(), lut.data(), 0,
                                      nullptr);
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 7; ++x)
          for (int ch = 0; ch < 3; ++ch)
            ASSERT_EQ(im.row(0, y)[3 * x + ch], b.ptr[0][0][8 * y + x - r.left]) << fast << " " << x << "," << y;
    }
  // A rectangle wholly outside the image writes nothing and leaves the
  // dither state alone.
  Image im(16, 16, "RGB565", true, 0);
  im.random(rng);
  const std::vector<fen_Uint8> before = im.mem[0];
  uint32_t state[4] = {1, 2, 3, 4};
  for (fen_RectInt32 r : {fen_RectInt32{16, 0, 32, 16}, fen_RectInt32{0, -16, 16, 0}})
    for (int fast = 0; fast < 2; ++fast)
      ASSERT_EQ(writerOf(Family::kRgb565Dither, fast)(&im.img, b.ptr[0], b.ptr[1], b.ptr[2], &r, 2, 2, 1, 1, 1, 1, 0,
                                                      rl.zero(), lut.data(), 255, state),
                FEN_OK);
  EXPECT_EQ(im.mem[0], before);
  EXPECT_EQ(state[0], 1u);
  // A dither strength of 0 with the kernel still steps every lane 16 times.
  const fen_RectInt32 whole{0, 0, 16, 16};
  uint32_t s2[4] = {5, 6, 7, 8}, want[4] = {5, 6, 7, 8};
  for (auto &w : want)
    for (int i = 0; i < 16 * 4; ++i) w = step(w);
  Image plain(16, 16, "RGB565", true, 0), dith(16, 16, "RGB565", true, 0);
  writerOf(Family::kRgb565Dither, true)(&dith.img, b.ptr[0], b.ptr[1], b.ptr[2], &whole, 2, 2, 1, 1, 1, 1, 0, rl.zero(),
                                        lut.data(), 0, s2);
  writerOf(Family::kRgb565, true)(&plain.img, b.ptr[0], b.ptr[1], b.ptr[2], &whole, 2, 2, 1, 1, 1, 1, 0, rl.zero(),
                                  lut.data(), 0, nullptr);
  EXPECT_EQ(dith.mem[0], plain.mem[0]);
  for (int j = 0; j < 4; ++j) EXPECT_EQ(s2[j], want[j]);
}

TEST(JpegDecRgbWriters, RefuseCallsOutsideTheContract) {
  const RangeLimit rl;
  std::vector<fen_Int32> lut(256, 0);
  std::mt19937 rng(3);
  McuBlocks b(rng);
  Image im(16, 16, "RGB888", true, 0), y8(16, 16, "UINT8", true, 0);
  for (auto &v : im.mem[0]) v = 0x33;
  const std::vector<fen_Uint8> before = im.mem[0];
  const fen_RectInt32 r{0, 0, 16, 16};
  uint32_t state[4] = {};
  struct Bad {
    int h0, v0, h1, v1, h2, v2, shift;
    bool fast_only;
  } const kBad[] = {{0, 1, 1, 1, 1, 1, 0, false},  {4, 2, 1, 1, 1, 1, 0, false}, {1, 1, 5, 1, 1, 1, 0, false},
                    {1, 1, 1, -1, 1, 1, 0, false}, {1, 1, 1, 1, 1, 1, 4, false}, {1, 1, 1, 1, 1, 1, -1, false},
                    {3, 1, 1, 1, 1, 1, 0, true},   {1, 4, 1, 1, 1, 1, 0, true}};
  for (int fast = 0; fast < 2; ++fast) {
    for (const Bad &k : kBad) {
      if (k.fast_only && !fast) continue;
      EXPECT_EQ(writerOf(Family::kRgb888, fast)(&im.img, b.ptr[0], b.ptr[1], b.ptr[2], &r, k.h0, k.v0, k.h1, k.v1, k.h2,
                                                k.v2, k.shift, rl.zero(), lut.data(), 0, nullptr),
                FEN_ERROR_PARAM);
    }
    auto w = writerOf(Family::kRgb888, fast);
    EXPECT_EQ(w(&y8.img, b.ptr[0], b.ptr[1], b.ptr[2], &r, 1, 1, 1, 1, 1, 1, 0, rl.zero(), lut.data(), 0, nullptr),
              FEN_ERROR_PARAM);
    EXPECT_EQ(w(&im.img, b.ptr[0], b.ptr[1], b.ptr[2], &r, 1, 1, 1, 1, 1, 1, 0, nullptr, lut.data(), 0, nullptr),
              FEN_ERROR_PARAM);
    EXPECT_EQ(w(&im.img, b.ptr[0], nullptr, b.ptr[2], &r, 1, 1, 1, 1, 1, 1, 0, rl.zero(), lut.data(), 0, nullptr),
              FEN_ERROR_PARAM);
    EXPECT_EQ(w(&im.img, b.ptr[0], b.ptr[1], b.ptr[2], nullptr, 1, 1, 1, 1, 1, 1, 0, rl.zero(), lut.data(), 0, nullptr),
              FEN_ERROR_PARAM);
    EXPECT_EQ(writerOf(Family::kRgb565Dither, fast)(&im.img, b.ptr[0], b.ptr[1], b.ptr[2], &r, 1, 1, 1, 1, 1, 1, 0,
                                                    rl.zero(), lut.data(), 4, state),
              FEN_ERROR_PARAM);  // an RGB888 image
  }
  const fen_Uint8 *missing[4] = {b.ptr[0][0], nullptr, nullptr, nullptr};
  EXPECT_EQ(fen_JpegDecImageFuncRgb888_toImageAll(&im.img, missing, b.ptr[1], b.ptr[2], &r, 2, 1, 1, 1, 1, 1, 0,
                                                  rl.zero(), lut.data(), 0, nullptr),
            FEN_ERROR_PARAM);
  EXPECT_EQ(fen_JpegDecImageFuncRgb888_clearImage(&y8.img, &r), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_JpegDecImageFuncRgb565_clearImage(&im.img, &r), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_JpegDecImageFuncRgb888_clearImage(nullptr, &r), FEN_ERROR_PARAM);
  EXPECT_EQ(im.mem[0], before);
  EXPECT_EQ(fen_JpegDecImageFuncRgb888_clearImage(&im.img, &r), FEN_OK);
  EXPECT_EQ(im.mem[0], std::vector<fen_Uint8>(im.mem[0].size(), 0));
}

}  // namespace
