// The ImageProc side of the 3x3 rank filters: the format dispatch shared by
// the four entries, the fork/join executor adapter and the entry template.
// Each entry is one instantiation of entry<Op>; its per-layout drivers
// (filter_<op>_<layout>) are Driver<Op, LayoutId>::run, their band tasks
// (filter_<op>_<layout>_band and _inplace_band) ForkJoin::task of
// bandOutOfPlace<Op, Layout> and bandInPlace<Op, Layout>. Another layout is
// one LayoutId, one Layout type in the driver table and its routes.
// Internal.
#pragma once

#include <array>
#include <tuple>
#include <utility>

#include "image_proc/fen_image_proc_internal.h"
#include "image_proc/fen_image_proc_rank.h"
#include "image_proc/fen_image_proc_rank_frame.h"

namespace fen_rank {

// ---- Fork/join on the object's fen_ParallelExecutor ---------------------------

// Bands on the executor: one per task slot (Pel back end) or per place of
// the wait queue, for images of 256 rows and more, as many as repay their
// fork and join (bandsWorthForking). Each forked task gets
// the context's address (an 8-byte block) and claims the next band from
// the shared counter, so which task filters which band does not depend on
// the order in which they start.
struct ForkJoin {
  const fen_ImageProc *self;

  fen_Int32 bands(fen_Int32 H, fen_Int64 row_bytes) const {
    return self->p_executor ? bandsWorthForking(fen_ip::workerCount(self), H, row_bytes, kMinBandedRows,
                                                fen_ImageProc_minBandBytes, INT32_MAX)
                            : 1;
  }

  template <BandBody Body>
  static fen_Int32 task(void *arg) {
    fen_ImageProcBandContext *cx = *(fen_ImageProcBandContext **)arg;
    const fen_Int32 k = __atomic_fetch_add(&cx->next_band, 1, __ATOMIC_ACQ_REL);
    return (fen_Int32)Body(*cx, k);
  }

  // A failed step of the frame, named as the frame's code has it.
  void report(Step step, fen_Result r) const {
    static constexpr const char *kTexts[(int)Step::kNumSteps] = {
        "fen_Image_init(&buf, W, 2 * den, nullptr, dst->format)",
        "fen_Image_init(&tmp, W, 3 * den, nullptr, src->format)",
        "bandInPlace<Op, L>(cx, 0)",
        "fen_Image_recycle(&buf)",
        "fen_Image_recycle(&tmp)",
    };
    fen_check_reportFailed(__FILE__, __LINE__, "fen_rank::filter", kTexts[(int)step], r, "L_exit");
  }

