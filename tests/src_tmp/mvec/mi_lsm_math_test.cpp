#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "fen_types.h"
#include "mvec/fen_mi_lsm_math.h"

namespace {

// The built-in tables, for comparison with their formulas.
#include "mvec/fen_mi_lsm_tables.inc"

const double kPi = 3.14159265358979323846;

// Round to nearest, halves away from zero.
int64_t roundNearest(double v) { return (int64_t)(v >= 0 ? std::floor(v + 0.5) : -std::floor(-v + 0.5)); }

template <size_t N>
void expectTable(const char *name, const fen_Int32 (&table)[N], double (*rule)(int), int first = 0) {
  for (int i = first; i < (int)N; ++i) ASSERT_EQ(table[i], roundNearest(rule(i))) << name << "[" << i << "]";
}

TEST(SolverMaths, TablesFollowTheirRules) {
  expectTable("sine", kSinTable, [](int i) { return std::sin(i / 256.0) * 1048576; });
  expectTable("tangent", kTanTable, [](int i) { return std::tan(i / 256.0) * 32768; });
  expectTable("tanh", kTanhTable, [](int i) { return std::tanh(i / 64.0) * 32768; });
  expectTable("asin coarse", kAsinCoarseTable, [](int i) { return std::asin(i / 256.0) * 32768; });
  expectTable("asin fine", kAsinFineTable,
              [](int i) { return std::asin(std::min(1.0, (32000 + 8.0 * i) / 32768)) * 32768; });
  expectTable("asin end", kAsinEndTable, [](int i) { return std::asin((32750.0 + i) / 32768) * 32768; });
  expectTable("log", kLogTable, [](int i) { return std::log(i / 256.0) * 32768; }, 1);
  expectTable("seed", kInvSqrtSeedTable, [](int i) {
    return i == 0 ? std::pow(2.0, 22.5) : i <= 31 ? std::pow(2.0, 23 - i / 2.0) : 0.0;
  });
  EXPECT_EQ(sizeof(kSinTable) / 4, 805u);
  EXPECT_EQ(sizeof(kTanTable) / 4, 403u);
  EXPECT_EQ(sizeof(kLogTable) / 4, 1280u);
  EXPECT_EQ(sizeof(kInvSqrtSeedTable) / 4, 34u);
}

struct Value {
  const char *name;
  fen_Int64 got, want;
};

TEST(SolverMaths, ListedValues) {
  const Value cases[] = {
      {"sin(0)", fen_mi_lsm_sin(0), 0},
      {"sin(25736)", fen_mi_lsm_sin(25736), 23171},
      {"sin(51472)", fen_mi_lsm_sin(51472), 32768},
      {"sin(-51472)", fen_mi_lsm_sin(-51472), -32768},
      {"sin(102944)", fen_mi_lsm_sin(102944), 0},
      {"sin(1000)", fen_mi_lsm_sin(1000), 1000},
      {"tan(0)", fen_mi_lsm_tan(0), 0},
      {"tan(25736)", fen_mi_lsm_tan(25736), 32768},
      {"tan(-25736)", fen_mi_lsm_tan(-25736), -32768},
      {"asin(16384)", fen_mi_lsm_asin(16384), 17157},
      {"asin(32000)", fen_mi_lsm_asin(32000), 44363},
      {"asin(32750)", fen_mi_lsm_asin(32750), 50386},
      {"asin(32768)", fen_mi_lsm_asin(32768), 51472},
      {"asin(40000)", fen_mi_lsm_asin(40000), 51472},
      {"atan2(0, -5)", fen_mi_lsm_atan2(0, -5), 102944},
      {"atan2(0, 0)", fen_mi_lsm_atan2(0, 0), 0},
      {"atan2(7, 0)", fen_mi_lsm_atan2(7, 0), 51472},
      {"atan2(-7, 0)", fen_mi_lsm_atan2(-7, 0), -51472},
      {"atan2(1, 1)", fen_mi_lsm_atan2(1, 1), 25736},
      {"atan2(-10000, -10000)", fen_mi_lsm_atan2(-10000, -10000), 25736 - 102944},
      {"atan2(30000, 10000)", fen_mi_lsm_atan2(30000, 10000), 40929},
      {"atan2(1, 70000)", fen_mi_lsm_atan2(1, 70000), 0},
      {"log(256)", fen_mi_lsm_log(256), -158991},
      {"log(32768)", fen_mi_lsm_log(32768), 0},
      {"log(65536)", fen_mi_lsm_log(65536), 22713},
      {"sqrt(0)", fen_mi_lsm_sqrt(0), 0},
      {"sqrt(1)", fen_mi_lsm_sqrt(1), 1},
      {"sqrt(2)", fen_mi_lsm_sqrt(2), 1},
      {"sqrt(3)", fen_mi_lsm_sqrt(3), 1},
      {"sqrt(4)", fen_mi_lsm_sqrt(4), 2},
      {"sqrt(2^32-1)", fen_mi_lsm_sqrt(0xFFFFFFFFu), 65535},
      {"invsqrt(32768)", fen_mi_lsm_invsqrt(32768), 32768},
      {"invsqrt(8192)", fen_mi_lsm_invsqrt(8192), 65536},
      {"invsqrt(131072)", fen_mi_lsm_invsqrt(131072), 16384},
      {"invsqrt(32767)", fen_mi_lsm_invsqrt(32767), 32187},
      {"invsqrt(2^31)", fen_mi_lsm_invsqrt(0x80000000u), 0},
  };
  for (const auto &c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// The boundaries between table and double paths, and the symmetries.
TEST(SolverMaths, PathBoundariesAndSymmetries) {
  auto viaDouble = [](double (*f)(double), fen_Int32 a) { return roundNearest(f(a / 32768.0) * 32768); };
  // tan(44917) from the table, tan(44918) from the double routine: close.
  fen_Int32 t1 = fen_mi_lsm_tan(44917), t2 = fen_mi_lsm_tan(44918);
  EXPECT_NEAR(t2 - t1, 21, 3);
  EXPECT_NEAR(t2, viaDouble(std::tan, 44918), 1);
  EXPECT_LT(fen_mi_lsm_tan(60000), 0);
  EXPECT_EQ(fen_mi_lsm_tan(60000), -fen_mi_lsm_tan(102944 - 60000));
  for (fen_Int32 a = 0; a < 51471; a += 7) ASSERT_EQ(fen_mi_lsm_tan(a + 102944), fen_mi_lsm_tan(a)) << a;
  // tanh: table below 4.0, double from 4.0 on.
  EXPECT_NEAR(fen_mi_lsm_tanh(131071), viaDouble(std::tanh, 131071), 1);
  EXPECT_EQ(fen_mi_lsm_tanh(131072), viaDouble(std::tanh, 131072));
  EXPECT_EQ(fen_mi_lsm_tanh(0x7FFFFFFF), 32768);
  // log: double below 256 and from 256 + 1277 * 128 on; minus infinity at 0.
  EXPECT_EQ(fen_mi_lsm_log(255), viaDouble(std::log, 255));
  EXPECT_EQ(fen_mi_lsm_log(256 + 1277 * 128), viaDouble(std::log, 256 + 1277 * 128));
  EXPECT_EQ(fen_mi_lsm_log(0), INT32_MIN);
  EXPECT_EQ(fen_mi_lsm_log(-5), INT32_MIN);
  for (fen_Int32 a = 0; a < 300000; a += 37) {
    ASSERT_EQ(fen_mi_lsm_tanh(-a), -fen_mi_lsm_tanh(a)) << a;
    ASSERT_EQ(fen_mi_lsm_asin(-a), -fen_mi_lsm_asin(a)) << a;
    ASSERT_EQ(fen_mi_lsm_tan(-a), -fen_mi_lsm_tan(a)) << a;
  }
  // Extremes stay defined.
  EXPECT_EQ(fen_mi_lsm_asin(INT32_MIN), -51472);
  EXPECT_GT(fen_mi_lsm_atan2(5, INT32_MIN), 100000);
  EXPECT_LE(std::abs(fen_mi_lsm_sin(INT32_MAX)), 32768);
}

struct Accuracy {
  const char *name;
  fen_Int32 lo, hi, step;
  fen_Int64 (*got)(fen_Int32);
  double (*want)(double);
  double (*tolerance)(fen_Int32 a, double want);  // Q15 units
};

fen_Int64 cosOf(fen_Int32 a) {
  fen_Int32 s, c;
  fen_mi_lsm_sincos(&s, &c, a);
  return c;
}

// Accuracy over the table ranges against double precision: the tables are
// rounded to Q15 (Q20 for the sine) and interpolated linearly, which adds
// the chord error h^2/8 |f''| for a step h (2^-8; 2^-6 for tanh, 2^-12 for
// the fine arcsine).
TEST(SolverMaths, AccuracyAgainstDoublePrecision) {
  const Accuracy cases[] = {
      {"sin", -2000000, 2000000, 13, [](fen_Int32 a) -> fen_Int64 { return fen_mi_lsm_sin(a); },
       [](double x) { return std::sin(x); }, [](fen_Int32, double) { return 2.0; }},
      {"cos", -2000000, 2000000, 13, cosOf, [](double x) { return std::cos(x); },
       [](fen_Int32, double) { return 2.0; }},
      // |tan''| = 2 |tan| (1 + tan^2): relative to the value near pi/2.
      {"tan", -44917, 44917, 1, [](fen_Int32 a) -> fen_Int64 { return fen_mi_lsm_tan(a); },
       [](double x) { return std::tan(x); }, [](fen_Int32, double want) { return 2 + std::fabs(want) * 2e-4; }},
      {"tanh", -131071, 131071, 3, [](fen_Int32 a) -> fen_Int64 { return fen_mi_lsm_tanh(a); },
       [](double x) { return std::tanh(x); }, [](fen_Int32, double) { return 4.0; }},
      // The steepest part sits just below 1.0, where the fine and end tables
      // take over.
      {"asin", -32768, 32768, 1, [](fen_Int32 a) -> fen_Int64 { return fen_mi_lsm_asin(a); },
       [](double x) { return std::asin(std::min(1.0, x)); }, [](fen_Int32, double) { return 12.0; }},
      // |ln''| = 1/x^2, taken at the interval's left end.
      {"log", 256, 163711, 1, [](fen_Int32 a) -> fen_Int64 { return fen_mi_lsm_log(a); },
       [](double x) { return std::log(x); },
       [](fen_Int32 a, double) {
         double left = (double)(a >> 7) / 256;
         return 2 + 32768.0 / 65536 / 8 / (left * left);
       }},
  };
  for (const auto &c : cases) {
    for (fen_Int64 a = c.lo; a <= c.hi; a += c.step) {
      double want = c.want(a / 32768.0) * 32768;
      ASSERT_NEAR((double)c.got((fen_Int32)a), want, c.tolerance((fen_Int32)a, want)) << c.name << " at " << a;
    }
  }
  // The sine keeps its magnitude at or below 0x8000.
  for (fen_Int32 a = -300000; a <= 300000; ++a) ASSERT_LE(std::abs(fen_mi_lsm_sin(a)), 0x8000) << a;
}

TEST(SolverMaths, ArctangentOverTheCircle) {
  // Points on circles of several radii. Large points are first halved until
  // both magnitudes are below 32768, which the reference repeats; what
  // remains is the error of the start value and three Newton steps on the
  // table tangent and cosine (about 2e-4 rad).
  const double radii[] = {3, 100, 20000, 1e6, 2e9};
  for (double r : radii) {
    for (int k = -1000; k <= 1000; ++k) {
      double phi = k * kPi / 1000.5;
      fen_Int32 x = (fen_Int32)std::lround(r * std::cos(phi)), y = (fen_Int32)std::lround(r * std::sin(phi));
      int64_t ax = std::llabs((int64_t)x), ay = std::llabs((int64_t)y);
      while (ax >= 32768 || ay >= 32768) {
        ax >>= 1;
        ay >>= 1;
      }
      double want = std::atan2(y < 0 ? -(double)ay : (double)ay, x < 0 ? -(double)ax : (double)ax) * 32768;
      if (ay == 0) want = x < 0 ? (y < 0 ? -102944 : 102944) : 0;  // y vanished in the scaling
      fen_Int32 got = fen_mi_lsm_atan2(y, x);
      ASSERT_NEAR(got, want, 8) << r << " " << k << " (" << x << ", " << y << ")";
      ASSERT_LE(std::abs(got), 102944);
    }
  }
}

TEST(SolverMaths, RootsAgainstExactValues) {
  for (uint64_t r = 1; r <= 65535; ++r) {
    ASSERT_EQ(fen_mi_lsm_sqrt((fen_Uint32)(r * r)), r);
    ASSERT_EQ(fen_mi_lsm_sqrt((fen_Uint32)(r * r - 1)), r - 1);
  }
  ASSERT_EQ(fen_mi_lsm_sqrt(0xFFFFFFFFu), 65535u);
  // Inverse square root: within 1.9 percent everywhere below 2^31, and
  // within 2e-5 (plus the rounding of the integer result) at powers of two.
  for (fen_Uint32 a = 1; a < 0x80000000u; a = a < 1000 ? a + 1 : a + a / 997 + 1) {
    double want = 32768 / std::sqrt(a / 32768.0);
    double got = fen_mi_lsm_invsqrt(a);
    ASSERT_NEAR(got / want, 1.0, 0.019) << a;
  }
  for (int k = 2; k < 31; ++k) {
    fen_Uint32 a = 1u << k;
    double want = 32768 / std::sqrt(a / 32768.0);
    EXPECT_NEAR(fen_mi_lsm_invsqrt(a), want, 1 + want * 2e-5) << a;
  }
}

}  // namespace
