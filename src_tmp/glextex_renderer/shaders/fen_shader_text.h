// Shader texts kept enciphered in the library.
//
// A text is written in the source as plain GLSL and enciphered by the
// compiler (store(), evaluated at compile time), so only the enciphered words
// reach the library; read() recovers it at run time with fen_Cipher. The mode
// is a counter mode: block i of the text (eight bytes, the first in the most
// significant byte of L) is XOR-ed with the forward transformation of the
// block (L = i, R = the text's length), so both directions use the forward
// operation.
#pragma once

#include <stddef.h>

#include "fen_check.h"
#include "glextex_renderer/shaders/fen_cipher.h"
#include "glextex_renderer/shaders/fen_cipher_core.h"

namespace fen_shader_text {

// The key of every stored shader text.
inline constexpr fen_Uint8 kShaderTextKey[16] = {0x3c, 0x91, 0x5e, 0x07, 0xd2, 0x6b, 0xa8, 0x14,
                                                  0xf3, 0x49, 0x8e, 0x21, 0x7a, 0xc5, 0x0f, 0xb6};

template <size_t N>
struct Stored {
  static constexpr size_t kBlocks = (N - 1 + 7) / 8;
  fen_Uint32 words[2 * (kBlocks > 0 ? kBlocks : 1)];
  fen_Uint32 length;  // characters, without the terminating NUL
};

// XORs the counter-mode key stream into `blocks` blocks of words.
template <typename Encipher>
constexpr void applyKeyStream(fen_Uint32 *words, size_t blocks, fen_Uint32 length, Encipher encipher) {
  for (size_t i = 0; i < blocks; ++i) {
    fen_Uint32 l = (fen_Uint32)i, r = length;
    encipher(l, r);
    words[2 * i] ^= l;
    words[2 * i + 1] ^= r;
  }
}

template <size_t N>
consteval Stored<N> store(const char (&text)[N]) {
  Stored<N> stored{};
  stored.length = (fen_Uint32)(N - 1);
  for (size_t i = 0; i + 1 < N; ++i)
    stored.words[i / 4] |= (fen_Uint32)(fen_Uint8)text[i] << (24 - 8 * (i % 4));
  fen_Uint32 p[fen_cipher::kSubkeys] = {};
  fen_Uint32 t[fen_cipher::kTableWords] = {};
  fen_cipher::keySchedule(p, t, fen_cipher::kRounds, kShaderTextKey, sizeof(kShaderTextKey));
  applyKeyStream(stored.words, Stored<N>::kBlocks, stored.length, [&](fen_Uint32 &l, fen_Uint32 &r) {
    fen_cipher::encipher(p, t, fen_cipher::kRounds, l, r);
  });
  return stored;
}

// Deciphers `length` characters from `words` into a NUL-terminated text
// allocated from env's arena (the caller frees it). FEN_OK; FEN_ERROR_PARAM
// for NULL arguments; FEN_ERROR_MALLOC; the cipher's failures. *text is
// NULL on failure.
inline fen_Result readWords(const fen_Uint32 *words, fen_Uint32 length, fen_Env *env, char **text) {
  fen_Result ret = FEN_OK;
  fen_Cipher cipher;
  fen_Uint32 *plain = nullptr;
  const size_t blocks = (length + 7u) / 8u;
  FEN_REQUIRE(words != nullptr && env != nullptr && text != nullptr, FEN_ERROR_PARAM);
  *text = nullptr;
  FEN_CHECK(ret, fen_construct_Cipher(&cipher, env), exit);
  FEN_CHECK(ret, fen_Cipher_init(&cipher, sizeof(kShaderTextKey), kShaderTextKey), cleanup);
  FEN_CHECK_VALUE(ret, (plain = static_cast<fen_Uint32 *>(fen_malloc(env, (fen_Uint32)(blocks * 8 + 1)))) != nullptr,
                  FEN_ERROR_MALLOC, cleanup);
  for (size_t i = 0; i < 2 * blocks; ++i) plain[i] = words[i];
  applyKeyStream(plain, blocks, length, [&](fen_Uint32 &l, fen_Uint32 &r) { fen_Cipher_encipher(&cipher, &l, &r); });
  // Unpacked in place: the four characters of word k take exactly its bytes,
  // so each word is read whole before they are written.
  for (size_t k = 0; k < 2 * blocks; ++k) {
    fen_Uint32 w = plain[k];
    char *out = reinterpret_cast<char *>(plain) + 4 * k;
    for (int j = 0; j < 4; ++j) out[j] = (char)(w >> (24 - 8 * j));
  }
  reinterpret_cast<char *>(plain)[length] = '\0';
  *text = reinterpret_cast<char *>(plain);
cleanup:
  ret |= fen_destruct_Cipher(&cipher);
exit:
  return ret;
}

template <size_t N>
fen_Result read(const Stored<N> &stored, fen_Env *env, char **text) {
  return readWords(stored.words, stored.length, env, text);
}

}  // namespace fen_shader_text
