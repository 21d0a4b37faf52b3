// Feeds arbitrary bytes to the DNN engine's toolbox: a Huffman table in DHT
// form (16 counts, then values) built for decoding and encoding, the rest
// decoded as a bit stream; the same bytes as a command line (arguments
// split at NUL bytes) for the command-line parser, and as integer lists.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "fen_dnn_cli_parser.h"
#include "fen_dnn_env.h"
#include "fen_dnn_huffman.h"

namespace {

fen_dnn_Env *sharedEnv() {
  static std::vector<uint64_t> block(1 << 17);
  static fen_dnn_Env *env = fen_dnn_create_Env(block.data(), (int64_t)block.size() * 8);
  return env;
}

void coding(fen_dnn_Env *env, const uint8_t *data, size_t size) {
  if (size < 16) return;
  uint8_t values[256] = {};
  size_t n = 0;
  for (int i = 0; i < 16; ++i) n += data[i];
  size_t take = n < 256 && 16 + n <= size ? n : 0;
  memcpy(values, data + 16, take);
  fen_dnn_HuffmanDec dec;
  fen_dnn_construct_HuffmanDec(&dec, env);
  fen_dnn_HuffmanEnc enc;
  fen_dnn_construct_HuffmanEnc(&enc, env);
  fen_dnn_HuffmanEnc_setHuffmanTable(&enc, data, values);
  uint8_t counts[16], out[256];
  fen_dnn_HuffmanEnc_getHuffmanTable(&enc, counts, out);
  if (fen_dnn_HuffmanDec_setHuffmanTable(&dec, data, values) == FEN_DNN_OK) {
    fen_dnn_ByteArray bytes;
    fen_dnn_construct_ByteArray(&bytes, env);
    fen_dnn_ByteArray_insert(&bytes, 0, data + 16 + take, (int64_t)(size - 16 - take));
    fen_dnn_IStreamByteArray in;
    fen_dnn_construct_IStreamByteArray(&in, env);
    fen_dnn_IStreamByteArray_init(&in);
    fen_dnn_IStreamByteArray_open(&in, &bytes);
    fen_dnn_IBitStream bits;
    fen_dnn_construct_IBitStream(&bits, &in.base);
    fen_dnn_IBitStream_setPos(&bits, 0);
    for (int i = 0; i < 4096 && fen_dnn_IBitStream_getPos(&bits) < 8 * size; ++i) {
      if (bits.count < 16) fen_dnn_IBitStream_fillCode(&bits);
      int32_t entry = dec.table[(bits.buffer >> (bits.count - 9)) & 0x1FF];
      if (entry) {
        bits.mask >>= entry & 0xFF;
        bits.count -= entry & 0xFF;
        bits.buffer &= bits.mask;
      } else if (fen_dnn_HuffmanDec_decodeSymbol(&dec, &bits) < 0) {
        break;
      }
    }
    fen_dnn_IStreamByteArray_cleanup(&in);
    fen_dnn_ByteArray_cleanup(&bytes);
  }
  fen_dnn_HuffmanEnc_cleanup(&enc);
  fen_dnn_HuffmanDec_cleanup(&dec);
}

void commandLine(fen_dnn_Env *env, const uint8_t *data, size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  std::vector<const char *> argv = {"tool"};
  for (size_t i = 0; i < size; i += strlen(&text[i]) + 1) argv.push_back(&text[i]);
  fen_dnn_CliParser p;
  fen_dnn_construct_CliParser(&p, env);
  fen_dnn_CliParser_init(&p, "tool", "A tool.", nullptr, FEN_DNN_TRUE);
  fen_dnn_CliParser_opt(&p, 'o', "output", "FILE", 1, "output");
  fen_dnn_CliParser_opt(&p, 'v', nullptr, nullptr, 0, nullptr);
  fen_dnn_CliParser_opt(&p, 'p', "pair", "X", 2, nullptr);
  fen_dnn_CliParser_arg(&p, "IN", 1, nullptr);
  fen_dnn_CliParser_arg(&p, "MORE", FEN_DNN_CLI_PARSER_NARGS_GE0, nullptr);
  fen_dnn_CliParser_parse(&p, (int32_t)argv.size(), argv.data());
  fen_dnn_CliParser_getHelp(&p);
  fen_dnn_CliParser_cleanup(&p);
  int32_t values[4], count;
  fen_dnn_isTextInt32s(values, &count, text.data(), 4, ',');
  fen_dnn_isTextInt32(values, text.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fen_dnn_Env *env = sharedEnv();
  coding(env, data, size);
  commandLine(env, data, size);
  return 0;
}
