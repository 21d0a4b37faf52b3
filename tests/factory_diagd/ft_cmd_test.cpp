// Start-up and the remote command, property and file pickup handlers,
// driven through the DIAG library stand-in.
#include <android/log_test_hooks.h>
#include <cutils/properties_test_hooks.h>
#include <diag_lsm.h>
#include <diag_test_hooks.h>
#include <gtest/gtest.h>
#include <selinux/selinux_test_hooks.h>

#include <filesystem>
#include <string>
#include <vector>

#include "diagd_test_support.h"
#include "kvox_factory_diagd.h"
#include "kvox_ft_cmd.h"

namespace {

using diag_test::Outcome;
using diagd_test::bytesOf;
using diagd_test::i32At;
using diagd_test::packet;
using diagd_test::TempRoot;

struct Gate {
  const char *production;  // nullptr: unset
  const char *mmi_test;
};

void seedGate(const Gate &g) {
  properties_test::reset();
  if (g.production != nullptr) properties_test::seed("ro.boot.inproductionflag", g.production);
  if (g.mmi_test != nullptr) properties_test::seed("dev.kvox.MMITest", g.mmi_test);
}

TEST(Startup, RegistersTablesOnlyBehindTheGate) {
  struct Case {
    Gate gate;
    bool init_ok;
    int status;
    bool registered;
  };
  const Case cases[] = {
      {{"1", nullptr}, true, 0, true},     {{"false", "true"}, true, 0, true}, {{nullptr, "1"}, true, 0, true},
      {{nullptr, nullptr}, true, 0, false}, {{"0", "no"}, true, 0, false},     {{"1", "1"}, false, 1, false},
  };
  for (const Case &c : cases) {
    seedGate(c.gate);
    diag_test::reset();
    diag_test::setInitResult(c.init_ok);
    EXPECT_EQ(kvox_factory_diagd_start(), c.status);
    const auto tables = diag_test::tables();
    if (!c.registered) {
      EXPECT_TRUE(tables.empty());
      continue;
    }
    // Every table: delay flag 1, command 0x80, subsystem 250, processor 0,
    // one code per entry; in registration order.
    const std::vector<std::vector<uint16_t>> expected_codes = {
        {0, 1, 2, 17}, {512, 768}, {114}, {115}, {118}, {119, 120}, {121}, {123},
        {124},         {125},      {113}, {116}, {127}, {126},      {122}, {130}};
    ASSERT_EQ(tables.size(), expected_codes.size());
    for (size_t t = 0; t < tables.size(); ++t) {
      EXPECT_EQ(tables[t]->delay_flag, 1);
      EXPECT_EQ(tables[t]->cmd_code, 0x80);
      EXPECT_EQ(tables[t]->subsys_id, 250);
      EXPECT_EQ(tables[t]->proc_id, 0);
      ASSERT_EQ(tables[t]->count, expected_codes[t].size());
      for (size_t e = 0; e < expected_codes[t].size(); ++e) {
        EXPECT_EQ(tables[t]->entries[e].cmd_code_lo, expected_codes[t][e]);
        EXPECT_EQ(tables[t]->entries[e].cmd_code_hi, expected_codes[t][e]);
      }
    }
  }
}

TEST(Startup, MirrorsLogLinesWhileTheConsoleIsOn) {
  seedGate({nullptr, nullptr});
  struct Case {
    bool init_ok;
    int console_off;
    std::string stdout_text;
  };
  const Case cases[] = {
      {true, 0, "calling LSM init\nmain(): Diag_LSM_Init succeeded.\nkvox_diag_init succeeded.\n"},
      {false, 0, "calling LSM init\nmain(): Diag_LSM_Init() failed.\nkvox_diag_init() failed.\n"},
      {true, 1, ""},
  };
  for (const Case &c : cases) {
    diag_test::reset();
    diag_test::setInitResult(c.init_ok);
    diag_disable_console = c.console_off;
    android_log_test::capture(true);
    testing::internal::CaptureStdout();
    kvox_factory_diagd_start();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.stdout_text);
    const auto records = android_log_test::records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].tag, "Diag_Lib");
    EXPECT_EQ(records[0].text, "calling LSM init\n");
    android_log_test::capture(false);
  }
  diag_disable_console = 0;
}

// The handlers with the gate open and the tables registered.
class FtCmd : public testing::Test {
 protected:
  void SetUp() override {
    root_.installShell();
    seedGate({nullptr, "true"});
    diag_test::reset();
    selinux_test::reset();
    ASSERT_EQ(kvox_factory_diagd_start(), 0);
  }
  TempRoot root_;
};

TEST_F(FtCmd, ExecAnswersTheCommandsStatus) {
  struct Case {
    std::string command;
    int expected;
  };
  const Case cases[] = {
      {"exit 5", 5},
      {"kill -9 $$", -1},
      {"exit 0", 0},
      {"exit 7" + std::string(1017, ' '), 7},  // 1023 bytes: the longest command
  };
  for (const Case &c : cases) {
    const auto d = diag_test::deliver(packet(0, bytesOf(c.command)));
    ASSERT_EQ(d.outcome, Outcome::response) << c.command;
    ASSERT_EQ(d.response.size(), 8u);
    EXPECT_EQ(std::vector<uint8_t>(d.response.begin(), d.response.begin() + 4), packet(0));
    EXPECT_EQ(i32At(d.response, 4), c.expected) << c.command;
  }
}

