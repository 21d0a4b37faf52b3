// The image size reducer object: kernel choice, the accumulator row,
// clipping and the draw call. The kernels live in
// fen_image_size_reducer_packed.cpp and fen_image_size_reducer_yuv.cpp.
#include "jpeg/fen_image_size_reducer.h"

#include "fen_check.h"
#include "fen_heap2.h"
#include "jpeg/fen_image_size_internal.h"

namespace {

using namespace fen_jpeg_scale;

struct Kernel {
  fen_ImageSizeReducer_Func func;
  int channels;  // accumulator words per draw pixel
};

template <fen_Int32 kFormat>
fen_Int32 isFormat(fen_Int32 f) {
  return f == kFormat;
}
template <Yuv L>
fen_Int32 isYuv(fen_Int32 f) {
  return servesYuv(L, f);
}
fen_Int32 isUint888(fen_Int32 f) { return servesUint888(f); }

// The kernel of a format; NULL for a format without one.
const Kernel *kernelOf(fen_Int32 f, fen_Int32 dither) {
  struct Row {
    fen_Int32 (*serves)(fen_Int32);
    Kernel kernel;
  };
  static const Kernel kDither{fen_ImageSizeReducer_reduceUint888WithDither, 3};
  static const Row kRows[] = {
      {isFormat<FEN_IMAGE_FORMAT_RGB565>, {fen_ImageSizeReducer_reduceRgb565, 3}},
      {isUint888, {fen_ImageSizeReducer_reduceUint888, 3}},
      {fen_Image_isUint8888, {fen_ImageSizeReducer_reduceUint8888, 4}},
      {isYuv<Yuv::Interleaved422>, {fen_ImageSizeReducer_reduceYuv422Interleaved, 2}},
      {isYuv<Yuv::Planar422>, {fen_ImageSizeReducer_reduceYuv422Planar, 2}},
      {isYuv<Yuv::Semi422>, {fen_ImageSizeReducer_reduceYuv422Semiplanar, 2}},
      {isYuv<Yuv::Planar420>, {fen_ImageSizeReducer_reduceYuv420Planar, 2}},
      {isYuv<Yuv::Semi420>, {fen_ImageSizeReducer_reduceYuv420Semiplanar, 2}},
      {isYuv<Yuv::Grey>, {fen_ImageSizeReducer_reduceUint8, 1}},
  };
  if (f == FEN_IMAGE_FORMAT_RGB888 && dither > 0) return &kDither;
  for (const Row &row : kRows)
    if (row.serves(f)) return &row.kernel;
  return nullptr;
}

// Q15 to Q12, rounded.
inline int64_t toQ12(fen_Int32 q15) { return (int64_t{q15} + 4) >> 3; }

}  // namespace

extern "C" {

fen_Result fen_construct_ImageSizeReducer(fen_ImageSizeReducer *self, fen_Env *env) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  *self = fen_ImageSizeReducer{};
  self->p_env = env;
  return FEN_OK;
}

fen_Result fen_destruct_ImageSizeReducer(fen_ImageSizeReducer *self) {
  return fen_ImageSizeReducer_init(self, 0, 0, 0);
}

fen_Result fen_ImageSizeReducer_init(fen_ImageSizeReducer *self, fen_Int32 format, fen_Int32 width,
                                     fen_Int32 rect_mode) {
  fen_Result ret = FEN_OK;
  const Kernel *kernel = nullptr;
  uint64_t bytes = 0;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  if (format == self->format && width == self->max_width && rect_mode == self->rect_mode) return FEN_OK;
  self->rect_mode = rect_mode;
  kernel = kernelOf(format, self->dither);
  if (kernel != nullptr) self->p_func = kernel->func;
  if (self->p_accum != nullptr) {
    FEN_CHECK(ret, fen_Heap2_free(&self->p_env->heap, self->p_accum), L_end);
    self->p_accum = nullptr;
  }
  self->format = format;
  self->max_width = 0;
  if (format == 0 || width <= 0) goto L_end;
  FEN_CHECK_COND(ret, kernel != nullptr, FEN_ERROR_UNSUPPORTED, L_end);
  // Runs of the YUV layouts round their length up to even.
  bytes = (uint64_t(width) + 1) / 2 * 2 * uint64_t(kernel->channels) * sizeof(fen_Uint32);
  FEN_CHECK_COND(ret, bytes <= UINT32_MAX && self->p_env != nullptr, FEN_ERROR_PARAM, L_end);
  FEN_CHECK_VALUE(ret, (self->p_accum = static_cast<fen_Uint32 *>(fen_Heap2_malloc(&self->p_env->heap, fen_Uint32(bytes)))) != nullptr,
                  FEN_ERROR_MALLOC, L_end);
  self->max_width = width;
L_end:
  return ret;
}

