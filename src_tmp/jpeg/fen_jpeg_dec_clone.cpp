// Strips: the restart points of the first scan, and decoder clones that
// decode strips of MCU rows from their own streams.
#include <string.h>

#include "fen_check.h"
#include "jpeg/fen_jpeg_dec.h"
#include "jpeg/fen_jpeg_dec_internal.h"
#include "jpeg/fen_jpeg_tables.h"

extern "C" {

fen_Result fen_JpegDec_init_huffman(fen_JpegDec *clone, const fen_JpegHuffmanDec **clone_tables, fen_Int32 count,
                                    const fen_JpegDec *dec, const fen_JpegHuffmanDec *const *dec_tables) {
  FEN_REQUIRE(clone != nullptr && dec != nullptr && (count == 0 || (clone_tables != nullptr && dec_tables != nullptr)),
              FEN_ERROR_PARAM);
  for (fen_Int32 i = 0; i < count; ++i)
    clone_tables[i] = dec_tables[i] == nullptr ? nullptr : clone->huff_pool + (dec_tables[i] - dec->huff_pool);
  return FEN_OK;
}

}  // extern "C"

namespace {

// The restart intervals of the first scan: restart units (MCUs of a scan of
// several components, else blocks of its component inside the picture)
// over the scan's interval, rounded up.
fen_Int64 firstScanIntervals(const fen_JpegDec *dec) {
  fen_Int64 units = fen_Int64{dec->mcus_x} * dec->mcus_y;
  const fen_Int32 interval = dec->scan_count > 0 ? dec->scans[0].restart_interval : dec->restart_interval;
  if (interval <= 0) return 0;
  if (dec->scan_count > 0 && dec->scans[0].ns == 1) {
    const fen_JpegDecComponent *c = &dec->comp[dec->scans[0].cs[0]];
    const fen_Int64 across = fen_Int64{dec->mcus_x - 1} * c->h + fen_JpegDec_edgeBlocksX(dec, c->h, dec->mcus_x - 1);
    const fen_Int64 down = fen_Int64{dec->mcus_y - 1} * c->v + fen_JpegDec_edgeBlocksY(dec, c->v, dec->mcus_y - 1);
    units = across * down;
  }
  return (units + interval - 1) / interval;
}

}  // namespace

