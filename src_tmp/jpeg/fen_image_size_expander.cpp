// The image size expander object: kernel selection, clipping and the draw
// call. The kernels live in fen_image_size_expander_packed.cpp and
// fen_image_size_expander_yuv.cpp.
#include "jpeg/fen_image_size_expander.h"

#include "fen_check.h"
#include "jpeg/fen_image_size_expander_walk.h"

namespace {

using namespace fen_jpeg_scale;

struct KernelPair {
  fen_ImageSizeExpander_Func nearest, bilinear;
};

constexpr KernelPair kRgb565{fen_ImageSizeExpander_expandRgb565, fen_ImageSizeExpander_expandRgb565_Bilinear};
constexpr KernelPair kUint8{fen_ImageSizeExpander_expandUint8, fen_ImageSizeExpander_expandUint8_Bilinear};
constexpr KernelPair kUint888{fen_ImageSizeExpander_expandUint888, fen_ImageSizeExpander_expandUint888_Bilinear};
constexpr KernelPair kDither{fen_ImageSizeExpander_expandUint888WithDither,
                             fen_ImageSizeExpander_expandUint888_BilinearWithDither};
constexpr KernelPair kUint8888{fen_ImageSizeExpander_expandUint8888, fen_ImageSizeExpander_expandUint8888_Bilinear};
constexpr KernelPair kYuv422I{fen_ImageSizeExpander_expandYuv422Interleaved,
                              fen_ImageSizeExpander_expandYuv422Interleaved_Bilinear};
constexpr KernelPair kYuv422P{fen_ImageSizeExpander_expandYuv422Planar, fen_ImageSizeExpander_expandYuv422Planar_Bilinear};
constexpr KernelPair kYuv422S{fen_ImageSizeExpander_expandYuv422Semiplanar,
                              fen_ImageSizeExpander_expandYuv422Semiplanar_Bilinear};
constexpr KernelPair kYuv420P{fen_ImageSizeExpander_expandYuv420Planar, fen_ImageSizeExpander_expandYuv420Planar_Bilinear};
constexpr KernelPair kYuv420S{fen_ImageSizeExpander_expandYuv420Semiplanar,
                              fen_ImageSizeExpander_expandYuv420Semiplanar_Bilinear};

template <fen_Int32 kFormat>
fen_Int32 isFormat(fen_Int32 f) {
  return f == kFormat;
}
fen_Int32 isUint888(fen_Int32 f) { return servesUint888(f); }
fen_Int32 isSemi422(fen_Int32 f) { return servesYuv(Yuv::Semi422, f); }
fen_Int32 isSemi420(fen_Int32 f) { return servesYuv(Yuv::Semi420, f); }

// The kernels of a destination format; NULL for a format without any.
const KernelPair *kernelsOf(fen_Int32 f, fen_Int32 dither) {
  struct Row {
    fen_Int32 (*serves)(fen_Int32);
    const KernelPair *kernels;
  };
  static const Row kRows[] = {
      {isFormat<FEN_IMAGE_FORMAT_RGB565>, &kRgb565},
      {isUint888, &kUint888},
      {fen_Image_isUint8888, &kUint8888},
      {fen_Image_isYuv422Interleaved, &kYuv422I},
      {isFormat<FEN_IMAGE_FORMAT_YUV422_PLANAR>, &kYuv422P},
      {isSemi422, &kYuv422S},
      {isFormat<FEN_IMAGE_FORMAT_YUV420_PLANAR>, &kYuv420P},
      {isSemi420, &kYuv420S},
      {isFormat<FEN_IMAGE_FORMAT_UINT8>, &kUint8},
  };
  if (f == FEN_IMAGE_FORMAT_RGB888 && dither > 0) return &kDither;
  for (const Row &row : kRows)
    if (row.serves(f)) return row.kernels;
  return nullptr;
}

}  // namespace

extern "C" {

fen_Result fen_construct_ImageSizeExpander(fen_ImageSizeExpander *self, fen_Env *env) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  self->format = 0;
  self->rect_mode = 0;
  self->p_func = nullptr;
  self->rotation = 0;
  self->dither = 0;
  self->p_dither_state = nullptr;
  self->p_env = env;
  self->clip_width = 0;
  self->clip_height = 0;
  return FEN_OK;
}

fen_Result fen_destruct_ImageSizeExpander(fen_ImageSizeExpander *self) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  return FEN_OK;
}

