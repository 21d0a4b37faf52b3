// What the convolution layer types share: padding arithmetic, the fused
// ReLU's parameters and bounds, and the weight-layout builders (shared,
// cast, transposed, cut into channel blocks).
#pragma once

#include <string.h>

#include "fen_dnn_dnn_layers_conv.h"
#include "fen_dnn_tensor_mgr.h"

namespace fen_dnn_layers {

// Total padding of a "same" axis: the kernel's effective extent ek less
// the input's remainder of the stride (less the stride when it divides),
// never negative. same_upper puts the odd pixel at the end, same_lower at
// the start.
inline void samePads(int64_t extent, int64_t ek, int64_t stride, bool lower, int32_t *begin, int32_t *end) {
  const int64_t r = stride > 0 ? extent % stride : 0;
  int64_t total = r ? ek - r : ek - stride;
  if (total < 0) total = 0;
  const int64_t b = lower ? (total + 1) / 2 : total / 2;
  *begin = (int32_t)b;
  *end = (int32_t)(total - b);
}

// A kernel extent k with dilation d covers k + (d - 1)(k - 1) pixels.
inline int64_t effectiveExtent(int64_t k, int64_t d) { return k + (d - 1) * (k - 1); }

// floor(a / b) for b > 0.
inline int64_t floorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Pads (derived for same and valid padding, as given for general) and the
// output extent of one axis of a direct convolution whose kernel covers ek
// pixels: same ceil(X / s); valid and general floor((X + pads - ek) / s) +
// 1, so a kernel wider than the padded input gives no output; causal and
// caffe 0 (not computed by the 2-D types).
inline int64_t convAxis(int32_t padding, int64_t extent, int64_t ek, int64_t s, int32_t *begin, int32_t *end) {
  switch (padding) {
    case FEN_DNN_PADDING_SAME_UPPER:
    case FEN_DNN_PADDING_SAME_LOWER:
      samePads(extent, ek, s, padding == FEN_DNN_PADDING_SAME_LOWER, begin, end);
      return (extent + s - 1) / s;
    case FEN_DNN_PADDING_VALID:
      *begin = *end = 0;
      return floorDiv(extent - ek, s) + 1;
    case FEN_DNN_PADDING_GENERAL:
      return floorDiv(extent + *begin + *end - ek, s) + 1;
    default:
      return 0;
  }
}

// What the 2-D types read: "padding", the four "pads", two "strides" and,
// when asked, two "dilations". The OR of the reads; FEN_DNN_ERROR_PARAM
// for a stride or dilation below 1 (no routine steps by less than a pixel).
inline fen_dnn_Result readConvParams(fen_dnn_DnnLayer *layer, int32_t *padding, int32_t *pads, int32_t *strides,
                                     int32_t *dilations) {
  const fen_dnn_Params *params = fen_dnn_DnnLayer_getParams(layer);
  *padding = fen_dnn_TextToDnnPadding(fen_dnn_Param_getText(fen_dnn_Params_find(params, "padding")));
  fen_dnn_Result ret = fen_dnn_Params_parsePads(params, pads, 4, "pads");
  ret |= fen_dnn_Params_parseInt32s(params, strides, 2, "strides");
  if (dilations) ret |= fen_dnn_Params_parseInt32s(params, dilations, 2, "dilations");
  for (int32_t i = 0; !ret && i < 2; ++i) {
    if (strides[i] < 1 || (dilations && dilations[i] < 1)) ret = FEN_DNN_ERROR_PARAM;
  }
  return ret;
}

// The layer's "has_relu" and "relu_max_value".
inline void readRelu(fen_dnn_DnnLayer *layer, int32_t *has_relu, float *relu_max_value, const char *has_name = "has_relu",
                     const char *max_name = "relu_max_value") {
  const fen_dnn_Params *params = fen_dnn_DnnLayer_getParams(layer);
  *has_relu = fen_dnn_Param_getBool(fen_dnn_Params_find(params, has_name)) ? 1 : 0;
  *relu_max_value = (float)fen_dnn_Param_getReal(fen_dnn_Params_find(params, max_name));
}

// What a 2-D convolution type's init checks before its own geometry, and
// the words of its refusals (formats of the layer's full name; failed NULL
// reports the failed check instead).
struct ConvPrologue {
  const char *source;                // the type's log source
  const char *kernel_names[2];       // tried in turn; the second may be NULL
  int32_t kernel_ranks[2];           // the ranks a kernel may have
  int32_t in_from_end, out_from_end;  // the kernel axes (counted from its end) of C and of the output channels
  bool dilations;                    // the type reads "dilations"
  const char *one_input, *input_rank, *no_kernel, *kernel_shape, *bias_shape, *failed;
};

// The prologue of conv2, depthwise_conv2 and conv2t, in this order: one
// input (one_input), of rank 4 (input_rank), a kernel under one of the
// names (no_kernel) of an allowed rank whose in_from_end extent is the
// input's C (kernel_shape), an optional bias of rank 1 holding the
// kernel's output channels (bias_shape): each FEN_DNN_ERROR_STATE. Then
// padding, pads, strides (dilations) and the fused ReLU; a failed read
// (a stride or dilation below 1) logs failed and returns the OR of the
// reads. self's input, kernel, bias and parameters are set as far as it
// got; *cout gets the output channel count.
template <class T>
fen_dnn_Result readConvPrologue(T *self, fen_dnn_DnnLayer *layer, const ConvPrologue &p, int32_t *cout) {
  const char *name = fullNameOf(layer);
  const char *refusal = NULL;
  const fen_dnn_Tensor *k = NULL;
  if (layer->input_num != 1) {
    refusal = p.one_input;
  } else if (!(self->input = fen_dnn_DnnLayer_getInput(layer, 0)) || self->input->rank != 4) {
    refusal = p.input_rank;
  } else {
    self->kernel = fen_dnn_DnnLayer_findWeight(layer, p.kernel_names[0]);
    if (!self->kernel && p.kernel_names[1]) self->kernel = fen_dnn_DnnLayer_findWeight(layer, p.kernel_names[1]);
    k = self->kernel;
    if (!k) {
      refusal = p.no_kernel;
    } else if ((k->rank != p.kernel_ranks[0] && k->rank != p.kernel_ranks[1]) || k->shape[k->rank - p.in_from_end] != self->input->shape[3]) {
      refusal = p.kernel_shape;
    } else {
      *cout = k->shape[k->rank - p.out_from_end];
      self->bias = fen_dnn_DnnLayer_findWeight(layer, "bias");
      if (self->bias && (self->bias->rank != 1 || self->bias->shape[0] != *cout)) refusal = p.bias_shape;
    }
  }
  if (refusal) {
    fen_dnn_Env_beginLog(self->env, FEN_DNN_LOG_ERROR, NULL, p.source, __LINE__);
    fen_dnn_Env_endLog(self->env, refusal, name);
    return FEN_DNN_ERROR_STATE;
  }
  const fen_dnn_Result ret = readConvParams(layer, &self->padding, self->pads, self->strides, p.dilations ? self->dilations : NULL);
  readRelu(layer, &self->has_relu, &self->relu_max_value);
  if (ret) {
    fen_dnn_Env_beginLog(self->env, FEN_DNN_LOG_ERROR, NULL, p.source, __LINE__);
    if (p.failed) {
      fen_dnn_Env_endLog(self->env, p.failed, name);
    } else {
      fen_dnn_Env_endLog(self->env, "'%s' causes '%s'.\n", "FEN_DNN_OK != ret", "return ret");
    }
  }
  return ret;
}

// The bounds a fused ReLU promises: 0 below, the ceiling above when it is
// positive.
inline void markReluBounds(fen_dnn_Tensor *output, int32_t has_relu, float relu_max_value) {
  if (!output || !has_relu) return;
  output->has_minv = 1;
  output->minv = 0.0f;
  if (relu_max_value > 0.0f) {
    output->has_maxv = 1;
    output->maxv = relu_max_value;
  }
}

// The same dtype as the float32 name's, when the name starts "float16".
inline bool isFloat16(const char *format) { return strncmp(format, "float16", 7) == 0; }

// format is one of names (a NULL-ended list).
inline bool oneOf(const char *format, const char *const *names) {
  for (; *names; ++names) {
    if (strcmp(format, *names) == 0) return true;
  }
  return false;
}

// The set holds the tensor itself (shared), cast to float16 or qint32 when
// dtype says so (FEN_DNN_DTYPE_FLOAT32 keeps it).
inline fen_dnn_Result shareAs(fen_dnn_Tensors *set, const fen_dnn_Tensor *tensor, int32_t dtype) {
  fen_dnn_Result ret = fen_dnn_Tensors_copyTensor(set, tensor);
  if (!ret && dtype != FEN_DNN_DTYPE_FLOAT32) ret = fen_dnn_Tensors_cast(set, dtype, set);
  return ret;
}

// One tensor: the weight with its axes reordered (output axis k = axis
// perm[k] of the weight seen with rank extents, leading 1s added to a
// smaller rank), cast to float16 when asked.
inline fen_dnn_Result addTransposed(fen_dnn_Tensors *set, const fen_dnn_Tensor *weight, const int32_t *perm, int32_t rank,
                                    bool to_float16) {
  fen_dnn_Tensor *dst = fen_dnn_Tensors_add(set);
  if (!dst) return FEN_DNN_ERROR_MALLOC;
  fen_dnn_Result ret;
  if (weight->rank == rank) {
    ret = fen_dnn_Tensor_transpose(dst, weight, perm);
  } else {
    // A view of the weight with the leading extents of 1.
    fen_dnn_Tensor view;
    fen_dnn_construct_Tensor(&view, weight->env);
    int32_t shape[8];
    const int32_t lead = rank - weight->rank;
    for (int32_t i = 0; i < rank; ++i) shape[i] = i < lead ? 1 : weight->shape[i - lead];
    ret = lead < 0 ? FEN_DNN_ERROR_PARAM : fen_dnn_Tensor_copy(&view, weight);
    if (!ret) ret = fen_dnn_Tensor_reshape(&view, rank, shape);
    if (!ret) ret = fen_dnn_Tensor_transpose(dst, &view, perm);
    fen_dnn_Tensor_cleanup(&view);
  }
  if (!ret && to_float16) ret = fen_dnn_Tensors_cast(set, FEN_DNN_DTYPE_FLOAT16, set);
  return ret;
}

// Channel blocks: as many of sizes[0] as fit, then of sizes[1] in what
// remains, and so on; the last size takes whatever is left. fn(first,
// width) for each block in channel order; the OR of its results.
template <class Fn>
fen_dnn_Result forEachBlock(int32_t channels, const int32_t *sizes, int32_t size_num, Fn fn) {
  fen_dnn_Result ret = FEN_DNN_OK;
  int32_t first = 0;
  for (int32_t i = 0; i < size_num && first < channels; ++i) {
    const int32_t b = sizes[i];
    while (channels - first >= b || (i == size_num - 1 && first < channels)) {
      const int32_t w = channels - first >= b ? b : channels - first;
      ret |= fn(first, w);
      first += w;
    }
  }
  return ret;
}

// The weight's float32 data, loaded when stored lazily; NULL for another
// dtype or without data.
inline const float *floatData(const fen_dnn_Tensor *weight) {
  if (!weight || weight->dtype != FEN_DNN_DTYPE_FLOAT32) return NULL;
  if (fen_dnn_Tensor_loadLazy((fen_dnn_Tensor *)weight)) return NULL;
  return (const float *)weight->data;
}

// One float32 tensor per channel block: outer_shape (rank - 1 extents, the
// first rows of the weight), then the block's width, holding channels
// [first, first + w) of each row (the weight's last axis contiguous).
// FEN_DNN_ERROR_UNSUPPORTED for a weight without float32 data;
// FEN_DNN_ERROR_MALLOC for a tensor that cannot be added or shaped.
inline fen_dnn_Result addLastAxisBlocks(fen_dnn_Tensors *set, const fen_dnn_Tensor *weight, const int32_t *sizes,
                                        int32_t size_num, int32_t rank, const int32_t *outer_shape) {
  const float *src = floatData(weight);
  if (!src) return FEN_DNN_ERROR_UNSUPPORTED;
  const int32_t channels = weight->shape[weight->rank - 1];
  int64_t rows = 1;
  for (int32_t i = 0; i < rank - 1; ++i) rows *= outer_shape[i];
  return forEachBlock(channels, sizes, size_num, [&](int32_t first, int32_t w) -> fen_dnn_Result {
    fen_dnn_Tensor *dst = fen_dnn_Tensors_add(set);
    int32_t shape[8];
    memcpy(shape, outer_shape, sizeof(int32_t) * (size_t)(rank - 1));
    shape[rank - 1] = w;
    if (!dst || fen_dnn_Tensor_format(dst, FEN_DNN_DTYPE_FLOAT32, rank, shape)) return FEN_DNN_ERROR_MALLOC;
    float *out = (float *)dst->data;
    for (int64_t r = 0; r < rows; ++r) memcpy(out + r * w, src + r * channels + first, sizeof(float) * (size_t)w);
    return FEN_DNN_OK;
  });
}

// A weight's value range for quantisation: the bounds and the range of
// pair sums.
struct QuantRange {
  float minv, maxv, pairwise_minv, pairwise_maxv;
};

// The range of the whole weight under qmode (its pairwise part under
// PAIRWISE).
inline fen_dnn_Result rangeOf(const fen_dnn_Tensor *weight, int32_t qmode, QuantRange *r) {
  return fen_dnn_Tensor_calcMinvMaxvForQuant(weight, &r->minv, &r->maxv, &r->pairwise_minv, &r->pairwise_maxv, qmode, -1, 0);
}

// dst (already shaped, quantised) gets qmode along axis, its entries from
// range (a per-tensor mode, when given) or measured from src (float32, of
// dst's shape), and src's values quantised. The OR of the steps.
inline fen_dnn_Result quantiseInto(fen_dnn_Tensor *dst, const fen_dnn_Tensor *src, int32_t qmode, int32_t axis,
                                   const QuantRange *range) {
  fen_dnn_Result ret = fen_dnn_Tensor_initQuant(dst, qmode, axis);
  if (ret) return ret;
  if (range && fen_dnn_QMode_isPerTensor(qmode)) {
    dst->has_minv = dst->has_maxv = 1;
    dst->minv = range->minv;
    dst->maxv = range->maxv;
    dst->pairwise_minv = range->pairwise_minv;
    dst->pairwise_maxv = range->pairwise_maxv;
    ret = fen_dnn_Tensor_calcQuantFromMinvMaxv(dst);
  } else {
    ret = fen_dnn_Tensor_calcQuant(dst, src);
  }
  return ret | fen_dnn_Tensor_castFloat32ToQuant(dst, src);
}

// A float32 scratch tensor outside any manager, cleaned by its owner.
struct Scratch {
  fen_dnn_Tensor t;
  explicit Scratch(fen_dnn_Env *env) { fen_dnn_construct_Tensor(&t, env); }
  ~Scratch() { fen_dnn_Tensor_cleanup(&t); }
  Scratch(const Scratch &) = delete;
  Scratch &operator=(const Scratch &) = delete;
  float *format(int32_t rank, const int32_t *shape) {
    return fen_dnn_Tensor_format(&t, FEN_DNN_DTYPE_FLOAT32, rank, shape) ? NULL : (float *)t.data;
  }
};

// The Winograd stages' objects: zero-filled with their helper constructed;
// cleanup zeroes them and cleans the helper up (its result returned).
template <class T>
T *createWinogradLayer(fen_dnn_Env *env, const char *source) {
  T *self = createObject<T>(env, source);
  if (self) fen_dnn_construct_Winograd2(&self->wg, env);
  return self;
}
template <class T>
fen_dnn_Result cleanupWinogradLayer(void *object) {
  T *self = (T *)object;
  const fen_dnn_Result ret = fen_dnn_Winograd2_cleanup(&self->wg);
  resetObject(self);
  fen_dnn_construct_Winograd2(&self->wg, self->env);
  return ret;
}
template <class T>
fen_dnn_Result destroyWinogradLayer(fen_dnn_Env *env, void *object) {
  if (!object) return FEN_DNN_OK;
  const fen_dnn_Result ret = cleanupWinogradLayer<T>(object);
  fen_dnn_Env_free(env, object);
  return ret;
}

}  // namespace fen_dnn_layers
