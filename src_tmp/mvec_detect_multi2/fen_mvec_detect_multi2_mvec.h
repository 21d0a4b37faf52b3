// fen_MvecDetectMulti2_Mvec: the motion value of the multi-frame detector,
// whose type is chosen by a degrees-of-freedom code, with the operations the
// detector calls per point; the rotation type fen_MvecDetectMulti2_Quat; and
// the extra operations on fen_Mvec6F32 and fen_Mvec8Real of this module.
//
// Types by dof code:
//   2 translation, 6 affine, 14 four parameters along rows
//   (x' = x + a y + b, y' = c y + d), 24 four parameters along columns
//   (x' = a x + b, y' = c x + y + d): payload fen_Mvec6F32 (Q15);
//   8 projective, 18 projective from a camera rotation: fen_Mvec8Real;
//   3 camera rotation: fen_MvecDetectMulti2_Quat.
// fen_Mvec6F32 fields a, b, tx, c, d, ty are m0..m5 below: x' = m0 x + m1 y
// + m2, y' = m3 x + m4 y + m5, linear terms Q15 (0x8000 = 1.0), m2 and m5
// Q15 pixels. Fixed-point products are 64-bit with arithmetic shifts and
// results kept in 32 bits (two's complement).
//
// Composition A.B (mult(dst, A, B)) applied to a point applies B first.
// A motion owns no memory and is copied as a whole; its lens functions are
// called from the detector's worker tasks concurrently. Nothing here prints.
// Destinations may be the same record as a source.
#pragma once

#include "mvec/fen_mvec.h"

FEN_EXTERN_C_BEGIN

#define FEN_MVEC_DETECT_MULTI2_DOF_2 2
#define FEN_MVEC_DETECT_MULTI2_DOF_3 3
#define FEN_MVEC_DETECT_MULTI2_DOF_6 6
#define FEN_MVEC_DETECT_MULTI2_DOF_8 8
#define FEN_MVEC_DETECT_MULTI2_DOF_14 14
#define FEN_MVEC_DETECT_MULTI2_DOF_18 18
#define FEN_MVEC_DETECT_MULTI2_DOF_24 24

// Lens hooks on Q15 values: image point (x, y) to ray (*X, *Y, *Z), and ray
// (X, Y, Z) to image point (*x, *y); width and height of the level.
typedef fen_Result (*fen_MvecDetectMulti2_LensCorrectFunction)(void *p_params, fen_Int32 *p_x, fen_Int32 *p_y,
                                                               fen_Int32 *p_z, fen_Int32 x, fen_Int32 y,
                                                               fen_Int32 width, fen_Int32 height);
typedef fen_Result (*fen_MvecDetectMulti2_LensDistortFunction)(void *p_params, fen_Int32 *p_x, fen_Int32 *p_y,
                                                               fen_Int32 x, fen_Int32 y, fen_Int32 z,
                                                               fen_Int32 width, fen_Int32 height);

// A camera rotation: the quaternion as given (w the scalar part) and the
// rotation matrix of the normalised quaternion, always recomputed.
typedef struct fen_MvecDetectMulti2_Quat {
  double x, y, z, w;
  fen_Mvec8Real mat;
} fen_MvecDetectMulti2_Quat;

struct fen_MvecDetectMulti2_Mvec;
typedef struct fen_MvecDetectMulti2_Mvec fen_MvecDetectMulti2_Mvec;

typedef fen_Result (*fen_MvecDetectMulti2_MvecSetIdentity)(fen_MvecDetectMulti2_Mvec *m);
typedef fen_Result (*fen_MvecDetectMulti2_MvecInv)(fen_MvecDetectMulti2_Mvec *dst, const fen_MvecDetectMulti2_Mvec *m);
typedef fen_Result (*fen_MvecDetectMulti2_MvecMult)(fen_MvecDetectMulti2_Mvec *dst, const fen_MvecDetectMulti2_Mvec *a,
                                                    const fen_MvecDetectMulti2_Mvec *b);
typedef fen_Result (*fen_MvecDetectMulti2_MvecTrans)(const fen_MvecDetectMulti2_Mvec *m, fen_Int32 *p_x, fen_Int32 *p_y,
                                                     fen_Int32 x, fen_Int32 y, fen_Int32 width, fen_Int32 height);
