// fen_Ravurezu2_TrialError: the camera-path algorithm for long look-ahead
// delays (algorithm type 0).
//
// Per axis (horizontal shift, vertical shift, roll) a filter estimates the
// smooth per-frame motion worth following by a least-squares line fit over a
// window of per-frame motions around the frame leaving the delay line, and
// moves its output towards a target over a ramp of a few frames. Because a
// smooth path can still run out of the crop margin, the algorithm then
// searches by trial and error: six candidates, each a copy of the state
// with a different choice of targets, simulate the coming look-ahead frames,
// correct their targets from the margins they violated and try again; the
// candidate whose path stays inside the input area longest (then the best
// scored) supplies the state for the frame.
//
// The candidates run as tasks on the worker pool of the common state when
// one is set, else one after the other. Each works on its own copy of the
// path state and of the frame ring (its simulated frames write into it), so
// the result does not depend on the pool or on the order the tasks run in.
// The search is bounded by the evaluation budget of the fix level and by a
// time budget of 0.8 of a frame interval; the time budget makes the result
// depend on the machine's speed (tests switch it off through
// fen_ravurezu2_test_hooks.h).
#pragma once

#include "fen_timer.h"
#include "ravurezu2/fen_ravurezu2_common.h"

FEN_EXTERN_C_BEGIN

// Candidates searched per frame.
#define FEN_RAVUREZU2_TRIAL_ERROR_NUM_EVENT 6
// Look-ahead frames one trial simulates at most.
#define FEN_RAVUREZU2_TRIAL_ERROR_MAX_DELAY0 256

typedef struct fen_Ravurezu2_TrialError_Filter {
  fen_Env *p_env;
  fen_Int32 delay;          // delay_num
  fen_Int32 num_fit;        // samples of the line fit: int(fps 65 / 30)
  fen_Int32 num_ramp;       // frames over which the output moves from start to target
  double *p_ring;           // `size` samples from the arena
  fen_Int32 size;           // max(delay, num_fit) + 9; -1 before init
  fen_Int32 head;
  double value;             // current output
  double start;             // the ramp
  double target;
  fen_Int32 step;
  double stddev;            // of the last num_stddev samples
  fen_Int32 num_stddev;     // int(fps 16 / 30)
  double fit;               // the line fit at the frame leaving the delay line
  fen_Int64 sxx;            // line-fit constants over the abscissas a, a - 1, ...
  fen_Int64 neg_sx;
  fen_Int64 n;
  fen_Int64 det;            // n Sxx - Sx^2
  fen_Int32 abscissa;       // a
  fen_Int32 offset;         // samples between the newest and the first fitted one
  double residual;          // delayed sample minus output
  double adjustment;        // added to fit when a new ramp starts
  fen_Int32 is_restart;     // start a new ramp on the next step
  double pos_minus_output;
  double global_pos_minus_output;
  fen_Int64 count;          // samples stored
} fen_Ravurezu2_TrialError_Filter;

typedef struct fen_Ravurezu2_TrialError_Filters {
  fen_Ravurezu2_TrialError_Filter x;  // horizontal shift
  fen_Ravurezu2_TrialError_Filter y;  // vertical shift
  fen_Ravurezu2_TrialError_Filter z;  // roll
} fen_Ravurezu2_TrialError_Filters;

typedef struct fen_Ravurezu2_TrialError {
  fen_Ravurezu2_Common common;
  fen_Ravurezu2_TrialError_Filters filters;
  fen_Int32 fix_level;             // 4 after construct
  fen_Int32 no_movement_level;     // 0 after construct
  fen_Int32 delay0;                // look-ahead frames of one trial: min(delay_num - 1, 256)
  double gain;                     // share of a margin violation turned into a target correction (0.3)
  fen_Int32 ramp_length;           // max(1, int(delay0 0.5))
  double roll_penalty_length;      // 2 hypot(out_width, out_height)
  double threshold_x;              // no-movement thresholds: pixels per frame
  double threshold_y;
  double threshold_roll;           // radians per frame
  fen_Int64 num_frames;            // frames processed
  fen_Int32 budget;                // path evaluations per candidate and frame
  fen_Int32 last_result;           // frames the chosen path stayed inside (1024: all)
  fen_Int32 search_length;         // int(delay_num 0.7)
  double roll_gain;                // 0.3
  fen_Int32 is_nearly_still;
  fen_Int32 is_still;
  fen_Int64 still_run;             // frames the view has been kept still
  double still_roll_reference;     // roll offset when the still run began
  fen_Timer timer;
  // Time budget of a frame's search in microseconds: -1 the frame's own
  // (int(800000 / fps), after construct), 0 none (the search is then bounded
  // by the evaluation budget alone and depends on nothing but the input),
  // above 0 that many.
  fen_Int32 time_budget_usec;
  fen_Env *p_env;
  // The candidates' own frame rings, NUM_EVENT rings of candidate_ring_size
  // slots each, from the arena.
  fen_Ravurezu2_Common_FrameData *p_candidate_frames;
  fen_Int32 candidate_ring_size;
} fen_Ravurezu2_TrialError;

