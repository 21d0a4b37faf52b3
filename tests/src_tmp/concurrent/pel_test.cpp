// The worker pool, compiled once per library build: the expectations that
// differ between builds come from the build's configuration header.
#include <gtest/gtest.h>

#include <sched.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "concurrent/fen_pel.h"
#include "concurrent/fen_spin.h"
#include "concurrent_fixture.h"
#include "fen_test_cpus.h"

namespace {

using fen_test::EnvBuffer;
using namespace std::chrono_literals;

// ---------------------------------------------------------------- kernels

struct Counts {
  explicit Counts(int n) : hits(n) {}
  std::vector<std::atomic<int>> hits;
  fen_Result fail_at_result = 0;
  int fail_at = -1;
};

fen_Result countEach(void *arg, fen_Int32 i, const fen_PelContext *) {
  auto *c = static_cast<Counts *>(arg);
  c->hits[i].fetch_add(1);
  return i == c->fail_at ? c->fail_at_result : FEN_OK;
}
fen_Result countRange(void *arg, fen_Int32 first, fen_Int32 end, const fen_PelContext *ctx) {
  fen_Result r = FEN_OK;
  for (fen_Int32 i = first; i < end; ++i) r |= countEach(arg, i, ctx);
  return r;
}
fen_Result countOnce(void *arg, const fen_PelContext *) {
  static_cast<Counts *>(arg)->hits[0].fetch_add(1);
  return FEN_OK;
}
const fen_PelKernel kEach = fen_PelKernelFor<countEach>();
const fen_PelKernel kRange = fen_PelKernelFor<countRange>();
const fen_PelKernel kOnce = fen_PelKernelFor<countOnce>();

// Indices that block until the gate opens.
struct Gate {
  std::atomic<bool> open{false};
  std::atomic<int> started{0};
};
fen_Result gated(void *arg, fen_Int32, const fen_PelContext *) {
  auto *g = static_cast<Gate *>(arg);
  g->started.fetch_add(1);
  while (!g->open.load()) std::this_thread::sleep_for(1ms);
  return FEN_OK;
}
const fen_PelKernel kGated = fen_PelKernelFor<gated>();

// A pool in a test-owned environment.
struct Pool {
  explicit Pool(fen_Int32 cores = 4, fen_Int32 caller_joins = 1) {
    EXPECT_EQ(fen_construct_Pel(pel.get(), &eb.env), FEN_OK);
    pel->params.num_cores = cores;
    pel->params.caller_joins = caller_joins;
  }
  ~Pool() {
    EXPECT_EQ(fen_destruct_Pel(pel.get()), FEN_OK);
    EXPECT_EQ(eb.used(), 0u);
  }
  fen_Result start() { return fen_Pel_init(pel.get()); }
  fen_Pel *operator->() { return pel.get(); }
  fen_Pel *get() { return pel.get(); }
  fen_PelWork &work(fen_PelEvent ev) { return pel->p.works[ev & (FEN_PEL_NUM_WORKS - 1)]; }
  fen_Result status(fen_PelEvent ev) {
    fen_Result s = 0xDEAD;
    EXPECT_EQ(fen_Pel_getEventInfo(pel.get(), ev, FEN_PEL_EVENT_COMMAND_EXECUTION_STATUS, &s), FEN_OK);
    return s;
  }
  EnvBuffer eb;
  std::unique_ptr<fen_Pel> pel{new fen_Pel};
};

void expectEachOnce(const Counts &c, const char *what) {
  int wrong = 0;
  for (auto &h : c.hits) wrong += h.load() != 1;
  EXPECT_EQ(wrong, 0) << what;
}

// ---------------------------------------------------------------- tests

// Every index runs exactly once over task counts x worker counts x caller
// joining, for split slices and the shared counter, and the inline path agrees.
TEST(Pel, EveryIndexOnceOverGrid) {
  const fen_Int32 tasks[] = {1, 3, 10, 97, 1000};
#if defined(__aarch64__)
  const fen_Int32 workers[] = {1, 2, 3, 8, 16};
#else
  const fen_Int32 workers[] = {1, 2, 3, 4, 5, 8, 13, 16};
#endif
  for (fen_Int32 w : workers)
    for (fen_Int32 joins : {0, 1})
      for (fen_Int32 shared : {0, 1}) {
        Pool pool(w, joins);
        pool->params.shared_counter = shared;
        ASSERT_EQ(pool.start(), FEN_OK);
        ASSERT_EQ(fen_Pel_getNumberOfWorkers(pool.get()), w);
        for (fen_Int32 n : tasks)
          for (const fen_PelKernel *k : {&kEach, &kRange}) {
            Counts c(n), inl(n);
            c.fail_at = inl.fail_at = n / 2;
            c.fail_at_result = inl.fail_at_result = 0x4;
            std::string what = "n=" + std::to_string(n) + " w=" + std::to_string(w) +
                               " joins=" + std::to_string(joins) + " shared=" + std::to_string(shared);
            EXPECT_EQ(fen_Pel_execute(pool.get(), k, &c, n), 0x4u) << what;
            EXPECT_EQ(fen_Pel_execute(nullptr, k, &inl, n), 0x4u) << what;
            expectEachOnce(c, what.c_str());
            expectEachOnce(inl, ("inline " + what).c_str());
          }
      }
}

// Workers join and leave a kernel without a lock: one whose index fails
// while others are still joining reports that failure alone (no cancel
// bit), and every index still runs once. (A kernel whose prerequisite
// failed is cancelled: WaitListsAndStatusPropagation.)
TEST(Pel, FailureOfOneIndexIsNotACancellation) {
#if defined(__aarch64__)
  const int rounds = 300;
#else
  const int rounds = 1500;
#endif
  for (fen_Int32 w : {3, 8, 16}) {
    Pool pool(w);
    ASSERT_EQ(pool.start(), FEN_OK);
    for (int r = 0; r < rounds; ++r) {
      const fen_Int32 n = 1 + r % (2 * w);
      Counts c(n);
      c.fail_at = r % n;
      c.fail_at_result = 0x4;
      ASSERT_EQ(fen_Pel_execute(pool.get(), r % 2 ? &kEach : &kRange, &c, n), 0x4u) << "w=" << w << " round " << r;
      expectEachOnce(c, "failing index");
    }
  }
}

TEST(Pel, ParametersAndWorkerCounts) {
  Pool pool(0);
  fen_PelParams pp;
  pp.hook_arg = &pp;
  EXPECT_EQ(fen_Pel_getParams(pool.get(), &pp), FEN_OK);
  EXPECT_EQ(pp.num_cores, 1);
  EXPECT_EQ(pp.caller_joins, 1);
  EXPECT_EQ(pp.timeout_msec, 3000);
  EXPECT_EQ(pp.hook_arg, &pp);  // left unchanged
  EXPECT_EQ(fen_Pel_getNumberOfWorkers(pool.get()), 1);
  EXPECT_EQ(fen_Pel_getNumberOfWorkers(nullptr), 1);
  EXPECT_EQ(fen_Pel_getParams(pool.get(), nullptr), FEN_ERROR_PARAM);

  const fen_Int32 nproc = fen_Syscall_getNumberOfProcessors(nullptr);
  const fen_Int32 expect_auto = std::min<fen_Int32>(nproc, 16);
  struct Case {
    fen_Int32 cores, joins;
    fen_Result want;
    fen_Int32 workers, threads;
  } cases[] = {
      {0, 1, FEN_OK, expect_auto, expect_auto - 1},
      {-3, 1, FEN_OK, expect_auto, expect_auto - 1},
      {4, 0, FEN_OK, 4, 4},
      {1, 1, FEN_OK, 1, 0},
#if FEN_BUILD_PEL_REFUSE_EXCESS_WORKERS
      {40, 1, FEN_ERROR_PARAM, 1, 0},
      {17, 1, FEN_OK, 17, 16},
      {17, 0, FEN_ERROR_PARAM, 1, 0},
#else
      {40, 1, FEN_OK, 16, 15},
#endif
  };
  for (const Case &c : cases) {
    pool->params.num_cores = c.cores;
    pool->params.caller_joins = c.joins;
    pool->params.affinity_mask = 0x3;
    pool->params.bind_each_worker = 1;
    std::atomic<int> started{0};
    pool->params.hook_arg = &started;
    pool->params.on_worker_start = [](void *a) { static_cast<std::atomic<int> *>(a)->fetch_add(1); };
    pool->params.on_worker_exit = [](void *a) { static_cast<std::atomic<int> *>(a)->fetch_add(100); };
    EXPECT_EQ(pool.start(), c.want) << c.cores;
    EXPECT_EQ(fen_Pel_getNumberOfWorkers(pool.get()), c.workers) << c.cores;
    // Workers register before they call the start hook: init may return first.
    for (int spin = 0; spin < 5000 && started.load() < c.threads; ++spin) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(started.load(), c.threads) << c.cores;
    if (c.want == FEN_OK) {
      ASSERT_EQ(fen_Pel_getParams(pool.get(), &pp), FEN_OK);
      EXPECT_EQ(pp.num_cores, c.workers);
      const bool cleared = c.cores > 16 && !FEN_BUILD_PEL_REFUSE_EXCESS_WORKERS;
      EXPECT_EQ(pp.affinity_mask, cleared ? 0u : 0x3u);
      EXPECT_EQ(pp.bind_each_worker, cleared ? 0 : 1);
      // Worker ids 1.. with a joining caller, 0.. otherwise.
      std::vector<int> ids;
      for (int i = 0; i < c.threads; ++i) ids.push_back(pool->p.worker_table[i].worker_id);
      std::sort(ids.begin(), ids.end());
      for (int i = 0; i < c.threads; ++i) EXPECT_EQ(ids[i], i + (c.joins ? 1 : 0));
    }
    EXPECT_EQ(fen_Pel_recycle(pool.get()), FEN_OK);
    EXPECT_EQ(started.load(), c.threads * 101);
    EXPECT_EQ(fen_Pel_getNumberOfWorkers(pool.get()), 1);
  }
}

TEST(Pel, CpuList) {
  struct Case {
    fen_Uint32 mask;
    fen_Int32 bind, cores;
    std::vector<int> head;  // first entries; empty: no list built
  } cases[] = {
      {0xF0, 0, 2, {7, 6, 5, 4, 7, 6, 5, 4, 7}},
      {0, 1, 4, {3, 2, 1, 0, 3, 2, 1, 0}},
      {0x5, 0, 1, {2, 0, 2, 0}},
      {0, 0, 3, FEN_BUILD_PEL_ALWAYS_CPU_LIST ? std::vector<int>{2, 1, 0, 2} : std::vector<int>{}},
  };
  for (const Case &c : cases) {
    Pool pool(c.cores);
    pool->params.affinity_mask = c.mask;
    pool->params.bind_each_worker = c.bind;
    ASSERT_EQ(pool.start(), FEN_OK);
    for (size_t i = 0; i < c.head.size(); ++i) EXPECT_EQ(pool->p.cpu_list[i], c.head[i]) << i;
    if (c.head.empty()) {
      for (int v : pool->p.cpu_list) EXPECT_EQ(v, 0);
    }
  }
}

struct OffCpu {
  std::atomic<int> off_cpu{0};
};
fen_Result checkOnCpu1(void *arg, fen_Int32, const fen_PelContext *) {
  cpu_set_t s;
  sched_getaffinity(0, sizeof s, &s);
  if (CPU_COUNT(&s) != 1 || !CPU_ISSET(1, &s)) static_cast<OffCpu *>(arg)->off_cpu.fetch_add(1);
  return FEN_OK;
}
const fen_PelKernel kCheck = fen_PelKernelFor<checkOnCpu1>();

// Workers run kernels on their CPU; the caller gets all CPUs back afterwards:
// every CPU the kernel lets it use, whatever mask it started with.
TEST(Pel, AffinityBindsWorkersAndRestoresCaller) {
  const cpu_set_t all = fen_test::permittedCpusBelow32();
  if (!CPU_ISSET(1, &all)) GTEST_SKIP() << "needs CPU 1";
  Pool pool(2);
  pool->params.affinity_mask = 0x2;
  ASSERT_EQ(pool.start(), FEN_OK);
  OffCpu seen;
  EXPECT_EQ(fen_Pel_execute(pool.get(), &kCheck, &seen, 64), FEN_OK);
  EXPECT_EQ(seen.off_cpu.load(), 0);
  cpu_set_t after;
  ASSERT_EQ(sched_getaffinity(0, sizeof after, &after), 0);
  EXPECT_TRUE(CPU_EQUAL(&after, &all));
}

TEST(Pel, NotStartedAndNullPool) {
  Pool pool;
  Counts c(1);
  fen_PelEvent ev = 0;
  fen_Result s = 0xDEAD;
  struct Case {
    const char *what;
    fen_Result got, want;
  } cases[] = {
      {"execute not started", fen_Pel_execute(pool.get(), &kEach, &c, 1), FEN_ERROR_STATE},
      {"enqueueKernel not started", fen_Pel_enqueueKernel(pool.get(), &kEach, &c, 1, 0, nullptr, &ev), FEN_ERROR_STATE},
      {"enqueueTask not started", fen_Pel_enqueueTask(pool.get(), &kOnce, &c, 0, nullptr, &ev), FEN_ERROR_STATE},
      {"wait not started", fen_Pel_waitForEvents(pool.get(), 1, &ev), FEN_ERROR_STATE},
      {"finish not started", fen_Pel_finish(pool.get()), FEN_ERROR_STATE},
      {"retain not started", fen_Pel_retainEvent(pool.get(), 1), FEN_ERROR_STATE},
      {"release 0", fen_Pel_releaseEvent(pool.get(), 0), FEN_OK},
      {"info not started", fen_Pel_getEventInfo(pool.get(), 1, 0, &s), FEN_ERROR_STATE},
      {"recycle not started", fen_Pel_recycle(pool.get()), FEN_OK},
      {"negative tasks", fen_Pel_execute(nullptr, &kEach, &c, -1), FEN_ERROR_PARAM},
      {"too many tasks", fen_Pel_execute(nullptr, &kEach, &c, FEN_PEL_MAX_TASKS + 1), FEN_ERROR_PARAM},
      {"negative list", fen_Pel_enqueueKernel(nullptr, &kEach, &c, 1, -1, &ev, nullptr), FEN_ERROR_PARAM},
      {"NULL list", fen_Pel_enqueueKernel(nullptr, &kEach, &c, 1, 2, nullptr, nullptr), FEN_ERROR_PARAM},
      {"wait count 0", fen_Pel_waitForEvents(nullptr, 0, &ev), FEN_ERROR_PARAM},
      {"wait NULL list", fen_Pel_waitForEvents(nullptr, 1, nullptr), FEN_ERROR_PARAM},
      {"wait NULL pool", fen_Pel_waitForEvents(nullptr, 1, &ev), FEN_OK},
      {"finish NULL", fen_Pel_finish(nullptr), FEN_OK},
      {"info name", fen_Pel_getEventInfo(nullptr, 1, 1, &s), FEN_ERROR_PARAM},
      {"info NULL out", fen_Pel_getEventInfo(nullptr, 1, 0, nullptr), FEN_ERROR_PARAM},
      {"construct NULL", fen_construct_Pel(nullptr, nullptr), FEN_ERROR_PARAM},
      {"init NULL", fen_Pel_init(nullptr), FEN_ERROR_PARAM},
      {"recycle NULL", fen_Pel_recycle(nullptr), FEN_ERROR_PARAM},
      {"destruct NULL", fen_destruct_Pel(nullptr), FEN_ERROR_PARAM},
      {"reset NULL", fen_Pel_resetParams(nullptr), FEN_ERROR_PARAM},
  };
  for (const Case &k : cases) EXPECT_EQ(k.got, k.want) << k.what;
  EXPECT_EQ(c.hits[0].load(), 0);
  EXPECT_EQ(s, 0u);
  const fen_PelKernel no_driver = {nullptr, {nullptr}, 0};
  EXPECT_EQ(fen_Pel_execute(nullptr, &no_driver, &c, 1), FEN_ERROR_PARAM);

  // Inline: mode 0 runs once even for 0 tasks; a task runs only mode 0.
  struct Inline {
    const fen_PelKernel *k;
    bool task;
    fen_Int32 n, hits0;
  } inl[] = {
      {&kOnce, false, 0, 1}, {&kOnce, true, 0, 1}, {&kEach, true, 0, 0},
      {&kRange, true, 0, 0}, {&kEach, false, 0, 0}, {&kRange, false, 1, 1},
  };
  for (const Inline &i : inl) {
    Counts k(1);
    fen_PelEvent e = 77;
    fen_Result r = i.task ? fen_Pel_enqueueTask(nullptr, i.k, &k, 1, &e, &e)
                          : fen_Pel_enqueueKernel(nullptr, i.k, &k, i.n, 1, &e, &e);
    EXPECT_EQ(r, FEN_OK);
    EXPECT_EQ(e, 77u);  // not written inline
    EXPECT_EQ(k.hits[0].load(), i.hits0) << i.k->mode << " task " << i.task;
  }
  fen_Uint64 prof = 5;
  EXPECT_EQ(fen_Pel_getEventProfilingInfo(nullptr, 1, 3, &prof), FEN_OK);
  EXPECT_EQ(fen_Pel_getEventProfilingInfo(pool.get(), 1, 3, &prof), FEN_OK);
  EXPECT_EQ(prof, 0u);
  EXPECT_EQ(fen_Pel_getEventProfilingInfo(pool.get(), 1, 4, &prof), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_Pel_getEventProfilingInfo(pool.get(), 1, 0xFFFFFFFFu, &prof), FEN_ERROR_PARAM);
}

TEST(Pel, ArenaBytesAndEmptyRuns) {
  Pool pool;
  ASSERT_EQ(pool.start(), FEN_OK);
  Counts c(1);
  EXPECT_EQ(fen_Pel_execute(pool.get(), &kOnce, &c, 0), FEN_OK);  // no index: nothing runs
  EXPECT_EQ(fen_Pel_execute(pool.get(), nullptr, &c, 5), FEN_OK);
  EXPECT_EQ(c.hits[0].load(), 0);
  EXPECT_EQ(fen_Pel_getBufferSize(),
            4 * fen_Lock_getBufferSize(FEN_LOCK_TYPE_REENTRANT) + 2 * fen_Condition_getBufferSize());
  EXPECT_EQ((fen_Int32)pool.eb.used(),
            3 * fen_Lock_getBufferSize(FEN_LOCK_TYPE_REENTRANT) + 2 * fen_Condition_getBufferSize());
}

// Handles, references and the slot table.
TEST(Pel, HandlesReferencesAndSlotExhaustion) {
  Pool pool(2);
  pool->params.timeout_msec = 50;
  ASSERT_EQ(pool.start(), FEN_OK);
  std::vector<fen_PelEvent> evs(FEN_PEL_NUM_WORKS);
  for (int i = 0; i < FEN_PEL_NUM_WORKS; ++i)
    ASSERT_EQ(fen_Pel_enqueueKernel(pool.get(), nullptr, nullptr, 0, 0, nullptr, &evs[i]), FEN_OK);
  EXPECT_EQ(evs[0], 1u);
  EXPECT_EQ(evs[FEN_PEL_NUM_WORKS - 1], (fen_PelEvent)FEN_PEL_NUM_WORKS);  // slot 0
  EXPECT_EQ(fen_Pel_finish(pool.get()), FEN_OK);
  // Every slot held: the next enqueue waits, then times out with nothing enqueued.
  fen_PelEvent extra = 0;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(fen_Pel_enqueueKernel(pool.get(), nullptr, nullptr, 0, 0, nullptr, &extra), FEN_ERROR_TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 45ms);
  EXPECT_EQ(extra, 0u);
  // References: retain adds one, each release drops one, the last frees the slot.
  const fen_PelEvent e = evs[5];
  EXPECT_EQ(pool.status(e), FEN_OK);
  EXPECT_EQ(fen_Pel_retainEvent(pool.get(), e), FEN_OK);
  EXPECT_EQ(fen_Pel_releaseEvent(pool.get(), e), FEN_OK);
  EXPECT_EQ(pool.status(e), FEN_OK);
  EXPECT_EQ(fen_Pel_releaseEvent(pool.get(), e), FEN_OK);
  EXPECT_EQ(fen_Pel_releaseEvent(pool.get(), e), FEN_ERROR_STATE);
  EXPECT_EQ(fen_Pel_retainEvent(pool.get(), e), FEN_ERROR_STATE);
  fen_Result s;
  EXPECT_EQ(fen_Pel_getEventInfo(pool.get(), e, 0, &s), FEN_ERROR_STATE);
  EXPECT_EQ(fen_Pel_waitForEvents(pool.get(), 1, &e), FEN_OK);  // a stale handle is done
  // The freed slot is reused with the next handle value naming it.
  ASSERT_EQ(fen_Pel_enqueueKernel(pool.get(), nullptr, nullptr, 0, 0, nullptr, &extra), FEN_OK);
  EXPECT_EQ(extra, e + FEN_PEL_NUM_WORKS);
  evs[5] = extra;
  for (fen_PelEvent ev : evs) EXPECT_EQ(fen_Pel_releaseEvent(pool.get(), ev), FEN_OK);
  EXPECT_EQ(fen_Pel_finish(pool.get()), FEN_OK);
  EXPECT_EQ(pool->p.num_free_works, FEN_PEL_NUM_WORKS);
}

// With every other slot held, each kernel takes the slot its predecessor
// just freed; the only worker (the caller does not join) runs every one.
TEST(Pel, OneWorkerRunsKernelsThatReuseOneSlot) {
  Pool pool(1, 0);
  pool->params.timeout_msec = 500;
  ASSERT_EQ(pool.start(), FEN_OK);
  std::vector<fen_PelEvent> held(FEN_PEL_NUM_WORKS - 1);
  for (fen_PelEvent &ev : held)
    ASSERT_EQ(fen_Pel_enqueueKernel(pool.get(), nullptr, nullptr, 0, 0, nullptr, &ev), FEN_OK);
  ASSERT_EQ(fen_Pel_finish(pool.get()), FEN_OK);
  for (int round = 0; round < 20; ++round) {
    Counts c(7);
    ASSERT_EQ(fen_Pel_execute(pool.get(), &kEach, &c, 7), FEN_OK) << round;
    expectEachOnce(c, "reused slot");
  }
  for (fen_PelEvent ev : held) EXPECT_EQ(fen_Pel_releaseEvent(pool.get(), ev), FEN_OK);
  EXPECT_EQ(fen_Pel_finish(pool.get()), FEN_OK);
}

// An enqueue blocked on a full pool is woken by the release that frees a
// slot; nothing else would wake it before its time-out.
TEST(Pel, ReleaseWakesABlockedEnqueue) {
  Pool pool(2);
  pool->params.timeout_msec = 2000;
  ASSERT_EQ(pool.start(), FEN_OK);
  std::vector<fen_PelEvent> evs(FEN_PEL_NUM_WORKS);
  for (fen_PelEvent &ev : evs) ASSERT_EQ(fen_Pel_enqueueKernel(pool.get(), nullptr, nullptr, 0, 0, nullptr, &ev), FEN_OK);
  ASSERT_EQ(fen_Pel_finish(pool.get()), FEN_OK);
  std::atomic<bool> entered{false};
  fen_PelEvent extra = 0;
  fen_Result r = FEN_ERROR_STATE;
  std::thread outsider([&] {  // no worker id: it can only wait for a slot
    entered = true;
    r = fen_Pel_enqueueKernel(pool.get(), nullptr, nullptr, 0, 0, nullptr, &extra);
  });
  while (!entered.load()) std::this_thread::yield();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(fen_Pel_releaseEvent(pool.get(), evs[7]), FEN_OK);
  outsider.join();
  EXPECT_EQ(r, FEN_OK);
  EXPECT_EQ(extra, evs[7] + FEN_PEL_NUM_WORKS);
  evs[7] = extra;
  for (fen_PelEvent ev : evs) EXPECT_EQ(fen_Pel_releaseEvent(pool.get(), ev), FEN_OK);
}

// Works enqueued without a handle: nobody can ask for their status, so
// fen_Pel_finish reports the OR of their results (once), cancelled works
// included; works with a handle report through it alone.
TEST(Pel, FinishReportsWorksEnqueuedWithoutAHandle) {
  Pool pool(3, 0);  // the caller only waits: it never enters a gated kernel
  ASSERT_EQ(pool.start(), FEN_OK);
  Counts f(6), never(4), ok(5), held(4);
  f.fail_at = 3;
  f.fail_at_result = 0x80000004u;
  held.fail_at = 0;
  held.fail_at_result = 0x80000010u;
  Gate gate;
  fen_PelEvent g, h;
  ASSERT_EQ(fen_Pel_enqueueKernel(pool.get(), &kGated, &gate, 1, 0, nullptr, &g), FEN_OK);
  ASSERT_EQ(fen_Pel_enqueueKernel(pool.get(), &kEach, &f, 6, 1, &g, nullptr), FEN_OK);
  ASSERT_EQ(fen_Pel_enqueueKernel(pool.get(), &kEach, &held, 4, 0, nullptr, &h), FEN_OK);
  ASSERT_EQ(fen_Pel_enqueueKernel(pool.get(), &kEach, &ok, 5, 0, nullptr, nullptr), FEN_OK);
  ASSERT_EQ(fen_Pel_waitForEvents(pool.get(), 1, &h), 0x80000010u);
  gate.open = true;
  EXPECT_EQ(fen_Pel_finish(pool.get()), 0x80000004u);
  EXPECT_EQ(fen_Pel_finish(pool.get()), FEN_OK);  // reported once
  expectEachOnce(f, "failing");
  expectEachOnce(ok, "passing");
  // A work cancelled by a failed prerequisite reports the inherited bits.
  fen_PelEvent u;
  Gate hold;
  ASSERT_EQ(fen_Pel_enqueueKernel(pool.get(), &kGated, &hold, 1, 0, nullptr, &u), FEN_OK);
  Counts g2(2);
  g2.fail_at = 1;
  g2.fail_at_result = 0x80000001u;
  fen_PelEvent k;
  ASSERT_EQ(fen_Pel_enqueueKernel(pool.get(), &kEach, &g2, 2, 1, &u, &k), FEN_OK);
  ASSERT_EQ(fen_Pel_enqueueTask(pool.get(), &kOnce, &never, 1, &k, nullptr), FEN_OK);
  hold.open = true;
  EXPECT_EQ(fen_Pel_finish(pool.get()), 0x80000001u | FEN_STATUS_CANCELLED);
  EXPECT_EQ(never.hits[0].load(), 0);
  for (fen_PelEvent e : {g, h, u, k}) EXPECT_EQ(fen_Pel_releaseEvent(pool.get(), e), FEN_OK);
  EXPECT_EQ(fen_Pel_finish(pool.get()), FEN_OK);
}

TEST(Pel, WaitListsAndStatusPropagation) {
  Pool pool(3, 0);  // the gated kernel holds two workers; the third serves the rest
  ASSERT_EQ(pool.start(), FEN_OK);
  Gate gate;
  Counts c(8);
  fen_PelEvent a, b, d, done;
  ASSERT_EQ(fen_Pel_enqueueKernel(pool.get(), &kGated, &gate, 2, 0, nullptr, &a), FEN_OK);
  const fen_PelEvent twice[] = {a, a};
  ASSERT_EQ(fen_Pel_enqueueKernel(pool.get(), &kEach, &c, 8, 2, twice, &b), FEN_OK);
  EXPECT_EQ(pool.work(b).pending, 1);  // a listed twice is one prerequisite
  EXPECT_EQ(pool.status(b), FEN_STATUS_UNFINISHED);
  // A completed and a released event in a wait list are ignored.
  ASSERT_EQ(fen_Pel_enqueueKernel(pool.get(), nullptr, nullptr, 0, 0, nullptr, &done), FEN_OK);
  ASSERT_EQ(fen_Pel_waitForEvents(pool.get(), 1, &done), FEN_OK);
  fen_PelEvent released;
  ASSERT_EQ(fen_Pel_enqueueKernel(pool.get(), nullptr, nullptr, 0, 0, nullptr, &released), FEN_OK);
  ASSERT_EQ(fen_Pel_waitForEvents(pool.get(), 1, &released), FEN_OK);
  ASSERT_EQ(fen_Pel_releaseEvent(pool.get(), released), FEN_OK);
  const fen_PelEvent old[] = {done, released, b};
  ASSERT_EQ(fen_Pel_enqueueTask(pool.get(), &kOnce, &c, 3, old, &d), FEN_OK);
  EXPECT_EQ(pool.work(d).pending, 1);
  gate.open = true;
  const fen_PelEvent all[] = {a, b, d};
  EXPECT_EQ(fen_Pel_waitForEvents(pool.get(), 3, all), FEN_OK);
  EXPECT_EQ(c.hits[0].load(), 2);  // index 0 of b and the task d
  for (int i = 1; i < 8; ++i) EXPECT_EQ(c.hits[i].load(), 1);
  for (fen_PelEvent e : {a, b, d, done}) EXPECT_EQ(fen_Pel_releaseEvent(pool.get(), e), FEN_OK);

  // A failing kernel: its result reaches the caller; works waiting on it are
  // cancelled with the failure's bits, and the cancellation spreads.
  Counts f(4);
  f.fail_at = 2;
  f.fail_at_result = 0x80000001u;
  EXPECT_EQ(fen_Pel_execute(pool.get(), &kEach, &f, 4), 0x80000001u);
  fen_PelEvent k1, k2, k3;
  Counts g(4);
  g.fail_at = 1;
  g.fail_at_result = 0x80000001u;
  Counts never(4);
  Gate hold;  // keeps k1 from completing before the chain is enqueued
  fen_PelEvent h;
  ASSERT_EQ(fen_Pel_enqueueKernel(pool.get(), &kGated, &hold, 1, 0, nullptr, &h), FEN_OK);
  ASSERT_EQ(fen_Pel_enqueueKernel(pool.get(), &kEach, &g, 4, 1, &h, &k1), FEN_OK);
  ASSERT_EQ(fen_Pel_enqueueKernel(pool.get(), &kEach, &never, 4, 1, &k1, &k2), FEN_OK);
  ASSERT_EQ(fen_Pel_enqueueKernel(pool.get(), &kEach, &never, 4, 1, &k2, &k3), FEN_OK);
  hold.open = true;
  EXPECT_EQ(fen_Pel_waitForEvents(pool.get(), 1, &k3), 0x80000001u | FEN_STATUS_CANCELLED);
  EXPECT_EQ(pool.status(k1), 0x80000001u);
  EXPECT_EQ(pool.status(k2), 0x80000001u | FEN_STATUS_CANCELLED);
  EXPECT_EQ(pool.status(k3), 0x80000001u | FEN_STATUS_CANCELLED);
  for (auto &h : never.hits) EXPECT_EQ(h.load(), 0);
  for (fen_PelEvent e : {h, k1, k2, k3}) EXPECT_EQ(fen_Pel_releaseEvent(pool.get(), e), FEN_OK);
  EXPECT_EQ(fen_Pel_finish(pool.get()), FEN_OK);
}

#if FEN_BUILD_PEL_USER_EVENTS
TEST(Pel, UserEvents) {
  Pool pool(2);
  ASSERT_EQ(pool.start(), FEN_OK);
  fen_PelEvent u, k1, k2;
  Counts c(4);
  EXPECT_EQ(fen_Pel_createUserEvent(pool.get(), nullptr), FEN_ERROR_PARAM);
  ASSERT_EQ(fen_Pel_createUserEvent(pool.get(), &u), FEN_OK);
  ASSERT_EQ(fen_Pel_enqueueKernel(pool.get(), &kEach, &c, 4, 1, &u, &k1), FEN_OK);
  ASSERT_EQ(fen_Pel_enqueueKernel(pool.get(), &kEach, &c, 4, 1, &k1, &k2), FEN_OK);
  EXPECT_EQ(pool.status(u), FEN_STATUS_UNFINISHED);
  EXPECT_EQ(fen_Pel_setUserEventStatus(pool.get(), u, FEN_STATUS_UNFINISHED), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_Pel_setUserEventStatus(pool.get(), k1, 0), FEN_ERROR_PARAM);  // not a user event
  EXPECT_EQ(fen_Pel_setUserEventStatus(pool.get(), u, 5), FEN_OK);
  EXPECT_EQ(fen_Pel_waitForEvents(pool.get(), 1, &k2), 5u | FEN_STATUS_CANCELLED);
  EXPECT_EQ(pool.status(u), 5u);
  EXPECT_EQ(pool.status(k1), 5u | FEN_STATUS_CANCELLED);
  EXPECT_EQ(pool.status(k2), 5u | FEN_STATUS_CANCELLED);
  EXPECT_EQ(fen_Pel_setUserEventStatus(pool.get(), u, 9), FEN_OK);  // already complete
  EXPECT_EQ(pool.status(u), 5u);
  for (auto &h : c.hits) EXPECT_EQ(h.load(), 0);
  // Status 0 lets the waiting work run.
  fen_PelEvent u2, k3;
  ASSERT_EQ(fen_Pel_createUserEvent(pool.get(), &u2), FEN_OK);
  ASSERT_EQ(fen_Pel_enqueueKernel(pool.get(), &kEach, &c, 4, 1, &u2, &k3), FEN_OK);
  std::thread setter([&] {
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(fen_Pel_setUserEventStatus(pool.get(), u2, 0), FEN_OK);
  });
  EXPECT_EQ(fen_Pel_waitForEvents(pool.get(), 1, &k3), FEN_OK);
  setter.join();
  expectEachOnce(c, "after user event");
  for (fen_PelEvent e : {u, k1, k2, u2, k3}) EXPECT_EQ(fen_Pel_releaseEvent(pool.get(), e), FEN_OK);
  EXPECT_EQ(fen_Pel_setUserEventStatus(nullptr, 1, 0), FEN_OK);
  EXPECT_EQ(fen_Pel_createUserEvent(nullptr, &u), FEN_OK);
}
#else
// This build carries no user events at all.
extern "C" fen_Result fen_Pel_createUserEvent(fen_Pel *, fen_PelEvent *) __attribute__((weak));
extern "C" fen_Result fen_Pel_setUserEventStatus(fen_Pel *, fen_PelEvent, fen_Result) __attribute__((weak));
TEST(Pel, NoUserEvents) {
  EXPECT_EQ(&fen_Pel_createUserEvent, nullptr);
  EXPECT_EQ(&fen_Pel_setUserEventStatus, nullptr);
}
#endif

// ---------------------------------------------------------------- slices

struct SliceLog {
  std::mutex m;
  std::vector<std::vector<std::pair<fen_Int32, fen_Int32>>> calls;  // per worker id: (next, end) at each call
  std::atomic<int> first_calls{0};
  std::atomic<bool> release_others{false};
  int wait_for = 0;
};

// Records each driver call, holds every worker's first call until all
// workers made theirs, and holds the background workers until the caller
// (worker 0) has stolen once.
fen_Result loggingDriver(const fen_PelContext *ctx, void *arg, fen_Int32 *next, fen_Int32 end, fen_Uint32, fen_Int32 *) {
  auto *log = static_cast<SliceLog *>(arg);
  size_t n;
  {
    std::lock_guard<std::mutex> g(log->m);
    log->calls[ctx->worker_id].push_back({__atomic_load_n(next, __ATOMIC_SEQ_CST), end});
    n = log->calls[ctx->worker_id].size();
  }
  if (n == 1) {
    log->first_calls.fetch_add(1);
    while (log->first_calls.load() < log->wait_for) std::this_thread::yield();
  }
  if (ctx->worker_id == 0 && n == 2) log->release_others = true;
  if (ctx->worker_id != 0)
    while (!log->release_others.load()) std::this_thread::yield();
  while (__atomic_fetch_add(next, 1, __ATOMIC_SEQ_CST) < end) {
  }
  return FEN_OK;
}
const fen_PelKernel kLogging = {loggingDriver, {nullptr}, FEN_PEL_MODE_EACH};

TEST(Pel, EvenSplitAndHalvingSteal) {
  Pool pool(4);
  ASSERT_EQ(pool.start(), FEN_OK);
  SliceLog log;
  log.calls.resize(4);
  log.wait_for = 4;
  ASSERT_EQ(fen_Pel_execute(pool.get(), &kLogging, &log, 10), FEN_OK);
  const std::pair<fen_Int32, fen_Int32> own[] = {{0, 2}, {2, 5}, {5, 7}, {7, 10}};
  for (int id = 0; id < 4; ++id) {
    ASSERT_FALSE(log.calls[id].empty());
    EXPECT_EQ(log.calls[id][0], own[id]) << "worker " << id;
  }
  // Worker 0 then takes the lower half of the largest remaining slice
  // (worker 1's [2, 5): mid (2 + 5 + 1) >> 1 = 4).
  ASSERT_GE(log.calls[0].size(), 2u);
  EXPECT_EQ(log.calls[0][1], std::make_pair(2, 4));
}

TEST(Pel, SharedCounterUsesOneSlice) {
  Pool pool(4);
  pool->params.shared_counter = 1;
  ASSERT_EQ(pool.start(), FEN_OK);
  SliceLog log;
  log.calls.resize(4);
  log.release_others = true;
  ASSERT_EQ(fen_Pel_execute(pool.get(), &kLogging, &log, 10), FEN_OK);
  for (auto &calls : log.calls)
    for (auto &c : calls) EXPECT_EQ(c.second, 10);
  EXPECT_EQ(pool->p.slices[1].end, 0);
}

// ---------------------------------------------------------------- time-outs

// Waits (for at most 2 s) until `count` gated indices have started.
bool awaitStarted(const Gate &g, int count) {
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (g.started.load() < count && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  return g.started.load() >= count;
}

// Indices that block until the gate opens on every thread but the one that
// enqueued them. A caller that joins runs its share at once (once `others`
// background workers are blocked, so that it cannot run every index before
// they come) and then has nothing left to help with.
struct OffCaller {
  explicit OffCaller(int n) : others(n) {}
  Gate gate;
  int others;
  std::thread::id caller = std::this_thread::get_id();
};
fen_Result gatedOffCaller(void *arg, fen_Int32 i, const fen_PelContext *ctx) {
  auto *g = static_cast<OffCaller *>(arg);
  if (std::this_thread::get_id() != g->caller) return gated(&g->gate, i, ctx);
  awaitStarted(g->gate, g->others);
  return FEN_OK;
}
const fen_PelKernel kGatedOffCaller = fen_PelKernelFor<gatedOffCaller>();

enum class Via { kExecute, kWait, kFinish };

// A wait that sees no completion for timeout_msec cancels the work: no index
// starts after the call returned, and the pool carries on. Whether the caller
// only waits or joins (and so helps until nothing is left to help with),
// through an execute, a wait for the event and a finish.
TEST(Pel, TimeoutCancelsAndLeavesNothingRunning) {
  for (fen_Int32 joins : {0, 1})
    for (Via via : {Via::kExecute, Via::kWait, Via::kFinish}) {
      SCOPED_TRACE(testing::Message() << "caller_joins " << joins << ", via " << (int)via);
      Pool pool(3, joins);
      pool->params.timeout_msec = 40;
      ASSERT_EQ(pool.start(), FEN_OK);
      OffCaller g(2);
      std::thread opener([&] {
        std::this_thread::sleep_for(150ms);
        g.gate.open = true;
      });
      fen_PelEvent ev = 0;
      fen_Result r;
      if (via == Via::kExecute) {
        r = fen_Pel_execute(pool.get(), &kGatedOffCaller, &g, 200);
      } else {
        ASSERT_EQ(fen_Pel_enqueueKernel(pool.get(), &kGatedOffCaller, &g, 200, 0, nullptr, &ev), FEN_OK);
        r = via == Via::kWait ? fen_Pel_waitForEvents(pool.get(), 1, &ev) : fen_Pel_finish(pool.get());
      }
      const int started_at_return = g.gate.started.load();
      EXPECT_TRUE(g.gate.open.load()) << "returned while indices were running";
      EXPECT_EQ(r & FEN_ERROR_TIMEOUT, FEN_ERROR_TIMEOUT);
      if (via != Via::kFinish) EXPECT_NE(r & FEN_STATUS_CANCELLED, 0u);
      EXPECT_LE(started_at_return, 3);
      std::this_thread::sleep_for(30ms);
      EXPECT_EQ(g.gate.started.load(), started_at_return);
      if (via != Via::kExecute) {
        EXPECT_NE(pool.status(ev) & FEN_STATUS_CANCELLED, 0u);  // the reference is kept
        EXPECT_EQ(fen_Pel_releaseEvent(pool.get(), ev), FEN_OK);
      }
      opener.join();
      EXPECT_EQ(fen_Pel_finish(pool.get()), FEN_OK);
      Counts c(50);
      EXPECT_EQ(fen_Pel_execute(pool.get(), &kEach, &c, 50), FEN_OK);
      expectEachOnce(c, "after a time-out");
    }
}

// A timed-out wait also cancels the listed works that still wait for a
// prerequisite: they never run once it completes. The prerequisite's index
// runs on a background worker before the wait begins.
TEST(Pel, TimeoutCancelsWorksWaitingOnAPrerequisite) {
  for (fen_Int32 joins : {0, 1}) {
    SCOPED_TRACE(testing::Message() << "caller_joins " << joins);
    Pool pool(3, joins);
    pool->params.timeout_msec = 40;
    ASSERT_EQ(pool.start(), FEN_OK);
    Gate gate;
    Counts c(6);
    fen_PelEvent a, b;
    ASSERT_EQ(fen_Pel_enqueueKernel(pool.get(), &kGated, &gate, 1, 0, nullptr, &a), FEN_OK);
    ASSERT_TRUE(awaitStarted(gate, 1));
    ASSERT_EQ(fen_Pel_enqueueKernel(pool.get(), &kEach, &c, 6, 1, &a, &b), FEN_OK);
    const fen_Result r = fen_Pel_waitForEvents(pool.get(), 1, &b);
    EXPECT_EQ(r & FEN_ERROR_TIMEOUT, FEN_ERROR_TIMEOUT);
    gate.open = true;
    EXPECT_EQ(fen_Pel_waitForEvents(pool.get(), 1, &a), FEN_OK);
    EXPECT_EQ(fen_Pel_waitForEvents(pool.get(), 1, &b), FEN_STATUS_CANCELLED);
    for (auto &h : c.hits) EXPECT_EQ(h.load(), 0);
    for (fen_PelEvent e : {a, b}) EXPECT_EQ(fen_Pel_releaseEvent(pool.get(), e), FEN_OK);
    EXPECT_EQ(fen_Pel_finish(pool.get()), FEN_OK);
  }
}

fen_Int64 threadCpuNsec() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return (fen_Int64)t.tv_sec * 1000000000 + t.tv_nsec;
}

// A caller waiting for a long index that a background worker runs has
// nothing to help with: it sleeps until the index completes, so its CPU time
// is a small share of the wait's wall time (a caller that kept looking again
// spent most of a core on it). Through a wait for the event and a finish,
// whether the caller joins or not.
TEST(Pel, ACallerWaitingForALongIndexSleeps) {
  for (fen_Int32 joins : {0, 1})
    for (Via via : {Via::kWait, Via::kFinish}) {
      SCOPED_TRACE(testing::Message() << "caller_joins " << joins << ", via " << (int)via);
      Pool pool(4, joins);
      ASSERT_EQ(pool.start(), FEN_OK);
      Gate gate;
      fen_PelEvent ev = 0;
      ASSERT_EQ(fen_Pel_enqueueKernel(pool.get(), &kGated, &gate, 1, 0, nullptr, &ev), FEN_OK);
      ASSERT_TRUE(awaitStarted(gate, 1));
      std::thread opener([&] {
        std::this_thread::sleep_for(300ms);
        gate.open = true;
      });
      const fen_Int64 cpu0 = threadCpuNsec(), wall0 = fen_concurrent::nowNsec();
      const fen_Result r = via == Via::kWait ? fen_Pel_waitForEvents(pool.get(), 1, &ev) : fen_Pel_finish(pool.get());
      const fen_Int64 cpu = threadCpuNsec() - cpu0, wall = fen_concurrent::nowNsec() - wall0;
      opener.join();
      EXPECT_EQ(r, FEN_OK);
      EXPECT_LT(cpu * 4, wall) << "CPU " << cpu / 1000 << " us of " << wall / 1000 << " us";
      EXPECT_EQ(fen_Pel_releaseEvent(pool.get(), ev), FEN_OK);
    }
}

// All wait nodes in use: the enqueue fails cleanly and gives back what it took.
TEST(Pel, WaitNodeExhaustion) {
  Pool pool(2);
  ASSERT_EQ(pool.start(), FEN_OK);
  Gate gate;
  fen_PelEvent a;
  ASSERT_EQ(fen_Pel_enqueueKernel(pool.get(), &kGated, &gate, 1, 0, nullptr, &a), FEN_OK);
  const int K = 100;
  std::vector<fen_PelEvent> pre(K), held;
  for (int i = 0; i < K; ++i) ASSERT_EQ(fen_Pel_enqueueKernel(pool.get(), nullptr, nullptr, 0, 1, &a, &pre[i]), FEN_OK);
  const int fits = (FEN_PEL_NUM_WAIT_NODES - K) / K;
  Counts c(1);
  for (int i = 0; i < fits; ++i) {
    fen_PelEvent e;
    ASSERT_EQ(fen_Pel_enqueueTask(pool.get(), &kOnce, &c, K, pre.data(), &e), FEN_OK);
    held.push_back(e);
  }
  const fen_Int32 free_before = pool->p.num_free_works;
  fen_PelEvent e = 0;
  EXPECT_EQ(fen_Pel_enqueueTask(pool.get(), &kOnce, &c, K, pre.data(), &e), FEN_ERROR_STATE);
  EXPECT_EQ(e, 0u);
  EXPECT_EQ(pool->p.num_free_works, free_before);
  int free_nodes = 0;
  for (fen_PelWaitNode *n = pool->p.free_nodes; n != nullptr; n = n->next) ++free_nodes;
  EXPECT_EQ(free_nodes, FEN_PEL_NUM_WAIT_NODES - K - fits * K);
  gate.open = true;
  EXPECT_EQ(fen_Pel_finish(pool.get()), FEN_OK);
  EXPECT_EQ(c.hits[0].load(), fits);
  for (fen_PelEvent x : held) EXPECT_EQ(fen_Pel_releaseEvent(pool.get(), x), FEN_OK);
  for (fen_PelEvent x : pre) EXPECT_EQ(fen_Pel_releaseEvent(pool.get(), x), FEN_OK);
  EXPECT_EQ(fen_Pel_releaseEvent(pool.get(), a), FEN_OK);
}

// ---------------------------------------------------------------- concurrency

struct Nested {
  fen_Pel *pel;
  Counts *inner;
  std::atomic<int> failures{0};
};
fen_Result nestedBody(void *arg, fen_Int32 i, const fen_PelContext *) {
  auto *n = static_cast<Nested *>(arg);
  Counts *c = &n->inner[i];
  if (fen_Pel_execute(n->pel, &kEach, c, (fen_Int32)c->hits.size()) != FEN_OK) n->failures.fetch_add(1);
  return FEN_OK;
}
[[maybe_unused]] const fen_PelKernel kNested = fen_PelKernelFor<nestedBody>();

// A kernel of `kernels` indices whose bodies each execute a kernel of
// `tasks` indices on the same pool and wait for it.
[[maybe_unused]] void expectNestedRunsOnce(fen_Pel *pel, int kernels, int tasks) {
  std::vector<Counts> inner;
  for (int i = 0; i < kernels; ++i) inner.emplace_back(tasks);
  Nested n{pel, inner.data()};
  EXPECT_EQ(fen_Pel_execute(pel, &kNested, &n, kernels), FEN_OK);
  EXPECT_EQ(n.failures.load(), 0);
  for (auto &c : inner) expectEachOnce(c, "nested");
}

TEST(Pel, NestedKernelsAndConcurrentCallers) {
  Pool pool(4);
  ASSERT_EQ(pool.start(), FEN_OK);
#if FEN_BUILD_PEL_ASSIST != FEN_PEL_ASSIST_ONE_THREAD
  // A body that waits helps as its own worker id (in the build where only
  // one waiting thread helps, without nesting, such waits depend on idle
  // workers instead).
  expectNestedRunsOnce(pool.get(), 12, 37);
#endif

  const int kThreads = 4, kRounds = 10 * fen_test::kStressScale;
  std::vector<std::thread> ts;
  std::atomic<int> bad{0};
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        Counts c(50 + t * 13 + r);
        fen_PelEvent ev;
        if (r % 2) {
          if (fen_Pel_execute(pool.get(), &kEach, &c, (fen_Int32)c.hits.size()) != FEN_OK) bad++;
        } else {
          if (fen_Pel_enqueueKernel(pool.get(), &kRange, &c, (fen_Int32)c.hits.size(), 0, nullptr, &ev) != FEN_OK ||
              fen_Pel_waitForEvents(pool.get(), 1, &ev) != FEN_OK || fen_Pel_releaseEvent(pool.get(), ev) != FEN_OK)
            bad++;
        }
        for (auto &h : c.hits) bad += h.load() != 1;
      }
    });
  for (auto &t : ts) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(fen_Pel_finish(pool.get()), FEN_OK);
}

