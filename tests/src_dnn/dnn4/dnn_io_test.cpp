// Network and recipe files: a network built in code, written plain, secret
// and secret with a password, read back (at once and lazily) runs forward
// to the same output; its structure (parameters, routine requests,
// connections, pipes, quantised and data-less weights) survives; damaged,
// truncated and wrong-password files are refused and leave the network
// empty; a recipe read back and applied binds the routines it names. The
// face corrector's generated networks, read from their files, mark skin
// tones and report the marked region's box.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "../core/dnn_test_env.h"
#include "box_variants.h"
#include "dnn_test_layers.h"
#include "fen_dnn_dnn_io.h"
#include "fen_dnn_dnn_plan.h"
#include "fen_dnn_dnn_recipe.h"

namespace {

// Test layer types: source and sink as the contracts give them
// (dnn_test_layers.h) and "scale" (out = in x w[c] + b[c] over the last
// axis, weights "w" and "b"), whose optimizer makes the layout
// "float32_rev" of "w" (reversed), storable as g_rev_storable says.
void *createObj(fen_dnn_Env *env) { return fen_dnn_Env_malloc(env, 64); }
fen_dnn_Result destroyObj(fen_dnn_Env *env, void *o) { return fen_dnn_Env_free(env, o); }
fen_dnn_Result initSameShape(void *o, fen_dnn_DnnLayer *layer) {
  *(fen_dnn_DnnLayer **)o = layer;
  const fen_dnn_Tensor *in = fen_dnn_DnnLayer_getInput(layer, 0);
  return in ? fen_dnn_DnnLayer_enableOutput(layer, 0, in->dtype, in->rank, in->shape) : FEN_DNN_ERROR_STATE;
}
int32_t g_rev_storable = 1;
fen_dnn_Result optimizeScale(void *o, fen_dnn_Tensors *set, const char *name, const char *format) {
  fen_dnn_DnnLayer *layer = *(fen_dnn_DnnLayer **)o;
  const fen_dnn_Tensor *w = fen_dnn_DnnLayer_findWeight(layer, "w");
  if (strcmp(name, "w") != 0 || strcmp(format, "float32_rev") != 0 || !w || !w->data) return FEN_DNN_ERROR_UNSUPPORTED;
  fen_dnn_Tensor *rev = fen_dnn_Tensors_add(set);
  if (!rev || fen_dnn_Tensor_format(rev, FEN_DNN_DTYPE_FLOAT32, w->rank, w->shape)) return FEN_DNN_ERROR_MALLOC;
  for (int64_t i = 0; i < w->num; ++i) ((float *)rev->data)[i] = ((const float *)w->data)[w->num - 1 - i];
  set->storable = g_rev_storable;
  return FEN_DNN_OK;
}
const fen_dnn_DnnLayerCB kSource = {dnn_test::createType, dnn_test::destroyType, dnn_test::sourceDefaults, dnn_test::initSource,
                                    dnn_test::cleanupType, fen_dnn_DnnLayerNull_optimizeWeight};
const fen_dnn_DnnLayerCB kSink = {dnn_test::createType, dnn_test::destroyType, dnn_test::sinkDefaults, dnn_test::initSink,
                                  dnn_test::cleanupType, fen_dnn_DnnLayerNull_optimizeWeight};
const fen_dnn_DnnLayerCB kScale = {createObj, destroyObj, nullptr, initSameShape, nullptr, optimizeScale};

struct ScaleRoutine {
  fen_dnn_DnnLayer *layer;
  const fen_dnn_Tensor *rev;  // "w" reversed, for the "cpu/rev" routine
};
fen_dnn_Result initScaleRoutine(void *o, fen_dnn_DnnRoutine *r) {
  ((ScaleRoutine *)o)->layer = r->layer;
  ((ScaleRoutine *)o)->rev = nullptr;
  return FEN_DNN_OK;
}
fen_dnn_Result scaleTask(void *o, int32_t, fen_dnn_DnnForwardArg *) {
  fen_dnn_DnnLayer *l = ((ScaleRoutine *)o)->layer;
  fen_dnn_Tensor *w = fen_dnn_DnnLayer_findWeight(l, "w"), *b = fen_dnn_DnnLayer_findWeight(l, "b");
  // Weights may still wait in the file.
  fen_dnn_Result ret = fen_dnn_Tensor_loadLazy(w) | fen_dnn_Tensor_loadLazy(b);
  const fen_dnn_Tensor *in = fen_dnn_DnnLayer_getInput(l, 0);
  fen_dnn_Tensor *out = fen_dnn_DnnLayer_getOutput(l, 0);
  if (ret || !in || !out) return ret | FEN_DNN_ERROR_STATE;
  int32_t c = in->shape[in->rank - 1];
  const fen_dnn_Tensor *rev = ((ScaleRoutine *)o)->rev;
  const float *x = (const float *)in->data, *wv = (const float *)(rev ? rev : w)->data, *bv = (const float *)b->data;
  float *y = (float *)out->data;
  for (int64_t i = 0; i < in->num; ++i) y[i] = x[i] * wv[rev ? c - 1 - i % c : i % c] + bv[i % c];
  return FEN_DNN_OK;
}
fen_dnn_Result compileRevScale(void *o, fen_dnn_DnnForward *f) {
  ScaleRoutine *s = (ScaleRoutine *)o;
  s->rev = fen_dnn_DnnLayer_optimizeWeight0(s->layer, "w", "float32_rev");
  fen_dnn_DnnForward_clear(f);
  return s->rev ? fen_dnn_DnnForward_append(f, "scale", scaleTask, o, 1) : FEN_DNN_ERROR_STATE;
}
fen_dnn_Result compileScale(void *o, fen_dnn_DnnForward *f) {
  fen_dnn_DnnForward_clear(f);
  return fen_dnn_DnnForward_append(f, "scale", scaleTask, o, 1);
}
const char *fastRecipe(void *) { return "{'tile': 4}"; }
// The layers whose routines were reset, in order.
std::vector<std::string> g_resets;
fen_dnn_Result resetScale(void *o) {
  g_resets.push_back(((ScaleRoutine *)o)->layer->full_name);
  return FEN_DNN_OK;
}
fen_dnn_Result initNull(void *, fen_dnn_DnnRoutine *) { return FEN_DNN_OK; }
const fen_dnn_DnnRoutineCB kNullRoutine = {createObj, destroyObj, nullptr, initNull, nullptr, nullptr, nullptr};
const fen_dnn_DnnRoutineCB kNaiveScale = {createObj, destroyObj, nullptr, initScaleRoutine, nullptr, compileScale, resetScale};
const fen_dnn_DnnRoutineCB kFastScale = {createObj, destroyObj, fastRecipe, initScaleRoutine, nullptr, compileScale, resetScale};
const fen_dnn_DnnRoutineCB kRevScale = {createObj, destroyObj, nullptr, initScaleRoutine, nullptr, compileRevScale, nullptr};

void install(fen_dnn_Env *env) {
  ASSERT_EQ(fen_dnn_Dnn_static_installRoutineSchema(env, "cpu"), FEN_DNN_OK);
  for (auto [type, cb] : {std::pair{"source", &kSource}, {"sink", &kSink}, {"scale", &kScale}})
    ASSERT_EQ(fen_dnn_Dnn_static_installLayerCB(env, type, cb), FEN_DNN_OK);
  ASSERT_EQ(fen_dnn_Dnn_static_installRoutineCB(env, "source", "cpu/naive", &kNullRoutine), FEN_DNN_OK);
  ASSERT_EQ(fen_dnn_Dnn_static_installRoutineCB(env, "sink", "cpu/naive", &kNullRoutine), FEN_DNN_OK);
  ASSERT_EQ(fen_dnn_Dnn_static_installRoutineCB(env, "scale", "cpu/naive", &kNaiveScale), FEN_DNN_OK);
  ASSERT_EQ(fen_dnn_Dnn_static_installRoutineCB(env, "scale", "cpu/fast", &kFastScale), FEN_DNN_OK);
  ASSERT_EQ(fen_dnn_Dnn_static_installRoutineCB(env, "scale", "cpu/naive/rev", &kRevScale), FEN_DNN_OK);
}

constexpr int32_t kShape[3] = {2, 3, 4};
constexpr int32_t kChannels = 4;
constexpr int32_t kCount = 2 * 3 * 4;

fen_dnn_Tensor *floatWeight(fen_dnn_Dnn *dnn, std::vector<float> values) {
  fen_dnn_Tensor *t = fen_dnn_Dnn_addTensor(dnn, nullptr);
  const int32_t n = (int32_t)values.size();
  EXPECT_EQ(fen_dnn_Tensor_format(t, FEN_DNN_DTYPE_FLOAT32, 1, &n), FEN_DNN_OK);
  memcpy(t->data, values.data(), values.size() * sizeof(float));
  return t;
}

void bind(fen_dnn_DnnLayer *l, const char *name, fen_dnn_Tensor *t) {
  ASSERT_NE(fen_dnn_DnnLayer_setWeightP(l, name, t), nullptr);
  if (t) fen_dnn_TensorMgr_destroyTensor(l->net->dnn->mgr, t);  // the layer holds its own reference
}

// Net "main": in -> s1 -> s2 -> out; net "tail": a source fed by main's
// sink through a pipe, an anonymous scale and a sink. s2 carries a
// per-channel qint8 weight with a value range and a weight declared
// without data.
void buildNetwork(fen_dnn_Dnn *dnn) {
  fen_dnn_DnnNet *net = fen_dnn_Dnn_addNet(dnn, "main");
  fen_dnn_DnnLayer *in = fen_dnn_DnnNet_addLayer(net, "in", "source");
  ASSERT_NE(in, nullptr);
  ASSERT_EQ(fen_dnn_Params_addInt32s(&in->params, "shape", 3, kShape), FEN_DNN_OK);
  fen_dnn_DnnLayer *s1 = fen_dnn_DnnNet_addLayer(net, "s1", "scale");
  fen_dnn_DnnLayer *s2 = fen_dnn_DnnNet_addLayer(net, "s2", "scale");
  fen_dnn_DnnLayer *out = fen_dnn_DnnNet_addLayer(net, "out", "sink");
  ASSERT_TRUE(s1 && s2 && out);
  bind(s1, "w", floatWeight(dnn, {0.5f, -1.0f, 2.0f, 3.25f}));
  bind(s1, "b", floatWeight(dnn, {1.0f, 0.0f, -2.5f, 0.125f}));
  bind(s2, "w", floatWeight(dnn, {-0.75f, 4.0f, 1.5f, 0.0625f}));
  bind(s2, "b", floatWeight(dnn, {0.0f, 7.0f, -1.0f, 2.0f}));
  fen_dnn_Tensor *q = fen_dnn_Dnn_addTensor(dnn, nullptr);
  const int32_t qshape[2] = {3, 2};
  ASSERT_EQ(fen_dnn_Tensor_format(q, FEN_DNN_DTYPE_QINT8, 2, qshape), FEN_DNN_OK);
  ASSERT_EQ(fen_dnn_Tensor_initQuant(q, FEN_DNN_QMODE_PER_CHANNEL_SYMMETRIC, 1), FEN_DNN_OK);
  q->quants[0] = {0.25f, 0.0f, 0};
  q->quants[1] = {0.5f, 1.5f, -3};
  for (int i = 0; i < 6; ++i) ((int8_t *)q->data)[i] = (int8_t)(i * 37 - 100);
  q->has_minv = 1;
  q->minv = -3.5f;
  bind(s2, "q", q);
  bind(s2, "declared", nullptr);
  ASSERT_EQ(fen_dnn_Params_addReal(&s2->params, "alpha", 0.1), FEN_DNN_OK);
  ASSERT_EQ(fen_dnn_Params_addText(&s2->params, "mode", "x'y"), FEN_DNN_OK);
  ASSERT_EQ(fen_dnn_DnnLayer_setRoutineDesc(s2, "cpu/naive"), FEN_DNN_OK);
  s2->routine_desc_mode = FEN_DNN_ROUTINE_DESC_MODE_EXACT;

  fen_dnn_DnnNet *tail = fen_dnn_Dnn_addNet(dnn, "tail");
  fen_dnn_DnnLayer *piped = fen_dnn_DnnNet_addLayer(tail, "in", "source");
  fen_dnn_DnnLayer *anon = fen_dnn_DnnNet_addLayer(tail, nullptr, "scale");
  ASSERT_TRUE(piped && anon && fen_dnn_DnnNet_addLayer(tail, "out", "sink"));
  ASSERT_EQ(fen_dnn_Params_addInt32s(&piped->params, "shape", 3, kShape), FEN_DNN_OK);
  piped->pipe_sender = out;
  bind(anon, "w", floatWeight(dnn, {1, 1, 1, 1}));
  bind(anon, "b", floatWeight(dnn, {0, 0, 0, 0}));
}

std::vector<float> inputValues() {
  std::vector<float> v(kCount);
  for (int i = 0; i < kCount; ++i) v[i] = (float)(i % 7) * 0.75f - 2.0f;
  return v;
}

// Brute force of main: two scales in a row.
std::vector<float> expectedOutput() {
  const float w1[4] = {0.5f, -1.0f, 2.0f, 3.25f}, b1[4] = {1.0f, 0.0f, -2.5f, 0.125f};
  const float w2[4] = {-0.75f, 4.0f, 1.5f, 0.0625f}, b2[4] = {0.0f, 7.0f, -1.0f, 2.0f};
  std::vector<float> v = inputValues();
  for (int i = 0; i < kCount; ++i) {
    int c = i % kChannels;
    v[i] = (v[i] * w1[c] + b1[c]) * w2[c] + b2[c];
  }
  return v;
}

// Every layer of every net the network owns, by full name.
fen_dnn_DnnLayer *layerNamed(fen_dnn_Dnn *dnn, const char *full_name) {
  const fen_dnn_Array *nets = fen_dnn_Dnn_getOwnedNets(dnn);
  for (int32_t n = 0; n < nets->length; ++n) {
    const fen_dnn_DnnNet *net = (const fen_dnn_DnnNet *)nets->items[n];
    for (int32_t i = 0; i < net->layers.length; ++i) {
      auto *l = (fen_dnn_DnnLayer *)net->layers.items[i];
      if (strcmp(l->full_name, full_name) == 0) return l;
    }
  }
  return nullptr;
}

// Compiles, feeds the input and runs; the main net's output values.
std::vector<float> runForward(fen_dnn_Dnn *dnn) {
  EXPECT_EQ(fen_dnn_Dnn_compile(dnn), FEN_DNN_OK);
  fen_dnn_Tensor *in = fen_dnn_DnnLayer_getOutput(layerNamed(dnn, "main.in"), 0);
  fen_dnn_Tensor *out = fen_dnn_DnnLayer_getOutput(layerNamed(dnn, "main.s2"), 0);
  if (!in || !out || !in->data || !out->data) {
    ADD_FAILURE() << "no input or output buffer";
    return {};
  }
  std::vector<float> v = inputValues();
  memcpy(in->data, v.data(), v.size() * sizeof(float));
  EXPECT_EQ(fen_dnn_Dnn_forward(dnn), FEN_DNN_OK);
  const float *o = (const float *)out->data;
  return std::vector<float>(o, o + out->num);
}

// In-memory files.
struct Bytes {
  fen_dnn_ByteArray array;
  explicit Bytes(fen_dnn_Env *env) { fen_dnn_construct_ByteArray(&array, env); }
  ~Bytes() { fen_dnn_ByteArray_cleanup(&array); }
  std::vector<uint8_t> vector() const { return std::vector<uint8_t>(array.data, array.data + array.length); }
};

template <typename WriteFn>
std::vector<uint8_t> writeBytes(fen_dnn_Env *env, WriteFn write, fen_dnn_Result expect = FEN_DNN_OK) {
  Bytes bytes(env);
  fen_dnn_OStreamByteArray out;
  fen_dnn_construct_OStreamByteArray(&out, env);
  fen_dnn_OStreamByteArray_open(&out, &bytes.array);
  EXPECT_EQ(write(&out.base), expect);
  fen_dnn_OStreamByteArray_close(&out);
  fen_dnn_OStreamByteArray_cleanup(&out);
  return bytes.vector();
}

// A stream over a copy of file, open while the object lives.
struct ReadStream {
  std::vector<uint8_t> file;
  fen_dnn_ByteArray array;
  fen_dnn_IStreamByteArray in;
  ReadStream(fen_dnn_Env *env, std::vector<uint8_t> bytes) : file(std::move(bytes)) {
    // As the face corrector opens its embedded models: the bytes borrowed
    // as the array's block, then sized.
    fen_dnn_construct_ByteArray(&array, env);
    fen_dnn_ByteArray_init(&array, (int64_t)file.size(), file.data());
    fen_dnn_ByteArray_resize(&array, (int64_t)file.size());
    fen_dnn_construct_IStreamByteArray(&in, env);
    fen_dnn_IStreamByteArray_open(&in, &array);
  }
  ~ReadStream() {
    fen_dnn_IStreamByteArray_close(&in);
    fen_dnn_IStreamByteArray_cleanup(&in);
    fen_dnn_ByteArray_cleanup(&array);
  }
  fen_dnn_IStream *get() { return &in.base; }
};


std::vector<uint8_t> writeNetwork(fen_dnn_Env *env, fen_dnn_Dnn *dnn, const BoxVariant &m) {
  return writeBytes(env, [&](fen_dnn_OStream *out) {
    return fen_dnn_Dnn_write(dnn, out, m.secret, m.password, passwordLength(m.password));
  });
}

class DnnFile : public ::testing::Test {
 protected:
  void SetUp() override {
    install(env.get());
    fen_dnn_construct_Dnn(&built, env.get());
    buildNetwork(&built);
    fen_dnn_construct_Dnn(&read, env.get());
  }
  void TearDown() override {
    EXPECT_EQ(fen_dnn_Dnn_cleanup(&read), FEN_DNN_OK);
    EXPECT_EQ(fen_dnn_Dnn_cleanup(&built), FEN_DNN_OK);
  }
  DnnTestEnv env{8 << 20};
  fen_dnn_Dnn built, read;
};

TEST_F(DnnFile, NetworkWrittenAndReadRunsForwardIdentically) {
  std::vector<float> expect = runForward(&built);
  ASSERT_EQ(expect, expectedOutput());
  for (const BoxVariant &m : kBoxVariants) {
    for (int lazy : {0, 1}) {
      SCOPED_TRACE(std::string(m.label) + (lazy ? ", lazy" : ""));
      ReadStream file(env.get(), writeNetwork(env.get(), &built, m));
      ASSERT_EQ(fen_dnn_Dnn_read(&read, file.get(), m.password, passwordLength(m.password), lazy), FEN_DNN_OK);
      EXPECT_EQ(read.secret, m.secret ? 1 : 0);
      // A secret network lists no nets and finds none by name.
      EXPECT_EQ(read.nets.length, m.secret ? 0 : 2);
      EXPECT_EQ(fen_dnn_Dnn_findNet(&read, "main") != nullptr, !m.secret);
      fen_dnn_Tensor *w = fen_dnn_DnnLayer_findWeight(layerNamed(&read, "main.s1"), "w");
      ASSERT_NE(w, nullptr);
      EXPECT_EQ(w->bufs[0]->loaded, lazy ? 0 : 1);
      EXPECT_EQ(runForward(&read), expect);
      EXPECT_EQ(read.chained_nets.length, 2);
      // Lazily stored weights were loaded by the run.
      EXPECT_EQ(w->bufs[0]->loaded, 1);
      EXPECT_EQ((read.store != nullptr), lazy == 1);
      ASSERT_EQ(fen_dnn_Dnn_cleanup(&read), FEN_DNN_OK);
      fen_dnn_construct_Dnn(&read, env.get());
    }
  }
}

// A routine asks s1 for "w" in the layout "float32_rev". A storable layout
// is stored in place of the weight's data and read back as a kept set,
// which the routine finds after reading and after unparsing; one whose
// flag is cleared leaves the weight's own data in the file.
TEST_F(DnnFile, StorableWeightLayoutsReplaceTheWeightsData) {
  for (int32_t storable : {1, 0}) {
    SCOPED_TRACE(storable ? "storable" : "not storable");
    g_rev_storable = storable;
    fen_dnn_Dnn tuned;
    fen_dnn_construct_Dnn(&tuned, env.get());
    buildNetwork(&tuned);
    ASSERT_EQ(fen_dnn_DnnLayer_setRoutineDesc(layerNamed(&tuned, "main.s1"), "cpu/naive/rev"), FEN_DNN_OK);
    ASSERT_EQ(runForward(&tuned), expectedOutput());
    for (int32_t lazy : {0, 1}) {
      ReadStream file(env.get(), writeNetwork(env.get(), &tuned, kBoxVariants[lazy]));
      fen_dnn_Dnn back;
      fen_dnn_construct_Dnn(&back, env.get());
      ASSERT_EQ(fen_dnn_Dnn_read(&back, file.get(), kBoxVariants[lazy].password, passwordLength(kBoxVariants[lazy].password), lazy),
                FEN_DNN_OK);
      fen_dnn_DnnLayer *s1 = layerNamed(&back, "main.s1");
      fen_dnn_Tensor *w = fen_dnn_DnnLayer_findWeight(s1, "w");
      ASSERT_NE(w, nullptr);
      EXPECT_EQ(w->num, kChannels);
      EXPECT_EQ(w->data == nullptr, storable == 1);
      ASSERT_EQ(s1->optimized.length, storable);
      if (storable) {
        const fen_dnn_Tensors *set = (const fen_dnn_Tensors *)s1->optimized.items[0];
        EXPECT_STREQ(fen_dnn_String_getText(&set->layout), "float32_rev");
        EXPECT_EQ(set->kept, 1);
        EXPECT_EQ(set->base, w);
        ASSERT_EQ(fen_dnn_Tensors_getCount(set), 1);
      }
      EXPECT_EQ(runForward(&back), expectedOutput());
      ASSERT_EQ(fen_dnn_DnnNet_unparse(layerNamed(&back, "main.s1")->net), FEN_DNN_OK);
      EXPECT_EQ(s1->optimized.length, storable);
      EXPECT_EQ(runForward(&back), expectedOutput());
      // Written again, the kept layout is stored again.
      const BoxVariant &m = kBoxVariants[lazy];
      ReadStream again(env.get(), writeNetwork(env.get(), &back, m));
      fen_dnn_Dnn twice;
      fen_dnn_construct_Dnn(&twice, env.get());
      ASSERT_EQ(fen_dnn_Dnn_read(&twice, again.get(), m.password, passwordLength(m.password), 0), FEN_DNN_OK);
      EXPECT_EQ(runForward(&twice), expectedOutput());
      EXPECT_EQ(fen_dnn_Dnn_cleanup(&twice), FEN_DNN_OK);
      EXPECT_EQ(fen_dnn_Dnn_cleanup(&back), FEN_DNN_OK);
    }
    EXPECT_EQ(fen_dnn_Dnn_cleanup(&tuned), FEN_DNN_OK);
  }
  g_rev_storable = 1;
}

TEST_F(DnnFile, StructureSurvivesTheFile) {
  ReadStream file(env.get(), writeNetwork(env.get(), &built, kBoxVariants[0]));
  ASSERT_EQ(fen_dnn_Dnn_read(&read, file.get(), nullptr, 0, 0), FEN_DNN_OK);
  for (const char *name : {"main.in", "main.s1", "main.s2", "main.out", "tail.in", "tail.", "tail.out"}) {
    SCOPED_TRACE(name);
    fen_dnn_DnnLayer *a = layerNamed(&built, name), *b = layerNamed(&read, name);
    ASSERT_TRUE(a && b);
    EXPECT_STREQ(a->type, b->type);
    EXPECT_EQ(a->anonymous, b->anonymous);
    EXPECT_TRUE(fen_dnn_Params_equals(&a->params, &b->params));
    EXPECT_STREQ(a->routine_desc, b->routine_desc);
    EXPECT_EQ(a->routine_desc_mode, b->routine_desc_mode);
    ASSERT_EQ(a->input_num, b->input_num);
    for (int32_t i = 0; i < a->input_num; ++i) {
      ASSERT_EQ(a->inputs[i].from == nullptr, b->inputs[i].from == nullptr);
      if (a->inputs[i].from) EXPECT_STREQ(a->inputs[i].from->full_name, b->inputs[i].from->full_name);
      EXPECT_EQ(a->inputs[i].from_index, b->inputs[i].from_index);
      EXPECT_EQ(a->inputs[i].implicit, b->inputs[i].implicit);
    }
    ASSERT_EQ(a->weights.length, b->weights.length);
  }
  fen_dnn_DnnLayer *piped = layerNamed(&read, "tail.in");
  ASSERT_NE(piped->pipe_sender, nullptr);
  EXPECT_STREQ(piped->pipe_sender->full_name, "main.out");
  fen_dnn_DnnLayer *s2 = layerNamed(&read, "main.s2");
  EXPECT_EQ(fen_dnn_DnnLayer_findWeight(s2, "declared"), nullptr);
  const fen_dnn_Tensor *q = fen_dnn_DnnLayer_findWeight(s2, "q"), *q0 = fen_dnn_DnnLayer_findWeight(layerNamed(&built, "main.s2"), "q");
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->dtype, FEN_DNN_DTYPE_QINT8);
  EXPECT_TRUE(fen_dnn_Tensor_isShapeOf(q, 2, q0->shape));
  EXPECT_EQ(q->qmode, FEN_DNN_QMODE_PER_CHANNEL_SYMMETRIC);
  EXPECT_EQ(q->quant_axis, 1);
  ASSERT_EQ(q->quant_num, 2);
  EXPECT_EQ(memcmp(q->quants, q0->quants, 2 * sizeof(fen_dnn_Quant)), 0);
  EXPECT_EQ(q->has_minv, 1);
  EXPECT_EQ(q->has_maxv, 0);
  EXPECT_EQ(q->minv, -3.5f);
  EXPECT_EQ(memcmp(q->data, q0->data, 6), 0);
  // Written again, the file is the same.
  EXPECT_EQ(writeNetwork(env.get(), &read, kBoxVariants[0]), file.file);
}

