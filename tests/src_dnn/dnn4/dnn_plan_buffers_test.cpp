// The planner's buffers: outputs whose lives do not overlap share memory
// (six chained 1 MiB layers take two buffers) and the peak is reported;
// static works keep their own; a layer that reuses a buffer runs only
// after every reader of the earlier content, also on parallel branches;
// an output shared in place keeps its own range; a quantised output with
// known bounds is quantised at compile; immutable layers are computed at
// parse time so that consumers read them in their init; routines sized by
// the worker count at init are bound again when the count changes.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "../core/dnn_test_env.h"
#include "dnn_test_layers.h"

namespace {

using dnn_test::addLayer;
using dnn_test::joined;

float *floats(fen_dnn_Tensor *t) { return t ? (float *)t->data : nullptr; }

TEST(DnnPlanBuffers, SixChainedMegabyteLayersShareTwoBuffers) {
  DnnTestEnv env(24 << 20);
  ASSERT_NO_FATAL_FAILURE(dnn_test::installTestLayers(env.get()));
  const int32_t kFloats = 1 << 18;  // 1 MiB of float32
  dnn_test::MainNet main(env.get());
  fen_dnn_Dnn &dnn = main.dnn;
  fen_dnn_DnnNet *net = main.net;
  fen_dnn_DnnLayer *in = addLayer(net, "in", "source", "{'shape': [262144], 'dtype': 'float32'}");
  fen_dnn_DnnLayer *chain[6];
  for (int i = 0; i < 6; ++i) chain[i] = addLayer(net, ("l" + std::to_string(i)).c_str(), "scale", "{'factor': 2, 'offset': 1, 'inplace': false}");
  fen_dnn_DnnLayer *out = addLayer(net, "out", "sink");
  ASSERT_EQ(fen_dnn_Dnn_setThreadNum(&dnn, 4), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_Dnn_getPeakMemory(&dnn), 0);
  ASSERT_EQ(fen_dnn_Dnn_compile(&dnn), FEN_DNN_OK) << joined(env.lines());
  std::set<void *> blocks;
  for (fen_dnn_DnnLayer *l : chain) blocks.insert(fen_dnn_DnnLayer_getOutputBlob(l, 0)->data);
  EXPECT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks.count(fen_dnn_DnnLayer_getOutputBlob(in, 0)->data), 0u);
  // The input (kept for the caller) and the two buffers of the chain.
  EXPECT_EQ(fen_dnn_Dnn_getPeakMemory(&dnn), 3 << 20);
  EXPECT_TRUE(env.logged("Blobs and works of the network take 3145728 bytes in 3 buffers.\n"));
  for (int32_t i = 0; i < kFloats; ++i) floats(fen_dnn_DnnLayer_getOutputBlob(in, 0))[i] = (float)(i % 100) - 50.0f;
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(fen_dnn_Dnn_forward(&dnn), FEN_DNN_OK);
    const float *got = floats(fen_dnn_DnnLayer_getInputBlob(out, 0));
    for (int32_t i = 0; i < kFloats; i += 997) {
      float v = (float)(i % 100) - 50.0f;
      for (int k = 0; k < 6; ++k) v = v * 2.0f + 1.0f;
      ASSERT_EQ(got[i], v) << i;
    }
  }
  EXPECT_EQ(fen_dnn_Dnn_uncompile(&dnn), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_Dnn_getPeakMemory(&dnn), 0);
}

// "worked": a scale whose routine declares a work of the output's size,
// static or not as its parameter says.
fen_dnn_Result initWorkedRoutine(void *o, fen_dnn_DnnRoutine *r) {
  dnn_test::initRoutine(o, r);
  const fen_dnn_Tensor *in = fen_dnn_DnnLayer_getInput(r->layer, 0);
  int32_t is_static = fen_dnn_Param_getBool(fen_dnn_Params_find(fen_dnn_DnnLayer_getParams(r->layer), "static"));
  return fen_dnn_DnnLayer_addWork(r->layer, "tmp", FEN_DNN_DTYPE_FLOAT32, in->rank, in->shape, is_static) ? FEN_DNN_OK
                                                                                                        : FEN_DNN_ERROR_MALLOC;
}
const char *workedDefaults() { return "{'factor': 1.0, 'offset': 0.0, 'inplace': false, 'static': false}"; }

