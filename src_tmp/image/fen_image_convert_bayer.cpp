// Bayer mosaics to RGB888 (bilinear demosaicing) and RGB to Bayer (mosaicing).
#include "fen_check.h"
#include "image/fen_image_convert.h"
#include "image/fen_image_convert_common.h"

namespace {

using namespace fen_convert;

enum Colour { kR = 0, kG = 1, kB = 2 };

// The 2x2 tiles of the four orders, in the id order of every Bayer family
// (RGGB, GRBG, GBRG, BGGR): tile[row parity][column parity].
constexpr Colour kTiles[4][2][2] = {
    {{kR, kG}, {kG, kB}},
    {{kG, kR}, {kB, kG}},
    {{kG, kB}, {kR, kG}},
    {{kB, kG}, {kG, kR}},
};

struct BayerFamily {
  fen_Int32 first;  // id of the RGGB member
  int bytes;        // container bytes per sample
  int range;        // sample range of the 16-bit formats (table size)
};
constexpr BayerFamily kFamilies[] = {
    {FEN_IMAGE_FORMAT_BAYER8_RGGB, 1, 256},
    {FEN_IMAGE_FORMAT_BAYER10_UNPACKED_RGGB, 2, 1024},
    {FEN_IMAGE_FORMAT_BAYER12_UNPACKED_RGGB, 2, 4096},
    {FEN_IMAGE_FORMAT_BAYER16_RGGB, 2, 65536},
};
const BayerFamily *familyOf(fen_Int32 format) {
  for (const BayerFamily &f : kFamilies)
    if (format >= f.first && format < f.first + 4) return &f;
  return nullptr;
}

// Reads samples with the border reflection of the demosaicers: index -1 is
// 1 and index n is n - 2, which keeps every neighbour's colour.
struct Mosaic {
  const fen_Image *img;
  int bytes;
  int64_t w, h;
  static int64_t reflect(int64_t i, int64_t n) { return i < 0 ? 1 : i >= n ? n - 2 : i; }
  int at(int64_t x, int64_t y) const {
    const fen_Uint8 *row = rowOf<const fen_Uint8>(img, 0, reflect(y, h));
    const int64_t c = reflect(x, w);
    return bytes == 1 ? row[c] : load16(row + 2 * c);
  }
};

// The interpolated raw values of one pixel's three colours (the own colour
// is the sample); with smooth_green a green site averages itself (weight 4)
// with its four diagonal greens.
void interpolate(const Mosaic &m, const Colour tile[2][2], int64_t x, int64_t y, bool smooth_green, int out[3]) {
  const Colour own = tile[y & 1][x & 1];
  const int s = m.at(x, y);
  out[own] = s;
  const int diag = m.at(x - 1, y - 1) + m.at(x + 1, y - 1) + m.at(x - 1, y + 1) + m.at(x + 1, y + 1);
  if (own == kG) {
    out[tile[y & 1][(x & 1) ^ 1]] = (m.at(x - 1, y) + m.at(x + 1, y) + 1) >> 1;
    out[tile[(y & 1) ^ 1][x & 1]] = (m.at(x, y - 1) + m.at(x, y + 1) + 1) >> 1;
    if (smooth_green) out[kG] = (4 * s + diag + 4) >> 3;
  } else {
    out[kG] = (m.at(x, y - 1) + m.at(x, y + 1) + m.at(x - 1, y) + m.at(x + 1, y) + 2) >> 2;
    out[own == kR ? kB : kR] = (diag + 2) >> 2;
  }
}

// Makes dst an owned image of the given size and format; an empty size gives
// no planes and no error.
fen_Result makeOwned(fen_Image *dst, int64_t w, int64_t h, fen_Int32 format) {
  fen_Result ret = FEN_OK;
  FEN_CHECK(ret, fen_Image_init(dst, fen_Int32(w), fen_Int32(h), nullptr, format), L_end);
  FEN_CHECK_COND(ret, w == 0 || h == 0 || dst->p_dat != nullptr, FEN_ERROR_MALLOC, L_end);
L_end:
  return ret;
}

bool validMosaic(const fen_Image *src, const BayerFamily *family) {
  return family != nullptr && src->width >= 2 && src->height >= 2 && holdsPlanes(src);
}

// ---- Mosaicing ----

enum class Sample { Byte, Word, WordTimes256 };

fen_Result mosaic(fen_Image *dst, const fen_Image *src, int family_index, Sample sample, bool by_source_order,
                  FormatTest src_ok) {
  fen_Result ret = FEN_OK;
  fen_Int32 order = 0;
  RgbMap m;
  FEN_CHECK_COND(ret, dst != nullptr && src != nullptr, FEN_ERROR_PARAM, L_end);
  order = dst->format - kFamilies[family_index].first;
  FEN_CHECK_COND(ret, order >= 0 && order < 4, FEN_ERROR_PARAM, L_end);
  FEN_CHECK_COND(ret, src_ok(src->format) && holdsPlanes(src), FEN_ERROR_PARAM, L_end);
  m = by_source_order ? rgb888Of(src) : rgb888Order();
  FEN_CHECK(ret, makeOwned(dst, src->width & ~1, src->height & ~1, dst->format), L_end);
  // A one-pixel-wide source gives an empty mosaic without planes.
  for (int64_t y = 0; dst->width > 0 && y < dst->height; ++y) {
    const fen_Uint8 *s = rowOf<const fen_Uint8>(src, 0, y);
    fen_Uint8 *d = rowOf<fen_Uint8>(dst, 0, y);
    for (int64_t x = 0; x < dst->width; ++x) {
      const Colour c = kTiles[order][y & 1][x & 1];
      const int v = s[3 * x + (c == kR ? m.r : c == kG ? m.g : m.b)];
      if (sample == Sample::Byte) d[x] = fen_Uint8(v);
      else store16(d + 2 * x, fen_Uint32(sample == Sample::Word ? v : v << 8));
    }
  }
L_end:
  return ret;
}

fen_Int32 isThreeBytes(fen_Int32 f) {
  const fen_ImageFormatLayout *l = fen_Image_getFormatLayout(f);
  return l->plane[0].bytes == 3 && l->plane[0].pixels == 1 && l->plane[1].bytes == 0;
}

}  // namespace

