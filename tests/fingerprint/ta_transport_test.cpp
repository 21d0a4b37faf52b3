// The trusted-application transport, the keymaster key and the command
// protocol, against the simulated secure environment.
#include <VSEECom.h>
#include <VSEECom_test_hooks.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fpTa_commandprocessor.h"
#include "fp_auth_statistical.h"
#include "fp_config.h"
#include "fp_tee_vsee.h"
#include "ta_test_support.h"

using fp_test::cat;
using fp_test::DebugLog;
using fp_test::le;
using fp_test::LogCapture;
using fp_test::TaWorld;
using vseecom_test::Answer;

// The daemon unit reports sequence numbers to the driver; here the reports
// are recorded together with the number the transport sends next.
namespace {
std::vector<int> g_reported_sns;
}  // namespace
void driver_update_sn(int sn) { g_reported_sns.push_back(sn); }

namespace {

struct Received {
  std::vector<uint8_t> payload;
  int calls = 0;
};

int keep(char *data, int len, void *ctx) {
  auto *r = static_cast<Received *>(ctx);
  r->payload.assign(data, data + len);
  ++r->calls;
  return 0;
}

class TaTransport : public ::testing::Test {
 protected:
  void TearDown() override { taClose(); }
  TaWorld world_;
  LogCapture log_;
};

// --- Start and stop ------------------------------------------------------------

TEST_F(TaTransport, FindsTheTaInTheFourthDirectoryAfterThreeFailures) {
  world_.remove(fp_test::kTaDir, "fpvault64");
  world_.install("/etc/firmware", "fpvault64");
  ASSERT_EQ(taOpen(), 0);
  EXPECT_NE(vsee_sessionHandle, nullptr);
  const auto starts = vseecom_test::startCalls();
  ASSERT_EQ(starts.size(), 4u);
  const char *dirs[] = {"/vendor/firmware", "/vendor/firmware_mnt/image", "/firmware/image", "/etc/firmware"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(starts[i].path, dirs[i]);
    EXPECT_EQ(starts[i].name, "fpvault64");
    EXPECT_EQ(starts[i].size, 0xA0000u);
    EXPECT_EQ(starts[i].result, i < 3 ? -ENOENT : 0);
  }
  EXPECT_EQ(log_.count(FP_TAG_ERR, "start_app failed"), 3);
  taClose();
  EXPECT_EQ(vsee_sessionHandle, nullptr);
  EXPECT_EQ(vseecom_test::openSessions(), 0);
}

TEST_F(TaTransport, OpenFailures) {
  world_.remove(fp_test::kTaDir, "fpvault64");
  EXPECT_EQ(taOpen(), -ENOENT);  // the last directory's answer
  EXPECT_EQ(vsee_sessionHandle, nullptr);

  world_.install(fp_test::kTaDir, "fpvault64");
  vseecom_test::failAppInfo(-EIO);
  EXPECT_EQ(taOpen(), -EIO);
  EXPECT_TRUE(log_.error("Error to get app info"));
  EXPECT_EQ(vseecom_test::openSessions(), 1);  // the session stays open
}

TEST_F(TaTransport, ReportsTheApplicationWidth) {
  DebugLog debug;
  vseecom_test::set64Bit(false);
  ASSERT_EQ(taOpen(), 0);
  EXPECT_TRUE(log_.debug("32bit VSEE TA!"));
}

// --- One command -----------------------------------------------------------------

TEST_F(TaTransport, FailuresDeliverNothing) {
  struct Case {
    bool session;
    int failed_sends;
    int32_t result;
    const char *error;
  } cases[] = {{false, 0, -22, "TA is not loaded"}, {true, 1, -14, "send_cmd failed"}};
  for (const Case &c : cases) {
    if (c.session) {
      ASSERT_EQ(taOpen(), 0);
    }
    vseecom_test::failSends("fpvault64", c.failed_sends);
    unsigned char cmd[4] = {23};
    Received r;
    EXPECT_EQ(tlcFunc(cmd, 4, keep, &r), c.result);
    EXPECT_EQ(r.calls, 0);
    EXPECT_TRUE(log_.error(c.error));
  }
}

TEST_F(TaTransport, CommandLengthLimit) {
  ASSERT_EQ(taOpen(), 0);
  std::vector<unsigned char> cmd(0x40001, 0xA5);
  memcpy(cmd.data(), le({23}).data(), 4);
  Received r;
  EXPECT_EQ(tlcFunc(cmd.data(), 0x40001, keep, &r), -14);
  EXPECT_EQ(tlcFunc(cmd.data(), -1, keep, &r), -14);
  EXPECT_TRUE(vseecom_test::commands().empty());
  EXPECT_EQ(r.calls, 0);
  EXPECT_EQ(tlcFunc(cmd.data(), 0x40000, keep, &r), 0);
  const auto sent = vseecom_test::commands();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].length, 0x40000u);
  EXPECT_EQ(sent[0].bytes, std::vector<uint8_t>(cmd.begin(), cmd.begin() + 0x40000));
}