typedef fen_Result (*fen_MvecDetectMulti2_MvecTrans3D)(const fen_MvecDetectMulti2_Mvec *m, fen_Int32 *p_x,
                                                       fen_Int32 *p_y, fen_Int32 *p_z, fen_Int32 x, fen_Int32 y,
                                                       fen_Int32 z);

struct fen_MvecDetectMulti2_Mvec {
  union {
    fen_Mvec6F32 mvec6;
    fen_Mvec8Real mvec8;
    fen_MvecDetectMulti2_Quat quat;
  } payload;
  fen_Int32 type;  // the dof code
  fen_MvecDetectMulti2_MvecSetIdentity setIdentity;
  fen_MvecDetectMulti2_MvecInv inv;
  fen_MvecDetectMulti2_MvecMult mult;
  fen_MvecDetectMulti2_MvecTrans trans;     // integer pixels
  fen_MvecDetectMulti2_MvecTrans transF32;  // Q15 points
  fen_MvecDetectMulti2_MvecTrans3D trans3DF32;  // Q15 rays
  void *p_params_lens_correct;
  fen_MvecDetectMulti2_LensCorrectFunction func_lens_correct;
  void *p_params_lens_distort;
  fen_MvecDetectMulti2_LensDistortFunction func_lens_distort;
};

// ---- The motion value ------------------------------------------------------

// Zeroes the whole object (lens functions included), stores the type and
// fills the slots; the payload is left zero (call setIdentity next).
// FEN_ERROR_PARAM for NULL or a code other than the seven.
FEN_API fen_Result fen_MvecDetectMulti2_Mvec_init(fen_MvecDetectMulti2_Mvec *m, fen_Int32 dof);

// Stores the four; when either function is given, trans and transF32 map
// points through rays: the correct function (when given) turns the point
// into a ray, trans3DF32 moves the ray, the distort function (when given)
// turns it back into a point, otherwise the ray is divided by its z. Returns
// 0 (FEN_ERROR_PARAM for NULL m).
FEN_API fen_Result fen_MvecDetectMulti2_Mvec_setLensFunctions(fen_MvecDetectMulti2_Mvec *m,
                                                              void *p_params_lens_correct,
                                                              fen_MvecDetectMulti2_LensCorrectFunction func_lens_correct,
                                                              void *p_params_lens_distort,
                                                              fen_MvecDetectMulti2_LensDistortFunction func_lens_distort);

// The payload from its public form: a fen_Mvec6F32 (2, 6, 14, 24), a
// fen_Mvec8Real (8, 18; the whole record) or four doubles x, y, z, w (3,
// the matrix recomputed). FEN_ERROR_PARAM for NULL or an uninitialised m.
FEN_API fen_Result fen_MvecDetectMulti2_Mvec_set(fen_MvecDetectMulti2_Mvec *m, const void *p_payload);
// The public form of the payload (for type 3 the four doubles alone).
FEN_API fen_Result fen_MvecDetectMulti2_Mvec_get(const fen_MvecDetectMulti2_Mvec *m, void *p_payload);
// From a homography: types 2, 6, 14, 24 by Mvec8Real_toMvec6F32, 8 and 18 a
// copy, 3 the rotation of Quat_setFromMvec8Real.
FEN_API fen_Result fen_MvecDetectMulti2_Mvec_convertFrom8Real(fen_MvecDetectMulti2_Mvec *m, const fen_Mvec8Real *p);

// The slots of the first motion argument. Results as the slot's function;
// FEN_ERROR_PARAM for NULL arguments, an uninitialised motion, or (mult)
// motions of different types. A rotation without lens functions answers
// trans and transF32 with FEN_ERROR_UNSUPPORTED. width and height are passed
// to the lens functions only.
FEN_API fen_Result fen_MvecDetectMulti2_Mvec_setIdentity(fen_MvecDetectMulti2_Mvec *m);
FEN_API fen_Result fen_MvecDetectMulti2_Mvec_inv(fen_MvecDetectMulti2_Mvec *dst, const fen_MvecDetectMulti2_Mvec *m);
FEN_API fen_Result fen_MvecDetectMulti2_Mvec_mult(fen_MvecDetectMulti2_Mvec *dst, const fen_MvecDetectMulti2_Mvec *a,
                                                  const fen_MvecDetectMulti2_Mvec *b);