TEST(DnnPlanBuffers, WorksShareMemoryUnlessStatic) {
  DnnTestEnv env(8 << 20);
  ASSERT_NO_FATAL_FAILURE(dnn_test::installTestLayers(env.get()));
  ASSERT_NO_FATAL_FAILURE(dnn_test::installType(env.get(), "worked", workedDefaults, dnn_test::initScale, "cpu/naive",
                                                 dnn_test::routine(initWorkedRoutine, dnn_test::compileScale)));
  for (bool is_static : {false, true}) {
    SCOPED_TRACE(is_static ? "static" : "not static");
    dnn_test::MainNet main(env.get());
    fen_dnn_Dnn &dnn = main.dnn;
    fen_dnn_DnnNet *net = main.net;
    addLayer(net, "in", "source", "{'shape': [1024], 'dtype': 'float32'}");
    fen_dnn_DnnLayer *worked = addLayer(net, "w", "worked", is_static ? "{'static': true}" : nullptr);
    fen_dnn_DnnLayer *a = addLayer(net, "a", "scale", "{'factor': 3, 'inplace': false}");
    fen_dnn_DnnLayer *b = addLayer(net, "b", "scale", "{'factor': 5, 'inplace': false}");
    addLayer(net, "out", "sink");
    ASSERT_EQ(fen_dnn_Dnn_compile(&dnn), FEN_DNN_OK) << joined(env.lines());
    const fen_dnn_Tensor *work = ((const fen_dnn_DnnLayerWork *)worked->works.items[0])->tensor;
    ASSERT_NE(work->data, nullptr);
    // The work lives only while its layer runs: the next output takes its memory.
    bool shared = work->data == fen_dnn_DnnLayer_getOutputBlob(a, 0)->data || work->data == fen_dnn_DnnLayer_getOutputBlob(b, 0)->data;
    EXPECT_EQ(shared, !is_static);
    EXPECT_NE(work->data, fen_dnn_DnnLayer_getOutputBlob(worked, 0)->data);
    // The input's block and two for the chain, plus the static work's own.
    EXPECT_EQ(fen_dnn_Dnn_getPeakMemory(&dnn), (is_static ? 4 : 3) * 4096);
    }
}

// "probe": a scale whose one task notes when it starts and ends.
std::atomic<int32_t> g_clock{0};
struct Span {
  int32_t start = -1, end = -1;
};
Span g_spans[8];
fen_dnn_Result probeTask(void *o, int32_t t, fen_dnn_DnnForwardArg *arg) {
  dnn_test::RoutineObj *s = (dnn_test::RoutineObj *)o;
  int32_t id = (int32_t)fen_dnn_Param_getReal(fen_dnn_Params_find(fen_dnn_DnnLayer_getParams(s->layer), "id"));
  g_spans[id].start = g_clock.fetch_add(1);
  // Enough work that an unordered neighbour would overlap it.
  fen_dnn_Result ret = FEN_DNN_OK;
  for (int32_t k = 0; k < s->out->num / s->per_task + 1; ++k) ret |= dnn_test::scaleTask(o, k, arg);
  (void)t;
  g_spans[id].end = g_clock.fetch_add(1);
  return ret;
}
fen_dnn_Result compileProbe(void *o, fen_dnn_DnnForward *f) {
  dnn_test::RoutineObj *s = (dnn_test::RoutineObj *)o;
  fen_dnn_Result ret = dnn_test::takeBlobs(s) | fen_dnn_DnnForward_clear(f);
  return ret ? ret : fen_dnn_DnnForward_append(f, "probe", probeTask, nullptr, 1);
}
const char *probeDefaults() { return "{'factor': 1.0, 'offset': 0.0, 'inplace': false, 'id': 0}"; }

