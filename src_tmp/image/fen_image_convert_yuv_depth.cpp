// YUV between 8-bit samples and the 10-bit, packed 10-bit, 16-bit and float
// layouts. Every conversion is a per-sample mapping over rows of samples read
// and written by one codec per sample kind.
#include <type_traits>

#include "fen_check.h"
#include "fen_neon.h"
#include "image/fen_image_convert.h"
#include "image/fen_image_convert_common.h"

namespace {

using namespace fen_convert;

// ---- Sample mappings ----

// The integer mappings also map eight 16-bit lanes at a time (vec): a
// rounding shift saturated at the top equals the rule's "otherwise" branch,
// since that branch starts where the rounded value first passes the top.
struct Same {
  fen_Uint32 operator()(fen_Uint32 v, bool) const { return v; }
  uint16x8_t vec(uint16x8_t v) const { return v; }
};
struct Ten2EightRound {
  fen_Uint32 operator()(fen_Uint32 v, bool) const { return v < 1022 ? (v + 2) >> 2 : 255; }
  uint16x8_t vec(uint16x8_t v) const { return vminq_u16(vrshrq_n_u16(v, 2), vdupq_n_u16(255)); }
};
struct Ten2EightTrunc {
  fen_Uint32 operator()(fen_Uint32 v, bool) const { return v >> 2; }
  uint16x8_t vec(uint16x8_t v) const { return vshrq_n_u16(v, 2); }
};
struct Eight2Ten {
  fen_Uint32 operator()(fen_Uint32 v, bool) const { return v << 2; }
  uint16x8_t vec(uint16x8_t v) const { return vshlq_n_u16(v, 2); }
};
struct Ten2Sixteen {
  fen_Uint32 operator()(fen_Uint32 v, bool) const { return v << 6; }
  uint16x8_t vec(uint16x8_t v) const { return vshlq_n_u16(v, 6); }
};
struct Sixteen2Ten {
  fen_Uint32 operator()(fen_Uint32 v, bool) const { return v < 0xFFC0 ? (v + 32) >> 6 : 1023; }
  uint16x8_t vec(uint16x8_t v) const { return vminq_u16(vrshrq_n_u16(v, 6), vdupq_n_u16(1023)); }
};
struct Sixteen2Eight {
  fen_Uint32 operator()(fen_Uint32 v, bool) const { return v < 0xFF00 ? (v + 128) >> 8 : 255; }
  uint16x8_t vec(uint16x8_t v) const { return vminq_u16(vrshrq_n_u16(v, 8), vdupq_n_u16(255)); }
};
struct Eight2Sixteen {
  fen_Uint32 operator()(fen_Uint32 v, bool) const { return v << 8; }
  uint16x8_t vec(uint16x8_t v) const { return vshlq_n_u16(v, 8); }
};
// Floats travel as their bit patterns.
struct Float2Eight {
  fen_Uint32 operator()(fen_Uint32 bits, bool chroma) const {
    float f;
    memcpy(&f, &bits, 4);
    const float x = f * 255.0f + (chroma ? 128.0f : 0.0f);
    // NaN fails both comparisons and becomes 0.
    const float c = x >= 0.0f && x <= 255.0f ? x : x > 255.0f ? 255.0f : 0.0f;
    return fen_Uint32(roundEven(c));
  }
};
struct Eight2Float {
  fen_Uint32 operator()(fen_Uint32 v, bool chroma) const {
    const float f = (float(int(v)) - (chroma ? 128.0f : 0.0f)) / 255.0f;
    fen_Uint32 bits;
    memcpy(&bits, &f, 4);
    return bits;
  }
};

// ---- Row codecs: sample i of a row of n ----

enum class Kind { U8, U16, U32, Packed10 };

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

// One row of n samples: eight at a time through the mapping's lanes when
// both kinds are 8 or 16-bit samples and it has them, the rest one by one.
template <Kind dk, Kind sk, class Map>
void convertRow(fen_Uint8 *d, const fen_Uint8 *s, int64_t n, int64_t words, Map map, bool chroma) {
  int64_t i = 0;
  constexpr bool kNarrow = dk == Kind::U8 || dk == Kind::U16;
  if constexpr (kNarrow && (sk == Kind::U8 || sk == Kind::U16) && requires { map.vec(vdupq_n_u16(0)); }) {
    constexpr int kOut = dk == Kind::U8 ? 1 : 2, kIn = sk == Kind::U8 ? 1 : 2;
    for (; i + 8 <= n; i += 8) {
      const uint16x8_t v =
          map.vec(sk == Kind::U8 ? vmovl_u8(vld1_u8(s + i)) : vreinterpretq_u16_u8(vld1q_u8(s + kIn * i)));
      if constexpr (dk == Kind::U8) vst1_u8(d + i, vmovn_u16(v));
      else vst1q_u8(d + kOut * i, vreinterpretq_u8_u16(v));
    }
    d += kOut * i;
  }
  putRow<dk>(d, n - i, words, [&](int64_t j) { return map(getSample<sk>(s, i + j), chroma); });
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

template <class Map>
void packUyvy(const fen_Image *dst, const fen_Image *src, Map map) {
  const int64_t w = src->width, fields = 4 * fen_image::ceilDiv(w, 2), words = fen_image::ceilDiv(w, 6) * 4;
  withKind(kindOf(src->format), [&](auto sk) {
    for (int64_t y = 0; y < src->height; ++y) {
      const fen_Uint8 *ys = rowOf<const fen_Uint8>(src, 0, y);
      const fen_Uint8 *us = rowOf<const fen_Uint8>(src, 1, y);
      const fen_Uint8 *vs = rowOf<const fen_Uint8>(src, 2, y);
      putRow<Kind::Packed10>(rowOf<fen_Uint8>(dst, 0, y), fields, words, [&](int64_t f) -> fen_Uint32 {
        const int64_t pair = f / 4;
        switch (kStream[f % 4]) {
          case kU: return map(getSample<sk.value>(us, pair), true);
          case kV: return map(getSample<sk.value>(vs, pair), true);
          case kY0: return map(getSample<sk.value>(ys, 2 * pair), false);
          default: return 2 * pair + 1 < w ? map(getSample<sk.value>(ys, 2 * pair + 1), false) : 0;
        }
      });
    }
  });
}

template <class Map>
void unpackUyvy(const fen_Image *dst, const fen_Image *src, Map map) {
  const Kind dk = kindOf(dst->format);
  const int64_t w = src->width, fields = 4 * fen_image::ceilDiv(w, 2);
  for (int64_t y = 0; y < src->height; ++y) {
    const fen_Uint8 *s = rowOf<const fen_Uint8>(src, 0, y);
    fen_Uint8 *out[3] = {rowOf<fen_Uint8>(dst, 0, y), rowOf<fen_Uint8>(dst, 1, y), rowOf<fen_Uint8>(dst, 2, y)};
    for (int64_t f = 0; f < fields; ++f) {
      const int64_t pair = f / 4;
      const Comp c = kStream[f % 4];
      const int64_t x = c == kY0 ? 2 * pair : c == kY1 ? 2 * pair + 1 : pair;
      if (c == kY1 && x >= w) continue;
      const int p = c == kU ? 1 : c == kV ? 2 : 0;
      const fen_Uint32 v = map(getSample<Kind::Packed10>(s, f), p != 0);
      if (dk == Kind::U8) out[p][x] = fen_Uint8(v);
      else store16(out[p] + 2 * x, v);
    }
  }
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
