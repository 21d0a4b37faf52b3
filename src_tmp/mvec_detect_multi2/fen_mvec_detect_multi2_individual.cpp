// The frame slot: pyramid, the newest frame's dependency graph on the pool,
// the coarsest global search and the per-level point matching.
#include "mvec_detect_multi2/fen_mvec_detect_multi2_individual.h"

#include <string.h>

#include "core/fen_check.h"
#include "mvec/fen_mi_lsm_internal.h"
#include "mvec_detect/fen_mvec_detect_image.h"
#include "mvec_detect/fen_mvec_detect_kernels.h"
#include "mvec_detect_multi2/fen_mvec_detect_multi2_feat_pnt.h"

namespace {

typedef fen_MvecDetectMulti2_Individual Slot;

const fen_Int32 kStrengthScale = 0x4000;
// Feature-list units per level: init and response (the pick signals F_l).
const fen_Int32 kWorkEventsPerLevel = 2;

fen_Int32 levelSide(fen_Int32 side) { return (side - 2) >> 1; }

// One pyramid step of the newest frame, as bands of its rows.
struct ShrinkArg {
  fen_Image *p_dst;
  const fen_Image *p_src;
  fen_Int32 tasks;
  fen_Int32 simple;
};

// The templates of one level's points.
struct TemplateArg {
  fen_FeatPntList *p_fpl;
  const fen_Image *p_img;
  fen_MvecDetectMulti2_MatchingFeatPntList *p_mfpl;
};

// Task a of m: destination rows a h / m up to (a + 1) h / m.
fen_Result kernel_shrink_func(void *p, fen_Int32 a, const fen_PelContext *) {
  fen_Result ret = FEN_OK;
  const ShrinkArg *arg = (const ShrinkArg *)p;
  const fen_Int64 h = arg->p_dst->height, m = arg->tasks;
  const fen_RectInt32 band = {0, (fen_Int32)(a * h / m), arg->p_dst->width, (fen_Int32)((a + 1) * h / m)};
  if (arg->simple)
    FEN_CHECK(ret, fen_MvecDetectMulti2_Shrink_shrink2ForMvecDetectSimple( arg->p_dst, arg->p_src, &band ), L_EXIT);
  else
    FEN_CHECK(ret, fen_MvecDetectMulti2_Shrink_shrink2ForMvecDetect( arg->p_dst, arg->p_src, &band ), L_EXIT);
L_EXIT:
  return ret;
}

fen_Result task_set_feat_pnt_func(void *p, const fen_PelContext *) {
  fen_Result ret = FEN_OK;
  const TemplateArg *arg = (const TemplateArg *)p;
  for (fen_Int32 i = 0; i < arg->p_fpl->num; i++) {
    fen_FeatPnt &pnt = arg->p_fpl->p_feat_pnt[i];
    pnt.weight = pnt.strength;
    pnt.x <<= 15;
    pnt.y <<= 15;
  }
  FEN_CHECK(ret, fen_MvecDetectMulti2_MatchingFeatPntList_set( arg->p_mfpl, arg->p_img, arg->p_fpl ), L_EXIT);
L_EXIT:
  return ret;
}

const fen_PelKernel kernel_shrink = fen_PelKernelFor<&kernel_shrink_func>();
const fen_PelKernel task_set_feat_pnt = fen_PelKernelFor<&task_set_feat_pnt_func>();

// The scratch memory of one processCurImage call, one arena block.
struct Scratch {
  fen_PelEvent *event;  // 3 N: F_l, S_l, T_l
  fen_PelEvent *work;   // 2 N
  ShrinkArg *shrink;
  TemplateArg *tmpl;
  fen_MvecDetectMulti2_FeatPntArg *feat;
  void *block;
};

fen_Result takeScratch(fen_Env *env, fen_Int32 N, Scratch *s) {
  const size_t feat = sizeof(fen_MvecDetectMulti2_FeatPntArg) * N, shrink = sizeof(ShrinkArg) * N,
               tmpl = sizeof(TemplateArg) * N, events = sizeof(fen_PelEvent) * (3 + kWorkEventsPerLevel) * N;
  s->block = fen_mi_lsm::allocZeroed<fen_Uint8>(env, (fen_Int64)(feat + shrink + tmpl + events));
  if (s->block == nullptr) return FEN_ERROR_MALLOC;
  fen_Uint8 *p = (fen_Uint8 *)s->block;
  s->feat = (fen_MvecDetectMulti2_FeatPntArg *)p;
  s->shrink = (ShrinkArg *)(p + feat);
  s->tmpl = (TemplateArg *)(p + feat + shrink);
  s->event = (fen_PelEvent *)(p + feat + shrink + tmpl);
  s->work = s->event + 3 * N;
  return FEN_OK;
}

// Waits for every unit that was enqueued and releases its event; the
// feature images of picks that did not run are destructed. The OR of the
// units' failures and of the waits.
fen_Result drain(Slot *slot, fen_Int32 N, Scratch *s) {
  fen_Result ret = FEN_OK;
  const fen_Int32 total = (3 + kWorkEventsPerLevel) * N;
  fen_PelEvent *all = s->event;  // events and work events lie back to back
  fen_Int32 issued = 0;
  for (fen_Int32 i = 0; i < total; i++)
    if (all[i] != 0) all[issued++] = all[i];
  if (issued > 0) FEN_CHECK(ret, fen_Pel_waitForEvents( slot->p_pel, issued, all ), L_RELEASE);
L_RELEASE:
  for (fen_Int32 i = 0; i < issued; i++) ret |= fen_Pel_releaseEvent(slot->p_pel, all[i]);
  for (fen_Int32 l = 0; l < N; l++) ret |= fen_MvecDetectMulti2_FeatPnt_release(s->feat + l);
  return ret;
}

// The feature rectangle of level l from level l - 1's.
fen_RectInt32 halvedRect(const fen_RectInt32 &r, fen_Int32 w, fen_Int32 h) {
  auto clampTo = [](fen_Int32 v, fen_Int32 hi) {
    const fen_Int32 m = v > 0 ? v : 0;
    return (m < hi ? m : hi) >> 1;
  };
  return {clampTo(r.left - 1, w - 2), clampTo(r.top - 1, h - 2), clampTo(r.right, w - 2), clampTo(r.bottom, h - 2)};
}

fen_Result enqueueFeatPnts(Slot *slot, Scratch *s, fen_Int32 l, fen_Int32 n, const fen_RectInt32 &rect) {
  const fen_MvecDetectMulti2_Params *prm = slot->p_params;
  fen_MvecDetectMulti2_FeatPntArg &a = s->feat[l];
  a.p_fpl = slot->p_fpl + l;
  a.p_img = slot->p_images + l;
  a.feat_pnts_num = prm->max_feat_pnts_num;
  a.block_size = 2 * prm->half_block_match_size + 3;
  a.div_activated = prm->adaptive_feat_pnts_activated;
  a.strength_scale = kStrengthScale;
  a.window_size = prm->feat_pnt_window_size;
  a.rect = rect;
  // Level 0 waits for nothing; level l for the step S_{l-1} that builds it.
  return fen_MvecDetectMulti2_calcFeatPntListWithPel(&a, slot->p_pel, l > 0, l > 0 ? s->event + n + l - 1 : nullptr,
                                                     s->event + l, s->work + kWorkEventsPerLevel * l);
}

fen_Result enqueueTemplates(Slot *slot, Scratch *s, fen_Int32 l, fen_Int32 n,
                            fen_MvecDetectMulti2_MatchingFeatPntList *p_mfpl) {
  s->tmpl[l] = {slot->p_fpl + l, slot->p_images + l, p_mfpl + l};
  return fen_Pel_enqueueTask(slot->p_pel, &task_set_feat_pnt, s->tmpl + l, 1, s->event + l, s->event + 2 * n + l);
}

// The step that builds level l + 1, after S_{l-1} (level 0: at once).
fen_Result enqueueShrink(Slot *slot, Scratch *s, fen_Int32 l, fen_Int32 n) {
  const fen_Int64 pixels = (fen_Int64)slot->p_images[0].width * slot->p_images[0].height;
  const fen_Int32 tasks = l > 0 || pixels < FEN_MVEC_DETECT_MULTI2_SHRINK_BAND_PIXELS
                              ? 1
                              : (fen_Int32)(pixels / FEN_MVEC_DETECT_MULTI2_SHRINK_BAND_PIXELS);
  s->shrink[l] = {slot->p_images + l + 1, slot->p_images + l, tasks, slot->p_params->simple_shrink2_activated};
  return fen_Pel_enqueueKernel(slot->p_pel, &kernel_shrink, s->shrink + l, tasks, l > 0 ? 1 : 0,
                               l > 0 ? s->event + n + l - 1 : nullptr, s->event + n + l);
}

bool insideLevel(const fen_Image &img, fen_Int32 x, fen_Int32 y, fen_Int32 margin) {
  return margin <= x && x < img.width - margin && margin <= y && y < img.height - margin;
}

// The coarsest global search (see prepareFeatPntMatching).
fen_Result coarsestMatching(Slot *slot, const fen_Image *p_cur, fen_MvecDetectMulti2_Mvec *p_mvec) {
  fen_Result ret = FEN_OK;
  const fen_Image *S = slot->p_images + slot->reso_num - 1;
  const fen_Int32 w = p_cur->width, h = p_cur->height;
  fen_Int32 cx = 0, cy = 0;
  FEN_CHECK_COND(ret, fen_mvd::isUint8(p_cur) && S->width == w && S->height == h, FEN_ERROR_PARAM, L_EXIT);
  FEN_CHECK(ret, fen_MvecDetectMulti2_Mvec_trans( p_mvec, &cx, &cy, w / 2, h / 2, w, h ), L_EXIT);
  if (cx < 0 || cx >= w || cy < 0 || cy >= h) goto L_EXIT;
  {
    const fen_Int32 r = (fen_Int32)(((fen_Int64)(w < h ? w : h) * slot->coarsest_search_ratio) >> 15);
    const fen_Int32 dx0 = cx - w / 2, dy0 = cy - h / 2;
    fen_Int64 best_sad = (fen_Int64)w * h * 256, best_area = (fen_Int64)w * h;
    fen_Int32 best_dx = dx0, best_dy = dy0;
    // N(x, y) against S(x + dx, y + dy) over the overlap, abandoned once it
    // cannot beat the best mean.
    auto visit = [&](fen_Int32 dx, fen_Int32 dy) {
      const fen_Int32 x0 = dx < 0 ? -dx : 0, x1 = dx > 0 ? w - dx : w;
      const fen_Int32 y0 = dy < 0 ? -dy : 0, y1 = dy > 0 ? h - dy : h;
      if (x0 >= x1 || y0 >= y1) return;
      const fen_Int64 area = (fen_Int64)(x1 - x0) * (y1 - y0);
      fen_Int64 sad = 0;
      for (fen_Int32 y = y0; y < y1; y++) {
        const fen_Uint8 *n_row = fen_mvd::row8(p_cur, y), *s_row = fen_mvd::row8(S, y + dy) + dx;
        for (fen_Int32 x = x0; x < x1; x++) sad += n_row[x] > s_row[x] ? n_row[x] - s_row[x] : s_row[x] - n_row[x];
        if (sad * best_area >= best_sad * area) return;
      }
      best_sad = sad;
      best_area = area;
      best_dx = dx;
      best_dy = dy;
    };
    fen_mvd::spiral(r, [&](fen_Int32 i, fen_Int32 j) { visit(dx0 + i, dy0 + j); });
    if (best_sad * 32768 / best_area >= slot->coarsest_fail_thresh) {
      slot->match_flags |= FEN_MVEC_DETECT_MULTI2_COARSEST_FAILED;
    } else {
      FEN_CHECK(ret, fen_MvecDetectMulti2_Mvec_shiftF32( p_mvec, p_mvec, (best_dx - dx0) * 32768, (best_dy - dy0) * 32768 ),
                L_EXIT);
    }
  }
L_EXIT:
  return ret;
}

}  // namespace

