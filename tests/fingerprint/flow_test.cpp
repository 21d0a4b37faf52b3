// The operation flow, the authentication helper and the daemon against the
// simulated trusted application and sensor: enrolment, authentication,
// enumeration, removal, cancel, the TA's errors, the rejection rules and the
// daemon's service-control tags.
#include <VSEECom_test_hooks.h>
#include <cutils/properties_test_hooks.h>
#include <endian.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <jni_test_hooks.h>
#include <string.h>

#include "FingerprintDaemonNative.h"
#include "authenticate_helper.h"
#include "flow_test_support.h"
#include "fpTa_entryproxy.h"
#include "fpTac_Impl.h"
#include "fpTac_assistant.h"
#include "fp_config.h"
#include "fp_config_external.h"
#include "fpdaemon_Impl.h"
#include "fpworker.h"
#include "ini_parser.h"
#include "ta_test_support.h"

namespace {

using fp_test::acquired;
using fp_test::authenticated;
using fp_test::ConfigValue;
using fp_test::enrolling;
using fp_test::enumerating;
using fp_test::error;
using fp_test::eventually;
using fp_test::Flat;
using fp_test::le;
using fp_test::LogCapture;
using fp_test::Messages;
using fp_test::removed;
using fp_test::TaWorld;

constexpr int64_t kOpened = 0x77777777;
constexpr char kStore[] = "/data/fpdata";

void record(const fingerprint_msg_t *msg, void *) { Messages::record(msg); }

class Flow : public ::testing::Test {
 protected:
  void SetUp() override {
    Messages::get().clear();
    AuthenticateHelper::reset_msg_order_for_test();
    g_screen_on_off_status = 0;
    std::filesystem::create_directories(world_.root().host(kStore));
  }
  void TearDown() override {
    delete daemon_;
    delete iniParser::getInstance();
    properties_test::reset();
    g_screen_on_off_status = 0;
    for (int32_t &k : gKeys) k = 0;
    enable_logd_in_release_mode = 0;
  }
  // A daemon with the HAL opened and the message recorder as its callback;
  // group 0 set unless asked otherwise.
  fpDameonImpl &open(bool set_group = true) {
    delete daemon_;
    daemon_ = new fpDameonImpl(nullptr);
    gp_daemon_instance = daemon_;
    daemon_->set_notify_callback(record);
    EXPECT_EQ(daemon_->open_hal(), kOpened);
    if (set_group) {
      EXPECT_EQ(daemon_->set_active_group(0, kStore), 0);
    }
    vseecom_test::clearCommands();
    return *daemon_;
  }
  fpTaProxy &proxy() { return *daemon_->get_flow()->get_proxy(); }
  // Enrols the finger straight through the proxy (the worker is idle): its
  // fid.
  int enrolDirect(int finger) {
    const int fid = fp_test::enrolThroughProxy(proxy(), finger);
    vseecom_test::setFingerOnSensor(0);
    return fid;
  }
  // Waits until the worker has left its task.
  void waitIdle() { ASSERT_TRUE(eventually([&] { return daemon_->get_worker()->is_thread_idle(); })); }
  std::vector<Flat> messages() { return Messages::get().flats(); }

