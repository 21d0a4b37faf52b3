// fennic_MovieStabilizer6: the video stabiliser's exported interface.
//
// The caller sizes a work buffer with getBufferSize, builds an instance in
// it with initialize (the handle then points at the instance's state at the
// buffer's head; the rest is the instance's arena), changes settings, calls
// start, and then per frame adds sensor samples (from any thread) and hands
// frames to process / processEx (or stabilize and render). finalize destroys
// the instance; the caller then frees the buffer.
//
// Results: 0 (FEN_OK); an engine status without the error bit (the frame
// was taken, nothing was drawn); 0x80000000 (a failed step), 0x80000001 (a
// null pointer or a value out of range), 0x80000002 (a call the instance's
// state does not allow; a null state), 0x80000010 (unsupported). Failed
// checks are printed by the diagnostic printer; the repairs and refusals the
// calls describe as logged go to the Android log with the tag "Calmframe6".
// A refused call changes nothing unless it says otherwise.
//
// Threads: the add calls take the instance's reentrant sensor lock and may
// run on any thread while one thread runs the frame calls. Every other call
// of one instance runs on one thread at a time; start and finalize never
// while another thread is inside a call.
#pragma once

#define EGL_EGLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include "image/fen_if.h"

FEN_EXTERN_C_BEGIN

typedef struct fen_MovieStabilizerP fen_MovieStabilizerP;

// The handle: the state's address, NULL before initialize and after a
// successful finalize.
typedef struct fennic_MovieStabilizer6 {
  fen_MovieStabilizerP *p;
} fennic_MovieStabilizer6;

// Operating modes (mode argument of getBufferSize and initialize).
#define FENNIC_MOVIE_STABILIZER6_MODE_GYRO_ZOOM_SOFTGYRO 0  // gyro; soft gyro only in ultra zoom
#define FENNIC_MOVIE_STABILIZER6_MODE_GYRO 1
#define FENNIC_MOVIE_STABILIZER6_MODE_IMAGE 2  // image motion alone; needs buffering >= 1
#define FENNIC_MOVIE_STABILIZER6_MODE_COPY 3   // the current frame resized into the output
#define FENNIC_MOVIE_STABILIZER6_MODE_NONE 4   // frame calls return at once
#define FENNIC_MOVIE_STABILIZER6_MODE_ENGINE2 0x7FFF0001
#define FENNIC_MOVIE_STABILIZER6_MODE_ENGINE3 0x7FFF0002

#define FENNIC_MOVIE_STABILIZER_COMPUTE_RESOURCE_TYPE_NONE 0
#define FENNIC_MOVIE_STABILIZER_COMPUTE_RESOURCE_TYPE_GPU 1

// A rendering grid: num_x x num_y points row by row, each an (x, y) pair of
// int32 (output nodes) or of double (source points). The caller owns the
// points and sets the counts getNumOfRenderingGridNodes reports.
typedef struct fennic_RenderingGrid {
  fen_Int32 num_x;
  fen_Int32 num_y;
  void *p_point;
} fennic_RenderingGrid;

typedef struct fennic_QuadrilateralPoint {
  fen_Int32 x, y;
} fennic_QuadrilateralPoint;

// The part of the input frame the output shows.
typedef struct fennic_Quadrilateral {
  fennic_QuadrilateralPoint top_left, top_right, bottom_left, bottom_right;
} fennic_Quadrilateral;

// A frame seen by the CPU (image) and by EGL (egl_image) at once.
typedef struct fennic_EGLImageKHR {
  fennic_ImageBufferEx image;
  EGLImageKHR egl_image;
} fennic_EGLImageKHR;

// ---- Life cycle ----------------------------------------------------------

// "Fennic Calmframe 6.0 2020/12/09".
FEN_API const char *fennic_MovieStabilizer6_getVersion(void);

