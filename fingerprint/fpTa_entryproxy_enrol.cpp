// The entry TA proxy: enrolment, authentication and finger ids.
#define FP_LOG_UNIT "fpTa_entryproxy "

#include <stdio.h>
#include <string.h>

#include "fpTa_entryproxy.h"
#include "fp_auth_statistical.h"
#include "fp_config.h"
#include "fp_log.h"

namespace {

constexpr int kTagStatistics = 0x8003;
constexpr char kUserDataDir[] = "/user_data";

// The enrolment operations report the TA's time-out as -110.
int mapTimeout(int r) { return r == kFpTaTimeout ? -110 : r; }

}  // namespace

uint64_t fpTaEntryProxy::pre_enroll() {
  check_log_level();
  if (!guarded()) return static_cast<uint64_t>(-2);
  FP_LOGD("%s invoked", __PRETTY_FUNCTION__);
  uint64_t challenge = 0;
  if (processor->send_cmd_no_payload(TCI_FP_CMD_PRE_ENROLL) != 0 || processor->processPreEnrollRsp(&challenge) != 0)
    return 0;
  FP_LOGD("pre_enroll get challenge :%lu", static_cast<unsigned long>(challenge));
  return challenge;
}

int32_t fpTaEntryProxy::start_enroll(int) {
  if (!guarded()) return -2;
  FP_LOGD("%s invoked", __PRETTY_FUNCTION__);
  const int r = processor->send_cmd_no_payload(TCI_FP_CMD_START_ENROLL);
  FP_LOGD("start_enroll result:%d", r);
  return r;
}

int32_t fpTaEntryProxy::authorize_enrol(const hw_auth_token_t *token) {
  if (!guarded()) return -2;
  FP_LOGD("%s invoked", __PRETTY_FUNCTION__);
  int r = processor->constructAuthorizeEnrolCmd(TCI_FP_CMD_AUTHORIZE_ENROL, token);
  r = r != 0 ? -2 : mapTimeout(processor->sendCmd());
  FP_LOGD("authorize_enrol result:%d", r);
  return r;
}

int32_t fpTaEntryProxy::enroll_img(fp_lib_enroll_data_t *data) {
  if (!guarded()) return -2;
  FP_LOGD("%s invoked", __PRETTY_FUNCTION__);
  if (data == nullptr) return -22;
  if (get_stop_status()) return -2016;
  if (processor->send_cmd_no_payload(TCI_FP_CMD_ENROLL_IMG) != 0 || processor->processEnrollImgRsp(data) != 0)
    return -2;
  return 0;
}

int32_t fpTaEntryProxy::enrol_store_template(int, int *fid) {
  if (!guarded()) return -2;
  FP_LOGD("%s invoked", __PRETTY_FUNCTION__);
  if (fid == nullptr) return -22;
  int r = processor->send_cmd_no_payload(TCI_FP_CMD_END_ENROL);
  if (r != 0) {
    FP_LOGE("end_enrol failed,Ret=%d!", r);
    r = mapTimeout(r);
    FP_LOGE("end_enrol failed,after check timeout Ret=%d!", r);
    return r;
  }
  uint32_t new_fid = 0;
  r = processor->process_one_par_rsp(&new_fid);
  if (r != 0) return r;
  *fid = static_cast<int>(new_fid);
  FP_LOGD("Enrolled Finger ID: 0x%x", new_fid);
  r = store_template();
  refresh_cached_enroll_fid_cnt();
  return r;
}

int32_t fpTaEntryProxy::finish_enroll() {
  if (!guarded()) return -2;
  FP_LOGD("%s invoked", __PRETTY_FUNCTION__);
  refresh_cached_enroll_fid_cnt();
  return 0;
}

int32_t fpTaEntryProxy::begin_authenticate(uint64_t operation_id) {
  if (!guarded()) return -2;
  FP_LOGD("%s invoked", __PRETTY_FUNCTION__);
  if (processor->constructBeginAuthCmd(TCI_FP_CMD_BEGIN_AUTH, operation_id) != 0 || processor->sendCmd() != 0)
    return -2;
  return 0;
}

