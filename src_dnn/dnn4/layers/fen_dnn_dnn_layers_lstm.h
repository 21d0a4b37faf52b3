// "lstm": one step of a stateful long short-term memory cell per forward
// pass. Input [B, I], output [B, U]; the hidden state m_t and the cell
// state c_t persist in the layer between passes and restart from the
// optional weights "initial_h" and "initial_c" (zero without both) at
// every parse. W ("kernel", [I, 4U]), R ("recurrent_kernel", [U, 4U]) and
// the optional "bias" ([4U]) hold the gates in blocks of U columns: input
// gate, forget gate, candidate, output gate.
#pragma once

#include "fen_dnn_dnn_layer.h"
#include "fen_dnn_tensor_mgr.h"

FEN_DNN_EXTERN_C_BEGIN

// ---- lstm: "{'activation':['hard_sigmoid','tanh','tanh']}" ----
typedef struct fen_dnn_DnnLayerLSTM {
  fen_dnn_DnnLayer *layer;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *m_t;                 // hidden state, float32 [B, U]
  fen_dnn_Tensor *s_t;                 // gate values, float32 [B, 4U]
  fen_dnn_Tensor *output;
  fen_dnn_Tensor *c_t;                 // cell state, float32 [B, U]
  fen_dnn_Tensor *kernel;              // W; W^T [4U, I] once the routine is compiled
  fen_dnn_Tensor *recurrent_kernel;    // R; R^T [4U, U] once the routine is compiled
  fen_dnn_Tensor *bias;                // "bias", or NULL
  fen_dnn_Tensor *initial_h;
  fen_dnn_Tensor *initial_c;
  fen_dnn_TensorMgr *tensor_mgr;       // the output's manager: owns m_t, s_t, c_t and gate_bias
  int32_t activations[3];              // gates, candidate, cell output
  fen_dnn_Tensor *gate_bias;           // bias + recurrent_bias when both exist (the weights stay as stored)
  fen_dnn_Env *env;
} fen_dnn_DnnLayerLSTM;
FEN_DNN_API void *fen_dnn_create_DnnLayerLSTM(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnLayerLSTM(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnLayerLSTM_getDefaultParams(void);
// Releases the states of an earlier init first. One input
// ("fen_dnn_DnnLayerLSTM_init(): '%s' does not have just one input.\n"),
// "kernel" ("...init(): %s has no kernel.\n") and "recurrent_kernel"
// ("...%s has no rkernel.\n"), a bias of the kernel's last extent ("...:
// kernel and bias shapes are inconsistent at %s.\n", full name), all
// FEN_DNN_ERROR_STATE. Output float32 [B, U]. Shape rules (input and
// output rank 2, float32 kernels with I = input extent 1, U = output
// extent 1, 4U columns, a float32 bias of 4U values, initial states of at
// least B rows of U float32 values): "fen_dnn_DnnLayerLSTM_parse(): '%s'
// has invalid shapes of a input, output, weight or bias.\n",
// FEN_DNN_ERROR_STATE. States that cannot be made: the failed check, then
// "fen_dnn_DnnLayerLSTM_parse(): %s fails to make a temporary tensors.\n",
// FEN_DNN_ERROR_MALLOC. Ops r B ((k + r) 8 + 2506), k and r the kernels'
// extents 1.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerLSTM_init(void *object, fen_dnn_DnnLayer *layer);
// Releases the states; FEN_DNN_OK.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerLSTM_cleanup(void *object);
// "kernel" or "recurrent_kernel" in format "t": the transposed float32
// weight [extent 1, extent 0]. Any other name or format: FEN_DNN_OK with
// nothing added.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerLSTM_optimizeWeight(void *object, fen_dnn_Tensors *optimized, const char *weight_name,
                                                              const char *format);
// The three modes of the layer's "activation" list (identity for an
// unknown or missing name).
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerLSTM_parseActivation(int32_t *modes, fen_dnn_DnnLayer *layer);
// m_t and c_t rows from "initial_h" and "initial_c" when both exist, else 0.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerLSTM_initMemory(fen_dnn_DnnLayerLSTM *self);

FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_lstm;

FEN_DNN_EXTERN_C_END
