// Feeds arbitrary bytes to the DNN engine's JSON reader (through a byte
// array stream and a text stream), writes what it read back in both forms
// and reads that again, and hands the bytes to the event parser in chunks.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "fen_dnn_env.h"
#include "fen_dnn_json.h"

namespace {

fen_dnn_Env *sharedEnv() {
  static std::vector<uint64_t> block(1 << 19);
  static fen_dnn_Env *env = [] {
    fen_dnn_Env *e = fen_dnn_create_Env(block.data(), (int64_t)block.size() * 8);
    e->log_level = 5;  // the reader's messages are expected
    return e;
  }();
  return env;
}

void readAndWrite(fen_dnn_Env *env, const uint8_t *data, size_t size) {
  fen_dnn_ByteArray bytes;
  fen_dnn_construct_ByteArray(&bytes, env);
  fen_dnn_ByteArray_borrow(&bytes, (void *)data, (int64_t)size);
  fen_dnn_IStreamByteArray in;
  fen_dnn_construct_IStreamByteArray(&in, env);
  fen_dnn_IStreamByteArray_open(&in, &bytes);
  fen_dnn_Json json;
  fen_dnn_construct_Json(&json, env);
  fen_dnn_Json_read(&json, &in.base);
  fen_dnn_String text;
  fen_dnn_construct_String(&text, env);
  for (int pretty = 0; pretty < 2; ++pretty) {
    if (fen_dnn_Json_writeString(&json, &text, pretty, pretty) == FEN_DNN_OK) {
      fen_dnn_Json again;
      fen_dnn_construct_Json(&again, env);
      fen_dnn_Json_readString(&again, fen_dnn_String_getText(&text));
      fen_dnn_Json_copy(&again, &json);
      fen_dnn_Json_cleanup(&again);
    }
  }
  fen_dnn_String_cleanup(&text);
  fen_dnn_Json_cleanup(&json);
  fen_dnn_IStreamByteArray_cleanup(&in);
  fen_dnn_ByteArray_cleanup(&bytes);
}

void parseInChunks(fen_dnn_Env *env, const uint8_t *data, size_t size) {
  fen_dnn_JsonParser parser;
  fen_dnn_construct_JsonParser(&parser, env);
  fen_dnn_JsonParser_start(&parser);
  size_t chunk = size ? 1 + data[0] % 7 : 1;
  for (size_t at = 0; at < size; at += chunk) {
    int32_t used = 0;
    size_t n = size - at < chunk ? size - at : chunk;
    if (fen_dnn_JsonParser_run(&parser, &used, data + at, (int32_t)n) != 1u) break;
  }
  fen_dnn_JsonParser_cleanup(&parser);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 1 << 16) return 0;
  fen_dnn_Env *env = sharedEnv();
  readAndWrite(env, data, size);
  parseInChunks(env, data, size);
  return 0;
}