extern "C" {

fen_Result fen_ImageBayer16ConvParam_init(fen_ImageBayer16ConvParam *param) {
  FEN_REQUIRE(param != nullptr, FEN_ERROR_PARAM);
  for (int c = 0; c < 3; ++c) {
    param->black_level[c] = 0;
    param->gain[c] = 32768;
    param->reserved_gain[c] = 32768;
  }
  for (int k = 0; k < 9; ++k) param->color_matrix[k] = k % 4 == 0 ? 32768 : 0;
  return FEN_OK;
}

fen_Result fen_ImageBayer8_toRgb888(fen_Image *dst, const fen_Image *src) {
  fen_Result ret = FEN_OK;
  const BayerFamily *family = nullptr;
  FEN_CHECK_COND(ret, dst != nullptr && src != nullptr, FEN_ERROR_PARAM, L_end);
  family = familyOf(src->format);
  FEN_CHECK_COND(ret, family == &kFamilies[0] && validMosaic(src, family), FEN_ERROR_PARAM, L_end);
  if (dst->width == src->width && dst->height == src->height)
    FEN_CHECK_COND(ret, dst->format == FEN_IMAGE_FORMAT_RGB888 && holdsPlanes(dst), FEN_ERROR_PARAM, L_end);
  else
    FEN_CHECK(ret, makeOwned(dst, src->width, src->height, FEN_IMAGE_FORMAT_RGB888), L_end);
  {
    const Mosaic m{src, 1, src->width, src->height};
    const auto &tile = kTiles[src->format - family->first];
    int c[3];
    for (int64_t y = 0; y < src->height; ++y) {
      fen_Uint8 *d = rowOf<fen_Uint8>(dst, 0, y);
      for (int64_t x = 0; x < src->width; ++x) {
        interpolate(m, tile, x, y, false, c);
        d[3 * x] = fen_Uint8(c[kR]), d[3 * x + 1] = fen_Uint8(c[kG]), d[3 * x + 2] = fen_Uint8(c[kB]);
      }
    }
  }
L_end:
  return ret;
}

fen_Result fen_ImageBayer16_toRgb888(fen_Image *dst, const fen_Image *src) {
  return fen_ImageBayer16_toRgb888WithParam(dst, src, nullptr);
}

fen_Result fen_ImageBayer16_toRgb888WithParam(fen_Image *dst, const fen_Image *src,
                                             const fen_ImageBayer16ConvParam *param) {
  fen_Result ret = FEN_OK;
  const BayerFamily *family = nullptr;
  fen_ImageBayer16ConvParam defaults;
  fen_Int32 *table[3] = {nullptr, nullptr, nullptr};
  fen_ImageBayer16ConvParam_init(&defaults);
  if (param == nullptr) param = &defaults;
  FEN_CHECK_COND(ret, dst != nullptr && src != nullptr, FEN_ERROR_PARAM, L_end);
  family = familyOf(src->format);
  FEN_CHECK_COND(ret, family != nullptr && family->bytes == 2 && validMosaic(src, family), FEN_ERROR_PARAM, L_end);
  FEN_CHECK(ret, makeOwned(dst, src->width, src->height, FEN_IMAGE_FORMAT_RGB888), L_end);
  for (int c = 0; c < 3; ++c) {
    FEN_CHECK_VALUE(ret,
                    (table[c] = static_cast<fen_Int32 *>(
                         fen_Env_malloc(dst->p_env, fen_Uint32(family->range) * sizeof(fen_Int32)))) != nullptr,
                    FEN_ERROR_MALLOC, L_free);
    // Every table maps a raw value onto a 10-bit scale.
    const int64_t black = param->black_level[c] >> 15, gain = param->gain[c];
    for (int64_t i = 0; i < family->range; ++i) {
      const int64_t v = gain * (i - black);
      const int64_t level = ((v > 0 ? v : 0) >> 15) * 1024 / family->range;
      table[c][i] = fen_Int32(level < INT32_MAX ? level : INT32_MAX);
    }
  }
  {
    const Mosaic m{src, 2, src->width, src->height};
    const auto &tile = kTiles[src->format - family->first];
    const fen_Int32 *M = param->color_matrix;
    int raw[3];
    for (int64_t y = 0; y < src->height; ++y) {
      fen_Uint8 *d = rowOf<fen_Uint8>(dst, 0, y);
      for (int64_t x = 0; x < src->width; ++x) {
        interpolate(m, tile, x, y, true, raw);
        int64_t t[3];
        // Stray high bits of a container are clamped to the table.
        for (int c = 0; c < 3; ++c) t[c] = table[c][raw[c] < family->range ? raw[c] : family->range - 1];
        for (int o = 0; o < 3; ++o) {
          // Extreme gains and matrices would overflow 64 bits before the clamp.
          const __int128 v = (__int128)M[3 * o] * t[0] + (__int128)M[3 * o + 1] * t[1] + (__int128)M[3 * o + 2] * t[2];
          d[3 * x + o] = fen_Uint8(v < 0 ? 0 : (v >> 17) > 255 ? 255 : v >> 17);
        }
      }
    }
  }
L_free:
  for (int c = 2; c >= 0; --c)
    if (table[c] != nullptr) ret |= fen_Env_free(dst->p_env, table[c]);
L_end:
  return ret;
}

fen_Result fen_ImageRgb888_toBayer8(fen_Image *dst, const fen_Image *src) {
  return mosaic(dst, src, 0, Sample::Byte, true, isRgb888Layout);
}
fen_Result fen_ImageRgb888_toBayer16(fen_Image *dst, const fen_Image *src) {
  return mosaic(dst, src, 3, Sample::Word, true, isRgb888Layout);
}
fen_Result fen_Image_conv_Rgb888ToBayer16(fen_Image *dst, const fen_Image *src) {
  return mosaic(dst, src, 3, Sample::WordTimes256, false, isThreeBytes);
}
fen_Result fen_ImageYuv444Interleaved_toBayer8(fen_Image *dst, const fen_Image *src) {
  return mosaic(dst, src, 0, Sample::Byte, false, isThreeBytes);
}

}  // extern "C"
