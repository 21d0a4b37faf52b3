// Frame processing of the multi-frame detector: slot shift, the newest
// frame's pyramid and points, the coarsest correction, and per level the
// matching and two least-squares passes with outlier rejection.
#include <string.h>

#include "core/fen_bits.h"
#include "core/fen_check.h"
#include "mvec/fen_mvec_internal.h"
#include "mvec_detect_multi2/fen_mvec_detect_multi2_internal.h"

namespace {

typedef fen_MvecDetectMulti2 Detector;
typedef fen_MvecDetectMulti2_Mvec Mvec;

// Level-0 points from which the matching of a level pays for the pool.
const fen_Int32 kPoolMinPoints = 65;
// Previous outlier share (Q15) up to which the previous frame's rejections
// are carried over.
const fen_Int32 kPrevOutlierRatioLimit = 31129;
const fen_Int64 kNearestStart = 0x40000000;
const fen_Int32 kMaxSpread = 0x800000;

struct SlotTaskArg {
  Detector *self;
  const fen_Image *p_img;  // the input (base images) or the newest coarsest level
  fen_Int32 level;
  fen_Int32 *p_out_level;  // per reference slot
};

// A pool task does not wait on the pool: the slot shrinks its frame on the
// worker itself (waiting workers could otherwise hold every thread).
fen_Result kernel_set_base_image_func(void *p, fen_Int32 j, const fen_PelContext *ctx) {
  fen_Result ret = FEN_OK;
  const SlotTaskArg *a = (const SlotTaskArg *)p;
  fen_MvecDetectMulti2_Individual *slot = a->self->p_sg + j;
  fen_Pel *pel = slot->shrink.p_pel;
  if (ctx->pel != NULL) slot->shrink.p_pel = NULL;
  FEN_CHECK(ret, fen_MvecDetectMulti2_Individual_setBaseImage( slot, a->p_img ), L_EXIT);
L_EXIT:
  slot->shrink.p_pel = pel;
  return ret;
}

fen_Result kernel_prepare_feat_pnt_matching_func(void *p, fen_Int32 j, const fen_PelContext *) {
  fen_Result ret = FEN_OK;
  const SlotTaskArg *a = (const SlotTaskArg *)p;
  FEN_CHECK(ret,
            fen_MvecDetectMulti2_Individual_prepareFeatPntMatching( a->self->p_sg + j, a->p_img, a->self->p_cur_mvec + j, a->p_out_level + j ),
            L_EXIT);
L_EXIT:
  return ret;
}

// The newest frame's level-l points copied into slot j and matched there.
fen_Result kernel_feat_pnt_matching_func(void *p, fen_Int32 j, const fen_PelContext *) {
  fen_Result ret = FEN_OK;
  const SlotTaskArg *a = (const SlotTaskArg *)p;
  Detector *self = a->self;
  const fen_Int32 l = a->level;
  FEN_CHECK(ret,
            fen_MvecDetectMulti2_FeatPntList_copy( self->p_sg[j].p_fpl + l, self->p_sg[self->index_sg].p_fpl + l ),
            L_EXIT);
  FEN_CHECK(ret,
            fen_MvecDetectMulti2_Individual_featPntMatching( self->p_sg + j, self->p_match_fpl, self->p_cur_mvec + j, l ),
            L_EXIT);
L_EXIT:
  return ret;
}

const fen_PelKernel kernel_set_base_image = fen_PelKernelFor<&kernel_set_base_image_func>();
const fen_PelKernel kernel_prepare_feat_pnt_matching = fen_PelKernelFor<&kernel_prepare_feat_pnt_matching_func>();
const fen_PelKernel kernel_feat_pnt_matching = fen_PelKernelFor<&kernel_feat_pnt_matching_func>();

// One task per reference slot, on the pool or in slot order on the caller.
fen_Result forEachReference(Detector *self, const fen_PelKernel *kernel, SlotTaskArg *arg, bool on_pool) {
  return fen_Pel_execute(on_pool ? self->p_pel : NULL, kernel, arg, self->ref_num - 1);
}

fen_FeatPnt &pointOf(Detector *self, fen_Int32 k, fen_Int32 l, fen_Int32 i) {
  return self->p_sg[k].p_fpl[l].p_feat_pnt[i];
}

fen_Result identityOf(Mvec *m) { return fen_MvecDetectMulti2_Mvec_setIdentity(m); }

// The slots advance by one; with u = 1 slot 0 (the base) stays. A detector
// of one slot has no slot 1: with u = 1 nothing moves and the only slot
// takes each new frame in place.
fen_Result update(Detector *self, fen_Int32 u) {
  fen_Result ret = FEN_OK;
  const fen_Int32 R = self->ref_num;
  if (u >= R) goto L_RESET;
  for (fen_Int32 l = 0; l <= self->start_reso; l++)
    FEN_CHECK(ret, fen_MvecDetectMulti2_Lsm_update( self->p_lsm + l, u ), L_EXIT);
  {
    fen_Image *images = self->p_sg[u].p_images;
    for (fen_Int32 i = u; i <= R - 2; i++) {
      self->p_sg[i].p_images = self->p_sg[i + 1].p_images;
      self->p_sg[i].lens_pos = self->p_sg[i + 1].lens_pos;
    }
    self->p_sg[R - 1].p_images = images;
    FEN_CHECK(ret, fen_Mvec8Real_setIdentity( &self->p_sg[R - 1].lens_pos ), L_EXIT);
  }
  for (fen_Int32 l = 0; l < self->reso_num; l++) {
    Mvec *bas = self->pp_bas_mvec[l];
    const Mvec old = bas[u];
    for (fen_Int32 i = u; i <= R - 2; i++) bas[i] = bas[i + 1];
    bas[R - 1] = old;
    if (u == 0) {
      // The base moves to the old slot 1.
      Mvec m = bas[0];
      FEN_CHECK(ret, fen_MvecDetectMulti2_Mvec_inv( &m, bas ), L_EXIT);
      FEN_CHECK(ret, identityOf( bas ), L_EXIT);
      for (fen_Int32 i = 1; i < R; i++) FEN_CHECK(ret, fen_MvecDetectMulti2_Mvec_mult( bas + i, &m, bas + i ), L_EXIT);
    }
  }
  for (fen_Int32 i = u; i <= R - 2; i++) self->p_cur_mvec[i] = self->p_cur_mvec[i + 1];
L_RESET:
  FEN_CHECK(ret, identityOf( self->p_cur_mvec + R - 1 ), L_EXIT);
  self->update_countdown = self->params.ref_update_interval;
L_EXIT:
  return ret;
}

// Every slot's lens position, in Q15 of each level, to every level's solver.
fen_Result handLensPositions(Detector *self) {
  fen_Result ret = FEN_OK;
  for (fen_Int32 j = 0; j < self->ref_num; j++) {
    const double *P = self->p_sg[j].lens_pos.m;
    for (fen_Int32 l = 0; l < self->reso_num; l++) {
      const fen_Int32 w = self->p_lsm[l].width;
      fen_Mvec8F32 m;
      FEN_CHECK(ret, fen_Mvec8F32_setIdentity( &m ), L_EXIT);
      m.m[0] = fen_mvec::toInt32(P[0] * 32768);
      m.m[4] = fen_mvec::toInt32(P[4] * 32768);
      m.m[2] = fen_mvec::toInt32(P[2] * 32768 * w / self->width);
      m.m[5] = fen_mvec::toInt32(P[5] * 32768 * w / self->width);
      FEN_CHECK(ret, fen_MvecDetectMulti2_Lsm_setLensPosition( self->p_lsm + l, &m, j ), L_EXIT);
    }
  }
L_EXIT:
  return ret;
}

// Q15 position inside the level, half_search_size + half_block_match_size
// away from the border.
bool predictionInside(const Detector *self, const fen_MvecDetectMulti2_Lsm &lsm, fen_Int32 x, fen_Int32 y) {
  const fen_Int32 g = self->params.half_search_size + self->params.half_block_match_size;
  const fen_Int32 px = x >> 15, py = y >> 15;
  return g <= px && px < lsm.width - g && g <= py && py < lsm.height - g;
}

// The first-pass weight of point i at level l: how consistently its
// matches in the older slots map to one position of the base frame.
fen_Result calc_reliability(Detector *self, fen_Int32 l, fen_Int32 i) {
  fen_Result ret = FEN_OK;
  const fen_Int32 R = self->ref_num;
  const fen_MvecDetectMulti2_Lsm &lsm = self->p_lsm[l];
  const fen_FeatPnt &p = pointOf(self, self->index_sg, l, i);
  const fen_Int64 k0 = (fen_Int64)R - 1 - self->frame_count > 0 ? (fen_Int64)R - 1 - self->frame_count : 0;
  __int128 sx = 0, sy = 0, sxx = 0, syy = 0;
  fen_Int64 c = 0, spread = 0;
  for (fen_Int32 k = (fen_Int32)k0; k <= R - 2; k++) {
    const fen_FeatPnt &q = pointOf(self, k, l, i);
    fen_Int32 xf = 0, yf = 0, x = 0, y = 0;
    if (self->p_sg[k].match_flags != 0 || q.match_x < 0 || q.match_y < 0) continue;
    FEN_CHECK(ret, fen_MvecDetectMulti2_Mvec_transF32( self->p_cur_mvec + k, &xf, &yf, p.x, p.y, lsm.width, lsm.height ),
              L_EXIT);
    if (!predictionInside(self, lsm, xf, yf)) continue;
    FEN_CHECK(ret,
              fen_MvecDetectMulti2_Mvec_transF32( self->pp_bas_mvec[l] + k, &x, &y, q.match_x, q.match_y, lsm.width, lsm.height ),
              L_EXIT);
    sx += x, sy += y, sxx += (__int128)x * x, syy += (__int128)y * y, c++;
  }
  if (c >= 2) {
    auto variance = [c](__int128 s, __int128 ss) {
      const __int128 mean = s / c, v = ss / c - mean * mean;
      return v > 0 ? v : 0;
    };
    const __int128 V = c * (variance(sx, sxx) + variance(sy, syy)) / (c - 1);
    spread = (fen_Int64)fen_isqrt(V < ((__int128)1 << 47) ? (fen_Int32)(V >> 16) : 0x7FFFFFFF) * 128;
    spread = spread > kMaxSpread ? kMaxSpread : spread;
  }
  {
    const fen_Int64 S = self->params.reliability_sensitivity;
    fen_Int64 w = 128 + (S != 0 ? (S - spread) * 128 / S : 0);
    w = w < 0 ? 0 : w > 255 ? 255 : w;
    for (fen_Int32 k = 0; k <= R - 2; k++) pointOf(self, k, l, i).weight = (fen_Int32)w;
  }
L_EXIT:
  return ret;
}

fen_Result manipulate(Detector *self, fen_Int32 k, fen_Int32 l, fen_Int32 i) {
  const fen_MvecDetectMulti2_Params &prm = self->params;
  if (prm.func_fp_manipulation == NULL) return FEN_OK;
  return prm.func_fp_manipulation(prm.p_params_fp_manipulation, &pointOf(self, k, l, i), self->p_lsm[l].width,
                                  self->p_lsm[l].height, k);
}

// Whether point i's match in the previous frame lies nearest to a point
// the previous frame rejected; such a point is down-weighted and gives no
// first-pass observation. (A point without a match there is left alone.)
fen_Result previousOutlier(Detector *self, fen_Int32 l, fen_Int32 i, bool *p_outlier) {
  fen_Result ret = FEN_OK;
  const fen_FeatPnt &m = pointOf(self, self->index_sg - 1, l, i);
  const fen_Int64 q = (fen_Int64)1 << l;
  *p_outlier = false;
  if (m.match_x < 0 || m.match_y < 0) return FEN_OK;
  {
    const fen_Int64 x = q * m.match_x + (q - 1) * 32768, y = q * m.match_y + (q - 1) * 32768;
    fen_Int64 best = kNearestStart;
    fen_Int32 weight = 255;
    for (fen_Int32 j = 0; j < self->fpl_prv_to_pr2.num; j++) {
      const fen_FeatPnt &p = self->fpl_prv_to_pr2.p_feat_pnt[j];
      const fen_Int64 dx = p.x - x, dy = p.y - y, d = (dx < 0 ? -dx : dx) + (dy < 0 ? -dy : dy);
      if (d < best) best = d, weight = p.weight;
    }
    if (weight >= 1) return FEN_OK;
  }
  *p_outlier = true;
  for (fen_Int32 k = 0; k <= self->ref_num - 2; k++) {
    fen_FeatPnt &p = pointOf(self, k, l, i);
    p.weight = p.weight * 3 / 4;
    FEN_CHECK(ret, manipulate( self, k, l, i ), L_EXIT);
  }
L_EXIT:
  return ret;
}

// A weight as the solvers take it (Q15; the hook may have set any value).
fen_Int32 solverWeight(fen_Int32 w) { return (w > 0xFFFF ? 0xFFFF : w) << 15; }

fen_Result firstPass(Detector *self, fen_Int32 l, fen_Int32 prev_ratio) {
  fen_Result ret = FEN_OK;
  const fen_Int32 R = self->ref_num, i_s = self->index_sg, num = self->p_sg[i_s].p_fpl[l].num;
  fen_MvecDetectMulti2_Lsm *lsm = self->p_lsm + l;
  const bool carry = prev_ratio <= kPrevOutlierRatioLimit && R > 2 && self->fpl_prv_to_pr2.num > 0;
  for (fen_Int32 i = 0; i < num; i++) {
    const fen_FeatPnt &p = pointOf(self, i_s, l, i);
    bool outlier = false;
    if (R > 2) FEN_CHECK(ret, calc_reliability( self, l, i ), L_EXIT);
    if (carry) FEN_CHECK(ret, previousOutlier( self, l, i, &outlier ), L_EXIT);
    if (outlier) continue;
    for (fen_Int32 k = 0; k <= R - 2; k++) {
      const fen_FeatPnt &q = pointOf(self, k, l, i);
      FEN_CHECK(ret, manipulate( self, k, l, i ), L_EXIT);
      if (self->p_sg[k].match_flags != 0 || q.match_x < 0 || q.match_y < 0 || q.weight <= 0) continue;
      FEN_CHECK(ret,
                fen_MvecDetectMulti2_Lsm_addF32( lsm, k, q.match_x, q.match_y, i_s, p.x, p.y, solverWeight(q.weight) ),
                L_EXIT);
    }
  }
L_EXIT:
  return ret;
}

// Observations farther than outlier_thresh from the first solution are
// rejected (their weight becomes 0); the rest are added again.
fen_Result secondPass(Detector *self, fen_Int32 l) {
  fen_Result ret = FEN_OK;
  const fen_Int32 R = self->ref_num, i_s = self->index_sg, num = self->p_sg[i_s].p_fpl[l].num;
  fen_MvecDetectMulti2_Lsm *lsm = self->p_lsm + l;
  fen_Int64 rejected = 0, pairs = 0, total = 0;
  FEN_CHECK(ret, fen_MvecDetectMulti2_Lsm_clear( lsm, i_s ), L_EXIT);
  for (fen_Int32 i = 0; i < num; i++) {
    const fen_FeatPnt &p = pointOf(self, i_s, l, i);
    for (fen_Int32 k = 0; k <= R - 2; k++) {
      fen_FeatPnt &q = pointOf(self, k, l, i);
      fen_Int32 px = 0, py = 0;
      if (self->p_sg[k].match_flags != 0) continue;
      pairs++;
      FEN_CHECK(ret, fen_MvecDetectMulti2_Mvec_transF32( self->p_cur_mvec + k, &px, &py, p.x, p.y, lsm->width, lsm->height ),
                L_EXIT);
      const __int128 dx = (fen_Int64)px - q.match_x, dy = (fen_Int64)py - q.match_y;
      if (q.match_x < 0 || q.match_y < 0 || q.weight < 1 || dx * dx + dy * dy > (__int128)self->params.outlier_thresh) {
        q.weight = 0;
        rejected++;
        continue;
      }
      FEN_CHECK(ret,
                fen_MvecDetectMulti2_Lsm_addF32( lsm, k, q.match_x, q.match_y, i_s, p.x, p.y, solverWeight(q.weight) ),
                L_EXIT);
      total += q.weight;
    }
  }
  {
    const fen_Int64 possible = (fen_Int64)self->sizing.max_feat_pnts_num * (R - 1);
    self->outlier_ratio = (fen_Int32)((rejected << 15) / (pairs > 1 ? pairs : 1));
    self->reliability = possible > 0 ? (fen_Int32)(total / possible) : 0;
  }
L_EXIT:
  return ret;
}

fen_Result solve(Detector *self, fen_Int32 l) {
  fen_Result ret = FEN_OK;
  fen_Int32 failure = 0;
  FEN_CHECK(ret, fen_MvecDetectMulti2_Lsm_solve( self->p_lsm + l ), L_EXIT);
  FEN_CHECK(ret, fen_MvecDetectMulti2_Lsm_getFailureCode( self->p_lsm + l, &failure ), L_EXIT);
  self->failure_code |= (fen_Uint32)failure;
L_EXIT:
  return ret;
}

// p_cur_mvec[k] = Out(k) . Out(newest)^-1 for k = 0 .. last.
fen_Result relativeToNewest(Detector *self, fen_Int32 l, fen_Int32 last) {
  fen_Result ret = FEN_OK;
  Mvec t, out;
  FEN_CHECK(ret, fen_mvd2::lensOutput( self, self->p_lsm + l, self->index_sg, &t ), L_EXIT);
  FEN_CHECK(ret, fen_MvecDetectMulti2_Mvec_inv( &t, &t ), L_EXIT);
  for (fen_Int32 k = 0; k <= last; k++) {
    FEN_CHECK(ret, fen_mvd2::lensOutput( self, self->p_lsm + l, k, &out ), L_EXIT);
    FEN_CHECK(ret, fen_MvecDetectMulti2_Mvec_mult( self->p_cur_mvec + k, &out, &t ), L_EXIT);
  }
L_EXIT:
  return ret;
}

fen_Result processLevel(Detector *self, fen_Int32 l, fen_Int32 prev_ratio) {
  fen_Result ret = FEN_OK;
  const fen_Int32 R = self->ref_num, i_s = self->index_sg;
  fen_MvecDetectMulti2_Lsm *lsm = self->p_lsm + l;
  Mvec t, m;
  SlotTaskArg arg = {self, NULL, l, NULL};
  const bool on_pool = self->p_pel != NULL && self->p_sg[i_s].p_fpl[0].num >= kPoolMinPoints;
  FEN_CHECK(ret, forEachReference( self, &kernel_feat_pnt_matching, &arg, on_pool ), L_EXIT);
  for (fen_Int32 j = 0; j <= R - 2; j++) self->failure_code |= (fen_Uint32)self->p_sg[j].match_flags;
  // The motion from the base to every frame starts each solver.
  t = self->mvec_tmp;
  FEN_CHECK(ret, fen_MvecDetectMulti2_Mvec_inv( &t, self->p_cur_mvec ), L_EXIT);
  for (fen_Int32 k = 1; k < R; k++) {
    m = self->mvec_tmp;
    FEN_CHECK(ret, fen_MvecDetectMulti2_Mvec_mult( &m, self->p_cur_mvec + k, &t ), L_EXIT);
    FEN_CHECK(ret, fen_mvd2::setLensInitial( self, lsm, k, &m ), L_EXIT);
  }
  if (self->p_sg[i_s].p_fpl[l].num == 0) goto L_EXIT;
  FEN_CHECK(ret, fen_MvecDetectMulti2_Lsm_clear( lsm, i_s ), L_EXIT);
  FEN_CHECK(ret, firstPass( self, l, prev_ratio ), L_EXIT);
  FEN_CHECK(ret, solve( self, l ), L_EXIT);
  for (fen_Int32 k = 1; k < R; k++) {
    FEN_CHECK(ret, fen_mvd2::lensOutput( self, lsm, k, &m ), L_EXIT);
    FEN_CHECK(ret, fen_mvd2::setLensInitial( self, lsm, k, &m ), L_EXIT);
  }
  FEN_CHECK(ret, relativeToNewest( self, l, R - 1 ), L_EXIT);
  FEN_CHECK(ret, secondPass( self, l ), L_EXIT);
  FEN_CHECK(ret, solve( self, l ), L_EXIT);
  FEN_CHECK(ret, relativeToNewest( self, l, R - 2 ), L_EXIT);
  for (fen_Int32 k = 1; k < R; k++) {
    FEN_CHECK(ret, fen_mvd2::lensOutput( self, lsm, k, &m ), L_EXIT);
    FEN_CHECK(ret, fen_MvecDetectMulti2_Mvec_inv( self->pp_bas_mvec[l] + k, &m ), L_EXIT);
  }
L_EXIT:
  return ret;
}

fen_Result resetMotions(Detector *self) {
  fen_Result ret = FEN_OK;
  for (fen_Int32 k = 0; k < self->ref_num; k++) {
    ret |= identityOf(self->p_cur_mvec + k);
    for (fen_Int32 l = 0; l < self->reso_num; l++) ret |= identityOf(self->pp_bas_mvec[l] + k);
  }
  ret |= identityOf(&self->mvec_base);
  ret |= identityOf(&self->mvec_base_next);
  return ret;
}

fen_Result fen_MvecDetectMulti2_addImage_Uint8(Detector *self, const fen_Image *p_img) {
  fen_Result ret = FEN_OK;
  const fen_Int32 R = self->ref_num, i_s = self->index_sg;
  const fen_Int32 prev_ratio = self->outlier_ratio;
  fen_Int32 out_level[FEN_MVEC_DETECT_MULTI2_MAX_REF_NUM] = {};
  fen_Int32 s = -1;
  self->failure_code = 0;
  self->reliability = 256;
  if (self->frame_count == 0) {
    SlotTaskArg arg = {self, p_img, 0, NULL};
    FEN_CHECK(ret, forEachReference( self, &kernel_set_base_image, &arg, true ), L_EXIT);
  } else if (--self->update_countdown <= 0) {
    FEN_CHECK(ret, update( self, self->params.index_up ), L_EXIT);
  }
  if (R > 2)
    FEN_CHECK(ret, fen_MvecDetectMulti2_FeatPntList_copy( &self->fpl_prv_to_pr2, self->p_sg[i_s - 2].p_fpl ), L_EXIT);
  self->p_sg[i_s].lens_pos = self->lens_pos;
  FEN_CHECK(ret, fen_Mvec8Real_setIdentity( &self->lens_pos ), L_EXIT);
  FEN_CHECK(ret, handLensPositions( self ), L_EXIT);
  FEN_CHECK(ret, fen_MvecDetectMulti2_Individual_setCurImage( self->p_sg + i_s, p_img ), L_EXIT);
  FEN_CHECK(ret, fen_MvecDetectMulti2_Individual_processCurImage( self->p_sg + i_s, self->p_match_fpl ), L_EXIT);
  if (R >= 2) {
    SlotTaskArg arg = {self, self->p_sg[i_s].p_images + self->reso_num - 1, 0, out_level};
    FEN_CHECK(ret,
              forEachReference( self, &kernel_prepare_feat_pnt_matching, &arg, self->params.coarsest_matching_activated != 0 ),
              L_EXIT);
    s = out_level[0];
  }
  self->start_reso = s;
  for (fen_Int32 l = s; l >= 0; l--) FEN_CHECK(ret, processLevel( self, l, prev_ratio ), L_EXIT);
  if (self->reliability <= 4) self->failure_code |= FEN_MVEC_DETECT_MULTI2_FAILURE_RELIABILITY;
  if ((self->failure_code & ~FEN_MVEC_DETECT_MULTI2_FAILURE_RELIABILITY) != 0)
    FEN_CHECK(ret, resetMotions( self ), L_EXIT);
  if (self->params.index_up == 0 && R >= 2) {
    Mvec t;
    self->mvec_base = self->mvec_base_next;
    FEN_CHECK(ret, fen_mvd2::lensOutput( self, self->p_lsm, 1, &t ), L_EXIT);
    FEN_CHECK(ret, fen_MvecDetectMulti2_Mvec_mult( &self->mvec_base_next, &t, &self->mvec_base ), L_EXIT);
  }
  self->frame_count += 1;
L_EXIT:
  return ret;
}

bool sizingUnchanged(const Detector *self) {
  const fen_MvecDetectMulti2_Params &p = self->params;
  const fen_MvecDetectMulti2_Sizing &s = self->sizing;
  return p.dof == s.dof && p.shrink_ratio == s.shrink_ratio && p.half_search_size == s.half_search_size &&
         p.half_block_match_size == s.half_block_match_size && p.max_feat_pnts_num == s.max_feat_pnts_num;
}

}  // namespace

extern "C" {

fen_Result fen_MvecDetectMulti2_addImage(fen_MvecDetectMulti2 *self, const fen_Image *p_image) {
  fen_Result ret = FEN_OK;
  fen_Image img;
  fen_construct_Image(&img, NULL);
  FEN_CHECK_COND(ret, self != NULL && p_image != NULL, FEN_ERROR_PARAM, L_EXIT);
  FEN_CHECK_COND(ret, self->initialised && sizingUnchanged(self), FEN_ERROR_STATE, L_EXIT);
  FEN_CHECK(ret, fen_Image_initSubImageY( &img, p_image, 0, 0, self->width, self->height ), L_EXIT);
  FEN_CHECK_COND(ret, img.format == FEN_IMAGE_FORMAT_UINT8, FEN_ERROR_UNSUPPORTED, L_EXIT);
  FEN_CHECK(ret, fen_MvecDetectMulti2_addImage_Uint8( self, &img ), L_EXIT);
L_EXIT:
  fen_destruct_Image(&img);
  return ret;
}

}  // extern "C"
