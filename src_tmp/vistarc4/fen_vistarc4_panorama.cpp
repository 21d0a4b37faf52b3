// Whole-image panorama operations: one row body per operation, one Pel
// kernel template that runs it over the rows.
#include "vistarc4/fen_vistarc4_panorama.h"

#include <math.h>
#include <string.h>

#include "core/fen_heap2.h"
#include "core/fen_raw_double.h"

#include <initializer_list>

namespace {

struct Rows {
  fen_Image *dst;
  const fen_Image *a, *b;
  fen_Int32 offsets[64];  // unsharp_dir: pitch offsets of the samples along the direction
  fen_Int32 num_offsets, n;
};

fen_Uint8 *row(const fen_Image *img, fen_Int32 y) { return static_cast<fen_Uint8 *>(img->p_dat) + (size_t)y * img->pitch; }
fen_Int32 minOf(fen_Int32 a, fen_Int32 b) { return a < b ? a : b; }

template <fen_Int32 kBytes>
fen_Result copyRow(void *arg, fen_Int32 y, const fen_PelContext *) {
  const Rows &r = *static_cast<const Rows *>(arg);
  memcpy(row(r.dst, y), row(r.a, y), (size_t)minOf(r.dst->width, r.a->width) * kBytes);
  return FEN_OK;
}

fen_Result max1Row(void *arg, fen_Int32 y, const fen_PelContext *) {
  const Rows &r = *static_cast<const Rows *>(arg);
  fen_Uint8 *d = row(r.dst, y);
  const fen_Uint8 *s = row(r.a, y);
  for (fen_Int32 x = 0, n = minOf(r.dst->width, r.a->width); x < n; ++x) d[x] = s[x] != 0 ? s[x] : 1;
  return FEN_OK;
}

fen_Result mergeRow(void *arg, fen_Int32 y, const fen_PelContext *) {
  const Rows &r = *static_cast<const Rows *>(arg);
  fen_Uint8 *d = row(r.dst, y);
  const fen_Uint8 *p = row(r.a, y), *q = row(r.b, y);
  for (fen_Int32 x = 0; x < r.dst->width; ++x) {
    d[2 * x] = p[x];
    d[2 * x + 1] = q[x];
  }
  return FEN_OK;
}

// The source rows around the centre of destination row y, and the weight of
// the lower one (Q15).
struct RowPair {
  fen_Int32 r0, r1, g;
};

RowPair rowPair(fen_Int64 y, fen_Int64 hs, fen_Int64 hd) {
  const fen_Int64 yy = ((2 * y * hs + hs - hd) << 15) / (2 * hd);
  fen_Int64 r0 = yy >> 15 > 0 ? yy >> 15 : 0;
  fen_Int64 r1 = yy < -32768 ? 0 : (yy >> 15) + 1;
  if (r0 > hs - 1) r0 = hs - 1;
  if (r1 > hs - 1) r1 = hs - 1;
  return {(fen_Int32)r0, (fen_Int32)r1, (fen_Int32)(yy & 0x7FFF)};
}

fen_Result resizeRow(void *arg, fen_Int32 y, const fen_PelContext *) {
  const Rows &r = *static_cast<const Rows *>(arg);
  const fen_Int64 ws = r.a->width, wd = r.dst->width;
  const RowPair rp = rowPair(y, r.a->height, r.dst->height);
  const fen_Int32 g = rp.g, gy = g >> 8;
  const fen_Uint8 *s0 = row(r.a, rp.r0), *s1 = row(r.a, rp.r1);
  fen_Uint8 *d = row(r.dst, y);
  fen_Int64 xx = ((ws - wd) << 15) / (2 * wd);
  const fen_Int64 step = (ws << 15) / wd;
  for (fen_Int32 x = 0; x < wd; ++x, xx += step) {
    if (xx < 0) {
      d[x] = (fen_Uint8)((g * s1[0] + (32768 - g) * s0[0] + 16384) >> 15);
    } else if (xx < (ws - 1) << 15) {
      const fen_Int64 i = xx >> 15, fx = (xx >> 8) & 127;
      d[x] = (fen_Uint8)((gy * ((128 - fx) * s1[i] + fx * s1[i + 1]) + (128 - gy) * ((128 - fx) * s0[i] + fx * s0[i + 1]) +
                          8192) >> 14);
    } else {
      d[x] = (fen_Uint8)((g * s1[ws - 1] + (32768 - g) * s0[ws - 1] + 16384) >> 15);
    }
  }
  return FEN_OK;
}

// Separable pass 1: one source row resized horizontally into the temporary.
fen_Result resizeColumnsRow(void *arg, fen_Int32 y, const fen_PelContext *) {
  const Rows &r = *static_cast<const Rows *>(arg);
  const fen_Int64 ws = r.a->width, wd = r.dst->width;
  const fen_Uint8 *s = row(r.a, y);
  fen_Uint8 *d = row(r.dst, y);
  fen_Int64 xx = ((ws - wd) << 15) / (2 * wd);
  const fen_Int64 step = (ws << 15) / wd;
  for (fen_Int32 x = 0; x < wd; ++x, xx += step) {
    if (xx < 0) {
      d[x] = s[0];
    } else if (xx < (ws - 1) << 15) {
      const fen_Int64 i = xx >> 15, fx = xx & 0x7FFF;
      d[x] = (fen_Uint8)((fx * s[i + 1] + (32768 - fx) * s[i] + 16384) >> 15);
    } else {
      d[x] = s[ws - 1];
    }
  }
  return FEN_OK;
}

// Separable pass 2: one destination row from two rows of the temporary.
fen_Result resizeRowsRow(void *arg, fen_Int32 y, const fen_PelContext *) {
  const Rows &r = *static_cast<const Rows *>(arg);
  const RowPair rp = rowPair(y, r.a->height, r.dst->height);
  const fen_Uint8 *t0 = row(r.a, rp.r0), *t1 = row(r.a, rp.r1);
  fen_Uint8 *d = row(r.dst, y);
  for (fen_Int32 x = 0; x < r.dst->width; ++x) d[x] = (fen_Uint8)((rp.g * t1[x] + (32768 - rp.g) * t0[x] + 16384) >> 15);
  return FEN_OK;
}

fen_Result unsharpDirRow(void *arg, fen_Int32 y, const fen_PelContext *) {
  const Rows &r = *static_cast<const Rows *>(arg);
  const fen_Int32 w = r.dst->width, h = r.dst->height, n = r.n, g = r.num_offsets;
  const fen_Uint8 *s = row(r.a, y);
  fen_Uint8 *d = row(r.dst, y);
  fen_Int32 x = 0;
  auto floorCopy = [&](fen_Int32 end) {
    for (; x < end; ++x) d[x] = s[x] != 0 ? s[x] : 1;
  };
  floorCopy(n < w ? n : w);
  if (n < y && y < h - n && g > 1) {
    const fen_Int32 weight = 32768 / (g + 1);
    for (; x < w - n; ++x) {
      const fen_Int32 l = s[x];
      fen_Int32 t = 0;
      for (fen_Int32 k = 0; k < g; ++k) t += s[x + r.offsets[k]];
      const fen_Int32 m = 8 * l + (((fen_Int64)weight * 32 * (g * l - t) + 16384) >> 15) + 4;
      d[x] = (fen_Uint8)(m > 7 ? (m >> 3 < 255 ? m >> 3 : 255) : 1);
    }
  }
  floorCopy(w);
  return FEN_OK;
}

// Rows 2k and min(2k + 1, height - 1) share chroma row k.
fen_Result diffRows(void *arg, fen_Int32 k, const fen_PelContext *) {
  const Rows &r = *static_cast<const Rows *>(arg);
  const fen_Int32 w = r.a->width, h = r.a->height;
  const bool vu_first = r.a->format == FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR;
  const fen_Uint8 *ca = static_cast<const fen_Uint8 *>(r.a->p_dat_u) + (size_t)k * r.a->pitch_u;
  const fen_Uint8 *cb = static_cast<const fen_Uint8 *>(r.b->p_dat_u) + (size_t)k * r.b->pitch_u;
  for (fen_Int32 y : {2 * k, minOf(2 * k + 1, h - 1)}) {
    const fen_Uint8 *ya = row(r.a, y), *yb = row(r.b, y);
    fen_Uint8 *o = row(r.dst, y);
    // Full pairs of columns; a lone column (width 1) takes its own pair.
    for (fen_Int32 x = 0; x + 1 < w || (w == 1 && x == 0); x += 2) {
      const fen_Int32 du = ca[x + (vu_first ? 1 : 0)] - cb[x + (vu_first ? 1 : 0)];
      const fen_Int32 dv = ca[x + (vu_first ? 0 : 1)] - cb[x + (vu_first ? 0 : 1)];
      const fen_Int32 offsets[3] = {(45941 * dv + 16384) >> 15, (16384 - 23396 * dv - 11272 * du) >> 15,
                                    (58065 * du + 16384) >> 15};
      for (fen_Int32 i = x; i < x + 2 && i < w; ++i) {
        const fen_Int32 dy = ya[i] - yb[i];
        fen_Int32 m = 0;
        for (fen_Int32 off : offsets) m = dy + off < 0 ? (-(dy + off) > m ? -(dy + off) : m) : (dy + off > m ? dy + off : m);
        o[i] = (fen_Uint8)(m > 255 ? 255 : m);
      }
    }
    // An odd width's last column repeats the one before it.
    if (w > 1 && (w & 1)) o[w - 1] = o[w - 2];
  }
  return FEN_OK;
}

struct DiffBand {
  Rows rows;
  fen_Int32 first_pair, end_pair;
};

fen_Int32 diffBand(void *arg) {
  DiffBand *b = static_cast<DiffBand *>(arg);
  fen_Result ret = FEN_OK;
  for (fen_Int32 k = b->first_pair; k < b->end_pair; ++k) ret |= diffRows(&b->rows, k, nullptr);
  return (fen_Int32)ret;
}

fen_Result checkDiff(fen_Image *p_out, const fen_Image *p_a, const fen_Image *p_b);

bool hasPlane(const fen_Image *img) { return img != nullptr && img->p_dat != nullptr && img->width >= 0; }

template <fen_PelBodyEach Body>
fen_Result runRows(fen_Pel *pel, const Rows &rows, fen_Int32 n) {
  static constexpr fen_PelKernel kKernel = fen_PelKernelFor<Body>();
  if (n <= 0) return FEN_OK;
  return fen_Pel_execute(pel, &kKernel, const_cast<Rows *>(&rows), n);
}

}  // namespace

