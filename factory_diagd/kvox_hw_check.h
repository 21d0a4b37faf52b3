// Hardware presence checks: sensors, storage class, card detect and the
// I2C check files of the smart power amplifier and the vibrator. Each
// answers at once; requests shorter than 5 bytes, and request bytes 4
// outside a handler's range ("command not used"), get no response.
#pragma once

#include <stdint.h>

// Code 122: byte 4 check index 0-7 (accelerometer, gyroscope,
// magnetometer, barometer, proximity, light; 6 and 7 unused). Response 6
// bytes: header, the index, 1 when that sensor has been seen in the sensors
// HAL's list (the flags are never cleared), else 0.
void *kvox_sensors_check_func(const void *req_pkt, uint16_t pkt_len);
// Code 124: byte 4 = 1 UFS class, 2 eMMC size class, 3 nothing. Response 6
// bytes: header, byte 4, the answer (0 for 3).
void *kvox_emmc_cmd_func(const void *req_pkt, uint16_t pkt_len);
// Code 126: response 5 bytes: header, the card-detect status 0 or 1, 2 when
// the status file is missing, empty or holds another character.
void *kvox_sim_cmd_func(const void *req_pkt, uint16_t pkt_len);
// Code 130: byte 4 = 1 smart power amplifier, 2 vibrator. Response 6
// bytes: header, byte 4, 1 ok, 0 not ok, 0xFF when the status is unreadable.
void *kvox_smartpa_cmd_func(const void *req_pkt, uint16_t pkt_len);

// Storage classes from "/proc/partitions" (0 / 3 when it is unreadable).
int get_emmc_capacity();
int get_ufs_capacity();

void kvox_emmc_cmd_register();
void kvox_sim_cmd_register();
void kvox_sensors_check_register();
void kvox_smartpa_cmd_register();
