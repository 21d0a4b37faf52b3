// Motion models: how the pixels of one frame move to another.
//
// Four plain value records, embedded by their users or kept on the stack:
// - fen_Mvec6F32: 2x3 affine motion in Q15 (0x8000 is 1.0; translations are
//   Q15 pixels), x' = a x + b y + tx, y' = c x + d y + ty;
// - fen_Mvec8F32: 3x3 homography m0..m8 in Q15, row-major;
// - fen_Mvec8Real: 3x3 homography m0..m8 in binary64, followed by three
//   angles that the rotation-model solvers fill (no operation here reads them);
// - fen_MvecRolling: rolling-shutter motion of six fen_Double coefficients,
//   x' = x + a y^2 + b y + c, y' = d y^2 + e y + f.
//
// The product p_src1 . p_src2 applies p_src2 first. Fixed-point arithmetic
// is two's-complement 32-bit with wrap-around and arithmetic right shifts.
// Only the operations marked "checked" test their pointers (FEN_ERROR_PARAM,
// nothing written); the others require valid records. p_dst may be the same
// record as a source unless stated otherwise.
#pragma once

#include "fen_double.h"
#include "fen_env.h"

FEN_EXTERN_C_BEGIN

typedef struct fen_Mvec6F32 {
  fen_Int32 a, b, tx;
  fen_Int32 c, d, ty;
} fen_Mvec6F32;

typedef struct fen_Mvec8F32 {
  fen_Int32 m[9];
} fen_Mvec8F32;

typedef struct fen_Mvec8Real {
  double m[9];
  double angle[3];  // negated rotation angles of a camera-rotation solve
} fen_Mvec8Real;

typedef struct fen_MvecRolling {
  fen_Double a, b, c, d, e, f;
} fen_MvecRolling;

// ---- fen_Mvec6F32 ----

// One record from the arena (contents undefined); NULL when exhausted.
FEN_API fen_Mvec6F32 *fen_create_Mvec6F32(fen_Env *env);
// Returns p to the arena when not NULL. Always 1.
FEN_API fen_Int32 fen_destroy_Mvec6F32(fen_Env *env, fen_Mvec6F32 *p);
FEN_API fen_Result fen_Mvec6F32_copy(fen_Mvec6F32 *p_dst, const fen_Mvec6F32 *p_src);
FEN_API fen_Result fen_Mvec6F32_setIdentity(fen_Mvec6F32 *p);
FEN_API fen_Result fen_Mvec6F32_setZero(fen_Mvec6F32 *p);
// tx += dx << 15, ty += dy << 15.
FEN_API fen_Result fen_Mvec6F32_shift(fen_Mvec6F32 *p, fen_Int32 dx, fen_Int32 dy);
// Integer point to integer point, halves rounded toward plus infinity.
FEN_API fen_Result fen_Mvec6F32_trans(const fen_Mvec6F32 *p, fen_Int32 *p_x, fen_Int32 *p_y, fen_Int32 x, fen_Int32 y);
// The motion for coordinates measured from (ox, oy).
FEN_API fen_Result fen_Mvec6F32_changeOrigin(fen_Mvec6F32 *p, fen_Int32 ox, fen_Int32 oy);
// The motion for coordinates scaled by the Q15 factors sx, sy; a zero factor
// makes the affected cross term 0.
FEN_API fen_Result fen_Mvec6F32_scale(fen_Mvec6F32 *p, fen_Int32 sx, fen_Int32 sy);
// p_dst = p_src1 . p_src2 with products ((u >> 5)(v >> 5)) >> 5 (factors up
// to +-32). Checked.
FEN_API fen_Result fen_Mvec6F32_mult(fen_Mvec6F32 *p_dst, const fen_Mvec6F32 *p_src1, const fen_Mvec6F32 *p_src2);
// The same with full-precision linear terms (factors near 1). Checked.
FEN_API fen_Result fen_Mvec6F32_mult2(fen_Mvec6F32 *p_dst, const fen_Mvec6F32 *p_src1, const fen_Mvec6F32 *p_src2);
// As mult2 with finer translation terms (small translations). Checked.
FEN_API fen_Result fen_Mvec6F32_mult3(fen_Mvec6F32 *p_dst, const fen_Mvec6F32 *p_src1, const fen_Mvec6F32 *p_src2);
// The product in fen_Double arithmetic, elements truncated toward zero.
FEN_API fen_Result fen_Mvec6F32_multDouble(fen_Mvec6F32 *p_dst, const fen_Mvec6F32 *p_src1,
                                           const fen_Mvec6F32 *p_src2);