// Two branches from one input: s1 -> s2 -> out1 and t1 -> t2 -> out2. t1
// comes later in the plan than s1's last reader, so it takes s1's buffer,
// and must then wait for s2, the branch it does not depend on.
TEST(DnnPlanBuffers, AReusedBufferWaitsForEveryReaderOfItsEarlierContent) {
  DnnTestEnv env(8 << 20);
  ASSERT_NO_FATAL_FAILURE(dnn_test::installTestLayers(env.get()));
  ASSERT_NO_FATAL_FAILURE(dnn_test::installType(env.get(), "probe", probeDefaults, dnn_test::initScale, "cpu/naive",
                                                 dnn_test::routine(dnn_test::initRoutine, compileProbe)));
  for (int32_t workers : {1, 4}) {
    dnn_test::MainNet main(env.get());
    fen_dnn_Dnn &dnn = main.dnn;
    fen_dnn_DnnNet *net = main.net;
    fen_dnn_DnnLayer *in = addLayer(net, "in", "source", "{'shape': [20000], 'dtype': 'float32'}");
    fen_dnn_DnnLayer *s1 = addLayer(net, "s1", "probe", "{'factor': 2, 'id': 0}");
    fen_dnn_DnnLayer *s2 = addLayer(net, "s2", "probe", "{'offset': 1, 'id': 1}");
    fen_dnn_DnnLayer *out1 = addLayer(net, "out1", "sink");
    fen_dnn_DnnLayer *t1 = addLayer(net, "t1", "probe", "{'factor': 3, 'id': 2}");
    fen_dnn_DnnLayer *t2 = addLayer(net, "t2", "probe", "{'offset': -1, 'id': 3}");
    fen_dnn_DnnLayer *out2 = addLayer(net, "out2", "sink");
    ASSERT_EQ(fen_dnn_DnnLayer_connect(in, 0, t1, 0), FEN_DNN_OK);
    ASSERT_EQ(fen_dnn_Dnn_setThreadNum(&dnn, workers), FEN_DNN_OK);
    ASSERT_EQ(fen_dnn_Dnn_compile(&dnn), FEN_DNN_OK) << joined(env.lines());
    ASSERT_EQ(fen_dnn_DnnLayer_getOutputBlob(t1, 0)->data, fen_dnn_DnnLayer_getOutputBlob(s1, 0)->data);
    for (int32_t i = 0; i < 20000; ++i) floats(fen_dnn_DnnLayer_getOutputBlob(in, 0))[i] = (float)(i % 13);
    for (int run = 0; run < 5; ++run) {
      g_clock = 0;
      ASSERT_EQ(fen_dnn_Dnn_forward(&dnn), FEN_DNN_OK);
      EXPECT_GT(g_spans[2].start, g_spans[1].end) << workers << " workers";
      const float *a = floats(fen_dnn_DnnLayer_getInputBlob(out1, 0)), *b = floats(fen_dnn_DnnLayer_getInputBlob(out2, 0));
      for (int32_t i = 0; i < 20000; i += 101) {
        ASSERT_EQ(a[i], (float)(i % 13) * 2.0f + 1.0f) << i;
        ASSERT_EQ(b[i], (float)(i % 13) * 3.0f - 1.0f) << i;
      }
    }
    (void)s2;
    (void)t2;
    }
}

