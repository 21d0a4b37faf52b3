// YUV between 8-bit samples and the 10-bit, packed 10-bit, 16-bit and float
// layouts. Every conversion is a per-sample mapping over rows of samples read
// and written by one codec per sample kind.
#include <concepts>
#include <type_traits>

#include "fen_check.h"
#include "fen_neon.h"
#include "image/fen_image_convert.h"
#include "image/fen_image_convert_common.h"

namespace {

using namespace fen_convert;

enum class Kind { U8, U16, U32, Packed10 };

// ---- Sample mappings ----

// The integer mappings also map eight 16-bit lanes at a time (vec): a
// rounding shift saturated at the top equals the rule's "otherwise" branch,
// since that branch starts where the rounded value first passes the top.
struct Same {
  fen_Uint32 operator()(fen_Uint32 v, bool) const { return v; }
  uint16x8_t vec(uint16x8_t v, bool) const { return v; }
};
struct Ten2EightRound {
  fen_Uint32 operator()(fen_Uint32 v, bool) const { return v < 1022 ? (v + 2) >> 2 : 255; }
  uint16x8_t vec(uint16x8_t v, bool) const { return vminq_u16(vrshrq_n_u16(v, 2), vdupq_n_u16(255)); }
};
struct Ten2EightTrunc {
  fen_Uint32 operator()(fen_Uint32 v, bool) const { return v >> 2; }
  uint16x8_t vec(uint16x8_t v, bool) const { return vshrq_n_u16(v, 2); }
};
struct Eight2Ten {
  fen_Uint32 operator()(fen_Uint32 v, bool) const { return v << 2; }
  uint16x8_t vec(uint16x8_t v, bool) const { return vshlq_n_u16(v, 2); }
};
struct Ten2Sixteen {
  fen_Uint32 operator()(fen_Uint32 v, bool) const { return v << 6; }
  uint16x8_t vec(uint16x8_t v, bool) const { return vshlq_n_u16(v, 6); }
};
struct Sixteen2Ten {
  fen_Uint32 operator()(fen_Uint32 v, bool) const { return v < 0xFFC0 ? (v + 32) >> 6 : 1023; }
  uint16x8_t vec(uint16x8_t v, bool) const { return vminq_u16(vrshrq_n_u16(v, 6), vdupq_n_u16(1023)); }
};
struct Sixteen2Eight {
  fen_Uint32 operator()(fen_Uint32 v, bool) const { return v < 0xFF00 ? (v + 128) >> 8 : 255; }
  uint16x8_t vec(uint16x8_t v, bool) const { return vminq_u16(vrshrq_n_u16(v, 8), vdupq_n_u16(255)); }
};
struct Eight2Sixteen {
  fen_Uint32 operator()(fen_Uint32 v, bool) const { return v << 8; }
  uint16x8_t vec(uint16x8_t v, bool) const { return vshlq_n_u16(v, 8); }
};
// Floats travel as their bit patterns; their lanes are two registers of
// four.
struct Float2Eight {
  fen_Uint32 operator()(fen_Uint32 bits, bool chroma) const {
    float f;
    memcpy(&f, &bits, 4);
    return floatToByte(f * 255.0f + (chroma ? 128.0f : 0.0f));
  }
  // No lanes on x86: with AVX2 rows go 32 samples at a time; without it the
  // compiler vectorises the per-sample loop, which beats four-lane
  // conversions through SIMDe.
#if defined(__aarch64__)
  uint16x8_t vec(uint32x4x2_t bits, bool chroma) const {
    float32x4_t x[2];
    for (int h = 0; h < 2; ++h)
      x[h] = vaddq_f32(vmulq_f32(vreinterpretq_f32_u32(bits.val[h]), vdupq_n_f32(255.0f)),
                       vdupq_n_f32(chroma ? 128.0f : 0.0f));
    return vmovl_u8(bytesOf8(x[0], x[1]));
  }
#elif defined(__AVX2__)
  static constexpr Kind kBlockDst = Kind::U8, kBlockSrc = Kind::U32;
  static constexpr int kBlock = 32;
  void block(fen_Uint8 *d, const fen_Uint8 *s, bool chroma) const {
    affineBytes32(d, s, 255.0f, chroma ? 128.0f : 0.0f);
  }
#endif
};
// The vector forms divide without a division: for every x a sample gives
// (-128 to 255), fma(x, kHi, x * kLo) is the correctly rounded x / 255
// (kHi + kLo is 1 / 255 to twice float precision; checked on all of them).
constexpr float kHi = 0x1.010102p-8f, kLo = -0x1.fdfdfep-33f;
struct Eight2Float {
  fen_Uint32 operator()(fen_Uint32 v, bool chroma) const {
    const float f = (float(int(v)) - (chroma ? 128.0f : 0.0f)) / 255.0f;
    fen_Uint32 bits;
    memcpy(&bits, &f, 4);
    return bits;
  }
#if defined(__aarch64__)
  uint32x4x2_t vec(uint16x8_t v, bool chroma) const {
    const int16x8_t x = vsubq_s16(vreinterpretq_s16_u16(v), vdupq_n_s16(chroma ? 128 : 0));
    uint32x4x2_t o;
    for (int h = 0; h < 2; ++h) {
      const float32x4_t f = vcvtq_f32_s32(vmovl_s16(h ? vget_high_s16(x) : vget_low_s16(x)));
      o.val[h] = vreinterpretq_u32_f32(vfmaq_f32(vmulq_f32(f, vdupq_n_f32(kLo)), f, vdupq_n_f32(kHi)));
    }
    return o;
  }
#elif defined(__AVX2__)
  static constexpr Kind kBlockDst = Kind::U32, kBlockSrc = Kind::U8;
  static constexpr int kBlock = 16;
  void block(fen_Uint8 *d, const fen_Uint8 *s, bool chroma) const {
    const __m256i x = _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s))),
                                       _mm256_set1_epi16(chroma ? 128 : 0));
    for (int h = 0; h < 2; ++h) {
      const __m256 f =
          _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(h ? _mm256_extracti128_si256(x, 1) : _mm256_castsi256_si128(x)));
      _mm256_storeu_ps(reinterpret_cast<float *>(d) + 8 * h,
                       _mm256_fmadd_ps(f, _mm256_set1_ps(kHi), _mm256_mul_ps(f, _mm256_set1_ps(kLo))));
    }
  }