// Bodies that busy-wait for a given number of rounds, and one that runs a
// kernel of such bodies from inside the pool and waits for it.
struct Busy {
  fen_Pel *pel;
  int rounds[4];
};
void busyWait(int rounds) {
  for (volatile int i = 0; i < rounds; i = i + 1) {
  }
}
fen_Result busyFirst(void *arg, const fen_PelContext *) {
  busyWait(static_cast<Busy *>(arg)->rounds[0]);
  return FEN_OK;
}
fen_Result busyMiddle(void *arg, fen_Int32, const fen_PelContext *) {
  busyWait(static_cast<Busy *>(arg)->rounds[1]);
  return FEN_OK;
}
fen_Result busyLast(void *arg, const fen_PelContext *) {
  busyWait(static_cast<Busy *>(arg)->rounds[2]);
  return FEN_OK;
}
const fen_PelKernel kBusyFirst = fen_PelKernelFor<busyFirst>();
const fen_PelKernel kBusyMiddle = fen_PelKernelFor<busyMiddle>();
const fen_PelKernel kBusyLast = fen_PelKernelFor<busyLast>();
[[maybe_unused]] fen_Result busyNested(void *arg, const fen_PelContext *) {
  auto *b = static_cast<Busy *>(arg);
  busyWait(b->rounds[3]);
  return fen_Pel_execute(b->pel, &kBusyMiddle, b, 2);
}
[[maybe_unused]] const fen_PelKernel kBusyNested = fen_PelKernelFor<busyNested>();

