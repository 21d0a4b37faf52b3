// Cell kernels: identity, whole-pixel translation and homography warps of
// every format and mode against an independent per-pixel model; the block
// and pixel paths pinned; trims, row copies and guard bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "renderer2/fen_renderer2.h"
#include "renderer2/fen_renderer2_test_hooks.h"
#include "renderer2_fixture.h"
#include "renderer2_images.h"

namespace {

using namespace renderer2_test;
typedef int64_t i64;

i64 clampI(i64 v, i64 lo, i64 hi) { return v < lo ? lo : v > hi ? hi : v; }

enum class Kind { Uint8, Semi, Planar, Yuyv, Uyvy, Rgb, Float, Planar422, Float422 };
enum class RefSet { Std, HQ, NN, Copy };

struct Format {
  const char *name;
  Kind kind;
};

// Formats of this build's kernel table.
std::vector<Format> formats() {
  std::vector<Format> f = {
      {"UINT8", Kind::Uint8},          {"YUV420_SEMIPLANAR", Kind::Semi}, {"YVU420_SEMIPLANAR", Kind::Semi},
      {"YUV420_PLANAR", Kind::Planar}, {"YUV422_YUYV", Kind::Yuyv},       {"YUV422_YVYU", Kind::Yuyv},
      {"YUV422_UYVY", Kind::Uyvy},     {"YUV422_VYUY", Kind::Uyvy},       {"YUV422_PLANAR", Kind::Planar422}};
#ifdef FEN_TEST_RECTILINE
  f.push_back({"RGB888", Kind::Rgb});
  f.push_back({"BGR888", Kind::Rgb});
#else
  f.push_back({"FLOAT", Kind::Float});
  f.push_back({"YUV32F422_PLANAR", Kind::Float422});
#endif
  return f;
}

// Modes a format supports, with the set its kernels follow.
std::vector<std::pair<int, RefSet>> modesOf(Kind k) {
  switch (k) {
    case Kind::Semi:
      return {{0, RefSet::Std}, {1, RefSet::HQ}, {2, RefSet::NN}, {3, RefSet::Copy}};
    case Kind::Planar:
      return {{0, RefSet::Std}, {1, RefSet::HQ}, {3, RefSet::Copy}};
    case Kind::Yuyv:
    case Kind::Uyvy:
      return {{0, RefSet::HQ}, {2, RefSet::HQ}};  // every mode draws the same kernels
    default:
      return {{0, RefSet::Std}, {1, RefSet::Std}};
  }
}

bool isFloat(Kind k) { return k == Kind::Float || k == Kind::Float422; }

// Smooth deterministic content: each plane a gentle ramp plus a slow
// ripple, so a neighbouring sample differs by a level or two at most.
void fillSmooth(TestImage &t, unsigned seed) {
  if (t.format == fmt("FLOAT") || t.format == fmt("YUV32F422_PLANAR")) {
    for (int p = 0; p < t.num_planes; p++)
      for (int r = 0; r < t.rows[p]; r++)
        for (int b = 0; b < t.pitch[p] / 4; b++) {
          const float v = (float)(40 + 0.7 * b + 0.9 * r + 10 * std::sin((b + seed) * 0.1) + 30 * p);
          memcpy(t.row(p, r) + 4 * b, &v, 4);
        }
    return;
  }
  t.fill([&](int p, int r, int b) {
    // Chroma planes flatter still: the block path may take a neighbouring pair.
    const int k = p == 0 && !fen_Image_isYuv422Interleaved(t.format) ? 10 : 25;
    return (uint8_t)(60 + (b * 3) / k + (r * 4) / k + (int)(60 / k * std::sin((b + seed) * 0.07 + r * 0.05)) + 20 * p);
  });
}

// ---- The independent model ------------------------------------------------

struct Model {
  const TestImage &src;
  TestImage &dst;
  Kind kind;
  RefSet set;
  bool check = false;
  int variant = 0;  // 0 general, 1 parallelogram, 2 level
  bool blocks = false;  // the standard set's 8-pixel blocks (UINT8 and 4:2:0)

  // The luma layout: channels, bytes per pixel, first byte.
  int channels() const { return kind == Kind::Rgb ? 3 : 1; }
  int stride() const { return kind == Kind::Rgb ? 3 : (kind == Kind::Yuyv || kind == Kind::Uyvy) ? 2 : 1; }
  int offset() const { return kind == Kind::Uyvy ? 1 : 0; }

  uint8_t P(int plane, i64 r, i64 byte) const { return src.row(plane, (int)r)[byte]; }
  float F(int plane, i64 r, i64 idx) const {
    float v;
    memcpy(&v, src.row(plane, (int)r) + 4 * idx, 4);
    return v;
  }