// Fixed-point inverse (1/det in Q9, the source translation rounded to whole
// pixels). Checked. FEN_ERROR when the Q21 determinant is 0, p_dst unchanged.
FEN_API fen_Result fen_Mvec6F32_inv(fen_Mvec6F32 *p_dst, const fen_Mvec6F32 *p_src);
// Inverse in fen_Double arithmetic. Checked. FEN_ERROR when a d - b c is 0,
// p_dst unchanged.
FEN_API fen_Result fen_Mvec6F32_inv2(fen_Mvec6F32 *p_dst, const fen_Mvec6F32 *p_src);
// p_dst = p_src1 . inv(p_src2), combined as mult2. Checked. FEN_ERROR when
// p_src2 is singular, p_dst unchanged.
FEN_API fen_Result fen_Mvec6F32_div(fen_Mvec6F32 *p_dst, const fen_Mvec6F32 *p_src1, const fen_Mvec6F32 *p_src2);

// ---- fen_Mvec8F32 (mappings and inverse in hardware binary64) ----

FEN_API fen_Result fen_Mvec8F32_setIdentity(fen_Mvec8F32 *p);
// Integer point to integer point, rounded half away from zero. No check of
// the denominator; results outside the 32-bit range saturate, NaN gives 0.
FEN_API fen_Result fen_Mvec8F32_trans2D(const fen_Mvec8F32 *p, fen_Int32 *p_x, fen_Int32 *p_y, fen_Int32 x, fen_Int32 y);
// Q15 point to Q15 point, rounded as trans2D.
FEN_API fen_Result fen_Mvec8F32_trans2DF32(const fen_Mvec8F32 *p, fen_Int32 *p_x, fen_Int32 *p_y, fen_Int32 x,
                                           fen_Int32 y);
FEN_API fen_Result fen_Mvec8F32_trans2DReal(const fen_Mvec8F32 *p, double *p_x, double *p_y, double x, double y);
// Inverse normalised to m8 = 0x8000 (the adjugate over its last element).
// FEN_ERROR, p_dst unchanged, when m0 m4 - m1 m3 is 0 or the matrix is
// singular.
FEN_API fen_Result fen_Mvec8F32_inv(fen_Mvec8F32 *p_dst, const fen_Mvec8F32 *p_src);

// ---- fen_Mvec8Real (all checked except estimateRotationMatrix; the two
// set-rotation operations check only p) ----

// m0 = m4 = m8 = 1, the other eleven values 0.
FEN_API fen_Result fen_Mvec8Real_setIdentity(fen_Mvec8Real *p);
FEN_API fen_Result fen_Mvec8Real_trans2D(const fen_Mvec8Real *p, fen_Int32 *p_x, fen_Int32 *p_y, fen_Int32 x,
                                         fen_Int32 y);
FEN_API fen_Result fen_Mvec8Real_trans2DF32(const fen_Mvec8Real *p, fen_Int32 *p_x, fen_Int32 *p_y, fen_Int32 x,
                                            fen_Int32 y);
FEN_API fen_Result fen_Mvec8Real_trans2DReal(const fen_Mvec8Real *p, double *p_x, double *p_y, double x, double y);
// p . (x, y, z), no division.
FEN_API fen_Result fen_Mvec8Real_trans3DReal(const fen_Mvec8Real *p, double *p_x, double *p_y, double *p_z, double x,
                                             double y, double z);
// Inverse (in place allowed). FEN_ERROR with p_dst set to the identity when
// |det| < 1e-16.
FEN_API fen_Result fen_Mvec8Real_inv(fen_Mvec8Real *p_dst, const fen_Mvec8Real *p_src);
FEN_API fen_Result fen_Mvec8Real_mult(fen_Mvec8Real *p_dst, const fen_Mvec8Real *p_src1, const fen_Mvec8Real *p_src2);
// p_dst = p_src / sqrt(m0^2 + m4^2 + m8^2).
FEN_API fen_Result fen_Mvec8Real_normalize(fen_Mvec8Real *p_dst, const fen_Mvec8Real *p_src);

