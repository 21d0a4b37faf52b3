// The radial lens model: polynomial, tables and point mappers.
#include "vistarc4/fen_vistarc4_rectiline.h"

#include <math.h>
#include <string.h>

#include "core/fen_check.h"
#include "core/fen_heap2.h"
#include "core/fen_raw_double.h"
#include "vistarc4/fen_vistarc4_image_func.h"

namespace {

constexpr fen_Int32 kTableSize = FEN_VISTARC4_RECTILINE_TABLE_SIZE;

// The polynomial in the order the tables were always built with, so that a
// table entry and a direct evaluation at the same radius agree to the bit.
float polynomial(const fen_Vistarc4Rectiline *m, float r) {
  const double r2 = (double)r * (double)r;
  const double r4 = r2 * r2;
  const double r6 = r2 * r4;
  const double r8 = r4 * r4;
  double v = ((1.0 + (double)m->k1 * r2) + (double)m->k2 * r4) + (double)m->k3 * r6;
  v = v + (double)m->k4 * r8;
  return (float)v;
}

float lookUp(const float *table, fen_Int32 count, float t) {
  const float p = t * 1000.0f;
  // Beyond the table, NaN and negative radii read the nearest end entry.
  if (!(p < (float)(count - 1))) return table[count - 1];
  if (!(p >= 0.0f)) return table[0];
  const fen_Int32 i = (fen_Int32)p;
  const float w = p - (float)i;
  return (1.0f - w) * table[i] + w * table[i + 1];
}

float taperOf(const fen_Vistarc4Rectiline *m, double dx, double cx) {
  const double tau = 1.0 - fabs(dx) * (double)m->taper / cx;
  return tau > 0.8 ? (float)tau : 0.8f;
}

constexpr fen_Int32 kBlock = 32;

struct WarpArg {
  const fen_Vistarc4Rectiline *model;
  fen_Image *dst;
  const fen_Image *src;
};

// One band of 32 destination rows: the corners of each 32 x 32 block are
// mapped through the model, the interior follows from the block renderer.
fen_Result warpBand(void *arg, fen_Int32 band, const fen_PelContext *) {
  const WarpArg &a = *static_cast<const WarpArg *>(arg);
  const fen_Vistarc4Rectiline *m = a.model;
  const fen_Int32 dw = a.dst->width, dh = a.dst->height;
  const fen_Int32 hdw = (fen_Int32)(dw * 0.5), hdh = (fen_Int32)(dh * 0.5);
  const fen_Int32 hsw = (fen_Int32)(a.src->width * 0.5), hsh = (fen_Int32)(a.src->height * 0.5);
  const double nd = fen_RawDouble_hypot(hdw, hdh), ns = fen_RawDouble_hypot(hsw, hsh);
  const float b = (float)(1.0 / nd), ratio = (float)(ns / nd);
  float scale = polynomial(m, 1.0f);
  const float ex = polynomial(m, (float)hdw * b), ey = polynomial(m, (float)hdh * b);
  if (ex < scale) scale = ex;
  if (ey < scale) scale = ey;
  fen_Result ret = FEN_OK;
  const fen_Int32 y0 = band * kBlock;
  for (fen_Int32 x0 = 0; x0 < dw; x0 += kBlock) {
    fen_Int32 dxq[4], dyq[4], sxq[4], syq[4];
    for (int k = 0; k < 4; ++k) {
      const fen_Int32 x = x0 + (k & 1) * kBlock < dw ? x0 + (k & 1) * kBlock : dw;
      const fen_Int32 y = y0 + (k >> 1) * kBlock < dh ? y0 + (k >> 1) * kBlock : dh;
      const double ox = x - hdw, oy = y - hdh;
      const float g = fen_Vistarc4Rectiline_getinv(m, (float)(fen_RawDouble_hypot(ox, oy) * b * scale));
      const float q = scale * g * ratio;
      dxq[k] = x * 4096;
      dyq[k] = y * 4096;
      sxq[k] = (fen_Int32)((ox * q + hsw) * 4096.0);
      syq[k] = (fen_Int32)((oy * q + hsh) * 4096.0);
    }
    // A folded block (a lens model turning back on itself) stays untouched.
    if (sxq[0] < sxq[1] && sxq[2] < sxq[3] && syq[0] < syq[2] && syq[1] < syq[3])
      ret |= fen_Vistarc4ImageFunc_renderPartial(a.dst, dxq, dyq, a.src, sxq, syq);
  }
  return ret;
}

}  // namespace

