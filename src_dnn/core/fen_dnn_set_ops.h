// The set operations shared by Set and Dict. A NULL operand is refused; an
// operand that is also the destination is first copied into a temporary
// container, since the destination is cleared before it is filled.
#pragma once

#include "fen_dnn_env.h"

enum class fen_dnn_SetOp { kUnion, kIntersection, kDifference };

// start(dst, a) empties dst and gives it a's ordering; insertAll(dst, src,
// filter, keep_found) inserts every element of src (those that filter
// holds, or those it lacks, when a filter is given).
template <class C, fen_dnn_Result (*Construct)(C *, fen_dnn_Env *), fen_dnn_Result (*Cleanup)(C *),
          fen_dnn_Result (*Copy)(C *, const C *), class Start, class InsertAll>
fen_dnn_Result fen_dnn_runSetOperation(C *dst, const C *a, const C *b, fen_dnn_Env *env, fen_dnn_SetOp op,
                                       Start start, InsertAll insertAll) {
  if (!dst || !a || !b) return FEN_DNN_ERROR_PARAM;
  constexpr fen_dnn_CleanupFn kCleanup = &fen_dnn_cleanupThunk<C, Cleanup>;
  C *copies[2] = {nullptr, nullptr};
  const C *operands[2] = {a, b};
  fen_dnn_Result ret = FEN_DNN_OK;
  for (int i = 0; i < 2 && ret == FEN_DNN_OK; ++i) {
    if (operands[i] != dst) continue;
    if (i == 1 && a == b) {
      operands[1] = operands[0];
      continue;
    }
    copies[i] = (C *)fen_dnn_Env_createArray(env, &fen_dnn_constructThunk<C, Construct>, kCleanup, (int64_t)sizeof(C), 1);
    ret = copies[i] ? Copy(copies[i], dst) : FEN_DNN_ERROR_MALLOC;
    operands[i] = copies[i];
  }
  if (ret == FEN_DNN_OK) {
    ret = start(dst, operands[0]);
    if (op != fen_dnn_SetOp::kUnion) {
      ret |= insertAll(dst, operands[0], operands[1], op == fen_dnn_SetOp::kIntersection);
    } else {
      ret |= insertAll(dst, operands[0], nullptr, true);
      if (!FEN_DNN_IS_ERROR(ret)) ret |= insertAll(dst, operands[1], nullptr, true);
    }
  }
  for (C *copy : copies) {
    if (copy) ret |= fen_dnn_Env_destroyArray(env, kCleanup, copy, (int64_t)sizeof(C), 1);
  }
  return ret;
}
