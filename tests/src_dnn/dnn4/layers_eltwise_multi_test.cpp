// The multi-input element-wise layer types and their routines: shapes,
// broadcasting, bounds and refusals at init; the broadcasting child nets;
// values against models written here on noise, broadcast shapes included.
#include <cfloat>
#include <cmath>

#include "fen_dnn_dnn_routines_eltwise.h"
#include "layers_graph_util.h"

namespace {

using namespace layers_test;

struct InitCase {
  const char *type;
  const char *params;
  std::vector<Shape> in;
  const char *dtype;
  fen_dnn_Result result;
  const char *message;
  Shape out;
  int32_t out_dtype;
  int32_t broadcast;
  int64_t ops;
  int32_t inplace;            // input the output may overwrite, -1 none
};

int32_t broadcastFlag(const fen_dnn_DnnLayer *l) {
  const std::string type = l->type;
  if (type == "add") return ((const fen_dnn_DnnLayerAdd *)l->obj)->broadcast;
  if (type == "sub" || type == "div") return ((const fen_dnn_DnnLayerSub *)l->obj)->broadcast;
  if (type == "mul") return ((const fen_dnn_DnnLayerMul *)l->obj)->broadcast;
  if (type == "pow") return ((const fen_dnn_DnnLayerPow *)l->obj)->broadcast;
  if (type == "where") return ((const fen_dnn_DnnLayerWhere *)l->obj)->broadcast;
  return ((const fen_dnn_DnnLayerEqual *)l->obj)->broadcast;
}

TEST(DnnMultiInputTypes, InitDeclaresShapesAndRefusesWhatDoesNotFit) {
  const int32_t G = FEN_DNN_DTYPE_GENERIC;
  const std::vector<Shape> nine(9, Shape{2});
  const InitCase cases[] = {
      {"add", nullptr, {{2, 3}, {3}}, "float32", FEN_DNN_OK, nullptr, {2, 3}, G, 1, 6, -1},
      {"add", nullptr, {{2, 3}, {2, 3}, {2, 3}}, "float32", FEN_DNN_OK, nullptr, {2, 3}, G, 0, 12, 0},
      {"add", nullptr, {{2, 3}, {4}}, "float32", FEN_DNN_ERROR_STATE, "fen_dnn_DnnLayerAdd_init(): main.l has inputs of invalid shapes.\n", {}, 0, 0, 0, -1},
      {"add", nullptr, {{2}}, "float32", FEN_DNN_ERROR_STATE, "fen_dnn_DnnLayerAdd_init(): main.l has invalid inputs. \n", {}, 0, 0, 0, -1},
      {"add", nullptr, nine, "float32", FEN_DNN_ERROR_STATE, "fen_dnn_DnnLayerAdd_init(): main.l has invalid inputs. \n", {}, 0, 0, 0, -1},
      {"sub", nullptr, {{4, 1}, {1, 5}}, "float32", FEN_DNN_OK, nullptr, {4, 5}, G, 1, 20, -1},
      {"sub", nullptr, {{4}}, "float32", FEN_DNN_ERROR_STATE, "fen_dnn_DnnLayerSub_init(): main.l has invalid inputs. \n", {}, 0, 0, 0, -1},
      {"sub", nullptr, {{4}, {3}}, "float32", FEN_DNN_ERROR_STATE, "fen_dnn_DnnLayerSub_init(): main.l has inputs of invalid shapes.\n", {}, 0, 0, 0, -1},
      {"div", nullptr, {{2, 2}, {2, 2}}, "float32", FEN_DNN_OK, nullptr, {2, 2}, FEN_DNN_DTYPE_FLOAT32, 0, 4, 0},
      {"div", nullptr, {{4}, {3}}, "float32", FEN_DNN_ERROR_STATE, "fen_dnn_DnnLayerDiv_init(): main.l has inputs of invalid shapes.\n", {}, 0, 0, 0, -1},
      {"mul", nullptr, {{3, 2}, {3, 2}}, "int16", FEN_DNN_OK, nullptr, {3, 2}, FEN_DNN_DTYPE_INT16, 0, 12, 0},
      {"mul", nullptr, {{3}}, "float32", FEN_DNN_ERROR_STATE, "fen_dnn_DnnLayerMul_init(): 'l' has invalid inputs. \n", {}, 0, 0, 0, -1},
      {"mul", nullptr, {{3}, {2}}, "float32", FEN_DNN_ERROR_STATE, "fen_dnn_DnnLayerMul_init(): 'l' has invalid shapes of a input.\n", {}, 0, 0, 0, -1},
      {"pow", nullptr, {{5, 2}}, "float32", FEN_DNN_OK, nullptr, {5, 2}, G, 0, 10, 0},
      {"pow", nullptr, {{1, 2}, {3, 1}}, "float32", FEN_DNN_OK, nullptr, {3, 2}, G, 1, 6, -1},
      {"pow", nullptr, {{2}, {2}, {2}}, "float32", FEN_DNN_ERROR_STATE, "fen_dnn_DnnLayerPow_init(): 'main.l' has too many inputs.\n", {}, 0, 0, 0, -1},
      {"pow", nullptr, {{2}, {3}}, "float32", FEN_DNN_ERROR_STATE, "fen_dnn_DnnLayerPow_init(): main.l has inputs of invalid shapes.\n", {}, 0, 0, 0, -1},
      {"equal", nullptr, {{2, 3}, {1, 3}}, "float32", FEN_DNN_OK, nullptr, {2, 3}, FEN_DNN_DTYPE_UINT8, 1, 6, -1},
      {"equal", nullptr, {{2, 3}, {2, 3}}, "float32", FEN_DNN_OK, nullptr, {2, 3}, FEN_DNN_DTYPE_UINT8, 0, 6, -1},
      {"equal", nullptr, {{2}}, "float32", FEN_DNN_ERROR_STATE, "fen_dnn_DnnLayerEqual_parse(): invalid #inputs 1 at l.\n", {}, 0, 0, 0, -1},
      {"greater", nullptr, {{2}, {3}}, "float32", FEN_DNN_ERROR_STATE, "fen_dnn_DnnLayerGreater_init(): main.l has inputs of invalid shapes.\n", {}, 0, 0, 0, -1},
      {"greater", nullptr, {{2}, {2}, {2}}, "float32", FEN_DNN_ERROR_STATE, "fen_dnn_DnnLayerGreater_parse(): invalid #inputs 3 at l.\n", {}, 0, 0, 0, -1},
      {"where", nullptr, {{4, 5}, {4, 1}, {1, 5}}, "float32", FEN_DNN_OK, nullptr, {4, 5}, G, 1, 20, -1},
      {"where", nullptr, {{4, 5}, {4, 5}, {4, 5}}, "float32", FEN_DNN_OK, nullptr, {4, 5}, G, 0, 20, 1},
      {"where", nullptr, {{4, 5}, {4, 5}}, "float32", FEN_DNN_ERROR_STATE, "Invalid #inputs 2 at l (where).\n", {}, 0, 0, 0, -1},
      {"where", nullptr, {{4, 5}, {4, 2}, {4, 5}}, "float32", FEN_DNN_ERROR_STATE, "Unbroadcastable input at l.\n", {}, 0, 0, 0, -1},
  };
  Engine engine;
  for (const InitCase &c : cases) {
    SCOPED_TRACE(std::string(c.type) + " of " + std::to_string(c.in.size()) + " inputs, first " + shapeText(c.in[0]));
    Graph g(engine.get());
    for (const Shape &s : c.in) g.source(c.dtype, s);
    fen_dnn_DnnLayer *l = g.add(c.type, c.params);
    engine.env.lines().clear();
    EXPECT_EQ(fen_dnn_DnnLayer_parseUpstreamLayers(l), c.result) << engine.log();
    if (c.message) {
      EXPECT_TRUE(engine.logged(c.message)) << engine.log();
    }
    if (c.result) continue;
    const fen_dnn_Tensor *out = fen_dnn_DnnLayer_getOutput(l, 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(shapeOf(out), c.out);
    EXPECT_EQ(out->dtype, c.out_dtype);
    EXPECT_EQ(broadcastFlag(l), c.broadcast);
    EXPECT_EQ(l->ops, c.ops);
    EXPECT_EQ(l->outputs[0].inplace_input, c.inplace);
    if (strcmp(c.type, "where") == 0) {
      EXPECT_EQ(l->inputs[0].forced_dtype, FEN_DNN_DTYPE_UINT8);
    }
  }
  {  // A pow without inputs is refused before it reads one.
    Graph g(engine.get());
    fen_dnn_DnnLayer *l = g.add("pow");
    engine.env.lines().clear();
    EXPECT_EQ(fen_dnn_DnnLayer_parseUpstreamLayers(l), FEN_DNN_ERROR_STATE);
    EXPECT_TRUE(engine.logged("fen_dnn_DnnLayerPow_init(): 'main.l' has no input.\n")) << engine.log();
  }
}

// Bounds of add and sub from their inputs' bounds (clip and relu give
// them).
TEST(DnnMultiInputTypes, AddAndSubCarryBounds) {
  const struct {
    const char *type;
    const char *params;
    const char *a;            // producers' parameters: a clip, or "relu" for [0, unknown]
    const char *b;
    int32_t has_minv, has_maxv;
    float minv, maxv;
  } cases[] = {
      {"add", nullptr, "{'min_value': 0, 'max_value': 10}", "{'min_value': -2, 'max_value': 5}", 1, 1, -2, 15},
      {"add", "{'has_relu': true, 'relu_max_value': 6.0}", "{'min_value': 0, 'max_value': 10}", "{'min_value': -2, 'max_value': 5}", 1, 1, 0, 6},
      {"add", "{'has_relu': true}", "{'min_value': 0, 'max_value': 10}", "{'min_value': -2, 'max_value': 5}", 1, 1, 0, 15},
      {"add", "{'has_relu': true, 'relu_max_value': 0.0}", "{'min_value': 0, 'max_value': 10}", "relu", 1, 0, 0, 0},
      {"sub", nullptr, "{'min_value': 0, 'max_value': 10}", "{'min_value': -1, 'max_value': 2}", 1, 1, -2, 11},
      {"sub", nullptr, "{'min_value': 0, 'max_value': 10}", "relu", 0, 1, 0, 10},
  };
  Engine engine;
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + (c.params ? c.params : "") + " " + c.b);
    Graph g(engine.get());
    fen_dnn_DnnLayer *in = g.source("float32", {4});
    fen_dnn_DnnLayer *a = dnn_test::addLayer(g.net, "a", "clip", c.a);
    const bool relu = strcmp(c.b, "relu") == 0;
    fen_dnn_DnnLayer *b = dnn_test::addLayer(g.net, "b", relu ? "relu" : "clip", relu ? nullptr : c.b);
    ASSERT_EQ(fen_dnn_DnnLayer_connect(in, 0, a, 0), FEN_DNN_OK);
    ASSERT_EQ(fen_dnn_DnnLayer_connect(in, 0, b, 0), FEN_DNN_OK);
    fen_dnn_DnnLayer *l = g.add(c.type, c.params, nullptr, {a, b});
    ASSERT_EQ(fen_dnn_DnnLayer_parseUpstreamLayers(l), FEN_DNN_OK) << engine.log();
    const fen_dnn_Tensor *out = fen_dnn_DnnLayer_getOutput(l, 0);
    EXPECT_EQ(out->has_minv, c.has_minv);
    EXPECT_EQ(out->has_maxv, c.has_maxv);
    if (c.has_minv) {
      EXPECT_EQ(out->minv, c.minv);
    }
    if (c.has_maxv) {
      EXPECT_EQ(out->maxv, c.maxv);
    }
  }
}

