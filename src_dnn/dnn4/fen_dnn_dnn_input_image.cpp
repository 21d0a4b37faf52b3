// Images into a network's input: converted and resized into the input
// layer's blob.
#include <string.h>

#include "fen_dnn_check.h"
#include "fen_dnn_dnn_items.h"
#include "fen_dnn_dnn_plan.h"

namespace {

// One channel of the sample at (x, y) of the image, bilinear between the
// four nearest pixel centres (image pixel centres at i + 0.5; positions
// outside the centres take the edge pixels).
float sampleAt(const fen_dnn_Image *image, float x, float y, int32_t c) {
  const int32_t w = image->width, h = image->height;
  float fx = x - 0.5f, fy = y - 0.5f;
  fx = fx < 0.0f ? 0.0f : fx > (float)(w - 1) ? (float)(w - 1) : fx;
  fy = fy < 0.0f ? 0.0f : fy > (float)(h - 1) ? (float)(h - 1) : fy;
  const int32_t x0 = (int32_t)fx, y0 = (int32_t)fy;
  const int32_t x1 = x0 + 1 < w ? x0 + 1 : x0, y1 = y0 + 1 < h ? y0 + 1 : y0;
  const float ax = fx - (float)x0, ay = fy - (float)y0;
  const fen_dnn_ImagePlane &p = image->planes[0];
  auto at = [&](int32_t px, int32_t py) { return (float)((const uint8_t *)p.data)[(int64_t)py * p.pitch + px * 3 + c]; };
  const float top = at(x0, y0) + (at(x1, y0) - at(x0, y0)) * ax;
  const float bottom = at(x0, y1) + (at(x1, y1) - at(x0, y1)) * ax;
  return top + (bottom - top) * ay;
}

}  // namespace

fen_dnn_Result fen_dnn_Dnn_setInputImage(fen_dnn_Dnn *self, const fen_dnn_Image *image, int32_t input_index,
                                         int32_t batch_index) {
  if (!self || !image || !image->planes[0].data || image->width <= 0 || image->height <= 0) return FEN_DNN_ERROR_PARAM;
  if (image->format != FEN_DNN_IMAGE_FORMAT_RGB888) return FEN_DNN_ERROR_UNSUPPORTED;
  fen_dnn_Result ret = fen_dnn_Dnn_compile(self);
  if (ret) return ret;
  if (input_index < 0 || input_index >= self->input_layers.length) return FEN_DNN_ERROR_PARAM;
  fen_dnn_DnnLayer *source = fen_dnn_items::itemAt<fen_dnn_DnnLayer>(self->input_layers, input_index);
  fen_dnn_Tensor *blob = fen_dnn_DnnLayer_getOutputBlob(source, 0);
  FEN_DNN_CHECK_RETURN(self->env, NULL == blob || NULL == blob->data, FEN_DNN_ERROR_STATE);
  // The input's attributes: N, H, W, C channels last, three channels, a
  // dtype that holds the samples.
  if (blob->rank != 4 || blob->shape[3] != 3) return FEN_DNN_ERROR_UNSUPPORTED;
  if (blob->dtype != FEN_DNN_DTYPE_FLOAT32 && blob->dtype != FEN_DNN_DTYPE_UINT8) return FEN_DNN_ERROR_UNSUPPORTED;
  if (batch_index < 0 || batch_index >= blob->shape[0]) return FEN_DNN_ERROR_PARAM;
  const int32_t h = blob->shape[1], w = blob->shape[2];
  const bool same_size = w == image->width && h == image->height;
  const float sx = (float)image->width / (float)w, sy = (float)image->height / (float)h;
  uint8_t *item = (uint8_t *)blob->data + (int64_t)batch_index * blob->strides[0];
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      for (int32_t c = 0; c < 3; ++c) {
        const int64_t at = ((int64_t)y * w + x) * 3 + c;
        float v = same_size ? (float)((const uint8_t *)image->planes[0].data)[(int64_t)y * image->planes[0].pitch + x * 3 + c]
                            : sampleAt(image, ((float)x + 0.5f) * sx, ((float)y + 0.5f) * sy, c);
        if (blob->dtype == FEN_DNN_DTYPE_FLOAT32) {
          ((float *)item)[at] = v;
        } else {
          item[at] = (uint8_t)(v + 0.5f);
        }
      }
    }
  }
  return FEN_DNN_OK;
}