// Work-buffer bytes for an instance of these initialisation values (options
// bit 0: lenses other than 0 will be registered). The engine's share is
// counted only for a stabilising mode and accuracy 0 to 2. 0 when the sum
// leaves 31 bits or a part refuses the sizes.
FEN_API fen_Int32 fennic_MovieStabilizer6_getBufferSize(fen_Int32 width, fen_Int32 height, fen_Int32 mode,
                                                        fen_Int32 options, fen_Int32 accuracy);

// Builds an instance in p_buffer and points *p_stab at it. PARAM: NULL
// pointers, a buffer smaller than the state, sizes below 1, accuracy outside
// 0 to 2, an unknown mode; UNSUPPORTED: a format other than "YUV422_PLANAR",
// "YUV420_PLANAR", "YUV420_SEMIPLANAR", "YVU420_SEMIPLANAR" (*p_stab NULL for
// all of these). A failing construction is torn down by finalize and its
// code returned with finalize's. OpenGL preparation may fail without failing
// initialize: the instance then works on the CPU only.
FEN_API fen_Result fennic_MovieStabilizer6_initialize(fennic_MovieStabilizer6 *p_stab, void *p_buffer,
                                                      fen_Int32 buffer_size, fen_Int32 in_width, fen_Int32 in_height,
                                                      fen_Int32 clipping_width, fen_Int32 clipping_height,
                                                      const char *p_format, fen_Int32 mode, fen_Int32 accuracy);

// Replays the settings into the engine, starts the worker pool, and makes
// the instance ready for frames. STATE: already started; mode 2 with a
// buffering number below 1; a buffering number above the delay. PARAM: in
// the copy and no-processing modes an output more than twice the input on
// a side; in the stabilising modes frames the renderer cannot draw (input
// under 2 x 2 or over 16384 pixels a side; YUV422_PLANAR under 3 rows or of
// an odd input or output width). A failing step's code (the instance stays
// initialised).
FEN_API fen_Result fennic_MovieStabilizer6_start(fennic_MovieStabilizer6 *p_stab);

// Stops the workers, destroys the instance and clears the handle. Stops at
// the first failing step with its code and the handle set.
FEN_API fen_Result fennic_MovieStabilizer6_finalize(fennic_MovieStabilizer6 *p_stab);

// ---- Settings (before or after start unless said) --------------------------

// Non-zero: UNSUPPORTED.
FEN_API fen_Result fennic_MovieStabilizer6_setLiteMode(fennic_MovieStabilizer6 *p_stab, fen_Int32 lite_mode);
// PARAM for sizes below 2 (the engine's grid needs two nodes a side); after
// start STATE for a size other than the current one.
FEN_API fen_Result fennic_MovieStabilizer6_setOutputImageSize(fennic_MovieStabilizer6 *p_stab, fen_Int32 width,
                                                              fen_Int32 height);
// PARAM for a rate that is not finite or outside 1 to 960.
FEN_API fen_Result fennic_MovieStabilizer6_setFrameRate(fennic_MovieStabilizer6 *p_stab, double fps);
// Before start: id 1 to 3 registers that lens (above 3: UNSUPPORTED); after
// start: only registered lenses (PARAM). Negative: PARAM.
FEN_API fen_Result fennic_MovieStabilizer6_changeCamera(fennic_MovieStabilizer6 *p_stab, fen_Int32 id);
// Current lens; degrees, type 0 horizontal, 1 vertical, 2 diagonal. PARAM
// for an angle that is not finite or outside (0, 180).
FEN_API fen_Result fennic_MovieStabilizer6_setViewAngle(fennic_MovieStabilizer6 *p_stab, double angle,
                                                        fen_Int32 angle_type);
// Current lens: 1 + k1 r^2 + k2 r^4 + k3 r^6 + k4 r^8. PARAM when not finite.
FEN_API fen_Result fennic_MovieStabilizer6_setLensDistortionCoeff(fennic_MovieStabilizer6 *p_stab, double k1,
                                                                  double k2, double k3, double k4);