fen_Result fen_ImageSizeReducer_adjustDrawRect(fen_RectInt32 *rect, const fen_Image *dst, fen_Int32 rotation,
                                               fen_Int32 rect_mode) {
  FEN_REQUIRE(rect != nullptr && dst != nullptr, FEN_ERROR_PARAM);
  growToMinimum(rect, limitsOf(dst, rotation), rotation, rect_mode);
  return FEN_OK;
}

fen_Result fen_ImageSizeReducer_reduce2(fen_ImageSizeReducer *self, fen_Image *dst, const fen_Image *src,
                                        const fen_RectInt32 *rect, fen_Int32 scale_x, fen_Int32 scale_y,
                                        fen_Int32 offset_x, fen_Int32 offset_y, fen_Int32 layout) {
  FEN_REQUIRE(self != nullptr && dst != nullptr && src != nullptr && rect != nullptr, FEN_ERROR_PARAM);
  // Q15 scales below 4 have a Q12 step of 0, with which no walk would end.
  FEN_REQUIRE(4 <= scale_x && scale_x <= 0x8000 && 4 <= scale_y && scale_y <= 0x8000, FEN_ERROR_PARAM);
  FEN_REQUIRE(self->dither != 0 || (self->format == dst->format && self->format == src->format), FEN_ERROR_PARAM);
  FEN_REQUIRE(self->rotation <= 3, FEN_ERROR_PARAM);
  const int rotation = int(self->rotation);
  const int64_t sx = toQ12(scale_x), sy = toQ12(scale_y), ox = toQ12(offset_x), oy = toQ12(offset_y);
  const Limits lim = limitsOf(dst, rotation);
  fen_RectInt32 r;
  // A near edge past the limits draws nothing: cutting it to the limit
  // keeps every edge within 32 bits.
  r.left = fen_Int32(std::min(std::max({int64_t{rect->left}, int64_t{0}, (ox + 4095) >> 12}), lim.x));
  r.top = fen_Int32(std::min(std::max({int64_t{rect->top}, int64_t{0}, (oy + 4095) >> 12}), lim.y));
  r.right = fen_Int32(std::min({int64_t{rect->right}, (src->width * sx + ox + 4095) >> 12, lim.x}));
  r.bottom = fen_Int32(std::min({int64_t{rect->bottom}, (src->height * sy + oy + 4095) >> 12, lim.y}));
  growToMinimum(&r, lim, rotation, self->rect_mode);
  FEN_REQUIRE(int64_t{r.right} - r.left <= self->max_width, FEN_ERROR_PARAM);
  if (emptyRect(r)) return FEN_OK;
  FEN_REQUIRE(self->p_func != nullptr, FEN_ERROR_PARAM);
  return self->p_func(dst, src, &r, fen_Int32(sx), fen_Int32(sy), rotation, self->dither, self->p_dither_state,
                      fen_Int32(ox), fen_Int32(oy), self->p_accum, self->src_width, self->src_height, 0, 0, layout);
}

fen_Result fen_ImageSizeReducer_reduce(fen_ImageSizeReducer *self, fen_Image *dst, const fen_Image *src,
                                       const fen_RectInt32 *rect, fen_Int32 scale, fen_Int32 offset_x,
                                       fen_Int32 offset_y, fen_Int32 layout) {
  FEN_REQUIRE(self != nullptr && dst != nullptr && src != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(self->format == dst->format && self->format == src->format, FEN_ERROR_PARAM);
  return fen_ImageSizeReducer_reduce2(self, dst, src, rect, scale, scale, offset_x, offset_y, layout);
}

}  // extern "C"
