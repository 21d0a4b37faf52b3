// Sensors HAL (stand-in): the process's sensor service and its sensor list.
#pragma once

#include <stddef.h>
#include <stdint.h>

// One sensor of the list, in the platform's 104-byte record: the name
// pointer first and the Android sensor type as the 32-bit value at byte 24.
struct sensor_t {
  const char *name;
  const char *vendor;
  int32_t version;
  int32_t handle;
  int32_t type;
  float maxRange;
  float resolution;
  float power;
  int32_t minDelay;
  uint32_t fifoReservedEventCount;
  uint32_t fifoMaxEventCount;
  const char *stringType;
  const char *requiredPermission;
  int64_t maxDelay;
  uint64_t flags;
  void *reserved[2];
};

class sensors_hal {
 public:
  // The process's HAL, or null when the sensor service cannot be reached.
  static sensors_hal *get_instance();

  // Points *list at the current sensor list (valid until the next call) and
  // returns its count; 0 with *list null when there are none.
  int get_sensors_list(const sensor_t **list);

 private:
  sensors_hal() = default;
};