extern "C" {

fen_Int32 fen_MvecDetectMulti2_Individual_getBufferSize(const fen_RectInt32 *p_rect, fen_Int32 s, fen_Int32 levels,
                                                        fen_Int32 half_search_size, fen_Int32 half_block_match_size,
                                                        fen_Int32 n) {
  if (p_rect == nullptr || s < 1 || levels < 0 || n < 0) return -1;
  const fen_Int32 rw = p_rect->right - p_rect->left, rh = p_rect->bottom - p_rect->top;
  const fen_Int32 match = fen_MvecDetectMulti2_Matching_getBufferSize(half_search_size, half_block_match_size);
  const fen_Int32 shrink = fen_MvecDetectMulti2_Shrink_getBufferSize(rw, rh, s);
  if (match < 0 || shrink < 0) return -1;
  fen_Int64 size = (44 * (fen_Int64)n + 88) * levels + match + 128 + shrink;
  for (fen_Int32 l = 0, w = rw / s, h = rh / s; l < levels; l++, w = levelSide(w), h = levelSide(h))
    size += fen_Image_getSize(w, h, FEN_IMAGE_FORMAT_UINT8, 0);
  return size > 0x7FFFFFFF ? -1 : (fen_Int32)size;
}

fen_Int32 fen_MvecDetectMulti2_Individual_getBufferSizeTemporal(const fen_RectInt32 *p_rect, fen_Int32 s, fen_Int32 n) {
  if (p_rect == nullptr || s < 1 || n < 0) return -1;
  const fen_Int64 size = 44 * (fen_Int64)n + 1152 +
                         fen_MvecDetectMulti2_getFeatImageSize((p_rect->right - p_rect->left) / s,
                                                               (p_rect->bottom - p_rect->top) / s, n);
  return size > 0x7FFFFFFF ? -1 : (fen_Int32)size;
}

fen_Result fen_construct_MvecDetectMulti2_Individual(fen_MvecDetectMulti2_Individual *slot, fen_Env *p_env) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(slot != nullptr, FEN_ERROR_PARAM);
  memset(slot, 0, sizeof *slot);
  slot->p_env = p_env;
  slot->coarsest_search_ratio = 0x2000;
  slot->coarsest_fail_thresh = 0x40000000;
  FEN_CHECK(ret, fen_construct_MvecDetectMulti2_Matching( &slot->match, p_env ), L_EXIT);
  FEN_CHECK(ret, fen_construct_MvecDetectMulti2_Shrink( &slot->shrink, p_env ), L_EXIT);
  FEN_CHECK(ret, fen_Mvec8Real_setIdentity( &slot->lens_pos ), L_EXIT);
L_EXIT:
  return ret;
}

