// ProposalCpuNaive: anchors built once at init; one task per image
// decodes, filters, sorts and suppresses.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/cpu/fen_dnn_dnn_routine_proposal_cpu_naive"
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "fen_dnn_array.h"
#include "fen_dnn_dnn_routines_detect.h"

using namespace fen_dnn_routines;

typedef fen_dnn_DnnRoutineProposalCpuNaive Self;

namespace {

// The result of a forward pass over scores of no known channel order.
const fen_dnn_Result kNoOrigin = (fen_dnn_Result)0x80000100u;

void freeAnchors(Self *self) {
  fen_dnn_Env_free(self->env, self->anchors);
  self->anchors = NULL;
}

// Pairs (anchor index, score): greater score first, equal scores (and NaN)
// in no defined order.
int byScore(const void *a, const void *b) {
  const float sa = ((const float *)a)[1], sb = ((const float *)b)[1];
  return sa > sb ? -1 : sa < sb ? 1 : 0;
}

// x below 0 (or NaN) becomes 0, x of at least the extent the last pixel.
inline float clipTo(float v, float extent) { return v >= extent ? extent - 1 : (v >= 0 ? v : 0.0f); }

float iou(const float *a, const float *b) {
  const float w = fminf(a[2], b[2]) - fmaxf(a[0], b[0]), h = fminf(a[3], b[3]) - fmaxf(a[1], b[1]);
  const float inter = (w > 0 ? w : 0.0f) * (h > 0 ? h : 0.0f);
  if (inter == 0) return 0;
  return inter / ((a[2] - a[0]) * (a[3] - a[1]) + (b[2] - b[0]) * (b[3] - b[1]) - inter);
}

// The network input whose pixels the anchors count in.
const fen_dnn_Tensor *networkInput(const fen_dnn_DnnLayer *layer) {
  const fen_dnn_DnnNet *net = layer->net;
  if (!net || net->sources.length < 1) return NULL;
  const fen_dnn_Tensor *t = fen_dnn_DnnLayer_getOutput((fen_dnn_DnnLayer *)net->sources.items[0], 0);
  return t && t->rank >= 3 ? t : NULL;
}

}  // namespace

void *fen_dnn_create_DnnRoutineProposalCpuNaive(fen_dnn_Env *env) { return createObject<Self>(env, FEN_DNN_LOG_SOURCE); }
fen_dnn_Result fen_dnn_destroy_DnnRoutineProposalCpuNaive(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineProposalCpuNaive_cleanup);
}
fen_dnn_Result fen_dnn_DnnRoutineProposalCpuNaive_cleanup(void *object) {
  freeAnchors((Self *)object);
  return cleanupObject<Self>(object);
}

