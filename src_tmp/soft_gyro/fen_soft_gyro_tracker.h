// Steps of the SoftGyro tracker shared between its sources (internal:
// hidden, not exported).
#pragma once

#include "soft_gyro/fen_soft_gyro.h"

FEN_EXTERN_C_BEGIN

// Completes a pyramid whose level 0 has been written: table or contrast
// normalisation of level 0, the halving steps, and the coarsest level's
// table mapping, band-pass (dog) or local-mean removal (coarse search).
fen_Result fen_SoftGyro_buildPyramid(fen_SoftGyro *sg, fen_Image *p_pyramid);

// Corrects the translation of *p_mvec by the best whole-pixel offset
// between the reference R and the current image C (both of the coarsest
// size, UINT8 or INT32; other formats are not searched); sets
// coarse_shift_x/y and failure bit 8 when the cost reaches coarse_th.
fen_Result fen_SoftGyro_coarseSearch(fen_SoftGyro *sg, fen_Mvec8Real *p_mvec, const fen_Image *p_ref,
                                     const fen_Image *p_cur);

// Fits *p_mvec to the tracked points of the list with the method
// lsm_method on the solver; level is the list's pyramid level (-1 for the
// full-resolution list), width and height its image size.
fen_Result fen_SoftGyro_fit(fen_SoftGyro *sg, fen_Mvec8Real *p_mvec, fen_SoftGyroFPList *list, fen_MILsm *lsm,
                            fen_Int32 level, fen_Int32 width, fen_Int32 height);

FEN_EXTERN_C_END
