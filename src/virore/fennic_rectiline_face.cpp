// The face correction interface: handle checks, setters and getters, the
// buffer size, face lists, drawing and finalisation.
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "fen_check.h"
#include "fen_libc.h"
#include "fen_rectiline_face_state.h"

namespace {

const char kVersion[] = "Fennic Rectiline Ver.2.0.0 2020/3/27";
// Highest format id the wrapper accepts.
constexpr fen_Int32 kMaxFormatId = 86;

fen_RectilineFaceState *stateOf(fennic_RectilineFace *handle) {
  return handle != NULL ? (fen_RectilineFaceState *)*handle : NULL;
}

fen_Uint32 checkWordFor(const fennic_RectilineFace *handle) {
  return (fen_Uint32)(uintptr_t)handle ^ FEN_RECTILINE_FACE_CHECK_MASK;
}

bool wordsValid(fennic_RectilineFace *handle) {
  const fen_RectilineFaceState *s = stateOf(handle);
  return s->state_word == FEN_RECTILINE_FACE_STATE_WORD && s->check_word == checkWordFor(handle);
}

bool flagSet(fennic_RectilineFace *handle) { return (stateOf(handle)->initialised & 1) != 0; }

// NULL check, then the initialised flag only.
fen_Result checkFlag(fennic_RectilineFace *handle) {
  if (stateOf(handle) == NULL) return FEN_ERROR_PARAM;
  return flagSet(handle) ? FEN_OK : FEN_ERROR_STATE;
}

// NULL check, then the two words only.
fen_Result checkWords(fennic_RectilineFace *handle) {
  if (stateOf(handle) == NULL) return FEN_ERROR_PARAM;
  return wordsValid(handle) ? FEN_OK : FEN_ERROR_STATE;
}

bool sizeValid(fen_Int32 v) { return v >= 320 && v <= 8192 && (v & 1) == 0; }

// The largest image-operation work area over the formats a frame's
// operations meet (every operation of the mask).
fen_Int64 imageOpsTerm(fen_Int32 width, fen_Int32 height) {
  static const char *const kFormats[] = {"UINT8",  "UINT88", "UINT16",           "INT32",
                                         "FLOAT",  "RGB888", "YUV420_PLANAR",    "YUV420_SEMIPLANAR"};
  const fen_Uint32 all_ops = FEN_IMAGE_PROC2_BOX_BLUR | FEN_IMAGE_PROC2_CONVOLUTION | FEN_IMAGE_PROC2_FILTER_3X3 |
                             FEN_IMAGE_PROC2_GAUSS_BLUR | FEN_IMAGE_PROC2_PGAUSS_BLUR | FEN_IMAGE_PROC2_RESIZE;
  fen_Int64 best = 0;
  for (const char *name : kFormats) {
    const fen_Int32 n =
        fen_ImageProc2_getBufferSizeWithFormat(width, height, all_ops, fen_Image_getImageFormat(name));
    if (n > best) best = n;
  }
  return best;
}

// Working images of one process for a network square of up to
// kLargestSquare (the largest embedded network's input): the input square,
// its rotated copy, the mask, its rotated copy and a resize temporary, the
// shrunk frame, and a block header for each.
constexpr fen_Int64 kLargestSquare = 640;
fen_Int64 workImagesTerm(fen_Int32 format) {
  const fen_Int64 square = kLargestSquare * kLargestSquare;
  return 2 * 3 * square + 3 * square + fen_Image_getSize((fen_Int32)kLargestSquare, (fen_Int32)kLargestSquare, format, 0) +
         16 * 1024;
}

constexpr fen_Int64 kMiB = 1 << 20;

// A getter: the handle check, the pointer check, then one value read.
template <typename T, typename Get>
fen_Result readValue(fennic_RectilineFace *handle, fen_Result (*check)(fennic_RectilineFace *), T *out, Get get) {
  fen_Result ret = check(handle);
  if (ret != FEN_OK) return ret;
  FEN_REQUIRE(out != NULL, FEN_ERROR_PARAM);
  *out = get(*stateOf(handle));
  return FEN_OK;
}

}  // namespace