// 8 max(n, 65) + 16456.
FEN_API fen_Int32 fen_Ravurezu2_TrialError_Filter_getBufferSize(fen_Int32 n);
// 3 x the filter's + fen_Ravurezu2_Common_getBufferSize(n + min(n - 1, 256))
// + 16384, plus the candidates' frame rings (six rings as long as the
// longest frame ring any algorithm keeps for n). 0 for n outside
// 0..FEN_RAVUREZU2_MAX_DELAY.
FEN_API fen_Int32 fen_Ravurezu2_TrialError_getBufferSize(fen_Int32 n);

// Filter operations. construct: the defaults (num_fit 65, num_ramp 2, no
// ring, size -1). destruct: frees the ring. init: (re)allocates a zeroed ring
// of max(delay, num_fit) + 9 samples when it has none of that size and sets
// up the line fit (the value argument is not used); FEN_ERROR_PARAM for
// num_fit below 2, FEN_ERROR_MALLOC when the arena is full. clear: zeroes
// the ring, value, start, head and is_restart. preprocess: stores one sample
// of the newest frame and updates the fit and the standard deviation.
// process: one step of the ramp; writes the output into *p_dst (when not
// NULL) and advances the head.
FEN_API fen_Result fen_construct_Ravurezu2_TrialError_Filter(fen_Ravurezu2_TrialError_Filter *self, fen_Env *p_env);
FEN_API fen_Result fen_destruct_Ravurezu2_TrialError_Filter(fen_Ravurezu2_TrialError_Filter *self);
FEN_API fen_Result fen_Ravurezu2_TrialError_Filter_init(fen_Ravurezu2_TrialError_Filter *self, double value);
FEN_API fen_Result fen_Ravurezu2_TrialError_Filter_clear(fen_Ravurezu2_TrialError_Filter *self);
FEN_API fen_Result fen_Ravurezu2_TrialError_Filter_preprocess(fen_Ravurezu2_TrialError_Filter *self, double src,
                                                             double pos, fen_Int32 is_global_pos_set,
                                                             double global_pos);
FEN_API fen_Result fen_Ravurezu2_TrialError_Filter_process(fen_Ravurezu2_TrialError_Filter *self, double *p_dst,
                                                          double src, double pos, fen_Int32 is_global_pos_set,
                                                          double global_pos);

// Engine operations (the facade's function record). construct: zeroed, gain
// and roll gain 0.3, fix level 4, budget 256, 30 fps. destruct: the common
// state, the filters, the candidates' rings and the timer. setFrameRate:
// stores it and the budget of the fix level (FEN_ERROR_PARAM outside
// 1..960). setFixLevel: the level and its budget (FEN_ERROR_PARAM outside
// 0..7). setNoMovementLevel: the level and its thresholds (FEN_ERROR_PARAM
// outside 0..7). init: everything sized for the delay. runTimer: starts or
// resumes the timer. deshake: one frame (p_mvec_src NULL: the current
// correction, nothing fed); *p_dst written only on success; the timer's
// stop code is OR-ed into the result on every way out.
FEN_API fen_Result fen_construct_Ravurezu2_TrialError(fen_Ravurezu2_TrialError *self, fen_Env *p_env);
FEN_API fen_Result fen_destruct_Ravurezu2_TrialError(fen_Ravurezu2_TrialError *self);
FEN_API fen_Result fen_Ravurezu2_TrialError_setFrameRate(fen_Ravurezu2_TrialError *self, double fps);
FEN_API fen_Result fen_Ravurezu2_TrialError_setFixLevel(fen_Ravurezu2_TrialError *self, fen_Int32 level);
FEN_API fen_Result fen_Ravurezu2_TrialError_setNoMovementLevel(fen_Ravurezu2_TrialError *self, fen_Int32 level);
FEN_API fen_Result fen_Ravurezu2_TrialError_init(fen_Ravurezu2_TrialError *self, fen_Int32 in_width,
                                                 fen_Int32 in_height, fen_Int32 out_width, fen_Int32 out_height,
                                                 fen_Int32 delay_num);
FEN_API fen_Result fen_Ravurezu2_TrialError_runTimer(fen_Ravurezu2_TrialError *self);
FEN_API fen_Result fen_Ravurezu2_TrialError_deshake(fen_Ravurezu2_TrialError *self, fen_Mvec8Real *p_dst,
                                                    const fen_Mvec8Real *p_mvec_src);

FEN_EXTERN_C_END
