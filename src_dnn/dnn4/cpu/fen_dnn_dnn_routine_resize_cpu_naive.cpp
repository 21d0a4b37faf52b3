// ResizeCpuNaive: row blocks of the output, each pixel from its source
// coordinate under the layer's grid convention; or, keeping the aspect
// ratio, a child net that pads first.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/cpu/fen_dnn_dnn_routine_resize_cpu_naive"
#include <string.h>

#include "fen_dnn_dnn_routines_resize.h"

using namespace fen_dnn_routines;

typedef fen_dnn_DnnRoutineResizeCpuNaive Self;

namespace {

// Output index y's source coordinate, limited to [0, n - 1] (NaN to 0).
template <int kGrid, bool kNearest>
inline float sourceCoord(float s, int64_t y, int64_t n) {
  float c;
  if (kGrid == FEN_DNN_RESIZE_GRID_TF || kGrid == FEN_DNN_RESIZE_GRID_TF_ALIGN) {
    c = s * (float)y;
  } else if (kGrid == FEN_DNN_RESIZE_GRID_TF2 && kNearest) {
    c = s * ((float)y + 0.5f);
  } else {
    c = s * ((float)y + 0.5f) - 0.5f;
  }
  const float top = (float)(n - 1);
  c = c > top ? top : c;
  return c >= 0.0f ? c : 0.0f;
}

// The nearest index of coordinate c; kRow tells the normal grid's rows
// (ties stay) from its columns (ties go up).
template <int kGrid, bool kRow>
inline int64_t nearestIndex(float c, int64_t n) {
  const int64_t i = (int64_t)c;
  const float f = c - (float)i;
  bool up = false;
  if (kGrid == FEN_DNN_RESIZE_GRID_NORMAL) up = kRow ? f > 0.5f : f >= 0.5f;
  if (kGrid == FEN_DNN_RESIZE_GRID_TF_ALIGN) up = f >= 0.5f;
  return up && i + 1 <= n - 1 ? i + 1 : i;
}

template <int kGrid>
fen_dnn_Result forward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg) {
  const Self *self = (const Self *)object;
  const fen_dnn_Tensor *in = self->input, *out = self->output;
  const int64_t h = in->shape[1], w = in->shape[2], c = in->shape[3], ho = out->shape[1], wo = out->shape[2];
  int32_t n;
  int64_t y0, y1;
  if (!taskRange(task, arg->task_num / out->shape[0], self->rows_per_task, ho, &n, &y0, &y1)) return FEN_DNN_OK;
  const bool align = kGrid == FEN_DNN_RESIZE_GRID_TF_ALIGN;
  const float sy = align ? (float)(h - 1) / (float)(ho - 1) : (float)h / (float)ho;
  const float sx = align ? (float)(w - 1) / (float)(wo - 1) : (float)w / (float)wo;
  const float *src = (const float *)in->data + n * h * w * c;
  float *dst = (float *)out->data + (n * ho + y0) * wo * c;
  const int32_t mode = self->obj->mode;
  for (int64_t y = y0; y < y1; ++y) {
    if (mode == FEN_DNN_RESIZE_NEAREST) {
      const int64_t iy = nearestIndex<kGrid, true>(sourceCoord<kGrid, true>(sy, y, h), h);
      for (int64_t x = 0; x < wo; ++x, dst += c) {
        const int64_t ix = nearestIndex<kGrid, false>(sourceCoord<kGrid, true>(sx, x, w), w);
        memcpy(dst, src + (iy * w + ix) * c, (size_t)c * sizeof(float));
      }
      continue;
    }
    if (mode != FEN_DNN_RESIZE_BILINEAR) continue;
    const float cy = sourceCoord<kGrid, false>(sy, y, h);
    const int64_t ya = (int64_t)cy, yb = ya + 1 < h ? ya + 1 : h - 1;
    const float fy = cy - (float)ya;
    for (int64_t x = 0; x < wo; ++x, dst += c) {
      const float cx = sourceCoord<kGrid, false>(sx, x, w);
      const int64_t xa = (int64_t)cx, xb = xa + 1 < w ? xa + 1 : w - 1;
      const float fx = cx - (float)xa;
      const float w00 = (1.0f - fy) * (1.0f - fx), w01 = (1.0f - fy) * fx, w10 = fy * (1.0f - fx), w11 = fy * fx;
      const float *p00 = src + (ya * w + xa) * c, *p01 = src + (ya * w + xb) * c;
      const float *p10 = src + (yb * w + xa) * c, *p11 = src + (yb * w + xb) * c;
      for (int64_t k = 0; k < c; ++k) dst[k] = w00 * p00[k] + w01 * p01[k] + w10 * p10[k] + w11 * p11[k];
    }
  }
  return FEN_DNN_OK;
}

