// Transport of the RIL client: request framing, the sender and listener
// threads, and matching of responses to requests by token.
#include <vnril_client/RequestManager.h>

#include <errno.h>
#include <poll.h>
#include <record_stream.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ril_log.h"

#define LOG(format, ...) VNRIL_LOG("RequestManager", format __VA_OPT__(, ) __VA_ARGS__)

namespace {

constexpr uint32_t kRequestHeaderBytes = 12;  // request id and token
constexpr uint32_t kParcelResponse = 0;
constexpr uint32_t kParcelIndication = 1;
constexpr int kAlivePollMs = 500;

void failRequest(const std::unique_ptr<RequestManager::ResponseCallback> &callback) {
  if (callback && *callback) (*callback)(RIL_E_SYSTEM_ERR, nullptr);
}

// send() with MSG_NOSIGNAL, so that a daemon that went away makes the write
// fail instead of ending the client's process with SIGPIPE; write() for a
// descriptor that is not a socket.
ssize_t writeOnce(int fd, const void *buffer, size_t length) {
  ssize_t n = send(fd, buffer, length, MSG_NOSIGNAL);
  if (n < 0 && errno == ENOTSOCK) n = write(fd, buffer, length);
  return n;
}

ssize_t writeAll(int fd, const void *buffer, size_t length) {
  const char *bytes = static_cast<const char *>(buffer);
  size_t written = 0;
  while (written < length) {
    ssize_t n = writeOnce(fd, bytes + written, length - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      LOG("Failed to write to the socket: %s", strerror(errno));
      return n;
    }
    written += size_t(n);
    if (written < length) LOG("Wrote %zd bytes to the socket.", n);
  }
  return ssize_t(written);
}

}  // namespace

void printBuffer(const void *buffer, size_t length, std::string &out) {
  const unsigned char *bytes = static_cast<const unsigned char *>(buffer);
  char cell[8];
  for (size_t i = 0; i < length; ++i) {
    snprintf(cell, sizeof cell, "%-3.2hhX", bytes[i]);
    out += cell;
  }
}

ssize_t writeToSocket(int fd, const void *buffer, size_t length) {
  std::string dump;
  printBuffer(buffer, length, dump);
  LOG("Buffer contents: %s", dump.c_str());
  return writeAll(fd, buffer, length);
}

RequestManager::RequestManager(int fd, const std::function<void(Status)> &errorCallback)
    : socketFd_(fd), errorCallback_(errorCallback) {
  // The sender joins the listener when it ends: holding the queue lock here
  // keeps it at its first wait until the listener's thread object is set.
  std::lock_guard<std::mutex> lock(queueMutex_);
  requestSender_ = std::thread(&RequestManager::listenForRequests, this);
  responseListener_ = std::thread(&RequestManager::listenForResponses, this);
}

RequestManager::~RequestManager() {
  // The flag goes up before the disconnection request is queued: the daemon
  // may close the connection as soon as it has the request, and that close
  // must not reach the error callback.
  disconnectionRequested_.store(true, std::memory_order_relaxed);
  if (isSocketErrorDetected()) {
    LOG("Failed to issue disconnection request.");
  } else {
    enqueue(kDisconnectRequest, nullptr, [](RIL_Errno error, std::shared_ptr<Marshal>) {
      if (error == RIL_E_SUCCESS)
        LOG("Disconnection request successful.");
      else
        LOG("Disconnection request failed.");
    });
  }
  // A daemon that never closes must not hold the client: shutting the
  // socket down ends the listener's read (the session closes the descriptor
  // afterwards).
  if (listenerEndedFuture_.wait_for(kDisconnectWait) != std::future_status::ready) shutdown(socketFd_, SHUT_RDWR);
  if (requestSender_.joinable()) requestSender_.join();
}

Status RequestManager::issueRequest(int requestId, std::unique_ptr<Marshal> params, const ResponseCallback &callback) {
  if (isSocketErrorDetected() || isDisconnectionRequested()) {
    LOG("Requests aren't currently allowed.");
    return Status::FAILURE;
  }
  LOG("Pushing a request to the queue.");
  enqueue(requestId, std::move(params), callback);
  LOG("Pushed a request to the queue.");
  return Status::SUCCESS;
}

void RequestManager::enqueue(int requestId, std::unique_ptr<Marshal> params, const ResponseCallback &callback) {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    requestQueue_.emplace(requestId, std::move(params), std::make_unique<ResponseCallback>(callback));
  }
  queueCondition_.notify_one();
}

Status RequestManager::registerIndicationHandler(int indicationId, const IndicationHandler &handler) {
  LOG("Registering indication handler for indication %d", indicationId);
  {
    std::lock_guard<std::mutex> lock(indicationMutex_);
    indicationHandlers_[indicationId] = std::make_unique<IndicationHandler>(handler);
  }
  LOG("Registered indication handler for indication %d", indicationId);
  return Status::SUCCESS;
}

