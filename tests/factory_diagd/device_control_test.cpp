// Device control handlers (codes 113, 114, 115, 116, 121, 123, 127)
// through the DIAG stand-in.
#include <android/log_test_hooks.h>
#include <cutils/properties_test_hooks.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "diagd_handler_support.h"
#include "kvox_device_control.h"

namespace {

using diag_test::Outcome;
using diagd_test::bytesOf;
using diagd_test::packet;

constexpr const char *kEvent = "/dev/input/event0";
constexpr const char *kBrightness = "/sys/class/leds/lcd-backlight/brightness";

// One input event as the kernel takes it: zero time stamp, type, code, value.
std::vector<uint8_t> inputEvent(uint16_t type, uint16_t code, int32_t value) {
  std::vector<uint8_t> e(24, 0);
  e[16] = static_cast<uint8_t>(type);
  e[17] = static_cast<uint8_t>(type >> 8);
  e[18] = static_cast<uint8_t>(code);
  e[19] = static_cast<uint8_t>(code >> 8);
  for (int i = 0; i < 4; ++i) e[20 + i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
  return e;
}

std::vector<uint8_t> powerKeyPress() {
  std::vector<uint8_t> all;
  for (const auto &e : {inputEvent(1, 116, 1), inputEvent(0, 0, 0), inputEvent(1, 116, 0), inputEvent(0, 0, 0)})
    all.insert(all.end(), e.begin(), e.end());
  return all;
}

// The 5-byte answer: the request header and the result byte.
std::vector<uint8_t> answer(uint16_t code, uint8_t result) { return packet(code, {result}); }

// The input device is a pipe whose other end the test reads.
class DeviceControl : public diagd_test::Registered {
 protected:
  void SetUp() override {
    Registered::SetUp();
    kvox_seams_test::acceptPlainInputFiles(true);
    makeDevice();
  }
  void TearDown() override {
    Registered::TearDown();
    if (reader_ >= 0) close(reader_);
  }
  void makeDevice() {
    if (reader_ >= 0) close(reader_);
    std::filesystem::create_directories(root_.at("/dev/input"));
    std::filesystem::remove(root_.at(kEvent));
    ASSERT_EQ(mkfifo(root_.at(kEvent).c_str(), 0600), 0);
    reader_ = open(root_.at(kEvent).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader_, 0);
  }
  // Everything written to the device since the last call.
  std::vector<uint8_t> events() {
    std::vector<uint8_t> all;
    uint8_t buf[256];
    ssize_t n;
    while ((n = read(reader_, buf, sizeof buf)) > 0) all.insert(all.end(), buf, buf + n);
    return all;
  }
  int reader_ = -1;
};

TEST_F(DeviceControl, LcdPressesThePowerKeyOnlyToChangeTheScreenState) {
  struct Case {
    std::optional<std::string> brightness;  // nullopt: no brightness file
    uint8_t request;
    bool press;
  };
  const Case cases[] = {
      {"0\n", 1, true},        {"255\n", 1, false}, {"255\n", 0, true},     {"0\n", 0, false},
      {std::nullopt, 1, true}, {std::nullopt, 0, false}, {"0\n", 2, false}, {"1000\n", 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.brightness.value_or("(none)") << " request " << int(c.request));
    std::filesystem::remove(root_.at(kBrightness));
    if (c.brightness) root_.writeFile(kBrightness, bytesOf(*c.brightness));
    const auto start = std::chrono::steady_clock::now();
    const auto d = send(116, {c.request});
    ASSERT_EQ(d.outcome, Outcome::response);
    EXPECT_EQ(d.response, answer(116, 0));
    ASSERT_TRUE(kvox_seams_test::waitThreadsIdle(10000));
    EXPECT_EQ(events(), c.press ? powerKeyPress() : std::vector<uint8_t>{});
    // The key is held for 100 ms between down and up.
    if (c.press) {
      EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    }
  }
}

TEST_F(DeviceControl, SuspendPressesTheKeyAfterItsDelay) {
  const auto d = send(113, {0});
  ASSERT_EQ(d.outcome, Outcome::response);
  EXPECT_EQ(d.response, answer(113, 0));
  ASSERT_TRUE(kvox_seams_test::waitThreadsIdle(10000));
  EXPECT_EQ(events(), powerKeyPress());
  // A one-second delay: the press comes after it.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(send(113, {1}).response, answer(113, 0));
  ASSERT_TRUE(kvox_seams_test::waitThreadsIdle(10000));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1100));
  EXPECT_EQ(events(), powerKeyPress());
}

