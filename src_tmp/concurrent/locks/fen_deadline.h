// Absolute deadline of a timed wait: t milliseconds after `now`, with the
// nanoseconds carried into the seconds. Internal to the concurrency modules.
#pragma once

#include <time.h>

#include "fen_types.h"

namespace fen_concurrent {

inline timespec deadlineAfter(const timespec &now, fen_Int32 timeout_ms) {
  if (timeout_ms < 0) timeout_ms = 0;
  long long m = (long long)now.tv_nsec + (long long)(timeout_ms % 1000) * 1000000LL;
  timespec d{};
  d.tv_sec = now.tv_sec + timeout_ms / 1000 + (time_t)(m / 1000000000LL);
  d.tv_nsec = (long)(m % 1000000000LL);
  return d;
}

}  // namespace fen_concurrent
