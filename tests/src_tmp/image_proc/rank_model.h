// Reference models of the rank filters' tests, written from the filters'
// rules sample by sample: the clamped window, integer ranks, and the two
// float forms (compare and select; the IEEE 754-2019 minimum and maximum)
// on the bits of the samples. Also the executors the tests share and a
// float noise that mixes numbers, both zeros, NaNs, infinities and
// subnormals.
#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <random>

#include "ip_fixture.h"

namespace rank_test {

using namespace ip_test;

// Executors kept across cases: 0 none, n > 0 a wait queue of n places (n
// bands), n < 0 a fen_Pel back end of -n entries (2 x -n bands).
inline Proc &procFor(fen_Int32 queue) {
  static auto *procs = new std::map<fen_Int32, std::unique_ptr<Proc>>;  // kept to the end
  auto &p = (*procs)[queue];
  if (!p) p.reset(new Proc(queue, 8u << 20));
  return *p;
}

enum class Kind { kU8, kU16, kI32, kF32 };
inline int bytesOf(Kind k) { return k == Kind::kU8 ? 1 : k == Kind::kU16 ? 2 : 4; }

// One sample plane of a test image: `step` samples a pixel, the sample at
// `offset`, rows and columns clamped to w x h.
struct Plane {
  const fen_Uint8 *p;
  fen_Int32 pitch, step, offset, w, h;
  Kind kind;
  const fen_Uint8 *addr(int x, int y) const {
    x = std::clamp(x, 0, w - 1);
    y = std::clamp(y, 0, h - 1);
    return p + (size_t)y * pitch + ((size_t)x * step + offset) * bytesOf(kind);
  }
  // The sample's bits.
  fen_Uint32 bits(int x, int y) const {
    fen_Uint32 v = 0;
    memcpy(&v, addr(x, y), bytesOf(kind));
    return v;
  }
  // Integer samples in their order: unsigned bytes and halves, signed words.
  fen_Int64 value(int x, int y) const {
    const fen_Uint32 b = bits(x, y);
    return kind == Kind::kI32 ? (fen_Int64)(fen_Int32)b : (fen_Int64)b;
  }
};

// ---- Floats on their bits ------------------------------------------------------

inline float asFloat(fen_Uint32 b) {
  float f;
  memcpy(&f, &b, 4);
  return f;
}
inline bool isNan(fen_Uint32 b) { return (b & 0x7F800000u) == 0x7F800000u && (b & 0x007FFFFFu) != 0; }
inline bool isSignalling(fen_Uint32 b) { return isNan(b) && !(b & 0x00400000u); }

// Compare and select: the first operand when the ordered comparison holds.
inline fen_Uint32 selMin(fen_Uint32 a, fen_Uint32 b) { return asFloat(a) <= asFloat(b) ? a : b; }
inline fen_Uint32 selMax(fen_Uint32 a, fen_Uint32 b) { return asFloat(a) >= asFloat(b) ? a : b; }

// IEEE 754-2019 minimum and maximum as the device computes them: -0 below
// +0; a NaN operand gives the first signalling NaN, else the first NaN,
// with its quiet bit set.
inline fen_Uint32 ieee(fen_Uint32 a, fen_Uint32 b, bool largest) {
  if (isNan(a) || isNan(b)) {
    const bool take_a = isSignalling(a) || (isNan(a) && !isSignalling(b));
    return (take_a ? a : b) | 0x00400000u;
  }
  const float fa = asFloat(a), fb = asFloat(b);
  if (fa == fb) return largest ? (a & b) : (a | b);  // equal bits, or the two zeros
  return (fa > fb) == largest ? a : b;
}
inline fen_Uint32 ieeeMin(fen_Uint32 a, fen_Uint32 b) { return ieee(a, b, false); }
inline fen_Uint32 ieeeMax(fen_Uint32 a, fen_Uint32 b) { return ieee(a, b, true); }

// A float noise sample: mostly small integers and halves (many ties), then
// both zeros, quiet and signalling NaNs of both signs and several payloads,
// infinities, subnormals and a large value.
inline fen_Uint32 floatNoise(std::mt19937 &rng, int nan_percent = 6) {
  static const fen_Uint32 kSpecial[] = {0x00000000u, 0x80000000u, 0x7F800000u, 0xFF800000u,
                                        0x00000001u, 0x807FFFFFu, 0x7F7FFFFFu, 0x3F800000u};
  static const fen_Uint32 kNans[] = {0x7FC00000u, 0x7FC01234u, 0xFFC00005u, 0x7F800001u, 0xFF812345u};
  const int r = (int)(rng() % 100);
  if (r < nan_percent) return kNans[rng() % 5];
  if (r < 30) return kSpecial[rng() % 8];
  const float f = (float)((int)(rng() % 41) - 20) * 0.5f;
  fen_Uint32 b;
  memcpy(&b, &f, 4);
  return b;
}

// A float noise sample without NaN: small integers and halves of both
// signs, many +0, -0 in `minus_zero_permille` of the samples, infinities,
// subnormals of both signs and the largest numbers.
inline fen_Uint32 numberNoise(std::mt19937 &rng, int minus_zero_permille) {
  static const fen_Uint32 kSpecial[] = {0x7F800000u, 0xFF800000u, 0x00000001u, 0x80000001u,
                                        0x807FFFFFu, 0x00400000u, 0x7F7FFFFFu, 0xFF7FFFFFu};
  const int r = (int)(rng() % 1000);
  if (r < minus_zero_permille) return 0x80000000u;
  if (r < 150) return 0x00000000u;
  if (r < 250) return kSpecial[rng() % 8];
  const float f = (float)((int)(rng() % 41) - 20) * 0.5f;
  fen_Uint32 b;
  memcpy(&b, &f, 4);
  return b;
}

// A float sample that makes most windows' extremes zeros: -0 in
// `minus_zero_permille` of the samples, +0 in the rest of seven in ten, else
// -1, +1 or a subnormal of either sign.
inline fen_Uint32 zeroNoise(std::mt19937 &rng, int minus_zero_permille) {
  static const fen_Uint32 kOthers[] = {0xBF800000u, 0x3F800000u, 0x80000001u, 0x00000001u};
  const int r = (int)(rng() % 1000);
  if (r < minus_zero_permille) return 0x80000000u;
  if (r < 700) return 0x00000000u;
  return kOthers[rng() % 4];
}

// The float noise of a test image: floatNoise with NaNs when `minus_zero`
// is negative, else numberNoise (zeroNoise when `mostly_zeros`) with that
// many -0 per thousand samples.
struct FloatNoise {
  int minus_zero = -1;
  bool mostly_zeros = false;
  fen_Uint32 operator()(std::mt19937 &rng) const {
    if (minus_zero < 0) return floatNoise(rng);
    return mostly_zeros ? zeroNoise(rng, minus_zero) : numberNoise(rng, minus_zero);
  }
};

// Fills the samples of every row of plane 0 (kind kF32) with float noise.
inline void fillFloat(TestImage &im, std::mt19937 &rng, FloatNoise noise = {}) {
  for (int y = 0; y < im.img.height; ++y)
    for (int x = 0; x < im.img.width; ++x) {
      const fen_Uint32 b = noise(rng);
      memcpy(&im.at<fen_Float32>(x, y), &b, 4);
    }
}

// ---- Integer and float models, format pairs ------------------------------------

enum class Rank { kMax, kMin, kMedian, kCross };

// The rank value of the integer window around (x, y): the largest, the
// smallest, the fifth of nine or the third of the five cross samples.
inline fen_Int64 reference(Rank rank, const Plane &s, int x, int y) {
  fen_Int64 v[9];
  int n = 0;
  for (int j = -1; j <= 1; ++j)
    for (int i = -1; i <= 1; ++i)
      if (rank != Rank::kCross || i == 0 || j == 0) v[n++] = s.value(x + i, y + j);
  std::sort(v, v + n);
  switch (rank) {
    case Rank::kMax: return v[n - 1];
    case Rank::kMin: return v[0];
    case Rank::kMedian: return v[4];
    default: return v[2];
  }
}

// The float window around (x, y) of a row of width W: pixels 1 .. 4m (m =
// (W - 2) / 4) in the IEEE form, the others by compare and select; each
// window row reduced left to right, then the rows top to bottom.
inline fen_Uint32 floatReference(Rank rank, const Plane &s, int x, int y) {
  const int m = s.w >= 2 ? (s.w - 2) / 4 : 0;
  const bool vector = x >= 1 && x <= 4 * m;
  fen_Uint32 (*lo)(fen_Uint32, fen_Uint32) = vector ? ieeeMin : selMin;
  fen_Uint32 (*hi)(fen_Uint32, fen_Uint32) = vector ? ieeeMax : selMax;
  fen_Uint32 w[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) w[i][j] = s.bits(x - 1 + j, y - 1 + i);
  auto med3 = [&](fen_Uint32 a, fen_Uint32 b, fen_Uint32 c) { return hi(lo(a, b), lo(hi(a, b), c)); };
  switch (rank) {
    case Rank::kMax:
    case Rank::kMin: {
      auto pick = rank == Rank::kMax ? hi : lo;
      fen_Uint32 r[3];
      for (int i = 0; i < 3; ++i) r[i] = pick(pick(w[i][0], w[i][1]), w[i][2]);
      return pick(pick(r[0], r[1]), r[2]);
    }
    case Rank::kMedian: {
      fen_Uint32 low[3], mid[3], high[3];
      for (int i = 0; i < 3; ++i) {
        const fen_Uint32 t1 = lo(w[i][0], w[i][1]), t2 = hi(w[i][0], w[i][1]), t3 = lo(t2, w[i][2]);
        high[i] = hi(t2, w[i][2]);
        low[i] = lo(t1, t3);
        mid[i] = hi(t1, t3);
      }
      const fen_Uint32 l = hi(hi(low[0], low[1]), low[2]), h = lo(lo(high[0], high[1]), high[2]);
      return med3(h, med3(mid[0], mid[1], mid[2]), l);
    }
    default: {
      const fen_Uint32 u = w[0][1], d = w[2][1], l = w[1][0], r = w[1][2], c = w[1][1];
      return med3(lo(hi(u, l), hi(r, d)), c, hi(lo(u, l), lo(r, d)));
    }
  }
}

// How a format pair stores its samples: samples a source pixel and a
// destination pixel, which source samples are filtered, the sample kind.
struct Pair {
  const char *src, *dst;  // dst NULL: in place
  int src_step, dst_step;
  unsigned filtered;
  Kind kind = Kind::kU8;
};
inline const Pair kPairs[] = {
    {"RGB888", nullptr, 3, 3, 7},           {"UINT8", nullptr, 1, 1, 1},
    {"YUV422_PLANAR", nullptr, 1, 1, 1},    {"YUV422_SEMIPLANAR", nullptr, 1, 1, 1},
    {"YVU422_SEMIPLANAR", nullptr, 1, 1, 1}, {"YUV420_PLANAR", nullptr, 1, 1, 1},
    {"YUV420_SEMIPLANAR", nullptr, 1, 1, 1}, {"YVU420_SEMIPLANAR", nullptr, 1, 1, 1},
    {"YUV444_PLANAR", nullptr, 1, 1, 1},    {"YUV422_YUYV", nullptr, 2, 2, 1},
    {"YUV422_YVYU", nullptr, 2, 2, 1},      {"YUV422_UYVY", nullptr, 2, 2, 2},
    {"YUV422_VYUY", nullptr, 2, 2, 2},      {"YUV444_YUV", nullptr, 3, 3, 1},
    {"YUV444_YVU", nullptr, 3, 3, 1},       {"YUV444_UYV", nullptr, 3, 3, 2},
    {"YUV444_VYU", nullptr, 3, 3, 2},       {"YUV444_UVY", nullptr, 3, 3, 4},
    {"YUV444_VUY", nullptr, 3, 3, 4},       {"UINT16", nullptr, 1, 1, 1, Kind::kU16},
    {"INT32", nullptr, 1, 1, 1, Kind::kI32}, {"FLOAT", nullptr, 1, 1, 1, Kind::kF32},
    {"RGB888", "RGB888", 3, 3, 7},          {"UINT8", "UINT8", 1, 1, 1},
    {"YUV422_PLANAR", "UINT8", 1, 1, 1},    {"YUV422_SEMIPLANAR", "UINT8", 1, 1, 1},
    {"YVU422_SEMIPLANAR", "UINT8", 1, 1, 1}, {"YUV420_PLANAR", "UINT8", 1, 1, 1},
    {"YUV420_SEMIPLANAR", "UINT8", 1, 1, 1}, {"YVU420_SEMIPLANAR", "UINT8", 1, 1, 1},
    {"YUV444_PLANAR", "UINT8", 1, 1, 1},    {"YUV422_YUYV", "UINT8", 2, 1, 1},
    {"YUV422_YVYU", "UINT8", 2, 1, 1},      {"YUV422_UYVY", "UINT8", 2, 1, 2},
    {"YUV422_VYUY", "UINT8", 2, 1, 2},      {"YUV444_YUV", "UINT8", 3, 1, 1},
    {"YUV444_YVU", "UINT8", 3, 1, 1},       {"YUV444_UYV", "UINT8", 3, 1, 2},
    {"YUV444_VYU", "UINT8", 3, 1, 2},       {"YUV444_UVY", "UINT8", 3, 1, 4},
    {"YUV444_VUY", "UINT8", 3, 1, 4},       {"UINT16", "UINT16", 1, 1, 1, Kind::kU16},
    {"INT32", "INT32", 1, 1, 1, Kind::kI32}, {"FLOAT", "FLOAT", 1, 1, 1, Kind::kF32},
};
constexpr int kNumInPlace = 22;  // the first pairs of kPairs
inline const Pair &pairOf(const char *src, const char *dst) {
  for (const Pair &p : kPairs)
    if (!strcmp(p.src, src) && ((!dst && !p.dst) || (dst && p.dst && !strcmp(p.dst, dst)))) return p;
  ADD_FAILURE() << src;
  return kPairs[0];
}

// Filters one noise image by one pair and checks every byte of the result:
// filtered samples equal the model, every other byte (chroma planes, packed
// chroma, pitch padding, rows of alignment, guards) keeps its value.
// `run(dst, src)` is the filter call under test, `env` the arena of the
// test images.
inline void checkPair(Rank rank, const Pair &pr, fen_Env *env, int w, int h, std::mt19937 &rng,
                      const std::function<fen_Result(fen_Image *, fen_Image *)> &run, FloatNoise noise = {}) {
  const int bytes = bytesOf(pr.kind);
  TestImage src(env, w, h, F(pr.src), 3 * bytes);
  src.random(rng);
  if (pr.kind == Kind::kF32) fillFloat(src, rng, noise);
  TestImage orig(env, w, h, F(pr.src), 3 * bytes);
  orig.copyFrom(src);
  std::unique_ptr<TestImage> sep;
  if (pr.dst) {
    sep.reset(new TestImage(env, w, h, F(pr.dst), 5 * bytes));
    sep->random(rng);
  }
  TestImage &out = pr.dst ? *sep : src;
  TestImage before(env, w, h, F(pr.dst ? pr.dst : pr.src), pr.dst ? 5 * bytes : 3 * bytes);
  before.copyFrom(out);

  ASSERT_EQ(run(&out.img, &src.img), FEN_OK);

  if (pr.dst) {
    EXPECT_TRUE(src.samePixels(orig)) << "the source changed";
  }
  EXPECT_TRUE(out.guardsIntact());
  for (int pl = 1; pl < out.num_planes; ++pl) EXPECT_EQ(out.mem[pl], before.mem[pl]) << "plane " << pl;
  std::vector<fen_Uint8> want = before.mem[0];
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int ch = 0; ch < pr.src_step; ++ch) {
        if (!((pr.filtered >> ch) & 1u)) continue;
        const Plane sp{orig.mem[0].data(), orig.img.pitch, pr.src_step, ch, w, h, pr.kind};
        fen_Uint32 v = pr.kind == Kind::kF32 ? floatReference(rank, sp, x, y) : (fen_Uint32)reference(rank, sp, x, y);
        const int at = pr.dst_step == 1 ? 0 : ch;
        memcpy(&want[(size_t)y * out.img.pitch + ((size_t)x * pr.dst_step + at) * bytes], &v, bytes);
      }
  for (size_t i = 0; i < want.size(); ++i)
    ASSERT_EQ(out.mem[0][i], want[i]) << "row " << i / out.img.pitch << " byte " << i % out.img.pitch;
}


