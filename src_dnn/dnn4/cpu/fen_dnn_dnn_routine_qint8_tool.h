// The integer arithmetic the 8-bit routines share: rounding half away from
// zero with saturation, and the requantisation of an accumulator.
#pragma once

#include <math.h>
#include <stdint.h>

#include "fen_dnn_dnn_routine_conv_tool.h"

namespace fen_dnn_routines {

// v + 0.5 for a positive v, v - 0.5 otherwise (the sum in F, double or
// float), truncated toward zero and saturated to int32 (NaN gives 0).
template <class F>
int32_t roundToInt32(F v) {
  if (v != v) return 0;
  const F r = v > F(0) ? v + F(0.5) : v - F(0.5);
  if (r >= F(2147483647.0)) return INT32_MAX;
  if (r <= F(-2147483648.0)) return INT32_MIN;
  return (int32_t)r;
}

// The most a bias may take in accumulator units: 2^30.
const double kBiasLimit = 1073741824.0;

// round(clamp(v, -limit, limit)), NaN giving 0.
inline int32_t roundClamped(double v, double limit) {
  if (v != v) return 0;
  return roundToInt32(v < -limit ? -limit : v > limit ? limit : v);
}

// An accumulator's code in an output entry: x = m acc - b in float (m the
// accumulator's scale over the output's, b its offset over its scale),
// floor(min(x, 127) + 0.5) for x >= -128, else -128.
inline int8_t requantiseFloor(int32_t acc, float m, float b) {
  const float x = m * (float)acc - b;
  if (!(x >= -128.0f)) return -128;
  return (int8_t)floorf((x < 127.0f ? x : 127.0f) + 0.5f);
}

// The same x rounded half away from zero, clamped to [-128, 127].
inline int8_t requantiseAway(int32_t acc, float m, float b) {
  const float x = m * (float)acc - b;
  float q = x > 0.0f ? x + 0.5f : x - 0.5f;
  if (!(q > -128.0f)) q = -128.0f;
  if (q > 127.0f) q = 127.0f;
  return (int8_t)q;
}

// Wrapping int32 addition (the accumulators are 32-bit registers).
inline int32_t wrapAdd(int32_t a, int32_t b) { return (int32_t)((uint32_t)a + (uint32_t)b); }

// A usable input scale: positive and finite. The 8-bit routines divide by it.
inline bool usableScale(float s) { return s > 0.0f && s <= 3.4028235e38f; }

// The blobs, the kernel in layout and, when the layer has a bias, the bias
// as stored: FEN_DNN_ERROR_STATE after the failed check `missing` when the
// kernel or that bias cannot be had; FEN_DNN_ERROR_UNSUPPORTED after a
// failed check for blobs or a kernel that are not quantised qint8, or a
// bias that is not float32.
template <class T>
fen_dnn_Result takeQint8Operands(T *self, const char *layout, const fen_dnn_Tensor *layer_bias, const char *missing) {
  fen_dnn_Result ret = takeBlobs(self->layer, &self->input, &self->output);
  if (ret) return ret;
  self->kernel = fen_dnn_DnnLayer_optimizeWeight0(self->layer, "kernel", layout);
  self->bias = layer_bias ? fen_dnn_DnnLayer_optimizeWeight0(self->layer, "bias", NULL) : NULL;
  if (NULL == self->kernel || (NULL != layer_bias && NULL == self->bias)) {
    FEN_DNN_REPORT(self->env, missing, "return FEN_DNN_ERROR_STATE");
    return FEN_DNN_ERROR_STATE;
  }
  const bool q8 = self->input->dtype == FEN_DNN_DTYPE_QINT8 && self->output->dtype == FEN_DNN_DTYPE_QINT8 &&
                  self->input->quant_num >= 1 && self->output->quant_num >= 1 && self->kernel->dtype == FEN_DNN_DTYPE_QINT8 &&
                  self->kernel->quant_num >= 1 && (!self->bias || self->bias->dtype == FEN_DNN_DTYPE_FLOAT32);
  FEN_DNN_CHECK_RETURN(self->env, !q8, FEN_DNN_ERROR_UNSUPPORTED);
  return FEN_DNN_OK;
}

}  // namespace fen_dnn_routines
