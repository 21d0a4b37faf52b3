// Drives the engine's own layer types and routines with hostile models. The
// engine is initialised once; each input builds one network: sources of
// fuzzed dtypes and shapes, one registered layer type fed by them, its
// parameters named by the type's defaults with fuzzed values (NaN, +-1e30,
// +-2e9, 0, negatives, small integers, words the types know), fuzzed
// weights and a routine descriptor the type registered (or a fuzzed one),
// then a sink. Whatever compiles on one worker is run forward. Refusals
// are expected; a crash, an overrun, undefined behaviour or engine heap
// memory that a cleaned-up network keeps is a finding.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdint.h>
#include <string.h>
#include <stdio.h>

#include <cmath>
#include <string>
#include <vector>

#include "fen_dnn_dnn.h"
#include "fen_dnn_dnn_net.h"
#include "fen_dnn_dnn_plan.h"
#include "fen_dnn_env.h"
#include "fen_dnn_heap.h"
#include "fen_dnn_params.h"

namespace {

// The bytes the engine's heap has handed out.
int64_t heldBytes(fen_dnn_Env *env) {
  int64_t held = 0;
  fen_dnn_Heap_forEachAllocated(env->heap, [](void *user, void *, int64_t size) { *(int64_t *)user += size; }, &held);
  return held;
}

struct Engine {
  std::vector<uint64_t> block = std::vector<uint64_t>(1 << 20);  // 8 MiB
  fen_dnn_Env *env = nullptr;
  std::vector<const char *> types;
  Engine() {
    env = fen_dnn_create_Env(block.data(), (int64_t)block.size() * 8);
    env->log_level = 0;  // every record is formatted (no sink takes it), refusals included
    if (fen_dnn_init_Dnn(env) != FEN_DNN_OK) __builtin_trap();
    const char *names[256];
    const int32_t n = fen_dnn_Dnn_static_getLayerTypeOrder(names, 256);
    for (int32_t i = 0; i < n && i < 256; ++i) {
      if (strcmp(names[i], "source") != 0 && strcmp(names[i], "sink") != 0) types.push_back(names[i]);
    }
  }
};

Engine &engine() {
  static Engine e;
  return e;
}

const char *const kDtypes[] = {"float32", "float32", "float32", "float32", "float32", "float32",
                               "float16", "int32",   "int8",    "uint8",   "qint8",   "int64"};
const char *const kWords[] = {"valid", "same_upper", "same_lower", "general", "caffe", "causal", "bilinear", "nearest",
                              "float32", "int32", "qint8", "", "align_corners", "half_pixel"};
const char *const kWeights[] = {"kernel", "bias", "weight", "gamma", "beta", "moving_mean", "moving_variance", "scale",
                                "value", "indices", "alpha", "depthwise_kernel", "pointwise_kernel", "depthwise_bias",
                                "pointwise_bias", "recurrent_kernel", "recurrent_bias", "initial_h", "initial_c"};
// The weights the weighted types look up, in the order a model gives them:
// a hint that makes a fitting set likely; any name may still come.
struct TypeWeights {
  const char *type;
  const char *names[4];
};
const TypeWeights kTypeWeights[] = {
    {"conv2", {"kernel", "bias"}},
    {"depthwise_conv2", {"kernel", "bias"}},
    {"conv2t", {"kernel", "bias"}},
    {"conv1", {"kernel", "bias"}},
    {"dense", {"kernel", "bias"}},
    {"wg2conv", {"kernel"}},
    {"wg2dec", {"bias"}},
    {"separable_conv2", {"depthwise_kernel", "pointwise_kernel", "depthwise_bias", "pointwise_bias"}},
    {"batch_norm", {"gamma", "beta", "moving_mean", "moving_variance"}},
    {"instance_norm", {"gamma", "beta"}},
    {"normalize", {"gamma"}},
    {"lstm", {"kernel", "recurrent_kernel", "bias", "initial_h"}},
    {"madd", {"scale", "bias"}},
    {"const", {"value"}},
    {"const_of_shape", {"value"}},
    {"gather", {"indices"}},
    {"prelu", {"alpha"}},
};

const char *weightName(FuzzedDataProvider &in, const char *type, int32_t i) {
  for (const TypeWeights &t : kTypeWeights) {
    if (strcmp(t.type, type) == 0 && i < 4 && t.names[i] && in.ConsumeIntegralInRange<int>(0, 3)) return t.names[i];
  }
  return in.PickValueInArray(kWeights);
}
const char *const kDescs[] = {"cpu", "cpu/naive", "cpu:chf/naive", "cpu:qint8", "cpu:float16", "gpu"};

double fuzzedReal(FuzzedDataProvider &in) {
  const double edge[] = {NAN, 1e30, -1e30, 2e9, -2e9, 2147483648.0, -2147483649.0, 0.0, -1.0, -7.0, 0.5, INFINITY, -INFINITY};
  switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0: return in.PickValueInArray(edge);
    case 1: return in.ConsumeFloatingPoint<double>();
    case 2: return in.ConsumeFloatingPointInRange<double>(-4.0, 4.0);
    default: return in.ConsumeIntegralInRange<int>(-2, 8);
  }
}