fen_Result fen_destruct_MvecDetectMulti2_Individual(fen_MvecDetectMulti2_Individual *slot) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(slot != nullptr, FEN_ERROR_PARAM);
  if (slot->p_env == nullptr) return FEN_OK;  // never constructed
  FEN_CHECK(ret, fen_MvecDetectMulti2_Individual_memClear( slot ), L_EXIT);
  FEN_CHECK(ret, fen_destruct_MvecDetectMulti2_Shrink( &slot->shrink ), L_EXIT);
L_EXIT:
  return ret;
}

fen_Result fen_MvecDetectMulti2_Individual_memClear(fen_MvecDetectMulti2_Individual *slot) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(slot != nullptr, FEN_ERROR_PARAM);
  for (fen_Int32 l = 0; l < slot->reso_num; l++) {
    if (slot->p_images != nullptr) ret |= fen_destruct_Image(slot->p_images + l);
    if (slot->p_fpl != nullptr) ret |= fen_destruct_FeatPntList(slot->p_fpl + l);
  }
  ret |= fen_mi_lsm::release(slot->p_env, &slot->p_images);
  ret |= fen_mi_lsm::release(slot->p_env, &slot->p_fpl);
  ret |= fen_destruct_MvecDetectMulti2_Matching(&slot->match);
  slot->reso_num = 0;
  return ret;
}

