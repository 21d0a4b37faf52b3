// SoftGyro tracker: the six motion-fitting methods and the level-0 refit.
#include "fen_check.h"
#include "fen_raw_double.h"
#include "soft_gyro/fen_soft_gyro_internal.h"
#include "soft_gyro/fen_soft_gyro_tracker.h"
#include "soft_gyro/fen_soft_gyro_util.h"

using fen_sg::isTracked;
using fen_sg::toQ15;

namespace {

using List = fen_SoftGyroFPList;

// Redraws allowed for one sample of method 2: the seed sequence is not a
// permutation and may cycle over untracked points only.
constexpr fen_Int32 kMaxRedraws = 1024;

fen_Int32 clampQ(fen_Int32 q, fen_Int32 lo) { return (q < lo ? lo : q > 127 ? 127 : q) * 256; }

// A Q15 tracked position at 1/32-pixel resolution, in pixels.
double at32(fen_Int32 p) { return (double)(p >> 15) + (double)((p >> 10) & 31) / 32.0; }

// Starts image 1 from *p_start, solves and reads image 1 back into *p_out
// (also after a failure). *p_ok when the solver reports success.
fen_Result solveFrom(fen_MILsm *lsm, const fen_Mvec8Real *p_start, fen_Mvec8Real *p_out, bool *p_ok) {
  fen_Int32 failure = 1;
  fen_Result ret = fen_MILsm_setInitialMvecReal(lsm, p_start, 1);
  const fen_Result solved = fen_MILsm_solve(lsm);
  ret |= solved;
  ret |= fen_MILsm_getFailureCode(lsm, &failure);
  ret |= fen_MILsm_outputMvecReal(lsm, p_out, 1);
  *p_ok = !FEN_IS_ERROR(solved) && failure == 0;
  return ret;
}

// Solves from *p_m into *p_m; bit 4 on failure.
fen_Result solveInPlace(fen_SoftGyro *sg, fen_MILsm *lsm, fen_Mvec8Real *p_m) {
  bool ok;
  const fen_Mvec8Real start = *p_m;
  const fen_Result ret = solveFrom(lsm, &start, p_m, &ok);
  if (!ok) sg->failure_code |= FEN_SOFT_GYRO_FAILURE_FIT;
  return ret;
}

// Methods 0, 1 and 4: every tracked point once.
fen_Result fitPlain(fen_SoftGyro *sg, fen_Mvec8Real *p_m, List *l, fen_MILsm *lsm, fen_Int32 method) {
  fen_Result ret = fen_MILsm_clear(lsm);
  for (fen_Int32 i = 0; i < l->num; ++i) {
    if (!isTracked(l, i)) continue;
    if (method == 1) {
      ret |= fen_MILsm_addF32(lsm, 0, toQ15(l->x[i]), toQ15(l->y[i]), 1, l->pos_x[i], l->pos_y[i],
                              clampQ(l->quality[i], 0));
      l->inlier[i] = 1;
    } else if (method == 4) {
      double w = 1.0;
      const fen_Uint32 acc = (fen_Uint32)l->history[2 * i], count = (fen_Uint32)l->history[2 * i + 1];
      if (l->update_num > 2 && count > 0 && acc / count < 255) w = 256.0 - acc / count;
      ret |= fen_MILsm_addReal(lsm, 0, l->x[i], l->y[i], 1, at32(l->pos_x[i]), at32(l->pos_y[i]), w);
    } else {
      ret |= fen_MILsm_add(lsm, 0, l->x[i], l->y[i], 1, l->pos_x[i] >> 15, l->pos_y[i] >> 15, 1);
    }
  }
  return ret | solveInPlace(sg, lsm, p_m);
}

// Method 2: 256 rounds of up to 16 random tracked points; the candidate
// that puts the most points within one pixel wins.
fen_Result fitRandom(fen_SoftGyro *sg, fen_Mvec8Real *p_m, List *l, fen_MILsm *lsm) {
  fen_Result ret = FEN_ERROR_UNSUPPORTED;
  fen_Int32 tracked = 0;
  for (fen_Int32 i = 0; i < l->num; ++i) tracked += isTracked(l, i);
  const fen_Int32 draws = tracked < 16 ? tracked : 16;
  fen_Uint32 seed = sg->seed;
  fen_Int32 best_count = 0;
  fen_Mvec8Real best;
  for (fen_Int32 round = 0; round < 256 && tracked > 0; ++round) {
    ret |= fen_MILsm_clear(lsm);
    for (fen_Int32 d = 0; d < draws; ++d) {
      fen_Int32 idx = 0;
      for (fen_Int32 a = 0; a < kMaxRedraws; ++a) {
        idx = (fen_Int32)(seed % (fen_Uint32)l->num);
        seed = seed + seed * seed + 1;
        if (isTracked(l, idx)) break;
      }
      if (!isTracked(l, idx)) break;
      ret |= fen_MILsm_addReal(lsm, 0, l->x[idx], l->y[idx], 1, at32(l->pos_x[idx]), at32(l->pos_y[idx]), 1.0);
    }
    fen_Mvec8Real cand;
    bool ok;
    ret |= solveFrom(lsm, p_m, &cand, &ok);
    if (!ok) continue;
    fen_Int32 count = 0;
    for (fen_Int32 i = 0; i < l->num; ++i) {
      if (!isTracked(l, i)) continue;
      fen_Int32 qx, qy;
      fen_Mvec8Real_trans2D(&cand, &qx, &qy, l->x[i], l->y[i]);
      const fen_Int64 dx = (fen_Int64)(l->pos_x[i] >> 10) - 32LL * qx, dy = (fen_Int64)(l->pos_y[i] >> 10) - 32LL * qy;
      count += dx * dx + dy * dy < 1024;
    }
    if (count > best_count) best_count = count, best = cand;
  }
  sg->seed = seed;
  if (best_count > 0) {
    *p_m = best;
  } else {
    fen_Mvec8Real_setIdentity(p_m);
    sg->failure_code |= FEN_SOFT_GYRO_FAILURE_FIT;
  }
  return ret;
}

// A point of method 3 in Q15: base and tracked position, in ideal
// coordinates when the list has a lens model. False when a mapped point
// falls within 3 pixels of the border.
bool method3Point(const List *l, fen_Int32 i, bool ideal, fen_Int32 w, fen_Int32 h, fen_Int32 *p) {
  if (!ideal) {
    p[0] = toQ15(l->x[i]), p[1] = toQ15(l->y[i]), p[2] = l->pos_x[i], p[3] = l->pos_y[i];
    return true;
  }
  const double inv = 1.0 / (0.5 * fen_RawDouble_hypot(w, h));
  double bx, by, tx, ty;
  l->distort_func(l->distort_arg, &bx, &by, l->x[i], l->y[i], w, h, inv);
  l->distort_func(l->distort_arg, &tx, &ty, l->pos_x[i] >> 15, l->pos_y[i] >> 15, w, h, inv);
  const double v[4] = {bx, by, tx, ty};
  for (int k = 0; k < 4; ++k) {
    p[k] = fen_sg::truncSat(v[k] * 32768.0);
    const fen_Int64 size = (k & 1) ? h : w;
    if (p[k] < 3 * 32768 || p[k] >= size * 32768 - 3 * 32768) return false;
  }
  return true;
}

// Methods 3 and 5: a fit on every point, then one from it on the points the
// first explains (second(candidate) adds those). A failed first fit leaves
// *p_m as it was; bit 4 for either failure.
template <typename First, typename Second>
fen_Result fitTwice(fen_SoftGyro *sg, fen_MILsm *lsm, fen_Mvec8Real *p_m, First first, Second second) {
  fen_Result ret = fen_MILsm_clear(lsm);
  ret |= first();
  fen_Mvec8Real cand;
  bool ok;
  ret |= solveFrom(lsm, p_m, &cand, &ok);
  if (!ok) {
    sg->failure_code |= FEN_SOFT_GYRO_FAILURE_FIT;
    return ret;
  }
  ret |= fen_MILsm_clear(lsm);
  ret |= second(cand);
  *p_m = cand;
  return ret | solveInPlace(sg, lsm, p_m);
}

// Method 3: all tracked points, then again only those near the first fit.
fen_Result fitTwoPass(fen_SoftGyro *sg, fen_Mvec8Real *p_m, List *l, fen_MILsm *lsm, fen_Int32 w, fen_Int32 h) {
  const bool ideal = sg->distort_arg != nullptr && l->distort_arg != nullptr && l->distort_func != nullptr;
  auto add = [&](fen_Int32 i, const fen_Int32 *p) {
    return fen_MILsm_addF32(lsm, 0, p[0], p[1], 1, p[2], p[3], clampQ(l->quality[i], -127));
  };
  auto first = [&] {
    fen_Result ret = FEN_OK;
    fen_Int32 p[4];
    for (fen_Int32 i = 0; i < l->num; ++i)
      if (isTracked(l, i) && method3Point(l, i, ideal, w, h, p)) ret |= add(i, p);
    return ret;
  };
  auto second = [&](const fen_Mvec8Real &cand) {
    fen_Result ret = FEN_OK;
    fen_Int32 p[4];
    for (fen_Int32 i = 0; i < l->num; ++i) {
      l->inlier[i] = 0;
      if (!isTracked(l, i) || !method3Point(l, i, ideal, w, h, p)) continue;
      fen_Int32 px, py;
      fen_Mvec8Real_trans2DF32(&cand, &px, &py, p[0], p[1]);
      const fen_Int64 dx = ((fen_Int64)p[2] - px) >> 10, dy = ((fen_Int64)p[3] - py) >> 10;
      const fen_Int64 d2 = dx * dx + dy * dy;
      if (ideal ? d2 >= 6144 : (d2 >> 10) >= sg->inlier_th) continue;
      ret |= add(i, p);
      l->inlier[i] = 1;
    }
    return ret;
  };
  return fitTwice(sg, lsm, p_m, first, second);
}

// Method 5: the points of this level and of every finer-than-coarsest level
// above it, scaled to this level, fitted twice.
fen_Result fitLevels(fen_SoftGyro *sg, fen_Mvec8Real *p_m, List *l, fen_MILsm *lsm, fen_Int32 level) {
  // The full-resolution list (level -1) stands alone.
  const fen_Int32 first_level = level < 0 ? 0 : level, last_level = level < 0 ? 0 : sg->reso_num - 2;
  auto each = [&](auto visit) {
    fen_Result ret = FEN_OK;
    for (fen_Int32 j = first_level; j <= last_level; ++j) {
      List *lj = level < 0 || j == level ? l : &sg->fp_lists[j];
      for (fen_Int32 k = 0; k < lj->num; ++k)
        if (isTracked(lj, k)) ret |= visit(lj, k, j - first_level);
    }
    return ret;
  };
  auto add = [&](List *lj, fen_Int32 k, fen_Int32 s) {
    const double f = (double)(1LL << s);
    return fen_MILsm_addReal(lsm, 0, lj->x[k] * f, lj->y[k] * f, 1, at32(lj->pos_x[k]) * f, at32(lj->pos_y[k]) * f,
                             lj->quality[k]);
  };
  auto second = [&](const fen_Mvec8Real &cand) {
    return each([&](List *lj, fen_Int32 k, fen_Int32 s) -> fen_Result {
      fen_Int32 px, py;
      fen_Mvec8Real_trans2DF32(&cand, &px, &py, toQ15(lj->x[k] << s), toQ15(lj->y[k] << s));
      const fen_Int64 dx = ((fen_Int64)(lj->pos_x[k] >> 10) << s) - (px >> 10);
      const fen_Int64 dy = ((fen_Int64)(lj->pos_y[k] >> 10) << s) - (py >> 10);
      if (dx * dx + dy * dy > 2047) return FEN_OK;
      lj->inlier[k] = 1;
      return add(lj, k, s);
    });
  };
  return fitTwice(sg, lsm, p_m, [&] { return each(add); }, second);
}

}  // namespace

