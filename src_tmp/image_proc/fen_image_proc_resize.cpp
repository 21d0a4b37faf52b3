// Bilinear resize in Q15 with aligned pixel centres and replicated borders
// (the mapping of the ImageProc2 resize). One band template serves every
// element type; the element types carry the arithmetic of their passes.
#include "image_proc/fen_image_proc_internal.h"
#include "image_proc2/fen_image_proc2_resize_row.h"

using namespace fen_ip;

namespace {

struct Plane {
  void *p;
  fen_Int32 pitch, w, h;
};
Plane planeOf(const fen_Image *img) { return Plane{img->p_dat, img->pitch, img->width, img->height}; }

// Element types: sample S, intermediate I, channels C, and the passes.
// first_b_below: rows narrower than this take their first interior output
// from the left sample alone (0: never).
template <class S_, class I_, int C_>
struct ElemBase {
  using S = S_;
  using I = I_;
  static constexpr int C = C_;
  static constexpr bool kBlock = false, kBlend7 = false;
  static constexpr fen_Int32 first_b_below = 0;
  static I rep(S v) { return (I)v; }
};

// 8- and 16-bit planes: the forms of the ImageProc2 resize.
template <class S>
struct Narrow : ElemBase<S, S, 1> {
  static constexpr bool kBlock = true, kBlend7 = sizeof(S) == 1;
  static S interior(S a, S b, fen_Int32 phi) {
    return (S)(((fen_Uint32)(32768 - phi) * a + (fen_Uint32)phi * b + 16384) >> 15);
  }
  static S block(S a, S b, fen_Int32 w) { return (S)(((fen_Uint32)a * (128 - w) + (fen_Uint32)b * w + 64) >> 7); }
  static S vertical(S t, S u, fen_Int32 fy, fen_Int32) {
    return (S)(((fen_Uint32)u * fy + (fen_Uint32)t * (32768 - fy) + 16384) >> 15);
  }
};

struct I32 : ElemBase<fen_Int32, fen_Int32, 1> {
  static fen_Int32 interior(fen_Int32 a, fen_Int32 b, fen_Int32 phi) {
    return (fen_Int32)((fen_Uint32)b * (fen_Uint32)phi + (fen_Uint32)a * (fen_Uint32)(32768 - phi) + 16384u) >> 15;
  }
  static fen_Int32 vertical(fen_Int32 t, fen_Int32 u, fen_Int32 fy, fen_Int32) {
    return (fen_Int32)((fen_Uint32)t * (fen_Uint32)(32768 - fy) + (fen_Uint32)u * (fen_Uint32)fy + 16384u) >> 15;
  }
};

struct F32 : ElemBase<fen_Float32, fen_Float32, 1> {
  static fen_Float32 interior(fen_Float32 a, fen_Float32 b, fen_Int32 phi) {
    return (a * (fen_Float32)(32768 - phi) + b * (fen_Float32)phi) * (1.0f / 32768.0f);
  }
  static fen_Float32 vertical(fen_Float32 t, fen_Float32 u, fen_Int32 fy, fen_Int32) {
    const fen_Float32 f = (fen_Float32)fy * (1.0f / 32768.0f), g = 1.0f - f;
    return g * t + f * u;
  }
};

// Interleaved pairs: intermediate x 32; the 4-bit vertical form on whole
// groups of eight elements.
struct UV : ElemBase<fen_Uint8, fen_Uint16, 2> {
  static constexpr fen_Int32 first_b_below = 3;
  static fen_Uint16 rep(fen_Uint8 v) { return (fen_Uint16)(32 * v); }
  static fen_Uint16 interior(fen_Uint8 a, fen_Uint8 b, fen_Int32 phi) {
    return (fen_Uint16)(((fen_Uint32)(32768 - phi) * a + (fen_Uint32)phi * b + 512) >> 10);
  }
  static fen_Uint8 vertical(fen_Uint16 t, fen_Uint16 u, fen_Int32 fy, fen_Int32 grouped) {
    if (grouped) {
      const fen_Int64 M = (fy + 2) >> 1;
      const fen_Int64 v = ((((fen_Int64)t * (16384 - M)) >> 15) + (((fen_Int64)u * M) >> 15) + 8) >> 4;
      return (fen_Uint8)(v < 255 ? v : 255);
    }
    return (fen_Uint8)(((fen_Uint32)(32768 - fy) * t + (fen_Uint32)fy * u + 524288) >> 20);
  }
};

template <int C_, fen_Int32 Below>
struct Bytes : ElemBase<fen_Uint8, fen_Uint8, C_> {
  static constexpr fen_Int32 first_b_below = Below;
  static fen_Uint8 interior(fen_Uint8 a, fen_Uint8 b, fen_Int32 phi) {
    return (fen_Uint8)(((fen_Uint32)phi * b + (fen_Uint32)(32768 - phi) * a + 16384) >> 15);
  }
  static fen_Uint8 vertical(fen_Uint8 t, fen_Uint8 u, fen_Int32 fy, fen_Int32) {
    return (fen_Uint8)(((fen_Uint32)u * fy + (fen_Uint32)t * (32768 - fy) + 16384) >> 15);
  }
};

struct ResizeRec {
  Plane d, s;
  void *scratch;  // this task's two rows
  fen_Int32 m, ox;
  fen_RectInt32 band;
};

template <class E>
void horizontal(const ResizeRec &a, const typename E::S *s, typename E::I *h) {
  fen_ip2::resizeRowHorizontal<E>(s, h, a.s.w, a.d.w, a.m, a.ox, E::first_b_below);
}

// Source rows and fraction of destination row y.
struct RowMap {
  fen_Int32 yt, yb, fy;
};
RowMap mapRow(fen_Int32 sh, fen_Int32 dh, fen_Int32 y) {
  const fen_Int64 py = (((fen_Int64)sh - dh) + 2 * (fen_Int64)sh * y) * 32768 / (2 * (fen_Int64)dh);
  RowMap r;
  r.yt = py < 0 ? 0 : (fen_Int32)((py >> 15) < sh - 1 ? (py >> 15) : sh - 1);
  r.yb = r.yt + 1 < sh - 1 ? r.yt + 1 : sh - 1;
  r.fy = py < 0 ? 0 : (fen_Int32)(py & 0x7FFF);
  return r;
}

template <class E>
fen_Result resizeBand(const ResizeRec &a) {
  using I = typename E::I;
  constexpr int C = E::C;
  const fen_Int64 n = (fen_Int64)a.d.w * C;
  I *rows[2] = {(I *)a.scratch, (I *)a.scratch + n};
  fen_Int32 have_t = -1, have_b = -1;
  for (fen_Int32 y = a.band.top; y < a.band.bottom; ++y) {
    const RowMap r = mapRow(a.s.h, a.d.h, y);
    if (r.yt != have_t || r.yb != have_b) {
      if (r.yt == have_b) {
        I *t = rows[0];
        rows[0] = rows[1];
        rows[1] = t;
      } else {
        horizontal<E>(a, row<typename E::S>(a.s.p, a.s.pitch, r.yt), rows[0]);
      }
      horizontal<E>(a, row<typename E::S>(a.s.p, a.s.pitch, r.yb), rows[1]);
      have_t = r.yt;
      have_b = r.yb;
    }
    typename E::S *d = row<typename E::S>(a.d.p, a.d.pitch, y);
    fen_Int64 x = 0;
    if constexpr (E::kBlend7) {
      const fen_Uint32 F = (r.fy + 128) >> 8;
      for (const fen_Int64 end = a.d.w & ~7; x < end; ++x)
        d[x] = (typename E::S)((rows[1][x] * F + rows[0][x] * (128 - F) + 64) >> 7);
    }
    const fen_Int64 grouped = (2 * (fen_Int64)a.d.w) & ~(fen_Int64)7;
    for (; x < n; ++x) d[x] = E::vertical(rows[0][x], rows[1][x], r.fy, C == 2 && x < grouped);
  }
  return FEN_OK;
}

// The checks of one plane's resize, before it writes.
template <class E>
fen_Result planeRefusal(const fen_Image *dimg, const fen_Image *simg) {
  constexpr fen_Int32 bytes = sizeof(typename E::S) * E::C;
  if (!holds(dimg, dimg->width, dimg->height, bytes) || !holds(simg, simg->width, simg->height, bytes))
    return FEN_ERROR_PARAM;
  // The source is read in the destination's layout, whatever its own.
  if (!alignedFor(dimg, sizeof(typename E::S)) || !alignedFor(simg, sizeof(typename E::S))) return FEN_ERROR_PARAM;
  if (dimg->width == 0 || dimg->height == 0 || simg->width == 0 || simg->height == 0) return FEN_OK;
  const fen_Int64 m = (fen_Int64)simg->width * 32768 / dimg->width;
  return m >= 1 && m <= INT32_MAX ? FEN_OK : FEN_ERROR_PARAM;
}

template <class E>
fen_Result resizePlane(const fen_ImageProc *self, const fen_Image *dimg, const fen_Image *simg) {
  fen_Result ret = FEN_OK;
  ResizeRec rec{planeOf(dimg), planeOf(simg), nullptr, 0, 0, {0, 0, dimg->width, 0}};
  fen_Int32 n = workerCount(self);
  fen_Int64 slice;
  void *scratch = nullptr;
  FEN_CHECK(ret, planeRefusal<E>(dimg, simg), L_exit);
  if (rec.d.w == 0 || rec.d.h == 0 || rec.s.w == 0 || rec.s.h == 0) goto L_exit;  // nothing to write
  rec.m = (fen_Int32)((fen_Int64)rec.s.w * 32768 / rec.d.w);
  rec.ox = (fen_Int32)(((fen_Int64)rec.s.w - rec.d.w) * 32768 / (2 * (fen_Int64)rec.d.w));
  if (self->p_executor && n < 1) goto L_exit;
  n = n < 1 ? 1 : n;
  slice = 2 * (fen_Int64)rec.d.w * E::C * sizeof(typename E::I);
  FEN_CHECK_VALUE(ret, (scratch = arenaAlloc(self, slice * n)) != nullptr, FEN_ERROR_MALLOC, L_exit);
  if (n == 1) {
    rec.scratch = scratch;
    rec.band.bottom = rec.d.h;
    ret |= resizeBand<E>(rec);
  } else {
    ret |= forkBandsWith(self, Bands(Rule::kWorker, rec.d.h, n), rec, taskOf<ResizeRec, resizeBand<E>>, false,
                         [&](ResizeRec &r, fen_Int32 k) { r.scratch = (fen_Uint8 *)scratch + slice * k; });
  }
L_exit:
  ret |= arenaFree(self, scratch);
  return ret;
}

// The four-byte orders other than RGBA8888: serial, vertical first, with
// truncating arithmetic.
fen_Result serialRefusal(const fen_Image *dimg, const fen_Image *simg) {
  return holds(dimg, dimg->width, dimg->height, 4) && holds(simg, simg->width, simg->height, 4) ? FEN_OK
                                                                                                  : FEN_ERROR_PARAM;
}
fen_Result resize8888Serial(const fen_ImageProc *, const fen_Image *dimg, const fen_Image *simg) {
  fen_Result ret = FEN_OK;
  const fen_Int32 sw = simg->width, sh = simg->height, dw = dimg->width, dh = dimg->height;
  fen_Int32 m, ox;
  FEN_CHECK(ret, serialRefusal(dimg, simg), L_exit);
  if (dw == 0 || dh == 0 || sw == 0 || sh == 0) goto L_exit;
  m = (fen_Int32)((fen_Int64)sw * 32768 / dw);
  ox = (fen_Int32)(((fen_Int64)sw - dw) * 32768 / (2 * (fen_Int64)dw));
  for (fen_Int32 y = 0; y < dh; ++y) {
    const RowMap r = mapRow(sh, dh, y);
    const fen_Uint32 f = r.fy, g = 32768 - f;
    const fen_Uint8 *t = row<fen_Uint8>(simg->p_dat, simg->pitch, r.yt), *u = row<fen_Uint8>(simg->p_dat, simg->pitch, r.yb);
    fen_Uint8 *d = row<fen_Uint8>(dimg->p_dat, dimg->pitch, y);
    auto v15 = [&](fen_Int32 i, int c) { return (g * t[4 * i + c] + f * u[4 * i + c]) >> 15; };
    auto v5 = [&](fen_Int32 i, int c) { return (g * t[4 * i + c] + f * u[4 * i + c]) >> 10; };
    bool first = true;
    for (fen_Int32 x = 0; x < dw; ++x) {
      const fen_Int64 L = ox + (fen_Int64)x * m;
      const fen_Int32 i = (fen_Int32)(L >> 15), p = (fen_Int32)(L & 0x7FFF);
      for (int c = 0; c < 4; ++c) {
        fen_Uint32 o;
        if (L < 0) {
          o = v15(0, c);
        } else if (i < sw - 1) {
          const fen_Uint32 b = (first && sw < 5) ? v5(i, c) : v5(i + 1, c);
          o = ((fen_Uint32)(32768 - p) * v5(i, c) + (fen_Uint32)p * b) >> 20;
        } else {
          o = v15(sw - 1, c);
        }
        d[4 * x + c] = (fen_Uint8)o;
      }
      if (L >= 0 && i < sw - 1) first = false;
    }
  }
L_exit:
  return ret;
}

// One plane's resize and the bytes of its elements.
struct PlaneOp {
  fen_Result (*run)(const fen_ImageProc *, const fen_Image *, const fen_Image *);
  fen_Result (*refusal)(const fen_Image *, const fen_Image *);
  fen_Int32 bytes;
};
template <class E>
constexpr PlaneOp opOf() {
  return PlaneOp{resizePlane<E>, planeRefusal<E>, (fen_Int32)(sizeof(typename E::S) * E::C)};
}
enum class Chroma { kNone, kPlanar, kSemiplanar };
struct FormatCase {
  fen_Int32 format;
  PlaneOp luma, chroma;
  Chroma kind;
};
const FormatCase kCases[] = {
    {FEN_IMAGE_FORMAT_UINT8, opOf<Narrow<fen_Uint8>>(), {}, Chroma::kNone},
    {FEN_IMAGE_FORMAT_UINT16, opOf<Narrow<fen_Uint16>>(), {}, Chroma::kNone},
    {FEN_IMAGE_FORMAT_INT32, opOf<I32>(), {}, Chroma::kNone},
    {FEN_IMAGE_FORMAT_FLOAT, opOf<F32>(), {}, Chroma::kNone},
    {FEN_IMAGE_FORMAT_UINT88, opOf<UV>(), {}, Chroma::kNone},
    {FEN_IMAGE_FORMAT_RGB888, opOf<Bytes<3, 4>>(), {}, Chroma::kNone},
    {FEN_IMAGE_FORMAT_BGR888, opOf<Bytes<3, 4>>(), {}, Chroma::kNone},
    {FEN_IMAGE_FORMAT_RGBA8888, opOf<Bytes<4, 5>>(), {}, Chroma::kNone},
    {FEN_IMAGE_FORMAT_YUV420_PLANAR, opOf<Narrow<fen_Uint8>>(), opOf<Narrow<fen_Uint8>>(), Chroma::kPlanar},
    {FEN_IMAGE_FORMAT_YUV422_PLANAR, opOf<Narrow<fen_Uint8>>(), opOf<Narrow<fen_Uint8>>(), Chroma::kPlanar},
    {FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR, opOf<Narrow<fen_Uint8>>(), opOf<UV>(), Chroma::kSemiplanar},
    {FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR, opOf<Narrow<fen_Uint8>>(), opOf<UV>(), Chroma::kSemiplanar},
};
// The four-byte orders other than RGBA8888.
const FormatCase k8888Serial = {0, {resize8888Serial, serialRefusal, 4}, {}, Chroma::kNone};

// A resize between different sizes: its format case and chroma views
// (U or the pairs, then V), opened with every check of every plane.
struct Resize {
  const FormatCase *fc = nullptr;
  fen_Image dv[2], sv[2];
  fen_Int32 views = 0, constructed = 0;
};

fen_Result openResize(fen_ImageProc *self, Resize *r, const fen_Image *dst, const fen_Image *src) {
  fen_Result ret = FEN_OK;
  PlaneBytes written[3] = {}, read[3] = {};
  for (const FormatCase &c : kCases)
    if (c.format == dst->format) r->fc = &c;
  if (!r->fc && fen_Image_isUint8888(dst->format)) r->fc = &k8888Serial;
  FEN_CHECK_COND(ret, r->fc, FEN_ERROR_UNSUPPORTED, L_exit);
  FEN_CHECK_COND(ret, r->fc->kind != Chroma::kPlanar || src->format == dst->format, FEN_ERROR_PARAM, L_exit);
  if (r->fc->kind == Chroma::kPlanar) r->views = 2;
  if (r->fc->kind == Chroma::kSemiplanar && isSemiplanar420(src->format)) r->views = 1;
  for (; r->constructed < 2 * r->views; ++r->constructed) {
    const fen_Int32 k = r->constructed;
    FEN_CHECK(ret, fen_construct_Image(k % 2 ? &r->sv[k / 2] : &r->dv[k / 2], self->p_env), L_exit);
  }
  if (r->fc->kind == Chroma::kPlanar) {
    FEN_CHECK(ret, fen_Image_initSubImageU(&r->dv[0], dst, 0, 0, dst->width, dst->height), L_exit);
    FEN_CHECK(ret, fen_Image_initSubImageU(&r->sv[0], src, 0, 0, src->width, src->height), L_exit);
    FEN_CHECK(ret, fen_Image_initSubImageV(&r->dv[1], dst, 0, 0, dst->width, dst->height), L_exit);
    FEN_CHECK(ret, fen_Image_initSubImageV(&r->sv[1], src, 0, 0, src->width, src->height), L_exit);
  } else if (r->views == 1) {
    FEN_CHECK(ret, fen_Image_initSubImageUV(&r->dv[0], dst, 0, 0, dst->width, dst->height), L_exit);
    FEN_CHECK(ret, fen_Image_initSubImageUV(&r->sv[0], src, 0, 0, src->width, src->height), L_exit);
  }
  // Every band reads source rows that other bands' output would reach, and
  // rows of one plane feed outputs above and below them: no destination
  // plane may share a byte with a source plane (in place included) or with
  // another destination plane. The source is read in the destination's
  // layout.
  written[0] = elementsOf(dst, r->fc->luma.bytes);
  read[0] = elementsOf(src, r->fc->luma.bytes);
  for (fen_Int32 v = 0; v < r->views; ++v) {
    written[1 + v] = elementsOf(&r->dv[v], r->fc->chroma.bytes);
    read[1 + v] = elementsOf(&r->sv[v], r->fc->chroma.bytes);
  }
  FEN_CHECK_COND(ret, writtenApartFrom(written, read), FEN_ERROR_PARAM, L_exit);
  // The chroma planes are checked before the luma is written.
  FEN_CHECK(ret, r->fc->luma.refusal(dst, src), L_exit);
  for (fen_Int32 v = 0; v < r->views; ++v) FEN_CHECK(ret, r->fc->chroma.refusal(&r->dv[v], &r->sv[v]), L_exit);
L_exit:
  return ret;
}

fen_Result closeResize(Resize *r) {
  fen_Result ret = FEN_OK;
  while (r->constructed > 0) {
    const fen_Int32 k = --r->constructed;
    ret |= fen_destruct_Image(k % 2 ? &r->sv[k / 2] : &r->dv[k / 2]);
  }
  return ret;
}

}  // namespace