// Chains of a task, a kernel and a task, as the detectors enqueue them, with
// the caller waiting for the last one. The caller helps until the last work
// is taken and then sleeps until it completes; with bodies of random short
// lengths the last work is now and then attached and taken by another worker
// just as the caller goes from spinning to sleeping. A waiter that misses
// that wakes only at the time-out (3 s), and the chain fails. Where waiting
// bodies help as their own worker id, the middle work is also a task that
// waits for a kernel from inside the pool.
TEST(Pel, ChainsWakeTheirWaiter) {
  std::mt19937 rng(37);
  const int kChains = 500 * fen_test::kStressScale;
  for (fen_Int32 w : {1, 2, 3, 4, 8, 16}) {
    Pool pool(w);
    ASSERT_EQ(pool.start(), FEN_OK);
    Busy b{pool.get(), {}};
    for (int k = 0; k < kChains; ++k) {
      for (int &r : b.rounds) r = (int)(rng() % 20000);
      const bool nested = FEN_BUILD_PEL_ASSIST != FEN_PEL_ASSIST_ONE_THREAD && k % 4 == 3;
      fen_PelEvent ev[3] = {0, 0, 0};
      ASSERT_EQ(fen_Pel_enqueueTask(pool.get(), &kBusyFirst, &b, 0, nullptr, &ev[0]), FEN_OK);
      if (nested) {
        ASSERT_EQ(fen_Pel_enqueueTask(pool.get(), &kBusyNested, &b, 1, &ev[0], &ev[1]), FEN_OK);
      } else {
        ASSERT_EQ(fen_Pel_enqueueKernel(pool.get(), &kBusyMiddle, &b, 1 + k % 3, 1, &ev[0], &ev[1]), FEN_OK);
      }
      ASSERT_EQ(fen_Pel_enqueueTask(pool.get(), &kBusyLast, &b, 1, &ev[1], &ev[2]), FEN_OK);
      ASSERT_EQ(fen_Pel_waitForEvents(pool.get(), 1, &ev[2]), FEN_OK) << "workers " << w << ", chain " << k;
      EXPECT_EQ(pool.status(ev[1]), FEN_OK);
      for (fen_PelEvent e : ev) ASSERT_EQ(fen_Pel_releaseEvent(pool.get(), e), FEN_OK);
    }
    EXPECT_EQ(fen_Pel_finish(pool.get()), FEN_OK);
  }
}

