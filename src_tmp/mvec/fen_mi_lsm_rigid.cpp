// Multi-image rigid (fen_MILsm3R) and similarity (fen_MILsm4) solvers.
#include "mvec/fen_mi_lsm_rigid.h"

#include "fen_check.h"
#include "mvec/fen_mi_lsm_internal.h"

using namespace fen_mi_lsm;

namespace {

const int kRigidSums = 13;
const int kSimilaritySums = 7;
const double kQ15Unit = 1.0 / 32768.0;

// ---- fen_MILsm3R ----

double *rigidBlock(const fen_MILsm3R *self, int r, int c) {
  return self->p_blocks + ((size_t)r * self->ref_num + c) * kRigidSums;
}

fen_Result rigidAllocate(fen_Env *env, fen_Int32 n, double **blocks, double **motions) {
  *blocks = allocZeroed<double>(env, (__int128)n * n * kRigidSums);
  *motions = allocZeroed<double>(env, (fen_Int64)n * 3);
  if (*blocks != nullptr && *motions != nullptr) return FEN_OK;
  (void)release(env, blocks);
  (void)release(env, motions);
  return FEN_ERROR_MALLOC;
}

// The six output values (a, b, tx, c, d, ty) of image id: T_id inverted.
void rigidOutput(const fen_MILsm3R *self, fen_Int32 id, double *v) {
  const double *p = self->p_motions + (size_t)id * 3;
  const double c = fen_RawDouble_cos(p[0]), s = fen_RawDouble_sin(p[0]);
  const double q = 1.0 / (c * c + s * s), c1 = c * q, s1 = s * q;
  v[0] = c1;
  v[1] = s1;
  v[2] = -(c1 * p[1] + s1 * p[2]);
  v[3] = -s1;
  v[4] = c1;
  v[5] = s1 * p[1] - c1 * p[2];
}

// The Gauss-Newton system of all images at the current motions.
void rigidAssemble(const fen_MILsm3R *self, double *H, double *g, int P) {
  const int n = self->ref_num;
  memset(H, 0, sizeof(double) * (size_t)P * P);
  memset(g, 0, sizeof(double) * (size_t)P);
  auto h = [H, P](int r, int c) -> double & { return H[(size_t)r * P + c]; };
  for (int j = 1; j < n; ++j) {
    const double *mj = self->p_motions + (size_t)j * 3;
    const double cj = fen_RawDouble_cos(mj[0]), sj = fen_RawDouble_sin(mj[0]);
    const int tj = 3 * (j - 1), xj = tj + 1, yj = tj + 2;
    for (int k = 0; k < n; ++k) {
      if (k == j) continue;
      const double *S = rigidBlock(self, j, k);
      const double *mk = self->p_motions + (size_t)k * 3;
      const double ck = k == 0 ? 1.0 : fen_RawDouble_cos(mk[0]), sk = k == 0 ? 0.0 : fen_RawDouble_sin(mk[0]);
      const double txk = k == 0 ? 0.0 : mk[1], tyk = k == 0 ? 0.0 : mk[2];
      const double cos_d = cj * ck + sj * sk, sin_d = sj * ck - cj * sk;
      const double dx = -sj * S[5] - cj * S[6], dy = cj * S[5] - sj * S[6];
      h(tj, tj) += S[1] + S[2];
      h(tj, xj) += dx;
      h(xj, tj) += dx;
      h(tj, yj) += dy;
      h(yj, tj) += dy;
      h(xj, xj) += S[0];
      h(yj, yj) += S[0];
      if (k >= 1) {
        const int tk = 3 * (k - 1), xk = tk + 1, yk = tk + 2;
        h(tj, tk) += -cos_d * (S[9] + S[12]) - sin_d * (S[10] - S[11]);
        h(tj, xk) += sj * S[5] + cj * S[6];
        h(tj, yk) += sj * S[6] - cj * S[5];
        h(xj, tk) += sk * S[7] + ck * S[8];
        h(xj, xk) -= S[0];
        h(yj, tk) += sk * S[8] - ck * S[7];
        h(yj, yk) -= S[0];
      }
      g[xj] -= cj * S[5] - sj * S[6] + S[0] * mj[1] - (ck * S[7] - sk * S[8]) - S[0] * txk;
      g[yj] -= sj * S[5] + cj * S[6] + S[0] * mj[2] - (sk * S[7] + ck * S[8]) - S[0] * tyk;
      g[tj] -= dx * (mj[1] - txk) + dy * (mj[2] - tyk) + sin_d * (S[9] + S[12]) - cos_d * (S[10] - S[11]);
    }
  }
}

// ---- fen_MILsm4 ----

double *similarityBlock(const fen_MILsm4 *self, int r, int c) {
  return self->p_blocks + ((size_t)r * self->m + c) * kSimilaritySums;
}

struct SimilarityArrays {
  double *blocks, *rhs, *solution;
};

fen_Result similarityAllocate(fen_Env *env, fen_Int32 m, SimilarityArrays *a) {
  a->blocks = allocZeroed<double>(env, (__int128)m * m * kSimilaritySums);
  a->rhs = allocZeroed<double>(env, (fen_Int64)m * 4);
  a->solution = allocZeroed<double>(env, (fen_Int64)m * 4);
  if (a->blocks != nullptr && a->rhs != nullptr && a->solution != nullptr) return FEN_OK;
  (void)release(env, &a->blocks);
  (void)release(env, &a->rhs);
  (void)release(env, &a->solution);
  return FEN_ERROR_MALLOC;
}

// The six output values of image id >= 1; false when a^2 + b^2 < 1e-8.
bool similarityOutput(const fen_MILsm4 *self, fen_Int32 id, double *v) {
  const double *p = self->p_solution + (size_t)(id - 1) * 4;
  const double a = p[0], b = p[1], tx = p[2], ty = p[3];
  const double d = a * a + b * b;
  if (!(fabs(d) >= 1e-8)) return false;
  const double q = 1.0 / d;
  v[0] = a * q;
  v[1] = b * q;
  v[2] = -(a * tx + b * ty) * q;
  v[3] = -b * q;
  v[4] = a * q;
  v[5] = (b * tx - a * ty) * q;
  return true;
}

}  // namespace

