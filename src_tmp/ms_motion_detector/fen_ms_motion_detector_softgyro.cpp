// The soft-gyro back end: rotation from images alone.
#include "ms_motion_detector/fen_ms_motion_detector_softgyro.h"

#include "core/fen_eprintf.h"
#include "ms_motion_detector/fen_ms_motion_detector_internal.h"
#include "ms_sensor_manager/fen_ms_sensor_manager.h"

using namespace fen_ms;

namespace {

typedef fen_MSMotionDetector_Softgyro Self;

const fen_Int32 kShrinkTarget[FEN_MS_MOTION_DETECTOR_ACCURACY_NUM] = {80, 80, 80, 160, 160, 160, 320, 320, 640};
const double kRelSens[FEN_MS_MOTION_DETECTOR_ACCURACY_NUM] = {0.2, 0.2, 0.2, 0.2, 0.2, 0.2, 0.3, 0.3, 0.6};
const fen_Int32 kGridStep[FEN_MS_MOTION_DETECTOR_ACCURACY_NUM] = {8, 8, 8, 8, 8, 8, 16, 16, 32};
const fen_Int32 kMaxBufferingNum = 4;
const fen_Int32 kMaxBufferingForRings = 62;
const fen_Int64 kGridBytes = 409600;
const fen_Int64 kRingBytes = 129592;
const fen_Int32 kImagesCounted = 7;
const double kTranslationKeep = 0.9375;

bool ready(const Self *self) { return self->frame_count >= 0; }

// The rotation homography of q normalised with w >= 0, focal length f.
fen_Mvec8Real rotationOf(const fen_MSQuaternion &q, double f) {
  fen_Mvec8Real m;
  rotationHomography(q, f, &m);
  return m;
}

// The rotation from the centre of a frame to dt later, from the two
// frame-to-frame rotation vectors a (after the frame) and b (before it).
fen_Mvec8Real interpolate(const Self *self, fen_Int64 dt, const fen_MSMotionDetector_Angle &a,
                          const fen_MSMotionDetector_Angle &b) {
  const double t = self->fps * (double)dt * 1e-9;
  const double wa = t * (1 + t) / 2, wb = t * (1 - t) / 2;
  const double r[3] = {a.x * wa + b.x * wb, a.y * wa + b.y * wb, a.z * wa + b.z * wb};
  return homographyOfRotationVector(r, self->f_len);
}

struct MotionArg {
  Self *self;
  fen_Int32 delay;
};

// The drawing step's motion of pass `delay` in shrunk pixels (the first
// pass's angle ring around the newest frame).
fen_Result calc_motion_shrink(void *p, fen_Int64 dt, fen_Mvec8Real *p_out, double *p_sx, double *p_sy) {
  fen_Result ret = FEN_OK;
  const MotionArg *arg = (const MotionArg *)p;
  const Self *self = arg->self;
  FEN_CHECK_COND(ret, arg->delay <= FEN_MS_MOTION_DETECTOR_MAX_DELAY && arg->delay <= self->num_itr, FEN_ERROR_PARAM, L_EXIT);
  *p_out = identityMvec();
  if (arg->delay > 0) {
    const fen_RingBuffer_Angle *ring = &self->a_angles_diff[arg->delay - 1];
    *p_out = interpolate(self, dt, *fen_ring::at(ring, 0), *fen_ring::at(ring, -1));
    toShrunk(p_out, self->shrink_ratio);
  }
  if (p_sx != nullptr && p_sy != nullptr) *p_sx = *p_sy = 0.0;
L_EXIT:
  return ret;
}

fen_Result distort_coord_shrink(void *p, double *p_x, double *p_y, double x, double y) {
  const Self *self = (const Self *)p;
  return distortShrunk(*fen_ring::at(&self->lenses, -self->buffering_num), self->shrink_ratio, p_x, p_y, x, y);
}

// The motion callback of the full-resolution grid operations.
fen_Result calc_motion(void *p, fen_Int64 dt, fen_Mvec8Real *p_out, double *p_sx, double *p_sy) {
  fen_Result ret = FEN_OK;
  const MotionArg *arg = (const MotionArg *)p;
  FEN_CHECK(ret, fen_MSMotionDetector_Softgyro_calcMotionFromCenter( arg->self, dt, arg->delay, p_out, p_sx, p_sy ), L_EXIT);
  *p_out = mul(*fen_ring::at(&arg->self->mvecs_rs, -arg->delay), *p_out);
L_EXIT:
  return ret;
}

// Renders the shrunk frame of pass i free of pre-zoom, rolling shutter and
// lens shift into img_dist_free.
fen_Result draw_distortion_free_img(Self *self, fen_Int32 i) {
  fen_Result ret = FEN_OK;
  const fen_MSMotionDetector_Lens L = *fen_ring::at(&self->lenses, -i);
  fen_Image *S = fen_ring::at(&self->imgs, -i);
  const double cx = (self->sw - 1) / 2.0, cy = (self->sh - 1) / 2.0, r = self->shrink_ratio;
  const fen_Mvec8Real unzoom = scalingAbout(1 / L.pre_zoom_ratio, cx, cy);
  const fen_Mvec8Real back = mul(scalingAbout(L.pre_zoom_ratio, cx, cy), translation(-L.shift_x / r, -L.shift_y / r));
  MotionArg arg = {self, i};
  FEN_CHECK(ret, fen_Renderer2_Params_setMvec8Real( &self->renderer_params, &unzoom ), L_EXIT);
  FEN_CHECK(ret, fen_MSSensorManager_Renderer2_Params_removeRollingShutterDistortion( &self->renderer_params, self->p_pel, self->sw, self->sh, toInt64((double)L.rs_skew * L.zoom_ratio_lens), &arg, calc_motion_shrink, self, distort_coord_shrink ), L_EXIT);
  FEN_CHECK(ret, fen_Renderer2_Params_operateMvec8Real( &self->renderer_params, &back ), L_EXIT);
  FEN_CHECK(ret, fen_Image_copy( &self->img_dist_free, S ), L_EXIT);
  FEN_CHECK(ret, fen_Renderer2_render( &self->renderer, &self->img_dist_free, S, &self->renderer_params ), L_EXIT);
L_EXIT:
  return ret;
}

// P: centred full-resolution coordinates into shrunk pixels, the origin at
// (sw - 1) / 2 - bias.
fen_Mvec8Real toShrunkFrame(const Self *self, double bias) {
  const double k = 1.0 / self->shrink_ratio;
  return mvecOf(k, 0, (self->sw - 1) / 2.0 - bias, 0, k, (self->sh - 1) / 2.0 - bias, 0, 0, 1);
}

// P^-1 . M . P.
fen_Result conjugate(const fen_Mvec8Real &P, fen_Mvec8Real *p_m) {
  fen_Result ret = FEN_OK;
  fen_Mvec8Real pi;
  FEN_CHECK(ret, fen_Mvec8Real_inv( &pi, &P ), L_EXIT);
  *p_m = mul(pi, mul(*p_m, P));
L_EXIT:
  return ret;
}

// The rotation of pass i into mvec_res and its rotation vector into the
// pass's angle ring.
fen_Result get_result(Self *self, fen_Int32 i) {
  fen_Result ret = FEN_OK;
  fen_Int32 rel = 0;
  fen_Mvec8Real M;
  fen_RingBuffer_Angle *ring = &self->a_angles_diff[i];
  fen_ring::advance(ring);
  FEN_CHECK(ret, fen_MvecDetectMulti2_getReliability( &self->a_mvec_detect[i], &rel ), L_EXIT);
  if (rel < 1) {
    *fen_ring::at(ring, 0) = fen_MSMotionDetector_Angle{0.0, 0.0, 0.0};
    self->mvec_res = identityMvec();
    goto L_EXIT;
  }
  FEN_CHECK(ret, fen_MvecDetectMulti2_outputMvec8RealBetweenAdjacentFrames( &self->a_mvec_detect[i], &M ), L_EXIT);
  FEN_CHECK(ret, conjugate( toShrunkFrame(self, 0.5), &M ), L_EXIT);
  {
    const fen_MSQuaternion q = convertMvecToQuat(M, self->f_len);
    double v[3];
    self->mvec_res = rotationOf(q, self->f_len);
    quatToRotationVector(q, v);
    *fen_ring::at(ring, 0) = angleOf(v);
  }
L_EXIT:
  return ret;
}

// Seeds pass i + 1 with the rotation pass i measured one frame earlier.
fen_Result seed_next_pass(Self *self, fen_Int32 i) {
  fen_Result ret = FEN_OK;
  const double cx = (self->sw - 1) / 2.0, cy = (self->sh - 1) / 2.0, f = self->f_len / self->shrink_ratio;
  fen_Mvec8Real m, c;
  FEN_CHECK(ret, fen_MvecDetectMulti2_outputPreviousMvec8RealBetweenAdjacentFrames( &self->a_mvec_detect[i], &m, 1 ), L_EXIT);
  FEN_CHECK(ret, fen_Ravurezu2_Util_Mvec8Real_changeOrigin( &c, &m, cx, cy ), L_EXIT);
  m = rotationOf(convertMvecToQuat(c, f), f);
  FEN_CHECK(ret, fen_Ravurezu2_Util_Mvec8Real_changeOrigin( &c, &m, -cx, -cy ), L_EXIT);
  FEN_CHECK(ret, fen_MvecDetectMulti2_setInitialMvec8RealBetweenAdjacentFrames( &self->a_mvec_detect[i + 1], &c ), L_EXIT);
L_EXIT:
  return ret;
}

// The residual motion of the last pass, damped towards the identity.
fen_Result store_residual(Self *self) {
  fen_Result ret = FEN_OK;
  fen_Mvec8Real M, res_inv;
  FEN_CHECK(ret, fen_MvecDetectMulti2_outputMvec8RealBetweenAdjacentFrames( &self->a_mvec_detect[self->num_itr - 1], &M ), L_EXIT);
  FEN_CHECK(ret, conjugate( toShrunkFrame(self, 0.0), &M ), L_EXIT);
  FEN_CHECK(ret, fen_Mvec8Real_inv( &res_inv, &self->mvec_res ), L_EXIT);
  {
    fen_Mvec8Real X = mul(M, mul(*fen_ring::at(&self->mvecs_rs, -self->num_itr), res_inv));
    double *x = X.m;
    const double n = x[8];
    for (int k = 0; k < 9; k++) x[k] /= n;
    x[0] = (x[0] + 1) / 2;
    x[4] = (x[4] + 1) / 2;
    x[1] /= 2, x[3] /= 2, x[6] /= 2, x[7] /= 2;
    x[2] *= kTranslationKeep;
    x[5] *= kTranslationKeep;
    x[8] = 1.0;
    *fen_ring::at(&self->mvecs_rs, 1 - self->num_itr) = X;
  }
L_EXIT:
  return ret;
}

}  // namespace

