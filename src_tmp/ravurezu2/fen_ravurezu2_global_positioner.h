// fen_Ravurezu2_GlobalPositioner: turns the gravity vector seen by the camera
// into a horizon angle and a tilt offset that the path filters can steer
// towards.
//
// The positioner holds a horizon (roll) and a tilt once they have been
// steady: a value that stays within its tolerance of the held one drifts the
// held one towards it by 1/64 per frame; a jump beyond the tolerance starts a
// new hold. A hold counts as stable after more than 30 frames; the first
// frame ever processed counts as stable at once, so the horizon and tilt of
// that frame become the reference. `roll`, `tx` and `ty` report how far the
// current frame deviates from the held values.
#pragma once

#include "fen_types.h"

FEN_EXTERN_C_BEGIN

typedef struct fen_Ravurezu2_GlobalPositioner {
  double roll;             // deviation from the held horizon (radians, [-pi, pi])
  double tx;               // tilt deviation on the image x axis (pixels)
  double ty;               // tilt deviation on the image y axis (pixels)
  fen_Int32 is_roll_set;   // the horizon hold is stable
  fen_Int32 is_tx_set;     // the tilt hold is stable and lies on x
  fen_Int32 is_ty_set;     // the tilt hold is stable and lies on y
  double f_len;            // focal length, pixels
  double roll_held;        // held horizon angle
  double roll_current;     // horizon angle of the last frame (unwrapped)
  double roll_tolerance;   // pi / 12
  fen_Int64 roll_count;    // frames of the current horizon hold
  fen_Int32 is_roll_stable;
  double tilt_held;        // held tilt (pixels)
  double tilt_current;     // tilt of the last frame
  double tilt_tolerance;   // f_len / 12
  fen_Int64 tilt_count;    // frames of the current tilt hold
  fen_Int32 is_tilt_stable;
  fen_Int32 orientation;   // 0 to 3: how the device is held (quarter turns)
  fen_Int32 num_frames;    // frames processed
} fen_Ravurezu2_GlobalPositioner;

// Zeroes everything, stores f_len and sets the two tolerances. FEN_OK.
FEN_API fen_Result fen_Ravurezu2_GlobalPositioner_init(fen_Ravurezu2_GlobalPositioner *self, double f_len);

// One frame with the gravity vector v (x, y, z) in the camera frame of the
// output. A vector more than 45 degrees out of the image plane restarts both
// holds; a change of orientation restarts the tilt hold. FEN_OK.
FEN_API fen_Result fen_Ravurezu2_GlobalPositioner_process(fen_Ravurezu2_GlobalPositioner *self, const double *vect);

FEN_EXTERN_C_END
