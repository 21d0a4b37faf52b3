// The node's worker pool: tasks run on the pool's threads in the order they
// were queued; destruction runs every task queued before it and joins.
#pragma once

#include <stddef.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

class ThreadPool {
 public:
  // Starts n workers. Throws std::system_error when a thread cannot be
  // started; the workers already started are stopped and joined first.
  explicit ThreadPool(size_t n) : m_threadCount(n) {
    try {
      for (size_t i = 0; i < n; ++i) m_workers.emplace_back([this] { workerLoop(); });
    } catch (...) {
      stopAndJoin();
      throw;
    }
  }

  ThreadPool(const ThreadPool &) = delete;
  ThreadPool &operator=(const ThreadPool &) = delete;

  ~ThreadPool() { stopAndJoin(); }

  // Queues f and returns the future of its result. Dropping the future does
  // not cancel the task. A pool that is stopping refuses the task and
  // returns a future without a state (valid() is false).
  template <typename F>
  std::future<std::invoke_result_t<F>> enqueue(F &&f) {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
    std::future<R> result = task->get_future();
    {
      std::lock_guard<std::mutex> lock(m_queueMutex);
      if (m_stop) return std::future<R>();
      m_tasks.emplace_back([task] { (*task)(); });
    }
    m_condition.notify_one();
    return result;
  }

  size_t threadCount() const { return m_threadCount; }

 private:
  void workerLoop() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> lock(m_queueMutex);
        m_condition.wait(lock, [this] { return m_stop || !m_tasks.empty(); });
        if (m_tasks.empty()) return;
        task = std::move(m_tasks.front());
        m_tasks.pop_front();
      }
      task();
    }
  }

  void stopAndJoin() {
    {
      std::lock_guard<std::mutex> lock(m_queueMutex);
      m_stop = true;
    }
    m_condition.notify_all();
    for (std::thread &t : m_workers)
      if (t.joinable()) t.join();
  }

  size_t m_threadCount;
  std::vector<std::thread> m_workers;
  std::deque<std::function<void()>> m_tasks;
  std::mutex m_queueMutex;
  std::condition_variable m_condition;
  bool m_stop = false;
};
