// Log lines of the RIL client: every line goes to the RIL logger at level 2
// with the source file, line, thread name, process id, thread id and
// function in front of the message.
#pragma once

#include <unistd.h>
#include <vni/ril/logger/Logger.h>

namespace vnril_log {

constexpr int kLevel = 2;

constexpr const char *baseName(const char *path) {
  const char *base = path;
  for (const char *p = path; *p != '\0'; ++p)
    if (*p == '/') base = p + 1;
  return base;
}

}  // namespace vnril_log

#define VNRIL_LOG(tag, format, ...)                                                                 \
  ::vni::ril::logger::Logger::log(vnril_log::kLevel, tag, "[%s: %d] [%s(%ld,%ld)] %s: " format,     \
                                  vnril_log::baseName(__FILE__), __LINE__,                          \
                                  ::vni::ril::logger::vnril_get_thread_name(),                      \
                                  static_cast<long>(getpid()), static_cast<long>(gettid()),         \
                                  __func__ __VA_OPT__(, ) __VA_ARGS__)
