// Audio loop-back tests.
#include "kvox_audioloop_cmd.h"

#include <android/log.h>
#include <cutils/properties.h>

#include <stdio.h>
#include <string.h>

#include "kvox_common_functions.h"
#include "kvox_factory_diagd.h"
#include "kvox_seams.h"

#define LOG_AL(prio, ...) __android_log_buf_print(LOG_ID_SYSTEM, prio, "AudioLoop", __VA_ARGS__)

namespace {

using kvox::kDiagHeaderSize;

constexpr uint16_t kAudioLoopCode = 118;
constexpr size_t kRequestHead = 6;       // header, path, operation
constexpr size_t kVolumeRequest = 7;     // ... and the volume
constexpr size_t kResponseSize = 8;
constexpr size_t kCommandMax = 100;
constexpr uint8_t kStart = 0;
constexpr uint8_t kStop = 1;

constexpr const char *kStopProperty = "rw.kvox.ftm.audio";

struct LoopPath {
  uint8_t selector;  // request byte 4
  const char *thread;
  int test_case;
  uint8_t volume;
  uint8_t velkar_volume;
};

constexpr LoopPath kLoopPaths[] = {
    {0, "bottom_mic_to_top_receiver_thread", 55, 75, 75},
    {3, "headset_mic_bottom_speaker_thread", 62, 60, 60},
    {4, "headset_mic_top_receiver_thread", 57, 70, 70},
    {6, "top_mic_to_headset_receiver_thread", 60, 80, 65},
    {7, "bottom_mic_to_headset_receiver_thread", 59, 80, 65},
    {9, "top_mic_to_bottom_speaker_thread", 54, 60, 60},
};

const LoopPath *findPath(uint8_t selector) {
  for (const LoopPath &p : kLoopPaths)
    if (p.selector == selector) return &p;
  return nullptr;
}

// The body of every path's thread: the tool's command line for this
// product, the property the tool watches, and the launch.
void runLoop(const LoopPath &path, uint8_t volume) {
  const std::string product = kvox_audio_product();
  LOG_AL(ANDROID_LOG_DEBUG, "product = %s", product.c_str());
  char command[kCommandMax] = {0};
  if (product == "tessam" || product == "velkar")
    snprintf(command, sizeof command, "/vendor/bin/mm-audio-ftm -tc %d -c /system/etc/ftm_test_config_%s -d 365 -v %d &",
             path.test_case, product.c_str(), volume);
  LOG_AL(ANDROID_LOG_ERROR, "run command: %s", command);
  property_set(kStopProperty, "on");
  execute_command(command);
}

}  // namespace

std::string kvox_audio_product() {
  char name[PROPERTY_VALUE_MAX] = {0};
  property_get("ro.product.name", name, "");
  if (strlen(name) >= 3 && name[2] == 'd') return "velkar";
  if (strlen(name) >= 3 && name[2] == 'b') return "tessam";
  return name;
}

void *kvox_audioloop_cmd_func(const void *req_pkt, uint16_t pkt_len) {
  const auto *req = static_cast<const uint8_t *>(req_pkt);
  LOG_AL(ANDROID_LOG_ERROR, "kvox_audioloop_cmd_func ");
  if (!kvox::requestHolds(pkt_len, kRequestHead, "AudioLoop")) return nullptr;
  uint8_t *rsp = kvox::allocResponse(req, pkt_len < kVolumeRequest ? pkt_len : kVolumeRequest, kAudioLoopCode,
                                     kResponseSize, "AudioLoop", "diagpkt_subsys_alloc_v2 failed");
  if (rsp == nullptr) return nullptr;
  const LoopPath *path = findPath(req[kDiagHeaderSize]);
  const uint8_t operation = req[kDiagHeaderSize + 1];
  if (path == nullptr) return rsp;
  if (operation == kStop) {
    property_set(kStopProperty, "off");
    rsp[7] = 1;
    return rsp;
  }
  if (operation != kStart) return rsp;
  uint8_t volume = 0;
  if (pkt_len == kVolumeRequest) {
    volume = req[6];
    LOG_AL(ANDROID_LOG_ERROR, "use adjust volume=%d", volume);
  } else {
    volume = path->volume;
    if (path->volume != path->velkar_volume) {
      const std::string product = kvox_audio_product();
      LOG_AL(ANDROID_LOG_ERROR, "product = %s", product.c_str());
      if (product == "velkar") volume = path->velkar_volume;
    }
    LOG_AL(ANDROID_LOG_ERROR, "use default volume=%d", volume);
  }
  // Each thread formats its command line with the volume of its own request.
  if (kvox_start_thread([path, volume] { runLoop(*path, volume); }) != 0)
    LOG_AL(ANDROID_LOG_ERROR, "%s create failed", path->thread);
  rsp[7] = 1;
  return rsp;
}

void kvox_audioloop_cmd_register() {
  diagpkt_tbl_reg(&kvox_single_table<kAudioLoopCode, kvox_audioloop_cmd_func>::table);
}
