// RIL API session: connection set-up and the typed requests and indications
// over the transport.
#include <vnril_client/RequestManager.h>
#include <vnril_client/RilApiSession.h>

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <new>

#include "ril_log.h"

#define LOG(format, ...) VNRIL_LOG("RilApiSession", format __VA_OPT__(, ) __VA_ARGS__)

namespace {

// RIL request numbers.
constexpr int kRequestGetSimStatus = 1;
constexpr int kRequestGetImsi = 11;
constexpr int kRequestVoiceRegistrationState = 20;
constexpr int kRequestDataRegistrationState = 21;
constexpr int kRequestOperator = 22;
constexpr int kRequestSimIo = 28;
constexpr int kRequestVoiceRadioTech = 108;
constexpr int kRequestGetCellInfoList = 109;
constexpr int kRequestRegisterIndication = 227;

// RIL indication numbers.
constexpr int kIndicationVoiceNetworkStateChanged = 1002;
constexpr int kIndicationVoiceRadioTechChanged = 1035;
constexpr int kIndicationCellInfoList = 1036;

// The smallest wire size of one cell information record (its header): a
// count that more records than this would need is not backed by the
// payload.
constexpr size_t kCellInfoMinWireBytes = 24;

template <typename F, typename... Args>
void notify(const F &callback, Args &&...args) {
  if (callback) callback(std::forward<Args>(args)...);
}

struct CellInfoList {
  std::unique_ptr<RIL_CellInfo_v12[]> records;
  size_t count = 0;
};

// Reads a 64-bit record count and the records. RIL_E_SUCCESS,
// RIL_E_INVALID_RESPONSE (count or a record unreadable) or RIL_E_NO_MEMORY.
RIL_Errno readCellInfoList(const Marshal &record, CellInfoList &list) {
  uint64_t count = 0;
  if (record.read(count) != Marshal::Success) return RIL_E_INVALID_RESPONSE;
  if (count > record.dataAvail() / kCellInfoMinWireBytes) return RIL_E_INVALID_RESPONSE;
  list.records.reset(new (std::nothrow) RIL_CellInfo_v12[count]());
  if (!list.records) return RIL_E_NO_MEMORY;
  for (size_t i = 0; i < count; ++i)
    if (record.read(list.records[i]) != Marshal::Success) return RIL_E_INVALID_RESPONSE;
  list.count = size_t(count);
  return RIL_E_SUCCESS;
}

bool hasPayload(const std::shared_ptr<Marshal> &record) { return record && record->dataAvail() != 0; }

// The error a response is delivered with: the daemon's, unless the daemon
// sent a payload that cannot be decoded (RIL_E_INVALID_RESPONSE, with
// nothing decoded delivered).
RIL_Errno deliveredError(RIL_Errno error, bool payload, bool decoded) {
  return payload && !decoded ? RIL_E_INVALID_RESPONSE : error;
}

// The fields a SIM I/O command cannot go without, by command.
struct SimIoRule {
  int32_t command;
  bool needsData;
  bool needsAid;
};
constexpr SimIoRule kSimIoRules[] = {
    {RIL_SIM_COMMAND_READ_BINARY, false, true},  {RIL_SIM_COMMAND_READ_RECORD, false, true},
    {RIL_SIM_COMMAND_GET_RESPONSE, false, true}, {RIL_SIM_COMMAND_UPDATE_BINARY, true, true},
    {RIL_SIM_COMMAND_UPDATE_RECORD, true, true}, {RIL_SIM_COMMAND_STATUS, false, false},
};

bool isValidSimIo(const RIL_SIM_IO_v6 &io) {
  for (const SimIoRule &rule : kSimIoRules) {
    if (rule.command != io.command) continue;
    return io.path != nullptr && (!rule.needsData || io.data != nullptr) && (!rule.needsAid || io.aidPtr != nullptr);
  }
  return false;
}

// A registration response with the daemon's error: zeroed when the payload
// is empty, partly filled when it is cut.
template <typename T>
RequestManager::ResponseCallback registrationDecoder(const std::function<void(RIL_Errno, T)> &callback) {
  return [callback](RIL_Errno error, std::shared_ptr<Marshal> record) {
    // The reader is lenient: a cut record delivers the fields it holds.
    T response{};
    if (hasPayload(record)) (void)record->read(response);
    notify(callback, error, response);
  };
}

}  // namespace

RilApiSession::RilApiSession(const std::string &socketPath) : socketPath_(socketPath) {}

RilApiSession::RilApiSession(const std::string &ipAddress, unsigned short port)
    : ipAddress_(ipAddress), port_(port) {}

RilApiSession::~RilApiSession() { deinitialize(); }

