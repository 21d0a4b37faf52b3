// RoiPoolCpuNaive: blocks of regions of one image per task.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/cpu/fen_dnn_dnn_routine_roi_pool_cpu_naive"
#include <math.h>

#include "fen_dnn_dnn_routines_pool.h"

using namespace fen_dnn_routines;

typedef fen_dnn_DnnRoutineRoiPoolCpuNaive Self;

namespace {

// A corner: floor(s x + 0.5), the product in float, the rest in double;
// kept within +-2^30 so the integer arithmetic after it cannot overflow.
int64_t corner(float s, float x) {
  const double v = floor((double)(s * x) + 0.5);
  if (!(v == v)) return 0;
  return v > 1073741824.0 ? 1073741824 : v < -1073741824.0 ? -1073741824 : (int64_t)v;
}

inline int64_t clampTo(int64_t v, int64_t hi) { return v < 0 ? 0 : v > hi ? hi : v; }

// floor / ceil of a float bin edge, kept within +-2^30 (NaN as 0).
int64_t edge(float v) {
  if (!(v == v)) return 0;
  return v > 1073741824.0f ? 1073741824 : v < -1073741824.0f ? -1073741824 : (int64_t)v;
}

fen_dnn_Result forward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg) {
  const Self *self = (const Self *)object;
  const fen_dnn_DnnLayerRoiPool *obj = self->obj;
  const fen_dnn_Tensor *f = self->features, *out = self->output;
  const int64_t h = f->shape[1], w = f->shape[2], c = f->shape[3];
  const int64_t r_num = out->shape[1], ph_num = out->shape[2], pw_num = out->shape[3];
  int32_t b;
  int64_t r0, r1;
  if (!taskRange(task, arg->task_num / out->shape[0], self->regions_per_task, r_num, &b, &r0, &r1)) return FEN_DNN_OK;
  const float *src = (const float *)f->data + b * h * w * c;
  const float *regions = (const float *)obj->regions->data + b * r_num * 5;
  const float s = obj->spatial_scale;
  for (int64_t r = r0; r < r1; ++r) {
    const float *rec = regions + r * 5;
    const int64_t x1 = corner(s, rec[1]), y1 = corner(s, rec[2]), x2 = corner(s, rec[3]), y2 = corner(s, rec[4]);
    const float bh = (float)((y2 - y1 > 0 ? y2 - y1 : 0) + 1) / (float)ph_num;
    const float bw = (float)((x2 - x1 > 0 ? x2 - x1 : 0) + 1) / (float)pw_num;
    float *dst = (float *)out->data + (b * r_num + r) * ph_num * pw_num * c;
    for (int64_t k = 0; k < c; ++k) {
      for (int64_t ph = 0; ph < ph_num; ++ph) {
        const int64_t hs = clampTo(y1 + edge(floorf(bh * (float)ph)), h), he = clampTo(y1 + edge(ceilf(bh * (float)(ph + 1))), h);
        for (int64_t pw = 0; pw < pw_num; ++pw) {
          const int64_t ws = clampTo(x1 + edge(floorf(bw * (float)pw)), w), we = clampTo(x1 + edge(ceilf(bw * (float)(pw + 1))), w);
          float m = 0.0f;
          if (he > hs && we > ws) {
            m = src[(hs * w + ws) * c + k];
            for (int64_t y = hs; y < he; ++y) {
              for (int64_t x = ws; x < we; ++x) {
                if (m <= src[(y * w + x) * c + k]) m = src[(y * w + x) * c + k];
              }
            }
          }
          dst[(ph * pw_num + pw) * c + k] = m;
        }
      }
    }
  }
  return FEN_DNN_OK;
}

}  // namespace

void *fen_dnn_create_DnnRoutineRoiPoolCpuNaive(fen_dnn_Env *env) { return createObject<Self>(env, FEN_DNN_LOG_SOURCE); }

fen_dnn_Result fen_dnn_destroy_DnnRoutineRoiPoolCpuNaive(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineRoiPoolCpuNaive_cleanup);
}

fen_dnn_Result fen_dnn_DnnRoutineRoiPoolCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine) {
  return initObject<Self>(object, routine);
}

fen_dnn_Result fen_dnn_DnnRoutineRoiPoolCpuNaive_cleanup(void *object) { return cleanupObject<Self>(object); }

fen_dnn_Result fen_dnn_DnnRoutineRoiPoolCpuNaive_compile(void *object, fen_dnn_DnnForward *forward_record) {
  Self *self = (Self *)object;
  fen_dnn_Result ret = takeBlobs(self->layer, &self->features, &self->output);
  ret |= fen_dnn_DnnForward_clear(forward_record);
  if (ret) return ret;
  fen_dnn_Tensor *regions = fen_dnn_DnnLayer_getInputBlob(self->layer, 1);
  FEN_DNN_CHECK_RETURN(self->env, !regions || !regions->data || regions->num != (int64_t)self->output->shape[0] * self->output->shape[1] * 5,
                       FEN_DNN_ERROR_STATE);
  FEN_DNN_CHECK_RETURN(self->env, self->features->dtype != FEN_DNN_DTYPE_FLOAT32 || regions->dtype != FEN_DNN_DTYPE_FLOAT32 ||
                                      self->output->dtype != FEN_DNN_DTYPE_FLOAT32,
                       FEN_DNN_ERROR_UNSUPPORTED);
  self->obj->regions = regions;
  const int32_t *fs = self->features->shape;
  const int64_t area = (int64_t)fs[1] * fs[2] * fs[3];
  self->regions_per_task = area < 65536 ? (int32_t)(65536 / area) : 1;
  const int64_t tasks = self->output->shape[0] * taskNum(self->output->shape[1], self->regions_per_task);
  FEN_DNN_CHECK_RETURN(self->env, tasks > INT32_MAX, FEN_DNN_ERROR_STATE);
  return fen_dnn_DnnForward_append(forward_record, NULL, forward, NULL, (int32_t)tasks);
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_RoiPoolCpuNaive = {
    fen_dnn_create_DnnRoutineRoiPoolCpuNaive,        fen_dnn_destroy_DnnRoutineRoiPoolCpuNaive,
    fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe, fen_dnn_DnnRoutineRoiPoolCpuNaive_init,
    fen_dnn_DnnRoutineRoiPoolCpuNaive_cleanup,       fen_dnn_DnnRoutineRoiPoolCpuNaive_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
