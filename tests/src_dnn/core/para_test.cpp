// Task graph and executor: sorting, stripping and refusals of the graph;
// runs on 1 to 8 workers in normal and boosted mode checked against the
// graph's own edges (every task once, after its predecessors, caller-only
// tasks on worker 0, results OR-ed), hooks, mode switches, a failing
// thread start, many small graphs in a row, runs that start while the
// workers poll, sleep or are between the two, runs with nothing left to
// hand out, and idle workers that sleep through a long serial stretch of a
// run.
#include <dirent.h>
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "dnn_test_env.h"
#include "fen_dnn_log.h"
#include "fen_dnn_para.h"

namespace {

#ifdef __aarch64__
constexpr int kStressGraphs = 300;
#else
constexpr int kStressGraphs = 3000;
#endif

struct Graph {
  fen_dnn_ParaNet net;
  explicit Graph(fen_dnn_Env *env) { fen_dnn_construct_ParaNet(&net, env); }
  ~Graph() { EXPECT_EQ(fen_dnn_ParaNet_cleanup(&net), FEN_DNN_OK); }
};

struct Executor {
  fen_dnn_Para para;
  explicit Executor(fen_dnn_Env *env) { fen_dnn_construct_Para(&para, env); }
  ~Executor() { EXPECT_EQ(fen_dnn_Para_cleanup(&para), FEN_DNN_OK); }
};

std::vector<fen_dnn_ParaNode *> listed(const fen_dnn_List &list) {
  std::vector<fen_dnn_ParaNode *> out;
  for (fen_dnn_ListNode *e = list.head; e; e = e->next) out.push_back((fen_dnn_ParaNode *)e->data);
  return out;
}

fen_dnn_Result noTask(void *, int32_t, fen_dnn_DnnForwardArg *) { return FEN_DNN_OK; }

// Counts its calls in the std::atomic<int> it is given.
fen_dnn_Result countCalls(void *obj, int32_t, fen_dnn_DnnForwardArg *) {
  ++*(std::atomic<int> *)obj;
  return FEN_DNN_OK;
}

TEST(ParaNet, SortsByLevelThenAddress) {
  DnnTestEnv env;
  Graph g(env.get());
  fen_dnn_ParaNode *c = fen_dnn_ParaNet_add(&g.net, noTask, nullptr, 1);
  fen_dnn_ParaNode *a = fen_dnn_ParaNet_add(&g.net, noTask, nullptr, 1);
  fen_dnn_ParaNode *b = fen_dnn_ParaNet_add(&g.net, noTask, nullptr, 1);
  ASSERT_TRUE(a && b && c);
  ASSERT_EQ(fen_dnn_ParaNode_connect(a, c), FEN_DNN_OK);
  ASSERT_EQ(fen_dnn_ParaNode_connect(b, c), FEN_DNN_OK);
  ASSERT_EQ(fen_dnn_ParaNode_connect(b, c), FEN_DNN_OK);  // kept once
  EXPECT_EQ(b->next.count, 1);
  EXPECT_EQ(c->prev.count, 2);
  ASSERT_EQ(fen_dnn_ParaNet_sort(&g.net), FEN_DNN_OK);
  EXPECT_EQ(a->level, 0);
  EXPECT_EQ(b->level, 0);
  EXPECT_EQ(c->level, 1);
  ASSERT_EQ(g.net.nodes.length, 3);
  EXPECT_EQ(g.net.nodes.items[0], std::min(a, b));
  EXPECT_EQ(g.net.nodes.items[1], std::max(a, b));
  EXPECT_EQ(g.net.nodes.items[2], c);
  EXPECT_EQ(fen_dnn_ParaNode_disconnect(b, c), FEN_DNN_OK);
  EXPECT_EQ(g.net.sorted, 0);
  EXPECT_EQ(c->prev.count, 1);
}

// Random acyclic graphs: each level is one more than the highest
// predecessor's (longest path from a source, computed here by relaxation),
// and the array is ordered by level, then address.
TEST(ParaNet, RandomGraphLevelsMatchLongestPaths) {
  DnnTestEnv env(4 << 20);
  std::mt19937 rng(5);
  for (int round = 0; round < 20; ++round) {
    Graph g(env.get());
    int n = 1 + (int)(rng() % 60);
    std::vector<fen_dnn_ParaNode *> nodes;
    for (int i = 0; i < n; ++i) nodes.push_back(fen_dnn_ParaNet_add(&g.net, noTask, nullptr, 1));
    std::vector<std::pair<int, int>> edges;
    for (int k = 0; k < 2 * n; ++k) {
      int u = (int)(rng() % n), v = (int)(rng() % n);
      if (u == v) continue;
      if (u > v) std::swap(u, v);
      edges.push_back({u, v});
      ASSERT_EQ(fen_dnn_ParaNode_connect(nodes[u], nodes[v]), FEN_DNN_OK);
    }
    std::vector<int> level(n, 0);
    for (int pass = 0; pass < n; ++pass) {
      for (auto [u, v] : edges) level[v] = std::max(level[v], level[u] + 1);
    }
    ASSERT_EQ(fen_dnn_ParaNet_sort(&g.net), FEN_DNN_OK);
    for (int i = 0; i < n; ++i) EXPECT_EQ(nodes[i]->level, level[i]);
    ASSERT_EQ(g.net.nodes.length, n);
    for (int i = 1; i < n; ++i) {
      auto *p = (fen_dnn_ParaNode *)g.net.nodes.items[i - 1], *q = (fen_dnn_ParaNode *)g.net.nodes.items[i];
      EXPECT_TRUE(p->level < q->level || (p->level == q->level && p < q));
    }
  }
}

TEST(ParaNet, StripBridgesEmptyNodes) {
  DnnTestEnv env;
  Graph g(env.get());
  fen_dnn_ParaNode *a = fen_dnn_ParaNet_add(&g.net, noTask, nullptr, 1);
  fen_dnn_ParaNode *b = fen_dnn_ParaNet_add(&g.net, nullptr, nullptr, 3);
  fen_dnn_ParaNode *c = fen_dnn_ParaNet_add(&g.net, noTask, nullptr, 0);
  fen_dnn_ParaNode *d = fen_dnn_ParaNet_add(&g.net, noTask, nullptr, 2);
  fen_dnn_ParaNode_connect(a, b);
  fen_dnn_ParaNode_connect(b, c);
  fen_dnn_ParaNode_connect(c, d);
  ASSERT_EQ(fen_dnn_ParaNet_strip(&g.net), FEN_DNN_OK);
  EXPECT_TRUE(b->stripped && c->stripped);
  EXPECT_FALSE(a->stripped || d->stripped);
  EXPECT_EQ(listed(a->next), std::vector<fen_dnn_ParaNode *>{d});
  EXPECT_EQ(listed(d->prev), std::vector<fen_dnn_ParaNode *>{a});
  EXPECT_EQ(b->prev.count + b->next.count + c->prev.count + c->next.count, 0);
  EXPECT_EQ(g.net.nodes.length, 4);
  EXPECT_EQ(d->level, 1);
  // A stripped node takes no new edges and no new work.
  EXPECT_EQ(fen_dnn_ParaNode_connect(b, d), FEN_DNN_ERROR_STATE);
  EXPECT_EQ(fen_dnn_ParaNode_setTaskNum(b, 4), FEN_DNN_ERROR_STATE);
  EXPECT_TRUE(env.logged("'fen_dnn_ParaNode_isStripped(self)' causes 'return FEN_DNN_ERROR_STATE'"));
}

TEST(ParaNet, RefusalsAndDeletion) {
  DnnTestEnv env;
  Graph g(env.get()), other(env.get());
  fen_dnn_ParaNode *a = fen_dnn_ParaNet_add(&g.net, noTask, nullptr, 1);
  fen_dnn_ParaNode *b = fen_dnn_ParaNet_add(&g.net, noTask, nullptr, 1);
  fen_dnn_ParaNode *x = fen_dnn_ParaNet_add(&other.net, noTask, nullptr, 1);
  fen_dnn_ParaNode_connect(a, b);
  EXPECT_EQ(fen_dnn_ParaNet_del(&g.net, x), FEN_DNN_ERROR_PARAM);
  EXPECT_TRUE(env.logged("'io_node->net != self' causes 'return FEN_DNN_ERROR_PARAM'"));
  EXPECT_EQ(fen_dnn_ParaNet_del(&g.net, nullptr), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_ParaNet_del(&g.net, a), FEN_DNN_OK);
  EXPECT_EQ(b->prev.count, 0);
  EXPECT_EQ(g.net.nodes.length, 1);
  EXPECT_EQ(fen_dnn_ParaNode_removeTimeStat(b), FEN_DNN_ERROR_STATE);
  ASSERT_EQ(fen_dnn_ParaNode_setTimeStat(b, "b"), FEN_DNN_OK);
  ASSERT_EQ(fen_dnn_ParaNode_setTimeStat(b, "b2"), FEN_DNN_OK);  // replaces
  EXPECT_EQ(fen_dnn_ParaNode_removeTimeStat(b), FEN_DNN_OK);
}

TEST(ParaNet, StructuralCallsDuringRunAreRefused) {
  DnnTestEnv env;
  Graph g(env.get());
  Executor ex(env.get());
  ASSERT_EQ(fen_dnn_Para_init(&ex.para, 2), FEN_DNN_OK);
  fen_dnn_ParaNode *a = fen_dnn_ParaNet_add(&g.net, noTask, nullptr, 1);
  fen_dnn_ParaNode *b = fen_dnn_ParaNet_add(&g.net, noTask, nullptr, 1);
  ASSERT_EQ(fen_dnn_Para_start(&ex.para, &g.net), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_ParaNet_add(&g.net, noTask, nullptr, 1), nullptr);
  EXPECT_EQ(fen_dnn_ParaNet_del(&g.net, a), FEN_DNN_ERROR_STATE);
  EXPECT_EQ(fen_dnn_ParaNode_connect(a, b), FEN_DNN_ERROR_STATE);
  EXPECT_EQ(fen_dnn_ParaNode_disconnect(a, b), FEN_DNN_ERROR_STATE);
  EXPECT_EQ(fen_dnn_ParaNode_disconnectAll(a), FEN_DNN_ERROR_STATE);
  EXPECT_EQ(fen_dnn_ParaNet_clear(&g.net), FEN_DNN_ERROR_STATE);
  EXPECT_EQ(fen_dnn_ParaNode_setObj(a, &g), FEN_DNN_OK);  // no task handed out yet
  EXPECT_TRUE(env.logged("'fen_dnn_ParaNet_isUnderExecution(self->net)' causes 'return FEN_DNN_ERROR_STATE'"));
  EXPECT_TRUE(env.logged("'fen_dnn_ParaNet_isUnderExecution(self)' causes 'return NULL'"));
  EXPECT_EQ(fen_dnn_Para_run(&ex.para, nullptr), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_ParaNode_setObj(a, nullptr), FEN_DNN_ERROR_STATE);
  EXPECT_EQ(fen_dnn_Para_finish(&ex.para), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_ParaNode_connect(a, b), FEN_DNN_OK);
  EXPECT_EQ(g.net.runnable.count + g.net.runnable_caller.count, 0);
}

TEST(ParaNet, CyclesAreRefusedBeforeAnyTaskRuns) {
  struct Case {
    int n;
    std::vector<std::pair<int, int>> edges;
  };
  const Case cases[] = {
      {2, {{0, 1}, {1, 0}}},             // every node on the cycle
      {4, {{0, 1}, {1, 2}, {2, 1}, {2, 3}}},  // a cycle behind a source
      {1, {{0, 0}}},                     // a node after itself
  };
  for (const Case &c : cases) {
    for (int workers : {1, 3}) {
      DnnTestEnv env;
      Graph g(env.get());
      Executor ex(env.get());
      ASSERT_EQ(fen_dnn_Para_init(&ex.para, workers), FEN_DNN_OK);
      std::atomic<int> ran{0};
      std::vector<fen_dnn_ParaNode *> nodes;
      for (int i = 0; i < c.n; ++i) nodes.push_back(fen_dnn_ParaNet_add(&g.net, countCalls, &ran, 1));
      for (auto [u, v] : c.edges) ASSERT_EQ(fen_dnn_ParaNode_connect(nodes[u], nodes[v]), FEN_DNN_OK);
      EXPECT_EQ(fen_dnn_ParaNet_sort(&g.net), FEN_DNN_ERROR_STATE);
      EXPECT_EQ(g.net.sorted, 0);
      EXPECT_EQ(fen_dnn_Para_exec(&ex.para, &g.net), FEN_DNN_ERROR_STATE);
      EXPECT_EQ(ran.load(), 0);
      EXPECT_FALSE(fen_dnn_ParaNet_isUnderExecution(&g.net));
      EXPECT_TRUE(env.logged("Cyclic connection is found."));
    }
  }
}

// A random graph whose tasks check their own contract while they run.
struct NodeState {
  fen_dnn_ParaNode *node = nullptr;
  std::vector<int> preds;
  std::unique_ptr<std::atomic<int>[]> runs;  // per task index
  std::atomic<int> done{0};
  int tasks = 0;
  bool caller_only = false;
  uint32_t bits = 0;                          // the result of every task
};

struct RunCheck {
  std::vector<std::unique_ptr<NodeState>> states;
  std::atomic<int> violations{0};
  uint32_t expected = 0;
  int workers = 1;
};

struct TaskObj {
  RunCheck *check;
  NodeState *state;
};

fen_dnn_Result checkedTask(void *obj, int32_t index, fen_dnn_DnnForwardArg *arg) {
  auto *t = (TaskObj *)obj;
  NodeState *st = t->state;
  RunCheck *rc = t->check;
  for (int p : st->preds) {
    if (rc->states[p]->done.load() != rc->states[p]->tasks) rc->violations++;
  }
  if (arg->node != st->node || arg->task_num != st->tasks || arg->worker_num != rc->workers ||
      arg->worker_index < 0 || arg->worker_index >= rc->workers || (st->caller_only && arg->worker_index != 0) ||
      index < 0 || index >= st->tasks) {
    rc->violations++;
  } else {
    st->runs[index]++;
  }
  st->done++;
  return st->bits;
}

struct Built {
  RunCheck check;
  std::vector<TaskObj> objs;
};

void buildRandom(fen_dnn_ParaNet *net, Built *b, std::mt19937 &rng, int n, bool with_failure) {
  b->objs.resize(n);
  b->check.expected = 0;
  for (int i = 0; i < n; ++i) {
    auto st = std::make_unique<NodeState>();
    st->tasks = 1 + (int)(rng() % 6);
    st->runs = std::make_unique<std::atomic<int>[]>(st->tasks);
    st->caller_only = rng() % 5 == 0;
    st->bits = 1u << (rng() % 12);
    if (with_failure && i == n / 2) st->bits |= FEN_DNN_ERROR_IO;
    b->check.expected |= st->bits;
    b->objs[i] = {&b->check, st.get()};
    st->node = fen_dnn_ParaNet_add(net, checkedTask, &b->objs[i], st->tasks);
    st->node->caller_only = st->caller_only;
    b->check.states.push_back(std::move(st));
  }
  for (int k = 0; k < 2 * n; ++k) {
    int u = (int)(rng() % n), v = (int)(rng() % n);
    if (u == v) continue;
    if (u > v) std::swap(u, v);
    fen_dnn_ParaNode_connect(b->check.states[u]->node, b->check.states[v]->node);
    auto &preds = b->check.states[v]->preds;
    if (std::find(preds.begin(), preds.end(), u) == preds.end()) preds.push_back(u);
  }
}

void expectEveryTaskOnce(const Built &b) {
  EXPECT_EQ(b.check.violations.load(), 0);
  for (const auto &st : b.check.states) {
    for (int t = 0; t < st->tasks; ++t) EXPECT_EQ(st->runs[t].load(), 1);
  }
}

void resetCounts(Built &b) {
  b.check.violations = 0;
  for (auto &st : b.check.states) {
    st->done = 0;
    for (int t = 0; t < st->tasks; ++t) st->runs[t] = 0;
  }
}

struct ModeCase {
  int workers;
  bool boosted;
};

class ParaRun : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ParaRun, RandomGraphsRunEveryTaskOnceAfterItsPredecessors) {
  const ModeCase mc = GetParam();
  DnnTestEnv env(8 << 20);
  Executor ex(env.get());
  ASSERT_EQ(fen_dnn_Para_init(&ex.para, mc.workers), FEN_DNN_OK);
  ASSERT_EQ(fen_dnn_Para_setBoosted(&ex.para, mc.boosted), FEN_DNN_OK);
  std::mt19937 rng(100 + mc.workers);
  for (int round = 0; round < 6; ++round) {
    Graph g(env.get());
    Built b;
    b.check.workers = mc.workers;
    buildRandom(&g.net, &b, rng, 5 + round * 7, round % 3 == 2);
    // Twice on the same graph: every counter is reset at start.
    for (int again = 0; again < 2; ++again) {
      resetCounts(b);
      EXPECT_EQ(fen_dnn_Para_exec(&ex.para, &g.net), b.check.expected);
      expectEveryTaskOnce(b);
      EXPECT_FALSE(fen_dnn_ParaNet_isUnderExecution(&g.net));
    }
  }
}

