// The device-driver object of this product.
#define FP_LOG_UNIT " fpGpioHal_android "

#include "fpGpioHal_android.h"

#include <device_nodes.h>
#include <device_paths.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <tactra_driver.h>
#include <unistd.h>

#include "fpTa_commandprocessor.h"
#include "fpTa_entryproxy.h"
#include "fp_config.h"
#include "fp_input.h"
#include "fp_log.h"
#include "fp_nav.h"
#include "screen_monitor.h"

const char kDevFile[] = "/dev/tactra";

namespace {

constexpr int kStopped = -2016;
constexpr int kScreenOn = 2018;
constexpr int kPollStopped = -4;
constexpr int kPollNothing = -11;
constexpr int kPollScreen = 11;
constexpr int kRegCaptureStatus = 0x18;
constexpr unsigned kMaxFaeInfo = 0xFF;
constexpr char kBlankFile[] = "/sys/class/graphics/fb0/show_blank_event";
constexpr char kPanelOff[] = "panel_power_on = 0";
constexpr size_t kBlankLine = sizeof kPanelOff - 1;

}  // namespace

fpGpioHalAndroid::fpGpioHalAndroid(fpTaEntryProxy *proxy) : fpGpioHalBase(proxy) {
  file_descriptor_ = device_nodes().open(kDevFile, O_RDWR | O_CLOEXEC);
  if (file_descriptor_ < 0)
    FP_LOGE("open %s failed file_descriptor_:%d, errno:%d, reason:%s", kDevFile, file_descriptor_, errno,
            strerror(errno));
  request(TACTRA_IOC_REMOVE);
  request(TACTRA_IOC_REQUEST_8);
}

fpGpioHalAndroid::~fpGpioHalAndroid() {
  navi_release_hal(this);
  delete input;
  delete monitor;
  if (file_descriptor_ >= 0) device_nodes().close(file_descriptor_);
}

int fpGpioHalAndroid::request(unsigned long number, int32_t value) {
  int32_t arg = value;
  return device_nodes().ioctl(file_descriptor_, number, &arg);
}

int fpGpioHalAndroid::IOCtrlInit() {
  int r = request(TACTRA_IOC_INIT);
  if (r < 0) {
    FP_LOGE("TACTRA_IOC_INIT failed:%d, errno:%d", r, errno);
    return r;
  }
  r = request(TACTRA_IOC_ENABLE_IRQ);
  if (r < 0) FP_LOGE("TACTRA_IOC_ENABLE_IRQ failed:%d, errno:%d", r, errno);
  return r;
}

int fpGpioHalAndroid::ChipGpioReset() { return request(TACTRA_IOC_RESET); }
int fpGpioHalAndroid::DisableSPICLK() { return request(TACTRA_IOC_DISABLE_SPI_CLK); }
int fpGpioHalAndroid::EnableSPICLK() { return request(TACTRA_IOC_ENABLE_SPI_CLK); }
int fpGpioHalAndroid::Remove() { return request(TACTRA_IOC_REMOVE); }
int fpGpioHalAndroid::SetCPUBoost(bool) { return -22; }
int fpGpioHalAndroid::CPUBoostInit() { return -22; }

int fpGpioHalAndroid::UpdateDriverSn(int sn) {
  request(TACTRA_IOC_UPDATE_DRIVER_SN, sn);
  return 0;
}

void fpGpioHalAndroid::EnableRportBlankOn() {
  request(TACTRA_IOC_ENABLE_REPORT_BLANK, get_fp_config_feature_disable_nav_if_screen_off() ? 1 : 0);
}

int fpGpioHalAndroid::CancelWaitFingerDown() {
  request(TACTRA_IOC_CANCEL_POLL);
  return fpGpioHalBase::CancelWaitFingerDown();
}

int fpGpioHalAndroid::Copy_fae_info_to_driver(unsigned n, void *arg) {
  if (n > kMaxFaeInfo) return -22;
  const int r = device_nodes().ioctl(file_descriptor_, TACTRA_IOC_FAE_INFO | n, arg);
  FP_LOGD("copy fae info to driver result:%d", r);
  return r;
}

int fpGpioHalAndroid::NavigationKeyReport(tactra_key_event e, int value) {
  if (e < TACTRA_KEY_UP || e > TACTRA_KEY_CLICK) FP_LOGE("Nav event error!:%d", static_cast<int>(e));
  tactra_nav_key_report report = {static_cast<int32_t>(e), value};
  device_nodes().ioctl(file_descriptor_, TACTRA_IOC_NAV_KEY_REPORT, &report);
  return 0;
}

