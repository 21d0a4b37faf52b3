#include "glextex_renderer/shaders/fen_cipher.h"

#include <string.h>

#include "fen_check.h"
#include "glextex_renderer/shaders/fen_cipher_core.h"

namespace {

// Frees one array; the pointer is cleared only when the free succeeds.
fen_Result freeArray(fen_Env *env, fen_Uint32 **array) {
  if (*array == nullptr) return FEN_OK;
  fen_Result ret = fen_free(env, *array);
  if (!FEN_IS_ERROR(ret)) *array = nullptr;
  return ret;
}

bool keyed(const fen_Cipher *self) {
  return self->subkeys != nullptr && self->tables != nullptr && self->rounds == fen_cipher::kRounds;
}

}  // namespace

extern "C" {

fen_Result fen_construct_Cipher(fen_Cipher *self, fen_Env *env) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  memset(self, 0, sizeof(*self));
  self->rounds = fen_cipher::kRounds;
  self->env = env;
  return FEN_OK;
}

fen_Result fen_destruct_Cipher(fen_Cipher *self) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  return freeArray(self->env, &self->subkeys) | freeArray(self->env, &self->tables);
}

fen_Result fen_Cipher_memClear(fen_Cipher *self) { return fen_destruct_Cipher(self); }

fen_Result fen_Cipher_init(fen_Cipher *self, fen_Uint32 length, const fen_Uint8 *key) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_CHECK(ret, fen_destruct_Cipher(self), exit);
  // Checked before allocating, so that a refused key leaves no arrays that
  // could pass for a key.
  FEN_CHECK_COND(ret, fen_cipher::kMinKeyLength <= length && length <= fen_cipher::kMaxKeyLength, FEN_ERROR_PARAM,
                 exit);
  FEN_CHECK_COND(ret, key != nullptr, FEN_ERROR_PARAM, exit);
  FEN_CHECK_VALUE(ret,
                  (self->subkeys = static_cast<fen_Uint32 *>(
                       fen_malloc(self->env, fen_cipher::kSubkeys * sizeof(fen_Uint32)))) != nullptr,
                  FEN_ERROR_MALLOC, fail);
  FEN_CHECK_VALUE(ret,
                  (self->tables = static_cast<fen_Uint32 *>(
                       fen_malloc(self->env, fen_cipher::kTableWords * sizeof(fen_Uint32)))) != nullptr,
                  FEN_ERROR_MALLOC, fail);
  self->rounds = fen_cipher::kRounds;
  fen_cipher::keySchedule(self->subkeys, self->tables, self->rounds, key, length);
exit:
  return ret;
fail:
  ret |= fen_destruct_Cipher(self);
  return ret;
}

fen_Result fen_Cipher_encipher(fen_Cipher *self, fen_Uint32 *left, fen_Uint32 *right) {
  FEN_REQUIRE(self != nullptr && left != nullptr && right != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(keyed(self), FEN_ERROR_STATE);
  fen_cipher::encipher(self->subkeys, self->tables, self->rounds, *left, *right);
  return FEN_OK;
}

fen_Result fen_Cipher_decipher(fen_Cipher *self, fen_Uint32 *left, fen_Uint32 *right) {
  FEN_REQUIRE(self != nullptr && left != nullptr && right != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(keyed(self), FEN_ERROR_STATE);
  fen_cipher::decipher(self->subkeys, self->tables, self->rounds, *left, *right);
  return FEN_OK;
}

}  // extern "C"
