// The EXIF and application-segment calls: entries written into the encoded
// file (between setFunction(128) and start) and read from a decoded one.
#include "interface/fen_pressjet_engine.h"

namespace {

using Engine = fen_PressjetEngine;

constexpr fen_Int32 kJpegInterchangeFormat = 513;
constexpr fen_Int32 kJpegInterchangeFormatLength = 514;
constexpr fen_Int32 kMakerNote = 37500;
// The tags the engine writes itself; the first two only guard the integer setters.
constexpr fen_Int32 kManagedTags[] = {kJpegInterchangeFormat, kJpegInterchangeFormatLength, 34665, 34853, 40965,
                                      kMakerNote};
constexpr fen_Int32 kMaxThumbnailPixels = 320 * 240;

bool managed(fen_Int32 tag, fen_Int32 first) {
  for (fen_Int32 i = first; i < (fen_Int32)(sizeof(kManagedTags) / sizeof(kManagedTags[0])); ++i)
    if (kManagedTags[i] == tag) return true;
  return false;
}

// The engine of a writing call (state 2, function 128), or the refusal.
fen_Result writable(fennic_Pressjet *handle, Engine **e) {
  *e = fen_Pressjet_engine(handle);
  if (*e == NULL) return FEN_ERROR_PARAM;
  if ((*e)->state != FEN_PRESSJET_FUNCTION_SET || (*e)->function != FENNIC_PRESSJET_ENCODE_EXIF)
    return FEN_ERROR_STATE;
  return FEN_OK;
}

// The engine of a reading call (states 3 to 5, function 64), or the refusal.
fen_Result readable(fennic_Pressjet *handle, Engine **e) {
  *e = fen_Pressjet_engine(handle);
  if (*e == NULL) return FEN_ERROR_PARAM;
  if ((*e)->state < FEN_PRESSJET_DECODE_STARTED || (*e)->state > FEN_PRESSJET_DECODED ||
      (*e)->function != FENNIC_PRESSJET_DECODE_EXIF)
    return FEN_ERROR_STATE;
  return FEN_OK;
}

fen_Result setTag(fennic_Pressjet *handle, fen_Int32 ifd, fen_Int32 tag, const void *data, fen_Int32 count,
                  fen_Uint32 type) {
  Engine *e;
  const fen_Result r = writable(handle, &e);
  if (r != FEN_OK) return r;
  if (data == NULL || (fen_Uint32)ifd > 4 || count < 0) return FEN_ERROR_PARAM;
  // DOUBLE entries may carry 513 and 514: only the integer setters are guarded there.
  if (managed(tag, type == FEN_EXIF_DOUBLE ? 2 : 0)) return FEN_ERROR_PARAM;
  return fen_Exif_setEntry(e->exif_table, ifd, type, tag, data, count);
}

fen_Result getTag(fennic_Pressjet *handle, fen_Int32 ifd, fen_Int32 tag, const void **data, fen_Int32 *count,
                  fen_Uint32 type) {
  Engine *e;
  const fen_Result r = readable(handle, &e);
  if (r != FEN_OK) return r;
  if (data == NULL || count == NULL || (fen_Uint32)ifd > 4) return FEN_ERROR_PARAM;
  if (type == FEN_EXIF_SSHORT && managed(tag, 0)) return FEN_ERROR_PARAM;
  const fen_Int32 i = fen_Exif_findExistence(e->exif_table[ifd], tag);
  if (i < 0) return FEN_ERROR_NOTFOUND;
  const fen_ExifData *entry = &e->exif_table[ifd]->items[i];
  if (entry->type != type) return FEN_ERROR_PARAM;
  *data = entry->data;
  *count = entry->count;
  return FEN_OK;
}

// Asks for a thumbnail in box w x h (0 x 0: the letterboxed DCF one); the
// 1st IFD gets its place and length entries once.
fen_Result requestThumbnail(fennic_Pressjet *handle, fen_Int32 w, fen_Int32 h) {
  Engine *e;
  fen_Result r = writable(handle, &e);
  if (r != FEN_OK) return r;
  if (e->thumb_phase == FEN_PRESSJET_THUMB_NONE) {
    const fen_Uint32 zero = 0;
    r = fen_Exif_setEntry(e->exif_table, 4, FEN_EXIF_LONG, kJpegInterchangeFormat, &zero, 1);
    if (r == FEN_OK) r = fen_Exif_setEntry(e->exif_table, 4, FEN_EXIF_LONG, kJpegInterchangeFormatLength, &zero, 1);
    if (r != FEN_OK) return r;
  }
  e->thumb_phase = FEN_PRESSJET_THUMB_REQUESTED;
  e->thumb_box_width = w;
  e->thumb_box_height = h;
  return FEN_OK;
}

// The 0th IFD entries EXIF requires of a JPEG file, with their defaults.
struct RequiredTag {
  fen_Int32 tag;
  fen_Uint32 type;
  fen_Uint32 value[2];
};
constexpr RequiredTag kRequiredTags[] = {
    {282, FEN_EXIF_RATIONAL, {72, 1}},  // XResolution
    {283, FEN_EXIF_RATIONAL, {72, 1}},  // YResolution
    {296, FEN_EXIF_SHORT, {2, 0}},      // ResolutionUnit: inch
    {531, FEN_EXIF_SHORT, {1, 0}},      // YCbCrPositioning: centred
};

}  // namespace

