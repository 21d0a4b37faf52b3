// The row-block tasks that depth_to_space and space_to_depth share: one is
// the other read backwards. A pixel of the deep side (n, y, x) with C bs^2
// channels holds the bs x bs block of the shallow side (n, y bs + dy, x bs
// + dx) with C channels each, block pixel (dy, dx) at channels (dy bs + dx)
// C .. + C - 1.
#pragma once

#include <stdint.h>
#include <string.h>

#include "fen_dnn_dnn_routines_layout.h"

namespace fen_dnn_routines {

// Output rows split into tasks of about 65536 output elements, per image.
inline fen_dnn_Result compileBlockMove(fen_dnn_DnnRoutineDepthToSpaceCpuNaive *self, fen_dnn_DnnForward *forward,
                                       fen_dnn_DnnTaskFn fn) {
  fen_dnn_Result ret = takeBlobs(self->layer, &self->input, &self->output);
  ret |= ret ? FEN_DNN_OK : sameDType(self->input, self->output);
  ret |= fen_dnn_DnnForward_clear(forward);
  if (ret) return ret;
  return appendRowBlocks(self, forward, fn);
}

// The output rows of one task. kToSpace: the output is the shallow side
// (depth_to_space: each output pixel reads its block's channel run); else
// the deep side (space_to_depth: each output pixel gathers its block).
template <bool kToSpace>
fen_dnn_Result moveBlocks(const fen_dnn_DnnRoutineDepthToSpaceCpuNaive *self, int32_t task, const fen_dnn_DnnForwardArg *arg) {
  const fen_dnn_Tensor *in = self->input, *out = self->output;
  const fen_dnn_Tensor *shallow = kToSpace ? out : in, *deep = kToSpace ? in : out;
  const int64_t bs = self->obj->block_size;
  const int64_t run = (int64_t)shallow->shape[3] * fen_dnn_DType_getSize(in->dtype);
  int32_t n;
  int64_t y0, y1;
  if (!taskRange(task, arg->task_num / out->shape[0], self->rows_per_task, out->shape[1], &n, &y0, &y1)) return FEN_DNN_OK;
  const uint8_t *src = (const uint8_t *)in->data + n * in->strides[0];
  uint8_t *dst = (uint8_t *)out->data + n * out->strides[0];
  // One run between shallow pixel (sy, sx) and block b of deep pixel (dy, dx).
  auto move = [&](int64_t sy, int64_t sx, int64_t dy, int64_t dx, int64_t b) {
    const int64_t shallow_at = sy * shallow->strides[1] + sx * shallow->strides[2];
    const int64_t deep_at = dy * deep->strides[1] + dx * deep->strides[2] + b * run;
    if (kToSpace)
      memcpy(dst + shallow_at, src + deep_at, (size_t)run);
    else
      memcpy(dst + deep_at, src + shallow_at, (size_t)run);
  };
  for (int64_t y = y0; y < y1; ++y) {
    for (int64_t x = 0; x < out->shape[2]; ++x) {
      if (kToSpace) {
        move(y, x, y / bs, x / bs, (y % bs) * bs + x % bs);
        continue;
      }
      for (int64_t by = 0; by < bs; ++by) {
        for (int64_t bx = 0; bx < bs; ++bx) move(y * bs + by, x * bs + bx, y, x, by * bs + bx);
      }
    }
  }
  return FEN_DNN_OK;
}

}  // namespace fen_dnn_routines