FEN_API fen_Result fen_MvecDetectMulti2_Mvec_trans(const fen_MvecDetectMulti2_Mvec *m, fen_Int32 *p_x, fen_Int32 *p_y,
                                                   fen_Int32 x, fen_Int32 y, fen_Int32 width, fen_Int32 height);
FEN_API fen_Result fen_MvecDetectMulti2_Mvec_transF32(const fen_MvecDetectMulti2_Mvec *m, fen_Int32 *p_x,
                                                      fen_Int32 *p_y, fen_Int32 x, fen_Int32 y, fen_Int32 width,
                                                      fen_Int32 height);
FEN_API fen_Result fen_MvecDetectMulti2_Mvec_trans3DF32(const fen_MvecDetectMulti2_Mvec *m, fen_Int32 *p_x,
                                                        fen_Int32 *p_y, fen_Int32 *p_z, fen_Int32 x, fen_Int32 y,
                                                        fen_Int32 z);

// Resolution and origin changes, dispatched on src's type: the fen_Mvec6F32
// or fen_Mvec8Real forms below write dst's payload only; a rotation is
// copied whole (it is the same at every resolution and origin).
// FEN_ERROR_PARAM for NULL or an unknown type.
//   output:  motion of the image shrunk by ratio (origin ox, oy of the full
//            image) to full-image coordinates;
//   input:   the reverse;
//   upscale: pyramid level l + 1 to level l;
//   setBase: level l to level l + n (n <= 0 copies);
//   shiftF32: adds (dx, dy) (Q15) after the motion;
//   changeOriginF32: the motion for coordinates whose origin is (ox, oy)
//            (Q15) of the old ones.
FEN_API fen_Result fen_MvecDetectMulti2_Mvec_output(fen_MvecDetectMulti2_Mvec *dst, const fen_MvecDetectMulti2_Mvec *src,
                                                    fen_Int32 ratio, fen_Int32 ox, fen_Int32 oy);
FEN_API fen_Result fen_MvecDetectMulti2_Mvec_input(fen_MvecDetectMulti2_Mvec *dst, const fen_MvecDetectMulti2_Mvec *src,
                                                   fen_Int32 ratio, fen_Int32 ox, fen_Int32 oy);
FEN_API fen_Result fen_MvecDetectMulti2_Mvec_upscale(fen_MvecDetectMulti2_Mvec *dst,
                                                     const fen_MvecDetectMulti2_Mvec *src);
FEN_API fen_Result fen_MvecDetectMulti2_Mvec_setBase(fen_MvecDetectMulti2_Mvec *dst,
                                                     const fen_MvecDetectMulti2_Mvec *src, fen_Int32 n);
FEN_API fen_Result fen_MvecDetectMulti2_Mvec_shiftF32(fen_MvecDetectMulti2_Mvec *dst,
                                                      const fen_MvecDetectMulti2_Mvec *src, fen_Int32 dx, fen_Int32 dy);
FEN_API fen_Result fen_MvecDetectMulti2_Mvec_changeOriginF32(fen_MvecDetectMulti2_Mvec *dst,
                                                             const fen_MvecDetectMulti2_Mvec *src, fen_Int32 ox,
                                                             fen_Int32 oy);

// ---- fen_Mvec6F32 forms (0; inv as stated) --------------------------------

