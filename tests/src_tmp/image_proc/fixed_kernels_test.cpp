// Object, size queries, band rules and the fixed Gaussian / average kernels.
// The kernels are checked against a whole-image model written from the
// formulas (no ring, no bands), in place and out of place, with every
// executor size; planes that overlap otherwise are refused.
#include <math.h>

#include "fen_raw_double.h"
#include "image_proc/fen_image_proc_internal.h"
#include "ip_fixture.h"

using namespace ip_test;

namespace {

TEST(ImageProcObject, LifecycleAndSizes) {
  Env env(1 << 16);
  fen_ImageProc ip;
  EXPECT_EQ(fen_construct_ImageProc(&ip, &env.env), FEN_OK);
  EXPECT_EQ(ip.p_env, &env.env);
  EXPECT_EQ(ip.p_executor, nullptr);
  EXPECT_EQ(fen_ImageProc_init(&ip), FEN_OK);
  auto *fake = reinterpret_cast<fen_ParallelExecutor *>(0x40);
  EXPECT_EQ(fen_ImageProc_setParallelExecutor(&ip, fake), FEN_OK);
  EXPECT_EQ(ip.p_executor, fake);
  EXPECT_EQ(fen_destruct_ImageProc(&ip), FEN_OK);
  EXPECT_EQ(ip.p_executor, nullptr);

  struct Case {
    fen_Int32 w, h;
    const char *format;
    fen_Int32 want;
  } cases[] = {
      {1920, 1080, "UINT8", 10949056},
      {640, 480, "RGB888", 3859456},
      {100, 100, "NO_SUCH_FORMAT", 1555200 + 4 * 100 * 110 + 1056256},
      {4000, 3000, "UINT8", 2000 * 1500 + 4 * 3000 * 4010 + 1056256},
  };
  for (const Case &c : cases) EXPECT_EQ(fen_ImageProc_getBufferSize(c.w, c.h, F(c.format)), c.want) << c.w;
  EXPECT_EQ(fen_ImageProc_filterRank_getBufferSize(10, 10, F("NO_SUCH_FORMAT")), 64);
  EXPECT_EQ(fen_ImageProc_filterRank_getBufferSize(7, 5, F("YUV420_PLANAR")), 72 + 64);
}

TEST(ImageProcObject, BandRules) {
  using fen_ip::Bands;
  using fen_ip::Rule;
  struct Case {
    Rule rule;
    fen_Int32 extent, n;
    std::vector<std::pair<int, int>> want;
  } cases[] = {
      {Rule::kEighth, 10, 1, {{0, 4}, {4, 8}, {8, 10}}},
      {Rule::kEighth, 1, 1, {{0, 1}}},
      {Rule::kEighth, 0, 1, {}},
      {Rule::kWorker, 10, 3, {{0, 4}, {4, 7}, {7, 10}}},
      {Rule::kWorker4, 10, 3, {{0, 4}, {4, 8}, {8, 10}}},
      {Rule::kWorker4, 5, 4, {{0, 4}, {4, 4}, {4, 4}, {4, 5}}},
      {Rule::kWorker4, 5, 0, {}},
      {Rule::kPair, 5, 1, {{0, 2}, {2, 4}, {4, 5}}},  // step 0 of the formula guarded to 2
      {Rule::kQuarter, 10, 1, {{0, 4}, {4, 8}, {8, 10}}},
  };
  for (const Case &c : cases) {
    Bands b(c.rule, c.extent, c.n);
    ASSERT_EQ(b.count(), (fen_Int32)c.want.size()) << (int)c.rule << " " << c.extent;
    for (size_t k = 0; k < c.want.size(); ++k) {
      EXPECT_EQ(b.at(k).first, c.want[k].first);
      EXPECT_EQ(b.at(k).end, c.want[k].second);
    }
  }
  Bands e(Rule::kEighth, 1080, 1);
  EXPECT_EQ(e.step, 136);
  EXPECT_EQ(e.count(), 8);
  EXPECT_EQ(e.at(7).end - e.at(7).first, 128);
  EXPECT_EQ(Bands(Rule::kEighthColumns, 1920, 1).step, 240);
  EXPECT_EQ(Bands(Rule::kEighth, 196, 1).count(), 7);
  EXPECT_EQ(Bands(Rule::kPair, 1080, 1).step, 134);
  EXPECT_EQ(Bands(Rule::kPair, 1080, 1).count(), 9);
}

// ---- Model of the fixed kernels -------------------------------------------

std::vector<int> modelTaps(double sigma, int r) {
  const double v = (sigma + sigma) * sigma;
  double e[4], s = 0;
  for (int i = 0; i <= r; ++i) e[i] = fen_RawDouble_exp(-(double)(i * i) / v);
  for (int i = r; i >= 1; --i) s += e[i];
  s += e[0];
  for (int i = 1; i <= r; ++i) s += e[i];
  std::vector<int> t(r + 1);
  int side = 0;
  for (int i = 1; i <= r; ++i) side += (t[i] = (int)((e[i] * 32768) / s + 0.5));
  t[0] = 32768 - 2 * side;
  return t;
}

int16_t sat16(long long v) { return (int16_t)std::min(32767LL, std::max(-32768LL, v)); }
int16_t M(int a, int t) { return sat16(((long long)a * t) >> 15); }
int16_t Rr(int a, int t) { return sat16(((long long)a * t + 16384) >> 15); }

// kind: 0 s16, 1 u8, 2 u88, 3 average. Returns the output plane (elements).
std::vector<int> model(int kind, int r, const std::vector<int> &t, const std::vector<int> &in, int W, int H) {
  const int C = kind == 2 ? 2 : 1, N = W * C;
  const bool u8 = kind != 0;
  auto s = [&](int x, int y, int c) {
    x = std::max(0, std::min(W - 1, x));
    y = std::max(0, std::min(H - 1, y));
    return in[(y * W + x) * C + c];
  };
  std::vector<int16_t> h((size_t)W * C * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (int c = 0; c < C; ++c) {
        int16_t v;
        if (kind == 3) {
          v = (int16_t)(uint16_t)(s(x - 1, y, 0) + s(x, y, 0) + s(x + 1, y, 0));
        } else if (W >= 14 + r && x >= r + 1 && x < r + 1 + 8 * ((W - 13 - r + 7) / 8)) {
          const int sh = u8 ? 5 : 0;
          v = M((int16_t)(s(x, y, c) << sh), t[0]);
          for (int k = 1; k <= r; ++k) v = (int16_t)(v + M((int16_t)((s(x - k, y, c) + s(x + k, y, c)) << sh), t[k]));
        } else {
          int acc = 0;
          for (int k = -r; k <= r; ++k) acc += t[abs(k)] * s(x + k, y, c);
          v = u8 ? (int16_t)((acc + 512) >> 10) : (int16_t)((acc + 16384) >> 15);
        }
        h[(y * W + x) * C + c] = v;
      }
  auto hv = [&](int i, int y) { return (int)h[std::max(0, std::min(H - 1, y)) * N + i]; };
  std::vector<int> out((size_t)N * H);
  for (int y = 0; y < H; ++y)
    for (int i = 0; i < N; ++i) {
      int o;
      if (kind == 3) {
        unsigned sum = (uint16_t)hv(i, y - 1) + (uint16_t)hv(i, y) + (uint16_t)hv(i, y + 1);
        o = (uint8_t)((sum * 3640 + 16384) >> 15);
      } else if (i < 8 * (N / 8)) {
        if (u8) {
          int16_t v = Rr(hv(i, y), t[0]);
          for (int k = 1; k <= r; ++k) v = (int16_t)(v + Rr((int16_t)(hv(i, y - k) + hv(i, y + k)), t[k]));
          o = std::max(0, std::min(255, (v + 16) >> 5));
        } else {
          int16_t v = M(hv(i, y), t[0]);
          for (int k = 1; k <= r; ++k) v = (int16_t)(v + M((int16_t)(hv(i, y - k) + hv(i, y + k)), t[k]));
          o = v;
        }
      } else {
        int acc = 0;
        for (int k = -r; k <= r; ++k) acc += t[abs(k)] * hv(i, y + k);
        o = u8 ? (uint8_t)((acc + 524288) >> 20) : (int16_t)((acc + 16384) >> 15);
      }
      out[y * N + i] = o;
    }
  return out;
}

struct Kernel {
  const char *name;
  int kind, r;
  const char *format;
  fen_Result (*fn)(fen_ImageProc *, fen_Image *, fen_Image *, double);
};
fen_Result average(fen_ImageProc *ip, fen_Image *d, fen_Image *s, double) {
  return fen_ImageProc_filterAveraging3x3(ip, d, s);
}
const Kernel kKernels[] = {
    {"7x7 u16", 0, 3, "UINT16", fen_ImageProc_filterGaussianBlur7x7_uint16},
    {"5x5 u16", 0, 2, "UINT16", fen_ImageProc_filterGaussianBlur5x5_uint16},
    {"3x3 u16", 0, 1, "UINT16", fen_ImageProc_filterGaussianBlur3x3_uint16},
    {"7x7 u8", 1, 3, "UINT8", fen_ImageProc_filterGaussianBlur7x7_uint8},
    {"7x7 u88", 2, 3, "UINT88", fen_ImageProc_filterGaussianBlur7x7_uint88},
    {"avg", 3, 1, "UINT8", average},
};

std::vector<int> readPlane(TestImage &im, int kind, int W, int H) {
  const int C = kind == 2 ? 2 : 1;
  std::vector<int> v;
  for (int y = 0; y < H; ++y)
    for (int i = 0; i < W * C; ++i) v.push_back(kind == 0 ? (int)im.at<int16_t>(i, y) : (int)im.at<uint8_t>(i, y));
  return v;
}

TEST(ImageProcFixedKernels, TapsFromImpulse) {
  // One row with an impulse of 32767: narrow rows use the rounded form
  // everywhere, and a 1-row image's vertical pass multiplies by the tap sum.
  struct Case {
    const Kernel *k;
    std::vector<int> taps;  // t_r .. t_0
  } cases[] = {{&kKernels[0], {145, 1770, 7931, 13076}}, {&kKernels[1], {1785, 8002, 13194}}, {&kKernels[2], {8981, 14806}}};
  for (const Case &c : cases) {
    Proc p(0);
    const int W = 2 * c.k->r + 1;
    TestImage im(p.e(), W, 1, F("UINT16"));
    im.fill([] { return 0; });
    im.at<int16_t>(c.k->r, 0) = 32767;
    ASSERT_EQ(c.k->fn(&p.ip, &im.img, &im.img, 1.0), FEN_OK);
    for (int x = 0; x < W; ++x) EXPECT_EQ(im.at<int16_t>(x, 0), c.taps[std::abs(x - c.k->r) == 0 ? c.k->r : c.k->r - std::abs(x - c.k->r)]) << c.k->name << x;
  }
}

TEST(ImageProcFixedKernels, MatchModelInPlaceAndWithEveryExecutor) {
  std::mt19937 rng(7);
  const int sizes[][2] = {{1, 1}, {3, 1}, {7, 5}, {8, 9}, {16, 3}, {17, 10}, {25, 13}, {40, 2}};
  for (const Kernel &k : kKernels)
    for (auto sz : sizes) {
      const int W = sz[0], H = sz[1];
      const double sigma = 0.6 + (rng() % 100) / 50.0;
      Env host(1 << 20);
      TestImage src(&host.env, W, H, F(k.format), 4);
      src.random(rng);
      if (k.kind == 0)  // 14-bit samples: the 16-bit filters' range
        for (int y = 0; y < H; ++y)
          for (int x = 0; x < W; ++x) src.at<int16_t>(x, y) = (int16_t)(rng() % 16384);
      const auto want = model(k.kind, k.r, k.kind == 3 ? std::vector<int>{3640} : modelTaps(sigma, k.r),
                              readPlane(src, k.kind, W, H), W, H);
      for (fen_Int32 q : kQueues()) {
        Proc p(q);
        TestImage dst(p.e(), W, H, F(k.format), 6), inplace(p.e(), W, H, F(k.format), 4);
        inplace.copyFrom(src);
        ASSERT_EQ(k.fn(&p.ip, &dst.img, &src.img, sigma), FEN_OK);
        ASSERT_EQ(k.fn(&p.ip, &inplace.img, &inplace.img, sigma), FEN_OK);
        EXPECT_EQ(readPlane(dst, k.kind, W, H), want) << k.name << " " << W << "x" << H << " q" << q;
        EXPECT_EQ(readPlane(inplace, k.kind, W, H), want) << k.name << " in place " << W << "x" << H << " q" << q;
        EXPECT_TRUE(dst.guardsIntact() && inplace.guardsIntact());
      }
    }
}

// Widths 1 .. 70 and around multiples of 8 and 16 (the eight-value blocks of
// the split forms), several sigmas including the identity taps (t0 = 32768),
// and full-range 16-bit samples where the split form's sums saturate and wrap.
TEST(ImageProcFixedKernels, MatchModelOverWidths) {
  std::vector<int> widths;
  for (int i = 1; i <= 70; ++i) widths.push_back(i);
  for (int m : {96, 128}) widths.insert(widths.end(), {m - 1, m, m + 1, m + 7, m + 8, m + 9});
  struct Case {
    double sigma;
    bool full_range;
  } const cases[] = {{0.5, false}, {1.0, true}, {1.8, false}, {3.0, true}, {1e-3, false}};
  std::mt19937 rng(31);
  Proc p(3);
  for (const Kernel &k : kKernels)
    for (const Case &c : cases)
      for (int H : {1, 4})
        for (int W : widths) {
          SCOPED_TRACE(testing::Message() << k.name << " " << W << "x" << H << " sigma " << c.sigma);
          TestImage src(p.e(), W, H, F(k.format), 4), dst(p.e(), W, H, F(k.format), 6);
          src.random(rng);
          if (k.kind == 0 && !c.full_range)
            for (int y = 0; y < H; ++y)
              for (int x = 0; x < W; ++x) src.at<int16_t>(x, y) = (int16_t)(rng() % 16384);
          const auto want = model(k.kind, k.r, k.kind == 3 ? std::vector<int>{3640} : modelTaps(c.sigma, k.r),
                                  readPlane(src, k.kind, W, H), W, H);
          ASSERT_EQ(k.fn(&p.ip, &dst.img, &src.img, c.sigma), FEN_OK);
          ASSERT_EQ(readPlane(dst, k.kind, W, H), want);
          ASSERT_TRUE(dst.guardsIntact());
        }
}

// An executor of `threads` threads and `slots` task places on its own
// arena; with one thread the tasks run one after the other, so the first
// takes over every other task's rows.
struct SlotExecutor {
  SlotExecutor(fen_ImageProc *ip, fen_Int32 threads, fen_Int32 slots) : xenv(1 << 20) {
    EXPECT_EQ(fen_construct_ParallelExecutor(&x, &xenv.env), FEN_OK);
    x.params.nthreads = threads;
    x.params.bind_threads = 0;
    EXPECT_EQ(fen_ParallelExecutor_init(&x, threads, slots), FEN_OK);
    fen_ImageProc_setParallelExecutor(ip, &x);
  }
  ~SlotExecutor() { EXPECT_EQ(fen_destruct_ParallelExecutor(&x), FEN_OK); }
  Env xenv;
  fen_ParallelExecutor x;
};

// Images tall enough that the bands' rows are shared out while they run:
// taken over in halves and whole, by tasks run one after another and at the
// same time, with row runs that end off the claim steps. Every row is the
// model's, and none is left unwritten.
TEST(ImageProcFixedKernels, RowsSharedOutMatchModel) {
  std::mt19937 rng(19);
  struct Exec {
    fen_Int32 threads, slots;  // threads 0: the fixture's executor of `slots`
  } const execs[] = {{1, 4}, {1, 16}, {1, 3}, {2, 7}, {0, 3}, {0, 16}, {0, -4}};
  for (const Kernel &k : kKernels)
    for (int H : {203, 64, 25}) {
      const int W = 29;
      const double sigma = 1.3;
      Env host(1 << 20);
      TestImage src(&host.env, W, H, F(k.format), 4);
      src.random(rng);
      if (k.kind == 0)
        for (int y = 0; y < H; ++y)
          for (int x = 0; x < W; ++x) src.at<int16_t>(x, y) = (int16_t)(rng() % 16384);
      const auto want = model(k.kind, k.r, k.kind == 3 ? std::vector<int>{3640} : modelTaps(sigma, k.r),
                              readPlane(src, k.kind, W, H), W, H);
      for (const Exec &e : execs) {
        SCOPED_TRACE(testing::Message() << k.name << " " << W << "x" << H << " threads " << e.threads << " slots "
                                        << e.slots);
        Proc p(e.threads == 0 ? e.slots : 0);
        std::unique_ptr<SlotExecutor> own;
        if (e.threads > 0) own.reset(new SlotExecutor(&p.ip, e.threads, e.slots));
        for (int round = 0; round < 2; ++round) {
          TestImage dst(p.e(), W, H, F(k.format), 6);
          dst.fill([] { return 0x5A; });
          ASSERT_EQ(k.fn(&p.ip, &dst.img, &src.img, sigma), FEN_OK);
          ASSERT_EQ(readPlane(dst, k.kind, W, H), want);
          ASSERT_TRUE(dst.guardsIntact());
        }
      }
    }
}

TEST(ImageProcFixedKernels, FlatImagesAndLimits) {
  Proc p(3);
  TestImage im(p.e(), 24, 6, F("UINT8"));
  for (int v = 0; v < 256; v += 15) {
    im.fill([&] { return (fen_Uint8)v; });
    ASSERT_EQ(fen_ImageProc_filterAveraging3x3(&p.ip, &im.img, &im.img), FEN_OK);
    ASSERT_EQ(fen_ImageProc_filterGaussianBlur7x7_uint8(&p.ip, &im.img, &im.img, 1.0), FEN_OK);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 24; ++x) ASSERT_EQ(im.at<fen_Uint8>(x, y), v);
  }
  // Sigma 0, negative, NaN and tiny: the plane is left as it was.
  std::mt19937 rng(3);
  for (double sigma : {0.0, -1.0, (double)NAN, 1e-3}) {
    TestImage s(p.e(), 20, 7, F("UINT16")), d(p.e(), 20, 7, F("UINT16"));
    s.random(rng);
    for (auto *fn : {fen_ImageProc_filterGaussianBlur7x7_uint16, fen_ImageProc_filterGaussianBlur3x3_uint16,
                     fen_ImageProc_filterGaussianBlur7x7_uint8}) {
      ASSERT_EQ(fn(&p.ip, &d.img, &s.img, sigma), FEN_OK);
      EXPECT_EQ(d.mem[0], s.mem[0]) << sigma;
    }
  }
  TestImage yuv(p.e(), 8, 8, F("YUV420_SEMIPLANAR")), yvu(p.e(), 8, 8, F("YVU420_SEMIPLANAR"));
  EXPECT_EQ(fen_ImageProc_filterAveraging3x3(&p.ip, &yuv.img, &yvu.img), FEN_ERROR_UNSUPPORTED);
  TestImage y8(p.e(), 8, 8, F("UINT8"));
  EXPECT_EQ(fen_ImageProc_filterAveraging3x3(&p.ip, &y8.img, &yvu.img), FEN_OK);
  TestImage small(p.e(), 4, 4, F("UINT8"));
  EXPECT_EQ(fen_ImageProc_filterGaussianBlur7x7_uint8(&p.ip, &small.img, &y8.img, 1.0), FEN_ERROR_PARAM);
  // An arena too small for the ring.
  Proc tiny(0, 4096);
  TestImage big(tiny.e(), 400, 4, F("UINT16"));
  EXPECT_EQ(fen_ImageProc_filterGaussianBlur7x7_uint16(&tiny.ip, &big.img, &big.img, 1.0), FEN_ERROR_MALLOC);
}

}  // namespace