#endif
};

// ---- Row codecs: sample i of a row of n ----

// The kinds are template arguments so that the row loops of the unpacked
// kinds compile to plain vectorisable loops.
template <Kind k>
inline fen_Uint32 getSample(const fen_Uint8 *row, int64_t i) {
  if constexpr (k == Kind::U8) return row[i];
  else if constexpr (k == Kind::U16) return load16(row + 2 * i);
  else if constexpr (k == Kind::U32) return load32(row + 4 * i);
  else return (load32(row + 4 * (i / 3)) >> (10 * (i % 3))) & 0x3FF;
}

// Writes samples 0 to n - 1 produced by get(i); a packed row is written as
// `words` whole words (at least ceil(n / 3)) whose fields past n are zero.
template <Kind k, class Get>
void putRow(fen_Uint8 *row, int64_t n, int64_t words, Get get) {
  if constexpr (k == Kind::U8) {
    for (int64_t i = 0; i < n; ++i) row[i] = fen_Uint8(get(i));
  } else if constexpr (k == Kind::U16) {
    for (int64_t i = 0; i < n; ++i) store16(row + 2 * i, get(i));
  } else if constexpr (k == Kind::U32) {
    for (int64_t i = 0; i < n; ++i) store32(row + 4 * i, get(i));
  } else {
    for (int64_t w = 0; w < words; ++w) {
      fen_Uint32 word = 0;
      for (int s = 0; s < 3; ++s)
        if (3 * w + s < n) word |= (get(3 * w + s) & 0x3FF) << (10 * s);
      store32(row + 4 * w, word);
    }
  }
}

// ---- Vector lanes ----

// Eight samples of a kind: 16-bit lanes for 8, 16 and packed 10-bit samples,
// two registers of 32-bit lanes for 32-bit ones.
template <Kind k>
using Lanes = std::conditional_t<k == Kind::U32, uint32x4x2_t, uint16x8_t>;

// Whether a mapping has lanes from source kind sk to destination kind dk.
template <class Map, Kind dk, Kind sk>
constexpr bool kHasLanes = requires(const Map m, Lanes<sk> v, bool chroma) {
  { m.vec(v, chroma) } -> std::same_as<Lanes<dk>>;
};

