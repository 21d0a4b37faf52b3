// NEON intrinsics on every target: the compiler's own on AArch64, SIMDe's
// portable implementation elsewhere (compiled with FMA so that fused
// intrinsics stay fused and results match the device bit for bit).
#pragma once

#if defined(__aarch64__)
#include <arm_neon.h>

// FMAX and FMIN of lanes known to hold no NaN (see the x86 form below).
static inline float32x4_t fen_neon_maxq_f32_numbers(float32x4_t a, float32x4_t b) { return vmaxq_f32(a, b); }
static inline float32x4_t fen_neon_minq_f32_numbers(float32x4_t a, float32x4_t b) { return vminq_f32(a, b); }
#else
#define SIMDE_ENABLE_NATIVE_ALIASES
// No MMX registers: clang issues real MMX instructions for the 64-bit forms
// and never empties the x87 stack after them, which breaks long double maths
// later in the thread (GCC maps the 64-bit forms onto SSE registers).
#define SIMDE_X86_MMX_NO_NATIVE
#include <simde/arm/neon.h>

// Exact x86 forms of integer instructions SIMDe builds one lane at a time or
// as long sequences: the saturating doubling multiply-highs (SQDMULH,
// SQRDMULH), rounding
// narrowing shifts (RSHRN, SQRSHRUN, UQRSHRN), narrowing and lengthening
// moves (XTN, SQXTUN, UXTL, SXTL),
// (de)interleaving loads and stores (LD3, ST2, ST3, ST4), lane transposes
// (TRN1, TRN2), table look-ups (TBL) and widening
// arithmetic (UADDL, USUBL, USHLL, UMULL, UMLAL, SMULL). Each gives the device's bits for every
// input. SIMDe's vector types move to and from an SSE register (64-bit types
// in its low half) through memcpy, which compiles to nothing or one move.
#include <immintrin.h>
#include <string.h>

template <class V>
static inline __m128i fen_neon_in_(V v) {
  static_assert(sizeof(V) == 8 || sizeof(V) == 16, "a NEON vector");
  __m128i x = _mm_setzero_si128();
  memcpy(&x, &v, sizeof v);
  return x;
}
template <class V>
static inline V fen_neon_out_(__m128i x) {
  static_assert(sizeof(V) == 8 || sizeof(V) == 16, "a NEON vector");
  V v;
  memcpy(&v, &x, sizeof v);
  return v;
}

// The device's float maximum and minimum (FMAX, FMIN), which SIMDe gets
// wrong: SIMDe takes the second operand when a lane holds a NaN or zeros of
// both signs. The device orders -0 below +0 in either operand order, and
// for a NaN returns the first signalling NaN, else the first NaN, quieted
// (bit 22 set, the other bits kept).
//
// Without a NaN among the eight lanes, SSE's MAXPS (MINPS) taken both ways
// round gives it: each returns its second operand on a tie, so the AND (OR)
// of the two is the larger (smaller) value and, for +0 against -0, +0 (-0).
// Lanes with a NaN take the long form.
static inline __attribute__((always_inline)) __m128 fen_neon_extreme_numbers_(__m128 x, __m128 y, int largest) {
  return largest ? _mm_and_ps(_mm_max_ps(x, y), _mm_max_ps(y, x)) : _mm_or_ps(_mm_min_ps(x, y), _mm_min_ps(y, x));
}
// FMAX and FMIN of lanes known to hold no NaN.
static inline float32x4_t fen_neon_maxq_f32_numbers(float32x4_t a, float32x4_t b) {
  return fen_neon_out_<float32x4_t>(_mm_castps_si128(
      fen_neon_extreme_numbers_(_mm_castsi128_ps(fen_neon_in_(a)), _mm_castsi128_ps(fen_neon_in_(b)), 1)));
}
static inline float32x4_t fen_neon_minq_f32_numbers(float32x4_t a, float32x4_t b) {
  return fen_neon_out_<float32x4_t>(_mm_castps_si128(
      fen_neon_extreme_numbers_(_mm_castsi128_ps(fen_neon_in_(a)), _mm_castsi128_ps(fen_neon_in_(b)), 0)));
}
static inline __attribute__((always_inline)) float32x4_t fen_neon_extremeq_f32_(float32x4_t a, float32x4_t b,
                                                                                int largest) {
  const __m128 x = _mm_castsi128_ps(fen_neon_in_(a)), y = _mm_castsi128_ps(fen_neon_in_(b));
  if (_mm_movemask_ps(_mm_cmpunord_ps(x, y)) == 0)
    return fen_neon_out_<float32x4_t>(_mm_castps_si128(fen_neon_extreme_numbers_(x, y, largest)));
  const uint32x4_t ua = vreinterpretq_u32_f32(a), ub = vreinterpretq_u32_f32(b);
  const uint32x4_t quiet = vdupq_n_u32(0x00400000u);
  // Numbers: the larger (smaller); of two equal values the AND (OR) of their
  // bits, which differs from both only for +0 against -0.
  const uint32x4_t wins = largest ? vcgtq_f32(a, b) : vcltq_f32(a, b);
  const uint32x4_t tie = largest ? vandq_u32(ua, ub) : vorrq_u32(ua, ub);
  const uint32x4_t num = vbslq_u32(wins, ua, vbslq_u32(vceqq_f32(a, b), tie, ub));
  const uint32x4_t a_nan = vmvnq_u32(vceqq_f32(a, a)), b_nan = vmvnq_u32(vceqq_f32(b, b));
  const uint32x4_t a_snan = vandq_u32(a_nan, vceqq_u32(vandq_u32(ua, quiet), vdupq_n_u32(0)));
  const uint32x4_t b_snan = vandq_u32(b_nan, vceqq_u32(vandq_u32(ub, quiet), vdupq_n_u32(0)));
  const uint32x4_t take_a = vandq_u32(a_nan, vorrq_u32(a_snan, vmvnq_u32(b_snan)));
  const uint32x4_t nan = vorrq_u32(vbslq_u32(take_a, ua, ub), quiet);
  return vreinterpretq_f32_u32(vbslq_u32(vorrq_u32(a_nan, b_nan), nan, num));
}
#undef vmaxq_f32
#undef vminq_f32
#define vmaxq_f32(a, b) fen_neon_extremeq_f32_((a), (b), 1)
#define vminq_f32(a, b) fen_neon_extremeq_f32_((a), (b), 0)