fen_Result fen_RectilineFace_checkFull(fennic_RectilineFace *handle) {
  if (stateOf(handle) == NULL) return FEN_ERROR_PARAM;
  if (!wordsValid(handle) || !flagSet(handle)) return FEN_ERROR_STATE;
  return FEN_OK;
}

void fen_RectilineFace_nestedParams(fennic_RectilineParams *out, const fennic_RectilineFaceParams *params) {
  FEN_ZERO_OBJECT(out);
  out->format = params->format;
  out->width = params->width;
  out->height = params->height;
  out->mode = FENNIC_RECTILINE_MODE_COEFFICIENTS;
  out->k1 = params->distortion.coef[0];
  out->k2 = params->distortion.coef[1];
  out->k3 = params->distortion.coef[2];
  out->k4 = params->distortion.coef[3];
}

fen_Result fen_RectilineFace_wrapImage(fen_Image *target, const fennic_ImageBufferEx *image, fen_Int32 format) {
  const fen_Int32 w = image != NULL ? image->width : 0;
  const fen_Int32 h = image != NULL ? image->height : 0;
  FEN_REQUIRE(target != NULL && image != NULL && format <= kMaxFormatId && w >= 0 && h >= 0, FEN_ERROR_PARAM);
  const fen_Int32 pitch[3] = {fen_Image_getSize(w, h, format, 4), fen_Image_getSize(w, h, format, 7),
                              fen_Image_getSize(w, h, format, 10)};
  const fen_Int32 planes = pitch[2] > 0 ? 3 : pitch[1] > 0 ? 2 : pitch[0] > 0 ? 1 : 0;
  if (planes == 0) return fen_Image_init(target, 0, 0, NULL, format);
  for (fen_Int32 i = 0; i < planes; ++i) {
    FEN_REQUIRE(w == 0 || h == 0 || image->planes[i] != NULL, FEN_ERROR_PARAM);
    FEN_REQUIRE(image->pitches[i] >= pitch[i], FEN_ERROR_PARAM);
  }
  const fen_ImageBorrow3 borrow = {image->planes[0],  image->planes[1],  image->planes[2],
                                   image->pitches[0], image->pitches[1], image->pitches[2]};
  if (planes == 1) {
    const fen_ImageBorrow1 one = {borrow.p_dat, borrow.pitch};
    return fen_Image_initWithPitch(target, w, h, &one, format);
  }
  if (planes == 2) {
    const fen_ImageBorrow2 two = {borrow.p_dat, borrow.p_dat_u, borrow.pitch, borrow.pitch_u};
    return fen_Image_initWithPitch(target, w, h, &two, format);
  }
  return fen_Image_initWithPitch(target, w, h, &borrow, format);
}

fen_Result fen_RectilineFace_release(fen_RectilineFaceState *s) {
  fen_Heap2 *heap = &s->env.heap;
  (void)fen_destruct_Image(&s->input);
  (void)fen_destruct_ImageProc(&s->improc);
  (void)fen_destruct_ImageProc2(&s->improc2);
  (void)fen_destruct_Pel(&s->pel);
  (void)fen_destruct_VIRore(&s->engine);
  for (fen_RectilineFaceNetwork &net : s->nets) {
    if (net.dnn != NULL) (void)FEN_DNN_DESTROY_ARRAY(net.env, Dnn, net.dnn, 1);
    if (net.env != NULL) (void)fen_dnn_destroy_Env(net.env);
    net.dnn = NULL;
    net.env = NULL;
    if (net.block != NULL && !FEN_IS_ERROR(fen_Heap2_free(heap, net.block))) net.block = NULL;
  }
  if (s->radial.table != NULL && !FEN_IS_ERROR(fen_Heap2_free(heap, s->radial.table))) s->radial.table = NULL;
  if (s->nested != NULL) (void)fennic_Rectiline_finalize(&s->nested);
  if (s->nested_block != NULL && !FEN_IS_ERROR(fen_Heap2_free(heap, s->nested_block))) s->nested_block = NULL;
  if (FEN_IS_ERROR(fen_destruct_Env(&s->env))) return FEN_ERROR_SYSCALL;
  FEN_ZERO_OBJECT(s);
  return FEN_OK;
}

