// Camera pipeline node interface (stand-in): the structures through which
// the pipeline drives a node plug-in, the services it lends the node, the
// node utilities `LumoNodeUtils` and the pipeline's log sink `LumoLog`.
//
// Every structure the pipeline hands a node starts with its size in bytes;
// nodes compare it with the size they need before reading further.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef int32_t LumoResult;
enum : LumoResult {
  LumoResultSuccess = 0,
  LumoResultEFailed = 1,  // structure smaller than expected, or failure
  LumoResultEUnsupported = 2,
  LumoResultEInvalidPointer = 5,
};

// Metadata kinds of `LumoNodeUtils::GetMetaData` and of the get slot.
enum : uint32_t {
  LumoMetadataStatic = 1,   // the camera's static characteristics
  LumoMetadataDynamic = 2,  // per-request metadata
};
// ORed into a tag id: the same tag in the request's input metadata.
constexpr uint32_t LumoInputMetadataMask = 0x08000000;
// ORed into a tag id: the tag in the session's use-case metadata.
constexpr uint32_t LumoUsecaseMetadataMask = 0x20000000;

// Image formats the pipeline hands nodes.
enum : uint32_t {
  LumoFormatJpeg = 0,
  LumoFormatY8 = 1,
  LumoFormatY16 = 2,
  LumoFormatYUV420NV12 = 3,  // semi-planar 4:2:0, chroma pairs Cb Cr
  LumoFormatYUV420NV21 = 4,  // semi-planar 4:2:0, chroma pairs Cr Cb
};

constexpr uint32_t LumoMaxPlanes = 3;

// Geometry of one plane: width and height in samples of the plane, stride
// and slice height in bytes and rows.
struct LumoPlaneLayout {
  uint32_t width;
  uint32_t height;
  uint32_t planeStride;
  uint32_t sliceHeight;
};

struct LumoImageFormat {
  uint32_t format;
  uint32_t width;
  uint32_t height;
  LumoPlaneLayout planes[LumoMaxPlanes];
};

// An image buffer. Plane 0 is luma, plane 1 the interleaved chroma of the
// semi-planar formats; planeSize[i] bytes are addressable at pImageAddrs[i].
struct LumoNodeBuffer {
  uint32_t size;
  LumoImageFormat format;
  uint32_t numberOfPlanes;
  uint64_t planeSize[LumoMaxPlanes];
  uint8_t *pImageAddrs[LumoMaxPlanes];
  int32_t fd;
};

// ---- Requests of the pipeline to the node ---------------------------------

struct LumoNodeCapsInfo {
  uint32_t size;
  uint32_t caps;
};

struct LumoNodeProperty {
  uint32_t id;
  const char *pValue;
};

struct LumoNodeCreateInfo {
  uint32_t size;
  uint32_t nodeId;
  void *hLumoSession;
  uint32_t nodeCaps;
  uint32_t nodeFlags;  // read and written by the node
  uint32_t nodeInstanceId;
  uint32_t nodePropertyCount;
  const LumoNodeProperty *pNodeProperties;
  void *hNodeSession;  // the created node, written by the node
  const char *pNodeName;
  uint64_t reserved[2];
};

// Node flags (create request).
constexpr uint32_t LumoNodeFlagRealTime = 0x2;
constexpr uint32_t LumoNodeFlagBypassable = 0x8;
constexpr uint32_t LumoNodeFlagDelayedNotify = 0x40;

struct LumoNodeDestroyInfo {
  uint32_t size;
  void *hNodeSession;
};

struct LumoBufferRequirement {
  uint32_t minWidth;
  uint32_t minHeight;
  uint32_t maxWidth;
  uint32_t maxHeight;
  uint32_t optimalWidth;
  uint32_t optimalHeight;
};

// One output port's options (80 bytes); `flags` bit 1 marks a port whose
// output the pipeline takes from elsewhere, so the node leaves it alone.
struct LumoNodeOutputPortOptions {
  uint32_t outputPortId;
  uint32_t numFormats;
  LumoBufferRequirement requirement;
  uint32_t formats[8];
  uint32_t planeAlignment;
  uint32_t reserved[2];
  uint32_t flags;
};
constexpr uint32_t LumoOutputPortFlagSkip = 0x2;

struct LumoNodeInputPortOptions {
  uint32_t inputPortId;
  LumoBufferRequirement requirement;
};

struct LumoNodeQueryBufferInfo {
  uint32_t size;
  void *hNodeSession;
  uint32_t numOutputPorts;
  LumoNodeOutputPortOptions *pOutputPortOptions;
  uint32_t numInputPorts;
  LumoNodeInputPortOptions *pInputPortOptions;  // filled by the negotiation
};

struct LumoNodeBufferFormat {
  uint32_t width;
  uint32_t height;
  uint32_t format;
};

struct LumoNodeSetBufferPropertiesInfo {
  uint32_t size;
  void *hNodeSession;
  const LumoNodeBufferFormat *pFormat;
  uint32_t portId;
  uint32_t bufferType;
};

constexpr uint32_t LumoMaxDependencies = 32;

