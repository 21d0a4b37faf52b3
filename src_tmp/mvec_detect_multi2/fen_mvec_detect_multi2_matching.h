// Feature-point matching of the multi-frame detector: where the block around
// a feature point of the template frame lies in a searched image of the same
// pyramid level.
//
// A template (fen_MvecDetectMulti2_MatchingFeatPnt) holds the N x N block
// (N = 2b + 1, b = half_block_match_size, 2 or 3) around a point, and with
// subpixel matching its gradients and inverse Hessian. A matcher
// (fen_MvecDetectMulti2_Matching, one per searched image and thread) copies
// the W x W window (W = 2(s + b) + 1, s = half_search_size, 0 to 8) around
// the predicted position, searches the (2s + 1)^2 offsets ring by ring from
// the centre by the sum of absolute differences, optionally net of the mean
// brightness difference of the blocks (an integral table and an offset map
// in Q7), and optionally refines the winner by one Gauss-Newton step.
// Positions are Q15 (0x8000 one pixel; rounded to pixels as
// (v + 0x4000) >> 15); a matched position of (-0x20000000, -0x20000000)
// marks a rejected point.
//
// The sizes b and s are fixed at init; the flags subpixel_matching_activated
// and simple_sad_mode_activated are read from the parameter record at every
// call. Nothing is allocated per call; nothing prints.
#pragma once

#include "mvec_detect/fen_feat_pnt_list.h"
#include "mvec_detect_multi2/fen_mvec_detect_multi2_params.h"

FEN_EXTERN_C_BEGIN

// The marker of a rejected point.
#define FEN_MVEC_DETECT_MULTI2_MATCH_REJECTED (-0x20000000)

typedef struct fen_MvecDetectMulti2_MatchingFeatPnt {
  fen_Env *p_env;
  const fen_MvecDetectMulti2_Params *p_params;
  fen_Uint8 *p_template;  // N x N (+15)
  fen_Int64 ixx;          // inverse Hessian, Q24
  fen_Int64 ixy;
  fen_Int64 iyy;
  fen_Int16 *p_gx;        // right neighbour minus left, N x N (+15)
  fen_Int16 *p_gy;        // lower neighbour minus upper, N x N (+15)
  fen_Int32 sgx;
  fen_Int32 sgy;
  fen_Int32 gradient_valid;
  fen_Int32 half_block;   // b of the buffers; 0 before init
} fen_MvecDetectMulti2_MatchingFeatPnt;

typedef struct fen_MvecDetectMulti2_MatchingFeatPntList {
  fen_Env *p_env;
  fen_Int64 num;
  const fen_MvecDetectMulti2_Params *p_params;
  fen_MvecDetectMulti2_MatchingFeatPnt *p_feat_pnt;
} fen_MvecDetectMulti2_MatchingFeatPntList;

struct fen_MvecDetectMulti2_Matching;
// Sum of |(window - template) - e| over the block whose top-left is p_block
// (window row pitch w).
typedef fen_Int32 (*fen_MvecDetectMulti2_BlockCostKernel)(const fen_Uint8 *p_block, fen_Int32 w,
                                                          const fen_Uint8 *p_template, fen_Int32 e);
// Offsets (Q7) of the s_num x s_num candidates from the integral table of a
// w x w window and the template sum t, rows `stride` entries apart.
typedef void (*fen_MvecDetectMulti2_OffsetMapKernel)(const fen_Uint16 *p_table, fen_Int32 w, fen_Int32 s_num,
                                                     fen_Int32 t, fen_Int16 *p_map, fen_Int32 stride);
// The Gauss-Newton step (Q15) from the best block and the best offset a.
typedef void (*fen_MvecDetectMulti2_SubpixelKernel)(const fen_Uint8 *p_block, fen_Int32 w,
                                                    const fen_MvecDetectMulti2_MatchingFeatPnt *p_tmpl, fen_Int32 a,
                                                    fen_Int32 *p_ux, fen_Int32 *p_uy);

typedef struct fen_MvecDetectMulti2_Matching {
  fen_Env *p_env;
  const fen_Image *p_img;  // the searched image
  fen_Int32 width;
  fen_Int32 height;
  fen_Uint8 *p_window;     // W x W (+15)
  fen_Uint16 *p_table;     // (W + 1) x (W + 1) (+15)
  fen_Int16 *p_offset;     // S rows of `offset_stride` entries
  const fen_MvecDetectMulti2_Params *p_params;
  fen_MvecDetectMulti2_BlockCostKernel block_cost;
  fen_MvecDetectMulti2_OffsetMapKernel offset_map;
  fen_MvecDetectMulti2_SubpixelKernel subpixel;
  fen_Int32 half_search;   // s and b of the buffers; 0 and 0 before init
  fen_Int32 half_block;
  fen_Int32 offset_stride; // (2s + 16) rounded down to a multiple of 16
} fen_MvecDetectMulti2_Matching;

// Arena bytes: one template 5 N^2 + 203; a list of n (5 N^2 + 283) n + 128;
// a matcher W^2 + 2 S R + 2 (W + 1)^2 + 203 with S = 2s + 1 and R the
// offset stride. -1 for sizes outside the admitted ranges.
FEN_API fen_Int32 fen_MvecDetectMulti2_MatchingFeatPnt_getBufferSize(fen_Int32 half_block_match_size);
FEN_API fen_Int32 fen_MvecDetectMulti2_MatchingFeatPntList_getBufferSize(fen_Int32 half_block_match_size,
                                                                        fen_Int32 n);
