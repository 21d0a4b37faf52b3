// The five detection decoder types: their parameters, input checks and
// the one output they share. Each type's lines name its own source.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/layers/fen_dnn_dnn_layer_decode"
#include <stdlib.h>

#include "fen_dnn_dnn_layers_detect.h"

using fen_dnn_layers::logFrom;
using fen_dnn_layers::nameOf;

namespace {

// What a type's lines carry: its source and its function prefix.
struct Kind {
  const char *source;
  const char *prefix;
};
const Kind kCenterNet = {"src_dnn/dnn4/layers/fen_dnn_dnn_layer_decode_centernet", "fen_dnn_DnnLayerDecodeCenterNet_init()"};
const Kind kPelee = {"src_dnn/dnn4/layers/fen_dnn_dnn_layer_decode_pelee", "fen_dnn_DnnLayerDecodePelee_init()"};
const Kind kSsd = {"src_dnn/dnn4/layers/fen_dnn_dnn_layer_decode_ssd", "fen_dnn_DnnLayerDecodeSsd_init()"};
const Kind kYolov3 = {"src_dnn/dnn4/layers/fen_dnn_dnn_layer_decode_yolov3", "fen_dnn_DnnLayerDecodeYolov3_init()"};
const Kind kYolov4 = {"src_dnn/dnn4/layers/fen_dnn_dnn_layer_decode_yolov4", "fen_dnn_DnnLayerDecodeYolov4_init()"};

const char kCenterNetDefaults[] = "{'keep_top_k' : 300,'nms_thresh' : 0.5,'conf_thresh' : [0.3],'do_nms' : true,'clips' : false}";
const char kPeleeDefaults[] =
    "{'keep_top_k' : 300, 'background_label_id' : 0, 'nms_thresh' : 0.45, 'conf_thresh' : [0.01], 'do_nms': true, 'clips': true}";

// A failed check of the shared "return FEN_DNN_ERROR" form.
fen_dnn_Result failedCheck(fen_dnn_Env *env, const Kind &kind, const char *cond) {
  logFrom(env, kind.source, "'%s' causes '%s'.\n", cond, "return FEN_DNN_ERROR");
  return FEN_DNN_ERROR;
}

// The type's "'%s' <what>" line and FEN_DNN_ERROR_STATE.
fen_dnn_Result refuse(fen_dnn_Env *env, const Kind &kind, const fen_dnn_DnnLayer *layer, const char *what) {
  logFrom(env, kind.source, "%s: '%s' %s", kind.prefix, nameOf(layer), what);
  return FEN_DNN_ERROR_STATE;
}

const fen_dnn_Param *find(fen_dnn_DnnLayer *layer, const char *name) {
  return fen_dnn_Params_find(fen_dnn_DnnLayer_getParams(layer), name);
}
int32_t intOr(fen_dnn_DnnLayer *layer, const char *name, int32_t absent) {
  const fen_dnn_Param *p = find(layer, name);
  return p ? fen_dnn_Param_getInt32(p) : absent;
}
float realOr(fen_dnn_DnnLayer *layer, const char *name, float absent) {
  const fen_dnn_Param *p = find(layer, name);
  return p ? (float)fen_dnn_Param_getReal(p) : absent;
}
int32_t boolOf(fen_dnn_DnnLayer *layer, const char *name) { return fen_dnn_Param_getBool(find(layer, name)) ? 1 : 0; }

// Exactly count inputs.
fen_dnn_Result checkInputCount(fen_dnn_Env *env, const Kind &kind, fen_dnn_DnnLayer *layer, int32_t count) {
  if (layer->input_num < 1) return refuse(env, kind, layer, "has no input\n");
  if (layer->input_num != count) {
    logFrom(env, kind.source, "%s: '%s' needs to receive %d inputs but it got %d\n", kind.prefix, nameOf(layer), count, layer->input_num);
    return FEN_DNN_ERROR_STATE;
  }
  return FEN_DNN_OK;
}

// Inputs are read as float32 by the routines.
bool readable(const fen_dnn_Tensor *t, int32_t rank) {
  return t && t->rank == rank && (t->dtype == FEN_DNN_DTYPE_GENERIC || t->dtype == FEN_DNN_DTYPE_FLOAT32);
}

// The per-class thresholds of K classes into a fresh array: one value for
// every class, or exactly K values; none negative.
fen_dnn_Result parseConfThresh(fen_dnn_Env *env, const Kind &kind, fen_dnn_DnnLayer *layer, float **array, int32_t k) {
  fen_dnn_Env_free(env, *array);
  *array = (float *)fen_dnn_Env_malloc(env, (int64_t)k * (int64_t)sizeof(float));
  if (!*array) {
    logFrom(env, kind.source, "'%s' causes '%s'.\n", "NULL == self->conf_thresh", "return FEN_DNN_ERROR_MALLOC");
    return FEN_DNN_ERROR_MALLOC;
  }
  const fen_dnn_Param *conf_thresh = find(layer, "conf_thresh");
  const int32_t count = conf_thresh && conf_thresh->reals ? conf_thresh->count : 0;
  if (count == 1) {
    if (conf_thresh->reals[0] < 0) return failedCheck(env, kind, "conf_thresh->reals[0] < 0");
    for (int32_t i = 0; i < k; ++i) (*array)[i] = (float)conf_thresh->reals[0];
    return FEN_DNN_OK;
  }
  if (count != k) {
    return refuse(env, kind, layer, "confidence threshold must be a single number or one value per class\n");
  }
  for (int32_t i = 0; i < k; ++i) {
    (*array)[i] = (float)conf_thresh->reals[i];
    if ((*array)[i] < 0) return failedCheck(env, kind, "self->conf_thresh[i] < 0");
  }
  return FEN_DNN_OK;
}

fen_dnn_Result enableRows(fen_dnn_DnnLayer *layer, int32_t n, int32_t keep_top_k, fen_dnn_Tensor **output) {
  const int32_t shape[3] = {n, keep_top_k, 6};
  const fen_dnn_Result ret = fen_dnn_DnnLayer_enableOutput(layer, 0, FEN_DNN_DTYPE_GENERIC, 3, shape);
  *output = ret ? NULL : fen_dnn_DnnLayer_getOutput(layer, 0);
  return ret;
}

// Back to what create made; the threshold array goes back to the heap.
template <class T>
fen_dnn_Result cleanupDecoder(void *object) {
  T *self = (T *)object;
  fen_dnn_Env_free(self->env, self->conf_thresh);
  fen_dnn_layers::resetObject(self);
  return FEN_DNN_OK;
}

template <class T>
void *createDecoder(fen_dnn_Env *env) {
  return fen_dnn_layers::createObject<T>(env, FEN_DNN_LOG_SOURCE);
}

// Restart an init: the array is kept for parseConfThresh to replace.
template <class T>
void restart(T *self, fen_dnn_DnnLayer *layer) {
  float *conf_thresh = self->conf_thresh;
  fen_dnn_layers::resetObject(self);
  self->conf_thresh = conf_thresh;
  self->layer = layer;
}

// Pelee and ssd share their object and steps.
fen_dnn_Result initPriorDecoder(const Kind &kind, void *object, fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnLayerDecodePelee *self = (fen_dnn_DnnLayerDecodePelee *)object;
  restart(self, layer);
  fen_dnn_Env *env = self->env;
  if (layer->input_num != 1) return refuse(env, kind, layer, "does not have just one input.\n");
  fen_dnn_Tensor *in = self->input = fen_dnn_DnnLayer_getInput(layer, 0);
  if (!readable(in, 3)) {
    logFrom(env, kind.source, "%s: invalid input. \n", kind.prefix);
    if (!in || in->rank != 3) return FEN_DNN_ERROR_STATE;
  }
  self->keep_top_k = intOr(layer, "keep_top_k", 300);
  if (self->keep_top_k < 0) return failedCheck(env, kind, "self->keep_top_k < 0");
  self->background_label_id = intOr(layer, "background_label_id", 0);
  self->nms_thresh = realOr(layer, "nms_thresh", 0.45f);
  self->do_nms = boolOf(layer, "do_nms");
  self->clips = boolOf(layer, "clips");
  const int32_t k = in->shape[2] - 12;
  if (k < 1) return refuse(env, kind, layer, "invalid input. \n");
  fen_dnn_Result ret = parseConfThresh(env, kind, layer, &self->conf_thresh, k);
  return ret ? ret : enableRows(layer, in->shape[0], self->keep_top_k, &self->output);
}

const float kTwoScaleAnchors[] = {10, 14, 23, 27, 37, 58, 81, 82, 135, 169, 344, 319};
const float kThreeScaleAnchors[] = {10, 13, 16, 30, 33, 23, 30, 61, 62, 45, 59, 119, 116, 90, 156, 198, 373, 326};

}  // namespace

