// fen_ImageProc_filterMedian3x3: the median of each 3x3 window, the
// rank-filter frame with its operation.
#include "image_proc/fen_image_proc_rank_impl.h"

fen_Result fen_ImageProc_filterMedian3x3(fen_ImageProc *self, fen_Image *p_dimg, fen_Image *p_simg) {
  return fen_rank::entry<fen_rank::Median>(self, p_dimg, p_simg);
}
