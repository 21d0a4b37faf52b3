// Test hooks of the DIAG library stand-in: inspect the registered tables,
// make start-up or allocation fail, deliver packets (in-process or through
// the socket transport described in <diag_lsm.h>).
#pragma once

#include <diagpkt.h>

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

namespace diag_test {

enum class Outcome : uint8_t {
  response = 0,    // the handler returned a response
  noResponse = 1,  // the handler returned NULL
  unhandled = 2,   // no registered entry serves the packet
};

struct Delivery {
  Outcome outcome;
  std::vector<uint8_t> response;  // empty unless outcome is response
};

// Forgets every table, lets Diag_LSM_Init succeed and allocations work.
void reset();
// The registered tables, in registration order.
std::vector<const diag_cmd_table *> tables();
// The next Diag_LSM_Init returns ready (true) or fails (false).
void setInitResult(bool ready);
// The next count allocations return NULL (0 restores normal allocation).
void failAllocations(int count);

// Hands request to its registered handler on the calling thread (one
// dispatch at a time, as on the library's thread) and returns what the
// library would send. A packet shorter than the 4-byte header or longer
// than 65535 bytes is unhandled.
Delivery deliver(const std::vector<uint8_t> &request);

// Client of the socket transport: connects to socket_path, waiting up to
// timeout_ms for it to appear, sends request and reads the answer. nullopt
// when the socket cannot be reached or the answer is cut short.
std::optional<Delivery> exchange(const std::string &socket_path, const std::vector<uint8_t> &request,
                                 int timeout_ms);

}  // namespace diag_test