TEST_F(DnnFile, DamagedFilesAreRefusedAndLeaveTheNetworkEmpty) {
  const BoxVariant &m = kBoxVariants[2];
  std::vector<uint8_t> good = writeNetwork(env.get(), &built, m);
  struct Case {
    const char *what;
    std::vector<uint8_t> bytes;
    const char *password;
  };
  std::vector<Case> cases = {{"wrong password", good, "open sesamE"}, {"no password", good, nullptr}};
  for (size_t cut : {size_t(0), size_t(23), good.size() / 2, good.size() - 1})
    cases.push_back({"truncated", std::vector<uint8_t>(good.begin(), good.begin() + (long)cut), m.password});
  for (size_t at : {size_t(3), size_t(40), good.size() / 3, good.size() - 5}) {
    std::vector<uint8_t> flipped = good;
    flipped[at] ^= 0x10;
    cases.push_back({"bit flipped", flipped, m.password});
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(c.bytes.size()) + " bytes");
    ReadStream file(env.get(), c.bytes);
    EXPECT_EQ(fen_dnn_Dnn_read(&read, file.get(), c.password, passwordLength(c.password), 1), FEN_DNN_ERROR_IO);
    EXPECT_EQ(fen_dnn_Dnn_getOwnedNets(&read)->length, 0);
    EXPECT_EQ(read.secret, 0);
    EXPECT_EQ(read.store, nullptr);
  }
  // The same network object then reads the good file.
  ReadStream file(env.get(), good);
  ASSERT_EQ(fen_dnn_Dnn_read(&read, file.get(), m.password, passwordLength(m.password), 0), FEN_DNN_OK);
  EXPECT_EQ(runForward(&read), expectedOutput());
}

