// Drives the motion models, the two-image accumulators and all six
// multi-image solvers (through their dispatcher) with operations, ids and
// values read from the input, including out-of-range ids, NaNs and
// infinities: every call must return a result code, never crash.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "mvec/fen_lsm.h"
#include "mvec/fen_mi_lsm.h"

namespace {

struct Reader {
  const uint8_t *p;
  size_t n;
  bool empty() const { return n == 0; }
  template <typename T>
  T take() {
    T v{};
    const size_t k = n < sizeof(T) ? n : sizeof(T);
    memcpy(&v, p, k);
    p += k;
    n -= k;
    return v;
  }
  // Small ids around the valid range, so that both sides are reached.
  fen_Int32 id() { return (fen_Int32)(take<uint8_t>() % 9) - 1; }
};

void models(Reader &r) {
  fen_Mvec6F32 a, b, o;
  fen_Mvec8F32 q, qo;
  fen_Mvec8Real m, mo;
  fen_MvecRolling roll;
  a = r.take<fen_Mvec6F32>();
  b = r.take<fen_Mvec6F32>();
  q = r.take<fen_Mvec8F32>();
  m = r.take<fen_Mvec8Real>();
  roll = r.take<fen_MvecRolling>();
  fen_Int32 x, y;
  double dx, dy, dz;
  const fen_Int32 i0 = r.take<fen_Int32>(), i1 = r.take<fen_Int32>();
  fen_Mvec6F32_mult(&o, &a, &b);
  fen_Mvec6F32_mult2(&o, &a, &b);
  fen_Mvec6F32_mult3(&o, &a, &b);
  fen_Mvec6F32_multDouble(&o, &a, &b);
  fen_Mvec6F32_inv(&o, &a);
  fen_Mvec6F32_inv2(&o, &a);
  fen_Mvec6F32_div(&o, &a, &b);
  fen_Mvec6F32_trans(&a, &x, &y, i0, i1);
  fen_Mvec6F32_changeOrigin(&a, i0, i1);
  fen_Mvec6F32_scale(&b, i0, i1);
  fen_Mvec8F32_trans2D(&q, &x, &y, i0, i1);
  fen_Mvec8F32_trans2DF32(&q, &x, &y, i0, i1);
  fen_Mvec8F32_inv(&qo, &q);
  fen_Mvec8Real_trans2D(&m, &x, &y, i0, i1);
  fen_Mvec8Real_trans2DF32(&m, &x, &y, i0, i1);
  fen_Mvec8Real_trans3DReal(&m, &dx, &dy, &dz, i0, i1, 1.0);
  fen_Mvec8Real_inv(&mo, &m);
  fen_Mvec8Real_normalize(&mo, &m);
  fen_Mvec8Real_setRotationAngle(&mo, i0 % 5000, i1 % 5000, i0 & 1, m.m[0], m.m[1], m.m[2], m.m[3]);
  fen_Mvec8Real_estimateRotationAngle(&dx, &dy, &dz, &m, i0 % 5000, i1 % 5000, m.m[4]);
  fen_Mvec8Real_estimateRotationMatrix(&mo, &m, i0 % 5000, i1 % 5000, m.m[5]);
  fen_MvecRolling_trans(&roll, &x, &y, i0, i1);
  fen_MvecRolling_changeOrigin(&roll, i0, i1);
  fen_MvecRolling_scale(&roll, i0, i1);
}

void accumulators(Reader &r) {
  fen_Lsm2 l2;
  fen_Lsm3R l3r;
  fen_Lsm4 l4;
  fen_Lsm6 l6;
  fen_LsmRolling lr;
  fen_Lsm8 l8;
  fen_Lsm2_init(&l2);
  fen_Lsm3R_init(&l3r);
  fen_Lsm4_init(&l4);
  fen_Lsm6_init(&l6);
  fen_LsmRolling_init(&lr);
  fen_Lsm8_init(&l8);
  for (int k = 0; k < 8 && !r.empty(); ++k) {
    fen_Int32 v[5];
    for (fen_Int32 &e : v) e = r.take<uint8_t>() & 1 ? r.take<int16_t>() : r.take<fen_Int32>();
    fen_Lsm2_add(&l2, v[0], v[1], v[2], v[3], v[4]);
    fen_Lsm3R_add(&l3r, v[0], v[1], v[2], v[3], v[4]);
    fen_Lsm4_add(&l4, v[0], v[1], v[2], v[3], v[4]);
    fen_Lsm6_add(&l6, v[0], v[1], v[2], v[3], v[4]);
    fen_LsmRolling_add(&lr, v[0], v[1], v[2], v[3], v[4]);
    fen_Lsm8_add(&l8, v[0], v[1], v[3], v[4], v[2]);
  }
  fen_Mvec6F32 o;
  fen_MvecRolling ro;
  fen_Mvec8Real m;
  fen_Lsm2_solve(&l2, &o);
  fen_Lsm3R_solve(&l3r, &o);
  fen_Lsm3S_solve(&l4, &o);
  fen_Lsm4_solve(&l4, &o);
  fen_Lsm6_solve(&l6, &o);
  fen_LsmRolling_solve(&lr, &ro);
  fen_Lsm8_solve(&l8);
  fen_Lsm8_outputMvec(&l8, &m);
}

void solvers(Reader &r, fen_Env *env) {
  fen_MILsm lsm, other;
  fen_construct_MILsm(&lsm, env);
  fen_construct_MILsm(&other, env);
  fen_MILsm_init(&lsm, r.take<uint8_t>() % 7, r.take<uint8_t>() % 7);
  fen_MILsm_setCameraParam(&lsm, 1 + r.take<uint8_t>(), 1 + r.take<uint8_t>(), r.take<uint8_t>());
  for (int step = 0; step < 64 && !r.empty(); ++step) {
    fen_Mvec8F32 q;
    fen_Mvec8Real m;
    fen_Int32 code;
    switch (r.take<uint8_t>() % 14) {
      case 0: fen_MILsm_add(&lsm, r.id(), r.take<int16_t>(), r.take<int16_t>(), r.id(), r.take<int16_t>(), r.take<int16_t>(), r.take<int8_t>()); break;
      case 1: fen_MILsm_addF32(&lsm, r.id(), r.take<fen_Int32>(), r.take<fen_Int32>(), r.id(), r.take<fen_Int32>(), r.take<fen_Int32>(), r.take<fen_Int32>()); break;
      case 2: fen_MILsm_addReal(&lsm, r.id(), r.take<double>(), r.take<double>(), r.id(), r.take<double>(), r.take<double>(), r.take<double>()); break;
      case 3: fen_MILsm_solve(&lsm); break;
      case 4: fen_MILsm_outputMvec(&lsm, &q, r.id()); break;
      case 5: fen_MILsm_outputMvecReal(&lsm, &m, r.id()); break;
      case 6: q = r.take<fen_Mvec8F32>(); fen_MILsm_setInitialMvec(&lsm, &q, r.id()); break;
      case 7: m = r.take<fen_Mvec8Real>(); fen_MILsm_setInitialMvecReal(&lsm, &m, r.id()); break;
      case 8: fen_MILsm_clearBlock(&lsm, r.id(), r.id()); break;
      case 9: fen_MILsm_clear(&lsm); break;
      case 10: fen_MILsm_changeImageNum(&lsm, r.take<uint8_t>() % 7); break;
      case 11: fen_MILsm_getFailureCode(&lsm, &code); break;
      case 12: fen_MILsm_copy(&other, &lsm); break;
      default: fen_MILsm_init(&lsm, r.take<uint8_t>() % 7, r.take<uint8_t>() % 7); break;
    }
  }
  fen_destruct_MILsm(&lsm);
  fen_destruct_MILsm(&other);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static std::vector<uint8_t> buffer(1 << 20);
  if (size == 0) return 0;
  Reader r{data + 1, size - 1};
  switch (data[0] % 3) {
    case 0: models(r); break;
    case 1: accumulators(r); break;
    default: {
      fen_Env env;
      if (fen_construct_Env(&env, buffer.data(), (fen_Uint32)buffer.size()) != FEN_OK) return 0;
      solvers(r, &env);
      fen_destruct_Env(&env);
      break;
    }
  }
  return 0;
}
