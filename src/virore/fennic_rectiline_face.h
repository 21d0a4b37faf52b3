// fennic_RectilineFace: face-preserving lens distortion correction of camera
// frames.
//
// The caller allocates one work buffer of fennic_RectilineFace_getBufferSize()
// bytes and initialises an instance in it; the engine state sits at the head
// of the buffer and the rest is its arena (the imaging objects, the nested
// lens correction, the face mesh engine and the two networks' DNN arenas).
// Per frame: setImage, then (external faces only) addFaceRect per face, then
// process; getFaceRects and drawFaceRect report the corrected faces.
//
// Every call on an instance takes the address of the caller's handle
// variable, which must stay where initialize found it: a copy of the handle
// in another variable is refused with FEN_ERROR_STATE by the calls that make
// the full check. One instance is driven from one thread at a time; GL work
// runs on the calling thread in the mesh engine's own context.
//
// Result codes: FEN_OK; FEN_ERROR_PARAM (NULL handle address or handle, an
// argument out of range); FEN_ERROR_STATE (not initialised, or a moved
// handle); FEN_ERROR_UNSUPPORTED (format); FENNIC_RECTILINE_FACE_ERROR_ALGORITHM
// (rendering algorithm out of range); FEN_ERROR_SYSCALL (the work buffer
// cannot hold the engine or its arena cannot be released). A refused call
// changes nothing.
#pragma once

#include "fennic_face_rect.h"
#include "fennic_rectiline_face_distortion.h"
#include "image/fen_if.h"

FEN_EXTERN_C_BEGIN

#define FENNIC_RECTILINE_FACE_ERROR_ALGORITHM 0x80000008u
// Faces one frame holds at most.
#define FENNIC_RECTILINE_FACE_MAX_FACES 10

typedef struct fen_RectilineFaceState *fennic_RectilineFace;

typedef struct fennic_RectilineFaceParams {
  const char *format;     // "YUV420_SEMIPLANAR" or "YVU420_SEMIPLANAR"
  fen_Int32 width;        // 320 to 8192, even
  fen_Int32 height;       // 320 to 8192, even
  fen_Float32 dfov;       // diagonal field of view of the frame, degrees
  fen_Int32 face_weight;  // weight of the face term, clamped into 0..20
  fennic_RectilineFaceDistortionParam distortion;          // frame -> corrected (mode 0 or 2)
  fennic_RectilineFaceDistortionParam inverse_distortion;  // its inverse's coefficients, same mode
  fen_Int32 quality;      // 0: loop max 10, 7,000 nodes; 1: 15, 10,000; other: 20, 13,000
  fen_Int32 use_external_face_rect;  // 1: faces come from addFaceRect, no detection network
  fen_Int32 accelerator;  // segmentation network and routines: 0, 1..3, 4 and above
} fennic_RectilineFaceParams;

// Networks handed in by the caller; index 0 segmentation, 1 detection. An
// all-zero block selects the embedded networks. Index k is read only when
// model[k] is not NULL.
typedef struct fennic_RectilineFaceDnnOption {
  const void *model[2];            // network file image ("dnn" box file)
  fen_Int32 model_size[2];         // bytes
  fen_Int32 heap_size[2];          // bytes of arena for that network
  fen_Int32 keep_aspect_ratio[2];  // 1: the frame is shrunk keeping its aspect
  fen_Int32 model_type[2];         // stored, not read
} fennic_RectilineFaceDnnOption;

// "Fennic Rectiline Ver.2.0.0 2020/3/27".
FEN_API const char *fennic_RectilineFace_getVersion(void);

// Work-buffer bytes for these parameters: the state, the nested lens
// correction, the worker pool, the input frame, the radial table, the mesh
// engine, the image operations, a frame's working images and the networks'
// arenas as initialize takes them for the embedded networks (120 MiB for
// accelerators 1 to 3, else 50 MiB, for segmentation; 80 MiB + 10 MiB for
// detection unless faces are external). FEN_ERROR_PARAM for NULL, a size
// out of range or distortion mode 1; -1 for another format; FEN_ERROR_PARAM
// also when the sum does not fit 31 bits.
FEN_API fen_Int32 fennic_RectilineFace_getBufferSize(const fennic_RectilineFaceParams *params);