// Byte offset of sample i in a row (i a multiple of 3 for a packed row).
template <Kind k>
constexpr int64_t offsetOf(int64_t i) {
  return k == Kind::U8 ? i : k == Kind::U16 ? 2 * i : k == Kind::U32 ? 4 * i : 4 * (i / 3);
}

template <Kind k>
Lanes<k> load8(const fen_Uint8 *p) {
  if constexpr (k == Kind::U8) {
    return vmovl_u8(vld1_u8(p));
  } else if constexpr (k == Kind::U16) {
    return vreinterpretq_u16_u8(vld1q_u8(p));
  } else {
    static_assert(k == Kind::U32, "packed rows go in blocks of words");
    uint32x4x2_t v;
    v.val[0] = vreinterpretq_u32_u8(vld1q_u8(p)), v.val[1] = vreinterpretq_u32_u8(vld1q_u8(p + 16));
    return v;
  }
}
template <Kind k>
void store8(fen_Uint8 *p, Lanes<k> v) {
  if constexpr (k == Kind::U8) {
    vst1_u8(p, vmovn_u16(v));
  } else if constexpr (k == Kind::U16) {
    vst1q_u8(p, vreinterpretq_u8_u16(v));
  } else {
    static_assert(k == Kind::U32, "packed rows go in blocks of words");
    vst1q_u8(p, vreinterpretq_u8_u32(v.val[0])), vst1q_u8(p + 16, vreinterpretq_u8_u32(v.val[1]));
  }
}

// Eight packed words hold 24 samples, here three registers of eight in
// order. Field j of word k is sample 3k + j: byte tables gather the fields of
// four words into 32-bit lanes, and back from fields to samples in order.
struct PackedTables {
  alignas(16) fen_Uint8 fields[2][3][16];  // [words 4h..4h+3][field]
  alignas(16) fen_Uint8 samples[3][16];    // [samples 8r..8r+7] from field registers
};
constexpr PackedTables makePackedTables() {
  PackedTables t{};
  for (int h = 0; h < 2; ++h)
    for (int j = 0; j < 3; ++j)
      for (int b = 0; b < 16; ++b) {
        const int sample = 3 * (4 * h + b / 4) + j;
        t.fields[h][j][b] = b % 4 < 2 ? fen_Uint8(2 * sample + b % 4) : 0xFF;
      }
  for (int r = 0; r < 3; ++r)
    for (int b = 0; b < 16; ++b) {
      const int sample = 8 * r + b / 2;
      t.samples[r][b] = fen_Uint8(16 * (sample % 3) + 2 * (sample / 3) + b % 2);
    }
  return t;
}
constexpr PackedTables kPacked = makePackedTables();

inline uint8x16x3_t bytesOf(const uint16x8_t v[3]) {
  uint8x16x3_t t;
  for (int r = 0; r < 3; ++r) t.val[r] = vreinterpretq_u8_u16(v[r]);
  return t;
}
inline void pack24(fen_Uint8 *d, const uint16x8_t v[3]) {
  const uint8x16x3_t t = bytesOf(v);
  const uint32x4_t mask = vdupq_n_u32(0x3FF);
  for (int h = 0; h < 2; ++h) {
    uint32x4_t f[3];
    for (int j = 0; j < 3; ++j) f[j] = vandq_u32(vreinterpretq_u32_u8(vqtbl3q_u8(t, vld1q_u8(kPacked.fields[h][j]))), mask);
    const uint32x4_t w = vorrq_u32(vorrq_u32(f[0], vshlq_n_u32(f[1], 10)), vshlq_n_u32(f[2], 20));
    vst1q_u8(d + 16 * h, vreinterpretq_u8_u32(w));
  }
}
inline void unpack24(const fen_Uint8 *s, uint16x8_t v[3]) {
  const uint32x4_t w[2] = {vreinterpretq_u32_u8(vld1q_u8(s)), vreinterpretq_u32_u8(vld1q_u8(s + 16))};
  const uint32x4_t mask = vdupq_n_u32(0x3FF);
  uint16x8_t f[3];
  f[0] = vcombine_u16(vmovn_u32(vandq_u32(w[0], mask)), vmovn_u32(vandq_u32(w[1], mask)));
  f[1] = vcombine_u16(vmovn_u32(vandq_u32(vshrq_n_u32(w[0], 10), mask)), vmovn_u32(vandq_u32(vshrq_n_u32(w[1], 10), mask)));
  f[2] = vcombine_u16(vmovn_u32(vandq_u32(vshrq_n_u32(w[0], 20), mask)), vmovn_u32(vandq_u32(vshrq_n_u32(w[1], 20), mask)));
  const uint8x16x3_t t = bytesOf(f);
  for (int r = 0; r < 3; ++r) v[r] = vreinterpretq_u16_u8(vqtbl3q_u8(t, vld1q_u8(kPacked.samples[r])));
}

