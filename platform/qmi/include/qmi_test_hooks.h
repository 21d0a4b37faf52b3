// Test hooks of the QMI stand-in: a modem whose file system (EFS) is an
// in-memory map, served by service 0x2FF.
//
// Message 0x10 of that service reads one EFS item. Request structure: the
// item path, zero-terminated, in a 1025-byte field. Response structure
// (4104 bytes): u32 data length, a status byte (0: read), the data (up to
// 4099 bytes). An item missing from the map answers status 1, length 0.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace qmi_test {

constexpr uint32_t kEfsServiceId = 0x2FF;
constexpr unsigned kEfsReadMsgId = 0x10;

// Unlisted service, empty map, no failures, nothing recorded.
void reset();
// Lists or unlists the service; raises every notifier's signal.
void setServiceListed(bool listed);
// An item the modem reads with status 0.
void putItem(const std::string &path, const std::vector<uint8_t> &data);
// An item the modem answers with the given status and reported length
// (the data copied is at most 4099 bytes).
void putItemAnswer(const std::string &path, uint8_t status, const std::vector<uint8_t> &data, uint32_t reported_len);
// The next count sends fail with QMI_INTERNAL_ERR.
void failSends(int count);
// The next qmi_client_init fails.
void failNextInit();
// Paths requested with message 0x10, oldest first.
std::vector<std::string> readPaths();
// Clients and notifiers not yet released.
int openHandles();

}  // namespace qmi_test
