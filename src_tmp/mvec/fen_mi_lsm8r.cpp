// Rotation-model solvers fen_MILsm8R (binary64) and fen_MILsm8RFixedPoint
// (Q15 rotations, one step per solve).
#include "mvec/fen_mi_lsm8r.h"

#include <type_traits>

#include "fen_check.h"
#include "mvec/fen_mi_lsm_internal.h"
#include "mvec/fen_mi_lsm_math.h"
#include "mvec/fen_mvec_internal.h"

using namespace fen_mi_lsm;

namespace {

const double kPi = 3.141592653589793;
const double kQ15Unit = 1.0 / 32768.0;
const double kTiny = 1e-16;
// The moments are stored as xx, xy, xz, yy, yz, zz.
const int kMomentA[6] = {0, 0, 0, 1, 1, 2};
const int kMomentB[6] = {0, 1, 2, 1, 2, 2};

template <typename T>
constexpr bool kFixed = std::is_same_v<T, fen_MILsm8RFixedPoint>;

fen_Int64 pairCount(fen_Int64 n) { return (n - 1) * (n - 2) / 2; }
int pairIndex(int n, int a, int b) { return (b - 1) + (n - 1) * (a - 1) - a * (a + 1) / 2; }

template <typename T>
bool initialised(const T *self) {
  return self->ref_num >= 2 && self->p_angles != nullptr && self->p_image_acc != nullptr &&
         self->p_pair_acc != nullptr;
}

struct Arrays {
  double *angles = nullptr;
  fen_MILsm8R_ImageAcc *images = nullptr;
  fen_MILsm8R_PairAcc *pairs = nullptr;
};

fen_Result allocateArrays(fen_Env *env, fen_Int32 n, Arrays *a) {
  *a = Arrays{};
  a->angles = allocZeroed<double>(env, 3 * ((fen_Int64)n - 1) + 1);
  a->images = allocZeroed<fen_MILsm8R_ImageAcc>(env, (fen_Int64)n - 1);
  a->pairs = allocZeroed<fen_MILsm8R_PairAcc>(env, pairCount(n));
  if (a->angles != nullptr && a->images != nullptr && a->pairs != nullptr) return FEN_OK;
  (void)release(env, &a->angles);
  (void)release(env, &a->images);
  (void)release(env, &a->pairs);
  return FEN_ERROR_MALLOC;
}

template <typename T>
fen_Result memClear(T *self) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  return release(self->p_env, &self->p_angles) | release(self->p_env, &self->p_image_acc) |
         release(self->p_env, &self->p_pair_acc);
}

template <typename T>
void zeroArrays(T *self) {
  const size_t n = (size_t)self->ref_num;
  memset(self->p_angles, 0, sizeof(double) * (3 * (n - 1) + 1));
  memset((void *)self->p_image_acc, 0, sizeof(fen_MILsm8R_ImageAcc) * (n - 1));
  memset((void *)self->p_pair_acc, 0, sizeof(fen_MILsm8R_PairAcc) * (size_t)pairCount((fen_Int64)n));
  if constexpr (!kFixed<T>) fen_Mvec8Real_setIdentity(&self->mvec_ref);
}

template <typename T>
fen_Result construct(T *self, fen_Env *p_env) {
  constructSolver(self, p_env);
  self->F = 250.0;
  self->cx = self->cy = 160.0;
  if constexpr (kFixed<T>) {
    self->int_mode = 1;
  } else {
    self->conv_threshold = 1e-12;
  }
  return FEN_OK;
}

template <typename T>
fen_Result init(T *self, fen_Int32 ref_num) {
  fen_Result ret = FEN_OK;
  Arrays a;
  FEN_CHECK(ret, memClear(self), L_exit);
  self->ref_num = 0;
  FEN_CHECK_COND(ret, ref_num >= 2, FEN_ERROR_PARAM, L_exit);
  FEN_CHECK(ret, allocateArrays(self->p_env, ref_num, &a), L_exit);
  self->p_angles = a.angles;
  self->p_image_acc = a.images;
  self->p_pair_acc = a.pairs;
  self->ref_num = ref_num;
  zeroArrays(self);
L_exit:
  return ret;
}

template <typename T>
fen_Result changeImageNum(T *self, fen_Int32 ref_num) {
  FEN_REQUIRE(ref_num >= 2, FEN_ERROR_PARAM);
  Arrays a;
  fen_Result ret = allocateArrays(self->p_env, ref_num, &a);
  if (FEN_IS_ERROR(ret)) return ret;
  const int n = self->ref_num, m = n < ref_num ? n : ref_num;
  memcpy(a.angles, self->p_angles, sizeof(double) * (size_t)(3 * m - 2));
  memcpy((void *)a.images, self->p_image_acc, sizeof(fen_MILsm8R_ImageAcc) * (size_t)(m - 1));
  for (int p = 1; p < m; ++p)
    for (int q = p + 1; q < m; ++q) a.pairs[pairIndex(ref_num, p, q)] = self->p_pair_acc[pairIndex(n, p, q)];
  ret |= memClear(self);
  self->p_angles = a.angles;
  self->p_image_acc = a.images;
  self->p_pair_acc = a.pairs;
  self->ref_num = ref_num;
  return ret;
}

