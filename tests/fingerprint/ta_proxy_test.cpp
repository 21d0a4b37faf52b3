// The TA proxy against the simulated fingerprint application: start-up,
// opening, enrolment, matching, removal, finger ids, template storage,
// sensor tests and image retrieval, and the factory test interface.
#include <VSEECom_test_hooks.h>
#include <cutils/properties_test_hooks.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "fpGpioHal_base.h"
#include "fpTaProxy.h"
#include "fpTa_entryproxy.h"
#include "fpTestIntfTaImpl.h"
#include "fp_auth_statistical.h"
#include "fp_config.h"
#include "fp_config_external.h"
#include "fp_tee_vsee.h"
#include "fp_xml_paser.h"
#include "ini_parser.h"
#include "jni_util.h"
#include "ta_test_support.h"

namespace {

using fp_test::cat;
using fp_test::commandIds;
using fp_test::ConfigValue;
using fp_test::DebugLog;
using fp_test::le;
using fp_test::LogCapture;
using fp_test::patterned;
using fp_test::TaWorld;
using vseecom_test::Command;

constexpr int64_t kOpened = 0x77777777;
constexpr char kIniPath[] = "/system/data/tactra.ini";
constexpr char kRawImages[] = "fp_config_feature_enable_get_img_on_release_mode";

class TaProxy : public ::testing::Test {
 protected:
  void SetUp() override { resetGlobals(); }
  void TearDown() override {
    delete proxy_;
    delete iniParser::getInstance();
    properties_test::reset();
    resetGlobals();
  }
  static void resetGlobals() {
    for (int32_t &k : gKeys) k = 0;
    gesture_config = {};
    enable_logd_in_release_mode = 0;
    memset(&the_fp_user_data, 0, sizeof the_fp_user_data);
  }
  fpTaEntryProxy &start() {
    proxy_ = new fpTaEntryProxy(nullptr);
    return *proxy_;
  }
  // A started and opened proxy, with the command record emptied.
  fpTaEntryProxy &opened() {
    start();
    EXPECT_EQ(proxy_->open_hal(), kOpened);
    vseecom_test::clearCommands();
    return *proxy_;
  }
  void loadIni(const std::string &text) {
    world_.root().write(kIniPath, text);
    ASSERT_TRUE(iniParser::getInstance()->ini_file_load(kIniPath));
  }
  // Enrols the finger (8 samples) through the proxy: its new fid.
  int enrol(int finger) { return fp_test::enrolThroughProxy(*proxy_, finger); }
  // The one command sent since the last clear.
  Command only() {
    const auto c = vseecom_test::commands();
    EXPECT_EQ(c.size(), 1u);
    vseecom_test::clearCommands();
    return c.empty() ? Command{} : c[0];
  }

  TaWorld world_;
  LogCapture log_;
  fpTaEntryProxy *proxy_ = nullptr;
};

// --- Start-up and opening -------------------------------------------------------

TEST_F(TaProxy, StartsUpWithTheKeymasterKeyAndOpens) {
  fpTaEntryProxy &p = start();
  EXPECT_EQ(p.get_init_status(), 1);
  const auto started = vseecom_test::commands();
  ASSERT_EQ(commandIds(), (std::vector<uint32_t>{35, 0}));
  const std::vector<uint8_t> key = vseecom_test::keymasterKey();
  EXPECT_EQ(started[0].bytes.size(), 51212u);
  EXPECT_EQ(started[0].word(4), 0u);
  EXPECT_EQ(started[0].word(8), key.size());
  EXPECT_EQ(std::vector<uint8_t>(started[0].bytes.begin() + 12, started[0].bytes.begin() + 12 + key.size()), key);
  EXPECT_EQ(vseecom_test::authTokenKey(), key);
  EXPECT_FALSE(vseecom_test::keyLeftInKeymasterBuffer());
  EXPECT_TRUE(log_.info("SET AUTH TOKEN KEY, result = 0"));

  vseecom_test::clearCommands();
  EXPECT_EQ(p.open_hal(), kOpened);
  EXPECT_EQ(commandIds(), (std::vector<uint32_t>{23, 18, 30, 39}));
  EXPECT_EQ(vseecom_test::properties().back(), std::make_pair(10, 0));
  EXPECT_EQ(the_fp_user_data.proxy, &p);
  EXPECT_EQ(the_fp_user_data.chip_hardware_id, kFpChipHwIdUpright);
  EXPECT_EQ(the_fp_user_data.chip_sensor_id, 0x2A01u);
  EXPECT_TRUE(log_.info("processGetVersionRsp CA-Version: CA:V2.2.0 SVC2:V1.8.1"));
  EXPECT_TRUE(log_.info("TA-Version: TA:V3.1.4"));
  // Without an ini file: the customer's duplicate and same-area codes turn
  // both detections on; no ini values follow.
  auto cfg = le({39, 1, 1, 0, 0});
  cfg.resize(72);
  EXPECT_EQ(vseecom_test::featureConfig(), cfg);

  // No log line carries the key.
  char hex[17];
  snprintf(hex, sizeof hex, "%02x%02x%02x%02x%02x%02x%02x%02x", key[0], key[1], key[2], key[3], key[4], key[5], key[6],
           key[7]);
  for (const auto &r : log_.records()) EXPECT_EQ(r.text.find(hex), std::string::npos) << r.text;
}

TEST_F(TaProxy, FailedStartUpLeavesAUsableProxy) {
  struct Case {
    const char *name;
    std::function<void(TaWorld &)> setup;
    const char *error;
    int sessions;  // open sessions while the proxy lives
  } cases[] = {
      {"no TA", [](TaWorld &w) { w.remove(fp_test::kTaDir, "fpvault64"); }, "taOpen error!", 0},
      {"no keymaster", [](TaWorld &w) { w.remove(fp_test::kKeymasterDir, "keymaster"); },
       "vsee set auth token key error", 1},
      {"key refused", [](TaWorld &) { vseecom_test::scriptAnswer(35, -1); }, "SEND VSEE SET AUTH TOKEN KEY CMD failed",
       1},
      {"init refused", [](TaWorld &) { vseecom_test::scriptAnswer(0, -9); }, "send TCI_FP_CMD_INIT Error:-9", 1},
  };
  for (const Case &c : cases) {
    vseecom_test::reset();
    world_.install(fp_test::kTaDir, "fpvault64");
    world_.install(fp_test::kKeymasterDir, "keymaster");
    c.setup(world_);
    log_.clear();
    fpTaEntryProxy &p = start();
    EXPECT_EQ(p.get_init_status(), 0) << c.name;
    EXPECT_TRUE(log_.error(c.error)) << c.name;
    EXPECT_TRUE(log_.error(" fpTaEntryProxy construct finished, but init failed")) << c.name;
    EXPECT_EQ(vseecom_test::openSessions(), c.sessions) << c.name;
    EXPECT_EQ(p.open_hal(), 0) << c.name;
    EXPECT_EQ(p.pre_enroll(), 0xFFFFFFFFFFFFFFFEull) << c.name;
    int fids[20], n = 0;
    EXPECT_EQ(p.get_enrolled_fids(fids, 20, &n), -2) << c.name;
    EXPECT_EQ(p.get_authenticator_id(), 0xFFFFFFFFFFFFFFFEull) << c.name;
    delete proxy_;
    proxy_ = nullptr;
    EXPECT_EQ(vseecom_test::openSessions(), 0) << c.name;
  }
}

TEST_F(TaProxy, KeyAnswerOfTheTaDoesNotStopStartUp) {
  vseecom_test::scriptAnswer(35, 0, le({35, 0xFFFFFFFF}));
  EXPECT_EQ(start().get_init_status(), 1);
  EXPECT_TRUE(log_.info("SET AUTH TOKEN KEY, result = -1"));
}

TEST_F(TaProxy, OpenRefusesATaOfAnotherCommit) {
  vseecom_test::TeeInfo info = vseecom_test::teeInfo();
  info.commit_id = "0123456789abcdef0123456789abcdef01234567";
  vseecom_test::setTeeInfo(info);
  fpTaEntryProxy &p = start();
  EXPECT_EQ(p.open_hal(), 0);
  EXPECT_TRUE(log_.error("CA/TA commit id check error!"));
  EXPECT_TRUE(log_.error("open_hal: get_system_info failed!"));
  // The configuration exchange did not happen.
  const auto ids = commandIds();
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 39u), 0);
}

