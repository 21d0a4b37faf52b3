// fen_Vistarc4Rectiline: the radial lens model of the lens correction.
//
// A point at normalised ideal radius r lies at distorted radius r * f(r) with
// f(r) = 1 + k1 r^2 + k2 r^4 + k3 r^6 + k4 r^8. The inverse has no closed
// form, so setParam4 tabulates both directions once, 2048 entries one radius
// step of 1/1000 apart, and every query interpolates linearly. The tables
// hold ratios (f and rho / t) rather than radii, so a query scales a pixel
// offset directly.
#pragma once

#include "core/fen_env.h"
#include "concurrent/fen_pel.h"
#include "image/fen_image.h"

FEN_EXTERN_C_BEGIN

#define FEN_VISTARC4_RECTILINE_TABLE_SIZE 2048

typedef struct fen_Vistarc4Rectiline {
  fen_Int32 count;     // entries of each table: 0 until setParam4, then 2048
  fen_Env *p_env;      // arena of the tables (borrowed)
  float k1, k2, k3, k4;
  float *p_table;      // inverse table I[0..count) followed by forward table F[0..count)
  fen_Pel *p_pel;      // worker pool of the owner (borrowed), or NULL
  float taper;         // vertical taper of dcforward / dcbackward; 0 unless set by a caller
} fen_Vistarc4Rectiline;

// Empties the model and binds it to p_env. FEN_ERROR_PARAM for a NULL model.
FEN_API fen_Result fen_construct_Vistarc4Rectiline(fen_Vistarc4Rectiline *p_model, fen_Env *p_env);

// Frees the tables and clears the coefficients. FEN_ERROR_PARAM for NULL;
// the arena's result of the free (the pointer is kept when the free fails).
FEN_API fen_Result fen_destruct_Vistarc4Rectiline(fen_Vistarc4Rectiline *p_model);

// Stores k[0..3] as k1..k4 and builds both tables.
// FEN_ERROR_PARAM for NULL pointers; FEN_ERROR_MALLOC when the arena cannot
// supply the tables (the model then has count 0 and no tables).
FEN_API fen_Result fen_Vistarc4Rectiline_setParam4(fen_Vistarc4Rectiline *p_model, const float k[4]);

// f(r) from the coefficients (double precision, rounded to single).
FEN_API float fen_Vistarc4Rectiline_get(const fen_Vistarc4Rectiline *p_model, float r);
// The inverse ratio rho / t at distorted radius t (linear in the inverse
// table), and f at r from the forward table. A model without tables answers 1.
FEN_API float fen_Vistarc4Rectiline_getinv(const fen_Vistarc4Rectiline *p_model, float t);
FEN_API float fen_Vistarc4Rectiline_getf(const fen_Vistarc4Rectiline *p_model, float r);

// One point of a width x height image through the model, ideal to distorted
// (dcforward) or distorted to ideal (dcbackward), about the image centre with
// radii scaled by `scale`. FEN_ERROR_PARAM for NULL pointers, a width or
// height below 2 (the taper divides by the centre) or a model without tables.
FEN_API fen_Result fen_Vistarc4Rectiline_dcforward(const fen_Vistarc4Rectiline *p_model, double *p_out_x,
                                                   double *p_out_y, double x, double y, double width,
                                                   double height, double scale);
FEN_API fen_Result fen_Vistarc4Rectiline_dcbackward(const fen_Vistarc4Rectiline *p_model, double *p_out_x,
                                                    double *p_out_y, double x, double y, double width,
                                                    double height, double scale);

// Warps src into dst (the same object allowed) through the model on the
// model's worker pool: the corners of 32 x 32 destination blocks are mapped
// through the inverse table and each unfolded block is drawn with
// fen_Vistarc4ImageFunc_renderPartial (UINT8 or semiplanar YUV 4:2:0).
// FEN_ERROR_PARAM for NULL pointers; FEN_ERROR_STATE without tables; the
// copy's, the pool's and the blocks' failures.
FEN_API fen_Result fen_Vistarc4Rectiline_process(fen_Vistarc4Rectiline *p_model, fen_Image *p_dst, fen_Image *p_src);

// Does nothing; FEN_OK.
FEN_API fen_Result fen_Vistarc4Rectiline_getPos(void);

FEN_EXTERN_C_END
