// Resize: bilinear against a double-precision model with aligned pixel
// centres and replicated borders, the half-size shortcut against exact 2x2
// means, every format plane by plane, refusals, identical output over pools
// of any size, and the vector forms bit for bit against the scalar ones; in
// every library that carries the resize.
#include <math.h>

#include "fen_test_placements.h"
#include "image_proc2/fen_image_proc2_test_hooks.h"
#include "ip2_fixture.h"
#if FEN_TEST_WITH_OPENCV
#include <opencv2/imgproc.hpp>
#endif

using namespace ip2_test;

namespace {

// One plane of a format as the model sees it.
struct PlaneGeom {
  int plane;      // 0, 1, 2
  int channels;   // interleaved samples per pixel
  int bytes;      // bytes per sample
  bool is_signed;
  int wdiv, hdiv; // subsampling
};
struct FormatGeom {
  const char *name;
  std::vector<PlaneGeom> planes;
};
const FormatGeom kFormats[] = {
    {"UINT8", {{0, 1, 1, false, 1, 1}}},
    {"UINT16", {{0, 1, 2, false, 1, 1}}},
    {"INT32", {{0, 1, 4, true, 1, 1}}},
    {"UINT88", {{0, 2, 1, false, 1, 1}}},
    {"UINT1616", {{0, 2, 2, false, 1, 1}}},
    {"RGB888", {{0, 3, 1, false, 1, 1}}},
    {"YUV420_PLANAR", {{0, 1, 1, false, 1, 1}, {1, 1, 1, false, 2, 2}, {2, 1, 1, false, 2, 2}}},
    {"YUV420_SEMIPLANAR", {{0, 1, 1, false, 1, 1}, {1, 2, 1, false, 2, 2}}},
    {"YVU420_SEMIPLANAR", {{0, 1, 1, false, 1, 1}, {1, 2, 1, false, 2, 2}}},
    {"YUV10B420_SEMIPLANAR", {{0, 1, 2, false, 1, 1}, {1, 2, 2, false, 2, 2}}},
    {"YVU10B420_SEMIPLANAR", {{0, 1, 2, false, 1, 1}, {1, 2, 2, false, 2, 2}}},
};

// Does this library's resize take the format? (The face library's leaves
// out RGB888 and the 16-bit pairs, the lens corrector's the 16-bit pairs.)
bool served(const char *f) { return fen_ImageProc2_getBufferSizeWithFormatForResizeImage(16, 16, F(f)) >= 0; }

struct PlaneView {
  const fen_Uint8 *p;
  fen_Int32 pitch, w, h;
  const PlaneGeom *g;
  double at(fen_Int32 x, fen_Int32 y, int c) const {
    const fen_Uint8 *q = p + (size_t)y * pitch + ((size_t)x * g->channels + c) * g->bytes;
    switch (g->bytes) {
      case 1: return *q;
      case 2: return *(const fen_Uint16 *)q;
      default: return *(const fen_Int32 *)q;
    }
  }
};

PlaneView viewOf(const TestImage &t, const PlaneGeom &g) {
  const fen_Image &i = t.img;
  const void *p = g.plane == 0 ? i.p_dat : g.plane == 1 ? i.p_dat_u : i.p_dat_v;
  const fen_Int32 pitch = g.plane == 0 ? i.pitch : g.plane == 1 ? i.pitch_u : i.pitch_v;
  return PlaneView{(const fen_Uint8 *)p, pitch, i.width / g.wdiv, i.height / g.hdiv, &g};
}

// Source position of destination index i: centres aligned, clamped.
void sourcePos(fen_Int32 i, fen_Int32 sn, fen_Int32 dn, fen_Int32 *i0, double *f) {
  double s = (i + 0.5) * sn / dn - 0.5;
  if (s < 0) s = 0;
  if (s > sn - 1) s = sn - 1;
  *i0 = (fen_Int32)floor(s);
  if (*i0 > sn - 2) *i0 = sn > 1 ? sn - 2 : 0;
  *f = sn > 1 ? s - *i0 : 0;
}

double bilinear(const PlaneView &s, fen_Int32 dw, fen_Int32 dh, fen_Int32 x, fen_Int32 y, int c) {
  fen_Int32 x0, y0;
  double fx, fy;
  sourcePos(x, s.w, dw, &x0, &fx);
  sourcePos(y, s.h, dh, &y0, &fy);
  const fen_Int32 x1 = x0 + 1 < s.w ? x0 + 1 : x0, y1 = y0 + 1 < s.h ? y0 + 1 : y0;
  const double top = s.at(x0, y0, c) * (1 - fx) + s.at(x1, y0, c) * fx;
  const double bot = s.at(x0, y1, c) * (1 - fx) + s.at(x1, y1, c) * fx;
  return top * (1 - fy) + bot * fy;
}

double halfMean(const PlaneView &s, fen_Int32 x, fen_Int32 y, int c) {
  const fen_Int32 r0 = 2 * y < s.h - 1 ? 2 * y : s.h - 1, r1 = 2 * y + 1 < s.h - 1 ? 2 * y + 1 : s.h - 1;
  if (2 * x + 1 >= s.w + (s.w & 1) - (s.w & 1) && 2 * x + 1 > s.w - 1)  // past the last pair
    return floor((s.at(s.w - 1, r0, c) + s.at(s.w - 1, r1, c) + 1) / 2);
  return floor((s.at(2 * x, r0, c) + s.at(2 * x + 1, r0, c) + s.at(2 * x, r1, c) + s.at(2 * x + 1, r1, c) + 2) / 4);
}

// Gently sloped random samples (neighbours differ by at most 8 levels of
// 8-bit, 32 of 16-bit): the fixed-point positions (Q15) and the
// 7-bit weights of the fast forms then stay within one level, as they do on
// camera frames; on noise of full range they are off by more by design.
void fillSmooth(TestImage &t, const FormatGeom &fg, std::mt19937 &rng) {
  t.random(rng);  // padding
  for (const PlaneGeom &g : fg.planes) {
    PlaneView v = viewOf(t, g);
    const double range = g.bytes == 1 ? 255 : g.bytes == 2 ? 65535 : 2000, step = g.bytes == 2 ? 16 : 4;
    for (int c = 0; c < g.channels; ++c) {
      std::uniform_real_distribution<double> slope(-step, step), noise(-step / 2, step / 2);
      const double gx = slope(rng), gy = slope(rng), c0 = range / 2;
      for (fen_Int32 y = 0; y < v.h; ++y)
        for (fen_Int32 x = 0; x < v.w; ++x) {
          double val = c0 + gx * (x - v.w / 2) + gy * (y - v.h / 2) + noise(rng);
          val = g.bytes == 4 ? val - 1000 : val < 0 ? 0 : val > range ? range : val;
          fen_Uint8 *q = (fen_Uint8 *)v.p + (size_t)y * v.pitch + ((size_t)x * g.channels + c) * g.bytes;
          if (g.bytes == 1) *q = (fen_Uint8)val;
          else if (g.bytes == 2) *(fen_Uint16 *)q = (fen_Uint16)val;
          else *(fen_Int32 *)q = (fen_Int32)val;
        }
    }
  }
}

struct ResizeTest : ::testing::Test {
  Env env;
  fen_ImageProc2 ip;
  void SetUp() override { ASSERT_EQ(fen_construct_ImageProc2(&ip, &env.env), FEN_OK); }
  void TearDown() override { fen_ImageProc2_scalarOnly = 0; }
};

TEST_F(ResizeTest, BilinearWithinOneLevelOfTheModelForEveryFormatAndShortcutExact) {
  struct Size { fen_Int32 sw, sh, dw, dh; };
  const Size sizes[] = {{16, 12, 37, 29}, {37, 29, 16, 12}, {2, 2, 9, 7}, {1, 5, 11, 3}, {40, 30, 20, 15},
                        {41, 31, 21, 15}, {64, 48, 31, 23}, {20, 20, 33, 8}, {9, 40, 8, 41}};
  std::mt19937 rng(7);
  for (const FormatGeom &fg : kFormats)
    for (const Size &s : sizes)
      for (int mode = 0; mode < 2; ++mode) {
        if (!served(fg.name)) continue;
        SCOPED_TRACE(testing::Message() << fg.name << " " << s.sw << "x" << s.sh << " -> " << s.dw << "x" << s.dh
                                        << " mode " << mode);
        const bool yuv = fg.planes.size() > 1;
        if (yuv && ((s.sw | s.sh | s.dw | s.dh) & 1)) continue;
        // Two-channel rows under three pixels blend their first interior
        // output from the left sample alone (a kept quirk of the form).
        if (fg.planes.back().channels == 2 && s.sw / fg.planes.back().wdiv < 3) continue;
        TestImage src(&env.env, s.sw, s.sh, F(fg.name), 8), dst(&env.env, s.dw, s.dh, F(fg.name), 4);
        fillSmooth(src, fg, rng);
        const fen_Result r = mode ? fen_ImageProc2_resizeImage(&ip, &dst.img, &src.img)
                                  : fen_ImageProc2_resizeImageBilinear(&ip, &dst.img, &src.img);
        ASSERT_EQ(r, FEN_OK);
        EXPECT_TRUE(dst.guardsIntact());
        const bool half = mode && abs(s.dw - (s.sw >> 1)) <= 1 && abs(s.dh - (s.sh >> 1)) <= 1;
        int worst = 0;
        for (const PlaneGeom &g : fg.planes) {
          const PlaneView sv = viewOf(src, g), dv = viewOf(dst, g);
          for (fen_Int32 y = 0; y < dv.h; ++y)
            for (fen_Int32 x = 0; x < dv.w; ++x)
              for (int c = 0; c < g.channels; ++c) {
                const double got = dv.at(x, y, c);
                const double want = half ? halfMean(sv, x, y, c) : bilinear(sv, dv.w, dv.h, x, y, c);
                const int err = (int)fabs(got - floor(want + 0.5));
                if (half) {
                  EXPECT_EQ(got, want) << "plane " << g.plane << " at " << x << "," << y;
                }
                worst = err > worst ? err : worst;
              }
        }
        EXPECT_LE(worst, 1);
      }
}

// The bilinear path as integers, step by step: Q15 positions, the border,
// block (7-bit, eight at a time), interior and 15-bit or 10-bit forms of the
// horizontal pass, and the vertical forms of each element type (the 7-bit
// form on the first 8 x floor(dw / 8) pixels of the 8-bit types). The face
// library uses the exact forms only.
#if defined(FEN_TEST_BUILD_virore)
constexpr bool kFastForms = false;
#else
constexpr bool kFastForms = true;
#endif

std::vector<fen_Int64> exactResizePlane(const PlaneView &s, fen_Int32 dw, fen_Int32 dh) {
  const PlaneGeom &g = *s.g;
  const int C = g.channels;
  const bool pair = C == 2, wide = g.bytes == 4, eight = g.bytes == 1 && !pair;
  const bool blocks = kFastForms && !pair && !wide && s.w <= dw;
  const fen_Int32 sw = s.w, sh = s.h;
  const fen_Int64 m = (fen_Int64)sw * 32768 / dw;
  const fen_Int32 ox = (fen_Int32)(((fen_Int64)sw - dw) * 32768 / (2 * (fen_Int64)dw));
  auto sample = [&](fen_Int32 x, fen_Int32 r, int c) { return (fen_Int64)s.at(x, r, c); };
  auto horizontal = [&](fen_Int32 r) {
    std::vector<fen_Int64> h((size_t)dw * C);
    for (int c = 0; c < C; ++c) {
      auto rep = [&](fen_Int64 v) { return pair ? 32 * v : v; };
      fen_Int32 j = 0;
      fen_Int64 L = ox;
      bool first_interior = true;
      if (ox < 0)
        do {
          h[(size_t)j * C + c] = rep(sample(0, r, c));
          ++j, L += m;
        } while (j < dw && L < 0);
      if (blocks) {
        const fen_Int64 G = dw - 262144 / m;
        while (j < G) {
          const fen_Int64 base = L >> 15, f0 = (L >> 8) & 127;
          for (int q = 0; q < 8; ++q) {
            const fen_Int64 t = f0 + (q == 0 ? 0 : (q * m + 128) >> 8), i = base + (t >> 7), w = t & 127;
            h[(size_t)(j + q) * C + c] = (sample((fen_Int32)i, r, c) * (128 - w) + sample((fen_Int32)i + 1, r, c) * w + 64) >> 7;
          }
          j += 8, L += 8 * m;
        }
      }
      for (; j < dw && L < (fen_Int64)(sw - 1) * 32768; ++j, L += m) {
        const fen_Int32 ix = (fen_Int32)(L >> 15);
        const fen_Int64 phi = L & 0x7FFF, a = sample(ix, r, c);
        const fen_Int64 b = pair && sw < 3 && first_interior ? a : sample(ix + 1, r, c);
        first_interior = false;
        h[(size_t)j * C + c] = pair ? ((32768 - phi) * a + phi * b + 512) >> 10 : ((32768 - phi) * a + phi * b + 16384) >> 15;
      }
      for (; j < dw; ++j) h[(size_t)j * C + c] = rep(sample(sw - 1, r, c));
    }
    return h;
  };
  std::vector<fen_Int64> out((size_t)dw * dh * C);
  for (fen_Int32 y = 0; y < dh; ++y) {
    const fen_Int32 py = (fen_Int32)(fen_Uint32)((((fen_Int64)sh - dh) + 2 * (fen_Int64)sh * y) * 32768 / (2 * (fen_Int64)dh));
    const fen_Int32 yt = py < 0 ? 0 : std::min(py >> 15, sh - 1), yb = py < -32768 ? 0 : std::min((py >> 15) + 1, sh - 1);
    const fen_Int64 fy = py & 0x7FFF;
    const std::vector<fen_Int64> t = horizontal(yt), u = horizontal(yb);
    for (fen_Int32 x = 0; x < dw; ++x)
      for (int c = 0; c < C; ++c) {
        const size_t k = (size_t)x * C + c;
        fen_Int64 v;
        if (pair) {
          const fen_Int64 M = (fy + 1) >> 1;
          v = (((t[k] * (16384 - M)) >> 15) + ((u[k] * M) >> 15) + 8) >> 4;
        } else if (eight && kFastForms && x < 8 * (dw / 8)) {
          const fen_Int64 F7 = (fy + 128) >> 8;
          v = (u[k] * F7 + t[k] * (128 - F7) + 64) >> 7;
        } else {
          v = (u[k] * fy + t[k] * (32768 - fy) + 16384) >> 15;
        }
        out[((size_t)y * dw + x) * C + c] = wide ? (fen_Int32)(fen_Uint32)v : v;
      }
  }
  return out;
}

// Every format this library serves, bit for bit against the integer model
// on noise of full range, enlarging and reducing, at widths that leave
// dw mod 8 pixels past the last group of eight; vector and scalar forms.
TEST_F(ResizeTest, BilinearBitForBitOnFullRangeNoise) {
  struct Size { fen_Int32 sw, sh, dw, dh; };
  const Size sizes[] = {{16, 12, 38, 30}, {23, 19, 61, 40}, {38, 30, 16, 12}, {2, 2, 10, 8}, {1, 6, 11, 4},
                        {62, 46, 46, 22}, {20, 20, 34, 8}, {10, 40, 8, 42}, {100, 8, 102, 14}};
  std::mt19937 rng(29);
  for (int scalar = 0; scalar < 2; ++scalar)
  for (const FormatGeom &fg : kFormats)
    for (const Size &s : sizes) {
      if (!served(fg.name)) continue;
      const bool yuv = fg.planes.size() > 1;
      if (yuv && ((s.sw | s.sh | s.dw | s.dh) & 1)) continue;
      SCOPED_TRACE(testing::Message() << fg.name << " " << s.sw << "x" << s.sh << " -> " << s.dw << "x" << s.dh
                                      << (scalar ? " scalar" : ""));
      fen_ImageProc2_scalarOnly = scalar;
      TestImage src(&env.env, s.sw, s.sh, F(fg.name), 8), dst(&env.env, s.dw, s.dh, F(fg.name), 4);
      src.random(rng);
      ASSERT_EQ(fen_ImageProc2_resizeImageBilinear(&ip, &dst.img, &src.img), FEN_OK);
      for (const PlaneGeom &g : fg.planes) {
        const PlaneView sv = viewOf(src, g), dv = viewOf(dst, g);
        const std::vector<fen_Int64> want = exactResizePlane(sv, dv.w, dv.h);
        for (fen_Int32 y = 0; y < dv.h; ++y)
          for (fen_Int32 x = 0; x < dv.w; ++x)
            for (int c = 0; c < g.channels; ++c)
              ASSERT_EQ((fen_Int64)dv.at(x, y, c), want[((size_t)y * dv.w + x) * g.channels + c])
                  << "plane " << g.plane << " at " << x << "," << y << " channel " << c;
      }
    }
}

TEST_F(ResizeTest, NoiseStaysWithinTheFastFormsBound) {
  // On full-range noise the 7-bit weights of the 8-bit forms may be off by
  // up to three levels, never more.
  std::mt19937 rng(17);
  for (const char *f : {"UINT8", "RGB888"}) {
    if (!served(f)) continue;
    TestImage src(&env.env, 23, 19, F(f)), dst(&env.env, 61, 40, F(f));
    src.random(rng);
    ASSERT_EQ(fen_ImageProc2_resizeImageBilinear(&ip, &dst.img, &src.img), FEN_OK);
    const PlaneGeom g{0, f[0] == 'R' ? 3 : 1, 1, false, 1, 1};
    const PlaneView sv = viewOf(src, g), dv = viewOf(dst, g);
    for (fen_Int32 y = 0; y < dv.h; ++y)
      for (fen_Int32 x = 0; x < dv.w; ++x)
        for (int c = 0; c < g.channels; ++c) ASSERT_LE(fabs(dv.at(x, y, c) - floor(bilinear(sv, dv.w, dv.h, x, y, c) + 0.5)), 3.0);
  }
}

TEST_F(ResizeTest, HalvingPositionsAverageThePairAveragesAndTheShortcutTheBlocks) {
  TestImage src(&env.env, 64, 48, F("UINT8")), bil(&env.env, 32, 24, F("UINT8")), sc(&env.env, 32, 24, F("UINT8"));
  std::mt19937 rng(3);
  src.random(rng);
  ASSERT_EQ(fen_ImageProc2_resizeImageBilinear(&ip, &bil.img, &src.img), FEN_OK);
  ASSERT_EQ(fen_ImageProc2_resizeImage(&ip, &sc.img, &src.img), FEN_OK);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 32; ++x) {
      auto s = [&](int xx, int yy) { return (int)src.at<fen_Uint8>(xx, yy); };
      const int t = (s(2 * x, 2 * y) + s(2 * x + 1, 2 * y) + 1) >> 1, b = (s(2 * x, 2 * y + 1) + s(2 * x + 1, 2 * y + 1) + 1) >> 1;
      ASSERT_EQ(bil.at<fen_Uint8>(x, y), (t + b + 1) >> 1);
      ASSERT_EQ(sc.at<fen_Uint8>(x, y), (s(2 * x, 2 * y) + s(2 * x + 1, 2 * y) + s(2 * x, 2 * y + 1) + s(2 * x + 1, 2 * y + 1) + 2) >> 2);
    }
}

