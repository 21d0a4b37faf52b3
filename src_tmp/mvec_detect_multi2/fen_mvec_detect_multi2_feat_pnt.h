// Feature points of one rectangle of a UINT8 image as three chained units
// of work on a fen_Pel pool, so that one pyramid level's points are found
// while the next level is still being built: an empty feature image, the
// corner response on its step grid (in bands of about 51850 rectangle
// pixels), and the strongest point of every grid cell.
//
// Response, cell grid, ordering and splitting are those of
// fen_calcFeatPntList, except that only the rectangle is searched, the
// response window may be 3 x 3 as well as 4 x 4, and the first point of a
// cell needs no minimum strength.
#pragma once

#include "concurrent/fen_pel.h"
#include "mvec_detect/fen_feat_pnt_list.h"

FEN_EXTERN_C_BEGIN

// The arguments of one call, kept alive by the caller until the out event
// is signalled (the units read and write it).
typedef struct fen_MvecDetectMulti2_FeatPntArg {
  fen_FeatPntList *p_fpl;    // capacity at least feat_pnts_num
  const fen_Image *p_img;    // UINT8
  fen_Int32 feat_pnts_num;   // n
  fen_Int32 block_size;      // 2 half_block_match_size + 3: 7 or 9
  fen_Int32 div_activated;   // split cells until n points are found
  fen_Int32 strength_scale;  // Q15
  fen_Int32 window_size;     // 3 or 4
  fen_Image feat_img;        // INT32, from the init unit to the pick unit
  fen_Int32 first_col, first_row, end_col, end_row;  // computed entries
  fen_Int32 cell_size;
  fen_Int32 step;
  fen_RectInt32 rect;        // level pixels; clipped to the image, widened
  fen_Int32 response_tasks;  // tasks of the response unit
} fen_MvecDetectMulti2_FeatPntArg;

// Sets the work up on the caller and enqueues it on p_pel (run at once on
// the caller without a pool):
// - the list is emptied and the rectangle clipped to the image; a side
//   narrower than 24 is widened around its middle c (left 0 when c < 24,
//   else c / 2 - 12; right min(image side, c / 2 + 12)); if a side is still
//   below 24, or n is 0, one empty task is enqueued for the out event;
// - otherwise with a = the rectangle's area, cells of c = isqrt(a / n)
//   (fen_calcFeatPntList's cell and step rule), the feature image is
//   constructed and three units enqueued: init (after *p_dependency when
//   has_dependency is set; signals p_work[0]), the response (max(1,
//   a / 51850) tasks; after p_work[0]; signals p_work[1]) and the pick
//   (after p_work[1]; signals *p_event).
// Returns the OR of the list reset, the image construction and the enqueue
// results (with a pool the units' own results come back through the
// events; without one they are part of the enqueue results).
// FEN_ERROR_PARAM, nothing enqueued: NULL arguments, a negative n.
// The units: init builds nothing for a window other than 3 and 4 (no
// points follow), refuses (FEN_ERROR_PARAM) a block size below 7, a step
// below 1 or an input that is not UINT8; pick adds every cell's strongest
// non-zero response, strips to n, splits cells when div_activated, and
// destructs the feature image. fen_MvecDetectMulti2_FeatPnt_release
// destructs a feature image that a cancelled pick left behind.
FEN_API fen_Result fen_MvecDetectMulti2_calcFeatPntListWithPel(fen_MvecDetectMulti2_FeatPntArg *p_arg, fen_Pel *p_pel,
                                                               fen_Int32 has_dependency,
                                                               const fen_PelEvent *p_dependency,
                                                               fen_PelEvent *p_event, fen_PelEvent *p_work);
// Destructs the feature image (no effect when the pick unit did).
FEN_API fen_Result fen_MvecDetectMulti2_FeatPnt_release(fen_MvecDetectMulti2_FeatPntArg *p_arg);

// fen_Image_getSize of an INT32 image of width x height (n plays no part).
FEN_API fen_Int32 fen_MvecDetectMulti2_getFeatImageSize(fen_Int32 width, fen_Int32 height, fen_Int32 n);

FEN_EXTERN_C_END
