// The detection layer types. The decoders turn a detector's raw outputs
// into a fixed list of scored boxes, output 0 (N, keep_top_k, 6) of rows
// (class, score, x1, y1, x2, y2), rows after the last detection padding:
// "decode_centernet" (heatmap peaks with size and offset maps),
// "decode_pelee" and "decode_ssd" (per-prior scores and box deltas against
// priors carried in the same tensor), "decode_yolov3" (anchor grids of one
// to eight scales) and "decode_yolov4" (confidences and ready boxes).
// "priorbox" lays prior boxes over a feature map in the layout decode_ssd
// reads; "proposal" turns a region-proposal network's scores and deltas
// into up to 300 proposals per image.
//
// The decoders keep one confidence threshold per class in an array from
// the Env heap, made anew by every init (a class count that grows between
// parses never overruns it) and freed by cleanup and destroy. Integer
// parameters are truncated from their reals. Every failure is logged at
// Error level; "%s" is the layer's name ("" when anonymous). Failed checks
// print "'%s' causes '%s'.\n" and give FEN_DNN_ERROR. Inputs are read as
// float32: an input must be declared generic or float32. A class count
// below 1 is refused (FEN_DNN_ERROR_STATE with the type's "invalid input"
// line): there would be nothing to decode and no threshold to hold.
#pragma once

#include "fen_dnn_dnn_layer.h"

FEN_DNN_EXTERN_C_BEGIN

