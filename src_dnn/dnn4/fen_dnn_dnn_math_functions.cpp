// Table exponential and logarithm, the activation functions of fused layers.
#include <math.h>
#include <string.h>

#include "fen_dnn_check.h"
#include "fen_dnn_dnn.h"
#include "fen_dnn_env.h"

namespace {
constexpr int32_t kExpSize = 11328;  // exp(i/64 - 88) for i = 0 .. 11327
constexpr int32_t kExpBias = 5632;   // 88 x 64
constexpr int32_t kLogSize = 4096;
}  // namespace

float fen_dnn_DnnActivationModeDo(int32_t mode, float x) {
  switch (mode) {
    case 1: return x > 0.0f ? x : 0.0f;
    case 2: return x < 0.0f ? x * 0.3f : x;
    case 3: return tanhf(x);
    case 4: return 1.0f / (1.0f + expf(-x));
    case 5: return x < -2.5f ? 0.0f : x > 2.5f ? 1.0f : 0.2f * x + 0.5f;
    default: return x;
  }
}

fen_dnn_Result fen_dnn_construct_DnnExpCalculator(fen_dnn_DnnExpCalculator *calc, fen_dnn_Env *env) {
  if (!calc) return FEN_DNN_ERROR_PARAM;
  memset(calc, 0, sizeof(*calc));
  calc->env = env;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnExpCalculator_initialize(fen_dnn_DnnExpCalculator *calc) {
  if (!calc) return FEN_DNN_ERROR_PARAM;
  fen_dnn_DnnExpCalculator_cleanup(calc);
  calc->table = (float *)fen_dnn_Env_malloc(calc->env, (int64_t)kExpSize * (int64_t)sizeof(float));
  FEN_DNN_CHECK_RETURN(calc->env, NULL == calc->table, FEN_DNN_ERROR_MALLOC);
  calc->size = kExpSize;
  for (int32_t i = 0; i < kExpSize; ++i) calc->table[i] = (float)exp((double)i / 64.0 - 88.0);
  return FEN_DNN_OK;
}

float fen_dnn_DnnExpCalculator_exp_cpu(const fen_dnn_DnnExpCalculator *calc, float x) {
  if (x != x) return x;
  const float s = x >= 0.0f ? 1.0f : -1.0f;
  // 64 |x| is exact in float32 (or infinite); its nearest integer, ties to even.
  const float k = nearbyintf(64.0f * fabsf(x));
  if (s < 0.0f && k >= (float)kExpBias) return 0.0f;
  if (s > 0.0f && k >= 5696.0f) return INFINITY;
  if (!calc || !calc->table) return expf(x);
  const int32_t n = (int32_t)(s * k);
  const float r = x - s * k / 64.0f;
  return (r + 1.0f + r * (r * (r + 3.0f)) * 0.16666667f) * calc->table[n + kExpBias];
}

fen_dnn_Result fen_dnn_DnnExpCalculator_cleanup(fen_dnn_DnnExpCalculator *calc) {
  if (!calc) return FEN_DNN_ERROR_PARAM;
  if (calc->table) fen_dnn_Env_free(calc->env, calc->table);
  calc->table = NULL;
  calc->size = 0;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_construct_DnnLogCalculator(fen_dnn_DnnLogCalculator *calc, fen_dnn_Env *env) {
  if (!calc) return FEN_DNN_ERROR_PARAM;
  memset(calc, 0, sizeof(*calc));
  calc->env = env;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnLogCalculator_initialize(fen_dnn_DnnLogCalculator *calc) {
  if (!calc) return FEN_DNN_ERROR_PARAM;
  fen_dnn_DnnLogCalculator_cleanup(calc);
  calc->a = (float *)fen_dnn_Env_malloc(calc->env, (int64_t)kLogSize * (int64_t)sizeof(float));
  calc->b = (float *)fen_dnn_Env_malloc(calc->env, (int64_t)kLogSize * (int64_t)sizeof(float));
  if (!calc->a || !calc->b) {
    fen_dnn_DnnLogCalculator_cleanup(calc);
    FEN_DNN_REPORT(calc->env, "!calc->a || !calc->b", "return FEN_DNN_ERROR_MALLOC");
    return FEN_DNN_ERROR_MALLOC;
  }
  calc->size = kLogSize;
  calc->scale = 8.2629583e-8f;
  const double eps = ldexp(1.0, -24);
  const double step = (1.0 / kLogSize - eps) * ldexp(1.0, 23);
  for (int32_t i = 0; i < kLogSize; ++i) {
    const double a = log(1.0 + (double)i / kLogSize);
    calc->a[i] = (float)a;
    calc->b[i] = (float)((log(1.0 + (double)(i + 1) / kLogSize - eps) - a) / step);
  }
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnLogCalculator_cleanup(fen_dnn_DnnLogCalculator *calc) {
  if (!calc) return FEN_DNN_ERROR_PARAM;
  if (calc->a) fen_dnn_Env_free(calc->env, calc->a);
  if (calc->b) fen_dnn_Env_free(calc->env, calc->b);
  calc->a = calc->b = NULL;
  calc->scale = 0.0f;
  calc->size = 0;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_construct_DnnRsqrtCalculator(fen_dnn_DnnRsqrtCalculator *calc, fen_dnn_Env *env) {
  if (!calc) return FEN_DNN_ERROR_PARAM;
  calc->env = env;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnRsqrtCalculator_initialize(fen_dnn_DnnRsqrtCalculator *calc) {
  return calc ? FEN_DNN_OK : FEN_DNN_ERROR_PARAM;
}

float fen_dnn_DnnRsqrtCalculator_exp_cpu(const fen_dnn_DnnRsqrtCalculator *calc, float x) {
  if (!(x > 0.0f)) {
    fen_dnn_Env_beginLog(calc ? calc->env : NULL, FEN_DNN_LOG_WARN, NULL, "src_dnn/dnn4/fen_dnn_dnn_math_functions", __LINE__);
    fen_dnn_Env_endLog(calc ? calc->env : NULL, "Input for Rsqrt must be greater than zero. Making output zero.\n");
    return 0.0f;
  }
  uint32_t bits;
  memcpy(&bits, &x, sizeof bits);
  bits = 0x5f3759dfu - (bits >> 1);
  float y;
  memcpy(&y, &bits, sizeof y);
  const float half = x / 2.0f;
  for (int i = 0; i < 3; ++i) y = y * (1.5f - half * y * y);
  return y;
}

fen_dnn_Result fen_dnn_DnnRsqrtCalculator_cleanup(fen_dnn_DnnRsqrtCalculator *calc) {
  return calc ? FEN_DNN_OK : FEN_DNN_ERROR_PARAM;
}
