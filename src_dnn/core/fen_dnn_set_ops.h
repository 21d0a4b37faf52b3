// The operand handling shared by the set operations of Set and Dict: a
// NULL operand is refused, and an operand that is also the destination is
// first copied into a temporary container, since the destination is
// cleared before it is filled.
#pragma once

#include "fen_dnn_env.h"

template <class C, fen_dnn_Result (*Construct)(C *, fen_dnn_Env *), fen_dnn_Result (*Cleanup)(C *),
          fen_dnn_Result (*Copy)(C *, const C *), class Op>
fen_dnn_Result fen_dnn_runSetOperation(C *dst, const C *a, const C *b, fen_dnn_Env *env, Op op) {
  if (!dst || !a || !b) return FEN_DNN_ERROR_PARAM;
  C *copies[2] = {nullptr, nullptr};
  const C *operands[2] = {a, b};
  fen_dnn_Result ret = FEN_DNN_OK;
  for (int i = 0; i < 2 && ret == FEN_DNN_OK; ++i) {
    if (operands[i] != dst) continue;
    if (i == 1 && a == b) {
      operands[1] = operands[0];
      continue;
    }
    copies[i] = (C *)fen_dnn_Env_createArray(env, &fen_dnn_constructThunk<C, Construct>,
                                             &fen_dnn_cleanupThunk<C, Cleanup>, (int64_t)sizeof(C), 1);
    ret = copies[i] ? Copy(copies[i], dst) : FEN_DNN_ERROR_MALLOC;
    operands[i] = copies[i];
  }
  if (ret == FEN_DNN_OK) ret = op(dst, operands[0], operands[1]);
  for (C *copy : copies) {
    if (copy) ret |= fen_dnn_Env_destroyArray(env, &fen_dnn_cleanupThunk<C, Cleanup>, copy, (int64_t)sizeof(C), 1);
  }
  return ret;
}