const char *fennic_RectilineFace_getVersion(void) { return kVersion; }

fen_Int32 fennic_RectilineFace_getBufferSize(const fennic_RectilineFaceParams *params) {
  FEN_REQUIRE(params != NULL && sizeValid(params->width) && sizeValid(params->height), (fen_Int32)FEN_ERROR_PARAM);
  FEN_REQUIRE(params->distortion.mode != 1, (fen_Int32)FEN_ERROR_PARAM);
  const fen_Int32 format = fen_Image_getImageFormat(params->format);
  if (format != FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR && format != FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR) return -1;
  fennic_RectilineParams nested;
  fen_RectilineFace_nestedParams(&nested, params);
  const fen_Int32 w = params->width, h = params->height;
  fen_Int64 size = (fen_Int64)sizeof(fen_RectilineFaceState) + 64;
  size += fennic_Rectiline_getBufferSize(&nested);
  size += fen_Pel_getBufferSize();
  size += 1023;
  size += fen_Image_getSize(w, h, format, 0);
  size += 2 * FEN_RECTILINE_FACE_TABLE_SIZE * (fen_Int64)sizeof(double);
  size += fen_VIRore_getBufferSize(w, h, FENNIC_RECTILINE_FACE_MAX_FACES);
  size += 10000016;
  size += imageOpsTerm(w, h);
  size += workImagesTerm(format);
  // The segmentation arena initialize takes for the embedded networks.
  const bool large = params->accelerator >= 1 && params->accelerator <= 3;
  size += (large ? 120 : 50) * kMiB;
  if (params->use_external_face_rect != 1) size += 80 * kMiB + 10 * kMiB;
  FEN_REQUIRE(size <= INT32_MAX, (fen_Int32)FEN_ERROR_PARAM);
  return (fen_Int32)size;
}

fen_Result fennic_RectilineFace_initialize(fennic_RectilineFace *handle, void *buffer, fen_Int32 size,
                                           const fennic_RectilineFaceParams *params) {
  fennic_RectilineFaceDnnOption option;
  FEN_ZERO_OBJECT(&option);
  return fennic_RectilineFace_initializeWithDnn(handle, buffer, size, params, &option);
}

fen_Result fennic_RectilineFace_finalize(fennic_RectilineFace *handle) {
  fen_Result ret = fen_RectilineFace_checkFull(handle);
  if (ret != FEN_OK) return ret;
  if (fen_RectilineFace_release(stateOf(handle)) != FEN_OK) return FEN_ERROR_SYSCALL;
  *handle = NULL;
  return FEN_OK;
}

fen_Result fennic_RectilineFace_setImage(fennic_RectilineFace *handle, const fennic_ImageBufferEx *image) {
  fen_Result ret = checkWords(handle);
  if (ret != FEN_OK) return ret;
  fen_RectilineFaceState *s = stateOf(handle);
  // The height too, before the frame is wrapped: the mesh engine refuses a
  // frame of another height, and a refused frame must leave the accepted
  // one in place.
  FEN_REQUIRE(image != NULL && image->planes[0] != NULL && image->width == s->width && image->height == s->height,
              FEN_ERROR_PARAM);
  FEN_REQUIRE(flagSet(handle), FEN_ERROR_STATE);
  ret = fen_RectilineFace_wrapImage(&s->input, image, s->format);
  if (ret != FEN_OK) return ret;
  // A new frame starts without faces; the engine drops its own face lists.
  s->face_count = 0;
  return fen_VIRore_setImage(&s->engine, &s->input);
}

