// The gyroscope back end's image refinement, seen from its frame processing
// (internal).
#pragma once

#include "ms_motion_detector/fen_ms_motion_detector_gyroscope.h"
#include "ms_motion_detector/fen_ms_motion_detector_internal.h"

namespace fen_ms_gyro {

typedef fen_MSMotionDetector_Gyroscope Self;

// Renders the delayed frame free of distortion and hands it, with the
// gyroscope prediction, to the detector of the mode.
fen_Result add_img_to_softgyro(Self *self);
// Blends the detector's rotation with the gyroscope's into mvec_res and
// advances angles_diff (and, in mode 2, the frame's residual).
fen_Result calc_softgyro_result(Self *self);

// The sensor manager's motion from the centre of the frame delay_num calls
// back, read with the skew already set, in shrunk pixels.
fen_Result calcMotionFromCenter_shrink(Self *self, fen_Int64 dt, fen_Int32 delay_num, fen_Mvec8Real *p_out,
                                       double *p_shift_x, double *p_shift_y);

inline bool refines(const Self *self) {
  return (self->mode >= 1 && self->mode <= 3) || (self->options & FEN_MS_MOTION_DETECTOR_OPTION_SMOOTH_ZOOM) != 0;
}

}  // namespace fen_ms_gyro
