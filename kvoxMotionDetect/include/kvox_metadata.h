// Typed metadata reads of the scene-detection plug-in. A value counts as
// present only when the pipeline holds at least as many bytes as the type.
#pragma once

#include <lumo_node_interface.h>
#include <string.h>

#include <optional>

namespace KvoxCameraAlgo {

// Android camera metadata tags by their published ids.
enum AndroidTag : uint32_t {
  kAndroidControlAeAntibandingMode = 0x10000,    // byte
  kAndroidControlAeMode = 0x10003,               // byte
  kAndroidFlashMode = 0x40002,                   // byte
  kAndroidFlashState = 0x40005,                  // byte
  kAndroidLensFocusDistance = 0x80003,           // float, diopters
  kAndroidLensFacing = 0x80005,                  // byte
  kAndroidSensorExposureTime = 0xE0000,          // int64, ns
  kAndroidSensorSensitivity = 0xE0002,           // int32
  kAndroidSensorOrientation = 0xE000E,           // int32
  kAndroidSensorTimestamp = 0xE0010,             // int64
  kAndroidSensorInfoActiveArraySize = 0xF0000,   // int32 x 4
  kAndroidSensorInfoSensitivityRange = 0xF0001,  // int32 x 2
  kAndroidSensorInfoPixelArraySize = 0xF0006,    // int32 x 2
  kAndroidStatisticsSceneFlicker = 0x11000E,     // byte
};

// Where one read looks.
struct MetaSource {
  const LumoNodeInterface *iface;
  void *session;
};

// The first sizeof(T) bytes of the tag's value, or nothing.
template <typename T>
std::optional<T> readTag(const MetaSource &src, uint64_t requestId, uint32_t tagId, uint32_t type) {
  size_t size = 0;
  const void *p = LumoNodeUtils::GetMetaData(requestId, tagId, type, src.iface, src.session, &size);
  if (p == nullptr || size < sizeof(T)) return std::nullopt;
  T v;
  memcpy(&v, p, sizeof v);
  return v;
}

// The value as the Android enumeration stored in one byte, widened.
inline std::optional<int32_t> readEnumTag(const MetaSource &src, uint64_t requestId, uint32_t tagId, uint32_t type) {
  std::optional<uint8_t> v = readTag<uint8_t>(src, requestId, tagId, type);
  if (!v) return std::nullopt;
  return static_cast<int32_t>(*v);
}

// The id of section.tag, 0 when the pipeline does not know it.
inline uint32_t vendorTagId(const MetaSource &src, const char *section, const char *tag) {
  uint32_t id = 0;
  if (LumoNodeUtils::GetVendorTagId(src.iface, section, tag, &id) != LumoResultSuccess) return 0;
  return id;
}

}  // namespace KvoxCameraAlgo
