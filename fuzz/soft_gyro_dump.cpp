// Reloads SoftGyro feature-data dumps that the input alters: a real dump of
// a textured base (kernel type and image part chosen by the input) with
// bytes flipped at chosen offsets and its length changed, or the input
// itself. A refused dump must leave the tracker as it was; an accepted one
// must track a new image and dump again. Nothing may crash, read outside
// the buffer or leak.
#include <stdint.h>
#include <string.h>

#include <cmath>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "soft_gyro/fen_soft_gyro.h"

namespace {

constexpr fen_Int32 kW = 96, kH = 72;

// A textured image, shifted by `dx` pixels.
void texture(fen_Image *img, double dx) {
  for (fen_Int32 y = 0; y < kH; ++y) {
    fen_Uint8 *row = (fen_Uint8 *)img->p_dat + (size_t)y * img->pitch;
    for (fen_Int32 x = 0; x < kW; ++x) {
      const double u = x - dx;
      row[x] = (fen_Uint8)(128 + 50 * std::sin(0.31 * u + 0.17 * y) + 40 * std::cos(0.23 * y - 0.41 * u * 0.7));
    }
  }
}

void run(FuzzedDataProvider &in, fen_Env *env) {
  static const fen_Int32 kTypes[] = {0, 1, 2, 3, 4};
  const fen_Int32 type = kTypes[in.ConsumeIntegralInRange<int>(0, 4)];
  const fen_Int32 with_image = in.ConsumeBool();
  const bool raw = in.ConsumeBool();
  fen_Image base, cur;
  fen_construct_Image(&base, env);
  fen_construct_Image(&cur, env);
  fen_Image_init(&base, kW, kH, nullptr, FEN_IMAGE_FORMAT_UINT8);
  fen_Image_init(&cur, kW, kH, nullptr, FEN_IMAGE_FORMAT_UINT8);
  texture(&base, 0);
  texture(&cur, 1.5);
  fen_SoftGyro a, b;
  fen_construct_SoftGyro(&a, env);
  fen_construct_SoftGyro(&b, env);
  a.block_type = b.block_type = type;
  a.full_enabled = in.ConsumeBool();
  std::vector<uint8_t> dump;
  if (fen_SoftGyro_init(&a, kW, kH) == FEN_OK && fen_SoftGyro_init(&b, kW, kH) == FEN_OK &&
      !FEN_IS_ERROR(fen_SoftGyro_setBaseImage(&a, &base))) {
    fen_Int32 size = 0;
    if (fen_SoftGyro_getFeatDataSize(&a, &size, with_image) == FEN_OK) {
      dump.resize((size_t)size);
      if (fen_SoftGyro_dumpFeatData(&a, dump.data(), size, with_image) != FEN_OK) __builtin_trap();
    }
    if (raw) {
      dump = in.ConsumeRemainingBytes<uint8_t>();
    } else {
      // Flips, then a new length.
      const int flips = in.ConsumeIntegralInRange<int>(0, 8);
      for (int i = 0; i < flips && !dump.empty(); ++i) {
        const size_t at = in.ConsumeIntegralInRange<size_t>(0, dump.size() - 1);
        dump[at] ^= in.ConsumeIntegral<uint8_t>();
      }
      const int change = in.ConsumeIntegralInRange<int>(-64, 8);
      dump.resize(change < 0 && (size_t)-change > dump.size() ? 0 : dump.size() + change, 0);
    }
    const fen_Int32 state = b.state;
    const fen_Result r = fen_SoftGyro_loadFeatData(&b, dump.data(), (fen_Int32)dump.size());
    if (r == FEN_ERROR_PARAM && b.state != state) __builtin_trap();
    if (r == FEN_OK) {
      fen_SoftGyro_addImage(&b, &cur);
      fen_Mvec8Real m;
      fen_SoftGyro_outputMvecReal(&b, &m);
      fen_Int32 size2 = 0;
      if (fen_SoftGyro_getFeatDataSize(&b, &size2, 0) == FEN_OK) {
        std::vector<uint8_t> again((size_t)size2);
        if (fen_SoftGyro_dumpFeatData(&b, again.data(), size2, 0) != FEN_OK) __builtin_trap();
      }
    }
  }
  fen_destruct_SoftGyro(&a);
  fen_destruct_SoftGyro(&b);
  fen_destruct_Image(&base);
  fen_destruct_Image(&cur);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static std::vector<uint8_t> arena(8u << 20);
  fen_Env env;
  if (fen_construct_Env(&env, arena.data(), (fen_Uint32)arena.size()) != FEN_OK) return 0;
  FuzzedDataProvider in(data, size);
  run(in, &env);
  // Every object was destructed: a block left in the arena is a leak.
  if (fen_destruct_Env(&env) != FEN_OK) __builtin_trap();
  return 0;
}
