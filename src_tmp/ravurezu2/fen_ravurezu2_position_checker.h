// fen_Ravurezu2_PositionChecker: a camera-path algorithm (type 4) that follows
// the whole offset every frame, so the crop stays on the desired frame
// centre; on an axis whose global position is set it steers to that instead.
#pragma once

#include "ravurezu2/fen_ravurezu2_common.h"

FEN_EXTERN_C_BEGIN

#define FEN_RAVUREZU2_POSITION_CHECKER_DELAY_MAX 64

typedef struct fen_Ravurezu2_PositionChecker {
  fen_Ravurezu2_Common common;
  fen_Env *p_env;
} fen_Ravurezu2_PositionChecker;

// fen_Ravurezu2_Common_getBufferSize(max(n, 64)) + 16384; 0 for n outside
// 0..FEN_RAVUREZU2_MAX_DELAY.
FEN_API fen_Int32 fen_Ravurezu2_PositionChecker_getBufferSize(fen_Int32 n);

// construct: zeroed, 30 fps. destruct: the common state. init: the common
// state for the delay. deshake: one frame, confined; a NULL motion
// extrapolates a frame without motion. *p_dst written only on success.
FEN_API fen_Result fen_construct_Ravurezu2_PositionChecker(fen_Ravurezu2_PositionChecker *self, fen_Env *p_env);
FEN_API fen_Result fen_destruct_Ravurezu2_PositionChecker(fen_Ravurezu2_PositionChecker *self);
FEN_API fen_Result fen_Ravurezu2_PositionChecker_init(fen_Ravurezu2_PositionChecker *self, fen_Int32 in_width,
                                                      fen_Int32 in_height, fen_Int32 out_width,
                                                      fen_Int32 out_height, fen_Int32 delay_num);
FEN_API fen_Result fen_Ravurezu2_PositionChecker_deshake(fen_Ravurezu2_PositionChecker *self, fen_Mvec8Real *p_dst,
                                                         const fen_Mvec8Real *p_mvec_src);

FEN_EXTERN_C_END