fen_Result fen_Vistarc4ImageFunc_cpy_uint8(fen_Pel *pel, fen_Image *p_dst, const fen_Image *p_src) {
  if (!hasPlane(p_dst) || !hasPlane(p_src)) return FEN_ERROR_PARAM;
  return runRows<copyRow<1>>(pel, {p_dst, p_src, nullptr, {}, 0, 0}, minOf(p_dst->height, p_src->height));
}

fen_Result fen_Vistarc4ImageFunc_cpy_uint88(fen_Pel *pel, fen_Image *p_dst, const fen_Image *p_src) {
  if (!hasPlane(p_dst) || !hasPlane(p_src)) return FEN_ERROR_PARAM;
  return runRows<copyRow<2>>(pel, {p_dst, p_src, nullptr, {}, 0, 0}, minOf(p_dst->height, p_src->height));
}

fen_Result fen_VA4_max1(fen_Pel *pel, fen_Image *p_dst, const fen_Image *p_src) {
  if (!hasPlane(p_dst) || !hasPlane(p_src)) return FEN_ERROR_PARAM;
  return runRows<max1Row>(pel, {p_dst, p_src, nullptr, {}, 0, 0}, minOf(p_dst->height, p_src->height));
}

fen_Result fen_Vistarc4ImageFunc_mergeUV(fen_Pel *pel, fen_Image *p_dst, const fen_Image *p_first,
                                        const fen_Image *p_second) {
  if (!hasPlane(p_dst) || !hasPlane(p_first) || !hasPlane(p_second)) return FEN_ERROR_PARAM;
  if (p_first->width < p_dst->width || p_second->width < p_dst->width || p_first->height < p_dst->height ||
      p_second->height < p_dst->height)
    return FEN_ERROR_PARAM;
  return runRows<mergeRow>(pel, {p_dst, p_first, p_second, {}, 0, 0}, p_dst->height);
}

