// Test hooks of the sensors HAL stand-in: script the sensor list.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace sensors_hal_test {

struct Sensor {
  std::string name;
  int32_t type;
};

// Whether get_instance finds the HAL (true at start).
void setAvailable(bool available);
// The list that the next get_sensors_list calls return.
void setSensors(const std::vector<Sensor> &sensors);
// Calls of get_sensors_list since the last reset.
int listQueries();
// Available, an empty list, no queries counted.
void reset();

}  // namespace sensors_hal_test
