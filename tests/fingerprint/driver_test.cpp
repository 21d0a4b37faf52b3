// The device-driver object against the simulated driver node, the screen
// monitor on a real file with real inotify and epoll, and the virtual key
// device against the recording uinput sink.
#include <device_nodes_test_hooks.h>
#include <gtest/gtest.h>
#include <linux/uinput.h>
#include <poll.h>
#include <tactra_driver.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fen_test_waits.h"
#include "fpGpioHal_android.h"
#include "fpTa_entryproxy.h"
#include "fp_config.h"
#include "fp_config_external.h"
#include "fp_input.h"
#include "screen_monitor.h"
#include "ta_test_support.h"

namespace {

using fp_test::ConfigValue;
using fp_test::LogCapture;
using fp_test::TaWorld;

constexpr char kBrightness[] = "/sys/class/leds/lcd-backlight/brightness";
constexpr char kBlankFile[] = "/sys/class/graphics/fb0/show_blank_event";

// Reads one notification byte (-1 when none arrives within the safety limit).
int notification(int fd) {
  pollfd p = {fd, POLLIN, 0};
  if (fen_test::pollFor(&p, 1, 20000) != 1) return -1;
  char byte = 0;
  return fen_test::retryOnSignal([&] { return read(fd, &byte, 1); }) == 1 ? byte : -1;
}

class Driver : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int32_t &k : gKeys) k = 0;
    proxy_ = new fpTaEntryProxy(nullptr);
    ASSERT_EQ(proxy_->get_init_status(), 1);
    hal_ = static_cast<fpGpioHalAndroid *>(proxy_->get_gpio_hal());
    device_nodes_test::clearRequests();
  }
  void TearDown() override { delete proxy_; }
  // WaitForGpioIrq on another thread, once its poll sleeps: what wake()
  // makes of it.
  template <typename Wake>
  int waitWokenBy(Wake wake) {
    const int polls = device_nodes_test::pollCalls();
    int r = 1;
    std::thread waiter([&] { r = hal_->WaitForGpioIrq(); });
    EXPECT_TRUE(device_nodes_test::waitForSleepingPolls(1));
    EXPECT_EQ(device_nodes_test::pollCalls(), polls + 1);
    wake();
    waiter.join();
    return r;
  }

  TaWorld world_;
  LogCapture log_;
  fpTaEntryProxy *proxy_ = nullptr;
  fpGpioHalAndroid *hal_ = nullptr;
};

TEST_F(Driver, StartUpOpensResetsAndArmsTheDriver) {
  delete proxy_;
  device_nodes_test::simulate(true);
  proxy_ = new fpTaEntryProxy(nullptr);
  const auto numbers = device_nodes_test::requestNumbers();
  ASSERT_GE(numbers.size(), 5u);
  EXPECT_EQ(std::vector<unsigned long>(numbers.begin(), numbers.begin() + 5),
            (std::vector<unsigned long>{TACTRA_IOC_REMOVE, TACTRA_IOC_REQUEST_8, TACTRA_IOC_INIT, TACTRA_IOC_ENABLE_IRQ,
                                        TACTRA_IOC_RESET}));
  EXPECT_NE(std::find(numbers.begin(), numbers.end(), TACTRA_IOC_ENABLE_REPORT_BLANK), numbers.end());
  EXPECT_EQ(device_nodes_test::openNodes("/dev/tactra"), 1);
  delete proxy_;
  proxy_ = nullptr;
  EXPECT_EQ(device_nodes_test::openNodes("/dev/tactra"), 0);
}

TEST_F(Driver, WaitEndsByInterruptCancelAndScreen) {
  EXPECT_EQ(waitWokenBy([] { device_nodes_test::raiseInterrupt(); }), 0);
  hal_->ChipGpioReset();  // the line falls with the reset
  EXPECT_EQ(waitWokenBy([] { device_nodes_test::unblank(); }), 2018);
  EXPECT_TRUE(device_nodes_test::spiClockOn());  // back on after the poll
  // A cancel from another thread: the stop flag and the pipe byte.
  EXPECT_EQ(waitWokenBy([&] { proxy_->set_stop_status(true); }), -2016);
  EXPECT_EQ(hal_->WaitForGpioIrq(), -2016);
  proxy_->set_stop_status(false);
  // The line already high: no poll at all.
  device_nodes_test::setInterruptLevel(true);
  const int polls = device_nodes_test::pollCalls();
  EXPECT_EQ(hal_->WaitForGpioIrq(), 0);
  EXPECT_EQ(device_nodes_test::pollCalls(), polls);
}

