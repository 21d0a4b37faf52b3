// Building blocks shared by the multi-image least-squares solvers
// (internal linkage only).
#pragma once

#include <math.h>
#include <string.h>

#include "fen_env.h"
#include "fen_raw_double.h"

namespace fen_mi_lsm {

// Failure codes of a solve.
enum : fen_Int32 {
  kSolved = 0,
  kSmallPivot = 1,
  kSingular = 2,
  kIterationLimit = 3,
  kNeverSolved = 4,
  kNoMemory = 5,
};

const int kMaxUpdates = 100;

// count elements of T from the arena, zero-filled; NULL when the arena is
// exhausted or the byte size does not fit 31 bits (counts are formed in 128
// bits, so no image count can wrap them). A count of 0 gives the
// arena's zero-size block, which is never written.
template <typename T>
T *allocZeroed(fen_Env *env, __int128 count) {
  const __int128 bytes = count * (__int128)sizeof(T);
  if (count < 0 || bytes > 0x7FFFFFFF) return nullptr;
  T *p = static_cast<T *>(fen_malloc(env, (fen_Uint32)bytes));
  if (p != nullptr && bytes > 0) memset((void *)p, 0, (size_t)bytes);
  return p;
}

// Frees *pp and clears it once the free succeeded.
template <typename T>
fen_Result release(fen_Env *env, T **pp) {
  if (*pp == nullptr) return FEN_OK;
  const fen_Result r = fen_free(env, *pp);
  if (!FEN_IS_ERROR(r)) *pp = nullptr;
  return r;
}

// Whether (id0, id1) names two different images of n.
inline bool validPair(fen_Int32 n, fen_Int32 id0, fen_Int32 id1) {
  return id0 != id1 && 0 <= id0 && id0 < n && 0 <= id1 && id1 < n;
}
inline bool validId(fen_Int32 n, fen_Int32 id) { return 0 <= id && id < n; }

// Half away from zero to Q15: v * 32768 + 0.5 (or - 0.5), truncated;
// saturating, NaN gives 0.
inline fen_Int32 toQ15(double v) {
  const double s = v * 32768.0;
  const double r = s >= 0 ? s + 0.5 : s - 0.5;
  if (!(r == r)) return 0;
  if (r >= 2147483647.0) return 0x7FFFFFFF;
  if (r <= -2147483648.0) return (fen_Int32)0x80000000u;
  return (fen_Int32)r;
}

// L D L^T factorisation of the P x P matrix H, reading H on and above its
// diagonal; L (unit lower, below the diagonal) is written into H's lower
// triangle and the pivots into d. first[i] is the first structurally
// non-zero column of row i (NULL: dense); sums skip the entries left of it.
// With `reciprocal` the off-diagonal entries are multiplied by 1/d instead
// of divided by d. Returns false at the first pivot below threshold in
// magnitude.
inline bool factorLdlt(double *H, double *d, int P, const int *first, double threshold, bool reciprocal = false) {
  auto f = [first](int i) { return first != nullptr ? first[i] : 0; };
  for (int i = 0; i < P; ++i) {
    double di = H[(size_t)i * P + i];
    for (int l = f(i); l < i; ++l) di -= H[(size_t)i * P + l] * H[(size_t)i * P + l] * d[l];
    if (fabs(di) < threshold) return false;
    d[i] = di;
    const double inv = 1.0 / di;
    for (int k = i + 1; k < P; ++k) {
      if (i < f(k)) {
        H[(size_t)k * P + i] = 0.0;
        continue;
      }
      double acc = H[(size_t)i * P + k];
      const int from = f(i) > f(k) ? f(i) : f(k);
      for (int l = from; l < i; ++l) acc -= d[l] * H[(size_t)i * P + l] * H[(size_t)k * P + l];
      H[(size_t)k * P + i] = reciprocal ? acc * inv : acc / di;
    }
  }
  return true;
}

// Solves L D L^T x = g with the factors of factorLdlt (x may be g). Returns
// false when a pivot is below division_threshold at the division step
// (0: no test).
inline bool solveLdlt(const double *H, const double *d, int P, const int *first, const double *g, double *x,
                      double division_threshold = 0.0) {
  auto f = [first](int i) { return first != nullptr ? first[i] : 0; };
  for (int j = 0; j < P; ++j) {
    double acc = g[j];
    for (int c = f(j); c < j; ++c) acc -= H[(size_t)j * P + c] * x[c];
    x[j] = acc;
  }
  for (int j = 0; j < P; ++j) {
    if (fabs(d[j]) < division_threshold) return false;
    x[j] = x[j] / d[j];
  }
  for (int j = P - 1; j >= 0; --j) {
    double acc = x[j];
    for (int m = j + 1; m < P; ++m)
      if (j >= f(m)) acc -= H[(size_t)m * P + j] * x[m];
    x[j] = acc;
  }
  return true;
}

// Cholesky factorisation L L^T reading H on and above its diagonal, L into
// the lower triangle and the diagonal; false at a pivot d < threshold
// (negative ones included).
inline bool factorCholesky(double *H, int P, double threshold) {
  for (int a = 0; a < P; ++a) {
    for (int e = 0; e < a; ++e) {
      double acc = H[(size_t)e * P + a];
      for (int f = 0; f < e; ++f) acc -= H[(size_t)a * P + f] * H[(size_t)e * P + f];
      H[(size_t)a * P + e] = acc / H[(size_t)e * P + e];
    }
    double dd = H[(size_t)a * P + a];
    for (int e = 0; e < a; ++e) dd -= H[(size_t)a * P + e] * H[(size_t)a * P + e];
    if (!(dd >= threshold)) return false;
    H[(size_t)a * P + a] = fen_RawDouble_sqrt(dd);
  }
  return true;
}

inline void solveCholesky(const double *L, int P, const double *g, double *x) {
  for (int a = 0; a < P; ++a) {
    double acc = g[a];
    for (int e = 0; e < a; ++e) acc -= L[(size_t)a * P + e] * x[e];
    x[a] = acc / L[(size_t)a * P + a];
  }
  for (int a = P - 1; a >= 0; --a) {
    double acc = x[a];
    for (int e = a + 1; e < P; ++e) acc -= L[(size_t)e * P + a] * x[e];
    x[a] = acc / L[(size_t)a * P + a];
  }
}

// Every solver record starts empty with the code of a solver never solved.
template <typename T>
fen_Result constructSolver(T *self, fen_Env *p_env) {
  if (self == nullptr) return FEN_ERROR_PARAM;
  memset((void *)self, 0, sizeof *self);
  self->failure_code = kNeverSolved;
  self->p_env = p_env;
  return FEN_OK;
}

template <typename T>
fen_Result failureCodeOf(const T *self, fen_Int32 *failure) {
  if (self == nullptr || failure == nullptr) return FEN_ERROR_PARAM;
  *failure = self->failure_code;
  return FEN_OK;
}

// Counts one update of an iterative solve: true once the limit is reached,
// which sets the failure code 3.
inline bool updateLimitReached(int *updates, fen_Int32 *failure_code) {
  if (++*updates < kMaxUpdates) return false;
  *failure_code = kIterationLimit;
  return true;
}

// Largest absolute change between two parameter vectors.
inline double largestChange(const double *a, const double *b, int P) {
  double m = 0.0;
  for (int i = 0; i < P; ++i) {
    const double c = fabs(a[i] - b[i]);
    if (c > m) m = c;
  }
  return m;
}

// The inversion between the output convention and the projective
// parameters: the adjugate of (m0..m7, 1) divided by its last element.
// false (nothing written) when |m0 m4 - m1 m3| < 1e-16.
inline bool invertProjective(const double *m, double *out) {
  const double q = m[0] * m[4] - m[1] * m[3];
  if (!(fabs(q) >= 1e-16)) return false;
  out[0] = (m[4] - m[5] * m[7]) / q;
  out[1] = (m[2] * m[7] - m[1]) / q;
  out[2] = (m[1] * m[5] - m[2] * m[4]) / q;
  out[3] = (m[5] * m[6] - m[3]) / q;
  out[4] = (m[0] - m[2] * m[6]) / q;
  out[5] = (m[2] * m[3] - m[0] * m[5]) / q;
  out[6] = (m[3] * m[7] - m[4] * m[6]) / q;
  out[7] = (m[1] * m[6] - m[0] * m[7]) / q;
  return true;
}

}  // namespace fen_mi_lsm
