// Files of the fingerprint HAL: the statistics files with their rotation,
// stored-image names and the debug directory, BMP and raw image files, the
// finger id list of the settings XML file, the low-level module loader and
// what the library exports.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "elf_symbols.h"
#include "fp_auth_statistical.h"
#include "fp_config.h"
#include "fp_test_support.h"
#include "fp_xml_paser.h"
#include "jni_util.h"

namespace {

using fp_test::ConfigValue;
using fp_test::DebugLog;
using fp_test::DeviceRoot;
using fp_test::LogCapture;

uint32_t le32(const std::string &b, size_t off) {
  return static_cast<uint8_t>(b[off]) | static_cast<uint8_t>(b[off + 1]) << 8 | static_cast<uint8_t>(b[off + 2]) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[off + 3])) << 24;
}
uint16_t le16(const std::string &b, size_t off) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[off]) | static_cast<uint8_t>(b[off + 1]) << 8);
}

// True when s holds a timestamp "YYMMDD-hhmmss" at pos.
bool stampAt(const std::string &s, size_t pos) {
  if (s.size() < pos + 13) return false;
  for (size_t i = 0; i < 13; ++i) {
    const char c = s[pos + i];
    if (i == 6 ? c != '-' : (c < '0' || c > '9')) return false;
  }
  return true;
}

// Splits "<dir>/fpimg_<stamp>_<nnnn>.bmp" of a debug directory
// "/sdcard/fp_data/fp_debug_<stamp>"; false for any other form.
bool splitImageName(const std::string &name, std::string *dir, std::string *number) {
  static const std::string kDir = "/sdcard/fp_data/fp_debug_";
  const size_t dir_len = kDir.size() + 13;
  if (name.rfind(kDir, 0) != 0 || !stampAt(name, kDir.size()) || name.size() != dir_len + 7 + 13 + 1 + 4 + 4 ||
      name.compare(dir_len, 7, "/fpimg_") != 0 || !stampAt(name, dir_len + 7) || name[dir_len + 20] != '_' ||
      name.compare(name.size() - 4, 4, ".bmp") != 0)
    return false;
  *dir = name.substr(0, dir_len);
  *number = name.substr(dir_len + 21, 4);
  return true;
}

bool privateMode(const std::string &host_path) {
  struct stat st;
  return stat(host_path.c_str(), &st) == 0 && (st.st_mode & 0007) == 0;
}

// --- Stored-image names (first: the name buffer is untouched so far) -------

TEST(FpFiles, StoredImageNames) {
  EXPECT_STREQ(get_capture_img_store_file_full_name(), "unknown");
  DeviceRoot root;
  uint8_t ext[] = "bmp";
  EXPECT_STREQ(internal_on_generate_img_file_name(ext), "/sdcard/fpImg.bmp");
  EXPECT_STREQ(get_capture_img_store_file_full_name(), "unknown");

  ConfigValue store("fp_config_store_captured_img", 1);
  ConfigValue release("fp_config_feature_enable_get_img_on_release_mode", 1);
  std::string dir, number;
  const std::string first = internal_on_generate_img_file_name(ext);
  ASSERT_TRUE(splitImageName(first, &dir, &number)) << first;
  EXPECT_EQ(number, "0001");
  EXPECT_EQ(get_capture_img_store_file_full_name(), first);
  // The debug directory is made with its parents, for owner and group only.
  EXPECT_TRUE(std::filesystem::is_directory(root.host(dir)));
  EXPECT_TRUE(privateMode(root.host(dir)));
  EXPECT_TRUE(privateMode(root.host("/sdcard/fp_data")));

  for (int i = 2; i <= 5000; ++i) internal_on_generate_img_file_name(ext);
  std::string name = get_capture_img_store_file_full_name();
  ASSERT_TRUE(splitImageName(name, &dir, &number)) << name;
  EXPECT_EQ(number, "5000");
  DebugLog debug;
  LogCapture log;
  name = internal_on_generate_img_file_name(ext);
  ASSERT_TRUE(splitImageName(name, &dir, &number)) << name;
  EXPECT_EQ(number, "0000");
  EXPECT_TRUE(log.debug("previous dir stroe image > 5000, generate new dir"));
  EXPECT_TRUE(log.debug("customer_generate_base_dir invoked"));
  name = internal_on_generate_img_file_name(ext);
  ASSERT_TRUE(splitImageName(name, &dir, &number)) << name;
  EXPECT_EQ(number, "0001");
}

