// The sensor manager: life cycle, settings, sample rings, frame processing
// and the frame-interval queries.
#include "ms_sensor_manager/fen_ms_sensor_manager.h"

#include "core/fen_check.h"
#include "core/fen_eprintf.h"
#include "ms_sensor_manager/fen_ms_sensor_manager_internal.h"

using namespace fen_ms;

namespace {

const fen_Int32 RING_NUM = FEN_MS_SENSOR_MANAGER_RING_NUM;
const fen_Int32 FRAME_NUM = FEN_MS_SENSOR_MANAGER_FRAME_NUM;
const fen_Gyro_Data gyro_data_init = {0.0, 0.0, 0.0, FEN_MS_SENSOR_MANAGER_EMPTY_TIME};
const fen_Int64 int64_init = 0;
const fen_Int32 int32_init = 0;

fen_Result fen_RingBuffer_Gyro_Data_init(fen_RingBuffer_Gyro_Data *r, fen_Int32 n, const fen_Gyro_Data *v) {
  return fen_ring::initWithCopy(r, n, *v);
}
fen_Result fen_RingBuffer_Int64_init(fen_RingBuffer_Int64 *r, fen_Int32 n, const fen_Int64 *v) {
  return fen_ring::initWithCopy(r, n, *v);
}
fen_Result fen_RingBuffer_Int32_init(fen_RingBuffer_Int32 *r, fen_Int32 n, const fen_Int32 *v) {
  return fen_ring::initWithCopy(r, n, *v);
}

bool initialised(const fen_MSSensorManager *self) {
  return self->gyro.data.p_data != nullptr && self->accel.data.p_data != nullptr &&
         self->hall.data.p_data != nullptr && self->image.t.p_data != nullptr && self->image.i.p_data != nullptr;
}

// The sample-order test shared by the three sources: count >= 1 and t' not
// after the newest sample.
bool outOfOrder(const fen_RingBuffer_Gyro_Data &r, fen_Int64 count, fen_Int64 t) {
  return count >= 1 && t <= slot(r, r.head).t;
}

void append(fen_RingBuffer_Gyro_Data *r, fen_Int64 t, double x, double y, double z) {
  fen_ring::advance(r);
  *fen_ring::at(r, 0) = fen_Gyro_Data{x, y, z, t};
}

}  // namespace

extern "C" {

fen_Int32 fen_MSSensorManager_getBufferSize(void) { return fen_Lock_getBufferSize(FEN_LOCK_TYPE_SPIN) + 313856; }

fen_Result fen_construct_MSSensorManager(fen_MSSensorManager *self, fen_Env *env) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  *self = fen_MSSensorManager{};
  self->p_env = env;
  self->frame_rate = 30.0;
  self->memo_frame_index = -1;
  fen_ring::construct(&self->image.t, env);
  fen_ring::construct(&self->image.i, env);
  fen_ring::construct(&self->gyro.data, env);
  fen_ring::construct(&self->accel.data, env);
  fen_ring::construct(&self->hall.data, env);
  FEN_CHECK(ret, fen_construct_Lock( &self->lock_calc_motion, env ), L_EXIT);
L_EXIT:
  return ret;
}

fen_Result fen_destruct_MSSensorManager(fen_MSSensorManager *self) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_CHECK(ret, fen_destruct_Lock( &self->lock_calc_motion ), L_EXIT);
  ret |= fen_ring::release(&self->image.t);
  ret |= fen_ring::release(&self->image.i);
  ret |= fen_ring::release(&self->gyro.data);
  ret |= fen_ring::release(&self->accel.data);
  ret |= fen_ring::release(&self->hall.data);
L_EXIT:
  return ret;
}

