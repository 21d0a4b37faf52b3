// The re-layouts of a qint8 tensor to four bytes per position: three
// channels widened to four (C4), or each element spread to (x, z, x, z) (i).
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/neon/fen_dnn_dnn_qint8_to_qint8c4_neon"
#include "fen_dnn_check.h"
#include "fen_dnn_dnn_qint8_neon.h"
#include "fen_neon.h"

namespace {

template <typename T>
void clearFields(T *self) {
  self->input = NULL;
  self->output = NULL;
  self->elems_in_task = 0;
}

// The source's zero point as the fill byte (computed and stored when
// unset); a zero point outside the codes is clamped rather than wrapped.
int8_t fillByte(fen_dnn_Tensor *src) {
  fen_dnn_Quant *q = &src->quants[0];
  int32_t zp = __atomic_load_n(&q->zero_point, __ATOMIC_RELAXED);
  if (zp == FEN_DNN_QUANT_ZERO_POINT_UNSET) zp = fen_dnn_Quant_calcZeroPoint(q);
  return (int8_t)(zp < -128 ? -128 : zp > 127 ? 127 : zp);
}

int8x16x4_t quad(int8x16_t a, int8x16_t b, int8x16_t c, int8x16_t d) {
  int8x16x4_t q;
  q.val[0] = a;
  q.val[1] = b;
  q.val[2] = c;
  q.val[3] = d;
  return q;
}

bool quantisedQint8(const fen_dnn_Tensor *t) {
  return t && t->dtype == FEN_DNN_DTYPE_QINT8 && t->quants && t->quant_num > 0 && (t->data || t->num == 0);
}

bool sameLeading(const fen_dnn_Tensor *a, const fen_dnn_Tensor *b, int32_t axes) {
  for (int32_t i = 0; i < axes; ++i) {
    if (a->shape[i] != b->shape[i]) return false;
  }
  return true;
}

fen_dnn_Result appendStage(fen_dnn_DnnForward *forward, const char *name, fen_dnn_DnnTaskFn fn, void *self,
                           int64_t count, int32_t elems_in_task) {
  if (forward->num >= FEN_DNN_FORWARD_STAGES) return FEN_DNN_ERROR_STATE;
  const int64_t tasks = count > 0 ? (count - 1) / elems_in_task + 1 : 1;
  return fen_dnn_DnnForward_append(forward, name, fn, self, (int32_t)tasks);
}

int32_t taskSize(int32_t task_ops, int32_t share, int32_t group) {
  const int32_t size = task_ops / share / group * group;
  return size > group ? size : group;
}

}  // namespace

// ---- C4 ----

fen_dnn_Result fen_dnn_construct_DnnQint8ToQint8C4Neon(fen_dnn_DnnQint8ToQint8C4Neon *self, fen_dnn_Env *env) {
  clearFields(self);
  self->env = env;
  return FEN_DNN_OK;
}
fen_dnn_Result fen_dnn_DnnQint8ToQint8C4Neon_init(fen_dnn_DnnQint8ToQint8C4Neon *self) {
  clearFields(self);
  return FEN_DNN_OK;
}
fen_dnn_Result fen_dnn_DnnQint8ToQint8C4Neon_cleanup(fen_dnn_DnnQint8ToQint8C4Neon *self) {
  clearFields(self);
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnQint8ToQint8C4Neon_compile(fen_dnn_DnnQint8ToQint8C4Neon *self, fen_dnn_DnnForward *forward,
                                                    fen_dnn_Tensor *input, fen_dnn_Tensor *output, int32_t task_ops) {
  if (!quantisedQint8(input) || !quantisedQint8(output) || input->rank != output->rank || input->rank < 1 ||
      !sameLeading(input, output, input->rank - 1) || input->shape[input->rank - 1] != 3 ||
      output->shape[output->rank - 1] != 4) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnQint8ToQint8C4Neon_compile(): invalid parameter.\n");
    return FEN_DNN_ERROR_PARAM;
  }
  self->input = input;
  self->output = output;
  self->elems_in_task = taskSize(task_ops, 3, 128);
  return appendStage(forward, "qint8_to_qint8", fen_dnn_DnnQint8ToQint8C4Neon_qint8ToQint8, self, output->num,
                     self->elems_in_task);
}