fen_Result fen_Vistarc4ImageFunc_resizeImage(fen_Pel *pel, fen_Image *p_dst, const fen_Image *p_src) {
  if (!hasPlane(p_dst) || !hasPlane(p_src) || p_src->width < 1 || p_src->height < 1) return FEN_ERROR_PARAM;
  if (p_dst->width < 1) return FEN_OK;
  return runRows<resizeRow>(pel, {p_dst, p_src, nullptr, {}, 0, 0}, p_dst->height);
}

fen_Result fen_Vistarc4ImageFunc_resizeImage_uint8(fen_Pel *pel, fen_Env *env, fen_Image *p_dst,
                                                  const fen_Image *p_src) {
  if (env == nullptr || !hasPlane(p_dst) || !hasPlane(p_src) || p_src->width < 1 || p_src->height < 1)
    return FEN_ERROR_PARAM;
  if (p_dst->width < 1 || p_dst->height < 1) return FEN_OK;
  fen_Result ret = FEN_OK;
  fen_Image tmp;
  if (FEN_IS_ERROR(ret = fen_construct_Image(&tmp, env))) return ret;
  ret = fen_Image_init(&tmp, p_dst->width, p_src->height, nullptr, FEN_IMAGE_FORMAT_UINT8);
  if (!FEN_IS_ERROR(ret)) ret |= runRows<resizeColumnsRow>(pel, {&tmp, p_src, nullptr, {}, 0, 0}, p_src->height);
  if (!FEN_IS_ERROR(ret)) ret |= runRows<resizeRowsRow>(pel, {p_dst, &tmp, nullptr, {}, 0, 0}, p_dst->height);
  return ret | fen_destruct_Image(&tmp);
}

