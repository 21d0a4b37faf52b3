// Box sums against brute-force window sums; box blurs with the worked
// values of their weights, n = 1 identities and every executor size.
#include "ip_fixture.h"

using namespace ip_test;

namespace {

template <class T>
T &px(TestImage &im, int x, int y, int c = 0, int C = 1) { return im.at<T>(x, y, c, C); }

TEST(ImageProcBox, SumsEqualBruteForce) {
  std::mt19937 rng(8);
  struct Case {
    const char *sf, *df;
    int w, h, nx, ny;
    bool two;  // boxSum2
  } cases[] = {{"INT32", "INT32", 13, 9, 3, 3, false},   {"INT32", "INT32", 3, 11, 9, 9, false},
               {"UINT16", "UINT16", 17, 6, 4, 4, false}, {"FLOAT", "FLOAT", 10, 12, 5, 5, false},
               {"FLOAT", "FLOAT", 9, 7, 3, 6, true},     {"INT32", "INT32", 21, 5, 25, 1, true},
               {"RGB888", "RGB161616", 11, 7, 5, 5, false}, {"RGB888", "RGB161616", 6, 9, 25, 3, true}};
  for (const Case &c : cases)
    for (fen_Int32 q : kQueues()) {
      Proc p(q);
      TestImage s(p.e(), c.w, c.h, F(c.sf), 4), d(p.e(), c.w, c.h, F(c.df), 4);
      const bool rgb = !strcmp(c.sf, "RGB888"), flt = !strcmp(c.sf, "FLOAT"), u16 = !strcmp(c.sf, "UINT16");
      std::mt19937 r2(c.w * 31 + c.h);
      s.random(r2);
      if (flt)
        for (int y = 0; y < c.h; ++y)
          for (int x = 0; x < c.w; ++x) px<float>(s, x, y) = (float)(r2() % 64);  // exact sums
      const fen_Result r = c.two ? fen_ImageProc_boxSum2(&p.ip, &d.img, &s.img, c.nx, c.ny)
                                 : fen_ImageProc_boxSum(&p.ip, &d.img, &s.img, c.nx);
      ASSERT_EQ(r, FEN_OK) << c.sf;
      const int Rx = rgb ? (c.nx - 1) >> 1 : c.nx / 2, Ry = rgb ? (c.ny - 1) >> 1 : c.ny / 2, C = rgb ? 3 : 1;
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x)
          for (int ch = 0; ch < C; ++ch) {
            long long sum = 0;
            for (int j = -Ry; j <= Ry; ++j)
              for (int i = -Rx; i <= Rx; ++i) {
                const int xx = std::clamp(x + i, 0, c.w - 1), yy = std::clamp(y + j, 0, c.h - 1);
                sum += rgb ? (long long)px<fen_Uint8>(s, xx, yy, ch, 3)
                           : flt ? (long long)px<float>(s, xx, yy)
                                 : u16 ? (long long)px<fen_Uint16>(s, xx, yy) : (long long)px<fen_Int32>(s, xx, yy);
              }
            if (rgb)
              ASSERT_EQ(px<fen_Uint16>(d, x, y, ch, 3), (fen_Uint16)sum) << c.sf << " " << x << "," << y;
            else if (flt)
              ASSERT_EQ(px<float>(d, x, y), (float)sum);
            else if (u16)
              ASSERT_EQ(px<fen_Uint16>(d, x, y), (fen_Uint16)sum);
            else
              ASSERT_EQ(px<fen_Int32>(d, x, y), (fen_Int32)(fen_Uint32)sum) << x << "," << y;
          }
      EXPECT_TRUE(d.guardsIntact());
    }
  Proc p(0);
  TestImage ones(p.e(), 5, 4, F("INT32")), rgb(p.e(), 4, 4, F("RGB888")), o(p.e(), 4, 4, F("RGB161616"));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) px<fen_Int32>(ones, x, y) = 1;
  ASSERT_EQ(fen_ImageProc_boxSum(&p.ip, &ones.img, &ones.img, 3), FEN_OK);
  EXPECT_EQ(px<fen_Int32>(ones, 0, 0), 9);
  EXPECT_EQ(px<fen_Int32>(ones, 4, 3), 9);
  EXPECT_EQ(fen_ImageProc_boxSum(&p.ip, &o.img, &rgb.img, 16), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_ImageProc_boxSum2(&p.ip, &o.img, &rgb.img, 25, 1), FEN_OK);
  EXPECT_EQ(fen_ImageProc_boxSum2(&p.ip, &o.img, &rgb.img, 26, 1), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_ImageProc_boxSum(&p.ip, &ones.img, &ones.img, 0), FEN_ERROR_PARAM);
}