// A child net's layers in order as "name:type", and who feeds each input.
std::vector<std::string> childLayers(const fen_dnn_DnnRoutine *r) {
  std::vector<std::string> v;
  if (!r || !r->child_net) return v;
  for (int32_t i = 0; i < r->child_net->layers.length; ++i) {
    const fen_dnn_DnnLayer *l = (const fen_dnn_DnnLayer *)r->child_net->layers.items[i];
    std::string s = std::string(l->name) + ":" + l->type + "(";
    for (int32_t k = 0; k < l->input_num; ++k) s += std::string(k ? "," : "") + (l->inputs[k].from ? l->inputs[k].from->name : "-");
    v.push_back(s + ")");
  }
  return v;
}

// The flat model of one multi-input type on broadcast inputs.
typedef float (*Model2)(float, float);

struct ValueCase {
  const char *type;
  const char *params;
  std::vector<Shape> in;
  Shape out;
  float (*model)(const std::vector<float> &xs);   // the inputs at one output element
  std::vector<std::string> child;                 // the bcast routine's child net, empty when none
};

float addModel(const std::vector<float> &x) {
  float s = x[0];
  for (size_t k = 1; k < x.size(); ++k) s = x[k] + s;
  return s;
}
float addRelu6(const std::vector<float> &x) {
  const float s = addModel(x);
  return s < 0.0f ? 0.0f : s > 1.5f ? 1.5f : s;
}
float addRelu(const std::vector<float> &x) {
  const float s = addModel(x);
  return s <= 0.0f ? 0.0f : s;
}
float subModel(const std::vector<float> &x) { return x[0] - x[1]; }
float divModel(const std::vector<float> &x) { return x[0] / x[1]; }
float mulModel(const std::vector<float> &x) { return x[1] * x[0]; }
float equalModel(const std::vector<float> &x) { return x[0] == x[1] ? 1.0f : 0.0f; }
float greaterModel(const std::vector<float> &x) { return x[0] > x[1] ? 1.0f : 0.0f; }
float pow2Model(const std::vector<float> &x) { return (float)std::pow((double)x[0], (double)x[1]); }