TEST_F(ResizeTest, EqualSizesCopyAndRefusalsLeaveTheDestination) {
  TestImage a(&env.env, 10, 6, F("UINT8"), 2), b(&env.env, 10, 6, F("UINT8"), 4), c(&env.env, 10, 6, F("UINT16"));
  TestImage big(&env.env, 20, 12, F("UINT8")), rgba(&env.env, 20, 12, F("RGBA8888")), rgba_s(&env.env, 10, 6, F("RGBA8888"));
  std::mt19937 rng(1);
  a.random(rng);
  ASSERT_EQ(fen_ImageProc2_resizeImage(&ip, &b.img, &a.img), FEN_OK);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 10; ++x) ASSERT_EQ(b.at<fen_Uint8>(x, y), a.at<fen_Uint8>(x, y));
  big.fill([] { return 9; });
  const auto before = big.mem[0];
  struct Case { const char *what; fen_Result got, want; };
  const Case cases[] = {
      {"NULL self", fen_ImageProc2_resizeImage(nullptr, &b.img, &a.img), FEN_ERROR_PARAM},
      {"NULL source", fen_ImageProc2_resizeImageBilinear(&ip, &b.img, nullptr), FEN_ERROR_PARAM},
      {"formats differ, equal sizes", fen_ImageProc2_resizeImage(&ip, &c.img, &a.img), FEN_ERROR_UNSUPPORTED},
      {"formats differ, other sizes", fen_ImageProc2_resizeImage(&ip, &big.img, &c.img), FEN_ERROR_UNSUPPORTED},
      {"RGBA8888", fen_ImageProc2_resizeImage(&ip, &rgba.img, &rgba_s.img), FEN_ERROR_UNSUPPORTED},
  };
  for (const Case &k : cases) EXPECT_EQ(k.got, k.want) << k.what;
  EXPECT_EQ(big.mem[0], before);
  // Equal sizes in place: a luma at the source's start and pitch stays, a
  // chroma plane apart beside it is copied; the luma at the source's start
  // with another pitch is refused, nothing written.
  TestImage yuv(&env.env, 10, 6, F("YUV420_SEMIPLANAR"), 6), chroma(&env.env, 10, 6, F("YUV420_SEMIPLANAR"));
  yuv.random(rng);
  chroma.random(rng);
  const std::vector<fen_Uint8> luma = yuv.mem[0];
  for (fen_Int32 pitch : {yuv.img.pitch - 2, yuv.img.pitch}) {
    const std::vector<fen_Uint8> chroma_before = chroma.mem[1];
    fen_Image d;
    ASSERT_EQ(fen_construct_Image(&d, &env.env), FEN_OK);
    const fen_ImageBorrow2 b2{yuv.img.p_dat, chroma.img.p_dat_u, pitch, chroma.img.pitch_u};
    ASSERT_EQ(fen_Image_initWithPitch(&d, 10, 6, &b2, F("YUV420_SEMIPLANAR")), FEN_OK);
    const bool in_place = pitch == yuv.img.pitch;
    EXPECT_EQ(fen_ImageProc2_resizeImage(&ip, &d, &yuv.img), in_place ? FEN_OK : FEN_ERROR_UNSUPPORTED);
    EXPECT_EQ(yuv.mem[0], luma);
    for (int r = 0; r < 3; ++r)
      for (int x = 0; x < 10; ++x)
        ASSERT_EQ(chroma.mem[1][r * chroma.img.pitch_u + x],
                  in_place ? yuv.mem[1][r * yuv.img.pitch_u + x] : chroma_before[r * chroma.img.pitch_u + x])
            << "pitch " << pitch;
    fen_destruct_Image(&d);
  }
  // Zero destination sizes write nothing; a step beyond 32 bits or of zero
  // (an upscale past 32768 times) is refused.
  TestImage zero(&env.env, 0, 5, F("UINT8")), wide(&env.env, 70000, 1, F("UINT8")), one(&env.env, 1, 1, F("UINT8"));
  EXPECT_EQ(fen_ImageProc2_resizeImage(&ip, &zero.img, &a.img), FEN_OK);
  TestImage empty(&env.env, 0, 2, F("UINT8"));
  one.fill([] { return 0x77; });
  EXPECT_EQ(fen_ImageProc2_resizeImage(&ip, &one.img, &empty.img), FEN_OK);  // the shortcut, nothing to read
  EXPECT_EQ(one.at<fen_Uint8>(0, 0), 0x77);
  EXPECT_EQ(fen_ImageProc2_resizeImageBilinear(&ip, &wide.img, &one.img), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_ImageProc2_resizeImageBilinear(&ip, &one.img, &wide.img), FEN_ERROR_PARAM);
  EXPECT_TRUE(wide.guardsIntact());
  // A pool that was never started reports it.
  Pool idle(0);
  std::unique_ptr<fen_Pel> unstarted(new fen_Pel);
  ASSERT_EQ(fen_construct_Pel(unstarted.get(), &idle.env.env), FEN_OK);
  ASSERT_EQ(fen_ImageProc2_setPel(&ip, unstarted.get()), FEN_OK);
  EXPECT_EQ(fen_ImageProc2_resizeImageBilinear(&ip, &big.img, &a.img), FEN_ERROR_STATE);
  EXPECT_EQ(big.mem[0], before);
  EXPECT_EQ(fen_destruct_Pel(unstarted.get()), FEN_OK);
}

