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
#include <vector>

namespace {

struct ClassObject : _jclass {
  std::string name;
};
struct StringObject : _jstring {
  std::string utf;
};

struct PlainObject : _jobject {
  std::string class_name;
};
struct ByteArray : _jbyteArray {
  std::vector<jbyte> bytes;
};
struct IntArray : _jintArray {
  std::vector<jint> ints;
};
struct GlobalRef : _jobject {
  jobject target;
};
struct _jmethodIDImpl {
  std::string name;
  std::string signature;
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
// Objects and arrays the VM owns until reset.
std::vector<std::unique_ptr<PlainObject>> g_plain_objects;
std::vector<std::unique_ptr<ClassObject>> g_class_copies;
std::map<_jobject *, std::unique_ptr<ByteArray>> g_byte_arrays;
std::map<_jobject *, std::unique_ptr<IntArray>> g_int_arrays;
std::map<_jobject *, std::unique_ptr<GlobalRef>> g_global_refs;
std::map<std::pair<std::string, std::string>, std::unique_ptr<_jmethodIDImpl>> g_methods;
std::vector<jni_test::MethodCall> g_calls;
int g_array_elements = 0;
bool g_fail_attach = false;

thread_local std::unique_ptr<EnvImpl> t_env;
thread_local bool t_attached = false;

// The object behind a global reference (any other reference as it is);
// called with g_mutex held.
jobject resolve(jobject obj) {
  auto it = g_global_refs.find(obj);
  return it != g_global_refs.end() ? it->second->target : obj;
}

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
  const std::string &name = static_cast<ClassObject *>(resolve(clazz))->name;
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
  const std::string &name = static_cast<ClassObject *>(resolve(clazz))->name;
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

jobject newGlobalRef(JNIEnv *, jobject obj) {
  if (obj == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(g_mutex);
  auto ref = std::make_unique<GlobalRef>();
  ref->target = resolve(obj);
  // A global reference to a class stays usable after the local one is gone.
  if (auto local = g_local_refs.find(obj); local != g_local_refs.end() && local->second.clazz) {
    auto copy = std::make_unique<ClassObject>();
    copy->name = local->second.clazz->name;
    ref->target = copy.get();
    g_class_copies.push_back(std::move(copy));
  }
  jobject out = ref.get();
  g_global_refs[out] = std::move(ref);
  return out;
}

void deleteGlobalRef(JNIEnv *, jobject ref) {
  if (ref == nullptr) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  g_global_refs.erase(ref);
}

jmethodID getMethodID(JNIEnv *env, jclass clazz, const char *name, const char *sig) {
  if (clazz == nullptr || name == nullptr || sig == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(g_mutex);
  auto *c = static_cast<ClassObject *>(resolve(clazz));
  if (g_classes.count(c->name) == 0) {
    setPending(env, "java/lang/NoSuchMethodError");
    return nullptr;
  }
  auto &m = g_methods[{name, sig}];
  if (!m) m = std::make_unique<_jmethodIDImpl>(_jmethodIDImpl{name, sig});
  return reinterpret_cast<jmethodID>(m.get());
}

void callVoidMethodV(JNIEnv *, jobject obj, jmethodID method, va_list args) {
  if (obj == nullptr || method == nullptr) return;
  const auto *m = reinterpret_cast<_jmethodIDImpl *>(method);
  jni_test::MethodCall call{nullptr, m->name, m->signature, {}, std::this_thread::get_id()};
  // Int arguments only (the signatures this system calls).
  for (size_t i = 1; i < m->signature.size() && m->signature[i] == 'I'; ++i) call.args.push_back(va_arg(args, jint));
  std::lock_guard<std::mutex> lock(g_mutex);
  call.object = resolve(obj);
  g_calls.push_back(std::move(call));
}

jsize getArrayLength(JNIEnv *, jarray array) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (auto b = g_byte_arrays.find(array); b != g_byte_arrays.end()) return static_cast<jsize>(b->second->bytes.size());
  if (auto i = g_int_arrays.find(array); i != g_int_arrays.end()) return static_cast<jsize>(i->second->ints.size());
  return 0;
}

jbyte *getByteArrayElements(JNIEnv *, jbyteArray array, jboolean *is_copy) {
  if (array == nullptr) return nullptr;
  if (is_copy != nullptr) *is_copy = JNI_TRUE;
  auto *b = static_cast<ByteArray *>(array);
  auto *copy = static_cast<jbyte *>(malloc(b->bytes.size() + 1));
  memcpy(copy, b->bytes.data(), b->bytes.size());
  std::lock_guard<std::mutex> lock(g_mutex);
  ++g_array_elements;
  return copy;
}

void releaseByteArrayElements(JNIEnv *, jbyteArray array, jbyte *elems, jint mode) {
  if (elems == nullptr) return;
  if (mode != JNI_ABORT && array != nullptr) {
    auto *b = static_cast<ByteArray *>(array);
    memcpy(b->bytes.data(), elems, b->bytes.size());
  }
  free(elems);
  std::lock_guard<std::mutex> lock(g_mutex);
  --g_array_elements;
}

jintArray newIntArray(JNIEnv *, jsize length) {
  if (length < 0) return nullptr;
  auto a = std::make_unique<IntArray>();
  a->ints.assign(static_cast<size_t>(length), 0);
  jintArray out = a.get();
  std::lock_guard<std::mutex> lock(g_mutex);
  g_int_arrays[out] = std::move(a);
  return out;
}

void setIntArrayRegion(JNIEnv *env, jintArray array, jsize start, jsize len, const jint *buf) {
  auto *a = static_cast<IntArray *>(array);
  if (a == nullptr || start < 0 || len < 0 || static_cast<size_t>(start) + static_cast<size_t>(len) > a->ints.size()) {
    setPending(env, "java/lang/ArrayIndexOutOfBoundsException");
    return;
  }
  memcpy(a->ints.data() + start, buf, sizeof(jint) * static_cast<size_t>(len));
}

const JNINativeInterface kEnvFunctions = {
    getVersion,     findClass,         throwNew,          exceptionCheck,        exceptionClear, deleteLocalRef,
    newStringUTF,   getStringUTFChars, releaseStringUTFChars, registerNatives, getJavaVM,    newGlobalRef,
    deleteGlobalRef, getMethodID,      callVoidMethodV,   getArrayLength,        getByteArrayElements,
    releaseByteArrayElements,          newIntArray,       setIntArrayRegion,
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
  g_global_refs.clear();
  g_calls.clear();
  g_plain_objects.clear();
  g_class_copies.clear();
  g_byte_arrays.clear();
  g_int_arrays.clear();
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

jobject newObject(const std::string &class_name) {
  auto o = std::make_unique<PlainObject>();
  o->class_name = class_name;
  jobject out = o.get();
  std::lock_guard<std::mutex> lock(g_mutex);
  g_plain_objects.push_back(std::move(o));
  return out;
}

jbyteArray newByteArray(const std::vector<uint8_t> &bytes) {
  auto a = std::make_unique<ByteArray>();
  a->bytes.assign(bytes.begin(), bytes.end());
  jbyteArray out = a.get();
  std::lock_guard<std::mutex> lock(g_mutex);
  g_byte_arrays[out] = std::move(a);
  return out;
}

std::vector<jint> intArray(jintArray array) {
  if (array == nullptr) return {};
  return static_cast<IntArray *>(array)->ints;
}

int liveGlobalRefs() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return static_cast<int>(g_global_refs.size());
}

int outstandingArrayElements() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_array_elements;
}

std::vector<MethodCall> methodCalls() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_calls;
}

}  // namespace jni_test
