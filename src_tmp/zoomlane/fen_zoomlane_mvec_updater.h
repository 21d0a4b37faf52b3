// fen_Zoomlane_MvecUpdater: a smoother for the per-frame image alignment of
// a lens pair, an object with a table of operations chosen by a type:
//   0 fixed (outputs a stored matrix), 1 pass (outputs its input),
//   2 mean of all inputs, 3 exponential mean (alpha 0.8),
//   4 mean of the newest `window` inputs (5),
//   5 nearest: of the newest `window` inputs the one closest to the last
//     output over a rectangle ((0, 0)-(640, 480)).
// Types 2 to 4 average the nine elements and output zero angle fields.
// An operation a type does not support returns FEN_ERROR_PARAM.
#pragma once

#include "fen_env.h"
#include "fen_types.h"
#include "mvec/fen_mvec.h"

FEN_EXTERN_C_BEGIN

#define FEN_ZOOMLANE_MVEC_UPDATER_TYPE_NUM 6

typedef fen_Result (*fen_Zoomlane_MvecUpdater_ConstructFunc)(void *state, fen_Env *env);
typedef fen_Result (*fen_Zoomlane_MvecUpdater_StateFunc)(void *state);
typedef fen_Result (*fen_Zoomlane_MvecUpdater_UpdateFunc)(void *state, fen_Mvec8Real *p_out, const fen_Mvec8Real *p_in);
typedef fen_Result (*fen_Zoomlane_MvecUpdater_SetMvecFunc)(void *state, const fen_Mvec8Real *p_mvec);
typedef fen_Result (*fen_Zoomlane_MvecUpdater_SetAlphaFunc)(void *state, double alpha);
typedef fen_Result (*fen_Zoomlane_MvecUpdater_SetWindowSizeFunc)(void *state, fen_Int32 window);
typedef fen_Result (*fen_Zoomlane_MvecUpdater_SetRectFunc)(void *state, fen_Int32 left, fen_Int32 top, fen_Int32 right,
                                                           fen_Int32 bottom);

// The operation table, slots 1 to 8.
typedef struct fen_Zoomlane_MvecUpdaterOps {
  fen_Zoomlane_MvecUpdater_ConstructFunc construct;
  fen_Zoomlane_MvecUpdater_StateFunc destruct;
  fen_Zoomlane_MvecUpdater_StateFunc init;
  fen_Zoomlane_MvecUpdater_UpdateFunc update;
  fen_Zoomlane_MvecUpdater_SetMvecFunc set_mvec;
  fen_Zoomlane_MvecUpdater_SetAlphaFunc set_alpha;
  fen_Zoomlane_MvecUpdater_SetWindowSizeFunc set_window_size;
  fen_Zoomlane_MvecUpdater_SetRectFunc set_rect;
} fen_Zoomlane_MvecUpdaterOps;

typedef struct fen_Zoomlane_MvecUpdater {
  fen_Env *p_env;
  void *impl;  // the type's state, from the arena
  fen_Zoomlane_MvecUpdaterOps ops;
} fen_Zoomlane_MvecUpdater;

// The window types' state (type 4; type 5 begins with it).
typedef struct fen_WindowSmaMvecUpdater {
  fen_Env *p_env;
  fen_Mvec8Real *ring;
  fen_Int32 write_index;
  fen_Int32 capacity;
  fen_Int32 count;   // inputs stored, saturating
  fen_Int32 window;  // 5
} fen_WindowSmaMvecUpdater;

typedef struct fen_NearestMvecUpdater {
  fen_WindowSmaMvecUpdater w;
  fen_Int32 left, top, right, bottom;  // (0, 0, 640, 480)
  fen_Mvec8Real last;                  // last output, identity at construction
} fen_NearestMvecUpdater;

typedef struct fen_SmaMvecUpdater {
  fen_Mvec8Real state;
  fen_Int32 count;
} fen_SmaMvecUpdater;

typedef struct fen_EmaMvecUpdater {
  fen_Mvec8Real state;
  double alpha;
} fen_EmaMvecUpdater;

// Types 0 to 3: the state record; 4 and 5: that plus 32 matrices plus
// 16384; 6: the largest of those; other types 0.
FEN_API fen_Int32 fen_Zoomlane_MvecUpdater_getBufferSize(fen_Int32 type);

// Clears the object and stores env. FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_construct_Zoomlane_MvecUpdater(fen_Zoomlane_MvecUpdater *self, fen_Env *env);
// Types 0 to 5: releases a state held before (slot 2, free), allocates the
// type's state and installs its table; any other type keeps the state and
// table. Then construct (slot 1) and, when that gives 0, init (slot 3).
// FEN_ERROR_PARAM for NULL, or another type without an installed table;
// FEN_ERROR_MALLOC when the arena is short (no state held); the slots' codes.
FEN_API fen_Result fen_Zoomlane_MvecUpdater_init(fen_Zoomlane_MvecUpdater *self, fen_Int32 type);
// Slot 4. FEN_ERROR_PARAM for NULL pointers or no state; the slot's code.
FEN_API fen_Result fen_Zoomlane_MvecUpdater_update(fen_Zoomlane_MvecUpdater *self, fen_Mvec8Real *p_out,
                                                   const fen_Mvec8Real *p_in);
// With a state: slot 2 and free the state; the table stays.
FEN_API fen_Result fen_Zoomlane_MvecUpdater_recycle(fen_Zoomlane_MvecUpdater *self);
// With a state: slot 2 and free it; then the object is cleared.
FEN_API fen_Result fen_destruct_Zoomlane_MvecUpdater(fen_Zoomlane_MvecUpdater *self);

// The slots of types 2, 3 and 4 (state pointers as the table passes them).
FEN_API fen_Result fen_construct_SmaMvecUpdater(void *state, fen_Env *env);
FEN_API fen_Result fen_destruct_SmaMvecUpdater(void *state);
FEN_API fen_Result fen_SmaMvecUpdater_init(void *state);
FEN_API fen_Result fen_SmaMvecUpdater_update(void *state, fen_Mvec8Real *p_out, const fen_Mvec8Real *p_in);
FEN_API fen_Result fen_construct_EmaMvecUpdater(void *state, fen_Env *env);
FEN_API fen_Result fen_destruct_EmaMvecUpdater(void *state);
FEN_API fen_Result fen_EmaMvecUpdater_init(void *state);
FEN_API fen_Result fen_EmaMvecUpdater_update(void *state, fen_Mvec8Real *p_out, const fen_Mvec8Real *p_in);
// Any finite alpha (FEN_ERROR_PARAM otherwise).
FEN_API fen_Result fen_EmaMvecUpdater_setAlpha(void *state, double alpha);
FEN_API fen_Result fen_construct_WindowSmaMvecUpdater(void *state, fen_Env *env);
FEN_API fen_Result fen_destruct_WindowSmaMvecUpdater(void *state);
// Frees the ring and allocates `window` zeroed matrices (FEN_ERROR_MALLOC).
FEN_API fen_Result fen_WindowSmaMvecUpdater_init(void *state);
FEN_API fen_Result fen_WindowSmaMvecUpdater_update(void *state, fen_Mvec8Real *p_out, const fen_Mvec8Real *p_in);
// Stores the window for the next init; below 1 or above 1024: FEN_ERROR_PARAM.
FEN_API fen_Result fen_WindowSmaMvecUpdater_setWindowSize(void *state, fen_Int32 window);

FEN_EXTERN_C_END
