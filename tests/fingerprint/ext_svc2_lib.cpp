// A stand-in for the optional second extension service library: it takes
// the HAL's table, fills the three report callbacks with recorders and calls
// the HAL's entry points from a thread of its own, as the real library does
// for its clients. Built once complete and once without its table hook.
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <thread>
#include <vector>

#include "fp_ext_svc2_bridge.h"

namespace {

std::mutex g_lock;
fpExtSvc2Api *g_api = nullptr;
int g_add_calls = 0;
int g_finger_value = -100;
int g_image_result = -100;
std::vector<char> g_image;
std::vector<int> g_ext_info;

[[maybe_unused]] void on_finger(int value) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_finger_value = value;
}

[[maybe_unused]] void on_image(int result, char *image, int length) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_image_result = result;
  g_image.assign(image, image + (length > 0 ? length : 0));
}

[[maybe_unused]] void on_ext_info(int *block, int length) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_ext_info.assign(block, block + length / 4);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int add_fp_ext_svc2(void *init) {
  std::lock_guard<std::mutex> guard(g_lock);
  ++g_add_calls;
  const char *answer = getenv("FP_TEST_SVC2_ADD_RESULT");
  return init == nullptr ? -1 : answer != nullptr ? atoi(answer) : 0;
}

#ifndef FP_TEST_SVC2_WITHOUT_INIT
__attribute__((visibility("default"))) void init_fp_ext_svc2_api_impl(fpExtSvc2Api *api) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_api = api;
  api->finger_detected = on_finger;
  api->image_captured = on_image;
  api->ext_info = on_ext_info;
}
#endif

// What the library has seen.
__attribute__((visibility("default"))) fpExtSvc2Api *svc2_test_api() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_api;
}
__attribute__((visibility("default"))) int svc2_test_add_calls() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_add_calls;
}
__attribute__((visibility("default"))) int svc2_test_finger_value() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_finger_value;
}
__attribute__((visibility("default"))) int svc2_test_image(std::vector<char> *image) {
  std::lock_guard<std::mutex> guard(g_lock);
  *image = g_image;
  return g_image_result;
}
__attribute__((visibility("default"))) void svc2_test_ext_info(std::vector<int> *block) {
  std::lock_guard<std::mutex> guard(g_lock);
  *block = g_ext_info;
}

// Runs call on a thread of the library, as its service does: the result.
__attribute__((visibility("default"))) int svc2_test_call(int (*call)(fpExtSvc2Api *)) {
  int r = 0;
  std::thread([&] { r = call(svc2_test_api()); }).join();
  return r;
}
}