fen_Result fennic_RectilineFace_addFaceRect(fennic_RectilineFace *handle, const fennic_FaceRect *rect) {
  fen_Result ret = fen_RectilineFace_checkFull(handle);
  if (ret != FEN_OK) return ret;
  FEN_REQUIRE(rect != NULL, FEN_ERROR_PARAM);
  fen_RectilineFaceState *s = stateOf(handle);
  FEN_REQUIRE(s->face_count < FENNIC_RECTILINE_FACE_MAX_FACES && s->external_faces == 1, FEN_ERROR_STATE);
  // The host's coordinates may lie anywhere in 32 bits: clipped to the
  // frame, no later width, height or growth of the rectangle can overflow.
  auto clip = [](fen_Int32 v, fen_Int32 n) { return v < 0 ? 0 : v > n ? n : v; };
  const fennic_FaceRect inside = {clip(rect->left, s->width), clip(rect->top, s->height), clip(rect->right, s->width),
                                  clip(rect->bottom, s->height)};
  FEN_REQUIRE(inside.right > inside.left && inside.bottom > inside.top, FEN_ERROR_PARAM);
  s->faces[s->face_count++] = inside;
  return FEN_OK;
}

fen_Result fennic_RectilineFace_getFaceRects(fennic_RectilineFace *handle, fennic_FaceRect *rects,
                                             fen_Int32 *count) {
  fen_Result ret = checkFlag(handle);
  if (ret != FEN_OK) return ret;
  FEN_REQUIRE(rects != NULL && count != NULL, FEN_ERROR_PARAM);
  const fen_RectilineFaceState *s = stateOf(handle);
  if (*count < 0) return FEN_OK;
  const fen_Int32 n = *count < s->face_count ? *count : s->face_count;
  FEN_COPY_BYTES(rects, s->extended, (size_t)n * sizeof *rects);
  *count = n;
  return FEN_OK;
}

fen_Result fennic_RectilineFace_drawFaceRect(fennic_RectilineFace *handle, const fennic_ImageBufferEx *image) {
  fen_Result ret = fen_RectilineFace_checkFull(handle);
  if (ret != FEN_OK) return ret;
  fen_RectilineFaceState *s = stateOf(handle);
  fen_Image target;
  (void)fen_construct_Image(&target, &s->env);
  ret = fen_RectilineFace_wrapImage(&target, image, s->format);
  if (ret == FEN_OK && target.p_dat != NULL) {
    if (target.p_dat != s->input.p_dat && s->input.p_dat != NULL) (void)fen_Image_copy(&target, &s->input);
    fen_Uint8 *luma = (fen_Uint8 *)target.p_dat;
    const fen_Int32 w = target.width, h = target.height;
    auto clampTo = [](fen_Int32 v, fen_Int32 n) { return v < 0 ? 0 : v >= n ? n - 1 : v; };
    for (fen_Int32 i = 0; i < s->face_count; ++i) {
      const fennic_FaceRect &r = s->extended[i];
      for (fen_Int32 x = r.left; x < r.right; ++x) {
        const fen_Int32 cx = clampTo(x, w);
        luma[(size_t)clampTo(r.top, h) * target.pitch + cx] = 0;
        luma[(size_t)clampTo(r.bottom, h) * target.pitch + cx] = 0;
      }
      for (fen_Int32 y = r.top; y < r.bottom; ++y) {
        const size_t row = (size_t)clampTo(y, h) * target.pitch;
        luma[row + clampTo(r.left, w)] = 0;
        luma[row + clampTo(r.right, w)] = 0;
      }
    }
  }
  (void)fen_destruct_Image(&target);
  return ret;
}

fen_Result fennic_RectilineFace_setImageRotation(fennic_RectilineFace *handle, fen_Int32 rotation) {
  fen_Result ret = checkFlag(handle);
  if (ret != FEN_OK) return ret;
  FEN_REQUIRE((fen_Uint32)rotation <= 3, FEN_ERROR_PARAM);
  stateOf(handle)->rotation = rotation;
  return FEN_OK;
}

