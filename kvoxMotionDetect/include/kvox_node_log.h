// Logging of the scene-detection plug-in: every message goes to the camera
// pipeline's log sink and, as "<function>():<line> <message>", to the
// Android log under the unit's tag. Informational and verbose messages reach
// the Android log only while the unit's log switch is on.
#pragma once

#include <atomic>

namespace KvoxCameraAlgo {

enum class LogLevel { Error, Warn, Info, Verbose };

struct LogChannel {
  const char *tag;                   // Android log tag
  const char *file;                  // source unit named to the pipeline's sink
  const std::atomic<bool> *enabled;  // the unit's log switch
};

void logMessage(const LogChannel &channel, LogLevel level, const char *function, int line, const char *format, ...)
    __attribute__((format(printf, 5, 6)));

}  // namespace KvoxCameraAlgo

#define KVOX_LOG(channel, level, ...) \
  ::KvoxCameraAlgo::logMessage(channel, ::KvoxCameraAlgo::LogLevel::level, __func__, __LINE__, __VA_ARGS__)
