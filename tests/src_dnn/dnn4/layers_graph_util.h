// Networks of several inputs for the arithmetic layer tests: sources,
// one layer under test fed by them in order, weights from the test, and a
// sink; the values in and out as float32 (or raw bytes).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "layers_test_util.h"

namespace layers_test {

typedef std::vector<int32_t> Shape;

inline int64_t countOf(const Shape &s) {
  int64_t n = 1;
  for (int32_t e : s) n *= e;
  return n;
}

struct Graph {
  fen_dnn_Dnn dnn;
  fen_dnn_DnnNet *net = nullptr;
  std::vector<fen_dnn_DnnLayer *> sources;
  fen_dnn_DnnLayer *layer = nullptr;
  fen_dnn_DnnLayer *sink = nullptr;
  explicit Graph(fen_dnn_Env *env) {
    fen_dnn_construct_Dnn(&dnn, env);
    net = fen_dnn_Dnn_addNet(&dnn, "main");
  }
  ~Graph() { EXPECT_EQ(fen_dnn_Dnn_cleanup(&dnn), FEN_DNN_OK); }
  fen_dnn_DnnLayer *source(const char *dtype, const Shape &shape) {
    std::string name = "in" + std::to_string(sources.size());
    std::string params = std::string("{'dtype': '") + dtype + "', 'shape': " + shapeText(shape) + "}";
    sources.push_back(dnn_test::addLayer(net, name.c_str(), "source", params.c_str()));
    return sources.back();
  }
  // The layer under test fed by the given producers (the sources by
  // default), then the sink.
  fen_dnn_DnnLayer *add(const char *type, const char *params = nullptr, const char *desc = nullptr,
                        std::vector<fen_dnn_DnnLayer *> from = {}) {
    layer = dnn_test::addLayer(net, "l", type, params);
    if (!layer) return nullptr;
    if (desc) {
      EXPECT_EQ(fen_dnn_DnnLayer_setRoutineDesc(layer, desc), FEN_DNN_OK) << desc;
    }
    if (from.empty()) from = sources;
    for (size_t i = 0; i < from.size(); ++i) {
      EXPECT_EQ(fen_dnn_DnnLayer_connect(from[i], 0, layer, (int32_t)i), FEN_DNN_OK);
    }
    sink = dnn_test::addLayer(net, "out", "sink");
    EXPECT_EQ(fen_dnn_DnnLayer_connect(layer, 0, sink, 0), FEN_DNN_OK);
    return layer;
  }
  // A weight of the layer under test (or of another layer).
  void weight(const char *name, int32_t dtype, const Shape &shape, const void *values, fen_dnn_DnnLayer *to = nullptr) {
    fen_dnn_Tensor *t = fen_dnn_Dnn_addTensor(&dnn, nullptr);
    ASSERT_NE(t, nullptr);
    int32_t dims[8] = {0};  // a scalar's shape is empty, not NULL
    std::copy(shape.begin(), shape.end(), dims);
    ASSERT_EQ(fen_dnn_Tensor_format(t, dtype, (int32_t)shape.size(), dims), FEN_DNN_OK);
    memcpy(t->data, values, (size_t)t->size);
    ASSERT_NE(fen_dnn_DnnLayer_setWeightP(to ? to : layer, name, t), nullptr);
    fen_dnn_TensorMgr_destroyTensor(dnn.mgr, t);
  }
  fen_dnn_Tensor *in(size_t i) { return fen_dnn_DnnLayer_getOutputBlob(sources[i], 0); }
  fen_dnn_Tensor *out() { return fen_dnn_DnnLayer_getInputBlob(sink, 0); }
  void set(size_t i, const void *bytes, size_t size) {
    fen_dnn_Tensor *t = in(i);
    ASSERT_TRUE(t && t->data);
    ASSERT_EQ((size_t)t->size, size);
    memcpy(t->data, bytes, size);
  }
  template <class T>
  void set(size_t i, const std::vector<T> &v) {
    set(i, v.data(), v.size() * sizeof(T));
  }
  template <class T>
  std::vector<T> result() {
    const fen_dnn_Tensor *t = out();
    if (!t || !t->data) return {};
    return std::vector<T>((const T *)t->data, (const T *)t->data + t->size / (int64_t)sizeof(T));
  }
  const fen_dnn_DnnRoutine *routine() { return fen_dnn_Dnn_getRoutine(&dnn, layer); }
};

// Parses the graph's net with the log cleared first; the message (when
// given) must have been logged.
inline fen_dnn_Result parseExpecting(Engine &engine, Graph &g, const char *message) {
  engine.env.lines().clear();
  const fen_dnn_Result r = fen_dnn_DnnNet_parse(g.net);
  if (message) {
    EXPECT_TRUE(engine.logged(message)) << engine.log();
  }
  return r;
}

// Float32 noise over [lo, hi) with the given seed.
inline std::vector<float> floats(int64_t n, uint32_t seed, float lo = -4.0f, float hi = 4.0f) {
  std::vector<float> v((size_t)n);
  for (float &x : v) {
    seed = seed * 1664525u + 1013904223u;
    x = lo + (hi - lo) * (float)(seed >> 8) / 16777216.0f;
  }
  return v;
}

// Bit-for-bit equality, NaNs of any payload equal.
inline bool sameFloats(const std::vector<float> &a, const std::vector<float> &b, std::string *where = nullptr) {
  if (a.size() != b.size()) {
    if (where) *where = "size " + std::to_string(a.size()) + " vs " + std::to_string(b.size());
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::isnan(a[i]) && std::isnan(b[i])) continue;
    if (memcmp(&a[i], &b[i], sizeof(float)) != 0) {
      if (where) *where = "element " + std::to_string(i) + ": " + std::to_string(a[i]) + " vs " + std::to_string(b[i]);
      return false;
    }
  }
  return true;
}

// The flat index of the input element that an output element of shape
// `out` reads when `in` (aligned at the last extent) is broadcast to it.
inline int64_t broadcastIndex(int64_t flat, const Shape &out, const Shape &in) {
  int64_t index = 0, stride = 1;
  for (int32_t k = (int32_t)out.size() - 1, j = (int32_t)in.size() - 1; k >= 0 && j >= 0; --k, --j) {
    const int64_t coord = flat % out[(size_t)k];
    flat /= out[(size_t)k];
    if (in[(size_t)j] != 1) index += coord * stride;
    stride *= in[(size_t)j];
  }
  return index;
}

}  // namespace layers_test
