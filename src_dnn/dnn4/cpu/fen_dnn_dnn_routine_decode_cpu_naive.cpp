// The detection decoder routines: candidate collection per type, the two
// suppression rules and the row writer they share. Each routine's lines
// name its own source.
#include <math.h>
#include <string.h>

#include "fen_dnn_array.h"
#include "fen_dnn_dnn_routines_detect.h"

using namespace fen_dnn_routines;

namespace {

// NMS works on at most this many of the best candidates.
const int32_t kNmsCap = 8192;

const char kCenterNetSource[] = FEN_DNN_ROUTINE_SOURCE("decode_centernet_cpu_naive");
const char kPeleeSource[] = FEN_DNN_ROUTINE_SOURCE("decode_pelee_cpu_naive");
const char kSsdSource[] = FEN_DNN_ROUTINE_SOURCE("decode_ssd_cpu_naive");
const char kYolov3Source[] = FEN_DNN_ROUTINE_SOURCE("decode_yolov3_cpu_naive");
const char kYolov4Source[] = FEN_DNN_ROUTINE_SOURCE("decode_yolov4_cpu_naive");

// One candidate. cell identifies a centernet map cell (-1 elsewhere): two
// candidates of one cell overlap fully.
struct Box {
  float score;
  int32_t cls;
  int32_t cell;
  float x1, y1, x2, y2;
};

// Greater score first; equal scores compare equal.
int32_t byScore(const void *a, const void *b) {
  const float sa = ((const Box *)a)->score, sb = ((const Box *)b)->score;
  return sa < sb ? 1 : sa > sb ? -1 : 0;
}

float iou(const Box *a, const Box *b) {
  if (a->cell >= 0 && a->cell == b->cell) return 1.0f;
  const float w = fminf(a->x2, b->x2) - fmaxf(a->x1, b->x1), h = fminf(a->y2, b->y2) - fmaxf(a->y1, b->y1);
  const float inter = (w > 0 ? w : 0.0f) * (h > 0 ? h : 0.0f);
  return inter / ((a->x2 - a->x1) * (a->y2 - a->y1) + (b->x2 - b->x1) * (b->y2 - b->y1) - inter);
}

inline float clip01(float v) {
  const float low = v > 0 ? v : 0.0f;  // NaN becomes 0
  return low < 1 ? low : 1.0f;
}

// The candidates of one image: records in creation order, a pointer list
// to sort, and removal marks.
struct Candidates {
  Box *boxes;
  Box **list;
  uint8_t *removed;
  int32_t count;
  fen_dnn_Env *env;

