// fen_MSSensorManager: the motion-sensor history of one camera stream and
// the rotations made from it.
//
// Gyroscope, accelerometer and optical-stabiliser Hall samples are kept in
// rings of 2048; every processed frame leaves its reference time (the
// centre-row time) and the gyroscope ring's head in rings of 128. `process`
// integrates the angular rate between two frames into a unit quaternion,
// accumulates it and moves the gravity reference vector. Two queries turn
// rotations into homographies K R K^-1 (K = diag(f, f, 1), coordinates
// centred on the frame): the rotation of the last frame interval, and the
// rotation from the centre time of a recent frame to any offset from it
// (with the Hall reading there), which the rolling-shutter grid operations
// ask for every grid node.
//
// Units: timestamps and spans are signed 64-bit nanoseconds, rates rad/s,
// accelerations m/s^2, the focal length pixels of the caller's frame.
//
// Threads: everything runs on one thread at a time, except that
// calcMotionFromCenter may be called at once from several tasks for one
// frame index (the grid operations' 16 tasks); those share a quaternion
// memo, rebuilt under the spin lock `lock_calc_motion` and published with
// release ordering. Nothing is allocated after init.
//
// Data problems (samples out of order, too few samples, a full memo) are not
// errors: they set bits of the failure code and print one line through
// fen_eprintf, and the operation returns FEN_OK.
#pragma once

#include "concurrent/fen_pel.h"
#include "concurrent/locks/fen_lock.h"
#include "ms_motion_detector/fen_ms_motion_detector_types.h"
#include "ms_sensor_manager/fen_ms_quaternion.h"
#include "mvec/fen_mvec.h"
#include "ravurezu2/fen_ring_buffer.h"
#include "renderer2/fen_renderer2_params.h"

// Ring sizes and the memo size.
#define FEN_MS_SENSOR_MANAGER_RING_NUM 2048
#define FEN_MS_SENSOR_MANAGER_FRAME_NUM 128
#define FEN_MS_SENSOR_MANAGER_SPEC_SIZE_QUAT_MEMO 64
// Timestamp of an empty sample slot.
#define FEN_MS_SENSOR_MANAGER_EMPTY_TIME 0x7FFFFFFFFFFFFFFFll

// Failure bits.
#define FEN_MS_SENSOR_MANAGER_FAILURE_SENSOR_DATA 0x1  // out of order or missing
#define FEN_MS_SENSOR_MANAGER_FAILURE_MEMO_FULL 0x2   // more than 63 samples in half a skew

// One sample of any of the three sensors (Hall samples have z = 0).
typedef struct fen_Gyro_Data {
  double x, y, z;
  fen_Int64 t;
} fen_Gyro_Data;

// The sample rings (fen_RingBuffer_Int64 and _Int32 hold the frame data).
FEN_RING_BUFFER_DEFINE(fen_RingBuffer_Gyro_Data, fen_Gyro_Data)

typedef struct fen_MSSensorManager {
  fen_Env *p_env;
  fen_Pel *p_pel;  // stored only
  fen_Int32 width;
  fen_Int32 height;
  fen_Lock lock_calc_motion;  // spin lock guarding the memo
  fen_MSQuaternion quat_frame;  // previous frame time -> current frame time
  fen_MSQuaternion quat_accum;  // product of all frame quaternions
  // Memo of one frame index: forward[m] = R(T -> t_{j+m-1}), backward[m] =
  // R(t_{j'-m} -> T) for m >= 1, T the frame's centre time.
  fen_MSQuaternion quat_memo_fwd[FEN_MS_SENSOR_MANAGER_SPEC_SIZE_QUAT_MEMO];
  fen_MSQuaternion quat_memo_bwd[FEN_MS_SENSOR_MANAGER_SPEC_SIZE_QUAT_MEMO];
  fen_Int32 memo_frame_index;  // -1: none; release store, acquire load
  double frame_rate;           // read by the gyroscope back end only
  double f_len;
  fen_Int64 rs_skew;
  fen_Int64 exposure_time;
  fen_Int32 ois_mode;
  fen_Uint32 failure_code;
  // Order bits of the samples added since the last process (atomic: adds
  // may come from other threads), then of the frame that process took: a
  // memo rebuild clears the failure code back to them, not to 0.
  fen_Uint32 pending_order_failure;
  fen_Uint32 frame_order_failure;
  fen_Int32 gyro_data_short;
  fen_Int64 frame_count;
  struct {
    fen_RingBuffer_Int64 t;  // frame reference times; head moves back per frame
    fen_RingBuffer_Int32 i;  // gyroscope head when the frame was processed
    fen_Int64 offset;
  } image;
  struct {
    fen_RingBuffer_Gyro_Data data;  // head moves forward per sample
    fen_Int64 offset;
    fen_Int32 available;
    fen_Int64 count;
  } gyro;
  struct {
    fen_RingBuffer_Gyro_Data data;
    fen_Int64 offset;
    double ref[3];  // gravity reference vector
    fen_Int32 fed;
    fen_Int32 available;
    fen_Int64 count;
    fen_Int32 first_ref;
  } accel;
  struct {
    fen_RingBuffer_Gyro_Data data;
    fen_Int64 offset;
    fen_Int32 fed;
    fen_Int32 available;
    fen_Int64 count;
  } hall;
  // Entries of the memo tables that hold rotations (the rest is unused).
  fen_Int32 memo_fwd_num;
  fen_Int32 memo_bwd_num;
} fen_MSSensorManager;