// n / 8 registers of samples from a row, and back.
template <Kind k, int n>
void loadBlock(const fen_Uint8 *p, Lanes<k> v[n / 8]) {
  if constexpr (k == Kind::Packed10) {
    static_assert(n == 24, "eight packed words");
    unpack24(p, v);
  } else {
    for (int r = 0; r < n / 8; ++r) v[r] = load8<k>(p + offsetOf<k>(8 * r));
  }
}
template <Kind k, int n>
void storeBlock(fen_Uint8 *p, const Lanes<k> v[n / 8]) {
  if constexpr (k == Kind::Packed10) {
    static_assert(n == 24, "eight packed words");
    pack24(p, v);
  } else {
    for (int r = 0; r < n / 8; ++r) store8<k>(p + offsetOf<k>(8 * r), v[r]);
  }
}

// One row of n samples: eight at a time (24 when a side is packed) through
// the mapping's lanes where it has lanes for these kinds, the rest one by
// one. A mapping with a block member for these kinds maps kBlock samples at
// a time itself first.
template <Kind dk, Kind sk, class Map>
constexpr bool kHasBlock = requires { requires Map::kBlockDst == dk && Map::kBlockSrc == sk; };

template <Kind dk, Kind sk, class Map>
void convertRow(fen_Uint8 *d, const fen_Uint8 *s, int64_t n, int64_t words, Map map, bool chroma) {
  int64_t i = 0;
  if constexpr (kHasBlock<dk, sk, Map>)
    for (; i + Map::kBlock <= n; i += Map::kBlock) map.block(d + offsetOf<dk>(i), s + offsetOf<sk>(i), chroma);
  if constexpr (kHasLanes<Map, dk, sk>) {
    constexpr int kStep = dk == Kind::Packed10 || sk == Kind::Packed10 ? 24 : 8;
    for (; i + kStep <= n; i += kStep) {
      Lanes<sk> in[kStep / 8];
      Lanes<dk> out[kStep / 8];
      loadBlock<sk, kStep>(s + offsetOf<sk>(i), in);
      for (int r = 0; r < kStep / 8; ++r) out[r] = map.vec(in[r], chroma);
      storeBlock<dk, kStep>(d + offsetOf<dk>(i), out);
    }
  }
  putRow<dk>(d + offsetOf<dk>(i), n - i, words - i / 3,
             [&](int64_t j) { return map(getSample<sk>(s, i + j), chroma); });
}

// Calls f with the kind as a compile-time constant.
template <class F>
void withKind(Kind k, F f) {
  switch (k) {
    case Kind::U8: f(std::integral_constant<Kind, Kind::U8>{}); break;
    case Kind::U16: f(std::integral_constant<Kind, Kind::U16>{}); break;
    case Kind::U32: f(std::integral_constant<Kind, Kind::U32>{}); break;
    case Kind::Packed10: f(std::integral_constant<Kind, Kind::Packed10>{}); break;
  }
}

Kind kindOf(fen_Int32 format) {
  switch (fen_Image_getFormatLayout(format)->plane[0].bytes) {
    case 1: return Kind::U8;
    case 2: return Kind::U16;
    default: return format == FEN_IMAGE_FORMAT_YUV32F422_PLANAR ? Kind::U32 : Kind::Packed10;
  }
}

