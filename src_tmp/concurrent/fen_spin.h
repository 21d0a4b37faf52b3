// Brief polling before a thread sleeps, shared by the worker pools. Internal.
#pragma once

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "fen_types.h"

namespace fen_concurrent {

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#endif
}

inline fen_Int64 nowNsec() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (fen_Int64)t.tv_sec * 1000000000 + t.tv_nsec;
}

// Polls pred for up to nsec nanoseconds, reading the clock every few rounds;
// whether it came true.
template <typename Pred>
bool spinUntil(Pred pred, fen_Int32 nsec) {
  constexpr int kRoundsPerClockRead = 32;
  if (pred()) return true;
  const fen_Int64 start = nowNsec();
  do {
    for (int i = 0; i < kRoundsPerClockRead; ++i) {
      cpuRelax();
      if (pred()) return true;
    }
  } while (nowNsec() - start < nsec);
  return false;
}

// Sleeps while *word holds seen, for at most nsec nanoseconds (a wake, a
// change of the word or a signal ends it sooner; the caller looks again).
inline void futexWait(fen_Uint32 *word, fen_Uint32 seen, fen_Int64 nsec) {
  if (nsec <= 0) return;
  timespec t{(time_t)(nsec / 1000000000), (long)(nsec % 1000000000)};
  (void)syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, seen, &t, nullptr, 0);
}

inline void futexWakeAll(fen_Uint32 *word) {
  (void)syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, 0x7FFFFFFF, nullptr, nullptr, 0);
}

// The CPUs the process may use, within affinity_mask when it is non-zero.
inline fen_Int32 usableProcessors(fen_Uint32 affinity_mask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
  if (affinity_mask == 0) return CPU_COUNT(&set);
  fen_Int32 n = 0;
  for (int cpu = 0; cpu < 32; ++cpu) n += (affinity_mask >> cpu & 1u) && CPU_ISSET(cpu, &set);
  return n;
}

// How long an idle worker of a pool of `workers` polls for work before
// sleeping: waking a sleeping thread costs tens of microseconds, more than a
// short kernel takes, so workers that each have a processor stay hot between
// the kernels of a frame. When the workers outnumber the processors the
// process may use, polling takes the processors that the workers still
// running need (measured: at 8 workers on 6 processors an empty kernel took
// twice as long with a long poll), so they poll only a moment.
inline fen_Int32 idleSpinNsec(fen_Int32 workers, fen_Uint32 affinity_mask) {
  constexpr fen_Int32 kFits = 50000, kCrowded = 2000;
  return workers <= usableProcessors(affinity_mask) ? kFits : kCrowded;
}

}  // namespace fen_concurrent
