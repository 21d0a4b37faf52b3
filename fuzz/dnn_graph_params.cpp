// Feeds arbitrary text to the DNN parameter reader; what it accepts is
// written back, read again and must come out equal, then normalised
// against itself and copied. Routine descriptor texts get the same bytes.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fen_dnn_dnn.h"
#include "fen_dnn_env.h"

namespace {

fen_dnn_Env *sharedEnv() {
  static std::vector<uint64_t> block(1 << 19);
  static fen_dnn_Env *env = [] {
    fen_dnn_Env *e = fen_dnn_create_Env(block.data(), (int64_t)block.size() * 8);
    e->log_level = 5;  // refusals are expected
    return e;
  }();
  return env;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fen_dnn_Env *env = sharedEnv();
  std::string text((const char *)data, size);
  fen_dnn_Params p, q, c;
  fen_dnn_construct_Params(&p, env);
  fen_dnn_construct_Params(&q, env);
  fen_dnn_construct_Params(&c, env);
  if (fen_dnn_Params_fromText(&p, text.c_str()) == FEN_DNN_OK) {
    fen_dnn_String s;
    fen_dnn_construct_String(&s, env);
    if (fen_dnn_Params_appendToString(&p, &s) == FEN_DNN_OK) {
      if (fen_dnn_Params_fromText(&q, fen_dnn_String_getText(&s)) != FEN_DNN_OK || !fen_dnn_Params_equals(&p, &q)) abort();
    }
    fen_dnn_String_cleanup(&s);
    if (fen_dnn_Params_copy(&c, &p) == FEN_DNN_OK && !fen_dnn_Params_equals(&c, &p)) abort();
    fen_dnn_Params_normalize(&c, &p);
    fen_dnn_Params_setDefaultFromRecipe(&q, &p);
    int32_t v[8], n = 0;
    float f[4];
    for (int32_t i = 0; i < p.count; ++i) {
      const char *name = p.entries[i]->name;
      fen_dnn_Params_parseInt32s(&p, v, 8, name);
      fen_dnn_Params_parsePads(&p, v, 4, name);
      fen_dnn_Params_parseVarInt32s(&p, &n, v, 8, name);
      fen_dnn_Params_parseFloat32s(&p, f, 4, name);
    }
  }
  fen_dnn_DnnRoutineDesc d;
  if (fen_dnn_DnnRoutineDesc_fromText(&d, text.c_str()) == FEN_DNN_OK) {
    fen_dnn_String s;
    fen_dnn_construct_String(&s, env);
    fen_dnn_DnnRoutineDesc_toText(&d, &s);
    fen_dnn_String_cleanup(&s);
  }
  fen_dnn_Params_cleanup(&p);
  fen_dnn_Params_cleanup(&q);
  fen_dnn_Params_cleanup(&c);
  return 0;
}
