// The ImageProc2 object and its work-buffer size queries.
//
// The queries provision every arena block an operation takes (tags and
// rounding included) for the largest pool the library can start, so a work
// buffer of the answered size always serves the operation.
#include "image_proc2/fen_image_proc2.h"

#include "image_proc2/fen_image_proc2_build.h"
#include "image_proc2/fen_image_proc2_internal.h"

using namespace fen_ip2;

fen_Int32 fen_ImageProc2_scalarOnly = 0;

// ---- Object ----------------------------------------------------------------

fen_Result fen_construct_ImageProc2(fen_ImageProc2 *self, fen_Env *p_env) {
  fen_Result ret = FEN_OK;
  FEN_CHECK_COND(ret, self && p_env, FEN_ERROR_PARAM, L_exit);
  self->p_env = p_env;
  self->p_pel = nullptr;
L_exit:
  return ret;
}

fen_Result fen_destruct_ImageProc2(fen_ImageProc2 *self) {
  fen_Result ret = FEN_OK;
  FEN_CHECK_COND(ret, self, FEN_ERROR_PARAM, L_exit);
  self->p_env = nullptr;
  self->p_pel = nullptr;
L_exit:
  return ret;
}

fen_Result fen_ImageProc2_recycle(fen_ImageProc2 *self) {
  fen_Result ret = FEN_OK;
  FEN_CHECK_COND(ret, self, FEN_ERROR_PARAM, L_exit);
  self->p_pel = nullptr;
L_exit:
  return ret;
}

fen_Result fen_ImageProc2_init(fen_ImageProc2 *self) {
  fen_Result ret = FEN_OK;
  FEN_CHECK_COND(ret, self, FEN_ERROR_PARAM, L_exit);
L_exit:
  return ret;
}

fen_Result fen_ImageProc2_setPel(fen_ImageProc2 *self, fen_Pel *pel) {
  fen_Result ret = FEN_OK;
  FEN_CHECK_COND(ret, self, FEN_ERROR_PARAM, L_exit);
  self->p_pel = pel;
L_exit:
  return ret;
}

// ---- Sizes -----------------------------------------------------------------
// Every query is computed in 64 bits as "bytes, or -1 for a refused format";
// the exported forms turn a value beyond 32 bits into 0.

