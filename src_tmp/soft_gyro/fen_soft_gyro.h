// fen_SoftGyro: measures the motion of an image relative to a base image
// from the images alone.
//
// Both images are shrunk into pyramids of UINT8 levels (level 0 near
// base_pixel_num pixels, the coarsest the first below coarsest_pixel_num).
// setBaseImage picks feature points on every base level; addImage tracks
// them from the coarsest level down to level 0 with the block kernels
// (fen_soft_gyro_block.h), fitting a motion model (fen_MILsm of type
// lsm_type, by the method lsm_method) to the tracked points of each level.
// The result is a homography in input coordinates (outputMvecReal), a
// failure code telling how far it can be trusted, and per-level statistics.
//
// The caller sets the configuration fields directly between construction
// and init (there are no setters); init fixes the level sizes, solvers and
// camera parameters. Call order: construct, configure, init, then rounds of
// setBaseImage followed by one or more addImage and the output calls; init
// may be repeated; destruct. Everything is allocated from the arena of the
// environment given at construction. One object is used by one thread at a
// time; with an executor the shrinking, halving, feature search and tracking
// fork onto it and join before returning.
//
// Failure bits (failure_code, cleared at the start of setBaseImage and
// addImage): 1 too little structure or support (fewer than 50 feature points
// on a level other than the coarsest; fewer than 16 tracked points, a mean
// quality below 3.0 or an inlier ratio below 0.2 x inlier_ratio_scale on a
// level), 2 mean quality below quality_th, 4 a fit failed, 8 the coarse
// search was rejected. Weak images are reported only there; result codes are
// for errors.
//
// Feature-data dump (dumpFeatData / loadFeatData; native byte order,
// little-endian on the target, 32-bit fields, no padding): a 24-byte header
// (the magic 'SGFD' as the int32 0x44464753, width, height, level-0 width
// and height, block_type), the level count, per level the point count and
// the list's packed records (fen_soft_gyro_block.h), the full-list flag and,
// when set, its count and records, the image flag and, when set, the
// coarsest base level's pixels row by row without pitch.
#pragma once

#include "concurrent/fen_parallel_executor.h"
#include "image/fen_image.h"
#include "mvec/fen_mi_lsm.h"
#include "soft_gyro/fen_soft_gyro_fp_list.h"

FEN_EXTERN_C_BEGIN

#define FEN_SOFT_GYRO_FAILURE_SUPPORT 1
#define FEN_SOFT_GYRO_FAILURE_QUALITY 2
#define FEN_SOFT_GYRO_FAILURE_FIT 4
#define FEN_SOFT_GYRO_FAILURE_COARSE 8
// Bytes of the dump's header.
#define FEN_SOFT_GYRO_DUMP_HEADER_SIZE 24
#define FEN_SOFT_GYRO_DUMP_MAGIC 0x44464753

