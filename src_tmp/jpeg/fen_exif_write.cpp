// Writing the APP1 "Exif" segment of the five IFDs, and patching its
// lengths after a thumbnail was appended.
#include <string.h>

#include "fen_check.h"
#include "jpeg/fen_exif.h"

namespace {

// Bytes laid out in the chosen byte order into a buffer sized beforehand.
struct Put {
  fen_Uint8 *p;
  bool be;
  void raw(const void *src, fen_Uint32 n) {
    memcpy(p, src, n);
    p += n;
  }
  void zeros(fen_Uint32 n) {
    memset(p, 0, n);
    p += n;
  }
  void u16(fen_Uint32 v) {
    const fen_Uint8 b[2] = {fen_Uint8(be ? v >> 8 : v), fen_Uint8(be ? v : v >> 8)};
    raw(b, 2);
  }
  void u32(fen_Uint32 v) {
    if (be) {
      u16(v >> 16), u16(v & 0xFFFF);
    } else {
      u16(v & 0xFFFF), u16(v >> 16);
    }
  }
  void u64(uint64_t v) {
    if (be) {
      u32(fen_Uint32(v >> 32)), u32(fen_Uint32(v));
    } else {
      u32(fen_Uint32(v)), u32(fen_Uint32(v >> 32));
    }
  }
};

template <typename T>
T load(const fen_Uint8 *d) {
  T v;
  memcpy(&v, d, sizeof v);
  return v;
}

// The PrintImageMatching value: 14 raw bytes, a 16-bit count, entries of a
// 16-bit and a 32-bit value; bytes past the last whole entry go raw, so the
// value keeps its length.
void putPrintIm(Put *out, const fen_Uint8 *d, fen_Uint32 len) {
  fen_Uint32 i = len < 14 ? len : 14;
  out->raw(d, i);
  if (len >= 16) {
    out->u16(load<fen_Uint16>(d + 14));
    for (i = 16; i + 6 <= len; i += 6) {
      out->u16(load<fen_Uint16>(d + i));
      out->u32(load<fen_Uint32>(d + i + 2));
    }
  }
  out->raw(d + i, len - i);
}

// An entry's value in the chosen byte order.
void putValue(Put *out, const fen_ExifData *e) {
  const fen_Uint8 *d = static_cast<const fen_Uint8 *>(e->data);
  if (e->tag == FEN_EXIF_TAG_PRINT_IM && e->type == FEN_EXIF_UNDEFINED) return putPrintIm(out, d, e->len);
  switch (e->type == FEN_EXIF_RATIONAL || e->type == FEN_EXIF_SRATIONAL ? 4 : fen_ExifDataType_componentSize(e->type)) {
    case 2:
      for (fen_Uint32 i = 0; i < e->len; i += 2) out->u16(load<fen_Uint16>(d + i));
      break;
    case 4:
      for (fen_Uint32 i = 0; i < e->len; i += 4) out->u32(load<fen_Uint32>(d + i));
      break;
    case 8:
      for (fen_Uint32 i = 0; i < e->len; i += 8) out->u64(load<uint64_t>(d + i));
      break;
    default:
      out->raw(d, e->len);
  }
}

bool hasEntries(const fen_Exif *ifd) { return ifd != nullptr && ifd->count > 0; }

// Bytes IFD k takes in the TIFF data (0 when it is not written), counted
// from the entries themselves so that the layout always matches what is
// written.
fen_Uint32 ifdSize(fen_Exif *const *list, int k) {
  if (!hasEntries(list[k])) return k == 0 ? 6 : 0;
  fen_Uint32 n = 6;
  for (fen_Int32 i = 0; i < list[k]->count; ++i) n += 12 + (list[k]->items[i].len > 4 ? list[k]->items[i].len : 0);
  return n;
}

// The pointers and lengths go into the entries of one LONG the engine
// made, not into a caller's entry of the same tag.
void setLong(fen_Exif *ifd, fen_Int32 tag, fen_Uint32 v) {
  const fen_Int32 i = fen_Exif_findLong(ifd, tag);
  if (i < ifd->count) memcpy(ifd->items[i].data, &v, 4);
}

}  // namespace

