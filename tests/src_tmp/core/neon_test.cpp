// The project's NEON header: the integer instructions it reimplements for
// x86 give the device's bits (on AArch64 the same cases check the models
// against the instructions themselves).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "core/fen_neon.h"

namespace {

// ---- Models of the instructions --------------------------------------------

int16_t qdmulh(int16_t a, int16_t b, int64_t round = 0) {
  const int64_t v = (2 * (int64_t)a * b + round) >> 16;
  return (int16_t)(v > INT16_MAX ? INT16_MAX : v);
}
int16_t qrdmulh(int16_t a, int16_t b) { return qdmulh(a, b, 1 << 15); }
template <class T>
uint64_t roundingShift(T a, int n) {
  return ((uint64_t)a + (uint64_t{1} << (n - 1))) >> n;
}
uint8_t qrshrun(int16_t a, int n) {
  const int32_t v = ((int32_t)a + (1 << (n - 1))) >> n;
  return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Every int16 value (in order, wrapping) followed by the edge values.
std::vector<int16_t> allInt16() {
  std::vector<int16_t> v;
  for (int32_t x = INT16_MIN; x <= INT16_MAX; ++x) v.push_back((int16_t)x);
  return v;
}
const int16_t kEdges16[] = {INT16_MIN, INT16_MIN + 1, -16385, -16384, -256, -2, -1, 0, 1, 2, 255, 16383, 16384, INT16_MAX - 1,
                            INT16_MAX};

// ---- Saturating doubling multiply-high --------------------------------------

TEST(NeonShim, SaturatingDoublingMultiplyHighsInEveryForm) {
  const std::vector<int16_t> as = allInt16();
  std::vector<int16_t> bs(std::begin(kEdges16), std::end(kEdges16));
  std::mt19937 rng(5);
  for (int i = 0; i < 24; ++i) bs.push_back((int16_t)rng());
  for (int16_t b : bs) {
    const int16x8_t bq = vdupq_n_s16(b);
    const int16x4_t bd = vdup_n_s16(b);
    const int16x4_t lanes = vset_lane_s16(b, vdup_n_s16(7), 2);
    const int16x8_t lanesq = vsetq_lane_s16(b, vdupq_n_s16(7), 5);
    for (size_t i = 0; i < as.size(); i += 8) {
      const int16x8_t a = vld1q_s16(&as[i]);
      int16_t got[8][8];
      vst1q_s16(got[0], vqdmulhq_s16(a, bq));
      vst1q_s16(got[1], vqdmulhq_n_s16(a, b));
      vst1q_s16(got[2], vqdmulhq_lane_s16(a, lanes, 2));
      vst1q_s16(got[3], vqdmulhq_laneq_s16(a, lanesq, 5));
      vst1_s16(got[4], vqdmulh_s16(vget_low_s16(a), bd));
      vst1_s16(got[4] + 4, vqdmulh_n_s16(vget_high_s16(a), b));
      vst1_s16(got[5], vqdmulh_lane_s16(vget_low_s16(a), lanes, 2));
      vst1_s16(got[5] + 4, vqdmulh_laneq_s16(vget_high_s16(a), lanesq, 5));
      vst1q_s16(got[6], vqrdmulhq_s16(a, bq));
      vst1q_s16(got[7], vqrdmulhq_n_s16(a, b));
      vst1_s16(got[7], vqrdmulh_s16(vget_low_s16(a), bd));
      vst1_s16(got[7] + 4, vqrdmulh_n_s16(vget_high_s16(a), b));
      for (int form = 0; form < 8; ++form)
        for (int l = 0; l < 8; ++l)
          ASSERT_EQ(got[form][l], form < 6 ? qdmulh(as[i + l], b) : qrdmulh(as[i + l], b))
              << "form " << form << ": " << as[i + l] << " x " << b;
    }
  }
}

// ---- Narrowing ----------------------------------------------------------------

template <int N>
void checkShiftsBy() {
  std::vector<uint16_t> u(65536);
  for (size_t i = 0; i < u.size(); ++i) u[i] = (uint16_t)i;
  for (size_t i = 0; i < u.size(); i += 8) {
    uint8_t got[24];
    vst1_u8(got, vrshrn_n_u16(vld1q_u16(&u[i]), N));
    vst1_u8(got + 8, vqrshrun_n_s16(vreinterpretq_s16_u16(vld1q_u16(&u[i])), N));
    vst1_u8(got + 16, vqrshrn_n_u16(vld1q_u16(&u[i]), N));
    for (int l = 0; l < 8; ++l) {
      const uint64_t rounded = roundingShift(u[i + l], N);
      ASSERT_EQ(got[l], (uint8_t)rounded) << u[i + l] << " >> " << N;
      ASSERT_EQ(got[8 + l], qrshrun((int16_t)u[i + l], N)) << (int16_t)u[i + l] << " >> " << N;
      ASSERT_EQ(got[16 + l], rounded > 255 ? 255 : rounded) << u[i + l] << " >> " << N;
    }
  }
  std::mt19937 rng(N);
  std::vector<uint32_t> w = {0, 1, 0x7fff, 0x8000, 0xffff, 0x10000, 0x7fffffff, 0x80000000u, 0xfffffffeu, 0xffffffffu};
  for (int i = 0; i < 4000; ++i) w.push_back(rng() >> (rng() % 32));
  while (w.size() % 4) w.push_back((uint32_t)rng());
  for (int shift = 0; shift < 2; ++shift)
    for (size_t i = 0; i < w.size(); i += 4) {
      uint16_t got[4];
      const uint32x4_t a = vld1q_u32(&w[i]);
      vst1_u16(got, shift ? vrshrn_n_u32(a, N + 8) : vrshrn_n_u32(a, N));
      for (int l = 0; l < 4; ++l) ASSERT_EQ(got[l], (uint16_t)roundingShift(w[i + l], N + 8 * shift)) << w[i + l];
    }
}

template <int... N>
void checkShifts(std::integer_sequence<int, N...>) {
  (checkShiftsBy<N + 1>(), ...);
}

TEST(NeonShim, NarrowingAndLengtheningOfEveryValue) {
  checkShifts(std::make_integer_sequence<int, 8>());
  std::mt19937 rng(3);
  for (int i = 0; i < 4096; ++i) {
    uint16_t h[8];
    uint32_t w[4];
    for (auto &x : h) x = (uint16_t)rng();
    for (auto &x : w) x = (uint32_t)rng();
    if (i < 2) h[0] = i ? 0x7fff : 0x8000, h[1] = i ? 0xffff : 0x00ff, h[2] = 0x0100;
    uint8_t n8[16];
    uint16_t n16[4];
    vst1_u8(n8, vmovn_u16(vld1q_u16(h)));
    vst1_u8(n8 + 8, vqmovun_s16(vreinterpretq_s16_u16(vld1q_u16(h))));
    vst1_u16(n16, vmovn_u32(vld1q_u32(w)));
    for (int l = 0; l < 8; ++l) {
      ASSERT_EQ(n8[l], (uint8_t)h[l]);
      ASSERT_EQ(n8[8 + l], (int16_t)h[l] < 0 ? 0 : h[l] > 255 ? 255 : h[l]) << h[l];
    }
    for (int l = 0; l < 4; ++l) ASSERT_EQ(n16[l], (uint16_t)w[l]);
    // Lengthening of the low and high halves.
    uint16_t l8[16];
    uint32_t l16[8];
    int32_t s16[8];
    const uint8x16_t bytes = vreinterpretq_u8_u16(vld1q_u16(h));
    vst1q_u16(l8, vmovl_u8(vget_low_u8(bytes)));
    vst1q_u16(l8 + 8, vmovl_u8(vget_high_u8(bytes)));
    vst1q_u32(l16, vmovl_u16(vget_low_u16(vld1q_u16(h))));
    vst1q_u32(l16 + 4, vmovl_u16(vget_high_u16(vld1q_u16(h))));
    vst1q_s32(s16, vmovl_s16(vget_low_s16(vreinterpretq_s16_u16(vld1q_u16(h)))));
    vst1q_s32(s16 + 4, vmovl_s16(vget_high_s16(vreinterpretq_s16_u16(vld1q_u16(h)))));
    for (int l = 0; l < 16; ++l) ASSERT_EQ(l8[l], (uint8_t)(h[l / 2] >> (8 * (l % 2))));
    for (int l = 0; l < 8; ++l) {
      ASSERT_EQ(l16[l], h[l]);
      ASSERT_EQ(s16[l], (int16_t)h[l]);
    }
  }
}

// ---- Three-way interleaving -----------------------------------------------------

TEST(NeonShim, ThreeWayLoadsAndStoresPlaceEveryByte) {
  std::mt19937 rng(11);
  for (int round = 0; round < 64; ++round) {
    uint8_t bytes[48 + 3], out[48 + 3];
    for (auto &b : bytes) b = (uint8_t)rng();
    memset(out, 0xA5, sizeof out);
    const int at = round % 4;  // unaligned addresses too
    const uint8x16x3_t v = vld3q_u8(bytes + at);
    uint8_t lanes[3][16];
    for (int c = 0; c < 3; ++c) vst1q_u8(lanes[c], v.val[c]);
    for (int i = 0; i < 16; ++i)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(lanes[c][i], bytes[at + 3 * i + c]) << "channel " << c << " byte " << i;
    vst3q_u8(out + at, v);
    for (int i = 0; i < 48 + 3; ++i)
      ASSERT_EQ(out[i], i >= at && i < at + 48 ? bytes[i] : 0xA5) << "byte " << i;
  }
}

TEST(NeonShim, TwoAndFourWayLoadsAndStoresPlaceEveryByte) {
  std::mt19937 rng(13);
  for (int round = 0; round < 16; ++round) {
    uint8_t bytes[64 + 3], out[64 + 3];
    for (auto &b : bytes) b = (uint8_t)rng();
    const int at = round % 4;
    const uint8x16x4_t v = vld4q_u8(bytes + at);
    uint8_t lanes[4][16];
    for (int c = 0; c < 4; ++c) vst1q_u8(lanes[c], v.val[c]);
    for (int i = 0; i < 16; ++i)
      for (int c = 0; c < 4; ++c) ASSERT_EQ(lanes[c][i], bytes[at + 4 * i + c]) << "channel " << c << " byte " << i;
    memset(out, 0xA5, sizeof out);
    vst4q_u8(out + at, v);
    for (int i = 0; i < 64 + 3; ++i) ASSERT_EQ(out[i], i >= at && i < at + 64 ? bytes[i] : 0xA5) << "byte " << i;
    memset(out, 0xA5, sizeof out);
    uint8x8x2_t pair;
    pair.val[0] = vld1_u8(bytes), pair.val[1] = vld1_u8(bytes + 8);
    vst2_u8(out + at, pair);
    for (int i = 0; i < 16 + 3; ++i)
      ASSERT_EQ(out[i], i >= at && i < at + 16 ? bytes[(i - at) / 2 + 8 * ((i - at) % 2)] : 0xA5) << "byte " << i;
  }
}

// TRN1 takes the even lanes of both operands, TRN2 the odd ones, a's lane
// first in each pair.
TEST(NeonShim, LaneTransposesPlaceEveryLane) {
  std::mt19937 rng(17);
  for (int round = 0; round < 64; ++round) {
    int16_t a[8], b[8], t[2][8];
    uint32_t c[4], d[4], u[2][4];
    for (int i = 0; i < 8; ++i) a[i] = (int16_t)rng(), b[i] = (int16_t)rng();
    for (int i = 0; i < 4; ++i) c[i] = rng(), d[i] = rng();
    const int16x8x2_t h = vtrnq_s16(vld1q_s16(a), vld1q_s16(b));
    const uint16x8x2_t hu = vtrnq_u16(vreinterpretq_u16_s16(vld1q_s16(a)), vreinterpretq_u16_s16(vld1q_s16(b)));
    const uint32x4x2_t w = vtrnq_u32(vld1q_u32(c), vld1q_u32(d));
    const int32x4x2_t ws = vtrnq_s32(vreinterpretq_s32_u32(vld1q_u32(c)), vreinterpretq_s32_u32(vld1q_u32(d)));
    for (int k = 0; k < 2; ++k) {
      vst1q_s16(t[k], h.val[k]);
      for (int i = 0; i < 8; ++i) ASSERT_EQ(t[k][i], i % 2 ? b[i - 1 + k] : a[i + k]) << "trn" << k + 1 << " lane " << i;
      vst1q_s16(t[k], vreinterpretq_s16_u16(hu.val[k]));
      for (int i = 0; i < 8; ++i) ASSERT_EQ(t[k][i], i % 2 ? b[i - 1 + k] : a[i + k]) << "u16 trn" << k + 1;
      vst1q_u32(u[k], w.val[k]);
      for (int i = 0; i < 4; ++i) ASSERT_EQ(u[k][i], i % 2 ? d[i - 1 + k] : c[i + k]) << "trn" << k + 1 << " lane " << i;
      vst1q_u32(u[k], vreinterpretq_u32_s32(ws.val[k]));
      for (int i = 0; i < 4; ++i) ASSERT_EQ(u[k][i], i % 2 ? d[i - 1 + k] : c[i + k]) << "s32 trn" << k + 1;
    }
  }
}

TEST(NeonShim, TableLookUpsOfEveryIndex) {
  uint8_t table[64];
  for (int i = 0; i < 64; ++i) table[i] = (uint8_t)(i * 37 + 11);
  uint8x16x4_t t4;
  for (int k = 0; k < 4; ++k) t4.val[k] = vld1q_u8(table + 16 * k);
  const uint8x16x2_t t2 = {{t4.val[0], t4.val[1]}};
  const uint8x16x3_t t3 = {{t4.val[0], t4.val[1], t4.val[2]}};
  // Every index 0..255 in every lane.
  for (int base = 0; base < 256; ++base) {
    uint8_t idx[16], got[5][16];
    for (int l = 0; l < 16; ++l) idx[l] = (uint8_t)(base + l * 17);
    const uint8x16_t vi = vld1q_u8(idx);
    vst1q_u8(got[0], vqtbl1q_u8(t4.val[0], vi));
    vst1q_u8(got[1], vqtbl2q_u8(t2, vi));
    vst1q_u8(got[2], vqtbl3q_u8(t3, vi));
    vst1q_u8(got[3], vqtbl4q_u8(t4, vi));
    vst1_u8(got[4], vqtbl1_u8(t4.val[0], vget_low_u8(vi)));
    vst1_u8(got[4] + 8, vqtbl1_u8(t4.val[0], vget_high_u8(vi)));
    for (int l = 0; l < 16; ++l)
      for (int n = 1; n <= 5; ++n) {
        const int size = 16 * (n == 5 ? 1 : n);
        ASSERT_EQ(got[n - 1][l], idx[l] < size ? table[idx[l]] : 0) << n << " registers, index " << int(idx[l]);
      }
  }
}

// ---- Widening arithmetic ------------------------------------------------------

TEST(NeonShim, WideningArithmeticOfEveryByteAndRandomHalves) {
  for (int a0 = 0; a0 < 256; ++a0)
    for (int b0 = 0; b0 < 256; b0 += 8) {
      uint8_t a[8], b[8];
      uint16_t acc[8], got[16];
      for (int l = 0; l < 8; ++l) a[l] = (uint8_t)a0, b[l] = (uint8_t)(b0 + l), acc[l] = (uint16_t)(a0 * 977 + l * 4099);
      uint16_t more[24];
      vst1q_u16(got, vmull_u8(vld1_u8(a), vld1_u8(b)));
      vst1q_u16(got + 8, vmlal_u8(vld1q_u16(acc), vld1_u8(a), vld1_u8(b)));
      vst1q_u16(more, vaddl_u8(vld1_u8(a), vld1_u8(b)));
      vst1q_u16(more + 8, vsubl_u8(vld1_u8(a), vld1_u8(b)));
      vst1q_u16(more + 16, vshll_n_u8(vld1_u8(b), 5));
      for (int l = 0; l < 8; ++l) {
        ASSERT_EQ(got[l], a[l] * b[l]);
        ASSERT_EQ(got[8 + l], (uint16_t)(acc[l] + a[l] * b[l]));
        ASSERT_EQ(more[l], a[l] + b[l]);
        ASSERT_EQ(more[8 + l], (uint16_t)(a[l] - b[l]));
        ASSERT_EQ(more[16 + l], b[l] << 5);
      }
    }
  std::mt19937 rng(9);
  for (int i = 0; i < 20000; ++i) {
    uint16_t a[4], b[4];
    uint32_t acc[4], got[16];
    for (int l = 0; l < 4; ++l) {
      a[l] = i < 4 ? (uint16_t)(0xffff - i) : (uint16_t)rng();
      b[l] = i < 4 ? 0xffff : (uint16_t)rng();
      acc[l] = (uint32_t)rng();
    }
    const uint16x4_t va = vld1_u16(a), vb = vld1_u16(b);
    vst1q_u32(got, vmull_u16(va, vb));
    vst1q_u32(got + 4, vmull_n_u16(va, b[1]));
    vst1q_u32(got + 8, vmlal_u16(vld1q_u32(acc), va, vb));
    vst1q_u32(got + 12, vmlal_n_u16(vld1q_u32(acc), va, b[2]));
    int32_t sgot[4];
    vst1q_s32(sgot, vmull_s16(vreinterpret_s16_u16(va), vreinterpret_s16_u16(vb)));
    for (int l = 0; l < 4; ++l) {
      ASSERT_EQ(got[l], (uint32_t)a[l] * b[l]);
      ASSERT_EQ(got[4 + l], (uint32_t)a[l] * b[1]);
      ASSERT_EQ(got[8 + l], acc[l] + (uint32_t)a[l] * b[l]);
      ASSERT_EQ(got[12 + l], acc[l] + (uint32_t)a[l] * b[2]);
      ASSERT_EQ(sgot[l], (int32_t)(int16_t)a[l] * (int16_t)b[l]);
    }
  }
}

}  // namespace

// ---- Float maximum and minimum ---------------------------------------------

namespace {

// FMAX / FMIN of one lane: a NaN operand gives the first signalling NaN,
// else the first NaN, quieted; -0 orders below +0; otherwise the larger
// (smaller) value.
uint32_t fextreme(uint32_t a, uint32_t b, bool largest) {
  auto nan = [](uint32_t v) { return (v & 0x7FFFFFFFu) > 0x7F800000u; };
  auto signalling = [&](uint32_t v) { return nan(v) && !(v & 0x00400000u); };
  if (nan(a) || nan(b)) {
    const uint32_t pick = signalling(a) ? a : signalling(b) ? b : nan(a) ? a : b;
    return pick | 0x00400000u;
  }
  float fa, fb;
  memcpy(&fa, &a, 4);
  memcpy(&fb, &b, 4);
  if (fa == fb) return largest ? (a & b) : (a | b);
  return (largest ? fa > fb : fa < fb) ? a : b;
}

// Lanes of every kind: zeros of both signs, denormals, infinities, quiet
// and signalling NaNs and full-range bits, vectors with and without a NaN.
uint32_t anyLane(std::mt19937 &rng) {
  static const uint32_t kSpecial[] = {0x00000000u, 0x80000000u, 0x00000001u, 0x807FFFFFu, 0x7F800000u, 0xFF800000u,
                                      0x7FC00000u, 0xFFC00001u, 0x7F800001u, 0xFFA00000u, 0x3F800000u, 0xBF800000u};
  const uint32_t r = rng();
  return r % 4 == 0 ? kSpecial[(r >> 8) % 12] : rng();
}

}  // namespace

TEST(NeonShim, FloatMaximumAndMinimumOfEveryKindOfLane) {
  std::mt19937 rng(17);
  for (int i = 0; i < 200000; ++i) {
    uint32_t a[4], b[4];
    // Half the vectors hold no NaN, so that both forms of the x86 code run.
    const bool numbers = i % 2 == 0;
    for (int k = 0; k < 4; ++k) {
      do {
        a[k] = anyLane(rng);
        b[k] = k == 1 && rng() % 3 == 0 ? a[k] ^ 0x80000000u : anyLane(rng);
      } while (numbers && (((a[k] & 0x7FFFFFFFu) > 0x7F800000u) || ((b[k] & 0x7FFFFFFFu) > 0x7F800000u)));
    }
    const float32x4_t va = vreinterpretq_f32_u32(vld1q_u32(a)), vb = vreinterpretq_f32_u32(vld1q_u32(b));
    uint32_t hi[4], lo[4];
    vst1q_u32(hi, vreinterpretq_u32_f32(vmaxq_f32(va, vb)));
    vst1q_u32(lo, vreinterpretq_u32_f32(vminq_f32(va, vb)));
    for (int k = 0; k < 4; ++k) {
      ASSERT_EQ(hi[k], fextreme(a[k], b[k], true)) << std::hex << a[k] << " " << b[k];
      ASSERT_EQ(lo[k], fextreme(a[k], b[k], false)) << std::hex << a[k] << " " << b[k];
    }
  }
}
