// One-shot timer on its own notification thread.
#define FP_LOG_UNIT "fp_timer "

#include "fp_timer.h"

#include <condition_variable>
#include <map>
#include <thread>

#include "fp_log.h"

namespace {

// Timers by registration number. An expiry reaches its timer only through
// this table, so a notification that arrives while or after the timer is
// destroyed finds nothing; the destructor waits for the expiries running.
struct Registration {
  fp_timer *timer;
  bool live;
  int running;                  // expiries in their handler now
  std::thread::id last_thread;  // the thread of the latest of them
  bool orphaned;                // the timer is gone; the last expiry removes this
};
struct Registry {
  std::mutex mutex;
  std::condition_variable cv;
  std::map<uintptr_t, Registration> timers;
  uintptr_t next = 1;
};

// Made on first use and never destroyed: notification threads and timers
// with static owners outlive the destruction of static objects at exit.
Registry &registry() {
  static Registry *r = new Registry;
  return *r;
}

}  // namespace

fp_timer::fp_timer() {
  {
    Registry &reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    registration_ = reg.next++;
    reg.timers[registration_] = {this, true, 0, {}, false};
  }
  notification_.sigev_notify = SIGEV_THREAD;
  notification_.sigev_value.sival_ptr = reinterpret_cast<void *>(registration_);
  notification_.sigev_notify_function = fp_timer_thread;
  notification_.sigev_notify_attributes = nullptr;
  if (timer_create(CLOCK_REALTIME, &notification_, &timer_id_) == 0) state_ = 1;
  FP_LOGD("fp_timer created, timeid = 0x%p", reinterpret_cast<void *>(timer_id_));
}

fp_timer::~fp_timer() {
  if (state_ != 0) timer_delete(timer_id_);
  Registry &reg = registry();
  std::unique_lock<std::mutex> lock(reg.mutex);
  Registration &r = reg.timers[registration_];
  r.live = false;
  // A handler that destroys its own timer does not wait for itself; its
  // expiry removes the registration when it returns.
  const int own = r.running > 0 && r.last_thread == std::this_thread::get_id() ? 1 : 0;
  reg.cv.wait(lock, [&] { return r.running == own; });
  if (r.running == 0) {
    reg.timers.erase(registration_);
  } else {
    r.orphaned = true;
  }
  lock.unlock();
  FP_LOGD("~fp_timer invoked");
}

void fp_timer::set_handler(void *arg, void (*handler)(void *)) {
  std::lock_guard<std::mutex> lock(mutex_);
  handler_arg_ = arg;
  handler_ = handler;
  FP_LOGD("set_handler invoked");
}

int fp_timer::start_timer(int ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (handler_ == nullptr) {
    FP_LOGE("timer_handler is NULL");
    return -22;
  }
  if (state_ == 0) {
    FP_LOGE("timer is not initilized");
    return -22;
  }
  // A zero time would disarm the timer instead of firing it.
  if (ms <= 0) {
    FP_LOGE("fail to start_timer");
    return -22;
  }
  setting_.it_interval = {0, 0};
  setting_.it_value.tv_sec = ms / 1000;
  setting_.it_value.tv_nsec = static_cast<long>(ms % 1000) * 1000000;
  FP_LOGD("start_timer sec:%d, nsec:%d", static_cast<int>(setting_.it_value.tv_sec),
          static_cast<int>(setting_.it_value.tv_nsec));
  // Arming replaces an earlier arming, which is the cancel of an armed timer.
  if (timer_settime(timer_id_, 0, &setting_, nullptr) != 0) {
    FP_LOGE("fail to start_timer");
    return -22;
  }
  state_ = 2;
  return 0;
}

void fp_timer::cancel_timer() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ != 2) return;
  setting_.it_value = {0, 0};
  if (timer_settime(timer_id_, 0, &setting_, nullptr) != 0) {
    FP_LOGE("cancel timer failed");
    return;
  }
  // An expiry that came first keeps its state 3.
  int armed = 2;
  state_.compare_exchange_strong(armed, 1);
  FP_LOGD("cancel_timer succeed");
}

timer_t fp_timer::get_timerid() { return timer_id_; }

void fp_timer::on_timeout_detected() {
  state_ = 3;
  void (*handler)(void *);
  void *arg;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    handler = handler_;
    arg = handler_arg_;
  }
  if (handler != nullptr) handler(arg);
}

void fp_timer::fp_timer_thread(sigval value) {
  const auto registration = reinterpret_cast<uintptr_t>(value.sival_ptr);
  fp_timer *timer = nullptr;
  Registry &reg = registry();
  {
    std::lock_guard<std::mutex> lock(reg.mutex);
    auto it = reg.timers.find(registration);
    if (it == reg.timers.end() || !it->second.live) return;
    timer = it->second.timer;
    ++it->second.running;
    it->second.last_thread = std::this_thread::get_id();
  }
  FP_LOGD("timeout detected, timer_id=0x%p", reinterpret_cast<void *>(timer->get_timerid()));
  timer->on_timeout_detected();
  // The handler may have destroyed its timer: only the registration is
  // touched from here on.
  std::lock_guard<std::mutex> lock(reg.mutex);
  auto it = reg.timers.find(registration);
  if (--it->second.running == 0 && it->second.orphaned) reg.timers.erase(it);
  reg.cv.notify_all();
}