extern "C" {

// ---- fen_MILsm3R ----

fen_Result fen_construct_MILsm3R(fen_MILsm3R *self, fen_Env *p_env) { return constructSolver(self, p_env); }

fen_Result fen_MILsm3R_memClear(fen_MILsm3R *self) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  return release(self->p_env, &self->p_blocks) | release(self->p_env, &self->p_motions);
}

fen_Result fen_destruct_MILsm3R(fen_MILsm3R *self) { return fen_MILsm3R_memClear(self); }

fen_Result fen_MILsm3R_init(fen_MILsm3R *self, fen_Int32 ref_num) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_CHECK(ret, fen_MILsm3R_memClear(self), L_exit);
  self->ref_num = self->ref_num2 = 0;
  FEN_CHECK_COND(ret, ref_num >= 1, FEN_ERROR_PARAM, L_exit);
  FEN_CHECK(ret, rigidAllocate(self->p_env, ref_num, &self->p_blocks, &self->p_motions), L_exit);
  self->ref_num = self->ref_num2 = ref_num;
L_exit:
  return ret;
}

fen_Result fen_MILsm3R_clear(fen_MILsm3R *self) {
  FEN_REQUIRE(self != nullptr && self->p_blocks != nullptr, FEN_ERROR_STATE);
  const size_t n = (size_t)self->ref_num;
  memset(self->p_blocks, 0, sizeof(double) * n * n * kRigidSums);
  memset(self->p_motions, 0, sizeof(double) * n * 3);
  return FEN_OK;
}

