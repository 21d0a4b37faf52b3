// Multi-image projective solvers fen_MILsm8 and fen_MILsm8St.
//
// The residual of a correspondence and its derivatives are bilinear in the
// monomials (1, ux, uy) of its own point and (1, vx, vy) of the other point,
// so every weighted sum of products of two of them is a combination of the
// 36 sums of its pair record. Each such sum is evaluated as f^T G g with the
// 9 x 9 Gram matrix G of the record.
#include "mvec/fen_mi_lsm8.h"

#include <type_traits>

#include "fen_check.h"
#include "mvec/fen_mi_lsm_internal.h"

using namespace fen_mi_lsm;

namespace {

const int kSums = FEN_MILSM8_RECORD_SUMS;
const int kParams = 8;
const double kQ15Unit = 1.0 / 32768.0;
const double kIdentity[kParams] = {1, 0, 0, 0, 1, 0, 0, 0};
const double kDefaultRestraint[kParams] = {1, 1, 1e10, 1, 1, 1e10, 0.001, 0.001};

// Index of the sum w·V·U, V in (1, vx, vy, vx^2, vx vy, vy^2) and U in
// (1, ux, uy, ux^2, ux uy, uy^2).
const int kSumIndex[6][6] = {
    {0, 1, 2, 5, 6, 7},       {3, 11, 13, 15, 17, 19},  {4, 12, 14, 16, 18, 20},
    {8, 21, 24, 27, 30, 33},  {10, 23, 26, 29, 32, 35}, {9, 22, 25, 28, 31, 34},
};
// Product of two monomials of (1, x, y) as an index into (1, x, y, x^2, x y, y^2).
const int kProduct[3][3] = {{0, 1, 2}, {1, 3, 4}, {2, 4, 5}};

// A bilinear form Σ c[3p + q] U_p V_q over U = (1, ux, uy), V = (1, vx, vy).
struct Form {
  double c[9];
};

Form outer(const double *a, const double *b) {
  Form f;
  for (int p = 0; p < 3; ++p)
    for (int q = 0; q < 3; ++q) f.c[3 * p + q] = a[p] * b[q];
  return f;
}

Form difference(const Form &a, const Form &b) {
  Form f;
  for (int i = 0; i < 9; ++i) f.c[i] = a.c[i] - b.c[i];
  return f;
}

Form negated(const Form &a) {
  Form f;
  for (int i = 0; i < 9; ++i) f.c[i] = -a.c[i];
  return f;
}

struct Gram {
  double g[9][9];
  explicit Gram(const double *S) {
    for (int p = 0; p < 3; ++p)
      for (int q = 0; q < 3; ++q)
        for (int p1 = 0; p1 < 3; ++p1)
          for (int q1 = 0; q1 < 3; ++q1) g[3 * p + q][3 * p1 + q1] = S[kSumIndex[kProduct[q][q1]][kProduct[p][p1]]];
  }
  Form apply(const Form &f) const {
    Form r;
    for (int i = 0; i < 9; ++i) {
      double acc = 0.0;
      for (int j = 0; j < 9; ++j) acc += g[i][j] * f.c[j];
      r.c[i] = acc;
    }
    return r;
  }
};

double dot(const Form &a, const Form &b) {
  double acc = 0.0;
  for (int i = 0; i < 9; ++i) acc += a.c[i] * b.c[i];
  return acc;
}

// A vector-valued form: its x and y components.
struct Pair {
  Form x, y;
};

// What one pair record contributes at the current parameters h (own image)
// and g (other image): the weighted squared residual S, half its gradients
// and the Gauss-Newton blocks.
struct PairTerms {
  double S;
  double grad_own[kParams], grad_other[kParams];
  double own_own[kParams][kParams], other_other[kParams][kParams], own_other[kParams][kParams];
};

void pairTerms(const double *record, const double *h, const double *g, bool with_other, PairTerms *t) {
  const Gram G(record);
  const double e[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const double nPx[3] = {h[2], h[0], h[1]}, nPy[3] = {h[5], h[3], h[4]}, dP[3] = {1, h[6], h[7]};
  const double nQx[3] = {g[2], g[0], g[1]}, nQy[3] = {g[5], g[3], g[4]}, dQ[3] = {1, g[6], g[7]};
  const Form zero = {};
  const Pair r = {difference(outer(nPx, dQ), outer(dP, nQx)), difference(outer(nPy, dQ), outer(dP, nQy))};
  // Derivatives by h0..h7 and g0..g7; the affine parameters take the
  // monomials (ux, uy, 1) in this order.
  const int affine[3] = {1, 2, 0};
  Pair own[kParams], other[kParams];
  for (int i = 0; i < 3; ++i) {
    const Form fx = outer(e[affine[i]], dQ);
    own[i] = {fx, zero};
    own[3 + i] = {zero, fx};
    const Form gx = negated(outer(dP, e[affine[i]]));
    other[i] = {gx, zero};
    other[3 + i] = {zero, gx};
  }
  for (int i = 0; i < 2; ++i) {
    own[6 + i] = {negated(outer(e[1 + i], nQx)), negated(outer(e[1 + i], nQy))};
    other[6 + i] = {outer(nPx, e[1 + i]), outer(nPy, e[1 + i])};
  }
  auto applied = [&G](const Pair &p) { return Pair{G.apply(p.x), G.apply(p.y)}; };
  auto sum = [](const Pair &a, const Pair &Gb) { return dot(a.x, Gb.x) + dot(a.y, Gb.y); };
  const Pair Gr = applied(r);
  t->S = sum(r, Gr);
  Pair Gown[kParams], Gother[kParams];
  for (int i = 0; i < kParams; ++i) {
    Gown[i] = applied(own[i]);
    t->grad_own[i] = sum(own[i], Gr);
    for (int j = 0; j <= i; ++j) t->own_own[i][j] = t->own_own[j][i] = sum(own[j], Gown[i]);
  }
  if (!with_other) return;
  for (int i = 0; i < kParams; ++i) {
    Gother[i] = applied(other[i]);
    t->grad_other[i] = sum(other[i], Gr);
    for (int j = 0; j <= i; ++j) t->other_other[i][j] = t->other_other[j][i] = sum(other[j], Gother[i]);
    for (int j = 0; j < kParams; ++j) t->own_other[j][i] = sum(own[j], Gother[i]);
  }
}

// A solver's arrays; centres and restraints only for the restrained solver.
struct Arrays {
  double *records = nullptr, *motions = nullptr, *centres = nullptr, *restraints = nullptr;
};

template <typename T>
constexpr bool kRestrained = std::is_same_v<T, fen_MILsm8St>;

template <typename T>
Arrays arraysOf(const T *self) {
  Arrays a;
  a.records = self->p_records;
  a.motions = self->p_motions;
  if constexpr (kRestrained<T>) {
    a.centres = self->p_centres;
    a.restraints = self->p_restraints;
  }
  return a;
}

template <typename T>
void adopt(T *self, const Arrays &a, fen_Int32 n) {
  self->p_records = a.records;
  self->p_motions = a.motions;
  if constexpr (kRestrained<T>) {
    self->p_centres = a.centres;
    self->p_restraints = a.restraints;
  }
  self->ref_num = n;
}

fen_Result releaseArrays(fen_Env *env, Arrays *a) {
  return release(env, &a->records) | release(env, &a->motions) | release(env, &a->centres) |
         release(env, &a->restraints);
}

// Arrays for n images: zero records, identity motions and centres, default
// restraints.
fen_Result allocateArrays(fen_Env *env, fen_Int32 n, bool restrained, Arrays *a) {
  const fen_Int64 m = (fen_Int64)n - 1;
  *a = Arrays{};
  a->records = allocZeroed<double>(env, (__int128)m * m * kSums);
  a->motions = allocZeroed<double>(env, m * kParams);
  bool ok = a->records != nullptr && a->motions != nullptr;
  if (restrained) {
    a->centres = allocZeroed<double>(env, m * kParams);
    a->restraints = allocZeroed<double>(env, m * kParams);
    ok = ok && a->centres != nullptr && a->restraints != nullptr;
  }
  if (!ok) {
    (void)releaseArrays(env, a);
    return FEN_ERROR_MALLOC;
  }
  for (fen_Int64 k = 0; k < m; ++k) {
    memcpy(a->motions + k * kParams, kIdentity, sizeof kIdentity);
    if (restrained) {
      memcpy(a->centres + k * kParams, kIdentity, sizeof kIdentity);
      memcpy(a->restraints + k * kParams, kDefaultRestraint, sizeof kDefaultRestraint);
    }
  }
  return FEN_OK;
}

template <typename T>
double *recordOf(const T *self, int r, int c) {
  return self->p_records + ((size_t)r * (size_t)(self->ref_num - 1) + (size_t)c) * kSums;
}

template <typename T>
fen_Result memClear(T *self) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  Arrays a = arraysOf(self);
  const fen_Result r = releaseArrays(self->p_env, &a);
  adopt(self, a, self->ref_num);
  return r;
}

template <typename T>
fen_Result init(T *self, fen_Int32 ref_num) {
  fen_Result ret = FEN_OK;
  Arrays a;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_CHECK(ret, memClear(self), L_exit);
  self->ref_num = 0;
  FEN_CHECK_COND(ret, ref_num >= 1, FEN_ERROR_PARAM, L_exit);
  FEN_CHECK(ret, allocateArrays(self->p_env, ref_num, kRestrained<T>, &a), L_exit);
  adopt(self, a, ref_num);
L_exit:
  return ret;
}

template <typename T>
fen_Result clear(T *self) {
  FEN_REQUIRE(self != nullptr && self->p_records != nullptr, FEN_ERROR_STATE);
  const size_t m = (size_t)self->ref_num - 1;
  memset(self->p_records, 0, sizeof(double) * m * m * kSums);
  for (size_t k = 0; k < m; ++k) {
    memcpy(self->p_motions + k * kParams, kIdentity, sizeof kIdentity);
    if constexpr (kRestrained<T>) {
      memcpy(self->p_centres + k * kParams, kIdentity, sizeof kIdentity);
      memcpy(self->p_restraints + k * kParams, kDefaultRestraint, sizeof kDefaultRestraint);
    }
  }
  return FEN_OK;
}

template <typename T>
fen_Result changeImageNum(T *self, fen_Int32 ref_num) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(ref_num >= 1, FEN_ERROR_PARAM);
  Arrays a;
  fen_Result ret = allocateArrays(self->p_env, ref_num, kRestrained<T>, &a);
  if (FEN_IS_ERROR(ret)) return ret;
  if (self->p_records != nullptr) {
    const size_t keep = (size_t)(self->ref_num < ref_num ? self->ref_num : ref_num) - 1;
    const size_t m_new = (size_t)ref_num - 1;
    const Arrays old = arraysOf(self);
    for (size_t r = 0; r < keep; ++r)
      memcpy(a.records + r * m_new * kSums, recordOf(self, (int)r, 0), sizeof(double) * kSums * keep);
    memcpy(a.motions, old.motions, sizeof(double) * kParams * keep);
    if constexpr (kRestrained<T>) {
      memcpy(a.centres, old.centres, sizeof(double) * kParams * keep);
      memcpy(a.restraints, old.restraints, sizeof(double) * kParams * keep);
    }
  }
  ret |= memClear(self);
  adopt(self, a, ref_num);
  return ret;
}