fen_Result fen_Vistarc4ImageFunc_unsharp_dir_pel(fen_Pel *pel, fen_Image *p_dst, const fen_Image *p_src, fen_Int32 dx,
                                                fen_Int32 dy) {
  if (!hasPlane(p_dst) || !hasPlane(p_src) || p_dst->width != p_src->width || p_dst->height != p_src->height)
    return FEN_ERROR_PARAM;
  auto absOf = [](fen_Int64 v) { return v < 0 ? -v : v; };
  fen_Int64 n = absOf(dx) > absOf(dy) ? absOf(dx) : absOf(dy);
  if (n > 32) {
    dx = dx < -32 ? -32 : (dx > 32 ? 32 : dx);
    dy = dy < -32 ? -32 : (dy > 32 ? 32 : dy);
    n = absOf(dx) > absOf(dy) ? absOf(dx) : absOf(dy);
  }
  Rows rows = {p_dst, p_src, nullptr, {}, 0, (fen_Int32)n};
  for (fen_Int32 i = 1; i < n; ++i) {
    rows.offsets[rows.num_offsets++] = (fen_Int32)(dx * i / n) + p_src->pitch * (fen_Int32)(dy * i / n);
    rows.offsets[rows.num_offsets++] = (fen_Int32)(-dx * i / n) + p_src->pitch * (fen_Int32)(-dy * i / n);
  }
  return runRows<unsharpDirRow>(pel, rows, p_dst->height);
}

namespace {

fen_Result checkDiff(fen_Image *p_out, const fen_Image *p_a, const fen_Image *p_b) {
  if (!hasPlane(p_out) || !hasPlane(p_a) || !hasPlane(p_b)) return FEN_ERROR_PARAM;
  if (p_a->format != FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR && p_a->format != FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR)
    return FEN_ERROR_UNSUPPORTED;
  if (p_b->format != p_a->format || p_b->width != p_a->width || p_b->height != p_a->height ||
      p_out->width < p_a->width || p_out->height < p_a->height || p_a->p_dat_u == nullptr || p_b->p_dat_u == nullptr)
    return FEN_ERROR_PARAM;
  return FEN_OK;
}

}  // namespace