TEST(DnnMultiInputRoutines, MatchTheirModelsOnEqualAndBroadcastShapes) {
  const ValueCase cases[] = {
      {"add", nullptr, {{3, 5}, {3, 5}}, {3, 5}, addModel, {}},
      {"add", nullptr, {{2, 3}, {3}}, {2, 3}, addModel,
       {"input:source()", "input_1:source()", "broadcast:broadcast(input_1)", "add:add(input,broadcast)", "output:sink(add)"}},
      {"add", "{'has_relu': true, 'relu_max_value': 1.5}", {{4, 6}, {4, 6}, {1, 6}}, {4, 6}, addRelu6,
       {"input:source()", "input_1:source()", "input_2:source()", "broadcast:broadcast(input_2)",
        "add:add(input,input_1,broadcast)", "output:sink(add)"}},
      {"add", "{'has_relu': true}", {{70000}, {70000}, {70000}}, {70000}, addRelu, {}},
      {"sub", nullptr, {{4, 1}, {1, 5}}, {4, 5}, subModel,
       {"input:source()", "broadcast:broadcast(input)", "input_1:source()", "broadcast_1:broadcast(input_1)",
        "sub:sub(broadcast,broadcast_1)", "output:sink(sub)"}},
      {"sub", nullptr, {{2, 7}, {2, 7}}, {2, 7}, subModel, {}},
      {"div", nullptr, {{3, 4}, {3, 4}}, {3, 4}, divModel, {}},
      {"div", nullptr, {{3, 4}, {4}}, {3, 4}, divModel,
       {"input:source()", "input_1:source()", "broadcast:broadcast(input_1)", "div:div(input,broadcast)", "output:sink(div)"}},
      {"mul", nullptr, {{5, 3}, {5, 3}}, {5, 3}, mulModel, {}},
      {"mul", nullptr, {{1, 3}, {5, 1}}, {5, 3}, mulModel,
       {"input:source()", "broadcast:broadcast(input)", "input_1:source()", "broadcast_1:broadcast(input_1)",
        "mul:mul(broadcast,broadcast_1)", "output:sink(mul)"}},
      {"equal", nullptr, {{2, 9}, {2, 9}}, {2, 9}, equalModel, {}},
      {"equal", nullptr, {{2, 9}, {9}}, {2, 9}, equalModel,
       {"equal:equal(input,broadcast)", "output:sink(equal)", "input:source()", "input_1:source()",
        "broadcast:broadcast(input_1)"}},
      {"greater", nullptr, {{3, 4}, {3, 4}}, {3, 4}, greaterModel, {}},
      {"greater", nullptr, {{3, 1}, {3, 4}}, {3, 4}, greaterModel,
       {"greater:greater(broadcast,input_1)", "output:sink(greater)", "input:source()", "broadcast:broadcast(input)",
        "input_1:source()"}},
      {"pow", nullptr, {{2, 6}, {2, 6}}, {2, 6}, pow2Model, {}},
      {"pow", nullptr, {{2, 6}, {6}}, {2, 6}, pow2Model,
       {"input:source()", "input_1:source()", "broadcast:broadcast(input_1)", "pow:pow(input,broadcast)", "output:sink(pow)"}},
  };
  Engine engine;
  // A plain request, which binds the vector routine where there is one, and
  // the portable routine of equal shapes that it shadows.
  for (const char *desc : {"cpu", "cpu/naive"}) {
    uint32_t seed = 100;
    for (const ValueCase &c : cases) {
      SCOPED_TRACE(std::string(desc) + " " + c.type + " " + (c.params ? c.params : "") + " of " + shapeText(c.in[0]) + ", " +
                   shapeText(c.in[1]));
      // Broadcasting layers have only the broadcasting routine.
      if (strcmp(desc, "cpu/naive") == 0 && !c.child.empty()) continue;
      Graph g(engine.get());
      std::vector<std::vector<float>> xs;
      for (const Shape &s : c.in) {
        g.source("float32", s);
        // Few distinct values, so that equal and greater meet ties; a NaN,
        // zeros and negative bases for the divisions and powers.
        std::vector<float> v = floats(countOf(s), seed++, -3.0f, 3.0f);
        for (size_t i = 0; i < v.size(); i += 3) v[i] = std::round(v[i]);
        v[0] = NAN;
        xs.push_back(v);
      }
      // The NEON powers (table approximations) win a plain request: the
      // portable ones are asked for by name.
      const bool pow = strcmp(c.type, "pow") == 0;
      g.add(c.type, c.params, pow ? (c.in[0] == c.in[1] ? "cpu/naive" : "cpu/bcast") : desc);
      ASSERT_EQ(fen_dnn_Dnn_setThreadNum(&g.dnn, 3), FEN_DNN_OK);
      ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
      EXPECT_EQ(childLayers(g.routine()), c.child);
      for (size_t i = 0; i < xs.size(); ++i) {
        ASSERT_NO_FATAL_FAILURE(g.set(i, xs[i]));
      }
      ASSERT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK) << engine.log();
      // The broadcast child's own pow layer takes the NEON table powers
      // (tested with the NEON routines).
      if (pow && c.in[0] != c.in[1]) continue;
      const int64_t n = countOf(c.out);
      std::vector<float> want((size_t)n);
      for (int64_t e = 0; e < n; ++e) {
        std::vector<float> at;
        for (size_t k = 0; k < xs.size(); ++k) at.push_back(xs[k][(size_t)broadcastIndex(e, c.out, c.in[k])]);
        want[(size_t)e] = c.model(at);
      }
      std::vector<float> got;
      if (g.out()->dtype == FEN_DNN_DTYPE_UINT8) {
        for (uint8_t b : g.result<uint8_t>()) got.push_back((float)b);
      } else {
        got = g.result<float>();
      }
      std::string where;
      EXPECT_TRUE(sameFloats(got, want, &where)) << where;
    }
  }
}

