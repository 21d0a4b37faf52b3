// Images into a network's input (fen_dnn_Dnn_setInputImage): copied at the
// input's size, resized bilinearly otherwise (checked against a model in
// double precision and, for an exact halving, against 2 x 2 averages),
// rounded for uint8 inputs; refusals change nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "../core/dnn_test_env.h"
#include "dnn_test_layers.h"

namespace {

using dnn_test::addLayer;

// A network whose input is N x H x W x C of dtype, fed to a sink.
struct InputNet {
  fen_dnn_Dnn dnn;
  fen_dnn_DnnLayer *source;
  InputNet(fen_dnn_Env *env, const char *params) {
    fen_dnn_construct_Dnn(&dnn, env);
    fen_dnn_DnnNet *net = fen_dnn_Dnn_addNet(&dnn, "main");
    source = addLayer(net, "in", "source", params);
    addLayer(net, "out", "sink");
  }
  ~InputNet() { EXPECT_EQ(fen_dnn_Dnn_cleanup(&dnn), FEN_DNN_OK); }
  fen_dnn_Tensor *blob() { return fen_dnn_DnnLayer_getOutputBlob(source, 0); }
};

// An RGB image with a row pitch wider than its rows, filled from a hash of
// the position so neighbouring samples differ widely.
struct Rgb {
  int32_t w, h, pitch;
  std::vector<uint8_t> bytes;
  Rgb(int32_t width, int32_t height) : w(width), h(height), pitch(width * 3 + 5), bytes((size_t)pitch * height, 0xEE) {
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w * 3; ++x) bytes[(size_t)y * pitch + x] = (uint8_t)((x * 73 + y * 151 + x * y * 7) % 256);
  }
  uint8_t at(int32_t x, int32_t y, int32_t c) const { return bytes[(size_t)y * pitch + x * 3 + c]; }
  fen_dnn_Result into(fen_dnn_Env *env, fen_dnn_Image *image) {
    fen_dnn_construct_Image(image, env);
    const fen_dnn_ImagePlane plane = {pitch, bytes.data()};
    return fen_dnn_Image_init(image, FEN_DNN_IMAGE_FORMAT_RGB888, w, h, &plane);
  }
};

// Bilinear between pixel centres, in double precision.
double modelSample(const Rgb &img, int32_t out_w, int32_t out_h, int32_t x, int32_t y, int32_t c) {
  double fx = (x + 0.5) * img.w / out_w - 0.5, fy = (y + 0.5) * img.h / out_h - 0.5;
  fx = std::fmin(std::fmax(fx, 0.0), img.w - 1.0);
  fy = std::fmin(std::fmax(fy, 0.0), img.h - 1.0);
  int32_t x0 = (int32_t)fx, y0 = (int32_t)fy, x1 = std::min(x0 + 1, img.w - 1), y1 = std::min(y0 + 1, img.h - 1);
  double ax = fx - x0, ay = fy - y0;
  double top = img.at(x0, y0, c) * (1 - ax) + img.at(x1, y0, c) * ax;
  double bottom = img.at(x0, y1, c) * (1 - ax) + img.at(x1, y1, c) * ax;
  return top * (1 - ay) + bottom * ay;
}

TEST(DnnInputImage, CopiedAtTheInputSizeIntoTheGivenBatchItem) {
  DnnTestEnv env(4 << 20);
  ASSERT_NO_FATAL_FAILURE(dnn_test::installTestLayers(env.get()));
  InputNet net(env.get(), "{'shape': [2, 4, 6, 3], 'dtype': 'float32'}");
  Rgb rgb(6, 4);
  fen_dnn_Image image;
  ASSERT_EQ(rgb.into(env.get(), &image), FEN_DNN_OK);
  ASSERT_EQ(fen_dnn_Dnn_setInputImage(&net.dnn, &image, 0, 1), FEN_DNN_OK);
  const float *item0 = (const float *)net.blob()->data, *item1 = item0 + 4 * 6 * 3;
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 6; ++x)
      for (int32_t c = 0; c < 3; ++c) {
        ASSERT_EQ(item1[(y * 6 + x) * 3 + c], (float)rgb.at(x, y, c));
        ASSERT_EQ(item0[(y * 6 + x) * 3 + c], 0.0f);  // the other item is left alone
      }
  EXPECT_EQ(fen_dnn_Dnn_forward(&net.dnn), FEN_DNN_OK);
  fen_dnn_Image_cleanup(&image);
}

