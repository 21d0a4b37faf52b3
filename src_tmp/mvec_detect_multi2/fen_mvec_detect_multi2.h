// fen_MvecDetectMulti2: the multi-frame feature motion detector. It keeps
// the last ref_num frames (1 to 16) as frame slots (slot ref_num - 1 the
// newest, slot 0 the base), finds feature points in each new frame, searches
// them coarse to fine in every older slot and solves, per pyramid level, one
// joint least-squares problem for the motions of all slots under the model
// of its dof code (2, 6, 14, 24, 8, 18 or 3). The outputs are the newest
// frame's motion from the base and from the previous frame, in input pixels,
// with a reliability figure and failure bits.
//
// Motions act on level-0 coordinates (input pixels over shrink_ratio);
// p_cur_mvec[k] maps the newest frame's positions into frame k, and
// pp_bas_mvec[l][k] maps frame k's positions at level l into the base.
//
// Call order: construct; setters; setPel; init; per frame optionally an
// initial-motion setter and setLensPosition, then addImage, then the getters
// and outputs; destruct. The feature-point rectangle, the flags, the
// thresholds and the view angle may change between frames; the dof, the
// shrink ratio, the search and block sizes and the feature-point count are
// taken by init (a frame added after one of them changed is refused until
// init runs again). One thread at a time; the worker pool is used only by
// addImage. Failed internal calls print the failed-check diagnostic.
#pragma once

#include "concurrent/fen_pel.h"
#include "mvec_detect_multi2/fen_mvec_detect_multi2_individual.h"
#include "mvec_detect_multi2/fen_mvec_detect_multi2_lsm.h"

FEN_EXTERN_C_BEGIN

#define FEN_MVEC_DETECT_MULTI2_MAX_REF_NUM 16
// Failure bits: a slot's coarsest search failed; reliability 4 or less; a
// solver failed.
#define FEN_MVEC_DETECT_MULTI2_FAILURE_COARSEST 1u
#define FEN_MVEC_DETECT_MULTI2_FAILURE_RELIABILITY 2u
#define FEN_MVEC_DETECT_MULTI2_FAILURE_SOLVER 4u

// The settings init sized the detector for.
typedef struct fen_MvecDetectMulti2_Sizing {
  fen_Int32 dof;
  fen_Int32 shrink_ratio;
  fen_Int32 half_search_size;
  fen_Int32 half_block_match_size;
  fen_Int32 max_feat_pnts_num;
} fen_MvecDetectMulti2_Sizing;

typedef struct fen_MvecDetectMulti2 {
  fen_Env *p_env;
  fen_Int32 width, height;  // input frame size given to init
  fen_Int32 ref_num;
  fen_MvecDetectMulti2_Lsm *p_lsm;                          // reso_num solvers
  fen_MvecDetectMulti2_Individual *p_sg;                    // ref_num slots
  fen_MvecDetectMulti2_MatchingFeatPntList *p_match_fpl;    // reso_num template lists
  fen_MvecDetectMulti2_Params params;
  fen_Int32 reso_num;
  fen_Int32 start_reso;  // level the last frame's matching started at; -1: none
  fen_MvecDetectMulti2_Mvec mvec_tmp;    // scratch, and the template of every motion
  fen_MvecDetectMulti2_Mvec *p_cur_mvec;  // ref_num
  fen_MvecDetectMulti2_Mvec **pp_bas_mvec;  // reso_num arrays of ref_num
  fen_MvecDetectMulti2_Mvec mvec_base, mvec_base_next;
  fen_Mvec8Real lens_pos;  // announced for the next frame; element (2,2) is 1
  fen_Pel *p_pel;
  fen_Int32 reliability;
  fen_Int32 outlier_ratio;  // Q15
  fen_Uint32 failure_code;
  fen_Int64 frame_count;
  fen_Int32 update_countdown;
  fen_Int32 index_sg;  // ref_num - 1
  fen_FeatPntList fpl_prv_to_pr2;
  fen_MvecDetectMulti2_Sizing sizing;  // of the last successful init
  fen_Int32 initialised;
  fen_Int32 detect_rect_auto, feat_pnt_rect_auto;  // filled by init from the frame size
} fen_MvecDetectMulti2;