fen_Result fen_Vistarc4ImageFunc_diff_pel(fen_Pel *pel, fen_Image *p_out, const fen_Image *p_a, const fen_Image *p_b,
                                         void *p_unused) {
  (void)p_unused;
  const fen_Result ret = checkDiff(p_out, p_a, p_b);
  if (ret != FEN_OK) return ret;
  return runRows<diffRows>(pel, {p_out, p_a, p_b, {}, 0, 0}, p_a->height / 2);
}

fen_Result fen_Vistarc4ImageFunc_diff(fen_ParallelExecutor *executor, fen_Image *p_out, const fen_Image *p_a,
                                     const fen_Image *p_b, void *p_unused) {
  (void)p_unused;
  fen_Result ret = checkDiff(p_out, p_a, p_b);
  if (ret != FEN_OK) return ret;
  const fen_Int32 h = p_a->height, workers = executor != nullptr ? fen_ParallelExecutor_getNumberOfWorkers(executor) : 0;
  const fen_Int32 per_worker = workers < 3 ? (h + 3) / 4 : (h + workers - 1) / workers;
  const fen_Int32 band = ((per_worker + 3) & ~3) > 0 ? (per_worker + 3) & ~3 : 4;
  // Bands of whole row pairs; the last ends at height - 1, as the pairs do.
  for (fen_Int32 first = 0; first < h - 1 && !FEN_IS_ERROR(ret); first += band) {
    const fen_Int32 end = first + band < h - 1 ? first + band : h - 1;
    DiffBand b = {{p_out, p_a, p_b, {}, 0, 0}, first / 2, (end + 1) / 2};
    ret |= fen_ParallelExecutor_fork(executor, diffBand, &b, (fen_Int32)sizeof b);
  }
  // Forked tasks are waited for on every path.
  return ret | fen_ParallelExecutor_join(executor);
}