template <typename T>
fen_Result copy(T *dst, const T *src) {
  FEN_REQUIRE(dst != nullptr && src != nullptr && src->p_records != nullptr, FEN_ERROR_PARAM);
  if (dst == src) return FEN_OK;
  if (dst->ref_num != src->ref_num || dst->p_records == nullptr) {
    const fen_Result r = init(dst, src->ref_num);
    if (FEN_IS_ERROR(r)) return r;
  }
  const size_t m = (size_t)src->ref_num - 1;
  const Arrays s = arraysOf(src), d = arraysOf(dst);
  memcpy(d.records, s.records, sizeof(double) * m * m * kSums);
  memcpy(d.motions, s.motions, sizeof(double) * m * kParams);
  if constexpr (kRestrained<T>) {
    memcpy(d.centres, s.centres, sizeof(double) * m * kParams);
    memcpy(d.restraints, s.restraints, sizeof(double) * m * kParams);
  }
  return FEN_OK;
}

// The record of a pair and which point is u (own) and which v (other).
template <typename T>
double *locate(const T *self, fen_Int32 id0, fen_Int32 id1, bool *first_is_u) {
  const fen_Int32 i = id0 < id1 ? id0 : id1, j = id0 < id1 ? id1 : id0;
  // u is the point in image j when the pair includes image 0, else in image i.
  *first_is_u = (i == 0) ? (id0 == j) : (id0 == i);
  return i == 0 ? recordOf(self, j - 1, j - 1) : recordOf(self, i - 1, j - 1);
}