  fen_dnn_Result alloc(fen_dnn_Env *e, int64_t capacity, const char *source) {
    env = e;
    count = 0;
    const int64_t n = capacity > 0 ? capacity : 1;
    boxes = (Box *)fen_dnn_Env_malloc(env, n * (int64_t)sizeof(Box));
    list = (Box **)fen_dnn_Env_malloc(env, n * (int64_t)sizeof(Box *));
    removed = (uint8_t *)fen_dnn_Env_malloc(env, n);
    FEN_DNN_CHECK_RETURN_FROM(env, source, !boxes || !list || !removed, FEN_DNN_ERROR_MALLOC);
    return FEN_DNN_OK;
  }
  void release() {
    fen_dnn_Env_free(env, boxes);
    fen_dnn_Env_free(env, list);
    fen_dnn_Env_free(env, removed);
  }
  void add(float score, int32_t cls, int32_t cell, float x1, float y1, float x2, float y2, bool clips) {
    if (clips) {
      x1 = clip01(x1), y1 = clip01(y1), x2 = clip01(x2), y2 = clip01(y2);
    }
    boxes[count++] = Box{score, cls, cell, x1, y1, x2, y2};
  }
};

// Rows of one image: the first min(keep, n) of list, then padding rows
// (pad, 0, 0, 0, 0, 0).
void writeRows(float *rows, int32_t keep, Box *const *list, int32_t n, float pad) {
  for (int32_t r = 0; r < keep; ++r, rows += 6) {
    if (r < n) {
      const Box *b = list[r];
      const float row[6] = {(float)b->cls, b->score, b->x1, b->y1, b->x2, b->y2};
      memcpy(rows, row, sizeof row);
    } else {
      const float row[6] = {pad, 0, 0, 0, 0, 0};
      memcpy(rows, row, sizeof row);
    }
  }
}

// Within each class, in score order, the candidates overlapping a better
// one by more than thresh get score 0 and leave the list; then the
// candidates not below their class threshold, sorted. The result is in
// c->list[0 .. returned count).
int32_t perClassNms(Candidates *c, int32_t classes, const float *conf_thresh, float nms_thresh, bool do_nms) {
  if (do_nms) {
    // Group by class in creation order (a counting pass), then suppress
    // within each group.
    int32_t start = 0;
    for (int32_t k = 0; k < classes; ++k) {
      int32_t m = 0;
      for (int32_t i = 0; i < c->count; ++i) {
        if (c->boxes[i].cls == k) c->list[start + m++] = &c->boxes[i];
      }
      Box **group = c->list + start;
      fen_dnn_sortPtrArray((void **)group, m, byScore);
      const int32_t n = m < kNmsCap ? m : kNmsCap;
      memset(c->removed, 0, (size_t)n);
      for (int32_t l = 0; l < n - 1; ++l) {
        if (c->removed[l]) continue;
        for (int32_t j = n - 1; j > l; --j) {
          if (!c->removed[j] && iou(group[l], group[j]) > nms_thresh) {
            group[j]->score = 0;
            c->removed[j] = 1;
          }
        }
      }
      start += m;
    }
  }
  int32_t n = 0;
  for (int32_t i = 0; i < c->count; ++i) {
    if (c->boxes[i].score >= conf_thresh[c->boxes[i].cls]) c->list[n++] = &c->boxes[i];
  }
  fen_dnn_sortPtrArray((void **)c->list, n, byScore);
  return n;
}

// All candidates in score order; with NMS the first 8192, each kept one
// removing the later ones that overlap it by more than thresh. The result
// is in c->list[0 .. returned count).
int32_t classAgnosticNms(Candidates *c, float nms_thresh, bool do_nms) {
  for (int32_t i = 0; i < c->count; ++i) c->list[i] = &c->boxes[i];
  fen_dnn_sortPtrArray((void **)c->list, c->count, byScore);
  if (!do_nms) return c->count;
  const int32_t n = c->count < kNmsCap ? c->count : kNmsCap;
  memset(c->removed, 0, (size_t)n);
  int32_t kept = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (c->removed[i]) continue;
    for (int32_t j = n - 1; j > i; --j) {
      if (!c->removed[j] && nms_thresh < iou(c->list[i], c->list[j])) c->removed[j] = 1;
    }
    c->list[kept++] = c->list[i];
  }
  return kept;
}

// The image's rows all padding, for a task that cannot decode.
void padImage(const fen_dnn_Tensor *out, int32_t b, float pad) {
  writeRows((float *)out->data + (int64_t)b * out->shape[1] * 6, out->shape[1], NULL, 0, pad);
}

inline float sigmoid(float v) { return 1.0f / ((float)exp(-(double)v) + 1.0f); }

// The shared destroy: every decoder object starts with routine, layer, obj
// and ends with env.
template <class T>
fen_dnn_Result destroy(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, cleanupObject<T>);
}

// Blob i of the layer as float32; NULL after a failed check (naming
// source) otherwise.
fen_dnn_Result takeFloatBlob(fen_dnn_DnnLayer *layer, int32_t i, bool output, fen_dnn_Tensor **blob, const char *source) {
  *blob = output ? fen_dnn_DnnLayer_getOutputBlob(layer, i) : fen_dnn_DnnLayer_getInputBlob(layer, i);
  FEN_DNN_CHECK_RETURN_FROM(layer->env, source, !*blob || !(*blob)->data, FEN_DNN_ERROR_STATE);
  FEN_DNN_CHECK_RETURN_FROM(layer->env, source, (*blob)->dtype != FEN_DNN_DTYPE_FLOAT32, FEN_DNN_ERROR_UNSUPPORTED);
  return FEN_DNN_OK;
}