// The entry replaced by fuzzed values of its own kind (a list keeps its
// length or changes it a little).
void fuzzEntry(FuzzedDataProvider &in, fen_dnn_Params *params, const fen_dnn_Param *p) {
  const std::string name = p->name;
  const int32_t type = p->type;
  if (type == FEN_DNN_PARAM_TEXT || type == FEN_DNN_PARAM_TEXTS) {
    fen_dnn_Params_erase(params, name.c_str());
    fen_dnn_Params_addText(params, name.c_str(), in.PickValueInArray(kWords));
    return;
  }
  if (type == FEN_DNN_PARAM_PARAMS) return;
  int32_t n = p->count + in.ConsumeIntegralInRange<int32_t>(-1, 2);
  if (n < 1) n = 1;
  if (n > 8) n = 8;
  double v[8];
  for (int32_t i = 0; i < n; ++i) v[i] = fuzzedReal(in);
  fen_dnn_Params_setReals(params, name.c_str(), n, v);
}

// Extents: often one of the sources' (so kernels and biases fit the inputs
// now and then), else small.
int32_t extent(FuzzedDataProvider &in, const std::vector<int32_t> &pool) {
  if (!pool.empty() && in.ConsumeBool()) return pool[in.ConsumeIntegralInRange<size_t>(0, pool.size() - 1)];
  return in.ConsumeIntegralInRange<int32_t>(in.ConsumeIntegralInRange<int>(0, 31) ? 1 : 0, 6);
}

fen_dnn_Tensor *fuzzedTensor(FuzzedDataProvider &in, fen_dnn_Dnn *dnn, const std::vector<int32_t> &pool) {
  fen_dnn_Tensor *t = fen_dnn_Dnn_addTensor(dnn, nullptr);
  if (!t) return nullptr;
  const int32_t rank = in.ConsumeIntegralInRange<int32_t>(in.ConsumeBool() ? 0 : 1, 4);
  int32_t shape[8] = {0};
  for (int32_t i = 0; i < rank; ++i) shape[i] = extent(in, pool);
  // Half the time one axis holds the channel extent and the rest are small:
  // the shape of most kernels, biases and per-channel weights.
  if (rank > 0 && !pool.empty() && in.ConsumeBool()) {
    for (int32_t i = 0; i < rank; ++i) shape[i] = in.ConsumeIntegralInRange<int32_t>(1, 3);
    shape[in.ConsumeIntegralInRange<int32_t>(0, rank - 1)] = pool.back();
  }
  const int32_t dtype = in.ConsumeIntegralInRange<int>(0, 7) ? FEN_DNN_DTYPE_FLOAT32 : FEN_DNN_DTYPE_INT32;
  if (fen_dnn_Tensor_format(t, dtype, rank, shape) != FEN_DNN_OK) return t;
  uint8_t *bytes = (uint8_t *)t->data;
  for (int64_t i = 0; bytes && i + 4 <= t->size; i += 4) {
    if (dtype == FEN_DNN_DTYPE_FLOAT32) {
      const float f = (float)fuzzedReal(in);
      memcpy(bytes + i, &f, 4);
    } else {
      const int32_t k = in.ConsumeIntegralInRange<int32_t>(-3, 8);
      memcpy(bytes + i, &k, 4);
    }
  }
  return t;
}

std::string shapeText(FuzzedDataProvider &in, std::vector<int32_t> *pool) {
  const int32_t rank = in.ConsumeBool() ? 4 : in.ConsumeIntegralInRange<int32_t>(1, 4);  // images most often
  std::string s = "[";
  for (int32_t i = 0; i < rank; ++i) {
    const int32_t e = in.ConsumeIntegralInRange<int32_t>(1, 6);
    pool->push_back(e);
    s += (i ? ", " : "") + std::to_string(e);
  }
  pool->insert(pool->end(), 2, pool->back());  // the channel extent, which kernels and biases repeat most
  return s + "]";
}

