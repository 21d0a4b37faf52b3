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

}  // namespace
