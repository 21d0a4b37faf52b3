// Feature-point matching: templates, the spiral SAD search with brightness
// compensation, and the subpixel step.
#include "mvec_detect_multi2/fen_mvec_detect_multi2_matching.h"

#include <string.h>

#include "mvec/fen_mi_lsm_internal.h"
#include "mvec_detect/fen_mvec_detect_kernels.h"

namespace {

typedef fen_MvecDetectMulti2_MatchingFeatPnt Template;
typedef fen_MvecDetectMulti2_Matching Matcher;

// Buffers carry 15 spare bytes, as the vector kernels of the target read
// whole registers past a block's end.
const fen_Int32 kSpare = 15;

bool validHalfBlock(fen_Int32 b) { return b == 2 || b == 3; }
bool validHalfSearch(fen_Int32 s) { return s >= 0 && s <= FEN_MVEC_DETECT_MULTI2_MAX_HALF_SEARCH_SIZE; }
fen_Int32 offsetStride(fen_Int32 s) { return (2 * s + 16) / 16 * 16; }
fen_Int32 roundQ15(fen_Int32 v) { return (fen_Int32)(((fen_Int64)v + 0x4000) >> 15); }

// Two's-complement truncation without overflow traps.
fen_Int32 w32(fen_Int64 v) { return (fen_Int32)(fen_Uint32)(fen_Uint64)v; }
fen_Int16 w16(fen_Int32 v) { return (fen_Int16)(fen_Uint16)(fen_Uint32)v; }
fen_Int32 sat16(fen_Int32 v) { return v < -32768 ? -32768 : v > 32767 ? 32767 : v; }

using fen_mi_lsm::allocZeroed;
using fen_mi_lsm::release;

// ---- Kernels, one instance per block side N -----------------------------------

template <int N>
fen_Int32 blockCost(const fen_Uint8 *p_block, fen_Int32 w, const fen_Uint8 *p_template, fen_Int32 e) {
  fen_Int32 cost = 0;
  for (int r = 0; r < N; r++) {
    for (int c = 0; c < N; c++) {
      const fen_Int32 d = (p_block[r * w + c] - p_template[r * N + c]) - e;
      cost += d < 0 ? -d : d;
    }
  }
  return cost;
}

// 5 x 5: 2 sat16((4 (B - T) 20968 + 0x4000) >> 15); 7 x 7: 2 (B - T) and
// 21392. About 128 (B - T) / N^2: the mean brightness difference in Q7.
template <int N>
void offsetMap(const fen_Uint16 *p_table, fen_Int32 w, fen_Int32 s_num, fen_Int32 t, fen_Int16 *p_map,
               fen_Int32 stride) {
  const fen_Int32 tw = w + 1;
  const fen_Int32 mul = N == 5 ? 4 : 2, k = N == 5 ? 20968 : 21392;
  for (fen_Int32 i = 0; i < s_num; i++) {
    for (fen_Int32 j = 0; j < s_num; j++) {
      const fen_Uint16 box = (fen_Uint16)(p_table[(i + N) * tw + j + N] - p_table[i * tw + j + N] -
                                          p_table[(i + N) * tw + j] + p_table[i * tw + j]);
      const fen_Int16 diff = w16(mul * (fen_Int32)w16(box - t));
      p_map[i * stride + j] = w16(2 * sat16((diff * k + 0x4000) >> 15));
    }
  }
}

// Ex = sum gx (128 (block - template)) - a Sgx (Ey alike), then
// u = -(I Ex) >> 15 with I the inverse Hessian: products in full width, so
// that a step of a pixel or more is seen as such instead of wrapping around.
template <int N>
void subpixel(const fen_Uint8 *p_block, fen_Int32 w, const Template *p_tmpl, fen_Int32 a, fen_Int32 *p_ux,
              fen_Int32 *p_uy) {
  fen_Int64 ex = 0, ey = 0;
  for (int r = 0; r < N; r++) {
    for (int c = 0; c < N; c++) {
      const fen_Int32 d = 128 * (p_block[r * w + c] - p_tmpl->p_template[r * N + c]);
      ex += (fen_Int64)p_tmpl->p_gx[r * N + c] * d;
      ey += (fen_Int64)p_tmpl->p_gy[r * N + c] * d;
    }
  }
  ex -= (fen_Int64)a * p_tmpl->sgx;
  ey -= (fen_Int64)a * p_tmpl->sgy;
  const __int128 ux = (-(__int128)p_tmpl->ixx * ex - (__int128)p_tmpl->ixy * ey) >> 15;
  const __int128 uy = (-(__int128)p_tmpl->ixy * ex - (__int128)p_tmpl->iyy * ey) >> 15;
  // Steps beyond the 32-bit range are far beyond a pixel: keep them so.
  *p_ux = ux > 0x7FFFFFFF ? 0x7FFFFFFF : ux < -0x7FFFFFFF ? -0x7FFFFFFF : (fen_Int32)ux;
  *p_uy = uy > 0x7FFFFFFF ? 0x7FFFFFFF : uy < -0x7FFFFFFF ? -0x7FFFFFFF : (fen_Int32)uy;
}

// ---- The search ---------------------------------------------------------------

struct Search {
  const Matcher *m;
  const fen_Uint8 *p_template;
  bool compensated;
  fen_Int32 s, w;
  fen_Int32 best_dx, best_dy, best_cost, best_offset;