fen_dnn_Result fen_dnn_DnnQint8ToQint8C4Neon_qint8ToQint8(void *object, int32_t task, fen_dnn_DnnForwardArg *) {
  fen_dnn_DnnQint8ToQint8C4Neon *self = (fen_dnn_DnnQint8ToQint8C4Neon *)object;
  const int8_t z = fillByte(self->input);
  const int64_t first = (int64_t)task * self->elems_in_task;
  const int64_t end = first + self->elems_in_task < self->output->num ? first + self->elems_in_task : self->output->num;
  const int64_t positions = end > first ? (end - first) / 4 : 0;
  const int8_t *src = (const int8_t *)self->input->data + first / 4 * 3;
  int8_t *dst = (int8_t *)self->output->data + first;
  const int8x16_t zv = vdupq_n_s8(z);
  int64_t i = 0;
  for (; i + 32 <= positions; i += 32) {
    const int8x16x3_t a = vld3q_s8(src + 3 * i), b = vld3q_s8(src + 3 * i + 48);
    vst4q_s8(dst + 4 * i, quad(a.val[0], a.val[1], a.val[2], zv));
    vst4q_s8(dst + 4 * i + 64, quad(b.val[0], b.val[1], b.val[2], zv));
  }
  for (; i + 16 <= positions; i += 16) {
    const int8x16x3_t a = vld3q_s8(src + 3 * i);
    vst4q_s8(dst + 4 * i, quad(a.val[0], a.val[1], a.val[2], zv));
  }
  for (; i < positions; ++i) {
    dst[4 * i] = src[3 * i];
    dst[4 * i + 1] = src[3 * i + 1];
    dst[4 * i + 2] = src[3 * i + 2];
    dst[4 * i + 3] = z;
  }
  if (task == 0) self->output->quants[0] = self->input->quants[0];
  return FEN_DNN_OK;
}

// ---- i ----

fen_dnn_Result fen_dnn_construct_DnnQint8ToQint8iNeon(fen_dnn_DnnQint8ToQint8iNeon *self, fen_dnn_Env *env) {
  clearFields(self);
  self->env = env;
  return FEN_DNN_OK;
}
fen_dnn_Result fen_dnn_DnnQint8ToQint8iNeon_init(fen_dnn_DnnQint8ToQint8iNeon *self) {
  clearFields(self);
  return FEN_DNN_OK;
}
fen_dnn_Result fen_dnn_DnnQint8ToQint8iNeon_cleanup(fen_dnn_DnnQint8ToQint8iNeon *self) {
  clearFields(self);
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnQint8ToQint8iNeon_compile(fen_dnn_DnnQint8ToQint8iNeon *self, fen_dnn_DnnForward *forward,
                                                   fen_dnn_Tensor *input, fen_dnn_Tensor *output, int32_t task_ops) {
  if (!quantisedQint8(input) || !quantisedQint8(output) || output->rank != input->rank + 1 ||
      !sameLeading(input, output, input->rank) || output->shape[output->rank - 1] != 4) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnQint8ToQint8iNeon_compile(): invalid parameter.\n");
    return FEN_DNN_ERROR_PARAM;
  }
  self->input = input;
  self->output = output;
  self->elems_in_task = taskSize(task_ops, 4, 32);
  return appendStage(forward, "qint8_to_qint8i", fen_dnn_DnnQint8ToQint8iNeon_qint8ToQint8i, self, input->num,
                     self->elems_in_task);
}

fen_dnn_Result fen_dnn_DnnQint8ToQint8iNeon_qint8ToQint8i(void *object, int32_t task, fen_dnn_DnnForwardArg *) {
  fen_dnn_DnnQint8ToQint8iNeon *self = (fen_dnn_DnnQint8ToQint8iNeon *)object;
  const int8_t z = fillByte(self->input);
  const int64_t first = (int64_t)task * self->elems_in_task;
  const int64_t end = first + self->elems_in_task < self->input->num ? first + self->elems_in_task : self->input->num;
  const int64_t count = end > first ? end - first : 0;
  const int8_t *src = (const int8_t *)self->input->data + first;
  int8_t *dst = (int8_t *)self->output->data + 4 * first;
  const int8x16_t zv = vdupq_n_s8(z);
  int64_t i = 0;
  for (; i + 32 <= count; i += 32) {
    const int8x16_t a = vld1q_s8(src + i), b = vld1q_s8(src + i + 16);
    vst4q_s8(dst + 4 * i, quad(a, zv, a, zv));
    vst4q_s8(dst + 4 * i + 64, quad(b, zv, b, zv));
  }
  for (; i + 16 <= count; i += 16) {
    const int8x16_t a = vld1q_s8(src + i);
    vst4q_s8(dst + 4 * i, quad(a, zv, a, zv));
  }
  for (; i < count; ++i) {
    dst[4 * i] = dst[4 * i + 2] = src[i];
    dst[4 * i + 1] = dst[4 * i + 3] = z;
  }
  if (task == 0) self->output->quants[0] = self->input->quants[0];
  return FEN_DNN_OK;
}
