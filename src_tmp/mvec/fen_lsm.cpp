// Small two-image least-squares accumulators.
#include "mvec/fen_lsm.h"

#include <string.h>

#include "fen_raw_double.h"
#include "mvec/fen_mvec_internal.h"

using namespace fen_mvec;

namespace {

typedef __int128 Wide;

constexpr fen_Int32 kFit = FEN_LSM_OVERFLOW_FIT;
constexpr fen_Int32 kMean = FEN_LSM_OVERFLOW_MEAN;
constexpr fen_Int32 kOutput = FEN_LSM_OVERFLOW_OUTPUT;
constexpr fen_Int32 kSums = kFit | kMean;  // what the full fit reads

// Where a record notes that a value left its width: the bit says which
// model the wrapped value spoils.
struct Mark {
  fen_Int32 &overflow;
  fen_Int32 bit;
  void set() const { overflow |= bit; }
};

// Folds an exactly computed term into a 32-bit sum the way 32-bit wrapping
// arithmetic would, and marks the record when either the term or the sum
// leaves the 32-bit range.
inline void add32(fen_Int32 &sum, Wide term, Mark m) {
  if (term < INT32_MIN || term > INT32_MAX) m.set();
  const fen_Int64 s = (fen_Int64)sum + (fen_Int32)(fen_Uint32)term;
  if (s < INT32_MIN || s > INT32_MAX) m.set();
  sum = (fen_Int32)(fen_Uint32)s;
}

// A term the record forms in 32 bits before sign-extending it.
inline fen_Int32 term32(Wide term, Mark m) {
  if (term < INT32_MIN || term > INT32_MAX) m.set();
  return (fen_Int32)(fen_Uint32)term;
}

inline void add64(fen_Int64 &sum, fen_Int64 term, Mark m) {
  fen_Int64 s;
  if (__builtin_add_overflow(sum, term, &s)) m.set();
  sum = (fen_Int64)((fen_Uint64)sum + (fen_Uint64)term);
}

inline fen_Int64 mul64(fen_Int64 a, fen_Int64 b, Mark m) {
  fen_Int64 p;
  if (__builtin_mul_overflow(a, b, &p)) m.set();
  return (fen_Int64)((fen_Uint64)a * (fen_Uint64)b);
}

const fen_Double kQ15 = 0x40E0000000000000ull;  // 32768.0

inline fen_Double d64(fen_Int64 v) { return fen_Int64ToDouble(v); }

// Converts N parameters to Q15 elements (times 32768, truncated toward
// zero). false, with the output bit set and q unwritten, when one leaves 32
// bits (or is not a number).
template <int N>
bool toQ15(const fen_Double (&v)[N], fen_Int32 (&q)[N], fen_Int32 &overflow) {
  const fen_Double above = d64(INT64_C(2147483648)), below = d64(INT64_C(-2147483649));
  fen_Double x[N];
  for (int i = 0; i < N; ++i) {
    x[i] = dMul(v[i], kQ15);
    if (!fen_Double_isLessThan(x[i], above) || !fen_Double_isLessThan(below, x[i])) {
      overflow |= kOutput;
      return false;
    }
  }
  for (int i = 0; i < N; ++i) q[i] = fen_DoubleToInt32(x[i]);
  return true;
}

// The identity with the mean displacement ((sx1 - sx) / W, (sy1 - sy) / W),
// or the identity when W is 0, a mean sum overflowed or the displacement
// has no Q15 form.
void meanShift(fen_Double W, fen_Double sx, fen_Double sy, fen_Double sx1, fen_Double sy1, fen_Int32 &overflow,
               fen_Mvec6F32 *out) {
  fen_Mvec6F32_setIdentity(out);
  if (dIsZero(W) || (overflow & kMean)) return;
  const fen_Double t[2] = {dDiv(dSub(sx1, sx), W), dDiv(dSub(sy1, sy), W)};
  fen_Int32 q[2];
  if (!toQ15(t, q, overflow)) return;
  out->tx = q[0];
  out->ty = q[1];
}

void setBounds(fen_Double *lower, fen_Double *upper) {
  *lower = dDiv(dInt(-1), dInt(256));
  *upper = dDiv(dInt(1), dInt(256));
}

// A pivot fails when it lies strictly between the two bounds; a pivot with
// the bit pattern of a bound counts as equal to it and passes.
struct BoundedPivot {
  fen_Double lower, upper;
  bool operator()(fen_Double p) const {
    if (p == lower || p == upper) return true;
    return !(fen_Double_isLessThan(lower, p) && fen_Double_isLessThan(p, upper));
  }
};

// Only a zero pivot fails (either sign, so nothing is divided by zero).
struct NonZeroPivot {
  bool operator()(fen_Double p) const { return !dIsZero(p); }
};

// Gaussian elimination without row exchanges for R right-hand sides; false
// when a pivot fails its test.
template <int N, int R, typename Test>
bool eliminate(fen_Double (&M)[N][N], fen_Double (&b)[R][N], fen_Double (&x)[R][N], Test ok) {
  for (int k = 0; k < N; ++k) {
    if (!ok(M[k][k])) return false;
    for (int i = k + 1; i < N; ++i) {
      const fen_Double f = dDiv(M[i][k], M[k][k]);
      M[i][k] = 0;
      for (int j = k + 1; j < N; ++j) M[i][j] = dSub(M[i][j], dMul(M[k][j], f));
      for (int r = 0; r < R; ++r) b[r][i] = dSub(b[r][i], dMul(b[r][k], f));
    }
  }
  for (int k = N - 1; k >= 0; --k) {
    if (!ok(M[k][k])) return false;
    for (int r = 0; r < R; ++r) {
      x[r][k] = dDiv(b[r][k], M[k][k]);
      for (int i = k - 1; i >= 0; --i) b[r][i] = dSub(b[r][i], dMul(M[i][k], x[r][k]));
    }
  }
  return true;
}

void addSimilarity(fen_LsmSimilaritySums &s, fen_Int32 x, fen_Int32 y, fen_Int32 w, fen_Int32 x1, fen_Int32 y1,
                   fen_Int32 &overflow) {
  const Wide W = w, X = x, Y = y, X1 = x1, Y1 = y1;
  const Mark fit{overflow, kFit}, mean{overflow, kMean};
  add32(s.sw_r2, W * (X * X + Y * Y), fit);
  add32(s.swx, W * X, mean);
  add32(s.swy, W * Y, mean);
  add32(s.sw, W, mean);
  add32(s.sw_dot, W * (X * X1 + Y * Y1), fit);
  add32(s.sw_cross, W * (Y * X1 - X * Y1), fit);
  add32(s.swx1, W * X1, mean);
  add32(s.swy1, W * Y1, mean);
}

// The translation fallback, each sum converted first.
void translationFallback(const fen_LsmSimilaritySums &s, fen_Int32 &overflow, fen_Mvec6F32 *out) {
  meanShift(dInt(s.sw), dInt(s.swx), dInt(s.swy), dInt(s.swx1), dInt(s.swy1), overflow, out);
}

// Writes the similarity p0 x + p1 y + p2, -p1 x + p0 y + p3; false when an
// element has no Q15 form.
bool writeSimilarity(const fen_Double (&p)[4], fen_Int32 &overflow, fen_Mvec6F32 *out) {
  fen_Int32 q[4];
  if (!toQ15(p, q, overflow)) return false;
  out->a = q[0];
  out->b = q[1];
  out->tx = q[2];
  out->c = wneg(out->b);
  out->d = out->a;
  out->ty = q[3];
  return true;
}

// The similarity fit (p0, p1, p2, p3); false when a pivot fails.
bool solveSimilarity(const fen_LsmSimilaritySums &s, const BoundedPivot &ok, fen_Double (&p)[1][4]) {
  const fen_Double A = dInt(s.sw_r2), Sx = dInt(s.swx), Sy = dInt(s.swy), W = dInt(s.sw);
  const fen_Double nSx = dInt(wneg(s.swx));
  fen_Double M[4][4] = {{A, 0, Sx, Sy}, {0, A, Sy, nSx}, {Sx, Sy, W, 0}, {Sy, nSx, 0, W}};
  fen_Double b[1][4] = {{dInt(s.sw_dot), dInt(s.sw_cross), dInt(s.swx1), dInt(s.swy1)}};
  return eliminate(M, b, p, ok);
}

}  // namespace

