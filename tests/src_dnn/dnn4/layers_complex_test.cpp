// The complex layer: a layer computed by a whole net of its network
// through the executor's child net.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fen_dnn_dnn_layers_complex.h"
#include "layers_graph_util.h"

namespace {

using layers_test::Engine;
using layers_test::floats;

const char kOutputs[] = "'outputs': {'output_dtype#0': 'float32', 'output_shape#0': [2, 6]}";

TEST(DnnComplexLayer, RunsAWholeEntityNet) {
  Engine engine;
  fen_dnn_Dnn dnn;
  fen_dnn_construct_Dnn(&dnn, engine.get());
  fen_dnn_DnnNet *main_net = fen_dnn_Dnn_addNet(&dnn, "main");
  fen_dnn_DnnNet *entity = fen_dnn_Dnn_addNet(&dnn, "entity");
  // entity: x -> clip [-1, 2] -> y
  dnn_test::addLayer(entity, "x", "source", "{'dtype': 'float32', 'shape': [2, 6]}");
  dnn_test::addLayer(entity, "c", "clip", "{'min_value': -1, 'max_value': 2}");
  dnn_test::addLayer(entity, "y", "sink");
  fen_dnn_DnnLayer *in = dnn_test::addLayer(main_net, "in", "source", "{'dtype': 'float32', 'shape': [2, 6]}");
  fen_dnn_DnnLayer *cx = dnn_test::addLayer(main_net, "cx", "complex", (std::string("{'net': 'entity', ") + kOutputs + "}").c_str());
  fen_dnn_DnnLayer *out = dnn_test::addLayer(main_net, "out", "sink");
  ASSERT_NE(cx, nullptr);
  ASSERT_EQ(fen_dnn_Dnn_compile(&dnn), FEN_DNN_OK) << engine.log();
  const fen_dnn_DnnLayerComplex *obj = (const fen_dnn_DnnLayerComplex *)cx->obj;
  EXPECT_EQ(obj->entity_net, entity);
  EXPECT_STREQ(fen_dnn_String_getText(obj->network_name), "entity");
  const fen_dnn_DnnRoutine *r = fen_dnn_Dnn_getRoutine(&dnn, cx);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->cb->init, fen_dnn_DnnRoutineCB_DnnExecutorCortexel.init);
  ASSERT_NE(r->child_net, nullptr);
  EXPECT_NE(layers_test::findByType(r->child_net, "clip"), nullptr);
  const std::vector<float> x = floats(12, 3);
  fen_dnn_Tensor *blob = fen_dnn_DnnLayer_getOutputBlob(in, 0);
  ASSERT_NE(blob, nullptr);
  memcpy(blob->data, x.data(), x.size() * sizeof(float));
  ASSERT_EQ(fen_dnn_Dnn_forward(&dnn), FEN_DNN_OK) << engine.log();
  const fen_dnn_Tensor *y = fen_dnn_DnnLayer_getInputBlob(out, 0);
  ASSERT_NE(y, nullptr);
  for (size_t i = 0; i < x.size(); ++i) {
    EXPECT_EQ(((const float *)y->data)[i], x[i] < -1.0f ? -1.0f : x[i] > 2.0f ? 2.0f : x[i]) << i;
  }
  EXPECT_EQ(fen_dnn_DnnExecutorCortexel_IsExecutable(), 1);
  EXPECT_EQ(fen_dnn_Dnn_cleanup(&dnn), FEN_DNN_OK);
}