TEST_F(DnnFile, ReadAndWriteRefuseWhatTheyCannotDo) {
  std::vector<uint8_t> plain = writeNetwork(env.get(), &built, kBoxVariants[0]);
  {
    // A network that has nets already.
    ReadStream file(env.get(), plain);
    EXPECT_EQ(fen_dnn_Dnn_read(&built, file.get(), nullptr, 0, 0), FEN_DNN_ERROR_STATE);
  }
  {
    // An engine without the "scale" type.
    DnnTestEnv other(4 << 20);
    ASSERT_EQ(fen_dnn_Dnn_static_installLayerCB(other.get(), "source", &kSource), FEN_DNN_OK);
    ASSERT_EQ(fen_dnn_Dnn_static_installLayerCB(other.get(), "sink", &kSink), FEN_DNN_OK);
    fen_dnn_Dnn dnn;
    fen_dnn_construct_Dnn(&dnn, other.get());
    ReadStream file(other.get(), plain);
    EXPECT_EQ(fen_dnn_Dnn_read(&dnn, file.get(), nullptr, 0, 0), FEN_DNN_ERROR_UNSUPPORTED);
    EXPECT_EQ(dnn.nets.length, 0);
    EXPECT_EQ(fen_dnn_Dnn_cleanup(&dnn), FEN_DNN_OK);
  }
  // A password on a plain file; a secret network written plain.
  writeBytes(env.get(), [&](fen_dnn_OStream *out) { return fen_dnn_Dnn_write(&built, out, 0, "pw", 2); }, FEN_DNN_ERROR_PARAM);
  ReadStream file(env.get(), writeNetwork(env.get(), &built, kBoxVariants[1]));
  ASSERT_EQ(fen_dnn_Dnn_read(&read, file.get(), nullptr, 0, 0), FEN_DNN_OK);
  writeBytes(env.get(), [&](fen_dnn_OStream *out) { return fen_dnn_Dnn_write(&read, out, 0, nullptr, 0); }, FEN_DNN_ERROR_STATE);
  EXPECT_FALSE(writeNetwork(env.get(), &read, kBoxVariants[2]).empty());
}