// Before start (STATE after); current lens; nanoseconds.
FEN_API fen_Result fennic_MovieStabilizer6_setRollingShutterSkew(fennic_MovieStabilizer6 *p_stab, fen_Int64 skew);
// 0 to 128 frames (PARAM otherwise); the engine serves up to 64 (start then
// fails with PARAM).
FEN_API fen_Result fennic_MovieStabilizer6_setDelayFrameNum(fennic_MovieStabilizer6 *p_stab, fen_Int32 num);
FEN_API fen_Result fennic_MovieStabilizer6_setFixLevel(fennic_MovieStabilizer6 *p_stab, fen_Int32 level);  // 0..7
FEN_API fen_Result fennic_MovieStabilizer6_setNoMovementLevel(fennic_MovieStabilizer6 *p_stab, fen_Int32 level);
// Checked by start against the mode and the delay. Null state: PARAM.
FEN_API fen_Result fennic_MovieStabilizer6_setSensorDataBufferingNum(fennic_MovieStabilizer6 *p_stab, fen_Int32 num);
FEN_API fen_Result fennic_MovieStabilizer6_setImageTimestampOffset(fennic_MovieStabilizer6 *p_stab, fen_Int64 offset);
FEN_API fen_Result fennic_MovieStabilizer6_setGyroTimestampOffset(fennic_MovieStabilizer6 *p_stab, fen_Int64 offset);
FEN_API fen_Result fennic_MovieStabilizer6_setHallTimestampOffset(fennic_MovieStabilizer6 *p_stab, fen_Int64 offset);
FEN_API fen_Result fennic_MovieStabilizer6_setOisMode(fennic_MovieStabilizer6 *p_stab, fen_Int32 mode);  // 0, 1
// Stabilising modes also hand it to the engine at once (its result).
FEN_API fen_Result fennic_MovieStabilizer6_setExposureTime(fennic_MovieStabilizer6 *p_stab, fen_Int64 exp_time);
// Hall scale of the current lens (y <= 0: the x scale serves y). Null state: PARAM.
FEN_API fen_Result fennic_MovieStabilizer6_setHallSensorCoeff(fennic_MovieStabilizer6 *p_stab, double coeff);
FEN_API fen_Result fennic_MovieStabilizer6_setHallSensorCoeffSep(fennic_MovieStabilizer6 *p_stab, double coeff_x,
                                                                 double coeff_y);
// The camera axes the engine works in: X along the rows to the right, Y
// down the columns, Z along the optical axis into the scene. Gyroscope
// rates (rad/s) turn right-handed about them: a positive X rate tilts the
// view up (the picture content moves down), a positive Y rate turns it
// right (the content moves left), a positive Z rate rolls the camera
// clockwise as the picture shows it, so the content turns counter-
// clockwise (a point right of the centre moves up). The accelerometer
// (m/s^2) uses the same axes.
// Axis order code in bits 4..7: which of the call's (x, y, z) become
// (X, Y, Z): 0x00 (x, y, z), 0x10 (x, z, y), 0x20 (y, x, z), 0x30 (y, z, x),
// 0x40 (z, x, y), 0x50 (z, y, x); then bits 2, 1, 0 negate X, Y, Z. For
// the gyroscope and the accelerometer alike, from the next sample. PARAM
// for a higher code. Null state: PARAM.
FEN_API fen_Result fennic_MovieStabilizer6_setImuSensorAxes(fennic_MovieStabilizer6 *p_stab, fen_Int32 axes);
// Hall readings (x, y) become the lens shift along (X, Y): code 0x00 (x, y)
// or 0x10 (y, x); then bit 1 negates X, bit 0 Y. Null state: PARAM.
FEN_API fen_Result fennic_MovieStabilizer6_setHallSensorAxes(fennic_MovieStabilizer6 *p_stab, fen_Int32 axes);
// Worker count and CPU mask the pool starts with.
FEN_API fen_Result fennic_MovieStabilizer6_setCoreSetting(fennic_MovieStabilizer6 *p_stab, fen_Int32 num_cores,
                                                          fen_Int32 affinity);