bool RequestManager::hasValidIndicationHandler(int indicationId) {
  std::lock_guard<std::mutex> lock(indicationMutex_);
  auto it = indicationHandlers_.find(indicationId);
  return it == indicationHandlers_.end() || !it->second || !*it->second;
}

void RequestManager::listenForRequests() {
  LOG("Starting loop to listen for requests.");
  while (!isSocketErrorDetected()) {
    std::queue<Request> batch;
    {
      std::unique_lock<std::mutex> lock(queueMutex_);
      queueCondition_.wait(lock, [this] { return !requestQueue_.empty() || isSocketErrorDetected(); });
      if (isSocketErrorDetected()) break;
      std::swap(batch, requestQueue_);
    }
    LOG("Got one or more requests.");
    for (; !batch.empty(); batch.pop()) processRequest(batch.front());
  }
  flushRequestsWaitingToBeIssued();
  if (responseListener_.joinable()) responseListener_.join();
  // The listener has ended: nothing can answer what is still waiting.
  flushRequestsWaitingForResponse();
  invokeErrorCallback();
}

void RequestManager::processRequest(Request &request) {
  auto &[requestId, params, entryCallback] = request;
  LOG("Processing request with ID %d.", requestId);
  std::unique_ptr<ResponseCallback> callback = std::move(entryCallback);
  const uint64_t token = reinterpret_cast<uintptr_t>(callback.get());
  {
    // Checked under the waiting-map lock: the listener records the error
    // before it takes this lock to flush, so a request is either refused
    // here or flushed there.
    std::lock_guard<std::mutex> lock(waitingMutex_);
    if (!isSocketErrorDetected()) requestsWaitingForResponse_.emplace(token, std::move(callback));
  }
  if (callback) {
    failRequest(callback);
    return;
  }
  LOG("Sending request to the server.");
  Status sent = sendRequestToServer(token, requestId, std::move(params));
  if (sent == Status::SOCKET_WRITE_FAILED) detectSocketError();
  if (sent != Status::SUCCESS) {
    std::unique_ptr<ResponseCallback> unsent;
    {
      std::lock_guard<std::mutex> lock(waitingMutex_);
      auto it = requestsWaitingForResponse_.find(token);
      if (it != requestsWaitingForResponse_.end()) {
        unsent = std::move(it->second);
        requestsWaitingForResponse_.erase(it);
      }
    }
    failRequest(unsent);
  }
}

Status RequestManager::sendRequestToServer(uint64_t token, int requestId, std::unique_ptr<Marshal> params) {
  if (socketFd_ < 0) {
    LOG("Socket FD (%d) not valid", socketFd_);
    return Status::FAILURE;
  }
  const size_t payload = params ? params->dataSize() : 0;
  if (payload > UINT32_MAX - kRequestHeaderBytes) return Status::FAILURE;
  const uint32_t length = kRequestHeaderBytes + uint32_t(payload);
  LOG("Sending buffer of size %zu", size_t(length));
  const unsigned char lengthBytes[4] = {uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8),
                                        uint8_t(length)};
  const int32_t id = requestId;

  std::lock_guard<std::mutex> lock(socketWriteMutex_);
  if (writeToSocket(socketFd_, lengthBytes, sizeof lengthBytes) < 0) {
    LOG("Failed to transmit the size of the buffer over the socket.");
    return Status::SOCKET_WRITE_FAILED;
  }
  if (writeToSocket(socketFd_, &id, sizeof id) < 0) {
    LOG("Failed to transmit request ID over the socket.");
    return Status::SOCKET_WRITE_FAILED;
  }
  if (writeToSocket(socketFd_, &token, sizeof token) < 0) {
    LOG("Failed to transmit token over the socket.");
    return Status::SOCKET_WRITE_FAILED;
  }
  // The parameters are not dumped: they may carry a PIN.
  if (payload != 0 && writeAll(socketFd_, params->data(), payload) < 0) {
    LOG("Failed to transmit request parameter parcel over the socket.");
    return Status::SOCKET_WRITE_FAILED;
  }
  return Status::SUCCESS;
}

void RequestManager::detectSocketError() {
  pollfd p{socketFd_, POLLIN | POLLOUT, 0};
  int rc;
  do {
    rc = poll(&p, 1, kAlivePollMs);
  } while (rc < 0 && errno == EINTR);
  if (rc == 0) {
    LOG("Polling socket timed out. Assuming socket is still alive.");
  } else if (rc < 0) {
    LOG("Error in polling socket. Assuming socket is dead.");
    recordSocketError();
  } else if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
    LOG("Socket error detected.");
    recordSocketError();
  } else if (p.revents & (POLLIN | POLLOUT)) {
    LOG("Socket is still alive!");
  }
}