// (2ab) >> 16 is bits 15..30 of the product: the high half doubled plus the
// low half's top bit. Only -32768 * -32768 leaves 16 bits; it comes out as
// 0x8000, where the device saturates to 0x7fff.
static inline __m128i fen_neon_qdmulh_s16_(__m128i a, __m128i b) {
  const __m128i r = _mm_or_si128(_mm_slli_epi16(_mm_mulhi_epi16(a, b), 1), _mm_srli_epi16(_mm_mullo_epi16(a, b), 15));
  return _mm_xor_si128(r, _mm_cmpeq_epi16(r, _mm_set1_epi16(-32768)));
}
// A 16-bit lane operation on two vectors, or on a vector and a scalar.
template <__m128i (*op)(__m128i, __m128i), class V>
static inline V fen_neon_lanes_(V a, V b) {
  return fen_neon_out_<V>(op(fen_neon_in_(a), fen_neon_in_(b)));
}
template <__m128i (*op)(__m128i, __m128i), class V>
static inline V fen_neon_lanes_n_(V a, int16_t b) {
  return fen_neon_out_<V>(op(fen_neon_in_(a), _mm_set1_epi16(b)));
}
// The rounding form (SQRDMULH), (2ab + 2^15) >> 16, is SSSE3's rounding
// multiply-high (ab + 2^14) >> 15 with the same single overflow.
static inline __m128i fen_neon_qrdmulh_s16_(__m128i a, __m128i b) {
  const __m128i r = _mm_mulhrs_epi16(a, b);
  return _mm_xor_si128(r, _mm_cmpeq_epi16(r, _mm_set1_epi16(-32768)));
}
#undef vqrdmulhq_s16
#undef vqrdmulhq_n_s16
#undef vqrdmulh_s16
#undef vqrdmulh_n_s16
#define vqrdmulhq_s16(a, b) fen_neon_lanes_<fen_neon_qrdmulh_s16_, int16x8_t>((a), (b))
#define vqrdmulhq_n_s16(a, b) fen_neon_lanes_n_<fen_neon_qrdmulh_s16_, int16x8_t>((a), (int16_t)(b))
#define vqrdmulh_s16(a, b) fen_neon_lanes_<fen_neon_qrdmulh_s16_, int16x4_t>((a), (b))
#define vqrdmulh_n_s16(a, b) fen_neon_lanes_n_<fen_neon_qrdmulh_s16_, int16x4_t>((a), (int16_t)(b))
#undef vqdmulhq_s16
#undef vqdmulhq_n_s16
#undef vqdmulhq_lane_s16
#undef vqdmulhq_laneq_s16
#undef vqdmulh_s16
#undef vqdmulh_n_s16
#undef vqdmulh_lane_s16
#undef vqdmulh_laneq_s16
#define vqdmulhq_s16(a, b) fen_neon_lanes_<fen_neon_qdmulh_s16_, int16x8_t>((a), (b))
#define vqdmulhq_n_s16(a, b) fen_neon_lanes_n_<fen_neon_qdmulh_s16_, int16x8_t>((a), (int16_t)(b))
#define vqdmulhq_lane_s16(a, v, lane) vqdmulhq_n_s16((a), vget_lane_s16((v), (lane)))
#define vqdmulhq_laneq_s16(a, v, lane) vqdmulhq_n_s16((a), vgetq_lane_s16((v), (lane)))
#define vqdmulh_s16(a, b) fen_neon_lanes_<fen_neon_qdmulh_s16_, int16x4_t>((a), (b))
#define vqdmulh_n_s16(a, b) fen_neon_lanes_n_<fen_neon_qdmulh_s16_, int16x4_t>((a), (int16_t)(b))
#define vqdmulh_lane_s16(a, v, lane) vqdmulh_n_s16((a), vget_lane_s16((v), (lane)))
#define vqdmulh_laneq_s16(a, v, lane) vqdmulh_n_s16((a), vgetq_lane_s16((v), (lane)))

