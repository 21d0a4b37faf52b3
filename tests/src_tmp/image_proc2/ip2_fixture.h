// Shared fixture of the ImageProc2 tests: an environment, pools of a given
// size, and test-owned images of any one-plane or 4:2:0 format with padded
// rows and guard bytes.
#pragma once

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "fen_test_image.h"
#include "image_proc2/fen_image_proc2.h"

namespace ip2_test {

inline fen_Int32 F(const char *name) { return fen_Image_getImageFormat(name); }

// Loop counts: smaller under qemu.
#if defined(__aarch64__)
constexpr int kScale = 1;
#else
constexpr int kScale = 3;
#endif

struct Env {
  explicit Env(size_t bytes = 64u << 20) : buf(bytes) {
    EXPECT_EQ(fen_construct_Env(&env, buf.data(), (fen_Uint32)buf.size()), FEN_OK);
  }
  ~Env() { EXPECT_EQ(fen_destruct_Env(&env), FEN_OK) << "arena blocks left in use"; }
  std::vector<fen_Uint8> buf;
  fen_Env env;
};

// A started pool of `workers` workers (the caller joins), or none for 0.
struct Pool {
  explicit Pool(fen_Int32 workers) : env(1 << 16) {
    if (workers == 0) return;
    pel.reset(new fen_Pel);
    EXPECT_EQ(fen_construct_Pel(pel.get(), &env.env), FEN_OK);
    pel->params.num_cores = workers;
    pel->params.timeout_msec = 60000;  // sanitizers and qemu on a loaded machine
    EXPECT_EQ(fen_Pel_init(pel.get()), FEN_OK);
  }
  ~Pool() {
    if (pel) {
      EXPECT_EQ(fen_destruct_Pel(pel.get()), FEN_OK);
    }
  }
  fen_Pel *get() { return pel.get(); }
  Env env;
  std::unique_ptr<fen_Pel> pel;
};

// A test-owned image (padded rows, guard bytes) with row extraction for
// comparing planes without their padding.
struct TestImage : fen_test::TestImage {
  using fen_test::TestImage::TestImage;
  // The bytes of plane p's rows (padding excluded).
  std::vector<fen_Uint8> rowsOf(int p, fen_Int32 rows, fen_Int32 row_bytes) const {
    std::vector<fen_Uint8> v;
    const fen_Int32 pitch = p == 0 ? img.pitch : p == 1 ? img.pitch_u : img.pitch_v;
    for (fen_Int32 y = 0; y < rows; ++y) v.insert(v.end(), mem[p].begin() + (size_t)y * pitch,
                                                   mem[p].begin() + (size_t)y * pitch + row_bytes);
    return v;
  }
};

}  // namespace ip2_test
