// Java Native Interface (stand-in for the Java runtime's jni.h on machines
// without it). Only the calls this system makes are in the function tables;
// the C++ forms call through them as on the device.
#pragma once

#include <stdarg.h>
#include <stdint.h>

typedef uint8_t jboolean;
typedef int8_t jbyte;
typedef uint16_t jchar;
typedef int16_t jshort;
typedef int32_t jint;
typedef int64_t jlong;
typedef float jfloat;
typedef double jdouble;
typedef jint jsize;

#ifdef __cplusplus
class _jobject {};
class _jclass : public _jobject {};
class _jstring : public _jobject {};
class _jthrowable : public _jobject {};
class _jarray : public _jobject {};
class _jbyteArray : public _jarray {};
class _jintArray : public _jarray {};
typedef _jobject *jobject;
typedef _jclass *jclass;
typedef _jstring *jstring;
typedef _jthrowable *jthrowable;
typedef _jarray *jarray;
typedef _jbyteArray *jbyteArray;
typedef _jintArray *jintArray;
#else
typedef void *jobject;
typedef jobject jclass;
typedef jobject jstring;
typedef jobject jthrowable;
typedef jobject jarray;
typedef jarray jbyteArray;
typedef jarray jintArray;
#endif

struct _jmethodID;
typedef struct _jmethodID *jmethodID;

#define JNI_ABORT 2

#define JNI_FALSE 0
#define JNI_TRUE 1

#define JNI_VERSION_1_4 0x00010004
#define JNI_VERSION_1_6 0x00010006

#define JNI_OK 0
#define JNI_ERR (-1)
#define JNI_EDETACHED (-2)
#define JNI_EVERSION (-3)

typedef struct {
  const char *name;
  const char *signature;
  void *fnPtr;
} JNINativeMethod;

struct JNINativeInterface;
struct JNIInvokeInterface;

#ifdef __cplusplus
struct _JNIEnv;
struct _JavaVM;
typedef _JNIEnv JNIEnv;
typedef _JavaVM JavaVM;
#else
typedef const struct JNINativeInterface *JNIEnv;
typedef const struct JNIInvokeInterface *JavaVM;
#endif

struct JNINativeInterface {
  jint (*GetVersion)(JNIEnv *);
  jclass (*FindClass)(JNIEnv *, const char *);
  jint (*ThrowNew)(JNIEnv *, jclass, const char *);
  jboolean (*ExceptionCheck)(JNIEnv *);
  void (*ExceptionClear)(JNIEnv *);
  void (*DeleteLocalRef)(JNIEnv *, jobject);
  jstring (*NewStringUTF)(JNIEnv *, const char *);
  const char *(*GetStringUTFChars)(JNIEnv *, jstring, jboolean *);
  void (*ReleaseStringUTFChars)(JNIEnv *, jstring, const char *);
  jint (*RegisterNatives)(JNIEnv *, jclass, const JNINativeMethod *, jint);
  jint (*GetJavaVM)(JNIEnv *, JavaVM **);
  jobject (*NewGlobalRef)(JNIEnv *, jobject);
  void (*DeleteGlobalRef)(JNIEnv *, jobject);
  jmethodID (*GetMethodID)(JNIEnv *, jclass, const char *, const char *);
  void (*CallVoidMethodV)(JNIEnv *, jobject, jmethodID, va_list);
  jsize (*GetArrayLength)(JNIEnv *, jarray);
  jbyte *(*GetByteArrayElements)(JNIEnv *, jbyteArray, jboolean *);
  void (*ReleaseByteArrayElements)(JNIEnv *, jbyteArray, jbyte *, jint);
  jintArray (*NewIntArray)(JNIEnv *, jsize);
  void (*SetIntArrayRegion)(JNIEnv *, jintArray, jsize, jsize, const jint *);
};

struct JNIInvokeInterface {
  jint (*DestroyJavaVM)(JavaVM *);
  jint (*AttachCurrentThread)(JavaVM *, JNIEnv **, void *);
  jint (*DetachCurrentThread)(JavaVM *);
  jint (*GetEnv)(JavaVM *, void **, jint);
};

#ifdef __cplusplus
struct _JNIEnv {
  const struct JNINativeInterface *functions;

  jint GetVersion() { return functions->GetVersion(this); }
  jclass FindClass(const char *name) { return functions->FindClass(this, name); }
  jint ThrowNew(jclass clazz, const char *message) { return functions->ThrowNew(this, clazz, message); }
  jboolean ExceptionCheck() { return functions->ExceptionCheck(this); }
  void ExceptionClear() { functions->ExceptionClear(this); }
  void DeleteLocalRef(jobject ref) { functions->DeleteLocalRef(this, ref); }
  jstring NewStringUTF(const char *utf) { return functions->NewStringUTF(this, utf); }
  const char *GetStringUTFChars(jstring s, jboolean *is_copy) { return functions->GetStringUTFChars(this, s, is_copy); }
  void ReleaseStringUTFChars(jstring s, const char *utf) { functions->ReleaseStringUTFChars(this, s, utf); }
  jint RegisterNatives(jclass clazz, const JNINativeMethod *methods, jint count) {
    return functions->RegisterNatives(this, clazz, methods, count);
  }
  jint GetJavaVM(JavaVM **vm) { return functions->GetJavaVM(this, vm); }
  jobject NewGlobalRef(jobject obj) { return functions->NewGlobalRef(this, obj); }
  void DeleteGlobalRef(jobject ref) { functions->DeleteGlobalRef(this, ref); }
  jmethodID GetMethodID(jclass clazz, const char *name, const char *sig) {
    return functions->GetMethodID(this, clazz, name, sig);
  }
  void CallVoidMethod(jobject obj, jmethodID method, ...) {
    va_list args;
    va_start(args, method);
    functions->CallVoidMethodV(this, obj, method, args);
    va_end(args);
  }
  jsize GetArrayLength(jarray array) { return functions->GetArrayLength(this, array); }
  jbyte *GetByteArrayElements(jbyteArray array, jboolean *is_copy) {
    return functions->GetByteArrayElements(this, array, is_copy);
  }
  void ReleaseByteArrayElements(jbyteArray array, jbyte *elems, jint mode) {
    functions->ReleaseByteArrayElements(this, array, elems, mode);
  }
  jintArray NewIntArray(jsize length) { return functions->NewIntArray(this, length); }
  void SetIntArrayRegion(jintArray array, jsize start, jsize len, const jint *buf) {
    functions->SetIntArrayRegion(this, array, start, len, buf);
  }
};

struct _JavaVM {
  const struct JNIInvokeInterface *functions;

  jint DestroyJavaVM() { return functions->DestroyJavaVM(this); }
  jint AttachCurrentThread(JNIEnv **env, void *args) { return functions->AttachCurrentThread(this, env, args); }
  jint DetachCurrentThread() { return functions->DetachCurrentThread(this); }
  jint GetEnv(void **env, jint version) { return functions->GetEnv(this, env, version); }
};
#endif