// relu with max_value 6 computed in place of a scale: its output keeps its
// own range [0, 6]; a cast to qint8 after it copies the range, so its blob
// is quantised at compile from the bounds, as a routine would read it.
TEST(DnnPlanBuffers, OutputsSharedInPlaceKeepTheirRangeAndKnownBoundsQuantise) {
  DnnTestEnv env(4 << 20);
  ASSERT_NO_FATAL_FAILURE(dnn_test::installTestLayers(env.get()));
  dnn_test::MainNet main(env.get());
  fen_dnn_Dnn &dnn = main.dnn;
  fen_dnn_DnnNet *net = main.net;
  fen_dnn_DnnLayer *in = addLayer(net, "in", "source", "{'shape': [2, 3], 'dtype': 'float32'}");
  fen_dnn_DnnLayer *scale = addLayer(net, "s", "scale", "{'factor': 4}");
  fen_dnn_DnnLayer *relu = addLayer(net, "r", "relu", "{'max_value': 6}");
  fen_dnn_DnnLayer *cast = addLayer(net, "c", "cast", "{'dtype': 'qint8'}");
  fen_dnn_DnnLayer *out = addLayer(net, "out", "sink");
  ASSERT_EQ(fen_dnn_Dnn_compile(&dnn), FEN_DNN_OK) << joined(env.lines());
  const fen_dnn_Tensor *r = fen_dnn_DnnLayer_getOutputBlob(relu, 0);
  EXPECT_EQ(r->data, fen_dnn_DnnLayer_getOutputBlob(scale, 0)->data);  // in place
  EXPECT_EQ(r->has_minv, 1);
  EXPECT_EQ(r->has_maxv, 1);
  EXPECT_EQ(r->minv, 0.0f);
  EXPECT_EQ(r->maxv, 6.0f);
  EXPECT_EQ(fen_dnn_DnnLayer_getOutputBlob(scale, 0)->has_minv, 0);
  // Per tensor asymmetric over [0, 6] onto -128 .. 127.
  const fen_dnn_Tensor *q = fen_dnn_DnnLayer_getOutputBlob(cast, 0);
  ASSERT_EQ(q->dtype, FEN_DNN_DTYPE_QINT8);
  ASSERT_EQ(q->quant_num, 1);
  const double step = 6.0 / 255.0;
  EXPECT_EQ(q->quants[0].scale, (float)step);
  EXPECT_EQ(q->quants[0].offset, (float)(0.0 + 128.0 * step));
  // The run agrees: relu(4 x) clipped at 6, quantised with those entries.
  const float values[6] = {-1.0f, 0.25f, 0.5f, 1.0f, 1.4f, 2.0f};
  memcpy(fen_dnn_DnnLayer_getOutputBlob(in, 0)->data, values, sizeof values);
  ASSERT_EQ(fen_dnn_Dnn_forward(&dnn), FEN_DNN_OK);
  const fen_dnn_Tensor *got = fen_dnn_DnnLayer_getInputBlob(out, 0);
  for (int i = 0; i < 6; ++i) {
    double y = std::fmin(std::fmax(values[i] * 4.0f, 0.0f), 6.0f);
    double real = q->quants[0].scale * ((const int8_t *)got->data)[i] + q->quants[0].offset;
    EXPECT_NEAR(real, y, step / 2 + 1e-6) << i;
  }
}