TEST(DnnComplexLayer, InitChecksItsCountsAndOutputs) {
  Engine engine;
  const struct {
    const char *params;
    int32_t outputs;
    fen_dnn_Result result;
  } cases[] = {
      {"{'input_num': 2}", 0, FEN_DNN_ERROR_PARAM},
      {"{'output_num': 2, 'outputs': {'output_dtype#0': 'float32', 'output_shape#0': [3], 'output_dtype#1': 'int32', "
       "'output_shape#1': [2, 2]}}",
       2, FEN_DNN_OK},
      {"{'output_num': 2, 'outputs': {'output_dtype#0': 'float32', 'output_shape#0': [3]}}", 1, FEN_DNN_OK},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.params);
    layers_test::Graph g(engine.get());
    g.source("float32", {3});
    fen_dnn_DnnLayer *l = g.add("complex", c.params);
    engine.env.lines().clear();
    EXPECT_EQ(fen_dnn_DnnLayer_parseUpstreamLayers(l), c.result) << engine.log();
    if (c.result) {
      EXPECT_TRUE(engine.logged("'input_num != fen_dnn_DnnLayer_getInputNum(i_layer)' causes 'return FEN_DNN_ERROR_PARAM'.\n"));
      continue;
    }
    EXPECT_EQ(fen_dnn_DnnLayer_getOutput(l, c.outputs - 1) != nullptr, true);
    EXPECT_EQ(fen_dnn_DnnLayer_getOutput(l, c.outputs), nullptr);
  }
}

// madd layers of per-channel weights become 1x1 conv2 layers that compute
// the same; other madds are left alone.
TEST(DnnComplexLayer, MaddBecomesAnEquivalentConv2) {
  Engine engine;
  {
    layers_test::Graph g(engine.get());
    g.source("float32", {1, 3, 2, 2});
    g.add("madd", "{'has_relu': true, 'relu_max_value': 4.0}");
    const float scale[2] = {2.0f, 3.0f}, bias[2] = {-1.0f, 0.5f};
    g.weight("scale", FEN_DNN_DTYPE_FLOAT32, {2}, scale);
    g.weight("bias", FEN_DNN_DTYPE_FLOAT32, {2}, bias);
    ASSERT_EQ(fen_dnn_DnnNet_convertMaddToConv2(g.net), FEN_DNN_OK) << engine.log();
    EXPECT_TRUE(engine.logged("convertMaddToConv2 : main\n"));
    EXPECT_TRUE(engine.logged("replace main.l -> main.l-conv2\n"));
    EXPECT_EQ(layers_test::findByType(g.net, "madd"), nullptr);
    fen_dnn_DnnLayer *conv = layers_test::findByType(g.net, "conv2");
    ASSERT_NE(conv, nullptr);
    EXPECT_STREQ(conv->name, "l-conv2");
    const fen_dnn_Tensor *kernel = fen_dnn_DnnLayer_findWeight(conv, "kernel");
    ASSERT_NE(kernel, nullptr);
    EXPECT_EQ(std::vector<float>((const float *)kernel->data, (const float *)kernel->data + 4), (std::vector<float>{2, 0, 0, 3}));
    g.layer = conv;
    ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
    const std::vector<float> x = floats(12, 9);
    g.set(0, x);
    ASSERT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK) << engine.log();
    const std::vector<float> y = g.result<float>();
    ASSERT_EQ(y.size(), x.size());
    for (size_t i = 0; i < x.size(); ++i) {
      const float v = x[i] * scale[i % 2] + bias[i % 2];
      EXPECT_NEAR(y[i], v < 0.0f ? 0.0f : v > 4.0f ? 4.0f : v, 1e-6f) << i;
    }
  }
  {  // A rank-2 scale is left alone (this one does not even fit the input).
    layers_test::Graph g(engine.get());
    g.source("float32", {1, 3, 2, 2});
    g.add("madd");
    const float scale[4] = {1, 2, 3, 4};
    g.weight("scale", FEN_DNN_DTYPE_FLOAT32, {2, 2}, scale);
    fen_dnn_DnnNet_convertMaddToConv2(g.net);
    EXPECT_NE(layers_test::findByType(g.net, "madd"), nullptr);
    EXPECT_EQ(layers_test::findByType(g.net, "conv2"), nullptr);
  }
}

}  // namespace