// Planar 4:2:2 and 4:4:4: every row of every plane, sample by sample.
template <class Map>
void planarRows(const fen_Image *dst, const fen_Image *src, Map map) {
  const fen_ImageFormatLayout &layout = *fen_Image_getFormatLayout(src->format);
  withKind(kindOf(dst->format), [&](auto dk) {
    withKind(kindOf(src->format), [&](auto sk) {
      for (int p = 0; p < 3; ++p) {
        const int64_t n = fen_image::ceilDiv(src->width, layout.plane[p].pixels);
        const bool chroma = p != 0;
        for (int64_t y = 0; y < src->height; ++y) {
          convertRow<dk.value, sk.value>(rowOf<fen_Uint8>(dst, p, y), rowOf<const fen_Uint8>(src, p, y), n, 0, map,
                                         chroma);
        }
      }
    });
  });
}

// Semiplanar 4:2:0: the luma rows of w samples and the chroma rows of
// 2 ceil(w / 2) interleaved samples (the whole last pair of an odd width), in
// the rows that cover the height.
template <class Map>
void semiplanarRows(const fen_Image *dst, const fen_Image *src, Map map) {
  withKind(kindOf(dst->format), [&](auto dk) {
    withKind(kindOf(src->format), [&](auto sk) {
      for (int p = 0; p < 2; ++p) {
        const int64_t n = p == 0 ? src->width : 2 * fen_image::ceilDiv(src->width, 2);
        const int64_t rows = p == 0 ? src->height : fen_image::ceilDiv(src->height, 2);
        const bool chroma = p != 0;
        for (int64_t y = 0; y < rows; ++y) {
          convertRow<dk.value, sk.value>(rowOf<fen_Uint8>(dst, p, y), rowOf<const fen_Uint8>(src, p, y), n,
                                         fen_image::ceilDiv(n, 3), map, chroma);
        }
      }
    });
  });
}

// The packed UYVY row is the sample stream U0 Y0 V0 Y1 U1 Y2 V1 Y3 ... three
// to a word, six pixels to four words. Field f of the stream is component
// kComp[f % 4] of pair f / 4; a Y past an odd width reads as 0 and is not
// stored.
enum Comp { kY0, kU, kV, kY1 };
constexpr Comp kStream[4] = {kU, kY0, kV, kY1};

// Eight pairs of the stream from their Y, U and V lanes (zipping U with V,
// then with Y), and back (unzipping).
struct PairLanes {
  uint16x8_t y[2], u, v;
};
inline void zipStream(const PairLanes &p, uint16x8_t out[4]) {
  const uint16x8x2_t uv = vzipq_u16(p.u, p.v);
  const uint16x8x2_t a = vzipq_u16(uv.val[0], p.y[0]), b = vzipq_u16(uv.val[1], p.y[1]);
  out[0] = a.val[0], out[1] = a.val[1], out[2] = b.val[0], out[3] = b.val[1];
}
inline PairLanes unzipStream(const uint16x8_t in[4]) {
  const uint16x8x2_t a = vuzpq_u16(in[0], in[1]), b = vuzpq_u16(in[2], in[3]);
  const uint16x8x2_t uv = vuzpq_u16(a.val[0], b.val[0]);
  return PairLanes{{a.val[1], b.val[1]}, uv.val[0], uv.val[1]};
}
// The vector steps cover 24 whole pairs: 96 fields, 32 words.
constexpr int64_t kStepPairs = 24, kStepWords = 32;

