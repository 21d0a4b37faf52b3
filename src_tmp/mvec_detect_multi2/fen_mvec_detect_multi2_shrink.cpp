// The detection shrinker: factor chains, banded one-stage shrinks and the
// 2:1 pyramid steps.
#include "mvec_detect_multi2/fen_mvec_detect_multi2_shrink.h"

#include "core/fen_check.h"
#include "image/fen_image_convert.h"
#include "mvec_detect/fen_mvec_detect_kernels.h"

namespace {

const fen_Int32 kPelBands = 8;
const fen_Int32 kExecutorBands = 4;

struct process_arg;
typedef fen_Result (*RowFunction)(const process_arg *p_arg);

// One shrink run; each band gets a copy with its own top and bottom.
struct process_arg {
  fen_Image *p_dst_img;
  const fen_Image *p_src_img;
  fen_RectInt32 rect;
  fen_Int32 ratio;
  RowFunction func;
};

// The ratio's prime factors ascending (1 for 1). FEN_ERROR_PARAM outside
// 1 to 35.
fen_Result factorization_(fen_Int32 ratio, fen_Int32 *a_fact, fen_Int32 *p_num) {
  if (ratio < 1 || ratio > FEN_MVEC_DETECT_MULTI2_SHRINK_MAX_RATIO) return FEN_ERROR_PARAM;
  fen_Int32 n = 0;
  if (ratio == 1) a_fact[n++] = 1;
  for (fen_Int32 p = 2, r = ratio; r > 1; p++) {
    while (r % p == 0) {
      a_fact[n++] = p;
      r /= p;
    }
  }
  *p_num = n;
  return FEN_OK;
}

// Sample offsets inside an r x r cell; blocked: truncated means in blocks
// of eight, rounded in the tail (ratios 2 to 4), else rounded throughout.
template <fen_Int32 kRatio>
fen_Result shrinkRows(const process_arg *a) {
  const fen_Int32 r = kRatio > 0 ? kRatio : a->ratio;
  const fen_Int32 o0 = kRatio == 2 ? 0 : kRatio == 3 ? 0 : kRatio == 4 ? 1 : r / 4;
  const fen_Int32 o1 = kRatio == 2 ? 1 : kRatio == 3 ? 2 : kRatio == 4 ? 3 : r / 4 + (3 * r / 4 - r / 4);
  const fen_Image *s = a->p_src_img, *d = a->p_dst_img;
  const fen_Int32 x0 = a->rect.left / r, x1 = a->rect.right / r;
  if (x0 >= x1) return FEN_OK;  // no columns: the planes may be missing
  const fen_Int32 blocked_end = kRatio > 0 ? x0 + (x1 - x0) / 8 * 8 : x0;
  for (fen_Int32 y = a->rect.top / r; y < a->rect.bottom / r; y++) {
    const fen_Uint8 *s0 = fen_mvd::row8(s, r * y + o0), *s1 = fen_mvd::row8(s, r * y + o1);
    fen_Uint8 *out = fen_mvd::row8(d, y);
    for (fen_Int32 x = x0; x < x1; x++) {
      const fen_Int32 c0 = r * x + o0, c1 = r * x + o1;
      const fen_Int32 sum = s0[c0] + s0[c1] + s1[c0] + s1[c1];
      out[x] = (fen_Uint8)(x < blocked_end ? sum >> 2 : (sum + 2) >> 2);
    }
  }
  return FEN_OK;
}

RowFunction rowFunction(fen_Int32 ratio) {
  switch (ratio) {
    case 2: return shrinkRows<2>;
    case 3: return shrinkRows<3>;
    case 4: return shrinkRows<4>;
    default: return shrinkRows<0>;
  }
}

// Band k of n of the rectangle's rows, borders on ratio multiples from top.
process_arg band(const process_arg &arg, fen_Int32 k, fen_Int32 n) {
  process_arg b = arg;
  const fen_Int64 h = (fen_Int64)arg.rect.bottom - arg.rect.top, r = arg.ratio;
  b.rect.top = (fen_Int32)(arg.rect.top + r * ((k * h / n) / r));
  b.rect.bottom = k == n - 1 ? arg.rect.bottom : (fen_Int32)(arg.rect.top + r * (((k + 1) * h / n) / r));
  return b;
}

fen_Result kernel_shrink_func(void *p_void, fen_Int32 k, const fen_PelContext *) {
  fen_Result ret = FEN_OK;
  const process_arg *p_arg = (const process_arg *)p_void;
  const process_arg arg = band(*p_arg, k, kPelBands);
  FEN_CHECK(ret, p_arg->func( &arg ), L_EXIT);
L_EXIT:
  return ret;
}

const fen_PelKernel kernel_shrink = fen_PelKernelFor<&kernel_shrink_func>();

fen_Int32 shrink_func(void *p_void) {
  const process_arg *p_arg = (const process_arg *)p_void;
  return (fen_Int32)p_arg->func(p_arg);
}

// An image whose plane 0 holds one byte per pixel, with that plane present.
bool hasBytePlane(const fen_Image *p) {
  if (p == nullptr || p->width < 0 || p->height < 0) return false;
  const fen_ImageFormatLayoutGroup &g = fen_Image_getFormatLayout(p->format)->plane[0];
  return g.bytes == 1 && g.pixels == 1 && (p->p_dat != nullptr || p->width == 0 || p->height == 0);
}

// What a one-stage shrink needs of its images.
bool validStage(const fen_Image *p_dst, const fen_Image *p_src, fen_Int32 ratio, const fen_RectInt32 *p_rect) {
  if (p_dst == nullptr || p_src == nullptr || p_rect == nullptr || ratio < 1) return false;
  const fen_RectInt32 &r = *p_rect;
  if (r.left < 0 || r.top < 0 || r.left > r.right || r.top > r.bottom || r.right > p_src->width ||
      r.bottom > p_src->height)
    return false;
  if (ratio == 1) return true;
  return hasBytePlane(p_src) && hasBytePlane(p_dst) && p_dst->width >= r.right / ratio &&
         p_dst->height >= r.bottom / ratio;
}

// What a pyramid step reading `reach` beyond 2 x' needs.
bool validPyramid(const fen_Image *p_dst, const fen_Image *p_src, const fen_RectInt32 *p_rect, fen_Int32 reach) {
  if (p_rect == nullptr || !hasBytePlane(p_dst) || !hasBytePlane(p_src)) return false;
  const fen_RectInt32 &r = *p_rect;
  if (r.left < 0 || r.top < 0 || r.left > r.right || r.top > r.bottom || r.right > p_dst->width ||
      r.bottom > p_dst->height)
    return false;
  return r.left == r.right || r.top == r.bottom ||
         (2 * (fen_Int64)(r.right - 1) + reach < p_src->width && 2 * (fen_Int64)(r.bottom - 1) + reach < p_src->height);
}

}  // namespace