TEST_F(TaProxy, FeatureConfigurationFromTheIni) {
  fpTaEntryProxy &p = start();
  for (const auto &samples : {std::pair{4, 8}, {5, 5}, {25, 25}, {26, 8}}) {
    loadIni("[tactra_config]\nenroll_sample_number = " + std::to_string(samples.first) +
            "\nverify_anti_water = 1\nenroll_challenge_expire_time = 30\nup_key_code = 103\n");
    log_.clear();
    ASSERT_EQ(p.open_hal(), kOpened);
    auto cfg = le({39, 1, 1, 1, 3, static_cast<uint32_t>(samples.second), 1, 30});
    cfg.resize(72);
    EXPECT_EQ(vseecom_test::featureConfig(), cfg) << samples.first;
    EXPECT_EQ(log_.error("user cfg item:enroll_sample_number"), samples.first != samples.second) << samples.first;
  }
}

TEST_F(TaProxy, KeysAreTurnedOncePerOpen) {
  const std::string all = "[tactra_config]\nleft_key_code = 105\nright_key_code = 106\nup_key_code = 103\n"
                          "down_key_code = 108\nclick_key_code = 28\n";
  const std::string horizontal = "[tactra_config]\nleft_key_code = 105\nright_key_code = 106\n";
  struct Case {
    const std::string &ini;
    uint32_t hardware_id;
    std::vector<int32_t> keys;
    int32_t both_axes;
  } cases[] = {{all, kFpChipHwIdTurned, {108, 103, 105, 106, 28, 0, 0}, 1},
               {all, kFpChipHwIdUpright, {105, 106, 103, 108, 28, 0, 0}, 1},
               {horizontal, kFpChipHwIdTurned, {0, 0, 105, 106, 0, 0, 0}, 0}};
  for (const Case &c : cases) {
    loadIni(c.ini);
    vseecom_test::TeeInfo info = vseecom_test::teeInfo();
    info.hardware_id = c.hardware_id;
    vseecom_test::setTeeInfo(info);
    fpTaEntryProxy &p = start();
    for (int open = 0; open < 3; ++open) {
      ASSERT_EQ(p.open_hal(), kOpened);
      EXPECT_EQ(std::vector<int32_t>(gKeys, gKeys + 7), c.keys) << std::hex << c.hardware_id << " open " << open;
    }
    EXPECT_EQ(gesture_config.enable_direction, 1);
    EXPECT_EQ(gesture_config.enable_both_axes, c.both_axes);
    EXPECT_EQ(gesture_config.enable_click, c.keys[4] != 0 ? 1 : 0);
    EXPECT_EQ(gesture_config.enable_long_press, 0);
    EXPECT_EQ(gesture_config.enable_double_click, 0);
    delete proxy_;
    proxy_ = nullptr;
  }
}