  void visit(fen_Int32 dx, fen_Int32 dy) {
    const fen_Int32 d = compensated ? m->p_offset[(dy + s) * m->offset_stride + dx + s] : 0;
    const fen_Int32 e = (d + 64) >> 7;
    const fen_Int32 cost = m->block_cost(m->p_window + (s + dy) * w + s + dx, w, p_template, e);
    if (cost < best_cost) {
      best_cost = cost;
      best_dx = dx;
      best_dy = dy;
      best_offset = d;
    }
  }

  // Ring k: down the right column from (k, -(k - 1)), left along the
  // bottom, up the left column, right along the top to (k, -k).
  void ring(fen_Int32 k) {
    for (fen_Int32 y = -(k - 1); y <= k; y++) visit(k, y);
    for (fen_Int32 x = k - 1; x >= -k; x--) visit(x, k);
    for (fen_Int32 y = k - 1; y >= -k; y--) visit(-k, y);
    for (fen_Int32 x = -k + 1; x <= k; x++) visit(x, -k);
  }

  void run() {
    visit(0, 0);
    for (fen_Int32 k = 0;; k++) {
      if (k > 0) ring(k);
      if (k >= s) break;
      if ((best_dx < 0 ? -best_dx : best_dx) < k && (best_dy < 0 ? -best_dy : best_dy) < k) break;
    }
  }
};

}  // namespace