// Motion callback of the rolling-shutter grid operations: the rotation
// homography (frame-centred coordinates) from the frame's centre time to
// that time + dt, and the image shift there. fen_MSSensorManager_calcMotionFromCenter
// with a fixed frame index has this shape once wrapped.
typedef fen_Result (*fen_MSSensorManager_CalcMotionFunction)(void *p_calc_motion, fen_Int64 dt, fen_Mvec8Real *p_motion,
                                                             double *p_shift_x, double *p_shift_y);

FEN_EXTERN_C_BEGIN

// ---- Life cycle ----------------------------------------------------------

// Arena bytes the object needs: fen_Lock_getBufferSize(1) + 313,856.
FEN_API fen_Int32 fen_MSSensorManager_getBufferSize(void);

// Zeroes the object, binds env, frame rate 30.0, OIS mode 0, memo index -1,
// constructs the lock and binds the five rings to env without storage.
// FEN_ERROR_PARAM for a NULL self; the lock's failure with its diagnostic.
FEN_API fen_Result fen_construct_MSSensorManager(fen_MSSensorManager *self, fen_Env *env);

// Destructs the lock, then frees every ring's storage. A lock failure is
// returned and the rings are left. FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_destruct_MSSensorManager(fen_MSSensorManager *self);

// Stores the size, initialises the lock as a spin lock and (re)creates the
// rings: gyroscope (2048 empty samples, head 0, count 0, accumulated
// quaternion identity), frame times and heads (128 zeros each), accelerometer
// (empty, count 0, reference vector (0, -9.8, 0), first-reference flag 1),
// Hall (empty, count 0); then clears the failure code, the data-short flag,
// the processed-frame count and the memo. Fed and available flags, offsets
// and settings are kept. FEN_ERROR_PARAM for NULL or a negative size;
// FEN_ERROR_MALLOC (with the diagnostic naming the ring) when the arena has
// no block: rings made before stay and are freed by destruction; the lock's
// failure unchanged.
FEN_API fen_Result fen_MSSensorManager_init(fen_MSSensorManager *self, fen_Int32 width, fen_Int32 height);

// ---- Settings (FEN_ERROR_PARAM for a NULL self; otherwise FEN_OK) ----------

FEN_API fen_Result fen_MSSensorManager_setPel(fen_MSSensorManager *self, fen_Pel *pel);
// A focal length that is not a positive finite number: FEN_ERROR_PARAM, the
// old value kept.
FEN_API fen_Result fen_MSSensorManager_setFocalLength(fen_MSSensorManager *self, double f_len);
FEN_API fen_Result fen_MSSensorManager_setRollingShutterSkew(fen_MSSensorManager *self, fen_Int64 skew);
FEN_API fen_Result fen_MSSensorManager_setExposureTime(fen_MSSensorManager *self, fen_Int64 exposure);
// 0: the Hall reading is reported as a shift; any other value turns it into
// a rotation.
FEN_API fen_Result fen_MSSensorManager_setOisMode(fen_MSSensorManager *self, fen_Int32 mode);
FEN_API fen_Result fen_MSSensorManager_setImageTimestampOffset(fen_MSSensorManager *self, fen_Int64 offset);
FEN_API fen_Result fen_MSSensorManager_setGyroscopeTimestampOffset(fen_MSSensorManager *self, fen_Int64 offset);
FEN_API fen_Result fen_MSSensorManager_setAccelerometerTimestampOffset(fen_MSSensorManager *self, fen_Int64 offset);
FEN_API fen_Result fen_MSSensorManager_setHallSensorTimestampOffset(fen_MSSensorManager *self, fen_Int64 offset);
FEN_API fen_Result fen_MSSensorManager_setFrameRate(fen_MSSensorManager *self, double frame_rate);