TEST_F(TaTransport, FramesCommandAndAnswer) {
  ASSERT_EQ(taOpen(), 0);
  g_cmd_sn = 4711;
  vseecom_test::scriptAnswer(77, 7, le({77, 1, 2, 3}));
  unsigned char cmd[8] = {77, 0, 0, 0, 9, 0, 0, 0};
  Received r;
  EXPECT_EQ(tlcFunc(cmd, 8, keep, &r), 7);  // the TA's code, with its payload delivered
  EXPECT_EQ(r.calls, 1);
  EXPECT_EQ(r.payload, le({77, 1, 2, 3}));
  EXPECT_TRUE(log_.error("get response error 7"));
  const auto sent = vseecom_test::commands();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].length, 8u);
  EXPECT_EQ(sent[0].sn, 4711u);
  EXPECT_EQ(sent[0].bytes, le({77, 9}));
  // The command bytes do not stay in the shared buffer.
  const unsigned char *area = vsee_sessionHandle->ion_sbuffer + 16;
  EXPECT_EQ(std::vector<unsigned char>(area, area + 8), std::vector<unsigned char>(8, 0));
}

TEST_F(TaTransport, AnswerLengthsAreChecked) {
  ASSERT_EQ(taOpen(), 0);
  unsigned char cmd[4] = {77};
  struct Case {
    uint32_t payload_length;
    int32_t result;
    int calls;
  } cases[] = {{0x40000, 0, 1}, {0x40001, -14, 0}, {0xFFFFFFFF, -14, 0}, {0, 0, 1}};
  for (const Case &c : cases) {
    Answer a;
    a.payload_length = c.payload_length;
    vseecom_test::scriptAnswer(77, a);
    Received r;
    EXPECT_EQ(tlcFunc(cmd, 4, keep, &r), c.result) << c.payload_length;
    EXPECT_EQ(r.calls, c.calls) << c.payload_length;
    if (c.calls != 0) {
      EXPECT_EQ(r.payload.size(), c.payload_length);
    }
  }
}

TEST_F(TaTransport, RelaysTheTaLogOnlyWithLines) {
  DebugLog debug;
  ASSERT_EQ(taOpen(), 0);
  unsigned char cmd[4] = {77};
  struct Case {
    uint32_t lines;
    std::string text;
    std::optional<uint32_t> bytes;
    bool printed;
  } cases[] = {{0, "quiet text", std::nullopt, false},
               {2, "line one\nline two", std::nullopt, true},
               {1, "too long", 16433, false}};
  for (const Case &c : cases) {
    log_.clear();
    Answer a;
    a.log_lines = c.lines;
    a.log = c.text;
    a.log_length = c.bytes;
    vseecom_test::scriptAnswer(77, a);
    EXPECT_EQ(tlcFunc(cmd, 4, nullptr, nullptr), 0);
    EXPECT_EQ(log_.count("Redir ", c.text), c.printed ? 1 : 0) << c.text;
  }
  EXPECT_TRUE(log_.error("exceeds the log area"));
}