// Returns the pairs that the vector steps covered: whole steps of pairs
// inside the width, when the planes are 8 or 16-bit samples and the mapping
// has lanes for them.
template <Kind k, class Map>
int64_t packUyvyLanes(fen_Uint8 *d, const fen_Uint8 *const planes[3], int64_t w, Map map) {
  if constexpr (!(k == Kind::U8 || k == Kind::U16) || !kHasLanes<Map, Kind::Packed10, k>) {
    return 0;
  } else {
    int64_t pair = 0;
    for (; 2 * (pair + kStepPairs) <= w; pair += kStepPairs, d += 4 * kStepWords) {
      uint16x8_t stream[12];
      for (int c = 0; c < 3; ++c) {
        const int64_t at = pair + 8 * c;
        PairLanes p;
        for (int h = 0; h < 2; ++h) p.y[h] = map.vec(load8<k>(planes[0] + offsetOf<k>(2 * at + 8 * h)), false);
        p.u = map.vec(load8<k>(planes[1] + offsetOf<k>(at)), true);
        p.v = map.vec(load8<k>(planes[2] + offsetOf<k>(at)), true);
        zipStream(p, stream + 4 * c);
      }
      for (int m = 0; m < 4; ++m) pack24(d + 32 * m, stream + 3 * m);
    }
    return pair;
  }
}
template <Kind k, class Map>
int64_t unpackUyvyLanes(fen_Uint8 *const planes[3], const fen_Uint8 *s, int64_t w, Map map) {
  if constexpr (!(k == Kind::U8 || k == Kind::U16) || !kHasLanes<Map, k, Kind::Packed10>) {
    return 0;
  } else {
    int64_t pair = 0;
    for (; 2 * (pair + kStepPairs) <= w; pair += kStepPairs, s += 4 * kStepWords) {
      uint16x8_t stream[12];
      for (int m = 0; m < 4; ++m) unpack24(s + 32 * m, stream + 3 * m);
      for (int c = 0; c < 3; ++c) {
        const int64_t at = pair + 8 * c;
        const PairLanes p = unzipStream(stream + 4 * c);
        for (int h = 0; h < 2; ++h) store8<k>(planes[0] + offsetOf<k>(2 * at + 8 * h), map.vec(p.y[h], false));
        store8<k>(planes[1] + offsetOf<k>(at), map.vec(p.u, true));
        store8<k>(planes[2] + offsetOf<k>(at), map.vec(p.v, true));
      }
    }
    return pair;
  }
}

template <class Map>
void packUyvy(const fen_Image *dst, const fen_Image *src, Map map) {
  const int64_t w = src->width, fields = 4 * fen_image::ceilDiv(w, 2), words = fen_image::ceilDiv(w, 6) * 4;
  withKind(kindOf(src->format), [&](auto sk) {
    for (int64_t y = 0; y < src->height; ++y) {
      const fen_Uint8 *planes[3] = {rowOf<const fen_Uint8>(src, 0, y), rowOf<const fen_Uint8>(src, 1, y),
                                    rowOf<const fen_Uint8>(src, 2, y)};
      fen_Uint8 *d = rowOf<fen_Uint8>(dst, 0, y);
      const int64_t done = packUyvyLanes<sk.value>(d, planes, w, map) / kStepPairs;
      const int64_t first = 4 * kStepPairs * done;
      putRow<Kind::Packed10>(d + 4 * kStepWords * done, fields - first, words - kStepWords * done,
                             [&](int64_t i) -> fen_Uint32 {
                               const int64_t f = first + i, pair = f / 4;
                               switch (kStream[f % 4]) {
                                 case kU: return map(getSample<sk.value>(planes[1], pair), true);
                                 case kV: return map(getSample<sk.value>(planes[2], pair), true);
                                 case kY0: return map(getSample<sk.value>(planes[0], 2 * pair), false);
                                 default:
                                   return 2 * pair + 1 < w ? map(getSample<sk.value>(planes[0], 2 * pair + 1), false) : 0;
                               }
                             });
    }
  });
}

template <class Map>
void unpackUyvy(const fen_Image *dst, const fen_Image *src, Map map) {
  const int64_t w = src->width, fields = 4 * fen_image::ceilDiv(w, 2);
  withKind(kindOf(dst->format), [&](auto dk) {
    for (int64_t y = 0; y < src->height; ++y) {
      const fen_Uint8 *s = rowOf<const fen_Uint8>(src, 0, y);
      fen_Uint8 *const out[3] = {rowOf<fen_Uint8>(dst, 0, y), rowOf<fen_Uint8>(dst, 1, y), rowOf<fen_Uint8>(dst, 2, y)};
      for (int64_t f = 4 * unpackUyvyLanes<dk.value>(out, s, w, map); f < fields; ++f) {
        const int64_t pair = f / 4;
        const Comp c = kStream[f % 4];
        const int64_t x = c == kY0 ? 2 * pair : c == kY1 ? 2 * pair + 1 : pair;
        if (c == kY1 && x >= w) continue;
        const int p = c == kU ? 1 : c == kV ? 2 : 0;
        const fen_Uint32 v = map(getSample<Kind::Packed10>(s, f), p != 0);
        if (dk.value == Kind::U8) out[p][x] = fen_Uint8(v);
        else store16(out[p] + 2 * x, v);
      }
    }
  });
}

