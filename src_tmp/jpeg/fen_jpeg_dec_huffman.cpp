// The entropy decoders of one block: sequential, progressive first pass and
// progressive refinement (ITU-T T.81 Annexes F and G). Bits come from the
// reader's fields. Past the end of the data zero bytes are loaded, so no call
// reads outside the reader's buffer; end_of_data is raised when a block uses
// such bits, not when the look-ahead merely loads them (the last block of a
// complete file reads ahead past its end).
#include <string.h>

#include "fen_neon.h"
#include "jpeg/fen_jpeg_dec.h"
#include "jpeg/fen_jpeg_dec_internal.h"

namespace {

// The reader's hot fields, held in locals (registers) for one block and
// written back when the block is done (the destructor; a block that used
// padding raises end_of_data then): the byte loading of
// fen_JpegBitIStream_loadByte on them. `hist` is the reader's accumulator as
// the struct keeps it (its position rule reads the bytes behind the unread
// bits); `word` holds the unread bits left-aligned, the next one at bit 63,
// so a look-up takes the top bits without a shift that waits on `bits`.
struct Reader {
  Reader(fen_JpegBitIStream *reader, fen_Int32 *end_of_data)
      : bs(reader),
        eod(end_of_data),
        hist(reader->acc),
        word(reader->bits > 0 ? reader->acc << (64 - reader->bits) : 0),
        bits(reader->bits),
        cur(reader->cur),
        end(reader->end),
        pad(reader->pad < reader->bits ? reader->pad : reader->bits) {}
  ~Reader() { finish(); }
  Reader(const Reader &) = delete;
  Reader &operator=(const Reader &) = delete;
  // Writes the state back without the padding bits not used. Bits and
  // padding grow together at every load, so this one check sees what a
  // check at every use would.
  void finish() {
    if (bits < pad) {
      *eod = 1;
      pad = bits;
    }
    bs->acc = hist >> pad;
    bs->bits = bits - pad;
    bs->pad = 0;
    bs->cur = cur;
  }
  // Loads bytes until more than 16 bits are held (at most 16 are on entry):
  // seven or more whole bytes at once where the next eight hold no 0xFF (no
  // stuffing and no marker to step over), else byte by byte with zero bytes
  // (padding) past the end of the data.
  void fill() {
    if (end - cur >= 8) {
      const fen_Uint64 w = loadBigEndian(cur);
      if (((~w - 0x0101010101010101ull) & w & 0x8080808080808080ull) == 0) {
        const fen_Int32 n = (63 - bits) >> 3;
        const fen_Uint64 bytes = w >> (64 - 8 * n);
        hist = (hist << (8 * n)) | bytes;
        word |= bytes << (64 - 8 * n - bits);
        bits += 8 * n;
        cur += n;
        return;
      }
    }
    State st{hist, word, cur, end, bits, pad};
    fillBytes(&st, bs);
    hist = st.hist, word = st.word, cur = st.cur, end = st.end, bits = st.bits, pad = st.pad;
  }
  // The loading state, handed by copy to the byte-by-byte loading.
  struct State {
    fen_Uint64 hist, word;
    const fen_Uint8 *cur, *end;
    fen_Int32 bits, pad;
  };
  // Out of line, on a copy: the decoding loops keep the reader in registers.
  __attribute__((noinline)) static void fillBytes(State *st, fen_JpegBitIStream *bs) {
    State s = *st;
    while (s.bits <= 16) {
      if (s.cur >= s.end) {
        bs->cur = s.cur;  // the refill reads cur only
        const fen_Int32 more = fen_JpegBitIStream_refill(bs);
        s.cur = bs->cur;
        s.end = bs->end;
        if (more == 0) {
          s.hist <<= 8;
          s.bits += 8;
          s.pad += 8;
          continue;
        }
      }
      const fen_Uint32 b = *s.cur;
      s.hist = (s.hist << 8) | b;
      s.word |= fen_Uint64(b) << (56 - s.bits);
      s.bits += 8;
      s.cur = b == 0xFF ? fen_JpegBitIStream_passFF(bs, s.cur, s.end) : s.cur + 1;
    }
    *st = s;
  }
  // Uses n held bits.
  void consume(fen_Int32 n) {
    word <<= n;
    bits -= n;
  }
  // The next n (1..16) held bits.
  fen_Uint32 top(fen_Int32 n) const { return fen_Uint32(word >> (64 - n)); }
  static fen_Uint64 loadBigEndian(const fen_Uint8 *p) {
    fen_Uint64 w;
    memcpy(&w, p, sizeof w);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    w = __builtin_bswap64(w);
#endif
    return w;
  }
  fen_JpegBitIStream *bs;
  fen_Int32 *eod;
  fen_Uint64 hist;
  fen_Uint64 word;
  fen_Int32 bits;
  const fen_Uint8 *cur, *end;
  fen_Int32 pad;  // zero bits at the bottom of hist loaded past the data
};

// Makes at least n (<= 16) bits available.
inline void need(Reader &bs, fen_Int32 n) {
  if (bs.bits < n) bs.fill();
}

inline fen_Int32 take(Reader &bs, fen_Int32 n) {
  if (n == 0) return 0;
  need(bs, n);
  const fen_Int32 v = fen_Int32(bs.top(n));
  bs.consume(n);
  return v;
}

// The next symbol, or -1 (end_of_data raised, nothing consumed) for an
// invalid code.
inline fen_Int32 symbol(Reader &bs, const fen_JpegHuffmanDec *table, fen_Int32 *eod) {
  need(bs, 16);
  fen_Int32 length = 0;
  const fen_Int32 s = fen_JpegHuffmanDec_decode(table, bs.top(16), &length);
  if (s < 0) {
    *eod = 1;
    return -1;
  }
  bs.consume(length);
  return s;
}

// T.81 EXTEND of an s-bit value (s >= 1), without a branch: values whose
// top bit is clear take 1 - 2^s.
inline fen_Int32 extend(fen_Int32 v, fen_Int32 s) { return v + ((((v >> (s - 1)) & 1) - 1) & (1 - (1 << s))); }

// A DC difference; an invalid code or a size above 15 counts as 0.
inline fen_Int32 dcDiff(Reader &bs, const fen_JpegHuffmanDec *table, fen_Int32 *eod) {
  const fen_Int32 s = symbol(bs, table, eod);
  if (s < 0) return 0;
  if (s > 15) {
    *eod = 1;
    return 0;
  }
  return s == 0 ? 0 : extend(take(bs, s), s);
}

// The look-ahead entry of the next bits (see fen_JpegHuffmanDec). Its low
// six bits are the count alone, so a shift by the entry masked to them is
// the hardware's own shift by the register (no separate mask on the chain
// from one look-up to the next).
inline fen_Int32 entryBits(fen_Uint32 entry) { return fen_Int32(entry & 63); }

inline fen_Uint32 peekFast(Reader &bs, const fen_JpegHuffmanDec *table) {
  if (bs.bits < 16) bs.fill();
  return table->fast[bs.top(FEN_JPEG_HUFFMAN_FAST_BITS)];
}

inline fen_Int32 fastValue(fen_Uint32 entry) { return fen_Int16(fen_Uint16(entry >> 16)); }

// dcDiff through the look-ahead entry where it holds the whole difference.
inline fen_Int32 dcDiffFast(Reader &bs, const fen_JpegHuffmanDec *table, fen_Int32 *eod) {
  const fen_Uint32 e = peekFast(bs, table);
  const fen_Uint32 rs = (e >> 8) & 0xFF;
  if ((e & FEN_JPEG_HUFFMAN_FAST_VALUE) != 0 && rs <= 15) {
    bs.consume(entryBits(e));
    return fastValue(e);
  }
  if (e != 0 && rs == 0) {
    bs.consume(entryBits(e));
    return 0;
  }
  return dcDiff(bs, table, eod);
}

// acBand of a sequential scan (the whole band, no shift, no run carried),
// with a coefficient, an end of block or a run of 16 zeros taken from the
// look-ahead entry when it holds them. Positions only grow and clearAc
// zeroed those before store_end, so a store is the sum acBand forms.
// kFull: store_end is 64, known at compile time (one register less in the
// loop).
template <bool kFull>
inline void acSequential(fen_Int16 *block, fen_Int32 limit, Reader &bs, const fen_JpegHuffmanDec *ac,
                         const fen_Uint8 *zigzag, fen_Int32 *eod) {
  const fen_Int32 store_end = kFull ? 64 : limit;
  fen_Int32 k = 1;
  while (k < 64) {
    const fen_Uint32 e = peekFast(bs, ac);
    fen_Int32 rs = fen_Int32((e >> 8) & 0xFF);
    if ((e & FEN_JPEG_HUFFMAN_FAST_VALUE) != 0) {
      bs.consume(entryBits(e));
      k += rs >> 4;
      if (k < store_end) block[zigzag[k]] = fen_Int16(fastValue(e));
      k += 1;
      continue;
    }
    if (e != 0) {
      bs.consume(entryBits(e));
    } else {
      rs = symbol(bs, ac, eod);
      if (rs < 0) return;
    }
    const fen_Int32 r = rs >> 4, s = rs & 15;
    if (s != 0) {
      k += r;
      const fen_Int32 value = extend(take(bs, s), s);
      if (k < store_end) block[zigzag[k]] = fen_Int16(value);
      k += 1;
    } else if (r == 15) {
      k += 16;
    } else {
      return;
    }
  }
}

inline void clearAc(fen_Int16 *block, const fen_Uint8 *zigzag, fen_Int32 limit) {
  if (limit > 16) {
    // The whole block (DC follows) in eight vector stores: a plain memset
    // may become a string instruction that costs more than the block.
    // Written out: a loop is turned back into the memset.
    const int16x8_t z = vdupq_n_s16(0);
    vst1q_s16(block, z), vst1q_s16(block + 8, z), vst1q_s16(block + 16, z), vst1q_s16(block + 24, z);
    vst1q_s16(block + 32, z), vst1q_s16(block + 40, z), vst1q_s16(block + 48, z), vst1q_s16(block + 56, z);
    return;
  }
  for (fen_Int32 k = 1; k < limit; ++k) block[zigzag[k]] = 0;
}

// A non-zero coefficient's correction by the next bit.
inline void correct(fen_Int16 *c, fen_Int32 p1, Reader &bs) {
  if (take(bs, 1) != 0) *c = fen_Int16(*c > 0 ? *c + p1 : *c - p1);
}

// The AC symbols of one block's band from k up to band_end: coefficients
// before store_end are added (shifted by al), later ones only consumed (a
// run may overshoot store_end, so every store is checked). An end of block
// ends the call; in a progressive first pass (kFirstPass) it carries an
// end-of-band run for the blocks that follow. An invalid code ends it too.
template <bool kFirstPass>
inline void acBand(fen_Int16 *block, fen_Int32 k, fen_Int32 store_end, fen_Int32 band_end, fen_Int32 al,
                   fen_Int32 *eob_run, Reader &bs, const fen_JpegHuffmanDec *ac, const fen_Uint8 *zigzag,
                   fen_Int32 *eod) {
  while (k < band_end) {
    const fen_Int32 rs = symbol(bs, ac, eod);
    if (rs < 0) return;
    const fen_Int32 r = rs >> 4, s = rs & 15;
    if (s != 0) {
      k += r;
      const fen_Int32 value = extend(take(bs, s), s);
      if (k < store_end) block[zigzag[k]] = fen_Int16(block[zigzag[k]] + value * (1 << al));
      k += 1;
    } else if (r == 15) {
      k += 16;
    } else {
      if (kFirstPass) *eob_run = (1 << r) - 1 + take(bs, r);
      return;
    }
  }
}

// One sequential block: DC, then AC up to the limit stored, the rest
// consumed.
inline void baselineBlock(Reader &bs, fen_Int16 *block, fen_Int32 *dc_pred, const fen_JpegHuffmanDec *dc,
                          const fen_JpegHuffmanDec *ac, const fen_Uint8 *zigzag, fen_Int32 limit, fen_Int32 *eod) {
  clearAc(block, zigzag, limit);
  *dc_pred = fen_Int16(*dc_pred + dcDiffFast(bs, dc, eod));
  block[0] = fen_Int16(*dc_pred);
  if (limit == 64)
    acSequential<true>(block, limit, bs, ac, zigzag, eod);
  else
    acSequential<false>(block, limit, bs, ac, zigzag, eod);
}

}  // namespace

