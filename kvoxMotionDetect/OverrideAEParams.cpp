// The auto-exposure override: while the motion detector sees movement, the
// exposure is shortened towards its suggestion and the gain raised so the
// frame keeps its brightness.
#include <cutils/properties.h>

#include "MotionDetectMgr.h"

namespace KvoxCameraAlgo {

namespace {

constexpr uint64_t kNoOverrideFromNs = 65000000;
constexpr uint64_t kLongestSuggestionNs = 30000000;
constexpr uint64_t kShortestExposureNs = 2000000;
constexpr uint64_t kShortExposureNs = 4000000;
constexpr int32_t kAntibanding60Hz = 2;
constexpr int32_t kAntibandingAuto = 3;
constexpr int32_t kSceneFlicker60Hz = 2;

// k flicker half-periods of P ms in ns, as the single-precision product
// truncated to an integer.
uint64_t periods(float k, float P) { return static_cast<uint64_t>(k * P * 1000000.0f); }

void tolvekRule(uint64_t T, uint64_t S, float G, float P, uint64_t &exposure, float &gain, uint32_t) {
  uint64_t N = 0;
  if (T >= kNoOverrideFromNs || S > kLongestSuggestionNs) return;
  if (T >= 50000000 && S != 0)
    N = S < periods(6.5f, P) ? periods(3.0f, P) : S;
  else if (T >= 40000000 && S != 0)
    N = S < periods(5.0f, P) ? periods(2.0f, P) : S;
  else if (T <= S)
    return;
  else if (S != 0 && T >= periods(2.0f, P))
    N = S < periods(4.0f, P) ? periods(1.0f, P) : S;
  else if (S != 0 && T >= periods(1.0f, P))
    N = S < periods(2.0f, P) ? kShortExposureNs : S;
  else if (S != 0 && T >= kShortestExposureNs)
    N = S > kShortestExposureNs ? S : kShortestExposureNs;
  if (N == 0) return;
  gain = G * static_cast<float>(static_cast<double>(T) / static_cast<double>(N));
  exposure = N;
}

}  // namespace

const std::map<std::string, OverrideAERule> gOverrideAEParamsTable = {{"tolvek", tolvekRule}};

#define MD_LOG(level, ...) KVOX_LOG(m_log, level, __VA_ARGS__)

void MotionDetectMgr::overrideAEOutput(const float *iso, float *gain, uint64_t *exposure) {
  if (iso == nullptr || gain == nullptr || exposure == nullptr) return;
  if (!m_runable || !m_inited || property_get_int32("debug.vendor.camera.md.disableOverrideAE", 0) != 0) return;
  const int32_t count = m_motionCount;
  if (count == 0) {
    MD_LOG(Info, "no more moving. do not override. ");
    return;
  }
  if (m_algoChangeExp) {
    MD_LOG(Info, "some algo change exp setting,  do not override.");
    return;
  }
  const int32_t antibanding = m_antibandingMode;
  const bool is60Hz =
      antibanding == kAntibanding60Hz || (antibanding == kAntibandingAuto && m_sceneFlicker == kSceneFlicker60Hz);
  const float P = is60Hz ? 8.333333f : 10.0f;
  const double suggested = m_suggestedExpTime;
  const uint64_t S = suggested > 0.0 && suggested < 1.8e19 ? static_cast<uint64_t>(suggested) : 0;
  auto rule = gOverrideAEParamsTable.find("tolvek");
  if (rule == gOverrideAEParamsTable.end()) return;
  const uint64_t oldExposure = *exposure;
  const float oldGain = *gain;
  uint64_t newExposure = oldExposure;
  float newGain = oldGain;
  rule->second(oldExposure, S, oldGain, P, newExposure, newGain, static_cast<uint32_t>(count));
  // The sensor cannot deliver more than its maximum gain (1024 is 1x). Only
  // a gain the rule computed is held to it: values the rule kept are the
  // auto-exposure side's own.
  const bool computed = newExposure != oldExposure || newGain != oldGain;
  const float maxGain = static_cast<float>(m_maxGain.load()) / 1024.0f;
  if (computed && newGain > maxGain) newGain = maxGain;
  *exposure = newExposure;
  *gain = newGain;
  MD_LOG(Info, "sugexptime = %ld, [new <= old] T,AG,ISO [%ld, %f, %f] <= [%ld, %f, %f]\n", static_cast<long>(S),
         static_cast<long>(newExposure), newGain, *iso, static_cast<long>(oldExposure), oldGain, *iso);
}

}  // namespace KvoxCameraAlgo

extern "C" void overrideAEOutputInterface(float *iso, float *gain, uint64_t *exposure) {
  KvoxCameraAlgo::MotionDetectMgr::getInstance().overrideAEOutput(iso, gain, exposure);
}