// The examples of the float routines, and their task splits.
TEST(DnnMultiInputRoutines, ExamplesAndTaskSplits) {
  Engine engine;
  {  // has_relu over three inputs.
    const struct {
      const char *params;
      float c, want;
    } cases[] = {{"{'has_relu': true, 'relu_max_value': 1.5}", -5.0f, 0.0f},
                 {"{'has_relu': true, 'relu_max_value': 1.5}", 4.0f, 1.5f},
                 {"{'has_relu': true, 'relu_max_value': -1.0}", 4.0f, 7.0f}};
    for (const auto &c : cases) {
      Graph g(engine.get());
      for (int i = 0; i < 3; ++i) g.source("float32", {1});
      g.add("add", c.params);
      ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
      for (const auto &[i, v] : {std::pair{0, 1.0f}, {1, 2.0f}, {2, c.c}}) {
        ASSERT_NO_FATAL_FAILURE(g.set(i, std::vector<float>{v}));
      }
      ASSERT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK);
      EXPECT_EQ(g.result<float>(), std::vector<float>{c.want}) << c.params << " " << c.c;
    }
  }
  {  // 100 000 elements: two add tasks; equal on [2, 50000]: 2 x 2.
    for (const auto &[type, shape, tasks] : {std::tuple{"add", Shape{100000}, 2}, std::tuple{"sub", Shape{65536}, 1},
                                            std::tuple{"equal", Shape{2, 50000}, 4}, std::tuple{"greater", Shape{3, 10}, 3}}) {
      Graph g(engine.get());
      g.source("float32", shape);
      g.source("float32", shape);
      g.add(type, nullptr, "cpu/naive");
      ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
      EXPECT_EQ(g.routine()->forward.task_nums[0], tasks) << type;
    }
  }
}

