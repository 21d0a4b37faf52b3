// Byte-offset tables of the 10-bit packed Bayer shrink kernels. Internal to
// the image module (and its tests).
#pragma once

#include "fen_types.h"

FEN_EXTERN_C_BEGIN

// Ratio 2, indexed by 4 x (row r's greens in the odd columns) + (left & 3):
// from the byte of column `left`, the green of the first cell in row r
// (pos0) and in row s below it (pos1), those of the second cell (pos2, pos3).
extern const fen_Uint8 fen_ImageBayer10M8L2Packed_shrink2Pos[4][8];

// Ratio 3, one entry per parity (row r's greens in the odd columns) and
// phase (column & 3 of the pair's first column).
typedef struct fen_ImageBayer10M8L2Packed_Shrink3Entry {
  fen_Int32 o[8];        // sample bytes of output 0 (o[0..3]) and output 1 (o[4..7])
  fen_Int32 advance;     // bytes of six columns
  fen_Int32 next_parity;
  fen_Int32 next_phase;  // phase + 2 modulo 4
  fen_Int32 mode;        // 0: the first cell's centre is green
} fen_ImageBayer10M8L2Packed_Shrink3Entry;
extern const fen_ImageBayer10M8L2Packed_Shrink3Entry fen_ImageBayer10M8L2Packed_shrink3Table[2][4];

FEN_EXTERN_C_END
