// Test hooks of the camera pipeline stand-in: a pipeline served from memory
// (vendor tags, metadata, publications, cache calls, flush status, camera
// id) and a capture of the pipeline's log sink. One session at a time.
#pragma once

#include <lumo_node_interface.h>

#include <optional>
#include <string>
#include <vector>

namespace lumo_node_test {

// Forgets every tag, value, publication, cache call and log record; the
// flush status becomes idle and the camera-id query answers 0 with id 0.
void reset();
// The interface whose slots serve this pipeline, and its session handle.
const LumoNodeInterface *pipelineInterface();
void *session();

// Registers section.tag (or a whole section of numTags ids) and returns its
// id; registering again returns the same id.
uint32_t addVendorTag(const std::string &section, const std::string &tag);
uint32_t addVendorSection(const std::string &section, uint32_t numTags);
void removeVendorTag(const std::string &section, const std::string &tag);
std::optional<uint32_t> vendorTagId(const std::string &section, const std::string &tag);

// Metadata values by (type, tag id with its masks, request id).
void setMetadata(uint32_t type, uint32_t tagId, uint64_t requestId, const void *data, size_t size);
void clearMetadata(uint32_t type, uint32_t tagId, uint64_t requestId);
std::optional<std::vector<uint8_t>> metadata(uint32_t type, uint32_t tagId, uint64_t requestId);
template <typename T>
void setValue(uint32_t type, uint32_t tagId, uint64_t requestId, const T &value) {
  setMetadata(type, tagId, requestId, &value, sizeof value);
}

struct Publication {
  uint64_t requestId;
  uint32_t tagId;
  uint32_t count;
  std::vector<uint8_t> bytes;
};
std::vector<Publication> publications();

struct CacheCall {
  const LumoNodeBuffer *buffer;
  uint32_t invalidate;
  uint32_t clean;
};
std::vector<CacheCall> cacheCalls();

void setFlushStatus(bool inProgress, uint64_t lastFlushedRequestId);
// present false removes the camera-id slot from the interface.
void setCameraIdQuery(bool present, LumoResult result, uint32_t cameraId);

struct LogRecord {
  std::string level;
  std::string group;
  std::string file;
  std::string function;
  int line;
  std::string text;
};
// Starts (clearing earlier records) or stops keeping the log sink's records.
void captureLog(bool on);
std::vector<LogRecord> logRecords();

}  // namespace lumo_node_test