// Builds the engine in buffer[0..size) with the embedded networks (an
// all-zero option block), see initializeWithDnn.
FEN_API fen_Result fennic_RectilineFace_initialize(fennic_RectilineFace *handle, void *buffer, fen_Int32 size,
                                                   const fennic_RectilineFaceParams *params);

// Builds the engine: nested lens correction, radial model, mesh engine (and
// its GL context), worker pool (CPUs 4 to 7 where the process may run on
// them, else unpinned), and the segmentation and, unless faces are
// external, the detection network, each read, tuned by its recipe, given
// its routine descriptors and compiled in an arena of its own.
// FEN_ERROR_PARAM for NULL params or option, a NULL handle address or
// buffer, size < 1, a size out of range or distortion mode 1;
// FEN_ERROR_UNSUPPORTED for the format (handle untouched); FEN_ERROR_SYSCALL
// when the buffer cannot hold the state or its arena; FEN_ERROR when a
// part fails (a network missing or unreadable, modes that differ, the
// arena exhausted, the nested correction refusing the frame size). On any
// failure from the buffer checks on the handle is NULL and the buffer holds
// nothing.
FEN_API fen_Result fennic_RectilineFace_initializeWithDnn(fennic_RectilineFace *handle, void *buffer, fen_Int32 size,
                                                          const fennic_RectilineFaceParams *params,
                                                          const fennic_RectilineFaceDnnOption *option);

// Releases everything and sets the handle to NULL. FEN_ERROR_SYSCALL when
// the arena reports blocks still in use (the state is kept).
FEN_API fen_Result fennic_RectilineFace_finalize(fennic_RectilineFace *handle);

// Starts a frame: wraps the caller's planes (kept by reference until the
// next setImage), empties the face list and uploads the frame to the mesh
// engine. FEN_ERROR_PARAM for a NULL image or first plane, a width or height
// other than the configured one, planes or pitches that do not hold the
// frame; a refused frame leaves the last accepted one in place.
FEN_API fen_Result fennic_RectilineFace_setImage(fennic_RectilineFace *handle, const fennic_ImageBufferEx *image);

// Appends a face of the current frame (external-faces mode only).
// A rectangle reaching beyond the frame is kept as its part inside the
// frame. FEN_ERROR_PARAM for NULL or a rectangle with no area inside the
// frame (the list unchanged); FEN_ERROR_STATE on a full list or in
// detection mode.
FEN_API fen_Result fennic_RectilineFace_addFaceRect(fennic_RectilineFace *handle, const fennic_FaceRect *rect);

// Corrects the frame of the last setImage into output (configured format
// and size): with faces the mesh engine's render, without them the nested
// lens correction. The OR of the steps' results; FEN_ERROR_PARAM for an
// output that does not hold the frame or no setImage yet.
FEN_API fen_Result fennic_RectilineFace_process(fennic_RectilineFace *handle, const fennic_ImageBufferEx *output);

// Copies min(*count, faces) grown face rectangles of the last process and
// sets *count to that number; a negative *count copies nothing.
// FEN_ERROR_PARAM for NULL pointers.
FEN_API fen_Result fennic_RectilineFace_getFaceRects(fennic_RectilineFace *handle, fennic_FaceRect *rects,
                                                     fen_Int32 *count);

// Draws the grown face rectangles (luma 0, one pixel wide) into image,
// after copying the input frame into it when it is another buffer.
FEN_API fen_Result fennic_RectilineFace_drawFaceRect(fennic_RectilineFace *handle, const fennic_ImageBufferEx *image);

