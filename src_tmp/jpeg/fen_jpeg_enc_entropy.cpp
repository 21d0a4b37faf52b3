// Baseline Huffman coding of one quantised block, straight into the bit
// writer's register.
#include <string.h>

#include "fen_neon.h"
#include "jpeg/fen_jpeg_bit_stream.h"
#include "jpeg/fen_jpeg_enc_func.h"
#include "jpeg/fen_jpeg_huffman.h"

namespace {

// Baseline limits: DC differences of up to 11 bits, AC values of up to 10.
constexpr fen_Int32 kMaxDcDiff = 2047;
constexpr fen_Int16 kMaxAc = 1023;

inline fen_Int32 sizeOf(fen_Int32 v) {
  const fen_Uint32 m = fen_Uint32(v < 0 ? -v : v);
  return m == 0 ? 0 : 32 - __builtin_clz(m);
}

// The low size bits of v, or of v - 1 when negative (T.81 F.1.2.1).
inline fen_Uint32 valueBits(fen_Uint32 v, fen_Int32 size) { return v & ~(~0u << size); }

// The writer's register in locals for one block. Whole 64-bit words leave
// at once; a word without a 0xFF byte (which needs a stuffed zero) is
// stored as it stands, one with one goes byte by byte. The same bytes, in
// the same order, as the writer's own put and emit.
struct BlockWriter {
  fen_JpegBitOStream *bs;
  fen_Uint64 acc;  // pending bits in the low 64 - free
  fen_Int32 free;
  fen_Uint8 *cur;

  explicit BlockWriter(fen_JpegBitOStream *b) : bs(b), acc(b->bitbuf), free(b->free_bits), cur(b->cur) {}
  ~BlockWriter() {
    bs->bitbuf = acc;
    bs->free_bits = free;
    bs->cur = cur;
  }

  void word(fen_Uint64 w) {
    if (bs->limit - cur < 16) {
      bs->cur = cur;
      fen_JpegBitOStream_flush(bs);
      cur = bs->cur;
    }
    // A byte of 0xFF is a zero byte of ~w.
    if (((~w - 0x0101010101010101ull) & w & 0x8080808080808080ull) == 0) {
      const fen_Uint64 big = __builtin_bswap64(w);
      memcpy(cur, &big, 8);
      cur += 8;
      return;
    }
    for (int s = 56; s >= 0; s -= 8) {
      const fen_Uint8 b = fen_Uint8(w >> s);
      cur[0] = b;
      cur[1] = 0;  // kept only after a 0xFF
      cur += 1 + (b == 0xFF);
    }
  }