fen_Result fen_MILsm3R_changeImageNum(fen_MILsm3R *self, fen_Int32 ref_num) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(ref_num >= 1, FEN_ERROR_PARAM);
  if (ref_num == self->ref_num) return FEN_OK;
  double *blocks, *motions;
  fen_Result ret = rigidAllocate(self->p_env, ref_num, &blocks, &motions);
  if (FEN_IS_ERROR(ret)) return ret;
  const int keep = self->ref_num < ref_num ? self->ref_num : ref_num;
  if (self->p_motions != nullptr) {
    memcpy(motions, self->p_motions, sizeof(double) * 3 * (size_t)keep);
    for (int r = 0; r < keep; ++r)
      memcpy(blocks + ((size_t)r * ref_num) * kRigidSums, rigidBlock(self, r, 0),
             sizeof(double) * kRigidSums * (size_t)keep);
  }
  ret |= fen_MILsm3R_memClear(self);
  self->p_blocks = blocks;
  self->p_motions = motions;
  self->ref_num = self->ref_num2 = ref_num;
  return ret;
}

fen_Result fen_MILsm3R_copy(fen_MILsm3R *dst, const fen_MILsm3R *src) {
  FEN_REQUIRE(dst != nullptr && src != nullptr && src->p_blocks != nullptr, FEN_ERROR_PARAM);
  if (dst == src) return FEN_OK;
  if (dst->ref_num != src->ref_num || dst->p_blocks == nullptr) {
    const fen_Result r = fen_MILsm3R_init(dst, src->ref_num);
    if (FEN_IS_ERROR(r)) return r;
  }
  const size_t n = (size_t)src->ref_num;
  memcpy(dst->p_blocks, src->p_blocks, sizeof(double) * n * n * kRigidSums);
  memcpy(dst->p_motions, src->p_motions, sizeof(double) * n * 3);
  return FEN_OK;
}

fen_Result fen_MILsm3R_addReal(fen_MILsm3R *self, fen_Int32 id0, double x0, double y0, fen_Int32 id1, double x1,
                               double y1, double weight) {
  FEN_REQUIRE(self != nullptr && self->p_blocks != nullptr, FEN_ERROR_STATE);
  FEN_REQUIRE(validPair(self->ref_num, id0, id1), FEN_ERROR_PARAM);
  // a is the point in the lower-numbered image.
  const bool swap = id1 < id0;
  const double xa = swap ? x1 : x0, ya = swap ? y1 : y0, xb = swap ? x0 : x1, yb = swap ? y0 : y1;
  double *S = rigidBlock(self, swap ? id1 : id0, swap ? id0 : id1);
  const double w = weight;
  const double terms[kRigidSums] = {w,          w * xa * xa, w * ya * ya, w * xb * xb, w * yb * yb,
                                    w * xa,     w * ya,      w * xb,      w * yb,      w * xa * xb,
                                    w * xa * yb, w * ya * xb, w * ya * yb};
  for (int i = 0; i < kRigidSums; ++i) S[i] += terms[i];
  return FEN_OK;
}

fen_Result fen_MILsm3R_add(fen_MILsm3R *self, fen_Int32 id0, fen_Int32 x0, fen_Int32 y0, fen_Int32 id1, fen_Int32 x1,
                           fen_Int32 y1, fen_Int32 weight) {
  return fen_MILsm3R_addReal(self, id0, x0, y0, id1, x1, y1, weight);
}

fen_Result fen_MILsm3R_addF32(fen_MILsm3R *self, fen_Int32 id0, fen_Int32 x0, fen_Int32 y0, fen_Int32 id1,
                              fen_Int32 x1, fen_Int32 y1, fen_Int32 weight) {
  return fen_MILsm3R_addReal(self, id0, x0 * kQ15Unit, y0 * kQ15Unit, id1, x1 * kQ15Unit, y1 * kQ15Unit,
                             weight * kQ15Unit);
}

