// Expander kernels of the packed-pixel layouts: one template over the pixel
// kind and the sampling, instantiated for the kernels the header names.
#include "jpeg/fen_image_size_expander_walk.h"

namespace {

using namespace fen_jpeg_scale;

enum class Px { Uint8, Rgb565, Uint888, Uint8888, Rgb888ToRgb565 };

template <Px P>
constexpr int kSrcBytes = P == Px::Uint8 ? 1 : P == Px::Rgb565 ? 2 : P == Px::Uint8888 ? 4 : 3;
template <Px P>
constexpr int kDstBytes = P == Px::Rgb888ToRgb565 ? 2 : kSrcBytes<P>;

template <Px P>
bool servesPair(const fen_Image *dst, const fen_Image *src, const fen_Uint32 *state) {
  switch (P) {
    case Px::Uint8: return dst->format == FEN_IMAGE_FORMAT_UINT8 && src->format == FEN_IMAGE_FORMAT_UINT8;
    case Px::Rgb565: return dst->format == FEN_IMAGE_FORMAT_RGB565 && src->format == FEN_IMAGE_FORMAT_RGB565;
    case Px::Uint888: return servesUint888(dst->format) && servesUint888(src->format);
    case Px::Uint8888: return fen_Image_isUint8888(dst->format) && src->format == dst->format;
    default:
      return dst->format == FEN_IMAGE_FORMAT_RGB565 && src->format == FEN_IMAGE_FORMAT_RGB888 && state != nullptr;
  }
}

inline fen_Uint32 load16(const fen_Uint8 *p) { return fen_Uint32(p[0]) | fen_Uint32(p[1]) << 8; }
inline void store16(fen_Uint8 *p, fen_Uint32 v) { p[0] = fen_Uint8(v), p[1] = fen_Uint8(v >> 8); }
inline fen_Uint32 sat255(fen_Uint32 v) { return v > 255 ? 255 : v; }
inline fen_Uint32 pack565(fen_Uint32 r, fen_Uint32 g, fen_Uint32 b) {
  return ((r & 0xF8) << 8) | ((g & 0xFC) << 3) | (b >> 3);
}

template <Px P, bool kBilinear>
fen_Result expandPacked(fen_Image *dst, const fen_Image *src, const fen_RectInt32 *rect,
                        const fen_ImageSizeExpander_Params *p, fen_Int32 rotation, fen_Int32 dither,
                        fen_Uint32 *p_state, fen_Int64 offset_x, fen_Int64 offset_y) {
  int64_t src_cols = 0, last_row = 0;
  // UINT8 reads down to the source image's last row, the others to src_height - 1.
  if (!checkCall(dst, src, rect, p, rotation, P == Px::Uint8, &src_cols, &last_row) || !servesPair<P>(dst, src, p_state))
    return FEN_ERROR_PARAM;
  if (emptyRect(*rect)) return FEN_OK;
  constexpr int kIn = kSrcBytes<P>, kOut = kDstBytes<P>;
  fen_Int32 alpha = -1;
  if constexpr (P == Px::Uint8888) {
    fen_Int32 b, g, r;
    fen_ImageUint8888_getUint8888Index(&b, &g, &r, &alpha, dst->format);
  }
  const Turn turn{rotation, dst->width, dst->height};
  auto offsetOf = [&](int64_t x, int64_t y) {
    int64_t col, row;
    turn.map(x, y, &col, &row);
    return row * dst->pitch + col * kOut;
  };
  const int64_t x_step = offsetOf(rect->left + 1, rect->top) - offsetOf(rect->left, rect->top);
  const int64_t step = stepOf(p->scale_x);
  const int64_t pos_x = wrapSub(int64_t{rect->left} * 32768, offset_x);
  const fen_Int32 u = kBilinear ? bilinearStart(pos_x, p->scale_x) : nearestStart(pos_x, p->scale_x);
  const int64_t last_col = src_cols - 1;
  // Dither noise scale, formed as the 32-bit (dither << 17) >> 8.
  const fen_Uint32 noise_scale = fen_Uint32(fen_Int32(fen_Uint32(dither) << 17) >> 8);
  fen_Uint32 s = P == Px::Rgb888ToRgb565 ? *p_state : 0;
  fen_Uint8 *const out = static_cast<fen_Uint8 *>(dst->p_dat);
  const fen_Uint8 *const in = static_cast<const fen_Uint8 *>(src->p_dat);

  for (int64_t y = rect->top; y < rect->bottom; ++y) {
    const RowPick rows = pickRows(kBilinear, y, offset_y, p->scale_y, last_row);
    const fen_Uint8 *up = in + rows.r1 * src->pitch, *down = in + rows.r2 * src->pitch;
    int64_t d = offsetOf(rect->left, y);
    Walk w(u, step);
    for (int64_t x = rect->left; x < rect->right; ++x, d += x_step, w.next()) {
      const int64_t ca = clampTo(w.c, last_col);
      fen_Uint8 *o = out + d;
      if constexpr (!kBilinear) {
        const fen_Uint8 *q = up + ca * kIn;
        if constexpr (P == Px::Rgb888ToRgb565) {
          const fen_Uint32 n = (s >> 24) * noise_scale;
          s = s * 69069u + 1;
          store16(o, pack565(sat255(q[0] + (n >> 22)), sat255(q[1] + (n >> 23)), sat255(q[2] + (n >> 22))));
        } else {
          for (int i = 0; i < kIn; ++i) o[i] = q[i];
        }
      } else {
        const int64_t cb = clampTo(w.c + 1, last_col);
        // UINT8 gives the lower-right tap the remainder of the weights.
        const Weights wt(fen_Uint32(w.n), rows.fy, P == Px::Uint8);
        const fen_Uint8 *ul = up + ca * kIn, *ur = up + cb * kIn, *ll = down + ca * kIn, *lr = down + cb * kIn;
        if constexpr (P == Px::Rgb565) {
          const fen_Uint32 a = load16(ul), b = load16(ur), c = load16(ll), e = load16(lr);
          auto field = [&](int shift, fen_Uint32 mask) {
            return wt.mix((a >> shift) & mask, (b >> shift) & mask, (c >> shift) & mask, (e >> shift) & mask);
          };
          store16(o, field(11, 31) << 11 | field(5, 63) << 5 | field(0, 31));
        } else if constexpr (P == Px::Rgb888ToRgb565) {
          const fen_Uint32 n = (s >> 24) * noise_scale;
          s = s * 69069u + 1;
          auto channel = [&](int i, fen_Uint32 noise) {
            return sat255((wt.sum(ul[i], ur[i], ll[i], lr[i]) + noise + 0x200000) >> 22);
          };
          store16(o, pack565(channel(0, n), channel(1, n >> 1), channel(2, n)));
        } else {
          for (int i = 0; i < kIn; ++i) o[i] = fen_Uint8(i == alpha ? ul[i] : wt.mix(ul[i], ur[i], ll[i], lr[i]));
        }
      }
    }
  }
  if (P == Px::Rgb888ToRgb565) *p_state = s;
  return FEN_OK;
}

}  // namespace