extern "C" {

fen_Int32 fen_MSMotionDetector_Softgyro_getBufferSize(fen_Int32 width, fen_Int32 height, fen_Int32, fen_Int32,
                                                      fen_Int32 accuracy) {
  fen_Result ret = FEN_OK;
  fen_Int32 r = 1;
  if (!accuracyValid(accuracy) || width < 1 || height < 1) return -1;
  FEN_CHECK(ret, shrinkRatioFor( &r, width, height, kShrinkTarget[accuracy] ), L_ERROR);
  {
    const fen_Int32 shrink = fen_MvecDetectMulti2_Shrink_getBufferSize(width, height, r);
    const fen_Int32 detector = fen_MvecDetectMulti2_getBufferSize(width / r, height / r, FEN_MS_MOTION_DETECTOR_REF_NUM,
                                                                  1, FEN_MS_MOTION_DETECTOR_FEAT_PNTS_NUM);
    const fen_Int32 image = fen_Image_getSize(width / r, height / r, FEN_IMAGE_FORMAT_UINT8, 0);
    if (shrink < 0 || detector < 0 || image <= 0) return -1;
    const fen_Int64 total = kGridBytes + shrink + 2 * (fen_Int64)detector + kImagesCounted * (fen_Int64)image + kRingBytes;
    return total > 0x7FFFFFFF ? -1 : (fen_Int32)total;
  }
L_ERROR:
  return -1;
}

fen_Result fen_construct_MSMotionDetector_Softgyro(fen_MSMotionDetector_Softgyro *self, fen_Env *env) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  *self = fen_MSMotionDetector_Softgyro{};
  self->p_env = env;
  self->mode = 4;
  self->num_itr = FEN_MS_MOTION_DETECTOR_SOFTGYRO_PASSES;
  self->lens.pre_zoom_ratio = 1.0;
  self->lens.zoom_ratio_lens = 1.0;
  self->mvec_res = identityMvec();
  self->frame_count = -1;
  fen_ring::construct(&self->imgs, env);
  fen_ring::construct(&self->mvecs_res, env);
  fen_ring::construct(&self->mvecs_rs, env);
  fen_ring::construct(&self->lenses, env);
  for (fen_Int32 i = 0; i < FEN_MS_MOTION_DETECTOR_SOFTGYRO_PASSES; i++) fen_ring::construct(&self->a_angles_diff[i], env);
  FEN_CHECK(ret, fen_construct_Renderer2( &self->renderer, env ), L_EXIT);
  FEN_CHECK(ret, fen_construct_Renderer2_Params( &self->renderer_params, env ), L_EXIT);
  FEN_CHECK(ret, fen_construct_MvecDetectMulti2_Shrink( &self->shrink, env ), L_EXIT);
  FEN_CHECK(ret, fen_construct_Image( &self->img_dist_free, env ), L_EXIT);
  FEN_CHECK(ret, fen_construct_MvecDetectMulti2( &self->a_mvec_detect[0], env ), L_EXIT);
  FEN_CHECK(ret, fen_construct_MvecDetectMulti2( &self->a_mvec_detect[1], env ), L_EXIT);
L_EXIT:
  return ret;
}

