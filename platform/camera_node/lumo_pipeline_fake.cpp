// A camera pipeline served from memory, for tests that drive a node.
#include <lumo_node_interface.h>
#include <lumo_node_test_hooks.h>
#include <string.h>

#include <map>
#include <mutex>
#include <tuple>

namespace {

using MetaKey = std::tuple<uint32_t, uint32_t, uint64_t>;  // type, tag id with masks, request id

struct Pipeline {
  std::mutex mutex;
  std::map<std::pair<std::string, std::string>, uint32_t> tags;  // tag "" is the section base
  uint32_t nextSection = 0;
  std::map<MetaKey, std::vector<uint8_t>> values;
  std::vector<lumo_node_test::Publication> publications;
  std::vector<lumo_node_test::CacheCall> cacheCalls;
  LumoFlushStatus flush = {sizeof(LumoFlushStatus), 0, 0};
  LumoResult cameraIdResult = LumoResultSuccess;
  uint32_t cameraId = 0;
};

Pipeline &pipeline() {
  static Pipeline p;
  return p;
}

char g_sessionToken;  // the session handle is its address

constexpr uint32_t kVendorBase = 0x80000000;

LumoResult getMetadata(LumoMetadataQuery *q) {
  if (q == nullptr || q->size < sizeof *q) return LumoResultEInvalidPointer;
  Pipeline &p = pipeline();
  std::lock_guard<std::mutex> lock(p.mutex);
  q->pData = nullptr;
  q->dataSize = 0;
  auto it = p.values.find({q->metadataType, q->tagId, q->requestId});
  if (it == p.values.end()) return LumoResultSuccess;
  q->pData = it->second.data();
  q->dataSize = it->second.size();
  return LumoResultSuccess;
}

LumoResult setMetadata(const LumoMetadataPublication *pub) {
  if (pub == nullptr || pub->size < sizeof *pub ||
      (pub->tagCount != 0 && (pub->pTagIds == nullptr || pub->pValues == nullptr)))
    return LumoResultEInvalidPointer;
  Pipeline &p = pipeline();
  std::lock_guard<std::mutex> lock(p.mutex);
  for (uint32_t i = 0; i < pub->tagCount; ++i) {
    const LumoTagValue &v = pub->pValues[i];
    const uint8_t *b = static_cast<const uint8_t *>(v.pData);
    p.publications.push_back({pub->requestId, pub->pTagIds[i], v.count,
                              b != nullptr ? std::vector<uint8_t>(b, b + v.byteSize) : std::vector<uint8_t>()});
  }
  return LumoResultSuccess;
}

LumoResult getVendorTagBase(LumoVendorTagBaseInfo *info) {
  if (info == nullptr || info->size < sizeof *info || info->pComponentName == nullptr) return LumoResultEInvalidPointer;
  Pipeline &p = pipeline();
  std::lock_guard<std::mutex> lock(p.mutex);
  auto it = p.tags.find({info->pComponentName, info->pTagName != nullptr ? info->pTagName : ""});
  if (it == p.tags.end()) return LumoResultEFailed;
  info->vendorTagBase = it->second;
  return LumoResultSuccess;
}

LumoResult cacheOps(LumoNodeBuffer *buffer, uint32_t invalidate, uint32_t clean) {
  Pipeline &p = pipeline();
  std::lock_guard<std::mutex> lock(p.mutex);
  p.cacheCalls.push_back({buffer, invalidate, clean});
  return LumoResultSuccess;
}

LumoResult getFlushStatus(void *session, LumoFlushStatus *status) {
  if (status == nullptr) return LumoResultEInvalidPointer;
  Pipeline &p = pipeline();
  std::lock_guard<std::mutex> lock(p.mutex);
  *status = p.flush;
  return LumoResultSuccess;
}

LumoResult getCameraId(void *session, LumoCameraIdInfo *info) {
  if (info == nullptr) return LumoResultEInvalidPointer;
  Pipeline &p = pipeline();
  std::lock_guard<std::mutex> lock(p.mutex);
  if (p.cameraIdResult == LumoResultSuccess) info->cameraId = p.cameraId;
  return p.cameraIdResult;
}

LumoNodeInterface g_interface = {
    sizeof(LumoNodeInterface), 0, 0, getMetadata, setMetadata, getVendorTagBase, cacheOps, getFlushStatus, getCameraId};

}  // namespace

