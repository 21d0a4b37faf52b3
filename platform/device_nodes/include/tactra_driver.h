// Requests of the fingerprint sensor's kernel driver. Every request takes a
// pointer to its argument: one 32-bit integer unless noted (sent as 0 where
// the driver only answers).
#pragma once

#include <stdint.h>

inline constexpr unsigned long TACTRA_IOC_INIT = 0xC004F000;
inline constexpr unsigned long TACTRA_IOC_REMOVE = 0xC004F001;
inline constexpr unsigned long TACTRA_IOC_RESET = 0xC004F002;
inline constexpr unsigned long TACTRA_IOC_ENABLE_IRQ = 0xC004F003;
// Answers the interrupt line's level (non-zero: high).
inline constexpr unsigned long TACTRA_IOC_GET_INT_VAL = 0xC004F005;
inline constexpr unsigned long TACTRA_IOC_DISABLE_SPI_CLK = 0xC004F006;
inline constexpr unsigned long TACTRA_IOC_ENABLE_SPI_CLK = 0xC004F007;
// Sent once after opening; its meaning is the driver's.
inline constexpr unsigned long TACTRA_IOC_REQUEST_8 = 0xC004F008;
// Argument: tactra_nav_key_report.
inline constexpr unsigned long TACTRA_IOC_NAV_KEY_REPORT = 0xC008F00A;
// Wakes a poll of the node with an error condition.
inline constexpr unsigned long TACTRA_IOC_CANCEL_POLL = 0xC004F00D;
// 1: the driver reports a frame-buffer unblank as a hang-up of the node.
inline constexpr unsigned long TACTRA_IOC_ENABLE_REPORT_BLANK = 0xC004F015;
inline constexpr unsigned long TACTRA_IOC_UPDATE_DRIVER_SN = 0xC004F016;
// OR the information's number (0 to 255); argument: the caller's 8 bytes.
inline constexpr unsigned long TACTRA_IOC_FAE_INFO = 0xC008F000;

struct tactra_nav_key_report {
  int32_t event;
  int32_t value;
};