  // One cell by the general kernel of its set.
  void cell(const double *q, int l, int t, int r, int b) {
    const int W = r - l, H = b - t, w = src.w, h = src.h;
    const i64 xL0 = (i64)(q[0] * 32768), yL0 = (i64)(q[1] * 32768);
    const i64 dxL = (2 * ((i64)(q[4] * 32768) - xL0)) / H, dyL = (2 * ((i64)(q[5] * 32768) - yL0)) / H;
    // The scalar family has a general kernel only.
    const int var = kind == Kind::Float || kind == Kind::Planar422 || kind == Kind::Float422 ? 0 : variant;
    const bool q31 = var == 0 && set == RefSet::Std && kind != Kind::Yuyv && kind != Kind::Uyvy;
    const double k = q31 ? 2147483648.0 : 32768.0;
    const i64 sxT = (i64)((q[2] - q[0]) * k / W), syT = (i64)((q[3] - q[1]) * k / W);
    const i64 sxB = (i64)((q[6] - q[4]) * k / W), syB = (i64)((q[7] - q[5]) * k / W);
    const i64 dsx = var ? 0 : (2 * (sxB - sxT)) / H, dsy = var ? 0 : (2 * (syB - syT)) / H;
    i64 sxa = sxT, sya = q31 && syT < 0 ? syT + 65536 : syT;
    if (var == 1 && set == RefSet::Std && syT < 0) sya = syT + 1;  // the standard parallelogram's +1
    if (var == 2) sya = 0;
    i64 xL = xL0, yL = yL0;
    for (int j = t; j < b; j += 2) {
      const i64 sx = q31 ? sxa >> 16 : sxa, sy = q31 ? sya >> 16 : sya;
      const bool two = j + 1 < b;
      if (set == RefSet::Copy) {
        copyPair(j, two, xL, yL, l, W);
      } else {
        int n0 = 0, n1 = W;
        i64 x = xL, y = yL;
        const bool trims = check && set != RefSet::NN && kind != Kind::Yuyv && kind != Kind::Uyvy;
        auto inside = [&](i64 px, i64 py) {
          return px >= 0 && px <= (i64)(w - 2) * 32768 && py >= 0 && py <= (i64)(h - 2) * 32768;
        };
        if (trims) {
          while (n0 < n1 && !inside(x, y)) n0 += 2, x += 2 * sx, y += 2 * sy;
          i64 ex = x + (n1 - n0) * sx, ey = y + (n1 - n0) * sy;
          while (n0 < n1 && !inside(ex, ey)) n1 -= 2, ex -= 2 * sx, ey -= 2 * sy;
        }
        int n = n0;
        if (blocks && set == RefSet::Std) {
          // Q12 steps of the lanes: the Q31 value >> 19 in the general
          // kernel, the Q15 value >> 3 elsewhere (the parallelogram's before
          // its +1).
          const i64 s12x = q31 ? sxa >> 19 : sxa >> 3;
          const i64 s12y = q31 ? sya >> 19 : var == 2 ? 0 : syT >> 3;
          const bool rows_ok = !q31 || (sy > -8192 && sy < 8192);
          const int room = b >= dst.h - 2 && r >= dst.w - 15 ? 16 : 8;
          for (; rows_ok && n1 - n >= room && block(j, two, l, n, x, y, sx, sy, s12x, s12y);
               n += 8, x += 8 * sx, y += 8 * sy) {
          }
        }
        for (; n < n1; n++, x += sx, y += sy) pixel(j, two, l, n, x, y, sx, dyL, n1);
      }
      sxa += dsx;
      sya += dsy;
      xL += dxL;
      yL += dyL;
    }
  }

  // One block of eight lanes at (x, y), luma rounded and saturated, chroma
  // gathered by the lanes' offsets; false (nothing drawn) when the block
  // conditions fail.
  bool block(int j, bool two, int l, int n, i64 x, i64 y, i64 sx, i64 sy, i64 s12x, i64 s12y) {
    if (kind != Kind::Uint8 && sx < 0) return false;
    const i64 fx = (x >> 11) & 15, fy = (y >> 11) & 15, bias = sy <= 0 ? 255 : 0;
    i64 M[8], FX[8], R[8], FY[8];
    for (int k = 0; k < 8; k++) {
      i64 ox = fx + ((s12x * k) >> 8);
      if (kind == Kind::Uint8) ox &= 255;  // 8-bit sixteenths
      if (ox < 0 || (ox >> 4) > 14) return false;
      M[k] = ox >> 4, FX[k] = ox & 15;
      const i64 oy = fy + 32 + ((s12y * k + bias) >> 8);
      R[k] = oy >> 4, FY[k] = oy & 15;
    }
    if (R[7] - 2 < -1 || R[7] - 2 > 1) return false;
    const int h = src.h;
    const i64 x0 = x >> 15, yb = y >> 15;
    for (int k = 0; k < 8; k++) {
      auto H = [&](i64 row) {
        row = clampI(row, 0, h - 1);
        return (16 - FX[k]) * P(0, row, x0 + M[k]) + FX[k] * P(0, row, x0 + M[k] + 1);
      };
      const i64 top = yb + R[k] - 2;
      dst.row(0, j)[l + n + k] = (uint8_t)std::min<i64>(((16 - FY[k]) * H(top) + FY[k] * H(top + 1) + 128) >> 8, 255);
      if (two)
        dst.row(0, j + 1)[l + n + k] =
            (uint8_t)std::min<i64>(((16 - FY[k]) * H(top + 1) + FY[k] * H(top + 2) + 128) >> 8, 255);
    }
    if (kind == Kind::Semi) {
      const i64 row = clampI(y >> 16, 0, (h - 1) >> 1), base = x0 & ~1;
      uint8_t *d = dst.row(1, j >> 1) + ((l + n) & ~1);
      for (int m = 0; m < 4; m++) {
        d[2 * m] = P(1, row, base + (M[2 * m] & ~1));
        d[2 * m + 1] = P(1, row, base + (M[2 * m + 1] & ~1) + 1);
      }
    } else if (kind == Kind::Planar) {
      const i64 row = clampI(yb, 0, h - 1) >> 1, col = x >> 16;
      for (int p = 1; p <= 2; p++)
        for (int m = 0; m < 4; m++) dst.row(p, j >> 1)[(l >> 1) + (n >> 1) + m] = P(p, row, col + (M[2 * m] >> 1));
    }
    return true;
  }

