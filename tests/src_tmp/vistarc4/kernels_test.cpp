// Row kernels, block renderers and the model's own warp against per-pixel
// evaluations of their sampling rules.
#include <gtest/gtest.h>

#include <math.h>

#include <random>
#include <vector>

#include "core/fen_env.h"
#include "vistarc4/fen_va4r.h"
#include "vistarc4/fen_vistarc4_blend.h"
#include "vistarc4/fen_vistarc4_image_func.h"
#include "vistarc4/fen_vistarc4_rectiline.h"

namespace {

struct Img {
  std::vector<fen_Uint8> px;
  fen_Image img;
  Img(int w, int h, const char *format, unsigned seed, int zero_every = 0) {
    px.resize((size_t)fen_Image_getSize(w, h, fen_Image_getImageFormat(format), 0));
    std::mt19937 rng(seed);
    for (size_t i = 0; i < px.size(); ++i) px[i] = (zero_every && i % zero_every == 0) ? 0 : (fen_Uint8)rng();
    fen_construct_Image(&img, nullptr);
    void *planes[2] = {px.data(), px.data() + fen_Image_getSize(w, h, fen_Image_getImageFormat(format), 2)};
    const fen_Int32 f = fen_Image_getImageFormat(format);
    EXPECT_EQ(fen_Image_init(&img, w, h, HAS_PLANE(f, 1) ? (void *)planes : px.data(), f),
              FEN_OK);
  }
  fen_Uint8 at(int x, int y, int bytes = 1, int c = 0) const { return px[(size_t)y * img.pitch + x * bytes + c]; }
};

// The sampling rules of each kernel, pixel by pixel.
int bilinear7(const Img &s, int x, int y) {
  const int i = x >> 15, j = y >> 15, fx = (x >> 8) & 127, fy = (y >> 8) & 127;
  return ((128 - fy) * ((128 - fx) * s.at(i, j) + fx * s.at(i + 1, j)) +
          fy * ((128 - fx) * s.at(i, j + 1) + fx * s.at(i + 1, j + 1)) + 8192) >> 14;
}
int bilinear15(const Img &s, int x, int y, int c, bool round) {
  const int i = x >> 15, j = y >> 15;
  const long long a = x & 0x7FFF, cc = y & 0x7FFF;
  const long long top = ((0x8000 - a) * s.at(i, j, 2, c) + a * s.at(i + 1, j, 2, c)) >> 10;
  const long long bot = ((0x8000 - a) * s.at(i, j + 1, 2, c) + a * s.at(i + 1, j + 1, 2, c)) >> 10;
  return (int)((((0x8000 - cc) * top + cc * bot) + (round ? 0x80000 : 0)) >> 20) & 0xFF;
}

TEST(Va4r, RowsFollowTheirSamplingRules) {
  using Fn = fen_Result (*)(FEN_VA4R_BLEND_ARGS);
  struct Case {
    const char *name;
    fen_Result (*render)(FEN_VA4R_RENDER_ARGS);
    Fn blend;
    int bytes;
    bool checked, nearest, round;
  };
  const Case cases[] = {
      {"render uint8", fen_VA4R_render_line_uint8, nullptr, 1, true, false, false},
      {"render uint8 nocare", fen_VA4R_render_line_uint8_nocare, nullptr, 1, false, false, false},
      {"render 88nn", fen_VA4R_render_line_uint88nn, nullptr, 2, true, true, false},
      {"render 88nn nocare", fen_VA4R_render_line_uint88nn_nocare, nullptr, 2, false, true, false},
      {"render 88 nocare", fen_VA4R_render_line_uint88_nocare, nullptr, 2, false, false, false},
      {"blend uint8", nullptr, fen_VA4R_blend_line_uint8, 1, true, false, false},
      {"blend uint8 nocare", nullptr, fen_VA4R_blend_line_uint8_nocare, 1, false, false, false},
      {"blend 88nn", nullptr, fen_VA4R_blend_line_uint88nn, 2, true, true, false},
      {"blend 88nn nocare", nullptr, fen_VA4R_blend_line_uint88nn_nocare, 2, false, true, false},
      {"blend 88", nullptr, fen_VA4R_blend_line_uint88, 2, true, false, false},
      {"blend 88 nocare", nullptr, fen_VA4R_blend_line_uint88_nocare, 2, false, false, true},
  };
  std::mt19937 rng(5);
  for (const Case &c : cases) {
    const int w = 40, h = 24;
    const Img src(w, h, c.bytes == 1 ? "UINT8" : "UINT88", 11, 7);
    for (int trial = 0; trial < 40; ++trial) {
      const int n = c.bytes * (1 + (int)(rng() % 30));
      const int pixels = n / c.bytes;
      // Checked rows may wander outside; unchecked rows stay inside.
      const int span = c.checked ? 50 : (w - 2) / 2;
      int x = (int)(rng() % ((c.checked ? w + 8 : 2) << 15)) - (c.checked ? 4 << 15 : 0);
      int y = (int)(rng() % ((c.checked ? h + 8 : h - 2) << 15)) - (c.checked ? 4 << 15 : 0);
      int dx = (int)(rng() % (span * 2048)) - (c.checked ? span * 1024 : 0), dy = (int)(rng() % 40000) - 20000;
      if (!c.checked) {
        x = 1 << 15;
        dx = (int)(((long long)(w - 3) << 15) / std::max(pixels, 1)) * (int)(rng() % 2);
        const long long last_y = y + (long long)dy * (pixels - 1);
        if (last_y < 0 || (last_y >> 15) >= h - 1) dy = 0;
      }
      const fen_Uint32 w0 = rng() % 0x8001, w1 = rng() % 0x8001;
      std::vector<fen_Uint8> got(n), want(n);
      for (int i = 0; i < n; ++i) got[i] = want[i] = (i % 5 == 0) ? 0 : (fen_Uint8)rng();
      const fen_Result r = c.render ? c.render(got.data(), n, &src.img, x, y, dx, dy)
                                    : c.blend(got.data(), n, &src.img, x, y, dx, dy, w0, w1);
      ASSERT_EQ(r, FEN_OK) << c.name << " trial " << trial;
      const int step1 = pixels ? ((int)w1 - (int)w0) / (c.bytes == 1 ? n : pixels) : 0;
      for (int k = 0; k < pixels; ++k) {
        const int px = x + k * dx, py = y + k * dy;
        const int hk = (int)w0 + k * step1;
        bool in;
        if (c.nearest)
          in = px + 0x4000 >= 0 && py + 0x4000 >= 0 && (px + 0x4000) >> 15 < w && (py + 0x4000) >> 15 < h;
        else
          in = px >= 0 && py >= 0 && (px >> 15) < w - 1 && (py >> 15) < h - 1;
        if (!in) continue;
        for (int ch = 0; ch < c.bytes; ++ch) {
          int v;
          bool any = true;
          if (c.bytes == 1) {
            v = bilinear7(src, px, py);
            const int i = px >> 15, j = py >> 15;
            any = src.at(i, j) | src.at(i + 1, j) | src.at(i, j + 1) | src.at(i + 1, j + 1);
          } else if (c.nearest) {
            v = src.at((px + 0x4000) >> 15, (py + 0x4000) >> 15, 2, ch);
          } else {
            v = bilinear15(src, px, py, ch, c.round);
          }
          fen_Uint8 &d = want[k * c.bytes + ch];
          if (c.render) {
            d = (fen_Uint8)(c.bytes == 1 && v == 0 && (!c.checked || any) ? 1 : v);
          } else if (c.bytes == 1) {
            const int o = d == 0 ? 128 : hk >> 8;
            d = (fen_Uint8)((o * v + (128 - o) * d + 64) >> 7);
          } else {
            d = (fen_Uint8)(((0x8000 - hk) * d + hk * v + 0x4000) >> 15);
          }
        }
      }
      ASSERT_EQ(got, want) << c.name << " trial " << trial;
    }
  }
}

TEST(Va4r, EdgesAndRefusals) {
  const Img src(8, 4, "UINT8", 3);
  std::vector<fen_Uint8> row(8, 77);
  ASSERT_EQ(fen_VA4R_render_line_uint8(row.data(), 8, &src.img, 0, 0, 0x8000, 0), FEN_OK);
  for (int k = 0; k < 7; ++k) EXPECT_EQ(row[k], src.at(k, 0) == 0 ? 1 : src.at(k, 0)) << k;
  EXPECT_EQ(row[7], 77);  // the last column has no right neighbour
  // Unchecked rows leaving the source are refused before anything is written.
  std::vector<fen_Uint8> before = row;
  EXPECT_EQ(fen_VA4R_render_line_uint8_nocare(row.data(), 8, &src.img, 0, 0, 0x8000, 0), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_VA4R_render_line_uint88nn_nocare(row.data(), 8, &src.img, -0x8000, 0, 0, 0), FEN_ERROR_PARAM);
  EXPECT_EQ(row, before);
  EXPECT_EQ(fen_VA4R_render_line_uint8(nullptr, 8, &src.img, 0, 0, 0, 0), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_VA4R_render_line_uint8(row.data(), 8, nullptr, 0, 0, 0, 0), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_VA4R_render_line_uint8(nullptr, 0, &src.img, 0, 0, 0, 0), FEN_OK);
  // Two-byte blends step the weight per pixel: 0 to 0x8000 over 8 pixels.
  const Img uv(16, 4, "UINT88", 9);
  std::vector<fen_Uint8> d(16, 0);
  ASSERT_EQ(fen_VA4R_blend_line_uint88nn(d.data(), 16, &uv.img, 0, 0, 0x8000, 0, 0, 0x8000), FEN_OK);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(d[2 * k], (4096 * k * uv.at(k, 0, 2) + 0x4000) >> 15) << k;
}

TEST(Vistarc4ImageFunc, Blocks) {
  const Img src(64, 64, "YVU420_SEMIPLANAR", 21);
  Img dst(64, 64, "YVU420_SEMIPLANAR", 22);
  // An identity 32 x 32 block reproduces the source block (rows before the last source row).
  const fen_Int32 dx[4] = {16 << 12, 48 << 12, 16 << 12, 48 << 12}, dy[4] = {8 << 12, 8 << 12, 40 << 12, 40 << 12};
  ASSERT_EQ(fen_Vistarc4ImageFunc_renderPartial(&dst.img, dx, dy, &src.img, dx, dy), FEN_OK);
  for (int y = 8; y < 40; ++y)
    for (int x = 16; x < 48; ++x) {
      const int s = src.at(x, y);
      const bool any = s | src.at(x + 1, y) | src.at(x, y + 1) | src.at(x + 1, y + 1);
      ASSERT_EQ(dst.at(x, y), s == 0 && any ? 1 : s) << x << "," << y;
    }
  const fen_Uint8 *uv_s = src.px.data() + 64 * 64, *uv_d = dst.px.data() + 64 * 64;
  for (int y = 4; y < 20; ++y)
    for (int x = 16; x < 48; ++x) ASSERT_EQ(uv_d[y * 64 + x], uv_s[y * 64 + x]) << x << "," << y;
  // Refusals and empty blocks.
  Img rgb(64, 64, "RGB888", 1);
  EXPECT_EQ(fen_Vistarc4ImageFunc_renderPartial(&rgb.img, dx, dy, &src.img, dx, dy), FEN_ERROR_UNSUPPORTED);
  const fen_Int32 outside[4] = {40 << 12, 72 << 12, 40 << 12, 72 << 12};
  EXPECT_EQ(fen_Vistarc4ImageFunc_renderPartial(&dst.img, outside, dy, &src.img, dx, dy), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_Vistarc4ImageFunc_renderPartial(&dst.img, dx, nullptr, &src.img, dx, dy), FEN_ERROR_PARAM);
  const std::vector<fen_Uint8> kept = dst.px;
  const fen_Int32 flat[4] = {8 << 12, 8 << 12, 8 << 12, 8 << 12};
  EXPECT_EQ(fen_Vistarc4ImageFunc_renderPartial(&dst.img, dx, flat, &src.img, dx, dy), FEN_OK);
  // drawPartial fills only empty pixels: a destination without any changes nothing.
  Img full(64, 64, "YVU420_SEMIPLANAR", 23);
  for (int i = 0; i < 64 * 64; ++i) full.px[i] |= 1;
  const std::vector<fen_Uint8> full_before = full.px;
  EXPECT_EQ(fen_Vistarc4ImageFunc_drawPartial(&full.img, dx, dy, &src.img, dx, dy), FEN_OK);
  EXPECT_EQ(full.px, full_before);
  // ... and into an empty one it copies the nearest source pixels.
  Img empty(64, 64, "YVU420_SEMIPLANAR", 24);
  std::fill(empty.px.begin(), empty.px.begin() + 64 * 64, 0);
  EXPECT_EQ(fen_Vistarc4ImageFunc_drawPartial(&empty.img, dx, dy, &src.img, dx, dy), FEN_OK);
  for (int y = 8; y < 40; ++y)
    for (int x = 16; x < 48; ++x) ASSERT_EQ(empty.at(x, y), src.at(x, y)) << x << "," << y;
  // The unchecked form draws the same identity block.
  Img nocare(64, 64, "YVU420_SEMIPLANAR", 22);
  ASSERT_EQ(fen_Vistarc4ImageFunc_drawPartial_nocare(&nocare.img, dx, dy, &src.img, dx, dy), FEN_OK);
  for (int y = 8; y < 40; ++y)
    for (int x = 16; x < 48; ++x) ASSERT_EQ(nocare.at(x, y), src.at(x, y) == 0 ? 1 : src.at(x, y));
}

// Identity reproduces the luma plane and samples chroma a quarter chroma
// row below each pair; a shift follows bilinear sampling with 0 outside; an
// odd height keeps its last row.
TEST(Vistarc4ImageFunc, ProjectiveRender) {
  Img src(100, 41, "YVU420_SEMIPLANAR", 41);
  for (int y = 0; y < 41; ++y)
    for (int x = 0; x < 100; ++x) src.px[(size_t)y * src.img.pitch + x] = (fen_Uint8)(128 + 90 * sin(x / 6.0 + y / 9.0));
  fen_Mvec8Real id = {{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}};
  Img dst(100, 41, "YVU420_SEMIPLANAR", 42);
  const std::vector<fen_Uint8> before = dst.px;
  ASSERT_EQ(fen_Vistarc4ImageFunc_render(nullptr, nullptr, &dst.img, &src.img, &id), FEN_OK);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 100; ++x) ASSERT_EQ(dst.at(x, y), src.at(x, y)) << x << "," << y;
  for (int x = 0; x < 100; ++x) ASSERT_EQ(dst.at(x, 40), before[(size_t)40 * dst.img.pitch + x]);
  const fen_Uint8 *cs = static_cast<const fen_Uint8 *>(src.img.p_dat_u), *cd = static_cast<const fen_Uint8 *>(dst.img.p_dat_u);
  for (int t = 0; t < 19; ++t)
    for (int b = 0; b < 98; ++b) {
      const double want = 0.75 * cs[t * src.img.pitch_u + b] + 0.25 * cs[(t + 1) * src.img.pitch_u + b];
      ASSERT_NEAR(cd[t * dst.img.pitch_u + b], want, 1.0) << b << "," << t;
    }
  fen_Mvec8Real shift = {{1, 0, 3.5, 0, 1, -2, 0, 0, 1}, {0, 0, 0}};
  ASSERT_EQ(fen_Vistarc4ImageFunc_render(nullptr, nullptr, &dst.img, &src.img, &shift), FEN_OK);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 100; ++x) {
      const double sx = x + 3.5, sy = y - 2;
      double want = 0;
      if (sy >= 0 && sx < 99) want = 0.5 * src.at((int)sx, (int)sy) + 0.5 * src.at((int)sx + 1, (int)sy);
      else if (sy >= 0 && sx < 100) want = src.at(99, (int)sy);
      ASSERT_NEAR(dst.at(x, y), want, 1.0) << x << "," << y;
    }
  Img rgb(100, 41, "RGB888", 1);
  EXPECT_EQ(fen_Vistarc4ImageFunc_render(nullptr, nullptr, &rgb.img, &src.img, &id), FEN_ERROR_UNSUPPORTED);
  EXPECT_EQ(fen_Vistarc4ImageFunc_render(nullptr, nullptr, &dst.img, &src.img, nullptr), FEN_ERROR_PARAM);
}