TEST_F(TaProxy, LogLevelFollowsTheProperty) {
  fpTaEntryProxy &p = start();
  auto sent = [](int level) {
    const auto props = vseecom_test::properties();
    return std::count(props.begin(), props.end(), std::make_pair(18, level));
  };
  properties_test::seed("persist.dev.fp_log_level", "3");
  ASSERT_EQ(p.open_hal(), kOpened);
  EXPECT_EQ(enable_logd_in_release_mode.load(), 1);
  EXPECT_EQ(sent(3), 1);
  ASSERT_EQ(p.open_hal(), kOpened);
  EXPECT_EQ(sent(3), 1);  // the same level is not sent again
  properties_test::seed("persist.dev.fp_log_level", "4");
  p.pre_enroll();
  EXPECT_TRUE(log_.error("invalid log_level:4"));
  properties_test::seed("persist.dev.fp_log_level", "1");
  p.pre_enroll();
  EXPECT_EQ(enable_logd_in_release_mode.load(), 0);
  EXPECT_EQ(sent(1), 1);
}

TEST_F(TaProxy, DestructionDeinitialisesAndCloses) {
  fpTaEntryProxy &p = opened();
  int deinit_calls = 0;
  static int *calls;
  calls = &deinit_calls;
  customer_callback.on_fp_deinit = [] {
    ++*calls;
    return 0;
  };
  EXPECT_EQ(p.close_hal(), 0);
  customer_callback.on_fp_deinit = nullptr;
  EXPECT_EQ(deinit_calls, 1);
  delete proxy_;
  proxy_ = nullptr;
  EXPECT_EQ(commandIds(), (std::vector<uint32_t>{1}));
  EXPECT_EQ(vseecom_test::openSessions(), 0);
  EXPECT_EQ(vsee_sessionHandle, nullptr);
}

// --- Enrolment, authentication, finger ids ---------------------------------------

TEST_F(TaProxy, EnrolmentReachesTheTaWithTheRightBytes) {
  fpTaEntryProxy &p = opened();
  const uint64_t before = p.get_authenticator_id();
  vseecom_test::clearCommands();

  const uint64_t challenge = p.pre_enroll();
  EXPECT_EQ(challenge, vseecom_test::challenge());
  EXPECT_NE(challenge, 0u);
  EXPECT_EQ(only().bytes, le({3}));

  const hw_auth_token_t token = vseecom_test::makeAuthToken(challenge);
  EXPECT_EQ(p.authorize_enrol(&token), 0);
  EXPECT_EQ(only().bytes, cat(cat(le({24, 69}), fp_test::bytesOf(&token, 69)), le({0})));

  EXPECT_EQ(p.start_enroll(0), 0);
  EXPECT_EQ(only().bytes, le({9}));
  vseecom_test::setFingerOnSensor(4);
  for (int i = 1; i <= 8; ++i) {
    fp_lib_enroll_data_t d = {};
    ASSERT_EQ(p.enroll_img(&d), 0);
    EXPECT_EQ(only().bytes, le({10}));
    EXPECT_EQ(d.enroll_result, 0);
    EXPECT_EQ(d.enrolled_cnt, i);
    EXPECT_EQ(d.total_cnt, 8);
  }
  int fid = 0;
  EXPECT_EQ(p.enrol_store_template(0, &fid), 0);
  EXPECT_EQ(commandIds(), (std::vector<uint32_t>{32, 5, 38}));
  vseecom_test::clearCommands();
  const auto fingers = vseecom_test::enrolledFingers();
  ASSERT_EQ(fingers.size(), 1u);
  EXPECT_EQ(static_cast<uint32_t>(fid), fingers[0].first);
  EXPECT_EQ(fingers[0].second, 4);
  EXPECT_EQ(p.get_cached_enroll_fid_cnt(), 1);
  EXPECT_EQ(p.get_authenticator_id(), vseecom_test::authenticatorId());
  EXPECT_NE(p.get_authenticator_id(), before);

  // A token the keymaster's key did not sign is refused by the TA; with a
  // good one the same finger again is reported as a duplicate.
  hw_auth_token_t forged = vseecom_test::makeAuthToken(p.pre_enroll());
  forged.hmac[0] ^= 1;
  EXPECT_EQ(p.authorize_enrol(&forged), -1);
  forged.hmac[0] ^= 1;
  ASSERT_EQ(p.authorize_enrol(&forged), 0);
  ASSERT_EQ(p.start_enroll(0), 0);
  fp_lib_enroll_data_t d = {};
  ASSERT_EQ(p.enroll_img(&d), 0);
  EXPECT_EQ(d.enroll_result, 3);
}

