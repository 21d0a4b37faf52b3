#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "ThreadPool.h"

// Destruction runs every queued task, in queue order, before it returns;
// dropped futures do not cancel their tasks.
TEST(ThreadPool, DestructionRunsQueuedTasksInOrder) {
  std::mutex m;
  std::vector<int> order;
  {
    ThreadPool pool(1);
    EXPECT_EQ(pool.threadCount(), 1u);
    // The first task holds the worker so the later ones are still queued
    // when destruction begins.
    pool.enqueue([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::lock_guard<std::mutex> l(m);
      order.push_back(0);
    });
    for (int i = 1; i <= 2; ++i)
      (void)pool.enqueue([&, i] {
        std::lock_guard<std::mutex> l(m);
        order.push_back(i);
      });
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(ThreadPool, FutureCarriesTheResult) {
  ThreadPool pool(1);
  std::future<int> f = pool.enqueue([] { return 42; });
  ASSERT_TRUE(f.valid());
  EXPECT_EQ(f.get(), 42);
  std::atomic<int> ran{0};
  for (int i = 0; i < 16; ++i) pool.enqueue([&] { ++ran; });
  pool.enqueue([] {}).wait();  // one worker: everything before has run
  EXPECT_EQ(ran.load(), 16);
}