// *p_out = (size * 0.5) / tan(view_angle * pi / 180 * 0.5) (view angle in
// degrees); needs no object. FEN_ERROR_PARAM for a NULL p_out.
FEN_API fen_Result fen_MSSensorManager_calcFocalLength(double *p_out, double view_angle, double size);

// ---- Samples and frames (FEN_ERROR_PARAM for NULL, FEN_ERROR_STATE before
// init; otherwise FEN_OK) ----------------------------------------------------

// Appends a sample at t + the source's offset. A timestamp not after the
// newest one sets failure bit 0 and prints "<Source> timestamps must increase
// monotonically! (t=%lld)"; the sample is stored all the same, and the bit
// is held for the next frame (process and its queries keep it). A gyroscope
// sample between the two newest replaces the newest. A Hall sample out of
// order does not count as fed.
FEN_API fen_Result fen_MSSensorManager_addGyroscopeData(fen_MSSensorManager *self, fen_Int64 t, double x, double y,
                                                        double z);
FEN_API fen_Result fen_MSSensorManager_addAccelerometerData(fen_MSSensorManager *self, fen_Int64 t, double x,
                                                            double y, double z);
FEN_API fen_Result fen_MSSensorManager_addHallSensorData(fen_MSSensorManager *self, fen_Int64 t, double x, double y);

// Registers a frame of raw timestamp t (reference time t + image offset +
// (skew + exposure) / 2), integrates the gyroscope rate since the previous
// frame into the frame quaternion, accumulates it, moves the reference
// vector one 128th of the way to the accelerometer value, and invalidates the
// memo. The failure code starts as the order bits of the samples added
// since the previous process; a reference time not after the previous one
// sets bit 0 and becomes the previous one + 1. These order bits stay in
// the failure code through the frame's queries (a memo rebuild clears the
// rest). No gyroscope sample between the two reference times: the rotation
// is the identity and isGyroscopeDataAvailable gives 0.
FEN_API fen_Result fen_MSSensorManager_process(fen_MSSensorManager *self, fen_Int64 t);

// ---- Queries -------------------------------------------------------------

// K R K^-1 of the frame quaternion in frame-centred coordinates; the identity
// when the last frame had no gyroscope data. FEN_ERROR_PARAM for NULL;
// FEN_ERROR_STATE when no focal length was set.
FEN_API fen_Result fen_MSSensorManager_getRotation(fen_MSSensorManager *self, fen_Mvec8Real *p_out);

// *p_out = T(m) . *p_rot . T(-m), m = ((width - 1) / 2, (height - 1) / 2):
// a frame-centred homography in top-left pixel coordinates.
// FEN_ERROR_PARAM for NULL (diagnostic).
FEN_API fen_Result fen_MSSensorManager_convertFromRotationToMvec8Real(fen_MSSensorManager *self, fen_Mvec8Real *p_out,
                                                                      const fen_Mvec8Real *p_rot);

// The reference vector negated ((0, 9.8, 0) right after init).
FEN_API fen_Result fen_MSSensorManager_getReferenceVector(fen_MSSensorManager *self, double out[3]);

// The rotation homography from the centre time T of the frame frame_index
// frames back (0 the newest) to T + dt, with the Hall reading at T + dt as
// the shift (OIS mode 0) or folded into the rotation (other modes). Shifts
// are written only when both pointers are given. Within half the skew of T
// the answer comes from the memo (rebuilt when the frame index changed);
// beyond it, or past a memo that filled up, from a direct integration, the
// same rotation. When the gyroscope data ended before the requested time the
// result is the identity with zero shifts.
// FEN_ERROR_PARAM for NULL self or p_out, or frame_index outside 0..127
// (nothing changed); FEN_ERROR_STATE before init or without a focal length;
// a lock failure with its diagnostic. Safe to call from several tasks at
// once for one frame index.
FEN_API fen_Result fen_MSSensorManager_calcMotionFromCenter(fen_MSSensorManager *self, fen_Int64 dt,
                                                            fen_Int32 frame_index, fen_Mvec8Real *p_out,
                                                            double *p_shift_x, double *p_shift_y);