TEST(FpFiles, DebugDirectoryWithoutCustomerHook) {
  auto *const saved = customer_callback.get_fp_debug_base_dir;
  customer_callback.get_fp_debug_base_dir = nullptr;
  EXPECT_STREQ(internal_get_fp_debug_base_dir(), "/sdcard");
  customer_callback.get_fp_debug_base_dir = saved;
}

TEST(FpFiles, LogFile) {
  DeviceRoot root;
  create_log_file();
  FILE *const f = fp_global_env.log_file;
  ASSERT_NE(f, nullptr);
  create_log_file();  // one at a time
  EXPECT_EQ(fp_global_env.log_file, f);
  const std::string dir = internal_get_fp_debug_base_dir();
  std::vector<std::string> logs;
  for (const auto &e : std::filesystem::directory_iterator(root.host(dir))) logs.push_back(e.path().filename());
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_TRUE(stampAt(logs[0], 0) && logs[0].size() == 17 && logs[0].substr(13) == ".log") << logs[0];
  EXPECT_TRUE(privateMode(root.host(dir + "/" + logs[0])));
  EXPECT_EQ(internal_on_fp_deinit(), 0);
  EXPECT_EQ(fp_global_env.log_file, nullptr);
}

// --- Statistics ------------------------------------------------------------------

class FpStatistics : public ::testing::Test {
 protected:
  void SetUp() override { reset_global_big_data_result()->int_exception_cnt = 0; }
  // The debug directory of this test (made on first use).
  std::string dir() { return internal_get_fp_debug_base_dir(); }
  std::string current() { return root_.read(dir() + "/1.dat"); }

  static big_data_result_t authentication() {
    big_data_result_t r = {};
    snprintf(r.timestamp_text, sizeof r.timestamp_text, "231105-101010");
    r.type = 'A';
    r.fid = 0x1a2b;
    r.result = 1;
    r.score = 87;
    r.quality = 60;
    r.retry_cnt = 2;
    r.msg_type = 1;
    r.finger_status = 3;
    r.int_exception_cnt = 4;
    r.template_size = 1234;
    r.predict_result = 5;
    snprintf(r.img_file_name, sizeof r.img_file_name, "/sdcard/x.bmp");
    return r;
  }

  DeviceRoot root_;
};

const char kVersionLine[] = "BigdataVersion:1.1.0\n";
const std::string kAuthenticationLine =
    std::string("231105-101010  \t Authen  \t fid:    1a2b \t ") +
    "Result:1    \t Score:87   \t Quality:60   \t  RetryCnt:2    \t Msg:Match    \t  FingerStatus:3 \t  "
    "esd_exception:4    \t " +
    "Tplt_Size:1234   \t Predict_Result:5    \t /sdcard/x.bmp\n";

TEST_F(FpStatistics, OffWritesNothing) {
  big_data_result_t r = authentication();
  log_statistical_result(&r);
  log_cancel_enroll_statistical_info();
  log_delete_fid_statistical_info(7);
  log_statistical_seperator_line(&r);
  EXPECT_TRUE(std::filesystem::is_empty(root_.root()));
  EXPECT_EQ(r.type, 'A');
}

