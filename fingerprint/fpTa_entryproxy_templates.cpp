// The entry TA proxy: template storage in the TA, and the helpers for a
// database kept in files of the normal world.
#define FP_LOG_UNIT "fpTa_entryproxy "

#include <device_paths.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "fpTa_entryproxy.h"
#include "fp_debug_file.h"
#include "fp_log.h"
#include "jni_util.h"

namespace {

constexpr int kMaxSubTemplates = 60;
constexpr size_t kMaxPath = 4096;
constexpr char kBackupSuffix[] = ".bak";

}  // namespace

int fpTaEntryProxy::store_template() {
  int r = processor->send_cmd_no_payload(TCI_FP_CMD_STORE_DB);
  if (r < 0) {
    FP_LOGE("TCI_FP_CMD_STORE_DB error! Ret:%d", r);
  } else {
    uint8_t *data = nullptr;
    uint64_t size = 0;
    uint32_t remaining = 0;
    const int parsed = processor->process_get_byte_array_rsp(&data, &size, &remaining);
    if (r == 0 && parsed == 0) {
      FP_LOGD("TEE store template OK! file_size:%zu", static_cast<size_t>(size));
      return 0;
    }
    if (r == 0) r = parsed;
  }
  FP_LOGE("storeTemplate failed!");
  return r;
}

int32_t fpTaEntryProxy::store_template_timing(int *elapsed) {
  const timeval start = ca_timer_start(nullptr);
  const int r = store_template();
  const int ms = ca_timer_end("KPI store_template end", start);
  if (r != 0) FP_LOGE("store_template,error=%d", r);
  if (elapsed != nullptr) *elapsed = ms;
  return r;
}

int fpTaEntryProxy::load_template() {
  int r = processor->construct_load_template_cmd(nullptr, 0, 0);
  r = r != 0 ? -2 : processor->sendCmd();
  FP_LOGD("load_template ret:%d", r);
  return r;
}

int32_t fpTaEntryProxy::get_tplt_size(int *size) {
  if (size == nullptr) return -22;
  uint32_t n = 0;
  if (processor->send_cmd_no_payload(TCI_FP_CMD_GET_TPLT_SIZE) != 0 || processor->process_one_par_rsp(&n) != 0)
    return -2;
  *size = static_cast<int>(n);
  if (n == 0) FP_LOGI("ERROR: Template from TEE is empty!!!");
  return 0;
}

int32_t fpTaEntryProxy::update_template(int *elapsed, int *is_update) {
  const timeval start = ca_timer_start(nullptr);
  int r = -2;
  if (guarded()) {
    uint32_t updated = 0;
    if (processor->send_cmd_no_payload(TCI_FP_CMD_UPDATE_TEMPLATE) != 0 ||
        processor->process_one_par_rsp(&updated) != 0) {
      FP_LOGE("update_template error");
      r = -22;
    } else {
      FP_LOGD("update_template, is_update = %d", static_cast<int>(updated));
      if (is_update != nullptr) *is_update = static_cast<int>(updated);
      r = 0;
    }
  }
  const int ms = ca_timer_end("KPI update_template end", start);
  if (elapsed != nullptr) *elapsed = ms;
  return r;
}

int32_t fpTaEntryProxy::get_subtemplates_id(uint8_t **out, uint32_t *size) {
  if (!guarded()) return -2;
  if (out == nullptr || size == nullptr) return -22;
  int ids[kMaxSubTemplates];
  int count = kMaxSubTemplates;
  int r = processor->send_get_subtemplates_id_cmd(kMaxSubTemplates);
  if (r == 0) r = processor->processGetTemplateIdsRsp(&count, ids);
  if (r != 0) {
    FP_LOGE("send_get_subtemplates_id_cmd send cmd error :%d", r);
    return -22;
  }
  const size_t bytes = (static_cast<size_t>(count) + 1) * sizeof(int32_t);
  auto *list = static_cast<int32_t *>(malloc(bytes));
  if (list == nullptr) return -12;
  list[0] = count;
  memcpy(list + 1, ids, static_cast<size_t>(count) * sizeof(int32_t));
  *out = reinterpret_cast<uint8_t *>(list);
  *size = static_cast<uint32_t>(bytes);
  return 0;
}

