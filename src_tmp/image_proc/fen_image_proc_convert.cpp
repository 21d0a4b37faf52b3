// Size fitting, clears, element conversions and the own 4:2:0 YUV <-> RGB
// conversions (Q15 and Q6 fixed point, BT.601 full range).
#include <math.h>

#include <initializer_list>
#include <type_traits>

#include "image_proc/fen_image_proc_internal.h"

using namespace fen_ip;

namespace {

// ---- Sizes -------------------------------------------------------------------

// Signed 32-bit products and quotients that wrap instead of trapping.
inline fen_Int32 mul32(fen_Int32 a, fen_Int32 b) { return (fen_Int32)((fen_Uint32)a * (fen_Uint32)b); }
inline fen_Int32 div32(fen_Int32 a, fen_Int32 b) { return (fen_Int32)((fen_Int64)a / b); }

fen_Result sizeToBox(fen_Int32 *ow, fen_Int32 *oh, fen_Int32 w, fen_Int32 h, fen_Int32 bw, fen_Int32 bh, bool cover) {
  if (w == 0 || h == 0 || bw == 0 || bh == 0) return FEN_ERROR;
  const fen_Int32 l = mul32(w, bh), r = mul32(bw, h);
  if (cover ? l > r : l < r) {
    *oh = bh;
    *ow = div32(mul32(w, bh), h);
  } else {
    *ow = bw;
    *oh = div32(mul32(h, bw), w);
  }
  return FEN_OK;
}

// ---- Fills -------------------------------------------------------------------

struct FillRec {
  void *plane;
  fen_Int32 pitch, count;  // elements per row
  fen_Uint32 value;
  fen_RectInt32 band;
};

// The record is read into locals once: a byte store may alias it, so reads
// through the reference would be repeated for every element and the row
// would not vectorise.
template <class T>
fen_Result fillBand(const FillRec &a) {
  void *const plane = a.plane;
  const fen_Int32 pitch = a.pitch, count = a.count, bottom = a.band.bottom;
  T v;
  memcpy(&v, &a.value, sizeof v);  // the value's low bytes (little-endian)
  for (fen_Int32 y = a.band.top; y < bottom; ++y) {
    T *d = row<T>(plane, pitch, y);
    for (fen_Int32 x = 0; x < count; ++x) d[x] = v;
  }
  return FEN_OK;
}

// Fills rows x count elements of a plane in 4-row worker bands.
template <class T>
fen_Result fillPlane(const fen_ImageProc *self, void *plane, fen_Int32 pitch, fen_Int32 count, fen_Int32 rows,
                     fen_Uint32 value) {
  FillRec rec{plane, pitch, count, value, {0, 0, count, 0}};
  return forkBands(self, Bands(Rule::kWorker4, rows, workerCount(self)), rec, taskOf<FillRec, fillBand<T>>);
}

// ---- Element conversions -----------------------------------------------------

struct ElemRec;
using ElemFn = fen_Result (*)(const ElemRec &);
struct ElemRec {
  ElemFn fn;
  const fen_Image *dst, *src;
  fen_Int32 dpitch, spitch;
  fen_RectInt32 band;
};
fen_Int32 elemTask(void *arg) { return (fen_Int32)((const ElemRec *)arg)->fn(*(const ElemRec *)arg); }

template <class S, class D>
void widen(D *d, S s) { *d = (D)s; }
template <class S, class D, void (*Op)(D *, S)>
constexpr bool isCopy() {
  if constexpr (std::is_same_v<S, D>) return Op == &widen<S, S>;
  else return false;
}

// A conversion of one element; D may be a 3-byte pixel. Planes, pitches
// and bounds are read into locals, as in fillBand. A copy moves rows of 16
// elements and more whole, with the bytes of the element pass (its
// destination rows lie in place or behind what it has still to read).
template <class S, class D, void (*Op)(D *, S)>
fen_Result convBand(const ElemRec &a) {
  const void *const src = a.src->p_dat;
  void *const dst = a.dst->p_dat;
  const fen_Int32 spitch = a.spitch, dpitch = a.dpitch, left = a.band.left, right = a.band.right,
                  bottom = a.band.bottom;
  if constexpr (isCopy<S, D, Op>()) {
    if (right - left >= 16) {
      for (fen_Int32 y = a.band.top; y < bottom; ++y)
        memmove(row<D>(dst, dpitch, y) + left, row<S>(src, spitch, y) + left, (size_t)(right - left) * sizeof(S));
      return FEN_OK;
    }
  }
  for (fen_Int32 y = a.band.top; y < bottom; ++y) {
    const S *s = row<S>(src, spitch, y);
    D *d = row<D>(dst, dpitch, y);
    for (fen_Int32 x = left; x < right; ++x) Op(d + x, s[x]);
  }
  return FEN_OK;
}

struct Rgb {
  fen_Uint8 c[3];
};
void toRgb(Rgb *d, fen_Uint8 s) { d->c[0] = d->c[1] = d->c[2] = s; }
void i32ToU8(fen_Uint8 *d, fen_Int32 s) { *d = (fen_Uint8)clampU8(s); }
void f32ToU8(fen_Uint8 *d, fen_Float32 s) { *d = !(s > 0) ? 0 : (s >= 255 ? 255 : (fen_Uint8)s); }
void f32ToI32(fen_Int32 *d, fen_Float32 s) {
  *d = s != s ? 0 : (s >= 2147483648.0f ? INT32_MAX : (s <= -2147483648.0f ? INT32_MIN : (fen_Int32)s));
}
void f32ToU16(fen_Uint16 *d, fen_Float32 s) {
  *d = !(s > 0) ? 0 : (s >= 4294967295.0f ? 0xFFFF : (fen_Uint16)(fen_Uint32)s);
}
void i32ToF32(fen_Float32 *d, fen_Int32 s) { *d = (fen_Float32)s; }

bool isLuma(fen_Int32 f) {
  switch (f) {
    case FEN_IMAGE_FORMAT_YUV422_PLANAR: case FEN_IMAGE_FORMAT_YUV422_SEMIPLANAR: case FEN_IMAGE_FORMAT_YUV420_PLANAR:
    case FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR: case FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR: case FEN_IMAGE_FORMAT_UINT8:
      return true;
    default:
      return false;
  }
}
constexpr fen_Int32 kL = -1;  // stands for every luma format in a list
constexpr fen_Int32 U8 = FEN_IMAGE_FORMAT_UINT8, U16 = FEN_IMAGE_FORMAT_UINT16, I32 = FEN_IMAGE_FORMAT_INT32,
                    F32 = FEN_IMAGE_FORMAT_FLOAT, YUV = FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR,
                    YVU = FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR, RGB = FEN_IMAGE_FORMAT_RGB888,
                    BGR = FEN_IMAGE_FORMAT_BGR888;

// The element rows of the conversion table: source formats, destination
// formats (0-terminated; kL: the luma formats), band function, element
// sizes, and whether the row runs serially over packed rows of the source.
struct Pair {
  fen_Int32 srcs[4], dsts[3];
  ElemFn band;
  fen_Int32 sbytes, dbytes;
  bool serial;
};
template <class S, class D, void (*Op)(D *, S)>
constexpr Pair pair(fen_Int32 s0, fen_Int32 s1, fen_Int32 s2, fen_Int32 d0, fen_Int32 d1, bool serial = false) {
  return Pair{{s0, s1, s2, 0}, {d0, d1, 0}, convBand<S, D, Op>, (fen_Int32)sizeof(S), (fen_Int32)sizeof(D), serial};
}
const Pair kPairs[] = {
    pair<fen_Uint8, Rgb, toRgb>(U8, 0, 0, RGB, BGR),
    pair<fen_Uint8, fen_Uint8, widen>(kL, 0, 0, U8, 0),
    pair<fen_Uint16, fen_Uint8, widen>(U16, 0, 0, U8, 0),
    pair<fen_Uint8, fen_Int32, widen>(kL, 0, 0, I32, 0),
    pair<fen_Int32, fen_Int32, widen>(I32, 0, 0, I32, 0),
    pair<fen_Uint16, fen_Int32, widen>(U16, 0, 0, I32, 0, true),
    pair<fen_Float32, fen_Int32, f32ToI32>(F32, 0, 0, I32, 0),
    pair<fen_Uint8, fen_Uint16, widen>(YUV, YVU, U8, U16, 0),
    pair<fen_Uint16, fen_Uint16, widen>(U16, 0, 0, U16, 0),
    pair<fen_Float32, fen_Uint16, f32ToU16>(F32, 0, 0, U16, 0),
    pair<fen_Uint8, fen_Float32, widen>(kL, 0, 0, F32, 0),
    pair<fen_Int32, fen_Float32, i32ToF32>(I32, 0, 0, F32, 0),
    pair<fen_Uint16, fen_Float32, widen>(U16, 0, 0, F32, 0),
    pair<fen_Float32, fen_Float32, widen>(F32, 0, 0, F32, 0, true),
    pair<fen_Int32, fen_Uint8, i32ToU8>(I32, 0, 0, kL, 0, true),
    pair<fen_Float32, fen_Uint8, f32ToU8>(F32, 0, 0, kL, 0),
};
template <size_t N>
bool inList(const fen_Int32 (&l)[N], fen_Int32 f) {
  for (fen_Int32 v : l)
    if (v != 0 && (v == f || (v == kL && isLuma(f)))) return true;
  return false;
}

fen_Result runElem(const fen_ImageProc *self, ElemFn fn, fen_Int32 sbytes, fen_Int32 dbytes, bool serial,
                   const fen_Image *dst, const fen_Image *src) {
  fen_Result ret = FEN_OK;
  const fen_Int32 W = serial ? src->width : dst->width, H = serial ? src->height : dst->height;
  ElemRec rec{fn, dst, src, serial ? W * dbytes : dst->pitch, serial ? W * sbytes : src->pitch, {0, 0, W, H}};
  FEN_CHECK_COND(ret, holds(dst, W, H, dbytes, serial) && holds(src, W, H, sbytes, serial), FEN_ERROR_PARAM, L_exit);
  // Bands would read rows that another band already wrote; the serial pass
  // would read elements that earlier output reached (wider elements in
  // place, or a destination ahead of its source).
  FEN_CHECK_COND(ret,
                 serial ? readsNoOutput(packedRows(dst, W, H, dbytes), dbytes, packedRows(src, W, H, sbytes), sbytes)
                        : sameOrApart(rowsOf(dst, H, (fen_Int64)W * dbytes), rowsOf(src, H, (fen_Int64)W * sbytes)),
                 FEN_ERROR_PARAM, L_exit);
  if (serial)
    ret |= fn(rec);
  else
    ret |= forkBands(self, Bands(Rule::kWorker4, H, workerCount(self)), rec, elemTask);
L_exit:
  return ret;
}

}  // namespace

