// RIL logger stand-in: lines go to memory while a test captures them, and to
// standard error when FEN_LOG_STDERR is set in the environment.
#include <vni/ril/logger/Logger.h>
#include <vni/ril/logger/logger_test_hooks.h>

#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include <mutex>

namespace {

std::mutex g_mutex;
bool g_capture = false;
std::vector<ril_logger_test::Record> g_records;

}  // namespace

namespace vni::ril::logger {

void Logger::log(int level, const char *tag, const char *format, ...) {
  char line[4096];  // the platform sink's record limit is about this size
  va_list ap;
  va_start(ap, format);
  vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  if (tag == nullptr) tag = "";
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_capture) g_records.push_back({level, tag, line});
  static const bool to_stderr = getenv("FEN_LOG_STDERR") != nullptr;
  if (to_stderr) fprintf(stderr, "%d %s: %s\n", level, tag, line);
}

const char *vnril_get_thread_name() {
  // Linux limits thread names to 15 characters and the terminator.
  thread_local char name[16];
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) name[0] = '\0';
  return name;
}

}  // namespace vni::ril::logger

namespace ril_logger_test {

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

}  // namespace ril_logger_test