TEST_F(FtCmd, ExecRefusesLongCommandsClosedGateAndFailedAllocation) {
  const std::string marker = root_.at("/ran");
  const std::string touch = "touch " + marker;
  struct Case {
    std::string command;
    Gate gate;
    int failed_allocations;
  };
  const Case cases[] = {
      {touch + std::string(1024 - touch.size(), ' '), {nullptr, "1"}, 0},  // 1024 bytes
      {touch, {"0", "0"}, 0},                                               // gate closed since start
      {touch, {nullptr, "1"}, 1},
  };
  for (const Case &c : cases) {
    seedGate(c.gate);
    diag_test::failAllocations(c.failed_allocations);
    EXPECT_EQ(diag_test::deliver(packet(0, bytesOf(c.command))).outcome, Outcome::noResponse);
    EXPECT_FALSE(std::filesystem::exists(marker));
  }
  diag_test::failAllocations(0);
  // Packets shorter than the header never reach the handlers.
  EXPECT_EQ(diag_test::deliver({0x80, 250, 0}).outcome, Outcome::unhandled);
  const uint8_t short_req[] = {0x80, 250, 0};
  EXPECT_EQ(kvox_ft_cmd_exec_func(short_req, 3), nullptr);
}

TEST_F(FtCmd, PickupReadsTheHeadOfAFile) {
  const auto ten = diagd_test::patternBytes(10, 1);
  const auto big = diagd_test::patternBytes(3000, 2);
  root_.writeFile("/data/ten.bin", ten);
  root_.writeFile("/data/big.bin", big);
  struct Case {
    const char *path;
    std::vector<uint8_t> head;  // expected leading bytes, zeros behind
  };
  const Case cases[] = {
      {"/data/ten.bin", ten},
      {"/data/big.bin", std::vector<uint8_t>(big.begin(), big.begin() + 2048)},
      {"/data/absent.bin", {}},
  };
  for (const Case &c : cases) {
    const auto d = diag_test::deliver(packet(1, bytesOf(c.path)));
    ASSERT_EQ(d.outcome, Outcome::response) << c.path;
    std::vector<uint8_t> expected = packet(1, c.head);
    expected.resize(2052, 0);
    EXPECT_EQ(d.response, expected) << c.path;
  }
  seedGate({nullptr, nullptr});
  EXPECT_EQ(diag_test::deliver(packet(1, bytesOf("/data/ten.bin"))).outcome, Outcome::noResponse);
}

TEST_F(FtCmd, PickupV2WalksAFileInBlocks) {
  for (size_t size : {size_t{0}, size_t{2048}, size_t{5000}}) {
    const auto content = diagd_test::patternBytes(size, static_cast<uint32_t>(size) + 3);
    root_.writeFile("/sdcard/walk.bin", content);
    std::vector<uint8_t> gathered;
    for (uint16_t n = 0;; ++n) {
      std::vector<uint8_t> payload = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
      const auto path = bytesOf("/sdcard/walk.bin");
      payload.insert(payload.end(), path.begin(), path.end());
      const auto d = diag_test::deliver(packet(17, payload));
      ASSERT_EQ(d.outcome, Outcome::response);
      ASSERT_EQ(d.response.size(), 2054u);
      const size_t count = d.response[4] | (d.response[5] << 8);
      const size_t expected_count = std::min<size_t>(2048, size > n * 2048u ? size - n * 2048u : 0);
      ASSERT_EQ(count, expected_count) << "size " << size << " block " << n;
      gathered.insert(gathered.end(), d.response.begin() + 6, d.response.begin() + 6 + count);
      for (size_t i = 6 + count; i < 2054; ++i) ASSERT_EQ(d.response[i], 0);
      if (count < 2048) break;
    }
    EXPECT_EQ(gathered, content);
  }
  // Far beyond the end, and a packet without the whole block index.
  std::vector<uint8_t> far_payload = {0xFF, 0xFF};
  for (char ch : std::string("/sdcard/walk.bin")) far_payload.push_back(static_cast<uint8_t>(ch));
  const auto far = diag_test::deliver(packet(17, far_payload));
  ASSERT_EQ(far.outcome, Outcome::response);
  EXPECT_EQ(far.response[4] | far.response[5], 0);
  EXPECT_EQ(diag_test::deliver(packet(17, {0})).outcome, Outcome::noResponse);
}

TEST_F(FtCmd, GetpropAnswersThePropertyBytes) {
  const std::string name31(31, 'p');
  properties_test::seed(name31, "long-name-value");
  properties_test::seed("ro.product.name", "velkar_d");
  struct Case {
    std::string name;
    Outcome outcome;
    std::string value;
  };
  const Case cases[] = {
      {"ro.product.name", Outcome::response, "velkar_d"},
      {name31, Outcome::response, "long-name-value"},  // request length 35
      {name31 + "q", Outcome::noResponse, ""},         // request length 36
      {"ro.unset", Outcome::response, ""},
  };
  for (const Case &c : cases) {
    const auto d = diag_test::deliver(packet(2, bytesOf(c.name)));
    ASSERT_EQ(d.outcome, c.outcome) << c.name;
    if (c.outcome != Outcome::response) continue;
    std::vector<uint8_t> expected = packet(2, bytesOf(c.value));
    expected.resize(2052, 0);
    EXPECT_EQ(d.response, expected) << c.name;
  }
  diag_test::failAllocations(1);
  EXPECT_EQ(diag_test::deliver(packet(2, bytesOf("ro.product.name"))).outcome, Outcome::noResponse);
}

TEST_F(FtCmd, UnregisteredCodesReachNoHandler) {
  for (uint16_t code : {3, 16, 18, 112, 117, 128, 129, 300})
    EXPECT_EQ(diag_test::deliver(packet(code, bytesOf("exit 0"))).outcome, Outcome::unhandled) << code;
  auto other_subsystem = packet(0, bytesOf("exit 0"));
  other_subsystem[1] = 251;
  EXPECT_EQ(diag_test::deliver(other_subsystem).outcome, Outcome::unhandled);
}

}  // namespace