Status RilApiSession::initialize(const std::function<void(Status)> &errorCallback) {
  LOG("Initializing RIL API session.");
  std::scoped_lock lock(connectMutex_, transportMutex_);
  if (socketFd_ >= 0) return Status::FAILURE;
  Status connected = ipAddress_.empty() ? createUnixSocket() : createTcpIpSocket();
  if (connected != Status::SUCCESS) return connected;
  requestManager_ = std::make_unique<RequestManager>(socketFd_, errorCallback);
  return Status::SUCCESS;
}

Status RilApiSession::createUnixSocket() {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    LOG("Socket creation failed.");
    return Status::FAILURE;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath_.size() >= sizeof address.sun_path) {
    close(fd);
    return Status::FAILURE;
  }
  memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
  if (connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
    LOG("Failed to connect to the server. Error: %s", strerror(errno));
    close(fd);
    return Status::FAILURE;
  }
  socketFd_ = fd;
  LOG("connected Socket FD: %d", socketFd_);
  return Status::SUCCESS;
}

Status RilApiSession::createTcpIpSocket() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    LOG("Socket creation failed.");
    return Status::FAILURE;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = inet_addr(ipAddress_.c_str());
  address.sin_port = htons(port_);
  if (connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
    LOG("Failed to connect to the server. Error: %s", strerror(errno));
    close(fd);
    return Status::FAILURE;
  }
  socketFd_ = fd;
  return Status::SUCCESS;
}

Status RilApiSession::deinitialize() {
  std::scoped_lock lock(connectMutex_, transportMutex_);
  requestManager_.reset();
  if (socketFd_ >= 0) {
    close(socketFd_);
    socketFd_ = -1;
  }
  return Status::SUCCESS;
}

Status RilApiSession::reinitialize(const std::function<void(Status)> &errorCallback) {
  deinitialize();
  return initialize(errorCallback);
}

Status RilApiSession::getCellInfo(const std::function<void(RIL_Errno, const RIL_CellInfo_v12 *, size_t)> &callback) {
  if (!requestManager_) return Status::FAILURE;
  return requestManager_->issueRequest(
      kRequestGetCellInfoList, std::make_unique<Marshal>(), [callback](RIL_Errno error, std::shared_ptr<Marshal> record) {
        if (!hasPayload(record)) {
          notify(callback, error, nullptr, size_t(0));
          return;
        }
        CellInfoList list;
        RIL_Errno decoded = readCellInfoList(*record, list);
        if (decoded != RIL_E_SUCCESS)
          notify(callback, decoded, nullptr, size_t(0));
        else
          notify(callback, error, list.records.get(), list.count);
      });
}

Status RilApiSession::getVoiceRegStatus(
    const std::function<void(RIL_Errno, RIL_VoiceRegistrationStateResponse)> &callback) {
  if (!requestManager_) return Status::FAILURE;
  return requestManager_->issueRequest(kRequestVoiceRegistrationState, std::make_unique<Marshal>(),
                                       registrationDecoder(callback));
}

Status RilApiSession::getDataRegStatus(
    const std::function<void(RIL_Errno, RIL_DataRegistrationStateResponse)> &callback) {
  if (!requestManager_) return Status::FAILURE;
  return requestManager_->issueRequest(kRequestDataRegistrationState, std::make_unique<Marshal>(),
                                       registrationDecoder(callback));
}

Status RilApiSession::VoiceRadioTech(const std::function<void(RIL_Errno, int)> &callback) {
  if (!requestManager_) return Status::FAILURE;
  return requestManager_->issueRequest(
      kRequestVoiceRadioTech, std::make_unique<Marshal>(), [callback](RIL_Errno error, std::shared_ptr<Marshal> record) {
        int32_t technology = 0;
        const bool payload = hasPayload(record);
        const bool decoded = payload && record->read(technology) == Marshal::Success;
        notify(callback, deliveredError(error, payload, decoded), decoded ? int(technology) : 0);
      });
}

Status RilApiSession::operatorName(const std::function<void(RIL_Errno, const char **)> &callback) {
  if (!requestManager_) return Status::FAILURE;
  return requestManager_->issueRequest(
      kRequestOperator, std::make_unique<Marshal>(), [callback](RIL_Errno error, std::shared_ptr<Marshal> record) {
        char *names[3] = {nullptr, nullptr, nullptr};  // long name, short name, numeric code
        const bool payload = hasPayload(record);
        bool decoded = payload;
        for (char *&name : names) decoded = decoded && record->read(name) == Marshal::Success;
        if (payload && !decoded) {
          for (char *&name : names) {
            delete[] name;
            name = nullptr;
          }
        }
        notify(callback, deliveredError(error, payload, decoded), const_cast<const char **>(names));
        for (char *name : names) delete[] name;
      });
}

