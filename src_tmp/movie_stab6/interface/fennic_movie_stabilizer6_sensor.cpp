// The stabiliser interface: sensor samples from any thread, kept in two
// banks of rings, and their replay into the engine by the frame step.
#include "core/fen_check.h"
#include "core/fen_wrap.h"
#include "movie_stab6/interface/fen_movie_stabilizer6_private.h"

namespace {

typedef fen_MovieStabilizerP State;

constexpr double kGyroLimit = 3.0;

// (X, Y, Z) taken from (x, y, z) by the axis order code 0x00 .. 0x50.
const fen_Int32 kImuOrder[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};

void remapImu(const State *p, const double in[3], double out[3]) {
  const fen_Int32 code = p->imu_axes >> 4;
  const fen_Int32 *order = kImuOrder[code >= 1 && code <= 5 ? code : 0];
  for (fen_Int32 i = 0; i < 3; i++) out[i] = in[order[i]] * (double)p->imu_sign[i];
}

// Maximum then minimum, as comparisons that NaN fails: NaN gives -limit.
double clampRate(double v) {
  v = v > -kGyroLimit ? v : -kGyroLimit;
  return v < kGyroLimit ? v : kGyroLimit;
}

// The slot of the next sample; the count folds into [128, 256) so that it
// never overflows, however long nothing drains the ring.
template <typename Ring>
fen_Int32 claim(Ring *r) {
  const fen_Int32 i = r->count % FEN_MSTAB6_IF_RING;
  r->count = r->count + 1 >= 2 * FEN_MSTAB6_IF_RING ? FEN_MSTAB6_IF_RING + (r->count + 1) % FEN_MSTAB6_IF_RING
                                                    : r->count + 1;
  return i;
}

fen_Result checkStarted(fennic_MovieStabilizer6 *p_stab, State **pp) {
  FEN_MSTAB6_IF_ENTRY(p, p_stab, FEN_ERROR_STATE);
  if (p->state != FEN_MSTAB6_IF_STATE_STARTED) return FEN_ERROR_STATE;
  *pp = p;
  return FEN_OK;
}

template <typename Store>
fen_Result storeLocked(State *p, Store store) {
  fen_Result ret = FEN_OK;
  FEN_CHECK(ret, fen_Lock_lock(&p->sensor_data_lock), L_EXIT);
  store(&p->sensor_bank[p->bank_index]);
  FEN_CHECK(ret, fen_Lock_unlock(&p->sensor_data_lock), L_EXIT);
L_EXIT:
  return ret;
}

fen_Result addImu(fennic_MovieStabilizer6 *p_stab, fen_MovieStabilizerImuRing fen_MovieStabilizerSensorBank::*ring,
                  bool clamp, double x, double y, double z, fen_Int64 timestamp) {
  State *p = NULL;
  const fen_Result r = checkStarted(p_stab, &p);
  if (r != FEN_OK) return r;
  const double in[3] = {x, y, z};
  double v[3];
  remapImu(p, in, v);
  if (clamp)
    for (double &c : v) c = clampRate(c);
  return storeLocked(p, [&](fen_MovieStabilizerSensorBank *bank) {
    fen_MovieStabilizerImuRing *R = &(bank->*ring);
    const fen_Int32 i = claim(R);
    for (fen_Int32 k : {i, i + FEN_MSTAB6_IF_RING}) {
      R->x[k] = v[0];
      R->y[k] = v[1];
      R->z[k] = v[2];
      R->t[k] = timestamp;
    }
  });
}

// Takes the ring's samples out: the newest min(count, 128) from their
// first index. The count is reset before they are fed.
template <typename Ring>
fen_Int32 drain(Ring *r, fen_Int32 *p_start) {
  const fen_Int32 n = r->count;
  const fen_Int32 m = n < FEN_MSTAB6_IF_RING ? n : FEN_MSTAB6_IF_RING;
  r->count = 0;
  *p_start = (n - m) % FEN_MSTAB6_IF_RING;
  return m;
}

fen_Result timestamp(fennic_MovieStabilizer6 *p_stab, fen_Int64 t, bool end) {
  State *p = NULL;
  fen_Result ret = checkStarted(p_stab, &p);
  if (ret != FEN_OK) return ret;
  if (!fen_MovieStabilizerP_isStabilizing(p->mode)) return FEN_OK;
  // Wrapping differences: the caller's clock, readout time and exposure
  // are not checked, and a wild one must not overflow.
  if (end) t = fen_wrap::sub(fen_wrap::sub(t, p->rs_skew[p->lens_id]), p->exp_time);
  FEN_CHECK(ret, fen_MovieStab6_addImageTimestamp(&p->stab, t), L_EXIT);
L_EXIT:
  return ret;
}

}  // namespace

