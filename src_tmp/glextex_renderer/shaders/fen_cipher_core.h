// The arithmetic of fen_Cipher, usable at compile time as well: the library
// stores its shader texts enciphered by the compiler with the same code that
// deciphers them at run time (fen_shader_text.h).
#pragma once

#include "fen_types.h"

namespace fen_cipher {

inline constexpr fen_Uint32 kRounds = 16;
inline constexpr fen_Uint32 kSubkeys = kRounds + 2;
inline constexpr fen_Uint32 kTableWords = 1024;
inline constexpr fen_Uint32 kMinKeyLength = 4;
inline constexpr fen_Uint32 kMaxKeyLength = 16;

// The generator's seed: the key length times the multiplier, stepped, XOR-ed
// with the mask and stepped again. The library's own values.
inline constexpr fen_Uint32 kSeedMultiplier = 0x9E3779B1u;
inline constexpr fen_Uint32 kSeedMask = 0xC2B2AE35u;

constexpr fen_Uint32 step(fen_Uint32 s) { return s * s + s + 1u; }

constexpr fen_Uint32 roundFunction(const fen_Uint32 *t, fen_Uint32 x) {
  return ((t[x >> 24] + t[256 + ((x >> 16) & 255)]) ^ t[512 + ((x >> 8) & 255)]) + t[768 + (x & 255)];
}

// The Feistel network: forward with the round subkeys P[0] ... P[n - 1] and
// then P[n] (to R) and P[n + 1] (to L); inverse with P[n + 1] ... P[2], then
// P[1] and P[0].
constexpr void feistel(const fen_Uint32 *p, const fen_Uint32 *t, fen_Uint32 n, bool inverse, fen_Uint32 &left,
                       fen_Uint32 &right) {
  fen_Uint32 l = left, r = right;
  for (fen_Uint32 i = 0; i < n; ++i) {
    l ^= p[inverse ? n + 1 - i : i];
    r ^= roundFunction(t, l);
    fen_Uint32 swap = l;
    l = r;
    r = swap;
  }
  // The last swap is undone.
  right = l ^ p[inverse ? 1 : n];
  left = r ^ p[inverse ? 0 : n + 1];
}

constexpr void encipher(const fen_Uint32 *p, const fen_Uint32 *t, fen_Uint32 n, fen_Uint32 &left,
                        fen_Uint32 &right) {
  feistel(p, t, n, false, left, right);
}

constexpr void decipher(const fen_Uint32 *p, const fen_Uint32 *t, fen_Uint32 n, fen_Uint32 &left,
                        fen_Uint32 &right) {
  feistel(p, t, n, true, left, right);
}

// Fills the n + 2 subkeys and the 1,024 table words from a key of 4 to 16
// bytes: generated words XOR key bytes, then the Blowfish-style schedule.
constexpr void keySchedule(fen_Uint32 *p, fen_Uint32 *t, fen_Uint32 n, const fen_Uint8 *key, fen_Uint32 length) {
  fen_Uint32 state = step(step(length * kSeedMultiplier) ^ kSeedMask);
  fen_Uint32 key_pos = 0;
  fen_Uint32 generated = 0;
  auto nextWord = [&]() {
    generated = 0;
    fen_Uint32 key_part = 0;
    for (int k = 0; k < 4; ++k) {
      generated = (generated << 8) | (state >> 24);
      state = step(state);
      key_part = (key_part << 8) | key[key_pos];
      key_pos = key_pos + 1 == length ? 0 : key_pos + 1;
    }
    return generated ^ key_part;
  };
  for (fen_Uint32 i = 0; i < n + 2; ++i) p[i] = nextWord();
  for (fen_Uint32 i = 0; i < kTableWords; ++i) t[i] = nextWord();
  // `state` is now the one after the last word's four.
  fen_Uint32 l = state, r = generated;
  for (fen_Uint32 i = 0; i < n + 2; i += 2) {
    encipher(p, t, n, l, r);
    p[i] = l;
    p[i + 1] = r;
  }
  for (fen_Uint32 i = 0; i < kTableWords; i += 2) {
    encipher(p, t, n, l, r);
    t[i] = l;
    t[i + 1] = r;
  }
}

}  // namespace fen_cipher