template <typename T>
fen_Result copy(T *self, const T *src) {
  if (self->ref_num != src->ref_num || !initialised(self) || !initialised(src)) return FEN_ERROR_STATE;
  if (self == src) return FEN_OK;
  const size_t n = (size_t)src->ref_num;
  self->image_width = src->image_width;
  self->image_height = src->image_height;
  self->angle = src->angle;
  self->F = src->F;
  self->cx = src->cx;
  self->cy = src->cy;
  memcpy(self->p_angles, src->p_angles, sizeof(double) * (3 * (n - 1) + 1));
  memcpy((void *)self->p_image_acc, src->p_image_acc, sizeof(fen_MILsm8R_ImageAcc) * (n - 1));
  memcpy((void *)self->p_pair_acc, src->p_pair_acc, sizeof(fen_MILsm8R_PairAcc) * (size_t)pairCount((fen_Int64)n));
  if constexpr (kFixed<T>) {
    self->int_mode = src->int_mode;
    self->F32 = src->F32;
    self->cx32 = src->cx32;
    self->cy32 = src->cy32;
  } else {
    self->mvec_ref = src->mvec_ref;
  }
  return FEN_OK;
}

template <typename T>
fen_Result setCameraParam(T *self, fen_Int32 width, fen_Int32 height, double angle) {
  // A view angle outside (0, 180) degrees or an empty image has no focal length.
  FEN_REQUIRE(width > 0 && height > 0 && angle > 0.0 && angle < 180.0, FEN_ERROR_PARAM);
  self->image_width = width;
  self->image_height = height;
  self->angle = angle;
  // The squared diagonal is formed in 64 bits so that no image size wraps.
  const double diag = fen_RawDouble_sqrt((double)((fen_Int64)width * width + (fen_Int64)height * height));
  self->F = diag * 0.5 / fen_RawDouble_tan(angle * kPi / 180 * 0.5);
  self->cx = width * 0.5;
  self->cy = height * 0.5;
  if constexpr (kFixed<T>) {
    self->F32 = fen_mvec::toInt32(self->F * 32 + 0.5);
    self->cx32 = fen_mvec::toInt32(self->cx * 32 + 0.5);
    self->cy32 = fen_mvec::toInt32(self->cy * 32 + 0.5);
    if (width > 80 || height > 80) self->int_mode = 0;
  }
  return FEN_OK;
}

// Folds the unit bearing vectors u (image a) and v (image b), a < b.
template <typename T>
void accumulate(T *self, int a, const double *u, int b, const double *v, double w) {
  fen_MILsm8R_ImageAcc &B = self->p_image_acc[b - 1];
  for (int s = 0; s < 6; ++s) B.moment[s] += w * v[kMomentA[s]] * v[kMomentB[s]];
  if (a == 0) {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) B.ref_cross[3 * i + j] += w * u[i] * v[j];
    return;
  }
  fen_MILsm8R_ImageAcc &A = self->p_image_acc[a - 1];
  for (int s = 0; s < 6; ++s) A.moment[s] += w * u[kMomentA[s]] * u[kMomentB[s]];
  fen_MILsm8R_PairAcc &P = self->p_pair_acc[pairIndex(self->ref_num, a, b)];
  P.count += 1;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) P.cross[3 * i + j] += w * u[i] * v[j];
}

// The two directions in id order; false for a zero vector.
template <typename T>
fen_Result addDirections(T *self, fen_Int32 id0, const double *d0, fen_Int32 id1, const double *d1, double w) {
  FEN_REQUIRE(validPair(self->ref_num, id0, id1), FEN_ERROR_PARAM);
  double u[3], v[3];
  const double l0 = fen_RawDouble_sqrt(d0[0] * d0[0] + d0[1] * d0[1] + d0[2] * d0[2]);
  const double l1 = fen_RawDouble_sqrt(d1[0] * d1[0] + d1[1] * d1[1] + d1[2] * d1[2]);
  FEN_REQUIRE(l0 > 0 && l1 > 0, FEN_ERROR_PARAM);
  for (int i = 0; i < 3; ++i) {
    u[i] = d0[i] / l0;
    v[i] = d1[i] / l1;
  }
  if (id0 < id1)
    accumulate(self, id0, u, id1, v, w);
  else
    accumulate(self, id1, v, id0, u, w);
  return FEN_OK;
}

template <typename T>
fen_Result addReal(T *self, fen_Int32 id0, double x0, double y0, fen_Int32 id1, double x1, double y1, double w) {
  const double d0[3] = {x0 - self->cx, y0 - self->cy, self->F};
  const double d1[3] = {x1 - self->cx, y1 - self->cy, self->F};
  return addDirections(self, id0, d0, id1, d1, w);
}

template <typename T>
fen_Result calcRotMat(const T *self, double *out, const double *in) {
  const double F = self->F, cx = self->cx, cy = self->cy;
  out[0] = (in[0] - cx * in[6]) / F;
  out[1] = (in[1] - cx * in[7]) / F;
  out[3] = (in[3] - cy * in[6]) / F;
  out[4] = (in[4] - cy * in[7]) / F;
  out[6] = in[6];
  out[7] = in[7];
  out[8] = (in[8] + cx * in[6] + cy * in[7]) / F;
  const double m = F * out[8] - cx * in[6] - cy * in[7];
  out[2] = (cy * out[1] + (cx * out[0] + (in[2] - cx * m) / F)) / F;
  out[5] = (cy * out[4] + (cx * out[3] + (in[5] - cy * m) / F)) / F;
  return FEN_OK;
}

// ---- rotations and the normal equations ----

// A rotation and its three derivatives, row-major.
template <typename E>
struct Rotation {
  E R[9];
  E D[3][9];
};

