#define FP_LOG_UNIT "fp_hal "
#include "fp_hal.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <mutex>

#include "fp_config.h"
#include "fp_config_external.h"
#include "fp_ext_svc2_bridge.h"
#include "fp_instance.h"
#include "fp_log.h"
#include "fpdaemon_Impl.h"
#include "ini_parser.h"
#include "jni_util.h"

fpDameonImpl *daemon_hal_instance = nullptr;
std::atomic<int32_t> g_hal_normal_mode{1};

namespace {

std::atomic<fingerprint_notify_t> g_notify{nullptr};
// The daemon that serves the device, mirrored by daemon_hal_instance. Never
// destroyed: a daemon still running at the process's exit is left alone,
// like the other threads.
fpInstanceSlot &slot() {
  static fpInstanceSlot *const s = new fpInstanceSlot(daemon_hal_instance);
  return *s;
}

// How long the SIGTERM thread waits for calls still inside the daemon, so
// that it is destroyed (and the TA session closed) before the exit, and how
// long a new daemon waits for an ended one that calls still use.
constexpr int kExitWaitMs = 1000;
constexpr int kReplaceWaitMs = 5000;

int fp_module_open(const hw_module_t *module, const char *id, hw_device_t **out);

hw_module_methods_t g_methods = {fp_module_open};

// Holds the daemon as `daemon` for the rest of the call.
#define NEED_INSTANCE(fail)                                    \
  const fpInstanceSlot::Hold daemon = slot().hold();           \
  if (daemon == nullptr) {                                     \
    FP_LOGE("daemon_hal_instance is not initilized");          \
    return fail;                                               \
  }

uint64_t fp_preEnroll(fingerprint_device_t *) {
  NEED_INSTANCE(static_cast<uint64_t>(-19));
  return daemon->pre_enroll();
}
int fp_enroll(fingerprint_device_t *, const hw_auth_token_t *hat, uint32_t gid, uint32_t timeout_sec) {
  NEED_INSTANCE(-19);
  return daemon->enroll(hat, static_cast<int>(gid), static_cast<int>(timeout_sec));
}
int fp_postEnroll(fingerprint_device_t *) {
  NEED_INSTANCE(-19);
  return daemon->post_enroll();
}
uint64_t fp_getAuthenticatorId(fingerprint_device_t *) {
  NEED_INSTANCE(static_cast<uint64_t>(-19));
  return daemon->get_authenticator_id();
}
int fp_cancel(fingerprint_device_t *) {
  NEED_INSTANCE(-19);
  return daemon->cancel();
}
int fp_enumerate(fingerprint_device_t *) {
  NEED_INSTANCE(-2);
  return daemon->enumerate();
}
int fp_remove(fingerprint_device_t *, uint32_t gid, uint32_t fid) {
  NEED_INSTANCE(-19);
  return daemon->delete_fid(static_cast<int>(gid), static_cast<int>(fid));
}
int fp_setActiveGroup(fingerprint_device_t *, uint32_t gid, const char *store_path) {
  NEED_INSTANCE(-19);
  return daemon->set_active_group(static_cast<int>(gid), store_path);
}
int fp_authenticate(fingerprint_device_t *, uint64_t operation_id, uint32_t gid) {
  NEED_INSTANCE(-19);
  return daemon->authenticate(operation_id, static_cast<int>(gid));
}

void internal_notify_callback(const fingerprint_msg_t *msg, void *) {
  FP_LOGD("internal_notify_callback invoked");
  const fingerprint_notify_t notify = g_notify.load();
  if (notify != nullptr)
    notify(msg);
  else
    FP_LOGE("the_notifier cb func is null!!!!!!!!!");
}

int fp_set_notify(fingerprint_device_t *dev, fingerprint_notify_t notify) {
  FP_LOGD("%s", __PRETTY_FUNCTION__);
  if (dev != nullptr) dev->notify = notify;
  g_notify.store(notify);
  if (const fpInstanceSlot::Hold daemon = slot().hold()) daemon->set_notify_callback(internal_notify_callback);
  return 0;
}

int fp_module_close(hw_device_t *dev) {
  FP_LOGD("%s", __PRETTY_FUNCTION__);
  if (dev != nullptr) {
    fp_closeHal();
    fp_free(dev);
  }
  return 0;
}

// --- Signals ------------------------------------------------------------------------
// The handlers only write the signal number into a pipe (async-signal-safe);
// a thread of the module does the work, so a signal that interrupts a holder
// of the daemon lock cannot deadlock it.

int g_signal_pipe[2] = {-1, -1};
// The process whose thread reads the pipe (a forked child makes its own).
std::mutex g_signal_mutex;
pid_t g_signal_owner = 0;

void signal_func(int sig) {
  const int saved = errno;
  const uint8_t code = sig == SIGTERM ? 1 : sig == SIGRTMAX ? 2 : 0;
  if (code != 0 && g_signal_pipe[1] >= 0) {
    ssize_t w = write(g_signal_pipe[1], &code, 1);
    (void)w;
  }
  errno = saved;
}

void *signal_thread(void *arg) {
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(arg));
  for (;;) {
    uint8_t code = 0;
    const ssize_t n = read(fd, &code, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) return nullptr;
    if (code == 1) {
      FP_LOGD("signal_func SIGTERM");
      {
        std::lock_guard<std::mutex> life(slot().lifetime());
        fpInstanceSlot::Hold daemon = slot().exchange(nullptr);
        if (daemon != nullptr) daemon->cancel();
        daemon.reset();
        slot().await_ended(kExitWaitMs);
      }
      // Other threads of the process may still run: the static objects are
      // left alone (only at_quick_exit handlers run).
      quick_exit(0);
    }
    FP_LOGD("signal_func SIGRTMAX");
    if (const fpInstanceSlot::Hold daemon = slot().hold()) daemon->start_svc2_flag.store(1);
  }
}