TEST_F(FpStatistics, RecordLines) {
  ConfigValue on("fp_config_record_statistical", 1);
  big_data_result_t r = authentication();
  log_statistical_result(&r);
  EXPECT_EQ(current(), kVersionLine + kAuthenticationLine);
  EXPECT_TRUE(privateMode(root_.host(dir() + "/1.dat")));

  log_statistical_seperator_line(&r);
  EXPECT_EQ(r.type, 'A');
  big_data_result_t e = {};
  snprintf(e.timestamp_text, sizeof e.timestamp_text, "231105-101011");
  e.type = 'e';  // either letter case
  e.cur_enroll_step = 3;
  e.total_enroll_steps = 8;
  e.quality = 70;
  e.result = 0;
  e.msg_type = 0;
  e.int_exception_cnt = 1;
  e.template_size = 10;
  e.predict_result = -1;
  snprintf(e.img_file_name, sizeof e.img_file_name, "unknown");
  log_statistical_result(&e);
  e.type = 'Q';
  log_statistical_result(&e);

  const std::string separator = std::string(84, '-') + "\n";
  ASSERT_EQ(separator.size(), 85u);
  const std::string enrolment = std::string("231105-101011  \t Enroll  \t fid:       0 \t ") +
                                "Cur   :3    \t Total:8    \t Quality:70   \t    Result:0    \t     Unreport \t  "
                                "esd_exception:1    \t " +
                                "Tplt_Size:10     \t Predict_Result:-1   \t unknown\n";
  const std::string unknown =
      "231105-101011  \t unknown  \t fid:       0 \t Tplt_Size:10     \t Predict_Result:-1   \t unknown\n";
  EXPECT_EQ(current(), kVersionLine + kAuthenticationLine + separator + enrolment + unknown);
}

TEST_F(FpStatistics, RemovalAndCancel) {
  ConfigValue on("fp_config_record_statistical", 1);
  get_big_data_result()->int_exception_cnt = 6;
  log_delete_fid_statistical_info(0xbeef);
  log_cancel_enroll_statistical_info();
  const std::string text = current();
  const std::string removal = "  \t Delete  \t fid:    beef \t Tplt_Size:0      \t Predict_Result:0    \t unknown\n";
  const std::string cancel = "  \t Cancel \n";
  const size_t second = strlen(kVersionLine) + 13 + removal.size();
  ASSERT_EQ(text.size(), second + 13 + cancel.size()) << text;
  EXPECT_EQ(text.substr(0, strlen(kVersionLine)), kVersionLine);
  EXPECT_TRUE(stampAt(text, strlen(kVersionLine)));
  EXPECT_EQ(text.substr(strlen(kVersionLine) + 13, removal.size()), removal);
  EXPECT_TRUE(stampAt(text, second));
  EXPECT_EQ(text.substr(second + 13), cancel);
  // The reset keeps the interrupt-exception count; the number is the
  // leading digits of the text.
  const big_data_result_t *r = get_big_data_result();
  EXPECT_EQ(r->int_exception_cnt, 6);
  EXPECT_EQ(r->timestamp, atol(r->timestamp_text));
  EXPECT_EQ(r->type, 'C');
  EXPECT_EQ(reset_global_big_data_result()->int_exception_cnt, 6);
  EXPECT_EQ(r->type, 0);
}

TEST_F(FpStatistics, RotationAtTheSizeLimit) {
  ConfigValue on("fp_config_record_statistical", 1);
  big_data_result_t r = authentication();
  const std::string d = dir();
  const std::string cur = root_.host(d + "/1.dat"), bak = root_.host(d + "/2.dat");
  // Exactly at the limit: appended to.
  root_.write(d + "/2.dat", "previous backup\n");
  root_.write(d + "/1.dat", "");
  std::filesystem::resize_file(cur, kFpStatisticsFileLimit);
  log_statistical_result(&r);
  EXPECT_EQ(std::filesystem::file_size(cur), kFpStatisticsFileLimit + kAuthenticationLine.size());
  EXPECT_EQ(root_.read(d + "/2.dat"), "previous backup\n");

  // Past the limit: the file becomes the backup, replacing the old one.
  std::filesystem::resize_file(cur, kFpStatisticsFileLimit + 1);
  LogCapture log;
  log_statistical_result(&r);
  EXPECT_TRUE(log.info("backup fp statistical file"));
  EXPECT_EQ(std::filesystem::file_size(bak), static_cast<uintmax_t>(kFpStatisticsFileLimit + 1));
  EXPECT_EQ(current(), kVersionLine + kAuthenticationLine);
}