bool fpGpioHalAndroid::interrupt_level() {
  if (get_fp_config_feature_interrupt_status_reg() && proxy != nullptr && proxy->get_processor() != nullptr) {
    int value = 0;
    if (proxy->get_processor()->read_register(kRegCaptureStatus, &value) == 0) return (value & 1) != 0;
  }
  int32_t level = 0;
  if (device_nodes().ioctl(file_descriptor_, TACTRA_IOC_GET_INT_VAL, &level) != 0) return false;
  return level != 0;
}

int fpGpioHalAndroid::WaitForGpioIrq() {
  LockPollMutex();
  if (proxy != nullptr && proxy->get_stop_status()) {
    UnLockPollMutex();
    FP_LOGD("WaitForGpioIrq already has been stoped!!");
    return kStopped;
  }
  request(TACTRA_IOC_ENABLE_IRQ);
  if (interrupt_level()) {
    UnLockPollMutex();
    return 0;
  }
  const int r = IrqPoll();
  switch (r) {
    case kPollNothing:
      return 0;
    case kPollStopped:
      FP_LOGD("user cancel!!");
      return kStopped;
    case kPollScreen:
      FP_LOGD("get fb power on!!");
      return kScreenOn;
    default:
      return r;
  }
}

int fpGpioHalAndroid::IrqPoll() {
  pollfd fds[3] = {
      {file_descriptor_, POLLIN | POLLERR | POLLHUP, 0},
      {cancel_fds[0], POLLIN, 0},
      {-1, POLLIN, 0},
  };
  nfds_t count = 2;
  if (monitor != nullptr) {
    monitor->clear_screen_state_change_event();
    fds[2].fd = monitor->get_notify_change_fd();
    count = 3;
  }
  DisableSPICLK();
  UnLockPollMutex();
  int r;
  // A signal is not a cancel: only the pipe and the driver cancel a wait.
  do {
    r = device_nodes().poll(fds, count, -1);
  } while (r < 0 && errno == EINTR);
  const int err = errno;
  EnableSPICLK();
  if (r < 0) {
    FP_LOGE(" IrqPoll error!!");
    return -err;
  }
  if ((fds[0].revents & POLLERR) != 0 || (fds[1].revents & POLLIN) != 0) {
    FP_LOGI("IrqPoll be stopped!");
    return kPollStopped;
  }
  if (r == 0) return kPollNothing;
  if ((fds[0].revents & POLLHUP) != 0 || (fds[2].revents & POLLIN) != 0) return kPollScreen;
  return 0;
}

int fpGpioHalAndroid::click_key(unsigned code, int value) {
  std::lock_guard<std::mutex> lock(input_mutex);
  if (input == nullptr) input = new fpInput();
  if (get_fp_config_feature_donot_rpt_nav_evt_if_no_fid() && proxy != nullptr &&
      proxy->get_cached_enroll_fid_cnt() == 0) {
    FP_LOGD("no fid enrolled, do not report nav evt");
    return 0;
  }
  return input->click_key(this, static_cast<int32_t>(code), value);
}

int fpGpioHalAndroid::get_screen_status() {
  if (monitor != nullptr) return monitor->get_screen_state();
  FILE *f = fopen(device_paths::resolve(kBlankFile).c_str(), "re");
  if (f == nullptr) {
    FP_LOGE("screen status %s----open fb_sys error, errno:%d, reason:%s", __PRETTY_FUNCTION__, errno, strerror(errno));
    return -1;
  }
  char line[kBlankLine + 1] = {};
  if (fgets(line, sizeof line, f) == nullptr) line[0] = '\0';
  fclose(f);
  return strcmp(line, kPanelOff) == 0 ? 0 : 1;
}

int fpGpioHalAndroid::InitInputDev() {
  FP_LOGI("InitInputDev invoked");
  if (!get_fp_config_feature_navigator()) return 0;
  {
    std::lock_guard<std::mutex> lock(input_mutex);
    if (input != nullptr) return 0;
    input = new fpInput();
  }
  const char *file = fp_global_env.hooks.get_brightness_file_full_name != nullptr
                         ? fp_global_env.hooks.get_brightness_file_full_name(nullptr)
                         : nullptr;
  if (file == nullptr || monitor != nullptr) return 0;
  auto *m = new screen_monitor();
  if (m->init_screen_monitor() != 0 || m->start_monitor() != 0) {
    FP_LOGE("screen monitor unavailable, the frame-buffer blank file tells the screen state");
    delete m;
    return 0;
  }
  monitor = m;
  return 0;
}