fen_Result fen_MSSensorManager_init(fen_MSSensorManager *self, fen_Int32 width, fen_Int32 height) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr && width >= 0 && height >= 0, FEN_ERROR_PARAM);
  self->width = width;
  self->height = height;
  FEN_CHECK(ret, fen_Lock_init( &self->lock_calc_motion, FEN_LOCK_TYPE_SPIN ), L_EXIT);
  FEN_CHECK(ret, fen_RingBuffer_Gyro_Data_init( &self->gyro.data, RING_NUM, &gyro_data_init ), L_EXIT);
  self->gyro.count = 0;
  self->quat_accum = quatIdentity();
  FEN_CHECK(ret, fen_RingBuffer_Int64_init( &self->image.t, FRAME_NUM, &int64_init ), L_EXIT);
  FEN_CHECK(ret, fen_RingBuffer_Int32_init( &self->image.i, FRAME_NUM, &int32_init ), L_EXIT);
  FEN_CHECK(ret, fen_RingBuffer_Gyro_Data_init( &self->accel.data, RING_NUM, &gyro_data_init ), L_EXIT);
  self->accel.count = 0;
  self->accel.ref[0] = 0.0;
  self->accel.ref[1] = -9.8;
  self->accel.ref[2] = 0.0;
  self->accel.first_ref = 1;
  FEN_CHECK(ret, fen_RingBuffer_Gyro_Data_init( &self->hall.data, RING_NUM, &gyro_data_init ), L_EXIT);
  self->hall.count = 0;
  self->failure_code = 0;
  self->pending_order_failure = self->frame_order_failure = 0;
  self->gyro_data_short = 0;
  self->frame_count = 0;
  self->quat_frame = quatIdentity();
  self->memo_fwd_num = self->memo_bwd_num = 0;
  __atomic_store_n(&self->memo_frame_index, -1, __ATOMIC_RELEASE);
L_EXIT:
  return ret;
}

// ---- Settings ----------------------------------------------------------------

#define FEN_MS_SETTER_(name, type, field)                            \
  fen_Result fen_MSSensorManager_##name(fen_MSSensorManager *self, type v) { \
    FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);                   \
    self->field = v;                                                 \
    return FEN_OK;                                                   \
  }
FEN_MS_SETTER_(setPel, fen_Pel *, p_pel)
FEN_MS_SETTER_(setRollingShutterSkew, fen_Int64, rs_skew)
FEN_MS_SETTER_(setExposureTime, fen_Int64, exposure_time)
FEN_MS_SETTER_(setOisMode, fen_Int32, ois_mode)
FEN_MS_SETTER_(setImageTimestampOffset, fen_Int64, image.offset)
FEN_MS_SETTER_(setGyroscopeTimestampOffset, fen_Int64, gyro.offset)
FEN_MS_SETTER_(setAccelerometerTimestampOffset, fen_Int64, accel.offset)
FEN_MS_SETTER_(setHallSensorTimestampOffset, fen_Int64, hall.offset)
FEN_MS_SETTER_(setFrameRate, double, frame_rate)
#undef FEN_MS_SETTER_

fen_Result fen_MSSensorManager_setFocalLength(fen_MSSensorManager *self, double f_len) {
  // K^-1 divides by f: a zero, negative or non-finite value would put
  // infinities or NaN into every rotation.
  FEN_REQUIRE(self != nullptr && f_len > 0 && f_len <= 1.0e300, FEN_ERROR_PARAM);
  self->f_len = f_len;
  return FEN_OK;
}

fen_Result fen_MSSensorManager_calcFocalLength(double *p_out, double view_angle, double size) {
  FEN_REQUIRE(p_out != nullptr, FEN_ERROR_PARAM);
  *p_out = (size * 0.5) / fen_RawDouble_tan(view_angle * FEN_RAW_DOUBLE_PI / 180.0 * 0.5);
  return FEN_OK;
}

// ---- Samples -----------------------------------------------------------------