fen_Result fen_destruct_MSMotionDetector_Softgyro(fen_MSMotionDetector_Softgyro *self) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  ret |= releaseImageRing(&self->imgs);
  ret |= fen_destruct_Renderer2(&self->renderer);
  ret |= fen_destruct_Renderer2_Params(&self->renderer_params);
  ret |= fen_destruct_MvecDetectMulti2_Shrink(&self->shrink);
  ret |= fen_destruct_Image(&self->img_dist_free);
  ret |= fen_ring::release(&self->mvecs_res);
  ret |= fen_ring::release(&self->mvecs_rs);
  ret |= fen_ring::release(&self->lenses);
  for (fen_Int32 i = 0; i < FEN_MS_MOTION_DETECTOR_SOFTGYRO_PASSES; i++) {
    ret |= fen_ring::release(&self->a_angles_diff[i]);
    ret |= fen_destruct_MvecDetectMulti2(&self->a_mvec_detect[i]);
  }
  self->frame_count = -1;
  return ret;
}

fen_Result fen_MSMotionDetector_Softgyro_setPel(fen_MSMotionDetector_Softgyro *self, fen_Pel *pel) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  self->p_pel = pel;
  FEN_CHECK(ret, fen_MvecDetectMulti2_setPel( &self->a_mvec_detect[0], pel ), L_EXIT);
  FEN_CHECK(ret, fen_MvecDetectMulti2_setPel( &self->a_mvec_detect[1], pel ), L_EXIT);
  FEN_CHECK(ret, fen_MvecDetectMulti2_Shrink_setPel( &self->shrink, pel ), L_EXIT);
