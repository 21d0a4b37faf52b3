#define FP_LOG_UNIT "FingerprintDaemonNative "
#include "FingerprintDaemonNative.h"

#include <string.h>
#include <unistd.h>

#include <mutex>

#include "fp_config.h"
#include "fp_instance.h"
#include "fp_log.h"
#include "fpdaemon_Impl.h"

fpDameonImpl *daemon_jni_instance = nullptr;

namespace {

constexpr jsize kTokenBytes = sizeof(hw_auth_token_t);
constexpr jsize kPathMax = 4096;
constexpr int kMaxFids = 20;
// How long nativeInit waits for an ended daemon that natives still use.
constexpr int kReplaceWaitMs = 5000;

JavaVM *gvm = nullptr;
jclass g_class = nullptr;
jmethodID g_notify = nullptr;
// The callback object; replaced by nativeInit while the worker may be
// delivering, so both hold the mutex.
std::mutex g_callback_mutex;
jobject g_callback = nullptr;
// The daemon the natives drive, mirrored by daemon_jni_instance; created
// and ended by nativeInit, a failed nativeOpenHal and the host's
// deregister_service, on any Java thread. Never destroyed, like the
// daemon's other statics.
fpInstanceSlot &slot() {
  static fpInstanceSlot *const s = new fpInstanceSlot(daemon_jni_instance);
  return *s;
}

// Holds the daemon as `daemon` for the rest of the call.
#define NEED_INSTANCE(fail)                                                 \
  const fpInstanceSlot::Hold daemon = slot().hold();                        \
  if (daemon == nullptr) {                                                  \
    FP_LOGE("%s daemon is not inited", __PRETTY_FUNCTION__);                \
    return fail;                                                            \
  }

jint nativeAuthenticate(JNIEnv *, jobject, jlong operation_id, jint gid) {
  FP_LOGD("nativeAuthenticate(sid=%lld, gid=%d", static_cast<long long>(operation_id), gid);
  NEED_INSTANCE(-2);
  return daemon->authenticate(static_cast<uint64_t>(operation_id), gid);
}

jint nativeStopAuthentication(JNIEnv *, jobject) {
  FP_LOGD("nativeStopAuthentication()\n");
  NEED_INSTANCE(-2);
  return daemon->cancel();
}

jint nativeEnroll(JNIEnv *env, jobject, jbyteArray token, jint gid, jint timeout) {
  FP_LOGD("nativeEnroll(gid=%d, timeout=%d)\n", gid, timeout);
  const fpInstanceSlot::Hold daemon = slot().hold();
  if (token == nullptr || daemon == nullptr) {
    FP_LOGE("%s invalid para", __PRETTY_FUNCTION__);
    return -22;
  }
  const jsize len = env->GetArrayLength(token);
  jbyte *bytes = env->GetByteArrayElements(token, nullptr);
  hw_auth_token_t hat = {};
  if (len == kTokenBytes && bytes != nullptr) {
    memcpy(&hat, bytes, sizeof hat);
  } else {
    FP_LOGD("nativeEnroll() : invalid token size %d\n", len);
    // A substitute the TA refuses, which ends the enrolment with an error.
    hat.authenticator_type = 1;
  }
  const jint r = daemon->enroll(&hat, gid, timeout);
  if (bytes != nullptr) env->ReleaseByteArrayElements(token, bytes, JNI_ABORT);
  return r;
}

jint nativeSetActiveGroup(JNIEnv *env, jobject, jint gid, jbyteArray path) {
  const fpInstanceSlot::Hold daemon = slot().hold();
  if (path == nullptr || daemon == nullptr) {
    FP_LOGE("%s invalid para", __PRETTY_FUNCTION__);
    return -22;
  }
  const jsize len = env->GetArrayLength(path);
  jbyte *bytes = env->GetByteArrayElements(path, nullptr);
  if (bytes == nullptr) return -22;
  if (len >= kPathMax) {
    FP_LOGE("Path name is too long\n");
    env->ReleaseByteArrayElements(path, bytes, JNI_ABORT);
    return -22;
  }
  char buffer[kPathMax] = {};
  memcpy(buffer, bytes, static_cast<size_t>(len));
  FP_LOGD("nativeSetActiveGroup() path: %s, gid: %d\n", buffer, gid);
  const jint r = daemon->set_active_group(gid, buffer);
  env->ReleaseByteArrayElements(path, bytes, JNI_ABORT);
  return r;
}

jlong nativePreEnroll(JNIEnv *, jobject) {
  FP_LOGD("nativePreEnroll()\n");
  NEED_INSTANCE(-2);
  return static_cast<jlong>(daemon->pre_enroll());
}

jint nativePostEnroll(JNIEnv *, jobject) {
  FP_LOGD("nativePostEnroll()\n");
  NEED_INSTANCE(-2);
  return daemon->post_enroll();
}

jint nativeStopEnrollment(JNIEnv *, jobject) {
  FP_LOGD("nativeStopEnrollment()\n");
  NEED_INSTANCE(-2);
  return daemon->cancel();
}

jint nativeRemove(JNIEnv *, jobject, jint fid, jint gid) {
  FP_LOGD("nativeRemove(fid=%d, gid=%d)\n", fid, gid);
  NEED_INSTANCE(-2);
  return daemon->delete_fid(gid, fid);
}

jlong nativeGetAuthenticatorId(JNIEnv *, jobject) {
  NEED_INSTANCE(-2);
  return static_cast<jlong>(daemon->get_authenticator_id());
}

jint nativeOpenHal(JNIEnv *, jobject) {
  FP_LOGD("nativeOpenHal invoked");
  std::lock_guard<std::mutex> life(slot().lifetime());
  fpInstanceSlot::Hold daemon = slot().hold();
  if (daemon == nullptr) return 0;
  const int64_t r = daemon->open_hal();
  if (r == 0) {
    FP_LOGD("fp_openHal return 0, fpdtactra try suiside");
    daemon->close_hal();
    usleep(10 * 1000);
    daemon.reset();
    slot().exchange(nullptr);
  } else if (get_fp_config_feature_navigator()) {
    daemon->service_control(100, 1);
  }
  FP_LOGD("open_hal ret = %d\n", static_cast<int>(r));
  return static_cast<jint>(r);
}

jint nativeCloseHal(JNIEnv *, jobject) {
  const fpInstanceSlot::Hold daemon = slot().hold();
  if (daemon == nullptr) return -38;
  return daemon->close_hal();
}

void nativeInit(JNIEnv *env, jobject, jobject callback) {
  {
    std::lock_guard<std::mutex> lock(g_callback_mutex);
    if (g_callback != nullptr) env->DeleteGlobalRef(g_callback);
    g_callback = callback != nullptr ? env->NewGlobalRef(callback) : nullptr;
  }
  std::lock_guard<std::mutex> life(slot().lifetime());
  if (slot().hold() != nullptr) {
    FP_LOGE("nativeInit, but daemon_jni_instance is not NULL ");
    return;
  }
  if (!slot().await_ended(kReplaceWaitMs)) {
    FP_LOGE("nativeInit, but the previous daemon is still in use");
    return;
  }
  FP_LOGD("nativeInit create daemon_jni_instance instance\n");
  auto *fresh = new fpDameonImpl(gvm);
  fresh->set_notify_callback(hal_notify_callback);
  // Set before the slot publishes the daemon, so that every native holding
  // it sees it.
  gp_daemon_instance = fresh;
  slot().exchange(fresh);
}

jintArray nativeGetEnrolledFids(JNIEnv *env, jobject) {
  FP_LOGD("nativeGetEnrolledFids()\n");
  const fpInstanceSlot::Hold daemon = slot().hold();
  if (daemon == nullptr) return nullptr;
  int fids[kMaxFids] = {};
  int count = 0;
  const int r = daemon->get_enrolled_fids(fids, kMaxFids, &count);
  if (r != 0 || count < 1 || count > kMaxFids) return nullptr;
  jintArray out = env->NewIntArray(count);
  if (out != nullptr) env->SetIntArrayRegion(out, 0, count, fids);
  return out;
}

jint nativeServiceControl(JNIEnv *, jobject, jint tag, jint value) {
  FP_LOGD("nativeServiceControl(ipara1=%d, ipara2=%d)\n", tag, value);
  NEED_INSTANCE(-2);
  return daemon->service_control(tag, value);
}

const JNINativeMethod kMethods[] = {
    {"nativeAuthenticate", "(JI)I", reinterpret_cast<void *>(nativeAuthenticate)},
    {"nativeStopAuthentication", "()I", reinterpret_cast<void *>(nativeStopAuthentication)},
    {"nativeEnroll", "([BII)I", reinterpret_cast<void *>(nativeEnroll)},
    {"nativeSetActiveGroup", "(I[B)I", reinterpret_cast<void *>(nativeSetActiveGroup)},
    {"nativePreEnroll", "()J", reinterpret_cast<void *>(nativePreEnroll)},
    {"nativePostEnroll", "()I", reinterpret_cast<void *>(nativePostEnroll)},
    {"nativeStopEnrollment", "()I", reinterpret_cast<void *>(nativeStopEnrollment)},
    {"nativeRemove", "(II)I", reinterpret_cast<void *>(nativeRemove)},
    {"nativeGetAuthenticatorId", "()J", reinterpret_cast<void *>(nativeGetAuthenticatorId)},
    {"nativeOpenHal", "()I", reinterpret_cast<void *>(nativeOpenHal)},
    {"nativeCloseHal", "()I", reinterpret_cast<void *>(nativeCloseHal)},
    {"nativeInit", "(Lcom/fp/FingerprintDaemon/FingerprintDaemonNative;)V", reinterpret_cast<void *>(nativeInit)},
    {"nativeGetEnrolledFids", "()[I", reinterpret_cast<void *>(nativeGetEnrolledFids)},
    {"nativeServiceControl", "(II)I", reinterpret_cast<void *>(nativeServiceControl)},
};

}  // namespace