fen_Result fen_ImageProc_resizeImage(fen_ImageProc *self, fen_Image *dst, fen_Image *src) {
  fen_Result ret = FEN_OK;
  Resize r;
  FEN_CHECK_COND(ret, self && dst && src, FEN_ERROR_PARAM, L_exit);
  if (dst->width == src->width && dst->height == src->height) {
    if (dst->format == src->format) return copyInPlaceOrApart(dst, src, FEN_ERROR_PARAM);
    return fen_ImageProc_cvt(self, dst, src);
  }
  FEN_CHECK(ret, openResize(self, &r, dst, src), L_exit_views);
  FEN_CHECK(ret, r.fc->luma.run(self, dst, src), L_exit_views);
  for (fen_Int32 v = 0; v < r.views; ++v) FEN_CHECK(ret, r.fc->chroma.run(self, &r.dv[v], &r.sv[v]), L_exit_views);
L_exit_views:
  ret |= closeResize(&r);
L_exit:
  return ret;
}

fen_Result fen_ImageProc_resizeRefusal(fen_ImageProc *self, const fen_Image *dst, const fen_Image *src) {
  Resize r;
  if (!self || !dst || !src) return FEN_ERROR_PARAM;
  if (dst->width == src->width && dst->height == src->height) return FEN_OK;
  const fen_Result ret = openResize(self, &r, dst, src);
  return ret | closeResize(&r);
}

