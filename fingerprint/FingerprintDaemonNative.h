// The JNI library face of the fingerprint HAL: the entry points a Java
// fingerprint daemon process loads, the 14 natives of its class
// "com/fp/FingerprintDaemon/FingerprintDaemonNative", and the delivery of
// fingerprint messages to the class's notify(IIII) method. This path keeps
// its own daemon instance, separate from the HAL module's.
//
// Natives without an instance log "%s daemon is not inited" and return -2
// (-22 for the two natives with byte arrays, -38 for nativeCloseHal, 0 for
// nativeOpenHal, null for nativeGetEnrolledFids).
#pragma once

#include <hardware/fingerprint.h>
#include <jni.h>

#include "fp_export.h"

class fpDameonImpl;

inline constexpr char kFpDaemonClass[] = "com/fp/FingerprintDaemon/FingerprintDaemonNative";

// The JNI path's daemon (null until nativeInit).
extern fpDameonImpl *daemon_jni_instance;

extern "C" {
// Stores vm, registers the natives: JNI_VERSION_1_4, or -1 when the
// environment or the registration fails.
FP_EXPORT jint JNI_OnLoad(JavaVM *vm, void *reserved);
FP_EXPORT void JNI_OnUnload(JavaVM *vm, void *reserved);
}

// Finds the class, keeps a global reference to it, looks up notify and
// registers the natives: 0, or the failure (-1).
FP_EXPORT int register_android_server_fingerprint_FingerprintService(JNIEnv *env);
// Deletes the references and destroys the daemon instance: 0.
FP_EXPORT int deregister_service(JNIEnv *env);
// Hands a message to notify(type, a, b, c) on the callback object.
void hal_notify_callback(const fingerprint_msg_t *msg, void *env);
