// fen_Ravurezu2_MidRange: the camera-path algorithm for short look-ahead
// delays (algorithm type 1).
//
// Per axis (horizontal shift, vertical shift, roll) a filter takes the
// mid-range of the exponentially weighted recent per-frame motion (the
// middle between the largest and the smallest weighted sample) as the motion
// worth following and blends it with a return-to-centre term that grows
// exponentially as the path nears the edge of its margin. While the camera
// is still (every standard deviation below its no-movement threshold) the
// shift filters pass the delayed frame's motion through unchanged.
#pragma once

#include "ravurezu2/fen_ravurezu2_common.h"

FEN_EXTERN_C_BEGIN

// Look-ahead frames the algorithm keeps.
#define FEN_RAVUREZU2_MID_RANGE_DELAY_MAX 32

typedef struct fen_Ravurezu2_MidRange_Filter {
  fen_Env *p_env;
  fen_Int32 delay;       // delay of the bypass output (delay_num)
  fen_Int32 num;         // samples the mid-range looks at
  double gain;           // steepness of the return-to-centre weight
  double margin;         // distance at which the return term has unit strength
  double decay;          // per-sample weight factor going back in time
  double hold_decay;     // per-frame decay of the held amplitude
  double *p_ring;        // `size` samples from the arena
  double prev;           // previous output
  fen_Int32 head;
  fen_Int32 size;        // 32, or delay + 1 when the delay is longer
  double held;           // held amplitude of the mid-range
  fen_Int32 is_bypass;   // output the delayed sample unchanged
  fen_Int32 is_pull;     // pull the output 1/32 towards the position
  double stddev;         // of the last num_stddev samples
  fen_Int32 num_stddev;
} fen_Ravurezu2_MidRange_Filter;

typedef struct fen_Ravurezu2_MidRange {
  fen_Ravurezu2_Common common;
  fen_Ravurezu2_MidRange_Filter filter_x;
  fen_Ravurezu2_MidRange_Filter filter_y;
  fen_Ravurezu2_MidRange_Filter filter_z;
  fen_Int32 fix_level;          // 4 after construct
  fen_Int32 no_movement_level;  // 0 after construct
  double threshold_x;           // no-movement thresholds: pixels per frame
  double threshold_y;
  double threshold_roll;        // radians per frame
  fen_Env *p_env;
} fen_Ravurezu2_MidRange;

// 16640 per filter.
FEN_API fen_Int32 fen_Ravurezu2_MidRange_Filter_getBufferSize(void);
// 3 x 16640 + fen_Ravurezu2_Common_getBufferSize(max(n, 32)) + 16384 for the
// delay n; 0 for n outside 0..FEN_RAVUREZU2_MAX_DELAY.
FEN_API fen_Int32 fen_Ravurezu2_MidRange_getBufferSize(fen_Int32 n);

// Filter operations. construct: the defaults (num 12, gain 1, decay 1, size
// 32, no ring). destruct: frees the ring. init: (re)allocates a zeroed ring
// (32 samples, or delay + 1 when the delay is longer), head 0, held 0, the
// margin stored; FEN_ERROR_MALLOC when the arena is full. process: one
// frame; writes the motion to follow into *p_dst (ignores the global
// position). processZ: the same, always FEN_OK.
FEN_API fen_Result fen_construct_Ravurezu2_MidRange_Filter(fen_Ravurezu2_MidRange_Filter *self, fen_Env *p_env);
FEN_API fen_Result fen_destruct_Ravurezu2_MidRange_Filter(fen_Ravurezu2_MidRange_Filter *self);
FEN_API fen_Result fen_Ravurezu2_MidRange_Filter_init(fen_Ravurezu2_MidRange_Filter *self, double margin);
FEN_API fen_Result fen_Ravurezu2_MidRange_Filter_process(fen_Ravurezu2_MidRange_Filter *self, double *p_dst,
                                                        double src, double pseudo_center,
                                                        fen_Int32 is_global_pos_set, double global_pos);
FEN_API fen_Result fen_Ravurezu2_MidRange_Filter_processZ(fen_Ravurezu2_MidRange_Filter *self, double *p_dst,
                                                         double src, double pseudo_center,
                                                         fen_Int32 is_global_pos_set, double global_pos);

// Engine operations (the facade's function record). construct: zeroes the
// engine, fix level 4, 30 fps. destruct: the common state and the filters.
// setFrameRate / setFixLevel: store and recompute the filters' gain, windows
// and decays; FEN_ERROR_PARAM for a frame rate outside 1..960 or a level
// outside 0..7 (nothing changes). setNoMovementLevel: stores the level and
// the thresholds (v f_len / fps pixels, v / fps radians per frame);
// FEN_ERROR_PARAM outside 0..7. init: sizes the filters and the common state
// for the delay. deshake: one frame (p_mvec_src NULL: the current correction
// unchanged, nothing fed); *p_dst written only on success.
FEN_API fen_Result fen_construct_Ravurezu2_MidRange(fen_Ravurezu2_MidRange *self, fen_Env *p_env);
FEN_API fen_Result fen_destruct_Ravurezu2_MidRange(fen_Ravurezu2_MidRange *self);
FEN_API fen_Result fen_Ravurezu2_MidRange_setFrameRate(fen_Ravurezu2_MidRange *self, double fps);
FEN_API fen_Result fen_Ravurezu2_MidRange_setFixLevel(fen_Ravurezu2_MidRange *self, fen_Int32 level);
FEN_API fen_Result fen_Ravurezu2_MidRange_setNoMovementLevel(fen_Ravurezu2_MidRange *self, fen_Int32 level);
FEN_API fen_Result fen_Ravurezu2_MidRange_init(fen_Ravurezu2_MidRange *self, fen_Int32 in_width, fen_Int32 in_height,
                                               fen_Int32 out_width, fen_Int32 out_height, fen_Int32 delay_num);
FEN_API fen_Result fen_Ravurezu2_MidRange_deshake(fen_Ravurezu2_MidRange *self, fen_Mvec8Real *p_dst,
                                                  const fen_Mvec8Real *p_mvec_src);

FEN_EXTERN_C_END
