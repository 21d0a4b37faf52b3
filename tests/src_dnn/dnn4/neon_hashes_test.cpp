// One hash of every NEON routine's output on fixed inputs, printed and
// written to neon_hashes.txt in the build folder (FEN_TEST_BINARY_DIR, set
// by CTest): scripts/test compares the host's file with the AArch64
// build's, so a routine whose host form (SIMDe and the project's shims)
// drifts from the device shows up by name. Each row must bind its NEON
// record; the hash covers the output's dtype, shape, quantisation and bytes.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "neon_test_util.h"

namespace {

using layers_test::Engine;
using layers_test::Graph;
using layers_test::Shape;
using neon_test::fixRange;

struct Input {
  const char *dtype;                   // "float32" or "qint8"
  Shape shape;
};

struct Weight {
  const char *name;
  Shape shape;
};

struct Row {
  const char *type;
  const char *desc;                    // the NEON record's descriptor
  const char *params;
  std::vector<Input> in;
  std::vector<Weight> weights;
  bool fixed_output;                   // a promised output range (single-pass 8-bit routines)
};

const Shape kImage = {1, 6, 7, 8};
const Shape kQImage = {1, 6, 7, 24};

const Row kRows[] = {
    {"add", "cpu:chl/neon", nullptr, {{"float32", {1, 5, 7, 9}}, {"float32", {1, 5, 7, 9}}}, {}, false},
    {"ave_pool2", "cpu/neon", "{'pool_size': 3, 'strides': 2, 'padding': 'same_upper'}", {{"float32", {1, 9, 11, 8}}}, {}, false},
    {"cast", "cpu:chl/neon", "{'dtype': 'qint8'}", {{"float32", {67}}}, {}, false},
    {"conv2", "cpu/m1x1l_neon", nullptr, {{"float32", {1, 5, 6, 16}}}, {{"kernel", {1, 1, 16, 16}}, {"bias", {16}}}, false},
    {"conv2", "cpu/m1x1l2_neon", nullptr, {{"float32", {1, 5, 6, 16}}}, {{"kernel", {1, 1, 16, 12}}, {"bias", {12}}}, false},
    {"conv2", "cpu/owc32_neon", "{'padding': 'same'}", {{"float32", kImage}}, {{"kernel", {3, 3, 8, 40}}, {"bias", {40}}}, false},
    {"conv2", "cpu/owowc32_neon", "{'padding': 'same'}", {{"float32", kImage}}, {{"kernel", {3, 3, 8, 40}}, {"bias", {40}}}, false},
    {"conv2", "cpu/woc32_neon", "{'padding': 'same'}", {{"float32", kImage}}, {{"kernel", {3, 3, 8, 40}}, {"bias", {40}}}, false},
    {"conv2", "cpu/wg3x3_nxn_neon", "{'padding': 'same'}", {{"float32", kImage}}, {{"kernel", {3, 3, 8, 16}}, {"bias", {16}}}, false},
    {"conv2", "cpu/wg3x3_nxn2_neon", "{'padding': 'same'}", {{"float32", kImage}}, {{"kernel", {3, 3, 8, 16}}, {"bias", {16}}}, false},
    {"conv2t", "cpu/neon", "{'strides': 2, 'padding': 'same'}", {{"float32", kImage}}, {{"kernel", {3, 3, 16, 8}}, {"bias", {16}}}, false},
    {"dense", "cpu/neon", nullptr, {{"float32", {2, 40}}}, {{"kernel", {40, 24}}, {"bias", {24}}}, false},
    {"depthwise_conv2", "cpu/owc32_neon", "{'padding': 'same'}", {{"float32", {1, 6, 7, 40}}}, {{"kernel", {3, 3, 40}}, {"bias", {40}}}, false},
    {"lrn", "cpu/neon", "{'alpha': 0.5, 'beta': 0.75, 'kappa': 2.0, 'local_size': 5}", {{"float32", {1, 4, 5, 12}}}, {}, false},
    {"madd", "cpu/neon", nullptr, {{"float32", {1, 4, 5, 12}}}, {{"scale", {12}}, {"bias", {12}}}, false},
    {"max_pool2", "cpu/neon", "{'pool_size': 3, 'strides': 2, 'padding': 'same_upper'}", {{"float32", {1, 9, 11, 8}}}, {}, false},
    {"mul", "cpu/neon", nullptr, {{"float32", {1, 5, 7, 9}}, {"float32", {1, 5, 7, 9}}}, {}, false},
    {"pow", "cpu/1input_neon", "{'power': 1.7, 'scale': 0.5, 'shift': 2.5}", {{"float32", {1, 77}}}, {}, false},
    {"pow", "cpu/2inputs_neon", nullptr, {{"float32", {77}}, {"float32", {77}}}, {}, false},
    {"relu", "cpu:chl/neon", "{'max_value': 1.5}", {{"float32", {1, 5, 7, 9}}}, {}, false},
    {"sigmoid", "cpu:chl/neon", nullptr, {{"float32", {1, 5, 7, 9}}}, {}, false},
    {"tanh", "cpu/neon", nullptr, {{"float32", {1, 5, 7, 9}}}, {}, false},
    {"concat", "cpu:qint8/neon", "{'axis': -1}", {{"qint8", {1, 4, 5, 8}}, {"qint8", {1, 4, 5, 8}}}, {}, false},
    {"add", "cpu:qint8/neon", nullptr, {{"qint8", kQImage}, {"qint8", kQImage}}, {}, false},
    {"add", "cpu:qint8/neon_st", nullptr, {{"qint8", kQImage}, {"qint8", kQImage}}, {}, true},
    {"conv2", "cpu:qint8:pc_sym/woc32h_neon", "{'padding': 'same'}", {{"qint8", {1, 6, 7, 16}}}, {{"kernel", {3, 3, 16, 32}}, {"bias", {32}}}, false},
    {"conv2", "cpu:qint8:pt_sym/woc32h_neon", "{'padding': 'same'}", {{"qint8", {1, 6, 7, 16}}}, {{"kernel", {3, 3, 16, 32}}, {"bias", {32}}}, false},
    {"conv2", "cpu:qint8:pc_sym/m1x1ex_neon", nullptr, {{"qint8", {1, 6, 7, 16}}}, {{"kernel", {1, 1, 16, 32}}, {"bias", {32}}}, false},
    {"depthwise_conv2", "cpu:qint8:pc_asym/owc32_neon", "{'padding': 'same_upper'}", {{"qint8", kQImage}}, {{"kernel", {3, 3, 24}}, {"bias", {24}}}, false},
    {"depthwise_conv2", "cpu:qint8:pc_asym/owc32_neon_st", "{'padding': 'same_upper', 'has_relu': true, 'relu_max_value': 6.0}",
     {{"qint8", kQImage}}, {{"kernel", {3, 3, 24}}, {"bias", {24}}}, true},
    {"depthwise_conv2", "cpu:qint8:pt_asym/owc32_neon", "{'padding': 'same_upper'}", {{"qint8", kQImage}}, {{"kernel", {3, 3, 24}}, {"bias", {24}}}, false},
    {"madd", "cpu:qint8/neon", nullptr, {{"qint8", {1, 4, 5, 16}}}, {{"scale", {16}}, {"bias", {16}}}, false},
    {"max_pool2", "cpu:qint8/neon", "{'pool_size': 3, 'strides': 2, 'padding': 'same_upper'}", {{"qint8", {1, 9, 11, 8}}}, {}, false},
};

uint64_t fnv1a(uint64_t h, const void *bytes, size_t n) {
  const uint8_t *p = (const uint8_t *)bytes;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}

// Values of both signs, zeros and small and large magnitudes, the same on
// every build.
std::vector<float> inputValues(size_t n, uint32_t seed) {
  std::vector<float> v = layers_test::floats((int64_t)n, seed, -3.0f, 3.0f);
  for (size_t i = 0; i < n; i += 11) v[i] = 0.0f;
  for (size_t i = 5; i < n; i += 17) v[i] *= 1e-3f;
  return v;
}

std::string canonical(const char *desc) {
  fen_dnn_DnnRoutineDesc d;
  EXPECT_EQ(fen_dnn_DnnRoutineDesc_fromText(&d, desc), FEN_DNN_OK) << desc;
  fen_dnn_String s;
  fen_dnn_construct_String(&s, fen_dnn_genv());
  fen_dnn_DnnRoutineDesc_toText(&d, &s);
  std::string text = fen_dnn_String_getText(&s);
  fen_dnn_String_cleanup(&s);
  return text;
}

// The hash of one row's output; 0 with a failure recorded.
uint64_t hashOf(Engine &engine, const Row &row, uint32_t seed) {
  Graph g(engine.get());
  for (const Input &in : row.in) g.source(in.dtype, in.shape);
  fen_dnn_DnnLayer *l = g.add(row.type, row.params, row.desc);
  if (!l) return 0;
  for (const Weight &w : row.weights) {
    const std::vector<float> v = inputValues((size_t)layers_test::countOf(w.shape), seed++);
    g.weight(w.name, FEN_DNN_DTYPE_FLOAT32, w.shape, v.data());
  }
  if (row.fixed_output) fixRange(l, -6.0f, 7.0f);
  EXPECT_EQ(fen_dnn_DnnNet_parse(g.net), FEN_DNN_OK) << engine.log();
  EXPECT_EQ(fen_dnn_DnnLayer_applyReservedOutputRanges(l), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_Dnn_setThreadNum(&g.dnn, 2), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
  const fen_dnn_DnnRoutine *r = g.routine();
  const fen_dnn_DnnRoutineCB *rec = fen_dnn_Dnn_static_findRoutineCB(engine.get(), row.type, canonical(row.desc).c_str());
  EXPECT_NE(rec, nullptr);
  if (!r || !r->cb || !rec || r->cb->compile != rec->compile || r->cb->init != rec->init) {
    ADD_FAILURE() << "not bound to its NEON record";
    return 0;
  }
  for (size_t i = 0; i < row.in.size(); ++i) {
    fen_dnn_Tensor *t = g.in(i);
    if (strcmp(row.in[i].dtype, "qint8") == 0) {
      t->quants[0] = fen_dnn_Quant{0.03f + 0.01f * (float)i, 0.2f - 0.5f * (float)i, FEN_DNN_QUANT_ZERO_POINT_UNSET};
      g.set(i, layers_test::noise((size_t)t->size, seed++));
    } else {
      g.set(i, inputValues((size_t)t->num, seed++));
    }
  }
  EXPECT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK) << engine.log();
  const fen_dnn_Tensor *out = g.out();
  if (!out || !out->data) {
    ADD_FAILURE() << "no output";
    return 0;
  }
  uint64_t h = 0xcbf29ce484222325ull;
  h = fnv1a(h, &out->dtype, sizeof out->dtype);
  h = fnv1a(h, out->shape, sizeof(int32_t) * (size_t)out->rank);
  if (fen_dnn_DType_isQuantised(out->dtype) && out->quants) {
    h = fnv1a(h, &out->quants[0].scale, sizeof(float));
    h = fnv1a(h, &out->quants[0].offset, sizeof(float));
  }
  return fnv1a(h, out->data, (size_t)out->size);
}

// The split Winograd layers run only as their chain: one hash of the
// chain's output stands for each of the three records.
uint64_t chainHash(Engine &engine, uint32_t seed) {
  const Shape in = {1, 6, 7, 8};
  const char *common = "'pads': [1, 1, 1, 1], 'tile_size': [4, 4]";
  const std::string enc = std::string("{") + common + ", 'kernel_shape': [3, 3, 8, 16]}";
  const std::string conv = std::string("{") + common + ", 'input_shape': " + layers_test::shapeText(in) + "}";
  const std::string dec = std::string("{") + common + ", 'input_shape': " + layers_test::shapeText(in) +
                          ", 'kernel_shape': [3, 3, 8, 16], 'has_relu': false, 'relu_max_value': -1.0}";
  layers_test::Chain chain(engine.get(), "float32", in);
  EXPECT_EQ(fen_dnn_Dnn_setThreadNum(&chain.dnn, 2), FEN_DNN_OK);
  fen_dnn_DnnLayer *layers[3] = {chain.add("enc", "wg2enc", enc.c_str(), "cpu/neon"),
                                 chain.add("conv", "wg2conv", conv.c_str(), "cpu/neon"),
                                 chain.add("dec", "wg2dec", dec.c_str(), "cpu/neon")};
  auto weight = [&](fen_dnn_DnnLayer *l, const char *name, const Shape &shape) {
    fen_dnn_Tensor *t = fen_dnn_Dnn_addTensor(&chain.dnn, nullptr);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(fen_dnn_Tensor_format(t, FEN_DNN_DTYPE_FLOAT32, (int32_t)shape.size(), shape.data()), FEN_DNN_OK);
    const std::vector<float> v = inputValues((size_t)t->num, seed++);
    memcpy(t->data, v.data(), (size_t)t->size);
    ASSERT_NE(fen_dnn_DnnLayer_setWeightP(l, name, t), nullptr);
    fen_dnn_TensorMgr_destroyTensor(chain.dnn.mgr, t);
  };
  weight(layers[1], "kernel", {3, 3, 8, 16});
  weight(layers[2], "bias", {16});
  chain.end();
  EXPECT_EQ(fen_dnn_Dnn_compile(&chain.dnn), FEN_DNN_OK) << engine.log();
  const char *types[3] = {"wg2enc", "wg2conv", "wg2dec"};
  for (int i = 0; i < 3; ++i) {
    const fen_dnn_DnnRoutine *r = fen_dnn_Dnn_getRoutine(&chain.dnn, layers[i]);
    const fen_dnn_DnnRoutineCB *rec = fen_dnn_Dnn_static_findRoutineCB(engine.get(), types[i], "cpu/neon");
    if (!r || !r->cb || !rec || r->cb->compile != rec->compile) {
      ADD_FAILURE() << types[i] << " not bound to its NEON record";
      return 0;
    }
  }
  const std::vector<float> x = inputValues((size_t)layers_test::countOf(in), seed++);
  EXPECT_NO_FATAL_FAILURE(chain.setInput(layers_test::bytesOf(x)));
  EXPECT_EQ(fen_dnn_Dnn_forward(&chain.dnn), FEN_DNN_OK) << engine.log();
  const fen_dnn_Tensor *out = chain.output();
  if (!out || !out->data) return 0;
  uint64_t h = fnv1a(0xcbf29ce484222325ull, out->shape, sizeof(int32_t) * (size_t)out->rank);
  return fnv1a(h, out->data, (size_t)out->size);
}

TEST(NeonHashes, EveryRoutineOnFixedInputs) {
  Engine engine;
  std::string lines;
  uint32_t seed = 1000;
  for (const Row &row : kRows) {
    SCOPED_TRACE(std::string(row.type) + " " + row.desc);
    const uint64_t h = hashOf(engine, row, seed);
    seed += 16;
    char line[160];
    snprintf(line, sizeof line, "%s %s %016" PRIx64 "\n", row.type, canonical(row.desc).c_str(), h);
    lines += line;
  }
  {
    SCOPED_TRACE("wg2enc, wg2conv, wg2dec");
    const uint64_t h = chainHash(engine, seed);
    for (const char *type : {"wg2enc", "wg2conv", "wg2dec"}) {
      char line[160];
      snprintf(line, sizeof line, "%s cpu/neon %016" PRIx64 "\n", type, h);
      lines += line;
    }
  }
  printf("%s", lines.c_str());
  const char *dir = getenv("FEN_TEST_BINARY_DIR");
  if (!dir || !*dir) return;
  const std::string path = std::string(dir) + "/neon_hashes.txt";
  FILE *f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr) << path;
  fputs(lines.c_str(), f);
  fclose(f);
}

}  // namespace
