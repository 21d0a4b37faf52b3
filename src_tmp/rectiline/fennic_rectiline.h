// fennic_Rectiline: radial lens distortion correction of camera frames.
//
// The caller allocates one work buffer of fennic_Rectiline_getBufferSize()
// bytes; the engine state sits at its head and the rest is the engine's
// arena. The handle is a pointer to that state. Calls on one handle must come
// from one thread at a time; separate handles share nothing.
//
// Every call returns a result code: 0 (success), 0x80000001 (a null pointer
// or a value out of range), 0x80000002 (the engine is not in the state the
// call needs, or an image does not have the configured size), 0x80000010
// (unsupported format) or 0xC0000000 (the work buffer cannot hold the
// engine). Pointer and range checks come before the state check. A failed
// call changes nothing unless it says otherwise.
#pragma once

#include "image/fen_if.h"

FEN_EXTERN_C_BEGIN

typedef struct fen_RectilineEngine *fennic_Rectiline;

#define FENNIC_RECTILINE_MODE_COEFFICIENTS 0
#define FENNIC_RECTILINE_MODE_TABLE 1
#define FENNIC_RECTILINE_MAX_TABLE_POINTS 256

// Initialisation parameters. The last four slots are read as k1..k4 in mode
// 0 (coefficients of r^2, r^4, r^6, r^8), and in mode 1 as the number of
// table points (2 to 256) followed by the radius table (strictly increasing)
// and the value table, each of `count` doubles: radius[i] is a distance from
// the output centre and value[i] the distance in the input that it samples,
// both in units of the distance from the image origin to the output centre.
typedef struct fennic_RectilineParams {
  const char *format;  // "RGB888", "BGR888", "YUV420_PLANAR", "YUV420_SEMIPLANAR", "YVU420_SEMIPLANAR"
  fen_Int32 width;     // 320 to 6144
  fen_Int32 height;    // 240 to 6144
  fen_Int32 mode;      // FENNIC_RECTILINE_MODE_*
  union {
    double k1;
    fen_Int32 count;
  };
  union {
    double k2;
    const double *radius;
  };
  union {
    double k3;
    const double *value;
  };
  double k4;
} fennic_RectilineParams;

FEN_API extern const char _fennic_rectiline_version[];

// "Fennic Rectiline Ver.1.0.0 2021/08/01".
FEN_API const char *fennic_Rectiline_getVersion(void);

// Work-buffer bytes for these parameters; 0 for NULL, a size out of range,
// an unsupported format or a total beyond 32 bits.
FEN_API fen_Int32 fennic_Rectiline_getBufferSize(const fennic_RectilineParams *params);

// Builds the engine in buffer[0..size). 0x80000001 for NULL pointers, size
// < 1, a size out of range, a mode other than 0 and 1, a table of fewer than
// 2 or more than 256 points, missing tables or radii that do not increase,
// coefficients that are not finite or whose single-precision lens tables are
// not, a table whose extrapolated last entry is not finite;
// 0xC0000000 when the buffer cannot hold the engine (handle NULL); 0x80000010
// for an unsupported format; 0x80000004 when the arena cannot hold the lens
// tables. On success *handle is set and the engine is initialised: output
// size = input size, centres at the image centre, zoom 1, crop rectangle the
// whole input, strength 1. After a failure past the buffer checks *handle
// points at an engine that every later call refuses with 0x80000002.
FEN_API fen_Result fennic_Rectiline_initialize(fennic_Rectiline *handle, void *buffer, fen_Int32 size,
                                               const fennic_RectilineParams *params);

// Destroys the engine and clears *handle. 0x80000002 when not initialised;
// 0xC0000000 when the arena reports blocks still in use (handle kept).
FEN_API fen_Result fennic_Rectiline_finalize(fennic_Rectiline *handle);