namespace {

struct Taps {
  fen_Int32 t[5];
};

// The 5-tap kernel of one scale: outer, inner, centre, inner, outer.
Taps tapsOf(double sigma) {
  const double d = 2 * sigma * sigma;
  const double e1 = fen_RawDouble_exp(-1 / d), e4 = fen_RawDouble_exp(-4 / d);
  const double s = 1 + 2 * e1 + 2 * e4;
  const fen_Int32 t1 = (fen_Int32)(32768 * e1 / s + 1), t2 = (fen_Int32)(32768 * e4 / s + 1);
  return {{t2, t1, -(32768 + 2 * t1 + 2 * t2), t1, t2}};
}

struct UnsharpBand {
  fen_Image *dst;
  const fen_Image *src;
  Taps ha, hb, va, vb;
  fen_Int32 amount, first, end;
  fen_Int16 *rows_a, *rows_b;  // five filtered rows per filter for this band
};

// One source row through the horizontal taps (edges replicated), in 16 bits.
void horizontal(const fen_Image *src, fen_Int32 y, const Taps &k, fen_Int16 *out) {
  const fen_Int32 w = src->width;
  const fen_Uint8 *s = static_cast<const fen_Uint8 *>(src->p_dat) + (size_t)y * src->pitch;
  for (fen_Int32 x = 0; x < w; ++x) {
    fen_Int32 sum = 512;
    for (int i = -2; i <= 2; ++i) {
      const fen_Int32 c = x + i < 0 ? 0 : (x + i >= w ? w - 1 : x + i);
      sum += k.t[i + 2] * s[c];
    }
    out[x] = (fen_Int16)(sum >> 10);
  }
}

// Each output row from the five filtered rows around it (clamped to the
// image); the rows are filtered afresh per output row into the band's own
// scratch.
fen_Int32 unsharpBand(void *arg) {
  const UnsharpBand &b = *static_cast<const UnsharpBand *>(arg);
  const fen_Int32 w = b.src->width, h = b.src->height;
  for (fen_Int32 y = b.first; y < b.end; ++y) {
    for (int i = 0; i < 5; ++i) {
      const fen_Int32 r = y + i - 2 < 0 ? 0 : (y + i - 2 >= h ? h - 1 : y + i - 2);
      horizontal(b.src, r, b.ha, b.rows_a + (size_t)i * w);
      horizontal(b.src, r, b.hb, b.rows_b + (size_t)i * w);
    }
    const fen_Uint8 *s = static_cast<const fen_Uint8 *>(b.src->p_dat) + (size_t)y * b.src->pitch;
    fen_Uint8 *d = static_cast<fen_Uint8 *>(b.dst->p_dat) + (size_t)y * b.dst->pitch;
    for (fen_Int32 x = 0; x < w; ++x) {
      fen_Int64 sa = 16384, sb = 16384;
      for (int i = 0; i < 5; ++i) {
        sa += (fen_Int64)b.va.t[i] * b.rows_a[(size_t)i * w + x];
        sb += (fen_Int64)b.vb.t[i] * b.rows_b[(size_t)i * w + x];
      }
      const fen_Int64 c = (fen_Int64)b.amount * ((sb >> 15) - (sa >> 15));
      const fen_Int64 hh = (c + 128) >> 8;
      const fen_Int64 cored = hh < -8 ? -8 : (hh > 8 ? 8 : hh);
      const fen_Int64 v = (32 * s[x] + hh - cored + 16) >> 5;
      d[x] = (fen_Uint8)(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
  }
  return 0;
}

}  // namespace

fen_Result fen_VA4_unsharp(fen_ParallelExecutor *executor, fen_Env *env, fen_Image *p_dst, const fen_Image *p_src,
                           fen_Int32 flag, double sigma_a, double sigma_b, double amount) {
  if (env == nullptr || !hasPlane(p_dst) || !hasPlane(p_src) || p_dst->width != p_src->width ||
      p_dst->height != p_src->height || p_dst->p_dat == p_src->p_dat)
    return FEN_ERROR_PARAM;
  if (!(isfinite(sigma_a) && isfinite(sigma_b) && isfinite(amount) && fabs(amount) < 2147483647.0))
    return FEN_ERROR_PARAM;
  const fen_Int32 w = p_src->width, h = p_src->height;
  if (w < 7) return FEN_ERROR_PARAM;
  if (h < 1) return FEN_OK;
  fen_Int32 bands = executor != nullptr ? fen_ParallelExecutor_getNumberOfWorkers(executor) : 2;
  bands = bands < 1 ? 1 : (bands > 16 ? 16 : bands);
  const fen_Int64 bytes = (fen_Int64)bands * 20 * w;
  if (bytes > 0x7FFFFFFF) return FEN_ERROR_PARAM;
  fen_Result ret = FEN_OK;
  fen_Int16 *scratch_a = static_cast<fen_Int16 *>(fen_Heap2_malloc(&env->heap, (fen_Uint32)bytes));
  fen_Int16 *scratch_b = static_cast<fen_Int16 *>(fen_Heap2_malloc(&env->heap, (fen_Uint32)bytes));
  if (scratch_a == nullptr || scratch_b == nullptr) {
    ret = FEN_ERROR_MALLOC;
  } else {
    const double hs = flag != 0 ? 1.2 : 1 / 1.2, vs = flag != 0 ? 1 / 1.2 : 1.2;
    for (fen_Int32 k = 0; k < bands && !FEN_IS_ERROR(ret); ++k) {
      const fen_Int32 first = (fen_Int32)(((fen_Int64)k * h + bands - 1) / bands);
      const fen_Int32 end = (fen_Int32)(((fen_Int64)(k + 1) * h + bands - 1) / bands);
      UnsharpBand b = {p_dst, p_src, tapsOf(sigma_a * hs), tapsOf(sigma_b * hs), tapsOf(sigma_a * vs),
                       tapsOf(sigma_b * vs), (fen_Int32)amount, first, end,
                       scratch_a + (size_t)k * 10 * w, scratch_b + (size_t)k * 10 * w};
      ret |= fen_ParallelExecutor_fork(executor, unsharpBand, &b, (fen_Int32)sizeof b);
    }
    // Forked bands are waited for before the scratch goes back.
    ret |= fen_ParallelExecutor_join(executor);
  }
  if (scratch_a != nullptr) ret |= fen_Heap2_free(&env->heap, scratch_a);
  if (scratch_b != nullptr) ret |= fen_Heap2_free(&env->heap, scratch_b);
  return ret;
}
