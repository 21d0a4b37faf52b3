// The navigation gesture recogniser.
#define FP_LOG_UNIT "fp_nav "

#include "fp_nav.h"

#include <stdlib.h>
#include <sys/time.h>

#include <atomic>
#include <limits>
#include <mutex>

#include "fpGpioHal_base.h"
#include "fpTa_entryproxy.h"
#include "fp_config.h"
#include "fp_log.h"
#include "fp_nav_test_hooks.h"
#include "fp_timer.h"

namespace {

enum moving_state { kTouched = 0, kLongPressed = 1, kMoving = 2, kTouchedNoMove = 3 };

// gesture_config_adjust indexes.
enum {
  kLongPressTime = 0,
  kDoubleClickTime = 1,
  kUpMoves = 2,
  kDownMoves = 3,
  kLeftMoves = 4,
  kRightMoves = 5,
  kHorizontalCount = 6,
  kVerticalCount = 7,
  kHorizontalDistance = 8,
  kVerticalDistance = 9,
  kTimerMode = 10,
};
// gKeys indexes.
enum { kKeyLeft = 0, kKeyRight = 1, kKeyUp = 2, kKeyDown = 3, kKeyClick = 4, kKeyLongPress = 5, kKeyDoubleClick = 6 };

constexpr int64_t kFarTouchDistance = 100;  // squared
constexpr uint64_t kFarTouchSeconds = 200;

struct navi_state_t {
  uint64_t long_press_ms;
  uint64_t touch_time;
  uint64_t leave_time;  // a single click waiting for a second tap (0: none)
  int32_t moving_key;
  uint32_t thresholds[8];  // gesture_config_adjust[2..9] at the last touch
  uint32_t right_cnt, left_cnt, up_cnt, down_cnt;
  uint64_t dclick_ms;
  int32_t x_col, y_col;
  uint32_t x_count, y_count;
  int32_t immoving_count, moving_count;
};

struct far_touch_t {
  uint64_t start_s;  // 0: not tracking
  int64_t x, y;
};

std::mutex g_mutex;  // everything below but nav_time and the clock
navi_state_t g_state;
far_touch_t g_far;
fp_timer *g_click_timer;   // made once in timer mode, never freed
bool g_click_pending;      // the timer is armed for a single click
fpGpioHalBase *g_target;   // where the timer's click goes
std::atomic<uint64_t> g_nav_time{0};
std::atomic<uint64_t (*)()> g_clock{nullptr};

uint32_t threshold(int adjust_index) { return g_state.thresholds[adjust_index - kUpMoves]; }

// Milliseconds from since to now; negative when the clock went back.
int64_t elapsed(uint64_t now, uint64_t since) { return static_cast<int64_t>(now - since); }

int32_t saturated_add(int32_t a, int32_t b) {
  const int64_t s = static_cast<int64_t>(a) + b;
  if (s > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (s < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(s);
}

void press(fpGpioHalBase *hal, int32_t code, int value) { hal->click_key(static_cast<unsigned>(code), value); }

void press_release(fpGpioHalBase *hal, int32_t code) {
  press(hal, code, 1);
  press(hal, code, 0);
}

bool timer_mode() { return gesture_config_adjust[kTimerMode] == 1; }
bool timer_usable() { return g_click_timer != nullptr && g_click_timer->get_state() != 0; }

bool click_only() {
  return gesture_config.enable_click != 0 && gesture_config.enable_direction == 0 &&
         gesture_config.enable_double_click == 0 && gesture_config.enable_long_press == 0;
}

void disarm_click() {
  g_click_pending = false;
  if (timer_usable()) g_click_timer->cancel_timer();
}

void click_timer_expired(void *) { timer_thread(sigval{}); }

void touch_down(uint64_t now, fpGpioHalBase *hal) {
  navi_state_t &s = g_state;
  s.touch_time = now;
  s.moving_key = gesture_config.enable_direction != 0 ? kTouchedNoMove : kTouched;
  s.right_cnt = s.left_cnt = s.up_cnt = s.down_cnt = 0;
  s.x_col = s.y_col = 0;
  s.x_count = s.y_count = 0;
  s.immoving_count = s.moving_count = 0;
  for (int i = 0; i < 8; ++i) s.thresholds[i] = static_cast<uint32_t>(gesture_config_adjust[kUpMoves + i]);
  // A lone click key is held while the finger is.
  if (click_only() && gesture_config_adjust[kTimerMode] == 0) press(hal, gKeys[kKeyClick], 1);
}

void move(int x, int y, uint64_t now, fpGpioHalBase *hal) {
  navi_state_t &s = g_state;
  if (s.moving_key == kTouchedNoMove) s.moving_key = kTouched;
  if (gesture_config.enable_long_press != 0 && s.moving_key == kTouched &&
      elapsed(now, s.touch_time) >= static_cast<int64_t>(s.long_press_ms)) {
    press_release(hal, gKeys[kKeyLongPress]);
    s.moving_key = kLongPressed;
    return;
  }
  if (gesture_config.enable_direction == 0 || s.moving_key == kLongPressed) return;
  if (x == 0 && y == 0) {
    ++s.immoving_count;
    return;
  }
  ++s.moving_count;
  const int64_t ax = llabs(x), ay = llabs(y);
  if (ax > ay) ++s.x_count;
  if (ay > ax) ++s.y_count;
  if (x > 0)
    ++s.right_cnt;
  else
    ++s.left_cnt;
  if (y > 0)
    ++s.up_cnt;
  else
    ++s.down_cnt;
  s.x_col = saturated_add(s.x_col, x);
  s.y_col = saturated_add(s.y_col, y);
  if (s.right_cnt >= threshold(kRightMoves) || s.left_cnt >= threshold(kLeftMoves) ||
      s.up_cnt >= threshold(kUpMoves) || s.down_cnt >= threshold(kDownMoves)) {
    s.moving_key = kMoving;
    FP_LOGD("switch to moving mode\n");
  }
}

void report_horizontal(fpGpioHalBase *hal) {
  const int32_t key = g_state.x_col > 0 ? gKeys[kKeyRight] : g_state.x_col < 0 ? gKeys[kKeyLeft] : 0;
  if (key != 0) press_release(hal, key);
}

void report_vertical(fpGpioHalBase *hal) {
  const int32_t key = g_state.y_col > 0 ? gKeys[kKeyUp] : g_state.y_col < 0 ? gKeys[kKeyDown] : 0;
  if (key != 0) press_release(hal, key);
}

// Both axes: the direction that dominated the moves, decided in the steps
// below; a stroke that is neither reports nothing.
void report_dominant(fpGpioHalBase *hal) {
  const navi_state_t &s = g_state;
  const uint32_t xc = s.x_count, yc = s.y_count, tx = threshold(kHorizontalCount), ty = threshold(kVerticalCount);
  const int64_t ax = llabs(s.x_col), ay = llabs(s.y_col);
  enum { kByDistance, kByVerticalCount, kByCounts } step;
  if (xc == yc || s.moving_count > 4) {
    step = kByDistance;
  } else if (xc == yc + 1) {
    step = kByVerticalCount;
  } else if (xc >= tx) {
    report_horizontal(hal);
    return;
  } else {
    step = yc == xc + 1 ? kByCounts : kByVerticalCount;
  }
  if (step == kByVerticalCount) {
    if (yc >= ty) {
      report_vertical(hal);
      return;
    }
    step = kByDistance;
  }
  if (step == kByDistance) {
    if (ax > ay && xc >= tx) {
      report_horizontal(hal);
      return;
    }
  }
  if (ax < ay && yc >= ty)
    report_vertical(hal);
  else if (xc > yc && xc >= tx)
    report_horizontal(hal);
  else if (xc < yc && yc >= ty)
    report_vertical(hal);
  else
    FP_LOGD("direction unclear: x_count %u, y_count %u, x_col %d, y_col %d", xc, yc, s.x_col, s.y_col);
}

void direction_release(fpGpioHalBase *hal) {
  if (timer_mode()) disarm_click();
  if (gesture_config.enable_both_axes != 0) {
    report_dominant(hal);
  } else {
    if (g_state.y_count >= threshold(kVerticalCount) && (gKeys[kKeyUp] != 0 || gKeys[kKeyDown] != 0))
      report_vertical(hal);
    if (g_state.x_count >= threshold(kHorizontalCount) && (gKeys[kKeyLeft] != 0 || gKeys[kKeyRight] != 0))
      report_horizontal(hal);
  }
  g_state.leave_time = 0;
}

void finger_up(uint64_t now, fpGpioHalBase *hal) {
  navi_state_t &s = g_state;
  const bool touched = s.moving_key == kTouched || s.moving_key == kTouchedNoMove;
  if (s.leave_time == 0 && touched && s.moving_count >= 1 &&
      (llabs(s.x_col) >= threshold(kHorizontalDistance) || llabs(s.y_col) >= threshold(kVerticalDistance))) {
    s.moving_key = kMoving;
    FP_LOGD("recheck moving_key\n");
  }
  if (s.moving_key == kLongPressed) return;
  if (s.moving_key == kMoving) {
    direction_release(hal);
    return;
  }
  const int64_t since_leave = elapsed(now, s.leave_time);
  if (gesture_config.enable_click != 0 && since_leave > static_cast<int64_t>(s.dclick_ms)) {
    if (timer_mode()) {
      if (timer_usable() && g_click_timer->start_timer(static_cast<int>(s.dclick_ms) + 1) == 0) g_click_pending = true;
    } else {
      if (!click_only()) press(hal, gKeys[kKeyClick], 1);
      press(hal, gKeys[kKeyClick], 0);
    }
    s.leave_time = gesture_config.enable_double_click != 0 ? now : 0;
  } else if (s.moving_key == kTouched && gesture_config.enable_double_click != 0 &&
             since_leave <= static_cast<int64_t>(s.dclick_ms)) {
    if (timer_mode()) disarm_click();
    FP_LOGD("double click detected");
    press_release(hal, gKeys[kKeyDoubleClick]);
    s.leave_time = 0;
  }
}

}  // namespace

uint64_t get_jiffiess_ms() {
  uint64_t (*clock)() = g_clock.load();
  if (clock != nullptr) return clock();
  timeval now;
  gettimeofday(&now, nullptr);
  return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_usec) / 1000;
}

void nav_time_update(uint64_t ms) { g_nav_time = ms; }
uint64_t nav_time_get() { return g_nav_time; }

void init_enhanced_navi_setting() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_state.long_press_ms =
      gesture_config.enable_long_press != 0 ? static_cast<uint64_t>(gesture_config_adjust[kLongPressTime]) : 0;
  if (gesture_config.enable_double_click != 0)
    g_state.dclick_ms = static_cast<uint64_t>(gesture_config_adjust[kDoubleClickTime]);
}

