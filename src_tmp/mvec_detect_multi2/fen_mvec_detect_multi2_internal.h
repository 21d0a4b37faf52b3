// Helpers of the detector shared by its object and frame-processing sources
// (internal).
#pragma once

#include "mvec_detect_multi2/fen_mvec_detect_multi2.h"

namespace fen_mvd2 {

// Out(k) = L_k^-1 . (solver output for frame k) . L_0, with L_j the lens
// position of frame j in the solver as a motion.
fen_Result lensOutput(fen_MvecDetectMulti2 *self, fen_MvecDetectMulti2_Lsm *p_lsm, fen_Int32 k,
                      fen_MvecDetectMulti2_Mvec *p_out);
// In(k, M) = L_k . M . L_0^-1 handed to the solver as frame k's start.
fen_Result setLensInitial(fen_MvecDetectMulti2 *self, fen_MvecDetectMulti2_Lsm *p_lsm, fen_Int32 k,
                          const fen_MvecDetectMulti2_Mvec *p_mvec);
// A copy of the template motion set to the identity.
fen_Result identityMotion(const fen_MvecDetectMulti2 *self, fen_MvecDetectMulti2_Mvec *p_out);

}  // namespace fen_mvd2