// Camera model: cx = width / 2, cy = height / 2, focal length
// f = (sqrt(width^2 + height^2) / 2) / tan(view_angle / 2) for the diagonal
// view angle in degrees. Angles in radians: yaw about y, pitch about x, roll
// about the optical axis, R = Rz(roll) Rx(pitch) Ry(yaw); `inverse` not 0
// uses R transposed.
// f K R K^-1, normalised by 1 / sqrt(m0^2 + m4^2 + m8^2).
FEN_API fen_Result fen_Mvec8Real_setRotationAngle(fen_Mvec8Real *p, fen_Int32 width, fen_Int32 height,
                                                  fen_Int32 inverse, double yaw, double pitch, double roll,
                                                  double view_angle);
// f K R K^-1 for the rotation p_rot (m0..m8, which must not be p), inverted
// when `inverse` is not 0, normalised by 1 / sqrt(m0^2 + m1^2).
FEN_API fen_Result fen_Mvec8Real_setRotationMatrix(fen_Mvec8Real *p, const fen_Mvec8Real *p_rot, fen_Int32 width,
                                                   fen_Int32 height, fen_Int32 inverse, double view_angle);
// K^-1 M K / f scaled so that the third column has unit length; p_rot may be p.
FEN_API fen_Result fen_Mvec8Real_estimateRotationMatrix(fen_Mvec8Real *p_rot, const fen_Mvec8Real *p,
                                                        fen_Int32 width, fen_Int32 height, double view_angle);
// Yaw, pitch and roll of a homography made by setRotationAngle with
// inverse 0. Returns the inner inversion's result: FEN_ERROR for a singular
// p, the angles then being those of the identity.
FEN_API fen_Result fen_Mvec8Real_estimateRotationAngle(double *p_yaw, double *p_pitch, double *p_roll,
                                                       const fen_Mvec8Real *p, fen_Int32 width, fen_Int32 height,
                                                       double view_angle);
// p_src re-expressed for coordinates measured from (cx, cy). FEN_OK or the
// first failing step's result.
FEN_API fen_Result fen_Ravurezu2_Util_Mvec8Real_changeOrigin(fen_Mvec8Real *p_dst, const fen_Mvec8Real *p_src,
                                                             double cx, double cy);

// ---- fen_MvecRolling (all arithmetic in fen_Double) ----

FEN_API fen_MvecRolling *fen_create_MvecRolling(fen_Env *env);
// The arena's result; FEN_OK for NULL.
FEN_API fen_Result fen_destroy_MvecRolling(fen_Env *env, fen_MvecRolling *p);
FEN_API fen_Result fen_MvecRolling_copy(fen_MvecRolling *p_dst, const fen_MvecRolling *p_src);
// (0, 0, 0, 0, 1, 0).
FEN_API fen_Result fen_MvecRolling_setIdentity(fen_MvecRolling *p);
FEN_API fen_Result fen_MvecRolling_setZero(fen_MvecRolling *p);
// c += dx, f += dy.
FEN_API fen_Result fen_MvecRolling_shift(fen_MvecRolling *p, fen_Int32 dx, fen_Int32 dy);
// Integer point to integer point, truncated toward zero.
FEN_API fen_Result fen_MvecRolling_trans(const fen_MvecRolling *p, fen_Int32 *p_x, fen_Int32 *p_y, fen_Int32 x,
                                         fen_Int32 y);
// Only oy matters: x enters the model linearly with coefficient 1.
FEN_API fen_Result fen_MvecRolling_changeOrigin(fen_MvecRolling *p, fen_Int32 ox, fen_Int32 oy);
FEN_API fen_Result fen_MvecRolling_scale(fen_MvecRolling *p, fen_Int32 sx, fen_Int32 sy);
// Not supported: writes nothing, FEN_ERROR_UNSUPPORTED.
FEN_API fen_Result fen_MvecRolling_mult(fen_MvecRolling *p_dst, const fen_MvecRolling *p_src1,
                                        const fen_MvecRolling *p_src2);

FEN_EXTERN_C_END