TEST_F(FpStatistics, Failures) {
  ConfigValue on("fp_config_record_statistical", 1);
  LogCapture log;
  log_statistical_result(nullptr);
  EXPECT_TRUE(log.error("void log_statical_bigdata(big_data_result_t*) invalid para"));
  // The debug directory cannot be made: a file stands in its way.
  root_.write("/sdcard/fp_data", "a file");
  auto *const saved = customer_callback.get_fp_debug_base_dir;
  customer_callback.get_fp_debug_base_dir = [] { return "/sdcard/fp_data/stats"; };
  big_data_result_t r = authentication();
  log_statistical_result(&r);
  EXPECT_TRUE(log.error("dir /sdcard/fp_data/stats create failed"));
  customer_callback.get_fp_debug_base_dir = [] { return static_cast<const char *>(nullptr); };
  log_statistical_result(&r);
  EXPECT_TRUE(log.error("get statistical path is null,can't record statiscal info!!"));
  static const std::string long_dir = "/sdcard/" + std::string(4080, 'd');
  customer_callback.get_fp_debug_base_dir = [] { return long_dir.c_str(); };
  log_statistical_result(&r);
  EXPECT_TRUE(log.error("file path length is too long"));
  customer_callback.get_fp_debug_base_dir = saved;
}

// The debug directory lies in shared storage, where another app may plant
// links: the statistics, the images and the log never write through one.
TEST(FpFiles, PlantedLinksInTheDebugDirectoryAreNotFollowed) {
  DeviceRoot root;
  ConfigValue on("fp_config_record_statistical", 1);
  LogCapture log;
  root.write("/data/secret", "kept");
  const std::string secret = root.host("/data/secret");
  chmod(secret.c_str(), 0644);
  auto untouched = [&] {
    struct stat st;
    return root.read("/data/secret") == "kept" && stat(secret.c_str(), &st) == 0 && (st.st_mode & 0777) == 0644;
  };

  const std::string dir = internal_get_fp_debug_base_dir();
  std::filesystem::create_directories(root.host(dir));
  std::filesystem::create_symlink(secret, root.host(dir + "/1.dat"));
  big_data_result_t r = {};
  r.type = 'A';
  log_statistical_result(&r);
  EXPECT_TRUE(untouched());

  const uint8_t pixels[4] = {1, 2, 3, 4};
  std::filesystem::create_symlink(secret, root.host("/sdcard/link.bmp"));
  EXPECT_NE(save_bmp("/sdcard/link.bmp", pixels, 2, 2), 0);
  EXPECT_TRUE(untouched());
  const uint16_t samples[4] = {1, 2, 3, 4};
  std::filesystem::create_symlink(secret, root.host("/sdcard/link.raw"));
  EXPECT_NE(save_16bitraw(2, 2, 16, samples, "/sdcard/link.raw", nullptr), 0);
  EXPECT_TRUE(untouched());
  EXPECT_TRUE(std::filesystem::is_symlink(root.host("/sdcard/link.bmp")));

  // The debug directory itself replaced by a link: no log file appears at
  // its target.
  std::filesystem::create_directories(root.host("/data/elsewhere"));
  std::filesystem::remove_all(root.host(dir));
  std::filesystem::create_symlink(root.host("/data/elsewhere"), root.host(dir));
  create_log_file();
  EXPECT_EQ(fp_global_env.log_file, nullptr);
  EXPECT_TRUE(std::filesystem::is_empty(root.host("/data/elsewhere")));
  internal_on_fp_deinit();
}

TEST(FpFiles, Timestamp) {
  char buf[28];
  LogCapture log;
  EXPECT_EQ(get_current_timestamp(buf, 21), buf);
  EXPECT_TRUE(stampAt(buf, 0) && strlen(buf) == 13) << buf;
  EXPECT_TRUE(log.records().empty());
  EXPECT_EQ(get_current_timestamp(buf, 20), buf);
  EXPECT_STREQ(buf, "700101-000000");
  EXPECT_TRUE(log.error("Invalid timestamp buffer"));
  EXPECT_EQ(log.records().back().text, "Invalid timestamp buffer");
  char small[8] = "keep";
  get_current_timestamp(small, sizeof small);
  EXPECT_STREQ(small, "keep");
  EXPECT_EQ(get_current_timestamp(nullptr, 30), nullptr);
}