// Bodies that note which worker id runs them and whether another thread ran
// as the same id meanwhile, and which handle their context carries.
struct Occupancy {
  std::atomic<int> inside[FEN_PEL_MAX_WORKERS] = {};
  std::atomic<int> overlaps{0};
  std::atomic<int> with_event{0};
};
struct Tracked {
  Occupancy *occ;
  Counts c;
};
fen_Result tracked(void *arg, fen_Int32 i, const fen_PelContext *ctx) {
  auto *t = static_cast<Tracked *>(arg);
  std::atomic<int> &in = t->occ->inside[ctx->worker_id];
  if (in.fetch_add(1) != 0) t->occ->overlaps++;
  if (ctx->event != 0) t->occ->with_event++;
  busyWait(2000);
  in.fetch_sub(1);
  return countEach(&t->c, i, ctx);
}
const fen_PelKernel kTracked = fen_PelKernelFor<tracked>();

// One caller's round: executes a tracked kernel of n indices, or enqueues it
// and waits; the failures plus the indices that did not run exactly once.
int trackedRound(fen_Pel *pel, Occupancy *occ, fen_Int32 n, bool execute) {
  Tracked t{occ, Counts(n)};
  int bad = 0;
  fen_PelEvent ev = 0;
  if (execute) {
    bad += fen_Pel_execute(pel, &kTracked, &t, n) != FEN_OK;
  } else {
    bad += fen_Pel_enqueueKernel(pel, &kTracked, &t, n, 0, nullptr, &ev) != FEN_OK ||
           fen_Pel_waitForEvents(pel, 1, &ev) != FEN_OK || fen_Pel_releaseEvent(pel, ev) != FEN_OK;
  }
  for (auto &h : t.c.hits) bad += h.load() != 1;
  return bad;
}

