// RilApiSession: a RIL client's connection to the RIL daemon, over a local
// (Unix-domain) socket or TCP, with one method per supported request and
// indication.
//
// Every method returns Status::SUCCESS or Status::FAILURE. A request method
// returns FAILURE at once when the session is not initialised or the
// connection is lost; SUCCESS means the request is queued, and its callback
// then runs exactly once on the transport's listener thread with the
// daemon's error and the decoded payload (or RIL_E_SYSTEM_ERR from the
// transport, RIL_E_INVALID_RESPONSE when the payload cannot be decoded,
// RIL_E_NO_MEMORY when the decoded records do not fit in memory). Invalid
// arguments reach the callback at once, on the caller's thread, with
// RIL_E_INVALID_ARGUMENTS, and the method returns FAILURE.
//
// Decoded structures live only for the callback: it copies what it keeps.
// deinitialize, reinitialize and the destructor must not run concurrently
// with other calls on the same session, nor from a callback.
#pragma once

#include <marshal/ril_codecs.h>
#include <vnril_client/Status.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

class RequestManager;

#define VNRIL_CLIENT_API __attribute__((visibility("default")))

class VNRIL_CLIENT_API RilApiSession {
 public:
  static constexpr unsigned short kDefaultPort = 50000;

  // A session to the daemon's local socket at socketPath (below 108 bytes).
  explicit RilApiSession(const std::string &socketPath);
  // A session to the daemon at a dotted-decimal IPv4 address and TCP port.
  // Request parameters travel unencrypted (a SIM I/O request's PIN2 too).
  RilApiSession(const std::string &ipAddress, unsigned short port);
  ~RilApiSession();
  RilApiSession(const RilApiSession &) = delete;
  RilApiSession &operator=(const RilApiSession &) = delete;

  // Connects and starts the transport. FAILURE when already connected or
  // when the connection cannot be made. errorCallback is called at most once
  // per connection, with Status::CONNECTION_FAILED, when the connection is
  // lost without deinitialize.
  Status initialize(const std::function<void(Status)> &errorCallback);
  // Disconnects (waiting a bounded time for the daemon to close) and closes
  // the socket. SUCCESS.
  Status deinitialize();
  Status reinitialize(const std::function<void(Status)> &errorCallback);

  // RIL request 109. Records and count; null and 0 for an empty payload;
  // null, 0 and RIL_E_INVALID_RESPONSE when the count is missing or larger
  // than the payload's 24-byte record headers could fill. A cut record
  // keeps the fields it holds (the rest zero).
  Status getCellInfo(const std::function<void(RIL_Errno, const RIL_CellInfo_v12 *, size_t)> &callback);
  // RIL requests 20 and 21, with the daemon's error: a zeroed structure when
  // the payload is empty, the fields it holds when it is cut.
  Status getVoiceRegStatus(const std::function<void(RIL_Errno, RIL_VoiceRegistrationStateResponse)> &callback);
  Status getDataRegStatus(const std::function<void(RIL_Errno, RIL_DataRegistrationStateResponse)> &callback);
  // RIL request 108: the voice radio technology (0 when none was sent; 0
  // with RIL_E_INVALID_RESPONSE when the payload holds no whole value).
  Status VoiceRadioTech(const std::function<void(RIL_Errno, int)> &callback);
  // RIL request 22: long name, short name, numeric code (each may be null;
  // all null with RIL_E_INVALID_RESPONSE when the payload does not hold the
  // three texts).
  Status operatorName(const std::function<void(RIL_Errno, const char **)> &callback);
  // RIL request 11 for the application aid (not null): the IMSI text, or
  // null when there is no payload (with RIL_E_INVALID_RESPONSE when the
  // payload holds no text).
  Status simGetImsiReq(const char *aid, const std::function<void(RIL_Errno, const char *)> &callback);
  // RIL request 28. The command must be one of read binary, read record, get
  // response (path and aid set), update binary, update record (path, data
  // and aid set) or status (path set). Null response without a payload, and
  // with RIL_E_INVALID_RESPONSE when the payload cannot be decoded.
  Status simIOReq(const RIL_SIM_IO_v6 &io, const std::function<void(RIL_Errno, const RIL_SIM_IO_Response *)> &callback);
  // RIL request 1. Null card status without a payload, and with
  // RIL_E_INVALID_RESPONSE when the payload cannot be decoded (more than 8
  // applications included).
  Status simGetSimStatusReq(const std::function<void(RIL_Errno, const RIL_CardStatus_v6 *)> &callback);

  // Asks the daemon for indication id (RIL request 227); the handler
  // becomes active once the daemon accepts. SUCCESS without asking when the
  // id already has a handler.
  Status registerIndicationHandler(int id, const std::function<void(std::shared_ptr<Marshal>)> &handler);
  // Indication 1036: called with the records when there are any.
  Status registerCellInfoIndicationHandler(const std::function<void(const RIL_CellInfo_v12 *, size_t)> &handler);
  // Indication 1002.
  Status registerVoiceNetworkStateIndicationHandler(const std::function<void()> &handler);
  // Indication 1035: the new voice radio technology.
  Status registerVoiceRadioTechIndicationHandler(const std::function<void(int)> &handler);

 private:
  Status createUnixSocket();
  Status createTcpIpSocket();

  std::string socketPath_;
  std::string ipAddress_;
  unsigned short port_ = kDefaultPort;
  int socketFd_ = -1;
  std::mutex connectMutex_;
  std::mutex transportMutex_;
  std::unique_ptr<RequestManager> requestManager_;
};
