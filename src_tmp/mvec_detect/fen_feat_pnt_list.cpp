// Feature-point lists: strongest point per cell, ordering, cell splitting.
#include "mvec_detect/fen_feat_pnt_list.h"

#include <string.h>

#include "core/fen_bits.h"
#include "mvec_detect/fen_mvec_detect_image.h"

namespace {

bool isFeatImage(const fen_Image *p) {
  return p != nullptr && p->format == FEN_IMAGE_FORMAT_INT32 && p->width >= 0 && p->height >= 0 &&
         (p->p_dat != nullptr || p->width == 0 || p->height == 0);
}

fen_Int32 strengthBin(fen_Int32 strength) { return 255 - (strength < 0 ? 0 : strength > 255 ? 255 : strength); }

}  // namespace

extern "C" {

fen_Result fen_construct_FeatPntList(fen_FeatPntList *list, fen_Int32 capacity, fen_Env *env) {
  if (list == nullptr || capacity < 0 || (fen_Uint64)capacity * sizeof(fen_FeatPnt) > 0x7FFFFFFFu)
    return FEN_ERROR_PARAM;
  list->p_feat_pnt = nullptr;
  list->num = 0;
  list->max_num = capacity;
  list->p_env = env;
  if (capacity == 0) return FEN_OK;
  const fen_Uint32 bytes = (fen_Uint32)(capacity * sizeof(fen_FeatPnt));
  list->p_feat_pnt = (fen_FeatPnt *)fen_malloc(env, bytes);
  if (list->p_feat_pnt == nullptr) {
    list->max_num = 0;
    return FEN_ERROR_MALLOC;
  }
  memset(list->p_feat_pnt, 0, bytes);
  return FEN_OK;
}

fen_Result fen_destruct_FeatPntList(fen_FeatPntList *list) {
  if (list == nullptr) return FEN_ERROR_PARAM;
  if (list->p_feat_pnt == nullptr) return FEN_OK;
  const fen_Result ret = fen_free(list->p_env, list->p_feat_pnt);
  if (!FEN_IS_ERROR(ret)) {
    list->p_feat_pnt = nullptr;
    list->num = 0;
    list->max_num = 0;
  }
  return ret;
}

fen_Result fen_FeatPntList_init(fen_FeatPntList *list) {
  if (list == nullptr) return FEN_ERROR_PARAM;
  list->num = 0;
  return FEN_OK;
}

fen_Result fen_FeatPntList_add(fen_FeatPntList *list, const fen_FeatPnt *p_pnt) {
  if (list == nullptr || p_pnt == nullptr) return FEN_ERROR_PARAM;
  if (list->num >= list->max_num) return FEN_ERROR_STATE;
  list->p_feat_pnt[list->num++] = *p_pnt;
  return (fen_Result)list->num;
}

fen_Result fen_FeatPntList_addFeatPnt(fen_FeatPntList *list, const fen_RectInt32 *p_rect, const fen_Image *p_feat_img,
                                      fen_Int32 step, fen_Int32 check, fen_Int32 scale) {
  if (list == nullptr || p_rect == nullptr || !isFeatImage(p_feat_img) || step < 1 || scale < 0)
    return FEN_ERROR_PARAM;
  const fen_Int32 j0 = p_rect->left / step, j1 = p_rect->right / step;
  const fen_Int32 i0 = p_rect->top / step, i1 = p_rect->bottom / step;
  if (j0 >= j1 || i0 >= i1 || j0 < 0 || i0 < 0 || j1 > p_feat_img->width || i1 > p_feat_img->height)
    return FEN_ERROR_PARAM;
  fen_Int32 best = -1, bx = 0, by = 0;
  for (fen_Int32 i = i0; i < i1; i++) {
    const fen_Int32 *row = (const fen_Int32 *)((const fen_Uint8 *)p_feat_img->p_dat + (ptrdiff_t)i * p_feat_img->pitch);
    for (fen_Int32 j = j0; j < j1; j++) {
      if (row[j] >= best) {
        best = row[j];
        bx = j;
        by = i;
      }
    }
  }
  if (best <= 0) return FEN_ERROR_STATE;
  const fen_Int64 q = (fen_Int64)fen_isqrt(fen_isqrt(best)) * scale;
  if ((check && q < 0x30000) || list->num >= list->max_num) return FEN_ERROR_STATE;
  fen_FeatPnt p = {};
  p.rect = *p_rect;
  p.x = step * bx;
  p.y = step * by;
  p.strength = (fen_Int32)((q >> 15) > 255 ? 255 : (q >> 15));
  list->p_feat_pnt[list->num++] = p;
  return (fen_Result)list->num;
}

fen_Result fen_FeatPntList_strip(fen_FeatPntList *list, fen_Int32 n) {
  if (list == nullptr || n <= 0) return FEN_ERROR_PARAM;
  const fen_Int32 num = list->num;
  if (num == 0) return FEN_OK;
  fen_FeatPnt *copy = (fen_FeatPnt *)fen_malloc(list->p_env, (fen_Uint32)(num * sizeof(fen_FeatPnt)));
  fen_Int32 *bins = (fen_Int32 *)fen_malloc(list->p_env, 256 * sizeof(fen_Int32));
  if (copy == nullptr || bins == nullptr) {
    fen_free(list->p_env, copy);
    fen_free(list->p_env, bins);
    return FEN_ERROR_MALLOC;
  }
  memcpy(copy, list->p_feat_pnt, num * sizeof(fen_FeatPnt));
  memset(bins, 0, 256 * sizeof(fen_Int32));
  for (fen_Int32 k = 0; k < num; k++) bins[strengthBin(copy[k].strength)]++;
  for (fen_Int32 b = 0, start = 0; b < 256; b++) {
    const fen_Int32 count = bins[b];
    bins[b] = start;
    start += count;
  }
  for (fen_Int32 k = 0; k < num; k++) list->p_feat_pnt[bins[strengthBin(copy[k].strength)]++] = copy[k];
  fen_Result ret = fen_free(list->p_env, copy);
  ret |= fen_free(list->p_env, bins);
  list->num = n < num ? n : num;
  return ret;
}

fen_Result fen_FeatPntList_div(fen_FeatPntList *list, fen_Int32 index, const fen_Image *p_feat_img, fen_Int32 step,
                               fen_Int32 scale) {
  if (!isFeatImage(p_feat_img) || list == nullptr || step < 1 || index < 0 || index >= list->num)
    return FEN_ERROR_PARAM;
  const fen_RectInt32 r = list->p_feat_pnt[index].rect;
  if ((fen_Int64)r.right - r.left < 2 * (fen_Int64)step || (fen_Int64)r.bottom - r.top < 2 * (fen_Int64)step)
    return FEN_ERROR_STATE;
  const fen_Int32 mx = (fen_Int32)(((fen_Int64)r.left + r.right) >> 1);
  const fen_Int32 my = (fen_Int32)(((fen_Int64)r.top + r.bottom) >> 1);
  const fen_RectInt32 quadrant[4] = {
      {r.left, r.top, mx, my}, {mx, r.top, r.right, my}, {r.left, my, mx, r.bottom}, {mx, my, r.right, r.bottom}};
  for (const fen_RectInt32 &q : quadrant) fen_FeatPntList_addFeatPnt(list, &q, p_feat_img, step, FEN_TRUE, scale);
  list->p_feat_pnt[index] = list->p_feat_pnt[list->num - 1];
  list->num--;
  return FEN_OK;
}

fen_Result fen_calcFeatPntList(fen_FeatPntList *list, const fen_Image *p_img, fen_Int32 n, fen_Int32 block_size,
                               fen_Int32 div_activated, fen_Int32 scale, fen_Int32 window_size) {
  if (list == nullptr || p_img == nullptr || n < 0) return FEN_ERROR_PARAM;
  list->num = 0;
  const fen_Int32 w = p_img->width, h = p_img->height;
  if (n == 0 || w < 24 || h < 24) return FEN_OK;
  const fen_Int64 area = (fen_Int64)w * h / n;
  const fen_Int32 c = fen_isqrt(area > 0x7FFFFFFF ? 0x7FFFFFFF : (fen_Int32)area);
  fen_Int32 cell, step;
  if (c < 5) {
    cell = 4, step = 2;
  } else {
    cell = c;
    step = c <= 8 ? 2 : c <= 35 ? c >> 2 : 8;
  }
  fen_Image feat;
  fen_construct_Image(&feat, list->p_env);
  fen_Result ret = fen_calcFeatImage(&feat, p_img, step, block_size, window_size);
  if (FEN_IS_ERROR(ret)) goto L_EXIT;
  for (fen_Int32 y = 0; y < h; y += cell) {
    for (fen_Int32 x = 0; x < w; x += cell) {
      const fen_RectInt32 r = {x, y, x + cell < w ? x + cell : w, y + cell < h ? y + cell : h};
      fen_FeatPntList_addFeatPnt(list, &r, &feat, step, div_activated, scale);
    }
  }
  ret = fen_FeatPntList_strip(list, n);
  if (FEN_IS_ERROR(ret)) goto L_EXIT;
  while (div_activated && list->num < n) {
    const fen_Int32 before = list->num;
    for (fen_Int32 k = 0; k < before && list->num < n; k++) fen_FeatPntList_div(list, k, &feat, step, scale);
    ret = fen_FeatPntList_strip(list, n);
    if (FEN_IS_ERROR(ret) || list->num == before) break;
  }
L_EXIT:
  ret |= fen_destruct_Image(&feat);
  return ret;
}

}  // extern "C"
