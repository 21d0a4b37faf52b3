// Convolution task manager.
#include "fen_dnn_conv2_task_mgr.h"

#include <stdarg.h>
#include <string.h>

#include "fen_dnn_check.h"
#include "fen_dnn_env.h"

namespace {
constexpr int32_t kMaxUnits = 8;
constexpr int64_t kOpsPerTask = 65536;
}  // namespace

fen_dnn_Result fen_dnn_construct_Conv2TaskMgr(fen_dnn_Conv2TaskMgr *self, fen_dnn_Env *env) {
  if (!self) return FEN_DNN_ERROR_PARAM;
  memset(self, 0, sizeof(*self));
  self->env = env;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_Conv2TaskMgr_cleanup(fen_dnn_Conv2TaskMgr *self) {
  if (!self) return FEN_DNN_OK;
  for (int32_t g = 0; g < self->group_num; ++g) fen_dnn_destroy_Tensor(self->env, self->groups[g].kernel);
  if (self->groups) fen_dnn_Env_free(self->env, self->groups);
  self->groups = NULL;
  self->group_num = self->task_num = self->hout = 0;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_Conv2TaskMgr_init(fen_dnn_Conv2TaskMgr *self, const fen_dnn_Tensor *kernel, int32_t hout, int32_t wout,
                                         int32_t n, ...) {
  if (!self) return FEN_DNN_ERROR_PARAM;
  fen_dnn_Conv2TaskMgr_cleanup(self);
  if (n <= 0 || n > kMaxUnits) return FEN_DNN_ERROR_PARAM;
  int32_t units[kMaxUnits];
  va_list args;
  va_start(args, n);
  for (int32_t i = 0; i < n; ++i) units[i] = va_arg(args, int32_t);
  int32_t type = va_arg(args, int32_t);
  va_end(args);
  if (type != 2) return FEN_DNN_ERROR_UNSUPPORTED;
  if (!kernel || kernel->rank != 4 || kernel->dtype != FEN_DNN_DTYPE_FLOAT32 || !kernel->data || hout <= 0 || wout <= 0)
    return FEN_DNN_ERROR_PARAM;
  for (int32_t i = 0; i < n; ++i) {
    if (units[i] <= 0 || (i && units[i] >= units[i - 1])) return FEN_DNN_ERROR_PARAM;
  }
  if (units[n - 1] != 1) return FEN_DNN_ERROR_PARAM;  // the last width must take every remainder
  const int32_t kh = kernel->shape[0], kw = kernel->shape[1], K = kernel->shape[2], C = kernel->shape[3];
  // Count the groups, then build them.
  int32_t count = 0, left = K;
  for (int32_t i = 0; i < n; ++i) {
    count += left / units[i];
    left %= units[i];
  }
  self->groups = (fen_dnn_Conv2TaskGroup *)fen_dnn_Env_malloc(self->env, (int64_t)count * (int64_t)sizeof(fen_dnn_Conv2TaskGroup));
  FEN_DNN_CHECK_RETURN(self->env, NULL == self->groups, FEN_DNN_ERROR_MALLOC);
  memset(self->groups, 0, (size_t)count * sizeof(fen_dnn_Conv2TaskGroup));
  self->hout = hout;
  const float *src = (const float *)kernel->data;
  int32_t k0 = 0;
  fen_dnn_Result ret = FEN_DNN_OK;
  for (int32_t i = 0; i < n && !ret; ++i) {
    const int32_t w = units[i];
    while (K - k0 >= w && !ret) {
      fen_dnn_Conv2TaskGroup *g = &self->groups[self->group_num];
      g->k0 = k0;
      g->k1 = k0 + w;
      const int64_t per_row = (int64_t)kh * kw * C * w * wout;
      const int64_t rows = per_row > 0 ? kOpsPerTask / per_row : hout;
      g->rows = rows < 1 ? 1 : rows > hout ? hout : (int32_t)rows;
      g->task_num = (hout + g->rows - 1) / g->rows;
      g->first_task = self->task_num;
      g->kernel = fen_dnn_create_Tensor(self->env);
      const int32_t shape[3] = {kh, kw, C * w};
      if (!g->kernel || fen_dnn_Tensor_format(g->kernel, FEN_DNN_DTYPE_FLOAT32, 3, shape)) {
        FEN_DNN_REPORT(self->env, "FEN_DNN_OK != fen_dnn_Tensor_format(group kernel)", "return FEN_DNN_ERROR_MALLOC");
        if (g->kernel) fen_dnn_destroy_Tensor(self->env, g->kernel);
        g->kernel = NULL;
        ret = FEN_DNN_ERROR_MALLOC;
        break;
      }
      float *dst = (float *)g->kernel->data;
      for (int32_t l = 0; l < kh; ++l)
        for (int32_t m = 0; m < kw; ++m)
          for (int32_t c = 0; c < C; ++c)
            for (int32_t j = 0; j < w; ++j)
              dst[(((int64_t)l * kw + m) * C + c) * w + j] =
                  src[(((int64_t)(kh - 1 - l) * kw + (kw - 1 - m)) * K + (k0 + j)) * C + c];
      self->task_num += g->task_num;
      ++self->group_num;
      k0 += w;
    }
  }
  if (ret) fen_dnn_Conv2TaskMgr_cleanup(self);
  return ret;
}

int32_t fen_dnn_Conv2TaskMgr_getTaskNum(const fen_dnn_Conv2TaskMgr *self) { return self ? self->task_num : 0; }

fen_dnn_Result fen_dnn_Conv2TaskMgr_assignTask(const fen_dnn_Conv2TaskMgr *self, fen_dnn_Conv2Task *task, int32_t t, int32_t bytes) {
  if (!self || !task || t < 0 || t >= self->task_num || bytes <= 0) return FEN_DNN_ERROR_PARAM;
  int32_t g = self->group_num - 1;
  while (g > 0 && self->groups[g].first_task > t) --g;
  const fen_dnn_Conv2TaskGroup *grp = &self->groups[g];
  const int32_t band = t - grp->first_task;
  task->kernel = grp->kernel;
  task->group = g;
  task->k0 = grp->k0;
  task->k1 = grp->k1;
  task->w = grp->k1 - grp->k0;
  task->r0 = band * grp->rows;
  task->r1 = (band + 1) * grp->rows < self->hout ? (band + 1) * grp->rows : self->hout;
  task->chunk = bytes / (4 * task->w);
  return FEN_DNN_OK;
}