template <typename T>
fen_Result addReal(T *self, fen_Int32 id0, double x0, double y0, fen_Int32 id1, double x1, double y1, double w) {
  FEN_REQUIRE(self != nullptr && self->p_records != nullptr, FEN_ERROR_STATE);
  FEN_REQUIRE(validPair(self->ref_num, id0, id1), FEN_ERROR_PARAM);
  bool first_is_u;
  double *S = locate(self, id0, id1, &first_is_u);
  const double ux = first_is_u ? x0 : x1, uy = first_is_u ? y0 : y1;
  const double vx = first_is_u ? x1 : x0, vy = first_is_u ? y1 : y0;
  const double U[6] = {1, ux, uy, ux * ux, ux * uy, uy * uy};
  const double V[6] = {1, vx, vy, vx * vx, vx * vy, vy * vy};
  for (int a = 0; a < 6; ++a)
    for (int b = 0; b < 6; ++b) S[kSumIndex[a][b]] += w * (V[a] * U[b]);
  return FEN_OK;
}

template <typename T>
fen_Result clearBlock(T *self, fen_Int32 id0, fen_Int32 id1) {
  FEN_REQUIRE(self != nullptr && self->p_records != nullptr, FEN_ERROR_STATE);
  FEN_REQUIRE(validPair(self->ref_num, id0, id1), FEN_ERROR_PARAM);
  bool first_is_u;
  memset(locate(self, id0, id1, &first_is_u), 0, sizeof(double) * kSums);
  return FEN_OK;
}