// All functions return a result code; FEN_ERROR_PARAM for a NULL object or
// output. Setters with a range return FEN_ERROR_PARAM for a value outside it
// and change nothing.

// Zeroes the object and stores env and the defaults: dof 8, shrink ratio 1,
// half search 3, half block 3, window 4, base image matching on,
// sensitivity 0x4CCC, outlier threshold 0x240000000 (3 pixels), 600
// coarsest pixels, 256 points, interval 1, coarsest and subpixel matching
// on, the other flags off, horizontal view angle of 60 degrees, focal
// length 1000. FEN_ERROR_PARAM for NULL self or env.
FEN_API fen_Result fen_construct_MvecDetectMulti2(fen_MvecDetectMulti2 *self, fen_Env *p_env);
// Releases what init built (the first failing destructor's code).
FEN_API fen_Result fen_destruct_MvecDetectMulti2(fen_MvecDetectMulti2 *self);
// The pool for the slots of the next init (NULL: everything on the caller).
FEN_API fen_Result fen_MvecDetectMulti2_setPel(fen_MvecDetectMulti2 *self, fen_Pel *p_pel);

// Stored unchecked (init refuses what it cannot use).
FEN_API fen_Result fen_MvecDetectMulti2_setDof(fen_MvecDetectMulti2 *self, fen_Int32 dof);
FEN_API fen_Result fen_MvecDetectMulti2_setShrinkRatio(fen_MvecDetectMulti2 *self, fen_Int32 ratio);
FEN_API fen_Result fen_MvecDetectMulti2_setMaxFeatPntsNum(fen_MvecDetectMulti2 *self, fen_Int32 n);
// Frames between advances of the slots (a value below 1 advances them every frame).
FEN_API fen_Result fen_MvecDetectMulti2_setReferenceFrameUpdateInterval(fen_MvecDetectMulti2 *self,
                                                                        fen_Int32 interval);
// 0 to 8; 2 or 3; 3 or 4; 256 or more.
FEN_API fen_Result fen_MvecDetectMulti2_setHalfSearchSize(fen_MvecDetectMulti2 *self, fen_Int32 size);
FEN_API fen_Result fen_MvecDetectMulti2_setHalfBlockMatchSize(fen_MvecDetectMulti2 *self, fen_Int32 size);
FEN_API fen_Result fen_MvecDetectMulti2_setFeatPntWindowSize(fen_MvecDetectMulti2 *self, fen_Int32 size);
FEN_API fen_Result fen_MvecDetectMulti2_setCoarsestPixsNum(fen_MvecDetectMulti2 *self, fen_Int32 num);
// Flags, stored as 0 or 1 (base image matching sets index_up).
FEN_API fen_Result fen_MvecDetectMulti2_setBaseImageMatchingActivated(fen_MvecDetectMulti2 *self, fen_Int32 flag);
FEN_API fen_Result fen_MvecDetectMulti2_setCoarsestMatchingActivated(fen_MvecDetectMulti2 *self, fen_Int32 flag);
FEN_API fen_Result fen_MvecDetectMulti2_setAdaptiveFeatPntsActivated(fen_MvecDetectMulti2 *self, fen_Int32 flag);
FEN_API fen_Result fen_MvecDetectMulti2_setSubpixelMatchingActivated(fen_MvecDetectMulti2 *self, fen_Int32 flag);
FEN_API fen_Result fen_MvecDetectMulti2_setSimpleSadModeActivated(fen_MvecDetectMulti2 *self, fen_Int32 flag);
FEN_API fen_Result fen_MvecDetectMulti2_setSimpleShrink2ForMvecDetectModeActivated(fen_MvecDetectMulti2 *self,
                                                                                   fen_Int32 flag);
