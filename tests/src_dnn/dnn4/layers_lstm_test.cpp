// The lstm layer and its routine: refusals, the transposed weights, the
// state kept across passes and restarted by a parse, and the cell's values
// bit for bit against a model written here from the gate order (input,
// forget, candidate, output) and the hard sigmoid.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fen_dnn_dnn_routines_lstm.h"
#include "layers_graph_util.h"

namespace {

using layers_test::Engine;
using layers_test::floats;
using layers_test::Graph;
using layers_test::sameFloats;
using layers_test::Shape;
using layers_test::shapeOf;

typedef std::vector<float> Floats;

float hardSigmoid(float z) { return z < -2.5f ? 0.0f : z > 2.5f ? 1.0f : 0.2f * z + 0.5f; }

// One step of the cell for every row: W [I, 4U], R [U, 4U], bias [4U] or
// empty; h and c advance.
Floats cellStep(const Floats &x, const Floats &w, const Floats &r, const Floats &bias, Floats &h, Floats &c, int rows, int in, int units) {
  Floats out((size_t)(rows * units));
  for (int b = 0; b < rows; ++b) {
    for (int j = 0; j < units; ++j) {
      float z[4];
      for (int k = 0; k < 4; ++k) {
        const int col = k * units + j;
        float acc = bias.empty() ? 0.0f : bias[(size_t)col];
        for (int i = 0; i < in; ++i) acc += w[(size_t)(i * 4 * units + col)] * x[(size_t)(b * in + i)];
        for (int u = 0; u < units; ++u) acc += r[(size_t)(u * 4 * units + col)] * h[(size_t)(b * units + u)];
        z[k] = acc;
      }
      const float ig = hardSigmoid(z[0]), fg = hardSigmoid(z[1]), g = std::tanh(z[2]), og = hardSigmoid(z[3]);
      float &cell = c[(size_t)(b * units + j)];
      cell = fg * cell + ig * g;
      out[(size_t)(b * units + j)] = og * std::tanh(cell);
    }
  }
  h = out;
  return out;
}

struct Lstm {
  Graph g;
  fen_dnn_DnnLayer *layer;
  Lstm(Engine &engine, int rows, int in, int units, const Floats &w, const Floats &r, const char *params = nullptr) : g(engine.get()) {
    g.source("float32", {rows, in});
    layer = g.add("lstm", params);
    g.weight("kernel", FEN_DNN_DTYPE_FLOAT32, {in, 4 * units}, w.data());
    g.weight("recurrent_kernel", FEN_DNN_DTYPE_FLOAT32, {units, 4 * units}, r.data());
  }
  Floats pass(const Floats &x) {
    g.set(0, x);
    EXPECT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK);
    return g.result<float>();
  }
};

void expectSame(const Floats &got, const Floats &want) {
  std::string where;
  EXPECT_TRUE(sameFloats(got, want, &where)) << where;
}

