// Authentication statistics files and the timestamp and directory helpers.
#define FP_LOG_UNIT "fp_auth_statistical "

#include "fp_auth_statistical.h"

#include <ctype.h>
#include <device_paths.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "fp_config.h"
#include "fp_debug_file.h"
#include "fp_log.h"

namespace {

constexpr char kWriterName[] = "void log_statical_bigdata(big_data_result_t*)";
constexpr size_t kMaxDirLength = 4085;

big_data_result_t g_record;
// Guards the file names and the rotation of the files.
std::mutex g_file_mutex;
char fp_statiscal_file[4096];
char fp_statiscal_bak_file[4096];

struct TypeWord {
  char type;
  const char *word;
};
constexpr TypeWord kTypeWords[] = {{'a', "Authen"}, {'e', "Enroll"}, {'d', "Delete"}, {'v', "BigdataVersion"}};

const char *typeWord(char type) {
  const char t = static_cast<char>(tolower(static_cast<unsigned char>(type)));
  for (const TypeWord &w : kTypeWords)
    if (w.type == t) return w.word;
  return "unknown";
}

// The record's line (see the header for the layout).
std::string formatRecord(const big_data_result_t &r) {
  char line[1024];
  const char t = static_cast<char>(tolower(static_cast<unsigned char>(r.type)));
  if (t == 's') return std::string(84, '-') + "\n";
  if (t == 'c') {
    snprintf(line, sizeof line, "%.27s  \t %s \n", r.timestamp_text, "Cancel");
    return line;
  }
  int n = snprintf(line, sizeof line, "%.27s  \t %s  \t fid:%8x \t ", r.timestamp_text, typeWord(r.type), r.fid);
  if (t == 'a') {
    n += snprintf(line + n, sizeof line - n,
                  "Result:%-4d \t Score:%-4d \t Quality:%-4d \t  RetryCnt:%-4d \t Msg:%s \t  FingerStatus:%d \t  "
                  "esd_exception:%-4d \t ",
                  r.result, r.score, r.quality, r.retry_cnt, get_authenticate_msg_desc(r.msg_type), r.finger_status,
                  r.int_exception_cnt);
  } else if (t == 'e') {
    n += snprintf(line + n, sizeof line - n,
                  "Cur   :%-4d \t Total:%-4d \t Quality:%-4d \t    Result:%-4d \t     %s \t  esd_exception:%-4d \t ",
                  r.cur_enroll_step, r.total_enroll_steps, r.quality, r.result, get_authenticate_msg_desc(r.msg_type),
                  r.int_exception_cnt);
  }
  snprintf(line + n, sizeof line - n, "Tplt_Size:%-6d \t Predict_Result:%-4d \t %.127s\n", r.template_size,
           r.predict_result, r.img_file_name);
  return line;
}

void logDebugRecord(const big_data_result_t &r) {
  FP_LOGD("statical-> %s %c 0x%x %d %d %d %d %s", r.timestamp_text, r.type, r.fid, r.cur_enroll_step,
          r.total_enroll_steps, r.quality, r.result, r.img_file_name);
}

// Statistics files are readable by their owner and group only: the debug
// directory lies in shared storage.
constexpr mode_t kFileMode = 0660;

void writeRecord(const big_data_result_t &record) {
  const char *dir = fp_global_env.hooks.get_fp_debug_base_dir != nullptr ? fp_global_env.hooks.get_fp_debug_base_dir()
                                                                         : nullptr;
  if (dir == nullptr) {
    FP_LOGE("%s get statistical path is null,can't record statiscal info!!", kWriterName);
    return;
  }
  if (strlen(dir) > kMaxDirLength) {
    FP_LOGE("%s file path length is too long", kWriterName);
    return;
  }
  std::lock_guard<std::mutex> lock(g_file_mutex);
  if (access(device_paths::resolve(dir).c_str(), F_OK) != 0) {
    FP_LOGI("%s dir is not exist, create it", dir);
    if (recursive_create_path(dir) != 0) {
      FP_LOGE("dir %s create failed", dir);
      return;
    }
  }
  snprintf(fp_statiscal_file, sizeof fp_statiscal_file, "%s/1.dat", dir);
  snprintf(fp_statiscal_bak_file, sizeof fp_statiscal_bak_file, "%s/2.dat", dir);
  const std::string current = device_paths::resolve(fp_statiscal_file);
  const std::string backup = device_paths::resolve(fp_statiscal_bak_file);
  struct stat st;
  if (lstat(current.c_str(), &st) == 0 && st.st_size > kFpStatisticsFileLimit) {
    FP_LOGI("%s backup fp statistical file", kWriterName);
    remove(backup.c_str());
    rename(current.c_str(), backup.c_str());
  }
  const int fd = fp_open_debug_file(current, kFileMode, true, false);
  FILE *f = fd >= 0 ? fdopen(fd, "a") : nullptr;
  if (f == nullptr) {
    FP_LOGE("%s open file failed, errno:%d, reason:%s", kWriterName, errno, strerror(errno));
    if (fd >= 0) close(fd);
    return;
  }
  if (fstat(fd, &st) == 0 && st.st_size == 0) fprintf(f, "%s:%s\n", kFpStatisticsVersionKey, kFpStatisticsVersion);
  fputs(formatRecord(record).c_str(), f);
  fclose(f);
}

}  // namespace

