// fen_Zoomlane: the zoom preview engine. One slot per lens (at most three,
// widest first) with its radial model, motion detector, frame timing and the
// grids and images of the alignment work, and one record per lens pair
// (lenses 0-1 and 1-2) with the transforms that carry the wider lens's image
// onto the narrower lens's view.
//
// Per frame, fen_Zoomlane_zoom runs the fit (gyroscope rotation between the
// two lenses' frame times, nominal focal-length scale, image alignment in
// fen_Pel tasks) and then apply, which warps the wider image with a blend of
// the identity and the inter-lens transform, or zooms the narrower image.
//
// Threads: everything runs on the caller's frame thread except the three
// alignment tasks of a round. They read the copies of the lens images and
// the scratch images taken when the round was queued (the frame thread writes
// those only while no round is in flight) and hand their result over under
// result_lock, taken by try-lock on both sides. fen_destruct_Zoomlane waits
// for the tasks before it frees anything.
//
// Lens indexes are 0..2, pair indexes 0..1; every call checks its engine
// pointer and its indexes (FEN_ERROR_PARAM).
#pragma once

#include "concurrent/fen_pel.h"
#include "concurrent/locks/fen_lock.h"
#include "image/fen_image.h"
#include "image_proc2/fen_image_proc2.h"
#include "ms_motion_detector/fen_ms_motion_detector.h"
#include "mvec/fen_mi_lsm.h"
#include "renderer2/fen_renderer2.h"
#include "renderer2/fen_renderer2_params.h"
#include "soft_gyro/fen_soft_gyro.h"
#include "zoomlane/fen_zoomlane_lens.h"
#include "zoomlane/fen_zoomlane_mvec_updater.h"

FEN_EXTERN_C_BEGIN

#define FEN_ZOOMLANE_MAX_LENSES 3
#define FEN_ZOOMLANE_MAX_PAIRS 2
// A per-lens time that was not set for the current frame.
#define FEN_ZOOMLANE_UNSET_TIME ((fen_Int64)-2147483648LL)
#define FEN_ZOOMLANE_FAR_RATIO 9.218868437227405e18
#define FEN_ZOOMLANE_ROTATION_RING_SIZE 256
#define FEN_ZOOMLANE_MAX_POINTS 1280

// failure_code: the stage the last frame reached (0: drawn).
#define FEN_ZOOMLANE_STAGE_IMAGE_CHECKS 1
#define FEN_ZOOMLANE_STAGE_SENSORS 2
#define FEN_ZOOMLANE_STAGE_SCALE 4
#define FEN_ZOOMLANE_STAGE_SCHEDULING 8
#define FEN_ZOOMLANE_STAGE_RENDERING 16
#define FEN_ZOOMLANE_STAGE_FIT 32

typedef struct fen_Zoomlane_Slot {
  fen_Zoomlane_Lens lens;
  fen_MSMotionDetector detector;
  fen_Renderer2_Params params;         // full image, step 32 x shrink
  fen_Renderer2_Params shrunk_params;  // shrunk image, step 32
  fen_Image image;                     // copy of the lens image of the round
  fen_Image shrunk_image;              // UINT8 shrunk, warped luma, written in full every round
  fen_Int32 rs_remove;                 // 1
  float pre_blur_sigma;                // 0 for lens 0, 1.0 for the others
  fen_Int64 gyro_timestamp_offset;
  fen_Int64 frame_timestamp_offset;
  fen_Int64 relative_offset;  // gyroscope offset of lens 0 minus this lens's
  fen_Int64 timestamp_at_end;
  fen_Int64 rs_skew;
  fen_Int64 exposure_time;
  fen_Int64 frame_time;  // current frame on the gyroscope clock
  fen_Int64 prev_frame_time;
} fen_Zoomlane_Slot;

typedef struct fen_Zoomlane_Pair {
  fen_Mvec8Real gyro_mvec;   // rotation between the two frame times, centred
  fen_Mvec8Real scale_mvec;  // nominal scale about the image centre
  fen_Mvec8Real unit_mvec;   // identity
  fen_Mvec8Real align_mvec;  // image-based correction, the updater's output
  fen_Zoomlane_MvecUpdater *updater;
  fen_Int32 external_updater;
  float switch_progress;  // 0
  float switch_scale;     // 1
} fen_Zoomlane_Pair;