// --- The keymaster key -------------------------------------------------------------

TEST_F(TaTransport, FetchesTheKeymasterKey) {
  uint8_t *key = nullptr;
  uint32_t len = 0;
  ASSERT_EQ(fp_vsee_km_get_encapsulated_key(&key, &len), 0);
  EXPECT_EQ(std::vector<uint8_t>(key, key + len), vseecom_test::keymasterKey());
  fp_vsee_km_release_encapsulated_key(key);
  const auto requests = vseecom_test::keymasterRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].size(), 64u);
  EXPECT_EQ(std::vector<uint8_t>(requests[0].begin(), requests[0].begin() + 8), le({517, 2}));
  EXPECT_FALSE(vseecom_test::keyLeftInKeymasterBuffer());
  EXPECT_EQ(vseecom_test::openSessions(), 0);
}

TEST_F(TaTransport, FallsBackToTheSecondKeymasterName) {
  world_.remove(fp_test::kKeymasterDir, "keymaster");
  world_.install(fp_test::kKeymasterDir, "keymaster64");
  uint8_t *key = nullptr;
  uint32_t len = 0;
  ASSERT_EQ(fp_vsee_km_get_encapsulated_key(&key, &len), 0);
  EXPECT_EQ(std::vector<uint8_t>(key, key + len), vseecom_test::keymasterKey());
  fp_vsee_km_release_encapsulated_key(key);
  EXPECT_TRUE(log_.info("try open keymaster64 now"));

  world_.remove(fp_test::kKeymasterDir, "keymaster64");
  EXPECT_EQ(fp_vsee_km_get_encapsulated_key(&key, &len), -ENOENT);
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(len, 0u);
  EXPECT_TRUE(log_.error("failed again"));
}

TEST_F(TaTransport, RefusesBadKeymasterAnswers) {
  using Words = std::optional<uint32_t>;
  struct Case {
    uint32_t status;
    Words offset, length;
    int fail_sends;
    int result;
  } cases[] = {
      {3, {}, {}, 0, -14},
      {0, 8, {}, 0, -14},    // inside the header
      {0, 12, 949, 0, -14},  // one past the answer
      {0, 0xFFFFFFF0, 0x20, 0, -14},
      {0, {}, 0, 0, -14},
      {0, {}, {}, 1, -EIO},  // the send failed: its error, not a key from a stale answer
      {0, 12, 948, 0, 0},
  };
  for (const Case &c : cases) {
    vseecom_test::KeymasterAnswer km;
    km.status = c.status;
    km.offset = c.offset;
    km.length = c.length;
    vseecom_test::scriptKeymaster(km);
    vseecom_test::failSends("keymaster", c.fail_sends);
    uint8_t *key = reinterpret_cast<uint8_t *>(1);
    uint32_t len = 99;
    EXPECT_EQ(fp_vsee_km_get_encapsulated_key(&key, &len), c.result);
    if (c.result != 0) {
      EXPECT_EQ(key, nullptr);
      EXPECT_EQ(len, 0u);
    } else {
      EXPECT_EQ(len, 948u);
    }
    fp_vsee_km_release_encapsulated_key(key);
    EXPECT_EQ(vseecom_test::openSessions(), 0);
  }
}

// --- Command processor ---------------------------------------------------------------

class TaProtocol : public TaTransport {
 protected:
  void SetUp() override {
    ASSERT_EQ(taOpen(), 0);
    g_reported_sns.clear();
  }
  // The bytes of the one command sent since the last clear.
  std::vector<uint8_t> sent() {
    const auto c = vseecom_test::commands();
    EXPECT_EQ(c.size(), 1u);
    vseecom_test::clearCommands();
    return c.empty() ? std::vector<uint8_t>() : c.back().bytes;
  }
  // Sends the command just built (a failed build is returned as it is).
  int andSend(int built) { return built != 0 ? built : p_.sendCmd(); }
  fpTaCmdProcessor p_;
};

