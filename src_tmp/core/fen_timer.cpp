#include "fen_timer.h"

namespace {

constexpr long kNanos = 1000000000L;

timespec now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC_RAW, &t);  // result deliberately unchecked
  return t;
}

timespec diff(const timespec &a, const timespec &b) {
  timespec d{a.tv_sec - b.tv_sec, a.tv_nsec - b.tv_nsec};
  if (d.tv_nsec < 0) {
    d.tv_sec -= 1;
    d.tv_nsec += kNanos;
  }
  return d;
}

// Frees the block; `times` is cleared only when the arena took it back.
void releaseTimes(fen_Timer *timer) {
  if (timer->times != nullptr && !FEN_IS_ERROR(fen_Env_free(timer->env, timer->times))) timer->times = nullptr;
}

}  // namespace

extern "C" {

fen_Result fen_construct_Timer(fen_Timer *timer, fen_Env *env) {
  if (timer == nullptr) return FEN_ERROR_PARAM;
  timer->state = 0;
  timer->times = nullptr;
  timer->env = env;
  return FEN_OK;
}

fen_Result fen_Timer_init(fen_Timer *timer) {
  if (timer == nullptr) return FEN_ERROR_PARAM;
  releaseTimes(timer);
  timer->state = 0;
  timer->times = static_cast<fen_TimerTimes *>(fen_Env_malloc(timer->env, sizeof(fen_TimerTimes)));
  return timer->times != nullptr ? FEN_OK : FEN_ERROR_MALLOC;
}

fen_Result fen_Timer_run(fen_Timer *timer) {
  if (timer == nullptr) return FEN_ERROR_PARAM;
  if (timer->times == nullptr) return FEN_ERROR_STATE;
  if (timer->state == 0) {
    timer->times->start = now();
  } else if (timer->state == 2) {
    timespec d = diff(now(), timer->times->paused_at);
    timespec &s = timer->times->start;
    s.tv_sec += d.tv_sec;
    s.tv_nsec += d.tv_nsec;
    if (s.tv_nsec > kNanos - 1) {
      s.tv_sec += 1;
      s.tv_nsec -= kNanos;
    }
  }
  timer->state = 1;
  return FEN_OK;
}

fen_Result fen_Timer_pause(fen_Timer *timer) {
  if (timer == nullptr) return FEN_ERROR_PARAM;
  if (timer->state == 1 && timer->times != nullptr) {
    timer->times->paused_at = now();
    timer->state = 2;
  }
  return FEN_OK;
}

fen_Result fen_Timer_stop(fen_Timer *timer) {
  if (timer == nullptr) return FEN_ERROR_PARAM;
  timer->state = 0;
  return FEN_OK;
}

fen_Int32 fen_Timer_get(fen_Timer *timer) {
  if (timer == nullptr) return (fen_Int32)FEN_ERROR_PARAM;
  if (timer->state == 0 || timer->times == nullptr) return 0;
  timespec t = timer->state == 1 ? now() : timer->times->paused_at;
  timespec e = diff(t, timer->times->start);
  // 32-bit arithmetic on purpose: rounds to the nearest microsecond and
  // wraps after about 35.8 minutes of running time.
  fen_Uint32 us = (fen_Uint32)e.tv_sec * 1000000u + (fen_Uint32)((e.tv_nsec + 500) / 1000);
  return (fen_Int32)us;
}

fen_Result fen_Timer_recycle(fen_Timer *timer) {
  if (timer == nullptr) return FEN_ERROR_PARAM;
  releaseTimes(timer);
  timer->state = 0;
  timer->times = nullptr;
  return FEN_OK;
}

fen_Result fen_destruct_Timer(fen_Timer *timer) {
  if (timer == nullptr) return FEN_ERROR_PARAM;
  releaseTimes(timer);
  timer->state = 0;
  timer->times = nullptr;
  timer->env = nullptr;
  return FEN_OK;
}

}  // extern "C"
