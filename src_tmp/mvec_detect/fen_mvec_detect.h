// fen_MvecDetect: block-matching motion of a frame against a base frame.
//
// Both frames are 8-bit luminance pyramids of reso_num levels. The coarsest
// level carries no feature points and is matched as a whole by an exhaustive
// mean-absolute-difference translation search; every finer level refines the
// motion from block matches of the base's feature points (fen_FeatPntList),
// fitted by the weighted least-squares solver of the model `dof`, with one
// reweighting pass that drops matches two pixels or more off the first fit.
// A second reference image with a known motion to the base may add matches.
//
// Lifecycle: construct -> setInputImageParam -> setResoParam -> (configuration
// fields may be changed) -> begin -> per frame: the owner initialises
// p_img_cur[0] as a "UINT8" image of width x height and fills it, then calls
// detectMvec (the first call only makes it the base) or setBaseImage -> end.
// Nothing is printed; one thread per detector.
#pragma once

#include "core/fen_env.h"
#include "image/fen_image.h"
#include "mvec/fen_lsm.h"
#include "mvec/fen_mvec.h"
#include "mvec_detect/fen_feat_pnt_list.h"

FEN_EXTERN_C_BEGIN

#define FEN_MVECDETECT_MAX_RESO 16

// The solver of the selected model (one member is live).
typedef union fen_MvecDetect_LsmState {
  fen_Lsm0 lsm0;
  fen_Lsm2 lsm2;
  fen_Lsm3R lsm3r;
  fen_Lsm4 lsm4;  // also fen_Lsm3S
  fen_Lsm6 lsm6;
  fen_LsmRolling rolling;
} fen_MvecDetect_LsmState;

typedef struct fen_MvecDetect {
  // Configuration (values after construction).
  fen_Int32 feat_window_size;   // 4 (the only one supported)
  fen_Int32 block_size;         // 15; 4, 5, 7 and 15 are computed
  fen_Int32 dof;                // 6; 0, 2, 3, -3, 4, 6 (fen_Mvec6F32) or 7 (fen_MvecRolling)
  fen_Int32 min_feat_pnts_num;  // 4: a fit needs more weighted matches
  fen_Int32 norm_activated;     // 1
  fen_Int32 div_activated;      // 1
  fen_Int32 feat_scale;         // 0x8000 (Q15, below 1.0 counts as 1.0)
  fen_Int32 min_shrink_ratio;   // 2
  // Geometry of level 0 and the frame rectangle it covers.
  fen_Int32 width, height;
  fen_RectInt32 rect;
  fen_Int32 reso_num;
  fen_Int32 a_feat_pnts_num[FEN_MVECDETECT_MAX_RESO];
  fen_Int32 a_search_size[FEN_MVECDETECT_MAX_RESO];
  fen_Int32 feat_sum_thresh;    // 0: below it levels use the summed match map
  fen_Mvec6F32 mvec6;           // copy of the result for the fen_Mvec6F32 models
  void *p_mvec;                 // result, frame coordinates
  void *p_mvec_tmp;             // running estimate, level coordinates
  fen_Image *p_img_bas;
  fen_FeatPntList *p_fpl_bas;
  fen_Image *p_img_sub;
  fen_FeatPntList *p_fpl_sub;
  fen_Image *p_img_cur;
  fen_Int32 feat_sum;           // feature spread of the base (0xFFFF: none)
  fen_MvecDetect_LsmState lsm;
  void (*lsm_init)(void *self);
  void (*lsm_add)(void *self, fen_Int32 x, fen_Int32 y, fen_Int32 w, fen_Int32 x1, fen_Int32 y1);
  void (*lsm_solve)(void *self, void *p_out);
  void (*lsm_solveLowerDOF)(void *self, void *p_out);
  void *(*mvec_create)(fen_Env *env);
  fen_Result (*mvec_destroy)(fen_Env *env, void *p);
  fen_Result (*mvec_copy)(void *p_dst, const void *p_src);
  fen_Result (*mvec_setIdentity)(void *p);
  fen_Result (*mvec_shift)(void *p, fen_Int32 dx, fen_Int32 dy);
  fen_Result (*mvec_trans)(const void *p, fen_Int32 *p_x, fen_Int32 *p_y, fen_Int32 x, fen_Int32 y);
  fen_Result (*mvec_changeOrigin)(void *p, fen_Int32 ox, fen_Int32 oy);
  fen_Result (*mvec_scale)(void *p, fen_Int32 sx, fen_Int32 sy);
  fen_Env *p_env;
} fen_MvecDetect;

// Sets the configuration above, clears the rest, feat_sum = 0xFFFF.
// FEN_ERROR_PARAM for NULL; otherwise FEN_OK.
FEN_API fen_Result fen_construct_MvecDetect(fen_MvecDetect *self, fen_Env *env);

// Level 0 for frames of w x h shrunk by r = max(min_shrink_ratio,
// max(1, max(w, h) / max_size)) to at most max_size on the longer side:
// width = w g / m, height = h g / m (m = max(w, h), g = min(m / r,
// max_size)), rect the centred crop of width r x height r. Returns r, or
// 0 (nothing changed) for NULL, sizes or max_size below 1.
FEN_API fen_Int32 fen_MvecDetect_setInputImageParam(fen_MvecDetect *self, fen_Int32 max_size, fen_Int32 width,
                                                    fen_Int32 height);

