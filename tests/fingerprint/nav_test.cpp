// The navigation gesture recogniser: touches, moves and releases at chosen
// moments turn into the key presses of the configured gestures.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "fpGpioHal_base.h"
#include "fpTa_entryproxy.h"
#include "fp_config.h"
#include "fp_nav.h"
#include "fp_nav_test_hooks.h"
#include "fp_test_support.h"

namespace {

using Keys = std::vector<std::pair<int, int>>;

// A device-driver object that records the key presses it is given.
class KeyRecorder : public fpGpioHalBase {
 public:
  int click_key(unsigned code, int value) override {
    std::lock_guard<std::mutex> lock(mutex_);
    keys_.emplace_back(static_cast<int>(code), value);
    changed_.notify_all();
    return 0;
  }
  Keys keys() {
    std::lock_guard<std::mutex> lock(mutex_);
    return keys_;
  }
  // Waits (within a safety limit) until count presses have arrived.
  bool waitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return keys_.size() >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  Keys keys_;
};

std::atomic<uint64_t> g_now{0};
uint64_t testClock() { return g_now; }

// One event at a moment (ms after the start).
struct Event {
  uint64_t at;
  int type;
  int x = 0, y = 0;
};
constexpr int D = NAVI_FINGER_DOWN, U = NAVI_FINGER_UP, M = NAVI_MOVE;

// gKeys indexes: left, right, up, down, click, long press, double click.
constexpr int32_t kLeft = KEY_LEFT, kRight = KEY_RIGHT, kUp = KEY_UP, kDown = KEY_DOWN, kClick = KEY_ENTER,
                  kLong = KEY_MENU, kDouble = KEY_BACK;

class Navigation : public ::testing::Test {
 protected:
  void SetUp() override {
    fp_nav_test::setClock(testClock);
    fp_nav_test::reset();
    g_now = kStart;
  }
  void TearDown() override {
    fp_nav_test::reset();
    fp_nav_test::setClock(nullptr);
    for (int32_t &k : gKeys) k = 0;
    gesture_config = {};
    static const int32_t kDefaults[11] = {500, 300, 2, 2, 2, 2, 2, 2, 8, 8, 1};
    std::copy(kDefaults, kDefaults + 11, gesture_config_adjust);
  }
  // The keys and thresholds, and the gestures they make active (as the
  // proxy decides them at open).
  void configure(const std::vector<int32_t> &keys, int timer_mode) {
    std::fill(gKeys, gKeys + 7, 0);
    std::copy(keys.begin(), keys.end(), gKeys);
    const bool horizontal = gKeys[0] != 0 || gKeys[1] != 0, vertical = gKeys[2] != 0 || gKeys[3] != 0;
    gesture_config.enable_direction = horizontal || vertical;
    gesture_config.enable_long_press = gKeys[5] != 0;
    gesture_config.enable_double_click = gKeys[6] != 0;
    gesture_config.enable_click = gKeys[4] != 0;
    gesture_config.enable_both_axes = horizontal && vertical;
    const int32_t adjust[11] = {500, 300, 2, 2, 2, 2, 2, 2, 8, 8, timer_mode};
    std::copy(adjust, adjust + 11, gesture_config_adjust);
  }
  void feed(const std::vector<Event> &events, fpGpioHalBase *hal = nullptr) {
    for (const Event &e : events) {
      g_now = kStart + e.at;
      if (e.type == D) init_enhanced_navi_setting();
      process_navi_event(e.x, e.y, e.type, hal != nullptr ? hal : &hal_);
    }
  }

