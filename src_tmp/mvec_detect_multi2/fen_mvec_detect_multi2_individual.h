// fen_MvecDetectMulti2_Individual: one frame slot of the multi-frame
// detector. A slot holds a frame as an 8-bit luma pyramid (level 0 the input
// shrunk by the detector's ratio, level l + 1 of ((w_l - 2) >> 1) x
// ((h_l - 2) >> 1) pixels) and one feature-point list per level. The newest
// frame's slot gets the frame, its feature points and the block templates
// (built level by level as a dependency graph on the worker pool); every
// other slot is a reference frame in which those points are searched: first
// a global search of the coarsest level around the predicted motion, then
// template matching level by level.
//
// Feature points are Q15 (x << 15 of the detection); a reference slot's
// lists hold copies of the newest frame's points with match_x, match_y where
// they were found in this slot's frame (both -0x20000000 when not matched)
// and the detector's weights. The slot reads the detector's parameter
// record at every call. A slot's calls touch only that slot, the newest
// slot (read only) and the template lists (read only), so different slots
// may run on different workers at once.
#pragma once

#include "concurrent/fen_pel.h"
#include "mvec_detect/fen_feat_pnt_list.h"
#include "mvec_detect_multi2/fen_mvec_detect_multi2_matching.h"
#include "mvec_detect_multi2/fen_mvec_detect_multi2_mvec.h"
#include "mvec_detect_multi2/fen_mvec_detect_multi2_params.h"
#include "mvec_detect_multi2/fen_mvec_detect_multi2_shrink.h"

FEN_EXTERN_C_BEGIN

// match_flags bit of a failed coarsest search.
#define FEN_MVEC_DETECT_MULTI2_COARSEST_FAILED 1
// Levels whose pyramid step runs as bands of about this many level-0 pixels.
#define FEN_MVEC_DETECT_MULTI2_SHRINK_BAND_PIXELS 103700

typedef struct fen_MvecDetectMulti2_Individual {
  fen_Env *p_env;
  fen_MvecDetectMulti2_Matching match;
  fen_MvecDetectMulti2_Shrink shrink;
  const fen_MvecDetectMulti2_Params *p_params;
  fen_Int32 width, height;          // the input frame
  fen_RectInt32 slot_rect;          // (0, 0, width, height)
  fen_Int32 reso_num;
  fen_RectInt32 feat_rect;          // level 0, derived per frame
  fen_Mvec8Real lens_pos;           // of the frame held; identity when unknown
  fen_Image *p_images;              // reso_num UINT8 levels
  fen_FeatPntList *p_fpl;           // reso_num lists of max_feat_pnts_num
  fen_Int32 coarsest_search_ratio;  // Q15 of the smaller side: 0x2000
  fen_Int32 coarsest_fail_thresh;   // Q15 mean difference: 0x40000000
  fen_Int32 match_flags;
  fen_Pel *p_pel;                   // set by the detector before init
} fen_MvecDetectMulti2_Individual;

// Arena bytes of a slot: (44 n + 88) L + the matcher's size + 128 + every
// level image + the shrinker's size, for the rectangle shrunk by s.
// -1 for sizes outside the matcher's or the shrinker's ranges, s < 1, L < 0
// or a size beyond 31 bits.
FEN_API fen_Int32 fen_MvecDetectMulti2_Individual_getBufferSize(const fen_RectInt32 *p_rect, fen_Int32 shrink_ratio,
                                                                fen_Int32 reso_num, fen_Int32 half_search_size,
                                                                fen_Int32 half_block_match_size, fen_Int32 n);
// What processing the newest frame borrows: 44 n + the feature image of the
// shrunk rectangle + 1152. -1 as above.
FEN_API fen_Int32 fen_MvecDetectMulti2_Individual_getBufferSizeTemporal(const fen_RectInt32 *p_rect,
                                                                        fen_Int32 shrink_ratio, fen_Int32 n);