// Before start (STATE after): horizontal view angle (degrees) from which the
// ultra-zoom algorithm runs; below 1e-10 disables. PARAM for a value that
// is not finite or not below 180.
FEN_API fen_Result fennic_MovieStabilizer6_setUltraZoomThreshold(fennic_MovieStabilizer6 *p_stab, double angle);
// Clamped to [0, 1] (logged when outside; NaN gives 0); the engine's result.
FEN_API fen_Result fennic_MovieStabilizer6_setLensRectilineStrength(fennic_MovieStabilizer6 *p_stab, double strength);
// Before start; PARAM for ratio <= 0 or not finite.
FEN_API fen_Result fennic_MovieStabilizer6_setLensTransitionMargin(fennic_MovieStabilizer6 *p_stab, double ratio);
// Ratios below 1, infinite or NaN are replaced by 1 (logged); always FEN_OK.
FEN_API fen_Result fennic_MovieStabilizer6_setPreZoomRatio(fennic_MovieStabilizer6 *p_stab, double ratio);
FEN_API fen_Result fennic_MovieStabilizer6_setTotalZoomRatio(fennic_MovieStabilizer6 *p_stab, double ratio);
// Bit 0 = GPU; cleared (logged) when OpenGL preparation failed. Negative: PARAM.
FEN_API fen_Result fennic_MovieStabilizer6_enableComputeResources(fennic_MovieStabilizer6 *p_stab,
                                                                  fen_Int32 resources);
// Kept for the caller; nothing reads them.
FEN_API fen_Result fennic_MovieStabilizer6_setFocusDistance(fennic_MovieStabilizer6 *p_stab, float distance);
FEN_API fen_Result fennic_MovieStabilizer6_setFocalLength(fennic_MovieStabilizer6 *p_stab, float length);
FEN_API fen_Result fennic_MovieStabilizer6_setAeRegion(fennic_MovieStabilizer6 *p_stab, fen_Int32 left, fen_Int32 top,
                                                       fen_Int32 width, fen_Int32 height);
FEN_API fen_Result fennic_MovieStabilizer6_setAfRegion(fennic_MovieStabilizer6 *p_stab, fen_Int32 left, fen_Int32 top,
                                                       fen_Int32 width, fen_Int32 height);
FEN_API fen_Result fennic_MovieStabilizer6_setAwbRegion(fennic_MovieStabilizer6 *p_stab, fen_Int32 left, fen_Int32 top,
                                                        fen_Int32 width, fen_Int32 height);
// Always UNSUPPORTED.
FEN_API fen_Result fennic_MovieStabilizer6_setDebugInfoDirectory(fennic_MovieStabilizer6 *p_stab, const char *path);
FEN_API fen_Result fennic_MovieStabilizer6_setDeviceInfo(fennic_MovieStabilizer6 *p_stab, const char *info);
// Before start (STATE after): grid step in output pixels; a step of 1 to 7
// on either side is refused (PARAM, nothing stored); 0 or below on either
// side lets start choose the step by the output size. The engine's result.
FEN_API fen_Result fennic_MovieStabilizer6_setRenderingGridSize(fennic_MovieStabilizer6 *p_stab, fen_Int32 size_x,
                                                                fen_Int32 size_y);

// ---- Getters (PARAM for NULL outputs; per-lens ones read the current lens)

FEN_API fen_Result fennic_MovieStabilizer6_getOutputImageSize(fennic_MovieStabilizer6 *p_stab, fen_Int32 *p_width,
                                                              fen_Int32 *p_height);