TEST_F(TaProxy, ErrorCodesMapAsSpecified) {
  fpTaEntryProxy &p = opened();
  fp_lib_enroll_data_t enroll = {};
  fp_lib_identify_data_t identify = {};
  hw_auth_token_t token = {};
  int fid = 0, n = 0, fids[20], a, b, c;
  uint8_t *out = nullptr;
  uint32_t out_size = 0;
  char dir[] = "/data/fp";
  struct Case {
    const char *name;
    uint32_t id;  // the command that answers code
    int32_t code;
    std::function<int64_t()> op;
    int64_t result;
  } cases[] = {
      {"authorize time-out", 24, -502, [&] { return p.authorize_enrol(&token); }, -110},
      {"authorize other", 24, -7, [&] { return p.authorize_enrol(&token); }, -7},
      {"end enrol time-out", 32, -502, [&] { return p.enrol_store_template(0, &fid); }, -110},
      {"end enrol other", 32, -7, [&] { return p.enrol_store_template(0, &fid); }, -7},
      {"start enrol", 9, -7, [&] { return p.start_enroll(0); }, -7},
      {"enrol image", 10, -7, [&] { return p.enroll_img(&enroll); }, -2},
      {"begin auth", 11, -7, [&] { return p.begin_authenticate(5); }, -2},
      {"authenticate", 12, -7, [&] { return p.authenticate(0, &identify, &fid, &token); }, -2},
      {"end auth", 13, -7, [&] { return p.end_authenticate(); }, -7},
      {"fids", 14, -7, [&] { return p.get_enrolled_fids(fids, 20, &n); }, -2},
      {"authenticator id", 25, -7, [&] { return static_cast<int64_t>(p.get_authenticator_id()); }, 0},
      {"pre enrol", 3, -7, [&] { return static_cast<int64_t>(p.pre_enroll()); }, 0},
      {"template size", 33, -7, [&] { return p.get_tplt_size(&n); }, -2},
      {"property", 18, -7, [&] { return p.hal_configuration(13, 1); }, -5},
      {"update", 37, -7, [&] { return p.update_template(nullptr, nullptr); }, -22},
      {"quality", 16, -7, [&] { return p.get_image_quality(&a, &b, &c); }, -2},
      {"sub templates", 17, -7, [&] { return p.get_subtemplates_id(&out, &out_size); }, -22},
      {"deep sleep", 42, -7, [&] { return p.deep_sleep(); }, -7},
      {"store", 5, 3, [&] { return p.store_template(); }, 3},
      {"store failing", 5, -7, [&] { return p.store_template(); }, -7},
      {"load template version", 34, -601, [&] { return p.set_active_group(0, dir); }, -601},
  };
  for (const Case &c : cases) {
    vseecom_test::scriptAnswer(c.id, c.code);
    EXPECT_EQ(c.op(), c.result) << c.name;
    EXPECT_EQ(vseecom_test::dropScripts(), 0) << c.name;
  }
  EXPECT_EQ(p.get_db_exception_flag(), 1);
  EXPECT_EQ(p.authorize_enrol(nullptr), -2);
}

TEST_F(TaProxy, StopFlagEndsEnrolAndAuthenticateWithoutSending) {
  fpTaEntryProxy &p = opened();
  fp_lib_enroll_data_t enroll = {};
  fp_lib_identify_data_t identify = {};
  hw_auth_token_t token = {};
  int fid = 0;
  EXPECT_EQ(p.set_stop_status(true), 0);
  EXPECT_EQ(p.get_stop_status(), 1);
  EXPECT_EQ(p.enroll_img(&enroll), -2016);
  EXPECT_EQ(p.authenticate(0, &identify, &fid, &token), -2016);
  EXPECT_EQ(p.after_image_captured(), -2016);
  EXPECT_TRUE(vseecom_test::commands().empty());
  // Clearing twice returns at once (no cancel is pending the second time).
  EXPECT_EQ(p.set_stop_status(false), 0);
  EXPECT_EQ(p.set_stop_status(false), 0);
  EXPECT_EQ(p.get_stop_status(), 0);
  EXPECT_EQ(p.after_image_captured(), 0);
  EXPECT_EQ(p.enroll_img(&enroll), -2);  // reaches the TA, which has no enrolment running
  EXPECT_EQ(commandIds(), (std::vector<uint32_t>{10}));
}

TEST_F(TaProxy, MatchReachesTheTaAndReturnsASignedToken) {
  fpTaEntryProxy &p = opened();
  const int fid = enrol(1);
  const uint64_t operation = 0xCAFEF00D12345678ull;
  EXPECT_EQ(p.begin_authenticate(operation), 0);
  EXPECT_EQ(only().bytes, le({11, 0, 0x12345678, 0xCAFEF00D}));

  struct Case {
    int finger;
    int match_result;
    bool matched;
  } cases[] = {{1, 1, true}, {2, -1, false}, {0, -2, false}};
  for (const Case &c : cases) {
    vseecom_test::setFingerOnSensor(c.finger);
    fp_lib_identify_data_t identify = {};
    hw_auth_token_t token = {};
    int matched = -1;
    ASSERT_EQ(p.authenticate(0, &identify, &matched, &token), 0);
    EXPECT_EQ(only().bytes, le({12}));
    EXPECT_EQ(identify.match_result, c.match_result) << c.finger;
    EXPECT_EQ(matched, c.matched ? fid : 0) << c.finger;
    if (c.matched) {
      EXPECT_TRUE(vseecom_test::tokenSigned(token));
      EXPECT_EQ(uint64_t{token.challenge}, operation);
      EXPECT_EQ(uint64_t{token.user_id}, vseecom_test::userId());
      EXPECT_EQ(uint64_t{token.authenticator_id}, vseecom_test::authenticatorId());
      EXPECT_EQ(be32toh(token.authenticator_type), static_cast<uint32_t>(HW_AUTH_FINGERPRINT));
      int elapsed = -1, updated = -1;
      EXPECT_EQ(p.update_template(&elapsed, &updated), 0);
      EXPECT_EQ(only().bytes, le({37}));
      EXPECT_EQ(updated, 1);
      EXPECT_GE(elapsed, 0);
      EXPECT_EQ(p.store_template_timing(&elapsed), 0);
      EXPECT_EQ(only().bytes, le({5}));
    }
  }
  {
    ConfigValue stats("fp_config_record_statistical", 1);
    vseecom_test::scriptAnswer(18, 0, le({18, 4242}));
    fp_lib_identify_data_t identify = {};
    hw_auth_token_t token = {};
    int matched = 0;
    ASSERT_EQ(p.authenticate(0, &identify, &matched, &token), 0);
    EXPECT_EQ(vseecom_test::commands().back().bytes, le({18, 0x8003, 0}));
    EXPECT_EQ(get_big_data_result()->template_size, 4242);
    vseecom_test::clearCommands();
  }
  EXPECT_EQ(p.end_authenticate(), 0);
  EXPECT_EQ(only().bytes, le({13}));
}