// One network from the input: built, compiled, run and cleaned up.
void buildAndRun(Engine &e, const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  const char *type = e.types[in.ConsumeIntegralInRange<size_t>(0, e.types.size() - 1)];
  const fen_dnn_DnnLayerCB *cb = fen_dnn_Dnn_static_findLayerCB(e.env, type);
  if (!cb) return;

  fen_dnn_Dnn dnn;
  fen_dnn_construct_Dnn(&dnn, e.env);
  fen_dnn_Dnn_setThreadNum(&dnn, 1);
  fen_dnn_DnnNet *net = fen_dnn_Dnn_addNet(&dnn, "main");
  fen_dnn_DnnLayer *layer = net ? fen_dnn_DnnNet_addLayer(net, "l", type) : nullptr;
  if (layer) {
    // Sources; most types take one input.
    const int32_t inputs = in.ConsumeBool() ? 1 : in.ConsumeIntegralInRange<int32_t>(0, 3);
    std::vector<int32_t> pool;
    for (int32_t i = 0; i < inputs; ++i) {
      const std::string name = "in" + std::to_string(i);
      const std::string params = std::string("{'dtype': '") + in.PickValueInArray(kDtypes) + "', 'shape': " + shapeText(in, &pool) + "}";
      fen_dnn_DnnLayer *src = fen_dnn_DnnNet_addLayer(net, name.c_str(), "source");
      if (src && fen_dnn_Params_fromText(&src->params, params.c_str()) == FEN_DNN_OK) fen_dnn_DnnLayer_connect(src, 0, layer, i);
    }
    // Parameters: the defaults' names, some with fuzzed values.
    if (cb->getDefaultParams && fen_dnn_Params_fromText(&layer->params, cb->getDefaultParams()) == FEN_DNN_OK) {
      for (int32_t i = 0; i < layer->params.count && in.remaining_bytes(); ++i) {
        if (in.ConsumeBool()) fuzzEntry(in, &layer->params, layer->params.entries[i]);
      }
    }
    // Weights.
    const int32_t weights = in.ConsumeIntegralInRange<int32_t>(0, 4);
    for (int32_t i = 0; i < weights; ++i) {
      const char *name = weightName(in, type, i);
      fen_dnn_Tensor *t = fuzzedTensor(in, &dnn, pool);
      if (!t) continue;
      fen_dnn_DnnLayer_setWeightP(layer, name, t);
      fen_dnn_TensorMgr_destroyTensor(dnn.mgr, t);
    }
    // The routine: one the type registered, or a descriptor of the table.
    const fen_dnn_Texts *descs = fen_dnn_Dnn_static_getRoutineDescs(e.env, type);
    const int32_t nd = descs ? fen_dnn_Texts_getNum(descs) : 0;
    const int32_t pick = in.ConsumeIntegralInRange<int32_t>(0, nd);
    fen_dnn_DnnLayer_setRoutineDesc(layer, pick < nd ? (const char *)descs->items[pick] : in.PickValueInArray(kDescs));
    if (in.ConsumeBool()) {
      double v = fuzzedReal(in);
      const char *tuning[] = {"ops_in_task", "task_unit", "tile_size", "task_ops", "cache", "oxynum_in_task"};
      fen_dnn_Params_setReals(&layer->routine_params, in.PickValueInArray(tuning), 1, &v);
    }
    fen_dnn_DnnLayer *sink = fen_dnn_DnnNet_addLayer(net, "out", "sink");
    if (sink) fen_dnn_DnnLayer_connect(layer, 0, sink, 0);
    if (fen_dnn_Dnn_compile(&dnn) == FEN_DNN_OK) fen_dnn_Dnn_forward(&dnn);
  }
  fen_dnn_Dnn_cleanup(&dnn);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Engine &e = engine();
  if (e.types.empty()) return 0;
  // The same network twice: the first run may grow what the engine keeps
  // for good (log lines, caches); the second must give back all it took,
  // or every such model would drain the heap.
  buildAndRun(e, data, size);
  const int64_t held = heldBytes(e.env);
  buildAndRun(e, data, size);
  if (heldBytes(e.env) != held) {
    fprintf(stderr, "The network leaves %lld bytes of the engine's heap held.\n", (long long)(heldBytes(e.env) - held));
    __builtin_trap();
  }
  return 0;
}
