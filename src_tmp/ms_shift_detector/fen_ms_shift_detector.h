// fen_MSShiftDetector: measures the translation left between the previous
// frame and the current frame warped by a predicted homography, and returns
// that translation composed with the prediction.
//
// Each process call warps the current frame by the prediction into a copy
// of the previous frame (the margins keep the previous frame), builds 2:1
// pyramids of both, searches every level from the coarsest down over the
// (2R + 1)^2 candidate shifts around the doubled estimate of the level above
// (sum of squared differences over the window inside the margins, first
// smallest in row-major order wins), then adds one Lucas-Kanade step at
// level 0 (dropped when above 2 pixels). Result: T . prediction, T the
// translation by the integer plus the sub-pixel shift.
//
// The owner sets level_num, search_radius and the two margin ratios
// directly before init. Failed steps print the check diagnostic.
#pragma once

#include "concurrent/fen_pel.h"
#include "image/fen_image.h"
#include "mvec/fen_mvec.h"
#include "renderer2/fen_renderer2.h"

FEN_EXTERN_C_BEGIN

#define FEN_MS_SHIFT_DETECTOR_MAX_LEVELS 8
// Largest search radius: (2R + 1)^2 candidates fill the 81 task slots.
#define FEN_MS_SHIFT_DETECTOR_MAX_RADIUS 4
#define FEN_MS_SHIFT_DETECTOR_MAX_CANDIDATES 81

typedef struct fen_MSShiftDetector {
  fen_Env *p_env;
  fen_Pel *p_pel;                 // may be NULL: every task on the caller
  fen_Int32 width, height;
  fen_RectInt32 feat_pnt_rect;    // window of the sub-pixel step, matching-window coordinates
  fen_Int32 level_num;            // pyramid levels, 1 to 8 (0 or less: 3 at init)
  fen_Int32 search_radius;        // 0 to 4 (1 after construction)
  double margin_ratio_x, margin_ratio_y;  // 0 or less: both 0.2 at init
  fen_Mvec8Real rot_accum;        // prediction of the current frame
  const fen_Image *p_img;         // frame of the current process call (borrowed)
  fen_Renderer2 renderer;
  fen_Renderer2_Params r_params;
  fen_Image img_prv;              // previous frame
  fen_Image a_img_cur[FEN_MS_SHIFT_DETECTOR_MAX_LEVELS];  // pyramid of the warped current frame
  fen_Image a_img_prv[FEN_MS_SHIFT_DETECTOR_MAX_LEVELS];  // pyramid of the previous frame
  fen_Mvec8Real mvec;             // result
  double f_len;                   // focal length in pixels (stored only)
  fen_Int64 frame_count;          // frames processed since init; -1 before init
} fen_MSShiftDetector;

// 409600 + 4 UINT8 images of width x height + 16384. 0 for sizes whose
// image does not fit 32 bits.
FEN_API fen_Int32 fen_MSShiftDetector_getBufferSize(fen_Int32 width, fen_Int32 height);

// Zeroes the object, stores env, constructs the renderer, the grid and the
// 17 images; radius 1, everything else 0. FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_construct_MSShiftDetector(fen_MSShiftDetector *self, fen_Env *env);
// Destructs them in the same order; the OR of the results.
FEN_API fen_Result fen_destruct_MSShiftDetector(fen_MSShiftDetector *self);

// Setters: store, FEN_OK (FEN_ERROR_PARAM only for a NULL self or rectangle).
// The rectangle is used at the next init when empty, as is otherwise.
FEN_API fen_Result fen_MSShiftDetector_setPel(fen_MSShiftDetector *self, fen_Pel *p_pel);
FEN_API fen_Result fen_MSShiftDetector_setFeatPntRect(fen_MSShiftDetector *self, const fen_RectInt32 *p_rect);
FEN_API fen_Result fen_MSShiftDetector_setFocalLength(fen_MSShiftDetector *self, double f_len);

// Prepares frames of width x height: an empty rectangle becomes the whole
// frame, level_num <= 0 becomes 3, a margin ratio <= 0 makes both 0.2; the
// renderer, the previous frame, both pyramids (cleared to 128) and the warp
// grid over the inner rectangle (the coarsest margins less the radius,
// scaled to level 0, at least 0) spaced 64; the prediction becomes the
// identity and the frame count 0. Repeatable.
// FEN_ERROR_STATE (no diagnostic): level_num above 8.
// FEN_ERROR_PARAM: NULL, a size below 1, a radius outside 0 to 4, a margin
// ratio of 0.5 or more (no window left). The arena's and grid's failures.
// On failure the detector must be initialised again before process.
FEN_API fen_Result fen_MSShiftDetector_init(fen_MSShiftDetector *self, fen_Int32 width, fen_Int32 height);

// Measures p_image (UINT8, the initialised size) against the previous frame
// after warping it by *p_pred; the first frame after init only stores the
// image and gives mvec = *p_pred. FEN_ERROR_PARAM for NULL pointers or an
// image of another format or size; FEN_ERROR_STATE before a successful init;
// the warp's, pyramid's and pool's failures. On failure frame_count and the
// previous frame are unchanged.
FEN_API fen_Result fen_MSShiftDetector_process(fen_MSShiftDetector *self, const fen_Image *p_image,
                                               const fen_Mvec8Real *p_pred);

// Copies the last result. FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_MSShiftDetector_getMvec8Real(fen_MSShiftDetector *self, fen_Mvec8Real *p_out);

FEN_EXTERN_C_END