  void pixel(int j, bool two, int l, int n, i64 x, i64 y, i64 sx, i64 dyL, int n1) {
    const int w = src.w, h = src.h, c = l + n;
    if ((n & 1) == 0) chroma(j, two, l, n, x, y, sx, dyL);
    if (set == RefSet::NN) {
      const i64 xr = x + 16384, yr = y + 16384, col = clampI(xr >> 15, 0, w - 1);
      dst.row(0, j)[c] = P(0, clampI(yr >> 15, 0, h - 1), col);
      if (two) dst.row(0, j + 1)[c] = P(0, clampI((yr + dyL / 2) >> 15, 0, h - 1), col);
      return;
    }
    const i64 fx = (x >> 11) & 15, fy = (y >> 11) & 15, yi = y >> 15;
    const i64 xi = clampI(x >> 15, 0, w - 2);
    i64 r[3];
    if (kind == Kind::Planar422) {
      r[0] = clampI(yi, 0, h - 3), r[1] = r[0] + 1, r[2] = r[0] + 2;
    } else {
      for (int k = 0; k < 3; k++) r[k] = clampI(yi + k, 0, h - 1);
    }
    if (isFloat(kind)) {
      const float a = (float)(16 - fx), bb = (float)fx, p = (float)(16 - fy), qq = (float)fy;
      auto g = [&](i64 row) { return F(0, row, xi) * a + F(0, row, xi + 1) * bb; };
      float v0 = (g(r[0]) * p + g(r[1]) * qq) / 256.0f;
      memcpy(dst.row(0, j) + 4 * c, &v0, 4);
      if (two) {
        float v1 = (g(r[1]) * p + g(r[2]) * qq) / 256.0f;
        memcpy(dst.row(0, j + 1) + 4 * c, &v1, 4);
      }
      return;
    }
    const int st = stride(), off = offset();
    for (int ch = 0; ch < channels(); ch++) {
      auto g = [&](i64 row) {
        return (16 - fx) * P(0, row, xi * st + off + ch) + fx * P(0, row, (xi + 1) * st + off + ch);
      };
      dst.row(0, j)[c * st + off + ch] = (uint8_t)(((16 - fy) * g(r[0]) + fy * g(r[1])) >> 8);
      if (two) dst.row(0, j + 1)[c * st + off + ch] = (uint8_t)(((16 - fy) * g(r[1]) + fy * g(r[2])) >> 8);
    }
    (void)n1;
  }

  void chroma(int j, bool two, int l, int n, i64 x, i64 y, i64 sx, i64 dyL) {
    const int w = src.w, h = src.h;
    const bool centre = set == RefSet::HQ || set == RefSet::NN;
    const i64 ccol = clampI((x + (sx >> 1) + 16384) >> 15, 0, w - 1),
              crow = clampI((y + (dyL >> 2) + 16384) >> 15, 0, h - 1);
    switch (kind) {
      case Kind::Semi: {
        const i64 col = centre ? ccol & ~1 : clampI(x >> 15, 0, w - 2) & ~1;
        const i64 row = centre ? crow >> 1 : clampI(y >> 16, 0, (h - 1) >> 1);
        uint8_t *d = dst.row(1, j >> 1) + ((l + n) & ~1);
        d[0] = P(1, row, col);
        d[1] = P(1, row, col + 1);
        break;
      }
      case Kind::Planar: {
        const i64 col = centre ? ccol >> 1 : clampI(x >> 15, 0, w - 2) >> 1;
        const i64 row = centre ? crow >> 1 : clampI(y >> 15, 0, h - 1) >> 1;
        for (int p = 1; p <= 2; p++) dst.row(p, j >> 1)[(l >> 1) + (n >> 1)] = P(p, row, col);
        break;
      }
      case Kind::Yuyv:
      case Kind::Uyvy: {
        const i64 q = ccol >> 1, ry = (y + 16384) >> 15;
        for (int k = 0; k < (two ? 2 : 1); k++)
          memcpy(dst.row(0, j + k) + 2 * ((l + n) & ~1), src.row(0, (int)clampI(ry + k, 0, h - 1)) + 4 * q, 4);
        break;
      }
      case Kind::Planar422:
      case Kind::Float422: {
        const i64 kc = x < 0 ? 0 : std::min<i64>((x >> 15) + 1, w - 1) >> 1;
        i64 rc0, rc1;
        if (kind == Kind::Planar422) {
          const i64 ry = y < 16384 ? 0 : (y + 16384) >> 15;
          rc0 = std::min<i64>(h - 2, ry);
          rc1 = rc0 + 1;
        } else {
          const i64 rc = std::max<i64>(0, (y + 16384) >> 15);
          rc0 = std::min<i64>(rc, h - 1);
          rc1 = std::min<i64>(rc + 1, h - 1);
        }
        const int bytes = kind == Kind::Float422 ? 4 : 1;
        const i64 at = (l >> 1) + (n >> 1);
        for (int p = 1; p <= 2; p++) {
          memcpy(dst.row(p, j) + bytes * at, src.row(p, (int)rc0) + bytes * kc, bytes);
          if (two) memcpy(dst.row(p, j + 1) + bytes * at, src.row(p, (int)rc1) + bytes * kc, bytes);
        }
        break;
      }
      default:
        break;
    }
  }