TEST_F(ResizeTest, ArenaExhaustionIsReportedBeforeWriting) {
  Env tiny(4096);
  fen_ImageProc2 small;
  ASSERT_EQ(fen_construct_ImageProc2(&small, &tiny.env), FEN_OK);
  TestImage src(&env.env, 50, 40, F("INT32")), dst(&env.env, 1000, 30, F("INT32"));
  dst.fill([] { return 1; });
  const auto before = dst.mem[0];
  EXPECT_EQ(fen_ImageProc2_resizeImageBilinear(&small, &dst.img, &src.img), FEN_ERROR_MALLOC);
  EXPECT_EQ(dst.mem[0], before);
}

TEST_F(ResizeTest, IdenticalWithoutAPoolAndWithPoolsOf1_3_8) {
  std::mt19937 rng(11);
  const char *formats[] = {"UINT8", "RGB888", "YUV420_SEMIPLANAR", "UINT1616", "INT32"};
  for (const char *f : formats)
    for (int mode = 0; mode < 2; ++mode) {
      if (!served(f)) continue;
      const fen_Int32 sw = 160, sh = 122, dw = mode ? 80 : 250, dh = mode ? 62 : 190;
      TestImage src(&env.env, sw, sh, F(f));
      src.random(rng);
      std::unique_ptr<TestImage> ref;
      for (fen_Int32 workers : {0, 1, 3, 8}) {
        Pool pool(workers);
        ASSERT_EQ(fen_ImageProc2_setPel(&ip, pool.get()), FEN_OK);
        auto out = std::make_unique<TestImage>(&env.env, dw, dh, F(f), 4);
        ASSERT_EQ(mode ? fen_ImageProc2_resizeImage(&ip, &out->img, &src.img)
                       : fen_ImageProc2_resizeImageBilinear(&ip, &out->img, &src.img),
                  FEN_OK);
        if (!ref)
          ref = std::move(out);
        else
          EXPECT_TRUE(out->samePixels(*ref)) << f << " mode " << mode << " workers " << workers;
        ASSERT_EQ(fen_ImageProc2_setPel(&ip, nullptr), FEN_OK);
      }
    }
}