fen_Result fennic_RectilineFace_getImageRotation(fennic_RectilineFace *handle, fen_Int32 *rotation) {
  return readValue(handle, checkFlag, rotation, [](const fen_RectilineFaceState &s) { return s.rotation; });
}

fen_Result fennic_RectilineFace_setZoomRatio(fennic_RectilineFace *handle, fen_Float32 zoom) {
  FEN_REQUIRE(zoom >= 1.0f && zoom <= 8.0f, FEN_ERROR_PARAM);
  fen_Result ret = checkFlag(handle);
  if (ret != FEN_OK) return ret;
  fen_RectilineFaceState *s = stateOf(handle);
  s->zoom = zoom;
  ret |= fen_VIRore_setZoomRatio(&s->engine, zoom);
  ret |= fennic_Rectiline_setZoomRatio(&s->nested, (double)zoom);
  return ret;
}

fen_Result fennic_RectilineFace_getZoomRatio(fennic_RectilineFace *handle, fen_Float32 *zoom) {
  return readValue(handle, checkFlag, zoom, [](const fen_RectilineFaceState &s) { return s.zoom; });
}

fen_Result fennic_RectilineFace_setTargetSize(fennic_RectilineFace *handle, fen_Int32 target) {
  fen_Result ret = checkFlag(handle);
  if (ret != FEN_OK) return ret;
  FEN_REQUIRE(target >= FENNIC_RECTILINE_FACE_MIN_TARGET && target <= FENNIC_RECTILINE_FACE_MAX_TARGET,
              FEN_ERROR_PARAM);
  fen_VIRore *engine = &stateOf(handle)->engine;
  const fen_Int32 old = engine->target_nodes;
  engine->target_nodes = target;
  ret = fen_VIRore_updateGridSize(engine);
  // A refused size leaves the meshes as they were; so is the count.
  if (FEN_IS_ERROR(ret)) engine->target_nodes = old;
  return ret;
}

fen_Result fennic_RectilineFace_getTargetSize(fennic_RectilineFace *handle, fen_Int32 *target) {
  return readValue(handle, checkFlag, target, [](const fen_RectilineFaceState &s) { return s.engine.target_nodes; });
}

fen_Result fennic_RectilineFace_setLoopMax(fennic_RectilineFace *handle, fen_Int32 loop_max) {
  fen_Result ret = checkFlag(handle);
  if (ret != FEN_OK) return ret;
  FEN_REQUIRE(loop_max >= 1 && loop_max <= FENNIC_RECTILINE_FACE_MAX_LOOP, FEN_ERROR_PARAM);
  stateOf(handle)->engine.loop_max = loop_max;
  return FEN_OK;
}

fen_Result fennic_RectilineFace_getLoopMax(fennic_RectilineFace *handle, fen_Int32 *loop_max) {
  return readValue(handle, checkFlag, loop_max, [](const fen_RectilineFaceState &s) { return s.engine.loop_max; });
}

fen_Result fennic_RectilineFace_setRenderingAlgorithm(fennic_RectilineFace *handle, fen_Int32 algorithm) {
  static const fen_Int32 kRendererType[3] = {1, 2, 0};
  fen_Result ret = checkFlag(handle);
  if (ret != FEN_OK) return ret;
  FEN_REQUIRE((fen_Uint32)algorithm <= 2, FENNIC_RECTILINE_FACE_ERROR_ALGORITHM);
  (void)fen_VIRore_setRendererType(&stateOf(handle)->engine, kRendererType[algorithm]);
  return FEN_OK;
}

fen_Result fennic_RectilineFace_setFaceRectExtendRatio(fennic_RectilineFace *handle, fen_Float32 a, fen_Float32 b,
                                                       fen_Float32 c, fen_Float32 d) {
  // A ratio grows a rectangle by ratio x side: beyond the cap (and for
  // NaN and infinities) the growth would not fit the frame's integers.
  const fen_Float32 ratios[4] = {a, b, c, d};
  for (const fen_Float32 v : ratios)
    FEN_REQUIRE(v >= 0.0f && v <= FENNIC_RECTILINE_FACE_MAX_EXTEND_RATIO, FEN_ERROR_PARAM);
  fen_Result ret = checkWords(handle);
  if (ret != FEN_OK) return ret;
  fen_Float32 *e = stateOf(handle)->extend;
  e[0] = a;
  e[1] = b;
  e[2] = c;
  e[3] = d;
  return FEN_OK;
}