// The low byte (half) of each 16-bit (32-bit) lane, in the low 64 bits.
static inline __m128i fen_neon_narrow16_(__m128i x) {
  return _mm_shuffle_epi8(x, _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, -1, -1, -1, -1, -1, -1, -1, -1));
}
static inline __m128i fen_neon_narrow32_(__m128i x) {
  return _mm_shuffle_epi8(x, _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1));
}
// Rounding right shifts by n >= 1 that never leave the lane: ((a >> (n-1)) +
// 1) >> 1. The unsigned 16-bit average with 0 keeps the carry; in 32 bits the
// only wrap (a = 2^32-1, n = 1) has the right low half.
static inline uint8x8_t fen_neon_rshrn_u16_(uint16x8_t a, int n) {
  const __m128i t = _mm_avg_epu16(_mm_srl_epi16(fen_neon_in_(a), _mm_cvtsi32_si128(n - 1)), _mm_setzero_si128());
  return fen_neon_out_<uint8x8_t>(fen_neon_narrow16_(t));
}
static inline uint16x4_t fen_neon_rshrn_u32_(uint32x4_t a, int n) {
  const __m128i t = _mm_add_epi32(_mm_srl_epi32(fen_neon_in_(a), _mm_cvtsi32_si128(n - 1)), _mm_set1_epi32(1));
  return fen_neon_out_<uint16x4_t>(fen_neon_narrow32_(_mm_srli_epi32(t, 1)));
}
// Signed: ceil(t / 2) of t = a >> (n-1), as (t >> 1) + (t & 1), which cannot
// wrap; then saturated to 0..255.
static inline uint8x8_t fen_neon_qrshrun_s16_(int16x8_t a, int n) {
  const __m128i t = _mm_sra_epi16(fen_neon_in_(a), _mm_cvtsi32_si128(n - 1));
  const __m128i r = _mm_add_epi16(_mm_srai_epi16(t, 1), _mm_and_si128(t, _mm_set1_epi16(1)));
  return fen_neon_out_<uint8x8_t>(_mm_packus_epi16(r, r));
}
// Unsigned saturating form: the same rounding, then at most 255.
static inline uint8x8_t fen_neon_qrshrn_u16_(uint16x8_t a, int n) {
  const __m128i t = _mm_avg_epu16(_mm_srl_epi16(fen_neon_in_(a), _mm_cvtsi32_si128(n - 1)), _mm_setzero_si128());
  const __m128i r = _mm_min_epu16(t, _mm_set1_epi16(255));
  return fen_neon_out_<uint8x8_t>(_mm_packus_epi16(r, r));
}
#undef vqrshrn_n_u16
#define vqrshrn_n_u16(a, n) fen_neon_qrshrn_u16_((a), (n))
// Signed 16 to unsigned 8 bits, saturating (SQXTUN): the SSE pack itself.
#undef vqmovun_s16
#define vqmovun_s16(a) fen_neon_out_<uint8x8_t>(_mm_packus_epi16(fen_neon_in_(a), fen_neon_in_(a)))
#undef vmovn_u16
#undef vmovn_u32
#undef vrshrn_n_u16
#undef vrshrn_n_u32
#undef vqrshrun_n_s16
#define vmovn_u16(a) fen_neon_out_<uint8x8_t>(fen_neon_narrow16_(fen_neon_in_(a)))
#define vmovn_u32(a) fen_neon_out_<uint16x4_t>(fen_neon_narrow32_(fen_neon_in_(a)))
#define vrshrn_n_u16(a, n) fen_neon_rshrn_u16_((a), (n))
#define vrshrn_n_u32(a, n) fen_neon_rshrn_u32_((a), (n))
#define vqrshrun_n_s16(a, n) fen_neon_qrshrun_s16_((a), (n))

