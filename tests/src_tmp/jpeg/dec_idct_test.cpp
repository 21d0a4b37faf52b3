// The decoder's inverse transforms and sharpness gains against a scalar
// model written from the butterfly definitions (16-bit wrapping sums,
// saturating doubling products, >> 5 and a saturated offset of 128), on
// full-range noise and extreme blocks at every scale; the full-size
// transform also against a double-precision inverse DCT of a real
// quantisation table.
#include <gtest/gtest.h>
#include <stdint.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "jpeg/fen_jpeg_dec_idct.h"

namespace {

using Block16 = std::array<int16_t, 64>;
using Samples = std::array<uint8_t, 64>;

// ---- The model ------------------------------------------------------------------

int16_t w16(int64_t v) { return int16_t(uint16_t(uint64_t(v) & 0xFFFF)); }
int16_t sat16(int64_t v) { return int16_t(std::clamp<int64_t>(v, -32768, 32767)); }
// Doubling product, high half, saturated: x c / 32768 rounded down.
int16_t m(int16_t x, int16_t c) { return sat16((2 * int64_t(x) * c) >> 16); }
int16_t m2(int16_t x, int16_t c) { return m(sat16(2 * int64_t(x)), c); }
uint8_t out(int16_t v) { return uint8_t(std::clamp(v >> 5, -128, 127) + 128); }

void aan(const int16_t in[8], int16_t o[8]) {
  const int16_t t10 = w16(in[0] + in[4]), t11 = w16(in[0] - in[4]), t13 = w16(in[2] + in[6]);
  const int16_t t12 = w16(m2(w16(in[2] - in[6]), 23170) - t13);
  const int16_t e0 = w16(t10 + t13), e3 = w16(t10 - t13), e1 = w16(t11 + t12), e2 = w16(t11 - t12);
  const int16_t z13 = w16(in[5] + in[3]), z10 = w16(in[5] - in[3]), z11 = w16(in[1] + in[7]), z12 = w16(in[1] - in[7]);
  const int16_t o7 = w16(z11 + z13), u11 = m2(w16(z11 - z13), 23170), z5 = m2(w16(z10 + z12), 30274);
  const int16_t u10 = w16(m2(z12, 17734) - z5), u12 = w16(sat16(2 * int64_t(m2(z10, -21407))) + z5);
  const int16_t o6 = w16(u12 - o7), o5 = w16(u11 - o6), o4 = w16(u10 + o5);
  o[0] = w16(e0 + o7), o[7] = w16(e0 - o7), o[1] = w16(e1 + o6), o[6] = w16(e1 - o6);
  o[2] = w16(e2 + o5), o[5] = w16(e2 - o5), o[4] = w16(e3 + o4), o[3] = w16(e3 - o4);
}

void t4(const int16_t c[4], int16_t o[4]) {
  const int16_t e0 = w16(c[0] + m(c[2], 23170)), e1 = w16(c[0] - m(c[2], 23170));
  const int16_t d = m(w16(c[1] - c[3]), 30274);
  const int16_t o0 = w16(d + m2(c[3], 21407)), o1 = w16(m(c[1], 17734) - d);
  o[0] = w16(e0 + o0), o[1] = w16(e1 - o1), o[2] = w16(e1 + o1), o[3] = w16(e0 - o0);
}

void gain(Block16 &c, const std::vector<int32_t> &g, int pos, int entry) {
  c[size_t(pos)] = w16((int64_t(c[size_t(pos)]) * g[size_t(entry)] + 128) >> 8);
}

// Model of one transform at `scale`: samples (top-left n x n meaningful) and
// the coefficient block after the gain step.
Samples modelIdct(int scale, Block16 &c, const Block16 &q, const std::vector<int32_t> &g) {
  static const int kGain8[] = {23, 31, 39, 46, 47, 53, 54, 55, 58, 59, 60, 61, 62, 63};
  static const int kGain4[] = {3, 11, 18, 19, 24, 25, 26, 27};
  Samples s{};
  if (scale == 0)
    for (int p : kGain8) gain(c, g, p, p);
  if (scale == 1)
    for (int p : kGain4) gain(c, g, p, p);
  if (scale == 2) gain(c, g, 1, 8), gain(c, g, 8, 8), gain(c, g, 9, 9);
  if (scale == 3) c[9] = 0, gain(c, g, 1, 8), gain(c, g, 8, 8);
  int16_t d[8][8];  // d[u][v]
  for (int u = 0; u < 8; ++u)
    for (int v = 0; v < 8; ++v) d[u][v] = w16(int32_t(c[size_t(8 * u + v)]) * q[size_t(8 * u + v)]);
  if (scale == 0 || scale == 1) {
    const int n = scale == 0 ? 8 : 4;
    int16_t x_v[8][8];  // after pass 1: [x][v]
    for (int v = 0; v < 8; ++v) {
      int16_t in[8], o[8];
      for (int u = 0; u < n; ++u) in[u] = d[u][v];
      n == 8 ? aan(in, o) : t4(in, o);
      for (int x = 0; x < n; ++x) x_v[x][v] = o[x];
    }
    for (int x = 0; x < n; ++x) {
      int16_t o[8];
      n == 8 ? aan(x_v[x], o) : t4(x_v[x], o);
      for (int y = 0; y < n; ++y) s[size_t(8 * y + x)] = out(o[y]);
    }
    return s;
  }
  // 2 x 2: pass 1 over u per v, pass 2 over v per x.
  int16_t cols[2][2];  // [x][v]
  for (int v = 0; v < 2; ++v) {
    const int16_t l = m(d[1][v], 21407);
    cols[0][v] = w16(d[0][v] + l), cols[1][v] = w16(d[0][v] - l);
  }
  for (int x = 0; x < 2; ++x) {
    s[size_t(x)] = out(w16(cols[x][0] + m(cols[x][1], 21407)));
    s[size_t(8 + x)] = out(w16(cols[x][0] - m(cols[x][1], 21407)));
  }
  return s;
}

const fen_JpegDecFunc_InverseDCT kIdct[4] = {fen_JpegDecFunc_inverseDCT8x8NEON, fen_JpegDecFunc_inverseDCT4x4NEON,
                                             fen_JpegDecFunc_inverseDCT2x2NEON, fen_JpegDecFunc_inverseDCT1x1NEON};
const fen_JpegDecIDCTFunc_InitSharpnessGain kInit[4] = {
    fen_JpegDecIDCTFunc8x8_initSharpnessGain, fen_JpegDecIDCTFunc4x4_initSharpnessGain,
    fen_JpegDecIDCTFunc2x2_initSharpnessGain, fen_JpegDecIDCTFunc1x1_initSharpnessGain};

struct Consts {
  alignas(16) int16_t v[FEN_JPEG_DEC_IDCT_CONSTS_BYTES / 2];
  Consts() { fen_JpegDecFunc_initIDCTConstants(v); }
};

// Runs the transform of `scale` on copies of the blocks (heap blocks of
// 64 values after one spare element, so none of them is aligned).
Samples run(int scale, Block16 &c, const Block16 &q, const std::vector<int32_t> &g, Samples init = Samples{}) {
  static const Consts k;
  std::vector<int16_t> cv(65), qv(65);
  std::copy(c.begin(), c.end(), cv.begin() + 1);
  std::copy(q.begin(), q.end(), qv.begin() + 1);
  std::vector<uint8_t> s(65);
  std::copy(init.begin(), init.end(), s.begin() + 1);
  EXPECT_EQ(kIdct[scale](s.data() + 1, cv.data() + 1, qv.data() + 1, k.v, g.data()), FEN_OK);
  std::copy(cv.begin() + 1, cv.end(), c.begin());
  Samples r;
  std::copy(s.begin() + 1, s.end(), r.begin());
  return r;
}

std::vector<int32_t> gains(int scale, int strength) {
  std::vector<int32_t> g(64, -1);
  EXPECT_EQ(kInit[scale](g.data(), strength), FEN_OK);
  return g;
}

// Compares the meaningful samples and the gained coefficient block.
void expectSame(int scale, const Block16 &c0, const Block16 &q, const std::vector<int32_t> &g, const char *what) {
  Block16 cm = c0, ci = c0;
  const Samples want = modelIdct(scale, cm, q, g), got = run(scale, ci, q, g);
  const int n = 8 >> scale;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x)
      ASSERT_EQ(got[size_t(8 * y + x)], want[size_t(8 * y + x)])
          << what << " scale " << scale << " at " << x << "," << y;
  if (scale < 3)
    ASSERT_EQ(ci, cm) << what << " scale " << scale << ": coefficients after the gains";
  else
    ASSERT_TRUE(ci[1] == cm[1] && ci[8] == cm[8] && ci[9] == 0) << what;
}