const fen_dnn_DnnTaskFn kForwards[] = {forward<FEN_DNN_RESIZE_GRID_NORMAL>, forward<FEN_DNN_RESIZE_GRID_TF>,
                                       forward<FEN_DNN_RESIZE_GRID_TF_ALIGN>, forward<FEN_DNN_RESIZE_GRID_TF2>};

// input -> padding (to the output's aspect ratio) -> resize -> output.
fen_dnn_Result buildAspectNet(Self *self) {
  const fen_dnn_DnnLayerResize *obj = self->obj;
  fen_dnn_DnnNet *net = fen_dnn_DnnRoutine_enableChildNet(self->routine);
  if (!net) return FEN_DNN_ERROR_MALLOC;
  fen_dnn_DnnLayer *input = fen_dnn_DnnNet_addLayer(net, "input", "source");
  fen_dnn_DnnLayer *padding = input ? fen_dnn_DnnNet_addLayer(net, "padding", "zero_padding2") : NULL;
  fen_dnn_DnnLayer *resize = padding ? fen_dnn_DnnNet_addLayer(net, "resize", "resize") : NULL;
  if (!resize || !fen_dnn_DnnNet_addLayer(net, "output", "sink")) return FEN_DNN_ERROR_MALLOC;
  const int32_t h = obj->input->shape[1], w = obj->input->shape[2], ho = obj->size[0], wo = obj->size[1];
  const float dw = (float)((int64_t)wo * h) / (float)ho - (float)w;
  const float dh = (float)((int64_t)ho * w) / (float)wo - (float)h;
  double pads[4] = {0, 0, 0, 0};  // top, left, bottom, right
  if (dw >= 0.0f && dh <= 0.0f) {
    pads[1] = (double)(int32_t)(dw * 0.5f);
    pads[3] = (double)(int32_t)(dw - (float)pads[1]);
  } else {
    pads[0] = (double)(int32_t)(dh * 0.5f);
    pads[2] = (double)(int32_t)(dh - (float)pads[0]);
  }
  fen_dnn_Result ret = fen_dnn_Params_addReals(&padding->params, "pads", 4, pads);
  const fen_dnn_Param *color = fen_dnn_Params_find(fen_dnn_DnnLayer_getParams(self->layer), "padding_color");
  if (color && color->reals && color->count > 0) ret |= fen_dnn_Params_addReals(&padding->params, "padding_color", color->count, color->reals);
  ret |= fen_dnn_Params_addReal(&resize->params, "size", ho) | fen_dnn_Params_addReal(&resize->params, "size", wo);
  ret |= fen_dnn_Params_addText(&resize->params, "mode", fen_dnn_DnnResizeModeToText(obj->mode));
  ret |= fen_dnn_Params_addText(&resize->params, "grid_mode", fen_dnn_DnnResizeGridModeToText(obj->grid_mode));
  return ret;
}

}  // namespace

void *fen_dnn_create_DnnRoutineResizeCpuNaive(fen_dnn_Env *env) { return createObject<Self>(env, FEN_DNN_LOG_SOURCE); }

fen_dnn_Result fen_dnn_destroy_DnnRoutineResizeCpuNaive(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineResizeCpuNaive_cleanup);
}

fen_dnn_Result fen_dnn_DnnRoutineResizeCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine) {
  Self *self = (Self *)object;
  resetObject(self);
  bind(self, routine);
  if (!self->obj || !self->obj->input) return FEN_DNN_ERROR_UNSUPPORTED;
  return self->obj->keeps_aspect_ratio ? buildAspectNet(self) : FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnRoutineResizeCpuNaive_cleanup(void *object) { return cleanupObject<Self>(object); }

fen_dnn_Result fen_dnn_DnnRoutineResizeCpuNaive_compile(void *object, fen_dnn_DnnForward *forward) {
  Self *self = (Self *)object;
  // A child net stands for the routine.
  if (self->routine->child_net) return fen_dnn_DnnForward_clear(forward);
  const int32_t grid = self->obj->grid_mode;
  return compileImageRows(self, forward, kForwards[grid >= 0 && grid < 4 ? grid : 0]);
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_ResizeCpuNaive = {
    fen_dnn_create_DnnRoutineResizeCpuNaive,         fen_dnn_destroy_DnnRoutineResizeCpuNaive,
    fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe, fen_dnn_DnnRoutineResizeCpuNaive_init,
    fen_dnn_DnnRoutineResizeCpuNaive_cleanup,        fen_dnn_DnnRoutineResizeCpuNaive_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