// One task per image of the output.
fen_dnn_Result appendImages(fen_dnn_DnnForward *forward, const fen_dnn_Tensor *output, fen_dnn_DnnTaskFn fn) {
  fen_dnn_Result ret = fen_dnn_DnnForward_clear(forward);
  return ret ? ret : fen_dnn_DnnForward_append(forward, NULL, fn, NULL, output->shape[0]);
}

// ---- pelee and ssd ----
template <bool kSsd>
fen_dnn_Result priorForward(void *object, int32_t b, fen_dnn_DnnForwardArg *) {
  const fen_dnn_DnnRoutineDecodePeleeCpuNaive *self = (const fen_dnn_DnnRoutineDecodePeleeCpuNaive *)object;
  const fen_dnn_DnnLayerDecodePelee *obj = self->obj;
  const fen_dnn_Tensor *in = self->input, *out = self->output;
  const int32_t priors = in->shape[1], stride = in->shape[2], k_num = stride - 12, g = obj->background_label_id;
  Candidates c;
  fen_dnn_Result ret = c.alloc(self->env, (int64_t)priors * k_num, kSsd ? kSsdSource : kPeleeSource);
  if (ret) {
    c.release();
    padImage(out, b, (float)g);
    return ret;
  }
  const float *values = (const float *)in->data + (int64_t)b * priors * stride;
  for (int32_t p = 0; p < priors; ++p) {
    const float *v = values + (int64_t)p * stride;
    const float *scores = kSsd ? v + 4 : v, *d = kSsd ? v : v + k_num, *prior = v + k_num + 4, *var = v + k_num + 8;
    float cx, cy, pw, ph;
    if (kSsd) {
      pw = prior[2] - prior[0];
      ph = prior[3] - prior[1];
      cx = 0.5f * (prior[0] + prior[2]) + pw * d[0] * var[0];
      cy = 0.5f * (prior[1] + prior[3]) + ph * d[1] * var[1];
    } else {
      pw = prior[2];
      ph = prior[3];
      cx = d[0] * var[0] * pw + prior[0];
      cy = d[1] * var[1] * ph + prior[1];
    }
    const float hw = 0.5f * (float)(exp((double)(d[2] * var[2])) * (double)pw);
    const float hh = 0.5f * (float)(exp((double)(d[3] * var[3])) * (double)ph);
    for (int32_t k = 0; k < k_num; ++k) {
      if (k == g || !(scores[k] >= obj->conf_thresh[k])) continue;
      c.add(scores[k], k, -1, cx - hw, cy - hh, cx + hw, cy + hh, obj->clips);
    }
  }
  const int32_t n = classAgnosticNms(&c, obj->nms_thresh, obj->do_nms);
  writeRows((float *)out->data + (int64_t)b * obj->keep_top_k * 6, obj->keep_top_k, c.list, n, (float)g);
  c.release();
  return FEN_DNN_OK;
}

template <bool kSsd>
fen_dnn_Result priorCompile(void *object, fen_dnn_DnnForward *forward) {
  fen_dnn_DnnRoutineDecodePeleeCpuNaive *self = (fen_dnn_DnnRoutineDecodePeleeCpuNaive *)object;
  const char *source = kSsd ? kSsdSource : kPeleeSource;
  fen_dnn_Result ret = takeFloatBlob(self->layer, 0, false, &self->input, source);
  ret |= takeFloatBlob(self->layer, 0, true, &self->output, source);
  if (ret) return ret;
  const fen_dnn_Tensor *in = self->input;
  FEN_DNN_CHECK_RETURN_FROM(self->env, source,
                            in->rank != 3 || in->shape[2] < 13 || (int64_t)in->shape[1] * (in->shape[2] - 12) > INT32_MAX,
                            FEN_DNN_ERROR_STATE);
  return appendImages(forward, self->output, kSsd ? fen_dnn_DnnRoutineDecodeSsdCpuNaive_forward : fen_dnn_DnnRoutineDecodePeleeCpuNaive_forward);
}

// The fixed first fields, cleared blobs: the init of every decoder.
template <class T>
fen_dnn_Result initDecoder(void *object, fen_dnn_DnnRoutine *routine) {
  T *self = (T *)object;
  resetObject(self);
  bind(self, routine);
  return self->obj ? FEN_DNN_OK : FEN_DNN_ERROR_UNSUPPORTED;
}

}  // namespace

