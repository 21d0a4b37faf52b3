// The gravity-based global positioner.
#include "ravurezu2/fen_ravurezu2_global_positioner.h"

#include "fen_raw_double.h"

namespace {

const double kPi = FEN_RAW_DOUBLE_PI;
// The first frame ever processed starts its holds as if long stable.
const fen_Int64 kFirstFrameCount = 1024;
const fen_Int64 kStableFrames = 30;

// Where a hold stands after one more value: drifts towards a value within
// the tolerance of a running hold, else restarts at the value. Returns the
// hold's age before this frame.
fen_Int64 updateHold(double *p_held, fen_Int64 *p_count, double value, double tolerance, bool first_frame) {
  fen_Int64 k;
  const double d = *p_held - value;
  if ((d < 0 ? -d : d) <= tolerance && *p_count != 0) {
    *p_held += (value - *p_held) / 64.0;
    k = *p_count;
  } else {
    *p_held = value;
    k = first_frame ? kFirstFrameCount : 0;
  }
  *p_count = k + 1;
  return k;
}

bool inQuarter(double a) { return a >= -(kPi / 4 + 1e-6) && a < kPi / 4 + 1e-6; }

fen_Int32 orientationOf(double a) {
  for (fen_Int32 q = 0; q < 4; ++q)
    if (inQuarter(a - q * (kPi / 2))) return q;
  return 0;
}

}  // namespace

extern "C" {

fen_Result fen_Ravurezu2_GlobalPositioner_init(fen_Ravurezu2_GlobalPositioner *self, double f_len) {
  *self = fen_Ravurezu2_GlobalPositioner{};
  self->f_len = f_len;
  self->roll_tolerance = kPi / 12;
  self->tilt_tolerance = f_len / 12;
  return FEN_OK;
}

fen_Result fen_Ravurezu2_GlobalPositioner_process(fen_Ravurezu2_GlobalPositioner *self, const double *vect) {
  const double x = vect[0], y = vect[1], z = vect[2];
  const bool first_frame = self->num_frames == 0;
  const double elev = fen_RawDouble_atan2(z, fen_RawDouble_hypot(x, y));
  if (elev < -kPi / 4 || elev > kPi / 4) {
    self->roll_count = self->tilt_count = 0;
    self->is_roll_stable = self->is_tilt_stable = 0;
  }

  // Horizon: the angle of gravity in the image plane, unwrapped against the
  // held angle so that a hold survives the step from 2 pi to 0.
  const double a0 = kPi - fen_RawDouble_atan2(x, y);
  double a = a0;
  if (a - self->roll_held >= kPi) {
    a -= 2 * kPi;
  } else if (a - self->roll_held <= -kPi) {
    a += 2 * kPi;
  }
  self->roll_current = a;
  const fen_Int64 k_roll = updateHold(&self->roll_held, &self->roll_count, a, self->roll_tolerance, first_frame);
  self->is_roll_stable = k_roll > kStableFrames;
  double r = a - self->roll_held;
  while (r > kPi) r -= 2 * kPi;
  while (r < -kPi) r += 2 * kPi;
  self->roll = r;
  self->is_roll_set = self->is_roll_stable;

  const fen_Int32 orientation = orientationOf(a0);
  if (orientation != self->orientation) {
    self->tilt_count = 0;
    self->is_tilt_stable = 0;
  }
  self->orientation = orientation;

  // Tilt: the elevation of gravity as a shift of the image centre.
  const double t = self->f_len * fen_RawDouble_tan(elev);
  self->tilt_current = t;
  const fen_Int64 k_tilt = updateHold(&self->tilt_held, &self->tilt_count, t, self->tilt_tolerance, first_frame);
  self->is_tilt_stable = k_tilt > kStableFrames;
  const double d = t - self->tilt_held;

  // The tilt lies on the image axis that is vertical as the device is held.
  static const struct {
    bool on_x;
    double sign;
  } kAxis[4] = {{false, 1.0}, {true, -1.0}, {false, -1.0}, {true, 1.0}};
  self->is_tx_set = self->is_ty_set = 0;
  if (kAxis[orientation].on_x) {
    self->tx = kAxis[orientation].sign * d;
    self->is_tx_set = self->is_tilt_stable;
  } else {
    self->ty = kAxis[orientation].sign * d;
    self->is_ty_set = self->is_tilt_stable;
  }
  self->num_frames += 1;
  return FEN_OK;
}

}  // extern "C"
