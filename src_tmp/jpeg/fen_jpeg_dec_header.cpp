// The decoder's life cycle and header: construction, memory, the start of
// the image, the marker segments before the frame and the frame header.
#include <string.h>

#include "fen_check.h"
#include "jpeg/fen_jpeg_dec.h"
#include "jpeg/fen_jpeg_dec_idct.h"
#include "jpeg/fen_jpeg_dec_internal.h"
#include "jpeg/fen_jpeg_tables.h"

namespace {

fen_Result releaseAll(fen_JpegDec *dec) {
  fen_Result ret = FEN_OK;
  if (dec->scans != nullptr) {
    for (fen_Int32 i = 0; i < dec->scan_cap; ++i) ret |= fen_destruct_JpegScanDec(&dec->scans[i]);
    fen_Heap2_free(dec->heap, dec->scans);
  }
  if (dec->huff_pool != nullptr) {
    for (fen_Int32 i = 0; i < dec->huff_cap; ++i) fen_destruct_JpegHuffmanDec(&dec->huff_pool[i]);
    fen_Heap2_free(dec->heap, dec->huff_pool);
  }
  fen_Jpeg_freeAligned(dec->heap, dec->quant[0]);
  if (dec->owns_consts != 0) fen_Jpeg_freeAligned(dec->heap, dec->idct_consts);
  fen_Jpeg_freeAligned(dec->heap, dec->coef[0][0]);
  fen_Jpeg_freeAligned(dec->heap, dec->samples[0][0]);
  dec->scans = nullptr;
  dec->huff_pool = nullptr;
  dec->scan_cap = dec->scan_count = dec->huff_cap = dec->huff_used = 0;
  memset(dec->quant, 0, sizeof dec->quant);
  memset(dec->coef, 0, sizeof dec->coef);
  memset(dec->samples, 0, sizeof dec->samples);
  dec->idct_consts = nullptr;
  return ret;
}

// Reads one byte; 0 when the stream has none.
inline fen_Int32 readByte(fen_IStream *s, fen_Int32 *b) {
  fen_Uint8 v = 0;
  if (fen_IStream_read(s, &v, 1) != 1) return 0;
  *b = v;
  return 1;
}

inline fen_Int32 read16(fen_IStream *s, fen_Int32 *v) {
  fen_Uint8 b[2];
  if (fen_IStream_read(s, b, 2) != 2) return 0;
  *v = (b[0] << 8) | b[1];
  return 1;
}

fen_Result readQuant(fen_JpegDec *dec, fen_IStream *s) {
  fen_Int32 length = 0;
  FEN_REQUIRE(read16(s, &length) != 0, FEN_ERROR_IO);
  for (fen_Int32 left = length - 2; left > 0;) {
    fen_Int32 pqtq = 0;
    FEN_REQUIRE(readByte(s, &pqtq) != 0 && (pqtq & 15) <= 3, FEN_ERROR_IO);
    const fen_Int32 wide = (pqtq >> 4) & 1;
    // The table's values lie inside the segment (a 16-bit table in an 8-bit
    // table's length would take the next marker as values).
    FEN_REQUIRE(left >= 65 + 64 * wide, FEN_ERROR_IO);
    fen_Uint8 raw[128];
    FEN_REQUIRE(fen_IStream_read(s, raw, 64 << wide) == (64 << wide), FEN_ERROR_IO);
    fen_Int16 *table = dec->quant[pqtq & 15];
    for (fen_Int32 k = 0; k < 64; ++k) {
      const int64_t q = wide != 0 ? (raw[2 * k] << 8) | raw[2 * k + 1] : raw[k];
      const fen_Int32 pos = dec->zigzag[k];
      table[pos] = fen_Int16((q * fen_Jpeg_aanScale[pos] + 2048) >> 12);
    }
    left -= 65 + 64 * wide;
  }
  return FEN_OK;
}

fen_Result readHuffman(fen_JpegDec *dec, fen_IStream *s) {
  fen_Int32 length = 0;
  FEN_REQUIRE(read16(s, &length) != 0, FEN_ERROR_IO);
  const fen_Int32 end = fen_IStream_tell(s) + length - 2;
  while (fen_IStream_tell(s) < end) {
    FEN_REQUIRE(dec->huff_used < dec->huff_cap, FEN_ERROR_IO);
    fen_Int32 tcth = 0;
    fen_Uint8 bits[16], values[256];
    FEN_REQUIRE(readByte(s, &tcth) != 0 && fen_IStream_read(s, bits, 16) == 16, FEN_ERROR_IO);
    fen_Int32 count = 0;
    for (fen_Uint8 b : bits) count += b;
    FEN_REQUIRE(count <= 256 && fen_IStream_read(s, values, count) == count, FEN_ERROR_IO);
    fen_JpegHuffmanDec *table = &dec->huff_pool[dec->huff_used];
    FEN_REQUIRE(fen_JpegHuffmanDec_init(table, bits, values) == FEN_OK, FEN_ERROR_IO);
    dec->huff_used += 1;
    ((tcth & 0x10) != 0 ? dec->ac_table : dec->dc_table)[tcth & 3] = table;
  }
  return FEN_OK;
}

fen_Result readApp(fen_JpegDec *dec, fen_IStream *s, fen_Int32 n) {
  const fen_Int32 marker_pos = fen_IStream_tell(s) - 2;
  if (dec->header_read == 0 && dec->app_count < FEN_JPEG_DEC_APP_ENTRIES) {
    dec->app_pos[dec->app_count] = fen_Uint32(marker_pos);
    dec->app_number[dec->app_count] = fen_Uint16(n);
    dec->app_count += 1;
    dec->app_per_number[n] += 1;
  }
  fen_Int32 length = 0;
  FEN_REQUIRE(read16(s, &length) != 0, FEN_ERROR_IO);
  const fen_Int32 payload = fen_IStream_tell(s);
  if (n == 0) {
    dec->app0_pos = payload;
    dec->app0_len = length - 2;
  } else if (n == 1 && dec->ifds[0] != nullptr) {
    fen_Exif_read(dec->ifds, &dec->thumbnail, &dec->big_endian, s, length - 2);  // damaged EXIF never stops decoding
  } else if (n == 14 && length >= 14) {
    // Adobe's segment names the colour transform: 0 none (RGB or CMYK), 1 YCbCr.
    fen_Uint8 adobe[12];
    if (fen_IStream_read(s, adobe, 12) == 12 && memcmp(adobe, "Adobe", 5) == 0) dec->adobe_transform = adobe[11];
  }
  return fen_IStream_seek(s, payload + length - 2) == FEN_OK ? FEN_OK : FEN_ERROR_IO;
}

fen_Result readFrame(fen_JpegDec *dec, fen_IStream *s, fen_Int32 marker) {
  FEN_REQUIRE(marker >= 0xFFC0 && marker <= 0xFFC2, FEN_ERROR_IO);
  dec->sof = marker == 0xFFC2 ? 0xFFC2u : 0xFFC0u;
  fen_Int32 length = 0, precision = 0, count = 0;
  FEN_REQUIRE(read16(s, &length) && readByte(s, &precision) && read16(s, &dec->height) && read16(s, &dec->width) &&
                  readByte(s, &count),
              FEN_ERROR_IO);
  FEN_REQUIRE(dec->width != 0 && dec->height != 0, FEN_ERROR_IO);
  // Samples of other precisions would be decoded as 8-bit garbage; sides
  // beyond the limit are refused as the common decoders refuse them.
  FEN_REQUIRE(precision == 8 && dec->width <= FEN_JPEG_DEC_MAX_SIDE && dec->height <= FEN_JPEG_DEC_MAX_SIDE,
              FEN_ERROR_IO);
  if (count != 1 && count != 3) {
    dec->error_status = FEN_JPEG_DEC_ERROR_COMPONENTS;
    return FEN_ERROR_IO;
  }
  fen_Int32 hmax = 1, vmax = 1;
  for (fen_Int32 i = 0; i < count; ++i) {
    fen_Int32 sampling = 0;
    fen_JpegDecComponent *c = &dec->comp[i];
    FEN_REQUIRE(readByte(s, &c->id) && readByte(s, &sampling) && readByte(s, &c->tq), FEN_ERROR_IO);
    for (fen_Int32 j = 0; j < i; ++j) FEN_REQUIRE(dec->comp[j].id != c->id, FEN_ERROR_IO);
    c->h = count == 1 ? 1 : sampling >> 4;
    c->v = count == 1 ? 1 : sampling & 15;
    FEN_REQUIRE((c->h == 1 || c->h == 2 || c->h == 4) && (c->v == 1 || c->v == 2 || c->v == 4) && c->tq <= 3,
                FEN_ERROR_IO);
    hmax = c->h > hmax ? c->h : hmax;
    vmax = c->v > vmax ? c->v : vmax;
  }
  FEN_REQUIRE(hmax * vmax <= 4 && (dec->sof != 0xFFC2u || vmax <= 2), FEN_ERROR_IO);
  // Colour coded without the YCbCr transform (Adobe transform 0, or the
  // identifiers 'R', 'G', 'B' without Adobe's segment): the writers
  // convert from YCbCr only, so such a file is refused.
  const fen_Int32 rgb_ids = count == 3 && dec->comp[0].id == 'R' && dec->comp[1].id == 'G' && dec->comp[2].id == 'B';
  if (count == 3 && (dec->adobe_transform == 0 || (dec->adobe_transform < 0 && rgb_ids != 0))) {
    dec->error_status = FEN_JPEG_DEC_ERROR_COMPONENTS;
    return FEN_ERROR_IO;
  }
  dec->ncomp = count;
  dec->mcu_w = 8 * hmax;
  dec->mcu_h = 8 * vmax;
  dec->mcus_x = (dec->width - 1) / dec->mcu_w + 1;
  dec->mcus_y = (dec->height - 1) / dec->mcu_h + 1;
  return FEN_OK;
}

fen_Result header(fen_JpegDec *dec, fen_IStream *stream, fen_Int32 cache) {
  FEN_REQUIRE(dec != nullptr && stream != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(dec->scans != nullptr, FEN_ERROR_STATE);
  fen_JpegDec_end(dec);
  dec->stream = stream;
  dec->sof = 0;
  dec->width = dec->height = dec->ncomp = 0;
  memset(dec->comp, 0, sizeof dec->comp);
  dec->restart_interval = 0;
  memset(dec->dc_table, 0, sizeof dec->dc_table);
  memset(dec->ac_table, 0, sizeof dec->ac_table);
  dec->huff_used = 0;
  dec->app_count = 0;
  memset(dec->app_per_number, 0, sizeof dec->app_per_number);
  dec->app0_pos = dec->app0_len = 0;
  dec->error_status = 0;
  dec->damaged = 0;
  dec->adobe_transform = -1;
  fen_Int32 found = 0;
  for (fen_Int32 attempt = 0, b = 0; attempt < 1024 && found == 0; ++attempt) {
    FEN_REQUIRE(readByte(stream, &b) != 0, FEN_ERROR_IO);
    if (b != 0xFF && !(cache != 0 && b == 0xEE)) continue;
    do FEN_REQUIRE(readByte(stream, &b) != 0, FEN_ERROR_IO);
    while (b == 0xFF);  // fill bytes before the marker's code
    found = b == 0xD8;
  }
  FEN_REQUIRE(found != 0, FEN_ERROR_IO);
  fen_Int32 marker = 0;
  fen_Result ret = fen_JpegDec_readTables(dec, &marker, nullptr);
  if (ret != FEN_OK) return ret;
  ret = readFrame(dec, stream, marker);
  if (ret == FEN_OK) dec->header_read = 1;
  return ret;
}

}  // namespace

fen_Result fen_JpegDec_readTables(fen_JpegDec *dec, fen_Int32 *marker, fen_Int32 *passed) {
  fen_IStream *s = dec->stream;
  fen_Int32 other = 0;
  for (;;) {
    // A marker is 0xFF, fill bytes 0xFF and a code other than 0. A 0xFF
    // followed by 0 is a stuffed data byte (entropy-coded data behind a
    // stray marker): taking the byte after the 0 as a code would read data
    // as segments.
    fen_Int32 b = 0;
    while (b == 0) {
      FEN_REQUIRE(readByte(s, &b) != 0, FEN_ERROR_IO);
      if (b != 0xFF) {
        other = 1;
        b = 0;
        continue;
      }
      do FEN_REQUIRE(readByte(s, &b) != 0, FEN_ERROR_IO);
      while (b == 0xFF);
      if (b == 0) other = 1;
    }
    const fen_Int32 m = 0xFF00 | b;
    fen_Result ret = FEN_OK;
    if ((m >= 0xFFC0 && m <= 0xFFC2) || m == 0xFFDA || m == 0xFFD9) {
      *marker = m;
      if (passed != nullptr) *passed = other;
      return FEN_OK;
    } else if (m == 0xFFC4) {
      ret = readHuffman(dec, s);
    } else if (m == 0xFFDB) {
      ret = readQuant(dec, s);
    } else if (m == 0xFFDD) {
      fen_Int32 length = 0;
      FEN_REQUIRE(read16(s, &length) != 0 && length == 4 && read16(s, &dec->restart_interval) != 0, FEN_ERROR_IO);
    } else if (m >= 0xFFE0 && m <= 0xFFEF) {
      ret = readApp(dec, s, m & 15);
    } else if (m == 0xFFFE) {
      fen_Int32 length = 0;
      FEN_REQUIRE(read16(s, &length) != 0, FEN_ERROR_IO);
      ret = fen_IStream_seek(s, fen_IStream_tell(s) + length - 2) == FEN_OK ? FEN_OK : FEN_ERROR_IO;
    } else {
      other = 1;  // passed over; the search goes on in what follows it
    }
    if (ret != FEN_OK) return ret;
  }
}

extern "C" {

fen_Result fen_construct_JpegDec(fen_JpegDec *dec, fen_Heap2 *heap) {
  FEN_REQUIRE(dec != nullptr, FEN_ERROR_PARAM);
  memset(dec, 0, sizeof *dec);
  dec->mode = FEN_JPEG_DEC_MODE_PIXELS;
  dec->big_endian = 1;
  dec->heap = heap;
  dec->owns_consts = 1;
  fen_JpegDec_setZigzag(dec, 0);
  for (fen_Int32 k = 0; k < 1024; ++k) dec->clamp[k] = fen_Uint8(k < 512 ? 0 : k > 767 ? 255 : k - 512);
  return FEN_OK;
}

fen_Result fen_destruct_JpegDec(fen_JpegDec *dec) { return fen_JpegDec_init(dec, 0, 0); }

fen_Result fen_JpegDec_init(fen_JpegDec *dec, fen_Int32 tables, fen_Int32 scans) {
  FEN_REQUIRE(dec != nullptr && tables >= 0 && scans >= 0 && tables <= 256 && scans <= 256, FEN_ERROR_PARAM);
  fen_Result ret = FEN_OK;
  fen_JpegDec_end(dec);
  dec->mode = FEN_JPEG_DEC_MODE_PIXELS;
  dec->map = nullptr;
  dec->map_group = 0;
  dec->dither_strength = 0;
  dec->dither_state = nullptr;
  ret |= releaseAll(dec);
  dec->owns_consts = 1;
  if (tables == 0 && scans == 0) return ret;
  fen_Uint8 *quant = nullptr, *coef = nullptr, *samples = nullptr;
  FEN_CHECK_VALUE(ret, (quant = static_cast<fen_Uint8 *>(fen_Jpeg_mallocAligned(dec->heap, 4 * 128, 16))) != nullptr,
                  FEN_ERROR_MALLOC, L_END);
  memset(quant, 0, 4 * 128);
  for (fen_Int32 t = 0; t < 4; ++t) dec->quant[t] = reinterpret_cast<fen_Int16 *>(quant + 128 * t);
  FEN_CHECK_VALUE(ret,
                  (dec->huff_pool = static_cast<fen_JpegHuffmanDec *>(
                       fen_Heap2_malloc(dec->heap, fen_Uint32(tables) * sizeof(fen_JpegHuffmanDec)))) != nullptr,
                  FEN_ERROR_MALLOC, L_END);
  dec->huff_cap = tables;
  for (fen_Int32 i = 0; i < tables; ++i) fen_construct_JpegHuffmanDec(&dec->huff_pool[i], dec->heap);
  FEN_CHECK_VALUE(ret,
                  (dec->scans = static_cast<fen_JpegScanDec *>(
                       fen_Heap2_malloc(dec->heap, fen_Uint32(scans) * sizeof(fen_JpegScanDec)))) != nullptr,
                  FEN_ERROR_MALLOC, L_END);
  memset(dec->scans, 0, fen_Uint32(scans) * sizeof(fen_JpegScanDec));
  dec->scan_cap = scans;
  for (fen_Int32 i = 0; i < scans; ++i) FEN_CHECK(ret, fen_construct_JpegScanDec(&dec->scans[i], dec->heap), L_END);
  FEN_CHECK_VALUE(ret,
                  (dec->idct_consts = static_cast<fen_Int16 *>(
                       fen_Jpeg_mallocAligned(dec->heap, FEN_JPEG_DEC_IDCT_CONSTS_BYTES, 16))) != nullptr,
                  FEN_ERROR_MALLOC, L_END);
  fen_JpegDecFunc_initIDCTConstants(dec->idct_consts);
  FEN_CHECK_VALUE(ret, (coef = static_cast<fen_Uint8 *>(fen_Jpeg_mallocAligned(dec->heap, 12 * 128, 16))) != nullptr,
                  FEN_ERROR_MALLOC, L_END);
  memset(coef, 0, 12 * 128);
  FEN_CHECK_VALUE(ret, (samples = static_cast<fen_Uint8 *>(fen_Jpeg_mallocAligned(dec->heap, 12 * 64, 16))) != nullptr,
                  FEN_ERROR_MALLOC, L_END);
  memset(samples, 0, 4 * 64);
  memset(samples + 4 * 64, 128, 8 * 64);  // neutral chroma for a grey image
  for (fen_Int32 c = 0; c < 3; ++c) {
    for (fen_Int32 b = 0; b < 4; ++b) {
      dec->coef[c][b] = reinterpret_cast<fen_Int16 *>(coef + 128 * (4 * c + b));
      dec->samples[c][b] = samples + 64 * (4 * c + b);
    }
  }
L_END:
  if (dec->quant[0] == nullptr) fen_Jpeg_freeAligned(dec->heap, quant);
  if (dec->coef[0][0] == nullptr) fen_Jpeg_freeAligned(dec->heap, coef);
  if (dec->samples[0][0] == nullptr) fen_Jpeg_freeAligned(dec->heap, samples);
  return ret;
}

fen_Result fen_JpegDec_setMode(fen_JpegDec *dec, fen_Int32 mode, fen_JpegMap *map, fen_Int32 group) {
  FEN_REQUIRE(dec != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE((mode & (FEN_JPEG_DEC_MODE_RECORD_MAP | FEN_JPEG_DEC_MODE_USE_MAP)) == 0 || map != nullptr,
              FEN_ERROR_PARAM);
  dec->mode = mode;
  dec->map = map;
  dec->map_group = group;
  dec->dither_strength = 0;
  dec->dither_state = nullptr;
  return FEN_OK;
}

fen_Result fen_JpegDec_header(fen_JpegDec *dec, fen_IStream *stream) { return header(dec, stream, 0); }

fen_Result fen_JpegDec_headerCache(fen_JpegDec *dec, fen_IStream *stream) { return header(dec, stream, 1); }

}  // extern "C"

void fen_JpegDec_setZigzag(fen_JpegDec *dec, fen_Int32 natural) {
  for (fen_Int32 k = 0; k < 64; ++k) {
    const fen_Int32 n = fen_Jpeg_naturalZigzag[k];
    dec->zigzag[k] = fen_Uint8(natural != 0 ? n : 8 * (n & 7) + (n >> 3));
  }
  memset(dec->zigzag + 64, 63, 16);
}
