// The Tripod camera-path algorithm.
#include "ravurezu2/fen_ravurezu2_internal.h"
#include "ravurezu2/fen_ravurezu2_tripod.h"

using namespace fen_ravurezu2;

namespace {

fen_Result filter_(void *p_filter, double *p_dst, double src, double pos, fen_Int32 is_global_pos_set,
                   double global_pos) {
  if (p_dst != nullptr) *p_dst = 0.0;
  return FEN_OK;
}

}  // namespace

extern "C" {

fen_Int32 fen_Ravurezu2_Tripod_getBufferSize(fen_Int32 n) {
  return simpleEngineBufferSize(n, FEN_RAVUREZU2_TRIPOD_DELAY_MAX);
}

fen_Result fen_construct_Ravurezu2_Tripod(fen_Ravurezu2_Tripod *self, fen_Env *p_env) {
  return constructEngine(self, p_env);
}

fen_Result fen_destruct_Ravurezu2_Tripod(fen_Ravurezu2_Tripod *self) {
  return fen_destruct_Ravurezu2_Common(&self->common);
}

fen_Result fen_Ravurezu2_Tripod_init(fen_Ravurezu2_Tripod *self, fen_Int32 in_width, fen_Int32 in_height,
                                     fen_Int32 out_width, fen_Int32 out_height, fen_Int32 delay_num) {
  return initCommon(self, in_width, in_height, out_width, out_height, delay_num, FEN_RAVUREZU2_TRIPOD_DELAY_MAX);
}

fen_Result fen_Ravurezu2_Tripod_deshake(fen_Ravurezu2_Tripod *self, fen_Mvec8Real *p_dst,
                                        const fen_Mvec8Real *p_mvec_src) {
  fen_Result ret = FEN_OK;
  if (p_mvec_src != nullptr) {
    FEN_CHECK(ret, fen_Ravurezu2_Common_addMvec8Real( &self->common, p_mvec_src ), L_EXIT);
    FEN_CHECK(ret,
              fen_Ravurezu2_Common_deshake(&self->common, &filter_, nullptr, &filter_, nullptr, &filter_, nullptr),
              L_EXIT);
  }
  *p_dst = self->common.mvec;
L_EXIT:
  return ret;
}

}  // extern "C"
