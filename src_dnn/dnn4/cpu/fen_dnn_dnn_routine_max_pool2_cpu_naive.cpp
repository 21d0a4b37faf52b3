// MaxPool2CpuNaive with its 8-bit compile, and MaxPool2CpuChfNaive: row
// blocks of window maxima, and the mask in a stage of its own over blocks
// of input rows. Both channel orders walk the same loops with their own
// element strides. The chf routine's lines name its own source.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/cpu/fen_dnn_dnn_routine_max_pool2_cpu_naive"
#include "fen_dnn_dnn_routines_pool.h"

using namespace fen_dnn_routines;

typedef fen_dnn_DnnRoutineMaxPool2CpuNaive Self;

namespace {

const char kChfSource[] = FEN_DNN_ROUTINE_SOURCE("max_pool2_cpu_chf_naive");

// Element strides of an image (N, H, W, C) laid out channel-last or
// channel-first: row, column, channel, image.
struct Strides {
  int64_t y, x, c, image;
  Strides(const fen_dnn_Tensor *t, bool chf) {
    const int64_t h = t->shape[1], w = t->shape[2], ch = t->shape[3];
    y = chf ? w : w * ch;
    x = chf ? 1 : ch;
    c = chf ? h * w : 1;
    image = h * w * ch;
  }
};

template <class T, bool kChf>
fen_dnn_Result poolForward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg) {
  const Self *self = (const Self *)object;
  const fen_dnn_DnnLayerMaxPool2 *obj = self->obj;
  const fen_dnn_Tensor *in = self->input, *out = self->output;
  const int64_t h = in->shape[1], w = in->shape[2], c = in->shape[3], wo = out->shape[2];
  const Strides si(in, kChf), so(out, kChf);
  int32_t b;
  int64_t i0, i1;
  if (!taskRange(task, arg->task_num / out->shape[0], self->rows_per_task, out->shape[1], &b, &i0, &i1)) return FEN_DNN_OK;
  const T *src = (const T *)in->data + b * si.image;
  T *dst = (T *)out->data + b * so.image;
  for (int64_t i = i0; i < i1; ++i) {
    int64_t h0, h1;
    windowOf(i, obj->strides[0], obj->pads[0], obj->pool_size[0], h, &h0, &h1);
    for (int64_t j = 0; j < wo; ++j) {
      int64_t w0, w1;
      windowOf(j, obj->strides[1], obj->pads[1], obj->pool_size[1], w, &w0, &w1);
      for (int64_t k = 0; k < c; ++k) {
        T *o = dst + i * so.y + j * so.x + k * so.c;
        // A window wholly in the padding has no first element: 0.
        if (h0 >= h1 || w0 >= w1) {
          *o = (T)0;
          continue;
        }
        T m = src[h0 * si.y + w0 * si.x + k * si.c];
        for (int64_t y = h0; y < h1; ++y) {
          for (int64_t x = w0; x < w1; ++x) {
            const T v = src[y * si.y + x * si.x + k * si.c];
            if (m <= v) m = v;
          }
        }
        *o = m;
      }
    }
  }
  return FEN_DNN_OK;
}

// Input rows per mask task: about 65536 elements, one row for chf.
int64_t maskRows(const fen_dnn_Tensor *in, bool chf) { return chf ? 1 : poolRows((int64_t)in->shape[2] * in->shape[3], 1); }

template <class T, bool kChf>
fen_dnn_Result maskForward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg) {
  const Self *self = (const Self *)object;
  const fen_dnn_DnnLayerMaxPool2 *obj = self->obj;
  const fen_dnn_Tensor *in = self->input, *out = self->output;
  const int64_t h = in->shape[1], w = in->shape[2], c = in->shape[3], ho = out->shape[1], wo = out->shape[2];
  const Strides si(in, kChf), so(out, kChf);
  int32_t b;
  int64_t y0, y1;
  if (!taskRange(task, arg->task_num / in->shape[0], maskRows(in, kChf), h, &b, &y0, &y1)) return FEN_DNN_OK;
  const T *src = (const T *)in->data + b * si.image;
  const T *res = (const T *)out->data + b * so.image;
  uint8_t *mask = (uint8_t *)self->mask->data + b * si.image;
  for (int64_t y = y0; y < y1; ++y) {
    const int64_t i = lastWindow(y, obj->strides[0], obj->pads[0], obj->pool_size[0], ho);
    for (int64_t x = 0; x < w; ++x) {
      const int64_t j = lastWindow(x, obj->strides[1], obj->pads[1], obj->pool_size[1], wo);
      for (int64_t k = 0; k < c; ++k) {
        const int64_t at = y * si.y + x * si.x + k * si.c;
        mask[at] = i >= 0 && j >= 0 && src[at] == res[i * so.y + j * so.x + k * so.c] ? 1 : 0;
      }
    }
  }
  return FEN_DNN_OK;
}

fen_dnn_Result copyQuant(void *object, int32_t, fen_dnn_DnnForwardArg *) {
  const Self *self = (const Self *)object;
  return fen_dnn_Tensor_copyQuant(self->output, self->input);
}

