// Feeds arbitrary bytes to the model-file box reader, then reads every box
// it accepted. The first input byte picks the password (none, right, wrong)
// and whether the trailing checksum is made to match, so that the tree
// parser and the cipher view are reached, not only the checksum test. The
// same bytes then go to the readers of the three record files.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "dnn_box_fuzz.h"
#include "fen_dnn_box.h"
#include "fen_dnn_dnn_records.h"
#include "fen_dnn_env.h"

namespace {

// Reads the stream from its start into a table of type Set made for it.
template <typename Set>
void readRecords(fen_dnn_Env *env, fen_dnn_IStream *in, const char *password,
                 fen_dnn_Result (*construct)(Set *, fen_dnn_Env *), fen_dnn_Result (*cleanup)(Set *),
                 fen_dnn_Result (*read)(Set *, fen_dnn_IStream *, const char *, int32_t)) {
  Set set;
  construct(&set, env);
  fen_dnn_IStream_seek(in, 0);
  read(&set, in, password, password ? (int32_t)strlen(password) : 0);
  cleanup(&set);
}

fen_dnn_Env *sharedEnv() {
  static std::vector<uint64_t> block(1 << 18);
  static fen_dnn_Env *env = [] {
    fen_dnn_Env *e = fen_dnn_create_Env(block.data(), (int64_t)block.size() * 8);
    e->log_level = 9;
    return e;
  }();
  return env;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  fen_dnn_Env *env = sharedEnv();
  uint8_t mode = data[0];
  std::vector<uint8_t> file(data + 1, data + size);
  if (mode & 1) fixChecksum(env, file);
  static const char *const passwords[] = {nullptr, "pass", "wrong"};
  const char *password = passwords[(mode >> 1) % 3];

  fen_dnn_ByteArray bytes;
  fen_dnn_construct_ByteArray(&bytes, env);
  fen_dnn_ByteArray_borrow(&bytes, file.data(), (int64_t)file.size());
  fen_dnn_IStreamByteArray in;
  fen_dnn_construct_IStreamByteArray(&in, env);
  fen_dnn_IStreamByteArray_open(&in, &bytes);
  fen_dnn_BoxReader reader;
  fen_dnn_construct_BoxReader(&reader, env);
  if (!FEN_DNN_IS_ERROR(fen_dnn_BoxReader_open(&reader, &in.base, (mode & 8) ? "dnn" : nullptr, password,
                                               password ? (int32_t)strlen(password) : 0))) {
    fen_dnn_String text;
    fen_dnn_construct_String(&text, env);
    uint8_t head[64];
    for (int32_t i = 0; i < reader.count; ++i) {
      int64_t n = fen_dnn_BoxReader_contentLength(&reader, i);
      if (reader.boxes[i].kind == FEN_DNN_BOX_LEAF && n < 65536) fen_dnn_BoxReader_readText(&reader, i, &text);
      fen_dnn_BoxReader_read(&reader, i, n / 2, head, n - n / 2 < 64 ? n - n / 2 : 64);
      fen_dnn_BoxReader_find(&reader, i, "name", -1);
    }
    fen_dnn_String_cleanup(&text);
  }
  fen_dnn_BoxReader_cleanup(&reader);
  fen_dnn_IStream *stream = &in.base;
  readRecords(env, stream, password, fen_dnn_construct_DnnRanges, fen_dnn_DnnRanges_cleanup, fen_dnn_DnnRanges_read);
  readRecords(env, stream, password, fen_dnn_construct_DnnProfile, fen_dnn_DnnProfile_cleanup, fen_dnn_DnnProfile_read);
  readRecords(env, stream, password, fen_dnn_construct_DnnBinLibs, fen_dnn_DnnBinLibs_cleanup, fen_dnn_DnnBinLibs_read);
  fen_dnn_IStreamByteArray_cleanup(&in);
  fen_dnn_ByteArray_cleanup(&bytes);
  return 0;
}