// ---- centernet ----
typedef fen_dnn_DnnRoutineDecodeCenterNetCpuNaive CenterNet;

void *fen_dnn_create_DnnRoutineDecodeCenterNetCpuNaive(fen_dnn_Env *env) {
  return createObject<CenterNet>(env, kCenterNetSource);
}
fen_dnn_Result fen_dnn_destroy_DnnRoutineDecodeCenterNetCpuNaive(fen_dnn_Env *env, void *object) { return destroy<CenterNet>(env, object); }
fen_dnn_Result fen_dnn_DnnRoutineDecodeCenterNetCpuNaive_cleanup(void *object) { return cleanupObject<CenterNet>(object); }

fen_dnn_Result fen_dnn_DnnRoutineDecodeCenterNetCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine) {
  fen_dnn_Result ret = initDecoder<CenterNet>(object, routine);
  if (ret) return ret;
  const fen_dnn_DnnLayerDecodeCenterNet *obj = ((CenterNet *)object)->obj;
  const fen_dnn_Tensor *heat = obj->heatmap, *pooled = obj->pooled;
  for (int32_t i = 0; i < 4; ++i) {
    if (!heat || !pooled || pooled->rank != 4 || heat->shape[i] != pooled->shape[i]) return FEN_DNN_ERROR_UNSUPPORTED;
  }
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnRoutineDecodeCenterNetCpuNaive_compile(void *object, fen_dnn_DnnForward *forward) {
  CenterNet *self = (CenterNet *)object;
  fen_dnn_Result ret = takeFloatBlob(self->layer, 0, false, &self->heatmap, kCenterNetSource);
  ret |= takeFloatBlob(self->layer, 1, false, &self->sizes, kCenterNetSource);
  ret |= takeFloatBlob(self->layer, 2, false, &self->offsets, kCenterNetSource);
  ret |= takeFloatBlob(self->layer, 3, false, &self->pooled, kCenterNetSource);
  ret |= takeFloatBlob(self->layer, 0, true, &self->output, kCenterNetSource);
  if (ret) return ret;
  FEN_DNN_CHECK_RETURN_FROM(self->env, kCenterNetSource, self->obj->map_size < 0 || self->heatmap->num != self->pooled->num,
                            FEN_DNN_ERROR_STATE);
  return appendImages(forward, self->output, fen_dnn_DnnRoutineDecodeCenterNetCpuNaive_forward);
}

fen_dnn_Result fen_dnn_DnnRoutineDecodeCenterNetCpuNaive_forward(void *object, int32_t b, fen_dnn_DnnForwardArg *) {
  const CenterNet *self = (const CenterNet *)object;
  const fen_dnn_DnnLayerDecodeCenterNet *obj = self->obj;
  const int32_t h = obj->height, w = obj->width, k_num = obj->num_classes;
  const int32_t size_channels = self->sizes->shape[3];
  Candidates c;
  fen_dnn_Result ret = c.alloc(self->env, obj->map_size, kCenterNetSource);
  if (ret) {
    c.release();
    padImage(self->output, b, 0);
    return ret;
  }
  const int64_t cells = (int64_t)h * w;
  const float *heat = (const float *)self->heatmap->data + b * cells * k_num;
  const float *pooled = (const float *)self->pooled->data + b * cells * k_num;
  const float *sizes = (const float *)self->sizes->data + b * cells * size_channels;
  const float *offsets = (const float *)self->offsets->data + b * cells * 2;
  const float peak_tolerance = 2.220446049250313e-16f;  // 2^-52
  for (int32_t k = 0; k < k_num; ++k) {
    const int32_t sc = obj->per_class_sizes ? 2 * k : 0;
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        const int64_t cell = (int64_t)y * w + x;
        // Only local maxima count; the others score 0.
        const float v = heat[cell * k_num + k];
        const float s = fabsf(v - pooled[cell * k_num + k]) > peak_tolerance ? 0.0f : v;
        if (!(s >= obj->conf_thresh[k])) continue;
        const float cx = offsets[cell * 2] + (float)x, cy = offsets[cell * 2 + 1] + (float)y;
        const float sw = sizes[cell * size_channels + sc], sh = sizes[cell * size_channels + sc + 1];
        c.add(s, k, (int32_t)cell, (cx - 0.5f * sw) / (float)w, (cy - 0.5f * sh) / (float)h, (cx + 0.5f * sw) / (float)w,
              (cy + 0.5f * sh) / (float)h, obj->clips);
      }
    }
  }
  const int32_t n = perClassNms(&c, k_num, obj->conf_thresh, obj->nms_thresh, obj->do_nms);
  writeRows((float *)self->output->data + (int64_t)b * obj->keep_top_k * 6, obj->keep_top_k, c.list, n, 0);
  c.release();
  return FEN_DNN_OK;
}

