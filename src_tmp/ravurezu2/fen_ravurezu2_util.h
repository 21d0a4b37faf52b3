// Leaf routines of the camera-path smoother: camera-rotation homographies
// and their roll, yaw and pitch, the normalisation of a homography and the
// cropping margin of an output rectangle inside an input rectangle.
//
// Geometry is in pixels with the origin at the frame centre; a rotation
// homography is K R K^-1 with K = diag(f, f, 1), f the focal length in
// pixels. `is_portrait` (1) swaps the roles of the image axes so that yaw is
// always the horizontal turn and pitch the vertical one of the device as
// held. All maths is the library's own (fen_RawDouble_*), so results are the
// same on every processor. The matrix routines take valid pointers (their
// callers pass their own objects) and check nothing.
#pragma once

#include "mvec/fen_mvec.h"

FEN_EXTERN_C_BEGIN

// A rectangle in centred coordinates; right and bottom are inclusive.
typedef struct fen_RectFloat64 {
  double left;
  double top;
  double right;
  double bottom;
} fen_RectFloat64;

// dst = src / m8 with m8 = 1 (dst may be src). FEN_OK; FEN_ERROR with dst set
// to the identity when m8 is below 1e-16 (negative included) or not finite.
FEN_API fen_Result fen_Ravurezu2_Util_Mvec8Real_normalize(fen_Mvec8Real *p_dst, const fen_Mvec8Real *p_src);

// The roll of a homography (radians); a result that is not finite is 0.
// FEN_OK.
FEN_API fen_Result fen_Ravurezu2_Util_Mvec8Real_calcRoll(const fen_Mvec8Real *p_mvec, double *p_roll,
                                                         fen_Int32 is_portrait, double f_len);

// The yaw and pitch of the camera rotation that shifts the image centre by
// (tx, ty) pixels. FEN_OK.
FEN_API fen_Result fen_Ravurezu2_Util_Mvec8Real_calcYawPitchFromTrans(double *p_yaw, double *p_pitch, double tx,
                                                                      double ty, double f_len,
                                                                      fen_Int32 is_portrait);

// The rotation about the image centre by `roll` (angle fields 0). FEN_OK.
FEN_API fen_Result fen_Ravurezu2_Util_Mvec8Real_setRoll(fen_Mvec8Real *p_mvec, double roll);

// The rotation homography of yaw, pitch and roll (angle fields 0). Together
// with calcYawPitchFromTrans it rebuilds a homography as the pure rotation
// with the same roll and shift. FEN_OK.
FEN_API fen_Result fen_Ravurezu2_Util_Mvec8Real_setYawPitchRoll(fen_Mvec8Real *p_mvec, double yaw, double pitch,
                                                                double roll, double f_len, fen_Int32 is_portrait);

// The margins by which out_rect mapped through mvec stays inside in_rect, per
// side (left, top, right, bottom); negative where it leaves. The corners
// mapped are (left, top), (right - 1, top), (left, bottom - 1) and
// (right - 1, bottom - 1). FEN_OK, or the failing point mapping's code
// (the margin then holds what was found before).
FEN_API fen_Result fen_Ravurezu2_Util_Mvec8Real_calcCroppingMargin(const fen_Mvec8Real *p_mvec,
                                                                   const fen_RectFloat64 *p_in_rect,
                                                                   const fen_RectFloat64 *p_out_rect,
                                                                   fen_RectFloat64 *p_margin);

FEN_EXTERN_C_END