// ---- decode_centernet ----
void *fen_dnn_create_DnnLayerDecodeCenterNet(fen_dnn_Env *env) { return createDecoder<fen_dnn_DnnLayerDecodeCenterNet>(env); }
fen_dnn_Result fen_dnn_destroy_DnnLayerDecodeCenterNet(fen_dnn_Env *env, void *object) {
  return fen_dnn_layers::destroyObject(env, object, fen_dnn_DnnLayerDecodeCenterNet_cleanup);
}
const char *fen_dnn_DnnLayerDecodeCenterNet_getDefaultParams(void) { return kCenterNetDefaults; }
fen_dnn_Result fen_dnn_DnnLayerDecodeCenterNet_cleanup(void *object) {
  return cleanupDecoder<fen_dnn_DnnLayerDecodeCenterNet>(object);
}

fen_dnn_Result fen_dnn_DnnLayerDecodeCenterNet_init(void *object, fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnLayerDecodeCenterNet *self = (fen_dnn_DnnLayerDecodeCenterNet *)object;
  restart(self, layer);
  fen_dnn_Env *env = self->env;
  const Kind &kind = kCenterNet;
  fen_dnn_Result ret = checkInputCount(env, kind, layer, 4);
  if (ret) return ret;
  fen_dnn_Tensor *heat = self->heatmap = fen_dnn_DnnLayer_getInput(layer, 0);
  fen_dnn_Tensor *sizes = self->sizes = fen_dnn_DnnLayer_getInput(layer, 1);
  fen_dnn_Tensor *offsets = self->offsets = fen_dnn_DnnLayer_getInput(layer, 2);
  fen_dnn_Tensor *pooled = self->pooled = fen_dnn_DnnLayer_getInput(layer, 3);
  if (!readable(heat, 4) || !readable(sizes, 4) || !readable(offsets, 4) || !readable(pooled, 4) || heat->shape[3] < 1) {
    return refuse(env, kind, layer, "invalid input. \n");
  }
  self->height = heat->shape[1];
  self->width = heat->shape[2];
  self->num_classes = heat->shape[3];
  const bool same_map = sizes->shape[1] == self->height && sizes->shape[2] == self->width &&
                        offsets->shape[1] == self->height && offsets->shape[2] == self->width;
  if (!same_map) return refuse(env, kind, layer, "heatmap, sizes and offsets tensor sizes must match.\n");
  if (pooled->shape[1] != self->height || pooled->shape[2] != self->width || pooled->shape[3] != self->num_classes) {
    logFrom(env, kind.source, "%s: '%s' heatmap and max pooled heatmap sizes must match.\n", kind.prefix, nameOf(layer));
  }
  self->map_size = fen_dnn_layers::extentOf((int64_t)self->num_classes * self->height, self->width);
  if (sizes->shape[3] == 2 * self->num_classes) {
    self->per_class_sizes = 1;
  } else if (sizes->shape[3] != 2) {
    return refuse(env, kind, layer, "sizes must have global width/height or a pair per class.\n");
  }
  if (offsets->shape[3] != 2) return refuse(env, kind, layer, "offsets must be x and y pairs.\n");
  self->keep_top_k = intOr(layer, "keep_top_k", 300);
  if (self->keep_top_k <= 0) return failedCheck(env, kind, "self->keep_top_k <= 0");
  self->nms_thresh = realOr(layer, "nms_thresh", 0.5f);
  if (self->nms_thresh < 0) return failedCheck(env, kind, "self->nms_thresh < 0");
  ret = parseConfThresh(env, kind, layer, &self->conf_thresh, self->num_classes);
  if (ret) return ret;
  self->do_nms = boolOf(layer, "do_nms");
  self->clips = boolOf(layer, "clips");
  return enableRows(layer, heat->shape[0], self->keep_top_k, &self->output);
}

