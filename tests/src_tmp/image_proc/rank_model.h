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

// Fills the samples of every row of plane 0 (kind kF32) with float noise.
inline void fillFloat(TestImage &im, std::mt19937 &rng, int nan_percent = 6) {
  for (int y = 0; y < im.img.height; ++y)
    for (int x = 0; x < im.img.width; ++x) {
      const fen_Uint32 b = floatNoise(rng, nan_percent);
      memcpy(&im.at<fen_Float32>(x, y), &b, 4);
    }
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
