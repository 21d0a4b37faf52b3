#include "fen_hash.h"

namespace {

inline fen_Uint32 rotl(fen_Uint32 x, int r) { return (x << r) | (x >> (32 - r)); }

inline fen_Uint32 load32(const fen_Uint8 *p) {
  return (fen_Uint32)p[0] | ((fen_Uint32)p[1] << 8) | ((fen_Uint32)p[2] << 16) | ((fen_Uint32)p[3] << 24);
}

// The 1 to 3 (or up to 15) tail bytes of a lane, least significant first.
inline fen_Uint32 loadTail(const fen_Uint8 *p, fen_Uint32 n) {
  fen_Uint32 k = 0;
  for (fen_Uint32 i = n; i-- > 0;) k = (k << 8) | p[i];
  return k;
}

inline fen_Uint32 fmix32(fen_Uint32 h) {
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  return h;
}

// Per lane of the 128-bit hash: the multipliers before and after the block
// word's rotation, the block rotation, the lane rotation and the addend.
struct Lane128 {
  fen_Uint32 c_in, c_out;
  int k_rot, h_rot;
  fen_Uint32 add;
};
constexpr Lane128 kLanes[4] = {
    {0x239B961Bu, 0xAB0E9789u, 15, 19, 0x561CCD1Bu},
    {0xAB0E9789u, 0x38B34AE5u, 16, 17, 0x0BCAA747u},
    {0x38B34AE5u, 0xA1E38B93u, 17, 15, 0x96CD1C35u},
    {0xA1E38B93u, 0x239B961Bu, 18, 13, 0x32AC3B17u},
};

inline fen_Uint32 mixBlock128(int lane, fen_Uint32 k) {
  const Lane128 &c = kLanes[lane];
  k *= c.c_in;
  k = rotl(k, c.k_rot);
  return k * c.c_out;
}

}  // namespace

extern "C" {

fen_Result fen_fasthash32(fen_Uint32 *hash, const void *data, fen_Uint32 len) {
  if (hash == nullptr || (data == nullptr && len != 0)) return FEN_ERROR_PARAM;
  const fen_Uint8 *p = (const fen_Uint8 *)data;
  const fen_Uint32 c1 = 0xCC9E2D51u, c2 = 0x1B873593u;
  fen_Uint32 h = *hash;
  fen_Uint32 blocks = len / 4;
  for (fen_Uint32 i = 0; i < blocks; ++i) {
    fen_Uint32 k = load32(p + 4 * i);
    k *= c1;
    k = rotl(k, 15);
    k *= c2;
    h ^= k;
    h = rotl(h, 13);
    h = h * 5u + 0xE6546B64u;
  }
  if ((len & 3) != 0) {
    fen_Uint32 k = loadTail(p + 4 * blocks, len & 3);
    k *= c1;
    k = rotl(k, 15);
    k *= c2;
    h ^= k;
  }
  *hash = fmix32(h ^ len);
  return FEN_OK;
}

fen_Result fen_fasthash128(fen_Uint32 hash[4], const void *data, fen_Uint32 len) {
  if (hash == nullptr || (data == nullptr && len != 0)) return FEN_ERROR_PARAM;
  const fen_Uint8 *p = (const fen_Uint8 *)data;
  fen_Uint32 h[4] = {hash[0], hash[1], hash[2], hash[3]};
  fen_Uint32 blocks = len / 16;
  for (fen_Uint32 b = 0; b < blocks; ++b) {
    for (int i = 0; i < 4; ++i) {
      h[i] ^= mixBlock128(i, load32(p + 16 * b + 4 * i));
      h[i] = rotl(h[i], kLanes[i].h_rot);
      h[i] += h[(i + 1) & 3];
      h[i] = h[i] * 5u + kLanes[i].add;
    }
  }
  // Tail lanes are mixed from the highest down, each holding up to four of
  // the remaining bytes.
  const fen_Uint8 *tail = p + 16 * blocks;
  fen_Uint32 rest = len & 15;
  for (int i = 3; i >= 0; --i) {
    fen_Uint32 beg = 4u * (fen_Uint32)i;
    if (rest <= beg) continue;
    fen_Uint32 n = rest - beg < 4 ? rest - beg : 4;
    h[i] ^= mixBlock128(i, loadTail(tail + beg, n));
  }
  for (int i = 0; i < 4; ++i) h[i] ^= len;
  h[0] += h[1] + h[2] + h[3];
  for (int i = 1; i < 4; ++i) h[i] += h[0];
  for (int i = 0; i < 4; ++i) h[i] = fmix32(h[i]);
  h[0] += h[1] + h[2] + h[3];
  for (int i = 1; i < 4; ++i) h[i] += h[0];
  for (int i = 0; i < 4; ++i) hash[i] = h[i];
  return FEN_OK;
}

}  // extern "C"