fen_Result fen_MSSensorManager_addGyroscopeData(fen_MSSensorManager *self, fen_Int64 t, double x, double y,
                                                double z) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(initialised(self), FEN_ERROR_STATE);
  fen_RingBuffer_Gyro_Data *r = &self->gyro.data;
  const fen_Int64 tt = fen_wrap::add(t, self->gyro.offset);
  if (outOfOrder(*r, self->gyro.count, tt)) {
    setOrderFailure(self);
    fen_eprintf("Gyroscope timestamps must increase monotonically! (t=%lld)\n", (long long)t);
    const fen_Int64 newest = slot(*r, r->head).t, previous = slot(*r, (fen_Int64)r->head - 1).t;
    // A sample between the two newest replaces the newest.
    if (self->gyro.count >= 2 && previous < tt && (newest < previous || tt < newest)) fen_ring::retreat(r);
  }
  append(r, tt, x, y, z);
  self->gyro.count++;
  return FEN_OK;
}

fen_Result fen_MSSensorManager_addAccelerometerData(fen_MSSensorManager *self, fen_Int64 t, double x, double y,
                                                    double z) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(initialised(self), FEN_ERROR_STATE);
  const fen_Int64 tt = fen_wrap::add(t, self->accel.offset);
  if (outOfOrder(self->accel.data, self->accel.count, tt)) {
    setOrderFailure(self);
    fen_eprintf("Accelerometer timestamps must increase monotonically! (t=%lld)\n", (long long)t);
  }
  append(&self->accel.data, tt, x, y, z);
  self->accel.fed = 1;
  self->accel.count++;
  return FEN_OK;
}

fen_Result fen_MSSensorManager_addHallSensorData(fen_MSSensorManager *self, fen_Int64 t, double x, double y) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(initialised(self), FEN_ERROR_STATE);
  const fen_Int64 tt = fen_wrap::add(t, self->hall.offset);
  const bool bad = outOfOrder(self->hall.data, self->hall.count, tt);
  if (bad) {
    setOrderFailure(self);
    fen_eprintf("Hall sensor timestamps must increase monotonically! (t=%lld)\n", (long long)t);
  }
  append(&self->hall.data, tt, x, y, 0.0);
  if (!bad) {
    self->hall.fed = 1;
    self->hall.count++;
  }
  return FEN_OK;
}

// ---- Frames ------------------------------------------------------------------

fen_Result fen_MSSensorManager_process(fen_MSSensorManager *self, fen_Int64 t) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(initialised(self), FEN_ERROR_STATE);
  self->frame_order_failure = __atomic_exchange_n(&self->pending_order_failure, 0u, __ATOMIC_RELAXED);
  self->gyro_data_short = 0;

  const fen_Int64 prev_t = *fen_ring::at(&self->image.t, 0);
  fen_Int64 T = fen_wrap::add(fen_wrap::add(t, self->image.offset), fen_wrap::add(self->rs_skew, self->exposure_time) / 2);
  if (self->frame_count >= 1 && T <= prev_t) {
    self->frame_order_failure |= FEN_MS_SENSOR_MANAGER_FAILURE_SENSOR_DATA;
    fen_eprintf("Image timestamps must increase monotonically! (t=%lld)\n", (long long)t);
    T = fen_wrap::add(prev_t, 1);
  }
  __atomic_store_n(&self->failure_code, self->frame_order_failure, __ATOMIC_RELAXED);
  fen_ring::retreat(&self->image.t);
  *fen_ring::at(&self->image.t, 0) = T;
  fen_ring::retreat(&self->image.i);
  *fen_ring::at(&self->image.i, 0) = self->gyro.data.head;

  const fen_RingBuffer_Gyro_Data &g = self->gyro.data;
  const fen_Int32 e = scan(g, (fen_Int64)g.head - 2, T);
  const fen_Int32 s = scan(g, (fen_Int64)e - 1, prev_t);
  if (s == e) {
    fen_eprintf("No gyroscope data!\n");
    self->gyro.available = 0;
  } else {
    self->gyro.available = 1;
  }
  self->quat_frame = integrateGyroReporting(self, prev_t, T, s, e);
  self->quat_accum = quatMult(self->quat_frame, self->quat_accum);

  if (self->accel.fed) {
    double a[3];
    const bool ok = interpolateSample(self->accel.data, T, a);
    if (!ok) {
      setFailure(self, FEN_MS_SENSOR_MANAGER_FAILURE_SENSOR_DATA);
      fen_eprintf("Feed more accelerometer data with larger timestamps!\n");
    }
    self->accel.available = ok ? 1 : 0;
    double *ref = self->accel.ref;
    if (self->accel.first_ref && a[0] * a[0] + a[1] * a[1] + a[2] * a[2] > 81.0) {
      ref[0] = a[0], ref[1] = a[1], ref[2] = a[2];
      self->accel.first_ref = 0;
    } else {
      double r[3];
      quatRotate(self->quat_frame, ref, r);
      for (int k = 0; k < 3; k++) ref[k] = r[k] + (a[k] - r[k]) * 0.0078125;
    }
  }

  __atomic_store_n(&self->memo_frame_index, -1, __ATOMIC_RELEASE);
  self->frame_count++;
  return FEN_OK;
}

