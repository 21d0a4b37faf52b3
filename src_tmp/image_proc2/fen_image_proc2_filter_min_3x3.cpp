// fen_ImageProc2_filterMin3x3: the smallest sample of each 3x3 window
// (grey-scale erosion) on the object's pool.
#include "image_proc2/fen_image_proc2_filter_3x3_impl.h"

fen_Result fen_ImageProc2_filterMin3x3(fen_ImageProc2 *self, fen_Image *p_dimg, fen_Image *p_simg) {
  return fen_ip2::rank3x3::entry<fen_rank::Min>(self, p_dimg, p_simg, __FILE__, __LINE__, __func__);
}