L_EXIT:
  return ret;
}

fen_Result fen_MSMotionDetector_Softgyro_setFocalLength(fen_MSMotionDetector_Softgyro *self, double f_len) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  self->f_len = f_len;
  return FEN_OK;
}

fen_Result fen_MSMotionDetector_Softgyro_setRollingShutterSkew(fen_MSMotionDetector_Softgyro *self, fen_Int64 skew) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  self->lens.rs_skew = skew;
  return FEN_OK;
}

fen_Result fen_MSMotionDetector_Softgyro_setFrameRate(fen_MSMotionDetector_Softgyro *self, double fps) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  self->fps = fps;
  return FEN_OK;
}

fen_Result fen_MSMotionDetector_Softgyro_setLensFunctions(fen_MSMotionDetector_Softgyro *self, void *p_correct_coord,
                                                          fen_MSMotionDetector_LensFunction p_func_correct,
                                                          void *p_distort_coord,
                                                          fen_MSMotionDetector_LensFunction p_func_distort) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  self->lens.p_correct_coord = p_correct_coord;
  self->lens.p_func_correct_coord = p_func_correct;
  self->lens.p_distort_coord = p_distort_coord;
  self->lens.p_func_distort_coord = p_func_distort;
  return FEN_OK;
}

fen_Result fen_MSMotionDetector_Softgyro_setSensorDataBufferingNum(fen_MSMotionDetector_Softgyro *self,
                                                                   fen_Int32 num) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(num >= 1 && num <= kMaxBufferingNum, FEN_ERROR_PARAM);
  self->buffering_num = num;
  return FEN_OK;
}

