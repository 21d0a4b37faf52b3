// The encoder's headers: SOI, EXIF, the caller's application segments, DQT,
// DHT, DRI, SOF0 and SOS, in the normal, cache and thumbnail variants.
#include <string.h>

#include "fen_check.h"
#include "fen_env.h"
#include "jpeg/fen_jpeg_enc_internal.h"

namespace {

enum HeaderKind { kNormal, kCache, kThumb, kThumb2 };

// Segment bytes collected before one write.
struct Segments {
  fen_Uint8 buf[1024];
  fen_Int32 n = 0;
  void u8(fen_Uint32 v) { buf[n++] = fen_Uint8(v); }
  void u16(fen_Uint32 v) { u8(v >> 8), u8(v); }
  fen_Result flush(fen_OStream *stream) {
    const fen_Int32 count = n;
    n = 0;
    return fen_OStream_write(stream, buf, count) == count ? FEN_OK : FEN_ERROR_IO;
  }
};

void dqt(const fen_JpegEnc *enc, Segments *s) {
  const int tables = enc->components > 1 ? 2 : 1;
  s->u16(0xFFDB), s->u16(2 + 65 * tables);
  for (int t = 0; t < tables; ++t) {
    s->u8(t);
    for (int k = 0; k < 64; ++k) s->u8(enc->quant[t][enc->scan_order[k]] & 0xFF);
  }
}

fen_Result dht(const fen_JpegEnc *enc, Segments *s) {
  fen_Result ret = FEN_OK;
  const int tables = enc->components > 1 ? 2 : 1;
  fen_Uint32 length = 2;
  for (int t = 0; t < tables; ++t) length += 34 + fen_Uint32(enc->dc[t].count + enc->ac[t].count);
  s->u16(0xFFC4), s->u16(length);
  for (int t = 0; t < tables; ++t)
    for (int ac = 0; ac < 2; ++ac) {
      const fen_JpegHuffmanEnc *table = ac ? &enc->ac[t] : &enc->dc[t];
      s->u8(fen_Uint32(16 * ac + t));
      ret |= fen_JpegHuffmanEnc_getHuffmanTable(table, s->buf + s->n, s->buf + s->n + 16);
      s->n += 16 + table->count;
    }
  return ret;
}

void sof0(const fen_JpegEnc *enc, Segments *s) {
  s->u16(0xFFC0), s->u16(fen_Uint32(8 + 3 * enc->components)), s->u8(8);
  s->u16(fen_Uint32(enc->height)), s->u16(fen_Uint32(enc->width)), s->u8(fen_Uint32(enc->components));
  for (int c = 0; c < enc->components; ++c) {
    const fen_JpegEncComponent &k = enc->component[c];
    // One component is one non-interleaved scan: its sampling is 1 x 1.
    const fen_Uint32 hv = enc->components == 1 ? 0x11 : fen_Uint32(k.h << 4 | k.v);
    s->u8(fen_Uint32(c + 1)), s->u8(hv), s->u8(c == 0 ? 0 : 1);
  }
}

void sos(const fen_JpegEnc *enc, Segments *s) {
  s->u16(0xFFDA), s->u16(fen_Uint32(6 + 2 * enc->components)), s->u8(fen_Uint32(enc->components));
  for (int c = 0; c < enc->components; ++c)
    s->u8(fen_Uint32(enc->component_id[c])), s->u8(fen_Uint32(enc->dc_table[c] << 4 | enc->ac_table[c]));
  s->u8(0), s->u8(63), s->u8(0);
}

// A complete application segment: APPn marker, then a length covering the
// rest.
bool isAppSegment(const fen_Uint8 *p, fen_Int32 len) {
  return len == 0 || (len >= 4 && p[0] == 0xFF && (p[1] & 0xF0) == 0xE0 && (p[2] << 8 | p[3]) == len - 2);
}

// The provider's segments. The provider lives in the callback table of the
// environment whose arena the encoder uses.
fen_Result appSegments(fen_JpegEnc *enc, fen_OStream *stream) {
  fen_Result ret = FEN_OK;
  const fennic_PressjetCallbacks &cb = reinterpret_cast<fen_Env *>(enc->heap)->callbacks;
  fen_Uint8 *buf = nullptr;
  FEN_CHECK_COND(ret, enc->heap != nullptr && cb.provideAppSegment != nullptr, FEN_ERROR_STATE, L_end);
  FEN_CHECK_VALUE(ret, (buf = static_cast<fen_Uint8 *>(fen_Heap2_malloc(enc->heap, FEN_JPEG_ENC_APP_BUFFER))) != nullptr,
                  FEN_ERROR_MALLOC, L_end);
  enc->app_bytes = 0;
  for (fen_Int32 i = 0; i < enc->app_count; ++i) {
    fen_Int32 len = FEN_JPEG_ENC_APP_BUFFER;
    ret |= fen_Result(cb.provideAppSegment(cb.context, buf, &len, i));
    // A length beyond the buffer or bytes that are no segment would corrupt
    // the file: refused, not written.
    if (len < 0 || len > FEN_JPEG_ENC_APP_BUFFER || !isAppSegment(buf, len)) {
      ret |= FEN_ERROR_PARAM;
      continue;
    }
    enc->app_bytes += len;
    if (enc->app_write == 1 && fen_OStream_write(stream, buf, len) != len) ret |= FEN_ERROR_IO;
  }
  ret |= fen_Heap2_free(enc->heap, buf);
L_end:
  return ret;
}

fen_Result writeHeader(fen_JpegEnc *enc, fen_OStream *stream, fen_JpegMap *map, HeaderKind kind) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(enc != nullptr && stream != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(enc->input != nullptr && enc->recip[0] != nullptr, FEN_ERROR_STATE);
  const bool main_header = kind == kNormal || kind == kCache;
  Segments s;
  enc->stream = stream;
  enc->start_pos = fen_OStream_tell(stream);
  enc->map = map;
  if (map != nullptr && main_header) {
    FEN_CHECK(ret, fen_JpegMap_init(map, enc->width, enc->height, enc->mcu_width, enc->mcu_height, enc->components),
              L_end);
    FEN_CHECK(ret, fen_JpegMap_allocScanPos(map, 16), L_end);
  }
  FEN_CHECK(ret, fen_JpegHuffmanEnc_startLuminanceDC(&enc->dc[0]), L_end);
  FEN_CHECK(ret, fen_JpegHuffmanEnc_startLuminanceAC(&enc->ac[0]), L_end);
  if (enc->components > 1) {
    FEN_CHECK(ret, fen_JpegHuffmanEnc_startChrominanceDC(&enc->dc[1]), L_end);
    FEN_CHECK(ret, fen_JpegHuffmanEnc_startChrominanceAC(&enc->ac[1]), L_end);
  }
  if ((main_header && enc->header_done != 1) || kind == kThumb) s.u16(kind == kCache ? 0xEED8 : 0xFFD8);
  if ((main_header && enc->header_done != 1) || !main_header) {
    FEN_CHECK(ret, s.flush(stream), L_end);
    if (enc->exif[0] != nullptr) FEN_CHECK(ret, fen_ExifList_write(enc->exif, stream, enc->tiff_big_endian), L_end);
  }
  if (!main_header) s.u16(0xFFD8);  // the thumbnail's own start
  if (main_header && enc->app_count > 0) {
    FEN_CHECK(ret, s.flush(stream), L_end);
    // The rest of the header is written whatever the provider did.
    ret |= appSegments(enc, stream);
  }
  dqt(enc, &s);
  FEN_CHECK(ret, dht(enc, &s), L_end);
  if (main_header && enc->restart_interval != 0) {
    const fen_Int32 ri = enc->restart_interval;
    // A grey multi-block MCU counts blocks (validated at begin).
    const fen_Int32 value = fen_jpeg_enc::greyMultiBlock(enc)
                                ? ri / enc->mcus_per_row * (enc->mcu_height / 8) * enc->blocks_across
                                : ri;
    s.u16(0xFFDD), s.u16(4), s.u16(fen_Uint32(value));
  }
  sof0(enc, &s);
  FEN_CHECK(ret, s.flush(stream), L_end);
  if (map != nullptr && main_header) FEN_CHECK(ret, fen_JpegMap_addScanPos(map, fen_OStream_tell(stream)), L_end);
  sos(enc, &s);
  FEN_CHECK(ret, s.flush(stream), L_end);
  FEN_CHECK(ret, fen_JpegBitOStream_open(&enc->bits, stream), L_end);
  if (map != nullptr && main_header) {
    FEN_CHECK(ret, fen_JpegMap_allocMCUGroup(map, 16), L_end);
    FEN_CHECK(ret, fen_JpegMap_begin(map, nullptr), L_end);
  }
  enc->header_done = 1;
L_end:
  return ret;
}

}  // namespace

extern "C" {

fen_Result fen_JpegEnc_header(fen_JpegEnc *enc, fen_OStream *stream, fen_JpegMap *map) {
  return writeHeader(enc, stream, map, kNormal);
}
fen_Result fen_JpegEnc_headerCache(fen_JpegEnc *enc, fen_OStream *stream, fen_JpegMap *map) {
  return writeHeader(enc, stream, map, kCache);
}
fen_Result fen_JpegEnc_headerWithThumb(fen_JpegEnc *enc, fen_OStream *stream, fen_JpegMap *map) {
  return writeHeader(enc, stream, map, kThumb);
}
fen_Result fen_JpegEnc_headerWithThumb2(fen_JpegEnc *enc, fen_OStream *stream, fen_JpegMap *map) {
  return writeHeader(enc, stream, map, kThumb2);
}

}  // extern "C"