// A const and a shape layer are immutable, and so is a pass fed by the
// const alone: all are computed when they parse, and a reshape reads its
// target shape from the pass's blob in its init.
TEST(DnnPlanBuffers, ImmutableLayersAreComputedAtParseTime) {
  DnnTestEnv env(4 << 20);
  ASSERT_NO_FATAL_FAILURE(dnn_test::installTestLayers(env.get()));
  dnn_test::MainNet main(env.get());
  fen_dnn_Dnn &dnn = main.dnn;
  fen_dnn_DnnNet *net = main.net;
  fen_dnn_DnnLayer *in = addLayer(net, "in", "source", "{'shape': [4, 6], 'dtype': 'float32'}");
  fen_dnn_DnnLayer *shape = addLayer(net, "shape", "shape");
  fen_dnn_DnnLayer *shape_out = addLayer(net, "shape_out", "sink");
  fen_dnn_DnnLayer *value = addLayer(net, "value", "const");
  fen_dnn_Tensor *v = fen_dnn_Dnn_addTensor(&dnn, nullptr);
  const int32_t two = 2, target[2] = {3, 8};
  ASSERT_EQ(fen_dnn_Tensor_format(v, FEN_DNN_DTYPE_INT32, 1, &two), FEN_DNN_OK);
  memcpy(v->data, target, sizeof target);
  ASSERT_NE(fen_dnn_DnnLayer_setWeightP(value, "value", v), nullptr);
  fen_dnn_TensorMgr_destroyTensor(dnn.mgr, v);
  fen_dnn_DnnLayer *pass = addLayer(net, "pass", "pass");
  fen_dnn_DnnLayer *reshape = addLayer(net, "reshape", "reshape");
  fen_dnn_DnnLayer *out = addLayer(net, "out", "sink");
  ASSERT_EQ(fen_dnn_DnnLayer_connect(in, 0, shape, 0), FEN_DNN_OK);
  ASSERT_EQ(fen_dnn_DnnLayer_connect(in, 0, reshape, 0), FEN_DNN_OK);
  ASSERT_EQ(fen_dnn_DnnLayer_connect(pass, 0, reshape, 1), FEN_DNN_OK);
  ASSERT_EQ(fen_dnn_DnnNet_parse(net), FEN_DNN_OK) << joined(env.lines());
  for (fen_dnn_DnnLayer *l : {shape, value, pass}) {
    EXPECT_EQ(l->immutable, 1) << l->name;
    EXPECT_EQ(l->forwarded, 1) << l->name;
    EXPECT_EQ(l->state, FEN_DNN_DNN_LAYER_STATE_PARSED) << l->name;
  }
  for (fen_dnn_DnnLayer *l : {in, reshape, out}) EXPECT_EQ(l->immutable, 0) << l->name;
  const fen_dnn_Tensor *s = fen_dnn_DnnLayer_getInputBlob(shape_out, 0);
  ASSERT_TRUE(s && s->data);
  EXPECT_EQ(((const int32_t *)s->data)[0], 4);
  EXPECT_EQ(((const int32_t *)s->data)[1], 6);
  const fen_dnn_Tensor *r = fen_dnn_DnnLayer_getOutput(reshape, 0);
  ASSERT_EQ(r->rank, 2);
  EXPECT_EQ(r->shape[0], 3);
  EXPECT_EQ(r->shape[1], 8);
  // Compiled and run, the immutable layers have no routine and keep their results.
  ASSERT_EQ(fen_dnn_Dnn_compile(&dnn), FEN_DNN_OK) << joined(env.lines());
  EXPECT_EQ(fen_dnn_Dnn_getRoutine(&dnn, shape), nullptr);
  EXPECT_NE(fen_dnn_Dnn_getRoutine(&dnn, reshape), nullptr);
  for (int32_t i = 0; i < 24; ++i) floats(fen_dnn_DnnLayer_getOutputBlob(in, 0))[i] = (float)i;
  ASSERT_EQ(fen_dnn_Dnn_forward(&dnn), FEN_DNN_OK);
  EXPECT_EQ(((const int32_t *)fen_dnn_DnnLayer_getInputBlob(shape_out, 0)->data)[1], 6);
  EXPECT_EQ(floats(fen_dnn_DnnLayer_getInputBlob(out, 0))[23], 23.0f);
  // Unparsed, nothing is immutable until the next parse.
  ASSERT_EQ(fen_dnn_DnnNet_unparse(net), FEN_DNN_OK);
  EXPECT_EQ(pass->immutable, 0);
  EXPECT_EQ(pass->forwarded, 0);
}