// ---- pelee, ssd ----
typedef fen_dnn_DnnRoutineDecodePeleeCpuNaive Prior;

void *fen_dnn_create_DnnRoutineDecodePeleeCpuNaive(fen_dnn_Env *env) { return createObject<Prior>(env, kPeleeSource); }
fen_dnn_Result fen_dnn_destroy_DnnRoutineDecodePeleeCpuNaive(fen_dnn_Env *env, void *object) { return destroy<Prior>(env, object); }
fen_dnn_Result fen_dnn_DnnRoutineDecodePeleeCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine) {
  return initDecoder<Prior>(object, routine);
}
fen_dnn_Result fen_dnn_DnnRoutineDecodePeleeCpuNaive_cleanup(void *object) { return cleanupObject<Prior>(object); }
fen_dnn_Result fen_dnn_DnnRoutineDecodePeleeCpuNaive_compile(void *object, fen_dnn_DnnForward *forward) {
  return priorCompile<false>(object, forward);
}
fen_dnn_Result fen_dnn_DnnRoutineDecodePeleeCpuNaive_forward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg) {
  return priorForward<false>(object, task, arg);
}

void *fen_dnn_create_DnnRoutineDecodeSsdCpuNaive(fen_dnn_Env *env) { return createObject<Prior>(env, kSsdSource); }
fen_dnn_Result fen_dnn_destroy_DnnRoutineDecodeSsdCpuNaive(fen_dnn_Env *env, void *object) { return destroy<Prior>(env, object); }
fen_dnn_Result fen_dnn_DnnRoutineDecodeSsdCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine) {
  return initDecoder<Prior>(object, routine);
}
fen_dnn_Result fen_dnn_DnnRoutineDecodeSsdCpuNaive_cleanup(void *object) { return cleanupObject<Prior>(object); }
fen_dnn_Result fen_dnn_DnnRoutineDecodeSsdCpuNaive_compile(void *object, fen_dnn_DnnForward *forward) {
  return priorCompile<true>(object, forward);
}
fen_dnn_Result fen_dnn_DnnRoutineDecodeSsdCpuNaive_forward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg) {
  return priorForward<true>(object, task, arg);
}

// ---- yolov3 ----
typedef fen_dnn_DnnRoutineDecodeYolov3CpuNaive Yolov3;

void *fen_dnn_create_DnnRoutineDecodeYolov3CpuNaive(fen_dnn_Env *env) { return createObject<Yolov3>(env, kYolov3Source); }
fen_dnn_Result fen_dnn_destroy_DnnRoutineDecodeYolov3CpuNaive(fen_dnn_Env *env, void *object) { return destroy<Yolov3>(env, object); }
fen_dnn_Result fen_dnn_DnnRoutineDecodeYolov3CpuNaive_cleanup(void *object) { return cleanupObject<Yolov3>(object); }

