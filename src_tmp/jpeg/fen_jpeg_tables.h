// Tables and arena helpers that the JPEG encoder and decoder share.
#pragma once

#include "fen_heap2.h"

// The zigzag sequence of ITU-T T.81 Figure A.6 in natural indices (8v + u).
extern const fen_Uint8 fen_Jpeg_naturalZigzag[64];

// The AAN transforms' scale factors in Q14: round(16384 a(u) a(v)) with
// a(0) = 1 and a(k) = sqrt(2) cos(k pi / 16). Symmetric, so the natural and
// the transposed order read the same table.
extern const fen_Int32 fen_Jpeg_aanScale[64];

// A block of the arena aligned to `alignment` (at least 8) bytes, whose raw
// address sits in the 8 bytes before the returned one; NULL when the arena
// has no room.
void *fen_Jpeg_mallocAligned(fen_Heap2 *heap, fen_Uint32 size, fen_Uint32 alignment);
// Frees such a block (NULL: FEN_OK); the arena's result.
fen_Result fen_Jpeg_freeAligned(fen_Heap2 *heap, void *p);