// Builds the correction grid (table grid in mode 1) for the output size,
// reserves the work image (room for the input and for the output) and
// starts the workers. 0x80000002 unless initialised and not yet started;
// 0x80000001 for an output whose grid exceeds the node limit; 0x80000004 when
// the arena cannot hold the work image; the pool's failure. On failure the
// engine stays initialised, not started, and a fitting output size may be
// set and started.
FEN_API fen_Result fennic_Rectiline_start(fennic_Rectiline *handle);

// Corrects one frame (output first, input second; they may be the same
// buffer). 0x80000002 unless started and the images have the configured
// sizes, or while no grid is built (the last grid build failed);
// 0x80000001 for descriptors whose planes are missing; otherwise the
// render's and (zoom above 1) the resize's results. Every output pixel is
// written, at odd and even sizes; a grid that samples every pixel at its
// own position (zero coefficients, strength 0) gives the frame back exactly.
FEN_API fen_Result fennic_Rectiline_process(fennic_Rectiline *handle, const fennic_ImageBuffer *output,
                                            const fennic_ImageBuffer *input);
FEN_API fen_Result fennic_Rectiline_processEx(fennic_Rectiline *handle, const fennic_ImageBufferEx *output,
                                              const fennic_ImageBufferEx *input);

// Applies the distortion to one frame: rebuilds the grid as the distortion
// grid, then renders as process. 0x80000001 also for the table model (after
// the state check). A later process renders with this grid until
// setCropRect builds the correction grid again.
FEN_API fen_Result fennic_Rectiline_distort(fennic_Rectiline *handle, const fennic_ImageBuffer *output,
                                            const fennic_ImageBuffer *input);
FEN_API fen_Result fennic_Rectiline_distortEx(fennic_Rectiline *handle, const fennic_ImageBufferEx *output,
                                              const fennic_ImageBufferEx *input);

// A proposed output size whose edges map inside the current output, with the
// aspect of the largest such region around the output centre. Initialised,
// not started. When the region degenerates (no extent on an axis, or so
// little that the proposal would exceed 32 bits) the current output size is
// given.
FEN_API fen_Result fennic_Rectiline_getRecommendedOutputSize(fennic_Rectiline *handle, fen_Int32 *width,
                                                             fen_Int32 *height);

// Output size and centre (width / 2, height / 2). width, height > 0;
// initialised, not started.
FEN_API fen_Result fennic_Rectiline_setOutputImageSize(fennic_Rectiline *handle, fen_Int32 width,
                                                       fen_Int32 height);

// Input and output centre := (x, y) (a negative value: the default at start).
// 0x80000001 for a value that is not finite or above 2^24. Initialised, not
// started.
FEN_API fen_Result fennic_Rectiline_setInputCenter(fennic_Rectiline *handle, double x, double y);

// Zoom of the next frames; started. 0x80000001 for a zoom below 1 or not
// finite, or one whose centre view of the output would be narrower or lower
// than 2 pixels (the zoom is then unchanged). The corrected frame, of the
// output's size, is cropped to its centre 1/zoom and resized onto the output.
FEN_API fen_Result fennic_Rectiline_setZoomRatio(fennic_Rectiline *handle, double zoom);

// Rescales the correction to the input region [left, right) x [top, bottom)
// and rebuilds the grid; started. 0x80000001 for an empty or inverted
// rectangle (right <= left or bottom <= top; nothing changes). The grid's
// failure is returned (the rectangle is then kept).
FEN_API fen_Result fennic_Rectiline_setCropRect(fennic_Rectiline *handle, fen_Int32 left, fen_Int32 top,
                                                fen_Int32 right, fen_Int32 bottom);
FEN_API fen_Result fennic_Rectiline_getCropRect(fennic_Rectiline *handle, fen_Int32 *left, fen_Int32 *top,
                                                fen_Int32 *right, fen_Int32 *bottom);

// Correction strength 0 (none) to 1 (full), used by the next grid build;
// initialised.
FEN_API fen_Result fennic_Rectiline_setCorrectionStrength(fennic_Rectiline *handle, double strength);
FEN_API fen_Result fennic_Rectiline_getCorrectionStrength(fennic_Rectiline *handle, double *strength);

FEN_EXTERN_C_END