void product3(double *out, const double *A, const double *B) {
  double r[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[3 * i + j] = A[3 * i] * B[j] + A[3 * i + 1] * B[3 + j] + A[3 * i + 2] * B[6 + j];
  memcpy(out, r, sizeof r);
}

void elementary(double *Ry, double *Rx, double *Rz, const double *t) {
  const double c0 = fen_RawDouble_cos(t[0]), s0 = fen_RawDouble_sin(t[0]);
  const double c1 = fen_RawDouble_cos(t[1]), s1 = fen_RawDouble_sin(t[1]);
  const double c2 = fen_RawDouble_cos(t[2]), s2 = fen_RawDouble_sin(t[2]);
  const double y[9] = {c0, 0, s0, 0, 1, 0, -s0, 0, c0};
  const double x[9] = {1, 0, 0, 0, c1, -s1, 0, s1, c1};
  const double z[9] = {c2, -s2, 0, s2, c2, 0, 0, 0, 1};
  memcpy(Ry, y, sizeof y);
  memcpy(Rx, x, sizeof x);
  memcpy(Rz, z, sizeof z);
}

// R = Ry(θ0) Rx(θ1) Rz(θ2) and its derivatives.
void rotationOf(const double *t, Rotation<double> *r) {
  const double c0 = fen_RawDouble_cos(t[0]), s0 = fen_RawDouble_sin(t[0]);
  const double c1 = fen_RawDouble_cos(t[1]), s1 = fen_RawDouble_sin(t[1]);
  const double c2 = fen_RawDouble_cos(t[2]), s2 = fen_RawDouble_sin(t[2]);
  const double R[9] = {c2 * c0 + s2 * s1 * s0, c2 * s1 * s0 - s2 * c0, c1 * s0, s2 * c1, c2 * c1, -s1,
                       s2 * s1 * c0 - s0 * c2, c2 * s1 * c0 + s2 * s0, c1 * c0};
  memcpy(r->R, R, sizeof R);
  const double D0[9] = {R[6], R[7], R[8], 0, 0, 0, -R[0], -R[1], -R[2]};
  memcpy(r->D[0], D0, sizeof D0);
  double Ry[9], Rx[9], Rz[9];
  elementary(Ry, Rx, Rz, t);
  const double dRx[9] = {0, 0, 0, 0, -s1, -c1, 0, c1, -s1};
  product3(r->D[1], Ry, dRx);
  product3(r->D[1], r->D[1], Rz);
  const double D2[9] = {R[1], -R[0], 0, R[4], -R[3], 0, R[7], -R[6], 0};
  memcpy(r->D[2], D2, sizeof D2);
}

// R = Rz(θ2) Rx(θ1) Ry(θ0) in Q15 and its derivatives, from the table sine.
void rotationOf(const double *t, Rotation<fen_Int32> *r) {
  using fen_mvec::wneg;
  fen_Int32 s[3], c[3];
  for (int i = 0; i < 3; ++i) {
    const fen_Int32 q = toQ15(t[i]);
    s[i] = fen_mi_lsm_sin(q);
    c[i] = fen_mi_lsm_sin(fen_mvec::wadd(q, 51472));
  }
  auto m = [](fen_Int32 x, fen_Int32 y) { return fen_mvec::sar(fen_mvec::wmul(x, y), 15); };
  const fen_Int32 s1s2 = m(s[1], s[2]), s1c2 = m(s[1], c[2]), c1s2 = m(c[1], s[2]), c1c2 = m(c[1], c[2]);
  fen_Int32 *R = r->R;
  R[0] = m(c[0], c[2]) - m(s[0], s1s2);
  R[1] = wneg(c1s2);
  R[2] = m(s[0], c[2]) + m(s1s2, c[0]);
  R[3] = m(s[0], s1c2) + m(c[0], s[2]);
  R[4] = c1c2;
  R[5] = m(s[0], s[2]) - m(s1c2, c[0]);
  R[6] = fen_mvec::sar(wneg(fen_mvec::wmul(c[1], s[0])), 15);
  R[7] = s[1];
  R[8] = m(c[0], c[1]);
  const fen_Int32 D0[9] = {wneg(R[2]), 0, R[0], wneg(R[5]), 0, R[3],
                           fen_mvec::sar(wneg(fen_mvec::wmul(c[0], c[1])), 15), 0, R[6]};
  const fen_Int32 D1[9] = {fen_mvec::sar(wneg(fen_mvec::wmul(c1s2, s[0])), 15), s1s2, m(c[0], c1s2),
                           m(s[0], c1c2), wneg(s1c2), fen_mvec::sar(wneg(fen_mvec::wmul(c1c2, c[0])), 15),
                           m(s[0], s[1]), c[1], fen_mvec::sar(wneg(fen_mvec::wmul(s[1], c[0])), 15)};
  const fen_Int32 D2[9] = {wneg(R[3]), wneg(R[4]), wneg(R[5]), R[0], R[1], R[2], 0, 0, 0};
  memcpy(r->D[0], D0, sizeof D0);
  memcpy(r->D[1], D1, sizeof D1);
  memcpy(r->D[2], D2, sizeof D2);
}

// Column a of A dotted with column b of B.
double colDot(const double *A, int a, const double *B, int b) {
  return A[a] * B[b] + A[3 + a] * B[3 + b] + A[6 + a] * B[6 + b];
}
// The moment coefficient of S[ab]: both orders when a != b.
double momentCoef(const double *A, const double *B, int a, int b, bool) {
  return a == b ? colDot(A, a, B, a) : colDot(A, a, B, b) + colDot(A, b, B, a);
}
double elementScale(double) { return 1.0; }

// Fixed point: every coefficient in Q27 from rounded Q30 row products.
fen_Int32 colDot(const fen_Int32 *A, int a, const fen_Int32 *B, int b) {
  fen_Int32 acc = 0;
  for (int r = 0; r < 3; ++r) acc = fen_mvec::wadd(acc, fen_mvec::sar(fen_mvec::wadd(fen_mvec::wmul(A[3 * r + a], B[3 * r + b]), 4), 3));
  return acc;
}
fen_Int32 momentCoef(const fen_Int32 *A, const fen_Int32 *B, int a, int b, bool same_matrix) {
  if (!same_matrix) return a == b ? colDot(A, a, B, a) : fen_mvec::wadd(colDot(A, a, B, b), colDot(A, b, B, a));
  fen_Int32 acc = 0;
  for (int r = 0; r < 3; ++r) {
    const fen_Int32 x = A[3 * r + a], y = A[3 * r + b];
    const fen_Int32 t = a == b ? (fen_Int32)((fen_Uint32)fen_mvec::wadd(fen_mvec::wmul(x, x), 4) >> 3)
                               : fen_mvec::sar(fen_mvec::wadd(fen_mvec::wmul(x, y), 2), 2);
    acc = fen_mvec::wadd(acc, t);
  }
  return acc;
}
double elementScale(fen_Int32) { return 4096.0; }

// Reads the sums as doubles from either kind of record.
struct Sums {
  const fen_MILsm8R_ImageAcc *images;
  const fen_MILsm8R_PairAcc *pairs;
  bool integer;
  double moment(int k, int s) const {
    return integer ? (double)reinterpret_cast<const fen_MILsm8R_ImageAccI32 *>(images + k - 1)->moment[s]
                   : images[k - 1].moment[s];
  }
  double refCross(int k, int e) const {
    return integer ? (double)reinterpret_cast<const fen_MILsm8R_ImageAccI32 *>(images + k - 1)->ref_cross[e]
                   : images[k - 1].ref_cross[e];
  }
  fen_Int32 count(int p) const { return pairs[p].count; }
  double cross(int p, int e) const {
    return integer ? (double)reinterpret_cast<const fen_MILsm8R_PairAccI32 *>(pairs + p)->cross[e] : pairs[p].cross[e];
  }
};

// The normal equations A δ = g (upper triangle of A) at the rotations rot.
template <typename E>
void assemble(int n, const Sums &S, const Rotation<E> *rot, double *A, double *g, int P) {
  memset(A, 0, sizeof(double) * (size_t)P * P);
  memset(g, 0, sizeof(double) * (size_t)P);
  auto at = [A, P](int r, int c) -> double & { return A[(size_t)r * P + c]; };
  for (int k = 1; k < n; ++k) {
    const Rotation<E> &r = rot[k - 1];
    const int base = 3 * (k - 1);
    for (int i = 0; i < 3; ++i) {
      for (int j = i; j < 3; ++j) {
        double acc = 0.0;
        for (int s = 0; s < 6; ++s) acc += S.moment(k, s) * (double)momentCoef(r.D[i], r.D[j], kMomentA[s], kMomentB[s], i == j);
        at(base + i, base + j) += acc;
      }
      double ref = 0.0, own = 0.0;
      for (int e = 0; e < 9; ++e) ref += S.refCross(k, e) * (double)r.D[i][e];
      for (int s = 0; s < 6; ++s) own += S.moment(k, s) * (double)momentCoef(r.R, r.D[i], kMomentA[s], kMomentB[s], false);
      g[base + i] += ref * elementScale(E{}) - own;
    }
  }
  for (int j = 1; j < n; ++j)
    for (int k = j + 1; k < n; ++k) {
      const int p = pairIndex(n, j, k);
      if (S.count(p) == 0) continue;
      const Rotation<E> &rj = rot[j - 1], &rk = rot[k - 1];
      for (int i = 0; i < 3; ++i)
        for (int l = 0; l < 3; ++l) {
          double block = 0.0, gj = 0.0, gk = 0.0;
          for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) {
              const double C = S.cross(p, 3 * a + b);
              block += C * (double)colDot(rj.D[i], a, rk.D[l], b);
              if (l == 0) gj += C * (double)colDot(rj.D[i], a, rk.R, b);
              if (i == 0) gk += C * (double)colDot(rj.R, a, rk.D[l], b);
            }
          at(3 * (j - 1) + i, 3 * (k - 1) + l) -= block;
          if (l == 0) g[3 * (j - 1) + i] += gj;
          if (i == 0) g[3 * (k - 1) + l] += gk;
        }
    }
}