// The homography that undoes the optical stabiliser at the newest frame's
// centre time: the inverse of calcMotionFromCenter(0, 0) with its shift
// taken out. Failures of those steps with their diagnostics.
FEN_API fen_Result fen_MSSensorManager_getMvec8RealForOISCancelation(fen_MSSensorManager *self, fen_Mvec8Real *p_out);

// The failure bits and the availability flags of the last process or query.
// FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_MSSensorManager_getFailureCode(fen_MSSensorManager *self, fen_Int32 *p_out);
FEN_API fen_Result fen_MSSensorManager_isGyroscopeDataAvailable(fen_MSSensorManager *self, fen_Int32 *p_out);
FEN_API fen_Result fen_MSSensorManager_isAccelerometerDataAvailable(fen_MSSensorManager *self, fen_Int32 *p_out);
FEN_API fen_Result fen_MSSensorManager_isHallSensorDataAvailable(fen_MSSensorManager *self, fen_Int32 *p_out);

// ---- Rolling-shutter grid operations -----------------------------------

// Removes the rolling-shutter distortion of a frame from the grid's source
// points. For each node the row coefficient u (the node's row, through the
// lens callback when given, relative to the centre row, over in_height,
// clamped to [-0.5, 0.5]) gives dt = u * rs_skew; the source point becomes
// H(dt) applied to it about the centre c = ((in_width - 1) / 2,
// (in_height - 1) / 2), mapped through the lens callback, plus the shift; u
// is taken again from the result and, when it moved by 1e-6 or more, the
// node is computed once more from its original point. With a pool, 16 tasks
// each handle N*i/16 .. N*(i+1)/16 of the N nodes; without one the calling
// thread does all. Returns 0, the code that ended a task (the OR over the
// tasks with a pool) or the pool's own failure; nodes a failed task did not
// reach keep their points. FEN_ERROR_PARAM (nothing changed) for a NULL grid
// or motion callback, or a grid without arrays while it has nodes, or a
// size below 1. The motion and lens callbacks are called concurrently.
FEN_API fen_Result fen_MSSensorManager_Renderer2_Params_removeRollingShutterDistortion(
    fen_Renderer2_Params *p_params, fen_Pel *p_pel, fen_Int32 in_width, fen_Int32 in_height, fen_Int64 rs_skew,
    void *p_calc_motion, fen_MSSensorManager_CalcMotionFunction p_func_calc_motion, void *p_lens,
    fen_MSMotionDetector_LensFunction p_func_lens);

// Adds the distortion: each node's source point becomes H(dt)^-1 applied to
// its destination point minus the shift, through the lens callback, with dt
// from the destination row ((y - cy) * rs_skew / in_height). Nodes one after
// another on the calling thread (p_pel is not used); the first non-zero
// code stops the loop and is returned (nodes after it keep their points).
// FEN_ERROR_PARAM as for the removal.
FEN_API fen_Result fen_MSSensorManager_Renderer2_Params_fabricateRollingShutterDistortion(
    fen_Renderer2_Params *p_params, fen_Pel *p_pel, fen_Int32 in_width, fen_Int32 in_height, fen_Int64 rs_skew,
    void *p_calc_motion, fen_MSSensorManager_CalcMotionFunction p_func_calc_motion, void *p_lens,
    fen_MSMotionDetector_LensFunction p_func_lens);

// Pulls source points that left *p_rect (left, top, right, bottom) back to
// it: when they overflow on one side only by more than a thousandth of the
// width (height), every source x (y) shifts by the overflow; otherwise each
// overflowing side gets a correction that is full at that edge of the
// destination and fades to nothing at its centre line. Results are clamped
// to [0, width] ([0, height]). An axis along which the rectangle is empty
// is left as it is. Always 0 (FEN_ERROR_PARAM for NULL).
FEN_API fen_Result fen_MSSensorManager_Renderer2_Params_adjustToBoundary(fen_Renderer2_Params *p_params,
                                                                       const fen_RectInt32 *p_rect);

FEN_EXTERN_C_END
