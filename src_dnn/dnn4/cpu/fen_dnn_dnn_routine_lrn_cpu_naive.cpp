// LRNCpuNaive (across channels) and LRNWithinChCpuNaive (a child net of
// elementary layers, whose lines name its own source).
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/cpu/fen_dnn_dnn_routine_lrn_cpu_naive"
#include <math.h>

#include "fen_dnn_dnn_routines_norm.h"

using namespace fen_dnn_routines;

namespace {

typedef fen_dnn_DnnRoutineLRNCpuNaive Across;
typedef fen_dnn_DnnRoutineLRNWithinChCpuNaive Within;

const char kWithinSource[] = FEN_DNN_ROUTINE_SOURCE("lrn_within_ch_cpu_naive");

const int32_t kPositionsPerTask = 65536;

void freePrefix(Across *self) {
  if (self->prefix) fen_dnn_Env_free(self->env, self->prefix);
  self->prefix = NULL;
}

fen_dnn_Result acrossForward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg) {
  const Across *self = (const Across *)object;
  const fen_dnn_DnnLayerLRN *obj = self->obj;
  const fen_dnn_Tensor *in = self->input;
  const int64_t c = in->shape[in->rank - 1], positions = obj->positions;
  int32_t n;
  int64_t p0, p1;
  if (!taskRange(task, arg->task_num / in->shape[0], self->positions_per_task, positions, &n, &p0, &p1)) return FEN_DNN_OK;
  // Channel-last: a position's channels are consecutive; channel-first: a plane apart.
  const bool first = self->routine->desc.channel == FEN_DNN_CHANNEL_FIRST;
  const int64_t channel_step = first ? positions : 1, position_step = first ? 1 : c;
  const float *src = (const float *)in->data + n * positions * c;
  float *dst = (float *)self->output->data + n * positions * c;
  double *prefix = self->prefix + (int64_t)task * (c + 1);
  const int64_t half = obj->local_size / 2;
  const float a = obj->alpha / (float)obj->local_size;
  for (int64_t p = p0; p < p1; ++p) {
    const float *x = src + p * position_step;
    prefix[0] = 0.0;
    for (int64_t j = 0; j < c; ++j) prefix[j + 1] = prefix[j] + (double)(x[j * channel_step] * x[j * channel_step]);
    for (int64_t j = 0; j < c; ++j) {
      const int64_t hi = j + half < c - 1 ? j + half : c - 1, lo = j - half > 0 ? j - half : 0;
      const double window = prefix[hi + 1] - prefix[lo];
      const double d = pow((double)a * window + (double)obj->kappa, (double)obj->beta);
      dst[p * position_step + j * channel_step] = x[j * channel_step] / (float)d;
    }
  }
  return FEN_DNN_OK;
}

fen_dnn_Result addLayer(fen_dnn_DnnNet *net, const char *name, const char *type, const char *desc, fen_dnn_DnnLayer **layer) {
  *layer = fen_dnn_DnnNet_addLayer(net, name, type);
  return *layer ? fen_dnn_DnnLayer_setRoutineDesc(*layer, desc) : FEN_DNN_ERROR_MALLOC;
}

}  // namespace

void *fen_dnn_create_DnnRoutineLRNCpuNaive(fen_dnn_Env *env) { return createObject<Across>(env, FEN_DNN_LOG_SOURCE); }
fen_dnn_Result fen_dnn_destroy_DnnRoutineLRNCpuNaive(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineLRNCpuNaive_cleanup);
}
fen_dnn_Result fen_dnn_DnnRoutineLRNCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine) {
  Across *self = (Across *)object;
  freePrefix(self);
  resetObject(self);
  bind(self, routine);
  return !self->obj || self->obj->is_within_ch ? FEN_DNN_ERROR_UNSUPPORTED : FEN_DNN_OK;
}
fen_dnn_Result fen_dnn_DnnRoutineLRNCpuNaive_cleanup(void *object) {
  Across *self = (Across *)object;
  freePrefix(self);
  resetObject(self);
  return FEN_DNN_OK;
}
fen_dnn_Result fen_dnn_DnnRoutineLRNCpuNaive_compile(void *object, fen_dnn_DnnForward *forward) {
  Across *self = (Across *)object;
  fen_dnn_Result ret = takeBlobs(self->layer, &self->input, &self->output);
  ret |= fen_dnn_DnnForward_clear(forward);
  if (ret) return ret;
  FEN_DNN_CHECK_RETURN(self->env, self->input->dtype != FEN_DNN_DTYPE_FLOAT32 || self->output->dtype != FEN_DNN_DTYPE_FLOAT32 ||
                                      self->input->num != self->output->num,
                       FEN_DNN_ERROR_UNSUPPORTED);
  self->positions_per_task = kPositionsPerTask;
  const int64_t c = self->input->shape[self->input->rank - 1];
  const int64_t tasks = self->input->shape[0] * taskNum(self->obj->positions, kPositionsPerTask);
  FEN_DNN_CHECK_RETURN(self->env, tasks > INT32_MAX, FEN_DNN_ERROR_STATE);
  freePrefix(self);
  self->prefix = (double *)fen_dnn_Env_malloc(self->env, tasks * (c + 1) * (int64_t)sizeof(double));
  if (!self->prefix) return FEN_DNN_ERROR_MALLOC;
  return fen_dnn_DnnForward_append(forward, NULL, acrossForward, NULL, (int32_t)tasks);
}

