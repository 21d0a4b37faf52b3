// The float32 "cpu/naive" routines of the detection layer types.
//
// The decoders run one task per image: they collect candidate boxes whose
// score passes the class threshold, optionally suppress overlaps (greedy
// NMS, the sorted list first cut to 8192 entries) and write the best
// keep_top_k rows (class, score, x1, y1, x2, y2) of the image, the rest
// padding. IoU = I / (area a + area b - I) in float32 (0 / 0 never passes
// a threshold); clipping limits a coordinate to 0 .. 1 (NaN becomes 0).
// Per-class NMS (centernet, yolov4): within each class, in score order, a
// candidate whose IoU with a better one exceeds nms_thresh gets score 0
// and leaves the list; then every candidate whose score is not below its
// class threshold is written in score order. Class-agnostic NMS (pelee,
// ssd, yolov3): the kept list, each entry removing the later ones with IoU
// above nms_thresh. Scratch memory is per task from the Env heap; a task
// without it fails with FEN_DNN_ERROR_MALLOC after a failed check, its
// image's rows all padding. compile refuses blobs that are not float32
// (FEN_DNN_ERROR_UNSUPPORTED) and candidate counts above 2^31 - 1
// (FEN_DNN_ERROR_STATE), both after a failed check.
#pragma once

#include "fen_dnn_dnn_layers_detect.h"
#include "fen_dnn_dnn_routine_cpu.h"

FEN_DNN_EXTERN_C_BEGIN

// ---- DecodeCenterNetCpuNaive: "cpu/naive" ----
typedef struct fen_dnn_DnnRoutineDecodeCenterNetCpuNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerDecodeCenterNet *obj;
  fen_dnn_Tensor *heatmap;
  fen_dnn_Tensor *sizes;
  fen_dnn_Tensor *offsets;
  fen_dnn_Tensor *pooled;
  fen_dnn_Tensor *output;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineDecodeCenterNetCpuNaive;
FEN_DNN_API void *fen_dnn_create_DnnRoutineDecodeCenterNetCpuNaive(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineDecodeCenterNetCpuNaive(fen_dnn_Env *env, void *object);
// Refuses (FEN_DNN_ERROR_UNSUPPORTED) a pooled heatmap whose shape differs
// from the heatmap's, which the type only logs.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDecodeCenterNetCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDecodeCenterNetCpuNaive_cleanup(void *object);
// A peak is a heatmap element within 2^-52 of the pooled heatmap; other
// elements count as score 0. The heatmap blob is only read (another layer
// may read it too). Candidates: class, row, column in that nesting with
// score >= the class threshold; centre offsets + cell, size pair 2k (per
// class) or 0; box as fractions of the map. Per-class NMS where two
// candidates of one cell count as IoU 1; padding rows all 0.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDecodeCenterNetCpuNaive_compile(void *object, fen_dnn_DnnForward *forward);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDecodeCenterNetCpuNaive_forward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg);

// ---- DecodePeleeCpuNaive, DecodeSsdCpuNaive: "cpu/naive" ----
typedef struct fen_dnn_DnnRoutineDecodePeleeCpuNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerDecodePelee *obj;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineDecodePeleeCpuNaive;
typedef fen_dnn_DnnRoutineDecodePeleeCpuNaive fen_dnn_DnnRoutineDecodeSsdCpuNaive;
FEN_DNN_API void *fen_dnn_create_DnnRoutineDecodePeleeCpuNaive(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineDecodePeleeCpuNaive(fen_dnn_Env *env, void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDecodePeleeCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDecodePeleeCpuNaive_cleanup(void *object);
// Per prior (K scores, 4 deltas, prior centre x, y, width, height, 4
// variances) and class k != background with score >= threshold: centre d v
// extent + prior centre, half extents 0.5 f32(exp(d v) extent) (the product
// inside exp in float32, the exponential and its product in double).
// Class-agnostic NMS; padding rows (background, 0, 0, 0, 0, 0).
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDecodePeleeCpuNaive_compile(void *object, fen_dnn_DnnForward *forward);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDecodePeleeCpuNaive_forward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg);
FEN_DNN_API void *fen_dnn_create_DnnRoutineDecodeSsdCpuNaive(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineDecodeSsdCpuNaive(fen_dnn_Env *env, void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDecodeSsdCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDecodeSsdCpuNaive_cleanup(void *object);
// As pelee with the values per prior as 4 deltas, K scores, prior corners
// x1, y1, x2, y2 and 4 variances: centre prior centre + extent d v.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDecodeSsdCpuNaive_compile(void *object, fen_dnn_DnnForward *forward);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDecodeSsdCpuNaive_forward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg);

// ---- DecodeYolov3CpuNaive: "cpu/naive" ----
typedef struct fen_dnn_DnnRoutineDecodeYolov3CpuNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerDecodeYolov3 *obj;
  fen_dnn_Tensor *inputs[FEN_DNN_YOLOV3_INPUT_MAX];
  fen_dnn_Tensor *output;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineDecodeYolov3CpuNaive;
FEN_DNN_API void *fen_dnn_create_DnnRoutineDecodeYolov3CpuNaive(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineDecodeYolov3CpuNaive(fen_dnn_Env *env, void *object);
// Refuses (FEN_DNN_ERROR_UNSUPPORTED) a grid whose channels are not A (5 +
// K) with input 0's K, or whose batch differs from input 0's.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDecodeYolov3CpuNaive_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDecodeYolov3CpuNaive_cleanup(void *object);
// Per grid, cell and anchor: s_j = sigma(to) sigma(c_j), the first class of
// the largest s_j above its threshold (and above 0); centre (sigma(t) +
// cell) / grid extent, half extents anchor f32(exp(t)) / image extent x
// 0.5. Class-agnostic NMS; padding rows all 0.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDecodeYolov3CpuNaive_compile(void *object, fen_dnn_DnnForward *forward);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDecodeYolov3CpuNaive_forward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg);

// ---- DecodeYolov4CpuNaive: "cpu/naive" ----
typedef struct fen_dnn_DnnRoutineDecodeYolov4CpuNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerDecodeYolov4 *obj;
  fen_dnn_Tensor *confidences;
  fen_dnn_Tensor *boxes;
  fen_dnn_Tensor *output;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineDecodeYolov4CpuNaive;
FEN_DNN_API void *fen_dnn_create_DnnRoutineDecodeYolov4CpuNaive(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineDecodeYolov4CpuNaive(fen_dnn_Env *env, void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDecodeYolov4CpuNaive_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDecodeYolov4CpuNaive_cleanup(void *object);
// Per box: the first class of the largest confidence; kept when above its
// threshold with the box values (boxes[b, 0, 0..3, i]). Per-class NMS;
// padding rows all 0.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDecodeYolov4CpuNaive_compile(void *object, fen_dnn_DnnForward *forward);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDecodeYolov4CpuNaive_forward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg);

// ---- PriorBoxCpuNaive: "cpu/naive" ----
typedef struct fen_dnn_DnnRoutinePriorBoxCpuNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerPriorBox *obj;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutinePriorBoxCpuNaive;
FEN_DNN_API void *fen_dnn_create_DnnRoutinePriorBoxCpuNaive(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutinePriorBoxCpuNaive(fen_dnn_Env *env, void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutinePriorBoxCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutinePriorBoxCpuNaive_cleanup(void *object);
// One task. The image size truncated to integers (iw, ih), steps iw / W and
// ih / H; per row, column and prior: ((cx - bw/2) / iw, (cy - bh/2) / ih,
// (cx + bw/2) / iw, (cy + bh/2) / ih, variances), the corners clipped to
// 0 .. 1 with clips; image 0's rows copied to every further image.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutinePriorBoxCpuNaive_compile(void *object, fen_dnn_DnnForward *forward);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutinePriorBoxCpuNaive_forward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg);

// ---- ProposalCpuNaive: "cpu/naive" ----
typedef struct fen_dnn_DnnRoutineProposalCpuNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerProposal *obj;
  int32_t num_anchors;                 // A = 3 S
  int32_t *anchors;                    // H W A shifted anchors (x1, y1, x2, y2), from the Env heap
  int32_t anchor_total;                // H W A
  fen_dnn_Tensor *proposals;           // work (N, 4T)
  fen_dnn_Tensor *score_idx_sorted;    // work (N, 2T)
  fen_dnn_Tensor *scores;
  fen_dnn_Tensor *deltas;
  fen_dnn_Tensor *output;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineProposalCpuNaive;
FEN_DNN_API void *fen_dnn_create_DnnRoutineProposalCpuNaive(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineProposalCpuNaive(fen_dnn_Env *env, void *object);
// Builds the base anchors (three ratio shapes 23x12, 16x16, 11x22 times
// each scale, truncated) shifted over the scores' grid by feat_stride, and
// declares the work tensors. Without memory for the anchors:
// FEN_DNN_ERROR_MALLOC after a failed check. A grid of more than 2^31 - 1
// anchors, or a channel count the origin cannot read: UNSUPPORTED.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineProposalCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineProposalCpuNaive_cleanup(void *object);
// One task per image: decode and clip every anchor to the network input's
// extents, keep boxes of at least 16 x 16 pixels with their foreground
// score (chf: channel C/2 + a of the cell; chl: value 2t + 1; origin none:
// the task fails with 0x80000100), sort by descending score, keep 6000,
// suppress IoU >= 0.7 against the rows written, write up to 300 rows (0,
// x1, y1, x2, y2) and pad with (-1, 0, 0, 0, 0).
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineProposalCpuNaive_compile(void *object, fen_dnn_DnnForward *forward);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineProposalCpuNaive_forward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg);

FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_DecodeCenterNetCpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_DecodePeleeCpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_DecodeSsdCpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_DecodeYolov3CpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_DecodeYolov4CpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_PriorBoxCpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_ProposalCpuNaive;

FEN_DNN_EXTERN_C_END