// Three-way byte (de)interleaving (LD3, ST3 of 16 bytes): each of the three
// 16-byte blocks gathers its bytes from the three channels with one byte
// shuffle each. Byte j of block k is byte i = (16k + j) / 3 of channel
// (16k + j) % 3.
struct fen_neon_shuffles3_ {
  alignas(16) int8_t interleave[3][3][16];    // [block][channel]
  alignas(16) int8_t deinterleave[3][3][16];  // [channel][block]
};
static constexpr fen_neon_shuffles3_ fen_neon_make_shuffles3_() {
  fen_neon_shuffles3_ s{};
  for (int k = 0; k < 3; ++k)
    for (int c = 0; c < 3; ++c)
      for (int j = 0; j < 16; ++j) {
        s.interleave[k][c][j] = (16 * k + j) % 3 == c ? (int8_t)((16 * k + j) / 3) : (int8_t)-1;
        const int from = 3 * j + c;  // byte j of channel c
        s.deinterleave[c][k][j] = from / 16 == k ? (int8_t)(from % 16) : (int8_t)-1;
      }
  return s;
}
static constexpr fen_neon_shuffles3_ fen_neon_shuffles3 = fen_neon_make_shuffles3_();
static inline __m128i fen_neon_gather3_(const int8_t (*m)[16], __m128i a, __m128i b, __m128i c) {
  const __m128i ab = _mm_or_si128(_mm_shuffle_epi8(a, _mm_load_si128((const __m128i *)m[0])),
                                  _mm_shuffle_epi8(b, _mm_load_si128((const __m128i *)m[1])));
  return _mm_or_si128(ab, _mm_shuffle_epi8(c, _mm_load_si128((const __m128i *)m[2])));
}
static inline void fen_neon_st3q_u8_(uint8_t *p, uint8x16x3_t v) {
  const __m128i a = fen_neon_in_(v.val[0]), b = fen_neon_in_(v.val[1]), c = fen_neon_in_(v.val[2]);
  for (int k = 0; k < 3; ++k)
    _mm_storeu_si128((__m128i *)(p + 16 * k), fen_neon_gather3_(fen_neon_shuffles3.interleave[k], a, b, c));
}
static inline uint8x16x3_t fen_neon_ld3q_u8_(const uint8_t *p) {
  const __m128i a = _mm_loadu_si128((const __m128i *)p), b = _mm_loadu_si128((const __m128i *)(p + 16)),
                c = _mm_loadu_si128((const __m128i *)(p + 32));
  uint8x16x3_t v;
  for (int k = 0; k < 3; ++k)
    v.val[k] = fen_neon_out_<uint8x16_t>(fen_neon_gather3_(fen_neon_shuffles3.deinterleave[k], a, b, c));
  return v;
}
// Two- and four-way byte interleaving (ST2 of 8 bytes, ST4 of 16): one and
// two rounds of unpacking.
static inline void fen_neon_st2_u8_(uint8_t *p, uint8x8x2_t v) {
  _mm_storeu_si128((__m128i *)p, _mm_unpacklo_epi8(fen_neon_in_(v.val[0]), fen_neon_in_(v.val[1])));
}
static inline void fen_neon_st4q_u8_(uint8_t *p, uint8x16x4_t v) {
  const __m128i a = fen_neon_in_(v.val[0]), b = fen_neon_in_(v.val[1]), c = fen_neon_in_(v.val[2]),
                d = fen_neon_in_(v.val[3]);
  const __m128i ab_lo = _mm_unpacklo_epi8(a, b), ab_hi = _mm_unpackhi_epi8(a, b);
  const __m128i cd_lo = _mm_unpacklo_epi8(c, d), cd_hi = _mm_unpackhi_epi8(c, d);
  _mm_storeu_si128((__m128i *)p, _mm_unpacklo_epi16(ab_lo, cd_lo));
  _mm_storeu_si128((__m128i *)(p + 16), _mm_unpackhi_epi16(ab_lo, cd_lo));
  _mm_storeu_si128((__m128i *)(p + 32), _mm_unpacklo_epi16(ab_hi, cd_hi));
  _mm_storeu_si128((__m128i *)(p + 48), _mm_unpackhi_epi16(ab_hi, cd_hi));
}
#undef vst2_u8
#undef vst4q_u8
#define vst2_u8(p, v) fen_neon_st2_u8_((p), (v))
#define vst4q_u8(p, v) fen_neon_st4q_u8_((p), (v))
#undef vst3q_u8
#undef vld3q_u8
#define vst3q_u8(p, v) fen_neon_st3q_u8_((p), (v))
#define vld3q_u8(p) fen_neon_ld3q_u8_((p))