fen_Result fen_Pressjet_addRequiredTags(fen_PressjetEngine *e) {
  fen_Exif *ifd0 = e->exif_table[FEN_EXIF_IFD_0TH];
  for (const RequiredTag &t : kRequiredTags) {
    if (fen_Exif_findExistence(ifd0, t.tag) >= 0) continue;
    const fen_Uint16 short_value = (fen_Uint16)t.value[0];
    const void *data = t.type == FEN_EXIF_SHORT ? (const void *)&short_value : (const void *)t.value;
    const fen_Result ret = fen_Exif_setEntry(e->exif_table, FEN_EXIF_IFD_0TH, t.type, t.tag, data, 1);
    if (ret != FEN_OK) return ret;
  }
  // TIFF readers expect ascending tags; the entries keep their values.
  for (fen_Int32 i = 1; i < ifd0->count; ++i)
    for (fen_Int32 j = i; j > 0 && ifd0->items[j - 1].tag > ifd0->items[j].tag; --j) {
      const fen_ExifData swap = ifd0->items[j - 1];
      ifd0->items[j - 1] = ifd0->items[j];
      ifd0->items[j] = swap;
    }
  return FEN_OK;
}

#define FEN_PRESSJET_EXIF_DEFINE_(suffix, type, code)                                                          \
  fen_Result fennic_Pressjet_setExifTag##suffix(fennic_Pressjet *handle, fen_Int32 ifd, fen_Int32 tag,         \
                                                const type *data, fen_Int32 count) {                         \
    return setTag(handle, ifd, tag, data, count, code);                                                      \
  }                                                                                                          \
  fen_Result fennic_Pressjet_getExifTag##suffix(fennic_Pressjet *handle, fen_Int32 ifd, fen_Int32 tag,         \
                                                const type **data, fen_Int32 *count) {                       \
    return getTag(handle, ifd, tag, reinterpret_cast<const void **>(data), count, code);                     \
  }
FENNIC_PRESSJET_EXIF_TYPES(FEN_PRESSJET_EXIF_DEFINE_)
#undef FEN_PRESSJET_EXIF_DEFINE_

fen_Result fennic_Pressjet_setTiffEndian(fennic_Pressjet *handle, fen_Int32 byte_order) {
  Engine *e;
  const fen_Result r = writable(handle, &e);
  if (r != FEN_OK) return r;
  if (byte_order != 0 && byte_order != 1) return FEN_ERROR_PARAM;
  e->tiff_big_endian = byte_order;
  e->enc.tiff_big_endian = byte_order;
  return FEN_OK;
}

fen_Result fennic_Pressjet_getTiffEndian(fennic_Pressjet *handle, fen_Int32 *byte_order) {
  Engine *e;
  const fen_Result r = readable(handle, &e);
  if (r != FEN_OK) return r;
  if (byte_order == NULL) return FEN_ERROR_PARAM;
  *byte_order = e->dec.big_endian;  // the decoded file's, not the setting of an encode
  return FEN_OK;
}

fen_Result fennic_Pressjet_setDcfThumbnail(fennic_Pressjet *handle) { return requestThumbnail(handle, 0, 0); }

fen_Result fennic_Pressjet_setExifThumbnail(fennic_Pressjet *handle, fen_Int32 width, fen_Int32 height) {
  Engine *e;
  const fen_Result r = writable(handle, &e);
  if (r != FEN_OK) return r;
  if (width < 4 || height < 4 || (fen_Int64)width * height > kMaxThumbnailPixels) return FEN_ERROR_PARAM;
  return requestThumbnail(handle, width, height);
}

fen_Result fennic_Pressjet_setExifMakernote(fennic_Pressjet *handle) {
  Engine *e;
  fen_Result r = writable(handle, &e);
  if (r != FEN_OK) return r;
  // Once requested, the placeholder is in place: a second request adds nothing.
  if (e->makernote_requested) return FEN_OK;
  const fen_Uint8 placeholder = 0;
  r = fen_Exif_setEntry(e->exif_table, 1, FEN_EXIF_UNDEFINED, kMakerNote, &placeholder, 1);
  if (r == FEN_OK) e->makernote_requested = 1;
  return r;
}