FEN_API fen_Int32 fen_MvecDetectMulti2_Matching_getBufferSize(fen_Int32 half_search_size,
                                                             fen_Int32 half_block_match_size);

// ---- Templates ---------------------------------------------------------------

// Zeroes the template and stores env. FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_construct_MvecDetectMulti2_MatchingFeatPnt(fen_MvecDetectMulti2_MatchingFeatPnt *tmpl,
                                                                  fen_Env *env);
// Frees its buffers, stores the record and allocates the zeroed block and
// gradient arrays for the record's half block size. FEN_ERROR_PARAM for
// NULL or a half block size other than 2 and 3; FEN_ERROR_MALLOC (buffers
// obtained so far kept for the next init or destruct).
FEN_API fen_Result fen_MvecDetectMulti2_MatchingFeatPnt_init(fen_MvecDetectMulti2_MatchingFeatPnt *tmpl,
                                                             const fen_MvecDetectMulti2_Params *p_params);
// Captures the block around the point's (x, y) (Q15) of the template-frame
// image and writes the block's pixel sum to the point's `mean` (0 in the
// simple SAD mode without subpixel matching). With subpixel matching it also
// stores the gradients, their sums and the inverse Hessian (Q24), or clears
// `gradient_valid` when the Hessian is singular; without it
// `gradient_valid` is cleared. FEN_ERROR_PARAM (nothing written) for NULL
// arguments, a template not initialised for the record's block size, an
// image that is not UINT8, or a block (with subpixel matching, the block
// and a one-pixel border) outside the image.
FEN_API fen_Result fen_MvecDetectMulti2_MatchingFeatPnt_set(fen_MvecDetectMulti2_MatchingFeatPnt *tmpl,
                                                            const fen_Image *p_img, fen_FeatPnt *p_pnt);
FEN_API fen_Result fen_destruct_MvecDetectMulti2_MatchingFeatPnt(fen_MvecDetectMulti2_MatchingFeatPnt *tmpl);

// Zeroes the list and stores env. FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_construct_MvecDetectMulti2_MatchingFeatPntList(fen_MvecDetectMulti2_MatchingFeatPntList *list,
                                                                      fen_Env *env);
// Frees the old templates, then makes max_feat_pnts_num templates, each
// constructed and initialised: the OR of their results. FEN_ERROR_PARAM for
// NULL or a negative count; FEN_ERROR_MALLOC for the array.
FEN_API fen_Result fen_MvecDetectMulti2_MatchingFeatPntList_init(fen_MvecDetectMulti2_MatchingFeatPntList *list,
                                                                 const fen_MvecDetectMulti2_Params *p_params);
// Captures the first num points of the feature-point list into the first
// templates, in order (as many as both hold): the OR of the set results.
FEN_API fen_Result fen_MvecDetectMulti2_MatchingFeatPntList_set(fen_MvecDetectMulti2_MatchingFeatPntList *list,
                                                                const fen_Image *p_img, fen_FeatPntList *p_fpl);
FEN_API fen_Result fen_destruct_MvecDetectMulti2_MatchingFeatPntList(fen_MvecDetectMulti2_MatchingFeatPntList *list);

// ---- Matcher -------------------------------------------------------------------

FEN_API fen_Result fen_construct_MvecDetectMulti2_Matching(fen_MvecDetectMulti2_Matching *match, fen_Env *env);
// Frees old buffers, then allocates and zeroes the window, the integral
// table and the offset map for the record's sizes and selects the kernels.
// FEN_ERROR_PARAM for NULL or a half search size outside 0 to 8;
// FEN_ERROR_MALLOC; FEN_ERROR_UNSUPPORTED (after allocating) for a half
// block size other than 2 and 3.
FEN_API fen_Result fen_MvecDetectMulti2_Matching_init(fen_MvecDetectMulti2_Matching *match,
                                                      const fen_MvecDetectMulti2_Params *p_params);
// The UINT8 image searched by the following process calls.
// FEN_ERROR_PARAM for NULL or another format.
FEN_API fen_Result fen_MvecDetectMulti2_Matching_setImage(fen_MvecDetectMulti2_Matching *match, const fen_Image *p_img);
// Searches the neighbourhood of the point's prediction (match_x, match_y)
// and writes the match there: the best integer offset, plus the subpixel
// step when that is on and the template has gradients (a step of a pixel or
// more rejects the point). Ties keep the offset visited first; a ring
// without a better candidate beyond the best one's ring ends the search.
// Returns 0. FEN_ERROR_PARAM (nothing written) for NULL arguments, a matcher
// or template whose sizes differ from the record's (it changed since init),
// no image set, or a search window that leaves the image.
FEN_API fen_Result fen_MvecDetectMulti2_Matching_process(fen_MvecDetectMulti2_Matching *match,
                                                         const fen_MvecDetectMulti2_MatchingFeatPnt *tmpl,
                                                         fen_FeatPnt *p_pnt);
FEN_API fen_Result fen_destruct_MvecDetectMulti2_Matching(fen_MvecDetectMulti2_Matching *match);

// Copies the source's num records and num. FEN_ERROR_PARAM (nothing copied)
// for NULL lists or a destination capacity below the source's num.
FEN_API fen_Result fen_MvecDetectMulti2_FeatPntList_copy(fen_FeatPntList *p_dst, const fen_FeatPntList *p_src);

FEN_EXTERN_C_END