extern "C" {

// ---- fen_Lsm0 ----

void fen_Lsm0_init(fen_Lsm0 *) {}
void fen_Lsm0_add(fen_Lsm0 *, fen_Int32, fen_Int32, fen_Int32, fen_Int32, fen_Int32) {}
void fen_Lsm0_solve(fen_Lsm0 *, fen_Mvec6F32 *out) { fen_Mvec6F32_setIdentity(out); }
void fen_Lsm0_solveLowerDOF(fen_Lsm0 *, fen_Mvec6F32 *out) { fen_Mvec6F32_setIdentity(out); }

// ---- fen_Lsm2 ----

void fen_Lsm2_init(fen_Lsm2 *self) { memset(self, 0, sizeof *self); }

void fen_Lsm2_add(fen_Lsm2 *self, fen_Int32 x, fen_Int32 y, fen_Int32 w, fen_Int32 x1, fen_Int32 y1) {
  const Wide W = w;
  const Mark mean{self->overflow, kMean};
  add32(self->sw, W, mean);
  add32(self->swx, W * x, mean);
  add32(self->swy, W * y, mean);
  add32(self->swx1, W * x1, mean);
  add32(self->swy1, W * y1, mean);
}

void fen_Lsm2_solve(fen_Lsm2 *self, fen_Mvec6F32 *out) {
  // The differences of two valid sums are exact in 64 bits.
  meanShift(dInt(self->sw), 0, 0, d64((fen_Int64)self->swx1 - self->swx), d64((fen_Int64)self->swy1 - self->swy),
            self->overflow, out);
}

void fen_Lsm2_solveLowerDOF(fen_Lsm2 *, fen_Mvec6F32 *out) { fen_Mvec6F32_setIdentity(out); }

// ---- fen_Lsm3R ----

void fen_Lsm3R_init(fen_Lsm3R *self) {
  memset(self, 0, sizeof *self);
  setBounds(&self->lower, &self->upper);
}

void fen_Lsm3R_add(fen_Lsm3R *self, fen_Int32 x, fen_Int32 y, fen_Int32 w, fen_Int32 x1, fen_Int32 y1) {
  addSimilarity(self->s, x, y, w, x1, y1, self->overflow);
  if (w >= 1) {
    const Mark fit{self->overflow, kFit};
    add32(self->sx, x, fit);
    add32(self->sy, y, fit);
    add32(self->count, 1, fit);
  }
}

void fen_Lsm3R_solve(fen_Lsm3R *self, fen_Mvec6F32 *out) {
  fen_Double p[1][4];
  if ((self->overflow & kSums) || self->count <= 4 ||
      !solveSimilarity(self->s, BoundedPivot{self->lower, self->upper}, p)) {
    fen_Lsm3R_solveLowerDOF(self, out);
    return;
  }
  const fen_Double p0 = p[0][0], p1 = p[0][1], p2 = p[0][2], p3 = p[0][3];
  const fen_Double H = fen_Double_sqrt(dAdd(dMul(p0, p0), dMul(p1, p1)));
  if (dIsZero(H)) {  // no rotation part to keep
    fen_Lsm3R_solveLowerDOF(self, out);
    return;
  }
  const fen_Double n = dInt(self->count);
  const fen_Double cx = dDiv(dInt(self->sx), n), cy = dDiv(dInt(self->sy), n);
  const fen_Double c = dDiv(p0, H), s = dDiv(p1, H);
  const fen_Double u = dSub(dAdd(dAdd(p2, dMul(p0, cx)), dMul(p1, cy)), cx);
  const fen_Double tx = dAdd(dSub(dSub(u, dMul(c, cx)), dMul(s, cy)), cx);
  const fen_Double v = dSub(dAdd(dSub(p3, dMul(p1, cx)), dMul(p0, cy)), cy);
  const fen_Double ty = dAdd(dSub(dAdd(v, dMul(s, cx)), dMul(c, cy)), cy);
  const fen_Double rigid[4] = {c, s, tx, ty};
  if (!writeSimilarity(rigid, self->overflow, out)) fen_Lsm3R_solveLowerDOF(self, out);
}

void fen_Lsm3R_solveLowerDOF(fen_Lsm3R *self, fen_Mvec6F32 *out) { translationFallback(self->s, self->overflow, out); }

// ---- fen_Lsm3S and fen_Lsm4 ----

void fen_Lsm4_init(fen_Lsm4 *self) {
  memset(self, 0, sizeof *self);
  setBounds(&self->lower, &self->upper);
}

void fen_Lsm4_add(fen_Lsm4 *self, fen_Int32 x, fen_Int32 y, fen_Int32 w, fen_Int32 x1, fen_Int32 y1) {
  addSimilarity(self->s, x, y, w, x1, y1, self->overflow);
  if (w >= 1) add32(self->count, 1, Mark{self->overflow, kFit});
}

void fen_Lsm4_solveLowerDOF(fen_Lsm4 *self, fen_Mvec6F32 *out) { translationFallback(self->s, self->overflow, out); }

void fen_Lsm4_solve(fen_Lsm4 *self, fen_Mvec6F32 *out) {
  fen_Double p[1][4];
  if ((self->overflow & kSums) || self->count <= 4 ||
      !solveSimilarity(self->s, BoundedPivot{self->lower, self->upper}, p) ||
      !writeSimilarity(p[0], self->overflow, out))
    fen_Lsm4_solveLowerDOF(self, out);
}

void fen_Lsm3S_init(fen_Lsm3S *self) { fen_Lsm4_init(self); }

void fen_Lsm3S_add(fen_Lsm3S *self, fen_Int32 x, fen_Int32 y, fen_Int32 w, fen_Int32 x1, fen_Int32 y1) {
  fen_Lsm4_add(self, x, y, w, x1, y1);
}

void fen_Lsm3S_solveLowerDOF(fen_Lsm3S *self, fen_Mvec6F32 *out) { fen_Lsm4_solveLowerDOF(self, out); }

void fen_Lsm3S_solve(fen_Lsm3S *self, fen_Mvec6F32 *out) {
  if ((self->overflow & kSums) || self->count <= 4) {
    fen_Lsm3S_solveLowerDOF(self, out);
    return;
  }
  const fen_LsmSimilaritySums &s = self->s;
  const fen_Double A = dInt(s.sw_r2), Sx = dInt(s.swx), Sy = dInt(s.swy), W = dInt(s.sw);
  fen_Double M[3][3] = {{A, Sx, Sy}, {Sx, W, 0}, {Sy, 0, W}};
  fen_Double b[1][3] = {{dInt(s.sw_dot), dInt(s.swx1), dInt(s.swy1)}};
  fen_Double p[1][3];
  fen_Int32 q[3];
  if (!eliminate(M, b, p, BoundedPivot{self->lower, self->upper}) || !toQ15(p[0], q, self->overflow)) {
    fen_Lsm3S_solveLowerDOF(self, out);
    return;
  }
  out->a = out->d = q[0];
  out->b = out->c = 0;
  out->tx = q[1];
  out->ty = q[2];
}

// ---- fen_Lsm6 ----

void fen_Lsm6_init(fen_Lsm6 *self) {
  memset(self, 0, sizeof *self);
  setBounds(&self->lower, &self->upper);
}

void fen_Lsm6_add(fen_Lsm6 *self, fen_Int32 x, fen_Int32 y, fen_Int32 w, fen_Int32 x1, fen_Int32 y1) {
  const Mark fit{self->overflow, kFit}, mean{self->overflow, kMean};
  const Wide W = w, X = x, Y = y, X1 = x1, Y1 = y1;
  const struct {
    fen_Int64 *sum;
    Wide term;
    Mark mark;
  } terms[] = {
      {&self->swxx, W * X * X, fit},    {&self->swyy, W * Y * Y, fit},    {&self->sw, W, mean},
      {&self->swxy, W * X * Y, fit},    {&self->swy, W * Y, mean},        {&self->swx, W * X, mean},
      {&self->swxx1, W * X * X1, fit},  {&self->swyx1, W * Y * X1, fit},  {&self->swx1, W * X1, mean},
      {&self->swxy1, W * X * Y1, fit},  {&self->swyy1, W * Y * Y1, fit},  {&self->swy1, W * Y1, mean},
  };
  for (const auto &t : terms) add64(*t.sum, term32(t.term, t.mark), t.mark);
}

void fen_Lsm6_solveLowerDOF(fen_Lsm6 *self, fen_Mvec6F32 *out) {
  meanShift(d64(self->sw), d64(self->swx), d64(self->swy), d64(self->swx1), d64(self->swy1), self->overflow, out);
}

void fen_Lsm6_solve(fen_Lsm6 *self, fen_Mvec6F32 *out) {
  fen_Double M[3][3] = {{d64(self->swxx), d64(self->swxy), d64(self->swx)},
                        {d64(self->swxy), d64(self->swyy), d64(self->swy)},
                        {d64(self->swx), d64(self->swy), d64(self->sw)}};
  fen_Double b[2][3] = {{d64(self->swxx1), d64(self->swyx1), d64(self->swx1)},
                        {d64(self->swxy1), d64(self->swyy1), d64(self->swy1)}};
  fen_Double p[2][3];
  fen_Int32 q[2][3];
  if ((self->overflow & kSums) || !eliminate(M, b, p, BoundedPivot{self->lower, self->upper}) ||
      !toQ15(p[0], q[0], self->overflow) || !toQ15(p[1], q[1], self->overflow)) {
    fen_Lsm6_solveLowerDOF(self, out);
    return;
  }
  *out = fen_Mvec6F32{q[0][0], q[0][1], q[0][2], q[1][0], q[1][1], q[1][2]};
}

// ---- fen_LsmRolling ----

void fen_LsmRolling_init(fen_LsmRolling *self) { memset(self, 0, sizeof *self); }

void fen_LsmRolling_add(fen_LsmRolling *self, fen_Int32 x, fen_Int32 y, fen_Int32 w, fen_Int32 x1, fen_Int32 y1) {
  // The three 32-bit products feed the mean sums as well as the fit's.
  const Mark fit{self->overflow, kFit}, mean{self->overflow, kMean};
  const fen_Int32 dx = term32((Wide)x1 - x, mean);
  const fen_Int64 Y = y;
  const fen_Int64 wy = term32((Wide)w * y, mean), wdx = term32((Wide)w * dx, mean), wy1 = term32((Wide)w * y1, mean);
  const fen_Int64 wy2 = mul64(wy, Y, fit), wy3 = mul64(wy2, Y, fit);
  add64(self->sw_y4, mul64(wy3, Y, fit), fit);
  add64(self->sw_y3, wy3, fit);
  add64(self->sw_y2, wy2, fit);
  add64(self->sw_y, wy, mean);
  add64(self->sw, w, mean);
  const fen_Int64 wdx_y = mul64(wdx, Y, fit);
  add64(self->sw_dx_y2, mul64(wdx_y, Y, fit), fit);
  add64(self->sw_dx_y, wdx_y, fit);
  add64(self->sw_dx, wdx, mean);
  const fen_Int64 wy1_y = mul64(wy1, Y, fit);
  add64(self->sw_y1_y2, mul64(wy1_y, Y, fit), fit);
  add64(self->sw_y1_y, wy1_y, fit);
  add64(self->sw_y1, wy1, mean);
}

void fen_LsmRolling_solveLowerDOF(fen_LsmRolling *self, fen_MvecRolling *out) {
  fen_MvecRolling_setIdentity(out);
  if (self->sw == 0 || (self->overflow & kMean)) return;
  const fen_Double W = d64(self->sw);
  out->c = dDiv(d64(self->sw_dx), W);
  out->f = dDiv(dSub(d64(self->sw_y1), d64(self->sw_y)), W);
}

void fen_LsmRolling_solve(fen_LsmRolling *self, fen_MvecRolling *out) {
  fen_Double M[3][3] = {{d64(self->sw_y4), d64(self->sw_y3), d64(self->sw_y2)},
                        {d64(self->sw_y3), d64(self->sw_y2), d64(self->sw_y)},
                        {d64(self->sw_y2), d64(self->sw_y), d64(self->sw)}};
  fen_Double b[2][3] = {{d64(self->sw_dx_y2), d64(self->sw_dx_y), d64(self->sw_dx)},
                        {d64(self->sw_y1_y2), d64(self->sw_y1_y), d64(self->sw_y1)}};
  fen_Double p[2][3];
  if ((self->overflow & kSums) || !eliminate(M, b, p, NonZeroPivot{})) {
    fen_LsmRolling_solveLowerDOF(self, out);
    return;
  }
  *out = fen_MvecRolling{p[0][0], p[0][1], p[0][2], p[1][0], p[1][1], p[1][2]};
}

// ---- fen_Lsm8 ----

fen_Result fen_Lsm8_init(fen_Lsm8 *self) {
  memset(self, 0, sizeof *self);
  self->h[0] = self->h[4] = 1.0;
  return FEN_OK;
}

fen_Result fen_Lsm8_add(fen_Lsm8 *self, fen_Int32 x, fen_Int32 y, fen_Int32 x1, fen_Int32 y1, fen_Int32 w) {
  // Products are formed in binary64 (exact while below 2^53), so no
  // integer product wraps.
  const double W = w, X = x, Y = y, X1 = x1, Y1 = y1;
  const double wx = W * X, wy = W * Y, wxx = wx * X, wyy = wy * Y, wxy = wx * Y, r = X1 * X1 + Y1 * Y1;
  const double terms[23] = {W,       wx,      wy,      W * X1,  W * Y1,  wxx,     wyy,     wxy,
                            wx * X1, wx * Y1, wy * X1, wy * Y1, X1 * wxx, X1 * wyy, X1 * wxy, Y1 * wxx,
                            Y1 * wyy, Y1 * wxy, r * wx, r * wy, r * wxx, r * wxy, r * wyy};
  for (int i = 0; i < 23; ++i) self->sums[i] += terms[i];
  return FEN_OK;
}

fen_Result fen_Lsm8_solve(fen_Lsm8 *self) {
  const double *s = self->sums;
  double M[8][8] = {};
  const double upper[8][8] = {
      {s[5], s[7], s[1], 0, 0, 0, -s[12], -s[14]},
      {0, s[6], s[2], 0, 0, 0, -s[14], -s[13]},
      {0, 0, s[0], 0, 0, 0, -s[8], -s[10]},
      {0, 0, 0, s[5], s[7], s[1], -s[15], -s[17]},
      {0, 0, 0, 0, s[6], s[2], -s[17], -s[16]},
      {0, 0, 0, 0, 0, s[0], -s[9], -s[11]},
      {0, 0, 0, 0, 0, 0, s[20], s[21]},
      {0, 0, 0, 0, 0, 0, 0, s[22]},
  };
  const double b[8] = {s[8], s[10], s[3], s[9], s[11], s[4], -s[18], -s[19]};
  double L[8][8] = {}, z[8], h[8];
  for (int i = 0; i < 8; ++i)
    for (int j = i; j < 8; ++j) M[i][j] = upper[i][j];
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < i; ++j) {
      double acc = M[j][i];
      for (int k = 0; k < j; ++k) acc -= L[i][k] * L[j][k];
      L[i][j] = acc / L[j][j];
    }
    double d = M[i][i];
    for (int j = 0; j < i; ++j) d -= L[i][j] * L[i][j];
    // A system that is not positive definite has no fit: nothing is divided by zero.
    if (!(d > 0)) return FEN_ERROR;
    L[i][i] = fen_RawDouble_sqrt(d);
  }
  for (int i = 0; i < 8; ++i) {
    double acc = b[i];
    for (int k = 0; k < i; ++k) acc -= L[i][k] * z[k];
    z[i] = acc / L[i][i];
  }
  for (int i = 7; i >= 0; --i) {
    double acc = z[i];
    for (int k = i + 1; k < 8; ++k) acc -= L[k][i] * h[k];
    h[i] = acc / L[i][i];
  }
  for (int i = 0; i < 8; ++i) self->h[i] = h[i];
  return FEN_OK;
}

fen_Result fen_Lsm8_outputMvec(fen_Lsm8 *self, fen_Mvec8Real *out) {
  if (self == nullptr || out == nullptr) return FEN_ERROR_PARAM;
  for (int i = 0; i < 8; ++i) out->m[i] = self->h[i];
  out->m[8] = 1.0;
  return FEN_OK;
}

}  // extern "C"
