// fen_Ravurezu2_Expr: a camera-path algorithm (type 3) that follows a fast
// low-pass of the offset of the locked path, with a locked mode once the
// view has been quiet for a while and a slow mode once it has been far off
// for a while.
#pragma once

#include "ravurezu2/fen_ravurezu2_common.h"

FEN_EXTERN_C_BEGIN

#define FEN_RAVUREZU2_EXPR_DELAY_MAX 32

// Per-axis record.
typedef struct fen_Ravurezu2_Expr_Filter {
  fen_Int32 is_locked;
  fen_Int32 is_slow;
  double e;              // decaying offset
  double last_residual;  // position minus output
  double c;              // output
  double extra_gain;     // while the zoom changes
  fen_Int64 frames;
} fen_Ravurezu2_Expr_Filter;

typedef struct fen_Ravurezu2_Expr {
  fen_Ravurezu2_Common common;
  fen_Ravurezu2_Expr_Filter filter_x;
  fen_Ravurezu2_Expr_Filter filter_y;
  fen_Ravurezu2_Expr_Filter filter_z;
  fen_Int64 far_count;    // consecutive frames far from the centre
  fen_Int64 quiet_count;  // consecutive quiet frames
  fen_Env *p_env;
} fen_Ravurezu2_Expr;

// fen_Ravurezu2_Common_getBufferSize(max(n, 32)) + 16384; 0 for n outside
// 0..FEN_RAVUREZU2_MAX_DELAY.
FEN_API fen_Int32 fen_Ravurezu2_Expr_getBufferSize(fen_Int32 n);

// construct: zeroed, 30 fps. destruct: the common state. setFrameRate:
// stores it (FEN_ERROR_PARAM outside 1..960). setFixLevel: no effect, FEN_OK.
// init: the common state for the delay, all three records locked. deshake:
// one frame (p_mvec_src NULL: the current correction unchanged); *p_dst
// written only on success.
FEN_API fen_Result fen_construct_Ravurezu2_Expr(fen_Ravurezu2_Expr *self, fen_Env *p_env);
FEN_API fen_Result fen_destruct_Ravurezu2_Expr(fen_Ravurezu2_Expr *self);
FEN_API fen_Result fen_Ravurezu2_Expr_setFrameRate(fen_Ravurezu2_Expr *self, double fps);
FEN_API fen_Result fen_Ravurezu2_Expr_setFixLevel(fen_Ravurezu2_Expr *self, fen_Int32 level);
FEN_API fen_Result fen_Ravurezu2_Expr_init(fen_Ravurezu2_Expr *self, fen_Int32 in_width, fen_Int32 in_height,
                                           fen_Int32 out_width, fen_Int32 out_height, fen_Int32 delay_num);
FEN_API fen_Result fen_Ravurezu2_Expr_deshake(fen_Ravurezu2_Expr *self, fen_Mvec8Real *p_dst,
                                              const fen_Mvec8Real *p_mvec_src);

FEN_EXTERN_C_END
