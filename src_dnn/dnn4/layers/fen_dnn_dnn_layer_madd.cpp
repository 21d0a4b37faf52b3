// "madd": y = x * scale + bias with weights over the input's trailing axes,
// an optional ReLU after; computed in place.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/layers/fen_dnn_dnn_layer_madd"
#include <stdio.h>

#include "fen_dnn_dnn_layers_eltwise.h"
#include "fen_dnn_tensor_mgr.h"

using fen_dnn_layers::fullNameOf;

namespace {

// The rank is 0, 1 or the input's minus one, and the extents are the
// input's last ones.
bool fitsInput(const fen_dnn_Tensor *w, const fen_dnn_Tensor *in) {
  if (!(w->rank <= 1 || w->rank == in->rank - 1) || w->rank > in->rank) return false;
  for (int32_t i = 1; i <= w->rank; ++i)
    if (w->shape[w->rank - i] != in->shape[in->rank - i]) return false;
  return true;
}

void logShape(fen_dnn_Env *env, const char *label, const fen_dnn_Tensor *t) {
  char text[8 * 13 + 1] = "";
  for (int32_t i = 0, n = 0; i < t->rank; ++i) n += snprintf(text + n, sizeof text - (size_t)n, "%s%d", i ? ", " : "", t->shape[i]);
  FEN_DNN_LOG(env, FEN_DNN_LOG_ERROR, "    %s: [%s]\n", label, text);
}

fen_dnn_Result checkWeight(fen_dnn_DnnLayerMadd *self, const fen_dnn_Tensor *w, const char *name) {
  if (!w || fitsInput(w, self->input)) return FEN_DNN_OK;
  FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerMadd_init(): weight %s.%s is inconsistent with the input.\n",
              fullNameOf(self->layer), name);
  logShape(self->env, "input", self->input);
  logShape(self->env, name, w);
  return FEN_DNN_ERROR_STATE;
}

// The block of the input one weight repeats over (see the header).
fen_dnn_Result weightBlock(const fen_dnn_DnnLayerMadd *self, const fen_dnn_Tensor *w, int32_t *rank, int32_t *shape) {
  const fen_dnn_Tensor *in = self->input;
  const int32_t a = in->rank, r = w->rank;
  const int32_t input_rank = a, weight_rank = r;
  FEN_DNN_CHECK_RETURN(self->env, input_rank < weight_rank, FEN_DNN_ERROR_STATE);
  int64_t product = 1;
  for (int32_t i = 0; i < r; ++i) {
    const int32_t wi = w->shape[r - 1 - i], di = in->shape[a - 1 - i];
    if (wi != 1 && wi != di) {
      FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "%s (%s) has weight of invalid shape.\n",
                  fen_dnn_layers::nameOf(self->layer), fen_dnn_layers::typeOf(self->layer));
      return FEN_DNN_ERROR_STATE;
    }
    product *= di;
  }
  int32_t j = r;
  int32_t n = a - 1 - r;
  if (n >= 1 && product == 1) {
    ++j;
    while (in->shape[n] == 1 && n - 1 >= 1) {
      --n;
      ++j;
    }
  }
  *rank = j;
  for (int32_t i = 0; i < j; ++i) shape[i] = in->shape[a - j + i];
  return FEN_DNN_OK;
}

// "prefix(d0,d1,...)": the shape text after the prefix; no "(" is rank 0.
bool layoutShape(const char *format, const char *prefix, int32_t *rank, int32_t *shape) {
  const size_t n = strlen(prefix);
  if (strncmp(format, prefix, n) != 0) return false;
  const char *open = strchr(format + n, '(');
  if (!open) {
    *rank = 0;
    return format[n] == '\0';
  }
  if (open != format + n) return false;
  return fen_dnn_Dnn_static_textToShape(rank, shape, open) == FEN_DNN_OK;
}

fen_dnn_Result quantise(fen_dnn_Env *env, fen_dnn_Tensors *set, const fen_dnn_Tensor *src, int32_t qmode) {
  fen_dnn_Tensor *optimized = fen_dnn_Tensors_add(set);
  FEN_DNN_CHECK_RETURN(env, !optimized, FEN_DNN_ERROR_MALLOC);
  fen_dnn_Result ret = fen_dnn_Tensor_format(optimized, FEN_DNN_DTYPE_QINT8, src->rank, src->shape);
  ret |= ret ? FEN_DNN_OK : fen_dnn_Tensor_initQuant(optimized, qmode, -1);
  ret |= ret ? FEN_DNN_OK : fen_dnn_Tensor_calcQuant(optimized, src);
  return ret | (ret ? FEN_DNN_OK : fen_dnn_Tensor_castFloat32ToQuant(optimized, src));
}

}  // namespace