template <typename T>
fen_Result setInitial(T *self, const double *m, fen_Int32 id) {
  FEN_REQUIRE(self != nullptr && m != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(self->p_records != nullptr, FEN_ERROR_STATE);
  FEN_REQUIRE(1 <= id && id < self->ref_num, FEN_ERROR_PARAM);
  double *h = self->p_motions + (size_t)(id - 1) * kParams;
  (void)invertProjective(m, h);
  if constexpr (kRestrained<T>) memcpy(self->p_centres + (size_t)(id - 1) * kParams, h, sizeof(double) * kParams);
  return FEN_OK;
}

// The output of image id as nine doubles; false for the identity.
template <typename T>
bool outputOf(const T *self, fen_Int32 id, double *out) {
  if (id == 0) return false;
  return invertProjective(self->p_motions + (size_t)(id - 1) * kParams, out);
}

template <typename T>
fen_Result outputMvec(T *self, fen_Mvec8F32 *mvec, fen_Int32 id) {
  FEN_REQUIRE(self != nullptr && mvec != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(self->p_records != nullptr, FEN_ERROR_STATE);
  FEN_REQUIRE(validId(self->ref_num, id), FEN_ERROR_PARAM);
  fen_Mvec8F32_setIdentity(mvec);
  double o[kParams];
  if (outputOf(self, id, o))
    for (int i = 0; i < kParams; ++i) mvec->m[i] = toQ15(o[i]);
  return FEN_OK;
}

template <typename T>
fen_Result outputMvecReal(T *self, fen_Mvec8Real *mvec, fen_Int32 id) {
  FEN_REQUIRE(self != nullptr && mvec != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(self->p_records != nullptr, FEN_ERROR_STATE);
  FEN_REQUIRE(validId(self->ref_num, id), FEN_ERROR_PARAM);
  fen_Mvec8Real_setIdentity(mvec);
  double o[kParams];
  if (outputOf(self, id, o))
    for (int i = 0; i < kParams; ++i) mvec->m[i] = o[i];
  return FEN_OK;
}

// Adds one pair's contribution to the system of P unknowns. own and other
// are image numbers (other 0: the reference pair). rho and tau hold the
// restraint terms of every parameter (NULL: no restraints).
void addPair(const double *record, const double *motions, int own, int other, double *H, double *rhs, int P,
             const double *rho, const double *tau) {
  PairTerms t;
  const double *h = motions + (size_t)(own - 1) * kParams;
  const double *g = other == 0 ? kIdentity : motions + (size_t)(other - 1) * kParams;
  pairTerms(record, h, g, other != 0, &t);
  const double zeros[kParams] = {};
  const int po = (own - 1) * kParams, pq = other == 0 ? 0 : (other - 1) * kParams;
  const double *ro = rho != nullptr ? rho + po : zeros, *to = tau != nullptr ? tau + po : zeros;
  const double *rq = rho != nullptr && other != 0 ? rho + pq : zeros;
  const double half = t.S / 2;
  auto at = [H, P](int r, int c) -> double & { return H[(size_t)r * P + c]; };
  for (int i = 0; i < kParams; ++i) {
    rhs[po + i] -= t.grad_own[i] + half * ro[i];
    for (int j = 0; j < kParams; ++j)
      at(po + i, po + j) += t.own_own[i][j] + (i == j ? 2 * t.grad_own[i] * ro[i] + half * to[i]
                                                       : t.grad_own[i] * ro[j] + ro[i] * t.grad_own[j] +
                                                             half * ro[i] * ro[j]);
  }
  if (other == 0) return;
  const double *tq = tau != nullptr ? tau + pq : zeros;
  for (int i = 0; i < kParams; ++i) {
    rhs[pq + i] -= t.grad_other[i] + half * rq[i];
    for (int j = 0; j < kParams; ++j) {
      at(pq + i, pq + j) += t.other_other[i][j] + (i == j ? 2 * t.grad_other[i] * rq[i] + half * tq[i]
                                                           : t.grad_other[i] * rq[j] + rq[i] * t.grad_other[j] +
                                                                 half * rq[i] * rq[j]);
      at(po + i, pq + j) += t.own_other[i][j] + t.grad_own[i] * rq[j] + ro[i] * t.grad_other[j] + half * ro[i] * rq[j];
    }
  }
}

// The whole system at the current motions: for every image k the pair with
// image 0, then the pairs with every later image.
template <typename T>
void assemble(const T *self, double *H, double *rhs, int P, const double *rho, const double *tau) {
  const int n = self->ref_num;
  memset(H, 0, sizeof(double) * (size_t)P * P);
  memset(rhs, 0, sizeof(double) * (size_t)P);
  for (int k = 1; k < n; ++k) {
    addPair(recordOf(self, k - 1, k - 1), self->p_motions, k, 0, H, rhs, P, rho, tau);
    for (int l = k + 1; l < n; ++l) addPair(recordOf(self, k - 1, l - 1), self->p_motions, k, l, H, rhs, P, rho, tau);
  }
}

template <typename T>
fen_Result solve(T *self) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr && self->p_records != nullptr, FEN_ERROR_STATE);
  const int n = self->ref_num, P = kParams * (n - 1);
  fen_Env *env = self->p_env;
  double *H = nullptr, *rhs = nullptr, *step = nullptr, *saved = nullptr, *rho = nullptr, *tau = nullptr,
         *d = nullptr;
  self->failure_code = kSolved;
  if (P == 0) return FEN_OK;  // one image: nothing to estimate
  H = allocZeroed<double>(env, (fen_Int64)P * P);
  rhs = allocZeroed<double>(env, P);
  step = allocZeroed<double>(env, P);
  saved = allocZeroed<double>(env, P);
  if constexpr (kRestrained<T>) {
    rho = allocZeroed<double>(env, P);
    tau = allocZeroed<double>(env, P);
    d = allocZeroed<double>(env, P);
  }
  FEN_CHECK_VALUE(ret,
                  H != nullptr && rhs != nullptr && step != nullptr && saved != nullptr &&
                      (!kRestrained<T> || (rho != nullptr && tau != nullptr && d != nullptr)),
                  FEN_ERROR_MALLOC, L_nomem);
  if (!kRestrained<T> && n == 2) {
    // Linear: the pair with image 0 at zero parameters gives A and b.
    const double zero[kParams] = {};
    memset(H, 0, sizeof(double) * (size_t)P * P);
    memset(rhs, 0, sizeof(double) * (size_t)P);
    addPair(self->p_records, zero, 1, 0, H, rhs, P, nullptr, nullptr);
    if (!factorCholesky(H, P, 1e-8)) {
      self->failure_code = kSmallPivot;
      goto L_exit;
    }
    solveCholesky(H, P, rhs, self->p_motions);
    goto L_exit;
  }
  for (int updates = 0;;) {
    memcpy(saved, self->p_motions, sizeof(double) * (size_t)P);
    if constexpr (kRestrained<T>) {
      for (int t = 0; t < P; ++t) {
        const double s2 = self->p_restraints[t] * self->p_restraints[t];
        rho[t] = 2 * (self->p_motions[t] - self->p_centres[t]) / s2;
        tau[t] = 2 / s2 + rho[t] * rho[t];
      }
    }
    assemble(self, H, rhs, P, rho, tau);
    bool ok;
    if constexpr (kRestrained<T>) {
      ok = factorLdlt(H, d, P, nullptr, 1e-8);
      if (ok) solveLdlt(H, d, P, nullptr, rhs, step);
    } else {
      ok = factorCholesky(H, P, 1e-8);
      if (ok) solveCholesky(H, P, rhs, step);
    }
    if (!ok) {
      self->failure_code = kSmallPivot;
      break;
    }
    for (int t = 0; t < P; ++t) self->p_motions[t] += step[t];
    if (largestChange(self->p_motions, saved, P) < 1e-8 || updateLimitReached(&updates, &self->failure_code)) break;
  }
  goto L_exit;
L_nomem:
  self->failure_code = kNoMemory;
L_exit:
  ret |= release(env, &H) | release(env, &rhs) | release(env, &step) | release(env, &saved) | release(env, &rho) |
         release(env, &tau) | release(env, &d);
  return ret;
}

void scaleQ15(const fen_Mvec8F32 *mvec, double *m) {
  for (int i = 0; i < 9; ++i) m[i] = mvec->m[i] * kQ15Unit;
}

}  // namespace

