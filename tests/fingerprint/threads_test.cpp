// The worker thread's hand-over with its controller, the one-shot timer and
// the JNI helpers.
#include <gtest/gtest.h>
#include <jni_test_hooks.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fen_test_waits.h"
#include "fp_test_support.h"
#include "fp_timer.h"
#include "fpworker.h"
#include "jni_util.h"

namespace {

using fp_test::DebugLog;
using fp_test::LogCapture;
using namespace std::chrono_literals;

// A guard against a hang, never a measure of speed.
constexpr auto kHangGuard = 20s;

// What the tasks did, in order.
class Journal {
 public:
  void add(const std::string &what) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(what);
    cv_.notify_all();
  }
  std::vector<std::string> entries() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }
  // Waits until n entries are there; false on a hang.
  bool waitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, kHangGuard, [&] { return entries_.size() >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> entries_;
};

void oneShot(void *j) { static_cast<Journal *>(j)->add("one-shot"); }
void defaultTask(void *j) { static_cast<Journal *>(j)->add("default"); }

// A task that holds the worker until released.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool entered = false, open = false;
  Journal journal;

  static void task(void *g) {
    auto *self = static_cast<Gate *>(g);
    std::unique_lock<std::mutex> lock(self->mutex);
    self->entered = true;
    self->cv.notify_all();
    self->cv.wait(lock, [&] { return self->open; });
    self->journal.add("one-shot");
  }
  void waitEntered() {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, kHangGuard, [&] { return entered; }));
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
    cv.notify_all();
  }
};

// --- Worker thread ----------------------------------------------------------------

TEST(FpWorker, ResumeWithEmptySlotsRunsNothing) {
  thread_task worker(nullptr);
  ASSERT_TRUE(worker.has_worker());
  EXPECT_EQ(worker.get_run_state(), 1);
  worker.pause_thread();  // already idle
  EXPECT_TRUE(worker.is_thread_idle());
  EXPECT_EQ(worker.resume_thread(), 0);
  worker.pause_thread();
  EXPECT_TRUE(worker.is_thread_idle());
  EXPECT_EQ(worker.get_run_state(), 1);
  EXPECT_FALSE(worker.has_default_task());
}

TEST(FpWorker, OneShotThenDefault) {
  Journal journal;
  thread_task worker(nullptr);
  worker.set_thread_task(oneShot, &journal);
  worker.set_thread_default_task(defaultTask, &journal);
  EXPECT_TRUE(worker.has_default_task());
  EXPECT_EQ(worker.resume_thread(), 0);
  ASSERT_TRUE(journal.waitFor(2));
  worker.pause_thread();
  EXPECT_EQ(journal.entries(), (std::vector<std::string>{"one-shot", "default"}));

  // The one-shot slot is empty now: a second resume runs only the default
  // task (as after a synchronous step of the daemon).
  EXPECT_EQ(worker.resume_thread(), 0);
  ASSERT_TRUE(journal.waitFor(3));
  worker.pause_thread();
  EXPECT_EQ(journal.entries(), (std::vector<std::string>{"one-shot", "default", "default"}));

  worker.set_thread_default_task(nullptr, nullptr);
  EXPECT_FALSE(worker.has_default_task());
}

TEST(FpWorker, TwoResumesRunTheTaskOnce) {
  Journal journal;
  thread_task worker(nullptr);
  worker.set_thread_task(oneShot, &journal);
  worker.resume_thread();
  worker.pause_thread();
  worker.resume_thread();
  worker.pause_thread();
  EXPECT_EQ(journal.entries(), (std::vector<std::string>{"one-shot"}));
  // A cleared slot runs nothing.
  worker.set_thread_task(oneShot, &journal);
  worker.set_thread_task(nullptr, nullptr);
  worker.resume_thread();
  worker.pause_thread();
  EXPECT_EQ(journal.entries().size(), 1u);
}