namespace {

constexpr fen_Int64 kRefused = -1;

fen_Int32 answer(fen_Int64 v) { return v > INT32_MAX ? 0 : (fen_Int32)v; }

fen_Int64 max64(fen_Int64 a, fen_Int64 b) { return a > b ? a : b; }

// Resize: n = 2 x workers tasks, two scratch rows of the destination width
// each, one block per plane (freed before the next plane): per-worker bytes
// k per column as below; the chroma planes of 4:2:0 are half as wide.
fen_Int64 resizeBytes(fen_Int64 w, fen_Int32 F) {
  if (!resizeServes(F) || w < 0) return kRefused;
  const fen_Int64 n = sizedWorkers();
  fen_Int64 luma = 0, chroma = 0;
  switch (F) {
    case FEN_IMAGE_FORMAT_UINT8: case FEN_IMAGE_FORMAT_YUV420_PLANAR: luma = 4; break;
    case FEN_IMAGE_FORMAT_UINT16: luma = 8; break;
    case FEN_IMAGE_FORMAT_RGB888: luma = 12; break;
    case FEN_IMAGE_FORMAT_UINT88: luma = 16; break;
    case FEN_IMAGE_FORMAT_INT32: case FEN_IMAGE_FORMAT_UINT1616: luma = 32; break;
    case FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR: case FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR: luma = 4; chroma = 16; break;
    default: luma = 8; chroma = 32; break;  // the 10-bit semiplanar formats
  }
  return max64(luma * w * n, chroma * (w / 2) * n) + 1024;
}

// Average shrink: the chain of halving images (each at most half of its
// parent in one dimension, rounded up) and the step's own intermediate, at
// most the source's size; the face library's form also resizes into two
// alternating images.
fen_Int64 averageShrinkBytes(fen_Int64 w, fen_Int64 h, fen_Int32 F) {
  if (w < 1 || h < 1) return 0;
  fen_Int64 resize = FEN_BUILD_IMAGE_PROC2_OLD_SHRINK ? max64(resizeBytes(w, F), 0) : 0;
  fen_Int64 full = imageBytes(w, h, F);
  if (full == 0) return 0;  // a format the shrink leaves alone
  fen_Int64 edges = 64 * (imageBytes(w, 2, F) + imageBytes(2, h, F));
  return 2 * full + edges + resize + 64 * 64;
}

// 7x7 convolution: one buffer of 10 filtered rows per task, one task per
// worker at most.
fen_Int64 convolutionBytes(fen_Int64 w, fen_Int32 F) {
  fen_Int64 per_row;
  switch (F) {
    case FEN_IMAGE_FORMAT_UINT8: per_row = 2; break;
    case FEN_IMAGE_FORMAT_UINT16: case FEN_IMAGE_FORMAT_UINT88: per_row = 4; break;
    case FEN_IMAGE_FORMAT_UINT1616: per_row = 8; break;
    default: return kRefused;
  }
  if (w < 0) return kRefused;
  return blockBytes(per_row * 10 * w * sizedWorkers());
}

// Separable blur: the 7x7 buffer up to sigma 1.8, else the transposed work
// image (luma) and, for semiplanar YUV, the chroma's work image.
fen_Int64 gaussBlurBytes(fen_Int64 w, fen_Int64 h, fen_Int32 F) {
  fen_Int64 work;
  fen_Int32 conv_format = F;
  switch (F) {
    case FEN_IMAGE_FORMAT_UINT8: work = imageBytes(h, w, FEN_IMAGE_FORMAT_UINT16); break;
    case FEN_IMAGE_FORMAT_UINT16: case FEN_IMAGE_FORMAT_UINT88: work = imageBytes(h, w, FEN_IMAGE_FORMAT_INT32); break;
    case FEN_IMAGE_FORMAT_UINT1616: work = imageBytes(2 * h, w, FEN_IMAGE_FORMAT_INT32); break;
    case FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR:
    case FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR:
      work = imageBytes(h, w, FEN_IMAGE_FORMAT_UINT16) + imageBytes(h / 2, w / 2, FEN_IMAGE_FORMAT_INT32);
      conv_format = FEN_IMAGE_FORMAT_UINT8;
      break;
    default: return kRefused;
  }
  return max64(work, max64(convolutionBytes(w, conv_format), convolutionBytes(w / 2, FEN_IMAGE_FORMAT_UINT88)));
}

// Pyramid blur of one plane format: every level's half-size image held at
// once, plus the larger of a resize and a blur at full size.
fen_Int64 pgaussPlaneBytes(fen_Int64 w, fen_Int64 h, fen_Int32 F) {
  fen_Int64 chain = 0;
  for (fen_Int64 lw = w, lh = h; lw >= 33 && lh >= 33;) {
    lw = (lw + 1) >> 1;
    lh = (lh + 1) >> 1;
    chain += imageBytes(lw, lh, F);
  }
  return chain + max64(max64(resizeBytes(w, F), 0), max64(gaussBlurBytes(w, h, F), 0));
}

fen_Int64 pgaussBlurBytes(fen_Int64 w, fen_Int64 h, fen_Int32 F) {
  switch (F) {
    case FEN_IMAGE_FORMAT_UINT8: case FEN_IMAGE_FORMAT_UINT16:
    case FEN_IMAGE_FORMAT_UINT88: case FEN_IMAGE_FORMAT_UINT1616:
      return pgaussPlaneBytes(w, h, F);
    case FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR: case FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR:
      return max64(pgaussPlaneBytes(w, h, FEN_IMAGE_FORMAT_UINT8),
                   pgaussPlaneBytes(w / 2, h / 2, FEN_IMAGE_FORMAT_UINT88));
    case FEN_IMAGE_FORMAT_YUV10B420_SEMIPLANAR: case FEN_IMAGE_FORMAT_YVU10B420_SEMIPLANAR:
      return max64(pgaussPlaneBytes(w, h, FEN_IMAGE_FORMAT_UINT16),
                   pgaussPlaneBytes(w / 2, h / 2, FEN_IMAGE_FORMAT_UINT1616));
    default: return kRefused;
  }
}

// Box blur: the transposed work image of the case, and the chroma's.
fen_Int64 boxBlurBytes(fen_Int64 w, fen_Int64 h, fen_Int32 F) {
  switch (F) {
    case FEN_IMAGE_FORMAT_UINT8: case FEN_IMAGE_FORMAT_UINT16:
      return imageBytes(h, w, FEN_IMAGE_FORMAT_UINT16);
    case FEN_IMAGE_FORMAT_INT32: return imageBytes(h, w, FEN_IMAGE_FORMAT_INT32);
    case FEN_IMAGE_FORMAT_FLOAT: return imageBytes(h, w, FEN_IMAGE_FORMAT_FLOAT);
    case FEN_IMAGE_FORMAT_RGB888: return imageBytes(h, w, FEN_IMAGE_FORMAT_RGB161616);
    case FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR: case FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR:
      return imageBytes(h, w, FEN_IMAGE_FORMAT_UINT16) + imageBytes(h / 2, w / 2, FEN_IMAGE_FORMAT_INT32);
    default: return kRefused;
  }
}

// 3x3 maximum and minimum: in place, w x 2n rows of the destination format
// and w x 3n rows of the source format.
fen_Int64 filter3x3Bytes(fen_Int64 w, fen_Int64 h, fen_Int32 F) {
  if (w < 1 || h < 1) return kRefused;
  const fen_Int64 n = sizedWorkers();
  return imageBytes(w, 2 * n, F) + imageBytes(w, 3 * n, F);
}

// The largest of several formats' answers (refusals count as 0).
template <class Fn>
fen_Int64 largestOver(std::initializer_list<fen_Int32> formats, Fn fn) {
  fen_Int64 s = 0;
  for (fen_Int32 F : formats) s = max64(s, fn(F));
  return s;
}

}  // namespace