FEN_API fen_Result fennic_MovieStabilizer6_getFrameRate(fennic_MovieStabilizer6 *p_stab, double *p_fps);
FEN_API fen_Result fennic_MovieStabilizer6_getDelayFrameNum(fennic_MovieStabilizer6 *p_stab, fen_Int32 *p_num);
FEN_API fen_Result fennic_MovieStabilizer6_getViewAngle(fennic_MovieStabilizer6 *p_stab, double *p_angle,
                                                        fen_Int32 *p_angle_type);
// The engine's current lens.
FEN_API fen_Result fennic_MovieStabilizer6_getCurrentCamera(fennic_MovieStabilizer6 *p_stab, fen_Int32 *id);
FEN_API fen_Result fennic_MovieStabilizer6_getImageTimestampOffset(fennic_MovieStabilizer6 *p_stab, fen_Int64 *p_offset);
FEN_API fen_Result fennic_MovieStabilizer6_getGyroTimestampOffset(fennic_MovieStabilizer6 *p_stab, fen_Int64 *p_offset);
FEN_API fen_Result fennic_MovieStabilizer6_getHallTimestampOffset(fennic_MovieStabilizer6 *p_stab, fen_Int64 *p_offset);
FEN_API fen_Result fennic_MovieStabilizer6_getFixLevel(fennic_MovieStabilizer6 *p_stab, fen_Int32 *p_level);
FEN_API fen_Result fennic_MovieStabilizer6_getNoMovementLevel(fennic_MovieStabilizer6 *p_stab, fen_Int32 *p_level);
FEN_API fen_Result fennic_MovieStabilizer6_getRollingShutterSkew(fennic_MovieStabilizer6 *p_stab, fen_Int64 *p_skew);
FEN_API fen_Result fennic_MovieStabilizer6_getOisMode(fennic_MovieStabilizer6 *p_stab, fen_Int32 *p_mode);
// Null state: PARAM (these three and getSensorDataBufferingNum).
FEN_API fen_Result fennic_MovieStabilizer6_getHallSensorCoeff(fennic_MovieStabilizer6 *p_stab, double *p_coeff);
FEN_API fen_Result fennic_MovieStabilizer6_getHallSensorCoeffSep(fennic_MovieStabilizer6 *p_stab, double *p_coeff_x,
                                                                 double *p_coeff_y);
FEN_API fen_Result fennic_MovieStabilizer6_getSensorDataBufferingNum(fennic_MovieStabilizer6 *p_stab,
                                                                     fen_Int32 *p_num_buffer);
FEN_API fen_Result fennic_MovieStabilizer6_getExposureTime(fennic_MovieStabilizer6 *p_stab, fen_Int64 *p_exp_time);
// 1 when OpenGL preparation succeeded, else 0.
FEN_API fen_Result fennic_MovieStabilizer6_getAvailableComputeResources(fennic_MovieStabilizer6 *p_stab,
                                                                        fen_Int32 *p_resources);

// ---- Sensor input (started instance; any thread) -------------------------

// Axis order and signs applied (setImuSensorAxes, setHallSensorAxes: the
// result is in the camera axes above); each gyroscope rate clamped to [-3, 3]
// (NaN gives -3). Kept in double-buffered rings of the newest 128 samples
// per kind, replayed by the next frame. STATE before start.
FEN_API fen_Result fennic_MovieStabilizer6_addGyroData(fennic_MovieStabilizer6 *p_stab, double x, double y, double z,
                                                       fen_Int64 timestamp);
FEN_API fen_Result fennic_MovieStabilizer6_addAccelerometerData(fennic_MovieStabilizer6 *p_stab, double x, double y,
                                                                double z, fen_Int64 timestamp);
FEN_API fen_Result fennic_MovieStabilizer6_addHallData(fennic_MovieStabilizer6 *p_stab, double x, double y,
                                                       fen_Int64 timestamp);
// The frame's first row read (start) or its readout end (end: minus the
// lens's readout time and the exposure). Copy and no-processing modes: FEN_OK.
FEN_API fen_Result fennic_MovieStabilizer6_addStartOfScanTimestamp(fennic_MovieStabilizer6 *p_stab,
                                                                   fen_Int64 timestamp);
