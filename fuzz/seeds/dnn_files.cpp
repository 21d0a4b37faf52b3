// Seeds of the DNN engine's fuzzers: network, recipe and record files made
// with the engine's writers (plain, enciphered and under a password), JSON
// and parameter texts, routine descriptors, Base64, percent and UTF-8
// texts, Huffman tables in DHT form with coded bits, command lines.
#include "../dnn_seed_files.h"
#include "fen_dnn_dnn_records.h"
#include "fuzz_seeds.h"

namespace fuzz_seeds {
namespace {

using dnn_seed_files::kPassword;
using dnn_seed_files::written;

fen_dnn_Env *env() {
  static std::vector<uint64_t> block(1 << 19);
  static fen_dnn_Env *e = [] {
    fen_dnn_Env *made = fen_dnn_create_Env(block.data(), int64_t(block.size()) * 8);
    made->log_level = 9;
    dnn_seed_files::installLayers(made);
    return made;
  }();
  return e;
}

// A record file of each kind, written plainly or enciphered under the password.
template <typename Set>
Bytes records(fen_dnn_Result (*construct)(Set *, fen_dnn_Env *), fen_dnn_Result (*cleanup)(Set *),
              fen_dnn_Result (*write)(const Set *, fen_dnn_OStream *, fen_dnn_Bool, const char *, int32_t),
              void (*fill)(Set *), bool secret) {
  Set set;
  construct(&set, env());
  fill(&set);
  Bytes file = written(env(), [&](fen_dnn_OStream *o) {
    return write(&set, o, secret, secret ? kPassword : nullptr, secret ? 4 : 0);
  });
  cleanup(&set);
  return file;
}

void fillRanges(fen_dnn_DnnRanges *r) {
  fen_dnn_DnnRanges_add(r, "a.in", 0, -1.5f, 2.0f);
  fen_dnn_DnnRanges_add(r, "a.s", 1, 0.0f, 6.0f);
}
void fillProfile(fen_dnn_DnnProfile *p) {
  fen_dnn_DnnProfile_add(p, 120000, 4096, "a.s", "cpu/fast");
  fen_dnn_DnnProfile_add(p, 5, 1, "b.out", "cpu:chf/naive");
}
void fillBinLibs(fen_dnn_DnnBinLibs *b) {
  static const uint8_t code[] = {0xC0, 0x03, 0x5F, 0xD6, 0x1F, 0x20, 0x03, 0xD5};
  fen_dnn_DnnBinLibs_add(b, "kernels", "aarch64", code, sizeof code);
  fen_dnn_DnnBinLibs_add(b, "empty", "x86_64", nullptr, 0);
}

// Every file with whether it is enciphered under the password.
std::vector<std::pair<Bytes, bool>> modelFiles() {
  std::vector<std::pair<Bytes, bool>> f;
  f.push_back({dnn_seed_files::seedNetwork(env(), false), false});
  f.push_back({dnn_seed_files::seedNetwork(env(), true), true});
  f.push_back({dnn_seed_files::seedRecipe(env()), false});
  for (bool secret : {false, true}) {
    f.push_back({records(fen_dnn_construct_DnnRanges, fen_dnn_DnnRanges_cleanup, fen_dnn_DnnRanges_write, fillRanges, secret), secret});
    f.push_back({records(fen_dnn_construct_DnnProfile, fen_dnn_DnnProfile_cleanup, fen_dnn_DnnProfile_write, fillProfile, secret), secret});
    f.push_back({records(fen_dnn_construct_DnnBinLibs, fen_dnn_DnnBinLibs_cleanup, fen_dnn_DnnBinLibs_write, fillBinLibs, secret), secret});
  }
  return f;
}

Seeds texts(std::initializer_list<const char *> list, const Bytes &prefix = {}) {
  Seeds s;
  for (const char *t : list) s.push_back(cat(prefix, text(t)));
  return s;
}

}  // namespace

// The first byte: bit 1 the password, bit 3 the file type "dnn" required.
Seeds dnnBoxSeeds() {
  Seeds s;
  for (const auto &[file, secret] : modelFiles()) {
    s.push_back(cat({uint8_t(secret ? 2 : 0)}, file));
    s.push_back(cat({uint8_t((secret ? 2 : 0) | 8)}, file));
  }
  return s;
}

// The first byte: bit 0 edits of the fuzzer's own files (else the file
// itself), bit 1 enciphered, bit 2 lazy weights, bit 3 a recipe.
Seeds dnnModelFileSeeds() {
  const auto files = modelFiles();
  Seeds s = {cat({0}, files[0].first), cat({4}, files[0].first), cat({2}, files[1].first),
             cat({6}, files[1].first), cat({8}, files[2].first)};
  Noise noise(0x646e6e);
  for (uint8_t mode : {1, 3, 5, 9}) s.push_back(cat({mode}, noise.bytes(12)));
  return s;
}

Seeds dnnJsonSeeds() {
  return texts({
      "{\"name\": \"net\", \"layers\": [{\"type\": \"conv\", \"pads\": [1, 1, 1, 1], \"relu\": true}], \"eps\": 1e-05}",
      "[1, -2, 3.5, 6.02e23, -0.0, 1E-7, 9007199254740993, true, false, null, \"\", []]",
      "{\"esc\": \"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\ud83d\\ude00\", \"nested\": {\"a\": {\"b\": {\"c\": [[[]]]}}}}",
      "  {\n  \"pretty\" : [ 1 ,\n 2 ] ,\n  \"empty\" : { }\n}\n",
      "\"text only\"",
      "-12345678901234567890",
  });
}

Seeds dnnParamSeeds() {
  return texts({
      "{'pads': [1, 2], 'has_relu': false, 'eps': 1e-4}",
      "{'tile': 4, 'cache': [1, 2], 'name': 'conv1', 'scale': -0.5}",
      "{'clip': {'default': 'inf', 'type': 'number'}, 'axis': {'default': -1, 'alias': 'dim'}}",
      "{'shape': [1, 3, 224, 224], 'mode': 'bilinear', 'flags': [true, false], 'empty': []}",
      "{'nested': {'inner': {'x': 1}}, 'text': 'a\\'b'}",
      "cpu/fast",
      "cpu#1:float16:chf:winograd/naive/tiled",
      "gpu:int8:chl/fast",
      "",
  });
}

// The first byte: odd for the heap's allocation script, even for the decoders.
Seeds dnnTextSeeds() {
  Seeds s = texts({"SGVsbG8sIHdvcmxkIQ==", "YQ==\nYWI=\r\nYWJj", "a%20b%2Fc%zz%4", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xed\xa0\x80 \xc0\xaf",
                   "  padded text  \t"},
                  {0});
  Noise noise(0x74657874);
  s.push_back(cat({1}, noise.bytes(64)));
  s.push_back(cat({0}, {0x41, 0, 0x3D, 0xD8, 0x00, 0xDE, 0x00, 0xDC, 0xE9, 0}));
  return s;
}

// The JPEG standard's example luminance DC and AC tables (counts, then
// values) followed by coded bits; and command lines split at NUL bytes.
Seeds dnnToolSeeds() {
  const Bytes dc = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  Bytes ac = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D};
  for (int i = 0; i < 0x7D; ++i) ac.push_back(uint8_t((i * 37 + 1) & 0xFF));
  Noise noise(0x746f6f6c);
  Seeds s = {cat(dc, noise.bytes(40)), cat(ac, noise.bytes(40)), cat(dc, Bytes(16, 0xFF))};
  using namespace std::string_literals;
  for (const std::string &line : {"-o\0out.bin\0-v\0in\0more\0more"s, "--output=x\0-p\0a\0b\0in"s, "--help"s, "-vo\0f\0--\0-in"s})
    s.push_back(text(line));
  s.push_back(text("12,-3,2147483647,4"));
  return s;
}

}  // namespace fuzz_seeds