  // Adds code, which holds n bits (0 <= n <= 32).
  void put(fen_Uint64 code, fen_Int32 n) {
    free -= n;
    if (__builtin_expect(free >= 0, 1)) {
      acc = (acc << n) | code;
      return;
    }
    // The word fills up with the high bits of code; the rest start the
    // next one (the bits above them shift out before it fills).
    const fen_Int32 spill = -free;
    word((acc << (n - spill)) | (code >> spill));
    acc = code;
    free += 64;
  }
  void putSymbol(const fen_JpegHuffmanEncSymbol &s) { put(fen_Uint32(s.code), s.length); }
  // A symbol followed by size value bits, in one put.
  void putSymbolAndBits(const fen_JpegHuffmanEncSymbol &s, fen_Uint32 bits, fen_Int32 size) {
    put((fen_Uint64(fen_Uint32(s.code)) << size) | bits, s.length + size);
  }
};

// The block prepared for the coder: each value's bits before masking (v,
// or v - 1 when negative) in block layout, so that no gather into scan
// order is needed for them; its size in bits after the AC clamp in scan
// order, reordered by one table look-up over all 64 bytes, which gives the
// coder the size without a second look-up; and the mask of the non-zero
// AC positions in scan order (bit k for scan position k), from the sizes.
struct Prepared {
  alignas(16) fen_Uint8 size[64];
  alignas(16) fen_Uint16 bits[64];
  fen_Uint64 nonzero;
};

// Bits needed for sixteen magnitudes of at most 1023, a then b.
inline uint8x16_t bitLengths(int16x8_t a, int16x8_t b) {
#if defined(__aarch64__)
  const auto eight = [](int16x8_t m) {
    return vmovn_u16(vsubq_u16(vdupq_n_u16(16), vclzq_u16(vreinterpretq_u16_s16(m))));
  };
  return vcombine_u8(eight(a), eight(b));
#else
  // Off the device: the bit length of each nibble from a byte shuffle, the
  // longest of the three nibbles counting (the top one holds 0 .. 3).
  const __m128i x = fen_neon_in_(a), y = fen_neon_in_(b), byte = _mm_set1_epi16(0xFF), nibble = _mm_set1_epi8(0x0F);
  const __m128i low = _mm_packus_epi16(_mm_and_si128(x, byte), _mm_and_si128(y, byte));
  const __m128i high = _mm_packus_epi16(_mm_srli_epi16(x, 8), _mm_srli_epi16(y, 8));
  const __m128i k0 = _mm_setr_epi8(0, 1, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4);
  const __m128i k4 = _mm_setr_epi8(0, 5, 6, 6, 7, 7, 7, 7, 8, 8, 8, 8, 8, 8, 8, 8);
  const __m128i k8 = _mm_setr_epi8(0, 9, 10, 10, 11, 11, 11, 11, 12, 12, 12, 12, 12, 12, 12, 12);
  const __m128i n0 = _mm_shuffle_epi8(k0, _mm_and_si128(low, nibble));
  const __m128i n4 = _mm_shuffle_epi8(k4, _mm_and_si128(_mm_srli_epi16(low, 4), nibble));
  return fen_neon_out_<uint8x16_t>(_mm_max_epu8(_mm_max_epu8(n0, n4), _mm_shuffle_epi8(k8, high)));
#endif
}

inline void prepare(Prepared *p, const fen_Int16 *coef, const fen_Uint8 *scan_order) {
  const int16x8_t hi = vdupq_n_s16(kMaxAc), lo = vdupq_n_s16(-kMaxAc);
  uint8x16x4_t natural;  // the sizes in block layout
  for (int q = 0; q < 4; ++q) {
    int16x8_t magnitude[2];
    for (int h = 0; h < 2; ++h) {
      const int16x8_t v = vmaxq_s16(vminq_s16(vld1q_s16(coef + 16 * q + 8 * h), hi), lo);
      magnitude[h] = vabsq_s16(v);
      vst1q_u16(p->bits + 16 * q + 8 * h, vreinterpretq_u16_s16(vaddq_s16(v, vshrq_n_s16(v, 15))));
    }
    natural.val[q] = bitLengths(magnitude[0], magnitude[1]);
  }
  fen_Uint64 nonzero = 0;
#if defined(__aarch64__)
  uint8x16_t flags[4];
  for (int q = 0; q < 4; ++q) {
    const uint8x16_t size = vqtbl4q_u8(natural, vld1q_u8(scan_order + 16 * q));
    vst1q_u8(p->size + 16 * q, size);
    flags[q] = vtstq_u8(size, size);
  }
  // Each byte keeps its bit of the mask; pairwise sums fold them together.
  static const fen_Uint8 kWeights[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  const uint8x16_t weights = vld1q_u8(kWeights);
  for (int q = 0; q < 4; ++q) flags[q] = vandq_u8(flags[q], weights);
  const uint8x16_t folded = vpaddq_u8(vpaddq_u8(flags[0], flags[1]), vpaddq_u8(flags[2], flags[3]));
  nonzero = vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(folded, folded)), 0);
#else
  // Off the device the look-up takes the byte shuffle of each register
  // and picks by bits 4 and 5 of the index (all indices are below 64),
  // shifted up to the top bit that the blend reads.
  __m128i t[4];
  for (int q = 0; q < 4; ++q) t[q] = fen_neon_in_(natural.val[q]);
  for (int q = 0; q < 4; ++q) {
    const __m128i idx = _mm_loadu_si128(reinterpret_cast<const __m128i *>(scan_order + 16 * q));
    const __m128i bit4 = _mm_slli_epi16(idx, 3), bit5 = _mm_slli_epi16(idx, 2);
    const __m128i low = _mm_blendv_epi8(_mm_shuffle_epi8(t[0], idx), _mm_shuffle_epi8(t[1], idx), bit4);
    const __m128i high = _mm_blendv_epi8(_mm_shuffle_epi8(t[2], idx), _mm_shuffle_epi8(t[3], idx), bit4);
    const __m128i size = _mm_blendv_epi8(low, high, bit5);
    _mm_store_si128(reinterpret_cast<__m128i *>(p->size + 16 * q), size);
    const fen_Uint32 zero = fen_Uint32(_mm_movemask_epi8(_mm_cmpeq_epi8(size, _mm_setzero_si128())));
    nonzero |= fen_Uint64(~zero & 0xFFFF) << (16 * q);
  }
#endif
  p->nonzero = nonzero & ~fen_Uint64(1);  // the DC coefficient is coded apart
}

}  // namespace

extern "C" {

fen_Result fen_JpegEncFunc_huffmanEncBaseline(fen_JpegBitOStream *bits, fen_Int16 *dc_pred,
                                              const fen_JpegHuffmanEnc *dc_table, const fen_JpegHuffmanEnc *ac_table,
                                              const fen_Int16 *coef, const fen_Uint8 *scan_order, const fen_Int32 *) {
  Prepared p;
  prepare(&p, coef, scan_order);
  // A difference beyond 11 bits (only from caller coefficients) is clamped
  // and the predictor follows what the decoder will see.
  fen_Int32 diff = fen_Int32(coef[0]) - *dc_pred;
  diff = diff > kMaxDcDiff ? kMaxDcDiff : diff < -kMaxDcDiff ? -kMaxDcDiff : diff;
  *dc_pred = fen_Int16(*dc_pred + diff);
  const fen_Int32 dc_size = sizeOf(diff);
  BlockWriter out(bits);
  out.putSymbolAndBits(dc_table->symbols[dc_size], valueBits(fen_Uint32(diff < 0 ? diff - 1 : diff), dc_size),
                       dc_size);

  // The runs between the non-zero values come from the mask, not from a
  // walk over every zero.
  const fen_JpegHuffmanEncSymbol *ac = ac_table->symbols;
  fen_Uint64 nonzero = p.nonzero;
  int last = 0;
  while (nonzero != 0) {
    const int k = __builtin_ctzll(nonzero);
    nonzero &= nonzero - 1;
    // Every full 16 zeros before a value is a ZRL; zeros that end the block
    // are covered by the EOB instead.
    int run = k - last - 1;
    for (; run >= 16; run -= 16) out.putSymbol(ac[0xF0]);
    const fen_Int32 size = p.size[k];
    out.putSymbolAndBits(ac[run * 16 + size], valueBits(p.bits[scan_order[k]], size), size);
    last = k;
  }
  if (last != 63) out.putSymbol(ac[0x00]);
  return FEN_OK;
}

}  // extern "C"
