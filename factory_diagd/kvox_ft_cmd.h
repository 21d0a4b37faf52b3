// Remote command, property and file pickup handlers (subsystem 250 codes
// 0, 1, 2 and 17). Running the host's command and opening the path it
// names is what these handlers are for; the shell and file handlers serve
// only while the factory gate is open (kvox_factory_gate_open), checked at
// every request. Requests shorter than their fixed part, and commands of
// 1024 bytes or more, are refused. A refused request, or one whose
// response cannot be allocated, gets no response.
#pragma once

#include <stdint.h>

// Code 0: runs bytes 4.. as a shell command; 8-byte response, bytes 4-7 the
// i32 result of execute_command.
void *kvox_ft_cmd_exec_func(const void *req_pkt, uint16_t pkt_len);

// Code 1: 2052-byte response, bytes 4.. the first 2048 bytes of the file
// named by bytes 4.. (zero behind a shorter or unreadable file).
void *kvox_ft_cmd_pickup_func(const void *req_pkt, uint16_t pkt_len);

// Code 2: property named by bytes 4.. (at most 31 bytes; longer names get
// no response); 2052-byte response, the value zero-terminated from byte 4.
void *kvox_ft_cmd_getprop_func(const void *req_pkt, uint16_t pkt_len);

// Code 17: bytes 4-5 u16 block index n, bytes 6.. the path; 2054-byte
// response, bytes 4-5 the i16 count read from offset n * 2048, the bytes
// from byte 6.
void *kvox_ft_cmd_pickup_v2_func(const void *req_pkt, uint16_t pkt_len);
