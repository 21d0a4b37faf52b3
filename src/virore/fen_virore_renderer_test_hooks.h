// Test hooks of the face mesh renderer (tests only; production code never
// includes this header).
#pragma once

#include "fen_types.h"

FEN_EXTERN_C_BEGIN

// Programs built by later fen_VIRoreRenderer_init calls get a fragment line
// that does not compile when their index is `program` (0..2); -1 (the
// default) breaks none.
FEN_API void fen_VIRoreRenderer_test_breakProgram(fen_Int32 program);

// 0: the default program draws the whole strip in one draw, as the
// reference of the per-triangle split; 1 (the default): the split.
FEN_API void fen_VIRoreRenderer_test_splitStrip(fen_Int32 on);

FEN_EXTERN_C_END
