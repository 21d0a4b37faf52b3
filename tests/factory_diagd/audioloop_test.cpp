// Audio loop-back tests (code 118) through the DIAG stand-in. The vendor
// shell is a wrapper that records each command line it is given.
#include <cutils/properties_test_hooks.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "diagd_handler_support.h"
#include "kvox_audioloop_cmd.h"

namespace {

using diag_test::Outcome;
using diagd_test::packet;

class AudioLoop : public diagd_test::Registered {
 protected:
  void SetUp() override {
    Registered::SetUp();
    std::filesystem::create_directories(root_.at("/vendor/bin"));
    std::ofstream(root_.at("/vendor/bin/sh")) << "#!/bin/sh\nprintf '%s\\n' \"$2\" >> " << root_.at("/shell.log")
                                              << "\nexec /bin/sh \"$@\"\n";
    std::filesystem::permissions(root_.at("/vendor/bin/sh"), std::filesystem::perms::owner_all);
  }
  // Command lines the shell ran since the last call.
  std::vector<std::string> shellCommands() {
    std::vector<std::string> lines;
    std::ifstream in(root_.at("/shell.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::filesystem::remove(root_.at("/shell.log"));
    return lines;
  }
};

// The 8-byte answer: the request's bytes 0-6 (zero behind a shorter one)
// and the done byte.
std::vector<uint8_t> audioAnswer(const std::vector<uint8_t> &payload, uint8_t done) {
  const auto request = packet(118, payload);
  std::vector<uint8_t> a(8, 0);
  std::copy_n(request.begin(), std::min<size_t>(request.size(), 7), a.begin());
  a[7] = done;
  return a;
}

std::string toolCommand(int test_case, const std::string &product, int volume) {
  return "/vendor/bin/mm-audio-ftm -tc " + std::to_string(test_case) + " -c /system/etc/ftm_test_config_" + product +
         " -d 365 -v " + std::to_string(volume) + " &";
}

TEST_F(AudioLoop, StartRunsThePathsToolCommand) {
  struct Case {
    const char *product_name;
    uint8_t path;
    std::optional<uint8_t> volume;  // a 7-byte request carries it
    std::string command;            // "" for products without a configuration
  };
  const Case cases[] = {
      {"kobra", 0, std::nullopt, toolCommand(55, "tessam", 75)},
      {"kobra", 6, 90, toolCommand(60, "tessam", 90)},
      {"lad_x", 7, std::nullopt, toolCommand(59, "velkar", 65)},
      {"lad_x", 6, std::nullopt, toolCommand(60, "velkar", 65)},
      {"kobra", 7, std::nullopt, toolCommand(59, "tessam", 80)},
      {"lad_x", 3, std::nullopt, toolCommand(62, "velkar", 60)},
      {"kobra", 4, std::nullopt, toolCommand(57, "tessam", 70)},
      {"lad_x", 9, 0, toolCommand(54, "velkar", 0)},
      {"plain", 0, std::nullopt, ""},
      {"", 9, std::nullopt, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.product_name << " path " << int(c.path));
    properties_test::seed("ro.product.name", c.product_name);
    properties_test::seed("rw.kvox.ftm.audio", "off");
    std::vector<uint8_t> payload = {c.path, 0};
    if (c.volume) payload.push_back(*c.volume);
    const auto d = send(118, payload);
    ASSERT_EQ(d.outcome, Outcome::response);
    EXPECT_EQ(d.response, audioAnswer(payload, 1));
    ASSERT_TRUE(kvox_seams_test::waitThreadsIdle(10000));
    EXPECT_EQ(properties_test::value("rw.kvox.ftm.audio"), "on");
    EXPECT_TRUE(logged("AudioLoop", "run command: " + c.command));
    EXPECT_EQ(shellCommands(), std::vector<std::string>{c.command});
  }
}

TEST_F(AudioLoop, StopAndRequestsThatDoNothing) {
  properties_test::seed("ro.product.name", "kobra");
  struct Case {
    std::vector<uint8_t> payload;
    uint8_t done;
    const char *property;  // afterwards, from "on"
  };
  const Case cases[] = {
      {{0, 1}, 1, "off"},     {{9, 1, 50}, 1, "off"}, {{5, 1}, 0, "on"},  {{1, 0}, 0, "on"},
      {{10, 0, 7}, 0, "on"},  {{0, 2}, 0, "on"},      {{0, 1, 3, 4}, 1, "off"},
  };
  for (const Case &c : cases) {
    properties_test::seed("rw.kvox.ftm.audio", "on");
    const auto d = send(118, c.payload);
    ASSERT_EQ(d.outcome, Outcome::response);
    EXPECT_EQ(d.response, audioAnswer(c.payload, c.done)) << testing::PrintToString(c.payload);
    EXPECT_EQ(properties_test::value("rw.kvox.ftm.audio"), c.property);
  }
  ASSERT_TRUE(kvox_seams_test::waitThreadsIdle(10000));
  EXPECT_TRUE(shellCommands().empty());
}

TEST_F(AudioLoop, FailuresAreLoggedOrSilent) {
  properties_test::seed("ro.product.name", "kobra");
  properties_test::seed("rw.kvox.ftm.audio", "off");
  // A thread that cannot start is only logged: the answer still says 1.
  kvox_seams_test::failThreadStarts(1);
  EXPECT_EQ(send(118, {0, 0}).response, (std::vector<uint8_t>{0x80, 250, 118, 0, 0, 0, 0, 1}));
  EXPECT_TRUE(logged("AudioLoop", "bottom_mic_to_top_receiver_thread create failed"));
  // No response: nothing started or stopped.
  diag_test::failAllocations(1);
  EXPECT_EQ(send(118, {0, 0}).outcome, Outcome::noResponse);
  diag_test::failAllocations(1);
  EXPECT_EQ(send(118, {0, 1}).outcome, Outcome::noResponse);
  EXPECT_EQ(send(118, {0}).outcome, Outcome::noResponse);
  ASSERT_TRUE(kvox_seams_test::waitThreadsIdle(10000));
  EXPECT_EQ(properties_test::value("rw.kvox.ftm.audio"), "off");
  EXPECT_TRUE(shellCommands().empty());
}

TEST(AudioProduct, KeyFromTheThirdCharacter) {
  struct Case {
    const char *name;  // nullptr: unset
    const char *key;
  };
  const Case cases[] = {{"abd", "velkar"}, {"xxbyy", "tessam"}, {"ab", "ab"}, {"abc", "abc"}, {nullptr, ""}};
  for (const Case &c : cases) {
    properties_test::reset();
    if (c.name != nullptr) properties_test::seed("ro.product.name", c.name);
    EXPECT_EQ(kvox_audio_product(), c.key);
  }
}

}  // namespace