namespace {

void dispatch_locked(int x, int y, int type, fpGpioHalBase *hal) {
  if (hal == nullptr) return;
  const uint64_t now = get_jiffiess_ms();
  switch (type) {
    case NAVI_FINGER_DOWN:
      FP_LOGD("touch down");
      touch_down(now, hal);
      break;
    case NAVI_MOVE:
      FP_LOGD("move x:%d, y:%d", x, y);
      move(x, y, now, hal);
      break;
    case NAVI_FINGER_UP:
      FP_LOGD("touch up");
      finger_up(now, hal);
      break;
    default:
      break;
  }
}

}  // namespace

void dispatch_move_event(int x, int y, int type, fpGpioHalBase *hal) {
  std::lock_guard<std::mutex> lock(g_mutex);
  dispatch_locked(x, y, type, hal);
}

void process_navi_event(int x, int y, int type, fpGpioHalBase *hal) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (timer_mode() && g_click_timer == nullptr) {
    g_click_timer = new fp_timer();
    g_click_timer->set_handler(nullptr, click_timer_expired);
    if (g_click_timer->get_state() == 0) FP_LOGE("fail to timer_create");
  }
  g_target = hal;
  const uint64_t now_s = get_jiffiess_ms() / 1000;
  if (type == NAVI_FINGER_DOWN) g_far = {now_s, 0, 0};
  if (g_far.start_s != 0) {
    g_far.x += x;
    g_far.y += y;
    const bool far = llabs(g_far.x) > kFarTouchDistance || llabs(g_far.y) > kFarTouchDistance ||
                     g_far.x * g_far.x + g_far.y * g_far.y > kFarTouchDistance;
    if (far) {
      g_far.start_s = 0;
    } else if (elapsed(now_s, g_far.start_s) > static_cast<int64_t>(kFarTouchSeconds)) {
      g_far.start_s = 0;
      FP_LOGD("finger held for more than %d s, event dropped", static_cast<int>(kFarTouchSeconds));
      return;
    }
  }
  dispatch_locked(x, y, type, hal);
}