namespace {

// ---- 4:2:0 blocks ------------------------------------------------------------

// Byte positions of R, G, B and alpha (-1: none) in a destination pixel.
struct Order {
  fen_Int32 format, bytes, r, g, b, a;
};
const Order kOrders[] = {
    {FEN_IMAGE_FORMAT_RGB888, 3, 0, 1, 2, -1},   {FEN_IMAGE_FORMAT_BGR888, 3, 2, 1, 0, -1},
    {FEN_IMAGE_FORMAT_RGBA8888, 4, 0, 1, 2, 3},  {FEN_IMAGE_FORMAT_BGRA8888, 4, 2, 1, 0, 3},
    {FEN_IMAGE_FORMAT_ARGB8888, 4, 1, 2, 3, 0},
};

struct BlockRec;
using BlockFn = fen_Result (*)(const BlockRec &);
struct BlockRec {
  BlockFn fn;
  const fen_Image *dst, *src, *out[3];  // out: the three planes of a split
  Order order;
  fen_Int32 v_first;                   // 1: chroma pairs hold V then U
  fen_RectInt32 band;
};
fen_Int32 blockTask(void *arg) { return (fen_Int32)((const BlockRec *)arg)->fn(*(const BlockRec *)arg); }

// Calls f(x, y, x0) for every pixel of the band's row pairs, x0 being the
// left column of its 2x2 block; the last row or column of an odd size is
// a block of its own.
template <class F>
void forBlocks(const fen_RectInt32 &band, fen_Int32 W, fen_Int32 H, F &&f) {
  for (fen_Int32 i = band.top; i < band.bottom && i < H; i += 2)
    for (fen_Int32 y = i; y < i + 2 && y < H; ++y)
      for (fen_Int32 x = 0; x < W; ++x) f(x, y, x & ~1);
}

fen_Result yuvToRgbBand(const BlockRec &a) {
  const Order &o = a.order;
  forBlocks(a.band, a.dst->width, a.dst->height, [&](fen_Int32 x, fen_Int32 y, fen_Int32 x0) {
    const fen_Uint8 *c = row<fen_Uint8>(a.src->p_dat_u, a.src->pitch_u, y >> 1) + x0;
    const fen_Int32 U = c[a.v_first], V = c[1 - a.v_first];
    const fen_Int32 Y = row<fen_Uint8>(a.src->p_dat, a.src->pitch, y)[x];
    const fen_Int32 dR = (45941 * V - 5864064) >> 15, dG = (4455168 - 11272 * U - 23396 * V) >> 15,
                    dB = (58065 * U - 7415936) >> 15;
    fen_Uint8 *d = row<fen_Uint8>(a.dst->p_dat, a.dst->pitch, y) + (fen_Int64)x * o.bytes;
    d[o.r] = (fen_Uint8)clampU8(Y + dR);
    d[o.g] = (fen_Uint8)clampU8(Y + dG);
    d[o.b] = (fen_Uint8)clampU8(Y + dB);
    if (o.a >= 0) d[o.a] = 255;
  });
  return FEN_OK;
}

fen_Result rgbToYuvBand(const BlockRec &a) {
  const bool rgb = a.src->format == FEN_IMAGE_FORMAT_RGB888;
  auto px = [&](fen_Int32 x, fen_Int32 y, fen_Int32 *R, fen_Int32 *G, fen_Int32 *B) {
    const fen_Uint8 *s = row<fen_Uint8>(a.src->p_dat, a.src->pitch, y) + 3 * (fen_Int64)x;
    *R = s[rgb ? 0 : 2];
    *G = s[1];
    *B = s[rgb ? 2 : 0];
  };
  forBlocks(a.band, a.dst->width, a.dst->height, [&](fen_Int32 x, fen_Int32 y, fen_Int32 x0) {
    fen_Int32 R, G, B;
    px(x, y, &R, &G, &B);
    row<fen_Uint8>(a.dst->p_dat, a.dst->pitch, y)[x] = (fen_Uint8)((9798 * R + 19235 * G + 3735 * B + 16384) >> 15);
    if ((y & 1) || x != x0) return;  // chroma from the block's top-left pixel
    const fen_Int32 U = (16384 * B - 5538 * R - 10846 * G + 4210688) >> 15;
    const fen_Int32 V = (16384 * R - 13730 * G - 2654 * B + 4210688) >> 15;
    fen_Uint8 *c = row<fen_Uint8>(a.dst->p_dat_u, a.dst->pitch_u, y >> 1) + x0;
    c[a.v_first] = (fen_Uint8)(U < 255 ? U : 255);
    c[1 - a.v_first] = (fen_Uint8)(V < 255 ? V : 255);
  });
  return FEN_OK;
}

inline fen_Uint8 s6(fen_Int32 x) {
  const fen_Int32 v = ((x < 0 ? 0 : x) + 32) >> 6;
  return (fen_Uint8)(v < 255 ? v : 255);
}

fen_Result splitBand(const BlockRec &a) {
  const fen_Int32 W = a.src->width, vec_end = 8 * (W / 8);
  forBlocks(a.band, W, a.src->height, [&](fen_Int32 x, fen_Int32 y, fen_Int32 x0) {
    const fen_Uint8 *c = row<fen_Uint8>(a.src->p_dat_u, a.src->pitch_u, y >> 1) + x0;
    const fen_Int32 U = c[0], V = c[1], Y = row<fen_Uint8>(a.src->p_dat, a.src->pitch, y)[x];
    fen_Uint8 r, g, b;
    if (x < vec_end) {
      r = s6(64 * Y + 89 * V - 11485);
      g = s6(64 * Y + 8669 - 45 * V - 22 * U);
      b = s6(64 * Y + 113 * U - 14516);
    } else {
      const fen_Int32 dR = (89 * V - 11485) >> 6, dB = (113 * U - 14516) >> 6;
      const fen_Int32 t = (((23396 * V + 11272 * U) >> 9) - 8669) >> 6;
      r = (fen_Uint8)clampU8(Y + dR);
      g = (fen_Uint8)clampU8(Y - t);
      b = (fen_Uint8)clampU8(Y + dB);
    }
    row<fen_Uint8>(a.out[0]->p_dat, a.out[0]->pitch, y)[x] = r;
    row<fen_Uint8>(a.out[1]->p_dat, a.out[1]->pitch, y)[x] = g;
    row<fen_Uint8>(a.out[2]->p_dat, a.out[2]->pitch, y)[x] = b;
  });
  return FEN_OK;
}

// A 4:2:0 semiplanar image whose planes cover w x h.
bool holds420(const fen_Image *img, fen_Int32 w, fen_Int32 h) { return holds(img, w, h, 1) && holdsUV(img, w, h); }

fen_Result runBlocks(const fen_ImageProc *self, BlockRec rec, fen_Int32 H) {
  return forkBands(self, Bands(Rule::kPair, H, 1), rec, blockTask);
}

fen_Result yuvToRgb(fen_ImageProc *self, fen_Image *dst, fen_Image *src, fen_Int32 v_first, fen_Int32 num_orders) {
  fen_Result ret = FEN_OK;
  const Order *o = nullptr;
  FEN_CHECK_COND(ret, self && dst && src, FEN_ERROR_PARAM, L_exit);
  for (fen_Int32 i = 0; i < num_orders; ++i)
    if (kOrders[i].format == dst->format) o = &kOrders[i];
  FEN_CHECK_COND(ret, o, FEN_ERROR_UNSUPPORTED, L_exit);
  FEN_CHECK_COND(ret, holds(dst, dst->width, dst->height, o->bytes) && holds420(src, dst->width, dst->height),
                 FEN_ERROR_PARAM, L_exit);
  FEN_CHECK_COND(ret, planesSameOrApart(dst, 1, src, 3, dst->width, dst->height), FEN_ERROR_PARAM, L_exit);
  ret |= runBlocks(self, BlockRec{yuvToRgbBand, dst, src, {}, *o, v_first, {0, 0, dst->width, 0}}, dst->height);
L_exit:
  return ret;
}

// The chroma pairs of a 4:2:0 semiplanar image that whole 2x2 blocks own, as
// a UINT8 plane of 2 (w / 2) x h / 2 bytes: a chroma plane at an odd
// address or pitch is copied as the luma is. A view for the element pass,
// which reads only its planes, sizes and format.
fen_Image pairsOf(const fen_Image *img) {
  fen_Image v = *img;
  v.p_dat = img->p_dat_u;
  v.pitch = img->pitch_u;
  v.p_dat_u = v.p_dat_v = nullptr;
  v.width = 2 * (img->width >> 1);
  v.height = img->height >> 1;
  v.format = FEN_IMAGE_FORMAT_UINT8;
  return v;
}

// The luma, then the pairs, each as bytes in bands. The caller checked that
// both images hold their planes (holds420); every plane's placement is
// checked here, before the luma pass: the luma must not reach the pairs the
// second pass reads.
fen_Result copySemiplanar(fen_ImageProc *self, fen_Image *dst, fen_Image *src) {
  fen_Result ret = FEN_OK;
  const fen_Int32 W = dst->width, H = dst->height;
  const fen_Image dv = pairsOf(dst), sv = pairsOf(src);
  const PlaneBytes d[3] = {rowsOf(dst, H, W), plane0(&dv, dv.width), {}},
                   s[3] = {rowsOf(src, H, W), plane0(&sv, sv.width), {}};
  FEN_CHECK_COND(ret, planesSameOrApart(d, s), FEN_ERROR_PARAM, L_exit);
  {
    const fen_Image *const passes[2][2] = {{dst, src}, {&dv, &sv}};
    for (const auto &p : passes) {
      const ElemRec rec{convBand<fen_Uint8, fen_Uint8, widen>, p[0], p[1], p[0]->pitch, p[1]->pitch,
                        {0, 0, p[0]->width, p[0]->height}};
      FEN_CHECK(ret, forkBands(self, Bands(Rule::kWorker4, p[0]->height, workerCount(self)), rec, elemTask), L_exit);
    }
  }
L_exit:
  return ret;
}

fen_Result split(fen_ImageProc *self, fen_Image *r, fen_Image *g, fen_Image *b, fen_Image *src) {
  fen_Result ret = FEN_OK;
  FEN_CHECK_COND(ret, self && r && g && b && src, FEN_ERROR_PARAM, L_exit);
  FEN_CHECK_COND(ret, holds420(src, src->width, src->height) && holds(r, src->width, src->height, 1) &&
                          holds(g, src->width, src->height, 1) && holds(b, src->width, src->height, 1),
                 FEN_ERROR_PARAM, L_exit);
  for (const fen_Image *out : {r, g, b})
    FEN_CHECK_COND(ret, planesSameOrApart(out, 1, src, 3, src->width, src->height), FEN_ERROR_PARAM, L_exit);
  {
    // Each band writes its rows of all three outputs.
    const PlaneBytes outs[3] = {planeOf(r, 0, src->width, src->height), planeOf(g, 0, src->width, src->height),
                                planeOf(b, 0, src->width, src->height)};
    FEN_CHECK_COND(ret, writtenApart(outs), FEN_ERROR_PARAM, L_exit);
  }
  ret |= runBlocks(self, BlockRec{splitBand, nullptr, src, {r, g, b}, {}, 0, {0, 0, src->width, 0}}, src->height);
L_exit:
  return ret;
}

}  // namespace

