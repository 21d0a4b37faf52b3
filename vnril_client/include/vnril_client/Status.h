// Result of the RIL client's session and transport operations.
#pragma once

#include <stdint.h>

enum class Status : int32_t {
  SUCCESS = 0,
  FAILURE = 1,
  CONNECTION_FAILED = 2,    // the connection to the daemon failed (error callback)
  SOCKET_WRITE_FAILED = 3,  // a write to the socket failed (inside the transport)
};