// mul in input 0's dtype: integer products keep their low bits. The
// registry serves float32 ("cpu/naive"); the other dtypes are installed
// here for the record by hand.
TEST(DnnMultiInputRoutines, MulWrapsInItsDType) {
  Engine engine;
  for (const char *dtype : {"uint8", "int8", "int16", "int32", "int64", "float64", "float16"}) {
    const std::string desc = std::string("cpu:") + dtype + "/naive";
    ASSERT_EQ(fen_dnn_Dnn_static_installRoutineCB(engine.get(), "mul", desc.c_str(), &fen_dnn_DnnRoutineCB_MulCpuNaive), FEN_DNN_OK);
  }
  const struct {
    const char *dtype;
    int32_t size;
    std::vector<double> a, b, want;
  } cases[] = {
      {"uint8", 1, {200, 7, 255}, {2, 9, 255}, {144, 63, 1}},
      {"int8", 1, {100, -128, -3}, {3, -1, 5}, {44, -128, -15}},
      {"int16", 2, {300, -32768, 181}, {300, -1, 181}, {24464, -32768, 32761}},
      {"int32", 4, {65536, -7, 46341}, {65536, 6, 46341}, {0, -42, -2147479015}},
      {"int64", 8, {4294967296.0, -3, 5}, {4294967296.0, 3, 5}, {0, -9, 25}},
      {"float32", 4, {1.5, -2, 1e30}, {2, 0.25, 1e30}, {3, -0.5, INFINITY}},
      {"float64", 8, {1.5, -2, 1e300}, {2, 0.25, 1e300}, {3, -0.5, INFINITY}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.dtype);
    Graph g(engine.get());
    g.source(c.dtype, {3});
    g.source(c.dtype, {3});
    std::string desc = std::string("cpu:") + c.dtype + "/naive";
    g.add("mul", nullptr, desc.c_str());
    ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
    const int32_t dtype = fen_dnn_TextToDType(c.dtype);
    auto pack = [&](const std::vector<double> &v) {
      fen_dnn_Tensor *t = fen_dnn_Dnn_addTensor(&g.dnn, nullptr);
      const int32_t three = 3;
      fen_dnn_Tensor_format(t, FEN_DNN_DTYPE_FLOAT64, 1, &three);
      memcpy(t->data, v.data(), 24);
      fen_dnn_Tensor *packed = fen_dnn_Dnn_addTensor(&g.dnn, nullptr);
      std::vector<uint8_t> bytes(3 * (size_t)c.size);
      for (size_t i = 0; i < 3; ++i) {
        switch (dtype) {
          case FEN_DNN_DTYPE_UINT8: bytes[i] = (uint8_t)v[i]; break;
          case FEN_DNN_DTYPE_INT8: ((int8_t *)bytes.data())[i] = (int8_t)v[i]; break;
          case FEN_DNN_DTYPE_INT16: ((int16_t *)bytes.data())[i] = (int16_t)v[i]; break;
          case FEN_DNN_DTYPE_INT32: ((int32_t *)bytes.data())[i] = (int32_t)v[i]; break;
          case FEN_DNN_DTYPE_INT64: ((int64_t *)bytes.data())[i] = (int64_t)v[i]; break;
          case FEN_DNN_DTYPE_FLOAT32: ((float *)bytes.data())[i] = (float)v[i]; break;
          default: ((double *)bytes.data())[i] = v[i];
        }
      }
      fen_dnn_TensorMgr_destroyTensor(g.dnn.mgr, t);
      fen_dnn_TensorMgr_destroyTensor(g.dnn.mgr, packed);
      return bytes;
    };
    const std::vector<uint8_t> a = pack(c.a), b = pack(c.b), want = pack(c.want);
    ASSERT_NO_FATAL_FAILURE(g.set(0, a.data(), a.size()));
    ASSERT_NO_FATAL_FAILURE(g.set(1, b.data(), b.size()));
    ASSERT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK);
    EXPECT_EQ(g.out()->dtype, dtype);
    EXPECT_TRUE(g.result<uint8_t>() == want);
  }
  {  // float16: refused at compile with the dtype's name.
    Graph g(engine.get());
    g.source("float16", {3});
    g.source("float16", {3});
    g.add("mul", nullptr, "cpu:float16/naive");
    engine.env.lines().clear();
    EXPECT_NE(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK);
    EXPECT_TRUE(engine.logged("Unsupported datat type: float16.\n")) << engine.log();
  }
}

