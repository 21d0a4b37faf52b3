// RequestManager: the transport between a RIL client and the RIL daemon on
// one connected socket.
//
// Requests are queued from any thread and sent by the manager's request
// sender thread; responses and indications are read by its response
// listener thread, which matches a response to its request by a token and
// hands an indication to the handler registered for its id.
//
// Client to daemon, per request: the length (12 + parameter bytes) as 4
// bytes most significant first, the request id (4 bytes) and the token
// (8 bytes) in the client's native byte order, then the parameter bytes.
// Daemon to client: records of at most kMaxRecordLength bytes, each a 32-bit
// parcel type (0 response, 1 indication; others are dropped), then for a
// response the token (64-bit) and the RIL_Errno (32-bit), for an indication
// its id (32-bit), then the payload; all big-endian.
//
// Every request the transport cannot complete gets exactly one callback
// with RIL_E_SYSTEM_ERR and a null Marshal. When the connection is lost
// (without a disconnection by the destructor) the error callback is called
// once with Status::CONNECTION_FAILED, on the sender thread.
//
// Callbacks and handlers run on the listener thread (the RIL_E_SYSTEM_ERR
// callbacks of requests that could not be sent: on the sender thread); they
// must not block for long and must not destroy the manager.
#pragma once

#include <marshal/ril_codecs.h>
#include <vnril_client/Status.h>

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <tuple>
#include <unordered_map>

class RequestManager {
 public:
  using ResponseCallback = std::function<void(RIL_Errno, std::shared_ptr<Marshal>)>;
  using IndicationHandler = std::function<void(std::shared_ptr<Marshal>)>;

  static constexpr size_t kMaxRecordLength = 8192;
  static constexpr int kDisconnectRequest = 217;
  // How long the destructor waits for the daemon to close the connection
  // after the disconnection request before it shuts the socket down itself.
  static constexpr std::chrono::milliseconds kDisconnectWait{1000};

  // Starts the sender and listener threads on fd, which stays the caller's
  // to close (after the manager is destroyed).
  RequestManager(int fd, const std::function<void(Status)> &errorCallback);
  // Sends the disconnection request, waits (at most kDisconnectWait) until
  // the daemon closes the connection, then ends both threads. No error
  // callback follows.
  ~RequestManager();
  RequestManager(const RequestManager &) = delete;
  RequestManager &operator=(const RequestManager &) = delete;

  // Queues a request; params may be null. FAILURE (and no callback) after a
  // socket error or once the destructor has started; else SUCCESS.
  Status issueRequest(int requestId, std::unique_ptr<Marshal> params, const ResponseCallback &callback);
  // Sets the handler of an indication id (replacing any earlier one); sends
  // nothing to the daemon. SUCCESS.
  Status registerIndicationHandler(int indicationId, const IndicationHandler &handler);
  // True when the id has no handler yet.
  bool hasValidIndicationHandler(int indicationId);

  bool isSocketErrorDetected() const { return socketErrorDetected_.load(std::memory_order_relaxed); }
  bool isDisconnectionRequested() const { return disconnectionRequested_.load(std::memory_order_relaxed); }
  void recordSocketError() { socketErrorDetected_.store(true, std::memory_order_relaxed); }

 private:
  using Request = std::tuple<int, std::unique_ptr<Marshal>, std::unique_ptr<ResponseCallback>>;

  void enqueue(int requestId, std::unique_ptr<Marshal> params, const ResponseCallback &callback);
  void listenForRequests();
  void processRequest(Request &request);
  void listenForResponses();
  Status sendRequestToServer(uint64_t token, int requestId, std::unique_ptr<Marshal> params);
  void detectSocketError();
  Status handleResponse(std::shared_ptr<Marshal> record);
  Status handleIndication(std::shared_ptr<Marshal> record);
  void handleResponseListenerFailure();
  void flushRequestsWaitingForResponse();
  void flushRequestsWaitingToBeIssued();
  void invokeErrorCallback();

  int socketFd_;
  std::atomic<bool> socketErrorDetected_{false};
  std::atomic<bool> disconnectionRequested_{false};
  std::once_flag errorCallbackOnce_;
  std::function<void(Status)> errorCallback_;
  std::promise<void> listenerEnded_;
  std::future<void> listenerEndedFuture_ = listenerEnded_.get_future();
  std::thread requestSender_;
  std::thread responseListener_;
  std::queue<Request> requestQueue_;
  std::mutex queueMutex_;
  std::condition_variable queueCondition_;
  std::unordered_map<uint64_t, std::unique_ptr<ResponseCallback>> requestsWaitingForResponse_;
  std::mutex waitingMutex_;
  std::unordered_map<int, std::unique_ptr<IndicationHandler>> indicationHandlers_;
  std::mutex indicationMutex_;
  std::mutex socketWriteMutex_;
};

// Writes all of buffer to fd (logging its hex dump first): the number of
// bytes written, or the negative result of the write that failed.
ssize_t writeToSocket(int fd, const void *buffer, size_t length);
// Appends each byte as two upper-case hex digits and a blank.
void printBuffer(const void *buffer, size_t length, std::string &out);
