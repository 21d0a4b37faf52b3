// Per-row motion from a frame's centre time: the quaternion memo, the
// lookup the rolling-shutter grid operations call for every node, and the
// optical-stabiliser cancellation.
#include "core/fen_check.h"
#include "core/fen_eprintf.h"
#include "ms_sensor_manager/fen_ms_sensor_manager_internal.h"

using namespace fen_ms;

namespace {

const fen_Int32 kMemoSize = FEN_MS_SENSOR_MANAGER_SPEC_SIZE_QUAT_MEMO;

// The frame's centre time T and the gyroscope slot s0 = G - 2 from which its
// scans start (G the head recorded one frame later, so that samples that
// arrived after the frame count).
void frameTimes(const fen_MSSensorManager *self, fen_Int32 b, fen_Int64 *p_t, fen_Int64 *p_s0) {
  *p_t = *fen_ring::at(&self->image.t, b);
  *p_s0 = (fen_Int64)*fen_ring::at(&self->image.i, b > 1 ? b - 1 : 0) - 2;
}

void reportMemoFull(fen_MSSensorManager *self) {
  setFailure(self, FEN_MS_SENSOR_MANAGER_FAILURE_MEMO_FULL);
  fen_eprintf("Increase the value of FEN_MS_SENSOR_MANAGER_SPEC_SIZE_QUAT_MEMO!\n");
}

// Fills both tables for frame index b. Runs under lock_calc_motion.
void rebuildMemo(fen_MSSensorManager *self, fen_Int32 b) {
  const fen_RingBuffer_Gyro_Data &g = self->gyro.data;
  fen_Int64 T, s0;
  frameTimes(self, b, &T, &s0);
  const fen_Int64 half = self->rs_skew / 2;

  // Forward: F[0] = R(T -> t_{j-1}), F[m] = R(T -> t_{j+m-1}).
  const fen_Int32 i1 = scan(g, s0, fen_wrap::add(T, half));
  const fen_Int32 j = scan(g, (fen_Int64)i1 - 1, T);
  self->quat_memo_fwd[0] = quatConj(integrateGyroReporting(self, slot(g, (fen_Int64)j - 1).t, T, (fen_Int64)j - 1, j));
  fen_Int32 num = 1;
  for (fen_Int64 c = j; wrap(g, c) != i1; c++) {
    const fen_Int32 k = wrap(g, c - j);
    if (k >= kMemoSize - 1) {
      reportMemoFull(self);
      break;
    }
    const fen_MSQuaternion d = integrateGyroReporting(self, slot(g, c - 1).t, slot(g, c).t, c - 1, c);
    self->quat_memo_fwd[k + 1] = quatMult(d, self->quat_memo_fwd[k]);
    num = k + 2;
  }
  self->memo_fwd_num = num;

  // Backward: B[0] = R(t_{j'} -> T), B[m] = R(t_{j'-m} -> T).
  const fen_Int32 jb = scan(g, s0, T);
  const fen_Int32 i0 = scan(g, (fen_Int64)jb - 1, fen_wrap::sub(T, half));
  self->quat_memo_bwd[0] = quatConj(integrateGyroReporting(self, T, slot(g, jb).t, jb, jb));
  num = 1;
  for (fen_Int64 c = (fen_Int64)jb - 1; wrap(g, c) != wrap(g, (fen_Int64)i0 - 1);
       c--) {
    const fen_Int32 k = wrap(g, (fen_Int64)jb - 1 - c);
    if (k >= kMemoSize - 1) {
      reportMemoFull(self);
      break;
    }
    const fen_MSQuaternion d = integrateGyroReporting(self, slot(g, c).t, slot(g, c + 1).t, c, c + 1);
    self->quat_memo_bwd[k + 1] = quatMult(self->quat_memo_bwd[k], d);
    num = k + 2;
  }
  self->memo_bwd_num = num;
}

// The step between slot i - 1 and tau: from the sample to tau, or from
// tau to sample i; the identity when either slot is empty.
fen_MSQuaternion partialStep(const fen_RingBuffer_Gyro_Data &g, fen_Int32 i, fen_Int64 tau, bool from_sample) {
  const fen_Gyro_Data &a = slot(g, (fen_Int64)i - 1), &z = slot(g, i);
  if (isEmpty(a) || isEmpty(z)) return quatIdentity();
  const fen_Gyro_Data &d = from_sample ? a : z;
  const double w_sample[3] = {d.x, d.y, d.z};
  double w_tau[3];
  rateAt(g, (fen_Int64)i - 1, tau, w_tau);
  return from_sample ? step(quatIdentity(), a.t, w_sample, tau, w_tau) : step(quatIdentity(), tau, w_tau, z.t, w_sample);
}

// R(T -> T + dt) for frame index b from the memo, or by integrating from T
// directly when the table entry lies beyond what the memo holds (a |dt|
// beyond half the skew, or a memo that filled up).
fen_MSQuaternion rotationFromCenter(const fen_MSSensorManager *self, fen_Int32 b, fen_Int64 dt) {
  const fen_RingBuffer_Gyro_Data &g = self->gyro.data;
  fen_Int64 T, s0;
  frameTimes(self, b, &T, &s0);
  const fen_Int64 tau = fen_wrap::add(T, dt);
  bool is_short = false;
  if (dt >= 0) {
    const fen_Int32 i = scan(g, s0, tau);
    const fen_Int32 j = scan(g, (fen_Int64)i - 1, T);
    const fen_Int32 m = wrap(g, (fen_Int64)i - j);
    if (m >= self->memo_fwd_num) return integrateGyro(self, T, tau, j, i, &is_short);
    return quatMult(partialStep(g, i, tau, true), self->quat_memo_fwd[m]);
  }
  const fen_Int32 j = scan(g, s0, T);
  const fen_Int32 i = scan(g, (fen_Int64)j - 1, tau);
  const fen_Int32 m = wrap(g, (fen_Int64)j - i);
  if (m >= self->memo_bwd_num) return quatConj(integrateGyro(self, tau, T, i, j, &is_short));
  return quatConj(quatMult(self->quat_memo_bwd[m], partialStep(g, i, tau, false)));
}

}  // namespace

