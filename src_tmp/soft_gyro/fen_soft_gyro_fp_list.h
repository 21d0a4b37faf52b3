// fen_SoftGyroFPList: the feature points of one pyramid level of the
// SoftGyro tracker, with one block-kernel record per point, and the choice of
// the points (fen_SoftGyroFeatPntList_calc).
//
// A list holds the base positions (whole pixels of the image it was built
// on), per frame the tracked positions (Q15 in the current image; negative:
// not tracked, FEN_SOFT_GYRO_POS_LOST before the first tracking or when a
// kernel lost the point, FEN_SOFT_GYRO_POS_OUTSIDE when the prediction left
// the image), a quality (the feature strength, overwritten by the kernels
// with a confidence) and an inlier flag (set by the motion fits, cleared by
// every tracking). Its arrays come from the arena of p_env. A list is used by
// one caller at a time; the tracking may fork point slices onto an executor
// and joins before it returns.
#pragma once

#include "concurrent/fen_parallel_executor.h"
#include "mvec/fen_mvec.h"
#include "mvec_detect/fen_feat_pnt_list.h"
#include "soft_gyro/fen_soft_gyro_block.h"

FEN_EXTERN_C_BEGIN

#define FEN_SOFT_GYRO_POS_OUTSIDE ((fen_Int32)0xE0000000)

// Maps (x, y) between image and ideal (undistorted) coordinates of a
// width x height image; the last argument is 1 / (0.5 hypot(width, height)).
typedef void (*fen_SoftGyroDistortFunc)(void *arg, double *p_x, double *p_y, double x, double y, double width,
                                        double height, double inv_half_diagonal);

typedef struct fen_SoftGyroFPList {
  fen_Int32 num;
  fen_Int32 block_type;  // kernel table the list was built or loaded with
  fen_Int32 *x, *y;      // base positions
  fen_Int32 *pos_x, *pos_y;
  fen_Int32 *quality;
  fen_Int32 *inlier;
  fen_Int32 update_num;  // updateSt calls
  fen_Int32 *history;    // per point: accumulated squared residual (unsigned), count
  fen_SoftGyroBlock funcs;
  fen_Uint8 *blocks;  // num records of FEN_SOFT_GYRO_BLOCK_RECORD_SIZE bytes
  fen_Env *p_env;
  void *distort_arg;  // NULL: positions are used as they are
  fen_SoftGyroDistortFunc distort_func;
  fen_SoftGyroDistortFunc undistort_func;
} fen_SoftGyroFPList;

// Zeroes the list, installs kernel table 2 (Hybrid), stores env.
// FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_construct_SoftGyroFPList(fen_SoftGyroFPList *list, fen_Env *env);
// Clears the list. FEN_ERROR_PARAM for NULL; the arena's result.
FEN_API fen_Result fen_destruct_SoftGyroFPList(fen_SoftGyroFPList *list);
// num = 0, every array freed and NULL; the table, env and callbacks stay.
// FEN_ERROR_PARAM for NULL; the arena's result.
FEN_API fen_Result fen_SoftGyroFPList_clear(fen_SoftGyroFPList *list);

// Builds the list from the feature points on the UINT8 image: every point
// with 4 <= x <= width - 5 and 4 <= y <= height - 5 whose kernel init (of
// table block_type) accepts it is kept, in order, with the strength as its
// quality and untracked positions; the history is zeroed.
// FEN_ERROR_PARAM: NULL arguments, an image that is not UINT8, an unknown
// block type (the list stays empty); FEN_ERROR_MALLOC (list cleared).
FEN_API fen_Result fen_SoftGyroFPList_set(fen_SoftGyroFPList *list, const fen_FeatPntList *p_feat,
                                          const fen_Image *p_image, fen_Int32 block_type);

