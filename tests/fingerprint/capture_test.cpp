// Sensor capture and the navigation loop through the TA proxy, against the
// simulated TA whose sensor raises the simulated driver's interrupt line.
#include <VSEECom_test_hooks.h>
#include <device_nodes_test_hooks.h>
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "fpTa_entryproxy.h"
#include "fp_auth_statistical.h"
#include "fp_config.h"
#include "fp_nav_test_hooks.h"
#include "fp_sensor_basic.h"
#include "ta_test_support.h"

namespace {

std::mutex g_acquired_mutex;
std::vector<int> g_acquired;

std::vector<int> acquired() {
  std::lock_guard<std::mutex> lock(g_acquired_mutex);
  return g_acquired;
}

}  // namespace

// The operation flow's report of an acquired message, recorded.
void notify_acquired_to_owner(fpTacImpl *, int code) {
  std::lock_guard<std::mutex> lock(g_acquired_mutex);
  g_acquired.push_back(code);
}

namespace {

using fp_test::commandIds;
using fp_test::ConfigValue;
using fp_test::le;
using fp_test::LogCapture;
using fp_test::TaWorld;

constexpr int kFingerDownCode = 1101;
constexpr int kFingerUpCode = 1102;

class Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int32_t &k : gKeys) k = 0;
    proxy_ = new fpTaEntryProxy(nullptr);
    ASSERT_EQ(proxy_->get_init_status(), 1);
    ASSERT_EQ(proxy_->open_hal(), kFpOpenHalToken);
    vseecom_test::clearCommands();
    std::lock_guard<std::mutex> lock(g_acquired_mutex);
    g_acquired.clear();
  }
  void TearDown() override {
    delete proxy_;
    for (int32_t &k : gKeys) k = 0;
    gesture_config = {};
  }
  // A new opened proxy (for a changed TA world) with the finger given on
  // the sensor and the command record emptied.
  void reopen(int finger) {
    delete proxy_;
    proxy_ = new fpTaEntryProxy(nullptr);
    ASSERT_EQ(proxy_->open_hal(), kFpOpenHalToken);
    vseecom_test::setFingerOnSensor(finger);
    vseecom_test::clearCommands();
  }
  // Runs op on another thread; once its interrupt wait sleeps, calls wake;
  // returns op's result.
  template <typename Op, typename Wake>
  int woken(Op op, Wake wake) {
    std::atomic<int> r{1};
    std::thread t([&] { r = op(); });
    EXPECT_TRUE(device_nodes_test::waitForSleepingPolls(1));
    wake();
    t.join();
    return r;
  }

  TaWorld world_;
  LogCapture log_;
  ConfigValue down_{"fp_config_feature_auth_hal_rptmsg_fingerdown", kFingerDownCode};
  ConfigValue up_{"fp_config_feature_auth_hal_rptmsg_fingerup", kFingerUpCode};
  fpTaEntryProxy *proxy_ = nullptr;
};

TEST_F(Capture, WaitsForTheTouchThenCaptures) {
  const int r = woken([&] { return proxy_->capture_img(2, 0, false, 0); },
                      [] { vseecom_test::setFingerOnSensor(1); });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(acquired(), (std::vector<int>{kFingerDownCode, kFingerUpCode}));
  // Presence (26, 7), the finger wait (6), the status register (29), the
  // presence answer (7) and the capture (8).
  EXPECT_EQ(commandIds(), (std::vector<uint32_t>{26, 7, 6, 29, 7, 8}));
  const auto c = vseecom_test::commands();
  EXPECT_EQ(c[2].word(4), 1u);     // wait mode 1
  EXPECT_EQ(c[3].word(4), 0x18u);  // the interrupt status register
}

TEST_F(Capture, OutcomesByStyleAndTaStatus) {
  const struct {
    const char *what;
    int finger;
    int style;
    int capture_code;  // the TA's answer to the capture (-1: not scripted)
    int result;
    std::vector<int> acquired;
    bool captured;
  } cases[] = {
      {"no finger, no wait", 0, 0, -1, -151, {}, false},
      {"finger down, no wait", 1, 0, -1, 0, {kFingerUpCode}, true},
      {"finger down with wait", 1, 2, -1, 0, {kFingerDownCode, kFingerUpCode}, true},
      {"low quality", 1, 0, 9, -8, {}, true},
      {"low quality (8)", 1, 0, 8, -8, {}, true},
      {"finger lost", 1, 0, 1, -151, {}, true},
      {"other failure", 1, 0, 5, 5, {}, true},
  };
  for (const auto &c : cases) {
    vseecom_test::setFingerOnSensor(c.finger);
    if (c.capture_code >= 0) vseecom_test::scriptAnswer(8, c.capture_code);
    {
      std::lock_guard<std::mutex> lock(g_acquired_mutex);
      g_acquired.clear();
    }
    vseecom_test::clearCommands();
    EXPECT_EQ(proxy_->capture_img(c.style, 0, false, 0), c.result) << c.what;
    EXPECT_EQ(acquired(), c.acquired) << c.what;
    const auto ids = commandIds();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 8u), c.captured ? 1 : 0) << c.what;
  }
  EXPECT_TRUE(log_.error("CaptureImageExecution error:9"));
}