// The band records of the resize and the area shrink begin with three
// pointer-sized fields (owner, destination, source); the setters fill them.
namespace {
fen_Result setArgs(void *record, void *owner, void *dst, void *src) {
  if (!record) return FEN_ERROR_PARAM;
  void **f = (void **)record;
  f[0] = owner;
  f[1] = dst;
  f[2] = src;
  return FEN_OK;
}
}  // namespace

#define FEN_IMAGE_PROC_SET_ARGS(name)                                                        \
  fen_Result fen_ImageProc_##name##_setArgs(void *record, void *owner, void *dst, void *src) { \
    return setArgs(record, owner, dst, src);                                                \
  }
FEN_IMAGE_PROC_SET_ARGS(resizerImageUint8)
FEN_IMAGE_PROC_SET_ARGS(resizerImageUint16)
FEN_IMAGE_PROC_SET_ARGS(resizerImageInt32)
FEN_IMAGE_PROC_SET_ARGS(resizerImageFloat)
FEN_IMAGE_PROC_SET_ARGS(resizerImageUV)
FEN_IMAGE_PROC_SET_ARGS(resizerImageUint888)
FEN_IMAGE_PROC_SET_ARGS(resizerImageUint8888)
FEN_IMAGE_PROC_SET_ARGS(shrinkaverageImageUint8)
FEN_IMAGE_PROC_SET_ARGS(shrinkaverageImageUint16)
FEN_IMAGE_PROC_SET_ARGS(shrinkaverageImageInt32)
FEN_IMAGE_PROC_SET_ARGS(shrinkaverageImageUV)
#undef FEN_IMAGE_PROC_SET_ARGS