void RequestManager::listenForResponses() {
  LOG("Starting loop to listen for responses.");
  std::unique_ptr<RecordStream, void (*)(RecordStream *)> stream(record_stream_new(socketFd_, kMaxRecordLength),
                                                                 record_stream_free);
  // A manager given no descriptor would otherwise poll nothing for ever.
  if (!stream || socketFd_ < 0) {
    LOG("Failed to create record stream.");
  } else {
    for (;;) {
      pollfd p{socketFd_, POLLIN, 0};
      int rc = poll(&p, 1, -1);
      if (rc < 0 && errno == EINTR) continue;
      if (rc < 0) {
        LOG("Error in polling socket, exiting %d", rc);
        break;
      }
      // Records the daemon sent before it closed are still read: a hang-up
      // that comes with readable bytes is met as the end of the stream.
      if ((p.revents & (POLLERR | POLLNVAL)) || (p.revents & (POLLIN | POLLHUP)) == POLLHUP) {
        LOG("Error in poll, exiting listener thread");
        break;
      }
      if (!(p.revents & POLLIN)) continue;

      int ret;
      int error;
      void *record;
      size_t recordLen;
      for (;;) {
        errno = 0;
        ret = record_stream_get_next(stream.get(), &record, &recordLen);
        error = ret == 0 ? 0 : errno;
        LOG("record_stream_get_next: recordLen: %zu, ret: %d, errno: %d, errStr: %s, socket fd: %d", recordLen, ret,
            error, strerror(error), socketFd_);
        if (ret < 0 || record == nullptr) break;
        if (recordLen > kMaxRecordLength) {
          LOG("Received parcel is too big to be valid; not handling");
          ret = -1;
          break;
        }
        LOG("Got a response parcel");
        auto parcel = std::make_shared<Marshal>();
        parcel->setData(std::string(static_cast<const char *>(record), recordLen));
        uint32_t type = 0;
        parcel->read(type);
        if (type == kParcelResponse) {
          if (handleResponse(parcel) != Status::SUCCESS) LOG("Failed to process response.");
        } else if (type == kParcelIndication) {
          handleIndication(parcel);
        }
      }
      if (ret < 0 && (error == EAGAIN || error == EINTR)) continue;
      if (ret < 0)
        LOG("Error on reading socket recordLen: %zu, ret: %d, errno: %d, errStr: %s, socket fd: %d", recordLen, ret,
            error, strerror(error), socketFd_);
      else
        LOG("EOS on socket recordLen: %zu, ret: %d, errno: %d, errStr: %s, socket fd: %d", recordLen, ret, error,
            strerror(error), socketFd_);
      break;
    }
  }
  handleResponseListenerFailure();
  listenerEnded_.set_value();
}

Status RequestManager::handleResponse(std::shared_ptr<Marshal> record) {
  if (!record) return Status::FAILURE;
  uint64_t token = 0;
  int32_t error = 0;
  record->read(token);
  record->read(error);
  std::unique_ptr<ResponseCallback> callback;
  {
    std::lock_guard<std::mutex> lock(waitingMutex_);
    auto it = requestsWaitingForResponse_.find(token);
    if (it == requestsWaitingForResponse_.end()) {
      LOG("Cannot find request with token %lu", static_cast<unsigned long>(token));
      return Status::FAILURE;
    }
    if (!it->second) {
      LOG("Response callback is null for request with token %lu", static_cast<unsigned long>(token));
      return Status::FAILURE;
    }
    callback = std::move(it->second);
    requestsWaitingForResponse_.erase(it);
  }
  if (*callback) (*callback)(static_cast<RIL_Errno>(error), record);
  return Status::SUCCESS;
}

Status RequestManager::handleIndication(std::shared_ptr<Marshal> record) {
  if (!record) return Status::FAILURE;
  int32_t indicationId = 0;
  record->read(indicationId);
  IndicationHandler handler;
  {
    std::lock_guard<std::mutex> lock(indicationMutex_);
    auto it = indicationHandlers_.find(indicationId);
    if (it == indicationHandlers_.end() || !it->second || !*it->second) return Status::FAILURE;
    handler = *it->second;
  }
  handler(record);
  return Status::SUCCESS;
}

void RequestManager::handleResponseListenerFailure() {
  recordSocketError();
  // Taking the queue lock orders the flag before the sender's re-check, so
  // the wake-up cannot fall between its check and its wait.
  { std::lock_guard<std::mutex> lock(queueMutex_); }
  queueCondition_.notify_one();
  flushRequestsWaitingForResponse();
}

void RequestManager::flushRequestsWaitingForResponse() {
  std::lock_guard<std::mutex> lock(waitingMutex_);
  for (auto &entry : requestsWaitingForResponse_) failRequest(entry.second);
  requestsWaitingForResponse_.clear();
}

void RequestManager::flushRequestsWaitingToBeIssued() {
  std::lock_guard<std::mutex> lock(queueMutex_);
  for (; !requestQueue_.empty(); requestQueue_.pop()) failRequest(std::get<2>(requestQueue_.front()));
}

void RequestManager::invokeErrorCallback() {
  std::call_once(errorCallbackOnce_, [this] {
    if (errorCallback_ && !isDisconnectionRequested() && isSocketErrorDetected())
      errorCallback_(Status::CONNECTION_FAILED);
  });
}
