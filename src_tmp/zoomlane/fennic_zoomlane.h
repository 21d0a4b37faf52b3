// fennic_Zoomlane: the zoom preview. A camera host registers two or three
// lenses of one phone (widest first), feeds gyroscope, accelerometer and
// Hall samples from any thread, and calls fennic_Zoomlane_zoomEx once per
// preview frame with the output image, the images of the current lens pair
// and the requested zoom ratio. The preview does not jump when the ratio
// passes from one lens to the next: below the switching ratio of the
// narrower lens the wider image is warped towards its alignment with the
// narrower one, and after every change of the displayed lens the colours
// fade from those of the previous output frame over 61 frames.
//
// The caller allocates one work buffer (fennic_Zoomlane_getBufferSize); the
// interface state sits at its 16-byte aligned start and the rest is the
// arena. The handle is a pointer to that state, NULL after finalize.
//
// Every call returns 0 or an OR of result codes: 0x80000001 (NULL pointer,
// value or index out of range), 0x80000002 (the call needs start, or a
// value set for the frame is missing), 0x80000004 (the buffer is too
// small), 0x80000010 (unsupported format or query). The add calls may come
// from any thread after start; every other call on one handle from one
// thread. The time unit of timestamps, exposure and skew is the caller's
// (that of the gyroscope timestamps).
#pragma once

#include "image/fen_if.h"

FEN_EXTERN_C_BEGIN

typedef struct fen_ZoomlaneInterface *fennic_Zoomlane;

// "Fennic Zoomlane ver.1.x 2021/08/01".
FEN_API const char *fennic_Zoomlane_getVersion(void);

// Work-buffer bytes for width x height of the format name and the
// initialisation mode; 0 for an unknown name, sizes below 1 or a total
// beyond 31 bits.
FEN_API fen_Int32 fennic_Zoomlane_getBufferSize(fen_Int32 width, fen_Int32 height, const char *format, fen_Int32 mode);

// Builds the state in buffer[0..size). Modes 0 and 1 make every frame wait
// for the alignment it queued; other modes let alignment run in the
// background and pick its result up on a later frame. 0x80000001 for NULL
// pointers, a buffer smaller than the state, or a width or height that is
// odd or below 4 (handle NULL);
// 0x80000010 for a format other than "YUV420_SEMIPLANAR".
FEN_API fen_Result fennic_Zoomlane_initialize(fennic_Zoomlane *handle, void *buffer, fen_Int32 size, fen_Int32 width,
                                              fen_Int32 height, const char *format, fen_Int32 mode);
// Lens lens_num (angle type 0 width, 1 height, 2 diagonal; k1..k4 of the
// radial model; angle of view in degrees). 0x80000001, nothing registered:
// a fourth lens, or k1..k4 whose distorted radius is not finite and rising
// from the centre to the corners.
FEN_API fen_Result fennic_Zoomlane_registerLens(fennic_Zoomlane *handle, fen_Int32 angle_type, const double *coeffs,
                                                double angle);
// Zoom ratio at which lens index (0..2) becomes the displayed lens. Left at
// 0, or not increasing, all are replaced at start by focal-length ratios
// with lens 1 at 1.0.
FEN_API fen_Result fennic_Zoomlane_setSwitchingZoomRatio(fennic_Zoomlane *handle, fen_Int32 index, double ratio);
FEN_API fen_Result fennic_Zoomlane_getSwitchingZoomRatio(fennic_Zoomlane *handle, double *p_ratio, fen_Int32 index);
FEN_API fen_Result fennic_Zoomlane_getLensNum(fennic_Zoomlane *handle, fen_Int32 *p_num);
// The current frame of lens (0..2): timestamp, exposure, rolling-shutter skew.
FEN_API fen_Result fennic_Zoomlane_setFrameProperty(fennic_Zoomlane *handle, fen_Int64 timestamp, fen_Int64 exposure,
                                                    fen_Int64 skew, fen_Int32 lens);
// Offsets of lens (0..2) between its frame clock and the gyroscope clock;
// timestamp_at_end nonzero: frame timestamps mark the end of the readout.
FEN_API fen_Result fennic_Zoomlane_setSensorDataProperty(fennic_Zoomlane *handle, fen_Int64 gyro_offset,
                                                         fen_Int64 frame_offset, fen_Int32 timestamp_at_end,
                                                         fen_Int32 lens);