fen_Result fen_Vistarc4Rectiline_process(fen_Vistarc4Rectiline *p_model, fen_Image *p_dst, fen_Image *p_src) {
  FEN_REQUIRE(p_model != NULL && p_dst != NULL && p_src != NULL, FEN_ERROR_PARAM);
  FEN_REQUIRE(p_model->p_table != NULL && p_model->count >= 2, FEN_ERROR_STATE);
  static constexpr fen_PelKernel kKernel = fen_PelKernelFor<&warpBand>();
  fen_Result ret = FEN_OK;
  fen_Image copy;
  WarpArg arg = {p_model, p_dst, p_src};
  FEN_CHECK(ret, fen_construct_Image(&copy, p_model->p_env), exit);
  if (p_dst == p_src) {
    FEN_CHECK(ret, fen_Image_copy(&copy, p_src), done);
    arg.src = &copy;
  }
  FEN_CHECK(ret, fen_Pel_execute(p_model->p_pel, &kKernel, &arg, (p_dst->height + kBlock - 1) / kBlock), done);
done:
  ret |= fen_destruct_Image(&copy);
exit:
  return ret;
}

fen_Result fen_construct_Vistarc4Rectiline(fen_Vistarc4Rectiline *p_model, fen_Env *p_env) {
  FEN_REQUIRE(p_model != NULL, FEN_ERROR_PARAM);
  memset(p_model, 0, sizeof *p_model);
  p_model->p_env = p_env;
  return FEN_OK;
}

fen_Result fen_destruct_Vistarc4Rectiline(fen_Vistarc4Rectiline *p_model) {
  FEN_REQUIRE(p_model != NULL, FEN_ERROR_PARAM);
  fen_Result ret = FEN_OK;
  if (p_model->p_table != NULL) {
    ret = fen_Heap2_free(&p_model->p_env->heap, p_model->p_table);
    if (!FEN_IS_ERROR(ret)) p_model->p_table = NULL;
  }
  p_model->count = 0;
  p_model->k1 = p_model->k2 = p_model->k3 = p_model->k4 = 0.0f;
  return ret;
}

fen_Result fen_Vistarc4Rectiline_setParam4(fen_Vistarc4Rectiline *p_model, const float k[4]) {
  FEN_REQUIRE(p_model != NULL && k != NULL && p_model->p_env != NULL, FEN_ERROR_PARAM);
  fen_Result ret = FEN_OK;
  float *inv = NULL, *fwd = NULL;
  fen_Int32 rising = 1, reached = kTableSize;

  p_model->k1 = k[0];
  p_model->k2 = k[1];
  p_model->k3 = k[2];
  p_model->k4 = k[3];
  p_model->count = 0;
  if (p_model->p_table != NULL) {
    FEN_CHECK(ret, fen_Heap2_free(&p_model->p_env->heap, p_model->p_table), exit);
    p_model->p_table = NULL;
  }
  FEN_CHECK_VALUE(ret, (p_model->p_table = (float *)fen_Heap2_malloc(&p_model->p_env->heap,
                                                                      2 * kTableSize * sizeof(float))) != NULL,
                  FEN_ERROR_MALLOC, exit);
  inv = p_model->p_table;
  fwd = p_model->p_table + kTableSize;

  // The distorted radius r f(r) along the table; `rising` ends where it stops growing.
  for (fen_Int32 i = 0; i < kTableSize; ++i) {
    inv[i] = -1.0f;
    const float r = (float)i / 1000.0f;
    fwd[i] = r * polynomial(p_model, r);
    if (i >= 1 && fwd[i] > fwd[i - 1]) rising = i + 1;
  }
  // Each distorted radius t as a fractional index on the rising curve.
  inv[0] = 0.0f;
  for (fen_Int32 j = 1; j < kTableSize; ++j) {
    const float t = (float)j / 1000.0f;
    fen_Int32 k0 = -1;
    for (fen_Int32 c = 0; c + 1 < rising; ++c) {
      if (fwd[c] <= t && t < fwd[c + 1]) {
        k0 = c;
        break;
      }
    }
    if (k0 < 0) {
      reached = j;
      break;
    }
    const float e = fabsf(fwd[k0] - t);
    const float d = fabsf(fwd[k0 + 1] - t);
    inv[j] = (e * (float)(k0 + 1) + d * (float)k0) / (e + d) / 1000.0f;
  }
  // Radii become ratios; both tables hold their last valid ratio beyond the curve.
  inv[0] = 1.0f;
  fwd[0] = 1.0f;
  {
    const float rmax = (float)(rising - 1) / 1000.0f;
    for (fen_Int32 i = 1; i < kTableSize; ++i) {
      fwd[i] = i < rising ? polynomial(p_model, (float)i / 1000.0f) : polynomial(p_model, rmax);
      inv[i] = i < reached ? inv[i] / ((float)i * 0.001f) : inv[reached - 1];
    }
  }
  p_model->count = kTableSize;
exit:
  return ret;
}

