// Rotation and mirroring between EXIF orientations, plane by plane, as
// kernels over 64-row bands of the source. Every destination pixel is a copy
// of one source pixel, bytes unchanged. The transposing rearrangements go
// through 64 x 64 tiles of 8 x 8 blocks (not in the face library, whose
// bands do the whole job with the same output).
#include "image_proc2/fen_image_proc2.h"

#include <string.h>

#include "image_proc/fen_image_proc_internal.h"
#include "image_proc2/fen_image_proc2_build.h"
#include "image_proc2/fen_image_proc2_internal.h"

using namespace fen_ip2;

namespace {

constexpr fen_Int32 BLOCK_SIZE = 64;

// rotation = T_dst after the inverse of T_src, by [dst - 1][src - 1].
const fen_Int32 kOrientationTable[8][8] = {
    {1, 2, 3, 4, 5, 8, 7, 6}, {2, 1, 4, 3, 8, 5, 6, 7}, {3, 4, 1, 2, 7, 6, 5, 8}, {4, 3, 2, 1, 6, 7, 8, 5},
    {5, 6, 7, 8, 1, 4, 3, 2}, {6, 5, 8, 7, 4, 1, 2, 3}, {7, 8, 5, 6, 3, 2, 1, 4}, {8, 7, 6, 5, 2, 3, 4, 1},
};

struct PlaneArg {
  fen_Image dst_image, src_image;
  fen_Int32 rotation;
};

template <int N>
struct Px {
  fen_Uint8 b[N];
};

// Destination position of source pixel (x, y) of a W x H plane.
inline void mapPixel(fen_Int32 code, fen_Int32 W, fen_Int32 H, fen_Int32 x, fen_Int32 y, fen_Int32 *dx,
                     fen_Int32 *dy) {
  switch (code) {
    case 1: *dx = x; *dy = y; break;
    case 2: *dx = W - 1 - x; *dy = y; break;
    case 3: *dx = W - 1 - x; *dy = H - 1 - y; break;
    case 4: *dx = x; *dy = H - 1 - y; break;
    case 5: *dx = y; *dy = x; break;
    case 6: *dx = y; *dy = W - 1 - x; break;
    case 7: *dx = H - 1 - y; *dy = W - 1 - x; break;
    default: *dx = H - 1 - y; *dy = x; break;
  }
}

// Band routine: source columns [x0, x1) of rows [y0, y1).
template <int N>
void bandRect(const PlaneArg &a, fen_Int32 x0, fen_Int32 x1, fen_Int32 y0, fen_Int32 y1) {
  using P = Px<N>;
  const fen_Image &s = a.src_image, &d = a.dst_image;
  const fen_Int32 W = s.width, H = s.height, code = a.rotation;
  for (fen_Int32 y = y0; y < y1; ++y) {
    const P *sr = row<P>(s.p_dat, s.pitch, y);
    if (code <= 4) {
      fen_Int32 dx, dy;
      mapPixel(code, W, H, 0, y, &dx, &dy);
      P *dr = row<P>(d.p_dat, d.pitch, dy);
      if (code == 1 || code == 4) {
        memcpy(dr + x0, sr + x0, (size_t)(x1 - x0) * N);
      } else {
        for (fen_Int32 x = x0; x < x1; ++x) dr[W - 1 - x] = sr[x];
      }
      continue;
    }
    for (fen_Int32 x = x0; x < x1; ++x) {
      fen_Int32 dx, dy;
      mapPixel(code, W, H, x, y, &dx, &dy);
      row<P>(d.p_dat, d.pitch, dy)[dx] = sr[x];
    }
  }
}

// Tile routine of the transposing codes: a 64 x 64 tile as 8 x 8 blocks,
// each read as eight source rows and written as eight destination rows.
template <int N>
void tile64(const PlaneArg &a, fen_Int32 x0, fen_Int32 y0) {
  using P = Px<N>;
  const fen_Image &s = a.src_image, &d = a.dst_image;
  const fen_Int32 W = s.width, H = s.height, code = a.rotation;
  for (fen_Int32 by = 0; by < BLOCK_SIZE; by += 8)
    for (fen_Int32 bx = 0; bx < BLOCK_SIZE; bx += 8) {
      P blk[8][8];
      for (int r = 0; r < 8; ++r) memcpy(blk[r], row<P>(s.p_dat, s.pitch, y0 + by + r) + x0 + bx, sizeof blk[r]);
      for (int c = 0; c < 8; ++c) {
        // Source column x0 + bx + c becomes one destination row.
        fen_Int32 dx, dy;
        mapPixel(code, W, H, x0 + bx + c, y0 + by, &dx, &dy);
        P *dr = row<P>(d.p_dat, d.pitch, dy);
        const bool reversed = code == 7 || code == 8;  // source row y goes to column H-1-y
        for (int r = 0; r < 8; ++r) dr[reversed ? dx - r : dx + r] = blk[r][c];
      }
    }
}

template <int N>
fen_Result bandTasks(void *varg, fen_Int32 first, fen_Int32 end, const fen_PelContext *) {
  const PlaneArg &a = *(const PlaneArg *)varg;
  const fen_Int32 W = a.src_image.width, H = a.src_image.height;
  for (fen_Int32 k = first; k < end; ++k) {
    const fen_Int32 y0 = k * BLOCK_SIZE, y1 = y0 + BLOCK_SIZE < H ? y0 + BLOCK_SIZE : H;
    fen_Int32 x = 0;
    if (FEN_BUILD_IMAGE_PROC2_ROTATE_TILES && a.rotation >= 5 && y1 - y0 == BLOCK_SIZE)
      for (; x + BLOCK_SIZE <= W; x += BLOCK_SIZE) tile64<N>(a, x, y0);
    bandRect<N>(a, x, W, y0, y1);
  }
  return FEN_OK;
}

template <int N>
constexpr fen_PelKernel kernelOf() {
  return fen_PelKernelFor<&bandTasks<N>>();
}
const fen_PelKernel kKernels[5] = {{}, kernelOf<1>(), kernelOf<2>(), kernelOf<3>(), kernelOf<4>()};

// How each format's planes are handed to the kernels.
enum class Planes { kWhole, kAs2Byte, kAs4Byte, kPlanar, kSemiplanar, kNone };
Planes planesOf(fen_Int32 f) {
  switch (f) {
    case FEN_IMAGE_FORMAT_UINT8: case FEN_IMAGE_FORMAT_UINT88:
    case FEN_IMAGE_FORMAT_RGB888: case FEN_IMAGE_FORMAT_BGR888: case FEN_IMAGE_FORMAT_HSV:
    case FEN_IMAGE_FORMAT_YUV444_YUV: case FEN_IMAGE_FORMAT_YUV444_YVU: case FEN_IMAGE_FORMAT_YUV444_UYV:
    case FEN_IMAGE_FORMAT_YUV444_VYU: case FEN_IMAGE_FORMAT_YUV444_UVY: case FEN_IMAGE_FORMAT_YUV444_VUY:
      return Planes::kWhole;
    case FEN_IMAGE_FORMAT_INT16: case FEN_IMAGE_FORMAT_UINT16: case FEN_IMAGE_FORMAT_RGB565:
      return Planes::kAs2Byte;
    case FEN_IMAGE_FORMAT_INT32: case FEN_IMAGE_FORMAT_FLOAT:
      return Planes::kAs4Byte;
    case FEN_IMAGE_FORMAT_YUV444_PLANAR: case FEN_IMAGE_FORMAT_YUV420_PLANAR:
      return Planes::kPlanar;
    case FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR: case FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR:
      return Planes::kSemiplanar;
    default:
      return fen_Image_isUint8888(f) ? Planes::kWhole : Planes::kNone;
  }
}

// The views each plane is handed to the kernels through.
using ViewFn = fen_Result (*)(fen_Image *, const fen_Image *, fen_Int32, fen_Int32, fen_Int32, fen_Int32);
struct PlaneViews {
  ViewFn view[3];
  fen_Int32 count;
};
PlaneViews viewsOf(Planes kind) {
  switch (kind) {
    case Planes::kPlanar: return {{fen_Image_initSubImageY, fen_Image_initSubImageU, fen_Image_initSubImageV}, 3};
    case Planes::kSemiplanar: return {{fen_Image_initSubImageY, fen_Image_initSubImageUV, nullptr}, 2};
    default: return {{fen_Image_initSubImage, nullptr, nullptr}, 1};
  }
}

fen_Result borrowAs(fen_Image *view, const fen_Image *img, fen_Int32 format) {
  fen_ImageBorrow1 b{img->p_dat, img->pitch};
  return fen_Image_initWithPitch(view, img->width, img->height, &b, format);
}

}  // namespace