void install_signal_handlers() {
  std::lock_guard<std::mutex> lock(g_signal_mutex);
  if (g_signal_owner != getpid()) {
    for (int &fd : g_signal_pipe) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      FP_LOGE("signal pipe failed: %d", errno);
      return;
    }
    g_signal_pipe[0] = fds[0];
    g_signal_pipe[1] = fds[1];
    g_signal_owner = getpid();
    pthread_t thread;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // The thread must not take the signals itself.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    const int r = pthread_create(&thread, &attr, signal_thread, reinterpret_cast<void *>(static_cast<intptr_t>(fds[0])));
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    pthread_attr_destroy(&attr);
    if (r != 0) FP_LOGE("signal thread failed: %d", r);
  }
  struct sigaction sa = {};
  sa.sa_handler = signal_func;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (const int sig : {SIGTERM, SIGRTMAX})
    if (sigaction(sig, &sa, nullptr) != 0) FP_LOGE("signal %d handler not installed: %d", sig, errno);
}

int fp_module_open(const hw_module_t *module, const char *, hw_device_t **out) {
  FP_LOGD("%s", __PRETTY_FUNCTION__);
  const char *ini = fp_global_env.hooks.get_ini_file_full_name != nullptr ? fp_global_env.hooks.get_ini_file_full_name()
                                                                          : nullptr;
  if (out == nullptr) {
    FP_LOGE("fp_module_open para error");
    return -1;
  }
  *out = nullptr;
  auto *dev = static_cast<fingerprint_device_t *>(fp_malloc(sizeof(fingerprint_device_t)));
  if (dev == nullptr) return -1;
  memset(dev, 0, sizeof *dev);
  dev->common.tag = HARDWARE_DEVICE_TAG;
  dev->common.version = FINGERPRINT_MODULE_API_VERSION_2_1;
  dev->common.module = const_cast<hw_module_t *>(module);
  dev->common.close = fp_module_close;
  dev->set_notify = fp_set_notify;
  dev->pre_enroll = fp_preEnroll;
  dev->enroll = fp_enroll;
  dev->post_enroll = fp_postEnroll;
  dev->get_authenticator_id = fp_getAuthenticatorId;
  dev->cancel = fp_cancel;
  dev->enumerate = fp_enumerate;
  dev->remove = fp_remove;
  dev->set_active_group = fp_setActiveGroup;
  dev->authenticate = fp_authenticate;
  g_hal_normal_mode = 1;
  if (ini != nullptr) iniParser::getInstance()->ini_file_load(ini);
  fp_init();
  if (fp_openHal() != 0) {
    *out = &dev->common;
    install_signal_handlers();
    return 0;
  }
  FP_LOGE("%s failed\n", __PRETTY_FUNCTION__);
  fp_closeHal();
  fp_free(dev);
  if (get_fp_config_feature_start_svc2_if_openhal_failed()) {
    FP_LOGE("load svc2 when openhal failed");
    load_extsvc2_for_non_tactra();
  }
  return -1;
}

int simple_test(const char *name, int tag) {
  FP_LOGD("%s test invoked", name);
  const int r = fp_service_control(tag, 0);
  FP_LOGD("%s test ret = %d\n", name, r);
  return r != 0 ? -1 : 0;
}

}  // namespace

