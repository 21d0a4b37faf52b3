// QMI stand-in: handles, notifier signals and a modem EFS map behind the
// item-read message of service 0x2FF.
#include <qmi_client.h>
#include <qmi_test_hooks.h>

#include <string.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <algorithm>
#include <set>

struct qmi_client_struct {
  bool notifier;
  qmi_idl_service_object_type service;
};

namespace {

constexpr size_t kPathField = 1025;
constexpr size_t kDataMax = 4099;
constexpr size_t kResponseSize = 4 + 1 + kDataMax;
constexpr uint32_t kInstanceId = 0;
constexpr uint8_t kStatusMissing = 1;

struct Item {
  uint8_t status;
  std::vector<uint8_t> data;
  uint32_t reported_len;
};

std::mutex g_mutex;
std::condition_variable g_changed;
uint64_t g_changes = 0;  // bumped on every change of the service list
bool g_listed = false;
std::map<std::string, Item> g_efs;
std::set<qmi_client_type> g_handles;
std::vector<std::string> g_read_paths;
int g_send_failures = 0;
bool g_fail_init = false;

bool served(qmi_idl_service_object_type service) {
  return service != nullptr && service->service_id == qmi_test::kEfsServiceId;
}

bool knowsMessage(qmi_idl_service_object_type service, int type, unsigned msg_id) {
  for (uint16_t i = 0; i < service->n_msgs[type]; ++i)
    if (service->msg_table[type] != nullptr && service->msg_table[type][i].msg_id == msg_id) return true;
  return false;
}

qmi_client_type newHandle(bool notifier, qmi_idl_service_object_type service) {
  auto *h = new qmi_client_struct{notifier, service};
  g_handles.insert(h);
  return h;
}

void putU32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Message 0x10: one EFS item into the response structure.
qmi_client_error_type readItem(const uint8_t *req, unsigned req_len, uint8_t *resp, unsigned resp_len) {
  if (req_len < kPathField || resp_len < kResponseSize) return QMI_CLIENT_PARAM_ERR;
  const size_t path_len = strnlen(reinterpret_cast<const char *>(req), kPathField);
  if (path_len == kPathField) return QMI_CLIENT_PARAM_ERR;  // not encodable
  const std::string path(reinterpret_cast<const char *>(req), path_len);
  g_read_paths.push_back(path);
  memset(resp, 0, kResponseSize);
  auto it = g_efs.find(path);
  if (it == g_efs.end()) {
    resp[4] = kStatusMissing;
    return QMI_NO_ERR;
  }
  putU32(resp, it->second.reported_len);
  resp[4] = it->second.status;
  const size_t n = std::min(it->second.data.size(), kDataMax);
  if (n != 0) memcpy(resp + 5, it->second.data.data(), n);
  return QMI_NO_ERR;
}

}  // namespace

extern "C" {

qmi_client_error_type qmi_client_notifier_init(qmi_idl_service_object_type service, qmi_client_os_params *os_params,
                                               qmi_client_type *notifier) {
  if (service == nullptr || os_params == nullptr || notifier == nullptr) return QMI_CLIENT_PARAM_ERR;
  std::lock_guard<std::mutex> lock(g_mutex);
  os_params->seen_changes = g_changes;
  os_params->timed_out = 0;
  *notifier = newHandle(true, service);
  return QMI_NO_ERR;
}

qmi_client_error_type qmi_client_get_service_list(qmi_idl_service_object_type service, qmi_service_info *list,
                                                  unsigned int *num_entries, unsigned int *num_services) {
  if (service == nullptr || num_entries == nullptr) return QMI_CLIENT_PARAM_ERR;
  std::lock_guard<std::mutex> lock(g_mutex);
  const unsigned listed = (g_listed && served(service)) ? 1 : 0;
  const unsigned copied = list != nullptr ? std::min(*num_entries, listed) : 0;
  for (unsigned i = 0; i < copied; ++i) list[i] = qmi_service_info{service->service_id, kInstanceId};
  *num_entries = copied;
  if (num_services != nullptr) *num_services = listed;
  return listed != 0 ? QMI_NO_ERR : QMI_SERVICE_ERR;
}

qmi_client_error_type qmi_client_init(qmi_service_info *info, qmi_idl_service_object_type service,
                                      qmi_client_ind_cb /*ind_cb*/, void * /*ind_cb_data*/,
                                      qmi_client_os_params * /*os_params*/, qmi_client_type *client) {
  if (info == nullptr || service == nullptr || client == nullptr) return QMI_CLIENT_PARAM_ERR;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_fail_init) {
    g_fail_init = false;
    return QMI_INTERNAL_ERR;
  }
  if (!g_listed || !served(service) || info->service_id != service->service_id) return QMI_SERVICE_ERR;
  *client = newHandle(false, service);
  return QMI_NO_ERR;
}