std::vector<uint8_t> filled(size_t n, uint8_t first) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
  return v;
}

TEST_F(TaProtocol, BuildersWriteTheLayouts) {
  const std::vector<uint8_t> three = filled(3, 0xB0);
  const std::string dir(200, 'd');
  hw_auth_token_t token;
  memset(&token, 0x3C, sizeof token);
  fp_cmd_ta_feature_config cfg = {};
  cfg.enrol_same_finger_detect = 1;
  cfg.enroll_sample_number = 12;
  const std::vector<uint8_t> key = filled(32, 0x40);
  std::vector<uint8_t> group = le({2, 7});
  group.resize(8 + 128);
  memcpy(&group[8], dir.data(), 127);

  struct Case {
    const char *name;
    std::function<int()> build;  // builds, and sends when it is a builder only
    std::vector<uint8_t> expected;
  } cases[] = {
      {"no payload", [&] { return p_.send_cmd_no_payload(23); }, le({23})},
      {"one par", [&] { return p_.send_cmd_one_par(36, 1); }, le({36, 1})},
      {"two par", [&] { return p_.send_cmd_two_para_payload(6, -1, 3); }, le({6, 0xFFFFFFFF, 3})},
      {"array", [&] { return p_.send_cmd_array_para(40, three.data(), 3); }, cat(le({40, 3}), three)},
      {"finger read", [&] { return andSend(p_.construct_finger_read_cmd(7, 9, three.data(), 3)); },
       cat(le({7, 9, 3}), three)},
      {"begin auth", [&] { return andSend(p_.constructBeginAuthCmd(11, 0x1122334455667788ull)); },
       le({11, 0, 0x55667788, 0x11223344})},
      {"load template", [&] { return andSend(p_.construct_load_template_cmd("xyz", 100, 3)); },
       cat(cat(le({34, 0, 100, 3}), {'x', 'y', 'z'}), le({0}))},
      {"send block", [&] { return andSend(p_.construct_send_block_to_ta_cmd("xyz", 600, 3, 5)); },
       cat(cat(le({44, 5, 600, 3}), {'x', 'y', 'z'}), le({0}))},
      {"active group", [&] { return andSend(p_.constructSetActiveGroupCmd(7, dir.c_str())); }, group},
      {"authorize", [&] { return andSend(p_.constructAuthorizeEnrolCmd(24, &token)); },
       cat(cat(le({24, 69}), fp_test::bytesOf(&token, 69)), le({0}))},
      {"gid fid", [&] { return andSend(p_.constructGidFidCmd(4, 2, 0x55)); }, le({4, 2, 0x55})},
      {"inject", [&] { return andSend(p_.constructInjectloadCmd("ab", 2, 9)); },
       [] {
         auto v = cat(le({31, 9, 2}), {'a', 'b'});
         v.resize(51212);
         return v;
       }()},
      {"feature config", [&] { return andSend(p_.construct_ta_feature_config_cmd(&cfg)); },
       [] {
         auto v = le({39, 1, 0, 0, 0, 12});
         v.resize(72);
         return v;
       }()},
      {"sub templates", [&] { return p_.send_get_subtemplates_id_cmd(60); }, le({17, 60})},
      {"rel coords", [&] { return andSend(p_.constructRelCoordsCmd(1)); }, le({15, 1})},
      {"property", [&] { return andSend(p_.constructSetProperityCmd(0x8005, 0)); }, le({18, 0x8005, 0})},
      {"key", [&] { return andSend(p_.constructSetAuthTokenKeyCmd(key.data(), 32)); },
       [&] {
         auto v = cat(le({35, 0, 32}), key);
         v.resize(51212);
         return v;
       }()},
  };
  // The TA would refuse this token and finger id.
  vseecom_test::scriptAnswer(24, 0);
  vseecom_test::scriptAnswer(4, 0);
  for (const Case &c : cases) {
    ASSERT_EQ(c.build(), 0) << c.name;
    EXPECT_EQ(sent(), c.expected) << c.name;
  }
  // A short command after a long one sends only its own bytes.
  ASSERT_EQ(p_.send_cmd_one_par(36, 0), 0);
  EXPECT_EQ(sent(), le({36, 0}));
}