// Recipes.
fen_dnn_Result tuningRecipe(fen_dnn_DnnRecipe *recipe) {
  fen_dnn_Params params;
  fen_dnn_construct_Params(&params, recipe->env);
  fen_dnn_Result ret = fen_dnn_Params_fromText(&params, "{'tile': 9}");
  ret |= fen_dnn_DnnRecipe_add(recipe, "main.s1", "cpu/naive", nullptr);
  ret |= fen_dnn_DnnRecipe_add(recipe, "main.s2", "cpu/fast", &params);
  fen_dnn_Params_cleanup(&params);
  return ret;
}

TEST_F(DnnFile, RecipeWrittenReadAndAppliedBindsItsRoutines) {
  fen_dnn_DnnRecipe recipe, loaded;
  fen_dnn_construct_DnnRecipe(&recipe, env.get());
  fen_dnn_construct_DnnRecipe(&loaded, env.get());
  ASSERT_EQ(tuningRecipe(&recipe), FEN_DNN_OK);
  // Without a recipe: s1 gets the fast routine by default, s2 asks for naive.
  ASSERT_EQ(fen_dnn_Dnn_compile(&built), FEN_DNN_OK);
  EXPECT_STREQ(fen_dnn_Dnn_getRoutine(&built, layerNamed(&built, "main.s1"))->desc.level, "fast");
  EXPECT_STREQ(fen_dnn_Dnn_getRoutine(&built, layerNamed(&built, "main.s2"))->desc.level, "naive");
  for (const BoxVariant &m : {kBoxVariants[0], kBoxVariants[2]}) {
    SCOPED_TRACE(m.label);
    ReadStream file(env.get(), writeBytes(env.get(), [&](fen_dnn_OStream *out) {
      return fen_dnn_DnnRecipe_write(&recipe, out, m.secret, m.password, passwordLength(m.password));
    }));
    ASSERT_EQ(fen_dnn_DnnRecipe_read(&loaded, file.get(), m.password, passwordLength(m.password)), FEN_DNN_OK);
  }
  ASSERT_EQ(loaded.entries.length, 2);
  const fen_dnn_DnnRecipeEntry *e = fen_dnn_DnnRecipe_find(&loaded, "main.s2");
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->routine, "cpu/fast");
  EXPECT_TRUE(fen_dnn_Params_equals(&e->params, &fen_dnn_DnnRecipe_find(&recipe, "main.s2")->params));

  ASSERT_EQ(fen_dnn_Dnn_tune(&built, &loaded), FEN_DNN_OK);
  EXPECT_EQ(built.tuned, 1);
  EXPECT_EQ(fen_dnn_Dnn_getRoutine(&built, layerNamed(&built, "main.s1")), nullptr);  // uncompiled
  // A general request after tuning keeps the recipe's choice, with a warning.
  env.lines().clear();
  EXPECT_EQ(fen_dnn_DnnLayer_setRoutineDesc(layerNamed(&built, "main.s1"), "cpu/fast"), FEN_DNN_OK);
  EXPECT_TRUE(env.logged("fen_dnn_DnnLayer_setRoutineDesc(): ignored because s1 (scale) is already tuned.\n"));
  EXPECT_EQ(runForward(&built), expectedOutput());
  fen_dnn_DnnRoutine *r1 = fen_dnn_Dnn_getRoutine(&built, layerNamed(&built, "main.s1"));
  fen_dnn_DnnRoutine *r2 = fen_dnn_Dnn_getRoutine(&built, layerNamed(&built, "main.s2"));
  ASSERT_TRUE(r1 && r2);
  EXPECT_STREQ(r1->desc.level, "naive");
  EXPECT_STREQ(r2->desc.level, "fast");
  EXPECT_EQ(fen_dnn_Param_getReal(fen_dnn_Params_find(&r2->params, "tile")), 9.0);
  fen_dnn_DnnRecipe_cleanup(&loaded);
  fen_dnn_DnnRecipe_cleanup(&recipe);
}

