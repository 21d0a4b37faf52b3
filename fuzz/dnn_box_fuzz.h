// Shared by the model-file fuzzers: a checksum made to match again, so
// that damaged contents get past the file's integrity test.
#pragma once

#include <stdint.h>

#include <vector>

#include "fen_dnn_hash.h"

// Makes the last eight bytes the XXH64 of everything before the checksum box.
inline void fixChecksum(fen_dnn_Env *env, std::vector<uint8_t> &file) {
  if (file.size() < 32) return;
  fen_dnn_Xxh64 h;
  fen_dnn_construct_Xxh64(&h, env);
  if (!FEN_DNN_IS_ERROR(fen_dnn_Xxh64_init(&h))) {
    h.cb->start(h.cb_obj, 0);
    h.cb->add(h.cb_obj, file.data(), file.size() - 32);
    h.cb->finish(h.cb_obj, file.data() + file.size() - 8);
  }
  fen_dnn_Xxh64_cleanup(&h);
}
