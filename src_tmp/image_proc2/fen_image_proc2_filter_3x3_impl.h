// The ImageProc2 side of the 3x3 rank filters: the ImageProc rank-filter
// frame, layouts and routes (image_proc/fen_image_proc_rank_impl.h) run on
// the object's fen_Pel, with the diagnostics of the stabiliser build.
// Each entry is one instantiation of entry<Op>; its fifteen layout drivers
// (filter_3x3_<layout>) are Driver<Op, LayoutId>::run.
// Internal.
#pragma once

#include "image_proc/fen_image_proc_rank_impl.h"
#include "image_proc2/fen_image_proc2_internal.h"

namespace fen_ip2 {
namespace rank3x3 {

using fen_rank::BandBody;
using fen_rank::LayoutId;

// A layout's driver name and the entry's text of its call, as the
// diagnostics print them, in LayoutId order.
struct Names {
  const char *driver, *call;
};
#define FEN_RANK3X3_NAMES_(layout) {"filter_3x3_" #layout, "filter_3x3_" #layout "(self, p_dimg, p_simg)"}
constexpr Names kNames[fen_rank::kNumLayouts] = {
    FEN_RANK3X3_NAMES_(rgb888),  FEN_RANK3X3_NAMES_(u8),      FEN_RANK3X3_NAMES_(ycyc),
    FEN_RANK3X3_NAMES_(cycy),    FEN_RANK3X3_NAMES_(ycc),     FEN_RANK3X3_NAMES_(cyc),
    FEN_RANK3X3_NAMES_(ccy),     FEN_RANK3X3_NAMES_(u8_ycyc), FEN_RANK3X3_NAMES_(u8_cycy),
    FEN_RANK3X3_NAMES_(u8_ycc),  FEN_RANK3X3_NAMES_(u8_cyc),  FEN_RANK3X3_NAMES_(u8_ccy),
    FEN_RANK3X3_NAMES_(u16),     FEN_RANK3X3_NAMES_(i32),     FEN_RANK3X3_NAMES_(f32),
};
#undef FEN_RANK3X3_NAMES_

// The frame's executor on the object's pool: one band per worker (the frame
// keeps the count within the rows), every band one task index of one kernel
// run by fen_Pel_execute. The pool ORs the bands' results into its own; it
// returns, a time-out included, only once no band task runs, so the frame
// may release its scratch images and skips the copy-back of a failed run.
struct PelBands {
  const fen_ImageProc2 *self;
  const char *driver;  // name in the diagnostics

  fen_Int32 bands(fen_Int32, fen_Int64) const { return workers(self); }

  // The frame's failed steps with the texts of this library's reports.
  void report(fen_rank::Step step, fen_Result r) const {
    static constexpr const char *kTexts[(int)fen_rank::Step::kNumSteps] = {
        "fen_Image_init(&buf, w, 2 * den, NULL, dst->format)",
        "fen_Image_init(&tmp, w, 3 * den, NULL, src->format)",
        "MANGLE(filter_3x3_inplace_impl)(&context, 0, NULL)",
        "fen_Image_recycle(&buf)",
        "fen_Image_recycle(&tmp)",
    };
    report(kTexts[(int)step], r);
  }
  void report(const char *text, fen_Result r) const {
    fen_check_reportFailed(__FILE__, __LINE__, driver, text, r, "L_exit");
  }

  template <BandBody Body>
  static fen_Result task(void *arg, fen_Int32 k, const fen_PelContext *) {
    return Body(*(const fen_ImageProcBandContext *)arg, k);
  }

  template <BandBody Body>
  fen_Result run(fen_ImageProcBandContext *cx) const {
    static constexpr fen_PelKernel kKernel = fen_PelKernelFor<&task<Body>>();
    const fen_Result r = fen_Pel_execute(self->p_pel, &kKernel, cx, cx->den);
    if (FEN_IS_ERROR(r))
      report(cx->src ? "fen_Pel_execute(self->p_pel, MANGLE(filter_3x3_partial), &context, dst->height)"
                     : "fen_Pel_execute(self->p_pel, MANGLE(filter_3x3_inplace), &context, den)",
             r);
    return r;
  }
};

template <class Op, LayoutId id>
struct Driver {
  static fen_Result run(fen_ImageProc2 *self, fen_Image *dst, fen_Image *src) {
    PelBands exec{self, kNames[id].driver};
    return fen_rank::checkedFilter<Op, fen_rank::LayoutOf<id>>(exec, self->p_env, dst, src);
  }
};
template <class Op>
constexpr auto kDrivers = fen_rank::driverTable<Driver, Op>(std::make_index_sequence<fen_rank::kNumLayouts>());

// The entry of an operation: the five image checks in order (each reported
// as the entry's own, named `func` in source `file`), the route, then the
// pair's driver, whose error results are reported with its call. The
// reports name the entry's source file and line.
template <class Op>
fen_Result entry(fen_ImageProc2 *self, fen_Image *p_dimg, fen_Image *p_simg, const char *file, int line,
                 const char *func) {
  auto refuse = [&](const char *text, fen_Result code) {
    fen_check_reportFalse(file, line, func, text, "L_exit");
    return code;
  };
  if (!p_dimg) return refuse("p_dimg != 0", FEN_ERROR_PARAM);
  if (!p_simg) return refuse("p_simg != 0", FEN_ERROR_PARAM);
  if (!self) return refuse("self != 0", FEN_ERROR_PARAM);
  if (!(0 < p_dimg->width && 0 < p_dimg->height))
    return refuse("(0 < p_dimg->width) && (0 < p_dimg->height)", FEN_ERROR_UNSUPPORTED);
  if (p_dimg->width != p_simg->width) return refuse("(p_dimg->width == p_simg->width )", FEN_ERROR_UNSUPPORTED);
  if (p_dimg->height != p_simg->height) return refuse("(p_dimg->height == p_simg->height)", FEN_ERROR_UNSUPPORTED);
  const LayoutId layout = fen_rank::route(p_dimg, p_simg);
  if (layout == fen_rank::kNumLayouts) {
    fen_check_reportFailed(file, line, func, "FEN_ERROR_UNSUPPORTED", FEN_ERROR_UNSUPPORTED, "L_exit");
    return FEN_ERROR_UNSUPPORTED;
  }
  const fen_Result r = kDrivers<Op>[layout](self, p_dimg, p_simg);
  if (FEN_IS_ERROR(r)) fen_check_reportFailed(file, line, func, kNames[layout].call, r, "L_exit");
  return r;
}

}  // namespace rank3x3
}  // namespace fen_ip2
