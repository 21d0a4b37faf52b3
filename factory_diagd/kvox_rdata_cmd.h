// Secure-data provisioning: code 125 forwards the factory host's secure
// data to the binder services "wexl.fty.sec" and "wexl.alipay" and reports
// their answers. Responses are allocated with code 125 and keep the header
// as allocated; bytes 4-7 hold the result (u32, 2 for success).
#pragma once

#include <stddef.h>
#include <stdint.h>

// Code 125: bytes 4-5 u16 sub-command.
//  1 secure state (20 bytes: result 2 or 0, bytes 8-19 the three status
//    words of "wexl.alipay" code 9; sets the secure-boot flag);
//  2 HDCP key (16 bytes: 2, 1 when secure boot has not been reported as
//    enabled, -11 for a bad part or parts that run beyond the request or
//    share a type, -12 no service, -13 failed transaction, else the
//    service's status);
//  3 payment data (16 bytes: 2 when "wexl.alipay" accepted it with code 6
//    and authenticated it with code 7, else 0; bytes 6-7 u16 total length
//    T, the data at 8 .. T-1);
//  4 wireless-charging data (1032 bytes: 2 and up to 1024 bytes from byte
//    8, else 0; bytes 8-11 u32 command).
// Other sub-commands and requests shorter than 6 bytes get no response.
void *kvox_rdata_cmd_func(const void *req_pkt, uint16_t pkt_len);

// Keeps one HDCP part (type 0 the key blob, 1 the 16-byte companion) and,
// once both are kept, sends them to "wexl.fty.sec" (code 1, then code 2).
// 0 while a part is missing or when the service accepted them (the parts
// are then forgotten); -11 for a type above 1, no data, or a type-1 part
// shorter than 16 bytes; -12 when the service cannot be found; -13 when
// the transaction fails; else the service's status.
int provisionHDCPKEY(const uint8_t *data, size_t length, uint32_t type);

void kvox_rdata_cmd_register();