fen_Result fennic_MovieStabilizer6_addGyroData(fennic_MovieStabilizer6 *p_stab, double x, double y, double z,
                                               fen_Int64 timestamp) {
  return addImu(p_stab, &fen_MovieStabilizerSensorBank::gyro, true, x, y, z, timestamp);
}

fen_Result fennic_MovieStabilizer6_addAccelerometerData(fennic_MovieStabilizer6 *p_stab, double x, double y, double z,
                                                        fen_Int64 timestamp) {
  return addImu(p_stab, &fen_MovieStabilizerSensorBank::accel, false, x, y, z, timestamp);
}

fen_Result fennic_MovieStabilizer6_addHallData(fennic_MovieStabilizer6 *p_stab, double x, double y,
                                               fen_Int64 timestamp) {
  State *p = NULL;
  const fen_Result r = checkStarted(p_stab, &p);
  if (r != FEN_OK) return r;
  const double vx = (p->hall_axes == 0x10 ? y : x) * (double)p->hall_sign[0];
  const double vy = (p->hall_axes == 0x10 ? x : y) * (double)p->hall_sign[1];
  return storeLocked(p, [&](fen_MovieStabilizerSensorBank *bank) {
    fen_MovieStabilizerHallRing *R = &bank->hall;
    const fen_Int32 i = claim(R);
    for (fen_Int32 k : {i, i + FEN_MSTAB6_IF_RING}) {
      R->x[k] = vx;
      R->y[k] = vy;
      R->t[k] = timestamp;
    }
  });
}

fen_Result fennic_MovieStabilizer6_addStartOfScanTimestamp(fennic_MovieStabilizer6 *p_stab, fen_Int64 timestamp) {
  return ::timestamp(p_stab, timestamp, false);
}

fen_Result fennic_MovieStabilizer6_addEndOfScanTimestamp(fennic_MovieStabilizer6 *p_stab, fen_Int64 timestamp) {
  return ::timestamp(p_stab, timestamp, true);
}

fen_Result fen_MovieStabilizerP_updateSensorData(fen_MovieStabilizerP *p) {
  fen_Result ret = FEN_OK;
  fen_MovieStabilizerSensorBank *bank = NULL;
  const double cx = p->hall_coeff_x[p->lens_id];
  const double cy = p->hall_coeff_y[p->lens_id] > 0.0 ? p->hall_coeff_y[p->lens_id] : cx;
  FEN_CHECK(ret, fen_Lock_lock(&p->sensor_data_lock), L_EXIT);
  bank = &p->sensor_bank[p->bank_index];
  p->bank_index ^= 1;
  FEN_CHECK(ret, fen_Lock_unlock(&p->sensor_data_lock), L_EXIT);
  {
    fen_MovieStabilizerHallRing *R = &bank->hall;
    fen_Int32 s = 0;
    const fen_Int32 m = drain(R, &s);
    for (fen_Int32 k = s; k < s + m; k++)
      FEN_CHECK(ret, fen_MovieStab6_addHallSensorData(&p->stab, R->x[k] * cx, R->y[k] * cy, R->t[k]), L_EXIT);
  }
  {
    fen_MovieStabilizerImuRing *R = &bank->gyro;
    fen_Int32 s = 0;
    const fen_Int32 m = drain(R, &s);
    for (fen_Int32 k = s; k < s + m; k++)
      FEN_CHECK(ret, fen_MovieStab6_addGyroscopeData(&p->stab, R->x[k], R->y[k], R->z[k], R->t[k]), L_EXIT);
  }
  {
    fen_MovieStabilizerImuRing *R = &bank->accel;
    fen_Int32 s = 0;
    const fen_Int32 m = drain(R, &s);
    for (fen_Int32 k = s; k < s + m; k++)
      FEN_CHECK(ret, fen_MovieStab6_addAccelerometerData(&p->stab, R->x[k], R->y[k], R->z[k], R->t[k]), L_EXIT);
  }
L_EXIT:
  return ret;
}