void hal_notify_callback(const fingerprint_msg_t *msg, void *env) {
  std::lock_guard<std::mutex> lock(g_callback_mutex);
  if (msg == nullptr || env == nullptr || g_callback == nullptr) {
    FP_LOGE_BARE("%s invalid para", "void hal_notify_callback(const fingerprint_msg_t*, void*)");
    return;
  }
  int a = 0, b = 0, c = 0;
  switch (msg->type) {
    case FINGERPRINT_ERROR:
      a = msg->data.error;
      break;
    case FINGERPRINT_ACQUIRED:
      a = msg->data.acquired.acquired_info;
      break;
    case FINGERPRINT_TEMPLATE_ENROLLING:
      a = static_cast<int>(msg->data.enroll.finger.fid);
      b = static_cast<int>(msg->data.enroll.finger.gid);
      c = static_cast<int>(msg->data.enroll.samples_remaining);
      break;
    case FINGERPRINT_TEMPLATE_REMOVED:
      a = static_cast<int>(msg->data.removed.finger.fid);
      b = static_cast<int>(msg->data.removed.finger.gid);
      break;
    case FINGERPRINT_AUTHENTICATED:
      // The token stays on this side.
      a = static_cast<int>(msg->data.authenticated.finger.fid);
      b = static_cast<int>(msg->data.authenticated.finger.gid);
      break;
    default:
      FP_LOGE("fingerprint: invalid msg: %d", msg->type);
      return;
  }
  FP_LOGD("msg in jni layer[type:%d,arg1:%d,arg2:%d,arg3:%d]", msg->type, a, b, c);
  static_cast<JNIEnv *>(env)->CallVoidMethod(g_callback, g_notify, msg->type, a, b, c);
}

