// Drives the motion modules with operations and values read from the input:
// sensor streams with any timestamps and rates (NaNs and infinities
// included) into the sensor manager, its queries and the rolling-shutter
// grid operations; motion values of every dof code; the shrinker, the
// feature-point lists and matching on small images with any rectangles,
// ratios, sizes and points. Every call must return a result code, never
// crash or read outside its images.
#include <stdint.h>
#include <string.h>

#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "ms_sensor_manager/fen_ms_sensor_manager.h"
#include "mvec_detect/fen_feat_pnt_list.h"
#include "mvec_detect/fen_mvec_detect_image.h"
#include "mvec_detect_multi2/fen_mvec_detect_multi2_matching.h"
#include "mvec_detect_multi2/fen_mvec_detect_multi2_mvec.h"
#include "mvec_detect_multi2/fen_mvec_detect_multi2_shrink.h"

namespace {

// Reads a value of T as raw bytes (NaNs, infinities and every bit pattern
// included), or a small value around [lo, hi] with both sides reached.
struct Reader {
  FuzzedDataProvider in;
  bool empty() { return in.remaining_bytes() == 0; }
  template <typename T>
  T take() {
    T v{};
    const std::vector<uint8_t> b = in.ConsumeBytes<uint8_t>(sizeof(T));
    if (!b.empty()) memcpy(&v, b.data(), b.size());
    return v;
  }
  fen_Int32 small(fen_Int32 lo, fen_Int32 hi) { return in.ConsumeIntegralInRange<fen_Int32>(lo - 1, hi + 1); }
};

struct Query {
  fen_MSSensorManager *sm;
  fen_Int32 frame;
  static fen_Result call(void *p, fen_Int64 dt, fen_Mvec8Real *h, double *sx, double *sy) {
    const Query *q = (const Query *)p;
    return fen_MSSensorManager_calcMotionFromCenter(q->sm, dt, q->frame, h, sx, sy);
  }
};

fen_Result lens(void *, double *x, double *y, double x0, double y0) {
  *x = x0 * 1.01;
  *y = y0 * 0.99;
  return FEN_OK;
}

void sensors(Reader &r, fen_Env *env) {
  fen_MSSensorManager sm;
  fen_construct_MSSensorManager(&sm, env);
  fen_MSSensorManager_init(&sm, r.small(0, 64), r.small(0, 48));
  fen_MSSensorManager_setFocalLength(&sm, r.take<double>());
  fen_Renderer2_Params grid;
  fen_construct_Renderer2_Params(&grid, env);
  const fen_RectInt32 rect = {0, 0, 64, 48};
  fen_Renderer2_Params_initWithGridSize(&grid, &rect, 16, 16);
  fen_Int64 t = 0;
  for (int op = 0; op < 400 && !r.empty(); op++) {
    const uint8_t code = r.take<uint8_t>() % 12;
    // Mostly increasing times with jumps and reversals.
    t += (fen_Int64)r.take<int16_t>() * 100000;
    const double x = r.take<double>(), y = r.take<float>(), z = r.take<int8_t>() / 16.0;
    fen_Mvec8Real m;
    double sx, sy, v[3];
    fen_Int32 out;
    switch (code) {
      case 0: case 1: case 2: fen_MSSensorManager_addGyroscopeData(&sm, t, x, y, z); break;
      case 3: fen_MSSensorManager_addAccelerometerData(&sm, t, x, y, z); break;
      case 4: fen_MSSensorManager_addHallSensorData(&sm, t, x, y); break;
      case 5: fen_MSSensorManager_process(&sm, t); break;
      case 6:
        fen_MSSensorManager_setRollingShutterSkew(&sm, r.take<int32_t>());
        fen_MSSensorManager_setExposureTime(&sm, r.take<int16_t>() * 1000);
        fen_MSSensorManager_setOisMode(&sm, r.take<uint8_t>() % 2);
        fen_MSSensorManager_setImageTimestampOffset(&sm, r.take<int16_t>());
        fen_MSSensorManager_setGyroscopeTimestampOffset(&sm, r.take<int16_t>());
        break;
      case 7:
        fen_MSSensorManager_calcMotionFromCenter(&sm, r.take<int32_t>() * 16ll, r.small(0, 127), &m, &sx, &sy);
        fen_MSSensorManager_getMvec8RealForOISCancelation(&sm, &m);
        break;
      case 8:
        fen_MSSensorManager_getRotation(&sm, &m);
        fen_MSSensorManager_convertFromRotationToMvec8Real(&sm, &m, &m);
        fen_MSSensorManager_getReferenceVector(&sm, v);
        fen_MSSensorManager_getFailureCode(&sm, &out);
        break;
      case 9: {
        Query q{&sm, r.small(0, 4)};
        fen_MSSensorManager_Renderer2_Params_removeRollingShutterDistortion(
            &grid, nullptr, r.small(0, 64), r.small(0, 48), r.take<int32_t>(), &q, Query::call, nullptr,
            r.take<uint8_t>() % 2 ? lens : nullptr);
        break;
      }
      case 10: {
        Query q{&sm, r.small(0, 4)};
        fen_MSSensorManager_Renderer2_Params_fabricateRollingShutterDistortion(
            &grid, nullptr, r.small(0, 64), r.small(0, 48), r.take<int32_t>(), &q, Query::call, nullptr,
            r.take<uint8_t>() % 2 ? lens : nullptr);
        break;
      }
      default: {
        const fen_RectInt32 b = {r.small(-4, 4), r.small(-4, 4), r.small(0, 70), r.small(0, 50)};
        fen_MSSensorManager_Renderer2_Params_adjustToBoundary(&grid, &b);
        break;
      }
    }
  }
  fen_destruct_Renderer2_Params(&grid);
  fen_destruct_MSSensorManager(&sm);
}

void motions(Reader &r) {
  static const fen_Int32 kDofs[] = {2, 3, 6, 8, 14, 18, 24, 5};
  fen_MvecDetectMulti2_Mvec a, b, c;
  const fen_Int32 dof = kDofs[r.take<uint8_t>() % 8];
  fen_MvecDetectMulti2_Mvec_init(&a, dof);
  fen_MvecDetectMulti2_Mvec_init(&b, kDofs[r.take<uint8_t>() % 8]);
  const fen_Mvec8Real h = r.take<fen_Mvec8Real>();
  fen_MvecDetectMulti2_Mvec_convertFrom8Real(&a, &h);
  const fen_Mvec8Real h2 = r.take<fen_Mvec8Real>();
  fen_MvecDetectMulti2_Mvec_set(&b, &h2);
  c = a;
  fen_Int32 x, y, zz;
  const fen_Int32 i0 = r.take<fen_Int32>(), i1 = r.take<fen_Int32>(), i2 = r.take<fen_Int32>();
  fen_MvecDetectMulti2_Mvec_mult(&c, &a, &b);
  fen_MvecDetectMulti2_Mvec_inv(&c, &a);
  fen_MvecDetectMulti2_Mvec_trans(&a, &x, &y, i0, i1, 64, 48);
  fen_MvecDetectMulti2_Mvec_transF32(&a, &x, &y, i0, i1, 64, 48);
  fen_MvecDetectMulti2_Mvec_trans3DF32(&a, &x, &y, &zz, i0, i1, i2);
  fen_MvecDetectMulti2_Mvec_output(&c, &a, r.small(0, 40), i0, i1);
  fen_MvecDetectMulti2_Mvec_input(&c, &a, r.small(0, 40), i1, i0);
  fen_MvecDetectMulti2_Mvec_upscale(&c, &a);
  fen_MvecDetectMulti2_Mvec_setBase(&c, &a, r.small(0, 6));
  fen_MvecDetectMulti2_Mvec_shiftF32(&c, &a, i0, i2);
  fen_MvecDetectMulti2_Mvec_changeOriginF32(&c, &a, i2, i1);
  fen_Mvec6F32 m6 = r.take<fen_Mvec6F32>(), o6;
  fen_MvecDetectMulti2_Mvec6F32_inv(&o6, &m6);
  fen_MvecDetectMulti2_Mvec6F32_mult(&o6, &m6, &o6);
  fen_MvecDetectMulti2_Mvec6F32_transF32(&m6, &x, &y, i0, i1);
  fen_MvecDetectMulti2_Mvec8Real_toMvec6F32(&o6, &h);
}

void images(Reader &r, fen_Env *env) {
  const fen_Int32 w = r.small(0, 80), hgt = r.small(0, 60);
  fen_Image src, dst, feat;
  fen_construct_Image(&src, env);
  fen_construct_Image(&dst, env);
  fen_construct_Image(&feat, env);
  if (!FEN_IS_ERROR(fen_Image_init(&src, w, hgt, nullptr, FEN_IMAGE_FORMAT_UINT8))) {
    for (fen_Int32 y = 0; y < hgt; y++)
      for (fen_Int32 x = 0; x < w; x++) ((fen_Uint8 *)src.p_dat)[y * src.pitch + x] = r.take<uint8_t>();
  }
  fen_Image_init(&dst, r.small(0, 40), r.small(0, 30), nullptr, FEN_IMAGE_FORMAT_UINT8);
  const fen_RectInt32 rect = {r.small(-2, 10), r.small(-2, 10), r.small(0, 82), r.small(0, 62)};
  fen_MvecDetectMulti2_Shrink_processWithPel(&dst, &src, r.small(0, 40), &rect, nullptr);
  const fen_RectInt32 drect = {r.small(-2, 5), r.small(-2, 5), r.small(0, 42), r.small(0, 32)};
  fen_MvecDetectMulti2_Shrink_shrink2ForMvecDetect(&dst, &src, &drect);
  fen_MvecDetectMulti2_Shrink_shrink2ForMvecDetectSimple(&dst, &src, &drect);
  fen_MvecDetectMulti2_Shrink shrink;
  fen_construct_MvecDetectMulti2_Shrink(&shrink, env);
  fen_MvecDetectMulti2_Shrink_setMultistageShrinkActivated(&shrink, r.take<uint8_t>() % 2);
  fen_MvecDetectMulti2_Shrink_init(&shrink, r.small(0, 80), r.small(0, 60), r.small(0, 40));
  fen_MvecDetectMulti2_Shrink_shrink(&shrink, &dst, &src);
  fen_destruct_MvecDetectMulti2_Shrink(&shrink);

  fen_FeatPntList list{};  // left empty when the capacity is refused
  fen_construct_FeatPntList(&list, r.small(0, 40), env);
  fen_calcFeatPntList(&list, &src, r.small(0, 50), r.small(1, 16), r.take<uint8_t>() % 2, r.take<int32_t>() & 0xFFFFF,
                      r.small(3, 4));
  fen_calcFeatImage(&feat, &src, r.small(0, 9), r.small(1, 16), 4);
  const fen_RectInt32 cell = {r.small(-2, 40), r.small(-2, 40), r.small(0, 80), r.small(0, 60)};
  fen_FeatPntList_addFeatPnt(&list, &cell, &feat, r.small(0, 9), r.take<uint8_t>() % 2, r.take<int32_t>());
  fen_FeatPntList_div(&list, r.small(0, 10), &feat, r.small(0, 9), 0x8000);
  fen_FeatPntList_strip(&list, r.small(0, 10));
  fen_ImageUint8_calcLocalY(&src, &src);
  fen_ImageUint8_normForMvecDetect(&dst, &src);

  fen_MvecDetectMulti2_Params params{};
  params.half_search_size = r.small(0, 8);
  params.half_block_match_size = r.small(2, 3);
  params.subpixel_matching_activated = r.take<uint8_t>() % 2;
  params.simple_sad_mode_activated = r.take<uint8_t>() % 2;
  params.max_feat_pnts_num = r.small(0, 8);
  fen_MvecDetectMulti2_MatchingFeatPntList templates;
  fen_MvecDetectMulti2_Matching match;
  fen_construct_MvecDetectMulti2_MatchingFeatPntList(&templates, env);
  fen_construct_MvecDetectMulti2_Matching(&match, env);
  fen_MvecDetectMulti2_MatchingFeatPntList_init(&templates, &params);
  fen_MvecDetectMulti2_Matching_init(&match, &params);
  fen_MvecDetectMulti2_Matching_setImage(&match, &src);
  for (fen_Int32 k = 0; k < list.num; k++) {
    list.p_feat_pnt[k].x = r.take<fen_Int32>();
    list.p_feat_pnt[k].y = r.take<fen_Int32>();
  }
  fen_MvecDetectMulti2_MatchingFeatPntList_set(&templates, &src, &list);
  for (fen_Int32 k = 0; k < list.num && k < templates.num; k++) {
    fen_FeatPnt p = list.p_feat_pnt[k];
    p.match_x = r.take<fen_Int32>();
    p.match_y = r.take<fen_Int32>();
    fen_MvecDetectMulti2_Matching_process(&match, templates.p_feat_pnt + k, &p);
  }
  fen_destruct_MvecDetectMulti2_Matching(&match);
  fen_destruct_MvecDetectMulti2_MatchingFeatPntList(&templates);
  fen_destruct_FeatPntList(&list);
  fen_destruct_Image(&feat);
  fen_destruct_Image(&dst);
  fen_destruct_Image(&src);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static std::vector<uint8_t> arena(4u << 20);
  fen_Env env;
  if (fen_construct_Env(&env, arena.data(), (fen_Uint32)arena.size()) != FEN_OK) return 0;
  Reader r{FuzzedDataProvider(data, size)};
  switch (r.take<uint8_t>() % 3) {
    case 0: sensors(r, &env); break;
    case 1: motions(r); break;
    default: images(r, &env); break;
  }
  // Every object was destructed: a block left in the arena is a leak.
  if (fen_destruct_Env(&env) != FEN_OK) __builtin_trap();
  return 0;
}
