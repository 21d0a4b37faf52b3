#include "fp_instance.h"

#include <chrono>
#include <thread>

#include "fpdaemon_Impl.h"

fpInstanceSlot::Hold fpInstanceSlot::hold() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return current_;
}

fpInstanceSlot::Hold fpInstanceSlot::exchange(fpDameonImpl *fresh) {
  Hold next = fresh != nullptr ? Hold(fresh, [this](fpDameonImpl *d) { destroy(d); }) : Hold();
  std::lock_guard<std::mutex> guard(mutex_);
  if (fresh != nullptr) ++alive_;
  current_.swap(next);
  mirror_ = fresh;
  return next;
}

void fpInstanceSlot::destroy(fpDameonImpl *daemon) {
  auto end = [this, daemon] {
    delete daemon;
    std::lock_guard<std::mutex> guard(mutex_);
    --alive_;
    gone_.notify_all();
  };
  if (daemon->on_worker_thread())
    std::thread(end).detach();
  else
    end();
}

bool fpInstanceSlot::await_ended(int wait_ms) {
  std::unique_lock<std::mutex> guard(mutex_);
  return gone_.wait_for(guard, std::chrono::milliseconds(wait_ms),
                        [this] { return alive_ == (current_ != nullptr ? 1 : 0); });
}
