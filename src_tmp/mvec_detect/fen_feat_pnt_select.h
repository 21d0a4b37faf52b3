// How a feature-point list is filled from a feature image (internal; inline,
// as every C++ internal of the imaging base shared between sources): the
// grid of cells and the feature-image step for a wanted number of points,
// and the choice of one point per cell with the optional splitting rounds.
#pragma once

#include "core/fen_bits.h"
#include "mvec_detect/fen_feat_pnt_list.h"

namespace fen_mvd {

// Cells of c = isqrt(w h / n) pixels (4 with step 2 when c < 5; step 2 up to
// 8, c / 4 up to 35, 8 above). The caller passes n >= 1.
inline void featCellAndStep(fen_Int32 w, fen_Int32 h, fen_Int32 n, fen_Int32 *p_cell, fen_Int32 *p_step) {
  const fen_Int64 area = (fen_Int64)w * h / n;
  const fen_Int32 c = fen_isqrt(area > 0x7FFFFFFF ? 0x7FFFFFFF : (fen_Int32)area);
  if (c < 5) {
    *p_cell = 4, *p_step = 2;
  } else {
    *p_cell = c;
    *p_step = c <= 8 ? 2 : c <= 35 ? c >> 2 : 8;
  }
}

// Appends the strongest point of every cell of the w x h image (row order,
// the last row and column clipped), keeps the n strongest and, with
// div_activated, splits points while fewer than n were found and a round
// still adds some. The list's count is not reset here. The strip's failure.
inline fen_Result collectFeatPnts(fen_FeatPntList *list, const fen_Image *p_feat, fen_Int32 w, fen_Int32 h,
                                  fen_Int32 n, fen_Int32 cell, fen_Int32 step, fen_Int32 div_activated,
                                  fen_Int32 scale) {
  for (fen_Int32 y = 0; y < h; y += cell) {
    for (fen_Int32 x = 0; x < w; x += cell) {
      const fen_RectInt32 r = {x, y, x + cell < w ? x + cell : w, y + cell < h ? y + cell : h};
      fen_FeatPntList_addFeatPnt(list, &r, p_feat, step, div_activated, scale);
    }
  }
  fen_Result ret = fen_FeatPntList_strip(list, n);
  if (FEN_IS_ERROR(ret)) return ret;
  while (div_activated && list->num < n) {
    const fen_Int32 before = list->num;
    for (fen_Int32 k = 0; k < before && list->num < n; k++) fen_FeatPntList_div(list, k, p_feat, step, scale);
    ret = fen_FeatPntList_strip(list, n);
    if (FEN_IS_ERROR(ret) || list->num == before) break;
  }
  return ret;
}

}  // namespace fen_mvd