extern "C" {

#define FEN_EXPAND_PACKED_(name, kind, bilinear)                                                           \
  fen_Result name(FEN_IMAGE_SIZE_EXPANDER_KERNEL_PARAMS) {                                                      \
    return expandPacked<kind, bilinear>(dst, src, rect, params, rotation, dither, p_dither_state, offset_x,    \
                                        offset_y);                                                             \
  }
FEN_EXPAND_PACKED_(fen_ImageSizeExpander_expandRgb565, Px::Rgb565, false)
FEN_EXPAND_PACKED_(fen_ImageSizeExpander_expandRgb565_Bilinear, Px::Rgb565, true)
FEN_EXPAND_PACKED_(fen_ImageSizeExpander_expandUint8, Px::Uint8, false)
FEN_EXPAND_PACKED_(fen_ImageSizeExpander_expandUint8_Bilinear, Px::Uint8, true)
FEN_EXPAND_PACKED_(fen_ImageSizeExpander_expandUint888, Px::Uint888, false)
FEN_EXPAND_PACKED_(fen_ImageSizeExpander_expandUint888_Bilinear, Px::Uint888, true)
FEN_EXPAND_PACKED_(fen_ImageSizeExpander_expandUint888WithDither, Px::Rgb888ToRgb565, false)
FEN_EXPAND_PACKED_(fen_ImageSizeExpander_expandUint888_BilinearWithDither, Px::Rgb888ToRgb565, true)
FEN_EXPAND_PACKED_(fen_ImageSizeExpander_expandUint8888, Px::Uint8888, false)
FEN_EXPAND_PACKED_(fen_ImageSizeExpander_expandUint8888_Bilinear, Px::Uint8888, true)
#undef FEN_EXPAND_PACKED_

}  // extern "C"
