// Device control handlers: power key, power-off, USB functions, charging
// and the factory pass flags. Every handler answers at once; the delayed
// actions run on threads that are never joined. Requests shorter than the
// fields a handler reads get no response.
#pragma once

#include <stdint.h>

// Code 113: byte 4 delay d (s). A thread sleeps d seconds, then presses the
// power key. Response 5 bytes: header, byte 4 = 1 when the thread cannot be
// started.
void *kvox_suspend_func(const void *req_pkt, uint16_t pkt_len);
// Code 114: byte 4 delay d (s). A thread sleeps d seconds, then powers the
// phone off. Response 5 bytes: header, byte 4 = 0.
void *kvox_shutdown_func(const void *req_pkt, uint16_t pkt_len);
// Code 115: byte 4 = 1 sets the USB functions with adb, else without, and
// checks one second later that "sys.usb.state" follows. Response 5 bytes:
// header, byte 4 = 1 when the set fails or the state does not follow.
void *kvox_debug_on_func(const void *req_pkt, uint16_t pkt_len);
// Code 116: byte 4 = 1 screen on, 0 off, other: nothing. Presses the power
// key (on a thread) when the screen is not in that state. Response 5 bytes:
// header, byte 4 = 1 when the key thread cannot be started.
void *kvox_lcd_func(const void *req_pkt, uint16_t pkt_len);
// Code 121: byte 4 non-zero: charging on ("0" into input_suspend), 0 off.
// Response 5 bytes: header, byte 4 = 1 when the write fails.
void *kvox_charging_on_func(const void *req_pkt, uint16_t pkt_len);
// Code 123: byte 4 = 1 enables battery charging, other disables. Response
// as code 121.
void *kvox_battery_charging_on_func(const void *req_pkt, uint16_t pkt_len);
// Code 127: byte 4 file (0 "/oempersist/FT.txt", 1 "/oempersist/MMI.txt"),
// byte 5 operation (1 read, 0 write), byte 6 value to write (0 or 1).
// Response 6 bytes, header as allocated: byte 4 = 1 when the operation
// succeeded, byte 5 the flag read (1 when the file starts with "1").
void *kvox_skd_func(const void *req_pkt, uint16_t pkt_len);

// The screen state from the backlight brightness: 1 on, 0 off ("0"), -1
// when the file cannot be read.
int is_lcd_on();
// One power-key press on "/dev/input/event0": down, sync, 100 ms, up, sync.
void sendevent_power_key();

void kvox_suspend_register();
void kvox_shutdown_register();
void kvox_debug_on_register();
void kvox_lcd_register();
void kvox_charging_on_register();
void kvox_battery_charging_on_register();
void kvox_skd_register();