// ---- Members ----

template <fen_Int32 kFormat>
fen_Int32 isFormat(fen_Int32 f) { return f == kFormat; }
fen_Int32 isSemi8(fen_Int32 f) {
  return f == FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR || f == FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR;
}
fen_Int32 isPacked420(fen_Int32 f) { return f == FEN_IMAGE_FORMAT_YUV10B_PACKED_LE_420S; }
constexpr auto isSemi10 = fen_Image_isYuv10b420Semiplanar;
constexpr auto isUyvy = isFormat<FEN_IMAGE_FORMAT_YUV10B_PACKED_LE_422_UYVY>;

enum class Walk { Planar, Semiplanar, PackUyvy, UnpackUyvy };

template <class Map>
fen_Result run(fen_Image *dst, FormatTest dst_ok, const fen_Image *src, FormatTest src_ok, Walk walk, Map map) {
  fen_Result ret = FEN_OK;
  FEN_CHECK_COND(ret, dst != nullptr && src != nullptr, FEN_ERROR_PARAM, L_end);
  if (walk == Walk::PackUyvy)
    FEN_CHECK_COND(ret, isUyvy(dst->format), FEN_ERROR_UNSUPPORTED, L_end);
  if (walk == Walk::UnpackUyvy)
    FEN_CHECK_COND(ret, isUyvy(src->format), FEN_ERROR_UNSUPPORTED, L_end);
  FEN_CHECK_COND(ret, validPair(dst, dst_ok, src, src_ok), FEN_ERROR_PARAM, L_end);
  switch (walk) {
    case Walk::Planar: planarRows(dst, src, map); break;
    case Walk::Semiplanar: semiplanarRows(dst, src, map); break;
    case Walk::PackUyvy: packUyvy(dst, src, map); break;
    case Walk::UnpackUyvy: unpackUyvy(dst, src, map); break;
  }
L_end:
  return ret;
}

// The semiplanar members carry the chroma order of their source: a V-first
// source needs a V-first destination.
bool sameChromaOrder(const fen_Image *dst, const fen_Image *src) {
  auto v_first = [](fen_Int32 f) {
    return f == FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR || f == FEN_IMAGE_FORMAT_YVU10B420_SEMIPLANAR;
  };
  return dst == nullptr || src == nullptr || v_first(dst->format) == v_first(src->format) ||
         isPacked420(dst->format) || isPacked420(src->format);
}

template <class Map>
fen_Result semi(fen_Image *dst, FormatTest dst_ok, const fen_Image *src, FormatTest src_ok, Map map) {
  if (!sameChromaOrder(dst, src)) return FEN_ERROR_PARAM;
  return run(dst, dst_ok, src, src_ok, Walk::Semiplanar, map);
}

}  // namespace

