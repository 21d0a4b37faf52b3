// Baseline Huffman coding of one quantised block, straight into the bit
// writer's register.
#include "fen_neon.h"
#include "jpeg/fen_jpeg_bit_stream.h"
#include "jpeg/fen_jpeg_enc_func.h"
#include "jpeg/fen_jpeg_huffman.h"

namespace {

// Baseline limits: DC differences of up to 11 bits, AC values of up to 10.
constexpr fen_Int32 kMaxDcDiff = 2047;
constexpr fen_Int32 kMaxAc = 1023;

inline fen_Int32 sizeOf(fen_Int32 v) {
  const fen_Uint32 m = fen_Uint32(v < 0 ? -v : v);
  return m == 0 ? 0 : 32 - __builtin_clz(m);
}

// The bit writer's register widened to 64 bits for one block: codes and
// their value bits go in as one put, and whole 32-bit words leave at once
// where none of their bytes is 0xFF (which needs a stuffed zero). The same
// bytes, in the same order, as the writer's own put and emit; the register
// is handed back with at most 32 pending bits, as the writer keeps it.
struct BlockWriter {
  fen_JpegBitOStream *bs;
  fen_Uint64 acc;  // pending bits, the first at bit 63
  fen_Int32 used;  // pending bits

  explicit BlockWriter(fen_JpegBitOStream *b)
      : bs(b), acc(fen_Uint64(b->bitbuf) << 32), used(32 - b->free_bits) {}
  ~BlockWriter() {
    if (used > 32) emitBytes(32);
    bs->bitbuf = fen_Uint32(acc >> 32);
    bs->free_bits = 32 - used;
  }

  // Emits whole bytes until at most keep bits are pending.
  void emitBytes(fen_Int32 keep) {
    if (bs->limit - bs->cur < 8 && bs->cur != bs->buf) fen_JpegBitOStream_flush(bs);
    if (used >= 32) {
      const fen_Uint32 word = fen_Uint32(acc >> 32);
      // A byte of 0xFF is a zero byte of ~word.
      const fen_Uint32 inv = ~word;
      if (((inv - 0x01010101u) & ~inv & 0x80808080u) == 0) {
        bs->cur[0] = fen_Uint8(word >> 24), bs->cur[1] = fen_Uint8(word >> 16);
        bs->cur[2] = fen_Uint8(word >> 8), bs->cur[3] = fen_Uint8(word);
        bs->cur += 4;
        acc <<= 32;
        used -= 32;
      }
    }
    while (used > keep && used >= 8) {
      const fen_Uint8 b = fen_Uint8(acc >> 56);
      bs->cur[0] = b;
      bs->cur[1] = 0;  // kept only after a 0xFF
      bs->cur += 1 + (b == 0xFF);
      acc <<= 8;
      used -= 8;
    }
  }

  // Adds the low n bits of code (1 <= n <= 32).
  void put(fen_Uint64 code, fen_Int32 n) {
    if (used + n > 64) emitBytes(32);
    acc |= (code & ((fen_Uint64(1) << n) - 1)) << (64 - used - n);
    used += n;
  }
  void putSymbol(const fen_JpegHuffmanEncSymbol &s) { put(fen_Uint32(s.code), s.length); }
  // A symbol and the low size bits of v, or of v - 1 when negative (T.81
  // F.1.2.1), in one put.
  void putSymbolAndValue(const fen_JpegHuffmanEncSymbol &s, fen_Int32 v, fen_Int32 size) {
    const fen_Uint64 bits = fen_Uint32(v < 0 ? v - 1 : v) & ((fen_Uint32(1) << size) - 1);
    put((fen_Uint64(fen_Uint32(s.code)) << size) | bits, s.length + size);
  }
};

}  // namespace

extern "C" {

fen_Result fen_JpegEncFunc_huffmanEncBaseline(fen_JpegBitOStream *bits, fen_Int16 *dc_pred,
                                              const fen_JpegHuffmanEnc *dc_table, const fen_JpegHuffmanEnc *ac_table,
                                              const fen_Int16 *coef, const fen_Uint8 *scan_order, const fen_Int32 *) {
  // A difference beyond 11 bits (only from caller coefficients) is clamped
  // and the predictor follows what the decoder will see.
  fen_Int32 diff = fen_Int32(coef[0]) - *dc_pred;
  diff = diff > kMaxDcDiff ? kMaxDcDiff : diff < -kMaxDcDiff ? -kMaxDcDiff : diff;
  *dc_pred = fen_Int16(*dc_pred + diff);
  const fen_Int32 dc_size = sizeOf(diff);
  BlockWriter out(bits);
  out.putSymbolAndValue(dc_table->symbols[dc_size], diff, dc_size);

  // The AC values in scan order and a mask of the non-zero ones: the runs
  // between them come from the mask, not from a walk over every zero.
  const fen_JpegHuffmanEncSymbol *ac = ac_table->symbols;
  // The non-zero flags (0xFF bytes) of the block, reordered into scan
  // order by one table look-up over all 64, then one bit each.
  uint8x16x4_t natural;
  for (int q = 0; q < 4; ++q) {
    const int16x8_t lo = vld1q_s16(coef + 16 * q), hi = vld1q_s16(coef + 16 * q + 8);
    natural.val[q] = vcombine_u8(vmovn_u16(vtstq_s16(lo, lo)), vmovn_u16(vtstq_s16(hi, hi)));
  }
  uint8x16_t flags[4];
  for (int q = 0; q < 4; ++q) flags[q] = vqtbl4q_u8(natural, vld1q_u8(scan_order + 16 * q));
  fen_Uint64 nonzero = 0;
#if defined(__aarch64__)
  // Each byte keeps its bit of the mask; pairwise sums fold them together.
  static const fen_Uint8 kWeights[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  const uint8x16_t weights = vld1q_u8(kWeights);
  for (int q = 0; q < 4; ++q) flags[q] = vandq_u8(flags[q], weights);
  const uint8x16_t folded = vpaddq_u8(vpaddq_u8(flags[0], flags[1]), vpaddq_u8(flags[2], flags[3]));
  nonzero = vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(folded, folded)), 0);
#else
  for (int q = 0; q < 4; ++q)
    nonzero |= fen_Uint64(fen_Uint16(_mm_movemask_epi8(fen_neon_in_(flags[q])))) << (16 * q);
#endif
  nonzero &= ~fen_Uint64(1);  // the DC coefficient is coded above
  int last = 0;
  while (nonzero != 0) {
    const int k = __builtin_ctzll(nonzero);
    nonzero &= nonzero - 1;
    // Every full 16 zeros before a value is a ZRL; zeros that end the block
    // are covered by the EOB instead.
    int run = k - last - 1;
    for (; run >= 16; run -= 16) out.putSymbol(ac[0xF0]);
    fen_Int32 v = coef[scan_order[k]];
    v = v > kMaxAc ? kMaxAc : v < -kMaxAc ? -kMaxAc : v;
    const fen_Int32 size = sizeOf(v);
    out.putSymbolAndValue(ac[run * 16 + size], v, size);
    last = k;
  }
  if (last != 63) out.putSymbol(ac[0x00]);
  return FEN_OK;
}

}  // extern "C"
