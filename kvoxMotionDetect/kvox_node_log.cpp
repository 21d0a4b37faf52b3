#include "kvox_node_log.h"

#include <android/log.h>
#include <lumo_node_interface.h>
#include <stdarg.h>
#include <stdio.h>

namespace KvoxCameraAlgo {

namespace {

struct LevelNames {
  const char *level;
  const char *group;
  int priority;
  bool alwaysToAndroid;
};

// Indexed by LogLevel.
constexpr LevelNames kLevels[] = {
    {"[ERROR  ]", "I", ANDROID_LOG_ERROR, true},
    {"[WARN    ]", "W", ANDROID_LOG_WARN, true},
    {"[INFO   ]", "I", ANDROID_LOG_INFO, false},
    {"[VERBOSE]", "V", ANDROID_LOG_VERBOSE, false},
};

}  // namespace

void logMessage(const LogChannel &channel, LogLevel level, const char *function, int line, const char *format, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  const LevelNames &names = kLevels[static_cast<int>(level)];
  LumoLog::LogSystem(names.level, names.group, channel.file, function, line, "%s", text);
  if (names.alwaysToAndroid || (channel.enabled != nullptr && channel.enabled->load(std::memory_order_relaxed)))
    __android_log_print(names.priority, channel.tag, "%s():%d %s", function, line, text);
}

}  // namespace KvoxCameraAlgo
