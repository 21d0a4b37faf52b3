// RIL logger: the platform's log sink for the RIL client libraries.
#pragma once

namespace vni::ril::logger {

class Logger {
 public:
  // Formats one line printf-style and hands it to the log sink with its
  // level (0 = verbose ... 4 = error) and tag. Never fails; a line longer
  // than the sink's record is cut.
  static void log(int level, const char *tag, const char *format, ...)
      __attribute__((format(printf, 3, 4)));
};

// Name of the calling thread as the system knows it ("" when it has none).
// The text stays valid until the thread ends or calls this again.
const char *vnril_get_thread_name();

}  // namespace vni::ril::logger