FEN_API fen_Result fennic_MovieStabilizer6_addEndOfScanTimestamp(fennic_MovieStabilizer6 *p_stab, fen_Int64 timestamp);

// ---- Frames ------------------------------------------------------------------

// One frame: output (may be NULL: motion only), current frame (required)
// and the frame delay frames older (may be NULL: the instance keeps its own
// copies, which it then always does). Inputs in_width x in_height, output
// out_width x out_height, all of the instance's format; the output must not
// share its first plane with an input. PARAM for these; STATE before start
// or after stabilize / render was used; FEN_OK; an engine status (nothing
// drawn) or an error. The kept copies follow the delay: with delay d the
// output shows the frame handed in d calls earlier (the first frame until
// d frames were taken). The buffer getBufferSize asks for keeps three
// copies; for a delay above 2 start keeps d + 1 when the work buffer has
// room for the further ones (each a frame of the input size and format
// with the arena's block overhead) and otherwise logs that the delayed
// frame must come from the caller (PARAM when it does not).
// process gives its plain descriptors the pitches of an even width: the
// width for the luma plane and the interleaved chroma plane, half of it for
// each planar chroma plane. An odd width's rows are longer (its width
// rounded up to even, (width + 1) / 2 planar chroma samples), so outside
// the no-processing mode process refuses an odd input or output width with
// PARAM (no frame taken): every odd width of the 4:2:0 formats that start
// accepts, and YUV422_PLANAR's in the copy mode. processEx, with pitches
// that hold those rows, serves them.
FEN_API fen_Result fennic_MovieStabilizer6_process(fennic_MovieStabilizer6 *p_stab, fennic_ImageBuffer *p_dst_img,
                                                   fennic_ImageBuffer *p_cur_img, fennic_ImageBuffer *p_dly_img);
FEN_API fen_Result fennic_MovieStabilizer6_processEx(fennic_MovieStabilizer6 *p_stab, fennic_ImageBufferEx *p_dst_img,
                                                     fennic_ImageBufferEx *p_cur_img, fennic_ImageBufferEx *p_dly_img);
// Motion only (the grid is then read with getRenderingSourceGrid, edited
// and drawn with render). STATE once process was used.
FEN_API fen_Result fennic_MovieStabilizer6_stabilize(fennic_MovieStabilizer6 *p_stab, fennic_ImageBufferEx *p_cur);
// Draws p_src into p_dst through the caller's source grid (double points;
// the engine's node counts) on the CPU. PARAM for a mismatch.
FEN_API fen_Result fennic_MovieStabilizer6_render(fennic_MovieStabilizer6 *p_stab, fennic_RenderingGrid *p_src_grid,
                                                  fennic_ImageBufferEx *p_dst, fennic_ImageBufferEx *p_src);
// Frames completed since start (or PARAM / STATE for a NULL handle / state).
FEN_API fen_Int32 fennic_MovieStabilizer6_getCurrentFrameIndex(fennic_MovieStabilizer6 *p_stab);
// Reads the 16 x 16 black and white cells along the top of an 8-bit image
// (p_image->planes[0], pitch = width): count > 0 cells, most significant
// first; count <= 0: self-delimiting (see fen_MovieStab6_readFrameIndex).
// PARAM for NULL pointers, count above 31 or an image lower than 16 rows or
// narrower than the cells read; nothing outside the image is read.
FEN_API fen_Result fennic_MovieStabilizer6_readFrameIndex(fennic_ImageBuffer *p_image, fen_Int32 *p_index,
                                                          fen_Int32 count);

// ---- Output queries ----------------------------------------------------------

// Started instance: grid node counts.
FEN_API fen_Result fennic_MovieStabilizer6_getNumOfRenderingGridNodes(fennic_MovieStabilizer6 *p_stab,
                                                                      fen_Int32 *p_num_x, fen_Int32 *p_num_y);