TEST_P(ParaRun, HookPausesAndTheRunContinues) {
  const ModeCase mc = GetParam();
  DnnTestEnv env;
  Executor ex(env.get());
  ASSERT_EQ(fen_dnn_Para_init(&ex.para, mc.workers), FEN_DNN_OK);
  ASSERT_EQ(fen_dnn_Para_setBoosted(&ex.para, mc.boosted), FEN_DNN_OK);
  Graph g(env.get());
  std::atomic<int> runs[3] = {0, 0, 0};
  fen_dnn_ParaNode *n[3];
  for (int i = 0; i < 3; ++i) n[i] = fen_dnn_ParaNet_add(&g.net, countCalls, &runs[i], 4);
  fen_dnn_ParaNode_connect(n[0], n[1]);
  fen_dnn_ParaNode_connect(n[1], n[2]);
  EXPECT_EQ(fen_dnn_Para_run(&ex.para, nullptr), FEN_DNN_ERROR_STATE);
  ASSERT_EQ(fen_dnn_Para_start(&ex.para, &g.net), FEN_DNN_OK);
  Graph other(env.get());
  fen_dnn_ParaNode *foreign = fen_dnn_ParaNet_add(&other.net, countCalls, &runs[0], 1);
  EXPECT_EQ(fen_dnn_Para_run(&ex.para, foreign), FEN_DNN_ERROR_PARAM);
  fen_dnn_Result r = fen_dnn_Para_run(&ex.para, n[1]);
  EXPECT_EQ(runs[0].load(), 4);
  EXPECT_EQ(runs[1].load(), 4);
  if (mc.workers == 1) {
    EXPECT_EQ(r, 0u);  // the hook is ignored
    EXPECT_EQ(runs[2].load(), 4);
  } else {
    EXPECT_EQ(r, 1u);
    EXPECT_EQ(runs[2].load(), 0);
  }
  EXPECT_EQ(fen_dnn_Para_run(&ex.para, nullptr), 0u);
  EXPECT_EQ(runs[2].load(), 4);
  EXPECT_EQ(fen_dnn_Para_finish(&ex.para), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_Para_finish(&ex.para), FEN_DNN_OK);
}