// Widths 1 .. 70 and around multiples of 8 and 16 (the vector blocks of the
// column pass), every sum format and executor strips: integer sums against
// wrapped separable window sums, float sums against a single-precision model
// of the running sums in their stated order.
std::vector<int> sweepWidths() {
  std::vector<int> w;
  for (int i = 1; i <= 70; ++i) w.push_back(i);
  for (int m : {96, 128, 256}) w.insert(w.end(), {m - 1, m, m + 1, m + 7, m + 8, m + 9});
  return w;
}

// Window sums of one line with replicated edges; Float in the running order
// ((in0 (R + 1)) + in0 + in1 + ..., then (S + added) - removed per step, or
// for the vertical pass in0 (R + 1) + in1 + ... + inR, (S - removed) + added).
template <class Acc>
std::vector<Acc> lineSums(const std::vector<Acc> &in, int R, bool vertical) {
  const int W = (int)in.size();
  auto at = [&](int i) { return in[std::clamp(i, 0, W - 1)]; };
  std::vector<Acc> out(W);
  Acc S = (Acc)(at(0) * (Acc)(R + 1));
  if (vertical) {
    for (int k = 1; k <= R; ++k) S = (Acc)(S + at(k));
    for (int x = 0; x < W; ++x) {
      if (x >= 1) S = (Acc)((Acc)(S - at(x - R - 1)) + at(x + R));
      out[x] = S;
    }
    return out;
  }
  if (R >= 1) S = (Acc)(S + at(0));
  for (int k = 1; k <= R - 1; ++k) S = (Acc)(S + at(k));
  for (int x = 0; x < W; ++x) {
    S = (Acc)((Acc)(S + at(x + R)) - at(x - R - 1));
    out[x] = S;
  }
  return out;
}

