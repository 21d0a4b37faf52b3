// Reducer kernels of the packed pixels: one template over the pixel kind.
#include <string.h>

#include "jpeg/fen_image_size_reducer_area.h"

namespace {

using namespace fen_jpeg_scale;

enum class Px { Rgb565, Uint888, Uint8888, Rgb888ToRgb565 };

template <Px P>
constexpr int kChannels = P == Px::Uint8888 ? 4 : 3;
template <Px P>
constexpr int kSrcBytes = P == Px::Rgb565 ? 2 : kChannels<P>;
template <Px P>
constexpr int kDstBytes = P == Px::Rgb888ToRgb565 ? 2 : kSrcBytes<P>;

template <Px P>
bool servesPair(const fen_Image *dst, const fen_Image *src, const fen_Uint32 *state) {
  switch (P) {
    case Px::Rgb565: return dst->format == FEN_IMAGE_FORMAT_RGB565 && src->format == FEN_IMAGE_FORMAT_RGB565;
    case Px::Uint888: return servesUint888(dst->format) && servesUint888(src->format);
    case Px::Uint8888: return fen_Image_isUint8888(dst->format) && fen_Image_isUint8888(src->format);
    default:
      return dst->format == FEN_IMAGE_FORMAT_RGB565 && src->format == FEN_IMAGE_FORMAT_RGB888 && state != nullptr;
  }
}

inline void store16(fen_Uint8 *p, fen_Uint32 v) { p[0] = fen_Uint8(v), p[1] = fen_Uint8(v >> 8); }

template <Px P>
fen_Result reducePacked(fen_Image *dst, const fen_Image *src, const fen_RectInt32 *rect, fen_Int32 sx, fen_Int32 sy,
                        fen_Int32 rotation, fen_Int32 dither, fen_Uint32 *p_state, fen_Int32 ox, fen_Int32 oy,
                        fen_Uint32 *acc, fen_Int32 src_width, fen_Int32 src_height) {
  Area a;
  if (!checkReduce(dst, src, rect, sx, sy, rotation, ox, oy, acc, src_width, src_height, &a) ||
      !servesPair<P>(dst, src, p_state))
    return FEN_ERROR_PARAM;
  if (emptyRect(*rect)) return FEN_OK;
  constexpr int kCh = kChannels<P>, kIn = kSrcBytes<P>, kOut = kDstBytes<P>;
  const int64_t n = int64_t{rect->right} - rect->left;
  const Turn turn{rotation, dst->width, dst->height};
  const fen_Uint8 *const in = static_cast<const fen_Uint8 *>(src->p_dat);
  fen_Uint8 *const out = static_cast<fen_Uint8 *>(dst->p_dat);
  // The noise scale, formed as the 32-bit (dither << 18) >> 8.
  const fen_Uint32 noise_scale = fen_Uint32(fen_Int32(fen_Uint32(dither) << 18) >> 8);
  fen_Uint32 s = P == Px::Rgb888ToRgb565 ? *p_state : 0;

  for (int64_t i = rect->top; i < rect->bottom; ++i) {
    memset(acc, 0, size_t(n * kCh) * sizeof(fen_Uint32));
    a.forRows(i, [&](int64_t r, fen_Uint32 wy) {
      const fen_Uint8 *row = in + r * src->pitch;
      walkColumns(n, a.c0, a.w0, a.sx, a.last_col, [&](int64_t k, int64_t col, fen_Uint32 w) {
        const fen_Uint8 *q = row + col * kIn;
        fen_Uint32 *sum = acc + k * kCh;
        const fen_Uint32 weight = w * wy;
        if constexpr (P == Px::Rgb565) {
          const fen_Uint32 v = fen_Uint32(q[0]) | fen_Uint32(q[1]) << 8;
          sum[0] += (v >> 11) * weight, sum[1] += ((v >> 5) & 63) * weight, sum[2] += (v & 31) * weight;
        } else {
          for (int c = 0; c < kCh; ++c) sum[c] += q[c] * weight;
        }
      });
    });
    for (int64_t k = 0; k < n; ++k) {
      int64_t col, row;
      turn.map(rect->left + k, i, &col, &row);
      fen_Uint8 *o = out + row * dst->pitch + col * kOut;
      const fen_Uint32 *sum = acc + k * kCh;
      if constexpr (P == Px::Rgb565) {
        store16(o, (sum[0] >> 24) << 11 | (sum[1] >> 24) << 5 | (sum[2] >> 24));
      } else if constexpr (P == Px::Rgb888ToRgb565) {
        const fen_Uint32 noise = (s >> 24) * noise_scale;
        auto channel = [&](fen_Uint32 v, fen_Uint32 add) { return std::min<fen_Uint32>(((v >> 1) + add) >> 23, 255); };
        store16(o, (channel(sum[0], noise) & 0xF8) << 8 | (channel(sum[1], noise >> 1) & 0xFC) << 3 |
                       channel(sum[2], noise) >> 3);
        s = s * 0x10DCDu + 1;
      } else {
        for (int c = 0; c < kCh; ++c) o[c] = fen_Uint8(sum[c] >> 24);
      }
    }
  }
  if (P == Px::Rgb888ToRgb565) *p_state = s;
  return FEN_OK;
}

}  // namespace

extern "C" {

#define FEN_REDUCE_PACKED_(name, kind)                                                                      \
  fen_Result name(FEN_IMAGE_SIZE_REDUCER_KERNEL_PARAMS) {                                                       \
    return reducePacked<kind>(dst, src, rect, sx, sy, rotation, dither, p_dither_state, ox, oy, p_accum,        \
                              src_width, src_height);                                                           \
  }
FEN_REDUCE_PACKED_(fen_ImageSizeReducer_reduceRgb565, Px::Rgb565)
FEN_REDUCE_PACKED_(fen_ImageSizeReducer_reduceUint888, Px::Uint888)
FEN_REDUCE_PACKED_(fen_ImageSizeReducer_reduceUint888WithDither, Px::Rgb888ToRgb565)
FEN_REDUCE_PACKED_(fen_ImageSizeReducer_reduceUint8888, Px::Uint8888)
#undef FEN_REDUCE_PACKED_

}  // extern "C"
