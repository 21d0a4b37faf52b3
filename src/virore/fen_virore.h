// fen_VIRore: the face mesh engine.
//
// The engine lays a deformation mesh of four levels (0 the finest) over the
// lens-corrected frame, computes for every node where a stereographic
// projection of diagonal field of view dfov would put it, lets faces pull
// their nodes toward a similarity-transformed copy of that projection,
// solves the levels coarse to fine and renders the frame through the solved
// finest level on the GPU, cropped to the largest covered rectangle.
//
// Every allocation comes from the env's arena. Distortion functions map
// frame coordinates to corrected ones (forward) and back (inverse). Calling
// order: construct, setPel, setDCFunc, init; per frame setImage,
// setSegmenation, addFaceRect per face, setWeight, solve, render; destruct.
// The engine has no lock; all GL work runs on the calling thread in the
// engine's own context with the caller's EGL binding restored afterwards.
#pragma once

#include "fen_virore_grid.h"
#include "fen_virore_renderer.h"
#include "fennic_face_rect.h"
#include "gles/fen_gles.h"
#include "image/fen_image.h"

FEN_EXTERN_C_BEGIN

#define FEN_VIRORE_LEVELS 4
#define FEN_VIRORE_GRID_SLOTS 10
// Faces a level holds at most; further rectangles are refused.
#define FEN_VIRORE_MAX_FACES 64

typedef struct fen_VIRore {
  fen_Image segmentation;                     // UINT8, the blurred mask
  fen_Gles gles;                              // the engine's own context
  fen_VIRoreGrid grids[FEN_VIRORE_GRID_SLOTS];    // 0..3 the levels
  fen_VIRoreGrid grids_b[FEN_VIRORE_GRID_SLOTS];  // 0..3 sized with the levels, unused
  fen_VIRoreRenderer renderer;
  fen_Int32 x0, y0, x1, y1;                   // forward images of (0, 0) and (width, height)
  fen_Float32 zoom;
  fen_Float32 dfov;                           // degrees
  fen_Int32 width, height;
  fen_Int32 loop_max;                         // 20 after construction
  fen_Int32 target_nodes;                     // 13,000 after construction
  const void *dc_data;
  fen_Pel *pel;
  fen_VIRoreDCFunc forward;
  fen_VIRoreDCFunc inverse;
  fen_Float32 weights[6];                     // FEN_VIRORE_W_* of fen_virore_grid.h
  fen_Env *env;
  fen_Int32 initialised;                      // 1 after a successful init
} fen_VIRore;

// Zero-fills; loop max 20, target 13,000, weights 8, 2000, 1e-4, 1e-4, 2, 0;
// constructs the context object (client version 3), the renderer, the
// twenty grids and the segmentation image on env. FEN_OK; FEN_ERROR_PARAM
// for NULL.
FEN_API fen_Result fen_construct_VIRore(fen_VIRore *engine, fen_Env *env);
// Destroys the segmentation image, the grids, the renderer (its GL objects)
// and the context. FEN_OK or the OR of the failures; FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_destruct_VIRore(fen_VIRore *engine);

// Store their arguments. FEN_OK; FEN_ERROR_PARAM for a NULL engine (and
// NULL functions).
FEN_API fen_Result fen_VIRore_setDCFunc(fen_VIRore *engine, const void *data, fen_VIRoreDCFunc forward,
                                        fen_VIRoreDCFunc inverse);
FEN_API fen_Result fen_VIRore_setPel(fen_VIRore *engine, fen_Pel *pel);

// Creates the 32 x 32 pbuffer context (OpenGL ES 3) and the renderer's
// objects (3 slots), stores the frame size and dfov, the corrected
// rectangle, sizes the four levels (fen_VIRore_updateGridSize) and places
// their nodes; zoom 1. FEN_OK; FEN_ERROR_PARAM for NULL, sizes below 2, a
// dfov outside (0, 180) degrees or no distortion functions;
// FEN_ERROR_STATE when already initialised; the context's, the renderer's
// or the sizing's failure (the engine then holds no context or GL objects
// and init may be called again).
FEN_API fen_Result fen_VIRore_init(fen_VIRore *engine, fen_Int32 width, fen_Int32 height, fen_Float32 dfov);

// FEN_ERROR_PARAM (nothing changes) for an index outside 0..5, else stores it.
FEN_API fen_Result fen_VIRore_setWeight(fen_VIRore *engine, fen_Int32 index, fen_Float32 value);
// The weight, or -1 for an index outside 0..5 (or a NULL engine).
FEN_API fen_Float32 fen_VIRore_getWeight(const fen_VIRore *engine, fen_Int32 index);

// Copies the UINT8 mask into the engine's segmentation image and blurs it
// (sigma 1.8). The copy's result (the blur's is dropped); FEN_ERROR_PARAM
// for NULL or a mask that is not UINT8.
FEN_API fen_Result fen_VIRore_setSegmenation(fen_VIRore *engine, const fen_Image *mask);