void timer_thread(sigval) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_click_pending || g_target == nullptr) return;
  g_click_pending = false;
  FP_LOGD("click timer expired");
  press_release(g_target, gKeys[kKeyClick]);
  g_state.leave_time = 0;
}

void navi_release_hal(fpGpioHalBase *hal) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_target != hal) return;
  disarm_click();
  g_target = nullptr;
}

int report_key_event(int keycode, fpGpioHalBase *hal) {
  if (hal == nullptr) return -22;
  press_release(hal, keycode);
  return 0;
}

int nav_key_switch(int keycode) {
  static const struct {
    int keycode;
    int event;
  } kEvents[] = {{103, TACTRA_KEY_UP}, {108, TACTRA_KEY_DOWN}, {106, TACTRA_KEY_RIGHT}, {105, TACTRA_KEY_LEFT},
                 {28, TACTRA_KEY_CLICK}};
  for (const auto &e : kEvents)
    if (e.keycode == keycode) return e.event;
  FP_LOGE("keycode:%d unknow!", keycode);
  return 0;
}

namespace fp_nav_test {

void setClock(uint64_t (*now_ms)()) { g_clock = now_ms; }

void reset() {
  std::lock_guard<std::mutex> lock(g_mutex);
  disarm_click();
  g_state = {};
  g_far = {};
  g_target = nullptr;
  g_nav_time = 0;
}

}  // namespace fp_nav_test