// Dependencies a node reports back: the pipeline calls the node again with
// the same request once the listed tags are available.
struct LumoNodeDependencyInfo {
  uint32_t size;
  uint32_t count;
  uint32_t properties[LumoMaxDependencies];
  uint64_t offsets[LumoMaxDependencies];
  void *hLumoSession;
  uint32_t inputBufferFenceCount;
  uint32_t reserved0;
  void *pInputBufferFence[48];
  uint32_t satisfySequentialExecution;  // byte 792
  uint32_t inputBufferFenceIds[118];
  uint32_t hasPropertyDependency;  // byte 1268
  uint32_t reserved1;
};

struct LumoNodeBypassInfo {
  uint32_t outputPortIndex;
  uint32_t isBypassNeeded;
  uint32_t selectedInputPortIndex;
};

struct LumoNodeProcessRequestInfo {
  uint32_t size;
  void *hNodeSession;
  uint64_t frameNum;
  LumoNodeDependencyInfo *pDependency;
  uint32_t inputNum;
  LumoNodeBuffer **phInputBuffer;
  uint32_t outputNum;
  LumoNodeBuffer **phOutputBuffer;
  LumoNodeBypassInfo *pBypassData;
  uint32_t processSequenceId;
  uint32_t reserved0;
  void *pPrivData;
  uint64_t reserved1;
};

struct LumoNodeFlushRequestInfo {
  uint32_t size;
  void *hNodeSession;
  uint64_t frameNum;
};

struct LumoNodeResponseInfo {
  uint32_t size;
  void *hLumoSession;
  uint64_t responseTimeInMillisec;
};

// ---- Vendor tags -----------------------------------------------------------

enum : uint32_t {
  LumoTagTypeByte = 0,
  LumoTagTypeInt32 = 1,
  LumoTagTypeFloat = 2,
  LumoTagTypeInt64 = 3,
  LumoTagTypeDouble = 4,
};

struct LumoVendorTagData {
  const char *pTagName;
  uint32_t type;
  uint32_t count;
};

struct LumoVendorTagSectionData {
  const char *pSectionName;
  uint32_t firstTagId;  // offset of the first tag within the section
  uint32_t numTags;
  const LumoVendorTagData *pTagData;
};

struct LumoVendorTagInfo {
  const LumoVendorTagSectionData *pVendorTagDataArray;
  uint32_t numSections;
};

struct LumoQueryVendorTag {
  uint32_t size;
  const LumoVendorTagInfo *pVendorTagInfo;  // written by the node
};

// Vendor-tag look-up record (24 bytes). A null tag name asks for the base id
// of the section.
struct LumoVendorTagBaseInfo {
  uint32_t size;
  uint32_t vendorTagBase;  // written: the tag id
  const char *pComponentName;
  const char *pTagName;
};

// ---- Services of the pipeline ---------------------------------------------

struct LumoMetadataQuery {
  uint32_t size;
  void *hLumoSession;
  uint64_t requestId;
  uint32_t tagId;  // may carry LumoInputMetadataMask or LumoUsecaseMetadataMask
  uint32_t metadataType;
  void *pData;      // written: the value, or null
  size_t dataSize;  // written: bytes at pData
};

struct LumoTagValue {
  const void *pData;
  uint32_t count;     // values
  uint32_t byteSize;  // bytes at pData
};

// Publication record (48 bytes): makes the values part of the request's
// output metadata.
struct LumoMetadataPublication {
  uint32_t size;
  void *hLumoSession;
  uint32_t tagCount;
  uint64_t requestId;
  const uint32_t *pTagIds;
  const LumoTagValue *pValues;
};

struct LumoFlushStatus {
  uint32_t size;
  uint32_t flushInProgress;
  uint64_t lastFlushedRequestId;
};

struct LumoCameraIdInfo {
  uint32_t size;
  uint32_t cameraId;
  uint32_t reserved;
};

typedef LumoResult (*PFNLUMOGETMETADATA)(LumoMetadataQuery *query);
typedef LumoResult (*PFNLUMOSETMETADATA)(const LumoMetadataPublication *publication);
typedef LumoResult (*PFNLUMOGETVENDORTAGBASE)(LumoVendorTagBaseInfo *info);
typedef LumoResult (*PFNLUMOCACHEOPS)(LumoNodeBuffer *buffer, uint32_t invalidate, uint32_t clean);
typedef LumoResult (*PFNLUMOGETFLUSHSTATUS)(void *hLumoSession, LumoFlushStatus *status);
typedef LumoResult (*PFNLUMOGETCAMERAID)(void *hLumoSession, LumoCameraIdInfo *info);

// The services the pipeline lends a node; pGetCameraId may be null.
struct LumoNodeInterface {
  uint32_t size;
  uint32_t majorVersion;
  uint32_t minorVersion;
  PFNLUMOGETMETADATA pGetMetadata;
  PFNLUMOSETMETADATA pSetMetadata;
  PFNLUMOGETVENDORTAGBASE pGetVendorTagBase;
  PFNLUMOCACHEOPS pCacheOps;
  PFNLUMOGETFLUSHSTATUS pGetFlushStatus;
  PFNLUMOGETCAMERAID pGetCameraId;
};