hw_module_t HMI = {
    HARDWARE_MODULE_TAG, FINGERPRINT_MODULE_API_VERSION_2_1, 0, "tactra_fingerprint", "TACTRA Fingrprint HAL",
    "Fingerprint", &g_methods, nullptr, {},
};

int fp_init() {
  std::lock_guard<std::mutex> life(slot().lifetime());
  if (slot().hold() != nullptr) {
    FP_LOGE("nativeInit, but daemon_hal_instance is not NULL, destory instance and recreate again");
    slot().exchange(nullptr);
  }
  if (!slot().await_ended(kReplaceWaitMs)) {
    FP_LOGE("the previous daemon is still in use");
    return -16;
  }
  FP_LOGD("nativeInit create daemon_hal_instance instance");
  auto *fresh = new fpDameonImpl(nullptr);
  // Set before the slot publishes the daemon, so that every call holding
  // it sees it.
  gp_daemon_instance = fresh;
  slot().exchange(fresh);
  return 0;
}

int64_t fp_openHal() {
  std::lock_guard<std::mutex> life(slot().lifetime());
  fpInstanceSlot::Hold daemon = slot().hold();
  if (daemon == nullptr) {
    FP_LOGE("daemon_hal_instance is not initilized");
    return 0;
  }
  const int64_t r = daemon->open_hal();
  if (r == 0) {
    FP_LOGD("fp_openHal return 0, fpdtactra suiside");
    daemon.reset();
    slot().exchange(nullptr);
  }
  FP_LOGD("fp_openHal ret = %ld", static_cast<long>(r));
  return r;
}

int fp_closeHal() {
  FP_LOGD("fp_closeHal delete daemon_hal_instance ");
  std::lock_guard<std::mutex> life(slot().lifetime());
  slot().exchange(nullptr);
  FP_LOGD("fp_closeHal finished");
  return 0;
}

int factory_init() {
  fp_init();
  g_hal_normal_mode = 0;
  if (fp_openHal() == 0) return -1;
  usleep(50 * 1000);
  return 0;
}

int factory_exit() { return fp_closeHal(); }

int fp_set_extension_status(int status) {
  g_hal_normal_mode = status;
  return status;
}

int fp_service_control(int tag, int value) {
  NEED_INSTANCE(-19);
  return daemon->service_control(tag, value);
}

int fp_getEnrolledFids(int *fids, int capacity, int *count) {
  if (fids == nullptr || count == nullptr || capacity <= 0) {
    FP_LOGE("fp_getEnrolledFids para error");
    return -22;
  }
  NEED_INSTANCE(-19);
  return daemon->get_enrolled_fids(fids, capacity, count);
}

int finger_detect_async(void (*cb)(int)) {
  FP_LOGD("finger_detect_async test invoked");
  NEED_INSTANCE(-19);
  return daemon->finger_detect(cb) != 0 ? -1 : 0;
}

int finger_detect() {
  const int r = fp_service_control(112, 0);
  FP_LOGD("finger_detect result = %d", r);
  return r != 0 ? -1 : 0;
}

int capture_image_test_sync(int value) {
  FP_LOGD("capture_image_test_sync invoked");
  const int r = fp_service_control(113, value);
  FP_LOGD("capture_image_test_sync ret = %d\n", r);
  return r;
}

int deadpixel_test() { return simple_test("deadpixel_test", 110); }
int interrupt_test() { return simple_test("interrupt_test", 111); }
int spi_test() { return simple_test("spi_test", 111); }

int get_hw_id() {
  FP_LOGD("get_hw_id invoked");
  const int r = fp_service_control(114, 0);
  FP_LOGD("get_hw_id ret = %d\n", r);
  return r == -22 ? 0 : r;
}

int check_hw_id() {
  const int id = get_hw_id();
  FP_LOGD("check_hw_id result = %d", id);
  return id <= 0 ? -22 : 0;
}

int push_gain_shift_pixctl(int gain, int shift, int pixctl, char *buf, int buf_size) {
  if (buf == nullptr || buf_size <= 0) {
    FP_LOGE("push_gain_shift_pixctl para error");
    return -22;
  }
  NEED_INSTANCE(-19);
  return daemon->push_gain_shift_pixctl(gain, shift, pixctl, buf, buf_size);
}

int rename_hal_module_id(const char *id) {
  if (id == nullptr || (HMI.id != nullptr && strcmp(HMI.id, id) == 0)) return 0;
  FP_LOGD("hal old name:%s,new name %s", HMI.id, id);
  HMI.id = id;
  return 0;
}
