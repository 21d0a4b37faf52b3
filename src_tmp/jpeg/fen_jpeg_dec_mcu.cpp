// MCU decoding: every active scan adds its share of one MCU's coefficients,
// the transform and the writer turn them into pixels; restart checks, the
// second reader's hand-over between MCU rows and the row functions.
#include <string.h>

#include "fen_check.h"
#include "jpeg/fen_jpeg_dec.h"
#include "jpeg/fen_jpeg_dec_func_neon.h"
#include "jpeg/fen_jpeg_dec_internal.h"

namespace {

constexpr fen_Int32 kNever = 0x7FFFFFFF;  // a count that no picture runs out

inline fen_Int32 isRestartCode(fen_Int32 code) { return code >= 0xD0 && code <= 0xD7; }

void restartAt(fen_JpegScanDec *scan, fen_Int32 k) {
  scan->restart_count[k] = scan->restart_interval;
  memset(scan->slot_pred[k], 0, 3 * sizeof(fen_Int32));
  *scan->slot_run[k] = 0;
}

// Searches the stream from byte `from` for the restart marker that lets slot
// k resume: the one it expects (-1: any), or one of the next two (the
// intervals they close are lost), passing over markers that damage made up.
// Stops at any other marker. The byte after the marker, with the number of
// intervals lost and the marker's number, or -1 when there is none. It
// leaves the shared stream elsewhere: the scan readers are opened in seek
// mode 0, so their next refill seeks first.
fen_Int64 findRestart(fen_JpegBitIStream *bs, fen_Uint32 from, fen_Int32 expected, fen_Int32 *lost,
                      fen_Int32 *number) {
  fen_IStream *s = bs->stream;
  if (s == nullptr || fen_IStream_seek(s, fen_Int32(from)) != FEN_OK) return -1;
  fen_Uint8 buf[512];
  fen_Int64 pos = from;
  fen_Int32 after_ff = 0;
  for (;;) {
    const fen_Int32 n = fen_IStream_read(s, buf, fen_Int32(sizeof buf));
    if (n <= 0 || n > fen_Int32(sizeof buf)) return -1;
    for (fen_Int32 i = 0; i < n; ++i) {
      const fen_Uint8 b = buf[i];
      if (after_ff == 0) {
        after_ff = b == 0xFF;
        continue;
      }
      if (b == 0xFF) continue;
      after_ff = 0;
      if (b == 0x00) continue;
      if (b < 0xD0 || b > 0xD7) return -1;
      const fen_Int32 d = expected < 0 ? 0 : (b - 0xD0 - expected) & 7;
      if (d <= 2) {
        *lost = d;
        *number = b - 0xD0;
        return pos + i + 1;
      }
    }
    pos += n;
  }
}

// 1 when the scan holds one component with two block rows per MCU.
inline fen_Int32 hasSecondReader(const fen_JpegScanDec *scan) { return scan->slot_bits[1] == &scan->bits2; }

// Slot k has come to the end of an interval with damaged data behind it, or
// without its marker: the reader goes behind the next fitting restart
// marker; when that marker closes a later interval, the slot stays silent
// until the intervals in between are counted out (the scan too, unless its
// other reader reads on: the two readers' block rows are intervals of their
// own). A scan that finds none stays silent for good.
void resync(fen_JpegScanDec *scan, fen_Int32 k) {
  fen_JpegBitIStream *bs = scan->slot_bits[k];
  scan->end_of_data = 1;
  scan->dec->damaged = 1;
  fen_Int32 lost = 0, number = 0;
  const fen_Int64 at =
      scan->exhausted != 0 ? -1 : findRestart(bs, scan->restart_from[k], scan->restart_next[k], &lost, &number);
  if (at < 0 || fen_JpegBitIStream_setPos(bs, fen_Uint32(8 * at)) != FEN_OK) {
    scan->exhausted = 1;
    scan->restart_count[0] = scan->restart_count[1] = kNever;
    return;
  }
  const fen_Int32 m = scan->restart_next[k] < 0 ? 0 : (scan->restart_next[k] + lost) & 7;
  scan->restart_from[k] = fen_Uint32(at);
  if (scan->restart_next[k] >= 0) scan->restart_next[k] = (m + 1) & 7;
  if (lost == 0) {
    scan->end_of_data = 0;
    restartAt(scan, k);
    return;
  }
  scan->restart_resume[k] = 1;
  scan->restart_count[k] = lost * scan->restart_interval;
  if (hasSecondReader(scan)) scan->end_of_data = 0;
}

// The code byte of the marker whose code the reader loaded at stream byte
// `at`; 0 when it loaded none there (a data byte 0xFF stands there).
fen_Int32 codeAt(const fen_JpegBitIStream *bs, fen_Uint32 at) {
  const fen_Uint32 n = bs->marks < FEN_JPEG_BIT_ISTREAM_MARKS ? bs->marks : FEN_JPEG_BIT_ISTREAM_MARKS;
  for (fen_Uint32 i = 0; i < n; ++i)
    if (bs->mark_pos[i] == at) return bs->mark_code[i];
  return 0;
}

// 1 when the reader loaded a marker whose code byte lies in [from, to).
fen_Int32 markerWithin(const fen_JpegBitIStream *bs, fen_Uint32 from, fen_Uint32 to) {
  const fen_Uint32 n = bs->marks < FEN_JPEG_BIT_ISTREAM_MARKS ? bs->marks : FEN_JPEG_BIT_ISTREAM_MARKS;
  for (fen_Uint32 i = 0; i < n; ++i)
    if (bs->mark_pos[i] >= from && bs->mark_pos[i] < to) return 1;
  return 0;
}

// 1 when a marker of this code may end an interval that restart marker
// `expected` (-1: any) ends: that restart marker, or behind the scan's last
// interval the next segment's marker.
fen_Int32 endsInterval(fen_Int32 code, fen_Int32 expected, fen_Int32 last) {
  if (isRestartCode(code)) return expected < 0 || code == 0xD0 + expected;
  return last != 0 && code >= 0xC0;
}

// The byte behind the restart marker `due` (-1: any) that follows, after a
// few fill bytes at most, the segment whose code byte is at stream byte
// `at`, with the marker's code; -1 when none stands there. The stream is
// left as findRestart leaves it.
fen_Int64 restartBehindSegment(fen_JpegBitIStream *bs, fen_Uint32 at, fen_Int32 due, fen_Int32 *code) {
  constexpr fen_Int32 kFill = 64;
  fen_Uint8 b[kFill + 2];
  fen_IStream *s = bs->stream;
  if (s == nullptr || fen_IStream_seek(s, fen_Int32(at + 1)) != FEN_OK || fen_IStream_read(s, b, 2) != 2) return -1;
  const fen_Int64 end = fen_Int64{at} + 1 + ((b[0] << 8) | b[1]);
  if (end > 0x7FFFFFFF || fen_IStream_seek(s, fen_Int32(end)) != FEN_OK) return -1;
  const fen_Int32 n = fen_IStream_read(s, b, fen_Int32(sizeof b));
  fen_Int32 i = 0;
  while (i < n && i < fen_Int32(sizeof b) && b[i] == 0xFF) ++i;
  if (i == 0 || i >= n || i >= fen_Int32(sizeof b)) return -1;
  *code = b[i];
  return isRestartCode(b[i]) && (due < 0 || b[i] == 0xD0 + due) ? end + i + 1 : -1;
}

// Slot k's interval ended on restart marker `code` where another number is
// due. When the marker behind it counts on from it, the slot is out of step
// with the stream: the number of intervals it is behind (1 to 7; 6 and 7
// mean one or two ahead), else 0. A damaged code byte alone leaves the
// marker behind it the number that follows the one due.
fen_Int32 stepsBehind(fen_JpegScanDec *scan, fen_Int32 k, fen_Int32 code) {
  const fen_Int32 due = scan->restart_next[k];
  if (due < 0 || !isRestartCode(code) || code == 0xD0 + due) return 0;
  const fen_Int32 n = code - 0xD0;
  fen_Int32 lost = 0, next = 0;
  const fen_Int32 counts_on =
      findRestart(scan->slot_bits[k], scan->restart_from[k], -1, &lost, &next) >= 0 && next == ((n + 1) & 7);
  return counts_on ? (n - due) & 7 : 0;
}

// Without restart intervals no marker stands inside a scan's data: every
// marker the reader has loaded lies ahead of the bits it has used, else the
// reader has read a marker as data, which is damage. Looks again only where
// the reader has moved since its last look (a band's end-of-band run reads
// nothing for many blocks).
__attribute__((noinline)) void checkMarkersAhead(fen_JpegScanDec *scan, fen_Int32 k) {
  fen_JpegBitIStream *bs = scan->slot_bits[k];
  const auto place = [bs] { return fen_Uint64{bs->base + fen_Uint32(bs->cur - bs->buf)} << 8 | fen_Uint32(bs->bits); };
  if (place() == scan->marks_checked[k]) return;
  const fen_Uint32 at = fen_JpegBitIStream_pos(bs);
  scan->marks_checked[k] = place();
  const fen_Uint32 n = bs->marks < FEN_JPEG_BIT_ISTREAM_MARKS ? bs->marks : FEN_JPEG_BIT_ISTREAM_MARKS;
  for (fen_Uint32 i = 0; i < n; ++i)
    if (8 * fen_Uint64{bs->mark_from[i]} < at) scan->dec->damaged = 1;
}

// Moves the reader to the next byte boundary and takes the byte there: the
// code of the marker that stands there (whose code byte the reader skipped
// at *at), or -1 for a data byte.
fen_Int32 takeMarker(fen_JpegBitIStream *bs, fen_Uint32 *at) {
  bs->bits &= ~7;
  if (bs->bits < 8) fen_JpegBitIStream_fill(bs);
  bs->bits -= 8;
  if (((bs->acc >> bs->bits) & 0xFF) != 0xFF) return -1;
  *at = fen_JpegBitIStream_pos(bs) / 8 - 1;
  return codeAt(bs, *at);
}

// Restart bookkeeping on slot k after one restart unit (a block in a scan of
// one component, an MCU otherwise), decoded or passed over; `last` tells
// that it was the scan's last. At the end of an interval the reader must
// stand on a restart marker (read as 0xFF): predictors and run of the slot
// restart. Damaged data before it, or no marker, lets the reader search for
// the next one. A marker in the interval's data, or one that is not the
// restart marker due, is damage too; the data around a marker that stands
// where it should are sound, so decoding goes on behind it. Behind the
// scan's last unit the next segment's marker may follow, or the restart
// marker due.
void restartStep(fen_JpegScanDec *scan, fen_Int32 k, fen_Int32 damaged, fen_Int32 last) {
  fen_JpegBitIStream *bs = scan->slot_bits[k];
  if (scan->restart_interval == 0) {
    if (bs->marks != 0) checkMarkersAhead(scan, k);
    return;
  }
  if (--scan->restart_count[k] > 0) {
    // The scan ends inside an interval: its data are all read, and a
    // restart marker behind them is the one due.
    if (last == 0 || damaged != 0 || scan->restart_resume[k] != 0) return;
    if (markerWithin(bs, scan->restart_from[k], fen_JpegBitIStream_pos(bs) / 8)) scan->dec->damaged = 1;
    fen_Uint32 at = 0;
    const fen_Int32 code = takeMarker(bs, &at);
    if (isRestartCode(code) && endsInterval(code, scan->restart_next[k], last) == 0) scan->dec->damaged = 1;
    return;
  }
  if (scan->restart_resume[k] != 0) {
    scan->restart_resume[k] = 0;
    if (!hasSecondReader(scan)) scan->end_of_data = 0;
    restartAt(scan, k);
    return;
  }
  if (damaged == 0) {
    const fen_Uint32 from = scan->restart_from[k];
    fen_Uint32 at = 0;
    fen_Int32 code = takeMarker(bs, &at);
    if (code >= 0) {
      restartAt(scan, k);
      // The code byte, which the reader skipped, lies before the new start.
      scan->restart_from[k] = at + 1;
      if (endsInterval(code, scan->restart_next[k], last) == 0 || markerWithin(bs, from, at) != 0)
        scan->dec->damaged = 1;
      if (code >= 0xC0 && !isRestartCode(code) && last == 0) {
        // A segment inside the scan: the interval ends at the restart
        // marker behind it, when that is the one due.
        fen_Int32 restart = 0;
        const fen_Int64 behind = restartBehindSegment(bs, at, scan->restart_next[k], &restart);
        if (behind >= 0 && fen_JpegBitIStream_setPos(bs, fen_Uint32(8 * behind)) == FEN_OK) {
          scan->restart_from[k] = fen_Uint32(behind);
          code = restart;
        }
      }
      const fen_Int32 behind = stepsBehind(scan, k, code);
      if (behind >= 6) {
        // Data that stand before their marker were drawn as an interval:
        // the reader goes on behind the marker due.
        resync(scan, k);
        return;
      }
      if (behind > 0) {
        // The interval drew the data of several: the slot counts the
        // intervals they held out as lost, then reads on from here.
        scan->restart_next[k] = (code - 0xD0 + 1) & 7;
        scan->restart_resume[k] = 1;
        scan->restart_count[k] = behind * scan->restart_interval;
        if (!hasSecondReader(scan)) scan->end_of_data = 1;
        return;
      }
      if (scan->restart_next[k] >= 0)
        scan->restart_next[k] = (scan->restart_next[k] + 1) & 7;
      else if (isRestartCode(code))
        scan->restart_next[k] = (code - 0xD0 + 1) & 7;  // a reader placed at a restart point learns the count
      return;
    }
  }
  resync(scan, k);
}

// 1 at the frame's last MCU.
inline fen_Int32 lastMcu(const fen_JpegDec *dec) {
  return dec->mcu_x == dec->mcus_x - 1 && dec->mcu_y == dec->mcus_y - 1;
}

// The scan's share of the current MCU; with `run` 0 its restart units are
// only counted (the scan is silent after damage, or an earlier scan is).
void decodeScan(fen_JpegDec *dec, fen_JpegScanDec *scan, fen_Int32 limit, fen_Int32 run) {
  if (scan->ns == 1) {
    const fen_JpegDecComponent *c = &dec->comp[scan->cs[0]];
    const fen_Int32 nx = fen_JpegDec_edgeBlocksX(dec, c->h, dec->mcu_x);
    const fen_Int32 ny = fen_JpegDec_edgeBlocksY(dec, c->v, dec->mcu_y);
    for (fen_Int32 k = 0; k < ny; ++k) {
      // A slot that counts out lost intervals reads nothing; in the first
      // scan its blocks come out as a damaged scan's do.
      const fen_Int32 lost = scan->restart_resume[k];
      for (fen_Int32 l = 0; l < nx; ++l) {
        fen_Int16 *block = scan->coef[0][l + k * c->h];
        if (run != 0 && scan->end_of_data == 0 && lost == 0)
          scan->decode(block, &scan->end_of_data, &scan->slot_pred[k][0], scan->slot_run[k], scan->slot_bits[k], scan,
                       scan->dc[0], scan->ac[0], dec->zigzag, limit);
        else if (lost != 0 && scan == dec->scans)
          memset(block, 0, 64 * sizeof *block);
        const fen_Int32 last = k == ny - 1 && l == nx - 1 && lastMcu(dec);
        restartStep(scan, k, scan->end_of_data, last);
      }
    }
    return;
  }
  if (run != 0 && scan->end_of_data == 0 && scan->decode == fen_JpegDecHuffmanFuncBaseline_decodeHuffman) {
    fen_JpegDecHuffmanFuncBaseline_decodeMCU(scan, limit);
  } else if (run != 0 && scan->end_of_data == 0) {
    for (fen_Int32 j = 0; j < scan->ns; ++j) {
      const fen_JpegDecComponent *c = &dec->comp[scan->cs[j]];
      for (fen_Int32 k = 0; k < c->v; ++k) {
        for (fen_Int32 l = 0; l < c->h; ++l) {
          scan->decode(scan->coef[j][l + k * c->h], &scan->end_of_data, &scan->slot_pred[k][j], scan->slot_run[k],
                       scan->slot_bits[k], scan, scan->dc[j], scan->ac[j], dec->zigzag, limit);
        }
      }
    }
  }
  restartStep(scan, 0, scan->end_of_data, lastMcu(dec));
}

void advance(fen_JpegDec *dec) {
  if (++dec->mcu_x >= dec->mcus_x) {
    dec->mcu_x = 0;
    dec->mcu_y += 1;
  }
}

fen_Int32 ready(const fen_JpegDec *dec) { return dec->stream != nullptr && dec->header_read != 0; }

inline fen_Int32 evenUp(fen_Int32 x) { return x + (x & 1); }

// The picture and clear rectangles of MCU (c, r) placed at (ox, oy).
void mcuRects(const fen_JpegDec *dec, const fen_Image *image, fen_Int32 ox, fen_Int32 oy, fen_Int32 c, fen_Int32 r,
              fen_RectInt32 *picture, fen_RectInt32 *clear) {
  const fen_Int32 w = dec->scaled_mcu_w, h = dec->scaled_mcu_h;
  const fen_Int32 last_x = c >= dec->mcus_x - 1, last_y = r >= dec->mcus_y - 1;
  picture->left = ox + c * w;
  picture->top = oy + r * h;
  picture->right = picture->left + (last_x ? ((w - 1) & (dec->scaled_w - 1)) + 1 : w);
  picture->bottom = picture->top + (last_y ? ((h - 1) & (dec->scaled_h - 1)) + 1 : h);
  *clear = fen_RectInt32{0, 0, 0, 0};
  if (image == nullptr || !(last_x || last_y)) return;
  clear->left = picture->left > 0 ? picture->left : 0;
  clear->top = picture->top > 0 ? picture->top : 0;
  clear->right = picture->left + w < image->width ? picture->left + w : image->width;
  clear->bottom = picture->top + h < image->height ? picture->top + h : image->height;
}

inline fen_Int32 empty(const fen_RectInt32 &r) { return r.right <= r.left || r.bottom <= r.top; }

}  // namespace

