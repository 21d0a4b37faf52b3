// Scan decoders: their set-up from a scan header, the collection of the scans
// that decoding needs, and the preparation of the output side.
#include <string.h>

#include "fen_check.h"
#include "jpeg/fen_jpeg_dec.h"
#include "jpeg/fen_jpeg_dec_internal.h"

namespace {

constexpr fen_Uint32 kProgressive = 0xFFC2u;

void resetScan(fen_JpegScanDec *scan) {
  fen_JpegBitIStream_close(&scan->bits1);
  fen_JpegBitIStream_close(&scan->bits2);
  scan->ns = 0;
  memset(scan->cs, 0, sizeof scan->cs);
  memset(scan->td, 0, sizeof scan->td);
  memset(scan->ta, 0, sizeof scan->ta);
  scan->ss = scan->se = scan->ah = scan->al = 0;
  scan->dec = nullptr;
  scan->end_of_data = 0;
  scan->active = 1;
  memset(scan->dc, 0, sizeof scan->dc);
  memset(scan->ac, 0, sizeof scan->ac);
  memset(scan->coef, 0, sizeof scan->coef);
  memset(scan->samples, 0, sizeof scan->samples);
  scan->limit = 64;
  scan->restart_interval = 0;
  scan->restart_count[0] = scan->restart_count[1] = 0;
  fen_JpegScanDec_restartFrom(scan, 0, 0);
  scan->marks_checked[0] = scan->marks_checked[1] = 0;
  scan->decode = nullptr;
  memset(scan->pred1, 0, sizeof scan->pred1);
  memset(scan->pred2, 0, sizeof scan->pred2);
  scan->run1 = scan->run2 = 0;
  for (fen_Int32 k = 0; k < 4; ++k) {
    scan->slot_bits[k] = &scan->bits1;
    scan->slot_pred[k] = scan->pred1;
    scan->slot_run[k] = &scan->run1;
  }
}

// 1 when the scan's component has two block rows per MCU and the scan holds
// it alone: its rows are read by two readers.
fen_Int32 twoReaders(const fen_JpegScanDec *scan) { return scan->ns == 1 && scan->dec->comp[scan->cs[0]].v == 2; }

// 1 when the frame is progressive (a sequential file made of several scans
// is decoded like one, but keeps the sequential decoder for its first).
fen_Int32 progressiveFrame(const fen_JpegDec *dec) {
  return dec->sof == kProgressive &&
         (dec->scan_count == 0 || dec->scans[0].decode != fen_JpegDecHuffmanFuncBaseline_decodeHuffman);
}

// The rules of spectral selection and successive approximation (ITU-T T.81
// G.1.1.1) of a progressive scan, which the entropy decoders rely on: a DC
// band holds position 0 alone, an AC band one component, Al stays below 14,
// a refinement lowers Al by one and continues where the band's last scan
// left it. Records the scan's Al for each position it codes.
fen_Int32 progressionHolds(fen_JpegDec *dec, const fen_JpegScanDec *d) {
  if (dec->scan_count == 0) memset(dec->coef_al, -1, sizeof dec->coef_al);
  if ((d->ss == 0 && d->se != 0) || (d->ss != 0 && d->ns != 1) || d->al > 13 || (d->ah != 0 && d->al != d->ah - 1))
    return 0;
  for (fen_Int32 j = 0; j < d->ns; ++j)
    for (fen_Int32 k = d->ss; k <= d->se; ++k) {
      fen_Int8 *last = &dec->coef_al[d->cs[j]][k];
      if (d->ah != (*last < 0 ? 0 : *last)) return 0;
      *last = fen_Int8(d->al);
    }
  return 1;
}

// Reads one SOS header (after the tables before it) into the next scan
// decoder. *eoi is set at an EOI that follows at least one scan; *passed
// (when not NULL) tells whether the tables' walk passed over anything that
// is no segment (readTables).
fen_Result readScan(fen_JpegDec *dec, fen_Int32 *eoi, fen_Int32 *passed = nullptr) {
  fen_IStream *s = dec->stream;
  fen_Int32 marker = 0;
  fen_Result ret = fen_JpegDec_readTables(dec, &marker, passed);
  if (ret != FEN_OK) return ret;
  *eoi = marker == 0xFFD9 && dec->scan_count > 0;
  if (*eoi != 0) return FEN_OK;
  FEN_REQUIRE(marker == 0xFFDA && dec->scan_count < dec->scan_cap, FEN_ERROR_IO);
  fen_Uint8 b[4];
  FEN_REQUIRE(fen_IStream_read(s, b, 3) == 3, FEN_ERROR_IO);
  const fen_Int32 length = (b[0] << 8) | b[1], ns = b[2];
  if (ns < 1 || ns > 3) {
    dec->error_status = FEN_JPEG_DEC_ERROR_COMPONENTS;
    return FEN_ERROR_IO;
  }
  FEN_REQUIRE(length == 2 * (ns + 3), FEN_ERROR_IO);
  fen_JpegScanDec d;
  d.ns = ns;
  for (fen_Int32 j = 0; j < ns; ++j) {
    FEN_REQUIRE(fen_IStream_read(s, b, 2) == 2, FEN_ERROR_IO);
    // The selector names a frame component by its identifier byte.
    d.cs[j] = -1;
    for (fen_Int32 i = 0; i < dec->ncomp; ++i)
      if (dec->comp[i].id == b[0]) d.cs[j] = i;
    FEN_REQUIRE(d.cs[j] >= 0, FEN_ERROR_IO);
    for (fen_Int32 i = 0; i < j; ++i) FEN_REQUIRE(d.cs[i] != d.cs[j], FEN_ERROR_IO);
    d.td[j] = (b[1] >> 4) & 3;
    d.ta[j] = b[1] & 3;
  }
  FEN_REQUIRE(fen_IStream_read(s, b, 3) == 3, FEN_ERROR_IO);
  if (progressiveFrame(dec)) {
    FEN_REQUIRE(b[0] <= b[1] && b[1] <= 63, FEN_ERROR_IO);
    d.ss = dec->scan_count == 0 ? 0 : b[0];
    d.se = b[1];
    d.ah = b[2] >> 4;
    d.al = b[2] & 15;
    FEN_REQUIRE(progressionHolds(dec, &d), FEN_ERROR_IO);
  } else {
    // Ss and Se by their low six bits, Ss of the file's first scan as 0;
    // a sequential scan codes every position at full precision whatever
    // they and Ah and Al say.
    FEN_REQUIRE((b[1] & 63) >= (dec->scan_count == 0 ? 0 : b[0] & 63), FEN_ERROR_IO);
    d.ss = 0;
    d.se = 63;
    d.ah = d.al = 0;
  }
  ret = fen_JpegScanDec_init(&dec->scans[dec->scan_count], &d, dec);
  if (ret == FEN_OK) dec->scan_count += 1;
  return ret;
}

// 1 when every frame component has been coded to its last bit up to Se 63.
fen_Int32 allCovered(const fen_JpegDec *dec) {
  for (fen_Int32 i = 0; i < dec->ncomp; ++i) {
    fen_Int32 se = -1;
    for (fen_Int32 n = 0; n < dec->scan_count; ++n) {
      const fen_JpegScanDec *scan = &dec->scans[n];
      for (fen_Int32 j = 0; j < scan->ns; ++j)
        if (scan->cs[j] == i && scan->al == 0 && scan->se > se) se = scan->se;
    }
    if (se <= 62) return 0;
  }
  return 1;
}

// Passes over entropy-coded data to the next marker that is not a restart
// marker and stands on its 0xFF. 0 when the stream ends first.
fen_Int32 skipData(fen_IStream *s) {
  fen_Uint8 b = 0;
  for (;;) {
    if (fen_IStream_read(s, &b, 1) != 1) return 0;
    while (b == 0xFF) {
      if (fen_IStream_read(s, &b, 1) != 1) return 0;
      if (b != 0x00 && b != 0xFF && (b < 0xD0 || b > 0xD7))
        return fen_IStream_seek(s, fen_IStream_tell(s) - 2) == FEN_OK;
    }
  }
}

fen_Int32 atEnd(fen_IStream *s) {
  fen_Uint8 b = 0;
  return fen_IStream_read(s, &b, 1) != 1;
}

fen_Result collectScans(fen_JpegDec *dec) {
  fen_IStream *s = dec->stream;
  const fen_Int32 record = (dec->mode & FEN_JPEG_DEC_MODE_RECORD_MAP) != 0;
  if (record != 0) FEN_REQUIRE(fen_JpegMap_addScanPos(dec->map, fen_IStream_tell(s)) == FEN_OK, FEN_ERROR_STATE);
  for (fen_Int32 behind_data = 0;; behind_data = 1) {
    fen_Int32 eoi = 0, passed = 0;
    const fen_Result ret = readScan(dec, &eoi, &passed);
    // A stream that runs out ends the list; the scans it left out could
    // reach any part of the picture, so every output is damaged.
    if (ret != FEN_OK && (dec->scan_count == 0 || !atEnd(s))) return ret;
    if (ret != FEN_OK) dec->damaged = 1;
    // Behind a scan's data the next segment follows at once: a marker or
    // bytes passed over before it stood inside the data, which the scan's
    // decode reads as damage.
    if (ret == FEN_OK && behind_data != 0 && passed != 0) dec->damaged = 1;
    if (ret != FEN_OK || eoi != 0 || dec->sof != kProgressive || allCovered(dec)) return FEN_OK;
    if (skipData(s) == 0) {
      dec->damaged = 1;
      return FEN_OK;
    }
    if (record != 0) FEN_REQUIRE(fen_JpegMap_addScanPos(dec->map, fen_IStream_tell(s)) == FEN_OK, FEN_ERROR_STATE);
  }
}

// Marks the scans read at the coefficient limit: those whose band starts
// below it, and every earlier scan of a component whose band a read
// refinement scan corrects (its corrections need the band's history).
void markActive(fen_JpegDec *dec) {
  for (fen_Int32 n = 0; n < dec->scan_count; ++n) dec->scans[n].active = dec->scans[n].ss < dec->scans[n].limit;
  for (fen_Int32 n = dec->scan_count - 1; n > 0; --n) {
    const fen_JpegScanDec *r = &dec->scans[n];
    if (r->active == 0 || r->ah == 0) continue;
    for (fen_Int32 m = 0; m < n; ++m) {
      fen_JpegScanDec *e = &dec->scans[m];
      fen_Int32 shares = 0;
      for (fen_Int32 i = 0; i < e->ns; ++i)
        for (fen_Int32 j = 0; j < r->ns; ++j) shares |= e->cs[i] == r->cs[j];
      if (shares != 0 && e->ss <= r->se && r->ss <= e->se) e->active = 1;
    }
  }
}

}  // namespace