TEST(FpWorker, PauseDuringTheOneShotSkipsTheDefault) {
  Gate gate;
  thread_task worker(nullptr);
  worker.set_thread_task(Gate::task, &gate);
  worker.set_thread_default_task(defaultTask, &gate.journal);
  EXPECT_EQ(worker.resume_thread(), 0);
  gate.waitEntered();
  EXPECT_FALSE(worker.is_thread_idle());
  std::thread controller([&] { worker.pause_thread(); });
  while (worker.get_run_state() != 1) std::this_thread::yield();
  gate.release();
  controller.join();
  EXPECT_TRUE(worker.is_thread_idle());
  EXPECT_EQ(gate.journal.entries(), (std::vector<std::string>{"one-shot"}));
}

// The daemon's pattern: the default task returns when the stop flag rises.
struct Navigation {
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  std::atomic<bool> running{false};
  static void loop(void *n) {
    auto *self = static_cast<Navigation *>(n);
    self->running = true;
    while (!self->stop) {
      ++self->rounds;
      std::this_thread::sleep_for(1ms);
    }
    self->running = false;
  }
};

TEST(FpWorker, PauseWaitsForTheDefaultTaskToReturn) {
  Navigation nav;
  thread_task worker(nullptr);
  worker.set_thread_default_task(Navigation::loop, &nav);
  worker.resume_thread();
  while (nav.rounds < 3) std::this_thread::yield();
  nav.stop = true;
  worker.pause_thread();
  EXPECT_FALSE(nav.running);
  EXPECT_TRUE(worker.is_thread_idle());
  nav.stop = false;
}

TEST(FpWorker, DestructionWhileRunningEndsAfterTheTask) {
  Gate gate;
  auto *worker = new thread_task(nullptr);
  worker->set_thread_task(Gate::task, &gate);
  worker->set_thread_default_task(defaultTask, &gate.journal);
  worker->resume_thread();
  gate.waitEntered();
  std::thread destroyer([&] { delete worker; });
  // (The object lives until its worker is joined, after the task.)
  while (worker->get_run_state() != 0) std::this_thread::yield();
  gate.release();
  destroyer.join();
  // The exit request outranks the default task.
  EXPECT_EQ(gate.journal.entries(), (std::vector<std::string>{"one-shot"}));
}

TEST(FpWorker, JavaVmAttachAndDetach) {
  jni_test::reset();
  {
    thread_task worker(jni_test::vm());
    worker.resume_thread();  // the worker has attached before it takes a request
    EXPECT_NE(worker.get_jni_env(), nullptr);
    worker.pause_thread();
  }
  const auto events = jni_test::threadEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(events[0].attach);
  EXPECT_FALSE(events[1].attach);
  EXPECT_EQ(events[0].thread, events[1].thread);
  EXPECT_NE(events[0].thread, std::this_thread::get_id());

  // A failed attachment: logged, tasks run without an environment.
  jni_test::reset();
  jni_test::failNextAttach();
  Journal journal;
  LogCapture log;
  {
    thread_task worker(jni_test::vm());
    worker.set_thread_task(oneShot, &journal);
    worker.resume_thread();
    worker.pause_thread();
    EXPECT_EQ(worker.get_jni_env(), nullptr);
  }
  EXPECT_TRUE(log.error("fpworker  worker thread attach jvm failed"));
  EXPECT_EQ(journal.entries().size(), 1u);
  EXPECT_TRUE(jni_test::threadEvents().empty());
}

TEST(FpWorker, DebugLines) {
  DebugLog debug;
  LogCapture log;
  Journal journal;
  {
    thread_task worker(nullptr);
    worker.set_thread_default_task(defaultTask, &journal);
    worker.resume_thread();
    ASSERT_TRUE(journal.waitFor(1));
    worker.pause_thread();
  }
  EXPECT_TRUE(log.debug("task_function running . . ."));
  EXPECT_TRUE(log.debug("fpworker  jvm_ptr is null"));
  EXPECT_TRUE(log.debug("fpworker  navigator task start"));
  EXPECT_TRUE(log.debug("fpworker  set_thread_default_task invoked, func addr = "));
  EXPECT_TRUE(log.debug("fpworker  ~thread_task invoked"));
  EXPECT_TRUE(log.debug("fpworker  worker thread exit"));
}