fen_Result fennic_RectilineFace_getFaceRectExtendRatio(fennic_RectilineFace *handle, fen_Float32 *a, fen_Float32 *b,
                                                       fen_Float32 *c, fen_Float32 *d) {
  fen_Result ret = checkWords(handle);
  if (ret != FEN_OK) return ret;
  FEN_REQUIRE(a != NULL && b != NULL && c != NULL && d != NULL, FEN_ERROR_PARAM);
  const fen_Float32 *e = stateOf(handle)->extend;
  *a = e[0];
  *b = e[1];
  *c = e[2];
  *d = e[3];
  return FEN_OK;
}

fen_Result fennic_RectilineFace_setDfovAdjust(fennic_RectilineFace *handle, fen_Float32 adjust) {
  FEN_REQUIRE(adjust <= 2.0f, FEN_ERROR_PARAM);
  fen_Result ret = fen_RectilineFace_checkFull(handle);
  if (ret != FEN_OK) return ret;
  fen_RectilineFaceState *s = stateOf(handle);
  // The engine refuses a field of view outside (0, 180) degrees; the
  // adjustment is kept only when it takes effect.
  ret = fen_VIRore_setDfov(&s->engine, s->dfov * adjust);
  if (ret == FEN_OK) s->dfov_adjust = adjust;
  return ret;
}

fen_Result fennic_RectilineFace_getDfovAdjust(fennic_RectilineFace *handle, fen_Float32 *adjust) {
  return readValue(handle, fen_RectilineFace_checkFull, adjust, [](const fen_RectilineFaceState &s) { return s.dfov_adjust; });
}

fen_Result fennic_RectilineFace_setCorrectionStrength(fennic_RectilineFace *handle, double strength) {
  fen_Result ret = fen_RectilineFace_checkFull(handle);
  if (ret != FEN_OK) return ret;
  FEN_REQUIRE(strength >= 0.0 && strength <= 1.0, FEN_ERROR_PARAM);
  fen_RectilineFaceState *s = stateOf(handle);
  s->strength = strength;
  s->radial.strength = strength;
  // The nested correction reads its strength when it builds its grid:
  // rebuild it over the same crop.
  ret = fennic_Rectiline_setCorrectionStrength(&s->nested, strength);
  fen_Int32 l = 0, t = 0, r = 0, b = 0;
  if (ret == FEN_OK && s->nested_started && fennic_Rectiline_getCropRect(&s->nested, &l, &t, &r, &b) == FEN_OK)
    ret = fennic_Rectiline_setCropRect(&s->nested, l, t, r, b);
  return ret;
}

fen_Result fennic_RectilineFace_getCorrectionStrength(fennic_RectilineFace *handle, double *strength) {
  return readValue(handle, fen_RectilineFace_checkFull, strength, [](const fen_RectilineFaceState &s) { return s.strength; });
}

namespace {
fen_Result reportUnsupported(fen_Int32 *supported) {
  FEN_REQUIRE(supported != NULL, FEN_ERROR_PARAM);
  *supported = 0;
  return FEN_OK;
}
}  // namespace

fen_Result fennic_RectilineFace_getIsZQASegmentationSupported(fen_Int32 *supported) {
  return reportUnsupported(supported);
}
fen_Result fennic_RectilineFace_getIsZQPSegmentationSupported(fen_Int32 *supported) {
  return reportUnsupported(supported);
}
fen_Result fennic_RectilineFace_getIsZQVSegmentationSupported(fen_Int32 *supported) {
  return reportUnsupported(supported);
}