TEST_F(Driver, CancelByteEndsEveryWaitUntilCleared) {
  EXPECT_EQ(hal_->CancelWaitFingerDown(), 0);
  EXPECT_EQ(device_nodes_test::requestNumbers(), std::vector<unsigned long>{TACTRA_IOC_CANCEL_POLL});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(hal_->WaitForGpioIrq(), -2016) << i;
  EXPECT_EQ(hal_->CancelClear(), 0);
  // A clear without a pending byte returns at once.
  EXPECT_EQ(hal_->CancelClear(), 0);
  EXPECT_EQ(waitWokenBy([] { device_nodes_test::raiseInterrupt(); }), 0);
}

TEST_F(Driver, RequestsCarryTheirArguments) {
  ConfigValue screen_off("fp_config_feature_disable_nav_if_screen_off", 1);
  EXPECT_EQ(hal_->NavigationKeyReport(static_cast<tactra_key_event>(5), 1), 0);
  EXPECT_TRUE(log_.error("Nav event error!:5"));
  uint8_t fae[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(hal_->Copy_fae_info_to_driver(3, fae), 0);
  EXPECT_EQ(hal_->Copy_fae_info_to_driver(256, fae), -22);  // would change the request's size
  hal_->EnableRportBlankOn();
  EXPECT_EQ(hal_->UpdateDriverSn(77), 0);
  EXPECT_EQ(hal_->SetCPUBoost(true), -22);
  EXPECT_EQ(hal_->CPUBoostInit(), -22);
  const auto r = device_nodes_test::requests();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].request, TACTRA_IOC_NAV_KEY_REPORT);
  EXPECT_EQ(r[0].word(0), 5);
  EXPECT_EQ(r[0].word(1), 1);
  EXPECT_EQ(r[1].request, TACTRA_IOC_FAE_INFO | 3);
  EXPECT_EQ(r[1].arg, std::vector<uint8_t>(fae, fae + 8));
  EXPECT_EQ(r[2].request, TACTRA_IOC_ENABLE_REPORT_BLANK);
  EXPECT_EQ(r[2].value(), 1);
  EXPECT_EQ(r[3].request, TACTRA_IOC_UPDATE_DRIVER_SN);
  EXPECT_EQ(r[3].value(), 77);
}

TEST_F(Driver, StatusRegisterTellsTheLevel) {
  ConfigValue reg("fp_config_feature_interrupt_status_reg", 1);
  vseecom_test::setFingerOnSensor(1);  // the register's bit 0 is set
  vseecom_test::clearCommands();
  const int polls = device_nodes_test::pollCalls();
  EXPECT_EQ(hal_->WaitForGpioIrq(), 0);
  EXPECT_EQ(device_nodes_test::pollCalls(), polls);
  EXPECT_EQ(fp_test::commandIds(), std::vector<uint32_t>{29});
  EXPECT_EQ(device_nodes_test::requestNumbers(), std::vector<unsigned long>{TACTRA_IOC_ENABLE_IRQ});
  vseecom_test::setFingerOnSensor(0);
  EXPECT_EQ(waitWokenBy([] { device_nodes_test::raiseInterrupt(); }), 0);
}

TEST_F(Driver, KeysNeedAnEnrolledFingerWhenSoConfigured) {
  EXPECT_EQ(hal_->click_key(KEY_ENTER, 1), 0);
  EXPECT_EQ(device_nodes_test::keyEvents(), (std::vector<std::pair<int, int>>{{KEY_ENTER, 1}}));
  ConfigValue quiet("fp_config_feature_donot_rpt_nav_evt_if_no_fid", 1);
  fp_test::DebugLog debug;
  EXPECT_EQ(hal_->click_key(KEY_ENTER, 0), 0);
  EXPECT_EQ(device_nodes_test::keyEvents().size(), 1u);
  EXPECT_TRUE(log_.debug("no fid enrolled, do not report nav evt"));
}

TEST_F(Driver, ScreenStatusFromTheBlankFile) {
  const struct {
    const char *text;
    int status;
  } cases[] = {
      {"panel_power_on = 0\n", 0},
      {"panel_power_on = 1\n", 1},
      {"", 1},
      {nullptr, -1},
  };
  for (const auto &c : cases) {
    std::filesystem::remove(world_.root().host(kBlankFile));
    if (c.text != nullptr) world_.root().write(kBlankFile, c.text);
    EXPECT_EQ(hal_->get_screen_status(), c.status) << (c.text != nullptr ? c.text : "(none)");
  }
  EXPECT_TRUE(log_.error("open fb_sys error"));
}