void *fen_dnn_create_DnnLayerMadd(fen_dnn_Env *env) {
  fen_dnn_DnnLayerMadd *self = fen_dnn_layers::createObject<fen_dnn_DnnLayerMadd>(env, FEN_DNN_LOG_SOURCE);
  if (self) self->relu_max_value = -1.0f;
  return self;
}

fen_dnn_Result fen_dnn_destroy_DnnLayerMadd(fen_dnn_Env *env, void *object) {
  return fen_dnn_layers::destroyObject(env, object, fen_dnn_DnnLayerMadd_cleanup);
}

const char *fen_dnn_DnnLayerMadd_getDefaultParams(void) { return "{'has_relu': false, 'relu_max_value': -1.0}"; }

fen_dnn_Result fen_dnn_DnnLayerMadd_init(void *object, fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnLayerMadd *self = (fen_dnn_DnnLayerMadd *)object;
  fen_dnn_DnnLayerMadd_cleanup(self);
  self->layer = layer;
  if (layer->input_num != 1) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerMadd_parse(): %s doesn't have just one input.\n", fullNameOf(layer));
    return FEN_DNN_ERROR_STATE;
  }
  self->input = fen_dnn_DnnLayer_getInput(layer, 0);
  if (!self->input) return FEN_DNN_ERROR_STATE;
  fen_dnn_Result ret = fen_dnn_DnnLayer_enableOutput(layer, 0, FEN_DNN_DTYPE_GENERIC, self->input->rank, self->input->shape);
  if (ret) return ret;
  self->output = fen_dnn_DnnLayer_getOutput(layer, 0);
  const fen_dnn_Params *params = fen_dnn_DnnLayer_getParams(layer);
  self->has_relu = fen_dnn_Param_getBool(fen_dnn_Params_find(params, "has_relu")) ? 1 : 0;
  self->relu_max_value = (float)fen_dnn_Param_getReal(fen_dnn_Params_find(params, "relu_max_value"));
  self->scale = fen_dnn_DnnLayer_findWeight(layer, "scale");
  self->bias = fen_dnn_DnnLayer_findWeight(layer, "bias");
  if (checkWeight(self, self->scale, "scale") || checkWeight(self, self->bias, "bias")) return FEN_DNN_ERROR_STATE;
  ret |= fen_dnn_DnnLayer_setInplace(layer, 0, 0, 0);
  ret |= fen_dnn_DnnLayer_setOps(layer, 2 * self->input->num);
  if (self->has_relu) {
    self->output->has_minv = 1;
    self->output->minv = 0.0f;
    if (self->relu_max_value > 0.0f) {
      self->output->has_maxv = 1;
      self->output->maxv = self->relu_max_value;
    }
  }
  return ret;
}

