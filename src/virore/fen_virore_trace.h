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
// one write; it must be flushed before the function returns. A batch given
// an outer trace hands its lines to the outer one's buffer when flushed, so
// the lines of a caller and its callees keep their order and leave
// together.
#pragma once

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "fen_types.h"

#define FEN_VIRORE_TRACE_BUFFER 4096

typedef struct fen_VIRoreTrace {
  const char *path;
  const char *function;
  struct timespec start;
  struct timespec last;
  int batch;
  size_t used;
  struct fen_VIRoreTrace *outer;  // NULL: flushes write to the stream
  char buffer[FEN_VIRORE_TRACE_BUFFER];
} fen_VIRoreTrace;

static inline void fen_VIRoreTrace_begin(fen_VIRoreTrace *t, const char *path, const char *function) {
  t->path = path;
  t->function = function;
  t->batch = 0;
  t->used = 0;
  t->outer = NULL;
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

// Writes len bytes to the stream; a failing descriptor drops them, as the
// stream would.
static inline void fen_VIRoreTrace_write(const char *p, size_t left) {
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
}

// Sends the kept lines on: into the outer trace's buffer, else to the stream.
static inline void fen_VIRoreTrace_flush(fen_VIRoreTrace *t) {
  fen_VIRoreTrace *outer = t->outer;
  if (outer != NULL && t->used > 0) {
    if (t->used > sizeof outer->buffer - outer->used) fen_VIRoreTrace_flush(outer);
    if (t->used <= sizeof outer->buffer - outer->used) {
      memcpy(outer->buffer + outer->used, t->buffer, t->used);
      outer->used += t->used;
      if (!outer->batch) fen_VIRoreTrace_flush(outer);
    } else {
      fen_VIRoreTrace_write(t->buffer, t->used);
    }
  } else {
    fen_VIRoreTrace_write(t->buffer, t->used);
  }
  t->used = 0;
}

// Writes v as "%f" does (six decimals of the exact binary value, a tie to
// the even last digit) into out, which has room for 32 characters; the
// length, or -1 for a value the fixed-point form does not cover (not
// finite, or 2^43 and above), which printf then formats.
static inline int fen_VIRoreTrace_formatFixed(char *out, double v) {
  fen_Uint64 bits;
  memcpy(&bits, &v, sizeof bits);
  const int negative = (int)(bits >> 63);
  const int biased = (int)((bits >> 52) & 0x7FF);
  fen_Uint64 m = bits & ((1ull << 52) - 1);
  if (biased == 0x7FF || biased >= 1023 + 43) return -1;
  int e = biased == 0 ? -1074 : biased - 1075;
  if (biased != 0) m |= 1ull << 52;
  // n = |v| 10^6 rounded: m 10^6 < 2^73 shifted right by -e with the
  // remainder deciding, or left by e (|v| < 2^43 keeps it below 2^63).
  unsigned __int128 p = (unsigned __int128)m * 1000000u, n;
  if (e >= 0) {
    n = p << e;
  } else if (-e >= 120) {
    n = 0;  // below 2^-67: far under half a millionth
  } else {
    const int s = -e;
    n = p >> s;
    const unsigned __int128 rest = p - (n << s), half = (unsigned __int128)1 << (s - 1);
    if (rest > half || (rest == half && (n & 1) != 0)) ++n;
  }
  fen_Uint64 whole = (fen_Uint64)(n / 1000000u);
  fen_Uint32 frac = (fen_Uint32)(n % 1000000u);
  char digits[24];
  int count = 0;
  do {
    digits[count++] = (char)('0' + whole % 10);
    whole /= 10;
  } while (whole != 0);
  int len = 0;
  if (negative) out[len++] = '-';
  while (count > 0) out[len++] = digits[--count];
  out[len++] = '.';
  for (int k = 5; k >= 0; --k) {
    out[len + k] = (char)('0' + frac % 10);
    frac /= 10;
  }
  return len + 6;
}

// One line into the buffer at `room` free bytes: its length, or -1 when it
// does not fit or a part needs printf.
static inline int fen_VIRoreTrace_formatLine(char *out, size_t room, const fen_VIRoreTrace *t, fen_Int32 point,
                                             double step, double total) {
  char a[32], b[32], number[16], digits[12];
  const int la = fen_VIRoreTrace_formatFixed(a, step), lb = fen_VIRoreTrace_formatFixed(b, total);
  if (la < 0 || lb < 0) return -1;
  int ln = 0, count = 0;
  fen_Int64 magnitude = point < 0 ? -(fen_Int64)point : (fen_Int64)point;
  do {
    digits[count++] = (char)('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (point < 0) number[ln++] = '-';
  while (count > 0) number[ln++] = digits[--count];
  const size_t lp = strlen(t->path), lf = strlen(t->function);
  const size_t len = lp + 3 + lf + 2 + (size_t)ln + 1 + (size_t)la + 1 + (size_t)lb + 1;
  if (len >= room) return -1;
  char *o = out;
  memcpy(o, t->path, lp), o += lp;
  memcpy(o, " : ", 3), o += 3;
  memcpy(o, t->function, lf), o += lf;
  memcpy(o, ": ", 2), o += 2;
  memcpy(o, number, (size_t)ln), o += ln;
  *o++ = ' ';
  memcpy(o, a, (size_t)la), o += la;
  *o++ = ' ';
  memcpy(o, b, (size_t)lb), o += lb;
  *o++ = '\n';
  *o = '\0';
  return (int)len;
}

static inline void fen_VIRoreTrace_point(fen_VIRoreTrace *t, fen_Int32 point) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC_RAW, &now);
  const double step = fen_VIRoreTrace_ms(&t->last, &now), total = fen_VIRoreTrace_ms(&t->start, &now);
  t->last = now;
  // The fixed-point form gives printf's bytes without its cost.
  int quick = fen_VIRoreTrace_formatLine(t->buffer + t->used, sizeof t->buffer - t->used, t, point, step, total);
  if (quick < 0 && t->used > 0) {
    // Perhaps only out of room: send what is kept and try again.
    fen_VIRoreTrace_flush(t);
    quick = fen_VIRoreTrace_formatLine(t->buffer, sizeof t->buffer, t, point, step, total);
  }
  if (quick > 0) {
    t->used += (size_t)quick;
    if (!t->batch) fen_VIRoreTrace_flush(t);
    return;
  }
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