// ---- decode_pelee, decode_ssd ----
void *fen_dnn_create_DnnLayerDecodePelee(fen_dnn_Env *env) { return createDecoder<fen_dnn_DnnLayerDecodePelee>(env); }
fen_dnn_Result fen_dnn_destroy_DnnLayerDecodePelee(fen_dnn_Env *env, void *object) {
  return fen_dnn_layers::destroyObject(env, object, fen_dnn_DnnLayerDecodePelee_cleanup);
}
const char *fen_dnn_DnnLayerDecodePelee_getDefaultParams(void) { return kPeleeDefaults; }
fen_dnn_Result fen_dnn_DnnLayerDecodePelee_init(void *object, fen_dnn_DnnLayer *layer) { return initPriorDecoder(kPelee, object, layer); }
fen_dnn_Result fen_dnn_DnnLayerDecodePelee_cleanup(void *object) { return cleanupDecoder<fen_dnn_DnnLayerDecodePelee>(object); }

void *fen_dnn_create_DnnLayerDecodeSsd(fen_dnn_Env *env) { return createDecoder<fen_dnn_DnnLayerDecodeSsd>(env); }
fen_dnn_Result fen_dnn_destroy_DnnLayerDecodeSsd(fen_dnn_Env *env, void *object) {
  return fen_dnn_layers::destroyObject(env, object, fen_dnn_DnnLayerDecodeSsd_cleanup);
}
const char *fen_dnn_DnnLayerDecodeSsd_getDefaultParams(void) { return kPeleeDefaults; }
fen_dnn_Result fen_dnn_DnnLayerDecodeSsd_init(void *object, fen_dnn_DnnLayer *layer) { return initPriorDecoder(kSsd, object, layer); }
fen_dnn_Result fen_dnn_DnnLayerDecodeSsd_cleanup(void *object) { return cleanupDecoder<fen_dnn_DnnLayerDecodeSsd>(object); }