// --- Timer ---------------------------------------------------------------------------

struct Expiries {
  std::mutex mutex;
  std::condition_variable cv;
  int count = 0;
  static void handler(void *e) {
    auto *self = static_cast<Expiries *>(e);
    std::lock_guard<std::mutex> lock(self->mutex);
    ++self->count;
    self->cv.notify_all();
  }
  bool waitFor(int n) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, kHangGuard, [&] { return count >= n; });
  }
  int value() {
    std::lock_guard<std::mutex> lock(mutex);
    return count;
  }
};

itimerspec armedSetting(fp_timer &t) {
  itimerspec s{};
  timer_gettime(t.get_timerid(), &s);
  return s;
}

bool disarmed(fp_timer &t) {
  const itimerspec s = armedSetting(t);
  return s.it_value.tv_sec == 0 && s.it_value.tv_nsec == 0;
}

TEST(FpTimer, RefusesWithoutHandler) {
  fp_timer timer;
  EXPECT_EQ(timer.get_state(), 1);
  LogCapture log;
  EXPECT_EQ(timer.start_timer(100), -22);
  EXPECT_TRUE(log.error("fp_timer timer_handler is NULL"));
  Expiries e;
  timer.set_handler(&e, Expiries::handler);
  EXPECT_EQ(timer.start_timer(0), -22);
  EXPECT_EQ(timer.start_timer(-5), -22);
  EXPECT_EQ(timer.get_state(), 1);
}

TEST(FpTimer, ArmsOnceAndCancels) {
  Expiries e;
  fp_timer timer;
  timer.set_handler(&e, Expiries::handler);
  {
    DebugLog debug;
    LogCapture log;
    timer.cancel_timer();  // idle: nothing, not even a line
    EXPECT_TRUE(log.records().empty());
    ASSERT_EQ(timer.start_timer(1500), 0);
    EXPECT_TRUE(log.debug("fp_timer start_timer sec:1, nsec:500000000"));
  }
  EXPECT_EQ(timer.get_state(), 2);
  const itimerspec s = armedSetting(timer);
  EXPECT_EQ(s.it_interval.tv_sec, 0);
  EXPECT_EQ(s.it_interval.tv_nsec, 0);
  EXPECT_TRUE(s.it_value.tv_sec > 0 || s.it_value.tv_nsec > 0);
  EXPECT_LE(s.it_value.tv_sec * 1000000000LL + s.it_value.tv_nsec, 1500000000LL);
  DebugLog debug;
  LogCapture log;
  timer.cancel_timer();
  EXPECT_EQ(timer.get_state(), 1);
  EXPECT_TRUE(log.debug("fp_timer cancel_timer succeed"));
  EXPECT_TRUE(disarmed(timer));
  EXPECT_EQ(e.value(), 0);
}

TEST(FpTimer, FiresOnceOnItsOwnThread) {
  SKIP_FIRING_UNDER_TSAN();
  struct Seen {
    Expiries expiries;
    std::thread::id thread;
    fp_timer *timer;
    int state_in_handler = 0;
  } seen;
  fp_timer timer;
  seen.timer = &timer;
  timer.set_handler(&seen, [](void *p) {
    auto *s = static_cast<Seen *>(p);
    s->thread = std::this_thread::get_id();
    s->state_in_handler = s->timer->get_state();
    Expiries::handler(&s->expiries);
  });
  ASSERT_EQ(timer.start_timer(20), 0);
  ASSERT_TRUE(seen.expiries.waitFor(1));
  EXPECT_EQ(seen.state_in_handler, 3);
  EXPECT_EQ(timer.get_state(), 3);
  EXPECT_NE(seen.thread, std::this_thread::get_id());
  EXPECT_TRUE(disarmed(timer));  // one-shot: nothing is armed any more
  timer.cancel_timer();  // an expired timer is not cancelled
  EXPECT_EQ(timer.get_state(), 3);
  // It can be armed again.
  ASSERT_EQ(timer.start_timer(20), 0);
  ASSERT_TRUE(seen.expiries.waitFor(2));
  EXPECT_EQ(seen.expiries.value(), 2);
}