fen_Result fennic_Pressjet_setAppSegment(fennic_Pressjet *handle, fen_Int32 count) {
  Engine *e = fen_Pressjet_engine(handle);
  if (e == NULL || count < 0) return FEN_ERROR_PARAM;
  if (e->state != FEN_PRESSJET_FUNCTION_SET ||
      (e->function != FENNIC_PRESSJET_ENCODE && e->function != FENNIC_PRESSJET_ENCODE_EXIF))
    return FEN_ERROR_STATE;
  e->app_count = count;
  return FEN_OK;
}

fen_Result fennic_Pressjet_getExifTagCount(fennic_Pressjet *handle, fen_Int32 ifd, fen_Int32 *count) {
  Engine *e;
  const fen_Result r = readable(handle, &e);
  if (r != FEN_OK) return r;
  if (count == NULL || (fen_Uint32)ifd > 4) return FEN_ERROR_PARAM;
  *count = e->exif_table[ifd]->count;
  return FEN_OK;
}

fen_Result fennic_Pressjet_getExifTagsInfo(fennic_Pressjet *handle, fen_Int32 ifd, fennic_ExifTagInfo *info,
                                           fen_Int32 capacity) {
  Engine *e;
  const fen_Result r = readable(handle, &e);
  if (r != FEN_OK) return r;
  if (info == NULL || capacity == 0 || (fen_Uint32)ifd > 4) return FEN_ERROR_PARAM;
  const fen_Exif *x = e->exif_table[ifd];
  for (fen_Int32 i = 0; i < x->count && i < capacity; ++i)
    info[i] = fennic_ExifTagInfo{(fen_Uint16)x->items[i].tag, (fen_Int32)x->items[i].type, x->items[i].count,
                                 (fen_Int32)x->items[i].len};
  return FEN_OK;
}

namespace {

// The engine of an application-segment read: state 3, functions 1 and 64.
Engine *segmentReader(fennic_Pressjet *handle, fen_Result *r) {
  Engine *e = fen_Pressjet_engine(handle);
  *r = e == NULL ? FEN_ERROR_PARAM : FEN_OK;
  if (e != NULL && (e->state != FEN_PRESSJET_DECODE_STARTED ||
                    (e->function != FENNIC_PRESSJET_DECODE && e->function != FENNIC_PRESSJET_DECODE_EXIF)))
    *r = FEN_ERROR_STATE;
  return *r == FEN_OK ? e : NULL;
}

}  // namespace

fen_Result fennic_Pressjet_getAppSegmentInfo(fennic_Pressjet *handle, fen_Int32 *counts) {
  fen_Result r;
  Engine *e = segmentReader(handle, &r);
  if (e == NULL) return r;
  if (counts == NULL) return FEN_ERROR_PARAM;
  for (fen_Int32 n = 0; n < 16; ++n) counts[n] = e->dec.app_per_number[n];
  return FEN_OK;
}

fen_Result fennic_Pressjet_getAppSegmentPartial(fennic_Pressjet *handle, fen_Int32 n, fen_Int32 occurrence,
                                                void *buffer, fen_Int32 *size, fen_Int32 offset) {
  fen_Result r;
  Engine *e = segmentReader(handle, &r);
  if (e == NULL) return r;
  if (buffer == NULL || size == NULL || (fen_Uint32)n > 15 || occurrence < 0 || *size < 0) return FEN_ERROR_PARAM;
  const fen_JpegDec *dec = &e->dec;
  fen_Int32 found = -1;
  const fen_Int32 entries = dec->app_count < FEN_JPEG_DEC_APP_ENTRIES ? dec->app_count : FEN_JPEG_DEC_APP_ENTRIES;
  for (fen_Int32 i = 0, seen = 0; i < entries && found < 0; ++i)
    if (dec->app_number[i] == n && seen++ == occurrence) found = i;
  if (found < 0) return FEN_ERROR_STATE;
  fen_IStream *in = e->in;
  const fen_Int32 noted = fen_IStream_tell(in);
  const fen_Int32 at = (fen_Int32)dec->app_pos[found];
  fen_Uint16 marker = 0, length = 0;
  fen_IStream_seek(in, at);
  fen_IStream_read16BE(in, &marker);
  fen_IStream_read16BE(in, &length);
  if (marker < 0xFFE0 || marker > 0xFFEF || length <= 1) r = FEN_ERROR_STATE;
  else if ((fen_Uint16)offset > length + 1) r = FEN_ERROR_PARAM;
  if (r == FEN_OK) {
    const fen_Int32 whole = length + 2 - (fen_Uint16)offset;
    fen_IStream_seek(in, at + (fen_Uint16)offset);
    *size = fen_IStream_read(in, buffer, *size < whole ? *size : whole);
  }
  fen_IStream_seek(in, noted);
  return r;
}