fen_dnn_Result fen_dnn_DnnRoutineDecodeYolov3CpuNaive_init(void *object, fen_dnn_DnnRoutine *routine) {
  fen_dnn_Result ret = initDecoder<Yolov3>(object, routine);
  if (ret) return ret;
  const fen_dnn_DnnLayerDecodeYolov3 *obj = ((Yolov3 *)object)->obj;
  const int32_t a = obj->num_anchors_per_out, inputs = routine->layer->input_num;
  if (inputs < 1 || inputs > FEN_DNN_YOLOV3_INPUT_MAX || !obj->inputs[0]) return FEN_DNN_ERROR_UNSUPPORTED;
  // Every grid holds input 0's classes: the thresholds are input 0's.
  const int32_t channels = obj->inputs[0]->shape[3] / a * a;
  for (int32_t i = 0; i < inputs; ++i) {
    const fen_dnn_Tensor *t = obj->inputs[i];
    if (!t || t->shape[3] != channels || t->shape[0] != obj->inputs[0]->shape[0]) return FEN_DNN_ERROR_UNSUPPORTED;
  }
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnRoutineDecodeYolov3CpuNaive_compile(void *object, fen_dnn_DnnForward *forward) {
  Yolov3 *self = (Yolov3 *)object;
  fen_dnn_Result ret = takeFloatBlob(self->layer, 0, true, &self->output, kYolov3Source);
  int64_t cells = 0;
  for (int32_t i = 0; i < self->layer->input_num; ++i) {
    ret |= takeFloatBlob(self->layer, i, false, &self->inputs[i], kYolov3Source);
    if (!ret) cells += (int64_t)self->inputs[i]->shape[1] * self->inputs[i]->shape[2] * self->obj->num_anchors_per_out;
  }
  if (ret) return ret;
  FEN_DNN_CHECK_RETURN_FROM(self->env, kYolov3Source, cells > INT32_MAX, FEN_DNN_ERROR_STATE);
  return appendImages(forward, self->output, fen_dnn_DnnRoutineDecodeYolov3CpuNaive_forward);
}

fen_dnn_Result fen_dnn_DnnRoutineDecodeYolov3CpuNaive_forward(void *object, int32_t b, fen_dnn_DnnForwardArg *) {
  const Yolov3 *self = (const Yolov3 *)object;
  const fen_dnn_DnnLayerDecodeYolov3 *obj = self->obj;
  const int32_t inputs = self->layer->input_num, a_num = obj->num_anchors_per_out;
  int64_t capacity = 0;
  for (int32_t i = 0; i < inputs; ++i) capacity += (int64_t)self->inputs[i]->shape[1] * self->inputs[i]->shape[2] * a_num;
  Candidates c;
  fen_dnn_Result ret = c.alloc(self->env, capacity, kYolov3Source);
  if (ret) {
    c.release();
    padImage(self->output, b, 0);
    return ret;
  }
  const float img_w = (float)obj->img_width, img_h = (float)obj->img_height;
  for (int32_t i = 0; i < inputs; ++i) {
    const fen_dnn_Tensor *t = self->inputs[i];
    const int32_t h = t->shape[1], w = t->shape[2], s = t->shape[3] / a_num, k_num = s - 5;
    const float *grid = (const float *)t->data + (int64_t)b * h * w * t->shape[3];
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        for (int32_t a = 0; a < a_num; ++a) {
          const float *v = grid + (((int64_t)y * w + x) * a_num + a) * s;
          const float objectness = sigmoid(v[4]);
          float best = 0;
          int32_t cls = -1;
          for (int32_t j = 0; j < k_num; ++j) {
            const float sj = objectness * sigmoid(v[5 + j]);
            if (sj > obj->conf_thresh[j] && sj > best) best = sj, cls = j;
          }
          if (cls < 0) continue;
          const float *anchor = obj->anchors + 2 * (i * a_num + a);
          const float cx = (sigmoid(v[0]) + (float)x) / (float)w, cy = (sigmoid(v[1]) + (float)y) / (float)h;
          const float hw = anchor[0] * (float)exp((double)v[2]) / img_w * 0.5f;
          const float hh = anchor[1] * (float)exp((double)v[3]) / img_h * 0.5f;
          c.add(best, cls, -1, cx - hw, cy - hh, cx + hw, cy + hh, obj->clips);
        }
      }
    }
  }
  const int32_t n = classAgnosticNms(&c, obj->nms_thresh, obj->do_nms);
  writeRows((float *)self->output->data + (int64_t)b * obj->keep_top_k * 6, obj->keep_top_k, c.list, n, 0);
  c.release();
  return FEN_DNN_OK;
}

// ---- yolov4 ----
typedef fen_dnn_DnnRoutineDecodeYolov4CpuNaive Yolov4;