Status RilApiSession::simGetImsiReq(const char *aid, const std::function<void(RIL_Errno, const char *)> &callback) {
  if (!requestManager_) return Status::FAILURE;
  if (aid == nullptr) {
    LOG("[RilApiSession::simGetImsiReq]: Invalid Input Arguments.");
    notify(callback, RIL_E_INVALID_ARGUMENTS, nullptr);
    return Status::FAILURE;
  }
  auto params = std::make_unique<Marshal>();
  const char *const aids[] = {aid};
  params->write(aids);
  return requestManager_->issueRequest(
      kRequestGetImsi, std::move(params), [callback](RIL_Errno error, std::shared_ptr<Marshal> record) {
        std::string imsi;
        const bool payload = hasPayload(record);
        const bool decoded = record && record->read(imsi) == Marshal::Success;
        notify(callback, deliveredError(error, payload, decoded), decoded ? imsi.c_str() : nullptr);
      });
}

Status RilApiSession::simIOReq(const RIL_SIM_IO_v6 &io,
                               const std::function<void(RIL_Errno, const RIL_SIM_IO_Response *)> &callback) {
  if (!requestManager_) return Status::FAILURE;
  if (!isValidSimIo(io)) {
    LOG("[RilApiSessioni::simIOReq]: Invalid Input Arguments.");
    notify(callback, RIL_E_INVALID_ARGUMENTS, nullptr);
    return Status::FAILURE;
  }
  auto params = std::make_unique<Marshal>();
  params->write(io);
  return requestManager_->issueRequest(
      kRequestSimIo, std::move(params), [callback](RIL_Errno error, std::shared_ptr<Marshal> record) {
        RIL_SIM_IO_Response response{};
        const bool payload = hasPayload(record);
        const bool decoded = record && record->read(response) == Marshal::Success;
        notify(callback, deliveredError(error, payload, decoded), decoded ? &response : nullptr);
        if (record) record->release(response);
      });
}

Status RilApiSession::simGetSimStatusReq(const std::function<void(RIL_Errno, const RIL_CardStatus_v6 *)> &callback) {
  if (!requestManager_) return Status::FAILURE;
  return requestManager_->issueRequest(
      kRequestGetSimStatus, nullptr, [callback](RIL_Errno error, std::shared_ptr<Marshal> record) {
        RIL_CardStatus_v6 status{};
        const bool payload = hasPayload(record);
        const bool decoded = record && record->read(status) == Marshal::Success;
        notify(callback, deliveredError(error, payload, decoded), decoded ? &status : nullptr);
        if (record) record->release(status);
      });
}

Status RilApiSession::registerIndicationHandler(int id, const std::function<void(std::shared_ptr<Marshal>)> &handler) {
  if (!requestManager_) return Status::FAILURE;
  if (!requestManager_->hasValidIndicationHandler(id)) {
    LOG("Handler is already registered for Indication %d ", id);
    return Status::SUCCESS;
  }
  auto params = std::make_unique<Marshal>();
  params->write(int32_t(id));
  // The callback runs on this manager's own listener thread, so the
  // manager outlives it.
  RequestManager *manager = requestManager_.get();
  return manager->issueRequest(kRequestRegisterIndication, std::move(params),
                               [manager, id, handler](RIL_Errno error, std::shared_ptr<Marshal>) {
                                 LOG(" Status is %d ", int(error));
                                 if (error == RIL_E_SUCCESS) manager->registerIndicationHandler(id, handler);
                               });
}

Status RilApiSession::registerCellInfoIndicationHandler(
    const std::function<void(const RIL_CellInfo_v12 *, size_t)> &handler) {
  return registerIndicationHandler(kIndicationCellInfoList, [handler](std::shared_ptr<Marshal> record) {
    if (!record) return;
    CellInfoList list;
    if (readCellInfoList(*record, list) == RIL_E_SUCCESS && list.count != 0)
      notify(handler, list.records.get(), list.count);
  });
}

Status RilApiSession::registerVoiceNetworkStateIndicationHandler(const std::function<void()> &handler) {
  return registerIndicationHandler(kIndicationVoiceNetworkStateChanged,
                                   [handler](std::shared_ptr<Marshal>) { notify(handler); });
}

Status RilApiSession::registerVoiceRadioTechIndicationHandler(const std::function<void(int)> &handler) {
  return registerIndicationHandler(kIndicationVoiceRadioTechChanged, [handler](std::shared_ptr<Marshal> record) {
    int32_t technology;
    if (record && record->read(technology) == Marshal::Success) notify(handler, int(technology));
  });
}