TEST_F(DnnFile, RecipeRefusals) {
  fen_dnn_DnnRecipe recipe, loaded;
  fen_dnn_construct_DnnRecipe(&recipe, env.get());
  fen_dnn_construct_DnnRecipe(&loaded, env.get());
  ASSERT_EQ(tuningRecipe(&recipe), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_DnnRecipe_add(&recipe, "main.s1", "/naive", nullptr), FEN_DNN_ERROR_PARAM);
  std::vector<uint8_t> good = writeBytes(env.get(), [&](fen_dnn_OStream *out) {
    return fen_dnn_DnnRecipe_write(&recipe, out, 1, "pw", 2);
  });
  ASSERT_EQ(fen_dnn_DnnRecipe_add(&loaded, "kept", "cpu", nullptr), FEN_DNN_OK);
  std::vector<uint8_t> cut(good.begin(), good.end() - 9);
  for (auto [bytes, password] : {std::pair{good, "pW"}, {good, (const char *)nullptr}, {cut, "pw"}}) {
    ReadStream file(env.get(), bytes);
    EXPECT_EQ(fen_dnn_DnnRecipe_read(&loaded, file.get(), password, passwordLength(password)), FEN_DNN_ERROR_IO);
    ASSERT_EQ(loaded.entries.length, 1);  // unchanged
  }
  // A network file is not a recipe.
  ReadStream network(env.get(), writeNetwork(env.get(), &built, kBoxVariants[0]));
  EXPECT_EQ(fen_dnn_DnnRecipe_read(&loaded, network.get(), nullptr, 0), FEN_DNN_ERROR_IO);

  // A recipe naming a missing layer changes nothing.
  ASSERT_EQ(fen_dnn_DnnRecipe_add(&recipe, "main.nowhere", "cpu/naive", nullptr), FEN_DNN_OK);
  env.lines().clear();
  EXPECT_EQ(fen_dnn_Dnn_tune(&built, &recipe), FEN_DNN_ERROR_PARAM);
  EXPECT_TRUE(env.logged("fen_dnn_Dnn_tune(): no layer 'main.nowhere' in the network.\n"));
  EXPECT_EQ(built.tuned, 0);
  EXPECT_STREQ(layerNamed(&built, "main.s1")->routine_desc, "");
  fen_dnn_DnnRecipe_cleanup(&loaded);
  fen_dnn_DnnRecipe_cleanup(&recipe);
}