  // Mode 3 with the span inside the input.
  void copyPair(int j, bool two, i64 xL, i64 yL, int l, int W) {
    const int h = src.h;
    const i64 xi = xL >> 15, yi = yL >> 15;
    for (int k = 0; k < (two ? 2 : 1); k++)
      memcpy(dst.row(0, j + k) + l, src.row(0, (int)clampI(yi + k, 0, h - 1)) + xi, W);
    if (kind == Kind::Semi) {
      memcpy(dst.row(1, j >> 1) + (l & ~1), src.row(1, (int)(clampI(yi, 0, h - 1) >> 1)) + (xi & ~1), W);
    } else {
      for (int p = 1; p <= 2; p++)
        memcpy(dst.row(p, j >> 1) + (l >> 1), src.row(p, (int)std::min<i64>(yL >> 16, (h - 1) >> 1)) + (xL >> 16),
               W / 2);
    }
  }
};

struct KernelTest : RenderFixture {
  // The model over every cell of the grid (all corners inside the input).
  // expect_variant: the kernel every cell must be drawn by (-1: any).
  void model(const TestImage &src, TestImage &dst, Kind kind, RefSet set, int expect_variant, bool blocks = false) {
    Model m{src, dst, kind, set};
    m.blocks = blocks;
    const fen_Renderer2_Grid &g = grid.grid;
    for (int i = 0; i + 1 < g.num_y; i++)
      for (int jj = 0; jj + 1 < g.num_x; jj++) {
        const int tl = i * g.num_x + jj, c[4] = {tl, tl + 1, tl + g.num_x, tl + g.num_x + 1};
        double q[8];
        for (int k = 0; k < 4; k++) q[2 * k] = g.p_src_x[c[k]], q[2 * k + 1] = g.p_src_y[c[k]];
        const int l = g.p_node_x[tl], t = g.p_node_y[tl], rr = g.p_node_x[c[3]], bb = g.p_node_y[c[3]];
        const double s = std::min(rr - l, bb - t);
        const double twist = std::max(std::fabs(q[0] + q[6] - q[2] - q[4]), std::fabs(q[1] + q[7] - q[3] - q[5]));
        m.variant = twist * 128 / s >= 0.5 ? 0 : std::fabs(q[1] - q[3]) * 128 / s >= 0.5 ? 1 : 2;
        if (expect_variant >= 0) {
          ASSERT_EQ(m.variant, expect_variant) << "cell " << tl;
        }
        m.cell(q, l, t, rr, bb);
      }
  }
};

// Identity and whole-pixel translations copy exactly in every format and
// mode (the output lies inside the input, so no sample reaches its last
// column or row).
TEST_F(KernelTest, IdentityAndTranslationCopyExactly) {
  // Even shifts keep chroma samples whole; an odd shift is checked on the
  // luma plane of the formats that have one.
  struct Shift {
    int dx, dy;
  } shifts[] = {{0, 0}, {4, 2}, {8, 6}, {3, 5}};
  for (const Format &f : formats()) {
    for (auto [mode, set] : modesOf(f.kind)) {
      for (const Shift &s : shifts) {
        for (int pixel_only = 0; pixel_only < 2; pixel_only++) {
          SCOPED_TRACE(std::string(f.name) + " mode " + std::to_string(mode) + " shift " + std::to_string(s.dx) + "," +
                       std::to_string(s.dy) + (pixel_only ? " pixel path" : " blocks"));
          fen_Renderer2_test_setPixelPathOnly(pixel_only);
          TestImage src(96, 64, fmt(f.name)), dst(64, 40, fmt(f.name));
          fillNoise(src, 7);
          dst.fill([](int, int, int) { return 0; });
          const double m[9] = {1, 0, (double)s.dx, 0, 1, (double)s.dy, 0, 0, 1};
          layGrid(64, 40, 16, m);
          ASSERT_EQ(fen_Renderer2_setMode(&r, mode), FEN_OK);
          ASSERT_EQ(fen_Renderer2_render(&r, &dst.img, &src.img, &grid), FEN_OK);
          const bool odd = (s.dx | s.dy) & 1;
          if (odd && (f.kind == Kind::Yuyv || f.kind == Kind::Uyvy)) continue;
          for (int p = 0; p < (odd ? 1 : dst.num_planes); p++) {
            const int dx = s.dx * src.row_bytes[p] / src.w, dy = s.dy * src.rows[p] / src.h;
            for (int y = 0; y < dst.rows[p]; y++)
              ASSERT_EQ(memcmp(dst.row(p, y), src.row(p, y + dy) + dx, dst.row_bytes[p]), 0)
                  << "plane " << p << " row " << y;
          }
          EXPECT_TRUE(src.guardsIntact() && dst.guardsIntact());
        }
      }
    }
  }
}

// A homography: the pixel path equals the model exactly; with blocks, luma
// stays within one level and chroma within two (lane quantisation).
TEST_F(KernelTest, WarpsMatchModel) {
  // A homography (general cells), a rotation with zoom (parallelograms) and
  // a zoom with shear along x (level parallelograms).
  struct Warp {
    int variant;
    double m[9];
  } warps[] = {
      {0, {1.05, 0.08, 5, -0.06, 0.97, 9, 6e-4, 8e-4, 1}},
      {1, {1.05, 0.08, 5, -0.07, 0.97, 12, 0, 0, 1}},
      {2, {0.93, 0.11, 7.3, 0, 1.07, 5.6, 0, 0, 1}},
  };
  for (const Warp &wp : warps) {
    for (const Format &f : formats()) {
      const double *m = wp.m;
      const int variant = wp.variant;
      for (auto [mode, set] : modesOf(f.kind)) {
        if (set == RefSet::Copy) continue;
        SCOPED_TRACE(std::string(f.name) + " mode " + std::to_string(mode) + " variant " + std::to_string(variant));
        TestImage src(160, 128, fmt(f.name));
        fillSmooth(src, 3);
        TestImage a(96, 64, src.format), b(96, 64, src.format), want(96, 64, src.format);
        for (TestImage *t : {&a, &b, &want}) t->fill([](int, int, int) { return 0x33; });
        layGrid(96, 64, 16, m);
        ASSERT_EQ(fen_Renderer2_setMode(&r, mode), FEN_OK);
        fen_Renderer2_test_setPixelPathOnly(1);
        ASSERT_EQ(fen_Renderer2_render(&r, &a.img, &src.img, &grid), FEN_OK);
        fen_Renderer2_test_setPixelPathOnly(0);
        ASSERT_EQ(fen_Renderer2_render(&r, &b.img, &src.img, &grid), FEN_OK);
        fen_Renderer2_test_setScalarBlocks(1);
        TestImage scalar(96, 64, src.format);
        scalar.fill([](int, int, int) { return 0x33; });
        ASSERT_EQ(fen_Renderer2_render(&r, &scalar.img, &src.img, &grid), FEN_OK);
        fen_Renderer2_test_setScalarBlocks(0);
        EXPECT_EQ(scalar.bytes(), b.bytes()) << "vector and scalar blocks";
        model(src, want, f.kind, set, variant);
        EXPECT_EQ(a.bytes(), want.bytes()) << "pixel path";
        if (isFloat(f.kind)) {
          EXPECT_EQ(b.bytes(), want.bytes());
          continue;
        }
        // Block path: plane 0 within 1 (luma bytes; packed chroma bytes and
        // other planes within 2).
        int differ = 0;
        for (int p = 0; p < b.num_planes; p++)
          for (int y = 0; y < b.rows[p]; y++)
            for (int x = 0; x < b.row_bytes[p]; x++) {
              const int d = std::abs(b.row(p, y)[x] - want.row(p, y)[x]);
              const bool luma_byte = p == 0 && (f.kind == Kind::Yuyv   ? (x & 1) == 0
                                                : f.kind == Kind::Uyvy ? (x & 1) == 1
                                                                       : true);
              // Nearest lanes may take the neighbouring sample: two levels there.
              ASSERT_LE(d, luma_byte && set != RefSet::NN ? 1 : 2) << "plane " << p << " row " << y << " byte " << x;
              differ += d != 0;
            }
        if (set != RefSet::NN && f.kind != Kind::Planar422) {
          EXPECT_GT(differ, 0) << "no block was drawn";
        }
        EXPECT_TRUE(a.guardsIntact() && b.guardsIntact() && src.guardsIntact());
      }
    }
  }
}

// The standard set's block path bit for bit on noise of full range: lane
// offsets, row switching, rounding and the chroma gathered by the lanes,
// for every variant, with the last cell's wider room; the pixel path alone
// on the same noise.
TEST_F(KernelTest, StandardBlocksBitForBitOnNoise) {
  struct Warp {
    int variant;
    double m[9];
  } warps[] = {
      {0, {1.05, 0.08, 5, -0.06, 0.97, 9, 6e-4, 8e-4, 1}},
      {0, {0.9, -0.05, 12, 0.07, 1.1, 4, -5e-4, 3e-4, 1}},
      {1, {1.05, 0.08, 5, -0.07, 0.97, 12, 0, 0, 1}},
      {1, {0.8, -0.12, 20, 0.09, 0.85, 6, 0, 0, 1}},
      {2, {0.93, 0.11, 7.3, 0, 1.07, 5.6, 0, 0, 1}},
      {2, {1.21, -0.2, 15.9, 0, 0.7, 20.3, 0, 0, 1}},
  };
  const struct { const char *name; Kind kind; } formats8[] = {
      {"UINT8", Kind::Uint8}, {"YUV420_SEMIPLANAR", Kind::Semi}, {"YVU420_SEMIPLANAR", Kind::Semi},
      {"YUV420_PLANAR", Kind::Planar}};
  for (const Warp &wp : warps)
    for (const auto &f : formats8) {
      SCOPED_TRACE(std::string(f.name) + " variant " + std::to_string(wp.variant) + " m0 " + std::to_string(wp.m[0]));
      TestImage src(160, 128, fmt(f.name));
      fillNoise(src, 17);
      layGrid(96, 64, 16, wp.m);
      ASSERT_EQ(fen_Renderer2_setMode(&r, 0), FEN_OK);
      for (int pixel_only = 0; pixel_only < 2; pixel_only++) {
        TestImage got(96, 64, src.format), want(96, 64, src.format);
        got.fill([](int, int, int) { return 0x33; });
        want.fill([](int, int, int) { return 0x33; });
        fen_Renderer2_test_setPixelPathOnly(pixel_only);
        ASSERT_EQ(fen_Renderer2_render(&r, &got.img, &src.img, &grid), FEN_OK);
        model(src, want, f.kind, RefSet::Std, wp.variant, !pixel_only);
        const std::vector<uint8_t> g = got.bytes(), w = want.bytes();
        size_t at = 0;
        while (at < g.size() && g[at] == w[at]) at++;
        EXPECT_EQ(at, g.size()) << (pixel_only ? "pixel path" : "blocks") << ": first difference at byte " << at;
      }
      fen_Renderer2_test_setPixelPathOnly(0);
    }
}

// A half-pixel shift of a ramp: the bilinear sum's low byte is 128, so the
// block path rounds up and the pixel path truncates.
TEST_F(KernelTest, BlockPathRoundsPixelPathTruncates) {
  TestImage src(96, 32, fmt("UINT8")), dst(64, 16, fmt("UINT8"));
  src.fill([](int, int, int b) { return (uint8_t)b; });
  const double m[9] = {1, 0, 0.5, 0, 1, 0, 0, 0, 1};
  layGrid(64, 16, 32, m);
  for (int pixel_only = 0; pixel_only < 2; pixel_only++) {
    fen_Renderer2_test_setPixelPathOnly(pixel_only);
    ASSERT_EQ(fen_Renderer2_render(&r, &dst.img, &src.img, &grid), FEN_OK);
    for (int y = 0; y < 16; y++)
      for (int x = 0; x < 64; x++)  // the output's last cell leaves its last 8 columns to the pixel path
        ASSERT_EQ(dst.row(0, y)[x], x + (pixel_only || x >= 56 ? 0 : 1)) << x << "," << y;
  }
}

// Same-size identity: the pixel path's last column takes column w - 2.
TEST_F(KernelTest, LastColumnTakesItsNeighbour) {
  TestImage src(64, 32, fmt("UINT8")), dst(64, 32, fmt("UINT8"));
  fillNoise(src, 11);
  const double m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  layGrid(64, 32, 16, m);
  ASSERT_EQ(fen_Renderer2_render(&r, &dst.img, &src.img, &grid), FEN_OK);
  for (int y = 0; y < 32; y++) {
    EXPECT_EQ(memcmp(dst.row(0, y), src.row(0, y), 63), 0);
    EXPECT_EQ(dst.row(0, y)[63], src.row(0, y)[62]);
  }
}

// Boundary check: a cell partly outside the input is drawn with its outside
// column pairs left as they were; without the check it is skipped.
TEST_F(KernelTest, BoundaryTrimKeepsOutsidePairs) {
  for (const char *name : {"UINT8", "YUV420_SEMIPLANAR", "YUV420_PLANAR"}) {
    SCOPED_TRACE(name);
    TestImage src(64, 48, fmt(name)), dst(32, 32, fmt(name));
    fillNoise(src, 5);
    dst.fill([](int, int, int) { return 0x77; });
    const double m[9] = {1, 0, -5.5, 0, 1, 4, 0, 0, 1};
    layGrid(32, 32, 32, m);
    ASSERT_EQ(fen_Renderer2_render(&r, &dst.img, &src.img, &grid), FEN_OK);
    EXPECT_EQ(dst.row(0, 0)[10], 0x77) << "skipped without the check";
    ASSERT_EQ(fen_Renderer2_setBoundaryCheck(&r, 1), FEN_OK);
    ASSERT_EQ(fen_Renderer2_render(&r, &dst.img, &src.img, &grid), FEN_OK);
    TestImage want(32, 32, fmt(name));
    want.fill([](int, int, int) { return 0x77; });
    Model md{src, want,
             fmt(name) == fmt("UINT8")           ? Kind::Uint8
             : fmt(name) == fmt("YUV420_PLANAR") ? Kind::Planar
                                                 : Kind::Semi,
             RefSet::Std, true};
    const double q[8] = {-5.5, 4, 26.5, 4, -5.5, 36, 26.5, 36};
    fen_Renderer2_test_setPixelPathOnly(1);
    TestImage pix(32, 32, fmt(name));
    pix.fill([](int, int, int) { return 0x77; });
    ASSERT_EQ(fen_Renderer2_render(&r, &pix.img, &src.img, &grid), FEN_OK);
    md.cell(q, 0, 0, 32, 32);
    EXPECT_EQ(pix.bytes(), want.bytes());
    for (int y = 0; y < 32; y++)
      for (int x = 0; x < 6; x++) ASSERT_EQ(dst.row(0, y)[x], 0x77) << "trimmed pair " << x;
    EXPECT_NE(dst.row(0, 0)[8], 0x77);
    ASSERT_EQ(fen_Renderer2_setBoundaryCheck(&r, 0), FEN_OK);
    fen_Renderer2_test_setPixelPathOnly(0);
  }
}

// The row copies: a shift by (3.7, 2.2) copies by (3, 2) in luma and (1, 1)
// in chroma; spans beyond the input are moved inside (no check) or cut
// (check), never read outside.
TEST_F(KernelTest, RowCopies) {
  for (const char *name : {"YUV420_SEMIPLANAR", "YUV420_PLANAR"}) {
    SCOPED_TRACE(name);
    TestImage src(64, 48, fmt(name)), dst(32, 32, fmt(name)), want(32, 32, fmt(name));
    fillNoise(src, 9);
    ASSERT_EQ(fen_Renderer2_setMode(&r, FEN_RENDERER2_MODE_MEMCPY), FEN_OK);
    const double m[9] = {1, 0, 3.7, 0, 1, 2.2, 0, 0, 1};
    layGrid(32, 32, 16, m);
    ASSERT_EQ(fen_Renderer2_render(&r, &dst.img, &src.img, &grid), FEN_OK);
    for (int y = 0; y < 32; y++) ASSERT_EQ(memcmp(dst.row(0, y), src.row(0, y + 2) + 3, 32), 0);
    if (fmt(name) == fmt("YUV420_PLANAR")) {
      for (int y = 0; y < 16; y++) ASSERT_EQ(memcmp(dst.row(1, y), src.row(1, y + 1) + 1, 16), 0);
    }
    // Source spans past the right edge, directly through the kernel.
    dst.fill([](int, int, int) { return 0x11; });
    const double q[8] = {50.0, 40.0, 82.0, 40.0, 50.0, 72.0, 82.0, 72.0};
    const fen_RectInt32 rect{0, 0, 32, 32};
    fen_Renderer2_DrawArg arg{&dst.img, &src.img, q, &rect, 0};
    auto kernel = fmt(name) == fmt("YUV420_PLANAR") ? fen_Renderer2_Yuv420Planar_drawRectMemcpy
                                                    : fen_Renderer2_Yuv420Semiplanar_drawRectMemcpy;
    ASSERT_EQ(kernel(&arg), FEN_OK);
    EXPECT_EQ(memcmp(dst.row(0, 0), src.row(0, 40) + 32, 32), 0) << "span moved inside";
    EXPECT_EQ(memcmp(dst.row(0, 31), src.row(0, 47) + 32, 32), 0) << "rows clamped";
    dst.fill([](int, int, int) { return 0x11; });
    arg.boundary_check = 1;
    ASSERT_EQ(kernel(&arg), FEN_OK);
    EXPECT_EQ(memcmp(dst.row(0, 0), src.row(0, 40) + 50, 14), 0);
    EXPECT_EQ(dst.row(0, 0)[14], 0x11) << "outside part kept";
    EXPECT_EQ(dst.row(0, 10)[0], 0x11) << "rows beyond the input kept";
    EXPECT_TRUE(src.guardsIntact() && dst.guardsIntact());
  }
}

// Kernels refuse what they cannot draw safely, drawing nothing.
TEST_F(KernelTest, KernelArgumentChecks) {
  TestImage src(32, 32, fmt("YUV420_SEMIPLANAR")), dst(32, 32, fmt("YUV420_SEMIPLANAR")), u8(32, 32, fmt("UINT8"));
  const double q[8] = {0, 0, 16, 0, 0, 16, 16, 16};
  const fen_RectInt32 ok{0, 0, 16, 16}, outside{20, 20, 40, 40}, empty{4, 4, 4, 8};
  fen_Renderer2_DrawArg a{&dst.img, &src.img, q, &ok, 0};
  EXPECT_EQ(fen_Renderer2_Yuv420Semiplanar_drawRect(&a), FEN_OK);
  EXPECT_EQ(fen_Renderer2_Yuv420Semiplanar_drawRect(nullptr), FEN_ERROR_PARAM);
  a.p_rect = &outside;
  EXPECT_EQ(fen_Renderer2_Yuv420SemiplanarHQ_drawRect(&a), FEN_ERROR_PARAM);
  a.p_rect = &empty;
  EXPECT_EQ(fen_Renderer2_Yuv420SemiplanarNN_drawRect(&a), FEN_OK);
  a.p_rect = &ok;
  a.p_src_img = &u8.img;
  EXPECT_EQ(fen_Renderer2_Yuv420Semiplanar_drawRectParallel(&a), FEN_ERROR_PARAM);
  // Wild corners through a direct call stay inside the planes.
  const double wild[8] = {-1e30, 5e9, 1e12, -3, NAN, 7, 1e300, -1e300};
  fen_Renderer2_DrawArg w{&dst.img, &src.img, wild, &ok, 1};
  for (auto k : {fen_Renderer2_Yuv420Semiplanar_drawRect, fen_Renderer2_Yuv420SemiplanarHQ_drawRect,
                 fen_Renderer2_Yuv420SemiplanarNN_drawRect, fen_Renderer2_Yuv420Semiplanar_drawRectMemcpy}) {
    EXPECT_EQ(k(&w), FEN_OK);
    w.boundary_check = 0;
    EXPECT_EQ(k(&w), FEN_OK);
    w.boundary_check = 1;
  }
  EXPECT_TRUE(src.guardsIntact() && dst.guardsIntact());
}

}  // namespace

