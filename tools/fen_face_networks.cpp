// face_networks: writes the face corrector's small networks as enciphered
// "dnn" box files, and the networks and recipes the face library embeds.
//
//   face_networks OUT_DIR [SIZE]
//
// Both networks take a SIZE x SIZE x 3 float input (R, G, B 0..255) and
// mark a skin-like colour, red clearly above green and green not below
// blue: d = 0.2 (R - G) + 0.1 (G - B) - 5, above 0 for skin tones and -5 for
// greys.
//
// face_segmentation.box: a 1x1 convolution giving -d/2 (background) and
// d/2 (face) in channels 0 and 1, so the face score exceeds the background
// by d: mask 255 inside a skin-coloured region, 0 on greys.
//
// face_detection.box: a head over a 16 x 16 grid in the manner of a
// centre-point detector. A clipped 1x1 convolution scores skin per pixel
// (d / 4 in 0..1), a strided convolution averages it into the grid's
// heatmap, and grid-sized convolutions take the heatmap's sum and its first
// and second moments along x and y. The centre and spread of the marked
// region give its box (centre +- 2 standard deviations, the extent of a
// filled ellipse), reported as one six-float record: class 2 (face), score
// 20 x the marked fraction of the frame, and the normalised box x0, y0, x1,
// y1. One marked region is one face; a frame without skin tones gives
// score 0.
//
// These stand for trained networks in tests and examples; they meet the
// input and output shapes the corrector requires of its networks.
//
// fen_face_models.inc: the same networks at the squares of the embedded
// families (256 for the CPU segmentation and the detection network, 272 and
// 640 for the larger segmentation families) and the two CPU recipes (the
// source and sink on "cpu/naive"), all enciphered, as C arrays.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "fen_dnn_dnn.h"
#include "fen_dnn_dnn_io.h"
#include "fen_dnn_dnn_recipe.h"
#include "fen_dnn_env.h"
#include "fen_dnn_stream.h"

namespace {

constexpr int32_t kGrid = 16;  // detection grid cells per side

// Builds a network layer by layer; the first failure sticks in ret.
struct Builder {
  fen_dnn_Dnn *dnn;
  fen_dnn_DnnNet *net;
  fen_dnn_Result ret = FEN_DNN_OK;

  fen_dnn_DnnLayer *layer(const char *name, const char *type, const char *params,
                          std::initializer_list<fen_dnn_DnnLayer *> from) {
    fen_dnn_DnnLayer *l = net != nullptr ? fen_dnn_DnnNet_addLayer(net, name, type) : nullptr;
    if (l == nullptr) {
      ret |= FEN_DNN_ERROR_MALLOC;
      return nullptr;
    }
    if (params != nullptr) ret |= fen_dnn_Params_fromText(&l->params, params);
    int32_t i = 0;
    for (fen_dnn_DnnLayer *f : from) ret |= f != nullptr ? fen_dnn_DnnLayer_connect(f, 0, l, i++) : FEN_DNN_ERROR_PARAM;
    return l;
  }

  void weight(fen_dnn_DnnLayer *l, const char *name, std::vector<int32_t> shape, const std::vector<float> &values) {
    fen_dnn_Tensor *t = fen_dnn_Dnn_addTensor(dnn, nullptr);
    if (l == nullptr || t == nullptr ||
        fen_dnn_Tensor_format(t, FEN_DNN_DTYPE_FLOAT32, (int32_t)shape.size(), shape.data()) != FEN_DNN_OK ||
        (size_t)t->num != values.size()) {
      ret |= FEN_DNN_ERROR_MALLOC;
      return;
    }
    memcpy(t->data, values.data(), values.size() * sizeof(float));
    if (fen_dnn_DnnLayer_setWeightP(l, name, t) == nullptr) ret |= FEN_DNN_ERROR_MALLOC;
  }

  // A convolution of kernel kh x kw (hwck order) and bias k.
  fen_dnn_DnnLayer *conv(const char *name, const char *params, fen_dnn_DnnLayer *from, int32_t kh, int32_t kw,
                         int32_t c, const std::vector<float> &kernel, const std::vector<float> &bias) {
    fen_dnn_DnnLayer *l = layer(name, "conv2", params, {from});
    weight(l, "kernel", {kh, kw, c, (int32_t)bias.size()}, kernel);
    weight(l, "bias", {(int32_t)bias.size()}, bias);
    return l;
  }