extern "C" {

fen_Result fen_construct_JpegScanDec(fen_JpegScanDec *scan, fen_Heap2 *heap) {
  FEN_REQUIRE(scan != nullptr, FEN_ERROR_PARAM);
  memset(scan, 0, sizeof *scan);
  fen_Result ret = fen_construct_JpegBitIStream(&scan->bits1, heap);
  ret |= fen_construct_JpegBitIStream(&scan->bits2, heap);
  resetScan(scan);
  return FEN_IS_ERROR(ret) ? FEN_ERROR_MALLOC : FEN_OK;
}

fen_Result fen_destruct_JpegScanDec(fen_JpegScanDec *scan) {
  FEN_REQUIRE(scan != nullptr, FEN_ERROR_PARAM);
  fen_JpegBitIStream_close(&scan->bits1);
  fen_JpegBitIStream_close(&scan->bits2);
  if (scan->bits1.buf != nullptr) fen_destruct_JpegBitIStream(&scan->bits1);
  if (scan->bits2.buf != nullptr) fen_destruct_JpegBitIStream(&scan->bits2);
  return FEN_OK;
}

fen_Result fen_JpegScanDec_init(fen_JpegScanDec *scan, const fen_JpegScanDec *d, fen_JpegDec *dec) {
  FEN_REQUIRE(scan != nullptr, FEN_ERROR_PARAM);
  resetScan(scan);
  if (d == nullptr || dec == nullptr) return FEN_OK;
  scan->ns = d->ns;
  memcpy(scan->cs, d->cs, sizeof scan->cs);
  memcpy(scan->td, d->td, sizeof scan->td);
  memcpy(scan->ta, d->ta, sizeof scan->ta);
  scan->ss = d->ss;
  scan->se = d->se;
  scan->ah = d->ah;
  scan->al = d->al;
  scan->dec = dec;
  const fen_Int32 progressive = dec->sof == kProgressive;
  for (fen_Int32 j = 0; j < scan->ns; ++j) {
    scan->dc[j] = dec->dc_table[scan->td[j]];
    scan->ac[j] = dec->ac_table[scan->ta[j]];
    // A refinement of DC reads no DC code, so it needs no DC table.
    FEN_REQUIRE(scan->dc[j] != nullptr || (progressive && (scan->ss != 0 || scan->ah != 0)), FEN_ERROR_IO);
    FEN_REQUIRE(scan->ac[j] != nullptr || (progressive && scan->se == 0), FEN_ERROR_IO);
    FEN_REQUIRE(scan->cs[j] >= 0 && scan->cs[j] < dec->ncomp, FEN_ERROR_IO);
    const fen_JpegDecComponent *c = &dec->comp[scan->cs[j]];
    for (fen_Int32 b = 0; b < c->h * c->v; ++b) {
      scan->coef[j][b] = dec->coef[scan->cs[j]][b];
      scan->samples[j][b] = dec->samples[scan->cs[j]][b];
    }
  }
  if (!progressive) {
    scan->decode = fen_JpegDecHuffmanFuncBaseline_decodeHuffman;
  } else {
    scan->decode = scan->ah != 0 ? fen_JpegDecHuffmanFuncProgressiveRefine_decodeHuffman
                                 : fen_JpegDecHuffmanFuncProgressiveFirst_decodeHuffman;
  }
  scan->restart_interval = dec->restart_interval;
  scan->restart_count[0] = scan->restart_count[1] = dec->restart_interval;
  // A sequential scan without every component: the file is decoded scan by
  // scan like a progressive one.
  if (!progressive && scan->ns < dec->ncomp) dec->sof = kProgressive;
  const fen_Int32 two = twoReaders(scan);
  // Slots beyond the second read block rows the two readers cannot reach.
  FEN_REQUIRE(scan->ns > 1 || dec->sof != kProgressive || dec->comp[scan->cs[0]].v <= 2, FEN_ERROR_IO);
  fen_IStream *s = dec->stream;
  const fen_Int32 p = fen_IStream_tell(s);
  fen_JpegScanDec_restartFrom(scan, fen_Uint32(p), 0);
  FEN_REQUIRE(fen_JpegBitIStream_open(&scan->bits1, s, 0) != FEN_ERROR_PARAM, FEN_ERROR_PARAM);
  FEN_REQUIRE(fen_IStream_seek(s, p) == FEN_OK, FEN_ERROR_IO);
  if (two != 0) {
    FEN_REQUIRE(fen_JpegBitIStream_open(&scan->bits2, s, 0) != FEN_ERROR_PARAM, FEN_ERROR_PARAM);
    FEN_REQUIRE(fen_IStream_seek(s, p) == FEN_OK, FEN_ERROR_IO);
    scan->slot_bits[1] = &scan->bits2;
    scan->slot_pred[1] = scan->pred2;
    scan->slot_run[1] = &scan->run2;
  }
  return FEN_OK;
}

fen_Result fen_JpegScanDec_init_sub(fen_JpegScanDec *scan, const fen_JpegScanDec *source, fen_JpegDec *dec) {
  FEN_REQUIRE(scan != nullptr && source != nullptr && dec != nullptr, FEN_ERROR_PARAM);
  const fen_Result ret = fen_JpegScanDec_init(scan, source, dec);
  scan->decode = source->decode;  // the first scan of a multi-scan sequential file keeps its decoder
  scan->limit = source->limit;
  scan->active = source->active;
  scan->restart_interval = source->restart_interval;
  scan->restart_count[0] = source->restart_count[0];
  scan->restart_count[1] = source->restart_count[1];
  return ret;
}

fen_Result fen_JpegScanDec_setStreamPosition(fen_JpegScanDec *scan, fen_Uint32 position) {
  FEN_REQUIRE(scan != nullptr, FEN_ERROR_PARAM);
  fen_JpegScanDec_restartFrom(scan, position, -1);
  return fen_JpegBitIStream_setPos(&scan->bits1, 8 * position);
}

fen_Result fen_JpegDec_moveToScanHead(fen_JpegDec *dec) {
  FEN_REQUIRE(dec != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(dec->stream != nullptr && dec->header_read != 0, FEN_ERROR_STATE);
  for (fen_Int32 n = 0; n < dec->scan_count; ++n) fen_JpegScanDec_init(&dec->scans[n], nullptr, nullptr);
  dec->scan_count = 0;
  fen_JpegMap *map = dec->map;
  fen_Result ret = FEN_OK;
  if ((dec->mode & FEN_JPEG_DEC_MODE_RECORD_MAP) != 0) {
    ret = fen_JpegMap_init(map, dec->width, dec->height, dec->mcu_w, dec->mcu_h, dec->ncomp);
    if (ret == FEN_OK) ret = fen_JpegMap_allocScanPos(map, dec->scan_cap);
    if (ret != FEN_OK) return ret;
  }
  if ((dec->mode & FEN_JPEG_DEC_MODE_USE_MAP) != 0) {
    for (fen_Int32 i = 0; i < map->scan_count && ret == FEN_OK; ++i) {
      fen_Int32 eoi = 0;
      ret = fen_IStream_seek(dec->stream, fen_JpegMap_scanPos(map, i)) == FEN_OK ? readScan(dec, &eoi) : FEN_ERROR_IO;
    }
    if (ret == FEN_OK && dec->scan_count == 0) ret = FEN_ERROR_IO;
  } else {
    ret = collectScans(dec);
  }
  if (ret != FEN_OK) return ret;
  if ((dec->mode & FEN_JPEG_DEC_MODE_RECORD_MAP) != 0) {
    ret = fen_JpegMap_allocMCUGroup(map, dec->map_group * map->scan_count);
    if (ret != FEN_OK) return ret;
  }
  if ((dec->mode & (FEN_JPEG_DEC_MODE_RECORD_MAP | FEN_JPEG_DEC_MODE_USE_MAP)) != 0) return fen_JpegMap_begin(map, dec);
  return FEN_OK;
}

fen_Result fen_JpegDec_begin(fen_JpegDec *dec, fen_Int32 format, fen_Int32 scale, fen_Int32 rotation) {
  FEN_REQUIRE(dec != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(dec->header_read != 0 && dec->scan_count > 0, FEN_ERROR_STATE);
  dec->out_format = format;
  dec->scale = scale;
  dec->rotation = rotation;
  dec->idct = nullptr;
  dec->clear_image = nullptr;
  dec->to_image = nullptr;
  dec->mcu_x = dec->mcu_y = 0;
  dec->flat_samples = 0;
  FEN_REQUIRE(scale >= 0 && scale <= 3, FEN_ERROR_UNSUPPORTED);
  const fen_Int32 half = (1 << scale) >> 1;
  dec->scaled_w = (dec->width + half) >> scale;
  dec->scaled_h = (dec->height + half) >> scale;
  dec->scaled_mcu_w = dec->mcu_w >> scale;
  dec->scaled_mcu_h = dec->mcu_h >> scale;
  const fen_Result ret = fen_JpegDec_selectOutput(dec);
  if (ret != FEN_OK) return ret;
  static const fen_Int32 kLimit[4] = {64, 25, 5, 3};
  const fen_Int32 progressive = dec->sof == kProgressive;
  for (fen_Int32 n = 0; n < dec->scan_count; ++n) {
    fen_JpegScanDec *scan = &dec->scans[n];
    scan->limit = progressive && (dec->mode & FEN_JPEG_DEC_MODE_RECORD_MAP) != 0 ? 64 : kLimit[scale];
  }
  markActive(dec);
  // Bands of a progressive file are kept whole: refinements correct every
  // non-zero coefficient of their band, stored or not.
  if (progressive)
    for (fen_Int32 n = 0; n < dec->scan_count; ++n) dec->scans[n].limit = 64;
  memset(dec->scans[0].pred1, 0, sizeof dec->scans[0].pred1);
  memset(dec->scans[0].pred2, 0, sizeof dec->scans[0].pred2);
  return FEN_OK;
}

fen_Result fen_JpegDec_end(fen_JpegDec *dec) {
  FEN_REQUIRE(dec != nullptr, FEN_ERROR_PARAM);
  for (fen_Int32 n = 0; n < dec->scan_count; ++n) fen_JpegScanDec_init(&dec->scans[n], nullptr, nullptr);
  dec->scan_count = 0;
  dec->stream = nullptr;
  dec->header_read = 0;
  return FEN_OK;
}

}  // extern "C"