TEST(DnnLstm, InitRefusesAndDeclares) {
  Engine engine;
  const Floats w(3 * 8, 0.0f), r(2 * 8, 0.0f);
  const struct {
    const char *what;
    Shape w;
    Shape r;
    Shape bias;  // empty: none
    const char *message;
  } cases[] = {
      {"no kernel", {}, {2, 8}, {}, "fen_dnn_DnnLayerLSTM_init(): l has no kernel.\n"},
      {"no rkernel", {3, 8}, {}, {}, "fen_dnn_DnnLayerLSTM_init(): l has no rkernel.\n"},
      {"bias", {3, 8}, {2, 8}, {7}, "fen_dnn_DnnLayerLSTM_init(): kernel and bias shapes are inconsistent at main.l.\n"},
      {"columns", {3, 6}, {2, 6}, {}, "fen_dnn_DnnLayerLSTM_parse(): 'l' has invalid shapes of a input, output, weight or bias.\n"},
      {"features", {4, 8}, {2, 8}, {}, "fen_dnn_DnnLayerLSTM_parse(): 'l' has invalid shapes of a input, output, weight or bias.\n"},
  };
  const Floats zeros(64, 0.0f);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Graph g(engine.get());
    g.source("float32", {2, 3});
    g.add("lstm");
    if (!c.w.empty()) g.weight("kernel", FEN_DNN_DTYPE_FLOAT32, c.w, zeros.data());
    if (!c.r.empty()) g.weight("recurrent_kernel", FEN_DNN_DTYPE_FLOAT32, c.r, zeros.data());
    if (!c.bias.empty()) g.weight("bias", FEN_DNN_DTYPE_FLOAT32, c.bias, zeros.data());
    EXPECT_NE(layers_test::parseExpecting(engine, g, c.message), FEN_DNN_OK);
  }
  {  // Two inputs.
    Graph g(engine.get());
    g.source("float32", {2, 3});
    g.source("float32", {2, 3});
    g.add("lstm");
    EXPECT_NE(layers_test::parseExpecting(engine, g, "fen_dnn_DnnLayerLSTM_init(): 'l' does not have just one input.\n"), FEN_DNN_OK);
  }
  // Declared output, ops, activations and the transposed weights.
  Floats wv(3 * 8), rv(2 * 8);
  for (size_t i = 0; i < wv.size(); ++i) wv[i] = (float)i;
  for (size_t i = 0; i < rv.size(); ++i) rv[i] = 100.0f + (float)i;
  Lstm l(engine, 2, 3, 2, wv, rv, "{'activation': ['SIGMOID', 'relu', 'nonesuch', 'tanh']}");
  ASSERT_EQ(fen_dnn_Dnn_compile(&l.g.dnn), FEN_DNN_OK) << engine.log();
  EXPECT_EQ(shapeOf(fen_dnn_DnnLayer_getOutput(l.layer, 0)), (Shape{2, 2}));
  EXPECT_EQ(l.layer->ops, 8 * 2 * ((8 + 8) * 8 + 2506));
  const auto *obj = (const fen_dnn_DnnLayerLSTM *)l.layer->obj;
  EXPECT_EQ(obj->activations[0], 4);
  EXPECT_EQ(obj->activations[1], 1);
  EXPECT_EQ(obj->activations[2], 0);
  ASSERT_EQ(shapeOf(obj->kernel), (Shape{8, 3}));
  ASSERT_EQ(shapeOf(obj->recurrent_kernel), (Shape{8, 2}));
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_EQ(((const float *)obj->kernel->data)[i * 3 + j], wv[(size_t)(j * 8 + i)]);
    for (int j = 0; j < 2; ++j) EXPECT_EQ(((const float *)obj->recurrent_kernel->data)[i * 2 + j], rv[(size_t)(j * 8 + i)]);
  }
  fen_dnn_Tensors set;
  fen_dnn_construct_Tensors(&set, engine.get());
  ASSERT_EQ(fen_dnn_Tensors_init(&set, l.g.dnn.mgr, nullptr, "x"), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_DnnLayerLSTM_optimizeWeight(l.layer->obj, &set, "kernel", "float32"), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_DnnLayerLSTM_optimizeWeight(l.layer->obj, &set, "bias", "t"), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_Tensors_getCount(&set), 0);
  fen_dnn_Tensors_cleanup(&set);
  // B = 2, U = 2: 4 step tasks, 2 state tasks.
  EXPECT_EQ(l.g.routine()->forward.task_nums[0], 4);
  EXPECT_EQ(l.g.routine()->forward.task_nums[1], 2);
}

