// The buffered rank filters: fen_ImageProc_filterRankMax3x3, RankMin3x3 and
// RankMax5x5, separable passes through a ring of horizontally filtered rows
// with the operations of the 3x3 rank filters (bytes apart from their
// source: a 3x3 window by the 3x3 family's row kernel, a 5x5 one by a
// vertical pass first, two rows at a time), and the arena size they need.
#include "image_proc/fen_image_proc_internal.h"
#include "image_proc/fen_image_proc_rank.h"
#include "image_proc/fen_image_proc_rank_frame.h"
#include "image_proc/fen_image_proc_rank_rows.h"

#include <type_traits>

#if defined(__AVX2__) && !defined(__aarch64__)
#include <immintrin.h>
#endif

extern "C" fen_Int64 fen_ImageProc_minBandBytes = fen_rank::kMinBandBytes;

namespace fen_rank {
namespace {

using fen_image::row;

// Band count ceiling of the parallel path: the arena size query covers this
// many bands whatever the executor's size.
constexpr fen_Int32 kMaxBands = 16;

// Samples a slot holds beyond a row (two spare samples).
constexpr fen_Int64 kSlotPad = 2;

// Vectors compared lane by lane like single samples, so that the vector and
// the scalar columns of a pass give the same bits.
template <class T>
struct Lanes;
template <>
struct Lanes<fen_Uint8> {
  using V = uint8x16_t;
  static constexpr fen_Int32 kLanes = 16;
  static V load(const fen_Uint8 *p) { return vld1q_u8(p); }
  static void store(fen_Uint8 *p, V v) { vst1q_u8(p, v); }
};
template <>
struct Lanes<fen_Float32> {
  using V = SelectF32;
  static constexpr fen_Int32 kLanes = 4;
  static V load(const fen_Float32 *p) { return {vld1q_f32(p)}; }
  static void store(fen_Float32 *p, V v) { vst1q_f32(p, v.v); }
};

// M(...M(M(at(0), at(1)), at(2))..., at(n - 1)): the operands in row or
// column order.
template <class Op, int N, class At>
inline auto chain(At at) {
  auto v = at(0);
  for (int i = 1; i < N; ++i) v = Op::pick(v, at(i));
  return v;
}

// h[x] = the chain over s[x - R] .. s[x + R], columns clamped to the row.
// Columns whose window lies inside the row go by vectors; the last block
// may overlap the one before it (it rewrites the same values).
template <class Op, int R, class T>
void horizontal(T *h, const T *s, fen_Int32 W) {
  using L = Lanes<T>;
  constexpr fen_Int32 N = L::kLanes;
  auto scalar = [&](fen_Int32 x) {
    h[x] = chain<Op, 2 * R + 1>([&](int i) {
      const fen_Int32 c = x - R + i;
      return s[c < 0 ? 0 : (c >= W ? W - 1 : c)];
    });
  };
  auto vector = [&](fen_Int32 x) { L::store(h + x, chain<Op, 2 * R + 1>([&](int i) { return L::load(s + x - R + i); })); };
  const fen_Int32 inner_end = W - R;  // columns R .. W-R-1 need no clamping
  fen_Int32 x = 0;
  for (; x < R && x < W; ++x) scalar(x);
  if (inner_end - R >= N) {
    for (; x + N <= inner_end; x += N) vector(x);
    if (x < inner_end) vector(inner_end - N);
    x = inner_end;
  }
  for (; x < W; ++x) scalar(x);
}

// out[x] = the chain over the slots of the window rows, top to bottom.
template <class Op, int K, class T>
void vertical(T *out, const T *const *win, fen_Int32 W) {
  using L = Lanes<T>;
  constexpr fen_Int32 N = L::kLanes;
  fen_Int32 x = 0;
  if (W >= N) {
    for (; x + N <= W; x += N) L::store(out + x, chain<Op, K>([&](int k) { return L::load(win[k] + x); }));
    if (x < W) L::store(out + W - N, chain<Op, K>([&](int k) { return L::load(win[k] + W - N); }));
    x = W;
  }
  for (; x < W; ++x) out[x] = chain<Op, K>([&](int k) { return win[k][x]; });
}

// Byte vectors of the separable 5x5 pass: the 16 lanes of the device, 32
// where the host has AVX2 (the same bits: a byte maximum in any order).
#if defined(__AVX2__) && !defined(__aarch64__)
struct Bytes32 {
  __m256i v;
};
inline Bytes32 lo(Bytes32 a, Bytes32 b) { return {_mm256_min_epu8(a.v, b.v)}; }
inline Bytes32 hi(Bytes32 a, Bytes32 b) { return {_mm256_max_epu8(a.v, b.v)}; }
struct WideBytes {
  using V = Bytes32;
  static constexpr fen_Int32 kLanes = 32;
  static V load(const fen_Uint8 *p) { return {_mm256_loadu_si256((const __m256i *)p)}; }
  static void store(fen_Uint8 *p, V v) { _mm256_storeu_si256((__m256i *)p, v.v); }
};
#else
using WideBytes = Lanes<fen_Uint8>;
#endif

// Calls at(x) for blocks of N columns covering 0 .. W-1 (W >= N), the last
// block ending at W - 1 (it may rewrite columns of the one before with the
// same values).
template <fen_Int32 N, class At>
inline void blocksOf(fen_Int32 W, At at) {
  fen_Int32 x = 0;
  for (; x + N <= W; x += N) at(x);
  if (x < W) at(W - N);
}

// Byte rows top .. end-1, 5x5: two output rows at a time, the extreme of
// their four shared source rows taken once and then of the row above
// (below) into one of two row buffers of W + 4 bytes (`slots`) whose two
// bytes on each side repeat the row's ends, then each output row the
// extreme of five neighbouring bytes of its buffer. Every window is clamped
// to the image as the ring's. In place (the destination's rows are the
// source's; from row 0) the two rows a pair overwrites are kept in two
// more rows of `slots` after their vertical pass, for the next pair's.
template <class Op>
void separable5(const fen_Image &dst, const void *src, fen_Int32 pitch, fen_Int32 H, fen_Int32 W, fen_Int32 top,
                fen_Int32 end, fen_Uint8 *slots) {
  using L = WideBytes;
  constexpr fen_Int32 N = L::kLanes;
  auto clampRow = [&](fen_Int32 r) { return r < 0 ? 0 : (r >= H ? H - 1 : r); };
  fen_Uint8 *v[2] = {slots + 2, slots + 2 + (W + 4)}, *kept[2] = {slots + 2 * (W + 4), slots + 3 * W + 8};
  const bool in_place = dst.p_dat == src;
  for (fen_Int32 y = top; y < end; y += 2) {
    const fen_Uint8 *r[6];
    for (int k = 0; k < 6; ++k) {
      const fen_Int32 sy = clampRow(y - 2 + k);
      r[k] = in_place && sy < y ? kept[(sy - top) & 1] : row<fen_Uint8>(src, pitch, sy);
    }
    const int n = y + 1 < end ? 2 : 1;
    blocksOf<N>(W, [&](fen_Int32 x) {
      const auto shared = Op::pick(Op::pick(L::load(r[1] + x), L::load(r[2] + x)),
                                   Op::pick(L::load(r[3] + x), L::load(r[4] + x)));
      L::store(v[0] + x, Op::pick(shared, L::load(r[0] + x)));
      L::store(v[1] + x, Op::pick(shared, L::load(r[5] + x)));
    });
    if (in_place)
      for (int i = 0; i < n; ++i) memcpy(kept[(y + i - top) & 1], row<fen_Uint8>(src, pitch, y + i), (size_t)W);
    for (int i = 0; i < n; ++i) {
      fen_Uint8 *b = v[i], *out = row<fen_Uint8>(dst.p_dat, dst.pitch, y + i);
      b[-2] = b[-1] = b[0];
      b[W] = b[W + 1] = b[W - 1];
      blocksOf<N>(W, [&](fen_Int32 x) {
        L::store(out + x, Op::pick(Op::pick(Op::pick(L::load(b + x - 2), L::load(b + x - 1)),
                                            Op::pick(L::load(b + x), L::load(b + x + 1))),
                                   L::load(b + x + 2)));
      });
    }
  }
}

// Destination rows top .. end-1 from source rows of H rows (plane `src`,
// `pitch` bytes apart) through the ring `slots` of 2R + 1 rows of W + 2
// samples: image row r is filtered horizontally into slot r mod (2R + 1)
// before the first output row that needs it, and output row y is written
// once row y + R has been read, so a destination that shares the source's
// rows gets the same result.
template <class Op, int R, class T>
void bandRows(const fen_Image &dst, const void *src, fen_Int32 pitch, fen_Int32 H, fen_Int32 W, fen_Int32 top,
              fen_Int32 end, T *slots) {
  constexpr int K = 2 * R + 1;
  auto slot = [&](fen_Int32 r) { return slots + (r % K) * ((fen_Int64)W + kSlotPad) + 1; };
  auto fill = [&](fen_Int32 r) { horizontal<Op, R>(slot(r), row<T>(src, pitch, r), W); };
  auto clampRow = [&](fen_Int32 r) { return r < 0 ? 0 : (r >= H ? H - 1 : r); };
  if (top >= end) return;
  if constexpr (R == 1 && std::is_same<T, fen_Uint8>::value) {
    // Bytes give the same maximum (minimum) in any order, so a destination
    // apart from the source takes the 3x3 family's row kernel, whose column
    // folds serve three outputs and skip the ring.
    if (dst.p_dat != src) {
      for (fen_Int32 y = top; y < end; ++y)
        filterRow<Op, LayoutU8>(row<T>(dst.p_dat, dst.pitch, y), row<T>(src, pitch, clampRow(y - 1)),
                                row<T>(src, pitch, y), row<T>(src, pitch, clampRow(y + 1)), W);
      return;
    }
  }
  if constexpr (R == 2 && std::is_same<T, fen_Uint8>::value) {
    // Rows of a vector or more take the separable pass, whose row buffers
    // (two, in place four) fit in the ring.
    if (W >= WideBytes::kLanes) {
      separable5<Op>(dst, src, pitch, H, W, top, end, slots);
      return;
    }
  }
  for (fen_Int32 r = clampRow(top - R); r < top + R && r < H; ++r) fill(r);
  for (fen_Int32 y = top; y < end; ++y) {
    if (y + R < H) fill(y + R);
    const T *win[K];
    for (int k = 0; k < K; ++k) win[k] = slot(clampRow(y - R + k));
    vertical<Op, K>(row<T>(dst.p_dat, dst.pitch, y), win, W);
  }
}

// The record of one band of the parallel path: rows top .. bottom
// (inclusive) and columns left .. right of dst from the source or, in
// place, its shared copy, through the band's own three slots in `work`.
struct filter_rank_band_arg {
  fen_Image *dst;
  fen_Int32 left, top, right, bottom;
  void *work;
  fen_Image *copy;
};

template <class Op, class T>
fen_Int32 bandOf(const filter_rank_band_arg &a) {
  fen_Image d = *a.dst;
  d.p_dat = row<T>(d.p_dat, d.pitch, 0) + a.left;
  bandRows<Op, 1, T>(d, a.copy->p_dat, a.copy->pitch, a.copy->height, a.right - a.left + 1, a.top, a.bottom + 1,
                     (T *)a.work);
  return FEN_OK;
}

// filter_rank_max3x3_band and filter_rank_min3x3_band: the band task on the
// executor's copy of a record; the sample type follows the destination.
template <class Op>
fen_Int32 filterRankBand(void *arg) {
  const filter_rank_band_arg &a = *(const filter_rank_band_arg *)arg;
  return a.dst->format == FEN_IMAGE_FORMAT_FLOAT ? bandOf<Op, fen_Float32>(a) : bandOf<Op, fen_Uint8>(a);
}

// Sample bytes of the (destination, source) pair; 0 for a pair not served.
fen_Int32 sampleBytes(fen_Int32 dst, fen_Int32 src) {
  if (dst == FEN_IMAGE_FORMAT_FLOAT) return src == FEN_IMAGE_FORMAT_FLOAT ? 4 : 0;
  if (dst != FEN_IMAGE_FORMAT_UINT8) return 0;
  return src == FEN_IMAGE_FORMAT_UINT8 || fen_ip::isSemiplanar420(src) ? 1 : 0;
}

// Bytes of the ring of one band (or of the serial path) of rank radius R.
fen_Int64 ringBytes(int R, fen_Int32 W, fen_Int32 bytes) { return (2 * R + 1) * ((fen_Int64)W + kSlotPad) * bytes; }

// Bands of the 3x3 filters: as many as repay their fork and join (at most
// kMaxBands, whatever the height); 1 runs serially.
fen_Int32 bandCount(const fen_ImageProc *self, fen_Int32 H, fen_Int64 row_bytes) {
  return self->p_executor
             ? bandsWorthForking(fen_ip::workerCount(self), H, row_bytes, 1, fen_ImageProc_minBandBytes, kMaxBands)
             : 1;
}

// Serially: one ring, rows 0 .. H-1 straight from the source.
template <class Op, int R, class T>
fen_Result serial(fen_ImageProc *self, fen_Image *dst, fen_Image *src) {
  const fen_Int32 W = src->width, H = src->height;
  T *ring = (T *)fen_ip::arenaAlloc(self, ringBytes(R, W, sizeof(T)));
  FEN_REQUIRE(ring, FEN_ERROR_MALLOC);
  bandRows<Op, R, T>(*dst, src->p_dat, src->pitch, H, W, 0, H, ring);
  return fen_ip::arenaFree(self, ring);
}

// In bands on the executor: in place the source's samples are copied first
// (so no band reads a row another band has written; out of place the bands
// read the source itself), then band k of n takes rows
// k q .. k q + q - 1 (q = H / n), the last band the rest. Every forked band
// is joined before the copy and the rings are released.
template <class Op, class T>
fen_Result parallel(fen_ImageProc *self, fen_Image *dst, fen_Image *src) {
  fen_Result ret = FEN_OK;
  const fen_Int32 W = src->width, H = src->height, n = bandCount(self, H, (fen_Int64)W * sizeof(T)), q = H / n;
  const fen_Int64 ring = ringBytes(1, W, sizeof(T));
  filter_rank_band_arg rec[kMaxBands];
  fen_Uint8 *rings = nullptr;
  fen_Image copy;
  fen_Image *from = src;
  FEN_CHECK(ret, fen_construct_Image(&copy, self->p_env), L_return);
  if (dst->p_dat == src->p_dat) {
    FEN_CHECK(ret, fen_Image_init(&copy, W, H, nullptr, dst->format), L_exit);
    for (fen_Int32 y = 0; y < H; ++y)
      memcpy(row<fen_Uint8>(copy.p_dat, copy.pitch, y), row<fen_Uint8>(src->p_dat, src->pitch, y), (size_t)W * sizeof(T));
    from = &copy;
  }
  FEN_CHECK_VALUE(ret, (rings = (fen_Uint8 *)fen_ip::arenaAlloc(self, ring * n)) != nullptr, FEN_ERROR_MALLOC, L_exit);
  for (fen_Int32 k = 0; k < n; ++k) {
    rec[k] = {dst, 0, k * q, W - 1, k == n - 1 ? H - 1 : k * q + q - 1, rings + ring * k, from};
    const fen_Result r = fen_ParallelExecutor_fork(self->p_executor, filterRankBand<Op>, &rec[k], (fen_Int32)sizeof rec[k]);
    if (r != FEN_OK) {
      ret |= r;
      break;
    }
  }
  ret |= fen_ParallelExecutor_join(self->p_executor);
L_exit:
  ret |= fen_ip::arenaFree(self, rings);
  ret |= fen_destruct_Image(&copy);
L_return:
  return ret;
}

// The checks shared by the three filters, then the serial or banded path.
template <class Op, int R>
fen_Result entry(fen_ImageProc *self, fen_Image *dst, fen_Image *src) {
  FEN_REQUIRE(self && dst && src, FEN_ERROR_PARAM);
  const fen_Int32 bytes = sampleBytes(dst->format, src->format);
  FEN_REQUIRE(bytes != 0, FEN_ERROR_PARAM);
  const fen_Int32 W = src->width, H = src->height;
  FEN_REQUIRE(W >= 1 && H >= 1 && dst->width == W && dst->height == H, FEN_ERROR_PARAM);
  FEN_REQUIRE(fen_ip::holds(src, W, H, bytes) && fen_ip::holds(dst, W, H, bytes), FEN_ERROR_PARAM);
  const fen_Int64 row_bytes = (fen_Int64)W * bytes;
  FEN_REQUIRE(fen_ip::samePlaneOrApart(dst, row_bytes, src, row_bytes), FEN_ERROR_PARAM);
  // An executor of fewer than two workers (one constructed but never
  // initialised has none), or a frame whose bands would not repay their
  // fork and join, runs serially, as the 3x3 family's does.
  const bool banded = R == 1 && bandCount(self, H, row_bytes) >= 2;
  if (bytes == 4)
    return banded ? parallel<Op, fen_Float32>(self, dst, src) : serial<Op, R, fen_Float32>(self, dst, src);
  return banded ? parallel<Op, fen_Uint8>(self, dst, src) : serial<Op, R, fen_Uint8>(self, dst, src);
}

}  // namespace
}  // namespace fen_rank