// s * 32768 truncated toward zero (saturating).
FEN_API fen_Result fen_MvecDetectMulti2_setReliabilitySensitivity(fen_MvecDetectMulti2 *self, double s);
// (t * 32768)^2 in double, converted to unsigned 64 bits (saturating).
FEN_API fen_Result fen_MvecDetectMulti2_setOutlierThresh(fen_MvecDetectMulti2 *self, double t);
// Type (0 horizontal, 1 vertical, 2 diagonal) and angle in degrees. After
// init the focal length follows from the level-0 size: W / (2 tan(a / 2)),
// H / (...), hypot(W, H) / (...), or W for another type, and is handed to
// the rotation solvers, halved per level (their failure is returned).
FEN_API fen_Result fen_MvecDetectMulti2_setViewAngle(fen_MvecDetectMulti2 *self, double degrees, fen_Int32 type);
// FEN_ERROR_PARAM for a NULL function.
FEN_API fen_Result fen_MvecDetectMulti2_setRectilineFunction(fen_MvecDetectMulti2 *self, void *p_lens,
                                                             fen_MvecDetectMulti2_LensImageFunction func_lens);
FEN_API fen_Result fen_MvecDetectMulti2_setLensFunctions(fen_MvecDetectMulti2 *self, void *p_params_lens_correct,
                                                         fen_MvecDetectMulti2_LensCorrectFunction func_lens_correct,
                                                         void *p_params_lens_distort,
                                                         fen_MvecDetectMulti2_LensDistortFunction func_lens_distort);
FEN_API fen_Result fen_MvecDetectMulti2_setFeatPntManipulationFunction(
    fen_MvecDetectMulti2 *self, void *p_params, fen_MvecDetectMulti2_FeatPntManipulationFunction func);
// Input pixels; an empty rectangle means the whole frame.
FEN_API fen_Result fen_MvecDetectMulti2_setFeatPntRect(fen_MvecDetectMulti2 *self, const fen_RectInt32 *p_rect);
// As fen_MvecDetectMulti2_Shrink_getRecommendedShrinkRatio.
FEN_API fen_Result fen_MvecDetectMulti2_getRecommendedShrinkRatio(fen_Int32 *p_out, fen_Int32 ratio);
// Accepted and ignored.
FEN_API fen_Result fen_MvecDetectMulti2_setTimer(fen_MvecDetectMulti2 *self, void *p_timer);
FEN_API fen_Result fen_MvecDetectMulti2_drawFeatPntsInfo(fen_MvecDetectMulti2 *self, fen_Image *p_image);

// Arena bytes for a W x H frame, ref_num slots, the shrink ratio (<= 0:
// 1) and n feature points (<= 0: 256), for any dof and the largest sizes
// the setters admit. -1 (0xFFFFFFFF) when the level count cannot be found,
// for ref_num outside 1 to 16, a ratio the shrinker refuses (36 and more) or
// a size beyond 31 bits.
FEN_API fen_Int32 fen_MvecDetectMulti2_getBufferSize(fen_Int32 width, fen_Int32 height, fen_Int32 ref_num,
                                                     fen_Int32 shrink_ratio, fen_Int32 max_feat_pnts_num);

// Builds the detector for W x H frames and ref_num slots (again on every
// call, releasing what the last one built): the level count of the frame
// shrunk by the ratio, the slots, one solver and template list per level,
// identity motions. FEN_ERROR_UNSUPPORTED for ref_num above 16;
// FEN_ERROR_PARAM for ref_num below 1, negative sizes, a ratio below 1, an
// unknown dof, a dof-3 model without lens functions, a frame too small for
// one level; FEN_ERROR_MALLOC; the parts' failures. What was built before a
// failure is released by the next init or the destructor.
FEN_API fen_Result fen_MvecDetectMulti2_init(fen_MvecDetectMulti2 *self, fen_Int32 width, fen_Int32 height,
                                             fen_Int32 ref_num);

// The motion from the base to the next frame (the dof's public form, or a
// homography; NULL: identity). FEN_ERROR_STATE without base image matching
// (nothing changed) or before init.
FEN_API fen_Result fen_MvecDetectMulti2_setInitialMvec(fen_MvecDetectMulti2 *self, const void *p_mvec);
FEN_API fen_Result fen_MvecDetectMulti2_setInitialMvec8Real(fen_MvecDetectMulti2 *self, const fen_Mvec8Real *p_mvec);
// The motion from the previous frame to the next one (NULL: identity).
// FEN_ERROR_STATE before init.
FEN_API fen_Result fen_MvecDetectMulti2_setInitialMvecBetweenAdjacentFrames(fen_MvecDetectMulti2 *self,
                                                                            const void *p_mvec);