TEST(DnnInputImage, ResizedBilinearly) {
  DnnTestEnv env(4 << 20);
  ASSERT_NO_FATAL_FAILURE(dnn_test::installTestLayers(env.get()));
  const struct {
    int32_t w, h;  // of the image; the input is 8 x 6
  } cases[] = {{16, 12}, {5, 3}, {13, 17}, {8, 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    InputNet net(env.get(), "{'shape': [1, 6, 8, 3], 'dtype': 'float32'}");
    Rgb rgb(c.w, c.h);
    fen_dnn_Image image;
    ASSERT_EQ(rgb.into(env.get(), &image), FEN_DNN_OK);
    ASSERT_EQ(fen_dnn_Dnn_setInputImage(&net.dnn, &image, 0, 0), FEN_DNN_OK);
    const float *got = (const float *)net.blob()->data;
    for (int32_t y = 0; y < 6; ++y)
      for (int32_t x = 0; x < 8; ++x)
        for (int32_t k = 0; k < 3; ++k) {
          float v = got[(y * 8 + x) * 3 + k];
          ASSERT_NEAR(v, modelSample(rgb, 8, 6, x, y, k), 1e-3) << x << "," << y;
          // Halving is exactly the mean of each 2 x 2 block.
          if (c.w == 16 && c.h == 12) {
            float mean = (rgb.at(2 * x, 2 * y, k) + rgb.at(2 * x + 1, 2 * y, k) + rgb.at(2 * x, 2 * y + 1, k) +
                          rgb.at(2 * x + 1, 2 * y + 1, k)) / 4.0f;
            ASSERT_EQ(v, mean);
          }
        }
    fen_dnn_Image_cleanup(&image);
  }
}

TEST(DnnInputImage, Uint8InputsRoundHalvesUp) {
  DnnTestEnv env(4 << 20);
  ASSERT_NO_FATAL_FAILURE(dnn_test::installTestLayers(env.get()));
  InputNet net(env.get(), "{'shape': [1, 1, 1, 3], 'dtype': 'uint8'}");
  // Two pixels averaged: 10 and 11 give 10.5, which rounds to 11; 0 and 255 to 128.
  uint8_t bytes[6] = {10, 0, 200, 11, 255, 200};
  fen_dnn_Image image;
  fen_dnn_construct_Image(&image, env.get());
  const fen_dnn_ImagePlane plane = {6, bytes};
  ASSERT_EQ(fen_dnn_Image_init(&image, FEN_DNN_IMAGE_FORMAT_RGB888, 2, 1, &plane), FEN_DNN_OK);
  ASSERT_EQ(fen_dnn_Dnn_setInputImage(&net.dnn, &image, 0, 0), FEN_DNN_OK);
  const uint8_t *got = (const uint8_t *)net.blob()->data;
  EXPECT_EQ(got[0], 11);
  EXPECT_EQ(got[1], 128);
  EXPECT_EQ(got[2], 200);
}

TEST(DnnInputImage, RefusalsWriteNothing) {
  DnnTestEnv env(4 << 20);
  ASSERT_NO_FATAL_FAILURE(dnn_test::installTestLayers(env.get()));
  Rgb rgb(4, 4);
  fen_dnn_Image image;
  ASSERT_EQ(rgb.into(env.get(), &image), FEN_DNN_OK);
  const struct {
    const char *params;
    int32_t input, batch;
    fen_dnn_Result result;
  } cases[] = {
      {"{'shape': [1, 4, 4, 3], 'dtype': 'float32'}", 1, 0, FEN_DNN_ERROR_PARAM},
      {"{'shape': [1, 4, 4, 3], 'dtype': 'float32'}", -1, 0, FEN_DNN_ERROR_PARAM},
      {"{'shape': [1, 4, 4, 3], 'dtype': 'float32'}", 0, 1, FEN_DNN_ERROR_PARAM},
      {"{'shape': [1, 4, 4, 1], 'dtype': 'float32'}", 0, 0, FEN_DNN_ERROR_UNSUPPORTED},
      {"{'shape': [4, 4, 3], 'dtype': 'float32'}", 0, 0, FEN_DNN_ERROR_UNSUPPORTED},
      {"{'shape': [1, 4, 4, 3], 'dtype': 'int32'}", 0, 0, FEN_DNN_ERROR_UNSUPPORTED},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.params);
    InputNet net(env.get(), c.params);
    EXPECT_EQ(fen_dnn_Dnn_setInputImage(&net.dnn, &image, c.input, c.batch), c.result);
    const fen_dnn_Tensor *blob = net.blob();
    ASSERT_NE(blob, nullptr);
    for (int64_t i = 0; i < blob->size; ++i) ASSERT_EQ(((const uint8_t *)blob->data)[i], 0) << i;
  }
  InputNet net(env.get(), "{'shape': [1, 4, 4, 3], 'dtype': 'float32'}");
  EXPECT_EQ(fen_dnn_Dnn_setInputImage(&net.dnn, nullptr, 0, 0), FEN_DNN_ERROR_PARAM);
  fen_dnn_Image other = image;
  other.format = 0x12345678u;
  EXPECT_EQ(fen_dnn_Dnn_setInputImage(&net.dnn, &other, 0, 0), FEN_DNN_ERROR_UNSUPPORTED);
  fen_dnn_Image_cleanup(&image);
}

}  // namespace