fen_Result fen_ImageProc2_rotateImageEx(fen_ImageProc2 *self, fen_Image *p_dimg, fen_Image *p_simg,
                                        fen_Int32 dst_orientation, fen_Int32 src_orientation) {
  fen_Result ret = FEN_OK;
  fen_Int32 rotation, num_planes = 0, queued = 0, i;
  PlaneArg args[3] = {};
  fen_PelEvent events[3] = {0, 0, 0};
  Planes kind;
  FEN_CHECK_COND(ret, self && p_dimg && p_simg, FEN_ERROR_PARAM, L_epilogue);
  FEN_CHECK_COND(ret, 1 <= dst_orientation && dst_orientation <= 8 && 1 <= src_orientation && src_orientation <= 8,
                 FEN_ERROR_PARAM, L_epilogue);
  FEN_CHECK_COND(ret, p_dimg->format == p_simg->format, FEN_ERROR_UNSUPPORTED, L_epilogue);
  rotation = kOrientationTable[dst_orientation - 1][src_orientation - 1];
  FEN_CHECK_COND(ret, p_dimg->width == ((rotation <= 4) ? p_simg->width : p_simg->height), FEN_ERROR_UNSUPPORTED,
                 L_epilogue);
  FEN_CHECK_COND(ret, p_dimg->height == ((rotation <= 4) ? p_simg->height : p_simg->width), FEN_ERROR_UNSUPPORTED,
                 L_epilogue);
  for (i = 0; i < 3; ++i) {
    FEN_CHECK(ret, fen_construct_Image(&args[i].dst_image, self->p_env), L_exit);
    FEN_CHECK(ret, fen_construct_Image(&args[i].src_image, self->p_env), L_exit);
    args[i].rotation = rotation;
  }
  kind = planesOf(p_dimg->format);
  if (kind == Planes::kNone) FEN_CHECK(ret, FEN_ERROR_UNSUPPORTED, L_exit);
  FEN_CHECK_COND(ret, p_dimg->p_dat != p_simg->p_dat, FEN_ERROR_UNSUPPORTED, L_exit);
  if (kind == Planes::kPlanar || kind == Planes::kSemiplanar)
    FEN_CHECK_COND(ret, p_dimg->p_dat_u != p_simg->p_dat_u, FEN_ERROR_UNSUPPORTED, L_exit);
  if (kind == Planes::kPlanar)
    FEN_CHECK_COND(ret, p_dimg->p_dat_v != p_simg->p_dat_v, FEN_ERROR_UNSUPPORTED, L_exit);
  if (kind == Planes::kAs2Byte || kind == Planes::kAs4Byte) {
    // Two- and four-byte samples move as opaque elements.
    const fen_Int32 f = kind == Planes::kAs2Byte ? FEN_IMAGE_FORMAT_UINT88 : FEN_IMAGE_FORMAT_ARGB8888;
    FEN_CHECK(ret, borrowAs(&args[0].dst_image, p_dimg, f), L_exit);
    FEN_CHECK(ret, borrowAs(&args[0].src_image, p_simg, f), L_exit);
    num_planes = 1;
  } else {
    const PlaneViews pv = viewsOf(kind);
    for (num_planes = 0; num_planes < pv.count; ++num_planes) {
      FEN_CHECK(ret, pv.view[num_planes](&args[num_planes].dst_image, p_dimg, 0, 0, p_dimg->width, p_dimg->height),
                L_exit);
      FEN_CHECK(ret, pv.view[num_planes](&args[num_planes].src_image, p_simg, 0, 0, p_simg->width, p_simg->height),
                L_exit);
    }
  }
  // A rotation moves every sample to another row and column: any byte
  // that a destination plane shares with a source plane would be written
  // before (or while) it is read, and one that two destination planes
  // share would be written by both planes' tasks at once.
  {
    fen_ip::PlaneBytes written[3] = {}, read[3] = {};
    for (i = 0; i < num_planes; ++i) {
      const fen_Image *d = &args[i].dst_image, *s = &args[i].src_image;
      written[i] = fen_ip::planeOf(d, 0, d->width, d->height);
      read[i] = fen_ip::planeOf(s, 0, s->width, s->height);
    }
    FEN_CHECK_COND(ret, fen_ip::writtenApartFrom(written, read), FEN_ERROR_UNSUPPORTED, L_exit);
  }
  for (i = 0; i < num_planes; ++i) {
    const fen_Int32 n = fen_Image_getSize(1, 1, args[i].src_image.format, 4);
    FEN_CHECK(ret,
              fen_Pel_enqueueKernel(self->p_pel, &kKernels[n], &args[i],
                                    (args[i].src_image.height + (BLOCK_SIZE - 1)) / BLOCK_SIZE, 0, NULL, &events[i]),
              L_exit);
    ++queued;
  }
L_exit:
  // The kernels read the records on this stack: wait for every queued one,
  // also when a later plane could not be queued.
  if (queued > 0 && self->p_pel) {
    FEN_CHECK(ret, fen_Pel_waitForEvents(self->p_pel, queued, &events[0]), L_release);
  L_release:
    for (i = 0; i < queued; ++i) FEN_CHECK(ret, fen_Pel_releaseEvent(self->p_pel, events[i]), L_destruct);
  }
L_destruct:
  for (i = 0; i < 3; ++i) {
    ret |= fen_destruct_Image(&args[i].dst_image);
    ret |= fen_destruct_Image(&args[i].src_image);
  }
L_epilogue:
  return ret;
}