TEST_F(TaProtocol, BuildersRefuseArgumentsOutsideTheLayouts) {
  const uint8_t b[1] = {};
  EXPECT_EQ(p_.construct_finger_read_cmd(7, 0, nullptr, 3), -12);
  EXPECT_EQ(p_.construct_finger_read_cmd(7, 0, b, 0), -12);
  EXPECT_EQ(p_.constructInjectloadCmd("x", 51201, 0), -22);
  EXPECT_EQ(p_.constructInjectloadCmd("x", -1, 0), -22);
  EXPECT_EQ(p_.constructSetAuthTokenKeyCmd(b, 51201), -22);
  EXPECT_EQ(p_.constructSetAuthTokenKeyCmd(b, 0), -22);
  EXPECT_EQ(p_.constructAuthorizeEnrolCmd(24, nullptr), -22);
  EXPECT_EQ(p_.construct_ta_feature_config_cmd(nullptr), -22);
  EXPECT_EQ(p_.construct_array_para_cmd(40, nullptr, 1), -22);
  EXPECT_EQ(p_.construct_array_para_cmd(40, b, 0x7FFFFFFF), -22);
  EXPECT_TRUE(vseecom_test::commands().empty());
}

TEST_F(TaProtocol, SequenceNumbersWrapAfter100001) {
  g_cmd_sn = 99999;
  for (int i = 0; i < 4; ++i) ASSERT_EQ(p_.send_cmd_no_payload(22), 0);
  std::vector<uint32_t> sns;
  for (const auto &c : vseecom_test::commands()) sns.push_back(c.sn);
  EXPECT_EQ(sns, (std::vector<uint32_t>{100000, 100001, 0, 1}));
  EXPECT_EQ(g_reported_sns, (std::vector<int>{100000, 100001, 0, 1}));
}

// Parsers over scripted answers: each case's parse reads the answer to
// command id; a well-formed answer gives result, and the answer shortened by
// one byte or with another id gives -5.
struct ParseCase {
  const char *name;
  uint32_t id;
  std::vector<uint8_t> answer;
  std::function<int(fpTaCmdProcessor &)> parse;
  int result;
  bool checks_length = true;
};

