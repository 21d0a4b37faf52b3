// The worker thread of a fingerprint daemon: the one background thread on
// which its long operations run.
//
// Two task slots: a one-shot task, run once per resume, and a default task,
// run after it as long as nobody paused the worker meanwhile (the daemon's
// navigation loop). The worker never interrupts a task: the controller first
// makes the task return (the operation flow's stop flag) and then pauses.
// Controllers are serialised by the daemon lock; a task never takes it.
#pragma once

#include <jni.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

class thread_task {
 public:
  typedef void (*task_fn)(void *);

  // Starts the worker, paused and idle. With a Java VM the worker attaches
  // to it for its life. When the thread cannot be started the object exists
  // without a worker (has_worker() false): resume_thread then fails at once.
  explicit thread_task(JavaVM *java_vm);
  // Asks the worker to end after its current task, joins it (with a Java VM
  // it detaches first).
  virtual ~thread_task();
  thread_task(const thread_task &) = delete;
  thread_task &operator=(const thread_task &) = delete;

  // Sets (null fn: clears) the one-shot task.
  void set_thread_task(task_fn fn, void *arg);
  // Sets (null fn: clears) the default task.
  void set_thread_default_task(task_fn fn, void *arg);
  // Lets the worker run: the one-shot task if one is set (the slot is then
  // empty), then the default task if one is set. Returns once the worker
  // has taken the request: 0; -2 when there is no worker.
  int resume_thread();
  // Returns once the worker is idle (at once when it already is); a running
  // task is waited for, and the default task does not follow it.
  void pause_thread();
  // True while the worker waits for a run request (read without the lock).
  bool is_thread_idle() const { return idle_.load(); }

  bool has_worker() const { return thread_started_; }
  // True on the worker thread itself.
  bool on_worker() const { return thread_started_ && pthread_equal(thread_, pthread_self()) != 0; }
  bool has_default_task();
  // 0 exit requested, 1 paused, 2 run requested.
  int get_run_state();
  // The worker's JNI environment (null without a Java VM or when the
  // attachment failed).
  JNIEnv *get_jni_env() const { return jni_env_.load(); }

 private:
  static void *thread_main2(void *self);
  void run();

  task_fn default_task_ = nullptr;
  void *default_arg_ = nullptr;
  JavaVM *java_vm_;
  std::atomic<JNIEnv *> jni_env_{nullptr};
  task_fn task_ = nullptr;
  void *task_arg_ = nullptr;
  int state_ = 1;
  std::mutex mutex_;
  pthread_t thread_{};
  bool thread_started_ = false;
  std::atomic<bool> idle_{true};
  // Run requests made by resume_thread, and how many of them the worker has
  // taken up (or a pause withdrew): a request made while a task runs is
  // served by the next round, never lost.
  uint64_t run_requests_ = 0;
  uint64_t served_ = 0;
  std::condition_variable cond_;
};