  static constexpr uint64_t kStart = 1000000;
  KeyRecorder hal_;
};

Keys pressed(int32_t key) { return {{key, 1}, {key, 0}}; }

TEST_F(Navigation, GesturesGiveTheirKeys) {
  const int32_t four[] = {kLeft, kRight, kUp, kDown};
  const struct {
    const char *what;
    std::vector<int32_t> keys;
    std::vector<Event> events;
    Keys expected;
  } cases[] = {
      {"lone click held with the finger", {0, 0, 0, 0, kClick}, {{0, D}}, {{kClick, 1}}},
      {"lone click released with it", {0, 0, 0, 0, kClick}, {{0, D}, {80, U}}, pressed(kClick)},
      {"long press once", {0, 0, 0, 0, kClick, kLong}, {{0, D}, {499, M}, {500, M}, {600, M}, {700, U}},
       pressed(kLong)},
      {"right swipe", {four[0], four[1], four[2], four[3]}, {{0, D}, {10, M, 6, 1}, {20, M, 5, 0}, {30, M, 7, 2}, {40, U}},
       pressed(kRight)},
      {"left swipe", {four[0], four[1], four[2], four[3]}, {{0, D}, {10, M, -6, 1}, {20, M, -5, 0}, {30, M, -7, 2}, {40, U}},
       pressed(kLeft)},
      {"up swipe", {four[0], four[1], four[2], four[3]}, {{0, D}, {10, M, 1, 6}, {20, M, 0, 5}, {30, M, 2, 7}, {40, U}},
       pressed(kUp)},
      {"down swipe", {four[0], four[1], four[2], four[3]}, {{0, D}, {10, M, 1, -6}, {20, M, 0, -5}, {30, M, 2, -7}, {40, U}},
       pressed(kDown)},
      {"vertical swipe with horizontal keys only", {kLeft, kRight},
       {{0, D}, {10, M, 0, 6}, {20, M, 0, 6}, {30, M, 0, 6}, {40, M, 0, 6}, {50, M, 0, 6}, {60, U}}, {}},
      {"a long stroke of one move is unclear", {four[0], four[1], four[2], four[3]},
       {{0, D}, {10, M, 0, -9}, {20, U}}, {}},
      {"equal counts decide by distance", {four[0], four[1], four[2], four[3]},
       {{0, D}, {10, M, 5, 1}, {20, M, 1, 3}, {30, M, 4, 1}, {40, M, 1, 2}, {50, U}}, pressed(kRight)},
      {"still finger held past 200 s: the next event is dropped", {0, 0, 0, 0, kClick, kLong},
       {{0, D}, {201000, M}, {201500, U}}, pressed(kClick)},
      {"a finger that moved far is not dropped", {0, 0, 0, 0, kClick, kLong},
       {{0, D}, {10, M, 20, 0}, {201000, M}, {201500, U}}, pressed(kLong)},
  };
  for (const auto &c : cases) {
    fp_nav_test::reset();
    KeyRecorder hal;
    configure(c.keys, 0);
    feed(c.events, &hal);
    EXPECT_EQ(hal.keys(), c.expected) << c.what;
  }
}

TEST_F(Navigation, DelayedClickAndDoubleClick) {
  SKIP_FIRING_UNDER_TSAN();
  configure({0, 0, 0, 0, kClick, 0, kDouble}, 1);
  // One tap: the click comes from the timer, 301 ms after the release.
  feed({{0, D}, {50, U}});
  EXPECT_TRUE(hal_.keys().empty());
  ASSERT_TRUE(hal_.waitFor(2));
  EXPECT_EQ(hal_.keys(), pressed(kClick));
  // Two taps within 300 ms: only the double click; the timer's click is
  // withdrawn, so the next single tap's click follows it directly.
  feed({{1000, D}, {1050, U}, {1200, D}, {1250, U}});
  EXPECT_EQ(hal_.keys(), (Keys{{kClick, 1}, {kClick, 0}, {kDouble, 1}, {kDouble, 0}}));
  feed({{5000, D}, {5050, U}});
  ASSERT_TRUE(hal_.waitFor(6));
  EXPECT_EQ(hal_.keys(), (Keys{{kClick, 1}, {kClick, 0}, {kDouble, 1}, {kDouble, 0}, {kClick, 1}, {kClick, 0}}));
}

TEST_F(Navigation, ImmediateClickWithDoubleClickInactive) {
  configure({0, 0, 0, 0, kClick, kLong, 0}, 0);
  feed({{0, D}, {100, U}, {200, D}, {300, U}});
  EXPECT_EQ(hal_.keys(), (Keys{{kClick, 1}, {kClick, 0}, {kClick, 1}, {kClick, 0}}));
}

TEST_F(Navigation, KeySwitchAndReport) {
  const std::pair<int, int> cases[] = {{103, 6}, {108, 7}, {106, 8}, {105, 9}, {28, 10}, {1, 0}};
  for (const auto &c : cases) EXPECT_EQ(nav_key_switch(c.first), c.second) << c.first;
  EXPECT_EQ(report_key_event(KEY_HOME, &hal_), 0);
  EXPECT_EQ(hal_.keys(), pressed(KEY_HOME));
  EXPECT_EQ(report_key_event(KEY_HOME, nullptr), -22);
  nav_time_update(1234);
  EXPECT_EQ(nav_time_get(), 1234u);
}

}  // namespace