// dst = a after b: dst0 = (a0 b0 + a1 b3) >> 15, dst1 = (a0 b1 + a1 b4) >> 15,
// dst2 = a2 + ((a0 b2 + a1 b5) >> 15), rows 3 to 5 alike.
FEN_API fen_Result fen_MvecDetectMulti2_Mvec6F32_mult(fen_Mvec6F32 *dst, const fen_Mvec6F32 *a, const fen_Mvec6F32 *b);
// det = m0 m4 - m1 m3; dst0 = (m4 << 30) / det, dst1 = -((m1 << 30) / det),
// dst3 = -((m3 << 30) / det), dst4 = (m0 << 30) / det,
// dst2 = ((m1 m5 - m4 m2) << 15) / det, dst5 = -(((m0 m5 - m3 m2) << 15) / det),
// divisions truncating. det 0: dst becomes the identity, FEN_ERROR_PARAM.
FEN_API fen_Result fen_MvecDetectMulti2_Mvec6F32_inv(fen_Mvec6F32 *dst, const fen_Mvec6F32 *m);
// Q15 point: x = m2 + ((m0 x0 + m1 y0) >> 15), y = m5 + ((m3 x0 + m4 y0) >> 15).
FEN_API fen_Result fen_MvecDetectMulti2_Mvec6F32_transF32(const fen_Mvec6F32 *m, fen_Int32 *p_x, fen_Int32 *p_y,
                                                          fen_Int32 x0, fen_Int32 y0);
// Linear part kept; dst2 = m2 + ((m0 ox + m1 oy) >> 15) - ox, dst5 alike (Q15).
FEN_API fen_Result fen_MvecDetectMulti2_Mvec6F32_changeOrigin(fen_Mvec6F32 *dst, const fen_Mvec6F32 *m, fen_Int32 ox,
                                                              fen_Int32 oy);
// Copy, then m2 + dx, m5 + dy (Q15).
FEN_API fen_Result fen_MvecDetectMulti2_Mvec6F32_shiftF32(fen_Mvec6F32 *dst, const fen_Mvec6F32 *m, fen_Int32 dx,
                                                          fen_Int32 dy);
// The resolution changes in Q15 (see fen_MvecDetectMulti2_Mvec_output), each
// product through Mvec6F32_mult, the right-hand product first. With
// f = 0x4000 / r - 0x4000: S1 = [0x8000 / r, 0, f - (ox << 15) / r; ...],
// S2 = [r << 15, 0, (ox << 15) - f r; ...], D = [0x4000, 0, -0x6000; ...],
// U = [0x10000, 0, 0xC000; ...]; output S2.M.S1, input S1.M.S2, upscale
// U.M.D, setBase n times D.M.U. A ratio below 1: FEN_ERROR_PARAM.
FEN_API fen_Result fen_MvecDetectMulti2_Mvec6F32_output(fen_Mvec6F32 *dst, const fen_Mvec6F32 *m, fen_Int32 ratio,
                                                        fen_Int32 ox, fen_Int32 oy);
FEN_API fen_Result fen_MvecDetectMulti2_Mvec6F32_input(fen_Mvec6F32 *dst, const fen_Mvec6F32 *m, fen_Int32 ratio,
                                                       fen_Int32 ox, fen_Int32 oy);
FEN_API fen_Result fen_MvecDetectMulti2_Mvec6F32_upscale(fen_Mvec6F32 *dst, const fen_Mvec6F32 *m);
FEN_API fen_Result fen_MvecDetectMulti2_Mvec6F32_setBase(fen_Mvec6F32 *dst, const fen_Mvec6F32 *m, fen_Int32 n);
// Identity, then entries 0 to 5 = m0..m5 / 32768.
FEN_API fen_Result fen_MvecDetectMulti2_Mvec6F32_toMvec8Real(fen_Mvec8Real *dst, const fen_Mvec6F32 *m);

// ---- fen_Mvec8Real forms ------------------------------------------------------

// dst_i = m_i * 32768 / m8 for i = 0..5, truncated toward zero (saturating;
// NaN gives 0); m6, m7 dropped.
FEN_API fen_Result fen_MvecDetectMulti2_Mvec8Real_toMvec6F32(fen_Mvec6F32 *dst, const fen_Mvec8Real *m);
// Copy, then every entry divided by m8.
FEN_API fen_Result fen_MvecDetectMulti2_Mvec8Real_normalize(fen_Mvec8Real *dst, const fen_Mvec8Real *m);
// T(-ox, -oy) . m . T(ox, oy), pixels; the OR of the two products' results.
FEN_API fen_Result fen_MvecDetectMulti2_Mvec8Real_changeOrigin(fen_Mvec8Real *dst, const fen_Mvec8Real *m, double ox,
                                                               double oy);