// Every task reads source rows that other tasks' output would reach: a
// destination plane that shares a byte with a source plane, or with the
// other destination planes, is refused before a byte is written, with and
// without a pool; planes that share none (side by side in one buffer, the
// fields of a frame) are resized as planes apart are.
TEST_F(ResizeTest, PlanesSharingNoByteAreServedAndOthersRefused) {
  using fen_test::PlacedPlane;
  using Resize = fen_Result (*)(fen_ImageProc2 *, fen_Image *, fen_Image *);
  // A 4:2:0 source larger than the destinations below (the same bytes in
  // both runs of a placement).
  const auto source420 = [&] {
    auto t = std::make_unique<TestImage>(&env.env, 48, 34, F("YUV420_SEMIPLANAR"));
    fen_Uint8 v = 0;
    t->fill([&] { return v = (fen_Uint8)(v * 5 + 77); });
    return t;
  };
#if FEN_TEST_BUILD_virore
  constexpr bool kOlderShrink = true;  // halves by resizing, ends with passes through the arena
#else
  constexpr bool kOlderShrink = false;
#endif
  struct Entry {
    const char *name;
    PlacedPlane a, b;  // the written plane, the read one (or a second written one)
    Resize resize;
    bool luma_on_b;  // a's luma moved onto b's plane, the source made here
    bool reads_first = false;  // reads the source whole first: every placement served
  } const entries[] = {
      {"uint8 down", {29, 19, "UINT8", 0}, {37, 23, "UINT8", 0}, fen_ImageProc2_resizeImageBilinear, false},
      {"uint8 halved", {18, 11, "UINT8", 0}, {37, 23, "UINT8", 0}, fen_ImageProc2_resizeImage, false},
      {"uint16 up", {37, 23, "UINT16", 0}, {23, 13, "UINT16", 0}, fen_ImageProc2_resizeImageBilinear, false},
      {"int32 halved", {18, 11, "INT32", 0}, {37, 23, "INT32", 0}, fen_ImageProc2_resizeImage, false},
      {"rgb888 down", {30, 22, "RGB888", 0}, {48, 34, "RGB888", 0}, fen_ImageProc2_resizeImageBilinear, false},
      {"4:2:0 luma", {30, 22, "YUV420_SEMIPLANAR", 0}, {48, 34, "YUV420_SEMIPLANAR", 0},
       fen_ImageProc2_resizeImageBilinear, false},
      {"4:2:0 chroma", {30, 22, "YVU420_SEMIPLANAR", 1}, {48, 34, "YVU420_SEMIPLANAR", 1},
       fen_ImageProc2_resizeImageBilinear, false},
      {"4:2:0 chroma halved", {24, 16, "YUV420_SEMIPLANAR", 1}, {48, 34, "YUV420_SEMIPLANAR", 1},
       fen_ImageProc2_resizeImage, false},
      {"4:2:0 chroma against the source's luma", {30, 22, "YUV420_SEMIPLANAR", 1}, {48, 34, "YUV420_SEMIPLANAR", 0},
       fen_ImageProc2_resizeImageBilinear, false},
      {"planar v", {30, 22, "YUV420_PLANAR", 2}, {48, 34, "YUV420_PLANAR", 2}, fen_ImageProc2_resizeImageBilinear,
       false},
      {"planar v against the source's u", {30, 22, "YUV420_PLANAR", 2}, {48, 34, "YUV420_PLANAR", 1},
       fen_ImageProc2_resizeImageBilinear, false},
      {"4:2:0 chroma against the destination's luma", {30, 22, "YUV420_SEMIPLANAR", 1}, {30, 22, "UINT8", 0},
       fen_ImageProc2_resizeImageBilinear, true},
      // Equal sizes copy: in place, or apart.
      {"equal sizes uint8", {37, 23, "UINT8", 0}, {37, 23, "UINT8", 0}, fen_ImageProc2_resizeImage, false},
      {"equal sizes rgb888", {30, 22, "RGB888", 0}, {30, 22, "RGB888", 0}, fen_ImageProc2_resizeImageBilinear, false},
      {"equal sizes 4:2:0 luma", {48, 34, "YUV420_SEMIPLANAR", 0}, {48, 34, "YUV420_SEMIPLANAR", 0},
       fen_ImageProc2_resizeImage, false},
      {"equal sizes 4:2:0 chroma against the source's luma", {48, 34, "YVU420_SEMIPLANAR", 1},
       {48, 34, "YVU420_SEMIPLANAR", 0}, fen_ImageProc2_resizeImage, false},
      {"equal sizes planar v against the source's u", {48, 34, "YUV420_PLANAR", 2}, {48, 34, "YUV420_PLANAR", 1},
       fen_ImageProc2_resizeImage, false},
#if !FEN_TEST_BUILD_rectiline  // the lens library carries no average shrink
      // The average shrink: a halving into the arena reads the source whole
      // first; a first pass straight into the destination does not (the
      // face library's form ends with passes through the arena); planes
      // go one after the other.
      {"average shrink halving first", {10, 6, "UINT8", 0}, {37, 23, "UINT8", 0}, fen_ImageProc2_averageShrink,
       false, true},
      {"average shrink, one pass", {30, 22, "UINT16", 0}, {37, 23, "UINT16", 0}, fen_ImageProc2_averageShrink, false,
       kOlderShrink},
      {"average shrink 4:2:0 luma against the source's chroma", {20, 12, "YUV420_SEMIPLANAR", 0},
       {48, 34, "YUV420_SEMIPLANAR", 1}, fen_ImageProc2_averageShrink, false},
      {"average shrink 4:2:0 chroma against the source's luma, read before", {20, 12, "YUV420_SEMIPLANAR", 1},
       {48, 34, "YUV420_SEMIPLANAR", 0}, fen_ImageProc2_averageShrink, false, true},
      // A chroma plane over the source's chroma, the luma planes apart:
      // every plane is checked before the luma is written. The half and
      // the weighted step run straight from the source (the face library
      // halves by resizing, and ends with passes through the arena);
      // equal sizes serve only in place.
      {"average shrink 4:2:0 chroma over the source's, half", {24, 16, "YUV420_SEMIPLANAR", 1},
       {48, 32, "YUV420_SEMIPLANAR", 1}, fen_ImageProc2_averageShrink, false},
      {"average shrink planar v over the source's, half", {24, 16, "YUV420_PLANAR", 2}, {48, 32, "YUV420_PLANAR", 2},
       fen_ImageProc2_averageShrink, false},
      {"average shrink 4:2:0 chroma over the source's, one weighted step", {30, 20, "YVU420_SEMIPLANAR", 1},
       {48, 32, "YVU420_SEMIPLANAR", 1}, fen_ImageProc2_averageShrink, false, kOlderShrink},
      {"average shrink planar u over the source's, one weighted step", {36, 24, "YUV420_PLANAR", 1},
       {48, 32, "YUV420_PLANAR", 1}, fen_ImageProc2_averageShrink, false, kOlderShrink},
#if !FEN_TEST_BUILD_virore  // the face library's form refuses equal sizes
      {"average shrink 4:2:0 chroma over the source's, same size", {48, 32, "YUV420_SEMIPLANAR", 1},
       {48, 32, "YUV420_SEMIPLANAR", 1}, fen_ImageProc2_averageShrink, false},
      {"average shrink planar v over the source's, same size", {48, 32, "YUV420_PLANAR", 2},
       {48, 32, "YUV420_PLANAR", 2}, fen_ImageProc2_averageShrink, false},
#endif
#endif
  };
  std::mt19937 rng(75);
  for (fen_Int32 workers : {0, 4}) {
    Pool pool(workers);
    ASSERT_EQ(fen_ImageProc2_setPel(&ip, pool.get()), FEN_OK);
    for (const Entry &e : entries) {
      if (!served(e.a.format)) continue;
      SCOPED_TRACE(testing::Message() << e.name << ", workers " << workers);
      fen_test::expectPlacements(
          &env.env, e.a, e.b, nullptr,
          [&](fen_Image *a, fen_Image *b, fen_Image *) {
            if (!e.luma_on_b) return e.resize(&ip, a, b);
            fen_Image d = *a;
            d.p_dat = b->p_dat;
            d.pitch = b->pitch;
            return e.resize(&ip, &d, &source420()->img);
          },
          FEN_ERROR_UNSUPPORTED, rng, false, e.reads_first);
    }
    ASSERT_EQ(fen_ImageProc2_setPel(&ip, nullptr), FEN_OK);
  }
}

