// Whole-image panorama operations against direct per-pixel evaluations.
#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>
#include <string.h>

#include <memory>
#include <random>
#include <vector>

#include "core/fen_env.h"
#include "vistarc4/fen_vistarc4_panorama.h"

namespace {

struct Img {
  std::vector<fen_Uint8> px;
  fen_Image img;
  Img(int w, int h, const char *format, unsigned seed) {
    const fen_Int32 f = fen_Image_getImageFormat(format);
    px.resize((size_t)fen_Image_getSize(w, h, f, 0));
    std::mt19937 rng(seed);
    for (auto &p : px) p = (fen_Uint8)rng();
    void *planes[2] = {px.data(), px.data() + fen_Image_getSize(w, h, fen_Image_getImageFormat(format), 2)};
    fen_construct_Image(&img, nullptr);
    EXPECT_EQ(fen_Image_init(&img, w, h, HAS_PLANE(f, 1) ? (void *)planes : px.data(), f), FEN_OK);
  }
  fen_Uint8 &at(int x, int y) { return px[(size_t)y * img.pitch + x]; }
};

// A started executor of n threads in its own arena.
struct Threads {
  std::vector<unsigned char> arena = std::vector<unsigned char>(1 << 20);
  fen_Env env;
  fen_ParallelExecutor executor;
  explicit Threads(int n) {
    EXPECT_EQ(fen_construct_Env(&env, arena.data(), (fen_Uint32)arena.size()), FEN_OK);
    EXPECT_EQ(fen_construct_ParallelExecutor(&executor, &env), FEN_OK);
    EXPECT_EQ(fen_ParallelExecutor_init(&executor, n, 16), FEN_OK);
  }
  ~Threads() { EXPECT_EQ(fen_destruct_ParallelExecutor(&executor), FEN_OK); }
};

TEST(Vistarc4Panorama, CopiesFloorsAndMerges) {
  Img src(37, 21, "UINT8", 1), dst(30, 25, "UINT8", 2), uv(30, 20, "UINT88", 3), a(30, 20, "UINT8", 4),
      b(30, 20, "UINT8", 5);
  for (int x = 0; x < 37; ++x) src.at(x, 3) = 0;
  const std::vector<fen_Uint8> dst_before = dst.px;
  ASSERT_EQ(fen_VA4_max1(nullptr, &dst.img, &src.img), FEN_OK);
  for (int y = 0; y < 25; ++y)
    for (int x = 0; x < 30; ++x)
      ASSERT_EQ(dst.at(x, y), y < 21 ? std::max<int>(src.at(x, y), 1) : dst_before[(size_t)y * 30 + x]);
  ASSERT_EQ(fen_Vistarc4ImageFunc_cpy_uint8(nullptr, &dst.img, &src.img), FEN_OK);
  for (int y = 0; y < 21; ++y) ASSERT_EQ(memcmp(&dst.at(0, y), &src.at(0, y), 30), 0);
  ASSERT_EQ(fen_Vistarc4ImageFunc_mergeUV(nullptr, &uv.img, &a.img, &b.img), FEN_OK);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) {
      ASSERT_EQ(uv.px[(size_t)y * 60 + 2 * x], a.at(x, y));
      ASSERT_EQ(uv.px[(size_t)y * 60 + 2 * x + 1], b.at(x, y));
    }
  Img big(40, 20, "UINT88", 6);
  EXPECT_EQ(fen_Vistarc4ImageFunc_mergeUV(nullptr, &big.img, &a.img, &b.img), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_VA4_max1(nullptr, nullptr, &src.img), FEN_ERROR_PARAM);
}