// Work for one worker runs on the caller at once: no slot is taken, so its
// context names no event. Callers that run as the same worker id take turns,
// and a caller kept from helping meanwhile is woken when the other leaves
// (otherwise it would sleep until its time-out, as no work completes). A
// driver's failure is still the call's result.
TEST(Pel, OneWorkerWorkRunsOnTheCallerInTurn) {
  struct Case {
    fen_Int32 workers, tasks;
  } cases[] = {{1, 1}, {1, 9}, {4, 1}};
  for (const Case &k : cases) {
    Pool pool(k.workers);
    pool->params.timeout_msec = 400;
    ASSERT_EQ(pool.start(), FEN_OK);
    Occupancy occ;
    {
      Tracked t{&occ, Counts(k.tasks)};
      t.c.fail_at = k.tasks - 1;
      t.c.fail_at_result = FEN_ERROR_PARAM;
      EXPECT_EQ(fen_Pel_execute(pool.get(), &kTracked, &t, k.tasks), FEN_ERROR_PARAM);
      expectEachOnce(t.c, "direct run");
      EXPECT_EQ(occ.with_event.load(), 0) << "workers " << k.workers << ", tasks " << k.tasks;
    }
    const int kThreads = 3, kRounds = 10 * fen_test::kStressScale;
    std::vector<std::thread> ts;
    std::atomic<int> bad{0};
    for (int th = 0; th < kThreads; ++th)
      ts.emplace_back([&, th] {
        for (int r = 0; r < kRounds; ++r) bad += trackedRound(pool.get(), &occ, k.tasks, (r + th) % 3 != 0);
      });
    for (auto &t : ts) t.join();
    EXPECT_EQ(bad.load(), 0) << "workers " << k.workers << ", tasks " << k.tasks;
#if FEN_BUILD_PEL_ASSIST != FEN_PEL_ASSIST_UNGUARDED
    EXPECT_EQ(occ.overlaps.load(), 0) << "workers " << k.workers << ", tasks " << k.tasks;
#endif
    EXPECT_EQ(fen_Pel_finish(pool.get()), FEN_OK);
  }
}