TEST(JpegDecIdct, MatchesTheModelOnNoiseAndExtremes) {
  std::mt19937 rng(46);
  auto full = [&] { return int16_t(rng()); };
  const int16_t kExtremes[] = {-32768, -32767, -1, 0, 1, 255, 32767};
  for (int scale = 0; scale < 4; ++scale)
    for (int iter = 0; iter < 5000; ++iter) {
      Block16 c, q;
      const int mode = iter % 10;
      for (int i = 0; i < 64; ++i) {
        switch (mode) {
          case 0:
            c[size_t(i)] = full(), q[size_t(i)] = full();
            break;  // products wrap
          case 1:
            c[size_t(i)] = int16_t(int(rng() % 2048) - 1024), q[size_t(i)] = int16_t(rng() % 256);
            break;
          case 2:
            c[size_t(i)] = kExtremes[rng() % 7], q[size_t(i)] = kExtremes[rng() % 7];
            break;
          case 3:
            c[size_t(i)] = int16_t(int(rng() % 64) - 32), q[size_t(i)] = int16_t(rng() % 64 + 1);
            break;
          case 4:
            c[size_t(i)] = full(), q[size_t(i)] = 1;
            break;  // sums saturate
          case 5:
            c[size_t(i)] = int16_t(i < 3 ? full() : 0), q[size_t(i)] = full();
            break;
          case 6:  // DC only, or DC and one more
          case 7:
            c[size_t(i)] = int16_t(i == 0 ? full() : 0), q[size_t(i)] = full();
            break;
          default:  // u < 4 and v < 4 only, or one more outside
            c[size_t(i)] = int16_t(i / 8 < 4 && i % 8 < 4 ? full() : 0), q[size_t(i)] = full();
        }
      }
      if (mode == 9) c[size_t(1 + rng() % 63)] = full();
      if (mode == 7) {  // every AC position in turn, with and without a DC
        c[size_t(1 + (iter / 10) % 63)] = int16_t(full() | 1);
        if ((iter / 10) % 2 != 0) c[0] = 0;
      }
      if (iter % 5 == 0) {  // a product that wraps to 0
        const size_t p = rng() % 64;
        c[p] = 256, q[p] = 256;
      }
      std::vector<int32_t> g = gains(scale, int(rng() % 256));
      if (iter % 7 == 0)  // any 32-bit gains, position by position
        for (auto &e : g) e = int32_t(rng());
      expectSame(scale, c, q, g, "noise");
      if (HasFatalFailure()) return;
    }
}

