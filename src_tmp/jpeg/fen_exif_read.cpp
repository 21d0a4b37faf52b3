// Reading the TIFF structure of an APP1 "Exif" payload into the IFDs.
// Every position is checked in 64 bits against the bytes actually read, so
// no crafted count or offset reaches outside the buffer.
#include <string.h>

#include "fen_check.h"
#include "jpeg/fen_exif.h"

namespace {

constexpr fen_Int32 kBufferSize = 65536;

struct Tiff {
  const fen_Uint8 *start;  // the TIFF header
  int64_t size;            // bytes from start to the end of what was read
  fen_Uint32 base;         // stream position of the TIFF header
  bool big_endian;
};

fen_Uint32 get16(const Tiff &t, int64_t at) {
  const fen_Uint8 *p = t.start + at;
  return t.big_endian ? fen_Uint32(p[0]) << 8 | p[1] : fen_Uint32(p[1]) << 8 | p[0];
}

fen_Uint32 get32(const Tiff &t, int64_t at) {
  const fen_Uint8 *p = t.start + at;
  return t.big_endian ? fen_Uint32(p[0]) << 24 | fen_Uint32(p[1]) << 16 | fen_Uint32(p[2]) << 8 | p[3]
                      : fen_Uint32(p[3]) << 24 | fen_Uint32(p[2]) << 16 | fen_Uint32(p[1]) << 8 | p[0];
}

bool inside(const Tiff &t, int64_t at, int64_t n) { return at >= 0 && n >= 0 && at + n <= t.size; }

void reverse(fen_Uint8 *d, fen_Uint32 n) {
  for (fen_Uint32 a = 0, b = n - 1; a < b; ++a, --b) {
    const fen_Uint8 x = d[a];
    d[a] = d[b];
    d[b] = x;
  }
}

// Copies the value at TIFF offset `at` into the entry, in native order.
void readValue(const Tiff &t, fen_ExifData *e, int64_t at) {
  e->offset = t.base + fen_Uint32(at);
  fen_Uint8 *d = static_cast<fen_Uint8 *>(e->data);
  memcpy(d, t.start + at, e->len);
  if (e->type == FEN_EXIF_ASCII) d[e->len - 1] = 0;
  if (!t.big_endian) return;
  if (e->tag == FEN_EXIF_TAG_PRINT_IM && e->type == FEN_EXIF_UNDEFINED) {
    // As the writer lays it out: 14 raw bytes, a 16-bit count, entries of a
    // 16-bit and a 32-bit value, a partial last entry raw.
    if (e->len < 16) return;
    reverse(d + 14, 2);
    for (fen_Uint32 i = 16; i + 6 <= e->len; i += 6) reverse(d + i, 2), reverse(d + i + 2, 4);
    return;
  }
  // Rationals reverse as two 4-byte halves, DOUBLE as one 8-byte value.
  fen_Uint32 unit = fen_ExifDataType_componentSize(e->type);
  if (e->type == FEN_EXIF_RATIONAL || e->type == FEN_EXIF_SRATIONAL) unit = 4;
  for (fen_Uint32 i = 0; unit > 1 && i + unit <= e->len; i += unit) reverse(d + i, unit);
}

// Reads the directory at TIFF offset dir into ifd; the link to the next
// directory goes to *link when asked.
fen_Result readIfd(fen_Exif *ifd, fen_Uint32 *link, int64_t dir, const Tiff &t) {
  fen_Result ret = FEN_OK;
  FEN_CHECK_COND(ret, inside(t, dir, 2), FEN_ERROR_IO, done);
  {
    const fen_Uint32 n = get16(t, dir);
    for (fen_Uint32 i = 0; i < n; ++i) {
      const int64_t at = dir + 2 + 12 * int64_t{i};
      FEN_CHECK_COND(ret, inside(t, at, 8), FEN_ERROR_IO, done);
      const fen_Uint32 type = get16(t, at + 2);
      const uint64_t count = get32(t, at + 4);
      const uint64_t len = count * fen_ExifDataType_componentSize(type);
      FEN_CHECK_COND(ret, len <= FEN_EXIF_SEGMENT_MAX, FEN_ERROR_IO, done);
      int64_t value_at = at + 8;  // inline up to 4 bytes
      if (len > 4) {
        FEN_CHECK_COND(ret, inside(t, at + 8, 4), FEN_ERROR_IO, done);
        value_at = get32(t, at + 8);
      }
      FEN_CHECK_COND(ret, inside(t, value_at, int64_t(len)), FEN_ERROR_IO, done);
      FEN_CHECK(ret, fen_Exif_add(ifd), done);
      fen_ExifData *e = &ifd->items[ifd->count - 1];
      const fen_Result made = fen_ExifData_init(e, fen_Int32(get16(t, at)), type, fen_Int32(count));
      if (FEN_IS_ERROR(made)) fen_Exif_del(ifd, ifd->count - 1, ifd->count);  // nothing of a refused entry stays in use
      FEN_CHECK(ret, made, done);
      if (e->len > 0) readValue(t, e, value_at);
    }
    if (link != nullptr) {
      const int64_t at = dir + 2 + 12 * int64_t{n};
      FEN_CHECK_COND(ret, inside(t, at, 4), FEN_ERROR_IO, done);
      *link = get32(t, at);
    }
  }
done:
  return ret;
}

// The thumbnail given by an offset tag and a length tag of the 1st IFD,
// when both are set and the data lies inside the payload.
bool thumbnailAt(const fen_Exif *ifd, fen_Int32 offset_tag, fen_Int32 length_tag, const Tiff &t,
                 fen_ExifThumbnailInfo *out, fen_Int32 kind) {
  const fen_Int32 offset = fen_Exif_getOffset(ifd, offset_tag);
  const fen_Int32 length = fen_Exif_getOffset(ifd, length_tag);
  if (offset < 1 || length < 1 || !inside(t, offset, length)) return false;
  out->kind = kind;
  out->position = fen_Int32(t.base + fen_Uint32(offset));
  out->length = length;
  return true;
}

}  // namespace

