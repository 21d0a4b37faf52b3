// The IFD objects of the EXIF data: entries, their values, and the
// bookkeeping of the segment size.
#include <string.h>

#include "fen_check.h"
#include "jpeg/fen_exif.h"

namespace {

constexpr fen_Uint32 kUnsetOffset = 0xFFFFFFFFu;

void resetEntry(fen_ExifData *e, fen_Exif *owner) {
  e->tag = 0;
  e->type = FEN_EXIF_UNDEFINED;
  e->offset = kUnsetOffset;
  e->count = 0;
  e->len = 0;
  e->data = nullptr;
  e->owner = owner;
}

// An IFD's `bytes` are 12 per entry in use, counted as entries come into
// use and leave it (add, del), and the values that are not inline, counted
// as values are made and released. An entry of tag 0, type UNDEFINED and
// no value looks like a free slot but is written like any other.
constexpr fen_Uint32 kEntryBytes = 12;
fen_Uint32 valueShare(const fen_ExifData *e) { return e->len > 4 ? e->len : 0; }

// Releases the entry's value; whether it is in use does not change.
void releaseEntry(fen_ExifData *e) {
  fen_Exif *ifd = e->owner;
  if (ifd != nullptr) {
    ifd->bytes -= valueShare(e);
    ifd->total -= e->len;
  }
  if (e->data != nullptr && ifd != nullptr) fen_Heap2_free(ifd->heap, e->data);
  resetEntry(e, ifd);
}

bool hasEntries(const fen_Exif *ifd) { return ifd != nullptr && ifd->count > 0; }
bool isFull(const fen_Exif *ifd) { return ifd->count >= ifd->capacity; }
bool lacks(const fen_Exif *ifd, fen_Int32 tag) { return fen_Exif_find(ifd, tag) == ifd->count; }

// A pointer entry that setEntry adds: its IFD and tag.
struct Link {
  int ifd;
  fen_Int32 tag;
};

// The pointer entries an entry in IFD index needs and does not have yet.
int missingLinks(fen_Exif *const *ifds, fen_Int32 index, Link *out) {
  int n = 0;
  if (index == FEN_EXIF_IFD_INTEROP && lacks(ifds[FEN_EXIF_IFD_EXIF], FEN_EXIF_TAG_INTEROP_IFD))
    out[n++] = {FEN_EXIF_IFD_EXIF, FEN_EXIF_TAG_INTEROP_IFD};
  if ((index == FEN_EXIF_IFD_INTEROP || index == FEN_EXIF_IFD_EXIF) && lacks(ifds[0], FEN_EXIF_TAG_EXIF_IFD))
    out[n++] = {FEN_EXIF_IFD_0TH, FEN_EXIF_TAG_EXIF_IFD};
  if (index == FEN_EXIF_IFD_GPS && lacks(ifds[0], FEN_EXIF_TAG_GPS_IFD)) out[n++] = {FEN_EXIF_IFD_0TH, FEN_EXIF_TAG_GPS_IFD};
  return n;
}

// Appends an entry of count components copied from src (when not NULL).
fen_Result append(fen_Exif *ifd, fen_Int32 tag, fen_Uint32 type, const void *src, fen_Int32 count) {
  fen_Result ret = fen_Exif_add(ifd);
  if (FEN_IS_ERROR(ret)) return ret;
  fen_ExifData *e = &ifd->items[ifd->count - 1];
  ret = fen_ExifData_init(e, tag, type, count);
  if (FEN_IS_ERROR(ret)) {
    fen_Exif_del(ifd, ifd->count - 1, ifd->count);
    return ret;
  }
  if (src != nullptr && e->len > 0) memcpy(e->data, src, e->len);
  return FEN_OK;
}

}  // namespace

