// Utilities shared by the whole fingerprint HAL: counted allocation,
// millisecond stopwatches, the relay of the trusted application's log text,
// the platform-width query, a loader for a low-level fingerprint HAL module
// and JNI helpers.
#pragma once

#include <hardware/hardware.h>
#include <jni.h>
#include <stddef.h>
#include <sys/time.h>

#include "fp_export.h"

// Allocates with the system allocator and counts the block (also when the
// allocation fails). Null on failure.
FP_EXPORT void *fp_malloc(size_t size);
// Frees p; a non-null p is counted off.
FP_EXPORT void fp_free(void *p);
// Blocks of fp_malloc not yet given back to fp_free.
FP_EXPORT int get_malloc_cnt();

// The current time of day; with a label also the line " timer start <label> :".
FP_EXPORT timeval ca_timer_start(const char *label);
// Milliseconds since start (truncated); with a label also the line
// " <label> the time delta is=<ms> ms".
FP_EXPORT int ca_timer_end(const char *label, timeval start);
// Milliseconds from start to end, truncated (a microsecond borrow taken
// from the seconds).
int ca_timer_delta_ms(timeval start, timeval end);

// True on a 64-bit system (every build of this library).
FP_EXPORT bool is_64bit_system();

// Writes the first len characters of the trusted application's log text to
// the Android log, tag "Redir ", priority INFO, in records of at most 1023
// characters. Nothing for a null text or len <= 0.
FP_EXPORT void tee_print_ta_log(const char *text, int len);

// Loads "<dir>/<id>.default.so" (dir: the low-level HAL directory hook) and
// hands out its module record HMI when the record's id equals id. 0, or -22
// with *module null (library closed again) when the library, its record or
// the id does not fit, or for null arguments.
FP_EXPORT int fp_hw_get_module(const char *id, const hw_module_t **module);

namespace fp {

class FP_EXPORT JniUtil {
 public:
  static constexpr const char *kUnsatisfiedLinkError = "java/lang/UnsatisfiedLinkError";
  static constexpr const char *kOutOfMemoryError = "java/lang/OutOfMemoryError";
  static constexpr const char *kTimeoutException = "java/lang/TimeoutException";
  static constexpr const char *kException = "java/lang/Exception";
  static constexpr const char *kIOException = "java/io/IOException";
  static constexpr const char *kInterruptedException = "java/lang/InterruptedException";

  // Binds count natives to the class. 0; -1 when the class is not found or
  // the binding fails.
  static int registerMethods(JNIEnv *env, const char *class_name, const JNINativeMethod *methods, int count);
  // Throws a new exception of the class with the formatted message (at most
  // 255 characters). Nothing but an error line when the class is not found.
  static void ThrowException(JNIEnv *env, const char *class_name, const char *fmt, ...)
      __attribute__((format(printf, 3, 4)));
};

// The UTF-8 characters of a Java string, fetched on first use and released
// with the object.
class FP_EXPORT JavaString {
 public:
  JavaString(JNIEnv *env, jstring s);
  ~JavaString();
  JavaString(const JavaString &) = delete;
  JavaString &operator=(const JavaString &) = delete;
  // Null for a null string.
  const char *c_str();

 private:
  JNIEnv *env_;
  jstring string_;
  const char *chars_ = nullptr;
};

}  // namespace fp