fen_Result fen_ImageSizeExpander_init(fen_ImageSizeExpander *self, fen_Int32 format, fen_Int32 algorithm,
                                      fen_Int32 rect_mode) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  self->format = format;
  self->rect_mode = rect_mode;
  self->p_func = nullptr;
  const KernelPair *k = kernelsOf(format, self->dither);
  if (k == nullptr) return FEN_ERROR_UNSUPPORTED;
  self->p_func = algorithm == 1 ? k->bilinear : k->nearest;
  return FEN_OK;
}

fen_Result fen_ImageSizeExpander_calcSrcXBeg(fen_Int32 *out, fen_Int64 offset, fen_Int32 scale) {
  FEN_REQUIRE(out != nullptr, FEN_ERROR_PARAM);
  *out = bilinearStart(offset, scale);
  return FEN_OK;
}

fen_Result fen_ImageSizeExpander_calcSrcYBeg(fen_Int32 *out, fen_Int64 offset, fen_Int32 scale) {
  return fen_ImageSizeExpander_calcSrcXBeg(out, offset, scale);
}

fen_Result fen_ImageSizeExpander_adjustDrawRect(fen_RectInt32 *rect, const fen_Image *dst, fen_Int32 rotation,
                                                fen_Int32 rect_mode) {
  FEN_REQUIRE(rect != nullptr && dst != nullptr, FEN_ERROR_PARAM);
  growToMinimum(rect, limitsOf(dst, rotation), rotation, rect_mode);
  return FEN_OK;
}

fen_Result fen_ImageSizeExpander_getUint8888Index(fen_Int32 *b, fen_Int32 *g, fen_Int32 *r, fen_Int32 *a,
                                                  fen_Int32 format) {
  return fen_ImageUint8888_getUint8888Index(b, g, r, a, format);
}

fen_Result fen_ImageSizeExpander_expand2(fen_ImageSizeExpander *self, fen_Image *dst, const fen_Image *src,
                                         const fen_RectInt32 *rect, fen_Int32 scale_h, fen_Int32 scale_v,
                                         fen_Int64 offset_x, fen_Int64 offset_y, fen_Int32 mode) {
  FEN_REQUIRE(self != nullptr && dst != nullptr && src != nullptr && rect != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(0 <= self->rotation && self->rotation <= 3, FEN_ERROR_PARAM);
  FEN_REQUIRE(self->p_func != nullptr, FEN_ERROR_UNSUPPORTED);
  const int rotation = self->rotation;
  const bool turned = (rotation & 1) != 0;
  const fen_Int32 scale_x = turned ? scale_v : scale_h, scale_y = turned ? scale_h : scale_v;
  const Limits lim = limitsOf(dst, rotation);
  // The end of the scaled source image, rounded up.
  const int64_t end_x = fen_Int32(wrapAdd(wrapMul(src->width, scale_x) + 0x7FFF, offset_x) >> 15);
  const int64_t end_y = fen_Int32(wrapAdd(wrapMul(src->height, scale_y) + 0x7FFF, offset_y) >> 15);
  // A near edge past the limits draws nothing: cutting it to the limit
  // keeps every edge within 32 bits.
  fen_RectInt32 r;
  r.left = fen_Int32(std::min(std::max({int64_t{rect->left}, int64_t{0}, offset_x >> 15}), lim.x));
  r.top = fen_Int32(std::min(std::max({int64_t{rect->top}, int64_t{0}, offset_y >> 15}), lim.y));
  r.right = fen_Int32(std::min({int64_t{rect->right}, end_x, lim.x}));
  r.bottom = fen_Int32(std::min({int64_t{rect->bottom}, end_y, lim.y}));
  growToMinimum(&r, lim, rotation, self->rect_mode);
  fen_ImageSizeExpander_Params params;
  params.scale_x = scale_x;
  params.scale_y = scale_y;
  params.src_width = self->src_width;
  params.src_height = self->src_height;
  params.clip_width = self->clip_width > 0 ? self->clip_width : self->src_width;
  params.clip_height = self->clip_height > 0 ? self->clip_height : self->src_height;
  return self->p_func(dst, src, &r, &params, rotation, self->dither, self->p_dither_state, offset_x, offset_y, mode);
}

fen_Result fen_ImageSizeExpander_expand(fen_ImageSizeExpander *self, fen_Image *dst, const fen_Image *src,
                                        const fen_RectInt32 *rect, fen_Int32 scale, fen_Int64 offset_x,
                                        fen_Int64 offset_y, fen_Int32 mode) {
  return fen_ImageSizeExpander_expand2(self, dst, src, rect, scale, scale, offset_x, offset_y, mode);
}

}  // extern "C"