// ---- Exported ----------------------------------------------------------------

fen_Result fen_ImageProc_getSizeFit(fen_Int32 *ow, fen_Int32 *oh, fen_Int32 w, fen_Int32 h, fen_Int32 bw, fen_Int32 bh) {
  return sizeToBox(ow, oh, w, h, bw, bh, false);
}
fen_Result fen_ImageProc_getSizeMax(fen_Int32 *ow, fen_Int32 *oh, fen_Int32 w, fen_Int32 h, fen_Int32 bw, fen_Int32 bh) {
  return sizeToBox(ow, oh, w, h, bw, bh, true);
}

fen_Result fen_ImageProc_getSizeArea(fen_Int32 *ow, fen_Int32 *oh, fen_Int32 w, fen_Int32 h, fen_Int32 area) {
  if (w == 0 || h == 0 || area == 0) return FEN_ERROR;
  fen_Int64 lo = 0, hi = 1048576, W = 0, H = 0;
  for (int it = 0; it < 30; ++it) {
    const fen_Int64 s = (lo + hi + 1) >> 1;
    W = ((fen_Int64)w * s + 32767) >> 15;
    H = ((fen_Int64)h * s + 32767) >> 15;
    const fen_Int64 P = (fen_Int64)(fen_Int32)W * (fen_Int32)H;
    if (P < area)
      lo = s;
    else if ((fen_Int32)P == area)
      break;
    else
      hi = s;
  }
  *ow = (fen_Int32)W;
  *oh = (fen_Int32)H;
  return FEN_OK;
}

