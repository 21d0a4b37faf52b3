// Routine binding: descriptor matching and the fallback list, the
// selection scan with refusals, parameter normalisation, and compiled
// stages run as chained task-graph nodes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "../core/dnn_test_env.h"
#include "fen_dnn_dnn_net.h"
#include "fen_dnn_dnn_routine.h"
#include "fen_dnn_para.h"

namespace {

std::string canon(const fen_dnn_DnnRoutineDesc &d, fen_dnn_Env *env) {
  fen_dnn_String s;
  fen_dnn_construct_String(&s, env);
  fen_dnn_DnnRoutineDesc_toText(&d, &s);
  std::string out = fen_dnn_String_getText(&s);
  fen_dnn_String_cleanup(&s);
  return out;
}

fen_dnn_DnnRoutineDesc parse(const char *text) {
  fen_dnn_DnnRoutineDesc d;
  EXPECT_EQ(fen_dnn_DnnRoutineDesc_fromText(&d, text), FEN_DNN_OK) << text;
  return d;
}

TEST(DnnRoutineDesc, LevelClassesAndMatching) {
  struct Case {
    const char *request, *registered;
    bool match;
  } cases[] = {
      {"cpu", "cpu", true},
      {"cpu", "cpu/fast", true},
      {"cpu", "cpu/neon", true},             // a named fast implementation
      {"cpu", "cpu/woc32_neon", true},
      {"cpu", "cpu/naive/wg2", false},
      {"cpu", "cpu/fast/other_aux", true},   // the aux name is not compared
      {"cpu", "cpu/naive", false},
      {"cpu", "cpu/faster", false},
      {"cpu/neon", "cpu/neon", true},        // a named request wants that name
      {"cpu/neon", "cpu/woc32_neon", false},
      {"cpu/neon", "cpu", false},
      {"cpu/naive", "cpu:float32:chl/naive/1input", true},
      {"cpu/faster/zqa", "cpu/faster/zqp", true},
      {"cpu", "cpu:qint8", false},
      {"cpu", "cpu:chf", false},
      {"cpu:qint8:pc_sym", "cpu:qint8", false},
      {"cpu:qint8:pc_sym", "cpu:qint8:pc_sym/woc32h_neon", true},
      {"cpu", "cpu#1", false},
      {"gpu", "cpu", false},
  };
  for (const Case &c : cases) {
    fen_dnn_DnnRoutineDesc a = parse(c.request), b = parse(c.registered);
    EXPECT_EQ(fen_dnn_DnnRoutineDesc_matches(&a, &b), c.match ? 1 : 0) << c.request << " vs " << c.registered;
  }
  EXPECT_EQ(fen_dnn_DnnRoutineDesc_getLevelClass("naive"), FEN_DNN_ROUTINE_LEVEL_NAIVE);
  EXPECT_EQ(fen_dnn_DnnRoutineDesc_getLevelClass("fast"), FEN_DNN_ROUTINE_LEVEL_FAST);
  EXPECT_EQ(fen_dnn_DnnRoutineDesc_getLevelClass("bcast"), FEN_DNN_ROUTINE_LEVEL_FAST);
  EXPECT_EQ(fen_dnn_DnnRoutineDesc_getLevelClass("faster"), FEN_DNN_ROUTINE_LEVEL_FASTER);
}

TEST(DnnRoutineDesc, FallbackList) {
  DnnTestEnv env;
  struct Case {
    const char *request;
    std::vector<std::string> candidates;
  } cases[] = {
      {"cpu", {"cpu", "cpu/naive"}},
      {"cpu/naive", {"cpu/naive"}},
      {"cpu/faster/zqa", {"cpu/faster/zqa", "cpu", "cpu/naive"}},
      {"cpu/faster/zqn", {"cpu/faster/zqn", "cpu", "cpu/naive"}},
      {"cpu/neon", {"cpu/neon", "cpu", "cpu/naive"}},
      {"cpu:qint8:pc_sym/naive/x", {"cpu:qint8:pc_sym/naive/x"}},
      {"cpu:qint8:chf/woc32h_neon", {"cpu:qint8:chf/woc32h_neon", "cpu:qint8:chf", "cpu:qint8:chf/naive"}},
  };
  for (const Case &c : cases) {
    fen_dnn_DnnRoutineDesc req = parse(c.request), out[4];
    int32_t n = fen_dnn_DnnRoutineDesc_getFallbacks(&req, out, 4);
    std::vector<std::string> got;
    for (int32_t i = 0; i < n; ++i) got.push_back(canon(out[i], env.get()));
    EXPECT_EQ(got, c.candidates) << c.request;
  }
}

// Test routines: each knows its tag and whether it refuses.
struct TestRoutine {
  int tag;
  fen_dnn_DnnRoutine *routine;
  int resets;
  fen_dnn_Env *env;
};

int gRefuse = 0;                     // bit per tag: init refuses with UNSUPPORTED
std::vector<int> gTried;             // tags whose init ran
int gStages = 1;                     // stages each compile appends
std::vector<int> gCleanups;

template <int Tag>
void *createTagged(fen_dnn_Env *env) {
  auto *o = (TestRoutine *)fen_dnn_Env_malloc(env, sizeof(TestRoutine));
  if (o) *o = TestRoutine{Tag, nullptr, 0, env};
  return o;
}
void *createNull(fen_dnn_Env *) { return nullptr; }
fen_dnn_Result destroyTagged(fen_dnn_Env *env, void *o) { return fen_dnn_Env_free(env, o); }
const char *recipe(void *) { return "{'ops_in_task': [32768, 65536], 'cache': [8192]}"; }
fen_dnn_Result initTagged(void *o, fen_dnn_DnnRoutine *r) {
  auto *t = (TestRoutine *)o;
  t->routine = r;
  gTried.push_back(t->tag);
  // Each candidate asks for a work of its own on the layer.
  const int32_t four = 4;
  std::string work = "work" + std::to_string(t->tag);
  if (r->layer && !fen_dnn_DnnLayer_addWork(r->layer, work.c_str(), FEN_DNN_DTYPE_FLOAT32, 1, &four, 0))
    return FEN_DNN_ERROR_MALLOC;
  return (gRefuse >> t->tag) & 1 ? FEN_DNN_ERROR_UNSUPPORTED : FEN_DNN_OK;
}
fen_dnn_Result cleanupTagged(void *o) {
  gCleanups.push_back(((TestRoutine *)o)->tag);
  return FEN_DNN_OK;
}
fen_dnn_Result resetTagged(void *o) {
  ++((TestRoutine *)o)->resets;
  return FEN_DNN_OK;
}
fen_dnn_Result noTask(void *, int32_t, fen_dnn_DnnForwardArg *) { return FEN_DNN_OK; }
fen_dnn_Result compileStages(void *, fen_dnn_DnnForward *f) {
  fen_dnn_Result ret = fen_dnn_DnnForward_clear(f);
  for (int i = 0; i < gStages; ++i) ret |= fen_dnn_DnnForward_append(f, "stage", noTask, nullptr, 1);
  return ret;
}

template <int Tag>
constexpr fen_dnn_DnnRoutineCB recordOf() {
  return {createTagged<Tag>, destroyTagged, recipe, initTagged, cleanupTagged, compileStages, resetTagged};
}
const fen_dnn_DnnLayerCB kType = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// A type "t" with routines tagged in registration order:
// 0 "cpu/naive", 1 "cpu", 2 "cpu/neon", 3 "cpu/bcast", 4 "cpu:qint8/naive".
void installTestType(fen_dnn_Env *env) {
  ASSERT_EQ(fen_dnn_Dnn_static_installRoutineSchema(env, "cpu"), FEN_DNN_OK);
  ASSERT_EQ(fen_dnn_Dnn_static_installLayerCB(env, "t", &kType), FEN_DNN_OK);
  static const fen_dnn_DnnRoutineCB records[] = {recordOf<0>(), recordOf<1>(), recordOf<2>(), recordOf<3>(), recordOf<4>()};
  const char *descs[] = {"cpu/naive", "cpu", "cpu/neon", "cpu/bcast", "cpu:qint8/naive"};
  for (int i = 0; i < 5; ++i) ASSERT_EQ(fen_dnn_Dnn_static_installRoutineCB(env, "t", descs[i], &records[i]), FEN_DNN_OK);
}

TEST(DnnRoutineSelect, FallsBackPastRefusals) {
  struct Case {
    const char *request;
    int refuse;
    int fallback;
    int bound;                 // tag, or -1: nothing fits
    std::vector<int> tried;
  } cases[] = {
      {"cpu", 0, 1, 1, {1}},                               // the exact key first
      {"cpu", 1 << 1, 1, 3, {1, 3}},                       // then the last registered of its class
      {"cpu", (1 << 1) | (1 << 3), 1, 2, {1, 3, 2}},
      {"cpu", (1 << 1) | (1 << 2) | (1 << 3), 1, 0, {1, 3, 2, 0}},   // down to naive
      {"cpu", 0xF, 1, -1, {1, 3, 2, 0}},
      {"cpu", (1 << 1) | (1 << 2) | (1 << 3), 0, -1, {1, 3, 2}},     // fallback forbidden
      {"cpu/neon", 1 << 2, 1, 3, {2, 3}},                  // named, then its class
      {"cpu/faster/zqa", 0, 1, 3, {3}},                    // no faster routine: the fast class
      {"cpu/faster/zqp", 1 << 3, 1, 2, {3, 2}},
      {"cpu/faster/zqn", 0xE, 1, 0, {3, 2, 1, 0}},
      {"cpu/naive", 0, 1, 0, {0}},
      {"cpu:qint8", 0, 1, 4, {4}},                         // qint8 has only a naive routine
      {"cpu:chf", 0, 1, -1, {}},
  };
  for (const Case &c : cases) {
    DnnTestEnv env;
    installTestType(env.get());
    gRefuse = c.refuse;
    gTried.clear();
    fen_dnn_DnnRoutine r;
    fen_dnn_construct_DnnRoutine(&r, env.get());
    fen_dnn_Result ret = fen_dnn_DnnRoutine_select(&r, nullptr, "net.layer", "t", c.request, nullptr, c.fallback);
    EXPECT_EQ(gTried, c.tried) << c.request;
    if (c.bound >= 0) {
      ASSERT_EQ(ret, FEN_DNN_OK) << c.request;
      EXPECT_EQ(((TestRoutine *)r.obj)->tag, c.bound) << c.request;
      EXPECT_EQ(((TestRoutine *)r.obj)->routine, &r);
      EXPECT_TRUE(r.flags & FEN_DNN_ROUTINE_EXECUTABLE);
    } else {
      EXPECT_EQ(ret, FEN_DNN_ERROR_STATE) << c.request;
      EXPECT_TRUE(env.logged("cannot find an available routine for 'net.layer' (t).\n")) << c.request;
      EXPECT_EQ(r.obj, nullptr);
      EXPECT_FALSE(r.flags & FEN_DNN_ROUTINE_EXECUTABLE);
    }
    EXPECT_EQ(fen_dnn_DnnRoutine_cleanup(&r), FEN_DNN_OK);
    fen_dnn_Params_cleanup(&r.params);
  }
  gRefuse = 0;
}

TEST(DnnRoutineSelect, RefusedCandidatesLeaveNoWorks) {
  DnnTestEnv env;
  installTestType(env.get());
  fen_dnn_Dnn dnn;
  fen_dnn_construct_Dnn(&dnn, env.get());
  fen_dnn_DnnLayer *layer = fen_dnn_DnnNet_addLayer(fen_dnn_Dnn_addNet(&dnn, "net"), "layer", "t");
  ASSERT_NE(layer, nullptr);
  const int32_t two = 2;
  ASSERT_NE(fen_dnn_DnnLayer_addWork(layer, "own", FEN_DNN_DTYPE_FLOAT32, 1, &two, 0), nullptr);  // the type's
  gRefuse = (1 << 1) | (1 << 3);
  fen_dnn_DnnRoutine r;
  fen_dnn_construct_DnnRoutine(&r, env.get());
  ASSERT_EQ(fen_dnn_DnnRoutine_select(&r, layer, "net.layer", "t", "cpu", nullptr, 1), FEN_DNN_OK);
  EXPECT_EQ(((TestRoutine *)r.obj)->tag, 2);
  std::vector<std::string> works;
  for (int32_t i = 0; i < layer->works.length; ++i) works.push_back(((fen_dnn_DnnLayerWork *)layer->works.items[i])->name);
  EXPECT_EQ(works, (std::vector<std::string>{"own", "work2"}));
  gRefuse = 0;
  EXPECT_EQ(fen_dnn_DnnRoutine_cleanup(&r), FEN_DNN_OK);
  fen_dnn_Params_cleanup(&r.params);
  EXPECT_EQ(fen_dnn_Dnn_cleanup(&dnn), FEN_DNN_OK);
}

TEST(DnnRoutineBinding, ParamsNormalisedAgainstRecipe) {
  DnnTestEnv env;
  installTestType(env.get());
  struct Case {
    const char *given;
    double ops, cache;
  } cases[] = {
      {nullptr, 32768, 8192},
      {"{'ops_in_task': 4096, 'unknown': 1}", 4096, 8192},
      {"{'ops_in_task': 'text', 'cache': 16384}", 32768, 16384},  // wrong type: the default
  };
  for (const Case &c : cases) {
    fen_dnn_Params given;
    fen_dnn_construct_Params(&given, env.get());
    if (c.given) {
      ASSERT_EQ(fen_dnn_Params_fromText(&given, c.given), FEN_DNN_OK);
    }
    fen_dnn_DnnRoutine *r = fen_dnn_create_DnnRoutine(env.get());
    ASSERT_NE(r, nullptr);
    fen_dnn_DnnRoutineDesc d = parse("cpu/neon");
    ASSERT_EQ(fen_dnn_DnnRoutine_init(r, nullptr, "l", "t", &d, c.given ? &given : nullptr), FEN_DNN_OK);
    ASSERT_NE(fen_dnn_Params_find(&r->params, "ops_in_task"), nullptr);
    EXPECT_EQ(fen_dnn_Param_getReal(fen_dnn_Params_find(&r->params, "ops_in_task")), c.ops);
    EXPECT_EQ(fen_dnn_Param_getReal(fen_dnn_Params_find(&r->params, "cache")), c.cache);
    EXPECT_EQ(fen_dnn_Params_find(&r->params, "unknown"), nullptr);
    EXPECT_EQ(fen_dnn_destroy_DnnRoutine(env.get(), r), FEN_DNN_OK);
    fen_dnn_Params_cleanup(&given);
  }
}

TEST(DnnRoutineBinding, InitFailures) {
  DnnTestEnv env;
  installTestType(env.get());
  const fen_dnn_DnnRoutineCB noObject = {createNull, destroyTagged, nullptr, initTagged, nullptr, nullptr, nullptr};
  ASSERT_EQ(fen_dnn_Dnn_static_installRoutineCB(env.get(), "t", "cpu/faster", &noObject), FEN_DNN_OK);
  fen_dnn_DnnRoutine r;
  fen_dnn_construct_DnnRoutine(&r, env.get());
  fen_dnn_DnnRoutineDesc d = parse("cpu/faster");
  EXPECT_EQ(fen_dnn_DnnRoutine_init(&r, nullptr, "l", "t", &d, nullptr), FEN_DNN_ERROR_MALLOC);
  EXPECT_TRUE(env.logged("'!self->obj' causes 'return FEN_DNN_ERROR_MALLOC'.\n"));
  d = parse("cpu:int8");
  EXPECT_EQ(fen_dnn_DnnRoutine_init(&r, nullptr, "l", "t", &d, nullptr), FEN_DNN_ERROR_PARAM);  // no record
  EXPECT_EQ(fen_dnn_DnnRoutine_select(&r, nullptr, "l", "t", "cpu:nonsense:chf:x:y", nullptr, 1), FEN_DNN_ERROR_PARAM);
  EXPECT_EQ(fen_dnn_DnnRoutine_compile(&r, nullptr, nullptr, 0, nullptr), FEN_DNN_ERROR_PARAM);
  EXPECT_EQ(fen_dnn_DnnRoutine_reset(&r), FEN_DNN_ERROR_STATE);
  EXPECT_EQ(fen_dnn_DnnRoutine_cleanup(&r), FEN_DNN_OK);
  fen_dnn_Params_cleanup(&r.params);
}

// A routine of three stages over a shared vector: each stage reads what
// the previous one wrote, so overlapping stages give another result.
constexpr int kN = 64;
struct ChainRoutine {
  int32_t a[kN], b[kN], c[kN];
  std::atomic<int> off_caller{0};
  fen_dnn_DnnRoutine *routine;
  fen_dnn_Env *env;
};
fen_dnn_Result fill(void *o, int32_t t, fen_dnn_DnnForwardArg *arg) {
  auto *s = (ChainRoutine *)o;
  if (arg->worker_index != 0) ++s->off_caller;
  s->a[t] = t * 3 + 1;
  return FEN_DNN_OK;
}
fen_dnn_Result reverse(void *o, int32_t t, fen_dnn_DnnForwardArg *arg) {
  auto *s = (ChainRoutine *)o;
  if (arg->worker_index != 0) ++s->off_caller;
  s->b[t] = s->a[kN - 1 - t] * 2;
  return FEN_DNN_OK;
}
fen_dnn_Result prefix(void *o, int32_t t, fen_dnn_DnnForwardArg *arg) {
  auto *s = (ChainRoutine *)o;
  if (arg->worker_index != 0) ++s->off_caller;
  int32_t sum = 0;
  for (int i = 0; i <= t; ++i) sum += s->b[i];
  s->c[t] = sum;
  return FEN_DNN_OK;
}
void *createChain(fen_dnn_Env *env) {
  void *m = fen_dnn_Env_malloc(env, sizeof(ChainRoutine));
  return m ? new (m) ChainRoutine() : nullptr;
}
fen_dnn_Result destroyChain(fen_dnn_Env *env, void *o) {
  ((ChainRoutine *)o)->~ChainRoutine();
  return fen_dnn_Env_free(env, o);
}
fen_dnn_Result initChain(void *o, fen_dnn_DnnRoutine *r) {
  ((ChainRoutine *)o)->routine = r;
  return FEN_DNN_OK;
}
fen_dnn_Result compileChain(void *o, fen_dnn_DnnForward *f) {
  fen_dnn_Result ret = fen_dnn_DnnForward_clear(f);
  ret |= fen_dnn_DnnForward_append(f, "fill", fill, nullptr, kN);
  ret |= fen_dnn_DnnForward_append(f, nullptr, reverse, o, kN);
  // A slot written by index past the stage count still takes part.
  f->fns[5] = prefix;
  f->task_nums[5] = kN;
  return ret;
}

TEST(DnnRoutineBinding, StagesRunAsChainedNodes) {
  int32_t expect[kN];
  for (int t = 0, sum = 0; t < kN; ++t) expect[t] = sum += ((kN - 1 - t) * 3 + 1) * 2;
  for (int caller_only = 0; caller_only < 2; ++caller_only) {
    for (int workers : {1, 2, 8}) {
      DnnTestEnv env(4 << 20);
      ASSERT_EQ(fen_dnn_Dnn_static_installRoutineSchema(env.get(), "cpu"), FEN_DNN_OK);
      ASSERT_EQ(fen_dnn_Dnn_static_installLayerCB(env.get(), "chain", &kType), FEN_DNN_OK);
      const fen_dnn_DnnRoutineCB rec = {createChain, destroyChain, nullptr, initChain, nullptr, nullptr, nullptr};
      fen_dnn_DnnRoutineCB withCompile = rec;
      withCompile.compile = compileChain;
      ASSERT_EQ(fen_dnn_Dnn_static_installRoutineCB(env.get(), "chain", "cpu/naive", &withCompile), FEN_DNN_OK);
      fen_dnn_DnnRoutine r;
      fen_dnn_construct_DnnRoutine(&r, env.get());
      ASSERT_EQ(fen_dnn_DnnRoutine_select(&r, nullptr, "n.c", "chain", "cpu", nullptr, 1), FEN_DNN_OK);
      if (caller_only) r.flags |= FEN_DNN_ROUTINE_CALLING_THREAD_ONLY;
      fen_dnn_ParaNet net;
      fen_dnn_construct_ParaNet(&net, env.get());
      fen_dnn_ParaNode *head = fen_dnn_ParaNet_add(&net, noTask, nullptr, 1), *last = nullptr;
      ASSERT_EQ(fen_dnn_DnnRoutine_compile(&r, &net, head, 1, &last), FEN_DNN_OK);
      ASSERT_EQ(r.node_num, 3);
      EXPECT_EQ(last, r.nodes[2]);
      EXPECT_EQ(r.nodes[0]->obj, r.obj);
      EXPECT_EQ(std::string(fen_dnn_String_getText(&r.nodes[0]->time_stat->name)), "[cpu] n.c.fill (chain)");
      EXPECT_EQ(std::string(fen_dnn_String_getText(&r.nodes[1]->time_stat->name)), "[cpu] n.c[1] (chain)");
      EXPECT_EQ(std::string(fen_dnn_String_getText(&r.nodes[2]->time_stat->name)), "[cpu] n.c[5] (chain)");
      fen_dnn_Para para;
      fen_dnn_construct_Para(&para, env.get());
      ASSERT_EQ(fen_dnn_Para_init(&para, workers), FEN_DNN_OK);
      auto *obj = (ChainRoutine *)r.obj;
      for (int run = 0; run < 3; ++run) {
        memset(obj->c, 0, sizeof obj->c);
        ASSERT_EQ(fen_dnn_Para_exec(&para, &net), FEN_DNN_OK);
        for (int t = 0; t < kN; ++t) ASSERT_EQ(obj->c[t], expect[t]) << workers << " workers, task " << t;
      }
      if (caller_only) {
        EXPECT_EQ(obj->off_caller.load(), 0);
      }
      EXPECT_EQ(fen_dnn_DnnRoutine_compile(&r, &net, nullptr, 0, nullptr), FEN_DNN_ERROR_STATE);  // compiled already
      EXPECT_EQ(fen_dnn_DnnRoutine_uncompile(&r), FEN_DNN_OK);
      EXPECT_EQ(r.node_num, 0);
      EXPECT_EQ(fen_dnn_Para_cleanup(&para), FEN_DNN_OK);
      EXPECT_EQ(fen_dnn_ParaNet_cleanup(&net), FEN_DNN_OK);
      EXPECT_EQ(fen_dnn_DnnRoutine_cleanup(&r), FEN_DNN_OK);
      fen_dnn_Params_cleanup(&r.params);
    }
  }
}

TEST(DnnRoutineBinding, EightStagesAndNoNinth) {
  for (int stages : {8, 9}) {
    DnnTestEnv env;
    installTestType(env.get());
    gStages = stages;
    gCleanups.clear();
    fen_dnn_DnnRoutine r;
    fen_dnn_construct_DnnRoutine(&r, env.get());
    ASSERT_EQ(fen_dnn_DnnRoutine_select(&r, nullptr, "l", "t", "cpu/naive", nullptr, 1), FEN_DNN_OK);
    fen_dnn_ParaNet net;
    fen_dnn_construct_ParaNet(&net, env.get());
    fen_dnn_Result ret = fen_dnn_DnnRoutine_compile(&r, &net, nullptr, 0, nullptr);
    auto *obj = (TestRoutine *)r.obj;
    if (stages == 8) {
      EXPECT_EQ(ret, FEN_DNN_OK);
      EXPECT_EQ(r.node_num, 8);
      EXPECT_EQ(net.nodes.length, 8);
      EXPECT_EQ(obj->resets, 1);  // compile is followed by reset
      EXPECT_EQ(fen_dnn_DnnRoutine_reset(&r), FEN_DNN_OK);
      EXPECT_EQ(obj->resets, 2);
      EXPECT_EQ(fen_dnn_DnnRoutine_uncompile(&r), FEN_DNN_OK);
      EXPECT_EQ(gCleanups, std::vector<int>{0});  // the record's cleanup
      EXPECT_EQ(fen_dnn_DnnRoutine_reset(&r), FEN_DNN_ERROR_STATE);  // bound anew before the next compile
    } else {
      EXPECT_EQ(ret, FEN_DNN_ERROR_STATE);
      EXPECT_EQ(r.forward.num, 8);
      EXPECT_EQ(r.node_num, 0);  // a failed compile leaves no node behind
      EXPECT_EQ(net.nodes.length, 0);
    }
    EXPECT_EQ(fen_dnn_ParaNet_cleanup(&net), FEN_DNN_OK);
    EXPECT_EQ(fen_dnn_DnnRoutine_cleanup(&r), FEN_DNN_OK);
    fen_dnn_Params_cleanup(&r.params);
  }
  gStages = 1;
}

}  // namespace