extern "C" {

fen_Result fen_ImageYuv10b420Semiplanar_toYuv420Semiplanar(fen_Image *dst, const fen_Image *src) {
  return semi(dst, isSemi8, src, isSemi10, Ten2EightRound{});
}
fen_Result fen_ImageYuv10b420Semiplanar_toYuv10bPacked420Semiplanar(fen_Image *dst, const fen_Image *src) {
  return semi(dst, isPacked420, src, isSemi10, Same{});
}
fen_Result fen_ImageYuv10bPacked420Semiplanar_toYuv10b420Semiplanar(fen_Image *dst, const fen_Image *src) {
  return semi(dst, isSemi10, src, isPacked420, Same{});
}
fen_Result fen_ImageYuv10bPacked420Semiplanar_toYuv420Semiplanar(fen_Image *dst, const fen_Image *src) {
  return semi(dst, isSemi8, src, isPacked420, Ten2EightTrunc{});
}
fen_Result fen_ImageYuv420Semiplanar_toYuv10b420Semiplanar(fen_Image *dst, const fen_Image *src) {
  return semi(dst, isSemi10, src, isSemi8, Eight2Ten{});
}
fen_Result fen_ImageYuv420Semiplanar_toYuv10bPacked420Semiplanar(fen_Image *dst, const fen_Image *src) {
  return semi(dst, isPacked420, src, isSemi8, Eight2Ten{});
}
fen_Result fen_ImageYuv10b422planar_toYuv10bPakced422Interleaved(fen_Image *dst, const fen_Image *src) {
  return run(dst, isUyvy, src, isFormat<FEN_IMAGE_FORMAT_YUV10B422_PLANAR>, Walk::PackUyvy, Same{});
}
fen_Result fen_ImageYuv10bPacked422Interleaved_toYuv10b422Planar(fen_Image *dst, const fen_Image *src) {
  return run(dst, isFormat<FEN_IMAGE_FORMAT_YUV10B422_PLANAR>, src, isUyvy, Walk::UnpackUyvy, Same{});
}
fen_Result fen_ImageYuv10bPacked422Interleaved_toYuv16b422Planar(fen_Image *dst, const fen_Image *src) {
  return run(dst, isFormat<FEN_IMAGE_FORMAT_YUV16B422_PLANAR>, src, isUyvy, Walk::UnpackUyvy, Ten2Sixteen{});
}
fen_Result fen_ImageYuv16b422planar_toYuv10bPakced422Interleaved(fen_Image *dst, const fen_Image *src) {
  return run(dst, isUyvy, src, isFormat<FEN_IMAGE_FORMAT_YUV16B422_PLANAR>, Walk::PackUyvy, Sixteen2Ten{});
}
fen_Result fen_ImageYuv10b422Planar_toYuv16b422planar(fen_Image *dst, const fen_Image *src) {
  return run(dst, isFormat<FEN_IMAGE_FORMAT_YUV16B422_PLANAR>, src, isFormat<FEN_IMAGE_FORMAT_YUV10B422_PLANAR>,
             Walk::Planar, Ten2Sixteen{});
}
fen_Result fen_ImageYuv16b422Planar_toYuv10b422planar(fen_Image *dst, const fen_Image *src) {
  return run(dst, isFormat<FEN_IMAGE_FORMAT_YUV10B422_PLANAR>, src, isFormat<FEN_IMAGE_FORMAT_YUV16B422_PLANAR>,
             Walk::Planar, Sixteen2Ten{});
}
fen_Result fen_ImageYuv16b422planar_toYuv422Planar(fen_Image *dst, const fen_Image *src) {
  return run(dst, isFormat<FEN_IMAGE_FORMAT_YUV422_PLANAR>, src, isFormat<FEN_IMAGE_FORMAT_YUV16B422_PLANAR>,
             Walk::Planar, Sixteen2Eight{});
}
fen_Result fen_ImageYuv422Planar_toYuv16b422planar(fen_Image *dst, const fen_Image *src) {
  return run(dst, isFormat<FEN_IMAGE_FORMAT_YUV16B422_PLANAR>, src, isFormat<FEN_IMAGE_FORMAT_YUV422_PLANAR>,
             Walk::Planar, Eight2Sixteen{});
}
fen_Result fen_ImageYuv16b444Planar_toYuv444Planar(fen_Image *dst, const fen_Image *src) {
  return run(dst, isFormat<FEN_IMAGE_FORMAT_YUV444_PLANAR>, src, isFormat<FEN_IMAGE_FORMAT_YUV16B444_PLANAR>,
             Walk::Planar, Sixteen2Eight{});
}
fen_Result fen_ImageYuv444Planar_toYuv16b444Planar(fen_Image *dst, const fen_Image *src) {
  return run(dst, isFormat<FEN_IMAGE_FORMAT_YUV16B444_PLANAR>, src, isFormat<FEN_IMAGE_FORMAT_YUV444_PLANAR>,
             Walk::Planar, Eight2Sixteen{});
}
fen_Result fen_ImageYuv32f422planar_toYuv422Planar(fen_Image *dst, const fen_Image *src) {
  return run(dst, isFormat<FEN_IMAGE_FORMAT_YUV422_PLANAR>, src, isFormat<FEN_IMAGE_FORMAT_YUV32F422_PLANAR>,
             Walk::Planar, Float2Eight{});
}
fen_Result fen_ImageYuv422Planar_toYuv32f422planar(fen_Image *dst, const fen_Image *src) {
  return run(dst, isFormat<FEN_IMAGE_FORMAT_YUV32F422_PLANAR>, src, isFormat<FEN_IMAGE_FORMAT_YUV422_PLANAR>,
             Walk::Planar, Eight2Float{});
}

}  // extern "C"
