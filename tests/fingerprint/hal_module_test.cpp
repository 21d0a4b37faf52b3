// The built library as its two hosts load it: the HAL module loader (dlopen,
// the "HMI" record, open, the device operations, close, the signals) and
// the Java fingerprint daemon (JNI_OnLoad, the natives, notify(IIII)).
// Only the library's exports are used; the trusted application and the
// sensor are the simulated ones.
#include <VSEECom_test_hooks.h>
#include <cutils/properties_test_hooks.h>
#include <dlfcn.h>
#include <endian.h>
#include <gtest/gtest.h>
#include <hardware/fingerprint.h>
#include <jni_test_hooks.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "flow_test_support.h"
#include "ta_test_support.h"

namespace {

using fp_test::acquired;
using fp_test::authenticated;
using fp_test::enrolling;
using fp_test::enumerating;
using fp_test::error;
using fp_test::eventually;
using fp_test::Flat;
using fp_test::Messages;
using fp_test::removed;

constexpr char kStore[] = "/data/fpdata";
constexpr char kClass[] = "com/fp/FingerprintDaemon/FingerprintDaemonNative";

void *library() {
  static void *handle = dlopen(FP_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  return handle;
}

template <typename F>
F symbol(const char *name) {
  return reinterpret_cast<F>(dlsym(library(), name));
}

class HalModule : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(library(), nullptr) << dlerror();
    hmi_ = static_cast<hw_module_t *>(dlsym(library(), "HMI"));
    ASSERT_NE(hmi_, nullptr);
    Messages::get().clear();
    std::filesystem::create_directories(world_.root().host(kStore));
  }
  void TearDown() override { properties_test::reset(); }
  fingerprint_device_t *open() {
    hw_device_t *dev = nullptr;
    EXPECT_EQ(hmi_->methods->open(hmi_, "fingerprint", &dev), 0);
    return reinterpret_cast<fingerprint_device_t *>(dev);
  }
  std::vector<Flat> messages() { return Messages::get().flats(); }
  // Waits until the last message is a final enrolling message.
  bool waitEnrolled() {
    return eventually([&] {
      const auto m = messages();
      return !m.empty() && m.back()[0] == FINGERPRINT_TEMPLATE_ENROLLING && m.back()[3] == 0;
    });
  }

  fp_test::TaWorld world_;
  fp_test::LogCapture log_;
  hw_module_t *hmi_ = nullptr;
};

// In a child process: the device opened in world, with notify as its
// callback (when given) and group 0 set.
fingerprint_device_t *openInChild(fp_test::TaWorld &world, fingerprint_notify_t notify = nullptr) {
  std::filesystem::create_directories(world.root().host(kStore));
  auto *hmi = static_cast<hw_module_t *>(dlsym(library(), "HMI"));
  hw_device_t *common = nullptr;
  if (hmi->methods->open(hmi, "fingerprint", &common) != 0) _exit(3);
  auto *dev = reinterpret_cast<fingerprint_device_t *>(common);
  if (notify != nullptr) dev->set_notify(dev, notify);
  dev->set_active_group(dev, 0, kStore);
  return dev;
}

// Sends SIGTERM to this process, which must end it within 10 s.
[[noreturn]] void sigtermSelf() {
  raise(SIGTERM);
  for (int i = 0; i < 10000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  _exit(6);
}

// In a child process: SIGTERM while an enrolment waits for a finger cancels
// it, closes the HAL (the TA session is closed) and exits with 0.
void terminateWhileEnrolling() {
  fp_test::TaWorld world;
  fingerprint_device_t *dev = openInChild(world);
  vseecom_test::setFingerOnSensor(0);
  const hw_auth_token_t token = vseecom_test::makeAuthToken(dev->pre_enroll(dev));
  dev->enroll(dev, &token, 0, 60);
  if (!eventually([] { return fp_test::fingerWaits(1) == 1; })) _exit(4);
  static bool closed_session = false;
  // The SIGTERM path leaves the static objects alone: it ends with
  // quick_exit.
  at_quick_exit([] {
    if (vseecom_test::openSessions() != 0) _exit(5);
  });
  (void)closed_session;
  sigtermSelf();
}

// First of the file: the child is forked while the process has no thread of
// the library yet (an emulator cannot re-execute the test program).
TEST_F(HalModule, SigtermCancelsClosesAndExits) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(terminateWhileEnrolling(), ::testing::ExitedWithCode(0), "");
}