fen_Result fen_MILsm3R_solve(fen_MILsm3R *self) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr && self->p_blocks != nullptr, FEN_ERROR_STATE);
  const int n = self->ref_num, P = 3 * (n - 1);
  fen_Env *env = self->p_env;
  double *copy = nullptr, *H = nullptr, *g = nullptr, *delta = nullptr, *d = nullptr;
  self->failure_code = kSolved;
  copy = allocZeroed<double>(env, (fen_Int64)n * 3);
  FEN_CHECK_VALUE(ret, copy != nullptr, FEN_ERROR_MALLOC, L_nomem);
  memset(self->p_motions, 0, sizeof(double) * 3 * (size_t)n);
  for (int r = 1; r < n; ++r)
    for (int c = 0; c < r; ++c) {
      const double *s = rigidBlock(self, c, r);
      double *m = rigidBlock(self, r, c);
      const double mirrored[kRigidSums] = {s[0], s[3], s[4], s[1], s[2], s[7], s[8],
                                           s[5], s[6], s[9], s[11], s[10], s[12]};
      memcpy(m, mirrored, sizeof mirrored);
    }
  if (P == 0) goto L_exit;
  H = allocZeroed<double>(env, (fen_Int64)P * P);
  g = allocZeroed<double>(env, P);
  delta = allocZeroed<double>(env, P);
  d = allocZeroed<double>(env, P);
  FEN_CHECK_VALUE(ret, H != nullptr && g != nullptr && delta != nullptr && d != nullptr, FEN_ERROR_MALLOC, L_nomem);
  for (int updates = 0;;) {
    memcpy(copy, self->p_motions, sizeof(double) * 3 * (size_t)n);
    rigidAssemble(self, H, g, P);
    if (!factorLdlt(H, d, P, nullptr, 1e-16)) {
      self->failure_code = kSmallPivot;
      break;
    }
    solveLdlt(H, d, P, nullptr, g, delta);
    for (int i = 0; i < P; ++i) self->p_motions[3 + i] += delta[i];
    if (largestChange(self->p_motions + 3, copy + 3, P) < 1e-8 || updateLimitReached(&updates, &self->failure_code))
      break;
  }
  goto L_exit;
L_nomem:
  self->failure_code = kNoMemory;
L_exit:
  ret |= release(env, &copy) | release(env, &H) | release(env, &g) | release(env, &delta) | release(env, &d);
  return ret;
}

fen_Result fen_MILsm3R_getFailureCode(fen_MILsm3R *self, fen_Int32 *failure) { return failureCodeOf(self, failure); }