fen_Result fen_MvecDetectMulti2_Individual_init(fen_MvecDetectMulti2_Individual *slot, fen_Int32 width,
                                                fen_Int32 height, const fen_MvecDetectMulti2_Params *p_params) {
  fen_Result ret = FEN_OK;
  fen_Int32 levels = 0;
  FEN_REQUIRE(slot != nullptr && p_params != nullptr && width >= 0 && height >= 0 && p_params->reso_num >= 1 &&
                  p_params->shrink_ratio >= 1,
              FEN_ERROR_PARAM);
  slot->p_params = p_params;
  FEN_CHECK(ret, fen_MvecDetectMulti2_Individual_memClear( slot ), L_EXIT);
  slot->width = width;
  slot->height = height;
  if (slot->slot_rect.left >= slot->slot_rect.right || slot->slot_rect.top >= slot->slot_rect.bottom)
    slot->slot_rect = {0, 0, width, height};
  levels = p_params->reso_num;
  FEN_CHECK(ret, fen_MvecDetectMulti2_Matching_init( &slot->match, p_params ), L_EXIT);
  FEN_CHECK(ret, fen_MvecDetectMulti2_Shrink_setPel( &slot->shrink, slot->p_pel ), L_EXIT);
  FEN_CHECK(ret, fen_MvecDetectMulti2_Shrink_setMultistageShrinkActivated( &slot->shrink, FEN_TRUE ), L_EXIT);
  FEN_CHECK(ret, fen_MvecDetectMulti2_Shrink_init( &slot->shrink, width, height, p_params->shrink_ratio ), L_EXIT);
  slot->p_images = fen_mi_lsm::allocZeroed<fen_Image>(slot->p_env, levels);
  slot->p_fpl = fen_mi_lsm::allocZeroed<fen_FeatPntList>(slot->p_env, levels);
  FEN_CHECK_VALUE(ret, slot->p_images != NULL && slot->p_fpl != NULL, FEN_ERROR_MALLOC, L_CLEAR);
  slot->reso_num = levels;
  {
    const fen_RectInt32 &r = slot->slot_rect;
    fen_Int32 w = (r.right - r.left) / p_params->shrink_ratio, h = (r.bottom - r.top) / p_params->shrink_ratio;
    for (fen_Int32 l = 0; l < levels; l++, w = levelSide(w), h = levelSide(h)) {
      FEN_CHECK(ret, fen_construct_Image( slot->p_images + l, slot->p_env ), L_CLEAR);
      FEN_CHECK(ret, fen_Image_init( slot->p_images + l, w, h, NULL, FEN_IMAGE_FORMAT_UINT8 ), L_CLEAR);
      FEN_CHECK(ret, fen_construct_FeatPntList( slot->p_fpl + l, p_params->max_feat_pnts_num, slot->p_env ), L_CLEAR);
    }
  }
  slot->match_flags = 0;
  goto L_EXIT;
L_CLEAR:
  ret |= fen_MvecDetectMulti2_Individual_memClear(slot);
L_EXIT:
  return ret;
}

