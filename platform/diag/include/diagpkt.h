// DIAG packet library: command tables and response allocation (stand-in).
//
// A packet starts with the DIAG subsystem header: byte 0 command code,
// byte 1 subsystem id, bytes 2-3 the u16 subsystem command code
// (little-endian). A request is handed to the entry whose subsystem id
// matches byte 1 and whose range holds bytes 2-3; byte 0 is not compared.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Handler of one range of subsystem command codes. Takes the request and
// its length; returns a response from diagpkt_subsys_alloc_v2, or NULL to
// send nothing. Runs on the library's dispatch thread, one at a time.
typedef void *(*diag_cmd_handler)(const void *req_pkt, uint16_t pkt_len);

typedef struct diag_cmd_entry {
  uint16_t cmd_code_lo;  // first subsystem command code served
  uint16_t cmd_code_hi;  // last subsystem command code served
  diag_cmd_handler func_ptr;
} diag_cmd_entry;

typedef struct diag_cmd_table {
  uint16_t delay_flag;
  uint16_t cmd_code;
  uint16_t subsys_id;
  uint16_t count;  // number of records at entries
  uint16_t proc_id;
  const diag_cmd_entry *entries;
} diag_cmd_table;

// Registers a table. The library keeps the pointer: the table and its
// entries must live as long as the process. Tables registered later are
// searched after earlier ones. A null table, or one with a null entry
// array and a non-zero count, is ignored.
void diagpkt_tbl_reg(const diag_cmd_table *table);

// A response of length bytes for the given subsystem and command code, or
// NULL when it cannot be allocated. A new response holds the header
// (0x80, subsys_id, subsys_cmd_code little-endian; as far as length
// allows) followed by zeros. The library owns it: the handler returns it
// and never frees it. Responses a handler allocates but does not return are
// released when the handler ends.
void *diagpkt_subsys_alloc_v2(uint16_t subsys_id, uint16_t subsys_cmd_code, uint32_t length);

#ifdef __cplusplus
}
#endif
