// The capacitive sensor's navigation loop: finger waits for navigation and
// the relative-movement queries that feed the gesture recogniser.
#define FP_LOG_UNIT "fp_sensor_capacity "

#include <stdlib.h>
#include <unistd.h>

#include <limits>

#include "fpGpioHal_base.h"
#include "fpTa_commandprocessor.h"
#include "fpTa_entryproxy.h"
#include "fp_config.h"
#include "fp_log.h"
#include "fp_nav.h"
#include "fp_sensor_capacity.h"

namespace {

constexpr int kStopped = -2016;
constexpr int kScreenOn = 2018;
constexpr int kWaitModeNavigation = 2;
constexpr int kRegNavigationStatus = 0x1C;
constexpr useconds_t kLoopPauseUs = 10000;
// Movement is reported at most once per this many milliseconds.
constexpr int64_t kMoveBatchMs = 4;

int clamped(int64_t v) {
  if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

}  // namespace

bool tactraCapacity::nav_screen_off() {
  return get_fp_config_feature_disable_nav_if_screen_off() && gpio->get_screen_status() == 0;
}

int tactraCapacity::NavWaitFingerDown() {
  for (;;) {
    reset_chip();
    if (processor->send_cmd_one_par(TCI_FP_CMD_WAIT_FOR_FINGER, kWaitModeNavigation) != 0) {
      FP_LOGE("send TCI_FP_CMD_WAIT_FINGER_DOWN error!");
      return -2;
    }
    const int r = gpio->WaitForGpioIrq();
    if (r == kScreenOn) continue;
    if (r == kStopped) return kStopped;
    if (!interrupt_genuine(kRegNavigationStatus)) continue;
    if (processor->send_cmd_no_payload(TCI_FP_CMD_CHECK_FINGER_PRESENT) != 0) {
      FP_LOGE("nav_wait_for_finger_dwon send cmd error: TCI_FP_CMD_CHECK_FINGER_PRESENT");
      return -2;
    }
    if (processor->processCheckFingerPresentRsp(PRESENT_NAVIGATION) == 0) return 0;
  }
}

int tactraCapacity::NavWaitScreenOn() {
  if (!get_fp_config_feature_disable_nav_if_screen_off()) return 0;
  proxy->deep_sleep();
  gpio->EnableSPICLK();
  const int r = gpio->WaitForGpioIrq();
  gpio->DisableSPICLK();
  return r;
}

int tactraCapacity::nav_loop() {
  for (;;) {
    if (nav_screen_off()) {
      FP_LOGI("%s: screen OFF detected", __PRETTY_FUNCTION__);
      NavWaitScreenOn();
    }
    usleep(kLoopPauseUs);
    int r = CaptureWaitFingerUp();
    if (r == kStopped) {
      FP_LOGD("CaptureWaitFingerUp be stopped!!!");
      return r;
    }
    if (r != 0) {
      FP_LOGE("CaptureWaitFingerUp error:%d", r);
      return r;
    }
    bool need_finger = true;
    bool first_query = false;
    int64_t sum_x = 0, sum_y = 0;
    int x = 0, y = 0;
    for (;;) {
      if (need_finger) {
        init_enhanced_navi_setting();
        r = NavWaitFingerDown();
        if (r != 0) return r;
        process_navi_event(0, 0, NAVI_FINGER_DOWN, gpio);
        nav_time_update(get_jiffiess_ms());
        need_finger = false;
        first_query = true;
      }
      if (nav_screen_off()) break;
      if (proxy->get_stop_status()) {
        FP_LOGD("Gpio high has reorted already, so we break here.");
        return kStopped;
      }
      int nx = 0, ny = 0, lifted = 0;
      if (processor->constructRelCoordsCmd(first_query ? 1 : 0) == 0 && processor->sendCmd() == 0 &&
          processor->processGetRelCoordsRsp(&nx, &ny, &lifted) == 0) {
        x = nx;
        y = ny;
      } else {
        lifted = 0;
      }
      first_query = false;
      if (lifted != 0) {
        process_navi_event(0, 0, NAVI_FINGER_UP, gpio);
        nav_time_update(0);
        sum_x = sum_y = 0;
        need_finger = true;
      }
      sum_x += x;
      sum_y += y;
      const uint64_t now = get_jiffiess_ms();
      if (llabs(static_cast<int64_t>(now - nav_time_get())) <= kMoveBatchMs) continue;
      // After a lift this reports the last movement too (nav_time is 0).
      process_navi_event(clamped(sum_x), clamped(sum_y), NAVI_MOVE, gpio);
      nav_time_update(now);
      sum_x = sum_y = 0;
    }
  }
}
