// SoftGyro block kernels: remember the 7 x 7 neighbourhood of a feature
// point in the base image and find where it went in another image.
//
// Three kernels: BM7x7 (whole-pixel block matching by zero-mean sum of
// absolute differences, optionally with a confidence), ICIA7x7 (sub-pixel
// inverse-compositional gradient alignment of a translation) and Hybrid (one
// of the two, chosen per point from the feature strength). Positions are Q15
// (0x8000 is one pixel) and name the centre pixel of the block; images are
// UINT8 (plane 0 is read, rows by the pitch). The point lists call the
// kernels through the five-slot table fen_SoftGyroBlock, chosen by a type:
//   0 ICIA7x7, 1 BM7x7, 2 Hybrid, 3 BM7x7 with confidence, 4 Hybrid with
//   confidence (block matching below strength 51 instead of 31).
//
// Packed records (native byte order, little-endian on the target) are the
// point records of the SoftGyro feature-data dump:
//   BM7x7 (68 bytes): 49 template bytes row by row, 3 reserved (written 0),
//     x, y, quality, template mean Q16 (int32 each);
//   ICIA7x7 (136 bytes): x, y, quality as int16 (low 16 bits), 2 reserved
//     (written 0), SxT, SyT, Hx, Hy (int32), the 98 gradients shifted right by
//     one as signed bytes, then 14 bytes of their dropped low bits (byte k:
//     gradients 7k .. 7k + 6 in bits 6 .. 0);
//   Hybrid (140 bytes): kind (int32: 0, 1 or 3), then the chosen kernel's
//     packed record (the rest of the 136 bytes written 0).
#pragma once

#include "image/fen_image.h"

FEN_EXTERN_C_BEGIN

#define FEN_SOFT_GYRO_BLOCK_BM7X7_PACKED_SIZE 68
#define FEN_SOFT_GYRO_BLOCK_ICIA7X7_PACKED_SIZE 136
#define FEN_SOFT_GYRO_BLOCK_HYBRID_PACKED_SIZE 140
// Position of a point a kernel lost (both coordinates).
#define FEN_SOFT_GYRO_POS_LOST ((fen_Int32)0xC0000000)

// Initialises a record from the block centred at whole pixel (x, y). 0, or
// FEN_ERROR when the point cannot be used.
typedef fen_Result (*fen_SoftGyroBlock_InitFunc)(void *p_record, const fen_Image *p_image, fen_Int32 x, fen_Int32 y,
                                                 fen_Int32 strength);
// Moves the Q15 position (*p_x, *p_y) to where the block is found, within
// the search radius *p_radius (a Hybrid reads p_radius[0] or p_radius[1]);
// kernels with a confidence write *p_quality. Always 0.
typedef fen_Result (*fen_SoftGyroBlock_AlignmentFunc)(void *p_record, const fen_Image *p_image, fen_Int32 *p_x,
                                                      fen_Int32 *p_y, const fen_Int32 *p_radius,
                                                      fen_Int32 *p_quality);
typedef fen_Int32 (*fen_SoftGyroBlock_GetPackedSizeFunc)(void);
typedef fen_Result (*fen_SoftGyroBlock_PackFunc)(const void *p_record, void *p_buf, fen_Int32 x, fen_Int32 y,
                                                 fen_Int32 quality);
// 0, or FEN_ERROR_PARAM for a packed record no init can produce (nothing
// written to *p_x, *p_y, *p_quality then).
typedef fen_Result (*fen_SoftGyroBlock_UnpackFunc)(void *p_record, fen_Int32 *p_x, fen_Int32 *p_y,
                                                   fen_Int32 *p_quality, const void *p_buf);

typedef struct fen_SoftGyroBlock {
  fen_SoftGyroBlock_InitFunc init;
  fen_SoftGyroBlock_AlignmentFunc alignment;
  fen_SoftGyroBlock_GetPackedSizeFunc getPackedSize;
  fen_SoftGyroBlock_PackFunc pack;
  fen_SoftGyroBlock_UnpackFunc unpack;
} fen_SoftGyroBlock;