fen_Result fen_MILsm3R_outputMvec(fen_MILsm3R *self, fen_Mvec6F32 *mvec, fen_Int32 id) {
  FEN_REQUIRE(self != nullptr && mvec != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(self->p_motions != nullptr, FEN_ERROR_STATE);
  FEN_REQUIRE(validId(self->ref_num, id), FEN_ERROR_PARAM);
  double v[6];
  rigidOutput(self, id, v);
  *mvec = fen_Mvec6F32{toQ15(v[0]), toQ15(v[1]), toQ15(v[2]), toQ15(v[3]), toQ15(v[4]), toQ15(v[5])};
  return FEN_OK;
}

fen_Result fen_MILsm3R_outputMvec8(fen_MILsm3R *self, fen_Mvec8F32 *mvec, fen_Int32 id) {
  fen_Mvec6F32 m6;
  const fen_Result r = fen_MILsm3R_outputMvec(self, &m6, id);
  if (FEN_IS_ERROR(r)) return r;
  fen_Mvec8F32_setIdentity(mvec);
  const fen_Int32 v[6] = {m6.a, m6.b, m6.tx, m6.c, m6.d, m6.ty};
  for (int i = 0; i < 6; ++i) mvec->m[i] = v[i];
  return FEN_OK;
}

fen_Result fen_MILsm3R_outputMvec8Real(fen_MILsm3R *self, fen_Mvec8Real *mvec, fen_Int32 id) {
  FEN_REQUIRE(self != nullptr && mvec != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(self->p_motions != nullptr, FEN_ERROR_STATE);
  FEN_REQUIRE(validId(self->ref_num, id), FEN_ERROR_PARAM);
  double v[6];
  rigidOutput(self, id, v);
  for (int i = 0; i < 6; ++i) mvec->m[i] = v[i];
  mvec->m[6] = mvec->m[7] = 0.0;
  mvec->m[8] = 1.0;
  return FEN_OK;
}

fen_Result fen_MILsm3R_setInitialMvec(fen_MILsm3R *, const fen_Mvec8F32 *, fen_Int32) { return FEN_OK; }
fen_Result fen_MILsm3R_setInitialMvecReal(fen_MILsm3R *, const fen_Mvec8Real *, fen_Int32) { return FEN_OK; }

fen_Result fen_MILsm3R_clearBlock(fen_MILsm3R *self, fen_Int32 id0, fen_Int32 id1) {
  FEN_REQUIRE(self != nullptr && self->p_blocks != nullptr, FEN_ERROR_STATE);
  FEN_REQUIRE(validPair(self->ref_num, id0, id1), FEN_ERROR_PARAM);
  memset(rigidBlock(self, id0, id1), 0, sizeof(double) * kRigidSums);
  memset(rigidBlock(self, id1, id0), 0, sizeof(double) * kRigidSums);
  return FEN_OK;
}

// ---- fen_MILsm4 ----

fen_Result fen_construct_MILsm4(fen_MILsm4 *self, fen_Env *p_env) { return constructSolver(self, p_env); }

fen_Result fen_MILsm4_memClear(fen_MILsm4 *self) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  return release(self->p_env, &self->p_blocks) | release(self->p_env, &self->p_rhs) |
         release(self->p_env, &self->p_solution);
}

fen_Result fen_destruct_MILsm4(fen_MILsm4 *self) { return fen_MILsm4_memClear(self); }

fen_Result fen_MILsm4_init(fen_MILsm4 *self, fen_Int32 ref_num) {
  fen_Result ret = FEN_OK;
  SimilarityArrays a;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_CHECK(ret, fen_MILsm4_memClear(self), L_exit);
  self->ref_num = self->m = 0;
  FEN_CHECK_COND(ret, ref_num >= 1, FEN_ERROR_PARAM, L_exit);
  FEN_CHECK(ret, similarityAllocate(self->p_env, ref_num - 1, &a), L_exit);
  self->p_blocks = a.blocks;
  self->p_rhs = a.rhs;
  self->p_solution = a.solution;
  self->ref_num = ref_num;
  self->m = ref_num - 1;
L_exit:
  return ret;
}

fen_Result fen_MILsm4_clear(fen_MILsm4 *self) {
  FEN_REQUIRE(self != nullptr && self->p_blocks != nullptr, FEN_ERROR_STATE);
  const size_t m = (size_t)self->m;
  memset(self->p_blocks, 0, sizeof(double) * m * m * kSimilaritySums);
  memset(self->p_rhs, 0, sizeof(double) * m * 4);
  return FEN_OK;
}

fen_Result fen_MILsm4_changeImageNum(fen_MILsm4 *self, fen_Int32 ref_num) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(ref_num >= 1, FEN_ERROR_PARAM);
  const fen_Int32 m1 = ref_num - 1;
  SimilarityArrays a;
  fen_Result ret = similarityAllocate(self->p_env, m1, &a);
  if (FEN_IS_ERROR(ret)) return ret;
  const int keep = self->m < m1 ? self->m : m1;
  if (self->p_blocks != nullptr) {
    memcpy(a.rhs, self->p_rhs, sizeof(double) * 4 * (size_t)keep);
    memcpy(a.solution, self->p_solution, sizeof(double) * 4 * (size_t)keep);
    for (int r = 0; r < keep; ++r)
      memcpy(a.blocks + (size_t)r * m1 * kSimilaritySums, similarityBlock(self, r, 0),
             sizeof(double) * kSimilaritySums * (size_t)keep);
  }
  ret |= fen_MILsm4_memClear(self);
  self->p_blocks = a.blocks;
  self->p_rhs = a.rhs;
  self->p_solution = a.solution;
  self->ref_num = ref_num;
  self->m = m1;
  return ret;
}

