// Sample-ring arithmetic shared by the sensor manager's sources (internal).
#pragma once

#include "ms_sensor_manager/fen_ms_sensor_manager.h"

namespace fen_ms {

// Two's-complement 64-bit sums of timestamps and offsets (wrap instead of
// overflowing on absurd values).
inline fen_Int64 tadd(fen_Int64 a, fen_Int64 b) { return (fen_Int64)((fen_Uint64)a + (fen_Uint64)b); }
inline fen_Int64 tsub(fen_Int64 a, fen_Int64 b) { return (fen_Int64)((fen_Uint64)a - (fen_Uint64)b); }

// binary64 to signed 64-bit by truncation, saturating; NaN gives 0.
inline fen_Int64 toInt64(double v) {
  if (!(v == v)) return 0;
  if (v >= 9223372036854775807.0) return 0x7FFFFFFFFFFFFFFFll;
  if (v <= -9223372036854775808.0) return (fen_Int64)0x8000000000000000ull;
  return (fen_Int64)v;
}

inline const fen_Gyro_Data &slot(const fen_RingBuffer_Gyro_Data &r, fen_Int64 k) {
  return r.p_data[fen_RingBuffer_wrap(&r, k)];
}
inline bool isEmpty(const fen_Gyro_Data &d) { return d.t == FEN_MS_SENSOR_MANAGER_EMPTY_TIME; }

// Failure bits may be set by concurrent lookups.
inline void setFailure(fen_MSSensorManager *self, fen_Uint32 bits) {
  __atomic_fetch_or(&self->failure_code, bits, __ATOMIC_RELAXED);
}

// The first slot, scanning from slot s towards older ones (at most 2047
// steps), whose sample is later than tau: the slot just newer than where the
// scan met an empty slot or a time not later than tau. Reduced to [0, 2048).
fen_Int32 scan(const fen_RingBuffer_Gyro_Data &r, fen_Int64 s, fen_Int64 tau);

// Value of a sample at time tau on the line through slots k and k + 1
// (extrapolated outside them); a span of 1 ns or less counts as 1.
void rateAt(const fen_RingBuffer_Gyro_Data &r, fen_Int64 k, fen_Int64 tau, double out[3]);

// One trapezoid step of the integration from (ta, wa) to (tb, wb), applied
// from the left to q.
fen_MSQuaternion step(const fen_MSQuaternion &q, fen_Int64 ta, const double wa[3], fen_Int64 tb, const double wb[3]);

// R(t0 -> t1) from the gyroscope ring with start slot s (first sample after
// t0) and end slot e (first sample after t1). *p_short is set when the
// samples end before t1 (slot e not later than t1). Writes nothing else.
fen_MSQuaternion integrateGyro(const fen_MSSensorManager *self, fen_Int64 t0, fen_Int64 t1, fen_Int64 s, fen_Int64 e,
                               bool *p_short);

// integrateGyro inside a rebuild or a frame: a data shortage sets the
// data-short flag and failure bit 0 and prints its message once.
fen_MSQuaternion integrateGyroReporting(fen_MSSensorManager *self, fen_Int64 t0, fen_Int64 t1, fen_Int64 s,
                                        fen_Int64 e);

// Value of an accelerometer or Hall ring at tau (0 when the samples do not
// reach past tau). Returns true when a sample later than tau was found.
bool interpolateSample(const fen_RingBuffer_Gyro_Data &r, fen_Int64 tau, double out[3]);

// K R K^-1 of q normalised (w >= 0), f the focal length.
void rotationHomography(const fen_MSQuaternion &q, double f, fen_Mvec8Real *p_out);

}  // namespace fen_ms
