// Motion-detect manager: runs the motion detector on the full-size frames of
// the scene-detection node and lets the auto-exposure side shorten the
// exposure while something moves (overrideAEOutputInterface).
#pragma once

#include <kvox_metadata.h>
#include <kvox_node_log.h>
#include <lumo_node_interface.h>
#include <motion_det.h>
#include <stdint.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>

namespace KvoxCameraAlgo {

// A rule of the override table: from the current exposure T (ns), the
// suggested exposure S (ns), the current gain G and the flicker half-period
// P (ms) it writes the new exposure and gain (left as they are when the rule
// keeps them).
using OverrideAERule = void (*)(uint64_t T, uint64_t S, float G, float P, uint64_t &exposure, float &gain,
                                uint32_t motionCount);

// Product key to rule; built when the plug-in is loaded.
extern const std::map<std::string, OverrideAERule> gOverrideAEParamsTable;

class MotionDetectMgr {
 public:
  // The process-wide manager, built on first use.
  static MotionDetectMgr &getInstance();

  // Reads the sensor's sensitivity range from the static metadata; without a
  // valid range the manager stays not initialised.
  void init(const MetaSource &src);
  // Not initialised, not runable; releases the detector when set up.
  void uninit();
  // Per output of a bypassed request: renegotiates whether the override may
  // run and runs the detector on the input's luma (the first run only sets
  // the detector up). forced runs it even when the stream does not ask.
  void process(const MetaSource &src, const LumoNodeProcessRequestInfo *request, const LumoNodeBuffer *input,
               bool forced);
  // Writes the motion count into the request's "motiondetect.result".
  void updateResultToMetadata(const MetaSource &src, const LumoNodeProcessRequestInfo *request);
  // The AE override (exported as overrideAEOutputInterface): may rewrite
  // gain and exposure, never the ISO. Null pointers change nothing.
  void overrideAEOutput(const float *iso, float *gain, uint64_t *exposure);

  bool inited() const { return m_inited.load(); }
  bool runable() const { return m_runable.load(); }
  int32_t motionCount() const { return m_motionCount.load(); }

 private:
  MotionDetectMgr();
  void negotiate(const MetaSource &src, uint64_t requestId);
  void readDeviceStates(const MetaSource &src, uint64_t requestId);
  void setUpDetector(const MetaSource &src);
  void runDetector(const LumoNodeBuffer *input);
  void releaseDetector();

  std::mutex m_mutex;  // the detector context and the device states
  std::atomic<bool> m_inited{false};
  std::atomic<bool> m_runable{false};
  std::atomic<bool> m_logEnable{true};
  const LogChannel m_log{"LUMOMOTIONDETECT", "MotionDetectMgr", &m_logEnable};
  std::atomic<bool> m_algoChangeExp{false};
  int32_t m_sensorIdx = 0;
  int32_t m_baseIso = 100;
  int32_t m_minGain = 1024;
  std::atomic<int32_t> m_maxGain{4096};
  // Device states of the last processed request (Android enumerations).
  std::atomic<int32_t> m_flashState{0};
  std::atomic<int32_t> m_sceneFlicker{0};
  std::atomic<int32_t> m_antibandingMode{0};
  int32_t m_refine = 0;
  int64_t m_exposureTime = 0;
  int32_t m_sensitivity = 0;
  MotionDetContext m_context = {};
  MotionDetResult m_result = {};
  std::atomic<double> m_suggestedExpTime{33.333};
  std::atomic<int32_t> m_motionCount{0};
};

}  // namespace KvoxCameraAlgo

// The auto-exposure side's hook: ISO (float), gain (float) and exposure time
// (ns) of its output.
extern "C" __attribute__((visibility("default"))) void overrideAEOutputInterface(float *iso, float *gain,
                                                                                 uint64_t *exposure);
