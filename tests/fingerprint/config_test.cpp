// Customer hooks, the configuration table with its ini overrides, the ini
// parser, the property helpers and the utilities of the fingerprint HAL.
#include <cutils/properties_test_hooks.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdint.h>

#include <string>

#include "fp_config.h"
#include "fp_config_external.h"
#include "fp_test_support.h"
#include "ini_parser.h"
#include "jni_util.h"

namespace {

using fp_test::ConfigValue;
using fp_test::DebugLog;
using fp_test::DeviceRoot;
using fp_test::LogCapture;

constexpr char kIniPath[] = "/system/data/tactra.ini";

// Each test starts with no ini parser, a fresh device tree and the keys and
// thresholds as built.
class FpConfig : public ::testing::Test {
 protected:
  void SetUp() override { resetGlobals(); }
  void TearDown() override {
    delete iniParser::getInstance();
    resetGlobals();
  }
  static void resetGlobals() {
    for (int32_t &k : gKeys) k = 0;
    gesture_config_adjust[0] = 500;
    gesture_config_adjust[1] = 300;
  }
  // Writes the ini file and loads it.
  bool loadIni(const std::string &text) {
    root_.write(kIniPath, text);
    return iniParser::getInstance()->ini_file_load(kIniPath);
  }
  int intValue(const char *key, int def = -77) {
    return iniParser::getInstance()->get_int_value(kFpIniSection, key, def);
  }
  std::string strValue(const char *section, const char *key, const char *def = nullptr) {
    char out[64];
    iniParser::getInstance()->iniGetValue(section, key, out, sizeof out, def);
    return out;
  }

