// face_networks: writes the face corrector's small networks as enciphered
// "dnn" box files, and the networks and recipes the face library embeds.
//
//   face_networks OUT_DIR [SIZE]
//
// face_segmentation.box: a SIZE x SIZE x 3 float input (R, G, B 0..255)
// handed through as the network's output, so that channel 0 (red) is read
// as the background score and channel 1 (green) as the face score: a pixel
// is face where green exceeds red. face_detection.box: the same network,
// whose output, read as six-float records (class, score, box), names a face
// only where a pixel's red value truncates to 2.
//
// These stand for trained networks in tests and examples; they meet the
// input and output shapes the corrector requires of its networks.
//
// fen_face_models.inc: the same networks at the squares of the embedded
// families (256 for the CPU segmentation and the detection network, 272 and
// 640 for the larger segmentation families) and the two CPU recipes (every
// layer on "cpu/naive"), all enciphered, as C arrays.
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "fen_dnn_dnn.h"
#include "fen_dnn_dnn_io.h"
#include "fen_dnn_dnn_recipe.h"
#include "fen_dnn_env.h"
#include "fen_dnn_stream.h"

namespace {

// source (float32, 1 x size x size x 3) -> sink.
fen_dnn_Result buildPassNetwork(fen_dnn_Dnn *dnn, int32_t size) {
  fen_dnn_DnnNet *net = fen_dnn_Dnn_addNet(dnn, "face");
  if (net == nullptr) return FEN_DNN_ERROR_MALLOC;
  fen_dnn_DnnLayer *in = fen_dnn_DnnNet_addLayer(net, "in", "source");
  fen_dnn_DnnLayer *out = fen_dnn_DnnNet_addLayer(net, "out", "sink");
  if (in == nullptr || out == nullptr) return FEN_DNN_ERROR_MALLOC;
  const int32_t shape[4] = {1, size, size, 3};
  fen_dnn_Result ret = fen_dnn_Params_addText(&in->params, "dtype", "float32");
  ret |= fen_dnn_Params_addInt32s(&in->params, "shape", 4, shape);
  return ret;
}

// The bytes write(stream) produces.
template <typename WriteFn>
fen_dnn_Result toBytes(fen_dnn_Env *env, std::vector<uint8_t> *out_bytes, WriteFn write) {
  fen_dnn_ByteArray bytes;
  fen_dnn_OStreamByteArray out;
  fen_dnn_construct_ByteArray(&bytes, env);
  fen_dnn_construct_OStreamByteArray(&out, env);
  fen_dnn_Result ret = fen_dnn_OStreamByteArray_open(&out, &bytes);
  if (ret == FEN_DNN_OK) ret |= write(&out.base);
  ret |= fen_dnn_OStreamByteArray_close(&out);
  if (ret == FEN_DNN_OK) out_bytes->assign(bytes.data, bytes.data + bytes.length);
  fen_dnn_OStreamByteArray_cleanup(&out);
  fen_dnn_ByteArray_cleanup(&bytes);
  return ret;
}

// The enciphered file of the pass network of that square.
fen_dnn_Result networkBytes(fen_dnn_Env *env, int32_t size, std::vector<uint8_t> *bytes) {
  fen_dnn_Dnn dnn;
  fen_dnn_construct_Dnn(&dnn, env);
  fen_dnn_Result ret = buildPassNetwork(&dnn, size);
  if (ret == FEN_DNN_OK)
    ret |= toBytes(env, bytes, [&](fen_dnn_OStream *out) { return fen_dnn_Dnn_write(&dnn, out, 1, nullptr, 0); });
  fen_dnn_Dnn_cleanup(&dnn);
  return ret;
}

// The enciphered recipe that binds both layers to "cpu/naive".
fen_dnn_Result recipeBytes(fen_dnn_Env *env, std::vector<uint8_t> *bytes) {
  fen_dnn_DnnRecipe recipe;
  fen_dnn_construct_DnnRecipe(&recipe, env);
  fen_dnn_Result ret = fen_dnn_DnnRecipe_add(&recipe, "face.in", "cpu/naive", nullptr);
  ret |= fen_dnn_DnnRecipe_add(&recipe, "face.out", "cpu/naive", nullptr);
  if (ret == FEN_DNN_OK)
    ret |= toBytes(env, bytes, [&](fen_dnn_OStream *out) { return fen_dnn_DnnRecipe_write(&recipe, out, 1, nullptr, 0); });
  fen_dnn_DnnRecipe_cleanup(&recipe);
  return ret;
}

fen_dnn_Result writeFile(const std::string &path, const std::string &text) {
  FILE *f = fopen(path.c_str(), "wb");
  fen_dnn_Result ret = FEN_DNN_OK;
  if (f == nullptr || fwrite(text.data(), 1, text.size(), f) != text.size()) ret = FEN_DNN_ERROR_IO;
  if (f != nullptr && fclose(f) != 0) ret = FEN_DNN_ERROR_IO;
  return ret;
}

std::string cArray(const char *name, const std::vector<uint8_t> &bytes) {
  std::string text = std::string("static const unsigned char ") + name + "[] = {";
  char hex[8];
  for (size_t i = 0; i < bytes.size(); ++i) {
    snprintf(hex, sizeof hex, "%s0x%02x", i % 16 == 0 ? "\n  " : " ", bytes[i]);
    text += hex;
    if (i + 1 < bytes.size()) text += ",";
  }
  return text + "\n};\n";
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: face_networks OUT_DIR [SIZE]\n");
    return 2;
  }
  const int32_t size = argc == 3 ? atoi(argv[2]) : 64;
  if (size < 2 || size > 1024) {
    fprintf(stderr, "face_networks: SIZE must be 2 to 1024\n");
    return 2;
  }
  std::vector<uint64_t> block((8 << 20) / 8);
  fen_dnn_Env *env = fen_dnn_create_Env(block.data(), (int64_t)block.size() * 8);
  if (env == nullptr || fen_dnn_init_Dnn(env) != FEN_DNN_OK) return 1;
  const std::string dir = argv[1];
  fen_dnn_Result ret = FEN_DNN_OK;
  std::vector<uint8_t> bytes;
  for (const char *name : {"face_segmentation.box", "face_detection.box"}) {
    ret |= networkBytes(env, size, &bytes);
    if (ret == FEN_DNN_OK) ret |= writeFile(dir + "/" + name, std::string(bytes.begin(), bytes.end()));
  }
  std::string inc = "// Written by face_networks: the embedded networks and recipes, enciphered.\n";
  const struct {
    const char *name;
    int32_t size;  // 0: the recipe
  } embedded[] = {{"kSegmentation256", 256}, {"kSegmentation272", 272}, {"kSegmentation640", 640},
                  {"kDetection256", 256},    {"kRecipeArmCpu", 0},      {"kRecipeIntelCpu", 0}};
  for (const auto &e : embedded) {
    ret |= e.size > 0 ? networkBytes(env, e.size, &bytes) : recipeBytes(env, &bytes);
    if (ret == FEN_DNN_OK) inc += cArray(e.name, bytes);
  }
  if (ret == FEN_DNN_OK) ret |= writeFile(dir + "/fen_face_models.inc", inc);
  fen_dnn_destroy_Env(env);
  if (ret != FEN_DNN_OK) fprintf(stderr, "face_networks: failed (0x%08x)\n", (unsigned)ret);
  return ret == FEN_DNN_OK ? 0 : 1;
}