// Two images: the 3x3 adjugate solve; false when |det| < 1e-8.
bool solve3(const double *A, const double *g, double *d) {
  const double a00 = A[0], a01 = A[1], a02 = A[2], a11 = A[4], a12 = A[5], a22 = A[8];
  const double det = a00 * a11 * a22 + 2 * a01 * a12 * a02 - a00 * a12 * a12 - a11 * a02 * a02 - a22 * a01 * a01;
  if (!(fabs(det) >= 1e-8)) return false;
  const double q = 1.0 / det;
  const double c00 = a11 * a22 - a12 * a12, c01 = a12 * a02 - a22 * a01, c02 = a01 * a12 - a11 * a02;
  const double c11 = a00 * a22 - a02 * a02, c12 = a01 * a02 - a00 * a12, c22 = a00 * a11 - a01 * a01;
  d[0] = q * (c00 * g[0] + c01 * g[1] + c02 * g[2]);
  d[1] = q * (c01 * g[0] + c11 * g[1] + c12 * g[2]);
  d[2] = q * (c02 * g[0] + c12 * g[1] + c22 * g[2]);
  return true;
}

template <typename T>
Sums sumsOf(const T *self) {
  bool integer = false;
  if constexpr (kFixed<T>) integer = self->int_mode != 0;
  return Sums{self->p_image_acc, self->p_pair_acc, integer};
}

