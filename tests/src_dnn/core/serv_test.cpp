// Service threads: request order and collection, repeated calls, cancelling
// pending and running requests, suspend and resume, finish and restart,
// clients sharing a service and collecting only their own results.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "dnn_test_env.h"
#include "fen_dnn_serv.h"

namespace {

// What a request's data asks the service function to do.
struct Job {
  int repeats = 0;                 // times to return 1 before the result
  uint32_t result = 0;
  std::atomic<bool> *gate = nullptr;  // while set and closed: keep returning 1
  std::atomic<int> calls{0};
  std::atomic<int> order{-1};
};

std::atomic<int> g_sequence{0};

uint32_t serve(fen_dnn_ServWorker *, void *data) {
  Job *job = (Job *)data;
  if (job->calls++ == 0) job->order = g_sequence++;
  if (job->gate && !job->gate->load()) {
    std::this_thread::yield();
    return 1;
  }
  if (job->repeats > 0) {
    --job->repeats;
    return 1;
  }
  return job->result;
}

struct Service {
  fen_dnn_Serv s;
  explicit Service(fen_dnn_Env *env, int workers) {
    fen_dnn_construct_Serv(&s, env);
    EXPECT_EQ(fen_dnn_Serv_init(&s, workers, 4), FEN_DNN_OK);
    s.func = serve;
    EXPECT_EQ(fen_dnn_Serv_start(&s), FEN_DNN_OK);
  }
  ~Service() {
    EXPECT_EQ(fen_dnn_Serv_cleanup(&s), FEN_DNN_OK);
    EXPECT_EQ(s.state, FEN_DNN_SERV_STATE_NONE);
  }
  fen_dnn_Result request(void *job) {
    fen_dnn_ServCnct *c = fen_dnn_Serv_connect(&s);
    fen_dnn_Result r = fen_dnn_ServCnct_request(c, job);
    fen_dnn_Serv_disconnect(&s);
    return r;
  }
  uint32_t collect(void **data, bool wait = true, bool mine = true) {
    fen_dnn_ServCnct *c = fen_dnn_Serv_connect(&s);
    uint32_t r = fen_dnn_ServCnct_resultTask(c, data, wait, mine);
    fen_dnn_Serv_disconnect(&s);
    return r;
  }
  bool has(int flags, void *data) {
    fen_dnn_ServCnct *c = fen_dnn_Serv_connect(&s);
    bool r = fen_dnn_ServCnct_hasTask(c, flags, fen_dnn_ServTaskFilter_isSame, data, FEN_DNN_FALSE);
    fen_dnn_Serv_disconnect(&s);
    return r;
  }
};

void waitUntilRunning(Service &svc, Job *job) {
  while (!svc.has(FEN_DNN_SERV_TASK_RUNNING, job)) std::this_thread::yield();
}

TEST(Serv, RequestsRunInOrderAndAreCollected) {
  DnnTestEnv env;
  Service svc(env.get(), 1);
  Job a, b;
  a.result = 5;
  b.repeats = 3;
  b.result = 7;
  ASSERT_EQ(svc.request(&a), FEN_DNN_OK);
  ASSERT_EQ(svc.request(&b), FEN_DNN_OK);
  void *data = nullptr;
  EXPECT_EQ(svc.collect(&data), 5u);
  EXPECT_EQ(data, &a);
  EXPECT_EQ(svc.collect(&data), 7u);
  EXPECT_EQ(data, &b);
  EXPECT_EQ(b.calls.load(), 4);
  EXPECT_LT(a.order.load(), b.order.load());
  data = &a;
  EXPECT_EQ(svc.collect(&data), 0u);  // nothing left: at once
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(svc.s.has_requests, 0);
}

TEST(Serv, CancelPendingAndRunning) {
  DnnTestEnv env;
  Service svc(env.get(), 1);
  std::atomic<bool> gate{false};
  Job blocker, waiting;
  blocker.gate = &gate;
  blocker.result = 3;
  ASSERT_EQ(svc.request(&blocker), FEN_DNN_OK);
  ASSERT_EQ(svc.request(&waiting), FEN_DNN_OK);
  waitUntilRunning(svc, &blocker);
  EXPECT_TRUE(svc.has(FEN_DNN_SERV_TASK_PENDING, &waiting));
  fen_dnn_ServCnct *c = fen_dnn_Serv_connect(&svc.s);
  EXPECT_EQ(fen_dnn_ServCnct_cancelTask(c, FEN_DNN_SERV_TASK_PENDING, fen_dnn_ServTaskFilter_isSame, &waiting,
                                        FEN_DNN_TRUE),
            FEN_DNN_OK);
  fen_dnn_Serv_disconnect(&svc.s);
  void *data = nullptr;
  EXPECT_EQ(svc.collect(&data, false), (uint32_t)FEN_DNN_SERV_STATUS_CANCELLED);
  EXPECT_EQ(data, &waiting);
  EXPECT_EQ(waiting.calls.load(), 0);
  // The running one stops at its next 1.
  c = fen_dnn_Serv_connect(&svc.s);
  fen_dnn_ServCnct_cancelTask(c, FEN_DNN_SERV_TASK_RUNNING, nullptr, nullptr, FEN_DNN_FALSE);
  fen_dnn_Serv_disconnect(&svc.s);
  EXPECT_EQ(svc.collect(&data), (uint32_t)FEN_DNN_SERV_STATUS_CANCELLED);
  EXPECT_EQ(data, &blocker);
}

TEST(Serv, SuspendResumeFinishAndRestart) {
  DnnTestEnv env;
  Service svc(env.get(), 2);
  std::atomic<bool> gate{false};
  Job looping, later;
  looping.gate = &gate;
  ASSERT_EQ(svc.request(&looping), FEN_DNN_OK);
  waitUntilRunning(svc, &looping);
  ASSERT_EQ(fen_dnn_Serv_suspend(&svc.s), FEN_DNN_OK);
  EXPECT_EQ(svc.s.state, FEN_DNN_SERV_STATE_SUSPENDING);
  EXPECT_EQ(fen_dnn_Serv_suspend(&svc.s), FEN_DNN_OK);
  void *data = nullptr;
  EXPECT_EQ(svc.collect(&data), (uint32_t)FEN_DNN_SERV_STATUS_CANCELLED);
  EXPECT_EQ(svc.s.state, FEN_DNN_SERV_STATE_SUSPENDED);
  int calls = looping.calls.load();
  EXPECT_EQ(svc.request(&later), FEN_DNN_ERROR_STATE);
  ASSERT_EQ(fen_dnn_Serv_resume(&svc.s), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_Serv_resume(&svc.s), FEN_DNN_OK);
  later.result = 9;
  ASSERT_EQ(svc.request(&later), FEN_DNN_OK);
  EXPECT_EQ(svc.collect(&data), 9u);
  EXPECT_EQ(looping.calls.load(), calls);

  // Finish with one request running and one pending: both come back
  // cancelled, then the service is idle and can start again.
  Job again, queued;
  again.gate = &gate;
  ASSERT_EQ(svc.request(&again), FEN_DNN_OK);
  waitUntilRunning(svc, &again);
  ASSERT_EQ(fen_dnn_Serv_suspend(&svc.s), FEN_DNN_OK);
  ASSERT_EQ(fen_dnn_Serv_finish(&svc.s), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_Serv_resume(&svc.s), FEN_DNN_ERROR_STATE);
  EXPECT_EQ(fen_dnn_Serv_setMode(&svc.s, 1), FEN_DNN_ERROR_STATE);
  EXPECT_EQ(svc.collect(&data, true, false), (uint32_t)FEN_DNN_SERV_STATUS_CANCELLED);
  EXPECT_EQ(svc.s.state, FEN_DNN_SERV_STATE_IDLE);
  EXPECT_EQ(svc.request(&queued), FEN_DNN_ERROR_STATE);
  EXPECT_EQ(fen_dnn_Serv_setMode(&svc.s, 1), FEN_DNN_OK);
  ASSERT_EQ(fen_dnn_Serv_start(&svc.s), FEN_DNN_OK);
  queued.result = 4;
  ASSERT_EQ(svc.request(&queued), FEN_DNN_OK);
  EXPECT_EQ(svc.collect(&data), 4u);
}

// Clients on their own threads share the service and each collects exactly
// its own results.
TEST(Serv, ClientsCollectTheirOwnResults) {
  DnnTestEnv env(4 << 20);
  Service svc(env.get(), 3);
#ifdef __aarch64__
  constexpr int kJobs = 20;
#else
  constexpr int kJobs = 100;
#endif
  constexpr int kClients = 4;
  std::vector<std::vector<Job>> jobs(kClients);
  for (auto &v : jobs) v = std::vector<Job>(kJobs);
  std::atomic<int> wrong{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; i < kJobs; ++i) {
        jobs[c][i].repeats = i % 3;
        jobs[c][i].result = (uint32_t)(c * 1000 + i + 8);
        if (svc.request(&jobs[c][i]) != FEN_DNN_OK) wrong++;
      }
      for (int i = 0; i < kJobs; ++i) {
        void *data = nullptr;
        uint32_t status = svc.collect(&data);
        Job *job = (Job *)data;
        if (!job || job < &jobs[c][0] || job > &jobs[c][kJobs - 1] || status != job->result) wrong++;
      }
    });
  }
  for (auto &t : clients) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(svc.s.has_requests, 0);
}

