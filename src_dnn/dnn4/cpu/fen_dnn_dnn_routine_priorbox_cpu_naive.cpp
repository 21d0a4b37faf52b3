// PriorBoxCpuNaive: one task writes image 0's prior boxes and copies them
// to every further image.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/cpu/fen_dnn_dnn_routine_priorbox_cpu_naive"
#include <string.h>

#include "fen_dnn_dnn_routines_detect.h"

using namespace fen_dnn_routines;

typedef fen_dnn_DnnRoutinePriorBoxCpuNaive Self;

void *fen_dnn_create_DnnRoutinePriorBoxCpuNaive(fen_dnn_Env *env) { return createObject<Self>(env, FEN_DNN_LOG_SOURCE); }
fen_dnn_Result fen_dnn_destroy_DnnRoutinePriorBoxCpuNaive(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutinePriorBoxCpuNaive_cleanup);
}
fen_dnn_Result fen_dnn_DnnRoutinePriorBoxCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine) {
  return initObject<Self>(object, routine);
}
fen_dnn_Result fen_dnn_DnnRoutinePriorBoxCpuNaive_cleanup(void *object) { return cleanupObject<Self>(object); }

fen_dnn_Result fen_dnn_DnnRoutinePriorBoxCpuNaive_compile(void *object, fen_dnn_DnnForward *forward) {
  Self *self = (Self *)object;
  fen_dnn_Result ret = takeBlobs(self->layer, &self->input, &self->output);
  if (ret) return ret;
  const fen_dnn_Tensor *in = self->input, *out = self->output;
  FEN_DNN_CHECK_RETURN(self->env, out->dtype != FEN_DNN_DTYPE_FLOAT32, FEN_DNN_ERROR_UNSUPPORTED);
  FEN_DNN_CHECK_RETURN(self->env, in->rank != 4 || out->num != (int64_t)out->shape[0] * in->shape[1] * in->shape[2] * self->obj->num_priors * 8,
                       FEN_DNN_ERROR_STATE);
  ret = fen_dnn_DnnForward_clear(forward);
  return ret ? ret : fen_dnn_DnnForward_append(forward, NULL, fen_dnn_DnnRoutinePriorBoxCpuNaive_forward, NULL, 1);
}

fen_dnn_Result fen_dnn_DnnRoutinePriorBoxCpuNaive_forward(void *object, int32_t, fen_dnn_DnnForwardArg *) {
  const Self *self = (const Self *)object;
  const fen_dnn_DnnLayerPriorBox *obj = self->obj;
  const int32_t h = self->input->shape[1], w = self->input->shape[2];
  // The image size counts in whole pixels.
  const float iw = (float)(int32_t)obj->img_w, ih = (float)(int32_t)obj->img_h;
  const float sx = iw / (float)w, sy = ih / (float)h;
  float *row = (float *)self->output->data;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const float cx = sx * ((float)x + 0.5f), cy = sy * ((float)y + 0.5f);
      for (int32_t k = 0; k < obj->num_priors; ++k, row += 8) {
        const float bw = obj->box_widths[k], bh = obj->box_heights[k];
        row[0] = (cx - 0.5f * bw) / iw;
        row[1] = (cy - 0.5f * bh) / ih;
        row[2] = (cx + 0.5f * bw) / iw;
        row[3] = (cy + 0.5f * bh) / ih;
        if (obj->clips) {
          for (int32_t i = 0; i < 4; ++i) row[i] = row[i] < 0 ? 0.0f : (row[i] < 1 ? row[i] : 1.0f);
        }
        memcpy(row + 4, obj->variances, sizeof obj->variances);
      }
    }
  }
  const int64_t image = (int64_t)h * w * obj->num_priors * 8;
  const float *first = (const float *)self->output->data;
  for (int32_t b = 1; b < self->output->shape[0]; ++b) memcpy(row + (b - 1) * image, first, (size_t)image * sizeof(float));
  return FEN_DNN_OK;
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_PriorBoxCpuNaive = {
    fen_dnn_create_DnnRoutinePriorBoxCpuNaive,      fen_dnn_destroy_DnnRoutinePriorBoxCpuNaive,
    fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe, fen_dnn_DnnRoutinePriorBoxCpuNaive_init,
    fen_dnn_DnnRoutinePriorBoxCpuNaive_cleanup,     fen_dnn_DnnRoutinePriorBoxCpuNaive_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
