// Average shrink: area averaging by repeated exact halvings and one weighted
// step (fen_image_proc2_average_shrink_impl.h), for one-plane images and,
// plane by plane, 4:2:0 YUV. The face library keeps its older form, which
// halves by resizing and finishes with one weighted step.
#include "image_proc2/fen_image_proc2.h"

#include "image_proc/fen_image_proc_internal.h"
#include "image_proc2/fen_image_proc2_average_shrink_impl.h"
#include "image_proc2/fen_image_proc2_build.h"

using namespace fen_ip2;
using namespace fen_ip2::shrink;

namespace {

// Per-type routine of each one-plane format.
struct TypeCase {
  fen_Int32 format;
  fen_Result (*shrink)(fen_ImageProc2 *, fen_Image *, fen_Image *);
  fen_Result (*horizontal)(fen_ImageProc2 *, const fen_Image *, const fen_Image *, fen_Int32);
  fen_Result (*vertical)(fen_ImageProc2 *, const fen_Image *, const fen_Image *, fen_Int32);
  fen_Int32 bytes_per_pixel;
};
template <class E>
constexpr TypeCase typeCase(fen_Int32 format) {
  return TypeCase{format, _shrink<E>, runPass<E, Pass::kHorizontal>, runPass<E, Pass::kVertical>,
                  (fen_Int32)sizeof(typename E::S) * E::C};
}
const TypeCase kTypes[] = {
    typeCase<ElemU8>(FEN_IMAGE_FORMAT_UINT8),
    typeCase<ElemU16>(FEN_IMAGE_FORMAT_UINT16),
    typeCase<ElemI32>(FEN_IMAGE_FORMAT_INT32),
    typeCase<ElemU88>(FEN_IMAGE_FORMAT_UINT88),
};
const TypeCase *typeOf(fen_Int32 format) {
  for (const TypeCase &t : kTypes)
    if (t.format == format) return &t;
  return nullptr;
}

bool isYuv420(fen_Int32 f) {
  return f == FEN_IMAGE_FORMAT_YUV420_PLANAR || f == FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR ||
         f == FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR;
}

// Plane views of a 4:2:0 image, in processing order.
using ViewFn = fen_Result (*)(fen_Image *, const fen_Image *, fen_Int32, fen_Int32, fen_Int32, fen_Int32);
struct PlaneViews {
  ViewFn views[3];
  fen_Int32 count;
};
PlaneViews viewsOf(fen_Int32 format) {
  if (format == FEN_IMAGE_FORMAT_YUV420_PLANAR)
    return PlaneViews{{fen_Image_initSubImageY, fen_Image_initSubImageU, fen_Image_initSubImageV}, 3};
  return PlaneViews{{fen_Image_initSubImageY, fen_Image_initSubImageUV, nullptr}, 2};
}

// Runs fn on each plane pair of a 4:2:0 pair of images (views on p_env),
// once check has passed every pair: a refused plane leaves the planes
// before it unwritten.
template <class Check, class Fn>
fen_Result forEachPlane(fen_ImageProc2 *self, fen_Image *p_dimg, fen_Image *p_simg, Check check, Fn fn) {
  fen_Result ret = FEN_OK;
  fen_Image simg[3], dimg[3];
  const PlaneViews pv = viewsOf(p_dimg->format);
  fen_Int32 made = 0;
  for (; made < pv.count; ++made) {
    ret |= fen_construct_Image(&simg[made], self->p_env);
    ret |= fen_construct_Image(&dimg[made], self->p_env);
    if (ret != FEN_OK) goto L_exit;
  }
  for (fen_Int32 i = 0; i < pv.count; ++i) {
    FEN_CHECK(ret, pv.views[i](&simg[i], p_simg, 0, 0, p_simg->width, p_simg->height), L_exit);
    FEN_CHECK(ret, pv.views[i](&dimg[i], p_dimg, 0, 0, p_dimg->width, p_dimg->height), L_exit);
    FEN_CHECK(ret, check(&dimg[i], &simg[i]), L_exit);
  }
  for (fen_Int32 i = 0; i < pv.count && ret == FEN_OK; ++i) ret |= fn(&dimg[i], &simg[i]);
L_exit:
  for (fen_Int32 i = 0; i < made; ++i) ret |= fen_destruct_Image(&dimg[i]) | fen_destruct_Image(&simg[i]);
  return ret;
}
bool laterPlanesOfApart(const fen_Image *d, const fen_Image *s) {
  const fen_Uint32 planes = d->format == FEN_IMAGE_FORMAT_YUV420_PLANAR ? 7 : 3;
  return fen_ip::laterPlanesApart(d, d->width, d->height, s, s->width, s->height, planes);
}

#if !FEN_BUILD_IMAGE_PROC2_OLD_SHRINK
bool directPassApart(const fen_Image *d, const fen_Image *s, fen_Int32 bytes_per_pixel) {
  if (2 * (fen_Int64)d->width < s->width || 2 * (fen_Int64)d->height < s->height) return true;
  const fen_ip::PlaneBytes dp = fen_ip::elementsOf(d, bytes_per_pixel), sp = fen_ip::elementsOf(s, bytes_per_pixel);
  if (d->width == s->width && d->height == s->height) return fen_ip::sameOrApart(dp, sp);
  return fen_ip::disjoint(dp, sp);
}
#endif

bool planesUsable(const fen_Image *img) {
  const fen_Int32 bpp = fen_Image_getSize(img->width, 1, img->format, 4);
  if (!isYuv420(img->format)) return planeHolds(img, typeOf(img->format) ? bpp : 0);
  // Views refuse planes that are missing or too narrow.
  return true;
}

#if FEN_BUILD_IMAGE_PROC2_OLD_SHRINK
fen_Result noCheck(const fen_Image *, const fen_Image *) { return FEN_OK; }

// Half, rounded up, then down to even.
fen_Int32 halfEven(fen_Int32 x) { return ((x + 1) >> 1) & ~1; }

// The last weighted step of the older form: horizontal into an arena image of
// the destination's width, then vertical into the destination, plane by
// plane, as 5 x workers tasks.
fen_Result finishPasses(fen_ImageProc2 *self, fen_Image *p_dimg, fen_Image *p_cur) {
  fen_Result ret = FEN_OK;
  fen_Image mid;
  const fen_Int32 tasks = 5 * workers(self);
  auto pass = [&](fen_Image *d, fen_Image *m, fen_Image *s) -> fen_Result {
    const TypeCase *t = typeOf(d->format);
    if (!t) return FEN_OK;
    fen_Result r = t->horizontal(self, m, s, tasks);
    if (r == FEN_OK) r = t->vertical(self, d, m, tasks);
    return r;
  };
  FEN_CHECK(ret, fen_construct_Image(&mid, self->p_env), L_epilogue);
  FEN_CHECK(ret, fen_Image_init(&mid, p_dimg->width, p_cur->height, NULL, p_dimg->format), L_exit);
  if (isYuv420(p_dimg->format)) {
    // Planes of the intermediate image pair up with the same views.
    fen_Image mv;
    FEN_CHECK(ret, fen_construct_Image(&mv, self->p_env), L_exit);
    {
      const PlaneViews pv = viewsOf(p_dimg->format);
      fen_Int32 i = 0;
      ret |= forEachPlane(self, &mid, p_cur, noCheck, [&](fen_Image *m, fen_Image *s) {
        fen_Result r = pv.views[i](&mv, p_dimg, 0, 0, p_dimg->width, p_dimg->height);
        ++i;
        return r != FEN_OK ? r : pass(&mv, m, s);
      });
    }
    ret |= fen_destruct_Image(&mv);
  } else {
    FEN_CHECK(ret, pass(p_dimg, &mid, p_cur), L_exit);
  }
L_exit:
  FEN_CHECK(ret, fen_Image_recycle(&mid), L_epilogue);
L_epilogue:
  return ret;
}

fen_Result olderShrink(fen_ImageProc2 *self, fen_Image *p_dimg, fen_Image *p_simg) {
  fen_Result ret = FEN_OK;
  fen_Image alt[2];
  fen_Image *cur = p_simg;
  fen_Int32 next = 0;
  const fen_Int32 wd = p_dimg->width, hd = p_dimg->height;
  if (halfEven(p_simg->width) == wd && halfEven(p_simg->height) == hd)
    return fen_ImageProc2_resizeImage(self, p_dimg, p_simg);
  FEN_CHECK(ret, fen_construct_Image(&alt[0], self->p_env), L_epilogue);
  FEN_CHECK(ret, fen_construct_Image(&alt[1], self->p_env), L_exit0);
  for (;;) {
    const fen_Int32 hw = halfEven(cur->width), hh = halfEven(cur->height);
    if (hw < wd && hh < hd) {
      FEN_CHECK(ret, finishPasses(self, p_dimg, cur), L_exit);
      break;
    }
    // A dimension whose half is already below the destination stops at the
    // destination's size: going below it would leave the last pass to
    // enlarge it, beyond what its box weights serve.
    const fen_Int32 nw = hw < wd ? wd : hw, nh = hh < hd ? hd : hh;
    if (nw == wd && nh == hd) {
      FEN_CHECK(ret, fen_ImageProc2_resizeImage(self, p_dimg, cur), L_exit);
      break;
    }
    FEN_CHECK(ret, fen_Image_init(&alt[next], nw, nh, NULL, p_dimg->format), L_exit);
    FEN_CHECK(ret, fen_ImageProc2_resizeImage(self, &alt[next], cur), L_exit);
    cur = &alt[next];
    next ^= 1;
  }
L_exit:
  ret |= fen_destruct_Image(&alt[1]);
L_exit0:
  ret |= fen_destruct_Image(&alt[0]);
L_epilogue:
  return ret;
}
#endif

// The checks of a call, before it writes: FEN_OK to run it (type null and
// not 4:2:0: nothing to do).
fen_Result shrinkRefusal(const fen_Image *p_dimg, const fen_Image *p_simg, const TypeCase *type) {
  fen_Result ret = FEN_OK;
  FEN_CHECK_COND(ret, p_dimg->format == p_simg->format, FEN_ERROR_PARAM, L_epilogue);
  if (!type && !isYuv420(p_dimg->format)) return FEN_OK;
  // Zero sizes would halve for ever; enlarging is outside the weights' range.
  FEN_CHECK_COND(ret, 0 < p_dimg->width && 0 < p_dimg->height, FEN_ERROR_PARAM, L_epilogue);
  FEN_CHECK_COND(ret, p_dimg->width <= p_simg->width && p_dimg->height <= p_simg->height, FEN_ERROR_PARAM,
                 L_epilogue);
  FEN_CHECK_COND(ret, planesUsable(p_dimg) && planesUsable(p_simg), FEN_ERROR_PARAM, L_epilogue);
  if (isYuv420(p_dimg->format))
    FEN_CHECK_COND(ret, (p_dimg->width & 1) == 0 && (p_dimg->height & 1) == 0, FEN_ERROR_UNSUPPORTED, L_epilogue);
  // Planes are shrunk one after the other: a written plane must stay off
  // the source planes still to be read and off the other written planes.
  if (isYuv420(p_dimg->format))
    FEN_CHECK_COND(ret, laterPlanesOfApart(p_dimg, p_simg), FEN_ERROR_UNSUPPORTED, L_epilogue);
#if !FEN_BUILD_IMAGE_PROC2_OLD_SHRINK
  // A first pass straight from source to destination reads source rows in
  // bands that other bands' output would reach (only equal sizes, row for
  // row, serve in place); a halving first reads the whole source into the
  // arena.
  if (type) FEN_CHECK_COND(ret, directPassApart(p_dimg, p_simg, type->bytes_per_pixel), FEN_ERROR_UNSUPPORTED, L_epilogue);
#else
  FEN_CHECK_COND(ret, p_dimg->width < p_simg->width && p_dimg->height < p_simg->height, FEN_ERROR_PARAM,
                 L_epilogue);
#endif
L_epilogue:
  return ret;
}

}  // namespace