extern "C" {

fen_Uint32 fen_ExifDataType_componentSize(fen_Uint32 type) {
  static const fen_Uint8 kSize[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
  return type < 13 ? kSize[type] : 0;
}

fen_Result fen_construct_Exif(fen_Exif *ifd, fen_Heap2 *heap) {
  FEN_REQUIRE(ifd != nullptr, FEN_ERROR_PARAM);
  memset(ifd, 0, sizeof *ifd);
  ifd->heap = heap;
  return FEN_OK;
}

fen_Result fen_destruct_Exif(fen_Exif *ifd) { return fen_Exif_init(ifd, 0, 0); }

fen_Result fen_Exif_init(fen_Exif *ifd, fen_Int32 id, fen_Int32 capacity) {
  FEN_REQUIRE(ifd != nullptr && capacity >= 0, FEN_ERROR_PARAM);
  for (fen_Int32 i = 0; i < ifd->capacity; ++i) releaseEntry(&ifd->items[i]);
  if (ifd->items != nullptr) fen_Heap2_free(ifd->heap, ifd->items);
  ifd->items = nullptr;
  ifd->id = id;
  ifd->count = 0;
  ifd->capacity = 0;
  ifd->total = 0;
  ifd->bytes = 0;
  if (capacity == 0) return FEN_OK;
  ifd->items = static_cast<fen_ExifData *>(fen_Heap2_malloc(ifd->heap, fen_Uint32(capacity) * sizeof(fen_ExifData)));
  FEN_REQUIRE(ifd->items != nullptr, FEN_ERROR_MALLOC);
  ifd->capacity = capacity;
  for (fen_Int32 i = 0; i < capacity; ++i) resetEntry(&ifd->items[i], ifd);
  return FEN_OK;
}

fen_Result fen_Exif_clear(fen_Exif *ifd) {
  FEN_REQUIRE(ifd != nullptr, FEN_ERROR_PARAM);
  for (fen_Int32 i = 0; i < ifd->capacity; ++i) releaseEntry(&ifd->items[i]);
  ifd->bytes -= kEntryBytes * fen_Uint32(ifd->count);
  ifd->count = 0;
  return FEN_OK;
}

fen_Result fen_Exif_add(fen_Exif *ifd) {
  FEN_REQUIRE(ifd != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(!isFull(ifd), FEN_ERROR_STATE);
  ++ifd->count;
  ifd->bytes += kEntryBytes;
  return FEN_OK;
}

fen_Int32 fen_Exif_find(const fen_Exif *ifd, fen_Int32 tag) {
  fen_Int32 i = 0;
  while (i < ifd->count && ifd->items[i].tag != tag) ++i;
  return i;
}

fen_Int32 fen_Exif_findExistence(const fen_Exif *ifd, fen_Int32 tag) {
  const fen_Int32 i = ifd != nullptr && ifd->count > 0 ? fen_Exif_find(ifd, tag) : 0;
  return ifd != nullptr && i < ifd->count ? i : fen_Int32(FEN_ERROR_NOTFOUND);
}

fen_Int32 fen_Exif_findLong(const fen_Exif *ifd, fen_Int32 tag) {
  fen_Int32 i = 0;
  for (; i < ifd->count; ++i) {
    const fen_ExifData *e = &ifd->items[i];
    if (e->tag == tag && (e->type == FEN_EXIF_LONG || e->type == FEN_EXIF_SLONG) && e->count == 1) break;
  }
  return i;
}

fen_Int32 fen_Exif_getOffset(const fen_Exif *ifd, fen_Int32 tag) {
  const fen_Int32 i = fen_Exif_findLong(ifd, tag);
  if (i == ifd->count) return -1;
  fen_Int32 v;
  memcpy(&v, ifd->items[i].data, 4);
  return v;
}

fen_Int32 fen_Exif_getOffsetAndDelPointerExif(fen_Exif *ifd, fen_Int32 tag) {
  const fen_Int32 v = fen_Exif_getOffset(ifd, tag);
  const fen_Int32 i = v == -1 ? fen_Exif_find(ifd, tag) : fen_Exif_findLong(ifd, tag);
  if (i < ifd->count) fen_Exif_del(ifd, i, i + 1);
  return v;
}

fen_Result fen_Exif_del(fen_Exif *ifd, fen_Int32 from, fen_Int32 to) {
  FEN_REQUIRE(ifd != nullptr && from >= 0, FEN_ERROR_PARAM);
  const fen_Int32 end = to < ifd->count ? to : ifd->count;
  if (from >= end) return FEN_OK;
  for (fen_Int32 i = from; i < end; ++i) releaseEntry(&ifd->items[i]);
  ifd->bytes -= kEntryBytes * fen_Uint32(end - from);
  memmove(&ifd->items[from], &ifd->items[end], size_t(ifd->count - end) * sizeof(fen_ExifData));
  for (fen_Int32 i = ifd->count - (end - from); i < ifd->count; ++i) resetEntry(&ifd->items[i], ifd);
  ifd->count -= end - from;
  return FEN_OK;
}

fen_Result fen_ExifData_init(fen_ExifData *e, fen_Int32 tag, fen_Uint32 type, fen_Int32 count) {
  FEN_REQUIRE(e != nullptr, FEN_ERROR_PARAM);
  releaseEntry(e);
  const fen_Uint32 size = fen_ExifDataType_componentSize(type);
  FEN_REQUIRE(size != 0 && count >= 0, FEN_ERROR_PARAM);
  if (tag == 0 && type == FEN_EXIF_UNDEFINED && count == 0) return FEN_OK;
  fen_Exif *ifd = e->owner;
  const uint64_t len = uint64_t(fen_Uint32(count)) * size;
  FEN_REQUIRE(len <= FEN_EXIF_SEGMENT_MAX && ifd->total + len <= FEN_EXIF_SEGMENT_MAX, FEN_ERROR_IO);
  void *data = nullptr;
  if (len > 0) {
    data = fen_Heap2_malloc(ifd->heap, fen_Uint32(len));
    FEN_REQUIRE(data != nullptr, FEN_ERROR_MALLOC);
    memset(data, 0, size_t(len));
  }
  e->tag = tag;
  e->type = type;
  e->count = len > 0 ? count : 0;
  e->len = fen_Uint32(len);
  e->data = data;
  ifd->total += e->len;
  ifd->bytes += valueShare(e);
  return FEN_OK;
}

fen_Uint32 fen_Exif_segmentLength(fen_Exif *const *ifds) {
  fen_Uint32 l = 22 + ifds[0]->bytes;
  for (int k = 1; k < FEN_EXIF_IFD_COUNT; ++k)
    if (hasEntries(ifds[k])) l += ifds[k]->bytes + 6;
  return l;
}

fen_Result fen_Exif_setEntry(fen_Exif *const *ifds, fen_Int32 index, fen_Uint32 type, fen_Int32 tag, const void *src,
                             fen_Int32 count) {
  FEN_REQUIRE(ifds != nullptr && index >= 0 && index < FEN_EXIF_IFD_COUNT, FEN_ERROR_PARAM);
  for (int k = 0; k < FEN_EXIF_IFD_COUNT; ++k) FEN_REQUIRE(ifds[k] != nullptr, FEN_ERROR_PARAM);
  const fen_Uint32 size = fen_ExifDataType_componentSize(type);
  FEN_REQUIRE(size != 0 && count >= 0, FEN_ERROR_PARAM);
  FEN_REQUIRE(src != nullptr || count == 0, FEN_ERROR_PARAM);
  // A tag is 16 bits in the file: a wider one would be written as another tag.
  FEN_REQUIRE(fen_Uint32(tag) <= 0xFFFF, FEN_ERROR_PARAM);
  fen_Exif *ifd = ifds[index];
  FEN_REQUIRE(!isFull(ifd), FEN_ERROR_PARAM);
  Link links[2];
  const int n = missingLinks(ifds, index, links);
  for (int i = 0; i < n; ++i) FEN_REQUIRE(!isFull(ifds[links[i].ifd]), FEN_ERROR_PARAM);
  const uint64_t len = uint64_t(fen_Uint32(count)) * size;
  uint64_t grown = uint64_t{fen_Exif_segmentLength(ifds)} + 12 + (len > 4 ? len : 0);
  if (index != 0 && !hasEntries(ifd)) grown += 6;
  for (int i = 0; i < n; ++i) grown += 12 + (links[i].ifd != 0 && !hasEntries(ifds[links[i].ifd]) ? 6 : 0);
  FEN_REQUIRE(grown <= FEN_EXIF_SEGMENT_MAX, FEN_ERROR_PARAM);

  fen_Int32 before[FEN_EXIF_IFD_COUNT];
  for (int k = 0; k < FEN_EXIF_IFD_COUNT; ++k) before[k] = ifds[k]->count;
  fen_Result ret = append(ifd, tag, type, src, count);
  for (int i = 0; i < n && !FEN_IS_ERROR(ret); ++i)
    ret = append(ifds[links[i].ifd], links[i].tag, FEN_EXIF_LONG, nullptr, 1);
  if (FEN_IS_ERROR(ret)) {
    for (int k = 0; k < FEN_EXIF_IFD_COUNT; ++k) fen_Exif_del(ifds[k], before[k], ifds[k]->count);
  }
  return ret;
}

fen_Result fen_Exif_setReEntry(fen_Exif *const *ifds, fen_Int32 index, fen_Uint32 type, fen_Int32 tag,
                               const void *src, fen_Int32 count) {
  FEN_REQUIRE(ifds != nullptr && index >= 0 && index < FEN_EXIF_IFD_COUNT, FEN_ERROR_PARAM);
  for (int k = 0; k < FEN_EXIF_IFD_COUNT; ++k) FEN_REQUIRE(ifds[k] != nullptr, FEN_ERROR_PARAM);
  fen_Exif *ifd = ifds[index];
  const fen_Int32 i = fen_Exif_find(ifd, tag);
  FEN_REQUIRE(i < ifd->count && count >= 0 && (src != nullptr || count == 0), FEN_ERROR_PARAM);
  const uint64_t len = uint64_t(fen_Uint32(count)) * fen_ExifDataType_componentSize(type);
  FEN_REQUIRE(uint64_t{fen_Exif_segmentLength(ifds)} + 12 + (len > 4 ? len : 0) <= FEN_EXIF_SEGMENT_MAX,
              FEN_ERROR_PARAM);
  fen_ExifData *e = &ifd->items[i];
  const fen_Result ret = fen_ExifData_init(e, tag, type, count);
  if (FEN_IS_ERROR(ret)) return ret;
  if (e->len > 0) memcpy(e->data, src, e->len);
  return FEN_OK;
}

}  // extern "C"