// Point records (base x, base y, tracked x, tracked y, weight) kept across
// rounds, at most FEN_ZOOMLANE_MAX_POINTS.
typedef struct fen_Zoomlane_PointDeque {
  fen_Env *p_env;
  double *buf;
  fen_Int32 head, tail, capacity, min_capacity;
} fen_Zoomlane_PointDeque;

typedef struct fen_Zoomlane_Aligner {
  fen_SoftGyro soft_gyro;
  fen_Int32 countdown;
  fen_Int32 interval;    // frames between two rounds
  fen_Int32 scheduling;  // 0 wait every round, 1 never, 2 on the first frame
  fen_Mvec8Real result;  // written by the alignment task under result_lock
  fen_Zoomlane_PointDeque points;
  fen_MILsm lsm;
} fen_Zoomlane_Aligner;

typedef struct fen_Zoomlane_RotationEntry {
  fen_Int64 time;
  fen_Mvec8Real rotation;  // lens p's camera over the interval ending at time
} fen_Zoomlane_RotationEntry;

typedef struct fen_Zoomlane_RotationRing {
  fen_Env *p_env;
  fen_Zoomlane_RotationEntry *entries;
  fen_Int32 index;  // slot of the next entry
  fen_Int32 capacity;
  fen_Int32 count;  // entries written
} fen_Zoomlane_RotationRing;

typedef struct fen_Zoomlane_ShrinkTaskArg {
  const fen_Image *src;
  fen_Image *dst;
  fen_Image *scratch;
  fen_ImageProc2 *image_proc;
  fen_Renderer2 *renderer;
  const fen_Renderer2_Params *grid;
  float sigma;
} fen_Zoomlane_ShrinkTaskArg;

typedef struct fen_Zoomlane_AlignTaskArg {
  fen_SoftGyro *soft_gyro;
  fen_Lock *lock;
  fen_Mvec8Real *result;
  const fen_Image *base;  // shrunk image of lens p + 1
  const fen_Image *cur;   // shrunk image of lens p
  float shrink;
  fen_Zoomlane_PointDeque *points;
  fen_MILsm *lsm;
} fen_Zoomlane_AlignTaskArg;

typedef struct fen_Zoomlane {
  fen_Env *p_env;
  fen_Pel *pel;
  fen_Int32 failure_code;
  fen_Int32 width, height;
  fen_Int32 shrunk_width, shrunk_height;
  fen_Int32 format;
  fen_Int32 shrink;
  fen_Int32 lens_num;
  double widest_intensity;  // 1.0
  fen_Zoomlane_Slot slots[FEN_ZOOMLANE_MAX_LENSES];
  fen_Zoomlane_Pair pairs[FEN_ZOOMLANE_MAX_PAIRS];
  double tele_alone_threshold;
  fen_Int32 use_both;
  fen_Renderer2 renderer;       // the output, high quality
  fen_Renderer2 task_renderer;  // the shrunk alignment images
  fen_Renderer2_Params warp_params;
  fen_Renderer2_Params zoom_params;
  fen_ImageProc2 image_proc;
  fen_Int32 zoom_source;  // 1: the last output came from the narrower image through zoom_params
  fen_PelEvent events[3];
  fen_Int32 tasks_in_flight;
  fen_Int32 round_pair;  // pair of the round in flight or last picked up
  fen_Lock result_lock;
  fen_Int32 sensor_ready;
  fen_Int32 rotation_ready;
  fen_Int32 frame_count;
  fen_Zoomlane_Aligner aligners[FEN_ZOOMLANE_MAX_PAIRS];
  fen_Int32 mode[FEN_ZOOMLANE_MAX_PAIRS];
  fen_Int32 fit_input_width, fit_input_height;
  fen_Renderer2_Params fit_params[2];
  fen_Zoomlane_RotationRing rotation_history[FEN_ZOOMLANE_MAX_PAIRS];
  fen_Image *scratch;  // three shared scratch images of the tasks
  fen_Zoomlane_ShrinkTaskArg shrink_args[2];
  fen_Zoomlane_AlignTaskArg align_arg;
  double *rs_saved;  // source points before a partial rolling-shutter step
  fen_Int32 initialized;
} fen_Zoomlane;