// pow: one input raises (scale x + shift) to a constant power; two inputs
// x0^x1. where: x or y by the condition byte.
TEST(DnnMultiInputRoutines, PowAndWhere) {
  Engine engine;
  {
    const struct {
      const char *params;
      std::vector<float> x, want;
    } cases[] = {
        {"{'power': 2.0}", {3, -1.5f, 0}, {9, 2.25f, 0}},
        {"{'power': 3.0, 'scale': 2.0, 'shift': 1.0}", {1, -1, 0.5f}, {27, -1, 8}},
        {"{'power': 0.0}", {0, 5, -7}, {1, 1, 1}},
        {"{'power': -1.0}", {4, -0.5f, 0}, {0.25f, -2, INFINITY}},
        {"{'power': 0.5}", {9, -1, 2}, {3, NAN, (float)std::sqrt(2.0)}},
        {"{'power': 13.0, 'scale': 0.5}", {3, -2, 1}, {(float)std::pow(1.5, 13), -1, (float)std::pow(0.5, 13)}},
    };
    for (const auto &c : cases) {
      Graph g(engine.get());
      g.source("float32", {1, 3});
      g.add("pow", c.params, "cpu/naive");
      ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
      EXPECT_EQ(g.routine()->cb->compile, fen_dnn_DnnRoutineCB_Pow1InputCpuNaive.compile);
      ASSERT_NO_FATAL_FAILURE(g.set(0, c.x));
      ASSERT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK);
      std::string where;
      EXPECT_TRUE(sameFloats(g.result<float>(), c.want, &where)) << c.params << ": " << where;
    }
  }
  {  // Repeated squaring in float32 for integral powers on noise.
    const Shape shape{2, 100000};
    const std::vector<float> x = floats(countOf(shape), 5, -3.0f, 3.0f);
    Graph g(engine.get());
    g.source("float32", shape);
    g.add("pow", "{'power': -7.0, 'scale': 0.75, 'shift': 0.25}", "cpu/naive");
    ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
    EXPECT_EQ(g.routine()->forward.task_nums[0], 4);
    ASSERT_NO_FATAL_FAILURE(g.set(0, x));
    ASSERT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK);
    std::vector<float> want(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
      // t^7 as repeated squaring forms it in float32: (t * t^2) * t^4.
      const float t = (float)(0.75 * (double)x[i] + 0.25), t2 = t * t, t4 = t2 * t2;
      want[i] = 1.0f / ((t * t2) * t4);
    }
    std::string where;
    EXPECT_TRUE(sameFloats(g.result<float>(), want, &where)) << where;
  }
  {  // A float16 input converted to float32 for the routine: its items are
     // the float32 blob's, not twice as many.
    Graph g(engine.get());
    g.source("float16", {2, 5});
    g.add("pow", "{'power': 2.0}", "cpu:float32/naive");
    ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
    const std::vector<float> x{-3, -2, -1, 0, 1, 2, 3, 4, 5, 6};
    std::vector<uint16_t> half(x.size());
    fen_dnn_float32to16(half.data(), x.data(), (int64_t)x.size());
    ASSERT_NO_FATAL_FAILURE(g.set(0, half));
    ASSERT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK) << engine.log();
    EXPECT_EQ(g.result<float>(), (std::vector<float>{9, 4, 1, 0, 1, 4, 9, 16, 25, 36}));
  }
  {  // Two inputs: the routine by the input count.
    Graph g(engine.get());
    g.source("float32", {2, 2});
    g.source("float32", {2, 2});
    g.add("pow", nullptr, "cpu/naive");
    ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
    EXPECT_EQ(g.routine()->cb->compile, fen_dnn_DnnRoutineCB_Pow2InputsCpuNaive.compile);
    ASSERT_NO_FATAL_FAILURE(g.set(0, std::vector<float>{2, 4, -8, 0}));
    ASSERT_NO_FATAL_FAILURE(g.set(1, std::vector<float>{10, 0.5f, 1.0f / 3.0f, -1}));
    ASSERT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK);
    std::string where;
    EXPECT_TRUE(sameFloats(g.result<float>(), std::vector<float>{1024, 2, NAN, INFINITY}, &where)) << where;
  }
  {  // where, equal shapes and broadcast; the condition converted to uint8.
    for (const bool broadcast : {false, true}) {
      const Shape cs{4, 5}, xs = broadcast ? Shape{4, 1} : Shape{4, 5}, ys = broadcast ? Shape{1, 5} : Shape{4, 5};
      Graph g(engine.get());
      g.source("float32", cs);
      g.source("float32", xs);
      g.source("float32", ys);
      g.add("where");
      ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
      if (broadcast) {
        EXPECT_EQ(childLayers(g.routine()),
                  (std::vector<std::string>{"where:where(input,broadcast,broadcast_1)", "output:sink(where)", "input:source()",
                                            "input_1:source()", "broadcast:broadcast(input_1)", "input_2:source()",
                                            "broadcast_1:broadcast(input_2)"}));
      } else {
        EXPECT_STREQ(g.routine()->forward.names[0], "forward");
      }
      std::vector<float> c = floats(20, 3, 0.0f, 3.0f), x = floats(countOf(xs), 4), y = floats(countOf(ys), 5);
      for (float &v : c) v = std::floor(v);
      ASSERT_NO_FATAL_FAILURE(g.set(0, c));
      ASSERT_NO_FATAL_FAILURE(g.set(1, x));
      ASSERT_NO_FATAL_FAILURE(g.set(2, y));
      ASSERT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK) << engine.log();
      std::vector<float> want(20);
      for (int64_t e = 0; e < 20; ++e)
        want[(size_t)e] = c[(size_t)e] != 0.0f ? x[(size_t)broadcastIndex(e, cs, xs)] : y[(size_t)broadcastIndex(e, cs, ys)];
      std::string where;
      EXPECT_TRUE(sameFloats(g.result<float>(), want, &where)) << where;
    }
  }
}