// A pool of one worker has no background thread: only its callers run work,
// one at a time as worker 0. A caller turned away while another runs as
// worker 0 for long, with no completion meanwhile (a direct run takes no
// slot), is asleep when that one gives the id back, and only the wake of the
// leave lets it run its own work; without it the call would end at the
// time-out. The holder's body waits until the other caller has enqueued and
// then long enough for it to fall asleep.
struct Holder {
  fen_Pel *pel;
  std::atomic<bool> running{false};
};
fen_Result holdWhileOtherWaits(void *arg, fen_Int32, const fen_PelContext *) {
  auto *h = static_cast<Holder *>(arg);
  h->running = true;
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (__atomic_load_n(&h->pel->p.num_enqueued, __ATOMIC_ACQUIRE) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  std::this_thread::sleep_for(50ms);
  return FEN_OK;
}
const fen_PelKernel kHoldWhileOtherWaits = fen_PelKernelFor<holdWhileOtherWaits>();

TEST(Pel, ACallerTurnedAwayIsWokenWhenTheIdIsGivenBack) {
  for (bool execute : {true, false}) {
    SCOPED_TRACE(execute ? "execute" : "enqueue and wait");
    Pool pool(1);
    pool->params.timeout_msec = 1000;
    ASSERT_EQ(pool.start(), FEN_OK);
    Holder h{pool.get()};
    std::thread holder([&] { EXPECT_EQ(fen_Pel_execute(pool.get(), &kHoldWhileOtherWaits, &h, 1), FEN_OK); });
    while (!h.running.load()) std::this_thread::yield();
    Counts c(5);
    if (execute) {
      EXPECT_EQ(fen_Pel_execute(pool.get(), &kEach, &c, 5), FEN_OK);
    } else {
      fen_PelEvent ev = 0;
      ASSERT_EQ(fen_Pel_enqueueKernel(pool.get(), &kEach, &c, 5, 0, nullptr, &ev), FEN_OK);
      EXPECT_EQ(fen_Pel_waitForEvents(pool.get(), 1, &ev), FEN_OK);
      EXPECT_EQ(fen_Pel_releaseEvent(pool.get(), ev), FEN_OK);
    }
    expectEachOnce(c, "after the wake");
    holder.join();
    EXPECT_EQ(fen_Pel_finish(pool.get()), FEN_OK);
  }
}

}  // namespace