fen_Result fen_MvecDetectMulti2_Individual_setCurImage(fen_MvecDetectMulti2_Individual *slot, const fen_Image *p_image) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(slot != nullptr && p_image != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(slot->reso_num >= 1, FEN_ERROR_STATE);
  FEN_CHECK(ret, fen_MvecDetectMulti2_Shrink_shrink( &slot->shrink, slot->p_images, p_image ), L_EXIT);
  if (slot->p_params->func_lens != nullptr)
    FEN_CHECK(ret, slot->p_params->func_lens( slot->p_params->p_lens, slot->p_images ), L_EXIT);
L_EXIT:
  return ret;
}

fen_Result fen_MvecDetectMulti2_Individual_setBaseImage(fen_MvecDetectMulti2_Individual *slot, const fen_Image *p_image) {
  fen_Result ret = FEN_OK;
  FEN_CHECK(ret, fen_MvecDetectMulti2_Individual_setCurImage( slot, p_image ), L_EXIT);
  for (fen_Int32 l = 0; l + 1 < slot->reso_num; l++)
    FEN_CHECK(ret, fen_ImageUint8_shrink2ForMvecDetect( slot->p_images + l + 1, slot->p_images + l ), L_EXIT);
  if (slot->p_params->coarsest_matching_activated) {
    fen_Image *coarsest = slot->p_images + slot->reso_num - 1;
    FEN_CHECK(ret, fen_ImageUint8_calcLocalY( coarsest, coarsest ), L_EXIT);
  }
L_EXIT:
  return ret;
}