TEST_F(Capture, HardwareCacStartsWithoutAFingerWait) {
  vseecom_test::TeeInfo info = vseecom_test::teeInfo();
  info.cac_mode = 0;
  vseecom_test::setTeeInfo(info);
  reopen(1);
  EXPECT_EQ(proxy_->capture_img(0, 0, false, 0), 0);
  EXPECT_EQ(commandIds(), (std::vector<uint32_t>{26, 7, 6, 8}));
  EXPECT_EQ(vseecom_test::commands()[2].word(4), 3u);
}

TEST_F(Capture, StopDuringTheFingerWaitReportsNothing) {
  const int r = woken([&] { return proxy_->capture_img(2, 0, false, 0); },
                      [&] { proxy_->set_stop_status(true); });
  EXPECT_EQ(r, -2016);
  EXPECT_TRUE(acquired().empty());
  // Every later wait ends at once until the stop is lifted.
  EXPECT_EQ(proxy_->capture_img(2, 0, false, 0), -2016);
  proxy_->set_stop_status(false);
  vseecom_test::setFingerOnSensor(1);
  EXPECT_EQ(proxy_->capture_img(2, 0, false, 0), 0);
}

TEST_F(Capture, SpuriousInterruptIsCountedAndWaitedThrough) {
  const int before = get_big_data_result()->int_exception_cnt;
  vseecom_test::scriptAnswer(29, 0, le({29, 0x10}));
  const int r = woken([&] { return proxy_->capture_img(2, 0, false, 0); },
                      [] { vseecom_test::setFingerOnSensor(1); });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(get_big_data_result()->int_exception_cnt, before + 1);
  EXPECT_TRUE(log_.error("INT EXCEPTION occurred!, reg_0x18:0x10"));
  EXPECT_EQ(commandIds(), (std::vector<uint32_t>{26, 7, 6, 29, 6, 29, 7, 8}));
}

TEST_F(Capture, FingerUpWaitByInterruptOrPolling) {
  // The upright chip signals the lift by interrupt.
  vseecom_test::setFingerOnSensor(1);
  vseecom_test::clearCommands();
  EXPECT_EQ(woken([&] { return proxy_->capture_img(1, 0, false, 0); }, [] { vseecom_test::setFingerOnSensor(0); }),
            -151);
  const auto c = vseecom_test::commands();
  ASSERT_GE(c.size(), 3u);
  EXPECT_EQ(c[2].id(), 6u);
  EXPECT_EQ(c[2].word(4), 0u);  // wait mode 0
  // Another chip looks every 10 ms.
  vseecom_test::TeeInfo info = vseecom_test::teeInfo();
  info.hardware_id = 0x1234;
  vseecom_test::setTeeInfo(info);
  reopen(1);
  std::thread lift([] {
    while (fp_test::commandIds().size() < 8) std::this_thread::yield();
    vseecom_test::setFingerOnSensor(0);
  });
  EXPECT_EQ(proxy_->capture_img(1, 0, false, 0), -151);
  lift.join();
  const auto ids = commandIds();
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 6u), 0);
}

TEST_F(Capture, FactoryCaptureCopiesAtMostTheBuffer) {
  ConfigValue raw("fp_config_feature_enable_get_img_on_release_mode", 1);
  ConfigValue chunks("fp_config_feature_limited_memory_device", 1);
  const int room = get_retrive_img_buffer_size();
  // An image that fits the callers' buffers, and one larger than them.
  for (int side : {160, 320}) {
    std::vector<uint8_t> image(side * side);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + i / 253);
    vseecom_test::setImage(side, side, 8, image);
    reopen(1);
    std::vector<uint8_t> buf(room + 16, 0xEE);
    fp_capture_image_data data = {-1, -1, buf.data()};
    EXPECT_EQ(proxy_->capture_img_tool(6, &data), 0) << side;
    const auto ids = commandIds();
    ASSERT_GE(ids.size(), 2u);
    EXPECT_EQ(std::vector<uint32_t>(ids.begin(), ids.begin() + 2), (std::vector<uint32_t>{26, 8})) << side;
    EXPECT_EQ(data.result, 0);
    const int expected = std::min<int>(room, static_cast<int>(image.size()));
    ASSERT_EQ(data.len, expected) << side;
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + expected, image.begin())) << side;
    EXPECT_EQ(buf[expected], 0xEE) << side;
  }
  EXPECT_EQ(proxy_->capture_img_tool(6, nullptr), -22);
}