extern "C" {

fen_Result fen_JpegDec_scanRestartPoint(fen_JpegDec *dec, fen_Uint32 *positions, fen_Int32 *count) {
  return fen_JpegDec_scanRestartPointInOrder(dec, positions, count, nullptr);
}

fen_Result fen_JpegDec_scanRestartPointInOrder(fen_JpegDec *dec, fen_Uint32 *positions, fen_Int32 *count,
                                               fen_Int32 *in_order) {
  FEN_REQUIRE(dec != nullptr && count != nullptr && *count >= 0 && (positions != nullptr || *count == 0),
              FEN_ERROR_PARAM);
  FEN_REQUIRE(dec->stream != nullptr, FEN_ERROR_STATE);
  const fen_Int32 cap = *count;
  *count = 0;
  if (in_order != nullptr) *in_order = 0;
  if (dec->restart_interval == 0) return FEN_OK;
  if (cap > 0) memset(positions, 0, fen_UintPtr(cap) * sizeof *positions);
  fen_IStream *s = dec->stream;
  const fen_Int32 start = fen_IStream_tell(s);
  if (cap > 0) positions[0] = fen_Uint32(start);
  fen_Int32 found = 1, numbered = 1, eoi = 0;
  fen_Result ret = FEN_OK;
  fen_Uint8 buf[4096];
  fen_Int32 have = 0, at = 0, after_ff = 0, pos = start;
  // A restart marker counts once data follow it: one behind the last
  // interval, the one due with a marker behind it, starts none.
  const fen_Int64 intervals = firstScanIntervals(dec);
  fen_Int32 pending = 0, pending_pos = 0;
  const auto count_pending = [&](fen_Int32 marker_behind) {
    const fen_Int32 due = 0xD0 + ((found - 1) & 7);
    if (pending == 0 || (marker_behind != 0 && pending == due && found == intervals)) {
      pending = 0;
      return;
    }
    if (found < cap) positions[found] = fen_Uint32(pending_pos);
    numbered &= pending == due;
    found += 1;
    pending = 0;
  };
  for (;;) {
    if (at == have) {
      have = fen_IStream_read(s, buf, sizeof buf);
      at = 0;
      if (have <= 0) {
        ret = after_ff != 0 ? FEN_OK : FEN_ERROR_IO;
        break;
      }
    }
    if (after_ff == 0) {  // entropy data up to the next 0xFF, passed in bulk
      const void *ff = memchr(buf + at, 0xFF, size_t(have - at));
      const fen_Int32 next = ff != nullptr ? fen_Int32(static_cast<const fen_Uint8 *>(ff) - buf) : have;
      if (next > at) count_pending(0);
      pos += next - at;
      at = next;
      if (at == have) continue;
      at += 1;
      pos += 1;
      after_ff = 1;
      continue;
    }
    const fen_Uint8 b = buf[at++];
    pos += 1;
    after_ff = b == 0xFF;  // a fill byte: the marker's code is still to come
    if (b != 0xFF) count_pending(b != 0x00 && (b < 0xD0 || b > 0xD7));
    if (b == 0xD9) {
      eoi = 1;
      break;
    }
    if (b >= 0xD0 && b <= 0xD7) {
      pending = b;
      pending_pos = pos;
    }
  }
  count_pending(0);
  fen_IStream_seek(s, start);
  *count = found <= cap ? found : 0;
  // Only data that end before the end marker may hold fewer intervals.
  if (in_order != nullptr)
    *in_order = *count > 0 && numbered != 0 && (found == intervals || (eoi == 0 && found < intervals));
  return ret;
}

fen_Result fen_JpegDec_setStreamPosition(fen_JpegDec *dec, fen_Uint32 position) {
  FEN_REQUIRE(dec != nullptr && dec->scan_count > 0, FEN_ERROR_PARAM);
  return fen_JpegScanDec_setStreamPosition(&dec->scans[0], position);
}

fen_Result fen_JpegDec_makeJpegDecClone(fen_JpegDec *clone, const fen_JpegDec *dec, fen_IStream *stream) {
  FEN_REQUIRE(clone != nullptr && dec != nullptr && stream != nullptr, FEN_ERROR_PARAM);
  memcpy(clone, dec, sizeof *clone);
  return fen_JpegDec_init_sub(clone, dec, stream);
}

fen_Result fen_JpegDec_closeJpegDecClone(fen_JpegDec *clone) { return fen_JpegDec_free_sub(clone); }

fen_Result fen_JpegDec_init_sub(fen_JpegDec *clone, const fen_JpegDec *dec, fen_IStream *stream) {
  FEN_REQUIRE(clone != nullptr && dec != nullptr, FEN_ERROR_PARAM);
  fen_Result ret = FEN_OK;
  fen_Uint8 *quant = nullptr, *coef = nullptr, *samples = nullptr;
  const fen_Int32 scans = dec->scan_count > 0 ? dec->scan_count : 1;
  // Nothing of the decoder's own memory is kept before it is replaced; the
  // table pointers stay the decoder's (see below).
  clone->owns_consts = 0;
  clone->huff_pool = nullptr;
  clone->huff_cap = 0;
  clone->scans = nullptr;
  clone->scan_cap = clone->scan_count = 0;
  memset(clone->quant, 0, sizeof clone->quant);
  memset(clone->coef, 0, sizeof clone->coef);
  memset(clone->samples, 0, sizeof clone->samples);
  clone->stream = stream;
  FEN_CHECK_VALUE(ret, (quant = static_cast<fen_Uint8 *>(fen_Jpeg_mallocAligned(clone->heap, 4 * 128, 16))) != nullptr,
                  FEN_ERROR_MALLOC, L_END);
  memcpy(quant, dec->quant[0], 4 * 128);
  for (fen_Int32 t = 0; t < 4; ++t) clone->quant[t] = reinterpret_cast<fen_Int16 *>(quant + 128 * t);
  FEN_CHECK_VALUE(ret, (coef = static_cast<fen_Uint8 *>(fen_Jpeg_mallocAligned(clone->heap, 12 * 128, 16))) != nullptr,
                  FEN_ERROR_MALLOC, L_END);
  memcpy(coef, dec->coef[0][0], 12 * 128);
  FEN_CHECK_VALUE(ret,
                  (samples = static_cast<fen_Uint8 *>(fen_Jpeg_mallocAligned(clone->heap, 12 * 64, 16))) != nullptr,
                  FEN_ERROR_MALLOC, L_END);
  memcpy(samples, dec->samples[0][0], 12 * 64);
  for (fen_Int32 c = 0; c < 3; ++c) {
    for (fen_Int32 b = 0; b < 4; ++b) {
      clone->coef[c][b] = reinterpret_cast<fen_Int16 *>(coef + 128 * (4 * c + b));
      clone->samples[c][b] = samples + 64 * (4 * c + b);
    }
  }
  // The Huffman tables (with their look-ahead, some 6 KiB each) are read
  // only while decoding: the clone's table pointers stay the decoder's.
  // Only the scans that were set up get scan decoders of their own.
  FEN_CHECK_VALUE(ret,
                  (clone->scans = static_cast<fen_JpegScanDec *>(
                       fen_Heap2_malloc(clone->heap, fen_Uint32(scans) * sizeof(fen_JpegScanDec)))) != nullptr,
                  FEN_ERROR_MALLOC, L_END);
  memset(clone->scans, 0, fen_UintPtr(scans) * sizeof(fen_JpegScanDec));
  clone->scan_cap = scans;
  for (fen_Int32 n = 0; n < scans; ++n) FEN_CHECK(ret, fen_construct_JpegScanDec(&clone->scans[n], clone->heap), L_END);
  for (fen_Int32 n = 0; n < dec->scan_count; ++n) {
    const fen_JpegScanDec *src = &dec->scans[n];
    fen_JpegScanDec *dst = &clone->scans[n];
    FEN_CHECK(ret, fen_JpegScanDec_init_sub(dst, src, clone), L_END);
    // The tables in force when the source scan was read.
    memcpy(dst->dc, src->dc, sizeof dst->dc);
    memcpy(dst->ac, src->ac, sizeof dst->ac);
    clone->scan_count = n + 1;
  }
L_END:
  if (clone->quant[0] == nullptr) fen_Jpeg_freeAligned(clone->heap, quant);
  if (clone->coef[0][0] == nullptr) fen_Jpeg_freeAligned(clone->heap, coef);
  if (clone->samples[0][0] == nullptr) fen_Jpeg_freeAligned(clone->heap, samples);
  return ret;
}

fen_Result fen_JpegDec_free_sub(fen_JpegDec *clone) {
  FEN_REQUIRE(clone != nullptr, FEN_ERROR_PARAM);
  clone->stream = nullptr;
  clone->header_read = 0;
  return fen_JpegDec_init(clone, 0, 0);
}

}  // extern "C"