// The routines refuse what is not theirs: the planner goes on to the next.
TEST(DnnMultiInputRoutines, RefuseWhatIsNotTheirs) {
  Engine engine;
  const struct {
    const char *type;
    std::vector<Shape> in;
    const char *desc;
    const char *params;
  } cases[] = {
      {"mul", {{2}, {2}}, "cpu/bcast", nullptr},              // no broadcast
      {"pow", {{2}}, "cpu/bcast", nullptr},                   // one input
      {"pow", {{2}}, "cpu/naive/2inputs", nullptr},  // one input
      {"pow", {{2}, {2}}, "cpu/naive/1input", nullptr},
      {"pow", {{3, 2}, {2}}, "cpu/naive/2inputs", nullptr},  // broadcasting
      {"add", {{3, 2}, {2}}, "cpu/naive", nullptr},
      {"add", {{3, 2}, {2}}, "cpu:qint8/naive", nullptr},
      {"equal", {{2}, {2}}, "cpu/naive", "{'ops_in_task': 1000}"},
      {"where", {{2}, {2}, {2}}, "cpu/naive", "{'ops_in_task': 1000}"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.desc);
    Graph g(engine.get());
    for (const Shape &s : c.in) g.source("float32", s);
    fen_dnn_DnnLayer *l = g.add(c.type);
    ASSERT_EQ(fen_dnn_DnnLayer_parseUpstreamLayers(l), FEN_DNN_OK) << engine.log();
    fen_dnn_Params params;
    fen_dnn_construct_Params(&params, engine.get());
    ASSERT_EQ(fen_dnn_Params_fromText(&params, c.params), FEN_DNN_OK);
    fen_dnn_DnnRoutineDesc desc;
    ASSERT_EQ(fen_dnn_DnnRoutineDesc_fromText(&desc, c.desc), FEN_DNN_OK);
    fen_dnn_DnnRoutine r;
    fen_dnn_construct_DnnRoutine(&r, engine.get());
    EXPECT_EQ(fen_dnn_DnnRoutine_init(&r, l, "l", c.type, &desc, c.params ? &params : nullptr), FEN_DNN_ERROR_UNSUPPORTED);
    EXPECT_EQ(r.child_net, nullptr);
    fen_dnn_DnnRoutine_cleanup(&r);
    fen_dnn_Params_cleanup(&r.params);
    fen_dnn_Params_cleanup(&params);
  }
}

// The model of the 8-bit add: int32 work units of a common step, then the
// output's codes.
struct Qint8AddModel {
  float w;
  std::vector<int32_t> muls, adds;
  std::vector<int32_t> work;
  int32_t minv = INT32_MAX, maxv = INT32_MIN;
  static int32_t away(double v) { return (int32_t)(v > 0 ? v + 0.5 : v - 0.5); }
  Qint8AddModel(const std::vector<std::vector<int8_t>> &q, const std::vector<float> &scales, const std::vector<float> &offsets,
                bool relu, float relu_max) {
    float s = 0.0f;
    for (float x : scales) s = x > s ? x : s;
    if (!(s > 0.0f)) s = 1.0f;
    w = s / 256.0f;
    for (size_t k = 0; k < q.size(); ++k) {
      muls.push_back((int32_t)(scales[k] / w + 0.5f));
      adds.push_back(away((double)(offsets[k] / w)));
    }
    const int32_t limit = relu && relu_max >= 0.0f ? away((double)(relu_max / w)) : -1;
    for (size_t i = 0; i < q[0].size(); ++i) {
      int32_t v = adds[0] + q[0][i] * muls[0];
      for (size_t k = 1; k < q.size(); ++k) v = v + adds[k] + q[k][i] * muls[k];
      if (relu) {
        v = v > 0 ? v : 0;
        if (limit >= 0 && v > limit) v = limit;
      }
      work.push_back(v);
      minv = v < minv ? v : minv;
      maxv = v > maxv ? v : maxv;
    }
  }
  std::vector<int8_t> codes(float scale, float offset) const {
    std::vector<int8_t> out;
    for (int32_t v : work) {
      const float r = -offset / scale + (w / scale) * (float)v;
      const float rounded = r > 0.0f ? r + 0.5f : r - 0.5f;
      out.push_back((int8_t)(uint8_t)(int64_t)rounded);
    }
    return out;
  }
};