fen_Int32 fen_JpegDec_edgeBlocksX(const fen_JpegDec *dec, fen_Int32 h, fen_Int32 x) {
  if (x < dec->mcus_x - 1) return h;
  return (((dec->mcu_w - 1) & (dec->width - 1)) / (dec->mcu_w / h)) + 1;
}

fen_Int32 fen_JpegDec_edgeBlocksY(const fen_JpegDec *dec, fen_Int32 v, fen_Int32 y) {
  if (y < dec->mcus_y - 1) return v;
  return (((dec->mcu_h - 1) & (dec->height - 1)) / (dec->mcu_h / v)) + 1;
}

void fen_JpegDec_decodeScans(fen_JpegDec *dec, fen_Int32 store) {
  const fen_Int32 sequential = dec->sof != 0xFFC2u;
  // Once a scan is silent the later ones add nothing to this MCU; with
  // restart intervals each of them still counts its units, so that it
  // resumes at its own next restart marker.
  fen_Int32 silent = 0;
  for (fen_Int32 n = 0; n < dec->scan_count; ++n) {
    fen_JpegScanDec *scan = &dec->scans[n];
    if (scan->active == 0) continue;
    if (scan->end_of_data != 0 && store != 0 && silent == 0) {
      dec->damaged = 1;
      if (n == 0)  // a truncated first scan leaves flat grey, not stale blocks
        for (fen_Int32 c = 0; c < 3; ++c)
          for (fen_Int32 b = 0; b < 4; ++b) memset(dec->coef[c][b], 0, 64 * sizeof(fen_Int16));
      silent = 1;
    }
    if (silent != 0 && scan->restart_interval == 0) break;
    const fen_Int32 run = silent == 0 || store == 0;
    if (run == 0 && scan->end_of_data == 0) {
      scan->end_of_data = 1;  // passed over: it picks up again at its next marker
      for (fen_Int32 k = 0; k < 2; ++k) scan->restart_from[k] = fen_JpegBitIStream_pos(scan->slot_bits[k]) / 8;
    }
    decodeScan(dec, scan, store == 0 && sequential ? 0 : scan->limit, run);
    if (scan->end_of_data != 0) dec->damaged = 1;
  }
}