extern "C" {

fen_Int32 fen_MvecDetectMulti2_Shrink_getBufferSize(fen_Int32 width, fen_Int32 height, fen_Int32 shrink_ratio) {
  fen_Result ret = FEN_OK;
  fen_Int32 a_fact[FEN_MVEC_DETECT_MULTI2_SHRINK_MAX_FACTORS], num_fact = 0;
  fen_Int64 size = 128;
  FEN_CHECK(ret, factorization_( shrink_ratio, a_fact, &num_fact ), L_EXIT);
  for (fen_Int32 i = num_fact - 1; i >= 1; i--) {
    width /= a_fact[i];
    height /= a_fact[i];
    size += fen_Image_getSize(width, height, FEN_IMAGE_FORMAT_UINT8, 0);
  }
  return size > 0x7FFFFFFF ? -1 : (fen_Int32)size;
L_EXIT:
  return -1;
}

fen_Result fen_MvecDetectMulti2_Shrink_getRecommendedShrinkRatio(fen_Int32 *p_out, fen_Int32 ratio) {
  fen_Result ret = FEN_OK;
  fen_Int32 a_fact[FEN_MVEC_DETECT_MULTI2_SHRINK_MAX_FACTORS], num_fact = 0, ref = ratio;
  FEN_REQUIRE(p_out != nullptr, FEN_ERROR_PARAM);
  if (ratio >= 2) {
    // The largest 2^a 3^b not above the request.
    ref = 1;
    for (fen_Int64 p3 = 1; p3 <= ratio; p3 *= 3)
      for (fen_Int64 p = p3; p <= ratio; p *= 2)
        if (p > ref) ref = (fen_Int32)p;
    FEN_CHECK(ret, factorization_( ref, a_fact, &num_fact ), L_EXIT);
  }
  *p_out = ref;
L_EXIT:
  return ret;
}

fen_Result fen_construct_MvecDetectMulti2_Shrink(fen_MvecDetectMulti2_Shrink *self, fen_Env *p_env) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  *self = fen_MvecDetectMulti2_Shrink{};
  self->p_env = p_env;
  self->multistage = FEN_TRUE;
  for (fen_Int32 i = 0; i < FEN_MVEC_DETECT_MULTI2_SHRINK_MAX_FACTORS; i++)
    FEN_CHECK(ret, fen_construct_Image( self->a_img + i, p_env ), L_EXIT);
L_EXIT:
  return ret;
}