TEST_F(Driver, UnopenableNodeLeavesOnlyCancelsAndScreenChanges) {
  device_nodes_test::failOpen("/dev/tactra", ENOENT);
  fpGpioHalAndroid hal(nullptr);
  EXPECT_TRUE(log_.error("open /dev/tactra failed"));
  EXPECT_LT(hal.IOCtrlInit(), 0);
  EXPECT_LT(hal.ChipGpioReset(), 0);
  EXPECT_EQ(hal.CancelWaitFingerDown(), 0);
  EXPECT_EQ(hal.WaitForGpioIrq(), -2016);
  EXPECT_EQ(hal.CancelClear(), 0);
}

// --- Screen monitor ---------------------------------------------------------------

class ScreenMonitor : public ::testing::Test {
 protected:
  void SetUp() override {
    brightness_file = kBrightness;
    screen_off_value = 0;
    setBrightness("120");
  }
  void TearDown() override {
    brightness_file = nullptr;
    screen_off_value = 0;
  }
  void setBrightness(const std::string &text) { root_.write(kBrightness, text); }

  fp_test::DeviceRoot root_;
  LogCapture log_;
};

TEST_F(ScreenMonitor, OnlyOnOffChangesAreNotified) {
  screen_monitor m;
  ASSERT_EQ(m.init_screen_monitor(), 0);
  EXPECT_EQ(m.get_screen_state(), 1);
  ASSERT_EQ(m.start_monitor(), 0);
  EXPECT_EQ(m.start_monitor(), -22);
  setBrightness("80");  // still on: nothing
  setBrightness("0");
  EXPECT_EQ(notification(m.get_notify_change_fd()), 0);
  EXPECT_EQ(m.get_screen_state(), 0);
  setBrightness("255");
  EXPECT_EQ(notification(m.get_notify_change_fd()), 1);
  EXPECT_EQ(m.get_screen_state(), 1);
  // The destructor returns once the thread has ended.
}

TEST_F(ScreenMonitor, BrightnessReadings) {
  screen_monitor m;
  screen_off_value = 7;
  const struct {
    const char *text;
    int result;
  } cases[] = {{"7\n", 0}, {"0", 1}, {"255", 1}, {"", -1}, {nullptr, -2}};
  for (const auto &c : cases) {
    std::filesystem::remove(root_.host(kBrightness));
    if (c.text != nullptr) setBrightness(c.text);
    EXPECT_EQ(m.get_current_brightness(), c.result) << (c.text != nullptr ? c.text : "(none)");
  }
  EXPECT_EQ(m.init_screen_monitor(), -1);  // the file is gone
  EXPECT_TRUE(log_.error("get_current_brightness failed"));
  EXPECT_EQ(m.notify_screen_state_changed(true), -5);  // no pipe
}

TEST_F(ScreenMonitor, DestroysAStartedMonitorAtOnce) {
  for (int i = 0; i < 3; ++i) {
    auto *m = new screen_monitor();
    ASSERT_EQ(m->init_screen_monitor(), 0);
    ASSERT_EQ(m->start_monitor(), 0);
    delete m;
  }
}

const char *testBrightnessFile(int *off) {
  if (off != nullptr) *off = 0;
  return kBrightness;
}

// With navigation on and a brightness file, the device driver's waits end
// with the screen's changes and its state comes from the monitor.
TEST_F(Driver, ScreenMonitorWakesTheWaitAndTellsTheState) {
  brightness_file = kBrightness;
  screen_off_value = 0;
  world_.root().write(kBrightness, "100");
  world_.root().write(kBlankFile, "panel_power_on = 1");
  ConfigValue navigator("fp_config_feature_navigator", 1);
  const auto saved = fp_global_env.hooks.get_brightness_file_full_name;
  fp_global_env.hooks.get_brightness_file_full_name = testBrightnessFile;
  EXPECT_EQ(hal_->InitInputDev(), 0);
  EXPECT_EQ(hal_->get_screen_status(), 1);
  EXPECT_EQ(waitWokenBy([&] { world_.root().write(kBrightness, "0"); }), 2018);
  EXPECT_EQ(hal_->get_screen_status(), 0);
  // The key device came with it.
  EXPECT_TRUE(device_nodes_test::uinputDevice().created);
  // An unreadable brightness file leaves the blank file in charge.
  delete proxy_;
  proxy_ = new fpTaEntryProxy(nullptr);
  hal_ = static_cast<fpGpioHalAndroid *>(proxy_->get_gpio_hal());
  std::filesystem::remove(world_.root().host(kBrightness));
  EXPECT_EQ(hal_->InitInputDev(), 0);
  EXPECT_EQ(hal_->get_screen_status(), 1);
  world_.root().write(kBlankFile, "panel_power_on = 0");
  EXPECT_EQ(hal_->get_screen_status(), 0);
  fp_global_env.hooks.get_brightness_file_full_name = saved;
  brightness_file = nullptr;
}