// A hook on one branch while the other branch still runs: the pause must
// report the work left although no node is listed as runnable.
struct Branch {
  std::atomic<bool> gate{false};
  std::atomic<int> runs{0};
};

fen_dnn_Result waitForGate(void *obj, int32_t, fen_dnn_DnnForwardArg *) {
  auto *b = (Branch *)obj;
  while (!b->gate.load()) std::this_thread::yield();
  b->runs++;
  return FEN_DNN_OK;
}

TEST_P(ParaRun, HookOnOneBranchReportsTheOtherBranch) {
  const ModeCase mc = GetParam();
  if (mc.workers == 1) GTEST_SKIP() << "one worker runs the whole graph";
  DnnTestEnv env;
  Executor ex(env.get());
  ASSERT_EQ(fen_dnn_Para_init(&ex.para, mc.workers), FEN_DNN_OK);
  ASSERT_EQ(fen_dnn_Para_setBoosted(&ex.para, mc.boosted), FEN_DNN_OK);
  Graph g(env.get());
  std::atomic<int> a_runs{0}, c_runs{0};
  Branch b;
  fen_dnn_ParaNode *a = fen_dnn_ParaNet_add(&g.net, countCalls, &a_runs, 1);
  a->caller_only = 1;  // the calling thread takes A, a background worker B
  fen_dnn_ParaNode *bn = fen_dnn_ParaNet_add(&g.net, waitForGate, &b, 1);
  fen_dnn_ParaNode *c = fen_dnn_ParaNet_add(&g.net, countCalls, &c_runs, 1);
  fen_dnn_ParaNode_connect(bn, c);
  ASSERT_EQ(fen_dnn_Para_start(&ex.para, &g.net), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_Para_run(&ex.para, a), 1u);
  EXPECT_EQ(a_runs.load(), 1);
  EXPECT_EQ(c_runs.load(), 0);
  b.gate = true;
  EXPECT_EQ(fen_dnn_Para_run(&ex.para, nullptr), 0u);
  EXPECT_EQ(fen_dnn_Para_finish(&ex.para), FEN_DNN_OK);
  EXPECT_EQ(b.runs.load(), 1);
  EXPECT_EQ(c_runs.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(Workers, ParaRun,
                         ::testing::Values(ModeCase{1, false}, ModeCase{2, false}, ModeCase{4, false},
                                           ModeCase{8, false}, ModeCase{1, true}, ModeCase{2, true},
                                           ModeCase{4, true}, ModeCase{8, true}),
                         [](const ::testing::TestParamInfo<ModeCase> &info) {
                           return std::to_string(info.param.workers) + (info.param.boosted ? "Boosted" : "Normal");
                         });

TEST(Para, OneNodeOfEightTasksOnFourWorkers) {
  DnnTestEnv env;
  Executor ex(env.get());
  ASSERT_EQ(fen_dnn_Para_init(&ex.para, 4), FEN_DNN_OK);
  Graph g(env.get());
  std::atomic<int> runs[8] = {};
  auto task = [](void *obj, int32_t index, fen_dnn_DnnForwardArg *) -> fen_dnn_Result {
    ++((std::atomic<int> *)obj)[index];
    return 1u << index;
  };
  fen_dnn_ParaNet_add(&g.net, task, runs, 8);
  EXPECT_EQ(fen_dnn_Para_exec(&ex.para, &g.net), 0xFFu);
  for (auto &r : runs) EXPECT_EQ(r.load(), 1);
}

TEST(Para, EmptyGraphAndFailingChain) {
  DnnTestEnv env;
  Executor ex(env.get());
  ASSERT_EQ(fen_dnn_Para_init(&ex.para, 3), FEN_DNN_OK);
  {
    Graph empty(env.get());
    ASSERT_EQ(fen_dnn_Para_start(&ex.para, &empty.net), FEN_DNN_OK);
    EXPECT_EQ(fen_dnn_Para_run(&ex.para, nullptr), 0u);
    EXPECT_EQ(fen_dnn_Para_finish(&ex.para), 0u);
  }
  Graph g(env.get());
  std::atomic<int> b_runs{0};
  auto fail_one = [](void *, int32_t index, fen_dnn_DnnForwardArg *) -> fen_dnn_Result {
    return index == 2 ? FEN_DNN_ERROR_PARAM : FEN_DNN_OK;
  };
  fen_dnn_ParaNode *a = fen_dnn_ParaNet_add(&g.net, fail_one, nullptr, 5);
  fen_dnn_ParaNode *b = fen_dnn_ParaNet_add(&g.net, countCalls, &b_runs, 3);
  fen_dnn_ParaNode_connect(a, b);
  ASSERT_EQ(fen_dnn_Para_start(&ex.para, &g.net), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_Para_run(&ex.para, a), 0u);  // an error bit: 0, not 1
  EXPECT_EQ(fen_dnn_Para_run(&ex.para, nullptr), 0u);
  EXPECT_EQ(fen_dnn_Para_finish(&ex.para), FEN_DNN_ERROR_PARAM);
  EXPECT_EQ(b_runs.load(), 3);
}

TEST(Para, StrippedNodesTimingAndStrippedHook) {
  DnnTestEnv env;
  for (int workers : {1, 3}) {
    Executor ex(env.get());
    ASSERT_EQ(fen_dnn_Para_init(&ex.para, workers), FEN_DNN_OK);
    Graph g(env.get());
    std::atomic<int> runs{0};
    fen_dnn_ParaNode *a = fen_dnn_ParaNet_add(&g.net, countCalls, &runs, 2);
    fen_dnn_ParaNode *mid = fen_dnn_ParaNet_add(&g.net, nullptr, nullptr, 0);
    fen_dnn_ParaNode *c = fen_dnn_ParaNet_add(&g.net, countCalls, &runs, 2);
    fen_dnn_ParaNode_connect(a, mid);
    fen_dnn_ParaNode_connect(mid, c);
    ASSERT_EQ(fen_dnn_ParaNode_setTimeStat(a, "a"), FEN_DNN_OK);
    ASSERT_EQ(fen_dnn_ParaNode_setTimeStat(c, "c"), FEN_DNN_OK);
    ASSERT_EQ(fen_dnn_ParaNet_strip(&g.net), FEN_DNN_OK);
    ASSERT_EQ(fen_dnn_Para_start(&ex.para, &g.net), FEN_DNN_OK);
    EXPECT_EQ(fen_dnn_Para_run(&ex.para, mid), 0u);
    EXPECT_TRUE(env.logged("Set hook NULL because it is stripped."));
    EXPECT_EQ(fen_dnn_Para_finish(&ex.para), FEN_DNN_OK);
    EXPECT_EQ(runs.load(), 4);
    EXPECT_EQ(a->time_stat->count, 1);
    EXPECT_EQ(c->time_stat->count, 1);
  }
}

// Several runs with mode switches in between; the executor must come back
// with every background worker parked each time.
TEST(Para, ModeSwitchesBetweenRuns) {
  DnnTestEnv env;
  Executor ex(env.get());
  ASSERT_EQ(fen_dnn_Para_init(&ex.para, 4), FEN_DNN_OK);
  Graph g(env.get());
  std::atomic<int> runs{0};
  fen_dnn_ParaNode *a = fen_dnn_ParaNet_add(&g.net, countCalls, &runs, 6);
  fen_dnn_ParaNode *b = fen_dnn_ParaNet_add(&g.net, countCalls, &runs, 6);
  fen_dnn_ParaNode_connect(a, b);
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(fen_dnn_Para_setBoosted(&ex.para, i % 2), FEN_DNN_OK);
    EXPECT_EQ(__atomic_load_n(&ex.para.parked_num, __ATOMIC_ACQUIRE), 3);
    EXPECT_EQ(fen_dnn_Para_exec(&ex.para, &g.net), FEN_DNN_OK);
  }
  EXPECT_EQ(runs.load(), 6 * 12);
}

// The third thread start fails: init must report it instead of waiting for
// a worker that never parks, and leave no thread behind.
int g_starts_left = 0;
fen_dnn_Result (*g_real_start)(void *, uint64_t *, fen_dnn_ThreadEntryFn, void *) = nullptr;
fen_dnn_Result failingStart(void *thread, uint64_t *handle, fen_dnn_ThreadEntryFn entry, void *argument) {
  if (g_starts_left-- <= 0) return FEN_DNN_ERROR_STATE;
  return g_real_start(thread, handle, entry, argument);
}

TEST(Para, ThreadStartFailureIsReported) {
  DnnTestEnv env;
  auto *cb = (fen_dnn_CB_Thread *)fen_dnn_Env_installAndGetCB(env.get(), "CB_Thread", fen_dnn_installCB_Thread);
  ASSERT_NE(cb, nullptr);
  g_real_start = cb->start;
  g_starts_left = 2;
  cb->start = failingStart;
  Executor ex(env.get());
  EXPECT_EQ(fen_dnn_Para_init(&ex.para, 6), FEN_DNN_ERROR_STATE);
  EXPECT_EQ(ex.para.initialised, 0);
  EXPECT_EQ(ex.para.worker, nullptr);
  cb->start = g_real_start;
  EXPECT_EQ(fen_dnn_Para_init(&ex.para, 6), FEN_DNN_OK);
}

// Thousands of small graphs in a row: a lost wake-up would hang here.
TEST(Para, ManySmallGraphs) {
  DnnTestEnv env(8 << 20);
  for (bool boosted : {false, true}) {
    Executor ex(env.get());
    ASSERT_EQ(fen_dnn_Para_init(&ex.para, 4), FEN_DNN_OK);
    ASSERT_EQ(fen_dnn_Para_setBoosted(&ex.para, boosted), FEN_DNN_OK);
    std::mt19937 rng(boosted ? 2 : 1);
    Graph g(env.get());
    std::unique_ptr<Built> b;
    for (int i = 0; i < kStressGraphs; ++i) {
      if (i % 50 == 0) {
        ASSERT_EQ(fen_dnn_ParaNet_clear(&g.net), FEN_DNN_OK);
        b = std::make_unique<Built>();
        b->check.workers = 4;
        buildRandom(&g.net, b.get(), rng, 2 + (int)(rng() % 5), false);
      }
      resetCounts(*b);
      ASSERT_EQ(fen_dnn_Para_exec(&ex.para, &g.net), b->check.expected) << "graph " << i;
      ASSERT_EQ(b->check.violations.load(), 0);
    }
  }
}

// Runs fn on a thread of its own. A call that has not returned within
// seconds is a failure: rescue (when given) is asked to end it, so that the
// test fails and the suite goes on; a call that not even that ends within
// the same time ends the test program with a message (a hang would
// otherwise stall the suite until the runner's time-out).
template <typename Fn>
void within(double seconds, const char *what, Fn fn, const std::function<void()> &rescue = {}) {
  std::atomic<bool> done{false};
  std::thread t([&] {
    fn();
    done = true;
  });
  auto returned = [&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::microseconds(200));
    return done.load();
  };
  if (!returned()) {
    ADD_FAILURE() << what << " did not return within " << seconds << " s";
    if (rescue) rescue();
    if (!rescue || !returned()) {
      fprintf(stderr, "%s did not return within %.0f s\n", what, seconds);
      std::abort();
    }
  }
  t.join();
}

