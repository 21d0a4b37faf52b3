#include "fen_eprintf.h"

#include <android/log.h>
#include <pthread.h>
#include <stdio.h>

namespace {

constexpr int kLevels = 6;
constexpr int kLineBytes = 65536;
constexpr int kFormatBytes = 16384;
const char kTag[] = "FENNIC";

struct LevelRecord {
  int priority;
  int length;
  pthread_mutex_t mutex;
  char line_buf[kLineBytes];
  char format_buf[kFormatBytes];
};

// Static, never allocated, never destroyed: the printer must work from any
// thread at any time, including while an arena is in trouble.
LevelRecord g_levels[kLevels] = {
    {ANDROID_LOG_FATAL, 0, PTHREAD_MUTEX_INITIALIZER, {}, {}},
    {ANDROID_LOG_ERROR, 0, PTHREAD_MUTEX_INITIALIZER, {}, {}},
    {ANDROID_LOG_WARN, 0, PTHREAD_MUTEX_INITIALIZER, {}, {}},
    {ANDROID_LOG_INFO, 0, PTHREAD_MUTEX_INITIALIZER, {}, {}},
    {ANDROID_LOG_DEBUG, 0, PTHREAD_MUTEX_INITIALIZER, {}, {}},
    {ANDROID_LOG_VERBOSE, 0, PTHREAD_MUTEX_INITIALIZER, {}, {}},
};

void writeLine(LevelRecord &rec) {
  rec.line_buf[rec.length] = '\0';
  __android_log_write(rec.priority, kTag, rec.line_buf);
  rec.length = 0;
}

int printTo(LevelRecord &rec, const char *fmt, va_list ap) {
  int err = pthread_mutex_lock(&rec.mutex);
  if (err != 0) return err;
  int n = vsnprintf(rec.format_buf, kFormatBytes, fmt, ap);
  if (n > 0) {
    if (n > kFormatBytes - 1) n = kFormatBytes - 1;
    for (int i = 0; i < n; ++i) {
      char c = rec.format_buf[i];
      if (c == '\n') {
        writeLine(rec);
        continue;
      }
      if (c != '\r') rec.line_buf[rec.length++] = c;
      if (rec.length >= kLineBytes - 1) writeLine(rec);
    }
  }
  return pthread_mutex_unlock(&rec.mutex);
}

}  // namespace

extern "C" {

int fen_log_vprintf(int level, const char *fmt, va_list ap) {
  if (level != 1 && level != 2) return level;
  return printTo(g_levels[level - 1], fmt, ap);
}

int fen_log_printf(int level, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = fen_log_vprintf(level, fmt, ap);
  va_end(ap);
  return r;
}

int fen_log_flush(int level) {
  if (level < 1 || level > kLevels) return 0;
  LevelRecord &rec = g_levels[level - 1];
  int err = pthread_mutex_lock(&rec.mutex);
  if (err != 0) return err;
  if (rec.length > 0) writeLine(rec);
  return pthread_mutex_unlock(&rec.mutex);
}

int fen_eprintf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = fen_log_vprintf(2, fmt, ap);
  va_end(ap);
  return r;
}

int fen_eflush(void) { return fen_log_flush(2); }

}  // extern "C"