// Same size reproduces the source; other sizes follow bilinear
// interpolation at aligned pixel centres within one level.
TEST(Vistarc4Panorama, Resize) {
  Img src(64, 48, "UINT8", 7);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) src.at(x, y) = (fen_Uint8)(128 + 90 * sin(x / 5.0) * cos(y / 7.0));
  Img same(64, 48, "UINT8", 8);
  ASSERT_EQ(fen_Vistarc4ImageFunc_resizeImage(nullptr, &same.img, &src.img), FEN_OK);
  EXPECT_EQ(same.px, src.px);
  for (auto [w, h] : {std::pair{100, 70}, std::pair{40, 31}}) {
    Img dst(w, h, "UINT8", 9);
    ASSERT_EQ(fen_Vistarc4ImageFunc_resizeImage(nullptr, &dst.img, &src.img), FEN_OK);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const double sx = std::clamp((x + 0.5) * 64 / w - 0.5, 0.0, 63.0), sy = std::clamp((y + 0.5) * 48 / h - 0.5, 0.0, 47.0);
        const int i = std::min((int)sx, 62), j = std::min((int)sy, 46);
        const double fx = sx - i, fy = sy - j;
        const double want = (1 - fy) * ((1 - fx) * src.at(i, j) + fx * src.at(i + 1, j)) +
                            fy * ((1 - fx) * src.at(i, j + 1) + fx * src.at(i + 1, j + 1));
        ASSERT_NEAR(dst.at(x, y), want, 1.6) << w << "x" << h << " at " << x << "," << y;
      }
  }
}

TEST(Vistarc4Panorama, SeparableResize) {
  std::vector<unsigned char> arena(1 << 16);
  fen_Env env;
  ASSERT_EQ(fen_construct_Env(&env, arena.data(), (fen_Uint32)arena.size()), FEN_OK);
  Img src(64, 48, "UINT8", 7);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) src.at(x, y) = (fen_Uint8)(128 + 90 * sin(x / 5.0) * cos(y / 7.0));
  Img same(64, 48, "UINT8", 8), one(100, 70, "UINT8", 9), two(100, 70, "UINT8", 10);
  ASSERT_EQ(fen_Vistarc4ImageFunc_resizeImage_uint8(nullptr, &env, &same.img, &src.img), FEN_OK);
  EXPECT_EQ(same.px, src.px);
  ASSERT_EQ(fen_Vistarc4ImageFunc_resizeImage_uint8(nullptr, &env, &one.img, &src.img), FEN_OK);
  ASSERT_EQ(fen_Vistarc4ImageFunc_resizeImage(nullptr, &two.img, &src.img), FEN_OK);
  for (size_t i = 0; i < one.px.size(); ++i) ASSERT_NEAR(one.px[i], two.px[i], 2) << i;  // 15- vs 7-bit weights
  std::vector<unsigned char> small(256);
  fen_Env tiny;
  ASSERT_EQ(fen_construct_Env(&tiny, small.data(), (fen_Uint32)small.size()), FEN_OK);
  EXPECT_EQ(fen_Vistarc4ImageFunc_resizeImage_uint8(nullptr, &tiny, &one.img, &src.img), FEN_ERROR_MALLOC);
  EXPECT_EQ(fen_destruct_Env(&env), FEN_OK);
}

// Sharpening along a direction: the mean of the samples along it is pushed
// away from the centre pixel; without a direction the source is copied with
// 0 raised to 1.
TEST(Vistarc4Panorama, DirectionalSharpening) {
  Img src(40, 30, "UINT8", 13), dst(40, 30, "UINT8", 14);
  for (int x = 0; x < 40; ++x) src.at(x, 5) = 0;
  ASSERT_EQ(fen_Vistarc4ImageFunc_unsharp_dir_pel(nullptr, &dst.img, &src.img, 0, 0), FEN_OK);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(dst.at(x, y), std::max<int>(src.at(x, y), 1));
  struct Case {
    int dx, dy, n;
  };
  for (const Case c : {Case{3, 1, 3}, Case{-2, 4, 4}, Case{40, -5, 32}}) {
    Img big(80, 80, "UINT8", 15), out(80, 80, "UINT8", 16);
    ASSERT_EQ(fen_Vistarc4ImageFunc_unsharp_dir_pel(nullptr, &out.img, &big.img, c.dx, c.dy), FEN_OK);
    const int dx = std::clamp(c.dx, -32, 32), dy = std::clamp(c.dy, -32, 32), n = c.n, g = 2 * (n - 1);
    for (int y = 0; y < 80; ++y)
      for (int x = 0; x < 80; ++x) {
        int want = std::max<int>(big.at(x, y), 1);
        if (n < y && y < 80 - n && g > 1 && x >= n && x < 80 - n) {
          const int l = big.at(x, y);
          int t = 0;
          for (int i = 1; i < n; ++i) t += big.at(x + dx * i / n, y + dy * i / n) + big.at(x - dx * i / n, y - dy * i / n);
          const int m = 8 * l + (int)(((long long)(32768 / (g + 1)) * 32 * (g * l - t) + 16384) >> 15) + 4;
          want = m > 7 ? std::min(m >> 3, 255) : 1;
        }
        ASSERT_EQ(out.at(x, y), want) << c.dx << "," << c.dy << " at " << x << "," << y;
      }
  }
}