fen_Int32 fen_ImageProc2_getBufferSizeWithFormatForResizeImage(fen_Int32 w, fen_Int32 h, fen_Int32 F) {
  (void)h;
  return answer(resizeBytes(w, F));
}

fen_Int32 fen_ImageProc2_getBufferSizeForResizeImage(fen_Int32 w, fen_Int32 h) {
  (void)h;
  return answer(largestOver({FEN_IMAGE_FORMAT_UINT8, FEN_IMAGE_FORMAT_UINT16, FEN_IMAGE_FORMAT_INT32,
                             FEN_IMAGE_FORMAT_UINT88, FEN_IMAGE_FORMAT_UINT1616, FEN_IMAGE_FORMAT_RGB888},
                            [&](fen_Int32 F) { return resizeBytes(w, F); }) +
                1024);
}

fen_Int32 fen_ImageProc2_getBufferSizeWithFormatForAverageShrink(fen_Int32 w, fen_Int32 h, fen_Int32 F) {
  return answer(averageShrinkBytes(w, h, F));
}

// The largest plain image size of the formats (what the engines' own
// formulas add).
static fen_Int64 largestImage(fen_Int32 w, fen_Int32 h, std::initializer_list<fen_Int32> formats) {
  fen_Int64 m = 0;
  for (fen_Int32 F : formats) m = max64(m, (fen_Uint32)fen_Image_getSize(w, h, F, 0));
  return m;
}

fen_Int32 fen_ImageProc2_getBufferSizeForAverageShrink(fen_Int32 w, fen_Int32 h) {
  // Never below the resize answer + 1024 + the largest image, and enough for
  // every format's chain of intermediate images.
  const fen_Int32 R = fen_ImageProc2_getBufferSizeForResizeImage(w, h);
  const fen_Int64 base = (R >= 1 ? (fen_Int64)R + 1024 : 1024) +
                         largestImage(w, h, {FEN_IMAGE_FORMAT_UINT8, FEN_IMAGE_FORMAT_UINT16, FEN_IMAGE_FORMAT_INT32,
                                             FEN_IMAGE_FORMAT_UINT88, FEN_IMAGE_FORMAT_YUV420_PLANAR,
                                             FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR});
  return answer(max64(base, largestOver({FEN_IMAGE_FORMAT_UINT8, FEN_IMAGE_FORMAT_UINT16, FEN_IMAGE_FORMAT_INT32,
                                         FEN_IMAGE_FORMAT_UINT88, FEN_IMAGE_FORMAT_YUV420_PLANAR,
                                         FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR, FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR},
                                        [&](fen_Int32 F) { return averageShrinkBytes(w, h, F); })));
}

fen_Int32 fen_ImageProc2_getBufferSizeWithFormatForConvolution(fen_Int32 w, fen_Int32 h, fen_Int32 F) {
  (void)h;
  return answer(convolutionBytes(w, F));
}

fen_Int32 fen_ImageProc2_getBufferSizeForConvolution(fen_Int32 w, fen_Int32 h) {
  (void)h;
  return answer(convolutionBytes(w, FEN_IMAGE_FORMAT_UINT1616));
}

fen_Int32 fen_ImageProc2_getBufferSizeWithFormatForGaussBlur(fen_Int32 w, fen_Int32 h, fen_Int32 F) {
  return answer(gaussBlurBytes(w, h, F));
}

fen_Int32 fen_ImageProc2_getBufferSizeForGaussBlur(fen_Int32 w, fen_Int32 h) {
  return answer(largestOver({FEN_IMAGE_FORMAT_UINT8, FEN_IMAGE_FORMAT_UINT16, FEN_IMAGE_FORMAT_UINT88,
                             FEN_IMAGE_FORMAT_UINT1616, FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR},
                            [&](fen_Int32 F) { return gaussBlurBytes(w, h, F); }));
}

