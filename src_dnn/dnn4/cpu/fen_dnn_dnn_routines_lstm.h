// LSTMCpuNaive ("cpu/naive", float32): one step of the lstm layer's cell
// per forward pass, the hidden state carried to the next pass.
#pragma once

#include "fen_dnn_dnn_layers_lstm.h"
#include "fen_dnn_dnn_routine_cpu.h"

FEN_DNN_EXTERN_C_BEGIN

typedef struct fen_dnn_DnnRoutineLSTMCpuNaive {
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayerLSTM *obj;
  int32_t reserved[2];
  fen_dnn_Env *env;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
} fen_dnn_DnnRoutineLSTMCpuNaive;
// NULL without memory (the engine reports it).
FEN_DNN_API void *fen_dnn_create_DnnRoutineLSTMCpuNaive(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineLSTMCpuNaive(fen_dnn_Env *env, void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineLSTMCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineLSTMCpuNaive_cleanup(void *object);
// Takes W^T and R^T (the layer's "t" layouts; FEN_DNN_ERROR_STATE after a
// failed check without them) and makes the layer object refer to them.
// Stage 0, B x U tasks: task t serves row t / U, units U (t mod U) ..
// min(U, U (t mod U) + U) (so the first task of a row does the whole row):
// z_k = bias + W^T x + R^T h accumulated in float32 in that order; gates
// i = m0(z0), f = m0(z1), g = m1(z2), o = m0(z3) into s_t; c = f c + i g;
// out = o m2(c). Stage 1, B tasks: output row b into m_t. Blobs that are
// not float32: FEN_DNN_ERROR_UNSUPPORTED after a failed check.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineLSTMCpuNaive_compile(void *object, fen_dnn_DnnForward *forward);

FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_LSTMCpuNaive;

FEN_DNN_EXTERN_C_END