fen_Result fen_ImageProc2_averageShrink(fen_ImageProc2 *self, fen_Image *p_dimg, fen_Image *p_simg) {
  fen_Result ret = FEN_OK;
  const TypeCase *type;
  if (!self || !p_dimg || !p_simg) return FEN_ERROR_PARAM;
  type = typeOf(p_dimg->format);
  FEN_CHECK(ret, shrinkRefusal(p_dimg, p_simg, type), L_epilogue);
  if (!type && !isYuv420(p_dimg->format)) return FEN_OK;
#if FEN_BUILD_IMAGE_PROC2_OLD_SHRINK
  FEN_CHECK(ret, olderShrink(self, p_dimg, p_simg), L_epilogue);
#else
  if (type) {
    FEN_CHECK(ret, type->shrink(self, p_dimg, p_simg), L_epilogue);
  } else {
    // Every plane's checks run before the first plane is written.
    FEN_CHECK(ret, forEachPlane(
                       self, p_dimg, p_simg,
                       [](const fen_Image *d, const fen_Image *s) { return shrinkRefusal(d, s, typeOf(d->format)); },
                       [&](fen_Image *d, fen_Image *s) { return fen_ImageProc2_averageShrink(self, d, s); }),
              L_epilogue);
  }
#endif
L_epilogue:
  return ret;
}
