// The own least-squares back ends (translation, the two four-parameter
// models, affine): integer pair sums, the normal equations of all frames
// and their L D L^T solution.
//
// Every model is linear in its parameters: F_j(p) = base(p) + J(p) P_j, the
// entries of base and J being 0, 1, x or y of the point. For a pair (lo, hi)
// the residual F_lo(p_lo) - F_hi(p_hi) (frame 0 the identity) gives, per
// frame a of the pair with sign s_a (+1 lo, -1 hi), the blocks
// s_a s_b Σ w J_a^T J_b and the right-hand side s_a Σ w J_a^T (base_hi -
// base_lo); each entry is a combination of the pair's sums.
#include <string.h>

#include "core/fen_wrap.h"
#include "mvec/fen_mi_lsm_internal.h"
#include "mvec/fen_mvec_internal.h"
#include "mvec_detect_multi2/fen_mvec_detect_multi2_lsm_internal.h"

namespace {

using fen_mvd2::pairBlock;
using fen_mvd2::validFrame;
typedef fen_MvecDetectMulti2_LsmLinear Linear;

const fen_Int32 kMaxSums = 15;
const double kPivotThreshold = 1e-8;

// Factors of a model entry; the point variables below number 1 as 0, the lo
// point's x, y as 1, 2 and the hi point's as 3, 4.
enum Factor : signed char { kZero = -1, kOne = 0, kX = 1, kY = 2 };

// The sum of w u v over the pair, u and v point variables.
const fen_Int32 kSlot[5][5] = {
    {0, 1, 2, 3, 4}, {1, 5, 6, 11, 12}, {2, 6, 7, 13, 14}, {3, 11, 13, 8, 10}, {4, 12, 14, 10, 9},
};
// Slots 5 .. 14 as u (w v): u, then v.
const fen_Int32 kOuter[10] = {1, 2, 2, 3, 4, 4, 3, 4, 3, 4};
const fen_Int32 kInner[10] = {1, 1, 2, 3, 4, 3, 1, 1, 2, 2};

struct Model {
  fen_Int32 dof;
  fen_Int32 k;        // parameters per frame
  fen_Int32 sums;     // per pair block
  Factor J[2][6];     // d F / d P, rows x and y
  Factor base[2];     // F at P = 0
  fen_Int32 slot[6];  // where each parameter goes in the fen_Mvec6F32
};

const Model kTranslation = {2, 2, 5, {{kOne, kZero}, {kZero, kOne}}, {kX, kY}, {2, 5}};
const Model kRows = {14, 4, 15, {{kY, kOne, kZero, kZero}, {kZero, kZero, kY, kOne}}, {kX, kZero}, {1, 2, 4, 5}};
const Model kColumns = {24, 4, 15, {{kX, kOne, kZero, kZero}, {kZero, kZero, kX, kOne}}, {kZero, kY}, {0, 2, 3, 5}};
const Model kAffine = {6, 6, 15, {{kX, kY, kOne, kZero, kZero, kZero}, {kZero, kZero, kZero, kX, kY, kOne}},
                       {kZero, kZero}, {0, 1, 2, 3, 4, 5}};

const Model *modelOf(fen_Int32 dof) {
  switch (dof) {
    case 2: return &kTranslation;
    case 14: return &kRows;
    case 24: return &kColumns;
    case 6: return &kAffine;
    default: return nullptr;
  }
}

double signedSum(fen_Int32 sign, fen_Int64 v) { return sign > 0 ? (double)v : (double)fen_wrap::sub(0, v); }

// The point variable of a factor on the lo (side 0) or hi (side 1) point.
fen_Int32 variable(Factor f, fen_Int32 side) { return f == kOne ? 0 : f + 2 * side; }

bool ready(const Linear *self) { return self != nullptr && self->p_sums != nullptr && self->p_param != nullptr; }

fen_Int32 blockSums(const Linear *self) { return modelOf(self->dof)->sums; }

fen_Result release(Linear *self) {
  fen_Result ret = fen_mi_lsm::release(self->p_env, &self->p_sums);
  ret |= fen_mi_lsm::release(self->p_env, &self->p_param);
  return ret;
}

template <fen_Int32 kDof>
fen_Result construct(void *p, fen_Env *p_env) {
  Linear *self = (Linear *)p;
  if (self == nullptr) return FEN_ERROR_PARAM;
  memset(self, 0, sizeof *self);
  self->p_env = p_env;
  self->dof = kDof;
  return FEN_OK;
}

fen_Result destruct(void *p) {
  Linear *self = (Linear *)p;
  if (self == nullptr) return FEN_ERROR_PARAM;
  return release(self);
}

fen_Result init(void *p, fen_Int32 width, fen_Int32 height, fen_Int32 n) {
  Linear *self = (Linear *)p;
  if (self == nullptr || modelOf(self->dof) == nullptr || n < 1 || width < 0 || height < 0 || width > 0xFFFF ||
      height > 0xFFFF)
    return FEN_ERROR_PARAM;
  fen_Result ret = release(self);
  if (FEN_IS_ERROR(ret)) return ret;
  const Model &model = *modelOf(self->dof);
  self->ref_num = n;
  self->failure_code = 0;
  self->width = width;
  self->height = height;
  self->cx = width << 14;
  self->cy = height << 14;
  self->p_sums = fen_mi_lsm::allocZeroed<fen_Int64>(self->p_env, fen_mvd2::sq(n - 1) * model.sums);
  self->p_param = fen_mi_lsm::allocZeroed<double>(self->p_env, (fen_Int64)(n - 1) * model.k);
  if (self->p_sums == nullptr || self->p_param == nullptr) {
    release(self);
    return FEN_ERROR_MALLOC;
  }
  return FEN_OK;
}

fen_Result clear(void *p, fen_Int32 k) {
  Linear *self = (Linear *)p;
  if (self == nullptr) return FEN_ERROR_PARAM;
  if (!ready(self)) return FEN_ERROR_STATE;
  const fen_Int32 n = self->ref_num, s = blockSums(self);
  if (!validFrame(n, k)) return FEN_ERROR_PARAM;
  for (fen_Int32 i = 0; i < n; i++) {
    if (i == k) continue;
    fen_Int64 *b = self->p_sums + (size_t)pairBlock(n, i < k ? i : k, i < k ? k : i) * s;
    memset(b, 0, sizeof(fen_Int64) * s);
  }
  return FEN_OK;
}

fen_Result addF32(void *p, fen_Int32 id0, fen_Int32 x0, fen_Int32 y0, fen_Int32 id1, fen_Int32 x1, fen_Int32 y1,
                  fen_Int32 weight) {
  Linear *self = (Linear *)p;
  if (self == nullptr) return FEN_ERROR_PARAM;
  if (!ready(self)) return FEN_ERROR_STATE;
  const fen_Int32 n = self->ref_num, s = blockSums(self);
  if (!fen_mvd2::validPair(n, id0, id1)) return FEN_ERROR_PARAM;
  const bool swap = id1 < id0;
  const fen_Int32 lo = swap ? id1 : id0, hi = swap ? id0 : id1;
  // Variables 1, xl, yl, xh, yh relative to the centre.
  const fen_Int64 v[5] = {1, (fen_Int64)(swap ? x1 : x0) - self->cx, (fen_Int64)(swap ? y1 : y0) - self->cy,
                          (fen_Int64)(swap ? x0 : x1) - self->cx, (fen_Int64)(swap ? y0 : y1) - self->cy};
  fen_Int64 t[kMaxSums];
  fen_Int64 wv[5];
  t[0] = weight;
  for (fen_Int32 u = 1; u < 5; u++) t[u] = wv[u] = fen_wrap::mul(weight, v[u]) >> 15;
  for (fen_Int32 i = 0; i < 10; i++) t[5 + i] = fen_wrap::mul(v[kOuter[i]], wv[kInner[i]]) >> 15;
  fen_Int64 *b = self->p_sums + (size_t)pairBlock(n, lo, hi) * s;
  for (fen_Int32 i = 0; i < s; i++) b[i] = fen_wrap::add(b[i], t[i]);
  return FEN_OK;
}

fen_Result add3DF32(void *p, fen_Int32 id0, fen_Int32 x0, fen_Int32 y0, fen_Int32 z0, fen_Int32 id1, fen_Int32 x1,
                    fen_Int32 y1, fen_Int32 z1, fen_Int32 weight) {
  using fen_mvd2::onPlane;
  if (z0 == 0 || z1 == 0) return FEN_ERROR_PARAM;
  return addF32(p, id0, onPlane(x0, z0), onPlane(y0, z0), id1, onPlane(x1, z1), onPlane(y1, z1), weight);
}

fen_Result setInitialMvec(void *p, const fen_MvecDetectMulti2_Mvec *, fen_Int32) {
  return p == nullptr ? FEN_ERROR_PARAM : FEN_OK;
}

// The normal equations of every pair into the P x P matrix A (upper
// triangle) and the right-hand side g.
void normalEquations(const Linear *self, const Model &model, double *A, double *g) {
  const fen_Int32 n = self->ref_num, k = model.k, P = k * (n - 1);
  for (fen_Int32 hi = 1; hi < n; hi++) {
    for (fen_Int32 lo = 0; lo < hi; lo++) {
      const fen_Int64 *b = self->p_sums + (size_t)pairBlock(n, lo, hi) * model.sums;
      const fen_Int32 frame[2] = {lo, hi}, sign[2] = {1, -1};
      for (fen_Int32 sa = 0; sa < 2; sa++) {
        if (frame[sa] == 0) continue;
        const fen_Int32 ra = (frame[sa] - 1) * k;
        for (fen_Int32 pa = 0; pa < k; pa++) {
          // Σ w J_a^T (base_hi - base_lo); frame 0's base is its point.
          fen_Int64 rhs = 0;
          for (fen_Int32 row = 0; row < 2; row++) {
            const Factor fa = model.J[row][pa];
            if (fa == kZero) continue;
            const Factor base_lo = lo == 0 ? (row == 0 ? kX : kY) : model.base[row];
            if (model.base[row] != kZero) rhs = fen_wrap::add(rhs, b[kSlot[variable(fa, sa)][variable(model.base[row], 1)]]);
            if (base_lo != kZero) rhs = fen_wrap::sub(rhs, b[kSlot[variable(fa, sa)][variable(base_lo, 0)]]);
          }
          g[ra + pa] += signedSum(sign[sa], rhs);
          for (fen_Int32 sb = 0; sb < 2; sb++) {
            if (frame[sb] == 0) continue;
            const fen_Int32 rb = (frame[sb] - 1) * k;
            for (fen_Int32 pb = 0; pb < k; pb++) {
              if (rb + pb < ra + pa) continue;
              fen_Int64 e = 0;
              for (fen_Int32 row = 0; row < 2; row++) {
                const Factor fa = model.J[row][pa], fb = model.J[row][pb];
                if (fa != kZero && fb != kZero) e = fen_wrap::add(e, b[kSlot[variable(fa, sa)][variable(fb, sb)]]);
              }
              A[(size_t)(ra + pa) * P + rb + pb] += signedSum(sign[sa] * sign[sb], e);
            }
          }
        }
      }
    }
  }
}

fen_Result solve(void *p) {
  Linear *self = (Linear *)p;
  if (self == nullptr) return FEN_ERROR_PARAM;
  if (!ready(self)) return FEN_ERROR_STATE;
  const Model &model = *modelOf(self->dof);
  const fen_Int32 P = model.k * (self->ref_num - 1);
  fen_Result ret = FEN_OK;
  self->failure_code = 0;
  memset(self->p_param, 0, sizeof(double) * P);
  if (P == 0) return FEN_OK;
  // Matrix and pivots, given back after the solve.
  double *A = fen_mi_lsm::allocZeroed<double>(self->p_env, (fen_Int64)P * P + P);
  if (A == nullptr) {
    self->failure_code = FEN_MVEC_DETECT_MULTI2_LSM_FAILURE;
    return FEN_ERROR_MALLOC;
  }
  double *d = A + (size_t)P * P;
  normalEquations(self, model, A, self->p_param);
  if (fen_mi_lsm::factorLdlt(A, d, P, nullptr, kPivotThreshold)) {
    fen_mi_lsm::solveLdlt(A, d, P, nullptr, self->p_param, self->p_param);
  } else {
    self->failure_code = FEN_MVEC_DETECT_MULTI2_LSM_FAILURE;
    memset(self->p_param, 0, sizeof(double) * P);
  }
  ret |= fen_free(self->p_env, A);
  return ret;
}

fen_Result getFailureCode(void *p, fen_Int32 *p_failure) {
  const Linear *self = (const Linear *)p;
  if (self == nullptr || p_failure == nullptr) return FEN_ERROR_PARAM;
  *p_failure = self->failure_code;
  return FEN_OK;
}

bool affineKind(const fen_MvecDetectMulti2_Mvec *m) {
  return m->type == 2 || m->type == 6 || m->type == 14 || m->type == 24;
}

// The inverse of the solved model in top-left coordinates; the identity
// wherever a step fails.
fen_Result outputMvec(void *p, fen_MvecDetectMulti2_Mvec *p_mvec, fen_Int32 j) {
  Linear *self = (Linear *)p;
  if (self == nullptr || p_mvec == nullptr || !affineKind(p_mvec)) return FEN_ERROR_PARAM;
  if (!ready(self)) return FEN_ERROR_STATE;
  if (!validFrame(self->ref_num, j)) return FEN_ERROR_PARAM;
  if (j == 0) return fen_MvecDetectMulti2_Mvec_setIdentity(p_mvec);
  const Model &model = *modelOf(self->dof);
  const double *param = self->p_param + (size_t)(j - 1) * model.k;
  fen_Mvec6F32 m;
  fen_Result ret = fen_Mvec6F32_setIdentity(&m);
  fen_Int32 *e = &m.a;
  for (fen_Int32 i = 0; i < model.k; i++) e[model.slot[i]] = fen_mi_lsm::toQ15(param[i]);
  if (model.dof == 2) {
    m.tx = fen_mvec::wneg(m.tx);  // the inverse translation
    m.ty = fen_mvec::wneg(m.ty);
  }
  ret |= fen_MvecDetectMulti2_Mvec_set(p_mvec, &m);
  if (model.dof != 2) fen_MvecDetectMulti2_Mvec_inv(p_mvec, p_mvec);
  if (!FEN_IS_ERROR(ret)) ret |= fen_MvecDetectMulti2_Mvec_changeOriginF32(p_mvec, p_mvec, -self->cx, -self->cy);
  if (FEN_IS_ERROR(ret)) fen_MvecDetectMulti2_Mvec_setIdentity(p_mvec);
  return FEN_OK;
}

fen_Result update(void *p, fen_Int32 k) {
  Linear *self = (Linear *)p;
  if (self == nullptr) return FEN_ERROR_PARAM;
  if (!ready(self)) return FEN_ERROR_STATE;
  const fen_Int32 n = self->ref_num, s = blockSums(self);
  if (!validFrame(n, k)) return FEN_ERROR_PARAM;
  fen_mvd2::movePairs(n, k, [&](fen_Int32 lo, fen_Int32 hi, fen_Int32 to_lo, fen_Int32 to_hi) {
    memcpy(self->p_sums + (size_t)pairBlock(n, to_lo, to_hi) * s, self->p_sums + (size_t)pairBlock(n, lo, hi) * s,
           sizeof(fen_Int64) * s);
  });
  return FEN_OK;
}

// Arena sizes of the back ends.
fen_Int64 size2(fen_Int64 n) { return 40 * fen_mvd2::sq(n - 1) + 16 * (n - 1) + 128; }
fen_Int64 size4(fen_Int64 n) { return 120 * fen_mvd2::sq(n - 1) + 32 * (n - 1) + 128; }
fen_Int64 size6(fen_Int64 n) { return 120 * fen_mvd2::sq(n - 1) + 48 * (n - 1) + 128; }
fen_Int64 temporal2(fen_Int64 n) { return 32 * fen_mvd2::sq(n - 1) + 16 * n + 112; }
fen_Int64 temporal4(fen_Int64 n) { return 128 * fen_mvd2::sq(n - 1) + 32 * n + 96; }
fen_Int64 temporal6(fen_Int64 n) { return 288 * fen_mvd2::sq(n - 1) + 48 * n + 80; }

template <fen_Int32 kDof>
constexpr fen_mvd2::LsmBackEnd backEnd(fen_Int64 (*size)(fen_Int64), fen_Int64 (*temporal)(fen_Int64)) {
  return {kDof,    sizeof(Linear), 176,      size,     temporal,       construct<kDof>, destruct,
          nullptr, init,           clear,    addF32,   add3DF32,       setInitialMvec,  solve,
          getFailureCode,          outputMvec, update};
}

}  // namespace

namespace fen_mvd2 {

const LsmBackEnd kLsm2 = backEnd<2>(size2, temporal2);
const LsmBackEnd kLsm4H = backEnd<14>(size4, temporal4);
const LsmBackEnd kLsm4V = backEnd<24>(size4, temporal4);
const LsmBackEnd kLsm6 = backEnd<6>(size6, temporal6);

}  // namespace fen_mvd2