fen_Result fen_ImageProc_clear(fen_ImageProc *self, fen_Image *image, fen_Int32 y, fen_Int32 u, fen_Int32 v) {
  fen_Result ret = FEN_OK;
  fen_Int32 W, H;
  bool black;
  FEN_CHECK_COND(ret, self && image, FEN_ERROR_PARAM, L_exit);
  W = image->width;
  H = image->height;
  black = y == 0 && u == 128 && v == 128;
  switch (image->format) {
    case FEN_IMAGE_FORMAT_UINT8: return fen_ImageUint8_clear(image, y);
    case FEN_IMAGE_FORMAT_UINT16: return fen_ImageUint16_clear(image, y);
    case FEN_IMAGE_FORMAT_INT32: return fen_ImageInt32_clear(image, y);
    case FEN_IMAGE_FORMAT_FLOAT: return fen_ImageFloat_clear(image, (fen_Float32)y);
    case FEN_IMAGE_FORMAT_YUV420_PLANAR:
      if (!black) return fen_ImageYuv420Planar_clear(image, y, u, v);
      FEN_CHECK_COND(ret, holds(image, W, H, 1) && image->p_dat_u && image->p_dat_v && image->pitch_u >= (W >> 1) &&
                              image->pitch_v >= (W >> 1),
                     FEN_ERROR_PARAM, L_exit);
      FEN_CHECK(ret, fillPlane<fen_Uint8>(self, image->p_dat, image->pitch, W, H, 0), L_exit);
      FEN_CHECK(ret, fillPlane<fen_Uint8>(self, image->p_dat_u, image->pitch_u, W >> 1, H >> 1, 128), L_exit);
      FEN_CHECK(ret, fillPlane<fen_Uint8>(self, image->p_dat_v, image->pitch_v, W >> 1, H >> 1, 128), L_exit);
      break;
    case FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR:
    case FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR:
      if (!black) return fen_ImageYuv420Semiplanar_clear(image, y, u, v);
      FEN_CHECK_COND(ret, holds420(image, W, H), FEN_ERROR_PARAM, L_exit);
      FEN_CHECK(ret, fillPlane<fen_Uint8>(self, image->p_dat, image->pitch, W, H, 0), L_exit);
      if (image->pitch_u == W)
        FEN_CHECK(ret, fillPlane<fen_Uint16>(self, image->p_dat_u, image->pitch_u, image->pitch_u >> 1, H >> 1, 0x8080),
                  L_exit);
      else
        FEN_CHECK(ret, fillPlane<fen_Uint8>(self, image->p_dat_u, image->pitch_u, W, H >> 1, 128), L_exit);
      break;
    default:
      FEN_CHECK_COND(ret, false, FEN_ERROR_PARAM, L_exit);
  }
L_exit:
  return ret;
}