// Arena bytes for init and the frames at this size, format and mode (0 to
// 3 add the updater; other modes none): the members' own size queries plus
// the point deques and the alignment trackers. 0 for sizes below 1 or a
// total beyond 31 bits.
FEN_API fen_Int32 fen_Zoomlane_getBufferSize(fen_Int32 width, fen_Int32 height, fen_Int32 format, fen_Int32 mode);

// Clears the engine, writes the defaults and constructs every member; the
// constructors' codes are ORed. FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_construct_Zoomlane(fen_Zoomlane *self, fen_Env *env);
// Waits for the alignment tasks and releases their events, destroys every
// member and the engine's own updaters, frees the buffers, clears the engine.
FEN_API fen_Result fen_destruct_Zoomlane(fen_Zoomlane *self);
FEN_API fen_Result fen_Zoomlane_recycle(fen_Zoomlane *self);
// Hands the pool held before (none at first) to the detectors and the image
// operations and keeps the new one for the engine's own tasks.
FEN_API fen_Result fen_Zoomlane_setPel(fen_Zoomlane *self, fen_Pel *pel);
// Builds the slots, renderers, grids and aligners for w x h of format.
// FEN_ERROR_PARAM: NULL, sizes below 1; FEN_ERROR_STATE: a second init, or
// no colour-correction fit size; the first failing member's code.
FEN_API fen_Result fen_Zoomlane_init(fen_Zoomlane *self, fen_Int32 width, fen_Int32 height, fen_Int32 format);
// Lens lens_num: its model, its detector's lens functions and focal length.
// FEN_ERROR_PARAM with three lenses registered or a model whose corrected
// angle-of-view segment or focal length is not positive and finite (the lens
// is not counted); FEN_ERROR_STATE before init; the model's refusals.
FEN_API fen_Result fen_Zoomlane_registerLens(fen_Zoomlane *self, fen_Int32 angle_type, const double *coeffs,
                                             double angle);
// Focal length of lens i over that of lens i + 1. FEN_ERROR_PARAM unless
// both lenses are registered.
FEN_API fen_Result fen_Zoomlane_getFocalLength(fen_Zoomlane *self, fen_Int32 lens, float *p_out);
FEN_API fen_Result fen_Zoomlane_setSensorDataProperty(fen_Zoomlane *self, fen_Int32 lens, fen_Int64 gyro_offset,
                                                      fen_Int64 frame_offset, fen_Int32 timestamp_at_end);
// The lens's time of the current frame on the gyroscope clock, its exposure
// and skew (sums modulo 2^64). FEN_ERROR_STATE while a registered lens lacks
// its offsets.
FEN_API fen_Result fen_Zoomlane_setFrameProperty(fen_Zoomlane *self, fen_Int32 lens, fen_Int64 timestamp,
                                                 fen_Int64 exposure, fen_Int64 skew);
// One sample to every registered lens's detector, in lens order.
// FEN_ERROR_STATE while a registered lens lacks its offsets.
FEN_API fen_Result fen_Zoomlane_addGyroscopeData(fen_Zoomlane *self, fen_Int64 t, double x, double y, double z);
FEN_API fen_Result fen_Zoomlane_addAccelerometerData(fen_Zoomlane *self, fen_Int64 t, double x, double y, double z);
// mode[pair]; modes 0, 1 and 2 also set the aligner's interval 0 and
// scheduling 0, 0 and 1.
FEN_API fen_Result fen_Zoomlane_setMode(fen_Zoomlane *self, fen_Int32 pair, fen_Int32 mode);
// Rounds at most every `interval` frames (0 and 1: every frame); negative:
// FEN_ERROR_PARAM.
FEN_API fen_Result fen_Zoomlane_setSoftGyroInterval(fen_Zoomlane *self, fen_Int32 pair, fen_Int32 interval);
FEN_API fen_Result fen_Zoomlane_setSoftgyroSchedulingMode(fen_Zoomlane *self, fen_Int32 pair, fen_Int32 scheduling);
// Installs a caller's updater (before init). FEN_ERROR_PARAM unless
// mode[pair] is 3, or for a NULL updater; FEN_ERROR_STATE after init.
FEN_API fen_Result fen_Zoomlane_setAssemblyMvecUpdater(fen_Zoomlane *self, fen_Int32 pair,
                                                       fen_Zoomlane_MvecUpdater *updater);
