// The parameter record of the multi-frame feature motion detector. The
// detector owns it; its frame slots, template lists and matchers keep a
// pointer to it and read it at every call.
#pragma once

#include "image/fen_image.h"
#include "mvec_detect/fen_feat_pnt_list.h"
#include "mvec_detect_multi2/fen_mvec_detect_multi2_mvec.h"

FEN_EXTERN_C_BEGIN

#define FEN_MVEC_DETECT_MULTI2_VIEW_ANGLE_HORIZONTAL 0
#define FEN_MVEC_DETECT_MULTI2_VIEW_ANGLE_VERTICAL 1
#define FEN_MVEC_DETECT_MULTI2_VIEW_ANGLE_DIAGONAL 2

// Largest half search size and half block size the detector admits.
#define FEN_MVEC_DETECT_MULTI2_MAX_HALF_SEARCH_SIZE 8
#define FEN_MVEC_DETECT_MULTI2_MAX_HALF_BLOCK_MATCH_SIZE 3

// Receives a slot's level-0 image right after the input was shrunk into it.
typedef fen_Result (*fen_MvecDetectMulti2_LensImageFunction)(void *p_lens, fen_Image *p_image);
// May adjust a reference slot's copy of a feature point before it enters
// the solver (level width and height, slot index).
typedef fen_Result (*fen_MvecDetectMulti2_FeatPntManipulationFunction)(void *p_params, fen_FeatPnt *p_pnt,
                                                                       fen_Int32 width, fen_Int32 height,
                                                                       fen_Int32 slot);

typedef struct fen_MvecDetectMulti2_Params {
  fen_Int32 dof;
  fen_Int32 shrink_ratio;
  fen_RectInt32 detect_rect;
  fen_Int32 reso_num;
  fen_Int32 half_search_size;       // 0 to 8
  fen_Int32 half_block_match_size;  // 2 or 3
  fen_Int32 feat_pnt_window_size;   // 3 or 4
  fen_Int32 index_up;
  fen_Int32 reliability_sensitivity;  // Q15
  fen_Uint64 outlier_thresh;          // squared Q15
  fen_Int32 coarsest_pixs_num;
  fen_Int32 max_feat_pnts_num;
  fen_Int32 ref_update_interval;
  fen_Int32 coarsest_matching_activated;
  fen_Int32 adaptive_feat_pnts_activated;
  fen_Int32 subpixel_matching_activated;
  fen_Int32 simple_sad_mode_activated;
  fen_Int32 simple_shrink2_activated;
  fen_Int32 view_angle_type;
  double view_angle;    // radians
  double focal_length;  // pixels
  fen_RectInt32 feat_pnt_rect;
  void *p_lens;
  fen_MvecDetectMulti2_LensImageFunction func_lens;
  void *p_params_lens_correct;
  fen_MvecDetectMulti2_LensCorrectFunction func_lens_correct;
  void *p_params_lens_distort;
  fen_MvecDetectMulti2_LensDistortFunction func_lens_distort;
  void *p_params_fp_manipulation;
  fen_MvecDetectMulti2_FeatPntManipulationFunction func_fp_manipulation;
} fen_MvecDetectMulti2_Params;

FEN_EXTERN_C_END
