// Node utilities of the camera pipeline stand-in.
#include <lumo_node_interface.h>
#include <string.h>
#include <time.h>

#include <algorithm>

LumoResult LumoNodeUtils::SetNodeInterface(const LumoNodeInterface *iface, const char *component,
                                           LumoNodeInterface *copy, uint32_t *base) {
  if (iface == nullptr || component == nullptr || copy == nullptr || base == nullptr) return LumoResultEInvalidPointer;
  if (iface->size < sizeof(LumoNodeInterface)) return LumoResultEFailed;
  *copy = *iface;
  uint32_t id = 0;
  if (GetVendorTagId(copy, component, nullptr, &id) == LumoResultSuccess) *base = id;
  return LumoResultSuccess;
}

LumoResult LumoNodeUtils::QueryVendorTag(LumoQueryVendorTag *query, const LumoVendorTagInfo *table) {
  if (query == nullptr || table == nullptr) return LumoResultEInvalidPointer;
  if (query->size < sizeof(LumoQueryVendorTag)) return LumoResultEFailed;
  query->pVendorTagInfo = table;
  return LumoResultSuccess;
}

LumoResult LumoNodeUtils::GetVendorTagId(const LumoNodeInterface *iface, const char *section, const char *tag,
                                         uint32_t *id) {
  if (iface == nullptr || iface->pGetVendorTagBase == nullptr || section == nullptr || id == nullptr)
    return LumoResultEInvalidPointer;
  LumoVendorTagBaseInfo info = {sizeof info, 0, section, tag};
  LumoResult r = iface->pGetVendorTagBase(&info);
  if (r == LumoResultSuccess) *id = info.vendorTagBase;
  return r;
}

void *LumoNodeUtils::GetMetaData(uint64_t requestId, uint32_t tagId, uint32_t type, const LumoNodeInterface *iface,
                                 void *hLumoSession, size_t *dataSize) {
  if (dataSize != nullptr) *dataSize = 0;
  if (iface == nullptr || iface->pGetMetadata == nullptr) return nullptr;
  LumoMetadataQuery q = {};
  q.size = sizeof q;
  q.hLumoSession = hLumoSession;
  q.requestId = requestId;
  q.tagId = tagId;
  q.metadataType = type;
  if (iface->pGetMetadata(&q) != LumoResultSuccess || q.pData == nullptr) return nullptr;
  if (dataSize != nullptr) *dataSize = q.dataSize;
  return q.pData;
}

LumoResult LumoNodeUtils::PublishMetaData(const LumoNodeInterface *iface, void *hLumoSession, uint64_t requestId,
                                          uint32_t tagCount, const uint32_t *tagIds, const LumoTagValue *values) {
  if (iface == nullptr || iface->pSetMetadata == nullptr) return LumoResultEInvalidPointer;
  LumoMetadataPublication p = {sizeof p, hLumoSession, tagCount, requestId, tagIds, values};
  return iface->pSetMetadata(&p);
}

LumoResult LumoNodeUtils::DefaultBufferNegotiation(LumoNodeQueryBufferInfo *query) {
  if (query == nullptr) return LumoResultEInvalidPointer;
  if (query->size < sizeof(LumoNodeQueryBufferInfo)) return LumoResultEFailed;
  if (query->numOutputPorts != 0 && query->pOutputPortOptions == nullptr) return LumoResultEInvalidPointer;
  if (query->numInputPorts == 0 || query->pInputPortOptions == nullptr) return LumoResultEFailed;
  LumoBufferRequirement r = {0, 0, UINT32_MAX, UINT32_MAX, 0, 0};
  for (uint32_t i = 0; i < query->numOutputPorts; ++i) {
    const LumoBufferRequirement &o = query->pOutputPortOptions[i].requirement;
    r.minWidth = std::max(r.minWidth, o.minWidth);
    r.minHeight = std::max(r.minHeight, o.minHeight);
    r.maxWidth = std::min(r.maxWidth, o.maxWidth);
    r.maxHeight = std::min(r.maxHeight, o.maxHeight);
    if (i == 0) {
      r.optimalWidth = o.optimalWidth;
      r.optimalHeight = o.optimalHeight;
    }
  }
  for (uint32_t i = 0; i < query->numInputPorts; ++i) query->pInputPortOptions[i].requirement = r;
  return LumoResultSuccess;
}

void LumoNodeUtils::SleepMicroseconds(uint32_t microseconds) {
  timespec ts = {static_cast<time_t>(microseconds / 1000000), static_cast<long>(microseconds % 1000000) * 1000};
  while (nanosleep(&ts, &ts) != 0) {
  }
}