// Blending: an empty destination takes the source (A = 128 everywhere); a
// weight of 255 takes it too, a weight of 0 keeps a non-empty destination;
// a neutral colour image changes nothing; the floor of 1 only where asked.
TEST(Vistarc4Blend, PerPixelForms) {
  const Img src(64, 64, "YVU420_SEMIPLANAR", 51);
  const fen_Int32 dx[4] = {8 << 12, 40 << 12, 8 << 12, 40 << 12}, dy[4] = {4 << 12, 4 << 12, 36 << 12, 36 << 12};
  const fen_Int32 sx[4] = {(10 << 12) + 1000, (42 << 12) + 1000, (10 << 12) + 1000, (42 << 12) + 1000};
  const fen_Int32 sy[4] = {(6 << 12) + 700, (6 << 12) + 700, (38 << 12) + 700, (38 << 12) + 700};
  Img w255(32, 32, "UINT8", 1), w0(32, 32, "UINT8", 2), neutral(64, 64, "YVU420_SEMIPLANAR", 3);
  std::fill(w255.px.begin(), w255.px.end(), 255);
  std::fill(w0.px.begin(), w0.px.end(), 0);
  std::fill(neutral.px.begin(), neutral.px.end(), 128);
  const fen_Int32 half = 0x4000;  // weight image at half the source resolution
  auto sampled = [&](int x, int y) {
    const long long u = sx[0] + (long long)(x - 8) * ((sx[1] - sx[0]) / 32), v = sy[0] + (long long)(y - 4) * ((sy[2] - sy[0]) / 32);
    const int i = (int)(u >> 12), j = (int)(v >> 12), fx = (int)(u >> 5) & 127, fy = (int)(v >> 5) & 127;
    return ((128 - fy) * ((128 - fx) * src.at(i, j) + fx * src.at(i + 1, j)) +
            fy * ((128 - fx) * src.at(i, j + 1) + fx * src.at(i + 1, j + 1)) + 8192) >> 14;
  };
  struct Case {
    const char *name;
    bool empty_dst;
    const Img *weight;
    bool colour;
  };
  const Case cases[] = {{"empty", true, &w0, false}, {"weight 255", false, &w255, false},
                        {"weight 0", false, &w0, false}, {"neutral colour", false, &w255, true}};
  for (const Case &c : cases) {
    Img dst(64, 64, "YVU420_SEMIPLANAR", 52);
    for (int i = 0; i < 64 * 64; ++i) dst.px[i] = c.empty_dst ? 0 : (fen_Uint8)(dst.px[i] | 1);
    const std::vector<fen_Uint8> before = dst.px;
    const fen_Result r = c.colour ? fen_Vistarc4ImageFunc_blendPartial_wCC(&dst.img, dx, dy, &src.img, sx, sy, &c.weight->img,
                                                                          half, half, &neutral.img, 0x8000, 0x8000)
                                  : fen_Vistarc4ImageFunc_blendPartial(&dst.img, dx, dy, &src.img, sx, sy, &c.weight->img,
                                                                       half, half);
    ASSERT_EQ(r, FEN_OK) << c.name;
    const bool keeps = c.weight == &w0 && !c.empty_dst;
    for (int y = 4; y < 36; ++y)
      for (int x = 8; x < 40; ++x) {
        const int want = keeps ? before[(size_t)y * 64 + x] : std::max(sampled(x, y), 1);
        ASSERT_EQ(dst.at(x, y), want) << c.name << " " << x << "," << y;
      }
  }
  // The row-kernel form with a full weight takes the same samples.
  Img full(64, 64, "YVU420_SEMIPLANAR", 57);
  for (int i = 0; i < 64 * 64; ++i) full.px[i] |= 1;
  ASSERT_EQ(fen_Vistarc4ImageFunc_blendPartial_nocare2(&full.img, dx, dy, &src.img, sx, sy, &w255.img, half, half), FEN_OK);
  for (int y = 4; y < 36; ++y)
    for (int x = 8; x < 40; ++x) ASSERT_EQ(full.at(x, y), sampled(x, y)) << "nocare2 " << x << "," << y;
  const fen_Int32 far[4] = {60 << 12, 92 << 12, 60 << 12, 92 << 12};
  EXPECT_EQ(fen_Vistarc4ImageFunc_blendPartial_nocare2(&full.img, dx, dy, &src.img, far, sy, &w255.img, half, half),
            FEN_ERROR_PARAM);
  // Row-buffer forms: a full weight gives the block renderer's pixels, a
  // zero weight keeps a non-empty destination; a block wider than the row
  // buffers is refused.
  using RowForm = fen_Result (*)(fen_Image *, const fen_Int32 *, const fen_Int32 *, const fen_Image *, const fen_Int32 *,
                                 const fen_Int32 *, const fen_Image *, fen_Int32, fen_Int32);
  for (RowForm form : {fen_Vistarc4ImageFunc_blendPartial_, fen_Vistarc4ImageFunc_blendPartial_nocare}) {
    Img rendered(64, 64, "YVU420_SEMIPLANAR", 58), blended(64, 64, "YVU420_SEMIPLANAR", 58), kept(64, 64, "YVU420_SEMIPLANAR", 58);
    for (Img *im : {&rendered, &blended, &kept})
      for (int i = 0; i < 64 * 64; ++i) im->px[i] |= 1;
    const std::vector<fen_Uint8> kept_before = kept.px;
    ASSERT_EQ(fen_Vistarc4ImageFunc_renderPartial(&rendered.img, dx, dy, &src.img, sx, sy), FEN_OK);
    ASSERT_EQ(form(&blended.img, dx, dy, &src.img, sx, sy, &w255.img, half, half), FEN_OK);
    ASSERT_EQ(form(&kept.img, dx, dy, &src.img, sx, sy, &w0.img, half, half), FEN_OK);
    EXPECT_EQ(blended.px, rendered.px);
    EXPECT_EQ(kept.px, kept_before);
    const fen_Int32 wide[4] = {0, 129 << 12, 0, 129 << 12};
    Img big(256, 64, "YVU420_SEMIPLANAR", 59);
    EXPECT_EQ(form(&big.img, wide, dy, &src.img, sx, sy, &w0.img, 0x8000, 0x8000), FEN_ERROR_PARAM);
  }
  // blockRender: no weight renders; weight corners at half the source's
  // equal the scaled form; a colour image alone draws nothing.
  {
    Img rendered(64, 64, "YVU420_SEMIPLANAR", 61), block(64, 64, "YVU420_SEMIPLANAR", 61), scaled(64, 64, "YVU420_SEMIPLANAR", 61);
    for (Img *im : {&rendered, &block, &scaled})
      for (int i = 0; i < 64 * 64; ++i) im->px[i] |= 1;
    ASSERT_EQ(fen_Vistarc4ImageFunc_renderPartial(&rendered.img, dx, dy, &src.img, sx, sy), FEN_OK);
    for (auto form : {fen_Vistarc4ImageFunc_blockRender, fen_Vistarc4ImageFunc_blockRender_nocare}) {
      Img b(64, 64, "YVU420_SEMIPLANAR", 61);
      for (int i = 0; i < 64 * 64; ++i) b.px[i] |= 1;
      ASSERT_EQ(form(&b.img, 8, 4, 32, 32, &src.img, sx, sy, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), FEN_OK);
      EXPECT_EQ(b.px, rendered.px);
      const std::vector<fen_Uint8> kept = b.px;
      ASSERT_EQ(form(&b.img, 8, 4, 32, 32, &src.img, sx, sy, nullptr, nullptr, nullptr, &neutral.img, sx, sy), FEN_OK);
      EXPECT_EQ(b.px, kept);
    }
    fen_Int32 wx[4], wy[4];
    for (int k = 0; k < 4; ++k) {
      wx[k] = sx[k] / 2;
      wy[k] = sy[k] / 2;
    }
    Img w_mid(32, 32, "UINT8", 62);
    ASSERT_EQ(fen_Vistarc4ImageFunc_blockRender(&block.img, 8, 4, 32, 32, &src.img, sx, sy, &w_mid.img, wx, wy, nullptr,
                                                nullptr, nullptr),
              FEN_OK);
    ASSERT_EQ(fen_Vistarc4ImageFunc_blendPartial_(&scaled.img, dx, dy, &src.img, sx, sy, &w_mid.img, half, half), FEN_OK);
    int worst = 0;
    for (size_t i = 0; i < block.px.size(); ++i) worst = std::max(worst, abs(block.px[i] - scaled.px[i]));
    EXPECT_LE(worst, 3);  // the weight rows' own stepping rounds apart from the scaled positions
  }
  Img cc(64, 64, "YVU420_SEMIPLANAR", 60), plain(64, 64, "YVU420_SEMIPLANAR", 60);
  ASSERT_EQ(fen_Vistarc4ImageFunc_blendPartial_wCC_nocare(&cc.img, dx, dy, &src.img, sx, sy, &w255.img, half, half,
                                                          &neutral.img, 0x8000, 0x8000),
            FEN_OK);
  ASSERT_EQ(fen_Vistarc4ImageFunc_blendPartial_nocare(&plain.img, dx, dy, &src.img, sx, sy, &w255.img, half, half), FEN_OK);
  for (int y = 4; y < 36; ++y)
    for (int x = 8; x < 40; ++x) ASSERT_EQ(cc.at(x, y), std::max<int>(plain.at(x, y), 1)) << x << "," << y;
  // A chroma offset of +10 moves the blended chroma (weight 255) by 10, within 0..255.
  Img warm(64, 64, "YVU420_SEMIPLANAR", 63), shifted(64, 64, "YVU420_SEMIPLANAR", 60);
  std::fill(warm.px.begin(), warm.px.begin() + 64 * 64, 128);
  std::fill(warm.px.begin() + 64 * 64, warm.px.end(), 138);
  ASSERT_EQ(fen_Vistarc4ImageFunc_blendPartial_wCC_nocare(&shifted.img, dx, dy, &src.img, sx, sy, &w255.img, half, half,
                                                          &warm.img, 0x8000, 0x8000),
            FEN_OK);
  const fen_Uint8 *pc = static_cast<const fen_Uint8 *>(plain.img.p_dat_u), *sc = static_cast<const fen_Uint8 *>(shifted.img.p_dat_u);
  for (int t = 2; t < 18; ++t)
    for (int b = 8; b < 40; ++b)
      ASSERT_EQ(sc[t * 64 + b], std::min(pc[t * 64 + b] + 10, 255)) << b << "," << t;
  Img dst(64, 64, "YVU420_SEMIPLANAR", 53);
  const fen_Int32 thin[4] = {8 << 12, (8 << 12) + 4095, 8 << 12, (8 << 12) + 4095};
  const std::vector<fen_Uint8> before = dst.px;
  EXPECT_EQ(fen_Vistarc4ImageFunc_blendPartial(&dst.img, thin, dy, &src.img, sx, sy, &w0.img, half, half), FEN_OK);
  EXPECT_EQ(dst.px, before);
  Img zero_src(64, 64, "YVU420_SEMIPLANAR", 54);
  std::fill(zero_src.px.begin(), zero_src.px.begin() + 64 * 64, 0);
  Img empty(64, 64, "YVU420_SEMIPLANAR", 55);
  std::fill(empty.px.begin(), empty.px.begin() + 64 * 64, 0);
  ASSERT_EQ(fen_Vistarc4ImageFunc_blendPartial_nocare_org(&empty.img, dx, dy, &zero_src.img, sx, sy, &w0.img, half, half),
            FEN_OK);
  EXPECT_EQ(empty.at(20, 20), 0);  // the unfloored form may write 0
  ASSERT_EQ(fen_Vistarc4ImageFunc_blendPartial(&empty.img, dx, dy, &zero_src.img, sx, sy, &w0.img, half, half), FEN_OK);
  EXPECT_EQ(empty.at(20, 20), 1);
  Img rgb(64, 64, "RGB888", 56);
  EXPECT_EQ(fen_Vistarc4ImageFunc_blendPartial(&rgb.img, dx, dy, &src.img, sx, sy, &w0.img, half, half), FEN_ERROR_UNSUPPORTED);
}

