// The engine record behind a fennic_Rectiline handle. Its size depends on
// the build's worker pool, so only this folder's per-build unit and tests
// that link a build's archive include it.
#pragma once

#include "concurrent/fen_pel.h"
#include "image_proc2/fen_image_proc2.h"
#include "rectiline/fennic_rectiline.h"
#include "renderer2/fen_renderer2.h"
#include "renderer2/fen_renderer2_params.h"
#include "vistarc4/fen_vistarc4_rectiline.h"

#define FEN_RECTILINE_STATE_INITIALIZED 2
#define FEN_RECTILINE_STATE_STARTED 4
#define FEN_RECTILINE_MODEL_COEFFICIENTS 1
#define FEN_RECTILINE_MODEL_TABLE 2
// Table points: the caller's, plus one extrapolated beyond the last.
#define FEN_RECTILINE_TABLE_CAPACITY (FENNIC_RECTILINE_MAX_TABLE_POINTS + 1)
// Arena room beside the pool, the renderer, the grid and one work image.
#define FEN_RECTILINE_ARENA_ROOM 5242880
// Largest input centre accepted: the renderer's bound on source positions.
#define FEN_RECTILINE_MAX_CENTRE 16777216.0

struct fen_RectilineEngine {
  fen_Env env;  // first: its arena is the rest of the work buffer
  fen_Pel pel;
  fen_Vistarc4Rectiline model;
  fen_Renderer2_Params grid;
  fen_ImageProc2 improc;
  fen_Renderer2 renderer;
  fen_Image input, output, work;
  fen_Int32 in_width, in_height, out_width, out_height, format;
  double in_cx, in_cy, out_cx, out_cy;  // pixels; negative: the default, resolved at start
  fen_Int32 model_kind;
  double k1, k2, k3, k4;
  fen_Int32 table_count;
  double table_value[FEN_RECTILINE_TABLE_CAPACITY];
  double table_radius[FEN_RECTILINE_TABLE_CAPACITY];
  double zoom;
  fen_RectInt32 crop;
  double strength;
  fen_Int32 state;
  // Arena block of the work image, reserved at start for its two uses: the
  // copy of an in-place input and the corrected frame of a zoom.
  void *work_block;
  fen_Int32 work_bytes;
  fen_Int32 grid_ready;     // the last grid build succeeded
  fen_Int32 identity_grid;  // every node samples its own position in an input of the output's size
};