// In a child process: the device is closed while the SIGTERM thread is in
// its cancel (the close starts from the cancel's message). The instance is
// destroyed once, by one of them, and the process ends with 0.
fingerprint_device_t *g_closing_dev = nullptr;
void closeFromTheCancelMessage(const fingerprint_msg_t *msg) {
  static bool started = false;
  if (msg->type != FINGERPRINT_ERROR || started) return;
  started = true;
  std::atomic<bool> closed{false};
  std::thread([&closed] {
    g_closing_dev->common.close(&g_closing_dev->common);
    closed = true;
  }).detach();
  // The close waits for the SIGTERM thread, or (the fault) destroys the
  // daemon under it.
  for (int i = 0; i < 300 && !closed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void terminateWhileClosing() {
  fp_test::TaWorld world;
  g_closing_dev = openInChild(world, closeFromTheCancelMessage);
  sigtermSelf();
}

// In a child process: SIGTERM while other threads keep calling into the
// daemon. The calls that are inside it finish first, the TA session is
// closed, and the process ends with 0.
void terminateWhileCalled() {
  fp_test::TaWorld world;
  openInChild(world);
  auto service = symbol<int (*)(int, int)>("fp_service_control");
  for (int i = 0; i < 3; ++i)
    std::thread([service] {
      for (;;) service(114, 0);
    }).detach();
  at_quick_exit([] {
    if (vseecom_test::openSessions() != 0) _exit(5);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  sigtermSelf();
}

TEST_F(HalModule, SigtermWhileCalledWaitsForTheCallsInside) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(terminateWhileCalled(), ::testing::ExitedWithCode(0), "");
}

TEST_F(HalModule, SigtermDuringCloseDestroysTheDaemonOnce) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(terminateWhileClosing(), ::testing::ExitedWithCode(0), "");
}

TEST_F(HalModule, RecordOfTheModule) {
  EXPECT_EQ(hmi_->tag, static_cast<uint32_t>(HARDWARE_MODULE_TAG));
  EXPECT_EQ(hmi_->module_api_version, 0x0201);
  EXPECT_EQ(hmi_->hal_api_version, 0);
  EXPECT_STREQ(hmi_->id, "tactra_fingerprint");
  EXPECT_STREQ(hmi_->name, "TACTRA Fingrprint HAL");
  EXPECT_STREQ(hmi_->author, "Fingerprint");
  const char *id = hmi_->id;
  EXPECT_EQ(symbol<int (*)(const char *)>("rename_hal_module_id")("tactra_fingerprint"), 0);
  EXPECT_EQ(hmi_->id, id);
}

TEST_F(HalModule, OpenFailuresLeaveNothing) {
  EXPECT_EQ(hmi_->methods->open(hmi_, "fingerprint", nullptr), -1);
  EXPECT_TRUE(log_.error("fp_module_open para error"));
  world_.remove(fp_test::kTaDir, "fpvault64");
  hw_device_t *dev = reinterpret_cast<hw_device_t *>(&dev);
  EXPECT_EQ(hmi_->methods->open(hmi_, "fingerprint", &dev), -1);
  EXPECT_EQ(dev, nullptr);
  EXPECT_EQ(vseecom_test::openSessions(), 0);
  // No daemon instance: the factory entry points say so.
  EXPECT_EQ(symbol<int (*)(int, int)>("fp_service_control")(114, 0), -19);
  EXPECT_EQ(symbol<int (*)()>("get_hw_id")(), -19);
  EXPECT_EQ(symbol<int (*)()>("check_hw_id")(), -22);
  int fids[5], count = 0;
  EXPECT_EQ(symbol<int (*)(int *, int, int *)>("fp_getEnrolledFids")(fids, 0, &count), -22);
  EXPECT_EQ(symbol<int (*)(int *, int, int *)>("fp_getEnrolledFids")(fids, 5, &count), -19);
  EXPECT_EQ(symbol<int (*)()>("factory_init")(), -1);
}

TEST_F(HalModule, DrivesEnrolmentMatchRetryCancelEnumerateAndRemove) {
  fingerprint_device_t *dev = open();
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(dev->common.tag, static_cast<uint32_t>(HARDWARE_DEVICE_TAG));
  EXPECT_EQ(dev->common.module, hmi_);
  ASSERT_EQ(dev->set_notify(dev, Messages::record), 0);
  ASSERT_EQ(dev->set_active_group(dev, 0, kStore), 0);

  // Enrolment: eight samples, 7 down to 0 remaining.
  fp_test::TappingFinger finger(1);
  const hw_auth_token_t token = vseecom_test::makeAuthToken(dev->pre_enroll(dev));
  ASSERT_EQ(dev->enroll(dev, &token, 0, 60), 0);
  ASSERT_TRUE(waitEnrolled());
  ASSERT_EQ(vseecom_test::enrolledFingers().size(), 1u);
  const int fid = static_cast<int>(vseecom_test::enrolledFingers()[0].first);
  std::vector<Flat> want;
  for (int remaining = 7; remaining >= 0; --remaining) {
    want.push_back(acquired(0));
    want.push_back(enrolling(remaining == 0 ? fid : 0, remaining));
  }
  EXPECT_EQ(messages(), want);
  EXPECT_EQ(dev->post_enroll(dev), 0);
  // The id is refreshed as the enrolment finishes, after its last message.
  EXPECT_TRUE(eventually([&] { return dev->get_authenticator_id(dev) == vseecom_test::authenticatorId(); }));

  // A match carries the signed token of the operation.
  Messages::get().clear();
  ASSERT_EQ(dev->authenticate(dev, 0xABCDEF0123ull, 0), 0);
  ASSERT_TRUE(Messages::get().waitFor(authenticated(fid)));
  EXPECT_EQ(messages(), (std::vector<Flat>{acquired(0), authenticated(fid)}));
  const hw_auth_token_t t = Messages::get().raw().back().data.authenticated.hat;
  EXPECT_TRUE(vseecom_test::tokenSigned(t));
  EXPECT_EQ(uint64_t{t.challenge}, 0xABCDEF0123ull);

  // Another finger: the third rejection in a row is reported.
  finger.set(2);
  Messages::get().clear();
  ASSERT_EQ(dev->authenticate(dev, 1, 0), 0);
  ASSERT_TRUE(Messages::get().waitFor(authenticated(0)));
  // Cancel: the canceled message on this thread, before the request has
  // stopped (captures of the running request may still report); when cancel
  // returns the request has ended in the TA.
  vseecom_test::clearCommands();
  ASSERT_EQ(dev->cancel(dev), 0);
  const auto m = messages();
  EXPECT_EQ(std::vector<Flat>(m.begin(), m.begin() + 4),
            (std::vector<Flat>{acquired(0), acquired(0), acquired(0), authenticated(0)}));
  const auto cancelled = std::find(m.begin(), m.end(), error(5));
  ASSERT_NE(cancelled, m.end());
  EXPECT_EQ(Messages::get().threads()[static_cast<size_t>(cancelled - m.begin())], std::this_thread::get_id());
  const auto ids = fp_test::commandIds();
  ASSERT_GE(ids.size(), 2u);
  EXPECT_EQ(std::vector<uint32_t>(ids.end() - 2, ids.end()), (std::vector<uint32_t>{13, 42}));

  // Enumerate and remove.
  Messages::get().clear();
  ASSERT_EQ(dev->enumerate(dev), 0);
  ASSERT_TRUE(Messages::get().waitForResult());
  ASSERT_TRUE(eventually([&] { return messages().size() == 1; }));
  EXPECT_EQ(messages(), std::vector<Flat>{enumerating(fid, 0)});
  Messages::get().clear();
  ASSERT_EQ(dev->remove(dev, 0, static_cast<uint32_t>(fid)), 0);
  ASSERT_TRUE(Messages::get().waitForResult());
  EXPECT_EQ(messages(), std::vector<Flat>{removed(fid, 0)});
  EXPECT_TRUE(vseecom_test::enrolledFingers().empty());

  EXPECT_EQ(dev->common.close(&dev->common), 0);
  EXPECT_EQ(vseecom_test::openSessions(), 0);
}

TEST_F(HalModule, FactoryEntryPoints) {
  ASSERT_EQ(symbol<int (*)()>("factory_init")(), 0);
  EXPECT_EQ(symbol<int (*)()>("get_hw_id")(), 0x7310);
  EXPECT_EQ(symbol<int (*)()>("check_hw_id")(), 0);
  vseecom_test::clearCommands();
  EXPECT_EQ(symbol<int (*)()>("spi_test")(), symbol<int (*)()>("interrupt_test")());
  EXPECT_EQ(symbol<int (*)(int)>("fp_set_extension_status")(1), 1);
  char buf[4];
  EXPECT_EQ(symbol<int (*)(int, int, int, char *, int)>("push_gain_shift_pixctl")(1, 2, 3, buf, 0), -22);
  EXPECT_EQ(symbol<int (*)()>("factory_exit")(), 0);
  EXPECT_EQ(symbol<int (*)(int, int)>("fp_service_control")(114, 0), -19);
}

// Calls from factory tools on other threads while the HAL is ended, in
// every way it can end: a call already inside the daemon keeps it alive
// until it returns, and later calls find no daemon. Each round gives the
// fault (a call going on in a destroyed daemon) its chance. A tool that
// sets the extension status meanwhile races the mode that each open reads
// (ThreadSanitizer sees it unless the mode is atomic).
TEST_F(HalModule, CallsInFlightKeepTheDaemonUntilTheyReturn) {
  auto service = symbol<int (*)(int, int)>("fp_service_control");
  auto fids = symbol<int (*)(int *, int, int *)>("fp_getEnrolledFids");
  auto set_status = symbol<int (*)(int)>("fp_set_extension_status");
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(symbol<int (*)()>("factory_init")(), 0);
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::vector<std::thread> callers;
    callers.emplace_back([&] {
      while (!stop) service(114, 0), ++calls;
    });
    callers.emplace_back([&] {
      int out[20], count = 0;
      while (!stop) fids(out, 20, &count), ++calls;
    });
    callers.emplace_back([&] {
      while (!stop) set_status(0), ++calls;
    });
    ASSERT_TRUE(eventually([&] { return calls > 10; }));
    // The ends in turn: the factory tool's exit, a failed re-init (which
    // replaces the daemon), the module's close.
    if (round % 2 == 0) {
      EXPECT_EQ(symbol<int (*)()>("factory_exit")(), 0);
    } else {
      ASSERT_EQ(symbol<int (*)()>("factory_init")(), 0);
      EXPECT_EQ(symbol<int (*)()>("factory_exit")(), 0);
    }
    stop = true;
    for (auto &t : callers) t.join();
    EXPECT_EQ(service(114, 0), -19);
    EXPECT_TRUE(eventually([] { return vseecom_test::openSessions() == 0; })) << round;
  }
}

// Whether the process receives its highest real-time signal at all (a user
// emulator keeps it for itself).
std::atomic<bool> g_probe_received{false};
bool highestRealtimeSignalDelivered() {
  struct sigaction probe = {};
  probe.sa_handler = [](int) { g_probe_received = true; };
  sigemptyset(&probe.sa_mask);
  if (sigaction(SIGRTMAX, &probe, nullptr) != 0) return false;
  raise(SIGRTMAX);
  return g_probe_received.load();
}

TEST_F(HalModule, RealtimeSignalRepublishesPropertiesAtTheNextAuthentication) {
  fingerprint_device_t *dev = open();
  ASSERT_NE(dev, nullptr);
  ASSERT_EQ(dev->set_active_group(dev, 0, kStore), 0);
  if (!highestRealtimeSignalDelivered()) {
    dev->common.close(&dev->common);
    GTEST_SKIP() << "this emulator does not deliver the highest real-time signal";
  }
  // The probe replaced the module's handler: open again to install it.
  dev->common.close(&dev->common);
  dev = open();
  ASSERT_NE(dev, nullptr);
  ASSERT_EQ(dev->set_active_group(dev, 0, kStore), 0);
  raise(SIGRTMAX);
  // The handler hands the signal to the module's thread; authenticate until
  // the flag has been seen.
  EXPECT_TRUE(eventually([&] {
    dev->authenticate(dev, 1, 0);
    return properties_test::value("dev.fp_commit_id").has_value();
  }));
  EXPECT_EQ(properties_test::value("dev.fp_tee_platform"), std::string("vsee"));
  properties_test::reset();
  dev->authenticate(dev, 1, 0);
  EXPECT_FALSE(properties_test::value("dev.fp_commit_id").has_value());
  dev->common.close(&dev->common);
}

// --- JNI ----------------------------------------------------------------------

class Jni : public HalModule {
 protected:
  void SetUp() override {
    HalModule::SetUp();
    jni_test::reset();
    jni_test::defineClass(kClass, fp_test::daemonNatives());
    env_ = jni_test::env();
    ASSERT_EQ(symbol<jint (*)(JavaVM *, void *)>("JNI_OnLoad")(jni_test::vm(), nullptr), JNI_VERSION_1_4);
    for (const auto &r : jni_test::registrations()) fns_[r.name] = r.fn;
    callback_ = jni_test::newObject(kClass);
  }
  template <typename F>
  F native(const char *name) {
    return reinterpret_cast<F>(fns_.at(name));
  }
  // The notify calls on the callback object so far.
  std::vector<std::vector<jint>> notified() {
    std::vector<std::vector<jint>> out;
    for (const auto &c : jni_test::methodCalls())
      if (c.object == callback_ && c.name == "notify" && c.signature == "(IIII)V") out.push_back(c.args);
    return out;
  }
  jbyteArray bytes(const std::string &s) { return jni_test::newByteArray(std::vector<uint8_t>(s.begin(), s.end())); }

  JNIEnv *env_ = nullptr;
  std::map<std::string, void *> fns_;
  jobject callback_ = nullptr;
};

TEST_F(Jni, NativesDriveTheDaemonAndNotifyJava) {
  const auto regs = jni_test::registrations();
  ASSERT_EQ(regs.size(), 14u);
  EXPECT_EQ(regs[0].name, "nativeAuthenticate");
  EXPECT_EQ(regs[13].name, "nativeServiceControl");

  // Before nativeInit every native reports the missing instance.
  EXPECT_EQ(native<jint (*)(JNIEnv *, jobject, jlong, jint)>("nativeAuthenticate")(env_, nullptr, 1, 0), -2);
  EXPECT_EQ(native<jint (*)(JNIEnv *, jobject)>("nativeOpenHal")(env_, nullptr), 0);
  EXPECT_EQ(native<jint (*)(JNIEnv *, jobject)>("nativeCloseHal")(env_, nullptr), -38);
  EXPECT_EQ(native<jint (*)(JNIEnv *, jobject, jint, jbyteArray)>("nativeSetActiveGroup")(env_, nullptr, 0, bytes(kStore)),
            -22);
  EXPECT_EQ(native<jintArray (*)(JNIEnv *, jobject)>("nativeGetEnrolledFids")(env_, nullptr), nullptr);

  native<void (*)(JNIEnv *, jobject, jobject)>("nativeInit")(env_, nullptr, callback_);
  native<void (*)(JNIEnv *, jobject, jobject)>("nativeInit")(env_, nullptr, callback_);
  EXPECT_TRUE(log_.error("nativeInit, but daemon_jni_instance is not NULL"));
  EXPECT_EQ(jni_test::liveGlobalRefs(), 2);  // the class and one callback object
  auto set_group = native<jint (*)(JNIEnv *, jobject, jint, jbyteArray)>("nativeSetActiveGroup");
  EXPECT_EQ(set_group(env_, nullptr, 0, jni_test::newByteArray(std::vector<uint8_t>(4096, 'a'))), -22);
  EXPECT_TRUE(log_.error("Path name is too long"));
  ASSERT_EQ(set_group(env_, nullptr, 0, bytes(kStore)), 0);
  ASSERT_EQ(native<jint (*)(JNIEnv *, jobject)>("nativeOpenHal")(env_, nullptr), 0x77777777);
  EXPECT_EQ(native<jintArray (*)(JNIEnv *, jobject)>("nativeGetEnrolledFids")(env_, nullptr), nullptr);

  // A token of the wrong size still queues an enrolment, which the TA
  // refuses: error 2 reaches Java.
  auto enroll = native<jint (*)(JNIEnv *, jobject, jbyteArray, jint, jint)>("nativeEnroll");
  EXPECT_EQ(enroll(env_, nullptr, jni_test::newByteArray(std::vector<uint8_t>(68)), 0, 60), 0);
  ASSERT_TRUE(eventually([&] { return !notified().empty(); }));
  EXPECT_EQ(notified()[0], (std::vector<jint>{-1, 2, 0, 0}));

  // A real enrolment: enrolling messages reach Java as (3, fid, gid, left).
  fp_test::TappingFinger finger(3);
  const uint64_t challenge =
      static_cast<uint64_t>(native<jlong (*)(JNIEnv *, jobject)>("nativePreEnroll")(env_, nullptr));
  const hw_auth_token_t token = vseecom_test::makeAuthToken(challenge);
  std::vector<uint8_t> token_bytes(sizeof token);
  memcpy(token_bytes.data(), &token, sizeof token);
  EXPECT_EQ(enroll(env_, nullptr, jni_test::newByteArray(token_bytes), 0, 60), 0);
  ASSERT_TRUE(eventually([&] {
    const auto n = notified();
    return n.back()[0] == 3 && n.back()[3] == 0;
  }));
  const int fid = notified().back()[1];
  EXPECT_NE(fid, 0);
  EXPECT_EQ(notified()[2], (std::vector<jint>{3, 0, 0, 7}));
  EXPECT_EQ(jni_test::outstandingArrayElements(), 0);
  jintArray fids = native<jintArray (*)(JNIEnv *, jobject)>("nativeGetEnrolledFids")(env_, nullptr);
  EXPECT_EQ(jni_test::intArray(fids), std::vector<jint>{fid});
  // Messages came on the worker, which is attached to the VM.
  const auto calls = jni_test::methodCalls();
  EXPECT_NE(calls.back().thread, std::this_thread::get_id());

  // Removing a finger that is not enrolled is reported as not removable.
  const size_t n_before = notified().size();
  EXPECT_EQ(native<jint (*)(JNIEnv *, jobject, jint, jint)>("nativeRemove")(env_, nullptr, 5, 0), 0);
  ASSERT_TRUE(eventually([&] { return notified().size() > n_before; }));
  EXPECT_EQ(notified().back(), (std::vector<jint>{-1, 6, 0, 0}));
  EXPECT_EQ(native<jint (*)(JNIEnv *, jobject, jint, jint)>("nativeRemove")(env_, nullptr, fid, 0), 0);
  ASSERT_TRUE(eventually([&] { return notified().back()[0] == 4; }));
  EXPECT_EQ(notified().back(), (std::vector<jint>{4, fid, 0, 0}));
  EXPECT_EQ(native<jint (*)(JNIEnv *, jobject, jint, jint)>("nativeServiceControl")(env_, nullptr, 126, 0), 0);

  // Stop: the cancel message on this (Java) thread.
  EXPECT_EQ(native<jint (*)(JNIEnv *, jobject)>("nativeStopAuthentication")(env_, nullptr), 0);
  EXPECT_EQ(notified().back(), (std::vector<jint>{-1, 5, 0, 0}));
  EXPECT_EQ(jni_test::methodCalls().back().thread, std::this_thread::get_id());

  EXPECT_EQ(native<jint (*)(JNIEnv *, jobject)>("nativeCloseHal")(env_, nullptr), 0);
  EXPECT_EQ(symbol<int (*)(JNIEnv *)>("_Z18deregister_serviceP7_JNIEnv")(env_), 0);
  EXPECT_EQ(jni_test::liveGlobalRefs(), 0);
  EXPECT_EQ(vseecom_test::openSessions(), 0);
  EXPECT_EQ(native<jint (*)(JNIEnv *, jobject, jlong, jint)>("nativeAuthenticate")(env_, nullptr, 1, 0), -2);
}

// The host ends the library (deregister_service) while another Java thread
// opens the HAL: the instance is destroyed once, after the open is done
// with it.
TEST_F(Jni, DeregisterDuringOpenDestroysTheDaemonOnce) {
  // Each round gives the fault (the open going on in a destroyed instance)
  // its chance.
  for (int round = 0; round < 40; ++round) {
    log_.clear();
    native<void (*)(JNIEnv *, jobject, jobject)>("nativeInit")(env_, nullptr, callback_);
    std::atomic<jint> opened{-1};
    std::thread open([&] { opened = native<jint (*)(JNIEnv *, jobject)>("nativeOpenHal")(jni_test::env(), nullptr); });
    // Without pauses: the open is short.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!log_.info("fp_operation:open_hal") && opened < 0 && std::chrono::steady_clock::now() < limit) {
    }
    EXPECT_EQ(symbol<int (*)(JNIEnv *)>("_Z18deregister_serviceP7_JNIEnv")(env_), 0);
    open.join();
    EXPECT_EQ(opened.load(), 0x77777777) << round;
    EXPECT_EQ(native<jint (*)(JNIEnv *, jobject)>("nativeCloseHal")(env_, nullptr), -38);
    EXPECT_EQ(vseecom_test::openSessions(), 0);
    // The host loads the class again for the next round.
    ASSERT_EQ(symbol<jint (*)(JavaVM *, void *)>("JNI_OnLoad")(jni_test::vm(), nullptr), JNI_VERSION_1_4);
  }
}

