// The decoder's inverse transforms at the four output scales and their
// sharpness gains. The butterflies run on eight 16-bit lanes with wrapping
// adds and saturating doubling multiplies (vqdmulh), exactly as on the
// device; the 2 x 2 and 1 x 1 forms touch four values and use the same
// arithmetic lane by lane in scalar code.
#include "jpeg/fen_jpeg_dec_idct.h"

#include <stdint.h>
#include <string.h>

#include <algorithm>

#include "fen_neon.h"

namespace {

// Positions of the constant vectors in the constant block.
enum { kC23170 = 0, kC30274 = 8, kC17734 = 16, kC21407 = 24, kCMinus21407 = 32, kC128Bytes = 40 };

// ---- Lane arithmetic -----------------------------------------------------------

// Saturating doubling multiply returning the high half: (2 x a x b) >> 16.
int16_t qdmulh(int16_t a, int16_t b) { return int16_t(std::min<int64_t>(int64_t(2) * a * b, INT32_MAX) >> 16); }
int16_t wrap(int32_t v) { return int16_t(uint16_t(uint32_t(v))); }
// m(x, c): x c / 32768, rounded down.
int16_t m(int16_t x, int16_t c) { return qdmulh(x, c); }
// Output: >> 5, saturated to -128..127, plus 128.
fen_Uint8 outSample(int16_t v) { return fen_Uint8(std::clamp(v >> 5, -128, 127) + 128); }

// The butterflies, transpose and output step are inlined into each
// transform: as calls they cost as much as their arithmetic.
#define FEN_IDCT_INLINE inline __attribute__((always_inline))

FEN_IDCT_INLINE int16x8_t vm(int16x8_t x, int16x8_t c) { return vqdmulhq_s16(x, c); }
FEN_IDCT_INLINE int16x8_t vm2(int16x8_t x, int16x8_t c) { return vqdmulhq_s16(vqaddq_s16(x, x), c); }

// Gains of the listed positions, in place: (c x g + 128) >> 8 as 16 bits.
template <size_t N>
void applyGains(fen_Int16 *coefs, const fen_Int32 *gains, const int (&positions)[N]) {
  for (int p : positions) coefs[p] = wrap(int32_t((int64_t(coefs[p]) * gains[p] + 128) >> 8));
}

// The gain step on the lanes of `mask` of one row (c x g + 128) >> 8 as 16
// bits: the low 16 bits of the shifted sum need only bits 8..23 of the
// product, which the 32-bit wrapping product holds.
FEN_IDCT_INLINE int16x8_t gainRow(int16x8_t c, const fen_Int32 *g, uint16x8_t mask) {
  const int32x4_t round = vdupq_n_s32(128);
  const int32x4_t lo = vaddq_s32(vmulq_s32(vmovl_s16(vget_low_s16(c)), vld1q_s32(g)), round);
  const int32x4_t hi = vaddq_s32(vmulq_s32(vmovl_s16(vget_high_s16(c)), vld1q_s32(g + 4)), round);
  return vbslq_s16(mask, vcombine_s16(vmovn_s32(vshrq_n_s32(lo, 8)), vmovn_s32(vshrq_n_s32(hi, 8))), c);
}

struct Consts {
  int16x8_t k23170, k30274, k17734, k21407, km21407;
  uint8x8_t bias;
  explicit Consts(const fen_Int16 *c)
      : k23170(vld1q_s16(c + kC23170)),
        k30274(vld1q_s16(c + kC30274)),
        k17734(vld1q_s16(c + kC17734)),
        k21407(vld1q_s16(c + kC21407)),
        km21407(vld1q_s16(c + kCMinus21407)),
        bias(vld1_u8(reinterpret_cast<const uint8_t *>(c + kC128Bytes))) {}
};

// One eight-point AAN butterfly pass over v[0..7], in place.
FEN_IDCT_INLINE void aan8(int16x8_t *v, const Consts &k) {
  const int16x8_t t10 = vaddq_s16(v[0], v[4]), t11 = vsubq_s16(v[0], v[4]);
  const int16x8_t t13 = vaddq_s16(v[2], v[6]);
  const int16x8_t t12 = vsubq_s16(vm2(vsubq_s16(v[2], v[6]), k.k23170), t13);
  const int16x8_t e0 = vaddq_s16(t10, t13), e3 = vsubq_s16(t10, t13);
  const int16x8_t e1 = vaddq_s16(t11, t12), e2 = vsubq_s16(t11, t12);
  const int16x8_t z13 = vaddq_s16(v[5], v[3]), z10 = vsubq_s16(v[5], v[3]);
  const int16x8_t z11 = vaddq_s16(v[1], v[7]), z12 = vsubq_s16(v[1], v[7]);
  const int16x8_t o7 = vaddq_s16(z11, z13);
  const int16x8_t u11 = vm2(vsubq_s16(z11, z13), k.k23170);
  const int16x8_t z5 = vm2(vaddq_s16(z10, z12), k.k30274);
  const int16x8_t u10 = vsubq_s16(vm2(z12, k.k17734), z5);
  const int16x8_t m10 = vm2(z10, k.km21407);
  const int16x8_t u12 = vaddq_s16(vqaddq_s16(m10, m10), z5);
  const int16x8_t o6 = vsubq_s16(u12, o7), o5 = vsubq_s16(u11, o6), o4 = vaddq_s16(u10, o5);
  v[0] = vaddq_s16(e0, o7), v[7] = vsubq_s16(e0, o7);
  v[1] = vaddq_s16(e1, o6), v[6] = vsubq_s16(e1, o6);
  v[2] = vaddq_s16(e2, o5), v[5] = vsubq_s16(e2, o5);
  v[4] = vaddq_s16(e3, o4), v[3] = vsubq_s16(e3, o4);
}

FEN_IDCT_INLINE bool allZero(int16x8_t v) {
  const uint64x2_t w = vreinterpretq_u64_s16(v);
  return (vgetq_lane_u64(w, 0) | vgetq_lane_u64(w, 1)) == 0;
}

// The four-point transform T4 over v[0..3], in place.
FEN_IDCT_INLINE void t4(int16x8_t *v, const Consts &k) {
  const int16x8_t c2 = vm(v[2], k.k23170);
  const int16x8_t e0 = vaddq_s16(v[0], c2), e1 = vsubq_s16(v[0], c2);
  const int16x8_t d = vm(vsubq_s16(v[1], v[3]), k.k30274);
  const int16x8_t o0 = vaddq_s16(d, vm2(v[3], k.k21407));
  const int16x8_t o1 = vsubq_s16(vm(v[1], k.k17734), d);
  v[0] = vaddq_s16(e0, o0), v[1] = vsubq_s16(e1, o1), v[2] = vaddq_s16(e1, o1), v[3] = vsubq_s16(e0, o0);
}

// 8 x 8 transpose of 16-bit lanes: v[i] lane j becomes v[j] lane i. Three
// rounds of zips (16-, 32-, 64-bit), one instruction each on the device and
// on SSE hosts alike.
FEN_IDCT_INLINE void transpose8(int16x8_t *v) {
  int32x4_t t[8];
  for (int i = 0; i < 4; ++i) {
    t[2 * i] = vreinterpretq_s32_s16(vzip1q_s16(v[2 * i], v[2 * i + 1]));
    t[2 * i + 1] = vreinterpretq_s32_s16(vzip2q_s16(v[2 * i], v[2 * i + 1]));
  }
  int64x2_t u[8];
  for (int h = 0; h < 2; ++h) {  // rows 0-3, rows 4-7
    const int32x4_t *q = t + 4 * h;
    u[4 * h + 0] = vreinterpretq_s64_s32(vzip1q_s32(q[0], q[2]));  // columns 0, 1
    u[4 * h + 1] = vreinterpretq_s64_s32(vzip2q_s32(q[0], q[2]));  // 2, 3
    u[4 * h + 2] = vreinterpretq_s64_s32(vzip1q_s32(q[1], q[3]));  // 4, 5
    u[4 * h + 3] = vreinterpretq_s64_s32(vzip2q_s32(q[1], q[3]));  // 6, 7
  }
  for (int j = 0; j < 4; ++j) {
    v[2 * j] = vreinterpretq_s16_s64(vzip1q_s64(u[j], u[j + 4]));
    v[2 * j + 1] = vreinterpretq_s16_s64(vzip2q_s64(u[j], u[j + 4]));
  }
}

// >> 5, saturated to -128..127, then + 128 (an XOR of the sign bit).
FEN_IDCT_INLINE uint8x8_t toSamples(int16x8_t v, const Consts &k) {
  return veor_u8(vreinterpret_u8_s8(vqmovn_s16(vshrq_n_s16(v, 5))), k.bias);
}

// The 2 x 2 computation on the dequantised d0, d1 (u = 0) and d8, d9 (u = 1).
void idct2(fen_Uint8 *samples, int16_t d0, int16_t d1, int16_t d8, int16_t d9, int16_t k) {
  // Pass 1 over u, lanes v = 0, 1; pass 2 over v per column x.
  const int16_t x0[2] = {wrap(d0 + m(d8, k)), wrap(d1 + m(d9, k))};
  const int16_t x1[2] = {wrap(d0 - m(d8, k)), wrap(d1 - m(d9, k))};
  const int16_t *cols[2] = {x0, x1};
  for (int x = 0; x < 2; ++x) {
    samples[x] = outSample(wrap(cols[x][0] + m(cols[x][1], k)));
    samples[8 + x] = outSample(wrap(cols[x][0] - m(cols[x][1], k)));
  }
}

int16_t dequant(const fen_Int16 *coefs, const fen_Int16 *quant, int p) { return wrap(coefs[p] * quant[p]); }

// A gain entry: base + ((strength x multiplier) >> shift) at a position; the
// multipliers of shift 15 are round(f x 32768) for a gain factor f.
struct GainEntry {
  int position;
  fen_Int32 base, multiplier, shift;
};

// All 64 gains: 256, then the entries. Strengths are clamped to 0..255.
template <size_t N>
fen_Result fillGains(fen_Int32 *gains, fen_Int32 strength, const GainEntry (&entries)[N]) {
  if (gains == nullptr) return FEN_ERROR_PARAM;
  const fen_Int32 s = std::clamp(strength, 0, 255);
  std::fill(gains, gains + 64, 256);
  for (const GainEntry &e : entries) gains[e.position] = e.base + ((s * e.multiplier) >> e.shift);
  return FEN_OK;
}

}  // namespace

