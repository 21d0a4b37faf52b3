// Rotation and ring helpers shared by the two motion back ends (internal).
#pragma once

#include "core/fen_check.h"
#include "core/fen_raw_double.h"
#include "ms_motion_detector/fen_ms_motion_detector_types.h"
#include "ms_sensor_manager/fen_ms_sensor_manager_internal.h"
#include "mvec_detect_multi2/fen_mvec_detect_multi2.h"
#include "mvec_detect_multi2/fen_mvec_detect_multi2_shrink.h"

// Frames a query may look back; the history rings hold one more.
#define FEN_MS_MOTION_DETECTOR_MAX_DELAY 64
// Reference frames and feature points of each feature detector.
#define FEN_MS_MOTION_DETECTOR_REF_NUM 3
#define FEN_MS_MOTION_DETECTOR_FEAT_PNTS_NUM 128
// Entries of the per-accuracy tables.
#define FEN_MS_MOTION_DETECTOR_ACCURACY_NUM 9

namespace fen_ms {

const fen_Int32 kHistoryNum = FEN_MS_MOTION_DETECTOR_MAX_DELAY + 1;

inline bool accuracyValid(fen_Int32 accuracy) { return accuracy >= 0 && accuracy < FEN_MS_MOTION_DETECTOR_ACCURACY_NUM; }

inline fen_Mvec8Real mvecOf(double m0, double m1, double m2, double m3, double m4, double m5, double m6, double m7,
                            double m8) {
  return fen_Mvec8Real{{m0, m1, m2, m3, m4, m5, m6, m7, m8}, {0.0, 0.0, 0.0}};
}
inline fen_Mvec8Real identityMvec() { return mvecOf(1, 0, 0, 0, 1, 0, 0, 0, 1); }
inline fen_Mvec8Real translation(double x, double y) { return mvecOf(1, 0, x, 0, 1, y, 0, 0, 1); }
// Scaling by k about the point (cx, cy).
inline fen_Mvec8Real scalingAbout(double k, double cx, double cy) {
  return mvecOf(k, 0, cx - k * cx, 0, k, cy - k * cy, 0, 0, 1);
}

// a . b (b applied first).
inline fen_Mvec8Real mul(const fen_Mvec8Real &a, const fen_Mvec8Real &b) {
  fen_Mvec8Real r;
  fen_Mvec8Real_mult(&r, &a, &b);
  return r;
}

inline double det3(const double *m) {
  return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
}

// K^-1 H K with K = diag(f, f, 1).
inline fen_Mvec8Real uncalibrate(const fen_Mvec8Real &h, double f) {
  const double *m = h.m;
  return mvecOf(m[0], m[1], m[2] / f, m[3], m[4], m[5] / f, m[6] * f, m[7] * f, m[8]);
}

// The rotation quaternion of a frame-centred homography H under focal
// length f: the tilt that moves the optical axis where H moves it, then the
// roll of the first two columns. A non-positive determinant, or a tilt
// sine outside [-1, 1] (clamped), gives what is left of the rotation.
inline fen_MSQuaternion convertMvecToQuat(const fen_Mvec8Real &h, double f) {
  const fen_Mvec8Real n = uncalibrate(h, f);
  const double *m = n.m;
  const double d = det3(m);
  if (!(d > 0)) return quatIdentity();
  const double o = fen_RawDouble_incomplete_pow(d, 1.0 / 3.0);
  const double tx = m[2] / m[8], ty = m[5] / m[8];
  const double rho = fen_RawDouble_sqrt(tx * tx + ty * ty);
  fen_MSQuaternion t = quatIdentity();
  if (rho > 0) {
    const double a = asinClamped(rho), s = fen_RawDouble_sin(a / 2);
    t = fen_MSQuaternion{-ty / rho * s, tx / rho * s, 0.0, fen_RawDouble_cos(a / 2)};
  }
  const double c0x = m[0] / o, c0y = m[3] / o, c0z = m[6] / o;
  const double c1x = m[1] / o, c1y = m[4] / o, c1z = m[7] / o;
  const double n0 = fen_RawDouble_sqrt(c0x * c0x + c0y * c0y + c0z * c0z);
  const double n1 = fen_RawDouble_sqrt(c1x * c1x + c1y * c1y + c1z * c1z);
  const double g = fen_RawDouble_atan2(c0y / n0, c1y / n1);
  if (g != g) return t;
  fen_MSQuaternion r = quatIdentity();
  if (!(g <= 1e-8 && g >= -1e-8)) {
    const double ag = g < 0 ? -g : g, s = fen_RawDouble_sin(ag / 2);
    r = fen_MSQuaternion{0.0, 0.0, g < 0 ? -s : s, fen_RawDouble_cos(ag / 2)};
  }
  return quatMult(t, r);
}

// The quaternion of the rotation vector v (angle |v| about v / |v|; the
// identity for |v| <= 1e-8).
inline fen_MSQuaternion quatFromRotationVector(const double v[3]) {
  const double a = fen_RawDouble_sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (!(a > 1e-8)) return quatIdentity();
  const double s = fen_RawDouble_sin(a / 2);
  return fen_MSQuaternion{v[0] / a * s, v[1] / a * s, v[2] / a * s, fen_RawDouble_cos(a / 2)};
}

// The rotation homography (K R K^-1, focal length f) of the rotation vector v.
inline fen_Mvec8Real homographyOfRotationVector(const double v[3], double f) {
  fen_Mvec8Real out;
  rotationHomography(quatFromRotationVector(v), f, &out);
  return out;
}

inline fen_MSMotionDetector_Angle angleOf(const double v[3]) { return fen_MSMotionDetector_Angle{v[0], v[1], v[2]}; }

// A frame-centred full-resolution homography moved into shrunk pixels of
// ratio r: translations divided by r, perspective terms multiplied by it.
inline void toShrunk(fen_Mvec8Real *p, double r) {
  p->m[2] /= r;
  p->m[5] /= r;
  p->m[6] *= r;
  p->m[7] *= r;
}

// The lens callback of the shrunk frame: the full-resolution callback of
// lens L applied to the point scaled up by r, its result scaled down.
inline fen_Result distortShrunk(const fen_MSMotionDetector_Lens &L, double r, double *p_x, double *p_y, double x,
                                double y) {
  if (L.p_func_distort_coord == nullptr) {
    *p_x = x;
    *p_y = y;
    return FEN_OK;
  }
  const fen_Result ret = L.p_func_distort_coord(L.p_distort_coord, p_x, p_y, r * x, r * y);
  *p_x /= r;
  *p_y /= r;
  return ret;
}

// One of the sensor manager's rolling-shutter grid operations.
typedef fen_Result (*GridOperation)(fen_Renderer2_Params *, fen_Pel *, fen_Int32, fen_Int32, fen_Int64, void *,
                                    fen_MSSensorManager_CalcMotionFunction, void *, fen_MSMotionDetector_LensFunction);

// Runs op on a full-resolution grid with the frame's lens record L: its skew
// times its lens zoom, and its distorting callback for the removal or its
// correcting one for the fabrication.
inline fen_Result runLensGridOperation(GridOperation op, bool removal, fen_Renderer2_Params *p_grid, fen_Pel *p_pel,
                                       fen_Int32 width, fen_Int32 height, const fen_MSMotionDetector_Lens &L,
                                       void *p_arg, fen_MSSensorManager_CalcMotionFunction calc_motion) {
  const fen_Int64 skew = toInt64((double)L.rs_skew * L.zoom_ratio_lens);
  return removal ? op(p_grid, p_pel, width, height, skew, p_arg, calc_motion, L.p_distort_coord, L.p_func_distort_coord)
                 : op(p_grid, p_pel, width, height, skew, p_arg, calc_motion, L.p_correct_coord, L.p_func_correct_coord);
}

// Rings of frame images: each slot constructed and initialised as a UINT8
// image of w x h. releaseImageRing destructs every slot, then frees them.
inline fen_Result releaseImageRing(fen_RingBuffer_Image *ring) {
  fen_Result ret = FEN_OK;
  for (fen_Int32 i = 0; i < ring->size; i++) ret |= fen_destruct_Image(&ring->p_data[i]);
  if (FEN_IS_ERROR(ret)) return ret;
  return fen_ring::release(ring);
}

inline fen_Result initImageRing(fen_RingBuffer_Image *ring, fen_Int32 n, fen_Int32 w, fen_Int32 h) {
  fen_Result ret = releaseImageRing(ring);
  if (FEN_IS_ERROR(ret)) return ret;
  ret = fen_ring::allocate(ring, n);
  if (FEN_IS_ERROR(ret)) return ret;
  for (fen_Int32 i = 0; i < n; i++) fen_construct_Image(&ring->p_data[i], ring->p_env);
  for (fen_Int32 i = 0; i < n; i++) {
    ret = fen_Image_init(&ring->p_data[i], w, h, nullptr, FEN_IMAGE_FORMAT_UINT8);
    if (FEN_IS_ERROR(ret)) return ret;
  }
  return FEN_OK;
}

// The shrinker's recommended ratio for the longer side divided by `divisor`
// (1 when that is below 2). Its refusal (ratios of 36 and more) unchanged.
inline fen_Result shrinkRatioFor(fen_Int32 *p_ratio, fen_Int32 width, fen_Int32 height, fen_Int32 divisor) {
  fen_Int32 s = (width > height ? width : height) / divisor;
  if (s < 2) s = 1;
  return fen_MvecDetectMulti2_Shrink_getRecommendedShrinkRatio(p_ratio, s);
}

// The feature-detector settings both back ends use on their shrunk frames:
// 128 points, the sensitivity, half search and block sizes 2, window 3, no
// base-image or coarsest matching, ratio 1, 600 coarsest pixels, sub-pixel
// matching, the simple half-size shrink, fixed points, the projective model,
// simple SAD, and the horizontal view angle of a width-pixel frame at f_len.
inline fen_Result configureDetector(fen_MvecDetectMulti2 *d, double rel_sens, fen_Int32 width, double f_len) {
  fen_Result ret = FEN_OK;
  const double view_angle = 2.0 * fen_RawDouble_atan2(width / 2.0, f_len) * 180.0 / 3.14159265358979323846;
  FEN_CHECK(ret, fen_MvecDetectMulti2_setMaxFeatPntsNum( d, FEN_MS_MOTION_DETECTOR_FEAT_PNTS_NUM ), L_EXIT);
  FEN_CHECK(ret, fen_MvecDetectMulti2_setReliabilitySensitivity( d, rel_sens ), L_EXIT);
  FEN_CHECK(ret, fen_MvecDetectMulti2_setHalfSearchSize( d, 2 ), L_EXIT);
  FEN_CHECK(ret, fen_MvecDetectMulti2_setHalfBlockMatchSize( d, 2 ), L_EXIT);
  FEN_CHECK(ret, fen_MvecDetectMulti2_setFeatPntWindowSize( d, 3 ), L_EXIT);
  FEN_CHECK(ret, fen_MvecDetectMulti2_setBaseImageMatchingActivated( d, 0 ), L_EXIT);
  FEN_CHECK(ret, fen_MvecDetectMulti2_setCoarsestMatchingActivated( d, 0 ), L_EXIT);
  FEN_CHECK(ret, fen_MvecDetectMulti2_setShrinkRatio( d, 1 ), L_EXIT);
  FEN_CHECK(ret, fen_MvecDetectMulti2_setCoarsestPixsNum( d, 600 ), L_EXIT);
  FEN_CHECK(ret, fen_MvecDetectMulti2_setSubpixelMatchingActivated( d, 1 ), L_EXIT);
  FEN_CHECK(ret, fen_MvecDetectMulti2_setSimpleShrink2ForMvecDetectModeActivated( d, 1 ), L_EXIT);
  FEN_CHECK(ret, fen_MvecDetectMulti2_setAdaptiveFeatPntsActivated( d, 0 ), L_EXIT);
  FEN_CHECK(ret, fen_MvecDetectMulti2_setDof( d, FEN_MVEC_DETECT_MULTI2_DOF_8 ), L_EXIT);
  FEN_CHECK(ret, fen_MvecDetectMulti2_setSimpleSadModeActivated( d, 1 ), L_EXIT);
  FEN_CHECK(ret, fen_MvecDetectMulti2_setViewAngle( d, view_angle, FEN_MVEC_DETECT_MULTI2_VIEW_ANGLE_HORIZONTAL ), L_EXIT);
L_EXIT:
  return ret;
}

}  // namespace fen_ms