// One solve: iterations until convergence (fen_MILsm8R) or one step.
template <typename T>
fen_Result solve(T *self) {
  using E = std::conditional_t<kFixed<T>, fen_Int32, double>;
  fen_Result ret = FEN_OK;
  const int n = self->ref_num, P = 3 * (n - 1);
  fen_Env *env = self->p_env;
  Rotation<E> *rot = allocZeroed<Rotation<E>>(env, n - 1);
  double *A = allocZeroed<double>(env, (fen_Int64)P * P);
  double *g = allocZeroed<double>(env, P);
  double *delta = allocZeroed<double>(env, P);
  double *d = allocZeroed<double>(env, P);
  int *first = allocZeroed<int>(env, P);
  const Sums S = sumsOf(self);
  FEN_CHECK_VALUE(ret, rot != nullptr && A != nullptr && g != nullptr && delta != nullptr && d != nullptr && first != nullptr,
                  FEN_ERROR_MALLOC, L_nomem);
  self->failure_code = kSolved;
  if constexpr (kFixed<T>) {
    // The profile: rows of image m start at the first image linked to it.
    for (int m = 1; m < n; ++m) {
      int f = m;
      for (int l = 1; l < m; ++l)
        if (S.count(pairIndex(n, l, m)) != 0) {
          f = l;
          break;
        }
      for (int i = 0; i < 3; ++i) first[3 * (m - 1) + i] = 3 * (f - 1);
    }
  }
  for (int iteration = 0;;) {
    for (int k = 1; k < n; ++k) rotationOf(self->p_angles + 3 * (k - 1), &rot[k - 1]);
    assemble(n, S, rot, A, g, P);
    if (n == 2) {
      if (!solve3(A, g, delta)) {
        self->failure_code = kSingular;
        break;
      }
    } else {
      if constexpr (!kFixed<T>)
        for (int i = 0; i < P; ++i) A[(size_t)i * P + i] += kTiny;
      const int *profile = kFixed<T> ? first : nullptr;
      if (!factorLdlt(A, d, P, profile, kTiny, kFixed<T>)) {
        self->failure_code = kSmallPivot;
        break;
      }
      if (!solveLdlt(A, d, P, profile, g, delta, kTiny)) {
        self->failure_code = kSingular;
        break;
      }
    }
    double measure = 0.0;
    for (int j = 0; j < P; ++j) {
      self->p_angles[j] += delta[j];
      const double theta = self->p_angles[j];
      const double v = fabs(delta[j]) / (theta > 1.0 ? theta : 1.0);
      if (v > measure) measure = v;
    }
    if constexpr (kFixed<T>) {
      break;  // one step per solve
    } else {
      if (measure < self->conv_threshold || updateLimitReached(&iteration, &self->failure_code)) break;
    }
  }
  goto L_exit;
L_nomem:
  self->failure_code = kNoMemory;
L_exit:
  ret |= release(env, &rot) | release(env, &A) | release(env, &g) | release(env, &delta) | release(env, &d) |
         release(env, &first);
  return ret;
}

// The homography K R^T K^-1 of image id. The binary64 solver's R is
// Ry Rx Rz of its angles, whose transpose is Rz Rx Ry of the negated angles
// (composition flag 0); the fixed-point solver's R is Rz Rx Ry, transposed
// by flag 1. The trailing values carry the negated angles in both.
template <typename T>
fen_Result outputReal(T *self, fen_Mvec8Real *mvec, fen_Int32 id) {
  FEN_REQUIRE(self != nullptr && mvec != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(initialised(self), FEN_ERROR_STATE);
  FEN_REQUIRE(validId(self->ref_num, id), FEN_ERROR_PARAM);
  if (id == 0) return fen_Mvec8Real_setIdentity(mvec);
  const double *t = self->p_angles + 3 * (id - 1);
  const double t0 = t[0], t1 = t[1], t2 = t[2], s = kFixed<T> ? 1.0 : -1.0;
  const fen_Result r = fen_Mvec8Real_setRotationAngle(mvec, self->image_width, self->image_height, kFixed<T> ? 1 : 0,
                                                      s * t0, s * t1, s * t2, self->angle);
  mvec->angle[0] = -t0;
  mvec->angle[1] = -t1;
  mvec->angle[2] = -t2;
  return r;
}

// The same in Q15, each element rounded half away from zero; nothing is
// written on an error.
template <typename T>
fen_Result outputQ15(T *self, fen_Mvec8F32 *mvec, fen_Int32 id) {
  FEN_REQUIRE(mvec != nullptr, FEN_ERROR_PARAM);
  fen_Mvec8Real real;
  const fen_Result r = outputReal(self, &real, id);
  if (FEN_IS_ERROR(r)) return r;
  for (int i = 0; i < 9; ++i) mvec->m[i] = toQ15(real.m[i]);
  return r;
}

}  // namespace

extern "C" {

// ---- fen_MILsm8R ----

fen_Result fen_construct_MILsm8R(fen_MILsm8R *self, fen_Env *p_env) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  return construct(self, p_env);
}