fen_Result fen_destruct_MvecDetectMulti2_Shrink(fen_MvecDetectMulti2_Shrink *self) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  for (fen_Int32 i = 0; i < FEN_MVEC_DETECT_MULTI2_SHRINK_MAX_FACTORS; i++)
    FEN_CHECK(ret, fen_destruct_Image( self->a_img + i ), L_EXIT);
L_EXIT:
  return ret;
}

fen_Result fen_MvecDetectMulti2_Shrink_setPel(fen_MvecDetectMulti2_Shrink *self, fen_Pel *pel) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  self->p_pel = pel;
  return FEN_OK;
}

fen_Result fen_MvecDetectMulti2_Shrink_setMultistageShrinkActivated(fen_MvecDetectMulti2_Shrink *self, fen_Int32 flag) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  self->multistage = flag;
  return FEN_OK;
}

fen_Result fen_MvecDetectMulti2_Shrink_init(fen_MvecDetectMulti2_Shrink *self, fen_Int32 width, fen_Int32 height,
                                            fen_Int32 shrink_ratio) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr && width >= 0 && height >= 0 && shrink_ratio >= 1, FEN_ERROR_PARAM);
  self->width = width;
  self->height = height;
  self->shrink_ratio = shrink_ratio;
  // A chain made for an earlier ratio must not outlive it.
  self->num_fact = 0;
  if (self->multistage) {
    fen_Int32 w = width, h = height;
    FEN_CHECK(ret, factorization_( shrink_ratio, self->a_fact, &self->num_fact ), L_EXIT);
    for (fen_Int32 i = self->num_fact - 1; i >= 1; i--) {
      w /= self->a_fact[i];
      h /= self->a_fact[i];
      FEN_CHECK(ret, fen_Image_init( self->a_img + i, w, h, NULL, FEN_IMAGE_FORMAT_UINT8 ), L_FAIL);
    }
  }
L_EXIT:
  return ret;
L_FAIL:
  self->num_fact = 0;
  return ret;
}

fen_Result fen_MvecDetectMulti2_Shrink_getOutputSize(fen_MvecDetectMulti2_Shrink *self, fen_Int32 *p_width,
                                                     fen_Int32 *p_height) {
  FEN_REQUIRE(self != nullptr && p_width != nullptr && p_height != nullptr && self->shrink_ratio >= 1,
              FEN_ERROR_PARAM);
  *p_width = self->width / self->shrink_ratio;
  *p_height = self->height / self->shrink_ratio;
  return FEN_OK;
}

fen_Result fen_MvecDetectMulti2_Shrink_shrink(fen_MvecDetectMulti2_Shrink *self, fen_Image *p_dst_image,
                                              const fen_Image *p_src) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr && p_dst_image != nullptr && p_src != nullptr && self->shrink_ratio >= 1,
              FEN_ERROR_PARAM);
  {
    fen_RectInt32 rect = {0, 0, self->width, self->height};
    // Check the ends of the chain before writing anything.
    const fen_Int32 ratio = self->shrink_ratio;
    FEN_REQUIRE(ratio == 1 || (hasBytePlane(p_src) && p_src->width >= self->width && p_src->height >= self->height &&
                               hasBytePlane(p_dst_image) && p_dst_image->width >= self->width / ratio &&
                               p_dst_image->height >= self->height / ratio),
                FEN_ERROR_PARAM);
    if (self->multistage && self->num_fact > 1) {
      for (fen_Int32 i = self->num_fact - 1; i >= 1; i--) {
        const fen_Int32 s = self->a_fact[i];
        FEN_CHECK(ret, fen_MvecDetectMulti2_Shrink_processWithPel( self->a_img + i, p_src, s, &rect, self->p_pel ), L_EXIT);
        rect = fen_RectInt32{rect.left / s, rect.top / s, rect.right / s, rect.bottom / s};
        p_src = self->a_img + i;
      }
      FEN_CHECK(ret, fen_MvecDetectMulti2_Shrink_processWithPel( p_dst_image, p_src, self->a_fact[0], &rect, self->p_pel ),
                L_EXIT);
    } else {
      FEN_CHECK(ret, fen_MvecDetectMulti2_Shrink_processWithPel( p_dst_image, p_src, self->shrink_ratio, &rect, self->p_pel ),
                L_EXIT);
    }
  }