qmi_client_error_type qmi_client_send_msg_sync(qmi_client_type client, unsigned int msg_id, void *req,
                                               unsigned int req_len, void *resp, unsigned int resp_len,
                                               unsigned int /*timeout_msecs*/) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (client == nullptr || g_handles.count(client) == 0 || client->notifier) return QMI_CLIENT_PARAM_ERR;
  if (req == nullptr || resp == nullptr) return QMI_CLIENT_PARAM_ERR;
  if (!knowsMessage(client->service, QMI_IDL_REQUEST, msg_id) ||
      !knowsMessage(client->service, QMI_IDL_RESPONSE, msg_id))
    return QMI_CLIENT_PARAM_ERR;
  if (g_send_failures > 0) {
    --g_send_failures;
    return QMI_INTERNAL_ERR;
  }
  if (!g_listed) return QMI_SERVICE_ERR;
  if (msg_id != qmi_test::kEfsReadMsgId) return QMI_CLIENT_PARAM_ERR;
  return readItem(static_cast<const uint8_t *>(req), req_len, static_cast<uint8_t *>(resp), resp_len);
}

qmi_client_error_type qmi_client_release(qmi_client_type client) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_handles.erase(client) == 0) return QMI_CLIENT_PARAM_ERR;
  delete client;
  return QMI_NO_ERR;
}

void qmi_cci_os_signal_wait(qmi_client_os_params *os_params, unsigned int timeout_ms) {
  if (os_params == nullptr) return;
  std::unique_lock<std::mutex> lock(g_mutex);
  const uint64_t seen = os_params->seen_changes;
  auto changed = [seen] { return g_changes != seen; };
  bool woke = true;
  if (timeout_ms == 0)
    g_changed.wait(lock, changed);
  else
    woke = g_changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), changed);
  os_params->seen_changes = g_changes;
  os_params->timed_out = woke ? 0 : 1;
}

int qmi_cci_os_signal_timed_out(const qmi_client_os_params *os_params) {
  return os_params != nullptr && os_params->timed_out != 0;
}

}  // extern "C"

namespace qmi_test {

void reset() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_listed = false;
  g_efs.clear();
  g_read_paths.clear();
  g_send_failures = 0;
  g_fail_init = false;
  ++g_changes;
  g_changed.notify_all();
}

void setServiceListed(bool listed) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_listed = listed;
  ++g_changes;
  g_changed.notify_all();
}

void putItem(const std::string &path, const std::vector<uint8_t> &data) {
  putItemAnswer(path, 0, data, static_cast<uint32_t>(data.size()));
}

void putItemAnswer(const std::string &path, uint8_t status, const std::vector<uint8_t> &data, uint32_t reported_len) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_efs[path] = Item{status, data, reported_len};
}

void failSends(int count) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_send_failures = count;
}

void failNextInit() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_fail_init = true;
}

std::vector<std::string> readPaths() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_read_paths;
}

int openHandles() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return static_cast<int>(g_handles.size());
}

}  // namespace qmi_test
