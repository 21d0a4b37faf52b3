// fen_ImageProc_filterMedianCross: the median of each five-pixel cross,
// the rank-filter frame with its operation.
#include "image_proc/fen_image_proc_rank_impl.h"

fen_Result fen_ImageProc_filterMedianCross(fen_ImageProc *self, fen_Image *p_dimg, fen_Image *p_simg) {
  return fen_rank::entry<fen_rank::Cross>(self, p_dimg, p_simg);
}