// The cell against the model over three passes (the state carries over),
// then a parse restarts from the initial states.
TEST(DnnLstm, MatchesTheCellModel) {
  Engine engine;
  const int rows = 3, in = 5, units = 4;
  const Floats w = floats(in * 4 * units, 11, -1.5f, 1.5f), r = floats(units * 4 * units, 12, -1.5f, 1.5f);
  const Floats bias = floats(4 * units, 13, -1, 1), rbias = floats(4 * units, 14, -1, 1);
  const Floats h0 = floats(rows * 6, 15, -1, 1), c0 = floats(rows * 6, 16, -2, 2);  // 6 columns: the first U count
  Lstm l(engine, rows, in, units, w, r);
  l.g.weight("bias", FEN_DNN_DTYPE_FLOAT32, {4 * units}, bias.data());
  l.g.weight("recurrent_bias", FEN_DNN_DTYPE_FLOAT32, {4 * units}, rbias.data());
  l.g.weight("initial_h", FEN_DNN_DTYPE_FLOAT32, {rows, 6}, h0.data());
  l.g.weight("initial_c", FEN_DNN_DTYPE_FLOAT32, {rows, 6}, c0.data());
  ASSERT_EQ(fen_dnn_Dnn_setThreadNum(&l.g.dnn, 3), FEN_DNN_OK);
  ASSERT_EQ(fen_dnn_Dnn_compile(&l.g.dnn), FEN_DNN_OK) << engine.log();
  EXPECT_EQ(l.g.routine()->forward.task_nums[0], 12);
  Floats gate_bias(bias.size());
  for (size_t i = 0; i < bias.size(); ++i) gate_bias[i] = bias[i] + rbias[i];
  auto initial = [&](const Floats &v) {
    Floats s;
    for (int b = 0; b < rows; ++b) s.insert(s.end(), v.begin() + b * 6, v.begin() + b * 6 + units);
    return s;
  };
  Floats h = initial(h0), c = initial(c0);
  const Floats x = floats(rows * in, 17, -3, 3);
  Floats first;
  for (int pass = 0; pass < 3; ++pass) {
    SCOPED_TRACE(pass);
    const Floats want = cellStep(x, w, r, gate_bias, h, c, rows, in, units);
    const Floats got = l.pass(x);
    expectSame(got, want);
    if (pass == 0) first = got;
  }
  EXPECT_FALSE(sameFloats(l.pass(x), first));  // the hidden state carried over
  // The stored bias is as it was: parsing again gives the same gate bias
  // and restarts from the initial states.
  EXPECT_EQ(Floats((const float *)fen_dnn_DnnLayer_findWeight(l.layer, "bias")->data,
                   (const float *)fen_dnn_DnnLayer_findWeight(l.layer, "bias")->data + bias.size()),
            bias);
  ASSERT_EQ(fen_dnn_DnnNet_unparse(l.g.net), FEN_DNN_OK);
  ASSERT_EQ(fen_dnn_Dnn_compile(&l.g.dnn), FEN_DNN_OK) << engine.log();
  expectSame(l.pass(x), first);
}

// Zero weights with the default activations: every gate 0.5, the
// candidate 0, the cell halves each pass.
TEST(DnnLstm, ZeroWeightsHalveTheCell) {
  Engine engine;
  const Floats w(2 * 4, 0.0f), r(1 * 4, 0.0f), h0 = {0.3f, -0.7f}, c0 = {1.0f, -3.0f};
  Lstm l(engine, 2, 2, 1, w, r);
  l.g.weight("initial_h", FEN_DNN_DTYPE_FLOAT32, {2, 1}, h0.data());
  l.g.weight("initial_c", FEN_DNN_DTYPE_FLOAT32, {2, 1}, c0.data());
  ASSERT_EQ(fen_dnn_Dnn_compile(&l.g.dnn), FEN_DNN_OK) << engine.log();
  float cell[2] = {1.0f, -3.0f};
  for (int pass = 0; pass < 3; ++pass) {
    cell[0] *= 0.5f, cell[1] *= 0.5f;
    expectSame(l.pass({5, -5, 2, 2}), (Floats{0.5f * std::tanh(cell[0]), 0.5f * std::tanh(cell[1])}));
  }
  // Only one initial state: both start from zero.
  Lstm half(engine, 2, 2, 1, w, r);
  half.g.weight("initial_h", FEN_DNN_DTYPE_FLOAT32, {2, 1}, h0.data());
  ASSERT_EQ(fen_dnn_Dnn_compile(&half.g.dnn), FEN_DNN_OK);
  expectSame(half.pass({1, 1, 1, 1}), (Floats{0, 0}));
}

}  // namespace
