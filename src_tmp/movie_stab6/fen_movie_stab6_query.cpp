// The stabiliser engine's queries: the stabilising homography, the warp
// between two buffered frames and the frame-index stamp.
#include "fen_check.h"
#include "movie_stab6/fen_movie_stab6_internal.h"
#include "movie_stab6/fen_movie_stab6.h"

namespace {

using fen_movie_stab6::scaledAbout;

const fen_Int32 kStampBlock = 16;
const fen_Int32 kMaxStampBits = 31;

// Sum, minimum and maximum of stamp block b.
void blockStats(const fen_Image *p_img, fen_Int32 b, fen_Int32 *p_sum, fen_Int32 *p_min, fen_Int32 *p_max) {
  fen_Int32 sum = 0, lo = 255, hi = 0;
  for (fen_Int32 y = 0; y < kStampBlock; y++) {
    const fen_Uint8 *row = (const fen_Uint8 *)p_img->p_dat + (size_t)y * p_img->pitch + b * kStampBlock;
    for (fen_Int32 x = 0; x < kStampBlock; x++) {
      sum += row[x];
      lo = row[x] < lo ? row[x] : lo;
      hi = row[x] > hi ? row[x] : hi;
    }
  }
  *p_sum = sum;
  *p_min = lo;
  *p_max = hi;
}

}  // namespace

extern "C" {

fen_Result fen_MovieStab6_getMvec8RealForStabilization(fen_MovieStab6 *self, fen_Mvec8Real *p_mvec) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr && p_mvec != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(self->is_initialized && self->mvecs.size > 0, FEN_ERROR_STATE);
  {
    const fen_Int32 d = self->delay_num;
    const double zs = *fen_ring::at(&self->zoom_ratios_src, -(d + 1));
    const double zd = *fen_ring::at(&self->zoom_ratios_dst, -(d + 1));
    fen_Mvec8Real z, t, tc, p;
    double sx0 = 0.0, sy0 = 0.0;
    FEN_CHECK(ret, scaledAbout(&z, 1.0 / zd, (self->dst_width - 1) / 2.0, (self->dst_height - 1) / 2.0), L_EXIT);
    FEN_CHECK(ret, fen_Mvec8Real_mult(&p, &self->mvec_out, &z), L_EXIT);
    FEN_CHECK(ret, fen_MSMotionDetector_calcMotionFromCenter(&self->motion_detector, 0, d, &t, &sx0, &sy0), L_EXIT);
    FEN_CHECK(ret, fen_Ravurezu2_Util_Mvec8Real_changeOrigin(&tc, &t, -self->cx, -self->cy), L_EXIT);
    FEN_CHECK(ret, fen_Mvec8Real_mult(&p, &tc, &p), L_EXIT);
    fen_Mvec8Real_setIdentity(&t);
    t.m[2] = sx0;
    t.m[5] = sy0;
    FEN_CHECK(ret, fen_Mvec8Real_mult(&p, &t, &p), L_EXIT);
    FEN_CHECK(ret, scaledAbout(&z, 1.0 / zs, self->cx, self->cy), L_EXIT);
    FEN_CHECK(ret, fen_Mvec8Real_inv(&z, &z), L_EXIT);
    FEN_CHECK(ret, fen_Mvec8Real_mult(p_mvec, &z, &p), L_EXIT);
  }
L_EXIT:
  return ret;
}

fen_Result fen_MovieStab6_calcAlignParams(fen_MovieStab6 *self, fen_Renderer2_Params *p_params, fen_Int32 to,
                                          fen_Int32 from) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr && p_params != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(self->is_initialized && self->mvecs.size > 0, FEN_ERROR_STATE);
  const fen_Int32 hi = to > from ? to : from, lo = to < from ? to : from;
  FEN_REQUIRE(hi <= 0 && self->buffering_num <= -hi, FEN_ERROR_PARAM);
  FEN_REQUIRE(lo >= -self->delay_num, FEN_ERROR_PARAM);
  {
    fen_Mvec8Real t, tc;
    fen_Mvec8Real_setIdentity(&t);
    FEN_CHECK(ret, fen_Renderer2_Params_setMvec8Real(p_params, &t), L_EXIT);
    FEN_CHECK(ret, fen_MSMotionDetector_fabricateRollingShutterDistortion(&self->motion_detector, p_params, -to),
              L_EXIT);
    for (fen_Int32 k = lo; k < hi; k++) FEN_CHECK(ret, fen_Mvec8Real_mult(&t, fen_ring::at(&self->mvecs, k), &t), L_EXIT);
    if (to > from) FEN_CHECK(ret, fen_Mvec8Real_inv(&t, &t), L_EXIT);
    FEN_CHECK(ret, fen_Ravurezu2_Util_Mvec8Real_changeOrigin(&tc, &t, -self->cx, -self->cy), L_EXIT);
    FEN_CHECK(ret, fen_Renderer2_Params_operateMvec8Real(p_params, &tc), L_EXIT);
    FEN_CHECK(ret, fen_MSMotionDetector_removeRollingShutterDistortion(&self->motion_detector, p_params, -from),
              L_EXIT);
  }
L_EXIT:
  return ret;
}

fen_Result fen_MovieStab6_readFrameIndex(const fen_Image *p_img, fen_Int32 *p_index, fen_Int32 num_bits) {
  FEN_REQUIRE(p_img != nullptr && p_index != nullptr && p_img->p_dat != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(p_img->format == FEN_IMAGE_FORMAT_UINT8 && p_img->height >= kStampBlock, FEN_ERROR_PARAM);
  FEN_REQUIRE(num_bits <= kMaxStampBits && num_bits * kStampBlock <= p_img->width, FEN_ERROR_PARAM);
  fen_Uint32 index = 0;
  fen_Int32 sum, lo, hi;
  if (num_bits > 0) {
    for (fen_Int32 b = 0; b < num_bits; b++) {
      blockStats(p_img, b, &sum, &lo, &hi);
      index = (index << 1) | (sum >= 32768 ? 1u : 0u);
    }
  } else {
    for (fen_Int32 b = 0; b < kMaxStampBits && (b + 1) * kStampBlock <= p_img->width; b++) {
      blockStats(p_img, b, &sum, &lo, &hi);
      if (lo != hi) break;
      index <<= 1;
      if (lo >= 254) {
        index += 1;
      } else if (lo > 1) {
        break;
      }
    }
  }
  *p_index = (fen_Int32)index;
  return FEN_OK;
}

}  // extern "C"
