// One-shot timer whose expiry calls a handler on a thread of its own (a
// POSIX timer on the realtime clock with thread notification).
//
// States: 0 not created (the POSIX timer could not be made; stays so),
// 1 created and idle, 2 armed, 3 expired. start_timer: 1 or 3 to 2 (an armed
// timer is re-armed); cancel_timer: 2 to 1; expiry: 2 to 3.
//
// The destructor deletes the POSIX timer and waits for a handler that is
// running; it must therefore not run while its caller holds anything the
// handler waits for. A handler may destroy its own timer.
#pragma once

#include <signal.h>
#include <stdint.h>
#include <time.h>

#include <atomic>
#include <mutex>

class fp_timer {
 public:
  fp_timer();
  virtual ~fp_timer();
  fp_timer(const fp_timer &) = delete;
  fp_timer &operator=(const fp_timer &) = delete;

  // The function the expiry calls, with its argument.
  void set_handler(void *arg, void (*handler)(void *));
  // Arms the timer to fire once after ms milliseconds (cancelling an
  // earlier arming). -22 without a handler, in state 0, for ms <= 0 or when
  // the system refuses; else 0.
  int start_timer(int ms);
  // Disarms an armed timer (state 2 to 1); nothing in any other state.
  void cancel_timer();
  timer_t get_timerid();
  int get_state() const { return state_.load(); }
  // Marks the timer expired and calls the handler (on the expiry thread).
  void on_timeout_detected();
  // Notification function of the POSIX timer; the value carries the timer's
  // registration number (0: nothing happens).
  static void fp_timer_thread(sigval value);

 private:
  std::atomic<int> state_{0};
  void (*handler_)(void *) = nullptr;
  void *handler_arg_ = nullptr;
  timer_t timer_id_{};
  itimerspec setting_{};
  sigevent notification_{};

  std::mutex mutex_;  // handler, setting, arming
  uintptr_t registration_ = 0;
};