jint JNI_OnLoad(JavaVM *vm, void *) {
  gvm = vm;
  FP_LOGD("JNI_OnLoad invoked");
  JNIEnv *env = nullptr;
  if (vm == nullptr || vm->GetEnv(reinterpret_cast<void **>(&env), JNI_VERSION_1_4) != JNI_OK) {
    FP_LOGE("GetEnv failed");
    return -1;
  }
  if (register_android_server_fingerprint_FingerprintService(env) != 0) {
    FP_LOGE("FingerprintDaemonNative registerMethods failed\n");
    return -1;
  }
  return JNI_VERSION_1_4;
}

void JNI_OnUnload(JavaVM *, void *) { FP_LOGD("JNI_OnUnload invoked"); }

int register_android_server_fingerprint_FingerprintService(JNIEnv *env) {
  jclass local = env->FindClass(kFpDaemonClass);
  if (local == nullptr) return -1;
  if (g_class != nullptr) env->DeleteGlobalRef(g_class);
  g_class = static_cast<jclass>(env->NewGlobalRef(local));
  g_notify = env->GetMethodID(g_class, "notify", "(IIII)V");
  const jint r = env->RegisterNatives(g_class, kMethods, sizeof kMethods / sizeof kMethods[0]);
  FP_LOGD("FingerprintDaemonNative JNI ready.\n");
  env->DeleteLocalRef(local);
  return r != JNI_OK || g_notify == nullptr ? -1 : 0;
}

int deregister_service(JNIEnv *env) {
  {
    std::lock_guard<std::mutex> lock(g_callback_mutex);
    if (g_callback != nullptr) env->DeleteGlobalRef(g_callback);
    g_callback = nullptr;
  }
  if (g_class != nullptr) env->DeleteGlobalRef(g_class);
  g_class = nullptr;
  std::lock_guard<std::mutex> life(slot().lifetime());
  slot().exchange(nullptr);
  return 0;
}
