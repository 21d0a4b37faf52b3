// Test hooks of ImageProc2: not part of any library interface.
#pragma once

#include "fen_types.h"

// Non-zero makes every kernel take its scalar path, so that a test can check
// that the vector paths give the same bits.
extern "C" fen_Int32 fen_ImageProc2_scalarOnly;