// Levels while g = min(width, height) > min_size (g -> (g - 2) >> 1, at most
// 16); points per level from feat_pnts_num halving down to min_feat_pnts_num,
// 0 at the coarsest; radius search_size, at the coarsest level
// pct isqrt(wc hc) / 100. FEN_OK, or 0xFFFFFFFF (nothing changed) for NULL,
// width or height <= 0 or a negative count, radius or percentage.
FEN_API fen_Result fen_MvecDetect_setResoParam(fen_MvecDetect *self, fen_Int32 min_size, fen_Int32 feat_pnts_num,
                                               fen_Int32 min_feat_pnts_num, fen_Int32 search_size,
                                               fen_Int32 search_percentage);

// Selects the model of dof, creates p_mvec and p_mvec_tmp (identity) and the
// three pyramids of empty images and two lists of feature points (capacity
// 2 a_feat_pnts_num[level]). FEN_ERROR_PARAM for NULL; FEN_ERROR_STATE when
// begun already, width or height < 1 or reso_num < 1;
// FEN_ERROR_UNSUPPORTED for a dof outside the table, a block_size other than
// 4, 5, 7, 15 or a feat_window_size other than 4 (nothing allocated);
// FEN_ERROR_MALLOC when the arena is exhausted (everything released).
FEN_API fen_Result fen_MvecDetect_begin(fen_MvecDetect *self);

// Releases what begin made; FEN_OK (also when not begun). FEN_ERROR_PARAM
// for NULL.
FEN_API fen_Result fen_MvecDetect_end(fen_MvecDetect *self);

// Builds pyramid 0 (input), 1 (base) or 2 (second reference) from its level
// 0, which must be a "UINT8" width x height image: contrast normalisation of
// level 0 when norm_activated, 2:1 steps, local-mean removal of the
// coarsest level. FEN_ERROR_PARAM: NULL, another pyramid number;
// FEN_ERROR_STATE: not begun, level 0 not such an image; the image
// routines' failures.
FEN_API fen_Result fen_MvecDetect_createMultiResoImages(fen_MvecDetect *self, fen_Int32 pyramid);

// Feature-point lists of pyramid 1 (base) or 2 (second reference) for every
// level but the coarsest, each point's mean = its block mean; for the base
// also feat_sum. FEN_ERROR_PARAM: NULL, another number; FEN_ERROR_STATE: not
// begun; the list building's failures.
FEN_API fen_Result fen_MvecDetect_createFeatPntList(fen_MvecDetect *self, fen_Int32 pyramid);

// The input pyramid becomes the base and the base lists are rebuilt.
// FEN_ERROR_PARAM for NULL; FEN_ERROR_STATE when not begun or the input's
// level 0 has no format.
FEN_API fen_Result fen_MvecDetect_setBaseImage(fen_MvecDetect *self);

// Motion of the input (p_img_cur[0]) against the base, in frame coordinates,
// into p_mvec (and mvec6 for the fen_Mvec6F32 models). p_init (frame
// coordinates, the model's type) seeds the coarsest level; p_sub, the motion
// of the second reference p_img_sub[0] to the base, adds its matches. The
// first call with no base makes the input the base and reports identity.
// FEN_ERROR_PARAM: NULL self; FEN_ERROR_STATE: not begun, input level 0 not
// UINT8 width x height; FEN_ERROR_MALLOC: a temporary motion; the pyramid's
// and lists' failures. On failure p_mvec is unchanged.
FEN_API fen_Result fen_MvecDetect_detectMvec(fen_MvecDetect *self, const void *p_init, const void *p_sub);

// One level of detectMvec (p_mvec_tmp in, out). FEN_ERROR_PARAM: NULL self or
// a level outside [0, reso_num); FEN_ERROR_STATE: not begun, or the level's
// base and input images differ in size or are not UINT8; FEN_ERROR_MALLOC.
FEN_API fen_Result fen_MvecDetect_detectMvecAtEachResolution(fen_MvecDetect *self, fen_Int32 level,
                                                             const void *p_init, const void *p_sub);

// p_mvec = the running estimate in frame coordinates. FEN_ERROR_PARAM for
// NULL; FEN_ERROR_STATE when not begun.
FEN_API fen_Result fen_MvecDetect_outputMvec(fen_MvecDetect *self);

// feat_sum, or 0xFFFF unless base and input exist with equal non-zero
// level-0 sizes (and for NULL).
FEN_API fen_Int32 fen_MvecDetect_calcFeatSum(fen_MvecDetect *self);

// Sum of the match weights of the level-0 base points; 0xFFFF without an
// input image (and for NULL).
FEN_API fen_Int32 fen_MvecDetect_calcFeatRelSum(fen_MvecDetect *self);

// Registration difference over *p_rect (level-0 coordinates, step 4) after
// the running estimate: the largest 4 x 4 block difference of four 2 x 2
// sums, >> 4, times (feat_scale >> 7) >> 8. 0 for NULL arguments, a missing
// base or input, or the rolling model.
FEN_API fen_Int32 fen_MvecDetect_calcDiff(fen_MvecDetect *self, const fen_RectInt32 *p_rect);

// Texture anisotropy of base level 0: 256 max / (min + 1) of four sums of
// |second difference| + 1 (two diagonals, horizontal, vertical) over a grid
// of 3 x 3 neighbourhoods. 0 for NULL or without a base image of 3 x 3 or more.
FEN_API fen_Int32 fen_MvecDetect_calcHighFreq(fen_MvecDetect *self);

// out[0] the mean and out[1] the peak 6 x 6 block (both x 256) of the half
// size difference image of base and input after the running estimate,
// out[2] = 0 (all three 0 first). FEN_ERROR_PARAM: NULL arguments;
// FEN_ERROR_STATE: base or input missing, empty or of different sizes;
// FEN_ERROR_UNSUPPORTED: the rolling model; the temporary's failure.
FEN_API fen_Result fen_MvecDetect_calcYDiff(fen_MvecDetect *self, fen_Int32 *p_out);

FEN_EXTERN_C_END
