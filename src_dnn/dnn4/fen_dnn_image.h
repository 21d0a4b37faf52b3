// fen_dnn_Image: an image handed to a network's input.
#pragma once

#include "fen_dnn_env.h"
#include "fen_dnn_types.h"

FEN_DNN_EXTERN_C_BEGIN

// Interleaved 8-bit RGB in one plane.
#define FEN_DNN_IMAGE_FORMAT_RGB888 0x230001B0u
#define FEN_DNN_IMAGE_PLANE_MAX 4

typedef struct fen_dnn_ImagePlane {
  int32_t pitch;                       // bytes between rows
  void *data;
} fen_dnn_ImagePlane;

typedef struct fen_dnn_Image {
  uint32_t format;
  int32_t width;
  int32_t height;
  int32_t plane_num;
  fen_dnn_ImagePlane planes[FEN_DNN_IMAGE_PLANE_MAX];
  void *own_data;                      // allocated planes; NULL when borrowed
  fen_dnn_Env *env;
} fen_dnn_Image;

FEN_DNN_API fen_dnn_Result fen_dnn_construct_Image(fen_dnn_Image *self, fen_dnn_Env *env);
// planes NULL: the planes are allocated (rows packed, zero-filled);
// otherwise the caller's planes are borrowed. FEN_DNN_ERROR_UNSUPPORTED for
// an unknown format, FEN_DNN_ERROR_PARAM for extents <= 0 or a plane whose
// pitch is below a row or whose data is NULL, FEN_DNN_ERROR_MALLOC. A
// failure leaves the image as constructed.
FEN_DNN_API fen_dnn_Result fen_dnn_Image_init(fen_dnn_Image *self, uint32_t format, int32_t width, int32_t height,
                                             const fen_dnn_ImagePlane *planes);
FEN_DNN_API fen_dnn_Result fen_dnn_Image_cleanup(fen_dnn_Image *self);

FEN_DNN_EXTERN_C_END
