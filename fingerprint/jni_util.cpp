// Utilities of the fingerprint HAL.
#define FP_LOG_UNIT "jni_util  "

#include "jni_util.h"

#include <device_paths.h>
#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>

#include "fp_config.h"
#include "fp_log.h"

namespace {

// A diagnostic count kept by every thread of the HAL.
std::atomic<int> malloc_cnt{0};

constexpr int kTaLogPiece = 1023;

}  // namespace

void *fp_malloc(size_t size) {
  malloc_cnt.fetch_add(1, std::memory_order_relaxed);
  return malloc(size);
}

void fp_free(void *p) {
  if (p != nullptr) malloc_cnt.fetch_sub(1, std::memory_order_relaxed);
  free(p);
}

int get_malloc_cnt() { return malloc_cnt.load(std::memory_order_relaxed); }

timeval ca_timer_start(const char *label) {
  if (label != nullptr) FP_LOGI_BARE(" timer start %s :", label);
  timeval now;
  gettimeofday(&now, nullptr);
  return now;
}

int ca_timer_delta_ms(timeval start, timeval end) {
  long long sec = static_cast<long long>(end.tv_sec) - start.tv_sec;
  long long usec = static_cast<long long>(end.tv_usec) - start.tv_usec;
  if (usec < 0) {
    --sec;
    usec += 1000000;
  }
  return static_cast<int>(sec * 1000 + usec / 1000);
}

int ca_timer_end(const char *label, timeval start) {
  timeval now;
  gettimeofday(&now, nullptr);
  const int ms = ca_timer_delta_ms(start, now);
  if (label != nullptr) FP_LOGI_BARE(" %s the time delta is=%d ms", label, ms);
  return ms;
}

bool is_64bit_system() {
  constexpr bool k64 = sizeof(void *) == 8;
  FP_LOGI("is_64bit_system = %d", k64 ? 1 : 0);
  return k64;
}

void tee_print_ta_log(const char *text, int len) {
  if (text == nullptr || len <= 0) return;
  for (int off = 0; off < len; off += kTaLogPiece) {
    const int n = len - off < kTaLogPiece ? len - off : kTaLogPiece;
    __android_log_print(ANDROID_LOG_INFO, "Redir ", "%.*s", n, text + off);
  }
}

int fp_hw_get_module(const char *id, const hw_module_t **module) {
  if (module == nullptr) return -22;
  *module = nullptr;
  if (id == nullptr) return -22;
  const char *dir = fp_global_env.hooks.get_l_hal_dir != nullptr ? fp_global_env.hooks.get_l_hal_dir() : nullptr;
  if (dir == nullptr) return -22;
  char path[4096];
  snprintf(path, sizeof path, "%s/%s.default.so", dir, id);
  void *handle = dlopen(device_paths::resolve(path).c_str(), RTLD_NOW);
  if (handle == nullptr) {
    const char *why = dlerror();
    FP_LOGE("fp_load: module=%s %s", path, why != nullptr ? why : "unknown");
    return -22;
  }
  auto *hmi = static_cast<hw_module_t *>(dlsym(handle, HAL_MODULE_INFO_SYM_AS_STR));
  if (hmi == nullptr) {
    FP_LOGE("fp_load: couldn't find symbol %s", HAL_MODULE_INFO_SYM_AS_STR);
    dlclose(handle);
    return -22;
  }
  if (hmi->id == nullptr || strcmp(id, hmi->id) != 0) {
    FP_LOGE("fp_load: id=%s != hmi->id=%s", id, hmi->id != nullptr ? hmi->id : "(null)");
    dlclose(handle);
    return -22;
  }
  hmi->dso = handle;
  FP_LOGI("loaded HAL id=%s path=%s hmi=%p handle=%p", id, path, static_cast<void *>(hmi), handle);
  *module = hmi;
  return 0;
}

namespace fp {

int JniUtil::registerMethods(JNIEnv *env, const char *class_name, const JNINativeMethod *methods, int count) {
  jclass clazz = env->FindClass(class_name);
  if (clazz == nullptr) {
    FP_LOGE("Can't find class %s\n", class_name);
    return -1;
  }
  const jint r = env->RegisterNatives(clazz, methods, count);
  env->DeleteLocalRef(clazz);
  if (r < 0) {
    FP_LOGE("RegisterNatives failed (%s)\n", class_name);
    return -1;
  }
  return 0;
}

void JniUtil::ThrowException(JNIEnv *env, const char *class_name, const char *fmt, ...) {
  jclass clazz = env->FindClass(class_name);
  if (clazz == nullptr) {
    FP_LOGE("couldn't find class %s\n", class_name);
    return;
  }
  char message[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(message, sizeof message, fmt, ap);
  va_end(ap);
  env->ThrowNew(clazz, message);
  env->DeleteLocalRef(clazz);
}

JavaString::JavaString(JNIEnv *env, jstring s) : env_(env), string_(s) {}

JavaString::~JavaString() {
  if (chars_ != nullptr) env_->ReleaseStringUTFChars(string_, chars_);
}

const char *JavaString::c_str() {
  if (chars_ == nullptr && string_ != nullptr) chars_ = env_->GetStringUTFChars(string_, nullptr);
  return chars_;
}

}  // namespace fp