  DeviceRoot root_;
};

// --- Customer hooks -------------------------------------------------------

TEST_F(FpConfig, HookTablesAsLoaded) {
  EXPECT_EQ(sizeof(fp_hook_table_t), 216u);
  EXPECT_EQ(sizeof(fp_global_env_t), 4320u);
  EXPECT_EQ(sizeof(fp_user_data_t), 88u);
  const fp_hook_table_t &c = customer_callback;
  EXPECT_EQ(c.on_fp_init, customer_on_fp_init);
  EXPECT_EQ(c.on_enroll_duplicate, customer_on_enroll_duplicate);
  EXPECT_EQ(c.on_enroll_finger_same_area, customer_on_enroll_finger_same_area);
  EXPECT_EQ(c.on_fp_deinit, nullptr);
  EXPECT_EQ(c.on_generate_img_file_name, nullptr);
  EXPECT_EQ(c.get_fp_debug_base_dir, customer_get_fp_debug_base_dir);
  EXPECT_EQ(c.generate_base_dir, customer_generate_base_dir);
  EXPECT_EQ(c.get_l_hal_dir, nullptr);
  EXPECT_EQ(c.is_special_hw_token, customer_is_special_hw_token);
  EXPECT_EQ(c.get_ini_file_full_name, customer_get_ini_file_full_name);
  EXPECT_EQ(c.get_brightness_file_full_name, customer_get_brightness_file_full_name);
  const fp_hook_table_t &i = fp_global_env.hooks;
  EXPECT_EQ(i.on_fp_init, internal_on_fp_init);
  EXPECT_EQ(i.on_fp_deinit, internal_on_fp_deinit);
  EXPECT_EQ(i.on_generate_img_file_name, internal_on_generate_img_file_name);
  EXPECT_EQ(i.generate_base_dir, nullptr);
  EXPECT_EQ(i.get_l_hal_dir, internal_get_l_hal_dir);
  for (void *slot : c.reserved) EXPECT_EQ(slot, nullptr);
  for (void *slot : i.reserved) EXPECT_EQ(slot, nullptr);
  // No brightness file in this product: the screen monitor stays off.
  EXPECT_EQ(brightness_file, nullptr);
  EXPECT_EQ(screen_off_value, 0);
  EXPECT_STREQ(internal_get_ini_file_full_name(), "/system/data/tactra.ini");
  EXPECT_STREQ(internal_get_l_hal_dir(), "/vendor/lib64/hw/tactra_module.default.so");
  EXPECT_STREQ(customer_get_dummytee_low_level_hal_name(), "/vendor/lib64/hw/tactra_module.default.so");
  int off = 7;
  EXPECT_EQ(internal_get_brightness_file_full_name(&off), nullptr);
  EXPECT_EQ(off, 0);
}

TEST_F(FpConfig, EnrolmentMessagesOfTheHooks) {
  int code = -1, type = -1;
  EXPECT_EQ(customer_on_enroll_duplicate(&code, &type), 0);
  EXPECT_EQ(code, 1015);
  EXPECT_EQ(type, 0);
  EXPECT_EQ(customer_on_enroll_finger_same_area(&code), 0);
  EXPECT_EQ(code, 1016);
  code = 5;
  EXPECT_EQ(customer_on_enroll_duplicate(&code, nullptr), -22);
  EXPECT_EQ(customer_on_enroll_duplicate(nullptr, &type), -22);
  EXPECT_EQ(customer_on_enroll_finger_same_area(nullptr), -22);
  EXPECT_EQ(internal_on_enroll_duplicate(&code, nullptr), -22);
  EXPECT_EQ(internal_on_enroll_finger_same_area(nullptr), -22);
  EXPECT_EQ(code, 5);
}

TEST_F(FpConfig, IniOverridesTheEnrolmentMessages) {
  struct Case {
    const char *ini;  // null: no ini file
    int code, type, area;
  };
  const Case cases[] = {
      {nullptr, 1015, 0, 1016},
      {"[tactra_config]\nsame_finger_on_enroll_msg_code = 2001\nsame_finger_on_enroll_msg_type=1\n"
       "same_area_on_enroll_msg_code = 0x7D3\n",
       2001, 1, 2003},
      {"[tactra_config]\nnavigator = 1\n", 1015, 0, 1016},  // without the keys: the customer's answers
  };
  for (const Case &c : cases) {
    delete iniParser::getInstance();
    if (c.ini != nullptr) {
      ASSERT_TRUE(loadIni(c.ini));
    }
    int code = -1, type = -1;
    EXPECT_EQ(internal_on_enroll_duplicate(&code, &type), 0);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(internal_on_enroll_finger_same_area(&code), 0);
    EXPECT_EQ(code, c.area);
  }
}

TEST_F(FpConfig, TurnedSensorTurnsTheDirectionKeys) {
  struct Case {
    int hardware_id;
    int32_t expect[4];
    const char *line;
  };
  const Case cases[] = {
      {static_cast<int>(kFpChipHwIdTurned), {104, 103, 101, 102}, "nav 90° rotation"},
      {static_cast<int>(kFpChipHwIdUpright), {101, 102, 103, 104}, "nav 0° rotation"},
      {0x1234, {101, 102, 103, 104}, nullptr},
  };
  for (const Case &c : cases) {
    LogCapture log;
    int32_t keys[7] = {101, 102, 103, 104, 105, 106, 107};
    std::copy(keys, keys + 7, gKeys);
    customer_nav_gKey_rotation_direction(c.hardware_id);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(gKeys[i], c.expect[i]) << c.hardware_id << " key " << i;
    for (int i = 4; i < 7; ++i) EXPECT_EQ(gKeys[i], keys[i]);
    if (c.line != nullptr) {
      EXPECT_TRUE(log.info(c.line)) << c.hardware_id;
    }
  }
}

TEST_F(FpConfig, StartUpHookOfTheCustomer) {
  EXPECT_EQ(internal_on_fp_init(nullptr), -22);
  customer_callback.table_size = 0;
  const int32_t keys[4] = {1, 2, 3, 4};
  std::copy(keys, keys + 4, gKeys);
  fp_user_data_t ud = {};
  ud.chip_hardware_id = kFpChipHwIdTurned;
  ud.chip_sensor_id = 0x22;
  LogCapture log;
  EXPECT_EQ(internal_on_fp_init(&ud), 0);
  EXPECT_EQ(customer_callback.table_size, 216);
  EXPECT_EQ(customer_callback.zero, 0);
  EXPECT_EQ(customer_callback.user_data, &ud);
  EXPECT_EQ(gKeys[0], 4);
  EXPECT_EQ(gKeys[2], 1);
  EXPECT_TRUE(log.info("CA FAE BUILD INFO   product  id :0x0"));
  // The debug directory is named after the time of the start-up.
  const std::string dir = customer_get_fp_debug_base_dir();
  ASSERT_EQ(dir.size(), strlen("/sdcard/fp_data/fp_debug_") + 13) << dir;
  EXPECT_EQ(dir.rfind("/sdcard/fp_data/fp_debug_", 0), 0u);
  EXPECT_EQ(dir[dir.size() - 7], '-');
}

TEST_F(FpConfig, SpecialTokenNeedsSixtyNineBytes) {
  int8_t token[69] = {};
  LogCapture log;
  EXPECT_EQ(internal_is_special_hw_token(token, 68, 1), 0);
  EXPECT_TRUE(log.error("invalid input para"));
  log.clear();
  EXPECT_EQ(internal_is_special_hw_token(nullptr, 69, 1), 0);
  EXPECT_TRUE(log.error("invalid input para"));
  EXPECT_EQ(internal_is_special_hw_token(token, 69, 1), 0);

  // Only the low byte of the customer's answer counts.
  auto *const saved = customer_callback.is_special_hw_token;
  customer_callback.is_special_hw_token = [](int8_t *, int, uint64_t c) { return static_cast<int>(c); };
  EXPECT_EQ(internal_is_special_hw_token(token, 69, 0x100), 0);
  EXPECT_EQ(internal_is_special_hw_token(token, 69, 0x101), 1);
  customer_callback.is_special_hw_token = nullptr;
  EXPECT_EQ(internal_is_special_hw_token(token, 69, 0x101), 0);
  customer_callback.is_special_hw_token = saved;
}

// --- Configuration table ----------------------------------------------------

TEST_F(FpConfig, AccessorsAsBuilt) {
  struct Case {
    const char *name;
    int32_t (*accessor)();
    int32_t expect;
  };
  const Case cases[] = {
      {"report_detail_msg", get_fp_config_report_detail_msg, 0},
      {"navigator", get_fp_config_feature_navigator, 0},
      {"donot_rpt_nav_evt_if_no_fid", get_fp_config_feature_donot_rpt_nav_evt_if_no_fid, 0},
      {"disable_nav_if_screen_off", get_fp_config_feature_disable_nav_if_screen_off, 0},
      {"enroll_finger_slot_number", get_fp_config_enroll_finger_slot_number, 5},
      {"slide_enroll", get_fp_config_feature_slide_enroll, 0},
      {"enroll_img_quality_bad_rpt_code", get_fp_config_value_enroll_img_quality_bad_rpt_code, 2},
      {"enroll_capture_timeout", get_fp_config_feature_enroll_capture_timeout, 0},
      {"enroll_hal_duplicate_clear", get_fp_config_feature_enroll_hal_duplicate_clear, 0},
      {"auth_first_enter_no_waitup", get_fp_config_feature_auth_first_enter_no_waitup, 0},
      {"auth_unmatch_retry", get_fp_config_feature_auth_unmatch_retry, 1},
      {"auth_unmatch_retry_times", get_fp_config_feature_auth_unmatch_retry_times, 3},
      {"auth_retry_additional_2s", get_fp_config_feature_auth_retry_additional_2s, 0},
      {"auth_hal_contorl_update_tplt", get_fp_config_feature_auth_hal_contorl_update_tplt, 0},
      {"auth_hal_rptmsg_fingerdown", get_fp_config_feature_auth_hal_rptmsg_fingerdown, 0},
      {"auth_hal_rptmsg_fingerup", get_fp_config_feature_auth_hal_rptmsg_fingerup, 0},
      {"behaviour_auth_no_tplts", get_fp_config_feature_behaviour_auth_no_tplts, 0},
      {"auth_hal_report_msg_order", get_fp_config_feature_auth_hal_report_msg_order, 0x210},
      {"interrupt_status_reg", get_fp_config_feature_interrupt_status_reg, 0},
      {"enable_ext_svc2", get_fp_config_feature_enable_ext_svc2, 1},
      {"enable_block_finger_detect_test", get_fp_config_feature_enable_block_finger_detect_test, 1},
      {"sensor_type", get_fp_config_feature_sensor_type, 0},
      {"start_svc2_if_openhal_failed", get_fp_config_feature_start_svc2_if_openhal_failed, 0},
      {"enable_get_raw_img_on_release_mode", get_fp_config_feature_enable_get_raw_img_on_release_mode, 0},
      {"limited_memory_device", get_fp_config_feature_limited_memory_device, 0},
      {"auth_success_continuous", get_fp_config_feature_auth_success_continuous, 0},
      {"record_statistical", get_fp_config_feature_record_statistical, 0},
      {"store_captured_img", get_fp_config_feature_store_captured_img, 0},
      {"enhancement_bmp_before_save", get_fp_config_feature_enhancement_bmp_before_save, 0},
      {"enable_sync_xml", get_fp_config_feature_enable_sync_xml, 0},
      {"donot_req_ta_ca_cmtid_match", get_fp_config_feature_donot_req_ta_ca_cmtid_match, 0},
  };
  for (const Case &c : cases) EXPECT_EQ(c.accessor(), c.expect) << c.name;
  EXPECT_EQ(get_fp_config_value_from_desc("fp_config_feature_auth_hal_report_msg_order"), 528);
  EXPECT_EQ(get_fp_config_value_from_desc("no_such_item"), 0);
  EXPECT_EQ(get_fp_config_value_from_desc(nullptr), 0);
  EXPECT_EQ(strlen(kFpBuildCommitId), 40u);
  EXPECT_EQ(strspn(kFpBuildCommitId, "0123456789abcdef"), 40u);
}

TEST_F(FpConfig, FlagsReadAnyNonZeroValueAsOne) {
  ConfigValue v("fp_config_feature_slide_enroll", 7);
  ConfigValue w("fp_config_feature_enable_ext_svc2", 0);
  ConfigValue x("fp_config_feature_auth_hal_rptmsg_fingerup", 1234);
  EXPECT_EQ(get_fp_config_feature_slide_enroll(), 1);
  EXPECT_EQ(get_fp_config_feature_enable_ext_svc2(), 0);
  EXPECT_EQ(get_fp_config_feature_auth_hal_rptmsg_fingerup(), 1234);
}

TEST_F(FpConfig, AccessorKeepsTheIndexItFoundFirst) {
  EXPECT_EQ(get_fp_config_feature_sensor_type(), 0);
  // The value is read at every call, the entry is not looked up again.
  fp_config_item_t *entry = fp_system_config_table;
  while (strcmp(entry->name, "fp_config_feature_sensor_type") != 0) ++entry;
  const char *name = entry->name;
  entry->name = "renamed";
  entry->value = 9;
  EXPECT_EQ(get_fp_config_feature_sensor_type(), 9);
  entry->name = name;
  entry->value = 0;
}

TEST_F(FpConfig, CheckedValues) {
  struct Case {
    const char *entry;
    int32_t value;
    int32_t (*accessor)();
    int32_t expect;
    const char *error;  // error line expected, or null
    const char *info;   // information line expected, or null
  };
  const Case cases[] = {
      {"fp_config_feature_auth_unmatch_retry_times", 0, get_fp_config_feature_auth_unmatch_retry_times, 1, nullptr,
       "is misconfigured, check it"},
      {"fp_config_feature_auth_unmatch_retry_times", 7, get_fp_config_feature_auth_unmatch_retry_times, 3, nullptr,
       "FP_CONFIG_FEATURE_AUTH_UNMATCH_RETRY_TIMES and                  FP_CONFIG_FEATURE_AUTH_UNMATCH_RETRY"},
      {"fp_config_feature_auth_unmatch_retry_times", 2, get_fp_config_feature_auth_unmatch_retry_times, 2, nullptr,
       nullptr},
      {"fp_config_feature_auth_hal_control_update_tplt", -5, get_fp_config_feature_auth_hal_contorl_update_tplt, 0,
       "feature_auth_hal_contorl_update_tplt should >= 0", nullptr},
      {"fp_config_feature_auth_hal_control_update_tplt", 4000000, get_fp_config_feature_auth_hal_contorl_update_tplt,
       3600000, nullptr, nullptr},
      {"fp_config_feature_auth_hal_control_update_tplt", 3600000, get_fp_config_feature_auth_hal_contorl_update_tplt,
       3600000, nullptr, nullptr},
      {"fp_config_max_enroll_finger_slot_number", 4, get_fp_config_enroll_finger_slot_number, 5,
       "int32_t get_fp_config_enroll_finger_slot_number()", nullptr},
      {"fp_config_max_enroll_finger_slot_number", 20, get_fp_config_enroll_finger_slot_number, 20, nullptr, nullptr},
      {"fp_config_max_enroll_finger_slot_number", 21, get_fp_config_enroll_finger_slot_number, 5,
       "number should be [5,20], current is:21", nullptr},
      {"fp_config_value_enroll_img_quality_bad_rpt_code", 0, get_fp_config_value_enroll_img_quality_bad_rpt_code, 2,
       "number should > 0, current is:0, force return 2", nullptr},
      {"fp_config_value_enroll_img_quality_bad_rpt_code", 1003, get_fp_config_value_enroll_img_quality_bad_rpt_code,
       1003, nullptr, nullptr},
      {"fp_config_feature_enroll_capture_timeout", -1, get_fp_config_feature_enroll_capture_timeout, 0, nullptr,
       nullptr},
      {"fp_config_feature_enroll_capture_timeout", 3000, get_fp_config_feature_enroll_capture_timeout, 3000, nullptr,
       nullptr},
  };
  for (const Case &c : cases) {
    ConfigValue v(c.entry, c.value);
    LogCapture log;
    EXPECT_EQ(c.accessor(), c.expect) << c.entry << " " << c.value;
    if (c.error != nullptr) {
      EXPECT_TRUE(log.error(c.error)) << c.entry << " " << c.value;
    }
    if (c.info != nullptr) {
      EXPECT_TRUE(log.info(c.info)) << c.entry << " " << c.value;
    }
    if (c.error == nullptr && c.info == nullptr) {
      EXPECT_TRUE(log.records().empty()) << c.entry << " " << c.value;
    }
  }
  // With retry off the count is taken as it is.
  ConfigValue off("fp_config_feature_auth_unmatch_retry", 0);
  ConfigValue seven("fp_config_feature_auth_unmatch_retry_times", 7);
  EXPECT_EQ(get_fp_config_feature_auth_unmatch_retry_times(), 7);
}

TEST_F(FpConfig, StoredImagesNeedBothSwitches) {
  {
    ConfigValue store("fp_config_store_captured_img", 1);
    EXPECT_EQ(get_fp_config_feature_store_captured_img(), 0);
    EXPECT_STREQ(internal_on_generate_img_file_name(reinterpret_cast<uint8_t *>(const_cast<char *>("bmp"))),
                 "/sdcard/fpImg.bmp");
  }
  ConfigValue release("fp_config_feature_enable_get_img_on_release_mode", 1);
  EXPECT_EQ(get_fp_config_feature_store_captured_img(), 0);
  ConfigValue store("fp_config_store_captured_img", 1);
  EXPECT_EQ(get_fp_config_feature_store_captured_img(), 1);
}

TEST_F(FpConfig, IniOverridesTheTableFlags) {
  // Without a valid ini file the table decides.
  ConfigValue down("fp_config_feature_auth_hal_rptmsg_fingerdown", 1100);
  EXPECT_EQ(get_fp_config_feature_auth_hal_rptmsg_fingerdown(), 1100);
  ASSERT_TRUE(loadIni("[tactra_config]\nnavigator=1\nauthenticate_first_enter_no_wait_up = 5\n"
                      "authenticate_report_finger_down_code=1200\n"));
  DebugLog debug;
  LogCapture log;
  EXPECT_EQ(get_fp_config_feature_navigator(), 1);
  EXPECT_TRUE(log.debug("customer cfg navigator state:1, override the cfg table value 0 "));
  EXPECT_EQ(get_fp_config_feature_auth_first_enter_no_waitup(), 1);
  EXPECT_EQ(get_fp_config_feature_auth_hal_rptmsg_fingerdown(), 1200);
  // A key the file lacks gives the table value.
  ConfigValue clear("fp_config_feature_enroll_hal_duplicate_clear", 1);
  EXPECT_EQ(get_fp_config_feature_enroll_hal_duplicate_clear(), 1);
}

TEST_F(FpConfig, DescriptionsAndMappings) {
  const char *const words[] = {"Unreport", "Match   ", "Unmatch ", "Error   ", "Unknown "};
  for (int t = 0; t < 4; ++t) EXPECT_STREQ(get_authenticate_msg_desc(t), words[t]);
  EXPECT_STREQ(get_authenticate_msg_desc(4), words[4]);
  EXPECT_STREQ(get_authenticate_msg_desc(-1), words[4]);
  const int results[][2] = {{0, -1}, {1, -2}, {2, -2}, {3, -1}, {6, -2}, {INT_MIN, -1}};
  for (const auto &r : results) EXPECT_EQ(map_unmatch_result(r[0]), r[1]) << r[0];
  EXPECT_EQ(get_retrive_img_buffer_size(), 76800);
}

TEST_F(FpConfig, TableDumpAndDebugSwitch) {
  LogCapture log;
  print_fp_config_table();
  EXPECT_EQ(log.count(FP_TAG_INFO, ""), 36);  // the heading and 35 entries
  EXPECT_TRUE(log.info("fp_config  \t\tfp_config_feature_auth_hal_report_msg_order : 528(0x210) "));
  log.clear();
  get_fp_config_value_from_desc("fp_config_feature_enable_ext_svc2");
  EXPECT_TRUE(log.records().empty());
  DebugLog debug;
  get_fp_config_value_from_desc("fp_config_feature_enable_ext_svc2");
  EXPECT_TRUE(log.debug("fp_config  fp_config_feature_enable_ext_svc2, idx:20->1(0x1)"));
}

// --- Properties ---------------------------------------------------------------

TEST_F(FpConfig, PropertyHelpers) {
  properties_test::reset();
  EXPECT_EQ(get_int_from_property("persist.dev.fp_log_level", -1), -1);
  properties_test::seed("persist.dev.fp_log_level", "12abc");
  EXPECT_EQ(get_int_from_property("persist.dev.fp_log_level", -1), 12);
  EXPECT_EQ(get_int_from_property(nullptr, 4), 4);
  set_int_property("dev.fp_hw_id", -29);
  EXPECT_EQ(properties_test::value("dev.fp_hw_id"), "-29");
  set_int_property(nullptr, 1);

  char buf[92];
  EXPECT_EQ(set_string_property("dev.fp_tee_platform", "vsee"), 0);
  EXPECT_EQ(get_string_from_property("dev.fp_tee_platform", buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "vsee");
  EXPECT_EQ(get_string_from_property("unset.property", buf, sizeof buf), -1);
  // A value that does not fit with its terminator leaves the buffer alone.
  char small[5] = "....";
  EXPECT_EQ(get_string_from_property("dev.fp_tee_platform", small, 4), -1);
  EXPECT_STREQ(small, "....");
  EXPECT_EQ(get_string_from_property("dev.fp_tee_platform", small, 5), 0);
  EXPECT_STREQ(small, "vsee");
  EXPECT_EQ(get_string_from_property(nullptr, buf, 4), -22);
  EXPECT_EQ(get_string_from_property("x", nullptr, 4), -22);
  EXPECT_EQ(set_string_property(nullptr, "v"), -22);
  EXPECT_EQ(set_string_property("k", nullptr), -22);
  properties_test::reset();
}

// --- Ini parser -----------------------------------------------------------------

TEST_F(FpConfig, IniSizeLimit) {
  // Padding comment lines (dropped) around one key; the file is exactly
  // the limit, then one byte more.
  std::string text = "[tactra_config]\nnavigator=1\n";
  const std::string comment = "#" + std::string(98, 'c') + "\n";
  while (text.size() + comment.size() <= 51200) text += comment;
  text += std::string(51200 - text.size() - 1, '#') + "\n";
  ASSERT_EQ(text.size(), 51200u);
  EXPECT_TRUE(loadIni(text));
  EXPECT_TRUE(iniParser::getInstance()->is_ini_file_valid());
  EXPECT_EQ(intValue("navigator"), 1);

  LogCapture log;
  EXPECT_FALSE(loadIni(text + "#"));
  EXPECT_TRUE(log.error("size to large 51201 need less than 51200"));
  EXPECT_FALSE(iniParser::getInstance()->is_ini_file_valid());
  EXPECT_EQ(intValue("navigator"), -77);
}

TEST_F(FpConfig, IniLoadFailures) {
  LogCapture log;
  iniParser *ini = iniParser::getInstance();
  EXPECT_FALSE(ini->ini_file_load(nullptr));
  EXPECT_FALSE(ini->ini_file_load(("/system/" + std::string(248, 'a')).c_str()));
  EXPECT_TRUE(log.error("file name too long"));
  EXPECT_FALSE(ini->ini_file_load("/system/data/missing.ini"));
  EXPECT_TRUE(log.error("file /system/data/missing.ini open failed, errno:2"));
  // A directory is not an ini file.
  root_.write("/system/data/dir/x", "");
  EXPECT_FALSE(ini->ini_file_load("/system/data/dir"));
  EXPECT_FALSE(ini->is_ini_file_valid());
  // Only comments and short lines: read, but nothing significant is kept.
  EXPECT_TRUE(loadIni("# comment\nab\n\n   \n"));
  EXPECT_FALSE(ini->is_ini_file_valid());
}

TEST_F(FpConfig, IniLookUps) {
  ASSERT_TRUE(loadIni("; leading comment\n"
                      "[other]\n"
                      "left_key_code = 11\n"
                      "[  TACTRA_Config  ]\n"
                      "NAVIGATOR = 1\n"
                      "dclick_threshold = 250   ; a comment\n"
                      "quoted = 'a;b' # comment\n"
                      "dquoted = \"x#y\"\n"
                      "empty =\n"
                      "hex = 0x67\n"
                      "octal = 010\n"
                      "spaced  =   two words  \n"
                      "[after]\n"
                      "right_key_code = 22\n"));
  iniParser *ini = iniParser::getInstance();
  EXPECT_TRUE(ini->is_ini_file_valid());
  EXPECT_EQ(intValue("navigator"), 1);
  EXPECT_EQ(intValue("dclick_threshold"), 250);
  EXPECT_EQ(strValue(kFpIniSection, "quoted"), "'a;b'");
  EXPECT_EQ(intValue("quoted"), 0);  // the conversion stops at the quote
  char out[16];
  EXPECT_EQ(ini->get_str_value(kFpIniSection, "quoted", out, sizeof out, nullptr), 1);
  EXPECT_STREQ(out, "a;b");
  EXPECT_EQ(ini->get_str_value(kFpIniSection, "dquoted", out, sizeof out, nullptr), 1);
  EXPECT_STREQ(out, "x#y");
  EXPECT_EQ(intValue("empty", 5), 5);
  EXPECT_EQ(strValue(kFpIniSection, "empty", "dflt"), "dflt");
  EXPECT_EQ(intValue("hex"), 103);
  EXPECT_EQ(intValue("octal"), 8);
  EXPECT_EQ(strValue(kFpIniSection, "spaced"), "two words");
  // Keys of other sections are not taken.
  EXPECT_EQ(intValue("left_key_code", 0), 0);
  EXPECT_EQ(intValue("right_key_code", 0), 0);
  EXPECT_EQ(strValue("after", "right_key_code"), "22");
  EXPECT_EQ(strValue("missing", "navigator", "d"), "d");
  // Bounded copies; no key or no output writes nothing more.
  EXPECT_EQ(ini->iniGetValue(kFpIniSection, "spaced", out, 4, nullptr), 1);
  EXPECT_STREQ(out, "two");
  EXPECT_EQ(ini->iniGetValue(kFpIniSection, nullptr, out, sizeof out, "d"), 0);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(ini->iniGetValue(kFpIniSection, "navigator", nullptr, 8, "d"), 0);
}

TEST_F(FpConfig, MalformedLinesAreRefusedOneByOne) {
  // Every bad line is skipped on its own; the good lines around them count.
  ASSERT_TRUE(loadIni("[tactra_config\n"          // no closing bracket: ignored
                      "left_key_code = 1\n"       // still before the section: not taken
                      "[tactra_config]\n"
                      "no equals sign here\n"     // ignored
                      "a=\n"                      // two characters: dropped while loading
                      "= 17\n"                    // no key
                      "up_key_code=3\n"
                      "   down_key_code   =   4   \n"
                      "x=1\n"
                      "click_key_code = \"6 ; 7\"\n" +
                      std::string(1100, 'k') + "=9\n"  // longer than a read: each piece a line of its own
                      "longpress_key_code = 8\n"));
  iniParser *ini = iniParser::getInstance();
  EXPECT_EQ(intValue("left_key_code"), -77);
  EXPECT_EQ(intValue("up_key_code"), 3);
  EXPECT_EQ(intValue("down_key_code"), 4);
  EXPECT_EQ(intValue("x"), 1);
  EXPECT_EQ(intValue("a", -1), -1);
  EXPECT_EQ(intValue("", -1), -1);
  EXPECT_EQ(intValue("longpress_key_code"), 8);
  EXPECT_EQ(strValue(kFpIniSection, "click_key_code"), "\"6 ; 7\"");
  LogCapture log;
  ini->dump_user_cfg_file();
  ASSERT_EQ(log.count(FP_TAG_INFO, "ini_parser  "), 2);
  EXPECT_TRUE(log.info("user cfg file contents:"));
  const std::string kept = log.records().back().text;
  EXPECT_EQ(kept.find("\na=\n"), std::string::npos);
  EXPECT_NE(kept.find("\nx=1\n"), std::string::npos);
}

TEST_F(FpConfig, IniLineEnds) {
  for (const char *text : {"[tactra_config]\r\nup_key_code = 3\r\ndown_key_code=4",
                           "[tactra_config]\rup_key_code = 3\rdown_key_code=4\r"}) {
    ASSERT_TRUE(loadIni(text));
    EXPECT_EQ(intValue("up_key_code"), 3);
    // The last line counts also without a line end.
    EXPECT_EQ(intValue("down_key_code"), 4);
  }
  char line[iniParser::kMaxLine];
  int pos = 0;
  const char text[] = "  [ s ]  \r\n\r\nk=v;c\n; only comment\n";
  const int len = sizeof text - 1;
  EXPECT_EQ(iniParser::GetLine(text, len, &pos, line), iniParser::kLineSection);
  EXPECT_STREQ(line, "[ s ]");
  EXPECT_EQ(iniParser::GetLine(text, len, &pos, line), iniParser::kLineEmpty);
  EXPECT_EQ(iniParser::GetLine(text, len, &pos, line), iniParser::kLineKey);
  EXPECT_STREQ(line, "k=v");
  EXPECT_EQ(iniParser::GetLine(text, len, &pos, line), iniParser::kLineEmpty);
  EXPECT_EQ(iniParser::GetLine(text, len, &pos, line), iniParser::kLineEnd);
  char s[] = " \t a b \n";
  iniParser::StrStrip(s);
  EXPECT_STREQ(s, "a b");
  EXPECT_EQ(iniParser::StriCmp("Tactra_CONFIG", "tactra_config"), 0);
  EXPECT_NE(iniParser::StriCmp("tactra", "tactra_config"), 0);
}

TEST_F(FpConfig, CachedAnswersAreReadOnce) {
  ASSERT_TRUE(loadIni("[tactra_config]\nnavigator=0\nsame_area_on_enroll_msg_code=44\n"));
  iniParser *ini = iniParser::getInstance();
  EXPECT_FALSE(ini->get_navigator_cfg(true));
  EXPECT_EQ(ini->get_same_area_msg_code(1), 44);
  EXPECT_EQ(ini->get_finger_down_msg_code(7), 7);  // missing: the default, kept
  ASSERT_TRUE(loadIni("[tactra_config]\nnavigator=1\nsame_area_on_enroll_msg_code=45\n"
                      "authenticate_report_finger_down_code=8\n"));
  EXPECT_FALSE(ini->get_navigator_cfg(true));
  EXPECT_EQ(ini->get_same_area_msg_code(2), 44);
  EXPECT_EQ(ini->get_finger_down_msg_code(9), 7);
  EXPECT_EQ(intValue("navigator"), 1);
  // A new parser reads afresh.
  delete ini;
  ASSERT_TRUE(loadIni("[tactra_config]\nnavigator=1\n"));
  EXPECT_TRUE(iniParser::getInstance()->get_navigator_cfg(false));
}

TEST_F(FpConfig, NavigatorParameters) {
  ASSERT_TRUE(loadIni("[tactra_config]\nleft_key_code=105\nright_key_code=106\nup_key_code=0x67\n"
                      "click_key_code=28\ndclick_key_code=29\nlong_press_threshold=-1\ndclick_threshold=1000\n"));
  gKeys[3] = 108;  // no key in the file: kept
  LogCapture log;
  iniParser::getInstance()->config_navigator_parameter();
  const int32_t keys[7] = {105, 106, 103, 108, 28, 0, 29};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(gKeys[i], keys[i]) << i;
  EXPECT_EQ(gesture_config_adjust[0], 500);
  EXPECT_TRUE(log.error("use cfg item long_press_threshold(-1) is invalid, use default:500 "));
  EXPECT_EQ(gesture_config_adjust[1], 1000);

  ASSERT_TRUE(loadIni("[tactra_config]\nlong_press_threshold=0\ndclick_threshold=1001\n"));
  iniParser::getInstance()->config_navigator_parameter();
  EXPECT_EQ(gesture_config_adjust[0], 0);
  EXPECT_EQ(gesture_config_adjust[1], 300);
}

// --- Utilities ------------------------------------------------------------------

TEST_F(FpConfig, StopwatchTruncates) {
  struct Case {
    timeval start, end;
    int ms;
  };
  const Case cases[] = {
      {{100, 500}, {102, 0}, 1999},        // 1.9995 s
      {{100, 999999}, {101, 0}, 0},
      {{100, 0}, {102, 0}, 2000},
      {{100, 250000}, {100, 999999}, 749},
  };
  for (const Case &c : cases) EXPECT_EQ(ca_timer_delta_ms(c.start, c.end), c.ms) << c.ms;
  LogCapture log;
  const timeval t = ca_timer_start("enroll");
  EXPECT_GE(ca_timer_end("enroll", t), 0);
  EXPECT_TRUE(log.info(" timer start enroll :"));
  EXPECT_TRUE(log.info(" enroll the time delta is="));
  log.clear();
  ca_timer_end(nullptr, ca_timer_start(nullptr));
  EXPECT_TRUE(log.records().empty());
}

TEST_F(FpConfig, TrustedApplicationLogRelay) {
  std::string text;
  for (int i = 0; i < 2046; ++i) text += static_cast<char>('a' + i % 26);
  struct Case {
    int len;
    std::vector<size_t> pieces;
  };
  const Case cases[] = {{2046, {1023, 1023}}, {1024, {1023, 1}}, {1023, {1023}}, {1, {1}}, {0, {}}, {-3, {}}};
  for (const Case &c : cases) {
    LogCapture log;
    tee_print_ta_log(text.c_str(), c.len);
    const auto records = log.records();
    ASSERT_EQ(records.size(), c.pieces.size()) << c.len;
    size_t off = 0;
    for (size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(records[i].tag, "Redir ");
      EXPECT_EQ(records[i].priority, ANDROID_LOG_INFO);
      EXPECT_EQ(records[i].text, text.substr(off, c.pieces[i])) << c.len << " piece " << i;
      off += c.pieces[i];
    }
  }
  LogCapture log;
  tee_print_ta_log(nullptr, 10);
  EXPECT_TRUE(log.records().empty());
}

TEST_F(FpConfig, CountedAllocation) {
  const int before = get_malloc_cnt();
  void *a = fp_malloc(16);
  void *b = fp_malloc(32);
  EXPECT_EQ(get_malloc_cnt(), before + 2);
  fp_free(nullptr);
  EXPECT_EQ(get_malloc_cnt(), before + 2);
  fp_free(a);
  fp_free(b);
  EXPECT_EQ(get_malloc_cnt(), before);
  // A failed allocation counts too.
  EXPECT_EQ(fp_malloc(SIZE_MAX), nullptr);
  EXPECT_EQ(get_malloc_cnt(), before + 1);
  LogCapture log;
  EXPECT_TRUE(is_64bit_system());
  EXPECT_TRUE(log.info("jni_util  is_64bit_system = 1"));
}

}  // namespace
