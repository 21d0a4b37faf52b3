// Drives the tensor operations with shapes, axes, orders, ranges and
// quantisation modes read from the input: every refusal must come back as a
// result code, and every accepted operation must stay inside its buffers.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "fen_dnn_tensor.h"
#include "fen_dnn_winograd.h"

namespace {

fen_dnn_Env *sharedEnv() {
  static std::vector<uint64_t> block(1 << 18);
  static fen_dnn_Env *env = [] {
    fen_dnn_Env *e = fen_dnn_create_Env(block.data(), (int64_t)block.size() * 8);
    e->log_level = 4;  // keep the refusals quiet
    return e;
  }();
  return env;
}

struct Reader {
  const uint8_t *p;
  size_t n;
  uint8_t byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  int32_t small(int32_t lo, int32_t hi) { return lo + byte() % (hi - lo + 1); }
};

constexpr int32_t kDtypes[] = {FEN_DNN_DTYPE_FLOAT32, FEN_DNN_DTYPE_FLOAT16, FEN_DNN_DTYPE_QINT8, FEN_DNN_DTYPE_QUINT8,
                               FEN_DNN_DTYPE_QINT32,  FEN_DNN_DTYPE_UINT8,   FEN_DNN_DTYPE_INT64, FEN_DNN_DTYPE_BOOL};

void shapeOf(Reader &r, int32_t *rank, int32_t *shape) {
  *rank = r.small(-1, 9);
  for (int32_t k = 0; k < 9 && k < 8; ++k) shape[k] = r.small(-1, 4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fen_dnn_Env *env = sharedEnv();
  Reader r{data, size};
  fen_dnn_Tensor a, b, f;
  fen_dnn_construct_Tensor(&a, env);
  fen_dnn_construct_Tensor(&b, env);
  fen_dnn_construct_Tensor(&f, env);
  int32_t rank, shape[9];
  shapeOf(r, &rank, shape);
  if (!FEN_DNN_IS_ERROR(fen_dnn_Tensor_format(&f, FEN_DNN_DTYPE_FLOAT32, rank, shape))) {
    for (int64_t i = 0; i < f.num; ++i) ((float *)f.data)[i] = (float)(int8_t)r.byte() / 8.0f;
  }
  fen_dnn_Tensor_cast(&a, kDtypes[r.byte() % 8], &f);
  for (int step = 0; step < 12 && r.n; ++step) {
    int32_t order[8], other[9], other_rank;
    for (int32_t &o : order) o = r.small(-1, 7);
    fen_dnn_Tensor *dst = r.byte() & 1 ? &a : &b;
    switch (r.byte() % 10) {
      case 0: fen_dnn_Tensor_transpose(dst, &a, order); break;
      case 1: fen_dnn_Tensor_permute(dst, &a, r.small(-1, 8), order); break;
      case 2: fen_dnn_Tensor_slice(dst, &a, r.small(-1, 8), r.small(-1, 4), r.small(-1, 5)); break;
      case 3:
        shapeOf(r, &other_rank, other);
        fen_dnn_Tensor_broadcast(dst, &a, other_rank, other);
        break;
      case 4:
        shapeOf(r, &other_rank, other);
        fen_dnn_Tensor_reshape(&a, other_rank, other);
        break;
      case 5: fen_dnn_Tensor_initQuant(&a, r.byte() & 0x7F, r.small(-9, 8)); break;
      case 6: fen_dnn_Tensor_calcQuant(&a, &f); break;
      case 7: fen_dnn_Tensor_cast(dst, kDtypes[r.byte() % 8], &a); break;
      case 8: fen_dnn_Tensor_copyQuant(&a, &b); break;
      default: {
        float lo, hi, plo, phi;
        fen_dnn_Tensor_calcMinvMaxvForQuant(&a, &lo, &hi, &plo, &phi, r.byte(), r.small(-2, 8), r.small(-1, 4));
        fen_dnn_Tensor_castQint32ToQint8(&b, &a);
        fen_dnn_Tensor_castQuantToFloat32(&b, &a);
        break;
      }
    }
  }
  // Winograd geometry from the input; transforms of whatever it accepts.
  fen_dnn_Winograd2 wg;
  fen_dnn_construct_Winograd2(&wg, env);
  int32_t in[4], pads[4], tile[2], kernel[4];
  for (int32_t &v : in) v = r.small(0, 6);
  for (int32_t &v : pads) v = r.small(-1, 2);
  for (int32_t &v : tile) v = r.small(0, 8);
  for (int32_t &v : kernel) v = r.small(0, 7);
  if (!FEN_DNN_IS_ERROR(fen_dnn_Winograd2_init(&wg, in, pads, tile, kernel))) {
    fen_dnn_Tensor x, s1, s2, e, k, ek, p, o;
    for (fen_dnn_Tensor *t : {&x, &s1, &s2, &e, &k, &ek, &p, &o}) fen_dnn_construct_Tensor(t, env);
    fen_dnn_Tensor_format(&x, FEN_DNN_DTYPE_FLOAT32, 4, wg.input_shape);
    fen_dnn_Tensor_format(&k, FEN_DNN_DTYPE_FLOAT32, 4, wg.kernel_shape);
    fen_dnn_Tensor_format(&s1, FEN_DNN_DTYPE_FLOAT32, 2, wg.enc_scratch_shape);
    fen_dnn_Tensor_format(&s2, FEN_DNN_DTYPE_FLOAT32, 2, wg.dec_scratch_shape);
    if (!FEN_DNN_IS_ERROR(fen_dnn_Winograd2_encInput(&wg, &e, &s1, &x)) &&
        !FEN_DNN_IS_ERROR(fen_dnn_Winograd2_encKernel(&wg, &ek, &k)) &&
        !FEN_DNN_IS_ERROR(fen_dnn_Winograd2_conv(&wg, &p, &e, &ek))) {
      fen_dnn_Winograd2_decOutput(&wg, &o, &s2, &p);
    }
    for (fen_dnn_Tensor *t : {&x, &s1, &s2, &e, &k, &ek, &p, &o}) fen_dnn_Tensor_cleanup(t);
  }
  fen_dnn_Tensor_cleanup(&a);
  fen_dnn_Tensor_cleanup(&b);
  fen_dnn_Tensor_cleanup(&f);
  return 0;
}