  // Forks den tasks; the first fork that does not return 0 ends the
  // forking. The tasks already forked are always joined before the caller
  // may release what they use.
  template <BandBody Body>
  fen_Result run(fen_ImageProcBandContext *cx) const {
    fen_Result ret = FEN_OK;
    __atomic_store_n(&cx->next_band, 0, __ATOMIC_RELEASE);
    for (fen_Int32 i = 0; i < cx->den; ++i) {
      const fen_Result r = fen_ParallelExecutor_fork(self->p_executor, task<Body>, &cx, (fen_Int32)sizeof cx);
      if (r != FEN_OK) {
        ret |= r;
        break;
      }
    }
    return ret | fen_ParallelExecutor_join(self->p_executor);
  }
};

// ---- Format dispatch -------------------------------------------------------------

enum LayoutId {
  kRgb888, kU8, kYcyc, kCycy, kYcc, kCyc, kCcy, kU8Ycyc, kU8Cycy, kU8Ycc, kU8Cyc, kU8Ccy, kU16, kI32, kF32,
  kNumLayouts
};

// Key of a pair: source format | destination format << 8.
constexpr fen_Int32 key(fen_Int32 src, fen_Int32 dst) { return src | dst << 8; }

// The pairs by source format: the layout in place (the same format and
// plane 0 on both sides) and, out of place, the destination format and its
// layout.
struct Route {
  fen_Int32 src;
  LayoutId in_place;
  fen_Int32 dst;
  LayoutId out_of_place;
};
#define FEN_RANK_ROUTE_(f, in_place, dst, out_of_place) \
  {FEN_IMAGE_FORMAT_##f, in_place, FEN_IMAGE_FORMAT_##dst, out_of_place}
constexpr Route kRoutes[] = {
    FEN_RANK_ROUTE_(RGB888, kRgb888, RGB888, kRgb888),
    FEN_RANK_ROUTE_(UINT8, kU8, UINT8, kU8),
    FEN_RANK_ROUTE_(YUV422_PLANAR, kU8, UINT8, kU8),
    FEN_RANK_ROUTE_(YUV422_SEMIPLANAR, kU8, UINT8, kU8),
    FEN_RANK_ROUTE_(YVU422_SEMIPLANAR, kU8, UINT8, kU8),
    FEN_RANK_ROUTE_(YUV420_PLANAR, kU8, UINT8, kU8),
    FEN_RANK_ROUTE_(YUV420_SEMIPLANAR, kU8, UINT8, kU8),
    FEN_RANK_ROUTE_(YVU420_SEMIPLANAR, kU8, UINT8, kU8),
    FEN_RANK_ROUTE_(YUV444_PLANAR, kU8, UINT8, kU8),
    FEN_RANK_ROUTE_(YUV422_YUYV, kYcyc, UINT8, kU8Ycyc),
    FEN_RANK_ROUTE_(YUV422_YVYU, kYcyc, UINT8, kU8Ycyc),
    FEN_RANK_ROUTE_(YUV422_UYVY, kCycy, UINT8, kU8Cycy),
    FEN_RANK_ROUTE_(YUV422_VYUY, kCycy, UINT8, kU8Cycy),
    FEN_RANK_ROUTE_(YUV444_YUV, kYcc, UINT8, kU8Ycc),
    FEN_RANK_ROUTE_(YUV444_YVU, kYcc, UINT8, kU8Ycc),
    FEN_RANK_ROUTE_(YUV444_UYV, kCyc, UINT8, kU8Cyc),
    FEN_RANK_ROUTE_(YUV444_VYU, kCyc, UINT8, kU8Cyc),
    FEN_RANK_ROUTE_(YUV444_UVY, kCcy, UINT8, kU8Ccy),
    FEN_RANK_ROUTE_(YUV444_VUY, kCcy, UINT8, kU8Ccy),
    FEN_RANK_ROUTE_(UINT16, kU16, UINT16, kU16),
    FEN_RANK_ROUTE_(INT32, kI32, INT32, kI32),
    FEN_RANK_ROUTE_(FLOAT, kF32, FLOAT, kF32),
};
#undef FEN_RANK_ROUTE_

// The layout of a pair, or kNumLayouts when it is not listed. The pair's
// key, source format | destination format << 8, is compared whole.
inline LayoutId route(const fen_Image *dst, const fen_Image *src) {
  const bool in_place = dst->p_dat == src->p_dat;
  const fen_Int32 k = key(src->format, dst->format);
  for (const Route &r : kRoutes)
    if (k == key(r.src, in_place ? r.src : r.dst)) return in_place ? r.in_place : r.out_of_place;
  return kNumLayouts;
}

// ---- Drivers and entry ----------------------------------------------------------

// The checks of every driver, whatever its executor: refuses planes that do
// not hold the rows, separate images whose planes overlap, and one plane at
// two pitches (either would have rows read after they were written), then
// runs the frame on exec with the scratch images from env.
template <class Op, class L, class Exec>
fen_Result checkedFilter(Exec &exec, fen_Env *env, fen_Image *dst, fen_Image *src) {
  using T = typename L::T;
  const fen_Int32 W = dst->width, H = dst->height;
  const fen_Int64 src_bytes = (fen_Int64)W * L::kSrcPixelBytes, dst_bytes = (fen_Int64)W * sizeof(T) * L::kDstStep;
  FEN_REQUIRE(fen_ip::holds(src, W, H, L::kSrcPixelBytes), FEN_ERROR_PARAM);
  FEN_REQUIRE(fen_ip::holds(dst, W, H, (fen_Int32)(sizeof(T) * L::kDstStep)), FEN_ERROR_PARAM);
  FEN_REQUIRE(fen_ip::samePlaneOrApart(dst, dst_bytes, src, src_bytes), FEN_ERROR_PARAM);
  return filter<Op, L>(exec, env, dst, src);
}

// The layout types in LayoutId order.
using Layouts = std::tuple<LayoutRgb888, LayoutU8, LayoutYcyc, LayoutCycy, LayoutYcc, LayoutCyc, LayoutCcy,
                           LayoutU8Ycyc, LayoutU8Cycy, LayoutU8Ycc, LayoutU8Cyc, LayoutU8Ccy, LayoutU16, LayoutI32,
                           LayoutF32>;
static_assert(std::tuple_size_v<Layouts> == kNumLayouts, "one layout type per LayoutId");
template <LayoutId id>
using LayoutOf = std::tuple_element_t<id, Layouts>;

// The drivers of an operation in LayoutId order, D<Op, id>::run each.
template <template <class, LayoutId> class D, class Op, size_t... I>
constexpr auto driverTable(std::index_sequence<I...>) {
  return std::array{&D<Op, (LayoutId)I>::run...};
}

// The driver of a layout on the object's executor.
template <class Op, LayoutId id>
struct Driver {
  static fen_Result run(fen_ImageProc *self, fen_Image *dst, fen_Image *src) {
    ForkJoin exec{self};
    return checkedFilter<Op, LayoutOf<id>>(exec, self->p_env, dst, src);
  }
};
template <class Op>
constexpr auto kDrivers = driverTable<Driver, Op>(std::make_index_sequence<kNumLayouts>());

// The checks shared by the four entries, then the pair's driver.
template <class Op>
fen_Result entry(fen_ImageProc *self, fen_Image *dst, fen_Image *src) {
  FEN_REQUIRE(dst && src && self, FEN_ERROR_PARAM);
  FEN_REQUIRE(dst->width >= 1 && dst->height >= 1, FEN_ERROR_UNSUPPORTED);
  FEN_REQUIRE(src->width == dst->width && src->height == dst->height, FEN_ERROR_UNSUPPORTED);
  const LayoutId layout = route(dst, src);
  FEN_REQUIRE(layout != kNumLayouts, FEN_ERROR_UNSUPPORTED);
  return kDrivers<Op>[layout](self, dst, src);
}

}  // namespace fen_rank