fen_Result fen_MvecDetectMulti2_Individual_processCurImage(fen_MvecDetectMulti2_Individual *slot,
                                                           fen_MvecDetectMulti2_MatchingFeatPntList *p_mfpl) {
  fen_Result ret = FEN_OK;
  Scratch s{};
  FEN_REQUIRE(slot != nullptr && p_mfpl != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(slot->reso_num >= 1, FEN_ERROR_STATE);
  const fen_MvecDetectMulti2_Params *prm = slot->p_params;
  const fen_Int32 N = slot->reso_num, C = prm->coarsest_matching_activated ? 1 : 0, n = N - C;
  const fen_Image &level0 = slot->p_images[0];
  {
    // The feature rectangle at level 0: feat_pnt_rect shrunk, rounded outwards.
    const fen_RectInt32 &f = prm->feat_pnt_rect;
    const fen_Int32 s_r = prm->shrink_ratio;
    if (f.left < f.right && f.top < f.bottom) {
      const fen_Int64 right = ((fen_Int64)f.right + s_r - 1) / s_r, bottom = ((fen_Int64)f.bottom + s_r - 1) / s_r;
      slot->feat_rect = {f.left / s_r, f.top / s_r, (fen_Int32)(right < level0.width ? right : level0.width),
                         (fen_Int32)(bottom < level0.height ? bottom : level0.height)};
    } else {
      slot->feat_rect = {0, 0, level0.width, level0.height};
    }
  }
  FEN_CHECK(ret, takeScratch( slot->p_env, N, &s ), L_EXIT);
  {
    fen_RectInt32 rect = slot->feat_rect;
    for (fen_Int32 l = 0; l < N; l++) {
      if (l > 0) rect = halvedRect(s.feat[l - 1].rect, slot->p_images[l - 1].width, slot->p_images[l - 1].height);
      if (l < n) {
        FEN_CHECK(ret, enqueueFeatPnts( slot, &s, l, n, rect ), L_DRAIN);
      }
      if (l + 1 < N) FEN_CHECK(ret, enqueueShrink( slot, &s, l, n ), L_DRAIN);
      if (l < n) FEN_CHECK(ret, enqueueTemplates( slot, &s, l, n, p_mfpl ), L_DRAIN);
    }
  }
L_DRAIN:
  ret |= drain(slot, N, &s);
  if (!FEN_IS_ERROR(ret) && C) {
    fen_Image *coarsest = slot->p_images + N - 1;
    FEN_CHECK(ret, fen_ImageUint8_calcLocalY( coarsest, coarsest ), L_FREE);
  }
L_FREE:
  ret |= fen_mi_lsm::release(slot->p_env, &s.block);
  if (!FEN_IS_ERROR(ret)) {
    FEN_CHECK_COND(ret, level0.p_dat != NULL, FEN_ERROR_STATE, L_EXIT);
    slot->match_flags = 0;
  }
L_EXIT:
  return ret;
}

fen_Result fen_MvecDetectMulti2_Individual_prepareFeatPntMatching(fen_MvecDetectMulti2_Individual *slot,
                                                                  const fen_Image *p_cur_img,
                                                                  fen_MvecDetectMulti2_Mvec *p_mvec,
                                                                  fen_Int32 *p_start_level) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(slot != nullptr && p_cur_img != nullptr && p_mvec != nullptr && p_start_level != nullptr,
              FEN_ERROR_PARAM);
  FEN_REQUIRE(slot->reso_num >= 1, FEN_ERROR_STATE);
  slot->match_flags = 0;
  FEN_CHECK(ret, fen_MvecDetectMulti2_Mvec_setBase( p_mvec, p_mvec, slot->reso_num - 1 ), L_EXIT);
  if (!slot->p_params->coarsest_matching_activated) {
    *p_start_level = slot->reso_num - 1;
    goto L_EXIT;
  }
  FEN_CHECK(ret, coarsestMatching( slot, p_cur_img, p_mvec ), L_EXIT);
  *p_start_level = slot->reso_num - 2;
L_EXIT:
  return ret;
}