fen_Result fen_MSMotionDetector_Softgyro_init(fen_MSMotionDetector_Softgyro *self, fen_Int32 width, fen_Int32 height,
                                              fen_Int32 mode, fen_Int32, fen_Int32 accuracy) {
  fen_Result ret = FEN_OK;
  const fen_MSMotionDetector_Angle zero = {0.0, 0.0, 0.0};
  fen_RectInt32 grid_rect = {0, 0, 0, 0};
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  if (self->buffering_num < 1) {
    fen_eprintf("SensorDataBufferingNum must be > 0.\n");
    return FEN_ERROR_STATE;
  }
  FEN_REQUIRE(self->num_itr <= FEN_MS_MOTION_DETECTOR_SOFTGYRO_PASSES, FEN_ERROR_STATE);
  FEN_REQUIRE(accuracyValid(accuracy) && width >= 1 && height >= 1, FEN_ERROR_PARAM);
  self->frame_count = -1;
  self->width = width;
  self->height = height;
  self->mode = mode;
  self->accuracy = accuracy;
  if (self->num_itr > self->buffering_num + 1) self->num_itr = self->buffering_num + 1;
  FEN_CHECK(ret, fen_Renderer2_initWithPel( &self->renderer, self->p_pel ), L_EXIT);
  FEN_CHECK(ret, shrinkRatioFor( &self->shrink_ratio, width, height, kShrinkTarget[accuracy] ), L_EXIT);
  FEN_CHECK(ret, fen_MvecDetectMulti2_Shrink_setMultistageShrinkActivated( &self->shrink, 1 ), L_EXIT);
  FEN_CHECK(ret, fen_MvecDetectMulti2_Shrink_init( &self->shrink, width, height, self->shrink_ratio ), L_EXIT);
  FEN_CHECK(ret, fen_MvecDetectMulti2_Shrink_getOutputSize( &self->shrink, &self->sw, &self->sh ), L_EXIT);
  for (fen_Int32 i = 0; i < self->num_itr; i++) {
    fen_MvecDetectMulti2 *d = &self->a_mvec_detect[i];
    FEN_CHECK(ret, configureDetector( d, kRelSens[accuracy], width, self->f_len ), L_EXIT);
    if (i == 0) {
      FEN_CHECK(ret, fen_MvecDetectMulti2_setCoarsestMatchingActivated( d, 1 ), L_EXIT);
    } else {
      FEN_CHECK(ret, fen_MvecDetectMulti2_setCoarsestPixsNum( d, self->sw * self->sh ), L_EXIT);
    }
    FEN_CHECK(ret, fen_MvecDetectMulti2_init( d, self->sw, self->sh, FEN_MS_MOTION_DETECTOR_REF_NUM ), L_EXIT);
  }
  grid_rect.right = self->sw & ~1;
  grid_rect.bottom = self->sh & ~1;
  FEN_CHECK(ret, fen_Renderer2_Params_initWithGridSize( &self->renderer_params, &grid_rect, kGridStep[accuracy], kGridStep[accuracy] ), L_EXIT);
  FEN_CHECK(ret, fen_Image_init( &self->img_dist_free, self->sw, self->sh, NULL, FEN_IMAGE_FORMAT_UINT8 ), L_EXIT);
  FEN_CHECK(ret, initImageRing( &self->imgs, self->buffering_num + 2, self->sw, self->sh ), L_EXIT);
  FEN_CHECK(ret, fen_ring::initWithCopy( &self->mvecs_res, self->buffering_num + 1, identityMvec() ), L_EXIT);
  FEN_CHECK(ret, fen_ring::initWithCopy( &self->mvecs_rs, kHistoryNum, identityMvec() ), L_EXIT);
  for (fen_Int32 i = 0; i < self->num_itr; i++)
    FEN_CHECK(ret, fen_ring::initWithCopy( &self->a_angles_diff[i], kHistoryNum, zero ), L_EXIT);
  if (self->buffering_num > kMaxBufferingForRings) {
    fen_eprintf("Increase MAX_DELAY!\n");
    ret = FEN_ERROR_PARAM;
    goto L_EXIT;
  }
  // The skew and lens functions were set before init (the facade replays
  // them first) and stay; the rest of the record is never set here.
  self->lens.pre_zoom_ratio = 1.0;
  self->lens.zoom_ratio_lens = 1.0;
  self->lens.shift_x = self->lens.shift_y = 0.0;
  FEN_CHECK(ret, fen_ring::initWithCopy( &self->lenses, kHistoryNum, self->lens ), L_EXIT);
  self->mvec_res = identityMvec();
  self->frame_count = 0;
L_EXIT:
  return ret;
}