// Started instance: output nodes (int32 pairs) / source points of the last
// frame (double pairs). PARAM when the record's counts differ.
FEN_API fen_Result fennic_MovieStabilizer6_getRenderingGrid(fennic_MovieStabilizer6 *p_stab, fennic_RenderingGrid *p_grid);
FEN_API fen_Result fennic_MovieStabilizer6_getRenderingSourceGrid(fennic_MovieStabilizer6 *p_stab,
                                                                  fennic_RenderingGrid *p_src);
// Where an input point lands in the output (*p_is_inside 0: nowhere).
FEN_API fen_Result fennic_MovieStabilizer6_getPointAfterStabilize(fennic_MovieStabilizer6 *p_stab, fen_Int32 *p_is_inside,
                                                                  double *p_dst_x, double *p_dst_y, double src_x,
                                                                  double src_y);
// The output's corners in the input frame drawn last.
FEN_API fen_Result fennic_MovieStabilizer6_getClippingQuadr(fennic_MovieStabilizer6 *p_stab, fennic_Quadrilateral *p_quadr);
// Failure bits of the last frame (results stay FEN_OK for these):
//   0x1  the correction was pulled back into the input area;
//   0x2  the camera was judged still and the previous correction held;
//   0x4  no correction fitted the input area: the frame was drawn unstabilised;
//   0x8  gyroscope modes: no gyroscope sample fell between the previous
//        frame's time and this frame's (its rotation was taken as none);
//   0x20 sensor samples out of order (gyroscope, accelerometer or Hall
//        timestamps not increasing, a frame timestamp not after the
//        previous one) or too few gyroscope samples past a frame's rows;
//   0x10000 the motion detector's rotation memo overflowed, or a failed query.
// 0x8 and 0x20 are held from every frame since the last getFailureCode and
// cleared by this read; the others are the last frame's. The read clears
// only what it held: the last frame's own 0x8 and 0x20 still show on a
// second read with no frame in between. Nothing else is set.
FEN_API fen_Result fennic_MovieStabilizer6_getFailureCode(fennic_MovieStabilizer6 *p_stab, fen_Int32 *p_fcode);

// ---- EGL images (plain-named routines behind the overloads below) --------

// GPU bit needed (UNSUPPORTED, logged); cur with a first plane and an EGL
// image (PARAM, logged). Then as processEx on the descriptors, the GPU
// drawing between the EGL images.
FEN_API fen_Result fen_IF_MovieStabilizer6_processEGL(fennic_MovieStabilizer6 *p_stab, fennic_EGLImageKHR *dst,
                                                      fennic_EGLImageKHR *cur, fennic_EGLImageKHR *delayed);
// EGL images the GPU renderer keeps cached for graphic buffers (from the
// next start). PARAM for 0 or above 128; STATE without OpenGL.
FEN_API fen_Result fen_IF_MovieStabilizer6_setEGLImageBufferingNum(fennic_MovieStabilizer6 *p_stab, fen_Int32 num);

FEN_EXTERN_C_END

#ifdef __cplusplus
FEN_API fen_Result fennic_MovieStabilizer6_process(fennic_MovieStabilizer6 *p_stab, fennic_EGLImageKHR *cur);
FEN_API fen_Result fennic_MovieStabilizer6_process(fennic_MovieStabilizer6 *p_stab, fennic_EGLImageKHR *dst,
                                                   fennic_EGLImageKHR *cur);
FEN_API fen_Result fennic_MovieStabilizer6_process(fennic_MovieStabilizer6 *p_stab, fennic_EGLImageKHR *dst,
                                                   fennic_EGLImageKHR *cur, fennic_EGLImageKHR *delayed);
FEN_API fen_Result fennic_MovieStabilizer6_setEGLImageBufferingNum(fennic_MovieStabilizer6 *p_stab, int num);
#endif
