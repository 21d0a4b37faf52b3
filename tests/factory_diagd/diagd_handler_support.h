// Fixture of the handler tests: the daemon's tables registered through its
// start-up, on a temporary device root, with the log captured.
#pragma once

#include <android/log_test_hooks.h>
#include <cutils/properties_test_hooks.h>
#include <diag_test_hooks.h>
#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <vector>

#include "diagd_test_support.h"
#include "kvox_factory_diagd.h"
#include "kvox_seams_test_hooks.h"

namespace diagd_test {

class Registered : public testing::Test {
 protected:
  void SetUp() override {
    kvox_seams_test::reset();
    properties_test::reset();
    properties_test::seed("dev.kvox.MMITest", "true");
    diag_test::reset();
    android_log_test::capture(true);
    ASSERT_EQ(kvox_factory_diagd_start(), 0);
  }
  void TearDown() override {
    // Threads the handlers started must end before the root goes away.
    EXPECT_TRUE(kvox_seams_test::waitThreadsIdle(20000));
    android_log_test::capture(false);
    diag_test::failAllocations(0);
  }

  static diag_test::Delivery send(uint16_t code, const std::vector<uint8_t> &payload = {}) {
    return diag_test::deliver(packet(code, payload));
  }

  // Whether a record of tag holds exactly text.
  static bool logged(const std::string &tag, const std::string &text) {
    for (const auto &r : android_log_test::records())
      if (r.tag == tag && r.text == text) return true;
    return false;
  }
  static size_t countLogged(const std::string &tag, const std::string &prefix) {
    size_t n = 0;
    for (const auto &r : android_log_test::records())
      if (r.tag == tag && r.text.rfind(prefix, 0) == 0) ++n;
    return n;
  }

  TempRoot root_;
};

}  // namespace diagd_test
