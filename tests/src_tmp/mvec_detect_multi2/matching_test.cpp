// Feature-point matching: recovery of integer and subpixel shifts of a
// textured image, the search order and its early stop, bit-exact agreement
// with a model of the costs, offsets and the Gauss-Newton step, sizes and
// argument checks.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "fen_test_image.h"
#include "mvec_detect_multi2/fen_mvec_detect_multi2_matching.h"

namespace {

using fen_test::TestImage;

const fen_Int32 kRejected = -0x20000000;

fen_MvecDetectMulti2_Params params(int s, int b, bool subpixel, bool simple) {
  fen_MvecDetectMulti2_Params p{};
  p.half_search_size = s;
  p.half_block_match_size = b;
  p.subpixel_matching_activated = subpixel;
  p.simple_sad_mode_activated = simple;
  p.max_feat_pnts_num = 8;
  return p;
}

// A texture of oblique waves with periods of 6 to 20 pixels (smooth enough
// for the Gauss-Newton step, detailed enough that a 5 x 5 block is no
// plane), sampled at (x - dx, y - dy).
double texture(double x, double y) {
  return 128 + 30 * std::sin(0.9 * x + 0.35 * y) + 30 * std::sin(-0.4 * x + 0.85 * y + 1.0) +
         25 * std::cos(0.7 * x - 0.6 * y + 2.0) + 20 * std::sin(0.3 * x + 0.2 * y + 0.5);
}
// A smoother texture (periods of 15 to 50 pixels), whose block costs fall
// towards the true offset over several pixels.
double smooth(double x, double y) {
  return 128 + 40 * std::sin(0.31 * x + 0.17 * y) + 35 * std::sin(-0.13 * x + 0.37 * y + 1.0) +
         25 * std::cos(0.23 * x - 0.29 * y + 2.0) + 15 * std::sin(0.41 * x + 0.05 * y + 0.5);
}

void draw(TestImage &t, double dx, double dy, double offset = 0.0, double (*f)(double, double) = texture) {
  for (int y = 0; y < t.img.height; y++)
    for (int x = 0; x < t.img.width; x++) {
      const double v = f(x - dx, y - dy) + offset;
      t.at<fen_Uint8>(x, y) = (fen_Uint8)std::lround(std::min(255.0, std::max(0.0, v)));
    }
}

struct Match : ::testing::Test {
  void SetUp() override {
    buffer.assign(8u << 20, 0);
    ASSERT_EQ(fen_construct_Env(&env, buffer.data(), (fen_Uint32)buffer.size()), FEN_OK);
    ASSERT_EQ(fen_construct_MvecDetectMulti2_Matching(&m, &env), FEN_OK);
    ASSERT_EQ(fen_construct_MvecDetectMulti2_MatchingFeatPnt(&t, &env), FEN_OK);
  }
  void TearDown() override {
    EXPECT_EQ(fen_destruct_MvecDetectMulti2_MatchingFeatPnt(&t), FEN_OK);
    EXPECT_EQ(fen_destruct_MvecDetectMulti2_Matching(&m), FEN_OK);
    EXPECT_EQ(fen_destruct_Env(&env), FEN_OK) << "blocks left in the arena";
  }
  void setUp(const fen_MvecDetectMulti2_Params &p) {
    prm = p;
    ASSERT_EQ(fen_MvecDetectMulti2_Matching_init(&m, &prm), FEN_OK);
    ASSERT_EQ(fen_MvecDetectMulti2_MatchingFeatPnt_init(&t, &prm), FEN_OK);
  }
  // Template at pixel (x, y) of a, prediction (px, py) in b; the match in Q15.
  fen_FeatPnt match(const TestImage &a, const TestImage &b, int x, int y, int px, int py) {
    fen_FeatPnt pnt{};
    pnt.x = x << 15, pnt.y = y << 15;
    EXPECT_EQ(fen_MvecDetectMulti2_MatchingFeatPnt_set(&t, &a.img, &pnt), FEN_OK);
    pnt.match_x = px << 15, pnt.match_y = py << 15;
    EXPECT_EQ(fen_MvecDetectMulti2_Matching_setImage(&m, &b.img), FEN_OK);
    EXPECT_EQ(fen_MvecDetectMulti2_Matching_process(&m, &t, &pnt), FEN_OK);
    return pnt;
  }
  std::vector<fen_Uint8> buffer;
  fen_Env env;
  fen_MvecDetectMulti2_Params prm;
  fen_MvecDetectMulti2_Matching m;
  fen_MvecDetectMulti2_MatchingFeatPnt t;
};

// Integer shifts of a smooth texture are found exactly, up to 3 pixels with
// the search sizes 2 and 3 and up to 5 with 8, with both block sizes and in
// both SAD modes; a brightness offset is absorbed by the compensated mode.
// (The search walks ring by ring while the best candidate moves outwards,
// so it needs costs that fall towards the match, as a smooth image or a
// coarser pyramid level gives.)
TEST_F(Match, RecoversIntegerShifts) {
  for (int b : {2, 3}) {
    for (int s : {2, 3, 8}) {
      for (int simple : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "b " << b << " s " << s << " simple " << simple);
        setUp(params(s, b, false, simple));
        TestImage a(&env, 96, 80, FEN_IMAGE_FORMAT_UINT8), bimg(&env, 96, 80, FEN_IMAGE_FORMAT_UINT8);
        draw(a, 0, 0, 0.0, smooth);
        const int k = std::min(s, 3), far = std::min(s, 5);
        for (const auto &d : std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {-2, 1}, {k, -k}, {-far, far - 1}}) {
          draw(bimg, d.first, d.second, simple ? 0.0 : 25.0, smooth);
          for (int y = 30; y <= 50; y += 10)
            for (int x = 30; x <= 60; x += 15) {
              const fen_FeatPnt p = match(a, bimg, x, y, x, y);
              EXPECT_EQ(p.match_x, (x + d.first) << 15) << x << "," << y;
              EXPECT_EQ(p.match_y, (y + d.second) << 15) << x << "," << y;
            }
        }
      }
    }
  }
}

