// The decoder's inverse transforms at the four output scales and their
// sharpness gains. The butterflies run on eight 16-bit lanes with wrapping
// adds and saturating doubling multiplies (vqdmulh), exactly as on the
// device; the 2 x 2 and 1 x 1 forms touch four values and use the same
// arithmetic lane by lane in scalar code.
#include "jpeg/fen_jpeg_dec_idct.h"

#include <stdint.h>

#include <algorithm>

#include "fen_neon.h"

namespace {

// Positions of the constant vectors in the constant block.
enum { kC23170 = 0, kC30274 = 8, kC17734 = 16, kC21407 = 24, kCMinus21407 = 32, kC128Bytes = 40 };

// ---- Lane arithmetic -----------------------------------------------------------

// Saturating doubling multiply returning the high half: (2 x a x b) >> 16.
int16_t qdmulh(int16_t a, int16_t b) {
  return int16_t(std::min<int64_t>(int64_t(2) * a * b, INT32_MAX) >> 16);
}
int16_t wrap(int32_t v) { return int16_t(uint16_t(uint32_t(v))); }
// m(x, c): x c / 32768, rounded down.
int16_t m(int16_t x, int16_t c) { return qdmulh(x, c); }
// Output: >> 5, saturated to -128..127, plus 128.
fen_Uint8 outSample(int16_t v) { return fen_Uint8(std::clamp(v >> 5, -128, 127) + 128); }

int16x8_t vm(int16x8_t x, int16x8_t c) { return vqdmulhq_s16(x, c); }
int16x8_t vm2(int16x8_t x, int16x8_t c) { return vqdmulhq_s16(vqaddq_s16(x, x), c); }

// Gains of the listed positions, in place: (c x g + 128) >> 8 as 16 bits.
template <size_t N>
void applyGains(fen_Int16 *coefs, const fen_Int32 *gains, const int (&positions)[N]) {
  for (int p : positions) coefs[p] = wrap(int32_t((int64_t(coefs[p]) * gains[p] + 128) >> 8));
}

struct Consts {
  int16x8_t k23170, k30274, k17734, k21407, km21407;
  uint8x8_t bias;
  explicit Consts(const fen_Int16 *c)
      : k23170(vld1q_s16(c + kC23170)), k30274(vld1q_s16(c + kC30274)), k17734(vld1q_s16(c + kC17734)),
        k21407(vld1q_s16(c + kC21407)), km21407(vld1q_s16(c + kCMinus21407)),
        bias(vld1_u8(reinterpret_cast<const uint8_t *>(c + kC128Bytes))) {}
};

// One eight-point AAN butterfly pass over v[0..7], in place.
void aan8(int16x8_t *v, const Consts &k) {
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

// The four-point transform T4 over v[0..3], in place.
void t4(int16x8_t *v, const Consts &k) {
  const int16x8_t c2 = vm(v[2], k.k23170);
  const int16x8_t e0 = vaddq_s16(v[0], c2), e1 = vsubq_s16(v[0], c2);
  const int16x8_t d = vm(vsubq_s16(v[1], v[3]), k.k30274);
  const int16x8_t o0 = vaddq_s16(d, vm2(v[3], k.k21407));
  const int16x8_t o1 = vsubq_s16(vm(v[1], k.k17734), d);
  v[0] = vaddq_s16(e0, o0), v[1] = vsubq_s16(e1, o1), v[2] = vaddq_s16(e1, o1), v[3] = vsubq_s16(e0, o0);
}

// 8 x 8 transpose of 16-bit lanes: v[i] lane j becomes v[j] lane i.
void transpose8(int16x8_t *v) {
  const int16x8x2_t t0 = vtrnq_s16(v[0], v[1]), t1 = vtrnq_s16(v[2], v[3]);
  const int16x8x2_t t2 = vtrnq_s16(v[4], v[5]), t3 = vtrnq_s16(v[6], v[7]);
  const int32x4x2_t u0 = vtrnq_s32(vreinterpretq_s32_s16(t0.val[0]), vreinterpretq_s32_s16(t1.val[0]));
  const int32x4x2_t u1 = vtrnq_s32(vreinterpretq_s32_s16(t0.val[1]), vreinterpretq_s32_s16(t1.val[1]));
  const int32x4x2_t u2 = vtrnq_s32(vreinterpretq_s32_s16(t2.val[0]), vreinterpretq_s32_s16(t3.val[0]));
  const int32x4x2_t u3 = vtrnq_s32(vreinterpretq_s32_s16(t2.val[1]), vreinterpretq_s32_s16(t3.val[1]));
  const int32x4_t lo[4] = {u0.val[0], u1.val[0], u0.val[1], u1.val[1]};
  const int32x4_t hi[4] = {u2.val[0], u3.val[0], u2.val[1], u3.val[1]};
  for (int i = 0; i < 4; ++i) {
    v[i] = vreinterpretq_s16_s32(vcombine_s32(vget_low_s32(lo[i]), vget_low_s32(hi[i])));
    v[i + 4] = vreinterpretq_s16_s32(vcombine_s32(vget_high_s32(lo[i]), vget_high_s32(hi[i])));
  }
}

// >> 5, saturated to -128..127, then + 128 (an XOR of the sign bit).
uint8x8_t toSamples(int16x8_t v, const Consts &k) {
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

fen_Int32 kGain(fen_Int32 s, fen_Int32 f) { return 256 + ((s * f) >> 15); }

}  // namespace

extern "C" {

void fen_JpegDecFunc_initIDCTConstants(fen_Int16 *consts) {
  const fen_Int16 values[5] = {23170, 30274, 17734, 21407, -21407};
  for (int i = 0; i < 40; ++i) consts[i] = values[i / 8];
  for (int i = 40; i < 48; ++i) consts[i] = fen_Int16(0x8080);
}

fen_Result fen_JpegDecFunc_inverseDCT8x8NEON(fen_Uint8 *samples, fen_Int16 *coefs, const fen_Int16 *quant,
                                             const fen_Int16 *consts, const fen_Int32 *gains) {
  static const int kPositions[] = {23, 31, 39, 46, 47, 53, 54, 55, 58, 59, 60, 61, 62, 63};
  applyGains(coefs, gains, kPositions);
  const Consts k(consts);
  int16x8_t v[8];
  for (int u = 0; u < 8; ++u) v[u] = vmulq_s16(vld1q_s16(coefs + 8 * u), vld1q_s16(quant + 8 * u));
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
  for (int y = 0; y < 4; ++y)
    vst1_lane_u32(reinterpret_cast<uint32_t *>(samples + 8 * y), vreinterpret_u32_u8(toSamples(v[y], k)), 0);
  return FEN_OK;
}

fen_Result fen_JpegDecFunc_inverseDCT2x2NEON(fen_Uint8 *samples, fen_Int16 *coefs, const fen_Int16 *quant,
                                             const fen_Int16 *consts, const fen_Int32 *gains) {
  // Position 1 takes entry 8's gain, as in the 1 x 1 transform (the two
  // entries are equal in every table the initialisers make).
  coefs[1] = wrap(int32_t((int64_t(coefs[1]) * gains[8] + 128) >> 8));
  static const int kPositions[] = {8, 9};
  applyGains(coefs, gains, kPositions);
  idct2(samples, dequant(coefs, quant, 0), dequant(coefs, quant, 1), dequant(coefs, quant, 8),
        dequant(coefs, quant, 9), consts[kC21407]);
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
  if (gains == nullptr) return FEN_ERROR_PARAM;
  const fen_Int32 s = std::clamp(strength, 0, 255);
  struct Entry {
    int position;
    fen_Int32 factor;  // round(f x 32768)
  };
  static const Entry kEntries[] = {{23, 52429}, {58, 52429}, {31, 58982}, {59, 58982}, {39, 75367},
                                   {60, 75367}, {47, 91750}, {61, 91750}, {55, 114688}, {62, 114688},
                                   {63, 114688}, {46, 62260}, {53, 62260}, {54, 96027}};
  std::fill(gains, gains + 64, 256);
  for (const Entry &e : kEntries) gains[e.position] = kGain(s, e.factor);
  return FEN_OK;
}

fen_Result fen_JpegDecIDCTFunc4x4_initSharpnessGain(fen_Int32 *gains, fen_Int32 strength) {
  if (gains == nullptr) return FEN_ERROR_PARAM;
  const fen_Int32 s = std::clamp(strength, 0, 255);
  std::fill(gains, gains + 64, 256);
  gains[3] = gains[24] = kGain(s, 45875);
  gains[11] = gains[25] = kGain(s, 58982);
  gains[19] = gains[26] = kGain(s, 91750);
  gains[27] = kGain(s, 114688);
  gains[18] = 256 + s;
  return FEN_OK;
}

fen_Result fen_JpegDecIDCTFunc2x2_initSharpnessGain(fen_Int32 *gains, fen_Int32 strength) {
  if (gains == nullptr) return FEN_ERROR_PARAM;
  const fen_Int32 s = std::clamp(strength, 0, 255);
  std::fill(gains, gains + 64, 256);
  gains[1] = gains[8] = kGain(s, 49152);
  gains[9] = 256 + ((11 * s) >> 2);
  return FEN_OK;
}

fen_Result fen_JpegDecIDCTFunc1x1_initSharpnessGain(fen_Int32 *gains, fen_Int32 strength) {
  if (gains == nullptr) return FEN_ERROR_PARAM;
  const fen_Int32 s = std::clamp(strength, 0, 255);
  std::fill(gains, gains + 64, 256);
  gains[1] = gains[8] = (26214 * s) >> 15;
  gains[9] = 0;
  return FEN_OK;
}

}  // extern "C"