TEST_F(TaProtocol, ParsersCheckLengthAndCommand) {
  uint32_t u = 0;
  int a = 0, b = 0, c = 0;
  uint64_t w = 0;
  uint8_t *data = nullptr;
  std::vector<uint8_t> tee(240, 0);
  memcpy(&tee[0], le({30}).data(), 4);
  memcpy(&tee[156], kFpBuildCommitId, strlen(kFpBuildCommitId));
  fp_lib_enroll_data_t enroll;
  fp_lib_identify_data_t identify;
  hw_auth_token_t token;
  int fid = 0;
  int fids[5];
  int ids[4];
  const std::vector<ParseCase> cases = {
      {"one par", 33, le({33, 7}), [&](auto &p) { return p.process_one_par_rsp(&u); }, 0},
      {"read reg", 29, le({29, 1}), [&](auto &p) { return p.processReadRegRsp(&a); }, 0},
      {"byte array", 5, cat(le({5, 0, 2}), {1, 2}), [&](auto &p) { return p.process_get_byte_array_rsp(&data, &w, &u); }, 0},
      {"msg array", 40, cat(le({40, 2}), {1, 2}), [&](auto &p) { return p.process_get_msg_array_rsp(&data, &w); }, 0},
      {"challenge", 3, le({3, 0, 1, 2}), [&](auto &p) { return p.processPreEnrollRsp(&w); }, 0},
      {"authenticator id", 25, le({25, 0, 1, 2}), [&](auto &p) { return p.processGetAuthenticatorIdRsp(&w); }, 0},
      {"img format", 21, le({21, 160, 160}), [&](auto &p) { return p.processGetImgFormatRsp(&a, &b); }, 0},
      {"quality", 16, le({16, 1, 2, 3}), [&](auto &p) { return p.processGetImageQualityRsp(&a, &b, &c); }, 0},
      {"coords", 15, le({15, 1, 2, 3}), [&](auto &p) { return p.processGetRelCoordsRsp(&a, &b, &c); }, 0},
      {"template ids", 17, le({17, 2, 5, 6}),
       [&](auto &p) {
         int n = 4;
         return p.processGetTemplateIdsRsp(&n, ids);
       },
       0},
      {"fids", 14, le({14, 1, 2, 0, 0, 0, 2}), [&](auto &p) { return p.processGetEnrolledFidsRsp(fids, 5, &a); }, 0},
      {"enroll", 10, le({10, 0, 1, 2, 3, 4, 5, 6, 7}), [&](auto &p) { return p.processEnrollImgRsp(&enroll); }, 0},
      {"authenticate", 12, cat(le({12, 1, 2, 3, 4, 5, 6, 9, 3}), {1, 2, 3}),
       [&](auto &p) { return p.processAuthenticateRsp(&identify, &fid, nullptr, &token); }, 0},
      {"present", 7, cat(le({7}), {9, 0}), [&](auto &p) { return p.processCheckFingerPresentRsp(PRESENT_FINGER_DOWN); }, 0},
      {"version", 23, le({23, 0x31, 0, 0, 0, 0, 0, 0, 0}), [&](auto &p) { return p.processGetVersionRsp(); }, 0},
      {"tee info", 30, tee,
       [&](auto &p) {
         uint32_t r, h, s;
         int m, e, d;
         return p.process_get_tee_info_rsp(&r, &h, &s, &m, &e, &d);
       },
       0},
  };
  for (const ParseCase &pc : cases) {
    vseecom_test::scriptAnswer(pc.id, 0, pc.answer);
    ASSERT_EQ(p_.send_cmd_no_payload(static_cast<int>(pc.id)), 0) << pc.name;
    EXPECT_EQ(pc.parse(p_), pc.result) << pc.name;

    vseecom_test::scriptAnswer(pc.id, 0, std::vector<uint8_t>(pc.answer.begin(), pc.answer.end() - 1));
    ASSERT_EQ(p_.send_cmd_no_payload(static_cast<int>(pc.id)), 0);
    EXPECT_EQ(pc.parse(p_), -5) << pc.name << " short";

    auto other = pc.answer;
    other[0] ^= 1;
    vseecom_test::scriptAnswer(pc.id, 0, other);
    ASSERT_EQ(p_.send_cmd_no_payload(static_cast<int>(pc.id)), 0);
    EXPECT_EQ(pc.parse(p_), -5) << pc.name << " other id";
  }
  // After a failed send no earlier answer is read.
  taClose();
  EXPECT_EQ(p_.send_cmd_no_payload(33), -22);
  EXPECT_EQ(p_.process_one_par_rsp(&u), -5);
}

// Sends command id with a scripted answer of these words.
void answer(fpTaCmdProcessor &p, uint32_t id, const std::vector<uint8_t> &payload) {
  vseecom_test::scriptAnswer(id, 0, payload);
  ASSERT_EQ(p.send_cmd_no_payload(static_cast<int>(id)), 0);
}