fen_Result fen_MILsm8R_memClear(fen_MILsm8R *self) { return memClear(self); }
fen_Result fen_destruct_MILsm8R(fen_MILsm8R *self) { return memClear(self); }

fen_Result fen_MILsm8R_init(fen_MILsm8R *self, fen_Int32 ref_num) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  return init(self, ref_num);
}

fen_Result fen_MILsm8R_clear(fen_MILsm8R *self) {
  FEN_REQUIRE(self != nullptr && initialised(self), FEN_ERROR_STATE);
  zeroArrays(self);
  return FEN_OK;
}

fen_Result fen_MILsm8R_changeImageNum(fen_MILsm8R *self, fen_Int32 ref_num) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(initialised(self), FEN_ERROR_STATE);
  return changeImageNum(self, ref_num);
}

fen_Result fen_MILsm8R_copy(fen_MILsm8R *self, const fen_MILsm8R *src) {
  FEN_REQUIRE(self != nullptr && src != nullptr, FEN_ERROR_PARAM);
  return copy(self, src);
}

fen_Result fen_MILsm8R_addReal(fen_MILsm8R *self, fen_Int32 id0, double x0, double y0, fen_Int32 id1, double x1,
                               double y1, double weight) {
  FEN_REQUIRE(self != nullptr && initialised(self), FEN_ERROR_STATE);
  return addReal(self, id0, x0, y0, id1, x1, y1, weight);
}

fen_Result fen_MILsm8R_add(fen_MILsm8R *self, fen_Int32 id0, fen_Int32 x0, fen_Int32 y0, fen_Int32 id1, fen_Int32 x1,
                           fen_Int32 y1, fen_Int32 weight) {
  return fen_MILsm8R_addReal(self, id0, x0, y0, id1, x1, y1, weight);
}

fen_Result fen_MILsm8R_addF32(fen_MILsm8R *self, fen_Int32 id0, fen_Int32 x0, fen_Int32 y0, fen_Int32 id1,
                              fen_Int32 x1, fen_Int32 y1, fen_Int32 weight) {
  return fen_MILsm8R_addReal(self, id0, x0 * kQ15Unit, y0 * kQ15Unit, id1, x1 * kQ15Unit, y1 * kQ15Unit,
                             weight * kQ15Unit);
}

fen_Result fen_MILsm8R_addRealOnSphere(fen_MILsm8R *self, fen_Int32 id0, double x0, double y0, double z0,
                                       fen_Int32 id1, double x1, double y1, double z1, double weight) {
  FEN_REQUIRE(self != nullptr && initialised(self), FEN_ERROR_STATE);
  const double d0[3] = {x0, y0, z0}, d1[3] = {x1, y1, z1};
  return addDirections(self, id0, d0, id1, d1, weight);
}

fen_Result fen_MILsm8R_solve(fen_MILsm8R *self) {
  FEN_REQUIRE(self != nullptr && initialised(self), FEN_ERROR_STATE);
  return solve(self);
}

fen_Result fen_MILsm8R_getFailureCode(fen_MILsm8R *self, fen_Int32 *failure) {
  return failureCodeOf(self, failure);
}

fen_Result fen_MILsm8R_outputMvecReal(fen_MILsm8R *self, fen_Mvec8Real *mvec, fen_Int32 id) {
  return outputReal(self, mvec, id);
}

fen_Result fen_MILsm8R_outputMvec(fen_MILsm8R *self, fen_Mvec8F32 *mvec, fen_Int32 id) {
  return outputQ15(self, mvec, id);
}

fen_Result fen_MILsm8R_outputRotationMatrix(fen_MILsm8R *self, double mat[9], fen_Int32 id) {
  FEN_REQUIRE(self != nullptr && mat != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(initialised(self), FEN_ERROR_STATE);
  FEN_REQUIRE(validId(self->ref_num, id), FEN_ERROR_PARAM);
  if (id == 0) {
    const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    memcpy(mat, I, sizeof I);
    return FEN_OK;
  }
  const double *t = self->p_angles + 3 * (id - 1);
  const double neg[3] = {-t[0], -t[1], -t[2]};
  double Ry[9], Rx[9], Rz[9];
  elementary(Ry, Rx, Rz, neg);
  product3(mat, Ry, Rx);
  product3(mat, mat, Rz);
  return FEN_OK;
}

fen_Result fen_MILsm8R_setInitialMvecReal(fen_MILsm8R *self, const fen_Mvec8Real *mvec, fen_Int32 id) {
  FEN_REQUIRE(self != nullptr && mvec != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(initialised(self), FEN_ERROR_STATE);
  FEN_REQUIRE(validId(self->ref_num, id), FEN_ERROR_PARAM);
  if (id == 0) {
    self->mvec_ref = *mvec;
    return FEN_OK;
  }
  // The angles are set even when a matrix is singular, but the failure is
  // reported.
  fen_Mvec8Real inverse, M;
  double t0, t1, t2;
  fen_Result ret = fen_Mvec8Real_inv(&inverse, &self->mvec_ref);
  ret |= fen_Mvec8Real_mult(&M, mvec, &inverse);
  ret |= fen_Mvec8Real_estimateRotationAngle(&t0, &t1, &t2, &M, self->image_width, self->image_height, self->angle);
  double *t = self->p_angles + 3 * (id - 1);
  t[0] = -t0;
  t[1] = -t1;
  t[2] = -t2;
  return ret;
}

fen_Result fen_MILsm8R_setInitialMvec(fen_MILsm8R *, const fen_Mvec8F32 *, fen_Int32) { return FEN_OK; }

fen_Result fen_MILsm8R_setCameraParam(fen_MILsm8R *self, fen_Int32 width, fen_Int32 height, double angle) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  return setCameraParam(self, width, height, angle);
}

fen_Result fen_MILsm8R_calcRotMat(fen_MILsm8R *self, double out[9], const double mvec[9]) {
  FEN_REQUIRE(self != nullptr && out != nullptr && mvec != nullptr, FEN_ERROR_PARAM);
  return calcRotMat(self, out, mvec);
}

fen_Result fen_MILsm8R_clearBlock(fen_MILsm8R *, fen_Int32, fen_Int32) { return FEN_ERROR_UNSUPPORTED; }

// ---- fen_MILsm8RFixedPoint ----

fen_Result fen_construct_MILsm8RFixedPoint(fen_MILsm8RFixedPoint *self, fen_Env *p_env) {
  FEN_REQUIRE(self != nullptr && p_env != nullptr, FEN_ERROR_PARAM);
  return construct(self, p_env);
}

fen_Result fen_MILsm8RFixedPoint_memClear(fen_MILsm8RFixedPoint *self) { return memClear(self); }
fen_Result fen_destruct_MILsm8RFixedPoint(fen_MILsm8RFixedPoint *self) { return memClear(self); }

fen_Result fen_MILsm8RFixedPoint_init(fen_MILsm8RFixedPoint *self, fen_Int32 ref_num) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  return init(self, ref_num);
}

