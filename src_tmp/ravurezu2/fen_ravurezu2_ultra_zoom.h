// fen_Ravurezu2_UltraZoom: the camera-path algorithm of the ultra-zoom mode
// (type 2). It locks the view while the locked shift stays small; otherwise
// it holds the offset at its last locked value and lets the roll offset fade.
#pragma once

#include "ravurezu2/fen_ravurezu2_common.h"

FEN_EXTERN_C_BEGIN

#define FEN_RAVUREZU2_ULTRA_ZOOM_DELAY_MAX 32

// Per-axis record: the held offset and the scale (1 / inverse zoom of the
// output frame) it was taken at.
typedef struct fen_Ravurezu2_UltraZoom_Filter {
  double value;
  double scale;
} fen_Ravurezu2_UltraZoom_Filter;

typedef struct fen_Ravurezu2_UltraZoom {
  fen_Ravurezu2_Common common;
  fen_Ravurezu2_UltraZoom_Filter filter_x;
  fen_Ravurezu2_UltraZoom_Filter filter_y;
  fen_Ravurezu2_UltraZoom_Filter filter_z;
  double fix_factor;      // share of the output size below which the view locks
  double lock_threshold;  // pixels
  double last_tx;
  double last_ty;
  double prev_shift;      // 1e100 at init
  fen_Int64 frames;
  fen_Env *p_env;
} fen_Ravurezu2_UltraZoom;

// fen_Ravurezu2_Common_getBufferSize(max(n, 32)) + 16384; 0 for n outside
// 0..FEN_RAVUREZU2_MAX_DELAY.
FEN_API fen_Int32 fen_Ravurezu2_UltraZoom_getBufferSize(fen_Int32 n);

// construct: zeroed, 30 fps. destruct: the common state. setFrameRate:
// stores it (FEN_ERROR_PARAM outside 1..960). setFixLevel: the fix factor of
// the level (1/16, 1/14, 1/12, 1/10, 1/8, 1/6, 1/4, 1/2; FEN_ERROR_PARAM
// outside 0..7). init: the common state for the delay, records zero,
// previous shift 1e100. deshake: one frame (p_mvec_src NULL: the current
// correction unchanged); *p_dst written only on success.
FEN_API fen_Result fen_construct_Ravurezu2_UltraZoom(fen_Ravurezu2_UltraZoom *self, fen_Env *p_env);
FEN_API fen_Result fen_destruct_Ravurezu2_UltraZoom(fen_Ravurezu2_UltraZoom *self);
FEN_API fen_Result fen_Ravurezu2_UltraZoom_setFrameRate(fen_Ravurezu2_UltraZoom *self, double fps);
FEN_API fen_Result fen_Ravurezu2_UltraZoom_setFixLevel(fen_Ravurezu2_UltraZoom *self, fen_Int32 level);
FEN_API fen_Result fen_Ravurezu2_UltraZoom_init(fen_Ravurezu2_UltraZoom *self, fen_Int32 in_width,
                                                fen_Int32 in_height, fen_Int32 out_width, fen_Int32 out_height,
                                                fen_Int32 delay_num);
FEN_API fen_Result fen_Ravurezu2_UltraZoom_deshake(fen_Ravurezu2_UltraZoom *self, fen_Mvec8Real *p_dst,
                                                   const fen_Mvec8Real *p_mvec_src);

FEN_EXTERN_C_END