int32_t fpTaEntryProxy::authenticate(int, fp_lib_identify_data_t *data, int *fid, hw_auth_token_t *token) {
  if (!guarded()) return -2;
  FP_LOGD("%s invoked", __PRETTY_FUNCTION__);
  if (data == nullptr || fid == nullptr || token == nullptr) return -22;
  if (get_stop_status()) {
    FP_LOGD("user cancel received");
    return -2016;
  }
  if (processor->send_cmd_no_payload(TCI_FP_CMD_AUTHENTICATE) != 0 ||
      processor->processAuthenticateRsp(data, fid, nullptr, token) != 0)
    return -2;
  if (get_fp_config_feature_record_statistical())
    get_big_data_result()->template_size = hal_configuration(kTagStatistics, 0);
  return 0;
}

int32_t fpTaEntryProxy::end_authenticate() {
  if (!guarded()) return -2;
  FP_LOGD("%s invoked", __PRETTY_FUNCTION__);
  return processor->send_cmd_no_payload(TCI_FP_CMD_END_AUTH);
}

int32_t fpTaEntryProxy::delete_fid(int gid, int fid) {
  if (!guarded()) return -2;
  FP_LOGD("fpTaEntryProxy Remove gid=%d,fid=%d", gid, fid);
  int r = processor->constructGidFidCmd(TCI_FP_CMD_DELETE_FID, gid, fid);
  if (r != 0) return r;
  r = processor->sendCmd();
  if (r == 0) r = store_template();
  if (r != 0) FP_LOGE("delete_fid failed,fid=%d", fid);
  refresh_cached_enroll_fid_cnt();
  return r;
}

uint64_t fpTaEntryProxy::get_authenticator_id() {
  if (!guarded()) return static_cast<uint64_t>(-2);
  FP_LOGD("%s invoked", __PRETTY_FUNCTION__);
  uint64_t id = 0;
  if (processor->send_cmd_no_payload(TCI_FP_CMD_GET_AUTHENTICATOR_ID) != 0 ||
      processor->processGetAuthenticatorIdRsp(&id) != 0)
    return 0;
  return id;
}

bool fpTaEntryProxy::read_fid_count(int *count) {
  uint32_t n = 0;
  if (processor->send_cmd_no_payload(TCI_FP_CMD_GET_ENROLLED_FID_CNT) != 0 || processor->process_one_par_rsp(&n) != 0)
    return false;
  // The flow walks the fingers in 20-entry arrays.
  if (n > 20) {
    FP_LOGE("enrolled fid count %u out of range", n);
    return false;
  }
  *count = static_cast<int>(n);
  return true;
}

int32_t fpTaEntryProxy::get_enrolled_fid_cnts(int *count) {
  if (!guarded()) return -2;
  FP_LOGD("%s invoked", __PRETTY_FUNCTION__);
  if (count == nullptr) {
    FP_LOGE("%s count is null", __PRETTY_FUNCTION__);
    return -22;
  }
  read_fid_count(count);
  return 0;
}

int32_t fpTaEntryProxy::get_enrolled_fids(int *fids, int capacity, int *count) {
  if (!guarded()) return -2;
  FP_LOGD("%s invoked", __PRETTY_FUNCTION__);
  if (fids == nullptr || count == nullptr || capacity < 1) {
    FP_LOGE("get_enrolled_fids args error!!!");
    return -22;
  }
  if (processor->send_cmd_no_payload(TCI_FP_CMD_GET_ENROLLED_FIDS) != 0) return -2;
  const int r = processor->processGetEnrolledFidsRsp(fids, capacity, count);
  return r == -12 ? r : r != 0 ? -2 : 0;
}

int32_t fpTaEntryProxy::set_active_group(int gid, char *path) {
  if (!guarded()) return -2;
  FP_LOGD("%s invoked", __PRETTY_FUNCTION__);
  if (path == nullptr) return -22;
  snprintf(template_path, sizeof template_path, "%s%s", path, kUserDataDir);
  FP_LOGD("template path:%s len:%d", template_path, static_cast<int>(strlen(template_path)));
  if (processor->constructSetActiveGroupCmd(gid, path) == 0) processor->sendCmd();
  const int r = load_template();
  if (r == kFpTaTemplateVersion) {
    FP_LOGE("Current template version is not compatible! please delete all fingers and reboot your phone. ret:%d", r);
    db_exception_flag = 1;
  }
  refresh_cached_enroll_fid_cnt();
  return r;
}

int32_t fpTaEntryProxy::get_cached_enroll_fid_cnt() { return static_cast<int32_t>(cached_enrolled_fid_num); }

void fpTaEntryProxy::refresh_cached_enroll_fid_cnt() {
  int count = 0;
  if (init_status != 0 && read_fid_count(&count)) cached_enrolled_fid_num = static_cast<uint32_t>(count);
}