// ---- The node's callback table ---------------------------------------------

typedef LumoResult (*PFNLUMONODECALLBACK)(void *request);
typedef void (*PFNLUMONODEENTRY)(struct LumoNodeCallbacks *callbacks);

// Filled in place by the node's entry; slots 9 to 14 belong to the pipeline.
struct LumoNodeCallbacks {
  uint32_t size;
  uint32_t majorVersion;
  uint32_t minorVersion;
  PFNLUMONODECALLBACK pGetCapabilities;       // 1
  PFNLUMONODECALLBACK pQueryVendorTag;        // 2
  PFNLUMONODECALLBACK pCreate;                // 3
  PFNLUMONODECALLBACK pDestroy;               // 4
  PFNLUMONODECALLBACK pQueryBufferInfo;       // 5
  PFNLUMONODECALLBACK pSetBufferInfo;         // 6
  PFNLUMONODECALLBACK pProcessRequest;        // 7
  PFNLUMONODECALLBACK pSetNodeInterface;      // 8
  void *pPipelineSlots[6];                    // 9 to 14
  PFNLUMONODECALLBACK pFlushRequest;          // 15
  PFNLUMONODECALLBACK pGetFlushResponseTime;  // 16
  void *pPipelineReserved;                    // 17, the pipeline's
};

// ---- Node utilities ----------------------------------------------------------

class LumoNodeUtils {
 public:
  // Keeps a copy of the pipeline's interface in `copy` and stores the base id
  // of the component's own vendor-tag section in `base` (left unchanged when
  // the pipeline does not know the section). Returns 0, 1 when the interface
  // is too small, 5 for a null argument.
  static LumoResult SetNodeInterface(const LumoNodeInterface *iface, const char *component, LumoNodeInterface *copy,
                                     uint32_t *base);
  // Answers a vendor-tag query with the node's table: 0, 1 when the query is
  // too small, 5 for a null argument.
  static LumoResult QueryVendorTag(LumoQueryVendorTag *query, const LumoVendorTagInfo *table);
  // Looks up the id of section.tag; 0 on success (id written), otherwise the
  // pipeline's result or 5 for a null argument (id unchanged).
  static LumoResult GetVendorTagId(const LumoNodeInterface *iface, const char *section, const char *tag, uint32_t *id);
  // The value of a tag (type LumoMetadataStatic or LumoMetadataDynamic), or
  // null when absent; dataSize, when given, receives its byte count (0 when
  // absent).
  static void *GetMetaData(uint64_t requestId, uint32_t tagId, uint32_t type, const LumoNodeInterface *iface,
                           void *hLumoSession, size_t *dataSize = nullptr);
  // Publishes tagCount tags in one call; the pipeline's result, or 5 for a
  // missing interface.
  static LumoResult PublishMetaData(const LumoNodeInterface *iface, void *hLumoSession, uint64_t requestId,
                                    uint32_t tagCount, const uint32_t *tagIds, const LumoTagValue *values);
  // Fills the input port requirement from what the output ports accept: the
  // largest minimum, the smallest maximum and the first port's optimum.
  // 0, 1 for a query too small or without input port records, 5 for null.
  static LumoResult DefaultBufferNegotiation(LumoNodeQueryBufferInfo *query);
  static void SleepMicroseconds(uint32_t microseconds);
};

// The pipeline's log sink.
class LumoLog {
 public:
  static void LogSystem(const char *level, const char *group, const char *file, const char *function, int line,
                        const char *format, ...) __attribute__((format(printf, 6, 7)));
};

#if UINTPTR_MAX == UINT64_MAX
// The byte layout nodes check sizes and offsets against (64-bit pipelines).
static_assert(sizeof(LumoNodeCreateInfo) == 72);
static_assert(sizeof(LumoNodeDestroyInfo) == 16);
static_assert(sizeof(LumoNodeQueryBufferInfo) == 48);
static_assert(sizeof(LumoNodeOutputPortOptions) == 80 && offsetof(LumoNodeOutputPortOptions, flags) == 76);
static_assert(sizeof(LumoNodeSetBufferPropertiesInfo) == 32);
static_assert(sizeof(LumoNodeProcessRequestInfo) == 96);
static_assert(sizeof(LumoNodeFlushRequestInfo) == 24);
static_assert(sizeof(LumoNodeResponseInfo) == 24);
static_assert(sizeof(LumoNodeProperty) == 16);
static_assert(sizeof(LumoNodeBypassInfo) == 12);
static_assert(sizeof(LumoVendorTagBaseInfo) == 24);
static_assert(sizeof(LumoMetadataPublication) == 48);
static_assert(sizeof(LumoNodeCallbacks) == 152);
static_assert(offsetof(LumoNodeDependencyInfo, satisfySequentialExecution) == 792);
static_assert(offsetof(LumoNodeDependencyInfo, hasPropertyDependency) == 1268);
#endif