void *fen_dnn_create_DnnRoutineLRNWithinChCpuNaive(fen_dnn_Env *env) { return createObject<Within>(env, kWithinSource); }
fen_dnn_Result fen_dnn_destroy_DnnRoutineLRNWithinChCpuNaive(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineLRNWithinChCpuNaive_cleanup);
}
fen_dnn_Result fen_dnn_DnnRoutineLRNWithinChCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine) {
  Within *self = (Within *)object;
  resetObject(self);
  bind(self, routine);
  const fen_dnn_DnnLayerLRN *obj = self->obj;
  if (!obj || !obj->is_within_ch || !obj->input || obj->input->rank != 4) return FEN_DNN_ERROR_UNSUPPORTED;
  fen_dnn_DnnNet *net = fen_dnn_DnnRoutine_enableChildNet(routine);
  FEN_DNN_CHECK_RETURN_FROM(self->env, kWithinSource, NULL == net, FEN_DNN_ERROR_MALLOC);
  fen_dnn_DnnLayer *source, *square, *ave_pool, *pow, *product, *sink;
  fen_dnn_Result ret = addLayer(net, "source", "source", "cpu/naive", &source);
  ret |= addLayer(net, "square", "pow", "cpu/naive/1input", &square);
  ret |= addLayer(net, "ave_pool", "ave_pool2", "cpu/naive", &ave_pool);
  ret |= addLayer(net, "pow", "pow", "cpu/naive/1input", &pow);
  ret |= addLayer(net, "product", "mul", "cpu/naive", &product);
  ret |= addLayer(net, "sink", "sink", "cpu/naive", &sink);
  FEN_DNN_CHECK_RETURN_FROM(self->env, kWithinSource, !source || !square || !ave_pool || !pow || !product || !sink,
                            FEN_DNN_ERROR_MALLOC);
  ret |= fen_dnn_Params_addInt32s(&source->params, "shape", 4, obj->input->shape);
  ret |= fen_dnn_Params_addReal(&square->params, "power", 2.0);
  ret |= fen_dnn_Params_addReal(&ave_pool->params, "pool_size", obj->local_size);
  ret |= fen_dnn_Params_addReal(&ave_pool->params, "strides", 1);
  ret |= fen_dnn_Params_addText(&ave_pool->params, "padding", "caffe");
  ret |= fen_dnn_Params_addReal(&ave_pool->params, "pads", (obj->local_size - 1) / 2);
  ret |= fen_dnn_Params_addReal(&pow->params, "power", -(double)obj->beta);
  ret |= fen_dnn_Params_addReal(&pow->params, "scale", obj->alpha);
  ret |= fen_dnn_Params_addReal(&pow->params, "shift", obj->kappa);
  ret |= fen_dnn_DnnLayer_connect(source, 0, square, 0) | fen_dnn_DnnLayer_connect(square, 0, ave_pool, 0);
  ret |= fen_dnn_DnnLayer_connect(ave_pool, 0, pow, 0) | fen_dnn_DnnLayer_connect(source, 0, product, 0);
  ret |= fen_dnn_DnnLayer_connect(pow, 0, product, 1) | fen_dnn_DnnLayer_connect(product, 0, sink, 0);
  return ret;
}
fen_dnn_Result fen_dnn_DnnRoutineLRNWithinChCpuNaive_cleanup(void *object) { return cleanupObject<Within>(object); }
fen_dnn_Result fen_dnn_DnnRoutineLRNWithinChCpuNaive_compile(void *, fen_dnn_DnnForward *) { return FEN_DNN_OK; }

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_LRNCpuNaive = {
    fen_dnn_create_DnnRoutineLRNCpuNaive,            fen_dnn_destroy_DnnRoutineLRNCpuNaive,
    fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe, fen_dnn_DnnRoutineLRNCpuNaive_init,
    fen_dnn_DnnRoutineLRNCpuNaive_cleanup,           fen_dnn_DnnRoutineLRNCpuNaive_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_LRNWithinChCpuNaive = {
    fen_dnn_create_DnnRoutineLRNWithinChCpuNaive,    fen_dnn_destroy_DnnRoutineLRNWithinChCpuNaive,
    fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe, fen_dnn_DnnRoutineLRNWithinChCpuNaive_init,
    fen_dnn_DnnRoutineLRNWithinChCpuNaive_cleanup,   fen_dnn_DnnRoutineLRNWithinChCpuNaive_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