// The unsharp mask against a direct per-pixel evaluation of the two
// separable filters; amount 0 leaves the frame; bands on threads agree.
TEST(Vistarc4Panorama, UnsharpMask) {
  std::vector<unsigned char> arena(1 << 20);
  fen_Env env;
  ASSERT_EQ(fen_construct_Env(&env, arena.data(), (fen_Uint32)arena.size()), FEN_OK);
  const int w = 45, h = 29;
  Img src(w, h, "UINT8", 71);
  auto taps = [](double sigma, int out[5]) {
    const double d = 2 * sigma * sigma, e1 = exp(-1 / d), e4 = exp(-4 / d), s = 1 + 2 * e1 + 2 * e4;
    const int t1 = (int)(32768 * e1 / s + 1), t2 = (int)(32768 * e4 / s + 1);
    const int k[5] = {t2, t1, -(32768 + 2 * t1 + 2 * t2), t1, t2};
    std::copy(k, k + 5, out);
  };
  auto filtered = [&](int sigma_h_tap[5], int sigma_v_tap[5], int x, int y) {
    long long sum = 16384;
    for (int j = -2; j <= 2; ++j) {
      const int r = std::clamp(y + j, 0, h - 1);
      int hsum = 512;
      for (int i = -2; i <= 2; ++i) hsum += sigma_h_tap[i + 2] * src.at(std::clamp(x + i, 0, w - 1), r);
      sum += (long long)sigma_v_tap[j + 2] * (int16_t)(hsum >> 10);
    }
    return sum >> 15;
  };
  const double sa = 1.0, sb = 2.5, amount = 3.7;
  int ha[5], hb[5], va[5], vb[5];
  taps(sa * 1.2, ha), taps(sb * 1.2, hb), taps(sa / 1.2, va), taps(sb / 1.2, vb);
  Threads ex(3);
  for (fen_ParallelExecutor *e : {static_cast<fen_ParallelExecutor *>(nullptr), &ex.executor}) {
    Img dst(w, h, "UINT8", 72), same(w, h, "UINT8", 73);
    ASSERT_EQ(fen_VA4_unsharp(e, &env, &dst.img, &src.img, 1, sa, sb, amount), FEN_OK);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const long long c = 3 * (filtered(hb, vb, x, y) - filtered(ha, va, x, y));
        const long long hh = (c + 128) >> 8;
        const long long want = std::clamp<long long>((32 * src.at(x, y) + hh - std::clamp<long long>(hh, -8, 8) + 16) >> 5, 0, 255);
        ASSERT_EQ(dst.at(x, y), want) << x << "," << y;
      }
    ASSERT_EQ(fen_VA4_unsharp(e, &env, &same.img, &src.img, 0, sa, sb, 0.0), FEN_OK);
    EXPECT_EQ(same.px, src.px);
  }
  Img narrow(6, 8, "UINT8", 74), narrow_out(6, 8, "UINT8", 75), out(w, h, "UINT8", 76);
  EXPECT_EQ(fen_VA4_unsharp(nullptr, &env, &narrow_out.img, &narrow.img, 0, 1, 2, 1), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_VA4_unsharp(nullptr, &env, &out.img, &src.img, 0, 1, 2, NAN), FEN_ERROR_PARAM);
  std::vector<unsigned char> small(512);
  fen_Env tiny;
  ASSERT_EQ(fen_construct_Env(&tiny, small.data(), (fen_Uint32)small.size()), FEN_OK);
  EXPECT_EQ(fen_VA4_unsharp(nullptr, &tiny, &out.img, &src.img, 0, 1, 2, 1), FEN_ERROR_MALLOC);
  EXPECT_EQ(fen_destruct_Env(&tiny), FEN_OK);
  EXPECT_EQ(fen_destruct_Env(&env), FEN_OK);
}

