// The integer arithmetic the 8-bit routines share: rounding half away from
// zero with saturation, and the requantisation of an accumulator.
#pragma once

#include <math.h>
#include <stdint.h>

#include "fen_dnn_dnn_routine_conv_tool.h"

namespace fen_dnn_routines {

// v + 0.5 for a positive v, v - 0.5 otherwise, truncated toward zero and
// saturated to int32 (NaN gives 0).
inline int32_t roundToInt32(double v) {
  if (v != v) return 0;
  const double r = v > 0 ? v + 0.5 : v - 0.5;
  if (r >= 2147483647.0) return INT32_MAX;
  if (r <= -2147483648.0) return INT32_MIN;
  return (int32_t)r;
}

// The same in single precision (the sum is rounded to float first).
inline int32_t roundToInt32f(float v) {
  if (v != v) return 0;
  const float r = v > 0.0f ? v + 0.5f : v - 0.5f;
  if (r >= 2147483647.0f) return INT32_MAX;
  if (r <= -2147483648.0f) return INT32_MIN;
  return (int32_t)r;
}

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

}  // namespace fen_dnn_routines