// ---------------------------------------------------------------- express lane

namespace {

// Runs published on the lane so far: the run number sits above the low byte
// of the lane's word.
fen_Uint32 laneRuns(Pool &pool) { return __atomic_load_n((fen_Uint32 *)&pool->p.lane.inside, __ATOMIC_ACQUIRE) >> 8; }

// Every index of every execute runs exactly once, and every failure reaches
// its caller, while several threads execute at once: one holds the lane,
// the others go through the ready list, and bodies execute nested kernels.
TEST(PelLane, EveryIndexOnceUnderRacingExecutes) {
  for (fen_Int32 w : {2, 4, 8}) {
    Pool pool(w);
    ASSERT_EQ(pool.start(), FEN_OK);
    const fen_Uint32 runs_before = laneRuns(pool);
    const int kThreads = 4, kRounds = 40 * fen_test::kStressScale;
    std::vector<std::thread> ts;
    std::atomic<int> bad{0};
    for (int t = 0; t < kThreads; ++t)
      ts.emplace_back([&, t] {
        std::mt19937 rng(91 + t);
        for (int r = 0; r < kRounds; ++r) {
          const fen_Int32 n = 2 + (fen_Int32)(rng() % 300);
          Counts c(n);
          c.fail_at = (int)(rng() % (3 * n));  // beyond n: no index fails
          c.fail_at_result = 0x40u << t;
          const fen_Result want = c.fail_at < n ? c.fail_at_result : FEN_OK;
          if (fen_Pel_execute(pool.get(), r % 2 ? &kEach : &kRange, &c, n) != want) bad++;
          for (auto &h : c.hits) bad += h.load() != 1;
        }
      });
#if FEN_BUILD_PEL_ASSIST != FEN_PEL_ASSIST_ONE_THREAD
    expectNestedRunsOnce(pool.get(), 6, 29);
#endif
    for (auto &t : ts) t.join();
    EXPECT_EQ(bad.load(), 0) << "workers " << w;
    EXPECT_GT(laneRuns(pool), runs_before) << "the lane was never used";
    EXPECT_EQ(fen_Pel_finish(pool.get()), FEN_OK);
  }
}

// One index per worker, each waiting (for at most 2 s) until every worker
// has entered: the run ends in time only if every background worker joins
// it. Between runs the caller pauses for gaps around the workers' polling
// time, so that runs are published while workers poll, while they go to
// sleep and while they sleep; a worker that went to sleep without seeing
// the run would leave the others waiting.
struct Gathering {
  fen_Int32 workers = 0;
  std::atomic<fen_Uint32> entered{0};
  std::atomic<int> late{0};
};
fen_Result gather(void *arg, fen_Int32, const fen_PelContext *ctx) {
  auto *g = static_cast<Gathering *>(arg);
  const fen_Uint32 all = (1u << g->workers) - 1;
  g->entered.fetch_or(1u << ctx->worker_id);
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (g->entered.load() != all)
    if (std::chrono::steady_clock::now() > deadline) {
      g->late++;
      break;
    }
  return FEN_OK;
}
const fen_PelKernel kGather = fen_PelKernelFor<gather>();

TEST(PelLane, EveryWorkerJoinsRunsPublishedAroundItsSleep) {
  // Many gaps near the polling time (50 us), where a worker gives up
  // polling as the run is published, a few well past it.
  std::vector<int> gaps_usec = {0, 5, 200, 2000};
  for (int gap = 30; gap <= 70; ++gap) gaps_usec.push_back(gap);
  const int kRounds = 10 * fen_test::kStressScale;
  for (fen_Int32 w : {2, 4}) {
    Pool pool(w);
    ASSERT_EQ(pool.start(), FEN_OK);
    const fen_Uint32 runs_before = laneRuns(pool);
    int runs = 0;
    for (int r = 0; r < kRounds; ++r)
      for (int gap : gaps_usec) {
        std::this_thread::sleep_for(std::chrono::microseconds(gap));
        Gathering g;
        g.workers = w;
        ASSERT_EQ(fen_Pel_execute(pool.get(), &kGather, &g, w), FEN_OK);
        ASSERT_EQ(g.late.load(), 0) << "workers " << w << ", gap " << gap << " us";
        ++runs;
      }
    EXPECT_EQ(laneRuns(pool) - runs_before, (fen_Uint32)runs) << "every run goes through the lane";
  }
}

// Indices run by the background workers block until a gate opens; the
// caller's own run quickly once both workers are blocked (so that the
// caller cannot run every index before they join). Once the caller has
// nothing left, a wait of
// timeout_msec without the workers leaving cancels the run: the call
// reports the time-out and the cancel bit, returns only after the blocked
// indices ended, and no index starts later. The pool carries on.
struct Blocking {
  Gate gate;
  Counts c{200};
};
fen_Result blockOffCaller(void *arg, fen_Int32 i, const fen_PelContext *ctx) {
  auto *b = static_cast<Blocking *>(arg);
  if (ctx->worker_id != 0) {
    gated(&b->gate, i, ctx);
  } else {
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (b->gate.started.load() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  }
  return countEach(&b->c, i, ctx);
}
const fen_PelKernel kBlockOffCaller = fen_PelKernelFor<blockOffCaller>();

TEST(PelLane, TimeoutCancelsAndLeavesNothingRunning) {
  Pool pool(3);
  pool->params.timeout_msec = 40;
  ASSERT_EQ(pool.start(), FEN_OK);
  const fen_Uint32 runs_before = laneRuns(pool);
  Blocking b;
  std::thread opener([&] {
    std::this_thread::sleep_for(150ms);
    b.gate.open = true;
  });
  const auto start = std::chrono::steady_clock::now();
  const fen_Result r = fen_Pel_execute(pool.get(), &kBlockOffCaller, &b, 200);
  const auto took = std::chrono::steady_clock::now() - start;
  const int started_at_return = b.gate.started.load();
  EXPECT_TRUE(b.gate.open.load()) << "returned while indices were running";
  EXPECT_EQ(r & FEN_ERROR_TIMEOUT, FEN_ERROR_TIMEOUT);
  EXPECT_NE(r & FEN_STATUS_CANCELLED, 0u);
  EXPECT_GE(took, 40ms);
  EXPECT_EQ(laneRuns(pool) - runs_before, 1u);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(b.gate.started.load(), started_at_return);
  int twice = 0;
  for (auto &h : b.c.hits) twice += h.load() > 1;
  EXPECT_EQ(twice, 0);
  opener.join();
  Counts c(50);
  EXPECT_EQ(fen_Pel_execute(pool.get(), &kEach, &c, 50), FEN_OK);
  expectEachOnce(c, "after a time-out");
  EXPECT_EQ(fen_Pel_finish(pool.get()), FEN_OK);
}

// Thieves leave the last few indices of a large kernel to a slice's working
// owner, but not to one that stops claiming: the first index a background
// worker runs blocks until every other index has run, which the others can
// only do by taking that worker's range down to the last index (the
// caller's first index waits until a background worker has arrived). Nor to an owner that never
// comes: a worker held in a task meanwhile has its whole slice taken.
struct Stalling {
  explicit Stalling(fen_Int32 n) : c(n) {}
  Counts c;
  std::atomic<int> done{0}, stalled{0}, late{0};
  std::atomic<bool> caller_waited{false};
};
fen_Result stallOnce(void *arg, fen_Int32 i, const fen_PelContext *ctx) {
  auto *st = static_cast<Stalling *>(arg);
  const int n = (int)st->c.hits.size();
  // The caller waits (for at most 2 s) for a background worker to arrive,
  // so that it cannot run everything alone.
  if (ctx->worker_id == 0 && !st->caller_waited.exchange(true)) {
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (st->stalled.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  }
  if (ctx->worker_id != 0 && st->stalled.fetch_add(1) == 0) {
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (st->done.load() < n - 1)
      if (std::chrono::steady_clock::now() > deadline) {
        st->late++;
        break;
      }
  }
  st->done++;
  return countEach(&st->c, i, ctx);
}
const fen_PelKernel kStallOnce = fen_PelKernelFor<stallOnce>();

TEST(PelLane, StalledOrAbsentOwnersHaveTheirIndicesTaken) {
  Pool pool(4);
  ASSERT_EQ(pool.start(), FEN_OK);
  int stalls = 0;
  for (int r = 0; r < 5; ++r) {
    Stalling st(1000);
    ASSERT_EQ(fen_Pel_execute(pool.get(), &kStallOnce, &st, 1000), FEN_OK);
    EXPECT_EQ(st.late.load(), 0) << "round " << r;
    expectEachOnce(st.c, "stalled owner");
    stalls += st.stalled.load() > 0;
  }
  EXPECT_GT(stalls, 0) << "no background worker took part";
  // One worker held in a task: its slice of every kernel meanwhile is run
  // by the others.
  Gate gate;
  fen_PelEvent held;
  ASSERT_EQ(fen_Pel_enqueueKernel(pool.get(), &kGated, &gate, 1, 0, nullptr, &held), FEN_OK);
  for (int spin = 0; spin < 2000 && gate.started.load() == 0; ++spin) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(gate.started.load(), 1);
  for (int r = 0; r < 20; ++r) {
    Counts c(1000);
    EXPECT_EQ(fen_Pel_execute(pool.get(), &kEach, &c, 1000), FEN_OK);
    expectEachOnce(c, "absent owner");
  }
  gate.open = true;
  EXPECT_EQ(fen_Pel_waitForEvents(pool.get(), 1, &held), FEN_OK);
  EXPECT_EQ(fen_Pel_releaseEvent(pool.get(), held), FEN_OK);
}

// A lane run's caller takes its worker id without the pool's lock: while
// several threads execute kernels over many indices (one on the lane, the
// others through the ready list, their waits helping as worker 0) and
// enqueue and wait, no two threads ever run as the same worker id at once,
// and every index runs once.
TEST(PelLane, CallersTakeTurnsAsTheirWorkerId) {
  for (fen_Int32 w : {2, 4}) {
    Pool pool(w);
    ASSERT_EQ(pool.start(), FEN_OK);
    const fen_Uint32 runs_before = laneRuns(pool);
    Occupancy occ;
    const int kThreads = 3, kRounds = 30 * fen_test::kStressScale;
    std::vector<std::thread> ts;
    std::atomic<int> bad{0};
    for (int th = 0; th < kThreads; ++th)
      ts.emplace_back([&, th] {
        for (int r = 0; r < kRounds; ++r)
          bad += trackedRound(pool.get(), &occ, 8 + (r * 7 + th * 5) % 40, (r + th) % 3 != 0);
      });
    for (auto &t : ts) t.join();
    EXPECT_EQ(bad.load(), 0) << "workers " << w;
#if FEN_BUILD_PEL_ASSIST != FEN_PEL_ASSIST_UNGUARDED
    EXPECT_EQ(occ.overlaps.load(), 0) << "workers " << w;
#endif
    EXPECT_GT(laneRuns(pool), runs_before) << "the lane was never used";
    EXPECT_EQ(fen_Pel_finish(pool.get()), FEN_OK);
  }
}

// A worker that adds itself to a run its caller has closed takes the 1 back
// a moment later; meanwhile the next run may be published. That run keeps
// the late worker's count: its caller returns only once the late worker is
// out, and the run word is sound afterwards. The test plays the late worker
// on the lane's word directly.
TEST(PelLane, PublishingKeepsTheCountOfALateWorker) {
  Pool pool(3);
  pool->params.timeout_msec = 2000;
  ASSERT_EQ(pool.start(), FEN_OK);
  Counts warm(30);
  ASSERT_EQ(fen_Pel_execute(pool.get(), &kEach, &warm, 30), FEN_OK);
  fen_Uint32 *word = (fen_Uint32 *)&pool->p.lane.inside;
  const fen_Uint32 runs_before = laneRuns(pool);
  __atomic_fetch_add(word, 1u, __ATOMIC_ACQ_REL);  // late onto the closed run
  std::atomic<bool> returned{false};
  Counts c(60);
  fen_Result r = 0xDEAD;
  std::thread caller([&] {
    r = fen_Pel_execute(pool.get(), &kEach, &c, 60);
    returned = true;
  });
  for (int i = 0; i < 2000 && laneRuns(pool) == runs_before; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(laneRuns(pool), runs_before + 1) << "the run was not published on the lane";
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(returned.load()) << "returned while a worker was counted inside";
  // The late worker steps out, waking a caller asleep on the word as the
  // last worker out does.
  const fen_Uint32 left = __atomic_sub_fetch(word, 1u, __ATOMIC_ACQ_REL);
  if ((left & 0x3Fu) == 0 && (left & 0x40u) != 0) fen_concurrent::futexWakeAll(word);
  caller.join();
  EXPECT_EQ(r, FEN_OK);
  expectEachOnce(c, "with a late worker");
  for (int round = 0; round < 20; ++round) {
    Counts d(90);
    EXPECT_EQ(fen_Pel_execute(pool.get(), &kEach, &d, 90), FEN_OK);
    expectEachOnce(d, "after a late worker");
  }
  EXPECT_EQ(__atomic_load_n(word, __ATOMIC_ACQUIRE) & 0x3Fu, 0u) << "workers still counted inside";
  EXPECT_EQ(fen_Pel_finish(pool.get()), FEN_OK);
}

}  // namespace