// ---- decode_centernet: "{'keep_top_k' : 300,'nms_thresh' : 0.5,'conf_thresh' : [0.3],'do_nms' : true,'clips' : false}" ----
typedef struct fen_dnn_DnnLayerDecodeCenterNet {
  fen_dnn_DnnLayer *layer;
  int32_t keep_top_k;
  float nms_thresh;
  float *conf_thresh;                  // one per class
  int32_t width;
  int32_t height;
  int32_t num_classes;
  int32_t map_size;                    // classes x height x width
  int32_t per_class_sizes;             // sizes hold 2K channels (a pair per class)
  int32_t do_nms;
  int32_t clips;
  fen_dnn_Tensor *heatmap;             // (N, H, W, K)
  fen_dnn_Tensor *sizes;               // (N, H, W, 2) or (N, H, W, 2K)
  fen_dnn_Tensor *offsets;             // (N, H, W, 2)
  fen_dnn_Tensor *pooled;              // the max-pooled heatmap
  fen_dnn_Tensor *output;
  fen_dnn_Env *env;
} fen_dnn_DnnLayerDecodeCenterNet;
FEN_DNN_API void *fen_dnn_create_DnnLayerDecodeCenterNet(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnLayerDecodeCenterNet(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnLayerDecodeCenterNet_getDefaultParams(void);
// Four inputs of rank 4 ("...init(): '%s' has no input\n", "...'%s' needs
// to receive %d inputs but it got %d\n", "...'%s' invalid input. \n", all
// FEN_DNN_ERROR_STATE); sizes and offsets of the heatmap's H and W
// ("...'%s' heatmap, sizes and offsets tensor sizes must match.\n"); a
// pooled heatmap of another shape is only logged ("...'%s' heatmap and max
// pooled heatmap sizes must match.\n"; the routine refuses such a layer);
// sizes of 2 or 2K channels ("...'%s' sizes must have global width/height
// or a pair per class.\n"), offsets of 2 ("...'%s' offsets must be x and y
// pairs.\n"); keep_top_k >= 1 and nms_thresh >= 0 (failed checks); the
// thresholds (fen_dnn_DnnLayerDecode_parseConfThresh).
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerDecodeCenterNet_init(void *object, fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerDecodeCenterNet_cleanup(void *object);

// ---- decode_pelee, decode_ssd: "{'keep_top_k' : 300, 'background_label_id' : 0, 'nms_thresh' : 0.45,
// 'conf_thresh' : [0.01], 'do_nms': true, 'clips': true}" ----
typedef struct fen_dnn_DnnLayerDecodePelee {
  fen_dnn_DnnLayer *layer;
  int32_t keep_top_k;
  int32_t background_label_id;
  float nms_thresh;
  float *conf_thresh;
  int32_t do_nms;
  int32_t clips;
  fen_dnn_Tensor *input;               // (N, P, K + 12)
  fen_dnn_Tensor *output;
  fen_dnn_Env *env;
} fen_dnn_DnnLayerDecodePelee;
typedef fen_dnn_DnnLayerDecodePelee fen_dnn_DnnLayerDecodeSsd;
FEN_DNN_API void *fen_dnn_create_DnnLayerDecodePelee(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnLayerDecodePelee(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnLayerDecodePelee_getDefaultParams(void);
// One input ("...init(): '%s' does not have just one input.\n",
// FEN_DNN_ERROR_STATE); an input not of rank 3 or not generic is logged
// ("...init(): invalid input. \n") and init goes on, but a rank other than
// 3 or fewer than 13 values per prior is then refused
// (FEN_DNN_ERROR_STATE): the routine could not read it. keep_top_k >= 0;
// K = extent 2 - 12 thresholds; a keep_top_k of 0 is refused by the
// output (FEN_DNN_ERROR_PARAM).
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerDecodePelee_init(void *object, fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerDecodePelee_cleanup(void *object);
FEN_DNN_API void *fen_dnn_create_DnnLayerDecodeSsd(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnLayerDecodeSsd(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnLayerDecodeSsd_getDefaultParams(void);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerDecodeSsd_init(void *object, fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerDecodeSsd_cleanup(void *object);

// ---- decode_yolov3: "{'img_width' : 416,'img_height' : 416,'keep_top_k' : 300,'num_anchors_per_out' : 3,
// 'nms_thresh' : 0.5,'conf_thresh' : [0.3],'do_nms': true,'clips' : false,'anchors' : [...18 values]}" ----
enum { FEN_DNN_YOLOV3_INPUT_MAX = 8, FEN_DNN_YOLOV3_ANCHOR_MAX = 128 };
typedef struct fen_dnn_DnnLayerDecodeYolov3 {
  fen_dnn_DnnLayer *layer;
  int32_t img_width;
  int32_t img_height;
  int32_t keep_top_k;
  int32_t num_anchors_per_out;
  float nms_thresh;
  float *conf_thresh;
  int32_t do_nms;
  int32_t clips;
  float anchors[FEN_DNN_YOLOV3_ANCHOR_MAX];  // (width, height) pairs, scale after scale
  fen_dnn_Tensor *inputs[FEN_DNN_YOLOV3_INPUT_MAX];
  fen_dnn_Tensor *output;
  fen_dnn_Env *env;
} fen_dnn_DnnLayerDecodeYolov3;
FEN_DNN_API void *fen_dnn_create_DnnLayerDecodeYolov3(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnLayerDecodeYolov3(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnLayerDecodeYolov3_getDefaultParams(void);
// 1 to 8 inputs of rank 4 ("...init(): '%s' has no input\n", "...'%s'
// invalid input. \n"; more than 8 inputs, or more than 128 anchor values,
// which the arrays cannot hold, are refused with "...'%s' has too many
// inputs or anchors.\n"; all FEN_DNN_ERROR_STATE); A >= 1 and K = input 0
// channels / A - 5 >= 1 (else the invalid-input line); anchors as (width,
// height) pairs, A per input, with the fallback lists for 2 and 3 inputs
// ("invalid anchors '%s'" logged for others).
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerDecodeYolov3_init(void *object, fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerDecodeYolov3_cleanup(void *object);

// ---- decode_yolov4: the default text of decode_centernet ----
typedef struct fen_dnn_DnnLayerDecodeYolov4 {
  fen_dnn_DnnLayer *layer;
  int32_t keep_top_k;
  float nms_thresh;
  float *conf_thresh;
  int32_t num_classes;
  int32_t num_boxes;
  int32_t do_nms;
  int32_t clips;
  fen_dnn_Tensor *confidences;         // (N, K, B)
  fen_dnn_Tensor *boxes;               // (N, E, 4, B)
  fen_dnn_Tensor *output;
  fen_dnn_Env *env;
} fen_dnn_DnnLayerDecodeYolov4;
FEN_DNN_API void *fen_dnn_create_DnnLayerDecodeYolov4(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnLayerDecodeYolov4(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnLayerDecodeYolov4_getDefaultParams(void);
// Two inputs ("...has no input\n", "...needs to receive %d inputs but it
// got %d\n", "...invalid input. \n": FEN_DNN_ERROR_STATE); confidences of
// rank 3 and boxes of rank 4 with 4 values along extent 2 ("...'%s'
// confidence array or box array dimensions are invalid.\n") and B equal
// to the confidences' extent 2 ("...'%s' box count and confidence array
// sizes must match.\n"), both FEN_DNN_ERROR_IO.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerDecodeYolov4_init(void *object, fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerDecodeYolov4_cleanup(void *object);

// ---- priorbox: "{'img_w': 600.0, 'img_h': 300.0, 'box_widths': [0], 'box_heights': [0], 'variances': [0, 0, 0, 0], 'clips': true}" ----
enum { FEN_DNN_PRIORBOX_MAX = 8 };
typedef struct fen_dnn_DnnLayerPriorBox {
  fen_dnn_DnnLayer *layer;
  fen_dnn_Tensor *input;               // the feature map (N, H, W, C)
  fen_dnn_Tensor *output;              // (N, H W P, 8)
  float img_w;
  float img_h;
  float box_widths[FEN_DNN_PRIORBOX_MAX];
  float box_heights[FEN_DNN_PRIORBOX_MAX];
  int32_t num_priors;
  int32_t clips;
  float variances[4];
  fen_dnn_Env *env;
} fen_dnn_DnnLayerPriorBox;
FEN_DNN_API void *fen_dnn_create_DnnLayerPriorBox(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnLayerPriorBox(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnLayerPriorBox_getDefaultParams(void);
// Input 0 of rank 4 (else "fen_dnn_DnnLayerPriorBox_init(): %s has no
// feature map.\n", FEN_DNN_ERROR_STATE). Variances: up to 4, the last
// repeated (an empty list: the failed check of the reader,
// FEN_DNN_ERROR_PARAM). Box widths and heights: 1 to 8 each (more: the
// failed check "count > FEN_DNN_PRIORBOX_MAX", FEN_DNN_ERROR_PARAM); P the
// shorter count; P = 0: "fen_dnn_DnnLayerProirBox_parse(): the number of
// prior boxes is 0.\n", FEN_DNN_ERROR_PARAM. A failed enable:
// "fen_dnn_DnnLayerPriorBox_init(): %s failed to enable output.\n".
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerPriorBox_init(void *object, fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerPriorBox_cleanup(void *object);

// ---- proposal: "{'feat_stride': 1, 'origin': 'chl', 'scales': [0.5, 1, 2, 0, 0, 0, 0, 0]}" ----
typedef struct fen_dnn_DnnLayerProposal {
  fen_dnn_DnnLayer *layer;
  int32_t feat_stride;
  float scales[8];
  int32_t num_scales;
  int32_t origin;                      // FEN_DNN_CHANNEL_*; chl after create
  fen_dnn_Tensor *scores;              // (N, H, W, 6S)
  fen_dnn_Tensor *deltas;              // (N, H, W, 12S)
  fen_dnn_Tensor *output;              // (N, 300, 5)
  int32_t pre_nms_top_n;               // 6000
  int32_t post_nms_top_n;              // 300
  float nms_thresh;                    // 0.7
  int32_t min_size;                    // 16
  fen_dnn_Env *env;
} fen_dnn_DnnLayerProposal;
FEN_DNN_API void *fen_dnn_create_DnnLayerProposal(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnLayerProposal(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnLayerProposal_getDefaultParams(void);
// Two inputs ("fen_dnn_DnnLayerProposal_init(): %s does not have two
// inputs.\n", FEN_DNN_ERROR_STATE); scales through
// fen_dnn_Params_parseVarFloat32s (its failure ends init); scores and
// deltas agreeing in extents 0 to 2 with 6S and 12S channels and an output
// (N, 300, 5), else "...init(): '%s' has invalid shapes of input or
// output.\n", FEN_DNN_ERROR_STATE.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerProposal_init(void *object, fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerProposal_cleanup(void *object);

// Up to max reals of the named parameter as float32 into values and their
// count. A missing parameter: the failed check "NULL == param"; one
// without values: "NULL == param->reals || param->num <= 0"; both
// FEN_DNN_ERROR_PARAM with the outputs untouched.
FEN_DNN_API fen_dnn_Result fen_dnn_Params_parseVarFloat32s(const fen_dnn_Params *params, int32_t *count, float *values,
                                                          int32_t max, const char *name);

FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_decode_centernet;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_decode_pelee;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_decode_ssd;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_decode_yolov3;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_decode_yolov4;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_priorbox;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_proposal;

FEN_DNN_EXTERN_C_END
