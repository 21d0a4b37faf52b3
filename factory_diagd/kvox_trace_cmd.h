// Traceability record: the first 8992 bytes of the "traceability"
// partition, read once per process and kept in memory, with a CRC-16 over
// chosen byte runs stored at record offsets 1054-1055 by every save. DIAG
// address A is record offset 67 + A (A + n <= 8925).
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr size_t kTraceRecordSize = 8992;

// Reads size bytes at partition offset into the record at the same offset.
// 0, or -1 (also when the range leaves the record) with a line on stderr.
int trace_load_data(size_t offset, size_t size);
// trace_load_data(0, kTraceRecordSize).
int trace_load_all();
// Computes the check value of the record into *out when out is not null.
// Always 0.
int trace_verify_data(uint16_t *out);
// Stores the check value and writes the whole record to the partition.
// 0, or -1 with a line on stderr (the memory copy keeps its changes).
int trace_save_all();

// Code 119: bytes 4-5 u16 address A (big-endian), byte 6 length n (1..255).
// Response n + 7 bytes: request bytes 0-6 then the record bytes; on failure
// 8 bytes with byte 7 = 0. A request shorter than 7 bytes gets none.
void *kvox_read_trace_func(const void *req_pkt, uint16_t pkt_len);
// Code 120: as code 119 followed by the n bytes to write; the request must
// be exactly n + 7 bytes. Response 8 bytes, byte 7 = 1 when the record was
// written back.
void *kvox_write_trace_func(const void *req_pkt, uint16_t pkt_len);
