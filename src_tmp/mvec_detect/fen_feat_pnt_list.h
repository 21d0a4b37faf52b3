// fen_FeatPntList: feature points of an image, the strongest corner of each
// cell of a grid laid over it, kept strongest first.
//
// A feature image (fen_calcFeatImage, mvec_detect/fen_mvec_detect_image.h)
// holds a Harris corner response at every step-th pixel; the list takes the
// strongest response of each cell, orders the points by strength (a stable
// counting sort) and can split cells into quadrants to find more points.
// Nothing here locks or prints; a list is used by one thread at a time.
#pragma once

#include "core/fen_env.h"
#include "image/fen_image.h"

FEN_EXTERN_C_BEGIN

// One feature point: eleven signed 32-bit words.
typedef struct fen_FeatPnt {
  fen_RectInt32 rect;   // the cell it was chosen in (input pixels; right, bottom exclusive)
  fen_Int32 x, y;       // the point (a multiple of the feature-image step)
  fen_Int32 match_x;    // where the matchers found it in another image
  fen_Int32 match_y;
  fen_Int32 strength;   // 0 to 255
  fen_Int32 mean;       // left to the matchers (block mean or template sum)
  fen_Int32 weight;     // left to the matchers
} fen_FeatPnt;

typedef struct fen_FeatPntList {
  fen_FeatPnt *p_feat_pnt;  // max_num records from p_env's arena; NULL for capacity 0
  fen_Int32 num;            // valid records, at most max_num
  fen_Int32 max_num;
  fen_Env *p_env;
} fen_FeatPntList;

// An empty list of the capacity, records zero-filled. FEN_ERROR_PARAM for a
// NULL list or a negative capacity (or one beyond 32-bit sizes);
// FEN_ERROR_MALLOC when the arena has no block.
FEN_API fen_Result fen_construct_FeatPntList(fen_FeatPntList *list, fen_Int32 capacity, fen_Env *env);
// Frees the records (the pointer is cleared when the free succeeds).
// FEN_ERROR_PARAM for NULL; the arena's result.
FEN_API fen_Result fen_destruct_FeatPntList(fen_FeatPntList *list);
// num = 0. FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_FeatPntList_init(fen_FeatPntList *list);

// Appends a copy of *p_pnt and returns the new count (positive, not FEN_OK).
// FEN_ERROR_PARAM for NULL arguments; FEN_ERROR_STATE when the list is full.
FEN_API fen_Result fen_FeatPntList_add(fen_FeatPntList *list, const fen_FeatPnt *p_pnt);

// Appends the strongest point of the cell *p_rect: the largest entry of the
// INT32 feature image over the index ranges [left/step, right/step) x
// [top/step, bottom/step), the last one in row-major order among equal
// maxima, at (step column, step row); strength = q >> 15 capped at 255 with
// q = isqrt(isqrt(maximum)) * scale (scale Q15). Returns the new count.
// FEN_ERROR_PARAM: NULL arguments, step < 1, a feature image that is not
// INT32, an empty index range or one outside the feature image, a negative
// scale. FEN_ERROR_STATE (nothing appended): a maximum of 0, q below 0x30000
// with check set, a full list.
FEN_API fen_Result fen_FeatPntList_addFeatPnt(fen_FeatPntList *list, const fen_RectInt32 *p_rect,
                                              const fen_Image *p_feat_img, fen_Int32 step, fen_Int32 check,
                                              fen_Int32 scale);

// Orders the points strongest first, keeping the order of equal strengths,
// and keeps the n strongest (strengths outside 0..255 count as the nearest
// end). FEN_ERROR_PARAM for NULL or n <= 0; FEN_ERROR_MALLOC (list unchanged)
// when the arena cannot lend the temporaries.
FEN_API fen_Result fen_FeatPntList_strip(fen_FeatPntList *list, fen_Int32 n);

// Splits the cell of point `index` into quadrants (left-top, right-top,
// left-bottom, right-bottom), appends the strongest point of each that
// passes the check (addFeatPnt with check set; failures ignored), then
// overwrites the point with the last record and drops one record.
// FEN_ERROR_PARAM: NULL arguments, a feature image that is not INT32,
// step < 1, index outside [0, num). FEN_ERROR_STATE (nothing changed): a cell
// narrower or lower than 2 step.
FEN_API fen_Result fen_FeatPntList_div(fen_FeatPntList *list, fen_Int32 index, const fen_Image *p_feat_img,
                                       fen_Int32 step, fen_Int32 scale);

// Fills the list with up to n points of the UINT8 image: cells of
// c = isqrt(W H / n) pixels (4 with step 2 when c < 5; step 2 up to 8, c / 4
// up to 35, 8 above), one point per cell (addFeatPnt with the divide flag as
// the check), stripped to n; with the divide flag, rounds of splitting the
// strongest points follow while fewer than n were found. An image under
// 24 x 24 or n = 0 gives an empty list. The feature image is a temporary of
// the list's arena. FEN_ERROR_PARAM for NULL arguments or n < 0; the feature
// image's and strip's failures.
FEN_API fen_Result fen_calcFeatPntList(fen_FeatPntList *list, const fen_Image *p_img, fen_Int32 n, fen_Int32 block_size,
                                       fen_Int32 div_activated, fen_Int32 scale, fen_Int32 window_size);

FEN_EXTERN_C_END