typedef struct fen_SoftGyro {
  fen_Int32 width, height;      // input size, set by init
  fen_Int32 shrink_ratio;       // input : level 0; computed by init while 0 or less
  fen_Int32 reso_num;           // pyramid levels; recomputed by every init
  fen_Int32 base_pixel_num;     // level-0 pixel target (76800)
  fen_Int32 coarsest_pixel_num; // the coarsest level is the first below it (600)
  fen_Int32 feat_num;           // feature points per level (256)
  fen_Int32 lsm_type;           // fen_MILsm type of the level solvers (0)
  fen_Int32 reset_mvec;         // nonzero: addImage starts from the identity
  fen_Int32 lsm_method;         // fitting method 0 to 5 (0)
  fen_Int32 coarse_search;      // < 0 full pyramid, 0 coarsest skipped, > 0 coarse search there (1)
  fen_Int32 block_type;         // kernel table of the lists (4)
  fen_Int32 coarse_chain;       // nonzero: the coarse search compares consecutive images (1)
  fen_RectInt32 rect;           // region used; empty or inverted: the whole image
  fen_Int32 coarse_range;       // coarse radius, Q15 of min(w, h) of the coarsest level (8192)
  fen_Int32 search_range[2];    // kernel radii (3, 3)
  fen_Image *base_pyramid;      // reso_num levels
  fen_Image *cur_pyramid;
  fen_Image ref_image;          // reference coarsest image of the coarse search
  fen_MILsm *lsm;               // one solver per level
  double view_angle;            // diagonal angle of view, degrees (61.0)
  fen_Int32 coarse_th;          // coarse cost rejected at or above it (0x40000000)
  fen_Int32 quality_th;         // mean quality (Q7) below which bit 2 is set (0)
  fen_Int32 state;              // 0 constructed, 1 initialised, 2 base image set
  fen_Int32 failure_enabled;    // 0: getFailureCode reports 0 (1)
  fen_Int32 failure_code;       // 0x40000000 until the first init
  fen_Int32 *stats;             // per level: tracked, support, mean quality (Q15, Q15, Q7)
  fen_SoftGyroFPList *fp_lists; // per level
  fen_Uint32 seed;              // random state of fitting method 2
  fen_Mvec8Real mvec;           // motion of the last added image, level-0 coordinates
  fen_Int32 full_enabled;       // nonzero: a full-resolution list refines the motion
  fen_Int32 full_lsm_type;      // (4)
  fen_Int32 full_valid;         // 1 when the last addImage produced full_mvec
  fen_SoftGyroFPList full_list;
  fen_MILsm full_lsm;
  fen_Mvec8Real full_mvec;      // input coordinates, with rotation angles
  fen_Int32 full_search_range[2];  // (3, 1)
  fen_Int32 normalize;          // nonzero: level 0 contrast-normalised (1)
  fen_Int32 lut_mode;           // nonzero: normalisation by table, tracking by updatePos2
  fen_Int32 lut_mean, lut_sd;
  fen_Int32 lut[256];
  fen_Int32 rebuild_pyramid;    // nonzero: setBaseImage(NULL) rebuilds from level 0
  fen_ParallelExecutor *executor;
  fen_Mvec8Real *level_init_mvec;  // per level, the motion the level started from
  fen_Mvec8Real *level_mvec;       // per level, the fitted motion
  double coarse_shift_x, coarse_shift_y;  // last coarse correction, coarsest pixels
  double inlier_ratio_scale;    // scales the minimum inlier ratio 0.2 (1.0)
  fen_Int32 dog;                // nonzero: the coarsest level is a band-pass INT32 image
  fen_Int32 inlier_th;          // inlier bound of fitting method 3 (3)
  void *distort_arg;            // NULL disables the callbacks
  fen_SoftGyroDistortFunc distort_func;
  fen_SoftGyroDistortFunc undistort_func;
  fen_Env *p_env;
} fen_SoftGyro;

// Clears the object, writes the defaults, constructs ref_image, full_list
// and full_lsm. FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_construct_SoftGyro(fen_SoftGyro *sg, fen_Env *env);
// memClear, then destructs ref_image, full_list and full_lsm.
FEN_API fen_Result fen_destruct_SoftGyro(fen_SoftGyro *sg);
// Frees the pyramids, level lists and solvers, statistics and motion arrays,
// empties ref_image and full_list, reso_num = 0; the state falls back to 0
// (nothing per level is left to work on). FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_SoftGyro_memClear(fen_SoftGyro *sg);

// Builds the per-level memory for width x height input images; state 1,
// failure code 0. FEN_ERROR_PARAM (state 0, nothing held): NULL, sizes not
// positive, a rectangle outside the image, base_pixel_num or
// coarsest_pixel_num not positive, a shrink ratio leaving no level-0 pixel,
// a level count above 30 or one that halves a level below 1 x 1; a level
// count of 0 (level 0 already below coarsest_pixel_num) builds one level.
// FEN_ERROR_MALLOC (state 0, everything cleared); a solver's errors.
FEN_API fen_Result fen_SoftGyro_init(fen_SoftGyro *sg, fen_Int32 width, fen_Int32 height);

// Builds the base pyramid from the image (any format fen_SoftGyroUtil_
// shrinkImage serves; NULL keeps, or with rebuild_pyramid rebuilds, the
// stored pyramid) and its point lists; mvec = identity; state 2.
// FEN_ERROR_PARAM for NULL sg; FEN_ERROR_STATE before init; the shrinking's,
// feature search's and lists' errors (the call carries on over the levels).
FEN_API fen_Result fen_SoftGyro_setBaseImage(fen_SoftGyro *sg, const fen_Image *p_image);

