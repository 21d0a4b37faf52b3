// Shrinking 10-bit packed Bayer rows into grey by 2 and 3: greens only,
// their eight high bits, walked with byte offsets from fixed tables two
// output pixels per step; the low-bits byte of each group is never read.
#include "image/fen_image_shrink_bayer_packed.h"

#include "image/fen_image_convert.h"

extern "C" {

const fen_Uint8 fen_ImageBayer10M8L2Packed_shrink2Pos[4][8] = {
    {0, 1, 0, 2, 1, 0, 1, 0},  // pos0
    {1, 0, 1, 0, 0, 1, 0, 2},  // pos1
    {2, 4, 3, 4, 3, 2, 4, 3},  // pos2
    {3, 2, 4, 3, 2, 4, 3, 4},  // pos3
};

const fen_ImageBayer10M8L2Packed_Shrink3Entry fen_ImageBayer10M8L2Packed_shrink3Table[2][4] = {
    {{{0, 2, 0, 2, 5, 3, 6, 5}, 7, 0, 2, 0},
     {{1, 0, 2, 1, 4, 6, 4, 6}, 7, 0, 3, 1},
     {{0, 3, 0, 3, 5, 4, 6, 5}, 8, 0, 0, 0},
     {{2, 0, 3, 2, 4, 7, 4, 7}, 8, 0, 1, 1}},
    {{{1, 0, 2, 1, 3, 6, 3, 6}, 7, 1, 2, 1},
     {{0, 2, 0, 2, 5, 4, 6, 5}, 7, 1, 3, 0},
     {{1, 0, 3, 1, 4, 6, 4, 6}, 8, 1, 0, 1},
     {{0, 3, 0, 3, 5, 4, 7, 5}, 8, 1, 1, 0}},
};

void fen_ImageBayer10M8L2Packed_toYUint8Shrink2(fen_Image *p_dst, void *const *pp_plane, const fen_Int32 *p_pitch,
                                                fen_Int32 left, fen_Int32 top, fen_Int32 flag) {
  const fen_Uint8 *plane = static_cast<const fen_Uint8 *>(*pp_plane);
  const int64_t pitch = *p_pitch;
  // A 2 x 2 cell's row parity is the same along the output row.
  const int idx = 4 * ((top ^ flag) & 1) + (left & 3);
  const int p0 = fen_ImageBayer10M8L2Packed_shrink2Pos[0][idx], p1 = fen_ImageBayer10M8L2Packed_shrink2Pos[1][idx];
  const int p2 = fen_ImageBayer10M8L2Packed_shrink2Pos[2][idx], p3 = fen_ImageBayer10M8L2Packed_shrink2Pos[3][idx];
  for (int64_t i = 0; i < p_dst->height; ++i) {
    fen_Uint8 *out = static_cast<fen_Uint8 *>(p_dst->p_dat) + i * p_dst->pitch;
    const fen_Uint8 *r = plane + (top + 2 * i) * pitch + left + (left >> 2), *s = r + pitch;
    int64_t j = 0, at = 0;
    for (; j + 1 < p_dst->width; j += 2, at += 5) {
      out[j] = fen_Uint8((r[at + p0] + s[at + p1]) >> 1);
      out[j + 1] = fen_Uint8((r[at + p2] + s[at + p3]) >> 1);
    }
    if (j < p_dst->width) out[j] = fen_Uint8((r[at + p0] + s[at + p1]) >> 1);
  }
}

void fen_ImageBayer10M8L2Packed_toYUint8Shrink3(fen_Image *p_dst, void *const *pp_plane, const fen_Int32 *p_pitch,
                                                fen_Int32 left, fen_Int32 top, fen_Int32 flag) {
  const fen_Uint8 *plane = static_cast<const fen_Uint8 *>(*pp_plane);
  const int64_t pitch = *p_pitch;
  for (int64_t i = 0; i < p_dst->height; ++i) {
    fen_Uint8 *out = static_cast<fen_Uint8 *>(p_dst->p_dat) + i * p_dst->pitch;
    const fen_Uint8 *r = plane + (top + 3 * i) * pitch + left + (left >> 2), *m = r + pitch, *s = m + pitch;
    const fen_ImageBayer10M8L2Packed_Shrink3Entry *e =
        &fen_ImageBayer10M8L2Packed_shrink3Table[((top + 3 * i) ^ flag) & 1][left & 3];
    // Output 0 of a pair: the plus shape (mode 1) or the corners (mode 0).
    auto first = [&](int64_t at) {
      const fen_Int32 *o = e->o;
      return e->mode ? r[at + o[0]] + m[at + o[1]] + m[at + o[2]] + s[at + o[3]]
                     : r[at + o[0]] + r[at + o[1]] + s[at + o[2]] + s[at + o[3]];
    };
    int64_t j = 0, at = 0;
    for (; j + 1 < p_dst->width; j += 2) {
      const fen_Int32 *o = e->o;
      out[j] = fen_Uint8(first(at) >> 2);
      out[j + 1] = fen_Uint8((e->mode ? r[at + o[4]] + r[at + o[5]] + s[at + o[6]] + s[at + o[7]]
                                      : r[at + o[4]] + m[at + o[5]] + m[at + o[6]] + s[at + o[7]]) >> 2);
      at += e->advance;
      e = &fen_ImageBayer10M8L2Packed_shrink3Table[e->next_parity][e->next_phase];
    }
    if (j < p_dst->width) out[j] = fen_Uint8(first(at) >> 2);
  }
}

}  // extern "C"
