// Sample-ring arithmetic shared by the sensor manager's sources (internal;
// inline, as every C++ internal of the imaging base shared between sources).
#pragma once

#include "core/fen_eprintf.h"
#include "core/fen_wrap.h"
#include "ms_sensor_manager/fen_ms_sensor_manager.h"

namespace fen_ms {


// binary64 to signed 64-bit by truncation, saturating; NaN gives 0.
inline fen_Int64 toInt64(double v) {
  if (!(v == v)) return 0;
  if (v >= 9223372036854775807.0) return 0x7FFFFFFFFFFFFFFFll;
  if (v <= -9223372036854775808.0) return (fen_Int64)0x8000000000000000ull;
  return (fen_Int64)v;
}

// Slot k of the sample ring, any k reduced to [0, size).
inline fen_Int32 wrap(const fen_RingBuffer_Gyro_Data &r, fen_Int64 k) {
  const fen_Int64 m = k % r.size;
  return (fen_Int32)(m < 0 ? m + r.size : m);
}
inline const fen_Gyro_Data &slot(const fen_RingBuffer_Gyro_Data &r, fen_Int64 k) { return r.p_data[wrap(r, k)]; }
inline bool isEmpty(const fen_Gyro_Data &d) { return d.t == FEN_MS_SENSOR_MANAGER_EMPTY_TIME; }

// Failure bits may be set by concurrent lookups.
inline void setFailure(fen_MSSensorManager *self, fen_Uint32 bits) {
  __atomic_fetch_or(&self->failure_code, bits, __ATOMIC_RELAXED);
}
// A sample out of order: reported now and held for the next frame.
inline void setOrderFailure(fen_MSSensorManager *self) {
  setFailure(self, FEN_MS_SENSOR_MANAGER_FAILURE_SENSOR_DATA);
  __atomic_fetch_or(&self->pending_order_failure, FEN_MS_SENSOR_MANAGER_FAILURE_SENSOR_DATA, __ATOMIC_RELAXED);
}

// The first slot, scanning from slot s towards older ones (at most 2047
// steps), whose sample is later than tau: the slot just newer than where the
// scan met an empty slot or a time not later than tau. Reduced to [0, 2048).
inline fen_Int32 scan(const fen_RingBuffer_Gyro_Data &r, fen_Int64 s, fen_Int64 tau) {
  fen_Int64 k = s;
  for (fen_Int32 n = 0; n < FEN_MS_SENSOR_MANAGER_RING_NUM - 1; n++) {
    const fen_Gyro_Data &d = slot(r, k);
    if (isEmpty(d) || d.t <= tau) break;
    k--;
  }
  return wrap(r, k + 1);
}

// Value of a sample at time tau on the line through slots k and k + 1
// (extrapolated outside them); a span of 1 ns or less counts as 1.
inline void rateAt(const fen_RingBuffer_Gyro_Data &r, fen_Int64 k, fen_Int64 tau, double out[3]) {
  const fen_Gyro_Data &a = slot(r, k);
  const fen_Gyro_Data &b = slot(r, k + 1);
  fen_Int64 span = fen_wrap::sub(b.t, a.t);
  if (span <= 1) span = 1;
  const double d = (double)span, wa = (double)fen_wrap::sub(b.t, tau), wb = (double)fen_wrap::sub(tau, a.t);
  out[0] = (a.x * wa + b.x * wb) / d;
  out[1] = (a.y * wa + b.y * wb) / d;
  out[2] = (a.z * wa + b.z * wb) / d;
}

// One trapezoid step of the integration from (ta, wa) to (tb, wb), applied
// from the left to q.
inline fen_MSQuaternion step(const fen_MSQuaternion &q, fen_Int64 ta, const double wa[3], fen_Int64 tb, const double wb[3]) {
  const double dt = (double)fen_wrap::sub(tb, ta);
  double theta[3];
  for (int i = 0; i < 3; i++) theta[i] = -(wa[i] + wb[i]) / 2 * dt / 1e9;
  const double n = fen_RawDouble_sqrt(theta[0] * theta[0] + theta[1] * theta[1] + theta[2] * theta[2]);
  fen_MSQuaternion p = quatIdentity();
  if (n > 1e-8) {
    const double h = n / 2, s = fen_RawDouble_sin(h);
    p = fen_MSQuaternion{theta[0] / n * s, theta[1] / n * s, theta[2] / n * s, fen_RawDouble_cos(h)};
  }
  return quatMult(p, q);
}

// R(t0 -> t1) from the gyroscope ring with start slot s (first sample after
// t0) and end slot e (first sample after t1). *p_short is set when the
// samples end before t1 (slot e not later than t1). Writes nothing else.
inline fen_MSQuaternion integrateGyro(const fen_MSSensorManager *self, fen_Int64 t0, fen_Int64 t1, fen_Int64 s, fen_Int64 e,
                               bool *p_short) {
  const fen_RingBuffer_Gyro_Data &r = self->gyro.data;
  fen_MSQuaternion q = quatIdentity();
  *p_short = false;
  const fen_Gyro_Data &first = slot(r, s - 1), &last = slot(r, e);
  if (isEmpty(first) || isEmpty(last)) return q;
  if (last.t < t1) *p_short = true;
  fen_Int64 t;
  double w[3];
  if (first.t < t0) {
    t = t0;
    rateAt(r, s - 1, t0, w);
  } else {
    t = first.t;
    w[0] = first.x, w[1] = first.y, w[2] = first.z;
  }
  // e lies at most a ring's length ahead of s (both come from scans).
  const fen_Int32 end = wrap(r, e);
  for (fen_Int64 k = s, n = 0; wrap(r, k) != end && n < FEN_MS_SENSOR_MANAGER_RING_NUM; k++, n++) {
    const fen_Gyro_Data &d = slot(r, k);
    const double wk[3] = {d.x, d.y, d.z};
    q = step(q, t, w, d.t, wk);
    t = d.t;
    w[0] = wk[0], w[1] = wk[1], w[2] = wk[2];
  }
  if (fen_wrap::sub(t1, t) >= 1) {
    double w1[3];
    rateAt(r, e - 1, t1, w1);
    q = step(q, t, w, t1, w1);
  }
  return q;
}

// integrateGyro inside a rebuild or a frame: a data shortage sets the
// data-short flag and failure bit 0 and prints its message once.
inline fen_MSQuaternion integrateGyroReporting(fen_MSSensorManager *self, fen_Int64 t0, fen_Int64 t1, fen_Int64 s,
                                        fen_Int64 e) {
  bool is_short = false;
  const fen_MSQuaternion q = integrateGyro(self, t0, t1, s, e, &is_short);
  if (is_short && self->gyro_data_short == 0) {
    self->gyro_data_short = 1;
    setFailure(self, FEN_MS_SENSOR_MANAGER_FAILURE_SENSOR_DATA);
    fen_eprintf("Feed more gyroscope data with larger timestamps!\n");
  }
  return q;
}

// Value of an accelerometer or Hall ring at tau (0 when the samples do not
// reach past tau). Returns true when a sample later than tau was found.
inline bool interpolateSample(const fen_RingBuffer_Gyro_Data &r, fen_Int64 tau, double out[3]) {
  out[0] = out[1] = out[2] = 0.0;
  for (fen_Int32 n = 0; n < FEN_MS_SENSOR_MANAGER_RING_NUM; n++) {
    const fen_Int64 k = (fen_Int64)r.head - n;
    const fen_Gyro_Data &d = slot(r, k);
    if (isEmpty(d)) return n != 0;
    if (d.t == tau) {
      out[0] = d.x, out[1] = d.y, out[2] = d.z;
      return n != 0;
    }
    if (d.t < tau) {
      if (n == 0) return false;
      const fen_Gyro_Data &newer = slot(r, k + 1);
      if (newer.t > d.t) {
        rateAt(r, k, tau, out);
      } else {
        out[0] = d.x, out[1] = d.y, out[2] = d.z;
      }
      return true;
    }
  }
  return true;
}

// K R K^-1 of q normalised (w >= 0), f the focal length.
inline void rotationHomography(const fen_MSQuaternion &q0, double f, fen_Mvec8Real *p_out) {
  const fen_MSQuaternion q = quatNormalizeForMatrix(q0);
  const double x = q.x, y = q.y, z = q.z, w = q.w;
  double *m = p_out->m;
  m[0] = 1 - 2 * (y * y + z * z);
  m[1] = 2 * (x * y - z * w);
  m[2] = f * (2 * (x * z + y * w));
  m[3] = 2 * (x * y + z * w);
  m[4] = 1 - 2 * (x * x + z * z);
  m[5] = f * (2 * (y * z - x * w));
  m[6] = 2 * (x * z - y * w) / f;
  m[7] = 2 * (y * z + x * w) / f;
  m[8] = 1 - 2 * (x * x + y * y);
  p_out->angle[0] = p_out->angle[1] = p_out->angle[2] = 0.0;
}

}  // namespace fen_ms