fen_dnn_Result fen_dnn_DnnLayerMadd_cleanup(void *object) {
  fen_dnn_DnnLayerMadd *self = (fen_dnn_DnnLayerMadd *)object;
  fen_dnn_layers::resetObject(self);
  self->relu_max_value = -1.0f;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnLayerMadd_calcWeightBroadcastShape(const fen_dnn_DnnLayerMadd *self, int32_t *count, int32_t *rank,
                                                            int32_t *shape) {
  *rank = 0;
  *count = 1;
  memset(shape, 0, sizeof(int32_t) * 8);
  if (!self->input) return FEN_DNN_ERROR_STATE;
  int32_t scale_block = 0, bias_block = 0, scale_shape[8] = {0}, bias_shape[8] = {0};
  fen_dnn_Result ret = FEN_DNN_OK;
  if (self->scale) ret |= weightBlock(self, self->scale, &scale_block, scale_shape);
  if (self->bias) ret |= weightBlock(self, self->bias, &bias_block, bias_shape);
  // On equal ranks the bias's block, unless there is no bias.
  const int32_t scale_rank = self->scale ? self->scale->rank : 0, bias_rank = self->bias ? self->bias->rank : 0;
  const bool scale_wins = scale_rank > bias_rank || (scale_rank == bias_rank && !self->bias);
  *rank = scale_wins ? scale_block : bias_block;
  memcpy(shape, scale_wins ? scale_shape : bias_shape, sizeof(int32_t) * 8);
  for (int32_t i = 0; i < *rank; ++i) *count *= shape[i];
  return ret;
}

fen_dnn_Result fen_dnn_DnnLayerMadd_optimizeWeight(void *object, fen_dnn_Tensors *optimized, const char *weight_name,
                                                  const char *format) {
  fen_dnn_DnnLayerMadd *self = (fen_dnn_DnnLayerMadd *)object;
  const bool is_scale = strcmp(weight_name, "scale") == 0;
  if (!is_scale && strcmp(weight_name, "bias") != 0) return FEN_DNN_ERROR_UNSUPPORTED;
  fen_dnn_Tensor *weight = is_scale ? self->scale : self->bias;
  if (!weight) return FEN_DNN_ERROR_STATE;
  int32_t rank = 0, shape[8] = {0};
  const char *layout = format ? format : "";
  if (!layout[0] || strcmp(layout, "float32") == 0) return fen_dnn_Tensors_copyTensor(optimized, weight);
  // qint8 forms: from the weight or from its broadcast.
  const struct {
    const char *prefix;
    int32_t qmode;
    bool bcast;
  } kQuantised[] = {{"qint8", FEN_DNN_QMODE_PER_TENSOR_SYMMETRIC, false},
                    {"qint8_pairwise", FEN_DNN_QMODE_PER_TENSOR_SYMMETRIC | FEN_DNN_QMODE_PAIRWISE, false},
                    {"qint8_bcast", FEN_DNN_QMODE_PER_TENSOR_SYMMETRIC, true},
                    {"qint8_pairwise_bcast", FEN_DNN_QMODE_PER_TENSOR_SYMMETRIC | FEN_DNN_QMODE_PAIRWISE, true}};
  for (const auto &q : kQuantised) {
    if (q.bcast ? !layoutShape(layout, q.prefix, &rank, shape) : strcmp(layout, q.prefix) != 0) continue;
    if (!q.bcast) return quantise(self->env, optimized, weight, q.qmode);
    fen_dnn_Tensor *broadcast = fen_dnn_Tensors_add(optimized);
    FEN_DNN_CHECK_RETURN(self->env, !broadcast, FEN_DNN_ERROR_MALLOC);
    fen_dnn_Result ret = fen_dnn_Tensor_broadcast(broadcast, weight, rank, shape);
    ret |= ret ? FEN_DNN_OK : quantise(self->env, optimized, broadcast, q.qmode);
    return ret | fen_dnn_Tensors_erase(optimized, 0);
  }
  // float32 and float16 forms: the float32 tensor, cast when asked.
  const bool half = strncmp(layout, "float16", 7) == 0;
  if (!half && strncmp(layout, "float32", 7) != 0) return FEN_DNN_ERROR_PARAM;
  const char *form = layout + 7;
  fen_dnn_Tensor *tensor = NULL;
  fen_dnn_Result ret = FEN_DNN_OK;
  if (!form[0]) {
    ret = fen_dnn_Tensors_copyTensor(optimized, weight);
  } else if (strcmp(form, "_chw") == 0) {
    FEN_DNN_CHECK_RETURN(self->env, 3 != fen_dnn_Tensor_getRank(weight), FEN_DNN_ERROR_STATE);
    tensor = fen_dnn_Tensors_add(optimized);
    FEN_DNN_CHECK_RETURN(self->env, !tensor, FEN_DNN_ERROR_MALLOC);
    const int32_t axes[3] = {2, 0, 1};
    ret = fen_dnn_Tensor_transpose(tensor, weight, axes);
  } else if (layoutShape(layout, half ? "float16_bcast" : "float32_bcast", &rank, shape)) {
    tensor = fen_dnn_Tensors_add(optimized);
    FEN_DNN_CHECK_RETURN(self->env, !tensor, FEN_DNN_ERROR_MALLOC);
    ret = fen_dnn_Tensor_broadcast(tensor, weight, rank, shape);
  } else {
    return FEN_DNN_ERROR_PARAM;
  }
  if (!ret && half) ret = fen_dnn_Tensors_cast(optimized, FEN_DNN_DTYPE_FLOAT16, optimized);
  return ret;
}

const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_madd = {
    fen_dnn_create_DnnLayerMadd, fen_dnn_destroy_DnnLayerMadd, fen_dnn_DnnLayerMadd_getDefaultParams,
    fen_dnn_DnnLayerMadd_init,   fen_dnn_DnnLayerMadd_cleanup, fen_dnn_DnnLayerMadd_optimizeWeight};