L_EXIT:
  return ret;
}

fen_Result fen_MvecDetectMulti2_Shrink_processWithPel(fen_Image *p_dst_img, const fen_Image *p_src_img,
                                                      fen_Int32 ratio, const fen_RectInt32 *p_rect, fen_Pel *p_pel) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(validStage(p_dst_img, p_src_img, ratio, p_rect), FEN_ERROR_PARAM);
  if (ratio == 1) {
    FEN_CHECK(ret, fen_Image_toYUint8Shrink( p_dst_img, p_src_img, p_rect, 1 ), L_EXIT);
  } else if (p_pel == nullptr) {
    ret |= fen_MvecDetectMulti2_Shrink_process(p_dst_img, p_src_img, ratio, p_rect, nullptr);
  } else {
    process_arg arg = {p_dst_img, p_src_img, *p_rect, ratio, rowFunction(ratio)};
    const fen_Int32 num = kPelBands;
    FEN_CHECK(ret, fen_Pel_execute( p_pel, &kernel_shrink, &arg, num ), L_EXIT);
  }
L_EXIT:
  return ret;
}

fen_Result fen_MvecDetectMulti2_Shrink_process(fen_Image *p_dst_img, const fen_Image *p_src_img, fen_Int32 ratio,
                                               const fen_RectInt32 *p_rect, fen_ParallelExecutor *p_executor) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(validStage(p_dst_img, p_src_img, ratio, p_rect), FEN_ERROR_PARAM);
  if (ratio == 1) {
    FEN_CHECK(ret, fen_Image_toYUint8Shrink( p_dst_img, p_src_img, p_rect, 1 ), L_EXIT);
  } else {
    const process_arg whole = {p_dst_img, p_src_img, *p_rect, ratio, rowFunction(ratio)};
    const fen_Int32 workers = fen_ParallelExecutor_getNumberOfWorkers(p_executor);
    const fen_Int32 n = p_executor == nullptr ? 1 : workers < kExecutorBands ? (workers > 1 ? workers : 1) : kExecutorBands;
    for (fen_Int32 k = 0; k < n; k++) {
      process_arg arg = band(whole, k, n);
      FEN_CHECK(ret, fen_ParallelExecutor_fork( p_executor, shrink_func, &arg, sizeof( process_arg ) ), L_JOIN);
    }
  L_JOIN:
    // Forked bands read the caller's images: always wait for them.
    FEN_CHECK(ret, fen_ParallelExecutor_join( p_executor ), L_EXIT);
  }
L_EXIT:
  return ret;
}

fen_Result fen_MvecDetectMulti2_Shrink_shrink2ForMvecDetect(fen_Image *p_dst, const fen_Image *p_src,
                                                            const fen_RectInt32 *p_rect) {
  if (!validPyramid(p_dst, p_src, p_rect, 3)) return FEN_ERROR_PARAM;
  fen_mvd::shrink2SixTap((fen_Uint8 *)p_dst->p_dat, p_dst->pitch, (const fen_Uint8 *)p_src->p_dat, p_src->pitch,
                         *p_rect);
  return FEN_OK;
}

fen_Result fen_MvecDetectMulti2_Shrink_shrink2ForMvecDetectSimple(fen_Image *p_dst, const fen_Image *p_src,
                                                                  const fen_RectInt32 *p_rect) {
  if (!validPyramid(p_dst, p_src, p_rect, 2)) return FEN_ERROR_PARAM;
  const fen_RectInt32 &r = *p_rect;
  if (r.left >= r.right) return FEN_OK;
  const fen_Int32 blocked_end = r.left + (r.right - r.left) / 8 * 8;
  for (fen_Int32 y = r.top; y < r.bottom; y++) {
    const fen_Uint8 *s0 = fen_mvd::row8(p_src, 2 * y + 1), *s1 = fen_mvd::row8(p_src, 2 * y + 2);
    fen_Uint8 *out = fen_mvd::row8(p_dst, y);
    for (fen_Int32 x = r.left; x < r.right; x++) {
      const fen_Int32 c = 2 * x + 1, sum = s0[c] + s0[c + 1] + s1[c] + s1[c + 1];
      out[x] = (fen_Uint8)(x < blocked_end ? sum >> 2 : (sum + 2) >> 2);
    }
  }
  return FEN_OK;
}

}  // extern "C"