fen_Result fen_ImageProc_filterRankMax3x3(fen_ImageProc *self, fen_Image *dst, fen_Image *src) {
  return fen_rank::entry<fen_rank::Max, 1>(self, dst, src);
}

fen_Result fen_ImageProc_filterRankMin3x3(fen_ImageProc *self, fen_Image *dst, fen_Image *src) {
  return fen_rank::entry<fen_rank::Min, 1>(self, dst, src);
}

fen_Result fen_ImageProc_filterRankMax5x5(fen_ImageProc *self, fen_Image *dst, fen_Image *src) {
  return fen_rank::entry<fen_rank::Max, 2>(self, dst, src);
}

// The larger of an image of the format plus 64 and what the filters take
// from the arena for a source of that format: the serial 5x5 ring, or the
// sample copy with the rings of kMaxBands bands, each block with its tags.
fen_Int32 fen_ImageProc_filterRank_getBufferSize(fen_Int32 width, fen_Int32 height, fen_Int32 format) {
  using namespace fen_rank;
  const fen_Int64 plain = (fen_Int64)fen_Image_getSize(width, height, format, 0) + 64;
  const fen_Int32 dst = format == FEN_IMAGE_FORMAT_FLOAT ? format : FEN_IMAGE_FORMAT_UINT8;
  const fen_Int32 bytes = sampleBytes(dst, format);
  if (bytes == 0 || width < 1 || height < 1) return (fen_Int32)plain;
  auto block = [](fen_Int64 n) { return n > 0xFFFFFFF0 ? ((fen_Int64)1 << 33) : (fen_Int64)fen_Heap2_getBlockSize((fen_Uint32)n); };
  const fen_Int64 copy = fen_Image_getSize(width, height, dst, 0);
  const fen_Int64 parallel = block(copy) + block(ringBytes(1, width, bytes) * kMaxBands);
  const fen_Int64 serial5 = block(ringBytes(2, width, bytes));
  fen_Int64 need = parallel > serial5 ? parallel : serial5;
  if (need < plain) need = plain;
  return copy == 0 || need > INT32_MAX ? 0 : (fen_Int32)need;
}
