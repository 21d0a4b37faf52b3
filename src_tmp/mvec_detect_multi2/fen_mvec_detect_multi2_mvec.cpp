// The polymorphic motion value: operation slots per dof code, lens-aware
// point mappings and the dispatching entry points.
#include <string.h>

#include "mvec/fen_mvec_internal.h"
#include "mvec_detect_multi2/fen_mvec_detect_multi2_mvec.h"

namespace {

typedef fen_MvecDetectMulti2_Mvec Mvec;

enum Kind { kNone, kAffine, kProjective, kRotation };

Kind kindOf(fen_Int32 dof) {
  switch (dof) {
    case 2: case 6: case 14: case 24: return kAffine;
    case 8: case 18: return kProjective;
    case 3: return kRotation;
    default: return kNone;
  }
}

bool ready(const Mvec *m) { return m != nullptr && kindOf(m->type) != kNone && m->setIdentity != nullptr; }

// ---- Slots, one set per kind -------------------------------------------------

template <Kind K>
fen_Result setIdentityOf(Mvec *m) {
  if constexpr (K == kAffine) return fen_Mvec6F32_setIdentity(&m->payload.mvec6);
  if constexpr (K == kProjective) return fen_Mvec8Real_setIdentity(&m->payload.mvec8);
  return fen_MvecDetectMulti2_Quat_setIdentity(&m->payload.quat);
}

template <Kind K>
fen_Result invOf(Mvec *dst, const Mvec *m) {
  if constexpr (K == kAffine) return fen_MvecDetectMulti2_Mvec6F32_inv(&dst->payload.mvec6, &m->payload.mvec6);
  if constexpr (K == kProjective) return fen_Mvec8Real_inv(&dst->payload.mvec8, &m->payload.mvec8);
  return fen_MvecDetectMulti2_Quat_inv(&dst->payload.quat, &m->payload.quat);
}

template <Kind K>
fen_Result multOf(Mvec *dst, const Mvec *a, const Mvec *b) {
  if constexpr (K == kAffine)
    return fen_MvecDetectMulti2_Mvec6F32_mult(&dst->payload.mvec6, &a->payload.mvec6, &b->payload.mvec6);
  if constexpr (K == kProjective) return fen_Mvec8Real_mult(&dst->payload.mvec8, &a->payload.mvec8, &b->payload.mvec8);
  return fen_MvecDetectMulti2_Quat_mult(&dst->payload.quat, &a->payload.quat, &b->payload.quat);
}

template <Kind K>
fen_Result transOf(const Mvec *m, fen_Int32 *p_x, fen_Int32 *p_y, fen_Int32 x, fen_Int32 y, fen_Int32, fen_Int32) {
  if constexpr (K == kAffine) return fen_Mvec6F32_trans(&m->payload.mvec6, p_x, p_y, x, y);
  if constexpr (K == kProjective) return fen_Mvec8Real_trans2D(&m->payload.mvec8, p_x, p_y, x, y);
  return fen_MvecDetectMulti2_Quat_trans(&m->payload.quat, p_x, p_y, x, y);
}

template <Kind K>
fen_Result transF32Of(const Mvec *m, fen_Int32 *p_x, fen_Int32 *p_y, fen_Int32 x, fen_Int32 y, fen_Int32, fen_Int32) {
  if constexpr (K == kAffine) return fen_MvecDetectMulti2_Mvec6F32_transF32(&m->payload.mvec6, p_x, p_y, x, y);
  if constexpr (K == kProjective) return fen_Mvec8Real_trans2DF32(&m->payload.mvec8, p_x, p_y, x, y);
  return fen_MvecDetectMulti2_Quat_transF32(&m->payload.quat, p_x, p_y, x, y);
}

template <Kind K>
fen_Result trans3DF32Of(const Mvec *m, fen_Int32 *p_x, fen_Int32 *p_y, fen_Int32 *p_z, fen_Int32 x0, fen_Int32 y0,
                        fen_Int32 z0) {
  if constexpr (K == kAffine) {
    // The ray's point on the image plane, then the affine map; z is left.
    if (z0 == 0) return FEN_ERROR_PARAM;
    const fen_Int32 x = (fen_Int32)((fen_Int64)x0 * 32768 / z0), y = (fen_Int32)((fen_Int64)y0 * 32768 / z0);
    return fen_MvecDetectMulti2_Mvec6F32_transF32(&m->payload.mvec6, p_x, p_y, x, y);
  }
  if constexpr (K == kProjective) {
    double x, y, z;
    const fen_Result ret =
        fen_Mvec8Real_trans3DReal(&m->payload.mvec8, &x, &y, &z, x0 / 32768.0, y0 / 32768.0, z0 / 32768.0);
    *p_x = fen_mvec::toInt32(x * 32768);
    *p_y = fen_mvec::toInt32(y * 32768);
    *p_z = fen_mvec::toInt32(z * 32768);
    return ret;
  }
  return fen_MvecDetectMulti2_Quat_trans3DF32(&m->payload.quat, p_x, p_y, p_z, x0, y0, z0);
}

// A point through rays: lens correction (image point to ray), the motion's
// ray mapping, lens distortion (ray to image point) or the division by z.
// Integer points go in as x << 15 and come out rounded; Q15 points pass as
// they are.
template <bool kQ15>
fen_Result transLens(const Mvec *m, fen_Int32 *p_x, fen_Int32 *p_y, fen_Int32 x0, fen_Int32 y0, fen_Int32 width,
                     fen_Int32 height) {
  fen_Result ret = FEN_OK;
  fen_Int32 X = kQ15 ? x0 : fen_mvec::wshl(x0, 15), Y = kQ15 ? y0 : fen_mvec::wshl(y0, 15), Z = 0x8000;
  if (m->func_lens_correct != nullptr) ret = m->func_lens_correct(m->p_params_lens_correct, &X, &Y, &Z, X, Y, width, height);
  ret |= m->trans3DF32(m, &X, &Y, &Z, X, Y, Z);
  fen_Int32 x = 0, y = 0;
  if (m->func_lens_distort != nullptr) {
    ret |= m->func_lens_distort(m->p_params_lens_distort, &x, &y, X, Y, Z, width, height);
  } else {
    x = fen_mvec::toInt32((double)X * 32768 / Z);
    y = fen_mvec::toInt32((double)Y * 32768 / Z);
  }
  if (!kQ15) {
    x = fen_mvec::sar(fen_mvec::wadd(x, 0x4000), 15);
    y = fen_mvec::sar(fen_mvec::wadd(y, 0x4000), 15);
  }
  *p_x = x;
  *p_y = y;
  return ret;
}

template <Kind K>
void fillSlots(Mvec *m) {
  m->setIdentity = setIdentityOf<K>;
  m->inv = invOf<K>;
  m->mult = multOf<K>;
  m->trans = transOf<K>;
  m->transF32 = transF32Of<K>;
  m->trans3DF32 = trans3DF32Of<K>;
}

// Resolution changes: the payload forms for affine and projective motions,
// a whole copy for a rotation.
template <typename F6, typename F8>
fen_Result resample(Mvec *dst, const Mvec *src, F6 f6, F8 f8) {
  if (dst == nullptr || !ready(src)) return FEN_ERROR_PARAM;
  switch (kindOf(src->type)) {
    case kAffine: return f6(&dst->payload.mvec6, &src->payload.mvec6);
    case kProjective: return f8(&dst->payload.mvec8, &src->payload.mvec8);
    default:
      if (dst != src) *dst = *src;
      return FEN_OK;
  }
}

}  // namespace