// ---- decode_yolov3 ----
void *fen_dnn_create_DnnLayerDecodeYolov3(fen_dnn_Env *env) { return createDecoder<fen_dnn_DnnLayerDecodeYolov3>(env); }
fen_dnn_Result fen_dnn_destroy_DnnLayerDecodeYolov3(fen_dnn_Env *env, void *object) {
  return fen_dnn_layers::destroyObject(env, object, fen_dnn_DnnLayerDecodeYolov3_cleanup);
}
const char *fen_dnn_DnnLayerDecodeYolov3_getDefaultParams(void) {
  return "{'img_width' : 416,'img_height' : 416,'keep_top_k' : 300,'num_anchors_per_out' : 3,'nms_thresh' : 0.5,'conf_thresh' : "
         "[0.3],'do_nms': true,'clips' : false,'anchors' : [10,13,  16,30,  33,23,  30,61,  62,45,  59,119,  116,90,  156,198,  "
         "373,326]}";
}
fen_dnn_Result fen_dnn_DnnLayerDecodeYolov3_cleanup(void *object) { return cleanupDecoder<fen_dnn_DnnLayerDecodeYolov3>(object); }

fen_dnn_Result fen_dnn_DnnLayerDecodeYolov3_init(void *object, fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnLayerDecodeYolov3 *self = (fen_dnn_DnnLayerDecodeYolov3 *)object;
  restart(self, layer);
  fen_dnn_Env *env = self->env;
  const Kind &kind = kYolov3;
  const int32_t inputs = layer->input_num;
  if (inputs < 1) return refuse(env, kind, layer, "has no input\n");
  if (inputs > FEN_DNN_YOLOV3_INPUT_MAX) return refuse(env, kind, layer, "has too many inputs or anchors.\n");
  for (int32_t i = 0; i < inputs; ++i) {
    self->inputs[i] = fen_dnn_DnnLayer_getInput(layer, i);
    if (!readable(self->inputs[i], 4)) return refuse(env, kind, layer, "invalid input. \n");
  }
  self->img_width = intOr(layer, "img_width", 416);
  self->img_height = intOr(layer, "img_height", 416);
  self->keep_top_k = intOr(layer, "keep_top_k", 300);
  if (self->keep_top_k < 0) return failedCheck(env, kind, "self->keep_top_k < 0");
  const int32_t a = self->num_anchors_per_out = intOr(layer, "num_anchors_per_out", 3);
  self->nms_thresh = realOr(layer, "nms_thresh", 0.5f);
  if (a < 1 || self->inputs[0]->shape[3] / a - 5 < 1) return refuse(env, kind, layer, "invalid input. \n");
  fen_dnn_Result ret = parseConfThresh(env, kind, layer, &self->conf_thresh, self->inputs[0]->shape[3] / a - 5);
  if (ret) return ret;
  self->do_nms = boolOf(layer, "do_nms");
  self->clips = boolOf(layer, "clips");
  const int64_t values = (int64_t)inputs * 2 * a;
  if (values > FEN_DNN_YOLOV3_ANCHOR_MAX) return refuse(env, kind, layer, "has too many inputs or anchors.\n");
  const fen_dnn_Param *anchors = find(layer, "anchors");
  if (anchors && anchors->reals && anchors->count > 0) {
    ret = fen_dnn_Params_parseFloat32s(fen_dnn_DnnLayer_getParams(layer), self->anchors, (int32_t)values, "anchors");
  } else if (inputs == 2 || inputs == 3) {
    const float *fallback = inputs == 2 ? kTwoScaleAnchors : kThreeScaleAnchors;
    const int32_t n = inputs == 2 ? 12 : 18;
    for (int32_t i = 0; i < n && i < FEN_DNN_YOLOV3_ANCHOR_MAX; ++i) self->anchors[i] = fallback[i];
  } else {
    logFrom(env, kind.source, "invalid anchors '%s'\n", nameOf(layer));
  }
  return ret ? ret : enableRows(layer, self->inputs[0]->shape[0], self->keep_top_k, &self->output);
}