TEST(FpFiles, RecursiveCreatePath) {
  DeviceRoot root;
  root.write("/data/fp/keep", "x");
  EXPECT_EQ(recursive_create_path("/data/fp/a/b/c"), 0);
  EXPECT_TRUE(std::filesystem::is_directory(root.host("/data/fp/a/b/c")));
  EXPECT_EQ(root.read("/data/fp/keep"), "x");
  EXPECT_TRUE(privateMode(root.host("/data/fp/a")));
  EXPECT_EQ(recursive_create_path("/data/fp/a/b/c/"), 0);
  // An existing path is left as it is.
  chmod(root.host("/data/fp").c_str(), 0755);
  EXPECT_EQ(recursive_create_path("/data/fp"), 0);
  struct stat st;
  ASSERT_EQ(stat(root.host("/data/fp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(recursive_create_path(nullptr), -22);
  LogCapture log;
  EXPECT_EQ(recursive_create_path("/data/fp/keep/sub"), -ENOTDIR);
  EXPECT_TRUE(log.error("create dir failed:"));
}

// --- Image files --------------------------------------------------------------------

TEST(FpFiles, BmpLayout) {
  DeviceRoot root;
  const uint8_t pixels[6] = {10, 20, 30, 40, 50, 60};
  root.write("/sdcard/img/.keep", "");
  LogCapture log;
  ASSERT_EQ(save_bmp("/sdcard/img/a.bmp", pixels, 3, 2), 0);
  EXPECT_TRUE(log.info("bmp file /sdcard/img/a.bmp save result: 0"));
  const std::string b = root.read("/sdcard/img/a.bmp");
  ASSERT_EQ(b.size(), 1086u);
  EXPECT_EQ(b.substr(0, 2), "BM");
  EXPECT_EQ(le32(b, 2), 1086u);
  EXPECT_EQ(le32(b, 6), 0u);
  EXPECT_EQ(le32(b, 10), 1078u);
  EXPECT_EQ(le32(b, 14), 40u);
  EXPECT_EQ(le32(b, 18), 3u);
  EXPECT_EQ(le32(b, 22), 2u);
  EXPECT_EQ(le16(b, 26), 1);
  EXPECT_EQ(le16(b, 28), 8);
  EXPECT_EQ(le32(b, 30), 0u);
  EXPECT_EQ(le32(b, 34), 8u);
  for (size_t off = 38; off < 54; ++off) EXPECT_EQ(b[off], 0) << off;
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(le32(b, 54 + 4 * i), static_cast<uint32_t>(i | i << 8 | i << 16)) << i;
  }
  // Bottom-up rows, each padded to four bytes.
  EXPECT_EQ(b.substr(1078), std::string("\x28\x32\x3c\0\x0a\x14\x1e\0", 8));
  EXPECT_TRUE(privateMode(root.host("/sdcard/img/a.bmp")));
}

TEST(FpFiles, BmpRoundTrip) {
  DeviceRoot root;
  root.write("/sdcard/.keep", "");
  std::mt19937 rng(66);
  for (int w = 1; w <= 9; ++w) {
    for (int h : {1, 2, 5}) {
      std::vector<uint8_t> image(static_cast<size_t>(w) * h);
      for (uint8_t &p : image) p = static_cast<uint8_t>(rng());
      ASSERT_EQ(save_bmp("/sdcard/r.bmp", image.data(), w, h), 0);
      std::vector<uint8_t> back(image.size() + 3, 0xEE);
      int count = 0, bw = 0, bh = 0;
      ASSERT_EQ(read_bmp_data("/sdcard/r.bmp", back.data(), static_cast<int>(back.size()), &count, &bw, &bh), 0);
      EXPECT_EQ(count, w * h);
      EXPECT_EQ(bw, w);
      EXPECT_EQ(bh, h);
      EXPECT_TRUE(std::equal(image.begin(), image.end(), back.begin())) << w << "x" << h;
      EXPECT_EQ(back[image.size()], 0xEE);
    }
  }
}

TEST(FpFiles, BmpFailures) {
  DeviceRoot root;
  root.write("/sdcard/.keep", "");
  const uint8_t pixels[16] = {};
  EXPECT_EQ(save_bmp(nullptr, pixels, 2, 2), -22);
  EXPECT_EQ(save_bmp("/sdcard/a.bmp", nullptr, 2, 2), -22);
  EXPECT_EQ(save_bmp("/sdcard/a.bmp", pixels, 0, 2), -22);
  EXPECT_EQ(save_bmp("/sdcard/a.bmp", pixels, 2, -1), -22);
  EXPECT_EQ(save_bmp("/sdcard/a.bmp", pixels, 65536, 65536), -22);
  LogCapture log;
  EXPECT_EQ(save_bmp("/sdcard/missing/a.bmp", pixels, 2, 2), -2);
  EXPECT_TRUE(log.error("file /sdcard/missing/a.bmp open fail, errno:2"));
  EXPECT_FALSE(root.exists("/sdcard/missing"));

  // A file that existed with wider rights is narrowed.
  root.write("/sdcard/open.bmp", "old");
  chmod(root.host("/sdcard/open.bmp").c_str(), 0666);
  EXPECT_EQ(save_bmp("/sdcard/open.bmp", pixels, 4, 4), 0);
  EXPECT_TRUE(privateMode(root.host("/sdcard/open.bmp")));

  uint8_t buf[16];
  int count = -1, w = -1, h = -1;
  EXPECT_EQ(read_bmp_data("/sdcard/open.bmp", buf, 15, &count, &w, &h), -22);
  EXPECT_TRUE(log.error("file length error, cur length = 15"));
  EXPECT_EQ(count, 16);
  EXPECT_EQ(w, 4);
  EXPECT_EQ(h, 4);
  EXPECT_EQ(read_bmp_data("/sdcard/none.bmp", buf, 16, &count, &w, &h), -2);
  EXPECT_EQ(read_bmp_data("/sdcard/open.bmp", nullptr, 16, &count, &w, &h), -22);
  EXPECT_EQ(read_bmp_data("/sdcard/open.bmp", buf, 16, nullptr, &w, &h), -22);

  // Malformed files: too short, no positive size, rows narrower than the width.
  std::string good = root.read("/sdcard/open.bmp");
  struct Case {
    const char *what;
    std::string bytes;
  };
  std::string negative = good, zero = good, wide = good;
  negative[22] = '\xfc', negative[23] = negative[24] = negative[25] = '\xff';
  zero[18] = 0;
  wide[18] = 5;
  const Case cases[] = {{"short", good.substr(0, 1077)}, {"negative height", negative}, {"zero width", zero},
                        {"wider than rows", wide},       {"empty", ""}};
  for (const Case &c : cases) {
    root.write("/sdcard/bad.bmp", c.bytes);
    log.clear();
    EXPECT_EQ(read_bmp_data("/sdcard/bad.bmp", buf, 16, &count, &w, &h), -22) << c.what;
    EXPECT_TRUE(log.error("bmo file /sdcard/bad.bmp format error.")) << c.what;
  }
}

TEST(FpFiles, SixteenBitImages) {
  DeviceRoot root;
  root.write("/sdcard/.keep", "");
  const uint16_t samples[4] = {0x1FE0, 0x2000, 0x001F, 0xFFFF};
  convert_16bit_2_8bit_save(samples, 2, 2, "/sdcard/c.bmp");
  uint8_t back[4];
  int count, w, h;
  ASSERT_EQ(read_bmp_data("/sdcard/c.bmp", back, 4, &count, &w, &h), 0);
  EXPECT_EQ(back[0], 0xFF);
  EXPECT_EQ(back[1], 0x00);
  EXPECT_EQ(back[2], 0x00);
  EXPECT_EQ(back[3], 0xFF);

  struct Case {
    const char *text;
    uint32_t header_length;
  };
  const Case cases[] = {{"abc", 20}, {"ab", 18}, {nullptr, 16}, {"", 16}};
  for (const Case &c : cases) {
    ASSERT_EQ(save_16bitraw(2, 2, 99, samples, "/sdcard/r.raw", c.text), 0);
    const std::string b = root.read("/sdcard/r.raw");
    ASSERT_EQ(b.size(), c.header_length + 8) << c.header_length;
    EXPECT_EQ(b.substr(0, 4), "RAWT");
    EXPECT_EQ(le32(b, 4), c.header_length);
    EXPECT_EQ(le32(b, 8), 2u);
    EXPECT_EQ(le32(b, 12), 2u);
    const std::string text = c.text != nullptr ? c.text : "";
    EXPECT_EQ(b.substr(16, text.size()), text);
    if (text.size() % 2 == 1) {
      EXPECT_EQ(b[16 + text.size()], '\0');
    }
    for (int i = 0; i < 4; ++i) EXPECT_EQ(le16(b, c.header_length + 2 * i), samples[i]);
    EXPECT_TRUE(privateMode(root.host("/sdcard/r.raw")));
  }
  LogCapture log;
  EXPECT_EQ(save_16bitraw(2, 2, 0, nullptr, "/sdcard/r.raw", nullptr), -22);
  EXPECT_TRUE(log.error("Invalid para on save_16bitraw"));
  EXPECT_EQ(save_16bitraw(2, 2, 0, samples, nullptr, nullptr), -22);
  EXPECT_EQ(save_16bitraw(2, 2, 0, samples, "/sdcard/no/r.raw", nullptr), -2);
  EXPECT_EQ(TIFFSaveFile(2, 2, 16, samples, "/sdcard/t.tif"), -22);
  EXPECT_TRUE(log.error("TIFFSaveFile file not implemented in release mode"));
  EXPECT_FALSE(root.exists("/sdcard/t.tif"));
}

// --- Finger id list -------------------------------------------------------------------

TEST(FpFiles, FingerIdsFromTheSettingsFile) {
  DeviceRoot root;
  const uint32_t wrapped = static_cast<uint32_t>(12345678901234ULL % (1ULL << 32));
  struct Case {
    const char *what;
    std::string text;
    int capacity;
    std::vector<int> ids;
    const char *error;  // the line that ended the reading, or null
  };
  const Case cases[] = {
      {"three lines, room for two",
       "<fp fingerId=\"11\"/>\n<fp fingerId=\"22\"/>\n<fp fingerId=\"33\"/>\n", 2, {11, 22}, " fid array is too short"},
      {"negative", "<x>\n  <fp name=\"a\" fingerId=\"-123456\" groupId=\"0\" />\n</x>\n", 5, {-123456}, nullptr},
      {"one digit ends the reading", "fingerId=\"12\"\nfingerId=\"5\"\nfingerId=\"34\"\n", 5, {12},
       " fid string too short"},
      {"empty value", "fingerId=\"\"\n", 5, {}, " fid string too short"},
      {"no quotes", "fingerId=\"12\"\n<fp fingerId=123 />\n", 5, {12}, " found invalid char"},
      {"sign inside", "fingerId=\"1-2\"\n", 5, {}, " invalid sign position"},
      {"fourteen digits", "fingerId=\"12345678901234\"\n", 5, {static_cast<int>(wrapped)}, nullptr},
      {"fifteen digits", "fingerId=\"123456789012345\"\n", 5, {}, " fid is too long"},
      {"first occurrence counts", "fingerId=\"44\" fingerId=\"x\"\nno ids here\n", 5, {44}, nullptr},
  };
  for (const Case &c : cases) {
    root.write("/data/system/users/0/settings_fingerprint.xml", c.text);
    std::vector<int> ids(8, -7);
    int count = c.capacity;
    LogCapture log;
    ASSERT_EQ(get_fp_list_from_xml("/data/system/users/0/settings_fingerprint.xml", ids.data(), &count), 0)
        << c.what;
    ASSERT_EQ(count, static_cast<int>(c.ids.size())) << c.what;
    for (size_t i = 0; i < c.ids.size(); ++i) EXPECT_EQ(ids[i], c.ids[i]) << c.what;
    EXPECT_EQ(ids[c.ids.size()], -7) << c.what;
    if (c.error != nullptr) {
      EXPECT_TRUE(log.error(std::string("fp_xml_paser ") + c.error)) << c.what;
      EXPECT_TRUE(log.error(" parse fid line error:") || std::string(c.error) == " fid array is too short") << c.what;
    }
    EXPECT_TRUE(log.info(" get_fp_list_from_xml:array_size = " + std::to_string(c.ids.size()) + ", return value:0"))
        << c.what;
  }
  int ids[2];
  int count = 2;
  EXPECT_EQ(get_fp_list_from_xml("/data/none.xml", ids, &count), -2);
  count = 0;
  EXPECT_EQ(get_fp_list_from_xml("/data/system/users/0/settings_fingerprint.xml", ids, &count), -22);
  count = 2;
  EXPECT_EQ(get_fp_list_from_xml(nullptr, ids, &count), -22);
  EXPECT_EQ(get_fp_list_from_xml("/data/x.xml", nullptr, &count), -22);
  EXPECT_EQ(get_fp_list_from_xml("/data/x.xml", ids, nullptr), -22);
}

// --- Low-level module loader -------------------------------------------------------

TEST(FpFiles, LowLevelModuleLoader) {
  DeviceRoot root;
  const std::string dir = "/vendor/lib64/hw/lowlevel";
  std::filesystem::create_directories(root.host(dir));
  std::filesystem::copy_file(FP_TEST_MODULE_PATH, root.host(dir + "/fp_test_module.default.so"));
  std::filesystem::copy_file(FP_TEST_MODULE_PATH, root.host(dir + "/other_id.default.so"));
  std::filesystem::copy_file(FP_TEST_NO_MODULE_PATH, root.host(dir + "/no_record.default.so"));

  const hw_module_t *module = reinterpret_cast<const hw_module_t *>(1);
  LogCapture log;
  // The built-in answer names a module file, not a directory: nothing loads.
  EXPECT_EQ(fp_hw_get_module("fp_test_module", &module), -22);
  EXPECT_EQ(module, nullptr);
  EXPECT_TRUE(log.error("fp_load: module=/vendor/lib64/hw/tactra_module.default.so/fp_test_module.default.so"));

  customer_callback.get_l_hal_dir = [] { return "/vendor/lib64/hw/lowlevel"; };
  ASSERT_EQ(fp_hw_get_module("fp_test_module", &module), 0);
  ASSERT_NE(module, nullptr);
  EXPECT_STREQ(module->id, "fp_test_module");
  EXPECT_EQ(module->tag, static_cast<uint32_t>(HARDWARE_MODULE_TAG));
  EXPECT_NE(module->dso, nullptr);
  EXPECT_TRUE(log.info("loaded HAL id=fp_test_module path=/vendor/lib64/hw/lowlevel/fp_test_module.default.so"));

  EXPECT_EQ(fp_hw_get_module("other_id", &module), -22);
  EXPECT_EQ(module, nullptr);
  EXPECT_TRUE(log.error("fp_load: id=other_id != hmi->id=fp_test_module"));
  EXPECT_EQ(fp_hw_get_module("no_record", &module), -22);
  EXPECT_TRUE(log.error("fp_load: couldn't find symbol HMI"));
  EXPECT_EQ(fp_hw_get_module("absent", &module), -22);
  EXPECT_EQ(fp_hw_get_module(nullptr, &module), -22);
  EXPECT_EQ(fp_hw_get_module("fp_test_module", nullptr), -22);
  customer_callback.get_l_hal_dir = nullptr;
}

// --- The shared library -------------------------------------------------------------

TEST(FpFiles, LibraryExports) {
  const auto lib = fen_test::readElfExports(FP_LIBRARY_PATH);
  ASSERT_TRUE(lib.ok);
  auto exports = [&](const std::string &part) {
    return std::any_of(lib.defined.begin(), lib.defined.end(),
                       [&](const std::string &s) { return s.find(part) != std::string::npos; });
  };
  for (const char *name :
       {"customer_on_fp_init", "customer_on_enroll_duplicate", "customer_get_dummytee_low_level_hal_name",
        "customer_nav_gKey_rotation_direction", "9fp_malloc", "7fp_free", "14get_malloc_cnt", "14ca_timer_start",
        "12ca_timer_end", "15is_64bit_system", "16tee_print_ta_log", "16fp_hw_get_module", "N2fp7JniUtil",
        "N2fp10JavaString"})
    EXPECT_TRUE(exports(name)) << name;
  for (const char *name : {"get_fp_config_feature_navigator", "9iniParser", "11thread_task", "8fp_timer",
                           "8save_bmp", "fp_system_config_table", "internal_on_fp_init"})
    EXPECT_FALSE(exports(name)) << name;
}

}  // namespace
