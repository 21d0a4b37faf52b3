// The stabiliser interface's private state and the routines its sources
// share. The state sits at the head of the caller's work buffer with its
// environment first; everything else comes from that environment's arena.
#pragma once

#include "concurrent/fen_pel.h"
#include "glextex_renderer/fen_glextex_renderer.h"
#include "image_proc2/fen_image_proc2.h"
#include "movie_stab6/fen_movie_stab6.h"
#include "movie_stab6/interface/fennic_movie_stabilizer6.h"

FEN_EXTERN_C_BEGIN

#define FEN_MSTAB6_IF_LOG_TAG "Calmframe6"
#define FEN_MSTAB6_IF_NUM_LENS 4
#define FEN_MSTAB6_IF_NUM_DIST_COEFF 16
// Coefficients handed to the engine per lens: 1 + k1 r^2 + ... + k4 r^8.
#define FEN_MSTAB6_IF_ENGINE_DIST_COEFF 9
// Kept copies of the current frame when the caller gives no delayed frame:
// the work buffer holds three (delays up to 2); start adds the rest of a
// longer delay's delay + 1 when the arena has room for them.
#define FEN_MSTAB6_IF_NUM_RING 3
#define FEN_MSTAB6_IF_MAX_KEPT (FEN_MOVIE_STAB6_MAX_DELAY + 1)
#define FEN_MSTAB6_IF_MAX_DELAY 128
// EGL images the GPU renderer's cache may hold (counted by getBufferSize).
#define FEN_MSTAB6_IF_MAX_EGL_IMAGES 128

// One ring of sensor samples: sample n at n mod 128 and again 128 further
// on, so any run of up to 128 samples is contiguous. count is the samples
// taken since the ring was last drained, folded into [128, 256) once it
// passes 256 (the newest 128 and their order are all that is read).
#define FEN_MSTAB6_IF_RING 128
typedef struct fen_MovieStabilizerImuRing {
  double x[2 * FEN_MSTAB6_IF_RING], y[2 * FEN_MSTAB6_IF_RING], z[2 * FEN_MSTAB6_IF_RING];
  fen_Int64 t[2 * FEN_MSTAB6_IF_RING];
  fen_Int32 count;
} fen_MovieStabilizerImuRing;

typedef struct fen_MovieStabilizerHallRing {
  double x[2 * FEN_MSTAB6_IF_RING], y[2 * FEN_MSTAB6_IF_RING];
  fen_Int64 t[2 * FEN_MSTAB6_IF_RING];
  fen_Int32 count;
} fen_MovieStabilizerHallRing;

typedef struct fen_MovieStabilizerSensorBank {
  fen_MovieStabilizerImuRing gyro;
  fen_MovieStabilizerImuRing accel;
  fen_MovieStabilizerHallRing hall;
} fen_MovieStabilizerSensorBank;

typedef struct fen_MovieStabilizerRange {
  double low, high;
} fen_MovieStabilizerRange;

#define FEN_MSTAB6_IF_STATE_INITIALIZED 0
#define FEN_MSTAB6_IF_STATE_STARTED 1
#define FEN_MSTAB6_IF_DRIVE_NONE 0
#define FEN_MSTAB6_IF_DRIVE_PROCESS 1
#define FEN_MSTAB6_IF_DRIVE_SPLIT 2

