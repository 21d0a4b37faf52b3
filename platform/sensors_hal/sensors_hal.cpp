// Sensors HAL stand-in: a scripted sensor list.
#include <sensors_hal.h>
#include <sensors_hal_test_hooks.h>

#include <stddef.h>

#include <deque>
#include <mutex>

// The daemons read the type at byte 24 of a 104-byte record.
static_assert(sizeof(void *) != 8 || sizeof(sensor_t) == 104, "sensor record size");
static_assert(offsetof(sensor_t, type) == 24 || sizeof(void *) != 8, "sensor type offset");

namespace {

std::mutex g_mutex;
bool g_available = true;
int g_queries = 0;
// Every scripted list and name stays alive for the process, as the
// platform's list does: a caller may keep a list it was given.
std::deque<std::string> g_names;
std::deque<std::vector<sensor_t>> g_lists(1);

}  // namespace

sensors_hal *sensors_hal::get_instance() {
  static sensors_hal instance;
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_available ? &instance : nullptr;
}

int sensors_hal::get_sensors_list(const sensor_t **list) {
  std::lock_guard<std::mutex> lock(g_mutex);
  ++g_queries;
  const std::vector<sensor_t> &current = g_lists.back();
  if (list != nullptr) *list = current.empty() ? nullptr : current.data();
  return static_cast<int>(current.size());
}

namespace sensors_hal_test {

void setAvailable(bool available) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_available = available;
}

void setSensors(const std::vector<Sensor> &sensors) {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::vector<sensor_t> list;
  for (const Sensor &s : sensors) {
    g_names.push_back(s.name);
    sensor_t rec{};
    rec.name = g_names.back().c_str();
    rec.vendor = "stand-in";
    rec.version = 1;
    rec.handle = static_cast<int32_t>(list.size()) + 1;
    rec.type = s.type;
    list.push_back(rec);
  }
  g_lists.push_back(std::move(list));
}

int listQueries() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_queries;
}

void reset() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_available = true;
  g_queries = 0;
  g_lists.emplace_back();
}

}  // namespace sensors_hal_test