// ---- A fork that fails after others succeeded ----------------------------------

// A run of filter `fn` on a w x h UINT8 noise image, in place or into a
// second noise image, on a Pel back end of 8 entries (8 bands of h / 8
// rows) that already holds 8 - `forked` other tasks: the filter gets
// `forked` bands in and FEN_ERROR_STATE back from the next fork. Checks
// the result and that the other tasks ran; `want(x, y, orig, before)`
// gives the expected byte from the source and the destination as they
// were before the call.
inline void runWithFailingFork(fen_Result (*fn)(fen_ImageProc *, fen_Image *, fen_Image *), bool in_place, int w,
                               int h, int forked, std::mt19937 &rng,
                               const std::function<fen_Uint8(int, int, const Plane &, TestImage &)> &want) {
  static std::atomic<int> extra_tasks{0};
  auto extra = [](void *) -> fen_Int32 {
    extra_tasks.fetch_add(1);
    return FEN_OK;
  };
  Proc p(-4);
  TestImage src(p.e(), w, h, F("UINT8"), 3), dst(p.e(), w, h, F("UINT8"), 3), orig(p.e(), w, h, F("UINT8"), 3),
      before(p.e(), w, h, F("UINT8"), 3);
  src.random(rng);
  dst.random(rng);
  orig.copyFrom(src);
  TestImage &out = in_place ? src : dst;
  before.copyFrom(out);
  const int extra_before = extra_tasks.load();
  for (int i = 0; i < 8 - forked; ++i)
    ASSERT_EQ(fen_ParallelExecutor_fork(p.x.get(), extra, &i, (fen_Int32)sizeof i), FEN_OK);
  EXPECT_EQ(fn(&p.ip, &out.img, &src.img), FEN_ERROR_STATE);
  EXPECT_EQ(extra_tasks.load(), extra_before + 8 - forked);
  const Plane sp{orig.mem[0].data(), orig.img.pitch, 1, 0, w, h, Kind::kU8};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ASSERT_EQ(out.at<fen_Uint8>(x, y), want(x, y, sp, before)) << x << "," << y;
}

}  // namespace rank_test
