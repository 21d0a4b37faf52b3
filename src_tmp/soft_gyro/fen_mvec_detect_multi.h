// fen_MvecDetectMulti: joint motion estimation over a short history of
// images.
//
// The object keeps slot_num image slots, each with a SoftGyro tracker whose
// base is the slot's image. A new image becomes the base of the current
// slot; every other slot tracks its points into it (lending the current
// slot's base pyramid, nothing is shrunk twice), and the point matches of
// all slot pairs go into one multi-image solver, which solve() fits
// jointly. The first base_num slots are a ring of longer-lived base images,
// the others a ring of recent images. Per image: addImage, solve, the
// outputs, then updateIntermediateImage or updateBaseImage to choose the
// slot the next image overwrites. One object is used by one thread at a
// time; with more than two slots and an executor the slots track in
// parallel tasks (each touching only its own tracker).
#pragma once

#include "soft_gyro/fen_soft_gyro.h"

FEN_EXTERN_C_BEGIN

typedef struct fen_MvecDetectMulti {
  fen_Env *p_env;
  fen_Int32 width, height;
  fen_MILsm lsm;             // joint solver, one image index per slot
  fen_Int32 slot_num;        // (6); set by init
  fen_Int32 base_num;        // base slots (0)
  fen_Int32 mode;            // 0 weighted, 1 with initial motions, 2 rigid (0)
  fen_Int32 lsm_method;      // trackers' fitting method (3)
  fen_Int32 base_pixel_num;  // trackers' level-0 target; <= 0: width x height / 4 (-1)
  fen_Int32 feat_num;        // (256)
  fen_Int32 search_range[2]; // (3, 1)
  fen_RectInt32 rect;        // trackers' region when non-empty
  double inlier_dist;        // squared match distance bound, level-0 pixels^2 (4.0)
  double center_weight;      // (1.0)
  double base_weight;        // (1.0)
  fen_SoftGyro **trackers;   // slot to tracker
  fen_SoftGyro *tracker_pool;
  fen_Int32 *slot_index;     // slot to image index of lsm
  fen_Mvec8Real *slot_mvec;  // per slot, its tracker's motion into the newest image
  fen_Mvec8Real *init_mvec;  // per image index, an initial motion for mode 1
  fen_Int32 base_pos;        // next base slot to replace
  fen_Int32 cur_slot;        // slot of the newest image
  fen_Int32 first;           // 1 until the first image
  fen_Int32 base_filling;    // 1 while the base ring has not wrapped
  fen_Int32 failure_code;
  fen_Int32 added_total, rejected_total;
  double min_ratio;
  double base_ratio;
  fen_Int32 mean_quality;
  fen_ParallelExecutor *executor;
} fen_MvecDetectMulti;

// Arena bytes for the detector with its trackers at the default settings
// (feat_num 256, base_pixel_num width x height / 4): width x height x slots
// x 3 / 4 for the pyramids, plus per slot the point lists, solvers and the
// temporaries of a base image; 0 for negative arguments or a size beyond 31
// bits.
FEN_API fen_Int32 fen_MvecDetectMulti_getBufferSize(fen_Int32 width, fen_Int32 height, fen_Int32 slots);
// Defaults, a constructed solver. FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_construct_MvecDetectMulti(fen_MvecDetectMulti *self, fen_Env *env);
// Destructs the solver and every tracker, frees the arrays.
FEN_API fen_Result fen_destruct_MvecDetectMulti(fen_MvecDetectMulti *self);
// base_num = n (before init). FEN_ERROR_PARAM for NULL or n < 0.
FEN_API fen_Result fen_MvecDetectMulti_setBaseNum(fen_MvecDetectMulti *self, fen_Int32 n);

// Builds slot_num trackers for width x height images and the joint solver.
// FEN_ERROR_PARAM: NULL, fewer than 2 slots, base_num not below slots, a
// mode outside 0 to 2, a tracker's refusal; FEN_ERROR_MALLOC. After a
// failure the object must be initialised again before use.
FEN_API fen_Result fen_MvecDetectMulti_init(fen_MvecDetectMulti *self, fen_Int32 width, fen_Int32 height,
                                            fen_Int32 slots);
// Takes the newest image into the current slot and adds the matches of
// every other slot. FEN_ERROR_PARAM for NULL; FEN_ERROR_STATE before init;
// the trackers' errors.
FEN_API fen_Result fen_MvecDetectMulti_addImage(fen_MvecDetectMulti *self, const fen_Image *p_image);
// Fits all motions jointly; the solver's failure code goes to failure_code.
// FEN_ERROR_PARAM for NULL; FEN_ERROR_STATE before init; the solver's errors.
FEN_API fen_Result fen_MvecDetectMulti_solve(fen_MvecDetectMulti *self);
// The motion from the image of age b to the image of age a (0 the newest).
// FEN_ERROR_PARAM for NULL or an age outside [0, slot_num); FEN_ERROR_STATE
// before init.
FEN_API fen_Result fen_MvecDetectMulti_outputMvecReal(fen_MvecDetectMulti *self, fen_Mvec8Real *p_mvec,
                                                      fen_Int32 age_a, fen_Int32 age_b);
// failure_code. FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_MvecDetectMulti_getFailureCode(fen_MvecDetectMulti *self, fen_Int32 *p_code);
// The next image goes to the next slot of the intermediate ring.
// FEN_ERROR_PARAM for NULL or an intermediate ring of one slot;
// FEN_ERROR_STATE before init.
FEN_API fen_Result fen_MvecDetectMulti_updateIntermediateImage(fen_MvecDetectMulti *self);
// The newest image moves into the base ring (slot base_pos). FEN_ERROR_PARAM
// for NULL or no base slots; FEN_ERROR_STATE before init.
FEN_API fen_Result fen_MvecDetectMulti_updateBaseImage(fen_MvecDetectMulti *self);

FEN_EXTERN_C_END