void fen_JpegDecHuffmanFuncBaseline_decodeMCU(fen_JpegScanDec *scan, fen_Int32 limit) {
  // The reader stays in registers from the first block to the last; padding
  // is checked once for the MCU, which raises the same sticky flag that a
  // check per block would (nothing in between reads it).
  Reader bs(scan->slot_bits[0], &scan->end_of_data);
  const fen_JpegDec *dec = scan->dec;
  for (fen_Int32 j = 0; j < scan->ns; ++j) {
    const fen_JpegDecComponent *c = &dec->comp[scan->cs[j]];
    const fen_Int32 blocks = c->h * c->v;
    fen_Int32 *pred = &scan->slot_pred[0][j];
    for (fen_Int32 b = 0; b < blocks; ++b)
      baselineBlock(bs, scan->coef[j][b], pred, scan->dc[j], scan->ac[j], dec->zigzag, limit, &scan->end_of_data);
  }
}

extern "C" {

fen_Result fen_JpegDecHuffmanFuncBaseline_decodeHuffman(fen_Int16 *block, fen_Int32 *end_of_data, fen_Int32 *dc_pred,
                                                        fen_Int32 * /*eob_run*/, fen_JpegBitIStream *reader,
                                                        const fen_JpegScanDec * /*scan*/, const fen_JpegHuffmanDec *dc,
                                                        const fen_JpegHuffmanDec *ac, const fen_Uint8 *zigzag,
                                                        fen_Int32 limit) {
  Reader bs(reader, end_of_data);
  baselineBlock(bs, block, dc_pred, dc, ac, zigzag, limit, end_of_data);
  return FEN_OK;
}

fen_Result fen_JpegDecHuffmanFuncProgressiveFirst_decodeHuffman(fen_Int16 *block, fen_Int32 *end_of_data,
                                                                fen_Int32 *dc_pred, fen_Int32 *eob_run,
                                                                fen_JpegBitIStream *reader, const fen_JpegScanDec *scan,
                                                                const fen_JpegHuffmanDec *dc,
                                                                const fen_JpegHuffmanDec *ac, const fen_Uint8 *zigzag,
                                                                fen_Int32 limit) {
  Reader bs(reader, end_of_data);
  const fen_Int32 al = scan->al;
  fen_Int32 k = scan->ss;
  if (k == 0) {
    memset(block, 0, 64 * sizeof *block);
    *dc_pred = fen_Int16(*dc_pred + dcDiff(bs, dc, end_of_data) * (1 << al));
    block[0] = fen_Int16(*dc_pred);
    if (scan->se == 0) return FEN_OK;
    k = 1;
  }
  if (*eob_run > 0) {
    *eob_run -= 1;
    return FEN_OK;
  }
  const fen_Int32 band_end = scan->se + 1;
  acBand<true>(block, k, band_end < limit ? band_end : limit, band_end, al, eob_run, bs, ac, zigzag, end_of_data);
  return FEN_OK;
}

fen_Result fen_JpegDecHuffmanFuncProgressiveRefine_decodeHuffman(
    fen_Int16 *block, fen_Int32 *end_of_data, fen_Int32 * /*dc_pred*/, fen_Int32 *eob_run, fen_JpegBitIStream *reader,
    const fen_JpegScanDec *scan, const fen_JpegHuffmanDec * /*dc*/, const fen_JpegHuffmanDec *ac,
    const fen_Uint8 *zigzag, fen_Int32 /*limit*/) {
  Reader bs(reader, end_of_data);
  const fen_Int32 p1 = 1 << scan->al;
  fen_Int32 k = scan->ss;
  if (k == 0) {
    if (take(bs, 1) != 0) block[0] = fen_Int16(block[0] | p1);
    k = 1;
  }
  const fen_Int32 end = scan->se + 1 < 64 ? scan->se + 1 : 64;
  if (k >= end) return FEN_OK;
  if (*eob_run == 0) {
    for (; k < end; ++k) {
      const fen_Int32 rs = symbol(bs, ac, end_of_data);
      fen_Int32 r = rs >> 4, s = rs & 15;
      if (rs < 0 || s > 1) {  // invalid: the block is closed like a run of 1
        *end_of_data = 1;
        *eob_run = 1;
        break;
      }
      fen_Int32 value = 0;
      if (s != 0) {
        value = take(bs, 1) != 0 ? p1 : -p1;
      } else if (r != 15) {
        *eob_run = (1 << r) + take(bs, r);
        break;
      }
      for (; k < end; ++k) {
        fen_Int16 *c = block + zigzag[k];
        if (*c != 0) {
          correct(c, p1, bs);
        } else {
          if (r == 0) break;
          r -= 1;
        }
      }
      if (value != 0 && k < end) block[zigzag[k]] = fen_Int16(value);
    }
  }
  if (*eob_run > 0) {
    for (; k < end; ++k) {
      fen_Int16 *c = block + zigzag[k];
      if (*c != 0) correct(c, p1, bs);
    }
    *eob_run -= 1;
  }
  return FEN_OK;
}

}  // extern "C"
