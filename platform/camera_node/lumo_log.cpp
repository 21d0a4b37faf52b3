// The pipeline's log sink: kept in memory while a test captures it, written
// to standard error when FEN_LOG_STDERR is set.
#include <lumo_node_interface.h>
#include <lumo_node_test_hooks.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include <mutex>

namespace {

std::mutex g_logMutex;
bool g_capture = false;
std::vector<lumo_node_test::LogRecord> g_records;

const char *str(const char *s) { return s != nullptr ? s : ""; }

}  // namespace

void LumoLog::LogSystem(const char *level, const char *group, const char *file, const char *function, int line,
                        const char *format, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, str(format), ap);
  va_end(ap);
  std::lock_guard<std::mutex> lock(g_logMutex);
  if (g_capture) g_records.push_back({str(level), str(group), str(file), str(function), line, text});
  static const bool to_stderr = getenv("FEN_LOG_STDERR") != nullptr;
  if (to_stderr) fprintf(stderr, "%s %s %s:%s:%d %s\n", str(level), str(group), str(file), str(function), line, text);
}

namespace lumo_node_test {

void captureLog(bool on) {
  std::lock_guard<std::mutex> lock(g_logMutex);
  g_capture = on;
  g_records.clear();
}

std::vector<LogRecord> logRecords() {
  std::lock_guard<std::mutex> lock(g_logMutex);
  return g_records;
}

}  // namespace lumo_node_test