TEST_F(ResizeTest, VectorAndScalarFormsAgreeBitForBit) {
  // Full-range noise, every destination width 1..70 (tails of every length
  // after the groups of eight), sources from a seventh to four and a half
  // times the width: enlarging (block form), reducing with gathers of eight
  // from windows of 16, 32 and 64 bytes and past them (the window sizes
  // change at ratios near 2 and 4 for one 8-bit channel); and the half-size
  // shortcut where the sizes allow it.
  struct Ratio { fen_Int32 num, den; };  // source = destination x num / den
  const Ratio ratios[] = {{1, 7}, {1, 3},  {1, 2},  {5, 8}, {15, 16}, {17, 16}, {3, 2},
                          {15, 8}, {2, 1}, {17, 8}, {3, 1}, {4, 1},  {9, 2}};
  struct Rows { fen_Int32 sh, dh; };
  const Rows rows[] = {{3, 5}, {7, 2}, {1, 4}};
  std::mt19937 rng(21);
  for (const FormatGeom &fg : kFormats) {
    if (!served(fg.name)) continue;
    const fen_Int32 k = fg.planes.size() > 1 ? 2 : 1;  // 4:2:0: chroma of these widths
    for (fen_Int32 dw = 1; dw <= 70; ++dw)
      for (const Ratio &q : ratios) {
        const fen_Int32 sw = dw * q.num / q.den > 0 ? dw * q.num / q.den : 1;
        const Rows &h = rows[dw % 3];
        if (sw == dw && h.sh == h.dh) continue;
        TestImage src(&env.env, k * sw, k * h.sh, F(fg.name)), vec(&env.env, k * dw, k * h.dh, F(fg.name), 8),
            plain(&env.env, k * dw, k * h.dh, F(fg.name), 8);
        src.random(rng);
        for (const auto resize : {fen_ImageProc2_resizeImageBilinear, fen_ImageProc2_resizeImage}) {
          fen_ImageProc2_scalarOnly = 0;
          ASSERT_EQ(resize(&ip, &vec.img, &src.img), FEN_OK);
          fen_ImageProc2_scalarOnly = 1;
          ASSERT_EQ(resize(&ip, &plain.img, &src.img), FEN_OK);
          fen_ImageProc2_scalarOnly = 0;
          ASSERT_TRUE(vec.guardsIntact());
          ASSERT_TRUE(vec.samePixels(plain)) << fg.name << " " << k * sw << "x" << k * h.sh << " -> " << k * dw << "x"
                                             << k * h.dh << (resize == fen_ImageProc2_resizeImage ? " with shortcut" : "");
        }
      }
  }
}