// --- Virtual key device ------------------------------------------------------------

TEST(KeyDevice, RecordKeysAndEvents) {
  device_nodes_test::simulate(true);
  int32_t keys[7] = {105, 106, 103, 108, 28, 0, 0};
  std::copy(keys, keys + 7, gKeys);
  {
    fpInput input;  // the device of the configured keys
    const auto d = device_nodes_test::uinputDevice();
    EXPECT_TRUE(d.created);
    EXPECT_EQ(d.name, "uinput-tactra");
    EXPECT_EQ(d.bustype, BUS_VIRTUAL);
    EXPECT_EQ(d.vendor, 1);
    EXPECT_EQ(d.product, 1);
    EXPECT_EQ(d.version, 1);
    EXPECT_EQ(d.ff_effects_max, 0u);
    EXPECT_TRUE(d.axes_zero);
    EXPECT_EQ(d.ev_bits, std::vector<int>{EV_KEY});
    EXPECT_EQ(d.key_bits, std::vector<int>(keys, keys + 7));
    EXPECT_EQ(input.click_key(nullptr, 28, 1), 0);
    EXPECT_EQ(input.click_key(nullptr, 28, 0), 0);
    using E = device_nodes_test::InputEvent;
    EXPECT_EQ(device_nodes_test::inputEvents(),
              (std::vector<E>{{EV_KEY, 28, 1}, {EV_SYN, SYN_REPORT, 0}, {EV_KEY, 28, 0}, {EV_SYN, SYN_REPORT, 0}}));
    EXPECT_EQ(input.deinit(), 0);
    EXPECT_TRUE(device_nodes_test::uinputDevice().destroyed);
    EXPECT_EQ(input.click_key(nullptr, 28, 1), -2);
    for (int32_t &k : gKeys) k = 0;
    // A second set-up replaces the first device.
    EXPECT_EQ(input.init(keys + 4, 1), 0);
    EXPECT_EQ(device_nodes_test::openNodes("/dev/uinput"), 1);
    EXPECT_EQ(input.init(keys + 4, 1), 0);
    EXPECT_EQ(device_nodes_test::openNodes("/dev/uinput"), 1);
  }
  EXPECT_EQ(device_nodes_test::openNodes("/dev/uinput"), 0);
  device_nodes_test::simulate(false);
}

TEST(KeyDevice, FailuresLeaveNoDevice) {
  LogCapture log;
  device_nodes_test::simulate(true);
  int32_t keys[1] = {28};
  for (int32_t &k : gKeys) k = 0;
  const struct {
    const char *what;
    std::function<void()> fail;
    const char *line;
  } cases[] = {
      {"open", [] { device_nodes_test::failOpen("/dev/uinput", EACCES); }, "open error:"},
      {"event bits", [] { device_nodes_test::failRequest(UI_SET_EVBIT, EPERM); }, "ioctl error: 1"},
      {"key bits", [] { device_nodes_test::failRequest(UI_SET_KEYBIT, EPERM); }, "ioctl error:1"},
      {"record", [] { device_nodes_test::failUinputWrites(2, EIO); }, "write error:"},
      {"create", [] { device_nodes_test::failRequest(UI_DEV_CREATE, EINVAL); }, "ioctl error:22"},
  };
  for (const auto &c : cases) {
    device_nodes_test::simulate(true);
    log.clear();
    c.fail();
    fpInput input;  // init(gKeys, 7) fails
    EXPECT_EQ(input.init(keys, 1), 0) << c.what;  // and again
    EXPECT_FALSE(input.ready()) << c.what;
    EXPECT_EQ(input.click_key(nullptr, 28, 1), -2) << c.what;
    EXPECT_TRUE(log.error(c.line)) << c.what;
    EXPECT_EQ(device_nodes_test::openNodes("/dev/uinput"), 0) << c.what;
  }
  // Event writes that fail are logged; the press still counts as sent.
  device_nodes_test::simulate(true);
  fpInput input;
  device_nodes_test::failUinputWrites(2, EIO);
  EXPECT_EQ(input.click_key(nullptr, 28, 1), 0);
  EXPECT_TRUE(log.error("error: write -1"));
  device_nodes_test::simulate(false);
}

}  // namespace