// Zeroes the slot, stores env, the coarsest constants and an identity
// lens_pos, constructs the matcher and the shrinker. FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_construct_MvecDetectMulti2_Individual(fen_MvecDetectMulti2_Individual *slot, fen_Env *p_env);
// memClear, then the shrinker; FEN_OK for a zeroed slot.
FEN_API fen_Result fen_destruct_MvecDetectMulti2_Individual(fen_MvecDetectMulti2_Individual *slot);
// Frees the level images and lists, releases the matcher's buffers;
// reso_num becomes 0.
FEN_API fen_Result fen_MvecDetectMulti2_Individual_memClear(fen_MvecDetectMulti2_Individual *slot);
// memClear, then the matcher, the multistage shrinker for the record's
// ratio and reso_num level images and lists from the arena; match_flags 0.
// FEN_ERROR_PARAM for NULL, negative sizes or a record whose reso_num is
// below 1 (and the matcher's and shrinker's refusals); FEN_ERROR_MALLOC
// (what was built is freed).
FEN_API fen_Result fen_MvecDetectMulti2_Individual_init(fen_MvecDetectMulti2_Individual *slot, fen_Int32 width,
                                                        fen_Int32 height, const fen_MvecDetectMulti2_Params *p_params);
// A reference frame: level 0 shrunk from the image (and corrected by the
// lens-image hook), the other levels by the six-tap step, the local mean
// removed from the coarsest level when coarsest matching is on.
FEN_API fen_Result fen_MvecDetectMulti2_Individual_setBaseImage(fen_MvecDetectMulti2_Individual *slot,
                                                                const fen_Image *p_image);
// The newest frame's level 0 only (shrink and lens-image hook).
FEN_API fen_Result fen_MvecDetectMulti2_Individual_setCurImage(fen_MvecDetectMulti2_Individual *slot,
                                                               const fen_Image *p_image);
// The rest of the newest frame on the pool: per level the feature points in
// the level's share of feat_pnt_rect, the next level's pyramid step (the
// simple or six-tap one) and the templates of the points (p_mfpl[l]), with
// each point's weight set to its strength and its position made Q15; the
// local mean removed from the coarsest level when coarsest matching is on
// (that level gets no points then). Every enqueued unit has finished when
// this returns, also after a failure; their failures are returned.
// FEN_ERROR_MALLOC before enqueueing anything when the scratch memory is
// missing; FEN_ERROR_STATE when level 0 has no pixels.
FEN_API fen_Result fen_MvecDetectMulti2_Individual_processCurImage(fen_MvecDetectMulti2_Individual *slot,
                                                                   fen_MvecDetectMulti2_MatchingFeatPntList *p_mfpl);
// Brings the motion newest -> this slot (level 0) to the coarsest level; with
// coarsest matching, searches the newest frame's coarsest image p_cur_img
// over this slot's coarsest level around the motion's prediction of the
// centre (a square spiral of radius min(w, h) / 4, mean absolute difference
// of the overlap) and adds the best shift to the motion, or sets bit 0 of
// match_flags. *p_start_level: the level matching starts at (reso_num - 1
// without coarsest matching, reso_num - 2 with it; -1 means none).
FEN_API fen_Result fen_MvecDetectMulti2_Individual_prepareFeatPntMatching(fen_MvecDetectMulti2_Individual *slot,
                                                                          const fen_Image *p_cur_img,
                                                                          fen_MvecDetectMulti2_Mvec *p_mvec,
                                                                          fen_Int32 *p_start_level);
// Level l: the motion is brought from level l + 1 to l (except at the
// coarsest level), every point of this slot's level-l list is predicted
// through it and matched against its template p_mfpl[l]; a prediction
// closer than half_search_size + half_block_match_size to the border is
// marked unmatched.
FEN_API fen_Result fen_MvecDetectMulti2_Individual_featPntMatching(fen_MvecDetectMulti2_Individual *slot,
                                                                   const fen_MvecDetectMulti2_MatchingFeatPntList *p_mfpl,
                                                                   fen_MvecDetectMulti2_Mvec *p_mvec, fen_Int32 level);

FEN_EXTERN_C_END
