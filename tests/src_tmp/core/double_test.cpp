#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <random>
#include <vector>

#include "double_bits.h"
#include "fen_double.h"
#include "fen_hash.h"

namespace {

constexpr int kPairs = 1000000;

int expField(double x) { return (int)((bitsOf(x) >> 52) & 0x7FF); }

constexpr fen_Double kSign = 0x8000000000000000ULL;
constexpr fen_Double kNaNPattern = 0x7FF0000000000001ULL;
constexpr fen_Double kInf = 0x7FF0000000000000ULL;

// One hardware operation in the given rounding mode. The volatile result
// keeps the compiler from moving the operation past the mode changes.
template <typename Op>
double inMode(int mode, double x, double y, Op op) {
  int saved = std::fegetround();
  std::fesetround(mode);
  volatile double vx = x, vy = y;
  volatile double r = op(vx, vy);
  std::fesetround(saved);
  return r;
}

// x with the low n bits of its 53-bit significand cleared (toward zero);
// 0 when n reaches 53.
double truncBits(double x, int n) {
  if (n <= 0) return x;
  if (n >= 53) return std::copysign(0.0, x);
  return valueOf(bitsOf(x) & ~((1ULL << n) - 1));
}

// The library's sum of two same-signed normal numbers: the smaller operand
// cut to the larger one's last place, then the sum rounded away from zero
// (the sum of two such values needs at most one bit more than 53).
double refAddSameSign(double a, double b) {
  double l = std::fabs(a) >= std::fabs(b) ? a : b, m = std::fabs(a) >= std::fabs(b) ? b : a;
  double mt = truncBits(m, expField(l) - expField(m));
  return inMode(l > 0 ? FE_UPWARD : FE_DOWNWARD, l, mt, [](double x, double y) { return x + y; });
}

// The library's difference of two same-signed numbers: the smaller operand
// cut to 11 bits below the larger one's last place, the exact difference
// then truncated.
double refSubSameSign(double a, double b) {
  bool a_large = std::fabs(a) >= std::fabs(b);
  double l = a_large ? a : b, m = a_large ? b : a;
  double mt = truncBits(m, expField(l) - expField(m) - 11);
  return inMode(FE_TOWARDZERO, a_large ? l : mt, a_large ? mt : l, [](double x, double y) { return x - y; });
}

// An integer converted by the hardware with truncation.
template <typename Int>
double truncatedToDouble(Int v) {
  int saved = std::fegetround();
  std::fesetround(FE_TOWARDZERO);
  volatile Int vv = v;
  volatile double r = (double)vv;
  std::fesetround(saved);
  return r;
}

double refAdd(double a, double b) {
  return std::signbit(a) != std::signbit(b) ? refSubSameSign(a, -b) : refAddSameSign(a, b);
}
double refSub(double a, double b) {
  return std::signbit(a) != std::signbit(b) ? refAddSameSign(a, -b) : refSubSameSign(a, b);
}

// |x| rounded half up to `bits` significant bits, as an integer significand
// and a binary exponent.
struct Rounded {
  unsigned __int128 sig;
  int exp;
};
Rounded roundHalfUp(unsigned __int128 v, int exp, int bits) {
  int len = 0;
  for (unsigned __int128 t = v; t != 0; t >>= 1) ++len;
  if (len <= bits) return {v, exp};
  int drop = len - bits;
  return {(v + ((unsigned __int128)1 << (drop - 1))) >> drop, exp + drop};
}

// The library's product: both significands rounded half up to 32 bits, the
// exact product rounded half up to 53 bits, where a rounding carry out of 53
// bits of a product below 2^63 (in units of the operands' last places) is
// dropped instead of renormalised, halving the result.
double refMul(double a, double b) {
  int ea, eb;
  double fa = std::frexp(std::fabs(a), &ea), fb = std::frexp(std::fabs(b), &eb);
  Rounded ra = roundHalfUp((unsigned __int128)std::ldexp(fa, 53), ea - 53, 32);
  Rounded rb = roundHalfUp((unsigned __int128)std::ldexp(fb, 53), eb - 53, 32);
  unsigned __int128 p = ra.sig * rb.sig;
  int p_len = 0;
  for (unsigned __int128 t = p; t != 0; t >>= 1) ++p_len;
  Rounded rp = roundHalfUp(p, ra.exp + rb.exp, 53);
  double mag = std::ldexp((double)(uint64_t)rp.sig, rp.exp);
  if (p_len <= 63 && ra.sig < ((unsigned __int128)1 << 32) && rb.sig < ((unsigned __int128)1 << 32) &&
      rp.sig == ((unsigned __int128)1 << 53))
    mag /= 2;
  return std::signbit(a) != std::signbit(b) ? -mag : mag;
}

// The library's quotient: a over b's significand rounded half up to 32
// bits, truncated to a multiple of 2^(ea - eb - 32).
double refDiv(double a, double b) {
  int ea, eb;
  double fa = std::frexp(std::fabs(a), &ea), fb = std::frexp(std::fabs(b), &eb);
  Rounded rb = roundHalfUp((unsigned __int128)std::ldexp(fb, 53), eb - 53, 32);
  double bq = std::ldexp((double)(uint64_t)rb.sig, rb.exp);
  double q = inMode(FE_TOWARDZERO, std::ldexp(fa, ea), bq, [](double x, double y) { return x / y; });
  int eq;
  std::frexp(q, &eq);
  // Unit exponents (frexp convention: value = f 2^e, f in [0.5, 1)).
  int keep = eq - (ea - eb - 32);
  q = truncBits(q, 53 - keep);
  return std::signbit(a) != std::signbit(b) ? -q : q;
}

// Normal operands whose exponent fields stay well inside the range, with
// exponent differences concentrated where truncation and guard bits matter.
struct PairSource {
  std::mt19937_64 g{0x5EED};
  double one(int e) {
    fen_Double bits = (g() & 0x000FFFFFFFFFFFFFULL) | ((fen_Double)e << 52) | (g() & kSign);
    return valueOf(bits);
  }
  std::pair<double, double> next() {
    int ea = 1023 - 300 + (int)(g() % 601);
    uint64_t pick = g() % 4;
    int d = pick == 0 ? (int)(g() % 161) - 80 : pick == 1 ? (int)(g() % 7) - 3 : (int)(g() % 31) - 15;
    double a = one(ea), b = one(ea + d);
    if (g() % 16 == 0) b = valueOf(bitsOf(a) ^ (g() & 0xFF) ^ (g() & kSign));  // near-cancellation
    return {a, b};
  }
};

struct BinaryCase {
  const char *name;
  fen_Double (*op)(fen_Double, fen_Double);
  double (*ref)(double, double);
  double (*ieee)(double, double);
  int rel_bits;  // distance from IEEE's rounded result below |result| 2^-rel_bits
};

TEST(SoftwareDouble, ArithmeticMatchesTheModelOnRandomPairs) {
  const BinaryCase cases[] = {
      {"add", fen_Double_add, refAdd, [](double a, double b) { return a + b; }, 52},
      {"sub", fen_Double_sub, refSub, [](double a, double b) { return a - b; }, 52},
      // 32-bit operands: relative errors of 2^-32 per rounded operand, and
      // 2^-31 for the truncated quotient.
      {"mul", fen_Double_mul, refMul, [](double a, double b) { return a * b; }, 30},
      {"div", fen_Double_div, refDiv, [](double a, double b) { return a / b; }, 30},
  };
  for (const auto &c : cases) {
    PairSource src;
    for (int i = 0; i < kPairs; ++i) {
      auto [a, b] = src.next();
      fen_Double got = c.op(bitsOf(a), bitsOf(b));
      double want = c.ref(a, b);
      if (want == 0) want = 0.0;  // the library's zero results are +0
      ASSERT_EQ(got, bitsOf(want)) << c.name << " " << std::hexfloat << a << " " << b << " got "
                                   << valueOf(got) << " want " << want;
      double ieee = c.ieee(a, b);
      ASSERT_LE(std::fabs(valueOf(got) - ieee), std::ldexp(std::fabs(ieee), -c.rel_bits)) << c.name << " " << a << " " << b;
    }
  }
}

TEST(SoftwareDouble, ComparisonAndConversionsMatchHardware) {
  PairSource src;
  for (int i = 0; i < kPairs; ++i) {
    auto [a, b] = src.next();
    ASSERT_EQ(fen_Double_isLessThan(bitsOf(a), bitsOf(b)), a < b ? FEN_TRUE : FEN_FALSE) << a << " " << b;
    int32_t v32 = (int32_t)src.g();
    ASSERT_EQ(fen_Int32ToDouble(v32), bitsOf((double)v32));
    ASSERT_EQ(fen_Uint32ToDouble((uint32_t)v32), bitsOf((double)(uint32_t)v32));
    ASSERT_EQ(fen_F32ToDouble(v32), bitsOf((double)v32 / 32768.0));
    int64_t v64 = (int64_t)(src.g() >> (src.g() % 64));
    if (src.g() & 1) v64 = -v64;
    ASSERT_EQ(fen_Int64ToDouble(v64), bitsOf(truncatedToDouble(v64))) << v64;
    ASSERT_EQ(fen_Uint64ToDouble((uint64_t)v64), bitsOf(truncatedToDouble((uint64_t)v64))) << v64;
    // Back to integers: truncation toward zero within range.
    double x = std::ldexp(a, -ilogb(a) + (int)(src.g() % 62));  // magnitude 2^0 .. 2^62
    double t = std::trunc(x);
    ASSERT_EQ(fen_DoubleToInt64(bitsOf(x)), (int64_t)t) << x;
    ASSERT_EQ(fen_DoubleToUint64(bitsOf(x)), (uint64_t)std::fabs(t)) << x;
    double y = std::ldexp(x, -32);  // below 2^31
    ASSERT_EQ(fen_DoubleToInt32(bitsOf(y)), (int32_t)std::trunc(y)) << y;
    ASSERT_EQ(fen_DoubleToUint32(bitsOf(y)), (uint32_t)std::fabs(std::trunc(y))) << y;
    double z = std::ldexp(y, -15);
    ASSERT_EQ(fen_DoubleToF32(bitsOf(z)), (int32_t)std::trunc(z * 32768.0)) << z;
  }
}

struct SpecialCase {
  const char *op;
  fen_Double a, b, want;
};

fen_Double D(double x) { return bitsOf(x); }

TEST(SoftwareDouble, SpecialValuesFollowTheLibraryRules) {
  const fen_Double nan = 0x7FF8000000000000ULL, neg_nan = 0xFFF8000000000000ULL;
  const fen_Double tiny = 0x0000000000000001ULL;  // E = 0: a normal number here
  const SpecialCase cases[] = {
      {"add", D(1.0), D(std::ldexp(1.0, -60)), D(1.0)},
      {"add", D(0.0), D(-0.0), D(-0.0)},
      {"add", D(-0.0), D(0.0), D(0.0)},
      {"add", D(-0.0), D(-0.0), D(-0.0)},
      {"add", kInf, nan, kInf},
      {"add", nan, kInf, kInf},
      {"add", kInf, kInf | kSign, kInf},
      {"add", nan, D(1.0), kNaNPattern},
      {"add", neg_nan, D(-1.0), kNaNPattern | kSign},
      {"add", D(1.5e308), D(1.5e308), kNaNPattern},
      {"add", tiny, tiny, 0x0010000000000001ULL},
      {"sub", D(1.0), D(1.0), D(0.0)},
      {"sub", D(-1.0), D(-1.0), D(0.0)},
      {"sub", D(1.0), kInf, kInf},
      {"sub", D(0.0), D(5.0), D(-5.0)},
      {"sub", D(5.0), D(0.0), D(5.0)},
      {"sub", D(std::ldexp(1.0, -1022)), tiny, D(0.0)},
      {"mul", D(1.0), D(1.0), D(1.0)},
      {"mul", kInf, D(0.0), kInf},
      {"mul", kInf | kSign, D(0.0), kInf | kSign},
      {"mul", nan, D(0.0), kNaNPattern},
      {"mul", D(-0.0), D(5.0), D(0.0)},
      {"mul", D(1e300), D(1e300), kNaNPattern},
      {"mul", D(-1e300), D(1e300), kNaNPattern | kSign},
      {"mul", D(-1e-300), D(1e-300), D(0.0)},
      {"mul", tiny, 0x7FE0000000000000ULL, D(1.0)},
      // Rounding carries out of 53 bits below 2^63: kept, not renormalised.
      {"mul", D(1.0 + std::ldexp(1.0, -31)), D(2.0 - std::ldexp(1.0, -30)), D(1.0)},
      {"div", D(1.0), D(0.0), kInf},
      {"div", D(-1.0), D(0.0), kInf | kSign},
      {"div", D(0.0), D(5.0), D(0.0)},
      {"div", D(-0.0), D(5.0), D(0.0)},
      {"div", D(5.0), kInf, kInf},
      {"div", D(-5.0), kInf, kInf | kSign},
      {"div", nan, D(0.0), kNaNPattern},
      {"div", D(1e300), D(1e-300), kNaNPattern},
      {"div", D(1e-300), D(1e300), D(0.0)},
      {"div", D(6.0), D(3.0), D(2.0)},
  };
  for (const auto &c : cases) {
    std::string op = c.op;
    fen_Double got = op == "add" ? fen_Double_add(c.a, c.b)
                     : op == "sub" ? fen_Double_sub(c.a, c.b)
                     : op == "mul" ? fen_Double_mul(c.a, c.b)
                                   : fen_Double_div(c.a, c.b);
    EXPECT_EQ(got, c.want) << std::hex << c.op << " " << c.a << " " << c.b;
  }
  EXPECT_NE(fen_Double_mul(D(3.0), D(1.0 / 3.0)), D(1.0));
}

TEST(SoftwareDouble, ScaleCompareAndConvertEdges) {
  struct Mul2 { double a; int n; fen_Double want; } mul2[] = {
      {1.0, 3, D(8.0)}, {-1.5, -2, D(-0.375)}, {1.0, -1022, D(std::ldexp(1.0, -1022))}, {1.0, -1023, D(0.0)},
      {1.0, 1023, D(std::ldexp(1.0, 1023))}, {1.0, 1024, kNaNPattern}, {-1.0, 1024, kNaNPattern | kSign},
      {0.0, 5, D(0.0)}, {-0.0, -5, D(0.0)}};
  for (auto c : mul2) EXPECT_EQ(fen_Double_mul2(D(c.a), c.n), c.want) << c.a << " " << c.n;

  const fen_Double nan = 0x7FF8000000000000ULL;
  struct Less { fen_Double a, b; fen_Int32 want; } less[] = {
      {D(-0.0), D(0.0), FEN_TRUE}, {D(0.0), D(-0.0), FEN_FALSE}, {D(-0.0), D(-0.0), FEN_FALSE},
      {D(1.0), nan, FEN_TRUE},     {nan, kInf, FEN_FALSE},       {nan | kSign, D(-1.0), FEN_TRUE},
      {kInf, nan, FEN_TRUE},       {D(-1.0), D(-0.5), FEN_TRUE}};
  for (auto c : less) EXPECT_EQ(fen_Double_isLessThan(c.a, c.b), c.want) << std::hex << c.a << " " << c.b;

  EXPECT_EQ(fen_Int64ToDouble((1LL << 53) + 1), D(std::ldexp(1.0, 53)));
  EXPECT_EQ(fen_Int64ToDouble(INT64_MIN), D(-std::ldexp(1.0, 63)));
  EXPECT_EQ(fen_Uint64ToDouble(UINT64_MAX), D(std::ldexp(1.0, 64) - std::ldexp(1.0, 11)));
  EXPECT_EQ(fen_Int32ToDouble(INT32_MIN), D(-2147483648.0));
  EXPECT_EQ(fen_Int32ToDouble(0), D(0.0));
  EXPECT_EQ(fen_DoubleToInt32(D(-2.7)), -2);
  EXPECT_EQ(fen_DoubleToUint32(D(-2.7)), 2u);
  EXPECT_EQ(fen_DoubleToF32(D(0.5)), 16384);
  EXPECT_EQ(fen_DoubleToF32(D(-0.99999)), -32767);
  EXPECT_EQ(fen_F32ToDouble(-32768), D(-1.0));
  EXPECT_EQ(fen_DoubleToInt32(D(0.0)), 0);
  EXPECT_EQ(fen_DoubleToInt64(D(-0.0)), 0);
  EXPECT_EQ(fen_DoubleToInt32(0x0000000000000001ULL), 0);
}

// Errors of the series-based functions against the system library. The
// bounds follow from their construction: cosine's series stops at x^12 on
// [0, pi/2] (remainder below 7e-9) and every step keeps 32-bit products;
// exp's series stops at a^7 on [0, 1] (relative remainder below 3e-5) and
// its whole-power loop multiplies by a 32-bit e; log and pow inherit exp's
// error through the Newton steps.
TEST(SoftwareDouble, MathsFunctionsStayWithinTheirSeriesBounds) {
  int n = 0;
  double worst_cos = 0, worst_exp = 0, worst_log = 0, worst_sqrt = 0, worst_pow = 0;
  for (double x = -40.0; x <= 40.0; x += 0.01, ++n) {
    worst_cos = std::max(worst_cos, std::fabs(valueOf(fen_Double_cos(D(x))) - std::cos(x)));
    worst_cos = std::max(worst_cos, std::fabs(valueOf(fen_Double_sin(D(x))) - std::sin(x)));
  }
  for (double x = -700.0; x <= 700.0; x += 0.37) {
    worst_exp = std::max(worst_exp, std::fabs(valueOf(fen_Double_exp(D(x))) / std::exp(x) - 1));
  }
  for (double x = 1e-300; x < 1e300; x *= 1.37) {
    worst_log = std::max(worst_log, std::fabs(valueOf(fen_Double_log(D(x))) - std::log(x)));
    worst_sqrt = std::max(worst_sqrt, std::fabs(valueOf(fen_Double_sqrt(D(x))) / std::sqrt(x) - 1));
  }
  for (double a = 0.01; a < 100; a *= 1.9)
    for (double b = -5; b <= 5; b += 0.25)
      worst_pow = std::max(worst_pow, std::fabs(valueOf(fen_Double_pow(D(a), D(b))) / std::pow(a, b) - 1));
  EXPECT_LT(worst_cos, 2e-8);
  EXPECT_LT(worst_exp, 4e-5);
  EXPECT_LT(worst_log, 4e-5);
  EXPECT_LT(worst_sqrt, 1e-9);
  EXPECT_LT(worst_pow, 1e-3);
}

TEST(SoftwareDouble, MathsFunctionsGiveTheListedValues) {
  const double pi = 3.141592653589793;
  EXPECT_EQ(fen_Double_sqrt(D(4.0)), D(2.0));
  EXPECT_EQ(fen_Double_sqrt(D(-0.0)), kInf | kSign);
  EXPECT_EQ(fen_Double_sqrt(D(-4.0)), kInf | kSign);
  EXPECT_EQ(fen_Double_sqrt(D(0.0)), D(0.0));
  EXPECT_EQ(fen_Double_exp(D(711.0)), kNaNPattern);
  EXPECT_EQ(fen_Double_exp(D(-709.0)), D(0.0));
  EXPECT_EQ(fen_Double_exp(D(0.0)), D(1.0));
  EXPECT_EQ(fen_Double_cos(D(std::ldexp(pi, 41))), fen_Double_cos(D(0.0)));
  EXPECT_NEAR(valueOf(fen_Double_cos(D(0.0))), 1.0, 1e-9);
  EXPECT_EQ(fen_Double_cos(kInf), fen_Double_cos(D(0.0)));
  EXPECT_NEAR(valueOf(fen_Double_cos(D(pi))), -1.0, 1e-8);
  EXPECT_EQ(fen_Double_pow(D(0.0), D(2.0)), D(0.0));
  EXPECT_EQ(fen_Double_log(D(0.0)), kInf | kSign);
  EXPECT_EQ(fen_Double_log(D(-1.0)), kNaNPattern | kSign);
  EXPECT_EQ(fen_Double_log(kInf), kInf);
  EXPECT_NEAR(valueOf(fen_Double_log(D(1.0))), 0.0, 1e-9);

  struct Cos { fen_Int32 angle, want; } cos_cases[] = {
      {0, 32768}, {102944, -32768}, {-102944, -32768}, {51472, 0}, {205888, 32768}};
  for (auto c : cos_cases) EXPECT_EQ(fen_getCOS(c.angle), c.want) << c.angle;
  EXPECT_EQ(fen_getASIN(1024), 900);
  EXPECT_EQ(fen_getASIN(1025), 0);
  EXPECT_EQ(fen_getASIN(-1), 0);
  EXPECT_EQ(fen_getASIN(0), 0);
}

TEST(SoftwareDouble, TablesFollowTheirFormulas) {
  const double pi = 3.141592653589793;
  for (int q = 0; q <= 512; ++q) {
    // An angle whose step index is exactly q: the smallest Q15 angle with
    // (angle * 32) / 3217 = q.
    fen_Int32 angle = (q * 3217 + 31) / 32;
    ASSERT_EQ(fen_getCOS(angle), (fen_Int32)std::trunc(32768 * std::cos(2 * q * pi / 2048))) << q;
    ASSERT_EQ(fen_getCOS(-angle), fen_getCOS(angle));
  }
  for (int q = 513; q <= 1024; ++q) {
    fen_Int32 angle = (q * 3217 + 31) / 32;
    ASSERT_EQ(fen_getCOS(angle), -(fen_Int32)std::trunc(32768 * std::cos(2 * (1024 - q) * pi / 2048))) << q;
  }
  for (int i = 0; i <= 1024; ++i)
    ASSERT_EQ(fen_getASIN(i), (fen_Int32)std::trunc(std::asin(i / 1024.0) * 1800 / pi)) << i;
  // Arbitrary angles, including ones whose product wraps, stay in the table.
  std::mt19937 g(1);
  for (int i = 0; i < 100000; ++i) {
    fen_Int32 c = fen_getCOS((fen_Int32)g());
    ASSERT_GE(c, -32768);
    ASSERT_LE(c, 32768);
  }
}

// One hash over the results of a fixed sweep: the value is the same on every
// processor because the arithmetic uses integer instructions only.
TEST(SoftwareDouble, ResultsAreTheSameOnEveryProcessor) {
  std::mt19937_64 g(42);
  fen_Uint32 h = 0;
  auto mix = [&h](fen_Double v) { fen_fasthash32(&h, &v, sizeof(v)); };
  for (int i = 0; i < 20000; ++i) {
    fen_Double a = g(), b = g();
    mix(fen_Double_add(a, b));
    mix(fen_Double_sub(a, b));
    mix(fen_Double_mul(a, b));
    mix(fen_Double_div(a, b));
    mix(fen_Double_mul2(a, (fen_Int32)(b % 4096) - 2048));
    mix((fen_Double)fen_DoubleToInt64(a));
  }
  for (int i = 0; i < 200; ++i) {
    fen_Double x = fen_Double_mul2(fen_Int32ToDouble((fen_Int32)(g() % 2000001) - 1000000), -10);
    mix(fen_Double_cos(x));
    mix(fen_Double_exp(fen_Double_mul2(x, -3)));
    mix(fen_Double_sqrt(x & ~kSign));
    mix(fen_Double_log(fen_Double_add(x & ~kSign, 0x3FF0000000000000ULL)));
  }
  EXPECT_EQ(h, 0x526A1C5Au) << std::hex << h;
}

}  // namespace