// "sized": a scale whose routine sizes per-worker scratch at init by the
// network's worker count and whose tasks write the row of the worker that
// runs them, refusing a worker beyond the rows.
struct SizedObj {
  dnn_test::RoutineObj base;
  fen_dnn_Tensor *scratch;
  int32_t rows;
  int32_t executor_workers;  // what the executor had at init
};
void *createSized(fen_dnn_Env *env) {
  SizedObj *o = (SizedObj *)fen_dnn_Env_malloc(env, sizeof(SizedObj));
  if (o) {
    memset(o, 0, sizeof *o);
    o->base.env = env;
  }
  return o;
}
int32_t g_sized_executor_workers = -1;
fen_dnn_Result initSized(void *o, fen_dnn_DnnRoutine *r) {
  SizedObj *s = (SizedObj *)o;
  dnn_test::initRoutine(o, r);
  const fen_dnn_Dnn *dnn = r->layer->net->dnn;
  s->rows = dnn->thread_num > 0 ? dnn->thread_num : r->env->cpu_num;
  g_sized_executor_workers = fen_dnn_Para_workerNum(dnn->para);
  const int32_t shape[2] = {s->rows, 16};
  return fen_dnn_DnnLayer_addWork(r->layer, "per_worker", FEN_DNN_DTYPE_FLOAT32, 2, shape, 0) ? FEN_DNN_OK : FEN_DNN_ERROR_MALLOC;
}
fen_dnn_Result sizedTask(void *o, int32_t t, fen_dnn_DnnForwardArg *arg) {
  SizedObj *s = (SizedObj *)o;
  if (arg->worker_index >= s->rows) return FEN_DNN_ERROR_STATE;
  floats(s->scratch)[arg->worker_index * 16] += 1.0f;
  return dnn_test::scaleTask(o, t, arg);
}
fen_dnn_Result compileSized(void *o, fen_dnn_DnnForward *f) {
  SizedObj *s = (SizedObj *)o;
  s->scratch = ((fen_dnn_DnnLayerWork *)s->base.layer->works.items[0])->tensor;
  fen_dnn_Result ret = dnn_test::takeBlobs(&s->base) | fen_dnn_DnnForward_clear(f);
  s->base.per_task = 1;
  return ret ? ret : fen_dnn_DnnForward_append(f, "sized", sizedTask, nullptr, (int32_t)s->base.out->num);
}

TEST(DnnPlanBuffers, AThreadChangeAfterCompileBindsPerWorkerRoutinesAgain) {
  DnnTestEnv env(4 << 20);
  ASSERT_NO_FATAL_FAILURE(dnn_test::installTestLayers(env.get()));
  const fen_dnn_DnnRoutineCB sized_routine = {createSized, dnn_test::destroyRoutine, nullptr, initSized, nullptr, compileSized, nullptr};
  ASSERT_NO_FATAL_FAILURE(
      dnn_test::installType(env.get(), "sized", dnn_test::scaleDefaults, dnn_test::initScale, "cpu/naive", sized_routine));
  dnn_test::MainNet main(env.get());
  fen_dnn_Dnn &dnn = main.dnn;
  fen_dnn_DnnNet *net = main.net;
  fen_dnn_DnnLayer *in = addLayer(net, "in", "source", "{'shape': [4000], 'dtype': 'float32'}");
  fen_dnn_DnnLayer *sized = addLayer(net, "sized", "sized", "{'factor': 2}");
  fen_dnn_DnnLayer *out = addLayer(net, "out", "sink");
  ASSERT_EQ(fen_dnn_Dnn_setThreadNum(&dnn, 1), FEN_DNN_OK);
  ASSERT_EQ(fen_dnn_Dnn_compile(&dnn), FEN_DNN_OK) << joined(env.lines());
  // The executor was running before the routine's init.
  EXPECT_EQ(g_sized_executor_workers, 1);
  for (int32_t i = 0; i < 4000; ++i) floats(fen_dnn_DnnLayer_getOutputBlob(in, 0))[i] = (float)i;
  ASSERT_EQ(fen_dnn_Dnn_forward(&dnn), FEN_DNN_OK);
  // More workers after compile: the routine is bound again for them, and
  // the input the caller wrote stays.
  ASSERT_EQ(fen_dnn_Dnn_setThreadNum(&dnn, 4), FEN_DNN_OK);
  for (int run = 0; run < 5; ++run) {
    ASSERT_EQ(fen_dnn_Dnn_forward(&dnn), FEN_DNN_OK) << run;
    EXPECT_EQ(floats(fen_dnn_DnnLayer_getInputBlob(out, 0))[3999], 7998.0f);
  }
  EXPECT_EQ(g_sized_executor_workers, 4);
  EXPECT_EQ(fen_dnn_Para_workerNum(dnn.para), 4);
  EXPECT_EQ(((const SizedObj *)fen_dnn_Dnn_getRoutine(&dnn, sized)->obj)->rows, 4);
}

}  // namespace