extern "C" {

fen_Result fen_ExifList_write(fen_Exif *const *list, fen_OStream *stream, fen_Int32 big_endian) {
  return fen_ExifList_write2(list, stream, 0, big_endian);
}

fen_Result fen_ExifList_write2(fen_Exif *const *list, fen_OStream *stream, fen_Uint32 extra, fen_Int32 big_endian) {
  FEN_REQUIRE(list != nullptr && list[0] != nullptr && stream != nullptr, FEN_ERROR_PARAM);
  fen_Heap2 *heap = list[0]->heap;
  fen_Uint32 at[FEN_EXIF_IFD_COUNT + 1];  // TIFF offsets of the IFDs, then the end
  at[0] = 8;
  for (int k = 0; k < FEN_EXIF_IFD_COUNT; ++k) at[k + 1] = at[k] + ifdSize(list, k);
  const fen_Uint32 length = at[FEN_EXIF_IFD_COUNT] + 8;  // with the length field and "Exif\0\0"
  FEN_REQUIRE(uint64_t{length} + extra <= FEN_EXIF_SEGMENT_MAX, FEN_ERROR_PARAM);
  fen_Result ret = FEN_OK;
  fen_Uint8 *buf = static_cast<fen_Uint8 *>(fen_Heap2_malloc(heap, length + 2));
  FEN_REQUIRE(buf != nullptr, FEN_ERROR_MALLOC);
  const fen_Int32 start = fen_OStream_tell(stream);
  Put out{buf, big_endian != 0};
  const fen_Uint8 head[6] = {0xFF, 0xE1, fen_Uint8((length + extra) >> 8), fen_Uint8(length + extra), 'E', 'x'};
  out.raw(head, 6);
  out.raw("if\0\0", 4);
  out.raw(out.be ? "MM\x00\x2A" : "II\x2A\x00", 4);
  out.u32(8);
  if (hasEntries(list[0])) {
    setLong(list[0], FEN_EXIF_TAG_EXIF_IFD, at[FEN_EXIF_IFD_EXIF]);
    setLong(list[0], FEN_EXIF_TAG_GPS_IFD, at[FEN_EXIF_IFD_GPS]);
  }
  if (hasEntries(list[FEN_EXIF_IFD_EXIF])) setLong(list[FEN_EXIF_IFD_EXIF], FEN_EXIF_TAG_INTEROP_IFD, at[FEN_EXIF_IFD_INTEROP]);
  if (hasEntries(list[FEN_EXIF_IFD_1ST])) setLong(list[FEN_EXIF_IFD_1ST], FEN_EXIF_TAG_JPEG_IF, at[FEN_EXIF_IFD_COUNT]);
  for (int k = 0; k < FEN_EXIF_IFD_COUNT; ++k) {
    fen_Exif *ifd = list[k];
    if (ifdSize(list, k) == 0) continue;
    const fen_Int32 n = hasEntries(ifd) ? ifd->count : 0;
    fen_Uint32 cursor = at[k] + 2 + 12 * fen_Uint32(n) + 4;
    out.u16(fen_Uint32(n));
    for (fen_Int32 i = 0; i < n; ++i) {
      fen_ExifData *e = &ifd->items[i];
      out.u16(fen_Uint32(e->tag));
      out.u16(e->type);
      out.u32(fen_Uint32(e->count));
      if (k == FEN_EXIF_IFD_1ST && e->tag == FEN_EXIF_TAG_JPEG_IF_LENGTH)
        e->offset = fen_Uint32(start) + fen_Uint32(out.p - buf);
      if (e->len > 4) {
        out.u32(cursor);
        cursor += e->len;
      } else {
        fen_Uint8 *field = out.p;
        if (e->len > 0) putValue(&out, e);
        out.zeros(4 - fen_Uint32(out.p - field));
      }
    }
    out.u32(k == 0 && hasEntries(list[FEN_EXIF_IFD_1ST]) ? at[FEN_EXIF_IFD_1ST] : 0);
    for (fen_Int32 i = 0; i < n; ++i)
      if (ifd->items[i].len > 4) putValue(&out, &ifd->items[i]);
  }
  FEN_CHECK_COND(ret, fen_OStream_write(stream, buf, fen_Int32(out.p - buf)) == fen_Int32(out.p - buf), FEN_ERROR_IO,
                 done);
done:
  fen_Heap2_free(heap, buf);
  return ret;
}

fen_Result fen_Exif_getMakerNoteOffset(fen_Exif *const *ifds, fen_Int32 *offset) {
  FEN_REQUIRE(ifds != nullptr && ifds[0] != nullptr && ifds[FEN_EXIF_IFD_EXIF] != nullptr && offset != nullptr,
              FEN_ERROR_PARAM);
  const fen_Uint32 s0 = ifds[0]->bytes, s1 = ifds[FEN_EXIF_IFD_EXIF]->bytes;
  *offset = fen_Int32((s0 != 0 ? s0 + 14 : 8) + (s1 != 0 ? s1 + 6 : 0) + 12);
  return FEN_OK;
}

fen_Result fen_Exif_updateSize(fen_Exif *const *ifds, fen_OStream *stream, fen_Uint32 length, fen_Int32 big_endian) {
  FEN_REQUIRE(ifds != nullptr && ifds[0] != nullptr && stream != nullptr, FEN_ERROR_PARAM);
  fen_Result ret = FEN_OK;
  const fen_Int32 back = fen_OStream_tell(stream);
  const fen_Uint16 app1 = fen_Uint16(length);
  fen_Exif *first = ifds[FEN_EXIF_IFD_1ST];
  const fen_Int32 i = first != nullptr ? fen_Exif_findLong(first, FEN_EXIF_TAG_JPEG_IF_LENGTH) : 0;
  FEN_CHECK_COND(ret, fen_OStream_seek(stream, 4) == FEN_OK, FEN_ERROR_IO, done);
  FEN_CHECK(ret, fen_OStream_write16BE(stream, &app1), done);
  if (first != nullptr && i < first->count) {
    const fen_Uint32 thumb = length - fen_Exif_segmentLength(ifds);
    fen_Uint8 b[4];
    Put out{b, big_endian != 0};
    out.u32(thumb);
    FEN_CHECK_COND(ret, fen_OStream_seek(stream, fen_Int32(first->items[i].offset)) == FEN_OK, FEN_ERROR_IO, done);
    FEN_CHECK_COND(ret, fen_OStream_write(stream, b, 4) == 4, FEN_ERROR_IO, done);
  }
done:
  if (fen_OStream_seek(stream, back) != FEN_OK) ret |= FEN_ERROR_IO;
  return ret;
}

}  // extern "C"
