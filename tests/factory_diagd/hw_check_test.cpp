// Hardware presence checks (codes 122, 124, 126, 130) through the DIAG
// stand-in. The sensor flags live for the process: this program has its own.
#include <gtest/gtest.h>
#include <sensors_hal_test_hooks.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "diagd_handler_support.h"
#include "kvox_hw_check.h"

namespace {

using diag_test::Outcome;
using diagd_test::bytesOf;
using diagd_test::packet;

class HwCheck : public diagd_test::Registered {
 protected:
  void SetUp() override {
    Registered::SetUp();
    sensors_hal_test::reset();
  }
};

constexpr unsigned long long kGiB = 1024 * 1024;  // in 1 KiB blocks

std::string partitionLine(const std::string &name, unsigned long long blocks) {
  return "   8        0 " + std::to_string(blocks) + " " + name + "\n";
}

std::string partitionTable(const std::vector<std::pair<std::string, unsigned long long>> &disks) {
  std::string text = "major minor  #blocks  name\n\n";
  for (const auto &[name, blocks] : disks) text += partitionLine(name, blocks);
  return text;
}

TEST_F(HwCheck, SensorFlagsFollowTheHalListAndStaySet) {
  struct Step {
    std::vector<sensors_hal_test::Sensor> list;
    bool available;
    std::vector<uint8_t> present;  // answers for indexes 0-7
  };
  const Step steps[] = {
      {{{"accel", 1}, {"gyro", 4}, {"prox", 8}}, true, {1, 1, 0, 0, 1, 0, 0, 0}},
      {{}, true, {1, 1, 0, 0, 1, 0, 0, 0}},                                       // flags stay
      {{{"baro", 6}, {"light", 5}, {"mag", 2}}, false, {1, 1, 0, 0, 1, 0, 0, 0}},  // no HAL: old list
      {{{"baro", 6}, {"light", 5}, {"mag", 2}}, true, {1, 1, 1, 1, 1, 1, 0, 0}},
  };
  for (const Step &s : steps) {
    sensors_hal_test::setSensors(s.list);
    sensors_hal_test::setAvailable(s.available);
    for (uint8_t index = 0; index < 8; ++index) {
      const int queries = sensors_hal_test::listQueries();
      const auto d = send(122, {index});
      ASSERT_EQ(d.outcome, Outcome::response);
      EXPECT_EQ(d.response, packet(122, {index, s.present[index]})) << int(index);
      // Indexes 6 and 7 answer without asking the HAL.
      EXPECT_EQ(sensors_hal_test::listQueries() - queries, index < 6 && s.available ? 1 : 0);
    }
  }
  EXPECT_TRUE(logged("Diag_Lib", "accel_pres is ok"));
  EXPECT_TRUE(logged("Diag_Lib", "kvox_sensor_check SENSOR: sensor(prox), type(8) success\n"));
  EXPECT_TRUE(logged("Diag_Lib", "ERROR: Unable to initialize sensors HAL!"));
  EXPECT_EQ(send(122, {8}).outcome, Outcome::noResponse);
  EXPECT_TRUE(logged("Diag_Lib", "command not used\n"));
}

TEST_F(HwCheck, EmmcSizeClasses) {
  struct Case {
    std::optional<std::string> table;  // nullopt: no partition file
    uint8_t answer;
  };
  const Case cases[] = {
      {partitionTable({{"mmcblk0", 7633633}}), 8},       // 7.28 GiB
      {partitionTable({{"mmcblk0", 15267266}}), 16},     // 14.56 GiB
      {partitionTable({{"mmcblk0", 4 * kGiB}}), 4},      // exactly 4 GiB
      {partitionTable({{"mmcblk0", 0x4FFFFF}}), 4},      // the top of the 4 GiB range
      {partitionTable({{"mmcblk0", 0x500000}}), 5},
      {partitionTable({{"mmcblk0", 10 * kGiB}}), 10},    // exactly 10 GiB
      {partitionTable({{"mmcblk0", 29 * kGiB + 5}}), 32},
      {partitionTable({{"mmcblk0", 64 * kGiB}}), 64},
      {partitionTable({{"mmcblk0p1", 8 * kGiB}, {"mmcblk0", 3 * kGiB}, {"mmcblk0", 8 * kGiB}}), 3},  // first decides
      {partitionTable({{"sda", 8 * kGiB}}), 0},
      {std::nullopt, 0},
  };
  for (const Case &c : cases) {
    std::filesystem::remove(root_.at("/proc/partitions"));
    if (c.table) root_.writeFile("/proc/partitions", bytesOf(*c.table));
    const auto d = send(124, {2});
    ASSERT_EQ(d.outcome, Outcome::response);
    EXPECT_EQ(d.response, packet(124, {2, c.answer})) << c.table.value_or("(none)");
  }
}

TEST_F(HwCheck, UfsCapacityClasses) {
  const unsigned long long four_mib = 4096;
  struct Case {
    std::optional<std::string> table;
    uint8_t answer;
  };
  const Case cases[] = {
      {partitionTable({{"sda", 123994112}, {"sda1", 100 * kGiB}, {"sdb", four_mib}, {"sdc", four_mib},
                       {"sdd", four_mib}, {"sde", four_mib}, {"sdf", four_mib}, {"sdg", four_mib}}),
       7},  // 118.25 GiB plus six 4 MiB disks: 118
      {partitionTable({}), 3},
      {std::nullopt, 3},
      {partitionTable({{"sda", 7 * kGiB + kGiB - 1}}), 3},
      {partitionTable({{"sda", 6 * kGiB}, {"sdb", 2 * kGiB}}), 4},
      {partitionTable({{"sda", 16 * kGiB}}), 5},
      {partitionTable({{"sda", 63 * kGiB}, {"sdh", 10 * kGiB}}), 6},  // sdh is not a UFS disk here
      {partitionTable({{"sda", 200 * kGiB}, {"sdg", 55 * kGiB}}), 8},
      {partitionTable({{"sda", 250 * kGiB}}), 8},
  };
  for (const Case &c : cases) {
    std::filesystem::remove(root_.at("/proc/partitions"));
    if (c.table) root_.writeFile("/proc/partitions", bytesOf(*c.table));
    const auto d = send(124, {1});
    ASSERT_EQ(d.outcome, Outcome::response);
    EXPECT_EQ(d.response, packet(124, {1, c.answer})) << c.table.value_or("(none)");
  }
  EXPECT_EQ(send(124, {3}).response, packet(124, {3, 0}));
  EXPECT_EQ(send(124, {0}).outcome, Outcome::noResponse);
  EXPECT_EQ(send(124, {4}).outcome, Outcome::noResponse);
}

TEST_F(HwCheck, StatusFiles) {
  const std::string card = "/sys/module/sdhci_vmsx/parameters/detect_status";
  const std::string pa = "/sys/class/i2c_check/audio_smpart_pa/status";
  const std::string vib = "/sys/class/i2c_check/viber_aw8695/status";
  struct Case {
    uint16_t code;
    std::vector<uint8_t> request;
    std::string path;
    std::optional<std::string> content;
    std::vector<uint8_t> answer;  // bytes 4..
  };
  const Case cases[] = {
      {126, {}, card, "1\n", {1}},        {126, {}, card, "0", {0}},         {126, {}, card, "x\n", {2}},
      {126, {}, card, "", {2}},           {126, {}, card, std::nullopt, {2}},
      {130, {1}, pa, "0\n", {1, 0}},      {130, {1}, pa, "1\n", {1, 1}},     {130, {1}, pa, "ok\n", {1, 1}},
      {130, {1}, pa, "0", {1, 1}},  // the last byte read is dropped: "" is not "0"
      {130, {1}, pa, "", {1, 0xFF}},      {130, {1}, pa, std::nullopt, {1, 0xFF}},
      {130, {2}, vib, "0\n", {2, 0}},     {130, {2}, vib, "1234567890123\n", {2, 1}},
      {130, {2}, vib, std::nullopt, {2, 0xFF}},
  };
  for (const Case &c : cases) {
    std::filesystem::remove(root_.at(c.path));
    if (c.content) root_.writeFile(c.path, bytesOf(*c.content));
    const auto d = send(c.code, c.request);
    ASSERT_EQ(d.outcome, Outcome::response);
    EXPECT_EQ(d.response, packet(c.code, c.answer)) << c.path << " " << c.content.value_or("(none)");
  }
  EXPECT_TRUE(logged("kvox_smartpa_cmd", "vibrator i2c is nok\n"));
  for (uint8_t other : {0, 3}) EXPECT_EQ(send(130, {other}).outcome, Outcome::noResponse);
}

TEST_F(HwCheck, NoResponseWithoutAllocationOrRequestByte) {
  struct Case {
    uint16_t code;
    std::vector<uint8_t> request;
  };
  const Case cases[] = {{122, {0}}, {124, {1}}, {126, {}}, {130, {1}}};
  for (const Case &c : cases) {
    diag_test::failAllocations(1);
    EXPECT_EQ(send(c.code, c.request).outcome, Outcome::noResponse) << c.code;
  }
  EXPECT_TRUE(logged("kvox_sim_cmd", "diagpkt_subsys_alloc_v2 failed"));
  for (uint16_t code : {122, 124, 130}) EXPECT_EQ(send(code).outcome, Outcome::noResponse) << code;
}

}  // namespace