// Planes read as 16-bit or 32-bit samples must be aligned for them,
// whatever their format says; a misaligned one is refused, not read.
TEST(ImageProcAlignment, MisalignedSamplePlanesAreRefused) {
  Proc p(0);
  std::vector<fen_Uint8> bytes(9 * 6 + 8, 1);
  fen_ImageBorrow1 odd_pitch{bytes.data(), 9}, odd_start{bytes.data() + 1, 8};
  for (const fen_ImageBorrow1 *plane : {&odd_pitch, &odd_start}) {
    fen_Image m, d;
    ASSERT_EQ(fen_construct_Image(&m, p.e()), FEN_OK);
    ASSERT_EQ(fen_construct_Image(&d, p.e()), FEN_OK);
    ASSERT_EQ(fen_Image_initWithPitch(&m, 2, 6, plane, F("UINT8")), FEN_OK);
    ASSERT_EQ(fen_Image_init(&d, 2, 6, nullptr, F("UINT8")), FEN_OK);
    EXPECT_EQ(fen_ImageProc_filterGaussianBlur7x7_uint16(&p.ip, &m, &m, 1.0), FEN_ERROR_PARAM);
    EXPECT_EQ(fen_ImageProc_filterGaussianBlur3x3_uint16(&p.ip, &m, &m, 1.0), FEN_ERROR_PARAM);
    EXPECT_EQ(fen_ImageProc_ImageInt32_toUint8(&p.ip, &d, &m, 0, 0), FEN_ERROR_PARAM);
    EXPECT_EQ(fen_ImageProc_ImageFloat_toUint8(&p.ip, &d, &m, 0, 0), FEN_ERROR_PARAM);
    fen_destruct_Image(&d);
    fen_destruct_Image(&m);
  }
}
