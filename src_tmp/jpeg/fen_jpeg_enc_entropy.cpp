// Baseline Huffman coding of one quantised block, straight into the bit
// writer's register.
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

inline void putSymbol(fen_JpegBitOStream *bits, const fen_JpegHuffmanEncSymbol &s) {
  fen_JpegBitOStream_put(bits, fen_Uint32(s.code), s.length);
}

// The low size bits of v, or of v - 1 when negative (T.81 F.1.2.1).
inline void putValue(fen_JpegBitOStream *bits, fen_Int32 v, fen_Int32 size) {
  if (size > 0) fen_JpegBitOStream_put(bits, fen_Uint32(v < 0 ? v - 1 : v), size);
}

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
  putSymbol(bits, dc_table->symbols[dc_size]);
  putValue(bits, diff, dc_size);

  // The AC values in scan order and a mask of the non-zero ones: the runs
  // between them come from the mask, not from a walk over every zero.
  const fen_JpegHuffmanEncSymbol *ac = ac_table->symbols;
  fen_Int16 zz[64];
  fen_Uint64 nonzero = 0;
  for (int k = 1; k < 64; ++k) {
    zz[k] = coef[scan_order[k]];
    nonzero |= fen_Uint64(zz[k] != 0) << k;
  }
  int last = 0;
  while (nonzero != 0) {
    const int k = __builtin_ctzll(nonzero);
    nonzero &= nonzero - 1;
    // Every full 16 zeros before a value is a ZRL; zeros that end the block
    // are covered by the EOB instead.
    int run = k - last - 1;
    for (; run >= 16; run -= 16) putSymbol(bits, ac[0xF0]);
    fen_Int32 v = zz[k];
    v = v > kMaxAc ? kMaxAc : v < -kMaxAc ? -kMaxAc : v;
    const fen_Int32 size = sizeOf(v);
    putSymbol(bits, ac[run * 16 + size]);
    putValue(bits, v, size);
    last = k;
  }
  if (last != 63) putSymbol(bits, ac[0x00]);
  return FEN_OK;
}

}  // extern "C"