TEST(FpTimer, SecondStartReplacesTheFirst) {
  SKIP_FIRING_UNDER_TSAN();
  Expiries e;
  fp_timer timer;
  timer.set_handler(&e, Expiries::handler);
  ASSERT_EQ(timer.start_timer(600000), 0);
  ASSERT_EQ(timer.start_timer(20), 0);
  ASSERT_TRUE(e.waitFor(1));
  EXPECT_TRUE(disarmed(timer));
  EXPECT_EQ(e.value(), 1);
}

TEST(FpTimer, DestructionDisarms) {
  SKIP_FIRING_UNDER_TSAN();
  Expiries e;
  {
    fp_timer timer;
    timer.set_handler(&e, Expiries::handler);
    ASSERT_EQ(timer.start_timer(30), 0);
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(e.value(), 0);
  fp_timer::fp_timer_thread(sigval{});  // no timer: nothing happens
}

TEST(FpTimer, HandlerMayDestroyItsTimer) {
  SKIP_FIRING_UNDER_TSAN();
  struct Owner {
    fp_timer *timer = new fp_timer;
    Expiries expiries;
  } owner;
  owner.timer->set_handler(&owner, [](void *p) {
    auto *o = static_cast<Owner *>(p);
    delete o->timer;
    o->timer = nullptr;
    Expiries::handler(&o->expiries);
  });
  ASSERT_EQ(owner.timer->start_timer(10), 0);
  ASSERT_TRUE(owner.expiries.waitFor(1));
  EXPECT_EQ(owner.timer, nullptr);
}

TEST(FpTimer, DestructionWaitsForARunningHandler) {
  SKIP_FIRING_UNDER_TSAN();
  Gate gate;
  auto timer = std::make_unique<fp_timer>();
  timer->set_handler(&gate, Gate::task);
  ASSERT_EQ(timer->start_timer(10), 0);
  gate.waitEntered();
  std::atomic<bool> destroyed{false};
  std::thread destroyer([&] {
    timer.reset();
    destroyed = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(destroyed);
  gate.release();
  destroyer.join();
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(gate.journal.entries().size(), 1u);
}

// A process may end with a timer armed, while an expiry runs on its
// notification thread: the exit's destruction of the static objects must not
// take the timers' bookkeeping with it. The child process runs exit(), and
// when the static objects are gone (the functions below run after them) it
// delivers an expiry and destroys the armed timer, as a late notification
// thread and a late owner would. (The timer is made before the fork: the
// child starts no thread, which an emulator could not do after a fork.)
fp_timer *g_exit_timer = nullptr;
bool g_exit_child = false;
__attribute__((destructor)) void lateTimerUse() {
  if (!g_exit_child) return;
  fp_timer::fp_timer_thread(sigval{.sival_ptr = reinterpret_cast<void *>(uintptr_t{1})});
  delete g_exit_timer;
}

TEST(FpTimer, ExitWithAnArmedTimerIsClean) {
  g_exit_timer = new fp_timer;
  g_exit_timer->set_handler(nullptr, [](void *) {});
  ASSERT_EQ(g_exit_timer->start_timer(60 * 1000), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    g_exit_child = true;
    exit(0);
  }
  delete g_exit_timer;
  g_exit_timer = nullptr;
  int status = 0;
  pid_t done = 0;
  for (int i = 0; i < 200 && done == 0; ++i) {
    done = fen_test::retryOnSignal([&] { return waitpid(child, &status, WNOHANG); });
    if (done == 0) std::this_thread::sleep_for(100ms);
  }
  if (done == 0) {
    kill(child, SIGKILL);
    fen_test::retryOnSignal([&] { return waitpid(child, &status, 0); });
    FAIL() << "the child did not end within 20 s";
  }
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// --- JNI helpers ------------------------------------------------------------------------

jint nativeOne(JNIEnv *, jobject) { return 1; }

TEST(FpJni, RegisterMethods) {
  jni_test::reset();
  JNIEnv *env = jni_test::env();
  const JNINativeMethod methods[] = {{"nativeOne", "()I", reinterpret_cast<void *>(nativeOne)}};
  LogCapture log;
  EXPECT_EQ(fp::JniUtil::registerMethods(env, "com/fp/Missing", methods, 1), -1);
  EXPECT_TRUE(log.error("jni_util  Can't find class com/fp/Missing"));
  env->ExceptionClear();

  jni_test::defineClass("com/fp/Undeclared");
  EXPECT_EQ(fp::JniUtil::registerMethods(env, "com/fp/Undeclared", methods, 1), -1);
  EXPECT_TRUE(log.error("RegisterNatives failed (com/fp/Undeclared)"));
  env->ExceptionClear();

  jni_test::defineClass("com/fp/Daemon", {{"nativeOne", "()I"}});
  EXPECT_EQ(fp::JniUtil::registerMethods(env, "com/fp/Daemon", methods, 1), 0);
  const auto regs = jni_test::registrations();
  ASSERT_EQ(regs.size(), 1u);
  EXPECT_EQ(regs[0].class_name, "com/fp/Daemon");
  EXPECT_EQ(regs[0].fn, reinterpret_cast<void *>(nativeOne));
  EXPECT_EQ(jni_test::liveLocalRefs(), 0);
}

TEST(FpJni, ThrowException) {
  jni_test::reset();
  JNIEnv *env = jni_test::env();
  jni_test::defineClass(fp::JniUtil::kIOException);
  fp::JniUtil::ThrowException(env, fp::JniUtil::kIOException, "open %s failed: %d", "/dev/tactra", -5);
  EXPECT_TRUE(env->ExceptionCheck());
  env->ExceptionClear();
  const std::string longText(400, 'x');
  fp::JniUtil::ThrowException(env, fp::JniUtil::kIOException, "%s", longText.c_str());
  env->ExceptionClear();
  LogCapture log;
  fp::JniUtil::ThrowException(env, fp::JniUtil::kTimeoutException, "late");
  EXPECT_TRUE(log.error("couldn't find class java/lang/TimeoutException"));
  env->ExceptionClear();
  const auto thrown = jni_test::thrown();
  ASSERT_EQ(thrown.size(), 2u);
  EXPECT_EQ(thrown[0].class_name, "java/io/IOException");
  EXPECT_EQ(thrown[0].message, "open /dev/tactra failed: -5");
  EXPECT_EQ(thrown[1].message, std::string(255, 'x'));
  EXPECT_EQ(jni_test::liveLocalRefs(), 0);
}

TEST(FpJni, JavaStringFetchesOnceAndReleases) {
  JNIEnv *env = jni_test::env();
  jstring s = env->NewStringUTF("/data/vendor_de/0/fpdata");
  {
    fp::JavaString js(env, s);
    EXPECT_EQ(jni_test::outstandingUtfChars(), 0);
    EXPECT_STREQ(js.c_str(), "/data/vendor_de/0/fpdata");
    const char *first = js.c_str();
    EXPECT_EQ(js.c_str(), first);
    EXPECT_EQ(jni_test::outstandingUtfChars(), 1);
  }
  EXPECT_EQ(jni_test::outstandingUtfChars(), 0);
  { fp::JavaString unused(env, s); }
  EXPECT_EQ(jni_test::outstandingUtfChars(), 0);
  fp::JavaString none(env, nullptr);
  EXPECT_EQ(none.c_str(), nullptr);
  env->DeleteLocalRef(s);
  EXPECT_EQ(jni_test::liveLocalRefs(), 0);
}

}  // namespace