TEST_F(DeviceControl, KeyThreadsThatCannotStartAnswerOne) {
  root_.writeFile(kBrightness, bytesOf("0\n"));
  for (uint16_t code : {113, 116}) {
    kvox_seams_test::failThreadStarts(1);
    testing::internal::CaptureStdout();
    const auto d = send(code, {1});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "thread create failed\n") << code;
    ASSERT_EQ(d.outcome, Outcome::response);
    EXPECT_EQ(d.response, answer(code, 1));
  }
  EXPECT_TRUE(events().empty());
}

TEST_F(DeviceControl, PowerKeyErrorsAreLoggedAndTheSequenceGoesOn) {
  struct Case {
    bool device;         // the event file exists
    bool input_device;   // it passes the driver-version check
    const char *logged;  // the line logged for each of the four events
  };
  const Case cases[] = {
      {false, false, "could not open /dev/input/event0, "},
      {true, false, "could not get driver version for /dev/input/event0, "},
  };
  for (const Case &c : cases) {
    android_log_test::clear();
    if (c.device)
      makeDevice();
    else
      std::filesystem::remove(root_.at(kEvent));
    kvox_seams_test::acceptPlainInputFiles(c.input_device);
    sendevent_power_key();
    EXPECT_EQ(countLogged("Diag_Lib", c.logged), 4u) << c.logged;
    if (c.device) {
      EXPECT_TRUE(events().empty());
    }
  }
}

TEST_F(DeviceControl, ShutdownPowersOffOnItsThread) {
  testing::internal::CaptureStdout();
  const auto d = send(114, {0});
  ASSERT_EQ(d.outcome, Outcome::response);
  EXPECT_EQ(d.response, answer(114, 0));
  ASSERT_TRUE(kvox_seams_test::waitThreadsIdle(10000));
  EXPECT_EQ(kvox_seams_test::powerOffCalls(), 1);
  // A thread that cannot start is told only on standard output.
  kvox_seams_test::failThreadStarts(1);
  EXPECT_EQ(send(114, {3}).response, answer(114, 0));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "kvox_shutdown_func\nbefore thread_create delay: 0\nkvox_shutdown_func\nbefore thread_create delay: 3\n"
            "thread create failed\n");
  EXPECT_EQ(kvox_seams_test::powerOffCalls(), 1);
}

TEST_F(DeviceControl, DebugOnSetsTheUsbFunctionsAndChecksTheState) {
  struct Case {
    uint8_t request;
    const char *config;
    const char *state;  // the state the phone settles to
    uint8_t result;
  };
  const Case cases[] = {
      {1, "diag,serial_cdev,rmnet,adb", "diag,serial_cdev,rmnet,adb", 0},
      {0, "diag,serial_cdev,rmnet", "diag,serial_cdev,rmnet,adb", 1},
  };
  for (const Case &c : cases) {
    properties_test::seed("sys.usb.state", c.state);
    const auto d = send(115, {c.request});
    ASSERT_EQ(d.outcome, Outcome::response);
    EXPECT_EQ(d.response, answer(115, c.result)) << int(c.request);
    EXPECT_EQ(properties_test::value("sys.usb.config"), c.config);
  }
  EXPECT_TRUE(logged("kvox_debug_on", "failed to make usb state changed, current: diag,serial_cdev,rmnet,adb"));
}

TEST_F(DeviceControl, ChargingSwitchesWriteTheirSysfsFiles) {
  const std::string suspend = "/sys/class/power_supply/battery/input_suspend";
  const std::string enabled = "/sys/class/power_supply/battery/battery_charging_enabled";
  struct Case {
    uint16_t code;
    uint8_t request;
    std::string path;
    std::string written;
  };
  const Case cases[] = {
      {121, 1, suspend, "0\n"}, {121, 7, suspend, "0\n"}, {121, 0, suspend, "1\n"},
      {123, 1, enabled, "1\n"}, {123, 2, enabled, "0\n"}, {123, 0, enabled, "0\n"},
  };
  for (const Case &c : cases) {
    root_.writeFile(c.path, {});
    const auto d = send(c.code, {c.request});
    ASSERT_EQ(d.outcome, Outcome::response);
    EXPECT_EQ(d.response, answer(c.code, 0));
    EXPECT_EQ(root_.readFile(c.path), bytesOf(c.written)) << c.code << " " << int(c.request);
    std::filesystem::remove(root_.at(c.path));
    EXPECT_EQ(send(c.code, {c.request}).response, answer(c.code, 1));
    EXPECT_FALSE(std::filesystem::exists(root_.at(c.path)));
  }
  EXPECT_TRUE(logged("kvox_charging_on", "failed to switch " + suspend));
}