fen_Result fen_ImageProc_clearY(fen_ImageProc *self, fen_Image *image, fen_Int32 value) {
  fen_Result ret = FEN_OK;
  fen_Float32 f = (fen_Float32)value;
  fen_Uint32 fbits;
  memcpy(&fbits, &f, 4);
  FEN_CHECK_COND(ret, self && image, FEN_ERROR_PARAM, L_exit);
  if (isSemiplanar420(image->format)) return fen_ImageYuv420Semiplanar_clear(image, value, 128, 128);
  {
    struct Case {
      fen_Int32 format, bytes;
      fen_Result (*fill)(const fen_ImageProc *, void *, fen_Int32, fen_Int32, fen_Int32, fen_Uint32);
      fen_Uint32 value;
    } const cases[] = {{FEN_IMAGE_FORMAT_UINT8, 1, fillPlane<fen_Uint8>, (fen_Uint32)value},
                       {FEN_IMAGE_FORMAT_UINT16, 2, fillPlane<fen_Uint16>, (fen_Uint32)value},
                       {FEN_IMAGE_FORMAT_INT32, 4, fillPlane<fen_Uint32>, (fen_Uint32)value},
                       {FEN_IMAGE_FORMAT_FLOAT, 4, fillPlane<fen_Uint32>, fbits}};
    const Case *c = nullptr;
    for (const Case &k : cases)
      if (k.format == image->format) c = &k;
    FEN_CHECK_COND(ret, c, FEN_ERROR_PARAM, L_exit);
    FEN_CHECK_COND(ret, holds(image, image->width, image->height, c->bytes), FEN_ERROR_PARAM, L_exit);
    FEN_CHECK(ret, c->fill(self, image->p_dat, image->pitch, image->width, image->height, c->value), L_exit);
  }
L_exit:
  return ret;
}