TEST_F(DnnFile, SecretNetworkIsTunedThroughItsHiddenNets) {
  ReadStream file(env.get(), writeNetwork(env.get(), &built, kBoxVariants[1]));
  ASSERT_EQ(fen_dnn_Dnn_read(&read, file.get(), nullptr, 0, 0), FEN_DNN_OK);
  fen_dnn_DnnRecipe recipe;
  fen_dnn_construct_DnnRecipe(&recipe, env.get());
  ASSERT_EQ(tuningRecipe(&recipe), FEN_DNN_OK);
  ASSERT_EQ(fen_dnn_Dnn_tune(&read, &recipe), FEN_DNN_OK);
  EXPECT_EQ(runForward(&read), expectedOutput());
  EXPECT_STREQ(fen_dnn_Dnn_getRoutine(&read, layerNamed(&read, "main.s1"))->desc.level, "naive");
  fen_dnn_DnnRecipe_cleanup(&recipe);
}

TEST_F(DnnFile, NetResetCompilesFirstAndResetsItsRoutinesInOrder) {
  const fen_dnn_Array &nets = built.nets;
  g_resets.clear();
  ASSERT_EQ(fen_dnn_DnnNet_reset((fen_dnn_DnnNet *)nets.items[0]), FEN_DNN_OK);
  EXPECT_EQ(built.state, FEN_DNN_DNN_LAYER_STATE_COMPILED);
  // Compiling reset every routine once; the net's own reset then runs its two.
  std::vector<std::string> own(g_resets.end() - 2, g_resets.end());
  EXPECT_EQ(own, (std::vector<std::string>{"main.s1", "main.s2"}));
  g_resets.clear();
  ASSERT_EQ(fen_dnn_DnnNet_reset((fen_dnn_DnnNet *)nets.items[1]), FEN_DNN_OK);
  EXPECT_EQ(g_resets, (std::vector<std::string>{"tail."}));
  // A network that cannot compile: the failure, then a failed network.
  fen_dnn_DnnLayer *s1 = layerNamed(&built, "main.s1");
  s1->routine_desc_mode = FEN_DNN_ROUTINE_DESC_MODE_EXACT;
  ASSERT_EQ(fen_dnn_DnnLayer_setRoutineDesc(s1, "cpu:qint8/naive"), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_DnnNet_reset((fen_dnn_DnnNet *)nets.items[0]), FEN_DNN_ERROR_STATE);
  EXPECT_EQ(built.failed, 1);
  EXPECT_EQ(fen_dnn_DnnNet_reset((fen_dnn_DnnNet *)nets.items[0]), FEN_DNN_ERROR_STATE);
}