// Ends the open run as a worker's stop check would, waking both kinds of
// waiter: the rescue of a run that never ends by itself.
void forceStop(fen_dnn_Para *p) {
  p->mutex.cb->lock(p->mutex.obj);
  __atomic_store_n(&p->stopped, 1, __ATOMIC_RELEASE);
  p->progress.cb->broadcast(p->progress.obj);
  p->wake.cb->broadcast(p->wake.obj);
  p->mutex.cb->unlock(p->mutex.obj);
}

// Waits up to two seconds for every background worker to be idle, that is
// for every task handed out to have been recorded.
bool everyWorkerIdle(fen_dnn_Para *p) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (__atomic_load_n(&p->parked_num, __ATOMIC_ACQUIRE) < p->worker_num - 1) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Runs with nothing left to hand out end at once, in both modes: no task
// completion is to come that could end them, so the run's own first step
// must.
enum class Left { kNoNodes, kEveryNodeStripped, kFinishedDuringPause };

struct Pause {
  std::atomic<bool> b_started{false};
  std::atomic<bool> gate{false};
  std::atomic<int> a_runs{0}, b_runs{0};
};

// A, on the calling thread, waits until a background worker has taken B,
// so that B is still running when the run pauses at A.
fen_dnn_Result waitForB(void *obj, int32_t, fen_dnn_DnnForwardArg *) {
  auto *p = (Pause *)obj;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!p->b_started.load()) {
    if (std::chrono::steady_clock::now() > deadline) return FEN_DNN_ERROR_STATE;
    std::this_thread::yield();
  }
  p->a_runs++;
  return FEN_DNN_OK;
}

