// The OpenCV dnn peer of the convolution benchmarks: one Convolution layer
// (same padding, bias) over a 1 x channels x size x size input, weights,
// bias and input from a fixed noise, on OpenCV's own CPU backend.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <stdint.h>
#include <string.h>

#include <vector>

namespace fen_bench {

// Values in [-1, 1] in steps of 1/1000 from a linear congruential sequence.
inline std::vector<float> noise(size_t n, uint32_t seed) {
  std::vector<float> v(n);
  for (float &x : v) {
    seed = seed * 1664525u + 1013904223u;
    x = (float)((int32_t)(seed >> 8) % 2001 - 1000) / 1000.0f;
  }
  return v;
}

// The network with its input set; depthwise: one group per channel. The
// weights, bias and input take the noise of their seeds.
inline cv::dnn::Net openCvConvolution(int size, int channels, int k, bool depthwise, const uint32_t seeds[3]) {
  cv::dnn::LayerParams lp;
  lp.set("kernel_size", k);
  lp.set("num_output", channels);
  lp.set("pad", k / 2);
  lp.set("bias_term", true);
  if (depthwise) lp.set("group", channels);
  const int ws[4] = {channels, depthwise ? 1 : channels, k, k};
  cv::Mat w(4, ws, CV_32F), b(1, channels, CV_32F);
  const std::vector<float> wv = noise(w.total(), seeds[0]), bv = noise(b.total(), seeds[1]);
  memcpy(w.ptr<float>(), wv.data(), wv.size() * sizeof(float));
  memcpy(b.ptr<float>(), bv.data(), bv.size() * sizeof(float));
  lp.blobs = {w, b};
  cv::dnn::Net net;
  net.addLayerToPrev("conv", "Convolution", lp);
  net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
  net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
  const int xs[4] = {1, channels, size, size};
  cv::Mat x(4, xs, CV_32F);
  const std::vector<float> xv = noise(x.total(), seeds[2]);
  memcpy(x.ptr<float>(), xv.data(), xv.size() * sizeof(float));
  net.setInput(x);
  return net;
}

}  // namespace fen_bench
