// Logging of the fingerprint HAL.
//
// Error lines go out with the tag "fpCoreHalJni [ERR]", information lines
// with "fpCoreHalJni [INFO]", both at error priority; debug lines with
// "fpCoreHalJni" at debug priority, only while enable_logd_in_release_mode
// is set. Every line is also handed to log_2_file.
//
// A source defines FP_LOG_UNIT (its unit name and the blanks that follow it
// in its texts) before it includes this header; the FP_LOG*_BARE forms
// write texts that carry no unit name.
#pragma once

#include <android/log.h>

#define FP_TAG_ERR "fpCoreHalJni [ERR]"
#define FP_TAG_INFO "fpCoreHalJni [INFO]"
#define FP_TAG_DEBUG "fpCoreHalJni"

// Formats one line and writes it to the Android log and to log_2_file.
void fp_log_print(int priority, const char *tag, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// True while debug lines are written.
bool fp_debug_log_enabled();

#define FP_LOGE_BARE(fmt, ...) fp_log_print(ANDROID_LOG_ERROR, FP_TAG_ERR, fmt __VA_OPT__(, ) __VA_ARGS__)
#define FP_LOGI_BARE(fmt, ...) fp_log_print(ANDROID_LOG_ERROR, FP_TAG_INFO, fmt __VA_OPT__(, ) __VA_ARGS__)
#define FP_LOGD_BARE(fmt, ...)                                                                \
  do {                                                                                        \
    if (fp_debug_log_enabled())                                                               \
      fp_log_print(ANDROID_LOG_DEBUG, FP_TAG_DEBUG, fmt __VA_OPT__(, ) __VA_ARGS__);          \
  } while (0)

#define FP_LOGE(fmt, ...) FP_LOGE_BARE(FP_LOG_UNIT fmt __VA_OPT__(, ) __VA_ARGS__)
#define FP_LOGI(fmt, ...) FP_LOGI_BARE(FP_LOG_UNIT fmt __VA_OPT__(, ) __VA_ARGS__)
#define FP_LOGD(fmt, ...) FP_LOGD_BARE(FP_LOG_UNIT fmt __VA_OPT__(, ) __VA_ARGS__)
