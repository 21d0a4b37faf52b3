// Helpers shared by the ImageProc2 operations: task bands, pool launches and
// the arena sizes the operations take. Internal linkage or inline only: two
// builds share one library.
#pragma once

#include <stdint.h>

#include <initializer_list>

#include "fen_check.h"
#include "fen_heap2.h"
#include "fen_syscall.h"
#include "image_proc2/fen_image_proc2.h"
#include "image/fen_image_rows.h"

// Non-zero: the kernels take their scalar paths only (set by the tests that
// compare them with the vector paths; fen_image_proc2_test_hooks.h).
extern "C" __attribute__((visibility("hidden"))) fen_Int32 fen_ImageProc2_scalarOnly;
// The checks that the 7x7 convolution of p_dimg's sample form (UINT16,
// UINT88, UINT1616; any other: 8-bit) runs before it writes: FEN_OK where
// it filters or leaves the image as it is, else its refusal. For calls
// that check a later plane before they write an earlier one.
extern "C" __attribute__((visibility("hidden"))) fen_Result fen_ImageProc2_gaussian7x7Refusal(
    const fen_ImageProc2 *self, const fen_Image *p_dimg, const fen_Image *p_simg, double sigma);

namespace fen_ip2 {

// Rows [first, end) of band k of n over `total` rows, rounding the band edges
// up: ceil(k * total / n), in 64 bits.
struct Band {
  fen_Int32 first, end;
};
inline Band bandUp(fen_Int32 k, fen_Int32 n, fen_Int32 total) {
  fen_Int64 a = ((fen_Int64)k * total + n - 1) / n;
  fen_Int64 b = ((fen_Int64)(k + 1) * total + n - 1) / n;
  return Band{(fen_Int32)(a < total ? a : total), (fen_Int32)(b < total ? b : total)};
}
// The same rounding down: floor(k * total / n).
inline Band bandDown(fen_Int32 k, fen_Int32 n, fen_Int32 total) {
  return Band{(fen_Int32)((fen_Int64)k * total / n), (fen_Int32)((fen_Int64)(k + 1) * total / n)};
}

inline fen_Int32 workers(const fen_ImageProc2 *self) { return fen_Pel_getNumberOfWorkers(self->p_pel); }

using fen_image::row;

// True when plane 0 of img is present, its pitch holds `row_bytes`, and
// both are aligned for the format's samples (fen_image::sampleAlignment)
// and for loads of `sample_bytes`. Every operation checks its planes here.
inline bool planeHolds(const fen_Image *img, fen_Int64 row_bytes, fen_Int32 sample_bytes = 1) {
  return img->height <= 0 || row_bytes <= 0 ||
         (img->p_dat != nullptr && img->pitch >= row_bytes && fen_image::planeAligned(img) &&
          (fen_Uint64)(uintptr_t)img->p_dat % sample_bytes == 0 && img->pitch % sample_bytes == 0);
}

// Worker count the size queries provision for: every pool the library can
// start (FEN_PEL_MAX_WORKERS), or the processor count when larger.
inline fen_Int64 sizedWorkers() {
  fen_Int64 n = fen_Syscall_getNumberOfProcessors(nullptr);
  return n > FEN_PEL_MAX_WORKERS ? n : FEN_PEL_MAX_WORKERS;
}

// Arena bytes of one block of `payload` bytes, tags and rounding included; a
// payload beyond 32 bits gives a value no query can answer.
inline fen_Int64 blockBytes(fen_Int64 payload) {
  if (payload <= 0) return 0;
  if (payload > INT32_MAX) return (fen_Int64)1 << 40;
  return fen_Heap2_getBlockSize((fen_Uint32)payload);
}
// Arena bytes of an owned image of that geometry (one block, or none).
inline fen_Int64 imageBytes(fen_Int64 w, fen_Int64 h, fen_Int32 format) {
  if (w <= 0 || h <= 0) return 0;
  // Far beyond 32 bits: answered without asking the image model.
  if (w > INT32_MAX || h > INT32_MAX || w * h > INT32_MAX) return (fen_Int64)1 << 40;
  fen_Int32 s = fen_Image_getSize((fen_Int32)w, (fen_Int32)h, format, 0);
  if (s == 0) return fen_Image_isKnownFormat(format) ? (fen_Int64)1 << 40 : 0;  // beyond 32 bits
  return blockBytes(s);
}

}  // namespace fen_ip2