// The model's own warp: zero coefficients sample every pixel at its own
// position up to the inverse table's single-precision rounding, which can
// put a block corner 1/4096 pixel short of its node (1 / 128 of the
// neighbour in the 7-bit weights: within 1 level on a smooth frame); in place equals out of
// place.
TEST(Vistarc4Rectiline, ProcessWarpsBlocks) {
  std::vector<unsigned char> arena(1 << 20);
  fen_Env env;
  ASSERT_EQ(fen_construct_Env(&env, arena.data(), (fen_Uint32)arena.size()), FEN_OK);
  fen_Vistarc4Rectiline m;
  fen_construct_Vistarc4Rectiline(&m, &env);
  const float zero[4] = {0, 0, 0, 0}, barrel[4] = {-0.2f, 0.05f, 0, 0};
  ASSERT_EQ(fen_Vistarc4Rectiline_process(&m, nullptr, nullptr), FEN_ERROR_PARAM);
  ASSERT_EQ(fen_Vistarc4Rectiline_setParam4(&m, zero), FEN_OK);
  Img src(96, 72, "UINT8", 31);
  for (int y = 0; y < 72; ++y)
    for (int x = 0; x < 96; ++x) src.px[(size_t)y * 96 + x] = (fen_Uint8)(128 + 100 * sin(x / 7.0) * cos(y / 9.0));
  Img dst(96, 72, "UINT8", 32);
  ASSERT_EQ(fen_Vistarc4Rectiline_process(&m, &dst.img, const_cast<fen_Image *>(&src.img)), FEN_OK);
  for (int y = 0; y < 71; ++y)
    for (int x = 0; x < 95; ++x) {
      const int s = src.at(x, y);
      const bool any = s | src.at(x + 1, y) | src.at(x, y + 1) | src.at(x + 1, y + 1);
      ASSERT_NEAR(dst.at(x, y), s == 0 && any ? 1 : s, 1) << x << "," << y;
    }
  ASSERT_EQ(fen_Vistarc4Rectiline_setParam4(&m, barrel), FEN_OK);
  Img out(96, 72, "UINT8", 33), inplace = src;
  inplace.img.p_dat = inplace.px.data();
  ASSERT_EQ(fen_Vistarc4Rectiline_process(&m, &out.img, const_cast<fen_Image *>(&src.img)), FEN_OK);
  ASSERT_EQ(fen_Vistarc4Rectiline_process(&m, &inplace.img, &inplace.img), FEN_OK);
  EXPECT_EQ(out.px, inplace.px);
  EXPECT_EQ(fen_destruct_Vistarc4Rectiline(&m), FEN_OK);
  EXPECT_EQ(fen_destruct_Env(&env), FEN_OK);
}

}  // namespace