TEST_F(DeviceControl, FlagFilesAreWrittenAndRead) {
  std::filesystem::create_directories(root_.at("/oempersist"));
  struct Case {
    std::vector<uint8_t> request;  // bytes 4..
    std::vector<uint8_t> answer;   // bytes 4-5
    const char *file;              // checked afterwards (nullptr: none)
    std::vector<uint8_t> content;
  };
  const std::vector<uint8_t> mmi_one = {'1', '\r', '\n'};
  const std::vector<uint8_t> ft_zero = {'0', '\r', '\n'};
  const Case cases[] = {
      {{0, 1}, {0, 0}, "/oempersist/FT.txt", {}},                  // read before any write
      {{1, 0, 1}, {1, 0}, "/oempersist/MMI.txt", mmi_one},          // write 1 to MMI
      {{1, 1}, {1, 1}, nullptr, {}},                                // read it back
      {{0, 0, 0}, {1, 0}, "/oempersist/FT.txt", ft_zero},           // write 0 to FT
      {{0, 1}, {1, 0}, nullptr, {}},                                // reads 0
      {{1, 0, 2}, {0, 0}, "/oempersist/MMI.txt", mmi_one},          // bad value: untouched
      {{1, 0}, {0, 0}, "/oempersist/MMI.txt", mmi_one},             // no value byte
      {{2, 1}, {0, 0}, nullptr, {}},                                // unknown file
      {{2, 0, 1}, {0, 0}, nullptr, {}},
      {{0, 5, 1}, {0, 0}, "/oempersist/FT.txt", ft_zero},           // unknown operation
  };
  for (const Case &c : cases) {
    const auto d = send(127, c.request);
    ASSERT_EQ(d.outcome, Outcome::response);
    // The header stays as allocated: 0x80, 250, code.
    const std::vector<uint8_t> expected = {0x80, 250, 127, 0, c.answer[0], c.answer[1]};
    EXPECT_EQ(d.response, expected) << testing::PrintToString(c.request);
    if (c.file == nullptr) continue;
    EXPECT_EQ(root_.readFile(c.file), c.content) << c.file;
  }
  struct stat st;
  ASSERT_EQ(stat(root_.at("/oempersist/MMI.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_TRUE(logged("Diag_Lib", "data error!\n"));
  // An empty flag file reads as a failure.
  root_.writeFile("/oempersist/FT.txt", {});
  EXPECT_EQ(send(127, {0, 1}).response, (std::vector<uint8_t>{0x80, 250, 127, 0, 0, 0}));
}

TEST_F(DeviceControl, NoResponseMeansNothingDone) {
  std::filesystem::create_directories(root_.at("/oempersist"));
  root_.writeFile(kBrightness, bytesOf("0\n"));
  root_.writeFile("/sys/class/power_supply/battery/input_suspend", {});
  struct Case {
    uint16_t code;
    std::vector<uint8_t> request;
  };
  const Case cases[] = {{113, {0}}, {114, {0}}, {116, {1}}, {121, {1}}, {127, {1, 0, 1}}};
  for (const Case &c : cases) {
    diag_test::failAllocations(1);
    EXPECT_EQ(send(c.code, c.request).outcome, Outcome::noResponse) << c.code;
    // Requests without the bytes the handler reads.
    EXPECT_EQ(send(c.code).outcome, Outcome::noResponse) << c.code;
  }
  ASSERT_TRUE(kvox_seams_test::waitThreadsIdle(10000));
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(kvox_seams_test::powerOffCalls(), 0);
  EXPECT_TRUE(root_.readFile("/sys/class/power_supply/battery/input_suspend").empty());
  EXPECT_FALSE(std::filesystem::exists(root_.at("/oempersist/MMI.txt")));
  EXPECT_TRUE(logged("kvox_lcd", "diagpkt_subsys_alloc_v2 failed\n"));
}

}  // namespace