typedef struct fen_SoftGyroBlockBM7x7 {
  fen_Uint8 tmpl[49];  // rows y - 3 .. y + 3, columns x - 3 .. x + 3
  fen_Int32 mean;      // template mean, Q16
} fen_SoftGyroBlockBM7x7;

typedef struct fen_SoftGyroBlockICIA7x7 {
  fen_Int32 grad[98];  // per template pixel, row by row: gx = I(x-1, y) - I(x+1, y), gy = I(x, y-1) - I(x, y+1)
  fen_Int32 sxt;       // 32 sum(T gx)
  fen_Int32 syt;       // 32 sum(T gy)
  fen_Int32 hx;        // sum(gx^2) / 2
  fen_Int32 hy;        // sum(gy^2) / 2
} fen_SoftGyroBlockICIA7x7;

typedef struct fen_SoftGyroBlockHybrid {
  fen_Int32 kind;           // type of the chosen kernel: 0, 1 or 3
  fen_SoftGyroBlock funcs;  // its table
  union {
    fen_SoftGyroBlockBM7x7 bm;
    fen_SoftGyroBlockICIA7x7 icia;
  } inner;
} fen_SoftGyroBlockHybrid;

// Room a point list reserves per kernel record (the largest record).
#define FEN_SOFT_GYRO_BLOCK_RECORD_SIZE ((fen_Int32)sizeof(fen_SoftGyroBlockHybrid))

// Clears the five slots, then fills them for the type. FEN_ERROR_PARAM for a
// NULL table or an unknown type (the slots stay cleared).
FEN_API fen_Result fen_SoftGyroBlock_getFuncTbl(fen_SoftGyroBlock *p_tbl, fen_Int32 type);

// BM7x7. init: FEN_ERROR unless 3 <= x < width - 3 and 3 <= y < height - 3;
// copies the template, mean = sum 1337 + ((sum 15381) >> 15) (Q16).
// alignment: returns at once (position and quality unchanged) when the
// start (x >> 15, y >> 15) lies within radius + 3 of a border; otherwise
// visits the centres of a square spiral (the start, then rings 1 .. radius,
// each from (+k, -k+1) down, left, up and right) and moves the position to
// the whole-pixel centre of least cost sum |65536 (T - S) + (meanS - meanT)|
// (the first on ties). alignmentWithRel: the same search keeping the
// runner-up too; the quality becomes clamp(ceil((second - best) / 65536),
// 0, 255).
FEN_API fen_Result fen_SoftGyroBlockBM7x7_init(void *p_record, const fen_Image *p_image, fen_Int32 x, fen_Int32 y,
                                               fen_Int32 strength);
FEN_API fen_Result fen_SoftGyroBlockBM7x7_alignment(void *p_record, const fen_Image *p_image, fen_Int32 *p_x,
                                                    fen_Int32 *p_y, const fen_Int32 *p_radius, fen_Int32 *p_quality);
FEN_API fen_Result fen_SoftGyroBlockBM7x7_alignmentWithRel(void *p_record, const fen_Image *p_image, fen_Int32 *p_x,
                                                           fen_Int32 *p_y, const fen_Int32 *p_radius,
                                                           fen_Int32 *p_quality);
FEN_API fen_Int32 fen_SoftGyroBlockBM7x7_getPackedSize(void);
FEN_API fen_Result fen_SoftGyroBlockBM7x7_pack(const void *p_record, void *p_buf, fen_Int32 x, fen_Int32 y,
                                               fen_Int32 quality);
// FEN_ERROR_PARAM for a mean outside 0 .. 255 x 65536.
FEN_API fen_Result fen_SoftGyroBlockBM7x7_unpack(void *p_record, fen_Int32 *p_x, fen_Int32 *p_y, fen_Int32 *p_quality,
                                                 const void *p_buf);

