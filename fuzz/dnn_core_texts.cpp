// Feeds arbitrary bytes to the DNN engine's text decoders and to its arena
// heap: Base64 and percent decoding, UTF-8 and UTF-16 walks, and a sequence
// of allocations and releases read from the input.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "fen_dnn_byte_array.h"
#include "fen_dnn_env.h"
#include "fen_dnn_heap.h"

namespace {

fen_dnn_Env *sharedEnv() {
  static std::vector<uint64_t> block(1 << 17);
  static fen_dnn_Env *env = fen_dnn_create_Env(block.data(), (int64_t)block.size() * 8);
  return env;
}

void decoders(fen_dnn_Env *env, const uint8_t *data, size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  fen_dnn_ByteArray bytes;
  fen_dnn_construct_ByteArray(&bytes, env);
  fen_dnn_ByteArray_appendBase64Dec(&bytes, text.data());
  fen_dnn_String s;
  fen_dnn_construct_String(&s, env);
  fen_dnn_String_appendPercentDec(&s, text.data());
  fen_dnn_String_setPercentEnc(&s, s.buffer, nullptr);
  fen_dnn_String_appendBase64Enc(&s, bytes.data, bytes.length, 1);
  fen_dnn_ByteArray_setBase64Dec(&bytes, s.buffer);
  fen_dnn_String_strip(&s, nullptr);
  fen_dnn_String_cleanup(&s);
  fen_dnn_ByteArray_cleanup(&bytes);

  for (size_t i = 0; text[i];) {
    int32_t n = fen_dnn_utf32From8(nullptr, (const uint8_t *)&text[i]);
    i += n > 0 ? (size_t)n : 1;
  }
  std::vector<uint16_t> units(size / 2 + 2, 0);
  memcpy(units.data(), data, size / 2 * 2);
  for (size_t i = 0; i < size / 2;) i += (size_t)fen_dnn_utf32From16(nullptr, &units[i]);
}

void heapOps(const uint8_t *data, size_t size) {
  static std::vector<uint64_t> arena(1 << 12);
  fen_dnn_Heap heap;
  fen_dnn_construct_Heap(&heap, arena.data(), (int64_t)arena.size() * 8);
  std::vector<uint8_t *> live;
  for (size_t i = 0; i + 1 < size; i += 2) {
    if (data[i] & 1 && !live.empty()) {
      size_t k = data[i + 1] % live.size();
      fen_dnn_Heap_free(&heap, live[k]);
      fen_dnn_Heap_free(&heap, live[k]);  // the second release is refused
      live[k] = live.back();
      live.pop_back();
    } else if (uint8_t *p = (uint8_t *)fen_dnn_Heap_malloc(&heap, (int64_t)data[i + 1] * (data[i] >> 1) + 1)) {
      memset(p, 0x5A, (size_t)data[i + 1] * (data[i] >> 1) + 1);
      live.push_back(p);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1) {
    heapOps(data + 1, size - 1);
  } else {
    decoders(sharedEnv(), data + 1, size - 1);
  }
  return 0;
}