fen_Result fen_MvecDetectMulti2_Individual_featPntMatching(fen_MvecDetectMulti2_Individual *slot,
                                                           const fen_MvecDetectMulti2_MatchingFeatPntList *p_mfpl,
                                                           fen_MvecDetectMulti2_Mvec *p_mvec, fen_Int32 l) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(slot != nullptr && p_mfpl != nullptr && p_mvec != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(0 <= l && l < slot->reso_num, FEN_ERROR_PARAM);
  {
    const fen_Image &img = slot->p_images[l];
    const fen_FeatPntList &list = slot->p_fpl[l];
    const fen_MvecDetectMulti2_MatchingFeatPntList &tmpl = p_mfpl[l];
    const fen_Int32 margin = slot->p_params->half_search_size + slot->p_params->half_block_match_size;
    if (l + 1 < slot->reso_num) FEN_CHECK(ret, fen_MvecDetectMulti2_Mvec_upscale( p_mvec, p_mvec ), L_EXIT);
    FEN_CHECK(ret, fen_MvecDetectMulti2_Matching_setImage( &slot->match, &img ), L_EXIT);
    for (fen_Int32 i = 0; i < list.num && i < tmpl.num; i++) {
      fen_FeatPnt *p_pnt = list.p_feat_pnt + i;
      fen_Int32 px = 0, py = 0;
      FEN_CHECK(ret,
                fen_MvecDetectMulti2_Mvec_trans( p_mvec, &px, &py, (p_pnt->x + 0x4000) >> 15, (p_pnt->y + 0x4000) >> 15, img.width, img.height ),
                L_EXIT);
      if (!insideLevel(img, px, py, margin)) {
        p_pnt->match_x = p_pnt->match_y = FEN_MVEC_DETECT_MULTI2_MATCH_REJECTED;
        continue;
      }
      p_pnt->match_x = px << 15;
      p_pnt->match_y = py << 15;
      FEN_CHECK(ret, fen_MvecDetectMulti2_Matching_process( &slot->match, tmpl.p_feat_pnt + i, p_pnt ), L_EXIT);
    }
  }
L_EXIT:
  return ret;
}

}  // extern "C"
