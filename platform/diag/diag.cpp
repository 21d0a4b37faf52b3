// DIAG library stand-in: keeps the registered tables, dispatches packets to
// their handlers one at a time and owns the responses they return.
#include <diag_lsm.h>
#include <diag_test_hooks.h>
#include <diagpkt.h>

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <thread>

extern "C" {
int diag_disable_console = 0;
}

namespace {

constexpr uint8_t kResponseCommandCode = 0x80;
constexpr size_t kHeaderSize = 4;
constexpr size_t kMaxPacket = 0xFFFF;

struct Allocation {
  uint8_t *data;
  size_t size;
};

// State guarded by g_state; g_dispatch keeps handlers to one at a time and
// is never taken while g_state is held.
std::mutex g_state;
std::mutex g_dispatch;
std::vector<const diag_cmd_table *> g_tables;
std::vector<Allocation> g_allocations;
bool g_init_ready = true;
int g_alloc_failures = 0;
bool g_listening = false;

diag_cmd_handler findHandler(const std::vector<uint8_t> &request) {
  if (request.size() < kHeaderSize) return nullptr;
  const uint16_t subsys = request[1];
  const uint16_t code = static_cast<uint16_t>(request[2] | (request[3] << 8));
  std::lock_guard<std::mutex> lock(g_state);
  for (const diag_cmd_table *t : g_tables) {
    if (t->subsys_id != subsys) continue;
    for (uint16_t i = 0; i < t->count; ++i) {
      const diag_cmd_entry &e = t->entries[i];
      if (code >= e.cmd_code_lo && code <= e.cmd_code_hi && e.func_ptr != nullptr) return e.func_ptr;
    }
  }
  return nullptr;
}

diag_test::Delivery dispatch(const std::vector<uint8_t> &request) {
  diag_test::Delivery d{diag_test::Outcome::unhandled, {}};
  if (request.size() > kMaxPacket) return d;
  diag_cmd_handler handler = findHandler(request);
  if (handler == nullptr) return d;

  std::lock_guard<std::mutex> one_at_a_time(g_dispatch);
  void *rsp = handler(request.data(), static_cast<uint16_t>(request.size()));
  std::vector<Allocation> made;
  {
    std::lock_guard<std::mutex> lock(g_state);
    made.swap(g_allocations);
  }
  d.outcome = diag_test::Outcome::noResponse;
  bool ours = rsp == nullptr;
  for (const Allocation &a : made) {
    if (a.data == rsp) {
      d.outcome = diag_test::Outcome::response;
      d.response.assign(a.data, a.data + a.size);
      ours = true;
    }
    free(a.data);
  }
  if (!ours) {
    // A response the library did not hand out cannot be sent or owned.
    fprintf(stderr, "diag stand-in: handler returned a buffer it did not allocate\n");
    abort();
  }
  return d;
}

bool readAll(int fd, void *buf, size_t n) {
  auto *p = static_cast<uint8_t *>(buf);
  while (n > 0) {
    ssize_t r = read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool writeAll(int fd, const void *buf, size_t n) {
  const auto *p = static_cast<const uint8_t *>(buf);
  while (n > 0) {
    ssize_t r = send(fd, p, n, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

void putU32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t getU32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// Serves one connection until the peer closes it or sends a packet longer
// than any DIAG packet.
void serveConnection(int fd) {
  for (;;) {
    uint8_t len_bytes[4];
    if (!readAll(fd, len_bytes, sizeof len_bytes)) return;
    const uint32_t len = getU32(len_bytes);
    if (len > kMaxPacket) return;
    std::vector<uint8_t> request(len);
    if (len > 0 && !readAll(fd, request.data(), len)) return;
    diag_test::Delivery d = dispatch(request);
    uint8_t head[5];
    head[0] = static_cast<uint8_t>(d.outcome);
    putU32(head + 1, static_cast<uint32_t>(d.response.size()));
    if (!writeAll(fd, head, sizeof head)) return;
    if (!d.response.empty() && !writeAll(fd, d.response.data(), d.response.size())) return;
  }
}

bool fillAddress(const std::string &path, sockaddr_un *addr) {
  memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr->sun_path) return false;
  memcpy(addr->sun_path, path.data(), path.size());
  return true;
}

bool startListening(const char *path) {
  sockaddr_un addr;
  if (!fillAddress(path, &addr)) return false;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  unlink(path);  // a socket left by an earlier run
  if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return false;
  }
  std::thread([fd] {
    for (;;) {
      int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      serveConnection(c);
      close(c);
    }
  }).detach();
  return true;
}

}  // namespace

extern "C" {

bool Diag_LSM_Init(unsigned char *init_params) {
  (void)init_params;
  std::lock_guard<std::mutex> lock(g_state);
  if (!g_init_ready) return false;
  const char *path = getenv("FEN_DIAG_SOCKET");
  if (path != nullptr && !g_listening) {
    if (!startListening(path)) return false;
    g_listening = true;
  }
  return true;
}

void diagpkt_tbl_reg(const diag_cmd_table *table) {
  if (table == nullptr || (table->count > 0 && table->entries == nullptr)) return;
  std::lock_guard<std::mutex> lock(g_state);
  g_tables.push_back(table);
}

void *diagpkt_subsys_alloc_v2(uint16_t subsys_id, uint16_t subsys_cmd_code, uint32_t length) {
  std::lock_guard<std::mutex> lock(g_state);
  if (g_alloc_failures > 0) {
    --g_alloc_failures;
    return nullptr;
  }
  auto *p = static_cast<uint8_t *>(calloc(length > 0 ? length : 1, 1));
  if (p == nullptr) return nullptr;
  const uint8_t header[kHeaderSize] = {kResponseCommandCode, static_cast<uint8_t>(subsys_id),
                                       static_cast<uint8_t>(subsys_cmd_code & 0xFF),
                                       static_cast<uint8_t>(subsys_cmd_code >> 8)};
  memcpy(p, header, std::min<size_t>(length, kHeaderSize));
  g_allocations.push_back({p, length});
  return p;
}

}  // extern "C"

namespace diag_test {

void reset() {
  std::lock_guard<std::mutex> lock(g_state);
  g_tables.clear();
  g_init_ready = true;
  g_alloc_failures = 0;
}

std::vector<const diag_cmd_table *> tables() {
  std::lock_guard<std::mutex> lock(g_state);
  return g_tables;
}

void setInitResult(bool ready) {
  std::lock_guard<std::mutex> lock(g_state);
  g_init_ready = ready;
}

void failAllocations(int count) {
  std::lock_guard<std::mutex> lock(g_state);
  g_alloc_failures = count;
}

Delivery deliver(const std::vector<uint8_t> &request) { return dispatch(request); }

std::optional<Delivery> exchange(const std::string &socket_path, const std::vector<uint8_t> &request,
                                 int timeout_ms) {
  sockaddr_un addr;
  if (!fillAddress(socket_path, &addr) || request.size() > 0xFFFFFFFFu) return std::nullopt;
  int fd = -1;
  for (int waited = 0;; waited += 10) {
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) break;
    close(fd);
    if (waited >= timeout_ms) return std::nullopt;
    const timespec pause{0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  std::optional<Delivery> result;
  uint8_t len_bytes[4];
  putU32(len_bytes, static_cast<uint32_t>(request.size()));
  uint8_t head[5];
  if (writeAll(fd, len_bytes, sizeof len_bytes) && writeAll(fd, request.data(), request.size()) &&
      readAll(fd, head, sizeof head) && head[0] <= static_cast<uint8_t>(Outcome::unhandled) &&
      getU32(head + 1) <= kMaxPacket) {
    Delivery d{static_cast<Outcome>(head[0]), std::vector<uint8_t>(getU32(head + 1))};
    if (d.response.empty() || readAll(fd, d.response.data(), d.response.size())) result = std::move(d);
  }
  close(fd);
  return result;
}

}  // namespace diag_test