TEST_F(TaProxy, RemovalAndFingerIdQueries) {
  fpTaEntryProxy &p = opened();
  const int fids_enrolled[] = {enrol(1), enrol(2), enrol(3)};
  int fids[20];
  std::fill(std::begin(fids), std::end(fids), -7);
  int n = 0;
  EXPECT_EQ(p.get_enrolled_fids(fids, 20, &n), 0);
  EXPECT_EQ(only().bytes, le({14}));
  EXPECT_EQ(n, 3);
  EXPECT_EQ(std::vector<int>(fids, fids + 5), (std::vector<int>{fids_enrolled[0], fids_enrolled[1], fids_enrolled[2], 0, 0}));
  EXPECT_EQ(fids[5], -7);
  EXPECT_EQ(p.get_enrolled_fids(fids, 2, &n), -12);
  EXPECT_EQ(p.get_enrolled_fids(fids, 0, &n), -22);
  EXPECT_EQ(p.get_enrolled_fids(nullptr, 20, &n), -22);
  EXPECT_TRUE(log_.error("get_enrolled_fids args error!!!"));
  EXPECT_EQ(p.get_enrolled_fid_cnts(nullptr), -22);
  vseecom_test::clearCommands();
  n = 0;
  EXPECT_EQ(p.get_enrolled_fid_cnts(&n), 0);
  EXPECT_EQ(only().bytes, le({38}));
  EXPECT_EQ(n, 3);
  EXPECT_EQ(p.get_cached_enroll_fid_cnt(), 3);

  EXPECT_EQ(p.delete_fid(0, fids_enrolled[1]), 0);
  const auto removed = vseecom_test::commands();
  ASSERT_EQ(commandIds(), (std::vector<uint32_t>{4, 5, 38}));
  EXPECT_EQ(removed[0].bytes, le({4, 0, static_cast<uint32_t>(fids_enrolled[1])}));
  EXPECT_EQ(p.get_cached_enroll_fid_cnt(), 2);

  vseecom_test::clearCommands();
  EXPECT_EQ(p.delete_fid(0, 0x1234), -1);  // the TA's answer for an unknown fid
  EXPECT_TRUE(log_.error("delete_fid failed,fid=4660"));
  EXPECT_EQ(commandIds(), (std::vector<uint32_t>{4, 38}));  // the cache is still refreshed

  // A count query that fails, or answers more fingers than the arrays hold,
  // keeps the cached count and leaves the caller's.
  for (auto answer : {std::optional<std::vector<uint8_t>>(), std::optional(le({38, 21}))}) {
    vseecom_test::scriptAnswer(38, answer ? 0 : -1, answer);
    p.refresh_cached_enroll_fid_cnt();
    EXPECT_EQ(p.get_cached_enroll_fid_cnt(), 2);
    vseecom_test::scriptAnswer(38, answer ? 0 : -1, answer);
    n = 77;
    EXPECT_EQ(p.get_enrolled_fid_cnts(&n), 0);
    EXPECT_EQ(n, 77);
  }
  vseecom_test::scriptAnswer(14, 0, le({14, 1, 2, 3, 4, 5, 6}));  // six of five
  EXPECT_EQ(p.get_enrolled_fids(fids, 20, &n), -2);
}

TEST_F(TaProxy, ActiveGroupSendsTheDirectoryAndLoadsTemplates) {
  DebugLog debug;
  fpTaEntryProxy &p = opened();
  std::string dir = "/data/vendor_de/0/" + std::string(182, 'g');
  ASSERT_EQ(dir.size(), 200u);
  EXPECT_EQ(p.set_active_group(3, dir.data()), 0);
  const auto sent = vseecom_test::commands();
  ASSERT_EQ(commandIds(), (std::vector<uint32_t>{2, 34, 38}));
  std::vector<uint8_t> group = le({2, 3});
  group.resize(136);
  memcpy(&group[8], dir.data(), 127);
  EXPECT_EQ(sent[0].bytes, group);
  EXPECT_EQ(sent[1].bytes, le({34, 0, 0, 0, 0}));
  EXPECT_EQ(vseecom_test::activeGroup(), 3u);
  EXPECT_TRUE(log_.debug("template path:" + dir + "/user_data len:210"));
  EXPECT_EQ(p.get_db_exception_flag(), 0);
}

// --- Template storage ----------------------------------------------------------

TEST_F(TaProxy, TemplateSizeAndSubTemplates) {
  fpTaEntryProxy &p = opened();
  int size = -1;
  EXPECT_EQ(p.get_tplt_size(&size), 0);
  EXPECT_EQ(size, 0);
  EXPECT_TRUE(log_.info("ERROR: Template from TEE is empty!!!"));
  EXPECT_EQ(p.get_tplt_size(nullptr), -22);

  struct Case {
    std::vector<uint8_t> answer;
    int result;
    std::vector<int32_t> list;
  } cases[] = {{le({17, 3, 7, 8, 9}), 0, {3, 7, 8, 9}}, {le({17, 0}), 0, {0}}, {[] {
                                                                                 auto v = le({17, 61});
                                                                                 v.resize(8 + 61 * 4);
                                                                                 return v;
                                                                               }(),
                                                                               -22,
                                                                               {}}};
  vseecom_test::clearCommands();
  for (const Case &c : cases) {
    vseecom_test::scriptAnswer(17, 0, c.answer);
    uint8_t *out = nullptr;
    uint32_t bytes = 0;
    EXPECT_EQ(p.get_subtemplates_id(&out, &bytes), c.result);
    EXPECT_EQ(only().bytes, le({17, 60}));
    if (c.result != 0) continue;
    ASSERT_EQ(bytes, c.list.size() * 4);
    EXPECT_EQ(std::vector<int32_t>(reinterpret_cast<int32_t *>(out), reinterpret_cast<int32_t *>(out) + c.list.size()),
              c.list);
    free(out);
  }
}