// Table look-ups (TBL of one to four registers): index j of register k is
// byte j - 16k, which the byte shuffle serves when 0 <= j - 16k < 16; every
// other index (those past the table included) must give 0, so indices
// outside 0..15 get the top bit, for which the shuffle writes 0.
static inline __m128i fen_neon_tbl_(const __m128i *t, int count, __m128i idx) {
  __m128i r = _mm_setzero_si128();
  for (int k = 0; k < count; ++k) {
    const __m128i j = _mm_sub_epi8(idx, _mm_set1_epi8((char)(16 * k)));
    r = _mm_or_si128(r, _mm_shuffle_epi8(t[k], _mm_or_si128(j, _mm_cmpgt_epi8(j, _mm_set1_epi8(15)))));
  }
  return r;
}
template <int count, class T, class I>
static inline I fen_neon_qtbl_(const T &table, I idx) {
  __m128i t[count];
  for (int k = 0; k < count; ++k) t[k] = fen_neon_in_(table.val[k]);
  return fen_neon_out_<I>(fen_neon_tbl_(t, count, fen_neon_in_(idx)));
}
struct fen_neon_table1_ {
  uint8x16_t val[1];
};
#undef vqtbl1q_u8
#undef vqtbl1_u8
#undef vqtbl2q_u8
#undef vqtbl3q_u8
#undef vqtbl4q_u8
#define vqtbl1q_u8(t, i) fen_neon_qtbl_<1>(fen_neon_table1_{{(t)}}, (i))
#define vqtbl1_u8(t, i) fen_neon_qtbl_<1>(fen_neon_table1_{{(t)}}, (i))
#define vqtbl2q_u8(t, i) fen_neon_qtbl_<2>((t), (i))
#define vqtbl3q_u8(t, i) fen_neon_qtbl_<3>((t), (i))
#define vqtbl4q_u8(t, i) fen_neon_qtbl_<4>((t), (i))