fen_Result fen_MILsm4_copy(fen_MILsm4 *dst, const fen_MILsm4 *src) {
  FEN_REQUIRE(dst != nullptr && src != nullptr && src->p_blocks != nullptr, FEN_ERROR_PARAM);
  if (dst == src) return FEN_OK;
  if (dst->ref_num != src->ref_num || dst->p_blocks == nullptr) {
    const fen_Result r = fen_MILsm4_init(dst, src->ref_num);
    if (FEN_IS_ERROR(r)) return r;
  }
  const size_t m = (size_t)src->m;
  memcpy(dst->p_blocks, src->p_blocks, sizeof(double) * m * m * kSimilaritySums);
  memcpy(dst->p_rhs, src->p_rhs, sizeof(double) * m * 4);
  memcpy(dst->p_solution, src->p_solution, sizeof(double) * m * 4);
  return FEN_OK;
}

fen_Result fen_MILsm4_addReal(fen_MILsm4 *self, fen_Int32 id0, double x0, double y0, fen_Int32 id1, double x1,
                              double y1, double weight) {
  FEN_REQUIRE(self != nullptr && self->p_blocks != nullptr, FEN_ERROR_STATE);
  FEN_REQUIRE(validPair(self->ref_num, id0, id1), FEN_ERROR_PARAM);
  const bool swap = id1 < id0;
  const int i = swap ? id1 : id0, j = swap ? id0 : id1;
  const double xa = swap ? x1 : x0, ya = swap ? y1 : y0, xb = swap ? x0 : x1, yb = swap ? y0 : y1;
  const double w = weight;
  auto addDiagonal = [&](int k, double x, double y) {
    double *p = similarityBlock(self, k - 1, k - 1);
    p[0] += w * (x * x + y * y);
    p[2] += w * x;
    p[3] += w * y;
    p[6] += w;
  };
  addDiagonal(j, xb, yb);
  if (i == 0) {
    double *r = self->p_rhs + (size_t)(j - 1) * 4;
    r[0] += w * (xb * xa + yb * ya);
    r[1] += w * (xb * ya - yb * xa);
    r[2] += w * xa;
    r[3] += w * ya;
  } else {
    addDiagonal(i, xa, ya);
    double *p = similarityBlock(self, i - 1, j - 1);
    p[0] -= w * (xa * xb + ya * yb);
    p[1] -= w * (ya * xb - xa * yb);
    p[2] -= w * xa;
    p[3] -= w * ya;
    p[4] -= w * xb;
    p[5] -= w * yb;
    p[6] -= w;
  }
  return FEN_OK;
}

fen_Result fen_MILsm4_add(fen_MILsm4 *self, fen_Int32 id0, fen_Int32 x0, fen_Int32 y0, fen_Int32 id1, fen_Int32 x1,
                          fen_Int32 y1, fen_Int32 weight) {
  return fen_MILsm4_addReal(self, id0, x0, y0, id1, x1, y1, weight);
}

fen_Result fen_MILsm4_addF32(fen_MILsm4 *self, fen_Int32 id0, fen_Int32 x0, fen_Int32 y0, fen_Int32 id1,
                             fen_Int32 x1, fen_Int32 y1, fen_Int32 weight) {
  return fen_MILsm4_addReal(self, id0, x0 * kQ15Unit, y0 * kQ15Unit, id1, x1 * kQ15Unit, y1 * kQ15Unit,
                            weight * kQ15Unit);
}

