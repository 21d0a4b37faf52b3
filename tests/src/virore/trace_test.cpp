// The timing lines' own "%f" against snprintf's bytes: exact ties to the
// even digit, values near every rounding edge, large and tiny magnitudes,
// negatives and both zeros; and whole lines, with the values the fixed
// form leaves to printf.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fen_test_random.h"
#include "fen_virore_trace.h"

namespace {

std::string printfFixed(double v) {
  char b[512];
  snprintf(b, sizeof b, "%f", v);
  return b;
}

TEST(TraceFormat, FixedFormIsPrintfsBytes) {
  std::vector<double> values = {0.0, -0.0, 1.0, -1.0, 0.5e-6, 1.5e-6, 2.5e-6, 0.4999999e-6, 999999.9999995,
                                1e-300, 5e-324, -5e-324, 0x1p42, 0x1p43 - 1, 123456.789, 0.0000005000000001};
  // Exact ties: j / 128 (10^6 j / 128 ends in .5 for odd j) and j / 2^k.
  for (int j = 1; j < 2000; ++j) values.push_back(j / 128.0), values.push_back(-j / 128.0);
  for (int k = 7; k < 30; ++k)
    for (int j = 1; j < 40; j += 2) values.push_back(j / (double)(1 << k));
  fen_test::Lcg rng(151);
  for (int i = 0; i < 20000; ++i) {
    const double v = rng.uniform(0, 1) * std::pow(10.0, rng.uniform(-9, 12));
    values.push_back(v);
    // Neighbours of a printed value's rounding edge.
    const double edge = (std::floor(v * 1e6) + 0.5) / 1e6;
    values.push_back(edge);
    values.push_back(std::nextafter(edge, 0.0));
    values.push_back(std::nextafter(edge, 1e300));
  }
  for (double v : values) {
    char out[32];
    const int n = fen_VIRoreTrace_formatFixed(out, v);
    if (!(std::fabs(v) < 0x1p43)) {
      EXPECT_EQ(n, -1) << v;
      continue;
    }
    ASSERT_GT(n, 0) << v;
    ASSERT_EQ(std::string(out, n), printfFixed(v)) << v;
  }
  char out[32];
  EXPECT_EQ(fen_VIRoreTrace_formatFixed(out, INFINITY), -1);
  EXPECT_EQ(fen_VIRoreTrace_formatFixed(out, NAN), -1);
  EXPECT_EQ(fen_VIRoreTrace_formatFixed(out, 0x1p43), -1);
}

TEST(TraceFormat, LinesArePrintfsBytes) {
  fen_VIRoreTrace t;
  fen_VIRoreTrace_begin(&t, "src/virore/fen_virore_grid", "fen_VIRoreGrid_eval");
  const int points[] = {0, 1271, -7, 2147483647, -2147483647 - 1};
  const double times[] = {0.0, 0.0078125, 12.3456785, 1e-7, 3.25e5, -0.5};
  for (int point : points)
    for (double step : times)
      for (double total : times) {
        char want[256], got[256];
        snprintf(want, sizeof want, "%s : %s: %d %f %f\n", t.path, t.function, point, step, total);
        const int n = fen_VIRoreTrace_formatLine(got, sizeof got, &t, point, step, total);
        ASSERT_EQ(n, (int)strlen(want));
        EXPECT_STREQ(got, want);
        // Without room for the line and its terminator nothing is written.
        EXPECT_EQ(fen_VIRoreTrace_formatLine(got, (size_t)n, &t, point, step, total), -1);
      }
  char got[256];
  EXPECT_EQ(fen_VIRoreTrace_formatLine(got, sizeof got, &t, 1, NAN, 1.0), -1);
  EXPECT_EQ(fen_VIRoreTrace_formatLine(got, sizeof got, &t, 1, 1.0, 1e20), -1);
}

}  // namespace