// Tracks every point into the UINT8 image from the prediction of the motion
// applied to its base position (through distort_func, the motion and
// undistort_func when distort_arg and both callbacks are set): a prediction
// with 3 <= px < width - 3 (pixels, both axes) goes to the kernel's alignment
// with the two radii, any other is marked FEN_SOFT_GYRO_POS_OUTSIDE; every
// inlier flag is cleared. With an executor, 65 points or more (33 with the
// callbacks) run as 16 forked slices. FEN_ERROR_PARAM: NULL arguments, an
// image that is not UINT8, a negative radius; the OR of the forks and joins.
FEN_API fen_Result fen_SoftGyroFPList_updatePos(fen_SoftGyroFPList *list, const fen_Image *p_image,
                                                const fen_Mvec8Real *p_mvec, const fen_Int32 *p_radius,
                                                fen_ParallelExecutor *p_executor);

// The same on the calling thread without callbacks, each point aligned in a
// patch of (2d + 7)^2 pixels around its prediction mapped through the table
// (d the radius of the kernel type: p_radius[0] for types 0, 1, 3, the
// larger one for 2 and 4); a patch leaving the image marks the point
// FEN_SOFT_GYRO_POS_OUTSIDE and a point the kernel lost is
// FEN_SOFT_GYRO_POS_LOST. The mean and deviation the table was made from
// are not used. FEN_ERROR_PARAM as updatePos; FEN_ERROR_MALLOC when the
// patch cannot be had.
FEN_API fen_Result fen_SoftGyroFPList_updatePos2(fen_SoftGyroFPList *list, const fen_Image *p_image,
                                                 const fen_Mvec8Real *p_mvec, const fen_Int32 *p_radius,
                                                 fen_Int32 mean, fen_Int32 sd, const fen_Int32 *p_table);

// For every tracked point adds ((dx^2 + dy^2) >> 5) (32-bit unsigned, dx and
// dy the residual against the motion in 1/32 pixel) to its history and
// counts it; update_num + 1. FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_SoftGyroFPList_updateSt(fen_SoftGyroFPList *list, const fen_Mvec8Real *p_mvec);

// Copies num, the point arrays, the kernel records and the history into dst
// (arrays of max(num, 1) entries); dst keeps its table, block_type,
// update_num and callbacks. FEN_ERROR_PARAM for NULL or dst == src;
// FEN_ERROR_MALLOC (dst cleared).
FEN_API fen_Result fen_SoftGyroFPList_copy(fen_SoftGyroFPList *dst, const fen_SoftGyroFPList *src);

// num x the packed size of the list's table. FEN_ERROR_PARAM for NULL or a
// list without a table.
FEN_API fen_Result fen_SoftGyroFPList_getDumpSize(const fen_SoftGyroFPList *list, fen_Int32 *p_size);
// One packed record per point (x, y, quality with it), in point order.
// FEN_ERROR_PARAM as getDumpSize.
FEN_API fen_Result fen_SoftGyroFPList_dumpPacked(const fen_SoftGyroFPList *list, void *p_buf);
// Rebuilds the list from `count` packed records of table block_type
// (positions untracked, history zeroed, arrays of max(count, 1) entries).
// A NULL list or buffer is ignored (0). FEN_ERROR_PARAM: a negative count,
// an unknown block type or a record the kernel refuses (list cleared);
// FEN_ERROR_MALLOC (list cleared).
FEN_API fen_Result fen_SoftGyroFPList_loadPacked(fen_SoftGyroFPList *list, fen_Int32 count, const void *p_buf,
                                                 fen_Int32 block_type);

// Chooses up to `count` feature points of the UINT8 image into p_list
// (emptied first): cells of isqrt(w h / count) pixels (4 with sampling step
// 2 below 5; step 2 below 9, cell / 4 below 36, else 8) over the
// feature-strength image, the strongest point of each cell, the strongest
// `count` kept, and with `subdivide` rounds of splitting while fewer were
// found. With an executor and mode 4 the strength image is computed in bands
// (one per worker, at most 16). Count 0 or an image below 24 pixels on a
// side gives an empty list. FEN_ERROR_PARAM: NULL arguments, a negative
// count; the feature image's errors (fen_calcFeatImage) and the list's.
FEN_API fen_Result fen_SoftGyroFeatPntList_calc(fen_FeatPntList *p_list, const fen_Image *p_image, fen_Int32 count,
                                                fen_Int32 window, fen_Int32 subdivide, fen_Int32 threshold,
                                                fen_Int32 mode, fen_ParallelExecutor *p_executor);

FEN_EXTERN_C_END