TEST_F(TaProtocol, AnswerFields) {
  uint64_t w = 0;
  answer(p_, 3, le({3, 0, 0x89ABCDEF, 0x01234567}));
  ASSERT_EQ(p_.processPreEnrollRsp(&w), 0);
  EXPECT_EQ(w, 0x0123456789ABCDEFull);

  int area = 0, condition = 0, quality = 0;
  answer(p_, 16, le({16, 11, 22, 33}));
  ASSERT_EQ(p_.processGetImageQualityRsp(&area, &condition, &quality), 0);
  EXPECT_EQ(area, 11);
  EXPECT_EQ(quality, 22);
  EXPECT_EQ(condition, 33);

  int x = 0, y = 0, status = 0;
  answer(p_, 15, le({15, 1, 0xFFFFFFFE, 5}));
  ASSERT_EQ(p_.processGetRelCoordsRsp(&x, &y, &status), 0);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(x, -2);
  EXPECT_EQ(y, 5);

  fp_lib_enroll_data_t enroll;
  answer(p_, 10, le({10, 99, 50, 60, 0, 4, 8, 5, 6}));
  ASSERT_EQ(p_.processEnrollImgRsp(&enroll), 0);
  EXPECT_EQ(enroll.last_progress, 50);
  EXPECT_EQ(enroll.enroll_result, 0);
  EXPECT_EQ(enroll.enrolled_cnt, 4);
  EXPECT_EQ(enroll.total_cnt, 8);
  EXPECT_EQ(enroll.reserved[1], 6);

  fp_lib_identify_data_t identify;
  hw_auth_token_t token;
  memset(&token, 0xEE, sizeof token);
  const std::vector<uint8_t> token_bytes = filled(69, 1);
  int fid = 0;
  answer(p_, 12, cat(le({12, 1, 87, 2, 5, 92, 71, 0xABCD, 69}), token_bytes));
  ASSERT_EQ(p_.processAuthenticateRsp(&identify, &fid, nullptr, &token), 0);
  EXPECT_EQ(identify.match_result, 1);
  EXPECT_EQ(identify.score, 87);
  EXPECT_EQ(identify.index, 2);
  EXPECT_EQ(identify.coverage, 92);
  EXPECT_EQ(identify.quality, 71);
  EXPECT_EQ(fid, 0xABCD);
  EXPECT_EQ(fp_test::bytesOf(&token, 69), token_bytes);
  EXPECT_EQ(get_big_data_result()->score, 87);
  EXPECT_EQ(get_big_data_result()->predict_result, 5);
  EXPECT_EQ(get_big_data_result()->fid, 0xABCDu);
  // An announced token longer than the record is refused.
  answer(p_, 12, cat(le({12, 1, 87, 2, 5, 92, 71, 0xABCD, 70}), filled(70, 1)));
  EXPECT_EQ(p_.processAuthenticateRsp(&identify, &fid, nullptr, &token), -5);
}

