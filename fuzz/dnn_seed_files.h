// Shared by the model-file fuzzers and their seed maker: three layer types
// of test networks (a source of a given shape, a layer of its input's
// shape, a sink) and the valid network and recipe files made with the
// engine's writers that the fuzzers damage.
#pragma once

#include <stdint.h>
#include <string.h>

#include <vector>

#include "fen_dnn_dnn_io.h"
#include "fen_dnn_dnn_recipe.h"
#include "fen_dnn_env.h"

namespace dnn_seed_files {

inline void *createObj(fen_dnn_Env *env) { return fen_dnn_Env_malloc(env, 16); }
inline fen_dnn_Result destroyObj(fen_dnn_Env *env, void *o) { return fen_dnn_Env_free(env, o); }
inline const char *sourceDefaults() { return "{'shape': [1]}"; }
inline fen_dnn_Result initSource(void *, fen_dnn_DnnLayer *layer) {
  int32_t rank = 0, shape[8];
  fen_dnn_Result ret = fen_dnn_Params_parseVarInt32s(fen_dnn_DnnLayer_getParams(layer), &rank, shape, 8, "shape");
  return ret ? ret : fen_dnn_DnnLayer_enableOutput(layer, 0, FEN_DNN_DTYPE_FLOAT32, rank, shape);
}
inline fen_dnn_Result initSameShape(void *, fen_dnn_DnnLayer *layer) {
  const fen_dnn_Tensor *in = fen_dnn_DnnLayer_getInput(layer, 0);
  return in ? fen_dnn_DnnLayer_enableOutput(layer, 0, in->dtype, in->rank, in->shape) : FEN_DNN_ERROR_STATE;
}
// A sink declares no output.
inline fen_dnn_Result initSink(void *, fen_dnn_DnnLayer *layer) { return layer->input_num == 1 ? FEN_DNN_OK : FEN_DNN_ERROR_STATE; }
inline const fen_dnn_DnnLayerCB kSource = {createObj, destroyObj, sourceDefaults, initSource, nullptr, nullptr};
inline const fen_dnn_DnnLayerCB kSame = {createObj, destroyObj, nullptr, initSameShape, nullptr, nullptr};
inline const fen_dnn_DnnLayerCB kSink = {createObj, destroyObj, nullptr, initSink, nullptr, nullptr};

// Registers the three types as "source", "sink" and "scale".
inline void installLayers(fen_dnn_Env *e) {
  fen_dnn_Dnn_static_installLayerCB(e, "source", &kSource);
  fen_dnn_Dnn_static_installLayerCB(e, "sink", &kSink);
  fen_dnn_Dnn_static_installLayerCB(e, "scale", &kSame);
}

inline const char kPassword[] = "pass";

template <typename WriteFn>
inline std::vector<uint8_t> written(fen_dnn_Env *env, WriteFn write) {
  fen_dnn_ByteArray bytes;
  fen_dnn_construct_ByteArray(&bytes, env);
  fen_dnn_OStreamByteArray out;
  fen_dnn_construct_OStreamByteArray(&out, env);
  fen_dnn_OStreamByteArray_open(&out, &bytes);
  write(&out.base);
  fen_dnn_OStreamByteArray_close(&out);
  std::vector<uint8_t> file(bytes.data, bytes.data + bytes.length);
  fen_dnn_OStreamByteArray_cleanup(&out);
  fen_dnn_ByteArray_cleanup(&bytes);
  return file;
}

inline fen_dnn_Tensor *weight(fen_dnn_Dnn *dnn, int32_t dtype, int32_t rank, const int32_t *shape) {
  fen_dnn_Tensor *t = fen_dnn_Dnn_addTensor(dnn, nullptr);
  if (t && !fen_dnn_Tensor_format(t, dtype, rank, shape)) memset(t->data, 0x3c, (size_t)t->size);
  return t;
}

// A valid network file: two nets joined by a pipe, float and quantised
// weights, one of them stored as a layout.
inline std::vector<uint8_t> seedNetwork(fen_dnn_Env *env, bool secret) {
  fen_dnn_Dnn dnn;
  fen_dnn_construct_Dnn(&dnn, env);
  fen_dnn_DnnNet *a = fen_dnn_Dnn_addNet(&dnn, "a"), *b = fen_dnn_Dnn_addNet(&dnn, "b");
  const int32_t shape[3] = {1, 2, 4}, c = 4, q[2] = {3, 4};
  fen_dnn_DnnLayer *in = fen_dnn_DnnNet_addLayer(a, "in", "source");
  fen_dnn_Params_addInt32s(&in->params, "shape", 3, shape);
  fen_dnn_DnnLayer *s = fen_dnn_DnnNet_addLayer(a, "s", "scale");
  fen_dnn_DnnLayer_setRoutineDesc(s, "cpu/fast");
  fen_dnn_DnnLayer *out = fen_dnn_DnnNet_addLayer(a, "out", "sink");
  fen_dnn_DnnLayer *piped = fen_dnn_DnnNet_addLayer(b, "in", "source");
  fen_dnn_Params_addInt32s(&piped->params, "shape", 3, shape);
  piped->pipe_sender = out;
  fen_dnn_DnnNet_addLayer(b, nullptr, "scale");
  fen_dnn_DnnNet_addLayer(b, "out", "sink");
  fen_dnn_Tensor *w = weight(&dnn, FEN_DNN_DTYPE_FLOAT32, 1, &c);
  fen_dnn_Tensor *qw = weight(&dnn, FEN_DNN_DTYPE_QINT8, 2, q);
  if (qw) fen_dnn_Tensor_initQuant(qw, FEN_DNN_QMODE_PER_CHANNEL_ASYMMETRIC, 1);
  fen_dnn_DnnLayer_setWeightP(s, "w", w);
  fen_dnn_DnnLayer_setWeightP(s, "q", qw);
  fen_dnn_DnnLayer_setWeightP(s, "none", nullptr);
  // A layout stored in place of q's data.
  if (qw) fen_dnn_DnnLayer_keepWeightSet(s, qw, "qint8_test", &qw, 1);
  fen_dnn_TensorMgr_destroyTensor(dnn.mgr, w);
  fen_dnn_TensorMgr_destroyTensor(dnn.mgr, qw);
  std::vector<uint8_t> file = written(env, [&](fen_dnn_OStream *o) {
    return fen_dnn_Dnn_write(&dnn, o, secret, secret ? kPassword : nullptr, secret ? 4 : 0);
  });
  fen_dnn_Dnn_cleanup(&dnn);
  return file;
}

inline std::vector<uint8_t> seedRecipe(fen_dnn_Env *env) {
  fen_dnn_DnnRecipe recipe;
  fen_dnn_construct_DnnRecipe(&recipe, env);
  fen_dnn_Params params;
  fen_dnn_construct_Params(&params, env);
  fen_dnn_Params_fromText(&params, "{'tile': 4, 'cache': [1, 2]}");
  fen_dnn_DnnRecipe_add(&recipe, "a.s", "cpu/naive", &params);
  fen_dnn_DnnRecipe_add(&recipe, "b.", "cpu:chf/fast", nullptr);
  std::vector<uint8_t> file = written(env, [&](fen_dnn_OStream *o) { return fen_dnn_DnnRecipe_write(&recipe, o, 0, nullptr, 0); });
  fen_dnn_Params_cleanup(&params);
  fen_dnn_DnnRecipe_cleanup(&recipe);
  return file;
}

}  // namespace dnn_seed_files