FEN_API fen_Result fen_Zoomlane_setSoftGyroPreBlurSigma(fen_Zoomlane *self, fen_Int32 lens, float sigma);
FEN_API fen_Result fen_Zoomlane_setColorCorrectionFitInputSize(fen_Zoomlane *self, fen_Int32 width,
                                                               fen_Int32 height);
// Draws src0 through warp_params and src1 through zoom_params, each scaled
// down to the fit-input size, into dst0 and dst1 (two pool tasks; codes
// ORed). Every byte of both destinations is written: each is cleared to
// black first, its cells wholly inside the source are drawn as the renderer
// always draws them, and its partly covered cells as the output's are
// (fen_Zoomlane_apply), black only where no source exists; that last pass
// runs on the caller's thread once both tasks are done. The sources are
// frames of the engine's size; all four images are UINT8, or all four YUV420
// or YVU420 semiplanar. FEN_ERROR_PARAM: NULL, a source of another size, a
// destination plane that shares a byte with another or with a source, the
// renderer's refusals (a destination smaller than the fit size);
// FEN_ERROR_UNSUPPORTED: another format, or images of both layouts (the two
// tasks share the renderer's kernels); FEN_ERROR_STATE
// before init. A refused call writes no destination byte.
FEN_API fen_Result fen_Zoomlane_getColorCorrectionFitInput(fen_Zoomlane *self, fen_Image *dst0, const fen_Image *src0,
                                                           fen_Image *dst1, const fen_Image *src1);
// FEN_ERROR_PARAM (value unchanged) for an intensity that is not finite.
FEN_API fen_Result fen_Zoomlane_setWidestLensRectilineIntensity(fen_Zoomlane *self, double intensity);
// The pair's switch: its frames zoom by 1 / scale about the centre and
// invert that zoom. FEN_ERROR_PARAM (values unchanged) for a scale that as
// a float is not finite or whose zoom has no inverse (beyond about 10^8).
FEN_API fen_Result fen_Zoomlane_setSimpleZoomSwitchingInfo(fen_Zoomlane *self, fen_Int32 pair, double scale,
                                                           double progress);
FEN_API fen_Result fen_Zoomlane_setTelestAloneEnoughThreshold(fen_Zoomlane *self, double threshold);
FEN_API fen_Result fen_Zoomlane_getFailureCode(fen_Zoomlane *self, fen_Int32 *p_out);

// One frame: fit, then apply when the fit returns 0.
FEN_API fen_Result fen_Zoomlane_zoom(fen_Zoomlane *self, fen_Image *out, const fen_Image *wide,
                                     const fen_Image *narrow, fen_Int32 pair, double v);
// The inter-lens fit of pair p (see the engine notes): image checks
// (FEN_ERROR_PARAM), the frame properties of every lens (FEN_ERROR_STATE),
// the gyroscope rotations, the nominal scale, the scheduling and pick-up of
// the alignment rounds.
FEN_API fen_Result fen_Zoomlane_fit(fen_Zoomlane *self, const fen_Image *wide, const fen_Image *narrow,
                                    fen_Int32 pair, double v);
// Draws the output: v above 1 zooms the narrower image by v, otherwise the
// wider image is warped towards its alignment with the narrower one.
// Every output byte is written: each pixel whose source lies inside the
// source image is drawn, and what the grid takes from beyond it is black,
// as are the cells around a grid point that is not finite or 2^24 px or
// more away; cells wholly inside are drawn as the renderer always draws
// them. FEN_ERROR_PARAM for an output of another size or format, a missing
// source image, an output plane that shares a byte with the other or with a
// plane of the source drawn (output untouched), a v that is not finite or
// not positive, a grid with no cell
// to draw (failure_code then names the rendering stage, the output is left
// alone). Whatever happens, every lens's frame properties are unset
// afterwards.
FEN_API fen_Result fen_Zoomlane_apply(fen_Zoomlane *self, fen_Image *out, const fen_Image *wide,
                                      const fen_Image *narrow, fen_Int32 pair, double v);

// Copies the source points of src into dst scaled by f / b, b = the ratio
// of the output-rectangle widths (integer division); with other node counts
// node (c, r) takes the source node (min(c b, nx - 1), min(r b, ny - 1)).
FEN_API fen_Result fen_Zoomlane_scaleGrid(fen_Renderer2_Params *dst, const fen_Renderer2_Params *src, double f);

FEN_EXTERN_C_END