extern "C" {

void fen_JpegDecFunc_initIDCTConstants(fen_Int16 *consts) {
  const fen_Int16 values[5] = {23170, 30274, 17734, 21407, -21407};
  for (int i = 0; i < 40; ++i) consts[i] = values[i / 8];
  for (int i = 40; i < 48; ++i) consts[i] = fen_Int16(0x8080);
}

fen_Result fen_JpegDecFunc_inverseDCT8x8NEON(fen_Uint8 *samples, fen_Int16 *coefs, const fen_Int16 *quant,
                                             const fen_Int16 *consts, const fen_Int32 *gains) {
  // The gain positions 23, 31, 39, 46, 47, 53, 54, 55 and 58..63 as lane
  // masks of rows u = 2..7 (lanes v).
  static const fen_Uint16 kMasks[6][8] = {{0, 0, 0, 0, 0, 0, 0, 0xFFFF},
                                          {0, 0, 0, 0, 0, 0, 0, 0xFFFF},
                                          {0, 0, 0, 0, 0, 0, 0, 0xFFFF},
                                          {0, 0, 0, 0, 0, 0, 0xFFFF, 0xFFFF},
                                          {0, 0, 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF},
                                          {0, 0, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}};
  const Consts k(consts);
  int16x8_t v[8];
  for (int u = 0; u < 8; ++u) v[u] = vld1q_s16(coefs + 8 * u);
  // In registers and written back, so the loads below do not wait on
  // narrow stores.
  for (int u = 2; u < 8; ++u) {
    v[u] = gainRow(v[u], gains + 8 * u, vld1q_u16(kMasks[u - 2]));
    vst1q_s16(coefs + 8 * u, v[u]);
  }
  for (int u = 0; u < 8; ++u) v[u] = vmulq_s16(v[u], vld1q_s16(quant + 8 * u));
  // A block whose only non-zero product is the DC one is flat: zero lanes
  // stay zero through both passes and the DC product reaches every sample
  // unchanged.
  const int16x8_t ac = vorrq_s16(vorrq_s16(vorrq_s16(v[4], v[5]), vorrq_s16(v[6], v[7])),
                                 vorrq_s16(vorrq_s16(vsetq_lane_s16(0, v[0], 0), v[1]), vorrq_s16(v[2], v[3])));
  if (allZero(ac)) {
    const uint8x8_t flat = toSamples(vdupq_n_s16(vgetq_lane_s16(v[0], 0)), k);
    for (int y = 0; y < 8; ++y) vst1_u8(samples + 8 * y, flat);
    return FEN_OK;
  }
  aan8(v, k);
  transpose8(v);
  aan8(v, k);
  for (int y = 0; y < 8; ++y) vst1_u8(samples + 8 * y, toSamples(v[y], k));
  return FEN_OK;
}

fen_Result fen_JpegDecFunc_inverseDCT4x4NEON(fen_Uint8 *samples, fen_Int16 *coefs, const fen_Int16 *quant,
                                             const fen_Int16 *consts, const fen_Int32 *gains) {
  static const int kPositions[] = {3, 11, 18, 19, 24, 25, 26, 27};
  applyGains(coefs, gains, kPositions);
  const Consts k(consts);
  int16x8_t v[8];
  for (int u = 0; u < 4; ++u) v[u] = vmulq_s16(vld1q_s16(coefs + 8 * u), vld1q_s16(quant + 8 * u));
  for (int u = 4; u < 8; ++u) v[u] = vdupq_n_s16(0);
  t4(v, k);
  transpose8(v);
  t4(v, k);
  // Four samples a row; the sample block need not be aligned.
  for (int y = 0; y < 4; ++y) {
    fen_Uint8 row[8];
    vst1_u8(row, toSamples(v[y], k));
    memcpy(samples + 8 * y, row, 4);
  }
  return FEN_OK;
}

fen_Result fen_JpegDecFunc_inverseDCT2x2NEON(fen_Uint8 *samples, fen_Int16 *coefs, const fen_Int16 *quant,
                                             const fen_Int16 *consts, const fen_Int32 *gains) {
  // Position 1 takes entry 8's gain, as in the 1 x 1 transform (the two
  // entries are equal in every table the initialisers make).
  coefs[1] = wrap(int32_t((int64_t(coefs[1]) * gains[8] + 128) >> 8));
  static const int kPositions[] = {8, 9};
  applyGains(coefs, gains, kPositions);
  idct2(samples, dequant(coefs, quant, 0), dequant(coefs, quant, 1), dequant(coefs, quant, 8), dequant(coefs, quant, 9),
        consts[kC21407]);
  return FEN_OK;
}

fen_Result fen_JpegDecFunc_inverseDCT1x1NEON(fen_Uint8 *samples, fen_Int16 *coefs, const fen_Int16 *quant,
                                             const fen_Int16 *consts, const fen_Int32 *gains) {
  coefs[9] = 0;
  fen_Uint8 block[16];
  fen_JpegDecFunc_inverseDCT2x2NEON(block, coefs, quant, consts, gains);
  samples[0] = block[0];
  return FEN_OK;
}

fen_Result fen_JpegDecIDCTFunc8x8_initSharpnessGain(fen_Int32 *gains, fen_Int32 strength) {
  static const GainEntry kEntries[] = {
      {23, 256, 52429, 15},  {58, 256, 52429, 15}, {31, 256, 58982, 15}, {59, 256, 58982, 15},  {39, 256, 75367, 15},
      {60, 256, 75367, 15},  {47, 256, 91750, 15}, {61, 256, 91750, 15}, {55, 256, 114688, 15}, {62, 256, 114688, 15},
      {63, 256, 114688, 15}, {46, 256, 62260, 15}, {53, 256, 62260, 15}, {54, 256, 96027, 15}};
  return fillGains(gains, strength, kEntries);
}

fen_Result fen_JpegDecIDCTFunc4x4_initSharpnessGain(fen_Int32 *gains, fen_Int32 strength) {
  static const GainEntry kEntries[] = {{3, 256, 45875, 15},   {24, 256, 45875, 15}, {11, 256, 58982, 15},
                                       {25, 256, 58982, 15},  {19, 256, 91750, 15}, {26, 256, 91750, 15},
                                       {27, 256, 114688, 15}, {18, 256, 1, 0}};
  return fillGains(gains, strength, kEntries);
}

fen_Result fen_JpegDecIDCTFunc2x2_initSharpnessGain(fen_Int32 *gains, fen_Int32 strength) {
  static const GainEntry kEntries[] = {{1, 256, 49152, 15}, {8, 256, 49152, 15}, {9, 256, 11, 2}};
  return fillGains(gains, strength, kEntries);
}

fen_Result fen_JpegDecIDCTFunc1x1_initSharpnessGain(fen_Int32 *gains, fen_Int32 strength) {
  // No base of 256: with strength 0 the transform gives the block's mean.
  static const GainEntry kEntries[] = {{1, 0, 26214, 15}, {8, 0, 26214, 15}, {9, 0, 0, 0}};
  return fillGains(gains, strength, kEntries);
}

}  // extern "C"