// 0x80000001 (value unchanged) for an intensity that is not finite.
FEN_API fen_Result fennic_Zoomlane_setWidestLensRectilineIntensity(fennic_Zoomlane *handle, double intensity);
FEN_API fen_Result fennic_Zoomlane_setColorCorrectionEnabled(fennic_Zoomlane *handle, fen_Int32 enabled);
// Worker count and CPU mask of the pool; effective only before start.
FEN_API fen_Result fennic_Zoomlane_setCoreSetting(fennic_Zoomlane *handle, fen_Int32 cores, fen_Int32 affinity_mask);
// Always 0.
FEN_API fen_Result fennic_Zoomlane_setOisMode(fennic_Zoomlane *handle, fen_Int32 mode);
// Stored only (index 0..4, 0..5).
FEN_API fen_Result fennic_Zoomlane_setHallTimestampOffset(fennic_Zoomlane *handle, fen_Int64 offset, fen_Int32 index);
FEN_API fen_Result fennic_Zoomlane_setHallSensorCoeff(fennic_Zoomlane *handle, fen_Int32 index, double coeff);
// Axis order code (axes & 0xF0: 0x00 xyz, 0x10 xzy, 0x20 yxz, 0x30 yzx, 0x40
// zxy, 0x50 zyx) and negations (bit 2 x, bit 1 y, bit 0 z) of the IMU samples.
FEN_API fen_Result fennic_Zoomlane_setImuSensorAxes(fennic_Zoomlane *handle, fen_Int32 axes);
// 0x00 or 0x10 (swap), negations bit 1 and bit 0.
FEN_API fen_Result fennic_Zoomlane_setHallSensorAxes(fennic_Zoomlane *handle, fen_Int32 axes);
// One sample (gyroscope values clamped to [-3, 3] after the axes). Before
// start: 0x80000002.
FEN_API fen_Result fennic_Zoomlane_addGyroData(fennic_Zoomlane *handle, fen_Int64 timestamp, double x, double y,
                                               double z);
FEN_API fen_Result fennic_Zoomlane_addAccelerometerData(fennic_Zoomlane *handle, fen_Int64 timestamp, double x,
                                                        double y, double z);
// Stored, never used (lens 0..2).
FEN_API fen_Result fennic_Zoomlane_addHallData(fennic_Zoomlane *handle, fen_Int64 timestamp, fen_Int32 lens, double x,
                                               double y);
// Starts the workers and the engine with the registered lenses. 0x80000001
// for a lens count other than 2 or 3, a lens model no frame could use, or
// switching ratios that are not increasing even after their replacement
// (lenses not registered widest first, two of one focal length), or, with
// three lenses, ratios of lenses 1 and 2 so far apart (beyond about 2 x
// 10^8) that the switch between them has no zoom a frame could invert.
FEN_API fen_Result fennic_Zoomlane_start(fennic_Zoomlane *handle);
// Draws one frame for the zoom ratio. lens_a is the wider lens of the pair
// in use (lenses 0-1 below the pair switch ratio, else 1-2), lens_b the
// narrower one; an image not needed at this ratio may be NULL. Pixels whose
// source lies beyond the lens image are black. A ratio below the lowest
// switching ratio: 0x80000001 (the frame is not drawn). A frame whose grid
// has no cell to draw (none with a corner inside the lens image: a frame
// with a side of 36 px or less, its grid's nodes all on its edges and moved
// outward by the lens correction, or a view that the motion turned away
// from the lens image): 0x80000001, failure stage 0x4000, the output
// untouched. An output that shares a byte with a lens image, or whose two
// planes share one: 0x80000001, the output untouched. Before a start that
// succeeded (none yet, or the last one failed): 0x80000002.
FEN_API fen_Result fennic_Zoomlane_zoomEx(fennic_Zoomlane *handle, const fennic_ImageBufferEx *output,
                                          const fennic_ImageBufferEx *lens_a, const fennic_ImageBufferEx *lens_b,
                                          double ratio);
// Where a point of a lens image lies in the last output frame: *p_found 1
// and the point written, or 0. A lens other than 0..2 returns 0 and writes
// nothing; a lens not shown at the last ratio: 0x80000010.
FEN_API fen_Result fennic_Zoomlane_getPointAfterZoom(fennic_Zoomlane *handle, fen_Int32 *p_found, double *p_x,
                                                     double *p_y, fen_Int32 lens, double x, double y);
// Source corners (top left, top right, bottom left, bottom right; x then y)
// of the last output frame in its source image.
FEN_API fen_Result fennic_Zoomlane_getZoomCropCorner(fennic_Zoomlane *handle, fen_Int32 *p_tl_x, fen_Int32 *p_tl_y,
                                                     fen_Int32 *p_tr_x, fen_Int32 *p_tr_y, fen_Int32 *p_bl_x,
                                                     fen_Int32 *p_bl_y, fen_Int32 *p_br_x, fen_Int32 *p_br_y);
// Failure bits: engine stage (1 image checks, 2 sensors), 0x4000 a later
// engine stage, 0x8000 a colour-correction stage.
FEN_API fen_Result fennic_Zoomlane_getFcode(fennic_Zoomlane *handle, fen_Int32 *p_code);
// Waits for the background alignment, stops the workers, destroys
// everything and sets the handle to NULL.
FEN_API fen_Result fennic_Zoomlane_finalize(fennic_Zoomlane *handle);

FEN_EXTERN_C_END