int fpTaEntryProxy::saveTpls2File(char *path, uint8_t *data, int len) {
  if (path == nullptr || (data == nullptr && len != 0) || len < 0) return -22;
  const std::string backup = std::string(path) + kBackupSuffix;
  if (backup.size() >= kMaxPath) {
    FP_LOGE_BARE("%s input:path too long", __PRETTY_FUNCTION__);
    return -5;
  }
  const std::string host_backup = device_paths::resolve(backup);
  // Beside the templates another app may have planted a link or a FIFO.
  const int fd = fp_open_debug_file(host_backup, 0660, false, false);
  if (fd < 0) {
    FP_LOGE("open error,errno=%d, path=%s, reason:%s", errno, backup.c_str(), strerror(errno));
    return -5;
  }
  size_t done = 0;
  while (done < static_cast<size_t>(len)) {
    const ssize_t n = write(fd, data + done, static_cast<size_t>(len) - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  fsync(fd);
  close(fd);
  if (done < static_cast<size_t>(len)) return -5;
  return rename(host_backup.c_str(), device_paths::resolve(path).c_str());
}

int fpTaEntryProxy::read_file(const char *path, char **data, size_t *size) {
  if (path == nullptr || data == nullptr || size == nullptr || *data != nullptr) {
    FP_LOGE("read file input error!");
    return -22;
  }
  const std::string host = device_paths::resolve(path);
  const std::string backup = std::string(path) + kBackupSuffix;
  // Only plain files are read or made (no links, FIFOs or second names),
  // as for the debug files.
  int fd = fp_open_plain_file(host, O_RDONLY, false, 0);
  if (fd < 0) {
    FP_LOGD("%s did not exist, open bak file:%s, len:%d", path, backup.c_str(), static_cast<int>(backup.size()));
    const std::string host_backup = device_paths::resolve(backup);
    const int bak = fp_open_plain_file(host_backup, O_RDONLY, false, 0);
    if (bak >= 0) {
      FP_LOGD("open bak file:%s OK!, rename it to %s", backup.c_str(), path);
      close(bak);
      rename(host_backup.c_str(), host.c_str());
      fd = fp_open_plain_file(host, O_RDONLY, false, 0);
    } else {
      fd = fp_open_plain_file(host, O_RDWR, true, 0660);
      if (fd < 0) {
        FP_LOGE("error: %s creat file failed! errno:%d, reason:%s", path, errno, strerror(errno));
        return -22;
      }
      FP_LOGD("the file didn't exist, so just create it.");
    }
  }
  if (fd < 0) return -22;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    FP_LOGE_BARE("%s stat failed with error %s", path, strerror(errno));
    close(fd);
    return -2;
  }
  *size = static_cast<size_t>(st.st_size);
  if (*size == 0) {
    FP_LOGD_BARE("WARNINGG: first creat template file, can read nothing to TA!!!");
    close(fd);
    return 0;
  }
  char *buf = static_cast<char *>(fp_malloc(*size));
  if (buf == nullptr) {
    FP_LOGE_BARE("malloc error!!!");
    close(fd);
    return -12;
  }
  const ssize_t n = read(fd, buf, *size);
  close(fd);
  if (n != static_cast<ssize_t>(*size)) {
    FP_LOGE("%s is empty file, can't read anything!", path);
    // Only the bytes read are handed out.
    *size = n > 0 ? static_cast<size_t>(n) : 0;
    if (*size == 0) {
      fp_free(buf);
      return 0;
    }
  }
  *data = buf;
  return 0;
}

int fpTaEntryProxy::send_block_upack_to_ta(uint8_t *data, size_t size, fp_send_data_type_t type) {
  if (size == 0) return 0;
  if (data == nullptr) return -22;
  int result = 0;
  for (size_t offset = 0, remaining = size; remaining != 0;) {
    const size_t chunk = remaining < MAX_STORE_CHUNK ? remaining : MAX_STORE_CHUNK;
    FP_LOGD("file size:%zu, chunk_size:%zu, remaining:%zu, offset:%zu, data_type:%d", size, chunk, remaining, offset,
            type);
    if (processor->construct_send_block_to_ta_cmd(reinterpret_cast<const char *>(data + offset), size, chunk, type) != 0)
      return -2;
    const int r = processor->sendCmd();
    if (r != 0) return r;
    uint32_t expected = 0;
    const bool read = processor->process_one_par_rsp(&expected) == 0;
    FP_LOGD("remain_rsp: %d", static_cast<int>(expected));
    if (!read || expected != remaining - chunk) {
      FP_LOGE("%s, remaning data size out of sync, expected %zu, got %d", __PRETTY_FUNCTION__, remaining - chunk,
              static_cast<int>(expected));
      result = -2;
    }
    offset += chunk;
    remaining -= chunk;
  }
  return result;
}

int fpTaEntryProxy::get_ree_fs_ops(fp_ree_fs_operation *ops) {
  if (ops == nullptr) return -22;
  const int r = processor->send_cmd_no_payload(TCI_FP_CMD_GET_REE_FS_OPS);
  if (r != 0) return r;
  uint8_t *data = nullptr;
  uint64_t len = 0;
  if (processor->process_get_msg_array_rsp(&data, &len) != 0 || len != sizeof *ops) return -2;
  memcpy(ops, data, sizeof *ops);
  return 0;
}
