// float16 conversions: whole groups of four through the processor's
// conversion, the tail through the scalar ties-away form.
#include "fen_dnn_half.h"
#include "fen_dnn_tensor.h"

#if defined(__aarch64__)
#include <arm_neon.h>
#elif defined(__F16C__)
#include <immintrin.h>
#endif

int32_t fen_dnn_float32to16(uint16_t *dst, const float *src, int64_t n) {
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) {
#if defined(__aarch64__)
    vst1_u16(dst + i, vreinterpret_u16_f16(vcvt_f16_f32(vld1q_f32(src + i))));
#elif defined(__F16C__)
    __m128i h = _mm_cvtps_ph(_mm_loadu_ps(src + i), _MM_FROUND_TO_NEAREST_INT);
    _mm_storel_epi64((__m128i *)(dst + i), h);
#else
    for (int k = 0; k < 4; ++k) dst[i + k] = fen_dnn_half::fromFloat<false>(src[i + k]);
#endif
  }
  for (; i < n; ++i) dst[i] = fen_dnn_half::fromFloat<true>(src[i]);
  return 0;
}

int32_t fen_dnn_float16to32(float *dst, const uint16_t *src, int64_t n) {
  for (int64_t i = 0; i < n; ++i) dst[i] = fen_dnn_half::toFloat(src[i]);
  return 0;
}