fen_Result fen_MILsm8RFixedPoint_clear(fen_MILsm8RFixedPoint *self) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(initialised(self), FEN_ERROR_STATE);
  zeroArrays(self);
  return FEN_OK;
}

fen_Result fen_MILsm8RFixedPoint_changeImageNum(fen_MILsm8RFixedPoint *self, fen_Int32 ref_num) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(initialised(self), FEN_ERROR_STATE);
  return changeImageNum(self, ref_num);
}

fen_Result fen_MILsm8RFixedPoint_copy(fen_MILsm8RFixedPoint *self, const fen_MILsm8RFixedPoint *src) {
  FEN_REQUIRE(self != nullptr && src != nullptr, FEN_ERROR_PARAM);
  return copy(self, src);
}

fen_Result fen_MILsm8RFixedPoint_addReal(fen_MILsm8RFixedPoint *self, fen_Int32 id0, double x0, double y0,
                                         fen_Int32 id1, double x1, double y1, double weight) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(initialised(self), FEN_ERROR_STATE);
  return addReal(self, id0, x0, y0, id1, x1, y1, weight);
}

fen_Result fen_MILsm8RFixedPoint_add(fen_MILsm8RFixedPoint *self, fen_Int32 id0, fen_Int32 x0, fen_Int32 y0,
                                     fen_Int32 id1, fen_Int32 x1, fen_Int32 y1, fen_Int32 weight) {
  return fen_MILsm8RFixedPoint_addReal(self, id0, x0, y0, id1, x1, y1, weight);
}

}  // extern "C"

namespace {

// One integer term ((g f) s) >> 8 added to sum; false (sum unchanged) when
// the products or the sum would leave 32 bits.
bool integerTerm(fen_Int32 g, fen_Int32 f, fen_Int32 s, fen_Int32 sum, fen_Int32 *out) {
  const fen_Int64 gf = (fen_Int64)g * f;
  if (gf < INT32_MIN || gf > INT32_MAX) return false;
  const fen_Int64 gfs = gf * s;
  if (gfs < INT32_MIN || gfs > INT32_MAX) return false;
  const fen_Int64 total = (fen_Int64)sum + (gfs >> 8);
  if (total < INT32_MIN || total > INT32_MAX) return false;
  *out = (fen_Int32)total;
  return true;
}

// The six moment terms of a bearing (t, v, F32) added to a copy of sums.
bool integerMoments(fen_Int32 g, const fen_Int32 *b, const fen_Int32 *sums, fen_Int32 *out) {
  for (int s = 0; s < 6; ++s)
    if (!integerTerm(g, b[kMomentA[s]], b[kMomentB[s]], sums[s], &out[s])) return false;
  return true;
}

bool integerCross(fen_Int32 g, const fen_Int32 *ua, const fen_Int32 *ub, const fen_Int32 *sums, fen_Int32 *out) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (!integerTerm(g, ua[i], ub[j], sums[3 * i + j], &out[3 * i + j])) return false;
  return true;
}

}  // namespace

