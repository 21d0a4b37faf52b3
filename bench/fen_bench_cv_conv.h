// Both sides of the convolution benchmarks: one convolution (same padding,
// bias) over a 1 x channels x size x size input, weights, bias and input
// from a fixed noise; the engine runs a source -> layer -> sink network
// under a chosen routine, OpenCV a one-layer dnn net on its own CPU backend.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "fen_dnn_dnn_net.h"
#include "fen_dnn_dnn_plan.h"
#include "fen_dnn_env.h"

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

// The engine's network of that convolution under routine on workers, in an
// arena of arena_words 64-bit words; ok() when it compiled. Depthwise
// kernels are (k, k, channels), others (k, k, channels, channels); seeds
// give the kernel's, the bias's and the input's noise.
class EngineConvolution {
 public:
  EngineConvolution(int size, int channels, int k, bool depthwise, const char *routine, int workers,
                    const uint32_t seeds[3], size_t arena_words)
      : block_(arena_words) {
    env_ = fen_dnn_create_Env(block_.data(), (int64_t)block_.size() * 8);
    fen_dnn_init_Dnn(env_);
    fen_dnn_construct_Dnn(&dnn_, env_);
    fen_dnn_DnnNet *net = fen_dnn_Dnn_addNet(&dnn_, "main");
    fen_dnn_DnnLayer *in = fen_dnn_DnnNet_addLayer(net, "in", "source");
    const std::string n = std::to_string(size), c = std::to_string(channels);
    fen_dnn_Params_fromText(&in->params, ("{'dtype': 'float32', 'shape': [1, " + n + ", " + n + ", " + c + "]}").c_str());
    fen_dnn_DnnLayer *conv = fen_dnn_DnnNet_addLayer(net, "conv", depthwise ? "depthwise_conv2" : "conv2");
    fen_dnn_Params_fromText(&conv->params, "{'padding': 'same'}");
    fen_dnn_DnnNet_addLayer(net, "out", "sink");
    fen_dnn_Tensor *kt = fen_dnn_Dnn_addTensor(&dnn_, nullptr), *bt = fen_dnn_Dnn_addTensor(&dnn_, nullptr);
    const int32_t ks[4] = {k, k, channels, channels}, bs[1] = {channels};
    fen_dnn_Tensor_format(kt, FEN_DNN_DTYPE_FLOAT32, depthwise ? 3 : 4, ks);
    fen_dnn_Tensor_format(bt, FEN_DNN_DTYPE_FLOAT32, 1, bs);
    fill(kt, seeds[0]);
    fill(bt, seeds[1]);
    fen_dnn_DnnLayer_setWeightP(conv, "kernel", kt);
    fen_dnn_DnnLayer_setWeightP(conv, "bias", bt);
    fen_dnn_DnnLayer_setRoutineDesc(conv, routine);
    fen_dnn_Dnn_setThreadNum(&dnn_, workers);
    ok_ = fen_dnn_Dnn_compile(&dnn_) == FEN_DNN_OK;
    if (ok_) fill(fen_dnn_DnnLayer_getOutputBlob(in, 0), seeds[2]);
  }
  ~EngineConvolution() {
    fen_dnn_Dnn_cleanup(&dnn_);
    fen_dnn_destroy_Env(env_);
  }
  EngineConvolution(const EngineConvolution &) = delete;
  EngineConvolution &operator=(const EngineConvolution &) = delete;

  bool ok() const { return ok_; }
  void forward() { fen_dnn_Dnn_forward(&dnn_); }

 private:
  static void fill(fen_dnn_Tensor *t, uint32_t seed) {
    const std::vector<float> v = noise((size_t)t->num, seed);
    memcpy(t->data, v.data(), (size_t)t->size);
  }

  std::vector<uint64_t> block_;
  fen_dnn_Env *env_ = nullptr;
  fen_dnn_Dnn dnn_;
  bool ok_ = false;
};

}  // namespace fen_bench