// Subpixel shifts of the texture are recovered within 0.13 pixel in the
// plain SAD mode (the detector's usual setting) with both block sizes, and
// within 0.1 pixel with brightness compensation on 7 x 7 blocks. (The step
// uses the template's Hessian as it is, not centred on the gradients' mean,
// while compensation takes the mean difference out: on blocks small against
// the texture's waves the step falls short, so 5 x 5 blocks with
// compensation are not held to this bound.)
TEST_F(Match, RecoversSubpixelShifts) {
  struct Case {
    int b;
    bool simple;
    double bound;
  } cases[] = {{2, true, 0.13}, {3, true, 0.13}, {3, false, 0.1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "b " << c.b << " simple " << c.simple);
    setUp(params(3, c.b, true, c.simple));
    TestImage a(&env, 96, 80, FEN_IMAGE_FORMAT_UINT8), bimg(&env, 96, 80, FEN_IMAGE_FORMAT_UINT8);
    draw(a, 0, 0);
    for (const auto &d : std::vector<std::pair<double, double>>{{0.3, -0.2}, {1.4, 0.7}, {-2.25, 1.5}, {0.5, 0.5}}) {
      draw(bimg, d.first, d.second, c.simple ? 0.0 : 12.0);
      double worst = 0;
      for (int y = 25; y <= 55; y += 6)
        for (int x = 25; x <= 70; x += 9) {
          const fen_FeatPnt p = match(a, bimg, x, y, x, y);
          ASSERT_NE(p.match_x, kRejected);
          worst = std::max(worst, std::fabs(p.match_x / 32768.0 - (x + d.first)));
          worst = std::max(worst, std::fabs(p.match_y / 32768.0 - (y + d.second)));
        }
      EXPECT_LT(worst, c.bound) << d.first << "," << d.second;
    }
  }
}