fen_dnn_Result fen_dnn_DnnRoutineProposalCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine) {
  Self *self = (Self *)object;
  freeAnchors(self);
  resetObject(self);
  bind(self, routine);
  const fen_dnn_DnnLayerProposal *obj = self->obj;
  if (!obj || !obj->scores || !obj->deltas || !networkInput(self->layer)) return FEN_DNN_ERROR_UNSUPPORTED;
  if (obj->origin == FEN_DNN_CHANNEL_FIRST && obj->scores->shape[3] / 2 + 3 * obj->num_scales > obj->scores->shape[3]) {
    return FEN_DNN_ERROR_UNSUPPORTED;
  }
  for (int32_t s = 0; s < obj->num_scales; ++s) {
    if (!(fabsf(obj->scales[s]) <= 65536.0f)) return FEN_DNN_ERROR_UNSUPPORTED;  // anchors stay far from the int32 limits
  }
  const int32_t a_num = self->num_anchors = 3 * obj->num_scales;
  const int32_t h = obj->scores->shape[1], w = obj->scores->shape[2];
  const int64_t total = (int64_t)h * w * a_num;
  // Anchor indexes travel as float32 (exact up to 2^24); shifts stay far
  // from the int32 limits.
  const int64_t reach = (int64_t)(h > w ? h : w) * (obj->feat_stride >= 0 ? obj->feat_stride : -(int64_t)obj->feat_stride);
  if (total > (1 << 24) || reach > (1 << 28)) return FEN_DNN_ERROR_UNSUPPORTED;
  self->anchor_total = (int32_t)total;
  self->anchors = (int32_t *)fen_dnn_Env_malloc(self->env, (total > 0 ? total : 1) * 4 * (int64_t)sizeof(int32_t));
  FEN_DNN_CHECK_RETURN(self->env, NULL == self->anchors, FEN_DNN_ERROR_MALLOC);
  // Base anchors: three ratio shapes, each at every scale, centred on 7.5.
  static const int32_t kShapes[3][2] = {{23, 12}, {16, 16}, {11, 22}};
  int32_t base[24][4];
  for (int32_t r = 0, a = 0; r < 3; ++r) {
    for (int32_t s = 0; s < obj->num_scales; ++s, ++a) {
      const int32_t n = (int32_t)obj->scales[s];
      const float hx = 0.5f * (float)(n * kShapes[r][0] - 1), hy = 0.5f * (float)(n * kShapes[r][1] - 1);
      base[a][0] = (int32_t)(7.5f - hx);
      base[a][1] = (int32_t)(7.5f - hy);
      base[a][2] = (int32_t)(hx + 7.5f);
      base[a][3] = (int32_t)(hy + 7.5f);
    }
  }
  int32_t *anchor = self->anchors;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      for (int32_t a = 0; a < a_num; ++a, anchor += 4) {
        const int32_t sx = x * obj->feat_stride, sy = y * obj->feat_stride;
        anchor[0] = base[a][0] + sx;
        anchor[1] = base[a][1] + sy;
        anchor[2] = base[a][2] + sx;
        anchor[3] = base[a][3] + sy;
      }
    }
  }
  const int32_t n = obj->scores->shape[0];
  const int32_t proposals_shape[2] = {n, 4 * self->anchor_total}, pairs_shape[2] = {n, 2 * self->anchor_total};
  self->proposals = fen_dnn_DnnLayer_addWork(self->layer, "proposals", FEN_DNN_DTYPE_FLOAT32, 2, proposals_shape, 0);
  self->score_idx_sorted = fen_dnn_DnnLayer_addWork(self->layer, "score_idx_sorted", FEN_DNN_DTYPE_FLOAT32, 2, pairs_shape, 0);
  FEN_DNN_CHECK_RETURN(self->env, !self->proposals || !self->score_idx_sorted, FEN_DNN_ERROR_MALLOC);
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnRoutineProposalCpuNaive_compile(void *object, fen_dnn_DnnForward *forward) {
  Self *self = (Self *)object;
  fen_dnn_Result ret = takeBlobs(self->layer, &self->scores, &self->output);
  if (ret) return ret;
  self->deltas = fen_dnn_DnnLayer_getInputBlob(self->layer, 1);
  FEN_DNN_CHECK_RETURN(self->env, !self->deltas || !self->deltas->data || !self->proposals->data || !self->score_idx_sorted->data,
                       FEN_DNN_ERROR_STATE);
  FEN_DNN_CHECK_RETURN(self->env, self->scores->dtype != FEN_DNN_DTYPE_FLOAT32 || self->deltas->dtype != FEN_DNN_DTYPE_FLOAT32 ||
                                      self->output->dtype != FEN_DNN_DTYPE_FLOAT32,
                       FEN_DNN_ERROR_UNSUPPORTED);
  ret = fen_dnn_DnnForward_clear(forward);
  return ret ? ret : fen_dnn_DnnForward_append(forward, NULL, fen_dnn_DnnRoutineProposalCpuNaive_forward, NULL, self->scores->shape[0]);
}