  TaWorld world_;
  LogCapture log_;
  fpDameonImpl *daemon_ = nullptr;
};

// An answer of the authenticate command: the six words, the fid and the
// token length (no token bytes).
std::vector<uint8_t> identifyAnswer(int32_t match_result, uint32_t fid = 0, uint32_t token_len = 0) {
  return le({12, static_cast<uint32_t>(match_result), 10, 0, 0, 40, 71, fid, token_len});
}

// --- Enrolment ------------------------------------------------------------------

TEST_F(Flow, EightSampleEnrolmentCountsDownAndStores) {
  fpDameonImpl &d = open();
  fp_test::TappingFinger finger(1);
  const hw_auth_token_t token = vseecom_test::makeAuthToken(d.pre_enroll());
  ASSERT_EQ(d.enroll(&token, 0, 60), 0);
  ASSERT_TRUE(eventually([&] {
    const auto m = messages();
    return !m.empty() && m.back()[0] == FINGERPRINT_TEMPLATE_ENROLLING && m.back()[3] == 0;
  }));
  waitIdle();
  const auto fingers = vseecom_test::enrolledFingers();
  ASSERT_EQ(fingers.size(), 1u);
  const int fid = static_cast<int>(fingers[0].first);
  std::vector<Flat> want;
  for (int remaining = 7; remaining >= 0; --remaining) {
    want.push_back(acquired(0));
    want.push_back(enrolling(remaining == 0 ? fid : 0, remaining));
  }
  EXPECT_EQ(messages(), want);
  EXPECT_EQ(d.get_authenticator_id(), vseecom_test::authenticatorId());
  // Each sample waited for the lift and the touch.
  EXPECT_EQ(fp_test::fingerWaits(0), 8);
  EXPECT_EQ(fp_test::fingerWaits(1), 8);
}

TEST_F(Flow, EnrolmentOutcomesOfTheTa) {
  struct Case {
    const char *name;
    std::function<void()> script;
    std::vector<Flat> want;
  };
  const auto enrolAnswer = [](int32_t result, uint32_t enrolled, uint32_t total) {
    return le({10, 0, 0, 60, static_cast<uint32_t>(result), enrolled, total, 0, 0});
  };
  const Case cases[] = {
      {"authorisation time-out", [] { vseecom_test::scriptAnswer(24, -502); }, {error(3)}},
      {"authorisation refused", [] { vseecom_test::scriptAnswer(24, -7); }, {error(2)}},
      {"start refused", [] { vseecom_test::scriptAnswer(9, -7); }, {error(4)}},
      {"negative enrol result", [&] { vseecom_test::scriptAnswer(10, 0, enrolAnswer(-3, 0, 8)); },
       {acquired(0), error(2)}},
      {"failed enrol command", [&] { vseecom_test::scriptAnswer(10, -7); }, {acquired(0), error(2)}},
      {"store time-out",
       [&] {
         vseecom_test::scriptAnswer(10, 0, enrolAnswer(0, 1, 1));
         vseecom_test::scriptAnswer(32, -502);
       },
       {acquired(0), error(3)}},
      {"store refused",
       [&] {
         vseecom_test::scriptAnswer(10, 0, enrolAnswer(0, 1, 1));
         vseecom_test::scriptAnswer(32, -7);
       },
       {acquired(0), error(4)}},
      {"low coverage, same area and a poor sample, then done",
       [&] {
         vseecom_test::scriptAnswer(10, 0, enrolAnswer(8, 0, 2));
         vseecom_test::scriptAnswer(10, 0, enrolAnswer(1, 0, 2));
         vseecom_test::scriptAnswer(10, 0, enrolAnswer(5, 0, 2));
         vseecom_test::scriptAnswer(10, 0, enrolAnswer(0, 1, 2));
         vseecom_test::scriptAnswer(10, 0, enrolAnswer(0, 2, 2));
         vseecom_test::scriptAnswer(32, 0, le({32, 0x55}));
       },
       {acquired(0), acquired(1), acquired(0), acquired(1016), acquired(0), acquired(2), acquired(0), enrolling(0, 1),
        acquired(0), enrolling(0x55, 0)}},
  };
  fpDameonImpl &d = open();
  ConfigValue slide("fp_config_feature_slide_enroll", 1);
  vseecom_test::setFingerOnSensor(1);
  for (const Case &c : cases) {
    Messages::get().clear();
    const hw_auth_token_t token = vseecom_test::makeAuthToken(d.pre_enroll());
    c.script();
    ASSERT_EQ(d.enroll(&token, 0, 60), 0);
    ASSERT_TRUE(eventually([&] { return messages().size() >= c.want.size(); })) << c.name;
    waitIdle();
    EXPECT_EQ(messages(), c.want) << c.name;
    EXPECT_EQ(vseecom_test::dropScripts(), 0) << c.name;
  }
}

TEST_F(Flow, CancelReportsFirstThenStopsTheWaitingEnrolment) {
  fpDameonImpl &d = open();
  vseecom_test::setFingerOnSensor(0);
  const hw_auth_token_t token = vseecom_test::makeAuthToken(d.pre_enroll());
  ASSERT_EQ(d.enroll(&token, 0, 60), 0);
  ASSERT_TRUE(eventually([] { return fp_test::fingerWaits(1) == 1; }));
  ASSERT_EQ(d.cancel(), 0);
  EXPECT_EQ(messages(), std::vector<Flat>{error(5)});
  EXPECT_EQ(Messages::get().threads(), std::vector<std::thread::id>{std::this_thread::get_id()});
  // The enrolment had finished when cancel returned: finger count re-read,
  // authenticator id, deep sleep.
  const auto ids = fp_test::commandIds();
  EXPECT_EQ(std::vector<uint32_t>(ids.end() - 3, ids.end()), (std::vector<uint32_t>{38, 25, 42}));
}

TEST_F(Flow, CaptureTimeoutEndsTheEnrolment) {
  SKIP_FIRING_UNDER_TSAN();
  ConfigValue timeout("fp_config_feature_enroll_capture_timeout", 1);  // seconds
  fpDameonImpl &d = open();
  vseecom_test::setFingerOnSensor(0);
  const hw_auth_token_t token = vseecom_test::makeAuthToken(d.pre_enroll());
  ASSERT_EQ(d.enroll(&token, 0, 60), 0);
  ASSERT_TRUE(Messages::get().waitFor(error(5)));
  waitIdle();
  // The timer's time-out, then the cancel it asks the daemon for.
  EXPECT_EQ(messages(), (std::vector<Flat>{error(3), error(5)}));
  EXPECT_TRUE(vseecom_test::enrolledFingers().empty());
}

// Pauses the enrolment from the message callback when the first sample is
// reported, so that the pause lands while the enrolment runs.
fpDameonImpl *g_pausing_daemon = nullptr;
void pauseAtFirstSample(const fingerprint_msg_t *msg, void *env) {
  record(msg, env);
  if (fp_test::flat(*msg) == enrolling(0, 7)) {
    EXPECT_EQ(g_pausing_daemon->service_control(5000, 0), 0);
  }
}

TEST_F(Flow, PauseKeepsCapturingUntilResumed) {
  ConfigValue slide("fp_config_feature_slide_enroll", 1);
  fpDameonImpl &d = open();
  g_pausing_daemon = &d;
  d.set_notify_callback(pauseAtFirstSample);
  vseecom_test::setFingerOnSensor(1);
  const hw_auth_token_t token = vseecom_test::makeAuthToken(d.pre_enroll());
  ASSERT_EQ(d.enroll(&token, 0, 60), 0);
  ASSERT_TRUE(Messages::get().waitFor(enrolling(0, 7)));
  const size_t paused_at = messages().size();
  ASSERT_TRUE(eventually([&] { return messages().size() >= paused_at + 3; }));
  // Paused: images are captured but not enrolled.
  const auto m = messages();
  for (size_t i = paused_at; i < m.size(); ++i) EXPECT_EQ(m[i], acquired(0));
  d.lock_mutex();  // 5000 and 5001 do not need the daemon lock
  EXPECT_EQ(d.service_control(5001, 0), 0);
  d.unlock_mutex();
  ASSERT_TRUE(eventually([&] {
    const auto all = messages();
    return all.back()[0] == FINGERPRINT_TEMPLATE_ENROLLING && all.back()[3] == 0;
  }));
  waitIdle();
  EXPECT_EQ(vseecom_test::enrolledFingers().size(), 1u);
}

// --- Authentication ---------------------------------------------------------------

TEST_F(Flow, MatchSendsTheSignedTokenAndUpdatesTheTemplate) {
  fpDameonImpl &d = open();
  const int fid = enrolDirect(1);
  fp_test::TappingFinger finger(1);
  const uint64_t operation = 0x1122334455667788ull;
  ASSERT_EQ(d.authenticate(operation, 0), 0);
  ASSERT_TRUE(Messages::get().waitForResult());
  waitIdle();
  EXPECT_EQ(messages(), (std::vector<Flat>{acquired(0), authenticated(fid)}));
  const fingerprint_msg_t m = Messages::get().raw().back();
  const hw_auth_token_t &t = m.data.authenticated.hat;
  EXPECT_TRUE(vseecom_test::tokenSigned(t));
  EXPECT_EQ(uint64_t{t.challenge}, operation);
  EXPECT_EQ(uint64_t{t.user_id}, vseecom_test::userId());
  EXPECT_EQ(be32toh(uint32_t{t.authenticator_type}), static_cast<uint32_t>(HW_AUTH_FINGERPRINT));
  // The match, then template update and store, end and sleep.
  const auto ids = fp_test::commandIds();
  ASSERT_NE(std::find(ids.begin(), ids.end(), 12u), ids.end());
  EXPECT_EQ(std::vector<uint32_t>(ids.end() - 4, ids.end()), (std::vector<uint32_t>{37, 5, 13, 42}));
  EXPECT_EQ(d.service_control(5026, 0), fid);
  EXPECT_EQ(d.service_control(199, 1), 1);
}

TEST_F(Flow, RejectionsAreReportedAtTheRetryThreshold) {
  struct Case {
    int retry;
    int captures_before_report;
  } cases[] = {{0, 1}, {1, 3}};
  for (const Case &c : cases) {
    ConfigValue retry("fp_config_feature_auth_unmatch_retry", c.retry);
    fpDameonImpl &d = open();
    if (vseecom_test::enrolledFingers().empty()) enrolDirect(1);
    Messages::get().clear();
    fp_test::TappingFinger finger(2);  // not enrolled
    ASSERT_EQ(d.authenticate(7, 0), 0);
    ASSERT_TRUE(Messages::get().waitForResult()) << c.retry;
    // After the report the helper waits for the finger to leave: the
    // messages up to there are the whole story of the first series.
    ASSERT_TRUE(eventually([&] { return messages().size() >= static_cast<size_t>(c.captures_before_report + 2); }));
    ASSERT_EQ(d.cancel(), 0);
    auto m = messages();
    std::vector<Flat> want(c.captures_before_report, acquired(0));
    want.push_back(authenticated(0));
    ASSERT_GE(m.size(), want.size());
    EXPECT_EQ(std::vector<Flat>(m.begin(), m.begin() + static_cast<long>(want.size())), want) << c.retry;
    // The cancel message comes before the request has stopped.
    EXPECT_NE(std::find(m.begin(), m.end(), error(5)), m.end());
    // A rejection carries no token.
    const auto raw = Messages::get().raw();
    const hw_auth_token_t zero = {};
    EXPECT_EQ(memcmp(&raw[want.size() - 1].data.authenticated.hat, &zero, sizeof zero), 0);
    EXPECT_GE(d.service_control(199, 2), 1);
  }
}

TEST_F(Flow, RejectionMessageFollowsResultOrderAndScreen) {
  struct Case {
    const char *name;
    int32_t match_result;
    int32_t order;
    int32_t screen;          // 0 off, 1 published on, 2 the display's blank file says on
    std::vector<Flat> want;  // after the capture's acquired 0
  } cases[] = {
      {"not matched", -1, 0x210, 0, {authenticated(0)}},
      {"low coverage", -4, 0x210, 0, {acquired(1)}},
      {"image dirty", -8, 0x210, 0, {acquired(3)}},
      {"not matched before low coverage", -5, 0x210, 0, {authenticated(0)}},
      {"low coverage before not matched", -5, 0x012, 0, {acquired(1)}},
      {"dirty before not matched", -9, 0x102, 0, {acquired(3)}},
      {"order positions outside the table keep the default", -5, 0x333, 0, {acquired(1)}},
      {"no finger, screen off", -2, 0x210, 0, {}},
      {"no finger, screen on", -2, 0x210, 1, {authenticated(0)}},
      // Last: the display's blank file stays.
      {"no finger, the display says on", -2, 0x210, 2, {authenticated(0)}},
  };
  ConfigValue retry("fp_config_feature_auth_unmatch_retry", 0);
  ConfigValue no_wait("fp_config_feature_auth_first_enter_nowait_up", 1);
  fpDameonImpl &d = open();
  enrolDirect(1);
  vseecom_test::setFingerOnSensor(1);
  for (const Case &c : cases) {
    ConfigValue order("fp_config_feature_auth_hal_report_msg_order", c.order);
    AuthenticateHelper::reset_msg_order_for_test();
    g_screen_on_off_status = c.screen == 1;
    if (c.screen == 2) world_.root().write("/sys/class/graphics/fb0/show_blank_event", "panel_power_on = 1");
    Messages::get().clear();
    vseecom_test::clearCommands();
    vseecom_test::scriptAnswer(12, 0, identifyAnswer(c.match_result));
    ASSERT_EQ(d.authenticate(1, 0), 0);
    // Without retry the attempt ends in the wait for the finger to leave.
    ASSERT_TRUE(eventually([] { return fp_test::fingerWaits(0) == 1; })) << c.name;
    ASSERT_EQ(d.cancel(), 0);
    std::vector<Flat> want{acquired(0)};
    want.insert(want.end(), c.want.begin(), c.want.end());
    want.push_back(error(5));
    EXPECT_EQ(messages(), want) << c.name;
  }
  EXPECT_EQ(d.service_control(199, 3), 3);  // low-coverage reports
  EXPECT_EQ(d.service_control(199, 4), 2);  // image-dirty reports
  EXPECT_EQ(d.service_control(199, 0), 0);
  EXPECT_EQ(d.service_control(199, 3), 0);
  EXPECT_EQ(d.service_control(199, 6), -2);
}

TEST_F(Flow, FingerLiftReportsThePendingRejection) {
  struct Case {
    const char *name;
    std::vector<int32_t> rejections;  // before the lift
    std::vector<Flat> want;
  } cases[] = {
      {"lift with nothing pending", {}, {acquired(5), acquired(0), authenticated(-1)}},
      {"lift after one rejection", {-1}, {acquired(0), authenticated(0), acquired(0), authenticated(-1)}},
  };
  ConfigValue no_wait("fp_config_feature_auth_first_enter_nowait_up", 1);
  fpDameonImpl &d = open();
  const int fid = enrolDirect(1);
  vseecom_test::setFingerOnSensor(1);
  for (const Case &c : cases) {
    Messages::get().clear();
    for (int32_t r : c.rejections) vseecom_test::scriptAnswer(12, 0, identifyAnswer(r));
    // The capture after the rejections finds the finger gone.
    for (size_t i = 0; i < c.rejections.size(); ++i) vseecom_test::scriptAnswer(8, 0);
    vseecom_test::scriptAnswer(8, 1);
    ASSERT_EQ(d.authenticate(1, 0), 0);
    ASSERT_TRUE(Messages::get().waitFor(authenticated(fid))) << c.name;
    waitIdle();
    std::vector<Flat> want = c.want;
    want.back() = authenticated(fid);
    EXPECT_EQ(messages(), want) << c.name;
  }
}

TEST_F(Flow, AuthenticationErrorsOfTheTa) {
  struct Case {
    const char *name;
    std::function<void()> script;
    std::vector<Flat> want;
  } cases[] = {
      {"begin refused", [] { vseecom_test::scriptAnswer(11, -7); }, {error(2)}},
      {"match command failed", [] { vseecom_test::scriptAnswer(12, -7); }, {acquired(0), error(2)}},
      {"token longer than a token", [] { vseecom_test::scriptAnswer(12, 0, identifyAnswer(1, 5, 70)); },
       {acquired(0), error(2)}},
      {"capture unable", [] { vseecom_test::scriptAnswer(8, -2); }, {error(2)}},
  };
  ConfigValue no_wait("fp_config_feature_auth_first_enter_nowait_up", 1);
  fpDameonImpl &d = open();
  enrolDirect(1);
  vseecom_test::setFingerOnSensor(1);
  for (const Case &c : cases) {
    Messages::get().clear();
    vseecom_test::clearCommands();
    c.script();
    ASSERT_EQ(d.authenticate(1, 0), 0);
    ASSERT_TRUE(Messages::get().waitForResult()) << c.name;
    waitIdle();
    EXPECT_EQ(messages(), c.want) << c.name;
    // Every request ends the TA's authentication and puts it to sleep.
    const auto ids = fp_test::commandIds();
    EXPECT_EQ(std::vector<uint32_t>(ids.end() - 2, ids.end()), (std::vector<uint32_t>{13, 42})) << c.name;
  }
}

TEST_F(Flow, FailedCountQueryKeepsTheKnownFingers) {
  ConfigValue no_wait("fp_config_feature_auth_first_enter_nowait_up", 1);
  fpDameonImpl &d = open();
  const int fid = enrolDirect(1);
  vseecom_test::setFingerOnSensor(1);
  vseecom_test::scriptAnswer(38, -7);
  ASSERT_EQ(d.authenticate(1, 0), 0);
  ASSERT_TRUE(Messages::get().waitForResult());
  waitIdle();
  EXPECT_EQ(messages(), (std::vector<Flat>{acquired(0), authenticated(fid)}));
}

TEST_F(Flow, NoEnrolledFingerCapturesWithoutMatching) {
  fpDameonImpl &d = open();
  fp_test::TappingFinger finger(1);
  ASSERT_EQ(d.authenticate(1, 0), 0);
  ASSERT_TRUE(Messages::get().waitFor(acquired(0)));
  waitIdle();
  EXPECT_EQ(messages(), std::vector<Flat>{acquired(0)});
  for (uint32_t id : fp_test::commandIds()) EXPECT_NE(id, 12u);
}

// --- Enumeration and removal -------------------------------------------------------

TEST_F(Flow, EnumerateReportsEveryFinger) {
  fpDameonImpl &d = open();
  ASSERT_EQ(d.enumerate(), 0);
  ASSERT_TRUE(Messages::get().waitForResult());
  waitIdle();
  EXPECT_EQ(messages(), std::vector<Flat>{enumerating(0, 0)});
  const int a = enrolDirect(1), b = enrolDirect(2);
  Messages::get().clear();
  ASSERT_EQ(d.enumerate(), 0);
  ASSERT_TRUE(eventually([&] { return messages().size() == 2; }));
  waitIdle();
  EXPECT_EQ(messages(), (std::vector<Flat>{enumerating(a, 1), enumerating(b, 0)}));
}

TEST_F(Flow, RemovalCases) {
  enum Target { kFirst, kAll, kUnknown };
  struct Case {
    const char *name;
    int fingers;
    Target target;
    int left;
    bool store_cleared;
  } cases[] = {
      {"one of two", 2, kFirst, 1, false},
      {"the only finger clears the store", 1, kFirst, 0, true},
      {"all of two", 2, kAll, 0, false},
      {"all of none", 0, kAll, 0, false},
      {"unknown fid is not found", 1, kUnknown, 1, false},
  };
  for (const Case &c : cases) {
    fpDameonImpl &d = open();
    for (const auto &f : vseecom_test::enrolledFingers()) proxy().delete_fid(0, static_cast<int>(f.first));
    std::vector<int> fids;
    for (int i = 0; i < c.fingers; ++i) fids.push_back(enrolDirect(i + 1));
    Messages::get().clear();
    const int target = c.target == kFirst ? fids[0] : c.target == kAll ? 0 : 0x4242;
    ASSERT_EQ(d.delete_fid(0, target), 0) << c.name;
    ASSERT_TRUE(Messages::get().waitForResult()) << c.name;
    waitIdle();
    std::vector<Flat> want;
    if (c.target == kFirst) want = {removed(fids[0], 0)};
    if (c.target == kAll && c.fingers == 0) want = {removed(0, 0)};
    for (int i = 0; c.target == kAll && i < c.fingers; ++i) want.push_back(removed(fids[i], c.fingers - 1 - i));
    if (c.target == kUnknown) want = {error(6)};
    EXPECT_EQ(messages(), want) << c.name;
    EXPECT_EQ(static_cast<int>(vseecom_test::enrolledFingers().size()), c.left) << c.name;
    int store_clears = 0;
    for (const auto &cmd : vseecom_test::commands())
      if (cmd.id() == 4 && cmd.word(8) == 0) ++store_clears;
    EXPECT_EQ(store_clears, c.store_cleared ? 1 : 0) << c.name;
  }
}

TEST_F(Flow, RemovalFailureOfTheTaIsError6) {
  fpDameonImpl &d = open();
  enrolDirect(1);
  vseecom_test::scriptAnswer(14, -7);  // the finger list cannot be read
  ASSERT_EQ(d.delete_fid(0, 0), 0);
  ASSERT_TRUE(Messages::get().waitForResult());
  waitIdle();
  EXPECT_EQ(messages(), std::vector<Flat>{error(6)});
  EXPECT_EQ(vseecom_test::enrolledFingers().size(), 1u);
}

// --- Daemon ---------------------------------------------------------------------

TEST_F(Flow, ServiceControlTags) {
  struct Case {
    int tag, value, result;
    bool reaches_ta;
  } cases[] = {
      {126, 0, 0, false},  {123, 0, -1, false}, {125, 3, -1, false}, {5013, 0, -1, false},
      {5015, 0, -1, false}, {5022, 0, -1, false}, {5018, 0, 0, false}, {5020, 0, 0, false},
      {100, 1, 0, false},  {104, 0, 0, false},  {5011, 0, 0, false}, {114, 0, 0x7310, false},
  };
  fpDameonImpl &d = open();
  for (const Case &c : cases) {
    vseecom_test::clearCommands();
    EXPECT_EQ(d.service_control(c.tag, c.value), c.result) << c.tag;
    EXPECT_EQ(!vseecom_test::commands().empty(), c.reaches_ta) << c.tag;
    EXPECT_TRUE(log_.info("fp_operation:service_control,tag,tagname,value,result:[" + std::to_string(c.tag) + ":"))
        << c.tag;
  }
  EXPECT_STREQ(get_tag_desc(5018), "unknown tag");
  EXPECT_STREQ(get_tag_desc(113), "FP_SERVICE_CONTROL_CMD_IMAGE_CAPTURE_TEST");
}

TEST_F(Flow, NavigatorTaskFollowsTag100) {
  ConfigValue nav("fp_config_feature_navigator", 1);
  fpDameonImpl &d = open();
  // open_hal already started the navigation task.
  EXPECT_EQ(d.service_control(104, 0), 1);
  EXPECT_EQ(d.service_control(100, 0), 0);
  EXPECT_EQ(d.service_control(104, 0), 0);
  EXPECT_EQ(d.service_control(100, 1), 0);
  EXPECT_EQ(d.service_control(104, 0), 1);
}

TEST_F(Flow, EnumerateBeforeAnyGroupSetsTheDefaultGroup) {
  std::filesystem::create_directories(world_.root().host(kFpDefaultStorePath));
  fpDameonImpl &d = open(false);
  ASSERT_EQ(d.enumerate(), 0);
  ASSERT_TRUE(Messages::get().waitForResult());
  waitIdle();
  EXPECT_EQ(vseecom_test::groupDirectory(), kFpDefaultStorePath);
  EXPECT_EQ(messages(), std::vector<Flat>{enumerating(0, 0)});
}

TEST_F(Flow, SetActiveGroupRefusesBadPaths) {
  fpDameonImpl &d = open(false);
  const char *paths[] = {nullptr, "/data/missing", "data/fpdata", "/data/fpdata/../fpdata", "/data/fpdata/.."};
  for (const char *p : paths) {
    vseecom_test::clearCommands();
    EXPECT_EQ(d.set_active_group(0, p), -22) << (p != nullptr ? p : "null");
    EXPECT_TRUE(vseecom_test::commands().empty());
  }
  EXPECT_EQ(d.set_active_group(0, "/data/fpdata/"), 0);
}

TEST_F(Flow, MatchPatternDumpsTheStateOnce) {
  open();
  log_.clear();
  fingerprint_msg_t msg;
  const hw_auth_token_t token = {};
  for (int i = 19; i >= 0; --i) fpTacImpl::construct_match_msg(&msg, 0, (kFpMatchDumpPattern >> i) & 1, &token);
  EXPECT_EQ(log_.count(FP_TAG_INFO, "dump system info"), 1);
  fpTacImpl::construct_match_msg(&msg, 0, 1, &token);
  EXPECT_EQ(log_.count(FP_TAG_INFO, "dump system info"), 1);
}

TEST_F(Flow, Svc2FlagRepublishesPropertiesAtTheNextAuthenticationOnly) {
  ConfigValue no_wait("fp_config_feature_auth_first_enter_nowait_up", 1);
  fpDameonImpl &d = open();
  vseecom_test::setFingerOnSensor(0);
  d.start_svc2_flag.store(1);
  ASSERT_EQ(d.authenticate(1, 0), 0);
  EXPECT_EQ(properties_test::value("dev.fp_commit_id"), std::string(kFpBuildCommitId));
  EXPECT_EQ(properties_test::value("dev.fp_hw_id"), std::to_string(0x7310));
  EXPECT_EQ(properties_test::value("dev.fp_tee_platform"), std::string("vsee"));
  properties_test::reset();
  ASSERT_EQ(d.authenticate(1, 0), 0);
  EXPECT_FALSE(properties_test::value("dev.fp_commit_id").has_value());
  EXPECT_EQ(d.start_svc2_flag.load(), 0);
}

TEST_F(Flow, NoTokenBytesInTheLog) {
  fpDameonImpl &d = open();
  const int fid = enrolDirect(1);
  fp_test::TappingFinger finger(1);
  ASSERT_EQ(d.authenticate(9, 0), 0);
  ASSERT_TRUE(Messages::get().waitFor(authenticated(fid)));
  waitIdle();
  const hw_auth_token_t t = Messages::get().raw().back().data.authenticated.hat;
  char hex[8];
  snprintf(hex, sizeof hex, "%02x%02x%02x", t.hmac[0], t.hmac[1], t.hmac[2]);
  for (const auto &r : log_.records()) EXPECT_EQ(r.text.find(hex), std::string::npos) << r.text;
}

TEST_F(Flow, JniDeliveryTurnsMessagesIntoFourInts) {
  jni_test::reset();
  jni_test::defineClass(kFpDaemonClass, fp_test::daemonNatives());
  JNIEnv *env = jni_test::env();
  ASSERT_EQ(JNI_OnLoad(jni_test::vm(), nullptr), JNI_VERSION_1_4);
  void *init = nullptr;
  for (const auto &r : jni_test::registrations())
    if (r.name == "nativeInit") init = r.fn;
  ASSERT_NE(init, nullptr);
  jobject callback = jni_test::newObject(kFpDaemonClass);
  reinterpret_cast<void (*)(JNIEnv *, jobject, jobject)>(init)(env, nullptr, callback);
  ASSERT_NE(daemon_jni_instance, nullptr);

  struct Case {
    fingerprint_msg_t msg;
    std::vector<jint> want;  // empty: dropped
  };
  std::vector<Case> cases;
  const auto add = [&](void (*build)(fingerprint_msg_t *), std::vector<jint> want) {
    Case c{};
    build(&c.msg);
    c.want = std::move(want);
    cases.push_back(c);
  };
  add([](fingerprint_msg_t *m) { fpTacImpl::construct_error_msg(m, 5); }, {-1, 5, 0, 0});
  add([](fingerprint_msg_t *m) { fpTacImpl::construct_acquire_msg(m, 1016); }, {1, 1016, 0, 0});
  add([](fingerprint_msg_t *m) { fpTacImpl::construct_enrolling_msg(m, 3, 0x77, 2, 8); }, {3, 0x77, 3, 6});
  add([](fingerprint_msg_t *m) { fpTacImpl::construct_remove_msg(m, 3, 0x77, 4); }, {4, 0x77, 3, 0});
  add([](fingerprint_msg_t *m) {
        hw_auth_token_t t;
        memset(&t, 0xA5, sizeof t);
        fpTacImpl::construct_match_msg(m, 3, 0x77, &t);
      },
      {5, 0x77, 3, 0});
  add([](fingerprint_msg_t *m) { fpTacImpl::construct_enumerating_msg(m, 3, 0x77, 0); }, {});
  add([](fingerprint_msg_t *m) { m->type = 2; }, {});
  for (const Case &c : cases) {
    const size_t before = jni_test::methodCalls().size();
    hal_notify_callback(&c.msg, env);
    const auto calls = jni_test::methodCalls();
    if (c.want.empty()) {
      EXPECT_EQ(calls.size(), before) << c.msg.type;
    } else {
      ASSERT_EQ(calls.size(), before + 1) << c.msg.type;
      EXPECT_EQ(calls.back().object, callback);
      EXPECT_EQ(calls.back().name, "notify");
      EXPECT_EQ(calls.back().args, c.want) << c.msg.type;
    }
  }
  EXPECT_TRUE(log_.error("fingerprint: invalid msg: 6"));
  hal_notify_callback(&cases[0].msg, nullptr);
  EXPECT_TRUE(log_.error("void hal_notify_callback(const fingerprint_msg_t*, void*) invalid para"));
  EXPECT_EQ(deregister_service(env), 0);
  EXPECT_EQ(daemon_jni_instance, nullptr);
  EXPECT_EQ(jni_test::liveGlobalRefs(), 0);
}

}  // namespace