TEST_F(TaProxy, DatabaseFilesWithBackup) {
  fpTaEntryProxy &p = opened();
  fp_test::DeviceRoot &root = world_.root();
  char path[] = "/data/fp/db";
  root.write("/data/fp/db", "old contents");
  root.write("/data/fp/db.bak", std::string(100, 'x'));
  uint8_t data[] = {'n', 'e', 'w'};
  EXPECT_EQ(p.saveTpls2File(path, data, 3), 0);
  EXPECT_EQ(root.read("/data/fp/db"), "new");
  EXPECT_FALSE(root.exists("/data/fp/db.bak"));

  std::string long_path = "/data/" + std::string(4086, 'p');
  EXPECT_EQ(p.saveTpls2File(long_path.data(), data, 3), -5);

  // Only the backup exists: it becomes the database.
  std::filesystem::remove(root.host("/data/fp/db"));
  root.write("/data/fp/db.bak", "from backup");
  char *read = nullptr;
  size_t size = 0;
  ASSERT_EQ(p.read_file(path, &read, &size), 0);
  EXPECT_EQ(std::string(read, size), "from backup");
  EXPECT_EQ(root.read("/data/fp/db"), "from backup");
  EXPECT_FALSE(root.exists("/data/fp/db.bak"));
  fp_free(read);

  // Neither exists: an empty database is made.
  read = nullptr;
  EXPECT_EQ(p.read_file("/data/fp/none", &read, &size), 0);
  EXPECT_EQ(read, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_TRUE(root.exists("/data/fp/none"));
  char *set = reinterpret_cast<char *>(1);
  EXPECT_EQ(p.read_file(path, &set, &size), -22);
}

// Runs call: true when it returned by itself. A FIFO at fifo that holds
// call in its open for 2 s is opened from the other end (and kept open
// until call returns), so that such a call ends and the test goes on.
bool endsWithoutPeer(const std::string &fifo, const std::function<void()> &call) {
  std::packaged_task<void()> task(call);
  std::future<void> done = task.get_future();
  std::thread runner(std::move(task));
  const bool alone = done.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
  const int other_end = alone ? -1 : open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  runner.join();
  if (other_end >= 0) close(other_end);
  return alone;
}

// Links, second names and FIFOs that another app plants beside the
// templates are neither written through nor read, nor waited on.
TEST_F(TaProxy, DatabaseFilesRefusePlantedEntries) {
  fpTaEntryProxy &p = opened();
  fp_test::DeviceRoot &root = world_.root();
  root.write("/data/secret", "kept");
  const std::string secret = root.host("/data/secret");
  struct Plant {
    const char *name;
    std::function<int(const std::string &)> make;  // 0 when planted
  };
  const Plant plants[] = {
      {"link", [&](const std::string &at) { return symlink(secret.c_str(), at.c_str()); }},
      {"second name", [&](const std::string &at) { return link(secret.c_str(), at.c_str()); }},
      {"fifo", [](const std::string &at) { return mkfifo(at.c_str(), 0666); }},
  };
  struct Case {
    const char *planted_at;
    bool save;
    int result;
  };
  const Case cases[] = {
      {"/data/fp/db.bak", true, -5},    // the backup written first
      {"/data/fp/db", false, -22},      // the database read, not made anew
      {"/data/fp/db.bak", false, 0},    // the backup of a missing database
  };
  char path[] = "/data/fp/db";
  uint8_t data[] = {'n', 'e', 'w'};
  for (const Plant &plant : plants) {
    for (const Case &c : cases) {
      const std::string where = std::string(plant.name) + " at " + c.planted_at + (c.save ? " saving" : " reading");
      std::filesystem::remove_all(root.host("/data/fp"));
      std::filesystem::create_directories(root.host("/data/fp"));
      ASSERT_EQ(plant.make(root.host(c.planted_at)), 0) << where;
      char *read = nullptr;
      size_t size = 0;
      int r = 1;
      EXPECT_TRUE(endsWithoutPeer(root.host(c.planted_at), [&] {
        r = c.save ? p.saveTpls2File(path, data, 3) : p.read_file(path, &read, &size);
      })) << where;
      EXPECT_EQ(r, c.result) << where;
      EXPECT_EQ(read, nullptr) << where;
      EXPECT_EQ(size, 0u) << where;
      fp_free(read);
      EXPECT_EQ(root.read("/data/secret"), "kept") << where;
    }
  }
}

TEST_F(TaProxy, UploadsInChunks) {
  fpTaEntryProxy &p = opened();
  std::vector<uint8_t> block = patterned(600000);
  EXPECT_EQ(p.send_block_upack_to_ta(block.data(), block.size(), 5), 0);
  const auto sent = vseecom_test::commands();
  ASSERT_EQ(sent.size(), 3u);
  const uint32_t chunks[] = {256000, 256000, 88000};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(sent[i].id(), 44u);
    EXPECT_EQ(sent[i].word(4), 5u);
    EXPECT_EQ(sent[i].word(8), 600000u);
    EXPECT_EQ(sent[i].word(12), chunks[i]);
    EXPECT_EQ(sent[i].bytes.size(), chunks[i] + 20);
  }
  EXPECT_EQ(vseecom_test::uploadedBlock(), block);
  EXPECT_EQ(vseecom_test::uploadedBlockType(), 5);
  EXPECT_EQ(p.send_block_upack_to_ta(block.data(), 0, 5), 0);

  // A TA out of step after the first chunk: the upload goes on and fails.
  vseecom_test::clearCommands();
  vseecom_test::scriptAnswer(44, 0, le({44, 1}));
  EXPECT_EQ(p.send_block_upack_to_ta(block.data(), block.size(), 5), -2);
  EXPECT_EQ(vseecom_test::commands().size(), 3u);
  EXPECT_TRUE(log_.error("remaning data size out of sync"));

  fp_ree_fs_operation ops;
  ASSERT_EQ(p.get_ree_fs_ops(&ops), 0);
  for (int i = 0; i < 660; ++i) EXPECT_EQ(ops.bytes[i], static_cast<uint8_t>(i));
  auto short_ops = le({45, 659});
  short_ops.resize(8 + 659);
  vseecom_test::scriptAnswer(45, 0, short_ops);
  EXPECT_EQ(p.get_ree_fs_ops(&ops), -2);
  EXPECT_EQ(p.get_ree_fs_ops(nullptr), -22);
}