fen_Int32 fen_ImageProc2_getBufferSizeWithFormatForPgaussBlur(fen_Int32 w, fen_Int32 h, fen_Int32 F) {
  return answer(pgaussBlurBytes(w, h, F));
}

fen_Int32 fen_ImageProc2_getBufferSizeForPgaussBlur(fen_Int32 w, fen_Int32 h) {
  // Never below the larger of the resize and blur answers plus two of the
  // largest images, and enough for every format's levels.
  const fen_Int32 R = fen_ImageProc2_getBufferSizeForResizeImage(w, h);
  const fen_Int64 E = max64(R >= 1 ? R : 0, fen_ImageProc2_getBufferSizeForGaussBlur(w, h));
  const fen_Int64 M = largestImage(w, h, {FEN_IMAGE_FORMAT_UINT8, FEN_IMAGE_FORMAT_UINT88, FEN_IMAGE_FORMAT_UINT1616});
  return answer(max64(E + 2 * M, largestOver({FEN_IMAGE_FORMAT_UINT8, FEN_IMAGE_FORMAT_UINT16, FEN_IMAGE_FORMAT_UINT88,
                             FEN_IMAGE_FORMAT_UINT1616, FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR,
                             FEN_IMAGE_FORMAT_YUV10B420_SEMIPLANAR},
                            [&](fen_Int32 F) { return pgaussBlurBytes(w, h, F); })));
}

fen_Int32 fen_ImageProc2_getBufferSizeWithFormatForBoxBlur(fen_Int32 w, fen_Int32 h, fen_Int32 F) {
  return answer(boxBlurBytes(w, h, F));
}

fen_Int32 fen_ImageProc2_getBufferSizeForBoxBlur(fen_Int32 w, fen_Int32 h) {
  return answer(largestOver({FEN_IMAGE_FORMAT_UINT16, FEN_IMAGE_FORMAT_INT32, FEN_IMAGE_FORMAT_RGB888,
                             FEN_IMAGE_FORMAT_FLOAT, FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR},
                            [&](fen_Int32 F) { return boxBlurBytes(w, h, F); }) +
                1024);
}

fen_Int32 fen_ImageProc2_getBufferSizeWithFormatForFilter3x3(fen_Int32 w, fen_Int32 h, fen_Int32 F) {
  return answer(filter3x3Bytes(w, h, F));
}

fen_Int32 fen_ImageProc2_getBufferSizeForFilter3x3(fen_Int32 w, fen_Int32 h) {
  (void)h;
  return answer(largestOver({FEN_IMAGE_FORMAT_RGB888, FEN_IMAGE_FORMAT_YUV422_PLANAR,
                             FEN_IMAGE_FORMAT_YUV422_SEMIPLANAR, FEN_IMAGE_FORMAT_YUV420_PLANAR,
                             FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR, FEN_IMAGE_FORMAT_YUV444_PLANAR,
                             FEN_IMAGE_FORMAT_YUV422_YYUV, FEN_IMAGE_FORMAT_YUV444_YUV, FEN_IMAGE_FORMAT_UINT16,
                             FEN_IMAGE_FORMAT_INT32, FEN_IMAGE_FORMAT_FLOAT},
                            [&](fen_Int32 F) { return filter3x3Bytes(w, 1, F); }) +
                1024);
}

fen_Int32 fen_ImageProc2_getBufferSizeWithFormat(fen_Int32 w, fen_Int32 h, fen_Uint32 mask, fen_Int32 F) {
  // The operations this library carries, in the order of the mask's bits.
  struct Entry {
    fen_Uint32 bit;
    fen_Int64 (*bytes)(fen_Int64, fen_Int64, fen_Int32);
  };
  static const Entry kEntries[] = {
      {FEN_IMAGE_PROC2_BOX_BLUR, boxBlurBytes},
      {FEN_IMAGE_PROC2_CONVOLUTION, [](fen_Int64 w, fen_Int64, fen_Int32 F) { return convolutionBytes(w, F); }},
      {FEN_IMAGE_PROC2_FILTER_3X3, filter3x3Bytes},
      {FEN_IMAGE_PROC2_GAUSS_BLUR, gaussBlurBytes},
      {FEN_IMAGE_PROC2_PGAUSS_BLUR, pgaussBlurBytes},
      {FEN_IMAGE_PROC2_RESIZE, [](fen_Int64 w, fen_Int64, fen_Int32 F) { return resizeBytes(w, F); }},
      {FEN_IMAGE_PROC2_RESIZE, averageShrinkBytes},
  };
  fen_Int64 s = 0;
  for (const Entry &e : kEntries)
    if (mask & e.bit & FEN_BUILD_IMAGE_PROC2_SIZE_OPS) s = max64(s, e.bytes(w, h, F));
  return answer(s + 1024);
}