fen_Result fen_MSMotionDetector_Softgyro_process(fen_MSMotionDetector_Softgyro *self, const fen_Image *frame,
                                                 fen_Int64) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr && frame != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(ready(self), FEN_ERROR_STATE);
  FEN_REQUIRE(frame->width == self->width && frame->height == self->height, FEN_ERROR_PARAM);
  fen_ring::advance(&self->mvecs_res);
  fen_ring::advance(&self->mvecs_rs);
  fen_ring::advance(&self->lenses);
  *fen_ring::at(&self->lenses, 0) = self->lens;
  fen_ring::advance(&self->imgs);
  FEN_CHECK(ret, fen_MvecDetectMulti2_Shrink_shrink( &self->shrink, fen_ring::at(&self->imgs, 0), frame ), L_EXIT);
  for (fen_Int32 i = 0; i < self->num_itr && self->frame_count >= i; i++) {
    FEN_CHECK(ret, draw_distortion_free_img( self, i ), L_EXIT);
    FEN_CHECK(ret, fen_MvecDetectMulti2_addImage( &self->a_mvec_detect[i], &self->img_dist_free ), L_EXIT);
    FEN_CHECK(ret, get_result( self, i ), L_EXIT);
    if (i < self->num_itr - 1) FEN_CHECK(ret, seed_next_pass( self, i ), L_EXIT);
  }
  *fen_ring::at(&self->mvecs_res, 1 - self->num_itr) = self->mvec_res;
  FEN_CHECK(ret, store_residual( self ), L_EXIT);
  self->frame_count++;
L_EXIT:
  return ret;
}