// Java threads keep calling natives while the host ends the library and
// loads it again: a native already inside the daemon keeps it alive until
// it returns; later ones report the missing instance.
TEST_F(Jni, NativesInFlightKeepTheDaemonUntilTheyReturn) {
  auto service = native<jint (*)(JNIEnv *, jobject, jint, jint)>("nativeServiceControl");
  auto id = native<jlong (*)(JNIEnv *, jobject)>("nativeGetAuthenticatorId");
  auto set_group = native<jint (*)(JNIEnv *, jobject, jint, jbyteArray)>("nativeSetActiveGroup");
  for (int round = 0; round < 20; ++round) {
    native<void (*)(JNIEnv *, jobject, jobject)>("nativeInit")(env_, nullptr, callback_);
    ASSERT_EQ(set_group(env_, nullptr, 0, bytes(kStore)), 0);
    ASSERT_EQ(native<jint (*)(JNIEnv *, jobject)>("nativeOpenHal")(env_, nullptr), 0x77777777);
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::vector<std::thread> callers;
    callers.emplace_back([&] {
      while (!stop) service(jni_test::env(), nullptr, 114, 0), ++calls;
    });
    callers.emplace_back([&] {
      while (!stop) id(jni_test::env(), nullptr), ++calls;
    });
    ASSERT_TRUE(eventually([&] { return calls > 10; }));
    EXPECT_EQ(symbol<int (*)(JNIEnv *)>("_Z18deregister_serviceP7_JNIEnv")(env_), 0);
    stop = true;
    for (auto &t : callers) t.join();
    EXPECT_EQ(service(env_, nullptr, 114, 0), -2);
    EXPECT_TRUE(eventually([] { return vseecom_test::openSessions() == 0; })) << round;
    ASSERT_EQ(symbol<jint (*)(JavaVM *, void *)>("JNI_OnLoad")(jni_test::vm(), nullptr), JNI_VERSION_1_4);
  }
}

}  // namespace