extern "C" {

fen_Result fen_SoftGyro_fit(fen_SoftGyro *sg, fen_Mvec8Real *p_m, fen_SoftGyroFPList *list, fen_MILsm *lsm,
                            fen_Int32 level, fen_Int32 width, fen_Int32 height) {
  switch (sg->lsm_method) {
    case 1:
    case 4:
      return fitPlain(sg, p_m, list, lsm, sg->lsm_method);
    case 2:
      return fitRandom(sg, p_m, list, lsm);
    case 3:
      return fitTwoPass(sg, p_m, list, lsm, width, height);
    case 5:
      return fitLevels(sg, p_m, list, lsm, level);
    default:
      return fitPlain(sg, p_m, list, lsm, 0);
  }
}

fen_Result fen_SoftGyro_recalcMvec(fen_SoftGyro *sg, fen_Mvec8Real *p_mvec, fen_Int32 type) {
  FEN_REQUIRE(sg != nullptr && p_mvec != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(sg->state == 2, FEN_ERROR_STATE);
  const fen_SoftGyroFPList *l = &sg->fp_lists[0];
  const fen_Image &l0 = sg->cur_pyramid[0];
  fen_MILsm lsm;
  fen_Mvec8Real m;
  bool ok = false;
  fen_construct_MILsm(&lsm, sg->p_env);
  fen_Result ret = FEN_OK;
  FEN_CHECK(ret, fen_MILsm_init(&lsm, type, 2), L_EXIT);
  ret |= fen_MILsm_setCameraParam(&lsm, l0.width, l0.height, sg->view_angle);
  for (fen_Int32 i = 0; i < l->num; ++i)
    if (isTracked(l, i) && l->inlier[i])
      ret |= fen_MILsm_addF32(&lsm, 0, toQ15(l->x[i]), toQ15(l->y[i]), 1, l->pos_x[i], l->pos_y[i],
                              clampQ(l->quality[i], -127));
  ret |= solveFrom(&lsm, &sg->mvec, &m, &ok);
  if (ok)
    ret |= fen_SoftGyroUtil_similarTransform(p_mvec, &m, &sg->rect, 0, sg->shrink_ratio);
  else
    sg->failure_code |= FEN_SOFT_GYRO_FAILURE_FIT;
L_EXIT:
  return ret | fen_destruct_MILsm(&lsm);
}

}  // extern "C"
