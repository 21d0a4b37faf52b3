#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "concurrent/locks/fen_condition.h"
#include "concurrent/locks/fen_deadline.h"
#include "concurrent/locks/fen_lock.h"
#include "concurrent/thread/fen_thread.h"
#include "concurrent_fixture.h"
#include "fen_heap2.h"

namespace {

using fen_test::EnvBuffer;

TEST(LockSizes, PerTypeAndObject) {
  const fen_Int32 mutex_block = (fen_Int32)fen_Heap2_getBlockSize(sizeof(pthread_mutex_t));
  const fen_Int32 cond_block = (fen_Int32)fen_Heap2_getBlockSize(sizeof(pthread_cond_t));
  struct Case {
    fen_Int32 got, want;
  } cases[] = {
      {fen_ReentrantLockImpl_getBufferSize(), mutex_block},
      {fen_SpinLockImpl_getBufferSize(), 0},
      {fen_Lock_getBufferSize(FEN_LOCK_TYPE_REENTRANT), mutex_block},
      {fen_Lock_getBufferSize(FEN_LOCK_TYPE_SPIN), 0},
      {fen_Lock_getBufferSize(2), -1},
      {fen_Lock_getBufferSize(-1), -1},
      {fen_ConditionImpl_getBufferSize(), cond_block},
      {fen_Condition_getBufferSize(), cond_block},
      {fen_ThreadImpl_getBufferSize(), 0},
      {fen_Thread_getBufferSize(), 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
  EXPECT_GT(mutex_block, (fen_Int32)sizeof(pthread_mutex_t));  // the block overhead is counted
}

// Each type's reported size is exactly what init takes from the arena.
TEST(Lock, InitTakesReportedSizeAndRecycleGivesItBack) {
  for (fen_Int32 type : {FEN_LOCK_TYPE_REENTRANT, FEN_LOCK_TYPE_SPIN}) {
    EnvBuffer eb;
    fen_Lock lock;
    fen_construct_Lock(&lock, &eb.env);
    ASSERT_EQ(fen_Lock_init(&lock, type), FEN_OK);
    EXPECT_EQ((fen_Int32)eb.used(), fen_Lock_getBufferSize(type));
    EXPECT_EQ(fen_Lock_init(&lock, type), FEN_OK);  // re-init destroys the old one
    EXPECT_EQ((fen_Int32)eb.used(), fen_Lock_getBufferSize(type));
    EXPECT_EQ(fen_Lock_lock(&lock), FEN_OK);
    EXPECT_EQ(fen_Lock_unlock(&lock), FEN_OK);
    EXPECT_EQ(fen_Lock_recycle(&lock), FEN_OK);
    EXPECT_EQ(eb.used(), 0u);
    EXPECT_EQ(lock.env, &eb.env);
    EXPECT_EQ(fen_destruct_Lock(&lock), FEN_OK);
    EXPECT_EQ(lock.env, nullptr);
  }
}

TEST(Lock, ErrorsAndStates) {
  EnvBuffer eb;
  fen_Lock lock;
  fen_Int32 locked = -1;
  fen_construct_Lock(&lock, &eb.env);
  EXPECT_EQ(fen_Lock_init(&lock, 2), FEN_ERROR_UNSUPPORTED);
  EXPECT_EQ(lock.env, &eb.env);
  struct Case {
    const char *what;
    fen_Result got, want;
  } cases[] = {
      {"init NULL", fen_Lock_init(nullptr, 0), FEN_ERROR_PARAM},
      {"tryLock NULL lock", fen_Lock_tryLock(nullptr, &locked), FEN_ERROR_PARAM},
      {"tryLock NULL out", fen_Lock_tryLock(&lock, nullptr), FEN_ERROR_PARAM},
      {"tryLock uninit", fen_Lock_tryLock(&lock, &locked), FEN_ERROR_STATE},
      {"lock uninit", fen_Lock_lock(&lock), FEN_ERROR_STATE},
      {"unlock uninit", fen_Lock_unlock(&lock), FEN_ERROR_STATE},
      {"lock NULL", fen_Lock_lock(nullptr), FEN_ERROR_PARAM},
      {"unlock NULL", fen_Lock_unlock(nullptr), FEN_ERROR_PARAM},
      {"recycle NULL", fen_Lock_recycle(nullptr), FEN_ERROR_PARAM},
      {"recycle uninit", fen_Lock_recycle(&lock), FEN_OK},
      {"destruct NULL", fen_destruct_Lock(nullptr), FEN_ERROR_PARAM},
  };
  for (const Case &c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  EXPECT_EQ(locked, -1);

  // An exhausted arena.
  void *filler = fen_malloc(&eb.env, fen_Heap2_getFreeSize(&eb.env.heap));
  ASSERT_NE(filler, nullptr);
  fen_Lock l2;
  fen_construct_Lock(&l2, &eb.env);
  EXPECT_EQ(fen_Lock_init(&l2, FEN_LOCK_TYPE_REENTRANT), FEN_ERROR_MALLOC);
  EXPECT_EQ(fen_Lock_lock(&l2), FEN_ERROR_STATE);
  fen_Condition c2;
  fen_construct_Condition(&c2, &eb.env);
  EXPECT_EQ(fen_Condition_init(&c2, &l2), FEN_ERROR_MALLOC);
  EXPECT_EQ(fen_free(&eb.env, filler), FEN_OK);
}

TEST(Lock, TryLockFromOwnerAndOtherThread) {
  struct Case {
    fen_Int32 type;
    fen_Int32 owner_again;  // second try from the holder
    fen_Int32 other;        // try from another thread
  } cases[] = {
      {FEN_LOCK_TYPE_REENTRANT, 1, 0},
      {FEN_LOCK_TYPE_SPIN, 0, 0},
  };
  for (const Case &c : cases) {
    EnvBuffer eb;
    fen_Lock lock;
    fen_construct_Lock(&lock, &eb.env);
    ASSERT_EQ(fen_Lock_init(&lock, c.type), FEN_OK);
    fen_Int32 locked = -1;
    EXPECT_EQ(fen_Lock_tryLock(&lock, &locked), FEN_OK);
    EXPECT_EQ(locked, 1);
    EXPECT_EQ(fen_Lock_tryLock(&lock, &locked), FEN_OK);
    EXPECT_EQ(locked, c.owner_again) << "type " << c.type;
    fen_Int32 other = -1;
    std::thread([&] { EXPECT_EQ(fen_Lock_tryLock(&lock, &other), FEN_OK); }).join();
    EXPECT_EQ(other, c.other);
    for (int i = 0; i < 1 + c.owner_again; ++i) EXPECT_EQ(fen_Lock_unlock(&lock), FEN_OK);
    std::thread([&] {
      EXPECT_EQ(fen_Lock_tryLock(&lock, &other), FEN_OK);
      EXPECT_EQ(other, 1);
      EXPECT_EQ(fen_Lock_unlock(&lock), FEN_OK);
    }).join();
    EXPECT_EQ(fen_destruct_Lock(&lock), FEN_OK);
  }
}

// Plain increments under the lock from several threads lose nothing.
TEST(Lock, MutualExclusion) {
  for (fen_Int32 type : {FEN_LOCK_TYPE_REENTRANT, FEN_LOCK_TYPE_SPIN}) {
    EnvBuffer eb;
    fen_Lock lock;
    fen_construct_Lock(&lock, &eb.env);
    ASSERT_EQ(fen_Lock_init(&lock, type), FEN_OK);
    const int kThreads = 4, kIters = 2000 * fen_test::kStressScale;
    long counter = 0;
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; ++t)
      ts.emplace_back([&] {
        for (int i = 0; i < kIters; ++i) {
          ASSERT_EQ(fen_Lock_lock(&lock), FEN_OK);
          const bool nested = type == FEN_LOCK_TYPE_REENTRANT;
          if (nested) {
            ASSERT_EQ(fen_Lock_lock(&lock), FEN_OK);
          }
          ++counter;
          if (nested) {
            ASSERT_EQ(fen_Lock_unlock(&lock), FEN_OK);
          }
          ASSERT_EQ(fen_Lock_unlock(&lock), FEN_OK);
        }
      });
    for (auto &t : ts) t.join();
    EXPECT_EQ(counter, (long)kThreads * kIters);
    EXPECT_EQ(fen_destruct_Lock(&lock), FEN_OK);
  }
}

TEST(Deadline, CarriesNanoseconds) {
  struct Case {
    long long sec, nsec;
    fen_Int32 ms;
    long long want_sec, want_nsec;
  } cases[] = {
      {10, 800000000, 1500, 12, 300000000},
      {10, 0, 0, 10, 0},
      {10, 999999999, 1, 11, 999999},
      {10, 500, -5, 10, 500},
      {0, 0, 2147483647, 2147483, 647000000},
  };
  for (const Case &c : cases) {
    timespec now{};
    now.tv_sec = c.sec;
    now.tv_nsec = c.nsec;
    timespec d = fen_concurrent::deadlineAfter(now, c.ms);
    EXPECT_EQ(d.tv_sec, c.want_sec) << c.ms;
    EXPECT_EQ(d.tv_nsec, c.want_nsec) << c.ms;
  }
}

struct CondFixture : ::testing::Test {
  void SetUp() override {
    fen_construct_Lock(&lock, &eb.env);
    fen_construct_Condition(&cond, &eb.env);
    ASSERT_EQ(fen_Lock_init(&lock, FEN_LOCK_TYPE_REENTRANT), FEN_OK);
  }
  void TearDown() override {
    EXPECT_EQ(fen_destruct_Condition(&cond), FEN_OK);
    EXPECT_EQ(fen_destruct_Lock(&lock), FEN_OK);
  }
  EnvBuffer eb;
  fen_Lock lock;
  fen_Condition cond;
};

TEST_F(CondFixture, UninitialisedAndBadArguments) {
  struct Case {
    const char *what;
    fen_Result got, want;
  } cases[] = {
      {"signalAll uninit", fen_Condition_signalAll(&cond), FEN_OK},
      {"signal uninit", fen_Condition_signal(&cond), FEN_ERROR_STATE},
      {"await uninit", fen_Condition_await(&cond), FEN_ERROR_STATE},
      {"awaitMillis uninit", fen_Condition_awaitMillis(&cond, 1), FEN_ERROR_STATE},
      {"init NULL lock", fen_Condition_init(&cond, nullptr), FEN_ERROR_PARAM},
      {"init NULL cond", fen_Condition_init(nullptr, &lock), FEN_ERROR_PARAM},
      {"signalAll NULL", fen_Condition_signalAll(nullptr), FEN_ERROR_PARAM},
      {"signal NULL", fen_Condition_signal(nullptr), FEN_ERROR_PARAM},
      {"await NULL", fen_Condition_await(nullptr), FEN_ERROR_PARAM},
      {"awaitMillis NULL", fen_Condition_awaitMillis(nullptr, 0), FEN_ERROR_PARAM},
      {"recycle NULL", fen_Condition_recycle(nullptr), FEN_ERROR_PARAM},
      {"destruct NULL", fen_destruct_Condition(nullptr), FEN_ERROR_PARAM},
  };
  for (const Case &c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST_F(CondFixture, TimedWaitExpiresAndNegativeIsZero) {
  ASSERT_EQ(fen_Condition_init(&cond, &lock), FEN_OK);
  EXPECT_EQ((fen_Int32)eb.used(), fen_Lock_getBufferSize(0) + fen_Condition_getBufferSize());
  ASSERT_EQ(fen_Lock_lock(&lock), FEN_OK);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(fen_Condition_awaitMillis(&cond, -5), FEN_ERROR_TIMEOUT);
  EXPECT_EQ(fen_Condition_awaitMillis(&cond, 30), FEN_ERROR_TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(29));
  ASSERT_EQ(fen_Lock_unlock(&lock), FEN_OK);
  EXPECT_EQ(fen_Condition_recycle(&cond), FEN_OK);
  EXPECT_EQ(fen_Condition_signal(&cond), FEN_ERROR_STATE);
}

// Signal and broadcast wake waiters that test a predicate under the lock.
TEST_F(CondFixture, SignalAndBroadcastWakeWaiters) {
  ASSERT_EQ(fen_Condition_init(&cond, &lock), FEN_OK);
  for (bool broadcast : {false, true}) {
    int ready = 0, woken = 0;
    const int kWaiters = 3;
    std::vector<std::thread> ts;
    for (int i = 0; i < kWaiters; ++i)
      ts.emplace_back([&, i] {
        ASSERT_EQ(fen_Lock_lock(&lock), FEN_OK);
        while (ready <= (broadcast ? 0 : i)) {
          fen_Result r = (i & 1) ? fen_Condition_await(&cond) : fen_Condition_awaitMillis(&cond, 10000);
          ASSERT_EQ(r, FEN_OK);
        }
        ++woken;
        ASSERT_EQ(fen_Lock_unlock(&lock), FEN_OK);
      });
    for (int i = 0; i < kWaiters; ++i) {
      ASSERT_EQ(fen_Lock_lock(&lock), FEN_OK);
      if (broadcast) {
        ready = kWaiters;
        ASSERT_EQ(fen_Condition_signalAll(&cond), FEN_OK);
        ASSERT_EQ(fen_Lock_unlock(&lock), FEN_OK);
        break;
      }
      ++ready;
      ASSERT_EQ(fen_Condition_signalAll(&cond), FEN_OK);  // waiters for later rounds re-test and wait again
      ASSERT_EQ(fen_Condition_signal(&cond), FEN_OK);
      ASSERT_EQ(fen_Lock_unlock(&lock), FEN_OK);
    }
    for (auto &t : ts) t.join();
    EXPECT_EQ(woken, kWaiters);
  }
}

// The wait needs the platform mutex: a condition bound to a spin lock refuses.
TEST_F(CondFixture, SpinLockBindingRefusesWaits) {
  fen_Lock spin;
  fen_construct_Lock(&spin, &eb.env);
  ASSERT_EQ(fen_Lock_init(&spin, FEN_LOCK_TYPE_SPIN), FEN_OK);
  ASSERT_EQ(fen_Condition_init(&cond, &spin), FEN_OK);
  EXPECT_EQ(fen_Condition_await(&cond), FEN_ERROR_STATE);
  EXPECT_EQ(fen_Condition_awaitMillis(&cond, 0), FEN_ERROR_STATE);
  EXPECT_EQ(fen_destruct_Lock(&spin), FEN_OK);
}

fen_Int32 returnArg(void *arg) { return *static_cast<fen_Int32 *>(arg); }

TEST(Thread, JoinReportsRoutineResult) {
  EnvBuffer eb;
  struct Case {
    fen_Int32 routine_result;
    bool use_join2;
    bool retval;
    fen_Result want;
  } cases[] = {
      {0, false, false, FEN_OK},
      {(fen_Int32)FEN_ERROR_PARAM, false, false, FEN_ERROR_PARAM},
      {(fen_Int32)FEN_ERROR_PARAM, true, true, FEN_OK},
      {(fen_Int32)FEN_ERROR_PARAM, true, false, FEN_ERROR_PARAM},
      {5, false, false, 5},
  };
  for (const Case &c : cases) {
    fen_Thread t;
    fen_construct_Thread(&t, &eb.env);
    fen_Int32 arg = c.routine_result;
    ASSERT_EQ(fen_Thread_start(&t, returnArg, &arg), FEN_OK);
    EXPECT_EQ(fen_Thread_start(&t, returnArg, &arg), FEN_ERROR_STATE);
    fen_Int32 rv = -1;
    fen_Result r = c.use_join2 ? fen_Thread_join2(&t, c.retval ? &rv : nullptr) : fen_Thread_join(&t);
    EXPECT_EQ(r, c.want);
    if (c.retval) {
      EXPECT_EQ(rv, c.routine_result);
    }
    EXPECT_EQ(t._join, nullptr);
    EXPECT_EQ(fen_Thread_join(&t), FEN_OK);  // nothing left to join
    // A joined thread starts again.
    arg = 0;
    ASSERT_EQ(fen_Thread_start(&t, returnArg, &arg), FEN_OK);
    EXPECT_EQ(fen_destruct_Thread(&t), FEN_OK);
    EXPECT_EQ(t.env, nullptr);
  }
}

TEST(Thread, DestructKeepsRecordOnRoutineError) {
  EnvBuffer eb;
  fen_Thread t;
  fen_construct_Thread(&t, &eb.env);
  EXPECT_EQ(fen_Thread_join(&t), FEN_OK);  // never started
  fen_Int32 arg = 7;
  ASSERT_EQ(fen_Thread_start(&t, returnArg, &arg), FEN_OK);
  EXPECT_EQ(fen_destruct_Thread(&t), 7u);
  EXPECT_EQ(t.env, &eb.env);
  EXPECT_EQ(t.result, 7);
  EXPECT_EQ(t.handle, (pthread_t)0);
  EXPECT_EQ(fen_Thread_start(nullptr, returnArg, &arg), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_Thread_start(&t, nullptr, &arg), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_Thread_join(nullptr), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_destruct_Thread(nullptr), FEN_ERROR_PARAM);
  fen_UintPtr other = 0;
  std::thread([&] { other = fen_Thread_getId(); }).join();
  EXPECT_NE(other, fen_Thread_getId());
  EXPECT_EQ(fen_Thread_getId(), fen_ThreadImpl_getId());
}

}  // namespace