fen_Result fen_MSMotionDetector_Softgyro_getRotation(fen_MSMotionDetector_Softgyro *self, fen_Mvec8Real *p_out) {
  FEN_REQUIRE(self != nullptr && p_out != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(ready(self), FEN_ERROR_STATE);
  *p_out = *fen_ring::at(&self->mvecs_res, -self->buffering_num);
  return FEN_OK;
}

fen_Result fen_MSMotionDetector_Softgyro_getRotationQuaternion(fen_MSMotionDetector_Softgyro *self, double *p_x,
                                                               double *p_y, double *p_z, double *p_w) {
  FEN_REQUIRE(self != nullptr && p_x != nullptr && p_y != nullptr && p_z != nullptr && p_w != nullptr,
              FEN_ERROR_PARAM);
  FEN_REQUIRE(ready(self), FEN_ERROR_STATE);
  const fen_MSQuaternion q = convertMvecToQuat(*fen_ring::at(&self->mvecs_res, -self->buffering_num), self->f_len);
  *p_x = q.x, *p_y = q.y, *p_z = q.z, *p_w = q.w;
  return FEN_OK;
}

fen_Result fen_MSMotionDetector_Softgyro_getRotationAngle(fen_MSMotionDetector_Softgyro *self, double *p_x,
                                                          double *p_y, double *p_z) {
  FEN_REQUIRE(self != nullptr && p_x != nullptr && p_y != nullptr && p_z != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(ready(self), FEN_ERROR_STATE);
  double v[3];
  quatToRotationVector(convertMvecToQuat(*fen_ring::at(&self->mvecs_res, -self->buffering_num), self->f_len), v);
  *p_x = v[0], *p_y = v[1], *p_z = v[2];
  return FEN_OK;
}

fen_Result fen_MSMotionDetector_Softgyro_getReferenceVector(fen_MSMotionDetector_Softgyro *, double *) { return FEN_OK; }

fen_Result fen_MSMotionDetector_Softgyro_getFailureCode(fen_MSMotionDetector_Softgyro *, fen_Int32 *p_out) {
  FEN_REQUIRE(p_out != nullptr, FEN_ERROR_PARAM);
  *p_out = 0;
  return FEN_OK;
}

fen_Result fen_MSMotionDetector_Softgyro_calcMotionFromCenter(fen_MSMotionDetector_Softgyro *self, fen_Int64 dt,
                                                              fen_Int32 delay_num, fen_Mvec8Real *p_out,
                                                              double *p_shift_x, double *p_shift_y) {
  FEN_REQUIRE(self != nullptr && p_out != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(ready(self), FEN_ERROR_STATE);
  FEN_REQUIRE(delay_num <= FEN_MS_MOTION_DETECTOR_MAX_DELAY, FEN_ERROR_PARAM);
  *p_out = identityMvec();
  if (delay_num > 0) {
    const fen_RingBuffer_Angle *ring = &self->a_angles_diff[self->num_itr - 2];
    *p_out = interpolate(self, dt, *fen_ring::at(ring, self->num_itr - 1 - delay_num),
                         *fen_ring::at(ring, self->num_itr - 2 - delay_num));
  }
  if (p_shift_x != nullptr) *p_shift_x = 0.0;
  if (p_shift_y != nullptr) *p_shift_y = 0.0;
  return FEN_OK;
}

}  // extern "C"

namespace {

fen_Result runGridOperation(Self *self, fen_Renderer2_Params *p_grid, fen_Int32 delay_num, GridOperation op,
                            bool removal) {
  FEN_REQUIRE(self != nullptr && p_grid != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(ready(self), FEN_ERROR_STATE);
  FEN_REQUIRE(delay_num >= 0 && delay_num <= FEN_MS_MOTION_DETECTOR_MAX_DELAY, FEN_ERROR_PARAM);
  MotionArg arg = {self, delay_num};
  return runLensGridOperation(op, removal, p_grid, self->p_pel, self->width, self->height,
                              *fen_ring::at(&self->lenses, -delay_num), &arg, calc_motion);
}

}  // namespace

extern "C" {

fen_Result fen_MSMotionDetector_Softgyro_removeRollingShutterDistortion(fen_MSMotionDetector_Softgyro *self,
                                                                        fen_Renderer2_Params *p_grid,
                                                                        fen_Int32 delay_num) {
  return runGridOperation(self, p_grid, delay_num, fen_MSSensorManager_Renderer2_Params_removeRollingShutterDistortion,
                          true);
}

fen_Result fen_MSMotionDetector_Softgyro_fabricateRollingShutterDistortion(fen_MSMotionDetector_Softgyro *self,
                                                                           fen_Renderer2_Params *p_grid,
                                                                           fen_Int32 delay_num) {
  return runGridOperation(self, p_grid, delay_num,
                          fen_MSSensorManager_Renderer2_Params_fabricateRollingShutterDistortion, false);
}

}  // extern "C"