// Setters and getters. Getters return FEN_ERROR_PARAM for a NULL pointer.
// Rotation 0..3 (the frame's orientation for the networks).
FEN_API fen_Result fennic_RectilineFace_setImageRotation(fennic_RectilineFace *handle, fen_Int32 rotation);
FEN_API fen_Result fennic_RectilineFace_getImageRotation(fennic_RectilineFace *handle, fen_Int32 *rotation);
// 1 <= zoom <= 8.
FEN_API fen_Result fennic_RectilineFace_setZoomRatio(fennic_RectilineFace *handle, fen_Float32 zoom);
FEN_API fen_Result fennic_RectilineFace_getZoomRatio(fennic_RectilineFace *handle, fen_Float32 *zoom);
// Target node count of the finest mesh, FENNIC_RECTILINE_FACE_MIN_TARGET to
// FENNIC_RECTILINE_FACE_MAX_TARGET; the mesh engine's resize result.
#define FENNIC_RECTILINE_FACE_MIN_TARGET 100
#define FENNIC_RECTILINE_FACE_MAX_TARGET 60000
FEN_API fen_Result fennic_RectilineFace_setTargetSize(fennic_RectilineFace *handle, fen_Int32 target);
FEN_API fen_Result fennic_RectilineFace_getTargetSize(fennic_RectilineFace *handle, fen_Int32 *target);
// Solver iterations per level, 1 to FENNIC_RECTILINE_FACE_MAX_LOOP.
#define FENNIC_RECTILINE_FACE_MAX_LOOP 1000
FEN_API fen_Result fennic_RectilineFace_setLoopMax(fennic_RectilineFace *handle, fen_Int32 loop_max);
FEN_API fen_Result fennic_RectilineFace_getLoopMax(fennic_RectilineFace *handle, fen_Int32 *loop_max);
// 0, 1 or 2 (mesh renderer types 1, 2, 0); FENNIC_RECTILINE_FACE_ERROR_ALGORITHM else.
FEN_API fen_Result fennic_RectilineFace_setRenderingAlgorithm(fennic_RectilineFace *handle, fen_Int32 algorithm);
// Growth of each face rectangle: each ratio 0 to
// FENNIC_RECTILINE_FACE_MAX_EXTEND_RATIO, else FEN_ERROR_PARAM (NaN and
// infinities too) and the ratios stay as they were.
#define FENNIC_RECTILINE_FACE_MAX_EXTEND_RATIO 16.0f
FEN_API fen_Result fennic_RectilineFace_setFaceRectExtendRatio(fennic_RectilineFace *handle, fen_Float32 a,
                                                               fen_Float32 b, fen_Float32 c, fen_Float32 d);
FEN_API fen_Result fennic_RectilineFace_getFaceRectExtendRatio(fennic_RectilineFace *handle, fen_Float32 *a,
                                                               fen_Float32 *b, fen_Float32 *c, fen_Float32 *d);
// adjust <= 2; the engine's dfov becomes dfov x adjust.
FEN_API fen_Result fennic_RectilineFace_setDfovAdjust(fennic_RectilineFace *handle, fen_Float32 adjust);
FEN_API fen_Result fennic_RectilineFace_getDfovAdjust(fennic_RectilineFace *handle, fen_Float32 *adjust);
// 0 <= strength <= 1.
FEN_API fen_Result fennic_RectilineFace_setCorrectionStrength(fennic_RectilineFace *handle, double strength);
FEN_API fen_Result fennic_RectilineFace_getCorrectionStrength(fennic_RectilineFace *handle, double *strength);

// Always write 0. FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fennic_RectilineFace_getIsZQASegmentationSupported(fen_Int32 *supported);
FEN_API fen_Result fennic_RectilineFace_getIsZQPSegmentationSupported(fen_Int32 *supported);
FEN_API fen_Result fennic_RectilineFace_getIsZQVSegmentationSupported(fen_Int32 *supported);

FEN_EXTERN_C_END