TEST_F(DnnFile, ChangingACompiledNetworkUncompilesIt) {
  ASSERT_EQ(runForward(&built), expectedOutput());
  // The plan referred to the removed layer: the next run plans anew.
  fen_dnn_DnnNet *tail = (fen_dnn_DnnNet *)built.nets.items[1];
  ASSERT_EQ(fen_dnn_DnnNet_removeLayer(tail, layerNamed(&built, "tail.out")), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_Dnn_getRoutine(&built, layerNamed(&built, "main.s1")), nullptr);
  EXPECT_EQ(runForward(&built), expectedOutput());
  // So does a layer added after compiling.
  fen_dnn_DnnLayer *extra = fen_dnn_DnnNet_addLayer(tail, "again", "sink");
  ASSERT_NE(extra, nullptr);
  EXPECT_EQ(fen_dnn_Dnn_getRoutine(&built, layerNamed(&built, "main.s1")), nullptr);
  EXPECT_EQ(runForward(&built), expectedOutput());
  EXPECT_NE(fen_dnn_Dnn_getRoutine(&built, extra), nullptr);
}

// The file the face corrector's network generator wrote at build time.
std::vector<uint8_t> faceNetworkFile(const char *name) {
  const char *dir = getenv("FEN_TEST_BINARY_DIR");
  std::vector<uint8_t> bytes;
  if (FILE *f = fopen((std::string(dir ? dir : ".") + "/face_networks/" + name).c_str(), "rb")) {
    int c;
    while ((c = fgetc(f)) != EOF) bytes.push_back((uint8_t)c);
    fclose(f);
  }
  return bytes;
}

