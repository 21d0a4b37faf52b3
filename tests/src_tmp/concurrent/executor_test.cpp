#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "concurrent/fen_parallel_executor.h"
#include "concurrent_fixture.h"

namespace {

using fen_test::EnvBuffer;

struct Slot {
  std::atomic<int> *hits;
  fen_Int32 result;
};

fen_Int32 hitAndReturn(void *arg) {
  const Slot *s = static_cast<const Slot *>(arg);
  s->hits->fetch_add(1);
  return s->result;
}

struct IndexHits {
  std::vector<std::atomic<int>> hits;
  std::atomic<int> last_n{0};
  explicit IndexHits(int n) : hits(n) {}
};

fen_Int32 hitIndex(void *arg, fen_Int32 i, fen_Int32 n) {
  auto *h = static_cast<IndexHits *>(arg);
  if (i < (fen_Int32)h->hits.size()) h->hits[i].fetch_add(1);
  h->last_n = n;
  return i == 3 ? 0x10 : 0;
}

// An executor on its own threads or on a Pel, over one environment.
struct Executor {
  explicit Executor(bool on_pel, fen_Int32 nthreads = 3, fen_Int32 work_together = 0) : eb(1 << 20) {
    EXPECT_EQ(fen_construct_ParallelExecutor(&x, &eb.env), FEN_OK);
    x.params.nthreads = nthreads;
    x.params.work_together = work_together;
    x.params.bind_threads = 0;
    if (on_pel) {
      EXPECT_EQ(fen_construct_Pel(pel.get(), &eb.env), FEN_OK);
      pel->params.num_cores = 3;
      EXPECT_EQ(fen_Pel_init(pel.get()), FEN_OK);
      x.params.pel = pel.get();
    }
  }
  ~Executor() {
    EXPECT_EQ(fen_destruct_ParallelExecutor(&x), FEN_OK);
    EXPECT_EQ(fen_destruct_Pel(pel.get()), FEN_OK);
  }
  EnvBuffer eb;
  fen_ParallelExecutor x;
  std::unique_ptr<fen_Pel> pel{new fen_Pel{}};
};

TEST(ParallelExecutor, NullExecutorRunsInline) {
  std::atomic<int> hits{0};
  Slot s{&hits, 7};
  EXPECT_EQ(fen_ParallelExecutor_fork(nullptr, hitAndReturn, &s, sizeof s), 7u);
  EXPECT_EQ(hits.load(), 1);
  EXPECT_EQ(fen_ParallelExecutor_join(nullptr), FEN_OK);
  IndexHits h(1);
  fen_Int32 res = -1;
  EXPECT_EQ(fen_ParallelExecutor_execute(nullptr, hitIndex, &h, 0, &res), FEN_OK);
  EXPECT_EQ(h.hits[0].load(), 1);
  EXPECT_EQ(h.last_n.load(), 1);
  EXPECT_EQ(res, 0);
  struct Case {
    fen_Int32 got, want;
  } sizes[] = {
      {fen_ParallelExecutor_getBufferSize(0, 4, 8, 8), -1},
      {fen_ParallelExecutor_getBufferSize(1, 0, 8, 8), -1},
      {fen_ParallelExecutor_getBufferSize(1, 4, -1, 8), -1},
      {fen_ParallelExecutor_getBufferSize(1, 4, 8, -1), -1},
      {fen_ParallelExecutor_getBufferSize(1, 0x7FFFFFFF, 8, 8), -1},
      {fen_ParallelExecutor_getNumberOfTasks(nullptr), -1},
      {(fen_Int32)fen_ParallelExecutor_fork(nullptr, nullptr, &s, 0), (fen_Int32)FEN_ERROR_PARAM},
      {(fen_Int32)fen_ParallelExecutor_fork(nullptr, hitAndReturn, nullptr, 4), (fen_Int32)FEN_ERROR_PARAM},
      {(fen_Int32)fen_ParallelExecutor_execute(nullptr, nullptr, &h, 1, &res), (fen_Int32)FEN_ERROR_PARAM},
      {(fen_Int32)fen_concurrent_test_fib(10), 89},
      {(fen_Int32)fen_concurrent_test_fib(-2), 1},
      {fen_concurrent_test_getTestCancelled(5), 1},
      {fen_concurrent_test_getTestCancelled(0), 0},
  };
  for (size_t i = 0; i < std::size(sizes); ++i) EXPECT_EQ(sizes[i].got, sizes[i].want) << i;
  EXPECT_EQ(fen_concurrent_test_stub(&s), &s);
}

// Forked tasks run once each and join ORs their results, on own threads
// (with and without the joining thread working) and on a Pel.
TEST(ParallelExecutor, ForkJoinOrsResults) {
  struct Case {
    bool pel;
    fen_Int32 nthreads, together;
  } cases[] = {{false, 3, 0}, {false, 2, 1}, {false, -1, 1}, {false, 0, 1}, {true, -1, 0}};
  for (const Case &c : cases) {
    Executor e(c.pel, c.nthreads, c.together);
    ASSERT_EQ(fen_ParallelExecutor_init(&e.x, 4, 16), FEN_OK);
    for (int round = 0; round < 3 * fen_test::kStressScale; ++round) {
      std::atomic<int> hits{0};
      const fen_Int32 results[] = {0x1, 0x4, 0, 0, 0x100, 0, 0, 0};
      for (fen_Int32 r : results) {
        Slot s{&hits, r};
        ASSERT_EQ(fen_ParallelExecutor_fork(&e.x, hitAndReturn, &s, sizeof s), FEN_OK);
      }
      fen_Int32 res = -1;
      EXPECT_EQ(fen_ParallelExecutor_join2(&e.x, &res), FEN_OK);
      EXPECT_EQ(res, 0x105) << "pel " << c.pel << " threads " << c.nthreads;
      EXPECT_EQ(hits.load(), 8);
    }
    for (fen_Int32 n : {1, 7, 100}) {
      IndexHits h(n);
      fen_Int32 res = -1;
      EXPECT_EQ(fen_ParallelExecutor_execute(&e.x, hitIndex, &h, n, &res), FEN_OK);
      EXPECT_EQ(res, n > 3 ? 0x10 : 0);
      for (auto &k : h.hits) EXPECT_EQ(k.load(), 1) << n;
      EXPECT_EQ(h.last_n.load(), n);
    }
    EXPECT_EQ(fen_ParallelExecutor_getNumberOfTasks(&e.x), c.pel ? -1 : 0);
  }
}

// Two tasks returning 0x1 and 0x4 make join return 0x5.
TEST(ParallelExecutor, JoinReturnsStatusWithResults) {
  for (bool pel : {false, true}) {
    Executor e(pel);
    ASSERT_EQ(fen_ParallelExecutor_init(&e.x, 2, 4), FEN_OK);
    std::atomic<int> hits{0};
    Slot a{&hits, 0x1}, b{&hits, 0x4};
    ASSERT_EQ(fen_ParallelExecutor_fork(&e.x, hitAndReturn, &a, sizeof a), FEN_OK);
    ASSERT_EQ(fen_ParallelExecutor_fork(&e.x, hitAndReturn, &b, sizeof b), FEN_OK);
    EXPECT_EQ(fen_ParallelExecutor_join(&e.x), 0x5u);
  }
}

fen_Int32 blockUntil(void *arg) {
  auto *flag = *static_cast<std::atomic<bool> **>(arg);
  while (!flag->load()) std::this_thread::yield();
  return 0;
}

TEST(ParallelExecutor, FullQueueShutdownAndCancellation) {
  Executor e(false, 1, 0);
  ASSERT_EQ(fen_ParallelExecutor_init(&e.x, 1, 2), FEN_OK);
  std::atomic<bool> go{false};
  std::atomic<bool> *flag = &go;
  // One task runs (blocked) on the only thread; two more fill the queue.
  ASSERT_EQ(fen_ParallelExecutor_fork(&e.x, blockUntil, &flag, sizeof flag), FEN_OK);
  while (fen_ParallelExecutor_getNumberOfWaitingTasks(&e.x) != 0) std::this_thread::yield();
  std::atomic<int> hits{0};
  Slot s{&hits, 0};
  ASSERT_EQ(fen_ParallelExecutor_fork(&e.x, hitAndReturn, &s, sizeof s), FEN_OK);
  ASSERT_EQ(fen_ParallelExecutor_fork(&e.x, hitAndReturn, &s, sizeof s), FEN_OK);
  const fen_Int32 used = (fen_Int32)e.eb.used();
  EXPECT_EQ(fen_ParallelExecutor_fork(&e.x, hitAndReturn, &s, sizeof s), FEN_ERROR_STATE);
  EXPECT_EQ(fen_ParallelExecutor_getNumberOfTasks(&e.x), 3);
  EXPECT_EQ((fen_Int32)e.eb.used(), used);  // the refused task was given back
  // Shutdown: the waiting tasks are cancelled, new forks refused.
  EXPECT_EQ(fen_ParallelExecutor_shutdown(&e.x), FEN_OK);
  EXPECT_EQ(fen_ParallelExecutor_fork(&e.x, hitAndReturn, &s, sizeof s), FEN_STATUS_CANCELLED);
  go = true;
  fen_Int32 res = -1;
  EXPECT_EQ(fen_ParallelExecutor_join2(&e.x, &res), FEN_OK);
  EXPECT_EQ(res, (fen_Int32)FEN_STATUS_CANCELLED);
  EXPECT_EQ(hits.load(), 0);
}

TEST(ParallelExecutor, ThreadsBindAsTheParametersSay) {
  EnvBuffer eb;
  fen_ParallelExecutor x;
  ASSERT_EQ(fen_construct_ParallelExecutor(&x, &eb.env), FEN_OK);
  EXPECT_EQ(x.params.nthreads, -1);
  EXPECT_EQ(x.params.bind_threads, 1);
  x.params.nthreads = 0;
  EXPECT_EQ(fen_ParallelExecutor_init(&x, 2, 4), FEN_ERROR_PARAM);  // nobody would work
  x.params.nthreads = 2;
  x.params.work_together = 1;
  EXPECT_EQ(fen_ParallelExecutor_init(&x, 0, 4), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_ParallelExecutor_init(&x, 8, 4), FEN_OK);
  EXPECT_EQ(x.num_threads, 2);
  EXPECT_EQ(fen_LinkedBlockingQueue_getCapacity(&x.wait_queue), 4);
  EXPECT_LE((fen_Int32)eb.used(), fen_ParallelExecutor_getBufferSize(8, 4, 0, 0));
  // Worker indices 1 and 2 (the joining thread is 0).
  while (__atomic_load_n(&x.worker_counter, __ATOMIC_ACQUIRE) != 3) std::this_thread::yield();
  EXPECT_EQ(fen_ParallelExecutor_recycle(&x), FEN_OK);
  EXPECT_EQ(x.params.nthreads, 2);  // parameters kept
  EXPECT_EQ(x.threads, nullptr);
  EXPECT_EQ(eb.used(), 0u);
  // Before init: fork is refused, nothing runs.
  std::atomic<int> hits{0};
  Slot s{&hits, 0};
  EXPECT_EQ(fen_ParallelExecutor_fork(&x, hitAndReturn, &s, sizeof s), FEN_ERROR_STATE);
  EXPECT_EQ(eb.used(), 0u);
  EXPECT_EQ(fen_destruct_ParallelExecutor(&x), FEN_OK);
}

// Tasks managed by the caller through the queue calls.
TEST(ParallelExecutor, CallerManagedTasks) {
  Executor e(false, 2, 0);
  ASSERT_EQ(fen_ParallelExecutor_init(&e.x, 2, 4), FEN_OK);
  std::atomic<int> hits{0};
  Slot s{&hits, 0x2};
  fen_ParallelTask *t = fen_ParallelExecutor_newTask_v1(&e.x, hitAndReturn, sizeof s);
  ASSERT_NE(t, nullptr);
  memcpy(FEN_PARALLEL_TASK_ARG(t), &s, sizeof s);
  EXPECT_EQ(fen_ParallelExecutor_put(&e.x, t), 1);
  fen_ParallelTask *done = fen_ParallelExecutor_take(&e.x);
  EXPECT_EQ(done, t);
  EXPECT_EQ(done->result, 0x2);
  EXPECT_EQ(fen_ParallelExecutor_getNumberOfTasks(&e.x), 0);
  EXPECT_EQ(fen_ParallelExecutor_poll(&e.x), nullptr);
  EXPECT_EQ(fen_ParallelExecutor_pollMillis(&e.x, 5), nullptr);
  EXPECT_EQ(fen_ParallelExecutor_pollMillis(&e.x, -1), nullptr);  // negative counts as 0, never blocks
  EXPECT_EQ(fen_ParallelExecutor_offer(&e.x, nullptr), 0);
  EXPECT_EQ(fen_ParallelExecutor_fork_v1(&e.x, t), FEN_OK);
  EXPECT_EQ(fen_ParallelExecutor_join(&e.x), 0x2u);  // join frees the task
  EXPECT_EQ(hits.load(), 2);
  fen_ParallelTask *u = fen_ParallelExecutor_newTask(&e.x, hitAndReturn, &s, sizeof s);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(fen_ParallelExecutor_deleteTask(&e.x, u), FEN_OK);
  EXPECT_EQ(fen_ParallelExecutor_newTask(&e.x, hitAndReturn, nullptr, 4), nullptr);
}

TEST(ParallelExecutor, PelBackEnd) {
  Executor e(true);
  ASSERT_EQ(fen_ParallelExecutor_init(&e.x, 1, 2), FEN_OK);
  EXPECT_EQ(e.x.backend->queue_size, 4);
  std::atomic<int> hits{0};
  Slot s{&hits, 0};
  for (int i = 0; i < 4; ++i) ASSERT_EQ(fen_ParallelExecutor_fork(&e.x, hitAndReturn, &s, sizeof s), FEN_OK);
  EXPECT_EQ(fen_ParallelExecutor_fork(&e.x, hitAndReturn, &s, sizeof s), FEN_ERROR_STATE);  // entries used up
  EXPECT_EQ(fen_ParallelExecutor_join(&e.x), FEN_OK);
  EXPECT_EQ(hits.load(), 4);
  EXPECT_EQ(fen_ParallelExecutor_newTask(&e.x, hitAndReturn, &s, sizeof s), nullptr);
  fen_ParallelTask t{};
  EXPECT_EQ(fen_ParallelExecutor_fork_v1(&e.x, &t), FEN_ERROR_UNSUPPORTED);
  EXPECT_EQ(fen_ParallelExecutor_deleteTask(&e.x, &t), FEN_ERROR_UNSUPPORTED);
  EXPECT_EQ(fen_ParallelExecutor_put(&e.x, &t), 0);
  EXPECT_EQ(fen_ParallelExecutor_take(&e.x), nullptr);
  EXPECT_EQ(fen_ParallelExecutor_getNumberOfWaitingTasks(&e.x), -1);
  // num_tasks below 1: one index per worker of the pool.
  IndexHits h(3);
  fen_Int32 res = -1;
  EXPECT_EQ(fen_ParallelExecutor_execute(&e.x, hitIndex, &h, 0, &res), FEN_OK);
  EXPECT_EQ(h.last_n.load(), 3);
  // A pool that is not running: forks are refused and nothing is left behind.
  ASSERT_EQ(fen_Pel_recycle(e.pel.get()), FEN_OK);
  EXPECT_EQ(fen_ParallelExecutor_fork(&e.x, hitAndReturn, &s, sizeof s), FEN_ERROR_STATE);
  EXPECT_EQ(fen_ParallelExecutor_join(&e.x), FEN_OK);
}

}  // namespace