// Tracks the base points into the image (NULL: the current pyramid as it
// stands) and updates mvec; an image of another size is shrunk by the
// fractional ratio (image width x 32768) / (width / shrink_ratio).
// FEN_ERROR_PARAM for NULL sg; FEN_ERROR_STATE before a base is set; the OR
// of the called routines' errors.
FEN_API fen_Result fen_SoftGyro_addImage(fen_SoftGyro *sg, const fen_Image *p_image);

// full_mvec when full_valid, else mvec in input coordinates (with the
// rotation angles of mvec for lsm_type 4 and 5). FEN_ERROR_PARAM for NULL;
// FEN_ERROR_STATE before init.
FEN_API fen_Result fen_SoftGyro_outputMvecReal(fen_SoftGyro *sg, fen_Mvec8Real *p_mvec);
// mvec in input coordinates as nine Q15 values rounded half away from zero
// (saturating). FEN_ERROR_PARAM for NULL; FEN_ERROR_STATE before a base.
FEN_API fen_Result fen_SoftGyro_outputMvec(fen_SoftGyro *sg, fen_Int32 *p_mvec);
// Copies a coarsest-size UINT8 or INT32 image (or none) into ref_image and
// sets mvec from an input-coordinate motion. FEN_ERROR_PARAM for NULL sg or
// motion, or an image of another size or format; FEN_ERROR_STATE before init.
FEN_API fen_Result fen_SoftGyro_setState(fen_SoftGyro *sg, const fen_Image *p_image, const fen_Mvec8Real *p_mvec);
// failure_code when failure_enabled, else 0. FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_SoftGyro_getFailureCode(fen_SoftGyro *sg, fen_Int32 *p_code);

// Bytes of the dump with or without the coarsest base level (rounded up to
// a multiple of 4 for the image). FEN_ERROR_PARAM for NULL;
// FEN_ERROR_STATE before a base is set; FEN_ERROR_UNSUPPORTED for the image
// of a band-pass (INT32) coarsest level.
FEN_API fen_Result fen_SoftGyro_getFeatDataSize(fen_SoftGyro *sg, fen_Int32 *p_size, fen_Int32 with_image);
// Writes the dump into p_buf of `size` bytes. FEN_ERROR_PARAM: NULL, or size
// below getFeatDataSize (nothing written); otherwise as getFeatDataSize.
FEN_API fen_Result fen_SoftGyro_dumpFeatData(fen_SoftGyro *sg, void *p_buf, fen_Int32 size, fen_Int32 with_image);
// Restores the level lists, the full list (full_enabled follows the dump)
// and, when present, the coarsest base level (and ref_image) from a dump of
// `size` bytes; mvec = identity; state 2. FEN_ERROR_PARAM, nothing changed:
// NULL, a truncated or oversized dump, another magic, input or level-0 size,
// block type or level count, a point outside its level or input image, a
// record the kernels refuse. FEN_ERROR_STATE before init; FEN_ERROR_MALLOC.
FEN_API fen_Result fen_SoftGyro_loadFeatData(fen_SoftGyro *sg, const void *p_buf, fen_Int32 size);

// Refits level 0 with a temporary solver of the type (points tracked and
// flagged inliers, starting from mvec) and writes the motion in input
// coordinates; a failed fit sets failure bit 4 and writes nothing.
// FEN_ERROR_PARAM for NULL; FEN_ERROR_STATE before a base; the solver's
// errors.
FEN_API fen_Result fen_SoftGyro_recalcMvec(fen_SoftGyro *sg, fen_Mvec8Real *p_mvec, fen_Int32 type);
// The residual luminance difference between base and current level L under
// a motion of that level (its Q15 point mapping), per cell of cell_size =
// 2^shift pixels: sum of squared differences minus the squared sum of
// differences over the sample count, totalled and divided by all samples;
// 0x40000000 when no sample was used. FEN_ERROR_PARAM: NULL, a level out of
// range or not UINT8 on both sides, a shift outside 0 .. 15 or a cell size
// other than 2^shift; FEN_ERROR_STATE before a base; FEN_ERROR_MALLOC.
FEN_API fen_Result fen_SoftGyro_calcYDiff(fen_SoftGyro *sg, fen_Int32 *p_diff, const fen_Mvec8Real *p_mvec,
                                          fen_Int32 level, fen_Int32 cell_size, fen_Int32 shift);

FEN_EXTERN_C_END