fen_dnn_Result fen_dnn_DnnRoutineProposalCpuNaive_forward(void *object, int32_t b, fen_dnn_DnnForwardArg *) {
  const Self *self = (const Self *)object;
  const fen_dnn_DnnLayerProposal *obj = self->obj;
  const fen_dnn_Tensor *image = networkInput(self->layer);
  const float hi = (float)image->shape[1], wi = (float)image->shape[2];
  const int64_t total = self->anchor_total;
  const int32_t a_num = self->num_anchors, channels = self->scores->shape[3];
  const float *deltas = (const float *)self->deltas->data + b * total * 4;
  const float *scores = (const float *)self->scores->data + (int64_t)b * self->scores->num / self->scores->shape[0];
  float *boxes = (float *)self->proposals->data + b * total * 4;
  float *pairs = (float *)self->score_idx_sorted->data + b * total * 2;
  float *rows = (float *)self->output->data + (int64_t)b * obj->post_nms_top_n * 5;
  for (int64_t t = 0; t < total; ++t) {
    const int32_t *anchor = self->anchors + t * 4;
    const float *d = deltas + t * 4;
    const float w = (float)(anchor[2] - anchor[0] + 1), h = (float)(anchor[3] - anchor[1] + 1);
    const float cx = d[0] * w + 0.5f * w + (float)anchor[0], cy = d[1] * h + 0.5f * h + (float)anchor[1];
    const float hw = 0.5f * w * (float)exp((double)d[2]), hh = 0.5f * h * (float)exp((double)d[3]);
    float *box = boxes + t * 4;
    box[0] = clipTo(cx - hw, wi);
    box[1] = clipTo(cy - hh, hi);
    box[2] = clipTo(cx + hw, wi);
    box[3] = clipTo(cy + hh, hi);
  }
  if (obj->origin != FEN_DNN_CHANNEL_FIRST && obj->origin != FEN_DNN_CHANNEL_LAST) {
    for (int32_t r = 0; r < obj->post_nms_top_n; ++r) {
      const float pad[5] = {-1, 0, 0, 0, 0};
      memcpy(rows + r * 5, pad, sizeof pad);
    }
    return kNoOrigin;
  }
  int32_t count = 0;
  for (int64_t t = 0; t < total; ++t) {
    const float *box = boxes + t * 4;
    if (!(box[2] - box[0] + 1 >= (float)obj->min_size && box[3] - box[1] + 1 >= (float)obj->min_size)) continue;
    const float score = obj->origin == FEN_DNN_CHANNEL_LAST ? scores[2 * t + 1]
                                                            : scores[(t / a_num) * channels + channels / 2 + t % a_num];
    pairs[2 * count] = (float)t;
    pairs[2 * count + 1] = score;
    ++count;
  }
  qsort(pairs, (size_t)count, 2 * sizeof(float), byScore);
  if (count > obj->pre_nms_top_n) count = obj->pre_nms_top_n;
  int32_t written = 0;
  for (int32_t i = 0; i < count && written < obj->post_nms_top_n; ++i) {
    const float *box = boxes + (int64_t)pairs[2 * i] * 4;
    bool overlaps = false;
    for (int32_t r = 0; r < written && !overlaps; ++r) overlaps = iou(box, rows + r * 5 + 1) >= obj->nms_thresh;
    if (overlaps) continue;
    const float row[5] = {0, box[0], box[1], box[2], box[3]};
    memcpy(rows + written++ * 5, row, sizeof row);
  }
  for (int32_t r = written; r < obj->post_nms_top_n; ++r) {
    const float pad[5] = {-1, 0, 0, 0, 0};
    memcpy(rows + r * 5, pad, sizeof pad);
  }
  return FEN_DNN_OK;
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_ProposalCpuNaive = {
    fen_dnn_create_DnnRoutineProposalCpuNaive,      fen_dnn_destroy_DnnRoutineProposalCpuNaive,
    fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe, fen_dnn_DnnRoutineProposalCpuNaive_init,
    fen_dnn_DnnRoutineProposalCpuNaive_cleanup,     fen_dnn_DnnRoutineProposalCpuNaive_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