extern "C" {

fen_Result fen_Exif_read(fen_Exif *const *list, fen_ExifThumbnailInfo *thumbnail, fen_Int32 *big_endian,
                         fen_IStream *stream, fen_Int32 length) {
  FEN_REQUIRE(list != nullptr && list[0] != nullptr && thumbnail != nullptr && big_endian != nullptr &&
                  stream != nullptr,
              FEN_ERROR_PARAM);
  FEN_REQUIRE(length >= 0 && length <= kBufferSize, FEN_ERROR_PARAM);
  fen_Heap2 *heap = list[0]->heap;
  fen_Result ret = FEN_OK;
  fen_Uint8 *buf = static_cast<fen_Uint8 *>(fen_Heap2_malloc(heap, kBufferSize));
  FEN_REQUIRE(buf != nullptr, FEN_ERROR_MALLOC);
  const fen_Int32 position = fen_IStream_tell(stream);
  const fen_Int32 got = fen_IStream_read(stream, buf, length);
  const int64_t size = got < 0 ? 0 : got;
  Tiff t{buf + 6, size - 6, fen_Uint32(position) + 6, false};
  fen_Uint32 link = 0;
  fen_Int32 pointer = 0;
  thumbnail->kind = thumbnail->position = thumbnail->length = 0;
  FEN_CHECK_COND(ret, size >= 10 && memcmp(buf, "Exif\0\0", 6) == 0, FEN_ERROR_IO, done);
  if (memcmp(buf + 6, "II\x2A\x00", 4) == 0) {
    t.big_endian = false;
  } else {
    FEN_CHECK_COND(ret, memcmp(buf + 6, "MM\x00\x2A", 4) == 0, FEN_ERROR_IO, done);
    t.big_endian = true;
  }
  FEN_CHECK_COND(ret, size >= 14, FEN_ERROR_IO, done);
  *big_endian = t.big_endian ? 1 : 0;
  // Each directory is read once at most, by its fixed place in the chain.
  FEN_CHECK(ret, readIfd(list[0], &link, get32(t, 4), t), done);
  pointer = fen_Exif_getOffsetAndDelPointerExif(list[0], FEN_EXIF_TAG_EXIF_IFD);
  if (pointer > 0 && list[FEN_EXIF_IFD_EXIF] != nullptr) {
    list[FEN_EXIF_IFD_EXIF]->id = FEN_EXIF_IFD_EXIF;
    FEN_CHECK(ret, readIfd(list[FEN_EXIF_IFD_EXIF], nullptr, pointer, t), done);
    pointer = fen_Exif_getOffsetAndDelPointerExif(list[FEN_EXIF_IFD_EXIF], FEN_EXIF_TAG_INTEROP_IFD);
    if (pointer > 0 && list[FEN_EXIF_IFD_INTEROP] != nullptr) {
      list[FEN_EXIF_IFD_INTEROP]->id = FEN_EXIF_IFD_INTEROP;
      FEN_CHECK(ret, readIfd(list[FEN_EXIF_IFD_INTEROP], nullptr, pointer, t), done);
    }
  }
  pointer = fen_Exif_getOffsetAndDelPointerExif(list[0], FEN_EXIF_TAG_GPS_IFD);
  if (pointer > 0 && list[FEN_EXIF_IFD_GPS] != nullptr) {
    list[FEN_EXIF_IFD_GPS]->id = FEN_EXIF_IFD_GPS;
    FEN_CHECK(ret, readIfd(list[FEN_EXIF_IFD_GPS], nullptr, pointer, t), done);
  }
  if (link != 0 && list[FEN_EXIF_IFD_1ST] != nullptr) {
    fen_Exif *first = list[FEN_EXIF_IFD_1ST];
    first->id = FEN_EXIF_IFD_1ST;
    FEN_CHECK(ret, readIfd(first, nullptr, link, t), done);
    if (!thumbnailAt(first, FEN_EXIF_TAG_JPEG_IF, FEN_EXIF_TAG_JPEG_IF_LENGTH, t, thumbnail, 2))
      thumbnailAt(first, FEN_EXIF_TAG_STRIP_OFFSETS, FEN_EXIF_TAG_STRIP_BYTE_COUNTS, t, thumbnail, 1);
  }
done:
  fen_Heap2_free(heap, buf);
  return ret;
}

}  // extern "C"