extern "C" {

fen_Int32 fen_MvecDetectMulti2_MatchingFeatPnt_getBufferSize(fen_Int32 b) {
  if (!validHalfBlock(b)) return -1;
  const fen_Int32 n = 2 * b + 1;
  return 5 * n * n + 203;
}

fen_Int32 fen_MvecDetectMulti2_MatchingFeatPntList_getBufferSize(fen_Int32 b, fen_Int32 num) {
  if (!validHalfBlock(b) || num < 0) return -1;
  const fen_Int32 n = 2 * b + 1;
  const fen_Int64 size = (fen_Int64)(5 * n * n + 283) * num + 128;
  return size > 0x7FFFFFFF ? -1 : (fen_Int32)size;
}

fen_Int32 fen_MvecDetectMulti2_Matching_getBufferSize(fen_Int32 s, fen_Int32 b) {
  if (!validHalfSearch(s) || !validHalfBlock(b)) return -1;
  const fen_Int32 w = 2 * (s + b) + 1, s_num = 2 * s + 1;
  return w * w + 2 * s_num * offsetStride(s) + 2 * (w + 1) * (w + 1) + 203;
}

// ---- Templates ---------------------------------------------------------------

fen_Result fen_construct_MvecDetectMulti2_MatchingFeatPnt(Template *tmpl, fen_Env *env) {
  if (tmpl == nullptr) return FEN_ERROR_PARAM;
  memset(tmpl, 0, sizeof *tmpl);
  tmpl->p_env = env;
  return FEN_OK;
}

fen_Result fen_destruct_MvecDetectMulti2_MatchingFeatPnt(Template *tmpl) {
  if (tmpl == nullptr) return FEN_ERROR_PARAM;
  fen_Result ret = release(tmpl->p_env, &tmpl->p_template);
  ret |= release(tmpl->p_env, &tmpl->p_gx);
  ret |= release(tmpl->p_env, &tmpl->p_gy);
  tmpl->half_block = 0;
  return ret;
}

fen_Result fen_MvecDetectMulti2_MatchingFeatPnt_init(Template *tmpl, const fen_MvecDetectMulti2_Params *p_params) {
  if (tmpl == nullptr || p_params == nullptr || !validHalfBlock(p_params->half_block_match_size))
    return FEN_ERROR_PARAM;
  fen_Result ret = fen_destruct_MvecDetectMulti2_MatchingFeatPnt(tmpl);
  if (FEN_IS_ERROR(ret)) return ret;
  tmpl->p_params = p_params;
  tmpl->gradient_valid = 0;
  const fen_Int32 b = p_params->half_block_match_size, nn = (2 * b + 1) * (2 * b + 1);
  tmpl->p_template = allocZeroed<fen_Uint8>(tmpl->p_env, nn + kSpare);
  tmpl->p_gx = (fen_Int16 *)allocZeroed<fen_Uint8>(tmpl->p_env, 2 * nn + kSpare);
  tmpl->p_gy = (fen_Int16 *)allocZeroed<fen_Uint8>(tmpl->p_env, 2 * nn + kSpare);
  if (tmpl->p_template == nullptr || tmpl->p_gx == nullptr || tmpl->p_gy == nullptr) return FEN_ERROR_MALLOC;
  tmpl->half_block = b;
  return FEN_OK;
}

fen_Result fen_MvecDetectMulti2_MatchingFeatPnt_set(Template *tmpl, const fen_Image *p_img, fen_FeatPnt *p_pnt) {
  if (tmpl == nullptr || p_pnt == nullptr || !fen_mvd::isUint8(p_img) || tmpl->p_params == nullptr ||
      tmpl->half_block == 0 || tmpl->half_block != tmpl->p_params->half_block_match_size)
    return FEN_ERROR_PARAM;
  const fen_MvecDetectMulti2_Params *params = tmpl->p_params;
  const bool sub = params->subpixel_matching_activated != 0;
  const fen_Int32 b = tmpl->half_block, n = 2 * b + 1, border = sub ? 1 : 0;
  const fen_Int32 cx = roundQ15(p_pnt->x), cy = roundQ15(p_pnt->y);
  if (cx - b - border < 0 || cy - b - border < 0 || cx + b + border >= p_img->width ||
      cy + b + border >= p_img->height)
    return FEN_ERROR_PARAM;
  fen_Int32 sum = 0, sgx = 0, sgy = 0, sxx = 0, syy = 0, sxy = 0;
  for (fen_Int32 r = 0; r < n; r++) {
    const fen_Uint8 *row = fen_mvd::row8(p_img, cy - b + r) + cx - b;
    for (fen_Int32 c = 0; c < n; c++) {
      tmpl->p_template[r * n + c] = row[c];
      sum += row[c];
      if (!sub) continue;
      const fen_Int32 gx = row[c + 1] - row[c - 1], gy = row[c + p_img->pitch] - row[c - p_img->pitch];
      tmpl->p_gx[r * n + c] = (fen_Int16)gx;
      tmpl->p_gy[r * n + c] = (fen_Int16)gy;
      sgx += gx, sgy += gy;
      sxx += gx * gx, syy += gy * gy, sxy += gx * gy;
    }
  }
  tmpl->gradient_valid = 0;
  if (sub) {
    const fen_Int64 det = (fen_Int64)sxx * syy - (fen_Int64)sxy * sxy;
    if (det != 0) {
      tmpl->ixx = (fen_Int64)syy * (1 << 24) / det;
      tmpl->ixy = -((fen_Int64)sxy * (1 << 24) / det);
      tmpl->iyy = (fen_Int64)sxx * (1 << 24) / det;
      tmpl->sgx = sgx;
      tmpl->sgy = sgy;
      tmpl->gradient_valid = 1;
    }
    p_pnt->mean = sum;
  } else {
    p_pnt->mean = params->simple_sad_mode_activated ? 0 : sum;
  }
  return FEN_OK;
}

fen_Result fen_construct_MvecDetectMulti2_MatchingFeatPntList(fen_MvecDetectMulti2_MatchingFeatPntList *list,
                                                              fen_Env *env) {
  if (list == nullptr) return FEN_ERROR_PARAM;
  memset(list, 0, sizeof *list);
  list->p_env = env;
  return FEN_OK;
}

fen_Result fen_destruct_MvecDetectMulti2_MatchingFeatPntList(fen_MvecDetectMulti2_MatchingFeatPntList *list) {
  if (list == nullptr) return FEN_ERROR_PARAM;
  fen_Result ret = FEN_OK;
  for (fen_Int64 i = 0; i < list->num && list->p_feat_pnt != nullptr; i++)
    ret |= fen_destruct_MvecDetectMulti2_MatchingFeatPnt(list->p_feat_pnt + i);
  if (FEN_IS_ERROR(ret)) return ret;
  ret = release(list->p_env, &list->p_feat_pnt);
  if (!FEN_IS_ERROR(ret)) list->num = 0;
  return ret;
}

fen_Result fen_MvecDetectMulti2_MatchingFeatPntList_init(fen_MvecDetectMulti2_MatchingFeatPntList *list,
                                                         const fen_MvecDetectMulti2_Params *p_params) {
  if (list == nullptr || p_params == nullptr || p_params->max_feat_pnts_num < 0 ||
      (fen_Uint64)p_params->max_feat_pnts_num * sizeof(Template) > 0x7FFFFFFFu)
    return FEN_ERROR_PARAM;
  fen_Result ret = fen_destruct_MvecDetectMulti2_MatchingFeatPntList(list);
  if (FEN_IS_ERROR(ret)) return ret;
  list->p_params = p_params;
  const fen_Int32 n = p_params->max_feat_pnts_num;
  list->p_feat_pnt = (Template *)fen_malloc(list->p_env, (fen_Uint32)(n * sizeof(Template)));
  if (list->p_feat_pnt == nullptr) return FEN_ERROR_MALLOC;
  list->num = n;
  for (fen_Int32 i = 0; i < n; i++) {
    ret |= fen_construct_MvecDetectMulti2_MatchingFeatPnt(list->p_feat_pnt + i, list->p_env);
    ret |= fen_MvecDetectMulti2_MatchingFeatPnt_init(list->p_feat_pnt + i, p_params);
  }
  return ret;
}

fen_Result fen_MvecDetectMulti2_MatchingFeatPntList_set(fen_MvecDetectMulti2_MatchingFeatPntList *list,
                                                        const fen_Image *p_img, fen_FeatPntList *p_fpl) {
  if (list == nullptr || p_fpl == nullptr) return FEN_ERROR_PARAM;
  fen_Result ret = FEN_OK;
  for (fen_Int64 i = 0; i < p_fpl->num && i < list->num; i++)
    ret |= fen_MvecDetectMulti2_MatchingFeatPnt_set(list->p_feat_pnt + i, p_img, p_fpl->p_feat_pnt + i);
  return ret;
}

// ---- Matcher -------------------------------------------------------------------

fen_Result fen_construct_MvecDetectMulti2_Matching(Matcher *match, fen_Env *env) {
  if (match == nullptr) return FEN_ERROR_PARAM;
  memset(match, 0, sizeof *match);
  match->p_env = env;
  return FEN_OK;
}

fen_Result fen_destruct_MvecDetectMulti2_Matching(Matcher *match) {
  if (match == nullptr) return FEN_ERROR_PARAM;
  fen_Result ret = release(match->p_env, &match->p_window);
  ret |= release(match->p_env, &match->p_table);
  ret |= release(match->p_env, &match->p_offset);
  match->half_block = match->half_search = 0;
  return ret;
}

fen_Result fen_MvecDetectMulti2_Matching_init(Matcher *match, const fen_MvecDetectMulti2_Params *p_params) {
  if (match == nullptr || p_params == nullptr || !validHalfSearch(p_params->half_search_size)) return FEN_ERROR_PARAM;
  fen_Result ret = fen_destruct_MvecDetectMulti2_Matching(match);
  if (FEN_IS_ERROR(ret)) return ret;
  match->p_params = p_params;
  const fen_Int32 s = p_params->half_search_size, b = p_params->half_block_match_size;
  // Sized for the largest block the record could name, so that a refused
  // block size still allocates what the caller reserved.
  const fen_Int32 bb = validHalfBlock(b) ? b : FEN_MVEC_DETECT_MULTI2_MAX_HALF_BLOCK_MATCH_SIZE;
  const fen_Int32 w = 2 * (s + bb) + 1, s_num = 2 * s + 1, stride = offsetStride(s);
  match->p_window = allocZeroed<fen_Uint8>(match->p_env, w * w + kSpare);
  match->p_table = (fen_Uint16 *)allocZeroed<fen_Uint8>(match->p_env, 2 * (w + 1) * (w + 1) + kSpare);
  match->p_offset = allocZeroed<fen_Int16>(match->p_env, s_num * stride);
  if (match->p_window == nullptr || match->p_table == nullptr || match->p_offset == nullptr) return FEN_ERROR_MALLOC;
  match->offset_stride = stride;
  switch (b) {
    case 2:
      match->block_cost = blockCost<5>, match->offset_map = offsetMap<5>, match->subpixel = subpixel<5>;
      break;
    case 3:
      match->block_cost = blockCost<7>, match->offset_map = offsetMap<7>, match->subpixel = subpixel<7>;
      break;
    default:
      return FEN_ERROR_UNSUPPORTED;
  }
  match->half_search = s;
  match->half_block = b;
  return FEN_OK;
}

fen_Result fen_MvecDetectMulti2_Matching_setImage(Matcher *match, const fen_Image *p_img) {
  if (match == nullptr || !fen_mvd::isUint8(p_img)) return FEN_ERROR_PARAM;
  match->p_img = p_img;
  match->width = p_img->width;
  match->height = p_img->height;
  return FEN_OK;
}

fen_Result fen_MvecDetectMulti2_Matching_process(Matcher *match, const Template *tmpl, fen_FeatPnt *p_pnt) {
  if (match == nullptr || tmpl == nullptr || p_pnt == nullptr || match->p_img == nullptr ||
      match->p_params == nullptr || match->half_block == 0)
    return FEN_ERROR_PARAM;
  const fen_MvecDetectMulti2_Params *params = match->p_params;
  const fen_Int32 s = match->half_search, b = match->half_block;
  if (params->half_search_size != s || params->half_block_match_size != b || tmpl->half_block != b)
    return FEN_ERROR_PARAM;
  const fen_Int32 w = 2 * (s + b) + 1, s_num = 2 * s + 1;
  const fen_Int32 cx = roundQ15(p_pnt->match_x), cy = roundQ15(p_pnt->match_y);
  const fen_Int32 x0 = cx - s - b, y0 = cy - s - b;
  if (x0 < 0 || y0 < 0 || (fen_Int64)x0 + w > match->p_img->width || (fen_Int64)y0 + w > match->p_img->height)
    return FEN_ERROR_PARAM;

  for (fen_Int32 r = 0; r < w; r++) memcpy(match->p_window + r * w, fen_mvd::row8(match->p_img, y0 + r) + x0, w);
  const bool compensated = params->simple_sad_mode_activated == 0;
  if (compensated) {
    const fen_Int32 tw = w + 1;
    fen_Uint16 *t = match->p_table;
    for (fen_Int32 r = 0; r < w; r++)
      for (fen_Int32 c = 0; c < w; c++)
        t[(r + 1) * tw + c + 1] =
            (fen_Uint16)(t[(r + 1) * tw + c] + match->p_window[r * w + c] + t[r * tw + c + 1] - t[r * tw + c]);
    match->offset_map(t, w, s_num, p_pnt->mean, match->p_offset, match->offset_stride);
  }

  Search search = {match, tmpl->p_template, compensated, s, w, 0, 0, 0x40000000, 0};
  search.run();

  fen_Int32 mx = w32((fen_Int64)(cx + search.best_dx) * 0x8000), my = w32((fen_Int64)(cy + search.best_dy) * 0x8000);
  if (params->subpixel_matching_activated && tmpl->gradient_valid) {
    fen_Int32 ux = 0, uy = 0;
    const fen_Uint8 *p_block = match->p_window + (s + search.best_dy) * w + s + search.best_dx;
    match->subpixel(p_block, w, tmpl, compensated ? search.best_offset : 0, &ux, &uy);
    if (ux >= -0x7FFF && ux <= 0x7FFF && uy >= -0x7FFF && uy <= 0x7FFF) {
      mx += ux;
      my += uy;
    } else {
      mx = my = FEN_MVEC_DETECT_MULTI2_MATCH_REJECTED;
    }
  }
  p_pnt->match_x = mx;
  p_pnt->match_y = my;
  return FEN_OK;
}

fen_Result fen_MvecDetectMulti2_FeatPntList_copy(fen_FeatPntList *p_dst, const fen_FeatPntList *p_src) {
  if (p_dst == nullptr || p_src == nullptr || p_src->num < 0 || p_dst->max_num < p_src->num) return FEN_ERROR_PARAM;
  if (p_src->num > 0) memcpy(p_dst->p_feat_pnt, p_src->p_feat_pnt, p_src->num * sizeof(fen_FeatPnt));
  p_dst->num = p_src->num;
  return FEN_OK;
}

}  // extern "C"
