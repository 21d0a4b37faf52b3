// JNI stand-in: a Java VM that knows the classes a test defines, records
// native registrations, thrown exceptions and thread attachments, and keeps
// count of local references and UTF-8 texts.
#include <jni.h>
#include <jni_test_hooks.h>

#include <stdlib.h>
#include <string.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace {

struct ClassObject : _jclass {
  std::string name;
};
struct StringObject : _jstring {
  std::string utf;
};

struct EnvImpl : _JNIEnv {
  std::string pending;  // class of the pending exception, "" when none
};

std::mutex g_mutex;
std::map<std::string, std::set<std::pair<std::string, std::string>>> g_classes;
std::vector<jni_test::Registration> g_registrations;
std::vector<jni_test::Thrown> g_thrown;
std::vector<jni_test::ThreadEvent> g_events;
// Each local reference owns its object until DeleteLocalRef.
struct LocalRef {
  std::unique_ptr<ClassObject> clazz;
  std::unique_ptr<StringObject> string;
};
std::map<_jobject *, LocalRef> g_local_refs;
int g_utf_chars = 0;
bool g_fail_attach = false;

thread_local std::unique_ptr<EnvImpl> t_env;
thread_local bool t_attached = false;

EnvImpl *self(JNIEnv *env) { return static_cast<EnvImpl *>(env); }

void setPending(JNIEnv *env, const char *class_name) { self(env)->pending = class_name; }

jint getVersion(JNIEnv *) { return JNI_VERSION_1_6; }

jclass findClass(JNIEnv *env, const char *name) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (name == nullptr || g_classes.count(name) == 0) {
    setPending(env, "java/lang/NoClassDefFoundError");
    return nullptr;
  }
  auto c = std::make_unique<ClassObject>();
  c->name = name;
  jclass out = c.get();
  g_local_refs[out].clazz = std::move(c);
  return out;
}

jint throwNew(JNIEnv *env, jclass clazz, const char *message) {
  if (clazz == nullptr) return JNI_ERR;
  std::lock_guard<std::mutex> lock(g_mutex);
  const std::string &name = static_cast<ClassObject *>(clazz)->name;
  g_thrown.push_back({name, message != nullptr ? message : ""});
  self(env)->pending = name;
  return JNI_OK;
}

jboolean exceptionCheck(JNIEnv *env) { return self(env)->pending.empty() ? JNI_FALSE : JNI_TRUE; }
void exceptionClear(JNIEnv *env) { self(env)->pending.clear(); }

void deleteLocalRef(JNIEnv *, jobject ref) {
  if (ref == nullptr) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  g_local_refs.erase(ref);
}

jstring newStringUTF(JNIEnv *, const char *utf) {
  if (utf == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(g_mutex);
  auto s = std::make_unique<StringObject>();
  s->utf = utf;
  jstring out = s.get();
  g_local_refs[out].string = std::move(s);
  return out;
}

const char *getStringUTFChars(JNIEnv *, jstring s, jboolean *is_copy) {
  if (s == nullptr) return nullptr;
  if (is_copy != nullptr) *is_copy = JNI_TRUE;
  std::lock_guard<std::mutex> lock(g_mutex);
  ++g_utf_chars;
  return strdup(static_cast<StringObject *>(s)->utf.c_str());
}

void releaseStringUTFChars(JNIEnv *, jstring, const char *utf) {
  if (utf == nullptr) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  --g_utf_chars;
  free(const_cast<char *>(utf));
}

jint registerNatives(JNIEnv *env, jclass clazz, const JNINativeMethod *methods, jint count) {
  if (clazz == nullptr || (methods == nullptr && count > 0)) return JNI_ERR;
  std::lock_guard<std::mutex> lock(g_mutex);
  const std::string &name = static_cast<ClassObject *>(clazz)->name;
  const auto &declared = g_classes[name];
  for (jint i = 0; i < count; ++i) {
    if (declared.count({methods[i].name, methods[i].signature}) == 0) {
      setPending(env, "java/lang/NoSuchMethodError");
      return JNI_ERR;
    }
  }
  for (jint i = 0; i < count; ++i)
    g_registrations.push_back({name, methods[i].name, methods[i].signature, methods[i].fnPtr});
  return JNI_OK;
}

JavaVM *theVm();

jint getJavaVM(JNIEnv *, JavaVM **vm) {
  *vm = theVm();
  return JNI_OK;
}

const JNINativeInterface kEnvFunctions = {
    getVersion,     findClass,         throwNew,          exceptionCheck,        exceptionClear, deleteLocalRef,
    newStringUTF,   getStringUTFChars, releaseStringUTFChars, registerNatives, getJavaVM,
};

EnvImpl *threadEnv() {
  if (!t_env) {
    t_env = std::make_unique<EnvImpl>();
    t_env->functions = &kEnvFunctions;
  }
  return t_env.get();
}

jint destroyJavaVM(JavaVM *) { return JNI_ERR; }

jint attachCurrentThread(JavaVM *, JNIEnv **env, void *) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_fail_attach) {
      g_fail_attach = false;
      return JNI_ERR;
    }
    g_events.push_back({true, std::this_thread::get_id()});
  }
  t_attached = true;
  *env = threadEnv();
  return JNI_OK;
}

jint detachCurrentThread(JavaVM *) {
  if (!t_attached) return JNI_ERR;
  t_attached = false;
  t_env.reset();
  std::lock_guard<std::mutex> lock(g_mutex);
  g_events.push_back({false, std::this_thread::get_id()});
  return JNI_OK;
}

jint getEnv(JavaVM *, void **env, jint version) {
  if (version != JNI_VERSION_1_4 && version != JNI_VERSION_1_6) return JNI_EVERSION;
  if (!t_env) return JNI_EDETACHED;
  *env = t_env.get();
  return JNI_OK;
}

const JNIInvokeInterface kVmFunctions = {destroyJavaVM, attachCurrentThread, detachCurrentThread, getEnv};

JavaVM *theVm() {
  static _JavaVM vm{&kVmFunctions};
  return &vm;
}

}  // namespace

namespace jni_test {

JavaVM *vm() { return theVm(); }
JNIEnv *env() { return threadEnv(); }

void reset() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_classes.clear();
  g_registrations.clear();
  g_thrown.clear();
  g_events.clear();
  g_fail_attach = false;
}

void defineClass(const std::string &name, const std::vector<std::pair<std::string, std::string>> &natives) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_classes[name] = {natives.begin(), natives.end()};
}

std::vector<Registration> registrations() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_registrations;
}

std::vector<Thrown> thrown() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_thrown;
}

std::vector<ThreadEvent> threadEvents() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_events;
}

void failNextAttach() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_fail_attach = true;
}

int outstandingUtfChars() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_utf_chars;
}

int liveLocalRefs() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return static_cast<int>(g_local_refs.size());
}

}  // namespace jni_test