// Widening multiplies: 8 x 8 bits fit a 16-bit low product; 16 x 16 bits
// interleave the low and high product halves.
static inline uint16x8_t fen_neon_mull_u8_(uint8x8_t a, uint8x8_t b) {
  return fen_neon_out_<uint16x8_t>(_mm_mullo_epi16(_mm_cvtepu8_epi16(fen_neon_in_(a)), _mm_cvtepu8_epi16(fen_neon_in_(b))));
}
static inline uint32x4_t fen_neon_mull_u16_(__m128i a, __m128i b) {
  return fen_neon_out_<uint32x4_t>(_mm_unpacklo_epi16(_mm_mullo_epi16(a, b), _mm_mulhi_epu16(a, b)));
}
static inline int32x4_t fen_neon_mull_s16_(int16x4_t a, int16x4_t b) {
  const __m128i x = fen_neon_in_(a), y = fen_neon_in_(b);
  return fen_neon_out_<int32x4_t>(_mm_unpacklo_epi16(_mm_mullo_epi16(x, y), _mm_mulhi_epi16(x, y)));
}
// Lengthening moves (UXTL, SXTL) are the SSE extensions of the low half.
#undef vmovl_u8
#undef vmovl_u16
#undef vmovl_s16
#define vmovl_u8(a) fen_neon_out_<uint16x8_t>(_mm_cvtepu8_epi16(fen_neon_in_(a)))
#define vmovl_u16(a) fen_neon_out_<uint32x4_t>(_mm_cvtepu16_epi32(fen_neon_in_(a)))
#define vmovl_s16(a) fen_neon_out_<int32x4_t>(_mm_cvtepi16_epi32(fen_neon_in_(a)))
#undef vaddl_u8
#undef vsubl_u8
#undef vshll_n_u8
#define vaddl_u8(a, b) vaddq_u16(vmovl_u8(a), vmovl_u8(b))
#define vsubl_u8(a, b) vsubq_u16(vmovl_u8(a), vmovl_u8(b))
#define vshll_n_u8(a, n) vshlq_n_u16(vmovl_u8(a), (n))
#undef vmull_u8
#undef vmlal_u8
#undef vmull_u16
#undef vmull_n_u16
#undef vmlal_u16
#undef vmlal_n_u16
#undef vmull_s16
#define vmull_u8(a, b) fen_neon_mull_u8_((a), (b))
#define vmlal_u8(c, a, b) vaddq_u16((c), fen_neon_mull_u8_((a), (b)))
#define vmull_u16(a, b) fen_neon_mull_u16_(fen_neon_in_(a), fen_neon_in_(b))
#define vmull_n_u16(a, b) fen_neon_mull_u16_(fen_neon_in_(a), _mm_set1_epi16((short)(b)))
#define vmlal_u16(c, a, b) vaddq_u32((c), vmull_u16((a), (b)))
#define vmlal_n_u16(c, a, b) vaddq_u32((c), vmull_n_u16((a), (b)))
#define vmull_s16(a, b) fen_neon_mull_s16_((a), (b))

// Transposing pairs of lanes (TRN1 and TRN2 together), which SIMDe builds
// one lane at a time: the even lanes of a with the even lanes of b moved up
// by one lane, and the odd lanes of a moved down with the odd lanes of b.
template <int kBits, class V, class P>
static inline P fen_neon_trn_(V a, V b) {
  const __m128i x = fen_neon_in_(a), y = fen_neon_in_(b);
  constexpr int kOdd = kBits == 16 ? 0xAA : 0xCC;  // the 16-bit words of each odd lane
  const __m128i y_up = kBits == 16 ? _mm_slli_epi32(y, 16) : _mm_slli_epi64(y, 32);
  const __m128i x_down = kBits == 16 ? _mm_srli_epi32(x, 16) : _mm_srli_epi64(x, 32);
  P r;
  r.val[0] = fen_neon_out_<V>(_mm_blend_epi16(x, y_up, kOdd));
  r.val[1] = fen_neon_out_<V>(_mm_blend_epi16(x_down, y, kOdd));
  return r;
}
#undef vtrnq_s16
#undef vtrnq_u16
#undef vtrnq_s32
#undef vtrnq_u32
#define vtrnq_s16(a, b) fen_neon_trn_<16, int16x8_t, int16x8x2_t>((a), (b))
#define vtrnq_u16(a, b) fen_neon_trn_<16, uint16x8_t, uint16x8x2_t>((a), (b))
#define vtrnq_s32(a, b) fen_neon_trn_<32, int32x4_t, int32x4x2_t>((a), (b))
#define vtrnq_u32(a, b) fen_neon_trn_<32, uint32x4_t, uint32x4x2_t>((a), (b))

// The conversions that round to nearest with halves away from zero
// (FCVTAS), which SIMDe lacks: like the device they saturate to the int32
// range and give 0 for a NaN.
#include <math.h>
#include <stdint.h>
static inline int32_t fen_neon_cvtas_s32_f32_(float x) {
  if (x != x) return 0;
  if (x >= 2147483648.0f) return INT32_MAX;
  if (x < -2147483648.0f) return INT32_MIN;
  return (int32_t)roundf(x);
}
static inline int32x4_t fen_neon_cvtaq_s32_f32_(float32x4_t v) {
  float in[4];
  int32_t out[4];
  vst1q_f32(in, v);
  for (int i = 0; i < 4; ++i) out[i] = fen_neon_cvtas_s32_f32_(in[i]);
  return vld1q_s32(out);
}
#undef vcvtaq_s32_f32
#undef vcvtas_s32_f32
#define vcvtaq_s32_f32(a) fen_neon_cvtaq_s32_f32_(a)
#define vcvtas_s32_f32(a) fen_neon_cvtas_s32_f32_(a)
#endif
