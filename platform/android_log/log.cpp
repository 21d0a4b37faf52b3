// Log stand-in: records go to memory while a test captures them, and to
// standard error when FEN_LOG_STDERR is set in the environment.
#include <android/log.h>
#include <android/log_test_hooks.h>

#include <mutex>
#include <stdio.h>
#include <stdlib.h>

namespace {

std::mutex g_mutex;
bool g_capture = false;
std::vector<android_log_test::Record> g_records;

int writeRecord(int buffer, int prio, const char *tag, const char *text) {
  if (tag == nullptr) tag = "";
  if (text == nullptr) text = "";
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_capture) g_records.push_back({buffer, prio, tag, text});
  static const bool to_stderr = getenv("FEN_LOG_STDERR") != nullptr;
  if (to_stderr) fprintf(stderr, "%d %s: %s\n", prio, tag, text);
  return 1;
}

int vprintRecord(int buffer, int prio, const char *tag, const char *fmt, va_list ap) {
  char buf[4096];  // liblog's own record limit is about this size
  vsnprintf(buf, sizeof buf, fmt, ap);
  return writeRecord(buffer, prio, tag, buf);
}

}  // namespace

extern "C" {

int __android_log_write(int prio, const char *tag, const char *text) {
  return writeRecord(LOG_ID_MAIN, prio, tag, text);
}

int __android_log_vprint(int prio, const char *tag, const char *fmt, va_list ap) {
  return vprintRecord(LOG_ID_MAIN, prio, tag, fmt, ap);
}

int __android_log_print(int prio, const char *tag, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = vprintRecord(LOG_ID_MAIN, prio, tag, fmt, ap);
  va_end(ap);
  return r;
}

int __android_log_buf_print(int bufID, int prio, const char *tag, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = vprintRecord(bufID, prio, tag, fmt, ap);
  va_end(ap);
  return r;
}

}  // extern "C"

namespace android_log_test {

void capture(bool on) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_capture = on;
  g_records.clear();
}

std::vector<Record> records() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_records;
}

void clear() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_records.clear();
}

}  // namespace android_log_test