fen_Result fen_MILsm4_solve(fen_MILsm4 *self) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr && self->p_blocks != nullptr, FEN_ERROR_STATE);
  const int m = self->m, P = 4 * m;
  fen_Env *env = self->p_env;
  double *H = nullptr, *g = nullptr, *d = nullptr;
  self->failure_code = kSolved;
  if (P == 0) return FEN_OK;
  H = allocZeroed<double>(env, (fen_Int64)P * P);
  g = allocZeroed<double>(env, P);
  d = allocZeroed<double>(env, P);
  FEN_CHECK_VALUE(ret, H != nullptr && g != nullptr && d != nullptr, FEN_ERROR_MALLOC, L_nomem);
  for (int r = 0; r < m; ++r)
    for (int c = r; c < m; ++c) {
      const double *p = similarityBlock(self, r, c);
      const double block[4][4] = {{p[0], p[1], p[2], p[3]},
                                  {-p[1], p[0], -p[3], p[2]},
                                  {p[4], -p[5], p[6], 0},
                                  {p[5], p[4], 0, p[6]}};
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) H[(size_t)(4 * r + i) * P + 4 * c + j] = block[i][j];
    }
  memcpy(g, self->p_rhs, sizeof(double) * (size_t)P);
  if (!factorLdlt(H, d, P, nullptr, 1e-16)) {
    self->failure_code = kSmallPivot;
    goto L_exit;
  }
  solveLdlt(H, d, P, nullptr, g, self->p_solution);
  goto L_exit;
L_nomem:
  self->failure_code = kNoMemory;
L_exit:
  ret |= release(env, &H) | release(env, &g) | release(env, &d);
  return ret;
}

fen_Result fen_MILsm4_getFailureCode(fen_MILsm4 *self, fen_Int32 *failure) { return failureCodeOf(self, failure); }

fen_Result fen_MILsm4_outputMvec(fen_MILsm4 *self, fen_Mvec6F32 *mvec, fen_Int32 id) {
  FEN_REQUIRE(self != nullptr && mvec != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(validId(self->ref_num, id), FEN_ERROR_PARAM);
  if (id == 0) return fen_Mvec6F32_setIdentity(mvec);
  double v[6];
  if (!similarityOutput(self, id, v)) return FEN_ERROR;
  *mvec = fen_Mvec6F32{toQ15(v[0]), toQ15(v[1]), toQ15(v[2]), toQ15(v[3]), toQ15(v[4]), toQ15(v[5])};
  return FEN_OK;
}

fen_Result fen_MILsm4_outputMvec8(fen_MILsm4 *self, fen_Mvec8F32 *mvec, fen_Int32 id) {
  FEN_REQUIRE(self != nullptr && mvec != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(validId(self->ref_num, id), FEN_ERROR_PARAM);
  fen_Mvec8F32_setIdentity(mvec);
  if (id == 0) return FEN_OK;
  double v[6];
  const bool ok = similarityOutput(self, id, v);
  for (int i = 0; i < 6; ++i) mvec->m[i] = ok ? toQ15(v[i]) : 0;
  return ok ? FEN_OK : FEN_ERROR;
}

fen_Result fen_MILsm4_outputMvec8Real(fen_MILsm4 *self, fen_Mvec8Real *mvec, fen_Int32 id) {
  FEN_REQUIRE(self != nullptr && mvec != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(validId(self->ref_num, id), FEN_ERROR_PARAM);
  if (id == 0) return fen_Mvec8Real_setIdentity(mvec);
  double v[6];
  if (!similarityOutput(self, id, v)) return FEN_ERROR;
  for (int i = 0; i < 6; ++i) mvec->m[i] = v[i];
  mvec->m[6] = mvec->m[7] = 0.0;
  mvec->m[8] = 1.0;
  return FEN_OK;
}

fen_Result fen_MILsm4_clearBlock(fen_MILsm4 *, fen_Int32, fen_Int32) { return FEN_ERROR_UNSUPPORTED; }

}  // extern "C"