fen_dnn_Result startThenWaitForGate(void *obj, int32_t, fen_dnn_DnnForwardArg *) {
  auto *p = (Pause *)obj;
  p->b_started = true;
  while (!p->gate.load()) std::this_thread::yield();
  p->b_runs++;
  return FEN_DNN_OK;
}

TEST(Para, RunsWithNothingLeftToHandOutEnd) {
  struct Case {
    const char *name;
    Left left;
    bool hook_again;  // the continuation keeps the hook it paused at
  };
  const Case cases[] = {
      {"no nodes", Left::kNoNodes, false},
      {"every node stripped", Left::kEveryNodeStripped, false},
      {"rest finished during a pause, continued without hook", Left::kFinishedDuringPause, false},
      {"rest finished during a pause, continued at the same hook", Left::kFinishedDuringPause, true},
  };
  for (const Case &c : cases) {
    for (bool boosted : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (boosted ? ", boosted" : ", normal"));
      DnnTestEnv env;
      Executor ex(env.get());
      ASSERT_EQ(fen_dnn_Para_init(&ex.para, 4), FEN_DNN_OK);
      ASSERT_EQ(fen_dnn_Para_setBoosted(&ex.para, boosted), FEN_DNN_OK);
      const auto rescue = [&] { forceStop(&ex.para); };
      Graph g(env.get());
      fen_dnn_Result r = FEN_DNN_ERROR;
      if (c.left != Left::kFinishedDuringPause) {
        if (c.left == Left::kEveryNodeStripped) {
          fen_dnn_ParaNode *a = fen_dnn_ParaNet_add(&g.net, nullptr, nullptr, 2);
          fen_dnn_ParaNode *b = fen_dnn_ParaNet_add(&g.net, noTask, nullptr, 0);
          fen_dnn_ParaNode *d = fen_dnn_ParaNet_add(&g.net, nullptr, nullptr, 0);
          fen_dnn_ParaNode_connect(a, b);
          fen_dnn_ParaNode_connect(b, d);
          ASSERT_EQ(fen_dnn_ParaNet_strip(&g.net), FEN_DNN_OK);
          ASSERT_TRUE(a->stripped && b->stripped && d->stripped);
        }
        within(5, "a run with no task", [&] { r = fen_dnn_Para_exec(&ex.para, &g.net); }, rescue);
        EXPECT_EQ(r, FEN_DNN_OK);
        EXPECT_FALSE(fen_dnn_ParaNet_isUnderExecution(&g.net));
        continue;
      }
      Pause pause;
      fen_dnn_ParaNode *a = fen_dnn_ParaNet_add(&g.net, waitForB, &pause, 1);
      a->caller_only = 1;
      fen_dnn_ParaNet_add(&g.net, startThenWaitForGate, &pause, 1);
      ASSERT_EQ(fen_dnn_Para_start(&ex.para, &g.net), FEN_DNN_OK);
      within(5, "a run up to its hook", [&] { r = fen_dnn_Para_run(&ex.para, a); }, rescue);
      EXPECT_EQ(r, 1u);
      pause.gate = true;
      ASSERT_TRUE(everyWorkerIdle(&ex.para));
      EXPECT_EQ(pause.b_runs.load(), 1);
      r = FEN_DNN_ERROR;
      within(5, "the continuation of a finished run", [&] { r = fen_dnn_Para_run(&ex.para, c.hook_again ? a : nullptr); },
             rescue);
      EXPECT_EQ(r, 0u);
      EXPECT_EQ(fen_dnn_Para_finish(&ex.para), FEN_DNN_OK);
      EXPECT_EQ(pause.a_runs.load(), 1);
    }
  }
}

