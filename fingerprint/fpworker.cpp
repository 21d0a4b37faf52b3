// Worker thread of the fingerprint daemon.
#define FP_LOG_UNIT "fpworker  "

#include "fpworker.h"

#include "fp_log.h"

namespace {

constexpr int kStateExit = 0;
constexpr int kStatePaused = 1;
constexpr int kStateRun = 2;

}  // namespace

thread_task::thread_task(JavaVM *java_vm) : java_vm_(java_vm) {
  const int err = pthread_create(&thread_, nullptr, thread_main2, this);
  if (err != 0) {
    FP_LOGE("%s pthread_create failed %i\n", "thread_task::thread_task(void*)", err);
    return;
  }
  thread_started_ = true;
}

thread_task::~thread_task() {
  FP_LOGD("~thread_task invoked");
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = kStateExit;
    cond_.notify_all();
  }
  if (thread_started_) pthread_join(thread_, nullptr);
}

void thread_task::set_thread_task(task_fn fn, void *arg) {
  FP_LOGD("set_thread_task invoked func addr = %p", reinterpret_cast<void *>(fn));
  std::lock_guard<std::mutex> lock(mutex_);
  task_ = fn;
  task_arg_ = arg;
}

void thread_task::set_thread_default_task(task_fn fn, void *arg) {
  FP_LOGD("set_thread_default_task invoked, func addr = %p", reinterpret_cast<void *>(fn));
  std::lock_guard<std::mutex> lock(mutex_);
  default_task_ = fn;
  default_arg_ = arg;
}

int thread_task::resume_thread() {
  // Without a worker nobody would take the request.
  if (!thread_started_) return -2;
  std::unique_lock<std::mutex> lock(mutex_);
  if (state_ == kStateExit) return -2;
  state_ = kStateRun;
  const uint64_t request = ++run_requests_;
  cond_.notify_all();
  cond_.wait(lock, [&] { return served_ >= request || state_ == kStateExit; });
  return 0;
}

void thread_task::pause_thread() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (state_ == kStateExit) return;
  state_ = kStatePaused;
  served_ = run_requests_;  // pending requests are withdrawn
  cond_.notify_all();
  cond_.wait(lock, [this] { return idle_.load(); });
}

bool thread_task::has_default_task() {
  std::lock_guard<std::mutex> lock(mutex_);
  return default_task_ != nullptr;
}

int thread_task::get_run_state() {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

void *thread_task::thread_main2(void *self) {
  static_cast<thread_task *>(self)->run();
  return nullptr;
}

void thread_task::run() {
  FP_LOGD_BARE("task_function running . . .");
  if (java_vm_ != nullptr) {
    JNIEnv *env = nullptr;
    if (java_vm_->AttachCurrentThread(&env, nullptr) != JNI_OK) {
      FP_LOGE("worker thread attach jvm failed");
    } else {
      jni_env_ = env;
      FP_LOGD("worker thread attach jvm succeed");
    }
  } else {
    FP_LOGD("jvm_ptr is null");
  }

  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    idle_ = true;
    cond_.notify_all();
    while (state_ != kStateRun && state_ != kStateExit) cond_.wait(lock);
    if (state_ == kStateExit) break;
    served_ = run_requests_;
    idle_ = false;
    cond_.notify_all();

    task_fn task = task_;
    void *task_arg = task_arg_;
    task_ = nullptr;
    task_arg_ = nullptr;
    lock.unlock();
    if (task != nullptr) task(task_arg);

    lock.lock();
    const int state = state_;
    task_fn default_task = default_task_;
    void *default_arg = default_arg_;
    // A request made while the task ran keeps the worker running.
    if (state_ != kStateExit && served_ == run_requests_) state_ = kStatePaused;
    lock.unlock();
    if (state == kStateRun && default_task != nullptr) {
      FP_LOGD("navigator task start");
      default_task(default_arg);
    }
    lock.lock();
  }
  lock.unlock();

  if (java_vm_ != nullptr && jni_env_.load() != nullptr) {
    jni_env_ = nullptr;
    java_vm_->DetachCurrentThread();
  }
  FP_LOGD("worker thread exit");
}
