#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>

#include "double_bits.h"
#include "fen_hash.h"
#include "fen_raw_double.h"

namespace {


const double kInf = std::numeric_limits<double>::infinity();
const double kEps = std::ldexp(1.0, -52);

// One unit in the last place of a reference value (the smallest subnormal
// at the bottom of the range).
double ulpOf(double r) {
  if (r == 0) return std::ldexp(1.0, -1074);
  return std::max(std::ldexp(1.0, std::ilogb(r) - 52), std::ldexp(1.0, -1074));
}

// A sweep of one function against the system library. `allowed` is the
// admitted absolute error at x for the reference value r. The bounds follow
// from the construction: the kernels (exp2, log2, cosine) stay within a few
// ulps; functions that scale an argument before exp2 (exp, pow, sqrt, cbrt,
// sinh, cosh) lose the rounding of that product and of the constant, up to
// twice the exponent they pass on, in ulps; the arctangent polynomial's last coefficient
// (0.9999999999999961) costs up to 35 ulps near zero; sine, cosine and
// tangent reduce by a rounded 2 pi, an absolute error that grows with |x|;
// the arcsine and arccosine and the hyperbolic tangent lose to cancellation
// near their limits and are bounded absolutely.
struct Sweep {
  const char *name;
  std::function<double(double)> f, ref;
  double lo, hi;
  std::function<double(double, double)> allowed;
};

TEST(RawDouble, FunctionsStayWithinTheirBoundsOfTheSystemLibrary) {
  auto ulps = [](double n) { return [n](double, double r) { return n * ulpOf(r); }; };
  auto absolute = [](double n) { return [n](double, double) { return n * kEps; }; };
  const double log2_27 = std::log2(2.7);
  const Sweep sweeps[] = {
      {"exp2", fen_RawDouble_exp2, [](double x) { return std::exp2(x); }, -1074, 1023.9, ulps(4)},
      {"exp2 near 0", fen_RawDouble_exp2, [](double x) { return std::exp2(x); }, -3, 3, ulps(4)},
      {"log2", fen_RawDouble_log2, [](double x) { return std::log2(x); }, 1e-6, 1e6, ulps(4)},
      {"log2 near 1", fen_RawDouble_log2, [](double x) { return std::log2(x); }, 1 - 1e-6, 1 + 1e-6, ulps(4)},
      {"log2 subnormal", [](double x) { return fen_RawDouble_log2(std::ldexp(x, -1060)); },
       [](double x) { return std::log2(std::ldexp(x, -1060)); }, 1e-3, 1e3, ulps(4)},
      {"exp", fen_RawDouble_exp, [](double x) { return std::exp(x); }, -700, 700,
       [](double x, double r) { return (4 + 2 * std::fabs(x)) * ulpOf(r); }},
      {"log", fen_RawDouble_log, [](double x) { return std::log(x); }, 1e-3, 1e4, ulps(4)},
      {"incomplete_pow", [](double x) { return fen_RawDouble_incomplete_pow(2.7, x); },
       [](double x) { return std::pow(2.7, x); }, -600, 600,
       [log2_27](double x, double r) { return (4 + 2 * std::fabs(x * log2_27)) * ulpOf(r); }},
      {"sqrt", fen_RawDouble_sqrt, [](double x) { return std::sqrt(x); }, 1e-6, 1e9,
       [](double x, double r) { return (2 + std::fabs(std::log2(x))) * ulpOf(r); }},
      {"cbrt", fen_RawDouble_cbrt, [](double x) { return std::cbrt(x); }, -1e9, 1e9,
       [](double x, double r) { return (2 + std::fabs(std::log2(std::fabs(x)))) * ulpOf(r); }},
      {"hypot", [](double x) { return fen_RawDouble_hypot(x, -3.3); }, [](double x) { return std::hypot(x, -3.3); },
       -1e3, 1e3, ulps(6)},
      {"cos", fen_RawDouble_cos, [](double x) { return std::cos(x); }, -1e4, 1e4,
       [](double x, double) { return (2 + 2 * std::fabs(x)) * kEps; }},
      {"sin", fen_RawDouble_sin, [](double x) { return std::sin(x); }, -1e4, 1e4,
       [](double x, double) { return (2 + 2 * std::fabs(x)) * kEps; }},
      {"tan", fen_RawDouble_tan, [](double x) { return std::tan(x); }, -100, 100,
       [](double x, double r) { return (1 + r * r) * (2 + 2 * std::fabs(x)) * kEps; }},
      {"atan", fen_RawDouble_atan, [](double x) { return std::atan(x); }, -100, 100, ulps(40)},
      {"atan2", [](double x) { return fen_RawDouble_atan2(x, -0.7); }, [](double x) { return std::atan2(x, -0.7); },
       -100, 100, ulps(40)},
      {"atan2 by x", [](double x) { return fen_RawDouble_atan2(-1.3, x); },
       [](double x) { return std::atan2(-1.3, x); }, -100, 100, ulps(40)},
      {"asin", fen_RawDouble_asin, [](double x) { return std::asin(x); }, -1, 1, absolute(40)},
      {"acos", fen_RawDouble_acos, [](double x) { return std::acos(x); }, -1, 1, absolute(40)},
      {"sinh", fen_RawDouble_sinh, [](double x) { return std::sinh(x); }, -700, 700,
       [](double x, double r) { return std::max((4 + 2 * std::fabs(x)) * ulpOf(r), 8 * kEps); }},
      {"cosh", fen_RawDouble_cosh, [](double x) { return std::cosh(x); }, -700, 700,
       [](double x, double r) { return (4 + 2 * std::fabs(x)) * ulpOf(r); }},
      {"tanh", fen_RawDouble_tanh, [](double x) { return std::tanh(x); }, -400, 400, absolute(4)},
  };
  const int n = 200000;
  for (const auto &s : sweeps) {
    for (int i = 0; i <= n; ++i) {
      double x = s.lo + (s.hi - s.lo) * i / n;
      double r = s.ref(x), got = s.f(x);
      if (got == r) continue;  // infinities included
      ASSERT_LE(std::fabs(got - r), s.allowed(x, r)) << s.name << " at " << x << ": " << got << " vs " << r;
    }
  }
}

TEST(RawDouble, RoundingMatchesTheHardwareOnEveryPattern) {
  std::mt19937_64 g(11);
  for (int i = 0; i < 1000000; ++i) {
    // Patterns of every exponent, weighted towards the fractional range.
    uint64_t b = g();
    if (i % 2 == 0) b = (b & 0x800FFFFFFFFFFFFFULL) | ((uint64_t)(1000 + g() % 60) << 52);
    double x = valueOf(b);
    if (std::isnan(x)) {
      EXPECT_TRUE(std::isnan(fen_RawDouble_ceil(x)));
      continue;
    }
    ASSERT_EQ(bitsOf(fen_RawDouble_ceil(x)), bitsOf(std::ceil(x))) << x;
    ASSERT_EQ(bitsOf(fen_RawDouble_floor(x)), bitsOf(std::floor(x))) << x;
    // Half away from zero through one rounded addition of 0.5.
    double want = x >= 0 ? std::floor(x + 0.5) : std::ceil(x - 0.5);
    ASSERT_EQ(bitsOf(fen_RawDouble_round(x)), bitsOf(want)) << x;
    double ax = std::fabs(x);
    if (std::isfinite(ax) && ax < std::numeric_limits<double>::max()) {
      ASSERT_EQ(fen_RawDouble_ulp(x), std::nextafter(ax, kInf) - ax) << x;
    }
  }
}

struct Exact {
  const char *name;
  double got, want;
};

TEST(RawDouble, ListedValuesAreExact) {
  const double pi = FEN_RAW_DOUBLE_PI;
  const Exact cases[] = {
      {"exp2(3)", fen_RawDouble_exp2(3.0), 8.0},
      {"exp2(1024)", fen_RawDouble_exp2(1024.0), kInf},
      {"exp2(-1074.5)", fen_RawDouble_exp2(-1074.5), std::ldexp(1.0, -1074)},
      {"exp2(-1075)", fen_RawDouble_exp2(-1075.0), 0.0},
      {"exp2(-1080)", fen_RawDouble_exp2(-1080.0), 0.0},
      {"exp2(-1060)", fen_RawDouble_exp2(-1060.0), std::ldexp(1.0, -1060)},
      {"log2(8)", fen_RawDouble_log2(8.0), 3.0},
      {"log2(0)", fen_RawDouble_log2(0.0), -kInf},
      {"log2(-0)", fen_RawDouble_log2(-0.0), -kInf},
      {"log2(inf)", fen_RawDouble_log2(kInf), kInf},
      {"log2(2^-1074)", fen_RawDouble_log2(std::ldexp(1.0, -1074)), -1074.0},
      {"round(2.5)", fen_RawDouble_round(2.5), 3.0},
      {"round(-2.5)", fen_RawDouble_round(-2.5), -3.0},
      {"round(-0.2)", fen_RawDouble_round(-0.2), -0.0},
      {"ceil(-0.5)", fen_RawDouble_ceil(-0.5), -0.0},
      {"ceil(0.5)", fen_RawDouble_ceil(0.5), 1.0},
      {"floor(0.5)", fen_RawDouble_floor(0.5), 0.0},
      {"floor(-0.5)", fen_RawDouble_floor(-0.5), -1.0},
      {"cos(0)", fen_RawDouble_cos(0.0), 1.0},
      {"atan2(0, -1)", fen_RawDouble_atan2(0.0, -1.0), pi},
      {"atan2(-0, -1)", fen_RawDouble_atan2(-0.0, -1.0), -pi},
      {"atan2(1, 1)", fen_RawDouble_atan2(1.0, 1.0), 0.7853981633974483},
      {"atan2(0, 0)", fen_RawDouble_atan2(0.0, 0.0), 0.0},
      {"atan2(-1, 0)", fen_RawDouble_atan2(-1.0, 0.0), -1.5707963267948966},
      {"hypot(inf, nan)", fen_RawDouble_hypot(kInf, NAN), kInf},
      {"hypot(0, -0)", fen_RawDouble_hypot(0.0, -0.0), 0.0},
      {"ulp(1)", fen_RawDouble_ulp(1.0), std::ldexp(1.0, -52)},
      {"ulp(0)", fen_RawDouble_ulp(0.0), std::ldexp(1.0, -1074)},
      {"ulp(-inf)", fen_RawDouble_ulp(-kInf), kInf},
      {"sqrt(0)", fen_RawDouble_sqrt(0.0), 0.0},
      {"tanh(400)", fen_RawDouble_tanh(400.0), 1.0},
      {"tanh(-400)", fen_RawDouble_tanh(-400.0), -1.0},
  };
  for (const auto &c : cases) EXPECT_EQ(bitsOf(c.got), bitsOf(c.want)) << c.name << ": " << c.got;

  EXPECT_NEAR(fen_RawDouble_cos(pi), -1.0, 4 * kEps);
  EXPECT_NEAR(fen_RawDouble_hypot(3.0, 4.0), 5.0, 8 * kEps);
  EXPECT_EQ(bitsOf(fen_RawDouble_log2(-1.0)), 0xFFF8000000000000ULL);
  EXPECT_EQ(bitsOf(fen_RawDouble_log2(-kInf)), 0xFFF8000000000000ULL);
  EXPECT_EQ(bitsOf(fen_RawDouble_log2(valueOf(0xFFF0000000000001ULL))), 0xFFF8000000000001ULL);
  EXPECT_EQ(bitsOf(fen_RawDouble_log2(valueOf(0x7FF0000000000001ULL))), 0x7FF0000000000001ULL);
  EXPECT_EQ(bitsOf(fen_RawDouble_cos(kInf)), 0x7FF8000000000000ULL);
  EXPECT_EQ(bitsOf(fen_RawDouble_cos(-kInf)), 0x7FF8000000000000ULL);
  EXPECT_TRUE(std::isnan(fen_RawDouble_exp2(NAN)));
  EXPECT_TRUE(std::isnan(fen_RawDouble_sqrt(-4.0)));
  EXPECT_TRUE(std::isnan(fen_RawDouble_log(-4.0)));
  EXPECT_TRUE(std::isnan(fen_RawDouble_incomplete_pow(-2.0, 2.0)));
  EXPECT_EQ(fen_RawDouble_cbrt(-8.0), -fen_RawDouble_cbrt(8.0));
  EXPECT_EQ(fen_RawDouble_exp2(1e308), kInf);
  EXPECT_EQ(fen_RawDouble_cos(1e308), fen_RawDouble_cos(1e308));  // reduction ends
}

// One hash over a fixed sweep of every function: separately rounded
// operations give the same bits on every processor.
TEST(RawDouble, ResultsAreTheSameOnEveryProcessor) {
  using F = double (*)(double);
  const F unary[] = {fen_RawDouble_ceil, fen_RawDouble_floor, fen_RawDouble_round, fen_RawDouble_exp2,
                     fen_RawDouble_log2, fen_RawDouble_exp,   fen_RawDouble_log,   fen_RawDouble_sqrt,
                     fen_RawDouble_cbrt, fen_RawDouble_ulp,   fen_RawDouble_cos,   fen_RawDouble_sin,
                     fen_RawDouble_tan,  fen_RawDouble_atan,  fen_RawDouble_asin,  fen_RawDouble_acos,
                     fen_RawDouble_sinh, fen_RawDouble_cosh,  fen_RawDouble_tanh};
  uint32_t h = 0;
  auto mix = [&h](double v) { fen_fasthash32(&h, &v, sizeof(v)); };
  for (F f : unary)
    for (int i = -2000; i <= 2000; ++i) mix(f(i * 0.173));
  for (int i = -300; i <= 300; ++i) {
    mix(fen_RawDouble_atan2(i * 0.31, 7.0 - i * 0.05));
    mix(fen_RawDouble_hypot(i * 1.7, 3.1));
    mix(fen_RawDouble_incomplete_pow(1.9, i * 0.77));
  }
  EXPECT_EQ(h, 0x37639198u) << std::hex << h;
}

}  // namespace
