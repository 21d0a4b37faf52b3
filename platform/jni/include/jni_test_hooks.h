// Test hooks of the JNI stand-in: one small Java VM per process whose
// classes, registrations, exceptions and thread attachments a test sets up
// and inspects.
#pragma once

#include <jni.h>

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

}  // namespace jni_test