namespace lumo_node_test {

void reset() {
  Pipeline &p = pipeline();
  std::lock_guard<std::mutex> lock(p.mutex);
  p.tags.clear();
  p.nextSection = 0;
  p.values.clear();
  p.publications.clear();
  p.cacheCalls.clear();
  p.flush = {sizeof(LumoFlushStatus), 0, 0};
  p.cameraIdResult = LumoResultSuccess;
  p.cameraId = 0;
  g_interface.pGetCameraId = getCameraId;
}

const LumoNodeInterface *pipelineInterface() { return &g_interface; }
void *session() { return &g_sessionToken; }

uint32_t addVendorSection(const std::string &section, uint32_t numTags) {
  Pipeline &p = pipeline();
  std::lock_guard<std::mutex> lock(p.mutex);
  auto it = p.tags.find({section, ""});
  if (it != p.tags.end()) return it->second;
  uint32_t base = kVendorBase + (++p.nextSection << 16);
  p.tags[{section, ""}] = base;
  return base;
}

uint32_t addVendorTag(const std::string &section, const std::string &tag) {
  uint32_t base = addVendorSection(section, 0);
  Pipeline &p = pipeline();
  std::lock_guard<std::mutex> lock(p.mutex);
  auto it = p.tags.find({section, tag});
  if (it != p.tags.end()) return it->second;
  uint32_t n = 0;
  for (const auto &t : p.tags)
    if (t.first.first == section && !t.first.second.empty()) ++n;
  return p.tags[{section, tag}] = base + n;
}

void removeVendorTag(const std::string &section, const std::string &tag) {
  Pipeline &p = pipeline();
  std::lock_guard<std::mutex> lock(p.mutex);
  p.tags.erase({section, tag});
}

std::optional<uint32_t> vendorTagId(const std::string &section, const std::string &tag) {
  Pipeline &p = pipeline();
  std::lock_guard<std::mutex> lock(p.mutex);
  auto it = p.tags.find({section, tag});
  if (it == p.tags.end()) return std::nullopt;
  return it->second;
}

void setMetadata(uint32_t type, uint32_t tagId, uint64_t requestId, const void *data, size_t size) {
  Pipeline &p = pipeline();
  std::lock_guard<std::mutex> lock(p.mutex);
  const uint8_t *b = static_cast<const uint8_t *>(data);
  p.values[{type, tagId, requestId}] = std::vector<uint8_t>(b, b + size);
}

void clearMetadata(uint32_t type, uint32_t tagId, uint64_t requestId) {
  Pipeline &p = pipeline();
  std::lock_guard<std::mutex> lock(p.mutex);
  p.values.erase({type, tagId, requestId});
}

std::optional<std::vector<uint8_t>> metadata(uint32_t type, uint32_t tagId, uint64_t requestId) {
  Pipeline &p = pipeline();
  std::lock_guard<std::mutex> lock(p.mutex);
  auto it = p.values.find({type, tagId, requestId});
  if (it == p.values.end()) return std::nullopt;
  return it->second;
}

std::vector<Publication> publications() {
  Pipeline &p = pipeline();
  std::lock_guard<std::mutex> lock(p.mutex);
  return p.publications;
}

std::vector<CacheCall> cacheCalls() {
  Pipeline &p = pipeline();
  std::lock_guard<std::mutex> lock(p.mutex);
  return p.cacheCalls;
}

void setFlushStatus(bool inProgress, uint64_t lastFlushedRequestId) {
  Pipeline &p = pipeline();
  std::lock_guard<std::mutex> lock(p.mutex);
  p.flush.flushInProgress = inProgress ? 1 : 0;
  p.flush.lastFlushedRequestId = lastFlushedRequestId;
}

void setCameraIdQuery(bool present, LumoResult result, uint32_t cameraId) {
  Pipeline &p = pipeline();
  std::lock_guard<std::mutex> lock(p.mutex);
  p.cameraIdResult = result;
  p.cameraId = cameraId;
  g_interface.pGetCameraId = present ? getCameraId : nullptr;
}

}  // namespace lumo_node_test