  fen_dnn_DnnLayer *source(int32_t size) {
    char params[96];
    snprintf(params, sizeof params, "{'dtype': 'float32', 'shape': [1, %d, %d, 3]}", (int)size, (int)size);
    return layer("in", "source", params, {});
  }
};

// The skin marker d over R, G, B, scaled.
std::vector<float> skinWeights(float scale) { return {0.2f * scale, -0.1f * scale, -0.1f * scale}; }
constexpr float kSkinBias = -5.0f;

// source -> 1x1 conv2 (background -d/2, face d/2) -> sink.
fen_dnn_Result buildSegmentation(fen_dnn_Dnn *dnn, int32_t size) {
  Builder b{dnn, fen_dnn_Dnn_addNet(dnn, "face")};
  fen_dnn_DnnLayer *in = b.source(size);
  const std::vector<float> bg = skinWeights(-0.5f), face = skinWeights(0.5f);
  fen_dnn_DnnLayer *scores = b.conv("skin", "{'padding': 'valid'}", in, 1, 1, 3,
                                    {bg[0], face[0], bg[1], face[1], bg[2], face[2]},
                                    {-0.5f * kSkinBias, 0.5f * kSkinBias});
  b.layer("out", "sink", nullptr, {scores});
  return b.ret;
}

// source -> skin score -> grid heatmap -> moments / normaliser -> mean and
// spread -> the record -> sink (see the file comment).
fen_dnn_Result buildDetection(fen_dnn_Dnn *dnn, int32_t size) {
  Builder b{dnn, fen_dnn_Dnn_addNet(dnn, "face")};
  if (size % kGrid != 0) return FEN_DNN_ERROR_PARAM;
  const int32_t cell = size / kGrid, cells = kGrid * kGrid;
  fen_dnn_DnnLayer *in = b.source(size);
  fen_dnn_DnnLayer *skin = b.conv("skin", "{'padding': 'valid', 'has_relu': true, 'relu_max_value': 1.0}", in, 1, 1,
                                  3, skinWeights(0.25f), {0.25f * kSkinBias});
  char strided[96];
  snprintf(strided, sizeof strided, "{'padding': 'valid', 'strides': [%d, %d]}", (int)cell, (int)cell);
  fen_dnn_DnnLayer *heat = b.conv("heat", strided, skin, cell, cell, 1,
                                  std::vector<float>((size_t)cell * cell, 1.0f / (float)(cell * cell)), {0.0f});
  // Sum, x, y, x^2, y^2 at the cell centres, and the normaliser: the cell
  // count for the sum (the marked fraction), the sum otherwise (its bias
  // keeps a frame without skin at 0 rather than 0 / 0).
  std::vector<float> moments, norm;
  for (int32_t y = 0; y < kGrid; ++y)
    for (int32_t x = 0; x < kGrid; ++x) {
      const float u = ((float)x + 0.5f) / kGrid, v = ((float)y + 0.5f) / kGrid;
      moments.insert(moments.end(), {1.0f, u, v, u * u, v * v});
      norm.insert(norm.end(), {0.0f, 1.0f, 1.0f, 1.0f, 1.0f});
    }
  const char *valid = "{'padding': 'valid'}";
  fen_dnn_DnnLayer *sums = b.conv("moments", valid, heat, kGrid, kGrid, 1, moments, {0, 0, 0, 0, 0});
  fen_dnn_DnnLayer *den = b.conv("norm", valid, heat, kGrid, kGrid, 1, norm, {(float)cells, 1e-3f, 1e-3f, 1e-3f, 1e-3f});
  // q = (fraction, mean x, mean y, mean x^2, mean y^2).
  fen_dnn_DnnLayer *q = b.layer("mean", "div", nullptr, {sums, den});
  fen_dnn_DnnLayer *qq = b.layer("square", "mul", nullptr, {q, q});
  // Variances mean(x^2) - mean(x)^2, and y's, at least 0.
  fen_dnn_DnnLayer *second = b.conv("second", valid, q, 1, 1, 5, {0, 0, 0, 0, 0, 0, 1, 0, 0, 1}, {0, 0});
  fen_dnn_DnnLayer *first = b.conv("first", valid, qq, 1, 1, 5, {0, 0, -1, 0, 0, -1, 0, 0, 0, 0}, {0, 0});
  fen_dnn_DnnLayer *var = b.layer("var", "add", "{'has_relu': true}", {second, first});
  fen_dnn_DnnLayer *sd = b.layer("sd", "sqrt", nullptr, {var});
  // Record (class, score, x0, y0, x1, y1) = centre part + spread part.
  fen_dnn_DnnLayer *centre = b.conv("centre", valid, q, 1, 1, 5,
                                    {0, 20, 0, 0, 0, 0,  // fraction
                                     0, 0, 1, 0, 1, 0,   // mean x
                                     0, 0, 0, 1, 0, 1,   // mean y
                                     0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                    {2, 0, 0, 0, 0, 0});
  fen_dnn_DnnLayer *spread = b.conv("spread", valid, sd, 1, 1, 2, {0, 0, -2, 0, 2, 0, 0, 0, 0, -2, 0, 2}, {0, 0, 0, 0, 0, 0});
  fen_dnn_DnnLayer *record = b.layer("record", "add", nullptr, {centre, spread});
  b.layer("out", "sink", nullptr, {record});
  return b.ret;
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

using BuildFn = fen_dnn_Result (*)(fen_dnn_Dnn *, int32_t);

// The enciphered file of the network build makes at that square.
fen_dnn_Result networkBytes(fen_dnn_Env *env, BuildFn build, int32_t size, std::vector<uint8_t> *bytes) {
  fen_dnn_Dnn dnn;
  fen_dnn_construct_Dnn(&dnn, env);
  fen_dnn_Result ret = build(&dnn, size);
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
  if (size < kGrid || size > 1024 || size % kGrid != 0) {
    fprintf(stderr, "face_networks: SIZE must be a multiple of 16 from 16 to 1024\n");
    return 2;
  }
  std::vector<uint64_t> block((8 << 20) / 8);
  fen_dnn_Env *env = fen_dnn_create_Env(block.data(), (int64_t)block.size() * 8);
  if (env == nullptr || fen_dnn_init_Dnn(env) != FEN_DNN_OK) return 1;
  const std::string dir = argv[1];
  fen_dnn_Result ret = FEN_DNN_OK;
  std::vector<uint8_t> bytes;
  const struct {
    const char *name;
    BuildFn build;
  } files[] = {{"face_segmentation.box", buildSegmentation}, {"face_detection.box", buildDetection}};
  for (const auto &f : files) {
    ret |= networkBytes(env, f.build, size, &bytes);
    if (ret == FEN_DNN_OK) ret |= writeFile(dir + "/" + f.name, std::string(bytes.begin(), bytes.end()));
  }
  std::string inc = "// Written by face_networks: the embedded networks and recipes, enciphered.\n";
  const struct {
    const char *name;
    BuildFn build;  // nullptr: the recipe
    int32_t size;
  } embedded[] = {{"kSegmentation256", buildSegmentation, 256}, {"kSegmentation272", buildSegmentation, 272},
                  {"kSegmentation640", buildSegmentation, 640}, {"kDetection256", buildDetection, 256},
                  {"kRecipeArmCpu", nullptr, 0},                {"kRecipeIntelCpu", nullptr, 0}};
  for (const auto &e : embedded) {
    ret |= e.build != nullptr ? networkBytes(env, e.build, e.size, &bytes) : recipeBytes(env, &bytes);
    if (ret == FEN_DNN_OK) inc += cArray(e.name, bytes);
  }
  if (ret == FEN_DNN_OK) ret |= writeFile(dir + "/fen_face_models.inc", inc);
  fen_dnn_destroy_Env(env);
  if (ret != FEN_DNN_OK) fprintf(stderr, "face_networks: failed (0x%08x)\n", (unsigned)ret);
  return ret == FEN_DNN_OK ? 0 : 1;
}