// Assigns the face of the rectangle to the nodes of every level, using the
// engine's segmentation image (the mask argument is not read).
FEN_API fen_Result fen_VIRore_addFaceRect(fen_VIRore *engine, const fennic_FaceRect *rect, const fen_Image *mask);
// Appends one face to each level: nodes whose frame position lies in the
// rectangle and sees mask pixels above 128 in its 5 x 5 window, weighted
// by the pixel count and the face's distance from the frame centre.
// FEN_OK; FEN_ERROR_PARAM for NULL, an engine not initialised or a mask
// without pixels; FEN_ERROR_STATE when a level already holds
// FEN_VIRORE_MAX_FACES faces (nothing is appended); FEN_ERROR_MALLOC (the
// face lists then keep what was complete).
FEN_API fen_Result fen_VIRore_addFaceRect_sub(fen_VIRore *engine, const fennic_FaceRect *rect,
                                              const fen_Image *mask);

// Starts a frame: drops the faces of the previous one (face lists and node
// face marks of every level) and uploads the frame into renderer slot 0.
// FEN_OK; FEN_ERROR_PARAM for NULL or a frame not of the init size (nothing
// changes); FEN_ERROR_STATE before init; the upload's failure is not passed
// on.
FEN_API fen_Result fen_VIRore_setImage(fen_VIRore *engine, const fen_Image *image);

// Solves levels 3, 2, 1, 0 with budgets 16 L, 16 L, 4 L and L (L the loop
// max). FEN_OK; FEN_ERROR_PARAM for NULL; FEN_ERROR_STATE before init.
FEN_API fen_Result fen_VIRore_solve(fen_VIRore *engine);
// Solves one level (diagonal descent for loop max iterations, then on the
// coarsest level five Levenberg-Marquardt steps) and writes the solved
// positions and face parameters back. FEN_OK; FEN_ERROR_PARAM for NULL or
// an empty level; FEN_ERROR_MALLOC when the arena cannot serve the
// buffers (the level keeps its targets).
FEN_API fen_Result fen_VIRore_solve_grid(fen_VIRore *engine, fen_VIRoreGrid *level, const fen_VIRoreGrid *coarser);

// Zoom of the render's crop. FEN_OK; FEN_ERROR_PARAM for NULL or a ratio
// outside 1..1e6 (unchanged).
FEN_API fen_Result fen_VIRore_setZoomRatio(fen_VIRore *engine, fen_Float32 ratio);

// Renders the frame of slot 0 through level 0 into the output (the output's
// size and format, 4:2:0 semi-planar or UINT8), cropped to the largest
// rectangle the mesh covers in a half-size preview (moved in by a preview
// pixel on each side that meets an uncovered one, so that no output pixel
// lies beyond the mesh), zoomed and fitted to the output's aspect. A
// preview with nothing covered renders the whole
// corrected rectangle. FEN_OK (the passes' results are dropped);
// FEN_ERROR_PARAM for NULL or an output below 4 x 4 or without its planes;
// FEN_ERROR_UNSUPPORTED for a format other than UINT8 and the 4:2:0
// semi-planar ones; FEN_ERROR_STATE before init; FEN_ERROR_MALLOC when the
// preview cannot be allocated.
FEN_API fen_Result fen_VIRore_render(fen_VIRore *engine, fen_Image *output);

// Forwards to the renderer; its result is not passed on.
FEN_API fen_Result fen_VIRore_setRendererType(fen_VIRore *engine, fen_Int32 type);
// Stores dfov and re-places the nodes of the four levels (blend 0). FEN_OK;
// FEN_ERROR_PARAM for a dfov outside (0, 180); FEN_ERROR_STATE before init.
FEN_API fen_Result fen_VIRore_setDfov(fen_VIRore *engine, fen_Float32 dfov);
// Re-sizes the four levels for the current target node count (which
// empties their face lists) and re-places their nodes. FEN_OK;
// FEN_ERROR_STATE before init; FEN_ERROR_PARAM when level 0 would exceed
// FEN_VIRORE_RENDERER_MAX_NODES nodes (nothing changes); FEN_ERROR_MALLOC.
FEN_API fen_Result fen_VIRore_updateGridSize(fen_VIRore *engine);

// Places the nodes of a level over an rw x rh rectangle centred on
// (cx, cy) and sets their targets to the stereographic positions (blended
// with the regular ones by blend). FEN_OK; FEN_ERROR_PARAM for NULL or a
// level of fewer than 2 x 2 nodes.
FEN_API fen_Result fen_VIRore_setupGrid(fen_VIRore *engine, fen_VIRoreGrid *level, fen_Int32 rw, fen_Int32 rh,
                                        double cx, double cy, double blend);

// Arena bytes of the engine's meshes: with s = width >> 4,
// (size of s x s RGBA32F + size of s x s UINT8) x 20 + 4 faces + 26,000;
// 0 when that does not fit 31 bits. `unused` is not read.
FEN_API fen_Int32 fen_VIRore_getBufferSize(fen_Int32 width, fen_Int32 unused, fen_Int32 faces);

// Largest rectangle of non-zero pixels of the image's first plane (8-bit):
// left, top inclusive, right the last column inside, bottom the row after
// the last row inside, each rounded down to even. (0, 0, 0, 0) when no
// pixel is set. FEN_OK; FEN_ERROR_PARAM for NULL or an empty image;
// FEN_ERROR_MALLOC.
FEN_API fen_Result fen_DCUtil_getClippingRect(fen_Env *env, fen_RectInt32 *rect, const fen_Image *image);

FEN_EXTERN_C_END