// --- Sensor tests, configuration and images ---------------------------------------

TEST_F(TaProxy, ServiceControlTags) {
  fpTaEntryProxy &p = opened();
  vseecom_test::setSelfTestResult(3);
  g_injection_time_info = 0x12345;
  vseecom_test::setFingerOnSensor(1);
  struct Case {
    int tag, value;
    int32_t result;
    std::vector<uint32_t> commands;
  } cases[] = {
      {126, 4, -22, {}},
      {126, 3, 0, {18}},
      {114, 0, static_cast<int32_t>(kFpChipHwIdUpright), {}},
      {115, 0, 0x2A01, {}},
      {116, 0, 0, {}},
      {124, 0, 8, {}},
      {121, 0, 8, {18}},
      {110, 0, 0, {22, 42}},
      {111, 0, 3, {18, 42}},
      // The blocking finger-detect test: the finger already lies on the sensor.
      {112, 0, 0, {6, 29, 7, 42}},
      {113, 0, -22, {}},
      {5014, 9, 0, {}},
      {5021, 0, -2, {}},
      {5024, 0, 0x12345, {}},
      {5025, 0, 0, {}},
      {200, 0, -22, {}},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(p.service_control(c.tag, c.value), c.result) << c.tag;
    EXPECT_EQ(commandIds(), c.commands) << c.tag;
    vseecom_test::clearCommands();
  }
  EXPECT_EQ(g_inject_img_idx, 9);
  EXPECT_EQ(vseecom_test::properties().back(), std::make_pair(3, 0));  // the self test
  EXPECT_TRUE(log_.error("doSelftestCmd ERROR!! :3"));
  // Tag 122 answers 0 whatever the TA says.
  vseecom_test::scriptAnswer(18, 0, le({18, 5}));
  EXPECT_EQ(p.service_control(122, 1), 0);
  EXPECT_EQ(vseecom_test::commands().back().bytes, le({18, 13, 1}));
}

TEST_F(TaProxy, GreyImagesWithoutTheRawFeature) {
  for (int bits : {8, 16}) {
    vseecom_test::setImage(160, 160, bits, std::vector<uint8_t>(160 * 160 * bits / 8, 1));
    fpTaEntryProxy &p = opened();
    uint8_t *out = nullptr;
    size_t len = 0;
    int must_free = 0;
    ASSERT_EQ(p.retrive_bmp(&out, &len, 0, must_free), 0);
    EXPECT_EQ(len, 25600u * bits / 8);
    EXPECT_EQ(must_free, 1);
    EXPECT_TRUE(std::all_of(out, out + len, [](uint8_t v) { return v == 127; }));
    fp_free(out);
    ASSERT_EQ(p.split_transfer_bmp(&out, &len, 0), 0);
    EXPECT_EQ(len, 25600u * bits / 8);
    fp_free(out);
    EXPECT_STREQ(p.get_img_suffix(), bits == 16 ? "tiff" : "bmp");
    // The size was asked once.
    EXPECT_EQ(commandIds(), (std::vector<uint32_t>{21}));
    delete proxy_;
    proxy_ = nullptr;
  }
}

