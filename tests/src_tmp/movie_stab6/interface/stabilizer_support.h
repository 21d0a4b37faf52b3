// Shared pieces of the stabiliser interface tests: NV21 frames with their
// descriptors, an instance in a buffer of the size the library asks for,
// and read access to the instance's state for what the calls do not report.
#pragma once

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <vector>

#include "movie_stab6/interface/fen_movie_stabilizer6_private.h"
#include "movie_stab6/interface/fennic_movie_stabilizer6.h"

namespace stab_test {

constexpr const char *kNv21 = "YVU420_SEMIPLANAR";

// An NV21 frame in one block: Y rows, then interleaved V, U rows.
struct Frame {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
  Frame() = default;
  Frame(int width, int height, uint8_t luma = 0) : w(width), h(height), px((size_t)width * height * 3 / 2, 128) {
    memset(px.data(), luma, (size_t)w * h);
  }
  uint8_t &y(int x, int row) { return px[(size_t)row * w + x]; }
  fennic_ImageBufferEx ex() {
    fennic_ImageBufferEx d{};
    d.width = w;
    d.height = h;
    d.planes[0] = px.data();
    d.planes[1] = px.data() + (size_t)w * h;
    d.pitches[0] = d.pitches[1] = w;
    return d;
  }
  fennic_ImageBuffer plain() {
    fennic_ImageBuffer d{};
    d.width = w;
    d.height = h;
    d.planes[0] = px.data();
    d.planes[1] = px.data() + (size_t)w * h;
    return d;
  }
};

// One instance in a buffer of exactly getBufferSize bytes (and `extra`
// more when a test sets it).
struct Instance {
  std::vector<uint8_t> buffer;
  fennic_MovieStabilizer6 h{};
  fen_Int32 extra = 0;
  fen_Result init(int in_w, int in_h, int out_w, int out_h, int mode = FENNIC_MOVIE_STABILIZER6_MODE_GYRO,
                  int options = 0, const char *format = kNv21, int accuracy = 0) {
    const fen_Int32 size = fennic_MovieStabilizer6_getBufferSize(in_w, in_h, mode, options, accuracy);
    EXPECT_GT(size, 0);
    buffer.assign(size > 0 ? (size_t)size + extra : 1, 0xA5);
    return fennic_MovieStabilizer6_initialize(&h, buffer.data(), size + extra, in_w, in_h, out_w, out_h, format, mode,
                                              accuracy);
  }
  fen_MovieStabilizerP *state() const { return h.p; }
  ~Instance() {
    if (h.p != nullptr) {
      EXPECT_EQ(fennic_MovieStabilizer6_finalize(&h), FEN_OK);
      EXPECT_EQ(h.p, nullptr);
    }
  }
};

}  // namespace stab_test