// Copy, then m2 + m8 dx / 32768 and m5 + m8 dy / 32768.
FEN_API fen_Result fen_MvecDetectMulti2_Mvec8Real_shiftF32(fen_Mvec8Real *dst, const fen_Mvec8Real *m, fen_Int32 dx,
                                                           fen_Int32 dy);
// The resolution changes in doubles with S1 = [1/r, 0, (0.5/r - 0.5) - ox/r;
// ...], S2 = [r, 0, ox - r (0.5/r - 0.5); ...], D = [0.5, 0, -0.75; ...],
// U = [2, 0, 1.5; ...], the right-hand product first. A ratio below 1:
// FEN_ERROR_PARAM.
FEN_API fen_Result fen_MvecDetectMulti2_Mvec8Real_output(fen_Mvec8Real *dst, const fen_Mvec8Real *m, fen_Int32 ratio,
                                                         fen_Int32 ox, fen_Int32 oy);
FEN_API fen_Result fen_MvecDetectMulti2_Mvec8Real_input(fen_Mvec8Real *dst, const fen_Mvec8Real *m, fen_Int32 ratio,
                                                        fen_Int32 ox, fen_Int32 oy);
FEN_API fen_Result fen_MvecDetectMulti2_Mvec8Real_upscale(fen_Mvec8Real *dst, const fen_Mvec8Real *m);
FEN_API fen_Result fen_MvecDetectMulti2_Mvec8Real_setBase(fen_Mvec8Real *dst, const fen_Mvec8Real *m, fen_Int32 n);

// ---- fen_MvecDetectMulti2_Quat (0 unless stated) ------------------------------

// 0, 0, 0, 1 and the identity matrix; the result of fen_Mvec8Real_setIdentity.
FEN_API fen_Result fen_MvecDetectMulti2_Quat_setIdentity(fen_MvecDetectMulti2_Quat *q);
// The four components of src (its matrix is not read), matrix recomputed.
FEN_API fen_Result fen_MvecDetectMulti2_Quat_set(fen_MvecDetectMulti2_Quat *q, const fen_MvecDetectMulti2_Quat *src);
// The rotation of m: with d = det(m) > 0, the diagonal divided by d^(1/3),
// |x| = 0.5 sqrt(max(0, 1 + m00 - m11 - m22)) (y, z, w alike), signs from
// the off-diagonal differences; the identity for d <= 0.
FEN_API fen_Result fen_MvecDetectMulti2_Quat_setFromMvec8Real(fen_MvecDetectMulti2_Quat *q, const fen_Mvec8Real *m);
// The conjugate.
FEN_API fen_Result fen_MvecDetectMulti2_Quat_inv(fen_MvecDetectMulti2_Quat *dst, const fen_MvecDetectMulti2_Quat *q);
// The Hamilton product a b.
FEN_API fen_Result fen_MvecDetectMulti2_Quat_mult(fen_MvecDetectMulti2_Quat *dst, const fen_MvecDetectMulti2_Quat *a,
                                                  const fen_MvecDetectMulti2_Quat *b);
// A rotation maps rays, not image points: FEN_ERROR_UNSUPPORTED, nothing written.
FEN_API fen_Result fen_MvecDetectMulti2_Quat_trans(const fen_MvecDetectMulti2_Quat *q, fen_Int32 *p_x, fen_Int32 *p_y,
                                                   fen_Int32 x, fen_Int32 y);
FEN_API fen_Result fen_MvecDetectMulti2_Quat_transF32(const fen_MvecDetectMulti2_Quat *q, fen_Int32 *p_x,
                                                      fen_Int32 *p_y, fen_Int32 x, fen_Int32 y);
// The matrix on (x0, y0, z0) / 32768, each output * 32768 truncated toward
// zero (saturating).
FEN_API fen_Result fen_MvecDetectMulti2_Quat_trans3DF32(const fen_MvecDetectMulti2_Quat *q, fen_Int32 *p_x,
                                                        fen_Int32 *p_y, fen_Int32 *p_z, fen_Int32 x0, fen_Int32 y0,
                                                        fen_Int32 z0);

FEN_EXTERN_C_END