void *fen_dnn_create_DnnRoutineDecodeYolov4CpuNaive(fen_dnn_Env *env) { return createObject<Yolov4>(env, kYolov4Source); }
fen_dnn_Result fen_dnn_destroy_DnnRoutineDecodeYolov4CpuNaive(fen_dnn_Env *env, void *object) { return destroy<Yolov4>(env, object); }
fen_dnn_Result fen_dnn_DnnRoutineDecodeYolov4CpuNaive_init(void *object, fen_dnn_DnnRoutine *routine) {
  return initDecoder<Yolov4>(object, routine);
}
fen_dnn_Result fen_dnn_DnnRoutineDecodeYolov4CpuNaive_cleanup(void *object) { return cleanupObject<Yolov4>(object); }

fen_dnn_Result fen_dnn_DnnRoutineDecodeYolov4CpuNaive_compile(void *object, fen_dnn_DnnForward *forward) {
  Yolov4 *self = (Yolov4 *)object;
  fen_dnn_Result ret = takeFloatBlob(self->layer, 0, false, &self->confidences, kYolov4Source);
  ret |= takeFloatBlob(self->layer, 1, false, &self->boxes, kYolov4Source);
  ret |= takeFloatBlob(self->layer, 0, true, &self->output, kYolov4Source);
  return ret ? ret : appendImages(forward, self->output, fen_dnn_DnnRoutineDecodeYolov4CpuNaive_forward);
}

fen_dnn_Result fen_dnn_DnnRoutineDecodeYolov4CpuNaive_forward(void *object, int32_t b, fen_dnn_DnnForwardArg *) {
  const Yolov4 *self = (const Yolov4 *)object;
  const fen_dnn_DnnLayerDecodeYolov4 *obj = self->obj;
  const int32_t k_num = obj->num_classes, b_num = obj->num_boxes;
  Candidates c;
  fen_dnn_Result ret = c.alloc(self->env, b_num, kYolov4Source);
  if (ret) {
    c.release();
    padImage(self->output, b, 0);
    return ret;
  }
  const float *conf = (const float *)self->confidences->data + (int64_t)b * k_num * b_num;
  const float *boxes = (const float *)self->boxes->data + (int64_t)b * self->boxes->shape[1] * 4 * b_num;
  for (int32_t i = 0; i < b_num; ++i) {
    int32_t cls = 0;
    for (int32_t k = 1; k < k_num; ++k) {
      if (conf[(int64_t)k * b_num + i] > conf[(int64_t)cls * b_num + i]) cls = k;
    }
    const float s = conf[(int64_t)cls * b_num + i];
    if (!(s > obj->conf_thresh[cls])) continue;
    c.add(s, cls, -1, boxes[i], boxes[b_num + i], boxes[2 * (int64_t)b_num + i], boxes[3 * (int64_t)b_num + i], obj->clips);
  }
  const int32_t n = perClassNms(&c, k_num, obj->conf_thresh, obj->nms_thresh, obj->do_nms);
  writeRows((float *)self->output->data + (int64_t)b * obj->keep_top_k * 6, obj->keep_top_k, c.list, n, 0);
  c.release();
  return FEN_DNN_OK;
}

#define FEN_DNN_DECODER_ROUTINE(Name)                                                                              \
  const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_##Name = {                                                       \
      fen_dnn_create_DnnRoutine##Name,         fen_dnn_destroy_DnnRoutine##Name, fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe, \
      fen_dnn_DnnRoutine##Name##_init,         fen_dnn_DnnRoutine##Name##_cleanup, fen_dnn_DnnRoutine##Name##_compile,           \
      fen_dnn_DnnRoutineNullCpuNaive_reset}
FEN_DNN_DECODER_ROUTINE(DecodeCenterNetCpuNaive);
FEN_DNN_DECODER_ROUTINE(DecodePeleeCpuNaive);
FEN_DNN_DECODER_ROUTINE(DecodeSsdCpuNaive);
FEN_DNN_DECODER_ROUTINE(DecodeYolov3CpuNaive);
FEN_DNN_DECODER_ROUTINE(DecodeYolov4CpuNaive);
#undef FEN_DNN_DECODER_ROUTINE