#if FEN_TEST_WITH_OPENCV
TEST_F(ResizeTest, WithinOneLevelOfOpenCvLinear) {
  struct Case { const char *f; int cv_type; fen_Int32 sw, sh, dw, dh; };
  const Case cases[] = {{"UINT8", CV_8UC1, 64, 48, 40, 30}, {"UINT8", CV_8UC1, 30, 20, 77, 51},
                        {"RGB888", CV_8UC3, 64, 48, 40, 30}, {"UINT16", CV_16UC1, 50, 40, 97, 33},
                        {"UINT88", CV_8UC2, 33, 21, 16, 40}};
  std::mt19937 rng(5);
  for (const Case &k : cases) {
    if (!served(k.f)) continue;
    TestImage src(&env.env, k.sw, k.sh, F(k.f)), dst(&env.env, k.dw, k.dh, F(k.f));
    const FormatGeom *fg = nullptr;
    for (const FormatGeom &g : kFormats)
      if (!strcmp(g.name, k.f)) fg = &g;
    fillSmooth(src, *fg, rng);
    ASSERT_EQ(fen_ImageProc2_resizeImageBilinear(&ip, &dst.img, &src.img), FEN_OK);
    cv::Mat s(k.sh, k.sw, k.cv_type, src.img.p_dat, src.img.pitch), d;
    cv::resize(s, d, cv::Size(k.dw, k.dh), 0, 0, cv::INTER_LINEAR);
    cv::Mat ours(k.dh, k.dw, k.cv_type, dst.img.p_dat, dst.img.pitch), diff;
    cv::absdiff(ours, d, diff);
    double worst;
    cv::minMaxLoc(diff.reshape(1), nullptr, &worst);
    EXPECT_LE(worst, 1.0) << k.f << " " << k.sw << "x" << k.sh << " -> " << k.dw << "x" << k.dh;
  }
}
#endif

}  // namespace