fen_Result fen_ImageProc_ImageFloat_clearY(fen_ImageProc *self, fen_Image *image, fen_Float32 value) {
  fen_Result ret = FEN_OK;
  fen_Uint32 bits;
  memcpy(&bits, &value, 4);
  FEN_CHECK_COND(ret, self && image && holds(image, image->width, image->height, 4), FEN_ERROR_PARAM, L_exit);
  FEN_CHECK(ret, fillPlane<fen_Uint32>(self, image->p_dat, image->pitch, image->width, image->height, bits), L_exit);
L_exit:
  return ret;
}

fen_Result fen_ImageProc_cvtImageYuv420(fen_ImageProc *self, fen_Image *dst, fen_Image *src) {
  return yuvToRgb(self, dst, src, 0, 5);
}
fen_Result fen_ImageProc_cvtImageYvu420(fen_ImageProc *self, fen_Image *dst, fen_Image *src) {
  return yuvToRgb(self, dst, src, 1, 3);
}

fen_Result fen_ImageProc_cvtImageRgb888(fen_ImageProc *self, fen_Image *dst, fen_Image *src) {
  fen_Result ret = FEN_OK;
  FEN_CHECK_COND(ret, self && dst && src, FEN_ERROR_PARAM, L_exit);
  FEN_CHECK_COND(ret, isSemiplanar420(dst->format), FEN_ERROR_UNSUPPORTED, L_exit);
  FEN_CHECK_COND(ret, holds420(dst, dst->width, dst->height) && holds(src, dst->width, dst->height, 3),
                 FEN_ERROR_PARAM, L_exit);
  FEN_CHECK_COND(ret, planesSameOrApart(dst, 3, src, 1, dst->width, dst->height), FEN_ERROR_PARAM, L_exit);
  ret |= runBlocks(self,
                   BlockRec{rgbToYuvBand, dst, src, {}, {}, dst->format == FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR,
                            {0, 0, dst->width, 0}},
                   dst->height);
L_exit:
  return ret;
}