extern "C" {

fen_Result fen_MILsm8RFixedPoint_addF32(fen_MILsm8RFixedPoint *self, fen_Int32 id0, fen_Int32 x0, fen_Int32 y0,
                                        fen_Int32 id1, fen_Int32 x1, fen_Int32 y1, fen_Int32 weight) {
  using fen_mvec::sar;
  using fen_mvec::wsub;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(initialised(self), FEN_ERROR_STATE);
  if (self->int_mode == 0)
    return addReal(self, id0, x0 * kQ15Unit, y0 * kQ15Unit, id1, x1 * kQ15Unit, y1 * kQ15Unit, weight * kQ15Unit);
  FEN_REQUIRE(validPair(self->ref_num, id0, id1), FEN_ERROR_PARAM);
  const bool swap = id1 < id0;
  const int a = swap ? id1 : id0, b = swap ? id0 : id1;
  const fen_Int32 xa = swap ? x1 : x0, ya = swap ? y1 : y0, xb = swap ? x0 : x1, yb = swap ? y0 : y1;
  const fen_Int32 g = sar(weight, 10);
  const fen_Int32 ua[3] = {wsub(sar(xa, 10), self->cx32), wsub(sar(ya, 10), self->cy32), self->F32};
  const fen_Int32 ub[3] = {wsub(sar(xb, 10), self->cx32), wsub(sar(yb, 10), self->cy32), self->F32};
  // Every new sum is formed first, so a refused correspondence adds nothing.
  auto *B = reinterpret_cast<fen_MILsm8R_ImageAccI32 *>(self->p_image_acc + b - 1);
  fen_Int32 mb[6], ma[6], cross[9];
  bool ok = integerMoments(g, ub, B->moment, mb);
  if (a == 0) {
    ok = ok && integerCross(g, ua, ub, B->ref_cross, cross);
    FEN_REQUIRE(ok, FEN_ERROR_PARAM);
    memcpy(B->moment, mb, sizeof mb);
    memcpy(B->ref_cross, cross, sizeof cross);
    return FEN_OK;
  }
  auto *A = reinterpret_cast<fen_MILsm8R_ImageAccI32 *>(self->p_image_acc + a - 1);
  auto *Pr = reinterpret_cast<fen_MILsm8R_PairAccI32 *>(self->p_pair_acc + pairIndex(self->ref_num, a, b));
  ok = ok && integerMoments(g, ua, A->moment, ma) && integerCross(g, ua, ub, Pr->cross, cross) &&
       Pr->count < INT32_MAX;
  FEN_REQUIRE(ok, FEN_ERROR_PARAM);
  memcpy(B->moment, mb, sizeof mb);
  memcpy(A->moment, ma, sizeof ma);
  memcpy(Pr->cross, cross, sizeof cross);
  Pr->count += 1;
  return FEN_OK;
}

fen_Result fen_MILsm8RFixedPoint_accumDiagF32(fen_MILsm8RFixedPoint *self, fen_Int32 *moment6, fen_Int32 x,
                                              fen_Int32 y, fen_Int32 weight) {
  using fen_mvec::sar;
  using fen_mvec::wsub;
  FEN_REQUIRE(self != nullptr && moment6 != nullptr, FEN_ERROR_PARAM);
  const fen_Int32 t[3] = {wsub(sar(x, 10), self->cx32), wsub(sar(y, 10), self->cy32), self->F32};
  fen_Int32 out[6];
  FEN_REQUIRE(integerMoments(sar(weight, 10), t, moment6, out), FEN_ERROR_PARAM);
  memcpy(moment6, out, sizeof out);
  return FEN_OK;
}

fen_Result fen_MILsm8RFixedPoint_solve(fen_MILsm8RFixedPoint *self) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(initialised(self), FEN_ERROR_STATE);
  return solve(self);
}

fen_Result fen_MILsm8RFixedPoint_getFailureCode(fen_MILsm8RFixedPoint *self, fen_Int32 *failure) {
  return failureCodeOf(self, failure);
}

fen_Result fen_MILsm8RFixedPoint_outputMvecReal(fen_MILsm8RFixedPoint *self, fen_Mvec8Real *mvec, fen_Int32 id) {
  return outputReal(self, mvec, id);
}

fen_Result fen_MILsm8RFixedPoint_outputMvec(fen_MILsm8RFixedPoint *self, fen_Mvec8F32 *mvec, fen_Int32 id) {
  return outputQ15(self, mvec, id);
}

fen_Result fen_MILsm8RFixedPoint_setInitialMvecReal(fen_MILsm8RFixedPoint *self, const fen_Mvec8Real *mvec,
                                                    fen_Int32 id) {
  FEN_REQUIRE(self != nullptr && mvec != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(initialised(self), FEN_ERROR_STATE);
  FEN_REQUIRE(validId(self->ref_num, id), FEN_ERROR_PARAM);
  if (id == 0) return FEN_OK;
  const fen_Int32 w = self->image_width, h = self->image_height;
  double t[3];
  fen_Mvec8Real rebuilt;
  double *angles = self->p_angles + 3 * (id - 1);
  fen_Result ret = fen_Mvec8Real_estimateRotationAngle(&t[0], &t[1], &t[2], mvec, w, h, self->angle);
  ret |= fen_Mvec8Real_setRotationAngle(&rebuilt, w, h, 1, t[0], t[1], t[2], self->angle);
  ret |= fen_Mvec8Real_estimateRotationAngle(&angles[0], &angles[1], &angles[2], &rebuilt, w, h, self->angle);
  return ret;
}

fen_Result fen_MILsm8RFixedPoint_setInitialMvec(fen_MILsm8RFixedPoint *, const fen_Mvec8F32 *, fen_Int32) {
  return FEN_OK;
}

fen_Result fen_MILsm8RFixedPoint_setCameraParam(fen_MILsm8RFixedPoint *self, fen_Int32 width, fen_Int32 height,
                                                double angle) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  return setCameraParam(self, width, height, angle);
}

fen_Result fen_MILsm8RFixedPoint_calcRotMat(fen_MILsm8RFixedPoint *self, double out[9], const double mvec[9]) {
  FEN_REQUIRE(self != nullptr && out != nullptr && mvec != nullptr, FEN_ERROR_PARAM);
  return calcRotMat(self, out, mvec);
}

fen_Result fen_MILsm8RFixedPoint_clearBlock(fen_MILsm8RFixedPoint *, fen_Int32, fen_Int32) {
  return FEN_ERROR_UNSUPPORTED;
}

}  // extern "C"
