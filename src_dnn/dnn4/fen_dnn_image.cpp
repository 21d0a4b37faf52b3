// Images handed to a network's input.
#include <string.h>

#include "fen_dnn_check.h"
#include "fen_dnn_image.h"

namespace {

struct ImageFormat {
  uint32_t code;
  int32_t planes;
  int32_t bytes_per_pixel;             // of plane 0; later planes likewise
};

constexpr ImageFormat kFormats[] = {
    {FEN_DNN_IMAGE_FORMAT_RGB888, 1, 3},
};

const ImageFormat *findFormat(uint32_t code) {
  for (const ImageFormat &f : kFormats) {
    if (f.code == code) return &f;
  }
  return nullptr;
}

}  // namespace

fen_dnn_Result fen_dnn_construct_Image(fen_dnn_Image *self, fen_dnn_Env *env) {
  memset(self, 0, sizeof(*self));
  self->env = env;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_Image_cleanup(fen_dnn_Image *self) {
  if (!self) return FEN_DNN_OK;
  fen_dnn_Result ret = fen_dnn_Env_free(self->env, self->own_data);
  fen_dnn_construct_Image(self, self->env);
  return ret;
}

fen_dnn_Result fen_dnn_Image_init(fen_dnn_Image *self, uint32_t format, int32_t width, int32_t height,
                                  const fen_dnn_ImagePlane *planes) {
  if (!self) return FEN_DNN_ERROR_PARAM;
  fen_dnn_Result ret = fen_dnn_Image_cleanup(self);
  const ImageFormat *f = findFormat(format);
  FEN_DNN_CHECK_RETURN(self->env, NULL == f, ret | FEN_DNN_ERROR_UNSUPPORTED);
  FEN_DNN_CHECK_RETURN(self->env, width <= 0 || height <= 0, ret | FEN_DNN_ERROR_PARAM);
  const int64_t row = (int64_t)width * f->bytes_per_pixel;
  FEN_DNN_CHECK_RETURN(self->env, row > INT32_MAX, ret | FEN_DNN_ERROR_PARAM);
  if (planes) {
    for (int32_t p = 0; p < f->planes; ++p) {
      FEN_DNN_CHECK_RETURN(self->env, NULL == planes[p].data || planes[p].pitch < row, ret | FEN_DNN_ERROR_PARAM);
    }
    for (int32_t p = 0; p < f->planes; ++p) self->planes[p] = planes[p];
  } else {
    const int64_t bytes = row * height * f->planes;
    self->own_data = fen_dnn_Env_malloc(self->env, bytes);
    FEN_DNN_CHECK_RETURN(self->env, NULL == self->own_data, ret | FEN_DNN_ERROR_MALLOC);
    memset(self->own_data, 0, (size_t)bytes);
    for (int32_t p = 0; p < f->planes; ++p) {
      self->planes[p] = {(int32_t)row, (uint8_t *)self->own_data + p * row * height};
    }
  }
  self->format = format;
  self->width = width;
  self->height = height;
  self->plane_num = f->planes;
  return ret;
}