namespace {

// Vector and scalar blocks give the same bits over cell widths around the
// block width, at every lane phase, for every 8-bit format and set.
TEST_F(KernelTest, VectorAndScalarBlocksAgreeOverWidths) {
  for (const Format &f : formats()) {
    if (isFloat(f.kind) || f.kind == Kind::Planar422) continue;
    for (auto [mode, set] : modesOf(f.kind)) {
      if (set == RefSet::Copy) continue;
      ASSERT_EQ(fen_Renderer2_setMode(&r, mode), FEN_OK);
      for (int w : {6, 8, 10, 16, 18, 24, 32}) {
        for (double phase : {0.0, 0.3125, 0.71}) {
          SCOPED_TRACE(std::string(f.name) + " mode " + std::to_string(mode) + " width " + std::to_string(w));
          TestImage src(96, 64, fmt(f.name)), a(64, 32, src.format), b(64, 32, src.format);
          fillNoise(src, (unsigned)w);
          a.fill([](int, int, int) { return 0; });
          b.fill([](int, int, int) { return 0; });
          const double q[8] = {3 + phase, 2.25, 3 + phase + w * 1.1, 2.25 + w * 0.05,
                               2 + phase, 14.5, 2 + phase + w * 1.1, 14.5 + w * 0.05};
          const fen_RectInt32 rect{2, 2, 2 + w, 14};
          fen_Renderer2_test_setScalarBlocks(0);
          ASSERT_EQ(fen_Renderer2_drawRect(&r, &a.img, &src.img, q, &rect), FEN_OK);
          fen_Renderer2_test_setScalarBlocks(1);
          ASSERT_EQ(fen_Renderer2_drawRect(&r, &b.img, &src.img, q, &rect), FEN_OK);
          fen_Renderer2_test_setScalarBlocks(0);
          EXPECT_EQ(a.bytes(), b.bytes());
          EXPECT_TRUE(a.guardsIntact() && src.guardsIntact());
        }
      }
    }
  }
}

}  // namespace