template <class T, class Acc>
void checkSums(Proc &p, int w, int h, int nx, int ny, bool two, std::mt19937 &rng) {
  const fen_Int32 f = std::is_same_v<T, float> ? F("FLOAT") : sizeof(T) == 2 ? F("UINT16") : F("INT32");
  TestImage s(p.e(), w, h, f, 4), d(p.e(), w, h, f, 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      s.at<T>(x, y) = std::is_same_v<T, float> ? (T)((float)(rng() % 100000) / 37.0f) : (T)rng();
  ASSERT_EQ(two ? fen_ImageProc_boxSum2(&p.ip, &d.img, &s.img, nx, ny) : fen_ImageProc_boxSum(&p.ip, &d.img, &s.img, nx),
            FEN_OK);
  std::vector<std::vector<Acc>> horiz(h);
  for (int y = 0; y < h; ++y) {
    std::vector<Acc> line(w);
    for (int x = 0; x < w; ++x) line[x] = (Acc)s.at<T>(x, y);
    horiz[y] = lineSums(line, nx / 2, false);
  }
  for (int x = 0; x < w; ++x) {
    std::vector<Acc> col(h);
    for (int y = 0; y < h; ++y) col[y] = horiz[y][x];
    const std::vector<Acc> v = lineSums(col, ny / 2, true);
    for (int y = 0; y < h; ++y) ASSERT_EQ(d.at<T>(x, y), (T)v[y]) << "x " << x << " y " << y;
  }
  EXPECT_TRUE(d.guardsIntact());
}

TEST(ImageProcBox, SumsMatchModelOverWidths) {
  struct Case {
    int nx, ny;
    bool two;
  } const cases[] = {{1, 1, false}, {3, 3, false}, {4, 4, false}, {13, 13, false}, {2, 7, true}, {9, 1, true}};
  std::mt19937 rng(21);
  const int heights[] = {1, 2, 9};
  for (fen_Int32 q : {0, 5}) {
    Proc p(q);
    for (const Case &c : cases)
      for (int h : heights)
        for (int w : sweepWidths()) {
          SCOPED_TRACE(testing::Message() << w << "x" << h << " n " << c.nx << "," << c.ny << " queue " << q);
          checkSums<fen_Int32, fen_Uint32>(p, w, h, c.nx, c.ny, c.two, rng);
          checkSums<float, float>(p, w, h, c.nx, c.ny, c.two, rng);
          if (!c.two) checkSums<fen_Uint16, fen_Uint16>(p, w, h, c.nx, c.nx, false, rng);
          if (HasFatalFailure()) return;
        }
  }
}

// One pass of a blur model: window sums of each line (lineSums), the weight
// applied as the format's pass states, written transposed.
struct PassModel {
  enum Kind { kQ64, kU32, kI32, kFloat } kind;
  fen_Int64 g;
  fen_Uint32 add;
  int shift;
  double (*out)(double);  // the output sample type's conversion
};
double asU8(double v) { return (double)(fen_Uint8)(fen_Int64)v; }
double asU16(double v) { return (double)(fen_Uint16)(fen_Int64)v; }
double asI32(double v) { return (double)(fen_Int32)(fen_Int64)v; }
double asF32(double v) { return v; }

// lines[c][i][k]: channel c, line i, position k; returns lines of the other axis.
using Plane = std::vector<std::vector<std::vector<double>>>;
Plane modelPass(const Plane &in, int R, const PassModel &m) {
  const size_t C = in.size(), N = in[0].size(), K = in[0][0].size();
  Plane out(C, std::vector<std::vector<double>>(K, std::vector<double>(N)));
  for (size_t c = 0; c < C; ++c)
    for (size_t i = 0; i < N; ++i) {
      if (m.kind == PassModel::kFloat) {
        std::vector<float> line(in[c][i].begin(), in[c][i].end());
        const std::vector<float> S = lineSums(line, R, false);
        for (size_t k = 0; k < K; ++k) out[c][k][i] = (double)((1.0f / (float)m.g) * S[k]);
        continue;
      }
      std::vector<fen_Uint32> line;
      for (double v : in[c][i]) line.push_back((fen_Uint32)(fen_Int64)v);
      const std::vector<fen_Uint32> S = lineSums(line, R, false);
      for (size_t k = 0; k < K; ++k) {
        double v;
        if (m.kind == PassModel::kQ64) v = (double)((m.g * (fen_Int32)S[k]) >> 15);
        else if (m.kind == PassModel::kU32) v = (double)((S[k] * (fen_Uint32)m.g + m.add) >> m.shift);
        else v = (double)((fen_Int32)(S[k] * (fen_Uint32)m.g + m.add) >> m.shift);
        out[c][k][i] = m.out(v);
      }
    }
  return out;
}

// Both blurs over widths 1 .. 70 and around multiples of 8 and 16 and over
// heights on both sides of the four-row groups, every format, against the
// two-pass model with the weights of each format.
TEST(ImageProcBox, BlursMatchModelOverSizes) {
  struct Case {
    const char *format;
    int C, sample;  // channels, bytes per channel sample
    bool serial;    // boxBlur (else boxBlur2)
    PassModel::Kind k1, k2;
    fen_Int64 s1, s2;  // weight numerators (float: the divisor n)
    fen_Uint32 a1, a2;
    int sh1, sh2;
    double (*o1)(double), (*o2)(double);
  } const cases[] = {
      {"UINT8", 1, 1, false, PassModel::kU32, PassModel::kU32, 1024, 1048576, 512, 0x80000, 10, 20, asU16, asU8},
      {"RGB888", 3, 1, false, PassModel::kU32, PassModel::kU32, 1024, 1048576, 512, 0x80000, 10, 20, asU16, asU8},
      {"UINT88", 2, 1, false, PassModel::kU32, PassModel::kU32, 1024, 1048576, 512, 0x80000, 10, 20, asU16, asU8},
      {"UINT16", 1, 2, false, PassModel::kU32, PassModel::kU32, 32768, 32768, 0x4000, 0x4000, 15, 15, asU16, asU16},
      {"INT32", 1, 4, false, PassModel::kI32, PassModel::kI32, 32768, 32768, 0x4000, 0x4000, 15, 15, asI32, asI32},
      {"FLOAT", 1, 4, false, PassModel::kFloat, PassModel::kFloat, 0, 0, 0, 0, 0, 0, asF32, asF32},
      {"UINT8", 1, 1, true, PassModel::kQ64, PassModel::kU32, 32768, 32768, 0, 0, 0, 15, asI32, asU8},
      {"INT32", 1, 4, true, PassModel::kQ64, PassModel::kQ64, 32768, 32768, 0, 0, 0, 0, asI32, asI32},
      {"UINT16", 1, 2, true, PassModel::kU32, PassModel::kU32, 32768, 32768, 0, 0, 15, 15, asU16, asU16},
      {"FLOAT", 1, 4, true, PassModel::kFloat, PassModel::kFloat, 0, 0, 0, 0, 0, 0, asF32, asF32},
  };
  std::mt19937 rng(41);
  Proc p(5);
  for (const Case &c : cases)
    for (int n : {4, 7})
      for (int h : {1, 3, 4, 5, 9, 21})
        for (int w : sweepWidths()) {
          SCOPED_TRACE(testing::Message() << c.format << (c.serial ? " boxBlur " : " boxBlur2 ") << w << "x" << h
                                          << " n " << n);
          TestImage s(p.e(), w, h, F(c.format), 4), d(p.e(), w, h, F(c.format), 4);
          Plane in(c.C, std::vector<std::vector<double>>(h, std::vector<double>(w)));
          for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
              for (int ch = 0; ch < c.C; ++ch) {
                double v;
                if (!strcmp(c.format, "FLOAT")) v = (double)(s.at<float>(x, y) = (float)(rng() % 100000) / 37.0f);
                else if (c.sample == 4) v = (double)(s.at<fen_Int32>(x, y) = (fen_Int32)(rng() % 2000000) - 1000000);
                else if (c.sample == 2) v = (double)(s.at<fen_Uint16>(x, y) = (fen_Uint16)rng());
                else v = (double)(s.at<fen_Uint8>(x, y, ch, c.C) = (fen_Uint8)rng());
                in[ch][y][x] = v;
              }
          const int R = (n - 1) >> 1;
          const PassModel m1{c.k1, c.k1 == PassModel::kFloat ? n : c.s1 / n, c.a1, c.sh1, c.o1};
          const PassModel m2{c.k2, c.k2 == PassModel::kFloat ? n : c.s2 / n, c.a2, c.sh2, c.o2};
          const Plane want = modelPass(modelPass(in, R, m1), R, m2);
          ASSERT_EQ(c.serial ? fen_ImageProc_boxBlur(&p.ip, &d.img, &s.img, n) : fen_ImageProc_boxBlur2(&p.ip, &d.img, &s.img, n),
                    FEN_OK);
          for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
              for (int ch = 0; ch < c.C; ++ch) {
                const double got = !strcmp(c.format, "FLOAT") ? (double)d.at<float>(x, y)
                                   : c.sample == 4           ? (double)d.at<fen_Int32>(x, y)
                                   : c.sample == 2           ? (double)d.at<fen_Uint16>(x, y)
                                                             : (double)d.at<fen_Uint8>(x, y, ch, c.C);
                ASSERT_EQ(got, want[ch][y][x]) << x << "," << y << " channel " << ch;
              }
          ASSERT_TRUE(d.guardsIntact());
        }
}

TEST(ImageProcBox, Blurs) {
  Proc p0(0);
  TestImage flat(p0.e(), 7, 5, F("UINT8"));
  flat.fill([] { return 200; });
  ASSERT_EQ(fen_ImageProc_boxBlur(&p0.ip, &flat.img, &flat.img, 4), FEN_OK);
  EXPECT_EQ(flat.at<fen_Uint8>(3, 2), 112);  // (8192 * 600) >> 15 = 150, then (8192 * 450) >> 15
  TestImage bgr(p0.e(), 4, 4, F("BGR888"));
  EXPECT_EQ(fen_ImageProc_boxBlur(&p0.ip, &bgr.img, &bgr.img, 3), FEN_ERROR_UNSUPPORTED);
  EXPECT_EQ(fen_ImageProc_boxBlur2(&p0.ip, &bgr.img, &bgr.img, 3), FEN_ERROR_PARAM);
  std::mt19937 rng(12);
  struct Case {
    const char *format;
    int n;
  } cases[] = {{"UINT8", 5}, {"RGB888", 4}, {"YUV420_SEMIPLANAR", 7}, {"INT32", 3}, {"UINT16", 9}, {"FLOAT", 5},
               {"UINT88", 3}, {"UINT8", 1}, {"RGB888", 1}};
  for (const Case &c : cases) {
    Env host(1 << 20);
    TestImage src(&host.env, 14, 11, F(c.format));
    src.random(rng);
    if (!strcmp(c.format, "FLOAT"))
      for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 14; ++x) src.at<float>(x, y) = (float)(rng() % 300);
    if (!strcmp(c.format, "INT32"))
      for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 14; ++x) src.at<fen_Int32>(x, y) = (fen_Int32)(rng() % 60000) - 30000;
    std::vector<fen_Uint8> first;
    for (fen_Int32 q : kQueues()) {
      Proc p(q);
      TestImage d(p.e(), 14, 11, F(c.format));
      ASSERT_EQ(fen_ImageProc_boxBlur2(&p.ip, &d.img, &src.img, c.n), FEN_OK) << c.format;
      std::vector<fen_Uint8> all = d.mem[0];
      all.insert(all.end(), d.mem[1].begin(), d.mem[1].end());
      if (first.empty()) first = all;
      EXPECT_EQ(all, first) << c.format << " q" << q;
      if (c.n == 1) {
        EXPECT_TRUE(d.samePixels(src)) << c.format << " n = 1 keeps the image";
      }
    }
  }
  // A flat semiplanar image keeps luma 90 (box 3: weights 341, 349525) and chroma (box 3).
  TestImage y(p0.e(), 8, 6, F("YUV420_SEMIPLANAR"));
  y.fill([] { return 90; });
  ASSERT_EQ(fen_ImageProc_boxBlur2(&p0.ip, &y.img, &y.img, 3), FEN_OK);
  EXPECT_EQ(y.at<fen_Uint8>(4, 4), (((270 * 341 + 512) >> 10) * 3 * 349525 + 0x80000) >> 20);
  EXPECT_EQ(y.uv(2, 1), (((90 * 3 * 10922 + 0x4000) >> 15) * 3 * 10922 + 0x4000) >> 15);
}

}  // namespace