float fen_Vistarc4Rectiline_get(const fen_Vistarc4Rectiline *p_model, float r) {
  return p_model != NULL ? polynomial(p_model, r) : 1.0f;
}

float fen_Vistarc4Rectiline_getinv(const fen_Vistarc4Rectiline *p_model, float t) {
  if (p_model == NULL || p_model->p_table == NULL || p_model->count < 2) return 1.0f;
  return lookUp(p_model->p_table, p_model->count, t);
}

float fen_Vistarc4Rectiline_getf(const fen_Vistarc4Rectiline *p_model, float r) {
  if (p_model == NULL || p_model->p_table == NULL || p_model->count < 2) return 1.0f;
  return lookUp(p_model->p_table + p_model->count, p_model->count, r);
}

fen_Result fen_Vistarc4Rectiline_dcforward(const fen_Vistarc4Rectiline *p_model, double *p_out_x,
                                           double *p_out_y, double x, double y, double width, double height,
                                           double scale) {
  FEN_REQUIRE(p_model != NULL && p_out_x != NULL && p_out_y != NULL, FEN_ERROR_PARAM);
  FEN_REQUIRE(width >= 2.0 && height >= 2.0 && p_model->p_table != NULL, FEN_ERROR_PARAM);
  const double cx = (width - 1.0) * 0.5, cy = (height - 1.0) * 0.5;
  const double dx = x - cx, dy = y - cy;
  const float g = fen_Vistarc4Rectiline_getf(p_model, (float)(fen_RawDouble_hypot(dx, dy) * scale));
  const float tau = taperOf(p_model, dx, cx);
  *p_out_x = cx + dx * g;
  *p_out_y = cy + dy * g * tau;
  return FEN_OK;
}

fen_Result fen_Vistarc4Rectiline_dcbackward(const fen_Vistarc4Rectiline *p_model, double *p_out_x,
                                            double *p_out_y, double x, double y, double width, double height,
                                            double scale) {
  FEN_REQUIRE(p_model != NULL && p_out_x != NULL && p_out_y != NULL, FEN_ERROR_PARAM);
  FEN_REQUIRE(width >= 2.0 && height >= 2.0 && p_model->p_table != NULL, FEN_ERROR_PARAM);
  const double cx = (width - 1.0) * 0.5, cy = (height - 1.0) * 0.5;
  const double dx = x - cx;
  const double dy = (y - cy) / taperOf(p_model, dx, cx);
  const float g = fen_Vistarc4Rectiline_getinv(p_model, (float)(fen_RawDouble_hypot(dx, dy) * scale));
  *p_out_x = cx + dx * g;
  *p_out_y = cy + dy * g;
  return FEN_OK;
}

fen_Result fen_Vistarc4Rectiline_getPos(void) { return FEN_OK; }