struct fen_MovieStabilizerP {
  fen_Env env;  // first: the arena over the rest of the buffer
  fen_Result (*process)(fen_MovieStabilizerP *p);
  fen_MovieStab6 stab;
  fen_Pel pel;
  fen_Image a_img[FEN_MSTAB6_IF_MAX_KEPT];
  fen_Int32 num_kept;  // of a_img, with planes from start on
  fen_Image *p_cur_img, *p_prv_img;
  fen_Image src_img, dst_img, prv_img;
  fen_ImageProc2 image_proc2;
  fen_Int32 cur_index;
  fen_Int32 internal_copy;
  fen_MovieStabilizerSensorBank sensor_bank[2];
  fen_Int32 bank_index;
  fen_Lock sensor_data_lock;
  fen_Int32 use_sensor;
  fen_Int32 imu_axes, imu_sign[3];
  fen_Int32 hall_axes, hall_sign[2];
  fen_Int32 mode;
  fen_Int32 ois_mode;
  fen_Int32 accuracy;  // the engine's form, 7 - 3 x the caller's
  fen_Int32 in_width, in_height;
  fen_Int32 out_width, out_height;
  fen_Int32 crop_width, crop_height;
  fen_Int32 format;
  fen_Int32 delay_num;
  double fps;
  fen_Int32 lens_id, prev_lens_id;
  double angle[FEN_MSTAB6_IF_NUM_LENS];
  fen_Int32 angle_type[FEN_MSTAB6_IF_NUM_LENS];
  fen_Int64 rs_skew[FEN_MSTAB6_IF_NUM_LENS];
  fen_Int64 offset_image[FEN_MSTAB6_IF_NUM_LENS];
  fen_Int32 lens_enabled[FEN_MSTAB6_IF_NUM_LENS];
  fen_Int32 multi_lens;
  fen_Int64 offset_gyro[FEN_MSTAB6_IF_NUM_LENS];
  fen_Int64 offset_hall;
  fen_Int64 exp_time;
  double hall_coeff_x[FEN_MSTAB6_IF_NUM_LENS], hall_coeff_y[FEN_MSTAB6_IF_NUM_LENS];
  double dist_coeff[FEN_MSTAB6_IF_NUM_LENS][FEN_MSTAB6_IF_NUM_DIST_COEFF];
  fen_MovieStabilizerRange transition_range[FEN_MSTAB6_IF_NUM_LENS - 1];
  fen_Int32 smooth_zoom_softgyro;
  double transition_margin;
  double pre_zoom_ratio, total_zoom_ratio;
  double ultra_zoom_ratio;
  double ultra_zoom_focal;
  fen_Int32 ultra_zoom_active;
  fen_Int32 ravurezu_alg_type;
  fen_Int32 num_sensor_buffer;
  fen_Int32 fix_level, no_movement_level;
  fen_Int32 frame_count;
  // Sensor trouble of the frames since getFailureCode last read it.
  fen_Int32 held_failure;
  fen_Int32 compute_resources;
  fen_Int32 gpu_available;
  fen_GlextexRenderer extex_renderer;
  EGLImageKHR egl_dst, egl_src, egl_prv;
  fen_Int32 stabilizing;
  fen_Int32 state;
  fen_Int32 drive_style;
  fen_Int32 grid_step_x, grid_step_y;
  fen_Int32 grid_num_x, grid_num_y;
  fen_Int32 *grid_nodes;   // copy modes: (x, y) pairs
  double *grid_sources;    // copy modes: (x, y) pairs
  float focus_distance, focal_length;
  fen_RectInt32 ae_region, af_region, awb_region;
};

// The engine mode of an operating mode; -1 for the copy and no-processing
// modes and for unknown ones.
fen_Int32 fen_MovieStabilizerP_convertMode(fen_Int32 mode);
fen_Int32 fen_MovieStabilizerP_isStabilizing(fen_Int32 mode);

// Android log line at priority prio with the interface's tag.
void fen_MovieStabilizerP_log(int prio, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Wraps a caller's descriptor as a borrowed image of the format (NULL: an
// empty image of the format). FEN_ERROR_PARAM for a descriptor whose planes
// or pitches do not fit the format.
fen_Result fen_MovieStabilizerP_wrap(fen_Image *image, const fennic_ImageBufferEx *desc, fen_Int32 format);

// Steps 6 and 7 of a frame call: the views over the caller's frames (and
// the kept copies), then the frame step.
fen_Result fen_MovieStabilizerP_updateImageData(fen_MovieStabilizerP *p, const fennic_ImageBufferEx *dst,
                                         const fennic_ImageBufferEx *cur, const fennic_ImageBufferEx *delayed);
fen_Result fen_MovieStabilizerP_processFrame(fen_MovieStabilizerP *p);
// The per-frame routine of a mode (NULL: mode 4).
fen_Result (*fen_MovieStabilizerP_routineOf(fen_Int32 mode))(fen_MovieStabilizerP *p);

// Sensor replay of one frame: swaps the banks and feeds the drained one.
fen_Result fen_MovieStabilizerP_updateSensorData(fen_MovieStabilizerP *p);

// The state behind a handle, or NULL.
static inline fen_MovieStabilizerP *fen_MovieStabilizerP_of(const fennic_MovieStabilizer6 *p_stab) {
  return p_stab != NULL ? p_stab->p : NULL;
}

FEN_EXTERN_C_END

// Entry checks shared by the instance calls: a NULL handle gives
// FEN_ERROR_PARAM ("p_stab"), a NULL state null_state_code ("p").
#define FEN_MSTAB6_IF_ENTRY(p, p_stab, null_state_code) \
  FEN_REQUIRE((p_stab) != NULL, FEN_ERROR_PARAM);       \
  fen_MovieStabilizerP *p = (p_stab)->p;                \
  FEN_REQUIRE(p != NULL, (null_state_code))
