// fen_Ravurezu2_Tripod: a camera-path algorithm (type 5) that follows nothing:
// the view stays locked on the scene, without confinement.
#pragma once

#include "ravurezu2/fen_ravurezu2_common.h"

FEN_EXTERN_C_BEGIN

#define FEN_RAVUREZU2_TRIPOD_DELAY_MAX 32

typedef struct fen_Ravurezu2_Tripod {
  fen_Ravurezu2_Common common;
  fen_Env *p_env;
} fen_Ravurezu2_Tripod;

// fen_Ravurezu2_Common_getBufferSize(max(n, 32)) + 16384; 0 for n outside
// 0..FEN_RAVUREZU2_MAX_DELAY.
FEN_API fen_Int32 fen_Ravurezu2_Tripod_getBufferSize(fen_Int32 n);

// construct: zeroed (30 fps, the common default). destruct: the common
// state. init: the common state for the delay. deshake: one frame
// (p_mvec_src NULL: the current correction unchanged); never confined.
// *p_dst written only on success.
FEN_API fen_Result fen_construct_Ravurezu2_Tripod(fen_Ravurezu2_Tripod *self, fen_Env *p_env);
FEN_API fen_Result fen_destruct_Ravurezu2_Tripod(fen_Ravurezu2_Tripod *self);
FEN_API fen_Result fen_Ravurezu2_Tripod_init(fen_Ravurezu2_Tripod *self, fen_Int32 in_width, fen_Int32 in_height,
                                             fen_Int32 out_width, fen_Int32 out_height, fen_Int32 delay_num);
FEN_API fen_Result fen_Ravurezu2_Tripod_deshake(fen_Ravurezu2_Tripod *self, fen_Mvec8Real *p_dst,
                                                const fen_Mvec8Real *p_mvec_src);

FEN_EXTERN_C_END
