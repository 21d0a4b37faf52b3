// Feeds damaged network and recipe files to their readers. Random bytes
// rarely get past the checksum and the box tree, so the first input byte
// picks a mode: the rest of the input is either the file itself, or a
// list of (position, xor) edits applied to a valid file made here (plain
// or secret) whose checksum is then made to match again, so that the
// network builder, the tensor decoder, the lazy loads and the recipe
// entries see every kind of damage. What is read is parsed, written again
// and tuned.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "dnn_box_fuzz.h"
#include "fen_dnn_dnn_io.h"
#include "fen_dnn_dnn_recipe.h"
#include "fen_dnn_env.h"

namespace {

void *createObj(fen_dnn_Env *env) { return fen_dnn_Env_malloc(env, 16); }
fen_dnn_Result destroyObj(fen_dnn_Env *env, void *o) { return fen_dnn_Env_free(env, o); }
const char *sourceDefaults() { return "{'shape': [1]}"; }
fen_dnn_Result initSource(void *, fen_dnn_DnnLayer *layer) {
  int32_t rank = 0, shape[8];
  fen_dnn_Result ret = fen_dnn_Params_parseVarInt32s(fen_dnn_DnnLayer_getParams(layer), &rank, shape, 8, "shape");
  return ret ? ret : fen_dnn_DnnLayer_enableOutput(layer, 0, FEN_DNN_DTYPE_FLOAT32, rank, shape);
}
fen_dnn_Result initSameShape(void *, fen_dnn_DnnLayer *layer) {
  const fen_dnn_Tensor *in = fen_dnn_DnnLayer_getInput(layer, 0);
  return in ? fen_dnn_DnnLayer_enableOutput(layer, 0, in->dtype, in->rank, in->shape) : FEN_DNN_ERROR_STATE;
}
// A sink declares no output.
fen_dnn_Result initSink(void *, fen_dnn_DnnLayer *layer) { return layer->input_num == 1 ? FEN_DNN_OK : FEN_DNN_ERROR_STATE; }
const fen_dnn_DnnLayerCB kSource = {createObj, destroyObj, sourceDefaults, initSource, nullptr, nullptr};
const fen_dnn_DnnLayerCB kSame = {createObj, destroyObj, nullptr, initSameShape, nullptr, nullptr};
const fen_dnn_DnnLayerCB kSink = {createObj, destroyObj, nullptr, initSink, nullptr, nullptr};

fen_dnn_Env *sharedEnv() {
  static std::vector<uint64_t> block(1 << 19);
  static fen_dnn_Env *env = [] {
    fen_dnn_Env *e = fen_dnn_create_Env(block.data(), (int64_t)block.size() * 8);
    e->log_level = 9;
    fen_dnn_Dnn_static_installLayerCB(e, "source", &kSource);
    fen_dnn_Dnn_static_installLayerCB(e, "sink", &kSink);
    fen_dnn_Dnn_static_installLayerCB(e, "scale", &kSame);
    return e;
  }();
  return env;
}

const char kPassword[] = "pass";

template <typename WriteFn>
std::vector<uint8_t> written(fen_dnn_Env *env, WriteFn write) {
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

fen_dnn_Tensor *weight(fen_dnn_Dnn *dnn, int32_t dtype, int32_t rank, const int32_t *shape) {
  fen_dnn_Tensor *t = fen_dnn_Dnn_addTensor(dnn, nullptr);
  if (t && !fen_dnn_Tensor_format(t, dtype, rank, shape)) memset(t->data, 0x3c, (size_t)t->size);
  return t;
}

// A valid network file: two nets joined by a pipe, float and quantised
// weights, one of them stored as a layout.
std::vector<uint8_t> seedNetwork(fen_dnn_Env *env, bool secret) {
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

std::vector<uint8_t> seedRecipe(fen_dnn_Env *env) {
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

struct Stream {
  fen_dnn_ByteArray bytes;
  fen_dnn_IStreamByteArray in;
  Stream(fen_dnn_Env *env, std::vector<uint8_t> &file) {
    fen_dnn_construct_ByteArray(&bytes, env);
    fen_dnn_ByteArray_borrow(&bytes, file.data(), (int64_t)file.size());
    fen_dnn_construct_IStreamByteArray(&in, env);
    fen_dnn_IStreamByteArray_open(&in, &bytes);
  }
  ~Stream() {
    fen_dnn_IStreamByteArray_cleanup(&in);
    fen_dnn_ByteArray_cleanup(&bytes);
  }
};

// Every weight's bytes, which lazily read ones load now.
void loadAll(fen_dnn_Dnn *dnn) {
  const fen_dnn_Array *nets = fen_dnn_Dnn_getOwnedNets(dnn);
  for (int32_t n = 0; n < nets->length; ++n) {
    const fen_dnn_DnnNet *net = (const fen_dnn_DnnNet *)nets->items[n];
    for (int32_t i = 0; i < net->layers.length; ++i) {
      const fen_dnn_DnnLayer *l = (const fen_dnn_DnnLayer *)net->layers.items[i];
      for (int32_t k = 0; k < l->weights.length; ++k) {
        const fen_dnn_DnnLayerWeight *w = (const fen_dnn_DnnLayerWeight *)l->weights.items[k];
        if (w->tensor) fen_dnn_Tensor_loadLazy(w->tensor);
      }
    }
  }
}

// The seeds, made once.
const std::vector<uint8_t> &seed(fen_dnn_Env *env, bool recipe, bool secret) {
  static const std::vector<uint8_t> seeds[3] = {seedNetwork(env, false), seedNetwork(env, true), seedRecipe(env)};
  return seeds[recipe ? 2 : secret ? 1 : 0];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  fen_dnn_Env *env = sharedEnv();
  uint8_t mode = data[0];
  bool edit = mode & 1, secret = mode & 2, lazy = mode & 4, recipe_file = mode & 8;
  std::vector<uint8_t> file;
  if (edit) {
    file = seed(env, recipe_file, secret);
    // Edits of three bytes: a 16-bit position and the bits to flip.
    for (size_t i = 1; i + 3 <= size && !file.empty(); i += 3)
      file[(data[i] | data[i + 1] << 8) % file.size()] ^= data[i + 2];
    fixChecksum(env, file);
  } else {
    file.assign(data + 1, data + size);
  }
  const char *password = secret ? kPassword : nullptr;
  Stream stream(env, file);
  fen_dnn_DnnRecipe recipe;
  fen_dnn_construct_DnnRecipe(&recipe, env);
  fen_dnn_Dnn dnn;
  fen_dnn_construct_Dnn(&dnn, env);
  if (recipe_file) {
    if (!fen_dnn_DnnRecipe_read(&recipe, &stream.in.base, password, password ? 4 : 0)) {
      std::vector<uint8_t> net = seed(env, false, false);
      Stream net_stream(env, net);
      if (!fen_dnn_Dnn_read(&dnn, &net_stream.in.base, nullptr, 0, 0)) fen_dnn_Dnn_tune(&dnn, &recipe);
      written(env, [&](fen_dnn_OStream *o) { return fen_dnn_DnnRecipe_write(&recipe, o, 1, nullptr, 0); });
    }
  } else if (!fen_dnn_Dnn_read(&dnn, &stream.in.base, password, password ? 4 : 0, lazy ? 1 : 0)) {
    loadAll(&dnn);
    fen_dnn_Dnn_parse(&dnn);
    fen_dnn_Dnn_chain(&dnn);
    written(env, [&](fen_dnn_OStream *o) { return fen_dnn_Dnn_write(&dnn, o, 1, nullptr, 0); });
  }
  fen_dnn_Dnn_cleanup(&dnn);
  fen_dnn_DnnRecipe_cleanup(&recipe);
  return 0;
}