TEST(JpegDecIdct, FullSizeIsAnInverseDct) {
  // DQT values q scaled by the AAN factors S(u, v) = round(16384 a(u) a(v)).
  auto a = [](int k) { return k == 0 ? 1.0 : std::sqrt(2.0) * std::cos(k * M_PI / 16); };
  std::mt19937 rng(7);
  for (int iter = 0; iter < 200; ++iter) {
    Block16 c{}, q{};
    double f[8][8] = {};  // dequantised coefficients [u][v]
    for (int u = 0; u < 8; ++u)
      for (int v = 0; v < 8; ++v) {
        const int qv = 1 + int(rng() % 8), cv = (u + v < 6) ? int(rng() % 41) - 20 : 0;
        const int s = int(std::lround(16384 * a(u) * a(v)));
        q[size_t(8 * u + v)] = int16_t((qv * s + 2048) >> 12);
        c[size_t(8 * u + v)] = int16_t(cv);
        f[u][v] = cv * qv;
      }
    const Samples got = run(0, c, q, gains(0, 0));
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        double sum = 0;
        for (int u = 0; u < 8; ++u)
          for (int v = 0; v < 8; ++v)
            sum += (u ? 1 : M_SQRT1_2) * (v ? 1 : M_SQRT1_2) * f[u][v] * std::cos((2 * x + 1) * u * M_PI / 16) *
                   std::cos((2 * y + 1) * v * M_PI / 16);
        const double want = std::clamp(sum / 4 + 128, 0.0, 255.0);
        ASSERT_NEAR(got[size_t(8 * y + x)], want, 2.0) << "at " << x << "," << y;
      }
  }
}