extern "C" {

fen_Result fen_MvecDetectMulti2_Mvec_init(fen_MvecDetectMulti2_Mvec *m, fen_Int32 dof) {
  if (m == nullptr) return FEN_ERROR_PARAM;
  memset(m, 0, sizeof *m);
  m->type = dof;
  switch (kindOf(dof)) {
    case kAffine: fillSlots<kAffine>(m); return FEN_OK;
    case kProjective: fillSlots<kProjective>(m); return FEN_OK;
    case kRotation: fillSlots<kRotation>(m); return FEN_OK;
    default: return FEN_ERROR_PARAM;
  }
}

fen_Result fen_MvecDetectMulti2_Mvec_setLensFunctions(fen_MvecDetectMulti2_Mvec *m, void *p_params_lens_correct,
                                                      fen_MvecDetectMulti2_LensCorrectFunction func_lens_correct,
                                                      void *p_params_lens_distort,
                                                      fen_MvecDetectMulti2_LensDistortFunction func_lens_distort) {
  if (m == nullptr) return FEN_ERROR_PARAM;
  m->p_params_lens_correct = p_params_lens_correct;
  m->func_lens_correct = func_lens_correct;
  m->p_params_lens_distort = p_params_lens_distort;
  m->func_lens_distort = func_lens_distort;
  if (ready(m) && (func_lens_correct != nullptr || func_lens_distort != nullptr)) {
    m->trans = transLens<false>;
    m->transF32 = transLens<true>;
  }
  return FEN_OK;
}

fen_Result fen_MvecDetectMulti2_Mvec_set(fen_MvecDetectMulti2_Mvec *m, const void *p_payload) {
  if (!ready(m) || p_payload == nullptr) return FEN_ERROR_PARAM;
  switch (kindOf(m->type)) {
    case kAffine: memcpy(&m->payload.mvec6, p_payload, sizeof(fen_Mvec6F32)); return FEN_OK;
    case kProjective: memcpy(&m->payload.mvec8, p_payload, sizeof(fen_Mvec8Real)); return FEN_OK;
    default: {
      fen_MvecDetectMulti2_Quat q;
      memcpy(&q, p_payload, 4 * sizeof(double));
      return fen_MvecDetectMulti2_Quat_set(&m->payload.quat, &q);
    }
  }
}

fen_Result fen_MvecDetectMulti2_Mvec_get(const fen_MvecDetectMulti2_Mvec *m, void *p_payload) {
  if (!ready(m) || p_payload == nullptr) return FEN_ERROR_PARAM;
  switch (kindOf(m->type)) {
    case kAffine: memcpy(p_payload, &m->payload.mvec6, sizeof(fen_Mvec6F32)); return FEN_OK;
    case kProjective: memcpy(p_payload, &m->payload.mvec8, sizeof(fen_Mvec8Real)); return FEN_OK;
    default: memcpy(p_payload, &m->payload.quat, 4 * sizeof(double)); return FEN_OK;
  }
}

fen_Result fen_MvecDetectMulti2_Mvec_convertFrom8Real(fen_MvecDetectMulti2_Mvec *m, const fen_Mvec8Real *p) {
  if (!ready(m) || p == nullptr) return FEN_ERROR_PARAM;
  switch (kindOf(m->type)) {
    case kAffine: return fen_MvecDetectMulti2_Mvec8Real_toMvec6F32(&m->payload.mvec6, p);
    case kProjective: m->payload.mvec8 = *p; return FEN_OK;
    default: return fen_MvecDetectMulti2_Quat_setFromMvec8Real(&m->payload.quat, p);
  }
}

fen_Result fen_MvecDetectMulti2_Mvec_setIdentity(fen_MvecDetectMulti2_Mvec *m) {
  if (!ready(m)) return FEN_ERROR_PARAM;
  return m->setIdentity(m);
}

fen_Result fen_MvecDetectMulti2_Mvec_inv(fen_MvecDetectMulti2_Mvec *dst, const fen_MvecDetectMulti2_Mvec *m) {
  if (dst == nullptr || !ready(m)) return FEN_ERROR_PARAM;
  return m->inv(dst, m);
}

fen_Result fen_MvecDetectMulti2_Mvec_mult(fen_MvecDetectMulti2_Mvec *dst, const fen_MvecDetectMulti2_Mvec *a,
                                          const fen_MvecDetectMulti2_Mvec *b) {
  if (dst == nullptr || !ready(a) || !ready(b) || kindOf(a->type) != kindOf(b->type)) return FEN_ERROR_PARAM;
  return a->mult(dst, a, b);
}

fen_Result fen_MvecDetectMulti2_Mvec_trans(const fen_MvecDetectMulti2_Mvec *m, fen_Int32 *p_x, fen_Int32 *p_y,
                                           fen_Int32 x, fen_Int32 y, fen_Int32 width, fen_Int32 height) {
  if (!ready(m) || p_x == nullptr || p_y == nullptr) return FEN_ERROR_PARAM;
  return m->trans(m, p_x, p_y, x, y, width, height);
}

fen_Result fen_MvecDetectMulti2_Mvec_transF32(const fen_MvecDetectMulti2_Mvec *m, fen_Int32 *p_x, fen_Int32 *p_y,
                                              fen_Int32 x, fen_Int32 y, fen_Int32 width, fen_Int32 height) {
  if (!ready(m) || p_x == nullptr || p_y == nullptr) return FEN_ERROR_PARAM;
  return m->transF32(m, p_x, p_y, x, y, width, height);
}

fen_Result fen_MvecDetectMulti2_Mvec_trans3DF32(const fen_MvecDetectMulti2_Mvec *m, fen_Int32 *p_x, fen_Int32 *p_y,
                                                fen_Int32 *p_z, fen_Int32 x, fen_Int32 y, fen_Int32 z) {
  if (!ready(m) || p_x == nullptr || p_y == nullptr || p_z == nullptr) return FEN_ERROR_PARAM;
  return m->trans3DF32(m, p_x, p_y, p_z, x, y, z);
}

fen_Result fen_MvecDetectMulti2_Mvec_output(fen_MvecDetectMulti2_Mvec *dst, const fen_MvecDetectMulti2_Mvec *src,
                                            fen_Int32 ratio, fen_Int32 ox, fen_Int32 oy) {
  return resample(
      dst, src, [&](fen_Mvec6F32 *d, const fen_Mvec6F32 *s) { return fen_MvecDetectMulti2_Mvec6F32_output(d, s, ratio, ox, oy); },
      [&](fen_Mvec8Real *d, const fen_Mvec8Real *s) { return fen_MvecDetectMulti2_Mvec8Real_output(d, s, ratio, ox, oy); });
}

fen_Result fen_MvecDetectMulti2_Mvec_input(fen_MvecDetectMulti2_Mvec *dst, const fen_MvecDetectMulti2_Mvec *src,
                                           fen_Int32 ratio, fen_Int32 ox, fen_Int32 oy) {
  return resample(
      dst, src, [&](fen_Mvec6F32 *d, const fen_Mvec6F32 *s) { return fen_MvecDetectMulti2_Mvec6F32_input(d, s, ratio, ox, oy); },
      [&](fen_Mvec8Real *d, const fen_Mvec8Real *s) { return fen_MvecDetectMulti2_Mvec8Real_input(d, s, ratio, ox, oy); });
}

fen_Result fen_MvecDetectMulti2_Mvec_upscale(fen_MvecDetectMulti2_Mvec *dst, const fen_MvecDetectMulti2_Mvec *src) {
  return resample(dst, src, fen_MvecDetectMulti2_Mvec6F32_upscale, fen_MvecDetectMulti2_Mvec8Real_upscale);
}

fen_Result fen_MvecDetectMulti2_Mvec_setBase(fen_MvecDetectMulti2_Mvec *dst, const fen_MvecDetectMulti2_Mvec *src,
                                             fen_Int32 n) {
  return resample(
      dst, src, [&](fen_Mvec6F32 *d, const fen_Mvec6F32 *s) { return fen_MvecDetectMulti2_Mvec6F32_setBase(d, s, n); },
      [&](fen_Mvec8Real *d, const fen_Mvec8Real *s) { return fen_MvecDetectMulti2_Mvec8Real_setBase(d, s, n); });
}

fen_Result fen_MvecDetectMulti2_Mvec_shiftF32(fen_MvecDetectMulti2_Mvec *dst, const fen_MvecDetectMulti2_Mvec *src,
                                              fen_Int32 dx, fen_Int32 dy) {
  return resample(
      dst, src, [&](fen_Mvec6F32 *d, const fen_Mvec6F32 *s) { return fen_MvecDetectMulti2_Mvec6F32_shiftF32(d, s, dx, dy); },
      [&](fen_Mvec8Real *d, const fen_Mvec8Real *s) { return fen_MvecDetectMulti2_Mvec8Real_shiftF32(d, s, dx, dy); });
}

fen_Result fen_MvecDetectMulti2_Mvec_changeOriginF32(fen_MvecDetectMulti2_Mvec *dst,
                                                     const fen_MvecDetectMulti2_Mvec *src, fen_Int32 ox, fen_Int32 oy) {
  return resample(
      dst, src,
      [&](fen_Mvec6F32 *d, const fen_Mvec6F32 *s) { return fen_MvecDetectMulti2_Mvec6F32_changeOrigin(d, s, ox, oy); },
      [&](fen_Mvec8Real *d, const fen_Mvec8Real *s) {
        return fen_MvecDetectMulti2_Mvec8Real_changeOrigin(d, s, ox / 32768.0, oy / 32768.0);
      });
}

}  // extern "C"