// Every task waits until all the node's tasks run at once: as a worker owns
// at most one task at a time, that needs every worker, woken for this run.
// A task that waits longer than its limit gives up and fails.
struct Meeting {
  std::atomic<int> arrived{0};
  int expected = 0;
};

fen_dnn_Result meet(void *obj, int32_t, fen_dnn_DnnForwardArg *) {
  auto *m = (Meeting *)obj;
  m->arrived++;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (m->arrived.load() < m->expected) {
    if (std::chrono::steady_clock::now() > deadline) return FEN_DNN_ERROR_STATE;
    std::this_thread::yield();
  }
  return FEN_DNN_OK;
}

// Runs that start right away, while the idle workers still poll, around
// the end of their poll and long after they went to sleep: each must reach
// every worker.
TEST(Para, EveryWorkerJoinsRunsStartedWhilePollingOrAsleep) {
  const int kGapsUsec[] = {0, 1, 5, 20, 45, 50, 55, 70, 200, 2000};
  for (bool boosted : {false, true}) {
    DnnTestEnv env;
    Executor ex(env.get());
    ASSERT_EQ(fen_dnn_Para_init(&ex.para, 4), FEN_DNN_OK);
    ASSERT_EQ(fen_dnn_Para_setBoosted(&ex.para, boosted), FEN_DNN_OK);
    Graph g(env.get());
    Meeting m;
    m.expected = 4;
    fen_dnn_ParaNet_add(&g.net, meet, &m, 4);
    for (int round = 0; round < 3; ++round) {
      for (int gap : kGapsUsec) {
        std::this_thread::sleep_for(std::chrono::microseconds(gap));
        m.arrived = 0;
        fen_dnn_Result r = FEN_DNN_ERROR;
        within(5, "a run of four meeting tasks", [&] { r = fen_dnn_Para_exec(&ex.para, &g.net); });
        ASSERT_EQ(r, FEN_DNN_OK) << (boosted ? "boosted" : "normal") << ", gap " << gap << " us";
        ASSERT_EQ(__atomic_load_n(&ex.para.parked_num, __ATOMIC_ACQUIRE), 3);
      }
    }
  }
}