// The heap and the list nodes run out while a request runs: the finished
// request still reaches the done list, and its function runs once.
struct Exhauster {
  fen_dnn_Serv *serv = nullptr;
  fen_dnn_Env *env = nullptr;
  std::atomic<int> calls{0};
  std::vector<void *> blocks, nodes;

  static uint32_t run(fen_dnn_ServWorker *worker, void *data) {
    auto *self = (Exhauster *)data;
    if (self->calls++ == 0) {
      for (int64_t size = 1 << 20; size >= 8; size /= 2) {
        while (void *p = fen_dnn_Env_malloc(self->env, size)) self->blocks.push_back(p);
      }
      fen_dnn_Mutex_lock(&worker->serv->mutex);
      while (void *n = fen_dnn_Factory_alloc(&worker->serv->list_pool)) self->nodes.push_back(n);
      fen_dnn_Mutex_unlock(&worker->serv->mutex);
    } else {
      self->release();  // run again: give the memory back so that the test ends
    }
    return 6;
  }
  void release() {
    fen_dnn_Mutex_lock(&serv->mutex);
    for (void *n : nodes) fen_dnn_Factory_free(&serv->list_pool, n);
    fen_dnn_Mutex_unlock(&serv->mutex);
    for (void *p : blocks) fen_dnn_Env_free(env, p);
    nodes.clear();
    blocks.clear();
  }
};