TEST_F(Capture, ServiceControlChecksTheFingerOnce) {
  for (int finger : {1, 0}) {
    vseecom_test::setFingerOnSensor(finger);
    vseecom_test::clearCommands();
    EXPECT_EQ(proxy_->service_control(1000, 0), finger != 0 ? 0 : 11);
    EXPECT_EQ(commandIds(), (std::vector<uint32_t>{26, 7, 42}));
  }
  EXPECT_EQ(proxy_->service_control(1001, 0), -22);
}

// --- Navigation loop ---------------------------------------------------------------

std::atomic<uint64_t> g_now{1000000};
// Every reading of the clock moves it on by 5 ms: each coordinate query
// then reports its movement at once.
uint64_t steppingClock() { return g_now += 5; }

TEST_F(Capture, NavigationLoopTurnsASwipeIntoTheRightKey) {
  fp_nav_test::reset();
  fp_nav_test::setClock(steppingClock);
  const int32_t keys[7] = {KEY_LEFT, KEY_RIGHT, KEY_UP, KEY_DOWN, 0, 0, 0};
  std::copy(keys, keys + 7, gKeys);
  gesture_config = {};
  gesture_config.enable_direction = 1;
  gesture_config.enable_both_axes = 1;
  // Three moves, then the finger is lifted.
  for (auto m : {std::vector<uint32_t>{15, 0, 6, 1}, {15, 0, 5, 0}, {15, 0, 7, 2}, {15, 1, 0, 0}})
    vseecom_test::scriptAnswer(15, 0, vseecom_test::words({m[0], m[1], m[2], m[3]}));
  std::atomic<int> r{1};
  std::thread loop([&] { r = proxy_->nav_loop(); });
  EXPECT_TRUE(device_nodes_test::waitForSleepingPolls(1));
  vseecom_test::setFingerOnSensor(1);
  EXPECT_TRUE(device_nodes_test::waitForInputEvents(4));
  vseecom_test::setFingerOnSensor(0);
  proxy_->set_stop_status(true);
  loop.join();
  EXPECT_EQ(r, -2016);
  EXPECT_EQ(device_nodes_test::keyEvents(), (std::vector<std::pair<int, int>>{{KEY_RIGHT, 1}, {KEY_RIGHT, 0}}));
  const auto c = vseecom_test::commands();
  const auto first = std::find_if(c.begin(), c.end(), [](const auto &x) { return x.id() == 15; });
  ASSERT_NE(first, c.end());
  EXPECT_EQ(first->word(4), 1u);        // the first query of a touch
  EXPECT_EQ((first + 1)->word(4), 0u);  // then the following ones
  fp_nav_test::setClock(nullptr);
  fp_nav_test::reset();
}

TEST_F(Capture, NavigationSleepsWhileTheScreenIsOff) {
  ConfigValue off("fp_config_feature_disable_nav_if_screen_off", 1);
  world_.root().write("/sys/class/graphics/fb0/show_blank_event", "panel_power_on = 0");
  std::atomic<int> r{1};
  std::thread loop([&] { r = proxy_->nav_loop(); });
  EXPECT_TRUE(device_nodes_test::waitForSleepingPolls(1));
  EXPECT_TRUE(log_.info("screen OFF detected"));
  EXPECT_EQ(commandIds(), std::vector<uint32_t>{42});  // deep sleep, then the wait
  proxy_->set_stop_status(true);
  loop.join();
  EXPECT_EQ(r, -2016);
}

TEST_F(Capture, OtherSensorTypesStartWithoutASensor) {
  ConfigValue type("fp_config_feature_sensor_type", 1);
  reopen(1);
  EXPECT_EQ(proxy_->get_init_status(), 1);
  EXPECT_TRUE(log_.error("sensor type 1 has no implementation"));
  fp_capture_image_data data = {};
  EXPECT_EQ(proxy_->capture_img(2, 0, false, 0), -22);
  EXPECT_EQ(proxy_->capture_img_tool(6, &data), -22);
  EXPECT_EQ(proxy_->nav_loop(), -22);
  EXPECT_EQ(proxy_->service_control(1000, 0), -22);
  EXPECT_TRUE(fp_test::commandIds().empty());
}

}  // namespace