// The calling thread's last task ends long before a background worker's:
// it polls, then sleeps on the progress condition, and must be woken by
// the end of the run, whether that comes during its poll or after it.
fen_dnn_Result sleepByIndex(void *obj, int32_t index, fen_dnn_DnnForwardArg *arg) {
  if (arg->worker_index != 0) std::this_thread::sleep_for(std::chrono::microseconds(*(int *)obj));
  return (fen_dnn_Result)1u << index;
}

TEST(Para, CallerIsWokenWhenTheLastTaskEndsElsewhere) {
  for (int workers : {2, 4}) {
    DnnTestEnv env;
    Executor ex(env.get());
    ASSERT_EQ(fen_dnn_Para_init(&ex.para, workers), FEN_DNN_OK);
    for (int usec : {0, 10, 40, 60, 300, 3000}) {
      Graph g(env.get());
      fen_dnn_ParaNode *a = fen_dnn_ParaNet_add(&g.net, sleepByIndex, &usec, workers);
      fen_dnn_ParaNode *b = fen_dnn_ParaNet_add(&g.net, sleepByIndex, &usec, 3);
      fen_dnn_ParaNode_connect(a, b);
      const fen_dnn_Result all = (1u << workers) - 1;
      for (int i = 0; i < 5; ++i) {
        fen_dnn_Result r = 0;
        within(5, "a run whose last task sleeps", [&] { r = fen_dnn_Para_exec(&ex.para, &g.net); });
        ASSERT_EQ(r, all | 7u) << workers << " workers, " << usec << " us";
      }
    }
  }
}

