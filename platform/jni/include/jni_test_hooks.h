// Test hooks of the JNI stand-in: one small Java VM per process whose
// classes, registrations, exceptions and thread attachments a test sets up
// and inspects.
#pragma once

#include <jni.h>
#include <stdint.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace jni_test {

struct Registration {
  std::string class_name;
  std::string name;
  std::string signature;
  void *fn;
};

struct Thrown {
  std::string class_name;
  std::string message;
};

struct ThreadEvent {
  bool attach;  // false: detach
  std::thread::id thread;
};

// The process's Java VM.
JavaVM *vm();
// The environment of the calling thread, as on a thread the VM started
// (not counted as an attachment).
JNIEnv *env();
// Forgets classes, registrations, exceptions and events.
void reset();
// Makes a class findable, declaring the native methods (name, signature)
// that RegisterNatives may bind.
void defineClass(const std::string &name, const std::vector<std::pair<std::string, std::string>> &natives = {});
std::vector<Registration> registrations();
std::vector<Thrown> thrown();
// Attachments and detachments through the VM, oldest first.
std::vector<ThreadEvent> threadEvents();
// The next AttachCurrentThread fails with JNI_ERR.
void failNextAttach();
// UTF-8 texts handed out by GetStringUTFChars and not yet released.
int outstandingUtfChars();
// Local references made (FindClass, NewStringUTF) and not yet deleted.
int liveLocalRefs();

// An object of a defined class, and arrays, owned by the VM until reset.
jobject newObject(const std::string &class_name);
jbyteArray newByteArray(const std::vector<uint8_t> &bytes);
// The contents of an int array (empty for null).
std::vector<jint> intArray(jintArray array);
// Global references made and not yet deleted.
int liveGlobalRefs();
// Byte-array elements handed out and not yet released.
int outstandingArrayElements();

// One call of a void method: the object (a global reference resolves to its
// object), the method's name and signature, the int arguments and the
// calling thread.
struct MethodCall {
  jobject object;
  std::string name;
  std::string signature;
  std::vector<jint> args;
  std::thread::id thread;
};
std::vector<MethodCall> methodCalls();

}  // namespace jni_test