// ---- decode_yolov4 ----
void *fen_dnn_create_DnnLayerDecodeYolov4(fen_dnn_Env *env) { return createDecoder<fen_dnn_DnnLayerDecodeYolov4>(env); }
fen_dnn_Result fen_dnn_destroy_DnnLayerDecodeYolov4(fen_dnn_Env *env, void *object) {
  return fen_dnn_layers::destroyObject(env, object, fen_dnn_DnnLayerDecodeYolov4_cleanup);
}
const char *fen_dnn_DnnLayerDecodeYolov4_getDefaultParams(void) { return kCenterNetDefaults; }
fen_dnn_Result fen_dnn_DnnLayerDecodeYolov4_cleanup(void *object) { return cleanupDecoder<fen_dnn_DnnLayerDecodeYolov4>(object); }

fen_dnn_Result fen_dnn_DnnLayerDecodeYolov4_init(void *object, fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnLayerDecodeYolov4 *self = (fen_dnn_DnnLayerDecodeYolov4 *)object;
  restart(self, layer);
  fen_dnn_Env *env = self->env;
  const Kind &kind = kYolov4;
  fen_dnn_Result ret = checkInputCount(env, kind, layer, 2);
  if (ret) return ret;
  fen_dnn_Tensor *conf = self->confidences = fen_dnn_DnnLayer_getInput(layer, 0);
  fen_dnn_Tensor *boxes = self->boxes = fen_dnn_DnnLayer_getInput(layer, 1);
  if (!readable(conf, conf ? conf->rank : 0) || !readable(boxes, boxes ? boxes->rank : 0)) {
    return refuse(env, kind, layer, "invalid input. \n");
  }
  if (conf->rank != 3 || boxes->rank != 4 || boxes->shape[2] != 4) {
    refuse(env, kind, layer, "confidence array or box array dimensions are invalid.\n");
    return FEN_DNN_ERROR_IO;
  }
  self->num_classes = conf->shape[1];
  self->num_boxes = boxes->shape[3];
  if (self->num_boxes != conf->shape[2]) {
    refuse(env, kind, layer, "box count and confidence array sizes must match.\n");
    return FEN_DNN_ERROR_IO;
  }
  if (self->num_classes < 1 || boxes->shape[0] != conf->shape[0]) return refuse(env, kind, layer, "invalid input. \n");
  self->keep_top_k = intOr(layer, "keep_top_k", 300);
  if (self->keep_top_k <= 0) return failedCheck(env, kind, "self->keep_top_k <= 0");
  self->nms_thresh = realOr(layer, "nms_thresh", 0.5f);
  if (self->nms_thresh < 0) return failedCheck(env, kind, "self->nms_thresh < 0");
  ret = parseConfThresh(env, kind, layer, &self->conf_thresh, self->num_classes);
  if (ret) return ret;
  self->do_nms = boolOf(layer, "do_nms");
  self->clips = boolOf(layer, "clips");
  return enableRows(layer, conf->shape[0], self->keep_top_k, &self->output);
}

#define FEN_DNN_DECODER_RECORD(type, Obj)                                                                         \
  const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_##type = {                                                          \
      fen_dnn_create_DnnLayer##Obj, fen_dnn_destroy_DnnLayer##Obj, fen_dnn_DnnLayer##Obj##_getDefaultParams, \
      fen_dnn_DnnLayer##Obj##_init, fen_dnn_DnnLayer##Obj##_cleanup, fen_dnn_DnnLayerNull_optimizeWeight}
FEN_DNN_DECODER_RECORD(decode_centernet, DecodeCenterNet);
FEN_DNN_DECODER_RECORD(decode_pelee, DecodePelee);
FEN_DNN_DECODER_RECORD(decode_ssd, DecodeSsd);
FEN_DNN_DECODER_RECORD(decode_yolov3, DecodeYolov3);
FEN_DNN_DECODER_RECORD(decode_yolov4, DecodeYolov4);
#undef FEN_DNN_DECODER_RECORD