int64_t cpuNsec(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

int processThreads() {
  DIR *dir = opendir("/proc/self/task");
  if (!dir) return -1;
  int n = 0;
  while (const dirent *e = readdir(dir)) n += e->d_name[0] != '.';
  closedir(dir);
  return n;
}

// The process's threads once the count holds still: a thread that an
// earlier test joined can stay listed for a moment after the join (longer
// under the emulator), which would inflate a baseline.
int settledThreads() {
  int n = processThreads();
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int again = processThreads();
    if (again == n) break;
    n = again;
  }
  return n;
}

// One task that computes for a while on whichever worker takes it, noting
// its own processor time, the worker count and the process's threads.
struct LongTask {
  int64_t nsec = 0;
  int64_t own_cpu = 0;
  int32_t worker_num = 0;
  int threads = 0;
};

fen_dnn_Result computeAlone(void *obj, int32_t, fen_dnn_DnnForwardArg *arg) {
  auto *t = (LongTask *)obj;
  const int64_t start = cpuNsec(CLOCK_THREAD_CPUTIME_ID);
  while (cpuNsec(CLOCK_THREAD_CPUTIME_ID) - start < t->nsec) {
  }
  t->own_cpu = cpuNsec(CLOCK_THREAD_CPUTIME_ID) - start;
  t->worker_num = arg->worker_num;
  t->threads = processThreads();
  return 0x100;
}

// In normal mode the three workers left idle by a long task sleep instead
// of polling through it, so a run of that one task costs the process little
// more than the task's own processor time; and they are woken for a node of
// four tasks after such a task, which needs every one of them (a worker
// left asleep would make its tasks give up).
TEST(Para, IdleWorkersSleepThroughALongTaskAndWakeForTheNextNode) {
  DnnTestEnv env;
  const int before = settledThreads();
  Executor ex(env.get());
  ASSERT_EQ(fen_dnn_Para_init(&ex.para, 4), FEN_DNN_OK);
  LongTask t;
  t.nsec = 100 * 1000 * 1000;
  {
    Graph g(env.get());
    fen_dnn_ParaNet_add(&g.net, computeAlone, &t, 1);
    for (int round = 0; round < 2; ++round) {
      const int64_t cpu0 = cpuNsec(CLOCK_PROCESS_CPUTIME_ID);
      EXPECT_EQ(fen_dnn_Para_exec(&ex.para, &g.net), 0x100u);
      const int64_t spent = cpuNsec(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
      EXPECT_EQ(t.worker_num, 4);
      if (before > 0) EXPECT_EQ(t.threads, before + 3);
      EXPECT_GE(t.own_cpu, t.nsec);
      // Polling through the task would cost a share of it per idle worker.
      EXPECT_LT(spent - t.own_cpu, t.own_cpu / 4) << "round " << round;
      EXPECT_EQ(__atomic_load_n(&ex.para.parked_num, __ATOMIC_ACQUIRE), 3);
    }
  }
  Graph g(env.get());
  Meeting m;
  m.expected = 4;
  t.nsec = 20 * 1000 * 1000;
  fen_dnn_ParaNode *a = fen_dnn_ParaNet_add(&g.net, computeAlone, &t, 1);
  fen_dnn_ParaNode *b = fen_dnn_ParaNet_add(&g.net, meet, &m, 4);
  fen_dnn_ParaNode_connect(a, b);
  EXPECT_EQ(fen_dnn_Para_exec(&ex.para, &g.net), 0x100u);
  EXPECT_EQ(m.arrived.load(), 4);
  if (before > 0) EXPECT_EQ(processThreads(), before + 3);
}

}  // namespace