TEST(Vistarc4Panorama, ColourDifference) {
  std::vector<unsigned char> arena(1 << 16);
  fen_Env env;
  ASSERT_EQ(fen_construct_Env(&env, arena.data(), (fen_Uint32)arena.size()), FEN_OK);
  auto pel = std::make_unique<fen_Pel>();
  ASSERT_EQ(fen_construct_Pel(pel.get(), &env), FEN_OK);
  pel->params.num_cores = 3;
  pel->params.timeout_msec = 60000;  // sanitizers and qemu on a loaded machine
  ASSERT_EQ(fen_Pel_init(pel.get()), FEN_OK);
  for (fen_Pel *p : {static_cast<fen_Pel *>(nullptr), pel.get()}) {
    Img a(33, 20, "YVU420_SEMIPLANAR", 10), out(33, 20, "UINT8", 11);
    Img b = a;
    b.img.p_dat = b.px.data();
    b.img.p_dat_u = b.px.data() + ((fen_Uint8 *)a.img.p_dat_u - a.px.data());
    ASSERT_EQ(fen_Vistarc4ImageFunc_diff_pel(p, &out.img, &a.img, &b.img, nullptr), FEN_OK);
    for (int i = 0; i < 33 * 20; ++i) ASSERT_EQ(out.px[i], 0) << i;
    const size_t luma = (size_t)a.img.pitch * 20;  // the luma plane, padding included
    for (size_t i = 0; i < luma; ++i) a.px[i] = (fen_Uint8)std::max<int>(a.px[i], 10);
    for (size_t i = 0; i < luma; ++i) b.px[i] = (fen_Uint8)(a.px[i] - 10);
    ASSERT_EQ(fen_Vistarc4ImageFunc_diff_pel(p, &out.img, &a.img, &b.img, nullptr), FEN_OK);
    for (int i = 0; i < 33 * 20; ++i) ASSERT_EQ(out.px[i], 10) << i;
    // A chroma difference: dV = 20 moves R by (45941 * 20 + 16384) >> 15 = 28.
    for (size_t i = 0; i < luma; ++i) b.px[i] = a.px[i];
    const size_t uv = (fen_Uint8 *)a.img.p_dat_u - a.px.data();
    b.px[uv] = (fen_Uint8)(a.px[uv] - 20);  // V of the first pair
    ASSERT_EQ(fen_Vistarc4ImageFunc_diff_pel(p, &out.img, &a.img, &b.img, nullptr), FEN_OK);
    const int g = std::abs((16384 - 23396 * 20) >> 15);
    EXPECT_EQ(out.px[0], std::max(28, g));
    EXPECT_EQ(out.px[out.img.pitch + 1], std::max(28, g));
    EXPECT_EQ(out.px[2], 0);
    // The executor form gives the same map, inline and on threads.
    Threads ex(4);
    for (fen_ParallelExecutor *e : {static_cast<fen_ParallelExecutor *>(nullptr), &ex.executor}) {
      Img again(33, 20, "UINT8", 13);
      ASSERT_EQ(fen_Vistarc4ImageFunc_diff(e, &again.img, &a.img, &b.img, nullptr), FEN_OK);
      EXPECT_EQ(again.px, out.px);
    }
    Img u8(33, 20, "UINT8", 12);
    EXPECT_EQ(fen_Vistarc4ImageFunc_diff(nullptr, &out.img, &u8.img, &b.img, nullptr), FEN_ERROR_UNSUPPORTED);
    EXPECT_EQ(fen_Vistarc4ImageFunc_diff_pel(p, &out.img, &u8.img, &b.img, nullptr), FEN_ERROR_UNSUPPORTED);
  }
  EXPECT_EQ(fen_destruct_Pel(pel.get()), FEN_OK);
  EXPECT_EQ(fen_destruct_Env(&env), FEN_OK);
}

}  // namespace