extern "C" {

fen_Result fen_MSSensorManager_calcMotionFromCenter(fen_MSSensorManager *self, fen_Int64 dt, fen_Int32 frame_index,
                                                    fen_Mvec8Real *p_out, double *p_shift_x, double *p_shift_y) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr && p_out != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(frame_index >= 0 && frame_index < FEN_MS_SENSOR_MANAGER_FRAME_NUM, FEN_ERROR_PARAM);
  FEN_REQUIRE(self->gyro.data.p_data != nullptr && self->hall.data.p_data != nullptr &&
                  self->image.t.p_data != nullptr && self->image.i.p_data != nullptr,
              FEN_ERROR_STATE);
  FEN_REQUIRE(self->f_len > 0, FEN_ERROR_STATE);
  fen_MSQuaternion q;
  const bool shifts = p_shift_x != nullptr && p_shift_y != nullptr;

  if (__atomic_load_n(&self->memo_frame_index, __ATOMIC_ACQUIRE) != frame_index) {
    FEN_CHECK(ret, fen_Lock_lock( &self->lock_calc_motion ), L_EXIT);
    if (__atomic_load_n(&self->memo_frame_index, __ATOMIC_RELAXED) != frame_index) {
      __atomic_store_n(&self->failure_code, self->frame_order_failure, __ATOMIC_RELAXED);
      self->gyro_data_short = 0;
      rebuildMemo(self, frame_index);
      __atomic_store_n(&self->memo_frame_index, frame_index, __ATOMIC_RELEASE);
    }
    FEN_CHECK(ret, fen_Lock_unlock( &self->lock_calc_motion ), L_EXIT);
  }

  q = rotationFromCenter(self, frame_index, dt);
  if (shifts) *p_shift_x = *p_shift_y = 0.0;
  if (self->hall.fed) {
    fen_Int64 T, s0;
    frameTimes(self, frame_index, &T, &s0);
    double h[3];
    const bool ok = interpolateSample(self->hall.data, fen_wrap::add(T, dt), h);
    if (!ok) {
      setFailure(self, FEN_MS_SENSOR_MANAGER_FAILURE_SENSOR_DATA);
      fen_eprintf("Feed more Hall sensor data with larger timestamps!\n");
    }
    __atomic_store_n(&self->hall.available, ok ? 1 : 0, __ATOMIC_RELAXED);
    if (self->ois_mode != 0) {
      const double a = fen_RawDouble_sqrt(h[0] * h[0] + h[1] * h[1]);
      fen_MSQuaternion o = quatIdentity();
      if (a > 1e-8) {
        const double s = fen_RawDouble_sin(a / 2);
        o = fen_MSQuaternion{-h[1] / a * s, h[0] / a * s, 0.0, fen_RawDouble_cos(a / 2)};
      }
      q = quatMult(q, o);
    } else if (shifts) {
      *p_shift_x = h[0];
      *p_shift_y = h[1];
    }
  }
  rotationHomography(q, self->f_len, p_out);
  if (self->gyro_data_short) {
    fen_Mvec8Real_setIdentity(p_out);
    if (shifts) *p_shift_x = *p_shift_y = 0.0;
  }
L_EXIT:
  return ret;
}

fen_Result fen_MSSensorManager_getMvec8RealForOISCancelation(fen_MSSensorManager *self, fen_Mvec8Real *p_out) {
  fen_Result ret = FEN_OK;
  double sx = 0.0, sy = 0.0;
  FEN_REQUIRE(self != nullptr && p_out != nullptr, FEN_ERROR_PARAM);
  FEN_CHECK(ret, fen_MSSensorManager_calcMotionFromCenter( self, 0, 0, p_out, &sx, &sy ), L_EXIT);
  FEN_CHECK(ret, fen_Mvec8Real_inv( p_out, p_out ), L_EXIT);
  p_out->m[2] -= sx * p_out->m[8];
  p_out->m[5] -= sy * p_out->m[8];
L_EXIT:
  return ret;
}

}  // extern "C"