TEST(JpegDecIdct, FlatBlocksAndSaturation) {
  struct Case {
    int16_t dc, q;
    uint8_t want;
  } const kCases[] = {{0, 0, 128}, {8, 4, 129}, {100, 64, 255}, {-100, 64, 0}};
  for (const Case &k : kCases)
    for (int scale = 0; scale < 4; ++scale) {
      Block16 c{}, q{};
      q.fill(k.q);
      c[0] = k.dc;
      const Samples s = run(scale, c, q, gains(scale, 0));
      const int n = 8 >> scale;
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) EXPECT_EQ(s[size_t(8 * y + x)], k.want) << k.dc << " scale " << scale;
    }
  // Reduced transforms leave the rest of the block alone.
  Samples init;
  init.fill(7);
  Block16 c{}, q{};
  for (int scale = 1; scale < 4; ++scale) {
    const Samples s = run(scale, c, q, gains(scale, 0), init);
    const int n = 8 >> scale;
    for (int i = 0; i < 64; ++i) EXPECT_EQ(s[size_t(i)], (i / 8 < n && i % 8 < n) ? 128 : 7) << scale << " " << i;
  }
}

TEST(JpegDecIdct, SharpnessGainTables) {
  auto k = [](int s, double f) { return 256 + ((s * int32_t(std::lround(f * 32768))) >> 15); };
  struct Entry {
    int position;
    double f;
  };
  const Entry k8[] = {{23, 1.6}, {58, 1.6}, {31, 1.8}, {59, 1.8}, {39, 2.3}, {60, 2.3}, {47, 2.8},
                      {61, 2.8}, {55, 3.5}, {62, 3.5}, {63, 3.5}, {46, 1.9}, {53, 1.9}, {54, 2.93}};
  const Entry k4[] = {{3, 1.4}, {24, 1.4}, {11, 1.8}, {25, 1.8}, {19, 2.8}, {26, 2.8}, {27, 3.5}};
  for (int s : {0, 1, 77, 128, 254, 255}) {
    std::vector<int32_t> want8(64, 256), want4(64, 256), want2(64, 256), want1(64, 256);
    for (const Entry &e : k8) want8[size_t(e.position)] = k(s, e.f);
    for (const Entry &e : k4) want4[size_t(e.position)] = k(s, e.f);
    want4[18] = 256 + s;
    want2[1] = want2[8] = k(s, 1.5), want2[9] = 256 + ((11 * s) >> 2);
    want1[1] = want1[8] = (s * int32_t(std::lround(0.8 * 32768))) >> 15, want1[9] = 0;
    EXPECT_EQ(gains(0, s), want8) << s;
    EXPECT_EQ(gains(1, s), want4) << s;
    EXPECT_EQ(gains(2, s), want2) << s;
    EXPECT_EQ(gains(3, s), want1) << s;
  }
  EXPECT_EQ(gains(3, 255)[8], 203);
  EXPECT_EQ(gains(3, 999), gains(3, 255));  // strengths are clamped to 0..255
  EXPECT_EQ(gains(0, -5), gains(0, 0));
  for (auto init : kInit) EXPECT_EQ(init(nullptr, 3), FEN_ERROR_PARAM);

  // Strength 0 at full size: the gain step changes nothing.
  std::mt19937 rng(5);
  Block16 c, q;
  for (int i = 0; i < 64; ++i) c[size_t(i)] = int16_t(int(rng() % 200) - 100), q[size_t(i)] = int16_t(rng() % 40);
  Block16 c2 = c;
  EXPECT_EQ(run(0, c, q, gains(0, 0)), run(0, c2, q, std::vector<int32_t>(64, 256)));
  // At 1/8 with strength 0 the sample depends on the DC coefficient alone.
  Block16 d1{}, d2{};
  for (int i = 0; i < 64; ++i) d2[size_t(i)] = int16_t(int(rng() % 200) - 100);
  d2[0] = d1[0] = 40;
  Block16 ones;
  ones.fill(16);
  EXPECT_EQ(run(3, d1, ones, gains(3, 0))[0], run(3, d2, ones, gains(3, 0))[0]);
}

TEST(JpegDecIdct, ConstantBlock) {
  Consts k;
  for (int i = 0; i < 40; ++i)
    EXPECT_EQ(k.v[i], (std::array<int16_t, 5>{23170, 30274, 17734, 21407, -21407})[size_t(i / 8)]);
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(k.v + 40);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(bytes[i], 128);
}

}  // namespace
