// fen_VIRore: the engine object, its set-up, node placement and the
// face-to-node assignment.
#include "fen_virore.h"

#include <math.h>
#include <string.h>

#include "fen_check.h"
#include "fen_libc.h"
#include "fen_virore_grid_sink.h"
#include "image_proc/fen_image_proc.h"

using fen_virore_grid::faceAt;
using fen_virore_grid::faceCount;
using fen_virore_grid::nodeAt;

namespace {

constexpr fen_Int32 kRendererSlots = 3;
constexpr fen_Int32 kContextSize = 32;
constexpr fen_Float32 kDefaultWeights[6] = {8.0f, 2000.0f, 0.0001f, 0.0001f, 2.0f, 0.0f};
constexpr double kMaskBlurSigma = 1.8;
// A node whose round trip through inverse and forward misses by more than
// this many pixels lies where the lens mapping folds; it never joins a face.
constexpr double kRoundTripLimit = 250.0;
constexpr fen_Int32 kMaskWindowRadius = 2;
constexpr fen_Int32 kMaskThreshold = 128;
constexpr fen_Int32 kMaskCountCap = 12;
constexpr fen_Float32 kMaskCountScale = 0.083333336f;  // 1 / 12 in f32
constexpr fen_Int32 kMinLevelSide = 3;

bool validDfov(fen_Float32 dfov) { return dfov > 0.0f && dfov < 180.0f; }

// A corner the mapping puts where truncation to i32 is defined (not NaN).
bool fitsInt32(double v) { return v > -1e9 && v < 1e9; }

fen_Result placeLevels(fen_VIRore *e) {
  fen_Result ret = FEN_OK;
  for (fen_Int32 i = 0; i < FEN_VIRORE_LEVELS; ++i)
    ret |= fen_VIRore_setupGrid(e, &e->grids[i], e->x1 - e->x0, e->y1 - e->y0, e->width / 2, e->height / 2, 0.0);
  return ret;
}

// Level sizes for the target node count: the frame's aspect, target / 4^i
// nodes, both sides odd and at least 3.
void levelSizes(const fen_VIRore *e, fen_Int32 (*sizes)[2]) {
  for (fen_Int32 i = 0; i < FEN_VIRORE_LEVELS; ++i) {
    const fen_Int32 shift = 4 + i;
    fen_Int32 gw = (e->width >> shift) | 1, gh = (e->height >> shift) | 1;
    (void)fen_ImageProc_getSizeArea(&gw, &gh, e->width, e->height, e->target_nodes >> (2 * i));
    gw |= 1;
    gh |= 1;
    sizes[i][0] = gw < kMinLevelSide ? kMinLevelSide : gw;
    sizes[i][1] = gh < kMinLevelSide ? kMinLevelSide : gh;
  }
}

// Mask pixels above the threshold in the 5 x 5 window around (mx, my).
fen_Int32 countMask(const fen_Image *mask, fen_Int32 mx, fen_Int32 my) {
  fen_Int32 n = 0;
  for (fen_Int32 y = my - kMaskWindowRadius; y <= my + kMaskWindowRadius; ++y) {
    if (y < 0 || y >= mask->height) continue;
    const fen_Uint8 *row = static_cast<const fen_Uint8 *>(mask->p_dat) + (size_t)y * mask->pitch;
    for (fen_Int32 x = mx - kMaskWindowRadius; x <= mx + kMaskWindowRadius; ++x)
      if (x >= 0 && x < mask->width && row[x] > kMaskThreshold) ++n;
  }
  return n;
}

// Assigns one face of one level (the new last record of its list).
fen_Result assignFace(const fen_VIRore *e, fen_VIRoreGrid *level, fen_VIRoreInfo *face, const fennic_FaceRect *rect,
                      const fen_Image *mask) {
  fen_Result ret = FEN_OK;
  const fen_Int32 gw = level->nodes.width, gh = level->nodes.height;
  const double W = e->width, H = e->height;
  const double d = hypot(W, H) * 0.5 / 1000.0;
  double S = 0.0, T = 1e-9;
  for (fen_Int32 i = 0; i < gh; ++i) {
    for (fen_Int32 j = 0; j < gw; ++j) {
      const fen_Float32 *node = nodeAt(level, i, j);
      double sx = 0.0, sy = 0.0, fx = 0.0, fy = 0.0;
      e->inverse(e->dc_data, &sx, &sy, node[0], node[1]);
      e->forward(e->dc_data, &fx, &fy, sx, sy);
      if (!(hypot(fx - node[0], fy - node[1]) <= kRoundTripLimit)) continue;
      if (!(rect->left <= sx && sx < rect->right && rect->top <= sy && sy < rect->bottom)) continue;
      const fen_Int32 mx = (fen_Int32)(((2.0 * sx + 1.0) * mask->width - W) / (2.0 * W) + 0.5);
      const fen_Int32 my = (fen_Int32)(((2.0 * sy + 1.0) * mask->height - H) / (2.0 * H) + 0.5);
      const fen_Int32 n = countMask(mask, mx, my);
      if (n <= 0) continue;
      const fen_Float32 w = (fen_Float32)(((n < kMaskCountCap ? n : kMaskCountCap) + 1e-8) * kMaskCountScale);
      const double r = hypot(sx - W / 2.0, sy - H / 2.0);
      const double h = exp((r - 450.0 * d) / (-30.0 * d));
      S += w / (h + 1.0);
      T += w;
      const fen_Int32 index = j + gw * i;
      FEN_CHECK(ret, fen_ArrayList_add(&face->nodes, &index), exit);
      FEN_CHECK(ret, fen_ArrayList_add(&face->weights, &w), exit);
      static_cast<fen_Uint8 *>(level->face_mask.p_dat)[(size_t)i * level->face_mask.pitch + j] = 1;
    }
  }
  {
    const fen_Float32 scale = (fen_Float32)(S / T);
    fen_Float32 *weights = static_cast<fen_Float32 *>(face->weights.storage);
    for (fen_Int32 k = 0; k < face->weights.count; ++k) weights[k] *= scale;
  }
exit:
  return ret;
}

}  // namespace