extern "C" {

#define FEN_MILSM8_COMMON(T, PREFIX)                                                                              \
  fen_Result fen_construct_##T(fen_##T *self, fen_Env *p_env) { return constructSolver(self, p_env); }                   \
  fen_Result fen_destruct_##T(fen_##T *self) { return memClear(self); }                                           \
  fen_Result PREFIX##_memClear(fen_##T *self) { return memClear(self); }                                          \
  fen_Result PREFIX##_init(fen_##T *self, fen_Int32 ref_num) { return init(self, ref_num); }                      \
  fen_Result PREFIX##_clear(fen_##T *self) { return clear(self); }                                                \
  fen_Result PREFIX##_changeImageNum(fen_##T *self, fen_Int32 ref_num) { return changeImageNum(self, ref_num); }  \
  fen_Result PREFIX##_copy(fen_##T *dst, const fen_##T *src) { return copy(dst, src); }                           \
  fen_Result PREFIX##_addReal(fen_##T *self, fen_Int32 id0, double x0, double y0, fen_Int32 id1, double x1,      \
                              double y1, double weight) {                                                         \
    return addReal(self, id0, x0, y0, id1, x1, y1, weight);                                                       \
  }                                                                                                               \
  fen_Result PREFIX##_add(fen_##T *self, fen_Int32 id0, fen_Int32 x0, fen_Int32 y0, fen_Int32 id1, fen_Int32 x1,  \
                          fen_Int32 y1, fen_Int32 weight) {                                                       \
    return addReal(self, id0, x0, y0, id1, x1, y1, weight);                                                       \
  }                                                                                                               \
  fen_Result PREFIX##_addF32(fen_##T *self, fen_Int32 id0, fen_Int32 x0, fen_Int32 y0, fen_Int32 id1,             \
                             fen_Int32 x1, fen_Int32 y1, fen_Int32 weight) {                                      \
    return addReal(self, id0, x0 * kQ15Unit, y0 * kQ15Unit, id1, x1 * kQ15Unit, y1 * kQ15Unit,                    \
                   weight * kQ15Unit);                                                                            \
  }                                                                                                               \
  fen_Result PREFIX##_clearBlock(fen_##T *self, fen_Int32 id0, fen_Int32 id1) {                                   \
    return clearBlock(self, id0, id1);                                                                            \
  }                                                                                                               \
  fen_Result PREFIX##_solve(fen_##T *self) { return solve(self); }                                                \
  fen_Result PREFIX##_getFailureCode(fen_##T *self, fen_Int32 *failure) { return failureCodeOf(self, failure); } \
  fen_Result PREFIX##_setInitialMvec(fen_##T *self, const fen_Mvec8F32 *mvec, fen_Int32 id) {                     \
    double m[9];                                                                                                  \
    if (mvec == nullptr) return FEN_ERROR_PARAM;                                                                  \
    scaleQ15(mvec, m);                                                                                            \
    return setInitial(self, m, id);                                                                               \
  }                                                                                                               \
  fen_Result PREFIX##_setInitialMvecReal(fen_##T *self, const fen_Mvec8Real *mvec, fen_Int32 id) {                \
    return setInitial(self, mvec != nullptr ? mvec->m : nullptr, id);                                             \
  }                                                                                                               \
  fen_Result PREFIX##_outputMvec(fen_##T *self, fen_Mvec8F32 *mvec, fen_Int32 id) {                               \
    return outputMvec(self, mvec, id);                                                                            \
  }                                                                                                               \
  fen_Result PREFIX##_outputMvecReal(fen_##T *self, fen_Mvec8Real *mvec, fen_Int32 id) {                          \
    return outputMvecReal(self, mvec, id);                                                                        \
  }

FEN_MILSM8_COMMON(MILsm8, fen_MILsm8)
FEN_MILSM8_COMMON(MILsm8St, fen_MILsm8St)

fen_Result fen_MILsm8St_setRestraint(fen_MILsm8St *self, const double *restraint, fen_Int32 id) {
  FEN_REQUIRE(self != nullptr && restraint != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(self->p_records != nullptr, FEN_ERROR_STATE);
  FEN_REQUIRE(1 <= id && id < self->ref_num, FEN_ERROR_PARAM);
  for (int i = 0; i < kParams; ++i) FEN_REQUIRE(isfinite(restraint[i]) && restraint[i] != 0.0, FEN_ERROR_PARAM);
  memcpy(self->p_restraints + (size_t)(id - 1) * kParams, restraint, sizeof(double) * kParams);
  return FEN_OK;
}

}  // extern "C"