// ICIA7x7. init: the gradients and sums of the block centred at (x, y);
// FEN_ERROR when the block and its border pixels leave the image
// (4 <= x <= width - 5, 4 <= y <= height - 5 needed) or the texture is flat
// or one-sided (Gx2 < Gy2 >> 5, Gy2 < Gx2 >> 5, Gx2 < 32 or Gy2 < 32 with
// Gx2, Gy2 the sums of squared gradients). alignment: Gauss-Newton steps of
// at most one pixel in 1/32 pixel within the radius; converges when a step
// is 0 and sets the position to the block centre in 1/32-pixel resolution;
// an oscillation, a step out of the window, 20 recomputations without
// convergence, a start outside the window or a record with a zero Hessian
// term set both coordinates to FEN_SOFT_GYRO_POS_LOST. The quality is not
// touched.
FEN_API fen_Result fen_SoftGyroBlockICIA7x7_init(void *p_record, const fen_Image *p_image, fen_Int32 x, fen_Int32 y,
                                                 fen_Int32 strength);
FEN_API fen_Result fen_SoftGyroBlockICIA7x7_alignment(void *p_record, const fen_Image *p_image, fen_Int32 *p_x,
                                                      fen_Int32 *p_y, const fen_Int32 *p_radius,
                                                      fen_Int32 *p_quality);
FEN_API fen_Int32 fen_SoftGyroBlockICIA7x7_getPackedSize(void);
FEN_API fen_Result fen_SoftGyroBlockICIA7x7_pack(const void *p_record, void *p_buf, fen_Int32 x, fen_Int32 y,
                                                 fen_Int32 quality);
// FEN_ERROR_PARAM for a record no init can produce: a Hessian term Hx or Hy
// outside 1 .. 49 x 256^2 / 2 or a sum SxT, SyT beyond 32 x 49 x 256 x 255.
FEN_API fen_Result fen_SoftGyroBlockICIA7x7_unpack(void *p_record, fen_Int32 *p_x, fen_Int32 *p_y,
                                                   fen_Int32 *p_quality, const void *p_buf);

// Hybrid. init: BM7x7 (kind 1) for a strength below 31, else ICIA7x7 (kind
// 0); init2: BM7x7 with confidence (kind 3) below 51, else ICIA7x7; the inner
// init's result is returned. alignment: the inner kernel with radius
// p_radius[1] for block matching and p_radius[0] for ICIA; a record of
// another kind loses the point. unpack: FEN_ERROR_PARAM for an unknown kind
// or a refused inner record.
FEN_API fen_Result fen_SoftGyroBlockHybrid_init(void *p_record, const fen_Image *p_image, fen_Int32 x, fen_Int32 y,
                                                fen_Int32 strength);
FEN_API fen_Result fen_SoftGyroBlockHybrid_init2(void *p_record, const fen_Image *p_image, fen_Int32 x, fen_Int32 y,
                                                 fen_Int32 strength);
FEN_API fen_Result fen_SoftGyroBlockHybrid_alignment(void *p_record, const fen_Image *p_image, fen_Int32 *p_x,
                                                     fen_Int32 *p_y, const fen_Int32 *p_radius,
                                                     fen_Int32 *p_quality);
FEN_API fen_Int32 fen_SoftGyroBlockHybrid_getPackedSize(void);
FEN_API fen_Result fen_SoftGyroBlockHybrid_pack(const void *p_record, void *p_buf, fen_Int32 x, fen_Int32 y,
                                                fen_Int32 quality);
FEN_API fen_Result fen_SoftGyroBlockHybrid_unpack(void *p_record, fen_Int32 *p_x, fen_Int32 *p_y,
                                                  fen_Int32 *p_quality, const void *p_buf);

FEN_EXTERN_C_END