// One of them read and compiled; forward over an RGB image (0..255 per
// channel, 64 x 64) gives the output values.
struct FaceNetwork {
  DnnTestEnv env{16 << 20};
  fen_dnn_Dnn dnn;
  explicit FaceNetwork(const char *name) {
    EXPECT_EQ(fen_dnn_init_Dnn(env.get()), FEN_DNN_OK);
    fen_dnn_construct_Dnn(&dnn, env.get());
    std::vector<uint8_t> bytes = faceNetworkFile(name);
    EXPECT_FALSE(bytes.empty()) << name;
    ReadStream file(env.get(), bytes);
    EXPECT_EQ(fen_dnn_Dnn_read(&dnn, file.get(), nullptr, 0, 0), FEN_DNN_OK);
    EXPECT_EQ(fen_dnn_Dnn_compile(&dnn), FEN_DNN_OK);
  }
  ~FaceNetwork() { EXPECT_EQ(fen_dnn_Dnn_cleanup(&dnn), FEN_DNN_OK); }
  std::vector<float> forward(const std::vector<float> &rgb) {
    fen_dnn_Tensor *in = fen_dnn_DnnLayer_getOutput(layerNamed(&dnn, "face.in"), 0);
    const fen_dnn_Tensor *out = fen_dnn_DnnLayer_getInput(layerNamed(&dnn, "face.out"), 0);
    if (in == nullptr || out == nullptr || (size_t)in->num != rgb.size()) {
      ADD_FAILURE() << "input shape";
      return {};
    }
    memcpy(in->data, rgb.data(), rgb.size() * sizeof(float));
    EXPECT_EQ(fen_dnn_Dnn_forward(&dnn), FEN_DNN_OK);
    return std::vector<float>((const float *)out->data, (const float *)out->data + out->num);
  }
};

constexpr int kFaceSize = 64;
const float kSkin[3] = {208, 158, 135};

// The skin marker the networks compute: above 0 for skin tones.
double skinMark(const float *p) { return 0.2 * (p[0] - p[1]) + 0.1 * (p[1] - p[2]) - 5.0; }

// Grey (luma noise) with a skin-coloured disc at (cx, cy) of radius r.
std::vector<float> discImage(double cx, double cy, double r) {
  std::vector<float> rgb((size_t)kFaceSize * kFaceSize * 3);
  uint32_t seed = 5;
  for (int y = 0; y < kFaceSize; ++y)
    for (int x = 0; x < kFaceSize; ++x) {
      float *p = &rgb[((size_t)y * kFaceSize + x) * 3];
      seed = seed * 1664525u + 1013904223u;
      const bool in = hypot(x + 0.5 - cx, y + 0.5 - cy) <= r;
      for (int c = 0; c < 3; ++c) p[c] = in ? kSkin[c] : (float)(seed >> 24);
    }
  return rgb;
}

// Segmentation: face minus background score is the skin mark at every
// pixel of full-range colour noise, at least 7 on the skin disc (mask 255)
// and -5 on greys (mask 0).
TEST(FaceNetworks, SegmentationScoresSkinAgainstBackground) {
  FaceNetwork seg("face_segmentation.box");
  std::vector<float> rgb = discImage(40, 44, 12);
  uint32_t seed = 9;
  for (size_t i = 0; i < rgb.size() / 2; ++i) {  // top half: colour noise
    seed = seed * 1664525u + 1013904223u;
    rgb[i] = (float)(seed >> 24);
  }
  const std::vector<float> out = seg.forward(rgb);
  ASSERT_EQ(out.size(), rgb.size() / 3 * 2);
  int skin = 0, grey = 0;
  for (size_t i = 0; i < out.size() / 2; ++i) {
    const float *p = &rgb[3 * i];
    const double d = out[2 * i + 1] - out[2 * i];
    ASSERT_NEAR(d, skinMark(p), 1e-3 * (1 + fabs(d))) << i;
    if (i >= out.size() / 4 && p[0] == kSkin[0] && p[1] == kSkin[1]) {
      EXPECT_GT(d, 7.0);
      ++skin;
    } else if (p[0] == p[1] && p[1] == p[2]) {
      EXPECT_NEAR(d, -5.0, 1e-4);
      ++grey;
    }
  }
  EXPECT_GT(skin, 150);
  EXPECT_GT(grey, 1500);
}

// Detection: one record, class 2, score 20 x the disc's share of the
// frame, and the disc's box within a grid cell's quarter; nothing (score
// 0, finite box) on a frame of greys.
TEST(FaceNetworks, DetectionReportsTheMarkedRegion) {
  FaceNetwork det("face_detection.box");
  const struct {
    double cx, cy, r;
  } discs[] = {{40, 24, 12}, {20, 44, 8}, {32, 32, 20}};
  for (const auto &d : discs) {
    SCOPED_TRACE(d.cx);
    const std::vector<float> out = det.forward(discImage(d.cx, d.cy, d.r));
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(out[0], 2.0f);
    EXPECT_NEAR(out[1], 20 * M_PI * d.r * d.r / (kFaceSize * kFaceSize), 0.05 * out[1]);
    const double want[4] = {d.cx - d.r, d.cy - d.r, d.cx + d.r, d.cy + d.r};
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(out[2 + k] * kFaceSize, want[k], 1.0) << k;
  }
  const std::vector<float> none = det.forward(discImage(0, 0, -1));
  ASSERT_EQ(none.size(), 6u);
  EXPECT_EQ(none[1], 0.0f);
  for (float v : none) EXPECT_TRUE(std::isfinite(v));
}

}  // namespace
