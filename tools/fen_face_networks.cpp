// face_networks: writes the face corrector's small networks as enciphered
// "dnn" box files.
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
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "fen_dnn_dnn.h"
#include "fen_dnn_dnn_io.h"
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

fen_dnn_Result writeFile(fen_dnn_Env *env, fen_dnn_Dnn *dnn, const std::string &path) {
  fen_dnn_ByteArray bytes;
  fen_dnn_OStreamByteArray out;
  fen_dnn_construct_ByteArray(&bytes, env);
  fen_dnn_construct_OStreamByteArray(&out, env);
  fen_dnn_Result ret = fen_dnn_OStreamByteArray_open(&out, &bytes);
  ret |= fen_dnn_Dnn_write(dnn, &out.base, 1, nullptr, 0);
  ret |= fen_dnn_OStreamByteArray_close(&out);
  if (ret == FEN_DNN_OK) {
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr || fwrite(bytes.data, 1, (size_t)bytes.length, f) != (size_t)bytes.length) ret = FEN_DNN_ERROR_IO;
    if (f != nullptr && fclose(f) != 0) ret = FEN_DNN_ERROR_IO;
  }
  fen_dnn_OStreamByteArray_cleanup(&out);
  fen_dnn_ByteArray_cleanup(&bytes);
  return ret;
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
  fen_dnn_Result ret = FEN_DNN_OK;
  for (const char *name : {"face_segmentation.box", "face_detection.box"}) {
    fen_dnn_Dnn dnn;
    fen_dnn_construct_Dnn(&dnn, env);
    ret |= buildPassNetwork(&dnn, size);
    if (ret == FEN_DNN_OK) ret |= writeFile(env, &dnn, std::string(argv[1]) + "/" + name);
    fen_dnn_Dnn_cleanup(&dnn);
  }
  fen_dnn_destroy_Env(env);
  if (ret != FEN_DNN_OK) fprintf(stderr, "face_networks: failed (0x%08x)\n", (unsigned)ret);
  return ret == FEN_DNN_OK ? 0 : 1;
}