fen_Result fen_ImageProc_cvt(fen_ImageProc *self, fen_Image *dst, fen_Image *src) {
  fen_Result ret = FEN_OK;
  fen_Int32 sf, df;
  FEN_CHECK_COND(ret, self && dst && src, FEN_ERROR_PARAM, L_exit);
  FEN_CHECK_COND(ret, src->width != 0 && src->height != 0 && dst->width != 0 && dst->height != 0, FEN_ERROR, L_exit);
  sf = src->format;
  df = dst->format;
  if (sf == YUV && (df == RGB || df == BGR || df == FEN_IMAGE_FORMAT_RGBA8888 || df == FEN_IMAGE_FORMAT_BGRA8888 ||
                    df == FEN_IMAGE_FORMAT_ARGB8888))
    return fen_ImageProc_cvtImageYuv420(self, dst, src);
  if (sf == YVU && (df == RGB || df == BGR || df == FEN_IMAGE_FORMAT_RGBA8888))
    return fen_ImageProc_cvtImageYvu420(self, dst, src);
  if ((sf == RGB || sf == BGR) && isSemiplanar420(df)) return fen_ImageProc_cvtImageRgb888(self, dst, src);
  if (isSemiplanar420(sf) && sf == df) {
    FEN_CHECK_COND(ret, holds420(dst, dst->width, dst->height) && holds420(src, dst->width, dst->height),
                   FEN_ERROR_PARAM, L_exit);
    return copySemiplanar(self, dst, src);
  }
  for (const Pair &p : kPairs)
    if (inList(p.srcs, sf) && inList(p.dsts, df)) return runElem(self, p.band, p.sbytes, p.dbytes, p.serial, dst, src);
  FEN_CHECK_COND(ret, false, FEN_ERROR_PARAM, L_exit);
L_exit:
  return ret;
}

fen_Result fen_ImageProc_split2rgb888_yuv420semiplanar(fen_ImageProc *self, fen_Image *r, fen_Image *g, fen_Image *b,
                                                       fen_Image *src) {
  return split(self, r, g, b, src);
}

fen_Result fen_ImageProc_split2rgb888(fen_ImageProc *self, fen_Image *r, fen_Image *g, fen_Image *b, fen_Image *src) {
  if (!src || src->format != FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR) return FEN_ERROR_UNSUPPORTED;
  return split(self, r, g, b, src);
}