TEST_F(TaProtocol, TemplateIdsAndFingerIdsRespectTheArrays) {
  int ids[60];
  int count = 60;
  std::vector<uint8_t> many = le({17, 61});
  many.resize(8 + 61 * 4);
  answer(p_, 17, many);
  EXPECT_EQ(p_.processGetTemplateIdsRsp(&count, ids), -12);
  EXPECT_EQ(count, 60);
  answer(p_, 17, le({17, 0xFFFFFFFF}));
  EXPECT_EQ(p_.processGetTemplateIdsRsp(&count, ids), -5);
  answer(p_, 17, le({17, 3, 7, 8}));  // three announced, two given
  EXPECT_EQ(p_.processGetTemplateIdsRsp(&count, ids), -5);
  answer(p_, 17, le({17, 3, 7, 8, 9}));
  ASSERT_EQ(p_.processGetTemplateIdsRsp(&count, ids), 0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(ids[2], 9);

  struct Case {
    uint32_t ta_count;
    int capacity;
    int result;
    int written;  // ids written into the caller's array
  } cases[] = {{2, 20, 0, 5}, {2, 3, 0, 3}, {3, 2, -12, 0}, {6, 20, -5, 0}, {0xFFFFFFFF, 20, -5, 0}, {5, 5, 0, 5}};
  for (const Case &c : cases) {
    int fids[20];
    for (int &f : fids) f = -7;
    int n = -1;
    answer(p_, 14, le({14, 11, 12, 13, 14, 15, c.ta_count}));
    EXPECT_EQ(p_.processGetEnrolledFidsRsp(fids, c.capacity, &n), c.result) << c.ta_count << " " << c.capacity;
    for (int i = 0; i < 20; ++i) EXPECT_EQ(fids[i], i < c.written ? 11 + i : -7) << i;
    EXPECT_EQ(n, c.result == 0 ? static_cast<int>(c.ta_count) : -1);
  }
}

TEST_F(TaProtocol, FingerPresence) {
  struct Case {
    present_mode_t mode;
    int16_t sum;
    int result;
  } cases[] = {{PRESENT_FINGER_DOWN, 6, 11}, {PRESENT_FINGER_DOWN, 7, 0},  {PRESENT_NAVIGATION, 1, 11},
               {PRESENT_NAVIGATION, 2, 0},   {PRESENT_FINGER_UP, 0, 0},    {PRESENT_FINGER_UP, 1, 11},
               {PRESENT_FINGER_UP, -1, 11},  {PRESENT_FINGER_DOWN, -9, 11}, {static_cast<present_mode_t>(3), 9, -5}};
  for (const Case &c : cases) {
    answer(p_, 7, le({7, static_cast<uint16_t>(c.sum)}));
    EXPECT_EQ(p_.processCheckFingerPresentRsp(c.mode), c.result) << c.mode << " " << c.sum;
  }
}

TEST_F(TaProtocol, TeeInformationAndCommitId) {
  auto record = [](const std::string &commit) {
    std::vector<uint8_t> tee = le({30, 23, 0x7310, 0x2A01, 1, 1, 1});
    tee.resize(240);
    memcpy(&tee[28], "algo", 4);
    memcpy(&tee[156], commit.data(), std::min<size_t>(commit.size(), 72));
    memcpy(&tee[228], le({5, 0xFFFFFFFF, 0}).data(), 12);
    return tee;
  };
  uint32_t revision = 0, hw = 0, sensor = 0;
  int cac = 0, enrolled = 0, cal = 0;
  struct Case {
    std::string commit;
    int result;
  } cases[] = {{kFpBuildCommitId, 0},
               {std::string(kFpBuildCommitId).substr(0, 39), -5},
               {std::string(kFpBuildCommitId) + "x", -5},
               {std::string(72, 'a'), -5}};
  for (const Case &c : cases) {
    answer(p_, 30, record(c.commit));
    EXPECT_EQ(p_.process_get_tee_info_rsp(&revision, &hw, &sensor, &cac, &enrolled, &cal), c.result) << c.commit;
    EXPECT_EQ(hw, 0x7310u);  // written also on a mismatch
  }
  EXPECT_EQ(revision, 23u);
  EXPECT_EQ(sensor, 0x2A01u);
  EXPECT_EQ(cac, 5);
  EXPECT_EQ(enrolled, -1);
  EXPECT_EQ(cal, 0);
  EXPECT_TRUE(log_.error("TA CA commit id is not equal, can't use fingerprint"));
}

TEST_F(TaProtocol, ImageFormatWithinLimits) {
  int w = 0, h = 0;
  for (auto dims : {std::pair<uint32_t, uint32_t>{0, 160}, {160, 0}, {0xFFFFFFFF, 160}, {65536, 1}, {4096, 4096}}) {
    answer(p_, 21, le({21, dims.first, dims.second}));
    EXPECT_EQ(p_.processGetImgFormatRsp(&w, &h), -5) << dims.first << "x" << dims.second;
  }
  EXPECT_EQ(w, 0);
  answer(p_, 21, le({21, 2048, 4096}));
  EXPECT_EQ(p_.processGetImgFormatRsp(&w, &h), 0);
  EXPECT_EQ(w * h, 2048 * 4096);
}

}  // namespace