FEN_API fen_Result fen_MvecDetectMulti2_setInitialMvec8RealBetweenAdjacentFrames(fen_MvecDetectMulti2 *self,
                                                                                 const fen_Mvec8Real *p_mvec);
// The next frame's lens position: its inverse normalised to element (2,2)
// = 1. FEN_ERROR (lens_pos the identity) for a singular matrix;
// FEN_ERROR_PARAM (lens_pos unchanged) when the inverse has a zero or
// non-finite element (2,2).
FEN_API fen_Result fen_MvecDetectMulti2_setLensPosition(fen_MvecDetectMulti2 *self, const fen_Mvec8Real *p_pos);

// Adds a frame of the init size (its Y plane) and estimates the motions.
// FEN_ERROR_STATE before init or after a sizing setting changed;
// FEN_ERROR_UNSUPPORTED for a frame without an 8-bit luma plane; the parts'
// failures (the frame is then not counted). A degenerate solve or a low
// reliability is no error: it shows in the failure bits.
FEN_API fen_Result fen_MvecDetectMulti2_addImage(fen_MvecDetectMulti2 *self, const fen_Image *p_image);

FEN_API fen_Result fen_MvecDetectMulti2_getFailureCode(fen_MvecDetectMulti2 *self, fen_Int32 *p_code);
// 256 when the last frame had no observation, else the accepted weight per
// possible observation.
FEN_API fen_Result fen_MvecDetectMulti2_getReliability(fen_MvecDetectMulti2 *self, fen_Int32 *p_reliability);

// The newest frame's motion from the base (from the start of the base chain
// without base image matching), of the frame prev steps back, from the
// previous frame, and between the frames prev and prev + 1 steps back; in
// input pixels, the dof's public form or a homography. FEN_ERROR_STATE
// before init; FEN_ERROR_PARAM for prev outside 0 .. ref_num - 1 (the
// adjacent-frame forms: 0 .. ref_num - 2, which needs two slots).
FEN_API fen_Result fen_MvecDetectMulti2_outputMvec(fen_MvecDetectMulti2 *self, void *p_mvec);
FEN_API fen_Result fen_MvecDetectMulti2_outputPreviousMvec(fen_MvecDetectMulti2 *self, void *p_mvec, fen_Int32 prev);
FEN_API fen_Result fen_MvecDetectMulti2_outputMvecBetweenAdjacentFrames(fen_MvecDetectMulti2 *self, void *p_mvec);
FEN_API fen_Result fen_MvecDetectMulti2_outputPreviousMvecBetweenAdjacentFrames(fen_MvecDetectMulti2 *self,
                                                                                void *p_mvec, fen_Int32 prev);
FEN_API fen_Result fen_MvecDetectMulti2_outputMvec8Real(fen_MvecDetectMulti2 *self, fen_Mvec8Real *p_mvec);
FEN_API fen_Result fen_MvecDetectMulti2_outputPreviousMvec8Real(fen_MvecDetectMulti2 *self, fen_Mvec8Real *p_mvec,
                                                                fen_Int32 prev);
FEN_API fen_Result fen_MvecDetectMulti2_outputMvec8RealBetweenAdjacentFrames(fen_MvecDetectMulti2 *self,
                                                                             fen_Mvec8Real *p_mvec);
FEN_API fen_Result fen_MvecDetectMulti2_outputPreviousMvec8RealBetweenAdjacentFrames(fen_MvecDetectMulti2 *self,
                                                                                     fen_Mvec8Real *p_mvec,
                                                                                     fen_Int32 prev);
// Slot ref_num - 1 - prev's level-0 image. FEN_ERROR_STATE before init;
// FEN_ERROR_PARAM for prev outside 0 .. ref_num - 1.
FEN_API fen_Result fen_MvecDetectMulti2_getShrunkImagePointer(fen_MvecDetectMulti2 *self, fen_Image **pp_image,
                                                              fen_Int32 prev);

FEN_EXTERN_C_END
