// Networks of the engine's own layer types and routines, built in code for
// the layer tests: an environment with the engine initialised, a chain
// source -> layers -> sink, and the bytes that go in and come out.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../core/dnn_test_env.h"
#include "dnn_test_layers.h"

namespace layers_test {

using dnn_test::joined;

// An environment with every built layer type and routine installed.
struct Engine {
  DnnTestEnv env{4 << 20};
  Engine() { EXPECT_EQ(fen_dnn_init_Dnn(env.get()), FEN_DNN_OK); }
  fen_dnn_Env *get() const { return env.get(); }
  bool logged(const std::string &part) const { return env.logged(part); }
  std::string log() { return joined(env.lines()); }
};

inline std::string shapeText(const std::vector<int32_t> &shape) {
  std::string s = "[";
  for (size_t i = 0; i < shape.size(); ++i) s += (i ? ", " : "") + std::to_string(shape[i]);
  return s + "]";
}

// source (dtype, shape) -> the layers added by the caller -> sink.
struct Chain {
  fen_dnn_Dnn dnn;
  fen_dnn_DnnNet *net = nullptr;
  fen_dnn_DnnLayer *source = nullptr;
  fen_dnn_DnnLayer *sink = nullptr;
  Chain(fen_dnn_Env *env, const char *dtype, const std::vector<int32_t> &shape) {
    fen_dnn_construct_Dnn(&dnn, env);
    net = fen_dnn_Dnn_addNet(&dnn, "main");
    std::string params = std::string("{'dtype': '") + dtype + "', 'shape': " + shapeText(shape) + "}";
    source = dnn_test::addLayer(net, "in", "source", params.c_str());
  }
  ~Chain() { EXPECT_EQ(fen_dnn_Dnn_cleanup(&dnn), FEN_DNN_OK); }
  fen_dnn_DnnLayer *add(const char *name, const char *type, const char *params = nullptr, const char *desc = nullptr) {
    fen_dnn_DnnLayer *l = dnn_test::addLayer(net, name, type, params);
    if (l && desc) {
      EXPECT_EQ(fen_dnn_DnnLayer_setRoutineDesc(l, desc), FEN_DNN_OK) << desc;
    }
    return l;
  }
  fen_dnn_DnnLayer *end(const char *params = nullptr) { return sink = add("out", "sink", params); }
  fen_dnn_Tensor *input() { return fen_dnn_DnnLayer_getOutputBlob(source, 0); }
  fen_dnn_Tensor *output() { return fen_dnn_DnnLayer_getInputBlob(sink, 0); }
  void setInput(const std::vector<uint8_t> &bytes) {
    fen_dnn_Tensor *in = input();
    ASSERT_NE(in, nullptr);
    ASSERT_EQ(in->size, (int64_t)bytes.size());
    memcpy(in->data, bytes.data(), bytes.size());
  }
  std::vector<uint8_t> outputBytes() {
    const fen_dnn_Tensor *out = output();
    if (!out || !out->data) return {};
    return std::vector<uint8_t>((const uint8_t *)out->data, (const uint8_t *)out->data + out->size);
  }
};

inline std::vector<int32_t> shapeOf(const fen_dnn_Tensor *t) {
  return t ? std::vector<int32_t>(t->shape, t->shape + t->rank) : std::vector<int32_t>{};
}

// Deterministic bytes, different from their neighbours.
inline std::vector<uint8_t> noise(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    v[i] = (uint8_t)(seed >> 24);
  }
  return v;
}

inline std::vector<uint8_t> bytesOf(const std::vector<float> &v) {
  std::vector<uint8_t> b(v.size() * sizeof(float));
  memcpy(b.data(), v.data(), b.size());
  return b;
}

inline std::vector<float> floatsOf(const fen_dnn_Tensor *t) {
  if (!t || !t->data || t->dtype != FEN_DNN_DTYPE_FLOAT32) return {};
  return std::vector<float>((const float *)t->data, (const float *)t->data + t->num);
}

// out[i] = in[source(i)], coordinates row-major in the declared shapes:
// the reference of the routines that move elements.
using IndexMap = std::function<void(const int32_t *out, int32_t *in)>;

inline std::vector<uint8_t> mapIndices(const std::vector<uint8_t> &in, const std::vector<int32_t> &in_shape,
                                       const std::vector<int32_t> &out_shape, int elem, const IndexMap &map) {
  int64_t n = 1;
  for (int32_t e : out_shape) n *= e;
  std::vector<uint8_t> out((size_t)(n * elem));
  std::vector<int32_t> oc(out_shape.size()), ic(in_shape.size());
  for (int64_t i = 0; i < n; ++i) {
    int64_t rest = i;
    for (int k = (int)out_shape.size() - 1; k >= 0; --k) {
      oc[k] = (int32_t)(rest % out_shape[k]);
      rest /= out_shape[k];
    }
    map(oc.data(), ic.data());
    int64_t at = 0;
    for (size_t k = 0; k < in_shape.size(); ++k) at = at * in_shape[k] + ic[k];
    memcpy(&out[(size_t)(i * elem)], &in[(size_t)(at * elem)], (size_t)elem);
  }
  return out;
}

// The layer of a type that the planner put between two layers, or NULL.
inline fen_dnn_DnnLayer *findByType(const fen_dnn_DnnNet *net, const char *type, int nth = 0) {
  for (int32_t i = 0; i < net->layers.length; ++i) {
    fen_dnn_DnnLayer *l = (fen_dnn_DnnLayer *)net->layers.items[i];
    if (strcmp(l->type, type) == 0 && nth-- == 0) return l;
  }
  return nullptr;
}

}  // namespace layers_test