void fen_JpegScanDec_restartFrom(fen_JpegScanDec *scan, fen_Uint32 byte, fen_Int32 next) {
  for (fen_Int32 k = 0; k < 2; ++k) {
    scan->restart_next[k] = next;
    scan->restart_from[k] = byte;
    scan->restart_resume[k] = 0;
  }
  scan->exhausted = 0;
}

extern "C" {

fen_Result fen_JpegDec_decodeMCU(fen_JpegDec *dec, fen_Image *image, const fen_RectInt32 *rect) {
  FEN_REQUIRE(dec != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(ready(dec), FEN_ERROR_STATE);
  // Once the data has run out every MCU has zero coefficients: the samples
  // of the first such MCU serve all later ones.
  const fen_Int32 flat = fen_JpegDec_exhausted(dec);
  fen_JpegDec_decodeScans(dec, 1);
  if (image != nullptr && rect != nullptr && (dec->mode & FEN_JPEG_DEC_MODE_PIXELS) != 0 && !empty(*rect) &&
      rect->right > 0 && rect->bottom > 0 && rect->left < image->width && rect->top < image->height &&
      dec->idct != nullptr && dec->to_image != nullptr) {
    fen_Int32 hv[6] = {0, 0, 0, 0, 0, 0};
    for (fen_Int32 i = 0; i < dec->ncomp; ++i) {
      const fen_JpegDecComponent *c = &dec->comp[i];
      hv[2 * i] = c->h;
      hv[2 * i + 1] = c->v;
      for (fen_Int32 b = 0; b < c->h * c->v && !(flat != 0 && dec->flat_samples != 0); ++b)
        dec->idct(dec->samples[i][b], dec->coef[i][b], dec->quant[c->tq], dec->idct_consts, dec->gain);
    }
    dec->flat_samples = flat;
    fen_RectInt32 r = *rect;
    r.right = evenUp(r.right) < evenUp(image->width) ? evenUp(r.right) : evenUp(image->width);
    // The identity table by its own address, so the kernels skip the look-ups.
    const fen_Int32 *luma = dec->tone_identity != 0 ? fen_JpegDecFunc_identityLumaQ15 : dec->tone_table;
    dec->to_image(image, dec->samples[0], dec->samples[1], dec->samples[2], &r, hv[0], hv[1], hv[2], hv[3], hv[4],
                  hv[5], dec->scale, dec->clamp + 512, luma, dec->dither_strength, dec->dither_state);
  }
  advance(dec);
  return FEN_OK;
}

fen_Int32 fen_JpegDec_exhausted(const fen_JpegDec *dec) {
  if (dec == nullptr) return 0;
  for (fen_Int32 n = 0; n < dec->scan_count; ++n) {
    const fen_JpegScanDec *scan = &dec->scans[n];
    if (scan->active == 0) continue;
    return scan->end_of_data != 0 && (scan->restart_interval == 0 || scan->exhausted != 0);
  }
  return 0;
}

fen_Result fen_JpegDec_skipMCU(fen_JpegDec *dec) {
  FEN_REQUIRE(dec != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(ready(dec), FEN_ERROR_STATE);
  fen_JpegDec_decodeScans(dec, 0);
  advance(dec);
  return FEN_OK;
}

fen_Result fen_JpegDec_nextMCULine(fen_JpegDec *dec, fen_Int32 reposition) {
  FEN_REQUIRE(dec != nullptr, FEN_ERROR_PARAM);
  // Component by component, reader 2 of every scan that reads the component
  // with two readers passes over one block row, the scans in file order
  // block by block, so that refinements see the history earlier scans gave
  // the block.
  for (fen_Int32 i = 0; i < dec->ncomp; ++i) {
    fen_Int32 any = 0;
    for (fen_Int32 n = 0; n < dec->scan_count; ++n) {
      fen_JpegScanDec *scan = &dec->scans[n];
      if (scan->active == 0 || !hasSecondReader(scan) || scan->cs[0] != i) continue;
      any = 1;
      fen_JpegBitIStream *from = reposition != 0 ? &scan->bits1 : &scan->bits2;
      fen_JpegBitIStream *to = reposition != 0 ? &scan->bits2 : &scan->bits1;
      fen_JpegBitIStream_copy(to, from);
      const fen_Int32 k_from = reposition != 0 ? 0 : 1;
      const fen_Int32 k_to = 1 - k_from;
      scan->restart_count[k_to] = scan->restart_count[k_from];
      scan->restart_next[k_to] = scan->restart_next[k_from];
      scan->restart_from[k_to] = scan->restart_from[k_from];
      scan->restart_resume[k_to] = scan->restart_resume[k_from];
      memcpy(reposition != 0 ? scan->pred2 : scan->pred1, reposition != 0 ? scan->pred1 : scan->pred2,
             sizeof scan->pred1);
      if (reposition != 0)
        scan->run2 = scan->run1;
      else
        scan->run1 = scan->run2;
    }
    const fen_JpegDecComponent *c = &dec->comp[i];
    // A last MCU row of one block row has nothing for reader 2 to read: a
    // pass over a row's worth of blocks from a map's restore point inside it
    // would run past the scan's data into its restart checks.
    if (any == 0 || fen_JpegDec_edgeBlocksY(dec, c->v, dec->mcu_y) < 2) continue;
    fen_Int16 scratch[64];
    for (fen_Int32 x = 0; x < dec->mcus_x; ++x) {
      const fen_Int32 nx = fen_JpegDec_edgeBlocksX(dec, c->h, x);
      for (fen_Int32 l = 0; l < nx; ++l) {
        memset(scratch, 0, sizeof scratch);
        for (fen_Int32 n = 0; n < dec->scan_count; ++n) {
          fen_JpegScanDec *scan = &dec->scans[n];
          if (scan->active == 0 || !hasSecondReader(scan) || scan->cs[0] != i) continue;
          fen_Int32 discarded = 0;
          if (scan->restart_resume[1] == 0)
            scan->decode(scratch, &discarded, &scan->pred2[0], &scan->run2, &scan->bits2, scan, scan->dc[0],
                         scan->ac[0], dec->zigzag, scan->limit);
          restartStep(scan, 1, discarded, 0);
        }
      }
    }
  }
  return FEN_OK;
}

fen_Result fen_JpegDec_clearFailsToRead(fen_JpegDec *dec) {
  FEN_REQUIRE(dec != nullptr, FEN_ERROR_PARAM);
  for (fen_Int32 n = 0; n < dec->scan_count; ++n) dec->scans[n].end_of_data = 0;
  return FEN_OK;
}

fen_Int32 fen_JpegDec_failedToRead(const fen_JpegDec *dec) {
  if (dec == nullptr) return 0;
  for (fen_Int32 n = 0; n < dec->scan_count; ++n)
    if (dec->scans[n].active != 0 && dec->scans[n].end_of_data != 0) return 1;
  return 0;
}

fen_Result fen_JpegDec_readMCUScanlineAtPosition(fen_JpegDec *dec, fen_Image *image, fen_Int32 ox, fen_Int32 oy,
                                                 fen_Int32 column, fen_Int32 row) {
  FEN_REQUIRE(dec != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(ready(dec) && row >= 0 && row < dec->mcus_y && column >= 0 && column < dec->mcus_x, FEN_ERROR_STATE);
  FEN_REQUIRE(dec->scaled_mcu_w > 0, FEN_ERROR_STATE);
  dec->mcu_x = column;
  dec->mcu_y = row;
  while (dec->mcu_y == row) {
    // A map records a row's start after the hand-over: its reader 1 then
    // stands at the row's first block row, where the map restores it.
    if (dec->mcu_x == 0) fen_JpegDec_nextMCULine(dec, 0);
    if ((dec->mode & FEN_JPEG_DEC_MODE_RECORD_MAP) != 0) fen_JpegMap_saveState(dec->map);
    fen_RectInt32 picture, clear;
    mcuRects(dec, image, ox, oy, dec->mcu_x, dec->mcu_y, &picture, &clear);
    if (!empty(clear) && dec->clear_image != nullptr) dec->clear_image(image, &clear);
    fen_JpegDec_decodeMCU(dec, image, &picture);
  }
  return FEN_OK;
}

fen_Result fen_JpegDec_readMCUScanline(fen_JpegDec *dec, fen_Image *image, fen_Int32 ox, fen_Int32 oy) {
  FEN_REQUIRE(dec != nullptr, FEN_ERROR_PARAM);
  return fen_JpegDec_readMCUScanlineAtPosition(dec, image, ox, oy, dec->mcu_x, dec->mcu_y);
}

fen_Result fen_JpegDec_read(fen_JpegDec *dec, fen_Image *image, fen_Int32 ox, fen_Int32 oy) {
  FEN_REQUIRE(dec != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(ready(dec), FEN_ERROR_STATE);
  fen_Result ret = FEN_OK;
  for (fen_Int32 r = 0; r < dec->mcus_y && ret == FEN_OK; ++r) ret = fen_JpegDec_readMCUScanline(dec, image, ox, oy);
  return ret;
}

fen_Result fen_JpegDec_readMCU(fen_JpegDec *dec, fen_Image *image, fen_Int32 ox, fen_Int32 oy, fen_Int32 column,
                               fen_Int32 row) {
  FEN_REQUIRE(dec != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(ready(dec) && dec->mode == (FEN_JPEG_DEC_MODE_PIXELS | FEN_JPEG_DEC_MODE_USE_MAP), FEN_ERROR_STATE);
  FEN_REQUIRE(column >= 0 && row >= 0 && column < dec->mcus_x && row < dec->mcus_y, FEN_ERROR_PARAM);
  fen_RectInt32 picture, clear;
  mcuRects(dec, image, ox, oy, column, row, &picture, &clear);
  if (!empty(clear) && dec->clear_image != nullptr) dec->clear_image(image, &clear);
  if (empty(picture)) return FEN_OK;
  const fen_Result ret = fen_JpegMap_loadState(dec->map, column, row);
  if (ret != FEN_OK) return ret;
  if (dec->mcu_x == 0 && dec->mcu_y != 0 && dec->map_restored == 0) fen_JpegDec_nextMCULine(dec, 0);
  return fen_JpegDec_decodeMCU(dec, image, &picture);
}

fen_Result fen_JpegDec_readMCUs(fen_JpegDec *dec, fen_Image *image, fen_Int32 ox, fen_Int32 oy,
                                const fen_RectInt32 *rect) {
  FEN_REQUIRE(dec != nullptr && rect != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(dec->rotation >= 0 && dec->rotation <= 3 && dec->scaled_mcu_w > 0, FEN_ERROR_STATE);
  fen_JpegDec_clearFailsToRead(dec);
  const fen_Int32 w = dec->scaled_mcu_w, h = dec->scaled_mcu_h;
  const fen_RectInt32 &r = *rect;
  // The rectangle in unrotated picture coordinates: rows a..b, columns c..d.
  const fen_Int32 abcd[4][4] = {{r.top - oy, r.bottom - oy, r.left - ox, r.right - ox},
                                {ox - r.right, ox - r.left, r.top - oy, r.bottom - oy},
                                {oy - r.bottom, oy - r.top, ox - r.right, ox - r.left},
                                {r.left - ox, r.right - ox, oy - r.bottom, oy - r.top}};
  const fen_Int32 *e = abcd[dec->rotation];
  const fen_Int32 row0 = e[0] / h > 0 ? e[0] / h : 0, row1 = e[1] / h + 1 < dec->mcus_y ? e[1] / h + 1 : dec->mcus_y;
  const fen_Int32 col0 = e[2] / w > 0 ? e[2] / w : 0, col1 = e[3] / w + 1 < dec->mcus_x ? e[3] / w + 1 : dec->mcus_x;
  fen_Result ret = FEN_OK;
  for (fen_Int32 y = row0; y < row1 && ret == FEN_OK; ++y)
    for (fen_Int32 x = col0; x < col1 && ret == FEN_OK; ++x) ret = fen_JpegDec_readMCU(dec, image, ox, oy, x, y);
  return ret;
}

}  // extern "C"