template <class T, bool kChf>
fen_dnn_Result compileFor(Self *self, fen_dnn_DnnForward *forward, int32_t dtype, bool quant_stage) {
  const char *source = kChf ? kChfSource : FEN_DNN_LOG_SOURCE;
  fen_dnn_Result ret = takeBlobs(self->layer, &self->input, &self->output);
  ret |= fen_dnn_DnnForward_clear(forward);
  if (ret) return ret;
  self->mask = NULL;
  if (self->obj->mask) {
    self->mask = fen_dnn_DnnLayer_getOutputBlob(self->layer, 1);
    FEN_DNN_CHECK_RETURN_FROM(self->env, source, !self->mask || !self->mask->data || self->mask->num != self->input->num,
                              FEN_DNN_ERROR_STATE);
  }
  FEN_DNN_CHECK_RETURN_FROM(self->env, source, self->input->dtype != dtype || self->output->dtype != dtype,
                            FEN_DNN_ERROR_UNSUPPORTED);
  const int32_t *out = self->output->shape, *in = self->input->shape;
  self->rows_per_task = kChf ? 1 : poolRows((int64_t)out[2] * out[3], (int64_t)self->obj->pool_size[0] * self->obj->pool_size[1]);
  const int64_t tasks = out[0] * taskNum(out[1], self->rows_per_task);
  const int64_t mask_tasks = in[0] * taskNum(in[1], maskRows(self->input, kChf));
  FEN_DNN_CHECK_RETURN_FROM(self->env, source, tasks > INT32_MAX || mask_tasks > INT32_MAX, FEN_DNN_ERROR_STATE);
  if (quant_stage) ret |= fen_dnn_DnnForward_append(forward, NULL, copyQuant, NULL, 1);
  ret |= fen_dnn_DnnForward_append(forward, NULL, poolForward<T, kChf>, NULL, (int32_t)tasks);
  if (self->mask) ret |= fen_dnn_DnnForward_append(forward, NULL, maskForward<T, kChf>, NULL, (int32_t)mask_tasks);
  return ret;
}

}  // namespace

void *fen_dnn_create_DnnRoutineMaxPool2CpuNaive(fen_dnn_Env *env) { return createObject<Self>(env, FEN_DNN_LOG_SOURCE); }
void *fen_dnn_create_DnnRoutineMaxPool2CpuChfNaive(fen_dnn_Env *env) { return createObject<Self>(env, kChfSource); }

fen_dnn_Result fen_dnn_destroy_DnnRoutineMaxPool2CpuNaive(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineMaxPool2CpuNaive_cleanup);
}

fen_dnn_Result fen_dnn_DnnRoutineMaxPool2CpuNaive_init(void *object, fen_dnn_DnnRoutine *routine) {
  return initObject<Self>(object, routine);
}

fen_dnn_Result fen_dnn_DnnRoutineMaxPool2CpuNaive_cleanup(void *object) { return cleanupObject<Self>(object); }

fen_dnn_Result fen_dnn_DnnRoutineMaxPool2CpuNaive_compile(void *object, fen_dnn_DnnForward *forward) {
  return compileFor<float, false>((Self *)object, forward, FEN_DNN_DTYPE_FLOAT32, false);
}

fen_dnn_Result fen_dnn_DnnRoutineMaxPool2CpuQint8Naive_compile(void *object, fen_dnn_DnnForward *forward) {
  return compileFor<int8_t, false>((Self *)object, forward, FEN_DNN_DTYPE_QINT8, true);
}

fen_dnn_Result fen_dnn_DnnRoutineMaxPool2CpuChfNaive_compile(void *object, fen_dnn_DnnForward *forward) {
  return compileFor<float, true>((Self *)object, forward, FEN_DNN_DTYPE_FLOAT32, false);
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_MaxPool2CpuNaive = {
    fen_dnn_create_DnnRoutineMaxPool2CpuNaive,       fen_dnn_destroy_DnnRoutineMaxPool2CpuNaive,
    fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe, fen_dnn_DnnRoutineMaxPool2CpuNaive_init,
    fen_dnn_DnnRoutineMaxPool2CpuNaive_cleanup,      fen_dnn_DnnRoutineMaxPool2CpuNaive_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_MaxPool2CpuQint8Naive = {
    fen_dnn_create_DnnRoutineMaxPool2CpuNaive,       fen_dnn_destroy_DnnRoutineMaxPool2CpuNaive,
    fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe, fen_dnn_DnnRoutineMaxPool2CpuNaive_init,
    fen_dnn_DnnRoutineMaxPool2CpuNaive_cleanup,      fen_dnn_DnnRoutineMaxPool2CpuQint8Naive_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_MaxPool2CpuChfNaive = {
    fen_dnn_create_DnnRoutineMaxPool2CpuChfNaive,    fen_dnn_destroy_DnnRoutineMaxPool2CpuNaive,
    fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe, fen_dnn_DnnRoutineMaxPool2CpuNaive_init,
    fen_dnn_DnnRoutineMaxPool2CpuNaive_cleanup,      fen_dnn_DnnRoutineMaxPool2CpuChfNaive_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