TEST(Serv, ExhaustedHeapDoesNotRunAFinishedRequestAgain) {
  DnnTestEnv env;
  Service svc(env.get(), 1);
  svc.s.func = Exhauster::run;
  Exhauster job;
  job.serv = &svc.s;
  job.env = env.get();
  ASSERT_EQ(svc.request(&job), FEN_DNN_OK);
  void *data = nullptr;
  EXPECT_EQ(svc.collect(&data), 6u);
  EXPECT_EQ(data, &job);
  EXPECT_EQ(job.calls.load(), 1);
  job.release();
}

// A request finishes into the list node it was queued with: finishing takes
// nothing from the pool, whatever the pool hands out by then.
TEST(Serv, ARequestsPendingNodeBecomesItsDoneEntry) {
  DnnTestEnv env;
  Service svc(env.get(), 1);
  std::atomic<bool> gate{false};
  Job job;
  job.gate = &gate;
  job.result = 3;
  fen_dnn_ServCnct *c = fen_dnn_Serv_connect(&svc.s);  // holds the mutex
  ASSERT_EQ(fen_dnn_ServCnct_request(c, &job), FEN_DNN_OK);
  fen_dnn_ListNode *queued = svc.s.pending.tail;
  fen_dnn_Serv_disconnect(&svc.s);
  ASSERT_NE(queued, nullptr);
  waitUntilRunning(svc, &job);

  // Nodes the pool hands out meanwhile go back in an order that puts the
  // queued node's place last.
  std::vector<void *> taken;
  fen_dnn_Mutex_lock(&svc.s.mutex);
  EXPECT_EQ(svc.s.workers[0].done_node, queued);
  for (int i = 0; i < 4; ++i)
    if (void *n = fen_dnn_Factory_alloc(&svc.s.list_pool)) taken.push_back(n);
  for (void *n : taken) fen_dnn_Factory_free(&svc.s.list_pool, n);
  fen_dnn_Mutex_unlock(&svc.s.mutex);

  gate = true;
  for (bool done = false; !done;) {
    fen_dnn_Mutex_lock(&svc.s.mutex);
    done = svc.s.done.head != nullptr;
    if (done) {
      EXPECT_EQ(svc.s.done.head, queued);
      EXPECT_EQ(((fen_dnn_ServTask *)svc.s.done.head->data)->data, &job);
    }
    fen_dnn_Mutex_unlock(&svc.s.mutex);
    std::this_thread::yield();
  }
  void *data = nullptr;
  EXPECT_EQ(svc.collect(&data), 3u);
  EXPECT_EQ(data, &job);
}

// Cleanup with work still queued cancels it and joins every thread.
TEST(Serv, CleanupWithQueuedWork) {
  DnnTestEnv env;
  std::atomic<bool> gate{false};
  Job running, queued[3];
  running.gate = &gate;
  {
    Service svc(env.get(), 1);
    ASSERT_EQ(svc.request(&running), FEN_DNN_OK);
    for (Job &j : queued) ASSERT_EQ(svc.request(&j), FEN_DNN_OK);
    waitUntilRunning(svc, &running);
  }
  for (Job &j : queued) EXPECT_EQ(j.calls.load(), 0);
}

}  // namespace