extern "C" {

fen_Result fen_construct_VIRore(fen_VIRore *e, fen_Env *env) {
  FEN_REQUIRE(e != nullptr, FEN_ERROR_PARAM);
  FEN_ZERO_OBJECT(e);
  e->env = env;
  e->loop_max = 20;
  e->target_nodes = 13000;
  FEN_COPY_BYTES(e->weights, kDefaultWeights, sizeof(e->weights));
  fen_Result ret = fen_construct_Gles(&e->gles, env);
  e->gles.client_version = 3;
  ret |= fen_construct_VIRoreRenderer(&e->renderer, env);
  for (fen_Int32 i = 0; i < FEN_VIRORE_GRID_SLOTS; ++i) {
    ret |= fen_construct_VIRoreGrid(&e->grids[i], env);
    ret |= fen_construct_VIRoreGrid(&e->grids_b[i], env);
  }
  return ret | fen_construct_Image(&e->segmentation, env);
}

fen_Result fen_destruct_VIRore(fen_VIRore *e) {
  FEN_REQUIRE(e != nullptr, FEN_ERROR_PARAM);
  fen_Result ret = fen_destruct_Image(&e->segmentation);
  for (fen_Int32 i = 0; i < FEN_VIRORE_GRID_SLOTS; ++i) {
    ret |= fen_destruct_VIRoreGrid(&e->grids[i]);
    ret |= fen_destruct_VIRoreGrid(&e->grids_b[i]);
  }
  ret |= fen_destruct_VIRoreRenderer(&e->renderer);
  ret |= fen_destruct_Gles(&e->gles);
  e->initialised = 0;
  return ret;
}

fen_Result fen_VIRore_setDCFunc(fen_VIRore *e, const void *data, fen_VIRoreDCFunc forward, fen_VIRoreDCFunc inverse) {
  FEN_REQUIRE(e != nullptr && forward != nullptr && inverse != nullptr, FEN_ERROR_PARAM);
  e->dc_data = data;
  e->forward = forward;
  e->inverse = inverse;
  return FEN_OK;
}

fen_Result fen_VIRore_setPel(fen_VIRore *e, fen_Pel *pel) {
  FEN_REQUIRE(e != nullptr, FEN_ERROR_PARAM);
  e->pel = pel;
  return FEN_OK;
}

fen_Result fen_VIRore_init(fen_VIRore *e, fen_Int32 width, fen_Int32 height, fen_Float32 dfov) {
  fen_Result ret = FEN_OK;
  double x = 0.0, y = 0.0;
  FEN_REQUIRE(e != nullptr && e->forward != nullptr && e->inverse != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(width >= 2 && height >= 2 && validDfov(dfov), FEN_ERROR_PARAM);
  FEN_REQUIRE(!e->initialised, FEN_ERROR_STATE);
  e->dfov = dfov;
  e->width = width;
  e->height = height;
  e->forward(e->dc_data, &x, &y, 0.0, 0.0);
  FEN_REQUIRE(fitsInt32(x) && fitsInt32(y), FEN_ERROR_PARAM);
  e->x0 = (fen_Int32)x;
  e->y0 = (fen_Int32)y;
  e->forward(e->dc_data, &x, &y, width, height);
  FEN_REQUIRE(fitsInt32(x) && fitsInt32(y), FEN_ERROR_PARAM);
  e->x1 = (fen_Int32)x;
  e->y1 = (fen_Int32)y;
  // A mapping that collapses the frame leaves nothing to place nodes over.
  FEN_REQUIRE(e->x1 - e->x0 >= 1 && e->y1 - e->y0 >= 1, FEN_ERROR_PARAM);
  FEN_CHECK(ret, fen_Gles_initPbuffer(&e->gles, kContextSize, kContextSize, EGL_NO_CONTEXT), exit);
  FEN_CHECK(ret, fen_VIRoreRenderer_init(&e->renderer, &e->gles, kRendererSlots), exit);
  e->initialised = 1;
  FEN_CHECK(ret, fen_VIRore_updateGridSize(e), exit);
  e->zoom = 1.0f;
  return ret;
exit:
  // Nothing of a failed init stays, so init can be called again.
  e->initialised = 0;
  ret |= fen_destruct_VIRoreRenderer(&e->renderer);
  ret |= fen_construct_VIRoreRenderer(&e->renderer, e->env);
  ret |= fen_Gles_recycle(&e->gles);
  return ret;
}

fen_Result fen_VIRore_updateGridSize(fen_VIRore *e) {
  fen_Result ret = FEN_OK;
  fen_Int32 sizes[FEN_VIRORE_LEVELS][2];
  FEN_REQUIRE(e != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(e->initialised, FEN_ERROR_STATE);
  levelSizes(e, sizes);
  // The renderer draws level 0 with u16 indices.
  FEN_REQUIRE((fen_Int64)sizes[0][0] * sizes[0][1] <= FEN_VIRORE_RENDERER_MAX_NODES, FEN_ERROR_PARAM);
  for (fen_Int32 i = 0; i < FEN_VIRORE_LEVELS; ++i) {
    FEN_CHECK(ret, fen_VIRoreGrid_init(&e->grids_b[i], sizes[i][0], sizes[i][1]), exit);
    FEN_CHECK(ret, fen_VIRoreGrid_init(&e->grids[i], sizes[i][0], sizes[i][1]), exit);
  }
  ret |= placeLevels(e);
exit:
  return ret;
}

fen_Result fen_VIRore_setupGrid(fen_VIRore *e, fen_VIRoreGrid *level, fen_Int32 rw, fen_Int32 rh, double cx, double cy,
                                double blend) {
  FEN_REQUIRE(e != nullptr && level != nullptr && level->nodes.p_dat != nullptr, FEN_ERROR_PARAM);
  const fen_Int32 gw = level->nodes.width, gh = level->nodes.height;
  FEN_REQUIRE(gw >= 2 && gh >= 2 && rw >= 1 && rh >= 1 && validDfov(e->dfov), FEN_ERROR_PARAM);
  const double f = hypot(rw, rh) * 0.5 / tan(e->dfov * 0.5 * M_PI / 180.0);
  const double m = rw < rh ? rw : rh;
  const double tm = tan(atan(m / (2.0 * f)) * 0.5);
  level->sx = (fen_Float32)rw / (fen_Float32)(gw - 1);
  level->sy = (fen_Float32)rh / (fen_Float32)(gh - 1);
  for (fen_Int32 i = 0; i < gh; ++i) {
    for (fen_Int32 j = 0; j < gw; ++j) {
      fen_Float32 *node = nodeAt(level, i, j);
      node[0] = (fen_Float32)((j - (gw - 1) * 0.5) * level->sx + cx);
      node[1] = (fen_Float32)((i - (gh - 1) * 0.5) * level->sy + cy);
      const double x = node[0], y = node[1];
      const double r = hypot(x - cx, y - cy);
      if (fabs(r) < 1e-8) {
        node[2] = (fen_Float32)cx;
        node[3] = (fen_Float32)cy;
        continue;
      }
      const double rs = m / (2.0 * tm) * tan(atan(r / f) * 0.5);
      node[2] = (fen_Float32)(x * blend + (1.0 - blend) * ((x - cx) * rs / r + cx));
      node[3] = (fen_Float32)(y * blend + (1.0 - blend) * ((y - cy) * rs / r + cy));
    }
  }
  return FEN_OK;
}

fen_Result fen_VIRore_setWeight(fen_VIRore *e, fen_Int32 index, fen_Float32 value) {
  if (e == nullptr || (fen_Uint32)index > 5u) return FEN_ERROR_PARAM;
  e->weights[index] = value;
  return FEN_OK;
}

fen_Float32 fen_VIRore_getWeight(const fen_VIRore *e, fen_Int32 index) {
  if (e == nullptr || (fen_Uint32)index > 5u) return -1.0f;
  return e->weights[index];
}

fen_Result fen_VIRore_setSegmenation(fen_VIRore *e, const fen_Image *mask) {
  FEN_REQUIRE(e != nullptr && mask != nullptr && mask->format == FEN_IMAGE_FORMAT_UINT8, FEN_ERROR_PARAM);
  fen_Result ret = fen_Image_copy(&e->segmentation, mask);
  if (ret != FEN_OK) return ret;
  fen_ImageProc proc;
  fen_construct_ImageProc(&proc, e->env);
  (void)fen_ImageProc_pgaussBlur(&proc, &e->segmentation, &e->segmentation, kMaskBlurSigma);
  fen_destruct_ImageProc(&proc);
  return ret;
}

fen_Result fen_VIRore_addFaceRect(fen_VIRore *e, const fennic_FaceRect *rect, const fen_Image *mask) {
  (void)mask;
  FEN_REQUIRE(e != nullptr && rect != nullptr, FEN_ERROR_PARAM);
  const fennic_FaceRect copy = *rect;
  return fen_VIRore_addFaceRect_sub(e, &copy, &e->segmentation);
}

fen_Result fen_VIRore_addFaceRect_sub(fen_VIRore *e, const fennic_FaceRect *rect, const fen_Image *mask) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(e != nullptr && rect != nullptr && mask != nullptr && e->initialised, FEN_ERROR_PARAM);
  FEN_REQUIRE(mask->p_dat != nullptr && mask->width >= 1 && mask->height >= 1, FEN_ERROR_PARAM);
  for (fen_Int32 k = 0; k < FEN_VIRORE_LEVELS; ++k)
    FEN_REQUIRE(faceCount(&e->grids[k]) < FEN_VIRORE_MAX_FACES, FEN_ERROR_STATE);
  for (fen_Int32 k = 0; k < FEN_VIRORE_LEVELS; ++k) {
    fen_VIRoreGrid *level = &e->grids[k];
    const fen_Int32 f = faceCount(level);
    FEN_CHECK(ret, fen_ArrayList_resize(&level->faces, f + 1), exit);
    FEN_CHECK(ret, fen_construct_VIRoreInfo(faceAt(level, f), e->env), exit);
    FEN_CHECK(ret, assignFace(e, level, faceAt(level, f), rect, mask), exit);
  }
exit:
  return ret;
}

fen_Result fen_VIRore_setImage(fen_VIRore *e, const fen_Image *image) {
  FEN_REQUIRE(e != nullptr && image != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(e->initialised, FEN_ERROR_STATE);
  // The mesh samples the frame in the size init was given.
  FEN_REQUIRE(image->width == e->width && image->height == e->height, FEN_ERROR_PARAM);
  fen_Result ret = FEN_OK;
  // A new frame brings its own faces: without this the lists of a long
  // session would grow by every frame's faces.
  for (fen_Int32 k = 0; k < FEN_VIRORE_LEVELS; ++k) ret |= fen_VIRoreGrid_clearFaces(&e->grids[k]);
  (void)fen_VIRoreRenderer_setImage(&e->renderer, image, 0);
  return ret;
}

fen_Result fen_VIRore_setZoomRatio(fen_VIRore *e, fen_Float32 ratio) {
  FEN_REQUIRE(e != nullptr && ratio >= 1.0f && ratio <= 1e6f, FEN_ERROR_PARAM);
  e->zoom = ratio;
  return FEN_OK;
}

fen_Result fen_VIRore_setRendererType(fen_VIRore *e, fen_Int32 type) {
  FEN_REQUIRE(e != nullptr, FEN_ERROR_PARAM);
  (void)fen_VIRoreRenderer_setRendererType(&e->renderer, type);
  return FEN_OK;
}

fen_Result fen_VIRore_setDfov(fen_VIRore *e, fen_Float32 dfov) {
  FEN_REQUIRE(e != nullptr && validDfov(dfov), FEN_ERROR_PARAM);
  FEN_REQUIRE(e->initialised, FEN_ERROR_STATE);
  e->dfov = dfov;
  return placeLevels(e);
}

fen_Int32 fen_VIRore_getBufferSize(fen_Int32 width, fen_Int32 unused, fen_Int32 faces) {
  (void)unused;
  if (width < 0 || faces < 0) return 0;
  const fen_Int32 s = width >> 4;
  const fen_Int32 nodes = fen_Image_getSize(s, s, FEN_IMAGE_FORMAT_RGBA32F, 0);
  const fen_Int32 mask = fen_Image_getSize(s, s, FEN_IMAGE_FORMAT_UINT8, 0);
  if (s > 0 && (nodes == 0 || mask == 0)) return 0;  // beyond 32 bits
  const fen_Int64 bytes = ((fen_Int64)nodes + mask) * 20 + 4 * (fen_Int64)faces + 26000;
  return bytes > 0x7fffffff ? 0 : (fen_Int32)bytes;
}

}  // extern "C"
