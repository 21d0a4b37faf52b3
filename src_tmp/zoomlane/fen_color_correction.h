// fen_ColorCorrection: makes a YUV420_SEMIPLANAR image look like a reference
// image of the same size by matching the distributions of Y, U and V. fit
// builds one 256-entry table per channel carrying nine percentile points of
// the image onto those of the reference (for Y, when the histograms split
// well into a dark and a bright class, four percentiles per class and the
// split point); apply blends the tables in with an intensity in [0, 1] on
// the worker pool.
//
// Call order: construct, setPel, init, setters, then per use fit and apply.
// Every call returns FEN_ERROR_PARAM for a NULL object.
#pragma once

#include "concurrent/fen_pel.h"
#include "image/fen_image.h"

FEN_EXTERN_C_BEGIN

// failure_code: the stage the last fit or apply reached (0: finished).
#define FEN_COLOR_CORRECTION_STAGE_CHECKS 1
#define FEN_COLOR_CORRECTION_STAGE_Y_HISTOGRAMS 2
#define FEN_COLOR_CORRECTION_STAGE_Y_SPLIT 4
#define FEN_COLOR_CORRECTION_STAGE_Y_TABLE 8
#define FEN_COLOR_CORRECTION_STAGE_C_HISTOGRAMS 16
#define FEN_COLOR_CORRECTION_STAGE_C_POINTS 32
#define FEN_COLOR_CORRECTION_STAGE_C_TABLES 64
#define FEN_COLOR_CORRECTION_STAGE_APPLY 128

typedef struct fen_ColorCorrection {
  fen_Env *p_env;
  fen_Pel *pel;
  fen_Int32 failure_code;
  fen_Image target;     // view of the image being corrected
  fen_Image reference;  // view of the reference
  float intensity;      // 1.0
  fen_Int32 *work;      // 12 x 256: histograms Y U V of target, of reference, then their cumulative forms
  fen_Int32 *points;    // 6 x 9: target Y U V, reference Y U V
  fen_Uint8 *lut;       // 3 x 256: Y, U, V
  fen_Int32 sample_step;
  float split_quality_threshold;  // 0.7
  fen_Int32 shrink_ratio_at_fit;  // 1
} fen_ColorCorrection;

// 13272 whatever the size.
FEN_API fen_Int32 fen_ColorCorrection_getBufferSize(fen_Int32 width, fen_Int32 height);
// Clears the object, constructs both views, writes the defaults.
FEN_API fen_Result fen_construct_ColorCorrection(fen_ColorCorrection *self, fen_Env *env);
// Destroys the views, frees the buffers, clears the object.
FEN_API fen_Result fen_destruct_ColorCorrection(fen_ColorCorrection *self);
FEN_API fen_Result fen_ColorCorrection_setPel(fen_ColorCorrection *self, fen_Pel *pel);
// Allocates the buffers (those held before are freed first; FEN_ERROR_MALLOC
// when short, none held then) and sets sample_step: the least power of two
// d with d x d x 2073600 >= 64 x (w / s) x (h / s), s = shrink_ratio_at_fit
// (s = 0 counts as size 0). The last two arguments are not read.
// FEN_ERROR_PARAM for negative sizes.
FEN_API fen_Result fen_ColorCorrection_init(fen_ColorCorrection *self, fen_Int32 width, fen_Int32 height,
                                            fen_Int32 unused_width, fen_Int32 unused_height);
// Destruct, then construct with the same environment.
FEN_API fen_Result fen_ColorCorrection_recycle(fen_ColorCorrection *self);
// Clamped to [0, 1] (NaN gives 0).
FEN_API fen_Result fen_ColorCorrection_setIntensity(fen_ColorCorrection *self, float intensity);
FEN_API fen_Result fen_ColorCorrection_setSplitQualityThreshold(fen_ColorCorrection *self, float threshold);
// Negative values give 0; effective at the next init.
FEN_API fen_Result fen_ColorCorrection_setShrinkRatioAtFit(fen_ColorCorrection *self, fen_Int32 ratio);
FEN_API fen_Result fen_ColorCorrection_getFailureCode(fen_ColorCorrection *self, fen_Int32 *p_out);
// Builds the three tables from the image and the reference.
// FEN_ERROR_PARAM: NULL images, sizes that differ (failure_code 1), an image
// or reference that is not YUV420_SEMIPLANAR or has no planes (failure_code
// 2 or 16); FEN_ERROR_STATE before init. The tables are complete only when
// the call returns 0.
FEN_API fen_Result fen_ColorCorrection_fit(fen_ColorCorrection *self, const fen_Image *p_image,
                                           const fen_Image *p_reference);
// Corrects the image in place: each value v becomes (lut[v] o + v (256 - o)
// + 128) >> 8 with o = intensity x 256 truncated. FEN_ERROR_PARAM for a NULL
// image or another format; FEN_ERROR_STATE before init; the pool's result.
FEN_API fen_Result fen_ColorCorrection_apply(fen_ColorCorrection *self, fen_Image *p_image);

FEN_EXTERN_C_END