// ---- Queries -----------------------------------------------------------------

fen_Result fen_MSSensorManager_getRotation(fen_MSSensorManager *self, fen_Mvec8Real *p_out) {
  FEN_REQUIRE(self != nullptr && p_out != nullptr, FEN_ERROR_PARAM);
  if (self->gyro.available == 0) return fen_Mvec8Real_setIdentity(p_out);
  FEN_REQUIRE(self->f_len > 0, FEN_ERROR_STATE);
  rotationHomography(self->quat_frame, self->f_len, p_out);
  return FEN_OK;
}

fen_Result fen_MSSensorManager_convertFromRotationToMvec8Real(fen_MSSensorManager *self, fen_Mvec8Real *p_out,
                                                              const fen_Mvec8Real *p_rot) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  // T(m) . rot . T(-m) is rot with the origin moved to -m.
  FEN_CHECK(ret,
            fen_Ravurezu2_Util_Mvec8Real_changeOrigin( p_out, p_rot, -( self->width - 1 ) / 2.0, -( self->height - 1 ) / 2.0 ),
            L_EXIT);
L_EXIT:
  return ret;
}

fen_Result fen_MSSensorManager_getReferenceVector(fen_MSSensorManager *self, double out[3]) {
  FEN_REQUIRE(self != nullptr && out != nullptr, FEN_ERROR_PARAM);
  for (int k = 0; k < 3; k++) out[k] = -self->accel.ref[k];
  return FEN_OK;
}

fen_Result fen_MSSensorManager_getFailureCode(fen_MSSensorManager *self, fen_Int32 *p_out) {
  FEN_REQUIRE(self != nullptr && p_out != nullptr, FEN_ERROR_PARAM);
  *p_out = (fen_Int32)__atomic_load_n(&self->failure_code, __ATOMIC_RELAXED);
  return FEN_OK;
}

fen_Result fen_MSSensorManager_isGyroscopeDataAvailable(fen_MSSensorManager *self, fen_Int32 *p_out) {
  FEN_REQUIRE(self != nullptr && p_out != nullptr, FEN_ERROR_PARAM);
  *p_out = self->gyro.available;
  return FEN_OK;
}

fen_Result fen_MSSensorManager_isAccelerometerDataAvailable(fen_MSSensorManager *self, fen_Int32 *p_out) {
  FEN_REQUIRE(self != nullptr && p_out != nullptr, FEN_ERROR_PARAM);
  *p_out = self->accel.available;
  return FEN_OK;
}

fen_Result fen_MSSensorManager_isHallSensorDataAvailable(fen_MSSensorManager *self, fen_Int32 *p_out) {
  FEN_REQUIRE(self != nullptr && p_out != nullptr, FEN_ERROR_PARAM);
  *p_out = __atomic_load_n(&self->hall.available, __ATOMIC_RELAXED);
  return FEN_OK;
}

}  // extern "C"