TEST_F(TaProxy, RawImagesWholeAndInChunks) {
  ConfigValue raw(kRawImages, 1);
  const std::vector<uint8_t> pixels = patterned(600 * 500);
  vseecom_test::setImage(600, 500, 8, pixels);
  fpTaEntryProxy &p = opened();
  const int blocks = get_malloc_cnt();  // the processor's buffers
  // The whole image does not fit one answer: nothing is handed out.
  uint8_t *out = nullptr;
  size_t len = 0;
  int must_free = 1;
  ASSERT_EQ(p.retrive_bmp(&out, &len, 1, must_free), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(must_free, 1);
  EXPECT_EQ(vseecom_test::commands().back().bytes, le({40, 1}));

  vseecom_test::clearCommands();
  ASSERT_EQ(p.split_transfer_bmp(&out, &len, 1), 0);
  EXPECT_EQ(std::vector<uint8_t>(out, out + len), pixels);
  fp_free(out);
  std::vector<Command> chunks;
  for (const auto &c : vseecom_test::commands())
    if (c.id() == 36) chunks.push_back(c);
  ASSERT_EQ(chunks.size(), 2u);  // 256000 and 44000 bytes
  for (const auto &c : chunks) EXPECT_EQ(c.bytes, le({36, 1}));

  // A TA whose remaining count is out of step, or that sends a chunk of
  // another size.
  vseecom_test::scriptAnswer(36, 0, cat(le({36, 44001, 256000}), std::vector<uint8_t>(256000)));
  EXPECT_EQ(p.split_transfer_bmp(&out, &len, 0), -505);
  vseecom_test::scriptAnswer(36, 0, cat(le({36, 0, 100}), std::vector<uint8_t>(100)));
  EXPECT_EQ(p.split_transfer_bmp(&out, &len, 0), -2);
  EXPECT_EQ(get_malloc_cnt(), blocks);
}

TEST_F(TaProxy, SavesTheCapturedImage) {
  ConfigValue raw(kRawImages, 1);
  const std::vector<uint8_t> pixels = patterned(160 * 160);
  vseecom_test::setImage(160, 160, 8, pixels);
  fpTaEntryProxy &p = opened();
  char path[] = "/sdcard/capture.bmp";
  std::filesystem::create_directories(world_.root().host("/sdcard"));
  const int blocks = get_malloc_cnt();
  EXPECT_EQ(p.get_captured_img_from_ta(reinterpret_cast<uint8_t *>(path)), 0);
  std::vector<uint8_t> back(160 * 160);
  int count = 0, w = 0, h = 0;
  ASSERT_EQ(read_bmp_data(path, back.data(), static_cast<int>(back.size()), &count, &w, &h), 0);
  EXPECT_EQ(back, pixels);
  {
    ConfigValue limited("fp_config_feature_limited_memory_device", 1);
    std::filesystem::remove(world_.root().host(path));
    EXPECT_EQ(p.get_captured_img_from_ta(reinterpret_cast<uint8_t *>(path)), 0);
    ASSERT_EQ(read_bmp_data(path, back.data(), static_cast<int>(back.size()), &count, &w, &h), 0);
    EXPECT_EQ(back, pixels);
  }
  vseecom_test::scriptAnswer(40, -1);
  EXPECT_EQ(p.get_captured_img_from_ta(reinterpret_cast<uint8_t *>(path)), -22);
  EXPECT_TRUE(log_.error("retrive image error"));
  EXPECT_EQ(get_malloc_cnt(), blocks);
}

// --- Factory test interface -----------------------------------------------------

TEST_F(TaProxy, TestInterfaceForwardsToTheProxy) {
  DebugLog debug;
  fpTestIntf null_intf;
  int w = 0, h = 0;
  EXPECT_EQ(null_intf.do_get_size_cmd(&w, &h), 0);
  EXPECT_EQ(w, 160);
  EXPECT_EQ(h, 160);

  fpTaEntryProxy &p = opened();
  fpTestIntf *intf = p.get_test_intf();
  ASSERT_NE(intf, nullptr);
  EXPECT_EQ(p.get_test_intf(), intf);
  vseecom_test::setImage(120, 80, 8, std::vector<uint8_t>(9600));
  EXPECT_EQ(intf->do_get_size_cmd(&w, &h), 0);
  EXPECT_EQ(w * 1000 + h, 120080);
  EXPECT_EQ(intf->do_set_property_cmd(13, 1), 0);
  EXPECT_EQ(vseecom_test::properties().back(), std::make_pair(13, 1));
  int result = -1;
  vseecom_test::setSelfTestResult(6);
  EXPECT_EQ(intf->do_selftest_cmd(&result), 6);
  EXPECT_EQ(result, 6);
  EXPECT_EQ(intf->do_checkboard_cmd(&result), 0);
  EXPECT_EQ(result, 0);

  uint8_t *out = reinterpret_cast<uint8_t *>(1);
  uint32_t out_len = 9;
  EXPECT_EQ(intf->do_ext_cmd(2, 0, nullptr, &out, &out_len), -1);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(out_len, 0u);

  // Injection images: stored up to 25600 bytes, never read past the bytes given.
  for (const auto &c : {std::pair{25600, true}, {25601, false}}) {
    std::vector<uint8_t> cmd = cat(le({160, 160, static_cast<uint32_t>(c.first)}), std::vector<uint8_t>(c.first));
    log_.clear();
    EXPECT_EQ(intf->do_ext_cmd(1, static_cast<int>(cmd.size()), cmd.data(), &out, &out_len), 0);
    EXPECT_EQ(log_.debug("inject_img_data invoked, data_len = 25600"), c.second);
    EXPECT_EQ(log_.error("inject_img_data too long"), !c.second);
  }
  std::vector<uint8_t> lying = cat(le({160, 160, 100}), std::vector<uint8_t>(99));
  EXPECT_EQ(intf->do_ext_cmd(1, static_cast<int>(lying.size()), lying.data(), &out, &out_len), -22);

  vseecom_test::scriptAnswer(17, 0, le({17, 2, 40, 41}));
  uint32_t para = 0;
  ASSERT_EQ(intf->do_ext_cmd(4, 4, reinterpret_cast<uint8_t *>(&para), &out, &out_len), 0);
  ASSERT_EQ(out_len, 12u);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 12), le({2, 40, 41}));
  free(out);
  delete intf;
}

TEST_F(TaProxy, NullProxyAnswersHarmlessly) {
  fpTaProxy null_proxy;
  int n = 0;
  EXPECT_EQ(null_proxy.pre_enroll(), 1u);
  EXPECT_EQ(null_proxy.get_enrolled_fids(&n, 1, &n), 1);
  EXPECT_EQ(null_proxy.service_control(114, 0), 1);
  EXPECT_EQ(null_proxy.get_screen_status(), -1);
  EXPECT_EQ(null_proxy.open_hal(), 0);
  EXPECT_EQ(null_proxy.get_test_intf(), nullptr);
  EXPECT_EQ(null_proxy.get_tplt_size(&n), 0);
  EXPECT_EQ(null_proxy.set_stop_status(true), 1);
  EXPECT_EQ(null_proxy.get_stop_status(), 1);
  EXPECT_TRUE(log_.error("fpTaProxy error fpTaProxy is not inited"));
  log_.clear();
  null_proxy.dump_system();
  EXPECT_EQ(log_.count(FP_TAG_INFO, "fpTaProxy "), 4);
}

}  // namespace
