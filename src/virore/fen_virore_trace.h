// Timing lines of the face mesh engine: "%s : %s: %d %f %f\n" on the
// standard error stream with the source path, the function, a trace-point
// number, the milliseconds since the previous point and the running total,
// measured on CLOCK_MONOTONIC_RAW.
//
// A line is formatted into the trace's own buffer and handed to the stream's
// descriptor in one write, bypassing the stream's lock and its unbuffered
// per-call flush; the bytes are those of fprintf with the same format. A
// trace begun with fen_VIRoreTrace_beginBatch keeps its lines until
// fen_VIRoreTrace_flush (or a full buffer), so a function's lines leave in
// one write; it must be flushed before the function returns.
#pragma once

#include <errno.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include "fen_types.h"

#define FEN_VIRORE_TRACE_BUFFER 1024

typedef struct fen_VIRoreTrace {
  const char *path;
  const char *function;
  struct timespec start;
  struct timespec last;
  int batch;
  size_t used;
  char buffer[FEN_VIRORE_TRACE_BUFFER];
} fen_VIRoreTrace;

static inline void fen_VIRoreTrace_begin(fen_VIRoreTrace *t, const char *path, const char *function) {
  t->path = path;
  t->function = function;
  t->batch = 0;
  t->used = 0;
  clock_gettime(CLOCK_MONOTONIC_RAW, &t->start);
  t->last = t->start;
}

static inline void fen_VIRoreTrace_beginBatch(fen_VIRoreTrace *t, const char *path, const char *function) {
  fen_VIRoreTrace_begin(t, path, function);
  t->batch = 1;
}

static inline double fen_VIRoreTrace_ms(const struct timespec *a, const struct timespec *b) {
  return (double)(b->tv_sec - a->tv_sec) * 1000.0 + (double)(b->tv_nsec - a->tv_nsec) * 1e-6;
}

// Writes the kept lines; a failing descriptor drops them, as the stream would.
static inline void fen_VIRoreTrace_flush(fen_VIRoreTrace *t) {
  const char *p = t->buffer;
  size_t left = t->used;
  const int fd = fileno(stderr);
  // A stream without a descriptor (a caller's own) takes the bytes itself.
  if (fd < 0 && left > 0) (void)fwrite(p, 1, left, stderr);
  while (left > 0 && fd >= 0) {
    const ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= (size_t)n;
  }
  t->used = 0;
}

static inline void fen_VIRoreTrace_point(fen_VIRoreTrace *t, fen_Int32 point) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC_RAW, &now);
  const double step = fen_VIRoreTrace_ms(&t->last, &now), total = fen_VIRoreTrace_ms(&t->start, &now);
  t->last = now;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const size_t room = sizeof t->buffer - t->used;
    const int n = snprintf(t->buffer + t->used, room, "%s : %s: %d %f %f\n", t->path, t->function, point, step, total);
    if (n < 0) return;
    if ((size_t)n < room) {
      t->used += (size_t)n;
      if (!t->batch) fen_VIRoreTrace_flush(t);
      return;
    }
    // Not enough room: send what is kept and try again with the whole buffer.
    if (t->used == 0) break;
    fen_VIRoreTrace_flush(t);
  }
  // A line longer than the buffer (an absurd clock) goes through the stream.
  fprintf(stderr, "%s : %s: %d %f %f\n", t->path, t->function, point, step, total);
}
