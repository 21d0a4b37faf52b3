// Tables and arena helpers that the JPEG encoder and decoder share.
#include "jpeg/fen_jpeg_tables.h"

#include <stdint.h>
#include <string.h>

const fen_Uint8 fen_Jpeg_naturalZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                              12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                              35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                              58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

const fen_Int32 fen_Jpeg_aanScale[64] = {
    16384, 22725, 21407, 19266, 16384, 12873, 8867,  4520, 22725, 31521, 29692, 26722, 22725, 17855, 12299, 6270,
    21407, 29692, 27969, 25172, 21407, 16819, 11585, 5906, 19266, 26722, 25172, 22654, 19266, 15137, 10426, 5315,
    16384, 22725, 21407, 19266, 16384, 12873, 8867,  4520, 12873, 17855, 16819, 15137, 12873, 10114, 6967,  3552,
    8867,  12299, 11585, 10426, 8867,  6967,  4799,  2446, 4520,  6270,  5906,  5315,  4520,  3552,  2446,  1247};

void *fen_Jpeg_mallocAligned(fen_Heap2 *heap, fen_Uint32 size, fen_Uint32 alignment) {
  const fen_Uint32 a = alignment < 8 ? 8 : alignment;
  fen_Uint8 *raw = static_cast<fen_Uint8 *>(fen_Heap2_malloc(heap, size + a + 7));
  if (raw == nullptr) return nullptr;
  const uintptr_t p = (reinterpret_cast<uintptr_t>(raw) + 8 + a - 1) / a * a;
  memcpy(reinterpret_cast<void *>(p - 8), &raw, sizeof raw);
  return reinterpret_cast<void *>(p);
}

fen_Result fen_Jpeg_freeAligned(fen_Heap2 *heap, void *p) {
  if (p == nullptr) return FEN_OK;
  void *raw;
  memcpy(&raw, static_cast<fen_Uint8 *>(p) - 8, sizeof raw);
  return fen_Heap2_free(heap, raw);
}
