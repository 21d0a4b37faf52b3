// Timing lines of the face mesh engine: "%s : %s: %d %f %f\n" on the
// standard error stream with the source path, the function, a trace-point
// number, the milliseconds since the previous point and the running total,
// measured on CLOCK_MONOTONIC_RAW.
#pragma once

#include <stdio.h>
#include <time.h>

#include "fen_types.h"

typedef struct fen_VIRoreTrace {
  const char *path;
  const char *function;
  struct timespec start;
  struct timespec last;
} fen_VIRoreTrace;

static inline void fen_VIRoreTrace_begin(fen_VIRoreTrace *t, const char *path, const char *function) {
  t->path = path;
  t->function = function;
  clock_gettime(CLOCK_MONOTONIC_RAW, &t->start);
  t->last = t->start;
}

static inline double fen_VIRoreTrace_ms(const struct timespec *a, const struct timespec *b) {
  return (double)(b->tv_sec - a->tv_sec) * 1000.0 + (double)(b->tv_nsec - a->tv_nsec) * 1e-6;
}

static inline void fen_VIRoreTrace_point(fen_VIRoreTrace *t, fen_Int32 point) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC_RAW, &now);
  fprintf(stderr, "%s : %s: %d %f %f\n", t->path, t->function, point, fen_VIRoreTrace_ms(&t->last, &now),
          fen_VIRoreTrace_ms(&t->start, &now));
  t->last = now;
}