TEST(DnnMultiInputRoutines, Qint8AddMatchesItsModel) {
  Engine engine;
  const struct {
    const char *params;
    std::vector<float> scales, offsets;
    size_t stages;
  } cases[] = {
      {nullptr, {0.1f, 0.05f}, {0.0f, 0.0f}, 4},
      {nullptr, {0.02f, 0.3f, 0.007f}, {-1.25f, 0.5f, 0.0f}, 4},
      {"{'has_relu': true, 'relu_max_value': 6.0}", {0.1f, 0.05f}, {0.3f, -0.2f}, 3},
      {"{'has_relu': true}", {0.1f, 0.05f}, {0.0f, 0.0f}, 4},
      // Degenerate: zero scales, and an all-zero range.
      {nullptr, {0.0f, 0.0f}, {0.0f, 0.0f}, 4},
      {nullptr, {0.0f, 0.0f}, {1.5f, -0.25f}, 4},
  };
  uint32_t seed = 7;
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.params ? c.params : "") + " inputs " + std::to_string(c.scales.size()) + " scale0 " +
                 std::to_string(c.scales[0]));
    const Shape shape{2, 40000};
    Graph g(engine.get());
    for (size_t k = 0; k < c.scales.size(); ++k) g.source("qint8", shape);
    g.add("add", c.params, "cpu:qint8/naive");
    ASSERT_EQ(fen_dnn_Dnn_setThreadNum(&g.dnn, 3), FEN_DNN_OK);
    ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
    const fen_dnn_DnnRoutine *r = g.routine();
    ASSERT_EQ(r->cb->compile, fen_dnn_DnnRoutineCB_AddCpuQint8Naive.compile);
    ASSERT_EQ((size_t)r->forward.num, c.stages);
    EXPECT_STREQ(r->forward.names[0], "calc_muls");
    EXPECT_EQ(r->forward.task_nums[1], 2);
    std::vector<std::vector<int8_t>> q;
    for (size_t k = 0; k < c.scales.size(); ++k) {
      std::vector<uint8_t> bytes = noise((size_t)countOf(shape), seed++);
      q.emplace_back(bytes.begin(), bytes.end());
      g.in(k)->quants[0].scale = c.scales[k];
      g.in(k)->quants[0].offset = c.offsets[k];
      ASSERT_NO_FATAL_FAILURE(g.set(k, bytes.data(), bytes.size()));
    }
    ASSERT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK) << engine.log();
    const Qint8AddModel model(q, c.scales, c.offsets, c.params != nullptr, c.params && strstr(c.params, "6.0") ? 6.0f : -1.0f);
    // The work units, exactly.
    const fen_dnn_DnnRoutineAddCpuQint8Naive *obj = (const fen_dnn_DnnRoutineAddCpuQint8Naive *)r->obj;
    EXPECT_EQ(std::vector<int32_t>(obj->muls, obj->muls + c.scales.size()), model.muls);
    EXPECT_EQ(std::vector<int32_t>(obj->adds, obj->adds + c.scales.size()), model.adds);
    EXPECT_EQ(obj->work->quants[0].scale, model.w);
    EXPECT_TRUE(std::vector<int32_t>((const int32_t *)obj->work->data, (const int32_t *)obj->work->data + obj->work->num) ==
                model.work);
    const fen_dnn_Tensor *out = g.out();
    ASSERT_EQ(out->dtype, FEN_DNN_DTYPE_QINT8);
    if (c.stages == 4) {
      // The output's range is the one measured (one step wider when flat).
      EXPECT_EQ(out->minv, model.w * (float)model.minv);
      EXPECT_EQ(out->maxv, model.w * (float)(model.maxv > model.minv ? model.maxv : model.minv + 1));
    }
    ASSERT_TRUE(std::isfinite(out->quants[0].scale) && out->quants[0].scale > 0.0f);
    const std::vector<int8_t> want = model.codes(out->quants[0].scale, out->quants[0].offset);
    const std::vector<int8_t> got = g.result<int8_t>();
    ASSERT_EQ(got.size(), want.size());
    size_t first_difference = got.size();
    for (size_t i = 0; i < got.size() && first_difference == got.size(); ++i)
      if (got[i] != want[i]) first_difference = i;
    EXPECT_EQ(first_difference, got.size());
  }
  {  // The example: scales 0.1 and 0.05, multipliers 256 and 128, 10 and -20 sum to 0.
    const Qint8AddModel model({{10}, {-20}}, {0.1f, 0.05f}, {0.0f, 0.0f}, false, -1.0f);
    EXPECT_EQ(model.muls, (std::vector<int32_t>{256, 128}));
    EXPECT_EQ(model.work, std::vector<int32_t>{0});
  }
}

}  // namespace