namespace {

// Cases the block conditions send wholly to the pixel path, and the edges
// of a cell.
TEST_F(KernelTest, WholePixelPathCasesAndCellEdges) {
  struct Case {
    const char *what, *format;
    int mode;
    double q[8];
    fen_RectInt32 rect;
  } cases[] = {
      // A vertical step of a quarter pixel per pixel or more (general kernel).
      {"steep rows", "UINT8", 0, {2, 2, 30, 12, 1, 20, 31, 31}, {0, 0, 32, 16}},
      {"steep rows, semiplanar", "YUV420_SEMIPLANAR", 0, {2, 2, 30, 12, 1, 20, 31, 31}, {0, 0, 32, 16}},
      // A mirrored cell: negative horizontal step.
      {"mirrored packed", "YUV422_YUYV", 0, {40, 2, 8, 2, 40, 18, 8, 18}, {0, 0, 32, 16}},
      {"mirrored semiplanar", "YUV420_SEMIPLANAR", 1, {40, 2, 8, 2, 40, 18, 8, 18}, {0, 0, 32, 16}},
      {"mirrored uint8", "UINT8", 0, {40, 2, 8, 2.2, 40, 18, 8, 18.4}, {0, 0, 32, 16}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(fen_Renderer2_setMode(&r, c.mode), FEN_OK);
    TestImage src(64, 48, fmt(c.format)), a(32, 32, src.format), b(32, 32, src.format);
    fillNoise(src, 21);
    a.fill([](int, int, int) { return 0x5A; });
    b.fill([](int, int, int) { return 0x5A; });
    ASSERT_EQ(fen_Renderer2_drawRect(&r, &a.img, &src.img, c.q, &c.rect), FEN_OK);
    fen_Renderer2_test_setPixelPathOnly(1);
    ASSERT_EQ(fen_Renderer2_drawRect(&r, &b.img, &src.img, c.q, &c.rect), FEN_OK);
    fen_Renderer2_test_setPixelPathOnly(0);
    EXPECT_EQ(a.bytes(), b.bytes());
  }
  // A cell of odd height writes nothing below its last row.
  for (const Format &f : formats()) {
    SCOPED_TRACE(f.name);
    for (auto [mode, set] : modesOf(f.kind)) {
      ASSERT_EQ(fen_Renderer2_setMode(&r, mode), FEN_OK);
      TestImage src(64, 48, fmt(f.name)), d(32, 32, src.format);
      fillNoise(src, 3);
      d.fill([](int, int, int) { return 0x5A; });
      const double q[8] = {4, 4, 20, 4, 4, 11, 20, 11};
      const fen_RectInt32 rect{0, 0, 16, 7};
      ASSERT_EQ(fen_Renderer2_drawRect(&r, &d.img, &src.img, q, &rect), FEN_OK);
      for (int x = 0; x < d.row_bytes[0]; x++) ASSERT_EQ(d.row(0, 7)[x], 0x5A) << "mode " << mode;
      (void)set;
    }
  }
  // Nearest samples row j + 1 at the next row's own position: with a
  // vertical scale of 2 the two rows of a pair take rows two apart.
  ASSERT_EQ(fen_Renderer2_setMode(&r, FEN_RENDERER2_MODE_NN), FEN_OK);
  TestImage src(64, 64, fmt("YUV420_SEMIPLANAR")), d(32, 32, src.format);
  src.fill([](int p, int row, int) { return (uint8_t)(p == 0 ? row : 0); });
  const double q[8] = {0, 0, 32, 0, 0, 64, 32, 64};
  const fen_RectInt32 rect{0, 0, 32, 32};
  ASSERT_EQ(fen_Renderer2_drawRect(&r, &d.img, &src.img, q, &rect), FEN_OK);
  for (int y = 0; y < 32; y++) EXPECT_EQ(d.row(0, y)[5], 2 * y) << y;
}

}  // namespace