big_data_result_t *get_big_data_result() { return &g_record; }

big_data_result_t *reset_global_big_data_result() {
  const int32_t exceptions = g_record.int_exception_cnt;
  memset(&g_record, 0, sizeof g_record);
  g_record.int_exception_cnt = exceptions;
  return &g_record;
}

void set_big_data_timestamp(big_data_result_t *record) {
  get_current_timestamp(record->timestamp_text, sizeof record->timestamp_text);
  record->timestamp = atol(record->timestamp_text);
}

void log_statistical_result(big_data_result_t *record) {
  if (record == nullptr) {
    FP_LOGE("%s invalid para", kWriterName);
    return;
  }
  if (!get_fp_config_feature_record_statistical()) return;
  writeRecord(*record);
}

void log_cancel_enroll_statistical_info() {
  if (!get_fp_config_feature_record_statistical()) return;
  big_data_result_t *r = reset_global_big_data_result();
  set_big_data_timestamp(r);
  r->type = 'C';
  FP_LOGD("statical-> %s %c", r->timestamp_text, r->type);
  writeRecord(*r);
}

void log_delete_fid_statistical_info(unsigned fid) {
  if (!get_fp_config_feature_record_statistical()) return;
  big_data_result_t *r = reset_global_big_data_result();
  set_big_data_timestamp(r);
  r->fid = fid;
  r->type = 'D';
  snprintf(r->img_file_name, sizeof r->img_file_name, "%s", "unknown");
  logDebugRecord(*r);
  writeRecord(*r);
}

void log_statistical_seperator_line(big_data_result_t *record) {
  if (record == nullptr) return;
  const char type = record->type;
  record->type = 'S';
  log_statistical_result(record);
  record->type = type;
}

char *get_current_timestamp(char *buf, int len) {
  const char *failure = nullptr;
  struct tm local;
  time_t now = 0;
  if (buf == nullptr || len <= 20) {
    failure = "Invalid timestamp buffer";
  } else if ((now = time(nullptr)) <= 0) {
    failure = "Unable to get timestamp";
  } else if (localtime_r(&now, &local) == nullptr) {
    failure = "Unable to get local time";
  }
  if (failure != nullptr) {
    FP_LOGE_BARE("%s", failure);
    if (buf != nullptr && len >= 14) snprintf(buf, static_cast<size_t>(len), "%02d%02d%02d-%02d%02d%02d", 70, 1, 1, 0, 0, 0);
    return buf;
  }
  // Every field has two digits; "% 100" only tells the compiler so.
  snprintf(buf, 21, "%02u%02u%02u-%02u%02u%02u", static_cast<unsigned>(local.tm_year) % 100u,
           static_cast<unsigned>(local.tm_mon + 1) % 100u, static_cast<unsigned>(local.tm_mday) % 100u,
           static_cast<unsigned>(local.tm_hour) % 100u, static_cast<unsigned>(local.tm_min) % 100u,
           static_cast<unsigned>(local.tm_sec) % 100u);
  return buf;
}

int recursive_create_path(const char *path) {
  if (path == nullptr) return -22;
  std::string full = device_paths::resolve(path);
  if (access(full.c_str(), F_OK) == 0) return 0;
  if (full.empty() || full.back() != '/') full += '/';
  for (size_t i = 1; i < full.size(); ++i) {
    if (full[i] != '/') continue;
    const std::string prefix = full.substr(0, i);
    if (mkdir(prefix.c_str(), 0770) != 0 && errno != EEXIST) {
      const int err = -errno;
      FP_LOGE("create dir failed:%s, err=%d", prefix.c_str(), err);
      return err;
    }
  }
  return 0;
}