// A random template painted into an otherwise flat image at chosen
// offsets (blocks 5 apart do not overlap).
struct Scene {
  Scene(fen_Env *env) : a(env, 48, 48, FEN_IMAGE_FORMAT_UINT8), s(env, 48, 48, FEN_IMAGE_FORMAT_UINT8) {
    std::mt19937 rng(5);
    a.fill([&] { return (fen_Uint8)(rng() % 256); });
    s.fill([] { return (fen_Uint8)100; });
  }
  // The 5 x 5 block at (24, 24) of a, copied to offset (dx, dy) of s, one
  // pixel changed by `noise` grey levels.
  void place(int dx, int dy, int noise = 0) {
    for (int r = -2; r <= 2; r++)
      for (int c = -2; c <= 2; c++) s.at<fen_Uint8>(24 + dx + c, 24 + dy + r) = a.at<fen_Uint8>(24 + c, 24 + r);
    s.at<fen_Uint8>(24 + dx, 24 + dy) = (fen_Uint8)(s.at<fen_Uint8>(24 + dx, 24 + dy) + noise);
  }
  TestImage a, s;
};

// Ring order, ties and the early stop, in the simple SAD mode (plain SAD).
TEST_F(Match, SearchOrderAndEarlyStop) {
  struct Case {
    const char *name;
    int s;
    std::vector<std::array<int, 3>> placed;  // dx, dy, noise
    int want_dx, want_dy;
  } cases[] = {
      {"s = 0 looks only at (0, 0)", 0, {{1, 0, 0}}, 0, 0},
      {"ring 1 best ends the search after ring 2", 4, {{-1, -1, 8}, {4, 4, 0}}, -1, -1},
      {"the first strictly lower cost wins", 8, {{-1, -1, 8}, {-1, 4, 0}}, -1, -1},
      {"beyond the search", 2, {{3, 0, 0}, {-2, -2, 30}}, -2, -2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    setUp(params(c.s, 2, false, true));
    Scene sc(&env);
    for (const auto &p : c.placed) sc.place(p[0], p[1], p[2]);
    const fen_FeatPnt p = match(sc.a, sc.s, 24, 24, 24, 24);
    EXPECT_EQ(p.match_x, (24 + c.want_dx) << 15);
    EXPECT_EQ(p.match_y, (24 + c.want_dy) << 15);
  }
  // Equal costs at (1, 0) and (0, 1): (1, 0) is visited first. An image
  // constant along anti-diagonals, moved one pixel right, matches the
  // template exactly wherever dx + dy = 1.
  setUp(params(3, 2, false, true));
  TestImage a(&env, 48, 48, FEN_IMAGE_FORMAT_UINT8), moved(&env, 48, 48, FEN_IMAGE_FORMAT_UINT8);
  std::mt19937 rng(8);
  std::vector<int> h(100);
  for (int &v : h) v = (int)(rng() % 256);
  for (int y = 0; y < 48; y++)
    for (int x = 0; x < 48; x++) {
      a.at<fen_Uint8>(x, y) = (fen_Uint8)h[x + y + 2];
      moved.at<fen_Uint8>(x, y) = (fen_Uint8)h[x + y + 1];
    }
  const fen_FeatPnt p = match(a, moved, 24, 24, 24, 24);
  EXPECT_EQ(p.match_x, 25 << 15);
  EXPECT_EQ(p.match_y, 24 << 15);
}

// A flat template has no subpixel step; a brightness change the simple mode
// does not absorb makes the step a pixel or more and rejects the point,
// while the compensated mode matches it exactly.
TEST_F(Match, SubpixelEdges) {
  setUp(params(2, 2, true, false));
  TestImage flat(&env, 40, 40, FEN_IMAGE_FORMAT_UINT8);
  flat.fill([] { return (fen_Uint8)90; });
  fen_FeatPnt p = match(flat, flat, 20, 20, 21, 19);
  EXPECT_EQ(t.gradient_valid, 0);
  EXPECT_EQ(p.match_x, 21 << 15);
  EXPECT_EQ(p.match_y, 19 << 15);
  TestImage ramp(&env, 40, 40, FEN_IMAGE_FORMAT_UINT8), bright(&env, 40, 40, FEN_IMAGE_FORMAT_UINT8);
  for (int y = 0; y < 40; y++)
    for (int x = 0; x < 40; x++) {
      ramp.at<fen_Uint8>(x, y) = (fen_Uint8)(4 * x + 2 * (y % 3));
      bright.at<fen_Uint8>(x, y) = (fen_Uint8)(4 * x + 2 * (y % 3) + 40);
    }
  p = match(ramp, bright, 20, 20, 20, 20);
  EXPECT_EQ(p.match_x, 20 << 15);
  EXPECT_EQ(p.match_y, 20 << 15);
  setUp(params(2, 2, true, true));
  p = match(ramp, bright, 20, 20, 20, 20);
  EXPECT_EQ(p.match_x, kRejected);
  EXPECT_EQ(p.match_y, kRejected);
}

// ---- A model of process: window, integral table, offsets, spiral, step -----

struct Model {
  int s, b;
  bool subpixel, simple;
  fen_FeatPnt run(const TestImage &a, const TestImage &img, int x, int y, fen_Int32 pred_x, fen_Int32 pred_y) const {
    const int n = 2 * b + 1;
    auto px = [](const TestImage &t, int u, int v) { return (int)((const fen_Uint8 *)t.img.p_dat)[(size_t)v * t.img.pitch + u]; };
    const int cx = x, cy = y;  // template centre (integer points here)
    std::vector<int> tmpl, gx, gy;
    long sum = 0, sgx = 0, sgy = 0, sxx = 0, syy = 0, sxy = 0;
    for (int r = 0; r < n; r++)
      for (int c = 0; c < n; c++) {
        const int u = cx - b + c, v = cy - b + r;
        tmpl.push_back(px(a, u, v));
        sum += px(a, u, v);
        gx.push_back(px(a, u + 1, v) - px(a, u - 1, v));
        gy.push_back(px(a, u, v + 1) - px(a, u, v - 1));
        sgx += gx.back(), sgy += gy.back();
        sxx += gx.back() * gx.back(), syy += gy.back() * gy.back(), sxy += gx.back() * gy.back();
      }
    const long long det = (long long)sxx * syy - (long long)sxy * sxy;
    const long long ixx = det ? syy * (1LL << 24) / det : 0, ixy = det ? -(sxy * (1LL << 24) / det) : 0,
                    iyy = det ? sxx * (1LL << 24) / det : 0;
    const int T = subpixel ? (int)sum : simple ? 0 : (int)sum;
    const int qx = (int)(((long long)pred_x + 0x4000) >> 15), qy = (int)(((long long)pred_y + 0x4000) >> 15);
    auto win = [&](int r, int c) { return px(img, qx - s - b + c, qy - s - b + r); };
    // Offset of candidate (dx, dy), Q7.
    auto offset = [&](int dx, int dy) -> int {
      if (simple) return 0;
      int box = 0;
      for (int r = 0; r < n; r++)
        for (int c = 0; c < n; c++) box += win(s + dy + r, s + dx + c);
      const int diff = (int16_t)(uint16_t)(box - T);
      const int k = n == 5 ? 20968 : 21392, mul = n == 5 ? 4 : 2;
      const int v = ((int)(int16_t)(uint16_t)(mul * diff) * k + 0x4000) >> 15;
      return (int16_t)(uint16_t)(2 * std::min(32767, std::max(-32768, v)));
    };
    auto cost = [&](int dx, int dy) {
      const int e = (offset(dx, dy) + 64) >> 7;
      int c = 0;
      for (int r = 0; r < n; r++)
        for (int q = 0; q < n; q++) c += std::abs(win(s + dy + r, s + dx + q) - tmpl[r * n + q] - e);
      return c;
    };
    int bdx = 0, bdy = 0, best = 0x40000000, boff = 0;
    auto visit = [&](int dx, int dy) {
      const int c = cost(dx, dy);
      if (c < best) best = c, bdx = dx, bdy = dy, boff = offset(dx, dy);
    };
    // Rings from the centre; after ring k: the end at k = s, or earlier
    // when the best lies inside ring k.
    visit(0, 0);
    for (int k = 0; k < s && !(std::abs(bdx) < k && std::abs(bdy) < k);) {
      k++;
      for (int v = -(k - 1); v <= k; v++) visit(k, v);
      for (int u = k - 1; u >= -k; u--) visit(u, k);
      for (int v = k - 1; v >= -k; v--) visit(-k, v);
      for (int u = -k + 1; u <= k; u++) visit(u, -k);
    }
    fen_FeatPnt out{};
    out.match_x = (qx + bdx) * 32768, out.match_y = (qy + bdy) * 32768;
    if (subpixel && det != 0) {
      long long ex = 0, ey = 0;
      for (int r = 0; r < n; r++)
        for (int c = 0; c < n; c++) {
          const int d = 128 * (win(s + bdy + r, s + bdx + c) - tmpl[r * n + c]);
          ex += (long long)gx[r * n + c] * d;
          ey += (long long)gy[r * n + c] * d;
        }
      const long long a = simple ? 0 : boff;
      ex -= a * sgx;
      ey -= a * sgy;
      const __int128 ux = (-(__int128)ixx * ex - (__int128)ixy * ey) >> 15;
      const __int128 uy = (-(__int128)ixy * ex - (__int128)iyy * ey) >> 15;
      if (ux >= -0x7FFF && ux <= 0x7FFF && uy >= -0x7FFF && uy <= 0x7FFF) {
        out.match_x += (int)ux, out.match_y += (int)uy;
      } else {
        out.match_x = out.match_y = kRejected;
      }
    }
    return out;
  }
};

// Noise images, random predictions: bit for bit the model, in every mode.
TEST_F(Match, AgreesWithModel) {
  std::mt19937 rng(31);
  for (int b : {2, 3})
    for (int s : {0, 1, 2, 3, 5, 8})
      for (int mode = 0; mode < 4; mode++) {
        const bool subpixel = mode & 1, simple = mode & 2;
        SCOPED_TRACE(testing::Message() << "b " << b << " s " << s << " subpixel " << subpixel << " simple " << simple);
        setUp(params(s, b, subpixel, simple));
        TestImage a(&env, 50, 50, FEN_IMAGE_FORMAT_UINT8, 2), img(&env, 50, 50, FEN_IMAGE_FORMAT_UINT8, 2);
        // Texture plus noise, with a shifted, brightened copy.
        std::vector<int> noise(50 * 50);
        for (int &v : noise) v = (int)(rng() % 41) - 20;
        for (int y = 0; y < 50; y++)
          for (int x = 0; x < 50; x++) {
            a.at<fen_Uint8>(x, y) = (fen_Uint8)std::clamp((int)texture(x, y) + noise[y * 50 + x], 0, 255);
            img.at<fen_Uint8>(x, y) = (fen_Uint8)std::clamp((int)texture(x - 1.3, y + 0.6) + 9 + noise[(49 - y) * 50 + x] / 2, 0, 255);
          }
        const Model model{s, b, subpixel, simple};
        for (int k = 0; k < 12; k++) {
          const int g = s + b + 1;
          const int x = b + 1 + (int)(rng() % (50 - 2 * b - 2)), y = b + 1 + (int)(rng() % (50 - 2 * b - 2));
          const fen_Int32 px = (g << 15) + (fen_Int32)(rng() % ((50 - 2 * g) << 15));
          const fen_Int32 py = (g << 15) + (fen_Int32)(rng() % ((50 - 2 * g) << 15));
          fen_FeatPnt pnt{};
          pnt.x = x << 15, pnt.y = y << 15;
          ASSERT_EQ(fen_MvecDetectMulti2_MatchingFeatPnt_set(&t, &a.img, &pnt), FEN_OK);
          pnt.match_x = px, pnt.match_y = py;
          ASSERT_EQ(fen_MvecDetectMulti2_Matching_setImage(&m, &img.img), FEN_OK);
          ASSERT_EQ(fen_MvecDetectMulti2_Matching_process(&m, &t, &pnt), FEN_OK);
          const fen_FeatPnt want = model.run(a, img, x, y, px, py);
          ASSERT_EQ(pnt.match_x, want.match_x) << k;
          ASSERT_EQ(pnt.match_y, want.match_y) << k;
        }
      }
}

// Sizes: a buffer of the advised size holds the matcher and the templates,
// for every admitted search size (the offset map's rows widen to 32 entries
// at half search size 8).
TEST(MatchSizes, AdvisedBuffersSuffice) {
  for (int b : {2, 3}) {
    const int n = 2 * b + 1;
    EXPECT_EQ(fen_MvecDetectMulti2_MatchingFeatPnt_getBufferSize(b), 5 * n * n + 203);
    EXPECT_EQ(fen_MvecDetectMulti2_MatchingFeatPntList_getBufferSize(b, 10), (5 * n * n + 283) * 10 + 128);
    for (int s = 0; s <= 8; s++) {
      const int w = 2 * (s + b) + 1, sn = 2 * s + 1, r = s == 8 ? 32 : 16;
      const fen_Int32 need = fen_MvecDetectMulti2_Matching_getBufferSize(s, b);
      EXPECT_EQ(need, w * w + 2 * sn * r + 2 * (w + 1) * (w + 1) + 203);
      const fen_Int32 list_need = fen_MvecDetectMulti2_MatchingFeatPntList_getBufferSize(b, 8);
      std::vector<fen_Uint8> buf(need + list_need + FEN_HEAP2_RANGE_OVERHEAD);
      fen_Env env;
      ASSERT_EQ(fen_construct_Env(&env, buf.data(), (fen_Uint32)buf.size()), FEN_OK);
      const fen_MvecDetectMulti2_Params p = params(s, b, true, false);
      fen_MvecDetectMulti2_Matching m;
      fen_MvecDetectMulti2_MatchingFeatPntList list;
      fen_construct_MvecDetectMulti2_Matching(&m, &env);
      fen_construct_MvecDetectMulti2_MatchingFeatPntList(&list, &env);
      EXPECT_EQ(fen_MvecDetectMulti2_Matching_init(&m, &p), FEN_OK) << s;
      EXPECT_EQ(m.offset_stride, r);
      EXPECT_EQ(fen_MvecDetectMulti2_MatchingFeatPntList_init(&list, &p), FEN_OK);
      EXPECT_EQ(fen_destruct_MvecDetectMulti2_MatchingFeatPntList(&list), FEN_OK);
      EXPECT_EQ(fen_destruct_MvecDetectMulti2_Matching(&m), FEN_OK);
      EXPECT_EQ(fen_destruct_Env(&env), FEN_OK);
    }
  }
  EXPECT_EQ(fen_MvecDetectMulti2_Matching_getBufferSize(9, 2), -1);
  EXPECT_EQ(fen_MvecDetectMulti2_MatchingFeatPnt_getBufferSize(4), -1);
}

// The template list captures a list's points in order; copies of lists;
// refused arguments.
TEST_F(Match, ListsAndArguments) {
  setUp(params(3, 3, false, false));
  TestImage a(&env, 60, 60, FEN_IMAGE_FORMAT_UINT8);
  draw(a, 0, 0);
  fen_FeatPntList fpl, copy, small;
  ASSERT_EQ(fen_construct_FeatPntList(&fpl, 8, &env), FEN_OK);
  ASSERT_EQ(fen_construct_FeatPntList(&copy, 8, &env), FEN_OK);
  ASSERT_EQ(fen_construct_FeatPntList(&small, 2, &env), FEN_OK);
  for (int k = 0; k < 5; k++) {
    fen_FeatPnt p{};
    p.x = (10 + 8 * k) << 15, p.y = (12 + 5 * k) << 15;
    fen_FeatPntList_add(&fpl, &p);
  }
  fen_MvecDetectMulti2_MatchingFeatPntList list;
  ASSERT_EQ(fen_construct_MvecDetectMulti2_MatchingFeatPntList(&list, &env), FEN_OK);
  ASSERT_EQ(fen_MvecDetectMulti2_MatchingFeatPntList_init(&list, &prm), FEN_OK);
  ASSERT_EQ(list.num, 8);
  ASSERT_EQ(fen_MvecDetectMulti2_MatchingFeatPntList_set(&list, &a.img, &fpl), FEN_OK);
  for (int k = 0; k < 5; k++) {
    int sum = 0;
    for (int r = -3; r <= 3; r++)
      for (int c = -3; c <= 3; c++) sum += a.at<fen_Uint8>(10 + 8 * k + c, 12 + 5 * k + r);
    EXPECT_EQ(fpl.p_feat_pnt[k].mean, sum) << k;
    EXPECT_EQ(list.p_feat_pnt[k].p_template[24], a.at<fen_Uint8>(10 + 8 * k, 12 + 5 * k));
  }
  ASSERT_EQ(fen_MvecDetectMulti2_FeatPntList_copy(&copy, &fpl), FEN_OK);
  EXPECT_EQ(copy.num, 5);
  EXPECT_EQ(std::memcmp(copy.p_feat_pnt, fpl.p_feat_pnt, 5 * sizeof(fen_FeatPnt)), 0);
  EXPECT_EQ(fen_MvecDetectMulti2_FeatPntList_copy(&small, &fpl), FEN_ERROR_PARAM);
  EXPECT_EQ(small.num, 0);
  // A block too close to the border, a window leaving the image, sizes that
  // changed after init, formats.
  fen_FeatPnt p{};
  p.x = 2 << 15, p.y = 30 << 15;
  EXPECT_EQ(fen_MvecDetectMulti2_MatchingFeatPnt_set(&t, &a.img, &p), FEN_ERROR_PARAM);
  p.x = 30 << 15;
  ASSERT_EQ(fen_MvecDetectMulti2_MatchingFeatPnt_set(&t, &a.img, &p), FEN_OK);
  ASSERT_EQ(fen_MvecDetectMulti2_Matching_setImage(&m, &a.img), FEN_OK);
  p.match_x = 5 << 15, p.match_y = 30 << 15;
  EXPECT_EQ(fen_MvecDetectMulti2_Matching_process(&m, &t, &p), FEN_ERROR_PARAM);
  EXPECT_EQ(p.match_x, 5 << 15);
  p.match_x = 54 << 15;
  EXPECT_EQ(fen_MvecDetectMulti2_Matching_process(&m, &t, &p), FEN_ERROR_PARAM);
  p.match_x = 53 << 15;
  EXPECT_EQ(fen_MvecDetectMulti2_Matching_process(&m, &t, &p), FEN_OK);
  prm.half_search_size = 8;
  EXPECT_EQ(fen_MvecDetectMulti2_Matching_process(&m, &t, &p), FEN_ERROR_PARAM);
  prm.half_search_size = 3;
  prm.half_block_match_size = 4;
  EXPECT_EQ(fen_MvecDetectMulti2_MatchingFeatPnt_init(&t, &prm), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_MvecDetectMulti2_Matching_init(&m, &prm), FEN_ERROR_UNSUPPORTED);
  prm.half_search_size = 9;
  EXPECT_EQ(fen_MvecDetectMulti2_Matching_init(&m, &prm), FEN_ERROR_PARAM);
  TestImage rgb(&env, 20, 20, FEN_IMAGE_FORMAT_RGB888);
  EXPECT_EQ(fen_MvecDetectMulti2_Matching_setImage(&m, &rgb.img), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_destruct_MvecDetectMulti2_MatchingFeatPntList(&list), FEN_OK);
  EXPECT_EQ(fen_destruct_FeatPntList(&small), FEN_OK);
  EXPECT_EQ(fen_destruct_FeatPntList(&copy), FEN_OK);
  EXPECT_EQ(fen_destruct_FeatPntList(&fpl), FEN_OK);
}

}  // namespace
